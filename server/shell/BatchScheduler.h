// BatchScheduler: what runs when on the socket server's single worker thread, over the requests
// the wire hands up (WireRequests).
//
// Group commit: the requests that became complete in one round of the event loop are served as a
// batch (RunReady). Reads of committed state (SessionDispatcher::ReadsCommitted) and logins are
// served first, alone: no client has seen the group's writes yet. The dispatcher runs those that
// may share a transaction on one connection up to their commit (SessionDispatcher::RunGroup); the
// commit is made durable (DurableCommits), the scheduler settles it (the caches are marked),
// answers the group and serves the rest of the batch alone, one by one. Nothing waits for a group
// to fill. Where the group commits:
//
// - on the connection of commits before their sync (DurableCommits::UnsyncedConnection), while no
//   read of committed state came within besideReadsLately: the commit is settled at once and the
//   next group may run while the log is synced (while reads come they are answered at once,
//   never kept waiting for a sync);
// - else on a pooled connection whose commit waits for the disk: on the committer thread while
//   reads came lately that could be served beside it (always on PostgreSQL, whose commit waits for
//   the database server), else on the worker itself: the hand-off costs two thread switches, and
//   writes that arrive meanwhile would wait for the commit either way.
//
// Beside a commit: while a group's commit is in flight on the committer thread, the worker's slot
// sees the group's rows in the caches, so nothing runs there. A ready read that the caches answer
// from the committed state as they stand (ReadsBesideCommit) is served on the worker's own slot
// that sees those rows (kBesideCommitSlot) and answered at once, and a long read goes to the
// readers; every other request (and a read that turns out to need a load: it is tried once per
// commit), parked retry, idle transaction and session end waits for the commit to be settled.
//
// Parking: a request the dispatcher parks (SessionDispatcher.h) waits without holding the worker:
// it is dispatched again after every wake of the dispatcher and at the retry interval, and answered
// with the dispatcher's time-out error once its time-out has passed (the lock wait time-out, or the
// password wait time-out for a request that waits for its password work). An explicit transaction
// whose session sends nothing for the transaction idle time-out is rolled back by the dispatcher.
//
// Database connections: a request borrows one from the pool while it runs and gives it back when
// it is answered or parked; a session keeps one only while its transaction stays open between
// requests. Pooled connections nobody took for the pool idle time-out are closed.
//
// Writer lanes (PostgreSQL): a write the dispatcher lets run on a lane (RunsOnLane) goes to the
// WriterLanes with the session holding a pooled connection, instead of into the group: it commits
// on the lane, beside the other lanes' writes, and its reply comes back through FinishLanes. One
// that comes back parked is parked here and, when retried, handed to a lane again: the oldest two
// parked writes after each lane's commit, all of them at the retry interval and after a wake. One
// whose client went meanwhile ends when its lane is done. A write that comes alone while no lane
// runs one and none is parked runs in the worker's group instead (LoneWrite): with one writer at a
// time the hand-off to a lane and back only costs. Reads, logins, explicit transactions and SQLite
// stay as above.
//
// Long reads: with reader threads, a request the dispatcher lets run off the worker
// (ReadsOffWorker) goes to the ReaderPool; its reply comes back through FinishReads. After a failed
// sync of the log nothing more runs: every request is answered with the failure.
//
// Thread safety: the worker thread only (the event loop's callbacks), but for SettleAtStop, which
// the controlling thread calls once the worker has stopped; PoolSize and ParkedCount from any
// thread.
#pragma once

#include <atomic>
#include <cstddef>
#include <memory>
#include <optional>
#include <unordered_set>
#include <vector>

#include "platform/net/TcpServer.h"
#include "server/dispatch/SessionDispatcher.h"
#include "server/shell/ClientConnection.h"
#include "server/shell/DurableCommits.h"
#include "server/shell/ReaderPool.h"
#include "server/shell/SocketServerSettings.h"
#include "server/shell/WireConnections.h"
#include "server/shell/WriterLanes.h"
#include "server/sql/ConnectionPool.h"

namespace tessaron::server {

class BatchScheduler : public WireRequests {
public:
    BatchScheduler(const SocketServerSettings& settings, SessionDispatcher& dispatcher,
                   ConnectionPool& pool, DurableCommits& durable, ReaderPool& readers,
                   WriterLanes& lanes);
    BatchScheduler(const BatchScheduler&) = delete;
    BatchScheduler& operator=(const BatchScheduler&) = delete;

    void SetNet(TcpServer* net) { m_net = net; }

