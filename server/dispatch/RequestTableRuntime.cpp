// Rows of the workflow runtime's families: the task start (0x100D01), a step's node (0x101A03),
// steps (0x101B), step lists (0x101C, and by the page 0x10F3), tasks (0x101D), task lists (0x101E),
// forms of a task (0x1021), performance statistics (0x1023) and attachments (0x1028); and the task
// questions of the user family (initiator and task rights) that the directory's rows ask of the
// runtime.
//
// Every step and task is read again by the id its request carries; the checks hold for the row
// as stored, never for the client's copy. Who may act is RuntimeAccess.h's rule. The notices a
// request composes leave after its commit; a request whose processing made data-adapter steps is
// held (parked with its transaction open) while the adapters run off the worker.
#include <memory>

#include "foundation/protocol/ErrorCodes.h"
#include "foundation/protocol/RequestCodes.h"
#include "foundation/records/BPException.h"
#include "server/definitions/AdapterCredentials.h"
#include "server/definitions/FlowDefinition.h"
#include "server/definitions/Workflow.h"
#include "server/directory/User.h"
#include "server/dispatch/RequestTable.h"
#include "server/dispatch/SessionDispatcher.h"
#include "server/runtime/PerfItems.h"
#include "server/runtime/Proc.h"
#include "server/runtime/Routing.h"
#include "server/runtime/RuntimeAccess.h"
#include "server/runtime/Task.h"
#include "server/runtime/WorkLists.h"
#include "server/runtime/WorkflowRuntime.h"
#include "server/store/TableCache.h"

namespace tessaron::server {
namespace {

namespace codes = protocol::request;
namespace reply = protocol::reply;
using request::Int;
using request::Load;
using request::LoadRest;
using request::LoadRun;
using request::Text;
using server::CProc;
using server::CProcs;
using server::CTask;
using server::RuntimeCall;

server::WorkflowRuntime& Runtime(RequestCall& call) {
    server::WorkflowRuntime* runtime = call.tasks ? call.tasks->Workflows() : nullptr;
    if (runtime == nullptr) throw CBPException(kErrNotServed, static_cast<DWORD>(call.code));
    return *runtime;
}

// Runs after the commit, or now when nothing is deferred.
void Defer(RequestCall& call, std::function<void()> action) {
    if (call.afterCommit != nullptr) {
        call.afterCommit->push_back(std::move(action));
    } else {
        action();
    }
}

// The reply of a request whose adapters run: handed out once they have succeeded.
class AdapterHold : public HeldWork {
public:
    AdapterHold(std::shared_ptr<server::AdapterRun> run, CPackage reply,
                std::function<void()> afterCommit)
        : m_run(std::move(run)), m_reply(std::move(reply)), m_afterCommit(std::move(afterCommit)) {}

    bool Done() const override { return m_run->Done(); }

