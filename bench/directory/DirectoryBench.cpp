// Resolves the receivers of a step whose receiver list holds one user element, for each user
// type, against an organisation of 10,000 users in 1,000 groups (10 top groups, 90 below them,
// 900 teams of 10 members with one manager each) and 10 roles. Reports lookups per second and
// the SQL statements issued per lookup: the caches serve every type except those that read the
// task's steps or form data (4, 5, 9), which read the database once per element by design.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "server/directory/MemCaches.h"
#include "server/directory/TableCache.h"
#include "server/directory/TaskServices.h"
#include "server/directory/User.h"
#include "server/directory/UserElement.h"
#include "server/schema/Schema.h"

using namespace tessaron;

namespace {

struct Organisation {
    std::filesystem::path folder;
    Connection conn;

    Organisation() {
        char pattern[] = "/tmp/tessaron-dirbench-XXXXXX";
        folder = mkdtemp(pattern);
        conn.Open(CString::FromUtf8("Driver=SQLite3;Database=" + (folder / "org.db").string()));
        CreateDatabase(conn);
        conn.BeginTrans();
        auto batch = [&](const CString& head, const std::vector<CString>& rows) {
            for (std::size_t i = 0; i < rows.size(); i += 500) {
                CString sql = head;
                for (std::size_t j = i; j < rows.size() && j < i + 500; ++j)
                    sql += (j == i ? u"" : u",") + rows[j];
                conn.Execute(sql);
            }
        };
        std::vector<CString> groups, leaders, members, users, elements;
        int user = 0;
        auto newUser = [&] {
            const CString account = FormatString(CString(u"u%d"), user++);
            users.push_back(FormatString(CString(u"(N'%s',N'User %s',0)"), account, account));
            return account;
        };
        for (int a = 0; a < 10; ++a) {
            const CString top = FormatString(CString(u"G%d"), a);
            groups.push_back(FormatString(CString(u"(N'%s',N'',N'Division')"), top));
            leaders.push_back(
                FormatString(CString(u"(N'%s',N'Manager',N'%s',1,0)"), top, newUser()));
            for (int b = 0; b < 9; ++b) {
                const CString mid = FormatString(CString(u"G%d_%d"), a, b);
                groups.push_back(FormatString(CString(u"(N'%s',N'%s',N'Dept')"), mid, top));
                leaders.push_back(
                    FormatString(CString(u"(N'%s',N'Manager',N'%s',1,0)"), mid, newUser()));
                for (int c = 0; c < 10; ++c) {
                    const CString team = FormatString(CString(u"G%d_%d_%d"), a, b, c);
                    groups.push_back(FormatString(CString(u"(N'%s',N'%s',N'Team')"), team, mid));
                    leaders.push_back(
                        FormatString(CString(u"(N'%s',N'Manager',N'%s',1,0)"), team, newUser()));
                    for (int m = 0; m < 10 && user < 10000; ++m)
                        members.push_back(
                            FormatString(CString(u"(N'%s',N'%s',1)"), team, newUser()));
                }
            }
        }
        for (int r = 0; r < 10; ++r)
            for (int m = 0; m < 20; ++m)
                elements.push_back(FormatString(CString(u"(N'Role',N'Role%d',0,N'u%d',0,%d)"), r,
                                                r * 20 + m + 100, m));
        batch(CString(u"INSERT INTO SYS_BPS_USERS (USER_Account,USER_DspName,USER_IsOut) VALUES "),
              users);
        batch(CString(u"INSERT INTO SYS_BPS_GROUPS (GROUP_Name,GROUP_Parent,GROUP_Type) VALUES "),
              groups);
        batch(CString(u"INSERT INTO SYS_BPS_GPLDLNK "
                      u"(GPLD_Group,GPLD_JobTitle,GPLD_User,GPLD_IsPrimTitle,GPLD_Ord) VALUES "),
              leaders);
        batch(
            CString(
                u"INSERT INTO SYS_BPS_GPMEMLNK (GPMEM_Group,GPMEM_User,GPMEM_IsPrimTerm) VALUES "),
            members);
        batch(CString(u"INSERT INTO SYS_BPS_USERELEMENTS "
                      u"(UE_Cat,UE_CatSPM1,UE_UserType,UE_SPM1,UE_RelType,UE_Ord) VALUES "),
              elements);
        for (int r = 0; r < 10; ++r)
            conn.Execute(FormatString(
                CString(u"INSERT INTO SYS_BPS_ROLES (ROLE_NAME) VALUES (N'Role%d')"), r));
        conn.Execute(
            CString(u"INSERT INTO SYS_INST_PRCS (PRC_TaskID,PRC_NodeName,PRC_ProcUser) VALUES "
                    u"(1,N'Start',N'u500'),(1,N'Review',N'u501'),(1,N'Review',N'u502'),(1,N'"
                    u"Approve',N'u501')"));
        conn.Execute(CString(u"CREATE TABLE FORM_Data (TaskID int, Approvers nvarchar(255))"));
        conn.Execute(
            CString(u"INSERT INTO FORM_Data (TaskID,Approvers) VALUES (1,N'u700;u701;u702')"));
        conn.CommitTrans();
        MarkAllCachesForReload();
    }
    ~Organisation() {
        conn.Close();
        std::filesystem::remove_all(folder);
    }
};

Organisation& Org() {
    static Organisation org;
    return org;
}

struct TypeCase {
    LONG type;
    const char16_t* p1;
    const char16_t* p2;
    LONG rel;
    const char16_t* relParam;
};
// One receiver element per user type (with a relation where the type applies one).
const TypeCase kTypes[] = {
    {0, u"u5000", u"", 1, u""},
    {1, u"", u"", 2, u"Manager"},
    {2, u"G3_4_5", u"Manager", 0, u""},
    {3, u"Role3", u"", 0, u""},
    {4, u"Review", u"", 0, u""},
    {5, u"FORM_Data", u"Approvers", 0, u""},
    {6, u"G3_4", u"", 0, u""},
    {7, u"G3", u"Manager", 0, u""},
    {8, u"G3_4", u"", 0, u""},
    {9, u"", u"", 3, u"Team"},
    {10, u"", u"", 0, u""},
};

CUserElement Element(const TypeCase& t) {
    CUserElement e;
    e.UE_UserType = t.type;
    e.UE_SPM1 = t.p1;
    e.UE_SPM2 = t.p2;
    e.UE_RelType = t.rel;
    e.UE_RelSPM1 = t.relParam;
    return e;
}

void BM_ResolveReceivers(benchmark::State& state) {
    Organisation& org = Org();
    const TypeCase& t = kTypes[state.range(0)];
    CUserElements receivers;
    receivers.Add(Element(t));
    CUser initiator;
    initiator.Open(0, org.conn, CString(u"u4321"));
    CBTask task;
    task.TASK_ID = 1;

    SqlTaskServices tasks;
    CUsers warm;
    receivers.GetReceptors(0, org.conn, tasks, initiator, task, warm);  // caches loaded here
    const std::uint64_t before = DirectoryStatementCount();
    std::size_t users = 0;
    for (auto _ : state) {
        CUsers out;
        receivers.GetReceptors(0, org.conn, tasks, initiator, task, out);
        users = static_cast<std::size_t>(out.GetSize());
        benchmark::DoNotOptimize(out);
    }
    state.SetItemsProcessed(state.iterations());
    state.counters["receivers"] = static_cast<double>(users);
    state.counters["sql_per_lookup"] = static_cast<double>(DirectoryStatementCount() - before) /
                                       static_cast<double>(state.iterations());
    state.SetLabel(FormatString(CString(u"user type %d"), t.type).ToUtf8());
}
BENCHMARK(BM_ResolveReceivers)->DenseRange(0, 10)->Unit(benchmark::kMicrosecond);

// A whole step's receivers: all eleven elements in one list.
void BM_ResolveStepWithEveryType(benchmark::State& state) {
    Organisation& org = Org();
    CUserElements receivers;
    for (const TypeCase& t : kTypes) {
        if (t.type == 10) continue;  // everyone would swallow the others
        receivers.Add(Element(t));
    }
    CUser initiator;
    initiator.Open(0, org.conn, CString(u"u4321"));
    CBTask task;
    task.TASK_ID = 1;
    SqlTaskServices tasks;
    const std::uint64_t before = DirectoryStatementCount();
    for (auto _ : state) {
        CUsers out;
        receivers.GetReceptors(0, org.conn, tasks, initiator, task, out);
        benchmark::DoNotOptimize(out);
    }
    state.SetItemsProcessed(state.iterations());
    state.counters["sql_per_lookup"] = static_cast<double>(DirectoryStatementCount() - before) /
                                       static_cast<double>(state.iterations());
}
BENCHMARK(BM_ResolveStepWithEveryType)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
