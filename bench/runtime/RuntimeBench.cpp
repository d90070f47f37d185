// bench_runtime: tasks started, steps processed and tasks finished per second through the client
// library against a kaServer program on loopback (SQLite, WAL with synchronous=FULL), for 1 and for
// 8 concurrent clients. Tasks started and steps processed run on a workflow of two nodes: Start
// --Submit--> Work, and Work --Again--> Work, so that every processed step makes the next one and
// no task ever ends. Tasks finished run on a workflow that ends: Start --Submit--> Review
// --Approve--> End; each client starts a task and processes its Review step to the end, so that
// the task ends at its second operation (both operations count: the rate is operations per
// second, as the other rows'). Beside the table stands a finishing operation's server CPU as a
// share of a processed step's in the same rows, and the step that finishes a task alone (twice
// the finishing rows' time per operation less a start's).
//
// Next to each rate stands the physical limit, measured in the same run by the bench itself
// without the server: the same client calls (the same request and reply packages) against a bare
// server of one worker thread that answers each request after one durable single-row commit on a
// SQLite database of the same kind. The phases run interleaved, round after round (limit, tasks
// started, limit, steps, limit, tasks finished); the figures are the minimum and the median over
// the rounds of the ratio of the rate to the limit of the same round. Beside them stands kaServer's
// own CPU time per operation (all its threads, the commit's system time included; the median over
// the rounds): the server's cost, which a slow disk hides in the ratio. The whole table is measured
// quiet and again under load (threads of the bench that keep cores busy beside it), and the
// machine's load average is shown with each, since other programs may load it too.
//
// Beside the processed steps stands a second baseline, the step limit (StepLimit.h): the statements
// of one processed step run directly on a copy of the server's database, each statement prepared
// once, each step in its own durable commit, measured in every round before the server's steps.
// The rate's ratio to it, and the time per step beyond it, are the server's own share of a step.
//
// Then one client processes 40 steps, starts 40 tasks that end and processes their steps to the
// end while the WAL is read: the pages a processed step, a start and a step that ends its task
// write, by table and index (from the page numbers of the WAL's frames), and beside them the
// pages of a step of the step limit.
//
// Then 1,000 clients log in and leave, 50 at a time: kaServer's resident memory before and after
// shows whether what they left behind was given back.
//
//   bench_runtime [--clients 1,8] [--rounds 5] [--seconds 2] [--load 0,8] [--visitors 1000]
//                 [--baseline PATH [--baseline-createdb PATH]] [--postgres new|CONNECTION]
//                 [--metrics-off 1] [--writer-lanes N] [--baseline-writer-lanes N]
//                 [--nodes 1,2,3]
//
// This build's kaServer serves its metrics (MetricsListen on a free loopback port), scraped once a
// second through the whole run, as a monitoring system with a short interval would. --metrics-off
// measures beside it the same program with MetricsListen=off (no endpoint, nothing counted), in
// the same rounds and turns as a baseline, marked "no metrics": what the metrics cost.
//
// --baseline measures another kaServer program (another build of it) beside this build's, each on
// a database of its own, in every round against the same limits; the two take turns at going
// first. Its rows are marked "baseline". --baseline-createdb makes the baseline's database with
// that build's own set-up program, so that a build whose schema differs is measured on its own.
//
// --postgres measures kaServer on PostgreSQL: on a throwaway cluster the bench makes with the
// default durability ("new"), or on the cluster an administrator's connection string names
// (PgCluster.h). The limit is then the database's own: as many connections as clients, each
// repeating a prepared single-row INSERT in autocommit, in the same rounds, and beside it the
// limit of one connection. The baseline runs on PostgreSQL too, and this build on SQLite beside
// them ("SQLite", its ratio against the same PostgreSQL limit). Beside each PostgreSQL row stand
// the statements per operation its database received (pg_stat_statements): sent by kaServer,
// run in triggers, and of the sent ones the begins, savepoints and releases (which this build
// sends with the next statement, in its round trip), and the requests the server parked per
// operation (its metric tessaron_server_parked_total: a write that met a row another transaction
// held, run again once that one ended) and the times it waited for the database's answer (its
// metric tessaron_server_db_round_trips_total; "-" for a build without it). The step limit and
// the WAL pages are SQLite's and are left out.
//
// --writer-lanes gives this build's kaServer (and its "no metrics" twin) the profile line
// WriterLanes=N, --baseline-writer-lanes the baseline's: on PostgreSQL the writes then run on N
// writer lanes at once (-1, the default: twice the cores), or on the worker alone (0). So the same
// program given as --baseline with --baseline-writer-lanes 0 measures the lanes against the one
// writer in the same rounds.
//
// --nodes 1,2,3 measures instead several kaServer nodes over one PostgreSQL database (--postgres
// new or a cluster's connection string) and one shared root: every node of the largest count runs,
// and for each count the tasks finished per second by --clients clients per node (8 by default),
// client i on node i mod count, beside PostgreSQL's limit with as many connections, in the same
// rounds (the counts take turns within each round); the figures are medians over the rounds, and
// beside them the rate against one node's.
//
// A server that does not serve the runtime yet is reported as "not served", next to the limit.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sqlite3.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <sstream>
#include <stop_token>
#include <string>
#include <thread>
#include <vector>

