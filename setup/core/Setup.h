// tessaron-setup's work: makes the database (PostgreSQL or SQLite), the profiles, the folders and
// the services of kaServer and tessaron-web, checks that they serve, and undoes what it made when
// a step fails or the administrator interrupts it.
//
// Seams for tests: the prompter, the service host (systemctl and accounts), the loader of the
// schema, the accounts and the folders of units and nginx sites.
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
    bool newDatabase = false, resetSa = false, noService = false, noWeb = false;
    bool nonInteractive = false, help = false;
    std::string proxy;  // "" or "nginx"
    std::string tlsCert, tlsKey;
    // Which options the command line gave (the others are asked unless non-interactive).
    bool dbGiven = false, homeGiven = false, profileGiven = false, databaseGiven = false,
         pgAdminGiven = false;

    // Not on the command line.
    std::string serverAccount = kServiceAccount;
    std::string webAccount = "tessaron-web";
    std::string unitDir;  // empty: $TESSARON_UNIT_DIR or /etc/systemd/system
    std::string nginxDir = "/etc/nginx";
    std::string kaServer, tessaronWeb;  // empty: found beside the program or in the build
    int startSeconds = 30;  // how long a service may take to answer before its check fails
};

// Reads the arguments after the program name; the error text, empty when they are good.
std::string ParseSetupArgs(const std::vector<std::string>& args, SetupOptions& options);
extern const char kSetupUsage[];

// Loads the schema into an empty database with sa's verifier (server::CreateDatabase).
using SchemaLoader = std::function<void(Connection&, const CString& saVerifier)>;

struct SetupSeams {
    Prompter* prompter = nullptr;
    ServiceHost* host = nullptr;
    SchemaLoader loadSchema;  // empty: server::CreateDatabase
    int passwordFd = 0;       // what "--sa-password-file -" reads
};

// The whole run; the exit code (0 only after every check passed).
int RunSetup(SetupOptions options, const SetupSeams& seams, std::ostream& out);

// The text that ends a run that succeeded.
extern const char kSetupSucceeded[];

// The nginx site that serves the web tier over HTTPS at /Kalumbra, with the WebSocket upgrade of
// /Kalumbra/bridge, in front of the web tier at `upstream` ("127.0.0.1:8080").
std::string BuildNginxSite(const std::string& upstream, const std::string& certificate,
                           const std::string& key);

}  // namespace tessaron::setup
