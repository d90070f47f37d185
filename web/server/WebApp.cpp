#include "web/server/WebApp.h"

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <set>
#include <vector>

#include "foundation/client/Exchange.h"
#include "foundation/client/Form.h"
#include "foundation/client/Group.h"
#include "foundation/client/Instances.h"
#include "foundation/client/PerfItem.h"
#include "foundation/client/Report.h"
#include "foundation/client/Workflow.h"
#include "foundation/protocol/AccountCodes.h"
#include "foundation/protocol/ProtocolCodes.h"
#include "platform/auth/Secret.h"
#include "platform/db/Database.h"
#include "platform/fs/BeneathFolder.h"
#include "platform/log/EventLog.h"
#include "platform/net/SocketStream.h"
#include "web/formcontrol/core/PageModel.h"
#include "web/formcontrol/html/HtmlDocument.h"
#include "web/pageobjects/AspReport.h"
#include "web/pageobjects/AspTree.h"
#include "web/pageobjects/NavigateBar.h"
#include "web/pageobjects/ReportDefinition.h"
#include "web/pageobjects/WebText.h"
#include "web/server/FormPageScript.h"
#include "web/server/PageBook.h"
#include "web/server/PageParts.h"
#include "web/server/PagePolicy.h"
#include "web/server/TaskData.h"
#include "web/server/WebEvents.h"
#include "web/server/WebStyle.h"
#include "web/server/WorkPages.h"

namespace tessaron::web {
namespace {

namespace fs = std::filesystem;
using client::CAction;
using client::CActions;
using client::CBPConnection;
using client::CProc;
using client::CProcs;
using client::CTask;
using client::CUser;

// The cookie of a browser known for an account (WebLoginThrottle).
constexpr char kKnownBrowserCookie[] = "TessaronKnown";

// The longest texts the server's columns hold: names of actions and accounts, and memos.
constexpr int kNameLimit = 100;
constexpr int kMemoLimit = 4000;
constexpr int kPasswordLimit = 255;

// Transport failures of the client side: the connection is gone.
bool IsTransportError(DWORD code) {
    return code >= 0xC0031000 && code <= 0xC003100B;
}

CString Trimmed(const std::string& text) {
    CString s = CString::FromUtf8(text);
    s.Trim();
    return s;
}

LONG NumberOf(const std::string& text, LONG fallback) {
    if (text.empty() || text.size() > 9) return fallback;
    LONG n = 0;
    for (char ch : text) {
        if (ch < '0' || ch > '9') return fallback;
        n = n * 10 + (ch - '0');
    }
    return n;
}

void Html(http::HttpResponse& response, const CString& html, int status) {
    response.status = status;
    response.contentType = "text/html; charset=utf-8";
    response.body = html.ToUtf8();
}

// One path component: not empty, not "." or "..", no separator or control character.
bool IsPlainName(const CString& name) {
    if (name.IsEmpty() || name == u"." || name == u"..") return false;
    for (int i = 0; i < name.GetLength(); ++i) {
        const char16_t ch = name[i];
        if (ch == u'/' || ch == u'\\' || ch < 0x20 || ch == 0x7F) return false;
    }
    return true;
}

// The tier's own copy `relative` beneath `folder`, opened with no symbolic link followed (a link
// planted in the tier's home is not read through); at most 16 MB.
std::string ReadCopyBeneath(const fs::path& folder, const std::string& relative, bool& ok) {
    ok = false;
    int error = 0;
    const auto beneath = BeneathFolder::Open(folder, &error);
    if (!beneath) return std::string();
    const FileDescriptor fd =
        beneath->OpenFor(relative, FileUse::kRead, OpenWait::kNonBlocking, &error);
    if (!fd.Valid()) return std::string();
    const auto status = StatusOf(fd, &error);
    if (!status || !status->regular || status->size > (16u << 20)) return std::string();
    std::string text(static_cast<size_t>(status->size), '\0');
    const auto read = ReadAt(fd, 0, text.data(), text.size(), &error);
    if (!read) return std::string();
    text.resize(*read);
    ok = true;
    return text;
}

// True when the server has closed the connection while it was idle (its idle time ran out, it
// restarted, or it ended the session and said so): nothing has been sent on it yet, so a request
// may go on a new connection instead.
bool ClosedWhileIdle(const CBPConnection& connection) {
    const auto* stream = dynamic_cast<const SocketStream*>(connection.GetStream());
    return stream && stream->PeerClosedOrSent();
}

// The session's account changed (password, rights, deletion) in another session.
bool CredentialsChanged(DWORD code) {
    return code == protocol::kErrSessionCredentialsChanged;
}

}  // namespace

bool IsLocalPath(const CString& next) {
    if (next.GetLength() < 1 || next[0] != u'/') return false;
    if (next.GetLength() > 1 && (next[1] == u'/' || next[1] == u'\\')) return false;
    for (int i = 0; i < next.GetLength(); ++i) {
        const char16_t ch = next[i];
        if (ch < 0x20 || ch == 0x7F || ch == u'\\') return false;
    }
    return true;
}

WebApp::WebApp(WebAppOptions options)
    : m_options(std::move(options)),
      m_sessions({m_options.config.sessionIdle, m_options.config.sessionLifetime, 10000,
                  m_options.config.maxSessionsPerAccount},
                 *m_options.clock),
      m_throttle(m_options.throttle, *m_options.clock),
      m_address(m_options.config.publicAddress, m_options.config.serverHost,
                m_options.config.serverPort, m_options.trustedKey) {
    BridgeOptions bridge;
    bridge.serverHost = m_options.config.serverHost;
    bridge.serverPort = m_options.config.serverPort;
    bridge.trustedKey = m_options.trustedKey;
    bridge.maxBridges = m_options.config.maxBridges;
    bridge.maxPerSession = m_options.config.maxBridgesPerSession;
    bridge.idle = m_options.config.bridgeIdle;
    bridge.maxUploadBytes = m_options.config.maxUploadBytes;
    bridge.sessionAccount = [this](const std::string& id) {
        const auto session = m_sessions.Find(id);
        return session ? session->Account() : CString();
    };
    bridge.clientAddress = [this](const http::HttpRequest& request) {
        return ClientAddress(request);
    };
    bridge.credentialStamp = [this](const std::string& id) {
        const auto session = m_sessions.Find(id);
        const auto link =
            session ? std::dynamic_pointer_cast<ServerLink>(session->Attachment()) : nullptr;
        return link ? link->CredentialStamp() : CString();
    };
    bridge.baseUrl = [this] { return m_address.Current(); };
    m_bridges = std::make_unique<BridgeHub>(std::move(bridge));
}

void WebApp::Register(http::HttpServer& server) {
    // A session's requests take their turn on its one server connection: they wait in the
    // server's queue, holding no worker, rather than on the connection.
    server.SetOrderKey(
        [](const http::HttpRequest& request) { return WebSessionStore::SessionIdOf(request); });
    // No page is kept by a cache, framed by another site, sniffed as another type, or told of in
    // a Referer to another site; it runs only the site's own scripts, styles and images (a form
    // page sets a policy of its own, PagePolicy.h); under TLS the browser keeps to TLS.
    std::vector<http::HttpHeader> common = {
        {"Cache-Control", "no-store"},
        {"X-Frame-Options", "DENY"},
        {"Content-Security-Policy", SitePolicy()},
        {"X-Content-Type-Options", "nosniff"},
        {"Referrer-Policy", "same-origin"},
    };
    if (Secure()) common.push_back({"Strict-Transport-Security", "max-age=31536000"});
    server.SetCommonHeaders(std::move(common));
    using Handler = void (WebApp::*)(Call&);
    auto page = [this](Handler handler) {
        return [this, handler](const http::HttpRequest& request, http::HttpResponse& response) {
            InSession(request, response, [this, handler](Call& call) { (this->*handler)(call); });
        };
    };
    server.Route("GET", PathOf("/login"), [this](const auto& rq, auto& rs) { LoginPage(rq, rs); });
    server.Route("POST", PathOf("/login"), [this](const auto& rq, auto& rs) { LoginPost(rq, rs); });
    server.Route("POST", PathOf("/logoff"),
                 [this](const auto& rq, auto& rs) { LogoffPost(rq, rs); });
    server.Route("GET", PathOf("/logoff"), [this](const auto& rq, auto& rs) {
        InSession(rq, rs, [this](Call& call) {
            Send(call, Text(call.context.language, WebText::kLogoff),
                 RenderLogoffBody(call.context));
        });
    });
    for (const char* path : {"/", "/default.asp"})
        server.Route("GET", PathOf(path), page(&WebApp::WorkList));
    if (!m_options.config.pathPrefix.empty())
        server.Route("GET", m_options.config.pathPrefix, page(&WebApp::WorkList));
    server.Route("GET", PathOf("/requests"), [this](const auto& rq, auto& rs) {
        InSession(rq, rs, [this](Call& call) { TaskList(call, false); });
    });
    server.Route("GET", PathOf("/tasks"), [this](const auto& rq, auto& rs) {
        InSession(rq, rs, [this](Call& call) { TaskList(call, true); });
    });
    server.Route("GET", PathOf("/start"), [this](const auto& rq, auto& rs) {
        InSession(rq, rs, [this](Call& call) { StartPage(call, CString()); });
    });
    server.Route("POST", PathOf("/start"), page(&WebApp::StartPost));
    server.Route("GET", PathOf("/bin/process/default.asp"), [this](const auto& rq, auto& rs) {
        InSession(rq, rs, [this](Call& call) { ProcessPage(call, CString()); });
    });
    server.Route("POST", PathOf("/bin/process/default.asp"), page(&WebApp::ProcessPost));
    server.Route("GET", PathOf("/bin/detail/default.asp"), page(&WebApp::DetailPage));
    server.Route("GET", PathOf("/bin/attachment/default.asp"), page(&WebApp::AttachmentFile));
    server.Route("POST", PathOf("/bin/detail/delete"), page(&WebApp::DeletePost));
    server.Route("GET", PathOf("/handled"), page(&WebApp::HandledPage));
    server.Route("GET", PathOf("/groups"), page(&WebApp::GroupsPage));
    server.Route("GET", PathOf("/bin/trace/default.asp"), page(&WebApp::TracePage));
    server.Route("GET", PathOf("/reports"), page(&WebApp::ReportsPage));
    server.Route("GET", PathOf("/Report.asp"), page(&WebApp::ReportPage));
    server.Route("GET", PathOf("/stats"), page(&WebApp::StatsPage));
    server.Route("GET", PathOf("/me"), [this](const auto& rq, auto& rs) {
        InSession(rq, rs, [this](Call& call) { MePage(call, CString()); });
    });
    server.Route("POST", PathOf("/me"), page(&WebApp::MePost));
    server.Route("POST", PathOf("/admin/shutdown"), page(&WebApp::ShutdownPost));
    server.Route("POST", PathOf("/admin/baseurl"), page(&WebApp::PublicAddressPost));
    server.RoutePrefix("GET", PathOf("/forms/"), page(&WebApp::FormPage));
    // The stylesheets, the form page's script, the icon and the pages' images, to anyone (the
    // login page uses them; none holds a secret).
    const auto asset = [](const char* type, const std::string& (*content)()) {
        return [type, content](const http::HttpRequest&, http::HttpResponse& rs) {
            rs.contentType = type;
            rs.body = content();
        };
    };
    server.Route("GET", PathOf("/style.css"), asset("text/css; charset=utf-8", &StyleSheet));
    server.Route("GET", PathOf("/form.css"), asset("text/css; charset=utf-8", &FormStyleSheet));
    server.Route("GET", PathOf("/form-page.js"),
                 asset("text/javascript; charset=utf-8", &FormPageScript));
    server.Route("GET", PathOf("/favicon.ico"), asset("image/x-icon", &FavIcon));
    // Browsers also ask the site's root for its icon.
    if (!m_options.config.pathPrefix.empty())
        server.Route("GET", "/favicon.ico", asset("image/x-icon", &FavIcon));
    // The images by their names, also where a form page's own markup names them relative to the
    // page ("img/line2.gif" beside "/forms/...").
    const auto images = [](const std::string& folder) {
        return [folder](const http::HttpRequest& rq, http::HttpResponse& rs) {
            if (!PageImage(rq.path.substr(folder.size()), rs.body)) {
                rs.status = 404;
                rs.contentType = "text/plain; charset=utf-8";
                rs.body = "404 Not Found\n";
                return;
            }
            rs.contentType = "image/svg+xml";
        };
    };
    server.RoutePrefix("GET", PathOf("/img/"), images(PathOf("/img/")));
    server.RoutePrefix("GET", PathOf("/forms/img/"), images(PathOf("/forms/img/")));
    server.RouteWebSocket(
        PathOf("/bridge"),
        [this](const http::HttpRequest& request, const std::shared_ptr<http::WebSocketPeer>& peer,
               http::WebSocketHandlers& handlers) {
            return m_bridges->Open(request, peer, handlers);
        });
    server.RoutePrefix("GET", PathOf("/formcontrol/"),
                       [this](const auto& rq, auto& rs) { FormControlFile(rq, rs); });
}

// ---------------------------------------------------------------------------------------------
// Login and logoff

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
    if (!CheckLoginToken(request, request.Form("token"))) {
        response.status = 403;
        response.contentType = "text/plain; charset=utf-8";
        response.body = "Forbidden\n";
        return;
    }
    const CString account = Trimmed(request.Form("account"));
    const CString password = CString::FromUtf8(request.Form("password"));
    CString next = CString::FromUtf8(request.Form("next"));
    if (!IsLocalPath(next)) next.Empty();
    PageContext context;
    const PageMessage failed = PageMessage::Error(Text(context.language, WebText::kLoginFailed));
    const std::string peer = ClientAddress(request);

