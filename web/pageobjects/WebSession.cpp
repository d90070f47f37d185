/*
 * Keeps signed-in sessions in a table by id and hands them out as shared pointers, so a session in
 * use outlives its removal from the table. Login creates an entry, Find looks it up and renews its
 * idle time, and End, Prune and the limits applied in Login remove entries. The store's mutex
 * guards the table and each session's last use, while a session's own mutex guards its values and
 * attachment. The cookie helpers carry the id to the browser and back, and a separate token pair
 * covers the login form.
 */
#include "web/pageobjects/WebSession.h"

#include <algorithm>

#include "platform/auth/Secret.h"

namespace tessaron::web {
namespace {

// Session ids, CSRF tokens and login tokens all have this size, 64 characters in hex, and
// IsWellFormedId derives its length from it.
constexpr size_t kIdBytes = 32;

// Keys match exactly, case included; SetValue refuses any other key.
bool IsKnownKey(const CString& key) {
    static const char16_t* const kKeys[] = {u"LoginAccount", u"LoginDspName", u"LoginLanguage",
                                            u"LoginIsOut"};
    for (const char16_t* k : kKeys)
        if (key == k) return true;
    return false;
}

}  // namespace

WebSession::WebSession(std::string id, std::string csrfToken, const CString& account, TimePoint now)
    : m_id(std::move(id)),
      m_csrf(std::move(csrfToken)),
      m_account(account),
      m_created(now),
      m_lastUsed(now) {
    // This is a separate copy that SetValue can overwrite. The store's limit per account relies on
    // Account(), which such a write does not change.
    m_values[u"LoginAccount"] = account;
}

bool WebSession::CheckCsrf(std::string_view token) const {
    // Constant time, so that the response time does not tell how much of a guessed token was
    // right.
    return ConstantTimeEquals(token, m_csrf);
}

CString WebSession::GetValue(const CString& key) const {
    std::lock_guard<std::mutex> lock(m_mutex);
    auto it = m_values.find(key);
    return it == m_values.end() ? CString() : it->second;
}

BOOL WebSession::SetValue(const CString& key, const CString& value) {
    if (!IsKnownKey(key)) return FALSE;
    std::lock_guard<std::mutex> lock(m_mutex);
    m_values[key] = value;
    return TRUE;
}

void WebSession::SetAttachment(std::shared_ptr<WebSessionAttachment> attachment) {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_attachment = std::move(attachment);
}

// The caller shares ownership, so the attachment stays alive for it even if it is replaced or the
// session ends meanwhile.
std::shared_ptr<WebSessionAttachment> WebSession::Attachment() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_attachment;
}

CString GetCookieValue(const WebSession* session, const CString& key) {
    return session ? session->GetValue(key) : CString();
}

BOOL SetCookieValue(WebSession* session, const CString& key, const CString& value) {
    return session ? session->SetValue(key, value) : FALSE;
}

// ---------------------------------------------------------------------------------------------
WebSessionStore::WebSessionStore(Options options, const RuntimeClock& clock)
    : m_options(options), m_clock(clock) {}

// Reads m_lastUsed, so the store's lock must be held. With the default options a session used
// every minute still ends after 12 hours, and an idle one is expired at exactly 20 minutes.
bool WebSessionStore::Expired(const WebSession& session, WebSession::TimePoint now) const {
    return now - session.m_lastUsed >= m_options.idle ||
           now - session.m_created >= m_options.lifetime;
}

// Upper-case hex is refused, so ids have to be generated in lower case to be found again.
bool WebSessionStore::IsWellFormedId(std::string_view id) {
    return id.size() == kIdBytes * 2 && std::all_of(id.begin(), id.end(), [](char c) {
               return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f');
           });
}

