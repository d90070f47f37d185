// One run of tessaron-dbconn (setup/core/DbConn.h): the lock, the values, the read-only test, the
// services' accounts, the reports' connection, the profiles, and with --restart the restart and
// its check, which writes the old values back when kaServer does not come back.
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <map>
#include <optional>
#include <thread>

#include "foundation/client/BPConnection.h"
#include "foundation/records/BPException.h"
#include "platform/auth/Secret.h"
#include "platform/config/Profile.h"
#include "platform/db/ConnectionString.h"
#include "platform/db/Database.h"
#include "platform/db/PgAdmin.h"
#include "platform/fs/FileMode.h"
#include "platform/net/TcpConnect.h"
#include "platform/system/Accounts.h"
#include "platform/system/Terminal.h"
#include "server/directory/PasswordVerifier.h"
#include "server/schema/Schema.h"
#include "setup/core/DbConn.h"
#include "setup/core/Installed.h"
#include "setup/core/Names.h"
#include "setup/core/PasswordFile.h"
#include "setup/core/Setup.h"
#include "setup/core/SetupLock.h"

namespace tessaron::setup {
namespace fs = std::filesystem;

namespace {

// Ends the run with an exit code and the reason.
struct Ended {
    // One of the kExit codes, which Go returns as the program's own. The text beside it is printed
    // after the program's name once the database has been put back.
    int code;
    std::string why;
};

CString Text(const std::string& text) {
    return CString::FromUtf8(text);
}

// Opens a database to look at it: read-only, creating nothing (no SQLite file, no support
// objects).
void OpenToLook(Connection& cn, const std::string& dbcn) {
    cn.SetOptions({.createDatabase = false, .readOnly = true, .installSupportObjects = false});
    cn.Open(Text(dbcn));
}

// A profile's bytes, owner and mode, to write back whole.
struct Saved {
    fs::path path;
    std::string bytes;
    PathState state;
};

std::optional<Saved> Save(const fs::path& path) {
    int error = 0;
    const auto state = StateOfPath(path, &error);
    const auto bytes = ReadWholeFile(path, 1 << 20, &error);
    // Both halves are needed: bytes without the owner and mode could not be written back as they
    // were, so a failure of either gives nothing.
    if (!state || !bytes) return std::nullopt;
    return Saved{path, *bytes, *state};
}

bool Restore(const Saved& saved) {
    // The owner and mode go back with the bytes, because the services read the profile under their
    // own accounts and it may hold a password. False tells the caller that the old content is not
    // back in place.
    int error = 0;
    return ReplaceFileWithOwner(
        saved.path, saved.bytes,
        {.user = saved.state.user, .group = saved.state.group, .mode = saved.state.mode}, &error);
}

// The account and groups a unit runs as (User=, SupplementaryGroups=); nothing without a unit.
std::optional<AccountIds> UnitAccount(const fs::path& unit) {
    int error = 0;
    const auto text = ReadWholeFile(unit, 1 << 16, &error);
    if (!text) return std::nullopt;
    std::optional<AccountIds> ids;
    std::vector<unsigned> extra;
    std::size_t at = 0;
    while (at < text->size()) {
        // The minimum covers a last line without a line break: find then gives npos, the line runs
        // to the end, and `at` moves past the end and stops the loop.
        const std::size_t end = std::min(text->find('\n', at), text->size());
        const std::string line = text->substr(at, end - at);
        at = end + 1;
        if (line.rfind("User=", 0) == 0) ids = LookUpAccount(line.substr(5));
        if (line.rfind("SupplementaryGroups=", 0) == 0) {
            // 20 is the length of "SupplementaryGroups=". The rest is split at spaces, so
            // "SupplementaryGroups=web data" looks up web and data; a name the system does not
            // know is left out.
            std::size_t from = 20;
            while (from < line.size()) {
                const std::size_t to = std::min(line.find(' ', from), line.size());
                if (auto gid = LookUpGroup(line.substr(from, to - from))) extra.push_back(*gid);
                from = to + 1;
            }
        }
    }
    // The groups are added only after the loop, as their line may stand before User= in the unit.
    // Without a known User= there is no account to add them to, and the result stays empty.
    if (ids) ids->groups.insert(ids->groups.end(), extra.begin(), extra.end());
    return ids;
}

// One object is one run. Prepare finds the profiles and settles the new connection in m_dbcn, Test
// tries it, Reports settles m_reportDbcn, and Write puts both into the profiles. The steps share
// their findings through the members, so their order is fixed. A step that cannot go on throws
// Ended, and Go alone turns that into the exit code, after UndoReader has put the database back.
class DbConnRun {
public:
    DbConnRun(DbConnOptions o, Prompter& prompter, ServiceHost& host, int passwordFd,
              std::ostream& out)
        : m_o(std::move(o)),
          m_prompter(prompter),
          m_host(host),
          m_passwordFd(passwordFd),
          m_out(out) {}

