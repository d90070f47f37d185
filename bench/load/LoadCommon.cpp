/*
 * Reads a driver's options, talks to a server one piece at a time over blocking sockets, runs an
 * echo process to compare with, and writes users and rows. RequestPiece encodes a request,
 * RoundTrip sends it and reads until the reply's own length is reached, and CodeOf picks out the
 * code that the login and insert helpers check. A failed connect, login or user insert ends the
 * program through Die, while RoundTrip returns false and leaves the decision to its caller.
 */
#include "bench/load/LoadCommon.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <signal.h>
#include <sys/epoll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <sstream>
#include <stdexcept>
#include <utility>

#include "foundation/protocol/ProtocolCodes.h"
#include "foundation/protocol/RequestCodes.h"
#include "platform/db/Database.h"
#include "tests/testing/ServerProcess.h"

namespace loadbench {

namespace protocol = tessaron::protocol;
using wiretest::Bytes;

namespace {

[[noreturn]] void Die(const std::string& what) {
    std::fprintf(stderr, "%s\n", what.c_str());
    std::exit(1);
}

// Copies the bytes instead of casting the pointer, because the fields read here start at offsets 6
// and 18, which are not multiples of 4.
std::int32_t Get32(const std::uint8_t* p) {
    std::int32_t v;
    std::memcpy(&v, p, 4);  // little-endian hosts: a bench
    return v;
}

}  // namespace

// ---- Command line ----

Option IntOption(std::string name, int& target, int least) {
    // The closure keeps a reference, so the target must outlive the option. atoi gives 0 for text
    // that is no number: with least 1, both "x" and "-3" become 1, and nothing is refused.
    return {std::move(name), [&target, least](const std::string& value) {
                target = std::max(least, std::atoi(value.c_str()));
                return true;
            }};
}

Option SecondsOption(std::string name, double& target, double least) {
    return {std::move(name), [&target, least](const std::string& value) {
                target = std::max(least, std::atof(value.c_str()));
                return true;
            }};
}

Option IntListOption(std::string name, std::vector<int>& target) {
    return {std::move(name), [&target](const std::string& value) {
                // The given list replaces the defaults. "4,x,0,16" leaves 4 and 16, since atoi
                // turns "x" into 0; with no item above 0 the target ends up empty.
                target.clear();
                std::stringstream list(value);
                for (std::string item; std::getline(list, item, ',');)
                    if (std::atoi(item.c_str()) > 0) target.push_back(std::atoi(item.c_str()));
                return true;
            }};
}

Option WordOption(std::string name, std::string& target, std::vector<std::string> words) {
    return {std::move(name), [&target, accepted = std::move(words)](const std::string& value) {
                if (std::find(accepted.begin(), accepted.end(), value) == accepted.end())
                    return false;
                target = value;
                return true;
            }};
}

bool ReadOptions(int argc, char** argv, const std::vector<Option>& options) {
    bool ok = true;
    for (int i = 1; i + 1 < argc; i += 2) {
        const std::string key = argv[i], value = argv[i + 1];
        const auto option = std::find_if(options.begin(), options.end(),
                                         [&](const Option& o) { return o.name == key; });
        // The order matters: set runs before ok is looked at, so pairs after a bad one are still
        // applied, and the trailing ok keeps an earlier failure in the result.
        ok = option != options.end() && option->set(value) && ok;
    }
    return ok;
}

void ReadOptionsOrExit(int argc, char** argv, const std::vector<Option>& options,
                       const std::string& usage) {
    if (ReadOptions(argc, argv, options)) return;
    std::fprintf(stderr, "usage: %s\n", usage.c_str());
    std::exit(2);
}

// ---- Figures ----

// ---- The echo ----

namespace {

bool SendAll(int fd, const std::uint8_t* data, std::size_t size) {
    while (size > 0) {
        // send may take only part of the data, so the loop goes on from there. Without
        // MSG_NOSIGNAL, a closed peer would raise SIGPIPE, which ends the process by default.
        const ssize_t n = ::send(fd, data, size, MSG_NOSIGNAL);
        if (n <= 0) return false;
        data += n;
        size -= static_cast<std::size_t>(n);
    }
    return true;
}

[[noreturn]] void Echo(int listener) {
    const int ep = ::epoll_create1(0);
    epoll_event ev{};
    ev.events = EPOLLIN;
    ev.data.fd = listener;
    ::epoll_ctl(ep, EPOLL_CTL_ADD, listener, &ev);
    epoll_event events[256];
    std::vector<std::uint8_t> buffer(64 * 1024);
    for (;;) {
        // The sockets are level-triggered, epoll's default: what one recv leaves unread is
        // reported again by the next wait.
        const int n = ::epoll_wait(ep, events, 256, -1);
        for (int i = 0; i < n; ++i) {
            const int fd = events[i].data.fd;
            if (fd == listener) {
                int c;
                // Takes all waiting connections until accept4 returns -1. On a blocking listener
                // the last call would wait and stall the clients already connected.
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
    // The port in addr stays 0, so the kernel picks a free one and getsockname reads it back.
    // Listening starts before the fork, so an early client waits in the backlog instead of being
    // refused.
    const int listener = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(listener, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
    ::listen(listener, 511);
    socklen_t length = sizeof addr;
    ::getsockname(listener, reinterpret_cast<sockaddr*>(&addr), &length);
    m_port = ntohs(addr.sin_port);
    try {
        // The child has its own copy of the descriptor, so closing the parent's copy below does
        // not stop the listening.
        m_echo = std::make_unique<tessaron::testing::ForkedChild>([listener] {
            Echo(listener);
            return 0;
        });
    } catch (const std::runtime_error& e) {
        Die(e.what());
    }
    ::close(listener);
}

EchoServer::~EchoServer() {
    // Echo loops for ever, so the signal must come before the wait, which would otherwise not end.
    m_echo->Signal(SIGTERM);
    m_echo->Wait();
}

// ---- The wire ----

// Receive time-out 0: none; a login in a storm may wait long for its turn.
WireConnection::WireConnection(unsigned port) : m_socket(port, nullptr, 0) {
    if (!m_socket.Connected()) Die("cannot connect to port " + std::to_string(port));
}

bool WireConnection::RoundTrip(const Bytes& piece, Bytes& reply) {
    if (!m_socket.SendAll(piece.data(), piece.size())) return false;
    // As much as has arrived at each read, up to the piece's length once its header is in.
    reply.resize(wiretest::kPieceRoom);
    // 26 is the least length accepted and serves until the real one is known: the 4 bytes at
    // offset 6, hence the test for 10 received bytes. After a first read of 8 bytes the goal stays
    // 26; once the header says 300, reading goes on to 300.
    std::size_t received = 0, length = 26;
    while (received < length) {
        const ssize_t n =
            ::recv(m_socket.Fd(), reply.data() + received, reply.size() - received, 0);
        if (n <= 0) return false;
        received += static_cast<std::size_t>(n);
        if (received >= 10) {
            length = static_cast<std::size_t>(Get32(reply.data() + 6));
            // A negative length becomes a huge size_t in the cast, so the upper bound refuses it
            // too.
            if (length < 26 || length > reply.size()) return false;
        }
    }
    // The reads are not cut off at length, so bytes of a following piece would land in this reply:
    // a connection must have only one request under way.
    reply.resize(received);
    return true;
}

std::int32_t WireConnection::Call(std::int32_t code, std::vector<wiretest::Block> blocks) {
    Bytes reply;
    if (!RoundTrip(RequestPiece(code, std::move(blocks)), reply))
        Die("the server closed a connection");
    return CodeOf(reply);
}

Connections Connect(unsigned port, int count, const Account* account) {
    Connections out;
    for (int i = 0; i < count; ++i) {
        out.push_back(std::make_unique<WireConnection>(port));
        // Each login is answered before the next connection opens. An echo cannot answer a login,
        // so its connections are made without an account.
        if (account != nullptr) LoginOrDie(*out.back(), account->name, account->password);
    }
    return out;
}

Bytes RequestPiece(std::int32_t code, std::vector<wiretest::Block> blocks) {
    wiretest::Package request;
    request.code = code;
    request.blocks = std::move(blocks);
    const std::vector<Bytes> pieces = wiretest::EncodePieces(request);
    if (pieces.size() != 1) Die("a bench request must fit one piece");
    return pieces[0];
}

Bytes ReadUserPiece(const std::string& account) {
    return RequestPiece(protocol::request::kUserOpen,
                        {wiretest::Params({wiretest::Field::Text(account)})});
}

std::int32_t CodeOf(const Bytes& piece) {
    // The code takes bytes 18 to 21, so a piece shorter than 22 bytes has none and gives 0.
    return piece.size() >= 22 ? Get32(piece.data() + 18) : 0;
}

void LoginOrDie(WireConnection& c, const std::string& account, const std::string& password) {
    using wiretest::Field;
    const std::int32_t code =
        c.Call(protocol::kLogin,
               {wiretest::Params({Field::Text(account), Field::Text(password), Field::Int(0)})});
    if (code != protocol::kReplyTrue) Die("login of " + account + " refused");
}

std::unique_ptr<WireConnection> TrustedSession(unsigned port, const std::string& account) {
    using wiretest::Field;
    auto c = std::make_unique<WireConnection>(port);
    const std::int32_t code =
        c->Call(protocol::kLoginTrusted,
                {wiretest::Params({Field::Text(account),
                                   Field::Text(tessaron::testing::ServerProcess::kTrustedKey)})});
    if (code != protocol::kReplyTrue) Die("login of " + account + " refused");
    return c;
}

void InsertUserOrDie(WireConnection& c, const std::string& account, const std::string& password) {
    using wiretest::Field;
    const std::int32_t code =
        c.Call(protocol::request::kUserInsert,
               {wiretest::Params({Field::Int(0)}), wiretest::UserBlock({account, password})});
    if (code != protocol::reply::kUser) Die("insert of " + account + " failed");
}

void AddUsers(const tessaron::testing::ServerProcess& server, const std::vector<Account>& users) {
    WireConnection admin(server.Port());
    LoginOrDie(admin, "sa", server.SaPassword());
    for (const Account& user : users) InsertUserOrDie(admin, user.name, user.password);
}

std::string UsersSql(const std::vector<std::string>& accounts) {
    std::string sql = "INSERT INTO SYS_BPS_USERS (USER_Account,USER_DspName) VALUES ";
    // Accounts a and b add (N'a',N'a'),(N'b',N'b'). The list needs at least one account, or
    // nothing follows VALUES.
    for (std::size_t i = 0; i < accounts.size(); ++i)
        sql += (i == 0 ? "(N'" : ",(N'") + accounts[i] + "',N'" + accounts[i] + "')";
    return sql;
}

void InsertRows(tessaron::Connection& conn, const CString& head, int count,
                const std::function<CString(int)>& row) {
    // 1200 rows make three statements: rows 0 to 499, 500 to 999 and 1000 to 1199. A count of 0
    // executes nothing.
    for (int i = 0; i < count; i += 500) {
        CString sql = head;
        for (int j = i; j < count && j < i + 500; ++j) {
            if (j != i) sql += u',';
            sql += row(j);
        }
        conn.Execute(sql);
    }
}

void InsertRows(tessaron::Connection& conn, const std::string& head, int count,
                const std::function<std::string(int)>& row) {
    // The lambda returns a CString, which selects the overload above instead of calling this one
    // again. Head and rows are taken as UTF-8.
    InsertRows(conn, CString::FromUtf8(head), count,
               [&row](int i) { return CString::FromUtf8(row(i)); });
}

}  // namespace loadbench
