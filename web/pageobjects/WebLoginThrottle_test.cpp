#include "web/pageobjects/WebLoginThrottle.h"

#include <gtest/gtest.h>

namespace tessaron::web {
namespace {

using namespace std::chrono_literals;

class ThrottleTest : public ::testing::Test {
protected:
    WebLoginThrottle Make(size_t maxEntries = 1000) {
        WebLoginThrottle::Options o;
        o.freePerAccount = 3;
        o.freePerPeer = 6;
        o.baseDelay = 1s;
        o.maxDelay = 60s;
        o.forget = 1h;
        o.maxEntries = maxEntries;
        return WebLoginThrottle(o, m_clock);
    }
    ManualClock m_clock{COleDateTime(2024, 3, 5, 12, 0, 0)};
};

TEST_F(ThrottleTest, DelaysGrowPerPeerAndAccountAndNeverSleep) {
    WebLoginThrottle t = Make();
    const long long kExpected[] = {0, 0, 0, 1, 2, 4, 8, 16, 32, 60, 60};
    for (long long expected : kExpected) {
        EXPECT_EQ(t.RetryAfter("10.0.0.1", u"alice"), 0);  // the previous wait has passed
        t.RecordFailure("10.0.0.1", u"Alice");
        EXPECT_EQ(t.RetryAfter("10.0.0.1", u"ALICE"), expected);
        m_clock.Advance(std::chrono::seconds(expected));
    }
    // Part of a wait rounds up to a whole second.
    t.RecordFailure("10.0.0.1", u"alice");
    m_clock.Advance(59500ms);
    EXPECT_EQ(t.RetryAfter("10.0.0.1", u"alice"), 1);
}

TEST_F(ThrottleTest, AStrangerCannotKeepTheOwnerOut) {
    WebLoginThrottle t = Make();
    for (int i = 0; i < 10; ++i) t.RecordFailure("198.51.100.7", u"alice");
    EXPECT_GT(t.RetryAfter("198.51.100.7", u"alice"), 0);
    EXPECT_EQ(t.RetryAfter("10.0.0.1", u"alice"), 0);  // alice herself, from her own address
}

TEST_F(ThrottleTest, APeerTryingManyAccountsWaitsTooAndCannotResetThatWithItsOwnLogin) {
    WebLoginThrottle t = Make();
    for (int i = 0; i < 6; ++i) t.RecordFailure("10.0.0.9", FormatString(u"user%d", i));
    EXPECT_EQ(t.RetryAfter("10.0.0.9", u"someone"), 0);
    t.RecordFailure("10.0.0.9", u"user6");
    EXPECT_EQ(t.RetryAfter("10.0.0.9", u"someone"), 1);
    t.RecordSuccess("10.0.0.9", u"mallory");
    EXPECT_EQ(t.RetryAfter("10.0.0.9", u"someone"), 1);

    // A success clears the count of that peer and account.
    for (int i = 0; i < 4; ++i) t.RecordFailure("10.0.0.2", u"bob");
    EXPECT_GT(t.RetryAfter("10.0.0.2", u"bob"), 0);
    t.RecordSuccess("10.0.0.2", u"BOB");
    EXPECT_EQ(t.RetryAfter("10.0.0.2", u"bob"), 0);
}

TEST_F(ThrottleTest, CountsAreForgottenAndBounded) {
    WebLoginThrottle t = Make(5);
    for (int i = 0; i < 5; ++i) t.RecordFailure("10.0.0.1", u"alice");
    EXPECT_GT(t.RetryAfter("10.0.0.1", u"alice"), 0);
    m_clock.Advance(2h);
    EXPECT_EQ(t.RetryAfter("10.0.0.1", u"alice"), 0);
    t.RecordFailure("10.0.0.1", u"alice");  // counting starts again
    EXPECT_EQ(t.RetryAfter("10.0.0.1", u"alice"), 0);

    // Many peers: the table keeps at most five, dropping those idle longest.
    for (int i = 0; i < 50; ++i) {
        m_clock.Advance(1s);
        for (int k = 0; k < 4; ++k) t.RecordFailure("203.0.113." + std::to_string(i), u"x");
    }
    EXPECT_GT(t.RetryAfter("203.0.113.49", u"x"), 0);
    EXPECT_EQ(t.RetryAfter("203.0.113.0", u"x"), 0);
}

TEST_F(ThrottleTest, AKnownBrowserIsNotHeldBackByStrangersAtItsAddress) {
    WebLoginThrottle t = Make();
    const std::string alice = t.RecordSuccess("10.0.0.5", u"alice");
    ASSERT_EQ(alice.size(), 64u);
    // A stranger behind the same address fails on alice and on many accounts.
    for (int i = 0; i < 30; ++i) t.RecordFailure("10.0.0.5", i % 2 ? u"alice" : u"bob");
    EXPECT_GT(t.RetryAfter("10.0.0.5", u"alice"), 0);
    EXPECT_GT(t.RetryAfter("10.0.0.5", u"carol"), 0);
    EXPECT_EQ(t.RetryAfter("10.0.0.5", u"ALICE", alice), 0);
    EXPECT_GT(t.RetryAfter("10.0.0.5", u"bob", alice), 0) << "the token is alice's only";
    EXPECT_GT(t.RetryAfter("10.0.0.5", u"alice", "ff00"), 0) << "an unknown token is none";
    EXPECT_EQ(t.RecordSuccess("10.0.0.5", u"alice", alice), alice);
    // The browser's own failures count; beyond the allowance the token is no longer known.
    for (int i = 0; i < 3; ++i) t.RecordFailure("10.0.0.5", u"alice", alice);
    EXPECT_EQ(t.RetryAfter("10.0.0.5", u"alice", alice), 0);
    t.RecordFailure("10.0.0.5", u"alice", alice);
    EXPECT_GT(t.RetryAfter("10.0.0.5", u"alice", alice), 0);
    EXPECT_NE(t.RecordSuccess("10.0.0.5", u"alice", alice), alice);
}

}  // namespace
}  // namespace tessaron::web
