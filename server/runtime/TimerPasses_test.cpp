// The timer's passes over a real database (SQLite and PostgreSQL) with a fixed clock: deadlines
// inside and outside working time and by each expiry setting, reminders at their intervals (and
// a mail server that refuses one), scheduled starts per cycle, and a lock held by a session's
// open transaction. Mails are read back from a loopback SMTP sink; the adapter of a deadline's
// processing writes into a second SQLite database.
#include "server/runtime/TimerPasses.h"

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <functional>
#include <initializer_list>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <ostream>
#include <stdexcept>
#include <thread>

#include "platform/net/testing/LoopbackPort.h"
#include "server/definitions/FlowDefinition.h"
#include "server/definitions/Schedules.h"
#include "server/definitions/Workflow.h"
#include "server/definitions/testing/DefinitionsTestSupport.h"
#include "server/runtime/ScheduleStarts.h"
#include "server/runtime/Task.h"
#include "server/runtime/TimerLease.h"
#include "server/runtime/testing/RuntimeFixture.h"
#include "server/store/TableCache.h"

namespace tessaron::server {
namespace {

using server::CProc;
using server::CProcs;
using server::CTask;
using server::RuntimeCall;
using server::TimerContext;

// Monday 4 March 2024; the days of that week follow.
COleDateTime Day(int day, int hour, int minute = 0) {
    return COleDateTime(2024, 3, day, hour, minute, 0);
}
std::string Text(const COleDateTime& when) {
    return when.Format(CString(u"%Y-%m-%d %H:%M")).ToUtf8();
}
constexpr int kMonday = 4, kTuesday = 5, kThursday = 7, kFriday = 8, kSaturday = 9,
              kNextMonday = 11;

class TimerPassesTest : public testing::RuntimeFixture {
protected:
    TimerPassesTest() : RuntimeFixture("timer") {}

    void SetUp() override {
        RuntimeFixture::SetUp();
        if (IsSkipped()) return;
        ASSERT_TRUE(Sink().Ok()) << Sink().Error();
        m_env = Environment(WriteProfile());
        m_env.smtp = SinkMail();
        Seed();
        m_timer = std::make_unique<TimerContext>(m_env, m_taskServices);
        m_timer->reminderPause = std::chrono::milliseconds(0);
        m_timer->sendNotices = [this](std::vector<CMailMessage> notices) {
            for (const CMailMessage& m : notices) m.Send(m_env.smtp.Get());
        };
        m_timer->transactionEnded = [this] { ++m_ended; };
    }

    void Seed() {
        AddAccounts({{u"reviewer", 0, u"EN"},
                     {u"manager", 0, u"CH"},
                     {u"intern", 0, u"EN"},
                     {u"voter1", 0, u"EN"},
                     {u"voter2", 0, u"EN"},
                     {u"starter", 0, u"EN"}});
        // Subjects that tell the notice kind and the language variant apart.
        for (int code : {207, 215, 217}) {
            Exec(FormatString(
                u"UPDATE SYS_BPS_SYSSETTINGS SET SETTING_VALUE=N'S%d <%%=sysTaskName%%>' "
                u"WHERE SETTING_CODE=%d",
                code, code));
            Exec(FormatString(
                u"UPDATE SYS_BPS_SYSSETTINGS SET SETTING_VALUE=N'CH%d <%%=sysTaskName%%>' "
                u"WHERE SETTING_CODE=%d",
                code, code + 10000));
        }
        MarkAllCachesForReload();
        SaveFixtureWorkflow();
    }

    long ArchiveRows() {
        Connection archive;
        archive.Open(ArchiveConnectionString());
        return Count(u"SELECT COUNT(*) FROM Archive", &archive);
    }
    void SetReviewExpiry(LONG procType) {
        Exec(FormatString(
            u"UPDATE SYS_BPS_NODES SET NODE_EP_ProcType=%d WHERE NODE_NodeName=N'Review'",
            procType));
        MarkAllCachesForReload();
    }

