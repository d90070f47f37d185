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

#include "platform/db/Database.h"
#include "platform/text/String.h"
#include "server/directory/TaskServices.h"
#include "server/runtime/Proc.h"
#include "server/runtime/Task.h"

namespace tessaron::server {

// The account is neither the step's handler nor the handler's agent (inserts: account, step id).
inline constexpr DWORD kErrNotStepHandler = 0xC0022050;
// A shared step must be picked up before it is acted on (insert: step id).
inline constexpr DWORD kErrStepNotPickedUp = 0xC0022051;
// The node does not allow the action (inserts: node, action word).
inline constexpr DWORD kErrNodeRefuses = 0xC0022052;
// The target of a recede is not one the task may be sent back to (insert: step id).
inline constexpr DWORD kErrRecedeTarget = 0xC0022053;
// Jump back from a step that no recede made, or that has no sender to go back to (insert: step
// id).
inline constexpr DWORD kErrNotRecedeStep = 0xC00220C0;
// Resume of a task that is not suspended (insert: task id).
inline constexpr DWORD kErrTaskNotSuspended = 0xC0022054;
// A request that names another account than the session's (inserts: the account named).
inline constexpr DWORD kErrOtherAccount = 0xC0022055;
// The account lacks the start / delete / read right on the workflow (inserts: account, category,
// workflow).
inline constexpr DWORD kErrNoStartRight = 0xC0022056;
inline constexpr DWORD kErrNoDeleteRight = 0xC0022057;
inline constexpr DWORD kErrNoReadRight = 0xC0022058;
// The account may not control the task (inserts: account, action word, task id).
inline constexpr DWORD kErrTaskControl = 0xC0022059;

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
