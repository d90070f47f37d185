// Two kaServer nodes over a PostgreSQL database made highly available by Patroni
// (tests/testing/PatroniCluster.h: etcd and two PostgreSQL servers, one primary and its
// synchronous standby, from Debian's packages), each node's DBCN naming both database servers and
// asking for the writable one. Clients start tasks and process steps through both nodes; then
// the primary's machine dies (its Patroni and PostgreSQL killed by SIGKILL) and Patroni promotes
// the standby. Without a restart, both nodes serve again on the new primary: meanwhile every
// request is answered, with an error while no database takes writes and never with a success
// that was not committed; every start and step answered before is on the new primary (the
// standby was synchronous), every start answered after it too, nothing is stored twice, and the
// tasks go on to their end. The long reads, the timer and the node notices follow the new
// primary as well.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "platform/db/Database.h"
#include "server/definitions/PermissionFilter.h"
#include "server/definitions/Workflow.h"
#include "tests/testing/FlowFixture.h"
#include "tests/testing/LoopbackTest.h"
#include "tests/testing/NodeCluster.h"
#include "tests/testing/PatroniCluster.h"
#include "tests/testing/Polling.h"
#include "tests/testing/ServerProcess.h"

namespace wiretest {
namespace {

using tessaron::testing::NodeCluster;
using tessaron::testing::NodeClusterOptions;
using tessaron::testing::PatroniCluster;
using tessaron::testing::ServerProcess;

constexpr std::int32_t kFlowStatistic = 0x102302;
constexpr std::int32_t kStatisticReply = 0x202301;
constexpr std::size_t kNodes = 2;
constexpr int kBefore = 6;  // tasks started, and alice's branch processed, before the kill
constexpr auto kRecovery = std::chrono::seconds(120);

void Seed(const std::string& connectionString) {
    tessaron::Connection conn;
    conn.Open(CString::FromUtf8(connectionString));
    for (const char* a : {"starter", "alice", "bob", "carol"})
        conn.Execute(CString::FromUtf8(
            std::string("INSERT INTO SYS_BPS_USERS (USER_Account, USER_DspName, USER_Email, "
                        "USER_DataAccess) VALUES (N'") +
            a + "', N'" + a + "', N'" + a + "@example.test', 0)"));
    SaveRacesWorkflow(connectionString,
                      tessaron::server::kRightStart | tessaron::server::kAllowReadBit);
}

// A start of the workflow's two branches whose start step keeps `memo`, so that the test finds
// every task a start made.
Package Start(const std::string& memo) {
    Package request = PostRequest("Go");
    request.blocks.at(0).fields.at(3) = Field::Text(memo);
    return request;
}

// What happens on its own time (a standby, a node, the timer) is waited for this long.
constexpr tessaron::testing::Polling WaitFor{std::chrono::seconds(30),
                                             std::chrono::milliseconds(200)};

// A start sent, with what came of it.
struct Sent {
    std::string memo;
    bool acknowledged = false;
    Started started;
};

class Failover : public ::testing::Test, public FlowCounts {
protected:
    void SetUp() override {
        if (const std::string why = PatroniCluster::Unavailable(); !why.empty())
            GTEST_SKIP() << why;
        m_patroni = std::make_unique<PatroniCluster>();
        const int primary = m_patroni->Primary();
        ASSERT_GE(primary, 0) << m_patroni->Logs();
        m_primary = static_cast<std::size_t>(primary);
        {
            tessaron::Connection admin;
            admin.Open(CString::FromUtf8(m_patroni->MemberConnectionString(m_primary, "postgres")));
            admin.Execute(
                u"CREATE DATABASE tessaron TEMPLATE template0 ENCODING 'UTF8' LC_COLLATE 'C' "
                u"LC_CTYPE 'C'");
        }
        // libpq tries the servers in their order and gives up at one that refuses the database:
        // the standby must have replayed its making (a synchronous commit waits for the
        // standby's disk, not for its replay).
        ASSERT_TRUE(WaitFor([&] {
            try {
                tessaron::Connection probe;
                tessaron::ConnectionOptions look;
                look.installSupportObjects = false;  // the standby takes no writes
                probe.SetOptions(look);
                probe.Open(CString::FromUtf8(
                    m_patroni->MemberConnectionString(1 - m_primary, "tessaron")));
                return true;
            } catch (const tessaron::DbError&) {
                return false;
            }
        }));
        NodeClusterOptions options;
        options.nodes = kNodes;
        options.connectionString = m_patroni->ConnectionString("tessaron");
        // The timer's cycle short, so that the test sees which node holds its lock.
        options.profileLines = {"TimerInterval=1"};
        options.seed = Seed;
        m_nodes = std::make_unique<NodeCluster>(options);
    }

