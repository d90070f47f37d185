/*
 * Drives the endpoint over real HTTP, the probe directly with a check that can be made to hang,
 * and the listen-setting parser from a table. The callbacks capture locals of each test and run on
 * other threads, so what they share is atomic or under a mutex, and those locals are declared
 * before the endpoint or probe that uses them. The time limits passed to the probe decide which
 * path of Ask a test takes: a zero fresh period forces new checks, a long one forces reuse.
 */
#include "platform/metrics/MetricsEndpoint.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <stdexcept>

#include "platform/http/testing/HttpTestClient.h"
#include "platform/metrics/Metrics.h"

namespace tessaron::metrics {
namespace {

using namespace std::chrono_literals;
using http::testing::HttpTestClient;

TEST(MetricsEndpoint, ServesMetricsHealthAndReadinessOnItsOwnPort) {
    Counter requests;
    std::atomic<bool> databaseAnswers{true};
    MetricsEndpointOptions options;
    options.render = [&] {
        TextWriter out;
        out.Family("t_requests_total", "counter", "Requests.");
        out.Sample("t_requests_total", {}, requests.Value());
        return out.Take();
    };
    options.readiness = [&] {
        if (!databaseAnswers) throw std::runtime_error("the database does not answer");
        return std::string();
    };
    // With no fresh period each /readyz below needs a new check, so a flip of databaseAnswers
    // shows in the very next reply.
    options.readyFresh = 0ms;
    MetricsEndpoint endpoint(options);
    endpoint.Start();
    HttpTestClient client("127.0.0.1", endpoint.Port());
    requests.Add(3);

    const auto metrics = client.Get("/metrics");
    EXPECT_EQ(metrics.status, 200);
    EXPECT_EQ(metrics.Header("Content-Type"), kTextContentType);
    // The leading line feed ties the match to the start of a line. It is there even for the first
    // sample, as the family's header lines come before it.
    EXPECT_NE(metrics.body.find("\nt_requests_total 3\n"), std::string::npos) << metrics.body;
    EXPECT_NE(metrics.body.find("process_open_fds "), std::string::npos);

    EXPECT_EQ(client.Get("/healthz").status, 200);
    EXPECT_EQ(client.Get("/readyz").status, 200);
    databaseAnswers = false;
    const auto down = client.Get("/readyz");
    // The exception thrown by the check becomes the reason in the reply body, not a server error.
    EXPECT_EQ(down.status, 503);
    EXPECT_NE(down.body.find("the database does not answer"), std::string::npos) << down.body;
    EXPECT_EQ(client.Get("/healthz").status, 200);  // the process still serves
    databaseAnswers = true;
    EXPECT_EQ(client.Get("/readyz").status, 200);
    EXPECT_EQ(client.Get("/other").status, 404);
}

// A check that hangs (a database server that accepts and never answers) must not hold /readyz:
// it answers 503 at its deadline, and later asks wait for the same check rather than pile up.
TEST(ReadinessProbe, AnswersNotReadyAtTheDeadlineWhileTheCheckHangs) {
    std::mutex mutex;
    std::condition_variable release;
    bool go = false;
    std::atomic<int> checks{0};
    {
        ReadinessProbe probe(
            [&] {
                // Counted before the wait, so a check that hangs is already included when the
                // count is read.
                ++checks;
                std::unique_lock lock(mutex);
                release.wait(lock, [&] { return go; });
                return std::string();
            },
            50ms, 0ms);
        const auto first = probe.Ask();
        // EXPECT, not ASSERT: leaving the test here would run the probe's destructor, which joins
        // its thread, while the check still waits for go.
        EXPECT_FALSE(first.ready);
        EXPECT_NE(first.reason.find("no answer within 50 ms"), std::string::npos);
        // Times out as well, but m_wanted is still set from the first call, so it waits on the
        // same check and the count stays at 1.
        EXPECT_FALSE(probe.Ask().ready);
        EXPECT_EQ(checks.load(), 1);
        {
            std::lock_guard lock(mutex);
            go = true;
        }
        release.notify_all();
        // The hung check ends; a later ask gets a real answer.
        bool ready = false;
        // The released check may finish just after one ask gives up, so asking is repeated. Each
        // try waits at most 50 ms, which bounds the loop at about ten seconds.
        for (int i = 0; i < 200 && !ready; ++i) ready = probe.Ask().ready;
        EXPECT_TRUE(ready);
    }
}

TEST(ReadinessProbe, ReusesAFreshResult) {
    std::atomic<int> checks{0};
    // The five-second deadline leaves room for a slow machine, and the one-hour fresh period means
    // the second ask cannot outlive the first result.
    ReadinessProbe probe(
        [&] {
            ++checks;
            return std::string();
        },
        5s, 1h);
    EXPECT_TRUE(probe.Ask().ready);
    EXPECT_TRUE(probe.Ask().ready);
    EXPECT_EQ(checks.load(), 1);
}

TEST(ListenSetting, ReadsAddressesAndOff) {
    struct Case {
        const char* text;
        bool valid;
        bool on;
        const char* host;
        std::uint16_t port;
    };
    // The refused rows each break one rule: no colon, no port, port above 65535, a non-digit, a
    // host name other than localhost, no host, and a bracket left open.
    const Case kCases[] = {
        {"127.0.0.1:9710", true, true, "127.0.0.1", 9710},
        {"0.0.0.0:9100", true, true, "0.0.0.0", 9100},
        {"[::1]:0", true, true, "::1", 0},
        {"localhost:9710", true, true, "127.0.0.1", 9710},
        {"off", true, false, "", 0},
        {"", true, false, "", 0},
        {"127.0.0.1", false, false, "", 0},
        {"127.0.0.1:", false, false, "", 0},
        {"127.0.0.1:65536", false, false, "", 0},
        {"127.0.0.1:12a", false, false, "", 0},
        {"example.org:9710", false, false, "", 0},
        {":9710", false, false, "", 0},
        {"[::1:9710", false, false, "", 0},
    };
    for (const Case& c : kCases) {
        ListenSetting setting;
        ASSERT_EQ(ParseListenSetting(c.text, setting), c.valid) << c.text;
        // A refused text leaves setting at its defaults, where on is true, so there is nothing to
        // compare.
        if (!c.valid) continue;
        EXPECT_EQ(setting.on, c.on) << c.text;
        EXPECT_EQ(setting.host, c.host) << c.text;
        EXPECT_EQ(setting.port, c.port) << c.text;
    }
}

}  // namespace
}  // namespace tessaron::metrics
