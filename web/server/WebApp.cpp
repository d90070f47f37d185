#include "web/server/WebApp.h"

#include <algorithm>
#include <set>
#include <vector>

#include "web/formcontrol/core/NumberText.h"
#include "web/server/FormPageScript.h"
#include "web/server/PagePolicy.h"
#include "web/server/RouteHelpers.h"
#include "web/server/WebStyle.h"

namespace tessaron::web {
namespace {

// What every reply carries: no page is kept by a cache, framed by another site, sniffed as another
// type, or told of in a Referer to another site; it runs only the site's own scripts, styles and
// images (a form page sets a policy of its own, PagePolicy.h); under TLS the browser keeps to TLS.
std::vector<http::HttpHeader> CommonHeaders(bool secure) {
    std::vector<http::HttpHeader> common = {
        {"Cache-Control", "no-store"},
        {"X-Frame-Options", "DENY"},
        {"Content-Security-Policy", SitePolicy()},
        {"X-Content-Type-Options", "nosniff"},
        {"Referrer-Policy", "same-origin"},
    };
    if (secure) common.push_back({"Strict-Transport-Security", "max-age=31536000"});
    return common;
}

// A file of the tier's own, served as it is.
http::HttpHandler Asset(const char* type, const std::string& (*content)()) {
    return [type, content](const http::HttpRequest&, http::HttpResponse& rs) {
        rs.contentType = type;
        rs.body = content();
    };
}

// The images by their names beneath `folder`.
http::HttpHandler Images(const std::string& folder) {
    return [folder](const http::HttpRequest& rq, http::HttpResponse& rs) {
        if (!PageImage(rq.path.substr(folder.size()), rs.body)) {
            rs.status = 404;
            rs.contentType = "text/plain; charset=utf-8";
            rs.body = "404 Not Found\n";
            return;
        }
        rs.contentType = "image/svg+xml";
    };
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
      m_linkSettings(std::make_shared<const LinkSettings>(
          LinkSettings{m_options.config.serverHost, m_options.config.serverPort,
                       m_options.trustedKey, m_options.turnWait, m_options.clock})),
      m_sessions({m_options.config.sessionIdle, m_options.config.sessionLifetime, 10000,
                  m_options.config.maxSessionsPerAccount},
                 *m_options.clock),
      m_throttle(m_options.throttle, *m_options.clock),
      m_copies(m_options.config.home),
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
        const auto link = LinkOf(id);
        return link ? link->CredentialStamp() : CString();
    };
    bridge.baseUrl = [this] { return m_address.Current(); };
    m_bridges = std::make_unique<BridgeHub>(std::move(bridge));
}

// ---------------------------------------------------------------------------------------------
// The route tables

void WebApp::Register(http::HttpServer& server) {
    // A session's requests take their turn on its one server connection: they wait in the
    // server's queue, holding no worker, rather than on the connection.
    server.SetOrderKey(
        [](const http::HttpRequest& request) { return WebSessionStore::SessionIdOf(request); });
    server.SetCommonHeaders(CommonHeaders(Secure()));
    RegisterSessionPages(server);
    RegisterOpenRoutes(server);
}

void WebApp::RegisterSessionPages(http::HttpServer& server) {
    // Every page of a session, by method and path beneath the path prefix (`prefix`: every page
    // beneath that path).
    struct Page {
        const char* method;
        const char* path;
        void (WebApp::*handler)(Call&);
        bool prefix = false;
    };
    static constexpr Page kPages[] = {
        {"GET", "/", &WebApp::WorkList},
        {"GET", "/default.asp", &WebApp::WorkList},
        {"GET", "/logoff", &WebApp::LogoffPage},
        {"GET", "/requests", &WebApp::RequestsPage},
        {"GET", "/tasks", &WebApp::TasksPage},
        {"GET", "/start", &WebApp::StartPage},
        {"POST", "/start", &WebApp::StartPost},
        {"GET", "/bin/process/default.asp", &WebApp::ProcessPage},
        {"POST", "/bin/process/default.asp", &WebApp::ProcessPost},
        {"GET", "/bin/detail/default.asp", &WebApp::DetailPage},
        {"GET", "/bin/attachment/default.asp", &WebApp::AttachmentFile},
        {"POST", "/bin/detail/delete", &WebApp::DeletePost},
        {"GET", "/handled", &WebApp::HandledPage},
        {"GET", "/groups", &WebApp::GroupsPage},
        {"GET", "/bin/trace/default.asp", &WebApp::TracePage},
        {"GET", "/reports", &WebApp::ReportsPage},
        {"GET", "/Report.asp", &WebApp::ReportPage},
        {"GET", "/stats", &WebApp::StatsPage},
        {"GET", "/me", &WebApp::MePage},
        {"POST", "/me", &WebApp::MePost},
        {"POST", "/admin/shutdown", &WebApp::ShutdownPost},
        {"POST", "/admin/baseurl", &WebApp::PublicAddressPost},
        {"GET", "/forms/", &WebApp::FormPage, true},
    };
    const auto inSession = [this](void (WebApp::*handler)(Call&)) {
        return [this, handler](const http::HttpRequest& request, http::HttpResponse& response) {
            InSession(request, response, [this, handler](Call& call) { (this->*handler)(call); });
        };
    };
    for (const Page& page : kPages) {
        if (page.prefix)
            server.RoutePrefix(page.method, PathOf(page.path), inSession(page.handler));
        else
            server.Route(page.method, PathOf(page.path), inSession(page.handler));
    }
    if (!m_options.config.pathPrefix.empty())
        server.Route("GET", m_options.config.pathPrefix, inSession(&WebApp::WorkList));
}

void WebApp::RegisterOpenRoutes(http::HttpServer& server) {
    // The routes open to anyone: logging in and off, and the files that hold no secret.
    const auto route =
        [this](void (WebApp::*handler)(const http::HttpRequest&, http::HttpResponse&)) {
            return [this, handler](const http::HttpRequest& rq, http::HttpResponse& rs) {
                (this->*handler)(rq, rs);
            };
        };
    server.Route("GET", PathOf("/login"), route(&WebApp::LoginPage));
    server.Route("POST", PathOf("/login"), route(&WebApp::LoginPost));
    server.Route("POST", PathOf("/logoff"), route(&WebApp::LogoffPost));
    server.RoutePrefix("GET", PathOf("/formcontrol/"), route(&WebApp::FormControlFile));
    // The stylesheets, the form page's script, the icon and the pages' images (the login page
    // uses them); browsers also ask the site's root for its icon. The images by their names,
    // also where a form page's own markup names them relative to the page ("img/line2.gif"
    // beside "/forms/...").
    struct File {
        const char* path;
        const char* type;
        const std::string& (*content)();
    };
    static constexpr File kFiles[] = {
        {"/style.css", "text/css; charset=utf-8", &StyleSheet},
        {"/form.css", "text/css; charset=utf-8", &FormStyleSheet},
        {"/form-page.js", "text/javascript; charset=utf-8", &FormPageScript},
        {"/favicon.ico", "image/x-icon", &FavIcon},
    };
    for (const File& file : kFiles)
        server.Route("GET", PathOf(file.path), Asset(file.type, file.content));
    if (!m_options.config.pathPrefix.empty())
        server.Route("GET", "/favicon.ico", Asset("image/x-icon", &FavIcon));
    for (const char* folder : {"/img/", "/forms/img/"})
        server.RoutePrefix("GET", PathOf(folder), Images(PathOf(folder)));
    server.RouteWebSocket(PathOf("/bridge"),
                          [this, &server](const http::HttpRequest& request,
                                          const std::shared_ptr<http::WebSocketPeer>& peer,
                                          http::WebSocketHandlers& handlers) {
                              return m_bridges->Open(server, request, peer, handlers);
                          });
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
        if (post) return Forbidden(response);
        response.Redirect(PathOf("/login") + "?next=" + http::UrlEncode(request.target, "/"));
        return;
    }
    if (post && !session->CheckCsrf(request.Form("csrf"))) return Forbidden(response);

