// Logging in and off (Routes.h): the login form and its post, which kaServer checks, and the end
// of a session.
#include "foundation/client/BPConnection.h"
#include "platform/log/EventLog.h"
#include "web/server/RouteHelpers.h"
#include "web/server/Routes.h"
#include "web/server/WebApp.h"
#include "web/server/WebEvents.h"
#include "web/server/WebPages.h"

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
    std::size_t node = 0;  // where it was opened
    bool admitted = false;
    DWORD transportError = 0;
    CString errorText;
};

// kaServer checks the password in one request, told the browser's address (what it counts
// failures against); an unknown account costs it what a known one costs, so that the time of the
// answer tells nothing about which accounts exist. The session goes to the node a new session
// takes (ServerNodes.h); a node that cannot be reached gives way to the next.
Admission Admit(WebApp& app, const CString& account, const CString& password,
                const std::string& peer, bool sa) {
    const CString key = CString::FromUtf8(app.Options().trustedKey);
    Admission result;
    CBPConnection& connection = result.connection;
    try {
        result.node = app.Nodes().Open([&](const ServerNode& node) {
            const CString host = CString::FromUtf8(node.host);
            CBPConnection check;
            try {
                check.Open(host, account, password, node.port, 1, key, CString::FromUtf8(peer));
                if (sa) {
                    // The super administrator is never admitted by account alone: its session
                    // ends with this connection.
                    connection = check;
                } else {
                    // The session's connection is opened by account, its password not kept; the
                    // stamp it gets lets it reopen under the credentials the browser signed in
                    // with.
                    const CString checked =
                        check.GetAccount().IsEmpty() ? account : check.GetAccount();
                    check.Close();
                    connection.OpenByAccount(host, checked, key, node.port,
                                             CString::FromUtf8(peer));
                }
                result.user.Open(connection, connection.GetAccount().IsEmpty()
                                                 ? account
                                                 : connection.GetAccount());
            } catch (const CBPException&) {
                check.Close();
                connection.Close();
                throw;
            }
        });
        result.admitted = result.user.IsValid() != FALSE;
    } catch (const CBPException& e) {
        // An unknown account or a refused login is one failure like any other; a link that
        // failed (on every node) is kaServer's silence.
        if (IsTransportError(e.GetErrCode())) {
            result.transportError = e.GetErrCode();
            result.errorText = e.GetRealErrText();
        }
    }
    if (!result.admitted) connection.Close();
    return result;
}

void SendLoginForm(const WebApp& app, const http::HttpRequest& request,
                   http::HttpResponse& response, const CString& next, const CString& account,
                   const PageMessage& message, int status) {
    const std::string token = NewLoginToken();
    response.cookies.push_back(LoginTokenCookie(token, request.secure));
    PageContext context;
    context.prefix = CString::FromUtf8(app.Options().config.pathPrefix);
    Html(response,
         RenderDocument(context, Text(context.language, WebText::kLogin),
                        RenderLoginBody(context, token, next, account, message)),
         status);
}

// The new session of an account kaServer admitted: its cookies, and the redirect to `next`.
void BeginSession(WebApp& app, const http::HttpRequest& request, http::HttpResponse& response,
                  const Admission& admission, const std::string& peer, const CString& next,
                  bool sa) {
    const auto session =
        app.BeginSession(request, admission.connection, admission.node, admission.user, peer, sa);
    response.cookies.push_back(WebSessionStore::SessionCookie(*session, request.secure));
    // The login form's token has served.
    http::HttpCookie cleared = LoginTokenCookie(std::string(), request.secure);
    cleared.maxAgeSeconds = 0;
    response.cookies.push_back(cleared);
    response.Redirect(next.IsEmpty() ? app.PathOf("/") : next.ToUtf8());
}

void LoginPage(WebApp& app, const http::HttpRequest& request, http::HttpResponse& response) {
    CString next = CString::FromUtf8(request.Query("next"));
    if (!IsLocalPath(next)) next.Empty();
    PageContext context;
    const PageMessage message =
        request.Query("ended") == "1"
            ? PageMessage::Warning(Text(context.language, WebText::kSessionEnded))
            : PageMessage();
    SendLoginForm(app, request, response, next, CString(), message, 200);
}

void LoginPost(WebApp& app, const http::HttpRequest& request, http::HttpResponse& response) {
    if (!CheckLoginToken(request, request.Form("token"))) return Forbidden(response);
    const CString account = Trimmed(request.Form("account"));
    CString next = CString::FromUtf8(request.Form("next"));
    if (!IsLocalPath(next)) next.Empty();
    PageContext context;
    const PageMessage failed = PageMessage::Error(Text(context.language, WebText::kLoginFailed));
    const std::string peer = app.ClientAddress(request);
    const std::string browser = request.Cookie(kKnownBrowserCookie);
    if (const long long wait = app.Throttle().RetryAfter(peer, account, browser); wait > 0) {
        CString message;
        message.Format(Text(context.language, WebText::kLoginWait), static_cast<int>(wait));
        response.AddHeader("Retry-After", std::to_string(wait));
        return SendLoginForm(app, request, response, next, account, PageMessage::Warning(message),
                             429);
    }
    if (account.IsEmpty()) return SendLoginForm(app, request, response, next, account, failed, 200);

    const bool sa = account.CompareNoCase(u"sa") == 0;
    const Admission admission =
        Admit(app, account, CString::FromUtf8(request.Form("password")), peer, sa);
    if (admission.transportError != 0) {
        Html(
            response,
            RenderDocument(context, Text(context.language, WebText::kError),
                           RenderErrorBody(context, admission.transportError, admission.errorText)),
            502);
        return;
    }
    if (!admission.admitted) {
        app.Throttle().RecordFailure(peer, account, browser);
        const std::string strings[] = {account.ToUtf8(), peer};
        LogEvent(kEventWebLoginFailed, {}, strings);
        return SendLoginForm(app, request, response, next, account, failed, 200);
    }
    // The browser is known for the account from now on: strangers at its address do not keep
    // it out.
    http::HttpCookie known;
    known.name = kKnownBrowserCookie;
    known.value = app.Throttle().RecordSuccess(peer, account, browser);
    known.path =
        app.Options().config.pathPrefix.empty() ? "/" : app.Options().config.pathPrefix + "/";
    known.secure = request.secure;
    known.sameSite = http::SameSite::Strict;
    known.maxAgeSeconds = 30LL * 24 * 3600;
    response.cookies.push_back(known);
    BeginSession(app, request, response, admission, peer, next, sa);
}

void LogoffPage(SessionCall& call) {
    Send(call, Text(call.context.language, WebText::kLogoff), RenderLogoffBody(call.context));
}

void LogoffPost(WebApp& app, const http::HttpRequest& request, http::HttpResponse& response) {
    const auto session = app.SessionOf(request);
    if (!session || !session->CheckCsrf(request.Form("csrf"))) return Forbidden(response);
    app.EndSession(session->Id());  // the session's connection closes with it
    response.cookies.push_back(WebSessionStore::ClearedSessionCookie(request.secure));
    response.Redirect(app.PathOf("/login"));
}

constexpr PageRoute kPages[] = {
    {"GET", "/logoff", &LogoffPage},
};

constexpr OpenRoute kOpen[] = {
    {"GET", "/login", &LoginPage},
    {"POST", "/login", &LoginPost},
    {"POST", "/logoff", &LogoffPost},
};

}  // namespace

RouteFamily LoginRoutes() {
    return {kPages, kOpen};
}

}  // namespace tessaron::web
