// Performance statistics over finished tasks: per workflow, the average minutes from a task's
// creation to its finish; within a workflow, per node, the average minutes its processing steps
// waited from receipt to processing; within a node, the same per handler. Each list is one
// grouped statement, limited to the tasks the asking user may read and, when `months` is
// positive, to tasks created in the last that many months (from the clock). Steps that a system
// action ended never count. The whole months come from the statistics summary, at the coarsest
// level that answers the list (per node, or per handler, unless the reader's permission names
// initiators; then per initiator and node over the whole history, or per initiator, node and
// handler by month), so a list costs what the summary's rows of the period cost, not what the
// history holds nor how many people start and handle the tasks. The few finished tasks that wait
// to be folded into the summary (TaskStatistics.h) are read from the history beside it.
#pragma once

#include "foundation/records/InstanceRecords.h"
#include "platform/containers/Arrays.h"
#include "platform/db/Database.h"
#include "platform/text/String.h"
#include "platform/time/Clock.h"
#include "server/directory/TaskServices.h"
#include "server/sql/Rows.h"

namespace tessaron::server {

class CUser;
class CWorkflow;

class CPerfItem : public CBPerfItem {
public:
    CPerfItem() = default;
    // From the current row: column 1 the name (text), 2 the average minutes, 3 the count (whole
    // numbers); a value of another type (NULL included) keeps the default.
    explicit CPerfItem(const Row& row);
};

// Where the statistics are read: the summary (SYS_INST_STATS) for the whole months of the period
// and the history only for the tasks of its first, partial month; or the history alone (the
// tests compare the two).
enum class PerfSource { kSummary, kHistory };

// `order` is the output column to sort by (1 name, 2 average time, 3 count; clamped to 1..3);
// `ascending` non-zero sorts ascending, zero descending; rows alike in that column go by name.
// Each operation appends one row per group. A workflow's full name is "category\name".
class CPerfItems : public CArray<CPerfItem> {
public:
    void OpenRoot(int slot, Connection& conn, TaskServices& tasks, const CUser& user, int months,
                  int order, int ascending, const RuntimeClock& clock,
                  PerfSource source = PerfSource::kSummary);
    void OpenFlow(int slot, Connection& conn, TaskServices& tasks, const CUser& user,
                  const CWorkflow& workflow, int months, int order, int ascending,
                  const RuntimeClock& clock, PerfSource source = PerfSource::kSummary);
    void OpenNode(int slot, Connection& conn, TaskServices& tasks, const CUser& user,
                  const CWorkflow& workflow, const CString& node, int months, int order,
                  int ascending, const RuntimeClock& clock,
                  PerfSource source = PerfSource::kSummary);
};

}  // namespace tessaron::server
