// The checks that end a run: with services, each unit active, kaServer answering on its port and
// sa logging in with the password given, and the web tier answering its login page; without, a
// kaServer started once on a free loopback port for the same login. Success is said only after.
#include <chrono>
#include <cstdlib>
#include <thread>

#include "foundation/client/BPConnection.h"
#include "foundation/records/BPException.h"
#include "platform/fs/HeldLock.h"
#include "platform/inet/Transfer.h"
#include "platform/net/TcpConnect.h"
#include "platform/system/Process.h"
#include "platform/system/Terminal.h"
#include "setup/core/Names.h"
#include "setup/core/SetupRun.h"
#include "setup/core/Steps.h"

namespace tessaron::setup {
namespace fs = std::filesystem;

namespace {

[[noreturn]] void Failed(SetupRun& run, const std::string& unit, const std::string& what) {
    run.CheckInterrupt();
    run.Say("check failed: " + what);
    if (!unit.empty()) {
        run.Say("the state of " + unit + ":");
        run.seams.host->Systemctl({"status", "--no-pager", unit});
    }
    run.Fail("the check failed (above)");
}

void CheckActive(SetupRun& run, const std::string& unit) {
    if (run.seams.host->Systemctl({"is-active", "--quiet", unit}) != 0)
        Failed(run, unit, unit + " is not active");
}

// The description of an error without the line breaks and the full stop at its end, to stand
// inside a sentence.
std::string Inline(std::string text) {
    for (char& c : text)
        if (c == '\r' || c == '\n') c = ' ';
    while (!text.empty() && (text.back() == ' ' || text.back() == '.')) text.pop_back();
    return text;
}

// A TCP connect (the service may still be starting: tried for startSeconds), then sa's login.
void CheckServer(SetupRun& run, const std::string& unit, const std::string& host, int port) {
    const std::string where = host + ":" + std::to_string(port);
    bool answers = false;
    for (int attempt = 0; attempt < run.o.startSeconds * 10 && !answers; ++attempt) {
        run.CheckInterrupt();
        answers = TcpPortAnswers(host, static_cast<unsigned>(port));
        if (!answers) std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    if (!answers) Failed(run, unit, "nothing answers on " + where);
    if (run.seams.reached) run.seams.reached("login", false);
    try {
        client::CBPConnection connection;
        connection.Open(CString::FromUtf8(host), u"sa", CString::FromUtf8(run.saPassword),
                        static_cast<unsigned>(port), 0);
        connection.Close();
    } catch (const CBPException& e) {
        const bool kept = run.keepDatabase && !run.o.resetSa;
        Failed(run, unit,
               "sa does not log in with the password given (" +
                   Inline(e.GetDescription().ToUtf8()) + ")" +
                   (kept ? ": give the password sa has, or --reset-sa with a new one" : ""));
    }
    // The login may have outlasted a Ctrl-C: it is not taken for a check that passed.
    run.CheckInterrupt();
    run.Say("kaServer answers on " + where + " and sa logs in");
}

void CheckWeb(SetupRun& run) {
    const std::string& listen = run.o.webListen;
    std::string host = ListenHost(listen);
    if (IsWildcardHost(host)) host = "127.0.0.1";
    if (host.find(':') != std::string::npos) host = "[" + host + "]";
    const bool tls = !run.o.tlsCert.empty() && run.o.proxy.empty();
    const std::string url = std::string(tls ? "https" : "http") + "://" + host + ":" +
                            std::to_string(ListenPort(listen)) + "/Kalumbra/login";
    long status = 0;
    std::string error;
    for (int attempt = 0; attempt < run.o.startSeconds * 10 && status == 0; ++attempt) {
        run.CheckInterrupt();
        try {
            inet::TransferLimits limits;
            limits.connectTimeoutMs = 2000;
            limits.totalTimeoutMs = 5000;
            status = inet::HttpGetStatus(CString::FromUtf8(url), false, limits);
        } catch (const inet::InetError& e) {
            error = e.what();
            if (e.GetFailure() != inet::Failure::Connect) break;
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
        }
    }
    if (status != 200)
        Failed(run, run.webUnit,
               url + (status ? " answers " + std::to_string(status) : ": " + error));
    run.Say("tessaron-web answers on " + url);
}

// Without services: kaServer started once, in a process group of its own (a Ctrl-C at the
// terminal reaches set-up, which stops it), on a free loopback port, asked to end with set-up (a
// set-up killed cannot leave it serving). The journal names it, so --clean-up stops one left all
// the same.
void CheckServerOnce(SetupRun& run) {
    const std::string home = run.home.string(), profile = run.profile.string();
    const std::size_t step = run.Record({.change = Change::kCheckServer, .name = home});
    std::unique_ptr<Process> server;
    try {
        server = std::make_unique<Process>(
            std::vector<std::string>{run.kaServer, "--home", home, "--profile", profile, "--port",
                                     "0", "--bind", "127.0.0.1"},
            ProcessOptions{.environment = {EndWithParentSetting()},
                           .ownProcessGroup = true,
                           .cancelled = Interrupted});
    } catch (const std::runtime_error& e) {
        run.NotMade(step);
        run.Fail(e.what());
    }
    run.Made(step, std::to_string(server->Pid()));
    // Stopped with the step: what stops it afterwards is no change left to undo.
    struct StopAtEnd {
        SetupRun& run;
        Process& server;
        std::size_t step;
        ~StopAtEnd() {
            server.Stop(std::chrono::seconds(5));
            run.journal->Undone(step);
        }
    } stop{run, *server, step};
    const std::string mark = "serving on 127.0.0.1:";
    const Process::Waited waited =
        server->ReadUntil(mark, ProcessDeadlineIn(std::chrono::seconds(run.o.startSeconds)));
    if (waited == Process::Waited::kCancelled) throw RunInterrupted{};
    const std::string& said = server->Output();
    const int port = waited == Process::Waited::kDone
                         ? std::atoi(said.c_str() + said.find(mark) + mark.size())
                         : 0;
    if (port <= 0) {
        run.out << said;
        run.Fail("kaServer did not start");
    }
    CheckServer(run, "", "127.0.0.1", port);
}

}  // namespace

// Files kaServer makes in its home at its first start: written into the journal before it
// starts, so that a run whose check fails leaves none of them behind.
void ExpectServerFiles(SetupRun& run) {
    // The adapter key lies beside the files (in the shared root of a node), sa's first password
    // in the home.
    const std::pair<fs::path, const char*> files[] = {{run.files, "adapter.key"},
                                                      {run.home, "sa-password.txt"}};
    for (const auto& [folder, name] : files) {
        int error = 0;
        const auto state = StateOfPath(folder / name, &error);
        if (state && state->kind == PathKind::kMissing)
            run.Record({.change = Change::kFileMade, .name = (folder / name).string()});
    }
}

void CheckServices(SetupRun& run) {
    run.CheckInterrupt();
    if (!run.service && run.runningServer > 0) {
        // One kaServer per home: the one that serves it is checked, and no second is started.
        CheckServer(run, "", run.runningHost, run.runningPort);
        run.Note("the kaServer that serves " + run.home.string() + " (pid " +
                 std::to_string(run.runningServer) +
                 ") was checked; restart it to serve what this run changed");
        return;
    }
    if (!run.service) {
        CheckServerOnce(run);
        run.Note("kaServer is not started (--no-service): run " + run.kaServer + " --home " +
                 run.home.string() + " --profile " + run.profile.string() + " --port " +
                 std::to_string(run.o.port));
        return;
    }
    CheckActive(run, run.serverUnit);
    CheckServer(run, run.serverUnit, "127.0.0.1", run.o.port);
    if (!run.withWeb) return;
    CheckActive(run, run.webUnit);
    CheckWeb(run);
}

// The check's kaServer a killed run left (normally it ends with set-up): the one the journal names,
// else the one that holds the home's lock, and only when its command line is the check's own.
bool UndoCheckServer(const JournalEntry& entry, UndoContext&) {
    for (const long pid : {std::atol(entry.where.c_str()), HeldLock::Holder(entry.name)}) {
        const std::vector<std::string> args = CommandLineOf(pid);
        const auto has = [&](const std::string& option, const std::string& value) {
            for (std::size_t i = 0; i + 1 < args.size(); ++i)
                if (args[i] == option && args[i + 1] == value) return true;
            return false;
        };
        if (has("--home", entry.name) && has("--port", "0") && has("--bind", "127.0.0.1") &&
            EndProcess(pid, std::chrono::seconds(10)))
            return true;
    }
    return false;
}

}  // namespace tessaron::setup
