// Failed web logins make their peer wait. After `freePerAccount` failures of one peer with one
// account, every further try of that peer for that account must wait a delay that doubles with
// each failure (from baseDelay up to maxDelay); the peer's failures over all accounts count too,
// with a larger allowance, so that trying many accounts from one address slows down as well.
// While a delay runs the login answers at once (429 with Retry-After): nothing sleeps and no
// password is checked. An account alone never delays anyone, or a stranger could keep its owner
// out by failing on purpose. Counts are forgotten `forget` after their last failure.
//
// A browser that has logged in to an account gets a known-browser token for it (a cookie only
// that browser holds). Its logins to that account are not held back by the counts of its address,
// so a stranger behind the same proxy or NAT cannot keep an office out: only the token's own
// failures count, and beyond `freePerAccount` of them the token is no longer known.
//
// Thread-safety: safe to use from several threads.
#pragma once

#include <chrono>
#include <mutex>
#include <string>
#include <unordered_map>

#include "platform/text/String.h"
#include "platform/time/Clock.h"

namespace tessaron::web {

class WebLoginThrottle {
public:
    using TimePoint = RuntimeClock::SteadyTime;

    struct Options {
        int freePerAccount = 3;  // failures of one peer with one account before delays start
        int freePerPeer = 20;    // failures of one peer over all accounts before delays start
        std::chrono::seconds baseDelay{1};
        std::chrono::seconds maxDelay{15 * 60};
        std::chrono::seconds forget{60 * 60};
        size_t maxEntries = 100000;  // beyond it the counts idle longest are dropped
        std::chrono::seconds knownBrowserLifetime{30 * 24 * 3600};
    };

    // Waits and counts run by the clock's steady time.
    explicit WebLoginThrottle(Options options, const RuntimeClock& clock = GetSystemClock());

    // Whole seconds (rounded up) the peer must wait before it may try the account; 0: try now.
    // `browser` is the known-browser token the request carried (may be empty).
    long long RetryAfter(const std::string& peer, const CString& account,
                         const std::string& browser = {});
    void RecordFailure(const std::string& peer, const CString& account,
                       const std::string& browser = {});
    // A right password clears the peer's count for that account (not its count over all accounts,
    // which a peer could otherwise reset with an account of its own). Returns the browser's token
    // for the account: the one it came with when that is known for the account, else a new one.
    std::string RecordSuccess(const std::string& peer, const CString& account,
                              const std::string& browser = {});

private:
    struct Entry {
        int failures = 0;
        TimePoint last{};
    };

    struct KnownBrowser {
        std::string account;  // in lower case
        int failures = 0;
        TimePoint issued{};
    };

    static std::string PairKey(const std::string& peer, const CString& account);
    // The token's entry when it is known for the account (lock held), else null.
    KnownBrowser* Known(const std::string& browser, const CString& account, TimePoint now);
    std::chrono::steady_clock::duration Remaining(const Entry& entry, int allowance,
                                                  TimePoint now) const;
    void DropOld(TimePoint now);

    const Options m_options;
    const RuntimeClock& m_clock;
    std::mutex m_mutex;
    std::unordered_map<std::string, Entry> m_pairs;            // peer and account
    std::unordered_map<std::string, Entry> m_peers;            // peer over all accounts
    std::unordered_map<std::string, KnownBrowser> m_browsers;  // by token
};

}  // namespace tessaron::web
