#include "server/runtime/WorkLists.h"

#include "server/core/DbException.h"
#include "server/core/DbSchema.h"
#include "server/definitions/FlowDefinition.h"
#include "server/definitions/FormFiles.h"
#include "server/definitions/Workflow.h"
#include "server/definitions/WorkflowCategory.h"
#include "server/directory/DirectorySql.h"
#include "server/directory/MemCaches.h"
#include "server/directory/PermissionFilter.h"
#include "server/directory/User.h"
#include "server/runtime/ListFilter.h"
#include "server/runtime/StepRecords.h"

namespace tessaron::server {
namespace {

// Reads every row of an unpaged step query (client-side cursor, forward-only, read-only).
void ReadSteps(Connection& conn, const CString& sql, const SqlParams& params, StepList& steps) {
    try {
        Recordset rs;
        rs.SetCursorLocation(CursorLocation::UseClient);
        rs.Open(sql, params, conn, CursorType::ForwardOnly, LockType::ReadOnly);
        for (; !rs.IsEOF(); rs.MoveNext()) steps.Add(StepFromRow(rs));
    } catch (const DbError& e) {
        throw DbException(e, sql);
    }
}

// Opens one page of the statement and reads at most a page of rows with `read`.
template <class List, class Read>
ListPage ReadPage(Connection& conn, const CString& sql, int page, int pageSize, List& list,
                  Read read) {
    CPagedQuery query;
    Recordset rs;
    query.Open(conn, sql, page, pageSize, rs);
    try {
        for (int n = 0; n < query.m_nPageSize && !rs.IsEOF(); ++n, rs.MoveNext())
            list.Add(read(rs));
    } catch (const DbError& e) {
        throw DbException(e, sql);
    }
    return ListPage{query.m_nCurrentPage, query.m_nPageCount, query.m_nPageSize,
                    query.m_nRecordCount};
}

// Every user not marked deleted: the possible initiators of the task filter.
CUsers AllUsers(int slot, Connection& conn) {
    CUsers users;
    users.Open(slot, conn, 4);
    return users;
}

// " AND (filter)" for a filter the grammar accepts; empty for none.
CString FilterClause(Connection& conn, const CString& filter, ListColumns columns) {
    const CString sql = ListFilterSql(filter, columns, conn.Backend());
    return sql.IsEmpty() ? CString() : u" AND (" + sql + u")";
}

CString OrderText(const CString& order, ListColumns columns, const char16_t* fallback) {
    const CString sql = ListOrderSql(order, columns);
    return sql.IsEmpty() ? CString(fallback) : sql;
}

}  // namespace

namespace worklist {

CString MyProcsSql(int recede) {
    return FormatString(CString(u"SELECT * FROM SYS_INST_PRCS \t\t\tWHERE PRC_IsRecedeProc=%d and "
                                u"PRC_FINISHED=0 AND PRC_ProcUser=?1 \t\t\tORDER BY "
                                u"PRC_RecvTime DESC"),
                        recede ? 1 : 0);
}

void GetMyProcs(Connection& conn, const CBUser& user, StepList& steps) {
    ReadSteps(conn, MyProcsSql(0), {CComVariant(user.USER_Account)}, steps);
}

void GetMyProcsRecede(Connection& conn, const CBUser& user, StepList& steps) {
    ReadSteps(conn, MyProcsSql(1), {CComVariant(user.USER_Account)}, steps);
}

void GetShareProcs(Connection& conn, const CBUser& user, StepList& steps) {
    ReadSteps(conn,
              u"SELECT * FROM SYS_INST_PRCS \t\t\tWHERE PRC_Finished=0 AND PRC_IsShareProc=1 AND "
              u"PRC_ProcUser IS NULL AND \t\t\tPRC_ID IN (SELECT SHARE_ProcID from SYS_INST_SHARE "
              u"WHERE SHARE_User=?1) \t\t\tORDER BY PRC_RecvTime DESC",
              {CComVariant(user.USER_Account)}, steps);
}

ListPage GetProcs(int slot, Connection& conn, const CUser& user, const CBWorkflow& workflow,
                  const CString& node, const CString& handler, int months, const CString& order,
                  int page, int pageSize, StepList& steps, const RuntimeClock& clock) {
    const CString sortBy = OrderText(order, NodeHistoryColumns(), u"PRC_ID desc");
    CString period;
    if (months > 0)
        period.Format(u"AND (TASK_CreateTime > DATEADD(month,-%d,%s))", months,
                      SqlDateOrNull(clock.Now()));
    CWorkflow flow;
    static_cast<CBWorkflow&>(flow) = workflow;
    CString permission =
        CTaskFilter().GetFlowFilterString(slot, conn, user, flow, AllUsers(slot, conn));
    if (!permission.IsEmpty()) permission = u" AND " + permission;
    // A system action ends a step without the handler's decision: such steps are no history.
    const CString sql = FormatString(
        CString(u"SELECT * FROM SYS_INST_PRCS \t\tWHERE PRC_NodeName=%s AND PRC_ProcUser=%s AND "
                u"lower(LEFT(PRC_SelActName,10))<>'sys_action' AND PRC_TaskID IN \t\t(SELECT "
                u"TASK_ID FROM SYS_INST_TASKS WHERE \t\tTASK_Finished=1 AND TASK_Enable=1 %s %s) "
                u"\t\tORDER BY %s"),
        SqlText(node), SqlText(handler), period, permission, sortBy);
    return ReadPage(conn, sql, page, pageSize, steps,
                    [](const Recordset& rs) { return StepFromRow(rs); });
}

ListPage GetMyRequests(Connection& conn, const CBUser& user, const CString& filter,
                       const CString& order, int page, int pageSize, TaskList& tasks) {
    const CString where = FilterClause(conn, filter, MyRequestColumns());
    const CString sortBy = OrderText(order, MyRequestColumns(), u"TASK_ID DESC");
    const CString sql =
        u"SELECT *,ISNULL(TASK_Name,TASK_WfName) AS Z_TaskName FROM SYS_INST_TASKS \t\tWHERE "
        u"TASK_Enable=1 and \t\tTASK_Initiator=" +
        SqlText(user.USER_Account) + where + u" ORDER BY " + sortBy;
    return ReadPage(conn, sql, page, pageSize, tasks,
                    [](const Recordset& rs) { return TaskFromRow(rs); });
}

ListPage GetAccessibleTasks(int slot, Connection& conn, const CUser& user, const CString& filter,
                            const CString& order, int page, int pageSize, TaskList& tasks) {
    // The client's texts are checked before the permissions are worked out.
    const CString where = FilterClause(conn, filter, AccessibleTaskColumns());
    const CString sortBy = OrderText(order, AccessibleTaskColumns(), u"TASK_ID DESC");
    CWorkflows all;
    workflows::Open(slot, conn, all);
    CString permission =
        CTaskFilter().GetFlowsFilterString(slot, conn, user, all, AllUsers(slot, conn));
    if (!permission.IsEmpty()) permission = u" AND " + permission;
    const CString sql =
        u"SELECT *,\t\tISNULL(TASK_Name,TASK_WfName) AS Z_TaskName,\t\tISNULL(USER_DspName,"
        u"TASK_Initiator) AS Z_UserName \t\tFROM SYS_INST_TASKS LEFT JOIN SYS_BPS_USERS \t\tON "
        u"SYS_INST_TASKS.TASK_Initiator=SYS_BPS_USERS.USER_Account \t\tWHERE TASK_Enable=1" +
        where + permission + u" ORDER BY " + sortBy;
    return ReadPage(conn, sql, page, pageSize, tasks,
                    [](const Recordset& rs) { return TaskFromRow(rs); });
}

namespace {

// Adds the form of each step's form file, one per category and state, keeping the highest
// version; `handler`, when given, keeps only that account's steps.
void AddStepForms(Connection& conn, const CBTask& task, const CString* handler, CForms& forms) {
    StepList steps;
    ReadSteps(conn, u"SELECT * FROM SYS_INST_PRCS WHERE PRC_TaskID=?1 ORDER BY PRC_ID",
              {CComVariant(static_cast<LONG>(task.TASK_ID))}, steps);
    for (const CBProc& step : steps) {
        if (handler != nullptr && step.PRC_ProcUser.CompareNoCase(*handler) != 0) continue;
        const CForm form(step.PRC_FormFile);
        if (!form.IsValid()) continue;
        const int at = forms.Find(form.Cat, form.Shape);
        if (at < 0)
            forms.Add(form);
        else if (forms[at].Version < form.Version)
            forms[at].Version = form.Version;
    }
}

}  // namespace

CBTask OpenTask(Connection& conn, LONG taskId) {
    const CString sql(u"SELECT * FROM SYS_INST_TASKS WHERE TASK_ID=?1");
    try {
        Recordset rs;
        rs.Open(sql, {CComVariant(taskId)}, conn);
        return rs.IsEOF() ? CBTask() : TaskFromRow(rs);
    } catch (const DbError& e) {
        throw DbException(e, sql);
    }
}

void GetAccessibleForms(int slot, Connection& conn, const std::filesystem::path& home,
                        const CUser& user, const CBTask& task, CForms& forms) {
    const CWorkflow flow = workflow::Open(slot, conn, task.TASK_WfCat, task.TASK_WfName);
    if (!workflow::CanRead(slot, conn, flow, user.USER_Account)) {
        AddStepForms(conn, task, &user.USER_Account, forms);
        return;
    }
    AddStepForms(conn, task, nullptr, forms);
    CNodes nodes;
    workflow::LoadFlowDefine(slot, conn, flow, &nodes, nullptr);
    for (const CNode& n : nodes) {
        if (n.NODE_NodeType != 1 && n.NODE_NodeType != 2 && n.NODE_NodeType != 9) continue;
        const CForm form = node::GetCurForm(slot, conn, home, n);
        if (form.IsValid() && forms.Find(form.Cat, form.Shape) < 0) forms.Add(form);
    }
}

}  // namespace worklist
}  // namespace tessaron::server
