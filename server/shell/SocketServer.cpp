#include "server/shell/SocketServer.h"

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "foundation/protocol/ProtocolCodes.h"
#include "foundation/records/BPException.h"
#include "foundation/records/Package.h"
#include "platform/db/LogFileSync.h"
#include "platform/log/EventLog.h"
#include "server/directory/TableCache.h"
#include "server/dispatch/RequestTransaction.h"  // RollbackAll
#include "server/dispatch/ServerEvents.h"
#include "server/shell/IncompleteRequest.h"

namespace tessaron::server {

namespace {

constexpr int kPieceRoom = CPackage::kMaxPieceSize;
// Pooled database connections kept however long they stay unused.
constexpr std::size_t kPoolKeep = 2;
constexpr BYTE kMark[6] = {0x42, 0x00, 0x50, 0x00, 0x53, 0x00};
// The listener's queue of connections not yet accepted. Many clients connect at once when a
// web tier starts, and a short queue would make them wait for the SYN to be sent again.
constexpr int kListenBacklog = 511;

// The first position after the start where a mark could begin (also a mark cut short by the end
// of the bytes); `size` when there is none.
std::size_t NextMarkStart(const BYTE* data, std::size_t size) {
    for (std::size_t at = 1; at < size; ++at) {
        const std::size_t n = std::min<std::size_t>(sizeof kMark, size - at);
        if (std::memcmp(data + at, kMark, n) == 0) return at;
    }
    return size;
}

std::span<const std::byte> Bytes(const BYTE* data, int size) {
    return {reinterpret_cast<const std::byte*>(data), static_cast<std::size_t>(size)};
}

void SetErrorReply(CPackage& reply, const CBPException& e) {
    reply.m_nCode = protocol::kReplyError;
    reply.m_Blocks = CBlocks();
    reply.m_Blocks.Add(e.GetBlock());
}

// A block larger than a piece could never leave; the reply is refused before any of it is sent,
// since a reply cannot turn into an error halfway.
void CheckReplyBlocks(const CPackage& reply) {
    for (int i = 0; i < reply.m_Blocks.GetSize(); ++i) {
        const int size = reply.m_Blocks[i].GetBytesPack();
        if (size > CPackage::kMaxBlockBytes)
            throw CBPException(kErrReplyTooLarge, i, size, CPackage::kMaxBlockBytes);
    }
}

void LogRequestFailure(LONG code, std::uint64_t connection, const char* what) {
    char context[64];
    std::snprintf(context, sizeof context, "request 0x%X of connection %llu",
                  static_cast<unsigned>(code), static_cast<unsigned long long>(connection));
    LogComError(static_cast<HRESULT>(0x80004005u), "kaServer", what, context);
}

}  // namespace

class SocketServer::Worker : public TcpHandler {
public:
    Worker(SocketServer& owner, SessionDispatcher& dispatcher, ConnectionPool::Opener opener)
        : owner_(owner),
          dispatcher_(dispatcher),
          readerOpener_(owner.settings_.readerOpener ? owner.settings_.readerOpener : opener),
          groupOpener_(opener),
          pool_(std::move(opener)),
          budget_(owner.settings_.incompleteBudgetBytes) {
        CPackage(protocol::kAck).GetPieceOfPack(ack_, sizeof ack_, 0, &ackLength_);
    }

    ConnectionPool& Pool() { return pool_; }
    SessionDispatcher& Dispatcher() { return dispatcher_; }
    void SetNet(TcpServer* net) { net_ = net; }

    void OnOpen(TcpConnection& c) override {
        auto context = std::make_unique<Context>();
        context->session.id = c.Id();
        context->session.peer = c.PeerAddress();
        context->connection = &c;
        const auto& settings = owner_.settings_;
        const std::size_t fromPeer = ++fromAddress_[context->session.peer];
        if (settings.maxConnections != 0 && owner_.clients_ >= settings.maxConnections) {
            context->refusal =
                CBPException(kErrTooManyConnections, static_cast<DWORD>(settings.maxConnections),
                             CString(u"in all"));
        } else if (settings.maxConnectionsPerAddress != 0 &&
                   fromPeer > settings.maxConnectionsPerAddress) {
            context->refusal = CBPException(kErrTooManyConnections,
                                            static_cast<DWORD>(settings.maxConnectionsPerAddress),
                                            CString::FromUtf8("from " + context->session.peer));
        }
        ++owner_.clients_;
        c.context = context.release();
        c.SetDeadline(net_->Now() + owner_.settings_.idleTimeout);
    }

    void OnClosed(TcpConnection& c) override {
        std::unique_ptr<Context> context(static_cast<Context*>(c.context));
        c.context = nullptr;
        if (!context) return;
        if (context->reading) context->reading->owner = nullptr;  // its reply is dropped
        Unpark(*context);
        std::erase_if(ready_, [&](const ParkedRequest& p) { return p.context == context.get(); });
        std::erase_if(held_, [&](const HeldReply& h) { return h.context == context.get(); });
        if (--fromAddress_[context->session.peer] == 0) fromAddress_.erase(context->session.peer);
        holding_.erase(context.get());
        budget_.Set(context.get(), 0);
        context->connection = nullptr;
        if (inFlight_) {
            // The session ends once the commit is settled: it may be a member of the group, and
            // nothing runs on the worker's slot meanwhile.
            endedMeanwhile_.push_back(std::move(context));
            --owner_.clients_;
            return;
        }
        EndSession(*context);
        --owner_.clients_;
        RetryParkedIfWoken();
    }

    void OnSweep() override {
        SettleSyncs();
        SettleIfCommitted();
        FinishReads();
        pool_.CloseIdle(net_->Now(), owner_.settings_.poolIdleTimeout, kPoolKeep);
        owner_.poolSize_ = pool_.Size();
        if (inFlight_) {
            // The rest runs on the worker's slot: owed until the commit is settled, so that a
            // stream of commits cannot put off idle transactions and timed retries for good.
            sweepOwed_ = true;
            return;
        }
        SweepSlot();
    }

