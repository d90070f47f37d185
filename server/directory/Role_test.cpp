/*
 * Checks roles against a database: who belongs to them after insert, update, rename and delete,
 * and which names are refused. The tests change data through CRole or plain SQL and read members
 * back with Members, which has the caches reloaded first. They build on fixture data in which
 * Approvers and Auditors already exist.
 */
#include "server/directory/Role.h"

#include <gtest/gtest.h>

#include "foundation/records/BPException.h"
#include "foundation/records/testing/TestSupport.h"
#include "server/directory/TaskServices.h"
#include "server/directory/User.h"
#include "server/directory/testing/DirectoryFixture.h"
#include "server/store/TableCache.h"

namespace tessaron::server {

using tessaron::testing::CodeOf;
using tessaron::testing::DirectoryDatabase;

namespace {

std::string Members(DirectoryDatabase& db, const char16_t* role) {
    // Without this the answer could come from a cached list and hide what the tables hold.
    MarkAllCachesForReload();
    CRole r;
    r.Open(0, db.Conn(), CString(role));
    CUsers users;
    SqlTaskServices tasks;
    r.GetUsers(0, db.Conn(), tasks, users);
    std::string s;
    // The accounts are joined in the order found, so expected texts such as bob,alice also fix the
    // order of the members.
    for (int i = 0; i < users.GetSize(); ++i) s += (i ? "," : "") + users[i].USER_Account.ToUtf8();
    return s;
}

CUsers List(std::initializer_list<const char16_t*> accounts) {
    CUsers users;
    for (const char16_t* a : accounts) users.Add(CUser(CString(a)));
    return users;
}

class RoleTest : public tessaron::testing::OrganisationTest {};

TEST_P(RoleTest, InsertUpdateAndTheirMembers) {
    // Elements left behind by an earlier role of the name do not come back.
    db.Exec(
        CString(u"INSERT INTO SYS_BPS_USERELEMENTS "
                u"(UE_Cat,UE_CatSPM1,UE_UserType,UE_SPM1,UE_RelType) VALUES "
                u"(N'Role',N'Buyers',0,N'ceo',0)"));
    CRole buyers(CString(u"Buyers"));
    buyers.Insert(db.Conn(), List({u"bob", u"alice"}), 0);
    // Looked up in lower case: the role is found although it was inserted as Buyers.
    EXPECT_EQ(Members(db, u"buyers"), "bob,alice");
    buyers.Update(db.Conn(), List({u"erin"}));
    EXPECT_EQ(Members(db, u"Buyers"), "erin");
    CRole(CString(u"Empty")).Insert(db.Conn(), CUsers(), 0);
    EXPECT_EQ(Members(db, u"Empty"), "");

    try {
        // Differs from the fixture's Approvers in case alone and still counts as in use.
        CRole(CString(u"APPROVERS")).Insert(db.Conn(), CUsers(), 0);
        FAIL();
    } catch (const CBPException& e) {
        EXPECT_EQ(e.GetErrCode(), kErrRoleInUse);
    }
}

// A role without a name (empty or white space alone) is refused on insert and rename.
TEST_P(RoleTest, BlankNamesAreRefused) {
    // The row count before and after shows that a refused name leaves no row behind.
    const long roles = db.Count(CString(u"SELECT COUNT(*) FROM SYS_BPS_ROLES"));
    for (const char16_t* blank : {u"", u"  "}) {
        SCOPED_TRACE(CString(blank).ToUtf8());
        EXPECT_EQ(CodeOf([&] { CRole(CString(blank)).Insert(db.Conn(), List({u"bob"}), 0); }),
                  kErrRoleNameEmpty);
        EXPECT_EQ(
            CodeOf([&] { CRole(CString(u"Approvers")).Rename(db.Conn(), CString(blank), 0); }),
            kErrRoleNameEmpty);
    }
    EXPECT_EQ(db.Count(CString(u"SELECT COUNT(*) FROM SYS_BPS_ROLES")), roles);
    EXPECT_EQ(db.Count(CString(u"SELECT COUNT(*) FROM SYS_BPS_ROLES WHERE ROLE_NAME=N'Approvers'")),
              1)
        << "the role keeps its name";
}

TEST_P(RoleTest, RenameMovesMembersAndTheRulesThatNameIt) {
    db.Exec(
        CString(u"INSERT INTO SYS_BPS_USERELEMENTS "
                u"(UE_Cat,UE_CatSPM1,UE_UserType,UE_SPM1,UE_RelType) VALUES "
                u"(N'Receptor',N'Buy',3,N'Approvers',0)"));
    CRole r(CString(u"Approvers"));
    // The counter shows that a change of case alone sends no statement.
    const auto before = DirectoryStatementCount();
    r.Rename(db.Conn(), CString(u"APPROVERS"), 0);
    EXPECT_EQ(DirectoryStatementCount(), before);

    EXPECT_EQ(CodeOf([&] { r.Rename(db.Conn(), CString(u"Auditors"), 0); }), kErrRoleInUse);
    // The refused rename must leave the members of the role that holds the name untouched.
    EXPECT_EQ(Members(db, u"Auditors"), "carol");

    CRole(CString(u"Ghost")).Rename(db.Conn(), CString(u"Auditors"), 0);  // no row: nothing moves
    EXPECT_EQ(Members(db, u"Auditors"), "carol");

    // Works on the same object, as the refused rename left its name at Approvers; the element of
    // user type 3 that names the role has to follow.
    r.Rename(db.Conn(), CString(u"Deciders"), 0);
    EXPECT_EQ(Members(db, u"Deciders"), "salesboss,itboss");
    EXPECT_EQ(db.Scalar(CString(u"SELECT UE_SPM1 FROM SYS_BPS_USERELEMENTS WHERE UE_UserType=3")),
              CString(u"Deciders"));
}

TEST_P(RoleTest, DeleteAndOpenList) {
    CRoles roles;
    for (const char16_t* n : {u"a", u"b", u"c"}) roles.Add(CRole(CString(n)));
    // Replaces the three entries already in the list, hence a size of 2 and not 5.
    roles.Open(0, db.Conn(), 4);
    ASSERT_EQ(roles.GetSize(), 2);
    CRoles doomed;
    doomed.Add(roles[0]);
    doomed.Delete(db.Conn());
    EXPECT_EQ(Members(db, u"Approvers"), "");
    // The one element left is the member of Auditors.
    EXPECT_EQ(db.Scalar(CString(u"SELECT COUNT(*) FROM SYS_BPS_USERELEMENTS WHERE UE_Cat=N'Role'")),
              CString(u"1"));
}

INSTANTIATE_TEST_SUITE_P(Backends, RoleTest,
                         ::testing::Values(DbBackend::SQLite, DbBackend::PostgreSQL),
                         tessaron::testing::BackendTestName);

}  // namespace

}  // namespace tessaron::server
