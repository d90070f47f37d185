// ServerProcess: kaServer as a program of its own, for the tests and benchmarks that drive it as
// installed (or that measure the process). Its home is a temporary folder; its database, made by
// tessaron-createdb as set-up makes it, is a new SQLite file in the home or the (empty) database
// of a connection string the caller made (a PostgreSQL one). It serves on a port it picks itself
// on 127.0.0.1 and is ready once it says where it serves. Stopped (SIGTERM) by its process id when
// the object goes; a server that ended by itself, or not cleanly, has its output shown then.
#pragma once

#include <sys/types.h>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "platform/system/testing/ChildProcess.h"

namespace tessaron::testing {

class TempFolder;

struct ServerProcessOptions {
    // The program; empty: the kaServer of this build.
    std::string program;
    // The set-up program that makes the database; empty: the tessaron-createdb of this build.
    std::string createdb;
    // Empty: a SQLite database in the home. Otherwise the database the server uses.
    std::string connectionString;
    // Statements run on the new database before the server starts (tables of a test's own).
    std::vector<std::string> setupSql;
    // False: the database of `connectionString` exists already (another server's) and is used as
    // it is.
    bool createDatabase = true;
    // More lines of the profile after the server's own ones in section TessaronServer
    // ("Key=Value"); a line "[Name]" starts another section. Without a MetricsListen line the
    // metrics are served on a free loopback port.
    std::vector<std::string> profileLines;
};

class ServerProcess {
public:
    static constexpr const char* kTrustedKey = "trusted-client-key-for-tests";

    // Throws std::runtime_error, with what the programs printed, when the server does not start.
    explicit ServerProcess(const ServerProcessOptions& options = {});
    ~ServerProcess();
    ServerProcess(const ServerProcess&) = delete;
    ServerProcess& operator=(const ServerProcess&) = delete;

    unsigned Port() const { return m_port; }
    // Where its metrics and health checks are served (a free port unless the profile lines set
    // MetricsListen); 0 when it serves none.
    unsigned MetricsPort() const { return m_metricsPort; }
    // One value of its metrics ("name value" at a line's start); -1 when it cannot be read.
    long long Metric(const std::string& name) const;
    pid_t Pid() const;
    const std::filesystem::path& Home() const;
    // The server's database, for statements beside the server.
    const std::string& ConnectionString() const { return m_connectionString; }
    // The password the first start gave the super administrator "sa".
    const std::string& SaPassword() const { return m_saPassword; }
    // What the server has printed so far.
    std::string Output() const;
    // False once the program has ended (by itself, or stopped or killed).
    bool Running() const;
    // Stops the server and waits for its end (the destructor does it too).
    void Stop();
    // Ends the server at once (SIGKILL), as a crash would, and waits for its end.
    void Kill();
    // Starts the server again on the same home, profile and database; it serves on a new port,
    // or on the port it served on (`samePort`: a node that comes back where its peers know it).
    void Restart(bool samePort = false);

private:
    void Launch(unsigned port = 0);

    std::string m_program;
    std::unique_ptr<TempFolder> m_home;
    std::string m_connectionString;
    std::unique_ptr<ChildProcess> m_child;
    unsigned m_port = 0;
    unsigned m_metricsPort = 0;
    std::string m_saPassword;
};

}  // namespace tessaron::testing
