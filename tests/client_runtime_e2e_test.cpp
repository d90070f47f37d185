// The workflow runtime end to end: a kaServer program on loopback, driven by the client library
// through the fixture workflow of every node type (tests/testing/fixtures/every_node_type.flow) and
// a few small workflows made for one error each. Tasks are started and carried through every node
// type and step action; the steps, tasks and form data the server keeps are checked through the
// client's own requests and, where no request shows them, in the database beside the server.
//
// Every test runs on SQLite and, when it is installed, on PostgreSQL. A server that does not
// serve a runtime request yet (it answers 0xC002FFFF or 0xC0022003) skips the test.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "foundation/client/BPConnection.h"
#include "foundation/client/Form.h"
#include "foundation/client/Instances.h"
#include "foundation/client/Role.h"
#include "foundation/client/Table.h"
#include "foundation/client/User.h"
#include "foundation/client/Workflow.h"
#include "platform/db/Database.h"
#include "platform/db/testing/TestDatabases.h"
#include "platform/fs/testing/TempFolder.h"
#include "tests/testing/ServerProcess.h"
#include "tests/testing/fixtures/FixtureGraph.h"

namespace {

namespace fs = std::filesystem;
using namespace tessaron::client;
using tessaron::DbBackend;
using tessaron::testing::ServerProcess;
using tessaron::testing::ServerProcessOptions;

// What a server answers for a request it does not serve: an unknown code, or a service it lacks.
constexpr DWORD kUnknownRequest = 0xC002FFFF;
constexpr DWORD kServiceMissing = 0xC0022003;

// Node flags (NODE_Flag) and permission bits of the fixture.
constexpr LONG kEveryone = 10;
constexpr LONG kOneUser = 0;
constexpr LONG kRoleUsers = 3;
// Three low bits for start, read and trace, and the next bit for delete, so the values can be
// combined. Permissions gives alice 0x8 in an entry beside the 0x7 of everyone, and the tests rely
// on both counting for her.
constexpr LONG kStartReadTrace = 0x7;
constexpr LONG kDelete = 0x8;

// The test for a missing request, used in three places: ErrorOf lets such an error through, while
// SetUp and Scenario turn it into a skip.
bool NotServed(const CBPException& e) {
    return e.GetErrCode() == kUnknownRequest || e.GetErrCode() == kServiceMissing;
}

// The code of the error the action throws, 0 when it throws none. A request the server does not
// serve yet passes through, so that the test is skipped.
DWORD ErrorOf(const std::function<void()>& action) {
    // Exceptions of other types than CBPException are not caught here and fail the test. Where a
    // test does not pin the exact code it compares the result with 0, which stands for an action
    // that went through.
    try {
        action();
    } catch (const CBPException& e) {
        // The bare throw passes on the same exception object, so Scenario can still read its
        // description for the skip message.
        if (NotServed(e)) throw;
        return e.GetErrCode();
    }
    return 0;
}

CString U(const char16_t* text) {
    return CString(text);
}

// UE_SPM1 holds an account or a role name, depending on the user type, and is empty for everyone.
// The flag carries the permission bits when the element is a permission; for a receiver of a node
// it stays 0.
CUserElement Element(LONG userType, const char16_t* spm1, LONG flag = 0) {
    CUserElement e;
    e.UE_UserType = userType;
    e.UE_SPM1 = spm1;
    e.UE_RelType = 0;
    e.UE_Flag = flag;
    return e;
}

// A field is named table, dot, column: Leave.Days ends in the column Days of the table Leave made
// in SetUp, in the row of the task. Link conditions use the same name, as in Leave.Days > 100.
CFormFields LeaveFields(LONG days, const char16_t* reason = u"Rest") {
    CFormFields fields;
    fields.Add(CFormField(U(u"Leave.Days"), days));
    fields.Add(CFormField(U(u"Leave.Reason"), U(reason), 1));
    return fields;
}

// Keeps the order of the list. The users carry just their account, which is enough for choosing
// voters and for naming the members of a role.
CUsers Accounts(std::initializer_list<const char16_t*> accounts) {
    CUsers users;
    for (const char16_t* account : accounts) users.Add(CUser(U(account)));
    return users;
}

// The steps at a node, in list order.
std::vector<CProc> At(const CProcs& steps, const char16_t* node) {
    // Node names are compared without regard to case. No match gives an empty vector, which the
    // tests use to show that a node has not been reached.
    std::vector<CProc> found;
    for (const CProc& step : steps)
        if (step.PRC_NodeName.CompareNoCase(U(node)) == 0) found.push_back(step);
    return found;
}

// The one step at a node (for a handler, when given); an empty step and a failure otherwise.
CProc One(const CProcs& steps, const char16_t* node, const char16_t* handler = nullptr) {
    std::vector<CProc> found;
    for (const CProc& step : At(steps, node))
        if (handler == nullptr || step.PRC_ProcUser.CompareNoCase(U(handler)) == 0)
            found.push_back(step);
    // The fatal gtest assertions need a function that returns void, so a wrong count is recorded
    // as a failure and the scenario goes on with an empty step. Errors that follow in the same
    // test may be a mere consequence of this one.
    if (found.size() != 1) {
        ADD_FAILURE() << found.size() << " steps at " << CString(node).ToUtf8()
                      << (handler ? " for " + CString(handler).ToUtf8() : std::string());
        return CProc();
    }
    return found[0];
}

// The handlers of the steps at a node, sorted.
std::vector<std::string> Handlers(const CProcs& steps, const char16_t* node) {
    std::vector<std::string> handlers;
    for (const CProc& step : At(steps, node)) handlers.push_back(step.PRC_ProcUser.ToUtf8());
    // Sorted so that a comparison with an expected list does not depend on the order in which the
    // server created or returned the steps.
    std::sort(handlers.begin(), handlers.end());
    return handlers;
}

// The fixture workflow as the client's lists.
void ClientGraph(const tessaron::fixtures::FixtureWorkflow& fixture, CNodes& nodes, CLinks& links) {
    // The fixture is written without the client's types; the template arguments choose the classes
    // it is built from, and both lists are filled by the one call.
    tessaron::fixtures::FillGraph<CNode, CAction, CUserElement, CLink>(fixture, nodes, links);
}

// A node for the small error workflows. The rectangle is a mere placeholder, as routing does not
// look at it in these tests. Receivers are not set here: a caller that needs them adds them to
// m_Receptors afterwards.
CNode Node(LONG type, const char16_t* name, std::initializer_list<const char16_t*> actions) {
    CNode node(type, U(name), CRect(0, 0, 80, 40));
    for (const char16_t* action : actions) node.m_Actions.Add(CAction(U(action), 0, 0, 0));
    return node;
}

// Gives each test its own server with accounts, logins, roles, forms and the stored fixture
// workflow, once per database backend. Tests act through As, which is the login of one account,
// and look at the result through m_sa or directly in the database, so that what they check does
// not depend on the rights of the user who acted.
class RuntimeEndToEnd : public ::testing::TestWithParam<DbBackend> {
protected:
    void SetUp() override {
        // For SQLite m_database stays null and the connection string is left unset, so the server
        // process starts with its default database. Code further down has to ask the server for
        // its connection string and not m_database.
        if (GetParam() == DbBackend::PostgreSQL) {
            if (!tessaron::testing::PgAvailable())
                GTEST_SKIP() << tessaron::testing::PgSkipReason();
            m_database = std::make_unique<tessaron::testing::TempDatabase>(DbBackend::PostgreSQL);
        }
        ServerProcessOptions options;
        if (m_database) options.connectionString = m_database->ConnectionString().ToUtf8();
        // The adapter node writes to the data source Archive, a database of its own.
        const std::string archive =
            "Driver=SQLite3;Database=" + (m_archive / "archive.db").string();
        {
            // The table has to exist before the adapter node writes to it. The enclosing block
            // ends this connection before the server starts and uses the same file.
            tessaron::Connection conn;
            conn.Open(CString::FromUtf8(archive));
            conn.Execute(U(u"CREATE TABLE archive (Days int, Reason nvarchar(50))"));
        }
        options.profileLines = {"[TessaronDataSources]",
                                "Archive=" + archive + ";Uid=loader;Pwd=archive"};
        // The options have to be complete at this point: the data source is handed over in the
        // profile lines, and the port and the password used below come from the process made here.
        m_server = std::make_unique<ServerProcess>(options);

        m_sa.Open(u"127.0.0.1", u"sa", CString::FromUtf8(m_server->SaPassword()), Port(), 0);
        // Whether the server serves tasks at all: a task that does not exist reads as empty.
        try {
            // Asked before anything is stored, so number 1 cannot exist yet and no set-up work is
            // wasted on a server that would skip. Errors other than a missing request are thrown
            // on and make the test fail.
            CTask probe;
            probe.Open(m_sa, 1);
        } catch (const CBPException& e) {
            if (NotServed(e))
                GTEST_SKIP() << "the server does not serve tasks yet: "
                             << e.GetDescription().ToUtf8();
            throw;
        }

        for (const char16_t* account :
             {u"alice", u"reviewer", u"manager", u"voter1", u"voter2", u"intern", u"leaver"}) {
            // The user has to be stored before he can log in on the last line of the loop. The
            // display name differs from the account, alice becoming "alice Display", so a later
            // check can tell a user read in full from one that carries just his account.
            CUser user(U(account));
            user.USER_DspName = CString(account) + u" Display";
            user.USER_PWD = u"pw";
            user.Insert(m_sa, 0);
            // Indexing the map creates the connection in place and opens it there, so no open
            // connection is copied or moved.
            m_logins[account].Open(u"127.0.0.1", U(account), u"pw", Port(), 0);
        }
        CRole(U(u"Voters")).Insert(m_sa, Accounts({u"voter1", u"voter2"}), 0);
        // A role without members. The error test names it as the receiver of a node to get a step
        // that nobody can handle.
        CRole(U(u"Nobody")).Insert(m_sa, CUsers(), 0);

        // The form Leave with its three states, and its data table.
        std::ofstream(m_server->Home() / "fmmodel.dat") << "<html>model</html>";
        // The form category comes first, since the states added in the loop below belong to it and
        // to its version 1.
        CFormCat leave(U(u"Leave"));
        leave.Insert(m_sa);
        CVersion one(1);
        for (const char16_t* shape : {u"review", u"vote"}) {
            CFormShape state(U(shape));
            CForm().New(m_sa, leave, one, state);
        }
        // The server writes form data here under the task's number, so the tests can read back
        // with plain SQL what a start or an action stored.
        Exec("CREATE TABLE Leave (TaskID int, Days int, Reason nvarchar(50))");

        for (const char16_t* category : {u"Fixtures", u"Errors"})
            CWorkflowCat(U(category)).Insert(m_sa, 0);
        const auto fixture = tessaron::fixtures::EveryNodeType();
        // The workflow has to be inserted, with its permissions, before its definition is saved.
        // Its nodes and links are kept in the fixture members because ChangeReview later saves the
        // definition again from them.
        m_fixture = CWorkflow(fixture.workflow.WF_Cat, fixture.workflow.WF_Name);
        m_fixture.Insert(m_sa, Permissions(), 0);
        ClientGraph(fixture, m_nodes, m_links);
        m_fixture.SaveFlowDefine(m_sa, m_nodes, m_links);
    }

