// Every check that can come before a change: the names, the places, the database, sa's password,
// the web tier's files, the ports and the form model. Nothing is changed here.
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <set>
#include <system_error>

#include "platform/db/ConnectionString.h"
#include "platform/fs/HeldLock.h"
#include "platform/http/TlsPair.h"
#include "platform/net/TcpConnect.h"
#include "platform/system/Process.h"
#include "platform/system/SystemInfo.h"
#include "server/schema/Schema.h"
#include "setup/core/Names.h"
#include "setup/core/PasswordFile.h"
#include "setup/core/SetupRun.h"
#include "setup/core/Steps.h"

namespace tessaron::setup {
namespace fs = std::filesystem;
namespace {

// The result is never empty: a failed look throws StepFailed, so callers dereference it at once. A
// path that is not there is no failure but a state of its own, kMissing.
std::optional<PathState> State(const fs::path& path) {
    int error = 0;
    std::optional<PathState> state = StateOfPath(path, &error);
    if (!state) throw StepFailed("cannot look at " + path.string() + ": " + std::strerror(error));
    return state;
}

// A place a file or folder will be made or replaced in.
void CheckMayMake(const fs::path& path, const std::string& what) {
    // The path itself may be several levels short of existing. The message therefore names the
    // nearest folder that does exist, since that is where the permission is lacking: for /srv/a/b
    // with only /srv there, it points at /srv.
    int error = 0;
    if (!MayCreateBeneath(path, &error))
        throw StepFailed("cannot make " + what + " " + path.string() + " (in " +
                         NearestExistingFolder(path).string() + "): " + std::strerror(error));
}

// A folder a new install takes: missing, or holding nothing but what Tessaron keeps there (so
// that a mistyped --home never hands a shared folder to the service).
void CheckFolderPlace(const fs::path& folder, const std::set<std::string>& ours, bool fresh) {
    // Three cases: a missing folder needs only the right to make it, something that is no folder
    // is refused, and a folder that is there goes on to the tests of its contents.
    const PathState state = *State(folder);
    if (state.kind == PathKind::kMissing) return CheckMayMake(folder, "the folder");
    if (state.kind != PathKind::kFolder)
        throw StepFailed(folder.string() + " is there and is not a folder");
    // "x" stands for whatever will be made inside. Asking about the folder's own path would test
    // its parent instead of the folder.
    CheckMayMake(folder / "x", "files in");
    // On a run over an existing install the folder is its own already, and what users have added
    // to it since is no reason to refuse.
    if (!fresh) return;
    std::error_code ec;
    std::string foreign;
    // Only the names at the top level are compared, exactly as spelt. The strangers are gathered
    // rather than stopping at the first, so that one message lists them, as in "notes.txt, src".
    for (const auto& entry : fs::directory_iterator(folder, ec))
        if (!ours.count(entry.path().filename().string()))
            foreign += (foreign.empty() ? "" : ", ") + entry.path().filename().string();
    // A folder that cannot be opened gives an iterator that is at its end at once, so the loop
    // finds nothing foreign. Without this test such a folder would pass as empty.
    if (ec) throw StepFailed("cannot list " + folder.string() + ": " + ec.message());
    if (!foreign.empty())
        throw StepFailed("the folder " + folder.string() + " holds what is not Tessaron's (" +
                         foreign + "): give a new or empty folder");
}

void CheckProfilePlace(const fs::path& profile) {
    // A profile that is there already is accepted, on a first install too; only a folder or
    // another kind of thing in its place is refused.
    const PathState state = *State(profile);
    if (state.kind != PathKind::kMissing && state.kind != PathKind::kFile)
        throw StepFailed(profile.string() + " is there and is not a file");
    CheckMayMake(profile, "the profile");
}

// A unit there already must be this install's (its ExecStart names this profile): another
// install's service is not taken over.
void CheckUnitPlace(const fs::path& unit, const fs::path& profile) {
    CheckMayMake(unit, "the unit");
    int error = 0;
    const std::optional<std::string> text = ReadWholeFile(unit, 1 << 16, &error);
    if (!text) return;
    // The unit's owner is told by the argument that follows --profile, compared as text with this
    // install's profile path. Writing the bound as i + 1 keeps the loop off the last argument,
    // which has no value after it, and off an empty list.
    const std::vector<std::string> args = ExecStartArguments(*text);
    for (std::size_t i = 0; i + 1 < args.size(); ++i)
        if (args[i] == "--profile" && args[i + 1] == profile.string()) return;
    throw StepFailed("the unit " + unit.string() + " serves another profile than " +
                     profile.string() + ": set-up does not take over another install's service");
}

// The shared root is the administrator's: a folder every node mounts. It must be there (an
// unmounted network file system would leave its empty mount point), and set-up makes in it only
// the folders that are missing.
void CheckSharedRoot(SetupRun& run) {
    const PathState state = *State(run.sharedRoot);
    if (state.kind != PathKind::kFolder)
        throw StepFailed("the shared root " + run.sharedRoot.string() +
                         " is no folder: mount the file system every node shares there first");
    // The slash added to the root keeps a sibling with the same beginning apart: with the root
    // /srv/share, the home /srv/share/n1 is refused while /srv/share2 passes. The equal path needs
    // its own test because it has no slash after it.
    if (run.sharedRoot == run.home || run.home.string().starts_with(run.sharedRoot.string() + "/"))
        throw StepFailed("the home " + run.home.string() +
                         " is the node's own and may not lie in the shared root " +
                         run.sharedRoot.string());
    CheckMayMake(run.sharedRoot / "x", "files in");
    // A missing folder is fine here because it will be made; a file under one of these names would
    // stand in the way, so it is found now.
    for (const char* folder : {"Attachments", "Forms", "Reports", "Temp"}) {
        const PathState inside = *State(run.sharedRoot / folder);
        if (inside.kind != PathKind::kMissing && inside.kind != PathKind::kFolder)
            throw StepFailed((run.sharedRoot / folder).string() + " is there and is not a folder");
    }
}

void CheckPlaces(SetupRun& run) {
    // The list names what Tessaron keeps in a home, with the side files SQLite puts beside a
    // database. lost+found is in it because a freshly made file system holds that folder, and a
    // home that is its own mount must still count as empty.
    CheckFolderPlace(run.home,
                     {"Attachments", "Forms", "Reports", "Temp", "tessaron.db", "tessaron.db-wal",
                      "tessaron.db-shm", "tessaron.db-journal", "fmmodel.dat", "adapter.key",
                      "sa-password.txt", "lost+found"},
                     !run.rerun);
    CheckProfilePlace(run.profile);
    if (run.node) CheckSharedRoot(run);
    if (run.withWeb) {
        CheckFolderPlace(run.webHome, {"Forms", "Reports", "trusted.key", "lost+found"},
                         !run.rerun);
        CheckProfilePlace(run.webProfile);
    }
    // Units matter only when services are set up. Each is checked against the profile it is to
    // serve, so the web tier's unit is compared with the web profile and not with the server's.
    if (run.service) CheckUnitPlace(fs::path(run.o.unitDir) / UnitFileName(), run.profile);
    if (run.service && run.withWeb)
        CheckUnitPlace(fs::path(run.o.unitDir) / "tessaron-web.service", run.webProfile);
}

void CheckNewSqliteFile(SetupRun& run) {
    // CheckFolderPlace lets a file of this name pass as Tessaron's own, so this is the check that
    // keeps a new install from writing over an old database left in the home.
    run.sqlitePath = (run.home / "tessaron.db").string();
    if (State(run.sqlitePath)->kind != PathKind::kMissing)
        throw StepFailed("the database file " + run.sqlitePath +
                         " exists already (move it away to make a new one, or point a profile "
                         "at it with tessaron-dbconn to keep it)");
}

void CheckNewPgDatabase(SetupRun& run) {
    const SetupOptions& o = run.o;
    if (std::string why = CheckDatabaseName(o.database, run.withWeb); !why.empty())
        throw StepFailed(why);
    // Both role names come from the database's name: "tessaron" gives the login role tessaron and,
    // with the web tier, a second one with the reader suffix. Without the web tier the reader
    // stays empty, and the loop below passes over it.
    run.role = o.database;
    run.reader = run.withWeb ? o.database + kReaderSuffix : std::string();
    try {
        // The administrator's connection is kept in the run and not closed at the end of this
        // check, so it stays open after the function returns.
        run.admin = std::make_unique<PgAdmin>(CString::FromUtf8(o.pgAdmin));
    } catch (const DbError& e) {
        run.Fail("cannot connect as the PostgreSQL administrator: " + e.Description().ToUtf8());
    }
    const std::string other = " (drop it, or give another --database)";
    // The database and both roles are looked up before any of them is made. One that exists is
    // refused rather than taken over, since its owner and password are not this install's to
    // change.
    try {
        if (run.admin->DatabaseExists(o.database))
            throw StepFailed("the database \"" + o.database + "\" exists already" + other);
        for (const std::string& role : {run.role, run.reader})
            if (!role.empty() && run.admin->RoleExists(role))
                throw StepFailed("the role \"" + role + "\" exists already" + other);
    } catch (const DbError& e) {
        run.Fail("PostgreSQL: " + e.Description().ToUtf8());
    }
}

// The database the profile names answers, holds the tables and the account sa; nothing in it is
// changed by the look.
void CheckKeptDatabase(SetupRun& run) {
    // A node that joins takes the database of the profile --join names.
    const bool joining = run.node && !run.rerun;
    // For a joining node run.dbcn must be filled before this call; for a run over an existing
    // install it comes from the profile that was read.
    if (!joining) run.dbcn = run.installed.dbcn;
    std::string why;
    try {
        Connection cn;
        // With creation off, a SQLite path that leads nowhere is reported as an error instead of
        // turning into a new, empty database that would then be kept.
        cn.SetOptions({.createDatabase = false, .installSupportObjects = false});
        cn.Open(CString::FromUtf8(run.dbcn));
        const std::vector<std::string> missing = server::MissingTables(cn);
        // `why` holds the first reason found. The account is looked for only when it is still
        // empty, because the query below needs a table that may be among the missing ones.
        if (!missing.empty())
            why = "it lacks the table " + missing.front() +
                  (joining ? ": it is of another version than this node's programs, or no "
                             "Tessaron database"
                           : "");
        Recordset rs;
        if (why.empty()) {
            rs.Open(u"SELECT USER_Account FROM SYS_BPS_USERS WHERE USER_Account = 'sa'", cn);
            if (rs.IsEOF()) why = "it holds no account sa";
        }
    } catch (const DbError& e) {
        why = e.Description().ToUtf8();
    }
    // The same reason ends in different advice: a joining node must not repair a database that
    // other nodes may use, while the owner of a profile can repoint it or make a new database.
    if (!why.empty() && joining)
        run.Fail("the database of the profile " + run.o.join + " cannot be joined (" + why +
                 "); nothing is made in it: set it up through its first node");
    if (!why.empty())
        run.Fail("the profile " + run.profile.string() + " names a database that cannot be used (" +
                 why + "); repoint it with tessaron-dbconn or make one with --new-database");
    if (run.o.db == DbKind::SQLite) run.sqlitePath = run.installed.database;
    // The reports' connection goes with the kept database, so it is carried over as the install
    // has it.
    run.reportDbcn = run.installed.reportDbcn;
}

void CheckDatabase(SetupRun& run) {
    // A SQLite database always lies in the home under a fixed name, so a name given for a new one
    // would have no effect. It is refused rather than passed over in silence.
    if (run.o.db == DbKind::SQLite && run.o.databaseGiven && !run.keepDatabase)
        throw StepFailed("--database names a PostgreSQL database; SQLite keeps its database in " +
                         (run.home / "tessaron.db").string());
    if (run.keepDatabase)
        CheckKeptDatabase(run);
    else if (run.o.db == DbKind::PostgreSQL)
        CheckNewPgDatabase(run);
    else
        CheckNewSqliteFile(run);
}

// sa's password: the new one (a new database, --reset-sa), else the one sa has, for the closing
// login check.
void ReadSaPassword(SetupRun& run) {
    const SetupOptions& o = run.o;
    // This decides which password is meant: true for one about to be given to sa, false for the
    // one sa has already. The wording and the kind of question below follow from it.
    const bool setting = !run.keepDatabase || o.resetSa;
    if (!o.saPasswordFile.empty()) {
        const PasswordFromFile r =
            ReadPasswordFile(o.saPasswordFile, run.seams.passwordFd, *run.seams.prompter,
                             setting ? "Password of sa" : "Password sa has");
        // The order tells the cases apart: an error text is a file that was refused, and no
        // password without an error means the input ended. A warning still lets the password
        // through.
        if (!r.error.empty()) throw StepFailed(r.error);
        if (!r.password) run.Fail("the input ended before the password of sa was read");
        if (!r.warning.empty()) run.Say(r.warning);
        run.saPassword = *r.password;
        return;
    }
    if (o.nonInteractive)
        throw StepFailed(setting ? "the password of sa is needed: give --sa-password-file"
                                 : "the password sa has is needed for the closing login check: "
                                   "give --sa-password-file (with --reset-sa, a new one)");
    std::string error;
    std::optional<std::string> password;
    if (setting)
        password = AskNewPassword(*run.seams.prompter, "sa", error);
    else
        password = run.seams.prompter->AskSecret("Password sa has (for the closing login check)");
    // AskNewPassword explains a refusal through `error`. When both the password and the error are
    // missing, the input simply ended, which is reported differently.
    if (!password && !error.empty()) throw StepFailed(error);
    if (!password) run.Fail("the input ended before the password of sa was read");
    if (password->empty()) throw StepFailed("the password of sa may not be empty");
    run.saPassword = *password;
}

bool NginxSafe(const std::string& path) {
    // Control bytes and the characters that have a meaning in nginx's configuration are refused:
    // the double quote, the backslash, the $ of a variable, braces and the closing semicolon. The
    // byte is taken as unsigned so that UTF-8 letters, 0x80 and above, do not turn negative and
    // fall below 0x20. Spaces pass.
    for (unsigned char c : path)
        if (c < 0x20 || c == 0x7f ||
            std::string_view("\"\\${};").find(static_cast<char>(c)) != std::string_view::npos)
            return false;
    return true;
}

void CheckNginx(SetupRun& run) {
    const SetupOptions& o = run.o;
    int error = 0;
    // Links are followed first, so that a link to nginx is judged by the program it leads to. One
    // execute bit, whether the owner's, the group's or others', is enough.
    const auto program = StateOfPath(fs::weakly_canonical(o.nginxProgram), &error);
    if (!program || program->kind != PathKind::kFile || (program->mode & 0111) == 0)
        throw StepFailed("--proxy nginx needs nginx, and " + o.nginxProgram +
                         " is not there: install it (apt-get install nginx) first");
    if (!NginxSafe(o.tlsCert) || !NginxSafe(o.tlsKey))
        throw StepFailed(
            "the certificate's and key's paths may not hold quotes, '\\', '$', braces or ';' for "
            "nginx");
    const fs::path link = fs::path(o.nginxDir) / "sites-enabled" / "tessaron";
    const fs::path site = fs::path(o.nginxDir) / "sites-available" / "tessaron";
    std::error_code ec;
    // What is no symbolic link makes read_symlink fail into `ec` and return an empty path, which
    // differs from the site and is refused like a link that leads elsewhere.
    if (State(link)->kind != PathKind::kMissing && fs::read_symlink(link, ec) != site)
        throw StepFailed(link.string() + " is there and is not set-up's link to " + site.string() +
                         ": move it away first");
    CheckMayMake(site, "the nginx site");
    CheckMayMake(link, "the nginx site's link");
}

void CheckWebOptions(SetupRun& run) {
    SetupOptions& o = run.o;
    if (!o.tlsCert.empty()) {
        // The paths are rewritten in the options themselves: a relative one holds only for the
        // folder this run was started in, and the services that read the files later start
        // elsewhere.
        for (std::string* f : {&o.tlsCert, &o.tlsKey}) {
            if (State(*f)->kind == PathKind::kMissing) throw StepFailed("no such file: " + *f);
            *f = fs::absolute(*f).string();
        }
        // Loaded as the web tier will load them: a pair it refuses is refused here, before
        // anything is made.
        if (std::string why = CheckTlsPair(o.tlsCert, o.tlsKey); !why.empty())
            throw StepFailed(why);
        // 0004 is the read bit for accounts that are neither the owner nor in the group. It earns
        // a warning and the run goes on; a key of mode 0644 is shown as "0644".
        if (State(o.tlsKey)->mode & 0004)
            run.Say("warning: other accounts may read the key " + o.tlsKey + " (mode " +
                    [](unsigned mode) {
                        char text[8];
                        std::snprintf(text, sizeof text, "%04o", mode);
                        return std::string(text);
                    }(State(o.tlsKey)->mode) +
                    "): keep it 0600 or 0640");
    }
    // This comes after the paths were made absolute, so that NginxSafe sees them in full, with the
    // characters the current folder adds.
    if (o.proxy == "nginx") CheckNginx(run);
    // The web tier listens to the network by itself only when it has a certificate and no proxy
    // before it. In the other cases it stays on the loopback address, so that plain HTTP does not
    // leave the machine unasked.
    if (o.webListen.empty())
        o.webListen = !o.tlsCert.empty() && o.proxy.empty() ? "0.0.0.0:8443" : "127.0.0.1:8080";
}

// The ports must be free, unless the install's own server holds them; without services too, since
// the closing text tells to start kaServer on that port.
void CheckPorts(SetupRun& run) {
    const SetupOptions& o = run.o;
    // On a run over an existing install an unchanged port is not tried, because the install's own
    // kaServer may be answering there. A changed port is tried like that of a new install.
    if ((!run.rerun || o.port != run.installed.port) && TcpPortAnswers("127.0.0.1", o.port))
        throw StepFailed("something answers on port " + std::to_string(o.port) +
                         " already: give --port with a free one");
    if (!run.withWeb || (run.rerun && o.webListen == run.installed.listen)) return;
    std::string host = ListenHost(o.webListen);
    // A wildcard is an address to listen on, not one to connect to, so the try goes to the
    // loopback address, which a wildcard listener answers as well.
    if (IsWildcardHost(host)) host = "127.0.0.1";
    if (TcpPortAnswers(host, static_cast<unsigned>(ListenPort(o.webListen))))
        throw StepFailed("something answers on " + o.webListen +
                         " already: give --web-listen with a free port");
}

// One kaServer per home (it locks it): without services a kaServer that serves the home already is
// the one the closing check logs in to, and none is started beside it. A run that changes what it
// cannot apply without a restart is refused before anything changes.
void CheckRunningServer(SetupRun& run) {
    if (run.service) return;  // systemd restarts the service's own
    // The lock on the home tells who serves it; zero or less means nobody, and then there is
    // nothing to spare or to log in to.
    const long pid = HeldLock::Holder(run.home);
    if (pid <= 0) return;
    const std::string serves = "kaServer (pid " + std::to_string(pid) + ") serves the home " +
                               run.home.string() + " already";
    if (!run.keepDatabase)
        throw StepFailed(serves + ": stop it before making a new database for this home");
    if (run.o.resetSa)
        throw StepFailed(serves +
                         " and keeps taking sa's old password until it is restarted: "
                         "stop it, run again, then start it");
    const std::vector<std::string> args = CommandLineOf(pid);
    std::string host = "127.0.0.1";
    int port = kDefaultServerPort;
    for (std::size_t i = 0; i + 1 < args.size(); ++i) {
        if (args[i] == "--port") port = std::atoi(args[i + 1].c_str());
        if (args[i] == "--bind" && !IsWildcardHost(args[i + 1])) host = args[i + 1];
    }
    // std::atoi gives 0 for a text that is no number, so a port that cannot be read ends here.
    if (port <= 0)
        throw StepFailed(serves +
                         " on a port set-up cannot tell, and set-up starts no second "
                         "kaServer on a home to check it: stop it, then run again");
    run.runningServer = pid;
    run.runningHost = host;
    run.runningPort = port;
    run.Say("kaServer (pid " + std::to_string(pid) + ") serves this install on " + host + ":" +
            std::to_string(port) + "; the closing check logs in to it");
}

void CheckFormModel(SetupRun& run) {
    // A page already among the install's files is kept, and formModelSource then stays as it was.
    // Otherwise the first copy found is noted, the one beside tessaron-setup before the one beside
    // kaServer.
    if (State(run.files / "fmmodel.dat")->kind == PathKind::kFile) return;
    for (const fs::path& from :
         {ProgramFolder() / "fmmodel.dat", fs::path(run.kaServer).parent_path() / "fmmodel.dat"}) {
        if (State(from)->kind != PathKind::kFile) continue;
        run.formModelSource = from.string();
        return;
    }
    throw StepFailed(
        "fmmodel.dat, the page every new form starts from, was found neither beside "
        "tessaron-setup nor beside kaServer: put it there and run again");
}

}  // namespace

void CheckBeforeChanging(SetupRun& run) {
    // The order matters. The database is checked before sa's password is asked, so nobody types
    // one for a run that is refused anyway. CheckWebOptions fills in the listening address
    // CheckPorts reads, and CheckRunningServer comes before the ports so that a kaServer on this
    // home is reported as such and not merely as something that answers.
    CheckPlaces(run);
    CheckDatabase(run);
    run.CheckInterrupt();
    ReadSaPassword(run);
    if (run.withWeb) CheckWebOptions(run);
    CheckRunningServer(run);
    CheckPorts(run);
    CheckFormModel(run);
    run.CheckInterrupt();
}

}  // namespace tessaron::setup