    // Rolls back the explicit transactions idle past their time-out and retries the parked
    // requests whose time has come.
    void SweepSlot() {
        sweepOwed_ = false;
        const SteadyTime now = net_->Now();
        const auto idleLimit = owner_.settings_.transactionIdleTimeout;
        // Collected first: expiring a transaction changes the set.
        std::vector<Context*> idle;
        for (const auto& [x, c] : holding_) {
            if (!x->parked && !x->held && !c->Closing() && now - x->idleSince >= idleLimit)
                idle.push_back(x);
        }
        for (Context* x : idle) {
            holding_.erase(x);
            try {
                const auto seconds = std::chrono::ceil<std::chrono::seconds>(idleLimit).count();
                dispatcher_.ExpireTransaction(kWorkerSlot, x->session, static_cast<int>(seconds));
            } catch (const std::exception& e) {
                LogComError(static_cast<HRESULT>(0x80004005u), "kaServer", e.what(),
                            "idle transaction");
            }
            GiveBack(x->session);
        }
        RetryParked(dispatcher_.WakeCount() != seenWakes_);
    }

    // A reader or the committer finished, or a password thread (or another) woke the
    // dispatcher's parked requests.
    void OnWake() override {
        SettleSyncs();
        SettleIfCommitted();
        FinishReads();
        RetryParkedIfWoken();
    }

    // The requests that became complete in this round are served together.
    void OnRoundEnd() override {
        SettleSyncs();
        SettleIfCommitted();
        RunReady();
        RetryParkedIfWoken();
    }

    void OnAcceptFailed(AcceptFailure what, int error) override {
        switch (what) {
            case AcceptFailure::Accept:
                LogEventWithError(kEventAccept, error);
                break;
            case AcceptFailure::Register:
                LogEventWithError(kEventAcceptRegister, error);
                break;
            case AcceptFailure::Options:
                LogEventWithError(kEventAcceptOptions, error);
                break;
        }
    }

    void OnData(TcpConnection& c, std::span<const std::byte> bytes) override {
        Context& x = *static_cast<Context*>(c.context);
        // The client waits for its reply; what it sends meanwhile is not kept.
        if (x.parked || x.ready || x.reading || x.committing || x.held) return;
        const BYTE* data = reinterpret_cast<const BYTE*>(bytes.data());
        std::size_t left = bytes.size();
        if (x.received == 0 && left >= sizeof kMark && CPackage::IsBPSPackage(data, left)) {
            // A whole piece in one read (the usual case): taken where it arrived, without
            // passing through the connection's buffer.
            PieceHeader header;
            if (CheckPiece(data, left, &header) == PieceState::kComplete) {
                CompletePiece(c, x, header, data);
                Account(x);
                return;
            }
        }
        if (x.buffer.empty()) x.buffer.resize(kPieceRoom);
        while (left > 0) {
            const std::size_t take = std::min(kPieceRoom - x.received, left);
            if (take == 0) {  // cannot happen: a piece is never longer than the buffer
                c.Close();
                return;
            }
            std::memcpy(x.buffer.data() + x.received, data, take);
            x.received += take;
            data += take;
            left -= take;
            // Junk is dropped up to the next place where a piece could begin.
            while (x.received >= sizeof kMark &&
                   !CPackage::IsBPSPackage(x.buffer.data(), x.received)) {
                const std::size_t skip = NextMarkStart(x.buffer.data(), x.received);
                std::memmove(x.buffer.data(), x.buffer.data() + skip, x.received - skip);
                x.received -= skip;
            }
            PieceHeader header;
            switch (CheckPiece(x.buffer.data(), x.received, &header)) {
                case PieceState::kMalformed:
                    c.Close();
                    return;
                case PieceState::kComplete:
                    // Bytes after the piece are not kept: the client waits for our answer.
                    CompletePiece(c, x, header, x.buffer.data());
                    Account(x);
                    return;
                case PieceState::kIncomplete:
                    break;
            }
        }
        if (x.received == 0) {
            x.pieceStarted = false;
            c.SetDeadline(net_->Now() + owner_.settings_.idleTimeout);
        } else if (!x.pieceStarted) {
            x.pieceStarted = true;
            c.SetDeadline(net_->Now() + owner_.settings_.pieceTimeout);
        }
        Account(x);
    }

private:
    struct ReadJob;
    struct Context {
        Session session;
        TcpConnection* connection = nullptr;
        std::vector<BYTE> buffer;  // the piece being received (16384 bytes while one arrives)
        std::size_t received = 0;
        bool pieceStarted = false;
        IncompleteRequest incoming;  // the pieces of the request so far, as they came
        CPackage request;
        CPackage reply;
        int nextReplyBlock = 0;
        SteadyTime idleSince{};  // when its last request was answered
        // A parked request (kept built): its reason, when it is answered with the time-out
        // error, and when it is dispatched again at the latest.
        bool parked = false;
        ParkReason parkReason = ParkReason::kLockConflict;
        SteadyTime parkDeadline{};
        SteadyTime nextRetry{};
        bool ready = false;        // complete, to be served at the end of the round
        bool committing = false;   // in the batch whose group's commit is in flight
        bool besideTried = false;  // its read beside the commit in flight needed more: it waits
        bool held = false;         // answered; the reply waits for the log's sync (HeldReply)
        // Beyond the connection limits: every request is answered with this, then it closes.
        std::optional<CBPException> refusal;
        // The request a reader thread serves (the connection reads nothing meanwhile).
        std::shared_ptr<ReadJob> reading;
    };

    struct ParkedRequest {
        TcpConnection* connection;
        Context* context;
    };

    // The batch whose group's durable commit runs on the committer thread.
    struct InFlight {
        std::shared_ptr<Connection> conn;
        std::unique_ptr<GroupCommit> commit;
        std::vector<ParkedRequest> batch;  // the group's members and the rest, in order
        std::vector<GroupedRequest> group;
    };

    // A reply that may have seen a commit whose log is not yet synced, and the count of such
    // commits it waits for (`Worker::written_` when it was answered).
    struct HeldReply {
        TcpConnection* connection;
        Context* context;
        std::uint64_t needs;
    };

    // What a sync of the log covered (the count of commits written before it began), and why it
    // failed.
    struct SyncResult {
        std::uint64_t upTo;
        std::optional<std::string> error;
    };

    // One long read handed to the readers.
    struct ReadJob {
        CString account;
        CPackage request;
        CPackage reply;
        std::uint64_t connectionId = 0;
        bool runOnWorker = false;  // the reader could not serve it: the worker runs it
        Context* owner = nullptr;  // worker thread only; null once the client has gone
    };

public:
    // Runs before the worker thread starts; the worker reads only `readersOn_`.
    void StartReaders() {
        const std::size_t count = std::min(owner_.settings_.readerThreads, kMaxReaderThreads);
        for (std::size_t i = 0; i < count; ++i) {
            const int slot = kFirstReaderSlot + static_cast<int>(i);
            try {
                readers_.emplace_back([this, slot] { ReaderLoop(slot); });
            } catch (const std::system_error& e) {
                LogEventWithError(kEventWorkerStart, e.code().value());
                break;
            }
        }
        readersOn_.store(!readers_.empty());
    }

