/*
 * Keeps failure times in two tables, one by peer and one by peer and account, under a single
 * mutex. A login first asks Check, then reports its outcome with RecordFailure or RecordSuccess;
 * Check itself counts nothing. Times that have left the window are dropped when a key is looked
 * up, and whole tables are swept from Check at most once per window.
 */
#include "platform/auth/LoginThrottle.h"

namespace tessaron {

LoginThrottle::LoginThrottle(int accountLimit, int peerLimit, Duration window,
                             const RuntimeClock& clock)
    : m_clock(clock), m_accountLimit(accountLimit), m_peerLimit(peerLimit), m_window(window) {}

std::string LoginThrottle::PairKey(const std::string& peer, const std::string& account) {
    // The address holds no NUL, so the pair cannot be confused with another.
    std::string key = peer;
    key.push_back('\0');
    // Folding A to Z makes "Alice" and "ALICE" share one count; other bytes stay as they are.
    for (char c : account)
        key.push_back(c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c);
    return key;
}

// Drops expired times from the front, which works because they are stored oldest first. A failure
// exactly one window old no longer counts.
bool LoginThrottle::Counter::Reached(const std::string& key, int limit, Time now, Duration window) {
    if (limit <= 0) return false;
    auto it = m_failures.find(key);
    if (it == m_failures.end()) return false;
    auto& times = it->second;
    while (!times.empty() && now - times.front() >= window) times.pop_front();
    return static_cast<int>(times.size()) >= limit;
}

void LoginThrottle::Counter::Add(const std::string& key, int limit, Time now) {
    if (limit <= 0) return;
    auto& times = m_failures[key];
    // The newest `limit` times are enough to decide a lock, so memory per key stays bounded. With
    // limit 3 and failures at 0, 1, 2 and 3 s, those at 1, 2 and 3 remain.
    times.push_back(now);
    while (static_cast<int>(times.size()) > limit) times.pop_front();
}

void LoginThrottle::Counter::Prune(Time now, Duration window) {
    for (auto it = m_failures.begin(); it != m_failures.end();) {
        auto& times = it->second;
        while (!times.empty() && now - times.front() >= window) times.pop_front();
        // erase returns the next entry, so the loop never steps from a removed one.
        it = times.empty() ? m_failures.erase(it) : std::next(it);
    }
}

// Takes no lock itself: Check already holds the mutex, which is not recursive.
void LoginThrottle::Prune(Time now) {
    // Dropping whole entries now and then keeps the tables as small as the recent failures.
    if (now - m_lastPrune < m_window) return;
    m_lastPrune = now;
    m_peers.Prune(now, m_window);
    m_pairs.Prune(now, m_window);
}

LoginThrottle::Lock LoginThrottle::Check(const std::string& peer, const std::string& account) {
    std::lock_guard lock(m_mutex);
    const Time now = m_clock.Steady();
    Prune(now);
    // The peer is tested first, so kPeer is the answer when both limits are reached.
    if (m_peers.Reached(peer, m_peerLimit, now, m_window)) return Lock::kPeer;
    if (m_pairs.Reached(PairKey(peer, account), m_accountLimit, now, m_window))
        return Lock::kAccount;
    return Lock::kNone;
}

void LoginThrottle::RecordFailure(const std::string& peer, const std::string& account) {
    std::lock_guard lock(m_mutex);
    const Time now = m_clock.Steady();
    m_peers.Add(peer, m_peerLimit, now);
    m_pairs.Add(PairKey(peer, account), m_accountLimit, now);
}

void LoginThrottle::RecordSuccess(const std::string& peer, const std::string& account) {
    std::lock_guard lock(m_mutex);
    m_pairs.Erase(PairKey(peer, account));
}

}  // namespace tessaron
