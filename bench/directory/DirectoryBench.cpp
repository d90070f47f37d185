// directory_bench: participant resolution (the receivers of a step for each user type) against an
// organisation of 1,000 and of 10,000 users, warm and just after a user was written through the
// request path, and the rate of user updates at 100, 1,000 and 10,000 users. The organisation
// grows by whole divisions of 1,000 users (a manager, 9 departments of a manager and 10 teams of a
// manager and 10 members), so the groups and users the lookups name are the same at both sizes:
// only the rest of the organisation grows. The SQL statements are counted by the database layer
// (Connection::StatementCount of the connection that serves the lookups and the requests).
//
// Writes go through the request dispatcher with a session logged in as sa, as the worker runs
// them (transaction, commit with fsync, the caches following the written row); lookups run on
// the worker's slot and the session's connection, as the runtime's would. Each round measures
// every size once (the order alternating by round); the figures are medians over the rounds.
//
//   directory_bench [--rounds N] [--seconds S] [--type N]   (--type: that user type only)
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "bench/load/LoadCommon.h"
#include "foundation/protocol/RequestCodes.h"
#include "platform/db/Database.h"
#include "platform/fs/testing/TempFolder.h"
#include "platform/service/ProcessMemory.h"
#include "server/directory/TaskServices.h"
#include "server/directory/User.h"
#include "server/directory/UserElement.h"
#include "server/dispatch/Dispatcher.h"
#include "server/schema/Schema.h"
#include "server/shell/ServiceModule.h"
#include "server/store/TableCache.h"

using namespace tessaron;
using namespace tessaron::server;

namespace {

namespace fs = std::filesystem;
namespace protocol = tessaron::protocol;
using loadbench::Median;
using Clock = std::chrono::steady_clock;

struct Options {
    int rounds = 5;
    double seconds = 0.3;
    int type = -1;  // only this user type (profiling); -1: all
};

CBlock BlockOf(const CBPItem& record) {
    CBlock block;
    record.GetBlock(&block);
    return block;
}

// A database holding `users` users: whole divisions of 1,000 (none below 1,000: users alone).
class World {
public:
    World(const fs::path& folder, int users, RequestDispatcher& dispatcher)
        : m_users(users), m_dispatcher(dispatcher) {
        const CString cs =
            CString::FromUtf8("Driver=SQLite3;Database=" +
                              (folder / ("org" + std::to_string(users) + ".db")).string());
        {
            Connection conn;
            conn.Open(cs);
            CreateDatabase(conn);
            Fill(conn);
        }
        m_session.loggedIn = 1;
        m_session.account = u"sa";
        m_session.peer = "127.0.0.1";
        m_session.connection = std::make_shared<Connection>();
        m_session.connection->SetOptions(ServerConnectionOptions());
        m_session.connection->Open(cs);
    }

    int Users() const { return m_users; }
    Connection& Conn() { return *m_session.connection; }

    // The caches follow this database from now on.
    void Use() {
        MarkAllCachesForReload();
        CUser warm;
        warm.Open(0, Conn(), CString(u"sa"));
    }

