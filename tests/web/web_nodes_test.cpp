// The web tier over two kaServer nodes that share one PostgreSQL database: sessions spread over
// both; when a node dies (SIGKILL) its users go on on the other without logging in again, a read
// that was under way runs again there, and a write whose answer was lost is never sent again (the
// browser is shown the page as it is, and told that the action may not have been saved).
#include <gtest/gtest.h>
#include <signal.h>

#include <chrono>
#include <fstream>
#include <future>
#include <memory>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "platform/db/Database.h"
#include "platform/db/testing/TestDatabases.h"
#include "platform/fs/testing/TempFolder.h"
#include "tests/testing/Polling.h"
#include "tests/web/testing/WebWorld.h"
#include "web/server/WebMetrics.h"

namespace {

using namespace tessaron;
using namespace std::chrono_literals;
using tessaron::testing::Browser;
using tessaron::testing::ServerProcess;
using tessaron::testing::ServerProcessOptions;
using tessaron::testing::TempFolder;
using tessaron::testing::WebServerWorld;
using tessaron::testing::WebTier;

// True when bytes wait unread on a connection that the server at `port` accepted: a stopped
// server has been sent a request it has not read.
bool BytesWaitAt(unsigned port) {
    for (const char* file : {"/proc/net/tcp", "/proc/net/tcp6"}) {
        std::ifstream in(file);
        std::string line;
        std::getline(in, line);  // the heading
        while (std::getline(in, line)) {
            std::istringstream fields(line);
            std::string slot, local, remote, state, queues;
            fields >> slot >> local >> remote >> state >> queues;
            const size_t colon = local.rfind(':');
            if (colon == std::string::npos || state != "01") continue;  // established only
            if (std::stoul(local.substr(colon + 1), nullptr, 16) != port) continue;
            if (std::stoul(queues.substr(queues.find(':') + 1), nullptr, 16) > 0) return true;
        }
    }
    return false;
}

// Waits (up to a minute) until the stopped server at `port` has been sent bytes.
bool WaitForBytesAt(unsigned port) {
    constexpr tessaron::testing::Polling kUpToAMinute{60s, 10ms};
    return kUpToAMinute([port] { return BytesWaitAt(port); });
}

long TaskCount(const std::string& connectionString) {
    Connection conn;
    ConnectionOptions options;
    options.createDatabase = false;
    conn.SetOptions(options);
    conn.Open(CString::FromUtf8(connectionString));
    Recordset rs;
    rs.Open(CString(u"SELECT COUNT(*) FROM SYS_INST_TASKS"), conn);
    return std::stol(rs.GetValue(0L).ToString().ToUtf8());
}

// Two kaServer nodes over one new PostgreSQL database (the first made it, with the web tests'
// accounts and workflows), and the tier over both.
class WebNodes : public ::testing::Test {
protected:
    void SetUp() override {
        if (!tessaron::testing::PgAvailable()) GTEST_SKIP() << tessaron::testing::PgSkipReason();
        m_database = std::make_unique<tessaron::testing::TempDatabase>(DbBackend::PostgreSQL);
        ServerProcessOptions options;
        options.connectionString = m_database->ConnectionString().ToUtf8();
        m_world = std::make_unique<WebServerWorld>(options);
        options.createDatabase = false;
        m_second = std::make_unique<ServerProcess>(options);
        m_ports = {m_world->Port(), m_second->Port()};
        m_tier = std::make_unique<WebTier>(
            *m_world, m_home.Path().string(), std::string(), std::string(),
            [this](web::WebAppOptions& o) {
                o.config.serverNodes = {{"127.0.0.1", m_ports[0]}, {"127.0.0.1", m_ports[1]}};
            });
    }

    ServerProcess& NodeProcess(std::size_t node) {
        return node == 0 ? m_world->Server() : *m_second;
    }
    // The node a browser's session is served by.
    std::size_t NodeOf(const Browser& browser) {
        const auto link = m_tier->App().LinkForTesting(browser.Cookie(web::kSessionCookie));
        EXPECT_NE(link, nullptr);
        return link ? link->Node() : 99;
    }
    std::unique_ptr<Browser> LoggedIn(const std::string& account) {
        auto browser = std::make_unique<Browser>(m_tier->Port());
        EXPECT_EQ(browser->Login(account, account + "-pw").status, 303) << account;
        return browser;
    }

