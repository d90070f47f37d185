/*
 * Keeps the web tier's reply counts and times, writes them out as metric families, and probes
 * kaServer for readiness. Served fills the counters and the histogram that Write later reads,
 * while the gauges are asked of the server and the application at the moment of writing. The two
 * checks share none of that state: CheckServers tries its nodes in order through CheckServer,
 * which opens a connection of its own for each try.
 */
#include "web/server/WebMetrics.h"

#include "foundation/client/BPConnection.h"
#include "foundation/records/BPException.h"
#include "platform/http/HttpServer.h"
#include "web/server/WebApp.h"

namespace tessaron::web {

void WebMetrics::Served(int status, std::chrono::steady_clock::duration took) {
    if (!metrics::Counting()) return;
    // A status of 0 or 600 is counted as 500, which also keeps the index below inside the array:
    // 404 goes to slot 304.
    if (status < kFirstStatus || status > kLastStatus) status = 500;
    m_byStatus[static_cast<std::size_t>(status - kFirstStatus)].Add();
    m_seconds.Observe(std::chrono::duration<double>(took).count());
}

void WebMetrics::Write(metrics::TextWriter& out, const http::HttpServer& server,
                       WebApp& app) const {
    out.Family("tessaron_web_requests_total", "counter", "HTTP replies, by status.");
    for (std::size_t i = 0; i < m_byStatus.size(); ++i) {
        const std::uint64_t n = m_byStatus[i].Value();
        // A status with a count of zero gets no sample, or the output would hold a line for each
        // of the 500 slots.
        if (n == 0) continue;
        const std::string code = std::to_string(kFirstStatus + static_cast<int>(i));
        out.Sample("tessaron_web_requests_total", {{"code", code}}, n);
    }
    out.Family("tessaron_web_request_duration_seconds", "histogram",
               "Time from a request read whole to its reply built.");
    out.Samples("tessaron_web_request_duration_seconds", {}, m_seconds);
    out.Family("tessaron_web_connections", "gauge", "HTTP connections open.");
    out.Sample("tessaron_web_connections", {}, static_cast<std::int64_t>(server.OpenConnections()));
    out.Family("tessaron_web_sessions", "gauge", "Web sessions signed in.");
    out.Sample("tessaron_web_sessions", {}, static_cast<std::int64_t>(app.SessionCount()));
    out.Family("tessaron_web_bridges", "gauge", "Form-page bridges open.");
    out.Sample("tessaron_web_bridges", {}, static_cast<std::int64_t>(app.Bridges().OpenCount()));
}

std::string CheckServer(const std::string& host, unsigned port, int seconds) {
    client::CBPConnection connection(seconds, seconds);
    try {
        connection.OpenAnonym(CString::FromUtf8(host), port);
        connection.GetDefLang();
    } catch (const CBPException& e) {
        connection.Close();
        return "kaServer does not answer: " + e.GetRealErrText().ToUtf8();
    }
    connection.Close();
    return std::string();
}

std::string CheckServers(const std::vector<ServerNode>& nodes, int seconds) {
    std::string why;
    for (const ServerNode& node : nodes) {
        const std::string failed = CheckServer(node.host, node.port, seconds);
        // The first node that answers settles it, and the reasons gathered from earlier nodes are
        // dropped.
        if (failed.empty()) return failed;
        why += (why.empty() ? "" : "; ") + node.Name() + ": " + failed;
    }
    return why;
}

}  // namespace tessaron::web
