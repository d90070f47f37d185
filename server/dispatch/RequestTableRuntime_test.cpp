// The workflow runtime through the request layer: sessions of several users on their own
// connections drive the fixture workflow of every node type through the dispatcher, as the worker
// runs them (a request held for its data adapters is dispatched again once they are done), on
// SQLite and on PostgreSQL. Assertions are on replies and on database rows.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <thread>
#include <vector>

#include "foundation/protocol/ErrorCodes.h"
#include "foundation/protocol/RequestCodes.h"
#include "platform/net/testing/LoopbackPort.h"
#include "server/definitions/FlowDefinition.h"
#include "server/definitions/Workflow.h"
#include "server/directory/Role.h"
#include "server/dispatch/Dispatcher.h"
#include "server/dispatch/MailSettingsRequests.h"
#include "server/dispatch/ServerEvents.h"
#include "server/runtime/DataAdapters.h"
#include "server/runtime/ListFilter.h"
#include "server/runtime/ProcLink.h"
#include "server/runtime/RuntimeAccess.h"
#include "server/runtime/Task.h"
#include "server/runtime/WorkLists.h"
#include "server/runtime/WorkflowRuntime.h"
#include "server/runtime/testing/RuntimeFixture.h"
#include "server/runtime/testing/StatisticsSummary.h"
#include "server/shell/ServiceModule.h"
#include "server/shell/SuperAdministrator.h"
#include "server/store/TableCache.h"

namespace tessaron::server {
namespace {

namespace fs = std::filesystem;
namespace codes = protocol::request;
namespace reply = protocol::reply;
using server::CProc;
using server::CProcLinks;
using server::CProcs;
using server::CTask;

// The codes are kept as LONG, the type of Reply::code, so an expectation compares like with like.
// kError is also what Call puts into a Reply when the request ended in an exception. A request
// that answers with a record replies with a code of its own, such as reply::kProc or reply::kTask,
// so success is not kOk everywhere.
constexpr LONG kOk = protocol::kReplyTrue;
constexpr LONG kFalse = protocol::kReplyFalse;
constexpr LONG kError = protocol::kReplyError;

// Builds the parameter block that opens many requests. The fields carry no names: the server reads
// them by position, so their order, their number and the type each CField is made with belong to
// the request's format. A changed order would still compile here.
CBlock Params(std::initializer_list<CField> fields) {
    CBlock block;
    block.m_nType = CBlock::kParamType;
    for (const CField& f : fields) block.m_Fields.Add(f);
    return block;
}

// Turns a record into the block form in which requests carry it. Unset members travel with their
// defaults, which is why the tests can send a task with nothing but its id or a user with nothing
// but the account.
CBlock BlockOf(const CBPItem& record) {
    CBlock block;
    record.GetBlock(&block);
    return block;
}

// A form field is addressed as table and column joined by a dot, for example Leave.Days, and its
// value is handed over as text whatever the column's type is. The text "8" ends up in the Days
// column, which is reported as an int.
CBFormField Field(const char16_t* name, const CString& text) {
    CBFormField f;
    f.Name = name;
    f.Text = text;
    return f;
}

// A user named by account alone, as the requests take the chosen users and the user a list or a
// right is asked for.
CBUser UserRecord(const char16_t* account) {
    CBUser u;
    u.USER_Account = account;
    return u;
}

CString Text(const char* utf8) {
    return CString::FromUtf8(utf8);
}

// The outcome of one request in either form. A request that was answered has the reply's code and
// blocks with error 0; one that threw has kError, the exception's code and no blocks. The
// value-initialised Reply, code 0 and no blocks, is what Call returns when a held request went
// wrong, next to the test failure it has already recorded.
struct Reply {
    LONG code = 0;
    DWORD error = 0;
    CBlocks blocks;

    // Loads block i as the given record type. An index past the last block gives a default record
    // instead of reading out of range, so a reply that is too short shows up as a failed
    // comparison further on. The type is the caller's choice and is not checked against the block
    // here.
    template <class Record>
    Record Item(int i) const {
        Record r;
        if (i < blocks.GetSize()) r.LoadFromBlock(blocks[i]);
        return r;
    }
    // Reads every block from the given index on as a step. The reply to a start holds the task in
    // block 0 and the new steps after it, hence Steps(1) in the callers; without the offset the
    // task's block would be loaded as a step.
    std::vector<CProc> Steps(int from = 0) const {
        std::vector<CProc> steps;
        for (int i = from; i < blocks.GetSize(); ++i) steps.push_back(Item<CProc>(i));
        return steps;
    }
};

// The handlers in the order of the steps, so that an expectation checks order and number together.
// A shared step has no handler yet and gives an empty string, which the receiver policy test
// expects for policy 3.
std::vector<std::string> Accounts(const std::vector<CProc>& steps) {
    std::vector<std::string> out;
    for (const CProc& s : steps) out.push_back(CString(s.PRC_ProcUser).ToUtf8());
    return out;
}

// The moment the tests measure from: a task started before the clock is advanced has it as
// creation time, and deadlines are expected as this time plus a span counted in days.
const COleDateTime kStartTime = testing::RuntimeStart();

// The fixture behind each test: seeded people and one workflow, a dispatcher with the runtime
// installed, and one session per account, made at its first use. Requests run on the sessions' own
// connections, while most checks read the rows through the fixture's m_setup connection, so they
// see what the request left in the database and not only what it replied.
class RuntimeRequestsTest : public testing::RuntimeFixture {
protected:
    RuntimeRequestsTest() : RuntimeFixture("runtime") {}

    // A skip inside the base SetUp returns from the base method alone, so it has to be asked for
    // here; without the check the seeding would run on a backend that was not set up. The people
    // and the workflow are stored before the dispatcher is started over them.
    void SetUp() override {
        RuntimeFixture::SetUp();
        if (IsSkipped()) return;
        Seed();
        StartDispatcher({});
    }

    void TearDown() override {
        // Sessions go before the dispatcher, the same order as in StartDispatcher, so no session
        // outlives the dispatcher that served it.
        m_sessions.clear();
        m_dispatcher.reset();
    }

    // A dispatcher with the runtime installed over this test's clock; `profileLines` are added.
    void StartDispatcher(const std::vector<std::string>& profileLines) {
        // Tests call this again to change the profile. That destroys each session made so far: a
        // Session reference obtained from As before the call dangles afterwards and must be
        // fetched again, and an open transaction of such a session does not carry over. The
        // m_runtime pointer is replaced as well.
        m_sessions.clear();
        m_dispatcher.reset();
        const Profile profile = WriteProfile(profileLines);
        m_dispatcher = std::make_unique<RequestDispatcher>(
            DispatcherSettings::FromProfile(profile, m_home.Path()));
        // The runtime is built with a reference to the dispatcher, so the dispatcher has to exist
        // first, and the runtime is installed into it in a second step. The test's clock is passed
        // in, which makes creation times and deadlines exact values.
        auto runtime = MakeWorkflowRuntime(profile, m_home.Path(), *m_dispatcher, &m_clock);
        // The plain pointer is taken before the move two steps on, since the local unique_ptr is
        // empty after it. It lets tests flush the notices and reach the environment, and it is
        // valid as long as the dispatcher keeps the installed runtime.
        m_runtime = runtime.get();
        m_dispatcher->InstallRuntime(MakeRuntimeRequests(std::move(runtime)));
        // The definitions are cached, so they are marked for reading again from this test's
        // database. Tests that change a node or a user by plain SQL have to do the same, or the
        // server would go on with the cached row.
        MarkAllCachesForReload();
    }

    // Stores the accounts that differ in their rights and the workflow's permissions. The
    // reviewer, manager, starter, intern and voters used in the tests are not named here; the
    // seeded additions are the accounts that have something to be refused or a right to be shown.
    void Seed() {
        AddFixturePeople({{u"stranger"}, {u"auditor"}, {u"outsider"}, {u"flowadmin", 0x10}});
        // Everyone may start, the auditor may also read, and the admin may read and delete. The
        // refusal for the outsider uses the same right bit moved up by kRefuseShift, and it
        // outweighs the grant to everyone: the outsider's start ends in kErrNoStartRight. The
        // stranger has nothing but the start right, which makes it the usual account for refused
        // reads.
        CUserElements permissions;
        permissions.Add(Permission(kUserTypeEveryone, u"", kRightStart));  // everyone starts
        permissions.Add(Permission(kUserTypeAccount, u"outsider",
                                   kRightStart << kRefuseShift));  // but the outsider
        permissions.Add(Permission(kUserTypeAccount, u"auditor", kRightRead));
        permissions.Add(Permission(kUserTypeAccount, u"admin", kRightRead | kRightDelete));
        SaveFixtureWorkflow(permissions);
    }

    // Returns the account's session and creates it at the first call. Later calls give the same
    // session, so an open transaction or a noted password check carries over from one request to
    // the next. No login request runs: the session is simply filled as a logged-in one. The
    // reference holds until StartDispatcher or TearDown clears the map.
    Session& As(const char16_t* account) {
        auto& s = m_sessions[std::u16string(account)];
        if (!s) {
            s = std::make_unique<Session>();
            s->loggedIn = 1;
            s->account = CString(account);
            s->peer = "127.0.0.1";
            // A connection of its own per account keeps the sessions' transactions apart. Tests
            // depend on it when one session has work open while another session, or the fixture's
            // connection, looks at the same tables.
            s->connection = std::make_shared<Connection>();
            s->connection->SetOptions(ServerConnectionOptions());
            s->connection->Open(m_db->ConnectionString());
        }
        return *s;
    }

    // Dispatches as the worker does: a request held for its adapters is dispatched again when
    // the dispatcher is woken (the adapters have ended).
    Reply Call(Session& s, DWORD code, const std::vector<CBlock>& blocks) {
        // The package is built once and dispatched unchanged in each round, since a held request
        // is continued by dispatching the same request again on the same session.
        CPackage request;
        request.m_nCode = static_cast<LONG>(code);
        for (const CBlock& b : blocks) request.m_Blocks.Add(b);
        // One deadline for the whole call, not for each wait: a request that is held several times
        // still has 60 seconds in total before the test gives up on it.
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        for (;;) {
            // The count is read before the dispatch on purpose. Adapters may end between the
            // moment the request is parked and the start of the wait; with the earlier count that
            // wake already shows as a difference and the wait ends at once. Read after the park,
            // it would be missed and the loop would run to the deadline.
            const std::uint64_t wakes = m_dispatcher->WakeCount();
            // A fresh reply for each round, so nothing a parked attempt may have put into it
            // reaches the test.
            CPackage reply;
            try {
                m_dispatcher->Dispatch(0, s, request, reply);
                return {reply.m_nCode, 0, reply.m_Blocks};
            } catch (const RequestParked& parked) {
                // Work held for adapters is the one reason this helper can serve. Another reason
                // is recorded as a failure and ends the call, because waiting for a wake might
                // then wait for something that does not come.
                EXPECT_EQ(parked.reason, ParkReason::kHeldWork);
                if (parked.reason != ParkReason::kHeldWork) return {};
                // Waits by yielding until the wake count differs from the one noted before the
                // dispatch or the deadline passes. A changed count does not prove that this
                // request's adapters have ended; the next dispatch finds that out and may park
                // again.
                while (m_dispatcher->WakeCount() == wakes &&
                       std::chrono::steady_clock::now() < deadline)
                    std::this_thread::yield();
                if (std::chrono::steady_clock::now() >= deadline) {
                    ADD_FAILURE() << "the held request was not woken";
                    return {};
                }
            } catch (const CBPException& e) {
                // An exception is how the dispatcher reports a refused or failed request. Turned
                // into data here, its code can be compared with an expected error, and the test
                // goes on to look at what the failure left in the database.
                return {kError, static_cast<DWORD>(e.GetErrCode()), {}};
            }
        }
    }

    // Starts the fixture workflow with a leave of the given days. The days steer the route: above
    // 5 an approved review passes the notification node, so 8 takes that way and 3 does not.
    Reply Start(const char16_t* account, const char16_t* action, int days,
                std::vector<const char16_t*> chosen = {}, LONG priority = 0) {
        // The last two parameters count the form fields and the chosen users that follow. The 2
        // stands for the Leave.Days and Leave.Reason blocks behind the workflow's block; a third
        // field added here without raising it would be taken for something else, as the blocks are
        // told apart by these counts and their order.
        std::vector<CBlock> blocks = {
            Params({CField(CString(action)), CField(CString()), CField(priority),
                    CField(CString(u"memo")), CField(2), CField(static_cast<LONG>(chosen.size()))}),
            BlockOf(m_workflow), BlockOf(Field(u"Leave.Days", FormatString(u"%d", days))),
            BlockOf(Field(u"Leave.Reason", CString(u"holiday")))};
        for (const char16_t* u : chosen) blocks.push_back(BlockOf(UserRecord(u)));
        return Call(As(account), codes::kWorkflowPost, blocks);
    }

