/*
 * Turns the options of a run into a checked BackupTarget and gives the run what it needs to work
 * on that install. ResolveTarget comes first: OpenDatabase and PgClientEnvironment both take the
 * connection string from its result, the one for a connection in this process, the other for
 * client programs started with its variables. TableColumns then reads the schema over an open
 * connection. What ResolveTarget and PgClientEnvironment refuse themselves is thrown as
 * BackupError, with a text for the administrator.
 */
#include "setup/core/BackupInstall.h"

#include <cstdio>
#include <cstdlib>
#include <random>
#include <system_error>

#include "platform/config/Profile.h"
#include "platform/db/ConnectionString.h"
#include "platform/fs/FileMode.h"
#include "setup/core/BackupArchive.h"
#include "setup/core/Installed.h"
#include "setup/core/Names.h"

namespace tessaron::setup {

namespace fs = std::filesystem;

BackupTarget ResolveTarget(const BackupOptions& options) {
    BackupTarget target;
    target.profile = options.profile.empty() ? fs::path(Profile::DefaultPath().ToUtf8())
                                             : fs::path(options.profile);
    // With an error_code the file checks below answer false for a path that cannot be read instead
    // of throwing, so such a path also ends in a BackupError.
    std::error_code error;
    if (!fs::is_regular_file(target.profile, error))
        throw BackupError("there is no profile at " + target.profile.string() +
                          " (--profile names it)");
    // The variable replaces the system's unit folder when it is set, even to an empty text.
    const char* unitDir = std::getenv("TESSARON_UNIT_DIR");
    const Installed installed =
        ReadInstalled(target.profile, WebProfileBeside(target.profile),
                      unitDir != nullptr ? unitDir : "/etc/systemd/system", "/etc/nginx");
    if (!installed.present)
        throw BackupError("the profile " + target.profile.string() + " names no database (DBCN)");
    target.dbcn = installed.dbcn;
    target.sqlite = installed.db == DbKind::SQLite;
    target.database = installed.database;
    target.home = options.home.empty() ? fs::path(installed.home) : fs::path(options.home);
    if (target.home.empty())
        throw BackupError(
            "the profile does not say where the server's home is; name it with --home");
    if (!fs::is_directory(target.home, error))
        throw BackupError("the server's home " + target.home.string() + " is no folder");
    target.files = target.home;
    if (!installed.sharedRoot.empty()) {
        target.files = installed.sharedRoot;
        // A mount point exists as an empty folder even while nothing is mounted on it, so the root
        // alone would prove nothing; the Attachments folder inside it does.
        if (!fs::is_directory(target.files / "Attachments", error))
            throw BackupError("the shared root " + target.files.string() +
                              " holds no Attachments: is its file system mounted?");
    }
    return target;
}

std::unique_ptr<Connection> OpenDatabase(const BackupTarget& target, ConnectionOptions options) {
    auto conn = std::make_unique<Connection>();
    // Set before Open, so that the connection is opened with these options.
    conn->SetOptions(options);
    conn->Open(CString::FromUtf8(target.dbcn));
    return conn;
}

std::vector<std::pair<std::string, std::string>> TableColumns(Connection& conn) {
    std::vector<std::pair<std::string, std::string>> columns;
    std::vector<std::string> tables = conn.TableNames();
    // Sorted, so the result does not depend on the order in which the database names its tables.
    std::sort(tables.begin(), tables.end());
    for (const std::string& table : tables) {
        // SQLite reserves this prefix for its internal tables, such as sqlite_sequence.
        if (table.starts_with("sqlite_")) continue;
        // The columns in their order, from a query that returns none of the rows.
        Recordset rs;
        rs.Open(CString::FromUtf8("SELECT * FROM " + table + " WHERE 1=0"), conn);
        for (long i = 0; i < rs.GetFieldCount(); ++i)
            columns.emplace_back(table, rs.GetFieldName(i).ToUtf8());
    }
    return columns;
}

namespace {

// A value of a password file's line: ':' and '\' escaped.
std::string PassValue(const std::string& value) {
    std::string out;
    for (const char c : value) {
        // An unescaped ':' would end the field early: a:b\c becomes a\:b\\c.
        if (c == ':' || c == '\\') out += '\\';
        out += c;
    }
    return out;
}

}  // namespace

PgClientEnvironment::PgClientEnvironment(const BackupTarget& target) {
    auto params = ParseConnectionString(target.dbcn);
    std::random_device random;
    std::error_code error;
    // Each attempt draws a new random name; m_folder is set only once a folder was made, which
    // ends the loop and tells the destructor what to remove.
    for (int attempt = 0; attempt < 100 && m_folder.empty(); ++attempt) {
        char name[64];
        std::snprintf(name, sizeof name, "tessaron-backup-%08x", static_cast<unsigned>(random()));
        const fs::path candidate = fs::temp_directory_path(error) / name;
        int made = 0;
        if (MakeFolderWithOwner(candidate, FileOwner{.mode = 0700}, &made)) m_folder = candidate;
    }
    if (m_folder.empty()) throw BackupError("cannot make a folder for the database's password");
    // Without a server the local socket, which a password file names "localhost".
    const std::string host = params["server"].empty() ? "localhost" : params["server"];
    const std::string port = params["port"].empty() ? "5432" : params["port"];
    // The fields are host, port, database, user and password; the * matches any database. Without
    // server and port the line starts with localhost:5432:*: and goes on with the user.
    const std::string line = PassValue(host) + ":" + PassValue(port) +
                             ":*:" + PassValue(params["uid"]) + ":" + PassValue(params["pwd"]) +
                             "\n";
    int made = 0;
    // libpq ignores a password file that group or others can access, hence mode 0600.
    if (!CreateFileWithOwner(m_folder / "pgpass", line, FileOwner{.mode = 0600}, &made))
        throw BackupError("cannot write the database's password file: " + ErrnoText(made));
    // An entry is NAME=value or a bare name without a value. PGHOST stands bare when no server is
    // given, so "localhost" appears in the password file alone. PGPASSWORD is bare too: libpq
    // would prefer its value to the password file.
    m_variables = {params["server"].empty() ? std::string("PGHOST") : "PGHOST=" + host,
                   "PGPORT=" + port,
                   "PGDATABASE=" + params["database"],
                   "PGUSER=" + params["uid"],
                   "PGPASSFILE=" + (m_folder / "pgpass").string(),
                   "PGPASSWORD",
                   "PGSERVICE",
                   "PGOPTIONS",
                   "PGCONNECT_TIMEOUT=30"};
}

// PGPASSFILE points into this folder, so the object must outlive the client programs that use its
// variables. The error_code keeps a failed removal from throwing out of the destructor.
PgClientEnvironment::~PgClientEnvironment() {
    std::error_code error;
    if (!m_folder.empty()) fs::remove_all(m_folder, error);
}

void ProgressLine::Say(const std::string& text, bool now) {
    if (m_quiet) return;
    const auto at = std::chrono::steady_clock::now();
    // A text that comes too soon is dropped, not kept for later. One said with now also restarts
    // the second, so an ordinary text right after it is dropped.
    if (!now && at - m_last < std::chrono::seconds(1)) return;
    m_last = at;
    m_out << text << "\n" << std::flush;
}

std::string Megabytes(std::uint64_t bytes) {
    char text[32];
    // Decimal megabytes of 1,000,000 bytes: 12,345,678 gives "12.3 MB". Even the largest 64-bit
    // count takes fewer than 32 characters.
    std::snprintf(text, sizeof text, "%.1f MB", static_cast<double>(bytes) / 1e6);
    return text;
}

}  // namespace tessaron::setup
