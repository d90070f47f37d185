// What of a step (a row of SYS_INST_PRCS) needs neither a definition nor a request:
// the system action names, the times a new step receives from its node (deadline and reminders),
// the new, shared and renewed step values, and the mapping of a step to and from its row.
//
// Times come from the clock passed in; form-field values named by a node's hour settings come
// from the field source passed in (the task's form data in the runtime).
#pragma once

#include "foundation/records/InstanceRecords.h"
#include "foundation/records/Node.h"
#include "platform/db/Database.h"
#include "platform/text/String.h"
#include "platform/time/Clock.h"
#include "server/runtime/ExprEvaluator.h"
#include "server/sql/Rows.h"

namespace tessaron::server {

// Stored as a step's selected action when something other than a node action closes it; any
// name beginning with "sys_action_" (without regard to case) is one of these.
inline constexpr const char16_t* kSysActionPickup = u"sys_action_pickup";
inline constexpr const char16_t* kSysActionGiveBack = u"sys_action_giveback";
inline constexpr const char16_t* kSysActionForward = u"sys_action_forward";
inline constexpr const char16_t* kSysActionRecedeBack = u"sys_action_recedeback";
inline constexpr const char16_t* kSysActionJumpToRecedeFrom = u"sys_action_jumptorecedefrom";
inline constexpr const char16_t* kSysActionTimeout = u"sys_action_timeout";
inline constexpr const char16_t* kSysActionSuspend = u"sys_action_suspend";
inline constexpr const char16_t* kSysActionResume = u"sys_action_resume";
inline constexpr const char16_t* kSysActionRestart = u"sys_action_restart";
inline constexpr const char16_t* kSysActionStop = u"sys_action_stop";

// Task priorities: they choose a node's reminder settings.
inline constexpr LONG kPriorityNormal = 0;
inline constexpr LONG kPriorityHigh = 1;
inline constexpr LONG kPriorityUrgent = 2;

// The node type whose steps get deadlines and reminders.
inline constexpr LONG kNodeTypeProcess = 2;

// Hour settings below this many hours set nothing.
inline constexpr double kMinStepHours = 0.09;

// The leading decimal number of a text (blanks before it skipped, sign and exponent allowed);
// 0 when the text does not start with one or its value is not finite.
double LeadingDecimal(const CString& text);

// The hours of one setting: the number itself (mode 0), or the named form field's text read as
// a leading decimal number (mode 1).
double SettingHours(LONG mode, double hours, const CString& field, FieldValueSource& fields);

// Sets the deadline and reminder times of a step just built for a handler, from its receive
// time, the node's settings and the task's priority. Only a processing node gives times; for any
// other node the step keeps none. A time that would fall outside the calendar is left unset.
void StepDeadlines(CBProc& step, const CBNode& node, LONG taskPriority, FieldValueSource& fields);

// A new step of the task at the node for one handler, received now, with its step times.
CBProc NewHandlerStep(LONG taskId, const CBNode& node, const CString& account, LONG taskPriority,
                      const RuntimeClock& clock, FieldValueSource& fields);
// A new shared step at the node, received now: no handler, no step times.
CBProc NewShareStep(LONG taskId, const CBNode& node, const RuntimeClock& clock);
// Prepares a copy of a step for storing as a new one: open, received now, no process time,
// action, form file, note, deadline or reminder start; a new handler when an account is given.
void RenewStep(CBProc& step, const RuntimeClock& clock, const CString* account = nullptr);

// A step from the current row of a query over SYS_INST_PRCS: each field from its column, taken
// only when its value has the column's type; anything else (NULL included) keeps the default.
CBProc StepFromRow(const Row& row);

// The INSERT of every column but PRC_ID, in table order.
BoundStatement StepInsertSql(const CBProc& step);
// The UPDATE of what changes after the insert (handler, action, process time, finished flag,
// note, reminder state, deadline, form file); task, flags, type, node and receive and open times
// are never rewritten.
BoundStatement StepUpdateSql(const CBProc& step);

}  // namespace tessaron::server
