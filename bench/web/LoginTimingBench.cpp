// bench_web_login: whether the time a wrong login takes tells that its account exists. A login
// with a wrong password for an account that exists (bob) and one for an account that does not
// (nobody) are timed in pairs, one right after the other, the order turning with each pair; the
// figures are the median time of each, the median of the pairs' differences and the share of
// pairs in which the existing account took longer (about half when timing tells nothing).
//
// Three paths, interleaved pair by pair: through tessaron-web (a program of its own, as a browser
// posts its login form), and the baseline, the same login relayed straight to kaServer through
// the client library as the tier sends it; and for reference the two requests the tier made before
// (a login by account alone, then the password check; for an unknown account a hash of the
// tier's own), which shows what a difference looks like. Quiet, and with half the cores busy. Each
// pair comes from a browser address of its own (the tier trusts loopback as a proxy and is told the
// address), so that neither the tier's nor kaServer's failed-login counts delay any of them.
//
//   bench_web_login [--pairs 120] [--rounds 3]
#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "bench/BusyThreads.h"
#include "bench/Figures.h"
#include "bench/Machine.h"
#include "foundation/client/BPConnection.h"
#include "foundation/client/User.h"
#include "platform/auth/PasswordHash.h"
#include "platform/fs/testing/TempFolder.h"
#include "tests/web/testing/WebWorld.h"

