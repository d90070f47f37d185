#include "platform/auth/LoginThrottle.h"

#include <gtest/gtest.h>

namespace tessaron {
namespace {

using std::chrono::minutes;
using std::chrono::seconds;
using Lock = LoginThrottle::Lock;

const auto t0 = LoginThrottle::Clock::time_point() + minutes(60);

TEST(LoginThrottle, AccountFromOnePeerLocksUntilTheWindowPasses) {
    LoginThrottle throttle(3, 100, minutes(10));
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(throttle.Check("10.0.0.9", "Alice", t0 + seconds(i)), Lock::kNone);
        throttle.RecordFailure("10.0.0.9", "Alice", t0 + seconds(i));
    }
    struct Case {
        const char* peer;
        const char* account;
        LoginThrottle::Clock::duration after;
        Lock lock;
    } const kCases[] = {
        {"10.0.0.9", "alice", seconds(5), Lock::kAccount},  // A-Z case folded
        {"10.0.0.9", "bob", seconds(5), Lock::kNone},       // another account from the peer
        {"10.0.0.7", "alice", seconds(5), Lock::kNone},     // the same account from elsewhere
        {"10.0.0.9", "ALICE", minutes(10) - seconds(1), Lock::kAccount},  // oldest still inside
        {"10.0.0.9", "alice", minutes(10), Lock::kNone},  // the oldest has left the window
    };
    for (const Case& c : kCases)
        EXPECT_EQ(throttle.Check(c.peer, c.account, t0 + c.after), c.lock)
            << c.peer << " " << c.account;
}

TEST(LoginThrottle, APeerSprayingAccountsIsLockedAloneAndSuccessDoesNotResetIt) {
    LoginThrottle throttle(10, 4, minutes(10));
    for (int i = 0; i < 4; ++i) {
        throttle.RecordFailure("10.0.0.9", "user" + std::to_string(i), t0);
        if (i == 1) throttle.RecordSuccess("10.0.0.9", "mine");
    }
    EXPECT_EQ(throttle.Check("10.0.0.9", "anyone", t0), Lock::kPeer);
    EXPECT_EQ(throttle.Check("10.0.0.8", "user1", t0), Lock::kNone);
}

TEST(LoginThrottle, SuccessClearsTheAccountAndZeroLimitsNeverLock) {
    LoginThrottle throttle(2, 100, minutes(10));
    throttle.RecordFailure("p", "a", t0);
    throttle.RecordSuccess("p", "A");
    throttle.RecordFailure("p", "a", t0);
    EXPECT_EQ(throttle.Check("p", "a", t0), Lock::kNone);

    LoginThrottle off(0, 0, minutes(10));
    for (int i = 0; i < 100; ++i) off.RecordFailure("p", "a", t0);
    EXPECT_EQ(off.Check("p", "a", t0), Lock::kNone);
}

}  // namespace
}  // namespace tessaron
