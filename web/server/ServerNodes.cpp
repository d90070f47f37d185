/*
 * Picks the node for a new connection and tracks which nodes are down and how many sessions each
 * holds. Open walks the nodes as Order ranks them and records each outcome, which steers later
 * calls. Callers count sessions themselves through Attach and Detach. One mutex guards the health
 * records and the turn counter, and it is not held while a connection is being opened.
 */
#include "web/server/ServerNodes.h"

#include <algorithm>

#include "foundation/protocol/ErrorCodes.h"
#include "foundation/records/BPException.h"

namespace tessaron::web {

std::string ServerNode::Name() const {
    // An IPv6 host needs brackets to set its colons apart from the port's: "::1" with port 80
    // becomes "[::1]:80".
    const std::string shown = host.find(':') != std::string::npos ? "[" + host + "]" : host;
    return shown + ":" + std::to_string(port);
}

bool IsTransportError(DWORD code) {
    return code >= kErrSocketCreate && code <= kErrBadPiece;
}

ServerNodes::ServerNodes(std::vector<ServerNode> nodes, const RuntimeClock& clock,
                         std::chrono::seconds downFor)
    : m_nodes(std::move(nodes)), m_clock(clock), m_downFor(downFor), m_health(m_nodes.size()) {}

std::vector<std::size_t> ServerNodes::Order() {
    std::lock_guard<std::mutex> lock(m_mutex);
    const auto now = m_clock.Steady();
    const std::size_t n = m_nodes.size();
    const std::size_t turn = n == 0 ? 0 : m_turn++ % n;
    std::vector<std::size_t> order(n);
    for (std::size_t i = 0; i < n; ++i) order[i] = i;
    const auto rank = [&](std::size_t i) {
        // Adding n before subtracting keeps the unsigned value from wrapping. With three nodes and
        // turn 1, nodes 1, 2, 0 get tie ranks 0, 1, 2.
        const Health& h = m_health[i];
        const bool down = h.downUntil > now;
        // Down nodes last, the one whose time is nearly over first; the others by their load,
        // ties from this call's turn on.
        return std::make_tuple(down, down ? h.downUntil.time_since_epoch().count() : 0,
                               down ? 0 : h.sessions, (i + n - turn) % n);
    };
    std::sort(order.begin(), order.end(),
              [&](std::size_t a, std::size_t b) { return rank(a) < rank(b); });
    return order;
}

std::size_t ServerNodes::Open(const std::function<void(const ServerNode&)>& open,
                              std::ptrdiff_t preferred) {
    std::vector<std::size_t> order = Order();
    // A negative index means no preference, and a preferred node that is down keeps its late
    // place.
    if (preferred >= 0 && static_cast<std::size_t>(preferred) < m_nodes.size() &&
        !IsDown(static_cast<std::size_t>(preferred))) {
        const auto at = std::find(order.begin(), order.end(), static_cast<std::size_t>(preferred));
        // Moves only the preferred node: 2, 0, 1 with 1 preferred becomes 1, 2, 0.
        std::rotate(order.begin(), at, at + 1);
    }
    for (std::size_t k = 0; k < order.size(); ++k) {
        const std::size_t i = order[k];
        try {
            open(m_nodes[i]);
            MarkUp(i);
            return i;
        } catch (const CBPException& e) {
            // Any other error passes to the caller at once, with the node's health unchanged and
            // no other node tried.
            if (!IsTransportError(e.GetErrCode())) throw;
            MarkDown(i);
            if (k + 1 == order.size()) throw;
        }
    }
    throw CBPException(0xC0031001);  // no node at all: as a connect that failed
}

void ServerNodes::MarkDown(std::size_t index) {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_health[index].downUntil = m_clock.Steady() + m_downFor;
}

void ServerNodes::MarkUp(std::size_t index) {
    std::lock_guard<std::mutex> lock(m_mutex);
    // Ends the down time early, so a node that answered ranks by its load again.
    m_health[index].downUntil = {};
}

bool ServerNodes::IsDown(std::size_t index) const {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_health[index].downUntil > m_clock.Steady();
}

void ServerNodes::Attach(std::size_t index) {
    std::lock_guard<std::mutex> lock(m_mutex);
    ++m_health[index].sessions;
}

void ServerNodes::Detach(std::size_t index) {
    std::lock_guard<std::mutex> lock(m_mutex);
    // The count stops at zero, so a surplus Detach cannot take it below.
    if (m_health[index].sessions > 0) --m_health[index].sessions;
}

std::size_t ServerNodes::Sessions(std::size_t index) const {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_health[index].sessions;
}

}  // namespace tessaron::web
