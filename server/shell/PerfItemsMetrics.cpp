/*
 * Keeps a copy of the performance items for the metrics and renews it on a background thread.
 * Write starts the cycle: it sets m_wanted and wakes Loop, which calls ReadOnce, and the list
 * stored there shows up in a later Write. m_mutex covers m_wanted, m_items and m_readAt; the
 * connection is used by the loop's thread alone and needs no lock.
 */
#include "server/shell/PerfItemsMetrics.h"

#include <stdexcept>
#include <utility>

#include "foundation/protocol/RequestCodes.h"
#include "foundation/records/InstanceRecords.h"
#include "foundation/records/Package.h"
#include "server/dispatch/SessionDispatcher.h"
#include "server/store/CacheFrame.h"

namespace tessaron::server {

PerfItemsMetrics::PerfItemsMetrics(SessionDispatcher& dispatcher, ConnectionPool::Opener opener,
                                   std::chrono::milliseconds fresh)
    : m_dispatcher(dispatcher),
      m_opener(std::move(opener)),
      m_fresh(fresh),
      m_thread([this](std::stop_token stop) { Loop(stop); }) {}

PerfItemsMetrics::~PerfItemsMetrics() {
    // The stop request itself ends the wait in Loop, so no notify is needed here.
    m_thread.request_stop();
    m_thread.join();
}

void PerfItemsMetrics::Loop(std::stop_token stop) {
    CreateSlotEvents(kMetricsSlot);
    for (;;) {
        {
            std::unique_lock lock(m_mutex);
            // A stop ends this wait even while m_wanted is false, hence the test below, which also
            // lets the stop win when both hold.
            m_wake.wait(lock, stop, [&] { return m_wanted; });
            if (stop.stop_requested()) break;
        }
        ReadOnce();
        std::lock_guard lock(m_mutex);
        // Cleared only after the read, so that scrapes arriving meanwhile do not ask for a second
        // one. A failed read clears it too and leaves m_readAt as it was, so the next scrape that
        // finds the list stale asks again.
        m_wanted = false;
    }
    m_conn.reset();
    CloseSlotEvents(kMetricsSlot);
}

void PerfItemsMetrics::ReadOnce() {
    // The root list of the whole history (0 months), by name, as sa asks for it.
    CPackage request(static_cast<int>(protocol::request::kPerfItemsOpenRoot));
    CBlock params(CBlock::kParamType);
    for (const int value : {0, 1, 1}) params.m_Fields.Add(CField(value));
    request.m_Blocks.Add(std::move(params));
    std::vector<Item> items;
    try {
        if (!m_conn || !m_conn->IsOpen()) {
            m_conn = std::make_unique<Connection>();
            m_opener(*m_conn);
        }
        CPackage reply;
        m_dispatcher.DispatchRead(kMetricsSlot, CString(u"sa"), *m_conn, request, reply);
        if (reply.m_nCode != static_cast<int>(protocol::reply::kPerfItems))
            throw std::runtime_error("not the performance items");
        for (int i = 0; i < reply.m_Blocks.GetSize(); ++i) {
            CBPerfItem item;
            item.LoadFromBlock(reply.m_Blocks.GetAt(i));
            // The braces fill Item by position: UsedTime becomes minutes and Count becomes tasks.
            items.push_back({item.Title.ToUtf8(), item.UsedTime, item.Count});
        }
    } catch (...) {
        // A parked read, a database that does not answer: the last list stands. The connection
        // is opened afresh for the next read.
        m_failures.Add();
        m_conn.reset();
        return;
    }
    // Reached only once the whole reply is converted, so a reader gets the old list or the new
    // one, never a part of either.
    std::lock_guard lock(m_mutex);
    m_items = std::move(items);
    m_readAt = std::chrono::steady_clock::now();
}

void PerfItemsMetrics::Write(metrics::TextWriter& out) {
    std::vector<Item> items;
    std::optional<std::chrono::steady_clock::time_point> readAt;
    const auto now = std::chrono::steady_clock::now();
    {
        std::lock_guard lock(m_mutex);
        // With `fresh` at 15 s and a list 20 s old, this scrape still writes the old list and a
        // later one gets the new.
        if (!m_wanted && (!m_readAt || now - *m_readAt >= m_fresh)) {
            m_wanted = true;
            m_wake.notify_one();
        }
        // Copied so that the text is written without holding the lock.
        items = m_items;
        readAt = m_readAt;
    }
    out.Family("tessaron_server_performance_items_read_failures_total", "counter",
               "Reads of the performance items for the metrics that failed.");
    out.Sample("tessaron_server_performance_items_read_failures_total", {}, m_failures.Value());
    if (!readAt) return;
    out.Family("tessaron_server_performance_items_age_seconds", "gauge",
               "Seconds since the performance items below were read.");
    out.Sample("tessaron_server_performance_items_age_seconds", {},
               std::chrono::duration<double>(now - *readAt).count());
    out.Family("tessaron_server_workflow_tasks_finished", "gauge",
               "Finished tasks of the workflow (category\\name), as the performance items count "
               "them.");
    for (const Item& item : items)
        out.Sample("tessaron_server_workflow_tasks_finished", {{"workflow", item.workflow}},
                   item.tasks);
    out.Family("tessaron_server_workflow_task_average_duration_seconds", "gauge",
               "Average time of the workflow's finished tasks from creation to finish (counted in "
               "whole minutes).");
    // A second pass, because the text format keeps the samples of one family together. An average
    // of 3 minutes is written as 180 seconds.
    for (const Item& item : items)
        out.Sample("tessaron_server_workflow_task_average_duration_seconds",
                   {{"workflow", item.workflow}}, item.minutes * 60);
}

std::vector<PerfItemsMetrics::Item> PerfItemsMetrics::Items() {
    std::lock_guard lock(m_mutex);
    return m_items;
}

}  // namespace tessaron::server
