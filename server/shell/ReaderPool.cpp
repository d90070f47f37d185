/*
 * Runs reads on reader threads and hands the results back to the worker. Hand posts a job; Run
 * serves it through Read, puts it on the finished list under the mutex and wakes the worker, which
 * collects it with TakeFinished. Start must have brought up the threads before Hand is called, and
 * On tells whether it did. The thread index selects the connection and the event slot, so readers
 * share neither.
 */
#include "server/shell/ReaderPool.h"

#include <algorithm>
#include <system_error>

#include "platform/log/EventLog.h"
#include "server/dispatch/ServerEvents.h"
#include "server/shell/RequestFailures.h"
#include "server/shell/ServerMetrics.h"
#include "server/store/TableCache.h"

namespace tessaron::server {

namespace {

int SlotOf(int thread) {
    return kFirstReaderSlot + thread;
}

void CloseQuietly(std::unique_ptr<Connection>& conn) {
    if (!conn) return;
    try {
        conn->Close();
    } catch (const std::exception&) {
    }
    conn.reset();
}

}  // namespace

ReaderPool::ReaderPool(const SocketServerSettings& settings, SessionDispatcher& dispatcher,
                       ConnectionPool::Opener opener, std::function<void()> wake)
    : m_settings(settings),
      m_dispatcher(dispatcher),
      m_opener(std::move(opener)),
      m_wake(std::move(wake)) {}

ReaderPool::~ReaderPool() {
    Stop();
}

void ReaderPool::Start() {
    const std::size_t count = std::min(m_settings.readerThreads, kMaxReaderThreads);
    if (count == 0) return;
    m_connections.clear();
    // Sized before the threads start, since each uses its own element without a lock; it must not
    // be resized while they run.
    m_connections.resize(count);
    JobThreads::ThreadHooks hooks;
    hooks.started = [](int thread) { CreateSlotEvents(SlotOf(thread)); };
    hooks.ended = [this](int thread) {
        CloseQuietly(m_connections[static_cast<std::size_t>(thread)]);
        CloseSlotEvents(SlotOf(thread));
    };
    try {
        m_threads = std::make_unique<JobThreads>(static_cast<int>(count), std::move(hooks));
    } catch (const std::system_error& e) {
        LogEventWithError(kEventWorkerStart, e.code().value());
        return;
    }
    // Set last, so that On answers true only once m_threads exists.
    m_on.store(true);
}

void ReaderPool::Stop() {
    m_on.store(false);
    // The worker may still hand a read over: the threads stop, the object stays until Start.
    if (m_threads) m_threads->Stop();
    // Cleared after the threads have stopped, as a read that was still running adds its job on the
    // way out.
    std::lock_guard lock(m_finishedMutex);
    m_finished.clear();
}

std::shared_ptr<ReadJob> ReaderPool::Hand(ClientConnection& client) {
    auto job = std::make_shared<ReadJob>();
    job->account = client.session.account;
    job->request = std::move(client.request);
    job->connectionId = client.session.id;
    job->owner = &client;
    TheServerMetrics().readerQueue.Add(1);
    m_threads->Post([this, job](int thread) { Run(thread, job); });
    return job;
}

std::vector<std::shared_ptr<ReadJob>> ReaderPool::TakeFinished() {
    std::vector<std::shared_ptr<ReadJob>> done;
    std::lock_guard lock(m_finishedMutex);
    done.swap(m_finished);
    return done;
}

void ReaderPool::Run(int thread, std::shared_ptr<ReadJob> job) {
    // Lowered as the read begins, so the count covers the reads that wait and not those that run.
    TheServerMetrics().readerQueue.Add(-1);
    if (m_settings.beforeRead) m_settings.beforeRead(job->request.m_nCode);
    Read(thread, *job);
    {
        std::lock_guard lock(m_finishedMutex);
        m_finished.push_back(std::move(job));
    }
    // Called once the job is on the list and the mutex is released: a worker woken earlier could
    // find nothing to take.
    m_wake();
}

// Serves one read on the thread's connection (opened at its first use, and again after a failure
// that left it broken) and builds its reply (the error reply for a failure).
void ReaderPool::Read(int thread, ReadJob& job) {
    std::unique_ptr<Connection>& conn = m_connections[static_cast<std::size_t>(thread)];
    job.reply.m_Blocks.RemoveAll();
    const RunOutcome outcome = RunIntoReply(job.reply, job.request.m_nCode, job.connectionId, [&] {
        try {
            if (!conn || !conn->IsOpen()) {
                conn = std::make_unique<Connection>();
                m_opener(*conn);
            }
            m_dispatcher.DispatchRead(SlotOf(thread), job.account, *conn, job.request, job.reply);
            return true;
        } catch (const RequestParked&) {
            // Caught here because RunIntoReply would turn it into an error reply; false becomes
            // kWaits, and the job goes back marked for the worker.
            return false;
        }
    });
    if (outcome == RunOutcome::kWaits) job.runOnWorker = true;
    // An error reply may come from the request itself or from a broken connection, so a small
    // query decides whether the connection is kept.
    if (outcome == RunOutcome::kFailed) KeepIfSound(conn);
}

// A connection that no longer answers is dropped, to be opened again for the next read.
void ReaderPool::KeepIfSound(std::unique_ptr<Connection>& conn) {
    if (!conn) return;
    try {
        conn->Execute(CString(u"select 1"));
    } catch (const std::exception&) {
        CloseQuietly(conn);
    }
}

}  // namespace tessaron::server
