// kaServer: the workflow server. Without a switch it serves in the foreground until SIGTERM or
// SIGINT; the switches install or remove its systemd unit (platform/service/CommandLine.h). It
// serves its home and its SQLite database alone: a second kaServer on either ends at its start.
// Several kaServer nodes may serve one PostgreSQL database, each from a home of its own, with their
// files in one shared root (SharedRoot, NodeName: server/sql/ServerFiles.h), which none locks.
//
// Exit codes: 0 stopped, 1 cannot serve, 2 usage, 3 another kaServer serves the home or database.
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <iostream>
#include <optional>
#include <string>
#include <vector>

#include "foundation/records/BPException.h"
#include "platform/config/Profile.h"
#include "platform/db/ConnectionString.h"
#include "platform/fs/FileMode.h"
#include "platform/fs/HeldLock.h"
#include "platform/log/EventLog.h"
#include "platform/messages/MessageCatalog.h"
#include "platform/service/CommandLine.h"
#include "platform/service/ProcessMemory.h"
#include "platform/service/ServiceShell.h"
#include "platform/system/Process.h"
#include "platform/system/SystemInfo.h"
#include "server/dispatch/Dispatcher.h"
#include "server/runtime/TimerPasses.h"
#include "server/shell/ServiceModule.h"
#include "server/shell/SuperAdministrator.h"

namespace {

namespace fs = std::filesystem;
using namespace tessaron;
using namespace tessaron::server;

// The server's settings: the profile's, then the command line's.
ServerConfig ConfigOf(const ServerCommandLine& line, const Profile& profile, bool foreground) {
    ServerConfig config = ServerConfig::FromProfile(profile);
    config.home = fs::absolute(line.home.value_or(kDefaultServiceHome));
    config.net.port = line.port;
    config.net.bindAddress = line.bindAddress;
    config.foreground = foreground;
    config.clock = &GetSystemClock();
    return config;
}

// The sa password file is written into the home, so it must exist before request handling
// starts. It holds the database and secrets: a home made here is its owner's alone.
void MakeHome(const fs::path& folder) {
    std::error_code ec;
    if (fs::exists(folder, ec)) return;
    const fs::path home = folder.has_filename() ? folder : folder.parent_path();
    fs::create_directories(home.parent_path(), ec);
    MakeFolderWithOwner(home, {.mode = 0700}, nullptr);
}

// Another kaServer serves the home or the database: this one ends at once, before it touches
// either.
constexpr int kExitHomeInUse = 3;

// The SQLite file the profile's DBCN names; empty for another driver or when it is not there yet.
fs::path SqliteFileOf(const Profile& profile) {
    auto params =
        ParseConnectionString(profile.GetString(kServerSection, kKeyConnectionString).ToUtf8());
    std::string driver = params["driver"];
    for (char& c : driver) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    if (driver != "sqlite" && driver != "sqlite3") return {};
    std::error_code ec;
    const fs::path file = params["database"];
    if (file.empty() || !fs::is_regular_file(file, ec)) return {};
    return file;
}

// One server per home and per database: two would remove each other's staged uploads and write one
// SQLite file at once. The locks live as long as the process; nothing, with the reason, when
// another server holds one.
bool LockHomeAndDatabase(const fs::path& home, const Profile& profile, std::vector<HeldLock>& held,
                         std::string& why) {
    const std::pair<fs::path, const char*> places[] = {{home, "the home "},
                                                       {SqliteFileOf(profile), "the database "}};
    for (const auto& [path, what] : places) {
        if (path.empty()) continue;
        long holder = 0;
        int error = 0;
        std::optional<HeldLock> lock = HeldLock::TryTake(path, &holder, &error);
        if (lock) {
            held.push_back(std::move(*lock));
            continue;
        }
        if (error != 0)
            why = std::string("cannot lock ") + what + path.string() + ": " + std::strerror(error);
        else
            why = std::string(what) + path.string() + " is served by another kaServer" +
                  (holder > 0 ? " (pid " + std::to_string(holder) + ")" : std::string()) +
                  ": one kaServer serves a home and a database; stop it first";
        return false;
    }
    return true;
}

// Every connection the caps allow needs a descriptor: below that, connections beyond the limit go
// unanswered. A unit sets its limit (LimitNOFILE); a server started by hand raises its own.
void RaiseOpenFiles(const ServerConfig& config) {
    const std::size_t wanted = OpenFilesFor(config.net.maxConnections);
    if (const std::uint64_t limit = RaiseOpenFilesLimit(wanted); limit < wanted)
        std::cerr << "kaServer: warning: the limit of open files is " << limit << ", below the "
                  << wanted << " that the connection caps need (LimitNOFILE of its unit, or "
                  << "ulimit -n)\n";
}

// The timer's passes run on a connection of their own: on PostgreSQL kept while it holds the
// timer lock, on SQLite opened afresh every cycle.
std::function<void(Connection&)> TimerConnection(const fs::path& profilePath) {
    return [profilePath](Connection& c) {
        const Profile settings(CString::FromUtf8(profilePath.string()));
        ConnectionOptions options = ProfileConnectionOptions(settings, nullptr);
        // The timer lock goes with the session: a lost one is found lost, never made again.
        options.keepSession = true;
        c.SetOptions(options);
        c.Open(settings.GetString(kServerSection, kKeyConnectionString));
    };
}

}  // namespace

