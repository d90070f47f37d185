// WireConnections: the socket server's client connections as the wire sees them. It counts each
// connection against the limits, assembles request pieces, answers every non-final piece with the
// 26-byte acknowledgement, hands a whole request up (WireRequests) and sends the reply one piece
// per acknowledgement of the client. It knows pieces and acknowledgements, not transactions.
//
//   reading a piece  -- non-final piece -------------------------> writing the acknowledgement
//                    -- acknowledgement while reply blocks remain -> writing the next reply piece
//                    -- final piece of a request -----------------> handed up (Serve) until its
//                                                                   reply is sent (Send)
//   every write done -> reading; an I/O failure, a time-out or a malformed piece -> closed
//
// Bytes that cannot begin a piece are dropped up to the next place where the mark could begin;
// the connection stays open. A piece whose length is outside 26..16384 or whose blocks run past
// it, and a package whose blocks would pass the size limit (a small one before login), close the
// connection. The pieces of a request are kept as they came until the last one is in
// (IncompleteRequest.h); what all connections hold so has a budget, past which the connection
// holding the most is closed. A started piece must be complete within the piece time-out, and a
// connection may stay quiet only for the idle time-out after its last reply; while the server
// holds its request (from Serve to Send) it has no deadline, and what its client sends meanwhile
// is not kept. A connection beyond the limits in all or per address has its requests answered
// with kErrTooManyConnections, then closes; a request of so many small blocks that its in-memory
// form would be costly is answered kErrRequestTooCostly without being built.
//
// A connection from a balancer listed in ProxyProtocolFrom must begin with a PROXY header
// (ProxyHeader.h), read within the piece time-out; the address it names is the client's from then
// on (limits, throttle, log), and only then is the connection counted against an address. A bad
// or missing header closes the connection; so does a header from anyone not listed.
//
// Thread safety: the worker thread only (the event loop's callbacks); ClientCount from any thread.
#pragma once

#include <atomic>
#include <cstddef>
#include <memory>
#include <span>
#include <string>
#include <unordered_map>
#include <vector>

#include "platform/net/TcpServer.h"
#include "server/shell/ClientConnection.h"
#include "server/shell/IncompleteRequest.h"
#include "server/shell/SocketServerSettings.h"

namespace tessaron::server {

// What the wire hands up to the part that serves requests (on the worker thread).
class WireRequests {
public:
    virtual ~WireRequests() = default;
    // A whole request is in client.request; its reply comes back through WireConnections::Send.
    virtual void Serve(ClientConnection& client) = 0;
    // The wire answered the request itself: client.reply holds the error reply, to be sent like
    // any other reply.
    virtual void Answer(ClientConnection& client) = 0;
    // The connection has closed (client.connection is null): the client is forgotten.
    virtual void Gone(std::unique_ptr<ClientConnection> client) = 0;
};

class WireConnections {
public:
    WireConnections(const SocketServerSettings& settings, WireRequests& requests);
    WireConnections(const WireConnections&) = delete;
    WireConnections& operator=(const WireConnections&) = delete;

    void SetNet(TcpServer* net) { m_net = net; }

    // The event loop's callbacks.
    void Open(TcpConnection& c);
    void Close(TcpConnection& c);
    void Data(TcpConnection& c, std::span<const std::byte> bytes);

    // Sends the reply in client.reply now: its first piece, the rest one per acknowledgement.
    void Send(ClientConnection& client);

    std::size_t ClientCount() const { return m_clients.load(); }

private:
    void CountForAddress(ClientConnection& x);
    bool TakeProxyHeader(TcpConnection& c, ClientConnection& x, std::span<const std::byte> bytes,
                         std::vector<BYTE>& rest);
    std::size_t PackageLimit(const ClientConnection& x) const;
    void CompletePiece(TcpConnection& c, ClientConnection& x, const PieceHeader& header,
                       const BYTE* piece);
    void HandUp(TcpConnection& c, ClientConnection& x);
    void RefuseCostlyRequest(ClientConnection& x);
    void Account(ClientConnection& x);
    void WriteReplyPiece(TcpConnection& c, ClientConnection& x);

    const SocketServerSettings& m_settings;
    WireRequests& m_requests;
    TcpServer* m_net = nullptr;
    BYTE m_ack[CPackage::kHeaderSize] = {};
    int m_ackLength = 0;
    std::vector<BYTE> m_piece;
    // Open client connections per address, for the limit per address.
    std::unordered_map<std::string, std::size_t> m_fromAddress;
    InputBudget m_budget;
    std::atomic<std::size_t> m_clients = 0;
};

}  // namespace tessaron::server
