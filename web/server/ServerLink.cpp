#include "web/server/ServerLink.h"

#include "foundation/protocol/ErrorCodes.h"
#include "platform/log/EventLog.h"
#include "platform/net/SocketStream.h"
#include "web/server/WebEvents.h"

namespace tessaron::web {
namespace {

// True when the server has closed the connection while it was idle (its idle time ran out, it
// restarted, or it ended the session and said so): nothing has been sent on it yet, so a request
// may go on a new connection instead.
bool ClosedWhileIdle(const client::CBPConnection& connection) {
    const auto* stream = dynamic_cast<const SocketStream*>(connection.GetStream());
    return stream && stream->PeerClosedOrSent();
}

}  // namespace

ServerLink::ServerLink(std::shared_ptr<const LinkSettings> settings, std::size_t node,
                       client::CBPConnection connection, client::CUser user, bool canReopen,
                       std::string clientAddress)
    : m_settings(std::move(settings)),
      m_node(node),
      m_connection(std::move(connection)),
      m_user(std::move(user)),
      m_account(m_user.USER_Account),
      m_canReopen(canReopen),
      m_clientAddress(std::move(clientAddress)),
      m_lastUsed(m_settings->clock->Steady()) {
    m_settings->nodes->Attach(node);
}

ServerLink::~ServerLink() {
    m_connection.Close();
    m_settings->nodes->Detach(m_node.load());
}

ServerLink::Result ServerLink::Run(bool readOnly, const std::function<void()>& work,
                                   const std::function<void()>& beforeRetry) {
    std::unique_lock<std::timed_mutex> turn(m_turn, std::defer_lock);
    if (!turn.try_lock_for(m_settings->turnWait)) return {End::kBusy, 0, CString()};
    for (int attempt = 0;; ++attempt) {
        Result result;
        if (!Reopen(result)) return result;
        try {
            work();
            m_lastUsed = m_settings->clock->Steady();
            return result;
        } catch (const CBPException& e) {
            m_lastUsed = m_settings->clock->Steady();
            const DWORD code = e.GetErrCode();
            if (code == tessaron::kErrSessionCredentialsChanged) {
                m_connection.Close();
                return {End::kCredentialsChanged, code, CString()};
            }
            if (!IsTransportError(code)) return {End::kServerError, code, e.GetRealErrText()};
            m_connection.Close();
            if (!m_canReopen) return {End::kClosed, code, CString()};
            if (!readOnly || attempt > 0) return {End::kLost, code, e.GetRealErrText()};
            beforeRetry();
        }
    }
}

bool ServerLink::Reopen(Result& result) {
    if (m_connection.IsConnected() && ClosedWhileIdle(m_connection)) m_connection.Close();
    if (m_connection.IsConnected()) return true;
    if (!m_canReopen) {
        result.end = End::kClosed;
        return false;
    }
    ServerNodes& nodes = *m_settings->nodes;
    const std::size_t was = m_node.load();
    try {
        // Under the credentials the session began with: changed ones end it. Its own node first;
        // one that cannot be reached gives the session to another.
        const std::size_t node = nodes.Open(
            [&](const ServerNode& at) {
                try {
                    m_connection.OpenByAccount(CString::FromUtf8(at.host), m_account,
                                               CString::FromUtf8(m_settings->trustedKey), at.port,
                                               CString::FromUtf8(m_clientAddress),
                                               CredentialStamp());
                } catch (const CBPException&) {
                    m_connection.Close();
                    throw;
                }
            },
            static_cast<std::ptrdiff_t>(was));
        if (node != was) {
            nodes.Detach(was);
            nodes.Attach(node);
            m_node.store(node);
            const std::string strings[] = {m_account.ToUtf8(), nodes.Node(was).Name(),
                                           nodes.Node(node).Name()};
            LogEvent(kEventWebSessionMoved, {}, strings);
        }
        return true;
    } catch (const CBPException& e) {
        m_connection.Close();
        // The account changed, is gone or is no longer admitted: the session is over.
        result = {IsTransportError(e.GetErrCode()) ? End::kUnreachable : End::kCredentialsChanged,
                  e.GetErrCode(), e.GetRealErrText()};
        return false;
    }
}

void ServerLink::CloseIfIdle(std::chrono::steady_clock::time_point now,
                             std::chrono::steady_clock::duration idle) {
    if (!m_canReopen) return;
    std::unique_lock<std::timed_mutex> turn(m_turn, std::try_to_lock);
    if (!turn.owns_lock()) return;  // a request is using it
    if (m_connection.IsConnected() && now - m_lastUsed >= idle) m_connection.Close();
}

CString ServerLink::CredentialStamp() const {
    std::lock_guard<std::mutex> lock(m_stampMutex);
    return m_credentialStamp;
}

void ServerLink::SetCredentialStamp(const CString& stamp) {
    std::lock_guard<std::mutex> lock(m_stampMutex);
    m_credentialStamp = stamp;
}

}  // namespace tessaron::web
