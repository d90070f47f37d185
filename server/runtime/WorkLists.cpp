#include "server/runtime/WorkLists.h"

#include "server/definitions/PermissionFilter.h"
#include "server/definitions/Workflow.h"
#include "server/definitions/WorkflowCategory.h"
#include "server/directory/DirectorySql.h"
#include "server/runtime/ListFilter.h"
#include "server/runtime/Routing.h"
#include "server/sql/DbSchema.h"
#include "server/sql/Rows.h"
#include "server/sql/SqlText.h"

namespace tessaron::server {
namespace {

void OpenSteps(Connection& conn, const CString& statement, const SqlParams& params, CProcs& steps) {
    QueryRows(conn, statement, params, [&](const Row& row) { steps.Add(CProc(row)); });
}

// One page of the statement's rows, each made a record by `make`.
template <class List, class Make>
ListPage OpenPage(Connection& conn, const CString& statement, const SqlParams& params, int page,
                  int pageSize, List& list, Make make) {
    CPagedQuery query;
    Recordset rs;
    query.Open(conn, statement, params, page, pageSize, rs);
    const Row row(rs);
    for (int i = 0; i < query.m_nPageSize && !rs.IsEOF(); ++i, rs.MoveNext()) list.Add(make(row));
    return {query.m_nCurrentPage, query.m_nPageCount, query.m_nPageSize, query.m_nRecordCount};
}

// The user's open steps, recede 0 or 1; ?1 the account. Steps received at the same moment go by
// their id, newest first, so that every page cuts the same list.
CString MyProcsWhere(int recede) {
    return FormatString(CString(u"FROM SYS_INST_PRCS WHERE PRC_IsRecedeProc=%d AND PRC_Finished=0 "
                                u"AND PRC_ProcUser=?1"),
                        recede ? 1 : 0);
}

// The open shared steps nobody has taken that are shared with ?1.
const char16_t* const kShareProcsWhere =
    u"FROM SYS_INST_PRCS WHERE PRC_Finished=0 AND PRC_IsShareProc=1 AND PRC_ProcUser IS NULL AND "
    u"PRC_ID IN (SELECT SHARE_ProcID FROM SYS_INST_SHARE WHERE SHARE_User=?1)";

const char16_t* const kStepOrder = u" ORDER BY PRC_RecvTime DESC, PRC_ID DESC";

// The kept count of one of the account's queues (a column of SYS_INST_QUEUES, summed over the
// account's slots): read, never counted, so that the page of a long queue costs what the page of
// a short one does.
const char16_t* const kPendingCount = u"QUEUE_Pending";
const char16_t* const kRecedeCount = u"QUEUE_Recede";
const char16_t* const kSharedCount = u"QUEUE_Shared";

// One page of the steps `where` selects for the account: their count, then the page's rows.
ListPage OpenStepPage(Connection& conn, const CString& where, const char16_t* count,
                      const CString& account, int page, int pageSize, CProcs& steps) {
    const SqlParams params = {BoundText(account)};
    LONG total = 0;
    QueryRows(conn, u"SELECT SUM(" + CString(count) + u") FROM SYS_INST_QUEUES WHERE QUEUE_User=?1",
              params, [&](const Recordset& rs) { total = IntOf(rs.GetValue(0L)); });
    const ListPage delivered = ClampPage(page, pageSize, total);
    if (total == 0) return delivered;
    const long long offset = static_cast<long long>(delivered.page - 1) * delivered.pageSize;
    const CString statement =
        u"SELECT * " + where + kStepOrder +
        FormatString(CString(u" LIMIT %d OFFSET %lld"), delivered.pageSize, offset);
    QueryRows(conn, statement, params, [&](const Row& row) { steps.Add(CProc(row)); });
    return delivered;
}

}  // namespace

COleDateTime MonthsBefore(const COleDateTime& now, int months) {
    // Counted in months since year 0, so that any number of months costs the same.
    const long long total = static_cast<long long>(now.GetYear()) * 12 + now.GetMonth() - 1 -
                            static_cast<long long>(months);
    const long long years = total >= 0 ? total / 12 : -((-total + 11) / 12);
    const int year = static_cast<int>(years);
    const int month = static_cast<int>(total - years * 12) + 1;
    int day = now.GetDay();
    COleDateTime when;
    while (day > 0 &&
           when.SetDateTime(year, month, day, now.GetHour(), now.GetMinute(), now.GetSecond()) != 0)
        --day;
    return when;
}

CString MyProcsStatement(int recede) {
    return u"SELECT * " + MyProcsWhere(recede) + kStepOrder;
}

void GetMyProcs(Connection& conn, const CString& account, CProcs& steps) {
    OpenSteps(conn, MyProcsStatement(0), {BoundText(account)}, steps);
}

void GetMyProcsRecede(Connection& conn, const CString& account, CProcs& steps) {
    OpenSteps(conn, MyProcsStatement(1), {BoundText(account)}, steps);
}

void GetShareProcs(Connection& conn, const CString& account, CProcs& steps) {
    OpenSteps(conn, u"SELECT * " + CString(kShareProcsWhere) + kStepOrder, {BoundText(account)},
              steps);
}

ListPage ClampPage(int page, int pageSize, int total) {
    ListPage p;
    p.pageSize = pageSize <= 0 ? 20 : pageSize;
    p.total = total < 0 ? 0 : total;
    p.pageCount = p.total / p.pageSize + (p.total % p.pageSize != 0 ? 1 : 0);
    if (p.pageCount == 0) p.pageCount = 1;
    p.page = page < 1 ? 1 : (page > p.pageCount ? p.pageCount : page);
    return p;
}

ListPage GetMyProcsPage(Connection& conn, const CString& account, int recede, int page,
                        int pageSize, CProcs& steps) {
    return OpenStepPage(conn, MyProcsWhere(recede), recede ? kRecedeCount : kPendingCount, account,
                        page, pageSize, steps);
}

ListPage GetShareProcsPage(Connection& conn, const CString& account, int page, int pageSize,
                           CProcs& steps) {
    return OpenStepPage(conn, kShareProcsWhere, kSharedCount, account, page, pageSize, steps);
}

ListPage GetProcs(int slot, Connection& conn, TaskServices& taskServices, const RuntimeClock& clock,
                  const CUser& asking, const CBWorkflow& workflow, const CString& node,
                  const CString& handler, int months, const CString& order, int page, int pageSize,
                  CProcs& steps) {
    // The client's order is checked before the permissions are worked out.
    CString sorted = ListOrderSql(order, NodeHistoryColumns());
    if (sorted.IsEmpty()) sorted = u"PRC_ID DESC";
    CString time;
    if (months > 0)
        time = u" AND (TASK_CreateTime > " +
               FormatSqlDate(MonthsBefore(clock.Now(), months), FALSE) + u")";
    CWorkflow one;
    one.WF_Cat = workflow.WF_Cat;
    one.WF_Name = workflow.WF_Name;
    // The node and the handler are the bound values ?1 and ?2, the asker's account ?3.
    const CTaskFilter filter(taskServices, 3);
    CString permission = filter.GetFlowFilterString(slot, conn, asking, one);
    if (!permission.IsEmpty()) permission = u" AND " + permission;
    SqlParams params = {BoundText(node), BoundText(handler)};
    if (filter.UsesAsker()) params.push_back(BoundText(asking.USER_Account));
    // A system action ("sys_action..." in any letter case) ends a step without the handler's
    // decision: such steps are no history; a NULL action fails the comparison as well.
    CString statement;
    statement.Format(
        u"SELECT * FROM SYS_INST_PRCS WHERE PRC_NodeName=?1 AND PRC_ProcUser=?2 AND "
        u"lower(LEFT(PRC_SelActName,10))<>'sys_action' AND PRC_TaskID IN (SELECT TASK_ID FROM "
        u"SYS_INST_TASKS WHERE TASK_Finished=1 AND TASK_Enable=1 %s %s) ORDER BY %s",
        time, permission, sorted);
    return OpenPage(conn, statement, params, page, pageSize, steps,
                    [](const Row& row) { return CProc(row); });
}

ListPage GetMyRequests(Connection& conn, const CString& account, const CString& filter,
                       const CString& order, int page, int pageSize, CTasks& tasks) {
    CString statement(
        u"SELECT *, ISNULL(TASK_Name,TASK_WfName) AS Z_TaskName FROM SYS_INST_TASKS WHERE "
        u"TASK_Enable=1 AND TASK_Initiator=?1");
    const CString where = ListFilterSql(filter, MyRequestColumns(), conn.Backend());
    if (!where.IsEmpty()) statement += u" AND (" + where + u")";
    const CString sorted = ListOrderSql(order, MyRequestColumns());
    statement += u" ORDER BY " + (sorted.IsEmpty() ? CString(u"TASK_ID DESC") : sorted);
    return OpenPage(conn, statement, {BoundText(account)}, page, pageSize, tasks,
                    [](const Row& row) { return CTask(row); });
}

ListPage GetAccessibleTasks(int slot, Connection& conn, TaskServices& taskServices,
                            const CUser& asking, const CString& filter, const CString& order,
                            int page, int pageSize, CTasks& tasks) {
    // The client's texts are checked before the permissions are worked out. Only the task's own
    // columns and the two computed ones are read: the user row joined for the initiator's name
    // is never read whole.
    const CString where = ListFilterSql(filter, AccessibleTaskColumns(), conn.Backend());
    const CString sorted = ListOrderSql(order, AccessibleTaskColumns());
    CString statement(
        u"SELECT SYS_INST_TASKS.*, ISNULL(TASK_Name,TASK_WfName) AS Z_TaskName, "
        u"ISNULL(USER_DspName,TASK_Initiator) AS Z_UserName FROM SYS_INST_TASKS LEFT JOIN "
        u"SYS_BPS_USERS ON SYS_INST_TASKS.TASK_Initiator=SYS_BPS_USERS.USER_Account WHERE "
        u"TASK_Enable=1");
    if (!where.IsEmpty()) statement += u" AND (" + where + u")";
    CWorkflows workflows;
    workflows::Open(slot, conn, workflows);
    // The asker's account is the bound value ?1.
    const CTaskFilter permissions(taskServices, 1);
    const CString permission = permissions.GetFlowsFilterString(slot, conn, asking, workflows);
    if (!permission.IsEmpty()) statement += u" AND " + permission;
    statement += u" ORDER BY " + (sorted.IsEmpty() ? CString(u"TASK_ID DESC") : sorted);
    SqlParams params;
    if (permissions.UsesAsker()) params.push_back(BoundText(asking.USER_Account));
    return OpenPage(conn, statement, params, page, pageSize, tasks,
                    [](const Row& row) { return CTask(row); });
}

void GetAccessibleForms(int slot, Connection& conn, TaskServices& tasks,
                        const std::filesystem::path& home, const CUser& asking, const CTask& task,
                        CForms& forms) {
    const CWorkflow workflow = task.GetWorkflow(slot, conn);
    if (workflow::CanRead(slot, conn, tasks, workflow, asking.USER_Account)) {
        task.GetForms(conn, forms);
        flow::GetNodeForms(slot, conn, home, workflow, forms);
    } else {
        task.GetFormsOfUser(conn, asking.USER_Account, forms);
    }
}

}  // namespace tessaron::server