    int Go() {
        if (m_o.unitDir.empty()) m_o.unitDir = DefaultUnitDir();
        if (m_o.stateDir.empty()) m_o.stateDir = DefaultStateDir();
        std::string refusal;
        // Held as a local until Go returns, so the lock also covers the undoing and the restart,
        // and a run of tessaron-setup cannot come in between.
        const std::optional<RunLock> lock = LockSetupRuns(m_o.stateDir, refusal);
        if (!lock) {
            Say("tessaron-dbconn: " + refusal + "; the profiles were not changed");
            return kExitFailed;
        }
        try {
            // The steps that only look come first. Reports is the first that may change a database
            // and Write the first that changes a file, so a wrong value, a missing table or a file
            // the services cannot use is found while there is nothing to undo.
            Prepare();
            Test(m_dbcn, "");
            CheckServiceAccounts();
            Reports();
            Write();
            if (m_o.restart)
                Restart();
            else
                SayRestart();
        } catch (const Ended& e) {
            // The undoing comes before the last line is printed, because its result is part of
            // that line: empty when the database is as it was, else a clause that says what stays.
            const std::string left = UndoReader();
            Say("tessaron-dbconn: " + e.why + left);
            return e.code;
        }
        return kExitSucceeded;
    }

private:
    void Say(const std::string& line) { m_out << line << std::endl; }

    // What the run changed in a database is given back (UndoReader) before the last line, which
    // says so only when it is true.
    [[noreturn]] void Fail(const std::string& why) {
        // An interruption outranks the reason given: Ctrl-C at a question looks like the end of
        // the input to the caller, and it must still end with the code for interrupted. The text
        // promises unchanged profiles, so this may be called only before a profile is written or
        // after it was written back.
        if (Interrupted())
            throw Ended{kExitInterrupted, "interrupted; the profiles were not changed"};
        throw Ended{kExitFailed, why + "; the profiles were not changed"};
    }

    std::string Answer(const std::optional<std::string>& answer) {
        // A missing answer means the input has ended, which is not the same as an empty answer;
        // the latter is returned as it is.
        if (answer) return *answer;
        Fail("the input ended before every question was answered");
    }

    void Prepare() {
        const Profile profile = m_o.profile.empty() ? Profile() : Profile(Text(m_o.profile));
        // Made absolute because it is compared as text with the path in the unit's ExecStart, and
        // because it appears in messages.
        m_profile = fs::absolute(profile.Path().ToUtf8());
        int error = 0;
        const auto state = StateOfPath(m_profile, &error);
        if (!state || state->kind != PathKind::kFile)
            throw Ended{kExitFailed, "there is no profile " + m_profile.string() +
                                         ": give the one tessaron-setup wrote (--profile)"};
        m_webProfile = WebProfileBeside(m_profile);
        m_webProfileExists =
            StateOfPath(m_webProfile, &error).value_or(PathState{}).kind == PathKind::kFile;
        m_current = profile.GetString(u"TessaronServer", u"DBCN").ToUtf8();
        const fs::path unit = fs::path(m_o.unitDir) / UnitFileName();
        // The unit counts as this install's only when its account is known and it names this very
        // profile. Otherwise --restart could restart another install's kaServer.
        m_serverUnit = UnitAccount(unit).has_value() &&
                       ExecStartOption(unit, "--profile") == m_profile.string();
        // The web tier's unit is considered only together with the server's, so a profile without
        // its own service leaves tessaron-web alone as well.
        m_webUnit = m_serverUnit && UnitAccount(fs::path(m_o.unitDir) / "tessaron-web.service");
        // Both conditions of --restart are tested before the first question, so nobody answers
        // them all for a run that cannot finish.
        if (m_o.restart && !m_host.SystemdRunning())
            Fail(
                "--restart needs systemd, and it is not running on this machine (run without "
                "--restart, then start kaServer yourself)");
        if (m_o.restart && !m_serverUnit)
            Fail("--restart restarts the service kaServer of this profile, and " + unit.string() +
                 " is not its unit");
        // The new database is settled before sa's password is asked, since it is the password in
        // that database that is wanted.
        Ask();
        if (m_o.restart) ReadSaPassword();
    }

