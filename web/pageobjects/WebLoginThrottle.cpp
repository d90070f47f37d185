/*
 * Counts failed logins in two tables, one by peer and account and one by peer alone, and turns the
 * counts into a waiting time. A caller asks RetryAfter before checking a password and reports the
 * outcome with RecordFailure or RecordSuccess. A third table holds the tokens of known browsers,
 * whose attempts bypass the other two. One mutex guards all three tables, and the private helpers
 * that touch them expect it to be held.
 */
#include "web/pageobjects/WebLoginThrottle.h"

#include <algorithm>

#include "platform/auth/Secret.h"

namespace tessaron::web {

// The clock is kept by reference and must outlive the throttle.
WebLoginThrottle::WebLoginThrottle(Options options, const RuntimeClock& clock)
    : m_options(options), m_clock(clock) {}

std::string WebLoginThrottle::PairKey(const std::string& peer, const CString& account) {
    // Accounts compare without regard to the case of A-Z, as the users table does.
    std::string key = peer + '\n' + account.ToUtf8();
    for (size_t i = peer.size() + 1; i < key.size(); ++i)
        if (key[i] >= 'A' && key[i] <= 'Z') key[i] = static_cast<char>(key[i] - 'A' + 'a');
    return key;
}

std::chrono::steady_clock::duration WebLoginThrottle::Remaining(const Entry& entry, int allowance,
                                                                TimePoint now) const {
    if (entry.failures <= allowance || now - entry.last >= m_options.forget) return {};
    using Duration = std::chrono::steady_clock::duration;
    // With an allowance of 3 and a base of one second, the 4th failure gives 0 doublings and 1 s,
    // the 7th gives 3 doublings and 8 s. The cap of 30 keeps the shift and the product in range
    // for such a base before maxDelay is applied.
    const int doublings = std::min(entry.failures - allowance - 1, 30);
    Duration delay = std::chrono::duration_cast<Duration>(m_options.baseDelay) * (1LL << doublings);
    delay = std::min<Duration>(delay, m_options.maxDelay);
    // The delay runs from the last failure, so time already waited is taken off.
    const TimePoint until = entry.last + delay;
    return until > now ? Duration(until - now) : Duration{};
}

namespace {

// Must fold as PairKey does, so that tokens and counts agree on which accounts are the same.
std::string Lower(const CString& account) {
    std::string text = account.ToUtf8();
    for (char& c : text)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return text;
}

}  // namespace

WebLoginThrottle::KnownBrowser* WebLoginThrottle::Known(const std::string& browser,
                                                        const CString& account, TimePoint now) {
    if (browser.empty()) return nullptr;
    auto it = m_browsers.find(browser);
    if (it == m_browsers.end()) return nullptr;
    // An expired token is removed when it is next presented; a token that belongs to another
    // account is left in place. The pointer returned below is good only until its entry is erased.
    if (now - it->second.issued >= m_options.knownBrowserLifetime) {
        m_browsers.erase(it);
        return nullptr;
    }
    return it->second.account == Lower(account) ? &it->second : nullptr;
}

long long WebLoginThrottle::RetryAfter(const std::string& peer, const CString& account,
                                       const std::string& browser) {
    const auto now = m_clock.Steady();
    std::lock_guard<std::mutex> lock(m_mutex);
    if (Known(browser, account, now)) return 0;  // its own failures revoke it instead
    // The longer of the two waits applies; they are not added together.
    std::chrono::steady_clock::duration wait{};
    if (auto it = m_pairs.find(PairKey(peer, account)); it != m_pairs.end())
        wait = std::max(wait, Remaining(it->second, m_options.freePerAccount, now));
    if (auto it = m_peers.find(peer); it != m_peers.end())
        wait = std::max(wait, Remaining(it->second, m_options.freePerPeer, now));
    if (wait <= std::chrono::steady_clock::duration::zero()) return 0;
    const auto seconds = std::chrono::ceil<std::chrono::seconds>(wait);
    return std::max<long long>(1, seconds.count());
}

void WebLoginThrottle::DropOld(TimePoint now) {
    // Forgotten entries go first, so that live counts are evicted only if the table is still too
    // large.
    for (auto* table : {&m_pairs, &m_peers}) {
        for (auto it = table->begin(); it != table->end();)
            it = now - it->second.last >= m_options.forget ? table->erase(it) : std::next(it);
        while (table->size() > m_options.maxEntries) {
            auto oldest = std::min_element(
                table->begin(), table->end(),
                [](const auto& a, const auto& b) { return a.second.last < b.second.last; });
            table->erase(oldest);
        }
    }
}

void WebLoginThrottle::RecordFailure(const std::string& peer, const CString& account,
                                     const std::string& browser) {
    const auto now = m_clock.Steady();
    std::lock_guard<std::mutex> lock(m_mutex);
    if (KnownBrowser* known = Known(browser, account, now)) {
        // With an allowance of 3, the fourth failure erases the token. `known` dangles after that,
        // hence the immediate return, which also leaves the address's counts untouched.
        if (++known->failures > m_options.freePerAccount) m_browsers.erase(browser);
        return;
    }
    for (auto [table, key] :
         {std::pair{&m_pairs, PairKey(peer, account)}, std::pair{&m_peers, peer}}) {
        Entry& e = (*table)[key];
        // An old entry may still be in the table, since DropOld runs only when a table is over its
        // limit; its count restarts here.
        if (e.failures > 0 && now - e.last >= m_options.forget) e.failures = 0;
        // The ceiling prevents overflow under endless failures.
        if (e.failures < 1000) ++e.failures;
        e.last = now;
    }
    if (m_pairs.size() > m_options.maxEntries || m_peers.size() > m_options.maxEntries)
        DropOld(now);
}

std::string WebLoginThrottle::RecordSuccess(const std::string& peer, const CString& account,
                                            const std::string& browser) {
    const auto now = m_clock.Steady();
    std::lock_guard<std::mutex> lock(m_mutex);
    m_pairs.erase(PairKey(peer, account));
    // A success resets the failures but not `issued`, so a token's lifetime runs from its creation
    // however often it is used.
    if (KnownBrowser* known = Known(browser, account, now)) {
        known->failures = 0;
        return browser;
    }
    // Makes room before inserting: with a limit of 5 and 5 tokens held, one goes and the new one
    // brings the table back to 5.
    if (m_browsers.size() >= m_options.maxEntries) {
        for (auto it = m_browsers.begin(); it != m_browsers.end();)
            it = now - it->second.issued >= m_options.knownBrowserLifetime ? m_browsers.erase(it)
                                                                           : std::next(it);
        while (m_browsers.size() >= m_options.maxEntries) {
            auto oldest = std::min_element(
                m_browsers.begin(), m_browsers.end(),
                [](const auto& a, const auto& b) { return a.second.issued < b.second.issued; });
            m_browsers.erase(oldest);
        }
    }
    std::string token = RandomHex(32);
    m_browsers[token] = {Lower(account), 0, now};
    return token;
}

}  // namespace tessaron::web
