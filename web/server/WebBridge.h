// The form pages' bridge: the WebSocket route /bridge?t=<ticket> that carries a form page's wire
// packages to kaServer and its replies back.
//
// A form page is served with a random ticket bound to its web session, its form file, its mode
// and ids, and the page's model (the tables and fields the stored file binds). Every connection
// the page's control opens is one WebSocket, admitted only with the session's cookie, the tier's
// own Origin and the ticket, and never for sa; the bridge then opens one kaServer connection,
// logged in with the trusted-client key for the session's account. Packages are taken whole and
// checked against one table of the requests a form page sends; anything else is answered with
// an error and never reaches kaServer. The page's own login request (the trusted login with the
// account alone) is answered by the bridge, for the session's account only. Files are taken only
// inside the page's transaction, where kaServer keeps them out of the task's folder until the
// commit; a file the bridge refuses (over MaxUploadBytes, out of order, elsewhere) rolls that
// transaction back, so that nothing of the failed command stays.
//
// Event-driven: the relay runs on the HTTP server's I/O threads, the kaServer side a RelayStream
// of platform/http (HttpServer::AdoptStream); no thread waits on a page or on kaServer. Only the
// login at the upgrade is a blocking call, on the HTTP server's worker, as every other route's
// call of kaServer is.
//
// Thread-safety: the hub is safe to use from several threads.
#pragma once

#include <chrono>
#include <cstddef>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>

#include "foundation/protocol/ErrorCodes.h"
#include "platform/http/HttpServer.h"
#include "platform/text/String.h"
#include "platform/text/Types.h"
#include "web/formcontrol/core/PageModel.h"
#include "web/server/ServerNodes.h"

namespace tessaron::web {

// What a form page's ticket admits.
struct BridgeTicket {
    std::string sessionId;
    CString account;
    CString formFile;
    int mode = 1;  // 1 start, 2 process, 3 view
    LONG stepId = -1;
    LONG taskId = -1;  // in process mode the step's task
    CString wfCat;
    CString wfName;
    std::shared_ptr<const pelto::CFormPageModel> model;
};

struct BridgeOptions {
    // The kaServer nodes, and the node of a live web session (-1: none), where its bridges log in
    // first.
    std::shared_ptr<ServerNodes> nodes;
    std::function<std::ptrdiff_t(const std::string& sessionId)> sessionNode;
    std::string trustedKey;
    size_t maxBridges = 256;
    size_t maxPerSession = 8;
    std::chrono::seconds idle{600};
    size_t maxUploadBytes = 10 << 20;
    // The account of a live web session, empty when there is none (the session ended).
    std::function<CString(const std::string& sessionId)> sessionAccount;
    // The browser's address (TrustedProxy) and the session's credential stamp, which the login
    // names as the session's own connection does.
    std::function<std::string(const http::HttpRequest&)> clientAddress;
    std::function<CString(const std::string& sessionId)> credentialStamp;
    // The tier's own origins ("http://host:port"); the request's Host names one more.
    std::function<std::string()> baseUrl;
};

class BridgeHub {
public:
    explicit BridgeHub(BridgeOptions options);
    BridgeHub(const BridgeHub&) = delete;
    BridgeHub& operator=(const BridgeHub&) = delete;

    // A new ticket for a served page; it lives until its session ends.
    std::string Issue(BridgeTicket ticket);
    // The WebSocket route of `server`: checks the upgrade, logs in and starts the relay on the
    // server's I/O threads.
    bool Open(http::HttpServer& server, const http::HttpRequest& request,
              const std::shared_ptr<http::WebSocketPeer>& peer, http::WebSocketHandlers& handlers);
    // Drops the tickets and closes the bridges of sessions not among the live ones.
    void Sweep(const std::set<std::string>& liveSessions);
    size_t OpenCount() const;

    class Bridge;  // one open bridge, in the source file

private:
    friend class Bridge;
    // Checks the upgrade and takes a place among the open bridges: the refusal's text, or null
    // with the session's account and its page's ticket.
    const char* Admit(const http::HttpRequest& request, const std::string& sessionId,
                      CString& account, BridgeTicket& ticket);
    // The bridge's kaServer connection, logged in for the account; null when refused.
    std::shared_ptr<http::RelayStream> LogIn(http::HttpServer& server,
                                             const http::HttpRequest& request,
                                             const std::string& sessionId, const CString& account);
    void Closed(const std::string& sessionId);

    const BridgeOptions m_options;
    mutable std::mutex m_mutex;
    std::map<std::string, BridgeTicket> m_tickets;
    std::map<std::string, size_t> m_perSession;  // open bridges of each session
    size_t m_open = 0;
    std::map<Bridge*, std::weak_ptr<Bridge>> m_bridges;
};

}  // namespace tessaron::web