    // sa's password in the new database, for the login after the restart.
    void ReadSaPassword() {
        if (!m_o.saPasswordFile.empty()) {
            const PasswordFromFile r = ReadPasswordFile(
                m_o.saPasswordFile, m_passwordFd, m_prompter, "Password of sa in the new database");
            if (!r.error.empty()) Fail(r.error);
            if (!r.password) Fail("the input ended before the password of sa was read");
            if (!r.warning.empty()) Say(r.warning);
            m_saPassword = *r.password;
            return;
        }
        // Without the password the closing login could not be tried, so the run ends here rather
        // than restart the services with half a check.
        if (m_o.nonInteractive)
            Fail("--restart checks that sa logs in on the new database: give --sa-password-file");
        m_saPassword = Answer(m_prompter.AskSecret(
            "Password of sa in the new database (for the check after the restart)"));
    }

    static std::string ExecStartOption(const fs::path& unit, const std::string& option) {
        int error = 0;
        const auto text = ReadWholeFile(unit, 1 << 16, &error);
        const std::vector<std::string> args =
            text ? ExecStartArguments(*text) : std::vector<std::string>();
        // The first match counts. An unreadable unit and a missing option both give an empty text,
        // which matches no profile path and reads as port 0, for which ServerServes takes the
        // default.
        for (std::size_t i = 0; i + 1 < args.size(); ++i)
            if (args[i] == option) return args[i + 1];
        return {};
    }

    // The option, else (interactive) the answer offering the profile's value, else that value.
    std::string Value(const std::string& key, const std::string& question, const std::string& given,
                      const std::string& fallback) {
        // With a profile that says port 5433, "--port 5440" gives 5440 without a question; without
        // the option 5433 is offered, or taken at once when non-interactive. The fallback counts
        // only when the profile has no such key.
        if (!given.empty()) return given;
        auto it = m_offered.find(key);
        const std::string shown = it != m_offered.end() ? it->second : fallback;
        if (m_o.nonInteractive) return shown;
        return Answer(m_prompter.Ask(question, shown));
    }

    void Ask() {
        m_offered = ParseConnectionString(m_current);
        const bool wasSqlite = IsSqliteDriver(m_offered["driver"]);
        // The option decides, then the profile, and only an interactive run with a DBCN in its
        // profile is asked. Without a DBCN and without --driver the answer is PostgreSQL,
        // interactive or not.
        if (!m_o.driver.empty())
            m_sqlite = IsSqliteDriver(m_o.driver);
        else if (m_o.nonInteractive || m_current.empty())
            m_sqlite = m_current.empty() ? false : wasSqlite;
        else
            m_sqlite =
                Answer(AskChoice(m_prompter, "Driver",
                                 wasSqlite ? std::vector<std::string>{"sqlite", "postgresql"}
                                           : std::vector<std::string>{"postgresql", "sqlite"})) ==
                "sqlite";
        // The other kind's values are not offered (a file is no database name).
        if (m_sqlite != wasSqlite) m_offered.clear();
        if (m_sqlite)
            AskSqlite();
        else
            AskPostgres();
    }

    void AskSqlite() {
        const std::string given = Value("database", "Database file", m_o.database, "");
        if (given.empty()) Fail("the database file is needed");
        std::error_code ec;
        // The profile needs the full path, since kaServer does not start in the folder this
        // command was run from. From /srv, "data/../t.db" becomes /srv/t.db; the dots are resolved
        // in the text alone, without following links.
        m_path = fs::absolute(given, ec).lexically_normal().string();
        if (m_path != given) Say("the database file is taken as " + m_path);
        m_dbcn = BuildConnectionString({{"Driver", "SQLite3"}, {"Database", m_path}});
    }