#include "bench/BusyThreads.h"
#include "bench/Figures.h"
#include "bench/Machine.h"
#include "bench/runtime/PgCluster.h"
#include "bench/runtime/StepLimit.h"
#include "foundation/client/BPConnection.h"
#include "foundation/client/Instances.h"
#include "foundation/client/RuntimeCodes.h"
#include "foundation/client/User.h"
#include "foundation/client/Workflow.h"
#include "foundation/protocol/ProtocolCodes.h"
#include "foundation/records/BPException.h"
#include "foundation/records/Package.h"
#include "platform/db/Database.h"
#include "platform/fs/testing/TempFolder.h"
#include "platform/http/testing/HttpTestClient.h"
#include "platform/net/SocketStream.h"
#include "platform/net/testing/LoopbackPort.h"
#include "tests/testing/ServerProcess.h"

namespace {

namespace fs = std::filesystem;
using namespace tessaron::client;
using tessaron::protocol::kLogin;
using tessaron::protocol::kReplyTrue;
using Clock = std::chrono::steady_clock;

constexpr DWORD kUnknownRequest = 0xC002FFFF;
constexpr DWORD kServiceMissing = 0xC0022003;
// Node flags of the bench's workflow: every allow flag, no notice mail.
constexpr LONG kFlagsWithoutMail = 0x78;

std::vector<int> ParseList(const std::string& value, int least) {
    std::vector<int> list;
    std::stringstream in(value);
    std::string item;
    while (std::getline(in, item, ','))
        if (std::atoi(item.c_str()) >= least) list.push_back(std::atoi(item.c_str()));
    return list;
}

struct Options {
    std::vector<int> clients{1, 8};
    std::vector<int> loads{0, 8};  // busy threads beside the bench
    int visitors = 1000;
    int rounds = 5;
    double seconds = 2.0;
    std::string baseline;          // another kaServer program measured beside this build's
    std::string baselineCreatedb;  // the set-up program that makes the baseline's database
    bool metricsOff = false;       // this build again without metrics, beside it
    std::string postgres;          // "new", or an administrator's connection string
    std::string writerLanes;       // this build's WriterLanes profile value; empty: none given
    std::string baselineLanes;     // the baseline's WriterLanes profile value; empty: none given
    std::vector<int> nodes;        // several nodes over one PostgreSQL database; empty: one server
    bool clientsGiven = false;
};

Options Parse(int argc, char** argv) {
    Options o;
    for (int i = 1; i + 1 < argc; i += 2) {
        const std::string name = argv[i];
        const std::string value = argv[i + 1];
        if (name == "--clients") {
            o.clients = ParseList(value, 1);
            o.clientsGiven = true;
        } else if (name == "--nodes") {
            o.nodes = ParseList(value, 1);
        } else if (name == "--load") {
            o.loads = ParseList(value, 0);
        } else if (name == "--visitors") {
            o.visitors = std::max(0, std::atoi(value.c_str()));
        } else if (name == "--rounds") {
            o.rounds = std::max(1, std::atoi(value.c_str()));
        } else if (name == "--seconds") {
            o.seconds = std::max(0.1, std::atof(value.c_str()));
        } else if (name == "--baseline") {
            o.baseline = value;
        } else if (name == "--baseline-createdb") {
            o.baselineCreatedb = value;
        } else if (name == "--metrics-off") {
            o.metricsOff = value != "0";
        } else if (name == "--postgres") {
            o.postgres = value;
        } else if (name == "--writer-lanes") {
            o.writerLanes = value;
        } else if (name == "--baseline-writer-lanes") {
            o.baselineLanes = value;
        }
    }
    if (o.clients.empty()) o.clients = {1, 8};
    if (o.loads.empty()) o.loads = {0};
    return o;
}

using tessaron::bench::BusyThreads;
using tessaron::bench::LoadAverage;
using tessaron::bench::ProcessCpuMs;
using tessaron::bench::StatusKiB;

// The client operations that are measured, on one client's own connection. A finished task is
// two operations: its start and the processing of its one step to the end.
enum class Work { kStartTask, kProcessStep, kFinishTask };

const char* WorkName(Work work) {
    switch (work) {
        case Work::kStartTask:
            return "tasks started";
        case Work::kProcessStep:
            return "steps processed";
        case Work::kFinishTask:
            return "tasks finished";
    }
    return "";
}

// The workflows of the bench: the one whose steps go on for ever, and the one whose tasks end.
struct Flows {
    CWorkflow steps;
    CWorkflow finishing;
    const CWorkflow& For(Work work) const { return work == Work::kFinishTask ? finishing : steps; }
};

CProc WorkStep(LONG id) {
    CProc step;
    step.PRC_ID = id;
    step.PRC_Type = 2;
    step.PRC_NodeName = u"Work";
    return step;
}

// The bare server of the limit: one worker thread that answers the login, and every other request
// after one durable single-row commit, with the blocks the real server answers with.
class BareServer {
public:
    explicit BareServer(const fs::path& folder) {
        m_db.Open(CString::FromUtf8("Driver=SQLite3;Database=" + (folder / "limit.db").string()));
        m_db.Execute(u"CREATE TABLE LimitRows (N int, Account nvarchar(50))");
        m_thread = std::thread([this] { Run(); });
    }
    ~BareServer() {
        m_stop = true;
        m_listener.Shutdown();
        m_thread.join();
    }
    unsigned Port() const { return m_listener.Port(); }

private:
    void Run() {
        std::vector<pollfd> fds{{m_listener.Fd(), POLLIN, 0}};
        LONG n = 0;
        while (!m_stop) {
            if (::poll(fds.data(), fds.size(), 100) <= 0) continue;
            if (fds[0].revents != 0) {
                const int fd = m_listener.Accept();
                if (fd >= 0) fds.push_back({fd, POLLIN, 0});
            }
            for (std::size_t i = 1; i < fds.size(); ++i) {
                if (fds[i].revents == 0) continue;
                if (!Answer(fds[i].fd, ++n)) {
                    ::close(fds[i].fd);
                    fds[i].fd = -1;
                }
            }
            fds.erase(std::remove_if(fds.begin() + 1, fds.end(),
                                     [](const pollfd& p) { return p.fd < 0; }),
                      fds.end());
        }
        for (std::size_t i = 1; i < fds.size(); ++i) ::close(fds[i].fd);
    }

