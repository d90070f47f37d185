/*
 * Sets up a server and its web tier in one run: it parses the command line, makes or keeps the
 * database, writes profiles, installs services or prints how to start by hand, then checks that
 * what it set up answers. Run holds the state of the steps; the server's step comes first because
 * it settles the database, the shared key and the report connection that the web step writes out.
 * Steps record how to undo what they make, and a StepFailed thrown by a step makes Go play those
 * records back, newest first, and return 1.
 */
#include "setup/core/Setup.h"

#include <fcntl.h>
#include <grp.h>
#include <pwd.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <stdexcept>
#include <thread>

#include "foundation/client/BPConnection.h"
#include "foundation/records/BPException.h"
#include "platform/auth/Secret.h"
#include "platform/config/Profile.h"
#include "platform/db/ConnectionString.h"
#include "platform/db/PgAdmin.h"
#include "platform/inet/Transfer.h"
#include "platform/net/TcpConnect.h"
#include "platform/system/SystemInfo.h"
#include "platform/system/Terminal.h"
#include "server/directory/PasswordVerifier.h"
#include "server/schema/Schema.h"

namespace tessaron::setup {
namespace fs = std::filesystem;

// Go prints this only after Check has returned, so it stands for a run whose checks passed, not
// merely one whose files were written.
const char kSetupSucceeded[] = "Your Tessaron is installed successfully.";

// Has to be kept in step with ParseSetupArgs by hand. The parser also accepts postgres for
// postgresql, and -h for --help, which this text leaves out.
const char kSetupUsage[] =
    "usage: tessaron-setup [--db sqlite|postgresql] [--home DIR] [--profile FILE]\n"
    "                      [--database NAME] [--pg-admin CONNECTION] [--sa-password-file FILE|-]\n"
    "                      [--port N] [--new-database] [--reset-sa] [--no-service] [--no-web]\n"
    "                      [--web-listen ADDRESS:PORT] [--proxy nginx]\n"
    "                      [--tls-cert FILE --tls-key FILE] [--non-interactive] [--help]\n";

// Fills o and returns an empty string, or returns the message for the first argument it refuses; o
// then keeps what was parsed before that point. The Given flags tell AskMissing which answers came
// from the command line and so need no prompt. Rules that join several options wait until the loop
// is over, because options may come in any order.
std::string ParseSetupArgs(const std::vector<std::string>& args, SetupOptions& o) {
    for (std::size_t i = 0; i < args.size(); ++i) {
        std::string name = args[i], value;
        bool hasValue = false;
        // Splits at the first '=' only, so a value may hold more of them:
        // --pg-admin=Server=db;Uid=admin gives the name --pg-admin and the value
        // Server=db;Uid=admin. An argument that does not begin with two dashes is left whole.
        if (const auto eq = name.find('='); name.rfind("--", 0) == 0 && eq != std::string::npos) {
            value = name.substr(eq + 1);
            name = name.substr(0, eq);
            hasValue = true;
        }
        // Takes the value after '=' when there was one, else the next argument, moving i past it
        // so that the loop does not read it as an option. Returns false when the arguments have
        // run out.
        auto take = [&](std::string& into) -> bool {
            if (!hasValue) {
                if (i + 1 >= args.size()) return false;
                value = args[++i];
            }
            into = value;
            return true;
        };
        // For an option without a value: writing one with '=', as in --no-web=1, makes it return
        // false and so ends the parse with a message.
        auto flag = [&](bool& into) {
            into = true;
            return !hasValue;
        };
        bool ok = true;
        std::string text;
        if (name == "--db") {
            // A missing value falls through to the last branch as well, so it gets the message
            // that lists the two choices.
            ok = take(text);
            if (ok && text == "sqlite")
                o.db = DbKind::SQLite;
            else if (ok && (text == "postgresql" || text == "postgres"))
                o.db = DbKind::PostgreSQL;
            else
                return "--db takes sqlite or postgresql";
            o.dbGiven = true;
        } else if (name == "--home") {
            // An empty value is refused here, since --home= would otherwise pass take with an
            // empty string.
            ok = take(o.home) && !o.home.empty();
            o.homeGiven = true;
        } else if (name == "--profile") {
            ok = take(o.profile) && !o.profile.empty();
            o.profileGiven = true;
        } else if (name == "--database") {
            ok = take(o.database);
            o.databaseGiven = true;
        } else if (name == "--pg-admin") {
            ok = take(o.pgAdmin);
            o.pgAdminGiven = true;
        } else if (name == "--sa-password-file") {
            ok = take(o.saPasswordFile) && !o.saPasswordFile.empty();
        } else if (name == "--port") {
            ok = take(text);
            char* end = nullptr;
            const long port = ok ? std::strtol(text.c_str(), &end, 10) : 0;
            // The order of the tests matters: end is still null when take failed, so !ok must come
            // before *end is read. The *end test refuses trailing text such as 80x, the empty test
            // refuses --port=, and the range refuses 0 and 70000; a number too large for long
            // comes back from strtol as its limit and fails the range too.
            if (!ok || text.empty() || *end != '\0' || port < 1 || port > 65535)
                return "--port takes a port number";
            o.port = static_cast<int>(port);
        } else if (name == "--web-listen") {
            ok = take(o.webListen);
        } else if (name == "--proxy") {
            ok = take(o.proxy);
            if (ok && o.proxy != "nginx") return "--proxy takes nginx";
        } else if (name == "--tls-cert") {
            ok = take(o.tlsCert);
        } else if (name == "--tls-key") {
            ok = take(o.tlsKey);
        } else if (name == "--new-database") {
            ok = flag(o.newDatabase);
        } else if (name == "--reset-sa") {
            ok = flag(o.resetSa);
        } else if (name == "--no-service") {
            ok = flag(o.noService);
        } else if (name == "--no-web") {
            ok = flag(o.noWeb);
        } else if (name == "--non-interactive") {
            ok = flag(o.nonInteractive);
        } else if (name == "--help" || name == "-h") {
            // Only noted: the parse goes on, so a wrong argument after --help is still reported,
            // and acting on the flag is left to the caller.
            o.help = true;
        } else {
            return "unknown argument " + args[i];
        }
        if (!ok) return "the option " + name + " needs a value";
    }
    // The string is parsed here only to look for a password under either of its two keys; the
    // connection itself is made later, in MakePostgresDatabase.
    if (o.pgAdminGiven) {
        const auto params = ParseConnectionString(o.pgAdmin);
        if (params.count("pwd") || params.count("password"))
            return "--pg-admin takes no password (a command line is visible to every user): "
                   "leave it to ~/.pgpass or PGPASSFILE";
    }
    // The two sides differ exactly when one of the files is given without the other; both or
    // neither passes.
    if (o.tlsCert.empty() != o.tlsKey.empty()) return "--tls-cert and --tls-key go together";
    if (o.proxy == "nginx" && o.tlsCert.empty())
        return "--proxy nginx serves HTTPS: give --tls-cert and --tls-key";
    return {};
}

namespace {

// A path in an nginx directive, in double quotes (paths with '"', '\\', '$', braces or ';' are
// refused before the site is built, so none reaches here).
std::string NginxQuote(const std::string& path) {
    return "\"" + path + "\"";
}

// Keeps a path from ending the quoted string or starting a variable: /etc/ssl/a$b.pem is refused,
// while a space passes because NginxQuote puts the path in quotes. Bytes from 0x80 up pass, so
// UTF-8 names work; the loop variable is unsigned so that those bytes do not turn negative and
// fall under the 0x20 test.
bool NginxSafe(const std::string& path) {
    for (unsigned char c : path)
        if (c < 0x20 || c == 0x7f ||
            std::string_view("\"\\${};").find(static_cast<char>(c)) != std::string_view::npos)
            return false;
    return true;
}

}  // namespace

std::string BuildNginxSite(const std::string& upstream, const std::string& certificate,
                           const std::string& key) {
    // The bridge has its own exact-match location, which nginx prefers to the /Kalumbra/ prefix: a
    // protocol upgrade needs HTTP/1.1 and the Upgrade and Connection headers passed on by hand,
    // and the longer read timeout keeps a quiet connection open for up to an hour. The second
    // server block only sends plain HTTP on to HTTPS.
    return "# Tessaron's web tier behind nginx: HTTPS here, the web tier on loopback.\n"
           "server {\n"
           "    listen 443 ssl;\n"
           "    listen [::]:443 ssl;\n"
           "    server_name _;\n"
           "    ssl_certificate " +
           NginxQuote(certificate) +
           ";\n"
           "    ssl_certificate_key " +
           NginxQuote(key) +
           ";\n"
           "    client_max_body_size 64m;\n"
           "\n"
           "    location = /Kalumbra/bridge {\n"
           "        proxy_pass http://" +
           upstream +
           ";\n"
           "        proxy_http_version 1.1;\n"
           "        proxy_set_header Upgrade $http_upgrade;\n"
           "        proxy_set_header Connection \"upgrade\";\n"
           "        proxy_set_header Host $host;\n"
           "        proxy_set_header X-Forwarded-For $proxy_add_x_forwarded_for;\n"
           "        proxy_set_header X-Forwarded-Proto https;\n"
           "        proxy_read_timeout 3600s;\n"
           "    }\n"
           "\n"
           "    location /Kalumbra/ {\n"
           "        proxy_pass http://" +
           upstream +
           ";\n"
           "        proxy_http_version 1.1;\n"
           "        proxy_set_header Host $host;\n"
           "        proxy_set_header X-Forwarded-For $proxy_add_x_forwarded_for;\n"
           "        proxy_set_header X-Forwarded-Proto https;\n"
           "    }\n"
           "\n"
           "    location = / {\n"
           "        return 302 /Kalumbra/;\n"
           "    }\n"
           "}\n"
           "\n"
           "server {\n"
           "    listen 80;\n"
           "    listen [::]:80;\n"
           "    server_name _;\n"
           "    return 301 https://$host$request_uri;\n"
           "}\n";
}

namespace {

// Ends the run where it stands; what it made is undone.
struct StepFailed : std::runtime_error {
    using std::runtime_error::runtime_error;
};

// One setup from start to end, used once: Go drives the steps, and the fields carry results from
// one step to the next. Undo records capture paths and names by value because they run long after
// the method that made them has returned.
class Run {
public:
    Run(SetupOptions options, const SetupSeams& seams, std::ostream& out)
        : o_(std::move(options)), seams_(seams), out_(out) {}

