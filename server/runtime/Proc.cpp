/*
 * Builds, reads, writes and copies the steps of a task together with the accounts that share a
 * step. A step is made by a factory or a query, changed in memory, and stored by Insert, which
 * also gives it its PRC_ID; links and share rows name that id, so they come after the insert.
 * Writes that can move the figures of a finished task stand between the making of a TaskChange and
 * its Apply. StoreCopy joins these parts into one procedure: renew, recompute times, insert, link.
 * The list methods load a task's steps with one query and then filter and search them in memory.
 */
#include "server/runtime/Proc.h"

#include "foundation/records/BPException.h"
#include "server/definitions/Workflow.h"
#include "server/directory/DirectorySql.h"
#include "server/runtime/ProcLink.h"
#include "server/runtime/Routing.h"
#include "server/runtime/StepRecords.h"
#include "server/runtime/Task.h"
#include "server/runtime/TaskStatistics.h"
#include "server/sql/SqlText.h"
#include "server/store/TableCache.h"

namespace tessaron::server {

CProc::CProc(const Row& row) : CBProc(StepFromRow(row)) {}

CProc CProc::ForHandler(RuntimeCall& rt, LONG taskId, const CBNode& node, const CString& account,
                        LONG taskPriority) {
    // Handed to the step builder as its way to the form data; a text asked of it is looked up by
    // field name for this task.
    TaskFieldSource fields(rt.conn, taskId);
    return CProc(NewHandlerStep(taskId, node, account, taskPriority, rt.Clock(), fields));
}

CProc CProc::Shared(RuntimeCall& rt, LONG taskId, const CBNode& node) {
    return CProc(NewShareStep(taskId, node, rt.Clock()));
}

namespace {
// Open and ReadAfterNext share this one text, so a row announced ahead and the Open that later
// takes it ask the same question.
const CString& StepByIdSql() {
    static const CString kSql(u"SELECT * FROM SYS_INST_PRCS WHERE PRC_ID=?");
    return kSql;
}
}  // namespace

void CProc::Open(Connection& conn, LONG id) {
    Reset();
    QueryRows(conn, StepByIdSql(), {CComVariant(id)}, [&](const Row& row) { *this = CProc(row); });
}

void CProc::ReadAfterNext(Connection& conn, LONG id) {
    conn.ReadAfterNext(StepByIdSql(), {CComVariant(id)});
}

void CProc::OpenWithTask(Connection& conn, LONG id) {
    Reset();
    QueryRows(conn,
              CString(u"SELECT * FROM SYS_INST_PRCS WHERE PRC_ID=?1 AND EXISTS (SELECT 1 FROM "
                      u"SYS_INST_TASKS WHERE TASK_ID=PRC_TaskID)"),
              {CComVariant(id)}, [&](const Row& row) { *this = CProc(row); });
}

void CProc::OpenLastAtNode(Connection& conn, LONG taskId, const CString& node) {
    Reset();
    QueryRows(conn,
              CString(u"SELECT TOP 1 * FROM SYS_INST_PRCS WHERE PRC_TaskID=?1 AND PRC_NodeName=?2 "
                      u"ORDER BY PRC_ID DESC"),
              {CComVariant(taskId), BoundText(node)}, [&](const Row& row) { *this = CProc(row); });
}

BOOL CProc::FindOpenProc(Connection& conn, CProc& out) const {
    // The handler index answers it on both databases. PostgreSQL is kept from the open-queue
    // index, whose condition the literal "PRC_Finished=0" matches: where its statistics lag (a
    // table that grew fast) it reads the handler's whole open queue for the one task's steps.
    static const CString kOpenSqlite(
        u"SELECT * FROM SYS_INST_PRCS WHERE PRC_TaskID=?1 AND PRC_Finished=0 AND "
        u"PRC_NodeName=?2 AND PRC_ProcUser=?3 ORDER BY PRC_ID");
    static const CString kOpenPostgres(
        u"SELECT * FROM SYS_INST_PRCS WHERE PRC_TaskID=?1 AND PRC_Finished<1 AND "
        u"PRC_NodeName=?2 AND PRC_ProcUser=?3 ORDER BY PRC_ID");
    bool found = false;
    QueryRows(conn, conn.Backend() == DbBackend::SQLite ? kOpenSqlite : kOpenPostgres,
              {CComVariant(PRC_TaskID), BoundText(PRC_NodeName), BoundText(PRC_ProcUser)},
              [&](const Row& row) {
                  // Rows arrive in id order and later ones are passed over, so the oldest open
                  // step wins: with ids 12 and 15, `out` holds 12. Without a match `out` is left
                  // untouched.
                  if (found) return;
                  out = CProc(row);
                  found = true;
              });
    return found ? TRUE : FALSE;
}

namespace {

// Whether the statistics need no look at the step's task: the request holds it, and it is not
// finished or not enabled (what it holds of the task's steps is read when it comes to count).
bool CountsNowhere(const CBTask* task, LONG taskId) {
    // With no task given, or one of another id, this is false and the caller goes through the
    // statistics. Finished 1 with enabled 1 is false too; finished 0 is true whatever TASK_Enable
    // holds.
    return task != nullptr && task->TASK_ID == taskId &&
           (task->TASK_Finished == 0 || task->TASK_Enable == 0);
}

}  // namespace

void CProc::Insert(Connection& conn, BOOL merge, const CBTask* task) {
    // A step without a handler is not merged even when asked: it gets a row of its own.
    if (merge && !PRC_ProcUser.IsEmpty()) {
        CProc open;
        // On a match the stored row replaces every value set on this object before the call, and
        // neither the table nor the statistics are touched.
        if (FindOpenProc(conn, open)) {
            *this = open;
            return;
        }
    }
    const BoundStatement insert = StepInsertSql(*this);
    if (CountsNowhere(task, PRC_TaskID)) {
        PRC_ID = InsertWithIdentity(conn, insert, PRC_TaskID);
        return;
    }
    // The change object has to exist before the row does and be applied after it, so that it spans
    // the insert. Keep the statement between the two.
    statistics::TaskChange change(conn, PRC_TaskID, true);
    PRC_ID = InsertWithIdentity(conn, insert, PRC_TaskID);
    change.Apply();
}

void CProc::ReserveIds(Connection& conn, int count) {
    conn.ReserveIdentities(CString(u"SYS_INST_PRCS"), count);
}

void CProc::AssignReservedIds(Connection& conn, LONG taskId) {
    conn.AssignReservedIdentities(CString(u"SYS_INST_PRCS"), taskId);
}

void CProc::Update(Connection& conn, const CBTask* task) const {
    const BoundStatement update = StepUpdateSql(*this);
    if (CountsNowhere(task, PRC_TaskID)) {
        // Queued to go with the connection's next statement, so the row need not have changed yet
        // when Update returns.
        ExecSqlLater(conn, update);
        return;
    }
    // A step of a finished task (closed with it, or changed later) moves its statistics.
    statistics::TaskChange change(conn, PRC_TaskID, true);
    ExecSqlLater(conn, update);
    change.Apply();
}

void CProc::Renew(const RuntimeClock& clock, const CString* account) {
    RenewStep(*this, clock, account);
}

CForm CProc::GetForm() const {
    return CForm(PRC_FormFile);
}

CUser CProc::GetProcUser(int slot, Connection& conn) const {
    CUser user;
    if (!PRC_ProcUser.IsEmpty()) user.Open(slot, conn, PRC_ProcUser);
    return user;
}

CTask CProc::GetParentTask(Connection& conn) const {
    CTask task;
    task.Open(conn, PRC_TaskID);
    return task;
}

CNode CProc::GetNode(int slot, Connection& conn) const {
    // Reads the task's row on each call just to learn the workflow's category and name. Where the
    // definition is already loaded, GetFlowNode finds the node in it without that read.
    const CTask task = GetParentTask(conn);
    CBWorkflow workflow;
    workflow.WF_Cat = task.TASK_WfCat;
    workflow.WF_Name = task.TASK_WfName;
    return workflow::GetNode(slot, conn, workflow, PRC_NodeName);
}

CNode CProc::GetFlowNode(const CWorkflow& workflow) const {
    return flow::FindNode(workflow, PRC_NodeName);
}

// Writes PRC_ID as it stands, so the step must have been inserted first.
void CProc::AddShareUser(Connection& conn, const CString& account) {
    ExecSql(conn,
            CString(u"INSERT INTO SYS_INST_SHARE (SHARE_TaskID, SHARE_ProcID, SHARE_User) VALUES "
                    u"(?1, ?2, ?3)"),
            {CComVariant(PRC_TaskID), CComVariant(PRC_ID), BoundText(account)});
}

void CProc::LoadShareUsers(Connection& conn, CUsers& users) const {
    // Leaving before RemoveAll means that GetShareUsers, called on a step that is not shared,
    // still reloads whatever the caller's list held.
    if (!PRC_IsShareProc) return;
    users.RemoveAll();
    QueryRows(conn,
              CString(u"SELECT SHARE_User FROM SYS_INST_SHARE WHERE SHARE_ProcID=? ORDER BY "
                      u"SHARE_ID"),
              {CComVariant(PRC_ID)}, [&](const Row& row) {
                  CString account;
                  ReadText(row, 0L, account);
                  users.Add(CUser(account));
              });
}

void CProc::GetShareUsers(int slot, Connection& conn, CUsers& users) const {
    LoadShareUsers(conn, users);
    for (CUser& user : users) {
        // Copied out before Reload works on the same object, because the fallback below needs the
        // account afterwards.
        const CString account = user.USER_Account;
        user.Reload(slot, conn);
        // An account the users table no longer knows stays listed by its account.
        if (!user.IsValid()) user = CUser(account);
    }
}

// Only adds: share users this step already has stay. A source that is not shared yields an empty
// list, so nothing is written and the result is 0.
int CProc::CopyShareUsers(Connection& conn, const CProc& other) {
    CUsers users;
    other.LoadShareUsers(conn, users);
    for (const CUser& user : users) AddShareUser(conn, user.USER_Account);
    return users.GetSize();
}

void CProc::DeleteTaskProcs(Connection& conn, LONG taskId) {
    // One change spans both deletes. The task's links are not removed here;
    // CProcLink::DeleteOfTask does that.
    statistics::TaskChange change(conn, taskId, true);
    ExecSql(conn, CString(u"DELETE FROM SYS_INST_PRCS WHERE PRC_TaskID=?"), {CComVariant(taskId)});
    ExecSql(conn, CString(u"DELETE FROM SYS_INST_SHARE WHERE SHARE_TaskID=?"),
            {CComVariant(taskId)});
    change.Apply();
}

// Changes the object alone; the caller has to store it. Route uses this to add the note and form
// file before a single write.
void CProc::Close(const RuntimeClock& clock, const CString& action) {
    PRC_Finished = 1;
    PRC_ProcTime = clock.Now();
    PRC_SelActName = action;
}

CProc CProc::StoreCopy(RuntimeCall& rt, const CProc& source, const CString* account, LONG share,
                       LONG recede, bool times) {
    // Works on a copy, so `source` keeps its values, and the link made below starts at this step,
    // which need not be `source`.
    CProc copy = source;
    copy.Renew(rt.Clock(), account);
    copy.PRC_IsShareProc = share;
    copy.PRC_IsRecedeProc = recede;
    if (times) {
        const CTask task = copy.GetParentTask(rt.conn);
        const CNode node = copy.GetNode(rt.slot, rt.conn);
        TaskFieldSource fields(rt.conn, copy.PRC_TaskID);
        // A renewed step keeps its reminder interval unless its node gives a new one.
        StepDeadlines(copy, node, task.TASK_Priority, fields);
    }
    // With merge, an open step of the same task, node and handler takes the copy's place, and its
    // stored flags and times override those set above. The link must follow, since only now is the
    // target's id known; callers should go on with the returned step.
    copy.Insert(rt.conn, TRUE);
    CProcLink(*this, copy).Insert(rt.conn);
    return copy;
}

// ---- lists ----------------------------------------------------------------------------------

void CProcs::OpenOfTask(Connection& conn, LONG taskId) {
    RemoveAll();
    QueryRows(conn, CString(u"SELECT * FROM SYS_INST_PRCS WHERE PRC_TaskID=? ORDER BY PRC_ID"),
              {CComVariant(taskId)}, [&](const Row& row) { Add(CProc(row)); });
}

void CProcs::OpenOpenOfTask(Connection& conn, LONG taskId) {
    RemoveAll();
    QueryRows(conn,
              CString(u"SELECT * FROM SYS_INST_PRCS WHERE PRC_TaskID=? AND PRC_Finished=0 ORDER BY "
                      u"PRC_ID"),
              {CComVariant(taskId)}, [&](const Row& row) { Add(CProc(row)); });
}

void CProcs::GetCurrent(CProcs& out) const {
    for (const CProc& p : *this)
        if (p.IsHumanStep() && !p.PRC_Finished) out.Add(p);
}

void CProcs::GetOfUser(const CString& account, CProcs& out) const {
    for (const CProc& p : *this)
        if (p.PRC_ProcUser.CompareNoCase(account) == 0) out.Add(p);
}

void CProcs::GetReceded(CProcs& out) const {
    for (const CProc& p : *this)
        if (p.IsSelRecedeBack()) out.Add(p);
}

void CProcs::GetForms(CForms& forms) const {
    for (const CProc& p : *this) {
        const CForm form = p.GetForm();
        if (!form.IsValid()) continue;
        const int i = forms.Find(form.Cat, form.Shape);
        if (i < 0) {
            forms.Add(form);
        } else if (forms[i].Version < form.Version) {
            // Only the version of the entry already listed is raised. Versions 2, 5 and 3 of one
            // form leave one entry with version 5, in the place of the first.
            forms[i].Version = form.Version;
        }
    }
}

// Gives the first match without regard to case. In a list loaded in id order that is the oldest
// step at the node, whereas OpenLastAtNode takes the newest.
int CProcs::FindNode(const CString& node) const {
    for (int i = 0; i < GetSize(); ++i)
        if ((*this)[i].PRC_NodeName.CompareNoCase(node) == 0) return i;
    return -1;
}

int CProcs::FindId(LONG id) const {
    for (int i = 0; i < GetSize(); ++i)
        if ((*this)[i].PRC_ID == id) return i;
    return -1;
}

CProc CProcs::GetStartProc() const {
    for (const CProc& p : *this)
        if (p.IsTypeStart()) return p;
    throw CBPException(kErrNoStartStep);
}

}  // namespace tessaron::server
