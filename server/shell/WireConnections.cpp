#include "server/shell/WireConnections.h"

#include <algorithm>
#include <cstring>
#include <string>

#include "foundation/protocol/ProtocolCodes.h"
#include "platform/log/EventLog.h"
#include "server/dispatch/ServerEvents.h"
#include "server/shell/ProxyHeader.h"
#include "server/shell/RequestFailures.h"

namespace tessaron::server {

namespace {

constexpr int kPieceRoom = CPackage::kMaxPieceSize;
constexpr BYTE kMark[6] = {0x42, 0x00, 0x50, 0x00, 0x53, 0x00};

// The first position after the start where a mark could begin (also a mark cut short by the end
// of the bytes); `size` when there is none.
std::size_t NextMarkStart(const BYTE* data, std::size_t size) {
    for (std::size_t at = 1; at < size; ++at) {
        const std::size_t n = std::min<std::size_t>(sizeof kMark, size - at);
        if (std::memcmp(data + at, kMark, n) == 0) return at;
    }
    return size;
}

std::span<const std::byte> Bytes(const BYTE* data, int size) {
    return {reinterpret_cast<const std::byte*>(data), static_cast<std::size_t>(size)};
}

}  // namespace

WireConnections::WireConnections(const SocketServerSettings& settings, WireRequests& requests)
    : m_settings(settings),
      m_requests(requests),
      m_piece(kPieceRoom),
      m_budget(settings.incompleteBudgetBytes) {
    CPackage(protocol::kAck).GetPieceOfPack(m_ack, sizeof m_ack, 0, &m_ackLength);
}

void WireConnections::Open(TcpConnection& c) {
    auto client = std::make_unique<ClientConnection>();
    client->session.id = c.Id();
    client->session.peer = c.PeerAddress();
    client->connection = &c;
    if (m_settings.maxConnections != 0 && m_clients >= m_settings.maxConnections) {
        client->refusal =
            CBPException(kErrTooManyConnections, static_cast<DWORD>(m_settings.maxConnections),
                         CString(u"in all"));
    }
    const auto& balancers = m_settings.proxyProtocolFrom;
    client->awaitingProxyHeader =
        std::find(balancers.begin(), balancers.end(), client->session.peer) != balancers.end();
    ++m_clients;
    TheServerMetrics().connectionsOpened.Add();
    if (client->awaitingProxyHeader) {
        // The header comes at once, before any request: a started piece's time.
        c.SetDeadline(m_net->Now() + m_settings.pieceTimeout);
    } else {
        CountForAddress(*client);
        c.SetDeadline(m_net->Now() + m_settings.idleTimeout);
    }
    c.context = client.release();
}

// Counts the connection against its client's address (known at the open, or from a balancer's
// PROXY header); beyond the limit its requests are refused.
void WireConnections::CountForAddress(ClientConnection& x) {
    const std::size_t fromPeer = ++m_fromAddress[x.session.peer];
    x.countedForAddress = true;
    if (!x.refusal && m_settings.maxConnectionsPerAddress != 0 &&
        fromPeer > m_settings.maxConnectionsPerAddress) {
        x.refusal = CBPException(kErrTooManyConnections,
                                 static_cast<DWORD>(m_settings.maxConnectionsPerAddress),
                                 CString::FromUtf8("from " + x.session.peer));
    }
}

void WireConnections::Close(TcpConnection& c) {
    std::unique_ptr<ClientConnection> client(static_cast<ClientConnection*>(c.context));
    c.context = nullptr;
    if (!client) return;
    const std::string peer = client->session.peer;
    if (client->countedForAddress && --m_fromAddress[peer] == 0) m_fromAddress.erase(peer);
    m_budget.Set(client.get(), 0);
    client->served.Session(false);
    client->connection = nullptr;
    m_requests.Gone(std::move(client));
    --m_clients;  // once its session has ended (or is left to end after the commit in flight)
}

// A balancer's connection: gathers its PROXY header. True once it is read, with `rest` the bytes
// after it; false while it is incomplete, or when the connection was closed for a bad one.
bool WireConnections::TakeProxyHeader(TcpConnection& c, ClientConnection& x,
                                      std::span<const std::byte> bytes, std::vector<BYTE>& rest) {
    const std::size_t take = std::min(bytes.size(), kMaxProxyHeader - x.proxyHeader.size());
    const auto* data = reinterpret_cast<const BYTE*>(bytes.data());
    x.proxyHeader.insert(x.proxyHeader.end(), data, data + take);
    ProxyHeader header;
    const ProxyHeaderState state = ParseProxyHeader(x.proxyHeader, header);
    if (state == ProxyHeaderState::kIncomplete && x.proxyHeader.size() < kMaxProxyHeader)
        return false;
    if (state != ProxyHeaderState::kComplete) {
        const std::string strings[] = {std::to_string(x.session.id), x.session.peer};
        LogEvent(kEventProxyHeaderInvalid, {}, strings);
        x.proxyHeader = std::vector<BYTE>();
        c.Close();
        return false;
    }
    rest.assign(x.proxyHeader.begin() + static_cast<std::ptrdiff_t>(header.length),
                x.proxyHeader.end());
    rest.insert(rest.end(), data + take, data + bytes.size());
    x.proxyHeader = std::vector<BYTE>();
    x.awaitingProxyHeader = false;
    // LOCAL and UNKNOWN: the balancer's own connection (a health check) keeps its address.
    if (!header.source.empty()) x.session.peer = header.source;
    CountForAddress(x);
    c.SetDeadline(m_net->Now() + m_settings.idleTimeout);
    return true;
}

void WireConnections::Data(TcpConnection& c, std::span<const std::byte> bytes) {
    ClientConnection& x = *static_cast<ClientConnection*>(c.context);
    // The client waits for its reply; what it sends meanwhile is not kept.
    if (x.inService) return;
    if (x.awaitingProxyHeader) {
        std::vector<BYTE> rest;
        if (!TakeProxyHeader(c, x, bytes, rest)) return;
        x.anyBytes = true;
        if (!rest.empty()) Data(c, std::as_bytes(std::span<const BYTE>(rest)));
        return;
    }
    if (!x.anyBytes) {
        x.anyBytes = true;
        // Only a listed balancer may name another address.
        if (BeginsLikeProxyHeader(
                {reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()})) {
            const std::string strings[] = {std::to_string(x.session.id), x.session.peer};
            LogEvent(kEventProxyHeaderNotListed, {}, strings);
            c.Close();
            return;
        }
    }
    const BYTE* data = reinterpret_cast<const BYTE*>(bytes.data());
    std::size_t left = bytes.size();
    if (x.received == 0 && left >= sizeof kMark && CPackage::IsBPSPackage(data, left)) {
        // A whole piece in one read (the usual case): taken where it arrived, without passing
        // through the connection's buffer.
        PieceHeader header;
        if (CheckPiece(data, left, &header) == PieceState::kComplete) {
            CompletePiece(c, x, header, data);
            Account(x);
            return;
        }
    }
    if (x.buffer.empty()) x.buffer.resize(kPieceRoom);
    while (left > 0) {
        const std::size_t take = std::min(kPieceRoom - x.received, left);
        if (take == 0) {  // cannot happen: a piece is never longer than the buffer
            c.Close();
            return;
        }
        std::memcpy(x.buffer.data() + x.received, data, take);
        x.received += take;
        data += take;
        left -= take;
        // Junk is dropped up to the next place where a piece could begin.
        while (x.received >= sizeof kMark && !CPackage::IsBPSPackage(x.buffer.data(), x.received)) {
            const std::size_t skip = NextMarkStart(x.buffer.data(), x.received);
            std::memmove(x.buffer.data(), x.buffer.data() + skip, x.received - skip);
            x.received -= skip;
        }
        PieceHeader header;
        switch (CheckPiece(x.buffer.data(), x.received, &header)) {
            case PieceState::kMalformed:
                c.Close();
                return;
            case PieceState::kComplete:
                // Bytes after the piece are not kept: the client waits for our answer.
                CompletePiece(c, x, header, x.buffer.data());
                Account(x);
                return;
            case PieceState::kIncomplete:
                break;
        }
    }
    if (x.received == 0) {
        x.pieceStarted = false;
        c.SetDeadline(m_net->Now() + m_settings.idleTimeout);
    } else if (!x.pieceStarted) {
        x.pieceStarted = true;
        c.SetDeadline(m_net->Now() + m_settings.pieceTimeout);
    }
    Account(x);
}

// Before login (and for an anonymous session, which only reads a setting) a request is a login of
// a few hundred bytes: the small limit keeps strangers from filling the memory.
std::size_t WireConnections::PackageLimit(const ClientConnection& x) const {
    const bool known = x.session.loggedIn && !x.session.account.IsEmpty();
    return known ? m_settings.maxPackageBytes : m_settings.maxPackageBytesBeforeLogin;
}

// `piece` holds the complete piece that `header` describes.
void WireConnections::CompletePiece(TcpConnection& c, ClientConnection& x,
                                    const PieceHeader& header, const BYTE* piece) {
    x.received = 0;
    x.pieceStarted = false;
    c.SetDeadline(m_net->Now() + m_settings.idleTimeout);
    switch (x.incoming.Add(piece, header, PackageLimit(x))) {
        case IncompleteRequest::AddResult::kOk:
            break;
        case IncompleteRequest::AddResult::kTooLarge:
            c.Close();  // refused: the rest of the package would only be read to be dropped
            return;
        case IncompleteRequest::AddResult::kMalformed:
            c.Close();  // blocks that run past the piece: the stream cannot be trusted
            return;
    }
    if (header.more) {
        c.Write(Bytes(m_ack, m_ackLength));
        return;
    }
    if (header.code == protocol::kAck && x.nextReplyBlock < x.reply.m_Blocks.GetSize()) {
        x.incoming.Clear();
        WriteReplyPiece(c, x);
        return;
    }
    HandUp(c, x);
}

// The request is whole: served above, or answered here when it is refused.
void WireConnections::HandUp(TcpConnection& c, ClientConnection& x) {
    x.inService = true;
    x.served.Began();
    c.ClearDeadline();  // held by the server until it is answered, not idle
    if (x.refusal) {
        x.incoming.Clear();
        SetErrorReply(x.reply, *x.refusal);
        x.session.closeAfterReply = true;
        m_requests.Answer(x);
        return;
    }
    if (!x.incoming.MemoryWithinBounds()) {
        RefuseCostlyRequest(x);
        m_requests.Answer(x);
        return;
    }
    x.incoming.BuildInto(x.request);
    x.served.code = x.request.m_nCode;
    m_requests.Serve(x);
}

// A request of so many small blocks that its in-memory form would take more than two and a half
// times its bytes is answered without being built.
void WireConnections::RefuseCostlyRequest(ClientConnection& x) {
    const CBPException e(kErrRequestTooCostly, static_cast<DWORD>(x.incoming.Bytes()),
                         static_cast<DWORD>(x.incoming.Memory()));
    x.incoming.Clear();
    SetErrorReply(x.reply, e);
}

// Notes what the connection holds of an incomplete request; past the server-wide budget the
// connections holding the most are closed until the rest fits. A request the server holds keeps
// nothing here: what its client sends meanwhile is not kept.
void WireConnections::Account(ClientConnection& x) {
    if (x.received == 0 && !x.buffer.empty()) x.buffer = std::vector<BYTE>();  // idle: no buffer
    m_budget.Set(&x, x.connection->Closing() ? 0 : x.incoming.Bytes() + x.received);
    while (m_budget.Over()) {
        const auto [holder, bytes] = m_budget.Largest();
        ClientConnection& victim = *static_cast<ClientConnection*>(const_cast<void*>(holder));
        const std::string strings[] = {
            std::to_string(victim.session.id), std::to_string(bytes),
            std::to_string(m_budget.Total()), std::to_string(m_budget.Limit()),
            victim.session.peer.empty() ? "unknown" : victim.session.peer};
        LogEvent(kEventInputBudget, {}, strings);
        victim.incoming.Clear();
        victim.received = 0;
        victim.buffer = std::vector<BYTE>();
        m_budget.Set(holder, 0);
        victim.connection->Close();
    }
}

void WireConnections::Send(ClientConnection& x) {
    TcpConnection& c = *x.connection;
    x.served.Answered(x.reply.m_nCode == protocol::kReplyError, x.session.loggedIn != 0);
    x.inService = false;
    x.nextReplyBlock = 0;
    x.idleSince = m_net->Now();
    c.SetDeadline(x.idleSince + m_settings.idleTimeout);
    WriteReplyPiece(c, x);
    if (x.session.closeAfterReply) {
        // The session is over (its account's credentials changed, or the connection was refused):
        // the client reads the reply, then the connection ends.
        c.CloseAfterWrite();
        c.SetDeadline(std::min(c.Deadline(), m_net->Now() + m_settings.pieceTimeout));
    }
}

void WireConnections::WriteReplyPiece(TcpConnection& c, ClientConnection& x) {
    int length = 0;
    const int count = x.reply.GetPieceOfPack(m_piece.data(), kPieceRoom, x.nextReplyBlock, &length);
    x.nextReplyBlock += count;
    if (x.nextReplyBlock >= x.reply.m_Blocks.GetSize()) {
        // Everything is out (or being written): free the reply now.
        x.reply.m_Blocks = CBlocks();
        x.nextReplyBlock = 0;
    }
    c.Write(Bytes(m_piece.data(), length));
}

}  // namespace tessaron::server
