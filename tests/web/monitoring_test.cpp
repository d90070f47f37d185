// Monitoring as an administrator sets it up: a real Prometheus (Debian's) scrapes kaServer and the
// web tier, promtool checks what both serve, and the readiness checks follow what each stands
// on: kaServer's database going away and coming back, the web tier's kaServer stopping. kaServer's
// performance items (a workflow's finished tasks and their average time) are among its series,
// on both databases.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>

#include "foundation/client/BPConnection.h"
#include "foundation/client/Instances.h"
#include "foundation/client/User.h"
#include "foundation/client/Workflow.h"
#include "platform/db/testing/TestDatabases.h"
#include "platform/fs/testing/TempFolder.h"
#include "platform/http/testing/HttpTestClient.h"
#include "platform/net/testing/LoopbackPort.h"
#include "platform/system/testing/ChildProcess.h"
#include "tests/testing/Polling.h"
#include "tests/testing/ReviewFlow.h"
#include "tests/testing/ServerProcess.h"
#include "tests/web/testing/WebWorld.h"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using namespace tessaron;
using namespace tessaron::testing;
using http::testing::HttpTestClient;
using http::testing::TestResponse;

constexpr const char* kPrometheus = "/usr/bin/prometheus";
constexpr const char* kPromtool = "/usr/bin/promtool";
constexpr auto kDeadline = 90s;

bool PrometheusInstalled() {
    return fs::exists(kPrometheus) && fs::exists(kPromtool);
}

// A GET on a loopback port; status 0 when nothing answers.
TestResponse Get(unsigned port, const std::string& target) {
    try {
        return HttpTestClient("127.0.0.1", static_cast<std::uint16_t>(port)).Get(target);
    } catch (const std::exception&) {
        return {};
    }
}

// Polls until a condition holds or the deadline passes.
constexpr tessaron::testing::Polling WaitFor{kDeadline};

// `promtool check metrics` on a scrape; its verdict and what it said.
int Promtool(const std::string& metrics, const fs::path& folder, std::string& said) {
    const fs::path input = folder / "scrape.txt";
    const fs::path output = folder / "promtool.txt";
    std::ofstream(input) << metrics;
    const int code = RunChild({"/bin/sh", "-c",
                               std::string(kPromtool) + " check metrics < '" + input.string() +
                                   "' > '" + output.string() + "' 2>&1"});
    std::ifstream in(output);
    said.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    return code;
}

// Prometheus on a free loopback port, scraping the targets every second, its data in a folder of
// its own.
class Prometheus {
public:
    Prometheus(const fs::path& folder, unsigned serverMetrics, unsigned webMetrics)
        : m_port(FreeLoopbackPort()) {
        const fs::path config = folder / "prometheus.yml";
        std::ofstream(config) << "global:\n"
                                 "  scrape_interval: 1s\n"
                                 "  scrape_timeout: 1s\n"
                                 "scrape_configs:\n"
                                 "  - job_name: kaserver\n"
                                 "    static_configs:\n"
                                 "      - targets: ['127.0.0.1:"
                              << serverMetrics
                              << "']\n"
                                 "  - job_name: tessaron-web\n"
                                 "    static_configs:\n"
                                 "      - targets: ['127.0.0.1:"
                              << webMetrics << "']\n";
        m_child = std::make_unique<ChildProcess>(
            std::vector<std::string>{kPrometheus, "--config.file=" + config.string(),
                                     "--storage.tsdb.path=" + (folder / "data").string(),
                                     "--web.listen-address=127.0.0.1:" + std::to_string(m_port)});
        m_child->DrainInBackground();
    }

    // The JSON answer of an instant query; empty while Prometheus does not answer.
    std::string Query(const std::string& query) const {
        const TestResponse r = Get(m_port, "/api/v1/query?query=" + query);
        return r.status == 200 ? r.body : std::string();
    }
    // Whether the query finds a series (the metric's name as it comes back in the answer).
    bool Finds(const std::string& name) const {
        return Query(name).find("\"__name__\":\"" + name + "\"") != std::string::npos;
    }
    std::string Output() const { return m_child->Output(); }

private:
    unsigned m_port;
    std::unique_ptr<ChildProcess> m_child;
};

