/*
 * Stores workflows and answers who may do what with them. A workflow is its row, its permission
 * elements and its graph, all tied together by category and name rather than by an id, so insert,
 * delete and rename touch several tables. The row is written first, because a blank or taken name
 * throws there, before any other rows are changed. Each change to the row is then reported to the
 * workflows cache. The four rights all go through CheckPermission, which collects refusing and
 * granting elements separately.
 */
#include "server/definitions/Workflow.h"

#include "server/definitions/DefinitionCaches.h"
#include "server/definitions/DefinitionSql.h"
#include "server/definitions/FlowDefinition.h"
#include "server/definitions/WorkflowCategory.h"
#include "server/directory/DirectorySql.h"
#include "server/directory/MemCaches.h"
#include "server/directory/UserElement.h"
#include "server/directory/ValueLimits.h"
#include "server/sql/SqlText.h"
#include "server/store/TableCache.h"

namespace tessaron::server {

namespace {
// The workflows cache follows one workflow's row, from its old key to its new one.
void WorkflowsWritten(Connection& conn, const CString& category, const CString& name,
                      const CString& newCategory, const CString& newName) {
    // Each key column carries its old and new value; a write that keeps the key passes the same
    // value twice.
    RowsWritten(conn, CacheId::Workflows,
                {{u"WF_Cat", category, newCategory}, {u"WF_Name", name, newName}});
}
}  // namespace

namespace workflow {

CWorkflow Open(int slot, Connection& conn, const CString& category, const CString& name) {
    CWorkflow wf = CMemWorkflows(slot, conn, FALSE).FindWorkflow(category, name);
    // Nothing else is loaded for an unknown pair, and the caller tests IsValid.
    if (!wf.IsValid()) return CWorkflow();
    GetUESInitiatorFilter(slot, conn, wf);
    LoadFlowDefine(slot, conn, wf, &wf.m_Nodes, &wf.m_Links);
    return wf;
}

CNode GetStartNode(int slot, Connection& conn, const CBWorkflow& wf) {
    return CMemNodes(slot, conn, FALSE).GetStartNode(wf);
}

CNode GetNode(int slot, Connection& conn, const CBWorkflow& wf, const CString& nodeName) {
    CNode n = CMemNodes(slot, conn, FALSE).GetNode(wf, nodeName);
    // Details are loaded for a found node only; an unknown name comes back as the invalid node.
    if (n.IsValid()) node::LoadDetails(slot, conn, n);
    return n;
}

void GetUESInitiatorFilter(int slot, Connection& conn, CWorkflow& wf) {
    // GetUserElements appends, so without this a second call would double the list. The mask 0
    // asks for no bits and therefore lets every permission element through.
    wf.m_UserElements.RemoveAll();
    GetUserElements(slot, conn, wf, 0, wf.m_UserElements);
}

void GetUserElements(int slot, Connection& conn, const CBWorkflow& wf, LONG mask,
                     CUserElements& elements) {
    CMemUserElements(slot, conn, FALSE).GetWorkflowPermissions(elements, wf, mask);
}

BOOL IsInCategory(const CBWorkflow& wf, const CString& category) {
    return KeyEquals(wf.WF_Cat, category);
}

void Insert(Connection& conn, CBWorkflow& wf, CUserElements& permissions, int) {
    // Must come before DeleteFlowDefine: if the pair is taken this throws, and the existing
    // workflow keeps its graph and permissions. The new permissions go in last because
    // DeleteFlowDefine removes permissions too.
    InsertRow(conn, wf);
    DeleteFlowDefine(conn, wf);
    permissions.InsertAsPermision(conn, wf);
}

void Update(Connection& conn, CBWorkflow& wf, CUserElements& permissions) {
    wf.WF_Modifyed = conn.Clock().Now();
    // The old permissions go before the given ones are stored, so the list replaces them whole; an
    // empty list leaves the workflow without any.
    DeleteWorkflowPermissions(conn, wf);
    UpdateRow(conn, wf);
    permissions.InsertAsPermision(conn, wf);
}

void Delete(Connection& conn, const CBWorkflow& wf) {
    DeleteRow(conn, wf);
    DeleteFlowDefine(conn, wf);
}

void Rename(Connection& conn, const CBWorkflow& wf, const CString& newName, int unused) {
    // A change of letter case alone stops here, so the stored spelling stays as it was.
    if (KeyEquals(newName, wf.WF_Name)) return;
    // Throws on a blank or taken name before any graph row has moved. Otherwise those rows would
    // mix with the graph of the workflow that owns the name.
    RenameRow(conn, wf, wf.WF_Cat, newName, unused);
    for (FlowTable table : {FlowTable::kNodes, FlowTable::kActions, FlowTable::kLinks}) {
        RenameWorkflowRows(conn, table, wf, newName);
    }
    RenameWorkflowInUserElements(conn, wf, newName);
}

namespace {
// A workflow is opened by "category\name": neither may be blank.
void CheckNames(const CString& category, const CString& name) {
    // The category is checked first, so its error is the one reported when both are blank.
    if (IsBlankName(category)) throw CBPException(kErrWorkflowCatNameEmpty);
    if (IsBlankName(name)) throw CBPException(kErrWorkflowNameEmpty);
}
}  // namespace

void InsertRow(Connection& conn, CBWorkflow& wf) {
    CheckNames(wf.WF_Cat, wf.WF_Name);
    wf.WF_Created = conn.Clock().Now();
    ExecSqlNameInUse2(conn, RowOf(wf).InsertInto(u"SYS_BPS_WFS"), kErrWorkflowInUse, wf.WF_Cat,
                      wf.WF_Name);
    // Reached only when the insert succeeded, since a taken name throws above.
    WorkflowsWritten(conn, wf.WF_Cat, wf.WF_Name, wf.WF_Cat, wf.WF_Name);
}

void UpdateRow(Connection& conn, CBWorkflow& wf) {
    wf.WF_Modifyed = conn.Clock().Now();
    // Sets just these three columns and finds the row by category and name, so wf must still carry
    // the stored key.
    ExecSql(conn, RowOf(wf)
                      .Only({u"WF_Modifier", u"WF_Modifyed", u"WF_Active"})
                      .UpdateOf(u"SYS_BPS_WFS", RowOf(wf).Only({u"WF_Cat", u"WF_Name"})));
    WorkflowsWritten(conn, wf.WF_Cat, wf.WF_Name, wf.WF_Cat, wf.WF_Name);
}

// Removes the row alone; graph and permissions stay until DeleteFlowDefine runs.
void DeleteRow(Connection& conn, const CBWorkflow& wf) {
    const BoundStatement sql = {CString(u"DELETE FROM SYS_BPS_WFS WHERE WF_Cat=?1 AND WF_Name=?2"),
                                {BoundText(wf.WF_Cat), BoundText(wf.WF_Name)}};
    ExecSql(conn, sql);
    WorkflowsWritten(conn, wf.WF_Cat, wf.WF_Name, wf.WF_Cat, wf.WF_Name);
}

void RenameRow(Connection& conn, const CBWorkflow& wf, const CString& newCategory,
               const CString& newName, int) {
    CheckNames(newCategory, newName);
    const BoundStatement sql = {
        CString(u"UPDATE SYS_BPS_WFS SET WF_Cat=?1,WF_Name=?2 WHERE WF_Cat=?3 AND WF_Name=?4"),
        {BoundText(newCategory), BoundText(newName), BoundText(wf.WF_Cat), BoundText(wf.WF_Name)}};
    ExecSqlNameInUse2(conn, sql, kErrWorkflowInUse, newCategory, newName);
    // wf is left unchanged and keeps the old key, which Rename still needs to find the graph rows.
    WorkflowsWritten(conn, wf.WF_Cat, wf.WF_Name, newCategory, newName);
}

void DeleteFlowDefine(Connection& conn, const CBWorkflow& wf) {
    for (FlowTable table : kFlowTables) DeleteWorkflowRows(conn, table, wf);
    DeleteFlowDefineUserElements(conn, wf);
    DeleteWorkflowPermissions(conn, wf);
}

void DeleteCategoryRows(Connection& conn, const CString& category) {
    const BoundStatement sql = {CString(u"DELETE FROM SYS_BPS_WFS WHERE WF_Cat=?1"),
                                {BoundText(category)}};
    ExecSql(conn, sql);
    // With no name given, the report covers all workflows of the category.
    RowsWritten(conn, CacheId::Workflows, {{u"WF_Cat", category, category}});
}

void RenameCategoryRows(Connection& conn, const CString& category, const CString& newName) {
    // Clears workflows left under the new name, which would clash with the moved ones: a leftover
    // Trade\Order would block Sales\Order. The caller must already know that newName differs from
    // category and belongs to no other category, or live workflows would be deleted.
    DeleteCategoryRows(conn, newName);
    const BoundStatement sql = {CString(u"UPDATE SYS_BPS_WFS SET WF_Cat=?1 WHERE WF_Cat=?2"),
                                {BoundText(newName), BoundText(category)}};
    ExecSql(conn, sql);
    RowsWritten(conn, CacheId::Workflows, {{u"WF_Cat", category, newName}});
}

BOOL CheckPermission(int slot, Connection& conn, TaskServices& tasks, const CBWorkflow& wf,
                     const CBTask& task, const CUser& initiator, const CString& account,
                     LONG right) {
    // The refusing bits sit 16 places up: trace, 0x4, is refused by 0x40000.
    const LONG refusing = right << kRefuseShift;
    CUserElements refusers, granters;
    GetUserElements(slot, conn, wf, refusing, refusers);
    GetUserElements(slot, conn, wf, right, granters);
    // The initiator only means something with a task.
    const CUser context = task.TASK_ID != -1 ? initiator : CUser();
    // Refusals are settled before any grant is looked at, which is what makes them win. Testing
    // for everyone first also avoids resolving the elements into users.
    if (refusers.HasEveryOne()) return FALSE;
    CUsers refused;
    refusers.GetUsers(slot, conn, tasks, context, task, refused);
    if (refused.FindByAccount(account) >= 0) return FALSE;
    if (granters.HasEveryOne()) return TRUE;
    CUsers granted;
    granters.GetUsers(slot, conn, tasks, context, task, granted);
    // An account that no element grants is turned down, so a workflow without permissions is
    // closed to all.
    return granted.FindByAccount(account) >= 0 ? TRUE : FALSE;
}

BOOL CanStart(int slot, Connection& conn, TaskServices& tasks, const CBWorkflow& wf,
              const CString& account) {
    // With the empty task, elements that refer to the initiator have nobody to resolve to.
    return CheckPermission(slot, conn, tasks, wf, CBTask(), CUser(), account, kRightStart);
}

BOOL CanRead(int slot, Connection& conn, TaskServices& tasks, const CBWorkflow& wf,
             const CString& account) {
    return CheckPermission(slot, conn, tasks, wf, CBTask(), CUser(), account, kRightRead);
}

BOOL CanTrace(int slot, Connection& conn, TaskServices& tasks, const CBWorkflow& wf,
              const CBTask& task, const CUser& initiator, const CString& account) {
    return CheckPermission(slot, conn, tasks, wf, task, initiator, account, kRightTrace);
}

BOOL CanDelete(int slot, Connection& conn, TaskServices& tasks, const CBWorkflow& wf,
               const CBTask& task, const CUser& initiator, const CString& account) {
    return CheckPermission(slot, conn, tasks, wf, task, initiator, account, kRightDelete);
}

}  // namespace workflow

}  // namespace tessaron::server
