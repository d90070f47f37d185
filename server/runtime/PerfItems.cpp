#include "server/runtime/PerfItems.h"

#include <cmath>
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
struct Period {
    int firstMonth = 0;
    int hourDay = 0, firstHour = 0, nextMonthDay = 0;
    CString period, beforeMonth, beforeHour, fromMonth, fromHour;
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
    const CString pending =
        select +
        u"TASK_ID IN (SELECT PEND_TaskID FROM SYS_INST_STATS_PENDING) AND TASK_Finished=1 AND "
        u"TASK_Enable=1 " +
        (hours ? p.fromHour : p.fromMonth);
    if (p.period.IsEmpty()) return u"(" + pending + u")";
    return u"(" + select + u"TASK_Finished=1 AND TASK_Enable=1 " +
           (hours ? p.beforeHour : p.beforeMonth) + u" UNION ALL " + pending + u")";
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

// A step's minutes from receipt to processing as the summary's C, T and M.
constexpr const char16_t* kStepTimes =
    u"1 AS C, CASE WHEN DATEDIFF(minute,PRC_RecvTime,PRC_ProcTime) IS NULL THEN 0 ELSE 1 END AS "
    u"T, COALESCE(DATEDIFF(minute,PRC_RecvTime,PRC_ProcTime),0) AS M";

// The summary's rows of the period at a level (a level with days and hours beside it adds its
// hours of the first day and its days of the first month, unless `hours` is false: then it reads
// whole months, as a level by initiator does). `negate` takes the rows away (their negatives).
CString SummaryRows(const StatisticsLevel& level, const CString& columns, const CString& where,
                    const Period& p, const CString& filter, bool hours = true,
                    bool negate = false) {
    const CString select =
        u"SELECT " + columns +
        (negate ? u", -STAT_Count AS C, -STAT_Timed AS T, -STAT_Minutes AS M FROM "
                : u", STAT_Count AS C, STAT_Timed AS T, STAT_Minutes AS M FROM ");
    CString rows =
        select + level.table + u" WHERE " + where +
        (level.allTime ? CString() : FormatString(CString(u" AND STAT_Month>%d"), p.firstMonth)) +
        WithAnd(filter);
    if (hours && level.hours != nullptr && !p.period.IsEmpty())
        rows +=
            u" UNION ALL " + select + level.days->table + u" WHERE " + where +
            FormatString(CString(u" AND STAT_Day>%d AND STAT_Day<%d"), p.hourDay, p.nextMonthDay) +
            WithAnd(filter) + u" UNION ALL " + select + level.hours->table + u" WHERE " + where +
            FormatString(CString(u" AND STAT_Day=%d AND STAT_Hour>%d"), p.hourDay, p.firstHour) +
            WithAnd(filter);
    return rows;
}

// What a list reads of one term (or of terms joined by "or"): the summary's rows and the
// history's tasks. A term that limits the initiators reads a level by initiator (`byInitiator`);
// one that admits every user not marked deleted but a few reads the level without initiator
// (`whole`) by months, less the rows of a level by initiator that its excluded initiators hold; one
// that admits every initiator reads the level without initiator. The history is read with the
// whole term, before the first bucket the summary's rows read.
struct TermRows {
    CString summary;                      // rows of columns, C, T, M
    const StatisticsLevel* historyLevel;  // the level whose first bucket the history reads before
};

TermRows RowsOfTerm(const CTaskFilter::FlowTerm& term, const StatisticsLevel& whole,
                    const StatisticsLevel& byInitiator, const CString& columns,
                    const CString& where, const Period& p) {
    if (!term.excluded.IsEmpty())
        return {SummaryRows(whole, columns, where, p, term.workflow, false) + u" UNION ALL " +
                    SummaryRows(byInitiator, columns, where, p, term.excluded, false, true),
                &byInitiator};
    if (term.limitsInitiators)
        return {SummaryRows(byInitiator, columns, where, p, term.sql), &byInitiator};
    return {SummaryRows(whole, columns, where, p, term.sql), &whole};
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
    // One term per workflow, joined with the others of its kind: those that admit every
    // initiator read the per-node level (its task rows), those that limit the initiators a level
    // by initiator, those that admit all but a few the per-node level less a level by initiator.
    std::vector<CString> wholeTerms, byInitiatorTerms, allButTerms, allButWorkflows, excluded;
    for (const CWorkflow& w : all) {
        CTaskFilter::FlowTerm term = taskFilter.GetFlowTerm(slot, conn, user, w, u"STAT_");
        if (!term.excluded.IsEmpty()) {
            allButTerms.push_back(term.sql);
            allButWorkflows.push_back(term.workflow);
            excluded.push_back(term.excluded);
        } else {
            (term.limitsInitiators ? byInitiatorTerms : wholeTerms).push_back(term.sql);
        }
    }
    const Period p = PeriodOf(months, clock);
    const CString columns = u"STAT_WfCat, STAT_WfName";
    CString summary, history;
    const auto add = [&](const CTaskFilter::FlowTerm& term) {
        const TermRows rows = RowsOfTerm(term, kStatisticsNodes, ByInitiatorLevel(months), columns,
                                         u"STAT_Kind=0", p);
        summary += (summary.IsEmpty() ? u"" : u" UNION ALL ") + rows.summary;
        history += CString(history.IsEmpty() ? u"" : u" UNION ALL ") +
                   u"SELECT STAT_WfCat, STAT_WfName, 1 AS C, CASE WHEN D IS NULL THEN 0 ELSE 1 "
                   u"END AS T, COALESCE(D,0) AS M FROM " +
                   HistoryTasks(*rows.historyLevel, p,
                                u", DATEDIFF(minute,TASK_CreateTime,TASK_FinishTime) AS D") +
                   u" t" + (term.sql.IsEmpty() ? CString() : u" WHERE " + term.sql);
    };
    const auto joined = [](const std::vector<CString>& terms) {
        return u" (" + JoinConditions(terms, u" or ") + u") ";
    };
    // No workflow: no filter (every task counts).
    if (all.GetSize() == 0) add(CTaskFilter::FlowTerm{});
    if (!wholeTerms.empty()) add({joined(wholeTerms), false, {}, {}});
    if (!byInitiatorTerms.empty()) add({joined(byInitiatorTerms), true, {}, {}});
    if (!allButTerms.empty())
        add({joined(allButTerms), true, joined(allButWorkflows), joined(excluded)});
    Run(conn,
        Grouped(u"RTRIM(STAT_WfCat) || N'\\' || RTRIM(STAT_WfName) AS TaskName",
                u"STAT_WfCat, STAT_WfName", summary, history, order, ascending),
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
    const Period p = PeriodOf(months, clock);
    const TermRows rows = RowsOfTerm(term, kStatisticsNodes, ByInitiatorLevel(months),
                                     u"STAT_Node AS N", u"STAT_Kind=1", p);
    const CString history = u"SELECT PRC_NodeName AS N, " + CString(kStepTimes) +
                            u" FROM SYS_INST_PRCS WHERE PRC_Type=2 AND " + kNoSystemAction +
                            u" AND PRC_TaskID IN (SELECT TASK_ID FROM " +
                            HistoryTasks(*rows.historyLevel, p, CString()) + u" t WHERE " +
                            term.sql + u")";
    Run(conn, Grouped(u"N", u"N", rows.summary, history, order, ascending), {}, taskFilter, user,
        *this);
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
    const Period p = PeriodOf(months, clock);
    const TermRows rows =
        RowsOfTerm(term, kStatisticsHandlers, kStatisticsFine, u"STAT_Handler AS N",
                   u"STAT_Kind IN (1,2) AND STAT_Node=?1", p);
    const CString history = u"SELECT PRC_ProcUser AS N, " + CString(kStepTimes) +
                            u" FROM SYS_INST_PRCS WHERE PRC_NodeName=?1 AND " + kNoSystemAction +
                            u" AND PRC_TaskID IN (SELECT TASK_ID FROM " +
                            HistoryTasks(*rows.historyLevel, p, CString()) + u" t WHERE " +
                            term.sql + u")";
    Run(conn, Grouped(u"N", u"N", rows.summary, history, order, ascending), params, taskFilter,
        user, *this);
}

}  // namespace tessaron::server
