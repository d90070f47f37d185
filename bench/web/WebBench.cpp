// bench_web: work-list pages per second through tessaron-web (a program of its own, over a
// kaServer program on loopback) for N concurrent browsers, each a signed-in session that loads
// "/" again and again on one kept-alive connection; then the resident memory of both programs per
// live web session.
//
// Each round measures, interleaved: the baseline (the same requests the page makes, a page of the
// user's pending, shared and sent-back steps and the listed steps' tasks with their initiators'
// names, sent straight to kaServer through the client library by N clients), the pages on a quiet
// tier, and the pages while 200 idle kept-alive connections and 40 slowloris connections (a request
// head begun and never finished) are open on the tier. The figures are the minimum and the median
// over the rounds of each rate and of the ratios of the same round: loaded to quiet pages, and
// quiet pages to the baseline.
//
// Memory: the resident size (VmRSS) of tessaron-web and of kaServer with the sessions logged in
// (each web session holds one kaServer connection), less their size before, per session.
//
//   bench_web [--browsers 1,8,64] [--rounds 5] [--seconds 2] [--steps 15] [--sessions 100,10000]
#include <sys/stat.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "bench/Figures.h"
#include "bench/Machine.h"
#include "foundation/client/BPConnection.h"
#include "foundation/client/Instances.h"
#include "foundation/client/User.h"
#include "platform/fs/testing/TempFolder.h"
#include "tests/web/testing/WebWorld.h"
#include "web/server/PageBook.h"

namespace {

// The steps a work-list page shows of each list (the tier's default).
constexpr LONG kWorkListPageSize = 10;

namespace fs = std::filesystem;
using namespace tessaron::testing;
using namespace tessaron::client;
using Clock = std::chrono::steady_clock;

struct Options {
    std::vector<int> browsers{1, 8, 64};
    std::vector<int> sessions{100, 10000};
    int rounds = 5;
    double seconds = 2.0;
    int steps = 15;
};

Options Parse(int argc, char** argv) {
    Options o;
    for (int i = 1; i + 1 < argc; i += 2) {
        const std::string name = argv[i], value = argv[i + 1];
        if (name == "--browsers" || name == "--sessions") {
            auto& list = name == "--browsers" ? o.browsers : o.sessions;
            list.clear();
            std::stringstream in(value);
            std::string part;
            while (std::getline(in, part, ','))
                list.push_back(std::max(1, std::atoi(part.c_str())));
        } else if (name == "--rounds") {
            o.rounds = std::max(1, std::atoi(value.c_str()));
        } else if (name == "--seconds") {
            o.seconds = std::max(0.1, std::atof(value.c_str()));
        } else if (name == "--steps") {
            o.steps = std::max(1, std::atoi(value.c_str()));
        }
    }
    return o;
}

// A browser on one kept-alive connection with its session cookie.
class KeptBrowser {
public:
    KeptBrowser(std::uint16_t port, const std::string& cookie)
        : m_session("127.0.0.1", port), m_cookie(cookie) {}
    bool LoadWorkList() {
        const auto response = m_session.Get("/", {{"Cookie", "KalumbraWeb=" + m_cookie}});
        return response.status == 200 && response.body.find("Pending steps") != std::string::npos;
    }

private:
    tessaron::http::testing::KeptAliveClient m_session;
    std::string m_cookie;
};

// Runs `work` on `threads` threads for the time given; completed units per second.
template <class Make>
double Rate(int threads, double seconds, Make make) {
    std::atomic<long> done{0};
    std::atomic<bool> failed{false};
    std::vector<std::thread> pool;
    const auto end = Clock::now() + std::chrono::duration_cast<Clock::duration>(
                                        std::chrono::duration<double>(seconds));
    const auto start = Clock::now();
    for (int t = 0; t < threads; ++t) {
        pool.emplace_back([&, t] {
            auto unit = make(t);
            while (Clock::now() < end) {
                if (!unit()) {
                    failed = true;
                    return;
                }
                ++done;
            }
        });
    }
    for (auto& th : pool) th.join();
    const double elapsed = std::chrono::duration<double>(Clock::now() - start).count();
    if (failed) std::fprintf(stderr, "bench_web: a request failed\n");
    return done / elapsed;
}

using tessaron::bench::Median;

std::string MinMedian(const std::vector<double>& v, const char* format) {
    char text[64];
    std::snprintf(text, sizeof text, format, *std::min_element(v.begin(), v.end()), Median(v));
    return text;
}

}  // namespace