    // Runs before the worker thread starts. Without the thread the worker commits itself.
    void StartCommitter() {
        try {
            committer_ = std::thread([this] { CommitterLoop(); });
        } catch (const std::system_error& e) {
            LogEventWithError(kEventWorkerStart, e.code().value());
        }
    }

    // After the worker thread has stopped: the commit in flight ends and is settled (its replies
    // are written), then the committer stops.
    void StopCommitter() {
        if (inFlight_) {
            {
                std::unique_lock lock(commitMutex_);
                commitChanged_.wait(lock, [this] { return commitDone_; });
            }
            Settle(false);
        }
        {
            std::lock_guard lock(commitMutex_);
            commitStop_ = true;
        }
        commitChanged_.notify_all();
        if (committer_.joinable()) committer_.join();
        std::lock_guard lock(commitMutex_);
        commitStop_ = false;
    }

    // Runs before the worker thread starts. Without the thread every commit waits for the disk.
    // The counts go on from the dispatcher's (a server started again on the same dispatcher).
    void StartSyncer() {
        written_ = durable_ = dispatcher_.Horizon().Written();
        {
            std::lock_guard lock(syncMutex_);
            syncWanted_ = syncDone_ = written_;
        }
        try {
            syncer_ = std::thread([this] { SyncLoop(); });
        } catch (const std::system_error& e) {
            LogEventWithError(kEventWorkerStart, e.code().value());
        }
    }

    // After the worker thread has stopped: the syncs asked for end and their replies are written;
    // then the connection of the unsynced commits closes.
    void StopSyncer() {
        {
            std::lock_guard lock(syncMutex_);
            syncStop_ = true;
        }
        syncChanged_.notify_all();
        if (syncer_.joinable()) syncer_.join();
        SettleSyncs();
        {
            std::lock_guard lock(syncMutex_);
            syncStop_ = false;
        }
        if (unsynced_) {
            try {
                unsynced_->Close();
            } catch (const std::exception&) {
            }
            unsynced_.reset();
        }
    }

    // Lets the reads that run finish; those not begun are dropped with their connections.
    void StopReaders() {
        readersOn_.store(false);
        {
            std::lock_guard lock(readMutex_);
            readStop_ = true;
        }
        readWork_.notify_all();
        for (std::thread& t : readers_) t.join();
        readers_.clear();
        std::lock_guard lock(readMutex_);
        readStop_ = false;
        queued_.clear();
        finished_.clear();
    }

private:
    // Before login (and for an anonymous session, which only reads a setting) a request is a
    // login of a few hundred bytes: the small limit keeps strangers from filling the memory.
    std::size_t PackageLimit(const Context& x) const {
        const bool known = x.session.loggedIn && !x.session.account.IsEmpty();
        return known ? owner_.settings_.maxPackageBytes
                     : owner_.settings_.maxPackageBytesBeforeLogin;
    }

    // `piece` holds the complete piece that `header` describes.
    void CompletePiece(TcpConnection& c, Context& x, const PieceHeader& header, const BYTE* piece) {
        x.received = 0;
        x.pieceStarted = false;
        c.SetDeadline(net_->Now() + owner_.settings_.idleTimeout);
        switch (x.incoming.Add(piece, header, PackageLimit(x))) {
            case IncompleteRequest::AddResult::kOk:
                break;
            case IncompleteRequest::AddResult::kTooLarge:
                c.Close();  // refused: the rest of the package would only be read to be dropped
                return;
            case IncompleteRequest::AddResult::kMalformed:
                c.Close();  // blocks that run past the piece: the stream cannot be trusted
                return;
        }

        if (header.more) {
            c.Write(Bytes(ack_, ackLength_));
            return;
        }
        if (header.code == protocol::kAck && x.nextReplyBlock < x.reply.m_Blocks.GetSize()) {
            x.incoming.Clear();
            WriteReplyPiece(c, x);
            return;
        }
        if (x.refusal) {
            x.incoming.Clear();
            SetErrorReply(x, *x.refusal);
            x.session.closeAfterReply = true;
            Answer(c, x);
            return;
        }
        if (!x.incoming.MemoryWithinBounds()) {
            RefuseCostlyRequest(x);
            Answer(c, x);
            return;
        }
        x.incoming.BuildInto(x.request);
        x.ready = true;
        x.besideTried = false;
        c.ClearDeadline();  // held by the server until it is answered, not idle
        NoteBesideRead(x);
        ready_.push_back({&c, &x});
    }

    // Serves the requests made ready in this round. Reads of committed state run first; those
    // the dispatcher groups share one commit on one borrowed connection, which runs on the
    // committer thread, and are answered once it is settled, as are the rest, which run one by one
    // after it. While a commit is in flight, only reads that the caches answer as committed are
    // served; the others wait for it.
    void RunReady() {
        if (inFlight_) {
            ServeBesideCommit();
            return;
        }
        std::vector<ParkedRequest> batch;
        batch.swap(ready_);
        for (const ParkedRequest& p : batch) p.context->ready = false;
        std::erase_if(batch, [](const ParkedRequest& p) { return p.connection->Closing(); });
        // No client has seen the writes of the group: these need not wait for its commit.
        std::erase_if(batch, [this](const ParkedRequest& p) {
            if (!RunsBeforeGroup(*p.context)) return false;
            ServeAlone(*p.connection, *p.context);
            return true;
        });
        if (syncFailed_) {
            for (const ParkedRequest& p : batch) ServeAlone(*p.connection, *p.context);
            return;
        }
        std::vector<GroupedRequest> group(batch.size());
        for (std::size_t i = 0; i < batch.size(); ++i) {
            Context& x = *batch[i].context;
            group[i].session = &x.session;
            group[i].request = &x.request;
            group[i].reply = &x.reply;
        }
        if (!batch.empty() && !ReadsLately() && UnsyncedConnection()) {
            if (std::unique_ptr<GroupCommit> commit = RunGroup(*unsynced_, group)) {
                CommitBeforeSync(*commit, group, batch.size());
            }
            RollbackAll(*unsynced_);  // what a failure left open does not pass to the next group
            AnswerBatch(batch, group, true);
            return;
        }
        std::shared_ptr<Connection> conn;
        std::unique_ptr<GroupCommit> commit;
        if (!batch.empty()) {
            conn = pool_.Take();
            commit = RunGroup(*conn, group);
        }
        if (commit) {
            for (const ParkedRequest& p : batch) p.context->committing = true;
            inFlight_ = InFlight{conn, std::move(commit), std::move(batch), std::move(group)};
            HandToCommitter();
            return;
        }
        if (conn) ReturnToPool(conn);
        AnswerBatch(batch, group, true);
    }

