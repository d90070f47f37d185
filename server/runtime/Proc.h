// CProc: one step of a task (a row of SYS_INST_PRCS) with its share users (SYS_INST_SHARE), its
// processing by a node action (Routing.cpp) and the step actions that move it without routing:
// pick up, give back, forward, recede, jump back and restart (StepActions.cpp). CProcs: a list of
// steps with its queries.
//
// Every statement runs on the work's connection inside its transaction; every value goes in as
// an escaped literal. Times come from the runtime's clock.
#pragma once

#include "foundation/protocol/ErrorCodes.h"
#include "foundation/records/InstanceRecords.h"
#include "platform/containers/Arrays.h"
#include "platform/db/Database.h"
#include "platform/text/String.h"
#include "server/definitions/DefinitionRows.h"
#include "server/definitions/FormData.h"
#include "server/definitions/FormFiles.h"
#include "server/directory/User.h"
#include "server/runtime/RuntimeCall.h"
#include "server/sql/Rows.h"

namespace tessaron::server {

class CTask;
class CProcs;

// The notice kinds of a new or re-created step.
enum class StepNotice {
    NewStep = 0,
    Receded = 1,
    BackFromRecede = 2,
    Forwarded = 3,
    Restarted = 4
};

class CProc : public CBProc {
public:
    CProc() = default;
    explicit CProc(const CBProc& record) : CBProc(record) {}
    // The current row of a recordset over SYS_INST_PRCS.
    explicit CProc(const Row& row);

    // A new step of the task at the node for one handler, received now, with the step times of
    // a processing node (hours named by a form field are read from the task's form data).
    static CProc ForHandler(RuntimeCall& rt, LONG taskId, const CBNode& node,
                            const CString& account, LONG taskPriority);
    // A new shared step at the node, received now: no handler, no step times.
    static CProc Shared(RuntimeCall& rt, LONG taskId, const CBNode& node);

    // The row of that id; an unknown id leaves the step reset (IsValid false).
    void Open(Connection& conn, LONG id);
    // The row of that id is read right after the connection's next statement, in its round trip
    // where the database allows it (Connection::ReadAfterNext): the Open of that id after the
    // statement then takes it.
    static void ReadAfterNext(Connection& conn, LONG id);
    // The step, where its task exists (an empty step otherwise).
    void OpenWithTask(Connection& conn, LONG id);
    // The task's latest step at the node; none leaves the step reset.
    void OpenLastAtNode(Connection& conn, LONG taskId, const CString& node);
    // An unfinished step of this step's task, node and handler, into `out`.
    BOOL FindOpenProc(Connection& conn, CProc& out) const;
    // Stores the step as a new row and takes its id. With `merge`, an unfinished step of the same
    // task, node and handler is taken instead (its values, id included) and nothing is inserted.
    // `task`, when given, is the step's task as the request holds it (read under its lock, every
    // write of it made through this copy): one that is not finished, or not enabled, adds nothing
    // to the statistics, which then are not asked about it.
    void Insert(Connection& conn, BOOL merge, const CBTask* task = nullptr);
    // Ids of `count` new steps reserved in the round trip of the connection's next statement
    // (PostgreSQL, Connection::ReserveIdentities); they serve once given to a task.
    static void ReserveIds(Connection& conn, int count);
    // The ids reserved serve the steps of task `taskId` inserted from now on: given by a request
    // that holds the task (locked before they were reserved, or created by it), so that its
    // steps' ids keep the order they were made in.
    static void AssignReservedIds(Connection& conn, LONG taskId);
    // Writes what changes after the insert (`task` as for Insert).
    void Update(Connection& conn, const CBTask* task = nullptr) const;
    // Prepares a copy for storing as a new step (see RenewStep).
    void Renew(const RuntimeClock& clock, const CString* account = nullptr);
    BOOL IsFinished() const { return PRC_Finished ? TRUE : FALSE; }
    // The form named by PRC_FormFile; an empty form when it names none.
    CForm GetForm() const;
    CUser GetProcUser(int slot, Connection& conn) const;
    CTask GetParentTask(Connection& conn) const;
    // The step's node, with actions and user-element lists, through its task's workflow.
    CNode GetNode(int slot, Connection& conn) const;
    // The step's node in a loaded definition; an empty node when it has none of that name.
    CNode GetFlowNode(const CWorkflow& workflow) const;