constexpr const char* kUsage =
    "Usage: kaServer [--home DIR] [--profile FILE] [--port N] [--bind ADDRESS]\n"
    "                [--unit-dir DIR] [-RegServer|-UnregServer|-Service|-ServiceAuto]\n"
    "\n"
    "The Tessaron workflow server: it owns the database and runs every client's request.\n"
    "Without a switch it serves in the foreground until SIGINT or SIGTERM.\n"
    "\n"
    "Options:\n"
    "  --home DIR        the server home: Attachments, Forms, Reports, Temp (default:\n"
    "                    /var/lib/tessaron); with SharedRoot in the profile (several nodes\n"
    "                    over one PostgreSQL database) those lie in the shared root and the\n"
    "                    home keeps the node's own lock\n"
    "  --profile FILE    the profile (default: $TESSARON_PROFILE, else\n"
    "                    /etc/tessaron/tessaron.ini)\n"
    "  --port N          the listening port, 0 for any free one (default: 710)\n"
    "  --bind ADDRESS    the listening address (default: every local address)\n"
    "  --unit-dir DIR    the folder of the systemd unit the switches write (default:\n"
    "                    $TESSARON_UNIT_DIR, else /etc/systemd/system)\n"
    "  --help            this text\n"
    "\n"
    "Switches (last on the line):\n"
    "  -Service          write the systemd unit kaServer.service, started by hand\n"
    "  -ServiceAuto      write the unit, started at boot\n"
    "  -RegServer, -UnregServer\n"
    "                    remove the unit\n"
    "\n"
    "tessaron-setup makes the database, the profile and the service; see tessaron-setup(8).\n";

int main(int argc, char** argv) {
    KeepFreedMemoryForReuse();
    const std::vector<std::string> args(argv + 1, argv + argc);
    const ServerCommandLine line = ParseServerCommandLine(args);
    if (!line.error.empty()) {
        std::cerr << "kaServer: " << line.error << "\n" << kUsage;
        return 2;
    }
    if (line.help) {
        std::cout << kUsage;
        return 0;
    }

    // Under systemd standard error already goes to the journal, beside syslog.
    const bool foreground = std::getenv("INVOCATION_ID") == nullptr;
    UseMessageCatalogBeside(ProgramFolder());
    OpenEventSource(kServiceName, foreground);

    const Profile profile = line.profile ? Profile(CString::FromUtf8(*line.profile)) : Profile();
    if (line.serviceSwitch != ServiceSwitch::None) {
        ServiceSettings settings = ServiceSettingsFor(line);
        settings.openFiles = OpenFilesFor(ServerConfig::FromProfile(profile).net.maxConnections);
        return RunServiceSwitch(line.serviceSwitch, settings, SystemServiceHost(), std::cout);
    }

    // A program that starts kaServer for a moment (tessaron-setup's check) asks it to end with
    // its parent, so that a parent killed cannot leave it serving.
    if (!EndWithParentWhenAsked()) return 1;
    ServerConfig config = ConfigOf(line, profile, foreground);
    MakeHome(config.home);
    // Before anything in the home is touched (the staged uploads of a running server among it).
    std::vector<HeldLock> held;
    if (std::string why; !LockHomeAndDatabase(config.home, profile, held, why)) {
        std::cerr << "kaServer: " << why << "\n";
        CloseEventSource();
        return kExitHomeInUse;
    }
    std::unique_ptr<RequestDispatcher> dispatcher;
    std::unique_ptr<Connection> nodeNameHolder;
    try {
        // Under systemd what the program prints goes to the journal: keep the password out.
        dispatcher =
            StartRequestHandling(profile, config.home, std::cout, foreground, &nodeNameHolder);
    } catch (const CBPException& e) {
        std::cerr << "kaServer: " << e.GetDescription().ToUtf8() << "\n";
        CloseEventSource();
        return 1;
    }
    RaiseOpenFiles(config);

    std::function<void(Connection&)> openTimerConnection = TimerConnection(config.profile);
    CServiceModule module(std::move(config), dispatcher.get());
    module.SetNodeNameHolder(std::move(nodeNameHolder));
    if (server::WorkflowRuntime* runtime = dispatcher->Workflows())
        module.SetTimerPass(server::MakeTimerPass(*runtime, std::move(openTimerConnection)));
    const int code = module.Run();
    CloseEventSource();
    return code;
}
