// TcpConnect: opens a blocking IPv4 TCP connection to a host name or dotted address, reporting
// which step failed (socket creation, name resolution, connect) and the system's error number, so
// that the caller can raise its own error for each step.
#pragma once

#include <string>

namespace tessaron {

struct TcpConnectResult {
    enum Step { kDone, kSocket, kResolve, kConnect };
    Step failed = kDone;
    // The connected socket (kDone), else -1: a failed attempt leaves no socket open.
    int socket = -1;
    // errno of the failing call; for kResolve the resolver's (getaddrinfo) error code.
    int error = 0;
};

// Creates the socket, resolves `host` (UTF-8; the first IPv4 address is taken) and connects to
// `port`, in this order.
TcpConnectResult TcpConnect(const std::string& host, unsigned port);

// True when something accepts a connection at the host and port (the connection is closed again).
bool TcpPortAnswers(const std::string& host, unsigned port);

}  // namespace tessaron
