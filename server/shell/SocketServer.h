// SocketServer: the listener, the client connections and the single worker thread that serves
// them all on one event loop.
//
// Per connection the worker assembles request pieces, answers every non-final piece with the
// 26-byte acknowledgement, hands the complete request to the SessionDispatcher and sends the
// reply one piece per acknowledgement of the client:
//
//   reading a piece  -- non-final piece -------------------------> writing the acknowledgement
//                    -- acknowledgement while reply blocks remain -> writing the next reply piece
//                    -- final piece of a request -----------------> running the request, then
//                                                                   writing the first reply piece
//   every write done -> reading; an I/O failure, a time-out or a malformed piece -> closed
//
// Bytes that cannot begin a piece are dropped up to the next place where the mark could begin;
// the connection stays open. A piece whose length is outside 26..16384 or whose blocks run past
// it, and a package whose blocks would pass the size limit (a small one before login), close the
// connection. The pieces of a request are held as they came until the last one is in
// (IncompleteRequest.h); what all connections hold so has a budget, past which the connection
// holding the most is closed. A started piece must be complete within the piece time-out, and a
// connection may stay quiet only for the idle time-out after its last reply; one whose request the
// server holds (ready, in a batch, parked, with a reader or its reply waiting for a sync) is not
// idle. Requests of all
// connections run one at a time on the worker.
//
// Group commit: the requests that became complete in one round of the event loop are served as a
// batch. Reads of committed state (SessionDispatcher::ReadsCommitted) and logins are served first.
// The dispatcher runs those that may share a transaction on one connection up to their commit
// (SessionDispatcher::RunGroup); the worker settles the commit (the caches are marked), sends
// the group's replies once the commit is durable and dispatches the rest of the batch one by
// one. Nothing waits for a group to fill. The commit is made durable in one of two ways:
//
// - On SQLite (syncLogOffWorker), while only writes come (no read of committed state came within
//   besideReadsLately), the groups commit on a connection of their own that does not wait for
//   the disk: the worker settles the commit at once and goes on, and the syncer thread syncs the
//   database's log (LogFileSync); one sync covers every commit written before it. Any reply sent
//   meanwhile may show such a commit, so every reply (reads, logins, refusals too) waits until a
//   sync covers the commits written when it was answered; what is handed off the worker to act
//   outside the database (notices, reminders, adapters) waits the same way
//   (SessionDispatcher::Horizon). After a failed sync nothing can be told durable: what waited
//   fails, nothing more runs (every request is answered with the error) and the service stops
//   (onLogSyncFailed). One client writing alone syncs on the worker.
// - Otherwise (PostgreSQL, a database without a log file, and on SQLite while reads come, which
//   are then answered at once instead of waiting for a sync) the group commits on a pooled
//   connection waiting for the disk, on the committer thread while the worker goes on with its loop
//   (on SQLite the worker commits itself when no such read came lately and the first way is off).
//   While the commit is in flight, the worker's slot sees the group's rows in the caches: nothing
//   runs there. A ready read that the caches answer from the committed state as they stand
//   (ReadsBesideCommit) is served on the worker's own slot that sees those rows (kBesideCommitSlot)
//   and answered at once, without waiting for the commit; every other request (and one that turns
//   out to need a load: it is tried once per commit), parked retry, idle transaction and session
//   end waits for the commit to be settled (a connection of the batch reads nothing meanwhile).
// Either way a thread hand-off costs two thread switches per commit, more than it brings while
// one client writes alone and nothing else comes: the worker then does the wait itself.
//
// Database connections: a request borrows one from the pool while it runs and gives it back when
// it is answered or parked; a session keeps one only while its transaction stays open between
// requests. Pooled connections nobody took for the pool idle time-out are closed. A client
// connection beyond the limits in all or per address is refused with a clear error.
//
// A request the dispatcher parks (SessionDispatcher.h) waits without holding the worker: it is
// dispatched again after every wake of the dispatcher and at the retry interval, and answered
// with the dispatcher's time-out error once its time-out has passed (the lock wait time-out, or
// the password wait time-out for a request that waits for its password work). What its client
// sends meanwhile is not kept. An explicit transaction whose session sends nothing for the
// transaction idle time-out is handed to the dispatcher to be rolled back.
//
// Long reads: with reader threads, a request the dispatcher lets run off the worker
// (ReadsOffWorker) is handed to the first free reader with the session's account; the worker goes
// on with the others. The client's connection reads nothing meanwhile (what it sends waits in the
// socket), so its next request is taken up only after this reply: replies keep each connection's
// order. The reader runs the request on its own connection and slot (DispatchRead) and hands the
// reply back through the loop's wake; the worker sends it.
//
// Thread safety: Start/Stop calls on one controlling thread; the dispatcher, the pool and the
// sessions are touched only by the worker thread; a reader thread touches only its own request,
// reply and connection; the committer thread only the commit it is handed (and its connection)
// until it hands it back; the syncer thread only the log's file and, under its mutex, the counts
// of syncs asked and done and their results (it wakes the loop when one is done).
#pragma once

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <thread>