    // Processes a step with an action, as Start does with the same trailing layout: the counts of
    // fields and chosen users in the parameters, then the step, the fields and the users in that
    // order. Left empty, the fields change nothing in the form, which the tests use when the
    // action alone matters.
    Reply Process(const char16_t* account, const CBProc& step, const char16_t* action,
                  const char16_t* memo = u"", std::vector<CBFormField> fields = {},
                  std::vector<const char16_t*> chosen = {}) {
        std::vector<CBlock> blocks = {
            Params({CField(CString(action)), CField(CString()), CField(CString(memo)),
                    CField(static_cast<LONG>(fields.size())),
                    CField(static_cast<LONG>(chosen.size()))}),
            BlockOf(step)};
        // Fields come before users, matching the order of the two counts above; swapped, a user
        // record would be read as a form field.
        for (const CBFormField& f : fields) blocks.push_back(BlockOf(f));
        for (const char16_t* u : chosen) blocks.push_back(BlockOf(UserRecord(u)));
        // The account has just checked its password, as a client does before an action that
        // demands it (the flow's Approve does).
        As(account).ownPasswordCheckedAt = std::chrono::steady_clock::now();
        return Call(As(account), codes::kProcProcess, blocks);
    }

    // For requests that take one step record and nothing else.
    Reply OnStep(const char16_t* account, DWORD code, const CBProc& step) {
        return Call(As(account), code, {BlockOf(step)});
    }
    // Sends a task record with just the id filled in, so what the server answers about the task
    // has to come from its stored row and not from this record.
    Reply OnTask(const char16_t* account, DWORD code, LONG taskId) {
        CBTask task;
        task.TASK_ID = taskId;
        return Call(As(account), code, {BlockOf(task)});
    }

    // Reads the task's steps straight from the database over the fixture's connection. The order
    // is that in which the steps were made, which the approve road test spells out from Start to
    // End, and the index arguments of StepAt rest on it.
    CProcs Steps(LONG taskId) {
        CProcs steps;
        steps.OpenOfTask(m_setup, taskId);
        return steps;
    }
    // Finds the nth step made at a node, counted from 0. The count goes down only on a step whose
    // node matches, because the name is compared first: with nth 1 and the steps Start, Review,
    // Review, the first Review lowers it to 0 and the second is returned. Without a match an empty
    // step comes back, for which IsValid is false.
    CProc StepAt(LONG taskId, const char16_t* node, int nth = 0) {
        for (const CProc& s : Steps(taskId))
            if (s.PRC_NodeName == node && nth-- == 0) return s;
        return CProc();
    }
    // The current steps from a fresh read, so the result shows the state after the last request
    // and not the steps a test has kept from earlier replies.
    CProcs Current(LONG taskId) {
        CProcs current;
        Steps(taskId).GetCurrent(current);
        return current;
    }
    CTask TaskRow(LONG taskId) {
        CTask task;
        task.Open(m_setup, taskId);
        return task;
    }
    // The stored value as text, whatever the column type is, so tests compare it with strings such
    // as "3". They use it to tell whether a request's form data was saved or rolled back.
    CString LeaveDays(LONG taskId) {
        return Scalar("SELECT Days FROM Leave WHERE TaskID=" + std::to_string(taskId));
    }

