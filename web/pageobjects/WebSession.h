// Web sessions: the browser's cookie "KalumbraWeb" holds only an opaque session id (32 random
// bytes in hex); what the pages keep of a signed-in user (account, display name, language, out of
// office) lives in the session on the server, with the session's CSRF token.
//
// Ids are secrets: nothing here writes one to a log or an error text. A login always gets a new
// id, so an id a stranger planted before the login is worth nothing after it.
//
// Thread-safety: the store is safe to use from several threads; a session's values are guarded by
// the session itself.
#pragma once

#include <chrono>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "platform/http/HttpServer.h"
#include "platform/text/String.h"
#include "platform/text/Types.h"
#include "platform/time/Clock.h"

namespace tessaron::web {

inline constexpr char kSessionCookie[] = "KalumbraWeb";
inline constexpr char kLoginTokenCookie[] = "KalumbraLogin";

// What a program keeps with a session beyond the pages' keys (the web tier's server link); it
// goes when the session goes.
class WebSessionAttachment {
public:
    virtual ~WebSessionAttachment() = default;
};

class WebSession {
public:
    using TimePoint = std::chrono::steady_clock::time_point;

    WebSession(std::string id, std::string csrfToken, const CString& account, TimePoint now);

    const std::string& Id() const { return m_id; }
    const std::string& CsrfToken() const { return m_csrf; }
    // The account the session was opened for; it never changes.
    const CString& Account() const { return m_account; }
    // True when `token` is this session's CSRF token (compared in constant time).
    bool CheckCsrf(std::string_view token) const;

    // The pages' keys: "LoginAccount", "LoginDspName", "LoginLanguage", "LoginIsOut". Empty when
    // unset; "LoginPWD" is never kept (reads empty, writes are refused).
    CString GetValue(const CString& key) const;
    BOOL SetValue(const CString& key, const CString& value);

    TimePoint Created() const { return m_created; }

    void SetAttachment(std::shared_ptr<WebSessionAttachment> attachment);
    std::shared_ptr<WebSessionAttachment> Attachment() const;

private:
    friend class WebSessionStore;

    const std::string m_id;
    const std::string m_csrf;
    const CString m_account;
    const TimePoint m_created;
    TimePoint m_lastUsed;  // guarded by the store's lock
    mutable std::mutex m_mutex;
    std::map<CString, CString> m_values;
    std::shared_ptr<WebSessionAttachment> m_attachment;
};

// The readers and writers of the pages' keys, over the request's session (none: empty / FALSE).
CString GetCookieValue(const WebSession* session, const CString& key);
BOOL SetCookieValue(WebSession* session, const CString& key, const CString& value);

class WebSessionStore {
public:
    struct Options {
        std::chrono::seconds idle{20 * 60};  // ends after this long without a request
        std::chrono::seconds lifetime{12 *
                                      3600};  // ends this long after the login whatever happens
        size_t maxSessions = 10000;           // beyond it the least recently used session ends
        size_t maxPerAccount = 20;            // beyond it the account's oldest session ends
    };

    // Sessions age by the clock's steady time.
    explicit WebSessionStore(Options options, const RuntimeClock& clock = GetSystemClock());

    // A new session for the account, with a new id and CSRF token; the session the browser came
    // with (`previousId`, may be empty) ends, so every login gets a new id.
    std::shared_ptr<WebSession> Login(std::string_view previousId, const CString& account);
    // The live session of that id, which counts as used now; none for an unknown, malformed or
    // expired id (an expired one is removed).
    std::shared_ptr<WebSession> Find(std::string_view id);
    void End(std::string_view id);
    // Removes every expired session; returns how many are left.
    size_t Prune();
    // The live sessions, as they are now.
    std::vector<std::shared_ptr<WebSession>> Sessions() const;
    size_t Count() const;

    // The session cookie: HttpOnly, SameSite=Lax, Secure over TLS, no expiry (ends with the
    // browser).
    static http::HttpCookie SessionCookie(const WebSession& session, bool secure);
    // The cookie that removes the session cookie from the browser.
    static http::HttpCookie ClearedSessionCookie(bool secure);
    // The session id a request carries (its first "KalumbraWeb" cookie); empty when none or not of
    // the form of an id, such as an old "LoginAccount=..." cookie.
    static std::string SessionIdOf(const http::HttpRequest& request);
    static bool IsWellFormedId(std::string_view id);

private:
    bool Expired(const WebSession& session, WebSession::TimePoint now) const;

    const Options m_options;
    const RuntimeClock& m_clock;
    mutable std::mutex m_mutex;
    std::unordered_map<std::string, std::shared_ptr<WebSession>> m_sessions;
};

// The login form's own CSRF token, before there is a session: the form carries it in a field and
// the browser in the cookie "KalumbraLogin" (HttpOnly, SameSite=Strict); a post counts only when
// the two are the same well-formed token.
std::string NewLoginToken();
http::HttpCookie LoginTokenCookie(const std::string& token, bool secure);
bool CheckLoginToken(const http::HttpRequest& request, std::string_view formToken);

}  // namespace tessaron::web
