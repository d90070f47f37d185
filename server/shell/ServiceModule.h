// CServiceModule: start-up, serving and shutdown of the server process.
//
// Start-up, in this order: the server folder paths and the message catalog, the stop handler
// (SIGTERM, SIGINT), the listener with the first pooled database connections, the worker thread
// (slot 0), the timer thread (slot 1), the metrics endpoint (MetricsListen; one that cannot start
// is logged and the server serves without it) with the thread that reads the performance items
// for it (kMetricsSlot); then event 0x40004E21 and the wait for a stop. A
// step that fails logs its event, undoes what was set up before it and makes Run return 1.
// Shutdown, in this order: the metrics endpoint and its reads, the worker (the request that runs
// finishes; every client connection closes, its explicit transaction rolled back), the listener and
// the pooled connections, the timer thread (joined); then event 0x40004E22.
//
// Thread safety: Run on the main thread; RequestStop from any thread.
#pragma once

#include <chrono>
#include <cstddef>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "platform/time/Clock.h"
#include "server/dispatch/SessionDispatcher.h"
#include "server/shell/NodeListener.h"
#include "server/shell/SocketServer.h"
#include "server/shell/TimerThread.h"
#include "server/sql/ConnectionPool.h"

namespace tessaron {
class Profile;
class StopSignal;
}  // namespace tessaron

namespace tessaron::metrics {
class MetricsEndpoint;
}  // namespace tessaron::metrics

namespace tessaron::server {

class PerfItemsMetrics;

// Profile settings of the server (section TessaronServer), with their defaults.
inline constexpr const char16_t* kServerSection = u"TessaronServer";
inline constexpr const char16_t* kKeyConnectionString = u"DBCN";
inline constexpr const char16_t* kKeyIdleTimeout = u"IdleTimeout";          // seconds, 600
inline constexpr const char16_t* kKeyPieceTimeout = u"PieceTimeout";        // seconds, 60
inline constexpr const char16_t* kKeyMaxPackageSize = u"MaxPackageSize";    // bytes, 64 MiB
inline constexpr const char16_t* kKeyLockWaitTimeout = u"LockWaitTimeout";  // seconds, 30
inline constexpr const char16_t* kKeyTransactionIdleTimeout = u"TransactionIdleTimeout";  // s, 60
inline constexpr const char16_t* kKeyMaxPackageSizeBeforeLogin =
    u"MaxPackageSizeBeforeLogin";  // bytes, 64 KiB
inline constexpr const char16_t* kKeyIncompleteRequestBudget =
    u"IncompleteRequestBudget";  // bytes over all connections, 256 MiB
inline constexpr const char16_t* kKeyMaxConnections = u"MaxConnections";  // clients, 10000; 0 none
inline constexpr const char16_t* kKeyMaxConnectionsPerAddress =
    u"MaxConnectionsPerAddress";  // clients, 2000; 0 none
// TCP balancers whose connections begin with a PROXY header naming the client's address
// (addresses separated by commas or blanks); empty or missing: none.
inline constexpr const char16_t* kKeyProxyProtocolFrom = u"ProxyProtocolFrom";
inline constexpr const char16_t* kKeyPoolIdleTimeout = u"PoolIdleTimeout";  // seconds, 300
// Reader threads for long reads (statistics, long lists), each with a read-only connection of
// its own; 0 serves every request on the worker. Missing or negative: the default; at most 16.
inline constexpr const char16_t* kKeyReaderThreads = u"ReaderThreads";
inline constexpr int kDefaultReaderThreads = 2;
// PostgreSQL: writer lanes, the writes of different sessions run at once, each committing on a
// connection of its own; missing, 0 or 1: the worker runs every write; negative: twice the cores;
// at most 13. SQLite has one writer and ignores it.
inline constexpr const char16_t* kKeyWriterLanes = u"WriterLanes";
// SQLite only: each connection's page cache and the memory map of the database file (MiB).
inline constexpr const char16_t* kKeyCacheSizeMiB = u"CacheSizeMiB";  // 16
inline constexpr const char16_t* kKeyMmapSizeMiB = u"MmapSizeMiB";    // 256
inline constexpr int kDefaultCacheSizeMiB = 16;
inline constexpr int kDefaultMmapSizeMiB = 256;
// The time between two cycles of the timer thread, in seconds (60).
inline constexpr const char16_t* kKeyTimerInterval = u"TimerInterval";
// Where the metrics and health checks are served (server/shell/ServerMetrics.h):
// "address:port", loopback by default; "off" serves none and counts nothing.
inline constexpr const char16_t* kKeyMetricsListen = u"MetricsListen";
inline constexpr const char16_t* kDefaultMetricsListen = u"127.0.0.1:9710";
// PostgreSQL: 1 (the default) when other nodes may share the database: this node announces
// what its commits change, listens to the others' (NodeListener.h) and reads from the database
// what decides who may do what; 0 for a server alone on its database. SQLite ignores it.
inline constexpr const char16_t* kKeyNodeNotices = u"NodeNotices";
// How long the performance items read for the metrics serve scrapes before they are read again.
inline constexpr std::chrono::seconds kPerfItemsFresh{15};

// The options of the server's database connections (ServerConnectionOptions) with the page cache
// and memory map of the profile: a missing or negative value gives the default, 0 SQLite's own.
ConnectionOptions ProfileConnectionOptions(const Profile& profile, const RuntimeClock* clock);

struct ServerConfig {
    std::filesystem::path home;  // the server folders live here
    std::filesystem::path profile;
    SocketServerSettings net;
    bool foreground = true;  // says where it serves on standard error
    std::chrono::milliseconds timerInterval = std::chrono::seconds(60);
    // The server's "now": what GETDATE reads on the connections it opens (not owned).
    const RuntimeClock* clock = &GetSystemClock();
    // The MetricsListen setting; none (a server built by a test): no endpoint, counting as it is.
    std::optional<std::string> metricsListen;
    // The NodeNotices setting (PostgreSQL only).
    bool nodeNotices = true;