    // Returns the process's exit code. StepFailed is the one exception that leads to Undo, so a
    // step has to turn the errors it expects into it, as the database steps do with DbError.
    int Go() {
        try {
            Prepare();
            if (withServer_) ServerPart();
            if (withWeb_) WebPart();
            Check();
        } catch (const StepFailed& e) {
            out_ << "tessaron-setup: " << e.what() << "\n";
            Undo();
            return 1;
        }
        out_ << kSetupSucceeded << "\n";
        return 0;
    }

private:
    // ---- the steps ---------------------------------------------------------------------------
    void Prepare() {
        root_ = geteuid() == 0;
        service_ = !o_.noService;
        if (service_ && !root_)
            throw StepFailed(
                "installing the services needs root; use --no-service to set up "
                "for this account alone");
        // A path given in the options wins over the search, and an empty result means the program
        // was not found.
        kaServer_ = o_.kaServer.empty() ? FindProgram("kaServer", "server/shell") : o_.kaServer;
        web_ = o_.tessaronWeb.empty() ? FindProgram("tessaron-web", "web/server") : o_.tessaronWeb;
        withServer_ = !kaServer_.empty();
        withWeb_ = !web_.empty() && !o_.noWeb;
        // Tells the case where both programs are missing from the case where only kaServer is.
        // Past these two tests withServer_ is true, so only the web part remains optional.
        if (kaServer_.empty() && web_.empty())
            throw StepFailed("found neither kaServer nor tessaron-web beside tessaron-setup");
        if (!withServer_)
            throw StepFailed(
                "kaServer was not found beside tessaron-setup; the web tier needs "
                "the server's profile");
        AskMissing();
        // Made absolute because these paths end up in profiles and units, which are read by
        // processes with another working directory. Neither call needs the path to exist yet.
        home_ = fs::absolute(o_.home).lexically_normal();
        profilePath_ = fs::absolute(o_.profile).lexically_normal();
        // The web tier's home is a sibling, not a subfolder: /srv/tessaron gives
        // /srv/tessaron-web. Its profile lies in the same folder as the server's.
        webHome_ = home_.string() + "-web";
        webProfilePath_ = profilePath_.parent_path() / "tessaron-web.ini";
        // A first value, from the database asked for; KeepDatabase works it out again when the
        // profile's database turns out to be of the other kind.
        sqliteShared_ = withWeb_ && o_.db == DbKind::SQLite;
        // The option wins, then a non-empty TESSARON_UNIT_DIR, then the default; a variable set to
        // an empty string counts as unset.
        if (o_.unitDir.empty()) {
            const char* env = std::getenv("TESSARON_UNIT_DIR");
            o_.unitDir = env && *env ? env : kDefaultUnitDir;
        }
        // ParseSetupArgs lets the pair through only together, so testing one of them is enough.
        // The files are looked up as typed, relative to the current folder, and only then made
        // absolute for nginx or the web profile.
        if (!o_.tlsCert.empty()) {
            for (const std::string& f : {o_.tlsCert, o_.tlsKey})
                if (!fs::is_regular_file(f)) throw StepFailed("no such file: " + f);
            o_.tlsCert = fs::absolute(o_.tlsCert).string();
            o_.tlsKey = fs::absolute(o_.tlsKey).string();
            if (o_.proxy == "nginx" && (!NginxSafe(o_.tlsCert) || !NginxSafe(o_.tlsKey)))
                throw StepFailed(
                    "the certificate's and key's paths may not hold quotes, '\\', "
                    "'$', braces or ';' for nginx");
        }
        // The accounts must exist before the first folder is made, since Own looks them up by name
        // and fails without them. Each is given the home of its own tier.
        if (service_) {
            for (const std::string& account :
                 withWeb_ ? std::vector<std::string>{o_.serverAccount, o_.webAccount}
                          : std::vector<std::string>{o_.serverAccount})
                if (!seams_.host->EnsureAccount(
                        account, account == o_.serverAccount ? home_.string() : webHome_.string()))
                    throw StepFailed("could not create the account " + account);
        }
    }

