// The tallies of the instance tables: the queue counts of SYS_INST_QUEUES, which the database's
// triggers keep, and the statistics summary of SYS_INST_STATS, which the runtime writes beside
// every task and step it writes (server/runtime/TaskStatistics.h). Both can be rebuilt from the
// instance tables, and a database made before they existed is brought up to date here.
#pragma once

#include "platform/db/Database.h"
#include "platform/text/String.h"

namespace tessaron::server {

// Creates (or replaces) the triggers that keep SYS_INST_QUEUES in step with every insert, update
// and delete of SYS_INST_PRCS and SYS_INST_SHARE. CreateDatabase calls it.
void InstallQueueTriggers(Connection& connection);

// The statistics rows of the finished, enabled tasks that `taskCondition` admits (an SQL
// condition on SYS_INST_TASKS, e.g. "TASK_ID=?1"), one per summary key: the columns STAT_WfCat,
// STAT_WfName, STAT_Initiator, STAT_Month, STAT_Kind, STAT_Node, STAT_Handler, STAT_Count,
// STAT_Timed, STAT_Minutes in that order.
CString StatisticsRowsSql(const CString& taskCondition);

// Recounts SYS_INST_QUEUES and SYS_INST_STATS from the instance tables (in the caller's
// transaction, if any).
void RebuildTallies(Connection& connection);

// Brings a database made by an older version up to date in one transaction: the tables and
// indexes of the schema it lacks, the triggers, and the tallies rebuilt. Throws DbError and
// leaves the database as it was when a statement fails.
void UpgradeDatabase(Connection& connection);

}  // namespace tessaron::server
