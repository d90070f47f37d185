// Every field of every directory table survives a write and a read: each record is filled with a
// distinct value per field, written the way the server writes it, and read back with the table's
// row constructor (the definition tables' in server/definitions/DefinitionRows_test.cpp).
#include "server/store/RecordRows.h"

#include <gtest/gtest.h>

#include <cstddef>
#include <stdexcept>
#include <string>

#include "foundation/records/InstanceRecords.h"
#include "server/directory/Group.h"
#include "server/directory/PasswordVerifier.h"
#include "server/directory/Role.h"
#include "server/directory/User.h"
#include "server/directory/UserElement.h"
#include "server/directory/testing/DirectoryFixture.h"
#include "server/directory/testing/RecordRowsTestSupport.h"

using namespace tessaron;
using namespace tessaron::server;
using tessaron::testing::FillDistinct;
using tessaron::testing::FlipBits;
using tessaron::testing::RecordDiff;
using tessaron::testing::RecordRowsTest;

namespace {

// Insert and Update are checked on the same row, each time by reading it back and comparing it
// with the record that was written. The password needs its own check, as the column holds a salted
// verifier and not the text.
TEST_P(RecordRowsTest, UsersOnInsertAndUpdate) {
    CUser user;
    FillDistinct(user, 1);
    FlipBits<CBUser>(
        user, {&CBUser::USER_IsOut, &CBUser::USER_PostConfirm, &CBUser::USER_ProcessConfirm,
               &CBUser::USER_ForwardConfirm, &CBUser::USER_RecedeConfirm, &CBUser::USER_Delete});
    user.USER_JoinDate = COleDateTime(2021, 6, 7, 0, 0, 0);  // kept without its time
    // The insert works on a copy, so the expected values in user stay as filled in whatever Insert
    // does to its object.
    CUser written = user;
    written.Insert(db.Conn());
    const std::u16string select = u"SELECT * FROM SYS_BPS_USERS WHERE USER_Account=N'v101'";
    CUser read = ReadBack<CUser>(select);
    // Two verifiers of one password differ by their salt, so equality would prove nothing here;
    // the plain password is checked against the stored value, then put in its place so that
    // RecordDiff compares the remaining fields.
    EXPECT_TRUE(CheckPasswordAgainst(read.USER_PWD, user.USER_PWD));
    read.USER_PWD = user.USER_PWD;  // the table keeps its verifier
    EXPECT_EQ(RecordDiff<CBUser>(user, read), "");

    CUser changed;
    FillDistinct(changed, 2);
    // The account stays v101, because it is what the query finds the row by; the other fields get
    // values of the second filling.
    changed.USER_Account = user.USER_Account;
    // Each flag takes the opposite of its inserted value, so a flag that Update left alone shows
    // up as a difference.
    for (LONG CBUser::*bit :
         {&CBUser::USER_IsOut, &CBUser::USER_PostConfirm, &CBUser::USER_ProcessConfirm,
          &CBUser::USER_ForwardConfirm, &CBUser::USER_RecedeConfirm, &CBUser::USER_Delete})
        changed.*bit = user.*bit ? 0 : 1;
    changed.USER_JoinDate = COleDateTime(2022, 2, 3, 0, 0, 0);
    changed.Update(db.Conn());
    read = ReadBack<CUser>(select);
    EXPECT_TRUE(CheckPasswordAgainst(read.USER_PWD, user.USER_PWD));  // not written by Update
    read.USER_PWD = changed.USER_PWD;
    EXPECT_EQ(RecordDiff<CBUser>(changed, read), "");
}

TEST_P(RecordRowsTest, GroupsLeadersMembersAndRoles) {
    CGroup group;
    FillDistinct(group, 1);
    // Empty lists keep this part to the group's own row; a leader and a member are inserted by
    // themselves further down.
    CGroupLeaders leaders;
    CGroupMembers members;
    group.Insert(0, db.Conn(), leaders, members, 0);
    EXPECT_EQ(RecordDiff<CBGroup>(group, ReadBack<CGroup>(u"SELECT * FROM SYS_BPS_GROUPS WHERE "
                                                          u"GROUP_Name=N'v101'")),
              "");
    CGroup moved;
    FillDistinct(moved, 2);
    moved.GROUP_Name = group.GROUP_Name;
    moved.Update(0, db.Conn(), leaders, members);
    EXPECT_EQ(RecordDiff<CBGroup>(moved, ReadBack<CGroup>(u"SELECT * FROM SYS_BPS_GROUPS WHERE "
                                                          u"GROUP_Name=N'v101'")),
              "");

    CGroupLeader leader;
    FillDistinct(leader, 1);
    FlipBits<CBGroupLeader>(leader, {&CBGroupLeader::GPLD_IsPrimTitle});
    leader.Insert(db.Conn(), 3);
    EXPECT_EQ(
        RecordDiff<CBGroupLeader>(leader, ReadBack<CGroupLeader>(u"SELECT * FROM SYS_BPS_GPLDLNK "
                                                                 u"WHERE GPLD_Group=N'v101'")),
        "");
    CGroupMember member;
    FillDistinct(member, 1);
    FlipBits<CBGroupMember>(member, {&CBGroupMember::GPMEM_IsPrimTerm});
    member.Insert(db.Conn());
    EXPECT_EQ(
        RecordDiff<CBGroupMember>(member, ReadBack<CGroupMember>(u"SELECT * FROM SYS_BPS_GPMEMLNK "
                                                                 u"WHERE GPMEM_Group=N'v101'")),
        "");

    CRole role;
    FillDistinct(role, 1);
    role.Insert(db.Conn(), CUsers(), 0);
    EXPECT_EQ(RecordDiff<CBRole>(role, ReadBack<CRole>(u"SELECT * FROM SYS_BPS_ROLES WHERE "
                                                       u"ROLE_NAME=N'v101'")),
              "");
}

TEST_P(RecordRowsTest, UserElements) {
    CUserElement element;
    FillDistinct(element, 1);
    element.UE_Cat = kUeSchema;
    element.UE_UserType = kUserTypeGroupMembers;  // resolves without a task: flags read as stored
    element.UE_RelType = kRelationCoWorkers;
    element.Insert(db.Conn(), 9);
    EXPECT_EQ(
        RecordDiff<CBUserElement>(element, ReadBack<CUserElement>(u"SELECT * FROM "
                                                                  u"SYS_BPS_USERELEMENTS WHERE "
                                                                  u"UE_CatSPM1=N'v102'")),
        "");
}

TEST(RowValues, BindsEveryValueAndRefusesUnknownColumns) {
    RowValues row;
    row.Add(u"A", CComVariant(1));
    // A value with a quote and SQL in it must turn up unchanged among the parameters and nowhere
    // in the statement text.
    row.Add(u"B", CComVariant(u"x'); DROP TABLE T; --"));
    row.Add(u"C", CComVariant::Null());
    const tessaron::server::BoundStatement insert = row.InsertInto(u"T");
    EXPECT_EQ(insert.sql, CString(u"INSERT INTO T (A,B,C) VALUES (?1,?2,?3)"));
    ASSERT_EQ(insert.params.size(), 3u);
    EXPECT_EQ(CString(insert.params[1].bstrVal), CString(u"x'); DROP TABLE T; --"));
    // Marker numbers run on from SET into WHERE: A and C take ?1 and ?2, B takes ?3, and its text
    // is the third parameter.
    const tessaron::server::BoundStatement update =
        row.Without({u"B"}).UpdateOf(u"T", row.Only({u"B"}));
    EXPECT_EQ(update.sql, CString(u"UPDATE T SET A=?1,C=?2 WHERE B=?3"));
    ASSERT_EQ(update.params.size(), 3u);
    EXPECT_EQ(update.params[2].vt, VT_BSTR);
    // Only keeps the order C, A as asked, and an empty condition leaves no WHERE.
    EXPECT_EQ(row.Only({u"C", u"A"}).UpdateOf(u"T", {}).sql, CString(u"UPDATE T SET C=?1,A=?2"));
    EXPECT_THROW(row.Without({u"D"}), std::logic_error);
}

// A written-apart id, a plain value, a text stored NULL when empty; the same with a column of
// its own writer.
constexpr Column<CBProcLink> kPlainLinkColumns[] = {
    {"PL_LinkID", ColumnRule::kWrittenApart}, {"PL_TaskID"}, {"PL_ProcIDFrom"}, {"PL_ProcIDTo"},
    {"PL_SPM1", ColumnRule::kTextOrNull},
};
// Evaluated while compiling, so a list that fails it stops the build before a test can run.
static_assert(CoversFields(kPlainLinkColumns));
// Here PL_ProcIDFrom goes through a function of its own, which adds the value under the column
// name PL_From.
constexpr Column<CBProcLink> kOwnLinkColumns[] = {
    {"PL_LinkID", ColumnRule::kWrittenApart},
    {"PL_TaskID"},
    {"PL_ProcIDFrom", ColumnRule::kOwn, u"PL_From", nullptr,
     [](const CBProcLink& link, const char16_t* column, RowValues& values) {
         values.Add(column, CComVariant(link.PL_ProcIDFrom));
     }},
    {"PL_ProcIDTo"},
    {"PL_SPM1", ColumnRule::kTextOrNull},
};

// WriteValues gives the values of WriteRow in its order, for a text made once; a list whose own
// writer may name other columns is refused.
TEST(RowValues, WriteValuesAreTheRowsValues) {
    // The two texts cover both outcomes of kTextOrNull: note is stored as a string, the empty one
    // as null.
    for (const CString& text : {CString(u"note"), CString()}) {
        CBProcLink link;
        // The id is written apart, so the 9 must not appear: five columns give four values.
        link.PL_LinkID = 9;
        link.PL_TaskID = 4;
        link.PL_ProcIDFrom = 7;
        link.PL_ProcIDTo = -1;
        link.PL_SPM1 = text;
        const RowValues row = tessaron::server::WriteRow(link, kPlainLinkColumns);
        const tessaron::SqlParams values = tessaron::server::WriteValues(link, kPlainLinkColumns);
        ASSERT_EQ(values.size(), row.Columns().size());
        ASSERT_EQ(values.size(), 4u);
        for (std::size_t i = 0; i < values.size(); ++i) {
            // The type is compared as well as the value, so that a null and an empty string count
            // as different.
            EXPECT_EQ(values[i].vt, row.Columns()[i].second.vt) << i;
            EXPECT_TRUE(values[i] == row.Columns()[i].second) << i;
        }
        EXPECT_EQ(values[3].vt, text.IsEmpty() ? VT_NULL : VT_BSTR);
    }
    // WriteValues yields values without names, so it throws as soon as a writer could choose its
    // column; WriteRow takes the same list, and the name PL_From appears in the place of
    // PL_ProcIDFrom.
    EXPECT_THROW(tessaron::server::WriteValues(CBProcLink(), kOwnLinkColumns), std::logic_error);
    EXPECT_EQ(tessaron::server::WriteRow(CBProcLink(), kOwnLinkColumns).InsertInto(u"T").sql,
              CString(u"INSERT INTO T (PL_TaskID,PL_From,PL_ProcIDTo,PL_SPM1) VALUES "
                      u"(?1,?2,?3,?4)"));
}

// Runs each TEST_P of RecordRowsTest once per database; the RowValues tests are outside it and run
// once.
INSTANTIATE_TEST_SUITE_P(Backends, RecordRowsTest,
                         ::testing::Values(DbBackend::SQLite, DbBackend::PostgreSQL),
                         tessaron::testing::BackendTestName);

}  // namespace