    // Asks only for what the command line left open, offering the current value as the default.
    // The database kind comes first because the two PostgreSQL questions depend on it. Without a
    // terminal to ask, the values in o_ stand as they are.
    void AskMissing() {
        if (o_.nonInteractive) return;
        Prompter& p = *seams_.prompter;
        if (!o_.dbGiven) {
            const auto db = Answer(p.Ask("Database (sqlite or postgresql)", "sqlite"));
            if (db == "postgresql" || db == "postgres")
                o_.db = DbKind::PostgreSQL;
            else if (db != "sqlite")
                throw StepFailed("the database is sqlite or postgresql");
        }
        if (!o_.homeGiven) o_.home = Answer(p.Ask("Server home", o_.home));
        if (!o_.profileGiven) o_.profile = Answer(p.Ask("Profile", o_.profile));
        if (o_.db == DbKind::PostgreSQL) {
            if (!o_.pgAdminGiven)
                o_.pgAdmin = Answer(p.Ask("PostgreSQL administrator connection", o_.pgAdmin));
            if (!o_.databaseGiven) o_.database = Answer(p.Ask("Database name", o_.database));
        }
    }

    // Turns a prompt that gave no answer into the end of the run. It is used only by AskMissing,
    // which comes before any account, folder or database is made, so the message holds.
    std::string Answer(const std::optional<std::string>& answer) {
        if (!answer) throw StepFailed("interrupted; nothing was changed");
        return *answer;
    }

    // Called between steps rather than inside them: an interrupt becomes a StepFailed at a point
    // where the finished work is already on the undo list.
    void CheckInterrupt() {
        if (Interrupted()) throw StepFailed("interrupted");
    }

    // An existing DBCN is kept unless --new-database was given. For a new database the password is
    // read before the folders are made, so that a missing or refused password stops the run
    // earlier, and the folders come before the database because the SQLite file lies in the home.
    void ServerPart() {
        const Profile profile(CString::FromUtf8(profilePath_.string()));
        const std::string existing = profile.GetString(u"TessaronServer", u"DBCN").ToUtf8();
        if (!existing.empty() && !o_.newDatabase) {
            KeepDatabase(existing);
        } else {
            ReadSaPassword();
            MakeFolders();
            if (o_.db == DbKind::PostgreSQL)
                MakePostgresDatabase();
            else
                MakeSqliteDatabase();
        }
        // True only after KeepDatabase, which has set o_.db from the profile's driver.
        // MakeSqliteDatabase sets the path itself; here it comes from the kept connection string,
        // for the file's owner and the web tier's reports.
        if (o_.db == DbKind::SQLite && o_.newDatabase == false && !existing.empty())
            sqlitePath_ = ParseConnectionString(existing)["database"];
        // Does nothing after a new database was made, thanks to foldersMade_; a kept database gets
        // its folders here.
        MakeFolders();
        WriteServerProfile(existing);
        CopyFormModel();
        CheckInterrupt();
        // Comes last because the unit names the profile and the home, which must be in place
        // before the service uses them.
        if (service_) InstallServerUnit();
    }

