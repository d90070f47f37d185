// tessaron-web: the web tier. Without a switch it serves the pages in the foreground until
// SIGTERM or SIGINT; the service switches install or remove its systemd unit, as kaServer's do.
//
//   tessaron-web [--profile FILE] [--unit-dir DIR] [-RegServer|-UnregServer|-Service|-ServiceAuto]
//
// Its settings are section TessaronWeb of the profile (web/server/WebConfig.h). Once it serves it
// prints "tessaron-web serving on <address>".
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <iostream>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "foundation/records/BPException.h"
#include "platform/config/Profile.h"
#include "platform/fs/FileMode.h"
#include "platform/http/HttpServer.h"
#include "platform/log/EventLog.h"
#include "platform/messages/MessageCatalog.h"
#include "platform/metrics/MetricsEndpoint.h"
#include "platform/service/CommandLine.h"
#include "platform/service/ServiceShell.h"
#include "platform/service/StopSignal.h"
#include "platform/system/SystemInfo.h"
#include "web/server/WebApp.h"
#include "web/server/WebConfig.h"
#include "web/server/WebEvents.h"
#include "web/server/WebMetrics.h"
#include "web/server/WebOpenFiles.h"

namespace {

namespace fs = std::filesystem;
using namespace tessaron;
using namespace tessaron::web;

constexpr char kProgram[] = "tessaron-web";

int Fail(const std::string& reason) {
    std::cerr << kProgram << ": " << reason << "\n";
    const std::string strings[] = {reason};
    LogEvent(kEventWebStartFailed, {}, strings);
    CloseEventSource();
    return 1;
}

// What is wrong with the command line; empty when nothing is.
std::string CommandLineError(const ServerCommandLine& line) {
    if (!line.error.empty()) return line.error;
    if (line.home || line.port != kDefaultServerPort || !line.bindAddress.empty())
        return "the address and the folders come from the profile (section TessaronWeb)";
    return std::string();
}

// Installs or removes the program's systemd unit; the program's exit code.
int RunSwitch(const ServerCommandLine& line) {
    ServiceSettings settings = ServiceSettingsFor(line);
    settings.name = kProgram;
    settings.description = "Tessaron web tier";
    settings.account = "tessaron-web";
    settings.arguments = {"--profile", settings.profile};
    settings.openFiles = WebOpenFilesNeeded(WebConfig{}.maxBridges);
    const int code = RunServiceSwitch(line.serviceSwitch, settings, SystemServiceHost(), std::cout);
    CloseEventSource();
    return code;
}

// The tier's options from the profile, with the folders of its home made; false (with the
// reason) when it cannot serve.
bool LoadOptions(const Profile& profile, WebAppOptions& options, std::string& error) {
    options.config = WebConfig::FromProfile(profile, error);
    if (!error.empty()) {
        error = "the profile " + profile.Path().ToUtf8() + ": " + error;
        return false;
    }
    if (!ReadTrustedKeyFile(options.config.trustedKeyFile, options.trustedKey, error)) return false;
    // Every connection the caps allow needs a descriptor: below that, connections beyond the limit
    // go unanswered.
    const std::size_t openFiles = WebOpenFilesNeeded(options.config.maxBridges);
    if (const std::uint64_t limit = RaiseOpenFilesLimit(openFiles); limit < openFiles)
        std::cerr << kProgram << ": warning: the limit of open files is " << limit << ", below the "
                  << openFiles << " that the connection caps need (LimitNOFILE of its unit)\n";
    options.formControlFolder = (ProgramFolder() / "formcontrol").string();
    options.profilePath = profile.Path().ToUtf8();

    // The copies of forms and reports: the web tier's own, readable by its account alone.
    std::error_code ec;
    if (!fs::exists(options.config.home, ec)) {
        const fs::path home = fs::path(options.config.home).lexically_normal();
        const fs::path folder = home.has_filename() ? home : home.parent_path();
        fs::create_directories(folder.parent_path(), ec);
        MakeFolderWithOwner(folder, {.mode = 0700}, nullptr);
    }
    for (const char* folder : {"Forms", "Reports"}) {
        const fs::path path = fs::path(options.config.home) / folder;
        fs::create_directories(path, ec);
        if (!fs::is_directory(path)) {
            error = "cannot create the folder " + path.string();
            return false;
        }
    }
    fs::permissions(options.config.home, fs::perms::owner_all, fs::perm_options::replace, ec);
    return true;
}

http::HttpServerOptions HttpOptionsOf(const WebConfig& config) {
    http::HttpServerOptions options;
    options.host = config.listenHost;
    options.port = config.listenPort;
    options.certificateFile = config.tlsCertificate;
    options.privateKeyFile = config.tlsKey;
    options.onError = [](const std::string& what) {
        const std::string strings[] = {what};
        LogEvent(kEventWebRouteFailed, {}, strings);
    };
    return options;
}

// The metrics endpoint of MetricsListen (checked with the profile), serving; null when it is off
// or could not start (logged: the tier serves without it).
std::unique_ptr<metrics::MetricsEndpoint> StartMetrics(const WebConfig& config,
                                                       const http::HttpServer& server, WebApp& app,
                                                       const WebMetrics& counts) {
    metrics::ListenSetting listen;
    if (!metrics::ParseListenSetting(config.metricsListen, listen) || !listen.on) return nullptr;
    metrics::MetricsEndpointOptions options;
    options.host = listen.host;
    options.port = listen.port;
    options.render = [&server, &app, &counts] {
        metrics::TextWriter out;
        counts.Write(out, server, app);
        return out.Take();
    };
    // Ready while any node answers: the sessions of the others move to it.
    options.readiness = [nodes = NodesOf(config)] { return CheckServers(nodes, 3); };
    auto endpoint = std::make_unique<metrics::MetricsEndpoint>(std::move(options));
    try {
        endpoint->Start();
    } catch (const std::exception& e) {
        const std::string strings[] = {config.metricsListen, e.what()};
        LogEvent(kEventWebMetricsNotServed, {}, strings);
        return nullptr;
    }
    return endpoint;
}

void LogServing(const WebConfig& config, const std::string& address) {
    const std::string strings[] = {address};
    LogEvent(kEventWebStarted, {}, strings);
    if (config.publicAddress.empty())
        LogEvent(KindOfServedHost(config.listenHost) == ServedHost::kLoopback
                     ? kEventWebLoopbackAddress
                     : kEventWebListenAddress,
                 {}, strings);
}

// kaServer learns the pages' address before any mail needs it: at the start, and again until it
// answers. A failure is logged once until it succeeds.
class AddressTeller {
public:
    explicit AddressTeller(WebApp& app) : m_app(app) {}
    void Tell() {
        if (m_app.Address().Told()) return;
        std::string why;
        const bool told = m_app.Address().TellServer(&why);
        const std::string strings[] = {m_app.Address().Current(), why};
        if (told) {
            LogEvent(kEventWebAddressTold, {}, strings);
            m_failed = false;
        } else if (!m_failed) {
            LogEvent(kEventWebAddressNotTold, {}, strings);
            m_failed = true;
        }
    }

private:
    WebApp& m_app;
    bool m_failed = false;  // used by one thread at a time: main, then the housekeeper
};

// Every 5 s on a thread of its own, until it is destroyed: idle sessions give their server
// connections back, expired ones end, and kaServer is told the pages' address if it has not
// taken it yet.
class Housekeeper {
public:
    Housekeeper(WebApp& app, AddressTeller& teller)
        : m_app(app), m_teller(teller), m_thread([this] { Run(); }) {}
    ~Housekeeper() {
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            m_stopping = true;
        }
        m_wake.notify_all();
        m_thread.join();
    }
    Housekeeper(const Housekeeper&) = delete;
    Housekeeper& operator=(const Housekeeper&) = delete;

private:
    void Run() {
        std::unique_lock<std::mutex> lock(m_mutex);
        while (!m_wake.wait_for(lock, std::chrono::seconds(5), [this] { return m_stopping; })) {
            lock.unlock();
            m_app.Housekeeping();
            m_teller.Tell();
            lock.lock();
        }
    }