    Call call{request, response, session, link, {}, PageRequest::FromHttp(request)};
    call.context.language = session->GetValue(u"LoginLanguage");
    call.context.decimal =
        pelto::DecimalMarkOfSession(call.context.language, request.Header("Accept-Language"));
    call.context.prefix = CString::FromUtf8(m_options.config.pathPrefix);
    call.context.account = session->Account();
    call.context.displayName = session->GetValue(u"LoginDspName");
    call.context.csrf = session->CsrfToken();
    HousekeepingNowAndThen();

    const bool readOnly = request.method == "GET" || request.method == "HEAD";
    const ServerLink::Result result = link->Run(
        readOnly, [&] { handler(call); }, [&] { response = http::HttpResponse(); });
    AnswerLinkEnd(call, result, readOnly);
}

void WebApp::AnswerLinkEnd(Call& call, const ServerLink::Result& result, bool readOnly) {
    const CString& language = call.context.language;
    switch (result.end) {
        case ServerLink::End::kRan:
            return;
        case ServerLink::End::kBusy:
            call.response.AddHeader("Retry-After", "5");
            return SendError(call, 503, 0, Text(language, WebText::kForbidden));
        case ServerLink::End::kClosed:
            return EndSession(call, "");
        case ServerLink::End::kCredentialsChanged:
            return EndChangedSession(call);
        case ServerLink::End::kUnreachable:
            return SendError(call, 502, result.code, result.text);
        case ServerLink::End::kServerError:
            // A page of a task or step the user may not see says only "not found", as one that
            // does not exist: never the workflow's name.
            if (readOnly &&
                (!call.request.Query("pid").empty() || !call.request.Query("tid").empty()))
                return SendNotFound(call);
            // A field the server refused is named as a person knows it, without a code.
            if (const CString field = FieldErrorText(language, result.code, result.text);
                !field.IsEmpty())
                return SendError(call, 400, 0, field);
            return SendError(call, 400, result.code, result.text);
        case ServerLink::End::kLost:
            return SendError(call, 502, result.code,
                             readOnly ? result.text : Text(language, WebText::kMayNotHaveRun));
    }
}

