// PerfItemsMetrics: the server's performance items (per workflow, the finished tasks and their
// average minutes from creation to finish) as metrics, read as the administrator "sa" reads them
// over the wire: the same request (kPerfItemsOpenRoot, the whole history), run by the dispatcher
// as a read of its own (DispatchRead) on a slot and a read-only connection of its own, in a read
// transaction, so it sees what was committed and holds nothing up.
//
// The read runs on a thread of its own, never on a scrape's: a scrape writes the last list read
// and, when that list is older than `fresh`, asks for a new one without waiting for it. So an
// install nobody scrapes reads nothing, and one scraped often reads once per `fresh` period. A
// failed read keeps the last list and counts the failure.
//
// The families (prefix tessaron_server_):
//   workflow_tasks_finished{workflow}          finished tasks of the workflow ("category\name")
//   workflow_task_average_duration_seconds{workflow}
//                                              their average time from creation to finish (the
//                                              items count whole minutes)
//   performance_items_age_seconds              since the list written was read (absent before)
//   performance_items_read_failures_total      reads that failed
//
// Thread safety: Write from any thread (several at once); the rest on the thread that owns it.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "platform/metrics/Metrics.h"
#include "server/shell/SocketServerSettings.h"
#include "server/sql/ConnectionPool.h"

namespace tessaron::server {

class SessionDispatcher;

// The worker slot of the metrics' reads (after the worker's own beside-commit slot).
inline constexpr int kMetricsSlot = kBesideCommitSlot + 1;
static_assert(kMetricsSlot < kMaxWorkerSlots);

class PerfItemsMetrics {
public:
    struct Item {
        std::string workflow;
        std::int64_t minutes = 0;
        std::int64_t tasks = 0;
    };

    // `opener` opens the read-only connection of the reads (again after a failure).
    PerfItemsMetrics(SessionDispatcher& dispatcher, ConnectionPool::Opener opener,
                     std::chrono::milliseconds fresh);
    ~PerfItemsMetrics();  // waits for a read under way
    PerfItemsMetrics(const PerfItemsMetrics&) = delete;
    PerfItemsMetrics& operator=(const PerfItemsMetrics&) = delete;

    void Write(metrics::TextWriter& out);

    // The list as the last read left it (tests).
    std::vector<Item> Items();

private:
    void Loop(std::stop_token stop);
    void ReadOnce();

    SessionDispatcher& m_dispatcher;
    ConnectionPool::Opener m_opener;
    std::chrono::milliseconds m_fresh;
    std::unique_ptr<Connection> m_conn;  // the loop's alone

    std::mutex m_mutex;
    std::condition_variable_any m_wake;
    bool m_wanted = false;
    std::vector<Item> m_items;
    std::optional<std::chrono::steady_clock::time_point> m_readAt;
    metrics::Counter m_failures;
    std::jthread m_thread;  // last: it starts once the rest is there
};

}  // namespace tessaron::server
