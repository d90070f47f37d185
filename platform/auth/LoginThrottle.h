// Counts failed logins per peer address and per (peer address, account), and refuses further
// attempts from a peer that collected `peerLimit` failures within `window`, or of an account from
// a peer that collected `accountLimit` failures for it, until the oldest of them leaves the
// window. Guessing passwords therefore costs the caller time instead of the server's one worker.
// Failures count only against the address they came from: a stranger cannot lock out the same
// account logging in from elsewhere.
//
// The times are the steady times of the clock it is given.
//
// Thread-safety: any thread (the worker's logins, a password check of a write on a writer lane).
#pragma once

#include <chrono>
#include <deque>
#include <mutex>
#include <string>
#include <unordered_map>

#include "platform/time/Clock.h"

namespace tessaron {

class LoginThrottle {
public:
    using Time = RuntimeClock::SteadyTime;
    using Duration = Time::duration;

    // What refuses a login from now on.
    enum class Lock { kNone, kPeer, kAccount };

    // A limit of 0 or below never locks.
    LoginThrottle(int accountLimit = 10, int peerLimit = 100,
                  Duration window = std::chrono::minutes(10),
                  const RuntimeClock& clock = GetSystemClock());

    // The clock the failures are timed by.
    const RuntimeClock& Clock() const { return m_clock; }

    // Accounts compare without regard to the case of A to Z, as the users table does.
    Lock Check(const std::string& peer, const std::string& account);
    void RecordFailure(const std::string& peer, const std::string& account);
    // Clears the failures of the account from that peer; the peer's own count stays, so that a
    // login of one's own account does not reset the guessing of others.
    void RecordSuccess(const std::string& peer, const std::string& account);

private:
    // Failure times per key, the oldest first.
    class Counter {
    public:
        bool Reached(const std::string& key, int limit, Time now, Duration window);
        void Add(const std::string& key, int limit, Time now);
        void Erase(const std::string& key) { m_failures.erase(key); }
        void Prune(Time now, Duration window);

    private:
        std::unordered_map<std::string, std::deque<Time>> m_failures;
    };

    static std::string PairKey(const std::string& peer, const std::string& account);
    void Prune(Time now);

    std::mutex m_mutex;
    const RuntimeClock& m_clock;
    int m_accountLimit;
    int m_peerLimit;
    Duration m_window;
    Counter m_peers;
    Counter m_pairs;
    Time m_lastPrune{};
};

}  // namespace tessaron
