// upload_bench: a file of 10 MiB uploaded in a committed command, through the client library
// against the kaServer program (SQLite), as the browser form sends it: begin, the task's start,
// the file in chunks, commit. This build's kaServer stages the file and moves it into the task
// folder at the commit; beside it in the same run stands a baseline kaServer (--baseline: one
// built from the code before staging, which writes each chunk into the task folder at once).
// Every round runs the command once on each server, in alternating order, and then the task moves
// on and ends (its step is processed) so that the servers do what users make them do. Figures:
// the least and the median over the rounds of the command's time on each server, the median of
// the rounds' ratios and the ratio of the medians; quiet, then under load (threads that keep cores
// busy, and clients that start and end tasks on both servers meanwhile). The machine's load average
// stands beside each.
//
//   upload_bench --baseline PATH [--rounds 25] [--load 8] [--writers 2] [--bytes 10485760]
//
// Without --baseline only this build's server is measured.
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "bench/BusyThreads.h"
#include "bench/Machine.h"
#include "bench/load/LoadCommon.h"
#include "foundation/client/BPConnection.h"
#include "foundation/client/Instances.h"
#include "foundation/client/User.h"
#include "foundation/records/BPException.h"
#include "platform/fs/testing/TempFolder.h"
#include "tests/testing/ReviewFlow.h"
#include "tests/testing/ServerProcess.h"

namespace {

namespace fs = std::filesystem;
using namespace tessaron::client;
using Clock = std::chrono::steady_clock;

struct Options {
    std::string baseline;
    int rounds = 25;
    int load = 8;
    int writers = 2;
    int bytes = 10485760;
};

// One kaServer with the workflow Bench\Upload: Start --Submit--> Review (bob) --Approve--> End.
struct Server {
    const char* name;
    std::unique_ptr<tessaron::testing::ServerProcess> process;
    CWorkflow flow;

    Server(const char* label, const std::string& program) : name(label) {
        tessaron::testing::ServerProcessOptions options;
        options.program = program;
        process = std::make_unique<tessaron::testing::ServerProcess>(options);
        CBPConnection sa;
        sa.Open(u"127.0.0.1", u"sa", CString::FromUtf8(process->SaPassword()), process->Port(), 0);
        for (const char16_t* account : {u"alice", u"bob"}) {
            CUser user(account);
            user.USER_PWD = u"pw";
            user.Insert(sa, 0);
        }
        flow = tessaron::testing::SaveReviewFlow(sa, u"Bench", u"Upload", u"bob");
    }

    void Login(CBPConnection& connection, const char16_t* account) const {
        connection.Open(u"127.0.0.1", account, u"pw", process->Port(), 0);
    }

