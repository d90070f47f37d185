// SocketServerSettings: what the socket server is told when it is made (ServiceModule reads it
// from the profile; tests set their own), and the worker slots of its threads.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "platform/db/Database.h"
#include "server/store/TableCache.h"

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
    // TCP balancers (addresses in NormalizeAddress form, ProxyHeader.h) whose connections begin
    // with a PROXY header naming the client, whose address then counts for the limits, the login
    // throttle and the log. Empty: none, and a connection that begins with such a header is
    // closed as bad input.
    std::vector<std::string> proxyProtocolFrom;
    // Pooled database connections nobody borrowed for this long are closed (two stay).
    std::chrono::milliseconds poolIdleTimeout = std::chrono::minutes(5);
    // Reader threads for long reads (SessionDispatcher::ReadsOffWorker), each with a database
    // connection of its own; 0 serves everything on the worker. At most kMaxReaderThreads.
    std::size_t readerThreads = 0;
    // PostgreSQL: writer lanes, threads that run the write requests of different sessions at
    // once, each on a connection of its own (WriterLanes.h); below two (and on SQLite, which has
    // one writer) the worker runs every write. At most kMaxWriterLanes. From a profile
    // (ServerConfig::FromProfile): twice the cores on PostgreSQL unless it says otherwise.
    std::size_t writerLanes = 0;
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
    // that stop every sync at a gate of theirs turn it off).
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
// The writer lanes' slots, after the worker's snapshot slot, up to the last slot.
inline constexpr int kFirstLaneSlot = kBesideCommitSlot + 1;
inline constexpr std::size_t kMaxWriterLanes =
    static_cast<std::size_t>(kMaxWorkerSlots - kFirstLaneSlot);

}  // namespace tessaron::server
