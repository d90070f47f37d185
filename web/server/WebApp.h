// The web tier: the routes of tessaron-web over the client library. A browser signs in with its
// account and password; its web session then holds one server connection (ServerLink.h), opened
// with the trusted-client key for the session's account (never an account a browser names),
// reopened when it drops; the session's requests take turns on it.
//
// Route handlers are thin: find the session, check the CSRF token of a post, take the session's
// connection, call the client library, render with the pure page functions (WebPages.h,
// WorkPages.h). Register lays the routes out as tables; the handlers live by family:
//   WebApp.cpp          the route tables and the session frame every page runs in (InSession)
//   LoginRoutes.cpp     logging in and off
//   WorkRoutes.cpp      the work list, task lists, starting, processing, a task, the organisation
//   FormRoutes.cpp      stored forms' pages, the form control's files, attachments
//   ReportRoutes.cpp    reports and statistics
//   SettingsRoutes.cpp  an account's settings and the administrator's posts
// web/README.md follows a page request and a form bridge's package through them.
//
// Thread-safety: the routes run on the HTTP server's threads at the same time; sessions, the
// login throttle, the file copies and each session's connection guard themselves.
#pragma once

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
#include "web/server/FileCopies.h"
#include "web/server/PublicAddress.h"
#include "web/server/ServerLink.h"
#include "web/server/TaskData.h"
#include "web/server/WebBridge.h"
#include "web/server/WebConfig.h"
#include "web/server/WebPages.h"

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

    // One call of a route within a session.
    struct Call {
        const http::HttpRequest& request;
        http::HttpResponse& response;
        std::shared_ptr<WebSession> session;
        std::shared_ptr<ServerLink> link;
        PageContext context;
        PageRequest page;
        client::CBPConnection& Connection() const { return link->Connection(); }
        const client::CUser& User() const { return link->User(); }
    };
    using SessionHandler = std::function<void(Call&)>;