    void TearDown() override {
        if (HasFailure() && m_patroni) std::fprintf(stderr, "%s\n", m_patroni->Logs().c_str());
        m_counts.Close();
        m_nodes.reset();  // before the database goes
        m_patroni.reset();
    }

    // On a connection of the test's own, made once the nodes serve again (on the new primary).
    long CountSql(const std::string& sql) override {
        if (!m_counts.IsOpen()) m_counts.Open(CString::FromUtf8(m_nodes->ConnectionString()));
        tessaron::Recordset rs;
        rs.Open(CString::FromUtf8(sql), m_counts);
        if (rs.IsEOF()) return -1;
        CComVariant value = rs.GetValue(0L);
        return value.ChangeType(VT_I4) == 0 ? value.lVal : -1;
    }

    // How many tasks each start made, by the memo its start step keeps.
    std::map<std::string, long> TasksByMemo() {
        CountSql("SELECT 1");
        std::map<std::string, long> tasks;
        tessaron::Recordset rs;
        rs.Open(
            u"SELECT PRC_Note, COUNT(*) FROM SYS_INST_PRCS WHERE PRC_Note IS NOT NULL AND "
            u"PRC_Note <> N'' GROUP BY PRC_Note",
            m_counts);
        for (; !rs.IsEOF(); rs.MoveNext()) {
            CComVariant count = rs.GetValue(1L);
            if (count.ChangeType(VT_I4) == 0) tasks[rs.GetValue(0L).bstrVal.ToUtf8()] = count.lVal;
        }
        return tasks;
    }

    std::unique_ptr<Client> Session(const std::string& account, std::size_t node) {
        auto client = std::make_unique<Client>(static_cast<int>(m_nodes->Port(node)));
        const Package login =
            Call(*client, kLoginTrusted,
                 {Params({Field::Text(account), Field::Text(ServerProcess::kTrustedKey)})});
        EXPECT_EQ(login.code, kOk)
            << account << " on node " << node + 1 << ": " << ErrorOf(login).description;
        return client;
    }

    // The reply to a request sent while the database may be away: an answer, either a success
    // or an error, on a connection that stays open.
    static Package Answer(Client& client, const std::string& what) {
        try {
            const Package reply = client.Receive();
            EXPECT_TRUE(reply.code == kOk || ErrorOf(reply).code != 0)
                << what << ": neither a success nor an error (code " << reply.code << ")";
            return reply;
        } catch (const std::exception& e) {
            ADD_FAILURE() << what << ": no answer (" << e.what() << ")";
            return {};
        }
    }

