// MetricsEndpoint: a program's metrics and health checks on an HTTP port of their own, apart from
// what it serves, for a monitoring system and a service manager or balancer:
//
//   GET /metrics  the program's families (its render callback) and the process's own series, in
//                 the Prometheus text format
//   GET /healthz  200 "ok" while the process serves
//   GET /readyz   200 "ready" when the readiness check passed, else 503 with the reason
//
// The endpoint has threads of its own (platform/http: one I/O thread, two workers, a deadline on
// every read and write, no thread held by an idle connection), so a scrape never runs on the
// thread that serves the program's clients; render must only read what those threads count.
// The readiness check (a database that answers, a server that answers) runs on a probe thread of
// its own, one check at a time: /readyz waits for it at most `readyDeadline` and then answers 503
// "no answer within ..." while the check goes on; a result is reused for `readyFresh`, so a flood
// of /readyz costs one check a period.
//
// Thread safety: Start and Stop on one controlling thread; the callbacks run on the endpoint's
// threads, render on several at once.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

namespace tessaron::http {
class HttpServer;
}  // namespace tessaron::http

namespace tessaron::metrics {

// Runs a check on a thread of its own and waits for its answer under a deadline.
class ReadinessProbe {
public:
    // The check returns an empty text when ready, else why not; what it throws counts as not ready.
    using Check = std::function<std::string()>;

    ReadinessProbe(Check check, std::chrono::milliseconds deadline,
                   std::chrono::milliseconds fresh);
    ~ReadinessProbe();  // waits for a check under way
    ReadinessProbe(const ReadinessProbe&) = delete;
    ReadinessProbe& operator=(const ReadinessProbe&) = delete;

    struct Answer {
        bool ready = false;
        std::string reason;  // empty when ready
    };
    // A fresh result, or that of a new check (or of the one under way) if it comes in time.
    Answer Ask();

private:
    void Loop(std::stop_token stop);

    Check m_check;
    std::chrono::milliseconds m_deadline;
    std::chrono::milliseconds m_fresh;
    std::mutex m_mutex;
    std::condition_variable_any m_wake;
    bool m_wanted = false;     // a check is asked for or under way
    std::uint64_t m_done = 0;  // checks finished
    Answer m_last;             // the last check's result
    std::chrono::steady_clock::time_point m_lastAt{};
    std::jthread m_thread;  // last: it starts once the rest is there
};

struct MetricsEndpointOptions {
    std::string host = "127.0.0.1";
    std::uint16_t port = 0;  // 0: a free port (Port() says which)
    std::function<std::string()> render;
    ReadinessProbe::Check readiness;  // none: always ready
    std::chrono::milliseconds readyDeadline{3000};
    std::chrono::milliseconds readyFresh{1000};
};

class MetricsEndpoint {
public:
    explicit MetricsEndpoint(MetricsEndpointOptions options);
    ~MetricsEndpoint();
    MetricsEndpoint(const MetricsEndpoint&) = delete;
    MetricsEndpoint& operator=(const MetricsEndpoint&) = delete;

    // Binds and serves; throws std::runtime_error when the address cannot be bound.
    void Start();
    void Stop();
    std::uint16_t Port() const;
    // "127.0.0.1:9710" ("[::1]:9710" for IPv6) once started.
    std::string Address() const;

private:
    MetricsEndpointOptions m_options;
    std::unique_ptr<ReadinessProbe> m_probe;
    std::unique_ptr<http::HttpServer> m_http;
};

// The listen setting of an endpoint: "host:port" or "[v6]:port" (port 0: any free one), or "off"
// (or empty) for no endpoint and no counting. False when the text is neither.
struct ListenSetting {
    bool on = true;
    std::string host;
    std::uint16_t port = 0;
};
bool ParseListenSetting(const std::string& text, ListenSetting& setting);

}  // namespace tessaron::metrics
