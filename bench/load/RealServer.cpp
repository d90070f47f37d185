/*
 * Runs an echo server in a forked child, offers a blocking client that exchanges single pieces
 * with a server, and works out the minimum and median of figures. Call ties the client side
 * together: RequestPiece encodes, RoundTrip sends and collects the reply, CodeOf reads its code,
 * and the login and insert helpers end the program when that code is not the one they need. Each
 * object owns its resource, a child process or a socket, and releases it in its destructor.
 */
#include "bench/load/RealServer.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <signal.h>
#include <sys/epoll.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "foundation/protocol/ProtocolCodes.h"
#include "foundation/protocol/RequestCodes.h"

namespace loadbench {

namespace protocol = tessaron::protocol;
using wiretest::Bytes;

namespace {

[[noreturn]] void Die(const std::string& what) {
    std::fprintf(stderr, "%s\n", what.c_str());
    std::exit(1);
}

// Returns a connected descriptor that the caller must close, or -1 with nothing left open.
// TCP_NODELAY keeps small requests from being held back while earlier data is unacknowledged,
// which would distort latencies.
int ConnectTo(int port) {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(static_cast<std::uint16_t>(port));
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
        ::close(fd);
        return -1;
    }
    const int on = 1;
    ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
    return fd;
}

bool SendAll(int fd, const std::uint8_t* data, std::size_t size) {
    while (size > 0) {
        // A short send is normal, so the loop continues with the rest. MSG_NOSIGNAL turns a closed
        // peer into an error return instead of a SIGPIPE.
        const ssize_t n = ::send(fd, data, size, MSG_NOSIGNAL);
        if (n <= 0) return false;
        data += n;
        size -= static_cast<std::size_t>(n);
    }
    return true;
}

std::int32_t Get32(const std::uint8_t* p) {
    std::int32_t v;
    std::memcpy(&v, p, 4);  // little-endian hosts: a bench
    return v;
}

}  // namespace

namespace {

[[noreturn]] void Echo(int listener) {
    const int ep = ::epoll_create1(0);
    epoll_event ev{};
    ev.events = EPOLLIN;
    ev.data.fd = listener;
    ::epoll_ctl(ep, EPOLL_CTL_ADD, listener, &ev);
    epoll_event events[256];
    std::vector<std::uint8_t> buffer(64 * 1024);
    for (;;) {
        // If the wait fails it returns -1, the inner loop runs zero times and the wait is simply
        // repeated.
        const int n = ::epoll_wait(ep, events, 256, -1);
        for (int i = 0; i < n; ++i) {
            const int fd = events[i].data.fd;
            if (fd == listener) {
                int c;
                while ((c = ::accept4(listener, nullptr, nullptr, SOCK_NONBLOCK)) >= 0) {
                    const int on = 1;
                    ::setsockopt(c, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
                    epoll_event cev{};
                    cev.events = EPOLLIN;
                    cev.data.fd = c;
                    ::epoll_ctl(ep, EPOLL_CTL_ADD, c, &cev);
                }
                continue;
            }
            const ssize_t got = ::recv(fd, buffer.data(), buffer.size(), 0);
            // 0 means the client has closed, a negative value an error. Closing the descriptor
            // also takes it out of the epoll set.
            if (got <= 0) {
                ::close(fd);
                continue;
            }
            SendAll(fd, buffer.data(), static_cast<std::size_t>(got));
        }
    }
}

}  // namespace

EchoServer::EchoServer() {
    // bind gets port 0, so the kernel chooses a free port, and getsockname must follow to learn
    // which.
    const int listener = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(listener, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
    ::listen(listener, 511);
    socklen_t length = sizeof addr;
    ::getsockname(listener, reinterpret_cast<sockaddr*>(&addr), &length);
    port_ = ntohs(addr.sin_port);
    pid_ = ::fork();
    // The child stays in Echo, which never returns, so only the parent runs the lines below and
    // closes its own copy of the listener.
    if (pid_ == 0) Echo(listener);
    ::close(listener);
    if (pid_ < 0) Die("fork failed");
}

EchoServer::~EchoServer() {
    // The test matters because kill gives 0 and negative numbers a wider meaning: -1 would signal
    // every process the caller may signal. waitpid then reaps the child, which would otherwise
    // stay a zombie.
    if (pid_ > 0) {
        ::kill(pid_, SIGTERM);
        int status = 0;
        ::waitpid(pid_, &status, 0);
    }
}

WireConnection::WireConnection(int port) {
    fd_ = ConnectTo(port);
    if (fd_ < 0) Die("cannot connect to port " + std::to_string(port));
}

WireConnection::~WireConnection() {
    if (fd_ >= 0) ::close(fd_);
}

bool WireConnection::RoundTrip(const Bytes& piece, Bytes& reply) {
    if (!SendAll(fd_, piece.data(), piece.size())) return false;
    reply.resize(wiretest::kPieceRoom);
    // Starts from the smallest length accepted, 26, and is replaced once the 4 length bytes at
    // offset 6 have arrived. One recv may bring only part of a piece, so a reply of 100 bytes may
    // take several passes.
    std::size_t received = 0, length = 26;
    while (received < length) {
        const ssize_t n = ::recv(fd_, reply.data() + received, reply.size() - received, 0);
        if (n <= 0) return false;
        received += static_cast<std::size_t>(n);
        if (received >= 10) {
            length = static_cast<std::size_t>(Get32(reply.data() + 6));
            if (length < 26 || length > reply.size()) return false;
        }
    }
    reply.resize(received);
    return true;
}

std::int32_t WireConnection::Call(std::int32_t code, std::vector<wiretest::Block> blocks) {
    Bytes reply;
    if (!RoundTrip(RequestPiece(code, std::move(blocks)), reply))
        Die("the server closed a connection");
    return CodeOf(reply);
}

Bytes RequestPiece(std::int32_t code, std::vector<wiretest::Block> blocks) {
    wiretest::Package request;
    request.code = code;
    request.blocks = std::move(blocks);
    const std::vector<Bytes> pieces = wiretest::EncodePieces(request);
    if (pieces.size() != 1) Die("a bench request must fit one piece");
    return pieces[0];
}

std::int32_t CodeOf(const Bytes& piece) {
    // The code ends at byte 21; a shorter piece yields 0 instead of a read past its end.
    return piece.size() >= 22 ? Get32(piece.data() + 18) : 0;
}

void LoginOrDie(WireConnection& c, const std::string& account, const std::string& password) {
    using wiretest::Field;
    const std::int32_t code =
        c.Call(protocol::kLogin,
               {wiretest::Params({Field::Text(account), Field::Text(password), Field::Int(0)})});
    if (code != protocol::kReplyTrue) Die("login of " + account + " refused");
}

void InsertUserOrDie(WireConnection& c, const std::string& account, const std::string& password) {
    using wiretest::Field;
    const std::int32_t code =
        c.Call(protocol::request::kUserInsert,
               {wiretest::Params({Field::Int(0)}), wiretest::UserBlock({account, password})});
    if (code != protocol::reply::kUser) Die("insert of " + account + " failed");
}

double Min(std::vector<double> v) {
    return v.empty() ? 0 : *std::min_element(v.begin(), v.end());
}

// Takes its own copy, so sorting leaves the caller's order alone. Of 3, 1, 2 it gives 2, the
// element at index 1; of 1, 2, 4, 9 it gives (2 + 4) / 2 = 3.
double Median(std::vector<double> v) {
    if (v.empty()) return 0;
    std::sort(v.begin(), v.end());
    const std::size_t n = v.size();
    return n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}

}  // namespace loadbench
