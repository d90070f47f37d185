#include "platform/auth/LoginThrottle.h"

#include <gtest/gtest.h>

namespace tessaron {
namespace {

using std::chrono::minutes;
using std::chrono::seconds;

TEST(LoginThrottle, LocksAfterTheLimitUntilTheWindowPasses) {
  LoginThrottle throttle(3, minutes(10));
  const auto t0 = LoginThrottle::Clock::time_point() + minutes(60);
  for (int i = 0; i < 3; ++i) {
    EXPECT_FALSE(throttle.IsLocked("Alice", t0 + seconds(i)));
    throttle.RecordFailure("Alice", t0 + seconds(i));
  }
  EXPECT_TRUE(throttle.IsLocked("alice", t0 + seconds(5)));   // A-Z case folded
  EXPECT_FALSE(throttle.IsLocked("bob", t0 + seconds(5)));    // per account
  EXPECT_TRUE(throttle.IsLocked("ALICE", t0 + minutes(10) - seconds(1)));  // oldest still inside
  EXPECT_FALSE(throttle.IsLocked("alice", t0 + minutes(10)));  // the oldest has left the window
}

TEST(LoginThrottle, SuccessClearsAndZeroLimitNeverLocks) {
  const auto t0 = LoginThrottle::Clock::time_point() + minutes(60);
  LoginThrottle throttle(2, minutes(10));
  throttle.RecordFailure("a", t0);
  throttle.RecordSuccess("A");
  throttle.RecordFailure("a", t0);
  EXPECT_FALSE(throttle.IsLocked("a", t0));

  LoginThrottle off(0, minutes(10));
  for (int i = 0; i < 100; ++i) off.RecordFailure("a", t0);
  EXPECT_FALSE(off.IsLocked("a", t0));
}

}  // namespace
}  // namespace tessaron
