/*
 * Wraps blocking socket calls so that callers see plain error numbers: interrupted calls are
 * repeated and an expired time-out becomes ETIMEDOUT. The descriptor is the only connection state;
 * -1 marks the stream as closed, and sending and receiving then fail with EBADF without a system
 * call. A helper builds a connected TCP pair on the loopback interface within a single thread.
 */
#include "platform/net/SocketStream.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <cerrno>

namespace tessaron {

namespace {

// Splits the time into seconds and microseconds: 1500 ms becomes 1 s and 500000 us. Zero in both
// fields turns the time-out off.
int SetTimeout(int socket, int option, int milliseconds) {
    timeval tv{};
    tv.tv_sec = milliseconds / 1000;
    tv.tv_usec = (milliseconds % 1000) * 1000;
    return setsockopt(socket, SOL_SOCKET, option, &tv, sizeof tv) == 0 ? 0 : errno;
}

}  // namespace

SocketStream::~SocketStream() {
    if (m_owns) Close();
}

int SocketStream::SendAll(const BYTE* data, std::size_t size) {
    if (m_socket < 0) return EBADF;
    std::size_t sent = 0;
    while (sent < size) {
        // MSG_NOSIGNAL makes a send to a closed connection fail with EPIPE; otherwise SIGPIPE
        // would by default end the process. The call may take only part of the data, hence the
        // loop, and the time-out applies to each call, not to the whole buffer. After an error the
        // caller is not told how much went out.
        const ssize_t n = ::send(m_socket, data + sent, size - sent, MSG_NOSIGNAL);
        if (n < 0) {
            if (errno == EINTR) continue;
            // SO_SNDTIMEO expiry reports EAGAIN.
            return errno == EAGAIN || errno == EWOULDBLOCK ? ETIMEDOUT : errno;
        }
        sent += static_cast<std::size_t>(n);
    }
    return 0;
}

std::ptrdiff_t SocketStream::Receive(BYTE* data, std::size_t size, int* error) {
    if (m_socket < 0) {
        if (error) *error = EBADF;
        return -1;
    }
    for (;;) {
        const ssize_t n = ::recv(m_socket, data, size, 0);
        // Zero is passed on as it is: for a non-empty buffer it means the peer has ended its side.
        // error is written only on failure.
        if (n >= 0) return n;
        if (errno == EINTR) continue;
        if (error) *error = errno == EAGAIN || errno == EWOULDBLOCK ? ETIMEDOUT : errno;
        return -1;
    }
}

void SocketStream::Close() {
    if (m_socket < 0) return;
    ::close(m_socket);
    // The system may give the same number to a new descriptor, so a second Close must not reach
    // it.
    m_socket = -1;
}

int SocketStream::SetReceiveTimeout(int milliseconds) {
    return SetTimeout(m_socket, SO_RCVTIMEO, milliseconds);
}
int SocketStream::SetSendTimeout(int milliseconds) {
    return SetTimeout(m_socket, SO_SNDTIMEO, milliseconds);
}

int SocketStream::SetBufferSizes(int bytes) {
    // If the second call fails, the new receive size stays in force.
    if (setsockopt(m_socket, SOL_SOCKET, SO_RCVBUF, &bytes, sizeof bytes) != 0) return errno;
    if (setsockopt(m_socket, SOL_SOCKET, SO_SNDBUF, &bytes, sizeof bytes) != 0) return errno;
    return 0;
}

int MakeLoopbackSocketPair(int* first, int* second) {
    *first = *second = -1;
    const int listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (listener < 0) return errno;
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    addr.sin_port = 0;
    socklen_t len = sizeof addr;
    int error = 0;
    int client = -1;
    int server = -1;
    // Binding to port 0 lets the system choose a port; getsockname then writes it into addr, which
    // the connect below uses. The order matters, as the port is not known before the bind.
    if (::bind(listener, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
        ::listen(listener, 1) != 0 ||
        ::getsockname(listener, reinterpret_cast<sockaddr*>(&addr), &len) != 0) {
        error = errno;
    } else if ((client = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0)) < 0) {
        // errno is saved at once because the close calls further down may change it.
        error = errno;
    } else if (::connect(client, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
        error = errno;
    } else {
        // One thread can do both ends: the connect above completes against the listen queue,
        // before the connection is accepted.
        do {
            server = ::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
        } while (server < 0 && errno == EINTR);
        if (server < 0) error = errno;
    }
    ::close(listener);
    if (error) {
        // On every failure path server is still -1, so client is the only one of the two that may
        // need closing.
        if (client >= 0) ::close(client);
        return error;
    }
    // TCP_NODELAY sends small writes at once instead of holding them back to be merged. The result
    // is not checked; the pair is usable without it.
    const int one = 1;
    ::setsockopt(client, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    ::setsockopt(server, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    *first = client;
    *second = server;
    return 0;
}

bool SocketStream::PeerClosedOrSent() const {
    if (m_socket < 0) return true;
    // The zero time-out makes poll return at once, and nothing is read from the socket. Hang-up
    // and error states are reported without being asked for, while POLLRDHUP has to be requested.
    pollfd p{m_socket, static_cast<short>(POLLIN | POLLRDHUP), 0};
    const int n = ::poll(&p, 1, 0);
    return n != 0;  // readable, hung up, failed, or poll itself failed
}

}  // namespace tessaron