    // Starts a task as `account` at the clock's time: its Review step, returned.
    CProc StartTask(const char16_t* account, int days, LONG priority = 0) {
        RuntimeCall rt(0, m_setup, m_env, CString(account), m_taskServices);
        m_setup.BeginTrans();
        CWorkflow workflow = workflow::Open(0, m_setup, m_workflow.WF_Cat, m_workflow.WF_Name);
        workflow::LoadFullFlowDefine(0, m_setup, workflow);
        CFormFields fields;
        fields.Add(CFormField(CString(u"Leave.Days"), FormatString(u"%d", days)));
        fields.Add(CFormField(CString(u"Leave.Reason"), CString(u"holiday")));
        CProcs steps;
        const CUsers chosen;
        const CTask task = server::Post(rt, workflow, CString(u"Submit"), priority, fields,
                                        CString(), CString(u"memo"), &chosen, steps);
        m_setup.CommitTrans();
        EXPECT_EQ(steps.GetSize(), 1);
        return steps.GetSize() > 0 ? steps[0] : CProc();
    }
    CProc Stored(LONG id) {
        CProc step;
        step.Open(m_setup, id);
        return step;
    }
    CProcs Current(LONG taskId) {
        CProcs steps, current;
        steps.OpenOfTask(m_setup, taskId);
        steps.GetCurrent(current);
        return current;
    }

    std::function<void(Connection&)> Opener() {
        return [this](Connection& c) {
            c.SetOptions({.createDatabase = false,
                          .lockTimeout = std::chrono::milliseconds(0),
                          .keepSession = true});
            c.Open(m_db->ConnectionString());
        };
    }
    // A cycle at the given time, as the timer thread runs it.
    void CycleAt(const COleDateTime& when) {
        m_clock.Set(when);
        server::RunTimerCycle(kSlot, Opener(), *m_timer);
    }
    Connection& TimerConnection() {
        if (!m_timerConn.IsOpen()) Opener()(m_timerConn);
        return m_timerConn;
    }
    std::size_t Mails() { return Sink().Received().size(); }

