#include "server/shell/DurableCommits.h"

#include <algorithm>
#include <cstring>
#include <system_error>

#include "platform/log/EventLog.h"
#include "server/dispatch/ServerEvents.h"
#include "server/shell/RequestFailures.h"
#include "server/shell/ServerMetrics.h"

namespace tessaron::server {

namespace {

std::unique_ptr<JobThreads> OneThread() {
    try {
        return std::make_unique<JobThreads>(1);
    } catch (const std::system_error& e) {
        LogEventWithError(kEventWorkerStart, e.code().value());
        return nullptr;
    }
}

}  // namespace

void FailAnswered(std::vector<GroupedRequest>& group, const char* what) {
    LogComError(static_cast<HRESULT>(0x80004005u), "kaServer", what, "request group");
    for (GroupedRequest& r : group) {
        if (r.outcome != GroupedRequest::Outcome::kAnswered) continue;
        r.outcome = GroupedRequest::Outcome::kFailed;
        r.error = CBPException(kErrRequestFailed, CString::FromUtf8(what));
    }
}

DurableCommits::DurableCommits(const SocketServerSettings& settings, CommitHorizon& horizon,
                               ConnectionPool::Opener groupOpener,
                               std::function<void(ClientConnection&)> send,
                               std::function<void()> wake)
    : settings_(settings),
      horizon_(horizon),
      groupOpener_(std::move(groupOpener)),
      send_(std::move(send)),
      wake_(std::move(wake)) {}

DurableCommits::~DurableCommits() {
    // The threads end before the members they use.
    if (committer_) committer_->Stop();
    if (syncer_) syncer_->Stop();
}

void DurableCommits::Start() {
    committer_ = OneThread();
    written_ = durable_ = horizon_.Written();
    {
        std::lock_guard lock(syncMutex_);
        syncWanted_ = syncDone_ = written_;
    }
    syncer_ = OneThread();
}

void DurableCommits::StopCommitter() {
    if (committer_) committer_->Stop();
    committer_.reset();
}

void DurableCommits::StopSyncer() {
    if (syncer_) {
        syncer_->Flush();
        syncer_->Stop();
    }
    syncer_.reset();
    SettleSyncs();
    if (unsynced_) {
        try {
            unsynced_->Close();
        } catch (const std::exception&) {
        }
        unsynced_.reset();
    }
}

bool DurableCommits::Commit(GroupCommit& commit, bool offWorker) {
    const bool durable = commit.Durable();
    if (!durable || !offWorker || !committer_) {
        // A group that wrote nothing commits at once; without the thread the worker commits.
        const TimedInto timed(TheServerMetrics().commitSeconds);
        commit.CommitDatabase(durable ? settings_.beforeCommit : nullptr);
        return true;
    }
    committed_.store(false);
    committer_->Post([this, &commit] {
        Timed(TheServerMetrics().commitSeconds,
              [&] { commit.CommitDatabase(settings_.beforeCommit); });
        committed_.store(true);
        wake_();
    });
    return false;
}

bool DurableCommits::CommitReturned() {
    return committed_.exchange(false);
}

void DurableCommits::AwaitCommit() {
    if (committer_) committer_->Flush();
}

void DurableCommits::Settle(GroupCommit& commit, std::vector<GroupedRequest>& group) {
    try {
        commit.Settle();
    } catch (const std::exception& e) {
        FailAnswered(group, e.what());
    }
}

Connection* DurableCommits::UnsyncedConnection() {
    if (!settings_.syncLogOffWorker || !syncer_ || unsyncedRefused_) return nullptr;
    if (unsynced_ && unsynced_->IsOpen()) return unsynced_.get();
    try {
        unsynced_ = OpenUnsynced();
    } catch (const std::exception& e) {
        // Tried again for the next group; this one commits on a pooled connection.
        LogComError(static_cast<HRESULT>(0x80004005u), "kaServer", e.what(),
                    "connection for group commits");
        unsynced_.reset();
    }
    return unsynced_.get();
}

// Null (and refused for good: a property of the database) where the database has no log file to
// sync, or another one than the first (the database moved: the syncer may be syncing the first).
std::unique_ptr<Connection> DurableCommits::OpenUnsynced() {
    auto conn = std::make_unique<Connection>();
    groupOpener_(*conn);
    std::string log = conn->LogFilePath();  // empty but for a SQLite file in WAL mode
    if (log.empty() || (logSync_ && logSync_->Path() != log) || !conn->SyncAtCommit(false)) {
        unsyncedRefused_ = true;
        conn->Close();
        return nullptr;
    }
    if (!logSync_) {
        // The syncer reads it only for a sync asked after this (under its mutex).
        std::lock_guard lock(syncMutex_);
        logSync_ = std::make_unique<LogFileSync>(std::move(log));
    }
    conn->TempInMemory(true);  // only groups use it (UnitGroup::Begin)
    // SQLite copies the log into the database after a commit once the log holds 1,000 pages
    // (about 120 steps): for this connection on the worker, with two syncs. A step's pages are
    // mostly the same few (the tails of tables and indexes): at 4,000 a copy takes hardly longer
    // and comes a quarter as often while the groups commit here, and the log grows to about 16 MB.
    // Other connections keep SQLite's 1,000.
    conn->Execute(u"PRAGMA wal_autocheckpoint=4000");
    return conn;
}

// The group's commit returns once the log is written: the caches are marked and what the group
// deferred runs now (what it hands off the worker to act outside the database waits for the sync:
// CommitHorizon), and every reply from now on waits for the sync that covers the commit.
void DurableCommits::CommitBeforeSync(GroupCommit& commit, std::vector<GroupedRequest>& group,
                                      std::size_t batchSize) {
    const bool wrote = commit.Durable();
    // Counted before it is visible: a thread that reads it then waits for its sync.
    const bool nonePending = durable_ == written_;  // no sync was pending before this commit
    if (wrote) horizon_.SetWritten(++written_);
    Timed(TheServerMetrics().commitSeconds,
          [&] { commit.CommitDatabase(wrote ? settings_.beforeCommit : nullptr); });
    Settle(commit, group);
    if (!wrote) return;
    if (batchSize == 1 && nonePending && settings_.syncAloneOnWorker) {
        SyncDone({written_, SyncLog()});
        return;
    }
    AskSync();
}

void DurableCommits::AskSync() {
    {
        std::lock_guard lock(syncMutex_);
        syncWanted_ = written_;
    }
    // A sync asked while one runs is done after it; one asked again meanwhile finds it done.
    syncer_->Post([this] { RunSync(); });
}

// On the syncer thread: syncs what was asked up to now, hands the result to the worker.
void DurableCommits::RunSync() {
    std::uint64_t upTo = 0;
    {
        std::lock_guard lock(syncMutex_);
        if (syncWanted_ <= syncDone_) return;
        upTo = syncWanted_;
    }
    SyncResult result{upTo, SyncLog()};
    {
        std::lock_guard lock(syncMutex_);
        syncDone_ = upTo;
        synced_.push_back(std::move(result));
    }
    wake_();
}

// Syncs the log; the reason when it failed.
std::optional<std::string> DurableCommits::SyncLog() noexcept {
    try {
        if (settings_.beforeSync) settings_.beforeSync();
        const int error = logSync_->Sync();
        if (error == 0) return std::nullopt;
        return "the database log could not be synced to the disk: " +
               std::string(std::strerror(error));
    } catch (const std::exception& e) {
        return std::string(e.what());
    }
}

void DurableCommits::SettleSyncs() {
    std::vector<SyncResult> done;
    {
        std::lock_guard lock(syncMutex_);
        if (synced_.empty()) return;
        done.swap(synced_);
    }
    for (SyncResult& result : done) SyncDone(std::move(result));
}

// The commits up to `result.upTo` are durable; after a failed sync none written so far can be
// told durable (see the header).
void DurableCommits::SyncDone(SyncResult result) {
    const bool failed = result.error.has_value() || syncFailed_;
    durable_ = std::max(durable_, result.upTo);
    if (result.error) {
        LogComError(static_cast<HRESULT>(0x80004005u), "kaServer", result.error->c_str(),
                    "log sync");
    }
    if (result.error && !syncFailed_) {
        syncFailed_ = true;
        durable_ = written_;
        if (settings_.onLogSyncFailed) settings_.onLogSyncFailed();
    }
    horizon_.SetSynced(durable_, failed);
    std::vector<Awaiting> due;
    std::erase_if(awaiting_, [&](const Awaiting& a) {
        if (a.needs > durable_) return false;
        due.push_back(a);
        return true;
    });
    for (const Awaiting& a : due) {
        a.client->awaitingSync = false;
        if (failed) SetErrorReply(a.client->reply, SyncFailure(result.error));
        send_(*a.client);
    }
}

CBPException DurableCommits::SyncFailure(const std::optional<std::string>& error) {
    return CBPException(kErrRequestFailed,
                        CString::FromUtf8(error ? *error : "an earlier log sync failed"));
}

void DurableCommits::Answer(ClientConnection& client) {
    if (syncFailed_) SetErrorReply(client.reply, SyncFailure(std::nullopt));
    if (durable_ < written_) {
        client.awaitingSync = true;
        awaiting_.push_back({&client, written_});
        return;
    }
    send_(client);
}

void DurableCommits::Forget(const ClientConnection& client) {
    std::erase_if(awaiting_, [&](const Awaiting& a) { return a.client == &client; });
}

}  // namespace tessaron::server
