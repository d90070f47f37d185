// The client's running work: CProc (one step of a task, a work item) with its list CProcs, the
// task list CTasks, and CAttachment (one file of a task's attachment folder) with CAttachments.
// CTask itself is Task.h's. Every operation that talks to the server is one request exchange on
// a CBPConnection; an error reply throws the server's CBPException before anything is changed.
//
// Lists are filled in one of two ways, as each operation says: replace (the list ends up holding
// exactly the reply's elements) or append (the reply's elements go behind those already there).
// A reply is read whole before any object or list is changed: a reply that lacks a block the
// operation reads, or holds another record there, throws and changes nothing.
#pragma once

#include "foundation/client/Collections.h"
#include "foundation/client/RuntimeFwd.h"
#include "foundation/client/Table.h"
#include "foundation/client/Task.h"
#include "foundation/client/User.h"
#include "foundation/client/Workflow.h"
#include "foundation/records/InstanceRecords.h"
#include "platform/text/String.h"

namespace tessaron::client {

class CBPConnection;

class CProc : public CBProc {
public:
    CProc() = default;
    CProc(const CBProc& record) : CBProc(record) {}

    // Reloads the step with that id (an unknown id gives the empty step, id -1).
    void Open(const CBPConnection& connection, DWORD stepId);
    CTask GetParentTask(const CBPConnection& connection) const;
    // The step's node record; its actions and user-element lists stay empty.
    CNode GetNode(const CBPConnection& connection) const;
    // Submits the step with a node action. The chosen users are the receivers of a vote step
    // that the action reaches. The steps the server made are appended to `newSteps`; this
    // object is not reloaded.
    void Process(const CBPConnection& connection, const CString& action, const CFormFields& fields,
                 const CString& gridTables, const CString& memo, const CUsers* users,
                 CProcs* newSteps) const;
    // The user (the session's own account) takes the shared step; this object becomes the
    // user's own step.
    void Pickup(const CBPConnection& connection, const CUser& user);
    // The user hands a taken step back to those it was shared with; this object becomes the new
    // shared step.
    void GiveBack(const CBPConnection& connection, const CUser& user);
    // Replaces the list with the users a shared step is offered to; sends nothing for a step that
    // is not shared, and leaves the list as it was.
    void GetShareUsers(const CBPConnection& connection, CUsers* users) const;
    // Hands the step to the account; this object becomes the new step.
    void Forward(const CBPConnection& connection, const CString& account, const CString& memo);
    // Sends the task back to an earlier step (one of GetProcsCanRecedeBack); this object becomes
    // the step made there.
    void RecedeBack(const CBPConnection& connection, const CProc& target, const CString& memo);
    // Restarts the task from its start; this object becomes the new start step.
    void Restart(const CBPConnection& connection);
    // The step's handler (an unknown account gives the empty user).
    CUser GetProcUser(const CBPConnection& connection) const;
    // Replaces the list with the earlier steps this step may be sent back to, latest first.
    void GetProcsCanRecedeBack(const CBPConnection& connection, CProcs* steps) const;
    // Replaces the list with the steps that sent the task back to this step.
    void GetRecedeFromProcs(const CBPConnection& connection, CProcs* steps) const;
    // Submits a step that was sent back straight to the steps that sent it back; the steps made
    // there are appended to `newSteps`.
    void JumpToRecedeFrom(const CBPConnection& connection, const CFormFields& fields,
                          const CString& gridTables, const CString& memo, CProcs* newSteps) const;
};

// Steps, with the paging of the work list that filled them (all 0 in a new list).
class CProcs : public tessaron::client::Collection<CProc> {
public:
    LONG m_nCurrentPage = 0;
    LONG m_nItemsPerPage = 0;
    LONG m_nTotalItems = 0;
};

// Tasks, with the paging of the task list that filled them (all -1 in a new list).
class CTasks : public tessaron::client::Collection<CTask> {
public:
    LONG m_nCurrentPage = -1;
    LONG m_nItemsPerPage = -1;
    LONG m_nTotalItems = -1;
};

class CAttachment : public CBAttachment {
public:
    CAttachment() = default;
    explicit CAttachment(const CString& fileName) : CBAttachment(fileName) {}
};

class CAttachments : public tessaron::client::Collection<CAttachment> {};

}  // namespace tessaron::client
