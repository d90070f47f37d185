// Counts failed logins per peer address and per (peer address, account), and refuses further
// attempts from a peer that collected `peerLimit` failures within `window`, or of an account from
// a peer that collected `accountLimit` failures for it, until the oldest of them leaves the
// window. Guessing passwords therefore costs the caller time instead of the server's one worker.
// Failures count only against the address they came from: a stranger cannot lock out the same
// account logging in from elsewhere.
//
// Thread-safety: none; the server's logins all run on its worker thread.
#pragma once

#include <chrono>
#include <deque>
#include <string>
#include <unordered_map>

namespace tessaron {

class LoginThrottle {
public:
    using Clock = std::chrono::steady_clock;

    // What refuses a login from now on.
    enum class Lock { kNone, kPeer, kAccount };

    // A limit of 0 or below never locks.
    LoginThrottle(int accountLimit = 10, int peerLimit = 100,
                  Clock::duration window = std::chrono::minutes(10));

    // Accounts compare without regard to the case of A to Z, as the users table does.
    Lock Check(const std::string& peer, const std::string& account, Clock::time_point now);
    void RecordFailure(const std::string& peer, const std::string& account, Clock::time_point now);
    // Clears the failures of the account from that peer; the peer's own count stays, so that a
    // login of one's own account does not reset the guessing of others.
    void RecordSuccess(const std::string& peer, const std::string& account);

private:
    // Failure times per key, the oldest first.
    class Counter {
    public:
        bool Reached(const std::string& key, int limit, Clock::time_point now,
                     Clock::duration window);
        void Add(const std::string& key, int limit, Clock::time_point now);
        void Erase(const std::string& key) { failures_.erase(key); }
        void Prune(Clock::time_point now, Clock::duration window);

    private:
        std::unordered_map<std::string, std::deque<Clock::time_point>> failures_;
    };

    static std::string PairKey(const std::string& peer, const std::string& account);
    void Prune(Clock::time_point now);

    int accountLimit_;
    int peerLimit_;
    Clock::duration window_;
    Counter peers_;
    Counter pairs_;
    Clock::time_point lastPrune_{};
};

}  // namespace tessaron
