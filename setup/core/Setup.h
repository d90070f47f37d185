// tessaron-setup's work: makes the database (PostgreSQL or SQLite), the profiles, the folders and
// the services of kaServer and tessaron-web, checks that they serve, and undoes what it changed
// when a step fails or the administrator interrupts it.
//
// A run checks everything it can before it changes anything, holds a lock for its whole length
// (one run at a time), writes down every change in a journal as it goes (so that a failed run
// undoes exactly that and a killed run's changes can be undone by --clean-up), and reports
// success only after kaServer answers and sa logs in. Run again over an install it keeps what is
// there: the profile's values stay unless the command line changes them, and an option it cannot
// apply to an existing install is refused.
//
// Seams for tests: the prompter, the service host (systemctl and accounts), the loader of the
// schema, the accounts, the folders of units, nginx sites and set-up's own state, and the nginx
// program.
//
// Thread safety: one run on the main thread.
#pragma once

#include <functional>
#include <ostream>
#include <string>
#include <vector>

#include "platform/db/Database.h"
#include "platform/service/ServiceShell.h"
#include "setup/core/Prompter.h"

namespace tessaron::setup {

// The exit codes of tessaron-setup and tessaron-dbconn.
inline constexpr int kExitSucceeded = 0;
inline constexpr int kExitFailed = 1;         // refused, failed, or input that ended too soon
inline constexpr int kExitUsage = 2;          // the command line is wrong
inline constexpr int kExitInterrupted = 130;  // Ctrl-C, SIGTERM or SIGHUP (after the undo)

enum class DbKind { SQLite, PostgreSQL };

struct SetupOptions {
    DbKind db = DbKind::SQLite;
    std::string home = kDefaultServiceHome;
    std::string profile = "/etc/tessaron/tessaron.ini";
    std::string database = "tessaron";  // PostgreSQL: the database and its role
    std::string pgAdmin = "Driver=PostgreSQL;Uid=postgres";  // the local socket as postgres
    std::string saPasswordFile;                              // "-": standard input
    int port = kDefaultServerPort;                           // kaServer's port
    std::string webListen;                                   // empty: by the TLS choice
    std::string publicAddress;  // the address other machines reach the web tier at
    bool newDatabase = false, resetSa = false, noService = false, noWeb = false;
    bool nonInteractive = false, help = false, cleanUp = false;
    // A node of several over one PostgreSQL database: the node's name, the shared root it keeps
    // its files in, and the profile of a node that serves the database already, whose DBCN and
    // trusted-client key this node takes (nothing is made in the database).
    std::string node, sharedRoot, join;
    std::string proxy;  // "" or "nginx"
    std::string tlsCert, tlsKey;
    // Which options the command line gave (the others are asked, or kept on a re-run).
    bool dbGiven = false, homeGiven = false, profileGiven = false, databaseGiven = false,
         pgAdminGiven = false, portGiven = false, webListenGiven = false;

    // Not on the command line.
    std::string serverAccount = kServiceAccount;
    std::string webAccount = "tessaron-web";
    std::string unitDir;   // empty: $TESSARON_UNIT_DIR or /etc/systemd/system
    std::string stateDir;  // the lock and the journal; empty: see DefaultStateDir
    std::string nginxDir = "/etc/nginx";
    std::string nginxProgram = "/usr/sbin/nginx";
    std::string kaServer, tessaronWeb;  // empty: found beside the program or in the build
    int startSeconds = 30;  // how long a service may take to answer before its check fails
};

// Reads the arguments after the program name; the error text, empty when they are good.
std::string ParseSetupArgs(const std::vector<std::string>& args, SetupOptions& options);
// The synopsis (after a usage error) and the whole help (--help).
extern const char kSetupUsage[];
extern const char kSetupHelp[];

// Where set-up keeps its lock and the journal of a run: /var/lib/tessaron-setup for root, else
// $XDG_STATE_HOME/tessaron-setup (~/.local/state/tessaron-setup).
std::string DefaultStateDir();
// Where the units go: $TESSARON_UNIT_DIR, else /etc/systemd/system.
std::string DefaultUnitDir();

// Loads the schema into an empty database with sa's verifier (server::CreateDatabase).
using SchemaLoader = std::function<void(Connection&, const CString& saVerifier)>;

struct SetupSeams {
    Prompter* prompter = nullptr;
    ServiceHost* host = nullptr;
    SchemaLoader loadSchema;  // empty: server::CreateDatabase
    int passwordFd = 0;       // what "--sa-password-file -" reads
    // Called where a test kills or interrupts the run: after each line the journal takes (the
    // change's word, with made false for its intent and true for its outcome), and at "login" just
    // before the closing check logs in as sa.
    std::function<void(const std::string& change, bool made)> reached;
};

// The whole run; the exit code (kExitSucceeded only after every check passed).
int RunSetup(SetupOptions options, const SetupSeams& seams, std::ostream& out);

// The text that ends a run that succeeded.
extern const char kSetupSucceeded[];

// The nginx site that serves the web tier over HTTPS at /Kalumbra, with the WebSocket upgrade of
// /Kalumbra/bridge, in front of the web tier at `upstream` ("127.0.0.1:8080").
std::string BuildNginxSite(const std::string& upstream, const std::string& certificate,
                           const std::string& key);

}  // namespace tessaron::setup
