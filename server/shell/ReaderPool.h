// ReaderPool: the socket server's reader threads, which serve long reads (the statistics, the task
// lists by page, the handled steps) off the worker, so that it goes on with the other requests.
//
// The worker hands over a request that the dispatcher lets run off the worker (ReadsOffWorker),
// with a copy of the session's account (Hand); the first free reader takes it. The client's
// connection reads nothing meanwhile (what it sends waits in the socket), so its next request is
// taken up only after this reply: replies keep each connection's order. A reader runs the request
// on its own worker slot and its own connection (opened at its first read, and again after a
// failure that left it broken) in a read transaction of its own (DispatchRead), so it sees what
// was committed when the read began; it builds the reply (the error reply for a failure) and
// wakes the worker's loop, which takes the finished reads (TakeFinished) and sends them. A read
// that would have to wait (RequestParked) comes back marked to run on the worker.
//
// Thread safety: Start and Stop on the thread that starts and stops the server; Stop may run while
// the worker does (it lets the reads that run finish and drops those not begun). On, Hand and
// TakeFinished on the worker thread. A reader thread touches only its own job, connection and slot
// (and, under the pool's mutex, the finished reads). The threads are a JobThreads.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <vector>

#include "foundation/records/Package.h"
#include "platform/db/Database.h"
#include "platform/system/JobThreads.h"
#include "server/dispatch/SessionDispatcher.h"
#include "server/shell/ClientConnection.h"
#include "server/shell/SocketServerSettings.h"
#include "server/sql/ConnectionPool.h"

namespace tessaron::server {

// One long read handed to the readers.
struct ReadJob {
    CString account;
    CPackage request;
    CPackage reply;
    std::uint64_t connectionId = 0;
    bool runOnWorker = false;  // the reader could not serve it: the worker runs it
    // Worker thread only; null once the client has gone (its reply is dropped).
    ClientConnection* owner = nullptr;
};

class ReaderPool {
public:
    // `opener` opens a reader's connection; `wake` wakes the worker's loop (from any thread).
    ReaderPool(const SocketServerSettings& settings, SessionDispatcher& dispatcher,
               ConnectionPool::Opener opener, std::function<void()> wake);
    ~ReaderPool();
    ReaderPool(const ReaderPool&) = delete;
    ReaderPool& operator=(const ReaderPool&) = delete;

    // Runs before the worker thread starts: settings.readerThreads threads (at most
    // kMaxReaderThreads; a failure to start them is logged and leaves none).
    void Start();
    // Lets the reads that run finish; those not begun are dropped (their connections close after).
    void Stop();

    // Whether long reads go to the readers.
    bool On() const { return m_on.load(); }
    // Hands the client's request to the readers (it is moved into the job).
    std::shared_ptr<ReadJob> Hand(ClientConnection& client);
    // The reads that have finished since the last call, in the order they did.
    std::vector<std::shared_ptr<ReadJob>> TakeFinished();

private:
    void Run(int thread, std::shared_ptr<ReadJob> job);
    void Read(int thread, ReadJob& job);
    static void KeepIfSound(std::unique_ptr<Connection>& conn);

    const SocketServerSettings& m_settings;
    SessionDispatcher& m_dispatcher;
    ConnectionPool::Opener m_opener;
    std::function<void()> m_wake;
    std::atomic<bool> m_on{false};
    std::vector<std::unique_ptr<Connection>> m_connections;  // one per thread, that thread's only
    std::unique_ptr<JobThreads> m_threads;
    std::mutex m_finishedMutex;
    std::vector<std::shared_ptr<ReadJob>> m_finished;
};

}  // namespace tessaron::server
