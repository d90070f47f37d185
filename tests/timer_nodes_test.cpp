// Three kaServer programs over one PostgreSQL database, each with a home of its own: one of them
// runs the timer's passes (its metrics say so, the others run none); killed (SIGKILL), another
// takes over at its next cycle and the due reminders reach a real SMTP sink once each. The first
// timer server mails through an SMTP server that takes the connection and never answers, so it
// is killed after it has claimed a reminder and before that mail has left: that reminder is lost,
// not sent again by the server that takes over. When the database cuts the timer server's
// connection, it sees the lock lost and one server holds it again; when it cuts every connection
// of every server at once while clients work, the servers serve on without a restart.
//
// The timer acts within working time (weekdays 09:00 to 17:59 local time): the servers run in a
// time zone where it is working time now (TZ, which they inherit); where no time zone within a day
// of UTC gives one, the test is skipped.
#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <ctime>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "foundation/client/BPConnection.h"
#include "foundation/client/Instances.h"
#include "foundation/client/User.h"
#include "foundation/client/Workflow.h"
#include "platform/db/Database.h"
#include "platform/db/testing/TestDatabases.h"
#include "platform/mail/testing/SmtpSink.h"
#include "platform/net/testing/LoopbackPort.h"
#include "tests/testing/Polling.h"
#include "tests/testing/ReviewFlow.h"
#include "tests/testing/ServerProcess.h"

namespace {

using namespace std::chrono_literals;
using namespace tessaron::client;
using tessaron::Connection;
using tessaron::DbBackend;
using tessaron::SqlParams;
using tessaron::testing::ServerProcess;
using tessaron::testing::ServerProcessOptions;

constexpr auto kDeadline = 60s;
constexpr int kTasks = 3;

// Polls until a condition holds or the deadline passes.
constexpr tessaron::testing::Polling WaitFor{kDeadline};

// A time zone (POSIX TZ) within a day of UTC in which it is working time now, with an hour to
// spare; none when there is no such zone (a weekend night).
std::optional<std::string> WorkingTimeZone() {
    const std::time_t now = std::time(nullptr);
    for (int hours :
         {0,   1,  -1,  2,   -2,  3,   -3,  4,   -4,  5,   -5,  6,   -6,  7,   -7, 8,   -8,
          9,   -9, 10,  -10, 11,  -11, 12,  -12, 13,  -13, 14,  -14, 15,  -15, 16, -16, 17,
          -17, 18, -18, 19,  -19, 20,  -20, 21,  -21, 22,  -22, 23,  -23, 24,  -24}) {
        const std::time_t shifted = now + hours * 3600;
        std::tm local{};
        gmtime_r(&shifted, &local);
        if (local.tm_wday == 0 || local.tm_wday == 6) continue;
        if (local.tm_hour < 9 || local.tm_hour >= 17) continue;
        // POSIX writes the offset west of UTC: "TST-5" is five hours ahead.
        return "TST" + std::string(hours > 0 ? "-" : "+") + std::to_string(std::abs(hours));
    }
    return std::nullopt;
}

// An SMTP server that takes connections and never says a word: a mail to it waits until its
// time-out, which the test never lets come.
class SilentSmtp {
public:
    SilentSmtp() : m_thread([this] { Serve(); }) {}
    ~SilentSmtp() {
        m_listener.Shutdown();
        m_thread.join();
        for (int fd : m_accepted) ::close(fd);
    }
    unsigned Port() const { return m_listener.Port(); }
    int Connections() const { return m_count.load(); }

private:
    void Serve() {
        for (;;) {
            const int fd = m_listener.Accept();
            if (fd < 0) return;
            m_accepted.push_back(fd);
            ++m_count;
        }
    }

    tessaron::testing::LoopbackListener m_listener;
    std::vector<int> m_accepted;  // the server thread's until it is joined
    std::atomic<int> m_count{0};
    std::thread m_thread;
};

long long Held(const ServerProcess& s) {
    return s.Metric("tessaron_server_timer_held");
}
long long Cycles(const ServerProcess& s) {
    return s.Metric("tessaron_server_timer_cycles_total");
}

class TimerNodes : public ::testing::Test {
protected:
    void SetUp() override {
        if (!tessaron::testing::PgAvailable()) GTEST_SKIP() << tessaron::testing::PgSkipReason();
        const std::optional<std::string> zone = WorkingTimeZone();
        if (!zone) GTEST_SKIP() << "no time zone within a day of UTC has working time now";
        if (const char* tz = std::getenv("TZ")) m_savedZone = tz;
        ::setenv("TZ", zone->c_str(), 1);
        ::tzset();
        ASSERT_TRUE(m_sink.Ok()) << m_sink.Error();
        m_database = std::make_unique<tessaron::testing::TempDatabase>(DbBackend::PostgreSQL);
    }
    void TearDown() override {
        for (auto& node : m_nodes) node.reset();  // before their database goes
        m_database.reset();
        if (m_savedZone) {
            ::setenv("TZ", m_savedZone->c_str(), 1);
        } else {
            ::unsetenv("TZ");
        }
        ::tzset();
    }

