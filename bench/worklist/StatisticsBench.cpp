// tessaron_statistics_bench: the statistics requests (per workflow, per node of a workflow, per
// handler at a node) on SQLite over a short and a long history, and over few and many users.
// Databases:
//   short   --short finished steps (10 per task, tasks spread over 24 months), --users users
//   long    --long finished steps, the same users
//   crowd   the long history among --crowd users
// Every user starts tasks; each node is handled by its own group of 20 users. The tasks go to five
// workflows, one per shape of read permission, each of which lets the asker read:
//   Leave    everyone
//   Trips    eight users, the asker among them
//   Courses  the members of the company group and of the groups below it (every user)
//   Loans    the role Managers, which names the leaders of the company group and below
//   Claims   the supervisors of the initiator (an element relative to the initiator)
// Timed in interleaved rounds of --iterations calls each, as microseconds per call, min and median
// over the rounds, each round once on a quiet machine and once beside --busy spinning threads:
//   <shape> flow     per node of the workflow from the summary, all months
//   <shape> flow 3m  the same over the last 3 months (the clock's period starts at noon, so the
//                    histories hold the same share of their tasks in its partial month)
//   <shape> node     per handler at one node of the workflow, all months
//   leave history    Leave's flow from the history alone (what each call cost before the summary)
//   root summary     per workflow (every shape at once), all months
// Each variant is timed with the caches loaded from its database, as the server keeps them
// between requests (loaded by one untimed call before its calls of a round). The users form teams
// of 20, each with its manager; the asker manages the first team.
//
//   tessaron_statistics_bench [--short N] [--long N] [--users N] [--crowd N] [--rounds N]
//                             [--iterations N] [--busy N] [--only TEXT]
//
// --only times only the variants whose names hold TEXT (all are still checked once).
#include <algorithm>
#include <cctype>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <memory>
#include <numeric>
#include <string>
#include <vector>

#include "bench/BusyThreads.h"
#include "bench/Machine.h"
#include "bench/load/LoadCommon.h"
#include "platform/fs/testing/TempFolder.h"
#include "server/definitions/Workflow.h"
#include "server/directory/TaskServices.h"
#include "server/directory/User.h"
#include "server/runtime/PerfItems.h"
#include "server/schema/Schema.h"
#include "server/schema/Tallies.h"
#include "server/sql/SqlText.h"
#include "server/store/TableCache.h"

using namespace tessaron;
using namespace tessaron::server;
namespace fs = std::filesystem;