    void AskPostgres() {
        m_server = Value("server", "Server", m_o.server, "127.0.0.1");
        m_port = Value("port", "Port", m_o.port, "5432");
        m_uid = Value("uid", "Login (UID)", m_o.uid, "");
        // Password compares the server, port and login with the profile's, so these three must be
        // settled first. The database plays no part in that and can be asked afterwards.
        const std::string password = Password();
        m_database = Value("database", "Database", m_o.database, "tessaron");
        if (m_server.empty() || m_database.empty()) Fail("the server and the database are needed");
        // The length is counted after the conversion from UTF-8, so a letter that takes two bytes
        // there, such as ü, counts once.
        if (CString::FromUtf8(m_uid).GetLength() > kMaxLoginChars ||
            CString::FromUtf8(password).GetLength() > kMaxLoginChars)
            Fail("the login and the password take at most " + std::to_string(kMaxLoginChars) +
                 " characters");
        m_dbcn = BuildConnectionString({{"Driver", "PostgreSQL"},
                                        {"Server", m_server},
                                        {"Port", m_port},
                                        {"Uid", m_uid},
                                        {"Pwd", password},
                                        {"Database", m_database}});
    }

    // From the file, else the profile's when the server, port and login are its own (asked as
    // "keep" when interactive), else asked (none when non-interactive).
    std::string Password() {
        if (!m_o.passwordFile.empty()) {
            const PasswordFromFile r =
                ReadPasswordFile(m_o.passwordFile, m_passwordFd, m_prompter, "Password (PWD)");
            if (!r.error.empty()) Fail(r.error);
            if (!r.password) Fail("the input ended before the password was read");
            if (!r.warning.empty()) Say(r.warning);
            return *r.password;
        }
        // A stored password belongs to one login on one server. If any of the three differs it is
        // neither offered nor used, so that it is not sent to a server it was not meant for.
        // Testing for the key first also keeps the lookups from running when the profile has no
        // password.
        const bool same = m_offered.count("pwd") && m_offered["server"] == m_server &&
                          m_offered["port"] == m_port && m_offered["uid"] == m_uid;
        if (m_o.nonInteractive) return same ? m_offered["pwd"] : std::string();
        const std::string typed = Answer(m_prompter.AskSecret(
            same ? "Password (PWD; Enter keeps the profile's)" : "Password (PWD)"));
        // Enter keeps the old password only where the question said so. In the other case an empty
        // answer is taken as an empty password, and the connection test shows whether the server
        // accepts it.
        return typed.empty() && same ? m_offered["pwd"] : typed;
    }

    // SELECT 1 and the Tessaron tables over a read-only connection that installs nothing.
    void Test(const std::string& dbcn, const std::string& who) {
        // An empty `who` means kaServer's own connection. A name means the reports' one: it is put
        // before the reason, and sa's password and the success line are left out.
        std::string why;
        try {
            Connection cn;
            OpenToLook(cn, dbcn);
            Recordset rs;
            rs.Open(u"SELECT 1", cn);
            rs.Close();
            const std::vector<std::string> missing = server::MissingTables(cn);
            if (!missing.empty())
                why = "the database lacks the Tessaron tables (" + missing.front() +
                      (missing.size() > 1 ? " and " + std::to_string(missing.size() - 1) + " more"
                                          : std::string()) +
                      ")";
            // sa's password is compared only after the tables were found, as the query needs one
            // of them, and only when a login is to follow. A wrong password thus stops the run
            // before a profile is written or a service restarted.
            if (why.empty() && who.empty() && m_o.restart) why = CheckSaPassword(cn);
        } catch (const DbError& e) {
            why = TextAfterLastBracket(e.Description().ToUtf8());
        }
        if (!why.empty()) Fail(who.empty() ? why : who + ": " + why);
        if (who.empty()) Say("Connect database success, Test OK!");
    }

