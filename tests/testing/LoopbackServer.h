// LoopbackServer: a whole kaServer (service module, socket server, request dispatcher) started
// in-process on an ephemeral 127.0.0.1 port, over a fresh database as set-up makes it
// (CreateDatabase; SQLite in the server home, or a PostgreSQL database of the test cluster) and a
// server home in a temporary folder. The tests talk to it only through wiretest::Client.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <future>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "platform/db/Database.h"
#include "tests/testing/WireClient.h"

namespace tessaron {
namespace testing {
class TempDatabase;
class TempFolder;
}  // namespace testing
namespace server {
class CServiceModule;
class RequestDispatcher;
class RuntimeRequests;
}  // namespace server
}  // namespace tessaron

namespace wiretest {

struct LoopbackOptions {
    // Extra profile lines of section TessaronServer ("Key=Value").
    std::vector<std::string> profileLines;
    // Settings (code, value) that differ from those of a new database.
    std::vector<std::pair<int, std::string>> settings;
    tessaron::DbBackend backend = tessaron::DbBackend::SQLite;
    // The definition store and runtime operations the dispatcher calls (not owned; may be null).
    tessaron::server::RuntimeRequests* runtime = nullptr;
    // Called on a reader thread with the request's code before each long read it serves.
    std::function<void(std::int32_t code)> beforeRead;
    // Called before each group's commit, on the thread that commits it; what it throws fails the
    // commit.
    std::function<void()> beforeCommit;
    // How long after a read that could be served beside a commit the commits go to the committer
    // thread on SQLite (SocketServerSettings::besideReadsLately); unset: the server's default.
    std::optional<std::chrono::milliseconds> besideReadsLately;
    // SQLite: whether the groups commit without waiting for the disk and the log is synced off
    // the worker (SocketServerSettings::syncLogOffWorker; the tests that hold a group's commit on
    // the committer thread turn it off); and a hook called before each such sync.
    bool syncLogOffWorker = true;
    std::function<void()> beforeSync;
    // Whether a lone write syncs on the worker (SocketServerSettings::syncAloneOnWorker).
    bool syncAloneOnWorker = true;
};

class LoopbackServer {
public:
    static constexpr const char* kTrustedKey = "trusted-client-key-for-tests";

    explicit LoopbackServer(const LoopbackOptions& options = {});
    ~LoopbackServer();

    int Port() const { return m_port; }
    const std::filesystem::path& Home() const { return m_home; }
    // Asks kaServer to stop, as its service manager does, without waiting for it.
    void RequestStop();
    // What CServiceModule::Run returned once kaServer has stopped (waiting up to a minute, against
    // a hang); -1 while it still runs.
    int ExitCode();
    const std::string& SaPassword() const { return m_saPassword; }
    std::string ConnectionString() const;

    // Runs one statement on a connection of the test's own (seeding rows, checking results).
    void Exec(const std::string& sql);
    long Count(const std::string& sql);
    // Users (account, display name and mail address from the account) written straight into the
    // user table, past the server's caches: before the caches load, or with a reload after.
    void InsertUsers(const std::vector<std::string>& accounts);

private:
    std::unique_ptr<tessaron::testing::TempFolder> m_folder;
    std::filesystem::path m_home;
    std::unique_ptr<tessaron::testing::TempDatabase> m_database;  // PostgreSQL only
    std::string m_connectionString;
    std::string m_saPassword;
    int m_port = 0;
    std::unique_ptr<tessaron::server::RequestDispatcher> m_dispatcher;
    std::unique_ptr<tessaron::server::CServiceModule> m_module;
    std::thread m_thread;
    std::future<int> m_exited;  // what Run returns
    std::optional<int> m_exitCode;
};

// Calls with one parameter block, and the login.
Package Call(Client& client, std::int32_t code, std::vector<Block> blocks = {});
Package Login(Client& client, const std::string& account, const std::string& password,
              int mode = 0);

// Set-up over the wire; each throws std::runtime_error, with the server's error, when the server
// refuses. AddUser: sa inserts the user on a connection of its own. TrustedSession: a new
// connection logged in as `account` by the trusted login (the web tier's, with the test key).
void AddUser(const LoopbackServer& server, const UserFields& user);
std::unique_ptr<Client> TrustedSession(const LoopbackServer& server, const std::string& account);

}  // namespace wiretest
