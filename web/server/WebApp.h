// The web tier: the routes of tessaron-web over the client library. A browser signs in with its
// account and password; its web session then holds one server connection, opened with the
// trusted-client key for the session's account (never an account a browser names), reopened when
// it drops; the session's requests take turns on it.
//
// Route handlers are thin: find the session, check the CSRF token of a post, take the session's
// connection, call the client library, render with the pure page functions (WebPages.h).
//
// Thread-safety: the routes run on the HTTP server's threads at the same time; sessions, the
// login throttle and each session's connection guard themselves.
#pragma once

#include <atomic>
#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>

#include "foundation/client/BPConnection.h"
#include "foundation/client/Instances.h"
#include "foundation/client/User.h"
#include "platform/http/HttpServer.h"
#include "platform/time/Clock.h"
#include "platform/time/OleDateTime.h"
#include "web/pageobjects/WebLoginThrottle.h"
#include "web/pageobjects/WebSession.h"
#include "web/server/PublicAddress.h"
#include "web/server/TaskData.h"
#include "web/server/WebBridge.h"
#include "web/server/WebConfig.h"
#include "web/server/WebPages.h"

namespace tessaron::web {

// The server connection of one web session, with the user record the server gave at login.
class ServerLink : public WebSessionAttachment {
public:
    ServerLink(client::CBPConnection connection, client::CUser user, bool canReopen)
        : m_connection(std::move(connection)), m_user(std::move(user)), m_canReopen(canReopen) {}
    ~ServerLink() override { m_connection.Close(); }

    std::timed_mutex m_turn;  // one request of the session at a time on the connection
    client::CBPConnection m_connection;
    client::CUser m_user;
    // When a request last used the connection (guarded by m_turn): an idle one is given back.
    std::chrono::steady_clock::time_point m_lastUsed{};
    // The browser's address at login, which the server is told when the connection is reopened.
    std::string m_clientAddress;
    // What the server said of the account's credentials at login, or after the session changed
    // its own password; a reopen names it. The form pages' bridges read it on other threads.
    CString CredentialStamp() const {
        std::lock_guard<std::mutex> lock(m_stampMutex);
        return m_credentialStamp;
    }
    void SetCredentialStamp(const CString& stamp) {
        std::lock_guard<std::mutex> lock(m_stampMutex);
        m_credentialStamp = stamp;
    }
    // False for sa, who logs in with its password: its session ends with its connection.
    const bool m_canReopen;

private:
    mutable std::mutex m_stampMutex;
    CString m_credentialStamp;  // guarded by m_stampMutex
};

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
    std::shared_ptr<ServerLink> LinkForTesting(const std::string& sessionId);
    // The form pages' bridges.
    BridgeHub& Bridges() { return *m_bridges; }

    // One call of a route within a session.
    struct Call {
        const http::HttpRequest& request;
        http::HttpResponse& response;
        std::shared_ptr<WebSession> session;
        std::shared_ptr<ServerLink> link;
        PageContext context;
        PageRequest page;
        const client::CBPConnection& Connection() const { return link->m_connection; }
        const client::CUser& User() const { return link->m_user; }
    };
    using SessionHandler = std::function<void(Call&)>;

private:
    void LoginPage(const http::HttpRequest& request, http::HttpResponse& response);
    void LoginPost(const http::HttpRequest& request, http::HttpResponse& response);
    void SendLoginForm(const http::HttpRequest& request, http::HttpResponse& response,
                       const CString& next, const CString& account, const PageMessage& message,
                       int status);
    void LogoffPost(const http::HttpRequest& request, http::HttpResponse& response);

    // Runs `handler` within the request's session: without one, 303 to the login page (a post:
    // 403); a post without the session's CSRF token: 403, nothing done.
    void InSession(const http::HttpRequest& request, http::HttpResponse& response,
                   const SessionHandler& handler);

    void WorkList(Call& call);
    void TaskList(Call& call, bool accessible);
    void StartPage(Call& call, const CString& message);
    void StartPost(Call& call);
    void ProcessPage(Call& call, const CString& message);
    void ProcessPost(Call& call);
    // The form of a step: the one it was processed with, or while it is open its node's current
    // form (empty when none).
    CString StepFormFile(Call& call, const client::CProc& step);
    void DetailPage(Call& call);
    void DeletePost(Call& call);
    void HandledPage(Call& call);
    void GroupsPage(Call& call);
    void TracePage(Call& call);
    void ReportsPage(Call& call);
    void ReportPage(Call& call);
    void StatsPage(Call& call);
    void MePage(Call& call, const CString& message);
    void MePost(Call& call);
    void ShutdownPost(Call& call);
    void PublicAddressPost(Call& call);
    // The settings page of the session's own account or, for an administrator, another's.
    void SendMePage(Call& call, const client::CUser& user, bool forOther,
                    const PageMessage& message);
    void FormPage(Call& call);
    // A stored attachment of a task the account may read, as a download.
    void AttachmentFile(Call& call);
    // The form control's module or loader, to anyone (they hold no secret).
    void FormControlFile(const http::HttpRequest& request, http::HttpResponse& response) const;
    // True when the account may open the stored form `name` for the step (pid), the task (tid)
    // or the workflow to start (wf, "category\\name") the request names: the step's own form,
    // one of the task's forms the server offers it, or the start form of a workflow it may start.
    bool MayOpenForm(Call& call, const CString& name);
    // The tier's copy of a stored form, brought up to date; false when the server has none.
    // `changed` tells that the copy was downloaded anew.
    bool ReadFormCopy(Call& call, const CString& name, std::string& text, bool& changed);
    // True when the stored form binds tables (fields it posts, grids): the tier's own pages would
    // post it empty, so they send the user to the form's page instead.
    bool FormBindsTables(Call& call, const CString& name);
    // The task's submitted data, from the forms its steps were sent with (TaskData.h).
    TaskDataView TaskDataOf(Call& call, const client::CTask& task);
    // Ends the call's session because its account's credentials changed: the login page tells.
    void EndChangedSession(Call& call);
    // False (with a 413 page naming the limit) when the text is longer than `limit` characters.
    bool WithinLimit(Call& call, const CString& text, int limit, const CString& what);

    void Send(Call& call, const CString& title, const CString& body, int status = 200);
    void SendError(Call& call, int status, DWORD code, const CString& text);
    // The account a settings page acts for: the session's own, or another only in an
    // administrator's session (else empty).
    CString ActingAccount(Call& call);
    bool IsAdmin(const Call& call) const;

    std::string PathOf(const std::string& path) const { return m_options.config.pathPrefix + path; }
    bool Secure() const { return !m_options.config.tlsCertificate.empty(); }

    WebAppOptions m_options;
    WebSessionStore m_sessions;
    WebLoginThrottle m_throttle;
    std::mutex m_pruneMutex;
    std::mutex m_fileMutex;  // downloads into the form and report copies, one at a time
    std::map<std::string, bool> m_formBinds;  // FormBindsTables by form file, under m_fileMutex
    std::chrono::steady_clock::time_point m_lastPrune{};
    std::chrono::steady_clock::time_point m_lastSweep{};
    web::PublicAddress m_address;
    std::unique_ptr<BridgeHub> m_bridges;
};

// True when `next` is a path of this site ("/..." but not "//..." or "/\..."), without control
// characters: a redirect to it cannot leave the site.
bool IsLocalPath(const CString& next);

}  // namespace tessaron::web
