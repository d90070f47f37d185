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
    if (!state || !bytes) return std::nullopt;
    return Saved{path, *bytes, *state};
}

bool Restore(const Saved& saved) {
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
        const std::size_t end = std::min(text->find('\n', at), text->size());
        const std::string line = text->substr(at, end - at);
        at = end + 1;
        if (line.rfind("User=", 0) == 0) ids = LookUpAccount(line.substr(5));
        if (line.rfind("SupplementaryGroups=", 0) == 0) {
            std::size_t from = 20;
            while (from < line.size()) {
                const std::size_t to = std::min(line.find(' ', from), line.size());
                if (auto gid = LookUpGroup(line.substr(from, to - from))) extra.push_back(*gid);
                from = to + 1;
            }
        }
    }
    if (ids) ids->groups.insert(ids->groups.end(), extra.begin(), extra.end());
    return ids;
}

class DbConnRun {
public:
    DbConnRun(DbConnOptions o, Prompter& prompter, ServiceHost& host, int passwordFd,
              std::ostream& out)
        : o_(std::move(o)), prompter_(prompter), host_(host), passwordFd_(passwordFd), out_(out) {}

    int Go() {
        if (o_.unitDir.empty()) o_.unitDir = DefaultUnitDir();
        if (o_.stateDir.empty()) o_.stateDir = DefaultStateDir();
        std::string refusal;
        const std::optional<RunLock> lock = LockSetupRuns(o_.stateDir, refusal);
        if (!lock) {
            Say("tessaron-dbconn: " + refusal + "; the profiles were not changed");
            return kExitFailed;
        }
        try {
            Prepare();
            Test(dbcn_, "");
            CheckServiceAccounts();
            Reports();
            Write();
            if (o_.restart)
                Restart();
            else
                SayRestart();
        } catch (const Ended& e) {
            const std::string left = UndoReader();
            Say("tessaron-dbconn: " + e.why + left);
            return e.code;
        }
        return kExitSucceeded;
    }

private:
    void Say(const std::string& line) { out_ << line << std::endl; }

    // What the run changed in a database is given back (UndoReader) before the last line, which
    // says so only when it is true.
    [[noreturn]] void Fail(const std::string& why) {
        if (Interrupted())
            throw Ended{kExitInterrupted, "interrupted; the profiles were not changed"};
        throw Ended{kExitFailed, why + "; the profiles were not changed"};
    }

    std::string Answer(const std::optional<std::string>& answer) {
        if (answer) return *answer;
        Fail("the input ended before every question was answered");
    }

    void Prepare() {
        const Profile profile = o_.profile.empty() ? Profile() : Profile(Text(o_.profile));
        profile_ = fs::absolute(profile.Path().ToUtf8());
        int error = 0;
        const auto state = StateOfPath(profile_, &error);
        if (!state || state->kind != PathKind::kFile)
            throw Ended{kExitFailed, "there is no profile " + profile_.string() +
                                         ": give the one tessaron-setup wrote (--profile)"};
        webProfile_ = WebProfileBeside(profile_);
        webProfileExists_ =
            StateOfPath(webProfile_, &error).value_or(PathState{}).kind == PathKind::kFile;
        current_ = profile.GetString(u"TessaronServer", u"DBCN").ToUtf8();
        const fs::path unit = fs::path(o_.unitDir) / UnitFileName();
        serverUnit_ = UnitAccount(unit).has_value() &&
                      ExecStartOption(unit, "--profile") == profile_.string();
        webUnit_ = serverUnit_ && UnitAccount(fs::path(o_.unitDir) / "tessaron-web.service");
        if (o_.restart && !host_.SystemdRunning())
            Fail(
                "--restart needs systemd, and it is not running on this machine (run without "
                "--restart, then start kaServer yourself)");
        if (o_.restart && !serverUnit_)
            Fail("--restart restarts the service kaServer of this profile, and " + unit.string() +
                 " is not its unit");
        Ask();
        if (o_.restart) ReadSaPassword();
    }