    // A profile that names a database keeps it, when it answers and holds the tables.
    void KeepDatabase(const std::string& dbcn) {
        // Left equal to the profile's own string, which is how WriteServerProfile knows that DBCN
        // needs no rewriting.
        dbcn_ = dbcn;
        // Collects the first reason that the database cannot be used, so that a lacking table, a
        // lacking account and a database error all end in the same message below.
        std::string why;
        try {
            Connection cn;
            ConnectionOptions options;
            options.createDatabase = false;
            cn.SetOptions(options);
            cn.Open(CString::FromUtf8(dbcn));
            const std::vector<std::string> missing = server::MissingTables(cn);
            if (!missing.empty()) why = "it lacks the table " + missing.front();
            // The password is touched only when no table is missing. ReadSaPassword also leaves
            // saPassword_ filled, which makes CheckServer log in with the new password; without
            // --reset-sa it stays empty and that login is left out.
            if (why.empty() && o_.resetSa) {
                ReadSaPassword();
                const long n = cn.Execute(
                    u"UPDATE SYS_BPS_USERS SET USER_PWD = ? WHERE USER_Account = 'sa'",
                    {CComVariant(server::MakePasswordVerifier(CString::FromUtf8(saPassword_)))});
                // The update must hit exactly one row; 0 means that there is no such account to
                // log in with.
                if (n != 1) why = "it holds no account sa";
            }
        } catch (const DbError& e) {
            why = e.Description().ToUtf8();
        }
        if (!why.empty())
            throw StepFailed("the profile " + profilePath_.string() +
                             " names a database that cannot be used (" + why +
                             "); repoint it with tessaron-dbconn or make one with --new-database");
        const auto params = ParseConnectionString(dbcn);
        const auto db = params.find("database");
        out_ << "kept the database " << (db != params.end() ? db->second : dbcn)
             << " that the profile names" << (o_.resetSa ? "; set the password of sa" : "") << "\n";
        // The driver decides the kind, whatever --db or the prompt said, because the later steps
        // have to match the database that is kept. Letters are folded to lower case first, so
        // SQLite3 becomes sqlite3; any other driver, or none, counts as PostgreSQL.
        std::string driver = params.count("driver") ? params.at("driver") : std::string();
        for (char& ch : driver)
            if (ch >= 'A' && ch <= 'Z') ch = static_cast<char>(ch - 'A' + 'a');
        o_.db = driver == "sqlite3" || driver == "sqlite" ? DbKind::SQLite : DbKind::PostgreSQL;
        sqliteShared_ = withWeb_ && o_.db == DbKind::SQLite;
        if (o_.db == DbKind::PostgreSQL) {
            // The reports' reader of a kept database stays as the web profile names it.
            reportDbcn_ = Profile(CString::FromUtf8(webProfilePath_.string()))
                              .GetString(u"TessaronWeb", u"ReportDBCN")
                              .ToUtf8();
        }
    }

    // Fills saPassword_ once; a later call returns at once, so the user is not asked twice. A file
    // wins over the prompt, and a run without prompts must have one.
    void ReadSaPassword() {
        if (!saPassword_.empty()) return;
        std::string error;
        if (!o_.saPasswordFile.empty()) {
            std::string text;
            if (o_.saPasswordFile == "-") {
                // A failed read is made to look like an empty line, so both end in the same
                // message below.
                if (!ReadLine(seams_.passwordFd, text)) text.clear();
            } else {
                std::ifstream in(o_.saPasswordFile, std::ios::binary);
                if (!in) throw StepFailed("cannot read " + o_.saPasswordFile);
                // Only the first line counts, and a file with Windows line ends loses its '\r'.
                // Other blanks stay part of the password.
                std::getline(in, text);
                if (!text.empty() && text.back() == '\r') text.pop_back();
            }
            if (text.empty()) throw StepFailed("the password of sa may not be empty");
            saPassword_ = text;
            return;
        }
        if (o_.nonInteractive)
            throw StepFailed("the password of sa is needed: give --sa-password-file");
        // No password with a text in error means that the prompt refused the entry; with an empty
        // error it means that the user broke off.
        const std::optional<std::string> pw = AskNewPassword(*seams_.prompter, "sa", error);
        if (!pw) throw StepFailed(error.empty() ? "interrupted; nothing was changed" : error);
        saPassword_ = *pw;
    }

    CString SaVerifier() const {
        return server::MakePasswordVerifier(CString::FromUtf8(saPassword_));
    }

    // The seam, when set, takes the place of the real schema and gets the same verifier, so
    // callers cannot tell the two apart.
    void LoadSchema(Connection& cn) {
        const CString verifier = SaVerifier();
        if (seams_.loadSchema)
            seams_.loadSchema(cn, verifier);
        else
            server::CreateDatabase(cn, verifier);
    }

    // Makes a role that owns the database and, with the web tier, a second role that may only read
    // it: the database tessaron gives the roles tessaron and tessaron_reader. Each thing is put on
    // the undo list as soon as it exists, so a failure halfway removes just the part that was
    // made.
    void MakePostgresDatabase() {
        const std::string role = o_.database, reader = o_.database + "_reader";
        // Both names are checked before connecting, as the suffix may make a reader's name unfit
        // where the database's own name passes.
        for (const std::string& name :
             withWeb_ ? std::vector<std::string>{role, reader} : std::vector<std::string>{role})
            if (const std::string why = PgAdmin::CheckName(name); !why.empty())
                throw StepFailed(why);
        try {
            // Held in a field, not a local variable, because the undo records below use the
            // connection after this method has ended.
            admin_ = std::make_unique<PgAdmin>(CString::FromUtf8(o_.pgAdmin));
        } catch (const DbError& e) {
            throw StepFailed("cannot connect as the PostgreSQL administrator: " +
                             e.Description().ToUtf8());
        }
        PgAdmin* admin = admin_.get();
        try {
            // All three tests come before the first CREATE. Undo drops whatever is on its list, so
            // a role or database that was there before must stop the run here and not be taken
            // over.
            if (admin->DatabaseExists(o_.database))
                throw StepFailed("the database \"" + o_.database +
                                 "\" exists already; nothing was changed");
            if (admin->RoleExists(role))
                throw StepFailed("the role \"" + role + "\" exists already; nothing was changed");
            if (withWeb_ && admin->RoleExists(reader))
                throw StepFailed("the role \"" + reader + "\" exists already; nothing was changed");
            PgAdmin* a = admin;
            const std::string password = RandomSecret(32);
            admin->CreateRole(role, password);
            Undoing("the role " + role, [a, role] { a->DropRole(role); });
            std::string readerPassword;
            if (withWeb_) {
                readerPassword = RandomSecret(32);
                admin->CreateRole(reader, readerPassword);
                Undoing("the role " + reader, [a, reader] { a->DropRole(reader); });
            }
            CheckInterrupt();
            admin->CreateDatabase(o_.database, role);
            // Recorded after the roles and therefore undone before them. PostgreSQL refuses to
            // drop a role that still owns a database or holds rights in one, so the opposite order
            // would leave the roles behind.
            Undoing("the database " + o_.database, [a, db = o_.database] { a->DropDatabase(db); });
            out_ << "created the PostgreSQL role \"" << role << "\" and its database \""
                 << o_.database << "\"\n";
            // The server's own connection goes over TCP to the host and port that the
            // administrator's connection reports, with the new role and not the administrator's.
            dbcn_ = BuildConnectionString({{"Driver", "PostgreSQL"},
                                           {"Server", admin->TcpHost()},
                                           {"Port", admin->Port()},
                                           {"Uid", role},
                                           {"Pwd", password},
                                           {"Database", o_.database}});
            CheckInterrupt();
            {
                // The tables are loaded as the new role, which thereby owns them; the block ends
                // this connection's life before the administrator's connection goes on to the
                // grants.
                Connection cn;
                cn.Open(CString::FromUtf8(dbcn_));
                LoadSchema(cn);
            }
            if (withWeb_) {
                // Comes after the schema is loaded, when the tables that the reader is to see
                // exist.
                admin->GrantReadOnly(o_.database, role, reader);
                reportDbcn_ = BuildConnectionString({{"Driver", "PostgreSQL"},
                                                     {"Server", admin->TcpHost()},
                                                     {"Port", admin->Port()},
                                                     {"Uid", reader},
                                                     {"Pwd", readerPassword},
                                                     {"Database", o_.database}});
            }
            out_ << "loaded the Tessaron tables as \"" << role << "\"\n";
        } catch (const DbError& e) {
            throw StepFailed("PostgreSQL: " + e.Description().ToUtf8());
        }
    }