    // A server on the database, mailing through `smtpPort`; the first one makes the database.
    ServerProcess& Start(unsigned smtpPort, const std::vector<std::string>& lines = {}) {
        ServerProcessOptions options;
        options.connectionString = m_database->ConnectionString().ToUtf8();
        options.createDatabase = m_nodes.empty();
        if (m_nodes.empty()) {
            // A reminder's subject tells its task.
            options.setupSql = {
                "UPDATE SYS_BPS_SYSSETTINGS SET SETTING_VALUE=N'R<%=sysTaskID%>' "
                "WHERE SETTING_CODE IN (215, 10215)"};
        }
        options.profileLines = {"TimerInterval=1", "[TessaronMail]", "Server=127.0.0.1",
                                "Port=" + std::to_string(smtpPort), "Timeout=600"};
        options.profileLines.insert(options.profileLines.begin(), lines.begin(), lines.end());
        m_nodes.push_back(std::make_unique<ServerProcess>(options));
        return *m_nodes.back();
    }

    // Alice and bob (password "pw", each with a mail address), and the workflow in which alice's
    // tasks wait on bob's Review step.
    static CWorkflow AliceBobAndTheirFlow(CBPConnection& sa) {
        for (const char16_t* account : {u"alice", u"bob"}) {
            CUser user(account);
            user.USER_PWD = u"pw";
            user.USER_Email = CString(account) + u"@example.test";
            user.Insert(sa, 0);
        }
        return tessaron::testing::SaveReviewFlow(sa, u"Timer", u"Review", u"bob");
    }

    // The reminder counts of the Review steps.
    std::vector<long> Counts() {
        Connection conn;
        conn.Open(m_database->ConnectionString());
        tessaron::Recordset rs;
        rs.Open(CString(u"SELECT PRC_NotifyCount FROM SYS_INST_PRCS WHERE PRC_ProcUser=N'bob' "
                        u"ORDER BY PRC_ID"),
                conn);
        std::vector<long> counts;
        for (; !rs.IsEOF(); rs.MoveNext()) counts.push_back(rs.GetValue(0L).lVal);
        return counts;
    }

    long Sql(const std::string& sql) {
        return tessaron::testing::CountOf(m_database->ConnectionString().ToUtf8(), sql);
    }