    // sa's password in the new database, for the login after the restart.
    void ReadSaPassword() {
        if (!o_.saPasswordFile.empty()) {
            const PasswordFromFile r = ReadPasswordFile(o_.saPasswordFile, passwordFd_, prompter_,
                                                        "Password of sa in the new database");
            if (!r.error.empty()) Fail(r.error);
            if (!r.password) Fail("the input ended before the password of sa was read");
            if (!r.warning.empty()) Say(r.warning);
            saPassword_ = *r.password;
            return;
        }
        if (o_.nonInteractive)
            Fail("--restart checks that sa logs in on the new database: give --sa-password-file");
        saPassword_ = Answer(prompter_.AskSecret(
            "Password of sa in the new database (for the check after the restart)"));
    }

    static std::string ExecStartOption(const fs::path& unit, const std::string& option) {
        int error = 0;
        const auto text = ReadWholeFile(unit, 1 << 16, &error);
        const std::vector<std::string> args =
            text ? ExecStartArguments(*text) : std::vector<std::string>();
        for (std::size_t i = 0; i + 1 < args.size(); ++i)
            if (args[i] == option) return args[i + 1];
        return {};
    }

    // The option, else (interactive) the answer offering the profile's value, else that value.
    std::string Value(const std::string& key, const std::string& question, const std::string& given,
                      const std::string& fallback) {
        if (!given.empty()) return given;
        auto it = offered_.find(key);
        const std::string shown = it != offered_.end() ? it->second : fallback;
        if (o_.nonInteractive) return shown;
        return Answer(prompter_.Ask(question, shown));
    }

    void Ask() {
        offered_ = ParseConnectionString(current_);
        const bool wasSqlite = IsSqliteDriver(offered_["driver"]);
        if (!o_.driver.empty())
            sqlite_ = IsSqliteDriver(o_.driver);
        else if (o_.nonInteractive || current_.empty())
            sqlite_ = current_.empty() ? false : wasSqlite;
        else
            sqlite_ =
                Answer(AskChoice(prompter_, "Driver",
                                 wasSqlite ? std::vector<std::string>{"sqlite", "postgresql"}
                                           : std::vector<std::string>{"postgresql", "sqlite"})) ==
                "sqlite";
        // The other kind's values are not offered (a file is no database name).
        if (sqlite_ != wasSqlite) offered_.clear();
        if (sqlite_)
            AskSqlite();
        else
            AskPostgres();
    }

    void AskSqlite() {
        const std::string given = Value("database", "Database file", o_.database, "");
        if (given.empty()) Fail("the database file is needed");
        std::error_code ec;
        path_ = fs::absolute(given, ec).lexically_normal().string();
        if (path_ != given) Say("the database file is taken as " + path_);
        dbcn_ = BuildConnectionString({{"Driver", "SQLite3"}, {"Database", path_}});
    }

    void AskPostgres() {
        server_ = Value("server", "Server", o_.server, "127.0.0.1");
        port_ = Value("port", "Port", o_.port, "5432");
        uid_ = Value("uid", "Login (UID)", o_.uid, "");
        const std::string password = Password();
        database_ = Value("database", "Database", o_.database, "tessaron");
        if (server_.empty() || database_.empty()) Fail("the server and the database are needed");
        if (CString::FromUtf8(uid_).GetLength() > kMaxLoginChars ||
            CString::FromUtf8(password).GetLength() > kMaxLoginChars)
            Fail("the login and the password take at most " + std::to_string(kMaxLoginChars) +
                 " characters");
        dbcn_ = BuildConnectionString({{"Driver", "PostgreSQL"},
                                       {"Server", server_},
                                       {"Port", port_},
                                       {"Uid", uid_},
                                       {"Pwd", password},
                                       {"Database", database_}});
    }

