#include "web/server/PublicAddress.h"

#include "foundation/records/BPException.h"
#include "platform/config/Profile.h"
#include "web/server/WebConfig.h"

namespace tessaron::web {

PublicAddress::PublicAddress(std::string configured, std::string serverHost, unsigned serverPort,
                             std::string trustedKey)
    : m_serverHost(std::move(serverHost)),
      m_serverPort(serverPort),
      m_trustedKey(std::move(trustedKey)),
      m_configured(std::move(configured)) {}

void PublicAddress::SetServed(const std::string& address) {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_served = address;
}

std::string PublicAddress::Current() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_configured.empty() ? m_served : m_configured;
}

bool PublicAddress::Told() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_anyTold && m_told == (m_configured.empty() ? m_served : m_configured);
}

bool PublicAddress::TellServer(std::string* error) {
    std::lock_guard<std::mutex> turn(m_tellMutex);
    if (Told()) return true;
    const std::string address = Current();
    if (address.empty()) {
        if (error) *error = "the tier does not serve yet";
        return false;
    }
    client::CBPConnection connection;
    try {
        connection.OpenAnonym(CString::FromUtf8(m_serverHost), m_serverPort,
                              CString::FromUtf8(m_trustedKey));
        connection.SetBaseURL(CString::FromUtf8(address));
    } catch (const CBPException& e) {
        connection.Close();
        if (error) *error = e.GetRealErrText().ToUtf8();
        return false;
    }
    connection.Close();
    std::lock_guard<std::mutex> lock(m_mutex);
    m_told = address;
    m_anyTold = true;
    return true;
}

bool PublicAddress::Change(client::CBPConnection& administrator, const std::string& url,
                           const std::string& profilePath) {
    std::lock_guard<std::mutex> turn(m_tellMutex);
    std::string address = url;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        if (address.empty()) address = m_served;
    }
    administrator.SetBaseURL(CString::FromUtf8(address));
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_configured = url;
        m_told = address;
        m_anyTold = true;
    }
    if (profilePath.empty()) return false;
    Profile profile(CString::FromUtf8(profilePath));
    return profile.WriteString(kWebSection, u"PublicAddress", CString::FromUtf8(url)) &&
           profile.DeleteKey(kWebSection, u"BaseURL");
}

}  // namespace tessaron::web
