// The statistics summary (SYS_INST_STATS and its coarser levels) kept in step with the tasks and
// steps the runtime writes, on the write's own connection, so that it commits or rolls back with
// it. A task adds nothing until it is finished (and enabled).
//
// When a task comes to count (it finishes, or a finished one is enabled), nothing of the summary is
// written: the task joins the pending tasks (SYS_INST_STATS_PENDING), whose rows the summary does
// not hold and the statistics read from their history. Once kFoldAt tasks wait, the write that
// adds the last one folds them all in: what they add is read from their rows and their steps in
// one query per 32 tasks and added to each level by statements that make or add to the level's
// rows (the greater longest time kept), nothing of the summary read. A pending task's later writes
// change nothing here: it is read as it is when it is folded.
//
// A write to a task that the summary holds (a reopen, a disable, a delete, a step changed after the
// finish) reads what the task adds before and after it and moves the summary by the difference; a
// bucket whose longest time the task held and no longer holds is counted again from the history of
// its workflow and month.
#pragma once

#include <optional>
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

// A write of a task or of its steps, seen by the summary. Made before the write (it reads whether
// the task counts, and when it does, what it adds now); Apply() after it writes the difference.
class TaskChange {
public:
    // `stepsOnly`: the write touches only the task's steps, so a task that does not count now
    // (open or disabled) will not count after it either: one key lookup, then nothing.
    TaskChange(Connection& conn, LONG taskId, bool stepsOnly = false);
    // A task the caller holds as stored, which does not count before the write (open or
    // disabled): nothing is read now, and whether it waits among the pending tasks is asked only
    // if it comes to count.
    struct Uncounted {};
    TaskChange(Connection& conn, LONG taskId, Uncounted);
    // `countsNow`: whether the task counts after the write, when the caller knows it (it wrote the
    // task's finished and enabled flags); otherwise it is read.
    void Apply(std::optional<bool> countsNow = std::nullopt);

    // A task written for the first time (it added nothing before).
    static void Entered(Connection& conn, LONG taskId);

private:
    Connection& m_conn;
    LONG m_taskId;
    bool m_inert = false;
    bool m_counted = false;  // the summary held the task before the write
    bool m_pending = false;  // the task was pending before the write
    bool m_pendingAsked =
        true;  // m_pending was read (else it is asked when the task comes to count)
    std::vector<TaskRow> m_before;
};

// Folds every pending task into the summary: afterwards the summary alone holds what every
// counting task adds.
void FoldPending(Connection& conn);

}  // namespace tessaron::server::statistics