    static constexpr int kSlot = 1;
    Connection m_timerConn;
    server::RuntimeEnvironment m_env;
    // The timer's passes are built alone here: they ask these of tasks and steps.
    SqlTaskServices m_taskServices;
    std::unique_ptr<TimerContext> m_timer;
    int m_ended = 0;
};

TEST_P(TimerPassesTest, ADeadlineReachedOutsideWorkingTimeIsHandledAtTheFirstWorkingCycle) {
    SetReviewExpiry(2);  // hand on to the next receiver
    m_clock.Set(Day(kThursday, 20));
    const CProc review = StartTask(u"intern", 3);
    ASSERT_EQ(review.PRC_ExpireProcFrom, Day(kFriday, 20)) << "24 hours of calendar time";
    ASSERT_EQ(review.PRC_ProcUser, CString(u"reviewer"));
    const std::size_t before = Mails();

    for (const COleDateTime& when :
         {Day(kFriday, 20), Day(kSaturday, 10), Day(kNextMonday, 8, 59)}) {
        CycleAt(when);
        EXPECT_FALSE(Stored(review.PRC_ID).PRC_Finished) << Text(when);
    }
    EXPECT_EQ(Mails(), before);

    CycleAt(Day(kNextMonday, 9));
    const CProc closed = Stored(review.PRC_ID);
    EXPECT_TRUE(closed.PRC_Finished);
    EXPECT_EQ(closed.PRC_SelActName, CString(u"sys_action_forward"));
    const CProcs current = Current(review.PRC_TaskID);
    ASSERT_EQ(current.GetSize(), 1);
    EXPECT_EQ(current[0].PRC_ProcUser, CString(u"manager"));
    EXPECT_EQ(current[0].PRC_ExpireProcFrom, Day(kNextMonday, 9) + COleDateTimeSpan(1.0));
    // The forwarded notice, after the commit, in the new handler's language.
    const auto mails = Sink().Received();
    ASSERT_EQ(mails.size(), before + 1);
    EXPECT_EQ(mails.back().rcptTo, std::vector<std::string>{"manager@example.test"});
    EXPECT_EQ(mails.back().Header("Subject").substr(0, 6), "CH207 ");
    EXPECT_GT(m_ended, 0) << "the end of the timer's transaction wakes parked requests";
}

TEST_P(TimerPassesTest, AnExpiredStepIsHandledByEachExpirySetting) {
    struct Case {
        LONG procType;
        const char16_t* closedWith;  // null: still open, its deadline cleared
        const char16_t* nextHandler;
        long archiveRows;
    };
    const Case cases[] = {
        {1, u"Approve", nullptr, 1},  // the automatic action; routing runs the adapter
        {2, u"sys_action_forward", u"manager", 0},  // handed on to the next receiver
        {3, nullptr, nullptr, 0},      // no link drawn for the timeout: given up, not retried
        {7, nullptr, u"reviewer", 0},  // unknown setting: the deadline is cleared
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.procType);
        SetReviewExpiry(c.procType);
        m_clock.Set(Day(kMonday, 9));
        const long archived = ArchiveRows();
        const CProc review = StartTask(u"intern", 3);
        m_clock.Set(Day(kTuesday, 9));
        server::RunTimeoutPass(kSlot, TimerConnection(), *m_timer);
        const CProc stored = Stored(review.PRC_ID);
        if (c.closedWith != nullptr) {
            EXPECT_EQ(stored.PRC_SelActName, CString(c.closedWith));
        } else {
            EXPECT_FALSE(stored.PRC_Finished);
            EXPECT_EQ(stored.PRC_ExpireProcFrom.m_dt, 0.0);
        }
        if (c.nextHandler != nullptr) {
            const CProcs current = Current(review.PRC_TaskID);
            ASSERT_EQ(current.GetSize(), 1);
            EXPECT_EQ(current[0].PRC_ProcUser, CString(c.nextHandler));
        }
        EXPECT_EQ(ArchiveRows() - archived, c.archiveRows);
        // Nothing is left for a later pass.
        EXPECT_EQ(Count(FormatString(u"SELECT COUNT(*) FROM SYS_INST_PRCS WHERE PRC_ID=%d AND "
                                     u"PRC_Finished=0 AND PRC_ExpireProcFrom IS NOT NULL",
                                     review.PRC_ID)),
                  0);
    }
}

TEST_P(TimerPassesTest, AFailingAdapterRollsTheDeadlinesProcessingBack) {
    SetReviewExpiry(1);
    const CProc review = StartTask(u"intern", 3);
    Connection archive;
    archive.Open(ArchiveConnectionString());
    archive.Execute(u"DROP TABLE Archive");
    m_clock.Set(Day(kTuesday, 9));
    server::RunTimeoutPass(kSlot, TimerConnection(), *m_timer);
    const CProc stored = Stored(review.PRC_ID);
    EXPECT_FALSE(stored.PRC_Finished) << "the processing was rolled back";
    EXPECT_EQ(stored.PRC_ExpireProcFrom.m_dt, 0.0) << "and the deadline given up";
    EXPECT_EQ(Count(FormatString(u"SELECT COUNT(*) FROM SYS_INST_PRCS WHERE PRC_TaskID=%d",
                                 review.PRC_TaskID)),
              2);
}

TEST_P(TimerPassesTest, RemindersGoOutAtTheirIntervalsAndSurviveARefusedMail) {
    // Review, priority normal: first reminder 4.5 hours after receipt, then every 2 hours.
    const CProc review = StartTask(u"intern", 3);
    ASSERT_EQ(review.PRC_ExpireNotifyFrom, Day(kMonday, 13, 30));
    Exec(FormatString(
        u"UPDATE SYS_BPS_USERS SET USER_Language=N'CH' WHERE USER_Account=N'reviewer'"));
    MarkAllCachesForReload();
    const std::size_t before = Mails();
    struct Step {
        COleDateTime when;
        bool refused;  // the mail server is unreachable
        std::size_t mails;
        LONG count;
    };
    const Step steps[] = {
        {Day(kMonday, 13, 30), false, 0, 0},  // due only strictly after the first time
        {Day(kMonday, 13, 31), false, 1, 1},
        {Day(kMonday, 15, 30), false, 1, 1},  // 119 minutes
        {Day(kMonday, 15, 31), false, 2, 2},
        {Day(kMonday, 17, 31), true, 2, 2},  // refused: not counted, reminders go on
        {Day(kMonday, 17, 32), false, 3, 3},
    };
    server::RuntimeEnvironment unreachable = m_env;
    mail::SmtpSettings refusingServer = m_env.smtp.Get();
    refusingServer.port = static_cast<int>(testing::FreeLoopbackPort());
    unreachable.smtp = refusingServer;  // a value of its own, not the shared one
    for (const Step& s : steps) {
        SCOPED_TRACE(Text(s.when));
        m_clock.Set(s.when);
        TimerContext refusing(unreachable, m_taskServices);
        TimerContext& timer = s.refused ? refusing : *m_timer;
        server::RunReminderPass(kSlot, TimerConnection(), timer);
        EXPECT_EQ(Mails() - before, s.mails);
        const CProc stored = Stored(review.PRC_ID);
        EXPECT_EQ(stored.PRC_NotifyCount, s.count);
        EXPECT_NE(stored.PRC_ExpireNotifyFrom.m_dt, 0.0);
    }
    EXPECT_EQ(Stored(review.PRC_ID).PRC_LastNotifyTime, Day(kMonday, 17, 32));
    const auto mails = Sink().Received();
    ASSERT_FALSE(mails.empty());
    EXPECT_EQ(mails.back().rcptTo, std::vector<std::string>{"reviewer@example.test"});
    EXPECT_EQ(mails.back().Header("Subject").substr(0, 6), "CH215 ") << "the handler's language";

    // A finished step gets no more reminders.
    m_clock.Set(Day(kTuesday, 10));
    Exec(FormatString(u"UPDATE SYS_INST_PRCS SET PRC_Finished=1 WHERE PRC_ID=%d", review.PRC_ID));
    server::RunReminderPass(kSlot, TimerConnection(), *m_timer);
    EXPECT_EQ(Mails() - before, 3u);
}

TEST_P(TimerPassesTest, ALockHeldByASessionIsSkippedAndRetriedAtTheNextPass) {
    SetReviewExpiry(2);
    const CProc review = StartTask(u"intern", 3);
    m_clock.Set(Day(kTuesday, 9));
    Connection session;
    session.SetOptions({.createDatabase = false, .lockTimeout = std::chrono::milliseconds(0)});
    session.Open(m_db->ConnectionString());
    session.BeginTrans(TransactionStart::kWrite);
    session.Execute(
        FormatString(u"UPDATE SYS_INST_PRCS SET PRC_Note=N'busy' WHERE PRC_ID=%d", review.PRC_ID));

    EXPECT_FALSE(server::RunTimeoutPass(kSlot, TimerConnection(), *m_timer));
    CProc stored = Stored(review.PRC_ID);
    EXPECT_FALSE(stored.PRC_Finished);
    EXPECT_NE(stored.PRC_ExpireProcFrom.m_dt, 0.0) << "skipped, not given up";
    if (GetParam() == DbBackend::SQLite) {
        EXPECT_FALSE(server::RunSchedulePass(kSlot, TimerConnection(), *m_timer))
            << "a schedule pass cannot take the write lock either";
    }

    session.RollbackTrans();
    EXPECT_TRUE(server::RunTimeoutPass(kSlot, TimerConnection(), *m_timer));
    stored = Stored(review.PRC_ID);
    EXPECT_TRUE(stored.PRC_Finished);
    EXPECT_EQ(stored.PRC_SelActName, CString(u"sys_action_forward"));
}

TEST_P(TimerPassesTest, AStoppedTimerEndsItsPassBeforeTheNextStep) {
    SetReviewExpiry(2);
    const CProc review = StartTask(u"intern", 3);
    m_clock.Set(Day(kTuesday, 9));
    std::stop_source stop;
    stop.request_stop();
    m_timer->stop = stop.get_token();
    EXPECT_FALSE(server::RunTimeoutPass(kSlot, TimerConnection(), *m_timer));
    EXPECT_FALSE(Stored(review.PRC_ID).PRC_Finished);
}

TEST_P(TimerPassesTest, EachScheduleCycleStartsTasksForItsReceivers) {
    auto insert = [&](const char16_t* name, LONG cycle, std::initializer_list<LONG> values,
                      const CString& workflowName, std::vector<const char16_t*> receivers) {
        CSchema s = testing::Schedule(cycle, values, Day(1, 0));
        s.SCHEMA_Name = name;
        s.SCHEMA_WFCat = m_workflow.WF_Cat;
        s.SCHEMA_WFName = workflowName;
        s.SCHEMA_Priority = 2;
        CUserElements elements = testing::AccountReceivers(receivers);
        schema::Insert(m_setup, s, elements, 0);
    };
    const CString flow = m_workflow.WF_Name;
    insert(u"Daily", 1, {9, 30}, flow, {u"intern", u"manager", u"INTERN"});
    insert(u"Broken", 1, {9, 30}, CString(u"No such workflow"), {u"manager"});
    insert(u"Weekly", 2, {3, 9, 0}, flow, {u"starter"});  // Tuesdays at 09:00
    insert(u"Nobody", 1, {9, 0}, flow, {});
    MarkAllCachesForReload();
    auto lastStart = [&](const char16_t* name) {
        Recordset rs;
        rs.Open(
            FormatString(u"SELECT SCHEMA_LastInstance FROM SYS_BPS_SCHEMAS WHERE SCHEMA_Name=N'%s'",
                         CString(name)),
            m_setup);
        const CComVariant v = rs.GetValue(0L);
        return v.vt == VT_DATE ? COleDateTime(v.date) : COleDateTime();
    };
    auto tasks = [&] { return Count(u"SELECT COUNT(*) FROM SYS_INST_TASKS"); };
    const std::size_t before = Mails();

    CycleAt(Day(kMonday, 9));
    EXPECT_EQ(tasks(), 0);
    EXPECT_EQ(lastStart(u"Nobody"), Day(kMonday, 9)) << "a start for nobody is still recorded";

    CycleAt(Day(kMonday, 10));
    EXPECT_EQ(tasks(), 2) << "one task per distinct receiver";
    EXPECT_EQ(lastStart(u"Daily"), Day(kMonday, 10));
    EXPECT_EQ(lastStart(u"Broken").m_dt, 0.0) << "the failing schedule is skipped, still due";
    EXPECT_EQ(Count(u"SELECT COUNT(*) FROM SYS_INST_TASKS WHERE TASK_Priority=2 AND "
                    u"TASK_Initiator IN (N'intern', N'manager')"),
              2);
    EXPECT_EQ(Count(u"SELECT COUNT(*) FROM SYS_INST_PRCS WHERE PRC_NodeName=N'Start' AND "
                    u"PRC_Finished=0 AND PRC_ProcUser IN (N'intern', N'manager')"),
              2);
    auto mails = Sink().Received();
    ASSERT_EQ(mails.size(), before + 2);
    std::map<std::string, std::string> subjects;
    for (std::size_t i = before; i < mails.size(); ++i)
        subjects[mails[i].rcptTo.at(0)] = mails[i].Header("Subject").substr(0, 6);
    EXPECT_EQ(subjects["intern@example.test"].substr(0, 5), "S217 ");
    EXPECT_EQ(subjects["manager@example.test"], "CH217 ");
    EXPECT_EQ(mails.back().Header("Importance"), "high");

    CycleAt(Day(kMonday, 10, 30));
    CycleAt(Day(kMonday, 18));  // outside working time
    EXPECT_EQ(tasks(), 2) << "not due again the same day";

    CycleAt(Day(kTuesday, 9));
    EXPECT_EQ(tasks(), 3) << "the weekly schedule's day";
    CycleAt(Day(kTuesday, 9, 30));
    EXPECT_EQ(tasks(), 5) << "the daily schedule's next cycle";
    EXPECT_EQ(lastStart(u"Daily"), Day(kTuesday, 9, 30));
    CycleAt(Day(kTuesday, 9, 31));
    EXPECT_EQ(tasks(), 5) << "a start at the target minute is not repeated a minute later";
    EXPECT_EQ(Mails() - before, 5u);
}

// A schedule that another transaction started after this one's copy was read (the caches lag
// behind a commit) is claimed from its stored start time, so it is not started twice.
TEST_P(TimerPassesTest, AScheduleStartedMeanwhileIsNotStartedAgain) {
    CSchema schedule = testing::Schedule(1, {9, 30}, Day(1, 0));
    schedule.SCHEMA_Name = u"Daily";
    schedule.SCHEMA_WFCat = m_workflow.WF_Cat;
    schedule.SCHEMA_WFName = m_workflow.WF_Name;
    CUserElements receivers = testing::AccountReceivers({u"intern"});
    schema::Insert(m_setup, schedule, receivers, 0);
    MarkAllCachesForReload();
    m_clock.Set(Day(kMonday, 10));
    ASSERT_TRUE(schema::IsDue(schedule, m_clock.Now()));

    RuntimeCall rt(0, m_setup, m_env, CString(), m_taskServices);
    CSchema first = schedule;
    m_setup.BeginTrans();
    ASSERT_TRUE(server::ClaimSchedule(rt, first));
    server::StartSchedule(rt, first);
    m_setup.CommitTrans();
    EXPECT_TRUE(schema::IsDue(schedule, m_clock.Now())) << "the copy read before still says due";
    m_setup.BeginTrans();
    EXPECT_FALSE(server::ClaimSchedule(rt, schedule));
    m_setup.RollbackTrans();
    EXPECT_EQ(Count(u"SELECT COUNT(*) FROM SYS_INST_TASKS"), 1);
}

// What has gone out of the database: the mails the sink took, the rows the adapter archived.
struct Outside {
    std::size_t mails;
    long archived;
    bool operator==(const Outside&) const = default;
    friend std::ostream& operator<<(std::ostream& out, const Outside& o) {
        return out << o.mails << " mails, " << o.archived << " archived";
    }
};

// One pass on a thread of its own while the last commit is written but its log's sync is held
// (the environment's horizon, for as long as this lives): notes what had gone out when the pass
// came to wait for the sync, then lets the sync end or fail and waits for the pass.
class PassBeforeSync {
public:
    PassBeforeSync(server::RuntimeEnvironment& env, TimerContext& timer,
                   std::function<Outside()> look, std::function<BOOL()> pass)
        : m_env(env), m_timer(timer) {
        m_horizon.SetWritten(1);
        m_env.horizon = &m_horizon;
        m_timer.beforeSyncWait = [this, look] {
            std::lock_guard lock(m_mutex);
            if (!m_atWait) m_atWait = look();
            m_changed.notify_all();
        };
        m_thread = std::thread([this, pass] {
            const BOOL complete = pass();
            std::lock_guard lock(m_mutex);
            m_ended = true;
            m_result = complete;
            m_changed.notify_all();
        });
    }
    ~PassBeforeSync() {
        Sync(true);
        m_timer.beforeSyncWait = nullptr;
        m_env.horizon = nullptr;
    }

