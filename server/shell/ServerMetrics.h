// ServerMetrics: what kaServer counts for a monitoring system, and the families it is read out as
// (platform/metrics). The serving threads count with relaxed atomic adds, never a lock: the
// worker never waits on a scrape. The counts are process-wide, as the process is what a monitoring
// system scrapes; the gauges of the socket server that serves now (connections, pooled
// connections, parked requests) are read from it when the families are written.
//
// The families (prefix tessaron_server_):
//   requests_total{code,outcome}        requests answered, by request code ("0x100102", "other"
//                                       for a code the server does not know) and outcome ("ok",
//                                       "error": the error reply)
//   request_duration_seconds{code}      from the request whole to its reply leaving
//   group_commit_requests               requests that shared one group commit
//   commit_duration_seconds             a group's database commit
//   connections, connections_opened_total, sessions (logged in), pool_connections
//   db_round_trips_total                times kaServer waited for the database's answer
//                                       (PostgreSQL; the database connections count them)
//   parked_requests, parked_total, park_timeouts_total
//   reader_queue                        long reads handed to the readers and not begun
//   writer_lane_requests_total          writes run on a writer lane (PostgreSQL)
//   writer_lanes_busy, writer_lanes_busy_peak   lanes running a write now, and the most at once
//   timer_pass_duration_seconds         one pass of the timer thread
//   timer_held, timer_cycles_total      whether this server runs the timer's passes (of all the
//                                       servers of one database, one does), and the cycles it
//                                       ran them in (server/runtime/TimerCounts.h)
//   notices_sent_total, notices_failed_total   mails handed to the SMTP server, or refused by it
//                                       (counted by the runtime: server/runtime/NoticeCounts.h)
//   workflow_tasks_finished, workflow_task_average_duration_seconds, performance_items_...
//                                       the performance items (PerfItemsMetrics.h)
//
// Thread safety: counting from any thread; Write from any other.
#pragma once

#include <chrono>
#include <cstdint>
#include <span>
#include <vector>

#include "platform/metrics/Metrics.h"
#include "platform/text/String.h"

namespace tessaron::server {

struct GroupedRequest;
class SocketServer;

// Requests by code: one slot for each code of the request tables, fixed when it is made, and one
// for every other code, so that what a stranger sends cannot grow the series.
class RequestCounts {
public:
    RequestCounts();
    void Done(std::int32_t code, bool error, std::chrono::steady_clock::duration took);
    void Write(metrics::TextWriter& out) const;

private:
    struct Slot {
        metrics::Counter ok, error;
        metrics::Histogram seconds{metrics::kLatencyBounds};
    };
    std::vector<std::int32_t> m_codes;  // ascending; slot i belongs to m_codes[i]
    std::vector<Slot> m_slots;          // one more than the codes: the others
};

struct ServerMetrics {
    RequestCounts requests;
    metrics::Histogram groupSize{1, 2, 4, 8, 16, 32, 64, 128, 256, 512};
    metrics::Histogram commitSeconds{metrics::kLatencyBounds};
    metrics::Counter connectionsOpened;
    metrics::Gauge sessions;
    metrics::Counter parked;
    metrics::Counter parkTimeouts;
    metrics::Gauge readerQueue;
    metrics::Counter laneRequests;
    metrics::Gauge lanesBusy;
    metrics::Gauge lanesBusyPeak;
    metrics::Histogram timerPassSeconds{0.01, 0.1, 0.5, 1, 5, 10, 30, 60, 300};

    // A writer lane begins (+1) or ends (-1) a request; the peak follows the most at once.
    void NoteLaneBusy(int change);
    // The requests of a group that joined its commit.
    void NoteGroup(std::span<const GroupedRequest> group);
    // The families, with the gauges of `server` when it serves (null: left out).
    void Write(metrics::TextWriter& out, const SocketServer* server) const;
};

ServerMetrics& TheServerMetrics();

// What the metrics keep of one client connection: when the request it is served came whole, its
// code, and whether its session is counted among the logged-in ones.
struct ServedRequest {
    std::chrono::steady_clock::time_point since{};
    std::int32_t code = 0;
    bool sessionCounted = false;

    // A request came whole (its code once it is built).
    void Began(std::int32_t requestCode = 0) {
        since = std::chrono::steady_clock::now();
        code = requestCode;
    }
    // Its reply leaves: counted by code and outcome; the session gauge follows the login.
    void Answered(bool error, bool loggedIn) {
        ServerMetrics& m = TheServerMetrics();
        m.requests.Done(code, error, std::chrono::steady_clock::now() - since);
        Session(loggedIn);
    }
    void Session(bool loggedIn) {
        if (loggedIn == sessionCounted) return;
        TheServerMetrics().sessions.Add(loggedIn ? 1 : -1);
        sessionCounted = loggedIn;
    }
};

// Times what runs until it goes out of scope into a histogram (seconds).
class TimedInto {
public:
    explicit TimedInto(metrics::Histogram& into)
        : m_into(into), m_start(std::chrono::steady_clock::now()) {}
    ~TimedInto() {
        m_into.Observe(
            std::chrono::duration<double>(std::chrono::steady_clock::now() - m_start).count());
    }
    TimedInto(const TimedInto&) = delete;
    TimedInto& operator=(const TimedInto&) = delete;

private:
    metrics::Histogram& m_into;
    std::chrono::steady_clock::time_point m_start;
};

// Runs `work`, timed into the histogram.
template <class Work>
void Timed(metrics::Histogram& into, Work&& work) {
    const TimedInto timed(into);
    work();
}

}  // namespace tessaron::server
