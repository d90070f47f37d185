// Logging in and off (WebApp.h): the login form and its post, which kaServer checks, and the end
// of a session.
#include "foundation/client/BPConnection.h"
#include "platform/log/EventLog.h"
#include "web/server/RouteHelpers.h"
#include "web/server/WebApp.h"
#include "web/server/WebEvents.h"

namespace tessaron::web {
namespace {

using client::CBPConnection;
using client::CUser;

// The cookie of a browser known for an account (WebLoginThrottle).
constexpr char kKnownBrowserCookie[] = "TessaronKnown";

// What kaServer said to a login: the session's connection and user record when it admitted the
// account; a transport error when it could not be asked.
struct Admission {
    CBPConnection connection;
    CUser user;
    bool admitted = false;
    DWORD transportError = 0;
    CString errorText;
};

// kaServer checks the password in one request, told the browser's address (what it counts
// failures against); an unknown account costs it what a known one costs, so that the time of the
// answer tells nothing about which accounts exist.
Admission Admit(const WebAppOptions& options, const CString& account, const CString& password,
                const std::string& peer, bool sa) {
    const CString host = CString::FromUtf8(options.config.serverHost);
    const unsigned port = options.config.serverPort;
    const CString key = CString::FromUtf8(options.trustedKey);
    Admission result;
    CBPConnection& connection = result.connection;
    try {
        CBPConnection check;
        check.Open(host, account, password, port, 1, key, CString::FromUtf8(peer));
        if (sa) {
            // The super administrator is never admitted by account alone: its session ends with
            // this connection.
            connection = check;
        } else {
            // The session's connection is opened by account, its password not kept; the stamp
            // it gets lets it reopen under the credentials the browser signed in with.
            const CString checked = check.GetAccount().IsEmpty() ? account : check.GetAccount();
            check.Close();
            connection.OpenByAccount(host, checked, key, port, CString::FromUtf8(peer));
        }
        result.user.Open(connection,
                         connection.GetAccount().IsEmpty() ? account : connection.GetAccount());
        result.admitted = result.user.IsValid() != FALSE;
    } catch (const CBPException& e) {
        // An unknown account or a refused login is one failure like any other; a link that
        // failed is kaServer's silence.
        if (IsTransportError(e.GetErrCode())) {
            result.transportError = e.GetErrCode();
            result.errorText = e.GetRealErrText();
        }
    }
    if (!result.admitted) connection.Close();
    return result;
}

}  // namespace

void WebApp::SendLoginForm(const http::HttpRequest& request, http::HttpResponse& response,
                           const CString& next, const CString& account, const PageMessage& message,
                           int status) {
    const std::string token = NewLoginToken();
    response.cookies.push_back(LoginTokenCookie(token, request.secure));
    PageContext context;
    context.prefix = CString::FromUtf8(m_options.config.pathPrefix);
    Html(response,
         RenderDocument(context, Text(context.language, WebText::kLogin),
                        RenderLoginBody(context, token, next, account, message)),
         status);
}

void WebApp::LoginPage(const http::HttpRequest& request, http::HttpResponse& response) {
    CString next = CString::FromUtf8(request.Query("next"));
    if (!IsLocalPath(next)) next.Empty();
    PageContext context;
    const PageMessage message =
        request.Query("ended") == "1"
            ? PageMessage::Warning(Text(context.language, WebText::kSessionEnded))
            : PageMessage();
    SendLoginForm(request, response, next, CString(), message, 200);
}

void WebApp::LoginPost(const http::HttpRequest& request, http::HttpResponse& response) {
    if (!CheckLoginToken(request, request.Form("token"))) return Forbidden(response);
    const CString account = Trimmed(request.Form("account"));
    CString next = CString::FromUtf8(request.Form("next"));
    if (!IsLocalPath(next)) next.Empty();
    PageContext context;
    const PageMessage failed = PageMessage::Error(Text(context.language, WebText::kLoginFailed));
    const std::string peer = ClientAddress(request);
    const std::string browser = request.Cookie(kKnownBrowserCookie);
    if (const long long wait = m_throttle.RetryAfter(peer, account, browser); wait > 0) {
        CString message;
        message.Format(Text(context.language, WebText::kLoginWait), static_cast<int>(wait));
        response.AddHeader("Retry-After", std::to_string(wait));
        return SendLoginForm(request, response, next, account, PageMessage::Warning(message), 429);
    }
    if (account.IsEmpty()) return SendLoginForm(request, response, next, account, failed, 200);

    const bool sa = account.CompareNoCase(u"sa") == 0;
    const Admission admission =
        Admit(m_options, account, CString::FromUtf8(request.Form("password")), peer, sa);
    if (admission.transportError != 0) {
        Html(
            response,
            RenderDocument(context, Text(context.language, WebText::kError),
                           RenderErrorBody(context, admission.transportError, admission.errorText)),
            502);
        return;
    }
    if (!admission.admitted) {
        m_throttle.RecordFailure(peer, account, browser);
        const std::string strings[] = {account.ToUtf8(), peer};
        LogEvent(kEventWebLoginFailed, {}, strings);
        return SendLoginForm(request, response, next, account, failed, 200);
    }
    // The browser is known for the account from now on: strangers at its address do not keep
    // it out.
    http::HttpCookie known;
    known.name = kKnownBrowserCookie;
    known.value = m_throttle.RecordSuccess(peer, account, browser);
    known.path = m_options.config.pathPrefix.empty() ? "/" : m_options.config.pathPrefix + "/";
    known.secure = request.secure;
    known.sameSite = http::SameSite::Strict;
    known.maxAgeSeconds = 30LL * 24 * 3600;
    response.cookies.push_back(known);
    BeginSession(request, response, admission.connection, admission.user, peer, next, sa);
}

void WebApp::BeginSession(const http::HttpRequest& request, http::HttpResponse& response,
                          const CBPConnection& connection, const CUser& user,
                          const std::string& peer, const CString& next, bool sa) {
    // kaServer answers, so it may take the pages' address now if it could not when the tier
    // started.
    if (!m_address.Told()) m_address.TellServer();
    auto session = m_sessions.Login(WebSessionStore::SessionIdOf(request), user.USER_Account);
    session->SetValue(u"LoginDspName", user.GetDisplayName());
    session->SetValue(u"LoginLanguage", user.USER_Language);
    session->SetValue(u"LoginIsOut", user.USER_IsOut ? u"Y" : u"N");
    auto link = std::make_shared<ServerLink>(m_linkSettings, connection, user, !sa, peer);
    link->SetCredentialStamp(connection.GetCredentialStamp());
    session->SetAttachment(link);
    response.cookies.push_back(WebSessionStore::SessionCookie(*session, request.secure));
    // The login form's token has served.
    http::HttpCookie cleared = LoginTokenCookie(std::string(), request.secure);
    cleared.maxAgeSeconds = 0;
    response.cookies.push_back(cleared);
    response.Redirect(next.IsEmpty() ? PathOf("/") : next.ToUtf8());

    std::lock_guard<std::mutex> lock(m_pruneMutex);
    const auto now = m_options.clock->Steady();
    if (now - m_lastPrune > std::chrono::minutes(1)) {
        m_lastPrune = now;
        m_sessions.Prune();
    }
}

void WebApp::LogoffPage(Call& call) {
    Send(call, Text(call.context.language, WebText::kLogoff), RenderLogoffBody(call.context));
}

void WebApp::LogoffPost(const http::HttpRequest& request, http::HttpResponse& response) {
    const std::string id = WebSessionStore::SessionIdOf(request);
    auto session = m_sessions.Find(id);
    if (!session || !session->CheckCsrf(request.Form("csrf"))) return Forbidden(response);
    m_sessions.End(id);  // the session's connection closes with it
    response.cookies.push_back(WebSessionStore::ClearedSessionCookie(request.secure));
    response.Redirect(PathOf("/login"));
}

}  // namespace tessaron::web
