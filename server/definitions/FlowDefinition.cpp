/*
 * Stores a workflow's graph, that is its nodes with their actions and user elements and the links
 * between them, and answers routing questions on it. Rows are written by direct statements, after
 * which RowsWritten tells the table's cache which keys changed; the InsertRow functions leave that
 * report to their callers. Reading goes through the memory caches, and LoadFullFlowDefine fills a
 * CWorkflow with what the walks need. Nodes, actions and links are joined by name, so a link to an
 * unknown node leads nowhere without an error.
 */
#include "server/definitions/FlowDefinition.h"

#include "foundation/records/BPException.h"
#include "server/definitions/DefinitionCaches.h"
#include "server/definitions/FormFiles.h"
#include "server/directory/DirectorySql.h"
#include "server/directory/MemCaches.h"
#include "server/directory/UserElement.h"
#include "server/sql/SqlText.h"
#include "server/store/TableCache.h"

namespace tessaron::server {

namespace {

// Table and column names stand in the statement text itself, since SQL binds values only; they
// come from these literals, not from callers.
struct TableColumns {
    const char16_t* table;
    const char16_t* category;
    const char16_t* workflow;
    CacheId cache;
};

TableColumns ColumnsOf(FlowTable table) {
    switch (table) {
        case FlowTable::kNodes:
            return {u"SYS_BPS_NODES", u"NODE_WfCatName", u"NODE_WfName", CacheId::Nodes};
        case FlowTable::kActions:
            return {u"SYS_BPS_ACTIONS", u"ACT_WfCatName", u"ACT_WfName", CacheId::Actions};
        case FlowTable::kLinks:
            break;
    }
    // Links leave the switch to end here, and so would a new FlowTable value without a case of its
    // own, which would then work on the links table.
    return {u"SYS_BPS_LINKS", u"LINK_WfCatName", u"LINK_WfName", CacheId::Links};
}

// The table's cache follows the rows of one workflow, from its old key to its new one.
void WorkflowRowsWritten(Connection& conn, FlowTable table, const CString& category,
                         const CString& name, const CString& newCategory, const CString& newName) {
    const TableColumns t = ColumnsOf(table);
    // Each entry gives a column, its old value and its new one; inserts and deletes pass the same
    // value twice.
    RowsWritten(conn, t.cache, {{t.category, category, newCategory}, {t.workflow, name, newName}});
}

// The HQ walk: one step per action, all steps of one question counted together.
BOOL WalkToHQNode(const CWorkflow& workflow, const CBAction& action, int& steps) {
    // The count is shared by the whole recursion, so a loop of nodes that are no human steps ends
    // with an exception on the 257th call instead of running on.
    if (++steps > 256) throw CBPException(kErrRoutingTooLong);
    CNodes next;
    workflow::GetNextNodes(workflow, action, next);
    for (const CNode& n : next) {
        // The first human step met decides for this action, even with FALSE, and the nodes after
        // it in the list are not looked at. Other nodes are passed through by way of their
        // actions.
        if (n.IsHumanStep()) return n.IsHQNode();
        for (const CAction& a : n.m_Actions) {
            if (WalkToHQNode(workflow, a, steps)) return TRUE;
        }
    }
    return FALSE;
}

}  // namespace

// ---- rows by workflow and category ------------------------------------------------------------

void DeleteWorkflowRows(Connection& conn, FlowTable table, const CBWorkflow& workflow) {
    const TableColumns t = ColumnsOf(table);
    const BoundStatement sql = {FormatString(CString(u"DELETE FROM %s WHERE %s=?1 AND %s=?2"),
                                             t.table, t.category, t.workflow),
                                {BoundText(workflow.WF_Cat), BoundText(workflow.WF_Name)}};
    ExecSql(conn, sql);
    WorkflowRowsWritten(conn, table, workflow.WF_Cat, workflow.WF_Name, workflow.WF_Cat,
                        workflow.WF_Name);
}

void DeleteCategoryRows(Connection& conn, FlowTable table, const CString& category) {
    const TableColumns t = ColumnsOf(table);
    const BoundStatement sql = {
        FormatString(CString(u"DELETE FROM %s WHERE %s=?1"), t.table, t.category),
        {BoundText(category)}};
    ExecSql(conn, sql);
    // Only the category column is named, because the delete took the rows of every workflow in it.
    RowsWritten(conn, t.cache, {{t.category, category, category}});
}

void RenameCategoryRows(Connection& conn, FlowTable table, const CString& category,
                        const CString& newName) {
    // Rows already under the new name go first, so that they do not mix with the renamed ones. The
    // two names must differ, or this would delete the rows to be renamed.
    DeleteCategoryRows(conn, table, newName);
    const TableColumns t = ColumnsOf(table);
    const BoundStatement sql = {
        FormatString(CString(u"UPDATE %s SET %s=?1 WHERE %s=?2"), t.table, t.category, t.category),
        {BoundText(newName), BoundText(category)}};
    ExecSql(conn, sql);
    RowsWritten(conn, t.cache, {{t.category, category, newName}});
}

void RenameWorkflowRows(Connection& conn, FlowTable table, const CBWorkflow& workflow,
                        const CString& newName) {
    MoveWorkflowRows(conn, table, workflow, workflow.WF_Cat, newName);
}

void MoveWorkflowRows(Connection& conn, FlowTable table, const CBWorkflow& workflow,
                      const CString& newCategory, const CString& newName) {
    CBWorkflow target;
    target.WF_Cat = newCategory;
    target.WF_Name = newName;
    // Has to run before the update: afterwards the moved rows would carry the target key and be
    // deleted too. For the same reason the new key must differ from the old one.
    DeleteWorkflowRows(conn, table, target);
    const TableColumns t = ColumnsOf(table);
    const BoundStatement sql = {
        FormatString(CString(u"UPDATE %s SET %s=?1,%s=?2 WHERE %s=?3 AND %s=?4"), t.table,
                     t.category, t.workflow, t.category, t.workflow),
        {BoundText(newCategory), BoundText(newName), BoundText(workflow.WF_Cat),
         BoundText(workflow.WF_Name)}};
    ExecSql(conn, sql);
    WorkflowRowsWritten(conn, table, workflow.WF_Cat, workflow.WF_Name, newCategory, newName);
}

// ---- actions ----------------------------------------------------------------------------------

void action::Insert(Connection& conn, CActions& actions, const CBNode& node) {
    // The list position is stored as ACT_Order, so three actions get 0, 1 and 2. The node's key
    // overwrites what the records held, so actions copied from elsewhere land under this node.
    for (int i = 0; i < actions.GetSize(); ++i) {
        CAction& a = actions[i];
        a.ACT_WfCatName = node.NODE_WfCatName;
        a.ACT_WfName = node.NODE_WfName;
        a.ACT_NodeName = node.NODE_NodeName;
        InsertRow(conn, a, i);
    }
    WorkflowRowsWritten(conn, FlowTable::kActions, node.NODE_WfCatName, node.NODE_WfName,
                        node.NODE_WfCatName, node.NODE_WfName);
}

void action::InsertRow(Connection& conn, const CAction& a, int order) {
    RowValues row = RowOf(a);
    row.Add(u"ACT_Order", CComVariant(order));
    ExecSql(conn, row.InsertInto(u"SYS_BPS_ACTIONS"));
}

BOOL action::IsHQAction(int slot, Connection& conn, const CBAction& a) {
    CWorkflow workflow;
    workflow.WF_Cat = a.ACT_WfCatName;
    workflow.WF_Name = a.ACT_WfName;
    // The walk needs the nodes, their actions and the links, so the whole graph is loaded for one
    // question, found by the category and workflow names in the action.
    workflow::LoadFullFlowDefine(slot, conn, workflow);
    int steps = 0;
    return WalkToHQNode(workflow, a, steps);
}

// ---- links ------------------------------------------------------------------------------------

void link::Insert(Connection& conn, CLinks& links, const CBWorkflow& workflow) {
    for (CLink& l : links) {
        l.LINK_WfCatName = workflow.WF_Cat;
        l.LINK_WfName = workflow.WF_Name;
        InsertRow(conn, l);
    }
    WorkflowRowsWritten(conn, FlowTable::kLinks, workflow.WF_Cat, workflow.WF_Name, workflow.WF_Cat,
                        workflow.WF_Name);
}

void link::InsertRow(Connection& conn, CLink& l) {
    CString path;
    // A route with a diagonal move, such as (3,4), has no text form. The flag is set on the
    // caller's record before the row is built, so that memory and table agree.
    if (!FormatLinkPath(l.LINK_Path, path)) l.LINK_AutoPath = 1;
    ExecSql(conn, RowOf(l).InsertInto(u"SYS_BPS_LINKS"));
    l.m_InitiatorFilter.InsertAsLinkInitiatorFilter(conn, l);
}

void link::LoadInitiatorFilter(int slot, Connection& conn, CLink& l) {
    l.m_InitiatorFilter.RemoveAll();
    CMemUserElements(slot, conn, FALSE).GetLinkInitiatorFilter(l.m_InitiatorFilter, l);
}

// Exclusion wins over inclusion: a user on both lists is refused, and so is one on neither. The
// filter must be loaded first, with LoadInitiatorFilter, since links copied from the cache carry
// an empty one.
BOOL link::PassesInitiatorFilter(int slot, Connection& conn, TaskServices& tasks, const CLink& l,
                                 const CUser& user, const CBTask& task) {
    if (!l.LINK_UseInitiatorFilter) return TRUE;
    CUserElements excluded, included;
    l.m_InitiatorFilter.GetExcluded(excluded);
    if (excluded.HasEveryOne()) return FALSE;
    CUsers refused;
    excluded.GetUsers(slot, conn, tasks, user, task, refused);
    if (refused.FindByAccount(user.USER_Account) >= 0) return FALSE;
    l.m_InitiatorFilter.GetIncluded(included);
    if (included.HasEveryOne()) return TRUE;
    CUsers admitted;
    included.GetUsers(slot, conn, tasks, user, task, admitted);
    return admitted.FindByAccount(user.USER_Account) >= 0 ? TRUE : FALSE;
}

CNode link::GetFromNode(const CLink& l, const CWorkflow& workflow) {
    CNode n;
    // Without a node of that name n is left as it is, so the caller gets a default node.
    node::CopyFromWorkflow(n, workflow, l.LINK_FromNodeName);
    return n;
}

// ---- nodes ------------------------------------------------------------------------------------

void node::Insert(Connection& conn, CNodes& nodes, const CBWorkflow& workflow) {
    for (CNode& n : nodes) {
        // The key is set before anything is inserted, because action::Insert takes it from n and
        // the user element inserts are handed n as well.
        n.NODE_WfCatName = workflow.WF_Cat;
        n.NODE_WfName = workflow.WF_Name;
        InsertRow(conn, n);
        action::Insert(conn, n.m_Actions, n);
        n.m_Receptors.InsertAsReceptor(conn, n);
        n.m_MailTo.InsertAsTo(conn, n);
        n.m_MailCc.InsertAsCc(conn, n);
        n.m_MailBcc.InsertAsBcc(conn, n);
    }
    WorkflowRowsWritten(conn, FlowTable::kNodes, workflow.WF_Cat, workflow.WF_Name, workflow.WF_Cat,
                        workflow.WF_Name);
}

void node::InsertRow(Connection& conn, const CNode& n) {
    ExecSql(conn, RowOf(n).InsertInto(u"SYS_BPS_NODES"));
}

// Touches the nodes of every workflow that use the form category. Unlike in RenameCategoryRows
// nothing is deleted first, since nodes already pointing at the new name are rows in their own
// right.
void node::RenameFormCategoryRows(Connection& conn, const CString& formCategory,
                                  const CString& newName) {
    const BoundStatement sql = {
        CString(u"UPDATE SYS_BPS_NODES SET NODE_FormCatName=?1 WHERE NODE_FormCatName=?2"),
        {BoundText(newName), BoundText(formCategory)}};
    ExecSql(conn, sql);
    RowsWritten(conn, CacheId::Nodes, {{u"NODE_FormCatName", formCategory, newName}});
}

void node::GetActions(int slot, Connection& conn, CNode& n) {
    n.m_Actions.RemoveAll();
    CMemActions(slot, conn, FALSE).GetActionsOfNode(n.m_Actions, n);
}

void node::LoadDetails(int slot, Connection& conn, CNode& n) {
    GetActions(slot, conn, n);
    CMemUserElements elements(slot, conn, FALSE);
    n.m_Receptors.RemoveAll();
    n.m_MailTo.RemoveAll();
    n.m_MailCc.RemoveAll();
    n.m_MailBcc.RemoveAll();
    elements.GetNodeReceptors(n.m_Receptors, n);
    elements.GetNodeMailTo(n.m_MailTo, n);
    elements.GetNodeMailCc(n.m_MailCc, n);
    elements.GetNodeMailBcc(n.m_MailBcc, n);
}

CForm node::GetCurForm(int slot, Connection& conn, const std::filesystem::path& home,
                       const CBNode& n) {
    if (n.NODE_FormCatName.IsEmpty() || n.NODE_ShapeName.IsEmpty()) return CForm();
    const CVersion version = CFormCat(n.NODE_FormCatName).GetCurVersion(slot, conn, home);
    // Version -1 stands for no current version; the result is then an empty form, as for a node
    // without a form category or shape name.
    if (version.Version == -1) return CForm();
    return CForm(n.NODE_FormCatName, version.Version, n.NODE_ShapeName);
}

CString node::GetFormFile(int slot, Connection& conn, const std::filesystem::path& home,
                          const CBNode& n) {
    const CForm form = GetCurForm(slot, conn, home, n);
    return form.IsValid() ? form.GetFileName() : CString();
}

// Policy 3 keeps all receptors; any other value narrows them to one. With A out and B in, policy 2
// picks B, while the remaining values pick A's effective agent, or A when there is no valid one.
void node::ChooseReceptors(int slot, Connection& conn, TaskServices& tasks, const CNode& n,
                           const CUser& user, const CBTask& task, CUsers& users) {
    n.m_Receptors.GetReceptors(slot, conn, tasks, user, task, users);
    if (n.NODE_RecpPolicy != 3) {
        CUser chosen;
        if (n.NODE_RecpPolicy == 2) {
            chosen = users.GetFirstNotOut();
            if (!chosen.IsValid() && n.GetFlagAutoForward())
                chosen = users.GetFirstEffectiveAgent(slot, conn);
            // With nobody in and no agent found, or forwarding off, the first receptor is taken
            // although out.
            if (!chosen.IsValid() && users.GetSize() > 0) chosen = users[0];
        } else if (users.GetSize() > 0) {
            chosen = users[0];
            if (chosen.IsValid() && chosen.IsOut()) chosen = chosen.GetEffectiveAgent(slot, conn);
            if (!chosen.IsValid()) chosen = users[0];
        }
        users.RemoveAll();
        // For an empty list chosen is still a default user here; the loop below drops it for its
        // empty account.
        users.Add(chosen);
    }
    // Runs backwards, so that RemoveAt does not shift entries still to be looked at.
    for (int i = users.GetSize() - 1; i >= 0; --i) {
        if (users[i].USER_Account.IsEmpty()) users.RemoveAt(i);
    }
}

void node::GetIncomingLinks(const CBNode& n, const CWorkflow& workflow, CLinks& links) {
    // Matches are appended without clearing links first, so what the caller's list already held
    // stays.
    for (const CLink& l : workflow.m_Links) {
        if (KeyEquals(l.LINK_ToNodeName, n.NODE_NodeName)) links.Add(l);
    }
}

int node::Find(const CNodes& nodes, const CString& name) {
    for (int i = 0; i < nodes.GetSize(); ++i) {
        if (KeyEquals(nodes[i].NODE_NodeName, name)) return i;
    }
    return -1;
}

void node::CopyFromWorkflow(CNode& n, const CWorkflow& workflow, const CString& name) {
    const int i = Find(workflow.m_Nodes, name);
    if (i >= 0) n = workflow.m_Nodes[i];
}

// ---- the whole graph --------------------------------------------------------------------------

void workflow::SaveFlowDefine(Connection& conn, const CBWorkflow& wf, CNodes& nodes,
                              CLinks& links) {
    // One save of a definition at a time: two that both found no rows to replace would each
    // insert a whole graph.
    QueryRows(
        conn, CString(u"SELECT WF_Name FROM SYS_BPS_WFS WHERE WF_Cat=?1 AND WF_Name=?2"),
        {BoundText(wf.WF_Cat), BoundText(wf.WF_Name)}, [](const Row&) {}, LockType::Pessimistic);
    // User elements are no FlowTable and need their own delete. No transaction is opened here, so
    // the caller has to hold one if a failed insert is to bring the old graph back.
    for (FlowTable table : kFlowTables) DeleteWorkflowRows(conn, table, wf);
    DeleteFlowDefineUserElements(conn, wf);
    // Both inserts stamp the key of wf on the lists, so a graph loaded from one workflow can be
    // saved under another.
    node::Insert(conn, nodes, wf);
    link::Insert(conn, links, wf);
}

void workflow::LoadFlowDefine(int slot, Connection& conn, const CBWorkflow& wf, CNodes* nodes,
                              CLinks* links) {
    // A null pointer skips that list. Nodes arrive without actions and user elements, and links
    // without their filter; LoadFullFlowDefine adds those.
    if (nodes != nullptr) CMemNodes(slot, conn, FALSE).GetNodesOfWorkflow(*nodes, wf);
    if (links != nullptr) CMemLinks(slot, conn, FALSE).GetLinksOfWorkflow(*links, wf);
}

void workflow::LoadFullFlowDefine(int slot, Connection& conn, CWorkflow& wf) {
    LoadFlowDefine(slot, conn, wf, &wf.m_Nodes, &wf.m_Links);
    for (CNode& n : wf.m_Nodes) node::LoadDetails(slot, conn, n);
    for (CLink& l : wf.m_Links) link::LoadInitiatorFilter(slot, conn, l);
}

void workflow::GetNextNodes(const CWorkflow& wf, const CBAction& a, CNodes& nodes) {
    // Such an action ignores the links and goes to the first node of type 8; without one, nothing
    // is added.
    if (a.ACT_GotoEndAsReject) {
        for (const CNode& n : wf.m_Nodes) {
            if (n.NODE_NodeType == 8) {
                nodes.Add(n);
                return;
            }
        }
        return;
    }
    // Each link from this node and action adds its target, so two links give two nodes, even to
    // the same target. Link conditions are not evaluated here.
    for (const CLink& l : wf.m_Links) {
        if (!KeyEquals(l.LINK_FromNodeName, a.ACT_NodeName) ||
            !KeyEquals(l.LINK_FromActionName, a.ACT_ActionName)) {
            continue;
        }
        const int i = node::Find(wf.m_Nodes, l.LINK_ToNodeName);
        if (i >= 0) nodes.Add(wf.m_Nodes[i]);
    }
}

// ---- paths ------------------------------------------------------------------------------------

void CFlowPath::Append(const CNode& n, const CLink& l) {
    // Nodes and links grow by one together, which keeps a node and its link at the same index as
    // long as both lists had equal length.
    m_Nodes.Add(n);
    m_Links.Add(l);
}

// A negative position means the front. At or past the end a list is stretched with default
// entries: with 2 nodes and position 4 the size becomes 5, and entries 2 and 3 are defaults. Each
// list is measured by its own size, so one may shift while the other grows.
void CFlowPath::InsertAt(int position, const CNode& n, const CLink& l) {
    if (position < 0) position = 0;
    if (position < m_Nodes.GetSize()) {
        m_Nodes.InsertAt(position, n);
    } else {
        m_Nodes.SetSize(position + 1);
        m_Nodes[position] = n;
    }
    if (position < m_Links.GetSize()) {
        m_Links.InsertAt(position, l);
    } else {
        m_Links.SetSize(position + 1);
        m_Links[position] = l;
    }
}

int CFlowPath::FindNode(const CBNode& n) const {
    return server::node::Find(m_Nodes, n.NODE_NodeName);
}

}  // namespace tessaron::server
