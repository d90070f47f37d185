#include "platform/net/TcpServer.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstring>
#include <string>
#include <thread>

namespace tessaron {
namespace {

using namespace std::chrono_literals;

int ConnectTo(int port) {
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(static_cast<std::uint16_t>(port));
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    EXPECT_EQ(::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
    return fd;
}

std::string ReadExactly(int fd, std::size_t size) {
    std::string out(size, '\0');
    std::size_t got = 0;
    while (got < size) {
        const ssize_t n = ::recv(fd, out.data() + got, size - got, 0);
        if (n <= 0) break;
        got += static_cast<std::size_t>(n);
    }
    out.resize(got);
    return out;
}

// Echoes what it reads; "big" asks for a reply far larger than the socket buffers.
class EchoHandler : public TcpHandler {
public:
    std::string big = std::string(8 << 20, 'x');
    int opened = 0, closed = 0;
    std::chrono::milliseconds idle{0};
    void OnOpen(TcpConnection& c) override {
        ++opened;
        if (idle.count()) c.SetDeadline(std::chrono::steady_clock::now() + idle);
    }
    void OnData(TcpConnection& c, std::span<const std::byte> bytes) override {
        if (std::string(reinterpret_cast<const char*>(bytes.data()), bytes.size()) == "big")
            c.Write(std::as_bytes(std::span(big)));
        else
            c.Write(bytes);
    }
    void OnClosed(TcpConnection&) override { ++closed; }
};

struct LoopbackServer {
    explicit LoopbackServer(EchoHandler& h) : server(h) {
        int error = 0;
        EXPECT_EQ(server.Listen("127.0.0.1", 0, 16, &error), ListenFailure::None) << error;
        server.SetSweepInterval(10ms);
        thread = std::thread([this] { server.Run(); });
    }
    ~LoopbackServer() {
        server.Stop();
        thread.join();
    }
    TcpServer server;
    std::thread thread;
};

TEST(TcpServerTest, EchoesAndResumesReadingAfterALongWrite) {
    EchoHandler handler;
    LoopbackServer loop(handler);
    const int fd = ConnectTo(loop.server.Port());
    ASSERT_EQ(::send(fd, "big", 3, 0), 3);
    const std::string reply = ReadExactly(fd, handler.big.size());
    EXPECT_EQ(reply.size(), handler.big.size());
    EXPECT_EQ(reply, handler.big);
    ASSERT_EQ(::send(fd, "ping", 4, 0), 4);
    EXPECT_EQ(ReadExactly(fd, 4), "ping");
    ::close(fd);
}

TEST(TcpServerTest, DeadlineClosesAStalledConnectionAndOthersGoOn) {
    EchoHandler handler;
    handler.idle = 100ms;
    LoopbackServer loop(handler);
    const int stalled = ConnectTo(loop.server.Port());
    char byte;
    EXPECT_LE(::recv(stalled, &byte, 1, 0), 0);  // blocks until the sweep resets it
    const int fresh = ConnectTo(loop.server.Port());
    ASSERT_EQ(::send(fresh, "a", 1, 0), 1);
    EXPECT_EQ(ReadExactly(fresh, 1), "a");
    ::close(stalled);
    ::close(fresh);
}

TEST(TcpServerTest, ListenFailuresAreReported) {
    EchoHandler handler;
    TcpServer first(handler), second(handler);
    int error = 0;
    ASSERT_EQ(first.Listen("127.0.0.1", 0, 4, &error), ListenFailure::None);
    EXPECT_EQ(second.Listen("127.0.0.1", first.Port(), 4, &error), ListenFailure::Bind);
    EXPECT_EQ(error, EADDRINUSE);
    EXPECT_EQ(second.Listen("not an address", 0, 4, &error), ListenFailure::Bind);
}

TEST(TcpServerTest, ShutdownClosesEveryConnection) {
    EchoHandler handler;
    int fd = -1;
    {
        LoopbackServer loop(handler);
        fd = ConnectTo(loop.server.Port());
        ASSERT_EQ(::send(fd, "x", 1, 0), 1);
        EXPECT_EQ(ReadExactly(fd, 1), "x");  // accepted and served
    }
    EXPECT_EQ(handler.opened, 1);
    EXPECT_EQ(handler.closed, 1);
    char byte;
    EXPECT_LE(::recv(fd, &byte, 1, 0), 0);
    ::close(fd);
}

}  // namespace
}  // namespace tessaron
