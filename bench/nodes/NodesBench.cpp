// bench_nodes: two kaServer programs over one PostgreSQL database (each with a home of its own),
// and how long node 2 takes to act on a commit of node 1. Each change sets a system setting
// through node 1 (the server information's default domain, setting 4); from the moment node 1's
// reply arrives (the commit is answered) node 2 is asked for the setting, request after request,
// until it answers the new value: that time is the window, taken over --changes changes (median,
// 99th percentile, worst). A read of node 2 costs a round trip of its own, so the window is
// measured to within one read.
//
// Beside it stands the price of following other nodes for a write request: the median time of a
// user update on node 1 (which, on PostgreSQL with NodeNotices on, reads the session's user from
// the database and announces the row) next to the same update on a third kaServer over a database
// of its own with NodeNotices=0, taking turns.
//
//   bench_nodes [--changes 1000] [--writes 1000] [--postgres new|CONNECTION]
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "bench/runtime/PgCluster.h"
#include "foundation/client/BPConnection.h"
#include "foundation/client/User.h"
#include "foundation/records/BPException.h"
#include "tests/testing/ServerProcess.h"

namespace {

using namespace tessaron::client;
using tessaron::testing::ServerProcess;
using tessaron::testing::ServerProcessOptions;
using Clock = std::chrono::steady_clock;

struct Options {
    int changes = 1000;
    int writes = 1000;
    std::string postgres = "new";
};

Options Parse(int argc, char** argv) {
    Options o;
    for (int i = 1; i + 1 < argc; i += 2) {
        const std::string key = argv[i], value = argv[i + 1];
        if (key == "--changes") {
            o.changes = std::max(1, std::atoi(value.c_str()));
        } else if (key == "--writes") {
            o.writes = std::max(1, std::atoi(value.c_str()));
        } else if (key == "--postgres") {
            o.postgres = value;
        } else {
            std::fprintf(stderr, "bench_nodes: unknown option %s\n", key.c_str());
            std::exit(2);
        }
    }
    return o;
}

double Ms(Clock::duration d) {
    return std::chrono::duration<double, std::milli>(d).count();
}

// The value at `share` (0..1) of the sorted times.
double At(std::vector<double> times, double share) {
    std::sort(times.begin(), times.end());
    const std::size_t i = std::min(
        times.size() - 1, static_cast<std::size_t>(share * static_cast<double>(times.size())));
    return times[i];
}

void Login(CBPConnection& c, const ServerProcess& node, const std::string& saPassword) {
    c.Open(u"127.0.0.1", u"sa", CString::FromUtf8(saPassword), node.Port(), 0);
}

CString Setting(const CBPConnection& c) {
    CSysSetting setting;
    setting.Open(c, 4);
    return CString(setting.SETTING_VALUE);
}

// One user update on `c`, timed.
double TimedWrite(const CBPConnection& c, CUser& user, int n) {
    user.USER_DspName = CString::FromUtf8("name " + std::to_string(n));
    const auto begin = Clock::now();
    user.Update(c);
    return Ms(Clock::now() - begin);
}

int Run(const Options& o) {
    tessaron::bench::PgCluster cluster(o.postgres == "new" ? std::string() : o.postgres);
    ServerProcessOptions first;
    first.connectionString = cluster.NewDatabase("bench_nodes");
    ServerProcess node1(first);
    ServerProcessOptions second = first;
    second.createDatabase = false;
    ServerProcess node2(second);
    ServerProcessOptions alone;
    alone.connectionString = cluster.NewDatabase("bench_nodes_alone");
    alone.profileLines = {"NodeNotices=0"};
    ServerProcess node3(alone);

    CBPConnection c1, c2, c3;
    Login(c1, node1, node1.SaPassword());
    Login(c2, node2, node1.SaPassword());
    Login(c3, node3, node3.SaPassword());

    // The window from node 1's answered commit to node 2 answering with it.
    std::vector<double> windows, reads;
    windows.reserve(static_cast<std::size_t>(o.changes));
    Setting(c2);
    for (int i = 0; i < o.changes; ++i) {
        const CString value = CString::FromUtf8("W" + std::to_string(i));
        CServerInfo info = c1.GetServerInfo();
        info.DefaultDomain = value;
        info.Update(c1);
        const auto committed = Clock::now();
        int asked = 0;
        while (true) {
            ++asked;
            if (Setting(c2) == value) break;
            if (Clock::now() - committed > std::chrono::seconds(30))
                throw std::runtime_error("node 2 did not take the change within 30 s");
        }
        windows.push_back(Ms(Clock::now() - committed));
        reads.push_back(asked);
    }
    std::printf("window from a commit on node 1 to node 2 answering with it, %d changes:\n",
                o.changes);
    std::printf(
        "  median %.2f ms, 99th percentile %.2f ms, worst %.2f ms; reads of node 2 per "
        "change: median %.0f, worst %.0f\n",
        At(windows, 0.5), At(windows, 0.99), At(windows, 1.0), At(reads, 0.5), At(reads, 1.0));

    // The price of following: a write on node 1 next to one on a node alone, taking turns.
    for (CBPConnection* c : {&c1, &c3}) {
        CUser user(u"writer");
        user.USER_PWD = u"pw";
        user.Insert(*c, 0);
    }
    CUser on1, on3;
    on1.Open(c1, u"writer");
    on3.Open(c3, u"writer");
    std::vector<double> following, aloneTimes;
    for (int i = 0; i < o.writes; ++i) {
        if (i % 2 == 0) {
            following.push_back(TimedWrite(c1, on1, i));
            aloneTimes.push_back(TimedWrite(c3, on3, i));
        } else {
            aloneTimes.push_back(TimedWrite(c3, on3, i));
            following.push_back(TimedWrite(c1, on1, i));
        }
    }
    std::printf(
        "a user update, %d each: median %.3f ms following other nodes, %.3f ms alone "
        "(NodeNotices=0): %+.3f ms\n",
        o.writes, At(following, 0.5), At(aloneTimes, 0.5),
        At(following, 0.5) - At(aloneTimes, 0.5));
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    try {
        return Run(Parse(argc, argv));
    } catch (const CBPException& e) {
        std::fprintf(stderr, "bench_nodes: %s\n", e.what());
    } catch (const std::exception& e) {
        std::fprintf(stderr, "bench_nodes: %s\n", e.what());
    }
    return 1;
}