    // The connection the groups commit on without waiting for the disk, opened at its first use
    // (and again after a failure closed it); false where that cannot be (not SQLite, no log file,
    // no thread to sync it), and the groups commit on pooled connections as before.
    bool UnsyncedConnection() {
        if (!owner_.settings_.syncLogOffWorker || !syncer_.joinable() || unsyncedRefused_)
            return false;
        if (unsynced_ && unsynced_->IsOpen()) return true;
        try {
            auto conn = std::make_unique<Connection>();
            groupOpener_(*conn);
            std::string log = conn->LogFilePath();  // empty but for a SQLite file in WAL mode
            // Another log than the first (the database moved) is not synced: the syncer may be
            // syncing the first one now.
            if (log.empty() || (logSync_ && logSync_->Path() != log) ||
                !conn->SyncAtCommit(false)) {
                unsyncedRefused_ = true;  // a property of the database: not asked again
                conn->Close();
                return false;
            }
            if (!logSync_) {
                // The syncer reads it only for a sync asked after this (under its mutex).
                std::lock_guard lock(syncMutex_);
                logSync_ = std::make_unique<LogFileSync>(std::move(log));
            }
            conn->TempInMemory(true);  // only groups use it (UnitGroup::Begin)
            // SQLite copies the log into the database after a commit once the log holds 1,000
            // pages (about 120 steps): for this connection on the worker, with two syncs. A step's
            // pages are mostly the same few (the tails of tables and indexes): at 4,000 a copy
            // takes hardly longer and comes a quarter as often while the groups commit here, and
            // the log grows to about 16 MB. Other connections keep SQLite's 1,000.
            conn->Execute(u"PRAGMA wal_autocheckpoint=4000");
            unsynced_ = std::move(conn);
            return true;
        } catch (const std::exception& e) {
            // Tried again for the next group; this one commits on a pooled connection.
            LogComError(static_cast<HRESULT>(0x80004005u), "kaServer", e.what(),
                        "connection for group commits");
            unsynced_.reset();
            return false;
        }
    }

    // The group's commit returns once the log is written: the caches are marked and what the
    // group deferred runs now (what it hands off the worker to act outside the database waits for
    // the sync: CommitHorizon), and every reply from now on waits for the sync that covers the
    // commit. The sync runs on the syncer thread; on the worker itself when one client writes
    // alone, where the hand-off would only add two thread switches.
    void CommitBeforeSync(GroupCommit& commit, std::vector<GroupedRequest>& group,
                          std::size_t batchSize) {
        const bool wrote = commit.Durable();
        // Counted before it is visible: a thread that reads it then waits for its sync.
        // No sync was pending before this commit.
        const bool nonePending = durable_ == written_;
        if (wrote) dispatcher_.Horizon().SetWritten(++written_);
        commit.CommitDatabase(wrote ? owner_.settings_.beforeCommit : nullptr);
        try {
            commit.Settle();
        } catch (const std::exception& e) {
            FailAnswered(group, e.what());
        }
        if (!wrote) return;
        if (batchSize == 1 && nonePending && owner_.settings_.syncAloneOnWorker) {
            SyncDone({written_, SyncLog()});
            return;
        }
        {
            std::lock_guard lock(syncMutex_);
            syncWanted_ = written_;
        }
        syncChanged_.notify_one();
    }

    void SyncLoop() {
        for (;;) {
            std::uint64_t upTo = 0;
            {
                std::unique_lock lock(syncMutex_);
                syncChanged_.wait(lock, [this] { return syncStop_ || syncWanted_ > syncDone_; });
                if (syncWanted_ <= syncDone_) break;  // stopped with nothing left to sync
                upTo = syncWanted_;
            }
            SyncResult result{upTo, SyncLog()};
            {
                std::lock_guard lock(syncMutex_);
                syncDone_ = upTo;
                synced_.push_back(std::move(result));
            }
            net_->Wake();
        }
    }

    // Syncs the log; the reason when it failed.
    std::optional<std::string> SyncLog() noexcept {
        try {
            if (owner_.settings_.beforeSync) owner_.settings_.beforeSync();
            const int error = logSync_->Sync();
            if (error == 0) return std::nullopt;
            return "the database log could not be synced to the disk: " +
                   std::string(std::strerror(error));
        } catch (const std::exception& e) {
            return std::string(e.what());
        }
    }

    // The syncs that finished: what they cover is answered and run.
    void SettleSyncs() {
        std::vector<SyncResult> done;
        {
            std::lock_guard lock(syncMutex_);
            if (synced_.empty()) return;
            done.swap(synced_);
        }
        for (SyncResult& result : done) SyncDone(std::move(result));
    }

    // The commits up to `result.upTo` are durable. After a failed sync none written so far can
    // be told durable (a later sync may succeed without what the failed one lost): every reply
    // that waits, and every later one, gets the error, no later request runs, and the service is
    // told to stop (onLogSyncFailed). A client told of the failure may still
    // find the write later, as after any commit whose outcome is not known.
    void SyncDone(SyncResult result) {
        const bool failed = result.error.has_value() || syncFailed_;
        durable_ = std::max(durable_, result.upTo);
        if (result.error) {
            LogComError(static_cast<HRESULT>(0x80004005u), "kaServer", result.error->c_str(),
                        "log sync");
        }
        if (result.error && !syncFailed_) {
            syncFailed_ = true;
            durable_ = written_;
            if (owner_.settings_.onLogSyncFailed) owner_.settings_.onLogSyncFailed();
        }
        dispatcher_.Horizon().SetSynced(durable_, failed);
        std::vector<HeldReply> due;
        std::erase_if(held_, [&](const HeldReply& h) {
            if (h.needs > durable_) return false;
            due.push_back(h);
            return true;
        });
        for (const HeldReply& h : due) {
            h.context->held = false;
            if (failed) SetErrorReply(*h.context, SyncFailure(result.error));
            Send(*h.connection, *h.context);
        }
    }

    static CBPException SyncFailure(const std::optional<std::string>& error) {
        return CBPException(kErrRequestFailed,
                            CString::FromUtf8(error ? *error : "an earlier log sync failed"));
    }

