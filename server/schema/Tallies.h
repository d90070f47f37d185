// The tallies of the instance tables: the queue counts of SYS_INST_QUEUES and the initiators no
// current user holds (SYS_INST_GONE_INITIATORS), which the database's triggers keep, and the
// statistics summary of SYS_INST_STATS, which the runtime writes beside every task and step it
// writes (server/runtime/TaskStatistics.h). All can be rebuilt from the instance tables, and a
// database made before they existed is brought up to date here.
#pragma once

#include <vector>

#include "platform/db/Database.h"
#include "platform/text/String.h"

namespace tessaron::server {

// Creates (or replaces) the triggers that keep SYS_INST_QUEUES in step with every insert, update
// and delete of SYS_INST_PRCS and SYS_INST_SHARE, and SYS_INST_GONE_INITIATORS with those of
// SYS_INST_TASKS and SYS_BPS_USERS. CreateDatabase calls it. A user's queue counts are the sums
// of the user's rows of SYS_INST_QUEUES: on PostgreSQL each connection adds to a row (slot) of its
// own, so that concurrent transactions never wait on one handler's row; on SQLite, slot 0 alone.
void InstallTallyTriggers(Connection& connection);

// A level of the statistics summary: its table, and whether its key holds the initiator and the
// handler besides the workflow (STAT_WfCat, STAT_WfName), month (or day), kind and node. The
// finest level serves readers whose permission depends on the initiator; the others sum it up.
// A per-month level may have levels per day and per hour of the day beside it (`days`, `hours`,
// the same key by day and hour): a period's first month is read from them but for its first hour.
// A level without time (`allTime`) sums every month of a key: a request over the whole history
// reads one row per key there. It keeps no longest time (STAT_Longest stays NULL).
struct StatisticsLevel {
    const char16_t* table;
    bool byInitiator;
    bool byHandler;
    bool byDay = false;      // STAT_Day (yyyymmdd) in place of STAT_Month (yyyymm)
    bool byHour = false;     // and STAT_Hour (0-23) after it
    bool stepsOnly = false;  // no task rows (kind 0), only steps' (kinds 1 and 2)
    const StatisticsLevel* days = nullptr;
    const StatisticsLevel* hours = nullptr;
    bool allTime = false;  // neither STAT_Month nor STAT_Day: the whole history per key
};
inline constexpr StatisticsLevel kStatisticsFine{u"SYS_INST_STATS", true, true};
// Per initiator and node over the whole history: what a reader whose permission depends on the
// initiator reads for the per-workflow and per-node lists of every month.
inline constexpr StatisticsLevel kStatisticsInitiators{
    u"SYS_INST_STATS_INITIATORS", true, false, false, false, false, nullptr, nullptr, true};
inline constexpr StatisticsLevel kStatisticsHandlerDays{
    u"SYS_INST_STATS_HANDLER_DAYS", false, true, true, false, true};
inline constexpr StatisticsLevel kStatisticsHandlerHours{
    u"SYS_INST_STATS_HANDLER_HOURS", false, true, true, true, true};
inline constexpr StatisticsLevel kStatisticsHandlers{
    u"SYS_INST_STATS_HANDLERS", false, true, false, false, false, &kStatisticsHandlerDays,
    &kStatisticsHandlerHours};
inline constexpr StatisticsLevel kStatisticsDays{u"SYS_INST_STATS_DAYS", false, false, true};
inline constexpr StatisticsLevel kStatisticsHours{u"SYS_INST_STATS_HOURS", false, false, true,
                                                  true};
inline constexpr StatisticsLevel kStatisticsNodes{
    u"SYS_INST_STATS_NODES", false, false, false, false, false, &kStatisticsDays,
    &kStatisticsHours};
inline constexpr StatisticsLevel kStatisticsLevels[] = {
    kStatisticsFine,  kStatisticsHandlers,    kStatisticsNodes,        kStatisticsDays,
    kStatisticsHours, kStatisticsHandlerDays, kStatisticsHandlerHours, kStatisticsInitiators};

// The key columns of a level, in order: STAT_WfCat, STAT_WfName, [STAT_Initiator,] [STAT_Month
// or STAT_Day[, STAT_Hour],] STAT_Kind, STAT_Node[, STAT_Handler].
std::vector<CString> StatisticsKey(const StatisticsLevel& level);

// The statistics rows of the finished, enabled tasks that `taskCondition` admits (an SQL
// condition on SYS_INST_TASKS, e.g. "TASK_ID=?1"), one per key of the level: the key columns,
// then STAT_Count, STAT_Timed, STAT_Minutes, STAT_Longest and STAT_Overdue. kByIds: the
// condition names the tasks by id, and the ids lead the query (see the definition).
enum class TaskCondition { kAny, kByIds };
CString StatisticsRowsSql(const StatisticsLevel& level, const CString& taskCondition,
                          TaskCondition kind = TaskCondition::kAny);

// SQL conditions on SYS_INST_TASKS: the summary counts the task in a bucket before the month
// `month` (yyyymm), or before the hour `hour` of the day `day` (yyyymmdd). The buckets are those of
// the creation time rounded to the second, as the summary's are.
CString CountedBeforeMonth(int month);
CString CountedBeforeHour(int day, int hour);

// Recounts SYS_INST_QUEUES, SYS_INST_GONE_INITIATORS and SYS_INST_STATS from the instance tables
// (in the caller's transaction, if any); no task is left pending (SYS_INST_STATS_PENDING).
void RebuildTallies(Connection& connection);

// Brings a database made by an older version up to date in one transaction: the tables and
// indexes of the schema it lacks, the triggers, the tallies rebuilt, and the notice texts still
// at an older version's default replaced with this version's (UpgradeNoticeTexts). Throws DbError
// and leaves the database as it was when a statement fails.
void UpgradeDatabase(Connection& connection);

}  // namespace tessaron::server
