// When a reply may leave, told by DurableCommits alone over orders of events: groups committed
// before their sync (on a real SQLite database in WAL mode), replies answered, syncs of the log
// let go or failed by a stand-in, and a commit in flight on the committer thread with a read
// answered beside it. No reply may leave before a sync covers every commit written when it was
// answered, and after a failed sync every reply fails.
#include "server/shell/DurableCommits.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cctype>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <map>
#include <mutex>
#include <ostream>
#include <stdexcept>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "foundation/protocol/ProtocolCodes.h"
#include "platform/db/testing/TestDatabases.h"
#include "server/shell/testing/StandInCommits.h"

namespace tessaron::server {
namespace {

using namespace std::chrono_literals;

// Stands in for the disk. A sync on the syncer thread waits in beforeSync for the test to let it
// go or fail it; a sync on the worker (the test's thread) takes the verdict given before it. Every
// wait is bounded.
class SyncStandIn {
public:
    void Sync() {
        if (std::this_thread::get_id() == m_worker) {
            if (m_workerFails) throw std::runtime_error("stand-in: no space left on the disk");
            return;
        }
        std::unique_lock lock(m_mutex);
        ++m_entered;
        m_changed.notify_all();
        if (!m_changed.wait_for(lock, 10s, [this] { return m_open || !m_verdicts.empty(); }))
            throw std::runtime_error("the test gave no verdict");
        if (m_verdicts.empty()) return;  // open for good
        const bool fails = m_verdicts.front();
        m_verdicts.pop_front();
        if (fails) throw std::runtime_error("stand-in: no space left on the disk");
    }
    // The next sync on the worker.
    void OnWorker(bool fails) { m_workerFails = fails; }
    // The next sync on the syncer thread that waits, or the next to come.
    void Give(bool fails) {
        std::lock_guard lock(m_mutex);
        m_verdicts.push_back(fails);
        m_changed.notify_all();
    }
    // Waits until `count` syncs have begun on the syncer thread (a sync that has begun covers the
    // commits written up to then).
    bool WaitEntered(int count) {
        std::unique_lock lock(m_mutex);
        return m_changed.wait_for(lock, 10s, [&] { return m_entered >= count; });
    }
    void OpenForGood() {
        std::lock_guard lock(m_mutex);
        m_open = true;
        m_changed.notify_all();
    }

private:
    const std::thread::id m_worker = std::this_thread::get_id();
    bool m_workerFails = false;
    std::mutex m_mutex;
    std::condition_variable m_changed;
    std::deque<bool> m_verdicts;
    int m_entered = 0;
    bool m_open = false;
};

// The worker's loop: what the committer and syncer threads hand back wakes it.
class Wakes {
public:
    void Wake() {
        std::lock_guard lock(m_mutex);
        ++m_count;
        m_changed.notify_all();
    }
    int Count() {
        std::lock_guard lock(m_mutex);
        return m_count;
    }
    bool WaitPast(int count) {
        std::unique_lock lock(m_mutex);
        return m_changed.wait_for(lock, 10s, [&] { return m_count > count; });
    }

private:
    std::mutex m_mutex;
    std::condition_variable m_changed;
    int m_count = 0;
};

enum class Ev {
    kCommit,            // a group of two commits before its sync; the syncer is asked to sync
    kCommitAlone,       // a group of one commits before its sync (on the worker: no sync pending)
    kCommitAloneFails,  // the same, a sync on the worker failing
    kSyncBegins,        // the syncer's sync has begun: it covers what was written up to now
    kSyncOk,            // the sync waiting in the stand-in goes through
    kSyncFails,         // the sync waiting in the stand-in fails
    kCommitInFlight,    // a group's commit that waits for the disk goes to the committer (held)
    kCommitReturns,     // that commit returns and is settled
    kReply,             // the client's reply is built (Answer)
};

struct Step {
    Ev ev;
    char client = 0;         // kReply: whose
    const char* sends = "";  // the replies this step sends, in order ("A B!": B with an error)
};

struct Case {
    const char* name;
    std::vector<Step> steps;
    bool failed = false;  // a sync failed: nothing written can be told durable
};

const Case kCases[] = {
    {"a reply before any commit leaves at once", {{Ev::kReply, 'A', "A"}}},
    {"a reply after a commit waits for its sync",
     {{Ev::kCommit}, {Ev::kReply, 'A'}, {Ev::kSyncOk, 0, "A"}}},
    {"a sync covers only what was written before it began",
     {{Ev::kCommit},
      {Ev::kReply, 'A'},
      {Ev::kSyncBegins},
      {Ev::kCommit},
      {Ev::kReply, 'B'},
      {Ev::kSyncOk, 0, "A"},
      {Ev::kSyncOk, 0, "B"}}},
    {"replies that waited leave in the order they were answered",
     {{Ev::kCommit}, {Ev::kReply, 'B'}, {Ev::kReply, 'A'}, {Ev::kSyncOk, 0, "B A"}}},
    {"a lone commit syncs on the worker before the next reply",
     {{Ev::kCommitAlone}, {Ev::kReply, 'A', "A"}}},
    {"a lone commit waits while an earlier sync is pending",
     {{Ev::kCommit},
      {Ev::kSyncBegins},
      {Ev::kCommitAlone},
      {Ev::kReply, 'A'},
      {Ev::kSyncOk},
      {Ev::kSyncOk, 0, "A"}}},
    {"a failed sync fails what waited and every later reply",
     {{Ev::kCommit}, {Ev::kReply, 'A'}, {Ev::kSyncFails, 0, "A!"}, {Ev::kReply, 'B', "B!"}},
     true},
    {"a failed sync fails the replies of commits written after it began",
     {{Ev::kCommit},
      {Ev::kReply, 'A'},
      {Ev::kSyncBegins},
      {Ev::kCommit},
      {Ev::kReply, 'B'},
      {Ev::kSyncFails, 0, "A! B!"},
      {Ev::kSyncOk},
      {Ev::kReply, 'C', "C!"}},
     true},
    {"a failed lone sync fails the next reply",
     {{Ev::kCommitAloneFails}, {Ev::kReply, 'A', "A!"}},
     true},
    {"a read beside a commit in flight leaves at once",
     {{Ev::kCommitInFlight}, {Ev::kReply, 'R', "R"}, {Ev::kCommitReturns}}},
    {"a read beside a commit in flight waits for an earlier commit's sync",
     {{Ev::kCommit},
      {Ev::kCommitInFlight},
      {Ev::kReply, 'R'},
      {Ev::kCommitReturns},
      {Ev::kSyncOk, 0, "R"}}},
    {"a failed sync fails a read answered beside a commit",
     {{Ev::kCommit},
      {Ev::kCommitInFlight},
      {Ev::kReply, 'R'},
      {Ev::kSyncFails, 0, "R!"},
      {Ev::kCommitReturns}},
     true},
};

void PrintTo(const Case& c, std::ostream* out) {
    *out << c.name;
}

class DurableCommitsTest : public ::testing::TestWithParam<Case> {
protected:
    void SetUp() override {
        Connection setup;
        setup.Open(m_database.ConnectionString());
        setup.Execute(u"create table t (x int)");
        ASSERT_FALSE(setup.LogFilePath().empty()) << "the database has no log to sync";
        m_settings.beforeSync = [this] { m_sync.Sync(); };
        m_settings.beforeCommit = [this] {
            std::unique_lock lock(m_commitMutex);
            m_commitChanged.wait_for(lock, 10s, [this] { return !m_holdCommit; });
        };
        m_settings.onLogSyncFailed = [this] { ++m_stops; };
        m_durable = std::make_unique<DurableCommits>(
            m_settings, m_horizon,
            [dbcn = m_database.ConnectionString()](Connection& c) { c.Open(dbcn); },
            [this](ClientConnection& client) { Sent(client); }, [this] { m_wakes.Wake(); });
        m_durable->Start();
    }
    void TearDown() override {
        m_sync.OpenForGood();
        HoldCommit(false);
        m_durable->AwaitCommit();
        m_durable->StopCommitter();
        m_durable->StopSyncer();
    }

