// group_walk_bench: walks over a chain of N groups (each the parent of the next) and over one
// group with N children, for N = 5,000, 10,000 and 20,000, on an in-process kaServer with a
// SQLite database holding all six trees.
//
// Over the wire: "all descendants" (kGroupGetChildGroups) of the chain's top and of the wide group,
// next to the direct children of the wide group (the same N groups in the reply, found without a
// walk). In the process, on the table caches: the descendants, the descendant test from the chain's
// deepest group up to its top, and the nearest leader above the deepest group (at the top), next to
// copying the wide group's N children. Rounds interleave every size and walk; the figures are the
// medians, in milliseconds, with the growth from 5,000 to 20,000 (4 is linear).
//
//   group_walk_bench [--rounds N]
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "bench/Figures.h"
#include "bench/load/LoadCommon.h"
#include "foundation/protocol/RequestCodes.h"
#include "platform/db/Database.h"
#include "server/directory/Group.h"
#include "server/directory/MemCaches.h"
#include "tests/testing/LoopbackServer.h"

namespace {

namespace protocol = tessaron::protocol;

using namespace wiretest;
using namespace tessaron::server;
using Clock = std::chrono::steady_clock;

constexpr int kSizes[] = {5000, 10000, 20000};

std::string ChainName(int n, int i) {
    return "C" + std::to_string(n) + "_" + std::to_string(100000 + i);
}
std::string WideName(int n) {
    return "W" + std::to_string(n);
}

void Seed(LoopbackServer& server) {
    std::vector<std::string> rows;
    for (int n : kSizes) {
        for (int i = 0; i < n; ++i)
            rows.push_back("('" + ChainName(n, i) + "','" +
                           (i == 0 ? std::string() : ChainName(n, i - 1)) + "','')");
        rows.push_back("('" + WideName(n) + "','','')");
        for (int i = 0; i < n; ++i)
            rows.push_back("('" + WideName(n) + "_" + std::to_string(100000 + i) + "','" +
                           WideName(n) + "','')");
    }
    for (std::size_t start = 0; start < rows.size(); start += 500) {
        std::string sql = "INSERT INTO SYS_BPS_GROUPS (GROUP_Name,GROUP_Parent,GROUP_Type) VALUES ";
        for (std::size_t i = start; i < rows.size() && i < start + 500; ++i)
            sql += (i == start ? "" : ",") + rows[i];
        server.Exec(sql);
    }
    for (int n : kSizes) {
        server.Exec(
            "INSERT INTO SYS_BPS_GPLDLNK "
            "(GPLD_Group,GPLD_JobTitle,GPLD_User,GPLD_IsPrimTitle,GPLD_Ord) VALUES ('" +
            ChainName(n, 0) + "','Head','sa',0,0)");
    }
}

double Millis(const std::function<void()>& f) {
    const auto start = Clock::now();
    f();
    return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

using tessaron::bench::Median;

Block GroupBlock(const std::string& name) {
    Block b;
    b.type = 0x300200;
    b.fields = {Field::Text(name), Field::Text(""), Field::Text("")};
    return b;
}

}  // namespace

int main(int argc, char** argv) {
    int rounds = 5;
    loadbench::ReadOptions(argc, argv, {loadbench::IntOption("--rounds", rounds, 1)});

    LoopbackServer server;
    Seed(server);
    Client client(server.Port());
    if (Login(client, "sa", server.SaPassword()).code != protocol::kReplyTrue) {
        std::fprintf(stderr, "login refused\n");
        return 1;
    }
    // The process's own look at the same caches, on a connection of its own (the timer's slot).
    tessaron::Connection conn;
    conn.Open(CString::FromUtf8(server.ConnectionString()));
    constexpr int kSlot = 1;

    struct Walk {
        const char* name;
        std::function<std::size_t(int n)> run;  // returns the groups found, to check
    };
    auto wire = [&](const std::string& top, int all) {
        const Package reply = Call(client, protocol::request::kGroupGetChildGroups,
                                   {Params({Field::Int(all)}), GroupBlock(top)});
        if (reply.code != protocol::reply::kGroups) {
            std::fprintf(stderr, "child groups failed: %s\n", ErrorOf(reply).description.c_str());
            std::exit(1);
        }
        return reply.blocks.size();
    };
    auto open = [&](const std::string& name) {
        CGroup g;
        g.Open(kSlot, conn, CString::FromUtf8(name));
        return g;
    };
    const Walk walks[] = {
        {"wire: children of the wide group (baseline)",
         [&](int n) { return wire(WideName(n), 0); }},
        {"wire: descendants of the wide group", [&](int n) { return wire(WideName(n), 1); }},
        {"wire: descendants of the chain", [&](int n) { return wire(ChainName(n, 0), 1); }},
        {"cache: children of the wide group (baseline)",
         [&](int n) {
             CGroups out;
             open(WideName(n)).GetChildGroups(kSlot, conn, out, 0);
             return static_cast<std::size_t>(out.GetSize());
         }},
        {"cache: descendants of the wide group",
         [&](int n) {
             CGroups out;
             open(WideName(n)).GetChildGroups(kSlot, conn, out, 1);
             return static_cast<std::size_t>(out.GetSize());
         }},
        {"cache: descendants of the chain",
         [&](int n) {
             CGroups out;
             open(ChainName(n, 0)).GetChildGroups(kSlot, conn, out, 1);
             return static_cast<std::size_t>(out.GetSize());
         }},
        {"cache: deepest is below the top",
         [&](int n) {
             return static_cast<std::size_t>(
                 open(ChainName(n, n - 1)).IsChildOf(kSlot, conn, open(ChainName(n, 0)), TRUE));
         }},
        {"cache: nearest leader above the deepest",
         [&](int n) {
             CGroupLeaders leaders;
             leaders.OpenNearest(kSlot, conn, open(ChainName(n, n - 1)), CString(u"Head"));
             return static_cast<std::size_t>(leaders.GetSize());
         }},
    };

    std::map<std::pair<int, int>, std::vector<double>> times;  // (walk, size) -> ms per round
    for (const Walk& w : walks) w.run(kSizes[0]);              // caches loaded, pages warm
    for (int r = 0; r < rounds; ++r) {
        for (int n : kSizes) {
            for (int k = 0; k < static_cast<int>(std::size(walks)); ++k) {
                std::size_t found = 0;
                times[{k, n}].push_back(Millis([&] { found = walks[k].run(n); }));
                if (found == 0) {
                    std::fprintf(stderr, "%s found nothing for %d\n", walks[k].name, n);
                    return 1;
                }
            }
        }
    }

    std::printf("median ms over %d rounds      %10s %10s %10s  growth 5k->20k\n", rounds, "5,000",
                "10,000", "20,000");
    for (int k = 0; k < static_cast<int>(std::size(walks)); ++k) {
        const double a = Median(times[{k, 5000}]), b = Median(times[{k, 10000}]),
                     c = Median(times[{k, 20000}]);
        std::printf("%-46s %10.2f %10.2f %10.2f  %5.1fx\n", walks[k].name, a, b, c, c / a);
    }
    return 0;
}
