// cache_growth_bench: what a write costs as its table grows, now that the caches follow the rows
// written instead of loading their table again. Two kaServer programs over SQLite, one holding
// 100 groups, roles and role members and 10 workflows, the other 10,000 and 1,000 (each workflow
// 5 steps, 5 actions, 4 links). Over the wire, as sa, interleaved round by round:
//   - a group write (update of one group), a role write (rename there and back) and a
//     user-element write (one role's members written again), on each program;
//   - a definition read (one workflow's definition) on each program;
//   - a reader of group data (open one group) on the large program alone, and while another
//     connection writes groups without pause.
// The reader's calls during the writes begin once the writing connection has had one write
// answered, so that they meet the writes (begun at once, they were over before the first write
// reached the server).
// Printed: min and median in milliseconds over all calls, and large/small (reader: during/alone);
// the server's CPU time per call (all its threads, from /proc); the load average before and after.
// Goals: writes and the definition read within 1.5x, the reader within 3x.
//
//   cache_growth_bench [--rounds N] [--calls N] [--load N] [--server PATH]
// --load N spins N busy threads in the driver for the whole run (the machine under load).
// --server PATH runs that kaServer instead of this build's (another build, to compare runs of
// both taken in turn).
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "bench/Machine.h"
#include "bench/load/LoadCommon.h"
#include "foundation/protocol/RequestCodes.h"
#include "tests/testing/ServerProcess.h"
#include "tests/testing/WireClient.h"

