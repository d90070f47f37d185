#include "server/shell/BatchScheduler.h"

#include <algorithm>
#include <chrono>
#include <exception>

#include "foundation/protocol/ProtocolCodes.h"
#include "platform/log/EventLog.h"
#include "server/dispatch/RequestTransaction.h"  // RollbackAll
#include "server/shell/RequestFailures.h"
#include "server/shell/ServerMetrics.h"

namespace tessaron::server {

namespace {

// Pooled database connections kept however long they stay unused.
constexpr std::size_t kPoolKeep = 2;

}  // namespace

BatchScheduler::BatchScheduler(const SocketServerSettings& settings, SessionDispatcher& dispatcher,
                               ConnectionPool& pool, DurableCommits& durable, ReaderPool& readers,
                               WriterLanes& lanes)
    : m_settings(settings),
      m_dispatcher(dispatcher),
      m_pool(pool),
      m_durable(durable),
      m_readers(readers),
      m_lanes(lanes) {}

void BatchScheduler::Serve(ClientConnection& x) {
    x.ready = true;
    x.besideTried = false;
    NoteBesideRead(x);
    m_ready.push_back(&x);
}

// The reply is built: the session's explicit transaction (if it keeps one) is watched for its idle
// time-out, and the reply leaves when it may (DurableCommits).
void BatchScheduler::Answer(ClientConnection& x) {
    x.request.m_Blocks = CBlocks();  // the blocks of a large request are not kept around
    if (x.session.explicitTransaction) {
        m_openTransactions.insert(&x);
    } else {
        m_openTransactions.erase(&x);
    }
    m_durable.Answer(x);
}

void BatchScheduler::Gone(std::unique_ptr<ClientConnection> x) {
    if (x->reading) x->reading->owner = nullptr;  // its reply is dropped
    Unpark(*x);
    std::erase(m_ready, x.get());
    m_durable.Forget(*x);
    m_openTransactions.erase(x.get());
    if (x->onLane && m_lanes.On()) {
        // A lane runs its request: the session ends once the lane is done with it.
        m_goneOnLane.push_back(std::move(x));
        return;
    }
    if (m_inFlight) {
        // The session ends once the commit is settled: it may be a member of the group, and
        // nothing runs on the worker's slot meanwhile.
        m_endedMeanwhile.push_back(std::move(x));
        return;
    }
    EndSession(*x);
    RetryParkedIfWoken();
}

// Serves the requests made ready in this round; while a commit is in flight, only reads that the
// caches answer as committed (and long reads) are served, the others wait for it.
void BatchScheduler::RunReady() {
    if (m_inFlight) {
        ServeBesideCommit();
        return;
    }
    std::vector<ClientConnection*> batch;
    batch.swap(m_ready);
    for (ClientConnection* x : batch) x->ready = false;
    std::erase_if(batch, [](const ClientConnection* x) { return x->connection->Closing(); });
    // No client has seen the writes of the group: these need not wait for its commit.
    std::erase_if(batch, [this](ClientConnection* x) {
        if (!RunsBeforeGroup(*x)) return false;
        ServeAlone(*x);
        return true;
    });
    if (!LoneWrite(batch))
        std::erase_if(batch, [this](ClientConnection* x) { return HandToLane(*x); });
    if (m_durable.SyncFailed()) {
        for (ClientConnection* x : batch) ServeAlone(*x);
        return;
    }
    RunBatch(std::move(batch));
}

// Served before the group: a read of committed state, and a login (of a session not logged in,
// which writes nothing: it reads the account and starts its password work), so that a login that
// came during a commit does not wait for the next group's commit as well.
bool BatchScheduler::RunsBeforeGroup(const ClientConnection& x) const {
    const LONG code = x.request.m_nCode;
    if (!x.session.loggedIn && (code == protocol::kLogin || code == protocol::kLoginTrusted))
        return true;
    return m_dispatcher.ReadsCommitted(x.session, x.request);
}

// Those the dispatcher groups share one commit on one connection; they are answered once it is
// settled, as are the rest, which run one by one after it.
void BatchScheduler::RunBatch(std::vector<ClientConnection*> batch) {
    std::vector<GroupedRequest> group(batch.size());
    for (std::size_t i = 0; i < batch.size(); ++i) {
        group[i].session = &batch[i]->session;
        group[i].request = &batch[i]->request;
        group[i].reply = &batch[i]->reply;
    }
    Connection* unsynced = nullptr;
    if (!batch.empty() && !ReadsLately()) unsynced = m_durable.UnsyncedConnection();
    if (unsynced != nullptr) {
        if (std::unique_ptr<GroupCommit> commit = RunGroup(*unsynced, group)) {
            TheServerMetrics().NoteGroup(group);
            m_durable.CommitBeforeSync(*commit, group, batch.size());
        }
        RollbackAll(*unsynced);  // what a failure left open does not pass to the next group
        AnswerBatch(batch, group, true);
        return;
    }
    std::shared_ptr<Connection> conn;
    std::unique_ptr<GroupCommit> commit;
    if (!batch.empty()) {
        conn = m_pool.Take();
        commit = RunGroup(*conn, group);
        if (commit) TheServerMetrics().NoteGroup(group);
    }
    if (!commit) {
        if (conn) ReturnToPool(conn);
        AnswerBatch(batch, group, true);
        return;
    }
    for (ClientConnection* x : batch) x->committing = true;
    m_inFlight = InFlight{conn, std::move(commit), std::move(batch), std::move(group)};
    // The committer thread pays only while reads come that can be served beside the commit; on
    // SQLite without one lately the worker commits itself. PostgreSQL's commit waits for the
    // database server: never on the worker.
    const bool offWorker = conn->Backend() != DbBackend::SQLite || BesideReadsLately();
    if (m_durable.Commit(*m_inFlight->commit, offWorker)) Settle(true);
}

// Runs the group up to its commit; null when nothing is left to commit.
std::unique_ptr<GroupCommit> BatchScheduler::RunGroup(Connection& conn,
                                                      std::vector<GroupedRequest>& group) {
    try {
        return m_dispatcher.RunGroup(kWorkerSlot, conn, group);
    } catch (const std::exception& e) {
        // Whether the group committed is not known: its requests are told they failed.
        FailAnswered(group, e.what());
        return nullptr;
    }
}

// Answers the batch once its group (if any) is settled; the others run now, one by one
// (`runRest`; not when the server stops).
void BatchScheduler::AnswerBatch(const std::vector<ClientConnection*>& batch,
                                 std::vector<GroupedRequest>& group, bool runRest) {
    for (std::size_t i = 0; i < batch.size(); ++i) {
        ClientConnection& x = *batch[i];
        x.committing = false;
        if (x.connection == nullptr) continue;  // the client has gone
        switch (group[i].outcome) {
            case GroupedRequest::Outcome::kAlone:
                if (runRest) ServeAlone(x);
                break;
            case GroupedRequest::Outcome::kAnswered:
                Answer(x);
                break;
            case GroupedRequest::Outcome::kFailed:
                SetErrorReply(x.reply, *group[i].error);
                Answer(x);
                break;
            case GroupedRequest::Outcome::kParked:
                x.reply.m_Blocks.RemoveAll();
                x.parkReason = group[i].parkReason;
                Park(x);
                break;
        }
    }
}

void BatchScheduler::SettleIfCommitted() {
    if (m_inFlight && m_durable.CommitReturned()) Settle(true);
}

void BatchScheduler::SettleAtStop() {
    if (!m_inFlight) return;
    m_durable.AwaitCommit();
    m_durable.CommitReturned();
    Settle(false);
}

// The commit has returned: the caches are marked, the batch is answered, the sessions whose
// clients left meanwhile end, and (`goOn`) what waited for the commit is served.
void BatchScheduler::Settle(bool goOn) {
    InFlight done = std::move(*m_inFlight);
    DurableCommits::Settle(*done.commit, done.group);
    m_inFlight.reset();
    ReturnToPool(done.conn);
    AnswerBatch(done.batch, done.group, goOn);
    std::vector<std::unique_ptr<ClientConnection>> ended;
    ended.swap(m_endedMeanwhile);
    for (const auto& x : ended) EndSession(*x);
    ended.clear();
    if (!goOn) return;
    FinishReads();
    if (m_sweepOwed) SweepSlot();
    RunReady();
    RetryParkedIfWoken();
}

void BatchScheduler::ServeAlone(ClientConnection& x) {
    if (!m_durable.SyncFailed() && m_readers.On() &&
        m_dispatcher.ReadsOffWorker(x.session, x.request)) {
        HandToReader(x);
    } else if (RunRequest(x)) {
        Answer(x);
    } else {
        Park(x);
    }
}

// While a commit is in flight: the ready reads that the caches answer from the committed state are
// served on the worker's snapshot slot; the rest stay ready until it is settled.
void BatchScheduler::ServeBesideCommit() {
    std::shared_ptr<Connection> conn;
    std::erase_if(m_ready, [&](ClientConnection* p) {
        ClientConnection& x = *p;
        if (x.connection->Closing()) return false;
        // A write runs on a lane of its own, beside the commit.
        if (HandToLane(x)) {
            x.ready = false;
            return true;
        }
        // A long read goes to a reader, which sees the committed state as well.
        if (m_readers.On() && m_dispatcher.ReadsOffWorker(x.session, x.request)) {
            x.ready = false;
            HandToReader(x);
            return true;
        }
        if (x.besideTried || !m_dispatcher.ReadsBesideCommit(x.session, x.request)) return false;
        if (!conn) conn = m_pool.Take();
        if (!ReadBesideCommit(*conn, x)) {
            x.besideTried = true;  // not again before the commit is settled
            return false;
        }
        x.ready = false;
        Answer(x);
        return true;
    });
    if (conn) ReturnToPool(conn);
}

// False when the read needs what the caches do not hold as they stand: it waits.
bool BatchScheduler::ReadBesideCommit(Connection& conn, ClientConnection& x) {
    return RunIntoReply(x.reply, x.request.m_nCode, x.session.id, [&] {
               try {
                   return m_dispatcher.ReadBesideCommit(kBesideCommitSlot, x.session.account, conn,
                                                        x.request, x.reply);
               } catch (const RequestParked&) {
                   return false;
               }
           }) != RunOutcome::kWaits;
}

// Whether a read came lately that the worker could serve while a commit is in flight: the groups'
// commits then go to the committer thread.
bool BatchScheduler::BesideReadsLately() const {
    return m_net->Now() - m_lastBesideRead < m_settings.besideReadsLately;
}

// Whether any read of committed state came lately: the groups then commit waiting for the disk, so
// that reads are answered from what is on the disk at once, never kept waiting for a sync of the
// log;
// without reads the groups commit before their sync (syncLogOffWorker).
bool BatchScheduler::ReadsLately() const {
    return m_net->Now() - m_lastRead < m_settings.besideReadsLately;
}

// Notes when a read came that the worker could serve while a commit is in flight (beside it or on
// a reader), and when any read of committed state came. Not looked at again while the last one is
// recent.
void BatchScheduler::NoteBesideRead(const ClientConnection& x) {
    const SteadyTime now = m_net->Now();
    const auto recent = m_settings.besideReadsLately / 4;
    if (now - m_lastBesideRead < recent) return;
    const bool beside = m_dispatcher.ReadsBesideCommit(x.session, x.request) ||
                        (m_readers.On() && m_dispatcher.ReadsOffWorker(x.session, x.request));
    if (beside) m_lastBesideRead = now;
    if (now - m_lastRead >= recent && (beside || m_dispatcher.ReadsCommitted(x.session, x.request)))
        m_lastRead = now;
}

// The readers take the request; the connection reads nothing until it is answered.
void BatchScheduler::HandToReader(ClientConnection& x) {
    x.reading = m_readers.Hand(x);
    x.connection->HoldReading(true);
}

// On PostgreSQL, a write the dispatcher lets run on a lane goes there with a pooled connection;
// false (and nothing taken) otherwise.
bool BatchScheduler::HandToLane(ClientConnection& x) {
    if (!m_lanes.On() || m_durable.SyncFailed() || !m_dispatcher.RunsOnLane(x.session, x.request))
        return false;
    if (!x.session.connection) x.session.connection = m_pool.Take();
    const Connection& conn = *x.session.connection;
    if (!conn.IsOpen() || conn.Backend() != DbBackend::PostgreSQL) {
        GiveBack(x.session);  // SQLite keeps its one writer; a connection to open is the worker's
        return false;
    }
    m_lanes.Hand(x);
    NotePoolSize();
    return true;
}

// One write alone, while no lane runs one and none is parked: it runs in the worker's group, whose
// commit goes to the committer thread as a lane's would, without the hand-off to a lane and back
// and on a connection the worker keeps warm. Writes that come meanwhile go to the lanes.
bool BatchScheduler::LoneWrite(const std::vector<ClientConnection*>& batch) const {
    if (!m_lanes.On() || m_lanes.Outstanding() > 0 || !m_parked.empty()) return false;
    std::size_t writes = 0;
    for (const ClientConnection* x : batch)
        if (m_dispatcher.RunsOnLane(x->session, x->request) && ++writes > 1) return false;
    return writes == 1;
}

// Each lane's commit may have released a lock that parked requests wait for: the oldest parked
// writes (two per commit) run again on lanes, first come first served. Waking every parked request
// at every commit would run a crowd waiting for one hot row over and over, nearly all in vain.
void BatchScheduler::FinishLanes() {
    std::size_t committed = 0;
    for (ClientConnection* x : m_lanes.TakeFinished()) {
        if (!x->laneParked) ++committed;
        FinishLane(*x);
    }
    if (committed > 0) RetryOldestOnLanes(2 * committed);
}

void BatchScheduler::RetryOldestOnLanes(std::size_t count) {
    const std::vector<ClientConnection*> waiting = m_parked;
    for (ClientConnection* x : waiting) {
        if (count == 0) return;
        if (!x->parked || x->onLane || x->connection->Closing()) continue;
        if (HandToLane(*x)) --count;
    }
}

// The lane is done with the request: the connection goes back, and the request is answered or
// parked; a session whose client went meanwhile ends now (after the commit in flight).
void BatchScheduler::FinishLane(ClientConnection& x) {
    x.onLane = false;
    const auto gone = std::find_if(m_goneOnLane.begin(), m_goneOnLane.end(),
                                   [&](const auto& p) { return p.get() == &x; });
    if (gone != m_goneOnLane.end()) {
        std::unique_ptr<ClientConnection> owned = std::move(*gone);
        m_goneOnLane.erase(gone);
        if (m_inFlight) {
            m_endedMeanwhile.push_back(std::move(owned));
        } else {
            EndSession(*owned);
        }
        return;
    }
    GiveBack(x.session);
    if (x.laneParked) {
        LaneParked(x);
        return;
    }
    Unpark(x);
    Answer(x);
}

// A request came back from its lane parked: parked now, or (a retry) again until its deadline.
void BatchScheduler::LaneParked(ClientConnection& x) {
    const SteadyTime now = m_net->Now();
    if (!x.parked || now < x.parkDeadline) {
        Park(x);
        return;
    }
    ExpireParked(x);
}

void BatchScheduler::FinishReads() {
    std::vector<std::shared_ptr<ReadJob>> done;
    done.swap(m_readsForWorker);
    for (std::shared_ptr<ReadJob>& job : m_readers.TakeFinished()) done.push_back(std::move(job));
    for (std::shared_ptr<ReadJob>& job : done) {
        ClientConnection* x = job->owner;
        if (x == nullptr) continue;
        if (job->runOnWorker && m_inFlight) {
            // It runs on the worker's slot once the commit is settled.
            m_readsForWorker.push_back(std::move(job));
            continue;
        }
        x->reading.reset();
        x->connection->HoldReading(false);
        if (!job->runOnWorker) {
            x->reply = std::move(job->reply);
            Answer(*x);
            continue;
        }
        x->request = std::move(job->request);
        if (RunRequest(*x)) {
            Answer(*x);
        } else {
            Park(*x);
        }
    }
}

void BatchScheduler::Sweep() {
    m_pool.CloseIdle(m_net->Now(), m_settings.poolIdleTimeout, kPoolKeep);
    NotePoolSize();
    if (m_inFlight) {
        // The rest runs on the worker's slot: owed until the commit is settled, so that a stream
        // of commits cannot put off idle transactions and timed retries for good.
        m_sweepOwed = true;
        return;
    }
    SweepSlot();
}

// Rolls back the explicit transactions idle past their time-out and retries the parked requests
// whose time has come.
void BatchScheduler::SweepSlot() {
    m_sweepOwed = false;
    const SteadyTime now = m_net->Now();
    const auto idleLimit = m_settings.transactionIdleTimeout;
    // Collected first: expiring a transaction changes the set.
    std::vector<ClientConnection*> idle;
    for (ClientConnection* x : m_openTransactions) {
        if (!x->parked && !x->awaitingSync && !x->connection->Closing() &&
            now - x->idleSince >= idleLimit)
            idle.push_back(x);
    }
    for (ClientConnection* x : idle) {
        m_openTransactions.erase(x);
        try {
            const auto seconds = std::chrono::ceil<std::chrono::seconds>(idleLimit).count();
            m_dispatcher.ExpireTransaction(kWorkerSlot, x->session, static_cast<int>(seconds));
        } catch (const std::exception& e) {
            LogComError(static_cast<HRESULT>(0x80004005u), "kaServer", e.what(),
                        "idle transaction");
        }
        GiveBack(x->session);
    }
    RetryParked(m_dispatcher.WakeCount() != m_seenWakes);
}

void BatchScheduler::Park(ClientConnection& x) {
    const SteadyTime now = m_net->Now();
    if (!x.parked) {
        x.parked = true;
        const bool password =
            x.parkReason == ParkReason::kPasswordCheck || x.parkReason == ParkReason::kPasswordHash;
        x.parkDeadline =
            now + (password ? m_settings.passwordWaitTimeout : m_settings.lockWaitTimeout);
        m_parked.push_back(&x);
        m_parkedCount = m_parked.size();
        TheServerMetrics().parked.Add();
    }
    x.nextRetry = now + m_settings.parkRetryInterval;
}

void BatchScheduler::Unpark(ClientConnection& x) {
    if (!x.parked) return;
    x.parked = false;
    std::erase(m_parked, &x);
    m_parkedCount = m_parked.size();
}

void BatchScheduler::RetryParkedIfWoken() {
    if (!m_inFlight && !m_parked.empty() && m_dispatcher.WakeCount() != m_seenWakes)
        RetryParked(true);
}

// Dispatches the parked requests again, in the order they were parked: all of them after a wake,
// else those whose retry time has come. A request still parked at its deadline is answered with
// the time-out error. A retried request may itself end a transaction, so the round repeats while
// the wake count moves (a few rounds at most).
void BatchScheduler::RetryParked(bool woken) {
    m_seenWakes = m_dispatcher.WakeCount();
    for (int round = 0; round < 4 && !m_parked.empty(); ++round) {
        const SteadyTime now = m_net->Now();
        const std::vector<ClientConnection*> waiting = m_parked;
        for (ClientConnection* p : waiting) {
            ClientConnection& x = *p;
            if (!x.parked || x.onLane || x.connection->Closing()) continue;
            if (!woken && now < x.nextRetry && now < x.parkDeadline) continue;
            if (HandToLane(x)) continue;
            if (RunRequest(x)) {
                Unpark(x);
                Answer(x);
            } else if (now >= x.parkDeadline) {
                ExpireParked(x);
            } else {
                x.nextRetry = now + m_settings.parkRetryInterval;
            }
        }
        if (m_dispatcher.WakeCount() == m_seenWakes) break;
        m_seenWakes = m_dispatcher.WakeCount();
        woken = true;
    }
}

// The parked request's time-out has passed: it is answered with its time-out error.
void BatchScheduler::ExpireParked(ClientConnection& x) {
    Unpark(x);
    m_dispatcher.ParkExpired(kWorkerSlot, x.session);
    GiveBack(x.session);
    SetErrorReply(x.reply, ParkedTimeoutError(x.parkReason));
    TheServerMetrics().parkTimeouts.Add();
    Answer(x);
}

// Runs the request alone on a connection it borrows and builds its reply (the error reply for a
// failure); false when the dispatcher parked it, with no reply built. After a failed log sync
// nothing runs: its outcome could not be told, and its reply becomes the failure's error
// (DurableCommits::Answer).
bool BatchScheduler::RunRequest(ClientConnection& x) {
    if (m_durable.SyncFailed()) return true;
    if (!x.session.connection) x.session.connection = m_pool.Take();
    x.reply.m_Blocks.RemoveAll();
    const RunOutcome outcome = RunIntoReply(x.reply, x.request.m_nCode, x.session.id, [&] {
        try {
            m_dispatcher.Dispatch(kWorkerSlot, x.session, x.request, x.reply);
            return true;
        } catch (const RequestParked& parked) {
            x.reply.m_Blocks.RemoveAll();
            x.parkReason = parked.reason;
            return false;
        }
    });
    GiveBack(x.session);
    return outcome != RunOutcome::kWaits;
}

void BatchScheduler::EndSession(ClientConnection& x) {
    try {
        m_dispatcher.EndSession(kWorkerSlot, x.session);
    } catch (const std::exception& e) {
        LogComError(static_cast<HRESULT>(0x80004005u), "kaServer", e.what(), "end of session");
    }
    m_pool.Return(x.session.connection, m_net->Now());
}

// The session gives its borrowed connection back unless its transaction stays open.
void BatchScheduler::GiveBack(Session& session) {
    if (session.connection && !session.HoldsConnection())
        m_pool.Return(session.connection, m_net->Now());
    NotePoolSize();
}

void BatchScheduler::ReturnToPool(std::shared_ptr<Connection>& conn) {
    m_pool.Return(conn, m_net->Now());
    NotePoolSize();
}

}  // namespace tessaron::server