    // Served before the group: a read of committed state, and a login (of a session not logged
    // in, which writes nothing: it reads the account and starts its password work), so that a
    // login that came during a commit does not wait for the next group's commit as well.
    bool RunsBeforeGroup(const Context& x) const {
        const LONG code = x.request.m_nCode;
        if (!x.session.loggedIn && (code == protocol::kLogin || code == protocol::kLoginTrusted))
            return true;
        return dispatcher_.ReadsCommitted(x.session, x.request);
    }

    // Runs the group up to its commit; null when nothing is left to commit.
    std::unique_ptr<GroupCommit> RunGroup(Connection& conn, std::vector<GroupedRequest>& group) {
        try {
            return dispatcher_.RunGroup(kWorkerSlot, conn, group);
        } catch (const std::exception& e) {
            // Whether the group committed is not known: its requests are told they failed.
            FailAnswered(group, e.what());
            return nullptr;
        }
    }

    static void FailAnswered(std::vector<GroupedRequest>& group, const char* what) {
        LogComError(static_cast<HRESULT>(0x80004005u), "kaServer", what, "request group");
        for (GroupedRequest& r : group) {
            if (r.outcome != GroupedRequest::Outcome::kAnswered) continue;
            r.outcome = GroupedRequest::Outcome::kFailed;
            r.error = CBPException(kErrRequestFailed, CString::FromUtf8(what));
        }
    }

    void ReturnToPool(std::shared_ptr<Connection>& conn) {
        pool_.Return(conn, net_->Now());
        owner_.poolSize_ = pool_.Size();
    }

    // Answers the batch once its group (if any) is settled; the others run now, one by one
    // (`runRest`; not when the server stops).
    void AnswerBatch(const std::vector<ParkedRequest>& batch, std::vector<GroupedRequest>& group,
                     bool runRest) {
        for (std::size_t i = 0; i < batch.size(); ++i) {
            Context& x = *batch[i].context;
            x.committing = false;
            if (x.connection == nullptr) continue;  // the client has gone
            TcpConnection& c = *batch[i].connection;
            switch (group[i].outcome) {
                case GroupedRequest::Outcome::kAlone:
                    if (runRest) ServeAlone(c, x);
                    break;
                case GroupedRequest::Outcome::kAnswered:
                    Answer(c, x);
                    break;
                case GroupedRequest::Outcome::kFailed:
                    SetErrorReply(x, *group[i].error);
                    Answer(c, x);
                    break;
                case GroupedRequest::Outcome::kParked:
                    x.reply.m_Blocks.RemoveAll();
                    x.parkReason = group[i].parkReason;
                    Park(c, x);
                    break;
            }
        }
    }

    void ServeAlone(TcpConnection& c, Context& x) {
        if (!syncFailed_ && readersOn_.load() && dispatcher_.ReadsOffWorker(x.session, x.request)) {
            HandToReader(c, x);
        } else if (RunRequest(x)) {
            Answer(c, x);
        } else {
            Park(c, x);
        }
    }

    // While a commit is in flight: the ready reads that the caches answer from the committed
    // state are served on the worker's snapshot slot; the rest stay ready until it is settled.
    void ServeBesideCommit() {
        std::shared_ptr<Connection> conn;
        std::erase_if(ready_, [&](const ParkedRequest& p) {
            Context& x = *p.context;
            if (p.connection->Closing()) return false;
            // A long read goes to a reader, which sees the committed state as well.
            if (readersOn_.load() && dispatcher_.ReadsOffWorker(x.session, x.request)) {
                x.ready = false;
                HandToReader(*p.connection, x);
                return true;
            }
            if (x.besideTried || !dispatcher_.ReadsBesideCommit(x.session, x.request)) return false;
            if (!conn) conn = pool_.Take();
            if (!ReadBesideCommit(*conn, x)) {
                x.besideTried = true;  // not again before the commit is settled
                return false;
            }
            x.ready = false;
            Answer(*p.connection, x);
            return true;
        });
        if (conn) ReturnToPool(conn);
    }

    // False when the read needs what the caches do not hold as they stand: it waits.
    bool ReadBesideCommit(Connection& conn, Context& x) {
        return Answered(x, [&] {
            try {
                return dispatcher_.ReadBesideCommit(kBesideCommitSlot, x.session.account, conn,
                                                    x.request, x.reply);
            } catch (const RequestParked&) {
                return false;
            }
        });
    }

    // Whether a read came lately that the worker could serve while a commit is in flight: the
    // groups' commits then go to the committer thread.
    bool BesideReadsLately() const {
        return net_->Now() - lastBesideRead_ < owner_.settings_.besideReadsLately;
    }

    // Whether any read of committed state came lately: the groups then commit waiting for the disk,
    // so that reads are answered from what is on the disk at once, never held for a sync of the
    // log; without reads the groups commit without waiting for it (syncLogOffWorker).
    bool ReadsLately() const {
        return net_->Now() - lastRead_ < owner_.settings_.besideReadsLately;
    }

    // Notes when a read came that the worker could serve while a commit is in flight (beside it
    // or on a reader), and when any read of committed state came. Not looked at again while the
    // last one is recent.
    void NoteBesideRead(const Context& x) {
        const SteadyTime now = net_->Now();
        const auto recent = owner_.settings_.besideReadsLately / 4;
        if (now - lastBesideRead_ < recent) return;
        const bool beside = dispatcher_.ReadsBesideCommit(x.session, x.request) ||
                            (readersOn_.load() && dispatcher_.ReadsOffWorker(x.session, x.request));
        if (beside) lastBesideRead_ = now;
        if (now - lastRead_ >= recent &&
            (beside || dispatcher_.ReadsCommitted(x.session, x.request)))
            lastRead_ = now;
    }

    void HandToCommitter() {
        // A group that wrote nothing commits at once; without the thread the worker commits. On
        // SQLite the hand-off to the committer thread and back costs two thread switches per
        // commit, about as much as a step's own work: it pays only while reads come that can be
        // served beside the commit. Without one lately the worker commits itself, as the writes
        // that arrive meanwhile would wait for the commit either way. PostgreSQL's commit waits
        // for the database server: never on the worker.
        const bool durable = inFlight_->commit->Durable();
        const bool onWorker =
            inFlight_->conn->Backend() == DbBackend::SQLite && !BesideReadsLately();
        if (!durable || !committer_.joinable() || onWorker) {
            inFlight_->commit->CommitDatabase(durable ? owner_.settings_.beforeCommit : nullptr);
            Settle(true);
            return;
        }
        {
            std::lock_guard lock(commitMutex_);
            commitJob_ = inFlight_->commit.get();
            commitDone_ = false;
        }
        commitChanged_.notify_all();
    }

