// Long reads on reader threads, over kaServer's real socket, on SQLite and on PostgreSQL: a
// statistic that a reader serves does not hold up another client's step; the replies of one
// connection keep their order; a reader sees only what was committed; and without readers every
// request is served on the worker with the same results. A test hook holds the reader that takes
// a statistic until the test lets it go, so no order here depends on timing.
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "platform/db/testing/TestDatabases.h"
#include "server/definitions/PermissionFilter.h"
#include "server/definitions/Workflow.h"
#include "server/store/TableCache.h"
#include "tests/testing/FlowFixture.h"

namespace wiretest {
namespace {

using tessaron::DbBackend;

constexpr std::int32_t kMyRequests = 0x101E01;
constexpr std::int32_t kMyRequestsReply = 0x201E01;
constexpr std::int32_t kFlowStatistic = 0x102302;
constexpr std::int32_t kStatisticReply = 0x202301;

// What the readers were handed; holds the reader that takes a statistic while closed.
class Gate {
public:
    void Enter(std::int32_t code) {
        std::unique_lock lock(m_mutex);
        ++m_reads;
        if (code != kFlowStatistic || m_open) return;
        m_held = true;
        m_changed.notify_all();
        m_changed.wait(lock, [this] { return m_open; });
    }
    void Close() {
        std::lock_guard lock(m_mutex);
        m_open = false;
        m_held = false;
    }
    void Open() {
        {
            std::lock_guard lock(m_mutex);
            m_open = true;
        }
        m_changed.notify_all();
    }
    // Waits until a reader holds a statistic (a wait for the hook, bounded against a hang).
    bool WaitHeld() {
        std::unique_lock lock(m_mutex);
        return m_changed.wait_for(lock, std::chrono::seconds(60), [this] { return m_held; });
    }
    int Reads() {
        std::lock_guard lock(m_mutex);
        return m_reads;
    }

private:
    std::mutex m_mutex;
    std::condition_variable m_changed;
    bool m_open = true;
    bool m_held = false;
    int m_reads = 0;
};

struct Param {
    DbBackend backend;
    int readers;
};

std::string ParamName(const ::testing::TestParamInfo<Param>& info) {
    return std::string(info.param.backend == DbBackend::SQLite ? "SQLite" : "PostgreSQL") +
           "Readers" + std::to_string(info.param.readers);
}

class ReaderThreads : public ::testing::TestWithParam<Param> {
protected:
    void SetUp() override {
        if (GetParam().backend == DbBackend::PostgreSQL && !tessaron::testing::PgAvailable())
            GTEST_SKIP() << tessaron::testing::PgSkipReason();
        LoopbackOptions options;
        options.backend = GetParam().backend;
        options.profileLines = {"ReaderThreads=" + std::to_string(GetParam().readers),
                                "TransactionIdleTimeout=600"};
        for (const std::string& line : MoreProfileLines()) options.profileLines.push_back(line);
        options.beforeRead = [this](std::int32_t code) { m_gate.Enter(code); };
        // The commits go to the committer thread for the whole test once a short read came.
        options.besideReadsLately = std::chrono::hours(1);
        options.syncLogOffWorker = false;  // the test holds commits on the committer thread
        options.beforeCommit = [this] {
            std::unique_lock lock(m_commitMutex);
            m_commitHeld = m_holdCommit;
            m_commitChanged.notify_all();
            m_commitChanged.wait(lock, [this] { return !m_holdCommit; });
            m_commitHeld = false;
        };
        m_server = std::make_unique<LoopbackServer>(options);
        m_server->InsertUsers({"starter", "alice", "bob", "carol"});
        SaveRacesWorkflow(*m_server,
                          tessaron::server::kRightStart | tessaron::server::kAllowReadBit);
        tessaron::server::MarkAllCachesForReload();
        m_starter = Session("starter");
    }

    virtual std::vector<std::string> MoreProfileLines() const { return {}; }