TEST(Monitoring, PrometheusScrapesServerAndWebTierAndPromtoolPassesBoth) {
    if (!PrometheusInstalled()) GTEST_SKIP() << "prometheus and promtool are not installed";
    const TempFolder folder("monitoring");
    ServerProcess server;
    ASSERT_NE(server.MetricsPort(), 0u) << server.Output();
    WebProcess web(WriteWebProfile(folder.Path(), server.Port()));
    ASSERT_NE(web.MetricsPort(), 0u);

    // Some work for both to count: a login and a read on kaServer, pages of the tier.
    client::CBPConnection sa;
    sa.Open(u"127.0.0.1", u"sa", CString::FromUtf8(server.SaPassword()), server.Port(), 0);
    sa.GetServerInfo();
    sa.Close();
    EXPECT_EQ(Get(web.Port(), "/login").status, 200);
    Get(web.Port(), "/no-such-page");

    struct Target {
        const char* name;
        unsigned port;
        std::vector<std::string> series;
    };
    const Target targets[] = {
        {"kaServer",
         server.MetricsPort(),
         {"tessaron_server_requests_total{code=\"",
          "tessaron_server_request_duration_seconds_bucket", "tessaron_server_connections ",
          "tessaron_server_sessions ", "tessaron_server_parked_requests ",
          "tessaron_server_db_round_trips_total ", "tessaron_server_reader_queue ",
          "tessaron_server_commit_duration_seconds_count", "tessaron_server_group_commit_requests",
          "tessaron_server_timer_pass_duration_seconds", "tessaron_server_notices_sent_total",
          "tessaron_server_notices_failed_total",
          "tessaron_server_performance_items_read_failures_total",
          "process_resident_memory_bytes"}},
        {"tessaron-web",
         web.MetricsPort(),
         {"tessaron_web_requests_total{code=\"200\"}", "tessaron_web_requests_total{code=\"404\"}",
          "tessaron_web_request_duration_seconds_bucket", "tessaron_web_connections ",
          "tessaron_web_sessions ", "tessaron_web_bridges ", "process_cpu_seconds_total"}},
    };
    for (const Target& t : targets) {
        SCOPED_TRACE(t.name);
        const TestResponse metrics = Get(t.port, "/metrics");
        ASSERT_EQ(metrics.status, 200);
        for (const std::string& series : t.series)
            EXPECT_NE(metrics.body.find(series), std::string::npos) << series << "\n"
                                                                    << metrics.body;
        // Nothing secret: neither the connection string nor the trusted key.
        EXPECT_EQ(metrics.body.find(ServerProcess::kTrustedKey), std::string::npos);
        EXPECT_EQ(metrics.body.find("Database="), std::string::npos);
        std::string said;
        EXPECT_EQ(Promtool(metrics.body, folder.Path(), said), 0) << said;
        EXPECT_EQ(Get(t.port, "/healthz").status, 200);
        EXPECT_TRUE(WaitFor([&] { return Get(t.port, "/readyz").status == 200; }));
    }

    const Prometheus prometheus(folder.Path(), server.MetricsPort(), web.MetricsPort());
    const bool found = WaitFor([&] {
        return prometheus.Finds("tessaron_server_requests_total") &&
               prometheus.Finds("tessaron_web_requests_total") &&
               prometheus.Finds("tessaron_server_performance_items_age_seconds") &&
               prometheus.Finds("tessaron_server_commit_duration_seconds_count");
    });
    EXPECT_TRUE(found) << prometheus.Query("up") << "\n" << prometheus.Output();
    const std::string up = prometheus.Query("up");
    EXPECT_NE(up.find("\"job\":\"kaserver\"},\"value\":["), std::string::npos) << up;
    EXPECT_EQ(up.find("\"0\"]"), std::string::npos) << "a target is down: " << up;

    // The tier is no longer ready once its kaServer is gone, though it still serves.
    server.Stop();
    EXPECT_TRUE(WaitFor([&] { return Get(web.MetricsPort(), "/readyz").status == 503; }));
    EXPECT_EQ(Get(web.MetricsPort(), "/healthz").status, 200);
}

// The performance items as metrics: once a task of a workflow has finished, a scrape (after the
// read it asks for) holds the workflow's count and average, which promtool accepts; the reads do
// not fail.
class PerformanceItems : public ::testing::TestWithParam<DbBackend> {};

