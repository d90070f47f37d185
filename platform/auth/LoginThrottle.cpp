#include "platform/auth/LoginThrottle.h"

namespace tessaron {

LoginThrottle::LoginThrottle(int accountLimit, int peerLimit, Duration window,
                             const RuntimeClock& clock)
    : clock_(clock), accountLimit_(accountLimit), peerLimit_(peerLimit), window_(window) {}

std::string LoginThrottle::PairKey(const std::string& peer, const std::string& account) {
    // The address holds no NUL, so the pair cannot be confused with another.
    std::string key = peer;
    key.push_back('\0');
    for (char c : account)
        key.push_back(c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c);
    return key;
}

bool LoginThrottle::Counter::Reached(const std::string& key, int limit, Time now, Duration window) {
    if (limit <= 0) return false;
    auto it = failures_.find(key);
    if (it == failures_.end()) return false;
    auto& times = it->second;
    while (!times.empty() && now - times.front() >= window) times.pop_front();
    return static_cast<int>(times.size()) >= limit;
}

void LoginThrottle::Counter::Add(const std::string& key, int limit, Time now) {
    if (limit <= 0) return;
    auto& times = failures_[key];
    times.push_back(now);
    while (static_cast<int>(times.size()) > limit) times.pop_front();
}

void LoginThrottle::Counter::Prune(Time now, Duration window) {
    for (auto it = failures_.begin(); it != failures_.end();) {
        auto& times = it->second;
        while (!times.empty() && now - times.front() >= window) times.pop_front();
        it = times.empty() ? failures_.erase(it) : std::next(it);
    }
}

void LoginThrottle::Prune(Time now) {
    // Dropping whole entries now and then keeps the tables as small as the recent failures.
    if (now - lastPrune_ < window_) return;
    lastPrune_ = now;
    peers_.Prune(now, window_);
    pairs_.Prune(now, window_);
}

LoginThrottle::Lock LoginThrottle::Check(const std::string& peer, const std::string& account) {
    std::lock_guard lock(mutex_);
    const Time now = clock_.Steady();
    Prune(now);
    if (peers_.Reached(peer, peerLimit_, now, window_)) return Lock::kPeer;
    if (pairs_.Reached(PairKey(peer, account), accountLimit_, now, window_)) return Lock::kAccount;
    return Lock::kNone;
}

void LoginThrottle::RecordFailure(const std::string& peer, const std::string& account) {
    std::lock_guard lock(mutex_);
    const Time now = clock_.Steady();
    peers_.Add(peer, peerLimit_, now);
    pairs_.Add(PairKey(peer, account), accountLimit_, now);
}

void LoginThrottle::RecordSuccess(const std::string& peer, const std::string& account) {
    std::lock_guard lock(mutex_);
    pairs_.Erase(PairKey(peer, account));
}

}  // namespace tessaron