    void CommitterLoop() {
        for (;;) {
            GroupCommit* job = nullptr;
            {
                std::unique_lock lock(commitMutex_);
                commitChanged_.wait(lock, [this] { return commitStop_ || commitJob_ != nullptr; });
                if (commitJob_ == nullptr) break;
                job = commitJob_;
            }
            job->CommitDatabase(owner_.settings_.beforeCommit);
            {
                std::lock_guard lock(commitMutex_);
                commitJob_ = nullptr;
                commitDone_ = true;
            }
            commitChanged_.notify_all();
            net_->Wake();
        }
    }

    void SettleIfCommitted() {
        if (!inFlight_) return;
        {
            std::lock_guard lock(commitMutex_);
            if (!commitDone_) return;
            commitDone_ = false;
        }
        Settle(true);
    }

    // The commit has returned: the caches are marked, the batch is answered, the sessions whose
    // clients left meanwhile end, and (`goOn`) what waited for the commit is served.
    void Settle(bool goOn) {
        InFlight done = std::move(*inFlight_);
        try {
            done.commit->Settle();
        } catch (const std::exception& e) {
            FailAnswered(done.group, e.what());
        }
        inFlight_.reset();
        ReturnToPool(done.conn);
        AnswerBatch(done.batch, done.group, goOn);
        std::vector<std::unique_ptr<Context>> ended;
        ended.swap(endedMeanwhile_);
        for (const auto& x : ended) EndSession(*x);
        ended.clear();
        if (!goOn) return;
        FinishReads();
        if (sweepOwed_) SweepSlot();
        RunReady();
        RetryParkedIfWoken();
    }

    void EndSession(Context& x) {
        try {
            dispatcher_.EndSession(kWorkerSlot, x.session);
        } catch (const std::exception& e) {
            LogComError(static_cast<HRESULT>(0x80004005u), "kaServer", e.what(), "end of session");
        }
        pool_.Return(x.session.connection, net_->Now());
    }

    // The session gives its borrowed connection back unless its transaction stays open.
    void GiveBack(Session& session) {
        if (session.connection && !session.HoldsConnection())
            pool_.Return(session.connection, net_->Now());
        owner_.poolSize_ = pool_.Size();
    }

    // Sends the reply of the request that ran (or was refused), once the log's sync covers every
    // commit it may have seen.
    void Answer(TcpConnection& c, Context& x) {
        x.request.m_Blocks = CBlocks();  // the blocks of a large request are not kept around
        x.nextReplyBlock = 0;
        if (x.session.explicitTransaction) {
            holding_[&x] = &c;
        } else {
            holding_.erase(&x);
        }
        if (syncFailed_) SetErrorReply(x, SyncFailure(std::nullopt));
        if (durable_ < written_) {
            x.held = true;
            c.ClearDeadline();  // held by the server, not idle
            held_.push_back({&c, &x, written_});
            return;
        }
        Send(c, x);
    }

    void Send(TcpConnection& c, Context& x) {
        x.idleSince = net_->Now();
        c.SetDeadline(x.idleSince + owner_.settings_.idleTimeout);
        WriteReplyPiece(c, x);
        if (x.session.closeAfterReply) {
            // The session is over (its account's credentials changed): the client reads the
            // reply, then the connection ends.
            c.CloseAfterWrite();
            c.SetDeadline(std::min(c.Deadline(), net_->Now() + owner_.settings_.pieceTimeout));
        }
    }

    void Park(TcpConnection& c, Context& x) {
        const SteadyTime now = net_->Now();
        if (!x.parked) {
            x.parked = true;
            const bool password = x.parkReason == ParkReason::kPasswordCheck ||
                                  x.parkReason == ParkReason::kPasswordHash;
            x.parkDeadline = now + (password ? owner_.settings_.passwordWaitTimeout
                                             : owner_.settings_.lockWaitTimeout);
            parked_.push_back({&c, &x});
            owner_.parked_ = parked_.size();
            c.ClearDeadline();  // the park's own time-out ends the wait
        }
        x.nextRetry = now + owner_.settings_.parkRetryInterval;
    }

    void Unpark(Context& x) {
        if (!x.parked) return;
        x.parked = false;
        std::erase_if(parked_, [&x](const ParkedRequest& p) { return p.context == &x; });
        owner_.parked_ = parked_.size();
    }

    void RetryParkedIfWoken() {
        if (!inFlight_ && !parked_.empty() && dispatcher_.WakeCount() != seenWakes_)
            RetryParked(true);
    }

    // Dispatches the parked requests again, in the order they were parked: all of them after a
    // wake, else those whose retry time has come. A request still parked at its deadline is
    // answered with the time-out error. A retried request may itself end a transaction, so the
    // round repeats while the wake count moves (a few rounds at most).
    void RetryParked(bool woken) {
        seenWakes_ = dispatcher_.WakeCount();
        for (int round = 0; round < 4 && !parked_.empty(); ++round) {
            const SteadyTime now = net_->Now();
            const std::vector<ParkedRequest> waiting = parked_;
            for (const ParkedRequest& p : waiting) {
                Context& x = *p.context;
                TcpConnection& c = *p.connection;
                if (!x.parked || c.Closing()) continue;
                if (!woken && now < x.nextRetry && now < x.parkDeadline) continue;
                if (RunRequest(x)) {
                    Unpark(x);
                    Answer(c, x);
                } else if (now >= x.parkDeadline) {
                    Unpark(x);
                    dispatcher_.ParkExpired(kWorkerSlot, x.session);
                    GiveBack(x.session);
                    SetErrorReply(x, ParkedTimeoutError(x.parkReason));
                    Answer(c, x);
                } else {
                    x.nextRetry = now + owner_.settings_.parkRetryInterval;
                }
            }
            if (dispatcher_.WakeCount() == seenWakes_) break;
            seenWakes_ = dispatcher_.WakeCount();
            woken = true;
        }
    }

    void SetErrorReply(Context& x, const CBPException& e) { server::SetErrorReply(x.reply, e); }

    // The readers take the request; the connection reads nothing until it is answered.
    void HandToReader(TcpConnection& c, Context& x) {
        auto job = std::make_shared<ReadJob>();
        job->account = x.session.account;
        job->request = std::move(x.request);
        job->connectionId = x.session.id;
        job->owner = &x;
        x.reading = job;
        c.HoldReading(true);
        c.ClearDeadline();  // served, not idle
        {
            std::lock_guard lock(readMutex_);
            queued_.push_back(std::move(job));
        }
        readWork_.notify_one();
    }

