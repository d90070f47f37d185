// The running-work objects (steps, tasks, work lists, attachments, the task start) against a
// scripted loopback server: the exact blocks each operation sends, what it does with the reply
// (replace, append, reload, paging), and that a short or malformed reply throws a clear error
// and changes nothing.
#include "foundation/client/Instances.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <string>
#include <variant>
#include <vector>

#include "foundation/client/BPConnection.h"
#include "foundation/client/Exchange.h"
#include "foundation/client/Form.h"
#include "foundation/client/RuntimeCodes.h"
#include "foundation/client/testing/ScriptedClientTest.h"
#include "foundation/client/testing/ScriptedServer.h"
#include "foundation/protocol/RequestCodes.h"
#include "foundation/records/testing/ShippedCatalog.h"
#include "foundation/records/testing/TestSupport.h"

namespace {

using namespace tessaron::client;
using namespace tessaron::protocol;
using tessaron::kErrReplyBlockType;
using tessaron::testing::CodeOf;
using tessaron::testing::ErrorReply;
using tessaron::testing::Reply;
using tessaron::testing::ReplyWith;
using tessaron::testing::ScriptedServer;

// The expected block types are written out as numbers, not taken from the record classes, so a
// change of a record's type on the wire makes the comparisons fail.
constexpr LONG kParam = 0x3F0001;
constexpr LONG kUserBlock = 0x300100;
constexpr LONG kWorkflowBlock = 0x300C02;
constexpr LONG kFieldBlock = 0x300A01;
constexpr LONG kFormBlock = 0x300504;
constexpr LONG kStepBlock = 0x300D01;
constexpr LONG kTaskBlock = 0x300E01;

// The defaults matter to the checks: "bob" is the account the fixture logs in with and the one
// GetProcUser is expected to ask for. PRC_IsShareProc is left alone, so a test that needs a shared
// step sets it itself.
CProc Step(LONG id, const char16_t* node = u"Review", const char16_t* handler = u"bob") {
    CProc step;
    step.PRC_ID = id;
    step.PRC_TaskID = 7;
    step.PRC_Type = 2;
    step.PRC_NodeName = node;
    step.PRC_ProcUser = handler;
    return step;
}

// The default name "Leave" is what the tests look for afterwards to show that a task was not
// reloaded.
CTask Task(LONG id, const char16_t* name = u"Leave") {
    CTask task;
    task.TASK_ID = id;
    task.TASK_Name = name;
    return task;
}

// Builds a parameter block with one field per value, converted as the client converts its own
// parameters. The tests use it for the server's side: the page block of a paged reply and the
// attachment path.
CBlock Params(std::initializer_list<tessaron::client::Param> values) {
    CBlock block(kParam);
    for (const tessaron::client::Param& value : values) block.m_Fields.Add(value.ToField());
    return block;
}

// A parameter value as the test expects it: a text or a 32-bit integer.
using Value = std::variant<std::u16string, LONG>;

// `like` decides how each field is read: where it holds a LONG the field is read as an integer,
// elsewhere as text. Only as many fields as `like` has are read, so extra fields go unnoticed here
// and the caller compares the count itself.
std::vector<Value> ParamValues(const CBlock& block, const std::vector<Value>& like) {
    std::vector<Value> values;
    for (std::size_t i = 0; i < like.size(); ++i) {
        const CField field = block.m_Fields.GetAt(static_cast<int>(i));
        if (std::holds_alternative<LONG>(like[i]))
            values.emplace_back(field.GetInt());
        else
            values.emplace_back(field.GetString().Str());
    }
    return values;
}

// Keeps the order of the blocks, so one comparison of the result covers their number, types and
// sequence.
std::vector<LONG> BlockTypes(const CPackage& package) {
    std::vector<LONG> types;
    for (const CBlock& block : package.m_Blocks) types.push_back(block.m_nType);
    return types;
}

// A server whose answer to each request code the test sets; every other request gets an empty
// success reply, and the login the user record it needs.
class RuntimeClientTest : public tessaron::testing::ScriptedClientTest {
protected:
    RuntimeClientTest() : ScriptedClientTest(u"bob") {}

    std::optional<CPackage> Answer(const CPackage& request) override {
        // The login is answered before the map is consulted, so no test has to script it and an
        // entry for kLogin would have no effect.
        if (request.m_nCode == kLogin) return ReplyWith(kReplyTrue, CUser(u"bob"));
        const auto found = m_replies.find(request.m_nCode);
        return found != m_replies.end() ? found->second : Reply(kReplyTrue);
    }
    // Counts every request the server has recorded, so a test takes a reading before and after a
    // call and compares the two.
    int RequestCount() const { return static_cast<int>(m_server.Requests().size()); }

