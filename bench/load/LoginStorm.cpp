// tessaron_login_storm: readers' latency while many clients log in. The real kaServer program
// over a fresh database; 4 logged-in readers each read a user (0x100101) and wait for the reply
// before the next, while 20 other clients connect, log in (each login checks an Argon2id
// verifier) and disconnect, over and over. Every round measures the readers once with the storm
// and once without (the order alternating by round), for the same time; the figures are the
// readers' median and worst latency in each setting.
//
//   tessaron_login_storm [--rounds N] [--seconds S] [--stormers N] [--readers N]
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "bench/load/LoadCommon.h"
#include "foundation/protocol/RequestCodes.h"
#include "tests/testing/ServerProcess.h"

namespace {

using namespace loadbench;
namespace protocol = tessaron::protocol;
using Clock = std::chrono::steady_clock;
using wiretest::Bytes;

// With 0 stormers, which Parse allows, both settings of a round run the same load; there is at
// least one reader.
struct Options {
    int rounds = 5;
    double seconds = 3.0;
    int stormers = 20;
    int readers = 4;
};

Options Parse(int argc, char** argv) {
    Options o;
    ReadOptionsOrExit(
        argc, argv,
        {IntOption("--rounds", o.rounds, 1), SecondsOption("--seconds", o.seconds, 0.1),
         IntOption("--stormers", o.stormers, 0), IntOption("--readers", o.readers, 1)},
        "tessaron_login_storm [--rounds N] [--seconds S] [--stormers N] [--readers N]");
    return o;
}

// The result of one Run: one setting in one round. Latencies are in milliseconds, pooled over all
// the readers.
struct Phase {
    double medianMs = 0;
    double worstMs = 0;
    double reads = 0;   // per second
    double logins = 0;  // per second
};

// Used both to insert the users and to log them in, so the two sides agree on names and password.
// Each stormer has an account of its own.
Account StormAccount(int i) {
    return {"storm" + std::to_string(i), "storm-password"};
}

// Starts the stormers, then the readers, sleeps for the measured time, sets stop and joins them
// all. The readers' connections are borrowed and stay logged in for the next call; with 0 stormers
// this is the quiet setting.
Phase Run(unsigned port, Connections& readers, int stormers, double seconds) {
    const Bytes read = ReadUserPiece(kReader.name);
    std::atomic<bool> stop{false};
    std::atomic<long> logins{0};
    std::mutex mutex;
    std::vector<double> latencies;
    std::vector<std::thread> threads;
    for (int i = 0; i < stormers; ++i) {
        // i is captured by value, because the loop goes on changing it while the thread runs.
        threads.emplace_back([&, i] {
            long n = 0;
            while (!stop.load(std::memory_order_relaxed)) {
                const Account account = StormAccount(i);
                // Declared inside the loop so that its destructor disconnects at the end of each
                // pass; the next pass has to connect and log in afresh.
                WireConnection c(port);
                LoginOrDie(c, account.name, account.password);
                ++n;
            }
            logins += n;
        });
    }
    const auto start = Clock::now();
    for (auto& reader : readers) {
        threads.emplace_back([&, conn = reader.get()] {
            // Each reader collects its own times and takes the mutex once, after its loop, so that
            // no reader waits for another's lock between timed reads.
            std::vector<double> mine;
            Bytes reply;
            while (!stop.load(std::memory_order_relaxed)) {
                const auto t0 = Clock::now();
                if (!conn->RoundTrip(read, reply) || CodeOf(reply) != protocol::reply::kUser) {
                    std::fprintf(stderr, "read failed\n");
                    std::exit(1);
                }
                mine.push_back(
                    std::chrono::duration<double, std::milli>(Clock::now() - t0).count());
            }
            std::lock_guard lock(mutex);
            latencies.insert(latencies.end(), mine.begin(), mine.end());
        });
    }
    std::this_thread::sleep_for(std::chrono::duration<double>(seconds));
    stop = true;
    for (auto& t : threads) t.join();
    // Taken after the joins, because a thread that sees stop late still finishes and counts its
    // current request. If 3 s of sleep are followed by 0.2 s of finishing, the rates are divided
    // by 3.2. The joins also make it correct to read latencies without the lock.
    const double elapsed = std::chrono::duration<double>(Clock::now() - start).count();
    Phase p;
    p.medianMs = Median(latencies);
    // max_element of an empty range returns its end, which must not be dereferenced.
    p.worstMs = latencies.empty() ? 0 : *std::max_element(latencies.begin(), latencies.end());
    p.reads = static_cast<double>(latencies.size()) / elapsed;
    p.logins = static_cast<double>(logins.load()) / elapsed;
    return p;
}

}  // namespace

int main(int argc, char** argv) {
    const Options o = Parse(argc, argv);
    tessaron::testing::ServerProcess server;
    std::vector<Account> users = {kReader};
    for (int i = 0; i < o.stormers; ++i) users.push_back(StormAccount(i));
    // All accounts must exist before the first login, since a refused login ends the program.
    AddUsers(server, users);
    // Connected and logged in once for all rounds, so the readers' own logins are never part of a
    // measured phase.
    Connections readers = Connect(server.Port(), o.readers, &kReader);
    std::printf(
        "kaServer (SQLite): %d readers of a user, with and without %d clients logging in "
        "over and over; %d rounds of %.1f s per setting, order alternating\n",
        o.readers, o.stormers, o.rounds, o.seconds);
    std::printf(
        "round  quiet: median   worst   reads/s | storm: median   worst   reads/s  logins/s\n");
    std::vector<double> quietMedians, stormMedians, quietWorst, stormWorst;
    for (int round = 0; round < o.rounds; ++round) {
        Phase quiet, storm;
        // Rounds 0, 2 and 4 start quiet, 1 and 3 with the storm, so that a drift during the run
        // does not always fall on the same setting.
        if (round % 2 == 0) {
            quiet = Run(server.Port(), readers, 0, o.seconds);
            storm = Run(server.Port(), readers, o.stormers, o.seconds);
        } else {
            storm = Run(server.Port(), readers, o.stormers, o.seconds);
            quiet = Run(server.Port(), readers, 0, o.seconds);
        }
        std::printf("%5d  %13.3f %7.2f %9.0f | %13.3f %7.2f %9.0f %9.1f   (ms)\n", round + 1,
                    quiet.medianMs, quiet.worstMs, quiet.reads, storm.medianMs, storm.worstMs,
                    storm.reads, storm.logins);
        quietMedians.push_back(quiet.medianMs);
        stormMedians.push_back(storm.medianMs);
        quietWorst.push_back(quiet.worstMs);
        stormWorst.push_back(storm.worstMs);
    }
    std::printf(
        "readers' median latency (median over rounds): %.3f ms quiet, %.3f ms in the storm\n",
        Median(quietMedians), Median(stormMedians));
    // Dereferencing max_element needs at least one round, which the lower limit of 1 on --rounds
    // in Parse guarantees.
    std::printf(
        "readers' worst latency (median / max over rounds): quiet %.2f / %.2f ms, storm "
        "%.2f / %.2f ms\n",
        Median(quietWorst), *std::max_element(quietWorst.begin(), quietWorst.end()),
        Median(stormWorst), *std::max_element(stormWorst.begin(), stormWorst.end()));
    return 0;
}
