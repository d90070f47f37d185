// The statistics summary (SYS_INST_STATS and its coarser levels) kept in step with the tasks and
// steps the runtime writes: before a write that may change what a task adds to the statistics,
// its rows are read; after it, the summary moves by the difference. Both run on the write's own
// connection, so they commit or roll back with it. A task adds nothing until it is finished.
#pragma once

#include <vector>

#include "platform/db/Database.h"

namespace tessaron::server::statistics {

// One summary row that a task adds at one level: the level, its key, then what it adds.
struct TaskRow {
    int level = 0;
    std::vector<CComVariant> key;
    LONG count = 0, timed = 0, minutes = 0, overdue = 0;
    CComVariant longest;  // VT_NULL without a timed row
};

// A write of a task or of its steps, seen by the summary. Made before the write (it reads what
// the task adds now); Apply() after it writes the difference. A bucket whose longest time the task
// held and no longer holds is counted again from the history of its workflow and month.
class TaskChange {
public:
    // `stepsOnly`: the write touches only the task's steps, so a task that does not count now
    // (open or disabled) will not count after it either: one key lookup, then nothing.
    TaskChange(Connection& conn, LONG taskId, bool stepsOnly = false);
    void Apply();

    // A task written for the first time (it added nothing before).
    static void Entered(Connection& conn, LONG taskId);

private:
    TaskChange(Connection& conn, LONG taskId, std::vector<TaskRow> before);

    Connection& conn_;
    LONG taskId_;
    bool inert_ = false;
    std::vector<TaskRow> before_;
};

}  // namespace tessaron::server::statistics
