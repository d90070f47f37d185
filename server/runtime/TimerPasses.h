// The timer thread's passes over the database: deadlines (the timeout pass), reminders (the
// reminder pass) and scheduled starts (the schedule pass), run once a cycle within working time,
// on the timer's own connection and cache slot, with "now" from the runtime's clock.
//
// Locks: the timer never waits for a session's transaction. Its connection fails at once on a
// lock held elsewhere; the piece of work that met it is rolled back and left as it was, to be
// tried again at the next pass. Each deadline and each counted reminder is one short unit of
// work (server/store/UnitOfWork.h); a schedule pass is one unit with a unit in a savepoint per
// schedule. The rows a unit writes in cached tables are followed by the caches, published to
// every slot at its commit and put back at its rollback. When a timer transaction ends, requests
// parked on its locks are woken.
//
// Several servers over one database: the passes run on the one that holds the timer
// (TimerLease.h), and each reminder is claimed before it is sent: counted in a transaction of its
// own, committed, and only then handed to the mail server, so that a server that read the same
// due step, or one that takes over, finds it counted. A server that dies between its claim and
// the mail loses that reminder rather than have it sent twice. A reminder the mail server does not
// take is logged, its claim given back, and tried again at the next pass. Deadlines and schedules
// are re-checked under their row locks before they are acted on. The notices of a deadline's
// processing or of a schedule's starts leave through the runtime's outbox after the commit, from
// the server that committed it.
//
// Durability: a reminder, or an adapter a piece of work prepared, goes out only once the commits
// written so far are on the disk (the environment's horizon): what the pass read may come from one
// whose log is not yet synced. After a failed sync the pass ends with nothing sent and its items
// left as they were (logged), for the server that starts again on what the disk holds.
//
// Thread safety: the passes run on the timer thread; the context belongs to it, except the task
// services it names, which the worker uses at the same time (they hold no state).
#pragma once

#include <chrono>
#include <functional>
#include <stop_token>
#include <vector>

#include "foundation/protocol/ErrorCodes.h"
#include "platform/db/Database.h"
#include "server/directory/TaskServices.h"
#include "server/runtime/RuntimeCall.h"
#include "server/runtime/TimerLease.h"

namespace tessaron::server {

class WorkflowRuntime;

struct TimerContext {
    TimerContext(const RuntimeEnvironment& environment, TaskServices& services)
        : env(environment), taskServices(services) {}

    const RuntimeEnvironment& env;
    // What the directory asks of tasks and steps while the passes resolve users and templates
    // (not owned: the server's are the runtime's, shared with the dispatcher).
    TaskServices& taskServices;
    std::stop_token stop;
    // Hands notices to the mail server (after their work has committed).
    std::function<void(std::vector<CMailMessage>)> sendNotices;
    // A timer transaction has ended: requests parked on its locks may go on.
    std::function<void()> transactionEnded;
    // The pause between two reminders, so that the mail server is not flooded.
    std::chrono::milliseconds reminderPause{100};
    // Tests: called on the timer thread after a reminder's claim has committed, before its mail
    // is handed over (the step's id); what it throws ends the pass with the claim kept, as a
    // server that dies there.
    std::function<void(LONG step)> beforeSend;
    // Tests: called on the timer thread before a pass waits until the commits written so far are
    // on the disk, that is before it acts outside the database on what it read.
    std::function<void()> beforeSyncWait;
    // Tests: called on the timer thread before each transaction of a pass commits; what it throws
    // rolls that transaction back as a failure of the pass (a CBPException as the item's own).
    std::function<void()> beforeCommit;
};

// Each returns 1 when the pass went through every due item, 0 when it ended early (stopped, a
// database failure, which is logged) or left an item to the next pass (a lock held elsewhere).
BOOL RunTimeoutPass(int slot, Connection& conn, TimerContext& timer);
BOOL RunReminderPass(int slot, Connection& conn, TimerContext& timer);
BOOL RunSchedulePass(int slot, Connection& conn, TimerContext& timer);

// One cycle: when this server holds the timer (the lease's connection, kept from cycle to cycle
// on PostgreSQL) and within working time (the runtime's clock and the working calendar), runs the
// timeout, reminder and schedule passes in this order on the lease's connection. A connection
// that cannot be opened ends the cycle (logged).
void RunTimerCycle(int slot, TimerLease& lease, TimerContext& timer);
// The same with a lease of this cycle alone (its connection opened with `open`, closed after).
void RunTimerCycle(int slot, const std::function<void(Connection&)>& open, TimerContext& timer);

// The pass of the server's timer thread over the runtime: its environment, its task services, its
// outbox for the notices, its wake for parked requests, and a lease kept from cycle to cycle;
// `open` opens the timer's connection.
std::function<void(int slot, std::stop_token stop)> MakeTimerPass(
    WorkflowRuntime& runtime, std::function<void(Connection&)> open);

}  // namespace tessaron::server
