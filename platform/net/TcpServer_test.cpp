/*
 * Tests TcpServer over real loopback sockets, with blocking clients on the test thread and the
 * loop on its own. An EchoHandler supplies the replies and counts opens and closes; RunningServer
 * starts the loop and, on leaving scope, stops and joins it before the server is destroyed. The
 * handler is declared before the server in each test because the server's destructor still calls
 * OnClosed.
 */
#include "platform/net/TcpServer.h"

#include <gtest/gtest.h>

#include <cstring>
#include <optional>
#include <string>
#include <thread>

#include "platform/net/testing/LoopbackPort.h"

namespace tessaron {
namespace {

using namespace std::chrono_literals;

using testing::LoopbackSocket;

// A failed read gives an empty string, so the caller's comparison with the expected text fails.
std::string ReadExactly(LoopbackSocket& socket, std::size_t size) {
    std::string out(size, '\0');
    if (!socket.ReceiveExactly(out.data(), size)) out.clear();
    return out;
}

// Echoes what it reads; "big" asks for a reply far larger than the socket buffers.
class EchoHandler : public TcpHandler {
public:
    std::string big = std::string(8 << 20, 'x');
    // Plain ints written on the loop thread; a test reads them only after that thread has been
    // joined.
    int opened = 0, closed = 0;
    std::chrono::milliseconds idle{0};
    void OnOpen(TcpConnection& c) override {
        ++opened;
        // Set once at opening and not extended by traffic; an idle of 0 leaves the connection
        // without a deadline.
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

// The server under test, running on a thread of its own.
struct RunningServer {
    explicit RunningServer(EchoHandler& h) : server(h) {
        int error = 0;
        EXPECT_EQ(server.Listen("127.0.0.1", 0, 16, &error), ListenFailure::None) << error;
        // Short, so that a passed deadline is noticed within about 10 ms instead of the default
        // second.
        server.SetSweepInterval(10ms);
        thread = std::thread([this] { server.Run(); });
    }
    ~RunningServer() {
        server.Stop();
        thread.join();
    }
    TcpServer server;
    std::thread thread;
};

TEST(TcpServerTest, EchoesAndResumesReadingAfterALongWrite) {
    EchoHandler handler;
    RunningServer loop(handler);
    LoopbackSocket client(loop.server.Port());
    ASSERT_TRUE(client.SendAll("big"));
    const std::string reply = ReadExactly(client, handler.big.size());
    EXPECT_EQ(reply.size(), handler.big.size());
    EXPECT_EQ(reply, handler.big);
    // Answered only if HandleWrite has gone back to watching for input after the queued reply
    // left.
    ASSERT_TRUE(client.SendAll("ping"));
    EXPECT_EQ(ReadExactly(client, 4), "ping");
}

TEST(TcpServerTest, DeadlineClosesAStalledConnectionAndOthersGoOn) {
    EchoHandler handler;
    handler.idle = 100ms;
    RunningServer loop(handler);
    LoopbackSocket stalled(loop.server.Port());
    EXPECT_TRUE(stalled.WaitForPeerClose());  // blocks until the sweep resets it
    LoopbackSocket fresh(loop.server.Port());
    ASSERT_TRUE(fresh.SendAll("a"));
    EXPECT_EQ(ReadExactly(fresh, 1), "a");
}

TEST(TcpServerTest, ListenFailuresAreReported) {
    EchoHandler handler;
    TcpServer first(handler), second(handler);
    int error = 0;
    ASSERT_EQ(first.Listen("127.0.0.1", 0, 4, &error), ListenFailure::None);
    // The first server is listening on that port, so SO_REUSEADDR does not let a second one bind
    // it.
    EXPECT_EQ(second.Listen("127.0.0.1", first.Port(), 4, &error), ListenFailure::Bind);
    EXPECT_EQ(error, EADDRINUSE);
    EXPECT_EQ(second.Listen("not an address", 0, 4, &error), ListenFailure::Bind);
}

TEST(TcpServerTest, ShutdownClosesEveryConnection) {
    EchoHandler handler;
    std::optional<LoopbackSocket> client;
    {
        RunningServer loop(handler);
        client.emplace(loop.server.Port());
        ASSERT_TRUE(client->SendAll("x"));
        // Waiting for the echo makes sure the connection was opened before the scope ends and the
        // server shuts down.
        EXPECT_EQ(ReadExactly(*client, 1), "x");  // accepted and served
    }
    EXPECT_EQ(handler.opened, 1);
    EXPECT_EQ(handler.closed, 1);
    EXPECT_TRUE(client->WaitForPeerClose());
}

}  // namespace
}  // namespace tessaron
