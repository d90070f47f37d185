// What the benchmark drivers share: reading their command lines ("--name value" pairs), the
// figures over rounds, and the wire to a kaServer: the real program over a fresh database
// (tests/testing/ServerProcess.h) with users made by sa, blocking connections reading whole
// pieces (platform/net/testing/LoopbackPort.h), logins and requests of one piece (encoded by the
// independent wire helper of the tests, tests/testing/WireClient.h); and a bare echo server to
// measure the server next to.
#pragma once

#include <sys/types.h>

#include <climits>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "bench/Figures.h"
#include "platform/net/testing/LoopbackPort.h"
#include "platform/system/testing/ForkedChild.h"
#include "platform/text/String.h"
#include "tests/testing/WireClient.h"

namespace tessaron {
class Connection;
namespace testing {
class ServerProcess;
}
}  // namespace tessaron

namespace loadbench {

// ---- Command line ----

// One option "--name value"; `set` takes the value and says whether it is one the option takes.
struct Option {
    std::string name;
    std::function<bool(const std::string& value)> set;
};
// A whole number (atoi), raised to `least` when below it.
Option IntOption(std::string name, int& target, int least = INT_MIN);
// Seconds (atof), raised to `least` when below it.
Option SecondsOption(std::string name, double& target, double least);
// A comma-separated list of whole numbers; items that are not above 0 are left out.
Option IntListOption(std::string name, std::vector<int>& target);
// One of `words`; any other value is refused.
Option WordOption(std::string name, std::string& target, std::vector<std::string> words);

// Reads the arguments as pairs "--name value" (a last name without a value is left out). Every
// pair is read; false when a name is not one of `options` or an option refused its value.
bool ReadOptions(int argc, char** argv, const std::vector<Option>& options);
// ReadOptions; when it fails, "usage: <usage>" goes to stderr and the program ends with 2.
void ReadOptionsOrExit(int argc, char** argv, const std::vector<Option>& options,
                       const std::string& usage);

// ---- Figures ----

// Min and median (of an even count: the mean of the middle two) of a list of figures; 0 when it
// is empty.
using tessaron::bench::Median;
using tessaron::bench::Min;

// ---- The wire ----

struct Account {
    std::string name;
    std::string password;
};
// The account the drivers' readers log in as.
inline const Account kReader{"reader", "reader-password"};

// The bare echo: a process of its own (as the server is) with one epoll thread, in which every
// byte read is written back. Its own process, because a switch between the client's threads and
// a thread of the client's process is cheaper than one to another process: an echo inside the
// driver would be measured with an advantage no server can have. Build it before any thread
// (the server process object starts one).
class EchoServer {
public:
    EchoServer();
    ~EchoServer();
    EchoServer(const EchoServer&) = delete;
    EchoServer& operator=(const EchoServer&) = delete;
    unsigned Port() const { return m_port; }

private:
    unsigned m_port = 0;
    std::unique_ptr<tessaron::testing::ForkedChild> m_echo;
};

// A blocking connection to 127.0.0.1 with TCP_NODELAY and no receive time-out, reading whole
// pieces; the program ends when it cannot connect.
class WireConnection {
public:
    explicit WireConnection(unsigned port);
    WireConnection(const WireConnection&) = delete;
    WireConnection& operator=(const WireConnection&) = delete;

    // Sends the bytes (one piece) and reads the one piece that answers them; false when the peer
    // closed the connection.
    bool RoundTrip(const wiretest::Bytes& piece, wiretest::Bytes& reply);
    // A whole request (one piece) and the code of its reply; the program ends when the peer
    // closed the connection.
    std::int32_t Call(std::int32_t code, std::vector<wiretest::Block> blocks = {});
    // Whether the peer has closed the connection, without waiting.
    bool PeerClosed() const { return m_socket.PeerClosed(); }

private:
    tessaron::testing::LoopbackSocket m_socket;
};
using Connections = std::vector<std::unique_ptr<WireConnection>>;

// `count` connections to the port, each logged in as `account` when one is given.
Connections Connect(unsigned port, int count, const Account* account = nullptr);

// The one piece of a request; the program ends when the request needs more than one.
wiretest::Bytes RequestPiece(std::int32_t code, std::vector<wiretest::Block> blocks = {});
// The piece of a read of a user (request::kUserOpen), answered reply::kUser.
wiretest::Bytes ReadUserPiece(const std::string& account);
// The package code of a piece.
std::int32_t CodeOf(const wiretest::Bytes& piece);

// Logs in (kLogin, mode 0); the program ends when the login is refused.
void LoginOrDie(WireConnection& c, const std::string& account, const std::string& password);
// A new connection logged in as `account` by the trusted login (the web tier's, with the test
// servers' key); the program ends when the login is refused.
std::unique_ptr<WireConnection> TrustedSession(unsigned port, const std::string& account);
// Inserts a user with a password as the session's account; the program ends on an error.
void InsertUserOrDie(WireConnection& c, const std::string& account, const std::string& password);
// Logs in as sa on a connection of its own and inserts the users, in their order.
void AddUsers(const tessaron::testing::ServerProcess& server, const std::vector<Account>& users);

// ---- Filling a database ----

// The statement that writes users straight into the user table (their display names are their
// accounts), for ServerProcessOptions::setupSql: there before the server's caches load.
std::string UsersSql(const std::vector<std::string>& accounts);
// Writes `count` rows by INSERT statements of 500 rows each: `head` ("INSERT INTO ... VALUES "),
// then row(i) for each i from 0, separated by commas.
void InsertRows(tessaron::Connection& conn, const CString& head, int count,
                const std::function<CString(int)>& row);
void InsertRows(tessaron::Connection& conn, const std::string& head, int count,
                const std::function<std::string(int)>& row);

}  // namespace loadbench
