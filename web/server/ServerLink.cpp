#include "web/server/ServerLink.h"

#include "foundation/protocol/ErrorCodes.h"
#include "platform/net/SocketStream.h"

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

bool IsTransportError(DWORD code) {
    return code >= kErrSocketCreate && code <= kErrBadPiece;
}

ServerLink::ServerLink(std::shared_ptr<const LinkSettings> settings,
                       client::CBPConnection connection, client::CUser user, bool canReopen,
                       std::string clientAddress)
    : m_settings(std::move(settings)),
      m_connection(std::move(connection)),
      m_user(std::move(user)),
      m_account(m_user.USER_Account),
      m_canReopen(canReopen),
      m_clientAddress(std::move(clientAddress)),
      m_lastUsed(m_settings->clock->Steady()) {}

ServerLink::~ServerLink() {
    m_connection.Close();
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
    try {
        // Under the credentials the session began with: changed ones end it.
        m_connection.OpenByAccount(CString::FromUtf8(m_settings->host), m_account,
                                   CString::FromUtf8(m_settings->trustedKey), m_settings->port,
                                   CString::FromUtf8(m_clientAddress), CredentialStamp());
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
