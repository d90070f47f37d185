// Reads beside a group's durable commit, over kaServer's real socket, on SQLite and on
// PostgreSQL. A test hook holds the commit (on the committer thread) until the test lets it go,
// and may fail it, so no order here depends on timing.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "platform/db/testing/TestDatabases.h"
#include "server/directory/TableCache.h"
#include "tests/testing/LoopbackServer.h"

namespace wiretest {
namespace {

using tessaron::DbBackend;

Package UpdateUser(Client& client, const std::string& account, const std::string& displayName) {
    return Call(client, 0x100103, {UserBlock({account, "", displayName})});
}

Package ReadUser(Client& client, const std::string& account) {
    return Call(client, 0x100101, {Params({Field::Text(account)})});
}

// Holds the next commit while closed; fails it when told so.
class CommitGate {
public:
    void Enter() {
        std::unique_lock lock(mutex_);
        if (open_) return;
        held_ = true;
        changed_.notify_all();
        changed_.wait(lock, [this] { return open_; });
        held_ = false;
        if (fail_) {
            fail_ = false;
            throw std::runtime_error("the disk is full");
        }
    }
    void Close() {
        std::lock_guard lock(mutex_);
        open_ = false;
    }
    // Waits until a commit is held (bounded against a hang).
    bool WaitHeld() {
        std::unique_lock lock(mutex_);
        return changed_.wait_for(lock, std::chrono::seconds(60), [this] { return held_; });
    }
    void Open(bool fail) {
        {
            std::lock_guard lock(mutex_);
            open_ = true;
            fail_ = fail;
        }
        changed_.notify_all();
    }

private:
    std::mutex mutex_;
    std::condition_variable changed_;
    bool open_ = true;
    bool held_ = false;
    bool fail_ = false;
};

class BesideCommit : public ::testing::TestWithParam<DbBackend> {
protected:
    void SetUp() override {
        if (GetParam() == DbBackend::PostgreSQL && !tessaron::testing::PgAvailable())
            GTEST_SKIP() << tessaron::testing::PgSkipReason();
        LoopbackOptions options;
        options.backend = GetParam();
        options.beforeCommit = [this] { gate_.Enter(); };
        server_ = std::make_unique<LoopbackServer>(options);
        AddUser(*server_, {"shared", "pw", "before"});
        writer_ = Session();
        reader_ = Session();
        ASSERT_EQ(ReadUser(*reader_, "shared").blocks.at(0).Text(3), "before");
    }
    void TearDown() override {
        gate_.Open(false);  // a held commit ends before the server stops
        writer_.reset();
        reader_.reset();
        server_.reset();
    }
    std::unique_ptr<Client> Session() {
        auto client = std::make_unique<Client>(server_->Port());
        EXPECT_EQ(Login(*client, "sa", server_->SaPassword()).code, kOk);
        return client;
    }
    long Stored(const std::string& displayName) {
        return server_->Count(
            "select count(*) from SYS_BPS_USERS where USER_Account = 'shared' and USER_DspName = "
            "'" +
            displayName + "'");
    }
    // The writer's update of "shared" is sent and its commit held.
    void HoldWrite(const std::string& displayName) {
        gate_.Close();
        writer_->Send({0x100103, {UserBlock({"shared", "", displayName})}});
        ASSERT_TRUE(gate_.WaitHeld());
    }

