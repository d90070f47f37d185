// Test support, header only so that test programs of any folder can use it without a library:
// the sockets of tests on 127.0.0.1. A free port, a client socket that connects to a port, and a
// listening socket on a port of its own.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <random>
#include <string>
#include <utility>

namespace tessaron::testing {

// A 127.0.0.1 port that nothing listens on at the time of the call: bound once to learn a free
// number, then let go. 0 when no port could be bound. Prefer a server that binds port 0 itself
// and says which port it got: another program may take this one before the test binds it.
//
// The port is drawn below the system's ephemeral range (ip_local_port_range), from which the
// kernel gives every outgoing connection its local port: a port from that range (what binding
// port 0 gives) may be taken by any client's connect before the test's server binds it, which
// the whole suite running at once did. Where no such range is known, the kernel's choice.
inline unsigned FreeLoopbackPort() {
    constexpr unsigned kLowest = 10000;
    // Read once: the range does not change while the tests run.
    static const unsigned ephemeralLow = [] {
        unsigned low = 0;
        if (FILE* range = std::fopen("/proc/sys/net/ipv4/ip_local_port_range", "re")) {
            if (std::fscanf(range, "%u", &low) != 1) low = 0;
            std::fclose(range);
        }
        return low;
    }();
    thread_local std::minstd_rand draw(static_cast<std::uint32_t>(
        std::random_device{}() ^ (static_cast<std::uint32_t>(::getpid()) << 16)));
    const int tries = ephemeralLow > kLowest + 1000 ? 64 : 0;
    for (int attempt = 0; attempt <= tries; ++attempt) {
        const int probe = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        if (probe < 0) return 0;
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        if (attempt < tries)
            addr.sin_port =
                htons(static_cast<std::uint16_t>(kLowest + draw() % (ephemeralLow - kLowest)));
        socklen_t len = sizeof addr;
        unsigned port = 0;
        if (::bind(probe, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0 &&
            ::getsockname(probe, reinterpret_cast<sockaddr*>(&addr), &len) == 0)
            port = ntohs(addr.sin_port);
        ::close(probe);
        if (port != 0) return port;
    }
    return 0;
}

// A blocking TCP connection to 127.0.0.1:port, made by the constructor (from `source`, another
// loopback address such as "127.0.0.2", when given), with Nagle's delay off as a client of the
// server has it. Reads give up after `receiveSeconds`, so that a server that never answers fails
// a test instead of hanging it.
class LoopbackSocket {
public:
    explicit LoopbackSocket(unsigned port, const char* source = nullptr, int receiveSeconds = 30) {
        m_fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        if (m_fd < 0) return;
        if (source != nullptr) {
            sockaddr_in from{};
            from.sin_family = AF_INET;
            if (::inet_pton(AF_INET, source, &from.sin_addr) != 1 ||
                ::bind(m_fd, reinterpret_cast<sockaddr*>(&from), sizeof from) != 0) {
                Close();
                return;
            }
        }
        sockaddr_in to{};
        to.sin_family = AF_INET;
        to.sin_port = htons(static_cast<std::uint16_t>(port));
        to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        if (::connect(m_fd, reinterpret_cast<sockaddr*>(&to), sizeof to) != 0) {
            Close();
            return;
        }
        const int one = 1;
        ::setsockopt(m_fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
        timeval limit{receiveSeconds, 0};
        ::setsockopt(m_fd, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
    }
    ~LoopbackSocket() { Close(); }
    LoopbackSocket(LoopbackSocket&& other) noexcept : m_fd(std::exchange(other.m_fd, -1)) {}
    LoopbackSocket& operator=(LoopbackSocket&& other) noexcept {
        if (this != &other) {
            Close();
            m_fd = std::exchange(other.m_fd, -1);
        }
        return *this;
    }

    bool Connected() const { return m_fd >= 0; }
    int Fd() const { return m_fd; }

    // Sends every byte; false when the connection failed first.
    bool SendAll(const void* data, std::size_t size) {
        const auto* bytes = static_cast<const char*>(data);
        while (size > 0) {
            const ssize_t n = ::send(m_fd, bytes, size, MSG_NOSIGNAL);
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) return false;
            bytes += n;
            size -= static_cast<std::size_t>(n);
        }
        return true;
    }
    bool SendAll(const std::string& text) { return SendAll(text.data(), text.size()); }
    // Reads exactly `size` bytes; false when the peer closed the connection (or the time-out
    // passed) first.
    bool ReceiveExactly(void* data, std::size_t size) {
        auto* bytes = static_cast<char*>(data);
        while (size > 0) {
            const ssize_t n = ::recv(m_fd, bytes, size, 0);
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) return false;
            bytes += n;
            size -= static_cast<std::size_t>(n);
        }
        return true;
    }
    // Up to `size` bytes as they come; "" when the peer closed the connection.
    std::string ReceiveSome(std::size_t size = 4096) {
        std::string out(size, '\0');
        for (;;) {
            const ssize_t n = ::recv(m_fd, out.data(), size, 0);
            if (n < 0 && errno == EINTR) continue;
            out.resize(n > 0 ? static_cast<std::size_t>(n) : 0);
            return out;
        }
    }
    // True when bytes (or the peer's close) wait to be read; waits at most `milliseconds`.
    bool Readable(int milliseconds = 0) const {
        pollfd p{m_fd, POLLIN, 0};
        return ::poll(&p, 1, milliseconds) > 0 && (p.revents & (POLLIN | POLLHUP | POLLERR)) != 0;
    }
    // Whether the peer has closed the connection, without waiting: bytes still unread count as
    // open.
    bool PeerClosed() const {
        char byte;
        const ssize_t n = ::recv(m_fd, &byte, 1, MSG_PEEK | MSG_DONTWAIT);
        return n == 0 || (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR);
    }
    // Waits (up to the receive time-out) until the peer closes the connection; false when bytes
    // arrive instead or the time-out passes.
    bool WaitForPeerClose() {
        char byte;
        for (;;) {
            const ssize_t n = ::recv(m_fd, &byte, 1, 0);
            if (n < 0 && errno == EINTR) continue;
            return n == 0 || (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK);
        }
    }
    void Close() {
        if (m_fd >= 0) ::close(m_fd);
        m_fd = -1;
    }

private:
    int m_fd = -1;
};

// A socket listening on a port of its own on 127.0.0.1, for test servers. Accept() returns -1
// once Shutdown() is called (from any thread), which is how a server thread is told to end.
class LoopbackListener {
public:
    explicit LoopbackListener(int backlog = 16) {
        m_fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        if (m_fd < 0) return;
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t len = sizeof addr;
        if (::bind(m_fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
            ::listen(m_fd, backlog) != 0 ||
            ::getsockname(m_fd, reinterpret_cast<sockaddr*>(&addr), &len) != 0) {
            ::close(m_fd);
            m_fd = -1;
            return;
        }
        m_port = ntohs(addr.sin_port);
    }
    ~LoopbackListener() { Close(); }
    LoopbackListener(const LoopbackListener&) = delete;
    LoopbackListener& operator=(const LoopbackListener&) = delete;

    bool Listening() const { return m_fd >= 0; }
    unsigned Port() const { return m_port; }
    int Fd() const { return m_fd; }
    // The next connection (its descriptor, the caller's to close); -1 after Shutdown().
    int Accept() {
        for (;;) {
            const int fd = ::accept4(m_fd, nullptr, nullptr, SOCK_CLOEXEC);
            if (fd < 0 && (errno == EINTR || errno == ECONNABORTED)) continue;
            return fd;
        }
    }
    void Shutdown() {
        if (m_fd >= 0) ::shutdown(m_fd, SHUT_RDWR);
    }
    // Stops listening now: connections not yet accepted are reset.
    void Close() {
        if (m_fd >= 0) ::close(m_fd);
        m_fd = -1;
    }

private:
    int m_fd = -1;
    unsigned m_port = 0;
};

}  // namespace tessaron::testing