    void AddShareUser(Connection& conn, const CString& account);
    // The share users (accounts only) in their stored order; the list is left as it is for a
    // step that is not shared.
    void LoadShareUsers(Connection& conn, CUsers& users) const;
    // The same, each user read in full from the users cache.
    void GetShareUsers(int slot, Connection& conn, CUsers& users) const;
    // Adds the other step's share users to this step; their number.
    int CopyShareUsers(Connection& conn, const CProc& other);
    static void DeleteTaskProcs(Connection& conn, LONG taskId);

    // Processing with a node action (Routing.cpp). Process saves the submitted form data first;
    // DoProcess is shared with the task start, whose step comes to it not yet written (routing
    // writes it once, closed). `newSteps` receives the new steps a person handles.
    // `stored`, when given, is the step's task as stored now (read by the caller in the same
    // transaction); else DoProcess reads it. Process takes the task so read and its workflow
    // with the full definition (LoadFullFlowDefine), which the caller has read for its checks.
    void Process(RuntimeCall& rt, const CTask& stored, CWorkflow& workflow, const CString& action,
                 const CString& gridTables, CFormFields& fields, const CString& memo,
                 const CUsers* chosen, CProcs* newSteps);
    void DoProcess(RuntimeCall& rt, CWorkflow& workflow, const CString& action, const CString& memo,
                   const CUsers* chosen, CProcs* newSteps, const CTask* stored = nullptr);
    // Composes the notice of a new or re-created step when its node asks for one.
    void NotifyByMail(RuntimeCall& rt, const CBTask& task, const CProc* fromStep,
                      const CBAction& action, const CUser* sender, StepNotice kind);

    // The timer's actions on this step. OnTimeout handles an expired step by its node's expiry
    // setting (the automatic action, handing on to the next receiver, the timeout links), or
    // clears its expiry. ComposeReminder builds the reminder to the handler (Cc the node's mail-Cc
    // list); CountReminder records one that the mail server took (count and time; FALSE when the
    // step has been finished meanwhile). SendReminder does both around the sending; it blocks
    // until the mail server answers, and it sends before its count commits, so it serves one
    // server alone: the timer's reminder pass claims each reminder in a committed transaction
    // before its mail leaves instead (TimerPasses.cpp).
    void OnTimeout(RuntimeCall& rt);
    CMailMessage ComposeReminder(RuntimeCall& rt) const;
    BOOL CountReminder(Connection& conn, const COleDateTime& sentAt);
    BOOL SendReminder(RuntimeCall& rt);

    // Step actions (StepActions.cpp). Each checks the stored step; afterwards this object holds
    // the new step (except after a jump, whose new steps go to the list).
    void Pickup(RuntimeCall& rt, const CUser& user);
    void GiveBack(RuntimeCall& rt, const CUser& user);
    void Forward(RuntimeCall& rt, const CString& account, const CString& memo);
    void RecedeBack(RuntimeCall& rt, const CProc& earlier, const CString& memo);
    void JumpToRecedeFrom(RuntimeCall& rt, CFormFields& fields, const CString& gridTables,
                          const CString& memo, CProcs& newSteps);
    void Restart(RuntimeCall& rt);
    // The earlier steps the task may be sent back to from this step (latest first, one per
    // node), appended.
    void GetProcsCanRecedeBack(Connection& conn, CProcs& steps) const;
    // The steps that sent the task back to this step, appended.
    void GetRecedeFromProcs(Connection& conn, CProcs& steps) const;

    // Closes the step with a system or node action: finished, processed now.
    void Close(const RuntimeClock& clock, const CString& action);
    // The copy procedure of the step actions: a renewed copy of `source` for `account` (none:
    // its handler), stored with merge and linked from this step. With `times`, new step times
    // from its node and the task's priority.
    CProc StoreCopy(RuntimeCall& rt, const CProc& source, const CString* account, LONG share,
                    LONG recede, bool times);
};

class CProcs : public CArray<CProc> {
public:
    // The task's steps in id order (the list is emptied first).
    void OpenOfTask(Connection& conn, LONG taskId);
    // The same, only the unfinished ones.
    void OpenOpenOfTask(Connection& conn, LONG taskId);
    // Append the unfinished steps a person handles / the steps of the account / the steps closed
    // by sending the task back.
    void GetCurrent(CProcs& out) const;
    void GetOfUser(const CString& account, CProcs& out) const;
    void GetReceded(CProcs& out) const;
    // The forms the steps filled in: one per category and state, with the highest version.
    void GetForms(CForms& forms) const;
    int FindNode(const CString& node) const;
    int FindId(LONG id) const;
    // The first start step; kErrNoStartStep when there is none.
    CProc GetStartProc() const;
};

}  // namespace tessaron::server
