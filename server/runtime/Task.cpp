/*
 * Keeps a workflow task's row consistent with its steps, step links, attachment folder and
 * statistics. A start inserts the task row first, because form data, folder and steps all hang on
 * its id. Resume and Restart then close the current steps, insert new ones and link old to new,
 * which is the trail the walks follow backwards. Fields changed on the object reach the database
 * through Update. Update, Delete and CloseAllProcs create a TaskChange before their statements and
 * apply it after them. Nothing here commits, so rows written before an exception are left to the
 * caller's transaction.
 */
#include "server/runtime/Task.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "foundation/records/BPException.h"
#include "platform/fs/BeneathFolder.h"
#include "platform/log/EventLog.h"
#include "server/definitions/FlowDefinition.h"
#include "server/definitions/Workflow.h"
#include "server/directory/DirectorySql.h"
#include "server/runtime/Notices.h"
#include "server/runtime/ProcLink.h"
#include "server/runtime/Routing.h"
#include "server/runtime/StepRecords.h"
#include "server/runtime/TaskFolderWatch.h"
#include "server/runtime/TaskIdReserve.h"
#include "server/runtime/TaskStatistics.h"
#include "server/sql/ServerFiles.h"
#include "server/sql/SqlText.h"
#include "server/store/RecordRows.h"
#include "server/store/TableCache.h"

