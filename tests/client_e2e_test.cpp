// The client library against a whole kaServer on loopback: every organisation operation, the
// settings and file transfers, and the login and transport errors, end to end.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <tuple>
#include <vector>

#include "foundation/client/BPConnection.h"
#include "foundation/client/Exchange.h"
#include "foundation/client/Form.h"
#include "foundation/client/Group.h"
#include "foundation/client/Report.h"
#include "foundation/client/Role.h"
#include "foundation/client/Schema.h"
#include "foundation/client/Table.h"
#include "foundation/client/User.h"
#include "foundation/client/Workflow.h"
#include "foundation/records/testing/TestSupport.h"
#include "platform/db/Database.h"
#include "platform/net/testing/LoopbackPort.h"
#include "tests/testing/ServerProcess.h"
#include "tests/testing/fixtures/ClientGraphCompare.h"
#include "tests/testing/fixtures/FixtureGraph.h"

using namespace tessaron::client;

namespace {

namespace fs = std::filesystem;

// The kaServer program itself, as it is installed and started (its profile, a database made by
// tessaron-createdb), in a temporary home. client_e2e_in_process_test.cpp links the server
// libraries into this program instead.
using tessaron::testing::ServerProcess;

// A copy downloaded within the file system's clock tick of the server's write would carry the
// same time, which counts as out of date: the server's file is dated an hour back first.
void DateBack(const fs::path& file) {
    // Only the time stamp moves; the content stays as written. Both calls throw when the file is
    // missing, so the server or the test must have written it before this runs.
    fs::last_write_time(file, fs::last_write_time(file) - std::chrono::hours(1));
}

// GoogleTest builds a new fixture object for each test, so a test starts with a server, a database
// and an sa session of its own. The exact counts in the tests rest on this: at the start sa is the
// only user, and there are no roles, groups or categories.
class ClientEndToEnd : public ::testing::Test {
protected:
    void SetUp() override {
        // The account is typed in capitals on purpose. The login test expects GetAccount to answer
        // "sa", the stored spelling, not the typed one.
        m_connection.Open(u"127.0.0.1", u"SA", CString::FromUtf8(m_server.SaPassword()),
                          static_cast<unsigned>(m_server.Port()), 0);
    }
    // TearDown runs before the members are destroyed, so the session ends while the server is
    // still there to hear it.
    void TearDown() override { m_connection.Close(); }

    // Stores a user through the sa session and returns the record as Insert left it, so callers
    // pass the password again where they need it. The display name is derived: "alice" becomes
    // "alice Display". Called between BeginTrans and RollbackTrans, it takes part in that
    // transaction.
    CUser NewUser(const char16_t* account, const char16_t* password) {
        CUser user(account);
        user.USER_DspName = CString(account) + u" Display";
        user.USER_PWD = password;
        user.Insert(m_connection, 0);
        return user;
    }

