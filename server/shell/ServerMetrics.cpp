/*
 * Counts what the server does in process-wide counters, gauges and histograms, and writes them out
 * as text families for a scrape. The request counts sit in slots laid out once, when the single
 * instance is built, so counting a request is a binary search and a few adds, and no slot moves
 * while other threads use it. The writing side reads the same values while counting goes on, so
 * one scrape is not a snapshot of a single moment. Most values are kept here; the rest are fetched
 * during the write from the socket server, the database connections, and the timer and notice
 * counts.
 */
#include "server/shell/ServerMetrics.h"

#include <algorithm>
#include <cstdio>
#include <initializer_list>

#include "platform/db/Database.h"
#include "server/dispatch/RequestTable.h"
#include "server/dispatch/SessionDispatcher.h"
#include "server/runtime/NoticeCounts.h"
#include "server/runtime/TimerCounts.h"
#include "server/shell/SocketServer.h"

namespace tessaron::server {

namespace {

// The cast makes a negative code print as its 32-bit pattern: -1 becomes "0xFFFFFFFF". That is the
// longest text possible, 10 characters and the terminator, so 16 bytes hold every code.
std::string CodeLabel(std::int32_t code) {
    char text[16];
    std::snprintf(text, sizeof text, "0x%X", static_cast<unsigned>(code));
    return text;
}

// Turns a size into the signed 64-bit type that the gauges kept here also give, since a gauge can
// go down as well as up.
std::int64_t Signed(std::size_t n) {
    return static_cast<std::int64_t>(n);
}

}  // namespace

// Builds the code list and its slots together. Both must keep their size and order afterwards,
// because Done searches the list without a lock and uses the position found as the slot's index.
RequestCounts::RequestCounts() {
    for (const auto rows : {DirectoryRequestRows(), ServerRequestRows(), DefinitionRequestRows(),
                            RuntimeRequestRows()}) {
        for (const RequestRow& row : rows) m_codes.push_back(static_cast<std::int32_t>(row.code));
    }
    // Sorting comes before unique, which drops only neighbouring duplicates, and Done's binary
    // search needs the order too. Codes 5, 3, 5 become 3, 5, so a code that stands in several
    // tables still has one slot.
    std::sort(m_codes.begin(), m_codes.end());
    m_codes.erase(std::unique(m_codes.begin(), m_codes.end()), m_codes.end());
    // The extra slot at the end takes unlisted codes: two codes make three slots, and index 2 is
    // "other". Making the vector at full size and then taking over its storage needs no copy or
    // move of a Slot, which resize would ask for.
    m_slots = std::vector<Slot>(m_codes.size() + 1);
}

// Adds one answered request to its code's slot, once as a count by outcome and once as a time in
// seconds. Both outcomes share the one histogram.
void RequestCounts::Done(std::int32_t code, bool error, std::chrono::steady_clock::duration took) {
    if (!metrics::Counting()) return;
    // lower_bound gives the first code that is not smaller, so equality must still be checked.
    // With codes 3 and 5, a 4 stops at 5, does not match, and goes to index 2, the slot for the
    // others; a 9 ends at the list's end and lands there too.
    const auto at = std::lower_bound(m_codes.begin(), m_codes.end(), code);
    const std::size_t i = at != m_codes.end() && *at == code
                              ? static_cast<std::size_t>(at - m_codes.begin())
                              : m_codes.size();
    Slot& slot = m_slots[i];
    (error ? slot.error : slot.ok).Add();
    slot.seconds.Observe(std::chrono::duration<double>(took).count());
}

void RequestCounts::Write(metrics::TextWriter& out) const {
    // Only the codes that came: a few dozen series, not one for every code the server knows.
    const auto label = [&](std::size_t i) {
        return i < m_codes.size() ? CodeLabel(m_codes[i]) : std::string("other");
    };
    out.Family("tessaron_server_requests_total", "counter",
               "Requests answered, by request code and outcome (error: the error reply).");
    // The last index is one past the codes, which is where label turns to "other".
    for (std::size_t i = 0; i < m_slots.size(); ++i) {
        const Slot& slot = m_slots[i];
        const std::uint64_t ok = slot.ok.Value(), error = slot.error.Value();
        // A code that has come writes both outcomes, even when one is 0: three good answers and no
        // error give samples of 3 and 0.
        if (ok + error == 0) continue;
        const std::string code = label(i);
        out.Sample("tessaron_server_requests_total", {{"code", code}, {"outcome", "ok"}}, ok);
        out.Sample("tessaron_server_requests_total", {{"code", code}, {"outcome", "error"}}, error);
    }
    out.Family("tessaron_server_request_duration_seconds", "histogram",
               "Time from a request arriving whole to its reply leaving, by request code.");
    for (std::size_t i = 0; i < m_slots.size(); ++i) {
        // The counts are read again here, not remembered from the loop above. A code first counted
        // between the two loops shows a duration in this scrape and its request count in the next.
        if (m_slots[i].ok.Value() + m_slots[i].error.Value() == 0) continue;
        out.Samples("tessaron_server_request_duration_seconds", {{"code", label(i)}},
                    m_slots[i].seconds);
    }
}

// Only requests with the outcome kAnswered count as having joined the commit: a group of five with
// three answered is observed as 3, which falls under the bound 4.
void ServerMetrics::NoteGroup(std::span<const GroupedRequest> group) {
    const auto joined = std::count_if(group.begin(), group.end(), [](const GroupedRequest& g) {
        return g.outcome == GroupedRequest::Outcome::kAnswered;
    });
    // A group in which none was answered is left out, since a 0 would pull down the average group
    // size.
    if (joined > 0) groupSize.Observe(static_cast<double>(joined));
}

void ServerMetrics::Write(metrics::TextWriter& out, const SocketServer* server) const {
    requests.Write(out);
    out.Family("tessaron_server_group_commit_requests", "histogram",
               "Requests that shared one group commit.");
    out.Samples("tessaron_server_group_commit_requests", {}, groupSize);
    out.Family("tessaron_server_commit_duration_seconds", "histogram",
               "Time of a group's database commit.");
    out.Samples("tessaron_server_commit_duration_seconds", {}, commitSeconds);

    out.Family("tessaron_server_connections_opened_total", "counter",
               "Client connections accepted.");
    out.Sample("tessaron_server_connections_opened_total", {}, connectionsOpened.Value());
    out.Family("tessaron_server_sessions", "gauge", "Client connections with a logged-in session.");
    out.Sample("tessaron_server_sessions", {}, sessions.Value());
    // Without a socket server these three families are missing altogether, so a reader can tell
    // "not serving" from a true 0.
    if (server != nullptr) {
        out.Family("tessaron_server_connections", "gauge", "Client connections open.");
        out.Sample("tessaron_server_connections", {}, Signed(server->ClientCount()));
        out.Family("tessaron_server_pool_connections", "gauge", "Pooled database connections.");
        out.Sample("tessaron_server_pool_connections", {}, Signed(server->PoolSize()));
        out.Family("tessaron_server_parked_requests", "gauge",
                   "Requests parked on a lock or their password check, waiting to run again.");
        out.Sample("tessaron_server_parked_requests", {}, Signed(server->ParkedCount()));
    }
    out.Family("tessaron_server_db_round_trips_total", "counter",
               "Times kaServer waited for the database's answer (PostgreSQL).");
    // This count is kept by the Connection class for the whole process, so it is not tied to the
    // pool or to `server`.
    out.Sample("tessaron_server_db_round_trips_total", {}, Connection::RoundTripsOfProcess());
    out.Family("tessaron_server_parked_total", "counter", "Requests parked.");
    out.Sample("tessaron_server_parked_total", {}, parked.Value());
    out.Family("tessaron_server_park_timeouts_total", "counter",
               "Parked requests answered with the time-out error.");
    out.Sample("tessaron_server_park_timeouts_total", {}, parkTimeouts.Value());
    out.Family("tessaron_server_reader_queue", "gauge",
               "Long reads handed to the reader threads and not begun.");
    out.Sample("tessaron_server_reader_queue", {}, readerQueue.Value());
    out.Family("tessaron_server_writer_lane_requests_total", "counter",
               "Writes run on a writer lane, beside the writes of other sessions.");
    out.Sample("tessaron_server_writer_lane_requests_total", {}, laneRequests.Value());
    out.Family("tessaron_server_writer_lanes_busy", "gauge", "Writer lanes running a write.");
    out.Sample("tessaron_server_writer_lanes_busy", {}, lanesBusy.Value());
    out.Family("tessaron_server_writer_lanes_busy_peak", "gauge",
               "The most writer lanes that ran writes at once since the server started.");
    out.Sample("tessaron_server_writer_lanes_busy_peak", {}, lanesBusyPeak.Value());
    out.Family("tessaron_server_timer_pass_duration_seconds", "histogram",
               "Time of one pass of the timer thread (deadlines, reminders, schedules).");
    out.Samples("tessaron_server_timer_pass_duration_seconds", {}, timerPassSeconds);
    const TimerCounts& timer = TheTimerCounts();
    out.Family("tessaron_server_timer_held", "gauge",
               "1 while this server runs the timer's passes (it holds the database's timer lock).");
    out.Sample("tessaron_server_timer_held", {}, timer.held.Value());
    out.Family("tessaron_server_timer_cycles_total", "counter",
               "Timer cycles whose passes ran on this server.");
    out.Sample("tessaron_server_timer_cycles_total", {}, timer.cycles.Value());

    const NoticeCounts& notices = TheNoticeCounts();
    out.Family("tessaron_server_notices_sent_total", "counter",
               "Notice mails handed to the SMTP server.");
    out.Sample("tessaron_server_notices_sent_total", {}, notices.sent.Value());
    out.Family("tessaron_server_notices_failed_total", "counter",
               "Notice mails the SMTP server did not take.");
    out.Sample("tessaron_server_notices_failed_total", {}, notices.failed.Value());
}

// Only a begin counts as a lane request and can raise the peak; an end just lowers the gauge. Two
// overlapping writes move the gauge 1, 2, 1, 0, count two requests and leave the peak at 2.
void ServerMetrics::NoteLaneBusy(int change) {
    lanesBusy.Add(change);
    if (change <= 0) return;
    laneRequests.Add();
    // Read after this lane's own add, so the value includes it and the other lanes running now.
    const std::int64_t busy = lanesBusy.Value();
    // Raced by other lanes: a peak missed by one is seen at the next begin.
    if (busy > lanesBusyPeak.Value()) lanesBusyPeak.Set(busy);
}

// Built on the first call, which the language makes safe when several threads arrive at once. That
// call also reads the request tables, through the constructor of RequestCounts.
ServerMetrics& TheServerMetrics() {
    static ServerMetrics metrics;
    return metrics;
}

}  // namespace tessaron::server
