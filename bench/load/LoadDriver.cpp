// tessaron_load: many loopback connections send the smallest request (one 26-byte piece without
// blocks) and wait for each reply before the next, first to the socket server and then to a bare
// echo server on one epoll thread written here. Both runs stop at a count of round trips or at a
// time limit, whichever comes first. The figure is the server's rate as a share of the echo's.
//
//   tessaron_load [--connections N] [--threads N] [--count N] [--seconds S] [--port P]
// --port measures a server already listening on 127.0.0.1:P instead of an in-process one.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/epoll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "server/core/SessionDispatcher.h"
#include "server/core/SocketServer.h"

namespace {

using Clock = std::chrono::steady_clock;

struct Options {
    int connections = 64;
    int threads = 4;
    long count = 200000;
    double seconds = 10;
    int port = 0;
};

// One piece, no blocks, code kLogin (a login without its fields): the server answers it
// with an error reply without touching the database.
constexpr unsigned char kRequest[26] = {0x42, 0, 0x50, 0, 0x53, 0, 26, 0, 0, 0, 1, 0, 0,
                                        0,    0, 0,    0, 0,    0x60, 0x99, 0x39, 0, 0, 0, 0, 0};

int Connect(int port) {
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(static_cast<uint16_t>(port));
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
        std::perror("connect");
        std::exit(1);
    }
    const int on = 1;
    ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
    return fd;
}

bool SendAll(int fd, const unsigned char* data, size_t size) {
    while (size > 0) {
        const ssize_t n = ::send(fd, data, size, MSG_NOSIGNAL);
        if (n <= 0) return false;
        data += n;
        size -= static_cast<size_t>(n);
    }
    return true;
}

// Round trips until the shared count or the deadline is reached; each thread drives its share of
// the connections on its own epoll.
struct Run {
    std::atomic<long> done{0};
    long limit;
    Clock::time_point deadline;
};

void Drive(int port, int connections, Run& run) {
    struct Conn {
        int fd;
        unsigned char buffer[16384];
        size_t received = 0;
    };
    std::vector<Conn> conns(static_cast<size_t>(connections));
    const int ep = ::epoll_create1(0);
    for (auto& c : conns) {
        c.fd = Connect(port);
        epoll_event ev{};
        ev.events = EPOLLIN;
        ev.data.ptr = &c;
        ::epoll_ctl(ep, EPOLL_CTL_ADD, c.fd, &ev);
        SendAll(c.fd, kRequest, sizeof kRequest);
    }
    epoll_event events[256];
    while (run.done.load(std::memory_order_relaxed) < run.limit && Clock::now() < run.deadline) {
        const int n = ::epoll_wait(ep, events, 256, 100);
        for (int i = 0; i < n; ++i) {
            Conn& c = *static_cast<Conn*>(events[i].data.ptr);
            const ssize_t got = ::recv(c.fd, c.buffer + c.received, sizeof c.buffer - c.received, 0);
            if (got <= 0) {
                std::fprintf(stderr, "the server closed a connection\n");
                std::exit(1);
            }
            c.received += static_cast<size_t>(got);
            if (c.received < 10) continue;
            uint32_t length;
            std::memcpy(&length, c.buffer + 6, 4);  // little-endian hosts only: a bench
            if (c.received < length) continue;
            c.received = 0;
            run.done.fetch_add(1, std::memory_order_relaxed);
            SendAll(c.fd, kRequest, sizeof kRequest);
        }
    }
    for (auto& c : conns) ::close(c.fd);
    ::close(ep);
}

double Measure(int port, const Options& o) {
    Run run;
    run.limit = o.count;
    const auto start = Clock::now();
    run.deadline = start + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(o.seconds));
    std::vector<std::thread> threads;
    for (int t = 0; t < o.threads; ++t) {
        const int share = o.connections / o.threads + (t < o.connections % o.threads ? 1 : 0);
        threads.emplace_back([&, share] { Drive(port, share, run); });
    }
    for (auto& t : threads) t.join();
    const double elapsed = std::chrono::duration<double>(Clock::now() - start).count();
    return static_cast<double>(run.done.load()) / elapsed;
}

