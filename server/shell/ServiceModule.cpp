/*
 * Turns the server's profile into settings and runs the server process from start-up to shutdown.
 * FromProfile replaces or limits values outside their range, and Run then builds the parts in
 * order, blocks until a stop is asked for, and takes them down again. The functions that open
 * database connections hold the profile's path, not its contents, and read it again at each
 * opening, so a changed connection string applies to later connections while open ones keep
 * theirs. Stop requests may come from other threads, so the stop signal and the two stop flags are
 * guarded by one mutex.
 */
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
#include "server/store/NodeNotices.h"

namespace tessaron::server {

// Starts from the server's common options and sets only the two SQLite sizes. The openers below
// then change the result for their own use, such as read-only or without a lock time-out.
ConnectionOptions ProfileConnectionOptions(const Profile& profile, const RuntimeClock* clock) {
    ConnectionOptions options = ServerConnectionOptions(clock);
    // Unlike PositiveOr, this lets 0 through, as 0 has a meaning of its own here: -5 gives the
    // fallback, 0 stays 0.
    const auto size = [&](const char16_t* key, int fallback) {
        const int value = profile.GetInt(kServerSection, key, fallback);
        return value < 0 ? fallback : value;
    };
    options.cacheSizeMiB = size(kKeyCacheSizeMiB, kDefaultCacheSizeMiB);
    options.mmapSizeMiB = size(kKeyMmapSizeMiB, kDefaultMmapSizeMiB);
    return options;
}

namespace {

// For settings where 0 makes no sense as a value: missing, 0 and negative all give the fallback.
int PositiveOr(const Profile& profile, const char16_t* key, int fallback) {
    const int value = profile.GetInt(kServerSection, key, fallback);
    return value > 0 ? value : fallback;
}

// Whether the profile's database is PostgreSQL (by the driver its connection string names).
bool OnPostgres(const Profile& profile) {
    auto params =
        ParseConnectionString(profile.GetString(kServerSection, kKeyConnectionString).ToUtf8());
    // The index operator adds an empty entry when the string names no driver, so such a profile
    // counts as not PostgreSQL.
    std::string driver = params["driver"];
    // The cast to unsigned char is needed because tolower is undefined for negative values, which
    // a plain char may hold for bytes beyond ASCII.
    for (char& c : driver) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return driver == "postgresql" || driver == "postgres" || driver == "pgsql";
}

// On PostgreSQL, twice the cores unless the profile says otherwise (any negative number: the
// same): a lane waits for the database most of the time. SQLite has one writer.
std::size_t WriterLanesOf(const Profile& profile) {
    if (!OnPostgres(profile)) return 0;
    int lanes = profile.GetInt(kServerSection, kKeyWriterLanes, -1);
    // hardware_concurrency may return 0 when the number is unknown; taking at least 1 then gives
    // two lanes. Four cores give eight, and the limit below cuts whatever is too many.
    if (lanes < 0) lanes = 2 * static_cast<int>(std::max(1u, std::thread::hardware_concurrency()));
    return std::min(static_cast<std::size_t>(lanes), kMaxWriterLanes);
}

// ProxyProtocolFrom: the balancers' addresses; what is no address is left out (and logged), so
// that a typing error never lets a stranger name its address.
std::vector<std::string> BalancersOf(const Profile& profile) {
    const std::string text = profile.GetString(kServerSection, kKeyProxyProtocolFrom).ToUtf8();
    std::vector<std::string> balancers;
    // Each separator ends an entry, so a comma followed by a blank yields an empty entry between
    // them, which is skipped. For "a, b" the entries are "a", "" and "b". At the end of the text,
    // end is the size, and start = end + 1 ends the loop.
    for (std::size_t start = 0; start < text.size();) {
        std::size_t end = text.find_first_of(", \t", start);
        if (end == std::string::npos) end = text.size();
        const std::string entry = text.substr(start, end - start);
        if (!entry.empty()) {
            // The normalized form is what is kept; an empty result means that the entry is no
            // address.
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

// The profile is read once for these settings, so a change to them needs a new configuration. The
// database settings are the exception, since only the path is kept for them.
ServerConfig ServerConfig::FromProfile(const Profile& profile) {
    ServerConfig config;
    config.profile = profile.Path().ToUtf8();
    config.net.idleTimeout = std::chrono::seconds(PositiveOr(profile, kKeyIdleTimeout, 600));
    config.net.pieceTimeout = std::chrono::seconds(PositiveOr(profile, kKeyPieceTimeout, 60));
    // The sizes are computed as int: 64 << 20 is 67,108,864 bytes, and the largest default, 256 <<
    // 20, is 268,435,456, still within its range.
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
    // A negative number is raised to 0 and so turns the limit off; it does not bring back the
    // default, as it does for the time-outs.
    config.net.maxConnectionsPerAddress = static_cast<std::size_t>(
        std::max(0, profile.GetInt(kServerSection, kKeyMaxConnectionsPerAddress, 2000)));
    config.net.poolIdleTimeout =
        std::chrono::seconds(PositiveOr(profile, kKeyPoolIdleTimeout, 300));
    config.net.proxyProtocolFrom = BalancersOf(profile);
    // Here 0 is kept, and only a negative number gives the default: -1 becomes 2 readers, 0 stays
    // 0, and a number above kMaxReaderThreads is cut to it.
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

// Only puts the paths together; nothing is looked up or created on disk.
ServerPaths ServerPaths::For(const std::filesystem::path& home) {
    return {home, home / "Attachments", home / "Forms", home / "Reports", home / "Temp"};
}

// m_dispatcher is never null: without a dispatcher it points to the module's own m_loggedOut. A
// dispatcher that is passed in must outlive the module.
CServiceModule::CServiceModule(ServerConfig config, SessionDispatcher* dispatcher)
    : m_config(std::move(config)), m_dispatcher(dispatcher ? dispatcher : &m_loggedOut) {}

// Defined here because the header only declares StopSignal and PerfItemsMetrics, and a unique_ptr
// needs the full type to delete its object.
CServiceModule::~CServiceModule() = default;

// Works at any time: before Run has made the signal, the flag alone records the request and Run
// passes it on; after shutdown has dropped the signal, only the flag is set.
void CServiceModule::RequestStop() {
    std::lock_guard lock(m_stopMutex);
    m_stopRequested = true;
    if (m_stop) m_stop->RequestStop();
}

SocketServerSettings CServiceModule::NetSettings() {
    SocketServerSettings net = m_config.net;
    // Nothing can be told durable any more: the service stops with a failure, for its manager to
    // start it again on what the disk holds.
    net.onLogSyncFailed = [this] {
        {
            // The inner block must release the mutex before RequestStop takes it again, as a
            // std::mutex cannot be locked twice by one thread. The failure is recorded before the
            // stop, so that Run sees it when it chooses its return value.
            std::lock_guard lock(m_stopMutex);
            m_failed = true;
        }
        RequestStop();
    };
    // A reader only reads, and may wait for the database: it is not the worker.
    net.readerOpener = [profile = m_config.profile, clock = m_config.clock](Connection& c) {
        const Profile settings(CString::FromUtf8(profile.string()));
        ConnectionOptions options = ProfileConnectionOptions(settings, clock);
        options.readOnly = true;
        // Clears the lock time-out that the common options may carry, so a read is not cut short
        // by it.
        options.lockTimeout.reset();
        c.SetOptions(options);
        c.Open(settings.GetString(kServerSection, kKeyConnectionString));
    };
    return net;
}

// The opener holds copies of the path and the clock pointer and nothing of the module itself. The
// clock is not owned, so it must live as long as connections are opened.
ConnectionPool::Opener CServiceModule::PoolOpener() const {
    return [profile = m_config.profile, clock = m_config.clock](Connection& c) {
        // The connection string is read afresh for every connection the pool opens.
        const Profile settings(CString::FromUtf8(profile.string()));
        c.SetOptions(ProfileConnectionOptions(settings, clock));
        c.Open(settings.GetString(kServerSection, kKeyConnectionString));
    };
}

// An empty result means that the database answered; other text is the reason it did not. The
// metrics endpoint uses this as its readiness check. It opens a connection of its own, so a check
// takes none from the pool.
std::string CServiceModule::CheckDatabase() const {
    try {
        const Profile settings(CString::FromUtf8(m_config.profile.string()));
        ConnectionOptions options = ProfileConnectionOptions(settings, m_config.clock);
        // Only a look: nothing created, nothing installed, nothing written, no wait for a lock.
        options.createDatabase = false;
        options.installSupportObjects = false;
        options.readOnly = true;
        options.lockTimeout = std::chrono::milliseconds(0);
        Connection c;
        c.SetOptions(options);
        c.Open(settings.GetString(kServerSection, kKeyConnectionString));
        // Needs no table, so it tests the connection and not the state of the schema.
        c.Execute(u"SELECT 1");
        return std::string();
    } catch (const std::exception&) {
        // What the database said may name the connection's parameters: the reply says no more.
        return "the database does not answer";
    }
}

std::unique_ptr<NodeListener> CServiceModule::StartNodeListener() {
    const Profile settings(CString::FromUtf8(m_config.profile.string()));
    const auto parts =
        ParseConnectionString(settings.GetString(kServerSection, kKeyConnectionString).ToUtf8());
    // The map is const here, so a missing driver must be asked for with count; at would throw.
    std::string driver = parts.count("driver") ? parts.at("driver") : std::string();
    for (char& c : driver) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    const bool postgres = driver == "postgresql" || driver == "postgres" || driver == "pgsql";
    // Set in both cases, so the process-wide switch always follows this start's settings. It is
    // set before the listener starts and before the socket server exists, so the first commit
    // already finds it.
    SetNodeNotices(postgres && m_config.nodeNotices);
    if (!NodeNoticesOn()) return nullptr;
    auto listener = std::make_unique<NodeListener>(
        [profile = m_config.profile, clock = m_config.clock](Connection& c) {
            const Profile current(CString::FromUtf8(profile.string()));
            ConnectionOptions options = ProfileConnectionOptions(current, clock);
            // The listener only joins a database that is already there: it neither creates one nor
            // installs anything in it.
            options.createDatabase = false;
            options.installSupportObjects = false;
            c.SetOptions(options);
            c.Open(NodeListener::ListenerConnectionString(
                current.GetString(kServerSection, kKeyConnectionString)));
        },
        *m_dispatcher);
    listener->Start();
    return listener;
}

// Must run after m_server is made, because the render function reads it. The result is null in
// three cases: no setting, "off", or a failure, which is logged and does not stop the server.
std::unique_ptr<metrics::MetricsEndpoint> CServiceModule::StartMetrics() {
    if (!m_config.metricsListen) return nullptr;
    metrics::ListenSetting listen;
    if (!metrics::ParseListenSetting(*m_config.metricsListen, listen)) {
        const std::string strings[] = {*m_config.metricsListen, "not address:port nor off"};
        LogEvent(kEventMetricsNotServed, {}, strings);
        return nullptr;
    }
    // Switches the counting itself, not just the endpoint: with "off", RequestCounts::Done returns
    // at its first line.
    metrics::SetCounting(listen.on);
    if (!listen.on) return nullptr;
    metrics::MetricsEndpointOptions options;
    options.host = listen.host;
    options.port = listen.port;
    // The performance items are read as sa reads them, on a read-only connection of their own.
    m_perfItems = std::make_unique<PerfItemsMetrics>(
        *m_dispatcher,
        [profile = m_config.profile, clock = m_config.clock](Connection& c) {
            const Profile settings(CString::FromUtf8(profile.string()));
            ConnectionOptions readOnly = ProfileConnectionOptions(settings, clock);
            readOnly.readOnly = true;
            readOnly.lockTimeout.reset();
            c.SetOptions(readOnly);
            c.Open(settings.GetString(kServerSection, kKeyConnectionString));
        },
        kPerfItemsFresh);
    // Both functions hold `this` and read m_server and m_perfItems at each call, so the endpoint
    // must be gone before either of them is; Run's shutdown keeps that order.
    options.render = [this] {
        metrics::TextWriter out;
        TheServerMetrics().Write(out, m_server.get());
        m_perfItems->Write(out);
        return out.Take();
    };
    options.readiness = [this] { return CheckDatabase(); };
    auto endpoint = std::make_unique<metrics::MetricsEndpoint>(std::move(options));
    try {
        endpoint->Start();
    } catch (const std::exception& e) {
        const std::string strings[] = {*m_config.metricsListen, e.what()};
        LogEvent(kEventMetricsNotServed, {}, strings);
        // The endpoint goes first, as its render function uses the performance items.
        endpoint.reset();
        m_perfItems.reset();
        return nullptr;
    }
    return endpoint;
}

// Each failed step stops what the steps before it started and returns 1. The node listener and the
// timer are locals, so leaving the function destroys them as well.
int CServiceModule::Run() {
    // The folders are named here and created by set-up (or the run script), not by the server.
    m_paths = ServerPaths::For(m_config.home);

    {
        // Made under the mutex, as RequestStop may look at the pointer from another thread at this
        // moment.
        std::lock_guard lock(m_stopMutex);
        m_stop = std::make_unique<StopSignal>();
        if (!m_stop->Ok()) {
            LogEventWithError(kEventNoControlHandler, m_stop->Error());
            m_stop.reset();
            return 1;
        }
        // Hands on a stop that was asked for before the signal existed; without this it would be
        // lost and the wait below would go on.
        if (m_stopRequested) m_stop->RequestStop();
    }

    // Before the first request: every commit from now on is announced to the other nodes.
    std::unique_ptr<NodeListener> nodes = StartNodeListener();
    m_server = std::make_unique<SocketServer>(NetSettings(), *m_dispatcher, PoolOpener());
    if (!m_server->StartListener()) {
        m_server.reset();
        return 1;
    }
    if (!m_server->StartWorker()) {
        m_server->StopListener();
        m_server.reset();
        return 1;
    }
    CTimerThread timer(kTimerSlot, m_timerPass, m_config.timerInterval);
    if (!timer.Start()) {
        m_server->StopListener();  // stops the worker first
        m_server.reset();
        return 1;
    }

    std::unique_ptr<metrics::MetricsEndpoint> metricsEndpoint = StartMetrics();
    LogEvent(kEventServerStarted);
    if (m_config.foreground && metricsEndpoint)
        std::fprintf(stderr, "kaServer: metrics on %s\n", metricsEndpoint->Address().c_str());
    if (m_config.foreground) {
        std::fprintf(stderr, "kaServer: serving on %s:%d, home %s, profile %s (Ctrl-C stops)\n",
                     m_config.net.bindAddress.empty() ? "*" : m_config.net.bindAddress.c_str(),
                     m_server->Port(), m_config.home.c_str(), m_config.profile.c_str());
    }
    // Called on Run's own thread before the wait, with the port really in use. It should return
    // soon, since the wait starts only afterwards.
    if (m_onServing) m_onServing(m_server->Port());

    // Blocks here for the whole time of serving. The function passed in only logs a control that
    // is not known.
    m_stop->Wait([](int) { LogEvent(kEventUnknownControl); });

    metricsEndpoint.reset();  // it reads the socket server's counts
    m_perfItems.reset();      // its reads run through the dispatcher

    // The worker stops before the listener and the pool go, so a running request can still finish
    // on its connection.
    m_server->StopWorker();
    m_server->StopListener();
    timer.Stop();
    m_server.reset();
    // By now the worker and the timer have stopped, so the switch for the notices can be turned
    // off without a commit of theirs going unannounced.
    nodes.reset();
    SetNodeNotices(false);
    {
        // Dropped under the mutex, so a late RequestStop finds either a live signal or null, never
        // one being destroyed.
        std::lock_guard lock(m_stopMutex);
        m_stop.reset();
    }
    LogEvent(kEventServerStopped);
    // m_failed is written by whichever thread met the failed log sync, so it is read under the
    // same mutex.
    std::lock_guard lock(m_stopMutex);
    return m_failed ? 1 : 0;
}

}  // namespace tessaron::server
