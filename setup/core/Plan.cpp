// What a run will do: the programs it installs, the answers to what the command line did not
// give, the install it finds, and the mode it runs in. Nothing is changed here.
#include <system_error>

#include "platform/config/Profile.h"
#include "platform/db/ConnectionString.h"
#include "platform/system/SystemInfo.h"
#include "setup/core/Names.h"
#include "setup/core/SetupRun.h"
#include "setup/core/Steps.h"

namespace tessaron::setup {
namespace fs = std::filesystem;
namespace {

// An empty answer means input ended or the run was interrupted. CheckInterrupt comes first so that
// an interrupted run is handled as one; the throw is reached only when it returns.
std::string Answer(SetupRun& run, const std::optional<std::string>& answer) {
    if (answer) return *answer;
    run.CheckInterrupt();
    throw StepFailed("the input ended before every question was answered");
}

// Asks until the check of the answer is empty, telling why each answer was refused.
std::string AskChecked(SetupRun& run, const std::string& question, const std::string& offered,
                       std::string (*check)(const std::string&, bool), bool flag) {
    // There is no limit on tries. The loop ends with an answer the check accepts, or by the
    // exception Answer throws when no more input comes.
    for (;;) {
        const std::string answer = Answer(run, run.seams.prompter->Ask(question, offered));
        const std::string why = check(answer, flag);
        if (why.empty()) return answer;
        run.seams.prompter->Tell(why + "; answer again");
    }
}

// The unused bool gives this one-argument check the signature AskChecked calls.
std::string CheckAdmin(const std::string& connection, bool) {
    return CheckPgAdminConnection(connection);
}

// Links are resolved first, so a link to a program counts as the program. One execute bit of the
// three is enough: 0750 & 0111 is 0110, so it passes, while 0640 gives 0 and fails.
bool IsProgram(const fs::path& path) {
    int error = 0;
    const auto state = StateOfPath(fs::weakly_canonical(path), &error);
    return state && state->kind == PathKind::kFile && (state->mode & 0111) != 0;
}

// With `here` as /b/setup, kaServer is looked for as /b/setup/kaServer and then, for the build
// folder server/shell, as /b/server/shell/kaServer. The first hit wins; an empty string means
// neither is a program.
std::string FindProgram(const std::string& name, const std::string& buildFolder) {
    const fs::path here = ProgramFolder();
    for (const fs::path& p : {here / name, here.parent_path() / buildFolder / name})
        if (IsProgram(p)) return p.string();
    return {};
}

void FindPrograms(SetupRun& run) {
    auto find = [](const std::string& given, const char* name, const char* buildFolder) {
        // A path given by option is never replaced by a search. If it is no program the result is
        // empty, which the checks below treat like a program that was not found.
        if (given.empty()) return FindProgram(name, buildFolder);
        return IsProgram(given) ? given : std::string();
    };
    run.kaServer = find(run.o.kaServer, "kaServer", "server/shell");
    run.web = find(run.o.tessaronWeb, "tessaron-web", "web/server");
    if (run.kaServer.empty() && run.web.empty())
        throw StepFailed("found neither kaServer nor tessaron-web beside tessaron-setup");
    // Only a missing server is fatal at this point. A missing tessaron-web alone passes, and
    // DecideMode turns it into a note.
    if (run.kaServer.empty())
        throw StepFailed(
            "kaServer was not found beside tessaron-setup; the web tier needs the server's "
            "profile");
}

// The options that would change what an install keeps are refused; what the command line does
// not give is taken from the install.
void KeepWhatIsInstalled(SetupRun& run) {
    // Prepare calls this only for a rerun. All refusals are tested before the first option is
    // overwritten, since afterwards o.db, o.home and the rest would match the install and hide
    // what the command line asked for.
    SetupOptions& o = run.o;
    const Installed& in = run.installed;
    const std::string at = "the install of " + run.profile.string();
    const std::string kept = in.db == DbKind::SQLite
                                 ? "the SQLite file " + in.database
                                 : "the PostgreSQL database \"" + in.database + "\"";
    const std::string keeps = at + " keeps its database, " + kept + ": ";
    const std::string moving =
        " cannot change that (tessaron-dbconn repoints kaServer at another database, "
        "--new-database makes a new one)";
    // in.web has three states. When the install does not say whether it has a web part, both flags
    // are false and neither web refusal applies.
    const bool web = in.web.value_or(false), noWeb = in.web.has_value() && !*in.web;
    // Naming what is already there is no change and passes: over the PostgreSQL database "a",
    // --database a is accepted and --database b is refused. Over a SQLite install --database is
    // refused whatever it names, unless --new-database is given.
    const struct {
        bool when;
        std::string why;
    } refusals[] = {
        {!o.newDatabase && o.dbGiven && o.db != in.db, keeps + "--db" + moving},
        {!o.newDatabase && o.databaseGiven &&
             (in.db == DbKind::SQLite || o.database != in.database),
         keeps + "--database" + moving},
        {!o.newDatabase && o.pgAdminGiven,
         keeps + "--pg-admin serves only to make a database (with --new-database)"},
        {o.homeGiven && !in.home.empty() &&
             fs::weakly_canonical(fs::absolute(o.home)) != fs::weakly_canonical(in.home),
         at + " has its home in " + in.home + ": set-up does not move a home"},
        {o.noService && in.services.value_or(false),
         at + " runs as services: --no-service cannot change that"},
        {o.noWeb && web, at + " has the web part: set-up does not remove it (leave out --no-web)"},
        {noWeb && (o.webListenGiven || !o.proxy.empty() || !o.tlsCert.empty() ||
                   !o.publicAddress.empty()),
         at + " has no web part: --web-listen, --proxy, --tls-cert and --public-address do not "
              "apply to it"},
    };
    // The first row that applies ends the run, so the order of the rows decides which reason is
    // told when several apply.
    for (const auto& r : refusals)
        if (r.when) throw StepFailed(r.why);
    // With --new-database the database options stay as they are, and AskDatabase may still ask for
    // them. The name is copied for PostgreSQL only, because for SQLite in.database is a file.
    if (!o.newDatabase) {
        o.db = in.db;
        if (in.db == DbKind::PostgreSQL) o.database = in.database;
    }
    if (!in.home.empty()) o.home = in.home;
    // Only a recorded "no" is carried over here; a value the install does not have leaves the
    // option alone.
    if (in.services && !*in.services) o.noService = true;
    if (in.web && !*in.web) o.noWeb = true;
    if (!o.portGiven && in.port > 0) o.port = in.port;
    if (!o.webListenGiven && !in.listen.empty()) o.webListen = in.listen;
    // The certificate and key are taken together, and only when neither --tls-cert nor --proxy was
    // given, so a kept key is not paired with a new certificate. An nginx proxy with a certificate
    // comes before a certificate of the web part itself.
    if (o.tlsCert.empty() && o.proxy.empty() && in.proxy == "nginx" &&
        !in.proxyCertificate.empty()) {
        o.proxy = "nginx";
        o.tlsCert = in.proxyCertificate;
        o.tlsKey = in.proxyKey;
    } else if (o.tlsCert.empty() && o.proxy.empty() && !in.tlsCertificate.empty()) {
        o.tlsCert = in.tlsCertificate;
        o.tlsKey = in.tlsKey;
    }
    // This is told after the merge, so the home, port and parts shown are those the run will use.
    run.Say("found the install of " + run.profile.string() + " (" + kept + ", home " + o.home +
            ", port " + std::to_string(o.port) + (o.noService ? ", no services" : ", services") +
            (o.noWeb ? ", no web part" : ", the web part") +
            "): it is kept, and only what the options name changes");
}

// Services or not, and the web part; refused early where the machine cannot take them.
void DecideMode(SetupRun& run) {
    // This relies on run.root and run.web, and on KeepWhatIsInstalled having already set noService
    // and noWeb for a rerun.
    const SetupOptions& o = run.o;
    run.service = !o.noService;
    if (run.service && !run.root)
        throw StepFailed(
            "installing the services needs root; use --no-service to set up for this account "
            "alone");
    if (run.service && !run.seams.host->SystemdRunning())
        throw StepFailed(
            "systemd is not running on this machine, so kaServer and tessaron-web cannot be "
            "installed as services: run tessaron-setup --no-service to set up for this account "
            "alone (you then start kaServer and tessaron-web yourself)");
    // The proxy may also come from the install, not just from the command line, so this is tested
    // on the merged options.
    if (o.proxy == "nginx" && !run.service)
        throw StepFailed(
            "--proxy nginx goes with the services (nginx is reloaded through systemd), and this "
            "install has none");
    // --no-web leaves the web part out silently, whereas a program that was not found is noted,
    // because the administrator did not ask for that.
    run.withWeb = !o.noWeb && !run.web.empty();
    if (!o.noWeb && run.web.empty())
        run.Note(
            "the web part is not set up: tessaron-web was found neither beside tessaron-setup nor "
            "in the build (run set-up again once it is there)");
}

void AskDatabase(SetupRun& run) {
    SetupOptions& o = run.o;
    // Without questions, the options and their defaults stand as they are.
    if (o.nonInteractive) return;
    Prompter& p = *run.seams.prompter;
    // AskChoice returns the choice as it is spelled in the list, so an answer typed "SQLite" still
    // equals "sqlite" here.
    if (!o.dbGiven)
        o.db = Answer(run, AskChoice(p, "Database", {"sqlite", "postgresql"})) == "sqlite"
                   ? DbKind::SQLite
                   : DbKind::PostgreSQL;
    if (o.db != DbKind::PostgreSQL) return;
    if (!o.pgAdminGiven)
        o.pgAdmin =
            AskChecked(run, "PostgreSQL administrator connection", o.pgAdmin, CheckAdmin, false);
    // The check of the name depends on whether there is a web part, so DecideMode must have set
    // withWeb before this is called.
    if (!o.databaseGiven)
        o.database = AskChecked(run, "Database name", o.database, CheckDatabaseName, run.withWeb);
}

// A node of several: its name and shared root; the first node makes its database as a single
// server does, a node that joins (--join) takes the database and the trusted-client key of the
// node whose profile it names and makes nothing in the database; a run over a node keeps what it
// is. SQLite is refused: one kaServer serves a database file.
void DecideNode(SetupRun& run) {
    SetupOptions& o = run.o;
    const Installed& in = run.installed;
    if (o.node.empty() && in.node.empty()) return;
    run.node = true;
    // A rerun can only confirm the node it finds. Shared roots are compared as normalized text, so
    // /srv/./a equals /srv/a, but links are not followed.
    if (run.rerun) {
        if (in.node.empty())
            throw StepFailed("the install of " + run.profile.string() +
                             " serves its database alone: set-up does not make it a node of "
                             "several (make a new install with --node)");
        if ((!o.node.empty() && o.node != in.node) ||
            (!o.sharedRoot.empty() && fs::path(o.sharedRoot).lexically_normal() !=
                                          fs::path(in.sharedRoot).lexically_normal()))
            throw StepFailed("the install of " + run.profile.string() + " is the node " + in.node +
                             " over " + in.sharedRoot +
                             ": set-up does not rename a node or move its shared root");
        run.nodeName = in.node;
        run.sharedRoot = in.sharedRoot;
        return;
    }
    run.nodeName = o.node;
    run.sharedRoot = fs::path(o.sharedRoot).lexically_normal();
    // Only an explicit --db sqlite is refused. A SQLite default is simply overwritten below.
    if (o.dbGiven && o.db == DbKind::SQLite)
        throw StepFailed("--node needs PostgreSQL: a SQLite file is served by one kaServer alone");
    if (o.join.empty()) {
        // The first node makes the database, as a single server does.
        o.db = DbKind::PostgreSQL;
        // Marking the kind as given makes AskDatabase skip that question and go straight to the
        // administrator connection and the name.
        o.dbGiven = true;
        return;
    }
    const fs::path join = fs::absolute(o.join);
    std::error_code ec;
    // The error_code form yields false for a path that cannot be examined, so that case too ends
    // in this message and not in a filesystem exception.
    if (!fs::is_regular_file(join, ec))
        throw StepFailed("--join names no profile: " + join.string());
    const Profile joined(CString::FromUtf8(join.string()));
    const std::string dbcn = joined.GetString(u"TessaronServer", u"DBCN").ToUtf8();
    if (dbcn.empty())
        throw StepFailed("the profile " + join.string() + " names no database (DBCN)");
    // Not const, because operator[] adds an empty value for a key the connection string lacks.
    auto params = ParseConnectionString(dbcn);
    if (IsSqliteDriver(params["driver"]))
        throw StepFailed("the profile " + join.string() +
                         " names a SQLite file, which one kaServer serves alone: several nodes "
                         "need PostgreSQL");
    o.db = DbKind::PostgreSQL;
    o.database = params["database"];
    run.dbcn = dbcn;
    // WriteServerProfile uses this key only when the profile being written has none of its own.
    run.joinedKey = joined.GetString(u"TessaronServer", u"TrustedClientKey").ToUtf8();
    run.keepDatabase = true;  // checked, never made
}

}  // namespace

// The order matters: programs are sought before the first question, the profile is settled before
// the install is read from it, and the install is merged before the node, the mode and the
// database are decided.
void Prepare(SetupRun& run) {
    SetupOptions& o = run.o;
    run.root = ActingAsRoot();
    FindPrograms(run);
    if (!o.nonInteractive && !o.profileGiven)
        o.profile = Answer(run, run.seams.prompter->Ask("Profile", o.profile));
    run.profile = fs::weakly_canonical(fs::absolute(o.profile));
    run.webProfile = WebProfileBeside(run.profile);
    run.installed = ReadInstalled(run.profile, run.webProfile, o.unitDir, o.nginxDir);
    run.rerun = run.installed.present;
    // This must stand before DecideNode, which sets keepDatabase for a joining node; Prepare then
    // skips AskDatabase.
    run.keepDatabase = run.rerun && !o.newDatabase;
    if (run.rerun) KeepWhatIsInstalled(run);
    DecideNode(run);
    DecideMode(run);
    if (!run.keepDatabase) AskDatabase(run);
    if (!run.rerun && !o.homeGiven && !o.nonInteractive)
        o.home = Answer(run, run.seams.prompter->Ask("Server home", o.home));
    // Tested after the last question, so typed answers are covered as well as options.
    if (HasControlCharacter(o.home) || HasControlCharacter(o.profile))
        throw StepFailed("a path may not hold control characters");
    run.home = fs::weakly_canonical(fs::absolute(o.home));
    // Nodes keep their files under the root they share; a single server keeps them in its home.
    // The web home is a sibling folder: /srv/t gives /srv/t-web.
    run.files = run.node ? run.sharedRoot : run.home;
    run.webHome = run.home.string() + "-web";
    run.serverUnit = UnitFileName();
}

}  // namespace tessaron::setup
