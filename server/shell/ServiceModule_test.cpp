/*
 * Exercises the server module from start to stop over a real loopback socket, the timer thread on
 * its own, and the way profile settings become connection options and server configuration. The
 * two tests that call Run use a shared base configuration and check the exact list of events
 * written to the log. The profile tests are tables: each row is written as an ini file in a fresh
 * temporary folder, loaded as a Profile and compared with the values the row expects, so no row
 * sees another's settings.
 */
#include "server/shell/ServiceModule.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <condition_variable>
#include <fstream>
#include <future>
#include <mutex>
#include <thread>
#include <vector>

#include "foundation/protocol/ProtocolCodes.h"
#include "platform/config/Profile.h"
#include "platform/fs/testing/TempFolder.h"
#include "platform/log/EventLog.h"
#include "platform/net/testing/LoopbackPort.h"
#include "server/dispatch/ServerEvents.h"

namespace tessaron::server {

namespace {

// Records the ids of the events written while it lives.
class EventRecorder {
public:
    // The observer is in place before the source opens, so events written from then on are
    // recorded. It captures this, so the recorder must stay at one address while it lives.
    EventRecorder() {
        SetEventObserverForTesting([this](const EventRecord& r) {
            std::lock_guard lock(m_mutex);
            m_ids.push_back(r.id);
        });
        OpenEventSource("kaServer-test", false);
    }
    // Clears the observer before the members go, as its lambda would otherwise write to a
    // destroyed vector.
    ~EventRecorder() {
        CloseEventSource();
        SetEventObserverForTesting({});
    }
    // Returns a copy made under the lock, so the caller can compare it while other threads still
    // log.
    std::vector<DWORD> Ids() {
        std::lock_guard lock(m_mutex);
        return m_ids;
    }

private:
    // Guards m_ids: events may be written on the module's threads while the test reads them.
    std::mutex m_mutex;
    std::vector<DWORD> m_ids;
};

// Listens on loopback only. Port 0 lets the system pick a free port, while a fixed port lets a
// test provoke a clash. The 5 ms timer interval keeps timer passes frequent within a short test.
ServerConfig TestConfig(int port) {
    ServerConfig config;
    config.home = ::testing::TempDir();
    config.profile = ::testing::TempDir() + "/no-such-profile.ini";  // no database: unopened
    config.net.bindAddress = "127.0.0.1";
    config.net.port = port;
    config.foreground = false;
    config.timerInterval = std::chrono::milliseconds(5);
    return config;
}

TEST(ServiceModuleTest, StartsServesAndStopsInOrder) {
    EventRecorder events;
    CServiceModule module(TestConfig(0));
    // Carries the bound port from the serving callback to the test thread. A promise takes one
    // value, so a second call of the callback would throw.
    std::promise<int> serving;
    module.SetOnServing([&](int port) { serving.set_value(port); });
    std::atomic<int> passes = 0;
    module.SetTimerPass([&](int slot, std::stop_token) {
        EXPECT_EQ(slot, kTimerSlot);
        ++passes;
    });
    // Run does not return until the module stops, so it gets a thread of its own and its exit code
    // comes back through the future.
    auto run = std::async(std::launch::async, [&] { return module.Run(); });
    const int port = serving.get_future().get();
    EXPECT_EQ(module.Paths().forms, std::filesystem::path(::testing::TempDir()) / "Forms");

    // A connected client is refused as not logged in, over the real socket.
    testing::LoopbackSocket client(static_cast<unsigned>(port));
    ASSERT_TRUE(client.Connected());
    const BYTE request[26] = {0x42, 0, 0x50, 0, 0x53, 0,    26,   0,    0, 0, 1, 0, 0,
                              0,    0, 0,    0, 0,    0x60, 0x99, 0x39, 0, 0, 0, 0, 0};
    ASSERT_TRUE(client.SendAll(request, sizeof request));
    // The reply is read in two steps because its full length is known only from its first 26
    // bytes. Both numbers are stored low byte first: the length in bytes 6 and 7, the code in
    // bytes 18 to 20. Length bytes 44 and 1 would mean 44 + 256 = 300, leaving 274 bytes to
    // receive.
    std::vector<BYTE> reply(26);
    ASSERT_TRUE(client.ReceiveExactly(reply.data(), 26));
    EXPECT_EQ(reply[18] | reply[19] << 8 | reply[20] << 16, protocol::kReplyError);
    const std::size_t length = reply[6] | reply[7] << 8;
    ASSERT_GT(length, 26u);
    // Growing the vector keeps the 26 bytes already read; the rest is received behind them.
    reply.resize(length);
    ASSERT_TRUE(client.ReceiveExactly(reply.data() + 26, length - 26));

    module.RequestStop();
    // Waits for Run to end, so the event list below is complete. Comparing the whole list also
    // shows that no error was logged between start and stop.
    EXPECT_EQ(run.get(), 0);
    EXPECT_TRUE(client.WaitForPeerClose());  // shutdown closed the client's connection
    EXPECT_EQ(events.Ids(), (std::vector<DWORD>{kEventServerStarted, kEventServerStopped}));
}

TEST(TimerThreadTest, StopReachesThePassThatRuns) {
    std::promise<void> entered;
    bool sawStop = false;
    // Declared after the promise and the flag its pass refers to, so it is destroyed before them.
    CTimerThread timer(
        kTimerSlot,
        [&](int, std::stop_token stop) {
            entered.set_value();
            // A pass in the middle of its work: it ends when its stop token says so.
            std::mutex mutex;
            std::condition_variable_any wake;
            std::unique_lock lock(mutex);
            // The predicate is never true, so a notification or spurious wakeup cannot end the
            // wait; only the stop token can. The mutex is there because the wait needs a lock, and
            // nothing else shares it.
            wake.wait(lock, stop, [] { return false; });
            sawStop = stop.stop_requested();
        },
        std::chrono::milliseconds(1));
    ASSERT_TRUE(timer.Start());
    // Makes sure Stop arrives during a pass and not before the first one.
    entered.get_future().wait();
    timer.Stop();
    // The flag is a plain bool, so this read relies on Stop returning only after the pass has
    // ended. The interrupted pass counts as one, and no second pass follows it.
    EXPECT_TRUE(sawStop);
    EXPECT_FALSE(timer.Running());
    EXPECT_EQ(timer.Passes(), 1);
}

// The page cache and memory map of the server's SQLite connections come from the profile; what
// is missing or negative takes the default, 0 leaves SQLite's own.
TEST(ServiceModuleTest, SqliteCacheAndMapFollowTheProfile) {
    // SQLite reports a cache size given in KiB as a negative number, and the map size in bytes: 64
    // MiB reads back as -(64 * 1024) = -65536, and 1024 MiB as 1024 * 1024 * 1024 = 1073741824.
    // With a cache setting of 0, the -2000 expected is SQLite's own default.
    struct Case {
        const char* lines;
        int cacheMiB, mmapMiB;
        long long cachePragma, mmapPragma;
    } const cases[] = {
        {"", kDefaultCacheSizeMiB, kDefaultMmapSizeMiB, -16384, 268435456},
        {"CacheSizeMiB=64\nMmapSizeMiB=1024\n", 64, 1024, -65536, 1073741824},
        {"CacheSizeMiB=-3\nMmapSizeMiB=0\n", kDefaultCacheSizeMiB, 0, -16384, 0},
        {"CacheSizeMiB=0\n", 0, kDefaultMmapSizeMiB, -2000, 268435456},
    };
    for (const Case& c : cases) {
        testing::TempFolder folder("cache");
        const std::filesystem::path path = folder.Path() / "server.ini";
        // The stream is a temporary, closed at the end of this statement, so the file is complete
        // before the Profile reads it.
        std::ofstream(path) << "[TessaronServer]\n" << c.lines;
        const Profile profile(CString::FromUtf8(path.string()));
        ConnectionOptions options = ProfileConnectionOptions(profile, nullptr);
        EXPECT_EQ(options.cacheSizeMiB, c.cacheMiB) << c.lines;
        EXPECT_EQ(options.mmapSizeMiB, c.mmapMiB) << c.lines;
        EXPECT_EQ(options.lockTimeout, std::chrono::milliseconds(0));

        // The folder is new, so the database file does not exist yet and must be created on
        // opening.
        options.createDatabase = true;
        Connection conn;
        conn.SetOptions(options);
        conn.Open(
            CString::FromUtf8("Driver=SQLite3;Database=" + (folder.Path() / "t.db").string()));
        const auto pragma = [&](const char16_t* sql) {
            Recordset rs;
            rs.Open(CString(sql), conn);
            const CComVariant v = rs.GetValue(0L);
            return v.vt == VT_I8 ? static_cast<long long>(v.llVal) : static_cast<long long>(v.lVal);
        };
        EXPECT_EQ(pragma(u"PRAGMA cache_size"), c.cachePragma) << c.lines;
        EXPECT_EQ(pragma(u"PRAGMA mmap_size"), c.mmapPragma) << c.lines;
    }
}

// The reader threads come from the profile: missing or negative takes the default, and there
// are never more than the server's limit.
TEST(ServiceModuleTest, ReaderThreadsFollowTheProfile) {
    // Zero is a valid choice and is kept, unlike -2, which falls back to the default; 1000 is cut
    // to the limit of 16.
    struct Case {
        const char* lines;
        std::size_t readers;
    } const cases[] = {
        {"", kDefaultReaderThreads},
        {"ReaderThreads=0\n", 0},
        {"ReaderThreads=3\n", 3},
        {"ReaderThreads=-2\n", kDefaultReaderThreads},
        {"ReaderThreads=1000\n", kMaxReaderThreads},
    };
    for (const Case& c : cases) {
        testing::TempFolder folder("readers");
        const std::filesystem::path path = folder.Path() / "server.ini";
        std::ofstream(path) << "[TessaronServer]\n" << c.lines;
        const Profile profile(CString::FromUtf8(path.string()));
        EXPECT_EQ(ServerConfig::FromProfile(profile).net.readerThreads, c.readers) << c.lines;
    }
}

// The balancers whose PROXY headers count: addresses in one form, separated by commas or blanks;
// an entry that is no address is left out, so a typing error never admits a stranger.
TEST(ServiceModuleTest, ProxyProtocolFromListsTheBalancers) {
    struct Case {
        const char* lines;
        std::vector<std::string> balancers;
    } const cases[] = {
        {"", {}},
        {"ProxyProtocolFrom=\n", {}},
        {"ProxyProtocolFrom=10.0.0.5,127.0.0.1\n", {"10.0.0.5", "127.0.0.1"}},
        {"ProxyProtocolFrom= 10.0.0.5 , ::FFFF:10.0.0.6\tfd00::0001\n",
         {"10.0.0.5", "10.0.0.6", "fd00::1"}},
        {"ProxyProtocolFrom=balancer,10.0.0.256,10.0.0.5\n", {"10.0.0.5"}},
    };
    for (const Case& c : cases) {
        testing::TempFolder folder("balancers");
        const std::filesystem::path path = folder.Path() / "server.ini";
        std::ofstream(path) << "[TessaronServer]\n" << c.lines;
        const Profile profile(CString::FromUtf8(path.string()));
        EXPECT_EQ(ServerConfig::FromProfile(profile).net.proxyProtocolFrom, c.balancers) << c.lines;
    }
}

// The writer lanes come from the profile on PostgreSQL: missing or negative is twice the cores
// (at most the server's limit), 0 and 1 leave one writer; SQLite always has one writer.
TEST(ServiceModuleTest, WriterLanesFollowTheProfileOnPostgresOnly) {
    // Repeats the automatic choice for the machine the test runs on: 8 cores give 16 lanes, unless
    // the limit is lower. hardware_concurrency may return 0 when the count is unknown, which is
    // taken as one core and gives 2.
    const std::size_t automatic = std::min<std::size_t>(
        2 * std::max(1u, std::thread::hardware_concurrency()), kMaxWriterLanes);
    const char* const postgres = "DBCN=Driver=PostgreSQL;Host=127.0.0.1;Database=t\n";
    const char* const sqlite = "DBCN=Driver=SQLite3;Database=/tmp/t.db\n";
    // The last three rows show that an explicit WriterLanes has no effect without PostgreSQL,
    // including when the profile names no database.
    struct Case {
        const char* database;
        const char* lines;
        std::size_t lanes;
    } const cases[] = {
        {postgres, "", automatic},
        {postgres, "WriterLanes=-1\n", automatic},
        {postgres, "WriterLanes=0\n", 0},
        {postgres, "WriterLanes=1\n", 1},
        {postgres, "WriterLanes=4\n", 4},
        {postgres, "WriterLanes=1000\n", kMaxWriterLanes},
        {sqlite, "", 0},
        {sqlite, "WriterLanes=4\n", 0},
        {"", "WriterLanes=4\n", 0},
    };
    for (const Case& c : cases) {
        testing::TempFolder folder("lanes");
        const std::filesystem::path path = folder.Path() / "server.ini";
        std::ofstream(path) << "[TessaronServer]\n" << c.database << c.lines;
        const Profile profile(CString::FromUtf8(path.string()));
        EXPECT_EQ(ServerConfig::FromProfile(profile).net.writerLanes, c.lanes)
            << c.database << c.lines;
    }
}

TEST(ServiceModuleTest, StartUpThatFailsLogsAndReturnsNonZero) {
    // The port is taken: binding fails, nothing else starts.
    testing::LoopbackListener taken;
    ASSERT_TRUE(taken.Listening());

    EventRecorder events;
    // Uses the port the listener above still holds, so the module's own bind must fail.
    CServiceModule module(TestConfig(static_cast<int>(taken.Port())));
    bool served = false;
    module.SetOnServing([&](int) { served = true; });
    // Called directly on the test thread, since a failed start returns at once instead of serving.
    EXPECT_EQ(module.Run(), 1);
    EXPECT_FALSE(served);
    // The bind failure is the sole event: neither a start nor a stop is logged for a server that
    // never served.
    EXPECT_EQ(events.Ids(), (std::vector<DWORD>{kEventListenBind}));
}

}  // namespace

}  // namespace tessaron::server