    void MakeSqliteDatabase() {
        sqlitePath_ = (home_ / "tessaron.db").string();
        // symlink_status does not follow a link, so a dangling link at this place also counts as
        // existing. Without this test the undo below could delete a database that this run did not
        // make.
        if (fs::exists(fs::symlink_status(sqlitePath_)))
            throw StepFailed("the database file " + sqlitePath_ +
                             " exists already; nothing of it "
                             "was changed");
        const std::string path = sqlitePath_;
        // Recorded before the file is opened, so that a half-loaded database is removed too. The
        // tails are the side files that SQLite may leave next to the database; unlinking one that
        // is not there fails without harm.
        Undoing("the database file " + path, [path] {
            for (const char* tail : {"", "-wal", "-shm", "-journal"})
                ::unlink((path + tail).c_str());
        });
        dbcn_ = BuildConnectionString({{"Driver", "SQLite3"}, {"Database", path}});
        try {
            Connection cn;
            cn.Open(CString::FromUtf8(dbcn_));
            CheckInterrupt();
            LoadSchema(cn);
        } catch (const DbError& e) {
            throw StepFailed("SQLite: " + e.Description().ToUtf8());
        }
        out_ << "created the database " << path << "\n";
    }

    // The database file belongs to the service; the web tier's group reads it when it shows
    // reports from it (0640), else it is the service's alone (0600).
    void OwnSqliteFile() {
        // The path is empty with PostgreSQL, and a kept profile may name a file that is not at
        // that path; neither has a file to hand over.
        if (sqlitePath_.empty() || !fs::exists(sqlitePath_)) return;
        Own(sqlitePath_, o_.serverAccount, sqliteShared_ ? 0640 : 0600);
    }

    // Runs its loop once per setup. The home comes first in the list, so that it gets its own undo
    // record, owner and mode before its subfolders do.
    void MakeFolders() {
        if (foldersMade_) return;
        foldersMade_ = true;
        // The home is group-traversable: the web tier's account reads the database's files
        // through it when it is in the server's group.
        for (const fs::path& dir :
             {home_, home_ / "Attachments", home_ / "Forms", home_ / "Reports", home_ / "Temp"})
            MakeFolder(dir, o_.serverAccount);
    }

    // Makes the folder if needed and sets owner and mode in either case, so an existing folder is
    // brought to 0750 as well. Only a folder made here goes on the undo list: the undo removes it
    // with all its contents, which must not happen to one that held data before.
    void MakeFolder(const fs::path& dir, const std::string& account) {
        std::error_code ec;
        if (!fs::exists(dir, ec)) {
            if (!fs::create_directories(dir, ec) && ec)
                throw StepFailed("cannot create the folder " + dir.string() + ": " + ec.message());
            Undoing("the folder " + dir.string(), [dir] {
                std::error_code e;
                fs::remove_all(dir, e);
            });
            out_ << "created the folder " << dir.string() << "\n";
        } else if (!fs::is_directory(dir, ec)) {
            throw StepFailed(dir.string() + " is not a folder");
        }
        Own(dir.string(), account, 0750);
    }

    // Gives the path to the account (as root with services) and sets its mode; files of a run
    // without services stay the invoking user's, readable by that user alone.
    void Own(const std::string& path, const std::string& account, mode_t mode) {
        if (service_ && root_) {
            const passwd* pw = getpwnam(account.c_str());
            if (!pw) throw StepFailed("no account " + account);
            if (::lchown(path.c_str(), pw->pw_uid, pw->pw_gid) != 0)
                throw StepFailed("cannot give " + path + " to " + account);
        } else {
            // Drops the group's and others' bits: 0640 becomes 0600 and 0750 becomes 0700.
            mode &= 0700;
        }
        if (::chmod(path.c_str(), mode) != 0) throw StepFailed("cannot set the mode of " + path);
    }

    // One replace of the profile; a new one is 0640 root:<server group> with services, else 0600.
    void WriteProfile(const fs::path& path, const std::string& groupName,
                      const std::vector<ProfileValue>& values) {
        std::error_code ec;
        // The error is not looked at here, since a folder that could not be made shows up when the
        // profile is created in it.
        fs::create_directories(path.parent_path(), ec);
        std::string old;
        const bool existed = ReadFile(path.string(), old);
        if (!existed) {
            // Created empty and for the owner alone; the group may read it only after the change
            // below, and the values are written after that. O_EXCL makes the call fail on a file
            // that exists but could not be read, instead of taking it for a new one.
            const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
            if (fd < 0) throw StepFailed("cannot create the profile " + path.string());
            ::close(fd);
            if (service_ && root_) {
                const group* gr = getgrnam(groupName.c_str());
                if (!gr || ::chown(path.c_str(), 0, gr->gr_gid) != 0 ||
                    ::chmod(path.c_str(), 0640) != 0)
                    throw StepFailed("cannot give the profile " + path.string() + " to " +
                                     groupName);
            }
        }
        const std::string p = path.string();
        // Recorded before the values are written, so that a failed write is rolled back too. A new
        // profile is deleted; one that existed gets back the text read above, written into the
        // same file.
        Undoing("the profile " + p, [p, existed, old] {
            if (!existed) {
                ::unlink(p.c_str());
                return;
            }
            std::ofstream back(p, std::ios::binary | std::ios::trunc);
            back << old;
        });
        if (!Profile(CString::FromUtf8(p)).WriteValues(values))
            throw StepFailed("cannot write the profile " + p);
        out_ << (existed ? "updated the profile " : "wrote the profile ") << p << "\n";
    }

