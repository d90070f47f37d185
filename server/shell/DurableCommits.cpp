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
    : m_settings(settings),
      m_horizon(horizon),
      m_groupOpener(std::move(groupOpener)),
      m_send(std::move(send)),
      m_wake(std::move(wake)) {}

DurableCommits::~DurableCommits() {
    // The threads end before the members they use.
    if (m_committer) m_committer->Stop();
    if (m_syncer) m_syncer->Stop();
}

void DurableCommits::Start() {
    m_committer = OneThread();
    m_written = m_durable = m_horizon.Written();
    {
        std::lock_guard lock(m_syncMutex);
        m_syncWanted = m_syncDone = m_written;
    }
    m_syncer = OneThread();
}

void DurableCommits::StopCommitter() {
    if (m_committer) m_committer->Stop();
    m_committer.reset();
}

void DurableCommits::StopSyncer() {
    if (m_syncer) {
        m_syncer->Flush();
        m_syncer->Stop();
    }
    m_syncer.reset();
    SettleSyncs();
    if (m_unsynced) {
        try {
            m_unsynced->Close();
        } catch (const std::exception&) {
        }
        m_unsynced.reset();
    }
}

bool DurableCommits::Commit(GroupCommit& commit, bool offWorker) {
    const bool durable = commit.Durable();
    if (!durable || !offWorker || !m_committer) {
        // A group that wrote nothing commits at once; without the thread the worker commits.
        const TimedInto timed(TheServerMetrics().commitSeconds);
        commit.CommitDatabase(durable ? m_settings.beforeCommit : nullptr);
        return true;
    }
    m_committed.store(false);
    m_committer->Post([this, &commit] {
        Timed(TheServerMetrics().commitSeconds,
              [&] { commit.CommitDatabase(m_settings.beforeCommit); });
        m_committed.store(true);
        m_wake();
    });
    return false;
}

bool DurableCommits::CommitReturned() {
    return m_committed.exchange(false);
}

void DurableCommits::AwaitCommit() {
    if (m_committer) m_committer->Flush();
}

void DurableCommits::Settle(GroupCommit& commit, std::vector<GroupedRequest>& group) {
    try {
        commit.Settle();
    } catch (const std::exception& e) {
        FailAnswered(group, e.what());
    }
}

Connection* DurableCommits::UnsyncedConnection() {
    if (!m_settings.syncLogOffWorker || !m_syncer || m_unsyncedRefused) return nullptr;
    if (m_unsynced && m_unsynced->IsOpen()) return m_unsynced.get();
    try {
        m_unsynced = OpenUnsynced();
    } catch (const std::exception& e) {
        // Tried again for the next group; this one commits on a pooled connection.
        LogComError(static_cast<HRESULT>(0x80004005u), "kaServer", e.what(),
                    "connection for group commits");
        m_unsynced.reset();
    }
    return m_unsynced.get();
}

// Null (and refused for good: a property of the database) where the database has no log file to
// sync, or another one than the first (the database moved: the syncer may be syncing the first).
std::unique_ptr<Connection> DurableCommits::OpenUnsynced() {
    auto conn = std::make_unique<Connection>();
    m_groupOpener(*conn);
    std::string log = conn->LogFilePath();  // empty but for a SQLite file in WAL mode
    if (log.empty() || (m_logSync && m_logSync->Path() != log) || !conn->SyncAtCommit(false)) {
        m_unsyncedRefused = true;
        conn->Close();
        return nullptr;
    }
    if (!m_logSync) {
        // The syncer reads it only for a sync asked after this (under its mutex).
        std::lock_guard lock(m_syncMutex);
        m_logSync = std::make_unique<LogFileSync>(std::move(log));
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
    const bool nonePending = m_durable == m_written;  // no sync was pending before this commit
    if (wrote) m_horizon.SetWritten(++m_written);
    Timed(TheServerMetrics().commitSeconds,
          [&] { commit.CommitDatabase(wrote ? m_settings.beforeCommit : nullptr); });
    Settle(commit, group);
    if (!wrote) return;
    if (batchSize == 1 && nonePending && m_settings.syncAloneOnWorker) {
        SyncDone({m_written, SyncLog()});
        return;
    }
    AskSync();
}

void DurableCommits::AskSync() {
    {
        std::lock_guard lock(m_syncMutex);
        m_syncWanted = m_written;
    }
    // A sync asked while one runs is done after it; one asked again meanwhile finds it done.
    m_syncer->Post([this] { RunSync(); });
}

// On the syncer thread: syncs what was asked up to now, hands the result to the worker.
void DurableCommits::RunSync() {
    std::uint64_t upTo = 0;
    {
        std::lock_guard lock(m_syncMutex);
        if (m_syncWanted <= m_syncDone) return;
        upTo = m_syncWanted;
    }
    SyncResult result{upTo, SyncLog()};
    {
        std::lock_guard lock(m_syncMutex);
        m_syncDone = upTo;
        m_synced.push_back(std::move(result));
    }
    m_wake();
}

// Syncs the log; the reason when it failed.
std::optional<std::string> DurableCommits::SyncLog() noexcept {
    try {
        if (m_settings.beforeSync) m_settings.beforeSync();
        const int error = m_logSync->Sync();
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
        std::lock_guard lock(m_syncMutex);
        if (m_synced.empty()) return;
        done.swap(m_synced);
    }
    for (SyncResult& result : done) SyncDone(std::move(result));
}

// The commits up to `result.upTo` are durable; after a failed sync none written so far can be
// told durable (see the header).
void DurableCommits::SyncDone(SyncResult result) {
    const bool failed = result.error.has_value() || m_syncFailed;
    m_durable = std::max(m_durable, result.upTo);
    if (result.error) {
        LogComError(static_cast<HRESULT>(0x80004005u), "kaServer", result.error->c_str(),
                    "log sync");
    }
    if (result.error && !m_syncFailed) {
        m_syncFailed = true;
        m_durable = m_written;
        if (m_settings.onLogSyncFailed) m_settings.onLogSyncFailed();
    }
    m_horizon.SetSynced(m_durable, failed);
    std::vector<Awaiting> due;
    std::erase_if(m_awaiting, [&](const Awaiting& a) {
        if (a.needs > m_durable) return false;
        due.push_back(a);
        return true;
    });
    for (const Awaiting& a : due) {
        a.client->awaitingSync = false;
        if (failed) SetErrorReply(a.client->reply, SyncFailure(result.error));
        m_send(*a.client);
    }
}

CBPException DurableCommits::SyncFailure(const std::optional<std::string>& error) {
    return CBPException(kErrRequestFailed,
                        CString::FromUtf8(error ? *error : "an earlier log sync failed"));
}

void DurableCommits::Answer(ClientConnection& client) {
    if (m_syncFailed) SetErrorReply(client.reply, SyncFailure(std::nullopt));
    if (m_durable < m_written) {
        client.awaitingSync = true;
        m_awaiting.push_back({&client, m_written});
        return;
    }
    m_send(client);
}

void DurableCommits::Forget(const ClientConnection& client) {
    std::erase_if(m_awaiting, [&](const Awaiting& a) { return a.client == &client; });
}

}  // namespace tessaron::server
