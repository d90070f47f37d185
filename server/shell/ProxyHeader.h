// ProxyHeader: the header a TCP balancer (HAProxy and the like) puts before a client's bytes to
// name the client's address: the PROXY protocol, versions 1 (text) and 2 (binary). The socket
// server reads it from the balancers listed in ProxyProtocolFrom, and from no one else.
//
// Version 1, at most 107 bytes including the closing CRLF, single spaces between the words:
//   "PROXY TCP4 <src> <dst> <sport> <dport>\r\n"   dotted quads, no leading zeros
//   "PROXY TCP6 <src> <dst> <sport> <dport>\r\n"   IPv6 text
//   "PROXY UNKNOWN[ anything]\r\n"                 the balancer's own connection
// Ports are decimal 0..65535 without leading zeros.
//
// Version 2:
//   offset 0  12 bytes  \r\n\r\n\0\r\nQUIT\n
//   offset 12 1 byte    0x20 LOCAL (the balancer's own connection) or 0x21 PROXY
//   offset 13 1 byte    family << 4 | transport: family 0 unspecified, 1 IPv4, 2 IPv6, 3 unix;
//                       transport 0 unspecified, 1 stream, 2 datagram
//   offset 14 2 bytes   big-endian length of what follows (at most kMaxProxyPayload here)
//   offset 16           IPv4: src(4) dst(4) sport(2) dport(2); IPv6: src(16) dst(16) ports;
//                       unix: src(108) dst(108); then type-length-value entries that must fill
//                       the rest exactly (type 1 byte, big-endian length 2 bytes, value)
// A PROXY command over IPv4 or IPv6 must name a stream; over an unspecified or unix family it
// names no address, and the connection's own address holds (as for LOCAL and UNKNOWN).
//
// Thread safety: pure functions.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>

namespace tessaron::server {

// The longest version 2 payload taken (addresses and entries); a longer one is refused.
inline constexpr std::size_t kMaxProxyPayload = 2048;
// The most bytes a header may take: a version 2 header of the longest payload.
inline constexpr std::size_t kMaxProxyHeader = 16 + kMaxProxyPayload;

enum class ProxyHeaderState {
    kIncomplete,  // a header may still follow: read more (the bytes are no more than a prefix)
    kMalformed,   // no valid header: the connection is closed
    kComplete,
};

struct ProxyHeader {
    std::size_t length = 0;  // bytes the header takes
    // The client's address in its usual text form (an IPv4-mapped IPv6 address as a dotted quad);
    // empty when the header names none (LOCAL, UNKNOWN, unspecified or unix family).
    std::string source;
};

// Reads a header at the start of `bytes`; on kComplete `header` says what it named.
ProxyHeaderState ParseProxyHeader(std::span<const std::uint8_t> bytes, ProxyHeader& header);

// True when `bytes` (the first ones of a connection) begin with the signature of either version,
// or with at least six bytes of one: what a client that is no listed balancer may not send.
bool BeginsLikeProxyHeader(std::span<const std::uint8_t> bytes);

// An IPv4 or IPv6 address in its usual text form (as ProxyHeader::source writes it); empty when
// `text` is no address. Lists of balancers are compared in this form.
std::string NormalizeAddress(const std::string& text);

}  // namespace tessaron::server