    // From the file, else the profile's when the server, port and login are its own (asked as
    // "keep" when interactive), else asked (none when non-interactive).
    std::string Password() {
        if (!o_.passwordFile.empty()) {
            const PasswordFromFile r =
                ReadPasswordFile(o_.passwordFile, passwordFd_, prompter_, "Password (PWD)");
            if (!r.error.empty()) Fail(r.error);
            if (!r.password) Fail("the input ended before the password was read");
            if (!r.warning.empty()) Say(r.warning);
            return *r.password;
        }
        const bool same = offered_.count("pwd") && offered_["server"] == server_ &&
                          offered_["port"] == port_ && offered_["uid"] == uid_;
        if (o_.nonInteractive) return same ? offered_["pwd"] : std::string();
        const std::string typed = Answer(prompter_.AskSecret(
            same ? "Password (PWD; Enter keeps the profile's)" : "Password (PWD)"));
        return typed.empty() && same ? offered_["pwd"] : typed;
    }

    // SELECT 1 and the Tessaron tables over a read-only connection that installs nothing.
    void Test(const std::string& dbcn, const std::string& who) {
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
            if (why.empty() && who.empty() && o_.restart) why = CheckSaPassword(cn);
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
        if (stored.vt != VT_BSTR ||
            !server::CheckPasswordAgainst(stored.bstrVal, Text(saPassword_)))
            return "the password given is not sa's in the new database";
        return {};
    }

    // A SQLite file must be one the services' accounts may use: kaServer's reads and writes it
    // (and its folder, for the -wal and -shm files), the web tier's reads it.
    void CheckServiceAccounts() {
        if (!sqlite_) return;
        const fs::path file = path_, folder = fs::path(path_).parent_path();
        int error = 0;
        const PathState f = StateOfPath(file, &error).value_or(PathState{});
        const PathState d = StateOfPath(folder, &error).value_or(PathState{});
        const auto check = [&](const fs::path& unit, unsigned fileAccess, unsigned folderAccess) {
            const std::optional<AccountIds> ids = UnitAccount(unit);
            if (!ids) return;
            if (!AccountMay(f, ids->user, ids->groups, fileAccess) ||
                !AccountMay(d, ids->user, ids->groups, folderAccess))
                Fail("the account of " + unit.filename().string() + " (uid " +
                     std::to_string(ids->user) + ") may not " +
                     (fileAccess & 02 ? "read and write " : "read ") + path_ +
                     " and its folder: give them to it first");
        };
        if (serverUnit_) check(fs::path(o_.unitDir) / UnitFileName(), 06, 03);
        if (webUnit_) check(fs::path(o_.unitDir) / "tessaron-web.service", 04, 01);
    }

    // The reports read the new database too: the SQLite file, or a read-only role of the
    // PostgreSQL database that is this install's own: the one the web profile names for that
    // database (kept when it connects, else given a new password), else NAME_reader when no role
    // has that name, else a new role NAME_reader_XXXXXXXX. A role of that name that the profile
    // does not name may be another install's reports' role: its password is never touched.
    void Reports() {
        if (!webProfileExists_) return;
        if (sqlite_) {
            reportDbcn_ = BuildConnectionString({{"Driver", "SQLite3"}, {"Database", path_}});
            return;
        }
        if (std::string why = CheckDatabaseName(database_, true); !why.empty()) Fail(why);
        const std::string reader = database_ + kReaderSuffix;
        const std::string current =
            Profile(Text(webProfile_.string())).GetString(u"TessaronWeb", u"ReportDBCN").ToUtf8();
        auto params = ParseConnectionString(current);
        const std::string named = params["uid"];
        if (!named.empty() && params["database"] == database_ && params["server"] == server_ &&
            params["port"] == port_) {
            reportDbcn_ = current;
            if (ReaderConnects()) return;
            return MakeReader(named, true);
        }
        MakeReader(reader, false);
    }

    bool ReaderConnects() {
        try {
            Connection cn;
            OpenToLook(cn, reportDbcn_);
            return true;
        } catch (const DbError&) {
            return false;
        }
    }

