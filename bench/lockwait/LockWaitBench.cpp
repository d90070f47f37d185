// lockwait_bench: reads per second of N logged-in clients (each reads a user, kUserOpen, and waits
// for the reply before the next) against an in-process kaServer over loopback, in two settings
// measured in the same run: "open" while another client holds an explicit transaction that has
// written (kBeginTrans and a user update, rolled back after the phase), and "alone" without it. The
// settings alternate within each round (ABBA over the rounds), and the figure is the open rate as a
// share of the alone rate, min and median over the rounds. A writer that would wait for the holder
// is parked, not served: it is not part of the readers' figure.
//
//   lockwait_bench [--readers N] [--rounds N] [--seconds S] [--backend sqlite|postgresql]
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "bench/load/LoadCommon.h"
#include "foundation/protocol/RequestCodes.h"
#include "platform/db/testing/TestDatabases.h"
#include "tests/testing/LoopbackServer.h"

namespace {

namespace protocol = tessaron::protocol;

using namespace wiretest;
using Clock = std::chrono::steady_clock;

struct Options {
    int readers = 4;
    int rounds = 5;
    double seconds = 2.0;
    tessaron::DbBackend backend = tessaron::DbBackend::SQLite;
};

Options Parse(int argc, char** argv) {
    Options o;
    loadbench::ReadOptionsOrExit(
        argc, argv,
        {loadbench::IntOption("--readers", o.readers, 1),
         loadbench::IntOption("--rounds", o.rounds, 1),
         loadbench::SecondsOption("--seconds", o.seconds, 0.1),
         {"--backend",
          [&o](const std::string& value) {
              o.backend = value == "postgresql" ? tessaron::DbBackend::PostgreSQL
                                                : tessaron::DbBackend::SQLite;
              return true;
          }}},
        "lockwait_bench [--readers N] [--rounds N] [--seconds S] [--backend sqlite|postgresql]");
    return o;
}

void Check(const Package& reply, std::int32_t code, const char* what) {
    if (reply.code != code) {
        std::fprintf(stderr, "%s: reply 0x%X (%s)\n", what, static_cast<unsigned>(reply.code),
                     ErrorOf(reply).description.c_str());
        std::exit(1);
    }
}

// Reads per second of the readers over one phase.
double ReadRate(std::vector<std::unique_ptr<Client>>& readers, double seconds) {
    std::atomic<bool> stop{false};
    std::atomic<long> reads{0};
    std::vector<std::thread> threads;
    const auto start = Clock::now();
    for (auto& reader : readers) {
        threads.emplace_back([&, client = reader.get()] {
            long n = 0;
            while (!stop.load(std::memory_order_relaxed)) {
                Check(
                    Call(*client, protocol::request::kUserOpen, {Params({Field::Text("reader")})}),
                    protocol::reply::kUser, "read");
                ++n;
            }
            reads += n;
        });
    }
    std::this_thread::sleep_for(std::chrono::duration<double>(seconds));
    stop = true;
    for (auto& t : threads) t.join();
    const double elapsed = std::chrono::duration<double>(Clock::now() - start).count();
    return static_cast<double>(reads.load()) / elapsed;
}

}  // namespace

int main(int argc, char** argv) {
    const Options options = Parse(argc, argv);
    if (options.backend == tessaron::DbBackend::PostgreSQL && !tessaron::testing::PgAvailable()) {
        std::fprintf(stderr, "PostgreSQL: %s\n", tessaron::testing::PgSkipReason().c_str());
        return 1;
    }
    double ratioMin = 0, ratioMedian = 0;
    {
        LoopbackOptions serverOptions;
        serverOptions.backend = options.backend;
        serverOptions.profileLines = {"LockWaitTimeout=600", "TransactionIdleTimeout=600"};
        LoopbackServer server(serverOptions);
        Client admin(server.Port());
        Check(Login(admin, "sa", server.SaPassword()), protocol::kReplyTrue, "login");
        for (const char* account : {"reader", "held"})
            Check(Call(admin, protocol::request::kUserInsert,
                       {Params({Field::Int(0)}), UserBlock({account, "pw", account})}),
                  protocol::reply::kUser, "insert");

        std::vector<std::unique_ptr<Client>> readers;
        for (int i = 0; i < options.readers; ++i) {
            readers.push_back(std::make_unique<Client>(server.Port()));
            Check(Login(*readers.back(), "sa", server.SaPassword()), protocol::kReplyTrue, "login");
        }
        Client holder(server.Port());
        Check(Login(holder, "sa", server.SaPassword()), protocol::kReplyTrue, "login");
        ReadRate(readers, 0.5);  // warm-up

        std::printf("lockwait_bench: %s, %d readers, %d rounds of %.1f s per setting\n",
                    tessaron::testing::BackendName(options.backend), options.readers,
                    options.rounds, options.seconds);
        std::printf("round  alone reads/s   open reads/s   open/alone\n");
        std::vector<double> ratios;
        for (int round = 0; round < options.rounds; ++round) {
            double alone = 0, open = 0;
            for (int step = 0; step < 2; ++step) {
                const bool holding = (step == 0) == (round % 2 == 1);  // ABBA
                if (holding) {
                    Check(Call(holder, protocol::kBeginTrans), protocol::kReplyTrue, "begin");
                    Check(Call(holder, protocol::request::kUserUpdate,
                               {UserBlock({"held", "", "changed"})}),
                          protocol::reply::kUser, "update");
                    open = ReadRate(readers, options.seconds);
                    Check(Call(holder, protocol::kRollbackTrans), protocol::kReplyTrue, "rollback");
                } else {
                    alone = ReadRate(readers, options.seconds);
                }
            }
            ratios.push_back(open / alone);
            std::printf("%5d  %13.0f  %13.0f  %11.2f\n", round + 1, alone, open, open / alone);
        }
        std::sort(ratios.begin(), ratios.end());
        ratioMin = ratios.front();
        ratioMedian = ratios[ratios.size() / 2];
        std::printf("open/alone: min %.2f, median %.2f (goal: at least 0.8)\n", ratioMin,
                    ratioMedian);
    }
    tessaron::testing::StopPgCluster();
    return 0;
}