    // Declared before the sessions and therefore destroyed after them, should the members be
    // destroyed without TearDown having cleared them.
    std::unique_ptr<RequestDispatcher> m_dispatcher;
    // Not owned: the runtime belongs to the requests installed in the dispatcher. It changes with
    // each StartDispatcher.
    server::WorkflowRuntime* m_runtime = nullptr;
    // Keyed by the account's text, not by the literal's address, so the same name written at two
    // places finds the same session.
    std::map<std::u16string, std::unique_ptr<Session>> m_sessions;
};

// With 8 days the join And waits for three arrivals: the notification step behind the review and
// one vote from each chosen user. The order here is review, voter1, voter2, so the last vote
// completes it, and And, Adapter, Approve and End are all passed within that one request.
TEST_P(RuntimeRequestsTest, TheApproveRoadPassesEveryAutomaticNodeAndTheJoin) {
    // Start: a processing step for the reviewer and a vote step per chosen user.
    const Reply started = Start(u"starter", u"Submit", 8, {u"voter1", u"voter2"});
    ASSERT_EQ(started.code, kOk) << std::hex << started.error;
    const CTask task = started.Item<CTask>(0);
    const LONG id = task.TASK_ID;
    EXPECT_EQ(task.TASK_CreateTime, kStartTime)
        << "the task's creation time is the runtime's clock";
    const std::vector<CProc> first = started.Steps(1);
    // An ASSERT, because the three elements are indexed below; a shorter list has to end the test
    // here.
    ASSERT_EQ(first.size(), 3u);
    EXPECT_EQ(Accounts(first), (std::vector<std::string>{"reviewer", "voter1", "voter2"}));
    const CProc review = first[0];
    EXPECT_EQ(review.PRC_RecvTime, kStartTime);
    EXPECT_EQ(review.PRC_ExpireProcFrom, kStartTime + COleDateTimeSpan(1.0)) << "24 hours";
    // Spans are counted in days: 1.0 is the 24 hours after which the step expires, and 4.5 / 24 =
    // 0.1875 is the four and a half hours after which the handler is reminded of it.
    EXPECT_EQ(review.PRC_ExpireNotifyFrom, kStartTime + COleDateTimeSpan(4.5 / 24));
    EXPECT_EQ(first[1].PRC_ExpireProcFrom.m_dt, 0.0) << "a vote step has no deadline";
    // The start step is not among the blocks of the reply, which holds the new steps. It is read
    // from the database, already finished with the action that started the task.
    const CProc start = StepAt(id, u"Start");
    EXPECT_TRUE(start.PRC_Finished);
    EXPECT_EQ(start.PRC_SelActName, CString(u"Submit"));
    EXPECT_EQ(start.PRC_FormFile, CString(u"Leave__0001__post.asp"));

    // Leave.Days > 5: the review goes to the notification node, which waits at the join.
    m_clock.Advance(COleDateTimeSpan(1.0 / 24));
    Reply r = Process(u"reviewer", review, u"Approve", u"fine");
    ASSERT_EQ(r.code, kOk) << std::hex << r.error;
    EXPECT_EQ(r.blocks.GetSize(), 0) << "no step of a person was made";
    const CProc notify = StepAt(id, u"Notify");
    ASSERT_TRUE(notify.IsValid());
    EXPECT_TRUE(notify.PRC_Finished);
    EXPECT_EQ(notify.PRC_SelActName, CString(u"Next"));
    // A branch that waits at a join is stored as a link without a target: PL_ProcIDFrom is the
    // step that arrived, PL_SPM1 names the join's node and PL_ProcIDTo is still NULL. The join's
    // own step does not exist until the last branch is in, so its absence is checked along with
    // the link.
    EXPECT_EQ(Count("SELECT COUNT(*) FROM SYS_INST_PRCLNKS WHERE PL_SPM1=N'And' AND PL_ProcIDTo "
                    "IS NULL AND PL_ProcIDFrom=" +
                    std::to_string(notify.PRC_ID)),
              1);
    EXPECT_FALSE(StepAt(id, u"And").IsValid());

    // The first vote waits too; the second makes the join fire and routing runs to the end.
    r = Process(u"voter1", first[1], u"Agree");
    ASSERT_EQ(r.code, kOk) << std::hex << r.error;
    EXPECT_FALSE(StepAt(id, u"And").IsValid());
    // Two links wait now, the notification's and the first vote's. The second vote is the one
    // still missing.
    EXPECT_EQ(Count("SELECT COUNT(*) FROM SYS_INST_PRCLNKS WHERE PL_SPM1=N'And'"), 2);
    r = Process(u"voter2", first[2], u"Agree");
    ASSERT_EQ(r.code, kOk) << std::hex << r.error;

    const CProc join = StepAt(id, u"And");
    ASSERT_TRUE(join.IsValid());
    // When the join fires, the waiting links are given its step as their target, and together with
    // the last arrival three links lead to it. PL_SPM1 is emptied at the same time; a value left
    // there would make a branch look as if it were still waiting.
    EXPECT_EQ(Count("SELECT COUNT(*) FROM SYS_INST_PRCLNKS WHERE PL_ProcIDTo=" +
                    std::to_string(join.PRC_ID)),
              3)
        << "the notification step and both votes lead to the join";
    EXPECT_EQ(Count("SELECT COUNT(*) FROM SYS_INST_PRCLNKS WHERE PL_SPM1 IS NOT NULL"), 0);
    // The full history in the order the steps were made. Notify stands after both votes because
    // the vote steps were already created by the start, while Notify was made when the review was
    // approved.
    std::vector<std::string> nodes;
    for (const CProc& s : Steps(id)) {
        nodes.push_back(CString(s.PRC_NodeName).ToUtf8());
        EXPECT_TRUE(s.PRC_Finished) << CString(s.PRC_NodeName).ToUtf8();
    }
    EXPECT_EQ(nodes, (std::vector<std::string>{"Start", "Review", "Vote", "Vote", "Notify", "And",
                                               "Adapter", "Approve", "End"}));
    const CTask done = TaskRow(id);
    EXPECT_TRUE(done.TASK_Finished);
    EXPECT_TRUE(done.IsApproved());
    // Stored times keep six decimals of a day.
    EXPECT_NEAR(done.TASK_FinishTime.m_dt, (kStartTime + COleDateTimeSpan(1.0 / 24)).m_dt, 1e-5);
    // The adapter ran before the commit and wrote the task's leave into the archive.
    Connection archive;
    // The archive is reached through a connection string of its own, and the row is read there to
    // show that the adapter's write has arrived.
    archive.Open(ArchiveConnectionString());
    Recordset rows;
    rows.Open(u"SELECT Days, Reason FROM Archive", archive);
    // Without a row the reads below would have nothing to read, so the test ends here. The values
    // are compared as text, which hides how each backend types the columns.
    ASSERT_FALSE(rows.IsEOF());
    EXPECT_EQ(rows.GetValue(0L).ToString(), CString(u"8"));
    EXPECT_EQ(rows.GetValue(1L).ToString(), CString(u"holiday"));
    // The finished task waits to be folded into the statistics summary; folded in, the summary is
    // what a recount of the history gives.
    EXPECT_EQ(Count("SELECT COUNT(*) FROM SYS_INST_STATS_PENDING WHERE PEND_TaskID=" +
                    std::to_string(id)),
              1);
    testing::ExpectKeptSummaryEqualsRebuilt(m_setup, "the approve road");
}

// Unlike And, the Or node passes with the first arrival. The reviewer rejects while both votes are
// open, so Or fires at once, the votes that can no longer matter are closed, and the task ends as
// rejected.
TEST_P(RuntimeRequestsTest, TheRejectRoadPassesTheOrAndClosesTheRivalVotes) {
    const Reply started = Start(u"starter", u"Submit", 2, {u"voter1", u"voter2"});
    ASSERT_EQ(started.code, kOk) << std::hex << started.error;
    const LONG id = started.Item<CTask>(0).TASK_ID;
    const Reply r = Process(u"reviewer", started.Item<CProc>(1), u"Reject", u"no");
    ASSERT_EQ(r.code, kOk) << std::hex << r.error;

    const CProc orStep = StepAt(id, u"Or");
    ASSERT_TRUE(orStep.IsValid());
    // Both votes are closed by the server, not by their handlers, which shows in the empty action
    // name. Each still gets a link to the Or step, so the history leads from the closed votes to
    // the node that closed them.
    for (int i = 0; i < 2; ++i) {
        const CProc vote = StepAt(id, u"Vote", i);
        EXPECT_TRUE(vote.PRC_Finished);
        EXPECT_TRUE(vote.PRC_SelActName.IsEmpty()) << "closed without an action";
        EXPECT_EQ(Count("SELECT COUNT(*) FROM SYS_INST_PRCLNKS WHERE PL_ProcIDFrom=" +
                        std::to_string(vote.PRC_ID) +
                        " AND PL_ProcIDTo=" + std::to_string(orStep.PRC_ID)),
                  1);
    }
    EXPECT_EQ(StepAt(id, u"Review").PRC_Note, CString(u"no"));
    EXPECT_TRUE(StepAt(id, u"Reject").IsValid());
    EXPECT_TRUE(StepAt(id, u"End").IsValid());
    const CTask done = TaskRow(id);
    EXPECT_TRUE(done.TASK_Finished);
    EXPECT_TRUE(done.IsRejected());
    EXPECT_EQ(Current(id).GetSize(), 0);
    testing::ExpectKeptSummaryEqualsRebuilt(m_setup, "the reject road");
}

// A table of starts. A case with an error ends after the checks that nothing was stored, so its
// handlers and approveReject values are not looked at; a started case is compared by the handlers
// of its new steps and by the task's decision, where 2 is the rejected state that Cancel leads to.
TEST_P(RuntimeRequestsTest, StartsThatRouteOrFailAsTheDefinitionSays) {
    struct Case {
        const char* name;
        const char16_t* account;
        const char16_t* action;
        std::vector<const char16_t*> chosen;
        DWORD error;                        // 0: started
        std::vector<std::string> handlers;  // of the new steps
        LONG approveReject;
    };
    // The first and the third case differ in the account alone. The intern starts without chosen
    // users because the filter on the initiator closes the way to the vote, whereas the starter
    // reaches the vote node, which cannot make steps for nobody, and the whole start fails.
    const Case cases[] = {
        {"the initiator filter keeps the intern out of the vote",
         u"intern",
         u"Submit",
         {},
         0,
         {"reviewer"},
         0},
        {"cancel goes to the end as rejected", u"starter", u"Cancel", {}, 0, {}, 2},
        {"a vote needs its chosen users",
         u"starter",
         u"Submit",
         {},
         tessaron::kErrNoChosenUsers,
         {},
         0},
        {"an action the start node lacks", u"starter", u"Fly", {}, tessaron::kErrNoAction, {}, 0},
        {"a refused start right", u"outsider", u"Submit", {}, tessaron::kErrNoStartRight, {}, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Taken anew for each case, since tasks of earlier cases stay. The same number serves for
        // the Leave table further down because each started task has one row there: after the
        // first two cases both tables hold 2, and a failed start must leave both at 2.
        const long tasksBefore = Count("SELECT COUNT(*) FROM SYS_INST_TASKS");
        const Reply r = Start(c.account, c.action, 3, c.chosen);
        if (c.error != 0) {
            EXPECT_EQ(r.error, c.error) << std::hex << r.error;
            EXPECT_EQ(Count("SELECT COUNT(*) FROM SYS_INST_TASKS"), tasksBefore);
            EXPECT_EQ(Count("SELECT COUNT(*) FROM Leave"), tasksBefore) << "no form data stays";
            continue;
        }
        ASSERT_EQ(r.code, kOk) << std::hex << r.error;
        EXPECT_EQ(Accounts(r.Steps(1)), c.handlers);
        // The decision is read from the stored task and not from the reply, so it shows what the
        // routing has written.
        EXPECT_EQ(TaskRow(r.Item<CTask>(0).TASK_ID).TASK_ApproveReject, c.approveReject);
    }
    // A priority outside 0..2 starts the task with priority 0.
    const Reply urgent = Start(u"intern", u"Submit", 3, {}, 5);
    // The start sends priority 5. It is not refused; the task is stored with 0 instead.
    ASSERT_EQ(urgent.code, kOk);
    EXPECT_EQ(TaskRow(urgent.Item<CTask>(0).TASK_ID).TASK_Priority, 0);
}

// The same review node under different receiver policies, with the reviewer present or out. The
// start is made by the intern, so the review is the only new step and its handler, or its share
// users, show the policy's choice.
TEST_P(RuntimeRequestsTest, ReceiverPoliciesChooseHandlersOrShareTheStep) {
    struct Case {
        int policy;
        bool reviewerOut;
        std::vector<std::string> handlers;  // empty: one shared step
        std::vector<std::string> shares;
    };
    // Policy 1 with the reviewer out and policy 2 with the reviewer out both end at the manager,
    // but by different ways: the agent named in the reviewer's record in the one case, the next
    // receiver of the node in the other. The empty handler of the last case is the shared step,
    // which belongs to nobody until it is picked up.
    const Case cases[] = {
        {1, false, {"reviewer"}, {}},
        {1, true, {"manager"}, {}},  // out: the reviewer's agent
        {2, true, {"manager"}, {}},  // the first receiver not out
        {3, false, {""}, {"reviewer", "manager"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.policy);
        // Written by SQL behind the server's back, so the caches are marked for reload before the
        // start; otherwise the case would run with the policy of the case before it.
        Exec("UPDATE SYS_BPS_NODES SET NODE_RecpPolicy=" + std::to_string(c.policy) +
             " WHERE NODE_NodeName=N'Review'");
        // The agent is set in each case and the out mark is the only thing that changes. The first
        // case therefore also shows that an agent alone does not take over the step of a user who
        // is there.
        Exec(std::string("UPDATE SYS_BPS_USERS SET USER_IsOut=") + (c.reviewerOut ? "1" : "0") +
             ", USER_Agent=N'manager' WHERE USER_Account=N'reviewer'");
        MarkAllCachesForReload();
        const Reply r = Start(u"intern", u"Submit", 3);
        ASSERT_EQ(r.code, kOk) << std::hex << r.error;
        const std::vector<CProc> steps = r.Steps(1);
        EXPECT_EQ(Accounts(steps), c.handlers);
        std::vector<std::string> shares;
        CUsers users;
        // The guard covers a start that made no step, where the handler comparison has already
        // failed. For a step that is not shared the list stays empty, which is what those cases
        // expect.
        if (!steps.empty()) steps[0].LoadShareUsers(m_setup, users);
        for (const CUser& u : users) shares.push_back(CString(u.USER_Account).ToUtf8());
        EXPECT_EQ(shares, c.shares);
        EXPECT_EQ(!steps.empty() && steps[0].PRC_IsShareProc, !c.shares.empty());
    }
}

// Follows one shared step through its life. Each move closes the current record and makes a new
// one, so an older copy of the step, such as `shared`, keeps pointing at a finished record; the
// test uses this on purpose to ask for moves that are no longer possible.
TEST_P(RuntimeRequestsTest, ASharedStepIsPickedUpGivenBackAndProcessedByOne) {
    Exec("UPDATE SYS_BPS_NODES SET NODE_RecpPolicy=3 WHERE NODE_NodeName=N'Review'");
    MarkAllCachesForReload();
    const Reply started = Start(u"intern", u"Submit", 3);
    ASSERT_EQ(started.code, kOk) << std::hex << started.error;
    const LONG id = started.Item<CTask>(0).TASK_ID;
    const CProc shared = started.Item<CProc>(1);

    auto shareList = [&](const char16_t* account) {
        return Call(As(account), codes::kUserGetShareProcs, {BlockOf(UserRecord(account))});
    };
    EXPECT_EQ(shareList(u"reviewer").blocks.GetSize(), 1);
    // Being one of the share users is not enough to process the step. It has to be picked up
    // first, which turns it into a step with a handler.
    EXPECT_EQ(Process(u"reviewer", shared, u"Approve").error, tessaron::kErrStepNotPickedUp);
    // The session's account and the named user are separate arguments, so a request made for
    // somebody else can be tried. The reviewer naming the manager is refused with kErrOtherAccount
    // although both are share users.
    auto pickup = [&](const char16_t* session, const char16_t* named, const CBProc& step) {
        return Call(As(session), codes::kProcPickup, {BlockOf(UserRecord(named)), BlockOf(step)});
    };
    EXPECT_EQ(pickup(u"stranger", u"stranger", shared).error, tessaron::kErrNotShareUser);
    EXPECT_EQ(pickup(u"reviewer", u"manager", shared).error, tessaron::kErrOtherAccount);

    // The pickup closes the shared step with sys_action_pickup and answers with a new step that
    // has a handler but keeps the share mark. The record is needed again below, to be given back.
    const Reply mine = pickup(u"manager", u"manager", shared);
    ASSERT_EQ(mine.code, reply::kProc) << std::hex << mine.error;
    const CProc picked = mine.Item<CProc>(0);
    EXPECT_EQ(picked.PRC_ProcUser, CString(u"manager"));
    EXPECT_TRUE(picked.PRC_IsShareProc);
    EXPECT_FALSE(picked.PRC_Finished);
    EXPECT_EQ(StepAt(id, u"Review").PRC_SelActName, CString(u"sys_action_pickup"));
    // Both requests name the old shared step, now finished. The answer depends on who asks:
    // another share user learns that somebody else has it, the one who holds it that he has
    // already picked it up.
    const Reply second = pickup(u"reviewer", u"reviewer", shared);
    EXPECT_EQ(second.error, tessaron::kErrPickedUpByOther);
    EXPECT_EQ(pickup(u"manager", u"manager", shared).error, tessaron::kErrAlreadyPickedUp);
    // With the shared step closed it also leaves the list of the user who did not get it.
    EXPECT_EQ(shareList(u"reviewer").blocks.GetSize(), 0);

    // Given back: a new shared step for the same users, in their stored order.
    const Reply back = Call(As(u"manager"), codes::kProcGiveBack,
                            {BlockOf(UserRecord(u"manager")), BlockOf(picked)});
    ASSERT_EQ(back.code, reply::kProc) << std::hex << back.error;
    const CProc again = back.Item<CProc>(0);
    EXPECT_TRUE(again.PRC_ProcUser.IsEmpty());
    CUsers users;
    // The share users are loaded from the stored rows of the new step, so this shows that they
    // were written again for it and not merely left with the old one.
    again.LoadShareUsers(m_setup, users);
    ASSERT_EQ(users.GetSize(), 2);
    EXPECT_EQ(users[0].USER_Account, CString(u"reviewer"));
    EXPECT_EQ(users[1].USER_Account, CString(u"manager"));
    // There are three Review steps by now: index 0 is the shared one that was picked up, index 1
    // the manager's that was given back, and index 2 the new shared one. The second attempt to
    // give back names the manager's record, which is finished.
    EXPECT_EQ(StepAt(id, u"Review", 1).PRC_SelActName, CString(u"sys_action_giveback"));
    EXPECT_EQ(Call(As(u"manager"), codes::kProcGiveBack,
                   {BlockOf(UserRecord(u"manager")), BlockOf(picked)})
                  .error,
              tessaron::kErrGiveBackFinished);

    // Picks up `again`, the step made by giving back; `shared` is closed and could not be taken.
    // The intern's task has no vote and, with 3 days, no notification, so this one approval ends
    // it.
    const Reply taken = pickup(u"reviewer", u"reviewer", again);
    ASSERT_EQ(taken.code, reply::kProc);
    const Reply done = Process(u"reviewer", taken.Item<CProc>(0), u"Approve");
    ASSERT_EQ(done.code, kOk) << std::hex << done.error;
    EXPECT_TRUE(TaskRow(id).TASK_Finished);
}

// A step travels from the reviewer to the manager, back to the initiator at Start and from there
// straight back to the manager. Each move finishes the record it starts from with its own
// sys_action name, and the tests find these records by their index at the node.
TEST_P(RuntimeRequestsTest, ForwardRecedeAndJumpBackMoveTheStepBetweenHandlers) {
    const Reply started = Start(u"intern", u"Submit", 3);
    ASSERT_EQ(started.code, kOk) << std::hex << started.error;
    const LONG id = started.Item<CTask>(0).TASK_ID;
    const CProc review = started.Item<CProc>(1);

    // An empty account is caught as a bad request before the step is touched; the forward that
    // follows with the same record still works.
    EXPECT_EQ(Call(As(u"reviewer"), codes::kProcForward,
                   {Params({CField(CString()), CField(CString())}), BlockOf(review)})
                  .error,
              kErrBadRequest)
        << "a step for nobody";
    const Reply forwarded =
        Call(As(u"reviewer"), codes::kProcForward,
             {Params({CField(CString(u"manager")), CField(CString(u"yours"))}), BlockOf(review)});
    ASSERT_EQ(forwarded.code, reply::kProc) << std::hex << forwarded.error;
    // The forwarded step is a new record with the manager as handler. The reviewer's record stays
    // as history, with the forward's text as its note.
    const CProc managers = forwarded.Item<CProc>(0);
    EXPECT_EQ(managers.PRC_ProcUser, CString(u"manager"));
    EXPECT_EQ(StepAt(id, u"Review").PRC_SelActName, CString(u"sys_action_forward"));
    EXPECT_EQ(StepAt(id, u"Review").PRC_Note, CString(u"yours"));
    // Two refusals for two reasons: the reviewer may not process the new step because it is the
    // manager's, and may not forward his own old one because it is finished.
    EXPECT_EQ(Process(u"reviewer", managers, u"Approve").error, tessaron::kErrNotStepHandler);
    EXPECT_EQ(Call(As(u"reviewer"), codes::kProcForward,
                   {Params({CField(CString(u"stranger")), CField(CString())}), BlockOf(review)})
                  .error,
              tessaron::kErrStepFinished)
        << "a step moved on cannot be moved again";

    // Jump back is for a step that a recede made: from any other it is refused, nothing closes.
    const Reply notRecede = Call(As(u"manager"), codes::kProcJumpToRecedeFrom,
                                 {Params({CField(CString()), CField(CString())}), BlockOf(managers),
                                  BlockOf(Field(u"Leave.Days", CString(u"7")))});
    EXPECT_EQ(notRecede.error, tessaron::kErrNotRecedeStep);
    // The refused request carried 7 days. One step still open and the days not 7 show together
    // that neither the move nor the form data went through.
    EXPECT_EQ(Current(id).GetSize(), 1);
    EXPECT_NE(LeaveDays(id), CString(u"7"));

    // The start step is the one step the task may be sent back to; the forwarded record is not.
    const Reply offers = OnStep(u"manager", codes::kProcGetProcsCanRecedeBack, managers);
    ASSERT_EQ(offers.code, reply::kProcs);
    ASSERT_EQ(offers.blocks.GetSize(), 1);
    const CProc start = offers.Item<CProc>(0);
    EXPECT_EQ(start.PRC_NodeName, CString(u"Start"));
    // The step to go back to comes first and the step being left second. In the other order the
    // current step would be taken for the target.
    auto recede = [&](const CBProc& target) {
        return Call(As(u"manager"), codes::kProcRecedeBack,
                    {Params({CField(CString(u"more days"))}), BlockOf(target), BlockOf(managers)});
    };
    // The Review step found here is the one the forward closed. It is not among the offered steps,
    // and asking for it by hand is refused just the same.
    EXPECT_EQ(recede(StepAt(id, u"Review")).error, tessaron::kErrRecedeTarget);
    const Reply receded = recede(start);
    ASSERT_EQ(receded.code, reply::kProc) << std::hex << receded.error;
    const CProc back = receded.Item<CProc>(0);
    EXPECT_EQ(back.PRC_NodeName, CString(u"Start"));
    EXPECT_EQ(back.PRC_ProcUser, CString(u"intern"));
    EXPECT_TRUE(back.PRC_IsRecedeProc);
    // Index 1 at Review is the manager's record; index 0 is the reviewer's, closed by the forward.
    EXPECT_EQ(StepAt(id, u"Review", 1).PRC_SelActName, CString(u"sys_action_recedeback"));
    // A step that was sent back is listed apart from the ordinary work: the intern finds it in the
    // recede list and his normal list stays empty. Checking both keeps it from being shown twice.
    EXPECT_EQ(Call(As(u"intern"), codes::kUserGetMyProcsRecede, {BlockOf(UserRecord(u"intern"))})
                  .blocks.GetSize(),
              1);
    EXPECT_EQ(Call(As(u"intern"), codes::kUserGetMyProcs, {BlockOf(UserRecord(u"intern"))})
                  .blocks.GetSize(),
              0);
    // The way back is known from the step itself: the request answers with the manager's step that
    // sent the task here, the one a jump returns to.
    const Reply senders = OnStep(u"intern", codes::kProcGetRecedeFromProcs, back);
    ASSERT_EQ(senders.blocks.GetSize(), 1);
    EXPECT_EQ(senders.Item<CProc>(0).PRC_ID, managers.PRC_ID);

    // Jumping back saves the form data and re-creates the step that sent the task back.
    const Reply jumped = Call(As(u"intern"), codes::kProcJumpToRecedeFrom,
                              {Params({CField(CString()), CField(CString(u"done"))}), BlockOf(back),
                               BlockOf(Field(u"Leave.Days", CString(u"4")))});
    ASSERT_EQ(jumped.code, kOk) << std::hex << jumped.error;
    ASSERT_EQ(jumped.blocks.GetSize(), 1);
    // This reply has the step in block 0, without a task before it as a start has. The manager
    // gets a new record that is no longer marked as receded, so it is ordinary work again.
    const CProc returned = jumped.Item<CProc>(0);
    EXPECT_EQ(returned.PRC_ProcUser, CString(u"manager"));
    EXPECT_FALSE(returned.PRC_IsRecedeProc);
    // The jump is not an action of the workflow, yet it saves the form fields sent with it: 3 days
    // became 4. The refused jump above left the field alone.
    EXPECT_EQ(LeaveDays(id), CString(u"4"));
    EXPECT_EQ(StepAt(id, u"Start", 1).PRC_SelActName, CString(u"sys_action_jumptorecedefrom"));
    ASSERT_EQ(Process(u"manager", returned, u"Approve").code, kOk);
    EXPECT_TRUE(TaskRow(id).TASK_Finished);
}

// A step that reaches a handler who already holds an open step at its node in the task joins that
// step: the handler keeps one step there, and the move is linked to it.
TEST_P(RuntimeRequestsTest, AStepForwardedToAHandlerWithAnOpenStepAtItsNodeJoinsThatStep) {
    const Reply started = Start(u"starter", u"Submit", 8, {u"voter1", u"voter2"});
    ASSERT_EQ(started.code, kOk) << std::hex << started.error;
    const LONG id = started.Item<CTask>(0).TASK_ID;
    const std::vector<CProc> first = started.Steps(1);
    ASSERT_EQ(Accounts(first), (std::vector<std::string>{"reviewer", "voter1", "voter2"}));

    const Reply forwarded =
        Call(As(u"voter1"), codes::kProcForward,
             {Params({CField(CString(u"voter2")), CField(CString())}), BlockOf(first[1])});
    // The reply does not carry a new step but the one voter2 already had, so a caller must not
    // assume that a forward makes a record.
    ASSERT_EQ(forwarded.code, reply::kProc) << std::hex << forwarded.error;
    EXPECT_EQ(forwarded.Item<CProc>(0).PRC_ID, first[2].PRC_ID) << "voter2's own vote step";
    // One open step for voter2, counted over the whole task. A second one would let the same
    // person vote twice.
    EXPECT_EQ(Count("SELECT COUNT(*) FROM SYS_INST_PRCS WHERE PRC_TaskID=" + std::to_string(id) +
                    " AND PRC_ProcUser=N'voter2' AND PRC_Finished=0"),
              1);
    EXPECT_EQ(Count("SELECT COUNT(*) FROM SYS_INST_PRCLNKS WHERE PL_ProcIDFrom=" +
                    std::to_string(first[1].PRC_ID) +
                    " AND PL_ProcIDTo=" + std::to_string(first[2].PRC_ID)),
              1);
    // Three steps were open after the start and voter1's is finished by the forward, which leaves
    // two.
    EXPECT_EQ(Current(id).GetSize(), 2) << "the review and the one vote left";
}

TEST_P(RuntimeRequestsTest, NodeFlagsDecideWhichMovesAHandlerMay) {
    // The flag is set on the review node by SQL and the caches are marked, so the start below
    // already runs with it. With this value the node refuses to let its handler forward, recede or
    // restart.
    Exec("UPDATE SYS_BPS_NODES SET NODE_Flag=2 WHERE NODE_NodeName=N'Review'");
    MarkAllCachesForReload();
    const Reply started = Start(u"intern", u"Submit", 3);
    ASSERT_EQ(started.code, kOk);
    const CProc review = started.Item<CProc>(1);
    const LONG id = started.Item<CTask>(0).TASK_ID;
    EXPECT_EQ(Call(As(u"reviewer"), codes::kProcForward,
                   {Params({CField(CString(u"manager")), CField(CString())}), BlockOf(review)})
                  .error,
              tessaron::kErrNodeRefuses);
    // Start is the step a review may otherwise be sent back to, as the test of the moves shows.
    // The refusal therefore comes from the node's setting and not from a wrong target.
    EXPECT_EQ(Call(As(u"reviewer"), codes::kProcRecedeBack,
                   {Params({CField(CString())}), BlockOf(StepAt(id, u"Start")), BlockOf(review)})
                  .error,
              tessaron::kErrNodeRefuses);
    EXPECT_EQ(OnStep(u"reviewer", codes::kProcRestart, review).error, tessaron::kErrNodeRefuses);
    // Requests on the task as a whole answer with another error than those on a step. They ask
    // whether the account may control the task, which the reviewer could only have through the
    // node.
    for (DWORD code : {codes::kTaskSuspend, codes::kTaskStop, codes::kTaskRestart})
        EXPECT_EQ(OnTask(u"reviewer", code, id).error, tessaron::kErrTaskControl)
            << std::hex << code;
    EXPECT_EQ(Current(id).GetSize(), 1) << "nothing moved";
}

// One task is taken through each kind of control in turn, and each section builds on the state the
// previous one leaves. The clock stands still unless it is advanced, which is why the recorded
// suspension time can be compared exactly.
TEST_P(RuntimeRequestsTest, SuspendResumeStopAndRestartKeepTheStepHistory) {
    const Reply started = Start(u"starter", u"Submit", 3, {u"voter1", u"voter2"});
    ASSERT_EQ(started.code, kOk) << std::hex << started.error;
    const LONG id = started.Item<CTask>(0).TASK_ID;
    // The review node does not allow suspending, and the stranger has no step at all; the
    // initiator may, through the vote nodes.
    EXPECT_EQ(OnTask(u"reviewer", codes::kTaskSuspend, id).error, tessaron::kErrTaskControl);
    EXPECT_EQ(OnTask(u"stranger", codes::kTaskSuspend, id).error, tessaron::kErrTaskControl);
    EXPECT_EQ(OnTask(u"starter", codes::kTaskResume, id).error, tessaron::kErrTaskNotSuspended);

    m_clock.Advance(COleDateTimeSpan(1.0));
    // Noted before the request, because the records of the suspension are written later, at the
    // resumption, and have to carry this earlier time and not the time of resuming.
    const COleDateTime suspendedAt = m_clock.Now();
    Reply r = OnTask(u"starter", codes::kTaskSuspend, id);
    ASSERT_EQ(r.code, reply::kTask) << std::hex << r.error;
    EXPECT_TRUE(r.Item<CTask>(0).IsSuspend());
    // Start, the review and two votes. The suspension is kept in the task's row alone for now.
    EXPECT_EQ(Steps(id).GetSize(), 4) << "suspending touches no step";

    m_clock.Advance(COleDateTimeSpan(1.0));
    r = OnTask(u"starter", codes::kTaskResume, id);
    ASSERT_EQ(r.code, reply::kTask) << std::hex << r.error;
    EXPECT_EQ(r.Item<CTask>(0).TASK_Status, 0);
    // One finished start step, and for each of the three current steps a record of the suspension,
    // one of the resumption and the step that goes on: 1 + 3 * 3 = 10.
    const CProcs all = Steps(id);
    EXPECT_EQ(all.GetSize(), 10) << "per current step a suspension, a resumption and the live step";
    int suspends = 0, resumes = 0;
    for (const CProc& s : all) {
        if (s.PRC_SelActName == u"sys_action_suspend") {
            ++suspends;
            // The suspension's record has the time of the suspension although a day has passed
            // since. Who suspended is in its note, while a resumption names that person as the
            // step's handler.
            EXPECT_EQ(s.PRC_ProcTime, suspendedAt);
            EXPECT_EQ(s.PRC_Note, CString(u"starter"));
        }
        if (s.PRC_SelActName == u"sys_action_resume") {
            ++resumes;
            EXPECT_EQ(s.PRC_ProcUser, CString(u"starter"));
        }
    }
    EXPECT_EQ(suspends, 3);
    EXPECT_EQ(resumes, 3);
    // Read again, as the steps known from the start are no longer the live ones. The handlers and
    // their order are those from before the suspension.
    CProcs current = Current(id);
    std::vector<std::string> handlers;
    for (const CProc& s : current) handlers.push_back(CString(s.PRC_ProcUser).ToUtf8());
    EXPECT_EQ(handlers, (std::vector<std::string>{"reviewer", "voter1", "voter2"}));

    // Restart from the review step: the current steps close and the start step comes back.
    r = OnStep(u"reviewer", codes::kProcRestart, current[0]);
    ASSERT_EQ(r.code, kOk) << std::hex << r.error;
    const CProc restarted = r.Item<CProc>(0);
    EXPECT_EQ(restarted.PRC_NodeName, CString(u"Start"));
    EXPECT_EQ(restarted.PRC_ProcUser, CString(u"starter"));
    // The steps are opened by their ids from the list taken before the restart, because the task's
    // current steps are different ones by now. Not just the review the restart came from but the
    // votes too are closed, with the account that restarted in the note.
    for (const CProc& s : current) {
        CProc closed;
        closed.Open(m_setup, s.PRC_ID);
        EXPECT_EQ(closed.PRC_SelActName, CString(u"sys_action_restart"));
        EXPECT_EQ(closed.PRC_Note, CString(u"reviewer"));
    }
    // Submitted again with a single voter, so the task now has two current steps, the review and
    // one vote. The count of stop records below rests on this number.
    ASSERT_EQ(Process(u"starter", restarted, u"Submit", u"", {}, {u"voter1"}).code, kOk);

    // Stopping a suspended task records the suspension first.
    ASSERT_EQ(OnTask(u"starter", codes::kTaskSuspend, id).code, reply::kTask);
    r = OnTask(u"starter", codes::kTaskStop, id);
    ASSERT_EQ(r.code, reply::kTask) << std::hex << r.error;
    // The stored state of a stopped task: status 2, the account that stopped it, no current step,
    // and not finished, since a stop is no decision and can be undone by a restart. A running task
    // has status 0.
    const CTask stopped = TaskRow(id);
    EXPECT_EQ(stopped.TASK_Status, 2);
    EXPECT_EQ(stopped.TASK_OPUID, CString(u"starter"));
    EXPECT_FALSE(stopped.TASK_Finished);
    EXPECT_EQ(Current(id).GetSize(), 0);
    EXPECT_EQ(Count("SELECT COUNT(*) FROM SYS_INST_PRCS WHERE PRC_SelActName=N'sys_action_stop' "
                    "AND PRC_TaskID=" +
                    std::to_string(id)),
              2);

    // A stopped task has no current step: its initiator or a flow administrator restarts it at
    // the start step, and nobody else.
    EXPECT_EQ(OnTask(u"reviewer", codes::kTaskRestart, id).error, tessaron::kErrTaskControl);
    // Each round needs a stopped task to begin with, so the loop ends by stopping it again. That
    // also leaves it stopped for the deletion after the loop.
    for (const char16_t* who : {u"starter", u"admin"}) {
        r = OnTask(who, codes::kTaskRestart, id);
        ASSERT_EQ(r.code, kOk) << std::hex << r.error;
        EXPECT_EQ(TaskRow(id).TASK_Status, 0);
        current = Current(id);
        // A restart without a current step to start from makes just one step, at Start. The size
        // is asserted because the element is used in the next check.
        ASSERT_EQ(current.GetSize(), 1);
        EXPECT_EQ(current[0].PRC_NodeName, CString(u"Start"));
        ASSERT_EQ(OnTask(u"starter", codes::kTaskStop, id).code, reply::kTask);
    }

    // Only the delete right deletes, with every step, share and link.
    EXPECT_EQ(OnTask(u"starter", codes::kTaskDelete, id).error, tessaron::kErrNoDeleteRight);
    ASSERT_EQ(OnTask(u"admin", codes::kTaskDelete, id).code, kOk);
    // The counts take in the whole tables without a filter. That works because this test has
    // started a single task; with a second one in the database they would have to ask for its id.
    EXPECT_EQ(Count("SELECT COUNT(*) FROM SYS_INST_TASKS"), 0);
    EXPECT_EQ(Count("SELECT COUNT(*) FROM SYS_INST_PRCS"), 0);
    EXPECT_EQ(Count("SELECT COUNT(*) FROM SYS_INST_PRCLNKS"), 0);
}

TEST_P(RuntimeRequestsTest, AFailedProcessingLeavesNothingBehind) {
    const Reply started = Start(u"starter", u"Submit", 3, {u"voter1", u"voter2"});
    ASSERT_EQ(started.code, kOk) << std::hex << started.error;
    const LONG id = started.Item<CTask>(0).TASK_ID;
    const CProc review = started.Item<CProc>(1);

    // The request brings 9 days together with an action the node does not have. The form data
    // shares the fate of the action, so the stored 3 stays.
    EXPECT_EQ(Process(u"reviewer", review, u"Fly", u"", {Field(u"Leave.Days", Text("9"))}).error,
              tessaron::kErrNoAction);
    EXPECT_EQ(LeaveDays(id), CString(u"3")) << "the form data is not saved";
    ASSERT_EQ(Process(u"reviewer", review, u"Approve").code, kOk);
    ASSERT_EQ(Process(u"voter1", started.Item<CProc>(2), u"Agree").code, kOk);
    // The copy of the review dates from the start and is finished meanwhile. Again the field sent
    // along is not written.
    EXPECT_EQ(
        Process(u"reviewer", review, u"Approve", u"", {Field(u"Leave.Days", Text("9"))}).error,
        tessaron::kErrStepFinished);
    EXPECT_EQ(LeaveDays(id), CString(u"3"));

    // The adapter's table is gone: the last vote's processing fails after routing, off the
    // worker, and is rolled back whole.
    Connection archive;
    // Dropping the table makes the adapter fail in the database and not in the routing: the last
    // vote still passes the join and reaches the adapter's node before the error arises.
    archive.Open(ArchiveConnectionString());
    archive.Execute(u"DROP TABLE Archive");
    // Counted before the last vote, so that steps made during routing and then rolled back would
    // show as a difference.
    const long before = Count("SELECT COUNT(*) FROM SYS_INST_PRCS");
    EXPECT_EQ(Process(u"voter2", started.Item<CProc>(3), u"Agree").error, kErrDbAdapter);
    EXPECT_EQ(Count("SELECT COUNT(*) FROM SYS_INST_PRCS"), before);
    EXPECT_FALSE(StepAt(id, u"And").IsValid());
    EXPECT_FALSE(TaskRow(id).TASK_Finished);
    // In the start's reply block 3 is voter2's step, since the task and the review and voter1's
    // step come first. At the vote node it has index 1, and after the rollback it is open again
    // and can be processed later.
    EXPECT_FALSE(StepAt(id, u"Vote", 1).PRC_Finished);
}

// Four accounts with different ties to the task: the initiator, the handler of the current step,
// the holder of the read right, and one who may merely start tasks. The same five requests are put
// by each, so a request that forgot its check would stand out.
TEST_P(RuntimeRequestsTest, OpeningATaskNeedsTheReadRightOrAStepOfIt) {
    const Reply started = Start(u"intern", u"Submit", 3);
    ASSERT_EQ(started.code, kOk);
    const LONG id = started.Item<CTask>(0).TASK_ID;
    const CProc review = started.Item<CProc>(1);
    struct Case {
        const char16_t* account;
        bool allowed;
    };
    for (const Case& c : {Case{u"intern", true}, Case{u"reviewer", true}, Case{u"auditor", true},
                          Case{u"stranger", false}}) {
        SCOPED_TRACE(CString(c.account).ToUtf8());
        const Reply task = Call(As(c.account), codes::kTaskOpen, {Params({CField(id)})});
        const Reply steps = OnTask(c.account, codes::kTaskGetProcs, id);
        const Reply step = Call(As(c.account), codes::kProcOpen, {Params({CField(review.PRC_ID)})});
        const Reply node = OnStep(c.account, codes::kProcGetNode, review);
        CBTable leave;
        leave.Name = u"Leave";
        const Reply data = Call(As(c.account), codes::kTableGetFieldsOfTask,
                                {Params({CField(id)}), BlockOf(leave)});
        // All five answers are compared with the same expectation: no error for a reader,
        // kErrNoReadRight for the stranger. The contents are looked at only for readers, as a
        // refused reply has no blocks.
        for (const Reply* r : {&task, &steps, &step, &node, &data})
            EXPECT_EQ(r->error, c.allowed ? 0u : tessaron::kErrNoReadRight);
        if (c.allowed) {
            EXPECT_EQ(task.Item<CTask>(0).TASK_ID, id);
            // Two steps, the finished start and the open review.
            EXPECT_EQ(steps.blocks.GetSize(), 2);
            EXPECT_EQ(node.Item<CNode>(0).NODE_NodeName, CString(u"Review"));
            // The field is searched for instead of being taken from a fixed position, so the test
            // does not depend on the column order. Its value has to be the number 3 and not its
            // text.
            bool days = false;
            for (int i = 0; i < data.blocks.GetSize(); ++i) {
                const CBFormField f = data.Item<CBFormField>(i);
                // Column names come back as the backend spells them.
                days =
                    days || (f.Name.CompareNoCase(u"Leave.Days") == 0 && f.Value == CComVariant(3));
            }
            EXPECT_TRUE(days) << "the task's own row";
        }
    }
    // The form data of a task that is not stored: none, for anyone.
    CBTable leave;
    leave.Name = u"Leave";
    const Reply noData = Call(As(u"stranger"), codes::kTableGetFieldsOfTask,
                              {Params({CField(id + 100)}), BlockOf(leave)});
    // The id plus 100 lies beyond the one task of this test, so there is no row for it. The answer
    // is an empty success and not a refusal, even for an account that could not read a stored
    // task.
    EXPECT_EQ(noData.error, 0u);
    EXPECT_EQ(noData.blocks.GetSize(), 0);
    // A task nobody has is an empty task, as the record of an unknown id.
    const Reply none = Call(As(u"stranger"), codes::kTaskOpen, {Params({CField(id + 100)})});
    EXPECT_EQ(none.code, reply::kTask);
    EXPECT_FALSE(none.Item<CTask>(0).IsValid());
}

// Every request that answers with a task's, a step's or a form's values, asked by an account of
// each kind: only those who may read the task get anything of it. The read right is the row's
// (TaskRead), checked by the dispatcher before the operation runs.
TEST_P(RuntimeRequestsTest, EveryRequestOfATasksDataNeedsItsReadRight) {
    const Reply started = Start(u"intern", u"Submit", 3);
    ASSERT_EQ(started.code, kOk);
    const CTask task = started.Item<CTask>(0);
    const CProc review = started.Item<CProc>(1);
    ASSERT_EQ(review.PRC_NodeName, CString(u"Review"));
    CBTable leave;
    leave.Name = u"Leave";
    // Some requests name the task or step by its bare id in a parameter block and others by a
    // record; both forms are prepared, so the table below can mix them.
    const CBlock taskId = Params({CField(task.TASK_ID)});
    const CBlock stepId = Params({CField(review.PRC_ID)});

    // Requests with a lower bound of 0 may rightly answer without a block, such as a task without
    // attachments or a step without share users. For them the check is that no error comes back.
    struct Request {
        const char* name;
        DWORD code;
        std::vector<CBlock> blocks;
        int blocksWhenRead;  // what a reader gets at least
    };
    // A new request that answers with data of a task belongs in this table. The loop below then
    // checks its declared read right and each kind of account without further code.
    const Request kRequests[] = {
        {"task", codes::kTaskOpen, {taskId}, 1},
        {"steps", codes::kTaskGetProcs, {BlockOf(task)}, 2},
        {"current steps", codes::kTaskGetCurProcs, {BlockOf(task)}, 1},
        {"current form", codes::kTaskGetCurForm, {BlockOf(task)}, 1},
        {"form inputed",
         codes::kTaskIsFormInputed,
         {BlockOf(task), BlockOf(CBForm()), BlockOf(review)},
         0},
        {"attachment folder", codes::kTaskGetAttachmentPath, {BlockOf(task)}, 1},
        {"attachments", codes::kTaskGetAttachments, {BlockOf(task)}, 0},
        {"initiator", codes::kTaskGetInitiator, {BlockOf(task)}, 1},
        {"step", codes::kProcOpen, {stepId}, 1},
        {"step's node", codes::kProcGetNode, {BlockOf(review)}, 1},
        {"step's task", codes::kProcGetParentTask, {BlockOf(review)}, 1},
        {"share users", codes::kProcGetShareUsers, {BlockOf(review)}, 0},
        {"steps to recede to", codes::kProcGetProcsCanRecedeBack, {BlockOf(review)}, 1},
        {"steps receded from", codes::kProcGetRecedeFromProcs, {BlockOf(review)}, 0},
        {"form data", codes::kTableGetFieldsOfTask, {taskId, BlockOf(leave)}, 2},
    };
    struct Account {
        const char16_t* account;
        bool reads;
    };
    // Administration and reading are separate here: the flowadmin is refused, while the admin
    // reads because the workflow's permissions grant it. A start right, with or without other
    // accounts' tasks in the list, does not open a task either.
    const Account kAccounts[] = {
        {u"outsider", false},   // no right on the workflow at all
        {u"stranger", false},   // may start tasks of the workflow, nothing more
        {u"flowadmin", false},  // administers flows, without the workflow's read right
        {u"auditor", true},     // the workflow's read right
        {u"reviewer", true},    // the handler of the task's current step
        {u"intern", true},      // the initiator
        {u"admin", true},       // an administrator holding the read right
    };
    for (const Request& r : kRequests) {
        SCOPED_TRACE(r.name);
        // Looks at the dispatcher's own table before sending anything. A row without a declared
        // read would let the operation run unchecked, and the check on the row names that cause
        // directly where the replies would only show its effect.
        const RequestRow* row = FindRequestRow(r.code);
        ASSERT_NE(row, nullptr);
        EXPECT_NE(row->read, TaskRead::kNone) << "the row declares the task it reads";
        for (const Account& a : kAccounts) {
            SCOPED_TRACE(CString(a.account).ToUtf8());
            const Reply reply = Call(As(a.account), r.code, r.blocks);
            if (!a.reads) {
                // Refused accounts must get this very error. Any other would mean that the request
                // got past the right and failed for a different reason.
                EXPECT_EQ(reply.error, tessaron::kErrNoReadRight);
                EXPECT_EQ(reply.blocks.GetSize(), 0);
                continue;
            }
            EXPECT_EQ(reply.error, 0u);
            EXPECT_GE(reply.blocks.GetSize(), r.blocksWhenRead);
        }
    }

    // The whole of a table that holds tasks' data: its columns' names and types, no task's value,
    // for every account. A table of no task (a list a select box offers) is read whole.
    Exec("CREATE TABLE Towns (Name nvarchar(20) NULL)");
    // One row with one column, so the whole table is exactly one field in the reply below, in
    // contrast to the Leave table, where the same request gives columns without values.
    Exec("INSERT INTO Towns (Name) VALUES (N'Basel')");
    CBTable towns;
    towns.Name = u"Towns";
    for (const Account& a : kAccounts) {
        SCOPED_TRACE(CString(a.account).ToUtf8());
        const Reply all = Call(As(a.account), codes::kTableGetFields, {BlockOf(leave)});
        ASSERT_EQ(all.code, reply::kFormFields);
        bool days = false;
        // The fields of Leave must come without a value, and in Text they carry the column's type,
        // int for Days. The stored 3 days would appear in Value, so the check for VT_EMPTY is made
        // on each field and not on Days alone.
        for (int i = 0; i < all.blocks.GetSize(); ++i) {
            const CBFormField f = all.Item<CBFormField>(i);
            EXPECT_EQ(f.Value.vt, VT_EMPTY) << f.Name.ToUtf8();
            if (f.Name.CompareNoCase(u"Leave.Days") == 0) {
                days = true;
                EXPECT_EQ(f.Text.CompareNoCase(u"int"), 0) << f.Text.ToUtf8();
            }
        }
        EXPECT_TRUE(days) << "the columns are named";
        // The same request on the table without task data, by the same account, gives the value
        // itself. The two replies side by side show that the difference lies in the table and not
        // in who asks.
        const Reply list = Call(As(a.account), codes::kTableGetFields, {BlockOf(towns)});
        ASSERT_EQ(list.code, reply::kFormFields);
        ASSERT_EQ(list.blocks.GetSize(), 1);
        EXPECT_EQ(list.Item<CBFormField>(0).Value, CComVariant(CString(u"Basel")));
    }
    Exec("DROP TABLE Towns");
}

TEST_P(RuntimeRequestsTest, AttachmentsAndFormsOfATask) {
    const Reply started = Start(u"intern", u"Submit", 3);
    ASSERT_EQ(started.code, kOk);
    const LONG id = started.Item<CTask>(0).TASK_ID;
    const Reply path = OnTask(u"intern", codes::kTaskGetAttachmentPath, id);
    ASSERT_EQ(path.code, kOk);
    // The folder is told as a Windows path. Its last part has a fixed length: the backslash and
    // "Task_" are 6 characters and the id is padded to 8 digits, together the 14 compared here, so
    // id 1 gives \Task_00000001. An id of more than 8 digits would make it longer.
    const CString folder = path.blocks[0].m_Fields.GetAt(0).GetString();
    EXPECT_EQ(folder.Right(14), FormatString(u"\\Task_%08d", id));
    EXPECT_EQ(OnTask(u"intern", codes::kTaskGetAttachments, id).blocks.GetSize(), 0)
        << "no folder, no attachment";
    // The same folder as seen by the server's file system, below the test's home directory. It
    // does not exist until the test creates it, which is why the list before this was empty.
    const fs::path onDisk = m_home.Path() / "Attachments" / FormatString(u"Task_%08d", id).ToUtf8();
    // The subfolder is there to be left out of the list: with it and one file, a single attachment
    // is expected.
    fs::create_directories(onDisk / "sub");
    // The temporary stream is closed at the end of the statement, so the file is complete when the
    // next request lists the folder.
    std::ofstream(onDisk / "leave.pdf") << "pdf";
    const Reply listed = OnTask(u"intern", codes::kTaskGetAttachments, id);
    ASSERT_EQ(listed.blocks.GetSize(), 1) << "files only";
    EXPECT_EQ(listed.Item<CBAttachment>(0).FileName, CString(u"leave.pdf"));
    EXPECT_EQ(OnTask(u"stranger", codes::kTaskGetAttachmentPath, id).error,
              tessaron::kErrNoReadRight);

    // The running task shows the form of its current step's node.
    const Reply form = OnTask(u"intern", codes::kTaskGetCurForm, id);
    EXPECT_EQ(form.Item<CForm>(0).GetFileName(), CString(u"Leave__0001__review.asp"));
    CBTask task;
    task.TASK_ID = id;
    const Reply inputed =
        Call(As(u"intern"), codes::kTaskIsFormInputed,
             {BlockOf(task), BlockOf(CBForm(CString(u"Leave__0001__post.asp"))), BlockOf(CProc())});
    // The task and the form are the same in both requests and the step alone differs. With an
    // empty step record the post form counts as inputed; asked from the Start step, whose own form
    // it is, the answer is no.
    EXPECT_EQ(inputed.code, kOk);
    CProc atStart;
    atStart.PRC_NodeName = u"Start";
    EXPECT_EQ(
        Call(As(u"intern"), codes::kTaskIsFormInputed,
             {BlockOf(task), BlockOf(CBForm(CString(u"Leave__0001__post.asp"))), BlockOf(atStart)})
            .code,
        kFalse);
}

// Counts mails at a local SMTP sink around commits and rollbacks. The counts run over the whole
// test, so an expectation of 1 that comes up twice means that nothing was added in between.
TEST_P(RuntimeRequestsTest, NoticesLeaveAfterTheCommitAndNeverForARollback) {
    testing::SmtpSink& sink = Sink();
    if (!sink.Ok()) GTEST_SKIP() << "no SMTP sink: " << sink.Error();
    // Starts a new dispatcher whose profile points at the sink, and does so before a session is
    // fetched, because the restart drops the sessions made earlier.
    StartDispatcher({"[TessaronMail]", "Server=127.0.0.1", "Port=" + std::to_string(sink.Port())});
    // Flushes before counting. Without that a notice still under way would be missed, and a count
    // of 0 would prove nothing. The recipients are counted, not the mails, so a mail to two
    // addresses counts for each of them.
    auto arrived = [&](const std::string& address) {
        m_runtime->FlushNotices();
        int count = 0;
        for (const auto& mail : sink.Received())
            for (const std::string& to : mail.rcptTo) count += to == address;
        return count;
    };

    // Inside an explicit transaction the notice waits for the commit, and a rollback drops it.
    Session& intern = As(u"intern");
    // The transaction is opened on the intern's session, and Start finds the same session through
    // As, so the start runs inside it. On another session it would commit by itself.
    ASSERT_EQ(Call(intern, protocol::kBeginTrans, {}).code, kOk);
    ASSERT_EQ(Start(u"intern", u"Submit", 3).code, kOk);
    EXPECT_EQ(arrived("reviewer@example.test"), 0);
    ASSERT_EQ(Call(intern, protocol::kRollbackTrans, {}).code, kOk);
    EXPECT_EQ(arrived("reviewer@example.test"), 0);
    // The task went with the rollback as well, so the missing mail fits the database.
    EXPECT_EQ(Count("SELECT COUNT(*) FROM SYS_INST_TASKS"), 0);

    ASSERT_EQ(Call(intern, protocol::kBeginTrans, {}).code, kOk);
    const Reply started = Start(u"intern", u"Submit", 3);
    ASSERT_EQ(started.code, kOk);
    ASSERT_EQ(Call(intern, protocol::kCommitTrans, {}).code, kOk);
    EXPECT_EQ(arrived("reviewer@example.test"), 1);

    // A failed request sends nothing; a forward notifies the new handler.
    const CProc review = started.Item<CProc>(1);
    // The failed action leaves the review open, and the forward after it uses the same record. The
    // reviewer's count is still 1 afterwards: neither the failure nor the forward has sent him
    // another mail.
    EXPECT_EQ(Process(u"reviewer", review, u"Fly").error, tessaron::kErrNoAction);
    ASSERT_EQ(Call(As(u"reviewer"), codes::kProcForward,
                   {Params({CField(CString(u"manager")), CField(CString())}), BlockOf(review)})
                  .code,
              reply::kProc);
    EXPECT_EQ(arrived("reviewer@example.test"), 1);
    EXPECT_EQ(arrived("manager@example.test"), 1);

    // A mail server that takes nothing: the notice is given up (and logged), the task stands.
    StartDispatcher({"[TessaronMail]", "Server=127.0.0.1", "Port=1", "ConnectTimeout=2"});
    // The dispatcher was replaced once more, so this start runs on a new session; the `intern`
    // reference from above belongs to the old ones and must not be used from here on.
    const Reply lost = Start(u"intern", u"Submit", 3);
    ASSERT_EQ(lost.code, kOk) << std::hex << lost.error;
    // The flush has to return although the mail cannot be delivered. What is checked afterwards is
    // that the task and its step are stored as if the mail had gone out.
    m_runtime->FlushNotices();
    EXPECT_TRUE(TaskRow(lost.Item<CTask>(0).TASK_ID).IsValid());
    EXPECT_EQ(Current(lost.Item<CTask>(0).TASK_ID).GetSize(), 1);
}

// A notice handed over while a commit the socket server wrote without waiting for the disk is not
// yet synced leaves once the sync is done, and never after a failed sync.
TEST_P(RuntimeRequestsTest, NoticesWaitForTheSyncOfCommitsNotYetOnTheDisk) {
    testing::SmtpSink& sink = Sink();
    if (!sink.Ok()) GTEST_SKIP() << "no SMTP sink: " << sink.Error();
    StartDispatcher({"[TessaronMail]", "Server=127.0.0.1", "Port=" + std::to_string(sink.Port())});
    // Counts without flushing, unlike the helper of the test above, because the test has to look
    // while the notice is still being held back.
    const auto received = [&] {
        int count = 0;
        for (const auto& mail : sink.Received())
            for (const std::string& to : mail.rcptTo) count += to == "reviewer@example.test";
        return count;
    };
    CommitHorizon& horizon = m_dispatcher->Horizon();
    // The rounds share one horizon, so the numbers go on: commit 1 is written and synced, then
    // commit 2 is written and its sync fails. The count goes from 0 to 1 in the first round and
    // stays at 1 in the second.
    for (const bool fail : {false, true}) {
        SCOPED_TRACE(fail ? "failed sync" : "sync");
        const int before = received();
        // Sets the written mark ahead of the synced one before the task is started, so the notice
        // is handed over while a commit is not yet on the disk.
        horizon.SetWritten(fail ? 2 : 1);
        ASSERT_EQ(Start(u"intern", u"Submit", 3).code, kOk);
        // A notice sent too early would need a moment to arrive. The pause gives it 300
        // milliseconds to show itself; it lengthens the test but cannot make a correct run fail.
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        EXPECT_EQ(received(), before) << "sent before the sync";
        horizon.SetSynced(fail ? 2 : 1, fail);
        m_runtime->FlushNotices();
        EXPECT_EQ(received(), fail ? before : before + 1);
    }
}

TEST_P(RuntimeRequestsTest, TheInitiatorAndTheTaskRightsOfTheUserFamily) {
    const Reply started = Start(u"intern", u"Submit", 3);
    ASSERT_EQ(started.code, kOk);
    const CTask task = started.Item<CTask>(0);
    const Reply initiator = Call(As(u"reviewer"), codes::kTaskGetInitiator, {BlockOf(task)});
    ASSERT_EQ(initiator.code, reply::kUser);
    EXPECT_EQ(initiator.Item<CBUser>(0).USER_Account, CString(u"intern"));
    // The user record goes to another account here, so its password field has to be blank.
    EXPECT_TRUE(initiator.Item<CBUser>(0).USER_PWD.IsEmpty());
    EXPECT_EQ(Call(As(u"stranger"), codes::kTaskGetInitiator, {BlockOf(task)}).error,
              tessaron::kErrNoReadRight);
    // Asks as the account about itself: session and named user are the same. The answer is a plain
    // yes or no in the reply's code, where no is kFalse and not an error.
    auto right = [&](const char16_t* account, DWORD code) {
        return Call(As(account), code,
                    {Params({CField(task.TASK_ID)}), BlockOf(UserRecord(account))})
            .code;
    };
    EXPECT_EQ(right(u"auditor", codes::kUserCanRead), kOk);
    EXPECT_EQ(right(u"stranger", codes::kUserCanRead), kFalse);
    EXPECT_EQ(right(u"admin", codes::kUserCanDelete), kOk);
    EXPECT_EQ(right(u"intern", codes::kUserCanDelete), kFalse);
}

TEST_P(RuntimeRequestsTest, WorkListsAndTaskListsOfTheAskingUser) {
    // Two tasks of the same initiator: one left at its review with 3 days, one with 8 days that
    // the reviewer approves to its end. The lists below are expected to tell them apart.
    const Reply open = Start(u"intern", u"Submit", 3);
    const Reply done = Start(u"intern", u"Submit", 8);
    ASSERT_EQ(open.code, kOk);
    ASSERT_EQ(done.code, kOk);
    ASSERT_EQ(Process(u"reviewer", done.Item<CProc>(1), u"Approve").code, kOk);
    const LONG finished = done.Item<CTask>(0).TASK_ID;

    // The session and the user whose list is asked for are separate arguments, so a request for
    // somebody else's list can be made. The reviewer asking for the intern's tasks gets
    // kErrListOfOtherAccount.
    auto tasks = [&](const char16_t* session, DWORD code, const char16_t* filter,
                     const char16_t* named) {
        return Call(As(session), code,
                    {Params({CField(CString(filter)), CField(CString()), CField(1), CField(20)}),
                     BlockOf(UserRecord(named))});
    };
    // The total is field 1 of the first block. A failed or empty reply gives -1, so it cannot pass
    // for a list with 0 entries, which is a valid answer and the one the stranger gets.
    auto total = [](const Reply& r) {
        return r.code == kError || r.blocks.IsEmpty() ? -1 : r.blocks[0].m_Fields.GetAt(1).GetInt();
    };
    EXPECT_EQ(total(tasks(u"intern", codes::kUserGetMyRequests, u"", u"intern")), 2);
    EXPECT_EQ(total(tasks(u"intern", codes::kUserGetMyRequests, u"TASK_Finished = 1", u"intern")),
              1);
    // The filter is a piece of an SQL condition, and what goes beyond a condition is refused with
    // an error of its own. The totals asked for after it still find both tasks.
    EXPECT_EQ(
        tasks(u"intern", codes::kUserGetMyRequests, u"1=1; DELETE FROM SYS_INST_TASKS", u"intern")
            .error,
        kErrListFilter);
    EXPECT_EQ(tasks(u"reviewer", codes::kUserGetMyRequests, u"", u"intern").error,
              tessaron::kErrListOfOtherAccount);
    EXPECT_EQ(total(tasks(u"auditor", codes::kUserGetAccessibleTasks, u"", u"auditor")), 2);
    EXPECT_EQ(total(tasks(u"stranger", codes::kUserGetAccessibleTasks, u"", u"stranger")), 0);

    const Reply history = Call(As(u"auditor"), codes::kUserGetProcs,
                               {Params({CField(CString(u"Fixtures\\Every node type")),
                                        CField(CString(u"Review")), CField(CString(u"reviewer")),
                                        CField(0), CField(CString()), CField(1), CField(20)})});
    ASSERT_EQ(history.code, reply::kProcs) << std::hex << history.error;
    // The reviewer had one review step in each task, one open and one finished, and both are
    // listed. The finished task was started second and stands second.
    ASSERT_EQ(history.blocks.GetSize(), 2);
    EXPECT_EQ(history.Item<CProc>(1).PRC_TaskID, finished);

    // The accessible forms of the finished task for the asking account, by file name, so the two
    // kinds of access can be compared as lists.
    auto forms = [&](const char16_t* account) {
        std::vector<std::string> names;
        const Reply r = Call(As(account), codes::kUserGetAccessibleForms,
                             {Params({CField(finished)}), BlockOf(UserRecord(account))});
        for (int i = 0; i < r.blocks.GetSize(); ++i)
            names.push_back(r.Item<CForm>(i).GetFileName().ToUtf8());
        return names;
    };
    EXPECT_EQ(forms(u"reviewer"), (std::vector<std::string>{"Leave__0001__review.asp"}))
        << "without the read right only the forms of one's own steps";
    // With the read right the list holds the workflow's forms, the vote form included, although
    // the intern's task had no vote step.
    EXPECT_EQ(forms(u"auditor"),
              (std::vector<std::string>{"Leave__0001__post.asp", "Leave__0001__review.asp",
                                        "Leave__0001__vote.asp"}));
}

TEST_P(RuntimeRequestsTest, ARequestHeldForItsAdaptersPastItsTimeOutIsRolledBack) {
    // A web adapter posting to a peer that takes the connection and never answers.
    testing::LoopbackListener listener;
    // The listener accepts connections but nothing ever answers on them, so the adapter stays busy
    // for as long as the test needs and the request remains held without any timing.
    ASSERT_TRUE(listener.Listening());
    // Turns the adapter's node into a web adapter that posts to the listener's port. The caches
    // are marked for reload afterwards, so the task started below is routed with this address.
    Exec("UPDATE SYS_BPS_NODES SET NODE_SPM1=N'web', NODE_SPM2=N'http://127.0.0.1:" +
         std::to_string(listener.Port()) + "/leave' WHERE NODE_NodeName=N'Adapter'");
    MarkAllCachesForReload();

    const Reply started = Start(u"intern", u"Submit", 3);
    ASSERT_EQ(started.code, kOk);
    const LONG id = started.Item<CTask>(0).TASK_ID;
    // The request is put together by hand, with the same parameter layout as in Process. Process
    // goes through Call, which would wait for the adapter until its deadline instead of handing
    // the parked request to the test.
    CPackage request;
    request.m_nCode = static_cast<LONG>(codes::kProcProcess);
    request.m_Blocks.Add(Params(
        {CField(CString(u"Approve")), CField(CString()), CField(CString()), CField(0), CField(0)}));
    request.m_Blocks.Add(BlockOf(started.Item<CProc>(1)));
    Session& reviewer = As(u"reviewer");
    reviewer.ownPasswordCheckedAt = std::chrono::steady_clock::now();  // Approve demands it
    CPackage reply;
    try {
        // Dispatching has to end in RequestParked: the approval routes the intern's task on to the
        // adapter's node, and the adapter's work is waited for outside the dispatch.
        m_dispatcher->Dispatch(0, reviewer, request, reply);
        FAIL() << "the request was not held";
    } catch (const RequestParked& parked) {
        EXPECT_EQ(parked.reason, ParkReason::kHeldWork);
    }
    // While it is held its work is in its open transaction, not yet in the database.
    EXPECT_EQ(Count("SELECT COUNT(*) FROM SYS_INST_PRCS WHERE PRC_NodeName=N'Adapter'"), 0);
    // Dispatching the held request again before its adapter has ended must not continue it or run
    // it a second time. It is parked once more for the same reason.
    try {
        m_dispatcher->Dispatch(0, reviewer, request, reply);
        FAIL() << "the request went on before its adapter ended";
    } catch (const RequestParked& parked) {
        EXPECT_EQ(parked.reason, ParkReason::kHeldWork);
    }

    // The worker gives up on it: its transaction is rolled back and the session serves again.
    m_dispatcher->ParkExpired(0, reviewer);
    // The error for a request given up in this way is looked up separately, since ParkExpired
    // cleans up the session and the test is not given a reply by it.
    EXPECT_EQ(ParkedTimeoutError(ParkReason::kHeldWork).GetErrCode(),
              static_cast<LONG>(kErrHeldWorkTimeout));
    listener.Close();
    // The review is open again and the join was not made, so the approval has left nothing and can
    // be repeated. The read on the same session shows that it takes requests after the rollback.
    EXPECT_FALSE(StepAt(id, u"Review").PRC_Finished);
    EXPECT_FALSE(StepAt(id, u"And").IsValid());
    const Reply again = Call(reviewer, codes::kTaskOpen, {Params({CField(id)})});
    EXPECT_EQ(again.code, reply::kTask);
    // Another session writes: nothing of the held request keeps a lock.
    EXPECT_EQ(OnTask(u"intern", codes::kTaskStop, id).code, reply::kTask);
}

// Runs the expiry of a review step under different settings of its node. Each round starts a task
// of its own and looks at it by id, so the tasks of earlier rounds do not disturb the later ones.
TEST_P(RuntimeRequestsTest, AnExpiredStepIsHandledByItsNodesExpirySetting) {
    struct Case {
        LONG procType;
        DWORD error;
        const char16_t* closedWith;  // null: still open
        const char16_t* nextHandler;
    };
    // A null closedWith means that the step must still be open, and a null nextHandler that the
    // current steps are not checked. The third case ends at its error, so both are null there.
    // Setting 7 is none the server knows: the step stays with the reviewer, but without a
    // deadline.
    const Case cases[] = {
        {1, 0, u"Approve", nullptr},                        // the automatic action routes on
        {2, 0, u"sys_action_forward", u"manager"},          // handed on to the next receiver
        {3, tessaron::kErrNoLinkPasses, nullptr, nullptr},  // no link drawn for the timeout
        {7, 0, nullptr, u"reviewer"},                       // unknown: the expiry is cleared
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.procType);
        Exec("UPDATE SYS_BPS_NODES SET NODE_EP_ProcType=" + std::to_string(c.procType) +
             " WHERE NODE_NodeName=N'Review'");
        MarkAllCachesForReload();
        const Reply started = Start(u"intern", u"Submit", 3);
        ASSERT_EQ(started.code, kOk);
        const LONG id = started.Item<CTask>(0).TASK_ID;
        CProc review = started.Item<CProc>(1);
        // The step must have a deadline to begin with, or its being cleared in the last case would
        // prove nothing.
        ASSERT_NE(review.PRC_ExpireProcFrom.m_dt, 0.0);
        // The expiry is called directly on the step over the fixture's connection, without
        // dispatcher or session. The clock is not advanced past the 24 hours: the call itself
        // stands for the moment at which the deadline has been found to have passed.
        server::RuntimeCall rt(0, m_setup, m_runtime->Environment(), CString(), m_runtime->Tasks());
        try {
            review.OnTimeout(rt);
            // Reached only if nothing was thrown, so a case that expects an error fails here. In
            // the other direction the handler compares the code, and an unexpected error fails
            // against 0.
            EXPECT_EQ(c.error, 0u);
        } catch (const CBPException& e) {
            EXPECT_EQ(static_cast<DWORD>(e.GetErrCode()), c.error);
            continue;
        }
        // Index 0 at Review is the step that expired. A step handed on to the manager is a further
        // record at the same node and is found through the current steps below.
        const CProc stored = StepAt(id, u"Review");
        if (c.closedWith != nullptr) {
            EXPECT_EQ(stored.PRC_SelActName, CString(c.closedWith));
        } else {
            EXPECT_FALSE(stored.PRC_Finished);
            EXPECT_EQ(stored.PRC_ExpireProcFrom.m_dt, 0.0);
        }
        if (c.nextHandler != nullptr) {
            const CProcs current = Current(id);
            ASSERT_EQ(current.GetSize(), 1);
            EXPECT_EQ(current[0].PRC_ProcUser, CString(c.nextHandler));
        }
    }
}

// The notice of a new step names the workflow, the step, the task and its initiator and links
// to the page that opens the step under the address the web tier told; a recipient whose
// language is Chinese gets the Chinese texts, with the same facts and link.
TEST_P(RuntimeRequestsTest, ANoticeNamesWorkflowStepTaskAndInitiatorAndLinksTheStep) {
    testing::SmtpSink& sink = Sink();
    if (!sink.Ok()) GTEST_SKIP() << "no SMTP sink: " << sink.Error();
    StartDispatcher({"[TessaronMail]", "Server=127.0.0.1", "Port=" + std::to_string(sink.Port())});
    // The web address may be set by a user administrator, an account the general seeding does not
    // contain.
    AddAccounts({{u"useradmin", 0x01}});
    // The display name and the language are written by SQL, so the caches are marked before
    // anything is sent. The mail is expected to name the initiator by this display name and not by
    // the account.
    Exec(
        std::string("UPDATE SYS_BPS_USERS SET USER_DspName=N'Ivy Intern' WHERE "
                    "USER_Account=N'intern'"));
    Exec(std::string("UPDATE SYS_BPS_USERS SET USER_Language=N'CH' WHERE USER_Account=N'manager'"));
    MarkAllCachesForReload();
    ASSERT_EQ(Call(As(u"useradmin"), codes::kSetBaseURL,
                   {Params({CField(CString(u"https://wf.example.test/tessaron/"))})})
                  .code,
              kOk);
    // Returns the first mail to the address. If there is none, the failure is recorded and an
    // empty mail is returned, so the checks that follow fail with their own messages instead of
    // reading something that is not there.
    const auto mailTo = [&](const std::string& address) {
        m_runtime->FlushNotices();
        for (const auto& mail : sink.Received())
            for (const std::string& to : mail.rcptTo)
                if (to == address) return mail;
        ADD_FAILURE() << "no mail to " << address;
        return testing::ReceivedMail();
    };
    const std::string workflow = CString(m_workflow.WF_Name).ToUtf8();

    const Reply started = Start(u"intern", u"Submit", 3);
    ASSERT_EQ(started.code, kOk) << std::hex << started.error;
    // The task appears in the mails as a hash sign followed by its id, for example #1.
    const std::string task = "#" + std::to_string(started.Item<CTask>(0).TASK_ID);
    const CProc review = started.Item<CProc>(1);
    const testing::ReceivedMail toReviewer = mailTo("reviewer@example.test");
    const std::string subject = toReviewer.Header("Subject");
    const std::string body = toReviewer.Body();
    // These facts have to be in the subject itself, where the recipient sees them without opening
    // the mail.
    for (const std::string& fact : {workflow, task, std::string("Review")})
        EXPECT_NE(subject.find(fact), std::string::npos) << fact << " in " << subject;
    // The address was told with a slash at its end, and the link has to continue with bin/process
    // after exactly one slash. The step's id in the link is the review's, not the task's.
    for (const std::string& fact :
         {workflow, task, std::string("Step: Review"), std::string("Started by: Ivy Intern"),
          std::string("href=\"https://wf.example.test/tessaron/bin/process/default.asp?pid=" +
                      std::to_string(review.PRC_ID) + "\"")})
        EXPECT_NE(body.find(fact), std::string::npos) << fact << " in " << body;
    // The texts are templates with fields written as <%=name%>. An opening mark left in the body
    // would be a field that nothing was put in for.
    EXPECT_EQ(body.find("<%="), std::string::npos) << "a field left unfilled: " << body;

    // Forwarded to the manager, who reads Chinese.
    const Reply forwarded =
        Call(As(u"reviewer"), codes::kProcForward,
             {Params({CField(CString(u"manager")), CField(CString())}), BlockOf(review)});
    ASSERT_EQ(forwarded.code, reply::kProc) << std::hex << forwarded.error;
    // The forward made a new step for the manager, and the link in his mail must carry this step's
    // id; the reviewer's old one would open a finished step.
    const CProc atManager = forwarded.Item<CProc>(0);
    const testing::ReceivedMail toManager = mailTo("manager@example.test");
    EXPECT_NE(toManager.Header("Subject").find("步骤已转发给您"), std::string::npos)
        << toManager.Header("Subject");
    const std::string chinese = toManager.Body();
    // The wording is Chinese, but the workflow's name, the task number, the initiator's display
    // name and the link are the same facts as in the English mail.
    for (const std::string& fact :
         {workflow, task, std::string("发起人：Ivy Intern"),
          std::string("/bin/process/default.asp?pid=" + std::to_string(atManager.PRC_ID))})
        EXPECT_NE(chinese.find(fact), std::string::npos) << fact << " in " << chinese;
}

// Only a user administrator reads and changes the mail server's settings and the notice texts;
// the password is never sent back, a change reaches the profile and the next notice at once, and
// a value the server cannot take changes nothing.
TEST_P(RuntimeRequestsTest, MailSettingsNeedTheUserRightAndKeepThePasswordOnTheServer) {
    testing::SmtpSink& sink = Sink();
    if (!sink.Ok()) GTEST_SKIP() << "no SMTP sink: " << sink.Error();
    // The profile starts with a password, so the test can follow it: hidden in the reply, kept by
    // one change and removed by the last one.
    StartDispatcher({"[TessaronMail]", "Server=127.0.0.1", "Port=" + std::to_string(sink.Port()),
                     "User=", "Password=s3cret-mail"});
    AddAccounts({{u"useradmin", 0x01}});
    // The six fields of a settings change by position; the fourth is left empty throughout. The
    // fifth decides about the password: 1 keeps the stored one and ignores the last field's
    // emptiness, 0 replaces it by the last field, even if that is empty.
    const auto settings = [](const char16_t* server, LONG port, const char16_t* sender, LONG keep,
                             const char16_t* password) {
        return Params({CField(CString(server)), CField(port), CField(CString(sender)),
                       CField(CString()), CField(keep), CField(CString(password))});
    };
    const CBlock good =
        settings(u"127.0.0.1", static_cast<LONG>(sink.Port()), u"notices@example.test", 1, u"");
    const CBlock text = Params({CField(201), CField(CString(u"Step <%=sysCurrentStepName%>"))});

    // Refused for a plain user and for a workflow administrator.
    for (const char16_t* account : {u"intern", u"admin"}) {
        // Neither account has the user right, so each of the four requests is refused, reading
        // included. The data sent is valid, which leaves the missing right as the cause.
        Session& s = As(account);
        EXPECT_EQ(Call(s, codes::kMailSettingsOpen, {}).error, kErrNoRight);
        EXPECT_EQ(Call(s, codes::kMailSettingsUpdate, {good}).error, kErrNoRight);
        EXPECT_EQ(Call(s, codes::kMailSettingsTest, {good, Params({CField(CString())})}).error,
                  kErrNoRight);
        EXPECT_EQ(Call(s, codes::kNoticeTextsUpdate, {text}).error, kErrNoRight);
    }
    // This object stays in use to the end of the test. It shows the new sender after the change
    // further down without being made again, so it serves for the look before and after.
    const Profile profile(CString::FromUtf8((m_home.Path() / "tessaron.ini").string()));
    EXPECT_EQ(profile.GetString(u"TessaronMail", u"Sender"), CString());

    // Read: the settings and the texts, the password only as "set".
    Session& admin = As(u"useradmin");
    const Reply read = Call(admin, codes::kMailSettingsOpen, {});
    ASSERT_EQ(read.code, reply::kMailSettings) << std::hex << read.error;
    // The first block holds the settings, and at least forty more follow with the notice texts: 1
    // + 2 * 20 = 41.
    ASSERT_GE(read.blocks.GetSize(), 1 + 2 * 20);
    EXPECT_EQ(read.blocks[0].m_Fields.GetAt(0).GetString(), CString(u"127.0.0.1"));
    EXPECT_EQ(read.blocks[0].m_Fields.GetAt(1).GetInt(), static_cast<LONG>(sink.Port()));
    // Field 4 tells whether a password is stored, as 1 or 0. The password itself has no field in
    // the reply.
    EXPECT_EQ(read.blocks[0].m_Fields.GetAt(4).GetInt(), 1) << "a password is set";
    // Goes through each field of each block, not only the settings block, and looks for a part of
    // the password, so it would also be found inside a longer text. Find gives -1 when there is no
    // match.
    for (int b = 0; b < read.blocks.GetSize(); ++b)
        for (int f = 0; f < read.blocks[b].m_Fields.GetSize(); ++f)
            EXPECT_EQ(read.blocks[b].m_Fields.GetAt(f).GetString().Find(u"s3cret"), -1);

    // Values the server cannot take: nothing is written.
    struct Bad {
        // Each entry breaks one rule, named in `what`, and is otherwise acceptable. The last one
        // has to replace the password, with 0 in the fifth field, since a kept password would
        // leave the line break unused.
        CBlock block;
        const char* what;
    } const kBad[] = {
        {settings(u"127.0.0.1", 70000, u"", 1, u""), "port"},
        {settings(u"http://mail.example.test", 0, u"", 1, u""), "scheme"},
        {settings(u"mail example", 0, u"", 1, u""), "space"},
        {settings(u"127.0.0.1", 0, u"a@example.test, b@example.test", 1, u""), "two senders"},
        {settings(u"127.0.0.1", 0, u"", 0, u"line\nbreak"), "password with a line break"},
    };
    for (const Bad& bad : kBad)
        EXPECT_EQ(Call(admin, codes::kMailSettingsUpdate, {bad.block}).error,
                  kErrMailSettingInvalid)
            << bad.what;
    EXPECT_EQ(
        Call(admin, codes::kNoticeTextsUpdate, {Params({CField(3), CField(CString(u"x"))})}).error,
        kErrMailSettingInvalid)
        << "not a notice text";
    // Read through a new Profile over the same file, so the check sees what is on the disk. The
    // refused change with the password had asked for a replacement, and the old one is still
    // there.
    EXPECT_EQ(Profile(profile.Path()).GetString(u"TessaronMail", u"Password"),
              CString(u"s3cret-mail"));

    // Kept password, new sender: in the profile, and the next notice leaves with it.
    ASSERT_EQ(Call(admin, codes::kMailSettingsUpdate, {good}).code, kOk);
    ASSERT_EQ(Call(admin, codes::kNoticeTextsUpdate, {text}).code, kOk);
    // Both values come from the same change: the sender is new, and the password is the old one
    // because the change asked to keep it although it sent an empty one.
    EXPECT_EQ(profile.GetString(u"TessaronMail", u"Sender"), CString(u"notices@example.test"));
    EXPECT_EQ(profile.GetString(u"TessaronMail", u"Password"), CString(u"s3cret-mail"));
    EXPECT_EQ(Scalar("SELECT SETTING_VALUE FROM SYS_BPS_SYSSETTINGS WHERE SETTING_CODE=201"),
              CString(u"Step <%=sysCurrentStepName%>"));
    ASSERT_EQ(Start(u"intern", u"Submit", 3).code, kOk);
    m_runtime->FlushNotices();
    // The last mail is the notice of the start above. Its sender comes from the changed settings,
    // and its subject from the changed text, in which <%=sysCurrentStepName%> became Review,
    // giving "Step Review". No restart of the dispatcher lies between.
    const auto mails = sink.Received();
    ASSERT_FALSE(mails.empty());
    EXPECT_EQ(mails.back().mailFrom, "notices@example.test");
    EXPECT_EQ(mails.back().Header("Subject"), "Step Review");

    // Replaced by nothing: the password is gone.
    ASSERT_EQ(Call(admin, codes::kMailSettingsUpdate,
                   {settings(u"127.0.0.1", static_cast<LONG>(sink.Port()), u"", 0, u"")})
                  .code,
              kOk);
    // The third argument is what is returned for a missing key. Getting an empty string instead of
    // the dash shows that the key was written with an empty value.
    EXPECT_EQ(profile.GetString(u"TessaronMail", u"Password", u"-"), CString());
    EXPECT_EQ(Call(admin, codes::kMailSettingsOpen, {}).blocks[0].m_Fields.GetAt(4).GetInt(), 0);
}

// A mail settings change reaches the profile, and the next mail, only with its commit: inside the
// client's transaction nothing changes until the commit, and a transaction rolled back (by the
// client, or by a later request that fails in it) leaves the profile and the settings in use as
// they were.
TEST_P(RuntimeRequestsTest, AMailSettingsChangeRolledBackLeavesTheProfileAsItWas) {
    // No mail is sent in this test, so the port need not be served. What counts is the old sender,
    // which each case compares with.
    StartDispatcher({"[TessaronMail]", "Server=127.0.0.1", "Port=25", "Sender=old@example.test"});
    AddAccounts({{u"useradmin", 0x01}});
    const Profile profile(CString::FromUtf8((m_home.Path() / "tessaron.ini").string()));
    const CBlock change =
        Params({CField(CString(u"127.0.0.1")), CField(25), CField(CString(u"new@example.test")),
                CField(CString()), CField(1), CField(CString())});
    const CBlock badText = Params({CField(3), CField(CString(u"x"))});  // not a notice text
    // The requests in `after` follow the change in the same session and decide how the transaction
    // ends.
    struct Case {
        const char* ending;
        std::vector<std::pair<DWORD, std::vector<CBlock>>> after;  // after the change, in turn
        const char16_t* sender;                                    // in the profile at the end
    };
    // The order matters: each case expects the old sender at its beginning, so the one that
    // commits has to come last. In the second case the bad text fails and takes the whole
    // transaction with it, and the commit sent after it no longer brings the change back.
    const Case kCases[] = {
        {"rolled back by the client", {{protocol::kRollbackTrans, {}}}, u"old@example.test"},
        {"rolled back by a failing request",
         {{codes::kNoticeTextsUpdate, {badText}}, {protocol::kCommitTrans, {}}},
         u"old@example.test"},
        {"committed", {{protocol::kCommitTrans, {}}}, u"new@example.test"},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.ending);
        Session& admin = As(u"useradmin");
        ASSERT_EQ(Call(admin, protocol::kBeginTrans, {}).code, kOk);
        ASSERT_EQ(Call(admin, codes::kMailSettingsUpdate, {change}).code, kOk);
        EXPECT_EQ(profile.GetString(u"TessaronMail", u"Sender"), CString(u"old@example.test"))
            << "nothing before the commit";
        // Two places are checked: the profile's file and the settings the runtime sends mail with.
        // Inside the open transaction both still have the old sender, so a notice leaving at this
        // moment would use it.
        EXPECT_EQ(m_runtime->Environment().smtp.Get().sender, CString(u"old@example.test"));
        // The replies are not looked at, as one of these requests is meant to fail. The state they
        // leave is compared instead.
        for (const auto& [code, blocks] : c.after) Call(admin, code, blocks);
        EXPECT_EQ(profile.GetString(u"TessaronMail", u"Sender"), CString(c.sender));
        EXPECT_EQ(m_runtime->Environment().smtp.Get().sender, CString(c.sender));
        // The settings as a client reads them have to agree with the profile and with those in
        // use; field 2 of the first block is the sender.
        const Reply read = Call(admin, codes::kMailSettingsOpen, {});
        ASSERT_EQ(read.code, reply::kMailSettings) << std::hex << read.error;
        EXPECT_EQ(read.blocks[0].m_Fields.GetAt(2).GetString(), CString(c.sender));
    }
}

// The test mail goes with the settings given (not stored) to the address given, else to the
// administrator's own; a mail server that cannot be reached is said.
TEST_P(RuntimeRequestsTest, ATestMailReachesTheSinkOrSaysWhyNot) {
    testing::SmtpSink& sink = Sink();
    if (!sink.Ok()) GTEST_SKIP() << "no SMTP sink: " << sink.Error();
    // The dispatcher is the one from SetUp, whose profile has no mail section. The sink's port
    // reaches the server only through the request, which shows that the test mail uses the
    // settings it is given.
    AddAccounts({{u"useradmin", 0x01}});
    Session& admin = As(u"useradmin");
    const auto to = [](const char16_t* address) { return Params({CField(CString(address))}); };
    const CBlock sinkSettings =
        Params({CField(CString(u"127.0.0.1")), CField(static_cast<LONG>(sink.Port())),
                CField(CString()), CField(CString()), CField(1), CField(CString())});
    // An empty address stands for the administrator's own, which is taken from the user record;
    // the second request names one. The two mails are then expected in this order.
    ASSERT_EQ(Call(admin, codes::kMailSettingsTest, {sinkSettings, to(u"")}).code, kOk);
    ASSERT_EQ(Call(admin, codes::kMailSettingsTest, {sinkSettings, to(u"ops@example.test")}).code,
              kOk);
    // Read without flushing the notices first: the requests reply with the outcome of the sending,
    // so the mails are there when the replies are.
    const auto mails = sink.Received();
    ASSERT_EQ(mails.size(), 2u);
    EXPECT_EQ(mails[0].rcptTo, std::vector<std::string>{"useradmin@example.test"});
    EXPECT_EQ(mails[1].rcptTo, std::vector<std::string>{"ops@example.test"});
    EXPECT_EQ(mails[0].Header("Subject"), "Tessaron test mail");
    EXPECT_NE(mails[0].Body().find("useradmin"), std::string::npos);
    EXPECT_FALSE(Profile(CString::FromUtf8((m_home.Path() / "tessaron.ini").string()))
                     .GetString(u"TessaronMail", u"Server")
                     .GetLength() > 0)
        << "a test stores nothing";

    // The port was free a moment ago and nothing listens on it, so the connection is refused and
    // the failure can be told as the reply's error.
    const CBlock nobody = Params(
        {CField(CString(u"127.0.0.1")), CField(static_cast<LONG>(testing::FreeLoopbackPort())),
         CField(CString()), CField(CString()), CField(1), CField(CString())});
    EXPECT_EQ(Call(admin, codes::kMailSettingsTest, {nobody, to(u"")}).error, kErrMailSend);
    // Two addresses in one field are refused as such, even though the sink could be reached. The
    // error differs from the one for a failed sending.
    EXPECT_EQ(
        Call(admin, codes::kMailSettingsTest, {sinkSettings, to(u"a@x.test; b@x.test")}).error,
        tessaron::kErrNotOneMailAddress);
    // With no address in the request and none in the user record there is nobody to send to. The
    // record is changed by SQL, so the caches have to be marked before the request.
    Exec(std::string("UPDATE SYS_BPS_USERS SET USER_Email=NULL WHERE USER_Account=N'useradmin'"));
    MarkAllCachesForReload();
    EXPECT_EQ(Call(admin, codes::kMailSettingsTest, {sinkSettings, to(u"")}).error,
              kErrNoTestMailAddress);
}

// Runs each test once per backend, so the SQL written in the tests must be understood by both. The
// name function puts the backend into the test's name, which tells the two runs apart in the
// results.
INSTANTIATE_TEST_SUITE_P(Backends, RuntimeRequestsTest,
                         ::testing::Values(DbBackend::SQLite, DbBackend::PostgreSQL),
                         tessaron::testing::BackendTestName);

}  // namespace
}  // namespace tessaron::server