    bool Answer(int fd, LONG n) {
        tessaron::SocketStream stream(fd);
        try {
            CPackage asked;
            asked.Recv(stream);
            CPackage reply(kReplyTrue);
            if (asked.m_nCode == kLogin) {
                reply.m_Blocks.AddBPItem(CUser(u"bench"));
            } else {
                m_db.BeginTrans();
                m_db.Execute(CString::FromUtf8("INSERT INTO LimitRows (N, Account) VALUES (" +
                                               std::to_string(n) + ", N'bench')"));
                m_db.CommitTrans();
                if (asked.m_nCode == request::kWorkflowPost) {
                    CTask task;
                    task.TASK_ID = n;
                    reply.m_Blocks.AddBPItem(task);
                }
                reply.m_Blocks.AddBPItem(WorkStep(n));
            }
            reply.Send(stream);
            return true;
        } catch (const CBPException&) {
            return false;  // the client went away
        }
    }

    tessaron::Connection m_db;
    tessaron::testing::LoopbackListener m_listener{64};
    std::atomic<bool> m_stop{false};
    std::thread m_thread;
};

// One client: its own connection, and for the steps the step it processes next.
struct Client {
    CBPConnection connection;
    CProc step;
};

// Runs the work on every client at once until the deadline; returns operations per second, and
// their number in `count` when given.
double Measure(std::vector<std::unique_ptr<Client>>& clients, const CWorkflow& flow, Work work,
               double seconds, long* count = nullptr) {
    std::atomic<long> done{0};
    std::atomic<bool> failed{false};
    std::string failure;
    std::mutex failureLock;
    const auto start = Clock::now();
    const auto deadline =
        start + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(seconds));
    std::vector<std::thread> threads;
    for (auto& client : clients) {
        threads.emplace_back([&, c = client.get()] {
            const CFormFields none;
            CProcs made;
            try {
                while (Clock::now() < deadline && !failed) {
                    made.RemoveAll();
                    if (work == Work::kStartTask) {
                        flow.Post(c->connection, u"Submit", none, u"", 0, u"", nullptr, &made);
                    } else if (work == Work::kFinishTask) {
                        flow.Post(c->connection, u"Submit", none, u"", 0, u"", nullptr, &made);
                        done.fetch_add(1, std::memory_order_relaxed);
                        CProc review = made[0];
                        made.RemoveAll();
                        review.Process(c->connection, u"Approve", none, u"", u"", nullptr, &made);
                    } else {
                        c->step.Process(c->connection, u"Again", none, u"", u"", nullptr, &made);
                        if (made.GetSize() > 0) c->step = made[made.GetSize() - 1];
                    }
                    done.fetch_add(1, std::memory_order_relaxed);
                }
            } catch (const CBPException& e) {
                std::lock_guard lock(failureLock);
                failure = e.what();
                failed = true;
            }
        });
    }
    for (auto& t : threads) t.join();
    if (failed) throw std::runtime_error(failure);
    const double elapsed = std::chrono::duration<double>(Clock::now() - start).count();
    if (count != nullptr) *count = done.load();
    return static_cast<double>(done.load()) / elapsed;
}

// `count` clients, logged in as bench0, bench1, ... (the first `users` accounts, in turn).
std::vector<std::unique_ptr<Client>> Connect(int count, unsigned port, const char* password,
                                             int users = 0) {
    std::vector<std::unique_ptr<Client>> clients;
    for (int i = 0; i < count; ++i) {
        auto client = std::make_unique<Client>();
        const int user = users > 0 ? i % users : i;
        const CString account = CString::FromUtf8("bench" + std::to_string(user));
        client->connection.Open(u"127.0.0.1", account, CString::FromUtf8(password), port, 0);
        clients.push_back(std::move(client));
    }
    return clients;
}

void Close(std::vector<std::unique_ptr<Client>>& clients) {
    for (auto& client : clients) client->connection.Close();
}

// A node at `left` with one action, handled by `handler`, that sends no mail.
CNode ActionNode(int id, const char16_t* name, int left, const char16_t* action,
                 const CUserElement& handler) {
    CNode node(id, CString(name), CRect(left, 0, left + 80, 40));
    node.m_Actions.Add(CAction(CString(action), 0, 0, 0));
    node.m_Receptors.Add(handler);
    node.NODE_Flag = kFlagsWithoutMail;
    return node;
}