    // Empty when the password given is sa's in the database.
    std::string CheckSaPassword(Connection& cn) {
        Recordset rs;
        rs.Open(u"SELECT USER_PWD FROM SYS_BPS_USERS WHERE USER_Account = 'sa'", cn);
        if (rs.IsEOF()) return "the database holds no account sa";
        const CComVariant stored = rs.GetValue(0L);
        // A NULL in the column does not arrive as VT_BSTR and counts as a password that does not
        // match. The comparison is left to the server's own verifier, so it judges the stored form
        // as kaServer's code does.
        if (stored.vt != VT_BSTR ||
            !server::CheckPasswordAgainst(stored.bstrVal, Text(m_saPassword)))
            return "the password given is not sa's in the new database";
        return {};
    }

    // A SQLite file must be one the services' accounts may use: kaServer's reads and writes it
    // (and its folder, for the -wal and -shm files), the web tier's reads it.
    void CheckServiceAccounts() {
        if (!m_sqlite) return;
        const fs::path file = m_path, folder = fs::path(m_path).parent_path();
        int error = 0;
        const PathState f = StateOfPath(file, &error).value_or(PathState{});
        const PathState d = StateOfPath(folder, &error).value_or(PathState{});
        // The access numbers are the octal rwx bits. kaServer needs 06 on the file, read and
        // write, and 03 on the folder, write and search, because SQLite makes files beside the
        // database. The web tier needs 04 on the file and 01 on the folder, to read and to pass
        // through. A unit without a known account is passed over.
        const auto check = [&](const fs::path& unit, unsigned fileAccess, unsigned folderAccess) {
            const std::optional<AccountIds> ids = UnitAccount(unit);
            if (!ids) return;
            if (!AccountMay(f, ids->user, ids->groups, fileAccess) ||
                !AccountMay(d, ids->user, ids->groups, folderAccess))
                Fail("the account of " + unit.filename().string() + " (uid " +
                     std::to_string(ids->user) + ") may not " +
                     (fileAccess & 02 ? "read and write " : "read ") + m_path +
                     " and its folder: give them to it first");
        };
        if (m_serverUnit) check(fs::path(m_o.unitDir) / UnitFileName(), 06, 03);
        if (m_webUnit) check(fs::path(m_o.unitDir) / "tessaron-web.service", 04, 01);
    }

    // The reports read the new database too: the SQLite file, or a read-only role of the
    // PostgreSQL database that is this install's own: the one the web profile names for that
    // database (kept when it connects, else given a new password), else NAME_reader when no role
    // has that name, else a new role NAME_reader_XXXXXXXX. A role of that name that the profile
    // does not name may be another install's reports' role: its password is never touched.
    void Reports() {
        if (!m_webProfileExists) return;
        if (m_sqlite) {
            // SQLite has no roles, so the reports get the same file and no administrator is
            // needed.
            m_reportDbcn = BuildConnectionString({{"Driver", "SQLite3"}, {"Database", m_path}});
            return;
        }
        if (std::string why = CheckDatabaseName(m_database, true); !why.empty()) Fail(why);
        const std::string reader = m_database + kReaderSuffix;
        const std::string current =
            Profile(Text(m_webProfile.string())).GetString(u"TessaronWeb", u"ReportDBCN").ToUtf8();
        auto params = ParseConnectionString(current);
        const std::string named = params["uid"];
        // The role in the web profile counts as this install's for the new database only if the
        // database, server and port all match. The same role name on another server says nothing
        // about who owns it there.
        if (!named.empty() && params["database"] == m_database && params["server"] == m_server &&
            params["port"] == m_port) {
            // Set before the call, because ReaderConnects opens what m_reportDbcn holds. If it
            // fails, MakeReader puts a connection with the new password in its place.
            m_reportDbcn = current;
            if (ReaderConnects()) return;
            return MakeReader(named, true);
        }
        MakeReader(reader, false);
    }

    bool ReaderConnects() {
        // Opening is the whole test: whether the tables are there was already found out over
        // kaServer's connection. The reason for a failure is dropped, since the answer is to give
        // the role a new password.
        try {
            Connection cn;
            OpenToLook(cn, m_reportDbcn);
            return true;
        } catch (const DbError&) {
            return false;
        }
    }

