/*
 * Drives the throttle with a manual clock, so windows of ten minutes pass without waiting. The
 * tests cover the lock of one account from one peer, the lock of a peer that tries many accounts,
 * and what a success or a zero limit does.
 */
#include "platform/auth/LoginThrottle.h"

#include <gtest/gtest.h>

namespace tessaron {
namespace {

using std::chrono::minutes;
using std::chrono::seconds;
using Lock = LoginThrottle::Lock;

TEST(LoginThrottle, AccountFromOnePeerLocksUntilTheWindowPasses) {
    ManualClock clock(COleDateTime(2024, 3, 5, 12, 0, 0));
    const auto t0 = clock.Steady();
    LoginThrottle throttle(3, 100, minutes(10), clock);
    for (int i = 0; i < 3; ++i) {
        // Checked before each failure is recorded: with two failures on the third round, the limit
        // of 3 is not yet reached.
        EXPECT_EQ(throttle.Check("10.0.0.9", "Alice"), Lock::kNone);
        throttle.RecordFailure("10.0.0.9", "Alice");
        // Spaces the failures at 0, 1 and 2 s, so that they leave the window one by one.
        clock.Advance(seconds(1));
    }
    // In the order of time: the clock only moves forward.
    struct Case {
        const char* peer;
        const char* account;
        LoginThrottle::Duration after;
        Lock lock;
    } const kCases[] = {
        {"10.0.0.9", "alice", seconds(5), Lock::kAccount},  // A-Z case folded
        {"10.0.0.9", "bob", seconds(5), Lock::kNone},       // another account from the peer
        {"10.0.0.7", "alice", seconds(5), Lock::kNone},     // the same account from elsewhere
        {"10.0.0.9", "ALICE", minutes(10) - seconds(1), Lock::kAccount},  // oldest still inside
        {"10.0.0.9", "alice", minutes(10), Lock::kNone},  // the oldest has left the window
    };
    for (const Case& c : kCases) {
        // Moves to an absolute offset from t0. At 9:59 all three failures count; at 10:00 the
        // first is dropped and two are below the limit.
        clock.Advance(t0 + c.after - clock.Steady());
        EXPECT_EQ(throttle.Check(c.peer, c.account), c.lock) << c.peer << " " << c.account;
    }
}

TEST(LoginThrottle, APeerSprayingAccountsIsLockedAloneAndSuccessDoesNotResetIt) {
    ManualClock clock(COleDateTime(2024, 3, 5, 12, 0, 0));
    LoginThrottle throttle(10, 4, minutes(10), clock);
    for (int i = 0; i < 4; ++i) {
        throttle.RecordFailure("10.0.0.9", "user" + std::to_string(i));
        // A success halfway leaves the peer's count at 2, so the four failures still add up to the
        // limit of 4.
        if (i == 1) throttle.RecordSuccess("10.0.0.9", "mine");
    }
    EXPECT_EQ(throttle.Check("10.0.0.9", "anyone"), Lock::kPeer);
    EXPECT_EQ(throttle.Check("10.0.0.8", "user1"), Lock::kNone);
}

TEST(LoginThrottle, SuccessClearsTheAccountAndZeroLimitsNeverLock) {
    ManualClock clock(COleDateTime(2024, 3, 5, 12, 0, 0));
    LoginThrottle throttle(2, 100, minutes(10), clock);
    throttle.RecordFailure("p", "a");
    // Success under another letter case clears the same count. Without that, the next failure
    // would be the second and reach the limit of 2.
    throttle.RecordSuccess("p", "A");
    throttle.RecordFailure("p", "a");
    EXPECT_EQ(throttle.Check("p", "a"), Lock::kNone);

    // Both limits are 0, so even 100 failures lock neither the account nor the peer.
    LoginThrottle off(0, 0, minutes(10), clock);
    for (int i = 0; i < 100; ++i) off.RecordFailure("p", "a");
    EXPECT_EQ(off.Check("p", "a"), Lock::kNone);
}

}  // namespace
}  // namespace tessaron
