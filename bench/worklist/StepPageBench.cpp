// tessaron_step_page_bench: one page of a user's work list over the wire from the real kaServer
// program (SQLite), for a user whose queue holds --queue open steps next to one whose queue holds
// --small, among --others steps of other users. Timed in interleaved rounds, each a run of
// --iterations requests on one logged-in connection per user:
//   page 1 big     request 0x10F301, page 1 of --page-size, of the long queue
//   page 1 small   the same page of the short queue (the baseline)
//   last big       the last page of the long queue (the deepest OFFSET)
// and the figures are microseconds per request, min and median over the rounds. A page that the
// paged lists may not cost more than twice the baseline shows as "big / small" above 2.
//
//   tessaron_step_page_bench [--queue N] [--small N] [--others N] [--page-size N] [--rounds N]
//                            [--iterations N]
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "bench/load/LoadCommon.h"
#include "foundation/protocol/RequestCodes.h"
#include "platform/db/Database.h"
#include "tests/testing/ServerProcess.h"

using namespace tessaron;
namespace protocol = tessaron::protocol;

namespace {

using Clock = std::chrono::steady_clock;

struct Options {
    int queue = 10000;
    int small = 10;
    int others = 20000;
    int pageSize = 10;
    int rounds = 9;
    int iterations = 500;
};

// Open steps of `account`, received a minute apart.
void AddSteps(Connection& conn, const std::string& account, int count, int firstTask) {
    loadbench::InsertRows(
        conn,
        "INSERT INTO SYS_INST_PRCS (PRC_TaskID,PRC_Type,PRC_NodeName,PRC_ProcUser,PRC_RecvTime,"
        "PRC_Finished,PRC_FormFile) VALUES ",
        count, [&](int j) {
            char row[160];
            std::snprintf(row, sizeof row,
                          "(%d,2,N'Review',N'%s',%.8f,0,N'Leave__0001__Check.asp')", firstTask + j,
                          account.c_str(), 45000.0 + j / 1440.0);
            return std::string(row);
        });
}

std::string Other(int i) {
    return "other" + std::to_string(i);
}

struct Variant {
    const char* name;
    loadbench::WireConnection* connection;
    wiretest::Bytes piece;
    std::vector<double> micros;  // per request, one figure a round
};

}  // namespace

int main(int argc, char** argv) {
    Options o;
    loadbench::ReadOptionsOrExit(
        argc, argv,
        {loadbench::IntOption("--queue", o.queue, 1), loadbench::IntOption("--small", o.small, 1),
         loadbench::IntOption("--others", o.others, 0),
         loadbench::IntOption("--page-size", o.pageSize, 1),
         loadbench::IntOption("--rounds", o.rounds, 1),
         loadbench::IntOption("--iterations", o.iterations, 1)},
        "tessaron_step_page_bench [--queue N] [--small N] [--others N] [--page-size N] "
        "[--rounds N] [--iterations N]");
    const int otherUsers = 1000;
    // The users are there before the server starts, so its caches know them.
    testing::ServerProcessOptions serverOptions;
    std::vector<std::string> users = {"big", "small"};
    for (int i = 0; i < otherUsers; ++i) users.push_back(Other(i));
    serverOptions.setupSql.push_back(loadbench::UsersSql(users));
    testing::ServerProcess server(serverOptions);
    {
        Connection conn;
        conn.Open(CString::FromUtf8(server.ConnectionString()));
        const auto filling = Clock::now();
        conn.BeginTrans();
        AddSteps(conn, "big", o.queue, 1);
        AddSteps(conn, "small", o.small, o.queue + 1);
        for (int i = 0; i < otherUsers && o.others > 0; ++i)
            AddSteps(conn, Other(i), o.others / otherUsers, o.queue + o.small + 1 + i * o.others);
        conn.CommitTrans();
        std::printf("queues of %d and %d open steps among %d of other users, filled in %.1f s\n",
                    o.queue, o.small, o.others,
                    std::chrono::duration<double>(Clock::now() - filling).count());
    }

    auto big = loadbench::TrustedSession(server.Port(), "big");
    auto small = loadbench::TrustedSession(server.Port(), "small");
    auto page = [&](const std::string& account, int number) {
        return loadbench::RequestPiece(
            protocol::request::kUserGetMyProcsPage,
            {wiretest::Params({wiretest::Field::Int(number), wiretest::Field::Int(o.pageSize)}),
             wiretest::UserBlock({account, ""})});
    };
    const int lastPage = (o.queue + o.pageSize - 1) / o.pageSize;
    std::vector<Variant> variants = {
        {"page 1 big", big.get(), page("big", 1), {}},
        {"page 1 small", small.get(), page("small", 1), {}},
        {"last big", big.get(), page("big", lastPage), {}},
    };
    int status = 0;
    wiretest::Bytes reply;
    for (Variant& v : variants) {
        if (!v.connection->RoundTrip(v.piece, reply) ||
            loadbench::CodeOf(reply) != protocol::reply::kProcsPage) {
            std::printf("FAIL: %s answered 0x%X\n", v.name, loadbench::CodeOf(reply));
            status = 1;
        }
    }
    // Rounds interleave the variants, so that they share the machine's ups and downs.
    for (int r = 0; r < o.rounds && status == 0; ++r) {
        for (Variant& v : variants) {
            const auto t0 = Clock::now();
            for (int i = 0; i < o.iterations; ++i) v.connection->RoundTrip(v.piece, reply);
            const double seconds = std::chrono::duration<double>(Clock::now() - t0).count();
            v.micros.push_back(seconds * 1e6 / o.iterations);
        }
    }
    if (status != 0) return status;
    std::printf("\nmicroseconds per page of %d over the wire (%d interleaved rounds of %d):\n",
                o.pageSize, o.rounds, o.iterations);
    std::printf("  %-14s %10s %10s\n", "", "min", "median");
    for (const Variant& v : variants)
        std::printf("  %-14s %10.1f %10.1f\n", v.name, loadbench::Min(v.micros),
                    loadbench::Median(v.micros));
    const double ratio =
        loadbench::Median(variants[0].micros) / loadbench::Median(variants[1].micros);
    const double deepest =
        loadbench::Median(variants[2].micros) / loadbench::Median(variants[1].micros);
    std::printf("big / small (page 1): %.2f   last big / small: %.2f\n", ratio, deepest);
    return 0;
}