    // Declared before the connection because members are built in this order and destroyed in
    // reverse: the server outlives the client object that talks to it.
    ServerProcess m_server;
    CBPConnection m_connection;
};

// Covers both ways in, by password and by account with the server's key, each with a right and a
// wrong secret, and then what an anonymous session may do.
TEST_F(ClientEndToEnd, LoginKeepsTheStoredAccountAndRefusesWrongPasswords) {
    EXPECT_EQ(m_connection.GetAccount(), CString(u"sa"));
    NewUser(u"alice", u"secret");

    struct Case {
        std::function<void(CBPConnection&)> open;
        bool admitted;
    };
    // The lambdas below capture this by reference, so it has to live in the test's scope as long
    // as the table of cases does.
    const unsigned port = static_cast<unsigned>(m_server.Port());
    const Case cases[] = {
        {[&](CBPConnection& c) { c.Open(u"localhost", u"ALICE", u"secret", port, 0); }, true},
        {[&](CBPConnection& c) { c.Open(u"127.0.0.1", u"alice", u"wrong", port, 0); }, false},
        {[&](CBPConnection& c) {
             c.OpenByAccount(u"127.0.0.1", u"alice", CString::FromUtf8(ServerProcess::kTrustedKey),
                             port);
         },
         true},
        {[&](CBPConnection& c) { c.OpenByAccount(u"127.0.0.1", u"alice", u"guess", port); }, false},
    };
    // Each case logs in on a fresh connection. The same expectations catch both kinds of surprise:
    // an unexpected login fails on admitted being false, an unexpected refusal on admitted being
    // true.
    for (const Case& c : cases) {
        CBPConnection connection;
        try {
            c.open(connection);
            EXPECT_TRUE(c.admitted);
            EXPECT_EQ(connection.GetAccount(), CString(u"alice"));
        } catch (const CBPException& e) {
            EXPECT_FALSE(c.admitted);
            // A wrong password and a wrong key give the same code, so the caller cannot tell from
            // it which of the two was refused.
            EXPECT_EQ(e.GetErrCode(), 0xC0021001u);
            EXPECT_FALSE(connection.IsConnected());
        }
        // Reached after a refused login too, so Close has to accept a connection that never
        // opened.
        connection.Close();
    }

    CBPConnection anonymous;
    // An anonymous session can read a server setting, but listing the users throws.
    anonymous.OpenAnonym(u"127.0.0.1", port);
    EXPECT_TRUE(anonymous.IsWebAuthTSEnable());
    CUsers users;
    EXPECT_THROW(users.Open(anonymous, 4), CBPException);
    anonymous.Close();
}

TEST_F(ClientEndToEnd, UsersLiveThroughTheirWholeLife) {
    CUser alice = NewUser(u"alice", u"secret");
    EXPECT_EQ(alice.USER_DspName, CString(u"alice Display"));
    EXPECT_TRUE(alice.CheckPassword(m_connection, u"secret"));
    EXPECT_FALSE(alice.CheckPassword(m_connection, u"wrong"));

    alice.USER_Email = u"alice@example.org";
    alice.Update(m_connection);
    CUser read;
    // Looked up in capitals although stored as "alice": account names match without regard to
    // case.
    read.Open(m_connection, u"ALICE");
    EXPECT_EQ(read.USER_Email, CString(u"alice@example.org"));

    alice.SetPassword(m_connection, u"new secret");
    EXPECT_TRUE(alice.CheckPassword(m_connection, u"new secret"));
    NewUser(u"bob", u"pw");
    alice.SetAgent(m_connection, u"bob");
    EXPECT_EQ(alice.USER_Agent, CString(u"bob"));

    alice.Rename(m_connection, u"alicia", 0);
    EXPECT_EQ(alice.USER_Account, CString(u"alicia"));
    // Opening an unknown account does not throw; it leaves a record that is not valid. As this
    // object held alice a moment ago, the check also shows that the old content does not survive
    // the call.
    read.Open(m_connection, u"alice");
    EXPECT_FALSE(read.IsValid());

    CUsers all;
    all.Open(m_connection, 4);
    EXPECT_EQ(all.GetSize(), 3);  // sa, alicia, bob

    alice.Delete(m_connection);
    read.Open(m_connection, u"alicia");
    EXPECT_FALSE(read.IsValid());

    CUsers more;
    more.Add(CUser(u"carol"));
    more.Add(CUser(u"dave"));
    // The list is stored in one call. Sa and bob are left by now, so carol and dave bring the
    // count to four, and deleting them takes it back to two.
    more.Insert(m_connection, 0);
    all.Open(m_connection, 4);
    EXPECT_EQ(all.GetSize(), 4);
    // Deleting through a list also empties the list itself, which the next line checks before the
    // server is asked again.
    more.Delete(m_connection);
    EXPECT_EQ(more.GetSize(), 0);
    all.Open(m_connection, 4);
    EXPECT_EQ(all.GetSize(), 2);
}

TEST_F(ClientEndToEnd, RolesHoldUsers) {
    CUsers users;
    users.Add(NewUser(u"alice", u"pw"));
    users.Add(NewUser(u"bob", u"pw"));
    CRole role(u"Clerks");
    role.Insert(m_connection, users, 0);
    CRole duplicate(u"clerks");
    try {
        // Differs from the stored role by one capital only, so role names must be unique without
        // regard to case. If nothing is thrown, ADD_FAILURE marks the test as failed.
        duplicate.Insert(m_connection, users, 0);
        ADD_FAILURE() << "duplicate role stored";
    } catch (const CBPException& e) {
        EXPECT_EQ(e.GetErrCode(), 0xC0021006u);
    }

    CUsers members;
    role.GetUsers(m_connection, members);
    EXPECT_EQ(members.GetSize(), 2);
    // The list was alice, bob; without index 1 it is alice alone. Update replaces the role's
    // members with the list given instead of adding to them, so bob drops out.
    users.RemoveAt(1);
    role.Update(m_connection, users);
    role.GetUsers(m_connection, members);
    ASSERT_EQ(members.GetSize(), 1);
    EXPECT_EQ(members[0].USER_Account, CString(u"alice"));

    CRoles mine;
    users[0].GetMyRoles(m_connection, mine);
    ASSERT_EQ(mine.GetSize(), 1);

    role.Rename(m_connection, u"Tellers", 0);
    EXPECT_EQ(role.ROLE_NAME, CString(u"Tellers"));
    CRoles roles;
    roles.Open(m_connection, 4);
    ASSERT_EQ(roles.GetSize(), 1);
    EXPECT_EQ(roles[0].ROLE_NAME, CString(u"Tellers"));
    CRole(u"Other").Insert(m_connection, CUsers(), 0);
    // A second object built from the name alone is enough to delete the stored role. The list of
    // roles was read before "Other" existed, so the final count of zero needs this delete as well
    // as the list's own.
    CRole(u"Other").Delete(m_connection);
    roles.Delete(m_connection);
    roles.Open(m_connection, 4);
    EXPECT_EQ(roles.GetSize(), 0);
}

TEST_F(ClientEndToEnd, GroupsWithLeadersAndMembers) {
    NewUser(u"boss", u"pw");
    NewUser(u"worker", u"pw");
    CGroup root(u"Company");
    root.GROUP_Type = u"Company";
    // Null stands for no leaders and no members. The root goes in first, because Sales names it as
    // its parent.
    root.Insert(m_connection, nullptr, nullptr, 0);

    CGroup sales(u"Sales");
    sales.GROUP_Parent = u"Company";
    sales.GROUP_Type = u"Department";
    CGroupLeaders leaders;
    CGroupLeader leader;
    leader.GPLD_Group = u"Sales";
    leader.GPLD_JobTitle = u"Manager";
    leader.GPLD_User = u"boss";
    leaders.Add(leader);
    CGroupMembers members;
    // boss is put in as a member as well as the leader, and after worker, so that the user list
    // below can show how the double entry and the order come out.
    for (const char16_t* account : {u"worker", u"boss"}) {
        CGroupMember member;
        member.GPMEM_Group = u"Sales";
        member.GPMEM_User = account;
        members.Add(member);
    }
    sales.Insert(m_connection, &leaders, &members, 0);

    CGroups groups;
    groups.OpenRootGroups(m_connection);
    ASSERT_EQ(groups.GetSize(), 1);
    // The list still holds Company from the call before. Sales is the only group below it, and
    // afterwards the list counts both.
    root.GetChildGroups(m_connection, 1, &groups);
    EXPECT_EQ(groups.GetSize(), 2);

    CUsers users;
    sales.GetUsers(m_connection, &users);
    // Three entries were stored, one leader and two members, but boss holds two of them and is
    // listed once. He also comes before worker, although he was added after him.
    ASSERT_EQ(users.GetSize(), 2);
    EXPECT_EQ(users[0].USER_Account, CString(u"boss"));
    EXPECT_EQ(users[1].USER_Account, CString(u"worker"));

    CGroupLeaderTypes titles;
    sales.GetLeaderTypes(m_connection, &titles);
    ASSERT_EQ(titles.GetSize(), 1);
    CGroupLeaderTypes allTitles;
    allTitles.Open(m_connection);
    EXPECT_EQ(allTitles.GetSize(), 1);
    CGroupTypes types;
    types.Open(m_connection);
    EXPECT_EQ(types.GetSize(), 2);

    CGroupLeaders myLeaders;
    CGroupMembers myMembers;
    // A user object made from the account alone is enough to ask for titles. The two roles boss
    // plays come back apart: one leader row and one member row.
    CUser(u"boss").GetMyTitles(m_connection, myLeaders, myMembers);
    EXPECT_EQ(myLeaders.GetSize(), 1);
    EXPECT_EQ(myMembers.GetSize(), 1);
    CGroupMembers rows;
    CUsers(users).GetMembers(m_connection, sales, rows);
    EXPECT_EQ(rows.GetSize(), 2);

    // Members were worker, boss, so this drops boss and keeps worker. The update passes null for
    // the leaders and the shorter list for the members, and one member row is left.
    members.RemoveAt(1);
    sales.Update(m_connection, nullptr, &members);
    sales.GetMembers(m_connection, &rows);
    EXPECT_EQ(rows.GetSize(), 1);

    sales.Rename(m_connection, u"Sales EU", 0);
    EXPECT_EQ(sales.GROUP_Name, CString(u"Sales EU"));
    // An empty parent name turns the group into a root group. The reload then reads it from the
    // server under its new name.
    sales.MoveTo(m_connection, u"");
    EXPECT_TRUE(sales.GROUP_Parent.IsEmpty());
    sales.Reload(m_connection);
    EXPECT_EQ(sales.GROUP_Name, CString(u"Sales EU"));
    sales.Delete(m_connection);
    groups.OpenRootGroups(m_connection);
    groups.Delete(m_connection);
    groups.OpenRootGroups(m_connection);
    EXPECT_EQ(groups.GetSize(), 0);
}

TEST_F(ClientEndToEnd, ServerInformationSettingsAndTransactions) {
    CServerInfo info = m_connection.GetServerInfo();
    // Sends back what was just read, with nothing changed, and the settings checked next must
    // still have their expected values.
    info.Update(m_connection);
    EXPECT_FALSE(m_connection.IsWebAuthNTIAEnable());
    EXPECT_TRUE(m_connection.IsWebAuthTSEnable());
    EXPECT_EQ(m_connection.GetDefLang(), CString(u"EN"));
    m_connection.SetBaseURL(u"http://example.org/tessaron");
    // SetBaseURL has no getter used here; the value is read back as the system setting number 2,
    // which shows where it is kept.
    CSysSetting url;
    url.Open(m_connection, 2);
    EXPECT_EQ(url.SETTING_VALUE, CString(u"http://example.org/tessaron"));

    CSysVariables variables;
    variables.GetSupportVariables(m_connection);
    EXPECT_GT(variables.GetSize(), 0);

    // The transaction belongs to the connection, and NewUser works on the same one, so its insert
    // is undone by the rollback. A user stored over another connection would not be covered by it.
    EXPECT_TRUE(m_connection.BeginTrans());
    NewUser(u"temporary", u"pw");
    EXPECT_TRUE(m_connection.RollbackTrans());
    CUser gone;
    gone.Open(m_connection, u"temporary");
    EXPECT_FALSE(gone.IsValid());
}

TEST_F(ClientEndToEnd, FilesTravelBothWays) {
    const fs::path local = m_server.Home() / "client";
    fs::create_directories(local);
    // A path as the server sees it, joined with a backslash, unlike the local paths built with the
    // file system library. The test never creates this folder itself.
    const CString folder = m_connection.GetDataFilePath() + u"\\e2e";
    struct Case {
        const char* name;
        std::size_t size;
    };
    // The sizes are 102400 bytes, for a file of real length, and zero, for the edge case.
    for (const Case& c : {Case{"big.bin", 100 * 1024}, Case{"empty.bin", 0}}) {
        std::vector<char> bytes(c.size);
        // The pattern runs through all 256 byte values before it repeats, as 13 is odd: index 20
        // gives 260, which is stored as 4. Zeros and line ends are among them, so a transfer that
        // treats the data as text would show.
        for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<char>(i * 13);
        // The stream is a temporary, closed at the end of this statement; the bytes are therefore
        // on disk before the upload reads the file.
        std::ofstream(local / c.name, std::ios::binary)
            .write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
        const CString name = CString::FromUtf8(c.name);
        m_connection.UploadFile(CString::FromUtf8((local / c.name).string()), folder,
                                name.GetString());
        if (c.size == 0) {
            // Nothing was sent for an empty file; the server holds no such file.
            EXPECT_FALSE(m_connection.GetServerFileInfo(folder + u"\\" + name, nullptr));
            continue;
        }
        CBPConnection::FileInfo info;
        ASSERT_TRUE(m_connection.GetServerFileInfo(folder + u"\\" + name, &info));
        EXPECT_EQ(info.nFileSizeLow, c.size);

        // The download goes to a folder of its own. In the source folder it would meet the
        // uploaded file of the same name, and the comparison could pass without a single byte
        // having travelled.
        const fs::path back = local / "back";
        fs::create_directories(back);
        CString got = m_connection.DownloadFile(folder + u"\\" + name,
                                                CString::FromUtf8(back.string()), nullptr);
        std::ifstream in(got.ToUtf8(), std::ios::binary);
        // The extra parentheses around the first argument keep this from being parsed as the
        // declaration of a function.
        std::vector<char> read((std::istreambuf_iterator<char>(in)),
                               std::istreambuf_iterator<char>());
        EXPECT_EQ(read, bytes);
    }
    EXPECT_THROW(m_connection.DownloadFile(folder + u"\\missing.bin",
                                           CString::FromUtf8(local.string()), nullptr),
                 CBPException);
    // A failed download must not leave an empty or partial file behind under the requested name.
    EXPECT_FALSE(fs::exists(local / "missing.bin"));
}

TEST(ClientTransportErrors, UnknownHostAndRefusedPort) {
    // Nothing should be listening on this port, so the connection is refused at once. It has to
    // stay free until Open tries it.
    const unsigned refused = tessaron::testing::FreeLoopbackPort();
    // Both tuples must have the same type for the braced list to compile, hence the u on the
    // numbers. The name ends in .invalid, which is reserved and does not resolve, so the first
    // case fails at the name lookup and the second at the connect, each with its own code.
    for (auto [host, port, code] : {std::tuple{u"no-such-host.invalid", 710u, 0xC0031001u},
                                    std::tuple{u"127.0.0.1", refused, 0xC0031002u}}) {
        CBPConnection connection;
        try {
            connection.Open(host, u"sa", u"x", port, 0);
            ADD_FAILURE() << "opened";
        } catch (const CBPException& e) {
            EXPECT_EQ(e.GetErrCode(), code);
        }
    }
}

TEST(ClientTransportErrors, SilentListenerEndsInReceiveTimeOut) {
    tessaron::testing::LoopbackListener listener;  // accepts (in the kernel) and never answers
    // Short time limits keep the test quick. The connection itself succeeds, so the failure comes
    // while waiting for the answer and has another code than the refused port above.
    CBPConnection connection(1, 1);
    try {
        connection.Open(u"127.0.0.1", u"sa", u"x", listener.Port(), 0);
        ADD_FAILURE() << "opened";
    } catch (const CBPException& e) {
        EXPECT_EQ(e.GetErrCode(), 0xC003100Au);
    }
}

}  // namespace

