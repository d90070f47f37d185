// tessaron_load: the real kaServer program over a fresh database, its clients logged in, next to
// a bare epoll echo server (a process of its own, as the server is) in the same run. Closed-loop
// clients (one thread and connection each) send one request and wait for its reply before the
// next: the cheapest request (0x399996, which touches no data) and a read of a user (0x100101), at
// 1, 4 and 16 clients. Every round gives the echo and the server the same time in slices that
// alternate (echo, server, server, echo, ... ; the order flipped by round), so that a burst of
// load from elsewhere on the machine falls on both sides alike; the figure is the server's rate
// as a share of the echo's in that round: min and median over the rounds. Build it optimised:
// the figures of a sanitized debug build mean nothing.
//
//   tessaron_load [--rounds N] [--seconds S] [--slices K] [--clients 1,4,16] [--only none|read]
//   (S: per side and round, in K slices per side)
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "bench/load/LoadCommon.h"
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
    int slices = 4;
    std::vector<int> clients = {1, 4, 16};
    std::string only;  // "none" or "read": one of the two requests
};

Options Parse(int argc, char** argv) {
    Options o;
    ReadOptionsOrExit(
        argc, argv,
        {IntOption("--rounds", o.rounds, 1), SecondsOption("--seconds", o.seconds, 0.1),
         IntOption("--slices", o.slices, 1), IntListOption("--clients", o.clients),
         WordOption("--only", o.only, {"none", "read"})},
        "tessaron_load [--rounds N] [--seconds S] [--slices K] [--clients 1,4,16] "
        "[--only none|read]");
    return o;
}

// Round trips of the connections, each on its own thread, over about `seconds`; the time taken
// is added to `elapsed`.
long RoundTrips(Connections& connections, const Bytes& request, std::int32_t expected,
                double seconds, double& elapsed) {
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
    elapsed += std::chrono::duration<double>(Clock::now() - start).count();
    return total.load();
}

}  // namespace

int main(int argc, char** argv) {
    const Options o = Parse(argc, argv);
    EchoServer echo;  // forked first: the driver has no thread yet
    tessaron::testing::ServerProcess server;
    AddUsers(server, {kReader});
    struct Request {
        const char* name;
        Bytes piece;
        std::int32_t reply;
    };
    const Request requests[] = {
        {"0x399996 (no data)", RequestPiece(protocol::kShutdown), protocol::kReplyFalse},
        {"0x100101 (read a user)", ReadUserPiece(kReader.name), protocol::reply::kUser},
    };
    std::printf(
        "kaServer (SQLite, logged in) next to a bare epoll echo; %d rounds of %.1f s per "
        "side in %d alternating slices each\n",
        o.rounds, o.seconds, o.slices);
    for (const Request& request : requests) {
        if (!o.only.empty() && (o.only == "read") != (request.reply == protocol::reply::kUser))
            continue;
        for (int clients : o.clients) {
            Connections served = Connect(server.Port(), clients, &kReader);
            Connections echoed = Connect(echo.Port(), clients);
            // A warm-up slice per side, not counted: the first slice after the previous case
            // (other connections just closed, the processes' threads placed for another load)
            // measured the change of case more than the case.
            {
                double unused = 0;
                RoundTrips(echoed, request.piece, 0, o.seconds / o.slices, unused);
                RoundTrips(served, request.piece, request.reply, o.seconds / o.slices, unused);
            }
            std::vector<double> ratios, serverRates, echoRates;
            for (int round = 0; round < o.rounds; ++round) {
                long servedTrips = 0, echoedTrips = 0;
                double servedTime = 0, echoedTime = 0;
                const double slice = o.seconds / o.slices;
                for (int k = 0; k < 2 * o.slices; ++k) {
                    // echo, server, server, echo, ... (server first in odd rounds)
                    if (((k + 1) / 2 + round) % 2 == 0) {
                        echoedTrips += RoundTrips(echoed, request.piece, 0, slice, echoedTime);
                    } else {
                        servedTrips +=
                            RoundTrips(served, request.piece, request.reply, slice, servedTime);
                    }
                }
                const double s = static_cast<double>(servedTrips) / servedTime;
                const double e = static_cast<double>(echoedTrips) / echoedTime;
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
