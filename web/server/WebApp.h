// The web tier: the routes of tessaron-web over the client library. A browser signs in with its
// account and password; its web session then holds one server connection (ServerLink.h), opened
// with the trusted-client key for the session's account (never an account a browser names),
// reopened when it drops; the session's requests take turns on it. The sessions are spread over
// the kaServer nodes of the profile (ServerNodes.h); a session whose node is lost goes on on
// another, its reads run again there, a post whose answer was lost is not (the browser is sent to
// the page as it now is, which says that the action may not have been saved).
//
// Route handlers are thin: find the session, check the CSRF token of a post, take the session's
// connection, call the client library, render with the pure page functions (WebPages.h,
// WorkPages.h). WebApp is the frame every route runs in: Register adds the route families'
// tables (Routes.h, each family in its own file), InSession runs a session's page
// (SessionCall.h). web/README.md follows a page request and a form bridge's package through them.
//
// Thread-safety: the routes run on the HTTP server's threads at the same time; sessions, the
// login throttle, the file copies and each session's connection guard themselves.
#pragma once

#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>

#include "foundation/client/BPConnection.h"
#include "foundation/client/Instances.h"
#include "foundation/client/User.h"
#include "platform/http/HttpServer.h"
#include "platform/time/Clock.h"
#include "platform/time/OleDateTime.h"
#include "web/pageobjects/WebLoginThrottle.h"
#include "web/pageobjects/WebSession.h"
#include "web/server/FileCopies.h"
#include "web/server/PublicAddress.h"
#include "web/server/Routes.h"
#include "web/server/ServerLink.h"
#include "web/server/SessionCall.h"
#include "web/server/WebBridge.h"
#include "web/server/WebConfig.h"

namespace tessaron::web {

struct WebAppOptions {
    WebConfig config;
    std::string trustedKey;
    // Today for the reports' periods (Now), the ages of sessions, connections and login waits
    // (Steady).
    const RuntimeClock* clock = &GetSystemClock();
    WebLoginThrottle::Options throttle;
    LONG workListPageSize = 10;
    // How long a request waits for its session's connection while another request holds it.
    std::chrono::seconds turnWait{30};
    // The folder of the browser form control's module and loader (formcontrol/ beside the
    // program); empty: /formcontrol/ serves nothing.
    std::string formControlFolder;
    // The profile the settings came from: a public address an administrator sets on a page is
    // written there (empty: it holds until the tier stops).
    std::string profilePath;
};

class WebApp {
public:
    explicit WebApp(WebAppOptions options);

    // Adds every route (under the path prefix) to the server.
    void Register(http::HttpServer& server);

    size_t SessionCount() const { return m_sessions.Count(); }
    // The address the pages are served on ("http://host:port/prefix/"): the public address kaServer
    // is told unless the setting PublicAddress names another.
    void SetServedAddress(const std::string& address) { m_address.SetServed(address); }
    // The pages' public address: the program tells kaServer when it starts and until kaServer
    // has taken it (so does a login meanwhile); the settings page changes it.
    web::PublicAddress& Address() { return m_address; }
    // Gives back the server connections of sessions idle longer than ServerConnectionIdleSeconds
    // and ends expired sessions; requests run it now and then, the program also on a timer.
    void Housekeeping();
    // The browser's address: the peer, or for a peer named in TrustedProxy the last address of
    // X-Forwarded-For that is no trusted proxy.
    std::string ClientAddress(const http::HttpRequest& request) const;
    // The server link of a live session (tests drop it to see it opened again).
    std::shared_ptr<ServerLink> LinkForTesting(const std::string& sessionId) {
        return LinkOf(sessionId);
    }
    // The form pages' bridges.
    BridgeHub& Bridges() { return *m_bridges; }

    // ---- what the route families share ----
    const WebAppOptions& Options() const { return m_options; }
    std::string PathOf(const std::string& path) const { return m_options.config.pathPrefix + path; }
    WebLoginThrottle& Throttle() { return m_throttle; }
    // The tier's copies of stored forms and reports.
    FileCopies& Copies() { return m_copies; }
    // The kaServer nodes the sessions are spread over.
    ServerNodes& Nodes() { return *m_nodes; }
    // A new session for the account kaServer admitted on `connection` (opened on `node`), holding
    // that connection (sa's session ends with it; any other's is reopened by account); its cookie
    // is the caller's to send.
    std::shared_ptr<WebSession> BeginSession(const http::HttpRequest& request,
                                             const client::CBPConnection& connection,
                                             std::size_t node, const client::CUser& user,
                                             const std::string& peer, bool sa);
    // Ends the request's session (its connection closes with it).
    void EndSession(const std::string& sessionId) { m_sessions.End(sessionId); }
    // The live session of the request's cookie; null when there is none.
    std::shared_ptr<WebSession> SessionOf(const http::HttpRequest& request);

private:
    // Adds a family's rows (Routes.h) beneath the path prefix.
    void AddRoutes(http::HttpServer& server, const RouteFamily& family);
    // The server link of a live session; null when there is none.
    std::shared_ptr<ServerLink> LinkOf(const std::string& sessionId);
    // Runs `handler` within the request's session: without one, 303 to the login page (a post:
    // 403); a post without the session's CSRF token: 403, nothing done. The session's connection
    // runs it (ServerLink::Run); how that ended becomes the reply's status here.
    void InSession(const http::HttpRequest& request, http::HttpResponse& response,
                   void (*handler)(SessionCall&));
    // The page's context of the session's call: its language, decimal mark, prefix and account.
    PageContext ContextOf(const http::HttpRequest& request, const WebSession& session) const;
    void AnswerLinkEnd(SessionCall& call, const ServerLink::Result& result, bool readOnly);
    // Where the browser goes after a post whose answer was lost: the page of the post's own path
    // when there is one, else the page it came from (Referer), else the work list; marked so that
    // the page tells it.
    std::string PageAfterLostPost(const http::HttpRequest& request) const;
    // Runs Housekeeping when it has not run for a while.
    void HousekeepingNowAndThen();
    // Ends the call's session: the browser goes to the login page (`query` tells it why).
    void EndCallSession(SessionCall& call, const char* query);
    bool Secure() const { return !m_options.config.tlsCertificate.empty(); }

    WebAppOptions m_options;
    const std::shared_ptr<ServerNodes> m_nodes;
    const std::shared_ptr<const LinkSettings> m_linkSettings;
    std::set<std::string> m_pagePaths;  // the GET pages of a session (exact paths), once registered
    WebSessionStore m_sessions;
    WebLoginThrottle m_throttle;
    FileCopies m_copies;
    std::mutex m_pruneMutex;
    std::chrono::steady_clock::time_point m_lastPrune{};  // under m_pruneMutex
    std::chrono::steady_clock::time_point m_lastSweep{};  // under m_pruneMutex
    web::PublicAddress m_address;
    std::unique_ptr<BridgeHub> m_bridges;
};

}  // namespace tessaron::web