    // A name for a reports' role of this install's own beside one of the usual name: the database's
    // name (shortened where needed) with _reader_ and eight random hex digits.
    std::string OwnReaderName() const {
        const std::string tail = std::string(kReaderSuffix) + "_" + RandomHex(4);
        std::string head = database_.substr(0, PgAdmin::kMaxNameBytes - tail.size());
        // Not cut inside a UTF-8 sequence.
        while (!head.empty() && (static_cast<unsigned char>(head.back()) & 0xC0) == 0x80)
            head.pop_back();
        if (!head.empty() && (static_cast<unsigned char>(head.back()) & 0x80)) head.pop_back();
        return head + tail;
    }

    // `ours`: the web profile names the role for this database, so it is this install's, and it
    // may get a new password (its old one is kept to be given back should the run not end well).
    void MakeReader(std::string reader, bool ours) {
        try {
            admin_ = std::make_unique<PgAdmin>(Text(o_.pgAdmin));
        } catch (const DbError& e) {
            Fail("the reports need a read-only role of " + database_ +
                 ", which tessaron-dbconn makes as the PostgreSQL administrator (--pg-admin), and "
                 "it cannot connect: " +
                 e.Description().ToUtf8());
        }
        const std::string password = RandomSecret(32);
        try {
            const bool exists = admin_->RoleExists(reader);
            if (exists && ours) {
                oldReaderPassword_ = admin_->StoredPassword(reader);
                passwordChanged_ = reader;
                if (Interrupted()) Fail("interrupted");
                admin_->SetPassword(reader, password);
                Say("gave the reports' role \"" + reader + "\" of this install a new password");
            } else {
                if (exists) {
                    const std::string other = reader;
                    do reader = OwnReaderName();
                    while (admin_->RoleExists(reader));
                    Say("the role \"" + other + "\" is not named by " + webProfile_.string() +
                        " (it may be another install's reports' role, and keeps its password): "
                        "the reports of this install get a role of their own");
                }
                if (Interrupted()) Fail("interrupted");
                madeReader_ = reader;
                admin_->CreateRole(reader, password);
                Say("created the reports' role \"" + reader + "\"");
            }
            admin_->GrantReadOnly(database_, uid_, reader);
        } catch (const DbError& e) {
            Fail("PostgreSQL: " + e.Description().ToUtf8());
        }
        if (o_.reached) o_.reached("reader");
        reportDbcn_ = BuildConnectionString({{"Driver", "PostgreSQL"},
                                             {"Server", server_},
                                             {"Port", port_},
                                             {"Uid", reader},
                                             {"Pwd", password},
                                             {"Database", database_}});
        Test(reportDbcn_, "the reports' role");
    }

    // Gives back what the run changed in the database: drops the reports' role it made, or gives
    // the install's own its old password. Nothing when all is given back; else the text that says
    // what stays, to end the last line.
    std::string UndoReader() {
        if (!admin_ || (madeReader_.empty() && passwordChanged_.empty())) return {};
        try {
            if (!madeReader_.empty()) {
                admin_->DropRoleGrantedIn(madeReader_, database_);
                Say("dropped the reports' role \"" + madeReader_ + "\" this run had made");
            } else {
                admin_->RestoreStoredPassword(passwordChanged_, oldReaderPassword_);
                Say("gave the reports' role \"" + passwordChanged_ + "\" its old password back");
            }
        } catch (const DbError& e) {
            const std::string role = madeReader_.empty() ? passwordChanged_ : madeReader_;
            return ", but the reports' role \"" + role + "\" " +
                   (madeReader_.empty() ? "keeps the new password this run gave it"
                                        : "this run made is still there") +
                   " (" + e.Description().ToUtf8() + ")";
        }
        madeReader_.clear();
        passwordChanged_.clear();
        return {};
    }

