// The statistics summary (SYS_INST_STATS) kept in step with the tasks and steps the runtime
// writes: before a write that may change what a task adds to the statistics, its rows are taken
// out of the summary; after it, they are put back as they now are. Both run on the write's own
// connection, so they commit or roll back with it. A task adds nothing until it is finished.
#pragma once

#include "platform/db/Database.h"

namespace tessaron::server::statistics {

// True when the task adds to the statistics now (finished and enabled).
bool Counted(Connection& conn, LONG taskId);
// Takes the task's rows out of the summary (nothing when it does not count).
void Leave(Connection& conn, LONG taskId);
// Puts the task's rows into the summary (nothing when it does not count).
void Enter(Connection& conn, LONG taskId);

}  // namespace tessaron::server::statistics