    void Finish(RequestCall& call) override {
        if (m_run->Failure()) throw *m_run->Failure();
        call.reply.m_nCode = m_reply.m_nCode;
        call.reply.m_Blocks = m_reply.m_Blocks;
        Defer(call, m_afterCommit);
    }

private:
    std::shared_ptr<server::AdapterRun> m_run;
    CPackage m_reply;
    std::function<void()> m_afterCommit;
};

// Runs `work` (which fills the reply) as runtime work of the session's account; its notices leave
// after the commit, and its adapters run before it, the request held meanwhile.
template <class Work>
void Run(RequestCall& call, Work&& work) {
    server::WorkflowRuntime& runtime = Runtime(call);
    RuntimeCall rt(call.slot, call.conn, runtime.Environment(), call.account, call.taskServices);
    work(rt);
    auto notices = std::make_shared<std::vector<CMailMessage>>(std::move(rt.notices));
    std::function<void()> send;
    if (!notices->empty()) send = [&runtime, notices] { runtime.SendNotices(std::move(*notices)); };
    if (rt.adapters.empty()) {
        if (send) Defer(call, std::move(send));
        return;
    }
    // Adapters keep the transaction open while they run: not inside a group.
    if (call.grouped) throw RequestParked{ParkReason::kRunAlone};
    CPackage reply = call.reply;
    call.reply.m_Blocks.RemoveAll();
    auto run = runtime.RunAdapters(std::move(rt.adapters));
    throw RequestHeld{std::make_shared<AdapterHold>(
        std::move(run), std::move(reply), send ? send : [] {})};
}

void ReplyItem(RequestCall& call, LONG code, const CBPItem& item) {
    call.reply.m_nCode = code;
    call.reply.m_Blocks.AddBPItem(item);
}

template <class List>
void ReplyItems(RequestCall& call, LONG code, const List& list) {
    call.reply.m_nCode = code;
    for (const auto& item : list) call.reply.m_Blocks.AddBPItem(item);
}

CBlock Params(std::initializer_list<CField> fields) {
    CBlock block;
    block.m_nType = CBlock::kParamType;
    for (const CField& f : fields) block.m_Fields.Add(f);
    return block;
}

// The stored step of the step record in block `block`.
CProc StoredStep(RequestCall& call, int block) {
    CProc stored;
    stored.Open(call.conn, Load<CProc>(call, block).PRC_ID);
    return stored;
}

// The stored step, which must exist.
CProc ExistingStep(RequestCall& call, int block) {
    CProc stored = StoredStep(call, block);
    if (!stored.IsValid()) throw CBPException(tessaron::kErrNoTask);
    return stored;
}

// The lock of the step's task, the step's read and the reservation of `newSteps` ids, asked for
// after the transaction's next statement (PostgreSQL), in the order that StepForChange takes them.
void AskStepForChange(Connection& conn, LONG id, int newSteps) {
    CTask::LockTaskOfStepAfterNext(conn, id);
    CProc::ReadAfterNext(conn, id);
    CProc::ReserveIds(conn, newSteps);
}

// The stored step, which must exist, read after its task's lock was taken: a request that
// changes a task holds it until its commit, so that two requests changing one task (two branches
// reaching a join, two share users picking up one step) run one after the other. `task`: the
// task as well, as the lock found it. `newSteps`: the ids of that many new steps of the task are
// reserved once the lock is held. `askedAhead`: the row's ahead asked for all of it already
// (AskStepForChange).
CProc StepForChange(RequestCall& call, int block, CTask* task = nullptr, int newSteps = 0,
                    bool askedAhead = false) {
    const LONG id = Load<CProc>(call, block).PRC_ID;
    if (call.conn.Backend() != DbBackend::SQLite) {
        // The step's read and the reservation go with the lock, in its round trip, and run once
        // the lock is held.
        if (!askedAhead) {
            CProc::ReadAfterNext(call.conn, id);
            CProc::ReserveIds(call.conn, newSteps);
        }
        if (!CTask::LockTaskOfStep(call.conn, id, task)) throw CBPException(tessaron::kErrNoTask);
        CProc step = ExistingStep(call, block);
        CProc::AssignReservedIds(call.conn, step.PRC_TaskID);
        return step;
    }
    // SQLite locks no rows: its write lock orders the requests that write. The step is read
    // where its task exists, as the lock would find it.
    CProc stored;
    stored.OpenWithTask(call.conn, id);
    if (!stored.IsValid()) throw CBPException(tessaron::kErrNoTask);
    if (task != nullptr) *task = stored.GetParentTask(call.conn);
    return stored;
}

// The stored task, which must exist, read with its lock taken (as StepForChange).
CTask TaskForChange(RequestCall& call, int block) {
    CTask task;
    task.OpenForChange(call.conn, Load<CTask>(call, block).TASK_ID);
    if (!task.IsValid()) throw CBPException(tessaron::kErrNoTask);
    return task;
}

CTask StoredTask(RequestCall& call, LONG id) {
    CTask task;
    task.Open(call.conn, id);
    return task;
}

// The task of a row that reads one (TaskRead): the dispatcher has read it and checked that the
// session may open it; an unknown task is an empty one.
const CTask& ReadTask(const RequestCall& call) {
    static const CTask kNone;
    return call.task != nullptr ? *call.task : kNone;
}
const CProc& ReadStep(const RequestCall& call) {
    static const CProc kNone;
    return call.step != nullptr ? *call.step : kNone;
}

// The task of such a row, which must exist.
const CTask& ExistingTask(const RequestCall& call) {
    const CTask& task = ReadTask(call);
    if (!task.IsValid()) throw CBPException(tessaron::kErrNoTask);
    return task;
}

// The session's user; a request that names another account is refused.
CUser SessionUser(RequestCall& call, int block) {
    const CUser named = Load<CUser>(call, block);
    if (!KeyEquals(named.USER_Account, call.account))
        throw CBPException(tessaron::kErrOtherAccount, named.USER_Account);
    CUser user;
    user.Open(call.slot, call.conn, call.account);
    return user;
}

// The session's own user, for a list that the request asks for the user of block `block`; a list
// of any other account is refused before anything is read.
CUser ListUser(RequestCall& call, int block) {
    const CUser named = Load<CUser>(call, block);
    if (!KeyEquals(named.USER_Account, call.account))
        throw CBPException(tessaron::kErrListOfOtherAccount, named.USER_Account, call.account);
    CUser user;
    user.Open(call.slot, call.conn, call.account);
    return user;
}

void RequireStepPermit(RequestCall& call, const CProc& step, server::NodePermit permit) {
    server::RequireNodePermits(step.GetNode(call.slot, call.conn), permit);
}

// ---- task start -------------------------------------------------------------------------------

// An action that demands the password runs only on a check of the session's own password made
// just before it (AuthCheckWindow); each check serves one action.
void RequireAuthCheck(RequestCall& call, const CNode& node, const CString& actionName) {
    for (const CAction& a : node.m_Actions) {
        if (!KeyEquals(a.ACT_ActionName, actionName) || a.ACT_Auth == 0) continue;
        if (!call.ownPassword || !call.ownPassword->Take())
            throw CBPException(tessaron::kErrAuthCheckNeeded, actionName);
        return;
    }
}

// A start's ids, asked for with its first statement: the task's, its start step's and the next.
void ReserveStartIds(Connection& conn, const CBlocks&) {
    CTask::ReserveIdsForStart(conn, 2);
}

// A processing's step (block 1) with its task's lock and the next step's id, asked for with the
// request's first statement (PostgreSQL): the session user's read and they share a round trip.
void ProcessedStepAhead(Connection& conn, const CBlocks& blocks) {
    if (conn.Backend() != DbBackend::PostgreSQL) return;
    CProc step;
    step.LoadFromBlock(blocks[1]);
    AskStepForChange(conn, step.PRC_ID, 1);
}

void WorkflowPost(RequestCall& call) {
    const CString action = Text(call, 0, 0);
    const CString grid = Text(call, 0, 1);
    LONG priority = Int(call, 0, 2);
    if (priority < 0 || priority > 2) priority = 0;
    const CString memo = Text(call, 0, 3);
    const LONG fieldCount = Int(call, 0, 4);
    const LONG userCount = Int(call, 0, 5);
    CFormFields fields = LoadRun<CFormFields>(call, 2, fieldCount);
    const CUsers chosen = LoadRun<CUsers>(call, 2 + fields.GetSize(), userCount);
    const CBWorkflow sent = Load<CBWorkflow>(call, 1);
    CWorkflow workflow = workflow::Open(call.slot, call.conn, sent.WF_Cat, sent.WF_Name);
    if (!workflow.IsValid() ||
        !workflow::CanStart(call.slot, call.conn, call.taskServices, workflow, call.account))
        throw CBPException(tessaron::kErrNoStartRight, call.account, sent.WF_Cat, sent.WF_Name);
    workflow::LoadFullFlowDefine(call.slot, call.conn, workflow);
    RequireAuthCheck(call, server::flow::GetStartNode(workflow), action);
    Run(call, [&](RuntimeCall& rt) {
        CProcs steps;
        const CTask task =
            server::Post(rt, workflow, action, priority, fields, grid, memo, &chosen, steps);
        call.reply.m_nCode = kReplyTrue;
        call.reply.m_Blocks.AddBPItem(task);
        for (const CProc& s : steps) call.reply.m_Blocks.AddBPItem(s);
    });
}

// ---- steps ------------------------------------------------------------------------------------

void ProcGetNode(RequestCall& call) {
    CProc step = ReadStep(call);
    if (!step.IsValid()) {
        // A step not stored (yet) names its node by the client's copy: the node of the copy's
        // task, for who may read that task.
        step = Load<CProc>(call, 0);
        server::RequireOpenTask(call.slot, call.conn, call.taskServices,
                                step.GetParentTask(call.conn), call.account);
    }
    CNode node = step.GetNode(call.slot, call.conn);
    CredentialsForSession(call.folders.home, node,
                          server::HasFlowRight(call.slot, call.conn, call.account));
    ReplyItem(call, reply::kNode, node);
}

void ProcOpen(RequestCall& call) {
    ReplyItem(call, reply::kProc, ReadStep(call));
}

void ProcProcess(RequestCall& call) {
    const CString action = Text(call, 0, 0);
    const CString grid = Text(call, 0, 1);
    const CString memo = Text(call, 0, 2);
    CFormFields fields = LoadRun<CFormFields>(call, 2, Int(call, 0, 3));
    const CUsers chosen = LoadRun<CUsers>(call, 2 + fields.GetSize(), Int(call, 0, 4));
    // The task and its workflow are read once, for the action's check and for the processing.
    CTask task;
    // Processing a step makes the next one, nearly always (asked ahead: ProcessedStepAhead).
    CProc step = StepForChange(call, 1, &task, 1, true);
    server::RequireHandler(call.slot, call.conn, step, call.account);
    CWorkflow workflow;
    if (task.IsValid()) {
        workflow.WF_Cat = task.TASK_WfCat;
        workflow.WF_Name = task.TASK_WfName;
        workflow::LoadFullFlowDefine(call.slot, call.conn, workflow);
    }
    RequireAuthCheck(call, server::flow::FindNode(workflow, step.PRC_NodeName), action);
    Run(call, [&](RuntimeCall& rt) {
        CProcs made;
        step.Process(rt, task, workflow, action, grid, fields, memo, &chosen, &made);
        ReplyItems(call, kReplyTrue, made);
    });
}

void ProcPickup(RequestCall& call) {
    const CUser user = SessionUser(call, 0);
    CProc step = StepForChange(call, 1);
    Run(call, [&](RuntimeCall& rt) {
        step.Pickup(rt, user);
        ReplyItem(call, reply::kProc, step);
    });
}

void ProcGiveBack(RequestCall& call) {
    const CUser user = SessionUser(call, 0);
    CProc step = StepForChange(call, 1);
    Run(call, [&](RuntimeCall& rt) {
        step.GiveBack(rt, user);
        ReplyItem(call, reply::kProc, step);
    });
}

void ProcGetShareUsers(RequestCall& call) {
    const CProc& step = ReadStep(call);
    CUsers users;
    if (step.IsValid()) step.GetShareUsers(call.slot, call.conn, users);
    call.reply.m_nCode = reply::kUsers;
    for (const CUser& u : users) call.reply.m_Blocks.AddBPItem(u.ForReply());
}

void ProcForward(RequestCall& call) {
    const CString account = Text(call, 0, 0);
    const CString memo = Text(call, 0, 1);
    // A step without handler could never be acted on again.
    if (account.IsEmpty())
        throw CBPException(kErrBadRequest, static_cast<DWORD>(call.code), CString(u"no account"));
    CProc step = StepForChange(call, 1);
    server::RequireHandler(call.slot, call.conn, step, call.account);
    server::RequireOpen(step);
    RequireStepPermit(call, step, server::NodePermit::kForward);
    Run(call, [&](RuntimeCall& rt) {
        step.Forward(rt, account, memo);
        ReplyItem(call, reply::kProc, step);
    });
}

void ProcRecedeBack(RequestCall& call) {
    const CString memo = Text(call, 0, 0);
    CProc step = StepForChange(call, 2);
    server::RequireHandler(call.slot, call.conn, step, call.account);
    server::RequireOpen(step);
    RequireStepPermit(call, step, server::NodePermit::kRecede);
    // The target is the stored step of the id sent, and one of those the task may go back to.
    const CProc target = StoredStep(call, 1);
    CProcs offered;
    step.GetProcsCanRecedeBack(call.conn, offered);
    if (!target.IsValid() || offered.FindId(target.PRC_ID) < 0)
        throw CBPException(tessaron::kErrRecedeTarget, Load<CProc>(call, 1).PRC_ID);
    Run(call, [&](RuntimeCall& rt) {
        step.RecedeBack(rt, target, memo);
        ReplyItem(call, reply::kProc, step);
    });
}

void ProcJumpToRecedeFrom(RequestCall& call) {
    const CString grid = Text(call, 0, 0);
    const CString memo = Text(call, 0, 1);
    CProc step = StepForChange(call, 1);
    CFormFields fields = LoadRest<CFormFields>(call, 2);
    server::RequireHandler(call.slot, call.conn, step, call.account);
    server::RequireOpen(step);
    Run(call, [&](RuntimeCall& rt) {
        CProcs made;
        step.JumpToRecedeFrom(rt, fields, grid, memo, made);
        ReplyItems(call, kReplyTrue, made);
    });
}

void ProcRestart(RequestCall& call) {
    CProc step = StepForChange(call, 0);
    server::RequireHandler(call.slot, call.conn, step, call.account);
    server::RequireOpen(step);
    RequireStepPermit(call, step, server::NodePermit::kRestart);
    Run(call, [&](RuntimeCall& rt) {
        step.Restart(rt);
        ReplyItem(call, kReplyTrue, step);
    });
}

// ---- step lists -------------------------------------------------------------------------------

void UserGetMyProcs(RequestCall& call) {
    CProcs steps;
    server::GetMyProcs(call.conn, ListUser(call, 0).USER_Account, steps);
    ReplyItems(call, reply::kProcs, steps);
}

void UserGetShareProcs(RequestCall& call) {
    CProcs steps;
    server::GetShareProcs(call.conn, ListUser(call, 0).USER_Account, steps);
    ReplyItems(call, reply::kProcs, steps);
}

void UserGetMyProcsRecede(RequestCall& call) {
    CProcs steps;
    server::GetMyProcsRecede(call.conn, ListUser(call, 0).USER_Account, steps);
    ReplyItems(call, reply::kProcs, steps);
}

// A page of one of the three lists above: a parameter block (page, page size), then the user.
void ReplyStepPage(RequestCall& call, const server::ListPage& page, const CProcs& steps) {
    call.reply.m_nCode = reply::kProcsPage;
    call.reply.m_Blocks.Add(Params({CField(page.page), CField(page.total)}));
    for (const CProc& s : steps) call.reply.m_Blocks.AddBPItem(s);
}

void UserGetMyProcsPage(RequestCall& call) {
    const CString account = ListUser(call, 1).USER_Account;
    CProcs steps;
    ReplyStepPage(
        call,
        server::GetMyProcsPage(call.conn, account, 0, Int(call, 0, 0), Int(call, 0, 1), steps),
        steps);
}

void UserGetShareProcsPage(RequestCall& call) {
    const CString account = ListUser(call, 1).USER_Account;
    CProcs steps;
    ReplyStepPage(
        call,
        server::GetShareProcsPage(call.conn, account, Int(call, 0, 0), Int(call, 0, 1), steps),
        steps);
}

void UserGetMyProcsRecedePage(RequestCall& call) {
    const CString account = ListUser(call, 1).USER_Account;
    CProcs steps;
    ReplyStepPage(
        call,
        server::GetMyProcsPage(call.conn, account, 1, Int(call, 0, 0), Int(call, 0, 1), steps),
        steps);
}

void UserGetProcs(RequestCall& call) {
    CUser asking;
    asking.Open(call.slot, call.conn, call.account);
    CProcs steps;
    const server::ListPage page = server::GetProcs(
        call.slot, call.conn, call.taskServices, *Runtime(call).Environment().clock, asking,
        CBWorkflow(Text(call, 0, 0)), Text(call, 0, 1), Text(call, 0, 2), Int(call, 0, 3),
        Text(call, 0, 4), Int(call, 0, 5), Int(call, 0, 6), steps);
    call.reply.m_nCode = reply::kProcs;
    call.reply.m_Blocks.Add(Params({CField(page.page), CField(page.total)}));
    for (const CProc& s : steps) call.reply.m_Blocks.AddBPItem(s);
}

// Replies the steps `related` finds for the stored step of block 0 (none for a step that is not
// stored).
void ReplyRelatedSteps(RequestCall& call, void (CProc::*related)(Connection&, CProcs&) const) {
    const CProc& step = ReadStep(call);
    CProcs steps;
    if (step.IsValid()) (step.*related)(call.conn, steps);
    ReplyItems(call, reply::kProcs, steps);
}

void ProcGetProcsCanRecedeBack(RequestCall& call) {
    ReplyRelatedSteps(call, &CProc::GetProcsCanRecedeBack);
}

void ProcGetRecedeFromProcs(RequestCall& call) {
    ReplyRelatedSteps(call, &CProc::GetRecedeFromProcs);
}

// ---- tasks ------------------------------------------------------------------------------------

void ProcGetParentTask(RequestCall& call) {
    ReplyItem(call, reply::kTask, ReadTask(call));
}

void TaskOpen(RequestCall& call) {
    ReplyItem(call, reply::kTask, ReadTask(call));
}

void TaskGetCurProcs(RequestCall& call) {
    const CTask& task = ReadTask(call);
    CProcs steps;
    task.GetCurProcs(call.conn, steps);
    ReplyItems(call, reply::kProcs, steps);
}

void TaskGetProcs(RequestCall& call) {
    const CTask& task = ReadTask(call);
    CProcs steps;
    task.GetProcs(call.conn, steps);
    ReplyItems(call, reply::kProcs, steps);
}

void TaskGetCurForm(RequestCall& call) {
    const CTask& task = ReadTask(call);
    ReplyItem(call, reply::kForm,
              task.IsValid() ? task.GetCurForm(call.slot, call.conn, call.folders.home) : CForm());
}

void TaskDelete(RequestCall& call) {
    const CTask task = TaskForChange(call, 0);
    CBWorkflow workflow;
    workflow.WF_Cat = task.TASK_WfCat;
    workflow.WF_Name = task.TASK_WfName;
    if (!workflow::CanDelete(call.slot, call.conn, call.taskServices, workflow, task,
                             task.GetInitiator(call.slot, call.conn), call.account))
        throw CBPException(tessaron::kErrNoDeleteRight, call.account, task.TASK_WfCat,
                           task.TASK_WfName);
    task.Delete(call.conn);
    call.reply.m_nCode = kReplyTrue;
}

void TaskSuspend(RequestCall& call) {
    CTask task = TaskForChange(call, 0);
    server::RequireTaskControl(call.slot, call.conn, task, call.account,
                               server::NodePermit::kSuspend);
    Run(call, [&](RuntimeCall& rt) {
        task.Suspend(rt, call.account);
        ReplyItem(call, reply::kTask, task);
    });
}

void TaskResume(RequestCall& call) {
    CTask task = TaskForChange(call, 0);
    server::RequireTaskControl(call.slot, call.conn, task, call.account,
                               server::NodePermit::kSuspend);
    // Resuming a running task would close its steps with empty suspension times.
    if (!task.IsSuspend()) throw CBPException(tessaron::kErrTaskNotSuspended, task.TASK_ID);
    Run(call, [&](RuntimeCall& rt) {
        task.Resume(rt, call.account);
        ReplyItem(call, reply::kTask, task);
    });
}

void TaskRestart(RequestCall& call) {
    CTask task = TaskForChange(call, 0);
    server::RequireTaskControl(call.slot, call.conn, task, call.account,
                               server::NodePermit::kRestart);
    CUser user;
    user.Open(call.slot, call.conn, call.account);
    Run(call, [&](RuntimeCall& rt) {
        const CProc step = task.Restart(rt, nullptr, &user);
        task.Reload(call.conn);
        call.reply.m_nCode = kReplyTrue;
        call.reply.m_Blocks.AddBPItem(task);
        call.reply.m_Blocks.AddBPItem(step);
    });
}

void TaskStop(RequestCall& call) {
    CTask task = TaskForChange(call, 0);
    server::RequireTaskControl(call.slot, call.conn, task, call.account, server::NodePermit::kStop);
    Run(call, [&](RuntimeCall& rt) {
        task.Stop(rt, call.account);
        ReplyItem(call, reply::kTask, task);
    });
}

void TaskIsFormInputed(RequestCall& call) {
    const CTask& task = ReadTask(call);
    const CBForm form = Load<CBForm>(call, 1);
    const CProc step = Load<CProc>(call, 2);
    call.reply.m_nCode =
        task.IsValid() && task.IsFormInputed(call.conn, form, step) ? kReplyTrue : kReplyFalse;
}

// ---- task lists, forms of a task, attachments -------------------------------------------------

void UserGetMyRequests(RequestCall& call) {
    const CUser user = ListUser(call, 1);
    server::CTasks tasks;
    const server::ListPage page =
        server::GetMyRequests(call.conn, user.USER_Account, Text(call, 0, 0), Text(call, 0, 1),
                              Int(call, 0, 2), Int(call, 0, 3), tasks);
    call.reply.m_nCode = reply::kMyRequests;
    call.reply.m_Blocks.Add(Params({CField(page.page), CField(page.total)}));
    for (const CTask& t : tasks) call.reply.m_Blocks.AddBPItem(t);
}

void UserGetAccessibleTasks(RequestCall& call) {
    const CUser user = ListUser(call, 1);
    server::CTasks tasks;
    const server::ListPage page =
        server::GetAccessibleTasks(call.slot, call.conn, call.taskServices, user, Text(call, 0, 0),
                                   Text(call, 0, 1), Int(call, 0, 2), Int(call, 0, 3), tasks);
    call.reply.m_nCode = reply::kAccessibleTasks;
    call.reply.m_Blocks.Add(Params({CField(page.page), CField(page.total)}));
    for (const CTask& t : tasks) call.reply.m_Blocks.AddBPItem(t);
}

void UserGetAccessibleForms(RequestCall& call) {
    const CUser user = ListUser(call, 1);
    const CTask task = StoredTask(call, Int(call, 0, 0));
    CForms forms;
    if (task.IsValid())
        server::GetAccessibleForms(call.slot, call.conn, call.taskServices, call.folders.home, user,
                                   task, forms);
    ReplyItems(call, reply::kForms, forms);
}

// ---- performance statistics -------------------------------------------------------------------

// Every statistics list is the session's own: limited by its user's task filter.
CUser StatisticsUser(RequestCall& call) {
    CUser user;
    user.Open(call.slot, call.conn, call.account);
    return user;
}

// P(months, order column, ascending).
void PerfItemsOpenRoot(RequestCall& call) {
    server::CPerfItems items;
    items.OpenRoot(call.slot, call.conn, call.taskServices, StatisticsUser(call), Int(call, 0, 0),
                   Int(call, 0, 1), Int(call, 0, 2), *Runtime(call).Environment().clock);
    ReplyItems(call, reply::kPerfItems, items);
}

// P(workflow full name, months, order column, ascending).
void PerfItemsOpenFlow(RequestCall& call) {
    CWorkflow workflow;
    static_cast<CBWorkflow&>(workflow) = CBWorkflow(Text(call, 0, 0));
    server::CPerfItems items;
    items.OpenFlow(call.slot, call.conn, call.taskServices, StatisticsUser(call), workflow,
                   Int(call, 0, 1), Int(call, 0, 2), Int(call, 0, 3),
                   *Runtime(call).Environment().clock);
    ReplyItems(call, reply::kPerfItems, items);
}

// P(workflow full name, node name, months, order column, ascending).
void PerfItemsOpenNode(RequestCall& call) {
    CWorkflow workflow;
    static_cast<CBWorkflow&>(workflow) = CBWorkflow(Text(call, 0, 0));
    server::CPerfItems items;
    items.OpenNode(call.slot, call.conn, call.taskServices, StatisticsUser(call), workflow,
                   Text(call, 0, 1), Int(call, 0, 2), Int(call, 0, 3), Int(call, 0, 4),
                   *Runtime(call).Environment().clock);
    ReplyItems(call, reply::kPerfItems, items);
}

void TaskGetAttachmentPath(RequestCall& call) {
    const CTask& task = ExistingTask(call);
    call.reply.m_nCode = kReplyTrue;
    call.reply.m_Blocks.Add(Params({CField(task.GetAttachmentPath(call.folders.home))}));
}

void TaskGetAttachments(RequestCall& call) {
    const CTask& task = ReadTask(call);
    server::CAttachments attachments;
    if (task.IsValid()) attachments.LoadFromFolder(call.folders.home, task.TASK_ID);
    ReplyItems(call, reply::kAttachments, attachments);
}

using S = SelfRule;
using T = TaskRead;
constexpr RowAccess kRead = RowAccess::kRead;
constexpr RowAccess kWrite = RowAccess::kWrite;
constexpr bool kOffWorker = true;

// code, operation, right, who may send it without the right, blocks read at least, marks, own
// account's block, access, off the worker; ReadsTask: the task whose read right it needs.
constexpr RequestRow kRows[] = {
    {codes::kWorkflowPost, WorkflowPost, kRightNone, S::kNone, 2, 0, 0, kWrite, false, false,
     TaskRead::kNone, 0, ReserveStartIds},
    ReadsTask({codes::kProcGetNode, ProcGetNode, kRightNone, S::kNone, 1, 0, 0, kRead},
              T::kStepRecord),
    ReadsTask({codes::kProcOpen, ProcOpen, kRightNone, S::kNone, 1, 0, 0, kRead}, T::kStepId),
    {codes::kProcProcess, ProcProcess, kRightNone, S::kNone, 2, 0, 0, kWrite, false, false,
     TaskRead::kNone, 0, ProcessedStepAhead},
    {codes::kProcPickup, ProcPickup, kRightNone, S::kNone, 2, 0, 0, kWrite},
    {codes::kProcGiveBack, ProcGiveBack, kRightNone, S::kNone, 2, 0, 0, kWrite},
    ReadsTask({codes::kProcGetShareUsers, ProcGetShareUsers, kRightNone, S::kNone, 1, 0, 0, kRead},
              T::kStepRecord),
    {codes::kProcForward, ProcForward, kRightNone, S::kNone, 2, 0, 0, kWrite},
    {codes::kProcRecedeBack, ProcRecedeBack, kRightNone, S::kNone, 3, 0, 0, kWrite},
    {codes::kProcJumpToRecedeFrom, ProcJumpToRecedeFrom, kRightNone, S::kNone, 2, 0, 0, kWrite},
    {codes::kUserGetMyProcs, UserGetMyProcs, kRightNone, S::kNone, 1, 0, 0, kRead},
    {codes::kUserGetShareProcs, UserGetShareProcs, kRightNone, S::kNone, 1, 0, 0, kRead},
    {codes::kUserGetProcs, UserGetProcs, kRightNone, S::kNone, 1, 0, 0, kRead, kOffWorker},
    ReadsTask({codes::kProcGetProcsCanRecedeBack, ProcGetProcsCanRecedeBack, kRightNone, S::kNone,
               1, 0, 0, kRead},
              T::kStepRecord),
    ReadsTask({codes::kProcGetRecedeFromProcs, ProcGetRecedeFromProcs, kRightNone, S::kNone, 1, 0,
               0, kRead},
              T::kStepRecord),
    {codes::kUserGetMyProcsRecede, UserGetMyProcsRecede, kRightNone, S::kNone, 1, 0, 0, kRead},
    {codes::kUserGetMyProcsPage, UserGetMyProcsPage, kRightNone, S::kNone, 2, 0, 0, kRead},
    {codes::kUserGetShareProcsPage, UserGetShareProcsPage, kRightNone, S::kNone, 2, 0, 0, kRead},
    {codes::kUserGetMyProcsRecedePage, UserGetMyProcsRecedePage, kRightNone, S::kNone, 2, 0, 0,
     kRead},
    ReadsTask({codes::kProcGetParentTask, ProcGetParentTask, kRightNone, S::kNone, 1, 0, 0, kRead},
              T::kStepRecord),
    ReadsTask({codes::kTaskOpen, TaskOpen, kRightNone, S::kNone, 1, 0, 0, kRead}, T::kTaskId),
    ReadsTask({codes::kTaskGetCurProcs, TaskGetCurProcs, kRightNone, S::kNone, 1, 0, 0, kRead},
              T::kTaskRecord),
    ReadsTask({codes::kTaskGetProcs, TaskGetProcs, kRightNone, S::kNone, 1, 0, 0, kRead},
              T::kTaskRecord),
    ReadsTask({codes::kTaskGetCurForm, TaskGetCurForm, kRightNone, S::kNone, 1, 0, 0, kRead},
              T::kTaskRecord),
    {codes::kTaskDelete, TaskDelete, kRightNone, S::kNone, 1, 0, 0, kWrite},
    {codes::kTaskSuspend, TaskSuspend, kRightNone, S::kNone, 1, 0, 0, kWrite},
    {codes::kTaskResume, TaskResume, kRightNone, S::kNone, 1, 0, 0, kWrite},
    {codes::kTaskRestart, TaskRestart, kRightNone, S::kNone, 1, 0, 0, kWrite},
    {codes::kTaskStop, TaskStop, kRightNone, S::kNone, 1, 0, 0, kWrite},
    {codes::kProcRestart, ProcRestart, kRightNone, S::kNone, 1, 0, 0, kWrite},
    ReadsTask({codes::kTaskIsFormInputed, TaskIsFormInputed, kRightNone, S::kNone, 3, 0, 0, kRead},
              T::kTaskRecord),
    {codes::kUserGetMyRequests, UserGetMyRequests, kRightNone, S::kNone, 2, 0, 0, kRead,
     kOffWorker},
    {codes::kUserGetAccessibleTasks, UserGetAccessibleTasks, kRightNone, S::kNone, 2, 0, 0, kRead,
     kOffWorker},
    {codes::kUserGetAccessibleForms, UserGetAccessibleForms, kRightNone, S::kNone, 2, 0, 0, kRead},
    {codes::kPerfItemsOpenRoot, PerfItemsOpenRoot, kRightNone, S::kNone, 1, 0, 0, kRead,
     kOffWorker},
    {codes::kPerfItemsOpenFlow, PerfItemsOpenFlow, kRightNone, S::kNone, 1, 0, 0, kRead,
     kOffWorker},
    {codes::kPerfItemsOpenNode, PerfItemsOpenNode, kRightNone, S::kNone, 1, 0, 0, kRead,
     kOffWorker},
    ReadsTask({codes::kTaskGetAttachmentPath, TaskGetAttachmentPath, kRightNone, S::kNone, 1, 0, 0,
               kRead},
              T::kTaskRecord),
    ReadsTask(
        {codes::kTaskGetAttachments, TaskGetAttachments, kRightNone, S::kNone, 1, 0, 0, kRead},
        T::kTaskRecord),
};

// The task questions the directory's rows ask.
class WorkflowRequests : public RuntimeRequests {
public:
    explicit WorkflowRequests(std::unique_ptr<server::WorkflowRuntime> runtime)
        : m_runtime(std::move(runtime)) {}

