// The organisation objects against a loopback server: what each operation sends, and what it
// does with the reply (replace, append, reload) or with an error reply (nothing).
#include <gtest/gtest.h>

#include <functional>
#include <vector>

#include "foundation/client/BPConnection.h"
#include "foundation/client/Exchange.h"
#include "foundation/client/Group.h"
#include "foundation/client/Role.h"
#include "foundation/client/User.h"
#include "foundation/client/testing/ScriptedClientTest.h"
#include "foundation/client/testing/ScriptedServer.h"

using namespace tessaron::client;
using namespace tessaron::protocol;

namespace {

using tessaron::kErrShortReply;
using tessaron::testing::ErrorReply;
using tessaron::testing::Reply;
using tessaron::testing::ReplyWith;
using tessaron::testing::ScriptedServer;

constexpr LONG kParam = CBlock::kParamType;
// Block types are written out as numbers here, so a record class that starts to send another type
// makes the block comparisons below fail.
constexpr LONG kUser = 0x300100;
constexpr LONG kGroup = 0x300200;
constexpr LONG kLeader = 0x300201;
constexpr LONG kMember = 0x300202;
constexpr LONG kRole = 0x300401;

// Block and field count from zero. When a request carries parameters, they are its block 0 and the
// records follow.
CString Text(const CPackage& package, int block, int field) {
    return package.m_Blocks.GetAt(block).m_Fields.GetAt(field).GetString();
}

// Without a name the display name stays empty, which is the case where the display name list falls
// back to the account.
CUser User(const char16_t* account, const char16_t* name = u"") {
    CUser user(account);
    user.USER_DspName = name;
    return user;
}
CGroupLeader Leader(const char16_t* group, const char16_t* title, const char16_t* user) {
    CGroupLeader leader;
    leader.GPLD_Group = group;
    leader.GPLD_JobTitle = title;
    leader.GPLD_User = user;
    return leader;
}
CGroupMember Member(const char16_t* group, const char16_t* user) {
    CGroupMember member;
    member.GPMEM_Group = group;
    member.GPMEM_User = user;
    return member;
}
// Builds the head of a titles reply: one block with the number of leader rows, then the number of
// member rows. The caller adds the rows itself, so a test can also announce more rows than it
// sends.
CPackage Counts(LONG code, LONG leaders, LONG members) {
    CPackage reply(code);
    CBlock block;
    block.m_Fields.Add(CField(leaders));
    block.m_Fields.Add(CField(members));
    reply.m_Blocks.Add(block);
    return reply;
}

// Canned answers of a directory server.
std::optional<CPackage> Directory(const CPackage& request) {
    CGroupType type;
    type.Name = u"Department";
    CGroupLeaderType title;
    title.Name = u"Manager";
    // The answer depends on the request code alone, never on the names or records sent. A value
    // that a test finds in an object afterwards therefore shows whether the object took it from
    // the reply.
    switch (request.m_nCode) {
        case kLogin:
            return ReplyWith(kReplyTrue, User(u"alice"));
        case request::kUserOpen:
        case request::kUserInsert:
        case request::kUserUpdate:
        case request::kUserRename:
        case request::kUserSetPassword:
        case request::kUserSetAgent:
            // The names differ from those that the tests send or start with, so an object that
            // reloads from the reply can be told from one that keeps its own fields.
            return ReplyWith(reply::kUser, User(u"Stored", u"Stored User"));
        case request::kUserCheckPassword:
            // The password check is the one request answered with false; CanRead falls to the
            // default below and gets true. Between them both outcomes of a yes or no reply are
            // covered.
            return Reply(kReplyFalse);
        case request::kUserGetSupervisors:
        case request::kUsersOpen:
        case request::kRoleGetUsers:
            return ReplyWith(reply::kUsers, User(u"u1"), User(u"u2"));
        case request::kGroupLeadersGetUsers:  // users of leader rows: one user twice and an empty
                                              // one
            return ReplyWith(reply::kUsers, User(u"boss"), User(u""), User(u"BOSS"));
        case request::kGroupMembersGetUsers:
            // "Boss" differs only in case from the leader "boss" above, and "worker" comes twice.
            // Both are needed by the test that merges leaders and members into one list without
            // repeats.
            return ReplyWith(reply::kUsers, User(u"worker"), User(u"Boss"), User(u"worker"));
        case request::kUserGetMyTitles: {
            // The counts 2 and 1 must match the rows added below: two leader rows first, then one
            // member row.
            CPackage reply = Counts(reply::kTitles, 2, 1);
            reply.m_Blocks.AddBPItem(Leader(u"IT", u"Manager", u"alice"));
            reply.m_Blocks.AddBPItem(Leader(u"HR", u"Head", u"alice"));
            reply.m_Blocks.AddBPItem(Member(u"IT", u"alice"));
            return reply;
        }
        case request::kUserGetMyRoles:
        case request::kRolesOpen:
            return ReplyWith(reply::kRoles, CRole(u"r1"));
        case request::kUserGetPrimaryGroup:
        case request::kGroupOpen:
        case request::kGroupInsert:
        case request::kGroupUpdate:
        case request::kGroupRename:
        case request::kGroupMoveTo:
            return ReplyWith(reply::kGroup, CGroup(u"StoredGroup"));
        case request::kUserGetPermisionFilterString: {
            CPackage reply(reply::kPermisionFilter);
            // The filter comes in two blocks. The first text ends in a space, so joining the
            // pieces with nothing between them gives "a=1 and b=2".
            for (const char16_t* text : {u"a=1 ", u"and b=2"}) {
                CBlock block;
                block.m_Fields.Add(CField(CString(text)));
                reply.m_Blocks.Add(block);
            }
            return reply;
        }
        case request::kUsersGetMembers:
        case request::kGroupGetMembers:
            return ReplyWith(reply::kGroupMembers, Member(u"IT", u"u1"));
        case request::kRoleInsert:
        case request::kRoleUpdate:
        case request::kRoleRename:
            return ReplyWith(reply::kRole, CRole(u"StoredRole"));
        case request::kGroupsOpenRootGroups:
        case request::kGroupGetChildGroups:
            return ReplyWith(reply::kGroups, CGroup(u"g1"), CGroup(u"g2"));
        case request::kGroupGetLeaders:
            return ReplyWith(reply::kGroupLeaders, Leader(u"IT", u"Manager", u"boss"));
        case request::kGroupGetLeaderTypes:
        case request::kGroupLeaderTypesOpen:
            return ReplyWith(reply::kGroupLeaderTypes, title);
        case request::kGroupTypesOpen:
            return ReplyWith(reply::kGroupTypes, type);
        default:
            // Deletes, list inserts and the questions CanTrace, CanRead and CanDelete land here:
            // plain success without any rows.
            return Reply(kReplyTrue);
    }
}

// Logs in as alice and answers each request from the canned directory, or with an error while the
// failing switch is on.
class OrganisationTest : public tessaron::testing::ScriptedClientTest {
protected:
    OrganisationTest() : ScriptedClientTest(u"alice") {}

