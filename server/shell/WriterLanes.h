// WriterLanes: on PostgreSQL, the writer threads that run the write requests of different sessions
// at once, each in a transaction of its own on the session's connection, so that the database's
// group commit and row locks order them instead of the one worker.
//
// The worker hands over a request the dispatcher lets run on a lane (SessionDispatcher::
// RunsOnLane), with the session holding a pooled connection (Hand); the first free lane runs it on
// its own worker slot (kFirstLaneSlot + lane) up to its commit, the caches published as it
// commits, builds the reply (the error reply for a failure) and wakes the worker's loop, which
// takes the finished requests (TakeFinished), gives the connection back and answers them. While a
// request runs on a lane the worker leaves its ClientConnection's session, request and reply
// alone (ClientConnection::onLane); a client that goes meanwhile ends once the lane is done with
// it. A connection has at most one request outstanding, so a session's requests run one at a time
// and in order.
//
// A request that would wait for a lock another transaction holds fails at once (the connection's
// lock time-out), as does a serialisation failure or a deadlock (SQLSTATE 40001, 40P01): its
// transaction is rolled back and it comes back parked (RequestParked), never holding the lane; the
// worker parks it and hands it to a lane again when a transaction has ended (BatchScheduler), so
// it runs again as a whole and is answered once.
//
// Thread safety: Start and Stop on the thread that starts and stops the server (Stop lets the
// requests that run finish and drops those not begun); On, Hand and TakeFinished on the worker
// thread. A lane touches only the ClientConnection it was handed, its slot, and (under the mutex)
// the finished list. The lane that went idle last takes the next request, so that while few
// writes come the same lanes run them.
#pragma once

#include <atomic>
#include <cstddef>
#include <functional>
#include <memory>
#include <mutex>
#include <vector>

#include "platform/system/JobThreads.h"
#include "server/dispatch/SessionDispatcher.h"
#include "server/shell/ClientConnection.h"
#include "server/shell/SocketServerSettings.h"

namespace tessaron::server {

class WriterLanes {
public:
    // `wake` wakes the worker's loop (from any thread).
    WriterLanes(const SocketServerSettings& settings, SessionDispatcher& dispatcher,
                std::function<void()> wake);
    ~WriterLanes();
    WriterLanes(const WriterLanes&) = delete;
    WriterLanes& operator=(const WriterLanes&) = delete;

    // Runs before the worker thread starts: settings.writerLanes threads (at most
    // kMaxWriterLanes; below two, none: the worker writes alone). A failure to start them is
    // logged and leaves none.
    void Start();
    // Lets the requests that run finish; those not begun are dropped. Afterwards no lane touches
    // a ClientConnection.
    void Stop();

    // Whether write requests go to the lanes.
    bool On() const { return m_on.load(); }
    // Requests handed over and not yet taken back.
    std::size_t Outstanding() const { return m_outstanding; }
    // Hands the client's request to a lane; its session holds an open connection.
    void Hand(ClientConnection& client);
    // The requests that have finished since the last call, in the order they did.
    std::vector<ClientConnection*> TakeFinished();

private:
    void Run(int lane, ClientConnection& client);

    const SocketServerSettings& m_settings;
    SessionDispatcher& m_dispatcher;
    std::function<void()> m_wake;
    std::atomic<bool> m_on{false};
    std::size_t m_outstanding = 0;  // the worker's count
    std::unique_ptr<JobThreads> m_threads;
    std::mutex m_finishedMutex;
    std::vector<ClientConnection*> m_finished;
};

}  // namespace tessaron::server
