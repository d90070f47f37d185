// Logins per second (sa's Argon2id verifier checked on every login) and organisation reads per
// second, over the loopback socket of an in-process kaServer with a SQLite database.
#include <benchmark/benchmark.h>

#include <memory>

#include "foundation/protocol/RequestCodes.h"
#include "tests/testing/LoopbackServer.h"

namespace {

namespace protocol = tessaron::protocol;

using namespace wiretest;

// The server of every benchmark here, made at the first use; main() stops it, and its home (a
// database and sa's password file) goes with it.
std::unique_ptr<LoopbackServer> g_server;

LoopbackServer& Server() {
    if (!g_server) {
        auto s = std::make_unique<LoopbackServer>();
        Client admin(s->Port());
        Login(admin, "sa", s->SaPassword());
        Block group;
        group.type = 0x300200;
        group.fields = {Field::Text("Sales"), Field::Text(""), Field::Text("Dept")};
        Call(admin, protocol::request::kGroupInsert, {Params({Field::Int(0)}), group});
        for (int i = 0; i < 50; ++i) {
            Call(admin, protocol::request::kUserInsert,
                 {Params({Field::Int(0)}), UserBlock({"user" + std::to_string(i), "pw"})});
        }
        g_server = std::move(s);
    }
    return *g_server;
}

void BM_Login(benchmark::State& state) {
    LoopbackServer& server = Server();
    for (auto _ : state) {
        Client client(server.Port());
        const Package reply = Login(client, "sa", server.SaPassword());
        if (reply.code != protocol::kReplyTrue) state.SkipWithError("login refused");
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_Login)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_OrganisationReads(benchmark::State& state) {
    LoopbackServer& server = Server();
    Client client(server.Port());
    Login(client, "sa", server.SaPassword());
    int i = 0;
    for (auto _ : state) {
        // One read of each kind the organisation designer repeats: a user, the user list, the
        // roots.
        const std::int32_t codes[] = {protocol::request::kUserOpen, protocol::request::kUsersOpen,
                                      protocol::request::kGroupsOpenRootGroups};
        const std::int32_t code = codes[i++ % 3];
        const Package reply = code == protocol::request::kUserOpen
                                  ? Call(client, code, {Params({Field::Text("user7")})})
                                  : Call(client, code, {Params({Field::Int(4)})});
        if (reply.code == protocol::kReplyError) state.SkipWithError("read failed");
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_OrganisationReads)->Unit(benchmark::kMicrosecond)->UseRealTime();

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    g_server.reset();
    return 0;
}
