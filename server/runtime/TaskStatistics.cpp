#include "server/runtime/TaskStatistics.h"

#include <algorithm>
#include <cstdint>
#include <iterator>
#include <map>
#include <mutex>
#include <string>
#include <unordered_map>
#include <utility>

#include "server/schema/Tallies.h"
#include "server/sql/Rows.h"

namespace tessaron::server::statistics {
namespace {

bool IsNull(const CComVariant& v) {
    return v.vt == VT_NULL || v.vt == VT_EMPTY;
}

bool IsNumberColumn(const CString& column) {
    return column == u"STAT_Month" || column == u"STAT_Day" || column == u"STAT_Hour" ||
           column == u"STAT_Kind";
}

// Key values as read: texts as they are (or NULL), numbers as 32-bit integers.
CComVariant KeyValue(const CString& column, const CComVariant& v) {
    if (IsNumberColumn(column)) return CComVariant(IntOf(v));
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

// What the summary needs to know of a task before a write.
struct TaskState {
    bool counts = false;   // finished and enabled: it adds to the statistics
    bool pending = false;  // what it adds waits among the pending tasks, outside the summary
};

// A task seen pending is locked there (PostgreSQL), so that a fold of the pending tasks in
// another transaction and this write wait for each other (a lock conflict parks the later
// request); false when it was folded and committed since the last statement (the summary holds
// it now).
bool StillPending(Connection& conn, LONG taskId) {
    if (conn.Backend() != DbBackend::PostgreSQL) return true;
    bool pending = false;
    QueryRows(
        conn, CString(u"SELECT PEND_TaskID FROM SYS_INST_STATS_PENDING WHERE PEND_TaskID=?1"),
        {CComVariant(taskId)}, [&](const Recordset&) { pending = true; }, LockType::Pessimistic);
    return pending;
}

// The task's state, a pending task locked (StillPending).
TaskState StateOf(Connection& conn, LONG taskId) {
    TaskState state;
    QueryRows(conn,
              CString(u"SELECT CASE WHEN TASK_Finished=1 AND TASK_Enable=1 THEN 1 ELSE 0 END, CASE "
                      u"WHEN EXISTS (SELECT 1 FROM SYS_INST_STATS_PENDING WHERE PEND_TaskID=?1) "
                      u"THEN 1 ELSE 0 END FROM SYS_INST_TASKS WHERE TASK_ID=?1"),
              {CComVariant(taskId)}, [&](const Recordset& rs) {
                  state.counts = IntOf(rs.GetValue(0L)) != 0;
                  state.pending = IntOf(rs.GetValue(1L)) != 0;
              });
    if (state.pending) state.pending = StillPending(conn, taskId);
    return state;
}

bool Counts(Connection& conn, LONG taskId) {
    return StateOf(conn, taskId).counts;
}

// The values after the key of a statistics row: STAT_Count, STAT_Timed, STAT_Minutes,
// STAT_Longest, STAT_Overdue, from column `n` on.
void ReadValues(const Recordset& rs, long n, TaskRow& r) {
    r.count = IntOf(rs.GetValue(n));
    r.timed = IntOf(rs.GetValue(n + 1));
    r.minutes = IntOf(rs.GetValue(n + 2));
    const CComVariant longest = rs.GetValue(n + 3);
    r.longest = IsNull(longest) ? longest : CComVariant(IntOf(longest));
    r.overdue = IntOf(rs.GetValue(n + 4));
}

std::vector<TaskRow> RowsOf(Connection& conn, LONG taskId) {
    std::vector<TaskRow> rows;
    for (int level = 0; level < static_cast<int>(std::size(kStatisticsLevels)); ++level) {
        const std::vector<CString> key = StatisticsKey(kStatisticsLevels[level]);
        const long n = static_cast<long>(key.size());
        QueryRows(conn,
                  StatisticsRowsSql(kStatisticsLevels[level], u"TASK_ID=?1", TaskCondition::kByIds),
                  {CComVariant(taskId)}, [&](const Recordset& rs) {
                      TaskRow r;
                      r.level = level;
                      for (long i = 0; i < n; ++i)
                          r.key.push_back(KeyValue(key[static_cast<size_t>(i)], rs.GetValue(i)));
                      ReadValues(rs, n, r);
                      rows.push_back(std::move(r));
                  });
    }
    return rows;
}

// The finest rows a task adds: every key column of every level, by day and hour. Each level's
// rows are their sums (LevelRows), so one query reads what the task adds at every level.
constexpr StatisticsLevel kTaskFinest{nullptr, true, true, true, true};

// Where each key column of a level stands in a finest row's key (StatisticsKey(kTaskFinest)),
// made once: a month is taken from the day (yyyymmdd / 100).
struct LevelColumns {
    std::vector<size_t> from;
    std::vector<bool> month;
};

const std::vector<LevelColumns>& LevelColumnsOfAll() {
    static const std::vector<LevelColumns> all = [] {
        const std::vector<CString> finest = StatisticsKey(kTaskFinest);
        std::vector<LevelColumns> out;
        for (const StatisticsLevel& level : kStatisticsLevels) {
            LevelColumns l;
            for (const CString& column : StatisticsKey(level)) {
                const bool month = column == u"STAT_Month";
                const CString name = month ? CString(u"STAT_Day") : column;
                size_t i = 0;
                while (finest[i] != name) ++i;
                l.from.push_back(i);
                l.month.push_back(month);
            }
            out.push_back(std::move(l));
        }
        return out;
    }();
    return all;
}

// The position of STAT_Kind in a finest row's key.
constexpr size_t kFinestKind = 5;

// Appends a key value to a key as one text, texts folded (A-Z without regard to case), so that
// rows the summary's keys take as one meet in a hash. A number is its two halves.
void AppendFolded(std::u16string& text, const CComVariant& v, bool month) {
    if (IsNull(v)) {
        text += u'\x01';
    } else if (v.vt == VT_BSTR) {
        text += u'\x02';
        for (char16_t c : v.bstrVal.View())
            text += c >= u'A' && c <= u'Z' ? static_cast<char16_t>(c - u'A' + u'a') : c;
        text += u'\0';
    } else {
        const auto n = static_cast<std::uint32_t>(month ? IntOf(v) / 100 : IntOf(v));
        text += u'\x03';
        text += static_cast<char16_t>(n >> 16);
        text += static_cast<char16_t>(n & 0xFFFF);
    }
}

// The rows tasks add at every level, summed from their finest rows. Rows whose keys differ only in
// the letter case of a text are one row, as the levels' grouping and unique keys take them.
std::vector<TaskRow> LevelRows(const std::vector<TaskRow>& finest) {
    std::vector<TaskRow> rows;
    std::unordered_map<std::u16string, size_t> at;
    std::u16string folded;
    for (int level = 0; level < static_cast<int>(std::size(kStatisticsLevels)); ++level) {
        const StatisticsLevel& l = kStatisticsLevels[level];
        const LevelColumns& columns = LevelColumnsOfAll()[static_cast<size_t>(level)];
        at.clear();
        for (const TaskRow& f : finest) {
            // A task's own row is of kind 0, its steps' of kinds 1 and 2.
            if (l.stepsOnly && IntOf(f.key[kFinestKind]) == 0) continue;
            folded.clear();
            for (size_t c = 0; c < columns.from.size(); ++c)
                AppendFolded(folded, f.key[columns.from[c]], columns.month[c]);
            auto found = at.find(folded);
            if (found == at.end()) {
                TaskRow r;
                r.level = level;
                for (size_t c = 0; c < columns.from.size(); ++c) {
                    const CComVariant& v = f.key[columns.from[c]];
                    r.key.push_back(columns.month[c] ? CComVariant(IntOf(v) / 100) : v);
                }
                r.longest = CComVariant::Null();
                found = at.emplace(folded, rows.size()).first;
                rows.push_back(std::move(r));
            }
            TaskRow& into = rows[found->second];
            into.count += f.count;
            into.timed += f.timed;
            into.minutes += f.minutes;
            into.overdue += f.overdue;
            // A level over the whole history keeps no longest time.
            if (!l.allTime && !IsNull(f.longest) &&
                (IsNull(into.longest) || IntOf(into.longest) < IntOf(f.longest)))
                into.longest = f.longest;
        }
    }
    return rows;
}

// The most tasks one query of FinestRows reads, and one statement takes out of the pending ones.
constexpr size_t kTasksPerStatement = 32;

// " IN (?1, ?2, ... ?n)" for kTasksPerStatement values.
CString TaskIdList() {
    CString list = u" IN (";
    for (size_t i = 0; i < kTasksPerStatement; ++i)
        list += FormatString(CString(i == 0 ? u"?%d" : u", ?%d"), static_cast<int>(i + 1));
    return list + u")";
}

// The values of TaskIdList for `ids` from `at` on (the last one repeated to fill the list).
SqlParams TaskIdValues(const std::vector<LONG>& ids, size_t at) {
    SqlParams values;
    for (size_t i = 0; i < kTasksPerStatement; ++i)
        values.push_back(CComVariant(ids[std::min(at + i, ids.size() - 1)]));
    return values;
}

// The finest rows the counting ones of the tasks add, one query per kTasksPerStatement tasks.
std::vector<TaskRow> FinestRows(Connection& conn, const std::vector<LONG>& ids) {
    static const CString kSql =
        StatisticsRowsSql(kTaskFinest, u"TASK_ID" + TaskIdList(), TaskCondition::kByIds);
    static const std::vector<CString> key = StatisticsKey(kTaskFinest);
    const long n = static_cast<long>(key.size());
    std::vector<TaskRow> finest;
    for (size_t at = 0; at < ids.size(); at += kTasksPerStatement) {
        QueryRows(conn, kSql, TaskIdValues(ids, at), [&](const Recordset& rs) {
            TaskRow r;
            for (long i = 0; i < n; ++i)
                r.key.push_back(KeyValue(key[static_cast<size_t>(i)], rs.GetValue(i)));
            ReadValues(rs, n, r);
            finest.push_back(std::move(r));
        });
    }
    return finest;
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

// The most rows one statement adds to a level; more are added by several.
constexpr size_t kRowsPerStatement = 16;

// The statement that adds `rows` rows to a level: each row's key and values, and where the key's
// row is there already, the sums and the greater longest time. Its conflict target is the level's
// unique key (a nullable text as lower(COALESCE(column, N'')) with column IS NULL, as the
// schema's unique index names it).
CString AddSql(const StatisticsLevel& level, size_t rows) {
    const CString table(level.table);
    const std::vector<CString> key = StatisticsKey(level);
    CString columns, target;
    for (const CString& column : key) {
        columns += column + u", ";
        const bool nullable = column == u"STAT_Initiator" || column == u"STAT_Handler";
        target += (target.IsEmpty() ? u"" : u", ") +
                  (nullable ? u"lower(COALESCE(" + column + u", N'')), (" + column + u" IS NULL)"
                            : column);
    }
    const size_t width = key.size() + 5;
    CString values;
    for (size_t r = 0; r < rows; ++r) {
        values += r == 0 ? u"(" : u", (";
        for (size_t c = 0; c < width; ++c)
            values += FormatString(CString(c == 0 ? u"?%d" : u", ?%d"),
                                   static_cast<int>(r * width + c + 1));
        values += u")";
    }
    const auto sum = [&](const char16_t* column) {
        return CString(column) + u"=" + table + u"." + column + u"+excluded." + column;
    };
    return u"INSERT INTO " + table + u" (" + columns +
           u"STAT_Count, STAT_Timed, STAT_Minutes, STAT_Overdue, STAT_Longest) VALUES " + values +
           u" ON CONFLICT (" + target + u") DO UPDATE SET " + sum(u"STAT_Count") + u", " +
           sum(u"STAT_Timed") + u", " + sum(u"STAT_Minutes") + u", " + sum(u"STAT_Overdue") +
           u", STAT_Longest=CASE WHEN " + table + u".STAT_Longest IS NULL OR " + table +
           u".STAT_Longest<excluded.STAT_Longest THEN excluded.STAT_Longest ELSE " + table +
           u".STAT_Longest END";
}

// The texts of AddSql, made once per level and number of rows.
const CString& AddText(int level, size_t rows) {
    static std::mutex lock;
    static std::map<std::pair<int, size_t>, CString> texts;
    const std::lock_guard hold(lock);
    CString& text = texts[{level, rows}];
    if (text.IsEmpty()) text = AddSql(kStatisticsLevels[level], rows);
    return text;
}

// Adds rows of one level (`rows`, all of it), up to kRowsPerStatement to a statement (a statement
// text for 1, 2, 4, 8 or 16 rows, so that a few texts serve every count). The statements go with
// the transaction's next one (PostgreSQL): nothing waits for what they change.
void AddToLevel(Connection& conn, int level, const std::vector<const TaskRow*>& rows) {
    for (size_t at = 0; at < rows.size();) {
        size_t n = kRowsPerStatement;
        while (n > rows.size() - at) n /= 2;
        SqlParams values;
        for (size_t i = at; i < at + n; ++i) {
            const TaskRow& r = *rows[i];
            for (const CComVariant& k : r.key) values.push_back(k);
            values.push_back(CComVariant(r.count));
            values.push_back(CComVariant(r.timed));
            values.push_back(CComVariant(r.minutes));
            values.push_back(CComVariant(r.overdue));
            values.push_back(IsNull(r.longest) ? CComVariant::Null() : r.longest);
        }
        ExecSqlLater(conn, AddText(level, n), values);
        at += n;
    }
}

// Adds rows of any levels: one statement per level (per few rows).
void Add(Connection& conn, const std::vector<TaskRow>& rows) {
    for (int level = 0; level < static_cast<int>(std::size(kStatisticsLevels)); ++level) {
        std::vector<const TaskRow*> of;
        for (const TaskRow& r : rows)
            if (r.level == level) of.push_back(&r);
        if (!of.empty()) AddToLevel(conn, level, of);
    }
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

// Pending tasks are folded into the summary once this many wait.
constexpr long kFoldAt = 32;

// PostgreSQL: whether this transaction may fold the pending tasks now. One fold runs at a time
// (a transaction-level advisory lock of the class of the timer's lock, TimerLease.h, object 2):
// while another transaction folds, this one leaves the tasks waiting for the next end, never
// waiting for that fold's rows or parked behind them. SQLite's one writer folds alone anyway.
bool MayFold(Connection& conn) {
    if (conn.Backend() != DbBackend::PostgreSQL) return true;
    constexpr int kLockClass = 0x54534E52;  // "TSNR"
    constexpr int kFoldLockObject = 2;
    bool granted = false;
    QueryRows(conn,
              FormatString(CString(u"SELECT 1 WHERE pg_try_advisory_xact_lock(%d, %d)"), kLockClass,
                           kFoldLockObject),
              SqlParams{}, [&](const Recordset&) { granted = true; });
    return granted;
}

// The task's rows wait among the pending ones (unless they wait there already, when that is not
// known); once enough wait, all are folded in. The statement that counts the waiting tasks tells
// whether the task is one of them.
void Defer(Connection& conn, LONG taskId, bool mayBePending = false) {
    long waiting = 0;
    bool pending = false;
    QueryRows(conn,
              CString(u"SELECT COUNT(*), COUNT(CASE WHEN PEND_TaskID=?1 THEN 1 END) FROM "
                      u"SYS_INST_STATS_PENDING"),
              {CComVariant(taskId)}, [&](const Recordset& rs) {
                  waiting = IntOf(rs.GetValue(0L));
                  pending = IntOf(rs.GetValue(1L)) != 0;
              });
    if (mayBePending && pending && StillPending(conn, taskId)) return;
    ExecSqlLater(conn, CString(u"INSERT INTO SYS_INST_STATS_PENDING (PEND_TaskID) VALUES (?1)"),
                 {CComVariant(taskId)});
    if (waiting + 1 >= kFoldAt && MayFold(conn)) FoldPending(conn);
}

}  // namespace

void FoldPending(Connection& conn) {
    std::vector<LONG> ids;
    // Locked (PostgreSQL): a write to one of them waits, or parks, until this transaction ends.
    QueryRows(
        conn, CString(u"SELECT PEND_TaskID FROM SYS_INST_STATS_PENDING ORDER BY PEND_TaskID"),
        SqlParams{}, [&](const Recordset& rs) { ids.push_back(IntOf(rs.GetValue(0L))); },
        LockType::Pessimistic);
    if (ids.empty()) return;
    Add(conn, LevelRows(FinestRows(conn, ids)));
    static const CString kDelete =
        u"DELETE FROM SYS_INST_STATS_PENDING WHERE PEND_TaskID" + TaskIdList();
    for (size_t at = 0; at < ids.size(); at += kTasksPerStatement)
        ExecSqlLater(conn, kDelete, TaskIdValues(ids, at));
}

TaskChange::TaskChange(Connection& conn, LONG taskId, bool stepsOnly)
    : m_conn(conn), m_taskId(taskId) {
    const TaskState state = StateOf(conn, taskId);
    m_pending = state.pending;
    if (state.counts && !state.pending) {
        m_counted = true;
        m_before = RowsOf(conn, taskId);
    } else {
        // A task outside the summary stays outside while only its steps change: a pending one
        // is read whole when it is folded in.
        m_inert = stepsOnly;
    }
}

TaskChange::TaskChange(Connection& conn, LONG taskId, Uncounted)
    : m_conn(conn), m_taskId(taskId), m_pendingAsked(false) {}

void TaskChange::Entered(Connection& conn, LONG taskId) {
    if (Counts(conn, taskId)) Defer(conn, taskId);
}

void TaskChange::Apply(std::optional<bool> countsNow) {
    if (m_inert) return;
    if (!m_counted) {
        // The task comes to count: what it adds waits among the pending tasks (nothing of the
        // summary written now). A pending task stays pending whatever it becomes.
        if (!m_pending && (countsNow ? *countsNow : Counts(m_conn, m_taskId)))
            Defer(m_conn, m_taskId, !m_pendingAsked);
        return;
    }
    const bool counts = countsNow ? *countsNow : Counts(m_conn, m_taskId);
    std::vector<TaskRow> after;
    if (counts) after = RowsOf(m_conn, m_taskId);
    // Rows the write left as they were move nothing.
    std::vector<TaskRow> gone;
    for (TaskRow& b : m_before) {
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
    m_before.clear();
    std::vector<const TaskRow*> stale;
    for (const TaskRow& b : gone)
        if (Subtract(m_conn, b)) stale.push_back(&b);
    Add(m_conn, after);
    for (const TaskRow* b : stale) {
        // Still the longest when the task's new row in the same bucket is as long.
        bool held = false;
        for (const TaskRow& a : after)
            if (SameKey(*b, a) && !IsNull(a.longest) && IntOf(a.longest) >= IntOf(b->longest))
                held = true;
        if (!held) Recount(m_conn, *b);
    }
}

}  // namespace tessaron::server::statistics
