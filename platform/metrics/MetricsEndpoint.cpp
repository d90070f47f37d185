/*
 * Answers scrapes, liveness and readiness requests from one small HTTP server, and parses the text
 * that says where it listens. A /readyz request goes through ReadinessProbe::Ask, which sets
 * m_wanted and sleeps on m_wake; the probe's thread in Loop runs the check, stores the result in
 * m_last and raises m_done, which wakes the callers. m_mutex guards that shared state. The route
 * handlers reach the probe and the options through the endpoint, so Start creates the probe before
 * the server and Stop takes them down in the opposite order.
 */
#include "platform/metrics/MetricsEndpoint.h"

#include <exception>

#include "platform/http/HttpServer.h"
#include "platform/metrics/Metrics.h"

namespace tessaron::metrics {

ReadinessProbe::ReadinessProbe(Check check, std::chrono::milliseconds deadline,
                               std::chrono::milliseconds fresh)
    : m_check(std::move(check)),
      m_deadline(deadline),
      m_fresh(fresh),
      m_thread([this](std::stop_token stop) { Loop(stop); }) {}

// m_thread is declared last and so destroyed first: its destructor joins while the mutex, the
// condition variable and the check still exist.
ReadinessProbe::~ReadinessProbe() {
    m_thread.request_stop();
    m_wake.notify_all();
}

void ReadinessProbe::Loop(std::stop_token stop) {
    std::unique_lock lock(m_mutex);
    // This wait returns the predicate's value, so a stop request ends the loop only when no check
    // is wanted; one already asked for is still run.
    while (m_wake.wait(lock, stop, [this] { return m_wanted; })) {
        // The check may block for long. Without the lock held, callers of Ask can still wake at
        // their own deadline, which needs the mutex.
        lock.unlock();
        Answer answer;
        try {
            answer.reason = m_check ? m_check() : std::string();
        } catch (const std::exception& e) {
            answer.reason = e.what();
            // An empty reason means ready, so an exception without a text must be given one.
            if (answer.reason.empty()) answer.reason = "the check failed";
        } catch (...) {
            answer.reason = "the check failed";
        }
        answer.ready = answer.reason.empty();
        lock.lock();
        m_last = std::move(answer);
        m_lastAt = std::chrono::steady_clock::now();
        // Cleared only after the check, so requests made while it ran are served by its result and
        // do not start another.
        m_wanted = false;
        ++m_done;
        m_wake.notify_all();
    }
}

ReadinessProbe::Answer ReadinessProbe::Ask() {
    const auto now = std::chrono::steady_clock::now();
    std::unique_lock lock(m_mutex);
    // m_done > 0 keeps the initial m_last from passing as a result. With m_fresh at 1000 ms, a
    // result 400 ms old is returned at once and one 1000 ms old is not.
    if (m_done > 0 && now - m_lastAt < m_fresh) return m_last;
    // A check under way counts: its answer is as new as one this call would start.
    const std::uint64_t seen = m_done;
    m_wanted = true;
    m_wake.notify_all();
    // Waits for the count to move, not for m_wanted to clear, since another caller may set
    // m_wanted again before this one wakes. After a time-out m_wanted stays set, so the next Ask
    // joins the same check.
    if (!m_wake.wait_until(lock, now + m_deadline, [&] { return m_done != seen; })) {
        return {false, "no answer within " + std::to_string(m_deadline.count()) + " ms"};
    }
    return m_last;
}

MetricsEndpoint::MetricsEndpoint(MetricsEndpointOptions options) : m_options(std::move(options)) {}

MetricsEndpoint::~MetricsEndpoint() {
    Stop();
}

void MetricsEndpoint::Start() {
    m_probe = std::make_unique<ReadinessProbe>(m_options.readiness, m_options.readyDeadline,
                                               m_options.readyFresh);
    http::HttpServerOptions options;
    options.host = m_options.host;
    options.port = m_options.port;
    // A scraper or two and a service manager: few threads and connections, short deadlines.
    options.threads = 2;
    options.ioThreads = 1;
    options.headTimeout = std::chrono::seconds(5);
    options.bodyTimeout = std::chrono::seconds(5);
    options.writeTimeout = std::chrono::seconds(10);
    options.idleTimeout = std::chrono::seconds(30);
    options.maxConnections = 64;
    options.maxConnectionsPerAddress = 16;
    options.maxBodyBytes = 1024;
    m_http = std::make_unique<http::HttpServer>(options);

    m_http->Route("GET", "/metrics", [this](const http::HttpRequest&, http::HttpResponse& reply) {
        TextWriter out;
        WriteProcessMetrics(out);
        std::string text = m_options.render ? m_options.render() : std::string();
        reply.contentType = kTextContentType;
        reply.body = out.Take() + text;
    });
    m_http->Route("GET", "/healthz", [](const http::HttpRequest&, http::HttpResponse& reply) {
        reply.contentType = "text/plain; charset=utf-8";
        reply.body = "ok\n";
    });
    m_http->Route("GET", "/readyz", [this](const http::HttpRequest&, http::HttpResponse& reply) {
        const ReadinessProbe::Answer answer = m_probe->Ask();
        reply.contentType = "text/plain; charset=utf-8";
        reply.status = answer.ready ? 200 : 503;
        reply.body = answer.ready ? "ready\n" : "not ready: " + answer.reason + "\n";
    });
    try {
        m_http->Start();
    } catch (...) {
        // A failed start leaves no server and no probe behind, so Port() gives 0 again; the caller
        // gets the exception.
        m_http.reset();
        m_probe.reset();
        throw;
    }
}

void MetricsEndpoint::Stop() {
    // A handler may still be waiting in m_probe->Ask(), so the server stops before the probe goes.
    // A second Stop, such as the destructor's, finds both pointers empty and does nothing.
    if (m_http) m_http->Stop();
    m_http.reset();
    m_probe.reset();
}

std::uint16_t MetricsEndpoint::Port() const {
    return m_http ? m_http->Port() : 0;
}

std::string MetricsEndpoint::Address() const {
    const std::string host =
        m_options.host.find(':') != std::string::npos ? "[" + m_options.host + "]" : m_options.host;
    return host + ":" + std::to_string(Port());
}

// Writes to setting only on success; when it returns false the caller's value is unchanged.
bool ParseListenSetting(const std::string& text, ListenSetting& setting) {
    if (text.empty() || text == "off") {
        setting = ListenSetting{false, {}, 0};
        return true;
    }
    // The last colon splits host from port, because an IPv6 host has colons itself: "[::1]:9710"
    // gives "[::1]" and "9710".
    const std::size_t colon = text.rfind(':');
    if (colon == std::string::npos || colon == 0 || colon + 1 == text.size()) return false;
    std::string host = text.substr(0, colon);
    if (host.front() == '[') {
        if (host.back() != ']' || host.size() < 3) return false;
        host = host.substr(1, host.size() - 2);
    }
    if (!http::IsIpAddress(host) && host != "localhost") return false;
    unsigned long port = 0;
    for (std::size_t i = colon + 1; i < text.size(); ++i) {
        const char c = text[i];
        // At most five digits are taken, which keeps port from overflowing; 65536 still gets
        // through here and is refused by the range check below.
        if (c < '0' || c > '9' || i - colon > 5) return false;
        port = port * 10 + static_cast<unsigned long>(c - '0');
    }
    if (port > 65535) return false;
    setting = ListenSetting{true, host == "localhost" ? std::string("127.0.0.1") : host,
                            static_cast<std::uint16_t>(port)};
    return true;
}

}  // namespace tessaron::metrics
