#include "web/server/WebApp.h"

#include <algorithm>
#include <set>
#include <string_view>
#include <vector>

#include "web/formcontrol/core/NumberText.h"
#include "web/server/PagePolicy.h"
#include "web/server/RouteHelpers.h"
#include "web/server/WebTexts.h"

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

}  // namespace

WebApp::WebApp(WebAppOptions options)
    : m_options(std::move(options)),
      m_nodes(std::make_shared<ServerNodes>(NodesOf(m_options.config), *m_options.clock)),
      m_linkSettings(std::make_shared<const LinkSettings>(
          LinkSettings{m_nodes, m_options.trustedKey, m_options.turnWait, m_options.clock})),
      m_sessions({m_options.config.sessionIdle, m_options.config.sessionLifetime, 10000,
                  m_options.config.maxSessionsPerAccount},
                 *m_options.clock),
      m_throttle(m_options.throttle, *m_options.clock),
      m_copies(m_options.config.home),
      m_address(m_options.config.publicAddress, m_nodes, m_options.trustedKey) {
    BridgeOptions bridge;
    bridge.nodes = m_nodes;
    bridge.sessionNode = [this](const std::string& id) {
        const auto link = LinkOf(id);
        return link ? static_cast<std::ptrdiff_t>(link->Node()) : std::ptrdiff_t{-1};
    };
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
    // Every family of routes, each a table in its own file (Routes.h).
    static constexpr RouteFamily (*kFamilies[])() = {
        &LoginRoutes, &WorkRoutes, &FormRoutes, &ReportRoutes, &SettingsRoutes, &SiteFileRoutes,
    };
    for (const auto family : kFamilies) AddRoutes(server, family());
    // The form pages' bridges (WebBridge.h).
    server.RouteWebSocket(PathOf("/bridge"),
                          [this, &server](const http::HttpRequest& request,
                                          const std::shared_ptr<http::WebSocketPeer>& peer,
                                          http::WebSocketHandlers& handlers) {
                              return m_bridges->Open(server, request, peer, handlers);
                          });
}

void WebApp::AddRoutes(http::HttpServer& server, const RouteFamily& family) {
    const auto add = [&](const char* method, const std::string& path, Match match,
                         http::HttpHandler handler) {
        if (match == Match::kPrefix)
            server.RoutePrefix(method, path, std::move(handler));
        else
            server.Route(method, path, std::move(handler));
    };
    const std::string& prefix = m_options.config.pathPrefix;
    for (const PageRoute& page : family.pages) {
        const auto handler = [this, run = page.handler](const http::HttpRequest& request,
                                                        http::HttpResponse& response) {
            InSession(request, response, run);
        };
        add(page.method, PathOf(page.path), page.match, handler);
        if (std::string_view(page.method) == "GET" && page.match == Match::kExact)
            m_pagePaths.insert(PathOf(page.path));
        // The prefix without its slash is the site's first page too.
        if (std::string_view(page.path) == "/" && !prefix.empty())
            server.Route(page.method, prefix, handler);
    }
    for (const OpenRoute& open : family.open) {
        const auto handler = [this, run = open.handler](const http::HttpRequest& request,
                                                        http::HttpResponse& response) {
            run(*this, request, response);
        };
        add(open.method, PathOf(open.path), open.match, handler);
        if (open.match == Match::kAlsoAtSiteRoot && !prefix.empty())
            server.Route(open.method, open.path, handler);
    }
}

// ---------------------------------------------------------------------------------------------
// Sessions

void WebApp::InSession(const http::HttpRequest& request, http::HttpResponse& response,
                       void (*handler)(SessionCall&)) {
    std::shared_ptr<WebSession> session = SessionOf(request);
    std::shared_ptr<ServerLink> link =
        session ? std::dynamic_pointer_cast<ServerLink>(session->Attachment()) : nullptr;
    const bool post = request.method == "POST";
    if (!session || !link) {
        if (post) return Forbidden(response);
        response.Redirect(PathOf("/login") + "?next=" + http::UrlEncode(request.target, "/"));
        return;
    }
    if (post && !session->CheckCsrf(request.Form("csrf"))) return Forbidden(response);

    SessionCall call{*this,
                     request,
                     response,
                     session,
                     link,
                     ContextOf(request, *session),
                     PageRequest::FromHttp(request)};
    HousekeepingNowAndThen();

    const bool readOnly = request.method == "GET" || request.method == "HEAD";
    if (readOnly && request.Query("lost") == "1")
        call.context.notice = Text(call.context.language, WebText::kActionMayNotBeSaved);
    const ServerLink::Result result = link->Run(
        readOnly, [&] { handler(call); }, [&] { response = http::HttpResponse(); });
    AnswerLinkEnd(call, result, readOnly);
}

