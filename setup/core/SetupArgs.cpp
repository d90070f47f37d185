/*
 * Turns the command line into a SetupOptions and answers with an error text, empty when the line
 * fits. Each argument is split at its "=", its name is looked up in the table of switches, then in
 * the table of plain texts, then among the few options whose value is checked on the spot. Once
 * all arguments are read, CheckTogether judges the combination, so the order of options on the
 * line does not matter to those rules. Parsing stops at the first misfit and leaves in the options
 * what was read up to then. The default folders for state and units are worked out here too.
 */
#include <cstddef>
#include <cstdlib>

#include "platform/db/ConnectionString.h"
#include "platform/system/Accounts.h"
#include "server/sql/ServerFiles.h"
#include "setup/core/Names.h"
#include "setup/core/Setup.h"

namespace tessaron::setup {

// Install says this only after the journal is committed, so once this line is printed the run no
// longer undoes anything.
const char kSetupSucceeded[] = "Your Tessaron is installed successfully.";

// The short form of the option list. A new option has to be added here, in kSetupHelp, and in one
// of the tables or the checked options below; nothing ties these places together.
const char kSetupUsage[] =
    "Usage: tessaron-setup [--db sqlite|postgresql] [--home DIR] [--profile FILE]\n"
    "                      [--database NAME] [--pg-admin CONNECTION] [--sa-password-file FILE|-]\n"
    "                      [--port N] [--new-database] [--reset-sa] [--no-service] [--no-web]\n"
    "                      [--web-listen ADDRESS:PORT] [--proxy nginx] [--public-address URL]\n"
    "                      [--tls-cert FILE --tls-key FILE] [--non-interactive] [--clean-up]\n"
    "                      [--node NAME --shared-root DIR [--join PROFILE]] [--help]\n";

// One literal, joined from the lines at compile time. It repeats values that the code holds
// elsewhere, such as the state folder that DefaultStateDir returns for root, so a changed default
// has to be changed here by hand.
const char kSetupHelp[] =
    "Usage: tessaron-setup [OPTION]...\n"
    "Install Tessaron on this machine: the database, the profiles, the server home and the\n"
    "services kaServer and tessaron-web; then check that they answer and that sa logs in.\n"
    "Everything is checked before anything is changed; a run that fails or is interrupted\n"
    "undoes what it changed. Run again over an install, it keeps the database, the keys and\n"
    "every setting, and changes only what the options name; an option it cannot apply to the\n"
    "install is refused. What the command line does not give is asked, unless\n"
    "--non-interactive. Run as root, unless --no-service. One run at a time.\n"
    "\n"
    "Database:\n"
    "  --db sqlite|postgresql    the database of a new install (default: sqlite, the file\n"
    "                            HOME/tessaron.db)\n"
    "  --database NAME           PostgreSQL: the database and the role that owns it (default:\n"
    "                            tessaron); the reports read through the role NAME_reader\n"
    "  --pg-admin CONNECTION     PostgreSQL: the administrator's connection, without a password\n"
    "                            (default: Driver=PostgreSQL;Uid=postgres, the local socket;\n"
    "                            keys Server, Port, Uid, Database; a password goes in ~/.pgpass)\n"
    "  --new-database            make a new database although the profile names one\n"
    "  --sa-password-file FILE   sa's password, one line (-: standard input). A new database:\n"
    "                            the password sa gets; a kept one: the password sa has, for the\n"
    "                            closing login check (the new one with --reset-sa)\n"
    "  --reset-sa                give sa a new password on a kept database\n"
    "\n"
    "Places:\n"
    "  --home DIR                the server home (default: /var/lib/tessaron); the web tier's\n"
    "                            home is DIR-web\n"
    "  --profile FILE            the server's profile (default: /etc/tessaron/tessaron.ini); the\n"
    "                            web tier's profile is tessaron-web.ini beside it\n"
    "  --port N                  kaServer's port (default: 710)\n"
    "\n"
    "Several nodes over one PostgreSQL database:\n"
    "  --node NAME               set this machine up as the node NAME (A-Z a-z 0-9 . _ -, unique\n"
    "                            among the nodes); with PostgreSQL only (a SQLite file is served\n"
    "                            by one kaServer). Without --join the first node: the database is\n"
    "                            made as for a single server\n"
    "  --shared-root DIR         the folder every node mounts (a network file system), which\n"
    "                            holds Attachments, Forms, Reports, Temp, the form model and the\n"
    "                            adapter key; the folders are made there when missing\n"
    "  --join PROFILE            join the database of another node, whose profile is copied here:\n"
    "                            this node takes its DBCN and TrustedClientKey; the database is\n"
    "                            checked (the tables of this version, the account sa, whose\n"
    "                            password --sa-password-file gives) and nothing is made in it\n"
    "\n"
    "Services:\n"
    "  --no-service              set up for this account alone: no accounts, no units; kaServer\n"
    "                            is started once for the check, then you start it yourself\n"
    "  --no-web                  leave out the web tier\n"
    "\n"
    "Web tier:\n"
    "  --web-listen ADDRESS:PORT where tessaron-web listens (default: 127.0.0.1:8080, or\n"
    "                            0.0.0.0:8443 with --tls-cert and no proxy)\n"
    "  --tls-cert FILE           the certificate chain (PEM): the pages are served over HTTPS\n"
    "  --tls-key FILE            its key (PEM)\n"
    "  --proxy nginx             serve the pages through nginx over HTTPS (with --tls-cert and\n"
    "                            --tls-key, and the services): writes its site, names it in\n"
    "                            TrustedProxy, and reloads nginx\n"
    "  --public-address URL      the address other machines open the pages at, which mail links\n"
    "                            carry (default: from this machine's name where other machines\n"
    "                            can reach the pages; none while they listen on loopback only)\n"
    "\n"
    "Runs:\n"
    "  --non-interactive         ask nothing: what is needed and not given is refused\n"
    "  --clean-up                undo what a run that was killed left behind, then end\n"
    "  -h, --help                show this help and end\n"
    "\n"
    "Exit status:\n"
    "  0    installed (or cleaned up): every check passed\n"
    "  1    refused or failed (the input ended, a check failed); what the run changed is undone\n"
    "  2    the command line is wrong\n"
    "  130  interrupted (Ctrl-C, SIGTERM, SIGHUP); what the run changed is undone\n"
    "\n"
    "Files:\n"
    "  /etc/tessaron/tessaron.ini      the server's profile; its section TessaronSetup keeps what\n"
    "                                  set-up chose, for the next run\n"
    "  /etc/tessaron/tessaron-web.ini  the web tier's profile\n"
    "  /etc/systemd/system/kaServer.service, /etc/systemd/system/tessaron-web.service\n"
    "  /etc/nginx/sites-available/tessaron   the site of --proxy nginx\n"
    "  /var/lib/tessaron-setup         the lock of a run, and the journal of one that did not end\n"
    "\n"
    "tessaron-setup does not remove an install, move a home, or change the database an install\n"
    "keeps (tessaron-dbconn repoints kaServer at another).\n";

// The folder that holds the lock and the journals. A later --clean-up looks for journals in the
// folder it works out itself, so it finds those of a killed run only when it resolves to the same
// place: run by the same account, with the same XDG_STATE_HOME and HOME, unless the state folder
// is set explicitly.
std::string DefaultStateDir() {
    if (ActingAsRoot()) return "/var/lib/tessaron-setup";
    // Only an absolute path counts. An empty or relative value, such as XDG_STATE_HOME=state, is
    // passed over and HOME is tried next; otherwise the folder would depend on the directory the
    // run is started from.
    if (const char* state = std::getenv("XDG_STATE_HOME"); state && *state == '/')
        return std::string(state) + "/tessaron-setup";
    if (const char* home = std::getenv("HOME"); home && *home == '/')
        return std::string(home) + "/.local/state/tessaron-setup";
    // Reached when neither variable holds an absolute path. The user id keeps the folders of
    // different accounts apart: user 1000 gets /tmp/tessaron-setup-1000.
    return "/tmp/tessaron-setup-" + std::to_string(CurrentAccount().user);
}

std::string DefaultUnitDir() {
    // A variable that is set but empty counts as not set. SetupRun::Go asks for this folder only
    // when the options name none.
    const char* env = std::getenv("TESSARON_UNIT_DIR");
    return env && *env ? env : kDefaultUnitDir;
}

namespace {

std::string NeedsValue(const std::string& name) {
    return "the option " + name + " needs a value";
}

// The options that only switch something on.
struct FlagOption {
    const char* name;
    // A pointer to member names the field without an object, so the table can be constant and the
    // parser sets the field with o.*flag->field for whichever options it is given.
    bool SetupOptions::*field;
};
constexpr FlagOption kFlagOptions[] = {
    {"--new-database", &SetupOptions::newDatabase},       {"--reset-sa", &SetupOptions::resetSa},
    {"--no-service", &SetupOptions::noService},           {"--no-web", &SetupOptions::noWeb},
    {"--non-interactive", &SetupOptions::nonInteractive}, {"--clean-up", &SetupOptions::cleanUp},
};

// The options that take their text as it is; `given`, where there is one, records that the
// option came.
struct TextOption {
    const char* name;
    std::string SetupOptions::*field;
    // Where this is false, an empty text passes the parser. For --tls-cert and --tls-key an empty
    // text then means the same as leaving the option out, since CheckTogether looks only at
    // whether they are empty.
    bool needsText;  // an empty text is refused
    // Null for options that keep no such record; for those, later checks can tell that the option
    // came only by its text not being empty. The parser tests for null before it writes through
    // this pointer.
    bool SetupOptions::*given;
};
constexpr TextOption kTextOptions[] = {
    {"--home", &SetupOptions::home, true, &SetupOptions::homeGiven},
    {"--profile", &SetupOptions::profile, true, &SetupOptions::profileGiven},
    {"--database", &SetupOptions::database, false, &SetupOptions::databaseGiven},
    {"--pg-admin", &SetupOptions::pgAdmin, false, &SetupOptions::pgAdminGiven},
    {"--sa-password-file", &SetupOptions::saPasswordFile, true, nullptr},
    {"--public-address", &SetupOptions::publicAddress, true, nullptr},
    {"--tls-cert", &SetupOptions::tlsCert, false, nullptr},
    {"--tls-key", &SetupOptions::tlsKey, false, nullptr},
    {"--node", &SetupOptions::node, true, nullptr},
    {"--shared-root", &SetupOptions::sharedRoot, true, nullptr},
    {"--join", &SetupOptions::join, true, nullptr},
};

// N is deduced from the array, so one function serves both tables whatever their length. The names
// are compared whole, so an abbreviation such as --data does not match. The result points into the
// constant table and stays valid; null means the name is not in it.
template <typename Option, std::size_t N>
const Option* FindOption(const Option (&options)[N], const std::string& name) {
    for (const Option& option : options)
        if (name == option.name) return &option;
    return nullptr;
}

// The options whose value is checked as it is read.
bool IsCheckedOption(const std::string& name) {
    // Each name here needs its own branch in SetCheckedOption. One added only here would run
    // through to the last branch there and be stored as the proxy.
    return name == "--db" || name == "--port" || name == "--web-listen" || name == "--proxy";
}

// Sets such an option (`have`: a value came); the error text, empty when it fits.
std::string SetCheckedOption(const std::string& name, bool have, const std::string& value,
                             SetupOptions& o) {
    // This branch and the one for --port handle a missing value themselves, so that their error
    // says what the option takes; the remaining options share the general text further down.
    if (name == "--db") {
        // The word postgres is taken as well as postgresql. The comparison is exact, so SQLite in
        // capitals is refused, and a refused value leaves db and dbGiven as they were.
        if (have && value == "sqlite")
            o.db = DbKind::SQLite;
        else if (have && (value == "postgresql" || value == "postgres"))
            o.db = DbKind::PostgreSQL;
        else
            return "--db takes sqlite or postgresql";
        o.dbGiven = true;
        return {};
    }
    if (name == "--port") {
        char* end = nullptr;
        // With no value strtol is not called and end stays null, so the next line must test have
        // before it reads *end.
        const long port = have ? std::strtol(value.c_str(), &end, 10) : 0;
        // The whole text has to be the number: "80x" stops at the x and is refused, "0" is below
        // the range and "70000" above it. A number too large for long comes back as the largest
        // long, which the upper bound also refuses, so the cast to int below cannot lose anything.
        if (!have || value.empty() || *end != '\0' || port < 1 || port > 65535)
            return "--port takes a port number";
        o.port = static_cast<int>(port);
        o.portGiven = true;
        return {};
    }
    if (!have) return NeedsValue(name);
    if (name == "--web-listen") {
        // Stored before it is checked, so after an error the field holds the refused text; the
        // options are fit for use only when the returned text is empty.
        o.webListen = value;
        o.webListenGiven = true;
        if (!ListenAddressIsValid(o.webListen))
            return "--web-listen takes ADDRESS:PORT, such as 0.0.0.0:8080";
        return {};
    }
    // No name is tested here: with the other checked options handled above, --proxy is what
    // remains.
    o.proxy = value;  // --proxy
    if (o.proxy != "nginx") return "--proxy takes nginx";
    return {};
}

// A node joins a database that exists: it makes none and changes none of it.
std::string CheckNodeOptions(const SetupOptions& o) {
    // Presence is read from the texts alone. The parser refuses an empty text for these options,
    // so not empty means given.
    const bool node = !o.node.empty(), root = !o.sharedRoot.empty(), join = !o.join.empty();
    if (!node && !root && !join) return {};
    // With --node and --shared-root both given, --join is free to be there or not. --join alone
    // fails here, as does --node n1 without a shared folder.
    if (!node || !root)
        return "--node and --shared-root go together (a node of several needs its name and the "
               "shared folder), and --join goes with them";
    if (!server::IsValidNodeName(o.node))
        return "--node takes a name of 1 to 64 of A-Z a-z 0-9 . _ - that does not start with \".\"";
    // The check above makes sure the text is not empty, which front() requires.
    if (o.sharedRoot.front() != '/') return "--shared-root takes an absolute path";
    // The join path may be empty here, for the first node. Printable is applied to the path before
    // it goes into the message, because the raw text holds the very characters being refused.
    for (const std::string* path : {&o.sharedRoot, &o.join})
        if (HasControlCharacter(*path))
            return "a path may not hold control characters (" + Printable(*path) + ")";
    // Only a --db that was typed is refused. Without it this function passes no judgement on the
    // kind of database.
    if (o.dbGiven && o.db == DbKind::SQLite)
        return "--node joins a PostgreSQL database: a SQLite file is served by one kaServer alone";
    // The given flags are used for --database and --pg-admin, so the conflict is seen even when
    // their text is empty.
    if (join && (o.newDatabase || o.resetSa || o.databaseGiven || o.pgAdminGiven))
        return "--join takes the database as it is: --new-database, --reset-sa, --database and "
               "--pg-admin do not go with it";
    return {};
}

// What the options say together; the error text, empty when they fit.
std::string CheckTogether(const SetupOptions& o) {
    // The rules run in a fixed order and the first that fails gives the text, so a line with
    // several conflicts reports one of them at a time. The connection is checked only when it was
    // typed, which also covers an empty text.
    if (o.pgAdminGiven)
        if (std::string why = CheckPgAdminConnection(o.pgAdmin); !why.empty()) return why;
    for (const std::string* path : {&o.home, &o.profile, &o.tlsCert, &o.tlsKey})
        if (HasControlCharacter(*path))
            return "a path may not hold control characters (" + Printable(*path) + ")";
    // Comparing the two empty() results is true when exactly one of the files is given. The rules
    // below rely on this: they look at tlsCert alone and thereby cover the key.
    if (o.tlsCert.empty() != o.tlsKey.empty()) return "--tls-cert and --tls-key go together";
    if (std::string why = CheckNodeOptions(o); !why.empty()) return why;
    if (o.proxy == "nginx" && o.tlsCert.empty())
        return "--proxy nginx serves HTTPS: give --tls-cert and --tls-key";
    if (o.proxy == "nginx" && o.noService)
        return "--proxy nginx goes with the services (nginx is reloaded through systemd): leave "
               "out --no-service";
    if (!o.publicAddress.empty())
        if (std::string why = CheckPublicAddress(o.publicAddress); !why.empty()) return why;
    // The web options are recognised in two ways: --web-listen by its given flag, the others by a
    // text that is not empty.
    if (o.noWeb &&
        (o.webListenGiven || !o.proxy.empty() || !o.tlsCert.empty() || !o.publicAddress.empty()))
        return "--no-web leaves out the web tier: its options (--web-listen, --proxy, --tls-cert, "
               "--public-address) do not go with it";
    return {};
}

}  // namespace

// The arguments must come without the program's name, since the first one is already read as an
// option. An option given twice keeps its last value, and an empty list goes straight to
// CheckTogether.
std::string ParseSetupArgs(const std::vector<std::string>& args, SetupOptions& o) {
    for (std::size_t i = 0; i < args.size(); ++i) {
        std::string name = args[i], value;
        const bool hasValue = SplitLongOption(name, value);
        // Parsing goes on after --help, so a wrong argument later on the line is still reported.
        // The caller has to look at help itself.
        if (name == "--help" || name == "-h") {
            o.help = true;
            continue;
        }
        if (const FlagOption* flag = FindOption(kFlagOptions, name)) {
            o.*flag->field = true;
            if (hasValue) return NeedsValue(name);
            continue;
        }
        const TextOption* text = FindOption(kTextOptions, name);
        // The message quotes args[i] and not name, because the split may have taken the value off
        // name.
        if (text == nullptr && !IsCheckedOption(name)) return "unknown argument " + args[i];
        // The value: the rest of --name=value, or the next argument.
        const bool have = hasValue || i + 1 < args.size();
        // The next argument is consumed whatever it looks like, which is how "--sa-password-file
        // -" gets its dash. Moving i forward keeps the loop from reading the value as an option:
        // "--port 710" uses two arguments, "--port=710" one.
        if (!hasValue && have) value = args[++i];
        if (text != nullptr) {
            // The field is written before the text is tested, and the previous value is kept only
            // when no value came at all.
            if (have) o.*text->field = value;
            if (text->given != nullptr) o.*text->given = true;
            if (!have || (text->needsText && value.empty())) return NeedsValue(name);
            continue;
        }
        if (std::string why = SetCheckedOption(name, have, value, o); !why.empty()) return why;
    }
    return CheckTogether(o);
}

}  // namespace tessaron::setup
