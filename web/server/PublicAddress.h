// The public address of the web tier's pages, which notice mails link to: the setting
// PublicAddress, else the address the pages are served on. kaServer keeps it (setting 2) and
// writes every mail link under it; the tier tells it when it starts, again until kaServer has
// taken it, and whenever an administrator changes it on the settings page. With several kaServer
// nodes each is told (ServerNodes.h): a node that cannot be reached now is told when it answers.
//
// Thread-safety: every member may be called from any thread. Tells are made one at a time, so that
// kaServer keeps the last address the tier had.
#pragma once

#include <cstddef>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "foundation/client/BPConnection.h"
#include "web/server/ServerNodes.h"

namespace tessaron::web {

class PublicAddress {
public:
    // `configured`: the setting (empty: the served address). kaServer's nodes are reached with
    // the trusted-client key.
    PublicAddress(std::string configured, std::shared_ptr<ServerNodes> nodes,
                  std::string trustedKey);

    // The address the pages are served on, once the tier serves.
    void SetServed(const std::string& address);
    // The setting, else the served address.
    std::string Current() const;
    // Whether every node has taken the current address.
    bool Told() const;

    // Tells every node that has not taken the current address yet, over a session of the tier's
    // own (an anonymous login with the trusted-client key); a node counted down is left for a
    // later call. False, with `error`, when a node could not be reached or refused.
    bool TellServer(std::string* error = nullptr);
    // Tells the one node, unless it has taken the current address already.
    bool TellNode(std::size_t node, std::string* error = nullptr);

    // An administrator's change (empty: the served address again). kaServer is told first, over
    // the administrator's connection to node `node` (it decides who may; its refusal is thrown):
    // only an address it took is kept, and written into the profile as PublicAddress, where the
    // older name BaseURL no longer counts; the other nodes are told by the next TellServer.
    // False when the profile could not be written.
    bool Change(client::CBPConnection& administrator, std::size_t node, const std::string& url,
                const std::string& profilePath);

private:
    // Tells node `node` the address (m_tellMutex held).
    bool TellOne(std::size_t node, const std::string& address, std::string* error);

    const std::shared_ptr<ServerNodes> m_nodes;
    const std::string m_trustedKey;
    std::mutex m_tellMutex;  // one tell at a time; taken before m_mutex
    mutable std::mutex m_mutex;
    std::string m_configured;  // guarded by m_mutex
    std::string m_served;      // guarded by m_mutex
    // What each node took last (nullopt: nothing yet), guarded by m_mutex.
    std::vector<std::optional<std::string>> m_told;
};

}  // namespace tessaron::web
