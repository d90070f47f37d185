// tessaron_reader_bench: a client's work list while another client repeats the flow statistic,
// over the wire from two kaServer programs on one SQLite database of --history finished steps:
// one serving every request on its worker (ReaderThreads=0), one handing long reads to
// --readers reader threads. Per server and round:
//   alone      --iterations requests for page 1 of the worker's work list (0x10F301)
//   beside     the same while another connection sends the flow statistic (0x102302, every
//              month) again and again
// Rounds interleave the two servers (the order turning each round); figures are microseconds per
// work-list request, min and median over the rounds, and "share" is alone / beside per round (the
// speed the work list keeps beside the statistic; 1 is no cost). The whole table is taken quiet
// and again with --busy threads of the bench keeping cores busy, with the machine's load average.
//
//   tessaron_reader_bench [--history N] [--queue N] [--users N] [--readers N] [--rounds N]
//                         [--iterations N] [--busy N]
#include <algorithm>
#include <atomic>
#include <cctype>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "bench/BusyThreads.h"
#include "bench/Machine.h"
#include "bench/load/LoadCommon.h"
#include "foundation/protocol/RequestCodes.h"
#include "platform/db/ConnectionString.h"
#include "platform/db/Database.h"
#include "server/schema/Tallies.h"
#include "tests/testing/ServerProcess.h"

using namespace tessaron;
namespace protocol = tessaron::protocol;

namespace {

bool IsSqliteConnection(std::map<std::string, std::string>& params) {
    std::string driver = params["driver"];
    for (char& c : driver) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return driver == "sqlite" || driver == "sqlite3";
}

using Clock = std::chrono::steady_clock;

struct Options {
    int history = 1000000;
    int queue = 100;
    int users = 1000;
    int readers = 2;
    int rounds = 5;
    int iterations = 20;
    int busy = 8;
};

std::string User(int i) {
    char name[16];
    std::snprintf(name, sizeof name, "user%04d", i);
    return name;
}

// Finished tasks of ten processing steps each over two years, their statistics counted as an
// upgrade counts them; then the worker's open steps.
void Fill(Connection& conn, const Options& o) {
    conn.BeginTrans();
    const int tasks = o.history / 10;
    const char* const nodes[] = {"Apply", "Review", "Check", "Sign", "File"};
    char text[256];
    loadbench::InsertRows(
        conn,
        "INSERT INTO SYS_INST_TASKS (TASK_ID,TASK_WfCat,TASK_WfName,TASK_Enable,"
        "TASK_Finished,TASK_Initiator,TASK_CreateTime,TASK_FinishTime) VALUES ",
        tasks, [&](int t) {
            const double created = 44927.375 + 730.0 * t / tasks;  // from 2023-01-01
            std::snprintf(text, sizeof text, "(%d,N'HR',N'Leave',1,1,N'%s',%.6f,%.6f)", t + 1,
                          User(t % o.users).c_str(), created, created + (1 + t % 50) / 24.0);
            return std::string(text);
        });
    loadbench::InsertRows(
        conn,
        "INSERT INTO SYS_INST_PRCS (PRC_TaskID,PRC_Type,PRC_NodeName,PRC_ProcUser,"
        "PRC_RecvTime,PRC_ProcTime,PRC_Finished,PRC_SelActName,PRC_FormFile) VALUES ",
        tasks * 10, [&](int s) {
            const int t = s / 10;
            const double received = 44927.375 + 730.0 * t / tasks + (s % 10) / 1440.0;
            std::snprintf(text, sizeof text, "(%d,2,N'%s',N'%s',%.6f,%.6f,1,N'Approve',N'')", t + 1,
                          nodes[s % 5], User((s * 7) % o.users).c_str(), received,
                          received + (s % 90) / 1440.0);
            return std::string(text);
        });
    server::RebuildTallies(conn);
    loadbench::InsertRows(
        conn,
        "INSERT INTO SYS_INST_PRCS (PRC_TaskID,PRC_Type,PRC_NodeName,PRC_ProcUser,"
        "PRC_RecvTime,PRC_Finished,PRC_FormFile) VALUES ",
        o.queue, [&](int s) {
            std::snprintf(text, sizeof text,
                          "(%d,2,N'Review',N'worker',%.6f,0,N'Leave__0001__Check.asp')",
                          tasks + 1 + s, 45700.0 + s / 1440.0);
            return std::string(text);
        });
    conn.CommitTrans();
}

// Sends the flow statistic again and again on a connection of its own while it lives.
class StatisticLoop {
public:
    StatisticLoop(unsigned port, const wiretest::Bytes& piece)
        : m_connection(loadbench::TrustedSession(port, "asker")), m_thread([this, piece] {
              wiretest::Bytes reply;
              while (!m_stop.load()) {
                  m_sent.fetch_add(1);
                  m_connection->RoundTrip(piece, reply);
              }
          }) {
        while (m_sent.load() == 0) std::this_thread::yield();
    }
    ~StatisticLoop() {
        m_stop = true;
        m_thread.join();
    }

private:
    std::unique_ptr<loadbench::WireConnection> m_connection;
    std::atomic<bool> m_stop{false};
    std::atomic<int> m_sent{0};
    std::thread m_thread;
};

struct Server {
    std::string name;
    testing::ServerProcess* process;
    std::unique_ptr<loadbench::WireConnection> worker;
    std::vector<double> alone, beside, share;
};

}  // namespace