    // DBCN, then ReportDBCN; when the second cannot be written the first is written back. A value
    // the profile holds already is not written (nor said to be).
    void Write() {
        if (Interrupted()) Fail("interrupted");
        const bool sameServer =
            Profile(Text(profile_.string())).GetString(u"TessaronServer", u"DBCN").ToUtf8() ==
            dbcn_;
        const bool sameWeb =
            reportDbcn_.empty() ||
            Profile(Text(webProfile_.string())).GetString(u"TessaronWeb", u"ReportDBCN").ToUtf8() ==
                reportDbcn_;
        if (sameServer && sameWeb) {
            unchanged_ = true;
            Say("the profiles name that database already; they stay as they are");
            return;
        }
        savedServer_ = Save(profile_);
        if (webProfileExists_) savedWeb_ = Save(webProfile_);
        if (!savedServer_ || (webProfileExists_ && !savedWeb_))
            Fail("cannot read the profiles to keep their old values");
        errno = 0;
        if (!sameServer && !Profile(Text(profile_.string()))
                                .WriteValues({{u"TessaronServer", u"DBCN", Text(dbcn_)}}))
            Fail("cannot write the profile " + profile_.string() + ": " + std::strerror(errno));
        if (!sameWeb && !Profile(Text(webProfile_.string()))
                             .WriteValues({{u"TessaronWeb", u"ReportDBCN", Text(reportDbcn_)}})) {
            const int error = errno;
            Restore(*savedServer_);
            Fail("cannot write the profile " + webProfile_.string() + ": " + std::strerror(error));
        }
        if (!sameServer) Say("wrote DBCN to " + profile_.string());
        if (!sameWeb) Say("wrote ReportDBCN to " + webProfile_.string());
    }

    void SayRestart() {
        if (unchanged_) return;
        if (serverUnit_)
            Say("restart the services so that they work on the new database: systemctl restart " +
                UnitFileName() + (webUnit_ ? " tessaron-web.service" : "") +
                " (or tessaron-dbconn --restart)");
        else
            Say(webProfileExists_
                    ? "restart kaServer and tessaron-web so that they work on the new database"
                    : "restart kaServer so that it works on the new database");
    }

    void RestartServices() {
        host_.Systemctl({"restart", UnitFileName()});
        if (webUnit_) host_.Systemctl({"restart", "tessaron-web.service"});
    }

    // Empty when kaServer answers and sa logs in on what the profile names; else why not.
    std::string ServerServes() {
        const int port =
            std::atoi(ExecStartOption(fs::path(o_.unitDir) / UnitFileName(), "--port").c_str());
        const unsigned p = static_cast<unsigned>(port > 0 ? port : kDefaultServerPort);
        bool answers = false;
        for (int i = 0; i < o_.startSeconds * 10 && !answers && !Interrupted(); ++i) {
            answers = TcpPortAnswers("127.0.0.1", p);
            if (!answers) std::this_thread::sleep_for(std::chrono::milliseconds(100));
        }
        if (Interrupted()) return "interrupted";
        if (!answers) return "nothing answers on 127.0.0.1:" + std::to_string(p);
        try {
            client::CBPConnection connection;
            connection.Open(u"127.0.0.1", u"sa", Text(saPassword_), p, 0);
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
        const bool back = Restore(*savedServer_) && (!savedWeb_ || Restore(*savedWeb_));
        RestartServices();
        throw Ended{Interrupted() ? kExitInterrupted : kExitFailed,
                    "kaServer did not come back on the new database (" + why + "); " +
                        (back ? "the profiles name the old database again, and the services were "
                                "restarted on it"
                              : "the old profiles could not be written back")};
    }

    DbConnOptions o_;
    Prompter& prompter_;
    ServiceHost& host_;
    int passwordFd_;
    std::ostream& out_;
    fs::path profile_, webProfile_;
    bool webProfileExists_ = false, serverUnit_ = false, webUnit_ = false, sqlite_ = false;
    bool unchanged_ = false;
    std::string current_, dbcn_, reportDbcn_, path_, saPassword_;
    std::string server_, port_, uid_, database_;
    std::map<std::string, std::string> offered_;
    std::unique_ptr<PgAdmin> admin_;
    std::string madeReader_, passwordChanged_;
    std::optional<std::string> oldReaderPassword_;
    std::optional<Saved> savedServer_, savedWeb_;
};

}  // namespace

int RunDbConn(DbConnOptions options, Prompter& prompter, ServiceHost& host, int passwordFd,
              std::ostream& out) {
    return DbConnRun(std::move(options), prompter, host, passwordFd, out).Go();
}

}  // namespace tessaron::setup