PageContext WebApp::ContextOf(const http::HttpRequest& request, const WebSession& session) const {
    PageContext context;
    context.language = session.GetValue(u"LoginLanguage");
    context.decimal =
        pelto::DecimalMarkOfSession(context.language, request.Header("Accept-Language"));
    context.prefix = CString::FromUtf8(m_options.config.pathPrefix);
    context.account = session.Account();
    context.displayName = session.GetValue(u"LoginDspName");
    context.csrf = session.CsrfToken();
    return context;
}

std::shared_ptr<WebSession> WebApp::SessionOf(const http::HttpRequest& request) {
    return m_sessions.Find(WebSessionStore::SessionIdOf(request));
}

void WebApp::AnswerLinkEnd(SessionCall& call, const ServerLink::Result& result, bool readOnly) {
    const CString& language = call.context.language;
    switch (result.end) {
        case ServerLink::End::kRan:
            return;
        case ServerLink::End::kBusy:
            call.response.AddHeader("Retry-After", "5");
            return SendError(call, 503, 0, Text(language, WebText::kForbidden));
        case ServerLink::End::kClosed:
            return EndCallSession(call, "");
        case ServerLink::End::kCredentialsChanged:
            // The login page tells that the account's credentials changed.
            return EndCallSession(call, "?ended=1");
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
            if (readOnly) return SendError(call, 502, result.code, result.text);
            // Never sent again: the action may have been done. The browser reloads the page as
            // it now is (a read, on whichever node answers), which tells the user so.
            call.response = http::HttpResponse();
            call.response.Redirect(PageAfterLostPost(call.request));
            return;
    }
}

std::string WebApp::PageAfterLostPost(const http::HttpRequest& request) const {
    std::string target;
    if (m_pagePaths.count(request.path) && IsLocalPath(CString::FromUtf8(request.target))) {
        target = request.target;
    } else {
        // The page it came from, when it is one of ours: its path and query.
        const std::string referer = request.Header("Referer");
        const size_t scheme = referer.find("://");
        const size_t path =
            scheme == std::string::npos ? std::string::npos : referer.find('/', scheme + 3);
        if (path != std::string::npos) {
            const std::string local = referer.substr(path);
            const std::string bare = local.substr(0, local.find('?'));
            if (m_pagePaths.count(http::UrlDecode(bare, false)) &&
                IsLocalPath(CString::FromUtf8(local)))
                target = local;
        }
    }
    if (target.empty()) target = PathOf("/");
    // Without an older mark, so that it is not given twice.
    const size_t query = target.find('?');
    std::string kept;
    if (query != std::string::npos) {
        std::string rest = target.substr(query + 1);
        for (size_t start = 0; start <= rest.size();) {
            size_t end = rest.find('&', start);
            if (end == std::string::npos) end = rest.size();
            const std::string pair = rest.substr(start, end - start);
            if (!pair.empty() && pair != "lost=1") kept += (kept.empty() ? "" : "&") + pair;
            start = end + 1;
        }
        target = target.substr(0, query);
    }
    return target + "?" + (kept.empty() ? "" : kept + "&") + "lost=1";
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

void WebApp::EndCallSession(SessionCall& call, const char* query) {
    m_sessions.End(call.session->Id());
    call.response = http::HttpResponse();
    call.response.cookies.push_back(WebSessionStore::ClearedSessionCookie(call.request.secure));
    call.response.Redirect(PathOf("/login") + query);
}

std::shared_ptr<WebSession> WebApp::BeginSession(const http::HttpRequest& request,
                                                 const client::CBPConnection& connection,
                                                 std::size_t node, const client::CUser& user,
                                                 const std::string& peer, bool sa) {
    // The node answers, so it may take the pages' address now if it could not when the tier
    // started.
    m_address.TellNode(node);
    auto session = m_sessions.Login(WebSessionStore::SessionIdOf(request), user.USER_Account);
    session->SetValue(u"LoginDspName", user.GetDisplayName());
    session->SetValue(u"LoginLanguage", user.USER_Language);
    session->SetValue(u"LoginIsOut", user.USER_IsOut ? u"Y" : u"N");
    auto link = std::make_shared<ServerLink>(m_linkSettings, node, connection, user, !sa, peer);
    link->SetCredentialStamp(connection.GetCredentialStamp());
    session->SetAttachment(link);

    std::lock_guard<std::mutex> lock(m_pruneMutex);
    const auto now = m_options.clock->Steady();
    if (now - m_lastPrune > std::chrono::minutes(1)) {
        m_lastPrune = now;
        m_sessions.Prune();
    }
    return session;
}

}  // namespace tessaron::web
