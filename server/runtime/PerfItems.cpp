#include "server/runtime/PerfItems.h"

#include <cmath>
#include <limits>

#include "server/definitions/WorkflowCategory.h"
#include "server/directory/DefinitionRows.h"
#include "server/directory/DirectorySql.h"
#include "server/directory/PermissionFilter.h"
#include "server/directory/User.h"
#include "server/sql/DbException.h"

namespace tessaron::server {
namespace {

// A whole number of a result column: integers as they are; an average the backend gives as a
// fraction is cut toward zero, as an integer average is. Anything else (NULL included) is none.
bool WholeNumber(const CComVariant& v, LONG& out) {
    double value = 0;
    switch (v.vt) {
        case VT_I2:
            value = v.iVal;
            break;
        case VT_I4:
            value = v.lVal;
            break;
        case VT_I8:
            value = static_cast<double>(v.llVal);
            break;
        case VT_R4:
            value = v.fltVal;
            break;
        case VT_R8:
            value = v.dblVal;
            break;
        default:
            return false;
    }
    if (!std::isfinite(value)) return false;
    value = std::trunc(value);
    if (value < std::numeric_limits<LONG>::min() || value > std::numeric_limits<LONG>::max())
        return false;
    out = static_cast<LONG>(value);
    return true;
}

CString SortText(int order, int ascending) {
    if (order < 1) order = 1;
    if (order > 3) order = 3;
    return FormatString(CString(ascending ? u"%d" : u"%d DESC"), order);
}

CString PeriodText(int months, const RuntimeClock& clock) {
    if (months <= 0) return CString();
    return FormatString(CString(u"AND (TASK_CreateTime > DATEADD(month,-%d,%s))"), months,
                        SqlDateOrNull(clock.Now()));
}

CUsers AllUsers(int slot, Connection& conn) {
    CUsers users;
    users.Open(slot, conn, 4);
    return users;
}

CString WithAnd(const CString& filter) {
    return filter.IsEmpty() ? filter : u" AND " + filter;
}

// The finished, enabled tasks of the period that the filter admits.
CString TaskSubquery(const CString& period, const CString& filter) {
    return u"(SELECT TASK_ID FROM SYS_INST_TASKS WHERE TASK_Finished=1 AND TASK_Enable=1 " +
           period + u" " + filter + u")";
}

// A system action (any selected action beginning with "sys_action", in any letter case) is not
// a handler's decision; a NULL action does not pass the comparison either.
constexpr const char16_t* kNoSystemAction = u"lower(LEFT(PRC_SelActName,10))<>'sys_action'";

}  // namespace

CPerfItem::CPerfItem(const Recordset& row) {
    try {
        const CComVariant name = row.GetValue(0L);
        if (name.vt == VT_BSTR) {
            Title = name.bstrVal;
            Title.TrimRight();
        }
        WholeNumber(row.GetValue(1L), UsedTime);
        WholeNumber(row.GetValue(2L), Count);
    } catch (const DbError& e) {
        throw DbException(e);
    }
}

namespace {

void Run(Connection& conn, const CString& sql, CPerfItems& items) {
    CPerfItems read;
    try {
        Recordset rs;
        rs.SetCursorLocation(CursorLocation::UseClient);
        rs.Open(sql, conn, CursorType::ForwardOnly, LockType::ReadOnly);
        for (; !rs.IsEOF(); rs.MoveNext()) read.Add(CPerfItem(rs));
    } catch (const DbError& e) {
        throw DbException(e, sql);
    }
    // A failure part-way leaves the caller's list as it was.
    items.Append(read);
}

}  // namespace

void CPerfItems::OpenRoot(int slot, Connection& conn, TaskServices& tasks, const CUser& user,
                          int months, int order, int ascending, const RuntimeClock& clock) {
    CWorkflows all;
    workflows::Open(slot, conn, all);
    const CString filter = WithAnd(
        CTaskFilter(tasks).GetFlowsFilterString(slot, conn, user, all, AllUsers(slot, conn)));
    const CString sql =
        u"SELECT RTRIM(TASK_WfCat) || N'\\' || RTRIM(TASK_WfName) AS TaskName, "
        u"AVG(DATEDIFF(minute,TASK_CreateTime,TASK_FinishTime)) AS UsedTime, Count(*) "
        u"FROM SYS_INST_TASKS WHERE TASK_Finished=1 AND TASK_Enable=1 " +
        PeriodText(months, clock) + u" " + filter + u" GROUP BY TASK_WfCat, TASK_WfName ORDER BY " +
        SortText(order, ascending);
    Run(conn, sql, *this);
}

void CPerfItems::OpenFlow(int slot, Connection& conn, TaskServices& tasks, const CUser& user,
                          const CWorkflow& workflow, int months, int order, int ascending,
                          const RuntimeClock& clock) {
    const CString filter = WithAnd(
        CTaskFilter(tasks).GetFlowFilterString(slot, conn, user, workflow, AllUsers(slot, conn)));
    const CString sql =
        u"SELECT PRC_NodeName, AVG(DATEDIFF(minute,PRC_RecvTime,PRC_ProcTime)) AS UsedTime, "
        u"Count(*) FROM SYS_INST_PRCS WHERE PRC_Type=2 AND " +
        CString(kNoSystemAction) + u" AND PRC_TaskID IN " +
        TaskSubquery(PeriodText(months, clock), filter) + u" GROUP BY PRC_NodeName ORDER BY " +
        SortText(order, ascending);
    Run(conn, sql, *this);
}

void CPerfItems::OpenNode(int slot, Connection& conn, TaskServices& tasks, const CUser& user,
                          const CWorkflow& workflow, const CString& node, int months, int order,
                          int ascending, const RuntimeClock& clock) {
    const CString filter = WithAnd(
        CTaskFilter(tasks).GetFlowFilterString(slot, conn, user, workflow, AllUsers(slot, conn)));
    const CString sql =
        u"SELECT PRC_ProcUser, AVG(DATEDIFF(minute,PRC_RecvTime,PRC_ProcTime)) AS UsedTime, "
        u"Count(*) FROM SYS_INST_PRCS WHERE PRC_NodeName=" +
        SqlText(node) + u" AND " + CString(kNoSystemAction) + u" AND PRC_TaskID IN " +
        TaskSubquery(PeriodText(months, clock), filter) + u" GROUP BY PRC_ProcUser ORDER BY " +
        SortText(order, ascending);
    Run(conn, sql, *this);
}

}  // namespace tessaron::server