// ---- the definition store ----

namespace {

// The fixture workflow as the client's lists.
void ClientGraph(const tessaron::fixtures::FixtureWorkflow& fixture, CNodes& nodes, CLinks& links) {
    // The fixture is neutral data; FillGraph is told here to build it from the client's own node,
    // action, element and link classes.
    tessaron::fixtures::FillGraph<CNode, CAction, CUserElement, CLink>(fixture, nodes, links);
}

using tessaron::fixtures::ExpectSameGraph;

// Builds one permission or receiver entry. The tests use it with type 0 and an account for one
// named user, and with type 10 and an empty account for an entry that names nobody; in the flag,
// 0x1 alone is enough to let bob start a workflow.
CUserElement Names(LONG userType, const char16_t* account, LONG flag) {
    CUserElement e;
    e.UE_UserType = userType;
    e.UE_SPM1 = account;
    e.UE_RelType = 0;
    e.UE_Flag = flag;
    return e;
}

using tessaron::testing::CodeOf;

// What the server answers when the session lacks the right for a change.
constexpr DWORD kNoRight = 0xC0022002;

// Adds to the base fixture two ways around the sa session: connections with limited rights, and
// direct access to the database file. SetUp still logs sa in first, and both helpers depend on
// that server running.
class DefinitionsEndToEnd : public ClientEndToEnd {
protected:
    // A user with the administration rights given, logged in on a connection of its own.
    CBPConnection As(const char16_t* account, LONG rights) {
        // The rights are set by an update through sa before the new user logs in, so the session
        // starts with them. The caller owns the returned connection and closes it.
        CUser user = NewUser(account, u"pw");
        user.USER_DataAccess = rights;
        user.Update(m_connection);
        CBPConnection connection;
        connection.Open(u"127.0.0.1", account, u"pw", m_server.Port(), 0);
        return connection;
    }
    // A statement on the server's database, beside the server.
    CString Scalar(const std::string& sql) {
        // Returns the first column of the first row as text, over a connection opened for this one
        // call. No row gives an empty string, so a test must also check for something that an
        // empty string lacks.
        tessaron::Connection conn;
        conn.Open(Database());
        tessaron::Recordset rs;
        rs.Open(CString::FromUtf8(sql), conn);
        return rs.IsEOF() ? CString() : rs.GetValue(0L).ToString();
    }
    void Exec(const std::string& sql) {
        tessaron::Connection conn;
        conn.Open(Database());
        conn.Execute(CString::FromUtf8(sql));
    }
    // The server's SQLite file in its temporary home. Statements run on it do not pass through the
    // server, so none of its checks on rights or names apply to them.
    CString Database() const {
        return CString::FromUtf8("Driver=SQLite3;Database=" +
                                 (m_server.Home() / "tessaron.db").string());
    }
};

TEST_F(DefinitionsEndToEnd, TheWorkflowOfEveryNodeTypeLivesThroughItsWholeLife) {
    const auto fixture = tessaron::fixtures::EveryNodeType();
    // Fixtures is the workflow's own category; Archive and Moved are the targets of the copy and
    // the move further down.
    for (const char16_t* name : {u"Fixtures", u"Archive", u"Moved"}) {
        CWorkflowCat(CString(name)).Insert(m_connection, 0);
    }
    CWorkflow wf(fixture.workflow.WF_Cat, fixture.workflow.WF_Name);
    CUserElements permissions;
    permissions.Add(Names(10, u"", 0x7));
    wf.Insert(m_connection, permissions, 0);
    EXPECT_EQ(wf.WF_Creator, CString(u"sa"));
    CNodes nodes;
    CLinks links;
    ClientGraph(fixture, nodes, links);
    wf.SaveFlowDefine(m_connection, nodes, links);

    CNodes gotNodes;
    CLinks gotLinks;
    wf.LoadFlowDefine(m_connection, &gotNodes, &gotLinks);
    ExpectSameGraph(wf, nodes, links, gotNodes, gotLinks);
    // The adapter's password is sealed in the database, and open to sa, who holds the flow right.
    const CString stored =
        Scalar("SELECT NODE_SPM2 FROM SYS_BPS_NODES WHERE NODE_NodeName='Adapter'");
    // This alone would also pass if no row were found, as Scalar would return an empty string. The
    // next check asks for the sealed marker and so proves that the row was read.
    EXPECT_EQ(stored.Find(u"s3cret"), -1);
    EXPECT_GE(stored.Find(u"pwd=sealed1:"), 0);
    // Its key was made at the server's first start, for the server's account only.
    const fs::perms keyMode = fs::status(m_server.Home() / "adapter.key").permissions();
    // The mask keeps the nine permission bits and drops special ones such as set-user-ID.
    // Equality, not a test of single bits, means that group and others must have no access at all.
    EXPECT_EQ(keyMode & fs::perms::all, fs::perms::owner_read | fs::perms::owner_write);

    const CNode start = wf.GetStartNode(m_connection);
    EXPECT_EQ(start.NODE_NodeName, CString(u"Start"));
    // The start node comes without its actions; they are fetched by a call of their own, which
    // then finds two.
    EXPECT_EQ(start.m_Actions.GetSize(), 0);
    CActions actions;
    start.GetActions(m_connection, &actions);
    ASSERT_EQ(actions.GetSize(), 2);
    EXPECT_EQ(actions[1].ACT_ActionName, CString(u"Cancel"));
    EXPECT_FALSE(actions[0].IsHQAction(m_connection));  // the review comes first, a person's step
    // No user alice is stored in this test. The one permission entry, type 10 with an empty
    // account, names nobody in particular, and she is admitted by it.
    EXPECT_TRUE(wf.CanStart(m_connection, u"alice"));
    CUserElements readPermissions;
    wf.GetUESInitiatorFilter(m_connection, &readPermissions);
    EXPECT_EQ(readPermissions.GetSize(), 1);

    // Renamed, copied and moved: the caches follow every change.
    wf.Rename(m_connection, u"Leave request", 0);
    EXPECT_EQ(wf.WF_Name, CString(u"Leave request"));
    CWorkflows children;
    // The category was stored as "Fixtures" and is asked for in small letters, so this lookup
    // ignores case.
    CWorkflowCat(CString(u"fixtures")).GetChildWorkflows(m_connection, &children);
    ASSERT_EQ(children.GetSize(), 1);
    EXPECT_EQ(children[0].WF_Name, CString(u"Leave request"));
    CWorkflows list, copies;
    list.Add(wf);
    list.CopyTo(m_connection, u"Archive", 0, &copies);
    ASSERT_EQ(copies.GetSize(), 1);
    EXPECT_EQ(copies[0].WF_Cat, CString(u"Archive"));
    // The copy has no creator, whereas the workflow that was inserted got sa as its creator.
    EXPECT_TRUE(copies[0].WF_Creator.IsEmpty());
    CNodes copyNodes;
    CLinks copyLinks;
    copies[0].LoadFlowDefine(m_connection, &copyNodes, &copyLinks);
    ExpectSameGraph(copies[0], nodes, links, copyNodes, copyLinks);
    CWorkflows moved;
    // The moved records are returned in a list of their own, and the test goes on with that one.
    // Archive must then be empty and the graph must be found unchanged under the new category.
    copies.MoveTo(m_connection, u"Moved", 0, &moved);
    CWorkflows all;
    all.Open(m_connection, 4);
    EXPECT_EQ(all.GetSize(), 2);  // Fixtures and Moved
    CWorkflowCat(CString(u"Archive")).GetChildWorkflows(m_connection, &children);
    EXPECT_EQ(children.GetSize(), 0);
    CNodes movedNodes;
    CLinks movedLinks;
    moved[0].LoadFlowDefine(m_connection, &movedNodes, &movedLinks);
    ExpectSameGraph(moved[0], nodes, links, movedNodes, movedLinks);

    // A copy or move onto a name in use fails as a whole.
    CWorkflow other(CString(u"Archive"), CString(u"Other"));
    other.Insert(m_connection, CUserElements(), 0);
    CWorkflow clash(CString(u"Archive"), CString(u"Leave request"));
    clash.Insert(m_connection, CUserElements(), 0);
    CWorkflows pair;
    // Both workflows in the pair are called "Leave request", the name already taken in Archive, so
    // neither can be copied there.
    pair.Add(CWorkflow(CString(u"Moved"), CString(u"Leave request")));
    pair.Add(wf);
    EXPECT_EQ(CodeOf([&] { pair.CopyTo(m_connection, u"Archive", 0, nullptr); }), 0xC0021009u);
    CNodes untouched;
    // The workflow in the way was stored without a graph. Still finding no nodes shows that the
    // refused copy did not write its graph over it.
    clash.LoadFlowDefine(m_connection, &untouched, nullptr);
    EXPECT_EQ(untouched.GetSize(), 0);

    wf.Delete(m_connection);
    CWorkflowCat(CString(u"Fixtures")).GetChildWorkflows(m_connection, &children);
    EXPECT_EQ(children.GetSize(), 0);
    CWorkflowCat archive(CString(u"Archive"));
    archive.Rename(m_connection, u"ARCHIVE", 0);  // other letters only
    // A new name that differs only in case raises no error and changes nothing: the old spelling
    // stays.
    EXPECT_EQ(archive.WFCAT_Name, CString(u"Archive"));
    archive.Rename(m_connection, u"Old", 0);
    // The workflows follow their category. Two are found under the new name, "Other" and "Leave
    // request", so the refused copy has added none.
    CWorkflowCat(CString(u"Old")).GetChildWorkflows(m_connection, &children);
    EXPECT_EQ(children.GetSize(), 2);
    archive.Delete(m_connection);
    CWorkflowCats categories;
    categories.Open(m_connection, 4);
    EXPECT_EQ(categories.GetSize(), 2);
    all.Open(m_connection, 4);
    all.Delete(m_connection);
    all.Open(m_connection, 4);
    EXPECT_EQ(all.GetSize(), 0);
}

TEST_F(DefinitionsEndToEnd, SessionsWithoutTheFlowRightSeeNoCredentialsAndChangeNothing) {
    const auto fixture = tessaron::fixtures::EveryNodeType();
    CWorkflow wf(fixture.workflow.WF_Cat, fixture.workflow.WF_Name);
    CUserElements permissions;
    permissions.Add(Names(0, u"bob", 0x1));  // only bob may start
    // No category has been inserted in this test, and the workflow is still accepted.
    wf.Insert(m_connection, permissions, 0);
    CNodes nodes;
    CLinks links;
    ClientGraph(fixture, nodes, links);
    wf.SaveFlowDefine(m_connection, nodes, links);
    NewUser(u"bob", u"pw");

    CBPConnection plain = As(u"alice", 0);
    CNodes seen;
    wf.LoadFlowDefine(plain, &seen, nullptr);
    for (const CNode& n : seen) {
        if (n.NODE_NodeName != u"Adapter") continue;
        // Only the value of pwd is blanked. The key and the fields around it stay, and pwd2 keeps
        // its value, so the key must match as a whole and not by its first letters.
        EXPECT_EQ(n.NODE_SPM2, CString(u"DSN=Archive;uid=loader;pwd=;pwd2=plain"));
    }
    // 0x10 is the right to design flows: this session gets the adapter's password in full, where
    // alice with rights 0 got it blank.
    CBPConnection designer = As(u"designer", 0x10);
    wf.LoadFlowDefine(designer, &seen, nullptr);
    bool open = false;
    for (const CNode& n : seen) {
        open = open || n.NODE_SPM2 == u"DSN=Archive;uid=loader;pwd=s3cret;pwd2=plain";
    }
    EXPECT_TRUE(open);
    // Asked about bob, alice learns her own right only.
    EXPECT_FALSE(wf.CanStart(plain, u"bob"));
    EXPECT_TRUE(wf.CanStart(designer, u"bob"));

    struct Case {
        const char* name;
        std::function<void(const CBPConnection&)> change;
    };
    // Several cases name things that were never stored, such as the form category Leave or an
    // empty report. The answer must still be the missing right, so the right is checked before the
    // object is looked up. Cases that could alter the record work on a copy of the workflow, since
    // the original is used again below.
    const Case cases[] = {
        {"save graph", [&](const CBPConnection& c) { wf.SaveFlowDefine(c, CNodes(), CLinks()); }},
        {"insert",
         [&](const CBPConnection& c) {
             CWorkflow(CString(u"X"), CString(u"Y")).Insert(c, CUserElements(), 0);
         }},
        {"update", [&](const CBPConnection& c) { CWorkflow(wf).Update(c, CUserElements()); }},
        {"rename", [&](const CBPConnection& c) { CWorkflow(wf).Rename(c, u"Z", 0); }},
        {"delete", [&](const CBPConnection& c) { CWorkflow(wf).Delete(c); }},
        {"copy",
         [&](const CBPConnection& c) {
             CWorkflows l;
             l.Add(wf);
             l.CopyTo(c, u"Other", 0, nullptr);
         }},
        {"category", [&](const CBPConnection& c) { CWorkflowCat(CString(u"New")).Insert(c, 0); }},
        {"form category", [&](const CBPConnection& c) { CFormCat(CString(u"Leave")).Insert(c); }},
        {"form delete",
         [&](const CBPConnection& c) { CForm(CString(u"Leave__0001__post.asp")).Delete(c); }},
        {"publish",
         [&](const CBPConnection& c) { CFormCat(CString(u"Leave")).SetCurVersionUseLast(c); }},
        {"report category",
         [&](const CBPConnection& c) { CReportCat(CString(u"Sales")).Insert(c); }},
        {"report delete", [&](const CBPConnection& c) { CReport().Delete(c); }},
        {"schedule",
         [&](const CBPConnection& c) {
             CSchema s(u"S", COleDateTime(2026, 1, 1, 0, 0, 0), 8, 0, u"C", u"W", 0, 1);
             CUserElements none;
             s.Insert(c, none, 0);
         }},
    };
    for (const Case& c : cases) EXPECT_EQ(CodeOf([&] { c.change(plain); }), kNoRight) << c.name;
    CNodes still;
    // The first case tried to save an empty graph. Read again through sa, the node count must
    // equal the one saved at the start.
    wf.LoadFlowDefine(m_connection, &still, nullptr);
    EXPECT_EQ(still.GetSize(), nodes.GetSize());
    plain.Close();
    designer.Close();
}

TEST_F(DefinitionsEndToEnd, AGraphWhoseCountsPassItsBlocksIsRefused) {
    CWorkflow wf(CString(u"C"), CString(u"W"));
    wf.Insert(m_connection, CUserElements(), 0);
    // The request is put together block by block, because SaveFlowDefine takes its counts from the
    // lists it is given and could not send counts that disagree with them.
    Request request(tessaron::protocol::request::kWorkflowSaveFlowDefine);
    request.Params({}).Item(wf);
    CBlock counts(0);
    // The counts for the whole graph: one node and no links. That matches what follows, so the
    // mismatch lies only in the counts of the node.
    counts.m_Fields.Add(CField(LONG{1}));
    counts.m_Fields.Add(CField(LONG{0}));
    request.Package().m_Blocks.Add(counts);
    request.Item(CNode(1, CString(u"Start"), CRect()));
    CBlock nodeCounts(0);
    // The node announces five actions, and a single one is added after it. A reader that trusted
    // the count would run four blocks past the end.
    for (LONG c : {5, 0, 0, 0, 0}) nodeCounts.m_Fields.Add(CField(c));
    request.Package().m_Blocks.Add(nodeCounts);
    request.Item(CAction(CString(u"Only one"), 0, 0, 0));
    EXPECT_EQ(CodeOf([&] { request.Exchange(m_connection); }), 0xC0022001u);
    CNodes nodes;
    wf.LoadFlowDefine(m_connection, &nodes, nullptr);
    // The refusal must come before anything is stored: the one node that was well formed is not
    // there either.
    EXPECT_EQ(nodes.GetSize(), 0);
}

TEST_F(DefinitionsEndToEnd, FormsLiveAsFilesOfTheServer) {
    // The model page must be in place before the category is inserted, because the first form is
    // made from it; its text is read back below.
    std::ofstream(m_server.Home() / "fmmodel.dat") << "<html>model</html>";
    CFormCat leave(CString(u"Leave"));
    leave.Insert(m_connection);
    // Two refusals with codes of their own: a name already taken, compared without regard to case,
    // and a name with path parts, which could lead out of the forms folder.
    EXPECT_EQ(CodeOf([&] { CFormCat(CString(u"leave")).Insert(m_connection); }), 0xC002101Bu);
    EXPECT_EQ(CodeOf([&] { CFormCat(CString(u"..\\Reports")).Insert(m_connection); }), 0xC002101Au);
    CVersions versions;
    leave.GetVersions(m_connection, &versions);
    // Inserting a category also creates its first version with one shape called "post", so there
    // is a form to open at once.
    ASSERT_EQ(versions.GetSize(), 1);
    CFormShapes shapes;
    leave.GetShapes(m_connection, versions[0], &shapes);
    ASSERT_EQ(shapes.GetSize(), 1);
    EXPECT_EQ(shapes[0].Name, CString(u"post"));

    CForm form(leave, versions[0], shapes[0]);
    CFormSource source;
    form.Open(m_connection, source);
    EXPECT_EQ(source.Source, CString(u"<html>model</html>"));
    source.Source = u"<p>Leave form</p>";
    form.Save(m_connection, source);
    DateBack(m_server.Home() / "Forms" / form.GetFileName().ToUtf8());
    CFormSource again;
    form.Open(m_connection, again);
    EXPECT_EQ(again.Source, source.Source);

    const fs::path local = m_server.Home() / "client";
    fs::create_directories(local);
    // Starts at a value that is neither yes nor no, so the checks below can tell if the call does
    // not set it. It reports whether the server holds the page, not whether a local copy exists.
    int exists = -1;
    EXPECT_TRUE(form.IsNeedUpdate(m_connection, CString::FromUtf8(local.string()),
                                  &exists));  // no copy yet
    EXPECT_EQ(exists, 1);
    form.Download(m_connection, CString::FromUtf8(local.string()));
    // The folder is given with a trailing backslash here and without one in the other calls; both
    // must lead to the same local file.
    EXPECT_FALSE(
        form.IsNeedUpdate(m_connection, CString::FromUtf8(local.string() + "\\"), &exists));
    form.Save(m_connection, source);  // the server's page is newer now
    EXPECT_TRUE(form.IsNeedUpdate(m_connection, CString::FromUtf8(local.string()), &exists));
    // A page the server does not have also counts as needing an update. Only the exists value, 0
    // here and 1 above, tells the two cases apart.
    EXPECT_TRUE(CForm(CString(u"Leave__0009__post.asp"))
                    .IsNeedUpdate(m_connection, CString::FromUtf8(local.string()), &exists));
    EXPECT_EQ(exists, 0);

    CVersion two(2);
    CFormShape post(CString(u"post"));
    CForm second;
    second.New(m_connection, leave, two, post);
    // No version has been fixed yet, so the newest one is current. Fixing version 1 turns this
    // off, and SetCurVersionUseLast turns it on again.
    EXPECT_EQ(leave.GetCurVersion(m_connection).Version, 2);
    CVersion one(1);
    leave.SetCurVersion(m_connection, one);
    EXPECT_EQ(leave.GetCurVersion(m_connection).Version, 1);
    EXPECT_FALSE(leave.IsCurVersionUseLast(m_connection));
    leave.SetCurVersionUseLast(m_connection);
    EXPECT_TRUE(leave.IsCurVersionUseLast(m_connection));

    // Version 2 now has "approve" and no longer "post", so another "post" can be created in it.
    // Renaming that one to "Approve" then clashes, as shape names ignore case.
    second.RenameShape(m_connection, u"approve");
    EXPECT_EQ(second.Shape, CString(u"approve"));
    CForm third;
    third.New(m_connection, leave, two, post);
    EXPECT_EQ(CodeOf([&] { third.RenameShape(m_connection, u"Approve"); }), 0xC0021020u);
    CNode node(2, CString(u"Review"), CRect());
    node.NODE_FormCatName = u"Leave";
    node.NODE_ShapeName = u"approve";
    // The node names a category and a shape but no version. The version is taken from the
    // category's current one, 2, and written with four digits.
    EXPECT_EQ(node.GetFormFile(m_connection), CString(u"Leave__0002__approve.asp"));

    leave.Rename(m_connection, u"Holiday", 0);
    EXPECT_EQ(leave.Name, CString(u"Holiday"));
    CFormCats categories;
    categories.Open(m_connection, 4);
    ASSERT_EQ(categories.GetSize(), 1);
    EXPECT_EQ(categories[0].Name, CString(u"Holiday"));
    categories.Delete(m_connection);
    EXPECT_EQ(categories.GetSize(), 0);
    categories.Open(m_connection, 4);
    EXPECT_EQ(categories.GetSize(), 0);
    // Deleted pages are moved to a recycle folder, not erased. The file name begins with Holiday,
    // so renaming the category renamed its files as well.
    EXPECT_TRUE(fs::exists(m_server.Home() / "Forms" / "recybin" / "Holiday__0001__post.asp"));
}

TEST_F(DefinitionsEndToEnd, ReportsAreFilesInCategoryFolders) {
    CReportCat sales(CString(u"Sales"));
    // Inserting the category creates the folder Reports/Sales on the server; the streams below
    // need it, as opening a file does not create folders.
    sales.Insert(m_connection);
    std::ofstream(m_server.Home() / "Reports" / "Sales" / "b.xml")
        << "<title>Stock</title><order>5</order>";
    DateBack(m_server.Home() / "Reports" / "Sales" / "b.xml");
    std::ofstream(m_server.Home() / "Reports" / "Sales" / "a.asp")
        << "<title>Sales</title><order>1</order>";
    CReports reports;
    // The server finds files that were simply put into the folder, and takes title and order from
    // the tags inside them.
    reports.Open(m_connection, u"Sales");
    ASSERT_EQ(reports.GetSize(), 2);
    EXPECT_EQ(reports[0].Title, CString(u"Sales"));
    EXPECT_EQ(reports[1].Order, 5);

    const CString local = CString::FromUtf8((m_server.Home() / "client").string());
    fs::create_directories(local.ToUtf8());
    EXPECT_TRUE(reports[1].IsNeedUpdate(m_connection, local));
    // The second report is b.xml, the one dated back, so its copy counts as current afterwards.
    // The trailing slash on the folder is accepted, and the returned path is that of the local
    // file.
    const CString path = reports[1].Download(m_connection, local + u"/");
    EXPECT_TRUE(fs::exists(path.ToUtf8()));
    EXPECT_FALSE(reports[1].IsNeedUpdate(m_connection, local));

    sales.Rename(m_connection, u"Trade");
    CReportCats categories;
    categories.Open(m_connection);
    ASSERT_EQ(categories.GetSize(), 1);
    EXPECT_EQ(categories[0].Name, CString(u"Trade"));
    // The object took over the new name with Rename, so this call and the Delete below address
    // Trade.
    sales.GetChildReports(m_connection, &reports);
    reports.Delete(m_connection);
    sales.GetChildReports(m_connection, &reports);
    EXPECT_EQ(reports.GetSize(), 0);
    sales.Delete(m_connection);
    categories.Open(m_connection);
    EXPECT_EQ(categories.GetSize(), 0);
}

TEST_F(DefinitionsEndToEnd, SchedulesOfEveryCycle) {
    const COleDateTime start(2026, 5, 15, 14, 30, 0);
    // The start has a time of day on purpose: each insert must cut it off and keep midnight of
    // that day. The constructors differ in their arguments, and these decide the cycle.
    CSchema schedules[] = {
        CSchema(u"daily", start, 8, 30, u"C", u"W", 0, 1),
        CSchema(u"weekly", start, 2, 8, 30, u"C", u"W", 1, 1, 1),
        CSchema(u"monthly", start, 31, 8, 30, u"C", u"W", 2, 1, 0),
        CSchema(u"yearly", start, 12, 24, 8, 30, u"C", u"W", 0, 0),
        CSchema(u"once", start, 2026, 6, 1, 8, 30, u"C", u"W", 0, 1),
    };
    CUserElements receivers;
    receivers.Add(Names(0, u"sa", 7));
    // The array is in the order of the cycle numbers, so the counter expects 1 for daily, then 2,
    // 3, 4, and 5 for once.
    LONG cycle = 0;
    for (CSchema& s : schedules) {
        s.Insert(m_connection, receivers, 0);
        EXPECT_EQ(s.SCHEMA_Cycle, ++cycle);
        EXPECT_EQ(s.SCHEMA_StartDt, COleDateTime(2026, 5, 15, 0, 0, 0));
    }
    // The yearly schedule was given 12, 24, 8, 30, which fill the parameters in order: the fourth
    // holds the minute, 30, and the unused fifth is -1. The single one uses all five and begins
    // with the year.
    EXPECT_EQ(schedules[3].SCHEMA_LPM4, 30);
    EXPECT_EQ(schedules[3].SCHEMA_LPM5, -1);
    EXPECT_EQ(schedules[4].SCHEMA_LPM1, 2026);
    // A copy is inserted, so the record in the array is not touched by the failed call. The name
    // is already taken.
    EXPECT_EQ(CodeOf([&] { CSchema(schedules[0]).Insert(m_connection, receivers, 0); }),
              0xC0021007u);

    CUserElements read;
    schedules[1].GetUserElements(m_connection, &read);
    ASSERT_EQ(read.GetSize(), 1);
    schedules[1].SCHEMA_Desc = u"Monday mornings";
    CUserElements none;
    // The empty list replaces the stored receivers: there was one, and none is left.
    schedules[1].Update(m_connection, none);
    EXPECT_EQ(schedules[1].SCHEMA_Desc, CString(u"Monday mornings"));
    schedules[1].GetUserElements(m_connection, &read);
    EXPECT_EQ(read.GetSize(), 0);
    schedules[1].Rename(m_connection, u"mondays", 0);
    EXPECT_EQ(schedules[1].SCHEMA_Name, CString(u"mondays"));

    CSchemas all;
    all.Open(m_connection, 4);
    ASSERT_EQ(all.GetSize(), 5);
    EXPECT_EQ(all[0].SCHEMA_Name, CString(u"daily"));
    schedules[0].Delete(m_connection);
    // Read again after the single delete, so that the list passed to Delete holds just the four
    // schedules that still exist.
    all.Open(m_connection, 4);
    all.Delete(m_connection);
    all.Open(m_connection, 4);
    EXPECT_EQ(all.GetSize(), 0);
}

TEST_F(DefinitionsEndToEnd, FormDataOfUserTablesOnly) {
    // The table is made directly in the database. The list must hold it alone, although the same
    // database has the server's own SYS_ tables.
    Exec("CREATE TABLE Leave (TaskID int, Days int, Reason nvarchar(10))");
    Exec("INSERT INTO Leave VALUES (7, 3, 'Rest   '), (8, 1, NULL)");
    CTables tables;
    tables.Open(m_connection);
    ASSERT_EQ(tables.GetSize(), 1);
    EXPECT_EQ(tables[0].Name, CString(u"Leave"));
    CColumns columns;
    tables[0].GetColumns(m_connection, &columns);
    EXPECT_EQ(columns.GetSize(), 3);

    // A task's rows are read by who may open the task: task 7 is stored, task 8 is not.
    Exec("INSERT INTO SYS_INST_TASKS (TASK_ID, TASK_WfCat, TASK_WfName) VALUES (7, 'W', 'F')");
    Exec(
        "INSERT INTO SYS_INST_PRCS (PRC_TaskID, PRC_NodeName, PRC_ProcUser) VALUES (7, 'N', 'sa')");
    CFormFields fields;
    // The table has a row for task 8, but no such task is stored. The result is an empty list, not
    // an error.
    tables[0].GetFields(m_connection, 8, &fields);
    EXPECT_EQ(fields.GetSize(), 0);
    tables[0].GetFields(m_connection, 7, &fields);
    ASSERT_EQ(fields.GetSize(), 3);
    // Fields are found by table and column name joined with a dot, without regard to case. The
    // index is checked before use, since a negative one must not reach the list.
    const int reason = fields.Find(CString(u"leave.reason"), 0);
    ASSERT_GE(reason, 0);
    // The value was stored with three trailing blanks, and they are cut off on the way to the
    // client.
    EXPECT_EQ(fields[reason].Value.ToString(), CString(u"Rest"));
    // The whole of a table of tasks' data: its columns' names and types, no task's value.
    tables[0].GetFields(m_connection, &fields);
    ASSERT_EQ(fields.GetSize(), 3);
    for (const CFormField& f : fields) {
        EXPECT_EQ(f.Value.vt, VT_EMPTY) << f.Name.ToUtf8();
        EXPECT_FALSE(f.Text.IsEmpty()) << f.Name.ToUtf8();
    }
    EXPECT_EQ(CodeOf([&] { CTable(CString(u"SYS_BPS_USERS")).GetFields(m_connection, &fields); }),
              0xC0022040u);
    EXPECT_EQ(fields.GetSize(), 3);  // an error leaves the list alone
}

}  // namespace
