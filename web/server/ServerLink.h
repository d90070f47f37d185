// ServerLink: the kaServer connection of one web session, with the user record the server gave at
// login. The session's requests take turns on it (Run): a request waits at most the turn wait for
// the one before it; a connection that is gone, or that kaServer closed while it was idle, is
// opened again for the session's account under the credentials the session began with, before
// anything of the request is sent; after the connection breaks under a request that only reads,
// the request runs once more on a new connection (one that writes does not: the server may have
// done it). sa's session ends with its connection, since its password is not kept.
//
// The link belongs to one kaServer node (ServerNodes.h) and opens its connections there; when
// that node cannot be reached, the next connection is opened on another node, which the session
// then stays with: the user goes on without logging in again.
//
// Thread-safety: Run and CloseIfIdle take the link's turn, so at most one request uses the
// connection at a time; the connection and the user record are touched only within a turn. The
// credential stamp guards itself (the form bridges read it on other threads).
#pragma once

#include <atomic>
#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>
#include <mutex>
#include <string>

#include "foundation/client/BPConnection.h"
#include "foundation/client/User.h"
#include "web/pageobjects/WebSession.h"
#include "web/server/ServerNodes.h"

namespace tessaron::web {

// Where the tier's session connections go, and how long a request waits for its turn.
struct LinkSettings {
    std::shared_ptr<ServerNodes> nodes;
    std::string trustedKey;
    std::chrono::seconds turnWait{30};
    const RuntimeClock* clock = &GetSystemClock();
};

class ServerLink : public WebSessionAttachment {
public:
    // `node`: where `connection` was opened. `canReopen` false for sa, who logs in with its
    // password; `clientAddress` is the browser's address at login, which kaServer is told when
    // the connection is opened again.
    ServerLink(std::shared_ptr<const LinkSettings> settings, std::size_t node,
               client::CBPConnection connection, client::CUser user, bool canReopen,
               std::string clientAddress);
    ~ServerLink() override;

    // How a request's use of the connection ended.
    enum class End {
        kRan,                 // the work ran to its end
        kBusy,                // another request of the session kept the turn past the wait
        kClosed,              // sa's connection is gone: its session ends
        kCredentialsChanged,  // the account's password or rights changed, or it is gone
        kServerError,         // the work failed with kaServer's error (code, text)
        kUnreachable,         // no new connection could be opened (code, text)
        kLost,                // the connection broke under the work, which may have run
    };
    struct Result {
        End end = End::kRan;
        DWORD code = 0;
        CString text;
    };

    // Runs `work` on the connection in the session's turn, reopening the connection as the top
    // says. `readOnly`: the work only reads, so it may run again on a new connection after the
    // old one broke; `beforeRetry` is called first (to drop what the failed run began). Errors of
    // kaServer end the work and are returned; other exceptions pass.
    Result Run(bool readOnly, const std::function<void()>& work,
               const std::function<void()>& beforeRetry);

    // Gives the connection back when no request has used it for `idle` before `now` and none
    // uses it now (a reopenable link only: sa's connection is its session).
    void CloseIfIdle(std::chrono::steady_clock::time_point now,
                     std::chrono::steady_clock::duration idle);

    // Within a turn (Run's work): the connection and the session's user record.
    client::CBPConnection& Connection() { return m_connection; }
    const client::CUser& User() const { return m_user; }
    void SetUser(const client::CUser& user) { m_user = user; }
    bool CanReopen() const { return m_canReopen; }
    // The node the session is served by (any thread).
    std::size_t Node() const { return m_node.load(); }

    // What kaServer said of the account's credentials at login, or after the session changed its
    // own password; a reopen names it.
    CString CredentialStamp() const;
    void SetCredentialStamp(const CString& stamp);

private:
    // Opens the connection again when it is gone or was closed while idle; false with `result`
    // set when it cannot.
    bool Reopen(Result& result);

    const std::shared_ptr<const LinkSettings> m_settings;
    std::atomic<std::size_t> m_node;  // changed within a turn only
    std::timed_mutex m_turn;          // one request of the session at a time on the connection
    client::CBPConnection m_connection;
    client::CUser m_user;
    const CString m_account;  // the session's, which a reopen logs in
    const bool m_canReopen;
    const std::string m_clientAddress;
    // When a request last used the connection (guarded by m_turn): an idle one is given back.
    std::chrono::steady_clock::time_point m_lastUsed;
    mutable std::mutex m_stampMutex;
    CString m_credentialStamp;  // guarded by m_stampMutex
};

}  // namespace tessaron::web