    // A task that starts, moves and ends; `file` (when given) is uploaded in the start's
    // transaction. The seconds from the begin to the commit.
    double Command(CBPConnection& alice, CBPConnection& bob, const CString& file) const {
        CProcs steps;
        const auto begin = Clock::now();
        if (!file.IsEmpty()) alice.BeginTrans();
        const CTask task = flow.Post(alice, u"Submit", CFormFields(), u"", 0, u"", nullptr, &steps);
        if (!file.IsEmpty()) {
            task.UploadTaskFile(alice, file);
            alice.CommitTrans();
        }
        const double seconds = std::chrono::duration<double>(Clock::now() - begin).count();
        if (steps.GetSize() > 0)
            steps[0].Process(bob, u"Approve", CFormFields(), u"", u"", nullptr, nullptr);
        // The rounds would fill the disk: the file goes once it has been measured.
        char folder[32];
        std::snprintf(folder, sizeof folder, "Task_%08d", static_cast<int>(task.TASK_ID));
        std::error_code ignored;
        fs::remove_all(process->Home() / "Attachments" / folder, ignored);
        return seconds;
    }
};

// Clients that start and end tasks on the servers until the object goes.
class Writers {
public:
    Writers(const std::vector<Server*>& servers, int perServer) {
        for (Server* server : servers) {
            for (int i = 0; i < perServer; ++i) {
                m_threads.emplace_back([this, server] {
                    try {
                        CBPConnection alice, bob;
                        server->Login(alice, u"alice");
                        server->Login(bob, u"bob");
                        while (!m_stop.load()) server->Command(alice, bob, CString());
                    } catch (const CBPException& e) {
                        std::fprintf(stderr, "writer: %s\n", e.GetDescription().ToUtf8().c_str());
                    }
                });
            }
        }
    }
    ~Writers() {
        m_stop = true;
        for (auto& t : m_threads) t.join();
    }

private:
    std::atomic<bool> m_stop{false};
    std::vector<std::thread> m_threads;
};

void Phase(const char* label, const Options& options, std::vector<Server*>& servers,
           const CString& file) {
    std::vector<std::unique_ptr<CBPConnection>> alice, bob;
    for (Server* server : servers) {
        alice.push_back(std::make_unique<CBPConnection>());
        bob.push_back(std::make_unique<CBPConnection>());
        server->Login(*alice.back(), u"alice");
        server->Login(*bob.back(), u"bob");
        server->Command(*alice.back(), *bob.back(), file);  // warm
    }
    std::vector<std::vector<double>> times(servers.size());
    for (int round = 0; round < options.rounds; ++round) {
        for (std::size_t k = 0; k < servers.size(); ++k) {
            const std::size_t i = round % 2 == 0 ? k : servers.size() - 1 - k;
            times[i].push_back(servers[i]->Command(*alice[i], *bob[i], file));
        }
    }
    std::printf("%s (load average %s):\n", label, tessaron::bench::LoadAverage().c_str());
    for (std::size_t i = 0; i < servers.size(); ++i) {
        std::printf("  %-9s min %7.1f ms  median %7.1f ms\n", servers[i]->name,
                    1000 * tessaron::bench::Min(times[i]),
                    1000 * tessaron::bench::Median(times[i]));
    }
    if (servers.size() == 2) {
        // Each round's two commands ran back to back: the ratio of each pair drifts less with
        // what else the machine does than the ratio of the medians.
        std::vector<double> ratios;
        for (std::size_t r = 0; r < times[0].size(); ++r)
            ratios.push_back(times[0][r] / times[1][r]);
        std::printf("  staged / baseline: median of the rounds' ratios %.3f, of the medians %.3f\n",
                    tessaron::bench::Median(ratios),
                    tessaron::bench::Median(times[0]) / tessaron::bench::Median(times[1]));
    }
}

}  // namespace

int main(int argc, char** argv) {
    Options options;
    loadbench::ReadOptionsOrExit(
        argc, argv,
        {{"--baseline",
          [&](const std::string& value) {
              options.baseline = value;
              return !value.empty();
          }},
         loadbench::IntOption("--rounds", options.rounds, 1),
         loadbench::IntOption("--load", options.load, 0),
         loadbench::IntOption("--writers", options.writers, 0),
         loadbench::IntOption("--bytes", options.bytes, 1)},
        "upload_bench --baseline PATH [--rounds 25] [--load 8] [--writers 2] [--bytes 10485760]");
    tessaron::testing::TempFolder local("uploadbench");
    const fs::path path = local.Path() / "scan.bin";
    {
        std::vector<char> bytes(static_cast<std::size_t>(options.bytes));
        for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<char>(i * 7 + 3);
        std::ofstream(path, std::ios::binary)
            .write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    }
    try {
        std::vector<std::unique_ptr<Server>> owned;
        owned.push_back(std::make_unique<Server>("staged", std::string()));
        if (!options.baseline.empty())
            owned.push_back(std::make_unique<Server>("baseline", options.baseline));
        std::vector<Server*> servers;
        for (auto& s : owned) servers.push_back(s.get());
        std::printf("upload: %d bytes in a committed start, %d rounds, SQLite\n", options.bytes,
                    options.rounds);
        const CString file = CString::FromUtf8(path.string());
        Phase("quiet", options, servers, file);
        {
            tessaron::bench::BusyThreads busy(options.load);
            Writers writers(servers, options.writers);
            const std::string label = "under load (" + std::to_string(options.load) +
                                      " busy threads, " + std::to_string(options.writers) +
                                      " writers per server)";
            Phase(label.c_str(), options, servers, file);
        }
    } catch (const CBPException& e) {
        std::fprintf(stderr, "upload_bench: %s\n", e.GetDescription().ToUtf8().c_str());
        return 1;
    }
    return 0;
}