    TempFolder m_home{"webnodes"};
    std::unique_ptr<tessaron::testing::TempDatabase> m_database;
    std::unique_ptr<WebServerWorld> m_world;
    std::unique_ptr<ServerProcess> m_second;
    std::vector<unsigned> m_ports;
    std::unique_ptr<WebTier> m_tier;
};

// Four sessions go two to each node. The node of alice's session is stopped while her work list
// is asked for, then killed: the list comes from the other node, in the same session; the other
// sessions of the dead node go on there too, new ones go there alone, and the tier stays ready
// until no node answers. Each node was told the tier's public address.
TEST_F(WebNodes, SessionsSpreadAndAReadGoesOnOnTheOtherNodeWhenItsNodeDies) {
    EXPECT_TRUE(m_tier->App().Address().Told()) << "each node has taken the public address";
    std::vector<std::unique_ptr<Browser>> browsers;
    std::size_t onNode[2] = {0, 0};
    for (const char* account : {"alice", "bob", "carol", "dave"}) {
        browsers.push_back(LoggedIn(account));
        ++onNode[NodeOf(*browsers.back())];
    }
    EXPECT_EQ(onNode[0], 2u);
    EXPECT_EQ(onNode[1], 2u);

    Browser& alice = *browsers[0];
    const std::string cookie = alice.Cookie(web::kSessionCookie);
    const std::size_t dying = NodeOf(alice);
    ASSERT_EQ(kill(NodeProcess(dying).Pid(), SIGSTOP), 0);
    auto list = std::async(std::launch::async, [&alice] { return alice.Get("/"); });
    ASSERT_TRUE(WaitForBytesAt(m_ports[dying])) << "the tier asked the stopped node";
    NodeProcess(dying).Kill();
    const auto page = list.get();
    EXPECT_EQ(page.status, 200) << page.body;
    EXPECT_NE(page.body.find("alice"), std::string::npos);
    EXPECT_EQ(alice.Cookie(web::kSessionCookie), cookie) << "the same session";
    EXPECT_EQ(NodeOf(alice), 1 - dying);

    for (const auto& browser : browsers) {
        EXPECT_EQ(browser->Get("/tasks").status, 200);
        EXPECT_EQ(NodeOf(*browser), 1 - dying);
    }
    const auto late = LoggedIn("bob");
    EXPECT_EQ(NodeOf(*late), 1 - dying);
    EXPECT_EQ(web::CheckServers(web::NodesOf(m_tier->App().Options().config), 3), "")
        << "ready while one node answers";
    m_second->Stop();
    if (dying == 1) m_world->Server().Stop();
    EXPECT_NE(web::CheckServers(web::NodesOf(m_tier->App().Options().config), 3), "");
}

// A node that died and comes back (on its address) gets new sessions again once its time as down
// is over: while it is down every new login goes to the other node, and afterwards new logins go
// to it, the node with the fewest sessions, until the two carry the same load. The sessions that
// moved away stay where they are.
TEST_F(WebNodes, NewSessionsGoToANodeThatComesBack) {
    std::vector<std::unique_ptr<Browser>> browsers;
    for (const char* account : {"alice", "bob"}) browsers.push_back(LoggedIn(account));
    const std::size_t dying = NodeOf(*browsers[0]);
    const std::size_t other = 1 - dying;
    ASSERT_EQ(NodeOf(*browsers[1]), other) << "one session on each node";
    NodeProcess(dying).Kill();
    for (const char* account : {"carol", "dave", "alice"}) {
        browsers.push_back(LoggedIn(account));
        EXPECT_EQ(NodeOf(*browsers.back()), other) << account << ", while the node is down";
    }
    EXPECT_EQ(browsers[0]->Get("/tasks").status, 200);
    EXPECT_EQ(NodeOf(*browsers[0]), other) << "moved";

    NodeProcess(dying).Restart(true);
    // The time as down is over (ServerNodes::kDefaultDownFor): five sessions on the other node,
    // none on this one.
    m_tier->Advance(web::ServerNodes::kDefaultDownFor + 1s);
    for (const char* account : {"bob", "carol", "dave", "alice", "bob"}) {
        browsers.push_back(LoggedIn(account));
        EXPECT_EQ(NodeOf(*browsers.back()), dying) << account << ": the node with fewer sessions";
    }
    // Both now carry five: the next ones go in turn.
    std::size_t onBoth[2] = {0, 0};
    for (const char* account : {"carol", "dave"}) {
        browsers.push_back(LoggedIn(account));
        ++onBoth[NodeOf(*browsers.back())];
    }
    EXPECT_EQ(onBoth[0], 1u);
    EXPECT_EQ(onBoth[1], 1u);
    EXPECT_EQ(NodeOf(*browsers[0]), other) << "a moved session stays";
    EXPECT_EQ(browsers[0]->Get("/tasks").status, 200);
}

// A start whose node dies before it answers is not sent to the other node: no task is made there;
// the browser is sent to the start page, which says the action may not have been saved, in the
// same session, now on the other node.
TEST_F(WebNodes, AWriteWhoseNodeDiesIsNotSentAgain) {
    const auto browser = LoggedIn("alice");
    Browser& alice = *browser;
    ASSERT_EQ(alice.Get("/start").status, 200);
    const std::size_t dying = NodeOf(alice);
    ASSERT_EQ(kill(NodeProcess(dying).Pid(), SIGSTOP), 0);
    auto posted = std::async(std::launch::async, [&alice] {
        return alice.Post("/start", {{"csrf", alice.Csrf()},
                                     {"category", "Web"},
                                     {"workflow", "Leave"},
                                     {"action", "Submit"},
                                     {"memo", "once"},
                                     {"priority", "1"}});
    });
    ASSERT_TRUE(WaitForBytesAt(m_ports[dying])) << "the tier sent the start";
    NodeProcess(dying).Kill();
    const auto answer = posted.get();
    ASSERT_EQ(answer.status, 303) << answer.body;
    const std::string location = answer.Header("Location");
    EXPECT_EQ(location, "/start?lost=1");
    EXPECT_EQ(TaskCount(m_database->ConnectionString().ToUtf8()), 0) << "never sent again";

    const auto page = alice.Get(location);
    EXPECT_EQ(page.status, 200);
    EXPECT_NE(page.body.find("may or may not have been saved"), std::string::npos) << page.body;
    EXPECT_NE(page.body.find("<h3>Leave</h3>"), std::string::npos) << "the page itself";
    EXPECT_EQ(NodeOf(alice), 1 - dying);
    // The user starts it again, knowingly: once.
    EXPECT_EQ(alice
                  .Post("/start", {{"csrf", alice.Csrf()},
                                   {"category", "Web"},
                                   {"workflow", "Leave"},
                                   {"action", "Submit"},
                                   {"memo", "again"},
                                   {"priority", "1"}})
                  .status,
              303);
    EXPECT_EQ(TaskCount(m_database->ConnectionString().ToUtf8()), 1);
}

}  // namespace