#include "platform/net/TcpServer.h"
#include "server/directory/TableCache.h"
#include "server/dispatch/SessionDispatcher.h"
#include "server/sql/ConnectionPool.h"

namespace tessaron::server {

struct SocketServerSettings {
    std::string bindAddress;  // empty: every local address
    int port = 710;
    std::chrono::milliseconds idleTimeout = std::chrono::minutes(10);
    std::chrono::milliseconds pieceTimeout = std::chrono::seconds(60);
    std::size_t maxPackageBytes = 64u << 20;  // blocks of one request package
    std::chrono::milliseconds lockWaitTimeout = std::chrono::seconds(30);  // a parked request
    // A request parked on its password work: the work always ends, but a queue of many logins
    // must not keep a client waiting for ever.
    std::chrono::milliseconds passwordWaitTimeout = std::chrono::seconds(60);
    std::chrono::milliseconds transactionIdleTimeout = std::chrono::seconds(60);
    std::chrono::milliseconds parkRetryInterval = std::chrono::milliseconds(100);
    // Blocks of one request package before login (and of an anonymous session).
    std::size_t maxPackageBytesBeforeLogin = 64u << 10;
    // What all connections together may hold of requests not yet whole; past it the connection
    // holding the most is closed (and logged).
    std::size_t incompleteBudgetBytes = 256u << 20;
    // Client connections served at once, in all and from one address; a connection beyond
    // either has its first request answered kErrTooManyConnections and is closed. 0: no limit.
    std::size_t maxConnections = 10000;
    std::size_t maxConnectionsPerAddress = 2000;
    // Pooled database connections nobody borrowed for this long are closed (two stay).
    std::chrono::milliseconds poolIdleTimeout = std::chrono::minutes(5);
    // Reader threads for long reads (SessionDispatcher::ReadsOffWorker), each with a database
    // connection of its own; 0 serves everything on the worker. At most kMaxReaderThreads.
    std::size_t readerThreads = 0;
    // Opens a reader's connection (read-only); empty: the pool's opener.
    std::function<void(Connection&)> readerOpener;
    // Tests: called on the reader thread, with the request's code, before each long read runs.
    std::function<void(std::int32_t code)> beforeRead;
    // Tests: called before each commit of a group that wrote, on the thread that commits it; what
    // it throws fails the commit.
    std::function<void()> beforeCommit;
    // SQLite: how long after a read of committed state the groups' commits still wait for the
    // disk, so that reads are answered at once (after one that could be served beside a commit,
    // on the committer thread); after that the groups commit without waiting (syncLogOffWorker),
    // or else the worker commits itself (PostgreSQL: always the committer thread, as its commit
    // waits for the database server's answer).
    std::chrono::milliseconds besideReadsLately = std::chrono::seconds(2);
    // SQLite, while no read came lately (besideReadsLately): the groups commit on
    // a connection of their own without waiting for the disk, and the log is synced on a thread
    // of its own while the worker goes on; a reply that may have seen such a commit is sent once
    // a sync has covered it. Off (or where the database has no log file): each group's commit
    // waits for the disk itself, as above.
    bool syncLogOffWorker = true;
    // Whether a group of one request, with no sync pending, syncs the log on the worker (tests
    // that hold the sync turn it off).
    bool syncAloneOnWorker = true;
    // Tests: called on the thread that syncs the log, before each sync; what it throws fails it.
    std::function<void()> beforeSync;
    // Called on the worker (or, while the server stops, on the thread that stops it) after a sync
    // of the log failed. What the log held may then be lost on
    // the disk even where a later sync succeeds, so no later reply can be sent as durable: every
    // reply that waited fails, no later request runs (each is answered with the error), and the
    // service stops (its manager starts it again on what the disk holds).
    std::function<void()> onLogSyncFailed;
};

inline constexpr std::size_t kMaxReaderThreads = 16;

// The worker slot of the worker thread (the timer thread has 1).
inline constexpr int kWorkerSlot = 0;
// The worker thread's slot for the reads it serves while a commit is in flight: it sees the
// committed rows of the caches, not the group's (after the readers' slots).
inline constexpr int kBesideCommitSlot = kFirstReaderSlot + static_cast<int>(kMaxReaderThreads);
static_assert(kBesideCommitSlot < kMaxWorkerSlots);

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

    int Port() const { return port_; }
    // Pooled connections and connected clients (updated by the worker).
    std::size_t PoolSize() const { return poolSize_; }
    std::size_t ClientCount() const { return clients_; }
    std::size_t ParkedCount() const { return parked_; }

private:
    class Worker;
    SocketServerSettings settings_;
    std::unique_ptr<Worker> worker_;
    std::unique_ptr<TcpServer> net_;
    std::thread thread_;
    int port_ = 0;
    std::atomic<std::size_t> poolSize_ = 0;
    std::atomic<std::size_t> clients_ = 0;
    std::atomic<std::size_t> parked_ = 0;
};

}  // namespace tessaron::server
