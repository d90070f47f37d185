/*
 * Turns the command line of tessaron-dbconn into a DbConnOptions and holds the texts that explain
 * it. Parsing has two stages: a loop stores the values as they were typed, then the driver, the
 * port, the administrator's connection and the free texts are checked, so that the run itself can
 * rely on their form. Nothing is looked up or opened here, and a value not given stays at its
 * default for the run to fill in from the profile or a question. The bracket helper serves the
 * run's messages, where it shortens what a database driver reports.
 */
#include "setup/core/DbConn.h"

#include <cstdlib>
#include <map>

#include "setup/core/Names.h"

namespace tessaron::setup {

const char kDbConnUsage[] =
    "Usage: tessaron-dbconn [--profile FILE] [--driver sqlite|postgresql] [--server HOST]\n"
    "                       [--port N] [--uid LOGIN] [--database NAME|FILE]\n"
    "                       [--password-file FILE|-] [--pg-admin CONNECTION]\n"
    "                       [--restart [--sa-password-file FILE|-]] [--non-interactive] [--help]\n";

const char kDbConnHelp[] =
    "Usage: tessaron-dbconn [OPTION]...\n"
    "Repoint kaServer at another database: DBCN in the server's profile, and with it the web\n"
    "tier's reports (ReportDBCN in tessaron-web.ini beside it; on PostgreSQL through a read-only\n"
    "role of this install's own, made as the administrator: NAME_reader, or NAME_reader_XXXXXXXX\n"
    "when another install's holds that name; a role tessaron-web.ini does not name is never\n"
    "changed, and what a failed or interrupted run changed in the database is given back).\n"
    "The connection and the Tessaron tables are tested first, without changing anything in the\n"
    "database; the profiles are written only after the test passed. What the command line does\n"
    "not give is asked, offering the profile's values (its password only as \"keep\").\n"
    "\n"
    "  --profile FILE            the server's profile (default: $TESSARON_PROFILE, else\n"
    "                            /etc/tessaron/tessaron.ini); it must exist\n"
    "  --driver sqlite|postgresql  the database's kind (default: the profile's)\n"
    "  --database NAME|FILE      PostgreSQL: the database (default: tessaron); SQLite: the file\n"
    "                            (a relative path is taken from the current folder)\n"
    "  --server HOST, --port N   PostgreSQL: where it answers (default: 127.0.0.1, 5432)\n"
    "  --uid LOGIN               PostgreSQL: the role kaServer logs in as\n"
    "  --password-file FILE      its password, one line (-: standard input); without it the\n"
    "                            profile's is kept when the server, port and login are the same\n"
    "  --pg-admin CONNECTION     PostgreSQL: the administrator's connection that makes the\n"
    "                            reports' role, without a password (default:\n"
    "                            Driver=PostgreSQL;Uid=postgres, the local socket)\n"
    "  --restart                 restart kaServer (and tessaron-web) and check that kaServer\n"
    "                            answers and sa logs in on the new database; when not, the old\n"
    "                            values are written back and the services restarted on them\n"
    "  --sa-password-file FILE   with --restart: sa's password in the new database, one line\n"
    "                            (-: standard input; asked when not given); it is checked\n"
    "                            against the database before anything is written\n"
    "  --non-interactive         ask nothing: what is not given is the profile's\n"
    "  -h, --help                show this help and end\n"
    "\n"
    "Exit status:\n"
    "  0    the profiles name the new database (and, with --restart, kaServer serves it)\n"
    "  1    refused or failed; the profiles are as they were\n"
    "  2    the command line is wrong\n"
    "  130  interrupted (Ctrl-C, SIGTERM, SIGHUP); the profiles are as they were\n";

// Returns an empty text when the line is good, else the reason. After a refusal `o` may hold part
// of the values, so the caller must not use it then.
std::string ParseDbConnArgs(const std::vector<std::string>& args, DbConnOptions& o) {
    // Options that take a value map to the member that receives it, so a new one needs a row here
    // and no branch in the loop. Given twice, the later value replaces the earlier.
    const std::map<std::string, std::string DbConnOptions::*> valued = {
        {"--profile", &DbConnOptions::profile},
        {"--driver", &DbConnOptions::driver},
        {"--server", &DbConnOptions::server},
        {"--port", &DbConnOptions::port},
        {"--uid", &DbConnOptions::uid},
        {"--database", &DbConnOptions::database},
        {"--password-file", &DbConnOptions::passwordFile},
        {"--sa-password-file", &DbConnOptions::saPasswordFile},
        {"--pg-admin", &DbConnOptions::pgAdmin}};
    for (std::size_t i = 0; i < args.size(); ++i) {
        std::string name = args[i], value;
        const bool hasValue = SplitLongOption(name, value);
        if (auto it = valued.find(name); it != valued.end()) {
            if (!hasValue) {
                // Both "--port=5432" and "--port 5432" are taken. In the second form the next
                // argument is used up whatever it looks like, which lets a lone "-" through as the
                // value for standard input.
                if (i + 1 >= args.size()) return "the option " + name + " needs a value";
                value = args[++i];
            }
            o.*(it->second) = value;
        } else if (name == "--restart" && !hasValue) {
            o.restart = true;
        } else if (name == "--non-interactive" && !hasValue) {
            o.nonInteractive = true;
        } else if (name == "--help" || name == "-h") {
            o.help = true;
        } else {
            return "unknown argument " + args[i];
        }
    }
    // The run treats whatever is not SQLite as PostgreSQL, so a misspelt driver has to be stopped
    // here.
    if (!o.driver.empty() && !IsSqliteDriver(o.driver) && o.driver != "postgresql" &&
        o.driver != "PostgreSQL" && o.driver != "postgres")
        return "--driver takes sqlite or postgresql";
    if (!o.port.empty()) {
        char* end = nullptr;
        // The whole text must be a number: "54x" leaves `end` at the x and is refused, as are 0
        // and 65536. A number too large for a long is clamped by strtol and so fails the upper
        // bound too. The option itself stays text, as it goes into a connection string.
        const long port = std::strtol(o.port.c_str(), &end, 10);
        if (*end != '\0' || port < 1 || port > 65535) return "--port takes a port number";
    }
    if (std::string why = CheckPgAdminConnection(o.pgAdmin); !why.empty()) return why;
    // These texts end up in messages, paths and the connection string, where a line break would do
    // harm. Printable makes the offending characters visible in the refusal.
    for (const std::string* text : {&o.profile, &o.database, &o.server, &o.uid})
        if (HasControlCharacter(*text))
            return "the options may not hold control characters (" + Printable(*text) + ")";
    return {};
}

std::string TextAfterLastBracket(const std::string& text) {
    // Drivers put their origin in brackets before the message: "[a][b]refused" becomes "refused".
    // A text that ends in a bracket gives an empty result.
    const auto at = text.rfind(']');
    return at == std::string::npos ? text : text.substr(at + 1);
}

}  // namespace tessaron::setup