// The workflow that ends: Start --Submit--> Review --Approve--> End, readable by everyone.
CWorkflow SetUpFinishing(const CBPConnection& sa, const CUserElements& everyone,
                         const CUserElement& initiator) {
    CWorkflow flow(CString(u"Bench"), CString(u"Review"));
    flow.Insert(sa, everyone, 0);
    CNodes nodes;
    nodes.Add(ActionNode(1, u"Start", 0, u"Submit", initiator));
    nodes.Add(ActionNode(2, u"Review", 200, u"Approve", initiator));
    CNode end(8, CString(u"End"), CRect(400, 0, 480, 40));
    end.NODE_Flag = kFlagsWithoutMail;
    nodes.Add(end);
    CLinks links;
    links.Add(CLink(CString(u"Start"), CString(u"Submit"), CString(u"Review")));
    links.Add(CLink(CString(u"Review"), CString(u"Approve"), CString(u"End")));
    flow.SaveFlowDefine(sa, nodes, links);
    return flow;
}

// The workflows, and one user per client.
Flows SetUpServer(const CBPConnection& sa, int users) {
    for (int i = 0; i < users; ++i) {
        CUser user(CString::FromUtf8("bench" + std::to_string(i)));
        user.USER_PWD = u"pw";
        user.Insert(sa, 0);
    }
    CWorkflowCat(CString(u"Bench")).Insert(sa, 0);
    CWorkflow flow(CString(u"Bench"), CString(u"Two nodes"));
    CUserElements everyone;
    CUserElement all;
    all.UE_UserType = 10;
    all.UE_RelType = 0;
    all.UE_Flag = 0x7;
    everyone.Add(all);
    flow.Insert(sa, everyone, 0);

    CUserElement initiator;
    initiator.UE_UserType = 1;
    initiator.UE_RelType = 0;
    CNodes nodes;
    nodes.Add(ActionNode(1, u"Start", 0, u"Submit", initiator));
    nodes.Add(ActionNode(2, u"Work", 200, u"Again", initiator));
    CLinks links;
    links.Add(CLink(CString(u"Start"), CString(u"Submit"), CString(u"Work")));
    links.Add(CLink(CString(u"Work"), CString(u"Again"), CString(u"Work")));
    flow.SaveFlowDefine(sa, nodes, links);
    return {flow, SetUpFinishing(sa, everyone, initiator)};
}

// The pages that operations write, by table or index: the WAL is emptied before each operation
// counted, and after it the WAL's frames are counted by the b-tree their page belongs to.
class WalCount {
public:
    explicit WalCount(const tessaron::testing::ServerProcess& server) {
        const std::string dbcn = server.ConnectionString();
        m_path = dbcn.substr(dbcn.find("Database=") + 9);
        if (sqlite3_open_v2(m_path.c_str(), &m_db, SQLITE_OPEN_READWRITE, nullptr) != SQLITE_OK) {
            std::printf("\nWAL pages: cannot open %s\n", m_path.c_str());
            sqlite3_close(m_db);
            m_db = nullptr;
            return;
        }
        sqlite3_stmt* st = nullptr;
        if (sqlite3_prepare_v2(m_db, "PRAGMA page_size", -1, &st, nullptr) == SQLITE_OK &&
            sqlite3_step(st) == SQLITE_ROW)
            m_pageSize = sqlite3_column_int(st, 0);
        sqlite3_finalize(st);
    }
    ~WalCount() { sqlite3_close(m_db); }
    WalCount(const WalCount&) = delete;
    WalCount& operator=(const WalCount&) = delete;
    bool Open() const { return m_db != nullptr; }

    void Empty() {
        sqlite3_exec(m_db, "PRAGMA wal_checkpoint(TRUNCATE)", nullptr, nullptr, nullptr);
    }

    // Adds what the WAL holds since Empty to the counts, then empties it.
    void Add() {
        // Page number -> b-tree name, then the WAL's frames: a 32-byte header, then frames of a
        // 24-byte header (the page number first, big-endian) and one page.
        std::map<unsigned, std::string> owner;
        sqlite3_stmt* st = nullptr;
        if (sqlite3_prepare_v2(m_db, "SELECT pageno, name FROM dbstat", -1, &st, nullptr) ==
            SQLITE_OK) {
            while (sqlite3_step(st) == SQLITE_ROW)
                owner[static_cast<unsigned>(sqlite3_column_int(st, 0))] =
                    reinterpret_cast<const char*>(sqlite3_column_text(st, 1));
        }
        sqlite3_finalize(st);
        std::ifstream wal(m_path + "-wal", std::ios::binary);
        wal.seekg(32);
        std::vector<unsigned char> frame(static_cast<std::size_t>(24 + m_pageSize));
        while (wal.read(reinterpret_cast<char*>(frame.data()), static_cast<long>(frame.size()))) {
            const unsigned page = (frame[0] << 24) | (frame[1] << 16) | (frame[2] << 8) | frame[3];
            const auto found = owner.find(page);
            ++m_frames[found == owner.end() ? std::string("(free or new)") : found->second];
            ++m_total;
        }
        wal.close();
        Empty();
    }

    void Print(const char* what, int count) const {
        std::printf("\nWAL pages per %s (%d, one client): %.1f\n", what, count,
                    static_cast<double>(m_total) / count);
        for (const auto& [name, n] : m_frames)
            std::printf("  %-28s %6.2f\n", name.c_str(), static_cast<double>(n) / count);
    }

private:
    std::string m_path;
    sqlite3* m_db = nullptr;
    int m_pageSize = 4096;
    std::map<std::string, long> m_frames;
    long m_total = 0;
};