    void Run(const Step& step) {
        switch (step.ev) {
            case Ev::kCommit:
                return CommitBeforeSync(2);
            case Ev::kCommitAlone:
            case Ev::kCommitAloneFails:
                m_sync.OnWorker(step.ev == Ev::kCommitAloneFails);
                return CommitBeforeSync(1);
            case Ev::kSyncBegins:
                ASSERT_TRUE(m_sync.WaitEntered(m_released + 1));
                return;
            case Ev::kSyncOk:
            case Ev::kSyncFails:
                return LetSyncGo(step.ev == Ev::kSyncFails);
            case Ev::kCommitInFlight:
                HoldCommit(true);
                ASSERT_FALSE(m_durable->Commit(m_held, true)) << "committed on the worker";
                return;
            case Ev::kCommitReturns:
                return CommitReturns();
            case Ev::kReply: {
                ClientConnection& client = m_clients[step.client];
                client.reply = CPackage(protocol::kReplyTrue);
                m_durable->Answer(client);
                return;
            }
        }
    }

    void CommitBeforeSync(std::size_t batchSize) {
        Connection* conn = m_durable->UnsyncedConnection();
        ASSERT_NE(conn, nullptr);
        conn->BeginTrans();
        conn->Execute(u"insert into t (x) values (1)");
        testing::ConnectionCommit commit(*conn);
        std::vector<GroupedRequest> group;
        m_durable->CommitBeforeSync(commit, group, batchSize);
        ASSERT_EQ(commit.error, "");
    }

