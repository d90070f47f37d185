/*
 * Makes one blocking IPv4 connection attempt in three steps, stopping at the first that fails and
 * putting that step and its error code in the result. On success the descriptor passes to the
 * caller, who must close it. TcpPortAnswers runs the same attempt and closes the socket at once,
 * keeping only the yes or no.
 */
#include "platform/net/TcpConnect.h"

#include <netdb.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstring>

namespace tessaron {

TcpConnectResult TcpConnect(const std::string& host, unsigned port) {
    TcpConnectResult result;
    int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) {
        result.failed = TcpConnectResult::kSocket;
        result.error = errno;
        return result;
    }

    addrinfo hints{};
    hints.ai_family = AF_INET;
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* found = nullptr;
    int rc = ::getaddrinfo(host.c_str(), nullptr, &hints, &found);
    if (rc != 0 || found == nullptr) {
        ::close(fd);
        result.failed = TcpConnectResult::kResolve;
        result.error = rc == EAI_SYSTEM ? errno : rc;
        return result;
    }
    sockaddr_in address{};
    // The hints limit the lookup to AF_INET, so ai_addr holds a sockaddr_in. It is copied out
    // because freeing the list frees it too.
    std::memcpy(&address, found->ai_addr, sizeof address);
    ::freeaddrinfo(found);
    address.sin_port = htons(static_cast<std::uint16_t>(port));

    if (::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
        result.failed = TcpConnectResult::kConnect;
        result.error = errno;
        ::close(fd);
        return result;
    }
    result.socket = fd;
    return result;
}

bool TcpPortAnswers(const std::string& host, unsigned port) {
    const TcpConnectResult r = TcpConnect(host, port);
    if (r.failed != TcpConnectResult::kDone) return false;
    ::close(r.socket);
    return true;
}

}  // namespace tessaron
