/*
 * Answers whether an account may act on a task or step, and turns a refusal into a CBPException
 * for callers that must stop. The bool functions gather the evidence: the account's rights, the
 * rows linking it to the task, and the handler and agent of a step. The Require functions throw
 * when their test fails and otherwise return silently, so a caller runs them before it changes
 * anything. ActsAsHandler is the shared test for one step; the task-wide checks apply it to each
 * current step until one settles the answer.
 */
#include "server/runtime/RuntimeAccess.h"

#include "foundation/records/BPException.h"
#include "server/definitions/Workflow.h"
#include "server/directory/DirectorySql.h"
#include "server/sql/Rows.h"
#include "server/sql/SqlText.h"
#include "server/store/TableCache.h"

namespace tessaron::server {
namespace {

// The word goes into the error text of a refusal. A permit without a case of its own leaves the
// switch and reads as "restart".
const char16_t* Word(NodePermit permit) {
    switch (permit) {
        case NodePermit::kForward:
            return u"forward";
        case NodePermit::kRecede:
            return u"recede";
        case NodePermit::kSuspend:
            return u"suspend";
        case NodePermit::kStop:
            return u"stop";
        case NodePermit::kRestart:
            break;
    }
    return u"restart";
}

// Restart has no flag of its own: it borrows the recede flag and also refuses start nodes. A new
// permit without a case would fall under this rule too.
bool Permits(const CBNode& node, NodePermit permit) {
    switch (permit) {
        case NodePermit::kForward:
            return node.GetFlagAllowForward() != 0;
        case NodePermit::kRecede:
            return node.GetFlagAllowRecedeBack() != 0;
        case NodePermit::kSuspend:
            return node.GetFlagAllowSuspend() != 0;
        case NodePermit::kStop:
            return node.GetFlagAllowStop() != 0;
        case NodePermit::kRestart:
            break;
    }
    return node.GetFlagAllowRecedeBack() != 0 && !node.IsStartNode();
}

// Fills in only the category and name, which identify the workflow for the lookups here; the
// definition itself is not loaded.
CBWorkflow WorkflowOf(const CBTask& task) {
    CBWorkflow workflow;
    workflow.WF_Cat = task.TASK_WfCat;
    workflow.WF_Name = task.TASK_WfName;
    return workflow;
}

// The statement must take the task id as ?1 and the account as ?2, and return the count in its
// first column.
long Count(Connection& conn, const char16_t* statement, LONG taskId, const CString& account) {
    long count = 0;
    QueryRows(conn, CString(statement), {CComVariant(taskId), BoundText(account)},
              [&](const Row& row) { count = IntOf(row.Value(0)); });
    return count;
}

// A task's step held by the account, and a task's shared step offered to it.
constexpr const char16_t* kHandledSteps =
    u"SELECT COUNT(*) FROM SYS_INST_PRCS WHERE PRC_TaskID=?1 AND PRC_ProcUser=?2";
constexpr const char16_t* kSharedSteps =
    u"SELECT COUNT(*) FROM SYS_INST_SHARE WHERE SHARE_TaskID=?1 AND SHARE_User=?2";

}  // namespace

bool HasFlowRight(int slot, Connection& conn, const CString& account) {
    CUser user;
    user.Open(slot, conn, account);
    if (!user.IsValid()) return false;
    return HasRight(user, kRightFlow);
}

// An empty handler or account never matches, so an unclaimed step belongs to nobody. The agent
// rule runs one way: if A handles the step and B is A's effective agent, B passes, but A gains
// nothing on B's steps.
bool ActsAsHandler(int slot, Connection& conn, const CBProc& step, const CString& account) {
    if (step.PRC_ProcUser.IsEmpty() || account.IsEmpty()) return false;
    if (KeyEquals(step.PRC_ProcUser, account)) return true;
    CUser handler;
    handler.Open(slot, conn, step.PRC_ProcUser);
    if (!handler.IsValid()) return false;
    const CUser agent = handler.GetEffectiveAgent(slot, conn);
    return agent.IsValid() && KeyEquals(agent.USER_Account, account);
}

void RequireHandler(int slot, Connection& conn, const CBProc& step, const CString& account) {
    // Tested first because ActsAsHandler also fails on an empty handler, which would report the
    // wrong error for a shared step still to be picked up.
    if (step.PRC_ProcUser.IsEmpty() && step.PRC_IsShareProc)
        throw CBPException(kErrStepNotPickedUp, step.PRC_ID);
    if (!ActsAsHandler(slot, conn, step, account))
        throw CBPException(kErrNotStepHandler, account, step.PRC_ID);
}

void RequireOpen(const CBProc& step) {
    if (step.PRC_Finished) throw CBPException(kErrStepFinished);
}

void RequireNodePermits(const CBNode& node, NodePermit permit) {
    if (!Permits(node, permit))
        throw CBPException(kErrNodeRefuses, node.NODE_NodeName, Word(permit));
}

// One current step must satisfy both the account test and the node's permit. With steps at X (no
// suspend) and Y (suspend allowed), the handler of X alone is refused, while the initiator passes
// through Y.
void RequireTaskControl(int slot, Connection& conn, const CTask& task, const CString& account,
                        NodePermit permit) {
    const bool initiator = KeyEquals(task.TASK_Initiator, account);
    const bool administrator = HasFlowRight(slot, conn, account);
    CProcs current;
    task.GetCurProcs(conn, current);
    // A stopped task has no current step, so no node to ask: its initiator or an administrator
    // of the flow restarts it.
    if (current.GetSize() == 0 && permit == NodePermit::kRestart && (initiator || administrator))
        return;
    for (const CProc& step : current) {
        // The initiator and administrators skip only the handler test; the node's flag below still
        // binds them.
        if (!initiator && !administrator && !ActsAsHandler(slot, conn, step, account)) continue;
        if (Permits(workflow::GetNode(slot, conn, WorkflowOf(task), step.PRC_NodeName), permit))
            return;
    }
    // Also reached when the task has no current step and the early return did not apply.
    throw CBPException(kErrTaskControl, account, Word(permit), task.TASK_ID);
}

bool MayOpenTask(int slot, Connection& conn, TaskServices& tasks, const CTask& task,
                 const CString& account) {
    if (account.IsEmpty()) return false;
    // The count does not ask whether the step is finished, so a past handler can still open the
    // task.
    if (Count(conn, kHandledSteps, task.TASK_ID, account) > 0) return true;
    const CUser initiator = task.GetInitiator(slot, conn);
    if (workflow::CheckPermission(slot, conn, tasks, WorkflowOf(task), task, initiator, account,
                                  kRightRead))
        return true;
    if (Count(conn, kSharedSteps, task.TASK_ID, account) > 0) return true;
    // The agent of a handler works on the handler's open steps.
    CProcs current;
    // Agents are matched against current steps only, unlike the handlers counted above.
    task.GetCurProcs(conn, current);
    for (const CProc& step : current)
        if (ActsAsHandler(slot, conn, step, account)) return true;
    return false;
}

// The workflow's read right is not consulted here, so being able to open a task is not enough to
// add to it.
bool MayActOnTask(int slot, Connection& conn, const CTask& task, const CString& account) {
    if (account.IsEmpty() || !task.IsValid()) return false;
    if (KeyEquals(task.TASK_Initiator, account)) return true;
    if (Count(conn, kHandledSteps, task.TASK_ID, account) > 0) return true;
    if (Count(conn, kSharedSteps, task.TASK_ID, account) > 0) return true;
    CProcs current;
    task.GetCurProcs(conn, current);
    for (const CProc& step : current)
        if (ActsAsHandler(slot, conn, step, account)) return true;
    return HasFlowRight(slot, conn, account);
}

void RequireOpenTask(int slot, Connection& conn, TaskServices& tasks, const CTask& task,
                     const CString& account) {
    if (!MayOpenTask(slot, conn, tasks, task, account))
        throw CBPException(kErrNoReadRight, account, task.TASK_WfCat, task.TASK_WfName);
}

}  // namespace tessaron::server
