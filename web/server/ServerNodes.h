// ServerNodes: the kaServer nodes the web tier spreads its sessions over (several nodes over one
// PostgreSQL database, or one server), how each is doing, and how many sessions each serves.
//
// A new session goes to the node with the fewest sessions among those that answer, ties taken in
// turn; a session stays on its node until the node is lost, and then moves to another. A node
// whose connect failed counts as down for a short while (`downFor`): sessions skip it meanwhile,
// and it is tried again only when no other node answers. A node that connects is up again.
//
// Thread-safety: every member may be called from any thread.
#pragma once

#include <chrono>
#include <cstddef>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "platform/text/Types.h"
#include "platform/time/Clock.h"

namespace tessaron::web {

struct ServerNode {
    std::string host;
    unsigned port = 710;
    // "host:port" ("[v6]:port"), as the log names it.
    std::string Name() const;
    bool operator==(const ServerNode&) const = default;
};

class ServerNodes {
public:
    static constexpr std::chrono::seconds kDefaultDownFor{15};

    ServerNodes(std::vector<ServerNode> nodes, const RuntimeClock& clock,
                std::chrono::seconds downFor = kDefaultDownFor);

    std::size_t Count() const { return m_nodes.size(); }
    const ServerNode& Node(std::size_t index) const { return m_nodes[index]; }

    // Connects through `open` (which throws CBPException) on the node `preferred` (when it is
    // given and not down), else on the others in the order a new session takes them. A transport
    // failure marks that node down and the next is tried; kaServer's own refusal is thrown at
    // once. The node that connected; when none did, the last failure is thrown.
    std::size_t Open(const std::function<void(const ServerNode&)>& open,
                     std::ptrdiff_t preferred = -1);

    // The order a new session tries the nodes in: those up, fewest sessions first, ties in turn;
    // then those down, the one down longest first.
    std::vector<std::size_t> Order();

    void MarkDown(std::size_t index);
    void MarkUp(std::size_t index);
    bool IsDown(std::size_t index) const;

    // The sessions a node serves (ServerLink counts its own).
    void Attach(std::size_t index);
    void Detach(std::size_t index);
    std::size_t Sessions(std::size_t index) const;

private:
    struct Health {
        std::chrono::steady_clock::time_point downUntil{};
        std::size_t sessions = 0;
    };

    const std::vector<ServerNode> m_nodes;
    const RuntimeClock& m_clock;
    const std::chrono::seconds m_downFor;
    mutable std::mutex m_mutex;
    std::vector<Health> m_health;  // guarded by m_mutex
    std::size_t m_turn = 0;        // guarded by m_mutex: whose turn a tie is
};

// Transport failures of the client side: the connection could not be made or is gone.
bool IsTransportError(DWORD code);

}  // namespace tessaron::web
