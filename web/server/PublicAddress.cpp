/*
 * Holds the address of the pages and brings the server nodes to store it, noting in m_told what
 * each one took last. Tells run under m_tellMutex, which stays held during requests; m_mutex
 * guards the fields briefly and is released before a node is contacted, so Current and Told need
 * not wait for the network. Without a configured address, SetServed has to come before a tell can
 * succeed.
 */
#include "web/server/PublicAddress.h"

#include "foundation/records/BPException.h"
#include "platform/config/Profile.h"
#include "web/server/WebConfig.h"

namespace tessaron::web {

// Members are initialised in the order of their declaration, so m_nodes is already set when its
// count sizes m_told; the parameter has been moved from by then.
PublicAddress::PublicAddress(std::string configured, std::shared_ptr<ServerNodes> nodes,
                             std::string trustedKey)
    : m_nodes(std::move(nodes)),
      m_trustedKey(std::move(trustedKey)),
      m_configured(std::move(configured)),
      m_told(m_nodes->Count()) {}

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
    // Repeats the choice made in Current instead of calling it, because m_mutex is held here and
    // cannot be locked twice by one thread.
    const std::string& current = m_configured.empty() ? m_served : m_configured;
    for (const auto& told : m_told)
        if (told != current) return false;
    return true;
}

bool PublicAddress::TellOne(std::size_t node, const std::string& address, std::string* error) {
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        if (m_told[node] == address) return true;
    }
    const ServerNode& at = m_nodes->Node(node);
    client::CBPConnection connection;
    try {
        connection.OpenAnonym(CString::FromUtf8(at.host), at.port, CString::FromUtf8(m_trustedKey));
        connection.SetBaseURL(CString::FromUtf8(address));
    } catch (const CBPException& e) {
        connection.Close();
        // Only a failed link counts the node as down; a refusal came from a node that answers.
        if (IsTransportError(e.GetErrCode())) m_nodes->MarkDown(node);
        if (error) *error = at.Name() + ": " + e.GetRealErrText().ToUtf8();
        return false;
    }
    connection.Close();
    m_nodes->MarkUp(node);
    std::lock_guard<std::mutex> lock(m_mutex);
    // Notes the address that was sent, not the current one: if SetServed changed it meanwhile,
    // Told stays false and the next tell sends the new one.
    m_told[node] = address;
    return true;
}

bool PublicAddress::TellServer(std::string* error) {
    std::lock_guard<std::mutex> turn(m_tellMutex);
    const std::string address = Current();
    if (address.empty()) {
        if (error) *error = "the tier does not serve yet";
        return false;
    }
    bool all = true;
    for (std::size_t node = 0; node < m_nodes->Count(); ++node) {
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            // Comes before the check for a down node, so a node that already has the address does
            // not turn the result false.
            if (m_told[node] == address) continue;
        }
        // A node found down is left until it may answer again.
        if (m_nodes->IsDown(node)) {
            if (error) *error = m_nodes->Node(node).Name() + " does not answer";
            all = false;
            continue;
        }
        // TellOne stands first so that an earlier failure does not skip the remaining nodes;
        // `error` ends up with the last failure.
        all = TellOne(node, address, error) && all;
    }
    return all;
}

bool PublicAddress::TellNode(std::size_t node, std::string* error) {
    std::lock_guard<std::mutex> turn(m_tellMutex);
    const std::string address = Current();
    if (address.empty()) return false;
    return TellOne(node, address, error);
}

bool PublicAddress::Change(client::CBPConnection& administrator, std::size_t node,
                           const std::string& url, const std::string& profilePath) {
    std::lock_guard<std::mutex> turn(m_tellMutex);
    std::string address = url;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        // Takes m_served rather than Current, which would still return the setting being removed.
        if (address.empty()) address = m_served;
    }
    // A refusal throws here, before any field or the profile has changed.
    administrator.SetBaseURL(CString::FromUtf8(address));
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        // Keeps the url as given, so an empty one goes on following the served address, while
        // m_told gets the address actually sent.
        m_configured = url;
        m_told[node] = address;
    }
    if (profilePath.empty()) return false;
    Profile profile(CString::FromUtf8(profilePath));
    return profile.WriteString(kWebSection, u"PublicAddress", CString::FromUtf8(url)) &&
           profile.DeleteKey(kWebSection, u"BaseURL");
}

}  // namespace tessaron::web