    CommitGate gate_;
    std::unique_ptr<LoopbackServer> server_;
    std::unique_ptr<Client> writer_, reader_;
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
        UpdateUser(*writer_, "shared", "before");
        HoldWrite("during");
        const Package beside = ReadUser(*reader_, "shared");
        ASSERT_EQ(beside.code, kUserReply) << ErrorOf(beside).description;
        EXPECT_EQ(beside.blocks.at(0).Text(3), "before");
        EXPECT_FALSE(writer_->ReplyWaiting()) << "answered before its commit";
        gate_.Open(c.fail);
        const Package written = writer_->Receive();
        if (c.fail) {
            EXPECT_NE(ErrorOf(written).code, 0u);
            EXPECT_NE(ErrorOf(written).description.find("the disk is full"), std::string::npos)
                << ErrorOf(written).description;
        } else {
            ASSERT_EQ(written.code, kUserReply) << ErrorOf(written).description;
            EXPECT_EQ(written.blocks.at(0).Text(3), "during");
        }
        EXPECT_EQ(ReadUser(*reader_, "shared").blocks.at(0).Text(3), c.after);
        EXPECT_EQ(ReadUser(*writer_, "shared").blocks.at(0).Text(3), c.after);
        EXPECT_EQ(Stored(c.after), 1);
    }
    EXPECT_EQ(UpdateUser(*writer_, "shared", "again").code, kUserReply);
    EXPECT_EQ(ReadUser(*reader_, "shared").blocks.at(0).Text(3), "again");
}

// A read that the caches cannot answer as they stand (here: the users cache is marked for reload
// meanwhile), and a write, wait for the commit in flight: they are answered after the writer, and
// see its write.
TEST_P(BesideCommit, WhatNeedsMoreThanTheCachesWaitsForTheCommit) {
    auto third = Session();
    HoldWrite("during");
    tessaron::server::MarkCacheForReload(tessaron::server::CacheId::Users);
    reader_->Send({0x100101, {Params({Field::Text("shared")})}});
    third->Send({0x100103, {UserBlock({"shared", "", "third"})}});
    // Time for both to reach the server while the commit is held (else they prove nothing).
    EXPECT_FALSE(reader_->ReplyWaiting(300)) << "answered beside the commit";
    EXPECT_FALSE(third->ReplyWaiting(0));
    gate_.Open(false);
    const Package written = writer_->Receive();
    ASSERT_EQ(written.code, kUserReply) << ErrorOf(written).description;
    const Package read = reader_->Receive();
    ASSERT_EQ(read.code, kUserReply) << ErrorOf(read).description;
    EXPECT_EQ(read.blocks.at(0).Text(3), "during");
    EXPECT_EQ(third->Receive().code, kUserReply);
    EXPECT_EQ(ReadUser(*reader_, "shared").blocks.at(0).Text(3), "third");
}

// A client that leaves while its write's commit is in flight: the write commits all the same
// (its reply is dropped), its session ends after the commit, and the others go on.
TEST_P(BesideCommit, AWriterLeavingDuringItsCommitEndsItsSessionAfterIt) {
    HoldWrite("during");
    writer_->Close();
    EXPECT_EQ(ReadUser(*reader_, "shared").blocks.at(0).Text(3), "before");
    gate_.Open(false);
    auto next = Session();
    EXPECT_EQ(ReadUser(*next, "shared").blocks.at(0).Text(3), "during");
    EXPECT_EQ(UpdateUser(*next, "shared", "after").code, kUserReply);
    EXPECT_EQ(Stored("after"), 1);
}

INSTANTIATE_TEST_SUITE_P(Backends, BesideCommit,
                         ::testing::Values(DbBackend::SQLite, DbBackend::PostgreSQL),
                         tessaron::testing::BackendTestName);

}  // namespace
}  // namespace wiretest

namespace wiretest {
namespace {

// An idle explicit transaction is rolled back on time while other clients keep a group's commit
// in flight nearly all the time.
TEST(SweepBesideCommits, AnIdleTransactionExpiresUnderSteadyWrites) {
    for (const DbBackend backend : {DbBackend::SQLite, DbBackend::PostgreSQL}) {
        if (backend == DbBackend::PostgreSQL && !tessaron::testing::PgAvailable()) continue;
        SCOPED_TRACE(backend == DbBackend::SQLite ? "SQLite" : "PostgreSQL");
        LoopbackOptions options;
        options.backend = backend;
        options.profileLines = {"LockWaitTimeout=60", "TransactionIdleTimeout=1"};
        options.beforeCommit = [] { std::this_thread::sleep_for(std::chrono::milliseconds(5)); };
        LoopbackServer server(options);
        AddUser(server, {"shared", "pw", "before"});
        for (int i = 0; i < 4; ++i) AddUser(server, {"w" + std::to_string(i), "pw", "x"});
        auto login = [&] {
            auto client = std::make_unique<Client>(server.Port());
            EXPECT_EQ(Login(*client, "sa", server.SaPassword()).code, kOk);
            return client;
        };
        auto a = login();
        ASSERT_EQ(Call(*a, 0x399989).code, kOk);
        ASSERT_EQ(UpdateUser(*a, "shared", "by a").code, kUserReply);
        std::atomic<bool> stop{false};
        std::atomic<int> writes{0};
        std::vector<std::thread> writers;
        for (int i = 0; i < 4; ++i) {
            writers.emplace_back([&, i] {
                auto w = login();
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
}
}  // namespace
}  // namespace wiretest