    // Keeps a key that the profile already has and makes one only if there is none, so a repeated
    // setup does not change it. The key stays in trustedKey_ for WebPart, which must give the web
    // tier the same one.
    void WriteServerProfile(const std::string& existing) {
        const Profile profile(CString::FromUtf8(profilePath_.string()));
        trustedKey_ = profile.GetString(u"TessaronServer", u"TrustedClientKey").ToUtf8();
        if (trustedKey_.empty()) trustedKey_ = RandomSecret(48);
        std::vector<ProfileValue> values{
            {u"TessaronServer", u"TrustedClientKey", CString::FromUtf8(trustedKey_)}};
        // DBCN is written only when the database changed; a kept one leaves that line of the
        // profile untouched.
        if (dbcn_ != existing)
            values.insert(values.begin(), {u"TessaronServer", u"DBCN", CString::FromUtf8(dbcn_)});
        OwnSqliteFile();
        WriteProfile(profilePath_, o_.serverAccount, values);
    }

    // Leaves a page that is already in the home alone, as it may have been edited. Otherwise the
    // first copy found is used, beside tessaron-setup or else beside kaServer; finding none is
    // only reported and does not end the run.
    void CopyFormModel() {
        const fs::path target = home_ / "fmmodel.dat";
        if (fs::exists(target)) return;
        for (const fs::path& from :
             {ProgramFolder() / "fmmodel.dat", fs::path(kaServer_).parent_path() / "fmmodel.dat"}) {
            std::error_code ec;
            if (!fs::is_regular_file(from, ec)) continue;
            fs::copy_file(from, target, ec);
            if (ec) throw StepFailed("cannot copy " + from.string() + ": " + ec.message());
            Own(target.string(), o_.serverAccount, 0640);
            return;
        }
        out_ << "no fmmodel.dat beside tessaron-setup: copy the page new forms start from into "
             << home_.string() << "\n";
    }

    void InstallUnit(ServiceSettings settings) {
        // Looked up before the switch runs, because the unit file would be there afterwards in
        // either case. It decides whether a failed run may remove the service: one that was
        // installed earlier stays.
        const bool installed = fs::exists(fs::path(settings.unitDir) / UnitFileName(settings));
        std::ostringstream said;
        const int code = RunServiceSwitch(ServiceSwitch::ServiceAuto, settings, *seams_.host, said);
        out_ << said.str();
        if (!installed) {
            ServiceHost* host = seams_.host;
            // Recorded before the exit code is judged, so an installation that failed halfway is
            // cleared away as well. The settings are copied into the record, since the caller's
            // object is gone by then.
            Undoing("the service " + settings.name, [settings, host] {
                std::ostringstream ignored;
                RunServiceSwitch(ServiceSwitch::UnregServer, settings, *host, ignored);
            });
        }
        if (code != 0) throw StepFailed("the service " + settings.name + " was not installed");
    }

    void InstallServerUnit() {
        ServiceSettings s;
        s.program = fs::absolute(kaServer_).string();
        s.home = home_.string();
        s.profile = profilePath_.string();
        s.port = o_.port;
        s.unitDir = o_.unitDir;
        s.account = o_.serverAccount;
        // The web tier's account reads the database and its -wal and -shm files through the group.
        if (sqliteShared_) s.umask = "0027";
        serverUnit_ = UnitFileName(s);
        InstallUnit(s);
    }

    // Needs the results of ServerPart: trustedKey_, and sqlitePath_ or reportDbcn_. The folders
    // and the key come before the profile that names them, and the unit comes last.
    void WebPart() {
        MakeFolder(webHome_, o_.webAccount);
        MakeFolder(webHome_ / "Forms", o_.webAccount);
        MakeFolder(webHome_ / "Reports", o_.webAccount);
        // The key file: the web account's alone.
        const fs::path keyFile = webHome_ / "trusted.key";
        std::string current;
        // The comparison is exact, so even a line end added to the file counts as a difference and
        // the file is written anew. A matching file is left alone and gets no undo record.
        if (!ReadFile(keyFile.string(), current) || current != trustedKey_) {
            ::unlink(keyFile.c_str());
            if (!WriteOwnerOnlyFile(keyFile, trustedKey_))
                throw StepFailed("cannot write the key file " + keyFile.string());
            const std::string k = keyFile.string();
            Undoing("the key file " + k, [k] { ::unlink(k.c_str()); });
        }
        // Done for a kept key file too, which puts its owner and mode right if they have changed.
        Own(keyFile.string(), o_.webAccount, 0600);
        // With SQLite the reports read the server's own file. With PostgreSQL the string is
        // already set, for the reader role of a new database or from the web profile of a kept
        // one; if it is empty, ReportDBCN is not written.
        if (o_.db == DbKind::SQLite)
            reportDbcn_ = BuildConnectionString({{"Driver", "SQLite3"}, {"Database", sqlitePath_}});
        webListen_ = o_.webListen;
        if (webListen_.empty())
            webListen_ =
                !o_.tlsCert.empty() && o_.proxy.empty() ? "0.0.0.0:8443" : "127.0.0.1:8080";
        std::vector<ProfileValue> values{
            {u"TessaronWeb", u"Listen", CString::FromUtf8(webListen_)},
            {u"TessaronWeb", u"ServerHost", u"127.0.0.1"},
            {u"TessaronWeb", u"ServerPort", CString::FromUtf8(std::to_string(o_.port))},
            {u"TessaronWeb", u"TrustedKeyFile", CString::FromUtf8(keyFile.string())},
            {u"TessaronWeb", u"Home", CString::FromUtf8(webHome_.string())},
            {u"TessaronWeb", u"PathPrefix", u"/Kalumbra"}};
        if (!reportDbcn_.empty())
            values.push_back({u"TessaronWeb", u"ReportDBCN", CString::FromUtf8(reportDbcn_)});
        // With nginx in front the certificate is used there and the web tier speaks plain HTTP, so
        // its profile gets no TLS values and CheckWeb asks over http.
        webTls_ = !o_.tlsCert.empty() && o_.proxy.empty();
        if (webTls_) {
            values.push_back({u"TessaronWeb", u"TlsCertificate", CString::FromUtf8(o_.tlsCert)});
            values.push_back({u"TessaronWeb", u"TlsKey", CString::FromUtf8(o_.tlsKey)});
        }
        WriteProfile(webProfilePath_, o_.webAccount, values);
        if (o_.proxy == "nginx") WriteNginxSite();
        CheckInterrupt();
        // Without services there is nothing to install or check for the web tier; the user gets
        // the command line to start it by hand.
        if (!service_) {
            out_ << "tessaron-web is not started (--no-service): run " << web_ << " --profile "
                 << webProfilePath_.string() << "\n";
            return;
        }
        ServiceSettings s;
        s.name = "tessaron-web";
        s.description = "Tessaron web tier";
        s.program = fs::absolute(web_).string();
        s.arguments = {"--profile", webProfilePath_.string()};
        s.home = webHome_.string();
        s.profile = webProfilePath_.string();
        s.unitDir = o_.unitDir;
        s.account = o_.webAccount;
        // Lets the web account pass through the server's home, which is 0750, and read the
        // database file, which is 0640.
        if (sqliteShared_) s.supplementaryGroups = {o_.serverAccount};
        webUnit_ = UnitFileName(s);
        InstallUnit(s);
    }