    const std::string browser = request.Cookie(kKnownBrowserCookie);
    const long long wait = m_throttle.RetryAfter(peer, account, browser);
    if (wait > 0) {
        CString message;
        message.Format(Text(context.language, WebText::kLoginWait), static_cast<int>(wait));
        response.AddHeader("Retry-After", std::to_string(wait));
        SendLoginForm(request, response, next, account, PageMessage::Warning(message), 429);
        return;
    }
    if (account.IsEmpty()) {
        SendLoginForm(request, response, next, account, failed, 200);
        return;
    }

    const CString host = CString::FromUtf8(m_options.config.serverHost);
    const unsigned port = m_options.config.serverPort;
    CBPConnection connection;
    CUser user;
    bool admitted = false;
    const bool sa = account.CompareNoCase(u"sa") == 0;
    const CString key = CString::FromUtf8(m_options.trustedKey);
    try {
        // kaServer checks the password in one request, told the browser's address (what it
        // counts failures against); an unknown account costs it what a known one costs, so that
        // the time of the answer tells nothing about which accounts exist.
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
        admitted = true;
        user.Open(connection,
                  connection.GetAccount().IsEmpty() ? account : connection.GetAccount());
        if (!user.IsValid()) admitted = false;
    } catch (const CBPException& e) {
        connection.Close();
        if (IsTransportError(e.GetErrCode())) {
            Html(response,
                 RenderDocument(context, Text(context.language, WebText::kError),
                                RenderErrorBody(context, e.GetErrCode(), e.GetRealErrText())),
                 502);
            return;
        }
        admitted = false;  // unknown account, refused login: one text for every failure
    }
    if (!admitted) {
        connection.Close();
        m_throttle.RecordFailure(peer, account, browser);
        const std::string strings[] = {account.ToUtf8(), peer};
        LogEvent(kEventWebLoginFailed, {}, strings);
        SendLoginForm(request, response, next, account, failed, 200);
        return;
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

    // kaServer answers, so it may take the pages' address now if it could not when the tier
    // started.
    if (!m_address.Told()) m_address.TellServer();
    auto session = m_sessions.Login(WebSessionStore::SessionIdOf(request), user.USER_Account);
    session->SetValue(u"LoginDspName", user.GetDisplayName());
    session->SetValue(u"LoginLanguage", user.USER_Language);
    session->SetValue(u"LoginIsOut", user.USER_IsOut ? u"Y" : u"N");
    auto link = std::make_shared<ServerLink>(connection, user, !sa);
    link->m_clientAddress = peer;
    link->SetCredentialStamp(connection.GetCredentialStamp());
    link->m_lastUsed = m_options.clock->Steady();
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

std::string WebApp::ClientAddress(const http::HttpRequest& request) const {
    const auto& proxies = m_options.config.trustedProxies;
    const auto trusted = [&](const std::string& address) {
        return std::find(proxies.begin(), proxies.end(), address) != proxies.end();
    };
    const std::string peer = http::NormalizeIpAddress(request.peer);
    if (!trusted(peer)) return peer;
    // The proxies append what they saw: read from the right, past our own proxies.
    std::vector<std::string> hops;
    for (const http::HttpHeader& h : request.headers) {
        std::string name = h.name;
        for (char& c : name)
            if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
        if (name != "x-forwarded-for") continue;
        size_t start = 0;
        while (start <= h.value.size()) {
            size_t end = h.value.find(',', start);
            if (end == std::string::npos) end = h.value.size();
            std::string hop = h.value.substr(start, end - start);
            hop.erase(0, hop.find_first_not_of(" \t"));
            hop.erase(hop.find_last_not_of(" \t") + 1);
            hops.push_back(hop);
            start = end + 1;
        }
    }
    for (auto it = hops.rbegin(); it != hops.rend(); ++it) {
        if (!http::IsIpAddress(*it)) return peer;  // a hop we cannot read: the proxy's address
        const std::string hop = http::NormalizeIpAddress(*it);
        if (!trusted(hop)) return hop;
    }
    return peer;
}

void WebApp::Housekeeping() {
    const auto now = m_options.clock->Steady();
    {
        std::lock_guard<std::mutex> lock(m_pruneMutex);
        m_lastSweep = now;
    }
    for (const auto& session : m_sessions.Sessions()) {
        auto link = std::dynamic_pointer_cast<ServerLink>(session->Attachment());
        // sa's connection is its session (its password is not kept): kaServer's idle time ends it.
        if (!link || !link->m_canReopen) continue;
        std::unique_lock<std::timed_mutex> turn(link->m_turn, std::try_to_lock);
        if (!turn.owns_lock()) continue;  // a request is using it
        if (link->m_connection.IsConnected() &&
            now - link->m_lastUsed >= m_options.config.serverConnectionIdle)
            link->m_connection.Close();
    }
    m_sessions.Prune();
    std::set<std::string> live;
    for (const auto& session : m_sessions.Sessions()) live.insert(session->Id());
    m_bridges->Sweep(live);
}

void WebApp::LogoffPost(const http::HttpRequest& request, http::HttpResponse& response) {
    const std::string id = WebSessionStore::SessionIdOf(request);
    auto session = m_sessions.Find(id);
    if (!session || !session->CheckCsrf(request.Form("csrf"))) {
        response.status = 403;
        response.contentType = "text/plain; charset=utf-8";
        response.body = "Forbidden\n";
        return;
    }
    m_sessions.End(id);  // the session's connection closes with it
    response.cookies.push_back(WebSessionStore::ClearedSessionCookie(request.secure));
    response.Redirect(PathOf("/login"));
}

// ---------------------------------------------------------------------------------------------
// Sessions

void WebApp::InSession(const http::HttpRequest& request, http::HttpResponse& response,
                       const SessionHandler& handler) {
    const std::string id = WebSessionStore::SessionIdOf(request);
    std::shared_ptr<WebSession> session = m_sessions.Find(id);
    std::shared_ptr<ServerLink> link =
        session ? std::dynamic_pointer_cast<ServerLink>(session->Attachment()) : nullptr;
    const bool post = request.method == "POST";
    if (!session || !link) {
        if (post) {
            response.status = 403;
            response.contentType = "text/plain; charset=utf-8";
            response.body = "Forbidden\n";
            return;
        }
        response.Redirect(PathOf("/login") + "?next=" + http::UrlEncode(request.target, "/"));
        return;
    }
    if (post && !session->CheckCsrf(request.Form("csrf"))) {
        response.status = 403;
        response.contentType = "text/plain; charset=utf-8";
        response.body = "Forbidden\n";
        return;
    }

    Call call{request, response, session, link, {}, PageRequest::FromHttp(request)};
    call.context.language = session->GetValue(u"LoginLanguage");
    call.context.prefix = CString::FromUtf8(m_options.config.pathPrefix);
    call.context.account = session->Account();
    call.context.displayName = session->GetValue(u"LoginDspName");
    call.context.csrf = session->CsrfToken();

    {
        bool sweep = false;
        {
            std::lock_guard<std::mutex> lock(m_pruneMutex);
            sweep = m_options.clock->Steady() - m_lastSweep >= std::chrono::seconds(10);
        }
        if (sweep) Housekeeping();
    }

    std::unique_lock<std::timed_mutex> turn(link->m_turn, std::defer_lock);
    if (!turn.try_lock_for(m_options.turnWait)) {
        response.AddHeader("Retry-After", "5");
        SendError(call, 503, 0, Text(call.context.language, WebText::kForbidden));
        return;
    }
    // A connection that is gone, or that the server closed while it was idle, is opened again for
    // the session's account, before anything of this request is sent; sa's session ends with its
    // connection (its password is not kept). After a failure on the way, a page that only reads
    // is tried once more on a new connection; a post is not, since the server may have done it.
    const bool readOnly = request.method == "GET" || request.method == "HEAD";
    const auto endSession = [&] {
        m_sessions.End(id);
        response = http::HttpResponse();
        response.cookies.push_back(WebSessionStore::ClearedSessionCookie(request.secure));
        response.Redirect(PathOf("/login"));
    };
    for (int attempt = 0;; ++attempt) {
        if (link->m_connection.IsConnected() && ClosedWhileIdle(link->m_connection))
            link->m_connection.Close();
        if (!link->m_connection.IsConnected()) {
            if (!link->m_canReopen) return endSession();
            try {
                // Under the credentials the session began with: changed ones end it.
                link->m_connection.OpenByAccount(
                    CString::FromUtf8(m_options.config.serverHost), session->Account(),
                    CString::FromUtf8(m_options.trustedKey), m_options.config.serverPort,
                    CString::FromUtf8(link->m_clientAddress), link->CredentialStamp());
            } catch (const CBPException& e) {
                link->m_connection.Close();
                // The account changed, is gone or is no longer admitted: the session is over.
                if (!IsTransportError(e.GetErrCode())) return EndChangedSession(call);
                SendError(call, 502, e.GetErrCode(), e.GetRealErrText());
                return;
            }
        }
        try {
            handler(call);
            link->m_lastUsed = m_options.clock->Steady();
            return;
        } catch (const CBPException& e) {
            link->m_lastUsed = m_options.clock->Steady();
            if (CredentialsChanged(e.GetErrCode())) {
                link->m_connection.Close();
                return EndChangedSession(call);
            }
            if (!IsTransportError(e.GetErrCode())) {
                // A page of a task or step the user may not see says only "not found", as one
                // that does not exist: never the workflow's name.
                if (readOnly && (!request.Query("pid").empty() || !request.Query("tid").empty())) {
                    SendError(call, 404, 0, Text(call.context.language, WebText::kNotFound));
                    return;
                }
                SendError(call, 400, e.GetErrCode(), e.GetRealErrText());
                return;
            }
            link->m_connection.Close();
            if (!link->m_canReopen) return endSession();
            if (readOnly && attempt == 0) {
                response = http::HttpResponse();
                continue;
            }
            SendError(call, 502, e.GetErrCode(),
                      readOnly ? e.GetRealErrText()
                               : Text(call.context.language, WebText::kMayNotHaveRun));
            return;
        }
    }
}

void WebApp::EndChangedSession(Call& call) {
    m_sessions.End(call.session->Id());
    call.response = http::HttpResponse();
    call.response.cookies.push_back(WebSessionStore::ClearedSessionCookie(call.request.secure));
    call.response.Redirect(PathOf("/login") + "?ended=1");
}

bool WebApp::WithinLimit(Call& call, const CString& text, int limit, const CString& what) {
    if (text.GetLength() <= limit) return true;
    CString message;
    message.Format(Text(call.context.language, WebText::kTooLong), what.GetString(), limit);
    SendError(call, 413, 0, message);
    return false;
}

void WebApp::Send(Call& call, const CString& title, const CString& body, int status) {
    Html(call.response, RenderDocument(call.context, title, body), status);
}

void WebApp::SendError(Call& call, int status, DWORD code, const CString& text) {
    call.response.cookies.clear();
    call.response.headers.erase(
        std::remove_if(call.response.headers.begin(), call.response.headers.end(),
                       [](const http::HttpHeader& h) { return h.name == "Location"; }),
        call.response.headers.end());
    Send(call, Text(call.context.language, WebText::kError),
         RenderErrorBody(call.context, code, text), status);
}

std::shared_ptr<ServerLink> WebApp::LinkForTesting(const std::string& sessionId) {
    auto session = m_sessions.Find(sessionId);
    return session ? std::dynamic_pointer_cast<ServerLink>(session->Attachment()) : nullptr;
}

bool WebApp::IsAdmin(const Call& call) const {
    return call.User().IsSa() || (call.User().USER_DataAccess & 0x01) != 0;
}

CString WebApp::ActingAccount(Call& call) {
    const CString asked = Trimmed(call.request.method == "POST" ? call.request.Form("account")
                                                                : call.request.Query("account"));
    if (asked.IsEmpty() || asked.CompareNoCase(call.User().USER_Account) == 0)
        return call.User().USER_Account;
    return IsAdmin(call) ? asked : CString();
}

// ---------------------------------------------------------------------------------------------
// Work

void WebApp::WorkList(Call& call) {
    CProcs pending, shared, sentBack;
    // Only the pages shown are read, however long the queues; each list has its page parameter.
    const auto read = [&](const char* param, auto get, CProcs& steps) {
        LONG page = NumberOf(call.request.Query(param), 1);
        LONG pageSize = m_options.workListPageSize;
        LONG total = 0;
        (call.User().*get)(call.Connection(), page, pageSize, total, steps);
    };
    read("CurPage", &CUser::GetMyProcsPage, pending);
    read("SharePage", &CUser::GetShareProcsPage, shared);
    read("BackPage", &CUser::GetMyProcsRecedePage, sentBack);
    PageBook book;
    AddTasksOfSteps(call.Connection(), {&pending, &shared, &sentBack}, book);
    Send(call, Text(call.context.language, WebText::kWorkList),
         RenderWorkList(call.context, pending, shared, sentBack, book, call.page));
}

void WebApp::TaskList(Call& call, bool accessible) {
    // The browser picks a filter and an order by name; the server gets only the fixed texts.
    const TaskListChoice& filter =
        FindChoice(TaskListFilters(), CString::FromUtf8(call.request.Query("filter")));
    const TaskListChoice& order =
        FindChoice(TaskListOrders(), CString::FromUtf8(call.request.Query("order")));
    LONG page = NumberOf(call.request.Query("CurPage"), 1);
    LONG pageSize = m_options.workListPageSize;
    LONG total = 0;
    client::CTasks tasks;
    if (accessible) {
        call.User().GetAccessibleTasks(call.Connection(), filter.sql, order.sql, page, pageSize,
                                       total, tasks);
    } else {
        call.User().GetMyRequests(call.Connection(), filter.sql, order.sql, page, pageSize, total,
                                  tasks);
    }
    PageBook book;
    std::vector<CString> initiators;
    for (const CTask& task : tasks) initiators.push_back(task.TASK_Initiator);
    AddNames(call.Connection(), initiators, book);
    Send(
        call, Text(call.context.language, accessible ? WebText::kTasks : WebText::kMyRequests),
        RenderTaskList(call.context, tasks, book, accessible ? u"/tasks" : u"/requests", filter.key,
                       order.key, call.page, accessible ? WebText::kNone : WebText::kNoRequests));
}

void WebApp::StartPage(Call& call, const CString& message) {
    client::CWorkflows workflows;
    workflows.Open(call.Connection(), 4);
    std::vector<StartChoice> choices;
    for (client::CWorkflow& workflow : workflows) {
        if (!workflow.WF_Active) continue;
        if (!workflow.CanStart(call.Connection(), call.User().USER_Account)) continue;
        StartChoice choice{workflow.WF_Cat, workflow.WF_Name, {}, {}};
        const client::CNode start = workflow.GetStartNode(call.Connection());
        const CString form = start.GetFormFile(call.Connection());
        if (FormBindsTables(call, form)) {
            // The form control posts this form's data: its page starts the task.
            choice.formLink =
                Link(call.context, u"/forms/" + UrlEncodePart(form),
                     u"wf=" + UrlEncodePart(workflow.WF_Cat + u"\\" + workflow.WF_Name));
        } else {
            CActions actions;
            start.GetActions(call.Connection(), &actions);
            for (const CAction& action : actions) choice.actions.push_back(action.ACT_ActionName);
        }
        choices.push_back(std::move(choice));
    }
    CString body = RenderMessageBody(message);
    Send(call, Text(call.context.language, WebText::kStart),
         body + RenderStartList(call.context, choices, Trimmed(call.request.Query("cat"))));
}

void WebApp::StartPost(Call& call) {
    client::CWorkflow workflow(CString::FromUtf8(call.request.Form("category")),
                               CString::FromUtf8(call.request.Form("workflow")));
    const CString action = CString::FromUtf8(call.request.Form("action"));
    const CString memo = CString::FromUtf8(call.request.Form("memo"));
    if (!WithinLimit(call, memo, kMemoLimit, Text(call.context.language, WebText::kMemo)) ||
        !WithinLimit(call, action, kNameLimit, Text(call.context.language, WebText::kAction)))
        return;
    // Never empty data for a form that binds tables: its page posts it.
    if (FormBindsTables(call,
                        workflow.GetStartNode(call.Connection()).GetFormFile(call.Connection()))) {
        SendError(call, 409, 0, Text(call.context.language, WebText::kFormNeeded));
        return;
    }
    LONG priority = NumberOf(call.request.Form("priority"), 0);
    if (priority > 2) priority = 0;
    CProcs made;
    const CTask task = workflow.Post(call.Connection(), action.GetString(), client::CFormFields(),
                                     u"", priority, memo.GetString(), nullptr, &made);
    call.response.Redirect(PathOf("/bin/detail/default.asp") +
                           "?tid=" + std::to_string(task.TASK_ID));
}

CString WebApp::StepFormFile(Call& call, const CProc& step) {
    if (step.PRC_Finished) return step.PRC_FormFile;
    return step.GetNode(call.Connection()).GetFormFile(call.Connection());
}

void WebApp::ProcessPage(Call& call, const CString& message) {
    const LONG id = NumberOf(call.request.Query("pid"), -1);
    CProc step;
    if (id >= 0) step.Open(call.Connection(), static_cast<DWORD>(id));
    // kaServer opens a step only for who may see it (its handler, a share user, the handler's
    // agent, a reader of the workflow); a refusal answers "not found" as a missing step does.
    if (!step.IsValid()) {
        SendError(call, 404, 0, Text(call.context.language, WebText::kNotFound));
        return;
    }
    const CTask task = step.GetParentTask(call.Connection());
    step.PRC_FormFile = StepFormFile(call, step);  // the form the page links
    const bool formNeeded = !step.PRC_Finished && FormBindsTables(call, step.PRC_FormFile);
    std::vector<CAction> list;
    if (!step.PRC_Finished && !formNeeded) {
        CActions actions;
        step.GetNode(call.Connection()).GetActions(call.Connection(), &actions);
        // Actions of the system (pick up, give back ...) are not the user's to choose.
        for (const CAction& action : actions)
            if (action.ACT_ActionName.Left(10).CompareNoCase(u"sys_action") != 0)
                list.push_back(action);
    }
    PageBook book;
    AddNames(call.Connection(), {step.PRC_ProcUser, task.TASK_Initiator}, book);
    Send(call, Text(call.context.language, WebText::kProcess),
         RenderProcessPage(call.context, step, task, list, message, formNeeded, book,
                           TaskDataOf(call, task)));
}

void WebApp::ProcessPost(Call& call) {
    const LONG id = NumberOf(call.request.Query("pid"), -1);
    CProc step;
    try {
        if (id >= 0) step.Open(call.Connection(), static_cast<DWORD>(id));
    } catch (const CBPException& e) {
        // A step the server will not show this user is one that does not exist, for the page.
        if (IsTransportError(e.GetErrCode()) || CredentialsChanged(e.GetErrCode())) throw;
        step = CProc();
    }
    if (!step.IsValid()) {
        SendError(call, 404, 0, Text(call.context.language, WebText::kNotFound));
        return;
    }
    const std::string op = call.request.Form("op");
    const CString memo = CString::FromUtf8(call.request.Form("memo"));
    const CString action = CString::FromUtf8(call.request.Form("action"));
    if (!WithinLimit(call, memo, kMemoLimit, Text(call.context.language, WebText::kMemo)) ||
        !WithinLimit(call, action, kNameLimit, Text(call.context.language, WebText::kAction)))
        return;
    // Pick up and give back act for the session's own account, never one a form names.
    const CUser self(call.User().USER_Account);
    if (op == "pickup") {
        step.Pickup(call.Connection(), self);
    } else if (op == "giveback") {
        step.GiveBack(call.Connection(), self);
    } else if (op == "process") {
        // Never empty data for a form that binds tables: its page posts it.
        if (FormBindsTables(call, StepFormFile(call, step))) {
            SendError(call, 409, 0, Text(call.context.language, WebText::kFormNeeded));
            return;
        }
        step.Process(call.Connection(), action, client::CFormFields(), u"", memo, nullptr, nullptr);
    } else {
        SendError(call, 400, 0, Text(call.context.language, WebText::kForbidden));
        return;
    }
    // The step as it is now: after a pick-up or give-back a new step stands for it.
    call.response.Redirect(PathOf("/bin/process/default.asp") +
                           "?pid=" + std::to_string(step.PRC_ID));
}

void WebApp::DetailPage(Call& call) {
    CTask task;
    CString formFile;
    const LONG stepId = NumberOf(call.request.Query("pid"), -1);
    const LONG taskId = NumberOf(call.request.Query("tid"), -1);
    if (stepId >= 0) {
        CProc step;
        step.Open(call.Connection(), static_cast<DWORD>(stepId));
        if (step.IsValid()) {
            task = step.GetParentTask(call.Connection());
            formFile = StepFormFile(call, step);
        }
    } else if (taskId >= 0) {
        task.Open(call.Connection(), static_cast<DWORD>(taskId));
        const CString fm = CString::FromUtf8(call.request.Query("fm"));
        if (task.IsValid())
            formFile = fm.IsEmpty() ? task.GetCurForm(call.Connection()).GetFileName() : fm;
    }
    // kaServer opens the task only for who may see it: a reader of the workflow, or the account
    // of one of its steps (the handler a notice mail was sent to among them).
    if (!task.IsValid()) {
        SendError(call, 404, 0, Text(call.context.language, WebText::kNotFound));
        return;
    }
    if (!client::CForm(formFile).IsValid() || client::CForm(formFile).GetFileName() != formFile)
        formFile.Empty();
    CProcs current;
    task.GetCurProcs(call.Connection(), &current);
    const bool canDelete =
        call.User().CanDelete(call.Connection(), static_cast<DWORD>(task.TASK_ID)) != FALSE;
    PageBook book;
    std::vector<CString> people = {task.TASK_Initiator};
    for (const CProc& step : current) people.push_back(step.PRC_ProcUser);
    AddNames(call.Connection(), people, book);
    Send(call, Text(call.context.language, WebText::kDetail),
         RenderDetailPage(call.context, task, current, formFile, canDelete, book,
                          TaskDataOf(call, task)));
}

void WebApp::DeletePost(Call& call) {
    const LONG taskId = NumberOf(call.request.Query("tid"), -1);
    CTask task;
    if (taskId >= 0) task.Open(call.Connection(), static_cast<DWORD>(taskId));
    if (!task.IsValid()) {
        SendError(call, 404, 0, Text(call.context.language, WebText::kNotFound));
        return;
    }
    if (call.request.Form("confirm") != "1") {
        SendError(call, 400, 0, Text(call.context.language, WebText::kDeleteConfirm));
        return;
    }
    // kaServer decides who may delete: a refusal comes back as its error.
    task.Delete(call.Connection());
    CString message;
    message.Format(Text(call.context.language, WebText::kTaskDeleted),
                   static_cast<int>(task.TASK_ID));
    Send(call, Text(call.context.language, WebText::kDeleteTask),
         RenderMessageBody(message) + u"<p>" + u"<a href=\"" +
             HtmlEscape(Link(call.context, u"/requests")) + u"\">" +
             HtmlEscape(Text(call.context.language, WebText::kMyRequests)) + u"</a></p>");
}

void WebApp::HandledPage(Call& call) {
    HandledView view;
    view.workflow = Trimmed(call.request.Query("wf"));
    view.node = Trimmed(call.request.Query("node"));
    view.handler = Trimmed(call.request.Query("user"));
    view.periodKey = CString::FromUtf8(call.request.Query("months"));
    if (view.handler.IsEmpty()) view.handler = call.User().USER_Account;
    if (!WithinLimit(call, view.workflow, 2 * kNameLimit + 1,
                     Text(call.context.language, WebText::kWorkflow)) ||
        !WithinLimit(call, view.node, kNameLimit, Text(call.context.language, WebText::kStep)) ||
        !WithinLimit(call, view.handler, kNameLimit,
                     Text(call.context.language, WebText::kHandler)))
        return;
    LONG page = NumberOf(call.request.Query("CurPage"), 1);
    LONG pageSize = m_options.workListPageSize;
    LONG total = 0;
    CProcs steps;
    // The order is the server's own (newest first): the browser never sends one.
    call.User().GetProcs(call.Connection(), view.workflow, view.node, view.handler,
                         FindStatChoice(StatPeriods(), view.periodKey).value, CString(), page,
                         pageSize, total, steps);
    Send(call, Text(call.context.language, WebText::kHandledSteps),
         RenderHandledSteps(call.context, steps, view, call.page));
}

void WebApp::GroupsPage(Call& call) {
    // The tree depth-first, each group's children under it, from one request per root group
    // (its descendants with their parents); a group met again (a loop in the stored parents) is
    // not followed twice.
    CASPTree tree;
    tree.m_strImageDir = call.context.prefix + u"/img";
    std::vector<CString> seen;
    std::map<std::u16string, std::vector<CString>> children;  // by the parent's upper-case name
    const auto keyOf = [](const CString& groupName) {
        CString upper = groupName;
        upper.MakeUpper();
        return std::u16string(upper.GetString());
    };
    std::function<void(const CString&, LONG)> add = [&](const CString& group, LONG level) {
        for (const CString& known : seen)
            if (known.CompareNoCase(group) == 0) return;
        seen.push_back(group);
        tree.AddNode(level, group,
                     Link(call.context, u"/groups", u"group=" + UrlEncodePart(group)));
        if (level >= static_cast<LONG>(CASPTree::kMaxLevel)) return;
        const auto below = children.find(keyOf(group));
        if (below == children.end()) return;
        for (const CString& child : below->second) add(child, level + 1);
    };
    client::CGroups roots;
    roots.OpenRootGroups(call.Connection());
    for (const client::CGroup& root : roots) {
        client::CGroups descendants;
        root.GetChildGroups(call.Connection(), 1, &descendants);
        for (const client::CGroup& group : descendants)
            children[keyOf(group.GROUP_Parent)].push_back(group.GROUP_Name);
    }
    for (const client::CGroup& root : roots) add(root.GROUP_Name, 1);

    const CString name = Trimmed(call.request.Query("group"));
    client::CGroup group;
    client::CUsers users;
    if (!name.IsEmpty()) {
        group.Open(call.Connection(), name);
        if (!group.IsValid()) {
            SendError(call, 404, 0, Text(call.context.language, WebText::kNotFound));
            return;
        }
        group.GetUsers(call.Connection(), &users);
    }
    Send(call, Text(call.context.language, WebText::kGroups),
         RenderGroupsPage(call.context, tree.GenTree(call.page), group.GROUP_Name,
                          group.IsValid() ? &users : nullptr));
}

void WebApp::TracePage(Call& call) {
    const LONG taskId = NumberOf(call.request.Query("tid"), -1);
    CTask task;
    if (taskId >= 0) task.Open(call.Connection(), static_cast<DWORD>(taskId));
    if (!task.IsValid() || !call.User().CanTrace(call.Connection(), static_cast<DWORD>(taskId))) {
        SendError(call, 404, 0, Text(call.context.language, WebText::kNotFound));
        return;
    }
    CProcs steps;
    task.GetProcs(call.Connection(), &steps);
    PageBook book;
    std::vector<CString> handlers;
    for (const CProc& step : steps) handlers.push_back(step.PRC_ProcUser);
    AddNames(call.Connection(), handlers, book);
    Send(call, Text(call.context.language, WebText::kTrace),
         RenderTracePage(call.context, task, steps, book));
}

// ---------------------------------------------------------------------------------------------
// Reports

void WebApp::ReportsPage(Call& call) {
    client::CReportCats categories;
    categories.Open(call.Connection());
    CASPTree tree;
    tree.m_strImageDir = call.context.prefix + u"/img";
    for (const client::CReportCat& category : categories) {
        tree.AddNode(1, category.Name);
        client::CReports reports;
        reports.Open(call.Connection(), category.Name);
        for (const client::CReport& report : reports) {
            if (!report.IsXMLFile()) continue;
            tree.AddNode(2, report.Title.IsEmpty() ? report.FileName : report.Title,
                         Link(call.context, u"/Report.asp",
                              u"xmlfile=" + UrlEncodePart(category.Name + u"/" + report.FileName)));
        }
    }
    CString page = tree.GenTree(call.page);
    if (page.IsEmpty()) page = parts::Empty(parts::Caption(call.context, WebText::kNoReports));
    Send(call, Text(call.context.language, WebText::kReports), page);
}

void WebApp::ReportPage(Call& call) {
    // "category/file.xml": each part one name that the server lists; read from Home/Reports only.
    const CString xmlfile = CString::FromUtf8(call.request.Query("xmlfile"));
    const int slash = xmlfile.Find(u'/');
    const CString category = slash < 0 ? CString() : xmlfile.Left(slash);
    const CString file = slash < 0 ? CString() : xmlfile.Mid(slash + 1);
    const auto notFound = [&] {
        SendError(call, 404, 0, Text(call.context.language, WebText::kNotFound));
    };
    if (!IsPlainName(category) || !IsPlainName(file) ||
        m_options.config.reportConnectionString.empty()) {
        notFound();
        return;
    }
    client::CReports reports;
    reports.Open(call.Connection(), category);
    const client::CReport* listed = nullptr;
    for (const client::CReport& report : reports)
        if (report.FileName == file && report.IsXMLFile()) listed = &report;
    if (!listed || !IsPlainName(listed->Cat.IsEmpty() ? category : listed->Cat)) {
        notFound();
        return;
    }
    client::CReport report = *listed;
    if (report.Cat.IsEmpty()) report.Cat = category;
    const fs::path folder = fs::path(m_options.config.home) / "Reports";
    bool ok = false;
    std::string text;
    {
        // One download at a time, and no copy read while it is being written.
        std::lock_guard<std::mutex> lock(m_fileMutex);
        std::error_code ec;
        fs::create_directories(folder, ec);
        const CString local = CString::FromUtf8(folder.string());
        if (report.IsNeedUpdate(call.Connection(), local))
            report.Download(call.Connection(), local);
        text = ReadCopyBeneath(folder, report.Cat.ToUtf8() + "/" + report.FileName.ToUtf8(), ok);
    }
    CXMLReport definition;
    if (!ok || !definition.LoadUtf8(text)) {
        notFound();
        return;
    }
    const CReportDefinition& d = definition.Definition();
    CASPReport aspReport;
    aspReport.m_strResourceDir = call.context.prefix + u"/img/";
    // A row's task opens on the task's page, which shows its data and links its form.
    aspReport.m_strOpenFormLink = Link(call.context, u"/bin/detail/default.asp", u"tid=");
    aspReport.m_strSQL = definition.GetSQL();
    if (const CString secret = SecretColumnIn(aspReport.m_strSQL); !secret.IsEmpty()) {
        CString message;
        message.Format(Text(call.context.language, WebText::kSecretColumn), secret.GetString());
        SendError(call, 400, 0, message);
        return;
    }
    for (size_t i = 0; i < d.Columns.size(); ++i) {
        const long id = static_cast<long>(i) + 1;
        aspReport.PutColumnText(id, d.Columns[i].text);
        aspReport.PutColumnWidth(id, d.Columns[i].width);
        aspReport.PutColumnAlign(id, d.Columns[i].align);
    }
    aspReport.m_links = d.Links;
    aspReport.m_pageItems = d.PageItems;
    aspReport.m_strLanguage = d.Language;
    aspReport.m_strUseDateField =
        d.DateField.ColumnName.IsEmpty() ? CString() : d.DateField.GetFullName();
    aspReport.m_endDayOfMonth = d.MonthEndDay;

    Connection db;
    ConnectionOptions options;
    options.createDatabase = false;
    options.readOnly = true;
    db.SetOptions(options);
    CString rows;
    const COleDateTime today = m_options.clock->Now();
    try {
        db.Open(CString::FromUtf8(m_options.config.reportConnectionString));
        rows = aspReport.GetReportHTML(db, call.page, today);
    } catch (const DbError& e) {
        SendError(call, 500, static_cast<DWORD>(e.Code()), e.Description());
        return;
    }
    const CNavigateBar bar = parts::Pager(call.context, aspReport.m_pageItems, aspReport.m_curPage,
                                          aspReport.m_totalItems);
    const bool dated = !aspReport.m_strUseDateField.IsEmpty();
    // The date bar as a form that reloads the report without a script.
    Send(call, d.Title.IsEmpty() ? file : d.Title,
         RenderReportPage(
             d.Title, dated ? aspReport.GetDateNavigateForm(call.page, today) : CString(),
             aspReport.GetReportPeriod(call.page, today), rows, bar.NavigateText(call.page)));
}

void WebApp::StatsPage(Call& call) {
    // The browser picks the period, order and direction by name; the server gets fixed numbers.
    StatView view;
    view.workflow = Trimmed(call.request.Query("wf"));
    view.node = view.workflow.IsEmpty() ? CString() : Trimmed(call.request.Query("node"));
    view.periodKey = CString::FromUtf8(call.request.Query("months"));
    view.orderKey = CString::FromUtf8(call.request.Query("order"));
    view.directionKey = CString::FromUtf8(call.request.Query("dir"));
    const LONG months = FindStatChoice(StatPeriods(), view.periodKey).value;
    const LONG order = FindStatChoice(StatOrders(), view.orderKey).value;
    const LONG ascending = FindStatChoice(StatDirections(), view.directionKey).value;
    client::CPerfItems items;
    if (view.workflow.IsEmpty()) {
        items.OpenRoot(call.Connection(), months, order, ascending);
    } else if (view.node.IsEmpty()) {
        items.OpenFlow(call.Connection(), view.workflow, months, order, ascending);
    } else {
        items.OpenNode(call.Connection(), view.workflow, view.node, months, order, ascending);
    }
    view.maxTime = items.MaxTime();
    std::vector<StatRow> rows;
    for (const client::CPerfItem& item : items)
        rows.push_back({item.Title, item.UsedTime, item.Count});
    if (!view.node.IsEmpty()) {
        // A node's rows are its handlers: shown by their names, linked by their accounts.
        PageBook book;
        std::vector<CString> handlers;
        for (const StatRow& row : rows) handlers.push_back(row.title);
        AddNames(call.Connection(), handlers, book);
        for (StatRow& row : rows) row.label = book.NameOf(row.title);
    }
    Send(call, Text(call.context.language, WebText::kStatistics),
         RenderStatsPage(call.context, rows, view));
}

// ---------------------------------------------------------------------------------------------
// Settings

void WebApp::MePage(Call& call, const CString& message) {
    const CString account = ActingAccount(call);
    if (account.IsEmpty()) {
        SendError(call, 403, 0, Text(call.context.language, WebText::kForbidden));
        return;
    }
    CUser user;
    user.Open(call.Connection(), account);
    if (!user.IsValid()) {
        SendError(call, 404, 0, Text(call.context.language, WebText::kNotFound));
        return;
    }
    const bool forOther = user.USER_Account.CompareNoCase(call.User().USER_Account) != 0;
    SendMePage(call, user, forOther, message);
}

void WebApp::SendMePage(Call& call, const CUser& user, bool forOther, const PageMessage& message) {
    CString body = RenderMePage(call.context, user, forOther, message);
    if (!forOther && IsAdmin(call))
        body += RenderPublicAddressForm(call.context, CString::FromUtf8(m_address.Current()));
    Send(call, Text(call.context.language, WebText::kMe), body);
}

void WebApp::MePost(Call& call) {
    const CString account = ActingAccount(call);
    if (account.IsEmpty()) {
        SendError(call, 403, 0, Text(call.context.language, WebText::kForbidden));
        return;
    }
    const CString language = call.context.language;
    CUser user;
    user.Open(call.Connection(), account);
    if (!user.IsValid()) {
        SendError(call, 404, 0, Text(language, WebText::kNotFound));
        return;
    }
    const bool own = user.USER_Account.CompareNoCase(call.User().USER_Account) == 0;
    const std::string op = call.request.Form("op");
    PageMessage message = Text(language, WebText::kSaved);
    if (op == "flags") {
        const auto flag = [&](const char* name) { return call.request.Form(name) == "1" ? 1 : 0; };
        user.USER_IsOut = flag("out");
        user.USER_PostConfirm = flag("postconfirm");
        user.USER_ProcessConfirm = flag("processconfirm");
        user.USER_ForwardConfirm = flag("forwardconfirm");
        user.USER_RecedeConfirm = flag("recedeconfirm");
        user.Update(call.Connection());
        if (own) {
            call.session->SetValue(u"LoginIsOut", user.USER_IsOut ? u"Y" : u"N");
            call.link->m_user = user;
        }
    } else if (op == "agent") {
        // The deputy is an existing account (or none), never any text.
        const CString agent = Trimmed(call.request.Form("agent"));
        if (!WithinLimit(call, agent, kNameLimit, CString(u"Deputy"))) return;
        CUser deputy;
        if (!agent.IsEmpty()) deputy.Open(call.Connection(), agent);
        if (!agent.IsEmpty() &&
            (!deputy.IsValid() || deputy.USER_Account.CompareNoCase(agent) != 0)) {
            message = PageMessage::Error(
                FormatString(Text(language, WebText::kNoSuchAccount), agent.GetString()));
        } else {
            user.SetAgent(call.Connection(), agent.IsEmpty() ? agent : deputy.USER_Account);
            if (own) call.link->m_user = user;
        }
    } else if (op == "password") {
        const CString fresh = CString::FromUtf8(call.request.Form("new"));
        if (!WithinLimit(call, fresh, kPasswordLimit, Text(language, WebText::kPassword))) return;
        if (fresh != CString::FromUtf8(call.request.Form("repeat"))) {
            message = PageMessage::Error(Text(language, WebText::kPasswordMismatch));
        } else if (own && !user.CheckPassword(call.Connection(),
                                              CString::FromUtf8(call.request.Form("current")))) {
            // A new own password needs the current one: a session left open is not enough.
            message = PageMessage::Error(Text(language, WebText::kPasswordWrong));
        } else {
            user.SetPassword(call.Connection(), fresh);
            // The session that set its own password goes on: its later connections open under
            // the account's new credentials.
            if (own && call.link->m_canReopen) {
                call.link->m_connection.RefreshCredentialStamp();
                call.link->SetCredentialStamp(call.link->m_connection.GetCredentialStamp());
            }
        }
    } else {
        SendError(call, 400, 0, Text(language, WebText::kForbidden));
        return;
    }
    SendMePage(call, user, !own, message);
}

void WebApp::PublicAddressPost(Call& call) {
    if (!IsAdmin(call)) {
        SendError(call, 403, 0, Text(call.context.language, WebText::kForbidden));
        return;
    }
    const CString language = call.context.language;
    const CString url = Trimmed(call.request.Form("url"));
    if (!WithinLimit(call, url, kNameLimit * 2, Text(language, WebText::kPublicAddress))) return;
    PageMessage message = Text(language, WebText::kSaved);
    if (!url.IsEmpty() && !IsPublicAddress(url)) {
        message = PageMessage::Error(Text(language, WebText::kPublicAddressWrong));
    } else if (!m_address.Change(call.link->m_connection, url.ToUtf8(), m_options.profilePath)) {
        // kaServer took it (a refusal is thrown), the profile could not keep it.
        message = PageMessage::Warning(Text(language, WebText::kPublicAddressNotKept));
    }
    CUser self;
    self.Open(call.Connection(), call.User().USER_Account);
    SendMePage(call, self, false, message);
}

void WebApp::ShutdownPost(Call& call) {
    if (!IsAdmin(call)) {
        SendError(call, 403, 0, Text(call.context.language, WebText::kForbidden));
        return;
    }
    // The server answers the notice and keeps running; its answer is read, so that the
    // connection stays in step for the next request.
    client::Request(protocol::kShutdown).Exchange(call.Connection());
    Send(call, Text(call.context.language, WebText::kMe), RenderMessageBody(CString(u"OK")));
}

// ---------------------------------------------------------------------------------------------
// Forms

namespace {

// Whether an Accept-Encoding header takes gzip: the coding named, without a weight of zero.
bool AcceptsGzip(const std::string& header) {
    std::size_t at = 0;
    while (at <= header.size()) {
        std::size_t end = header.find(',', at);
        if (end == std::string::npos) end = header.size();
        std::string coding = header.substr(at, end - at);
        std::string weight;
        if (const std::size_t semicolon = coding.find(';'); semicolon != std::string::npos) {
            weight = coding.substr(semicolon + 1);
            coding.resize(semicolon);
        }
        const auto trim = [](std::string& text) {
            const std::size_t first = text.find_first_not_of(" \t");
            const std::size_t last = text.find_last_not_of(" \t");
            text =
                first == std::string::npos ? std::string() : text.substr(first, last - first + 1);
        };
        trim(coding);
        trim(weight);
        for (char& c : coding) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        if (coding == "gzip") {
            const bool zero = weight.size() >= 3 && (weight[0] == 'q' || weight[0] == 'Q') &&
                              weight[1] == '=' &&
                              weight.find_first_not_of("0.", 2) == std::string::npos;
            return !zero;
        }
        at = end + 1;
    }
    return false;
}

}  // namespace

void WebApp::FormControlFile(const http::HttpRequest& request, http::HttpResponse& response) const {
    // Only the two files the build puts there, by their exact names: no other path reaches the
    // file system.
    struct File {
        const char* name;
        const char* type;
    };
    static constexpr File kFiles[] = {
        {"tessaron-formcontrol.wasm", "application/wasm"},
        {"tessaron-formcontrol.js", "text/javascript; charset=utf-8"},
    };
    const std::string name = request.path.substr(PathOf("/formcontrol/").size());
    for (const File& file : kFiles) {
        if (name != file.name || m_options.formControlFolder.empty()) continue;
        namespace fs = std::filesystem;
        const fs::path path = fs::path(m_options.formControlFolder) / file.name;
        std::error_code ec;
        const auto written = fs::last_write_time(path, ec);
        if (ec) break;
        // A browser that takes gzip gets the compressed copy the build puts beside the file
        // (the module shrinks to a quarter), unless that copy is older than the file.
        fs::path served = path;
        bool gzip = false;
        if (AcceptsGzip(request.Header("Accept-Encoding"))) {
            fs::path packed = path;
            packed += ".gz";
            std::error_code gzError;
            const auto packedWritten = fs::last_write_time(packed, gzError);
            if (!gzError && packedWritten >= written) {
                served = packed;
                gzip = true;
            }
        }
        std::ifstream in(served, std::ios::binary);
        const auto size = fs::file_size(served, ec);
        if (!in || ec) break;
        // A new build replaces the files under the same names: the browser keeps its copy and
        // asks each time whether it is still this version (size and time written), so a page
        // start downloads and compiles the module only after it changed.
        const std::string tag = "\"" + std::to_string(size) + "-" +
                                std::to_string(written.time_since_epoch().count()) +
                                (gzip ? "-gzip" : "") + "\"";
        response.AddHeader("Cache-Control", "no-cache");
        response.AddHeader("Vary", "Accept-Encoding");
        response.AddHeader("ETag", tag);
        if (request.Header("If-None-Match") == tag) {
            response.status = 304;
            return;
        }
        if (gzip) response.AddHeader("Content-Encoding", "gzip");
        response.body.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
        response.contentType = file.type;
        return;
    }
    response.status = 404;
    response.contentType = "text/plain; charset=utf-8";
    response.body = "404 Not Found\n";
}

bool WebApp::MayOpenForm(Call& call, const CString& name) {
    const LONG stepId = NumberOf(call.request.Query("pid"), -1);
    const LONG taskId = NumberOf(call.request.Query("tid"), -1);
    if (stepId >= 0) {
        CProc step;
        step.Open(call.Connection(), static_cast<DWORD>(stepId));
        return step.IsValid() && StepFormFile(call, step) == name;
    }
    if (taskId < 0) {
        // No step or task: a new task of the workflow the query names (wfcat and wfname, or the
        // start page's "wf=category\\name"), whose start the account may make with this form.
        CString cat = CString::FromUtf8(call.request.Query("wfcat"));
        CString flowName = CString::FromUtf8(call.request.Query("wfname"));
        if (const CString wf = Trimmed(call.request.Query("wf")); !wf.IsEmpty()) {
            const int slash = wf.Find(u'\\');
            if (slash <= 0) return false;
            cat = wf.Left(slash);
            flowName = wf.Mid(slash + 1);
        }
        if (cat.IsEmpty() || flowName.IsEmpty()) return false;
        client::CWorkflow flow(cat, flowName);
        if (!flow.CanStart(call.Connection(), call.User().USER_Account)) return false;
        return flow.GetStartNode(call.Connection()).GetFormFile(call.Connection()) == name;
    }
    CTask task;
    task.Open(call.Connection(), static_cast<DWORD>(taskId));
    if (!task.IsValid()) return false;
    // kaServer offers the forms the account may open: all of them to a reader of the workflow,
    // those of its own steps to a handler.
    client::CForms forms;
    call.User().GetAccessibleForms(call.Connection(), static_cast<DWORD>(taskId), forms);
    for (const client::CForm& offered : forms)
        if (offered.GetFileName() == name) return true;
    return false;
}

bool WebApp::ReadFormCopy(Call& call, const CString& name, std::string& text, bool& changed) {
    const client::CForm form(name);
    const fs::path folder = fs::path(m_options.config.home) / "Forms";
    changed = false;
    std::lock_guard<std::mutex> lock(m_fileMutex);
    std::error_code ec;
    fs::create_directories(folder, ec);
    const CString local = CString::FromUtf8(folder.string());
    int exists = 0;
    if (form.IsNeedUpdate(call.Connection(), local, &exists)) {
        if (!exists) return false;
        client::CForm(form).Download(call.Connection(), local);
        changed = true;
    }
    bool ok = false;
    text = ReadCopyBeneath(folder, name.ToUtf8(), ok);
    return ok;
}

bool WebApp::FormBindsTables(Call& call, const CString& name) {
    if (!IsPlainName(name) || client::CForm(name).GetFileName() != name) return false;
    std::string text;
    bool changed = false;
    if (!ReadFormCopy(call, name, text, changed)) return false;
    const std::string key = name.ToUtf8();
    {
        std::lock_guard<std::mutex> lock(m_fileMutex);
        const auto known = m_formBinds.find(key);
        if (!changed && known != m_formBinds.end()) return known->second;
    }
    // What the form control would post: the fields with a data tag and the grids' rows.
    const auto document = pelto::ParseHtmlDocument(text);
    const pelto::CFormPageModel model =
        pelto::ComputePageModel(*document, CString(), pelto::CSysVariables());
    const bool binds = !model.tagNames.empty() || model.gridTables.GetSize() > 0;
    std::lock_guard<std::mutex> lock(m_fileMutex);
    m_formBinds[key] = binds;
    return binds;
}

TaskDataView WebApp::TaskDataOf(Call& call, const CTask& task) {
    return ReadTaskData(call.Connection(), task, [&](const CString& name, std::string& text) {
        if (!IsPlainName(name) || client::CForm(name).GetFileName() != name) return false;
        bool changed = false;
        try {
            return ReadFormCopy(call, name, text, changed);
        } catch (const CBPException& e) {
            if (!IsPageLocalError(e.GetErrCode())) throw;
            return false;  // a form the server no longer has shows no data
        }
    });
}

void WebApp::FormPage(Call& call) {
    const std::string prefix = PathOf("/forms/");
    const CString name = CString::FromUtf8(call.request.path.substr(prefix.size()));
    const client::CForm form(name);
    if (!IsPlainName(name) || form.GetFileName() != name || !MayOpenForm(call, name)) {
        SendError(call, 404, 0, Text(call.context.language, WebText::kNotFound));
        return;
    }
    std::string text;
    bool changed = false;
    if (!ReadFormCopy(call, name, text, changed)) {
        SendError(call, 404, 0, Text(call.context.language, WebText::kNotFound));
        return;
    }
    const CString fileText = CString::FromUtf8(text);
    FormControlStart start;
    const FormControlObject object = FindFormControlObject(fileText);
    if (object.found) {
        // The ticket admits the page's bridges: this session, this form, its mode and ids, and
        // the tables and fields the stored file binds.
        BridgeTicket ticket;
        ticket.sessionId = call.session->Id();
        ticket.account = call.session->Account();
        ticket.formFile = name;
        start.bindTables = object.bindTables;
        const LONG stepId = NumberOf(call.request.Query("pid"), -1);
        const LONG taskId = NumberOf(call.request.Query("tid"), -1);
        if (stepId >= 0) start.procId = CString::FromUtf8(std::to_string(stepId));
        if (taskId >= 0) start.taskId = CString::FromUtf8(std::to_string(taskId));
        start.wfCat = CString::FromUtf8(call.request.Query("wfcat"));
        start.wfName = CString::FromUtf8(call.request.Query("wfname"));
        if (const CString wf = Trimmed(call.request.Query("wf")); !wf.IsEmpty()) {
            // The start page's link names the workflow as "category\name".
            const int slash = wf.Find(u'\\');
            start.wfCat = wf.Left(slash);
            start.wfName = wf.Mid(slash + 1);
        }
        ticket.mode = stepId >= 0 ? 2 : taskId >= 0 ? 3 : 1;
        ticket.stepId = stepId;
        ticket.taskId = taskId;
        ticket.wfCat = start.wfCat;
        ticket.wfName = start.wfName;
        client::CSysVariables received;
        received.Open(call.Connection(), call.session->Account());
        pelto::CSysVariables variables;
        for (const client::CSysVariable& v : received) variables.Add(pelto::CSysVariable(v));
        const auto document = pelto::ParseHtmlDocument(text);
        ticket.model = std::make_shared<pelto::CFormPageModel>(
            pelto::ComputePageModel(*document, object.bindTables, variables));
        start.ticket = m_bridges->Issue(std::move(ticket));
    }
    // The way back: the step's page, the task's page, or the start page.
    const LONG backStep = NumberOf(call.request.Query("pid"), -1);
    const LONG backTask = NumberOf(call.request.Query("tid"), -1);
    FormPageBack back;
    if (backStep >= 0) {
        back = {Link(call.context, u"/bin/process/default.asp",
                     u"pid=" + CString::FromUtf8(std::to_string(backStep))),
                WebText::kBackToStep};
    } else if (backTask >= 0) {
        back = {Link(call.context, u"/bin/detail/default.asp",
                     u"tid=" + CString::FromUtf8(std::to_string(backTask))),
                WebText::kBackToTask};
    } else {
        back = {Link(call.context, u"/start"), WebText::kBackToStart};
    }
    const std::string page = FormFilePage(call.context, fileText, start, back).ToUtf8();
    call.response.AddHeader("Content-Security-Policy", FormPagePolicy(page));
    call.response.status = 200;
    call.response.contentType = "text/html; charset=utf-8";
    call.response.body = page;
}

void WebApp::AttachmentFile(Call& call) {
    const LONG taskId = NumberOf(call.request.Query("tid"), -1);
    const CString name = CString::FromUtf8(call.request.Query("name"));
    CTask task;
    if (taskId >= 0 && IsPlainName(name)) task.Open(call.Connection(), static_cast<DWORD>(taskId));
    if (!task.IsValid()) {
        SendError(call, 404, 0, Text(call.context.language, WebText::kNotFound));
        return;
    }
    // kaServer checks who may read the task again for the download; the copy lives only for this
    // reply.
    const fs::path folder = fs::path(m_options.config.home) / "Downloads" / NewLoginToken();
    std::error_code ec;
    fs::create_directories(folder, ec);
    std::string bytes;
    bool ok = false;
    try {
        task.DownloadTaskFile(call.Connection(), name, CString::FromUtf8(folder.string()));
        bytes = ReadCopyBeneath(folder, name.ToUtf8(), ok);
    } catch (const CBPException&) {
        ok = false;
    }
    fs::remove_all(folder, ec);
    if (!ok) {
        SendError(call, 404, 0, Text(call.context.language, WebText::kNotFound));
        return;
    }
    call.response.contentType = "application/octet-stream";
    call.response.AddHeader("Content-Disposition",
                            "attachment; filename*=UTF-8''" + http::UrlEncode(name.ToUtf8(), ""));
    call.response.body = std::move(bytes);
}

}  // namespace tessaron::web