    std::unique_ptr<PatroniCluster> m_patroni;
    std::size_t m_primary = 0;
    std::unique_ptr<NodeCluster> m_nodes;
    tessaron::Connection m_counts;
};

TEST_F(Failover, NodesServeThePromotedStandbyAndLoseNoAcknowledgedWork) {
    std::vector<std::unique_ptr<Client>> starters, alices;
    for (std::size_t node = 0; node < kNodes; ++node) {
        starters.push_back(Session("starter", node));
        alices.push_back(Session("alice", node));
    }
    std::vector<Sent> sent;
    // Before: each task started on one node, alice's branch processed on the other.
    for (int i = 0; i < kBefore; ++i) {
        const std::size_t node = static_cast<std::size_t>(i) % kNodes;
        Sent s{"before-" + std::to_string(i), true, {}};
        s.started = ReadStarted(starters[node]->Call(Start(s.memo)));
        ASSERT_EQ(s.started.steps.size(), 2u);
        const Package done =
            alices[(node + 1) % kNodes]->Call(ProcessRequest(s.started.steps.at("alice")));
        ASSERT_EQ(done.code, kOk) << ErrorOf(done).description;
        sent.push_back(s);
    }

    // The primary's machine dies while a start is under way on each node.
    for (std::size_t node = 0; node < kNodes; ++node)
        starters[node]->Send(Start("at-kill-" + std::to_string(node)));
    m_patroni->Kill(m_primary);
    const std::size_t standby = 1 - m_primary;
    for (std::size_t node = 0; node < kNodes; ++node) {
        Sent s{"at-kill-" + std::to_string(node), false, {}};
        const Package reply = Answer(*starters[node], s.memo);
        if (reply.code == kOk) {
            s.acknowledged = true;
            s.started = ReadStarted(reply);
        }
        sent.push_back(s);
    }

    // Starts on both nodes until each has answered one with a success: each is answered,
    // with an error while no database takes writes.
    std::vector<bool> recovered(kNodes, false);
    int errors = 0;
    const auto deadline = std::chrono::steady_clock::now() + kRecovery;
    while (!(recovered[0] && recovered[1])) {
        ASSERT_LT(std::chrono::steady_clock::now(), deadline)
            << "the nodes did not serve again; errors answered: " << errors << "\n"
            << m_nodes->Node(0).Output() << m_nodes->Node(1).Output();
        for (std::size_t node = 0; node < kNodes; ++node) {
            if (recovered[node]) continue;
            Sent s{"during-" + std::to_string(sent.size()), false, {}};
            starters[node]->Send(Start(s.memo));
            const Package reply = Answer(*starters[node], s.memo);
            if (HasFailure()) return;
            if (reply.code == kOk) {
                s.acknowledged = recovered[node] = true;
                s.started = ReadStarted(reply);
            } else {
                ++errors;
            }
            sent.push_back(s);
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
    }
    EXPECT_GT(errors, 0) << "no database took writes for a while";
    EXPECT_EQ(m_patroni->Primary(), static_cast<int>(standby)) << "the standby was promoted";
    for (std::size_t node = 0; node < kNodes; ++node)
        EXPECT_TRUE(m_nodes->Node(node).Running()) << "node " << node + 1 << " was not restarted";

    // Every start answered is stored once; one that was not is stored at most once (its commit
    // may have come before its answer was lost).
    const std::map<std::string, long> stored = TasksByMemo();
    EXPECT_LE(stored.size(), sent.size());
    for (const Sent& s : sent) {
        SCOPED_TRACE(s.memo);
        const long tasks = stored.count(s.memo) ? stored.at(s.memo) : 0;
        EXPECT_LE(tasks, 1) << "stored twice";
        if (!s.acknowledged) continue;
        EXPECT_EQ(tasks, 1) << "answered, so stored";
        EXPECT_EQ(OpenSteps(s.started.task), s.memo.starts_with("before-") ? 1 : 2);
        if (s.memo.starts_with("before-")) {
            EXPECT_EQ(Count(s.started.task, "PRC_NodeName = N'JA' AND PRC_Finished = 1"), 1)
                << "alice's branch, answered before the kill";
        }
    }

    // The sessions go on: bob's branches of every task answered through node 2, alice's of the
    // new ones through node 1 (hers done before the kill are refused), and every join fires once.
    auto bob = Session("bob", 1);
    for (const Sent& s : sent) {
        if (!s.acknowledged) continue;
        SCOPED_TRACE(s.memo);
        const Package done = bob->Call(ProcessRequest(s.started.steps.at("bob")));
        EXPECT_EQ(done.code, kOk) << ErrorOf(done).description;
        const Package again = alices[0]->Call(ProcessRequest(s.started.steps.at("alice")));
        if (s.memo.starts_with("before-")) {
            EXPECT_NE(again.code, kOk) << "alice's branch processed twice";
        } else {
            EXPECT_EQ(again.code, kOk) << ErrorOf(again).description;
        }
        ExpectJoinedOnce(s.started.task, false);
    }
    ExpectTalliesEqualRecounts();

    // The long reads run on reader threads with connections of their own (read-only ones,
    // which must reach the primary too); the node listeners hear each other again; the timer's
    // lock is held by one node again.
    const Package statistic{
        kFlowStatistic,
        {Params({Field::Text("Fixtures\\Races"), Field::Int(0), Field::Int(1), Field::Int(1)})}};
    for (std::size_t node = 0; node < kNodes; ++node) {
        Client sa(static_cast<int>(m_nodes->Port(node)));
        ASSERT_EQ(Login(sa, "sa", m_nodes->SaPassword()).code, kOk);
        Package read;
        EXPECT_TRUE(WaitFor([&] {
            read = sa.Call(statistic);
            return read.code == kStatisticReply;
        })) << "node "
            << node + 1 << " reads statistics again: " << ErrorOf(read).description;
    }
    {
        Client writer(static_cast<int>(m_nodes->Port(0))),
            reader(static_cast<int>(m_nodes->Port(1)));
        ASSERT_EQ(Login(writer, "sa", m_nodes->SaPassword()).code, kOk);
        ASSERT_EQ(Login(reader, "sa", m_nodes->SaPassword()).code, kOk);
        ASSERT_EQ(ReadUser(reader, "carol").blocks.at(0).Text(3), "carol");
        const Package renamed = UpdateUser(writer, "carol", "carol renamed");
        ASSERT_EQ(renamed.code, kUserReply) << ErrorOf(renamed).description;
        EXPECT_TRUE(WaitFor([&] {
            return ReadUser(reader, "carol").blocks.at(0).Text(3) == "carol renamed";
        })) << "node 2 heard node 1's change";
    }
    EXPECT_TRUE(WaitFor([&] {
        return m_nodes->Node(0).Metric("tessaron_server_timer_held") +
                   m_nodes->Node(1).Metric("tessaron_server_timer_held") ==
               1;
    })) << "one node runs the timer";
}

}  // namespace
}  // namespace wiretest