// The bare echo: one epoll thread, every byte read is written back.
class EchoServer {
public:
    EchoServer() {
        listener_ = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK, 0);
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        ::bind(listener_, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
        ::listen(listener_, 511);
        socklen_t length = sizeof addr;
        ::getsockname(listener_, reinterpret_cast<sockaddr*>(&addr), &length);
        port_ = ntohs(addr.sin_port);
        ep_ = ::epoll_create1(0);
        epoll_event ev{};
        ev.events = EPOLLIN;
        ev.data.fd = listener_;
        ::epoll_ctl(ep_, EPOLL_CTL_ADD, listener_, &ev);
        thread_ = std::thread([this] { Loop(); });
    }
    ~EchoServer() {
        stop_ = true;
        thread_.join();
        ::close(listener_);
        ::close(ep_);
    }
    int Port() const { return port_; }

private:
    void Loop() {
        epoll_event events[256];
        char buffer[16384];
        while (!stop_) {
            const int n = ::epoll_wait(ep_, events, 256, 50);
            for (int i = 0; i < n; ++i) {
                const int fd = events[i].data.fd;
                if (fd == listener_) {
                    int c;
                    while ((c = ::accept4(listener_, nullptr, nullptr, SOCK_NONBLOCK)) >= 0) {
                        const int on = 1;
                        ::setsockopt(c, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
                        epoll_event ev{};
                        ev.events = EPOLLIN;
                        ev.data.fd = c;
                        ::epoll_ctl(ep_, EPOLL_CTL_ADD, c, &ev);
                    }
                    continue;
                }
                const ssize_t got = ::recv(fd, buffer, sizeof buffer, 0);
                if (got <= 0) {
                    ::close(fd);
                    continue;
                }
                SendAll(fd, reinterpret_cast<unsigned char*>(buffer), static_cast<size_t>(got));
            }
        }
    }
    int listener_ = -1, ep_ = -1, port_ = 0;
    std::atomic<bool> stop_{false};
    std::thread thread_;
};

Options Parse(int argc, char** argv) {
    Options o;
    for (int i = 1; i + 1 < argc; i += 2) {
        const std::string name = argv[i];
        const char* value = argv[i + 1];
        if (name == "--connections") o.connections = std::max(1, std::atoi(value));
        else if (name == "--threads") o.threads = std::max(1, std::atoi(value));
        else if (name == "--count") o.count = std::max(1L, std::atol(value));
        else if (name == "--seconds") o.seconds = std::max(0.1, std::atof(value));
        else if (name == "--port") o.port = std::atoi(value);
    }
    o.threads = std::min(o.threads, o.connections);
    return o;
}

}  // namespace

int main(int argc, char** argv) {
    const Options o = Parse(argc, argv);
    std::printf("%d connections on %d client threads, at most %ld round trips or %.1f s per run\n",
                o.connections, o.threads, o.count, o.seconds);

    double server;
    if (o.port) {
        server = Measure(o.port, o);
    } else {
        tessaron::LoggedOutDispatcher dispatcher;
        tessaron::SocketServerSettings settings;
        settings.bindAddress = "127.0.0.1";
        settings.port = 0;
        // The smallest request needs no database: the pooled connections stay unopened.
        tessaron::SocketServer socketServer(settings, dispatcher, [](tessaron::Connection&) {});
        if (!socketServer.StartListener() || !socketServer.StartWorker()) {
            std::fprintf(stderr, "the server did not start\n");
            return 1;
        }
        server = Measure(socketServer.Port(), o);
    }
    double echo;
    {
        EchoServer echoServer;
        echo = Measure(echoServer.Port(), o);
    }
    std::printf("server: %.0f round trips/s\n", server);
    std::printf("echo:   %.0f round trips/s\n", echo);
    std::printf("ratio:  %.1f%% of the bare echo (goal: at least 70%%)\n", 100.0 * server / echo);
    return 0;
}
