/*
 * Keeps workflow categories and handles workflows in lists. Definition rows refer to their
 * category by name, so each change to a category is carried on to the workflows, the graph tables
 * and the user elements. The category's own row is written first: it rejects a blank or taken name
 * before dependent rows are deleted or renamed. CopyTo builds on the single-workflow functions,
 * reading a source by its key and storing it again under the target category.
 */
#include "server/definitions/WorkflowCategory.h"

#include "server/definitions/AdapterCredentials.h"
#include "server/definitions/DefinitionCaches.h"
#include "server/definitions/FlowDefinition.h"
#include "server/definitions/Workflow.h"
#include "server/directory/DirectorySql.h"
#include "server/directory/UserElement.h"
#include "server/directory/ValueLimits.h"
#include "server/store/TableCache.h"

namespace tessaron::server {

namespace {
// The categories cache follows one category's row.
void CategoriesWritten(Connection& conn, const CString& name, const CString& newName) {
    RowsWritten(conn, CacheId::WorkflowCats, {{u"WFCAT_Name", name, newName}});
}
}  // namespace

CWorkflowCat workflowcat::Open(int slot, Connection& conn, const CString& name) {
    // Only the name is taken from the cached row, so the result has the stored spelling whatever
    // case was asked for.
    return CWorkflowCat(CMemWorkflowCats(slot, conn, FALSE).FindByName(name).WFCAT_Name);
}

void workflowcat::InsertRow(Connection& conn, const CBWorkflowCat& c) {
    if (IsBlankName(c.WFCAT_Name)) throw CBPException(kErrWorkflowCatNameEmpty);
    ExecSqlNameInUse(conn, RowOf(c).InsertInto(u"SYS_BPS_WFCATS"), kErrWorkflowCatInUse,
                     c.WFCAT_Name);
    CategoriesWritten(conn, c.WFCAT_Name, c.WFCAT_Name);
}

void workflowcat::DeleteRow(Connection& conn, const CBWorkflowCat& c) {
    const BoundStatement sql = {CString(u"DELETE FROM SYS_BPS_WFCATS WHERE WFCAT_Name=?1"),
                                {BoundText(c.WFCAT_Name)}};
    ExecSql(conn, sql);
    CategoriesWritten(conn, c.WFCAT_Name, c.WFCAT_Name);
}

void workflowcat::RenameRow(Connection& conn, const CBWorkflowCat& c, const CString& newName) {
    if (IsBlankName(newName)) throw CBPException(kErrWorkflowCatNameEmpty);
    const BoundStatement sql = {
        CString(u"UPDATE SYS_BPS_WFCATS SET WFCAT_Name=?1 WHERE WFCAT_Name=?2"),
        {BoundText(newName), BoundText(c.WFCAT_Name)}};
    // Throws when another category has the name, which Rename relies on before it touches
    // dependent rows.
    ExecSqlNameInUse(conn, sql, kErrWorkflowCatInUse, newName);
    CategoriesWritten(conn, c.WFCAT_Name, newName);
}

void workflowcat::DeleteDependentRows(Connection& conn, const CBWorkflowCat& c) {
    workflow::DeleteCategoryRows(conn, c.WFCAT_Name);
    // Goes by category name alone, so it also removes graph rows whose workflow row is already
    // gone.
    for (FlowTable table : kFlowTables) DeleteCategoryRows(conn, table, c.WFCAT_Name);
    DeleteWorkflowCatUserElements(conn, c.WFCAT_Name);
}

void workflowcat::Insert(Connection& conn, const CBWorkflowCat& c, int) {
    // A taken name throws here. In the other order, inserting an existing category would wipe its
    // workflows before failing.
    InsertRow(conn, c);
    DeleteDependentRows(conn, c);
}

void workflowcat::Delete(Connection& conn, const CBWorkflowCat& c) {
    DeleteRow(conn, c);
    DeleteDependentRows(conn, c);
}

void workflowcat::Rename(Connection& conn, const CBWorkflowCat& c, const CString& newName, int) {
    // Needed for more than speed: RenameCategoryRows first deletes what is stored under the new
    // name, which here would be the category's own workflows.
    if (KeyEquals(newName, c.WFCAT_Name)) return;
    RenameRow(conn, c, newName);
    // Allowed only after RenameRow has succeeded, since rows found under newName are then
    // leftovers and not another category's.
    workflow::RenameCategoryRows(conn, c.WFCAT_Name, newName);
    for (FlowTable table : {FlowTable::kNodes, FlowTable::kActions, FlowTable::kLinks}) {
        RenameCategoryRows(conn, table, c.WFCAT_Name, newName);
    }
    RenameWorkflowCatInUserElements(conn, c.WFCAT_Name, newName);
}

void workflowcat::GetChildWorkflows(int slot, Connection& conn, const CBWorkflowCat& c,
                                    CWorkflows& list) {
    CMemWorkflows(slot, conn, FALSE).GetWorkflowsOfCategory(c, list);
}

void workflows::OpenCategories(int slot, Connection& conn, CWorkflowCats& categories) {
    CMemWorkflowCats(slot, conn, FALSE).GetAll(categories);
}

void workflows::Open(int slot, Connection& conn, CWorkflows& list) {
    CMemWorkflows(slot, conn, FALSE).GetAll(list);
}

void workflows::Delete(Connection& conn, const CWorkflows& list) {
    for (const CWorkflow& wf : list) workflow::Delete(conn, wf);
}

void workflows::CopyTo(int slot, Connection& conn, const std::filesystem::path& home,
                       const CWorkflows& sources, const CString& target, int unused, bool move,
                       CWorkflows& created) {
    for (const CWorkflow& given : sources) {
        // Only the key is taken from the given workflow; permissions and graph are read afresh, so
        // the caller need not have loaded them.
        CWorkflow source;
        source.WF_Cat = given.WF_Cat;
        source.WF_Name = given.WF_Name;
        workflow::GetUESInitiatorFilter(slot, conn, source);
        workflow::LoadFullFlowDefine(slot, conn, source);

        // Category and name are all that is set, so the creator of the source is not carried over.
        CWorkflow copy;
        copy.WF_Cat = target;
        copy.WF_Name = source.WF_Name;
        // A taken name ends the whole call here; workflows copied earlier in the loop remain in
        // created.
        workflow::Insert(conn, copy, source.m_UserElements, unused);
        // Must precede SaveFlowDefine, so that a password still stored in plain form is sealed in
        // the copy.
        for (CNode& n : source.m_Nodes) SealCredentials(home, n);
        workflow::SaveFlowDefine(conn, copy, source.m_Nodes, source.m_Links);
        created.Add(copy);
        // Last, so a failed copy never costs the source. Moving a workflow into its own category
        // fails at Insert and leaves it in place.
        if (move) workflow::Delete(conn, source);
    }
}

}  // namespace tessaron::server