    WebApp& m_app;
    AddressTeller& m_teller;
    std::mutex m_mutex;
    std::condition_variable m_wake;
    bool m_stopping = false;  // guarded by m_mutex
    std::thread m_thread;     // last: it starts once the rest is there
};

}  // namespace

constexpr const char* kUsage =
    "Usage: tessaron-web [--profile FILE] [--unit-dir DIR]\n"
    "                    [-RegServer|-UnregServer|-Service|-ServiceAuto]\n"
    "\n"
    "The Tessaron web tier: it serves work lists, forms and reports to browsers and relays them\n"
    "to kaServer. Without a switch it serves in the foreground until SIGINT or SIGTERM.\n"
    "\n"
    "Options:\n"
    "  --profile FILE    the profile whose section TessaronWeb holds the settings (default:\n"
    "                    $TESSARON_PROFILE, else /etc/tessaron/tessaron.ini; the service\n"
    "                    tessaron-setup writes uses /etc/tessaron/tessaron-web.ini)\n"
    "  --unit-dir DIR    the folder of the systemd unit the switches write (default:\n"
    "                    $TESSARON_UNIT_DIR, else /etc/systemd/system)\n"
    "  --help            this text\n"
    "\n"
    "Switches (last on the line):\n"
    "  -Service          write the systemd unit tessaron-web.service, started by hand\n"
    "  -ServiceAuto      write the unit, started at boot\n"
    "  -RegServer, -UnregServer\n"
    "                    remove the unit\n"
    "\n"
    "tessaron-setup writes the profile and the service; see tessaron-setup(8).\n";