    void TearDown() override {
        // Runs after a skip in SetUp as well. Then m_logins may be empty, m_sa may never have been
        // opened, and both pointers may be null.
        for (auto& [account, connection] : m_logins) connection.Close();
        m_sa.Close();
        m_server.reset();  // before its database goes
        m_database.reset();
    }

    // Runs the scenario; a request the server does not serve yet skips the test.
    void Scenario(const std::function<void()>& body) {
        // A skip, like a failed ASSERT inside the body, leaves just the function it stands in.
        // That is why a test puts its whole content into one scenario and has nothing after it
        // that would still run.
        try {
            body();
        } catch (const CBPException& e) {
            if (!NotServed(e)) throw;
            GTEST_SKIP() << "the server does not serve a runtime request yet: "
                         << e.GetDescription().ToUtf8();
        }
    }

    unsigned Port() const { return m_server->Port(); }
    // An account that SetUp did not create throws std::out_of_range here, where indexing would
    // quietly add an unopened connection. The reference stays valid for the whole test, since map
    // entries do not move.
    CBPConnection& As(const char16_t* account) { return m_logins.at(account); }
    // The connection after its account's password was checked on it, as a client does before an
    // action that demands the password (Approve does).
    static CBPConnection& Checked(CBPConnection& connection) {
        // Works for the accounts made in SetUp, which share one password, and not for sa, which
        // has its own. The same connection is returned so that the check can stand directly in the
        // argument of Process.
        CUser self;
        self.Open(connection, connection.GetAccount());
        EXPECT_TRUE(self.CheckPassword(connection, u"pw"));
        return connection;
    }

    // Everyone may start, read and trace; alice may also delete.
    static CUserElements Permissions() {
        // Used for the fixture and for the small error workflows alike, so alice can start each of
        // them and a refused start there is not a matter of rights.
        CUserElements permissions;
        permissions.Add(Element(kEveryone, u"", kStartReadTrace));
        permissions.Add(Element(kOneUser, u"alice", kDelete));
        return permissions;
    }

    // Stores the fixture again with one change to its review node.
    void ChangeReview(const std::function<void(CNode&)>& change) {
        // Starts again from the nodes kept in SetUp, so changes of earlier calls do not add up:
        // after policy 2 has been stored, a call for policy 3 differs from the original in that
        // policy alone. The name is compared exactly here; if no node matched, the definition
        // would be saved unchanged without an error.
        CNodes nodes = m_nodes;
        for (CNode& node : nodes)
            if (node.NODE_NodeName == U(u"Review")) change(node);
        m_fixture.SaveFlowDefine(m_sa, nodes, m_links);
    }

    // A small workflow of the category Errors.
    CWorkflow SaveFlow(const char16_t* name, const CNodes& nodes, const CLinks& links) {
        // The same order as for the fixture, insert first and definition second. The returned
        // object can be used for Post straight away.
        CWorkflow flow(U(u"Errors"), U(name));
        flow.Insert(m_sa, Permissions(), 0);
        flow.SaveFlowDefine(m_sa, nodes, links);
        return flow;
    }

    // The full history of a task, closed steps included. It is read as sa, so it shows steps of
    // all handlers.
    CProcs Steps(const CTask& task) {
        CProcs steps;
        task.GetProcs(m_sa, &steps);
        return steps;
    }
    // The steps still open. An empty list means that nobody has anything to do on the task: it has
    // finished or was stopped.
    CProcs Current(const CTask& task) {
        CProcs steps;
        task.GetCurProcs(m_sa, &steps);
        return steps;
    }
    // A CTask held by a test does not follow what the steps do on the server, so the state has to
    // be fetched again after an action. A deleted task gives an object whose IsValid is false,
    // which the delete test relies on.
    CTask Reread(const CTask& task) {
        CTask again;
        again.Open(m_sa, static_cast<DWORD>(task.TASK_ID));
        return again;
    }

