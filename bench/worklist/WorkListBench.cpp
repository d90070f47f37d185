// tessaron_worklist_bench: one user's work list (request 0x101C01: the user's open steps, one page
// of 20) in a database holding 100,000 open steps of 5,000 users, on SQLite. Three ways of getting
// the same 20 rows are timed in interleaved rounds:
//   request    the request path: dispatch, read transaction, statement, step records, reply
//   statement  the bare statement on the database layer, rows stepped over (the floor)
//   no index   the same statement with its index refused (NOT INDEXED): what the list would cost
//              without the handler indexes
// and the plan of the work list's statement is printed and checked: it must search a handler
// index (IX_PRCS_OpenQueue, or IX_PRCS_ByHandler), never scan the table. tessaron_step_page_bench
// times one page of a long queue over the wire. The program fails when it does not.
//
//   tessaron_worklist_bench [--steps N] [--per-user N] [--rounds N] [--iterations N]
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "bench/load/LoadCommon.h"
#include "foundation/protocol/RequestCodes.h"
#include "platform/fs/testing/TempFolder.h"
#include "server/directory/DirectorySql.h"
#include "server/directory/TaskServices.h"
#include "server/dispatch/Dispatcher.h"
#include "server/runtime/WorkLists.h"
#include "server/schema/Schema.h"
#include "server/sql/ConnectionPool.h"
#include "server/sql/Rows.h"
#include "server/sql/SqlText.h"
#include "server/store/TableCache.h"

using namespace tessaron;
using namespace tessaron::server;
namespace fs = std::filesystem;

namespace {

using Clock = std::chrono::steady_clock;

struct Options {
    int steps = 100000;
    int perUser = 20;
    int rounds = 7;
    int iterations = 1000;
};

// Names the program does not know are passed over.
Options Parse(int argc, char** argv) {
    Options o;
    loadbench::ReadOptions(argc, argv,
                           {loadbench::IntOption("--steps", o.steps, 1),
                            loadbench::IntOption("--per-user", o.perUser, 1),
                            loadbench::IntOption("--rounds", o.rounds, 1),
                            loadbench::IntOption("--iterations", o.iterations, 1)});
    return o;
}

CString Account(int user) {
    return FormatString(CString(u"user%05d"), user);
}

// Users and their open steps, each user's received a minute apart, in batches of 500 rows.
void Fill(Connection& conn, const Options& o) {
    const int users = (o.steps + o.perUser - 1) / o.perUser;
    conn.BeginTrans();
    loadbench::InsertRows(
        conn, u"INSERT INTO SYS_BPS_USERS (USER_Account,USER_DspName) VALUES ", users,
        [](int u) { return FormatString(CString(u"(N'%s',N'User %d')"), Account(u), u); });
    const COleDateTime start(2024, 1, 1, 9, 0, 0);
    loadbench::InsertRows(
        conn,
        u"INSERT INTO SYS_INST_PRCS (PRC_TaskID,PRC_Type,PRC_NodeName,PRC_ProcUser,PRC_RecvTime,"
        u"PRC_Finished,PRC_FormFile) VALUES ",
        o.steps, [&](int s) {
            const int user = s % users;
            const COleDateTime received = start + COleDateTimeSpan(0, 0, s / users, 0);
            return FormatString(CString(u"(%d,2,N'Review',N'%s',%s,0,N'Leave__0001__Check.asp')"),
                                s + 1, Account(user), FormatSqlDate(received, FALSE));
        });
    conn.CommitTrans();
}

// The plan of a statement, one line per step.
std::vector<std::string> Plan(Connection& conn, const CString& sql) {
    std::vector<std::string> lines;
    Recordset rs;
    rs.Open(u"EXPLAIN QUERY PLAN " + sql, conn);
    for (; !rs.IsEOF(); rs.MoveNext())
        lines.push_back(rs.GetValue(CString(u"detail")).ToString().ToUtf8());
    return lines;
}

struct Variant {
    const char* name;
    std::function<int()> list;  // one list; returns its row count
    std::vector<double> rates;
};

}  // namespace