    // A name for a reports' role of this install's own beside one of the usual name: the database's
    // name (shortened where needed) with _reader_ and eight random hex digits.
    std::string OwnReaderName() const {
        const std::string tail = std::string(kReaderSuffix) + "_" + RandomHex(4);
        // The database's name is shortened, never the tail, as the tail makes the name unique.
        // With a limit of 63 bytes and a tail of 16, as in _reader_0a1b2c3d, at most 47 bytes of
        // the name remain.
        std::string head = m_database.substr(0, PgAdmin::kMaxNameBytes - tail.size());
        // Not cut inside a UTF-8 sequence.
        while (!head.empty() && (static_cast<unsigned char>(head.back()) & 0xC0) == 0x80)
            head.pop_back();
        // This drops the first byte of a cut character: an é cut in half leaves 0xC3, whose high
        // bit is set. A plain ASCII letter has it clear and stays.
        if (!head.empty() && (static_cast<unsigned char>(head.back()) & 0x80)) head.pop_back();
        return head + tail;
    }

    // `ours`: the web profile names the role for this database, so it is this install's, and it
    // may get a new password (its old one is kept to be given back should the run not end well).
    void MakeReader(std::string reader, bool ours) {
        try {
            m_admin = std::make_unique<PgAdmin>(Text(m_o.pgAdmin));
        } catch (const DbError& e) {
            Fail("the reports need a read-only role of " + m_database +
                 ", which tessaron-dbconn makes as the PostgreSQL administrator (--pg-admin), and "
                 "it cannot connect: " +
                 e.Description().ToUtf8());
        }
        // The password is made by this run and goes only to the role and into the web profile's
        // connection; the messages name the role without it.
        const std::string password = RandomSecret(32);
        try {
            const bool exists = m_admin->RoleExists(reader);
            if (exists && ours) {
                // The order makes the change reversible: the old stored password is read, the role
                // is noted for UndoReader, and only then is the new one set. Noting it afterwards
                // would lose the case where SetPassword fails after it took effect.
                m_oldReaderPassword = m_admin->StoredPassword(reader);
                m_passwordChanged = reader;
                if (Interrupted()) Fail("interrupted");
                m_admin->SetPassword(reader, password);
                Say("gave the reports' role \"" + reader + "\" of this install a new password");
            } else {
                if (exists) {
                    const std::string other = reader;
                    // The random part could meet a name in use, so names are drawn until one is
                    // free.
                    do reader = OwnReaderName();
                    while (m_admin->RoleExists(reader));
                    Say("the role \"" + other + "\" is not named by " + m_webProfile.string() +
                        " (it may be another install's reports' role, and keeps its password): "
                        "the reports of this install get a role of their own");
                }
                // The last look for an interruption before the role is made, so that a Ctrl-C
                // during the questions or the lookups leaves nothing to drop.
                if (Interrupted()) Fail("interrupted");
                // Noted before the role is made, so that an error part of the way through
                // CreateRole or in the grants after it still leads UndoReader to drop it.
                m_madeReader = reader;
                m_admin->CreateRole(reader, password);
                Say("created the reports' role \"" + reader + "\"");
            }
            m_admin->GrantReadOnly(m_database, m_uid, reader);
        } catch (const DbError& e) {
            Fail("PostgreSQL: " + e.Description().ToUtf8());
        }
        if (m_o.reached) m_o.reached("reader");
        m_reportDbcn = BuildConnectionString({{"Driver", "PostgreSQL"},
                                              {"Server", m_server},
                                              {"Port", m_port},
                                              {"Uid", reader},
                                              {"Pwd", password},
                                              {"Database", m_database}});
        // The new role has to reach the tables by itself, which shows that the password and the
        // grants work. If it cannot, the run ends here and the role is dropped or gets its old
        // password back, with the profiles untouched.
        Test(m_reportDbcn, "the reports' role");
    }