// The pages a processed step, a task's start and the step that ends a task write, `count` of
// each.
void WalPages(const tessaron::testing::ServerProcess& server, const Flows& flows, int count) {
    auto clients = Connect(1, server.Port(), "pw");
    CBPConnection& connection = clients[0]->connection;
    const CFormFields none;
    CProcs made;
    flows.steps.Post(connection, u"Submit", none, u"", 0, u"", nullptr, &made);
    CProc step = made[0];
    {
        WalCount steps(server);
        if (!steps.Open()) return;
        for (int i = 0; i < count; ++i) {
            steps.Empty();
            made.RemoveAll();
            step.Process(connection, u"Again", none, u"", u"", nullptr, &made);
            step = made[made.GetSize() - 1];
            steps.Add();
        }
        steps.Print("processed step", count);
    }
    WalCount starts(server);
    WalCount ends(server);
    for (int i = 0; i < count; ++i) {
        starts.Empty();
        made.RemoveAll();
        flows.finishing.Post(connection, u"Submit", none, u"", 0, u"", nullptr, &made);
        starts.Add();
        CProc review = made[0];
        review.Process(connection, u"Approve", none, u"", u"", nullptr, nullptr);
        ends.Add();
    }
    starts.Print("task started (the workflow that ends)", count);
    ends.Print("step that ends its task", count);
    Close(clients);
}

// Clients that log in and leave, `wave` at a time; kaServer's resident memory before and after.
void Visit(const tessaron::testing::ServerProcess& server, int visitors, int users) {
    constexpr int kWave = 50;
    const long before = StatusKiB(server.Pid(), "VmRSS:");
    long most = before;
    for (int done = 0; done < visitors; done += kWave) {
        auto wave = Connect(std::min(kWave, visitors - done), server.Port(), "pw", users);
        most = std::max(most, StatusKiB(server.Pid(), "VmRSS:"));
        Close(wave);
    }
    // The server notices the closed connections on its own time.
    long after = StatusKiB(server.Pid(), "VmRSS:");
    for (int i = 0; i < 20 && after > before; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        after = StatusKiB(server.Pid(), "VmRSS:");
    }
    std::printf(
        "\nkaServer resident memory: %ld KiB before %d clients came and went, %ld KiB at "
        "most, %ld KiB after (%.1f %% of before)\n",
        before, visitors, most, after, before > 0 ? 100.0 * after / before : 0.0);
}

// Scrapes a server's metrics once a second on a thread of its own while it lives (port 0: none).
class MetricsScraper {
public:
    explicit MetricsScraper(unsigned port) {
        if (port == 0) return;
        std::printf("metrics: scraped from 127.0.0.1:%u once a second\n", port);
        m_thread = std::jthread([port](std::stop_token stop) {
            std::mutex mutex;
            std::condition_variable_any wake;
            std::unique_lock lock(mutex);
            while (!stop.stop_requested()) {
                try {
                    tessaron::http::testing::HttpTestClient("127.0.0.1",
                                                            static_cast<std::uint16_t>(port))
                        .Get("/metrics");
                } catch (const std::exception&) {
                    // A scrape that fails is a scrape missed, as for a monitoring system.
                }
                wake.wait_for(lock, stop, std::chrono::seconds(1), [] { return false; });
            }
        });
    }

private:
    std::jthread m_thread;
};

using tessaron::bench::Median;
using tessaron::bench::StepLimit;
using tessaron::bench::StepLimitColumns;

// One kaServer measured: this build's, or the baseline program beside it, with the bench's
// workflow and users, and the clients of the row being measured.
struct Measured {
    std::string label;
    std::string database;  // PostgreSQL: the database it serves; empty on SQLite
    std::unique_ptr<tessaron::testing::ServerProcess> server;
    Flows flows;
    std::optional<std::string> notServed;
    std::vector<std::unique_ptr<Client>> clients;
};

std::unique_ptr<Measured> StartMeasured(const std::string& program, const std::string& createdb,
                                        const std::string& label, int users,
                                        tessaron::bench::PgCluster* pg = nullptr,
                                        std::vector<std::string> profileLines = {}) {
    auto m = std::make_unique<Measured>();
    m->label = label;
    tessaron::testing::ServerProcessOptions serverOptions;
    serverOptions.program = program;
    serverOptions.createdb = createdb;
    serverOptions.profileLines = std::move(profileLines);
    if (pg != nullptr) {
        m->database = "bench_" + std::string(label.empty() ? "this" : label);
        std::replace(m->database.begin(), m->database.end(), ' ', '_');
        serverOptions.connectionString = pg->NewDatabase(m->database);
    }
    m->server = std::make_unique<tessaron::testing::ServerProcess>(serverOptions);
    CBPConnection sa;
    sa.Open(u"127.0.0.1", u"sa", CString::FromUtf8(m->server->SaPassword()), m->server->Port(), 0);
    m->flows = SetUpServer(sa, users);
    try {
        m->flows.steps.Post(sa, u"Submit", CFormFields(), u"", 0, u"", nullptr, nullptr);
    } catch (const CBPException& e) {
        if (e.GetErrCode() != kUnknownRequest && e.GetErrCode() != kServiceMissing) throw;
        char code[16];
        std::snprintf(code, sizeof code, "0x%08X", e.GetErrCode());
        m->notServed = std::string("not served (the server answers ") + code + ")";
    }
    sa.Close();
    return m;
}