    // A user update through the dispatcher, as a client sends it.
    void UpdateUser(int index) {
        CUser user{FormatString(CString(u"u%d"), index % m_users)};
        user.USER_DspName =
            FormatString(CString(u"User %d, update %d"), index % m_users, ++m_updates);
        CPackage request, reply;
        request.m_nCode = protocol::request::kUserUpdate;
        request.m_Blocks.Add(BlockOf(user));
        m_dispatcher.Dispatch(0, m_session, request, reply);
        if (reply.m_nCode != protocol::reply::kUser) {
            std::fprintf(stderr, "update answered 0x%X\n", static_cast<unsigned>(reply.m_nCode));
            std::exit(1);
        }
    }

private:
    void Fill(Connection& conn) {
        conn.BeginTrans();
        std::vector<CString> groups, leaders, members, users, elements;
        int user = 0;
        auto newUser = [&] {
            const CString account = FormatString(CString(u"u%d"), user++);
            users.push_back(FormatString(CString(u"(N'%s',N'User %s',0)"), account, account));
            return account;
        };
        for (int d = 0; d < m_users / 1000; ++d) {
            const CString top = FormatString(CString(u"D%d"), d);
            groups.push_back(FormatString(CString(u"(N'%s',N'',N'Division')"), top));
            leaders.push_back(
                FormatString(CString(u"(N'%s',N'Manager',N'%s',1,0)"), top, newUser()));
            for (int b = 0; b < 9; ++b) {
                const CString dept = FormatString(CString(u"D%d_%d"), d, b);
                groups.push_back(FormatString(CString(u"(N'%s',N'%s',N'Dept')"), dept, top));
                leaders.push_back(
                    FormatString(CString(u"(N'%s',N'Manager',N'%s',1,0)"), dept, newUser()));
                for (int c = 0; c < 10; ++c) {
                    const CString team = FormatString(CString(u"D%d_%d_%d"), d, b, c);
                    groups.push_back(FormatString(CString(u"(N'%s',N'%s',N'Team')"), team, dept));
                    leaders.push_back(
                        FormatString(CString(u"(N'%s',N'Manager',N'%s',1,0)"), team, newUser()));
                    for (int m = 0; m < 10; ++m)
                        members.push_back(
                            FormatString(CString(u"(N'%s',N'%s',1)"), team, newUser()));
                }
            }
        }
        while (user < m_users) newUser();
        for (int r = 0; r < 10; ++r)
            for (int m = 0; m < 20; ++m)
                elements.push_back(FormatString(CString(u"(N'Role',N'Role%d',0,N'u%d',0,%d)"), r,
                                                (r * 20 + m + 100) % m_users, m));
        auto batch = [&](const char16_t* head, const std::vector<CString>& rows) {
            for (std::size_t i = 0; i < rows.size(); i += 500) {
                CString sql = head;
                for (std::size_t j = i; j < rows.size() && j < i + 500; ++j)
                    sql += (j == i ? u"" : u",") + rows[j];
                conn.Execute(sql);
            }
        };
        batch(u"INSERT INTO SYS_BPS_USERS (USER_Account,USER_DspName,USER_IsOut) VALUES ", users);
        batch(u"INSERT INTO SYS_BPS_GROUPS (GROUP_Name,GROUP_Parent,GROUP_Type) VALUES ", groups);
        batch(
            u"INSERT INTO SYS_BPS_GPLDLNK "
            u"(GPLD_Group,GPLD_JobTitle,GPLD_User,GPLD_IsPrimTitle,GPLD_Ord) VALUES ",
            leaders);
        batch(u"INSERT INTO SYS_BPS_GPMEMLNK (GPMEM_Group,GPMEM_User,GPMEM_IsPrimTerm) VALUES ",
              members);
        batch(
            u"INSERT INTO SYS_BPS_USERELEMENTS "
            u"(UE_Cat,UE_CatSPM1,UE_UserType,UE_SPM1,UE_RelType,UE_Ord) VALUES ",
            elements);
        for (int r = 0; r < 10; ++r)
            conn.Execute(FormatString(
                CString(u"INSERT INTO SYS_BPS_ROLES (ROLE_NAME) VALUES (N'Role%d')"), r));
        conn.Execute(
            CString(u"INSERT INTO SYS_INST_PRCS (PRC_TaskID,PRC_NodeName,PRC_ProcUser) VALUES "
                    u"(1,N'Start',N'u500'),(1,N'Review',N'u501'),(1,N'Review',N'u502'),"
                    u"(1,N'Approve',N'u501')"));
        conn.Execute(CString(u"CREATE TABLE FORM_Data (TaskID int, Approvers nvarchar(255))"));
        conn.Execute(
            CString(u"INSERT INTO FORM_Data (TaskID,Approvers) VALUES (1,N'u700;u701;u702')"));
        conn.CommitTrans();
    }

