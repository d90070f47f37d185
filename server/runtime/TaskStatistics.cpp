#include "server/runtime/TaskStatistics.h"

#include <vector>

#include "server/schema/Tallies.h"
#include "server/sql/Rows.h"

namespace tessaron::server::statistics {
namespace {

// One summary row of a task: its key, then what it adds.
struct Row {
    CComVariant cat, name, initiator, month, kind, node, handler;
    LONG count = 0, timed = 0, minutes = 0;
};

std::vector<Row> RowsOf(Connection& conn, LONG taskId) {
    std::vector<Row> rows;
    QueryRows(conn, StatisticsRowsSql(u"TASK_ID=?1"), {CComVariant(taskId)},
              [&](const Recordset& rs) {
                  Row r;
                  r.cat = rs.GetValue(0L);
                  r.name = rs.GetValue(1L);
                  r.initiator = rs.GetValue(2L);
                  r.month = CComVariant(IntOf(rs.GetValue(3L)));
                  r.kind = CComVariant(IntOf(rs.GetValue(4L)));
                  r.node = rs.GetValue(5L);
                  r.handler = rs.GetValue(6L);
                  r.count = IntOf(rs.GetValue(7L));
                  r.timed = IntOf(rs.GetValue(8L));
                  r.minutes = IntOf(rs.GetValue(9L));
                  rows.push_back(r);
              });
    return rows;
}

// " AND " conditions matching the row's key, its values appended to `params`; a NULL key value
// matches NULL.
CString KeyCondition(const Row& r, SqlParams& params) {
    static const char16_t* const kColumns[] = {u"STAT_WfCat",  u"STAT_WfName", u"STAT_Initiator",
                                               u"STAT_Month",  u"STAT_Kind",   u"STAT_Node",
                                               u"STAT_Handler"};
    const CComVariant* values[] = {&r.cat,  &r.name, &r.initiator, &r.month,
                                   &r.kind, &r.node, &r.handler};
    CString where;
    for (int i = 0; i < 7; ++i) {
        where += i == 0 ? u" WHERE " : u" AND ";
        if (values[i]->vt == VT_NULL || values[i]->vt == VT_EMPTY) {
            where += CString(kColumns[i]) + u" IS NULL";
        } else {
            params.push_back(*values[i]);
            where += FormatString(CString(u"%s=?%d"), kColumns[i], static_cast<int>(params.size()));
        }
    }
    return where;
}

void Apply(Connection& conn, LONG taskId, LONG sign) {
    for (const Row& r : RowsOf(conn, taskId)) {
        SqlParams params = {CComVariant(sign * r.count), CComVariant(sign * r.timed),
                            CComVariant(sign * r.minutes)};
        const CString where = KeyCondition(r, params);
        const long changed = ExecSql(conn,
                                     u"UPDATE SYS_INST_STATS SET STAT_Count=STAT_Count+?1, "
                                     u"STAT_Timed=STAT_Timed+?2, STAT_Minutes=STAT_Minutes+?3" +
                                         where,
                                     params);
        if (sign < 0) {
            // A key nothing counts in any more goes.
            SqlParams keyParams;
            const CString keyWhere = KeyCondition(r, keyParams);
            ExecSql(conn, u"DELETE FROM SYS_INST_STATS" + keyWhere + u" AND STAT_Count<=0",
                    keyParams);
        } else if (changed == 0) {
            ExecSql(conn,
                    CString(u"INSERT INTO SYS_INST_STATS (STAT_WfCat, STAT_WfName, STAT_Initiator, "
                            u"STAT_Month, STAT_Kind, STAT_Node, STAT_Handler, STAT_Count, "
                            u"STAT_Timed, STAT_Minutes) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, "
                            u"?9, ?10)"),
                    {r.cat, r.name, r.initiator, r.month, r.kind, r.node, r.handler,
                     CComVariant(r.count), CComVariant(r.timed), CComVariant(r.minutes)});
        }
    }
}

}  // namespace

bool Counted(Connection& conn, LONG taskId) {
    bool counted = false;
    QueryRows(conn,
              CString(u"SELECT 1 FROM SYS_INST_TASKS WHERE TASK_ID=?1 AND TASK_Finished=1 AND "
                      u"TASK_Enable=1"),
              {CComVariant(taskId)}, [&](const Recordset&) { counted = true; });
    return counted;
}

void Leave(Connection& conn, LONG taskId) {
    Apply(conn, taskId, -1);
}

void Enter(Connection& conn, LONG taskId) {
    Apply(conn, taskId, 1);
}

}  // namespace tessaron::server::statistics