    std::optional<std::string> m_savedZone;
    tessaron::testing::SmtpSink m_sink;
    std::unique_ptr<tessaron::testing::TempDatabase> m_database;
    std::vector<std::unique_ptr<ServerProcess>> m_nodes;
};

TEST_F(TimerNodes, OneServerRunsTheTimerAndAnotherTakesOverWithEachReminderSentOnce) {
    SilentSmtp silent;
    ServerProcess& first = Start(silent.Port());
    ASSERT_TRUE(WaitFor([&] { return Held(first) == 1; })) << "the only server takes the timer";

    // Bob handles a Review step of each of alice's tasks (through the first server, before the
    // others start and read their caches).
    std::vector<LONG> tasks;
    {
        CBPConnection sa;
        sa.Open(u"127.0.0.1", u"sa", CString::FromUtf8(first.SaPassword()), first.Port(), 0);
        CWorkflow flow = AliceBobAndTheirFlow(sa);
        CBPConnection alice;
        alice.Open(u"127.0.0.1", u"alice", u"pw", first.Port(), 0);
        for (int i = 0; i < kTasks; ++i)
            tasks.push_back(
                flow.Post(alice, u"Submit", CFormFields(), u"", 0, u"", nullptr, nullptr).TASK_ID);
    }
    ServerProcess& second = Start(m_sink.Port());
    ServerProcess& third = Start(m_sink.Port());

    // Two cycles of the first server after the others started: they tried, and run nothing.
    const long long since = Cycles(first);
    ASSERT_TRUE(WaitFor([&] { return Cycles(second) >= 0 && Cycles(third) >= 0; }));
    ASSERT_TRUE(WaitFor([&] { return Cycles(first) >= since + 2; }));
    EXPECT_EQ(Held(first), 1);
    EXPECT_EQ(Held(second), 0);
    EXPECT_EQ(Held(third), 0);
    EXPECT_EQ(Cycles(second), 0);
    EXPECT_EQ(Cycles(third), 0);
    const std::string taken = "event_id=0x400220DC";
    EXPECT_NE(first.Output().find(taken), std::string::npos) << "its log says it runs the timer";
    EXPECT_EQ(second.Output().find(taken), std::string::npos);
    EXPECT_EQ(third.Output().find(taken), std::string::npos);

    // The reminders fall due; the first server claims one and hangs on its mail. (Its notices of
    // the new steps may hang there already.)
    const int connectionsBefore = silent.Connections();
    {
        Connection conn;
        conn.Open(m_database->ConnectionString());
        conn.Execute(CString(u"UPDATE SYS_INST_PRCS SET PRC_ExpireNotifyFrom=?, "
                             u"PRC_NotifyEvery=0 WHERE PRC_ProcUser=N'bob'"),
                     SqlParams{CComVariant(COleDateTime(2020, 1, 6, 9, 0, 0))});
    }
    // A notice's mail may be what connects first: the claim is waited for, then the mail. Had
    // the mail gone before the claim, the silent sink would hold it and the claim never come.
    ASSERT_TRUE(WaitFor([&] {
        return Counts() == std::vector<long>{1, 0, 0};
    })) << "one reminder claimed before its mail";
    ASSERT_TRUE(WaitFor([&] { return silent.Connections() > connectionsBefore; }))
        << "the first reminder's mail";
    EXPECT_EQ(Counts(), (std::vector<long>{1, 0, 0})) << "the others wait behind the mail";
    first.Kill();

    // One of the others takes the timer and sends the two unclaimed reminders.
    ASSERT_TRUE(WaitFor([&] { return Held(second) + Held(third) == 1; }));
    ServerProcess& timer = Held(second) == 1 ? second : third;
    ServerProcess& idle = Held(second) == 1 ? third : second;
    ASSERT_TRUE(WaitFor([&] { return m_sink.Received().size() >= kTasks - 1; }));
    // Two more cycles of the new timer server: nothing else goes out.
    const long long after = Cycles(timer);
    ASSERT_TRUE(WaitFor([&] { return Cycles(timer) >= after + 2; }));

    std::multiset<std::string> subjects;
    for (const auto& mail : m_sink.Received()) {
        subjects.insert(mail.Header("Subject"));
        EXPECT_EQ(mail.rcptTo, std::vector<std::string>{"bob@example.test"});
    }
    const std::multiset<std::string> expected = {"R" + std::to_string(tasks[1]),
                                                 "R" + std::to_string(tasks[2])};
    EXPECT_EQ(subjects, expected) << "each unclaimed reminder once; the claimed one lost";
    EXPECT_EQ(Counts(), (std::vector<long>{1, 1, 1}));
    EXPECT_EQ(Held(idle), 0);
    EXPECT_EQ(Cycles(idle), 0);

    // The database cuts the timer server's connection: it finds the lock lost and reconnects;
    // one server holds the timer again, and nothing is sent again.
    {
        Connection conn;
        conn.Open(m_database->ConnectionString());
        EXPECT_EQ(
            conn.Execute(CString(u"SELECT pg_terminate_backend(pid) FROM pg_locks WHERE "
                                 u"locktype='advisory' AND granted AND database=(SELECT oid FROM "
                                 u"pg_database WHERE datname=current_database())")),
            1);
    }
    EXPECT_TRUE(WaitFor([&] {
        return timer.Output().find("event_id=0x800220DD") != std::string::npos;
    })) << "the cut connection is seen at the next cycle";
    const long long cycles = Cycles(timer) + Cycles(idle);
    EXPECT_TRUE(WaitFor([&] {
        return Held(timer) + Held(idle) == 1 && Cycles(timer) + Cycles(idle) >= cycles + 2;
    }));
    EXPECT_EQ(m_sink.Received().size(), std::size_t{kTasks - 1});
    EXPECT_EQ(Counts(), (std::vector<long>{1, 1, 1}));
}

// Every database connection of both servers is cut at once (pg_terminate_backend of every session
// of the database but the test's own) while four clients start tasks (a write, on the writer
// lanes) and read their task lists by page (a long read, on the reader threads) through both.
// Without a restart every server serves writes and reads again; every start a client was told
// succeeded is stored, once; one server holds the timer again and each reminder that falls due
// afterwards is sent once; the node listeners come back and a setting changed on the first server
// is read on the second.
TEST_F(TimerNodes, EveryDatabaseConnectionCutAtOnceIsMadeAgainWithoutARestart) {
    const std::vector<std::string> lines = {"WriterLanes=4", "ReaderThreads=2"};
    ServerProcess& first = Start(m_sink.Port(), lines);
    CBPConnection sa1;
    sa1.Open(u"127.0.0.1", u"sa", CString::FromUtf8(first.SaPassword()), first.Port(), 0);
    const CWorkflow flow = AliceBobAndTheirFlow(sa1);
    ServerProcess& second = Start(m_sink.Port(), lines);
    const std::vector<ServerProcess*> servers = {&first, &second};
    ASSERT_TRUE(WaitFor([&] { return Held(first) + Held(second) == 1; }));

    // Each client starts tasks and reads its list, on its own session, until told to stop.
    struct Worker {
        std::atomic<int> started{0};  // starts answered with success
        std::atomic<int> failed{0};   // starts answered with an error
        std::atomic<int> read{0};     // list reads answered with success
        std::vector<LONG> tasks;      // the worker's own until it is joined
        std::string lastError;
    };
    constexpr int kWorkers = 4;
    std::vector<Worker> workers(kWorkers);
    std::atomic<bool> stop{false};
    std::vector<std::thread> threads;
    for (int w = 0; w < kWorkers; ++w) {
        threads.emplace_back([&, w] {
            Worker& me = workers[static_cast<std::size_t>(w)];
            const ServerProcess& server = *servers[static_cast<std::size_t>(w % 2)];
            CWorkflow mine = flow;
            CUser alice(u"alice");
            auto session = std::make_unique<CBPConnection>();
            while (!stop) {
                try {
                    if (!session->IsConnected())
                        session->Open(u"127.0.0.1", u"alice", u"pw", server.Port(), 0);
                    try {
                        const LONG task = mine.Post(*session, u"Submit", CFormFields(), u"", 0, u"",
                                                    nullptr, nullptr)
                                              .TASK_ID;
                        me.tasks.push_back(task);
                        ++me.started;
                    } catch (const CBPException& e) {
                        me.lastError = CString(e.GetDescription()).ToUtf8();
                        ++me.failed;
                        continue;
                    }
                    LONG page = 1, pageSize = 5, total = 0;
                    CTasks list;
                    alice.GetMyRequests(*session, u"", u"", page, pageSize, total, list);
                    ++me.read;
                } catch (const CBPException& e) {
                    // A read that failed, or a session lost: a new one for the next round.
                    me.lastError = CString(e.GetDescription()).ToUtf8();
                    session = std::make_unique<CBPConnection>();
                }
            }
        });
    }
    auto each = [&](const std::function<bool(const Worker&)>& done) {
        return WaitFor([&] {
            for (const Worker& w : workers)
                if (!done(w)) return false;
            return true;
        });
    };
    const bool working = each([](const Worker& w) { return w.started >= 2 && w.read >= 1; });

    // Every session of the database but this one, the node listeners and the timer's included.
    const long cut = working ? Sql("SELECT COUNT(pg_terminate_backend(pid)) FROM (SELECT pid FROM "
                                   "pg_stat_activity WHERE datname = current_database() AND pid <> "
                                   "pg_backend_pid() OFFSET 0) AS others")
                             : 0;
    std::vector<int> startedAtCut, readAtCut;
    for (const Worker& w : workers) {
        startedAtCut.push_back(w.started);
        readAtCut.push_back(w.read);
    }
    const bool recovered =
        working && each([&](const Worker& w) {
            const auto i = static_cast<std::size_t>(&w - workers.data());
            return w.started >= startedAtCut[i] + 3 && w.read >= readAtCut[i] + 2;
        });
    stop = true;
    for (std::thread& t : threads) t.join();
    ASSERT_TRUE(working) << "the clients work before the cut";
    EXPECT_GE(cut, 4) << "two listeners, the timer's and the sessions' connections";
    for (const Worker& w : workers)
        EXPECT_TRUE(recovered) << "started " << w.started << ", failed " << w.failed << ", read "
                               << w.read << "; last error: " << w.lastError;
    ASSERT_TRUE(recovered);

    // What a client was told was started is stored, each task once, with one Review step.
    int started = 0, failed = 0;
    for (const Worker& w : workers) {
        started += w.started;
        failed += w.failed;
        for (const LONG task : w.tasks)
            EXPECT_EQ(Sql("SELECT COUNT(*) FROM SYS_INST_PRCS WHERE PRC_NodeName = N'Review' "
                          "AND PRC_TaskID = " +
                          std::to_string(task)),
                      1)
                << "task " << task;
    }
    const long tasks = Sql("SELECT COUNT(*) FROM SYS_INST_TASKS");
    EXPECT_GE(tasks, started);
    EXPECT_LE(tasks, started + failed) << "an error may hide a commit, nothing more";
    EXPECT_EQ(Sql("SELECT COUNT(*) FROM (SELECT PRC_TaskID FROM SYS_INST_PRCS WHERE PRC_NodeName "
                  "= N'Review' GROUP BY PRC_TaskID HAVING COUNT(*) <> 1) AS twice"),
              0);

    // One server holds the timer again, over cycles of both.
    ASSERT_TRUE(WaitFor([&] { return Held(first) + Held(second) == 1; }));
    ServerProcess& timer = Held(first) == 1 ? first : second;
    ServerProcess& idle = Held(first) == 1 ? second : first;
    long long cycles = Cycles(timer);
    ASSERT_TRUE(WaitFor([&] { return Cycles(timer) >= cycles + 2; }));
    EXPECT_EQ(Held(timer) + Held(idle), 1);

    // Every Review step falls due: one reminder each, sent once.
    auto reminders = [&] {
        std::multiset<std::string> subjects;
        for (const auto& mail : m_sink.Received())
            if (mail.Header("Subject").starts_with("R")) subjects.insert(mail.Header("Subject"));
        return subjects;
    };
    {
        Connection conn;
        conn.Open(m_database->ConnectionString());
        conn.Execute(CString(u"UPDATE SYS_INST_PRCS SET PRC_ExpireNotifyFrom=?, "
                             u"PRC_NotifyEvery=0 WHERE PRC_ProcUser=N'bob'"),
                     SqlParams{CComVariant(COleDateTime(2020, 1, 6, 9, 0, 0))});
    }
    const std::size_t steps = static_cast<std::size_t>(
        Sql("SELECT COUNT(*) FROM SYS_INST_PRCS WHERE PRC_ProcUser = N'bob'"));
    // Sent one after the other: on a loaded machine a minute may not see them all, but each
    // comes within a minute of the one before.
    ASSERT_TRUE(WaitFor.UntilCount([&] { return reminders().size(); }, steps))
        << reminders().size() << " of " << steps;
    cycles = Cycles(timer);
    ASSERT_TRUE(WaitFor([&] { return Cycles(timer) >= cycles + 2; }));
    const std::multiset<std::string> sent = reminders();
    EXPECT_EQ(sent.size(), steps);
    EXPECT_EQ(std::set<std::string>(sent.begin(), sent.end()).size(), steps) << "none twice";
    EXPECT_EQ(Sql("SELECT COUNT(*) FROM SYS_INST_PRCS WHERE PRC_ProcUser = N'bob' AND "
                  "PRC_NotifyCount <> 1"),
              0);
    EXPECT_EQ(Held(timer) + Held(idle), 1);

    // The node listeners are back, and the second server follows a change on the first.
    ASSERT_TRUE(WaitFor([&] {
        return Sql("SELECT COUNT(*) FROM pg_stat_activity WHERE application_name = "
                   "'kaServer node listener' AND datname = current_database()") == 2;
    }));
    CBPConnection sa2;
    sa2.Open(u"127.0.0.1", u"sa", CString::FromUtf8(first.SaPassword()), second.Port(), 0);
    auto domain = [&] {
        CSysSetting setting;
        setting.Open(sa2, 4);
        return CString(setting.SETTING_VALUE);
    };
    ASSERT_NE(domain(), CString(u"AFTERCUT"));
    CServerInfo info = sa1.GetServerInfo();
    info.DefaultDomain = u"AFTERCUT";
    info.Update(sa1);
    EXPECT_TRUE(WaitFor([&] { return domain() == CString(u"AFTERCUT"); }));
}

}  // namespace
