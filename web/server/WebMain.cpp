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
#include "platform/service/CommandLine.h"
#include "platform/service/ServiceShell.h"
#include "platform/service/StopSignal.h"
#include "platform/system/SystemInfo.h"
#include "web/server/WebApp.h"
#include "web/server/WebConfig.h"
#include "web/server/WebEvents.h"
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

}  // namespace

int main(int argc, char** argv) {
    const std::vector<std::string> args(argv + 1, argv + argc);
    const ServerCommandLine line = ParseServerCommandLine(args);
    std::string lineError = line.error;
    if (lineError.empty() &&
        (line.home || line.port != kDefaultServerPort || !line.bindAddress.empty()))
        lineError = "the address and the folders come from the profile (section TessaronWeb)";
    if (!lineError.empty()) {
        std::cerr << kProgram << ": " << lineError << "\n"
                  << "usage: tessaron-web [--profile FILE] [--unit-dir DIR]\n"
                     "                    [-RegServer|-UnregServer|-Service|-ServiceAuto]\n";
        return 2;
    }

    const bool foreground = std::getenv("INVOCATION_ID") == nullptr;
    UseMessageCatalogBeside(ProgramFolder());
    OpenEventSource(kProgram, foreground);

    if (line.serviceSwitch != ServiceSwitch::None) {
        ServiceSettings settings = ServiceSettingsFor(line);
        settings.name = kProgram;
        settings.description = "Tessaron web tier";
        settings.account = "tessaron-web";
        settings.arguments = {"--profile", settings.profile};
        settings.openFiles = WebOpenFilesNeeded(WebConfig{}.maxBridges);
        const int code =
            RunServiceSwitch(line.serviceSwitch, settings, SystemServiceHost(), std::cout);
        CloseEventSource();
        return code;
    }

    const Profile profile = line.profile ? Profile(CString::FromUtf8(*line.profile)) : Profile();
    std::string error;
    WebAppOptions options;
    options.config = WebConfig::FromProfile(profile, error);
    if (!error.empty()) return Fail("the profile " + profile.Path().ToUtf8() + ": " + error);
    if (!ReadTrustedKeyFile(options.config.trustedKeyFile, options.trustedKey, error))
        return Fail(error);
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
        if (!fs::is_directory(path)) return Fail("cannot create the folder " + path.string());
    }
    fs::permissions(options.config.home, fs::perms::owner_all, fs::perm_options::replace, ec);

    http::HttpServerOptions httpOptions;
    httpOptions.host = options.config.listenHost;
    httpOptions.port = options.config.listenPort;
    httpOptions.certificateFile = options.config.tlsCertificate;
    httpOptions.privateKeyFile = options.config.tlsKey;
    httpOptions.onError = [](const std::string& what) {
        const std::string strings[] = {what};
        LogEvent(kEventWebRouteFailed, {}, strings);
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
    std::cout << kProgram << " serving on " << address << std::endl;
    {
        const std::string strings[] = {address};
        LogEvent(kEventWebStarted, {}, strings);
        if (options.config.publicAddress.empty())
            LogEvent(KindOfServedHost(options.config.listenHost) == ServedHost::kLoopback
                         ? kEventWebLoopbackAddress
                         : kEventWebListenAddress,
                     {}, strings);
    }
    // kaServer learns the pages' address before any mail needs it: now, and until it answers.
    bool toldFailure = false;
    const auto tell = [&] {
        if (app.Address().Told()) return;
        std::string why;
        const bool told = app.Address().TellServer(&why);
        const std::string strings[] = {app.Address().Current(), why};
        if (told) {
            LogEvent(kEventWebAddressTold, {}, strings);
            toldFailure = false;
        } else if (!toldFailure) {  // once until it succeeds
            LogEvent(kEventWebAddressNotTold, {}, strings);
            toldFailure = true;
        }
    };
    tell();
    // Now and then: idle sessions give their server connections back, expired ones end.
    std::mutex housekeepingMutex;
    std::condition_variable housekeepingWake;
    bool stopping = false;
    std::thread housekeeping([&] {
        std::unique_lock<std::mutex> lock(housekeepingMutex);
        while (
            !housekeepingWake.wait_for(lock, std::chrono::seconds(5), [&] { return stopping; })) {
            lock.unlock();
            app.Housekeeping();
            tell();
            lock.lock();
        }
    });
    stop.Wait();
    {
        std::lock_guard<std::mutex> lock(housekeepingMutex);
        stopping = true;
    }
    housekeepingWake.notify_all();
    housekeeping.join();
    server.Stop();
    LogEvent(kEventWebStopped);
    CloseEventSource();
    return 0;
}