    // Follows the sites-available and sites-enabled layout: the file goes into the first and a
    // link to it into the second. A new file and a new link are recorded for undo separately,
    // since either may have been there before.
    void WriteNginxSite() {
        const fs::path available = fs::path(o_.nginxDir) / "sites-available" / "tessaron";
        const fs::path enabled = fs::path(o_.nginxDir) / "sites-enabled" / "tessaron";
        std::error_code ec;
        fs::create_directories(available.parent_path(), ec);
        fs::create_directories(enabled.parent_path(), ec);
        std::string old;
        const bool existed = ReadFile(available.string(), old);
        {
            std::ofstream site(available, std::ios::binary | std::ios::trunc);
            site << BuildNginxSite(webListen_, o_.tlsCert, o_.tlsKey);
            // The stream buffers what it is given, so a full disk may show only at the flush;
            // testing it here catches that before nginx reads the file.
            if (!site.flush()) throw StepFailed("cannot write " + available.string());
        }
        const std::string a = available.string(), e = enabled.string();
        if (!existed) Undoing("the nginx site", [a] { ::unlink(a.c_str()); });
        // The link itself is tested, not its target, so an existing link stays even if it points
        // nowhere.
        if (!fs::exists(fs::symlink_status(enabled))) {
            fs::create_symlink(available, enabled, ec);
            if (!ec) Undoing("the nginx site link", [e] { ::unlink(e.c_str()); });
        }
        out_ << "wrote the nginx site " << a << "\n";
        // A missing nginx is no failure: the site is ready, and the user is told what is left to
        // do.
        if (!fs::exists("/usr/sbin/nginx")) {
            out_ << "nginx is not installed: install it, then run nginx -t and reload it\n";
            return;
        }
        // nginx -t only tests the configuration, the whole of it and not just this site. A refusal
        // ends the run; after a success the running nginx still serves its old configuration until
        // someone reloads it.
        const int code = std::system("/usr/sbin/nginx -t");
        if (code != 0) throw StepFailed("nginx -t refused the configuration");
        out_ << "nginx -t accepted the site; reload nginx to serve it\n";
    }

    // ---- the checks --------------------------------------------------------------------------
    void Check() {
        CheckInterrupt();
        if (service_) {
            CheckActive(serverUnit_);
            CheckServer(o_.port);
            if (withWeb_) {
                CheckActive(webUnit_);
                CheckWeb();
            }
        } else {
            CheckServerOnce();
        }
    }

    void CheckActive(const std::string& unit) {
        if (seams_.host->Systemctl({"is-active", "--quiet", unit}) == 0) return;
        Failed(unit, unit + " is not active");
    }

    // Shows the unit's state before the run is undone, because Undo may remove the service and its
    // state with it. Without services the unit's name is empty and that part is left out.
    [[noreturn]] void Failed(const std::string& unit, const std::string& what) {
        out_ << "check failed: " << what << "\n";
        if (!unit.empty()) {
            out_ << "the state of " << unit << ":\n";
            // Pushes out the heading first, so that it stands above whatever systemctl prints by
            // itself.
            out_.flush();
            seams_.host->Systemctl({"status", "--no-pager", unit});
        }
        throw StepFailed("the check failed: " + what);
    }

    // A TCP connect (the service may still be starting: tried for startSeconds), then a
    // login as sa when this run set its password.
    void CheckServer(int port) {
        bool connected = false;
        // Ten tries per second of startSeconds with 100 ms between them: 30 seconds give 300
        // tries. An interrupt is looked at only after a failed try, and it ends in the same
        // message as a server that does not answer.
        for (int attempt = 0; attempt < o_.startSeconds * 10 && !connected; ++attempt) {
            const TcpConnectResult r = TcpConnect("127.0.0.1", static_cast<unsigned>(port));
            if (r.failed == TcpConnectResult::kDone) {
                ::close(r.socket);
                connected = true;
            } else if (Interrupted()) {
                break;
            } else {
                std::this_thread::sleep_for(std::chrono::milliseconds(100));
            }
        }
        if (!connected) Failed(serverUnit_, "nothing answers on 127.0.0.1:" + std::to_string(port));
        // Empty for a kept database without --reset-sa: the password is not known then, and the
        // open port is all that can be checked.
        if (saPassword_.empty()) return;
        try {
            client::CBPConnection connection;
            connection.Open(u"127.0.0.1", u"sa", CString::FromUtf8(saPassword_),
                            static_cast<unsigned>(port), 0);
            connection.Close();
        } catch (const CBPException& e) {
            Failed(serverUnit_, "the login as sa failed: " + e.GetDescription().ToUtf8());
        }
        out_ << "kaServer answers on 127.0.0.1:" << port << " and sa logs in\n";
    }

