#include "server/shell/ServiceModule.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <thread>

#include "foundation/records/BPException.h"
#include "platform/config/Profile.h"
#include "platform/db/ConnectionString.h"
#include "platform/log/EventLog.h"
#include "platform/metrics/MetricsEndpoint.h"
#include "platform/service/StopSignal.h"
#include "server/dispatch/ServerEvents.h"
#include "server/shell/PerfItemsMetrics.h"
#include "server/shell/ProxyHeader.h"
#include "server/shell/ServerMetrics.h"
#include "server/sql/ServerFiles.h"
#include "server/store/NodeNotices.h"

namespace tessaron::server {

ConnectionOptions ProfileConnectionOptions(const Profile& profile, const RuntimeClock* clock) {
    ConnectionOptions options = ServerConnectionOptions(clock);
    const auto size = [&](const char16_t* key, int fallback) {
        const int value = profile.GetInt(kServerSection, key, fallback);
        return value < 0 ? fallback : value;
    };
    options.cacheSizeMiB = size(kKeyCacheSizeMiB, kDefaultCacheSizeMiB);
    options.mmapSizeMiB = size(kKeyMmapSizeMiB, kDefaultMmapSizeMiB);
    return options;
}

namespace {

int PositiveOr(const Profile& profile, const char16_t* key, int fallback) {
    const int value = profile.GetInt(kServerSection, key, fallback);
    return value > 0 ? value : fallback;
}

// Whether the profile's database is PostgreSQL (by the driver its connection string names).
bool OnPostgres(const Profile& profile) {
    auto params =
        ParseConnectionString(profile.GetString(kServerSection, kKeyConnectionString).ToUtf8());
    std::string driver = params["driver"];
    for (char& c : driver) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return driver == "postgresql" || driver == "postgres" || driver == "pgsql";
}

// On PostgreSQL, twice the cores unless the profile says otherwise (any negative number: the
// same): a lane waits for the database most of the time. SQLite has one writer.
std::size_t WriterLanesOf(const Profile& profile) {
    if (!OnPostgres(profile)) return 0;
    int lanes = profile.GetInt(kServerSection, kKeyWriterLanes, -1);
    if (lanes < 0) lanes = 2 * static_cast<int>(std::max(1u, std::thread::hardware_concurrency()));
    return std::min(static_cast<std::size_t>(lanes), kMaxWriterLanes);
}

// ProxyProtocolFrom: the balancers' addresses; what is no address is left out (and logged), so
// that a typing error never lets a stranger name its address.
std::vector<std::string> BalancersOf(const Profile& profile) {
    const std::string text = profile.GetString(kServerSection, kKeyProxyProtocolFrom).ToUtf8();
    std::vector<std::string> balancers;
    for (std::size_t start = 0; start < text.size();) {
        std::size_t end = text.find_first_of(", \t", start);
        if (end == std::string::npos) end = text.size();
        const std::string entry = text.substr(start, end - start);
        if (!entry.empty()) {
            const std::string address = NormalizeAddress(entry);
            if (!address.empty()) {
                balancers.push_back(address);
            } else {
                const std::string strings[] = {entry};
                LogEvent(kEventProxyBalancerNotAddress, {}, strings);
            }
        }
        start = end + 1;
    }
    return balancers;
}

}  // namespace

ServerConfig ServerConfig::FromProfile(const Profile& profile) {
    ServerConfig config;
    config.profile = profile.Path().ToUtf8();
    config.net.idleTimeout = std::chrono::seconds(PositiveOr(profile, kKeyIdleTimeout, 600));
    config.net.pieceTimeout = std::chrono::seconds(PositiveOr(profile, kKeyPieceTimeout, 60));
    config.net.maxPackageBytes =
        static_cast<std::size_t>(PositiveOr(profile, kKeyMaxPackageSize, 64 << 20));
    config.net.lockWaitTimeout = std::chrono::seconds(PositiveOr(profile, kKeyLockWaitTimeout, 30));
    config.net.transactionIdleTimeout =
        std::chrono::seconds(PositiveOr(profile, kKeyTransactionIdleTimeout, 60));
    config.net.maxPackageBytesBeforeLogin =
        static_cast<std::size_t>(PositiveOr(profile, kKeyMaxPackageSizeBeforeLogin, 64 << 10));
    config.net.incompleteBudgetBytes =
        static_cast<std::size_t>(PositiveOr(profile, kKeyIncompleteRequestBudget, 256 << 20));
    // 0 turns a connection limit off.
    config.net.maxConnections = static_cast<std::size_t>(
        std::max(0, profile.GetInt(kServerSection, kKeyMaxConnections, 10000)));
    config.net.maxConnectionsPerAddress = static_cast<std::size_t>(
        std::max(0, profile.GetInt(kServerSection, kKeyMaxConnectionsPerAddress, 2000)));
    config.net.poolIdleTimeout =
        std::chrono::seconds(PositiveOr(profile, kKeyPoolIdleTimeout, 300));
    config.net.proxyProtocolFrom = BalancersOf(profile);
    const int readers = profile.GetInt(kServerSection, kKeyReaderThreads, kDefaultReaderThreads);
    config.net.readerThreads = static_cast<std::size_t>(std::min(
        readers < 0 ? kDefaultReaderThreads : readers, static_cast<int>(kMaxReaderThreads)));
    config.net.writerLanes = WriterLanesOf(profile);
    config.timerInterval = std::chrono::seconds(PositiveOr(profile, kKeyTimerInterval, 60));
    config.metricsListen =
        profile.GetString(kServerSection, kKeyMetricsListen, kDefaultMetricsListen).ToUtf8();
    config.nodeNotices = profile.GetInt(kServerSection, kKeyNodeNotices, 1) != 0;
    return config;
}

ServerPaths ServerPaths::For(const std::filesystem::path& home) {
    return {home, home / "Attachments", home / "Forms", home / "Reports", home / "Temp"};
}

CServiceModule::CServiceModule(ServerConfig config, SessionDispatcher* dispatcher)
    : config_(std::move(config)), dispatcher_(dispatcher ? dispatcher : &loggedOut_) {}

CServiceModule::~CServiceModule() = default;

void CServiceModule::RequestStop() {
    std::lock_guard lock(stopMutex_);
    stopRequested_ = true;
    if (stop_) stop_->RequestStop();
}

SocketServerSettings CServiceModule::NetSettings() {
    SocketServerSettings net = config_.net;
    // Nothing can be told durable any more: the service stops with a failure, for its manager to
    // start it again on what the disk holds.
    net.onLogSyncFailed = [this] {
        {
            std::lock_guard lock(stopMutex_);
            failed_ = true;
        }
        RequestStop();
    };
    // A reader only reads, and may wait for the database: it is not the worker.
    net.readerOpener = [profile = config_.profile, clock = config_.clock](Connection& c) {
        const Profile settings(CString::FromUtf8(profile.string()));
        ConnectionOptions options = ProfileConnectionOptions(settings, clock);
        options.readOnly = true;
        options.lockTimeout.reset();
        c.SetOptions(options);
        c.Open(settings.GetString(kServerSection, kKeyConnectionString));
    };
    return net;
}

ConnectionPool::Opener CServiceModule::PoolOpener() const {
    return [profile = config_.profile, clock = config_.clock](Connection& c) {
        // The connection string is read afresh for every connection the pool opens.
        const Profile settings(CString::FromUtf8(profile.string()));
        c.SetOptions(ProfileConnectionOptions(settings, clock));
        c.Open(settings.GetString(kServerSection, kKeyConnectionString));
    };
}

std::string CServiceModule::CheckDatabase() const {
    try {
        const Profile settings(CString::FromUtf8(config_.profile.string()));
        ConnectionOptions options = ProfileConnectionOptions(settings, config_.clock);
        // Only a look: nothing created, nothing installed, nothing written, no wait for a lock.
        options.createDatabase = false;
        options.installSupportObjects = false;
        options.readOnly = true;
        options.lockTimeout = std::chrono::milliseconds(0);
        Connection c;
        c.SetOptions(options);
        c.Open(settings.GetString(kServerSection, kKeyConnectionString));
        c.Execute(u"SELECT 1");
        return std::string();
    } catch (const std::exception&) {
        // What the database said may name the connection's parameters: the reply says no more.
        return "the database does not answer";
    }
}

std::unique_ptr<NodeListener> CServiceModule::StartNodeListener() {
    const Profile settings(CString::FromUtf8(config_.profile.string()));
    const auto parts =
        ParseConnectionString(settings.GetString(kServerSection, kKeyConnectionString).ToUtf8());
    std::string driver = parts.count("driver") ? parts.at("driver") : std::string();
    for (char& c : driver) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    const bool postgres = driver == "postgresql" || driver == "postgres" || driver == "pgsql";
    SetNodeNotices(postgres && config_.nodeNotices);
    if (!NodeNoticesOn()) return nullptr;
    auto listener = std::make_unique<NodeListener>(
        [profile = config_.profile, clock = config_.clock](Connection& c) {
            OpenNodeListenerConnection(Profile(CString::FromUtf8(profile.string())), clock, c);
        },
        *dispatcher_, settings.GetString(kServerSection, kKeyNodeName).Trim().ToUtf8());
    if (nodeNameHolder_) listener->Adopt(std::move(nodeNameHolder_));
    listener->Start();
    return listener;
}

void OpenNodeListenerConnection(const Profile& profile, const RuntimeClock* clock, Connection& c) {
    ConnectionOptions options = ProfileConnectionOptions(profile, clock);
    options.createDatabase = false;
    options.installSupportObjects = false;
    // It listens and holds the node's name: a lost session is made again by the listener alone.
    options.keepSession = true;
    c.SetOptions(options);
    c.Open(NodeListener::ListenerConnectionString(
        profile.GetString(kServerSection, kKeyConnectionString)));
}

std::unique_ptr<metrics::MetricsEndpoint> CServiceModule::StartMetrics() {
    if (!config_.metricsListen) return nullptr;
    metrics::ListenSetting listen;
    if (!metrics::ParseListenSetting(*config_.metricsListen, listen)) {
        const std::string strings[] = {*config_.metricsListen, "not address:port nor off"};
        LogEvent(kEventMetricsNotServed, {}, strings);
        return nullptr;
    }
    metrics::SetCounting(listen.on);
    if (!listen.on) return nullptr;
    metrics::MetricsEndpointOptions options;
    options.host = listen.host;
    options.port = listen.port;
    // The performance items are read as sa reads them, on a read-only connection of their own.
    perfItems_ = std::make_unique<PerfItemsMetrics>(
        *dispatcher_,
        [profile = config_.profile, clock = config_.clock](Connection& c) {
            const Profile settings(CString::FromUtf8(profile.string()));
            ConnectionOptions readOnly = ProfileConnectionOptions(settings, clock);
            readOnly.readOnly = true;
            readOnly.lockTimeout.reset();
            c.SetOptions(readOnly);
            c.Open(settings.GetString(kServerSection, kKeyConnectionString));
        },
        kPerfItemsFresh);
    options.render = [this] {
        metrics::TextWriter out;
        TheServerMetrics().Write(out, server_.get());
        perfItems_->Write(out);
        return out.Take();
    };
    options.readiness = [this] { return CheckDatabase(); };
    auto endpoint = std::make_unique<metrics::MetricsEndpoint>(std::move(options));
    try {
        endpoint->Start();
    } catch (const std::exception& e) {
        const std::string strings[] = {*config_.metricsListen, e.what()};
        LogEvent(kEventMetricsNotServed, {}, strings);
        endpoint.reset();
        perfItems_.reset();
        return nullptr;
    }
    return endpoint;
}

int CServiceModule::Run() {
    // The folders are named here and created by set-up (or the run script), not by the server.
    paths_ = ServerPaths::For(config_.home);

    {
        std::lock_guard lock(stopMutex_);
        stop_ = std::make_unique<StopSignal>();
        if (!stop_->Ok()) {
            LogEventWithError(kEventNoControlHandler, stop_->Error());
            stop_.reset();
            return 1;
        }
        if (stopRequested_) stop_->RequestStop();
    }

    // Before the first request: every commit from now on is announced to the other nodes.
    std::unique_ptr<NodeListener> nodes = StartNodeListener();
    server_ = std::make_unique<SocketServer>(NetSettings(), *dispatcher_, PoolOpener());
    if (!server_->StartListener()) {
        server_.reset();
        return 1;
    }
    if (!server_->StartWorker()) {
        server_->StopListener();
        server_.reset();
        return 1;
    }
    CTimerThread timer(kTimerSlot, timerPass_, config_.timerInterval);
    if (!timer.Start()) {
        server_->StopListener();  // stops the worker first
        server_.reset();
        return 1;
    }

    std::unique_ptr<metrics::MetricsEndpoint> metricsEndpoint = StartMetrics();
    LogEvent(kEventServerStarted);
    if (config_.foreground && metricsEndpoint)
        std::fprintf(stderr, "kaServer: metrics on %s\n", metricsEndpoint->Address().c_str());
    if (config_.foreground) {
        std::fprintf(stderr, "kaServer: serving on %s:%d, home %s, profile %s (Ctrl-C stops)\n",
                     config_.net.bindAddress.empty() ? "*" : config_.net.bindAddress.c_str(),
                     server_->Port(), config_.home.c_str(), config_.profile.c_str());
    }
    if (onServing_) onServing_(server_->Port());

    stop_->Wait([](int) { LogEvent(kEventUnknownControl); });

    metricsEndpoint.reset();  // it reads the socket server's counts
    perfItems_.reset();       // its reads run through the dispatcher

    server_->StopWorker();
    server_->StopListener();
    timer.Stop();
    server_.reset();
    nodes.reset();
    SetNodeNotices(false);
    {
        std::lock_guard lock(stopMutex_);
        stop_.reset();
    }
    LogEvent(kEventServerStopped);
    std::lock_guard lock(stopMutex_);
    return failed_ ? 1 : 0;
}

}  // namespace tessaron::server