namespace {

using Clock = std::chrono::steady_clock;

struct Options {
    int shortSteps = 10000;
    int longSteps = 1000000;
    int users = 1000;
    int crowd = 10000;
    int rounds = 7;
    int iterations = 20;
    int busy = 3;
    std::string only;  // times only the variants whose names hold this text
};

Options Parse(int argc, char** argv) {
    Options o;
    loadbench::ReadOptions(argc, argv,
                           {loadbench::IntOption("--short", o.shortSteps, 10),
                            loadbench::IntOption("--long", o.longSteps, 10),
                            loadbench::IntOption("--users", o.users, 1),
                            loadbench::IntOption("--crowd", o.crowd, 1),
                            loadbench::IntOption("--rounds", o.rounds, 1),
                            loadbench::IntOption("--iterations", o.iterations, 1),
                            loadbench::IntOption("--busy", o.busy, 0),
                            {"--only", [&o](const std::string& value) {
                                 o.only = value;
                                 return true;
                             }}});
    return o;
}

constexpr int kTeamSize = 20;

// The workflows, one per shape of read permission (see above).
constexpr const char* kShapes[] = {"Leave", "Trips", "Courses", "Loans", "Claims"};
const char* const kShapeNames[] = {"everyone", "users", "groups", "roles", "initiator-relative"};

std::string Lower(std::string s) {
    for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return s;
}

CString Account(int user) {
    return FormatString(CString(u"user%05d"), user);
}

// The initiator of task `t`: each five tasks (one of each workflow) go to one user, the users taken
// in a scattered order (a step coprime with the count), so that every team's tasks spread over the
// whole history, its last months included, among many users as among few.
int Initiator(int t, int users) {
    constexpr long long kStride = 7919;  // a prime
    long long stride = kStride % users;
    while (stride == 0 || std::gcd(stride, static_cast<long long>(users)) != 1) ++stride;
    return static_cast<int>(static_cast<long long>(t / 5) * stride % users);
}

// Users, the workflows with their permissions, and finished tasks of 10 steps each, written past
// the runtime and then counted into the tallies (as an older database's upgrade does).
void Fill(Connection& conn, int steps, int users) {
    conn.BeginTrans();
    loadbench::InsertRows(
        conn, u"INSERT INTO SYS_BPS_USERS (USER_Account,USER_DspName) VALUES ", users,
        [](int u) { return FormatString(CString(u"(N'%s',N'User %d')"), Account(u), u); });
    // Teams of 20 under one company group: the second user of each leads it (primary title), the
    // others are its members (primary membership).
    const int teams = (users + kTeamSize - 1) / kTeamSize;
    conn.Execute(u"INSERT INTO SYS_BPS_GROUPS (GROUP_Name,GROUP_Parent) VALUES (N'Company',N'')");
    loadbench::InsertRows(
        conn, u"INSERT INTO SYS_BPS_GROUPS (GROUP_Name,GROUP_Parent) VALUES ", teams,
        [](int t) { return FormatString(CString(u"(N'Team %d',N'Company')"), t); });
    loadbench::InsertRows(
        conn,
        u"INSERT INTO SYS_BPS_GPLDLNK (GPLD_Group,GPLD_JobTitle,GPLD_User,GPLD_IsPrimTitle) "
        u"VALUES ",
        teams, [&](int t) {
            return FormatString(CString(u"(N'Team %d',N'Manager',N'%s',1)"), t,
                                Account(std::min(t * kTeamSize + 1, users - 1)));
        });
    loadbench::InsertRows(
        conn, u"INSERT INTO SYS_BPS_GPMEMLNK (GPMEM_Group,GPMEM_User,GPMEM_IsPrimTerm) VALUES ",
        users, [](int u) {
            return FormatString(CString(u"(N'Team %d',N'%s',%d)"), u / kTeamSize, Account(u),
                                u % kTeamSize == 1 ? 0 : 1);
        });
    // The workflows of the five shapes; the role Managers names the leaders of the company group
    // and below; Trips lists eight users, the asker first.
    conn.Execute(
        u"INSERT INTO SYS_BPS_WFCATS (WFCAT_Name) VALUES (N'HR');\n"
        u"INSERT INTO SYS_BPS_WFS (WF_Name,WF_Cat,WF_Created) VALUES (N'Leave',N'HR',1.0),"
        u"(N'Trips',N'HR',2.0),(N'Courses',N'HR',3.0),(N'Loans',N'HR',4.0),"
        u"(N'Claims',N'HR',5.0);\n"
        u"INSERT INTO SYS_BPS_ROLES (ROLE_NAME) VALUES (N'Managers');\n"
        u"INSERT INTO SYS_BPS_USERELEMENTS (UE_Cat,UE_CatSPM1,UE_CatSPM2,UE_UserType,UE_SPM1,"
        u"UE_SPM2,UE_RelType,UE_Flag,UE_Ord) VALUES (N'Permision',N'HR',N'Leave',10,N'',N'',0,2,0),"
        u"(N'Permision',N'HR',N'Courses',8,N'Company',N'',0,2,0),"
        u"(N'Permision',N'HR',N'Loans',3,N'Managers',N'',0,2,0),"
        u"(N'Role',N'Managers',N'',6,N'Company',N'',0,7,0),"
        u"(N'Permision',N'HR',N'Claims',1,N'',N'',1,2,0)");
    loadbench::InsertRows(
        conn,
        u"INSERT INTO SYS_BPS_USERELEMENTS (UE_Cat,UE_CatSPM1,UE_CatSPM2,UE_UserType,UE_SPM1,"
        u"UE_SPM2,UE_RelType,UE_Flag,UE_Ord) VALUES ",
        8, [&](int i) {
            return FormatString(CString(u"(N'Permision',N'HR',N'Trips',0,N'%s',N'',0,2,%d)"),
                                Account(std::min(1 + 2 * i, users - 1)), i);
        });
    const char16_t* const flows[] = {u"Leave", u"Trips", u"Courses", u"Loans", u"Claims"};
    const char16_t* const nodes[] = {u"Apply", u"Review", u"Check", u"Sign", u"File"};
    const int tasks = steps / 10;
    const COleDateTime first(2023, 1, 1, 9, 0, 0);
    loadbench::InsertRows(
        conn,
        u"INSERT INTO SYS_INST_TASKS (TASK_ID,TASK_WfCat,TASK_WfName,TASK_Enable,TASK_Finished,"
        u"TASK_Initiator,TASK_CreateTime,TASK_FinishTime) VALUES ",
        tasks, [&](int t) {
            const COleDateTime created = first + COleDateTimeSpan(730.0 * t / tasks);
            return FormatString(
                CString(u"(%d,N'HR',N'%s',1,1,N'%s',%s,%s)"), t + 1, CString(flows[t % 5]),
                Account(Initiator(t, users)), FormatSqlDate(created, FALSE),
                FormatSqlDate(created + COleDateTimeSpan(0, 1 + t % 50, 0, 0), FALSE));
        });
    loadbench::InsertRows(
        conn,
        u"INSERT INTO SYS_INST_PRCS (PRC_TaskID,PRC_Type,PRC_NodeName,PRC_ProcUser,PRC_RecvTime,"
        u"PRC_ProcTime,PRC_Finished,PRC_SelActName,PRC_FormFile) VALUES ",
        tasks * 10, [&](int s) {
            const int t = s / 10;
            const COleDateTime received =
                first + COleDateTimeSpan(730.0 * t / tasks) + COleDateTimeSpan(0, 0, s % 10, 0);
            return FormatString(CString(u"(%d,2,N'%s',N'%s',%s,%s,1,N'Approve',N'')"), t + 1,
                                CString(nodes[s % 5]), Account((s % 5 * 20 + s / 5 % 20) % users),
                                FormatSqlDate(received, FALSE),
                                FormatSqlDate(received + COleDateTimeSpan(0, 0, s % 90, 0), FALSE));
        });
    RebuildTallies(conn);
    conn.CommitTrans();
}

struct Database {
    const char* name;
    fs::path file;
    Connection conn;
    int steps = 0, users = 0;
};

struct Variant {
    std::string name;
    std::function<int()> call;           // one call; returns its row count
    int iterations = 0;                  // per round; 0: --iterations
    std::vector<double> micros, loaded;  // per round, quiet and beside the busy threads
};

}  // namespace