TEST_P(PerformanceItems, AFinishedTaskIsCountedForItsWorkflow) {
    std::unique_ptr<TempDatabase> database;
    ServerProcessOptions options;
    if (GetParam() == DbBackend::PostgreSQL) {
        if (!PgAvailable()) GTEST_SKIP() << PgSkipReason();
        database = std::make_unique<TempDatabase>(DbBackend::PostgreSQL);
        options.connectionString = database->ConnectionString().ToUtf8();
    }
    const TempFolder folder("perfitems");
    ServerProcess server(options);
    ASSERT_NE(server.MetricsPort(), 0u) << server.Output();

    client::CBPConnection sa;
    sa.Open(u"127.0.0.1", u"sa", CString::FromUtf8(server.SaPassword()), server.Port(), 0);
    for (const char16_t* account : {u"alice", u"bob"}) {
        client::CUser user(account);
        user.USER_PWD = u"pw";
        user.Insert(sa, 0);
    }
    const client::CWorkflow flow = SaveReviewFlow(sa, u"Ops", u"Review", u"bob");
    client::CBPConnection alice, bob;
    alice.Open(u"127.0.0.1", u"alice", u"pw", server.Port(), 0);
    bob.Open(u"127.0.0.1", u"bob", u"pw", server.Port(), 0);
    client::CProcs made;
    flow.Post(alice, u"Submit", client::CFormFields(), u"", 0, u"", nullptr, &made);
    ASSERT_EQ(made.GetSize(), 1);
    client::CProc review = made[0];
    review.Process(bob, u"Approve", client::CFormFields(), u"", u"", nullptr, nullptr);

    const std::string finished =
        "tessaron_server_workflow_tasks_finished{workflow=\"Ops\\\\Review\"} 1\n";  // escaped
    TestResponse metrics;
    EXPECT_TRUE(WaitFor([&] {
        metrics = Get(server.MetricsPort(), "/metrics");
        return metrics.body.find(finished) != std::string::npos;
    })) << finished
        << metrics.body;
    EXPECT_NE(metrics.body.find(
                  "tessaron_server_workflow_task_average_duration_seconds{workflow=\"Ops\\\\"),
              std::string::npos)
        << metrics.body;
    EXPECT_NE(metrics.body.find("tessaron_server_performance_items_read_failures_total 0\n"),
              std::string::npos)
        << metrics.body;
    if (!PrometheusInstalled()) GTEST_SKIP() << "promtool is not installed";
    std::string said;
    EXPECT_EQ(Promtool(metrics.body, folder.Path(), said), 0) << said;
}

INSTANTIATE_TEST_SUITE_P(Backends, PerformanceItems,
                         ::testing::Values(DbBackend::SQLite, DbBackend::PostgreSQL),
                         BackendTestName);

// kaServer's /readyz follows its database: not ready while it cannot be reached, ready again once
// it is back, while /healthz answers throughout.
class ServerReadiness : public ::testing::TestWithParam<DbBackend> {};

TEST_P(ServerReadiness, FollowsTheDatabaseGoingAwayAndComingBack) {
    std::unique_ptr<TempDatabase> database;
    ServerProcessOptions options;
    if (GetParam() == DbBackend::PostgreSQL) {
        if (!PgAvailable()) GTEST_SKIP() << PgSkipReason();
        database = std::make_unique<TempDatabase>(DbBackend::PostgreSQL);
        options.connectionString = database->ConnectionString().ToUtf8();
    }
    ServerProcess server(options);
    const unsigned port = server.MetricsPort();
    ASSERT_NE(port, 0u) << server.Output();
    EXPECT_TRUE(WaitFor([&] { return Get(port, "/readyz").status == 200; }));

    const fs::path file = server.Home() / "tessaron.db";
    const fs::path away = server.Home() / "tessaron.db.away";
    if (GetParam() == DbBackend::PostgreSQL) {
        if (!PausePgCluster()) GTEST_SKIP() << "the test run's shared cluster cannot be stopped";
    } else {
        fs::rename(file, away);
    }
    TestResponse down;
    EXPECT_TRUE(WaitFor([&] { return (down = Get(port, "/readyz")).status == 503; }));
    EXPECT_NE(down.body.find("the database does not answer"), std::string::npos) << down.body;
    EXPECT_EQ(Get(port, "/healthz").status, 200);

    if (GetParam() == DbBackend::PostgreSQL)
        ASSERT_TRUE(ResumePgCluster());
    else
        fs::rename(away, file);
    EXPECT_TRUE(WaitFor([&] { return Get(port, "/readyz").status == 200; }));
}

INSTANTIATE_TEST_SUITE_P(Backends, ServerReadiness,
                         ::testing::Values(DbBackend::SQLite, DbBackend::PostgreSQL),
                         BackendTestName);

}  // namespace
