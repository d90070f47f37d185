// kaServer killed (SIGKILL) again and again while clients write: after each restart every write
// the server acknowledged is there, and no write it did not acknowledge is there in part. Several
// clients write at once, so that their requests share commits (group commit). Each write is a
// role with two members: one row of the role and one row per member, all or nothing. On SQLite
// and on PostgreSQL, there with the writes on writer lanes, committing on connections of their own.
#include <gtest/gtest.h>

#include <atomic>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "foundation/client/BPConnection.h"
#include "foundation/client/Role.h"
#include "foundation/client/User.h"
#include "foundation/records/BPException.h"
#include "platform/db/testing/TestDatabases.h"
#include "tests/testing/ServerProcess.h"

namespace {

using namespace tessaron::client;
using tessaron::DbBackend;
using tessaron::testing::ServerProcess;
using tessaron::testing::ServerProcessOptions;

constexpr int kClients = 6;
constexpr int kKills = 4;
// Acknowledged writes of a round before the server is killed.
constexpr int kWritesBeforeKill = 40;

class ServerCrashTest : public ::testing::TestWithParam<DbBackend> {
protected:
    void SetUp() override {
        ServerProcessOptions options;
        options.profileLines = {"WriterLanes=4"};
        if (GetParam() == DbBackend::PostgreSQL) {
            if (!tessaron::testing::PgAvailable())
                GTEST_SKIP() << tessaron::testing::PgSkipReason();
            m_database = std::make_unique<tessaron::testing::TempDatabase>(DbBackend::PostgreSQL);
            options.connectionString = m_database->ConnectionString().ToUtf8();
        }
        m_server = std::make_unique<ServerProcess>(options);
        CBPConnection sa;
        Open(sa);
        for (const char16_t* account : {u"m1", u"m2"}) {
            CUser user(account);
            user.USER_PWD = u"pw";
            user.Insert(sa, 0);
            m_members.Add(user);
        }
    }

    void Open(CBPConnection& connection) {
        connection.Open(u"127.0.0.1", u"sa", CString::FromUtf8(m_server->SaPassword()),
                        m_server->Port(), 0);
    }

    // Every role the server holds, with its number of members.
    std::map<std::string, int> Stored() {
        CBPConnection sa;
        Open(sa);
        CRoles roles;
        roles.Open(sa, 4);
        std::map<std::string, int> stored;
        for (int i = 0; i < roles.GetSize(); ++i) {
            CUsers users;
            roles[i].GetUsers(sa, users);
            stored[CString(roles[i].ROLE_NAME).ToUtf8()] = users.GetSize();
        }
        return stored;
    }

    std::unique_ptr<tessaron::testing::TempDatabase> m_database;
    std::unique_ptr<ServerProcess> m_server;
    CUsers m_members;
};

TEST_P(ServerCrashTest, AcknowledgedWritesSurviveAKillAndNoneIsHalfThere) {
    std::set<std::string> acknowledged;
    for (int kill = 0; kill < kKills; ++kill) {
        SCOPED_TRACE(::testing::Message() << "kill " << kill);
        std::atomic<int> done{0};
        std::atomic<bool> stop{false};
        std::atomic<int> running{kClients};
        std::mutex lock;
        std::vector<std::thread> clients;
        for (int c = 0; c < kClients; ++c) {
            clients.emplace_back([&, c] {
                try {
                    CBPConnection connection;
                    Open(connection);
                    for (int n = 0; !stop; ++n) {
                        const std::string name = "r" + std::to_string(kill) + "_" +
                                                 std::to_string(c) + "_" + std::to_string(n);
                        CRole(CString::FromUtf8(name)).Insert(connection, m_members, 0);
                        std::lock_guard guard(lock);
                        acknowledged.insert(name);
                        ++done;
                    }
                } catch (const CBPException&) {
                    // The server is gone: what was not acknowledged may or may not be there.
                }
                --running;
            });
        }
        while (done < kWritesBeforeKill && running > 0) std::this_thread::yield();
        EXPECT_GE(done, kWritesBeforeKill) << "the clients stopped before the kill";
        m_server->Kill();
        stop = true;
        for (auto& t : clients) t.join();
        m_server->Restart();

        const std::map<std::string, int> stored = Stored();
        for (const std::string& name : acknowledged)
            EXPECT_TRUE(stored.count(name)) << name << " was acknowledged and is lost";
        for (const auto& [name, count] : stored) EXPECT_EQ(count, 2) << name << " is there in part";
    }
}

INSTANTIATE_TEST_SUITE_P(Backends, ServerCrashTest,
                         ::testing::Values(DbBackend::SQLite, DbBackend::PostgreSQL),
                         tessaron::testing::BackendTestName);

}  // namespace
