// Reads beside a group's durable commit, over kaServer's real socket, on SQLite and on
// PostgreSQL. A test hook holds the commit until the test lets it go, and may fail it, so no
// order here depends on timing. The commits go to the committer thread once a read that could be
// served beside one has come (on SQLite the worker commits itself otherwise): the fixtures make
// one first and keep the committer thread on for the rest of the test. On SQLite these run with
// the groups' commits waiting for the disk themselves; the commits whose log is synced off the
// worker (the server's default there) have tests of their own at the end, the sync held the same
// way, as has the service's exit code after a failed sync. The tests of which thread commits or
// syncs, and of what a held commit keeps waiting, give the server time windows instead.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "server/store/TableCache.h"
#include "tests/testing/LoopbackTest.h"

namespace wiretest {
namespace {

using tessaron::DbBackend;

const auto kBothBackends = ::testing::Values(DbBackend::SQLite, DbBackend::PostgreSQL);

// Commits go to the committer thread this long after a read that could be served beside them.
constexpr std::chrono::milliseconds kWholeTest = std::chrono::hours(1);

// Holds the next commit while closed; fails it when told so, or lets one through.
class CommitGate {
public:
    void Enter() {
        std::unique_lock lock(m_mutex);
        if (m_open) return;
        m_held = true;
        m_changed.notify_all();
        m_changed.wait(lock, [this] { return m_open || m_passes > 0; });
        m_held = false;
        if (!m_open) {
            --m_passes;
            return;
        }
        if (m_fail) {
            m_fail = false;
            throw std::runtime_error("the disk is full");
        }
    }
    void Close() {
        std::lock_guard lock(m_mutex);
        m_open = false;
    }
    // Waits until a commit is held (bounded against a hang).
    bool WaitHeld() {
        std::unique_lock lock(m_mutex);
        return m_changed.wait_for(lock, std::chrono::seconds(60),
                                  [this] { return m_held && m_passes == 0; });
    }
    // The held commit goes through; the gate stays closed for the next.
    void PassOne() {
        {
            std::lock_guard lock(m_mutex);
            ++m_passes;
        }
        m_changed.notify_all();
    }
    void Open(bool fail) {
        {
            std::lock_guard lock(m_mutex);
            m_open = true;
            m_fail = fail;
        }
        m_changed.notify_all();
    }

private:
    std::mutex m_mutex;
    std::condition_variable m_changed;
    bool m_open = true;
    bool m_held = false;
    bool m_fail = false;
    int m_passes = 0;
};

// A writer and a reader of the user "shared"; the gate holds what `Hold` hooks (a group's commit
// or the sync of its log).
class HeldWrites : public LoopbackTest {
protected:
    // Sets the hook that enters the gate, and whatever else the fixture needs.
    virtual void Hold(LoopbackOptions& options) = 0;

    void SetUp() override {
        LoopbackOptions options;
        options.profileLines = m_profileLines;
        Hold(options);
        if (!StartServer(options)) return;
        AddUser(*m_server, {"shared", "pw", "before"});
        m_writer = Session();
        m_reader = Session();
        ASSERT_EQ(ReadUser(*m_reader, "shared").blocks.at(0).Text(3), "before");
    }
    void TearDown() override {
        m_gate.Open(false);  // what is held ends before the server stops
        m_writer.reset();
        m_reader.reset();
        m_server.reset();
    }
    // The writer's update of "shared" is sent and held at the gate.
    void HoldWrite(const std::string& displayName) {
        m_gate.Close();
        m_writer->Send({0x100103, {UserBlock({"shared", "", displayName})}});
        ASSERT_TRUE(m_gate.WaitHeld());
    }

    // Lets the held write go: the writer is answered, then the reader whose read waited for it,
    // which shows `seen`.
    void ReleaseWriteAndRead(const std::string& seen) {
        m_gate.Open(false);
        const Package written = m_writer->Receive();
        ASSERT_EQ(written.code, kUserReply) << ErrorOf(written).description;
        const Package read = m_reader->Receive();
        ASSERT_EQ(read.code, kUserReply) << ErrorOf(read).description;
        EXPECT_EQ(read.blocks.at(0).Text(3), seen);
    }