    // Keyed by request code. An entry stays after use: the same request sent twice gets the same
    // reply until the test replaces or erases it.
    std::map<LONG, CPackage> m_replies;
};

// Runs a table of operations one after another and compares the last request the server saw with
// the expected code, block types and leading parameters. The operations share the objects below,
// so what one case changes is what the next one sends.
TEST_F(RuntimeClientTest, EachOperationSendsItsCodeBlocksAndParameters) {
    const CBPConnection& c = m_connection;
    CProc step = Step(11);
    CProc shared = Step(12);
    // Without this flag GetShareUsers would send nothing, and the last request would still be that
    // of the case before.
    shared.PRC_IsShareProc = 1;
    const CProc target = Step(3, u"Start", u"alice");
    CTask task = Task(7);
    CUser user(u"bob");
    CFormFields fields;
    // Two fields and two voters make the expected counts 2 and 2 in the parameter blocks of
    // Process and Post. One field holds a number and the other a text.
    fields.Add(CFormField(CString(u"Leave.Days"), 3));
    fields.Add(CFormField(CString(u"Leave.Reason"), CString(u"Rest"), 0));
    CUsers voters;
    voters.Add(CUser(u"v1"));
    voters.Add(CUser(u"v2"));
    CWorkflow flow(CString(u"Fixtures"), CString(u"Leave"));
    CProcs steps;
    CTasks tasks;
    CUsers users;
    CForms forms;
    CAttachments files;
    // Page 3 and size 20 are the values expected in each paged request. The operations write back
    // into these variables, so the scripted page reply has to name page 3 again.
    LONG page = 3, pageSize = 20, total = 0;

    // One row of the table. `run` captures the objects by reference and is called only in the loop
    // at the end, so the replies can be scripted after the table is built.
    struct Case {
        const char* name;
        std::function<void()> run;
        LONG code;
        std::vector<LONG> blocks;
        std::vector<Value> params;  // the fields of the first block, when it is a parameter block
    };
    const Case cases[] = {
        {"CProc::Open", [&] { step.Open(c, 11); }, request::kProcOpen, {kParam}, {LONG(11)}},
        {"CProc::GetParentTask",
         [&] { step.GetParentTask(c); },
         request::kProcGetParentTask,
         {kStepBlock},
         {}},
        {"CProc::GetNode", [&] { step.GetNode(c); }, request::kProcGetNode, {kStepBlock}, {}},
        {"CProc::Process",
         [&] { step.Process(c, u"Approve", fields, u"Grid1,Grid2", u"ok", &voters, &steps); },
         request::kProcProcess,
         {kParam, kStepBlock, kFieldBlock, kFieldBlock, kUserBlock, kUserBlock},
         {u"Approve", u"Grid1,Grid2", u"ok", LONG(2), LONG(2)}},
        {"CProc::Process without users or fields",
         [&] { step.Process(c, u"Approve", CFormFields(), u"", u"", nullptr, nullptr); },
         request::kProcProcess,
         {kParam, kStepBlock},
         {u"Approve", u"", u"", LONG(0), LONG(0)}},
        {"CProc::Process with users, no fields",
         [&] { step.Process(c, u"Agree", CFormFields(), u"", u"m", &voters, nullptr); },
         request::kProcProcess,
         {kParam, kStepBlock, kUserBlock, kUserBlock},
         {u"Agree", u"", u"m", LONG(0), LONG(2)}},
        {"CProc::Pickup",
         [&] { CProc(shared).Pickup(c, user); },
         request::kProcPickup,
         {kUserBlock, kStepBlock},
         {}},
        {"CProc::GiveBack",
         [&] { step.GiveBack(c, user); },
         request::kProcGiveBack,
         {kUserBlock, kStepBlock},
         {}},
        {"CProc::GetShareUsers",
         [&] { shared.GetShareUsers(c, &users); },
         request::kProcGetShareUsers,
         {kStepBlock},
         {}},
        {"CProc::Forward",
         [&] { step.Forward(c, u"carol", u"over to you"); },
         request::kProcForward,
         {kParam, kStepBlock},
         {u"carol", u"over to you"}},
        {"CProc::RecedeBack",
         [&] { step.RecedeBack(c, target, u"again"); },
         request::kProcRecedeBack,
         {kParam, kStepBlock, kStepBlock},
         {u"again"}},
        {"CProc::Restart", [&] { step.Restart(c); }, request::kProcRestart, {kStepBlock}, {}},
        {"CProc::GetProcUser",
         [&] { step.GetProcUser(c); },
         request::kUserOpen,
         {kParam},
         {u"bob"}},
        {"CProc::GetProcsCanRecedeBack",
         [&] { step.GetProcsCanRecedeBack(c, &steps); },
         request::kProcGetProcsCanRecedeBack,
         {kStepBlock},
         {}},
        {"CProc::GetRecedeFromProcs",
         [&] { step.GetRecedeFromProcs(c, &steps); },
         request::kProcGetRecedeFromProcs,
         {kStepBlock},
         {}},
        {"CProc::JumpToRecedeFrom",
         [&] { step.JumpToRecedeFrom(c, fields, u"Grid1", u"back", &steps); },
         request::kProcJumpToRecedeFrom,
         {kParam, kStepBlock, kFieldBlock, kFieldBlock},
         {u"Grid1", u"back"}},
        {"CTask::GetInitiator",
         [&] { task.GetInitiator(c); },
         request::kTaskGetInitiator,
         {kTaskBlock},
         {}},
        {"CTask::Open", [&] { task.Open(c, 7); }, request::kTaskOpen, {kParam}, {LONG(7)}},
        {"CTask::Delete", [&] { task.Delete(c); }, request::kTaskDelete, {kTaskBlock}, {}},
        {"CTask::GetCurProcs",
         [&] { task.GetCurProcs(c, &steps); },
         request::kTaskGetCurProcs,
         {kTaskBlock},
         {}},
        {"CTask::GetProcs",
         [&] { task.GetProcs(c, &steps); },
         request::kTaskGetProcs,
         {kTaskBlock},
         {}},
        {"CTask::GetCurForm",
         [&] { task.GetCurForm(c); },
         request::kTaskGetCurForm,
         {kTaskBlock},
         {}},
        {"CTask::Suspend", [&] { task.Suspend(c); }, request::kTaskSuspend, {kTaskBlock}, {}},
        {"CTask::Resume", [&] { task.Resume(c); }, request::kTaskResume, {kTaskBlock}, {}},
        {"CTask::Restart",
         [&] { task.Restart(c, nullptr); },
         request::kTaskRestart,
         {kTaskBlock},
         {}},
        {"CTask::Stop", [&] { task.Stop(c); }, request::kTaskStop, {kTaskBlock}, {}},
        {"CTask::GetAttachmentPath",
         [&] { task.GetAttachmentPath(c); },
         request::kTaskGetAttachmentPath,
         {kTaskBlock},
         {}},
        {"CTask::GetAttachments",
         [&] { task.GetAttachments(c, &files); },
         request::kTaskGetAttachments,
         {kTaskBlock},
         {}},
        {"CTask::IsFormInputed",
         [&] { task.IsFormInputed(c, CForm(), &step); },
         request::kTaskIsFormInputed,
         {kTaskBlock, kFormBlock, kStepBlock},
         {}},
        {"CUser::GetMyProcs",
         [&] { user.GetMyProcs(c, steps); },
         request::kUserGetMyProcs,
         {kUserBlock},
         {}},
        {"CUser::GetShareProcs",
         [&] { user.GetShareProcs(c, steps); },
         request::kUserGetShareProcs,
         {kUserBlock},
         {}},
        {"CUser::GetMyProcsRecede",
         [&] { user.GetMyProcsRecede(c, steps); },
         request::kUserGetMyProcsRecede,
         {kUserBlock},
         {}},
        {"CUser::GetProcs",
         [&] {
             // Page and page size go out as the last two of seven parameters. The total only comes
             // back, so it is not among the expected values.
             user.GetProcs(c, u"Fixtures\\Leave", u"Review", u"bob", 6, u"PRC_ID DESC", page,
                           pageSize, total, steps);
         },
         request::kUserGetProcs,
         {kParam, kUserBlock},
         {u"Fixtures\\Leave", u"Review", u"bob", LONG(6), u"PRC_ID DESC", LONG(3), LONG(20)}},
        {"CUser::GetMyRequests",
         [&] { user.GetMyRequests(c, u"TASK_Priority = 2", u"", page, pageSize, total, tasks); },
         request::kUserGetMyRequests,
         {kParam, kUserBlock},
         {u"TASK_Priority = 2", u"", LONG(3), LONG(20)}},
        {"CUser::GetAccessibleTasks",
         [&] { user.GetAccessibleTasks(c, u"", u"TASK_ID", page, pageSize, total, tasks); },
         request::kUserGetAccessibleTasks,
         {kParam, kUserBlock},
         {u"", u"TASK_ID", LONG(3), LONG(20)}},
        {"CUser::GetAccessibleForms",
         [&] { user.GetAccessibleForms(c, 7, forms); },
         request::kUserGetAccessibleForms,
         {kParam, kUserBlock},
         {LONG(7)}},
        {"CWorkflow::Post",
         [&] { flow.Post(c, u"Submit", fields, u"Grid1", 2, u"please", &voters, &steps); },
         request::kWorkflowPost,
         {kParam, kWorkflowBlock, kFieldBlock, kFieldBlock, kUserBlock, kUserBlock},
         {u"Submit", u"Grid1", LONG(2), u"please", LONG(2), LONG(2)}},
        {"CWorkflow::Post with null texts and lists",
         [&] { flow.Post(c, nullptr, CFormFields(), nullptr, 1, nullptr, nullptr, nullptr); },
         request::kWorkflowPost,
         {kParam, kWorkflowBlock},
         {u"", u"", LONG(1), u"", LONG(0), LONG(0)}},
    };
    // The replies that the reloads and loads need, of the right record types.
    m_replies[request::kProcOpen] = m_replies[request::kProcPickup] =
        m_replies[request::kProcGiveBack] = m_replies[request::kProcForward] =
            m_replies[request::kProcRecedeBack] = ReplyWith(reply::kProc, Step(11));
    // Restart is answered with kReplyTrue here and with reply::kProc in ReloadsTakeTheServersCopy.
    // Both work because the reload reads the first block and does not look at the reply's code.
    m_replies[request::kProcRestart] = ReplyWith(kReplyTrue, Step(11));
    m_replies[request::kProcGetParentTask] = m_replies[request::kTaskOpen] =
        m_replies[request::kTaskSuspend] = m_replies[request::kTaskResume] =
            m_replies[request::kTaskStop] = m_replies[request::kTaskRestart] =
                ReplyWith(reply::kTask, Task(7));
    // A real node record is needed: GetNode throws on an empty reply or on a block of another
    // type.
    m_replies[request::kProcGetNode] =
        ReplyWith(reply::kNode, CNode(2, CString(u"Review"), CRect()));
    m_replies[request::kTaskGetInitiator] = m_replies[request::kUserOpen] =
        ReplyWith(reply::kUser, CUser(u"bob"));
    m_replies[request::kTaskGetCurForm] = ReplyWith(reply::kForm, CForm());
    // Post needs at least the task in the first block. No steps follow, so `steps` gains nothing
    // from this reply.
    m_replies[request::kWorkflowPost] = ReplyWith(kReplyTrue, Task(7));
    CPackage path(kReplyTrue);
    path.m_Blocks.Add(Params({u"/srv/Attachments\\Task_00000007"}));
    m_replies[request::kTaskGetAttachmentPath] = path;
    CPackage paged(reply::kProcs);
    // Page 3 leaves `page` as it was for the paged cases that follow. With a total of 0 and no
    // record blocks, the same reply serves step lists and task lists alike.
    paged.m_Blocks.Add(Params({LONG(3), LONG(0)}));
    m_replies[request::kUserGetProcs] = m_replies[request::kUserGetMyRequests] =
        m_replies[request::kUserGetAccessibleTasks] = paged;

    // Operations with no scripted reply get the fixture's empty success, which is enough for those
    // that fill a list or read nothing back.
    for (const Case& test : cases) {
        SCOPED_TRACE(test.name);
        test.run();
        const CPackage sent = LastRequest();
        EXPECT_EQ(sent.m_nCode, test.code);
        EXPECT_EQ(BlockTypes(sent), test.blocks);
        // An empty list of expected values skips the parameter check, because the first block is
        // then a record.
        if (!test.params.empty()) {
            // The comparison of block types above does not stop the test when it fails, so this
            // makes sure there is a first block before it is indexed.
            ASSERT_FALSE(sent.m_Blocks.IsEmpty());
            // ParamValues reads only the expected number of fields, so a surplus parameter shows
            // up only in this count.
            EXPECT_EQ(sent.m_Blocks[0].m_Fields.GetSize(), static_cast<int>(test.params.size()));
            EXPECT_EQ(ParamValues(sent.m_Blocks[0], test.params), test.params);
        }
    }
}

// Decodes the sent blocks back into records, where the table above compares only their types. This
// catches blocks of the same type sent in the wrong order.
TEST_F(RuntimeClientTest, SentRecordsCarryTheObjectsAsTheyAre) {
    // The step, the target of a recede and the empty step of IsFormInputed travel whole.
    CProc step = Step(11);
    const CProc target = Step(3, u"Start", u"alice");
    m_replies[request::kProcRecedeBack] = ReplyWith(reply::kProc, Step(12));
    step.RecedeBack(m_connection, target, u"");
    const CPackage recede = LastRequest();
    // Block 0 holds the memo, block 1 the target and block 2 the step being sent back. Both steps
    // have the same block type, so only the ids 3 and 11 show which is which.
    CProc sentTarget, sentStep;
    sentTarget.LoadFromBlock(recede.m_Blocks[1]);
    sentStep.LoadFromBlock(recede.m_Blocks[2]);
    EXPECT_EQ(sentTarget.PRC_ID, 3);
    EXPECT_EQ(sentTarget.PRC_NodeName, CString(u"Start"));
    EXPECT_EQ(sentStep.PRC_ID, 11);

    m_replies[request::kTaskIsFormInputed] = Reply(reply::kTask);  // any answer but true is false
    EXPECT_FALSE(
        Task(7).IsFormInputed(m_connection, CForm(CString(u"Leave__0001__post.asp")), nullptr));
    const CPackage inputed = LastRequest();
    // The form was made from the file name "Leave__0001__post.asp", so version 1 in the sent block
    // shows that the parsed record travelled and not an empty one.
    CForm sentForm;
    sentForm.LoadFromBlock(inputed.m_Blocks[1]);
    EXPECT_EQ(sentForm.Version, 1);
    // A null step pointer still produces a third block: a new, empty step, whose id and type are
    // both -1.
    CProc none;
    none.LoadFromBlock(inputed.m_Blocks[2]);
    EXPECT_EQ(none.PRC_ID, -1);
    EXPECT_EQ(none.PRC_Type, -1);
    m_replies[request::kTaskIsFormInputed] = Reply(kReplyTrue);
    EXPECT_TRUE(Task(7).IsFormInputed(m_connection, CForm(), nullptr));

    // The chosen users follow the form fields, in list order.
    CUsers voters;
    voters.Add(CUser(u"v1"));
    voters.Add(CUser(u"v2"));
    CFormFields fields;
    fields.Add(CFormField(CString(u"Leave.Days"), 9));
    step.Process(m_connection, u"Agree", fields, u"", u"", &voters, nullptr);
    const CPackage process = LastRequest();
    // The blocks are parameters, step, field, v1, v2. Index 2 is therefore the only field and
    // index 4 the second voter.
    CFormField sentField;
    sentField.LoadFromBlock(process.m_Blocks[2]);
    EXPECT_EQ(sentField.Name, CString(u"Leave.Days"));
    CUser second;
    second.LoadFromBlock(process.m_Blocks[4]);
    EXPECT_EQ(second.USER_Account, CString(u"v2"));
}

// Starts from lists that already hold something, because an empty list would look the same after a
// replace and after an append.
TEST_F(RuntimeClientTest, ListsAreReplacedOrAppendedAsEachOperationSays) {
    CProcs steps;
    steps.Add(Step(1));
    steps.Add(Step(2));
    m_replies[request::kTaskGetCurProcs] = ReplyWith(reply::kProcs, Step(10), Step(11));
    Task(7).GetCurProcs(m_connection, &steps);
    // Steps 1 and 2 are gone and 10 and 11 took their place. An append would have given four.
    ASSERT_EQ(steps.GetSize(), 2);
    EXPECT_EQ(steps[0].PRC_ID, 10);

    // Processing appends the new steps behind the old ones; without a list they are dropped.
    m_replies[request::kProcProcess] = ReplyWith(kReplyTrue, Step(20), Step(21), Step(22));
    Step(11).Process(m_connection, u"Approve", CFormFields(), u"", u"", nullptr, &steps);
    // The two steps from before plus three new ones make five. Index 1 must still be step 11,
    // which shows that the new ones went to the end.
    ASSERT_EQ(steps.GetSize(), 5);
    EXPECT_EQ(steps[1].PRC_ID, 11);
    EXPECT_EQ(steps[4].PRC_ID, 22);
    // A null list must be accepted even though the reply holds three steps.
    Step(11).Process(m_connection, u"Approve", CFormFields(), u"", u"", nullptr, nullptr);

    // The start appends every block after the task; a reply of the task alone adds nothing.
    m_replies[request::kWorkflowPost] = ReplyWith(kReplyTrue, Task(8, u"New"), Step(30));
    CProcs started;
    started.Add(Step(1));
    // The reply's first block becomes the returned task and is not counted as a step. `started`
    // goes from one entry to two: step 1, then step 30.
    const CTask task =
        CWorkflow(CString(u"C"), CString(u"W"))
            .Post(m_connection, u"Submit", CFormFields(), u"", 0, u"", nullptr, &started);
    EXPECT_EQ(task.TASK_ID, 8);
    EXPECT_EQ(task.TASK_Name, CString(u"New"));
    ASSERT_EQ(started.GetSize(), 2);
    EXPECT_EQ(started[1].PRC_ID, 30);
    m_replies[request::kWorkflowPost] = ReplyWith(kReplyTrue, Task(9));
    // With only the task in the reply, the list must stay at the two entries it had.
    CWorkflow(CString(u"C"), CString(u"W"))
        .Post(m_connection, u"Submit", CFormFields(), u"", 0, u"", nullptr, &started);
    EXPECT_EQ(started.GetSize(), 2);

    // The jump back appends too.
    m_replies[request::kProcJumpToRecedeFrom] = ReplyWith(kReplyTrue, Step(40));
    Step(11).JumpToRecedeFrom(m_connection, CFormFields(), u"", u"", &started);
    EXPECT_EQ(started.GetSize(), 3);

    // Share users of a step that is not shared: nothing is sent, the list stays.
    CUsers users;
    users.Add(CUser(u"keep"));
    // The last request would not show that nothing was sent, so the number of requests is compared
    // instead.
    const int before = RequestCount();
    Step(11).GetShareUsers(m_connection, &users);
    EXPECT_EQ(RequestCount(), before);
    ASSERT_EQ(users.GetSize(), 1);
    // The same call on a shared step does send its request and replaces "keep" with the two users
    // of the reply, so the size of 2 cannot come from an append.
    CProc shared = Step(12);
    shared.PRC_IsShareProc = 1;
    m_replies[request::kProcGetShareUsers] = ReplyWith(reply::kUsers, CUser(u"a"), CUser(u"b"));
    shared.GetShareUsers(m_connection, &users);
    ASSERT_EQ(users.GetSize(), 2);
    EXPECT_EQ(users[1].USER_Account, CString(u"b"));

    m_replies[request::kTaskGetAttachments] =
        ReplyWith(reply::kAttachments, CAttachment(CString(u"a.doc")));
    CAttachments files;
    // An older entry is put in first, so the size of 1 and the name "a.doc" together prove a
    // replace.
    files.Add(CAttachment(CString(u"old.doc")));
    Task(7).GetAttachments(m_connection, &files);
    ASSERT_EQ(files.GetSize(), 1);
    EXPECT_EQ(files[0].FileName, CString(u"a.doc"));

    m_replies[request::kUserGetAccessibleForms] =
        ReplyWith(reply::kForms, CForm(CString(u"Leave__0002__review.asp")));
    CForms forms;
    // Two empty forms must give way to the single form of the reply. Its state "review" is the
    // last part of the file name, with the extension taken off.
    forms.Add(CForm());
    forms.Add(CForm());
    CUser(u"bob").GetAccessibleForms(m_connection, 7, forms);
    ASSERT_EQ(forms.GetSize(), 1);
    EXPECT_EQ(forms[0].Shape, CString(u"review"));
}

TEST_F(RuntimeClientTest, ReloadsTakeTheServersCopy) {
    CProc step = Step(11);
    // Differs from Step(11) in both id and handler, the two fields checked after each operation.
    CProc renewed = Step(12, u"Review", u"carol");
    renewed.PRC_IsShareProc = 1;
    // All five operations reload the step from the reply's first block, so one reply and one pair
    // of checks serve them all.
    for (LONG code : {request::kProcPickup, request::kProcGiveBack, request::kProcForward,
                      request::kProcRecedeBack, request::kProcRestart}) {
        SCOPED_TRACE(code);
        // Each round starts from step 11 again. Otherwise the step would still be 12 from the
        // round before and the checks would pass without a reload.
        step = Step(11);
        m_replies[code] = ReplyWith(reply::kProc, renewed);
        switch (code) {
            case request::kProcPickup:
                step.Pickup(m_connection, CUser(u"carol"));
                break;
            case request::kProcGiveBack:
                step.GiveBack(m_connection, CUser(u"carol"));
                break;
            case request::kProcForward:
                step.Forward(m_connection, u"carol", u"");
                break;
            case request::kProcRecedeBack:
                step.RecedeBack(m_connection, Step(3), u"");
                break;
            // Stands for kProcRestart, the one code of the list without a case of its own.
            default:
                step.Restart(m_connection);
                break;
        }
        EXPECT_EQ(step.PRC_ID, 12);
        EXPECT_EQ(step.PRC_ProcUser, CString(u"carol"));
    }

    // A restart of the task reloads the task and, when asked, fills the new step from block 1.
    CTask task = Task(7);
    CTask restarted = Task(7, u"Restarted");
    // The reply holds the task in block 0 and the new start step in block 1, and each must land in
    // its own object.
    restarted.TASK_Status = 0;
    m_replies[request::kTaskRestart] =
        ReplyWith(kReplyTrue, restarted, Step(50, u"Start", u"alice"));
    CProc start;
    task.Restart(m_connection, &start);
    EXPECT_EQ(task.TASK_Name, CString(u"Restarted"));
    EXPECT_EQ(start.PRC_ID, 50);
    // The task is set back to "Leave" so that the second check sees a fresh reload. The step block
    // in the reply is simply not used when no step is asked for.
    task = Task(7);
    task.Restart(m_connection, nullptr);
    EXPECT_EQ(task.TASK_Name, CString(u"Restarted"));

    // The handler of a step is read by its account.
    m_replies[request::kUserOpen] = ReplyWith(reply::kUser, CUser(u"Bob"));
    // The step holds "bob" and the reply "Bob", so the capital letter shows that the result is the
    // record the server sent and not the account that was asked for.
    EXPECT_EQ(Step(11).GetProcUser(m_connection).USER_Account, CString(u"Bob"));
}

// The server may deliver another page than the one asked for. The caller's variables and the
// list's own paging fields must then both name the page that came.
TEST_F(RuntimeClientTest, PagedListsFollowThePageTheServerDelivered) {
    CPackage reply(reply::kProcs);
    // Asked for page 3, the server answers with page 2 of 41 items. The block carries no page
    // size, so the 20 that was asked for stays in force.
    reply.m_Blocks.Add(Params({LONG(2), LONG(41)}));
    reply.m_Blocks.AddBPItem(Step(1));
    reply.m_Blocks.AddBPItem(Step(2));
    m_replies[request::kUserGetProcs] = reply;
    CProcs steps;
    // Must be gone afterwards: the two steps of the reply replace it, while 41 is only the total
    // and not the size of the list.
    steps.Add(Step(99));
    LONG page = 3, pageSize = 20, total = 0;
    CUser(u"bob").GetProcs(m_connection, u"C\\W", u"Review", u"bob", 0, u"", page, pageSize, total,
                           steps);
    EXPECT_EQ(page, 2);
    EXPECT_EQ(pageSize, 20);
    EXPECT_EQ(total, 41);
    ASSERT_EQ(steps.GetSize(), 2);
    EXPECT_EQ(steps[0].PRC_ID, 1);
    EXPECT_EQ(steps.m_nCurrentPage, 2);
    EXPECT_EQ(steps.m_nItemsPerPage, 20);
    EXPECT_EQ(steps.m_nTotalItems, 41);

    CPackage tasksReply(reply::kMyRequests);
    tasksReply.m_Blocks.Add(Params({LONG(1), LONG(1)}));
    // One reply serves both task operations, which read it in the same way: the page block first,
    // then the tasks.
    tasksReply.m_Blocks.AddBPItem(Task(7));
    m_replies[request::kUserGetMyRequests] = m_replies[request::kUserGetAccessibleTasks] =
        tasksReply;
    CTasks tasks;
    // A new task list starts its paging at -1 and a new step list at 0, so the two differ before
    // any request has filled them.
    EXPECT_EQ(tasks.m_nCurrentPage, -1);
    EXPECT_EQ(CProcs().m_nTotalItems, 0);
    // Page 5 is asked for and page 1 comes back, with size 10 kept from the request.
    page = 5;
    pageSize = 10;
    CUser(u"bob").GetMyRequests(m_connection, u"", u"", page, pageSize, total, tasks);
    EXPECT_EQ(page, 1);
    EXPECT_EQ(total, 1);
    ASSERT_EQ(tasks.GetSize(), 1);
    EXPECT_EQ(tasks.m_nItemsPerPage, 10);
    // Brings the list to two tasks, so that a size of 1 after the next call proves a replace.
    tasks.Add(Task(8));
    CUser(u"bob").GetAccessibleTasks(m_connection, u"", u"", page, pageSize, total, tasks);
    EXPECT_EQ(tasks.GetSize(), 1);
}

// Every operation here gets an error reply. Each must throw the code the server sent, and the
// shared objects are checked only at the end, so a change made by one of them would still show.
TEST_F(RuntimeClientTest, ErrorRepliesChangeNothing) {
    CProcs steps;
    steps.Add(Step(1));
    CProc step = Step(11);
    CTask task = Task(7);
    // A page of 3 and a total of 17 are the values that must survive the failed paged call.
    LONG page = 3, pageSize = 20, total = 17;
    // The codes cover each way a result is taken over: a replaced list, a reloaded step, a
    // reloaded task, a paged list and two appended lists.
    for (LONG code : {request::kTaskGetProcs, request::kProcPickup, request::kTaskSuspend,
                      request::kUserGetProcs, request::kProcProcess, request::kWorkflowPost}) {
        m_replies[code] = ErrorReply(0xC0021039, u"taken by carol");
    }
    EXPECT_EQ(CodeOf([&] { task.GetProcs(m_connection, &steps); }), 0xC0021039u);
    EXPECT_EQ(CodeOf([&] { step.Pickup(m_connection, CUser(u"bob")); }), 0xC0021039u);
    EXPECT_EQ(CodeOf([&] { task.Suspend(m_connection); }), 0xC0021039u);
    EXPECT_EQ(CodeOf([&] {
                  CUser(u"bob").GetProcs(m_connection, u"", u"", u"", 0, u"", page, pageSize, total,
                                         steps);
              }),
              0xC0021039u);
    EXPECT_EQ(CodeOf([&] {
                  step.Process(m_connection, u"Go", CFormFields(), u"", u"", nullptr, &steps);
              }),
              0xC0021039u);
    EXPECT_EQ(CodeOf([&] {
                  CWorkflow().Post(m_connection, u"Go", CFormFields(), u"", 0, u"", nullptr,
                                   &steps);
              }),
              0xC0021039u);
    // The same list went through four of the calls, two that replace and two that append, and must
    // still hold just step 1.
    ASSERT_EQ(steps.GetSize(), 1);
    EXPECT_EQ(steps[0].PRC_ID, 1);
    EXPECT_EQ(step.PRC_ID, 11);
    EXPECT_EQ(task.TASK_Name, CString(u"Leave"));
    EXPECT_EQ(page, 3);
    EXPECT_EQ(total, 17);
}

// Replies that lack what the operation reads, or hold another record there: each throws its
// code and leaves the step, the task and the lists as they were.
TEST_F(RuntimeClientTest, ShortOrMalformedRepliesThrowAndChangeNothing) {
    using tessaron::kErrShortReply;
    // Holds the task but no step. Its name differs from "Leave", so a restart that loaded the task
    // before noticing the missing step would be caught by the name check at the end.
    CPackage taskOnly(kReplyTrue);
    taskOnly.m_Blocks.AddBPItem(Task(7, u"Changed"));
    // Has the page but not the total. `page` must stay 3 even though the 1 could be read.
    CPackage pageWithOneField(reply::kProcs);
    pageWithOneField.m_Blocks.Add(Params({LONG(1)}));
    CPackage pageOnly(reply::kProcs);
    // The page block itself is good, page 1 of 1 item, and the fault comes only after it. If the
    // paging were written before the records are checked, `page` and `total` would no longer be 3
    // and 17.
    pageOnly.m_Blocks.Add(Params({LONG(1), LONG(1)}));
    pageOnly.m_Blocks.AddBPItem(Task(7));  // a task among steps
    CPackage emptyPath(kReplyTrue);
    // The block is there and has the right type but no field, unlike the last case of the table,
    // where the block itself is missing.
    emptyPath.m_Blocks.Add(CBlock(kParam));
    CPackage stepThenUser(kReplyTrue);
    // A good step comes before the wrong record. An operation that added blocks one at a time
    // would already have put step 20 into the list when it throws.
    stepThenUser.m_Blocks.AddBPItem(Step(20));
    stepThenUser.m_Blocks.AddBPItem(CUser(u"x"));
    CPackage stepFirst(kReplyTrue);
    // Two valid steps, yet the start must refuse them because its first block has to be the task.
    stepFirst.m_Blocks.AddBPItem(Step(20));
    stepFirst.m_Blocks.AddBPItem(Step(21));

    const tessaron::testing::ShippedCatalog catalog;
    CProc step = Step(11);
    CTask task = Task(7);
    CProcs steps;
    steps.Add(Step(1));
    // Id 5 must survive the failed restart, whose reply has no block to fill this step from.
    CProc start = Step(5, u"Start");
    LONG page = 3, pageSize = 20, total = 17;
    // One row: the reply to script for `code`, the call that reads it and the error expected. A
    // missing block or field gives kErrShortReply, a block of another record kErrReplyBlockType.
    struct Case {
        const char* name;
        LONG code;
        CPackage reply;
        std::function<void()> run;
        DWORD error;
    };
    // The last row uploads a file that does not exist and still expects kErrShortReply, so the
    // folder must be asked for before the local file is touched.
    const Case cases[] = {
        {"reload without a block", request::kProcPickup, Reply(reply::kProc),
         [&] { step.Pickup(m_connection, CUser(u"bob")); }, kErrShortReply},
        {"reload from a task block", request::kProcForward, ReplyWith(reply::kProc, Task(7)),
         [&] { step.Forward(m_connection, u"x", u""); }, kErrReplyBlockType},
        {"open without a block", request::kTaskOpen, Reply(reply::kTask),
         [&] { task.Open(m_connection, 7); }, kErrShortReply},
        {"task reload from a step block", request::kTaskStop, ReplyWith(reply::kTask, Step(1)),
         [&] { task.Stop(m_connection); }, kErrReplyBlockType},
        {"restart without the step's block", request::kTaskRestart, taskOnly,
         [&] { task.Restart(m_connection, &start); }, kErrShortReply},
        {"parent task missing", request::kProcGetParentTask, Reply(reply::kTask),
         [&] { step.GetParentTask(m_connection); }, kErrShortReply},
        {"node of another record", request::kProcGetNode, ReplyWith(reply::kNode, Step(1)),
         [&] { step.GetNode(m_connection); }, kErrReplyBlockType},
        {"initiator missing", request::kTaskGetInitiator, Reply(reply::kUser),
         [&] { task.GetInitiator(m_connection); }, kErrShortReply},
        {"current form of another record", request::kTaskGetCurForm,
         ReplyWith(reply::kForm, Task(7)), [&] { task.GetCurForm(m_connection); },
         kErrReplyBlockType},
        {"a user among the steps", request::kTaskGetProcs, stepThenUser,
         [&] { task.GetProcs(m_connection, &steps); }, kErrReplyBlockType},
        {"a user among new steps", request::kProcProcess, stepThenUser,
         [&] { step.Process(m_connection, u"Go", CFormFields(), u"", u"", nullptr, &steps); },
         kErrReplyBlockType},
        {"a step where the new task belongs", request::kWorkflowPost, stepFirst,
         [&] {
             CWorkflow().Post(m_connection, u"Go", CFormFields(), u"", 0, u"", nullptr, &steps);
         },
         kErrReplyBlockType},
        {"start reply without blocks", request::kWorkflowPost, Reply(kReplyTrue),
         [&] {
             CWorkflow().Post(m_connection, u"Go", CFormFields(), u"", 0, u"", nullptr, &steps);
         },
         kErrShortReply},
        {"paged reply without its page block", request::kUserGetProcs, Reply(reply::kProcs),
         [&] {
             CUser(u"bob").GetProcs(m_connection, u"", u"", u"", 0, u"", page, pageSize, total,
                                    steps);
         },
         kErrShortReply},
        {"page block without the total", request::kUserGetMyRequests, pageWithOneField,
         [&] {
             // The list is local because no check looks at it later; this row is about `page` and
             // `total`.
             CTasks tasks;
             CUser(u"bob").GetMyRequests(m_connection, u"", u"", page, pageSize, total, tasks);
         },
         kErrShortReply},
        {"a task in a page of steps", request::kUserGetProcs, pageOnly,
         [&] {
             // This call replaces a list where most rows with `steps` append, so step 1 would be
             // lost if the list were cleared before the records are checked.
             CUser(u"bob").GetProcs(m_connection, u"", u"", u"", 0, u"", page, pageSize, total,
                                    steps);
         },
         kErrReplyBlockType},
        {"attachment path without its field", request::kTaskGetAttachmentPath, emptyPath,
         [&] { task.GetAttachmentPath(m_connection); }, kErrShortReply},
        {"attachment path without a block", request::kTaskGetAttachmentPath, Reply(kReplyTrue),
         [&] { task.UploadTaskFile(m_connection, u"/nonexistent"); }, kErrShortReply},
    };
    for (const Case& test : cases) {
        SCOPED_TRACE(test.name);
        m_replies[test.code] = test.reply;
        try {
            test.run();
            // Reached only when nothing was thrown. It records a failure without ending the loop,
            // so the remaining rows still run.
            ADD_FAILURE() << "read a reply it cannot hold";
        } catch (const CBPException& e) {
            EXPECT_EQ(e.GetErrCode(), test.error);
            // The message names the request.
            char code[16];
            // The description must hold the request code as 0x and upper-case digits, which is how
            // %X prints it. The search regards case, so lower-case digits would not match.
            std::snprintf(code, sizeof code, "0x%X", static_cast<unsigned>(test.code));
            EXPECT_NE(e.GetDescription().ToUtf8().find(code), std::string::npos)
                << e.GetDescription().ToUtf8();
        }
        // Takes the broken reply away again, so that a later row gets it only if it scripts it
        // itself.
        m_replies.erase(test.code);
    }
    // Checked once after all rows, since they share these objects: a change made by any one of
    // them shows up here.
    EXPECT_EQ(step.PRC_ID, 11);
    EXPECT_EQ(step.PRC_ProcUser, CString(u"bob"));
    EXPECT_EQ(task.TASK_Name, CString(u"Leave"));
    EXPECT_EQ(start.PRC_ID, 5);
    ASSERT_EQ(steps.GetSize(), 1);
    EXPECT_EQ(steps[0].PRC_ID, 1);
    EXPECT_EQ(page, 3);
    EXPECT_EQ(total, 17);
}

// Follows one file up and down again. The task gives only its folder on the server, and the
// transfer requests must name that folder and the file in the form checked here.
TEST_F(RuntimeClientTest, AttachmentsTravelThroughTheTaskFolder) {
    namespace fs = std::filesystem;
    const fs::path local = fs::path(::testing::TempDir()) / "runtime-client-attachments";
    // Clears what an earlier, broken-off run may have left behind.
    fs::remove_all(local);
    // The download gets a folder of its own because it has the same file name as the upload and
    // would otherwise land on the source file.
    fs::create_directories(local / "back");
    std::ofstream(local / "a.doc", std::ios::binary) << "attached";

    CPackage path(kReplyTrue);
    // The path mixes both kinds of slash, and the checks below expect it back unchanged, so the
    // client must not normalise it.
    path.m_Blocks.Add(Params({u"/srv/Attachments\\Task_00000007"}));
    m_replies[request::kTaskGetAttachmentPath] = path;
    // The first answer to the download already says that the end is passed, so the transfer
    // finishes without any data being scripted.
    m_replies[request::kDownloadFile] = Reply(kReplyPastEnd);
    const CTask task = Task(7);
    task.UploadTaskFile(m_connection, CString::FromUtf8((local / "a.doc").string()));
    const CPackage upload = LastRequest();
    EXPECT_EQ(upload.m_nCode, request::kUploadFile);
    // Field 1 is the folder as the server gave it and field 2 the bare file name, without the
    // local folder it was read from.
    EXPECT_EQ(upload.m_Blocks[0].m_Fields.GetAt(1).GetString(),
              CString(u"/srv/Attachments\\Task_00000007"));
    EXPECT_EQ(upload.m_Blocks[0].m_Fields.GetAt(2).GetString(), CString(u"a.doc"));

    const CString got =
        task.DownloadTaskFile(m_connection, u"a.doc", CString::FromUtf8((local / "back").string()));
    // The file name is joined to the server's folder with a backslash, even though that path
    // begins with forward slashes.
    EXPECT_EQ(LastRequest().m_Blocks[0].m_Fields.GetAt(0).GetString(),
              CString(u"/srv/Attachments\\Task_00000007\\a.doc"));
    // The returned path is on the local side: the target folder joined with the file name by the
    // rules of the system the test runs on.
    EXPECT_EQ(got, CString::FromUtf8((local / "back" / "a.doc").string()));
    fs::remove_all(local);
}

}  // namespace