int main(int argc, char** argv) {
    Options o;
    loadbench::ReadOptionsOrExit(
        argc, argv,
        {loadbench::IntOption("--history", o.history, 10),
         loadbench::IntOption("--queue", o.queue, 1), loadbench::IntOption("--users", o.users, 1),
         loadbench::IntOption("--readers", o.readers, 1),
         loadbench::IntOption("--rounds", o.rounds, 1),
         loadbench::IntOption("--iterations", o.iterations, 1),
         loadbench::IntOption("--busy", o.busy, 0)},
        "tessaron_reader_bench [--history N] [--queue N] [--users N] [--readers N] [--rounds N] "
        "[--iterations N] [--busy N]");
    // The users and the workflow are there before the servers start, so their caches know them.
    testing::ServerProcessOptions first;
    std::vector<std::string> users = {"worker", "asker"};
    for (int i = 0; i < o.users; ++i) users.push_back(User(i));
    first.setupSql = {
        loadbench::UsersSql(users), "INSERT INTO SYS_BPS_WFCATS (WFCAT_Name) VALUES (N'HR')",
        "INSERT INTO SYS_BPS_WFS (WF_Name,WF_Cat,WF_Created) VALUES (N'Leave',N'HR',1.0)",
        "INSERT INTO SYS_BPS_USERELEMENTS (UE_Cat,UE_CatSPM1,UE_CatSPM2,UE_UserType,UE_SPM1,"
        "UE_SPM2,UE_RelType,UE_Flag,UE_Ord) VALUES (N'Permision',N'HR',N'Leave',10,N'',N'',0,3,0)"};
    first.profileLines = {"ReaderThreads=0"};
    testing::ServerProcess onWorker(first);
    {
        Connection conn;
        conn.Open(CString::FromUtf8(onWorker.ConnectionString()));
        const auto filling = Clock::now();
        Fill(conn, o);
        std::printf("%d finished steps, %d open steps of the worker, %d users, filled in %.1f s\n",
                    o.history, o.queue, o.users,
                    std::chrono::duration<double>(Clock::now() - filling).count());
    }
    // One kaServer serves a SQLite file (it locks it): the second serves a copy of the first's,
    // taken once it is filled.
    std::string shared = onWorker.ConnectionString();
    auto params = ParseConnectionString(shared);
    if (IsSqliteConnection(params)) {
        const std::string copy = params["database"] + ".readers";
        for (const char* tail : {"", "-wal"}) {
            std::error_code ec;
            if (std::filesystem::exists(params["database"] + tail, ec))
                std::filesystem::copy_file(params["database"] + tail, copy + tail,
                                           std::filesystem::copy_options::overwrite_existing);
        }
        shared = BuildConnectionString({{"Driver", params["driver"]}, {"Database", copy}});
    }
    testing::ServerProcessOptions second;
    second.connectionString = shared;
    second.createDatabase = false;
    second.profileLines = {"ReaderThreads=" + std::to_string(o.readers)};
    testing::ServerProcess onReaders(second);

    const wiretest::Bytes page = loadbench::RequestPiece(
        protocol::request::kUserGetMyProcsPage,
        {wiretest::Params({wiretest::Field::Int(1), wiretest::Field::Int(10)}),
         wiretest::UserBlock({"worker", ""})});
    const wiretest::Bytes statistic = loadbench::RequestPiece(
        protocol::request::kPerfItemsOpenFlow,
        {wiretest::Params({wiretest::Field::Text("HR\\Leave"), wiretest::Field::Int(0),
                           wiretest::Field::Int(2), wiretest::Field::Int(0)})});
    std::vector<Server> servers;
    servers.push_back({"readers 0", &onWorker, nullptr, {}, {}, {}});
    servers.push_back({"readers " + std::to_string(o.readers), &onReaders, nullptr, {}, {}, {}});
    wiretest::Bytes reply;
    for (Server& s : servers) {
        s.worker = loadbench::TrustedSession(s.process->Port(), "worker");
        auto asker = loadbench::TrustedSession(s.process->Port(), "asker");
        // Both requests answer, and the statistic's pages are read once before the timing.
        if (!s.worker->RoundTrip(page, reply) ||
            loadbench::CodeOf(reply) != protocol::reply::kProcsPage ||
            !asker->RoundTrip(statistic, reply) ||
            loadbench::CodeOf(reply) != protocol::reply::kPerfItems) {
            std::printf("FAIL: %s does not answer the work list and the statistic\n",
                        s.name.c_str());
            return 1;
        }
    }
    // What one statistic costs alone, and with it how long a work list may wait behind one.
    for (Server& s : servers) {
        auto asker = loadbench::TrustedSession(s.process->Port(), "asker");
        std::vector<double> micros;
        for (int i = 0; i < 3; ++i) {
            const auto t0 = Clock::now();
            asker->RoundTrip(statistic, reply);
            micros.push_back(std::chrono::duration<double>(Clock::now() - t0).count() * 1e6);
        }
        std::printf("%s: one flow statistic alone, microseconds min %.0f median %.0f (%zu bytes)\n",
                    s.name.c_str(), loadbench::Min(micros), loadbench::Median(micros),
                    reply.size());
    }
    auto timed = [&](Server& s) {
        const auto t0 = Clock::now();
        for (int i = 0; i < o.iterations; ++i) s.worker->RoundTrip(page, reply);
        return std::chrono::duration<double>(Clock::now() - t0).count() * 1e6 / o.iterations;
    };
    for (const int busy : {0, o.busy}) {
        for (Server& s : servers) s.alone.clear(), s.beside.clear(), s.share.clear();
        {
            const bench::BusyThreads load(busy);
            std::printf("\n%s: %d busy threads beside the bench, load average %s\n",
                        busy == 0 ? "quiet" : "under load", busy, bench::LoadAverage().c_str());
            for (int r = 0; r < o.rounds; ++r) {
                for (std::size_t k = 0; k < servers.size(); ++k) {
                    Server& s = servers[(k + static_cast<std::size_t>(r)) % servers.size()];
                    const double alone = timed(s);
                    double beside = 0;
                    {
                        const StatisticLoop loop(s.process->Port(), statistic);
                        beside = timed(s);
                    }
                    s.alone.push_back(alone);
                    s.beside.push_back(beside);
                    s.share.push_back(alone / beside);
                }
            }
            std::printf("load average after: %s\n", bench::LoadAverage().c_str());
        }
        std::printf(
            "work list, microseconds per request (%d interleaved rounds of %d), and its "
            "speed beside the statistic as a share of its speed alone:\n",
            o.rounds, o.iterations);
        std::printf("  %-12s %12s %12s %12s %12s %8s %8s\n", "", "alone min", "alone med",
                    "beside min", "beside med", "share min", "med");
        for (const Server& s : servers) {
            std::printf("  %-12s %12.0f %12.0f %12.0f %12.0f %8.3f %8.3f\n", s.name.c_str(),
                        loadbench::Min(s.alone), loadbench::Median(s.alone),
                        loadbench::Min(s.beside), loadbench::Median(s.beside),
                        loadbench::Min(s.share), loadbench::Median(s.share));
        }
    }
    return 0;
}