    // Sends the replies of the reads that have finished.
    void FinishReads() {
        std::vector<std::shared_ptr<ReadJob>> done;
        {
            std::lock_guard lock(readMutex_);
            done.swap(finished_);
        }
        for (std::shared_ptr<ReadJob>& job : done) {
            Context* x = job->owner;
            if (x == nullptr) continue;
            if (job->runOnWorker && inFlight_) {
                // It runs on the worker's slot once the commit is settled.
                std::lock_guard lock(readMutex_);
                finished_.push_back(std::move(job));
                continue;
            }
            x->reading.reset();
            TcpConnection& c = *x->connection;
            c.HoldReading(false);
            if (job->runOnWorker) {
                x->request = std::move(job->request);
                if (RunRequest(*x)) {
                    Answer(c, *x);
                } else {
                    Park(c, *x);
                }
                continue;
            }
            x->reply = std::move(job->reply);
            Answer(c, *x);
        }
    }

    void ReaderLoop(int slot) {
        CreateSlotEvents(slot);
        std::unique_ptr<Connection> conn;
        for (;;) {
            std::shared_ptr<ReadJob> job;
            {
                std::unique_lock lock(readMutex_);
                readWork_.wait(lock, [this] { return readStop_ || !queued_.empty(); });
                if (readStop_) break;
                job = std::move(queued_.front());
                queued_.pop_front();
            }
            if (owner_.settings_.beforeRead) owner_.settings_.beforeRead(job->request.m_nCode);
            Read(slot, conn, *job);
            {
                std::lock_guard lock(readMutex_);
                finished_.push_back(std::move(job));
            }
            net_->Wake();
        }
        if (conn) {
            try {
                conn->Close();
            } catch (const std::exception&) {
            }
        }
        CloseSlotEvents(slot);
    }

    // Serves one read on the reader's connection (opened at its first use, and again after a
    // failure that left it broken) and builds its reply (the error reply for a failure).
    void Read(int slot, std::unique_ptr<Connection>& conn, ReadJob& job) {
        job.reply.m_Blocks.RemoveAll();
        try {
            try {
                if (!conn || !conn->IsOpen()) {
                    conn = std::make_unique<Connection>();
                    readerOpener_(*conn);
                }
                dispatcher_.DispatchRead(slot, job.account, *conn, job.request, job.reply);
            } catch (const RequestParked&) {
                job.runOnWorker = true;
                return;
            } catch (const CBPException&) {
                throw;
            } catch (const std::exception& e) {
                LogRequestFailure(job.request.m_nCode, job.connectionId, e.what());
                throw CBPException(kErrRequestFailed, CString::FromUtf8(e.what()));
            } catch (...) {
                LogRequestFailure(job.request.m_nCode, job.connectionId, "unknown error");
                throw CBPException(kErrRequestFailed, CString(u"unknown error"));
            }
            CheckReplyBlocks(job.reply);
        } catch (const CBPException& e) {
            server::SetErrorReply(job.reply, e);
            KeepIfSound(conn);
        }
    }

    // A connection that no longer answers is dropped, to be opened again for the next read.
    static void KeepIfSound(std::unique_ptr<Connection>& conn) {
        if (!conn) return;
        try {
            conn->Execute(CString(u"select 1"));
        } catch (const std::exception&) {
            try {
                conn->Close();
            } catch (const std::exception&) {
            }
            conn.reset();
        }
    }

    // A request of so many small blocks that its in-memory form would take more than two and a
    // half times its bytes is answered without being built.
    void RefuseCostlyRequest(Context& x) {
        const CBPException e(kErrRequestTooCostly, static_cast<DWORD>(x.incoming.Bytes()),
                             static_cast<DWORD>(x.incoming.Memory()));
        x.incoming.Clear();
        SetErrorReply(x, e);
    }

    // Notes what the connection holds of an incomplete request; past the server-wide budget the
    // connections holding the most are closed until the rest fits. A parked request holds
    // nothing here: what its client sends meanwhile is not kept.
    void Account(Context& x) {
        if (x.received == 0 && !x.buffer.empty())
            x.buffer = std::vector<BYTE>();  // idle: no buffer
        budget_.Set(&x, x.connection->Closing() ? 0 : x.incoming.Bytes() + x.received);
        while (budget_.Over()) {
            const auto [holder, bytes] = budget_.Largest();
            Context& victim = *static_cast<Context*>(const_cast<void*>(holder));
            const std::string strings[] = {
                std::to_string(victim.session.id), std::to_string(bytes),
                std::to_string(budget_.Total()), std::to_string(budget_.Limit()),
                victim.session.peer.empty() ? "unknown" : victim.session.peer};
            LogEvent(kEventInputBudget, {}, strings);
            victim.incoming.Clear();
            victim.received = 0;
            victim.buffer = std::vector<BYTE>();
            budget_.Set(holder, 0);
            victim.connection->Close();
        }
    }

    // Runs the request alone on a connection it borrows and builds its reply (the error reply for
    // a failure); false when the dispatcher parked it, with no reply built. After a failed log sync
    // nothing runs: its outcome could not be told.
    bool RunRequest(Context& x) {
        if (syncFailed_) {
            SetErrorReply(x, SyncFailure(std::nullopt));
            return true;
        }
        if (!x.session.connection) x.session.connection = pool_.Take();
        const bool answered = DispatchOne(x);
        GiveBack(x.session);
        return answered;
    }

    bool DispatchOne(Context& x) {
        x.reply.m_Blocks.RemoveAll();
        return Answered(x, [&] {
            try {
                dispatcher_.Dispatch(kWorkerSlot, x.session, x.request, x.reply);
                return true;
            } catch (const RequestParked& parked) {
                x.reply.m_Blocks.RemoveAll();
                x.parkReason = parked.reason;
                return false;
            }
        });
    }

    // Runs a request (`run` answers false when it must wait); a failure becomes the reply's error,
    // any other exception than the server's own logged and turned into kErrRequestFailed.
    template <class Run>
    bool Answered(Context& x, Run run) {
        try {
            bool ran = false;
            try {
                ran = run();
            } catch (const CBPException&) {
                throw;
            } catch (const std::exception& e) {
                LogFailure(x, e.what());
                throw CBPException(kErrRequestFailed, CString::FromUtf8(e.what()));
            } catch (...) {
                LogFailure(x, "unknown error");
                throw CBPException(kErrRequestFailed, CString(u"unknown error"));
            }
            if (!ran) return false;
            CheckReplyBlocks(x.reply);
        } catch (const CBPException& e) {
            SetErrorReply(x, e);
        }
        return true;
    }