int main(int argc, char** argv) {
    const std::vector<std::string> args(argv + 1, argv + argc);
    const ServerCommandLine line = ParseServerCommandLine(args);
    if (const std::string error = CommandLineError(line); !error.empty()) {
        std::cerr << kProgram << ": " << error << "\n" << kUsage;
        return 2;
    }
    if (line.help) {
        std::cout << kUsage;
        return 0;
    }

    const bool foreground = std::getenv("INVOCATION_ID") == nullptr;
    UseMessageCatalogBeside(ProgramFolder());
    OpenEventSource(kProgram, foreground);
    if (line.serviceSwitch != ServiceSwitch::None) return RunSwitch(line);

    const Profile profile = line.profile ? Profile(CString::FromUtf8(*line.profile)) : Profile();
    WebAppOptions options;
    std::string error;
    if (!LoadOptions(profile, options, error)) return Fail(error);
    metrics::ListenSetting metricsListen;
    metrics::ParseListenSetting(options.config.metricsListen, metricsListen);
    metrics::SetCounting(metricsListen.on);
    WebMetrics counts;  // before the server, which counts into it
    http::HttpServerOptions httpOptions = HttpOptionsOf(options.config);
    httpOptions.onServed = [&counts](int status, std::chrono::steady_clock::duration took) {
        counts.Served(status, took);
    };
    http::HttpServer server(httpOptions);
    WebApp app(options);
    app.Register(server);
    StopSignal stop;
    try {
        server.Start();
    } catch (const std::exception& e) {
        return Fail(e.what());
    }
    const std::string address = ServedAddress(options.config, server.IsSecure(), server.Port());
    app.SetServedAddress(address);
    std::unique_ptr<metrics::MetricsEndpoint> metricsEndpoint =
        StartMetrics(options.config, server, app, counts);
    if (metricsEndpoint)
        std::cout << kProgram << " metrics on " << metricsEndpoint->Address() << std::endl;
    std::cout << kProgram << " serving on " << address << std::endl;
    LogServing(options.config, address);
    AddressTeller teller(app);
    teller.Tell();
    {
        Housekeeper housekeeper(app, teller);
        stop.Wait();
    }
    metricsEndpoint.reset();  // it reads the server and the application
    server.Stop();
    LogEvent(kEventWebStopped);
    CloseEventSource();
    return 0;
}