    int m_users;
    int m_updates = 0;
    RequestDispatcher& m_dispatcher;
    Session m_session;
};

struct TypeCase {
    LONG type;
    const char16_t* p1;
    const char16_t* p2;
    LONG rel;
    const char16_t* relParam;
    const char* note;
};
// One receiver element per user type, naming groups and users of division 0.
const TypeCase kTypes[] = {
    {0, u"u500", u"", 1, u"", "a user's supervisors"},
    {1, u"", u"", 2, u"Manager", "the initiator's managers"},
    {2, u"D0_4_5", u"Manager", 0, u"", "a group's managers"},
    {3, u"Role3", u"", 0, u"", "a role"},
    {4, u"Review", u"", 0, u"", "handlers of a step (reads the task)"},
    {5, u"FORM_Data", u"Approvers", 0, u"", "a form field (reads the form)"},
    {6, u"D0_4", u"", 0, u"", "a department and below"},
    {7, u"D0", u"Manager", 0, u"", "a division's managers"},
    {8, u"D0_4", u"", 0, u"", "a department's leaders and below"},
    {9, u"", u"", 3, u"Team", "the initiator's team mates"},
    {10, u"", u"", 0, u"", "everyone (grows with the users)"},
};

CUserElements Receivers(const TypeCase& t) {
    CUserElement e;
    e.UE_UserType = t.type;
    e.UE_SPM1 = t.p1;
    e.UE_SPM2 = t.p2;
    e.UE_RelType = t.rel;
    e.UE_RelSPM1 = t.relParam;
    CUserElements list;
    list.Add(e);
    return list;
}

struct Figures {
    std::vector<double> warmUs, afterWriteUs, warmSql, afterWriteSql;
};

// One lookup of the receivers; its microseconds and its statements.
std::pair<double, double> Lookup(World& w, const CUserElements& receivers, const CUser& initiator) {
    CBTask task;
    task.TASK_ID = 1;
    const std::uint64_t before = w.Conn().StatementCount();
    const auto t0 = Clock::now();
    CUsers out;
    SqlTaskServices tasks;
    receivers.GetReceptors(0, w.Conn(), tasks, initiator, task, out);
    const double us = std::chrono::duration<double, std::micro>(Clock::now() - t0).count();
    return {us, static_cast<double>(w.Conn().StatementCount() - before)};
}

void MeasureLookups(World& w, std::vector<Figures>& figures, double seconds, int only) {
    CUser initiator;
    initiator.Open(0, w.Conn(), CString(u"u114"));  // the first member of team D0_1_0
    for (std::size_t i = 0; i < std::size(kTypes); ++i) {
        if (only >= 0 && kTypes[i].type != only) continue;
        const CUserElements receivers = Receivers(kTypes[i]);
        Lookup(w, receivers, initiator);  // warm
        // Lookups for `seconds` (at least 5), each after `before(n)`: microseconds and
        // statements per lookup.
        const auto measure = [&](const std::function<void(int)>& before) {
            double us = 0, sql = 0;
            int n = 0;
            const auto end = Clock::now() + std::chrono::duration_cast<Clock::duration>(
                                                std::chrono::duration<double>(seconds));
            while (n < 5 || Clock::now() < end) {
                before(n);
                const auto [t, s] = Lookup(w, receivers, initiator);
                us += t;
                sql += s;
                ++n;
            }
            return std::pair{us / n, sql / n};
        };
        const auto [warmUs, warmSql] = measure([](int) {});
        figures[i].warmUs.push_back(warmUs);
        figures[i].warmSql.push_back(warmSql);
        // Just after a write: a user update through the request path, then one lookup.
        const auto [afterUs, afterSql] = measure([&](int n) { w.UpdateUser(n * 7 + 1); });
        figures[i].afterWriteUs.push_back(afterUs);
        figures[i].afterWriteSql.push_back(afterSql);
    }
}

double UpdateRate(World& w, double seconds) {
    int n = 0;
    const auto start = Clock::now();
    const auto end =
        start + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(seconds));
    while (n < 5 || Clock::now() < end) w.UpdateUser(n++ * 13 + 3);
    return n / std::chrono::duration<double>(Clock::now() - start).count();
}

}  // namespace