namespace {

namespace protocol = tessaron::protocol;
namespace rq = protocol::request;
using wiretest::Block;
using wiretest::Field;
using wiretest::Params;
using Clock = std::chrono::steady_clock;

std::string Name(const char* prefix, int i) {
    char text[32];
    std::snprintf(text, sizeof text, "%s%06d", prefix, i);
    return text;
}

// INSERT statements of `rows` value lists, 500 to a statement.
void Inserts(std::vector<std::string>& sql, const std::string& head,
             const std::vector<std::string>& rows) {
    for (std::size_t start = 0; start < rows.size(); start += 500) {
        std::string s = head + " VALUES ";
        for (std::size_t i = start; i < rows.size() && i < start + 500; ++i)
            s += (i == start ? "" : ",") + rows[i];
        sql.push_back(s);
    }
}

std::vector<std::string> Seed(int directoryRows, int workflows) {
    std::vector<std::string> sql;
    std::vector<std::string> groups, leaders, members, roles, elements;
    groups.push_back("('Top','','Company')");
    for (int i = 0; i < directoryRows; ++i) {
        groups.push_back("('" + Name("G", i) + "','Top','Dept')");
        leaders.push_back("('" + Name("G", i) + "','Head','sa',0,0)");
        members.push_back("('" + Name("G", i) + "','sa',0)");
        roles.push_back("('" + Name("R", i) + "')");
        elements.push_back("('Role','" + Name("R", i) + "','',1,'sa',2,7,0)");
    }
    Inserts(sql, "INSERT INTO SYS_BPS_GROUPS (GROUP_Name,GROUP_Parent,GROUP_Type)", groups);
    Inserts(sql,
            "INSERT INTO SYS_BPS_GPLDLNK (GPLD_Group,GPLD_JobTitle,GPLD_User,GPLD_IsPrimTitle,"
            "GPLD_Ord)",
            leaders);
    Inserts(sql, "INSERT INTO SYS_BPS_GPMEMLNK (GPMEM_Group,GPMEM_User,GPMEM_IsPrimTerm)", members);
    Inserts(sql, "INSERT INTO SYS_BPS_ROLES (ROLE_NAME)", roles);
    Inserts(sql,
            "INSERT INTO SYS_BPS_USERELEMENTS (UE_Cat,UE_CatSPM1,UE_CatSPM2,UE_UserType,UE_SPM1,"
            "UE_RelType,UE_Flag,UE_Ord)",
            elements);
    sql.push_back("INSERT INTO SYS_BPS_WFCATS (WFCAT_Name) VALUES ('Cat')");
    std::vector<std::string> wfs, nodes, actions, links;
    for (int w = 0; w < workflows; ++w) {
        const std::string wf = Name("W", w);
        wfs.push_back("('" + wf + "','Cat','sa',1)");
        for (int n = 0; n < 5; ++n) {
            const std::string node = "N" + std::to_string(n);
            nodes.push_back("('Cat','" + wf + "','" + node + "'," + (n == 0 ? "0" : "1") + ")");
            actions.push_back("('Cat','" + wf + "','" + node + "','Go',0)");
            if (n > 0)
                links.push_back("('Cat','" + wf + "','N" + std::to_string(n - 1) + "','Go','" +
                                node + "')");
        }
    }
    Inserts(sql, "INSERT INTO SYS_BPS_WFS (WF_Name,WF_Cat,WF_Creator,WF_Active)", wfs);
    Inserts(sql,
            "INSERT INTO SYS_BPS_NODES (NODE_WfCatName,NODE_WfName,NODE_NodeName,NODE_NodeType)",
            nodes);
    Inserts(sql,
            "INSERT INTO SYS_BPS_ACTIONS (ACT_WfCatName,ACT_WfName,ACT_NodeName,ACT_ActionName,"
            "ACT_Order)",
            actions);
    Inserts(sql,
            "INSERT INTO SYS_BPS_LINKS (LINK_WfCatName,LINK_WfName,LINK_FromNodeName,"
            "LINK_FromActionName,LINK_ToNodeName)",
            links);
    return sql;
}

Block GroupBlock(const std::string& name, const std::string& type) {
    Block b;
    b.type = 0x300200;
    b.fields = {Field::Text(name), Field::Text("Top"), Field::Text(type)};
    return b;
}
Block RoleBlock(const std::string& name) {
    Block b;
    b.type = 0x300401;
    b.fields = {Field::Text(name)};
    return b;
}
Block WorkflowBlock(const std::string& name) {
    Block b;
    b.type = 0x300C02;
    b.fields = {Field::Text(name), Field::Text("Cat")};
    return b;
}

struct Program {
    std::unique_ptr<tessaron::testing::ServerProcess> server;
    loadbench::Connections writer;  // one connection as sa
    loadbench::Connections reader;
    // Alternate the values the group write and the role write set, each its own: with one
    // count for both, the group writes beside the reader shifted the role's turn, and a rename
    // from a name no role held (a write of nothing) came into the large program's calls.
    int groupFlip = 0;
    int roleFlip = 0;
};

double Millis(const std::function<void()>& f) {
    const auto start = Clock::now();
    f();
    return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

void Expect(std::int32_t got, std::int32_t wanted, const char* what) {
    if (got == wanted) return;
    std::fprintf(stderr, "%s: reply 0x%X, not 0x%X\n", what, static_cast<unsigned>(got),
                 static_cast<unsigned>(wanted));
    std::exit(1);
}

}  // namespace

int main(int argc, char** argv) {
    int rounds = 5, calls = 20, load = 0;
    std::string server;
    loadbench::ReadOptionsOrExit(
        argc, argv,
        {loadbench::IntOption("--rounds", rounds, 1),
         loadbench::IntOption("--calls", calls, 1),
         loadbench::IntOption("--load", load, 0),
         {"--server",
          [&](const std::string& value) {
              server = value;
              return !value.empty();
          }}},
        "cache_growth_bench [--rounds N] [--calls N] [--load N] [--server PATH]");

    const int kSizes[] = {100, 10000};
    std::map<int, Program> programs;
    for (int size : kSizes) {
        tessaron::testing::ServerProcessOptions options;
        options.setupSql = Seed(size, size / 10);
        options.program = server;
        Program& p = programs[size];
        p.server = std::make_unique<tessaron::testing::ServerProcess>(options);
        const loadbench::Account sa{"sa", p.server->SaPassword()};
        p.writer = loadbench::Connect(p.server->Port(), 1, &sa);
        p.reader = loadbench::Connect(p.server->Port(), 1, &sa);
    }

    std::printf("load average before: %s\n", tessaron::bench::LoadAverage().c_str());
    std::atomic<bool> stop{false};
    std::vector<std::thread> burners;
    for (int i = 0; i < load; ++i)
        burners.emplace_back([&] {
            volatile unsigned long x = 0;
            while (!stop.load(std::memory_order_relaxed)) x = x + 1;
        });

    struct Op {
        const char* name;
        std::function<void(Program&)> run;
    };
    const Op ops[] = {
        {"group write",
         [](Program& p) {
             Expect(p.writer[0]->Call(rq::kGroupUpdate,
                                      {GroupBlock(Name("G", 50), (++p.groupFlip % 2) ? "A" : "B")}),
                    protocol::reply::kGroup, "group write");
         }},
        {"role write",
         [](Program& p) {
             const bool there = (++p.roleFlip % 2) != 0;
             const std::string from = there ? Name("R", 50) : Name("R", 50) + "x";
             const std::string to = there ? Name("R", 50) + "x" : Name("R", 50);
             Expect(p.writer[0]->Call(rq::kRoleRename,
                                      {Params({Field::Text(to), Field::Int(0)}), RoleBlock(from)}),
                    protocol::reply::kRole, "role write");
         }},
        {"user-element write",
         [](Program& p) {
             Expect(p.writer[0]->Call(rq::kRoleUpdate,
                                      {RoleBlock(Name("R", 51)), wiretest::UserBlock({"sa"})}),
                    protocol::reply::kRole, "user-element write");
         }},
        {"definition read",
         [](Program& p) {
             Expect(p.writer[0]->Call(rq::kWorkflowLoadFlowDefine,
                                      {Params({Field::Int(0)}), WorkflowBlock(Name("W", 5))}),
                    protocol::reply::kFlowDefine, "definition read");
         }},
    };
    auto read = [](Program& p) {
        Expect(p.reader[0]->Call(rq::kGroupOpen, {Params({Field::Text(Name("G", 70))})}),
               protocol::reply::kGroup, "group read");
    };

    for (const Op& op : ops)
        for (int size : kSizes) op.run(programs[size]);  // caches loaded

    std::map<std::pair<int, int>, std::vector<double>> times;  // (op, size) -> ms per call
    std::map<std::pair<int, int>, double> cpu;  // (op, size) -> the server's CPU ms in all calls
    std::vector<double> alone, during;
    Program& large = programs[10000];
    for (int r = 0; r < rounds; ++r) {
        for (int k = 0; k < static_cast<int>(std::size(ops)); ++k)
            for (int size : kSizes) {
                const pid_t pid = programs[size].server->Pid();
                const double before = tessaron::bench::ProcessCpuMs(pid);
                for (int c = 0; c < calls; ++c)
                    times[{k, size}].push_back(Millis([&] { ops[k].run(programs[size]); }));
                cpu[{k, size}] += tessaron::bench::ProcessCpuMs(pid) - before;
            }
        for (int c = 0; c < calls; ++c) alone.push_back(Millis([&] { read(large); }));
        std::atomic<bool> writing{true};
        std::atomic<int> written{0};
        std::thread writer([&] {
            while (writing.load()) {
                ops[0].run(large);
                ++written;
            }
        });
        while (written.load() == 0) std::this_thread::yield();
        for (int c = 0; c < calls; ++c) during.push_back(Millis([&] { read(large); }));
        writing = false;
        writer.join();
    }
    stop = true;
    for (std::thread& t : burners) t.join();

    std::printf("%d rounds x %d calls, %d busy threads in the driver; ms min / median\n", rounds,
                calls, load);
    std::printf("%-22s %17s %17s   large/small (median)   server CPU ms per call\n", "",
                "100 (10 wf)", "10,000 (1,000 wf)");
    for (int k = 0; k < static_cast<int>(std::size(ops)); ++k) {
        const auto& s = times[{k, 100}];
        const auto& l = times[{k, 10000}];
        const double n = static_cast<double>(s.size());
        const double cpuSmall = cpu[{k, 100}] / n, cpuLarge = cpu[{k, 10000}] / n;
        std::printf("%-22s %7.3f / %7.3f %7.3f / %7.3f   %5.2fx   %7.3f %7.3f %5.2fx\n",
                    ops[k].name, loadbench::Min(s), loadbench::Median(s), loadbench::Min(l),
                    loadbench::Median(l), loadbench::Median(l) / loadbench::Median(s), cpuSmall,
                    cpuLarge, cpuLarge / cpuSmall);
    }
    std::printf("%-22s %7.3f / %7.3f %7.3f / %7.3f   %5.2fx (during/alone)\n",
                "group reader, 10,000", loadbench::Min(alone), loadbench::Median(alone),
                loadbench::Min(during), loadbench::Median(during),
                loadbench::Median(during) / loadbench::Median(alone));
    std::printf("load average after: %s\n", tessaron::bench::LoadAverage().c_str());
    return 0;
}