    void TearDown() override {
        m_gate.Open();  // a held reader finishes before the server stops
        HoldCommits(false);
        m_starter.reset();
        m_server.reset();
    }

    std::unique_ptr<Client> Session(const std::string& account) {
        return TrustedSession(*m_server, account);
    }

    // Starts a task on the route "Go": its steps by handler.
    std::map<std::string, std::int32_t> Start(Client& client) {
        return ReadStarted(client.Call(PostRequest("Go"))).steps;
    }

    static Package StatisticRequest() {
        return {kFlowStatistic,
                {Params({Field::Text("Fixtures\\Races"), Field::Int(0), Field::Int(1),
                         Field::Int(1)})}};
    }

    // The starter's own tasks as the list counts them.
    std::int32_t MyRequests(Client& client) {
        const Package reply =
            client.Call({kMyRequests,
                         {Params({Field::Text(""), Field::Text(""), Field::Int(1), Field::Int(50)}),
                          UserBlock({"starter"})}});
        EXPECT_EQ(reply.code, kMyRequestsReply) << ErrorOf(reply).description;
        return reply.blocks.empty() ? -1 : reply.blocks[0].Int(1);
    }

    void HoldCommits(bool hold) {
        {
            std::lock_guard lock(m_commitMutex);
            m_holdCommit = hold;
        }
        m_commitChanged.notify_all();
    }
    bool WaitCommitHeld() {
        std::unique_lock lock(m_commitMutex);
        return m_commitChanged.wait_for(lock, std::chrono::seconds(60),
                                        [this] { return m_commitHeld; });
    }
    std::mutex m_commitMutex;
    std::condition_variable m_commitChanged;
    bool m_holdCommit = false;
    bool m_commitHeld = false;
    Gate m_gate;
    std::unique_ptr<LoopbackServer> m_server;
    std::unique_ptr<Client> m_starter;
};

// Two clients at once: a statistic that a reader holds, and a step processing, which the worker
// answers meanwhile. The same connection's next request waits behind the statistic's reply.
TEST_P(ReaderThreads, AStepIsAnsweredWhileAReaderServesAStatistic) {
    if (GetParam().readers == 0) GTEST_SKIP() << "needs reader threads";
    auto alice = Session("alice"), bob = Session("bob");
    const auto steps = Start(*m_starter);
    ASSERT_EQ(steps.count("alice"), 1u);
    m_gate.Close();
    bob->Send(StatisticRequest());
    ASSERT_TRUE(m_gate.WaitHeld()) << "a reader took the statistic";
    bob->Send({kShutdown, {}});  // sent behind the statistic on the same connection

    const Package processed = alice->Call(ProcessRequest(steps.at("alice"), "Done"));
    EXPECT_EQ(processed.code, kOk) << ErrorOf(processed).description;
    EXPECT_EQ(Call(*m_starter, kShutdown).code, kShutdownReply) << "the worker goes on";
    EXPECT_FALSE(bob->ReplyWaiting(0)) << "neither the statistic nor what follows it is answered";

    m_gate.Open();
    const Package statistic = bob->Receive();
    EXPECT_EQ(statistic.code, kStatisticReply) << ErrorOf(statistic).description;
    EXPECT_EQ(bob->Receive().code, kShutdownReply) << "then the request sent behind it";
}

// A client's explicit transaction starts a task: a reader's list misses it until the commit, and
// never sees one rolled back.
TEST_P(ReaderThreads, AReaderSeesOnlyCommittedWork) {
    auto lister = Session("starter");
    const std::int32_t before = MyRequests(*lister);
    struct Case {
        const char* name;
        std::int32_t end;
        std::int32_t added;
    } const cases[] = {{"committed", kCommit, 1}, {"rolled back", kRollback, 0}};
    std::int32_t expected = before;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_EQ(Call(*m_starter, kBegin).code, kOk);
        Start(*m_starter);
        EXPECT_EQ(MyRequests(*lister), expected) << "uncommitted";
        EXPECT_EQ(Call(*m_starter, c.end).code, kOk);
        expected += c.added;
        EXPECT_EQ(MyRequests(*lister), expected);
    }
    EXPECT_EQ(m_gate.Reads() > 0, GetParam().readers > 0) << "served on a reader exactly when any";
}

// Lists and statistics answer the same with readers and without; without readers nothing is
// handed to one.
TEST_P(ReaderThreads, ListsAndStatisticsAnswerTheSameWithOrWithoutReaders) {
    auto alice = Session("alice"), bob = Session("bob"), carol = Session("carol");
    const auto steps = Start(*m_starter);
    ASSERT_EQ(alice->Call(ProcessRequest(steps.at("alice"), "Done")).code, kOk);
    const Package joined = bob->Call(ProcessRequest(steps.at("bob"), "Done"));
    ASSERT_EQ(joined.code, kOk) << ErrorOf(joined).description;
    ASSERT_EQ(joined.blocks.size(), 1u);
    ASSERT_EQ(carol->Call(ProcessRequest(joined.blocks[0].Int(kPrcId), "Finish")).code, kOk);

    EXPECT_EQ(MyRequests(*m_starter), 1);
    const Package statistic = bob->Call(StatisticRequest());
    ASSERT_EQ(statistic.code, kStatisticReply) << ErrorOf(statistic).description;
    std::vector<std::string> nodes;
    for (const Block& b : statistic.blocks) nodes.push_back(b.Text(0));
    EXPECT_EQ(nodes, (std::vector<std::string>{"After", "JA", "JB"}));
    EXPECT_EQ(m_gate.Reads(), GetParam().readers > 0 ? 2 : 0);
}

// The worker writes alone, in groups whose commit the test holds: a writer lane's commit is not a
// group's, and the worker goes on beside it.
class ReaderThreadsOneWriter : public ReaderThreads {
protected:
    std::vector<std::string> MoreProfileLines() const override { return {"WriterLanes=0"}; }
};

// A statistic sent while a group's commit is in flight goes to a reader; without readers it waits
// for the commit instead of running on the worker beside it.
TEST_P(ReaderThreadsOneWriter, AStatisticDuringACommitGoesToAReaderOrWaits) {
    auto alice = Session("alice"), bob = Session("bob");
    Start(*m_starter);
    ASSERT_EQ(bob->Call(StatisticRequest()).code, kStatisticReply);  // caches loaded
    const int before = m_gate.Reads();
    // A short read, which the worker could serve beside a commit: the commit goes to the
    // committer thread (else the worker commits itself and nothing runs beside it).
    ASSERT_EQ(alice->Call({0x100101, {Params({Field::Text("alice")})}}).code, kUserReply);
    HoldCommits(true);
    m_starter->Send(PostRequest("Go"));
    ASSERT_TRUE(WaitCommitHeld());
    bob->Send(StatisticRequest());
    const bool during = bob->ReplyWaiting(3000);
    const int readsDuring = m_gate.Reads() - before;
    HoldCommits(false);
    EXPECT_EQ(bob->Receive().code, kStatisticReply);
    m_starter->Receive();
    if (GetParam().readers > 0) {
        EXPECT_EQ(readsDuring, 1) << "the statistic ran on the worker beside the commit";
    } else {
        EXPECT_FALSE(during) << "the statistic ran on the worker beside the commit";
    }
}

const auto kParams =
    ::testing::Values(Param{DbBackend::SQLite, 0}, Param{DbBackend::SQLite, 2},
                      Param{DbBackend::PostgreSQL, 0}, Param{DbBackend::PostgreSQL, 2});
INSTANTIATE_TEST_SUITE_P(Backends, ReaderThreads, kParams, ParamName);
INSTANTIATE_TEST_SUITE_P(Backends, ReaderThreadsOneWriter, kParams, ParamName);

}  // namespace
}  // namespace wiretest