    // What had gone out when the pass came to wait; none when it ended without waiting (or did
    // not come to wait within a minute: a hang).
    std::optional<Outside> AtWait() {
        std::unique_lock lock(m_mutex);
        m_changed.wait_for(lock, std::chrono::minutes(1),
                           [this] { return m_atWait.has_value() || m_ended; });
        return m_atWait;
    }
    // The sync ends (`fail`: fails); the pass's result once it has ended.
    BOOL Sync(bool fail) {
        if (m_thread.joinable()) {
            m_horizon.SetSynced(1, fail);
            m_thread.join();
        }
        return m_result;
    }

private:
    server::RuntimeEnvironment& m_env;
    TimerContext& m_timer;
    CommitHorizon m_horizon;
    std::mutex m_mutex;
    std::condition_variable m_changed;
    std::optional<Outside> m_atWait;
    bool m_ended = false;
    BOOL m_result = FALSE;
    std::thread m_thread;
};

// A reminder's mail and the adapter of a deadline's processing act outside the database on what
// the pass read, which may come from a commit whose log is not yet synced: nothing goes out
// before that sync, and it goes out once the sync is done. After a failed sync nothing goes out
// at all and the step stays as it was (its reminder not counted, its deadline not given up), for
// the server that starts again on what the disk holds. The test holds the sync; a hook tells when
// the pass comes to wait for it, so no order here depends on timing.
TEST_P(TimerPassesTest, WhatTheTimerSendsOutWaitsForTheSyncOfWhatItRead) {
    struct Case {
        const char* name;
        bool reminder;  // else the timeout pass, whose processing runs the adapter
        bool fail;
    };
    const Case cases[] = {
        {"a reminder after the sync", true, false},
        {"a reminder after a failed sync", true, true},
        {"an adapter after the sync", false, false},
        {"an adapter after a failed sync", false, true},
    };
    SetReviewExpiry(1);  // a deadline takes the automatic action, on whose route the adapter runs
    const auto look = [this] { return Outside{Mails(), ArchiveRows()}; };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        m_clock.Set(Day(kMonday, 9));
        const CProc review = StartTask(u"intern", 3);
        // The reminder is due after 13:30, the deadline a day after the start.
        m_clock.Set(c.reminder ? Day(kMonday, 13, 31) : Day(kTuesday, 9));
        const Outside before = look();
        BOOL complete = FALSE;
        {
            PassBeforeSync run(m_env, *m_timer, look, [&]() -> BOOL {
                return c.reminder ? server::RunReminderPass(kSlot, TimerConnection(), *m_timer)
                                  : server::RunTimeoutPass(kSlot, TimerConnection(), *m_timer);
            });
            const std::optional<Outside> atWait = run.AtWait();
            ASSERT_TRUE(atWait.has_value()) << "the pass did not wait for the sync";
            EXPECT_EQ(*atWait, before) << "something went out before the sync";
            complete = run.Sync(c.fail);
        }
        const Outside after = look();
        const CProc stored = Stored(review.PRC_ID);
        EXPECT_EQ(complete, !c.fail);
        if (c.fail) {
            EXPECT_EQ(after, before) << "something went out after a failed sync";
            EXPECT_FALSE(stored.PRC_Finished);
            EXPECT_EQ(stored.PRC_NotifyCount, 0);
            EXPECT_NE(stored.PRC_ExpireNotifyFrom.m_dt, 0.0) << "the reminders were given up";
            EXPECT_NE(stored.PRC_ExpireProcFrom.m_dt, 0.0) << "the deadline was given up";
        } else if (c.reminder) {
            EXPECT_EQ(after.mails, before.mails + 1);
            EXPECT_EQ(stored.PRC_NotifyCount, 1);
        } else {
            EXPECT_EQ(after.archived, before.archived + 1);
            EXPECT_EQ(stored.PRC_SelActName, CString(u"Approve"));
        }
        // Nothing of this case is due in the next.
        Exec("UPDATE SYS_INST_PRCS SET PRC_Finished=1");
    }
}

