// tessaron-dbconn's work: repoints kaServer's database connection (DBCN in the profile). It
// offers the profile's values (never its password), tests the connection and the Tessaron tables,
// and writes DBCN only after the test passed; with --restart it restarts the service and checks it.
//
// Thread safety: one run on the main thread.
#pragma once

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
    bool restart = false, nonInteractive = false, help = false;
};

std::string ParseDbConnArgs(const std::vector<std::string>& args, DbConnOptions& options);
extern const char kDbConnUsage[];

// The longest login and password taken, in characters.
inline constexpr int kMaxLoginChars = 100;

// What a driver's error says after its last ']' (the whole text when it has none).
std::string TextAfterLastBracket(const std::string& text);

// The whole run; the exit code.
int RunDbConn(DbConnOptions options, Prompter& prompter, ServiceHost& host, int passwordFd,
              std::ostream& out);

}  // namespace tessaron::setup
