// CTask: one running instance of a workflow (a row of SYS_INST_TASKS): its start, its row, its
// steps and forms, its state changes (suspend, resume, restart, stop), the walks over its steps
// and step links that routing and the step actions use, and its attachment folder.
// CAttachment(s): the file names of a task's attachments.
//
// Every statement runs on the work's connection inside its transaction; every time comes from
// the runtime's clock, the task's creation time included.
#pragma once

#include <filesystem>
#include <optional>
#include <string>

#include "foundation/protocol/ErrorCodes.h"
#include "foundation/records/InstanceRecords.h"
#include "platform/containers/Arrays.h"
#include "platform/db/Database.h"
#include "platform/text/String.h"
#include "server/definitions/DefinitionRows.h"
#include "server/definitions/FormData.h"
#include "server/definitions/FormFiles.h"
#include "server/directory/User.h"
#include "server/runtime/Proc.h"
#include "server/runtime/RuntimeCall.h"
#include "server/sql/Rows.h"

namespace tessaron::server {

// The attachment folder of a new task must be its own: a folder of its name that is there already
// belongs to no task (no task had the id before), and its files must not become the new task's
// attachments. It is moved beneath Attachments/.set-aside and logged; when it cannot be, the
// task is refused with kErrTaskFolderInPlace. `watch` (may be null) tells when there is none
// without looking.
void SetAsideTaskFolder(const std::filesystem::path& home, LONG taskId,
                        TaskFolderWatch* watch = nullptr);
// The name of a task's folder in the attachments folder: "Task_" and the id in eight digits.
std::string TaskFolderName(LONG taskId);

class CTask : public CBTask {
public:
    CTask() = default;
    explicit CTask(const CBTask& record) : CBTask(record) {}
    // A new task of the workflow started by the user.
    CTask(const CBWorkflow& workflow, const CBUser& user, LONG priority);
    explicit CTask(const Row& row);

    // The row of that id; an unknown id leaves the task reset (IsValid false).
    void Open(Connection& conn, LONG id);
    // The same, the row locked until the transaction ends. Work that changes a task (its state,
    // steps, join markers, shares) takes this lock before it reads anything of the task, so two
    // transactions that change one task run one after the other and each decides on what the
    // other committed; one that meets the lock is parked (see LockType::Pessimistic).
    void OpenForChange(Connection& conn, LONG id);
    // Takes the lock of the task of step `stepId`; false when there is no such step or task.
    // `locked`: the task as the lock found it.
    static bool LockTaskOfStep(Connection& conn, LONG stepId, CTask* locked = nullptr);
    // Asks for that lock after the transaction's next statement, in its round trip, where the
    // database allows it (Connection::ReadAfterNext): LockTaskOfStep then takes what it found.
    static void LockTaskOfStepAfterNext(Connection& conn, LONG stepId);
    void Reload(Connection& conn) { Open(conn, TASK_ID); }
    // Stores the task as a new row (created now) and takes its id: on SQLite from the runtime's
    // task id reserve, when it has one (TaskIdReserve.h). A folder of the new id's name that is
    // in the attachments folder already is set aside first (SetAsideTaskFolder).
    void Insert(RuntimeCall& rt);
    // A request that starts a task reserves its id and those of its first `steps` steps in the
    // round trip of the connection's next statement (PostgreSQL, Connection::ReserveIdentities),
    // so that their inserts wait for no answer: the task's insert takes the first and hands the
    // steps' to the new task.
    static void ReserveIdsForStart(Connection& conn, int steps);
    // `countedBefore`: whether the stored task counts in the statistics (finished and enabled),
    // where the caller holds it as stored; otherwise it is read.
    void Update(Connection& conn, std::optional<bool> countedBefore = std::nullopt) const;
    // The row, its steps and shares, its step links.
    void Delete(Connection& conn) const;