    // Gives back what the run changed in the database: drops the reports' role it made, or gives
    // the install's own its old password. Nothing when all is given back; else the text that says
    // what stays, to end the last line.
    std::string UndoReader() {
        // MakeReader takes one of two branches, so at most one of the two names is set. Without an
        // administrator's connection no role was touched and there is nothing to give back.
        if (!m_admin || (m_madeReader.empty() && m_passwordChanged.empty())) return {};
        try {
            if (!m_madeReader.empty()) {
                m_admin->DropRoleGrantedIn(m_madeReader, m_database);
                Say("dropped the reports' role \"" + m_madeReader + "\" this run had made");
            } else {
                m_admin->RestoreStoredPassword(m_passwordChanged, m_oldReaderPassword);
                Say("gave the reports' role \"" + m_passwordChanged + "\" its old password back");
            }
        } catch (const DbError& e) {
            const std::string role = m_madeReader.empty() ? m_passwordChanged : m_madeReader;
            // Written as a continuation: the caller appends it to the reason, so it begins with a
            // comma.
            return ", but the reports' role \"" + role + "\" " +
                   (m_madeReader.empty() ? "keeps the new password this run gave it"
                                         : "this run made is still there") +
                   " (" + e.Description().ToUtf8() + ")";
        }
        // Forgotten once given back, so that a second call would find nothing to do.
        m_madeReader.clear();
        m_passwordChanged.clear();
        return {};
    }

    // DBCN, then ReportDBCN; when the second cannot be written the first is written back. A value
    // the profile holds already is not written (nor said to be).
    void Write() {
        // The last point at which an interruption leaves both profiles untouched; from here on the
        // old values must be kept in order to go back.
        if (Interrupted()) Fail("interrupted");
        // The profile is read again instead of trusting m_current, since questions and tests may
        // have taken a while and the file may have changed meanwhile.
        const bool sameServer =
            Profile(Text(m_profile.string())).GetString(u"TessaronServer", u"DBCN").ToUtf8() ==
            m_dbcn;
        const bool sameWeb =
            m_reportDbcn.empty() || Profile(Text(m_webProfile.string()))
                                            .GetString(u"TessaronWeb", u"ReportDBCN")
                                            .ToUtf8() == m_reportDbcn;
        if (sameServer && sameWeb) {
            m_unchanged = true;
            Say("the profiles name that database already; they stay as they are");
            return;
        }
        // The old content of both is taken before either is written, so that a profile that cannot
        // be read stops the run while nothing has changed.
        m_savedServer = Save(m_profile);
        if (m_webProfileExists) m_savedWeb = Save(m_webProfile);
        if (!m_savedServer || (m_webProfileExists && !m_savedWeb))
            Fail("cannot read the profiles to keep their old values");
        // Cleared so that a failure which sets no errno is not explained by the error of some
        // earlier call.
        errno = 0;
        if (!sameServer && !Profile(Text(m_profile.string()))
                                .WriteValues({{u"TessaronServer", u"DBCN", Text(m_dbcn)}}))
            Fail("cannot write the profile " + m_profile.string() + ": " + std::strerror(errno));
        if (!sameWeb && !Profile(Text(m_webProfile.string()))
                             .WriteValues({{u"TessaronWeb", u"ReportDBCN", Text(m_reportDbcn)}})) {
            // Kept aside because writing the first profile back makes system calls of its own,
            // which may overwrite errno before the message is built.
            const int error = errno;
            Restore(*m_savedServer);
            Fail("cannot write the profile " + m_webProfile.string() + ": " + std::strerror(error));
        }
        if (!sameServer) Say("wrote DBCN to " + m_profile.string());
        if (!sameWeb) Say("wrote ReportDBCN to " + m_webProfile.string());
    }

    void SayRestart() {
        // Profiles that already named the database give no reason to restart anything.
        if (m_unchanged) return;
        // The systemctl line is offered only when the unit is known to serve this profile;
        // otherwise the user has to know how kaServer is started.
        if (m_serverUnit)
            Say("restart the services so that they work on the new database: systemctl restart " +
                UnitFileName() + (m_webUnit ? " tessaron-web.service" : "") +
                " (or tessaron-dbconn --restart)");
        else
            Say(m_webProfileExists
                    ? "restart kaServer and tessaron-web so that they work on the new database"
                    : "restart kaServer so that it works on the new database");
    }

    void RestartServices() {
        // kaServer goes first, as the service the web tier works beside. Whether the restart
        // helped is not judged here but by ServerServes, which looks at the result.
        m_host.Systemctl({"restart", UnitFileName()});
        if (m_webUnit) m_host.Systemctl({"restart", "tessaron-web.service"});
    }