    void LogFailure(const Context& x, const char* what) {
        LogRequestFailure(x.request.m_nCode, x.session.id, what);
    }

    void WriteReplyPiece(TcpConnection& c, Context& x) {
        int length = 0;
        const int count =
            x.reply.GetPieceOfPack(piece_.data(), kPieceRoom, x.nextReplyBlock, &length);
        x.nextReplyBlock += count;
        if (x.nextReplyBlock >= x.reply.m_Blocks.GetSize()) {
            // Everything is out (or being written): free the reply now.
            x.reply.m_Blocks = CBlocks();
            x.nextReplyBlock = 0;
        }
        c.Write(Bytes(piece_.data(), length));
    }

    SocketServer& owner_;
    SessionDispatcher& dispatcher_;
    ConnectionPool::Opener readerOpener_;
    ConnectionPool::Opener groupOpener_;
    ConnectionPool pool_;
    TcpServer* net_ = nullptr;
    BYTE ack_[CPackage::kHeaderSize] = {};
    int ackLength_ = 0;
    std::vector<BYTE> piece_ = std::vector<BYTE>(kPieceRoom);
    std::vector<ParkedRequest> parked_;  // in the order they were parked
    std::vector<ParkedRequest> ready_;   // complete in this round, in the order they came
    // Open client connections per address, for the limit per address.
    std::unordered_map<std::string, std::size_t> fromAddress_;
    std::uint64_t seenWakes_ = 0;  // the dispatcher's wake count at the last retry
    // The sessions that hold an explicit transaction, for its idle time-out.
    std::unordered_map<Context*, TcpConnection*> holding_;
    InputBudget budget_;
    // The reader threads and the reads they are handed and have finished.
    std::vector<std::thread> readers_;  // started and stopped by the thread that runs the server
    std::atomic<bool> readersOn_{false};
    std::mutex readMutex_;
    std::condition_variable readWork_;
    bool readStop_ = false;
    std::deque<std::shared_ptr<ReadJob>> queued_;
    std::vector<std::shared_ptr<ReadJob>> finished_;
    // The commit in flight, the committer thread and what it is handed and has done.
    std::optional<InFlight> inFlight_;
    SteadyTime lastBesideRead_{};  // when a read that could be served beside a commit came last
    SteadyTime lastRead_{};        // when a read of committed state came last
    bool sweepOwed_ = false;       // the sweep's slot work waits for the commit in flight
    std::vector<std::unique_ptr<Context>> endedMeanwhile_;  // clients gone while it was in flight
    std::thread committer_;
    std::mutex commitMutex_;
    std::condition_variable commitChanged_;
    GroupCommit* commitJob_ = nullptr;
    bool commitDone_ = false;
    bool commitStop_ = false;
    // Group commits that do not wait for the disk (SQLite): their connection, the counts of such
    // commits written and known durable, the replies and deferred work that wait for a sync, and
    // the syncer thread with what it is asked and has done (under syncMutex_).
    std::unique_ptr<Connection> unsynced_;
    bool unsyncedRefused_ = false;
    bool syncFailed_ = false;
    std::uint64_t written_ = 0;
    std::uint64_t durable_ = 0;
    std::vector<HeldReply> held_;  // in the order they were answered
    std::unique_ptr<LogFileSync> logSync_;
    std::thread syncer_;
    std::mutex syncMutex_;
    std::condition_variable syncChanged_;
    std::uint64_t syncWanted_ = 0;
    std::uint64_t syncDone_ = 0;
    bool syncStop_ = false;
    std::vector<SyncResult> synced_;
};

SocketServer::SocketServer(SocketServerSettings settings, SessionDispatcher& dispatcher,
                           ConnectionPool::Opener opener)
    : settings_(std::move(settings)),
      worker_(std::make_unique<Worker>(*this, dispatcher, std::move(opener))) {}

SocketServer::~SocketServer() {
    StopWorker();
    StopListener();
}

bool SocketServer::StartListener() {
    net_ = std::make_unique<TcpServer>(*worker_);
    worker_->SetNet(net_.get());
    // The sweep also retries parked requests and looks for idle transactions.
    const auto shortest = std::min({settings_.idleTimeout, settings_.pieceTimeout,
                                    settings_.lockWaitTimeout, settings_.transactionIdleTimeout});
    net_->SetSweepInterval(
        std::clamp(shortest / 8, std::chrono::milliseconds(10),
                   std::max(settings_.parkRetryInterval, std::chrono::milliseconds(10))));
    int error = 0;
    switch (net_->Listen(settings_.bindAddress, settings_.port, kListenBacklog, &error)) {
        case ListenFailure::None:
            break;
        case ListenFailure::Loop:
            LogEventWithError(kEventNetworkStart, error);
            net_.reset();
            return false;
        case ListenFailure::Socket:
            LogEventWithError(kEventListenSocket, error);
            net_.reset();
            return false;
        case ListenFailure::Bind:
            LogEventWithError(kEventListenBind, error);
            net_.reset();
            return false;
        case ListenFailure::Listen:
            LogEventWithError(kEventListen, error);
            net_.reset();
            return false;
    }
    port_ = net_->Port();
    // What the dispatcher's other threads finish reaches the loop at once, not at its next sweep.
    worker_->Dispatcher().SetWakeHook([net = net_.get()] { net->Wake(); });
    // Two connections wait for the first clients.
    worker_->Pool().Add();
    worker_->Pool().Add();
    poolSize_ = worker_->Pool().Size();
    return true;
}

bool SocketServer::StartWorker() {
    if (!net_) return false;
    worker_->StartReaders();
    worker_->StartCommitter();
    worker_->StartSyncer();
    try {
        thread_ = std::thread([this] { net_->Run(); });
    } catch (const std::system_error& e) {
        LogEventWithError(kEventWorkerStart, e.code().value());
        worker_->StopSyncer();
        worker_->StopCommitter();
        worker_->StopReaders();
        return false;
    }
    return true;
}

void SocketServer::StopWorker() {
    if (!net_) return;
    worker_->StopReaders();
    if (thread_.joinable()) {
        net_->Stop();
        thread_.join();
    }
    worker_->StopCommitter();
    worker_->StopSyncer();
    net_->CloseAll();
}

void SocketServer::StopListener() {
    if (!net_) return;
    StopWorker();  // the connections use the pool that closes below
    net_->CloseListener();
    worker_->Dispatcher().SetWakeHook(nullptr);
    net_.reset();
    worker_->Pool().Close();
    poolSize_ = 0;
}

}  // namespace tessaron::server
