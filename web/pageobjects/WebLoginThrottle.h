// Failed web logins make their peer wait. After `freePerAccount` failures of one peer with one
// account, every further try of that peer for that account must wait a delay that doubles with
// each failure (from baseDelay up to maxDelay); the peer's failures over all accounts count too,
// with a larger allowance, so that trying many accounts from one address slows down as well.
// While a delay runs the login answers at once (429 with Retry-After): nothing sleeps and no
// password is checked. An account alone never delays anyone, or a stranger could keep its owner
// out by failing on purpose. Counts are forgotten `forget` after their last failure.
//
// Thread-safety: safe to use from several threads.
#pragma once

#include <chrono>
#include <functional>
#include <mutex>
#include <string>
#include <unordered_map>

#include "platform/text/String.h"

namespace tessaron::web {

class WebLoginThrottle {
public:
    using TimePoint = std::chrono::steady_clock::time_point;
    using Clock = std::function<TimePoint()>;

    struct Options {
        int freePerAccount = 3;  // failures of one peer with one account before delays start
        int freePerPeer = 20;    // failures of one peer over all accounts before delays start
        std::chrono::seconds baseDelay{1};
        std::chrono::seconds maxDelay{15 * 60};
        std::chrono::seconds forget{60 * 60};
        size_t maxEntries = 100000;  // beyond it the counts idle longest are dropped
    };

    explicit WebLoginThrottle(
        Options options, Clock clock = [] { return std::chrono::steady_clock::now(); });

    // Whole seconds (rounded up) the peer must wait before it may try the account; 0: try now.
    long long RetryAfter(const std::string& peer, const CString& account);
    void RecordFailure(const std::string& peer, const CString& account);
    // A right password clears the peer's count for that account (not its count over all accounts,
    // which a peer could otherwise reset with an account of its own).
    void RecordSuccess(const std::string& peer, const CString& account);

private:
    struct Entry {
        int failures = 0;
        TimePoint last{};
    };

    static std::string PairKey(const std::string& peer, const CString& account);
    std::chrono::steady_clock::duration Remaining(const Entry& entry, int allowance,
                                                  TimePoint now) const;
    void DropOld(TimePoint now);

    const Options m_options;
    const Clock m_clock;
    std::mutex m_mutex;
    std::unordered_map<std::string, Entry> m_pairs;  // peer and account
    std::unordered_map<std::string, Entry> m_peers;  // peer over all accounts
};

}  // namespace tessaron::web
