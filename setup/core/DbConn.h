// tessaron-dbconn's work: repoints kaServer at another database (DBCN in its profile) and the web
// tier's reports with it (ReportDBCN in its profile beside; on PostgreSQL through a read-only role
// of the new database that is this install's own, made over the administrator's connection: a role
// the web profile does not name, such as another install's NAME_reader, is never changed). What
// it changed in a database (a role made, a password given) is given back when the run fails or is
// interrupted. It offers the profile's values (the password only as "keep"), tests the connection
// and the Tessaron tables without changing anything in the database, checks that the services'
// accounts may use a SQLite file, and writes the profiles only after the test passed. With
// --restart it restarts the services and checks that kaServer answers and sa logs in on the new
// database (with sa's password there, checked against the database before anything is written);
// when that fails the old values are written back and the services restarted on them.
//
// Thread safety: one run on the main thread.
#pragma once

#include <functional>
#include <ostream>
#include <string>
#include <vector>

#include "platform/service/ServiceShell.h"
#include "setup/core/Prompter.h"

namespace tessaron::setup {

struct DbConnOptions {
    std::string profile;  // empty: $TESSARON_PROFILE or /etc/tessaron/tessaron.ini
    std::string driver, server, port, uid, database;  // empty: asked, offering the profile's
    std::string passwordFile;                         // "-": standard input
    std::string saPasswordFile;  // sa's password in the new database, for --restart's check
    std::string pgAdmin = "Driver=PostgreSQL;Uid=postgres";  // makes the reports' role
    bool restart = false, nonInteractive = false, help = false;

    // Not on the command line.
    std::string unitDir;   // empty: $TESSARON_UNIT_DIR or /etc/systemd/system
    std::string stateDir;  // the lock shared with tessaron-setup; empty: DefaultStateDir()
    int startSeconds = 30;
    // For tests: called at "reader" once the reports' role is made or given its new password.
    std::function<void(const std::string& point)> reached;
};

std::string ParseDbConnArgs(const std::vector<std::string>& args, DbConnOptions& options);
extern const char kDbConnUsage[];
extern const char kDbConnHelp[];

// The longest login and password taken, in characters.
inline constexpr int kMaxLoginChars = 100;

// What a driver's error says after its last ']' (the whole text when it has none).
std::string TextAfterLastBracket(const std::string& text);

// The whole run; the exit code (setup/core/Setup.h).
int RunDbConn(DbConnOptions options, Prompter& prompter, ServiceHost& host, int passwordFd,
              std::ostream& out);

}  // namespace tessaron::setup
