// What the load drivers share besides the real kaServer program (tests/testing/ServerProcess.h):
// a bare echo server, and a closed-loop wire client written from the byte layout
// (tests/testing/WireClient.h encodes the requests).
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "tests/testing/WireClient.h"

namespace loadbench {

// The bare echo: a process of its own (as the server is) with one epoll thread, in which every
// byte read is written back. Its own process, because a switch between the client's threads and
// a thread of the client's process is cheaper than one to another process: an echo inside the
// driver would be measured with an advantage no server can have. Build it before any thread
// (the server process object starts one).
class EchoServer {
public:
    EchoServer();
    ~EchoServer();
    int Port() const { return port_; }

private:
    int port_ = 0;
    pid_t pid_ = -1;
};

// A blocking connection with TCP_NODELAY, reading whole pieces.
class WireConnection {
public:
    explicit WireConnection(int port);
    ~WireConnection();
    WireConnection(const WireConnection&) = delete;
    WireConnection& operator=(const WireConnection&) = delete;

    // Sends the bytes (one piece) and reads the one piece that answers them; false when the peer
    // closed the connection.
    bool RoundTrip(const wiretest::Bytes& piece, wiretest::Bytes& reply);
    // A whole request (one piece) and the code of its reply.
    std::int32_t Call(std::int32_t code, std::vector<wiretest::Block> blocks = {});

private:
    int fd_ = -1;
};

// The one piece of a request.
wiretest::Bytes RequestPiece(std::int32_t code, std::vector<wiretest::Block> blocks = {});
// The package code of a piece.
std::int32_t CodeOf(const wiretest::Bytes& piece);
// Logs in (0x399960, mode 0); exits the program when refused.
void LoginOrDie(WireConnection& c, const std::string& account, const std::string& password);
// Inserts a user with a password as the session's account; exits the program on an error.
void InsertUserOrDie(WireConnection& c, const std::string& account, const std::string& password);

// Min and median of a list of figures.
double Min(std::vector<double> v);
double Median(std::vector<double> v);

}  // namespace loadbench