int main(int argc, char** argv) {
    std::setvbuf(stdout, nullptr, _IOLBF, 0);  // each line as it comes, into a file too
    const Options o = Parse(argc, argv);
    const tessaron::testing::TempFolder folder("statistics-bench");  // the databases
    const fs::path& home = folder.Path();
    int status = 0;
    {
        std::vector<std::unique_ptr<Database>> dbs;
        for (auto [name, steps, users] :
             {std::tuple{"short", o.shortSteps, o.users}, std::tuple{"long", o.longSteps, o.users},
              std::tuple{"crowd", o.longSteps, o.crowd}}) {
            auto db = std::make_unique<Database>();
            db->name = name;
            db->file = home / (std::string(name) + ".db");
            db->steps = steps;
            db->users = users;
            db->conn.Open(CString::FromUtf8("Driver=SQLite3;Database=" + db->file.string()));
            CreateDatabase(db->conn);
            const auto filling = Clock::now();
            Fill(db->conn, steps, users);
            std::printf("%-6s %8d finished steps, %6d users, filled in %.1f s\n", name, steps,
                        users, std::chrono::duration<double>(Clock::now() - filling).count());
            dbs.push_back(std::move(db));
        }

        // Every database has its own caches: each variant loads them before it is timed.
        SqlTaskServices tasks;
        ManualClock clock(COleDateTime(2024, 12, 20, 12, 0, 0));
        std::vector<Variant> variants;
        for (const auto& db : dbs) {
            Connection& conn = db->conn;
            auto asker = std::make_shared<CUser>();
            const std::string n = db->name;
            auto flow = [&conn, &tasks, &clock, asker](const CWorkflow& w, int months,
                                                       PerfSource source) {
                return [&conn, &tasks, &clock, asker, w, months, source] {
                    CPerfItems items;
                    items.OpenFlow(0, conn, tasks, *asker, w, months, 2, 0, clock, source);
                    return static_cast<int>(items.GetSize());
                };
            };
            for (const char* shape : kShapes) {
                CWorkflow w;
                static_cast<CBWorkflow&>(w) = CBWorkflow(u"HR\\" + CString::FromUtf8(shape));
                const std::string named = n + " " + Lower(shape);
                variants.push_back({named + " flow", flow(w, 0, PerfSource::kSummary), 0, {}, {}});
                variants.push_back(
                    {named + " flow 3m", flow(w, 3, PerfSource::kSummary), 0, {}, {}});
                variants.push_back({named + " node",
                                    [&conn, &tasks, &clock, asker, w] {
                                        CPerfItems items;
                                        items.OpenNode(0, conn, tasks, *asker, w,
                                                       CString(u"Review"), 0, 2, 0, clock);
                                        return static_cast<int>(items.GetSize());
                                    },
                                    0,
                                    {},
                                    {}});
            }
            // The history over a long one is timed once a round.
            CWorkflow leave;
            static_cast<CBWorkflow&>(leave) = CBWorkflow(CString(u"HR\\Leave"));
            variants.push_back({n + " leave history",
                                flow(leave, 0, PerfSource::kHistory),
                                db->steps > o.shortSteps ? 1 : 0,
                                {},
                                {}});
            variants.push_back({n + " root summary",
                                [&conn, &tasks, &clock, asker] {
                                    CPerfItems items;
                                    items.OpenRoot(0, conn, tasks, *asker, 0, 1, 1, clock);
                                    return static_cast<int>(items.GetSize());
                                },
                                0,
                                {},
                                {}});
            MarkAllCachesForReload();
            asker->Open(0, conn, Account(1));
        }
        // The caches belong to one database at a time: what a variant reads is loaded again by
        // an untimed call.
        const auto load = [](Variant& v) {
            MarkAllCachesForReload();
            return v.call();
        };
        // The asker manages the first team: the claims' rows are those of its members' tasks.
        for (size_t i = 0; i < std::size(kShapes); ++i)
            std::printf("%-8s %s\n", kShapes[i], kShapeNames[i]);
        for (Variant& v : variants) {
            if (load(v) == 0) {
                std::printf("FAIL: %s answered no row\n", v.name.c_str());
                status = 1;
            }
        }
        // The variants compared with each other run next to each other (one kind over the three
        // databases), forward in one round and backward in the next, so that no database is
        // always timed last.
        std::vector<Variant*> order;
        for (Variant& v : variants)
            if (v.name.find(o.only) != std::string::npos) order.push_back(&v);
        const auto kind = [](const Variant* v) { return v->name.substr(v->name.find(' ')); };
        std::stable_sort(order.begin(), order.end(),
                         [&](const Variant* a, const Variant* b) { return kind(a) < kind(b); });
        const auto timeRound = [&](std::vector<double> Variant::*into) {
            for (Variant* v : order) {
                const int n = v->iterations > 0 ? v->iterations : o.iterations;
                load(*v);
                const auto t0 = Clock::now();
                for (int i = 0; i < n; ++i) v->call();
                (v->*into).push_back(
                    std::chrono::duration<double, std::micro>(Clock::now() - t0).count() / n);
            }
        };
        std::string quietLoad, busyLoad;
        for (int r = 0; r < o.rounds; ++r) {
            timeRound(&Variant::micros);
            quietLoad += " " + tessaron::bench::LoadAverage();
            {
                const tessaron::bench::BusyThreads busy(o.busy);
                timeRound(&Variant::loaded);
                busyLoad += " " + tessaron::bench::LoadAverage();
            }
            std::reverse(order.begin(), order.end());
        }
        std::printf(
            "\nmicroseconds per call (%d interleaved rounds of %d calls; the long "
            "history's of 1; loaded: beside %d busy threads):\n",
            o.rounds, o.iterations, o.busy);
        std::printf("  load average (1 and 5 min) after each quiet round:%s\n", quietLoad.c_str());
        std::printf("  after each loaded round:%s\n", busyLoad.c_str());
        std::printf("  %-28s %10s %10s %10s %10s\n", "variant", "min", "median", "loaded min",
                    "median");
        for (const Variant& v : variants)
            if (!v.micros.empty())
                std::printf("  %-28s %10.0f %10.0f %10.0f %10.0f\n", v.name.c_str(),
                            loadbench::Min(v.micros), loadbench::Median(v.micros),
                            loadbench::Min(v.loaded), loadbench::Median(v.loaded));
        const auto median = [&](const std::string& name, bool loaded) {
            for (const Variant& v : variants)
                if (v.name == name) return loadbench::Median(loaded ? v.loaded : v.micros);
            return 0.0;
        };
        for (bool loaded : {false, true}) {
            const auto ratio = [&](const std::string& a, const std::string& b) {
                return median(a, loaded) / median(b, loaded);
            };
            std::printf(
                "\n%s medians: long / short (%d vs %d finished steps), crowd / long (%d vs %d "
                "users, %d finished steps)\n",
                loaded ? "loaded" : "quiet", o.longSteps, o.shortSteps, o.crowd, o.users,
                o.longSteps);
            std::printf("  %-20s %8s %8s %8s   %8s %8s %8s\n", "shape", "flow", "3m", "node",
                        "flow", "3m", "node");
            for (size_t i = 0; i < std::size(kShapes); ++i) {
                const std::string shape = " " + Lower(kShapes[i]);
                std::printf("  %-20s %8.2f %8.2f %8.2f   %8.2f %8.2f %8.2f\n", kShapeNames[i],
                            ratio("long" + shape + " flow", "short" + shape + " flow"),
                            ratio("long" + shape + " flow 3m", "short" + shape + " flow 3m"),
                            ratio("long" + shape + " node", "short" + shape + " node"),
                            ratio("crowd" + shape + " flow", "long" + shape + " flow"),
                            ratio("crowd" + shape + " flow 3m", "long" + shape + " flow 3m"),
                            ratio("crowd" + shape + " node", "long" + shape + " node"));
            }
            std::printf("  %-20s %8.2f %26s %8.2f\n", "root (all shapes)",
                        ratio("long root summary", "short root summary"), "",
                        ratio("crowd root summary", "long root summary"));
        }
    }
    return status;
}