    void GetInitiator(RequestCall& call, const CBlock& block, CBlock* user) override {
        // The dispatcher has read the task and checked the read right (the row's TaskRead);
        // called otherwise, the check is made here.
        CBTask sent;
        sent.LoadFromBlock(block);
        const CTask task = call.task != nullptr ? *call.task : StoredTask(call, sent.TASK_ID);
        if (call.task == nullptr && task.IsValid())
            server::RequireOpenTask(call.slot, call.conn, call.taskServices, task, call.account);
        CUser initiator;
        if (task.IsValid()) initiator = task.GetInitiator(call.slot, call.conn);
        initiator.ForReply().GetBlock(user);
    }

    BOOL CanAccessTask(RequestCall& call, TaskRight right, LONG taskId,
                       const CString& account) override {
        const CTask task = StoredTask(call, taskId);
        if (!task.IsValid()) return FALSE;
        CBWorkflow workflow;
        workflow.WF_Cat = task.TASK_WfCat;
        workflow.WF_Name = task.TASK_WfName;
        const CUser initiator = task.GetInitiator(call.slot, call.conn);
        switch (right) {
            case TaskRight::kTrace:
                return workflow::CanTrace(call.slot, call.conn, call.taskServices, workflow, task,
                                          initiator, account);
            case TaskRight::kDelete:
                return workflow::CanDelete(call.slot, call.conn, call.taskServices, workflow, task,
                                           initiator, account);
            case TaskRight::kRead:
                break;
        }
        return workflow::CanRead(call.slot, call.conn, call.taskServices, workflow, account);
    }

    server::WorkflowRuntime* Workflows() override { return m_runtime.get(); }

private:
    std::unique_ptr<server::WorkflowRuntime> m_runtime;
};

}  // namespace

std::span<const RequestRow> RuntimeRequestRows() {
    return kRows;
}

std::unique_ptr<RuntimeRequests> MakeRuntimeRequests(
    std::unique_ptr<server::WorkflowRuntime> runtime) {
    return std::make_unique<WorkflowRequests>(std::move(runtime));
}

}  // namespace tessaron::server
