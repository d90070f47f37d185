#include "server/runtime/TimerPasses.h"

#include <condition_variable>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "foundation/records/BPException.h"
#include "platform/log/EventLog.h"
#include "server/definitions/Schedules.h"
#include "server/runtime/Proc.h"
#include "server/runtime/ScheduleStarts.h"
#include "server/runtime/Task.h"
#include "server/runtime/TimerCounts.h"
#include "server/runtime/WorkCalendar.h"
#include "server/runtime/WorkflowRuntime.h"
#include "server/store/TableCache.h"
#include "server/store/UnitOfWork.h"

namespace tessaron::server {
namespace {

// A failure that is not the action's own (the database gone, a statement the backend refuses):
// it ends the pass; the remaining items wait for the next cycle.
struct PassFailure {
    std::string text;
};

enum class Outcome {
    Done,    // committed
    Busy,    // a lock held elsewhere: rolled back, left for the next pass
    Failed,  // the work raised CBPException: rolled back
};

std::string TextOf(std::exception_ptr error) {
    try {
        std::rethrow_exception(error);
    } catch (const PassFailure& f) {
        return f.text;
    } catch (const CBPException& e) {
        return e.GetDescription().ToUtf8();
    } catch (const std::exception& e) {
        return e.what();
    } catch (...) {
        return "unknown failure";
    }
}

void Ended(TimerContext& timer) {
    if (timer.transactionEnded) timer.transactionEnded();
}

// What the pass read may come from a commit whose log is not yet synced: nothing acts on it outside
// the database before it is on the disk. A failed sync is no failure of the item (its deadline or
// reminders are not given up): it ends the pass, and the server stops.
void AwaitRead(const TimerContext& timer) {
    if (timer.beforeSyncWait) timer.beforeSyncWait();
    if (!AwaitDurable(timer.env)) throw PassFailure{LogSyncFailed().GetDescription().ToUtf8()};
}

// Runs the adapters the work prepared, once what it read is on the disk.
void RunPreparedAdapters(const TimerContext& timer, const RuntimeCall& rt) {
    if (rt.adapters.empty()) return;
    AwaitRead(timer);
    for (const AdapterJob& job : rt.adapters) job.run();
}

// A pass's transaction is about to commit (tests: what the hook throws rolls it back).
void BeforeCommit(const TimerContext& timer) {
    if (timer.beforeCommit) timer.beforeCommit();
}

// The notices the work prepared leave after the commit of its unit.
void DeferNotices(UnitOfWork& unit, TimerContext& timer, RuntimeCall& rt) {
    if (rt.notices.empty() || !timer.sendNotices) return;
    unit.Defer([&timer, notices = std::move(rt.notices)]() mutable {
        timer.sendNotices(std::move(notices));
    });
}

// The failure a unit met, once it is undone: Busy (a lock held elsewhere), Failed (a
// CBPException of the work, its text in `failure`), or anything else thrown as PassFailure.
Outcome Undone(const UnitOfWork& unit, std::exception_ptr error, std::string* failure) {
    if (unit.Busy()) return Outcome::Busy;
    try {
        std::rethrow_exception(error);
    } catch (const CBPException& e) {
        if (failure != nullptr) *failure = e.GetDescription().ToUtf8();
        return Outcome::Failed;
    } catch (...) {
        throw PassFailure{TextOf(error)};
    }
}

// Runs `work` in a unit of work of its own (the write lock taken at its begin), with the adapters
// it prepared run before the commit and its notices handed over after it. A CBPException of the
// work gives Failed with its text in `failure`; a lock met gives Busy; anything else throws
// PassFailure.
template <class Work>
Outcome InTransaction(int slot, Connection& conn, TimerContext& timer, Work&& work,
                      std::string* failure = nullptr) {
    UnitOfWork unit(slot, conn);
    RuntimeCall rt(slot, conn, timer.env, CString(), timer.taskServices);
    try {
        unit.Begin(TransactionStart::kWrite);
        work(rt);
        RunPreparedAdapters(timer, rt);
        DeferNotices(unit, timer, rt);
        BeforeCommit(timer);
        unit.Commit();
    } catch (...) {
        unit.Rollback();
        Ended(timer);
        return Undone(unit, std::current_exception(), failure);
    }
    Ended(timer);
    return Outcome::Done;
}

// The steps a query selects, read whole before any is acted on.
CProcs ReadSteps(Connection& conn, const CString& sql, const SqlParams& params) {
    CProcs steps;
    QueryRows(conn, sql, params, [&](const Row& row) { steps.Add(CProc(row)); });
    return steps;
}

// Clears one of the step's timer columns outside a transaction, so that the timer leaves it
// alone from now on. A failure (a lock held elsewhere included) is ignored: the step comes back
// at the next pass and is given up then.
void ClearColumn(Connection& conn, TimerContext& timer, LONG id, const char16_t* column) {
    try {
        conn.Execute(FormatString(u"UPDATE SYS_INST_PRCS SET %s=NULL WHERE PRC_ID=?", column),
                     SqlParams{CComVariant(id)});
    } catch (...) {
    }
    Ended(timer);
}

void LogGivenUp(const char* what, LONG id, const std::string& reason) {
    const std::string strings[] = {what, std::to_string(id), reason};
    LogEvent(kEventTimerStepGivenUp, {}, strings);
}

void LogPassFailure(const char* pass, const std::string& text) {
    LogComError(kDbGenericError, "kaServer", text, pass);
}

// Runs a whole pass; what ends it early is logged under the pass's name and leaves it
// incomplete (FALSE), to be tried again at the next cycle.
template <class Pass>
BOOL RunLogged(const char* name, Pass&& pass) {
    try {
        return pass();
    } catch (const PassFailure& f) {
        LogPassFailure(name, f.text);
    } catch (
        const DbError& e) {  // a timer pass has no request: its failure is logged, not answered
        LogComError(e.Code(), e.Source().ToUtf8(), e.Description().ToUtf8(), name);
    } catch (const CBPException& e) {  // a statement's failure carries the database's code
        LogComError(static_cast<HRESULT>(e.GetErrCode()), e.GetSource().ToUtf8(),
                    e.GetDescription().ToUtf8(), name);
    } catch (const std::exception& e) {
        LogPassFailure(name, e.what());
    }
    return FALSE;
}

// Waits the pause unless the timer is stopped first; false when stopped.
bool Pause(TimerContext& timer, std::chrono::milliseconds pause) {
    if (timer.stop.stop_requested()) return false;
    if (pause.count() <= 0) return true;
    std::mutex mutex;
    std::condition_variable_any cv;
    std::unique_lock lock(mutex);
    cv.wait_for(lock, timer.stop, pause, [] { return false; });
    return !timer.stop.stop_requested();
}

// Whether a step is due for a reminder at ?1 ("now"): its first after the first reminder time,
// the next ones at their interval after the last (the minutes between them counted at minute
// boundaries).
constexpr const char16_t* kReminderDue =
    u"PRC_Finished=0 and PRC_ExpireNotifyFrom IS NOT NULL and "
    u"((PRC_NotifyCount = 0 and ?1 > PRC_ExpireNotifyFrom) or "
    u"(PRC_NotifyCount > 0 and PRC_NotifyEvery>0.09 and "
    u"DATEDIFF(Minute, PRC_LastNotifyTime, ?1) / 60.0 >= PRC_NotifyEvery))";

// The reminder of one due step, composed without a transaction: sending must not hold a lock
// that clients need. None when the step is gone or finished, or when composing it failed: a
// lock held elsewhere leaves it to the next pass (`busy`), any other failure gives its reminders
// up.
std::optional<CMailMessage> ComposeReminder(int slot, Connection& conn, TimerContext& timer,
                                            CProc& step, LONG id, bool& busy) {
    UnitOfWork unit(slot, conn);
    RuntimeCall rt(slot, conn, timer.env, CString(), timer.taskServices);
    try {
        step.Open(conn, id);
        if (!step.IsValid() || step.PRC_Finished) return std::nullopt;
        return step.ComposeReminder(rt);
    } catch (const CBPException& e) {
        busy = unit.Busy();
        if (busy) return std::nullopt;  // tried again at the next pass
        LogGivenUp("reminders", id, e.GetDescription().ToUtf8());
        ClearColumn(conn, timer, id, u"PRC_ExpireNotifyFrom");
        return std::nullopt;
    }
}

// Claims the step's reminder before it is sent: counts it, in a transaction of its own, if the
// step is still due and no one has counted one since `step` was read. Several servers may run
// the pass over one database (one at a time, but one may have read the list before another took
// over): only the one whose claim commits sends, and a server that dies after its claim loses
// that reminder rather than have it sent twice. Done: claimed; Busy: a lock held elsewhere;
// Failed: someone else was first, or the step is no longer due.
Outcome ClaimReminder(int slot, Connection& conn, TimerContext& timer, const CProc& step,
                      const COleDateTime& at) {
    bool claimed = false;
    const Outcome outcome = InTransaction(slot, conn, timer, [&](RuntimeCall& rt) {
        claimed = rt.conn.Execute(CString(u"UPDATE SYS_INST_PRCS SET "
                                          u"PRC_NotifyCount=PRC_NotifyCount+1, "
                                          u"PRC_LastNotifyTime=?1 WHERE PRC_ID=?2 AND "
                                          u"PRC_NotifyCount=?3 AND ") +
                                      kReminderDue,
                                  SqlParams{CComVariant(at), CComVariant(step.PRC_ID),
                                            CComVariant(step.PRC_NotifyCount)}) == 1;
    });
    if (outcome == Outcome::Done && !claimed) return Outcome::Failed;
    return outcome;
}

// Gives back a claim whose mail the mail server did not take, so that the reminder is tried
// again at the next pass: the count and time as they were, unless the step changed since. A
// failure here loses this reminder (logged by the caller's event), never doubles it.
void GiveBackReminder(Connection& conn, TimerContext& timer, const CProc& step,
                      const COleDateTime& at) {
    try {
        const CComVariant last = step.PRC_LastNotifyTime.m_dt == 0.0
                                     ? CComVariant()
                                     : CComVariant(step.PRC_LastNotifyTime);
        conn.Execute(CString(u"UPDATE SYS_INST_PRCS SET PRC_NotifyCount=?1, "
                             u"PRC_LastNotifyTime=?2 WHERE PRC_ID=?3 AND PRC_NotifyCount=?4 AND "
                             u"PRC_LastNotifyTime=?5"),
                     SqlParams{CComVariant(step.PRC_NotifyCount), last, CComVariant(step.PRC_ID),
                               CComVariant(step.PRC_NotifyCount + 1), CComVariant(at)});
    } catch (...) {
    }
    Ended(timer);
}

// Composes, claims and sends the reminder of one due step; false when it is left to the next
// pass (a lock held elsewhere, a mail server that did not take it).
bool RemindOnce(int slot, Connection& conn, TimerContext& timer, LONG id) {
    CProc step;
    bool busy = false;
    const std::optional<CMailMessage> reminder = ComposeReminder(slot, conn, timer, step, id, busy);
    if (!reminder) return !busy;
    // A handler without an address gets nothing, nor does anyone without a mail server; the
    // step is selected again.
    const mail::SmtpSettings smtp = timer.env.smtp.Get();
    if (!reminder->HasRecipientAddress() || !smtp.IsConfigured()) return true;
    AwaitRead(timer);
    const COleDateTime at = timer.env.clock->Now();
    const Outcome claim = ClaimReminder(slot, conn, timer, step, at);
    if (claim == Outcome::Busy) return false;
    if (claim == Outcome::Failed) return true;  // counted by someone else, or no longer due
    if (timer.beforeSend) timer.beforeSend(step.PRC_ID);
    try {
        reminder->Send(smtp);
    } catch (const CBPException& e) {
        // The mail server did not take it: the claim is given back and it is tried again.
        GiveBackReminder(conn, timer, step, at);
        const std::string strings[] = {reminder->m_strSubject.ToUtf8(),
                                       CString(step.PRC_ProcUser).ToUtf8(),
                                       e.GetDescription().ToUtf8()};
        LogEvent(kEventNoticeNotSent, {}, strings);
        return false;
    }
    return true;
}

// Starts one due schedule in a savepoint of the pass's unit; false when it did not start (undone,
// due again at the next pass). A PassFailure ends the whole pass.
bool StartDue(int slot, Connection& conn, TimerContext& timer, UnitOfWork& pass,
              CSchema& schedule) {
    // Inside the pass's transaction: what earlier schedules wrote counts as its own.
    UnitOfWork unit(slot, conn, pass.Ledger());
    RuntimeCall rt(slot, conn, timer.env, CString(), timer.taskServices);
    unit.Savepoint();
    try {
        if (ClaimSchedule(rt, schedule)) StartSchedule(rt, schedule);
        RunPreparedAdapters(timer, rt);
        DeferNotices(unit, timer, rt);
        unit.Release();
        return true;
    } catch (const PassFailure&) {
        unit.HandOver();  // rolled back with the whole pass
        throw;
    } catch (const std::exception&) {
        // This schedule's starts are undone; the others stay. It is due again next pass.
        const std::string reason = TextOf(std::current_exception());
        if (!unit.RollbackToSavepoint()) throw PassFailure{reason};
        if (!unit.Busy()) {
            const std::string strings[] = {CString(schedule.SCHEMA_Name).ToUtf8(), reason};
            LogEvent(kEventScheduleNotStarted, {}, strings);
        }
        return false;
    }
}

}  // namespace

BOOL RunTimeoutPass(int slot, Connection& conn, TimerContext& timer) {
    return RunLogged("timeout pass", [&]() -> BOOL {
        const COleDateTime now = timer.env.clock->Now();
        const CProcs due = ReadSteps(
            conn,
            CString(u"select * from SYS_INST_PRCS WHERE PRC_Finished = 0 and PRC_ExpireProcFrom "
                    u"is not null and PRC_ExpireProcFrom <= ? order by PRC_ID"),
            SqlParams{CComVariant(now)});
        BOOL complete = TRUE;
        for (const CProc& listed : due) {
            if (timer.stop.stop_requested()) return FALSE;
            std::string failure;
            const Outcome outcome = InTransaction(
                slot, conn, timer,
                [&](RuntimeCall& rt) {
                    // A client may have processed the step since the list was read; its task is
                    // locked first, as a client's change of it would lock it.
                    CProc step;
                    if (!CTask::LockTaskOfStep(rt.conn, listed.PRC_ID)) return;
                    step.Open(rt.conn, listed.PRC_ID);
                    if (!step.IsValid() || step.PRC_Finished ||
                        step.PRC_ExpireProcFrom.m_dt == 0.0 || step.PRC_ExpireProcFrom > rt.Now())
                        return;
                    step.OnTimeout(rt);
                },
                &failure);
            if (outcome == Outcome::Busy) complete = FALSE;
            if (outcome == Outcome::Failed) {
                // The step keeps its state and is timed out at most once.
                LogGivenUp("deadline", listed.PRC_ID, failure);
                ClearColumn(conn, timer, listed.PRC_ID, u"PRC_ExpireProcFrom");
            }
        }
        return complete;
    });
}

BOOL RunReminderPass(int slot, Connection& conn, TimerContext& timer) {
    return RunLogged("reminder pass", [&]() -> BOOL {
        BOOL complete = TRUE;
        const COleDateTime now = timer.env.clock->Now();
        const CProcs due = ReadSteps(
            conn,
            CString(u"select * from SYS_INST_PRCS where ") + kReminderDue + u" order by PRC_ID",
            SqlParams{CComVariant(now)});
        bool first = true;
        for (const CProc& listed : due) {
            if (!first && !Pause(timer, timer.reminderPause)) return FALSE;
            if (timer.stop.stop_requested()) return FALSE;
            first = false;
            if (!RemindOnce(slot, conn, timer, listed.PRC_ID)) complete = FALSE;
        }
        return complete;
    });
}

BOOL RunSchedulePass(int slot, Connection& conn, TimerContext& timer) {
    BOOL complete = TRUE;
    UnitOfWork pass(slot, conn);
    try {
        pass.Begin(TransactionStart::kWrite);
        CSchemas schedules;
        schemas::Open(slot, conn, schedules);
        const COleDateTime now = timer.env.clock->Now();
        for (CSchema& schedule : schedules) {
            if (timer.stop.stop_requested()) {
                complete = FALSE;
                break;
            }
            if (schema::IsDue(schedule, now) && !StartDue(slot, conn, timer, pass, schedule))
                complete = FALSE;
        }
        BeforeCommit(timer);
        pass.Commit();
    } catch (...) {
        const std::exception_ptr error = std::current_exception();
        pass.Rollback();
        Ended(timer);
        // A lock held elsewhere at the begin: every schedule waits for the next pass.
        if (!pass.Busy()) LogPassFailure("schedule pass", TextOf(error));
        return FALSE;
    }
    Ended(timer);
    return complete;
}

void RunTimerCycle(int slot, TimerLease& lease, TimerContext& timer) {
    Connection* conn = lease.Hold();
    if (conn == nullptr) return;  // another server runs the passes, or no connection (logged)
    if (CWorkCalendar(*timer.env.clock).IsWorkingTime()) {
        TheTimerCounts().cycles.Add();
        RunTimeoutPass(slot, *conn, timer);
        if (!timer.stop.stop_requested()) RunReminderPass(slot, *conn, timer);
        if (!timer.stop.stop_requested()) RunSchedulePass(slot, *conn, timer);
    }
    lease.EndCycle();
}

void RunTimerCycle(int slot, const std::function<void(Connection&)>& open, TimerContext& timer) {
    TimerLease lease(open);
    RunTimerCycle(slot, lease, timer);
}

std::function<void(int, std::stop_token)> MakeTimerPass(WorkflowRuntime& runtime,
                                                        std::function<void(Connection&)> open) {
    auto timer = std::make_shared<TimerContext>(runtime.Environment(), runtime.Tasks());
    timer->sendNotices = [&runtime](std::vector<CMailMessage> notices) {
        runtime.SendNotices(std::move(notices));
    };
    timer->transactionEnded = [&runtime] { runtime.Wake(); };
    // Kept from cycle to cycle: on PostgreSQL its connection holds the timer lock.
    auto lease = std::make_shared<TimerLease>(std::move(open));
    return [timer, lease](int slot, std::stop_token stop) {
        timer->stop = std::move(stop);
        RunTimerCycle(slot, *lease, *timer);
    };
}

}  // namespace tessaron::server
