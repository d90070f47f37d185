// KaServerProcess: a kaServer program of its own for tests and benchmarks that drive it with the
// client library, on a free loopback port, over a fresh database: a SQLite file in a temporary
// home, or the database of a connection string the caller made (a PostgreSQL one). The schema
// comes from tessaron-createdb; the server is ready once its port answers and sa's first password
// is written. Stopped by its process id; the home goes with the object.
#pragma once

#include <sys/types.h>

#include <filesystem>
#include <string>

namespace tessaron::testing {

struct KaServerOptions {
    std::string kaServer;  // the program
    std::string createDb;  // tessaron-createdb
    // Empty: a SQLite database in the home. Otherwise the database the server uses (its schema
    // is created here).
    std::string connectionString;
    // More lines of the profile, after the server's own section (other sections included).
    std::string profileExtra;
};

class KaServerProcess {
public:
    static constexpr const char* kTrustedKey = "trusted-client-key-for-tests";

    // Throws std::runtime_error with the server's log when it does not start.
    explicit KaServerProcess(const KaServerOptions& options);
    ~KaServerProcess();
    KaServerProcess(const KaServerProcess&) = delete;
    KaServerProcess& operator=(const KaServerProcess&) = delete;

    unsigned Port() const { return m_port; }
    const std::filesystem::path& Home() const { return m_home; }
    const std::string& SaPassword() const { return m_saPassword; }
    // The server's database, for statements beside the server.
    const std::string& ConnectionString() const { return m_connectionString; }

private:
    bool Ready() const;
    void Stop();

    std::filesystem::path m_home;
    std::string m_connectionString;
    unsigned m_port = 0;
    pid_t m_pid = -1;
    std::string m_saPassword;
};

}  // namespace tessaron::testing
