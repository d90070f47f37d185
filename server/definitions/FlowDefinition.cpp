#include "server/definitions/FlowDefinition.h"

#include "foundation/records/BPException.h"
#include "server/definitions/FormFiles.h"
#include "server/directory/DirectorySql.h"
#include "server/directory/MemCaches.h"
#include "server/directory/TableCache.h"
#include "server/directory/UserElement.h"
#include "server/sql/SqlText.h"

namespace tessaron::server {

namespace {

struct TableColumns {
    const char16_t* table;
    const char16_t* category;
    const char16_t* workflow;
};

TableColumns ColumnsOf(FlowTable table) {
    switch (table) {
        case FlowTable::kNodes:
            return {u"SYS_BPS_NODES", u"NODE_WfCatName", u"NODE_WfName"};
        case FlowTable::kActions:
            return {u"SYS_BPS_ACTIONS", u"ACT_WfCatName", u"ACT_WfName"};
        case FlowTable::kLinks:
            break;
    }
    return {u"SYS_BPS_LINKS", u"LINK_WfCatName", u"LINK_WfName"};
}

CString HoursText(LONG mode, double hours, const CString& field) {
    return FormatNumberOrName(mode != 0 ? TRUE : FALSE, hours, field, 1);
}

// The HQ walk: one step per action, all steps of one question counted together.
BOOL WalkToHQNode(const CWorkflow& workflow, const CBAction& action, int& steps) {
    if (++steps > 256) throw CBPException(kErrWalkTooDeep);
    CNodes next;
    workflow::GetNextNodes(workflow, action, next);
    for (const CNode& n : next) {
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
    CString sql;
    sql.Format(u"DELETE FROM %s WHERE %s=%s AND %s=%s", t.table, t.category,
               SqlText(workflow.WF_Cat), t.workflow, SqlText(workflow.WF_Name));
    ExecSql(conn, sql);
}

void DeleteCategoryRows(Connection& conn, FlowTable table, const CString& category) {
    const TableColumns t = ColumnsOf(table);
    CString sql;
    sql.Format(u"DELETE FROM %s WHERE %s=%s", t.table, t.category, SqlText(category));
    ExecSql(conn, sql);
}

void RenameCategoryRows(Connection& conn, FlowTable table, const CString& category,
                        const CString& newName) {
    DeleteCategoryRows(conn, table, newName);
    const TableColumns t = ColumnsOf(table);
    CString sql;
    sql.Format(u"UPDATE %s SET %s=%s WHERE %s=%s", t.table, t.category, SqlText(newName),
               t.category, SqlText(category));
    ExecSql(conn, sql);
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
    DeleteWorkflowRows(conn, table, target);
    const TableColumns t = ColumnsOf(table);
    CString sql;
    sql.Format(u"UPDATE %s SET %s=%s,%s=%s WHERE %s=%s AND %s=%s", t.table, t.category,
               SqlText(newCategory), t.workflow, SqlText(newName), t.category,
               SqlText(workflow.WF_Cat), t.workflow, SqlText(workflow.WF_Name));
    ExecSql(conn, sql);
}

// ---- actions ----------------------------------------------------------------------------------

void action::Insert(Connection& conn, CActions& actions, const CBNode& node) {
    for (int i = 0; i < actions.GetSize(); ++i) {
        CAction& a = actions[i];
        a.ACT_WfCatName = node.NODE_WfCatName;
        a.ACT_WfName = node.NODE_WfName;
        a.ACT_NodeName = node.NODE_NodeName;
        InsertRow(conn, a, i);
    }
}

void action::InsertRow(Connection& conn, const CAction& a, int order) {
    CString sql;
    sql.Format(
        u"INSERT INTO SYS_BPS_ACTIONS (ACT_WfCatName,ACT_WfName,ACT_NodeName,ACT_ActionName,"
        u"ACT_GotoEndAsReject,ACT_Auth,ACT_Memo,ACT_Order) VALUES (%s,%s,%s,%s,%d,%d,%d,%d)",
        SqlText(a.ACT_WfCatName), SqlText(a.ACT_WfName), SqlText(a.ACT_NodeName),
        SqlText(a.ACT_ActionName), a.ACT_GotoEndAsReject ? 1 : 0, a.ACT_Auth ? 1 : 0,
        a.ACT_Memo ? 1 : 0, order);
    ExecSql(conn, sql);
}

BOOL action::IsHQAction(int slot, Connection& conn, const CBAction& a) {
    CWorkflow workflow;
    workflow.WF_Cat = a.ACT_WfCatName;
    workflow.WF_Name = a.ACT_WfName;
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
}

void link::InsertRow(Connection& conn, CLink& l) {
    CString path;
    if (!FormatLinkPath(l.LINK_Path, path)) l.LINK_AutoPath = 1;
    CString sql;
    sql.Format(
        u"INSERT INTO SYS_BPS_LINKS "
        u"(LINK_WfCatName,LINK_WfName,LINK_FromNodeName,LINK_FromActionName,"
        u"LINK_ToNodeName,LINK_AutoPath,LINK_Path,LINK_UseInitiatorFilter,LINK_UseCond,LINK_"
        u"CondExpress,"
        u"LINK_CondDisplay,LINK_Order,LINK_Break,LINK_TextRelayPoint) VALUES "
        u"(%s,%s,%s,%s,%s,%d,'%s',%d,%d,%s,%s,%d,%d,%d)",
        SqlText(l.LINK_WfCatName), SqlText(l.LINK_WfName), SqlText(l.LINK_FromNodeName),
        SqlText(l.LINK_FromActionName), SqlText(l.LINK_ToNodeName), l.LINK_AutoPath ? 1 : 0,
        EscapeSqlQuotes(path), l.LINK_UseInitiatorFilter ? 1 : 0, l.LINK_UseCond ? 1 : 0,
        SqlText(l.LINK_CondExpress), SqlText(l.LINK_CondDisplay), l.LINK_Order,
        l.LINK_Break ? 1 : 0, l.LINK_TextRelayPoint);
    ExecSql(conn, sql);
    l.m_InitiatorFilter.InsertAsLinkInitiatorFilter(conn, l);
}

void link::LoadInitiatorFilter(int slot, Connection& conn, CLink& l) {
    l.m_InitiatorFilter.RemoveAll();
    CMemUserElements(slot, conn, FALSE).GetLinkInitiatorFilter(l.m_InitiatorFilter, l);
}

BOOL link::PassesInitiatorFilter(int slot, Connection& conn, const CLink& l, const CUser& user,
                                 const CBTask& task) {
    if (!l.LINK_UseInitiatorFilter) return TRUE;
    CUserElements excluded, included;
    l.m_InitiatorFilter.GetExcluded(excluded);
    if (excluded.HasEveryOne()) return FALSE;
    CUsers refused;
    excluded.GetUsers(slot, conn, user, task, refused);
    if (refused.FindByAccount(user.USER_Account) >= 0) return FALSE;
    l.m_InitiatorFilter.GetIncluded(included);
    if (included.HasEveryOne()) return TRUE;
    CUsers admitted;
    included.GetUsers(slot, conn, user, task, admitted);
    return admitted.FindByAccount(user.USER_Account) >= 0 ? TRUE : FALSE;
}

CNode link::GetFromNode(const CLink& l, const CWorkflow& workflow) {
    CNode n;
    node::CopyFromWorkflow(n, workflow, l.LINK_FromNodeName);
    return n;
}

// ---- nodes ------------------------------------------------------------------------------------

void node::Insert(Connection& conn, CNodes& nodes, const CBWorkflow& workflow) {
    for (CNode& n : nodes) {
        n.NODE_WfCatName = workflow.WF_Cat;
        n.NODE_WfName = workflow.WF_Name;
        InsertRow(conn, n);
        action::Insert(conn, n.m_Actions, n);
        n.m_Receptors.InsertAsReceptor(conn, n);
        n.m_MailTo.InsertAsTo(conn, n);
        n.m_MailCc.InsertAsCc(conn, n);
        n.m_MailBcc.InsertAsBcc(conn, n);
    }
}

void node::InsertRow(Connection& conn, const CNode& n) {
    const CRect& r = n.NODE_Rect;
    CString sql;
    sql.Format(
        u"INSERT INTO SYS_BPS_NODES "
        u"(NODE_WfCatName,NODE_WfName,NODE_NodeName,NODE_NodeType,NODE_x,NODE_y,"
        u"NODE_cx,NODE_cy,NODE_FormCatName,NODE_ShapeName,NODE_RecpPolicy,NODE_EN_Enable,NODE_ENN_"
        u"Enable,"
        u"NODE_ENN_From,NODE_ENN_Every,NODE_ENH_Enable,NODE_ENH_From,NODE_ENH_Every,NODE_ENE_"
        u"Enable,"
        u"NODE_ENE_From,NODE_ENE_Every,NODE_EP_Enable,NODE_EP_Hours,NODE_EP_ProcType,NODE_EP_"
        u"AutoProcActName,"
        u"NODE_Flag,NODE_SPM1,NODE_SPM2,NODE_SPM3,NODE_SPM4,NODE_SPM5,NODE_TPM1) VALUES "
        u"(%s,%s,%s,%d,%d,%d,%d,%d,%s,%s,%d,%d,%d,%s,%s,%d,%s,%s,%d,%s,%s,%d,%s,%d,%s,%d,%s,%s,%s,%"
        u"s,%s,%s)",
        SqlText(n.NODE_WfCatName), SqlText(n.NODE_WfName), SqlText(n.NODE_NodeName),
        n.NODE_NodeType, r.left, r.top, r.Width(), r.Height(), SqlText(n.NODE_FormCatName),
        SqlText(n.NODE_ShapeName), n.NODE_RecpPolicy, n.NODE_EN_Enable ? 1 : 0,
        n.NODE_ENN_Enable ? 1 : 0,
        SqlText(HoursText(n.NODE_ENN_FromMode, n.NODE_ENN_FromHours, n.NODE_ENN_FromField)),
        SqlText(HoursText(n.NODE_ENN_EveryMode, n.NODE_ENN_EveryHours, n.NODE_ENN_EveryField)),
        n.NODE_ENH_Enable ? 1 : 0,
        SqlText(HoursText(n.NODE_ENH_FromMode, n.NODE_ENH_FromHours, n.NODE_ENH_FromField)),
        SqlText(HoursText(n.NODE_ENH_EveryMode, n.NODE_ENH_EveryHours, n.NODE_ENH_EveryField)),
        n.NODE_ENE_Enable ? 1 : 0,
        SqlText(HoursText(n.NODE_ENE_FromMode, n.NODE_ENE_FromHours, n.NODE_ENE_FromField)),
        SqlText(HoursText(n.NODE_ENE_EveryMode, n.NODE_ENE_EveryHours, n.NODE_ENE_EveryField)),
        n.NODE_EP_Enable ? 1 : 0,
        SqlText(HoursText(n.NODE_EP_HoursMode, n.NODE_EP_Hours, n.NODE_EP_HoursField)),
        n.NODE_EP_ProcType, SqlText(n.NODE_EP_AutoProcActName), n.NODE_Flag,
        SqlTextOrNull(n.NODE_SPM1), SqlTextOrNull(n.NODE_SPM2), SqlTextOrNull(n.NODE_SPM3),
        SqlTextOrNull(n.NODE_SPM4), SqlTextOrNull(n.NODE_SPM5), SqlTextOrNull(n.NODE_TPM1));
    ExecSql(conn, sql);
}

void node::RenameFormCategoryRows(Connection& conn, const CString& formCategory,
                                  const CString& newName) {
    CString sql;
    sql.Format(u"UPDATE SYS_BPS_NODES SET NODE_FormCatName=%s WHERE NODE_FormCatName=%s",
               SqlText(newName), SqlText(formCategory));
    ExecSql(conn, sql);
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
    if (version.Version == -1) return CForm();
    return CForm(n.NODE_FormCatName, version.Version, n.NODE_ShapeName);
}

CString node::GetFormFile(int slot, Connection& conn, const std::filesystem::path& home,
                          const CBNode& n) {
    const CForm form = GetCurForm(slot, conn, home, n);
    return form.IsValid() ? form.GetFileName() : CString();
}

void node::ChooseReceptors(int slot, Connection& conn, const CNode& n, const CUser& user,
                           const CBTask& task, CUsers& users) {
    n.m_Receptors.GetReceptors(slot, conn, user, task, users);
    if (n.NODE_RecpPolicy != 3) {
        CUser chosen;
        if (n.NODE_RecpPolicy == 2) {
            chosen = users.GetFirstNotOut();
            if (!chosen.IsValid() && n.GetFlagAutoForward())
                chosen = users.GetFirstEffectiveAgent(slot, conn);
            if (!chosen.IsValid() && users.GetSize() > 0) chosen = users[0];
        } else if (users.GetSize() > 0) {
            chosen = users[0];
            if (chosen.IsValid() && chosen.IsOut()) chosen = chosen.GetEffectiveAgent(slot, conn);
            if (!chosen.IsValid()) chosen = users[0];
        }
        users.RemoveAll();
        users.Add(chosen);
    }
    for (int i = users.GetSize() - 1; i >= 0; --i) {
        if (users[i].USER_Account.IsEmpty()) users.RemoveAt(i);
    }
}

void node::GetIncomingLinks(const CBNode& n, const CWorkflow& workflow, CLinks& links) {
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
    for (FlowTable table : kFlowTables) DeleteWorkflowRows(conn, table, wf);
    DeleteFlowDefineUserElements(conn, wf);
    node::Insert(conn, nodes, wf);
    link::Insert(conn, links, wf);
}

void workflow::LoadFlowDefine(int slot, Connection& conn, const CBWorkflow& wf, CNodes* nodes,
                              CLinks* links) {
    if (nodes != nullptr) CMemNodes(slot, conn, FALSE).GetNodesOfWorkflow(*nodes, wf);
    if (links != nullptr) CMemLinks(slot, conn, FALSE).GetLinksOfWorkflow(*links, wf);
}

void workflow::LoadFullFlowDefine(int slot, Connection& conn, CWorkflow& wf) {
    LoadFlowDefine(slot, conn, wf, &wf.m_Nodes, &wf.m_Links);
    for (CNode& n : wf.m_Nodes) node::LoadDetails(slot, conn, n);
    for (CLink& l : wf.m_Links) link::LoadInitiatorFilter(slot, conn, l);
}

void workflow::GetNextNodes(const CWorkflow& wf, const CBAction& a, CNodes& nodes) {
    if (a.ACT_GotoEndAsReject) {
        for (const CNode& n : wf.m_Nodes) {
            if (n.NODE_NodeType == 8) {
                nodes.Add(n);
                return;
            }
        }
        return;
    }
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
    m_Nodes.Add(n);
    m_Links.Add(l);
}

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
