// WebMetrics: what the web tier counts for a monitoring system (platform/metrics), and its
// readiness: kaServer answers. The HTTP server's workers and I/O threads count each reply with
// relaxed atomic adds (Served, through HttpServerOptions::onServed); the gauges are read from the
// HTTP server and the web application when the families are written.
//
// The families (prefix tessaron_web_):
//   requests_total{code}          replies by HTTP status
//   request_duration_seconds      from a request read whole to its reply built
//   connections                   HTTP connections open (the bridges' WebSockets among them)
//   sessions                      web sessions signed in
//   bridges                       form-page bridges open
//
// Thread safety: Served from any thread; Write from any other, while the server and the
// application live.
#pragma once

#include <array>
#include <chrono>
#include <string>
#include <vector>

#include "platform/metrics/Metrics.h"
#include "web/server/ServerNodes.h"

namespace tessaron::http {
class HttpServer;
}  // namespace tessaron::http

namespace tessaron::web {

class WebApp;

class WebMetrics {
public:
    void Served(int status, std::chrono::steady_clock::duration took);
    void Write(metrics::TextWriter& out, const http::HttpServer& server, WebApp& app) const;

private:
    static constexpr int kFirstStatus = 100;
    static constexpr int kLastStatus = 599;
    // One per status; anything outside 100..599 counts as 500.
    std::array<metrics::Counter, kLastStatus - kFirstStatus + 1> m_byStatus{};
    metrics::Histogram m_seconds{metrics::kLatencyBounds};
};

// Empty when kaServer at host:port takes an anonymous session and answers a read of a setting
// within `seconds` for each send and receive; else why not.
std::string CheckServer(const std::string& host, unsigned port, int seconds);
// Empty when at least one of the kaServer nodes answers (CheckServer); else why each does not.
std::string CheckServers(const std::vector<ServerNode>& nodes, int seconds);

}  // namespace tessaron::web