    std::vector<std::string> m_profileLines;
    CommitGate m_gate;
    std::unique_ptr<Client> m_writer, m_reader;
};

// The group's commit is held, on the committer thread. The worker writes alone (no writer lanes on
// PostgreSQL): a lane's commit is not a group's and passes no gate.
class BesideCommit : public HeldWrites {
protected:
    void Hold(LoopbackOptions& options) override {
        options.profileLines.push_back("WriterLanes=0");
        options.beforeCommit = [this] { m_gate.Enter(); };
        options.besideReadsLately = kWholeTest;
        options.syncLogOffWorker = false;
    }
};

// While the write's commit is held, another connection's read is answered with the state before
// the write (from the caches as committed). Once the commit ends, the writer is answered as the
// commit went, and every read (the cache) and the database show the same: the write after a
// commit, the state before it after a failed one. The writer's session goes on either way.
TEST_P(BesideCommit, AReadDuringTheCommitSeesTheStateBeforeItAndAfterItWhatCommitted) {
    struct Case {
        bool fail;
        const char* after;
    };
    for (const Case& c : {Case{false, "during"}, Case{true, "before"}}) {
        SCOPED_TRACE(c.fail ? "failed commit" : "commit");
        UpdateUser(*m_writer, "shared", "before");
        HoldWrite("during");
        const Package beside = ReadUser(*m_reader, "shared");
        ASSERT_EQ(beside.code, kUserReply) << ErrorOf(beside).description;
        EXPECT_EQ(beside.blocks.at(0).Text(3), "before");
        EXPECT_FALSE(m_writer->ReplyWaiting()) << "answered before its commit";
        m_gate.Open(c.fail);
        const Package written = m_writer->Receive();
        if (c.fail) {
            EXPECT_NE(ErrorOf(written).code, 0u);
            EXPECT_NE(ErrorOf(written).description.find("the disk is full"), std::string::npos)
                << ErrorOf(written).description;
        } else {
            ASSERT_EQ(written.code, kUserReply) << ErrorOf(written).description;
            EXPECT_EQ(written.blocks.at(0).Text(3), "during");
        }
        EXPECT_EQ(ReadUser(*m_reader, "shared").blocks.at(0).Text(3), c.after);
        EXPECT_EQ(ReadUser(*m_writer, "shared").blocks.at(0).Text(3), c.after);
        EXPECT_EQ(Stored(c.after), 1);
    }
    EXPECT_EQ(UpdateUser(*m_writer, "shared", "again").code, kUserReply);
    EXPECT_EQ(ReadUser(*m_reader, "shared").blocks.at(0).Text(3), "again");
}

// A read that the caches cannot answer as they stand (here: the users cache is marked for reload
// meanwhile), and a write, wait for the commit in flight: they are answered after the writer, and
// see its write.
TEST_P(BesideCommit, WhatNeedsMoreThanTheCachesWaitsForTheCommit) {
    auto third = Session();
    HoldWrite("during");
    tessaron::server::MarkCacheForReload(tessaron::server::CacheId::Users);
    m_reader->Send({0x100101, {Params({Field::Text("shared")})}});
    third->Send({0x100103, {UserBlock({"shared", "", "third"})}});
    // Time for both to reach the server while the commit is held (else they prove nothing).
    EXPECT_FALSE(m_reader->ReplyWaiting(300)) << "answered beside the commit";
    EXPECT_FALSE(third->ReplyWaiting(0));
    ASSERT_NO_FATAL_FAILURE(ReleaseWriteAndRead("during"));
    EXPECT_EQ(third->Receive().code, kUserReply);
    EXPECT_EQ(ReadUser(*m_reader, "shared").blocks.at(0).Text(3), "third");
}

// A client that leaves while its write's commit is in flight: the write commits all the same
// (its reply is dropped), its session ends after the commit, and the others go on.
TEST_P(BesideCommit, AWriterLeavingDuringItsCommitEndsItsSessionAfterIt) {
    HoldWrite("during");
    m_writer->Close();
    EXPECT_EQ(ReadUser(*m_reader, "shared").blocks.at(0).Text(3), "before");
    m_gate.Open(false);
    auto next = Session();
    EXPECT_EQ(ReadUser(*next, "shared").blocks.at(0).Text(3), "during");
    EXPECT_EQ(UpdateUser(*next, "shared", "after").code, kUserReply);
    EXPECT_EQ(Stored("after"), 1);
}

// A login that comes during a commit is served once that commit is settled, before the group of
// the writes that came with it: it does not wait for their commit as well. (A trusted login: it
// has no password work, whose end a commit in flight then would delay.)
TEST_P(BesideCommit, ALoginDuringACommitWaitsForThatCommitOnly) {
    auto third = Session();
    Client login(m_server->Port());
    HoldWrite("during");
    login.Send({kLoginTrusted,
                {Params({Field::Text("shared"), Field::Text(LoopbackServer::kTrustedKey)})}});
    third->Send({0x100103, {UserBlock({"shared", "", "third"})}});
    EXPECT_FALSE(login.ReplyWaiting(300)) << "answered beside the commit";
    EXPECT_EQ(ReadUser(*m_reader, "shared").blocks.at(0).Text(3), "before");
    m_gate.PassOne();
    ASSERT_TRUE(m_gate.WaitHeld());  // the third's write
    EXPECT_EQ(m_writer->Receive().code, kUserReply);
    ASSERT_TRUE(login.ReplyWaiting(20000)) << "the login waits for the next commit too";
    EXPECT_EQ(login.Receive().code, kOk);
    EXPECT_FALSE(third->ReplyWaiting(0));
    m_gate.Open(false);
    EXPECT_EQ(third->Receive().code, kUserReply);
    EXPECT_EQ(Stored("third"), 1);
}

INSTANTIATE_TEST_SUITE_P(Backends, BesideCommit, kBothBackends, tessaron::testing::BackendTestName);

// The idle time-out is long enough for the logins before the test, however slow the machine
// (a login's password check is the slowest request here), and short enough to be waited for.
class BesideCommitShortIdle : public BesideCommit {
protected:
    BesideCommitShortIdle() { m_profileLines = {"IdleTimeout=5"}; }
};

// A connection whose request the server holds is not idle, however long the commit takes: not
// the writer's, whose commit is held, nor one whose write waits for that commit. A connection
// that sends nothing meanwhile is closed at its time-out. The writer and the third each send
// their write right after a reply (read answered beside the commit for the third), so that
// neither is idle long before its write, whatever the load.
TEST_P(BesideCommitShortIdle, AConnectionWhoseRequestWaitsForTheCommitIsNotIdle) {
    auto third = Session();
    ASSERT_EQ(ReadUser(*m_writer, "shared").code, kUserReply);
    HoldWrite("during");
    ASSERT_EQ(ReadUser(*third, "shared").blocks.at(0).Text(3), "before");
    third->Send({0x100103, {UserBlock({"shared", "", "third"})}});
    EXPECT_FALSE(third->ReplyWaiting(300)) << "answered beside the commit";
    // Opened after the others' requests were sent: its time-out comes after theirs would have.
    Client idle(m_server->Port());
    ASSERT_TRUE(idle.WaitForPeerClose()) << "the idle connection was not closed";
    EXPECT_FALSE(m_writer->PeerClosed());
    EXPECT_FALSE(third->PeerClosed());
    m_gate.Open(false);
    EXPECT_EQ(m_writer->Receive().code, kUserReply);
    EXPECT_EQ(third->Receive().code, kUserReply);
    EXPECT_EQ(Stored("third"), 1);
    EXPECT_EQ(ReadUser(*third, "shared").blocks.at(0).Text(3), "third");
}

INSTANTIATE_TEST_SUITE_P(Backends, BesideCommitShortIdle, kBothBackends,
                         tessaron::testing::BackendTestName);

class SweepBesideCommits : public LoopbackTest {};

// An idle explicit transaction is rolled back on time while other clients keep a group's commit
// in flight nearly all the time.
TEST_P(SweepBesideCommits, AnIdleTransactionExpiresUnderSteadyWrites) {
    LoopbackOptions options;
    options.profileLines = {"LockWaitTimeout=60", "TransactionIdleTimeout=1"};
    options.beforeCommit = [] { std::this_thread::sleep_for(std::chrono::milliseconds(5)); };
    options.besideReadsLately = kWholeTest;
    options.syncLogOffWorker = false;
    if (!StartServer(options)) return;
    AddUser(*m_server, {"shared", "pw", "before"});
    for (int i = 0; i < 4; ++i) AddUser(*m_server, {"w" + std::to_string(i), "pw", "x"});
    auto a = Session();
    ASSERT_EQ(ReadUser(*a, "shared").code, kUserReply);  // the commits go to the committer thread
    ASSERT_EQ(Call(*a, 0x399989).code, kOk);
    ASSERT_EQ(UpdateUser(*a, "shared", "by a").code, kUserReply);
    std::atomic<bool> stop{false};
    std::atomic<int> writes{0};
    std::vector<std::thread> writers;
    for (int i = 0; i < 4; ++i) {
        writers.emplace_back([&, i] {
            auto w = Session();
            for (int n = 0; !stop.load(); ++n) {
                if (UpdateUser(*w, "w" + std::to_string(i), "v" + std::to_string(n)).code ==
                    kUserReply)
                    ++writes;
            }
        });
    }
    std::this_thread::sleep_for(std::chrono::seconds(5));
    const Package commit = Call(*a, 0x399988);  // sent while the writers go on
    stop = true;
    for (auto& t : writers) t.join();
    EXPECT_GT(writes.load(), 0);
    EXPECT_EQ(ErrorOf(commit).code, 0xC0022031u)
        << "the idle transaction was not expired while writes went on";
}

INSTANTIATE_TEST_SUITE_P(Backends, SweepBesideCommits, kBothBackends,
                         tessaron::testing::BackendTestName);

class CommitThread : public LoopbackTest {};

// Where a group's commit runs, with the log synced at the commit or after it (syncLogOffWorker).
// Writes alone: on SQLite on the worker itself (one thread for all; a commit that did not sync
// syncs the log there too), on PostgreSQL on the committer thread; after a read that could be
// served beside a commit, on the committer thread, waiting for the disk (no sync of its own), so
// that such reads are answered at once; and once no such read came for a while, where writes
// alone commit.
TEST_P(CommitThread, TheWorkerCommitsWritesAloneAndTheCommitterWhileReadsCome) {
    for (const bool offWorker : {false, true}) {
        SCOPED_TRACE(offWorker ? "log synced after the commit" : "log synced at the commit");
        std::mutex mutex;
        struct Commit {
            std::thread::id committed, synced;
        };
        std::vector<Commit> commits;
        LoopbackOptions options;
        options.profileLines = {"WriterLanes=0"};  // the worker's group commit, no writer lanes
        options.beforeCommit = [&] {
            std::lock_guard lock(mutex);
            commits.push_back({std::this_thread::get_id(), {}});
        };
        options.beforeSync = [&] {
            std::lock_guard lock(mutex);
            if (!commits.empty()) commits.back().synced = std::this_thread::get_id();
        };
        const auto lately = std::chrono::milliseconds(300);
        options.besideReadsLately = lately;
        options.syncLogOffWorker = offWorker;
        if (!StartServer(options)) return;
        AddUser(*m_server, {"shared", "pw", "before"});
        auto client = Session();
        const auto quiet = [&] { std::this_thread::sleep_for(lately * 2); };
        const auto update = [&](const char* name) {
            ASSERT_EQ(UpdateUser(*client, "shared", name).code, kUserReply);
        };
        quiet();
        {
            std::lock_guard lock(mutex);
            commits.clear();  // the commits of the set-up and the login
        }
        update("a");
        update("b");
        ASSERT_EQ(ReadUser(*client, "shared").code, kUserReply);
        update("c");
        quiet();
        update("d");
        client.reset();
        m_server.reset();  // stopped before the hooks' state goes
        ASSERT_EQ(commits.size(), 4u);
        const bool sqlite = GetParam() == DbBackend::SQLite;
        EXPECT_EQ(commits[0].committed, commits[1].committed) << "writes alone on one thread";
        EXPECT_EQ(commits[1].committed != commits[2].committed, sqlite)
            << "after a read: the committer thread";
        EXPECT_EQ(commits[3].committed, commits[0].committed)
            << "no read lately: back where writes alone commit";
        const bool syncs = sqlite && offWorker;
        for (const std::size_t alone : {0u, 3u}) {
            EXPECT_EQ(commits[alone].synced == commits[alone].committed, syncs)
                << alone << ": a write alone syncs the log where it committed";
        }
        EXPECT_EQ(commits[2].synced, std::thread::id()) << "after a read: no sync of its own";
    }
}

INSTANTIATE_TEST_SUITE_P(Backends, CommitThread, kBothBackends, tessaron::testing::BackendTestName);

// SQLite's group commits without waiting for the disk: the log's sync is held by a test hook, on
// the syncer thread (not on the worker, even for a lone write). Reads never switch the groups to
// commits that wait for the disk here.
class SyncOffWorker : public HeldWrites {
protected:
    void Hold(LoopbackOptions& options) override {
        options.beforeSync = [this] { m_gate.Enter(); };
        options.besideReadsLately = std::chrono::milliseconds(0);
        options.syncAloneOnWorker = false;
    }
};

// While the log's sync is held, the write is in the database and another connection's read sees
// it, but neither is answered: a reply that may show a write waits until the write is on the
// disk. Once the sync ends both are answered.
TEST_P(SyncOffWorker, AWriteAndAReadThatSawItAreAnsweredOnceTheLogIsSynced) {
    HoldWrite("during");
    EXPECT_EQ(Stored("during"), 1) << "committed before its sync";
    m_reader->Send({0x100101, {Params({Field::Text("shared")})}});
    EXPECT_FALSE(m_reader->ReplyWaiting(300)) << "a read answered before the sync";
    EXPECT_FALSE(m_writer->ReplyWaiting(0)) << "a write answered before the sync";
    ASSERT_NO_FATAL_FAILURE(ReleaseWriteAndRead("during"));
    EXPECT_EQ(UpdateUser(*m_writer, "shared", "again").code, kUserReply);
    EXPECT_EQ(ReadUser(*m_reader, "shared").blocks.at(0).Text(3), "again");
}

// After a failed sync nothing the log held can be told durable: the write and the read that saw
// it fail (the write stays in the database, as after any commit whose outcome the client cannot
// be told), and the server stops, to be started again on what the disk holds.
TEST_P(SyncOffWorker, AFailedSyncFailsWhatWaitedForItAndStopsTheServer) {
    HoldWrite("lost");
    m_reader->Send({0x100101, {Params({Field::Text("shared")})}});
    EXPECT_FALSE(m_reader->ReplyWaiting(300)) << "a read answered before the sync";
    m_gate.Open(true);
    // The request failed on the server (the sync's reason is logged).
    EXPECT_EQ(ErrorOf(m_writer->Receive()).code, 0xC0022004u);
    EXPECT_EQ(ErrorOf(m_reader->Receive()).code, 0xC0022004u);
    EXPECT_TRUE(m_writer->WaitForPeerClose()) << "the server goes on after a failed sync";
    EXPECT_EQ(Stored("lost"), 1);
}

// The next group commits while the sync of the last one is held (the point of syncing off the
// worker), and a client that leaves meanwhile does not stop the others' replies.
TEST_P(SyncOffWorker, TheNextGroupCommitsWhileTheLastOnesSyncRuns) {
    AddUser(*m_server, {"other", "pw", "before"});
    auto third = Session();
    HoldWrite("during");
    third->Send({0x100103, {UserBlock({"other", "", "third"})}});
    const std::string stored =
        "select count(*) from SYS_BPS_USERS where USER_Account = 'other' and USER_DspName = "
        "'third'";
    bool committed = false;
    for (int i = 0; i < 200 && !committed; ++i) {
        committed = m_server->Count(stored) == 1;
        if (!committed) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    EXPECT_TRUE(committed) << "the next group waited for the held sync";
    EXPECT_FALSE(third->ReplyWaiting(0));
    m_writer->Close();
    m_gate.Open(false);
    EXPECT_EQ(third->Receive().code, kUserReply);
    auto next = Session();
    EXPECT_EQ(ReadUser(*next, "shared").blocks.at(0).Text(3), "during");
    EXPECT_EQ(ReadUser(*next, "other").blocks.at(0).Text(3), "third");
}

INSTANTIATE_TEST_SUITE_P(Backends, SyncOffWorker, ::testing::Values(DbBackend::SQLite),
                         tessaron::testing::BackendTestName);

class SyncOffWorkerShortIdle : public SyncOffWorker {
protected:
    SyncOffWorkerShortIdle() { m_profileLines = {"IdleTimeout=2"}; }
};

// A connection whose reply waits for the sync is not idle, however long the sync takes.
TEST_P(SyncOffWorkerShortIdle, AConnectionWhoseReplyWaitsForTheSyncIsNotIdle) {
    HoldWrite("during");
    Client idle(m_server->Port());
    ASSERT_TRUE(idle.WaitForPeerClose()) << "the idle connection was not closed";
    EXPECT_FALSE(m_writer->PeerClosed());
    m_gate.Open(false);
    EXPECT_EQ(m_writer->Receive().code, kUserReply);
}

INSTANTIATE_TEST_SUITE_P(Backends, SyncOffWorkerShortIdle, ::testing::Values(DbBackend::SQLite),
                         tessaron::testing::BackendTestName);

// The service's exit code tells its manager whether to start it again on what the disk holds.
class SyncFailureExit : public LoopbackTest {
protected:
    CommitGate m_gate;  // holds the sync; outlives the server, whose syncer enters it
};

// Run returns 1 once a sync of the log failed: when the server stopped itself for it, and when
// the sync held at a stop fails then. A stop whose held sync goes through returns 0, the write
// that waited for it answered first. Whether the stop or the sync's end reaches the worker first,
// the outcome is the same.
TEST_P(SyncFailureExit, RunReturnsOneOnceASyncOfTheLogFailed) {
    struct Case {
        const char* name;
        bool stopFirst;  // the stop is asked while the sync is held
        bool fail;
        int exit;
    };
    const Case cases[] = {
        {"the failed sync stops the server", false, true, 1},
        {"the held sync fails at a stop", true, true, 1},
        {"the held sync goes through at a stop", true, false, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        LoopbackOptions options;
        options.beforeSync = [this] { m_gate.Enter(); };
        options.besideReadsLately = std::chrono::milliseconds(0);
        options.syncAloneOnWorker = false;
        if (!StartServer(options)) return;
        AddUser(*m_server, {"shared", "pw", "before"});
        auto writer = Session();
        m_gate.Close();
        writer->Send({0x100103, {UserBlock({"shared", "", "during"})}});
        ASSERT_TRUE(m_gate.WaitHeld());
        if (c.stopFirst) m_server->RequestStop();
        m_gate.Open(c.fail);
        const Package written = writer->Receive();
        if (c.fail) {
            EXPECT_EQ(ErrorOf(written).code, 0xC0022004u);
        } else {
            EXPECT_EQ(written.code, kUserReply) << ErrorOf(written).description;
        }
        EXPECT_EQ(m_server->ExitCode(), c.exit);
        writer.reset();
        m_server.reset();
    }
}

INSTANTIATE_TEST_SUITE_P(Backends, SyncFailureExit, ::testing::Values(DbBackend::SQLite),
                         tessaron::testing::BackendTestName);

}  // namespace
}  // namespace wiretest