    CUser GetInitiator(int slot, Connection& conn) const;
    // The task's workflow with its nodes and links from the caches; empty when unknown.
    CWorkflow GetWorkflow(int slot, Connection& conn) const;
    // Every step in id order (the list is emptied first) / the current steps, appended.
    void GetProcs(Connection& conn, CProcs& steps) const;
    void GetCurProcs(Connection& conn, CProcs& steps) const;
    void GetForms(Connection& conn, CForms& forms) const;
    void GetFormsOfUser(Connection& conn, const CString& account, CForms& forms) const;
    CForm GetCurForm(int slot, Connection& conn, const std::filesystem::path& home) const;
    BOOL IsFormInputed(Connection& conn, const CBForm& form, const CBProc& step) const;

    // The task folder under the server's Attachments folder, as the file requests name it
    // ("\" between folders), and as the file system names it.
    CString GetAttachmentPath(const std::filesystem::path& home) const;
    std::filesystem::path GetAttachmentFolder(const std::filesystem::path& home) const;

    // State changes; the task is re-read by its id first, so only the change is written over the
    // stored row.
    void Suspend(RuntimeCall& rt, const CString& account);
    void Resume(RuntimeCall& rt, const CString& account);
    // Restarts the task at its start step; returns the new step. `fromStep` supplies the acting
    // user and the notice's from step, `user` the acting user; either may be null.
    CProc Restart(RuntimeCall& rt, const CProc* fromStep, const CUser* user);
    void Stop(RuntimeCall& rt, const CString& account);
    // Closes the current steps as suspended and renews them for their handlers.
    void RecordSuspension(RuntimeCall& rt);

    // Walks over the steps and links.
    // The current steps at other nodes from which the node can still be reached.
    void GetCurProcsBefore(Connection& conn, const CWorkflow& workflow, const CBNode& node,
                           CProcs& steps) const;
    // The nodes named by join markers, each once, with their details.
    void GetMarkedNodes(Connection& conn, const CWorkflow& workflow, CNodes& nodes) const;
    // Closes every unfinished step and clears every join marker. `counted`: whether the stored
    // task counts in the statistics (finished and enabled) as the steps close; one that does not
    // is not asked about (closing steps moves nothing of it). `markers`: whether a link of the
    // task may wait at a join (false where the workflow has no and-join: nothing to clear).
    void CloseAllProcs(RuntimeCall& rt, bool counted = true, bool markers = true) const;
    // The shared step a picked-up step came from (back over steps closed by system actions).
    CProc GetPickupSource(Connection& conn, const CBProc& step) const;
    void GetRecedeSenders(Connection& conn, const CBProc& step, CProcs& steps) const;
    void GetLeadingProcs(Connection& conn, const CBProc& step, CProcs& steps) const;

    // Composes the task-ended notice to the initiator.
    void SendResultMail(RuntimeCall& rt, const CProc& lastStep, const CBAction& action) const;

    // Finishes the task now, approving it when it has no decision yet.
    void Finish(const RuntimeClock& clock);
};

class CTasks : public CArray<CTask> {};

class CAttachment : public CBAttachment {
public:
    CAttachment() = default;
    explicit CAttachment(const CString& fileName) : CBAttachment(fileName) {}
};

class CAttachments : public CArray<CAttachment> {
public:
    // One entry per file of the task folder (no sub-folders); a missing folder gives none.
    void LoadFromFolder(const std::filesystem::path& home, LONG taskId);
};

// Starts a task of the workflow (its full definition loaded): the task row, the form data, the
// first step at the start node for the session's user, processed with the action. The new steps a
// person handles go to `newSteps`. The caller has checked the start right.
CTask Post(RuntimeCall& rt, CWorkflow& workflow, const CString& action, LONG priority,
           CFormFields& fields, const CString& gridTables, const CString& memo,
           const CUsers* chosen, CProcs& newSteps);
// A task and its first step for the user, without form data or processing (scheduled starts).
CTask CreateTask(RuntimeCall& rt, const CWorkflow& workflow, const CUser& user, LONG priority,
                 CProc* firstStep);

}  // namespace tessaron::server