    // Empty when kaServer answers and sa logs in on what the profile names; else why not.
    std::string ServerServes() {
        const int port =
            std::atoi(ExecStartOption(fs::path(m_o.unitDir) / UnitFileName(), "--port").c_str());
        // A unit without --port gives an empty text, which std::atoi turns into 0, and kaServer's
        // default port is taken.
        const unsigned p = static_cast<unsigned>(port > 0 ? port : kDefaultServerPort);
        bool answers = false;
        // A restarted server needs time before it listens, so the port is tried every 100 ms: the
        // default of 30 seconds allows 300 tries, a little longer in all with the tries
        // themselves. An interruption ends the wait early.
        for (int i = 0; i < m_o.startSeconds * 10 && !answers && !Interrupted(); ++i) {
            answers = TcpPortAnswers("127.0.0.1", p);
            if (!answers) std::this_thread::sleep_for(std::chrono::milliseconds(100));
        }
        if (Interrupted()) return "interrupted";
        if (!answers) return "nothing answers on 127.0.0.1:" + std::to_string(p);
        try {
            client::CBPConnection connection;
            // An open port does not show which database is behind it. The login makes kaServer
            // look sa up itself, which the comparison in CheckSaPassword, made straight in the
            // database, could not show.
            connection.Open(u"127.0.0.1", u"sa", Text(m_saPassword), p, 0);
            connection.Close();
        } catch (const CBPException& e) {
            return "sa does not log in: " + e.GetDescription().ToUtf8();
        }
        return {};
    }

    void Restart() {
        RestartServices();
        const std::string why = ServerServes();
        if (why.empty()) {
            Say("restarted " + UnitFileName() +
                "; kaServer answers and sa logs in on the new database");
            return;
        }
        Say("check failed: " + why);
        const bool back = Restore(*m_savedServer) && (!m_savedWeb || Restore(*m_savedWeb));
        // Restarted once more, after an interruption too, so that the services do not go on with
        // values the profiles no longer hold.
        RestartServices();
        // Thrown directly instead of through Fail, whose text says that the profiles were not
        // changed; here they were, and the message says whether they are back. Go then has
        // UndoReader put the reports' role back as well.
        throw Ended{Interrupted() ? kExitInterrupted : kExitFailed,
                    "kaServer did not come back on the new database (" + why + "); " +
                        (back ? "the profiles name the old database again, and the services were "
                                "restarted on it"
                              : "the old profiles could not be written back")};
    }

    DbConnOptions m_o;
    Prompter& m_prompter;
    ServiceHost& m_host;
    int m_passwordFd;
    std::ostream& m_out;
    fs::path m_profile, m_webProfile;
    bool m_webProfileExists = false, m_serverUnit = false, m_webUnit = false, m_sqlite = false;
    // Set by Write when both profiles already held the new values, so that SayRestart keeps quiet.
    bool m_unchanged = false;
    // m_current is the DBCN the profile held at the start, while m_dbcn and m_reportDbcn are the
    // values to be written. m_path is used for SQLite only.
    std::string m_current, m_dbcn, m_reportDbcn, m_path, m_saPassword;
    std::string m_server, m_port, m_uid, m_database;
    // The values of m_current by key, with the keys in lower case; emptied when the run changes to
    // the other kind of database.
    std::map<std::string, std::string> m_offered;
    // Opened only when a role has to be made or given a password, and kept until the end of the
    // run because UndoReader works over the same connection.
    std::unique_ptr<PgAdmin> m_admin;
    // What UndoReader has to give back: a role to drop, or a role whose old password to restore.
    // Each is set just before the change it stands for.
    std::string m_madeReader, m_passwordChanged;
    std::optional<std::string> m_oldReaderPassword;
    std::optional<Saved> m_savedServer, m_savedWeb;
};

}  // namespace

int RunDbConn(DbConnOptions options, Prompter& prompter, ServiceHost& host, int passwordFd,
              std::ostream& out) {
    // The object lives for this one call and keeps references to the prompter, the host and the
    // stream, which therefore have to outlast it.
    return DbConnRun(std::move(options), prompter, host, passwordFd, out).Go();
}

}  // namespace tessaron::setup