namespace {

namespace fs = std::filesystem;
using namespace tessaron::testing;
using Clock = std::chrono::steady_clock;
using tessaron::bench::Median;
using tessaron::http::testing::HttpTestClient;

struct Options {
    int pairs = 120;
    int rounds = 3;
};

Options Parse(int argc, char** argv) {
    Options o;
    for (int i = 1; i + 1 < argc; i += 2) {
        const std::string name = argv[i];
        const int value = std::max(1, std::atoi(argv[i + 1]));
        if (name == "--pairs") o.pairs = value;
        if (name == "--rounds") o.rounds = value;
    }
    return o;
}

// A browser address of its own for every login: 10.a.b.c.
std::string Address(int n) {
    return "10." + std::to_string((n >> 16) & 255) + "." + std::to_string((n >> 8) & 255) + "." +
           std::to_string(n & 255);
}

// The first value of a Set-Cookie header of that name, empty when none.
std::string CookieValue(const tessaron::http::testing::TestResponse& r, const std::string& name) {
    const std::string set = r.SetCookie(name);
    if (set.empty()) return {};
    const size_t end = set.find(';');
    return set.substr(name.size() + 1, end == std::string::npos ? end : end - name.size() - 1);
}

// Milliseconds of one wrong login through the tier: the form is fetched first (not timed), then
// the post is timed, as the browser's wait for its answer.
double WebLogin(std::uint16_t port, const std::string& account, const std::string& from) {
    HttpTestClient client("127.0.0.1", port);
    const std::vector<tessaron::http::HttpHeader> forwarded = {{"X-Forwarded-For", from}};
    const auto form = client.Get("/login", forwarded);
    const std::string token = InputValue(form.body, "token");
    std::vector<tessaron::http::HttpHeader> headers = forwarded;
    headers.push_back({"Cookie", "KalumbraLogin=" + CookieValue(form, "KalumbraLogin")});
    const auto start = Clock::now();
    const auto reply = client.PostForm(
        "/login", {{"token", token}, {"account", account}, {"password", "wrong"}, {"next", ""}},
        headers);
    const double ms = std::chrono::duration<double, std::milli>(Clock::now() - start).count();
    if (reply.status != 200 || reply.body.find("is wrong") == std::string::npos)
        std::fprintf(stderr, "bench_web_login: login answered %d\n", reply.status);
    return ms;
}

// Milliseconds of the same login sent straight to kaServer, as the tier relays it.
double ServerLogin(unsigned port, const std::string& account, const std::string& from) {
    tessaron::client::CBPConnection connection;
    const auto start = Clock::now();
    try {
        connection.Open(u"127.0.0.1", CString::FromUtf8(account), u"wrong", port, 1,
                        CString::FromUtf8(ServerProcess::kTrustedKey), CString::FromUtf8(from));
        std::fprintf(stderr, "bench_web_login: a wrong password was taken\n");
    } catch (const CBPException&) {
    }
    return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

// Milliseconds of the same login as the tier made it before it relayed logins in one request, for
// reference: by account alone, then the password checked in a second request; for an unknown
// account the tier checked a hash of its own instead of the second request.
double TwoStepLogin(unsigned port, const std::string& account, const std::string& from) {
    static const std::string hash = tessaron::HashPassword("a password nobody knows");
    tessaron::client::CBPConnection connection;
    const auto start = Clock::now();
    try {
        connection.OpenByAccount(u"127.0.0.1", CString::FromUtf8(account),
                                 CString::FromUtf8(ServerProcess::kTrustedKey), port,
                                 CString::FromUtf8(from));
        tessaron::client::CUser(CString::FromUtf8(account)).CheckPassword(connection, u"wrong");
    } catch (const CBPException&) {
        tessaron::VerifyPasswordHash(hash, "wrong");
    }
    const double ms = std::chrono::duration<double, std::milli>(Clock::now() - start).count();
    connection.Close();
    return ms;
}

struct Figures {
    std::vector<double> known, unknown, difference;
    int knownSlower = 0;
};

void Print(const char* path, const char* load, const Figures& f) {
    std::printf("%-9s %-6s %10.2f %10.2f %12.3f %12.0f%%\n", path, load, Median(f.known),
                Median(f.unknown), Median(f.difference),
                100.0 * f.knownSlower / static_cast<double>(f.difference.size()));
}

}  // namespace

int main(int argc, char** argv) {
    const Options options = Parse(argc, argv);
    ServerProcessOptions serverOptions;
    WebServerWorld world(serverOptions);
    TempFolder folder("benchlogin");
    const std::string profile =
        WriteWebProfile(folder.Path(), world.Port(), "TrustedProxy=127.0.0.1\n");
    WebProcess web(profile);

    std::printf("bench_web_login: %d pairs per round, %d rounds; load average %s\n", options.pairs,
                options.rounds, tessaron::bench::LoadAverage().c_str());
    std::printf("%-9s %-6s %10s %10s %12s %13s\n", "path", "cores", "bob ms", "nobody ms",
                "diff ms", "bob slower");
    int address = 1;
    for (const bool busy : {false, true}) {
        std::unique_ptr<tessaron::bench::BusyThreads> load;
        if (busy)
            load = std::make_unique<tessaron::bench::BusyThreads>(
                static_cast<int>(std::max(1u, std::thread::hardware_concurrency() / 2)));
        Figures viaWeb, server, twoStep;
        for (int round = 0; round < options.rounds; ++round) {
            for (int pair = 0; pair < options.pairs; ++pair) {
                // Tier and kaServer pairs alternate; within a pair the order turns.
                for (Figures* f : {&viaWeb, &server, &twoStep}) {
                    const bool knownFirst = pair % 2 == 0;
                    double known = 0, unknown = 0;
                    for (int i = 0; i < 2; ++i) {
                        const bool isKnown = (i == 0) == knownFirst;
                        const std::string account = isKnown ? "bob" : "nobody";
                        const std::string from = Address(address++);
                        double ms = 0;
                        if (f == &viaWeb)
                            ms = WebLogin(web.Port(), account, from);
                        else if (f == &server)
                            ms = ServerLogin(world.Port(), account, from);
                        else
                            ms = TwoStepLogin(world.Port(), account, from);
                        (isKnown ? known : unknown) = ms;
                    }
                    f->known.push_back(known);
                    f->unknown.push_back(unknown);
                    f->difference.push_back(known - unknown);
                    f->knownSlower += known > unknown;
                }
            }
        }
        Print("web tier", busy ? "busy" : "quiet", viaWeb);
        Print("kaServer", busy ? "busy" : "quiet", server);
        Print("two-step", busy ? "busy" : "quiet", twoStep);
    }
    return 0;
}