    std::optional<CPackage> Answer(const CPackage& request) override {
        // A login is still answered normally in failing mode, so the error reaches only the
        // operations under test.
        if (m_failing && request.m_nCode != kLogin) return ErrorReply(0xC0021006, u"refused");
        return Directory(request);
    }

    bool m_failing = false;
};

// Keeps the order in which the blocks were sent, so comparing the result checks their number,
// types and order at once.
std::vector<LONG> BlockTypes(const CPackage& package) {
    std::vector<LONG> types;
    for (const CBlock& block : package.m_Blocks) types.push_back(block.m_nType);
    return types;
}

// Runs each operation once and compares the request that the server received with the expected
// code and block types. Field contents are not compared here.
TEST_F(OrganisationTest, EachOperationSendsItsCodeAndBlocks) {
    CUser user(u"alice");
    CUsers users;
    users.Add(User(u"u1"));
    users.Add(User(u"u2"));
    CRole role(u"r");
    CRoles roles;
    roles.Add(CRole(u"r1"));
    CGroup group(u"IT");
    CGroupLeaders leaders;
    leaders.Add(Leader(u"IT", u"Manager", u"u1"));
    CGroupMembers members;
    members.Add(Member(u"IT", u"u2"));
    members.Add(Member(u"IT", u"u3"));
    CUsers outUsers;
    CRoles outRoles;
    CGroups outGroups;
    CGroupLeaders outLeaders;
    CGroupMembers outMembers;
    CGroupLeaderTypes outTitles;
    CGroupTypes outTypes;
    const CBPConnection& c = m_connection;

    // `blocks` lists the expected block types in sending order; an empty list means that the
    // request must carry no blocks at all.
    struct Case {
        const char* name;
        std::function<void()> run;
        LONG code;
        std::vector<LONG> blocks;
    };
    // The cases share the objects above and run in table order, so state carries over.
    // CGroups::Delete expects two group blocks because OpenRootGroups, run just before, left the
    // two canned groups in outGroups. Several parameters share one block: CUser::Rename passes a
    // name and a number, yet only one kParam is expected. Deleting a single user goes out under
    // the code for a list of users.
    const Case cases[] = {
        {"CUser::Open", [&] { user.Open(c, u"alice"); }, request::kUserOpen, {kParam}},
        {"CUser::Insert", [&] { user.Insert(c, 0); }, request::kUserInsert, {kParam, kUser}},
        {"CUser::Update", [&] { user.Update(c); }, request::kUserUpdate, {kUser}},
        {"CUser::Delete", [&] { user.Delete(c); }, request::kUsersDelete, {kUser}},
        {"CUser::Rename",
         [&] { user.Rename(c, u"bob", 1); },
         request::kUserRename,
         {kParam, kUser}},
        {"CUser::SetPassword",
         [&] { user.SetPassword(c, u"new"); },
         request::kUserSetPassword,
         {kParam, kUser}},
        {"CUser::CheckPassword",
         [&] { user.CheckPassword(c, u"pw"); },
         request::kUserCheckPassword,
         {kParam, kUser}},
        {"CUser::CanTrace", [&] { user.CanTrace(c, 7); }, request::kUserCanTrace, {kParam, kUser}},
        {"CUser::GetSupervisors",
         [&] { user.GetSupervisors(c, outUsers); },
         request::kUserGetSupervisors,
         {kUser}},
        {"CUser::GetMyTitles",
         [&] { user.GetMyTitles(c, outLeaders, outMembers); },
         request::kUserGetMyTitles,
         {kUser}},
        {"CUser::GetMyRoles",
         [&] { user.GetMyRoles(c, outRoles); },
         request::kUserGetMyRoles,
         {kUser}},
        {"CUser::GetPrimaryGroup",
         [&] { user.GetPrimaryGroup(c); },
         request::kUserGetPrimaryGroup,
         {kUser}},
        {"CUser::CanDelete",
         [&] { user.CanDelete(c, 7); },
         request::kUserCanDelete,
         {kParam, kUser}},
        {"CUser::GetPermisionFilterString",
         [&] { user.GetPermisionFilterString(c); },
         request::kUserGetPermisionFilterString,
         {kUser}},
        {"CUser::CanRead", [&] { user.CanRead(c, 7); }, request::kUserCanRead, {kParam, kUser}},
        {"CUser::SetAgent",
         [&] { user.SetAgent(c, u"bob"); },
         request::kUserSetAgent,
         {kParam, kUser}},
        {"CUsers::Open", [&] { outUsers.Open(c, 4); }, request::kUsersOpen, {kParam}},
        {"CUsers::Insert",
         [&] { users.Insert(c, 0); },
         request::kUsersInsert,
         {kParam, kUser, kUser}},
        {"CUsers::GetMembers",
         [&] { users.GetMembers(c, group, outMembers); },
         request::kUsersGetMembers,
         {kGroup, kUser, kUser}},
        {"CRole::Insert",
         [&] { role.Insert(c, users, 0); },
         request::kRoleInsert,
         {kParam, kRole, kUser, kUser}},
        {"CRole::Update",
         [&] { role.Update(c, users); },
         request::kRoleUpdate,
         {kRole, kUser, kUser}},
        {"CRole::Delete", [&] { role.Delete(c); }, request::kRoleDelete, {kRole}},
        {"CRole::Rename", [&] { role.Rename(c, u"r2", 0); }, request::kRoleRename, {kParam, kRole}},
        {"CRole::GetUsers", [&] { role.GetUsers(c, outUsers); }, request::kRoleGetUsers, {kRole}},
        {"CRoles::Open", [&] { outRoles.Open(c, 4); }, request::kRolesOpen, {kParam}},
        {"CRoles::Delete", [&] { roles.Delete(c); }, request::kRolesDelete, {kRole}},
        {"CGroup::Open", [&] { group.Open(c, u"IT"); }, request::kGroupOpen, {kParam}},
        {"CGroup::GetChildGroups",
         [&] { group.GetChildGroups(c, 1, &outGroups); },
         request::kGroupGetChildGroups,
         {kParam, kGroup}},
        {"CGroup::GetLeaders",
         [&] { group.GetLeaders(c, &outLeaders); },
         request::kGroupGetLeaders,
         {kGroup}},
        {"CGroup::GetMembers",
         [&] { group.GetMembers(c, &outMembers); },
         request::kGroupGetMembers,
         {kGroup}},
        {"CGroup::GetLeaderTypes",
         [&] { group.GetLeaderTypes(c, &outTitles); },
         request::kGroupGetLeaderTypes,
         {kGroup}},
        {"CGroup::Insert",
         [&] { group.Insert(c, &leaders, &members, 0); },
         request::kGroupInsert,
         {kParam, kGroup, kLeader, kMember, kMember}},
        {"CGroup::Insert without lists",
         [&] { group.Insert(c, nullptr, nullptr, 0); },
         request::kGroupInsert,
         {kParam, kGroup}},
        {"CGroup::Update",
         [&] { group.Update(c, &leaders, nullptr); },
         request::kGroupUpdate,
         {kGroup, kLeader}},
        {"CGroup::Delete", [&] { group.Delete(c); }, request::kGroupDelete, {kGroup}},
        {"CGroup::Rename",
         [&] { group.Rename(c, u"IT2", 0); },
         request::kGroupRename,
         {kParam, kGroup}},
        {"CGroup::MoveTo",
         [&] { group.MoveTo(c, u"Root"); },
         request::kGroupMoveTo,
         {kParam, kGroup}},
        {"CGroups::OpenRootGroups",
         [&] { outGroups.OpenRootGroups(c); },
         request::kGroupsOpenRootGroups,
         {}},
        {"CGroups::Delete", [&] { outGroups.Delete(c); }, request::kGroupsDelete, {kGroup, kGroup}},
        {"CGroupLeaders::GetUsers",
         [&] { leaders.GetUsers(c, &outUsers); },
         request::kGroupLeadersGetUsers,
         {kLeader}},
        {"CGroupMembers::GetUsers",
         [&] { members.GetUsers(c, &outUsers); },
         request::kGroupMembersGetUsers,
         {kMember, kMember}},
        {"CGroupTypes::Open", [&] { outTypes.Open(c); }, request::kGroupTypesOpen, {}},
        {"CGroupLeaderTypes::Open", [&] { outTitles.Open(c); }, request::kGroupLeaderTypesOpen, {}},
    };
    // The last request is read right after each run, before the next case replaces it. EXPECT
    // rather than ASSERT lets the remaining cases run after a mismatch, and the name tells which
    // one failed.
    for (const Case& testCase : cases) {
        testCase.run();
        CPackage request = LastRequest();
        EXPECT_EQ(request.m_nCode, testCase.code) << testCase.name;
        EXPECT_EQ(BlockTypes(request), testCase.blocks) << testCase.name;
    }
}

// Uses replies whose contents differ from what the objects held before, so that each check can
// tell replacing, appending and reloading apart.
TEST_F(OrganisationTest, RepliesReloadReplaceOrAppend) {
    CUser user(u"alice");
    user.Rename(m_connection, u"stored", 0);
    // The request asks for "stored" and the reply holds "Stored": the object ends up with the
    // server's spelling, not the argument's.
    EXPECT_EQ(user.USER_Account, CString(u"Stored"));
    EXPECT_EQ(Text(LastRequest(), 0, 0), CString(u"stored"));

    EXPECT_FALSE(user.CheckPassword(m_connection, u"pw"));
    EXPECT_TRUE(user.CanRead(m_connection, 3));
    // The two blocks of the reply are joined in order, without a separator.
    EXPECT_EQ(user.GetPermisionFilterString(m_connection), CString(u"a=1 and b=2"));
    EXPECT_EQ(user.GetPrimaryGroup(m_connection).GROUP_Name, CString(u"StoredGroup"));

    CUsers users;
    users.Add(User(u"old"));
    user.GetSupervisors(m_connection, users);  // replaces
    ASSERT_EQ(users.GetSize(), 2);
    EXPECT_EQ(users[0].USER_Account, CString(u"u1"));

    CGroupMembers members;
    members.Add(Member(u"X", u"old"));
    // One row was there and the reply brings one, so two rows with "old" still first prove that
    // the new row was added at the end.
    users.GetMembers(m_connection, CGroup(u"IT"), members);  // appends
    ASSERT_EQ(members.GetSize(), 2);
    EXPECT_EQ(members[0].GPMEM_User, CString(u"old"));

    CGroups groups;
    groups.Add(CGroup(u"old"));
    // One old group plus the two of the reply make three; replacing would give two.
    CGroup(u"IT").GetChildGroups(m_connection, 0, &groups);  // appends
    EXPECT_EQ(groups.GetSize(), 3);
    // The list goes from three groups to the two of the reply; appending would give five.
    groups.OpenRootGroups(m_connection);  // replaces
    EXPECT_EQ(groups.GetSize(), 2);
    // After a successful delete the list empties itself. The error test below shows that it keeps
    // its rows when the server refuses.
    groups.Delete(m_connection);
    EXPECT_EQ(groups.GetSize(), 0);

    CGroupLeaders leaders;
    leaders.Add(Leader(u"a", u"b", u"c"));
    leaders.Add(Leader(u"a", u"b", u"d"));
    // Two rows go in and the reply has one, so a size of one means that the list was replaced;
    // appending would give three.
    CGroup(u"IT").GetLeaders(m_connection, &leaders);
    EXPECT_EQ(leaders.GetSize(), 1);

    CGroup group(u"IT");
    // The group takes its name from the reply record, so even an operation that changes only the
    // parent reloads the whole object.
    group.MoveTo(m_connection, u"Root");
    EXPECT_EQ(group.GROUP_Name, CString(u"StoredGroup"));
}

// The canned reply holds the counts 2 and 1, then the rows IT, HR and IT. The first two must land
// in leaders and the third in members. The old member row must be gone, or members would have two
// rows.
TEST_F(OrganisationTest, MyTitlesSplitAtTheLeaderCount) {
    CGroupLeaders leaders;
    CGroupMembers members;
    members.Add(Member(u"old", u"old"));
    CUser(u"alice").GetMyTitles(m_connection, leaders, members);
    ASSERT_EQ(leaders.GetSize(), 2);
    EXPECT_EQ(leaders[1].GPLD_Group, CString(u"HR"));
    ASSERT_EQ(members.GetSize(), 1);
    EXPECT_EQ(members[0].GPMEM_Group, CString(u"IT"));
}

// Announces five leader rows and sends none. The loader must compare the counts with the blocks
// that really came before it touches either list.
TEST(OrganisationReplyTest, LeaderCountBeyondTheReplyIsRefused) {
    // Only the titles request gets the wrong count; the others, the login among them, still go to
    // the canned directory, so the connection opens as usual.
    ScriptedServer server([](const CPackage& request) -> std::optional<CPackage> {
        if (request.m_nCode == request::kUserGetMyTitles) return Counts(reply::kTitles, 5, 0);
        return Directory(request);
    });
    CBPConnection connection;
    connection.Open(u"127.0.0.1", u"alice", u"pw", server.Port(), 0);
    CGroupLeaders leaders;
    leaders.Add(Leader(u"a", u"b", u"c"));
    CGroupMembers members;
    try {
        CUser(u"alice").GetMyTitles(connection, leaders, members);
        // Reached only when GetMyTitles returns normally, so a missing exception fails the test
        // instead of passing unnoticed.
        ADD_FAILURE() << "no error";
    } catch (const CBPException& e) {
        EXPECT_EQ(e.GetErrCode(), kErrShortReply);
    }
    // The row added beforehand is still there, which shows that the refused reply did not clear
    // the list.
    EXPECT_EQ(leaders.GetSize(), 1);
    connection.Close();
}

// Getting a group's users takes four requests, whose results are merged into one list that
// replaces the caller's.
TEST_F(OrganisationTest, GroupUsersAreLeadersThenMembersEachOnce) {
    CUsers users;
    users.Add(User(u"old"));
    CGroup(u"IT").GetUsers(m_connection, &users);
    std::vector<std::string> accounts;
    for (const CUser& user : users) accounts.push_back(user.USER_Account.ToUtf8());
    // Leader users arrive as boss, an empty account and BOSS; member users as worker, Boss and
    // worker. The empty one is dropped, accounts that differ only in case count as one, and the
    // first spelling stays, which leaves boss and worker. The "old" entry is gone too.
    EXPECT_EQ(accounts, (std::vector<std::string>{"boss", "worker"}));
    // Leaders, members, then the users of each list.
    std::vector<CPackage> requests = m_server.Requests();
    std::vector<LONG> codes;
    // Takes only the last four requests, since the login and anything else sent earlier come
    // before them in the server's record.
    for (std::size_t i = requests.size() - 4; i < requests.size(); ++i)
        codes.push_back(requests[i].m_nCode);
    EXPECT_EQ(codes,
              (std::vector<LONG>{request::kGroupGetLeaders, request::kGroupGetMembers,
                                 request::kGroupLeadersGetUsers, request::kGroupMembersGetUsers}));
}

// An operation may change its object only after the server has accepted the request. Open is the
// exception, checked at the end.
TEST_F(OrganisationTest, ErrorReplyLeavesObjectsAloneExceptOpen) {
    m_failing = true;
    CUsers users;
    users.Add(User(u"keep"));
    CRoles roles;
    roles.Add(CRole(u"keep"));
    CGroups groups;
    groups.Add(CGroup(u"keep"));
    CUser user(u"alice");
    CGroup group(u"IT");
    // Gives the group a second field with a value, to be found intact after the refused calls and
    // empty after the failed Open.
    group.GROUP_Type = u"Department";

    struct Case {
        const char* name;
        std::function<void()> run;
    };
    // The mix covers deletes and loads of lists, the reload of a record, and GetUsers, which needs
    // several requests and must leave the list alone when one is refused.
    const Case cases[] = {
        {"CUsers::Delete", [&] { users.Delete(m_connection); }},
        {"CUsers::Open", [&] { users.Open(m_connection, 4); }},
        {"CRoles::Delete", [&] { roles.Delete(m_connection); }},
        {"CGroups::Delete", [&] { groups.Delete(m_connection); }},
        {"CUser::Update", [&] { user.Update(m_connection); }},
        {"CGroup::GetUsers", [&] { group.GetUsers(m_connection, &users); }},
        {"CGroup::Rename", [&] { group.Rename(m_connection, u"x", 0); }},
    };
    for (const Case& c : cases) {
        try {
            c.run();
            ADD_FAILURE() << c.name << " passed";
        } catch (const CBPException& e) {
            // The code from the error reply must reach the caller unchanged.
            EXPECT_EQ(e.GetErrCode(), 0xC0021006u) << c.name;
        }
    }
    // Each list still holds its one "keep" row, so neither the refused deletes nor the refused
    // loads emptied it.
    EXPECT_EQ(users.GetSize(), 1);
    EXPECT_EQ(roles.GetSize(), 1);
    EXPECT_EQ(groups.GetSize(), 1);
    EXPECT_EQ(user.USER_Account, CString(u"alice"));
    EXPECT_EQ(group.GROUP_Type, CString(u"Department"));

    // Open resets the record before it asks.
    EXPECT_THROW(user.Open(m_connection, u"alice"), CBPException);
    // The account was still "alice" a few lines above, so it was Open that cleared it. After a
    // failed Open a caller can no longer rely on the old record.
    EXPECT_TRUE(user.USER_Account.IsEmpty());
    EXPECT_THROW(group.Open(m_connection, u"IT"), CBPException);
    EXPECT_TRUE(group.GROUP_Name.IsEmpty());
    EXPECT_TRUE(group.GROUP_Type.IsEmpty());
}

// A list without users gives an empty string.
TEST(UsersTest, DisplayNameListUsesAccountsForEmptyNames) {
    CUsers users;
    EXPECT_EQ(users.GetDisplayNameList(u", "), CString());
    // This user has neither a name nor an account and must add nothing, not even a separator;
    // otherwise the result would begin with ", ". Alice then appears by display name and bob, who
    // has none, by account.
    users.Add(User(u"", u""));
    users.Add(User(u"alice", u"Alice A."));
    users.Add(User(u"bob", u""));
    EXPECT_EQ(users.GetDisplayNameList(u", "), CString(u"Alice A., bob"));
}

}  // namespace