namespace tessaron::server {
namespace {

// SYS_INST_TASKS, one column per field; the id is the row's identity.
constexpr Column<CBTask> kTaskColumns[] = {
    {"TASK_ID", ColumnRule::kWrittenApart},
    {"TASK_WfCat"},
    {"TASK_WfName"},
    {"TASK_Enable", ColumnRule::kBit},
    {"TASK_Finished", ColumnRule::kBit},
    {"TASK_ApproveReject"},
    {"TASK_Status"},
    {"TASK_Initiator"},
    {"TASK_CreateTime"},
    {"TASK_FinishTime"},
    {"TASK_Priority"},
    {"TASK_Name", ColumnRule::kTextOrNull},
    {"TASK_OPUID", ColumnRule::kTextOrNull},
    {"TASK_OPTime"},
};
// One table serves both ReadRow and the writing functions, so a field added to CBTask needs a line
// here before this compiles.
static_assert(CoversFields(kTaskColumns));

// The walk that collects the steps at which the task came to a step: through steps of no person
// and through the records that system actions leave at the same node, to the real steps. Each
// step is walked through once, so a damaged link table cannot make it circle.
void CollectLeadingProcs(const CProcs& steps, const CProcLinks& links, const CBProc& step,
                         CProcs& result, std::set<LONG>& walked) {
    // These are the links that end at `step`; their PL_ProcIDFrom names the steps it came from.
    // The recursion below passes q as `step`, so node names are compared between neighbours on the
    // trail, not with the step the walk began at.
    CProcLinks to;
    links.GetTo(step, to);
    for (const CProcLink& link : to) {
        const int i = steps.FindId(link.PL_ProcIDFrom);
        // A link may have no origin among the task's steps (-1, or an id that is not in the list);
        // it leads nowhere and is passed over.
        if (i < 0 || link.PL_ProcIDFrom == -1) continue;
        const CProc& q = steps[i];
        // A person's step at another node counts even if it was closed by a system action. For
        // example, step 9 at node B came from step 8, a suspend record at B, which came from step
        // 5 at node A: 8 is walked through and 5 is added.
        if (q.IsHumanStep() && !KeyEquals(q.PRC_NodeName, step.PRC_NodeName)) {
            result.Add(q);
        } else if (q.IsHumanStep() && !q.IsSelSysAction()) {
            result.Add(q);
        } else if (walked.insert(q.PRC_ID).second) {
            CollectLeadingProcs(steps, links, q, result, walked);
        }
    }
}

}  // namespace

// Fills just what the start decides. The id and the creation time are set by Insert, so the task
// cannot be used to look up steps before that.
CTask::CTask(const CBWorkflow& workflow, const CBUser& user, LONG priority) {
    TASK_WfCat = workflow.WF_Cat;
    TASK_WfName = workflow.WF_Name;
    TASK_Initiator = user.USER_Account;
    TASK_Priority = priority;
}

CTask::CTask(const Row& row) {
    ReadRow(row, *this, kTaskColumns);
}

// `id` is taken by value on purpose: Reload passes the object's own TASK_ID, which Reset clears
// before the query is bound. Any unsaved change to the fields is lost here.
void CTask::Open(Connection& conn, LONG id) {
    Reset();
    QueryRows(conn, CString(u"SELECT * FROM SYS_INST_TASKS WHERE TASK_ID=?"), {CComVariant(id)},
              [&](const Row& row) { *this = CTask(row); });
}

void CTask::OpenForChange(Connection& conn, LONG id) {
    Reset();
    QueryRows(
        conn, CString(u"SELECT * FROM SYS_INST_TASKS WHERE TASK_ID=?"), {CComVariant(id)},
        [&](const Row& row) { *this = CTask(row); }, LockType::Pessimistic);
}

namespace {

// The step's task by a scalar subquery (one step per id): SQLite would hold the rows of
// "IN (SELECT ...)" in a temporary table of their own. The row a lock returns is the one last
// committed (PostgreSQL reads a row it locks again once the lock is taken), so it serves as the
// task read after the lock.
const CString& TaskOfStepSql() {
    // LockTaskOfStepAfterNext and LockTaskOfStep share this one text, so the read asked for ahead
    // and the read that takes its result are the same statement.
    static const CString kSql(
        u"SELECT * FROM SYS_INST_TASKS WHERE TASK_ID=(SELECT PRC_TaskID FROM SYS_INST_PRCS WHERE "
        u"PRC_ID=?)");
    return kSql;
}

}  // namespace

void CTask::LockTaskOfStepAfterNext(Connection& conn, LONG stepId) {
    conn.ReadAfterNext(TaskOfStepSql(), {CComVariant(stepId)}, LockType::Pessimistic);
}

bool CTask::LockTaskOfStep(Connection& conn, LONG stepId, CTask* locked) {
    bool found = false;
    QueryRows(
        conn, TaskOfStepSql(), {CComVariant(stepId)},
        [&](const Row& row) {
            // Runs only when a row came back; with no such step or task `*locked` keeps what the
            // caller had in it.
            found = true;
            if (locked != nullptr) *locked = CTask(row);
        },
        LockType::Pessimistic);
    return found;
}

void CTask::Insert(RuntimeCall& rt) {
    // The creation time comes from the runtime's clock like every other time of the task, not
    // from the column's default.
    TASK_CreateTime = rt.Now();
    // Every task start writes it: the text is made once (the columns are the same for every task).
    static const CString kInsert =
        WriteRow(CBTask(), kTaskColumns).InsertInto(u"SYS_INST_TASKS").sql;
    // With the reserve the id is known before the insert and TASK_ID must be a column of the
    // statement. Otherwise the database assigns the id and the insert returns it.
    if (rt.env.taskIds != nullptr && rt.conn.Backend() == DbBackend::SQLite) {
        static const CString kInsertWithId = [] {
            // The values here are placeholders, since only the SQL text is kept. TASK_ID comes
            // first and the table's columns follow in their order; the parameters below must be
            // pushed in exactly that order.
            RowValues row{{CString(u"TASK_ID"), CComVariant(0)}};
            const RowValues written = WriteRow(CBTask(), kTaskColumns);
            for (const auto& [column, value] : written.Columns()) row.Add(column, value);
            return row.InsertInto(u"SYS_INST_TASKS").sql;
        }();
        TASK_ID = rt.env.taskIds->Next(rt.conn);
        SqlParams values{CComVariant(TASK_ID)};
        for (CComVariant& value : WriteValues(*this, kTaskColumns))
            values.push_back(std::move(value));
        ExecSql(rt.conn, kInsertWithId, values);
    } else {
        // A new task takes an id its request reserved, where it has one (every new task may).
        constexpr long long kNewTasks = 0;
        rt.conn.AssignReservedIdentities(CString(u"SYS_INST_TASKS"), kNewTasks);
        TASK_ID =
            InsertWithIdentity(rt.conn, {kInsert, WriteValues(*this, kTaskColumns)}, kNewTasks);
        // Comes after the task's insert because the reserved step ids are handed to a task id,
        // which exists only now.
        CProc::AssignReservedIds(rt.conn, TASK_ID);
    }
    // Needs the new id for the folder name, so it runs after the row is written. When it throws,
    // the task is refused only if the caller lets the transaction roll back.
    SetAsideTaskFolder(rt.env.home, TASK_ID, rt.env.taskFolders);
    // A task counts in the statistics once it is finished; a new one seldom is.
    if (TASK_Finished != 0 && TASK_Enable != 0) statistics::TaskChange::Entered(rt.conn, TASK_ID);
}

void CTask::ReserveIdsForStart(Connection& conn, int steps) {
    conn.ReserveIdentities(CString(u"SYS_INST_TASKS"), 1);
    CProc::ReserveIds(conn, steps);
}

std::string TaskFolderName(LONG taskId) {
    char name[32];
    // Eight digits is a minimum width: 42 gives Task_00000042, while 123456789 gives
    // Task_123456789. The buffer holds the longest int, sign included.
    std::snprintf(name, sizeof name, "Task_%08d", static_cast<int>(taskId));
    return name;
}

void SetAsideTaskFolder(const std::filesystem::path& home, LONG taskId, TaskFolderWatch* watch) {
    // The checks run from cheapest to dearest: the watch, then a look at the path, then an open
    // beneath Attachments. Without a watch the disk is always asked.
    if (watch != nullptr && !watch->MayBeThere(taskId)) return;
    const std::string folder = TaskFolderName(taskId);
    if (NothingAt(home / "Attachments" / folder)) return;  // nearly always: nothing in the way
    int error = 0;
    const std::optional<BeneathFolder> attachments =
        BeneathFolder::Open(home / "Attachments", &error);
    if (!attachments) return;  // no attachments folder: no task folder either
    // Only ENOENT proves that the name is free. Any other failure to open falls through to the
    // move, so an unreadable entry is either moved away or refuses the task.
    if (!attachments->OpenFor(folder, FileUse::kStatus, OpenWait::kMayBlock, &error).Valid() &&
        error == ENOENT)
        return;
    // Done before the commit: the folder belongs to no task whatever becomes of this one.
    std::string place;
    bool moved = false;
    if (attachments->MakeFolder(kSetAsideFolderName, &error)) {
        // Looks for a free name below the set-aside folder: Task_00000042 first, then
        // Task_00000042-2, up to -1000. A candidate that fails with anything but ENOENT counts as
        // taken.
        for (int n = 1; n <= 1000 && place.empty(); ++n) {
            std::string candidate = std::string(kSetAsideFolderName) + "/" + folder;
            if (n > 1) candidate.append(1, '-').append(std::to_string(n));
            int taken = 0;
            if (!attachments->OpenFor(candidate, FileUse::kStatus, OpenWait::kMayBlock, &taken)
                     .Valid() &&
                taken == ENOENT)
                place = candidate;
        }
        // Set beforehand for the case that all 1000 names are taken: Move is then not called and
        // the exception reports EEXIST. A failing Move puts its own error here.
        error = EEXIST;
        moved = !place.empty() && attachments->Move(folder, place, &error);
    }
    const std::string path = (home / "Attachments" / folder).string();
    if (!moved) {
        throw CBPException(kErrTaskFolderInPlace, CString::FromUtf8(path),
                           static_cast<DWORD>(taskId), CString::FromUtf8(std::strerror(error)));
    }
    const std::string strings[] = {path, (home / "Attachments" / place).string()};
    LogEvent(kEventTaskFolderSetAside, {}, strings);
}

void CTask::Update(Connection& conn, std::optional<bool> countedBefore) const {
    // The workflow, initiator and creation stay as the task was made: left out of the statement,
    // the indexes on them are not written again.
    const BoundStatement update =
        WriteRow(*this, kTaskColumns)
            .Without({u"TASK_WfCat", u"TASK_WfName", u"TASK_CreateTime", u"TASK_Initiator"})
            .UpdateOf(u"SYS_INST_TASKS", {{u"TASK_ID", CComVariant(TASK_ID)}});
    // Finishing, reopening or disabling moves the task's statistics.
    statistics::TaskChange change =
        countedBefore == false
            ? statistics::TaskChange(conn, TASK_ID, statistics::TaskChange::Uncounted{})
            : statistics::TaskChange(conn, TASK_ID);
    ExecSqlLater(conn, update);
    // The argument is the state after the update: a task counts while it is both finished and
    // enabled.
    change.Apply(TASK_Finished != 0 && TASK_Enable != 0);
}

void CTask::Delete(Connection& conn) const {
    // Created before the first DELETE, because afterwards neither the row nor its steps are there
    // to tell what the statistics held.
    statistics::TaskChange change(conn, TASK_ID);
    ExecSql(conn, CString(u"DELETE FROM SYS_INST_TASKS WHERE TASK_ID=?"), {CComVariant(TASK_ID)});
    CProc::DeleteTaskProcs(conn, TASK_ID);
    CProcLink::DeleteOfTask(conn, TASK_ID);
    change.Apply();
}

CUser CTask::GetInitiator(int slot, Connection& conn) const {
    CUser user;
    // A task without an initiator yields an unopened user rather than a lookup of an empty
    // account.
    if (!TASK_Initiator.IsEmpty()) user.Open(slot, conn, TASK_Initiator);
    return user;
}

CWorkflow CTask::GetWorkflow(int slot, Connection& conn) const {
    return workflow::Open(slot, conn, TASK_WfCat, TASK_WfName);
}

void CTask::GetProcs(Connection& conn, CProcs& steps) const {
    // Emptied before the validity check, so an invalid task gives an empty list and not the
    // caller's old one. GetCurProcs differs: it appends, and leaves the list alone for an invalid
    // task.
    steps.RemoveAll();
    if (!IsValid()) return;
    steps.OpenOfTask(conn, TASK_ID);
}

void CTask::GetCurProcs(Connection& conn, CProcs& steps) const {
    if (!IsValid()) return;
    // Reads the unfinished steps alone, not the task's whole history, and lets GetCurrent pick the
    // current ones from them.
    CProcs open;
    open.OpenOpenOfTask(conn, TASK_ID);
    open.GetCurrent(steps);
}

void CTask::GetForms(Connection& conn, CForms& forms) const {
    CProcs all;
    GetProcs(conn, all);
    all.GetForms(forms);
}

void CTask::GetFormsOfUser(Connection& conn, const CString& account, CForms& forms) const {
    CProcs all, mine;
    GetProcs(conn, all);
    all.GetOfUser(account, mine);
    mine.GetForms(forms);
}

CForm CTask::GetCurForm(int slot, Connection& conn, const std::filesystem::path& home) const {
    // An ended task has no current node to ask, so the form comes from the step records, latest
    // first. If steps 1 to 4 carry forms A, B, none and none, the result is B.
    if (TASK_Finished || IsStop()) {
        CProcs all;
        GetProcs(conn, all);
        for (int i = all.GetSize() - 1; i >= 0; --i) {
            const CForm form = all[i].GetForm();
            if (form.IsValid()) return form;
        }
        return CForm();
    }
    CProcs current;
    GetCurProcs(conn, current);
    if (current.IsEmpty()) return CForm();
    const CWorkflow workflow = GetWorkflow(slot, conn);
    for (int i = current.GetSize() - 1; i >= 0; --i) {
        // For a running task the form is the one the step's node defines, not the one noted on the
        // step. The last current step whose node has a form wins.
        const CForm form = node::GetCurForm(slot, conn, home, current[i].GetFlowNode(workflow));
        if (form.IsValid()) return form;
    }
    return CForm();
}

BOOL CTask::IsFormInputed(Connection& conn, const CBForm& form, const CBProc& step) const {
    if (!form.IsValid()) return FALSE;
    CProcs all;
    GetProcs(conn, all);
    for (const CProc& p : all) {
        // Steps at the same node do not count, the given step itself among them. If form F is used
        // at nodes A and B and the step is at B, a step at A with F gives TRUE; earlier visits to
        // B alone give FALSE.
        if (KeyEquals(p.PRC_NodeName, step.PRC_NodeName)) continue;
        if (p.GetForm() == form) return TRUE;
    }
    return FALSE;
}

CString CTask::GetAttachmentPath(const std::filesystem::path& home) const {
    // The separators are backslashes on every platform: a home of /srv and id 42 give
    // /srv\Attachments\Task_00000042. Use GetAttachmentFolder to reach the disk.
    return CString::FromUtf8(home.string()) + u"\\Attachments\\" +
           CString::FromUtf8(TaskFolderName(TASK_ID));
}

std::filesystem::path CTask::GetAttachmentFolder(const std::filesystem::path& home) const {
    return home / "Attachments" / TaskFolderName(TASK_ID);
}

// ---- state changes ----------------------------------------------------------------------------

void CTask::Suspend(RuntimeCall& rt, const CString& account) {
    // Suspending touches the task row alone: status 1, who and when. The steps stay open, and
    // RecordSuspension writes the pause into them later, when the task is resumed, restarted or
    // stopped.
    Reload(rt.conn);
    TASK_Status = 1;
    TASK_OPUID = account;
    TASK_OPTime = rt.Now();
    Update(rt.conn);
}

void CTask::RecordSuspension(RuntimeCall& rt) {
    // Must run while TASK_OPUID and TASK_OPTime still describe the suspension, that is before a
    // caller clears or replaces them.
    CProcs current;
    GetCurProcs(rt.conn, current);
    for (CProc& step : current) {
        step.PRC_Finished = 1;
        step.PRC_ProcTime = TASK_OPTime;
        step.PRC_SelActName = kSysActionSuspend;
        step.PRC_Note = TASK_OPUID;
        step.Update(rt.conn);
        CProc copy = step;
        copy.Renew(rt.Clock());
        // Set after Renew so that the copy starts at the moment the old step ended. The suspended
        // time then belongs to the copy and the two records leave no gap.
        copy.PRC_RecvTime = TASK_OPTime;
        copy.Insert(rt.conn, TRUE);
        // The link needs the copy's id, so it is made after the insert.
        CProcLink(step, copy).Insert(rt.conn);
        copy.CopyShareUsers(rt.conn, step);
    }
}

void CTask::Resume(RuntimeCall& rt, const CString& account) {
    Reload(rt.conn);
    // Expects a suspended task: there is no IsSuspend check here as in Restart and Stop. The
    // current steps are read after this call because it replaces them.
    RecordSuspension(rt);
    CProcs current;
    GetCurProcs(rt.conn, current);
    for (CProc& step : current) {
        // Kept because PRC_ProcUser is about to name the person who resumes. Example: Ann's step
        // 10 is suspended at 9:00 and resumed by Bob at 11:00. Step 10 closes at 9:00 as
        // suspended, its copy closes at 11:00 as resumed by Bob, and a third record is open for
        // Ann.
        const CString handler = step.PRC_ProcUser;
        step.PRC_Finished = 1;
        step.PRC_ProcUser = account;
        step.PRC_ProcTime = rt.Now();
        step.PRC_SelActName = kSysActionResume;
        step.PRC_Note.Empty();
        step.Update(rt.conn);
        CProc copy = step;
        copy.Renew(rt.Clock(), &handler);
        copy.Insert(rt.conn, TRUE);
        copy.CopyShareUsers(rt.conn, step);
        CProcLink(step, copy).Insert(rt.conn);
    }
    // The suspension is now in the step records, so its marks on the task are cleared. Doing this
    // before RecordSuspension would lose them.
    TASK_Status = 0;
    TASK_OPUID.Empty();
    TASK_OPTime = COleDateTime();
    Update(rt.conn);
}

CProc CTask::Restart(RuntimeCall& rt, const CProc* fromStep, const CUser* user) {
    CString acting;
    // Works on the task as the caller holds it, without a Reload. When both are given, `user`
    // overrides the handler of `fromStep`.
    if (fromStep != nullptr) acting = fromStep->GetProcUser(rt.slot, rt.conn).USER_Account;
    if (user != nullptr) acting = user->USER_Account;
    // Before the steps are read, since it closes the current ones and puts copies in their place.
    if (IsSuspend()) RecordSuspension(rt);
    CProcs all, current;
    all.OpenOfTask(rt.conn, TASK_ID);
    all.GetCurrent(current);
    const CProc start = all.GetStartProc();
    for (CProc& step : current) {
        step.Close(rt.Clock(), kSysActionRestart);
        step.PRC_Note = acting;
        step.Update(rt.conn);
    }
    // The new step is a renewed copy of the task's recorded start step, so the start node is not
    // looked up in the workflow again.
    CProc fresh = start;
    fresh.Renew(rt.Clock());
    fresh.Insert(rt.conn, TRUE);
    // Each closed step gets a link to the new one; with two parallel steps open, two links end at
    // the fresh start step.
    for (const CProc& step : current) CProcLink(step, fresh).Insert(rt.conn);
    // A running task has nothing to change in its row, so the update is saved. A suspended or
    // stopped one goes back to status 0.
    if (TASK_Status != 0) {
        TASK_Status = 0;
        TASK_OPUID.Empty();
        TASK_OPTime = COleDateTime();
        Update(rt.conn);
    }
    CBAction action;
    action.ACT_WfCatName = TASK_WfCat;
    action.ACT_WfName = TASK_WfName;
    action.ACT_NodeName = fresh.PRC_NodeName;
    action.ACT_ActionName = kSysActionRestart;
    fresh.NotifyByMail(rt, *this, fromStep, action, user, StepNotice::Restarted);
    return fresh;
}

void CTask::Stop(RuntimeCall& rt, const CString& account) {
    Reload(rt.conn);
    // Has to come before TASK_OPUID and TASK_OPTime take the stop's values, or the suspension
    // would be recorded with the wrong user and time.
    if (IsSuspend()) RecordSuspension(rt);
    CProcs current;
    GetCurProcs(rt.conn, current);
    for (CProc& step : current) {
        step.Close(rt.Clock(), kSysActionStop);
        step.PRC_Note = account;
        step.Update(rt.conn);
    }
    TASK_Status = 2;
    TASK_OPUID = account;
    TASK_OPTime = rt.Now();
    Update(rt.conn);
}

void CTask::Finish(const RuntimeClock& clock) {
    // Changes the object only; the caller stores it with Update. A decision already made is kept.
    if (TASK_ApproveReject == 0) SetApprove();
    TASK_Finished = 1;
    TASK_FinishTime = clock.Now();
}

// ---- walks ------------------------------------------------------------------------------------

void CTask::GetCurProcsBefore(Connection& conn, const CWorkflow& workflow, const CBNode& node,
                              CProcs& steps) const {
    CProcs current;
    GetCurProcs(conn, current);
    for (const CProc& step : current) {
        if (KeyEquals(step.PRC_NodeName, node.NODE_NodeName)) continue;
        const CNode at = step.GetFlowNode(workflow);
        // With links A to B to C and C as the node, a current step at A is listed and one at C is
        // not. A step whose node the workflow does not have is left out.
        if (at.IsValid() && flow::CanReach(workflow, at.NODE_NodeName, node.NODE_NodeName))
            steps.Add(step);
    }
}

void CTask::GetMarkedNodes(Connection& conn, const CWorkflow& workflow, CNodes& nodes) const {
    CProcLinks links;
    links.OpenMarkedOfTask(conn, TASK_ID);
    for (const CProcLink& link : links) {
        // PL_SPM1 holds the name of the node a link waits at. Several links can wait at one join,
        // so a name already in the list is skipped; a name the workflow does not know is dropped
        // below.
        if (link.PL_SPM1.IsEmpty() || node::Find(nodes, link.PL_SPM1) >= 0) continue;
        const CNode n = flow::FindNode(workflow, link.PL_SPM1);
        if (n.IsValid()) nodes.Add(n);
    }
}

// Works on the stored rows alone: step objects the caller has loaded still look unfinished
// afterwards. The action, note and handler columns of the steps keep their values.
void CTask::CloseAllProcs(RuntimeCall& rt, bool counted, bool markers) const {
    // One statement for every open step and one for every marker: only these columns change.
    static const CString kClose =
        u"UPDATE SYS_INST_PRCS SET PRC_Finished=1, PRC_ProcTime=?1 WHERE PRC_TaskID=?2 AND "
        u"PRC_Finished=0";
    const SqlParams values = {BoundDate(rt.Now()), CComVariant(TASK_ID)};
    if (counted) {
        // Created before the steps close and applied after, so that it can account for what the
        // closing changes.
        statistics::TaskChange change(rt.conn, TASK_ID, true);
        ExecSqlLater(rt.conn, kClose, values);
        change.Apply();
    } else {
        ExecSqlLater(rt.conn, kClose, values);
    }
    if (!markers) return;
    ExecSqlLater(
        rt.conn,
        CString(u"UPDATE SYS_INST_PRCLNKS SET PL_SPM1=NULL WHERE PL_TaskID=?1 AND PL_SPM1 IS NOT "
                u"NULL AND PL_SPM1<>N''"),
        {CComVariant(TASK_ID)});
}

CProc CTask::GetPickupSource(Connection& conn, const CBProc& step) const {
    CProcs all;
    CProcLinks links;
    all.OpenOfTask(conn, TASK_ID);
    links.OpenOfTask(conn, TASK_ID);
    CProc current(step);
    // Starts with the step's own id, so links that lead back to it end the walk instead of
    // looping.
    std::set<LONG> walked{current.PRC_ID};
    for (;;) {
        const int link = links.FindTo(current);
        if (link < 0) return CProc();
        const int from = all.FindId(links[link].PL_ProcIDFrom);
        if (from < 0 || links[link].PL_ProcIDFrom == -1) return CProc();
        const CProc& q = all[from];
        // Tested before the system-action check, so a pickup ends the walk however that check
        // would class it. Example: step 12 came from 11, closed by a suspend, which came from 7,
        // closed by a pickup: the result is 7. A step closed by an ordinary action, or a missing
        // link, gives an empty CProc.
        if (q.IsSelPickup()) return q;
        if (!q.IsSelSysAction()) return CProc();
        if (!walked.insert(q.PRC_ID).second) return CProc();
        current = q;
    }
}

void CTask::GetLeadingProcs(Connection& conn, const CBProc& step, CProcs& steps) const {
    CProcs all;
    CProcLinks links;
    all.OpenOfTask(conn, TASK_ID);
    links.OpenOfTask(conn, TASK_ID);
    // Seeded with the step's own id, so a circle in the links does not walk through the start
    // again.
    std::set<LONG> walked{step.PRC_ID};
    CollectLeadingProcs(all, links, step, steps, walked);
}

void CTask::GetRecedeSenders(Connection& conn, const CBProc& step, CProcs& steps) const {
    CProcs leading;
    GetLeadingProcs(conn, step, leading);
    // Narrows the leading steps to those that GetReceded picks; steps closed by system actions
    // have already been walked through.
    leading.GetReceded(steps);
}

void CTask::SendResultMail(RuntimeCall& rt, const CProc& lastStep, const CBAction& action) const {
    if (!rt.env.smtp.IsConfigured()) return;  // nothing could be handed over
    NoticeEvent event;
    event.task = *this;
    event.fromStep = lastStep;
    event.action = action;
    NoticeParties parties;
    parties.sender = lastStep.GetProcUser(rt.slot, rt.conn);
    parties.to.Add(GetInitiator(rt.slot, rt.conn));
    // Only composes the notice and queues it on the runtime call; nothing is sent from here.
    rt.notices.push_back(
        ComposeNotice(rt.slot, rt.conn, rt.taskServices, NoticeKind::TaskEnded, event, parties));
}

// ---- attachments ------------------------------------------------------------------------------

void CAttachments::LoadFromFolder(const std::filesystem::path& home, LONG taskId) {
    // The task folder is opened beneath Attachments and its entries looked at beneath it, with
    // no symbolic link followed: a folder or file replaced by a link lists nothing of elsewhere.
    int error = 0;
    const std::optional<BeneathFolder> attachments =
        BeneathFolder::Open(home / "Attachments", &error);
    // Failure to open either folder leaves the list as it was. Entries are appended, so a list
    // used before keeps its old ones.
    if (!attachments) return;
    const std::string folder = TaskFolderName(taskId);
    FileDescriptor listing =
        attachments->OpenFor(folder, FileUse::kListing, OpenWait::kNonBlocking, &error);
    if (!listing.Valid()) return;
    std::vector<std::string> names;
    FolderEntryNames(std::move(listing), &names, &error);
    for (const std::string& name : names) {
        const FileDescriptor entry = attachments->OpenFor(folder + "/" + name, FileUse::kStatus,
                                                          OpenWait::kNonBlocking, &error);
        const std::optional<FileStatus> status =
            entry.Valid() ? StatusOf(entry, &error) : std::nullopt;
        // Sub-folders and other entries that are not regular files are skipped, as is one that can
        // no longer be opened, for example because it was removed after the listing.
        if (status && status->regular) Add(CAttachment(CString::FromUtf8(name)));
    }
}

// ---- start ------------------------------------------------------------------------------------

CTask Post(RuntimeCall& rt, CWorkflow& workflow, const CString& action, LONG priority,
           CFormFields& fields, const CString& gridTables, const CString& memo,
           const CUsers* chosen, CProcs& newSteps) {
    CUser user;
    user.Open(rt.slot, rt.conn, rt.account);
    CTask task(workflow, user, priority);
    // Comes before SaveToTask, which stores the form data under the task and so needs its id.
    task.Insert(rt);
    fields.SaveToTask(rt.slot, rt.conn, task, gridTables);
    const CNode start = flow::GetStartNode(workflow);
    // Thrown after the task row and the form data were written, so the caller must not commit when
    // it sees this.
    if (!start.IsValid()) throw CBPException(kErrNoStartNode, workflow.WF_Cat, workflow.WF_Name);
    // The start's step is written once, closed, when routing closes it (no id until then).
    CProc step = CProc::ForHandler(rt, task.TASK_ID, start, user.USER_Account, priority);
    step.DoProcess(rt, workflow, action, memo, chosen, &newSteps, &task);
    // Processing the step can change the stored task, even finish it, so the caller is given the
    // row as it now stands.
    task.Reload(rt.conn);
    return task;
}

CTask CreateTask(RuntimeCall& rt, const CWorkflow& workflow, const CUser& user, LONG priority,
                 CProc* firstStep) {
    CTask task(workflow, user, priority);
    task.Insert(rt);
    const CNode start = flow::GetStartNode(workflow);
    if (!start.IsValid()) throw CBPException(kErrNoStartNode, workflow.WF_Cat, workflow.WF_Name);
    CProc step = CProc::ForHandler(rt, task.TASK_ID, start, user.USER_Account, priority);
    // Here the first step is stored at once and left for the user to process, unlike in Post,
    // where routing writes it.
    step.Insert(rt.conn, FALSE, &task);
    // Copied after the insert, so the caller's step carries its id; null means the caller does not
    // want it.
    if (firstStep != nullptr) *firstStep = step;
    return task;
}

}  // namespace tessaron::server