    // Waits for the login page to answer 200. Only a failure to connect is tried again, as the
    // service may still be starting; any other transfer error ends the wait, and so does any HTTP
    // status, so a 503 fails at once.
    void CheckWeb() {
        std::string host = webListen_.substr(0, webListen_.rfind(':'));
        if (host == "0.0.0.0" || host.empty()) host = "127.0.0.1";
        const std::string url = std::string(webTls_ ? "https" : "http") + "://" + host + ":" +
                                webListen_.substr(webListen_.rfind(':') + 1) + "/Kalumbra/login";
        long status = 0;
        std::string error;
        for (int attempt = 0; attempt < o_.startSeconds * 10 && status == 0 && !Interrupted();
             ++attempt) {
            try {
                inet::TransferLimits limits;
                limits.connectTimeoutMs = 2000;
                limits.totalTimeoutMs = 5000;
                status = inet::HttpGetStatus(CString::FromUtf8(url), false, limits);
            } catch (const inet::InetError& e) {
                error = e.what();
                if (e.GetFailure() != inet::Failure::Connect) break;
                std::this_thread::sleep_for(std::chrono::milliseconds(100));
            }
        }
        if (status != 200)
            Failed(webUnit_, url + (status ? " answers " + std::to_string(status) : ": " + error));
        out_ << "tessaron-web answers on " << url << "\n";
    }

    // Without services: kaServer started once on a free loopback port for the same checks.
    void CheckServerOnce() {
        int pipeFds[2];
        if (::pipe(pipeFds) != 0) throw StepFailed("cannot start kaServer");
        const pid_t pid = ::fork();
        if (pid == 0) {
            ::dup2(pipeFds[1], 1);
            ::dup2(pipeFds[1], 2);
            ::close(pipeFds[0]);
            // Port 0 lets the system pick a free port, which the parent learns from the output
            // sent into the pipe. execl returns only if it failed, and _exit then ends the child
            // without running the exit handlers and stream flushes that belong to the parent.
            const std::string home = home_.string(), profile = profilePath_.string();
            ::execl(kaServer_.c_str(), kaServer_.c_str(), "--home", home.c_str(), "--profile",
                    profile.c_str(), "--port", "0", "--bind", "127.0.0.1",
                    static_cast<char*>(nullptr));
            ::_exit(127);
        }
        ::close(pipeFds[1]);
        if (pid < 0) {
            ::close(pipeFds[0]);
            throw StepFailed("cannot start kaServer");
        }
        std::string said;
        int port = 0;
        char buf[512];
        const std::string mark = "serving on 127.0.0.1:";
        for (;;) {
            const ssize_t n = ::read(pipeFds[0], buf, sizeof buf);
            // A signal that is no interrupt by the user just repeats the read; after an interrupt
            // the loop ends with port 0 and the child is stopped below.
            if (n < 0 && errno == EINTR && !Interrupted()) continue;
            if (n <= 0) break;
            said.append(buf, static_cast<std::size_t>(n));
            if (const auto at = said.find(mark); at != std::string::npos) {
                port = std::atoi(said.c_str() + at + mark.size());
                if (port > 0) break;
            }
        }
        // Ends the child and waits for it, so that neither a running server nor a zombie is left.
        // The wait is repeated when a signal breaks it off. Each way out below calls this once.
        auto stop = [&] {
            ::kill(pid, SIGTERM);
            int status = 0;
            while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
            }
            ::close(pipeFds[0]);
        };
        if (port <= 0) {
            stop();
            // What the server said before it gave up is the only hint at the reason, so it is
            // shown before the run fails.
            out_ << said;
            throw StepFailed("kaServer did not start");
        }
        try {
            // The same check as for a service, on the port just learned; serverUnit_ is empty
            // here, so a failure does not ask systemd for a state.
            CheckServer(port);
        } catch (...) {
            stop();
            throw;
        }
        stop();
    }

    // ---- helpers -----------------------------------------------------------------------------
    static bool ReadFile(const std::string& path, std::string& text) {
        std::ifstream in(path, std::ios::binary);
        if (!in) return false;
        std::ostringstream all;
        all << in.rdbuf();
        text = all.str();
        return true;
    }

    // Looks beside tessaron-setup first, then in a build tree: from /b/setup it tries
    // /b/setup/kaServer and then /b/server/shell/kaServer. A file that this user may not execute
    // is passed over, and an empty string means none was found.
    static std::string FindProgram(const std::string& name, const std::string& buildFolder) {
        const fs::path here = ProgramFolder();
        for (const fs::path& p : {here / name, here.parent_path() / buildFolder / name}) {
            std::error_code ec;
            if (fs::is_regular_file(p, ec) && ::access(p.c_str(), X_OK) == 0) return p.string();
        }
        return {};
    }

    void Undoing(const std::string& what, std::function<void()> undo) {
        undo_.push_back({what, std::move(undo)});
    }

    // Goes backwards because later things rest on earlier ones: the database file goes before the
    // folder it lies in. A record that throws is reported and the rest still run, so one failure
    // does not keep the others from being undone.
    void Undo() {
        for (auto it = undo_.rbegin(); it != undo_.rend(); ++it) {
            try {
                it->second();
                out_ << "undid " << it->first << "\n";
            } catch (const std::exception& e) {
                out_ << "could not undo " << it->first << ": " << e.what() << "\n";
            }
        }
        undo_.clear();
    }

    // Run's own copy, which the steps go on changing: AskMissing fills in answers, Prepare settles
    // paths, and KeepDatabase corrects the kind of database.
    SetupOptions o_;
    // Only referred to, like out_, so both must outlive the Run; RunSetup sees to that by using
    // the Run within one expression.
    const SetupSeams& seams_;
    std::ostream& out_;
    bool root_ = false, service_ = true, withServer_ = false, withWeb_ = false;
    bool sqliteShared_ = false, webTls_ = false, foldersMade_ = false;
    std::string kaServer_, web_;
    fs::path home_, profilePath_, webHome_, webProfilePath_;
    std::string saPassword_, dbcn_, reportDbcn_, sqlitePath_, trustedKey_, webListen_;
    std::string serverUnit_, webUnit_;
    // Stays null unless a PostgreSQL database is made. The undo records hold its bare pointer, so
    // it must not be reset or replaced before Undo has run.
    std::unique_ptr<PgAdmin> admin_;
    std::vector<std::pair<std::string, std::function<void()>>> undo_;
};

}  // namespace

// Returns 0 when the setup stands and 1 when it failed and was undone. The options come by value
// because the run changes them, which leaves the caller's copy as it was.
int RunSetup(SetupOptions options, const SetupSeams& seams, std::ostream& out) {
    return Run(std::move(options), seams, out).Go();
}

}  // namespace tessaron::setup