    // Reads the time-outs, the size limits and the budget from the profile (a missing or
    // non-positive value gives the default); home, port and address are the caller's.
    static ServerConfig FromProfile(const Profile& profile);
};

// The server folders under the home, as the file system names them.
struct ServerPaths {
    std::filesystem::path home, attachments, forms, reports, temp;
    static ServerPaths For(const std::filesystem::path& home);
};

class CServiceModule {
public:
    // The dispatcher serves the requests (not owned); null: every request is refused as from a
    // session that has not logged in.
    explicit CServiceModule(ServerConfig config, SessionDispatcher* dispatcher = nullptr);
    ~CServiceModule();

    // Called once start-up is complete, with the listening port (tests, the run script).
    void SetOnServing(std::function<void(int port)> onServing) {
        m_onServing = std::move(onServing);
    }
    // The timer thread's pass (none by default).
    void SetTimerPass(CTimerThread::Pass pass) { m_timerPass = std::move(pass); }

    // Start-up, serving until a stop, shutdown. 0 after a clean stop, 1 when start-up failed or
    // the server stopped itself because it could not make its commits durable.
    int Run();
    void RequestStop();

    const ServerPaths& Paths() const { return m_paths; }
    // The socket server while Run serves (tests look at the pool).
    const SocketServer* Server() const { return m_server.get(); }

private:
    // The socket server's settings from the configuration, and the opener of its connections.
    SocketServerSettings NetSettings();
    ConnectionPool::Opener PoolOpener() const;
    // The metrics endpoint of the MetricsListen setting, serving; null when it is off or could not
    // start (logged: the server serves without it).
    std::unique_ptr<metrics::MetricsEndpoint> StartMetrics();
    // Empty when a connection of its own opens on the database and a statement runs; else why not.
    std::string CheckDatabase() const;
    // The listener of the other nodes, started, where the database is PostgreSQL's and the
    // setting asks for it; null otherwise.
    std::unique_ptr<NodeListener> StartNodeListener();

    ServerConfig m_config;
    ServerPaths m_paths;
    LoggedOutDispatcher m_loggedOut;
    SessionDispatcher* m_dispatcher;
    std::function<void(int)> m_onServing;
    CTimerThread::Pass m_timerPass;
    std::mutex m_stopMutex;
    bool m_stopRequested = false;
    bool m_failed = false;  // stopped by the server itself (SocketServerSettings::onLogSyncFailed)
    std::unique_ptr<StopSignal> m_stop;
    std::unique_ptr<SocketServer> m_server;
    std::unique_ptr<PerfItemsMetrics> m_perfItems;  // with the metrics endpoint
};

}  // namespace tessaron::server