int main(int argc, char** argv) {
    const Options options = Parse(argc, argv);
    WebServerWorld world;
    for (int i = 0; i < options.steps; ++i) world.Start("alice", u"Leave");

    TempFolder folder("benchweb");
    const int most = *std::max_element(options.sessions.begin(), options.sessions.end());
    const std::string profile =
        WriteWebProfile(folder.Path(), world.Port(),
                        "MaxSessionsPerAccount=" + std::to_string(most + 10) +
                            "\nServerConnectionIdleSeconds=10\n");
    WebProcess web(profile);

    std::printf("bench_web: work list of %d pending steps; %d rounds of %.1f s\n", options.steps,
                options.rounds, options.seconds);
    std::printf("%-8s %-18s %-18s %-18s %-16s %-16s\n", "browsers", "kaServer lists/s",
                "web pages/s quiet", "web pages/s load", "load/quiet", "quiet/kaServer");
    for (int n : options.browsers) {
        // Each browser signs in once; each baseline client holds one connection of the same user.
        std::vector<std::string> cookies;
        for (int i = 0; i < n; ++i) {
            Browser browser(web.Port());
            browser.Login("bob", "bob-pw");
            cookies.push_back(browser.Cookie("KalumbraWeb"));
        }
        std::vector<std::unique_ptr<CBPConnection>> connections;
        for (int i = 0; i < n; ++i) {
            connections.push_back(std::make_unique<CBPConnection>());
            connections.back()->OpenByAccount(
                u"127.0.0.1", u"bob", CString::FromUtf8(ServerProcess::kTrustedKey), world.Port());
        }
        CUser bob;
        bob.Open(*connections[0], u"bob");
        const auto pages = [&] {
            return Rate(n, options.seconds, [&](int t) {
                auto browser =
                    std::make_shared<KeptBrowser>(web.Port(), cookies[static_cast<size_t>(t)]);
                return [browser] { return browser->LoadWorkList(); };
            });
        };
        std::vector<double> rawRates, quietRates, loadRates, loadRatios, rawRatios;
        for (int round = 0; round < options.rounds; ++round) {
            const double raw = Rate(n, options.seconds, [&](int t) {
                return [&, t] {
                    // The page's reads: one page of each list, of the tier's size, then the
                    // task of each listed step and its initiator's name.
                    CProcs pending, shared, back;
                    LONG page = 1, size = kWorkListPageSize, total = 0;
                    bob.GetMyProcsPage(*connections[t], page, size, total, pending);
                    page = 1;
                    bob.GetShareProcsPage(*connections[t], page, size, total, shared);
                    page = 1;
                    bob.GetMyProcsRecedePage(*connections[t], page, size, total, back);
                    tessaron::web::PageBook book;
                    tessaron::web::AddTasksOfSteps(*connections[t], {&pending, &shared, &back},
                                                   book);
                    return pending.GetSize() == std::min<LONG>(options.steps, kWorkListPageSize);
                };
            });
            const double quiet = pages();
            double loaded = 0;
            {
                tessaron::http::testing::SlowClients slow("127.0.0.1", web.Port(), 40, 0, 200);
                loaded = pages();
            }
            rawRates.push_back(raw);
            quietRates.push_back(quiet);
            loadRates.push_back(loaded);
            loadRatios.push_back(quiet > 0 ? loaded / quiet : 0);
            rawRatios.push_back(raw > 0 ? quiet / raw : 0);
        }
        for (auto& c : connections) c->Close();
        std::printf("%-8d %-18s %-18s %-18s %-16s %-16s\n", n,
                    MinMedian(rawRates, "%.0f / %.0f").c_str(),
                    MinMedian(quietRates, "%.0f / %.0f").c_str(),
                    MinMedian(loadRates, "%.0f / %.0f").c_str(),
                    MinMedian(loadRatios, "%.2f / %.2f").c_str(),
                    MinMedian(rawRatios, "%.2f / %.2f").c_str());
        std::fflush(stdout);
    }

    // Memory per live session: sessions of bob logged in by 16 browsers at a time. The tier gives
    // the server connections of sessions idle for 10 s back (ServerConnectionIdleSeconds): each
    // count is measured right after its logins (the newest sessions still hold one) and again
    // once every session is idle.
    std::printf("\n%-9s %-26s %-26s %-10s\n", "sessions", "tessaron-web kB/session",
                "kaServer kB/session", "login s");
    int live = 0;
    const long webBefore = tessaron::bench::StatusKiB(web.Pid(), "VmRSS:");
    const long serverBefore = tessaron::bench::StatusKiB(world.Server().Pid(), "VmRSS:");
    for (int target : options.sessions) {
        const auto start = Clock::now();
        std::atomic<int> next{live};
        std::atomic<int> failed{0};
        std::vector<std::thread> loggers;
        for (int t = 0; t < 16; ++t)
            loggers.emplace_back([&] {
                while (next.fetch_add(1) < target) {
                    Browser browser(web.Port());
                    if (browser.Login("bob", "bob-pw").status != 303) ++failed;
                }
            });
        for (auto& th : loggers) th.join();
        live = target;
        const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
        const long webNow = tessaron::bench::StatusKiB(web.Pid(), "VmRSS:");
        const long serverNow = tessaron::bench::StatusKiB(world.Server().Pid(), "VmRSS:");
        char a[64], b[64];
        std::snprintf(a, sizeof a, "%.1f (%ld kB in all)",
                      static_cast<double>(webNow - webBefore) / target, webNow - webBefore);
        std::snprintf(b, sizeof b, "%.1f (%ld kB in all)",
                      static_cast<double>(serverNow - serverBefore) / target,
                      serverNow - serverBefore);
        std::printf("%-9d %-26s %-26s %-10.1f%s\n", target, a, b, seconds,
                    failed ? " (some logins failed)" : "");
        std::this_thread::sleep_for(std::chrono::seconds(20));
        const long webIdle = tessaron::bench::StatusKiB(web.Pid(), "VmRSS:");
        const long serverIdle = tessaron::bench::StatusKiB(world.Server().Pid(), "VmRSS:");
        std::snprintf(a, sizeof a, "%.1f (%ld kB in all)",
                      static_cast<double>(webIdle - webBefore) / target, webIdle - webBefore);
        std::snprintf(b, sizeof b, "%.1f (%ld kB in all)",
                      static_cast<double>(serverIdle - serverBefore) / target,
                      serverIdle - serverBefore);
        std::printf("%-9s %-26s %-26s\n", "  idle", a, b);
        std::fflush(stdout);
    }
    return 0;
}
