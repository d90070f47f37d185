// tessaron_load: the real kaServer program over a fresh database, its clients logged in, next to
// a bare epoll echo server (a process of its own, as the server is) in the same run. Closed-loop
// clients (one thread and connection each) send one request and wait for its reply before the
// next: the cheapest request (0x399996, which touches no data) and a read of a user (0x100101), at
// 1, 4 and 16 clients. Every round measures the echo and the server one after the other (the
// order alternating by round) for the same time, and the figure is the server's rate as a share
// of the echo's in that round: min and median over the rounds. Build it optimised: the figures of
// a sanitized debug build mean nothing.
//
//   tessaron_load [--rounds N] [--seconds S] [--clients 1,4,16] [--only none|read]
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "bench/load/RealServer.h"
#include "foundation/protocol/ProtocolCodes.h"
#include "foundation/protocol/RequestCodes.h"
#include "tests/testing/ServerProcess.h"

namespace {

using namespace loadbench;
namespace protocol = tessaron::protocol;
using Clock = std::chrono::steady_clock;
using wiretest::Bytes;

struct Options {
    int rounds = 5;
    double seconds = 2.0;
    std::vector<int> clients = {1, 4, 16};
    std::string only;  // "none" or "read": one of the two requests
};

Options Parse(int argc, char** argv) {
    Options o;
    for (int i = 1; i + 1 < argc; i += 2) {
        const std::string key = argv[i], value = argv[i + 1];
        if (key == "--rounds") {
            o.rounds = std::max(1, std::atoi(value.c_str()));
        } else if (key == "--seconds") {
            o.seconds = std::max(0.1, std::atof(value.c_str()));
        } else if (key == "--only" && (value == "none" || value == "read")) {
            o.only = value;
        } else if (key == "--clients") {
            o.clients.clear();
            std::stringstream list(value);
            for (std::string item; std::getline(list, item, ',');)
                if (std::atoi(item.c_str()) > 0) o.clients.push_back(std::atoi(item.c_str()));
        } else {
            std::fprintf(stderr,
                         "usage: tessaron_load [--rounds N] [--seconds S] [--clients 1,4,16] "
                         "[--only none|read]\n");
            std::exit(2);
        }
    }
    return o;
}

// Round trips per second of the connections, each on its own thread, over `seconds`.
double Rate(std::vector<std::unique_ptr<WireConnection>>& connections, const Bytes& request,
            std::int32_t expected, double seconds) {
    std::atomic<bool> go{false}, stop{false};
    std::atomic<long> total{0};
    std::vector<std::thread> threads;
    for (auto& c : connections) {
        threads.emplace_back([&, conn = c.get()] {
            Bytes reply;
            long n = 0;
            while (!go.load(std::memory_order_acquire)) std::this_thread::yield();
            while (!stop.load(std::memory_order_relaxed)) {
                if (!conn->RoundTrip(request, reply) ||
                    (expected != 0 && CodeOf(reply) != expected)) {
                    std::fprintf(stderr, "unexpected reply 0x%X\n",
                                 static_cast<unsigned>(CodeOf(reply)));
                    std::exit(1);
                }
                ++n;
            }
            total += n;
        });
    }
    const auto start = Clock::now();
    go = true;
    std::this_thread::sleep_for(std::chrono::duration<double>(seconds));
    stop = true;
    for (auto& t : threads) t.join();
    return static_cast<double>(total.load()) /
           std::chrono::duration<double>(Clock::now() - start).count();
}

}  // namespace

int main(int argc, char** argv) {
    const Options o = Parse(argc, argv);
    EchoServer echo;  // forked first: the driver has no thread yet
    tessaron::testing::ServerProcess server;
    {
        WireConnection admin(server.Port());
        LoginOrDie(admin, "sa", server.SaPassword());
        InsertUserOrDie(admin, "reader", "reader-password");
    }
    struct Request {
        const char* name;
        Bytes piece;
        std::int32_t reply;
    };
    const Request requests[] = {
        {"0x399996 (no data)", RequestPiece(protocol::kShutdown), protocol::kReplyFalse},
        {"0x100101 (read a user)",
         RequestPiece(protocol::request::kUserOpen,
                      {wiretest::Params({wiretest::Field::Text("reader")})}),
         protocol::reply::kUser},
    };
    std::printf(
        "kaServer (SQLite, logged in) next to a bare epoll echo; %d rounds of %.1f s per "
        "side, order alternating\n",
        o.rounds, o.seconds);
    for (const Request& request : requests) {
        if (!o.only.empty() && (o.only == "read") != (request.reply == protocol::reply::kUser))
            continue;
        for (int clients : o.clients) {
            std::vector<std::unique_ptr<WireConnection>> served, echoed;
            for (int i = 0; i < clients; ++i) {
                served.push_back(std::make_unique<WireConnection>(server.Port()));
                LoginOrDie(*served.back(), "reader", "reader-password");
                echoed.push_back(std::make_unique<WireConnection>(echo.Port()));
            }
            std::vector<double> ratios, serverRates, echoRates;
            for (int round = 0; round < o.rounds; ++round) {
                double s = 0, e = 0;
                if (round % 2 == 0) {
                    e = Rate(echoed, request.piece, 0, o.seconds);
                    s = Rate(served, request.piece, request.reply, o.seconds);
                } else {
                    s = Rate(served, request.piece, request.reply, o.seconds);
                    e = Rate(echoed, request.piece, 0, o.seconds);
                }
                serverRates.push_back(s);
                echoRates.push_back(e);
                ratios.push_back(s / e);
            }
            std::printf(
                "%-24s %2d client%s: server %8.0f/s, echo %8.0f/s (medians); share of echo "
                "min %.2f median %.2f  [",
                request.name, clients, clients == 1 ? " " : "s", Median(serverRates),
                Median(echoRates), Min(ratios), Median(ratios));
            for (double r : ratios) std::printf(" %.2f", r);
            std::printf(" ]\n");
            std::fflush(stdout);
        }
    }
    return 0;
}