// Two servers over one database whose reminder passes overlap (one took over while the other was
// still sending): each reminder is claimed before it is sent, so each goes out once. A server that
// dies between its claim and its mail loses that reminder; the other does not send it again. The
// hook runs the second server's pass, and then ends the first one's, right after the first claim.
TEST_P(TimerPassesTest, EachReminderIsSentOnceWhenTwoServersPassAtOnce) {
    struct Case {
        const char* name;
        bool firstDies;  // the first server dies after its claim, before the mail
        std::size_t mails;
    };
    const Case cases[] = {
        {"the other server passes meanwhile", false, 2},
        {"the claiming server dies before its mail", true, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        m_clock.Set(Day(kMonday, 9));
        const LONG steps[] = {StartTask(u"intern", 3).PRC_ID, StartTask(u"intern", 4).PRC_ID};
        m_clock.Set(Day(kMonday, 13, 31));  // both due
        const std::size_t before = Mails();

        Connection otherConn;
        Opener()(otherConn);
        TimerContext other(m_env, m_taskServices);
        other.reminderPause = std::chrono::milliseconds(0);
        std::optional<LONG> claimed;
        m_timer->beforeSend = [&](LONG step) {
            if (claimed) return;
            claimed = step;
            EXPECT_EQ(Stored(step).PRC_NotifyCount, 1) << "claimed before the mail";
            EXPECT_TRUE(server::RunReminderPass(kSlot, otherConn, other));
            EXPECT_EQ(Mails() - before, 1u) << "the other server sent only the unclaimed one";
            if (c.firstDies) throw std::runtime_error("the server is gone");
        };
        server::RunReminderPass(kSlot, TimerConnection(), *m_timer);
        m_timer->beforeSend = nullptr;
        ASSERT_TRUE(claimed.has_value());
        EXPECT_EQ(Mails() - before, c.mails);
        for (LONG id : steps) EXPECT_EQ(Stored(id).PRC_NotifyCount, 1) << "step " << id;

        // Neither server sends anything more in this interval.
        EXPECT_TRUE(server::RunReminderPass(kSlot, otherConn, other));
        EXPECT_TRUE(server::RunReminderPass(kSlot, TimerConnection(), *m_timer));
        EXPECT_EQ(Mails() - before, c.mails);
        Exec("UPDATE SYS_INST_PRCS SET PRC_Finished=1");
    }
}

// Ends the session holding this test database's timer lock (as when its machine or the network
// goes); other tests' servers hold their own timer locks in the cluster. The statement returns once
// the session is gone (up to ten seconds): the lock goes with the session's exit, not with the
// signal, and the next server's try must find it free.
CString CutTimerHolder() {
    return FormatString(
        u"SELECT pg_terminate_backend(pid, 10000) FROM pg_locks WHERE "
        u"locktype='advisory' AND classid=%d AND objid=%d AND granted AND "
        u"database=(SELECT oid FROM pg_database WHERE datname=current_database())",
        kTimerLockClass, kTimerLockObject);
}

// The timer lock of PostgreSQL: of several servers one holds it; the others try each cycle and
// never wait. It goes with its connection: closed, or cut by the database, another server takes
// it at its next cycle, and the server whose connection was cut finds it lost and does not run
// the passes. On SQLite the one server always holds it.
TEST_P(TimerPassesTest, OneServerHoldsTheTimerAndAnotherTakesItWhenItsConnectionGoes) {
    TimerLease first(Opener()), second(Opener()), third(Opener());
    ASSERT_NE(first.Hold(), nullptr);
    if (GetParam() == DbBackend::SQLite) {
        EXPECT_NE(second.Hold(), nullptr) << "one server per SQLite database: always its own";
        return;
    }
    EXPECT_EQ(second.Hold(), nullptr);
    EXPECT_EQ(third.Hold(), nullptr);
    EXPECT_NE(first.Hold(), nullptr) << "kept from cycle to cycle";

    // The database cuts the holder's connection (as when its machine or the network goes); only
    // this test's database: other tests' servers hold their own timer locks in the cluster.
    Exec(CutTimerHolder());
    Connection* taken = second.Hold();
    EXPECT_NE(taken, nullptr) << "taken over at the next cycle";
    EXPECT_EQ(first.Hold(), nullptr) << "the cut connection's server no longer holds it";
    EXPECT_FALSE(first.Held());
    EXPECT_EQ(third.Hold(), nullptr);
    ASSERT_NE(taken, nullptr);
    EXPECT_NO_THROW(taken->Execute(CString(u"SELECT 1")));

    // A server that stops closes its connection: the lock goes with it.
    second.Release();
    const bool firstTook = first.Hold() != nullptr;
    const bool thirdTook = third.Hold() != nullptr;
    EXPECT_NE(firstTook, thirdTook) << "exactly one of the others takes it";
}

// A connection cut while a pass runs on it: the pass's statement fails (the timer's connection
// keeps its session: it is not made again behind the lock's back). The server finds the lock lost:
// never two timers.
TEST_P(TimerPassesTest, ALockLostInsideAPassIsFoundLostThoughTheConnectionIsMadeAgain) {
    if (GetParam() == DbBackend::SQLite) GTEST_SKIP() << "one server per SQLite database";
    TimerLease first(Opener()), second(Opener());
    Connection* held = first.Hold();
    ASSERT_NE(held, nullptr);
    ASSERT_EQ(second.Hold(), nullptr);
    Exec(CutTimerHolder());
    EXPECT_THROW(held->Execute(CString(u"SELECT 1")), DbError) << "the pass's statement fails";
    // The lock is free now: at their next cycles exactly one of the two takes it (the first may
    // take it again, on a session of its own).
    const bool firstHolds = first.Hold() != nullptr;
    const bool secondHolds = second.Hold() != nullptr;
    EXPECT_NE(firstHolds, secondHolds) << "exactly one server holds the timer";
}

INSTANTIATE_TEST_SUITE_P(Backends, TimerPassesTest,
                         ::testing::Values(DbBackend::SQLite, DbBackend::PostgreSQL),
                         tessaron::testing::BackendTestName);

}  // namespace
}  // namespace tessaron::server
