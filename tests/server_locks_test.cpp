// Locks and idle transactions over kaServer's real socket: one client's open transaction never
// stalls the others.
#include <gtest/gtest.h>

#include "tests/testing/LoopbackTest.h"

namespace wiretest {
namespace {

using tessaron::DbBackend;

constexpr std::uint32_t kDataInUse = 0xC0022030;
constexpr std::uint32_t kTransactionExpired = 0xC0022031;

class ServerLocks : public LoopbackTest {
protected:
    // A server with the time-outs given, holding the user "shared" (display name "before");
    // false when the test is skipped.
    bool Start(const std::vector<std::string>& profileLines) {
        LoopbackOptions options;
        options.profileLines = profileLines;
        if (!StartServer(options)) return false;
        AddUser(*m_server, {"shared", "pw", "before"});
        return true;
    }
};

// A holds a transaction with a write; B's write to the same user and C's requests are sent
// after it. C is answered at once with the committed data; B waits, parked, and succeeds once
// A commits.
TEST_P(ServerLocks, AnOpenWriteTransactionStallsNobodyElse) {
    if (!Start({"LockWaitTimeout=60", "TransactionIdleTimeout=600"})) return;
    auto a = Session(), b = Session(), c = Session();
    ASSERT_EQ(Call(*a, 0x399989).code, kOk);
    ASSERT_EQ(UpdateUser(*a, "shared", "by a").code, kUserReply);

    b->Send({0x100103, {UserBlock({"shared", "", "by b"})}});
    EXPECT_EQ(Call(*c, 0x399996).code, kFalse);
    const Package read = ReadUser(*c, "shared");
    ASSERT_EQ(read.code, kUserReply);
    EXPECT_EQ(read.blocks.at(0).Text(3), "before") << "readers see the last commit";
    EXPECT_FALSE(b->ReplyWaiting()) << "b waits for a's transaction";

    ASSERT_EQ(Call(*a, 0x399988).code, kOk);
    const Package written = b->Receive();
    EXPECT_EQ(written.code, kUserReply) << ErrorOf(written).description;
    EXPECT_EQ(Stored("by b"), 1);
    EXPECT_EQ(ReadUser(*c, "shared").blocks.at(0).Text(3), "by b");
}

// A holds past B's lock wait time-out: B is told the data is in use and nothing of B's is stored;
// the others go on.
TEST_P(ServerLocks, AWriteParkedPastItsTimeOutFailsAndStoresNothing) {
    if (!Start({"LockWaitTimeout=1", "TransactionIdleTimeout=600"})) return;
    auto a = Session(), b = Session();
    ASSERT_EQ(Call(*a, 0x399989).code, kOk);
    ASSERT_EQ(UpdateUser(*a, "shared", "by a").code, kUserReply);
    const Package refused = UpdateUser(*b, "shared", "by b");
    EXPECT_EQ(ErrorOf(refused).code, kDataInUse);
    ASSERT_EQ(Call(*a, 0x399987).code, kOk);
    EXPECT_EQ(Stored("before"), 1);
    EXPECT_EQ(UpdateUser(*b, "shared", "by b again").code, kUserReply) << "b's session goes on";
}

// A leaves its transaction idle: it is rolled back after its time-out, which lets B's parked
// write go on, and A's next request learns that its transaction is gone.
TEST_P(ServerLocks, AnIdleTransactionIsRolledBackAndItsSessionIsTold) {
    if (!Start({"LockWaitTimeout=60", "TransactionIdleTimeout=1"})) return;
    auto a = Session(), b = Session();
    ASSERT_EQ(Call(*a, 0x399989).code, kOk);
    ASSERT_EQ(UpdateUser(*a, "shared", "by a").code, kUserReply);
    const Package written = UpdateUser(*b, "shared", "by b");  // waits for the time-out
    EXPECT_EQ(written.code, kUserReply) << ErrorOf(written).description;
    EXPECT_EQ(Stored("by b"), 1);

    EXPECT_EQ(ErrorOf(Call(*a, 0x399988)).code, kTransactionExpired);
    EXPECT_EQ(Call(*a, 0x399988).code, kOk) << "told once; the session goes on";
    EXPECT_EQ(Stored("by b"), 1);
}

INSTANTIATE_TEST_SUITE_P(Backends, ServerLocks,
                         ::testing::Values(DbBackend::SQLite, DbBackend::PostgreSQL),
                         tessaron::testing::BackendTestName);

}  // namespace
}  // namespace wiretest