std::shared_ptr<WebSession> WebSessionStore::Login(std::string_view previousId,
                                                   const CString& account) {
    const auto now = m_clock.Steady();
    std::string id = RandomHex(kIdBytes);
    auto session = std::make_shared<WebSession>(id, RandomHex(kIdBytes), account, now);
    // Sessions that end here go after the lock: ending one closes its server connection.
    std::vector<std::shared_ptr<WebSession>> ended;
    // Locals are destroyed in reverse order: the lock, declared after `ended`, is released before
    // the sessions collected there are let go.
    std::lock_guard<std::mutex> lock(m_mutex);
    // Removed before the account's sessions are counted, so that signing in again from one browser
    // does not push out another.
    if (!previousId.empty()) m_sessions.erase(std::string(previousId));
    // One account keeps at most maxPerAccount sessions (each holds a server connection): its
    // oldest end, so that logging in again and again pins nothing.
    std::vector<std::unordered_map<std::string, std::shared_ptr<WebSession>>::iterator> own;
    // The iterators stay valid while others are erased, since an unordered_map erase invalidates
    // just the erased element's; nothing is inserted until they are done with.
    for (auto it = m_sessions.begin(); it != m_sessions.end(); ++it)
        if (it->second->Account().CompareNoCase(account) == 0) own.push_back(it);
    if (own.size() >= std::max<size_t>(1, m_options.maxPerAccount)) {
        std::sort(own.begin(), own.end(), [](const auto& a, const auto& b) {
            return a->second->Created() < b->second->Created();
        });
        // Leaves room for the new session: with a limit of 20 and 20 held, 20 - 20 + 1 = 1 is
        // dropped. A limit of 0 counts as 1.
        const size_t drop = own.size() - std::max<size_t>(1, m_options.maxPerAccount) + 1;
        for (size_t i = 0; i < drop; ++i) {
            ended.push_back(own[i]->second);
            m_sessions.erase(own[i]);
        }
    }
    while (m_sessions.count(id)) {  // 256 random bits do not collide; the loop only proves it
        id = RandomHex(kIdBytes);
        // The id of a session is const, so a new id needs a new object; the CSRF token is carried
        // over.
        session = std::make_shared<WebSession>(id, session->CsrfToken(), account, now);
    }
    // Expired sessions go first, and live ones only if the table is still full. The emptiness test
    // ends the second loop when maxSessions is 0.
    if (m_sessions.size() >= m_options.maxSessions) {
        for (auto it = m_sessions.begin(); it != m_sessions.end();)
            it = Expired(*it->second, now) ? m_sessions.erase(it) : std::next(it);
        while (!m_sessions.empty() && m_sessions.size() >= m_options.maxSessions) {
            auto oldest = std::min_element(m_sessions.begin(), m_sessions.end(),
                                           [](const auto& a, const auto& b) {
                                               return a.second->m_lastUsed < b.second->m_lastUsed;
                                           });
            m_sessions.erase(oldest);
        }
    }
    m_sessions.emplace(id, session);
    return session;
}

std::shared_ptr<WebSession> WebSessionStore::Find(std::string_view id) {
    // Malformed input is turned away before it costs a lock or a lookup.
    if (!IsWellFormedId(id)) return nullptr;
    const auto now = m_clock.Steady();
    std::lock_guard<std::mutex> lock(m_mutex);
    auto it = m_sessions.find(std::string(id));
    if (it == m_sessions.end()) return nullptr;
    // Must come before m_lastUsed is renewed, or an idle session would be revived by the very
    // request that should find it expired.
    if (Expired(*it->second, now)) {
        m_sessions.erase(it);
        return nullptr;
    }
    it->second->m_lastUsed = now;
    return it->second;
}

// An unknown id is ignored.
void WebSessionStore::End(std::string_view id) {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_sessions.erase(std::string(id));
}

// Find removes an expired session only when its id is presented again, so those of browsers that
// never return need a sweep like this one.
size_t WebSessionStore::Prune() {
    const auto now = m_clock.Steady();
    std::lock_guard<std::mutex> lock(m_mutex);
    for (auto it = m_sessions.begin(); it != m_sessions.end();)
        it = Expired(*it->second, now) ? m_sessions.erase(it) : std::next(it);
    return m_sessions.size();
}

// Copies the pointers under the lock, so the caller can walk the list without holding up logins
// and lookups.
std::vector<std::shared_ptr<WebSession>> WebSessionStore::Sessions() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    std::vector<std::shared_ptr<WebSession>> out;
    out.reserve(m_sessions.size());
    for (const auto& [id, session] : m_sessions) out.push_back(session);
    return out;
}

// Expired sessions that have not been removed yet are counted too.
size_t WebSessionStore::Count() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_sessions.size();
}

http::HttpCookie WebSessionStore::SessionCookie(const WebSession& session, bool secure) {
    http::HttpCookie c;
    c.name = kSessionCookie;
    c.value = session.Id();
    c.secure = secure;
    c.httpOnly = true;
    c.sameSite = http::SameSite::Lax;
    return c;
}

http::HttpCookie WebSessionStore::ClearedSessionCookie(bool secure) {
    http::HttpCookie c;
    c.name = kSessionCookie;
    c.secure = secure;
    // A Max-Age of zero makes the browser discard its cookie of this name.
    c.maxAgeSeconds = 0;
    return c;
}

std::string WebSessionStore::SessionIdOf(const http::HttpRequest& request) {
    const std::string id = request.Cookie(kSessionCookie);
    // A well-formed id need not belong to a session; only Find decides that. An empty result can
    // go straight to Login, which then ends no previous session.
    return IsWellFormedId(id) ? id : std::string();
}

std::string NewLoginToken() {
    return RandomHex(kIdBytes);
}

http::HttpCookie LoginTokenCookie(const std::string& token, bool secure) {
    http::HttpCookie c;
    c.name = kLoginTokenCookie;
    c.value = token;
    c.secure = secure;
    // Browsers leave a Strict cookie out of cross-site requests, so a form posted from another
    // site arrives without it and fails CheckLoginToken.
    c.sameSite = http::SameSite::Strict;
    return c;
}

bool CheckLoginToken(const http::HttpRequest& request, std::string_view formToken) {
    const std::string cookie = request.Cookie(kLoginTokenCookie);
    // The form test comes first because a missing cookie and an empty field would otherwise
    // compare as equal.
    return WebSessionStore::IsWellFormedId(cookie) && ConstantTimeEquals(cookie, formToken);
}

}  // namespace tessaron::web