private:
    // ---- the route tables and the session frame (WebApp.cpp) ----
    void RegisterSessionPages(http::HttpServer& server);
    // The server link of a live session; null when there is none.
    std::shared_ptr<ServerLink> LinkOf(const std::string& sessionId);
    void RegisterOpenRoutes(http::HttpServer& server);
    // Runs `handler` within the request's session: without one, 303 to the login page (a post:
    // 403); a post without the session's CSRF token: 403, nothing done. The session's connection
    // runs it (ServerLink::Run); how that ended becomes the reply's status here.
    void InSession(const http::HttpRequest& request, http::HttpResponse& response,
                   const SessionHandler& handler);
    void AnswerLinkEnd(Call& call, const ServerLink::Result& result, bool readOnly);
    // Runs Housekeeping when it has not run for a while.
    void HousekeepingNowAndThen();
    // Ends the call's session: the browser goes to the login page (`query` tells it why).
    void EndSession(Call& call, const char* query);
    // Ends the call's session because its account's credentials changed: the login page tells.
    void EndChangedSession(Call& call) { EndSession(call, "?ended=1"); }
    // False (with a 413 page naming the limit) when the text is longer than `limit` characters.
    bool WithinLimit(Call& call, const CString& text, int limit, const CString& what);
    void Send(Call& call, const CString& title, const CString& body, int status = 200);
    void SendError(Call& call, int status, DWORD code, const CString& text);
    // SendError with the page's "not found" text.
    void SendNotFound(Call& call);
    // The account a settings page acts for: the session's own, or another only in an
    // administrator's session (else empty).
    CString ActingAccount(Call& call);
    // The record of ActingAccount; false when there is none, with 403 or 404 sent.
    bool OpenActingUser(Call& call, client::CUser& user);
    bool IsAdmin(const Call& call) const;

    // ---- logging in and off (LoginRoutes.cpp) ----
    void LoginPage(const http::HttpRequest& request, http::HttpResponse& response);
    void LoginPost(const http::HttpRequest& request, http::HttpResponse& response);
    void SendLoginForm(const http::HttpRequest& request, http::HttpResponse& response,
                       const CString& next, const CString& account, const PageMessage& message,
                       int status);
    // The new session of an account kaServer admitted on `connection`: its cookies, its link, and
    // the redirect to `next`.
    void BeginSession(const http::HttpRequest& request, http::HttpResponse& response,
                      const client::CBPConnection& connection, const client::CUser& user,
                      const std::string& peer, const CString& next, bool sa);
    void LogoffPage(Call& call);
    void LogoffPost(const http::HttpRequest& request, http::HttpResponse& response);

    // ---- work (WorkRoutes.cpp) ----
    void WorkList(Call& call);
    void RequestsPage(Call& call) { TaskList(call, false); }
    void TasksPage(Call& call) { TaskList(call, true); }
    void TaskList(Call& call, bool accessible);
    void StartPage(Call& call);
    void StartPost(Call& call);
    void ProcessPage(Call& call);
    void ProcessPost(Call& call);
    // The form of a step: the one it was processed with, or while it is open its node's current
    // form (empty when none).
    CString StepFormFile(Call& call, const client::CProc& step);
    void DetailPage(Call& call);
    void DeletePost(Call& call);
    void HandledPage(Call& call);
    void GroupsPage(Call& call);
    void TracePage(Call& call);

    // ---- stored forms and files (FormRoutes.cpp) ----
    void FormPage(Call& call);
    // The ticket that admits the bridges of a form page (with the control's start values).
    std::string IssueBridgeTicket(Call& call, const CString& name, const std::string& text,
                                  const FormControlObject& object, FormControlStart& start);
    // A stored attachment of a task the account may read, as a download.
    void AttachmentFile(Call& call);
    // The form control's module or loader, to anyone (they hold no secret).
    void FormControlFile(const http::HttpRequest& request, http::HttpResponse& response);
    // True when the account may open the stored form `name` for the step (pid), the task (tid)
    // or the workflow to start (wf, "category\\name") the request names: the step's own form,
    // one of the task's forms the server offers it, or the start form of a workflow it may start.
    bool MayOpenForm(Call& call, const CString& name);
    // True when the stored form binds tables (fields it posts, grids): the tier's own pages would
    // post it empty, so they send the user to the form's page instead.
    bool FormBindsTables(Call& call, const CString& name);
    // The task's submitted data, from the forms its steps were sent with (TaskData.h).
    TaskDataView TaskDataOf(Call& call, const client::CTask& task);

    // ---- reports and statistics (ReportRoutes.cpp) ----
    void ReportsPage(Call& call);
    void ReportPage(Call& call);
    void StatsPage(Call& call);

    // ---- settings (SettingsRoutes.cpp) ----
    void MePage(Call& call);
    void MePost(Call& call);
    // The three changes a settings page posts; each returns what the page says after it (a
    // text over the limit has been answered with 413: `answered`).
    PageMessage ChangeFlags(Call& call, client::CUser& user, bool own);
    PageMessage ChangeDeputy(Call& call, client::CUser& user, bool own, bool& answered);
    PageMessage ChangePassword(Call& call, client::CUser& user, bool own, bool& answered);
    void ShutdownPost(Call& call);
    void PublicAddressPost(Call& call);
    // The settings page of the session's own account or, for an administrator, another's.
    void SendMePage(Call& call, const client::CUser& user, bool forOther,
                    const PageMessage& message);

    std::string PathOf(const std::string& path) const { return m_options.config.pathPrefix + path; }
    bool Secure() const { return !m_options.config.tlsCertificate.empty(); }

    WebAppOptions m_options;
    const std::shared_ptr<const LinkSettings> m_linkSettings;
    WebSessionStore m_sessions;
    WebLoginThrottle m_throttle;
    FileCopies m_copies;
    std::mutex m_pruneMutex;
    std::chrono::steady_clock::time_point m_lastPrune{};  // under m_pruneMutex
    std::chrono::steady_clock::time_point m_lastSweep{};  // under m_pruneMutex
    web::PublicAddress m_address;
    std::unique_ptr<BridgeHub> m_bridges;
};

// True when `next` is a path of this site ("/..." but not "//..." or "/\..."), without control
// characters: a redirect to it cannot leave the site.
bool IsLocalPath(const CString& next);

}  // namespace tessaron::web