// The clients of a row, each holding one task whose step it processes.
void ConnectRow(Measured& m, int count) {
    m.clients = Connect(count, m.server->Port(), "pw");
    if (m.notServed) return;
    for (auto& client : m.clients) {
        CProcs made;
        m.flows.steps.Post(client->connection, u"Submit", CFormFields(), u"", 0, u"", nullptr,
                           &made);
        client->step = made[0];
    }
}

// What a server has counted so far: the requests it parked (tessaron_server_parked_total) and
// the times it waited for the database (tessaron_server_db_round_trips_total); -1 for a count it
// serves no metrics for (an older build) or when it does not answer.
struct ServerCounts {
    double parked = -1;
    double roundTrips = -1;
};

ServerCounts CountsSoFar(unsigned metricsPort) {
    ServerCounts counts;
    if (metricsPort == 0) return counts;
    try {
        const std::string body = tessaron::http::testing::HttpTestClient(
                                     "127.0.0.1", static_cast<std::uint16_t>(metricsPort))
                                     .Get("/metrics")
                                     .body;
        auto value = [&](const std::string& series) {
            const std::string name = "\n" + series + " ";
            const std::size_t at = body.find(name);
            return at == std::string::npos ? -1.0 : std::atof(body.c_str() + at + name.size());
        };
        counts.parked = value("tessaron_server_parked_total");
        counts.roundTrips = value("tessaron_server_db_round_trips_total");
    } catch (const std::exception&) {
    }
    return counts;
}

std::string FormatPerOperation(const std::vector<double>& perOperation, const char* format) {
    if (perOperation.empty()) return "-";
    char text[32];
    std::snprintf(text, sizeof text, format, Median(perOperation));
    return text;
}

// What one kaServer did over the rounds of a row.
struct RowFigures {
    std::vector<double> rates, ratios, cpu;
    StepLimitColumns steps;
    // PostgreSQL: statements per operation, sent, run in triggers, and begins, savepoints and
    // releases among the sent.
    std::vector<double> sent, nested, control;
    std::vector<double> parked;      // requests parked (to run again) per operation
    std::vector<double> roundTrips;  // times the server waited for the database per operation
};

// One round of a row on one kaServer, beside the round's limit and step limit (0: none).
void MeasureRound(Measured& m, Work work, double seconds, double limit, double stepLimit,
                  RowFigures& row, tessaron::bench::PgCluster* pg) {
    const bool counted = pg != nullptr && !m.database.empty() && pg->Counting();
    if (counted) pg->Reset();
    const ServerCounts before = counted ? CountsSoFar(m.server->MetricsPort()) : ServerCounts{};
    const double cpuBefore = ProcessCpuMs(m.server->Pid());
    long done = 0;
    row.rates.push_back(Measure(m.clients, m.flows.For(work), work, seconds, &done));
    row.ratios.push_back(row.rates.back() / limit);
    row.steps.Add(stepLimit, row.rates.back());
    if (done > 0)
        row.cpu.push_back((ProcessCpuMs(m.server->Pid()) - cpuBefore) * 1000.0 /
                          static_cast<double>(done));
    if (counted && done > 0) {
        const auto statements = pg->Count(m.database);
        const double n = static_cast<double>(done);
        row.sent.push_back(statements.sent / n);
        row.nested.push_back(statements.nested / n);
        row.control.push_back(statements.transactionControl / n);
        const ServerCounts after = CountsSoFar(m.server->MetricsPort());
        if (before.parked >= 0 && after.parked >= 0)
            row.parked.push_back((after.parked - before.parked) / n);
        if (before.roundTrips >= 0 && after.roundTrips >= 0)
            row.roundTrips.push_back((after.roundTrips - before.roundTrips) / n);
    }
}

// The step limit on a copy of the server's database, over one task of its own (bench0's).
std::unique_ptr<StepLimit> MakeStepLimit(const tessaron::testing::ServerProcess& server,
                                         const CWorkflow& flow, const fs::path& folder) {
    auto clients = Connect(1, server.Port(), "pw");
    CProcs made;
    flow.Post(clients[0]->connection, u"Submit", CFormFields(), u"", 0, u"", nullptr, &made);
    Close(clients);
    const std::string dbcn = server.ConnectionString();
    return std::make_unique<StepLimit>(dbcn.substr(dbcn.find("Database=") + 9), folder,
                                       made[0].PRC_ID, "bench0");
}

// Clients logged in as bench0, bench1, ..., client i on the node of ports[i mod ports.size()].
std::vector<std::unique_ptr<Client>> ConnectSpread(int count, const std::vector<unsigned>& ports) {
    std::vector<std::unique_ptr<Client>> clients;
    for (int i = 0; i < count; ++i) {
        auto client = std::make_unique<Client>();
        client->connection.Open(u"127.0.0.1", CString::FromUtf8("bench" + std::to_string(i)), u"pw",
                                ports[static_cast<std::size_t>(i) % ports.size()], 0);
        clients.push_back(std::move(client));
    }
    return clients;
}

