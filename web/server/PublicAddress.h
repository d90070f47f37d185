// The public address of the web tier's pages, which notice mails link to: the setting
// PublicAddress, else the address the pages are served on. kaServer keeps it (setting 2) and
// writes every mail link under it; the tier tells it when it starts, again until kaServer has
// taken it, and whenever an administrator changes it on the settings page.
//
// Thread-safety: every member may be called from any thread. Tells are made one at a time, so that
// kaServer keeps the last address the tier had.
#pragma once

#include <mutex>
#include <string>

#include "foundation/client/BPConnection.h"

namespace tessaron::web {

class PublicAddress {
public:
    // `configured`: the setting (empty: the served address). kaServer is reached at host:port
    // with the trusted-client key.
    PublicAddress(std::string configured, std::string serverHost, unsigned serverPort,
                  std::string trustedKey);

    // The address the pages are served on, once the tier serves.
    void SetServed(const std::string& address);
    // The setting, else the served address.
    std::string Current() const;
    // Whether kaServer has taken the current address.
    bool Told() const;

    // Tells kaServer the current address over a session of the tier's own (an anonymous login
    // with the trusted-client key), unless it has taken it already. False, with `error`, when
    // kaServer cannot be reached or refuses.
    bool TellServer(std::string* error = nullptr);

    // An administrator's change (empty: the served address again). kaServer is told first, over
    // the administrator's connection (it decides who may; its refusal is thrown): only an
    // address it took is kept, and written into the profile as PublicAddress, where the older
    // name BaseURL no longer counts. False when the profile could not be written.
    bool Change(client::CBPConnection& administrator, const std::string& url,
                const std::string& profilePath);

private:
    const std::string m_serverHost;
    const unsigned m_serverPort;
    const std::string m_trustedKey;
    std::mutex m_tellMutex;  // one tell at a time; taken before m_mutex
    mutable std::mutex m_mutex;
    std::string m_configured;  // guarded by m_mutex
    std::string m_served;      // guarded by m_mutex
    std::string m_told;        // what kaServer took last, guarded by m_mutex
    bool m_anyTold = false;    // guarded by m_mutex
};

}  // namespace tessaron::web