int main(int argc, char** argv) {
    KeepFreedMemoryForReuse();  // as kaServer does: the lookups run as in the server's process
    Options o;
    loadbench::ReadOptionsOrExit(
        argc, argv,
        {loadbench::IntOption("--rounds", o.rounds, 1), loadbench::IntOption("--type", o.type),
         loadbench::SecondsOption("--seconds", o.seconds, 0.05)},
        "directory_bench [--rounds N] [--seconds S] [--type N]");
    const tessaron::testing::TempFolder temp("dirbench");  // the databases; removed at the end
    const fs::path& folder = temp.Path();
    {
        DispatcherSettings settings;
        settings.home = folder;
        // Without a workflow runtime the dispatcher asks these of tasks and steps.
        SqlTaskServices taskServices;
        RequestDispatcher dispatcher(settings);
        dispatcher.SetTaskServices(taskServices);
        std::vector<std::unique_ptr<World>> worlds;
        for (int users : {100, 1000, 10000})
            worlds.push_back(std::make_unique<World>(folder, users, dispatcher));

        std::map<int, std::vector<Figures>> lookups;
        std::map<int, std::vector<double>> updates, updatesNoSync, updateSql;
        for (int round = 0; round < o.rounds; ++round) {
            for (std::size_t k = 0; k < worlds.size(); ++k) {
                World& w = *worlds[round % 2 == 0 ? k : worlds.size() - 1 - k];
                w.Use();
                updates[w.Users()].push_back(UpdateRate(w, o.seconds));
                // The server's own work, without the disk: the same with no fsync at commit.
                w.Conn().Execute(u"PRAGMA synchronous=OFF");
                const std::uint64_t before = w.Conn().StatementCount();
                const auto start = Clock::now();
                const double rate = UpdateRate(w, o.seconds);
                const double n = rate * std::chrono::duration<double>(Clock::now() - start).count();
                updatesNoSync[w.Users()].push_back(rate);
                updateSql[w.Users()].push_back(
                    static_cast<double>(w.Conn().StatementCount() - before) / n);
                w.Conn().Execute(u"PRAGMA synchronous=FULL");
                if (w.Users() < 1000) continue;
                auto& f = lookups[w.Users()];
                f.resize(std::size(kTypes));
                MeasureLookups(w, f, o.seconds, o.type);
            }
        }

        std::printf(
            "directory_bench: %d rounds, medians over the rounds; SQL counted by the "
            "database layer\n\n",
            o.rounds);
        std::printf("user updates through the request path (commit with fsync): ");
        for (const auto& [users, rates] : updates)
            std::printf("%d users %.0f/s  ", users, Median(rates));
        std::printf("\n  100 -> 10,000 users: %.2fx the time per update (goal: within 2x)\n",
                    Median(updates[100]) / Median(updates[10000]));
        std::printf("the same without fsync at commit: ");
        for (const auto& [users, rates] : updatesNoSync)
            std::printf("%d users %.0f/s (%.1f SQL each)  ", users, Median(rates),
                        Median(updateSql[users]));
        std::printf("\n  100 -> 10,000 users: %.2fx the time per update\n\n",
                    Median(updatesNoSync[100]) / Median(updatesNoSync[10000]));
        std::printf("%-4s %-38s %9s %9s %6s | %9s %9s %6s | %s\n", "type", "receivers", "1k us",
                    "10k us", "10k/1k", "1k+w us", "10k+w us", "10k/1k",
                    "SQL/lookup warm, after a write (1k; 10k)");
        for (std::size_t i = 0; i < std::size(kTypes); ++i) {
            if (o.type >= 0 && kTypes[i].type != o.type) continue;
            const Figures& a = lookups[1000][i];
            const Figures& b = lookups[10000][i];
            std::printf(
                "%-4ld %-38s %9.1f %9.1f %6.2f | %9.1f %9.1f %6.2f | %.1f, %.1f; %.1f, %.1f\n",
                static_cast<long>(kTypes[i].type), kTypes[i].note, Median(a.warmUs),
                Median(b.warmUs), Median(b.warmUs) / Median(a.warmUs), Median(a.afterWriteUs),
                Median(b.afterWriteUs), Median(b.afterWriteUs) / Median(a.afterWriteUs),
                Median(a.warmSql), Median(a.afterWriteSql), Median(b.warmSql),
                Median(b.afterWriteSql));
        }
        std::printf(
            "\n(\"+w\": the first lookup after a user update through the request path; "
            "goal for lookups that do not grow with the users: 10k/1k within 1.5)\n");
    }
    return 0;
}
