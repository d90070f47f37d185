// SocketServer: the listener, the client connections and the single worker thread that serves
// them all on one event loop. It is built from five parts, each with its own header:
//
// - WireConnections.h: the connections as the wire sees them: limits, pieces, acknowledgements,
//   replies piece by piece, the input budget and the deadlines.
// - BatchScheduler.h: what runs when: a round's requests as one batch, reads of committed state
//   first, group commit, reads beside a commit in flight, parked requests and their retries, idle
//   transactions.
// - DurableCommits.h: the committer and syncer threads, and when a reply may leave (replies
//   awaiting sync, a failed sync).
// - ReaderPool.h: the reader threads that serve long reads off the worker.
// - WriterLanes.h: on PostgreSQL, the writer threads that run the writes of different sessions at
//   once, each committing on its own connection.
//
// What the five share of one client connection is a ClientConnection (ClientConnection.h).
//
// Thread safety: Start/Stop calls on one controlling thread; the dispatcher, the pool and the
// sessions are touched only by the worker thread, but for what each part's header names; the
// counts (PoolSize, ClientCount, ParkedCount) may be read from any thread.
#pragma once

#include <cstddef>
#include <memory>
#include <thread>

#include "platform/net/TcpServer.h"
#include "server/dispatch/SessionDispatcher.h"
#include "server/shell/SocketServerSettings.h"
#include "server/sql/ConnectionPool.h"

namespace tessaron::server {

class SocketServer {
public:
    SocketServer(SocketServerSettings settings, SessionDispatcher& dispatcher,
                 ConnectionPool::Opener opener);
    ~SocketServer();  // stops what still runs

    // The listener: the event loop and the listening socket, then the two pooled connections
    // that exist before the first client. Failures are logged with their event ids.
    bool StartListener();
    // The worker thread, serving from now on. A failure is logged (0xC0009C4B).
    bool StartWorker();
    // Lets the request that runs finish, stops the worker and closes every client connection
    // (their sessions end: open transactions rolled back, connections back to the pool).
    void StopWorker();
    // Closes the listening socket and every pooled connection.
    void StopListener();

    int Port() const { return m_port; }
    // Pooled connections, connected clients and parked requests (updated by the worker).
    std::size_t PoolSize() const;
    std::size_t ClientCount() const;
    std::size_t ParkedCount() const;

private:
    class Worker;
    SocketServerSettings m_settings;
    std::unique_ptr<Worker> m_worker;
    std::unique_ptr<TcpServer> m_net;
    std::thread m_thread;
    int m_port = 0;
};

}  // namespace tessaron::server