    // WireRequests: a whole request is ready for the end of the round; a reply the wire built is
    // answered; a client that has gone is forgotten and its session ended (after the commit in
    // flight, of which it may be a member).
    void Serve(ClientConnection& client) override;
    void Answer(ClientConnection& client) override;
    void Gone(std::unique_ptr<ClientConnection> client) override;

    // At the end of a round: the ready requests as one batch.
    void RunReady();
    // The commit handed to the committer has returned: it is settled and what waited goes on.
    void SettleIfCommitted();
    // Sends the replies of the reads that have finished.
    void FinishReads();
    // Answers (or parks) the requests the writer lanes have finished.
    void FinishLanes();
    // The dispatcher was woken: the parked requests are dispatched again.
    void RetryParkedIfWoken();
    // Every sweep interval: idle pooled connections close, idle transactions expire, parked
    // requests are retried (the last two once the commit in flight is settled).
    void Sweep();
    // After the worker thread has stopped: the commit in flight ends and is settled (its replies
    // are answered, the rest of its batch is not run).
    void SettleAtStop();

    std::size_t PoolSize() const { return m_poolSize.load(); }
    std::size_t ParkedCount() const { return m_parkedCount.load(); }
    void NotePoolSize() { m_poolSize = m_pool.Size(); }

private:
    // The batch whose group's commit runs on the committer thread.
    struct InFlight {
        std::shared_ptr<Connection> conn;
        std::unique_ptr<GroupCommit> commit;
        std::vector<ClientConnection*> batch;  // the group's members and the rest, in order
        std::vector<GroupedRequest> group;
    };

    bool RunsBeforeGroup(const ClientConnection& x) const;
    void RunBatch(std::vector<ClientConnection*> batch);
    std::unique_ptr<GroupCommit> RunGroup(Connection& conn, std::vector<GroupedRequest>& group);
    void AnswerBatch(const std::vector<ClientConnection*>& batch,
                     std::vector<GroupedRequest>& group, bool runRest);
    void Settle(bool goOn);
    void ServeAlone(ClientConnection& x);
    void ServeBesideCommit();
    bool ReadBesideCommit(Connection& conn, ClientConnection& x);
    bool BesideReadsLately() const;
    bool ReadsLately() const;
    void NoteBesideRead(const ClientConnection& x);
    void HandToReader(ClientConnection& x);
    bool LoneWrite(const std::vector<ClientConnection*>& batch) const;
    bool HandToLane(ClientConnection& x);
    void FinishLane(ClientConnection& x);
    void LaneParked(ClientConnection& x);
    void RetryOldestOnLanes(std::size_t count);
    void SweepSlot();
    void Park(ClientConnection& x);
    void Unpark(ClientConnection& x);
    void RetryParked(bool woken);
    void ExpireParked(ClientConnection& x);
    bool RunRequest(ClientConnection& x);
    void EndSession(ClientConnection& x);
    void GiveBack(Session& session);
    void ReturnToPool(std::shared_ptr<Connection>& conn);

    const SocketServerSettings& m_settings;
    SessionDispatcher& m_dispatcher;
    ConnectionPool& m_pool;
    DurableCommits& m_durable;
    ReaderPool& m_readers;
    WriterLanes& m_lanes;
    TcpServer* m_net = nullptr;
    std::vector<ClientConnection*> m_ready;   // complete in this round, in the order they came
    std::vector<ClientConnection*> m_parked;  // in the order they were parked
    std::uint64_t m_seenWakes = 0;            // the dispatcher's wake count at the last retry
    // The sessions whose explicit transaction stays open between requests, for its idle time-out.
    std::unordered_set<ClientConnection*> m_openTransactions;
    // Finished reads that run on the worker's slot once the commit in flight is settled.
    std::vector<std::shared_ptr<ReadJob>> m_readsForWorker;
    std::optional<InFlight> m_inFlight;
    SteadyTime m_lastBesideRead{};  // when a read that could be served beside a commit came last
    SteadyTime m_lastRead{};        // when a read of committed state came last
    bool m_sweepOwed = false;       // the sweep's slot work waits for the commit in flight
    std::vector<std::unique_ptr<ClientConnection>> m_endedMeanwhile;  // gone while it was in flight
    std::vector<std::unique_ptr<ClientConnection>> m_goneOnLane;      // gone while a lane ran it
    std::atomic<std::size_t> m_poolSize = 0;
    std::atomic<std::size_t> m_parkedCount = 0;
};

}  // namespace tessaron::server
