/*
 * Checks how accounts are opened, stored, renamed and deleted, and how agents, leaders,
 * co-workers, groups and roles are found from them, on SQLite and PostgreSQL. Writes go to the
 * tables, while Open reads the users cache, so a test that changes rows calls Marked() before it
 * opens users again; SetAgent is the exception, as it updates the cached user itself. Where the
 * stored form matters, db.Scalar asks the table directly instead of going through the cache.
 */
#include "server/directory/User.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "foundation/records/BPException.h"
#include "foundation/records/testing/TestSupport.h"
#include "server/directory/Group.h"
#include "server/directory/MemCaches.h"
#include "server/directory/PasswordVerifier.h"
#include "server/directory/Role.h"
#include "server/directory/testing/DirectoryFixture.h"

namespace tessaron::server {

using tessaron::testing::CodeOf;

namespace {

// The accounts of a list, joined by ",".
std::string Accounts(const CUsers& users) {
    std::string s;
    for (const CUser& u : users) s += (s.empty() ? "" : ",") + u.USER_Account.ToUtf8();
    return s;
}

class UserTest : public tessaron::testing::OrganisationTest {
protected:
    // An account that isn't found raises no error here: the returned user has an empty
    // USER_Account and IsValid is false, so the caller has to look.
    CUser Open(const char16_t* account) {
        CUser u;
        u.Open(0, db.Conn(), CString(account));
        return u;
    }
    // What the dispatcher does after a request that wrote the tables.
    void Marked() { MarkAllCachesForReload(); }
};

// No row is named zoe; with the stored prefix CORP and a backslash in front, the lookup finds the
// inserted one. Both zoe and ZOE give the spelling of the row, and alice, whose row has no prefix,
// still opens under her own name.
TEST_P(UserTest, OpenTriesTheDomainPrefix) {
    db.Exec(
        CString(u"UPDATE SYS_BPS_SYSSETTINGS SET SETTING_VALUE=N'CORP' WHERE SETTING_CODE=4;\n"
                u"INSERT INTO SYS_BPS_USERS (USER_Account) VALUES (N'CORP\\zoe')"));
    Marked();
    struct Case {
        const char16_t* account;
        const char* found;
    } const kCases[] = {
        {u"zoe", "CORP\\zoe"}, {u"ZOE", "CORP\\zoe"}, {u"alice", "alice"}, {u"nobody", ""}};
    for (const Case& c : kCases) EXPECT_EQ(Open(c.account).USER_Account.ToUtf8(), c.found);
}

TEST_P(UserTest, InsertStoresWhatTheRulesSay) {
    CUser u;
    u.USER_Account = u"O'Brien";
    u.USER_DspName = u"Pat O'Brien";
    u.USER_PWD = u"Secret1";
    // The time of day is given so that its loss can be seen: 14:30 goes in and midnight of the
    // same day comes back.
    u.USER_JoinDate = COleDateTime(2003, 5, 6, 14, 30, 0);
    u.Insert(db.Conn());
    EXPECT_EQ(CodeOf([&] { u.Insert(db.Conn()); }), kErrUserInUse);

    Marked();
    const CUser stored = Open(u"o'brien");
    EXPECT_EQ(stored.USER_DspName, CString(u"Pat O'Brien"));
    EXPECT_EQ(stored.USER_JoinDate, COleDateTime(2003, 5, 6, 0, 0, 0));
    EXPECT_TRUE(stored.USER_Agent.IsEmpty());
    // An empty USER_Agent in memory doesn't tell NULL from empty text, so the table itself is
    // asked. The quote in the account has to be doubled in SQL.
    EXPECT_EQ(db.Scalar(CString(u"SELECT COUNT(*) FROM SYS_BPS_USERS WHERE USER_Agent IS NULL AND "
                                u"USER_Account=N'O''Brien'")),
              CString(u"1"));
    EXPECT_TRUE(IsPasswordVerifier(stored.USER_PWD));
    EXPECT_TRUE(stored.ForReply().USER_PWD.IsEmpty());

    CUser zero;
    zero.USER_Account = u"sa";  // "sa" by another case is inserted with every right
    // The existing row has to go first, or the insert would fail with kErrUserInUse as the second
    // O'Brien did.
    db.Exec(CString(u"DELETE FROM SYS_BPS_USERS WHERE USER_Account=N'sa'"));
    zero.Insert(db.Conn());
    EXPECT_EQ(
        db.Scalar(CString(u"SELECT COUNT(*) FROM SYS_BPS_USERS WHERE USER_JoinDate IS NULL AND "
                          u"USER_DataAccess=-1 AND USER_Account=N'sa'")),
        CString(u"1"));
}

TEST_P(UserTest, SuperAdministratorIsProtected) {
    CUser sa = Open(u"SA");
    ASSERT_TRUE(sa.IsValid());
    EXPECT_EQ(CodeOf([&] { sa.Rename(db.Conn(), CString(u"root")); }), kErrRenameSa);
    EXPECT_EQ(CodeOf([&] { sa.Delete(db.Conn()); }), kErrDeleteSa);
    // Unlike Rename and Delete, Update raises no error; the 0 is not taken over and the column
    // still holds -1 afterwards.
    sa.USER_DataAccess = 0;
    sa.Update(db.Conn());
    EXPECT_EQ(
        db.Scalar(CString(u"SELECT USER_DataAccess FROM SYS_BPS_USERS WHERE USER_Account=N'sa'")),
        CString(u"-1"));
}

TEST_P(UserTest, RenameCarriesTheAccountToItsRows) {
    // Two elements name bob: type 0 means the account, type 8 a group of the same name. Renaming
    // the account must change the first and leave the second alone.
    db.Exec(
        CString(u"UPDATE SYS_BPS_USERS SET USER_Agent=N'bob' WHERE USER_Account=N'alice';\n"
                u"INSERT INTO SYS_BPS_USERELEMENTS "
                u"(UE_Cat,UE_CatSPM1,UE_UserType,UE_SPM1,UE_RelType) VALUES "
                u"(N'Receptor',N'Buy',0,N'bob',0),(N'Receptor',N'Buy',8,N'bob',0)"));
    Marked();
    // Counted after Marked(), so that Open has to load the users cache: that is the one statement.
    // Rename adds none, as BOB and bob are the same account.
    const auto before = DirectoryStatementCount();
    Open(u"bob").Rename(db.Conn(), CString(u"BOB"));   // same account: no statement
    EXPECT_EQ(DirectoryStatementCount(), before + 1);  // only the users cache load of Open

    Open(u"bob").Rename(db.Conn(), CString(u"robert"));
    struct Case {
        const char16_t* sql;
        const char16_t* expected;
    } const kCases[] = {
        {u"SELECT COUNT(*) FROM SYS_BPS_USERS WHERE USER_Account=N'robert'", u"1"},
        {u"SELECT COUNT(*) FROM SYS_BPS_GPMEMLNK WHERE GPMEM_User=N'robert'", u"1"},
        {u"SELECT COUNT(*) FROM SYS_BPS_USERELEMENTS WHERE UE_SPM1=N'robert'",
         u"1"},  // type 0 only
        {u"SELECT COUNT(*) FROM SYS_BPS_USERELEMENTS WHERE UE_SPM1=N'bob'",
         u"1"},  // the group element
        {u"SELECT USER_Agent FROM SYS_BPS_USERS WHERE USER_Account=N'alice'", u"bob"},  // kept
    };
    for (const Case& c : kCases)
        EXPECT_EQ(db.Scalar(CString(c.sql)), CString(c.expected)) << CString(c.sql).ToUtf8();

    Marked();
    EXPECT_EQ(CodeOf([&] { Open(u"robert").Rename(db.Conn(), CString(u"carol")); }), kErrUserInUse);
    // An account without a row renames nothing, and carol's rows stay.
    CUser ghost(CString(u"ghost"));
    // Built from the name alone, with no row behind it. The rename ends without the kErrUserInUse
    // seen above, and carol's leader row is still there.
    ghost.Rename(db.Conn(), CString(u"carol"));
    EXPECT_EQ(db.Scalar(CString(u"SELECT COUNT(*) FROM SYS_BPS_GPLDLNK WHERE GPLD_User=N'carol'")),
              CString(u"1"));
}

TEST_P(UserTest, DeleteRemovesTheAccountsRowsAndRoleMembership) {
    Open(u"carol").Delete(db.Conn());
    Marked();
    EXPECT_FALSE(Open(u"carol").IsValid());
    CRoles roles;
    // Open no longer finds carol, so the user is built from the name to ask for roles still filed
    // under it.
    CUser carol(CString(u"carol"));
    carol.GetMyRoles(0, db.Conn(), roles);
    EXPECT_EQ(roles.GetSize(), 0);
    EXPECT_EQ(db.Scalar(CString(u"SELECT COUNT(*) FROM SYS_BPS_GPLDLNK WHERE GPLD_User=N'carol'")),
              CString(u"0"));
    EXPECT_EQ(
        db.Scalar(CString(u"SELECT COUNT(*) FROM SYS_BPS_GPMEMLNK WHERE GPMEM_User=N'carol'")),
        CString(u"0"));
}

TEST_P(UserTest, PasswordsCheckVerifiersAndPlainValues) {
    db.Exec(CString(u"UPDATE SYS_BPS_USERS SET USER_PWD=N'Plain1' WHERE USER_Account=N'bob'"));
    Marked();
    // A plain stored value is compared with regard to case, so plain1 fails. An account without a
    // row fails even with an empty password.
    struct Case {
        const char16_t* account;
        const char16_t* password;
        BOOL ok;
    } const kCases[] = {
        {u"bob", u"Plain1", TRUE}, {u"bob", u"plain1", FALSE}, {u"nobody", u"", FALSE}};
    for (const Case& c : kCases)
        EXPECT_EQ(CUser(CString(c.account)).CheckPassword(0, db.Conn(), CString(c.password)), c.ok);

    CUser bob = Open(u"bob");
    bob.SetPassword(db.Conn(), CString(u"N3w pass"));
    Marked();
    EXPECT_TRUE(IsPasswordVerifier(
        db.Scalar(CString(u"SELECT USER_PWD FROM SYS_BPS_USERS WHERE USER_Account=N'bob'"))));
    EXPECT_TRUE(bob.CheckPassword(0, db.Conn(), CString(u"N3w pass")));
    EXPECT_FALSE(bob.CheckPassword(0, db.Conn(), CString(u"Plain1")));
}

TEST_P(UserTest, EffectiveAgents) {
    struct Case {
        const char16_t* setup;
        const char16_t* start;
        const char* agent;
    } const kCases[] = {
        {u"UPDATE SYS_BPS_USERS SET USER_Agent=N'erin' WHERE USER_Account=N'alice'", u"alice",
         "erin"},
        // alice's agent bob is out, bob's agent is alice: alice herself while she is in
        {u"UPDATE SYS_BPS_USERS SET USER_Agent=N'bob' WHERE USER_Account=N'alice';\n"
         u"UPDATE SYS_BPS_USERS SET USER_Agent=N'alice',USER_IsOut=1 WHERE USER_Account=N'bob'",
         u"alice", "alice"},
        {u"UPDATE SYS_BPS_USERS SET USER_IsOut=1 WHERE USER_Account=N'alice'", u"alice", ""},
        {u"UPDATE SYS_BPS_USERS SET USER_Agent=N'nobody' WHERE USER_Account=N'erin'", u"erin", ""},
    };
    for (const Case& c : kCases) {
        // Setups add up from row to row, so their order matters. In the third, alice still has bob
        // as agent and bob is still out with alice as his; with alice out too, nobody is left. In
        // the fourth the agent has no row, and the result is empty although erin is in.
        db.Exec(CString(c.setup));
        Marked();
        EXPECT_EQ(Open(c.start).GetEffectiveAgent(0, db.Conn()).USER_Account.ToUtf8(), c.agent)
            << CString(c.setup).ToUtf8();
    }
}

TEST_P(UserTest, SetAgentReplacesTheCachedUser) {
    CUser alice(CString(u"alice"));
    alice.SetAgent(0, db.Conn(), CString(u"erin"));
    // A marked cache would be reloaded by the next Open and hide whether SetAgent had replaced the
    // entry. Marked() is not called here for the same reason.
    EXPECT_FALSE(IsCacheMarkedForReload(CacheId::Users));
    EXPECT_EQ(Open(u"alice").USER_Agent, CString(u"erin"));
    EXPECT_EQ(
        db.Scalar(CString(u"SELECT USER_Agent FROM SYS_BPS_USERS WHERE USER_Account=N'alice'")),
        CString(u"erin"));
}

TEST_P(UserTest, Relations) {
    enum Kind { kSupervisors, kLeaders, kCoWorkers };
    struct Case {
        Kind kind;
        const char16_t* user;
        // A title for kLeaders, and for kCoWorkers the value that picks whose group is listed,
        // such as team or Dept; kSupervisors doesn't use it.
        const char16_t* arg;
        const char* expected;
    } const kCases[] = {
        {kSupervisors, u"alice", u"",
         "eastlead,carol"},  // leaders of her primary membership's group
        {kSupervisors, u"eastlead", u"",
         "salesboss"},                       // leaders of the parent of her title's group
        {kSupervisors, u"ceo", u"", "ceo"},  // root group: its first leader, himself
        {kLeaders, u"alice", u"Manager", "eastlead"},
        {kLeaders, u"eastlead", u"ceo", "ceo"},  // nearest holder upwards
        {kLeaders, u"alice", u"Janitor", ""},
        {kCoWorkers, u"alice", u"team", "alice,bob,eastlead,carol"},
        {kCoWorkers, u"carol", u"Dept", "carol,alice,bob,salesboss,eastlead,carol"},
        {kCoWorkers, u"alice", u"Dept", ""},
    };
    for (const Case& c : kCases) {
        CUsers out;
        const CUser u = Open(c.user);
        if (c.kind == kSupervisors) u.GetSupervisors(0, db.Conn(), out);
        if (c.kind == kLeaders) u.GetLeaders(0, db.Conn(), CString(c.arg), out);
        if (c.kind == kCoWorkers) u.GetCoWorkers(0, db.Conn(), CString(c.arg), out);
        EXPECT_EQ(Accounts(out), c.expected)
            << CString(c.user).ToUtf8() << " " << CString(c.arg).ToUtf8();
    }
}

TEST_P(UserTest, TitlesPrimaryGroupRolesAndMembers) {
    CGroupLeaders leaders;
    CGroupMembers members;
    Open(u"carol").GetMyTitles(0, db.Conn(), leaders, members);
    EXPECT_EQ(leaders.GetSize(), 1);
    EXPECT_EQ(members.GetSize(), 1);
    EXPECT_EQ(Open(u"carol").GetPrimaryGroup(0, db.Conn()).GROUP_Name, CString(u"Sales"));
    EXPECT_EQ(Open(u"eastlead").GetPrimaryGroup(0, db.Conn()).GROUP_Name, CString(u"SalesEast"));
    EXPECT_FALSE(Open(u"sa").GetPrimaryGroup(0, db.Conn()).IsValid());

    CRoles roles;
    Open(u"itboss").GetMyRoles(0, db.Conn(), roles);
    ASSERT_EQ(roles.GetSize(), 1);
    EXPECT_EQ(roles[0].ROLE_NAME, CString(u"Approvers"));

    CUsers users;
    users.Add(Open(u"sa"));
    users.Add(Open(u"bob"));
    CGroupMembers rows;
    // Gives one row for each user, in list order. The account sa has no primary group but still
    // gets a row, with an empty group and GPMEM_IsPrimTerm 1, where bob's has 0.
    users.GetMembers(0, db.Conn(), rows);
    ASSERT_EQ(rows.GetSize(), 2);
    EXPECT_EQ(rows[0].GPMEM_IsPrimTerm, 1);  // no primary group
    EXPECT_EQ(rows[1].GPMEM_IsPrimTerm, 0);
    EXPECT_TRUE(rows[0].GPMEM_Group.IsEmpty());
}

TEST_P(UserTest, ListsHelpers) {
    CUsers users;
    for (const char16_t* a : {u"alice", u"bob", u"carol"}) users.Add(Open(a));
    // Three users go in and two entries come out, without bob, so entries can't be matched to
    // users by position.
    EXPECT_EQ(users.GetMailAddressList(),
              CString(u"\"Alice\"<alice@corp.test>;\"Carol\"<carol@corp.test>"));
    EXPECT_EQ(users.FindByAccount(CString(u"CAROL")), 2);
    CUsers out;
    out.Add(Open(u"dave"));
    // The list holds just dave, who is out, so nobody is found; asked for an effective agent
    // instead, the same list leads to erin.
    EXPECT_FALSE(out.GetFirstNotOut().IsValid());
    EXPECT_EQ(out.GetFirstEffectiveAgent(0, db.Conn()).USER_Account, CString(u"erin"));
}

INSTANTIATE_TEST_SUITE_P(Backends, UserTest,
                         ::testing::Values(DbBackend::SQLite, DbBackend::PostgreSQL),
                         tessaron::testing::BackendTestName);

}  // namespace

}  // namespace tessaron::server