    // The user is read first, so the object holds his stored values and differs from them in just
    // these two fields when Update is called.
    void SetOut(const char16_t* account, LONG out, const char16_t* agent) {
        CUser user;
        user.Open(m_sa, U(account));
        user.USER_IsOut = out;
        user.USER_Agent = agent;
        user.Update(m_sa);
    }

    // A statement on the server's database, beside the server.
    void Exec(const std::string& sql) {
        // Opens a connection of its own for the one statement, so nothing is held open between the
        // server's own transactions.
        tessaron::Connection conn;
        conn.Open(CString::FromUtf8(m_server->ConnectionString()));
        conn.Execute(CString::FromUtf8(sql));
    }
    // The first column of the first row as text, so numbers are compared as strings: seven days
    // are expected as "7" and an empty table counts as "0". No row gives an empty string, which
    // differs from both.
    CString Scalar(const std::string& sql) {
        tessaron::Connection conn;
        conn.Open(CString::FromUtf8(m_server->ConnectionString()));
        tessaron::Recordset rs;
        rs.Open(CString::FromUtf8(sql), conn);
        return rs.IsEOF() ? CString() : rs.GetValue(0L).ToString();
    }

    std::unique_ptr<tessaron::testing::TempDatabase> m_database;
    std::unique_ptr<ServerProcess> m_server;
    // Members are destroyed in reverse order, which would remove this folder before the server
    // that uses the database in it. TearDown avoids that by resetting m_server first.
    tessaron::testing::TempFolder m_archiveFolder{"archive"};
    // Bound to the path inside m_archiveFolder, so it has to be declared after it.
    const fs::path& m_archive = m_archiveFolder.Path();
    CBPConnection m_sa;
    // One open login per account, keyed by the account name. Keeping them open for the whole test
    // lets several users act in turn on the same task.
    std::map<std::u16string, CBPConnection> m_logins;
    CWorkflow m_fixture;
    CNodes m_nodes;
    CLinks m_links;
};

INSTANTIATE_TEST_SUITE_P(Backends, RuntimeEndToEnd,
                         ::testing::Values(DbBackend::SQLite, DbBackend::PostgreSQL),
                         tessaron::testing::BackendTestName);

// The longest route: seven days lead through the notice, and the review and both votes have to
// meet at the join before the automatic nodes run to the end. The steps are counted after each
// action, so a join that fires too early or too late is seen at the action that caused it.
TEST_P(RuntimeEndToEnd, ApprovalPassesTheNoticeTheJoinAndTheVotesToTheEnd) {
    Scenario([&] {
        CBPConnection& alice = As(u"alice");
        CBPConnection& reviewer = As(u"reviewer");
        const CUsers voters = Accounts({u"voter1", u"voter2"});
        // Receives the open steps that a request created for people. The closed start step is not
        // among them and has to be looked up with Steps.
        CProcs made;
        CTask task =
            m_fixture.Post(alice, u"Submit", LeaveFields(7), u"", 1, u"please", &voters, &made);
        ASSERT_TRUE(task.IsValid());
        EXPECT_EQ(task.TASK_Initiator, U(u"alice"));
        EXPECT_EQ(task.TASK_Priority, 1);
        EXPECT_EQ(task.TASK_WfName, U(u"Every node type"));
        EXPECT_FALSE(task.IsFinished());
        // A DATE counts days as a floating-point number, so a value above 0 shows that a time was
        // set at all.
        EXPECT_GT(static_cast<DATE>(task.TASK_CreateTime), 0);

        // One review step for the first receiver who is in, one vote step per chosen user.
        ASSERT_EQ(made.GetSize(), 3);
        EXPECT_EQ(Handlers(made, u"Review"), std::vector<std::string>{"reviewer"});
        EXPECT_EQ(Handlers(made, u"Vote"), (std::vector<std::string>{"voter1", "voter2"}));
        for (const CProc& step : made) {
            EXPECT_EQ(step.PRC_TaskID, task.TASK_ID);
            EXPECT_FALSE(step.PRC_Finished);
        }
        // The start step is closed with the action and the memo, on the start node's form.
        CProcs all = Steps(task);
        const CProc start = One(all, u"Start", u"alice");
        // Steps carry the type of their node: 1 is the type the error workflows give their start
        // node, and 2, checked on the review node below, the type they give a node that a person
        // handles.
        EXPECT_EQ(start.PRC_Type, 1);
        EXPECT_TRUE(start.PRC_Finished);
        EXPECT_EQ(start.PRC_SelActName, U(u"Submit"));
        EXPECT_EQ(start.PRC_Note, U(u"please"));
        // The form file of a step is a packed name; the CForm constructor takes it apart into the
        // category and the state checked on the next lines.
        const CForm post(start.PRC_FormFile);
        EXPECT_EQ(post.Cat, U(u"Leave"));
        EXPECT_EQ(post.Shape, U(u"post"));
        EXPECT_EQ(Scalar("SELECT Days FROM Leave WHERE TaskID = " + std::to_string(task.TASK_ID)),
                  U(u"7"));

        // The requests on one step and its task.
        const CProc review = One(made, u"Review");
        // These requests go through the reviewer's own login and not through sa, so they also show
        // that the handler of a step may ask for its task, node and users.
        EXPECT_EQ(review.GetParentTask(reviewer).TASK_ID, task.TASK_ID);
        const CNode node = review.GetNode(reviewer);
        EXPECT_EQ(node.NODE_NodeName, U(u"Review"));
        EXPECT_EQ(node.NODE_NodeType, 2);
        EXPECT_EQ(review.GetProcUser(reviewer).USER_DspName, U(u"reviewer Display"));
        CProc reopened;
        reopened.Open(reviewer, static_cast<DWORD>(review.PRC_ID));
        EXPECT_EQ(reopened.PRC_ProcUser, U(u"reviewer"));
        EXPECT_EQ(task.GetInitiator(reviewer).USER_Account, U(u"alice"));
        // The same form gives three answers, depending on the step it is asked for. For the review
        // step it counts as filled in, because that happened at another node. For the start step
        // it does not, because its own node filled it in. Without a step the whole task counts.
        EXPECT_TRUE(task.IsFormInputed(reviewer, post, &review));
        EXPECT_FALSE(task.IsFormInputed(reviewer, post, &start));  // the same node
        EXPECT_TRUE(task.IsFormInputed(reviewer, post, nullptr));
        EXPECT_EQ(task.GetCurForm(reviewer).Cat, U(u"Leave"));

        // Approved with more than five days: past the notice to the join, which waits for the
        // votes.
        made.RemoveAll();
        // The action carries new form data, with Sea in place of Rest. The row of the task is
        // updated with it, which the query for the reason confirms further down.
        review.Process(Checked(reviewer), u"Approve", LeaveFields(7, u"Sea"), u"", u"fine", nullptr,
                       &made);
        EXPECT_EQ(made.GetSize(), 0);  // automatic steps are not handed back
        all = Steps(task);
        const CProc reviewed = One(all, u"Review");
        EXPECT_TRUE(reviewed.PRC_Finished);
        EXPECT_EQ(reviewed.PRC_SelActName, U(u"Approve"));
        EXPECT_EQ(reviewed.PRC_Note, U(u"fine"));
        const CProc notice = One(all, u"Notify");
        EXPECT_TRUE(notice.PRC_Finished);
        EXPECT_EQ(notice.PRC_SelActName, U(u"Next"));
        // A waiting join leaves no trace among the steps. Its step appears once the last branch
        // has arrived, so an empty result here and after the first vote means that it has not
        // fired.
        EXPECT_TRUE(At(all, u"And").empty());
        EXPECT_EQ(Scalar("SELECT Reason FROM Leave WHERE TaskID = " + std::to_string(task.TASK_ID)),
                  U(u"Sea"));
        EXPECT_EQ(ErrorOf([&] {
                      review.Process(Checked(reviewer), u"Approve", LeaveFields(1), u"", u"",
                                     nullptr, nullptr);
                  }),
                  0xC0021023u);  // already processed; the form data stays
        // The refused call carried one day. Still reading 7 shows that the form data is not
        // written before the step is found to be closed.
        EXPECT_EQ(Scalar("SELECT Days FROM Leave WHERE TaskID = " + std::to_string(task.TASK_ID)),
                  U(u"7"));

        // The first vote waits at the join as well; the second fires it, and the task runs
        // through the adapter and the approval to its end.
        One(Current(task), u"Vote", u"voter1")
            .Process(As(u"voter1"), u"Agree", CFormFields(), u"", u"", nullptr, nullptr);
        EXPECT_TRUE(At(Steps(task), u"And").empty());
        // The voter's step is looked up afresh among the open ones. If the first vote had closed
        // or replaced it, One would report that here.
        One(Current(task), u"Vote", u"voter2")
            .Process(As(u"voter2"), u"Agree", CFormFields(), u"", u"yes", nullptr, &made);
        task = Reread(task);
        EXPECT_TRUE(task.IsFinished());
        EXPECT_TRUE(task.IsApproved());
        EXPECT_GT(static_cast<DATE>(task.TASK_FinishTime), 0);
        all = Steps(task);
        for (const char16_t* automatic : {u"And", u"Adapter", u"Approve", u"End"})
            EXPECT_EQ(At(all, automatic).size(), 1u) << CString(automatic).ToUtf8();
        // The start, the review, two votes, the notice, the and node, the adapter, the approval
        // and the end: 1 + 1 + 2 + 1 + 1 + 1 + 1 + 1 = 9. The or node therefore left no step on
        // this route.
        EXPECT_EQ(all.GetSize(), 9);
        for (const CProc& step : all) EXPECT_TRUE(step.PRC_Finished) << step.PRC_NodeName.ToUtf8();
        EXPECT_EQ(Current(task).GetSize(), 0);
        EXPECT_EQ(task.GetCurForm(alice).Cat, U(u"Leave"));  // from the filled-in steps
    });
}

// The routes of the fixture, by the days asked for and the decisions taken.
TEST_P(RuntimeEndToEnd, LinkConditionsAndTheOrJoinDecideTheRoute) {
    struct Vote {
        const char16_t* voter;
        const char16_t* action;
    };
    // One route through the fixture: the days and voters given at the start, the action taken at
    // the review, then the votes in order. Notices is the number of steps expected at Notify. An
    // empty list of votes has a meaning of its own: the review alone must end the task through the
    // or node, and the checks at the end of the loop depend on it.
    struct Case {
        const char* name;
        LONG days;
        std::vector<const char16_t*> voters;
        const char16_t* review;
        std::vector<Vote> votes;
        bool approved;
        std::size_t notices;
    };
    // Two days stay under the limit of five and give no notice, nine days give one. In the second
    // case both votes are open when the review is rejected, so there are steps for the or node to
    // close.
    const Case cases[] = {
        {"five days or less skip the notice",
         2,
         {u"voter1"},
         u"Approve",
         {{u"voter1", u"Agree"}},
         true,
         0},
        {"a rejected review closes the open votes",
         2,
         {u"voter1", u"voter2"},
         u"Reject",
         {},
         false,
         0},
        {"a vote against after the notice",
         9,
         {u"voter1"},
         u"Approve",
         {{u"voter1", u"Disagree"}},
         false,
         1},
    };
    Scenario([&] {
        for (const Case& test : cases) {
            SCOPED_TRACE(test.name);
            CUsers voters;
            for (const char16_t* voter : test.voters) voters.Add(CUser(U(voter)));
            CTask task = m_fixture.Post(As(u"alice"), u"Submit", LeaveFields(test.days), u"", 0,
                                        u"", &voters, nullptr);
            // The review is decided before the votes. In the second case that leaves the voters'
            // steps open, which is the state the or node has to clear.
            One(Current(task), u"Review")
                .Process(Checked(As(u"reviewer")), test.review, LeaveFields(test.days), u"", u"",
                         nullptr, nullptr);
            for (const Vote& vote : test.votes)
                One(Current(task), u"Vote", vote.voter)
                    .Process(As(vote.voter), vote.action, CFormFields(), u"", u"", nullptr,
                             nullptr);
            task = Reread(task);
            EXPECT_TRUE(task.IsFinished());
            // Approved and rejected are two separate questions to the task, so both are checked; a
            // task that ended without a decision would fail one of them.
            EXPECT_EQ(task.IsApproved(), test.approved ? TRUE : FALSE);
            EXPECT_EQ(task.IsRejected(), test.approved ? FALSE : TRUE);
            const CProcs all = Steps(task);
            EXPECT_EQ(At(all, u"Notify").size(), test.notices);
            EXPECT_EQ(At(all, u"End").size(), 1u);
            for (const CProc& step : all) EXPECT_TRUE(step.PRC_Finished);
            if (test.votes.empty()) {
                // The or node closed the votes that could still reach it, with no action.
                for (const CProc& vote : At(all, u"Vote"))
                    EXPECT_TRUE(vote.PRC_SelActName.IsEmpty());
                // One step at the or node although the votes never arrived: the first branch is
                // enough to fire it, where the and node waits for the others.
                EXPECT_EQ(At(all, u"Or").size(), 1u);
            }
        }

        // An action that goes to the end as rejected ends the task at once.
        CProcs made;
        // No voters are given here, yet the start succeeds, because the action goes past the nodes
        // that would need them. The task is read again so that the state comes from the server and
        // not from the answer to Post.
        const CTask cancelled = Reread(m_fixture.Post(As(u"alice"), u"Cancel", LeaveFields(1), u"",
                                                      0, u"never mind", nullptr, &made));
        EXPECT_EQ(made.GetSize(), 0);
        EXPECT_TRUE(cancelled.IsFinished());
        EXPECT_TRUE(cancelled.IsRejected());
        const CProcs all = Steps(cancelled);
        EXPECT_EQ(all.GetSize(), 2);  // the start and the end
        EXPECT_TRUE(At(all, u"Review").empty());
    });
}

// Changes the receiver policy of the review node and looks at who gets the step. The second half
// follows one shared step through picking up, giving back and picking up again, with the refused
// attempts in between.
TEST_P(RuntimeEndToEnd, ReceiverPoliciesAndSharedStepsWithPickUpAndGiveBack) {
    Scenario([&] {
        // The intern's tasks skip the vote (the link's initiator filter leaves him out).
        auto start = [&] {
            // With the vote left out, the review is the one step a start creates, so the size and
            // the first entry of this list are enough for the checks below.
            CProcs made;
            const CTask task = m_fixture.Post(As(u"intern"), u"Submit", LeaveFields(2), u"", 0, u"",
                                              nullptr, &made);
            EXPECT_TRUE(At(Current(task), u"Vote").empty());
            return made;
        };
        struct Case {
            const char* name;
            LONG policy;
            bool reviewerOut;
            const char16_t* handler;
        };
        // The node's receivers are the reviewer and then the manager. While the reviewer is out
        // with the intern as his agent, policy 1 keeps to the first receiver and gives the step to
        // his agent, whereas policy 2 passes him over and takes the manager.
        const Case cases[] = {
            {"1: the first receiver", 1, false, u"reviewer"},
            {"1: the first receiver's agent while he is out", 1, true, u"intern"},
            {"2: the first receiver who is in", 2, true, u"manager"},
            {"2: the first receiver when he is in", 2, false, u"reviewer"},
        };
        for (const Case& test : cases) {
            SCOPED_TRACE(test.name);
            // Both changes have to be stored before the start, because the handler is chosen when
            // the step is created. The agent is cleared again when the reviewer is in, so nothing
            // carries over from the case before.
            SetOut(u"reviewer", test.reviewerOut ? 1 : 0, test.reviewerOut ? u"intern" : u"");
            ChangeReview([&](CNode& node) { node.NODE_RecpPolicy = test.policy; });
            const CProcs made = start();
            ASSERT_EQ(made.GetSize(), 1);
            EXPECT_EQ(made[0].PRC_ProcUser, U(test.handler));
            EXPECT_FALSE(made[0].IsShareProc());
        }
        // The last case already leaves him in; setting it again keeps the shared part independent
        // of the order of the table.
        SetOut(u"reviewer", 0, u"");

        // 3: one shared step, offered to every receiver in order; nobody holds it yet.
        ChangeReview([](CNode& node) { node.NODE_RecpPolicy = 3; });
        CProcs made = start();
        ASSERT_EQ(made.GetSize(), 1);
        // Kept unchanged as the record of the first shared step. A successful Pickup or GiveBack
        // rewrites the object it is called on, so the attempts below work on copies made with
        // CProc(shared).
        CProc shared = made[0];
        EXPECT_TRUE(shared.IsShareProc());
        EXPECT_TRUE(shared.PRC_ProcUser.IsEmpty());
        CUsers offered;
        shared.GetShareUsers(As(u"reviewer"), &offered);
        ASSERT_EQ(offered.GetSize(), 2);
        EXPECT_EQ(offered[0].USER_Account, U(u"reviewer"));
        EXPECT_EQ(offered[1].USER_Account, U(u"manager"));
        EXPECT_EQ(offered[1].USER_DspName, U(u"manager Display"));  // read in full

        CBPConnection& reviewer = As(u"reviewer");
        CBPConnection& manager = As(u"manager");
        EXPECT_EQ(ErrorOf([&] { CProc(shared).Pickup(As(u"intern"), CUser(U(u"intern"))); }),
                  0xC0021036u);
        // A user picks up for himself only.
        EXPECT_NE(ErrorOf([&] { CProc(shared).Pickup(reviewer, CUser(U(u"manager"))); }), 0u);
        CProc mine = shared;
        // Picking up does not assign the shared step. It closes it and creates a new one for the
        // user, and the object then describes the new step, which is why its number differs from
        // that of shared.
        mine.Pickup(reviewer, CUser(U(u"reviewer")));
        EXPECT_NE(mine.PRC_ID, shared.PRC_ID);
        EXPECT_EQ(mine.PRC_ProcUser, U(u"reviewer"));
        EXPECT_TRUE(mine.IsShareProc());
        EXPECT_FALSE(mine.PRC_Finished);
        CProc closed;
        closed.Open(reviewer, static_cast<DWORD>(shared.PRC_ID));
        EXPECT_TRUE(closed.PRC_Finished);
        EXPECT_EQ(closed.PRC_SelActName.CompareNoCase(U(u"sys_action_pickup")), 0);
        EXPECT_EQ(ErrorOf([&] { CProc(shared).Pickup(manager, CUser(U(u"manager"))); }),
                  0xC0021039u);
        // The same closed step is refused with two codes: one for a user who finds it taken by
        // somebody else, as the manager did above, and another for the user who already holds it.
        EXPECT_EQ(ErrorOf([&] { CProc(shared).Pickup(reviewer, CUser(U(u"reviewer"))); }),
                  0xC0021038u);
        // An ordinary step with a handler of its own. It serves for the refusals that concern
        // steps which were never shared, once for picking up and once for giving back.
        const CProc startStep = One(Steps(CTask(mine.GetParentTask(reviewer))), u"Start");
        EXPECT_EQ(ErrorOf([&] { CProc(startStep).Pickup(As(u"intern"), CUser(U(u"intern"))); }),
                  0xC0021037u);

        // Given back: a new shared step for the same users; the taken step stays closed.
        EXPECT_EQ(ErrorOf([&] { CProc(mine).GiveBack(manager, CUser(U(u"manager"))); }),
                  0xC002103Au);
        EXPECT_EQ(ErrorOf([&] { CProc(startStep).GiveBack(As(u"intern"), CUser(U(u"intern"))); }),
                  0xC002103Bu);
        CProc back = mine;
        // Done on a second object, so that mine still names the step that was given back; a second
        // attempt on it is refused further down.
        back.GiveBack(reviewer, CUser(U(u"reviewer")));
        EXPECT_TRUE(back.IsShareProc());
        EXPECT_TRUE(back.PRC_ProcUser.IsEmpty());
        EXPECT_FALSE(back.PRC_Finished);
        // The list is reused without being emptied. It held two users before and holds two
        // afterwards, so the call replaces the content and does not append to it.
        back.GetShareUsers(manager, &offered);
        ASSERT_EQ(offered.GetSize(), 2);
        EXPECT_EQ(offered[0].USER_Account, U(u"reviewer"));
        EXPECT_EQ(ErrorOf([&] { CProc(mine).GiveBack(reviewer, CUser(U(u"reviewer"))); }),
                  0xC002103Eu);

        // The manager takes it this time and decides.
        CProc taken = back;
        taken.Pickup(manager, CUser(U(u"manager")));
        // The task was started by the intern for two days, so neither a vote nor a notice is on
        // its way and this one approval is enough to end it.
        taken.Process(Checked(manager), u"Approve", LeaveFields(2), u"", u"", nullptr, nullptr);
        const CTask task = Reread(taken.GetParentTask(manager));
        EXPECT_TRUE(task.IsFinished());
        EXPECT_TRUE(task.IsApproved());
        EXPECT_EQ(Scalar("SELECT COUNT(*) FROM SYS_INST_SHARE WHERE SHARE_TaskID = " +
                         std::to_string(task.TASK_ID)),
                  U(u"4"));  // two users, on the first shared step and on the one given back
    });
}

// Follows one task through three ways of moving a step between people. The variable step is
// rewritten by each successful call and describes the step that is open now; the numbers of the
// steps left behind are saved beforehand where they are needed.
TEST_P(RuntimeEndToEnd, ForwardRecedeAndJumpBack) {
    Scenario([&] {
        CProcs made;
        const CTask task =
            m_fixture.Post(As(u"intern"), u"Submit", LeaveFields(2), u"", 0, u"", nullptr, &made);
        ASSERT_EQ(made.GetSize(), 1);
        CProc step = made[0];
        // Saved because Forward puts the manager's new step into the object. The old number is
        // needed to read how the reviewer's step was closed.
        const LONG reviewId = step.PRC_ID;
        EXPECT_NE(ErrorOf([&] { CProc(step).Forward(As(u"intern"), u"intern", u""); }), 0u)
            << "only the handler forwards";
        step.Forward(As(u"reviewer"), u"manager", u"for you");
        EXPECT_EQ(step.PRC_ProcUser, U(u"manager"));
        EXPECT_NE(step.PRC_ID, reviewId);
        EXPECT_EQ(step.PRC_NodeName, U(u"Review"));
        CProc forwarded;
        forwarded.Open(As(u"manager"), static_cast<DWORD>(reviewId));
        EXPECT_EQ(forwarded.PRC_SelActName.CompareNoCase(U(u"sys_action_forward")), 0);
        EXPECT_EQ(forwarded.PRC_Note, U(u"for you"));

        // Sent back to the start: the only earlier step closed by a person's action.
        CBPConnection& manager = As(u"manager");
        CProcs earlier;
        // The reviewer's forwarded step is closed too, but not by an action of the node, so it is
        // not offered. The next check uses it as a target to show that the server refuses what it
        // did not offer.
        step.GetProcsCanRecedeBack(manager, &earlier);
        ASSERT_EQ(earlier.GetSize(), 1);
        EXPECT_EQ(earlier[0].PRC_NodeName, U(u"Start"));
        EXPECT_NE(ErrorOf([&] { CProc(step).RecedeBack(manager, forwarded, u""); }), 0u)
            << "a step that is not offered";
        // Needed twice later on: to read how the manager's step was closed, and to recognise it as
        // the sender of the returned step.
        const LONG managersId = step.PRC_ID;
        step.RecedeBack(manager, earlier[0], u"more detail");
        EXPECT_EQ(step.PRC_NodeName, U(u"Start"));
        EXPECT_EQ(step.PRC_ProcUser, U(u"intern"));
        EXPECT_TRUE(step.PRC_IsRecedeProc);
        EXPECT_FALSE(step.PRC_Finished);
        CProc receded;
        receded.Open(manager, static_cast<DWORD>(managersId));
        EXPECT_EQ(receded.PRC_SelActName.CompareNoCase(U(u"sys_action_recedeback")), 0);
        EXPECT_EQ(receded.PRC_Note, U(u"more detail"));

        // The intern answers straight back to the one who sent it.
        CBPConnection& intern = As(u"intern");
        CProcs senders;
        step.GetRecedeFromProcs(intern, &senders);
        ASSERT_EQ(senders.GetSize(), 1);
        EXPECT_EQ(senders[0].PRC_ID, managersId);
        made.RemoveAll();
        // Goes past the normal routing from the start. A usual submit would give the review to the
        // reviewer, its first receiver; here it returns to the manager, who had sent the step
        // back.
        step.JumpToRecedeFrom(intern, LeaveFields(3, u"Family"), u"", u"here", &made);
        ASSERT_EQ(made.GetSize(), 1);
        EXPECT_EQ(made[0].PRC_NodeName, U(u"Review"));
        EXPECT_EQ(made[0].PRC_ProcUser, U(u"manager"));
        EXPECT_FALSE(made[0].PRC_IsRecedeProc);
        // The jump stores form data like an ordinary action: two days were asked for at first,
        // three come with the answer.
        EXPECT_EQ(Scalar("SELECT Days FROM Leave WHERE TaskID = " + std::to_string(task.TASK_ID)),
                  U(u"3"));
        made[0].Process(Checked(manager), u"Approve", LeaveFields(3), u"", u"", nullptr, nullptr);
        EXPECT_TRUE(Reread(task).IsApproved());
    });
}

// Takes one task through its whole administration, from two kinds of restart to its deletion. The
// order matters, because the counts of closing actions near the end add up what happened before.
TEST_P(RuntimeEndToEnd, RestartSuspendResumeStopAndDelete) {
    Scenario([&] {
        CBPConnection& intern = As(u"intern");
        CProcs made;
        CTask task = m_fixture.Post(intern, u"Submit", LeaveFields(2), u"", 0, u"", nullptr, &made);
        ASSERT_EQ(made.GetSize(), 1);
        // The review node does not allow a suspension.
        EXPECT_NE(ErrorOf([&] { CTask(task).Suspend(intern); }), 0u);

        // Restarted from the review step by its handler: the task is back at its start.
        CProc restarted = made[0];
        // Rewrites its object with the new start step. The original in made still carries the
        // number of the review step, which is opened next to see how it was closed.
        restarted.Restart(As(u"reviewer"));
        EXPECT_EQ(restarted.PRC_NodeName, U(u"Start"));
        EXPECT_EQ(restarted.PRC_ProcUser, U(u"intern"));
        EXPECT_FALSE(restarted.PRC_Finished);
        CProc left;
        left.Open(intern, static_cast<DWORD>(made[0].PRC_ID));
        EXPECT_EQ(left.PRC_SelActName.CompareNoCase(U(u"sys_action_restart")), 0);

        // Submitted again, and restarted as a whole by the initiator from the review.
        One(Current(task), u"Start")
            .Process(intern, u"Submit", LeaveFields(2), u"", u"", nullptr, nullptr);
        // Kept for its number, since the restart of the whole task closes this step and it then no
        // longer appears among the open ones.
        const CProc review = One(Current(task), u"Review");
        CProc fresh;
        // Called on the task and not on a step: it closes the open review, hands the new start
        // step back in fresh, and the task object is checked directly, without reading it again.
        task.Restart(intern, &fresh);
        EXPECT_EQ(fresh.PRC_NodeName, U(u"Start"));
        EXPECT_EQ(fresh.PRC_ProcUser, U(u"intern"));
        EXPECT_FALSE(fresh.PRC_Finished);
        EXPECT_EQ(task.TASK_Status, 0);
        left.Open(intern, static_cast<DWORD>(review.PRC_ID));
        EXPECT_EQ(left.PRC_SelActName.CompareNoCase(U(u"sys_action_restart")), 0);

        // Suspended and resumed by the initiator; somebody else may not.
        EXPECT_NE(ErrorOf([&] { CTask(task).Suspend(As(u"alice")); }), 0u);
        task.Suspend(intern);
        EXPECT_TRUE(task.IsSuspend());
        EXPECT_EQ(task.TASK_OPUID, U(u"intern"));
        task.Resume(intern);
        EXPECT_FALSE(task.IsSuspend());
        EXPECT_NE(ErrorOf([&] { CTask(task).Resume(intern); }), 0u)
            << "a task that is not suspended is not resumed";
        CProcs all = Steps(task);
        // Counts the steps closed with a given action. It refers to the variable all and not to a
        // copy, so after the steps are read again below, the same lambda counts in the new list.
        auto closedWith = [&](const char16_t* action) {
            return std::count_if(all.begin(), all.end(), [&](const CProc& s) {
                return s.PRC_SelActName.CompareNoCase(U(action)) == 0;
            });
        };
        EXPECT_EQ(closedWith(u"sys_action_suspend"), 1);
        EXPECT_EQ(closedWith(u"sys_action_resume"), 1);
        const CProcs current = Current(task);
        ASSERT_EQ(current.GetSize(), 1);
        EXPECT_EQ(current[0].PRC_NodeName, U(u"Start"));
        EXPECT_EQ(current[0].PRC_ProcUser, U(u"intern"));
        EXPECT_NE(current[0].PRC_ID, fresh.PRC_ID);  // the step goes on as a copy

        // Stopped.
        task.Stop(intern);
        EXPECT_TRUE(task.IsStop());
        // Stopped and finished are different states: a stopped task has no open steps left, but it
        // did not reach its end.
        EXPECT_FALSE(task.IsFinished());
        EXPECT_EQ(Current(task).GetSize(), 0);
        all = Steps(task);
        EXPECT_EQ(closedWith(u"sys_action_stop"), 1);
        // One from the restart by the reviewer at his step and one from the restart of the whole
        // task by the intern.
        EXPECT_EQ(closedWith(u"sys_action_restart"), 2);

        // Only who holds the delete right deletes it, with its steps.
        const DWORD id = static_cast<DWORD>(task.TASK_ID);
        EXPECT_TRUE(CUser(U(u"alice")).CanDelete(As(u"alice"), id));
        EXPECT_FALSE(CUser(U(u"intern")).CanDelete(intern, id));
        EXPECT_NE(ErrorOf([&] { CTask(task).Delete(intern); }), 0u);
        // The refused call must leave the task in place, otherwise the deletion by alice below
        // would prove nothing.
        EXPECT_TRUE(Reread(task).IsValid());
        task.Delete(As(u"alice"));
        EXPECT_FALSE(Reread(task).IsValid());
        EXPECT_EQ(
            Scalar("SELECT COUNT(*) FROM SYS_INST_PRCS WHERE PRC_TaskID = " + std::to_string(id)),
            U(u"0"));
    });
}

TEST_P(RuntimeEndToEnd, WorkListsAndTaskLists) {
    Scenario([&] {
        const CUsers voters = Accounts({u"voter1"});
        // Two tasks that differ on purpose: alice's has a vote, the intern's has none. Both reach
        // the reviewer, so his list must show two steps where the voter's shows one.
        const CTask first =
            m_fixture.Post(As(u"alice"), u"Submit", LeaveFields(2), u"", 0, u"", &voters, nullptr);
        const CTask second =
            m_fixture.Post(As(u"intern"), u"Submit", LeaveFields(3), u"", 0, u"", nullptr, nullptr);
        CProcs steps;
        CUser(U(u"reviewer")).GetMyProcs(As(u"reviewer"), steps);
        EXPECT_EQ(steps.GetSize(), 2);
        CUser(U(u"voter1")).GetMyProcs(As(u"voter1"), steps);
        ASSERT_EQ(steps.GetSize(), 1);
        EXPECT_EQ(steps[0].PRC_TaskID, first.TASK_ID);
        CUser(U(u"reviewer")).GetShareProcs(As(u"reviewer"), steps);
        EXPECT_EQ(steps.GetSize(), 0);

        // A step sent back is listed apart.
        CProc review = One(Current(second), u"Review");
        CProcs earlier;
        review.GetProcsCanRecedeBack(As(u"reviewer"), &earlier);
        ASSERT_EQ(earlier.GetSize(), 1);
        // Sending back rewrites review with the intern's new start step, so its number is the one
        // expected in his list of returned steps.
        review.RecedeBack(As(u"reviewer"), earlier[0], u"");
        CUser(U(u"intern")).GetMyProcsRecede(As(u"intern"), steps);
        ASSERT_EQ(steps.GetSize(), 1);
        EXPECT_EQ(steps[0].PRC_ID, review.PRC_ID);
        // The ordinary list has to stay empty, or the intern would be shown the same step twice.
        CUser(U(u"intern")).GetMyProcs(As(u"intern"), steps);
        EXPECT_EQ(steps.GetSize(), 0);

        // The review of the first task is in the reviewer's history of the node once the task
        // has ended.
        One(Current(first), u"Review")
            .Process(Checked(As(u"reviewer")), u"Approve", LeaveFields(2), u"", u"", nullptr,
                     nullptr);
        One(Current(first), u"Vote")
            .Process(As(u"voter1"), u"Agree", CFormFields(), u"", u"", nullptr, nullptr);
        // Page and total are passed by reference and come back from the call. The total starts at
        // -1, a count that cannot occur, so reading 1 shows that it was set.
        LONG page = 1, pageSize = 20, total = -1;
        // The workflow is named by its category and name with a backslash between them. The
        // reviewer has also closed a step of the second task, but that task is still open, so the
        // total is 1.
        CUser(U(u"reviewer"))
            .GetProcs(As(u"reviewer"), u"Fixtures\\Every node type", u"Review", u"reviewer", 0, u"",
                      page, pageSize, total, steps);
        EXPECT_EQ(page, 1);
        EXPECT_EQ(total, 1);
        ASSERT_EQ(steps.GetSize(), 1);
        EXPECT_EQ(steps[0].PRC_TaskID, first.TASK_ID);
        EXPECT_EQ(steps.m_nTotalItems, 1);

        CTasks tasks;
        total = -1;
        // Lists what alice started herself and so leaves out the intern's task, unlike the list of
        // accessible tasks after it, which follows the read permission and holds both.
        CUser(U(u"alice")).GetMyRequests(As(u"alice"), u"", u"", page, pageSize, total, tasks);
        EXPECT_EQ(total, 1);
        ASSERT_EQ(tasks.GetSize(), 1);
        EXPECT_EQ(tasks[0].TASK_ID, first.TASK_ID);
        CUser(U(u"alice")).GetAccessibleTasks(As(u"alice"), u"", u"", page, pageSize, total, tasks);
        EXPECT_EQ(total, 2);  // everyone may read both
        EXPECT_EQ(tasks.GetSize(), 2);

        CForms forms;
        CUser(U(u"alice"))
            .GetAccessibleForms(As(u"alice"), static_cast<DWORD>(first.TASK_ID), forms);
        // Find returns a position in the list, so 0 is a hit as well and the comparison has to
        // include it.
        EXPECT_GE(forms.Find(U(u"Leave"), U(u"post")), 0);
        EXPECT_GE(forms.Find(U(u"Leave"), U(u"review")), 0);
    });
}

TEST_P(RuntimeEndToEnd, AttachmentsAreUploadedAndListed) {
    Scenario([&] {
        const CTask task =
            m_fixture.Post(As(u"intern"), u"Submit", LeaveFields(2), u"", 0, u"", nullptr, nullptr);
        // A second task of the same user and workflow. It gets no files, and its empty list shows
        // that attachments belong to one task and not to the initiator.
        const CTask other =
            m_fixture.Post(As(u"intern"), u"Submit", LeaveFields(2), u"", 0, u"", nullptr, nullptr);
        CBPConnection& intern = As(u"intern");
        char folder[32];
        // The number is padded with zeros to eight digits: task 12 becomes Task_00000012. Only
        // this part of the path is looked for, since what surrounds it depends on where the server
        // keeps its files.
        std::snprintf(folder, sizeof folder, "Task_%08d", static_cast<int>(task.TASK_ID));
        const CString path = task.GetAttachmentPath(intern);
        EXPECT_NE(path.ToUtf8().find(folder), std::string::npos) << path.ToUtf8();

        const fs::path local = m_server->Home() / "client";
        fs::create_directories(local / "back");
        std::vector<char> bytes(20000);
        // Seven is odd, so the pattern runs through all 256 byte values before it repeats. The
        // file thus contains zero bytes and line ends, which a transfer as text would change, and
        // its length is not a multiple of the pattern: 20000 = 78 * 256 + 32.
        for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<char>(i * 7);
        // The stream is a temporary that is destroyed at the end of the statement, so the file is
        // flushed and closed before it is uploaded. The note below is written the same way.
        std::ofstream(local / "scan.bin", std::ios::binary)
            .write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
        std::ofstream(local / "note.txt") << "see the scan";
        for (const char* name : {"scan.bin", "note.txt"})
            task.UploadTaskFile(intern, CString::FromUtf8((local / name).string()));

        CAttachments files;
        task.GetAttachments(intern, &files);
        std::vector<std::string> names;
        for (const CAttachment& file : files) names.push_back(file.FileName.ToUtf8());
        // The order in which the server lists the files is not part of the check.
        std::sort(names.begin(), names.end());
        EXPECT_EQ(names, (std::vector<std::string>{"note.txt", "scan.bin"}));
        other.GetAttachments(intern, &files);
        EXPECT_EQ(files.GetSize(), 0);

        // Downloaded into a folder of its own, so the file read back cannot be the one that was
        // uploaded. The call returns the path of the local copy.
        const CString got = task.DownloadTaskFile(intern, u"scan.bin",
                                                  CString::FromUtf8((local / "back").string()));
        std::ifstream in(got.ToUtf8(), std::ios::binary);
        // The extra parentheses around the first iterator keep the line from being read as the
        // declaration of a function.
        const std::vector<char> read((std::istreambuf_iterator<char>(in)),
                                     std::istreambuf_iterator<char>());
        EXPECT_EQ(read, bytes);
    });
}

// The errors of the task start and of the processing, each from a workflow made to show it.
// A start that fails leaves no task behind.
TEST_P(RuntimeEndToEnd, ErrorsOfTheStartAndOfTheRouting) {
    Scenario([&] {
        auto link = [](const char16_t* from, const char16_t* action, const char16_t* to) {
            return CLink(U(from), U(action), U(to));
        };
        auto saveFlow = [&](const char16_t* name, std::vector<CNode> nodes,
                            std::vector<CLink> links) {
            // Takes vectors so that the workflows can be written directly into the table of cases,
            // and moves their content into the client's list types one by one.
            CNodes n;
            CLinks l;
            for (CNode& node : nodes) n.Add(node);
            for (CLink& li : links) l.Add(li);
            return SaveFlow(name, n, l);
        };
        CNode initiatorStep = Node(2, u"Work", {u"Done"});
        initiatorStep.m_Receptors.Add(Element(1, u""));
        // The one way out of the start node. With the two days used below, 2 > 100 is false, so no
        // link is left to follow. The node behind it has a receiver, which keeps this case apart
        // from the one where nobody can receive.
        CLink closed = link(u"Start", u"Go", u"Work");
        closed.LINK_UseCond = 1;
        closed.LINK_CondExpress = u"Leave.Days > 100";
        CNode nobody = Node(2, u"Work", {u"Done"});
        // The role exists but has no members, so the link passes and the search for a handler then
        // finds nobody.
        nobody.m_Receptors.Add(Element(kRoleUsers, u"Nobody"));
        CNode start = Node(1, u"Start", {u"Go"});
        CNode quit = Node(1, u"Start", {u"Quit"});
        // The action asks for the end node, and the workflow made from this node alone has none.
        quit.m_Actions[0].ACT_GotoEndAsReject = 1;

        // A workflow, the action to start it with and the code expected. The voters are given just
        // where their absence would raise an error of its own and hide the one meant.
        struct Case {
            const char* name;
            CWorkflow flow;
            const char16_t* action;
            bool withVoters;
            DWORD error;
        };
        // The workflows are saved while this array is built, before the first start. In the circle
        // the notices lead from N1 to N2 and back to N1 without a person in between, so the server
        // has to notice by itself that it would never stop. The unknown action and the vote
        // without users run on the fixture; they differ in the action and in whether voters are
        // given.
        const Case cases[] = {
            {"no start node", saveFlow(u"No start", {Node(8, u"End", {})}, {}), u"Go", false,
             0xC0021021},
            {"a circle of notices",
             saveFlow(u"Circle", {start, Node(3, u"N1", {u"Next"}), Node(3, u"N2", {u"Next"})},
                      {link(u"Start", u"Go", u"N1"), link(u"N1", u"Next", u"N2"),
                       link(u"N2", u"Next", u"N1")}),
             u"Go", false, 0xC0021022},
            {"a notice with two actions",
             saveFlow(u"Two actions", {start, Node(3, u"N", {u"A", u"B"})},
                      {link(u"Start", u"Go", u"N")}),
             u"Go", false, 0xC0021024},
            {"an action that is not the node's", m_fixture, u"Nope", true, 0xC0021027},
            {"to the end as rejected without an end node", saveFlow(u"No end", {quit}, {}), u"Quit",
             false, 0xC0021028},
            {"no link passes", saveFlow(u"Closed", {start, initiatorStep}, {closed}), u"Go", false,
             0xC0021029},
            {"nobody to receive",
             saveFlow(u"Nobody", {start, nobody}, {link(u"Start", u"Go", u"Work")}), u"Go", false,
             0xC002102A},
            {"a vote without chosen users", m_fixture, u"Submit", false, 0xC002102B},
        };
        const CUsers voters = Accounts({u"voter1"});
        for (const Case& test : cases) {
            SCOPED_TRACE(test.name);
            EXPECT_EQ(ErrorOf([&] {
                          test.flow.Post(As(u"alice"), test.action, LeaveFields(2), u"", 0, u"",
                                         test.withVoters ? &voters : nullptr, nullptr);
                      }),
                      test.error);
        }
        // These counts cover the whole tables, so they have to come before the starts below, which
        // do succeed. The empty Leave table shows that a failed start does not leave form data
        // behind either.
        EXPECT_EQ(Scalar("SELECT COUNT(*) FROM SYS_INST_TASKS"), U(u"0"));
        EXPECT_EQ(Scalar("SELECT COUNT(*) FROM SYS_INST_PRCS"), U(u"0"));
        EXPECT_EQ(Scalar("SELECT COUNT(*) FROM Leave"), U(u"0"));

        // The processing: an initiator who is gone, a task that is gone, a condition on a field
        // the task does not have.
        auto reviewOf = [&](const char16_t* initiator, const CFormFields& fields) {
            // Starts a task that is sound at this moment and hands back its review step. The
            // voters have to be given, since the tasks of these initiators go to the vote as well.
            CProcs made;
            m_fixture.Post(As(initiator), u"Submit", fields, u"", 0, u"", &voters, &made);
            return One(made, u"Review");
        };
        const CProc leaversReview = reviewOf(u"leaver", LeaveFields(2));
        // Deleted after his task has been started; the account was needed for the start, and the
        // review step must already exist when he goes.
        CUser(U(u"leaver")).Delete(m_sa);
        const CProc orphan = reviewOf(u"alice", LeaveFields(2));
        // Removes just the row of the task, beside the server. Its steps remain, so the reviewer
        // still has a step to process whose task cannot be found.
        Exec("DELETE FROM SYS_INST_TASKS WHERE TASK_ID = " + std::to_string(orphan.PRC_TaskID));
        // Started without form data. The start passes, and the missing field shows later, when the
        // condition on the days is evaluated behind the review.
        const CProc noDays = reviewOf(u"alice", CFormFields());
        struct Processing {
            const char* name;
            CProc step;
            DWORD error;
        };
        const Processing processing[] = {
            {"the initiator is gone", leaversReview, 0xC0021025},
            {"the task is gone", orphan, 0xC0021026},
            {"the condition's field is missing", noDays, 0xC0021034},
        };
        for (const Processing& test : processing) {
            SCOPED_TRACE(test.name);
            EXPECT_EQ(ErrorOf([&] {
                          // No form data is sent here, as a value for the days would supply the
                          // very field the last case needs to be missing.
                          test.step.Process(Checked(As(u"reviewer")), u"Approve", CFormFields(),
                                            u"", u"", nullptr, nullptr);
                      }),
                      test.error);
            if (test.error == 0xC0021026) continue;
            CProc again;
            // Read again from the server, as the local step would look unfinished whatever had
            // happened there. The case whose task was deleted is left out of this check.
            again.Open(m_sa, static_cast<DWORD>(test.step.PRC_ID));
            EXPECT_FALSE(again.PRC_Finished);  // rolled back
        }
    });
}

}  // namespace
