// DurableCommits: the one answer to "may this reply leave?", and the threads that make the groups'
// commits durable while the worker goes on.
//
// - Committer: a group's commit on a pooled connection waits for the disk. Commit runs it on the
//   committer thread (or, asked so, on the worker); the worker settles it once it has returned
//   (CommitReturned, then Settle: the caches are marked or put back).
// - Commits before their sync (SQLite in WAL mode, syncLogOffWorker): the groups may instead commit
//   on a connection of their own that does not wait for the disk (UnsyncedConnection,
//   CommitBeforeSync). Such a commit is counted as written before it is visible, settled at once,
//   and the syncer thread syncs the database's log (LogFileSync): one sync covers every commit
//   written before it began. A group of one request with no sync pending syncs on the worker
//   (syncAloneOnWorker), where the hand-off would only add two thread switches.
// - Replies awaiting sync: a reply answered (Answer) while commits written are not yet known to be
//   durable may show one of them, so it waits until a sync covers every commit written when it was
//   answered; reads, logins and refusals alike. What is handed off the worker to act outside the
//   database (notices, reminders, adapters) waits the same way on the CommitHorizon, which this
//   keeps up to date. A reply answered while only a commit that waits for the disk itself is in
//   flight (a read beside it) leaves at once: it saw nothing of that commit.
// - Sync failure: what the log held may then be lost on the disk even where a later sync succeeds,
//   so no commit written can be told durable any more. Every reply that waited fails, so does
//   every later one (SyncFailed: the scheduler runs nothing more), and onLogSyncFailed tells the
//   service to stop; its manager starts it again on what the disk holds. A client told of the
//   failure may still find its write later, as after any commit whose outcome is not known.
//
// Thread safety: the worker thread, but for the two threads (each a JobThreads of one thread): the
// committer touches only the commit it is handed, and its connection, until CommitReturned tells
// the worker that it has returned; the syncer touches only the log's file and, under a mutex, the
// counts of syncs asked and done and their results, and wakes the worker's loop when one is done.
// Start and the Stop calls run on the thread that starts and stops the server while the worker
// thread does not run.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "foundation/records/BPException.h"
#include "platform/db/CommitHorizon.h"
#include "platform/db/Database.h"
#include "platform/db/LogFileSync.h"
#include "platform/system/JobThreads.h"
#include "server/dispatch/SessionDispatcher.h"
#include "server/shell/ClientConnection.h"
#include "server/shell/SocketServerSettings.h"
#include "server/sql/ConnectionPool.h"

namespace tessaron::server {

class DurableCommits {
public:
    // `send` sends a reply now (WireConnections::Send); `wake` wakes the worker's loop from the
    // syncer and committer threads.
    DurableCommits(const SocketServerSettings& settings, CommitHorizon& horizon,
                   ConnectionPool::Opener groupOpener, std::function<void(ClientConnection&)> send,
                   std::function<void()> wake);
    ~DurableCommits();
    DurableCommits(const DurableCommits&) = delete;
    DurableCommits& operator=(const DurableCommits&) = delete;

    // The committer and syncer threads (a failure to start one is logged: without the committer
    // the worker commits itself, without the syncer every commit waits for the disk). The counts go
    // on from the horizon's (a server started again on the same dispatcher).
    void Start();
    // After the worker has stopped and the commit in flight is settled: the committer stops.
    void StopCommitter();
    // After the worker has stopped: the syncs asked for end and their replies are sent; then the
    // connection of the commits before their sync closes.
    void StopSyncer();

    // Commits a group that ran up to its commit: on the committer thread when `offWorker` (and the
    // commit waits for the disk), else here. True when the commit has returned (settle it now);
    // false while the committer has it (CommitReturned tells when it is back).
    bool Commit(GroupCommit& commit, bool offWorker);
    // Whether the commit handed to the committer has returned (told once).
    bool CommitReturned();
    // Waits until the commit handed to the committer has returned (the worker has stopped).
    void AwaitCommit();

    // The connection the groups commit on without waiting for the disk, opened at its first use
    // (and again after a failure closed it); null where that cannot be (not SQLite, no log file,
    // syncLogOffWorker off, no syncer thread): the groups commit on pooled connections.
    Connection* UnsyncedConnection();
    // The group ran on UnsyncedConnection up to its commit: it commits and is settled now, and
    // every reply from now on waits for the sync that covers it. `batchSize`: the requests that
    // came with the group (one alone may sync on the worker).
    void CommitBeforeSync(GroupCommit& commit, std::vector<GroupedRequest>& group,
                          std::size_t batchSize);

    // The client's reply is built: sent now, or once a sync covers every commit it may have seen
    // (client.awaitingSync meanwhile). After a failed sync it becomes the failure's error.
    void Answer(ClientConnection& client);
    // The client has gone: its reply is not sent.
    void Forget(const ClientConnection& client);
    // The syncs that finished: the replies they cover are sent (the worker's loop calls it).
    void SettleSyncs();
    bool SyncFailed() const { return m_syncFailed; }

    // The commit has returned: the caches are marked (put back after a failure) and a failure
    // fails the group's answered requests.
    static void Settle(GroupCommit& commit, std::vector<GroupedRequest>& group);

private:
    // A reply that may have seen a commit whose log is not yet synced, and the count of such
    // commits it waits for (`m_written` when it was answered).
    struct Awaiting {
        ClientConnection* client;
        std::uint64_t needs;
    };
    // What a sync of the log covered (the count of commits written before it began), and why it
    // failed.
    struct SyncResult {
        std::uint64_t upTo;
        std::optional<std::string> error;
    };

    std::unique_ptr<Connection> OpenUnsynced();
    void AskSync();
    void RunSync();
    std::optional<std::string> SyncLog() noexcept;
    void SyncDone(SyncResult result);
    static CBPException SyncFailure(const std::optional<std::string>& error);

    const SocketServerSettings& m_settings;
    CommitHorizon& m_horizon;
    ConnectionPool::Opener m_groupOpener;
    std::function<void(ClientConnection&)> m_send;
    std::function<void()> m_wake;

    std::unique_ptr<JobThreads> m_committer;
    std::atomic<bool> m_committed{false};  // the committer's commit has returned

    // Commits before their sync: their connection, the counts of such commits written and known
    // durable, and the replies that wait for a sync, in the order they were answered.
    std::unique_ptr<Connection> m_unsynced;
    bool m_unsyncedRefused = false;
    bool m_syncFailed = false;
    std::uint64_t m_written = 0;
    std::uint64_t m_durable = 0;
    std::vector<Awaiting> m_awaiting;

    // The syncer, and what it is asked and has done (under m_syncMutex).
    std::unique_ptr<JobThreads> m_syncer;
    std::mutex m_syncMutex;
    std::unique_ptr<LogFileSync> m_logSync;  // set under the mutex; the syncer's (or the worker's
                                             // when no sync is pending)
    std::uint64_t m_syncWanted = 0;
    std::uint64_t m_syncDone = 0;
    std::vector<SyncResult> m_synced;
};

// Whether the group committed is not known (`what` went wrong): its answered requests are told
// they failed, and it is logged.
void FailAnswered(std::vector<GroupedRequest>& group, const char* what);

}  // namespace tessaron::server
