#include "server/runtime/TaskStatistics.h"

#include <iterator>
#include <utility>

#include "server/schema/Tallies.h"
#include "server/sql/Rows.h"

namespace tessaron::server::statistics {
namespace {

bool IsNull(const CComVariant& v) {
    return v.vt == VT_NULL || v.vt == VT_EMPTY;
}

// Key values as read: texts as they are (or NULL), numbers as 32-bit integers.
CComVariant KeyValue(const CString& column, const CComVariant& v) {
    if (column == u"STAT_Month" || column == u"STAT_Day" || column == u"STAT_Hour" ||
        column == u"STAT_Kind")
        return CComVariant(IntOf(v));
    return v;
}

bool Same(const CComVariant& a, const CComVariant& b) {
    if (IsNull(a) || IsNull(b)) return IsNull(a) && IsNull(b);
    if (a.vt == VT_BSTR || b.vt == VT_BSTR)
        return a.vt == b.vt && CString(a.bstrVal) == CString(b.bstrVal);
    return IntOf(a) == IntOf(b);
}

bool SameKey(const TaskRow& a, const TaskRow& b) {
    if (a.level != b.level || a.key.size() != b.key.size()) return false;
    for (size_t i = 0; i < a.key.size(); ++i)
        if (!Same(a.key[i], b.key[i])) return false;
    return true;
}

bool SameRow(const TaskRow& a, const TaskRow& b) {
    return SameKey(a, b) && a.count == b.count && a.timed == b.timed && a.minutes == b.minutes &&
           a.overdue == b.overdue && Same(a.longest, b.longest);
}

// True when the task adds to the statistics now (finished and enabled).
bool Counted(Connection& conn, LONG taskId) {
    bool counted = false;
    QueryRows(conn,
              CString(u"SELECT 1 FROM SYS_INST_TASKS WHERE TASK_ID=?1 AND TASK_Finished=1 AND "
                      u"TASK_Enable=1"),
              {CComVariant(taskId)}, [&](const Recordset&) { counted = true; });
    return counted;
}

std::vector<TaskRow> RowsOf(Connection& conn, LONG taskId) {
    std::vector<TaskRow> rows;
    for (int level = 0; level < static_cast<int>(std::size(kStatisticsLevels)); ++level) {
        const std::vector<CString> key = StatisticsKey(kStatisticsLevels[level]);
        const long n = static_cast<long>(key.size());
        QueryRows(conn, StatisticsRowsSql(kStatisticsLevels[level], u"TASK_ID=?1"),
                  {CComVariant(taskId)}, [&](const Recordset& rs) {
                      TaskRow r;
                      r.level = level;
                      for (long i = 0; i < n; ++i)
                          r.key.push_back(KeyValue(key[static_cast<size_t>(i)], rs.GetValue(i)));
                      r.count = IntOf(rs.GetValue(n));
                      r.timed = IntOf(rs.GetValue(n + 1));
                      r.minutes = IntOf(rs.GetValue(n + 2));
                      const CComVariant longest = rs.GetValue(n + 3);
                      r.longest = IsNull(longest) ? longest : CComVariant(IntOf(longest));
                      r.overdue = IntOf(rs.GetValue(n + 4));
                      rows.push_back(std::move(r));
                  });
    }
    return rows;
}

// " WHERE ..." matching the row's key (a NULL value matches NULL), its values appended to
// `params`.
CString KeyCondition(const TaskRow& r, SqlParams& params) {
    const std::vector<CString> columns = StatisticsKey(kStatisticsLevels[r.level]);
    CString where;
    for (size_t i = 0; i < columns.size(); ++i) {
        where += i == 0 ? u" WHERE " : u" AND ";
        if (IsNull(r.key[i])) {
            where += columns[i] + u" IS NULL";
        } else {
            params.push_back(r.key[i]);
            where += FormatString(CString(u"%s=?%d"), columns[i], static_cast<int>(params.size()));
        }
    }
    return where;
}

// A longest time as the statement's literal: a whole number, or NULL.
CString Literal(const CComVariant& v) {
    return IsNull(v) ? CString(u"NULL") : FormatString(CString(u"%d"), IntOf(v));
}

CString Table(const TaskRow& r) {
    return CString(kStatisticsLevels[r.level].table);
}

// Takes the row out of its bucket; true when the task held the bucket's longest time (the
// bucket then needs counting again).
bool Subtract(Connection& conn, const TaskRow& r) {
    SqlParams params = {CComVariant(r.count), CComVariant(r.timed), CComVariant(r.minutes),
                        CComVariant(r.overdue)};
    const CString where = KeyCondition(r, params);
    ExecSql(conn,
            u"UPDATE " + Table(r) +
                u" SET STAT_Count=STAT_Count-?1, STAT_Timed=STAT_Timed-?2, "
                u"STAT_Minutes=STAT_Minutes-?3, STAT_Overdue=STAT_Overdue-?4" +
                where,
            params);
    SqlParams keyParams;
    const CString keyWhere = KeyCondition(r, keyParams);
    // A key nothing counts in any more goes.
    ExecSql(conn, u"DELETE FROM " + Table(r) + keyWhere + u" AND STAT_Count<=0", keyParams);
    if (IsNull(r.longest)) return false;
    bool held = false;
    QueryRows(conn, u"SELECT STAT_Longest FROM " + Table(r) + keyWhere, keyParams,
              [&](const Recordset& rs) {
                  const CComVariant longest = rs.GetValue(0L);
                  if (!IsNull(longest) && IntOf(longest) <= IntOf(r.longest)) held = true;
              });
    return held;
}

void Add(Connection& conn, const TaskRow& r) {
    SqlParams params = {CComVariant(r.count), CComVariant(r.timed), CComVariant(r.minutes),
                        CComVariant(r.overdue)};
    CString longest;
    if (!IsNull(r.longest)) {
        params.push_back(r.longest);
        longest =
            u", STAT_Longest=CASE WHEN STAT_Longest IS NULL OR STAT_Longest<?5 THEN ?5 ELSE "
            u"STAT_Longest END";
    }
    const CString update = u"UPDATE " + Table(r) +
                           u" SET STAT_Count=STAT_Count+?1, STAT_Timed=STAT_Timed+?2, "
                           u"STAT_Minutes=STAT_Minutes+?3, STAT_Overdue=STAT_Overdue+?4" +
                           longest + KeyCondition(r, params);
    CString columns, markers;
    SqlParams values;
    const std::vector<CString> key = StatisticsKey(kStatisticsLevels[r.level]);
    for (size_t i = 0; i < key.size(); ++i) {
        columns += key[i] + u", ";
        values.push_back(r.key[i]);
        markers += FormatString(CString(u"?%d, "), static_cast<int>(values.size()));
    }
    for (const CComVariant& v : {CComVariant(r.count), CComVariant(r.timed), CComVariant(r.minutes),
                                 CComVariant(r.overdue)}) {
        values.push_back(v);
        markers += FormatString(CString(u"?%d, "), static_cast<int>(values.size()));
    }
    const CString insert =
        u"INSERT INTO " + Table(r) + u" (" + columns +
        u"STAT_Count, STAT_Timed, STAT_Minutes, STAT_Overdue, STAT_Longest) VALUES (" + markers +
        Literal(r.longest) + u") ON CONFLICT DO NOTHING";
    // The key is unique: when another writer makes the bucket's first row at the same time, the
    // insert waits for its transaction (a lock conflict that parks this request when it takes too
    // long) and, once that has committed, inserts nothing: its row is there to add to.
    for (int attempt = 0; attempt < 3; ++attempt) {
        if (ExecSql(conn, update, params) != 0 || ExecSql(conn, insert, values) != 0) return;
    }
    throw DbError(kDbGenericError, CString(u"TaskStatistics"),
                  u"The statistics row of a bucket could not be written: " + Table(r));
}

// The bucket's longest time counted again from the finished tasks of its workflow (and
// initiator) created in its month (day, hour).
void Recount(Connection& conn, const TaskRow& r) {
    const StatisticsLevel& level = kStatisticsLevels[r.level];
    const std::vector<CString> columns = StatisticsKey(level);
    SqlParams params;
    CString tasks, outer;
    for (size_t i = 0; i < columns.size(); ++i) {
        const CString& column = columns[i];
        if (column == u"STAT_Month" || column == u"STAT_Day") {
            // The tasks created about that month (or day, or hour of the day): a second more on
            // each side, for the creation times that round into it; the bucket's own rows are
            // picked by its key below.
            const LONG value = IntOf(r.key[i]);
            const bool day = column == u"STAT_Day";
            const LONG month = day ? value / 100 : value;
            const int year = month / 100, m = month % 100;
            const int hour = level.byHour ? IntOf(r.key[i + 1]) : 0;
            const COleDateTime first(year, m, day ? value % 100 : 1, hour, 0, 0);
            const COleDateTime next = level.byHour ? first + COleDateTimeSpan(0, 1, 0, 0)
                                      : day        ? first + COleDateTimeSpan(1, 0, 0, 0)
                                            : (m == 12 ? COleDateTime(year + 1, 1, 1, 0, 0, 0)
                                                       : COleDateTime(year, m + 1, 1, 0, 0, 0));
            const COleDateTimeSpan second(0, 0, 0, 1);
            params.push_back(BoundDate(first - second, false));
            params.push_back(BoundDate(next + second, false));
            tasks +=
                FormatString(CString(u" AND TASK_CreateTime>=?%d AND TASK_CreateTime<?%d"),
                             static_cast<int>(params.size()) - 1, static_cast<int>(params.size()));
        }
        const bool ofTask =
            column == u"STAT_WfCat" || column == u"STAT_WfName" || column == u"STAT_Initiator";
        const CString name = ofTask ? u"TASK_" + column.Mid(5) : column;
        CString term;
        if (IsNull(r.key[i])) {
            term = name + u" IS NULL";
        } else {
            params.push_back(r.key[i]);
            term = FormatString(CString(u"%s=?%d"), name, static_cast<int>(params.size()));
        }
        if (ofTask)
            tasks += u" AND " + term;
        else
            outer += (outer.IsEmpty() ? u" WHERE " : u" AND ") + term;
    }
    CComVariant longest;
    QueryRows(conn,
              u"SELECT MAX(STAT_Longest) FROM (" + StatisticsRowsSql(level, u"1=1" + tasks) +
                  u") q" + outer,
              params, [&](const Recordset& rs) { longest = rs.GetValue(0L); });
    SqlParams keyParams;
    const CString where = KeyCondition(r, keyParams);
    ExecSql(conn, u"UPDATE " + Table(r) + u" SET STAT_Longest=" + Literal(longest) + where,
            keyParams);
}

}  // namespace

TaskChange::TaskChange(Connection& conn, LONG taskId, bool stepsOnly)
    : conn_(conn), taskId_(taskId) {
    if (Counted(conn, taskId))
        before_ = RowsOf(conn, taskId);
    else
        inert_ = stepsOnly;
}

TaskChange::TaskChange(Connection& conn, LONG taskId, std::vector<TaskRow> before)
    : conn_(conn), taskId_(taskId), before_(std::move(before)) {}

void TaskChange::Entered(Connection& conn, LONG taskId) {
    TaskChange(conn, taskId, std::vector<TaskRow>()).Apply();
}

void TaskChange::Apply() {
    if (inert_) return;
    std::vector<TaskRow> after;
    if (Counted(conn_, taskId_)) after = RowsOf(conn_, taskId_);
    // Rows the write left as they were move nothing.
    std::vector<TaskRow> gone;
    for (TaskRow& b : before_) {
        bool kept = false;
        for (auto a = after.begin(); a != after.end(); ++a) {
            if (SameRow(b, *a)) {
                after.erase(a);
                kept = true;
                break;
            }
        }
        if (!kept) gone.push_back(std::move(b));
    }
    before_.clear();
    std::vector<const TaskRow*> stale;
    for (const TaskRow& b : gone)
        if (Subtract(conn_, b)) stale.push_back(&b);
    for (const TaskRow& a : after) Add(conn_, a);
    for (const TaskRow* b : stale) {
        // Still the longest when the task's new row in the same bucket is as long.
        bool held = false;
        for (const TaskRow& a : after)
            if (SameKey(*b, a) && !IsNull(a.longest) && IntOf(a.longest) >= IntOf(b->longest))
                held = true;
        if (!held) Recount(conn_, *b);
    }
}

}  // namespace tessaron::server::statistics
