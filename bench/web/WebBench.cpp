// bench_web: work-list pages per second through tessaron-web (a program of its own, over a
// kaServer program on loopback) for N concurrent browsers, each a signed-in session that loads
// "/" again and again on one kept-alive connection.
//
// Next to each rate stands its baseline, measured in the same run: the same list requests the
// page makes (pending, shared and sent-back steps of the user), sent straight to kaServer through
// the client library by N clients. The phases run interleaved, round after round (baseline, web,
// baseline, web ...); the figures are the minimum and the median over the rounds of each rate and
// of the ratio of the web rate to the baseline of the same round.
//
//   bench_web [--browsers 1,8] [--rounds 5] [--seconds 2] [--steps 15]
#include <sys/stat.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "foundation/client/BPConnection.h"
#include "foundation/client/Instances.h"
#include "foundation/client/User.h"
#include "platform/fs/testing/TempFolder.h"
#include "tests/web/WebWorld.h"

namespace {

namespace fs = std::filesystem;
using namespace tessaron::testing;
using namespace tessaron::client;
using Clock = std::chrono::steady_clock;

struct Options {
    std::vector<int> browsers{1, 8};
    int rounds = 5;
    double seconds = 2.0;
    int steps = 15;
};

Options Parse(int argc, char** argv) {
    Options o;
    for (int i = 1; i + 1 < argc; i += 2) {
        const std::string name = argv[i], value = argv[i + 1];
        if (name == "--browsers") {
            o.browsers.clear();
            std::stringstream in(value);
            std::string part;
            while (std::getline(in, part, ','))
                o.browsers.push_back(std::max(1, std::atoi(part.c_str())));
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

double Median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v.size() % 2 ? v[v.size() / 2] : (v[v.size() / 2 - 1] + v[v.size() / 2]) / 2;
}

}  // namespace

int main(int argc, char** argv) {
    const Options options = Parse(argc, argv);
    WebServerWorld world;
    for (int i = 0; i < options.steps; ++i) world.Start("alice", u"Leave");

    TempFolder folder("benchweb");
    const fs::path key = folder.Path() / "web.key";
    std::ofstream(key) << ServerProcess::kTrustedKey << "\n";
    ::chmod(key.c_str(), 0600);
    const fs::path profile = folder.Path() / "tessaron.ini";
    std::ofstream(profile) << "[TessaronWeb]\nListen=127.0.0.1:0\nServerPort=" << world.Port()
                           << "\nTrustedKeyFile=" << key.string()
                           << "\nHome=" << (folder.Path() / "home").string() << "\n";
    WebProcess web(profile.string());

    std::printf("bench_web: work list of %d pending steps; %d rounds of %.1f s\n", options.steps,
                options.rounds, options.seconds);
    std::printf("%-9s %-28s %-28s %-20s\n", "browsers", "web pages/s (min/median)",
                "kaServer lists/s (min/median)", "web/kaServer (min/median)");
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
        std::vector<double> webRates, rawRates, ratios;
        for (int round = 0; round < options.rounds; ++round) {
            const double raw = Rate(n, options.seconds, [&](int t) {
                return [&, t] {
                    CProcs pending, shared, back;
                    bob.GetMyProcs(*connections[t], pending);
                    bob.GetShareProcs(*connections[t], shared);
                    bob.GetMyProcsRecede(*connections[t], back);
                    return pending.GetSize() >= options.steps;
                };
            });
            const double page = Rate(n, options.seconds, [&](int t) {
                auto browser =
                    std::make_shared<KeptBrowser>(web.Port(), cookies[static_cast<size_t>(t)]);
                return [browser] { return browser->LoadWorkList(); };
            });
            rawRates.push_back(raw);
            webRates.push_back(page);
            ratios.push_back(raw > 0 ? page / raw : 0);
        }
        for (auto& c : connections) c->Close();
        char a[64], b[64], c[64];
        std::snprintf(a, sizeof a, "%.0f / %.0f",
                      *std::min_element(webRates.begin(), webRates.end()), Median(webRates));
        std::snprintf(b, sizeof b, "%.0f / %.0f",
                      *std::min_element(rawRates.begin(), rawRates.end()), Median(rawRates));
        std::snprintf(c, sizeof c, "%.2f / %.2f", *std::min_element(ratios.begin(), ratios.end()),
                      Median(ratios));
        std::printf("%-9d %-28s %-28s %-20s\n", n, a, b, c);
    }
    return 0;
}