// --nodes: several nodes over one PostgreSQL database and one shared root.
int RunNodes(const Options& options) {
    const int perNode = options.clientsGiven ? options.clients.front() : 8;
    const int most = *std::max_element(options.nodes.begin(), options.nodes.end());
    std::printf(
        "runtime on several nodes: loopback, PostgreSQL (default durability), %d clients "
        "per node, %d rounds of %.1f s per count\n",
        perNode, options.rounds, options.seconds);
    const tessaron::testing::TempFolder shared("bench-shared");
    for (const char* name : {"Attachments", "Forms", "Reports", "Temp"})
        fs::create_directory(shared.Path() / name);
    tessaron::bench::PgCluster pg(options.postgres == "new" ? std::string() : options.postgres);
    const std::string database = pg.NewDatabase("bench_nodes");
    std::vector<std::unique_ptr<tessaron::testing::ServerProcess>> nodes;
    std::vector<unsigned> ports;
    Flows flows;
    for (int n = 1; n <= most; ++n) {
        tessaron::testing::ServerProcessOptions node;
        node.connectionString = database;
        node.createDatabase = n == 1;  // the first makes it; the others join it
        node.profileLines = {"SharedRoot=" + shared.Path().string(),
                             "NodeName=node" + std::to_string(n)};
        if (!options.writerLanes.empty())
            node.profileLines.push_back("WriterLanes=" + options.writerLanes);
        nodes.push_back(std::make_unique<tessaron::testing::ServerProcess>(node));
        ports.push_back(nodes.back()->Port());
        if (n == 1) {
            // Users and workflows before the other nodes start, whose caches load them then.
            CBPConnection sa;
            sa.Open(u"127.0.0.1", u"sa", CString::FromUtf8(nodes[0]->SaPassword()), ports[0], 0);
            flows = SetUpServer(sa, perNode * most);
            sa.Close();
        }
    }
    std::map<int, std::vector<std::unique_ptr<Client>>> clients;
    for (int count : options.nodes)
        clients[count] = ConnectSpread(perNode * count,
                                       std::vector<unsigned>(ports.begin(), ports.begin() + count));
    std::map<int, std::vector<double>> rates, limits, ratios;
    for (int round = 0; round < options.rounds; ++round) {
        for (std::size_t i = 0; i < options.nodes.size(); ++i) {
            const int count =
                options
                    .nodes[(i + static_cast<std::size_t>(round)) % options.nodes.size()];  // turns
            limits[count].push_back(pg.Limit(perNode * count, options.seconds));
            rates[count].push_back(
                Measure(clients[count], flows.finishing, Work::kFinishTask, options.seconds));
            ratios[count].push_back(rates[count].back() / limits[count].back());
        }
    }
    std::printf("%-6s %-8s %16s %18s %10s %14s\n", "nodes", "clients", "tasks finished/s",
                "PostgreSQL limit/s", "ratio", "vs first count");
    const double first = Median(rates[options.nodes.front()]);
    for (int count : options.nodes)
        std::printf("%-6d %-8d %16.0f %18.0f %10.2f %14.2f\n", count, perNode * count,
                    Median(rates[count]), Median(limits[count]), Median(ratios[count]),
                    Median(rates[count]) / first);
    std::printf("load average after: %s\n", LoadAverage().c_str());
    for (auto& [count, row] : clients) Close(row);
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    const Options options = Parse(argc, argv);
    if (!options.nodes.empty()) {
        if (options.postgres.empty()) {
            std::fprintf(stderr, "bench_runtime: --nodes runs over PostgreSQL: give --postgres\n");
            return 2;
        }
        try {
            return RunNodes(options);
        } catch (const std::exception& e) {
            std::fprintf(stderr, "bench_runtime: %s\n", e.what());
            return 1;
        }
    }
    const int most = *std::max_element(options.clients.begin(), options.clients.end());
    const bool onPg = !options.postgres.empty();
    std::printf("runtime: loopback, %s, %d rounds of %.1f s per phase\n",
                onPg ? "PostgreSQL (default durability) beside SQLite WAL synchronous=FULL"
                     : "SQLite WAL synchronous=FULL",
                options.rounds, options.seconds);

    const tessaron::testing::TempFolder folder("bench-runtime");  // the limit's database
    int status = 0;
    try {
        std::unique_ptr<tessaron::bench::PgCluster> pg;
        if (onPg)
            pg = std::make_unique<tessaron::bench::PgCluster>(
                options.postgres == "new" ? std::string() : options.postgres);
        std::vector<std::unique_ptr<Measured>> measured;
        std::vector<std::string> lanes;
        if (!options.writerLanes.empty()) lanes.push_back("WriterLanes=" + options.writerLanes);
        measured.push_back(StartMeasured("", "", "", most, pg.get(), lanes));
        if (!options.baseline.empty()) {
            std::vector<std::string> baselineLines;
            if (!options.baselineLanes.empty())
                baselineLines.push_back("WriterLanes=" + options.baselineLanes);
            measured.push_back(StartMeasured(options.baseline, options.baselineCreatedb, "baseline",
                                             most, pg.get(), baselineLines));
        }
        if (onPg) measured.push_back(StartMeasured("", "", "SQLite", most));
        if (options.metricsOff) {
            lanes.push_back("MetricsListen=off");
            measured.push_back(StartMeasured("", "", "no metrics", most, pg.get(), lanes));
        }
        const MetricsScraper scraper(measured[0]->server->MetricsPort());
        const tessaron::testing::ServerProcess& server = *measured[0]->server;
        const Flows& flows = measured[0]->flows;
        const CWorkflow& flow = flows.steps;
        const std::optional<std::string> notServed = measured[0]->notServed;
        BareServer bare{folder.Path()};
        std::unique_ptr<StepLimit> stepLimit;
        if (!notServed && !onPg) stepLimit = MakeStepLimit(server, flow, folder.Path());

        for (int load : options.loads) {
            const BusyThreads busy(load);
            std::printf("\n%s: %d busy threads beside the bench, load average %s\n",
                        load == 0 ? "quiet" : "under load", load, LoadAverage().c_str());
            std::printf("%-8s %-16s %12s %12s %10s %10s %12s%s\n", "clients", "operation",
                        "limit/s", "rate/s", "ratio min", "median", "server us/op",
                        onPg ? "   sent/op  in triggers/op  begin+savepoint+release/op  "
                               "parked/op  round trips/op"
                             : StepLimitColumns::Header().c_str());
            for (int count : options.clients) {
                auto bareClients = Connect(count, bare.Port(), "pw");
                for (auto& client : bareClients) client->step = WorkStep(1);
                for (auto& m : measured) ConnectRow(*m, count);
                // The operations take turns within each round, so that a finishing operation's
                // time stands beside a processed step's of the same minutes.
                constexpr Work kWorks[] = {Work::kStartTask, Work::kProcessStep, Work::kFinishTask};
                std::map<Work, std::vector<double>> limits;
                std::vector<double> oneConnection;  // PostgreSQL's limit of one connection
                std::map<Work, std::vector<RowFigures>> rows;
                for (Work work : kWorks) rows[work].resize(measured.size());
                for (int round = 0; round < (notServed ? 1 : options.rounds); ++round) {
                    if (pg && count > 1) oneConnection.push_back(pg->Limit(1, options.seconds));
                    for (Work work : kWorks) {
                        limits[work].push_back(
                            pg ? pg->Limit(count, options.seconds)
                               : Measure(bareClients, flows.For(work), work, options.seconds));
                        if (pg && count == 1) oneConnection.push_back(limits[work].back());
                        if (notServed) continue;
                        const double stepLimitRate = work == Work::kProcessStep && stepLimit
                                                         ? stepLimit->Measure(options.seconds)
                                                         : 0.0;
                        for (std::size_t i = 0; i < measured.size(); ++i) {
                            const std::size_t k = (i + round) % measured.size();  // turns
                            MeasureRound(*measured[k], work, options.seconds, limits[work].back(),
                                         stepLimitRate, rows[work][k], pg.get());
                        }
                    }
                }
                if (pg)
                    std::printf("%-8d PostgreSQL's limit with one connection: %.0f/s (median)\n",
                                count, Median(oneConnection));
                for (Work work : kWorks) {
                    if (notServed) {
                        std::printf("%-8d %-16s %12.0f %s\n", count, WorkName(work),
                                    Median(limits[work]), notServed->c_str());
                        continue;
                    }
                    for (std::size_t i = 0; i < measured.size(); ++i) {
                        const RowFigures& row = rows[work][i];
                        char statements[160] = "";
                        if (!row.sent.empty())
                            std::snprintf(statements, sizeof statements,
                                          " %9.1f %15.1f %28.1f %10s %15s", Median(row.sent),
                                          Median(row.nested), Median(row.control),
                                          FormatPerOperation(row.parked, "%.3f").c_str(),
                                          FormatPerOperation(row.roundTrips, "%.1f").c_str());
                        std::printf("%-8d %-16s %12.0f %12.0f %10.2f %10.2f %12.0f%s\n", count,
                                    i == 0 ? WorkName(work) : measured[i]->label.c_str(),
                                    Median(limits[work]), Median(row.rates),
                                    tessaron::bench::Min(row.ratios), Median(row.ratios),
                                    Median(row.cpu), pg ? statements : row.steps.Text().c_str());
                    }
                }
                if (!notServed) {
                    for (std::size_t i = 0; i < measured.size(); ++i) {
                        const auto& started = rows[Work::kStartTask][i].cpu;
                        const auto& plain = rows[Work::kProcessStep][i].cpu;
                        const auto& finishing = rows[Work::kFinishTask][i].cpu;
                        std::vector<double> perOp, lastStep;
                        for (std::size_t r = 0;
                             r < plain.size() && r < finishing.size() && r < started.size(); ++r) {
                            perOp.push_back(finishing[r] / plain[r]);
                            lastStep.push_back((2 * finishing[r] - started[r]) / plain[r]);
                        }
                        if (perOp.empty()) continue;
                        std::printf(
                            "%-8d %s server CPU of a finishing operation / a processed step: "
                            "%.2f min, %.2f median; of the step that finishes the task: %.2f "
                            "min, %.2f median\n",
                            count, i == 0 ? "" : measured[i]->label.c_str(),
                            tessaron::bench::Min(perOp), Median(perOp),
                            tessaron::bench::Min(lastStep), Median(lastStep));
                    }
                }
                Close(bareClients);
                for (auto& m : measured) Close(m->clients);
            }
            std::printf("load average after: %s\n", LoadAverage().c_str());
        }
        if (!notServed && !pg) {
            WalPages(server, flows, 40);
            std::printf("\nWAL pages per step of the step limit: %.2f\n",
                        stepLimit->WalPagesPerStep(40));
        }
        if (options.visitors > 0) Visit(server, options.visitors, most);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "bench_runtime: %s\n", e.what());
        status = 1;
    }
    return status;
}