    // The sync that waits in the stand-in (or the next to begin) ends; its result is settled.
    void LetSyncGo(bool fails) {
        ASSERT_TRUE(m_sync.WaitEntered(++m_released));
        const int wakes = m_wakes.Count();
        m_sync.Give(fails);
        ASSERT_TRUE(m_wakes.WaitPast(wakes));
        m_durable->SettleSyncs();
    }

    void CommitReturns() {
        HoldCommit(false);
        m_durable->AwaitCommit();
        ASSERT_TRUE(m_durable->CommitReturned());
        std::vector<GroupedRequest> group;
        DurableCommits::Settle(m_held, group);
    }

    void HoldCommit(bool hold) {
        std::lock_guard lock(m_commitMutex);
        m_holdCommit = hold;
        m_commitChanged.notify_all();
    }

    void Sent(ClientConnection& client) {
        for (auto& [name, c] : m_clients) {
            if (&c != &client) continue;
            if (!m_sent.empty()) m_sent += ' ';
            m_sent += name;
            if (client.reply.m_nCode == protocol::kReplyError) m_sent += '!';
        }
    }
    std::string TakeSent() { return std::exchange(m_sent, std::string()); }

    testing::TempDatabase m_database{DbBackend::SQLite};
    SocketServerSettings m_settings;
    CommitHorizon m_horizon;
    SyncStandIn m_sync;
    Wakes m_wakes;
    std::mutex m_commitMutex;
    std::condition_variable m_commitChanged;
    bool m_holdCommit = false;
    testing::HookCommit m_held;  // held in beforeCommit on the committer thread
    std::atomic<int> m_stops{0};
    std::unique_ptr<DurableCommits> m_durable;
    std::map<char, ClientConnection> m_clients;
    std::string m_sent;
    int m_released = 0;  // syncs on the syncer thread given a verdict
};

TEST_P(DurableCommitsTest, NoReplyLeavesBeforeItsSyncAndEveryReplyAfterAFailedSyncFails) {
    const Case& c = GetParam();
    for (std::size_t i = 0; i < c.steps.size(); ++i) {
        SCOPED_TRACE(::testing::Message() << "step " << i + 1);
        Run(c.steps[i]);
        if (HasFatalFailure()) return;
        EXPECT_EQ(TakeSent(), c.steps[i].sends);
    }
    for (const auto& [name, client] : m_clients)
        EXPECT_FALSE(client.awaitingSync) << name << " still waits";
    EXPECT_EQ(m_durable->SyncFailed(), c.failed);
    EXPECT_EQ(m_stops.load(), c.failed ? 1 : 0) << "the service is told to stop once";
    // What acts outside the database waits on the horizon: told durable, or told the failure.
    EXPECT_EQ(m_horizon.Await(m_horizon.Written()), !c.failed);
}

std::string CaseName(const ::testing::TestParamInfo<Case>& param) {
    std::string name;
    for (const char* p = param.param.name; *p != 0; ++p)
        name += std::isalnum(static_cast<unsigned char>(*p)) ? *p : '_';
    return name;
}

INSTANTIATE_TEST_SUITE_P(EventOrders, DurableCommitsTest, ::testing::ValuesIn(kCases), CaseName);

}  // namespace
}  // namespace tessaron::server