int main(int argc, char** argv) {
    const Options o = Parse(argc, argv);
    const tessaron::testing::TempFolder folder("worklist-bench");  // the databases
    const fs::path& home = folder.Path();
    const CString connection =
        CString::FromUtf8("Driver=SQLite3;Database=" + (home / "bench.db").string());
    int status = 0;
    {
        Connection setup;
        setup.Open(connection);
        CreateDatabase(setup);
        const auto filling = Clock::now();
        Fill(setup, o);
        std::printf("%d open steps of %d users (%d each), filled in %.1f s\n", o.steps,
                    (o.steps + o.perUser - 1) / o.perUser, o.perUser,
                    std::chrono::duration<double>(Clock::now() - filling).count());
        setup.Close();
        MarkAllCachesForReload();

        const CString account = Account(2500 % ((o.steps + o.perUser - 1) / o.perUser));
        DispatcherSettings settings;
        settings.home = home;
        // Without a workflow runtime the dispatcher asks these of tasks and steps.
        SqlTaskServices taskServices;
        RequestDispatcher dispatcher(std::move(settings));
        dispatcher.SetTaskServices(taskServices);
        Session session;
        session.loggedIn = 1;
        session.account = account;
        session.peer = "127.0.0.1";
        session.connection = std::make_shared<Connection>();
        session.connection->SetOptions(ServerConnectionOptions());
        session.connection->Open(connection);
        Connection& conn = *session.connection;

        // The timed statements bind the account as the server does; the plans are asked of the
        // same text with the benchmark's own account written in.
        const CString sql = MyProcsStatement(0);
        CString unindexed = sql;
        unindexed.Replace(CString(u"FROM SYS_INST_PRCS"),
                          CString(u"FROM SYS_INST_PRCS NOT INDEXED"));
        auto planned = [&](CString text) {
            text.Replace(u"?1", SqlText(account));
            return Plan(conn, text);
        };
        std::printf("\nplan of the work list:\n");
        bool searched = false, sorted = false, scanned = false;
        for (const std::string& line : planned(sql)) {
            std::printf("  %s\n", line.c_str());
            searched = searched || line.find("INDEX IX_PRCS_OpenQueue") != std::string::npos ||
                       line.find("INDEX IX_PRCS_ByHandler") != std::string::npos;
            sorted = sorted || line.find("TEMP B-TREE") != std::string::npos;
            scanned = scanned || line.rfind("SCAN", 0) == 0;
        }
        std::printf("plan without the index:\n");
        for (const std::string& line : planned(unindexed)) std::printf("  %s\n", line.c_str());
        // The queue index holds the user's open steps together in the list's order, so a page of
        // a long queue is read without sorting the queue.
        if (!searched || scanned) {
            std::printf("FAIL: the work list does not search a handler index\n");
            status = 1;
        }
        std::printf("sorts the user's own rows: %s\n", sorted ? "yes" : "no");

        CPackage request(protocol::request::kUserGetMyProcs);
        CBUser user;
        user.USER_Account = account;
        request.m_Blocks.AddBPItem(user);
        auto statement = [&](const CString& text) {
            int rows = 0;
            QueryRows(conn, text, {BoundText(account)}, [&](const Row&) { ++rows; });
            return rows;
        };
        std::vector<Variant> variants = {
            {"request",
             [&] {
                 CPackage reply;
                 dispatcher.DispatchRequest(0, session, conn, request, reply);
                 return reply.m_Blocks.GetSize();
             },
             {}},
            {"statement", [&] { return statement(sql); }, {}},
            {"no index", [&] { return statement(unindexed); }, {}},
        };
        for (Variant& v : variants) {
            const int rows = v.list();
            if (rows != o.perUser) {
                std::printf("FAIL: %s gave %d rows, not %d\n", v.name, rows, o.perUser);
                status = 1;
            }
        }
        // Rounds interleave the variants, so that they share the machine's ups and downs; the
        // unindexed one runs a tenth of the iterations.
        for (int r = 0; r < o.rounds; ++r) {
            for (Variant& v : variants) {
                const int n = std::string(v.name) == "no index" ? std::max(1, o.iterations / 10)
                                                                : o.iterations;
                const auto t0 = Clock::now();
                for (int i = 0; i < n; ++i) v.list();
                const double seconds = std::chrono::duration<double>(Clock::now() - t0).count();
                v.rates.push_back(n / seconds);
            }
        }
        std::printf("\nlists of %d rows per second (median of %d interleaved rounds, min..max):\n",
                    o.perUser, o.rounds);
        for (const Variant& v : variants) {
            const auto [lo, hi] = std::minmax_element(v.rates.begin(), v.rates.end());
            std::printf("  %-10s %10.0f   (%.0f..%.0f)\n", v.name, loadbench::Median(v.rates), *lo,
                        *hi);
        }
        std::printf("request / statement: %.2f\n",
                    loadbench::Median(variants[0].rates) / loadbench::Median(variants[1].rates));
        std::printf("statement / no index: %.0fx\n",
                    loadbench::Median(variants[1].rates) / loadbench::Median(variants[2].rates));
    }
    return status;
}
