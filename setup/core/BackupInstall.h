// What tessaron-backup and tessaron-restore share: the install the profile names, its database
// opened, the PostgreSQL client programs run with the password in a file of their own, and the
// progress said on long runs.
//
// Thread safety: one run on the main thread.
#pragma once

#include <chrono>
#include <filesystem>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include "platform/db/Database.h"
#include "setup/core/Backup.h"

namespace tessaron::setup {

struct BackupTarget {
    std::filesystem::path profile;
    std::string dbcn;
    bool sqlite = true;
    std::string database;  // SQLite: the file; PostgreSQL: the database's name
    std::filesystem::path home;
    // Where Attachments, Forms and Reports lie: the shared root of a node of several
    // (SharedRoot), else the home.
    std::filesystem::path files;
    std::string KindName() const { return sqlite ? "sqlite" : "postgresql"; }
};

// The profile's install; BackupError when the profile names no database or the home is unknown.
BackupTarget ResolveTarget(const BackupOptions& options);

// A connection to the install's database (never creating a SQLite file).
std::unique_ptr<Connection> OpenDatabase(const BackupTarget& target, ConnectionOptions options);

// The tables and their columns, in order, as the connection sees them.
std::vector<std::pair<std::string, std::string>> TableColumns(Connection& conn);

// The environment for pg_dump and psql on the install's database: host, port, database and user
// as variables, the password in a password file (0600) in a folder of its own, removed when the
// object goes.
class PgClientEnvironment {
public:
    explicit PgClientEnvironment(const BackupTarget& target);
    ~PgClientEnvironment();
    PgClientEnvironment(const PgClientEnvironment&) = delete;
    PgClientEnvironment& operator=(const PgClientEnvironment&) = delete;
    const std::vector<std::string>& Variables() const { return m_variables; }
    const std::filesystem::path& Folder() const { return m_folder; }

private:
    std::filesystem::path m_folder;
    std::vector<std::string> m_variables;
};

// A line of progress at most once a second (none when quiet).
class ProgressLine {
public:
    ProgressLine(std::ostream& out, bool quiet) : m_out(out), m_quiet(quiet) {}
    void Say(const std::string& text, bool now = false);

private:
    std::ostream& m_out;
    bool m_quiet;
    std::chrono::steady_clock::time_point m_last{};
};

// Bytes as the administrator reads them: "12.3 MB".
std::string Megabytes(std::uint64_t bytes);

}  // namespace tessaron::setup
