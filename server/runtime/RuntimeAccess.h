// Who may do what with a task and its steps.
//
// - Acting on a step (processing it, forwarding, receding, jumping back, restarting from it)
//   needs the session's account to be the step's handler, or the handler's effective agent; a
//   shared step that nobody has picked up has no handler yet and must be picked up first.
// - Forward, recede and restart need the step's node to allow them (AllowForward,
//   AllowRecedeBack; restart also not from a start node).
// - Suspend, resume, stop and restart of a task need one of its current steps whose node allows
//   it (AllowSuspend for suspend and resume, AllowStop, AllowRecedeBack for restart), and the
//   account to be the task's initiator, to hold the flow right, or to act as that step's handler
//   (the handler offers these commands on the step's form).
// - Opening a task, its steps, a step's node and its attachments needs the workflow's read right
//   (relative rules resolved for the task), or a step of the task for the account: as its
//   handler, as a share user, or as the effective agent of the handler of an open step.
#pragma once

#include "foundation/protocol/ErrorCodes.h"
#include "platform/db/Database.h"
#include "platform/text/String.h"
#include "server/directory/TaskServices.h"
#include "server/runtime/Proc.h"
#include "server/runtime/Task.h"

namespace tessaron::server {

// The node flag an action needs.
enum class NodePermit { kForward, kRecede, kSuspend, kStop, kRestart };

// Whether the account holds an administration right word with the flow right ("sa" holds all).
bool HasFlowRight(int slot, Connection& conn, const CString& account);
// Whether the account acts as the step's handler: the handler itself or its effective agent.
bool ActsAsHandler(int slot, Connection& conn, const CBProc& step, const CString& account);
// Throws kErrStepNotPickedUp or kErrNotStepHandler.
void RequireHandler(int slot, Connection& conn, const CBProc& step, const CString& account);
// Throws kErrStepFinished for a closed step.
void RequireOpen(const CBProc& step);
// Throws kErrNodeRefuses when the node does not allow the action.
void RequireNodePermits(const CBNode& node, NodePermit permit);
// Throws kErrTaskControl unless the account may control the task that way.
void RequireTaskControl(int slot, Connection& conn, const CTask& task, const CString& account,
                        NodePermit permit);
bool MayOpenTask(int slot, Connection& conn, TaskServices& tasks, const CTask& task,
                 const CString& account);
// Whether the account may add to the task (its attachments): its initiator, the handler or a share
// user of one of its steps, the effective agent of the handler of an open step, or an account
// with the flow right.
bool MayActOnTask(int slot, Connection& conn, const CTask& task, const CString& account);
// Throws kErrNoReadRight when the account may not open the task.
void RequireOpenTask(int slot, Connection& conn, TaskServices& tasks, const CTask& task,
                     const CString& account);

}  // namespace tessaron::server