void WebApp::HousekeepingNowAndThen() {
    bool sweep = false;
    {
        std::lock_guard<std::mutex> lock(m_pruneMutex);
        sweep = m_options.clock->Steady() - m_lastSweep >= std::chrono::seconds(10);
    }
    if (sweep) Housekeeping();
}

void WebApp::Housekeeping() {
    const auto now = m_options.clock->Steady();
    {
        std::lock_guard<std::mutex> lock(m_pruneMutex);
        m_lastSweep = now;
    }
    for (const auto& session : m_sessions.Sessions()) {
        // sa's connection is its session (its password is not kept): kaServer's idle time ends it.
        if (auto link = std::dynamic_pointer_cast<ServerLink>(session->Attachment()))
            link->CloseIfIdle(now, m_options.config.serverConnectionIdle);
    }
    m_sessions.Prune();
    std::set<std::string> live;
    for (const auto& session : m_sessions.Sessions()) live.insert(session->Id());
    m_bridges->Sweep(live);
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

std::shared_ptr<ServerLink> WebApp::LinkOf(const std::string& sessionId) {
    auto session = m_sessions.Find(sessionId);
    return session ? std::dynamic_pointer_cast<ServerLink>(session->Attachment()) : nullptr;
}

void WebApp::EndSession(Call& call, const char* query) {
    m_sessions.End(call.session->Id());
    call.response = http::HttpResponse();
    call.response.cookies.push_back(WebSessionStore::ClearedSessionCookie(call.request.secure));
    call.response.Redirect(PathOf("/login") + query);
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

void WebApp::SendNotFound(Call& call) {
    SendError(call, 404, 0, Text(call.context.language, WebText::kNotFound));
}

bool WebApp::IsAdmin(const Call& call) const {
    return HasRight(call.User(), kRightUser);
}

CString WebApp::ActingAccount(Call& call) {
    const CString asked = Trimmed(call.request.method == "POST" ? call.request.Form("account")
                                                                : call.request.Query("account"));
    if (asked.IsEmpty() || asked.CompareNoCase(call.User().USER_Account) == 0)
        return call.User().USER_Account;
    return IsAdmin(call) ? asked : CString();
}

}  // namespace tessaron::web
