#include "server/runtime/PerfItems.h"

#include <cmath>
#include <functional>
#include <limits>
#include <utility>
#include <vector>

#include "server/definitions/DefinitionRows.h"
#include "server/definitions/PermissionFilter.h"
#include "server/definitions/WorkflowCategory.h"
#include "server/directory/DirectorySql.h"
#include "server/directory/User.h"
#include "server/runtime/WorkLists.h"
#include "server/schema/Tallies.h"
#include "server/sql/DbException.h"
#include "server/sql/SqlText.h"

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

// The months of a period that begins no earlier than the first month a date can hold (January
// of the year 100): a longer period counts the same tasks, and the backends' date arithmetic
// (PostgreSQL's timestamps end in 4713 BC) is not asked for a date before it.
int ClampedMonths(int months, const RuntimeClock& clock) {
    const COleDateTime now = clock.Now();
    const int most = (now.GetYear() - 100) * 12 + now.GetMonth() - 1;
    return months > most ? most : months;
}

CString PeriodText(int months, const RuntimeClock& clock) {
    if (months <= 0) return CString();
    months = ClampedMonths(months, clock);
    return FormatString(CString(u"AND (TASK_CreateTime > DATEADD(month,-%d,%s))"), months,
                        SqlDateOrNull(clock.Now()));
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

CPerfItem::CPerfItem(const Row& row) {
    ReadText(row, 0L, Title);
    WholeNumber(row.Value(1), UsedTime);
    WholeNumber(row.Value(2), Count);
}

namespace {

// Runs the statement with `params` bound, then the asker's account when the filter's terms name
// it (the marker after them).
void Run(Connection& conn, const CString& sql, SqlParams params, const CTaskFilter& filter,
         const CUser& user, CPerfItems& items) {
    if (filter.UsesAsker()) params.push_back(BoundText(user.USER_Account));
    CPerfItems read;
    QueryRows(conn, sql, params, [&](const Row& row) { read.Add(CPerfItem(row)); });
    // A failure part-way leaves the caller's list as it was.
    items.Append(read);
}

}  // namespace

namespace {

// Where the statistics of the last `months` months begin (months <= 0: the whole history). The
// summary counts a task in the buckets of its creation time rounded to the second; the period
// takes the tasks created after its start. Its first whole hour begins a second or more after the
// start, so that every task the summary counts from there on is of the period:
// - a level with days and hours beside it (per node, per handler) reads the hours of that day from
//   that hour (`hourDay`, after `firstHour`), the days of that month after it (after `hourDay`,
//   before `nextMonthDay`) and the months after it (after `firstMonth`); the history only the
//   tasks before that hour (`beforeHour`);
// - the finest level reads the months after `firstMonth`; the history the tasks before them
//   (`beforeMonth`).
// The history's conditions name the buckets as the summary does, beside a range of creation
// times for the index. The summary holds no pending task (TaskStatistics.h): the history reads
// those of the period besides, the ones in the summary's buckets (`fromHour`, `fromMonth`).
// A level without initiator that reads days and hours less a level by initiator that reads
// months leaves the tasks of the first month from the first whole hour on (`window`) to the
// history.
struct Period {
    int firstMonth = 0;
    int hourDay = 0, firstHour = 0, nextMonthDay = 0;
    CString period, beforeMonth, beforeHour, fromMonth, fromHour, window;
};

int DayNumber(const COleDateTime& t) {
    return t.GetYear() * 10000 + t.GetMonth() * 100 + t.GetDay();
}

Period PeriodOf(int months, const RuntimeClock& clock) {
    Period p;
    if (months <= 0) return p;
    const COleDateTimeSpan second(0, 0, 0, 1);
    const COleDateTime after = MonthsBefore(clock.Now(), ClampedMonths(months, clock)) + second;
    const COleDateTime hour(after.GetYear(), after.GetMonth(), after.GetDay(), after.GetHour(), 0,
                            0);
    p.firstMonth = hour.GetYear() * 100 + hour.GetMonth();
    p.hourDay = DayNumber(hour);
    p.firstHour = hour.GetHour();
    const COleDateTime nextMonth =
        hour.GetMonth() == 12 ? COleDateTime(hour.GetYear() + 1, 1, 1, 0, 0, 0)
                              : COleDateTime(hour.GetYear(), hour.GetMonth() + 1, 1, 0, 0, 0);
    p.nextMonthDay = DayNumber(nextMonth);
    const COleDateTime nextHour = hour + COleDateTimeSpan(0, 1, 0, 0);
    p.period = PeriodText(months, clock);
    const CString monthBuckets = CountedBeforeMonth(DayNumber(nextMonth) / 100);
    const CString hourBuckets = CountedBeforeHour(DayNumber(nextHour), nextHour.GetHour());
    p.beforeMonth = p.period + u" AND TASK_CreateTime < " + SqlDateOrNull(nextMonth + second) +
                    u" AND " + monthBuckets;
    p.beforeHour = p.period + u" AND TASK_CreateTime < " + SqlDateOrNull(nextHour + second) +
                   u" AND " + hourBuckets;
    p.fromMonth = p.period + u" AND NOT " + monthBuckets;
    p.fromHour = p.period + u" AND NOT " + hourBuckets;
    p.window = u"AND TASK_CreateTime >= " + SqlDateOrNull(nextHour - second) +
               u" AND TASK_CreateTime < " + SqlDateOrNull(nextMonth + second) + u" AND NOT " +
               hourBuckets + u" AND " + monthBuckets;
    return p;
}

// The finished, enabled tasks a level's rows of the period leave to the history, their columns
// named as the summary's so that the same filter admits them; `extra` adds columns: those before
// the summary's first bucket of the period, and the pending ones in its buckets.
CString HistoryTasks(const StatisticsLevel& level, const Period& p, const CString& extra) {
    const CString select =
        u"SELECT TASK_ID, TASK_WfCat AS STAT_WfCat, TASK_WfName AS STAT_WfName, "
        u"TASK_Initiator AS STAT_Initiator" +
        extra + u" FROM SYS_INST_TASKS WHERE ";
    const bool hours = level.hours != nullptr;
    // Read from the pending tasks to theirs (SQLite keeps the join's order), not from the
    // finished ones.
    const CString pending =
        u"SELECT TASK_ID, TASK_WfCat AS STAT_WfCat, TASK_WfName AS STAT_WfName, "
        u"TASK_Initiator AS STAT_Initiator" +
        extra +
        u" FROM SYS_INST_STATS_PENDING w CROSS JOIN SYS_INST_TASKS WHERE TASK_ID=w.PEND_TaskID "
        u"AND TASK_Finished=1 AND TASK_Enable=1 " +
        (hours ? p.fromHour : p.fromMonth);
    if (p.period.IsEmpty()) return u"(" + pending + u")";
    return u"(" + select + u"TASK_Finished=1 AND TASK_Enable=1 " +
           (hours ? p.beforeHour : p.beforeMonth) + u" UNION ALL " + pending + u")";
}

// The finished, enabled tasks of the period's window (see Period) that the summary holds (none
// pending), their columns named as the summary's; `extra` adds columns.
CString WindowTasks(const Period& p, const CString& extra) {
    return u"(SELECT TASK_ID, TASK_WfCat AS STAT_WfCat, TASK_WfName AS STAT_WfName, "
           u"TASK_Initiator AS STAT_Initiator" +
           extra + u" FROM SYS_INST_TASKS WHERE TASK_Finished=1 AND TASK_Enable=1 " + p.window +
           u" AND NOT EXISTS (SELECT 1 FROM SYS_INST_STATS_PENDING WHERE PEND_TaskID=TASK_ID))";
}

// The level a reader whose permission depends on the initiator reads for the per-workflow and
// per-node lists: over the whole history one row per initiator and node, else by month.
const StatisticsLevel& ByInitiatorLevel(int months) {
    return months <= 0 ? kStatisticsInitiators : kStatisticsFine;
}

// One row per group from the summary's rows (`summary`: N, C, T, M) and the history's of the
// partial month (`history`, the same columns), the average cut toward zero as AVG's is.
CString Grouped(const CString& name, const CString& groupBy, const CString& summary,
                const CString& history, int order, int ascending) {
    CString rows = summary;
    if (!history.IsEmpty()) rows += u" UNION ALL " + history;
    return u"SELECT " + name +
           u", CASE WHEN SUM(T)=0 THEN NULL ELSE SUM(M)/SUM(T) END AS UsedTime, SUM(C) FROM (" +
           rows + u") q GROUP BY " + groupBy + u" HAVING SUM(C)>0 ORDER BY " +
           SortText(order, ascending) + u", 1";
}

// A step's minutes from receipt to processing as the summary's C, T and M, and their negatives.
constexpr const char16_t* kStepTimes =
    u"1 AS C, CASE WHEN DATEDIFF(minute,PRC_RecvTime,PRC_ProcTime) IS NULL THEN 0 ELSE 1 END AS "
    u"T, COALESCE(DATEDIFF(minute,PRC_RecvTime,PRC_ProcTime),0) AS M";
constexpr const char16_t* kStepTimesNegated =
    u"-1 AS C, CASE WHEN DATEDIFF(minute,PRC_RecvTime,PRC_ProcTime) IS NULL THEN 0 ELSE -1 END AS "
    u"T, -COALESCE(DATEDIFF(minute,PRC_RecvTime,PRC_ProcTime),0) AS M";

// The summary's rows of the period at a level (a level with days and hours beside it adds its
// hours of the first day and its days of the first month). `negate` takes the rows away (their
// negatives).
CString SummaryRows(const StatisticsLevel& level, const CString& columns, const CString& where,
                    const Period& p, const CString& filter, bool negate = false) {
    const CString select =
        u"SELECT " + columns +
        (negate ? u", -STAT_Count AS C, -STAT_Timed AS T, -STAT_Minutes AS M FROM "
                : u", STAT_Count AS C, STAT_Timed AS T, STAT_Minutes AS M FROM ");
    CString rows =
        select + level.table + u" WHERE " + where +
        (level.allTime ? CString() : FormatString(CString(u" AND STAT_Month>%d"), p.firstMonth)) +
        WithAnd(filter);
    if (level.hours != nullptr && !p.period.IsEmpty())
        rows +=
            u" UNION ALL " + select + level.days->table + u" WHERE " + where +
            FormatString(CString(u" AND STAT_Day>%d AND STAT_Day<%d"), p.hourDay, p.nextMonthDay) +
            WithAnd(filter) + u" UNION ALL " + select + level.hours->table + u" WHERE " + where +
            FormatString(CString(u" AND STAT_Day=%d AND STAT_Hour>%d"), p.hourDay, p.firstHour) +
            WithAnd(filter);
    return rows;
}

// The history's rows of a list: what the tasks of `from` (HistoryTasks, WindowTasks) that `filter`
// admits add, in the columns of the summary's rows (the group's, C, T, M); negated when `negate`.
using HistoryRows =
    std::function<CString(const CString& tasks, const CString& filter, bool negate)>;

// What a list reads of one term (or of terms joined by "or" that admit alike): the summary's rows
// and the history's. A term that admits every initiator reads the level without initiator
// (`whole`); one that limits the initiators a level by initiator (`byInitiator`); one that admits
// every user not marked deleted but a few reads `whole` less the rows of `byInitiator` that its
// excluded initiators hold and, in the first month, less their tasks of the window. The history
// reads the tasks before the first bucket of the level read, and the pending ones, with the whole
// term.
CString RowsOfTerm(const CTaskFilter::FlowTerm& term, const StatisticsLevel& whole,
                   const StatisticsLevel& byInitiator, const CString& columns, const CString& where,
                   const Period& p, const HistoryRows& history, const CString& extra) {
    if (term.excluded.empty()) {
        const StatisticsLevel& level = term.limitsInitiators ? byInitiator : whole;
        return SummaryRows(level, columns, where, p, term.sql) + u" UNION ALL " +
               history(HistoryTasks(level, p, extra), term.sql, false);
    }
    CString rows = SummaryRows(whole, columns, where, p, term.workflow) + u" UNION ALL " +
                   history(HistoryTasks(whole, p, extra), term.sql, false);
    for (const CString& excluded : term.excluded) {
        rows += u" UNION ALL " + SummaryRows(byInitiator, columns, where, p, excluded, true);
        if (whole.hours != nullptr && !p.period.IsEmpty())
            rows += u" UNION ALL " + history(WindowTasks(p, extra), excluded, true);
    }
    return rows;
}

}  // namespace

void CPerfItems::OpenRoot(int slot, Connection& conn, TaskServices& tasks, const CUser& user,
                          int months, int order, int ascending, const RuntimeClock& clock,
                          PerfSource source) {
    CWorkflows all;
    workflows::Open(slot, conn, all);
    const CTaskFilter taskFilter(tasks, 1);
    if (source == PerfSource::kHistory) {
        const CString filter = WithAnd(taskFilter.GetFlowsFilterString(slot, conn, user, all));
        const CString sql =
            u"SELECT RTRIM(TASK_WfCat) || N'\\' || RTRIM(TASK_WfName) AS TaskName, "
            u"AVG(DATEDIFF(minute,TASK_CreateTime,TASK_FinishTime)) AS UsedTime, Count(*) "
            u"FROM SYS_INST_TASKS WHERE TASK_Finished=1 AND TASK_Enable=1 " +
            PeriodText(months, clock) + u" " + filter +
            u" GROUP BY TASK_WfCat, TASK_WfName ORDER BY " + SortText(order, ascending) + u", 1";
        Run(conn, sql, {}, taskFilter, user, *this);
        return;
    }
    // One term per workflow; those that admit every initiator are read together, and so are
    // those that limit the initiators.
    std::vector<CString> wholeTerms, byInitiatorTerms;
    std::vector<CTaskFilter::FlowTerm> allBut;
    for (const CWorkflow& w : all) {
        CTaskFilter::FlowTerm term = taskFilter.GetFlowTerm(slot, conn, user, w, u"STAT_");
        if (!term.excluded.empty())
            allBut.push_back(std::move(term));
        else
            (term.limitsInitiators ? byInitiatorTerms : wholeTerms).push_back(term.sql);
    }
    const Period p = PeriodOf(months, clock);
    const HistoryRows history = [](const CString& from, const CString& filter, bool negate) {
        return CString(negate ? u"SELECT STAT_WfCat, STAT_WfName, -1 AS C, CASE WHEN D IS NULL "
                                u"THEN 0 ELSE -1 END AS T, -COALESCE(D,0) AS M FROM "
                              : u"SELECT STAT_WfCat, STAT_WfName, 1 AS C, CASE WHEN D IS NULL "
                                u"THEN 0 ELSE 1 END AS T, COALESCE(D,0) AS M FROM ") +
               from + u" t" + (filter.IsEmpty() ? CString() : u" WHERE " + filter);
    };
    CString rows;
    const auto add = [&](const CTaskFilter::FlowTerm& term) {
        rows += (rows.IsEmpty() ? u"" : u" UNION ALL ") +
                RowsOfTerm(term, kStatisticsNodes, ByInitiatorLevel(months),
                           u"STAT_WfCat, STAT_WfName", u"STAT_Kind=0", p, history,
                           u", DATEDIFF(minute,TASK_CreateTime,TASK_FinishTime) AS D");
    };
    const auto joined = [](const std::vector<CString>& terms, bool limits) {
        CTaskFilter::FlowTerm term;
        term.sql = u" (" + JoinConditions(terms, u" or ") + u") ";
        term.limitsInitiators = limits;
        return term;
    };
    // No workflow: no filter (every task counts).
    if (all.GetSize() == 0) add(CTaskFilter::FlowTerm{});
    if (!wholeTerms.empty()) add(joined(wholeTerms, false));
    if (!byInitiatorTerms.empty()) add(joined(byInitiatorTerms, true));
    for (const CTaskFilter::FlowTerm& term : allBut) add(term);
    Run(conn,
        Grouped(u"RTRIM(STAT_WfCat) || N'\\' || RTRIM(STAT_WfName) AS TaskName",
                u"STAT_WfCat, STAT_WfName", rows, CString(), order, ascending),
        {}, taskFilter, user, *this);
}

void CPerfItems::OpenFlow(int slot, Connection& conn, TaskServices& tasks, const CUser& user,
                          const CWorkflow& workflow, int months, int order, int ascending,
                          const RuntimeClock& clock, PerfSource source) {
    const CTaskFilter taskFilter(tasks, 1);
    if (source == PerfSource::kHistory) {
        const CString filter = WithAnd(taskFilter.GetFlowFilterString(slot, conn, user, workflow));
        const CString sql =
            u"SELECT PRC_NodeName, AVG(DATEDIFF(minute,PRC_RecvTime,PRC_ProcTime)) AS UsedTime, "
            u"Count(*) FROM SYS_INST_PRCS WHERE PRC_Type=2 AND " +
            CString(kNoSystemAction) + u" AND PRC_TaskID IN " +
            TaskSubquery(PeriodText(months, clock), filter) + u" GROUP BY PRC_NodeName ORDER BY " +
            SortText(order, ascending) + u", 1";
        Run(conn, sql, {}, taskFilter, user, *this);
        return;
    }
    const CTaskFilter::FlowTerm term = taskFilter.GetFlowTerm(slot, conn, user, workflow, u"STAT_");
    const HistoryRows history = [](const CString& from, const CString& filter, bool negate) {
        return u"SELECT PRC_NodeName AS N, " + CString(negate ? kStepTimesNegated : kStepTimes) +
               u" FROM SYS_INST_PRCS WHERE PRC_Type=2 AND " + kNoSystemAction +
               u" AND PRC_TaskID IN (SELECT TASK_ID FROM " + from + u" t WHERE " + filter + u")";
    };
    Run(conn,
        Grouped(u"N", u"N",
                RowsOfTerm(term, kStatisticsNodes, ByInitiatorLevel(months), u"STAT_Node AS N",
                           u"STAT_Kind=1", PeriodOf(months, clock), history, CString()),
                CString(), order, ascending),
        {}, taskFilter, user, *this);
}

void CPerfItems::OpenNode(int slot, Connection& conn, TaskServices& tasks, const CUser& user,
                          const CWorkflow& workflow, const CString& node, int months, int order,
                          int ascending, const RuntimeClock& clock, PerfSource source) {
    // The node is the bound value ?1, the asker's account ?2.
    const CTaskFilter taskFilter(tasks, 2);
    const SqlParams params = {BoundText(node)};
    if (source == PerfSource::kHistory) {
        const CString filter = WithAnd(taskFilter.GetFlowFilterString(slot, conn, user, workflow));
        const CString sql =
            u"SELECT PRC_ProcUser, AVG(DATEDIFF(minute,PRC_RecvTime,PRC_ProcTime)) AS UsedTime, "
            u"Count(*) FROM SYS_INST_PRCS WHERE PRC_NodeName=?1 AND " +
            CString(kNoSystemAction) + u" AND PRC_TaskID IN " +
            TaskSubquery(PeriodText(months, clock), filter) + u" GROUP BY PRC_ProcUser ORDER BY " +
            SortText(order, ascending) + u", 1";
        Run(conn, sql, params, taskFilter, user, *this);
        return;
    }
    const CTaskFilter::FlowTerm term = taskFilter.GetFlowTerm(slot, conn, user, workflow, u"STAT_");
    const HistoryRows history = [](const CString& from, const CString& filter, bool negate) {
        return u"SELECT PRC_ProcUser AS N, " + CString(negate ? kStepTimesNegated : kStepTimes) +
               u" FROM SYS_INST_PRCS WHERE PRC_NodeName=?1 AND " + kNoSystemAction +
               u" AND PRC_TaskID IN (SELECT TASK_ID FROM " + from + u" t WHERE " + filter + u")";
    };
    Run(conn,
        Grouped(u"N", u"N",
                RowsOfTerm(term, kStatisticsHandlers, kStatisticsFine, u"STAT_Handler AS N",
                           u"STAT_Kind IN (1,2) AND STAT_Node=?1", PeriodOf(months, clock), history,
                           CString()),
                CString(), order, ascending),
        params, taskFilter, user, *this);
}

}  // namespace tessaron::server
