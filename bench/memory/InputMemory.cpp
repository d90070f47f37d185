// input_memory_bench: the resident memory of a kaServer process while N clients each send a
// package of M MiB, next to N x M. Every case starts a fresh kaServer (the program itself, on a
// new SQLite database and home), connects and logs in its clients, reads the server's resident
// size (VmRSS), lets each client send its package and reads it again; the peak (VmHWM) tells
// what a whole package cost while it was built and served. Rounds interleave the cases; the
// figures are the medians.
//
// The packages are the densest a client can send: blocks full of empty fields, one block per
// piece. "Held" packages stop before their last piece, so the server keeps them.
//
//   input_memory_bench [--server PATH] [--rounds N]
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "bench/Figures.h"
#include "bench/Machine.h"
#include "bench/load/LoadCommon.h"
#include "foundation/protocol/RequestCodes.h"
#include "tests/testing/ServerProcess.h"
#include "tests/testing/WireClient.h"

namespace {

namespace protocol = tessaron::protocol;

using namespace wiretest;

constexpr std::int32_t kCode = protocol::kShutdown;  // answered without touching the database
constexpr int kFieldsPerBlock = (16358 - 12) / 12;

struct Case {
    const char* name;
    int clients;
    int mib;
    bool login;
    bool whole;  // the last piece is sent too
};

const Case kCases[] = {
    {"held, logged in", 4, 16, true, false},
    {"held, logged in", 4, 60, true, false},
    {"held, logged in, past the budget", 8, 60, true, false},
    {"held, not logged in", 4, 60, false, false},
    {"whole package, logged in", 1, 60, true, true},
};

Bytes PieceOfEmptyFields(bool first, bool more) {
    Block block;
    block.fields.resize(kFieldsPerBlock);
    return Piece(kCode, first, more, {block});
}

// Sends `pieces` pieces of one package (the last one final when `whole`), taking the
// acknowledgements; false when the server closed the connection on the way.
bool SendPackage(Client& client, std::size_t pieces, bool whole) {
    static const Bytes first = PieceOfEmptyFields(true, true),
                       middle = PieceOfEmptyFields(false, true),
                       last = PieceOfEmptyFields(false, false);
    Bytes reply;
    try {
        for (std::size_t i = 0; i < pieces; ++i) {
            const bool final = whole && i + 1 == pieces;
            client.SendRaw(i == 0 ? first : final ? last : middle);
            if (!client.ReadPiece(reply)) return false;
        }
    } catch (const std::exception&) {
        return false;
    }
    return true;
}

bool LogIn(Client& client, const std::string& password) {
    Package login;
    login.code = protocol::kLogin;
    login.blocks = {Params({Field::Text("sa"), Field::Text(password), Field::Int(0)})};
    return client.Call(login).code == protocol::kReplyTrue;
}

using tessaron::bench::Median;

}  // namespace

int main(int argc, char** argv) {
    tessaron::testing::ServerProcessOptions options;  // program: the kaServer of this build
    int rounds = 3;
    loadbench::ReadOptions(argc, argv,  // names it does not know are passed over
                           {{"--server",
                             [&options](const std::string& path) {
                                 options.program = path;
                                 return true;
                             }},
                            loadbench::IntOption("--rounds", rounds, 1)});
    std::map<int, std::vector<double>> held, peak;
    std::map<int, std::vector<int>> closed;
    for (int r = 0; r < rounds; ++r) {
        for (int k = 0; k < static_cast<int>(std::size(kCases)); ++k) {
            const Case& c = kCases[k];
            tessaron::testing::ServerProcess server(options);
            std::vector<std::unique_ptr<Client>> clients;
            for (int i = 0; i < c.clients; ++i) {
                clients.push_back(std::make_unique<Client>(static_cast<int>(server.Port())));
                if (c.login && !LogIn(*clients.back(), server.SaPassword())) {
                    std::fprintf(stderr, "login refused\n");
                    return 1;
                }
            }
            // The peak so far (the start, the logins' password hashing) is not the packages'.
            std::ofstream("/proc/" + std::to_string(server.Pid()) + "/clear_refs") << "5";
            const long before = tessaron::bench::StatusKiB(server.Pid(), "VmRSS:");
            const std::size_t pieces =
                (static_cast<std::size_t>(c.mib) << 20) / (12 + 12 * kFieldsPerBlock);
            for (auto& client : clients)
                SendPackage(*client, c.whole ? pieces : pieces - 1, c.whole);
            int lost = 0;
            for (auto& client : clients) lost += client->PeerClosed() ? 1 : 0;
            held[k].push_back((tessaron::bench::StatusKiB(server.Pid(), "VmRSS:") - before) /
                              1024.0);
            peak[k].push_back((tessaron::bench::StatusKiB(server.Pid(), "VmHWM:") - before) /
                              1024.0);
            closed[k].push_back(lost);
        }
    }
    std::printf(
        "medians over %d rounds; MiB     clients x MiB   sent   resident  (ratio)   peak  (ratio)  "
        "closed\n",
        rounds);
    for (int k = 0; k < static_cast<int>(std::size(kCases)); ++k) {
        const Case& c = kCases[k];
        const double sent = static_cast<double>(c.clients) * c.mib;
        const double h = Median(held[k]), p = Median(peak[k]);
        std::printf("%-34s %3d x %3d %7.0f %9.1f  (%4.2f) %7.1f  (%4.2f)  %d\n", c.name, c.clients,
                    c.mib, sent, h, h / sent, p, p / sent,
                    *std::max_element(closed[k].begin(), closed[k].end()));
    }
    return 0;
}
