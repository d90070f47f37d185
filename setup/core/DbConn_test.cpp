#include "setup/core/DbConn.h"

#include <gtest/gtest.h>
#include <pwd.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "platform/config/Profile.h"
#include "platform/db/ConnectionString.h"
#include "platform/db/PgAdmin.h"
#include "platform/db/testing/TestDatabases.h"
#include "platform/fs/FileMode.h"
#include "platform/system/Terminal.h"
#include "platform/system/testing/ForkedChild.h"
#include "server/directory/PasswordVerifier.h"
#include "server/schema/Schema.h"
#include "setup/core/Names.h"
#include "setup/core/Setup.h"
#include "setup/core/testing/SetupWorld.h"

namespace tessaron::setup {
namespace {

namespace fs = std::filesystem;
using testing::FreePort;
using testing::NoPrompter;
using testing::ReadAll;
using testing::ServiceAccounts;
using testing::SetupWorld;
using testing::StandInHost;

// Answers every question with what is offered, and records the questions.
class OfferedPrompter : public Prompter {
public:
    std::optional<std::string> Ask(const std::string& q, const std::string& offered) override {
        asked.push_back(q + "=" + offered);
        return offered;
    }
    std::optional<std::string> AskSecret(const std::string& q) override {
        asked.push_back(q);
        return std::string();
    }
    std::vector<std::string> asked;
};

std::string Get(const fs::path& profile, const char16_t* section, const char16_t* key) {
    return Profile(CString::FromUtf8(profile.string())).GetString(section, key).ToUtf8();
}

std::string SqliteDbcn(const std::string& path) {
    return BuildConnectionString({{"Driver", "SQLite3"}, {"Database", path}});
}

// A SQLite database with the Tessaron tables.
void MakeTessaronFile(const std::string& path) {
    Connection cn;
    cn.Open(CString::FromUtf8(SqliteDbcn(path)));
    server::CreateDatabase(cn);
}

class DbConnTest : public ::testing::Test {
protected:
    void SetUp() override {
        fs::create_directories(m_world.Root() / "etc");
        m_profile = m_world.Root() / "etc" / "tessaron.ini";
        Profile(CString::FromUtf8(m_profile.string()))
            .WriteValues({{u"TessaronServer", u"DBCN", u"Driver=SQLite3;Database=/old.db"},
                          {u"TessaronServer", u"TrustedClientKey", u"k"}});
    }
    DbConnOptions Options() {
        DbConnOptions o;
        o.profile = m_profile.string();
        o.nonInteractive = true;
        o.unitDir = (m_world.Root() / "units").string();
        o.stateDir = (m_world.Temp() / "state").string();
        // A restarted kaServer answers within this even on a loaded machine; the wait ends when it
        // answers. A test that wants the failure sets a short one of its own.
        o.startSeconds = 180;
        return o;
    }
    int Run(const DbConnOptions& o, Prompter& prompter) {
        std::ostringstream out;
        const int code = RunDbConn(o, prompter, *m_host, 0, out);
        m_said = out.str();
        return code;
    }
    SetupWorld m_world;
    std::unique_ptr<StandInHost> m_host =
        std::make_unique<StandInHost>((m_world.Root() / "units").string(), m_world.Temp().string());
    fs::path m_profile;
    std::string m_said;
    NoPrompter m_none;
};

// The profile is written only after the test passed; the test makes nothing; a profile that does
// not exist is refused, a relative file is stored whole, and the values offered are the
// profile's, the other kind's never.
TEST_F(DbConnTest, WritesOnlyAfterTheTestPassed) {
    const std::string before = ReadAll(m_profile);
    DbConnOptions o = Options();
    o.driver = "sqlite";
    o.database = (m_world.Temp() / "missing.db").string();
    EXPECT_EQ(Run(o, m_none), kExitFailed);
    EXPECT_EQ(ReadAll(m_profile), before);
    EXPECT_NE(m_said.find("the profiles were not changed"), std::string::npos) << m_said;
    EXPECT_FALSE(fs::exists(o.database));

    DbConnOptions typo = o;
    typo.profile = (m_world.Root() / "etc" / "tesaron.ini").string();
    EXPECT_EQ(Run(typo, m_none), kExitFailed);
    EXPECT_NE(m_said.find("there is no profile"), std::string::npos) << m_said;
    EXPECT_FALSE(fs::exists(typo.profile));

    const std::string path = (m_world.Temp() / "a;b }.db").string();
    MakeTessaronFile(path);
    const fs::path cwd = fs::current_path();
    fs::current_path(m_world.Temp());
    o.database = "a;b }.db";
    const int code = Run(o, m_none);
    fs::current_path(cwd);
    ASSERT_EQ(code, kExitSucceeded) << m_said;
    EXPECT_EQ(ParseConnectionString(Get(m_profile, u"TessaronServer", u"DBCN"))["database"], path);
    EXPECT_EQ(Get(m_profile, u"TessaronServer", u"TrustedClientKey"), "k");
    EXPECT_LT(m_said.find("Test OK"), m_said.find("wrote DBCN")) << m_said;
    EXPECT_NE(m_said.find("restart kaServer so that it works on the new database"),
              std::string::npos)
        << m_said;

    OfferedPrompter offered;
    DbConnOptions asked = Options();
    asked.nonInteractive = false;
    ASSERT_EQ(Run(asked, offered), kExitSucceeded) << m_said;
    ASSERT_EQ(offered.asked.size(), 2u);
    EXPECT_EQ(offered.asked[0], "Driver (sqlite or postgresql)=sqlite");
    EXPECT_EQ(offered.asked[1], "Database file=" + path);

    DbConnOptions bad;
    EXPECT_NE(ParseDbConnArgs({"--driver", "mysql"}, bad), "");
    EXPECT_NE(ParseDbConnArgs({"--port", "x"}, bad), "");
    EXPECT_NE(ParseDbConnArgs({"--pg-admin", "hello"}, bad), "");
}

TEST(DbConnText, MessageAfterTheLastBracket) {
    struct Case {
        const char* text;
        const char* shown;
    } const cases[] = {
        {"[Driver][Source]Login failed", "Login failed"},
        {"no brackets at all", "no brackets at all"},
        {"[a][b]", ""},
        {"x] y", " y"},
    };
    for (const Case& c : cases) EXPECT_EQ(TextAfterLastBracket(c.text), c.shown);
}

// --help says what each option does and the exit codes.
TEST(DbConnText, HelpNamesEveryOptionAndTheExitCodes) {
    for (const char* option : {"--profile", "--driver", "--database", "--server", "--port", "--uid",
                               "--password-file", "--sa-password-file", "--pg-admin", "--restart",
                               "--non-interactive", "--help", "Exit status:", "130"})
        EXPECT_NE(std::string(kDbConnHelp).find(option), std::string::npos) << option;
}

// Logins and passwords of 100 characters are taken; 101 are refused before any test.
TEST_F(DbConnTest, LoginAndPasswordOfAHundredCharacters) {
    if (!tessaron::testing::PgAvailable()) GTEST_SKIP() << tessaron::testing::PgSkipReason();
    tessaron::testing::TempDatabase db(DbBackend::PostgreSQL);
    auto params = ParseConnectionString(db.ConnectionString().ToUtf8());
    const std::string before = ReadAll(m_profile);
    const fs::path passwordFile = m_world.Temp() / "pw";
    struct Case {
        std::size_t login, password;
        bool lengthRefused;
    } const cases[] = {{100, 1, false}, {101, 1, true}, {1, 100, false}, {1, 101, true}};
    for (const Case& c : cases) {
        std::ofstream(passwordFile) << std::string(c.password, 'p') << "\n";
        DbConnOptions o = Options();
        o.driver = "postgresql";
        o.server = params["server"];
        o.port = params["port"];
        o.uid = c.login == 1 ? params["uid"] : std::string(c.login, 'u');
        o.database = params["database"] + "-missing";
        o.passwordFile = passwordFile.string();
        EXPECT_EQ(Run(o, m_none), kExitFailed);
        EXPECT_EQ(m_said.find("at most 100") != std::string::npos, c.lengthRefused) << m_said;
        EXPECT_EQ(ReadAll(m_profile), before);
    }
}

// The test only looks: on a database where the role may not create in public it says that the
// tables are missing (it installs nothing there), and once they are there it passes and writes.
TEST_F(DbConnTest, TestsReadOnlyWhereTheRoleMayNotCreate) {
    if (!tessaron::testing::PgAvailable()) GTEST_SKIP() << tessaron::testing::PgSkipReason();
    tessaron::testing::TempDatabase db(DbBackend::PostgreSQL);
    const std::string admin = tessaron::testing::PgAdminConnectionString(db);
    auto params = ParseConnectionString(admin);
    PgAdmin pg(CString::FromUtf8(admin));
    const std::string role = "looker " + std::to_string(getpid());
    const std::string database = "looked " + std::to_string(getpid());
    pg.CreateRole(role, "pw");
    pg.CreateDatabase(database, "postgres");  // public belongs to postgres: the role may not create
    auto as = [&](const std::string& uid) {
        return CString::FromUtf8(BuildConnectionString({{"Driver", "PostgreSQL"},
                                                        {"Server", params["server"]},
                                                        {"Port", params["port"]},
                                                        {"Uid", uid},
                                                        {"Database", database}}));
    };
    auto supportObjects = [&] {
        Connection cn;
        cn.SetOptions({.createDatabase = false, .installSupportObjects = false});
        cn.Open(as("postgres"));
        Recordset rs;
        rs.Open(u"SELECT count(*) FROM pg_proc WHERE proname = 'tsn_support_v1'", cn);
        return rs.GetValue(0L).lVal;
    };
    DbConnOptions o = Options();
    o.driver = "postgresql";
    o.server = params["server"];
    o.port = params["port"];
    o.uid = role;
    o.database = database;
    const std::string before = ReadAll(m_profile);
    EXPECT_EQ(Run(o, m_none), kExitFailed);
    EXPECT_NE(m_said.find("lacks the Tessaron tables"), std::string::npos) << m_said;
    EXPECT_EQ(supportObjects(), 0);
    EXPECT_EQ(ReadAll(m_profile), before);
    {
        Connection cn;
        cn.Open(as("postgres"));
        server::CreateDatabase(cn);
        cn.Execute(
            CString::FromUtf8("GRANT SELECT, INSERT, UPDATE, DELETE ON ALL TABLES IN "
                              "SCHEMA public TO \"" +
                              role + "\""));
    }
    ASSERT_EQ(Run(o, m_none), kExitSucceeded) << m_said;
    EXPECT_EQ(ParseConnectionString(Get(m_profile, u"TessaronServer", u"DBCN"))["uid"], role);
    pg.DropDatabase(database);
    pg.DropRole(role);
}

// The reports move with the server: the SQLite file; on PostgreSQL the read-only role of the new
// database, made as the administrator and kept by the next run that names the same database.
TEST_F(DbConnTest, ReportsMoveWithTheServer) {
    const fs::path web = m_world.Root() / "etc" / "tessaron-web.ini";
    Profile(CString::FromUtf8(web.string()))
        .WriteValues({{u"TessaronWeb", u"ReportDBCN", u"Driver=SQLite3;Database=/old.db"}});
    const std::string path = (m_world.Temp() / "new.db").string();
    MakeTessaronFile(path);
    DbConnOptions o = Options();
    o.driver = "sqlite";
    o.database = path;
    ASSERT_EQ(Run(o, m_none), kExitSucceeded) << m_said;
    EXPECT_EQ(Get(web, u"TessaronWeb", u"ReportDBCN"), SqliteDbcn(path));
    EXPECT_NE(m_said.find("wrote ReportDBCN"), std::string::npos) << m_said;

    if (!tessaron::testing::PgAvailable()) GTEST_SKIP() << tessaron::testing::PgSkipReason();
    tessaron::testing::TempDatabase db(DbBackend::PostgreSQL);
    const std::string admin = tessaron::testing::PgAdminConnectionString(db);
    auto params = ParseConnectionString(db.ConnectionString().ToUtf8());
    {
        Connection cn;
        cn.Open(db.ConnectionString());
        server::CreateDatabase(cn);
    }
    DbConnOptions pg = Options();
    pg.driver = "postgresql";
    pg.server = params["server"];
    pg.port = params["port"];
    pg.uid = params["uid"];
    pg.database = params["database"];
    pg.pgAdmin = admin;
    ASSERT_EQ(Run(pg, m_none), kExitSucceeded) << m_said;
    EXPECT_NE(m_said.find("created the reports' role"), std::string::npos) << m_said;
    const std::string report = Get(web, u"TessaronWeb", u"ReportDBCN");
    EXPECT_EQ(ParseConnectionString(report)["uid"], params["database"] + kReaderSuffix);
    testing::ExpectReadsButCannotWrite(report);
    ASSERT_EQ(Run(pg, m_none), kExitSucceeded) << m_said;
    EXPECT_EQ(m_said.find("reports' role"), std::string::npos) << m_said;
    EXPECT_EQ(Get(web, u"TessaronWeb", u"ReportDBCN"), report);
    PgAdmin cleanUp(CString::FromUtf8(admin));
    cleanUp.DropDatabase(params["database"]);  // the role's grants go with it
    cleanUp.DropRole(params["database"] + kReaderSuffix);
}

// --restart needs systemd and the profile's unit: without either it is refused before anything
// is written.
TEST_F(DbConnTest, RestartWithoutSystemdIsRefusedBeforeWriting) {
    const std::string path = (m_world.Temp() / "new.db").string();
    MakeTessaronFile(path);
    DbConnOptions o = Options();
    o.driver = "sqlite";
    o.database = path;
    o.restart = true;
    const std::string before = ReadAll(m_profile);
    m_host->SetSystemd(false);
    EXPECT_EQ(Run(o, m_none), kExitFailed);
    EXPECT_NE(m_said.find("--restart needs systemd"), std::string::npos) << m_said;
    m_host->SetSystemd(true);
    EXPECT_EQ(Run(o, m_none), kExitFailed);
    EXPECT_NE(m_said.find("is not its unit"), std::string::npos) << m_said;
    EXPECT_EQ(ReadAll(m_profile), before);
    EXPECT_TRUE(m_host->Calls().empty());
}

// With services: a file the service's account may not use, and a password that is not sa's in the
// new database, are refused before anything is written; --restart restarts the services and sa
// logs in on the new database; when kaServer does not come back, the old values are written back
// and the services restarted on them.
TEST_F(DbConnTest, RestartIsCheckedByLoggingIn) {
    if (geteuid() != 0) GTEST_SKIP() << "the accounts of services need root";
    ServiceAccounts accounts;
    SetupOptions install = m_world.Options();
    install.profile = m_profile.string();
    fs::remove(m_profile);
    install.noService = false;
    install.noWeb = false;
    install.serverAccount = accounts.Server();
    install.webAccount = accounts.Web();
    install.port = FreePort();
    install.webListen = "127.0.0.1:" + std::to_string(FreePort());
    ASSERT_EQ(m_world.Run(install, m_host.get()), kExitSucceeded) << m_world.Said();

    const std::string second = install.home + "/second.db";
    {
        Connection cn;
        cn.Open(CString::FromUtf8(SqliteDbcn(second)));
        server::CreateDatabase(cn, server::MakePasswordVerifier(u"second sa"));
    }
    DbConnOptions o = Options();
    o.driver = "sqlite";
    o.database = second;
    o.restart = true;
    o.saPasswordFile = (m_world.Temp() / "sa2.txt").string();
    ReplaceFileWithOwner(o.saPasswordFile, "not sa's\n", {.mode = 0600}, nullptr);
    EXPECT_EQ(Run(o, m_none), kExitFailed);
    EXPECT_NE(m_said.find("is not sa's in the new database"), std::string::npos) << m_said;
    std::ofstream(o.saPasswordFile) << "second sa\n";
    const std::string before = ReadAll(m_profile);
    EXPECT_EQ(Run(o, m_none), kExitFailed);  // root's file, 0600
    EXPECT_NE(m_said.find("may not read and write"), std::string::npos) << m_said;
    EXPECT_EQ(ReadAll(m_profile), before);

    const passwd srv = *getpwnam(accounts.Server().c_str());
    ASSERT_TRUE(
        SetOwnerAndMode(second, {.user = srv.pw_uid, .group = srv.pw_gid, .mode = 0640}, nullptr));
    ASSERT_EQ(Run(o, m_none), kExitSucceeded) << m_said << m_host->Log("kaServer.service");
    EXPECT_NE(m_said.find("sa logs in on the new database"), std::string::npos) << m_said;
    EXPECT_EQ(ParseConnectionString(Get(m_profile, u"TessaronServer", u"DBCN"))["database"],
              second);
    EXPECT_EQ(Get(m_world.WebProfile(install), u"TessaronWeb", u"ReportDBCN"), SqliteDbcn(second));

    const std::string now = ReadAll(m_profile), webNow = ReadAll(m_world.WebProfile(install));
    o.database = install.home + "/tessaron.db";
    o.saPasswordFile = m_world.Options().saPasswordFile;
    o.startSeconds = 1;
    m_host->SetStartPrograms(false);
    m_host->StopAll();
    EXPECT_EQ(Run(o, m_none), kExitFailed);
    EXPECT_NE(m_said.find("did not come back on the new database"), std::string::npos) << m_said;
    EXPECT_NE(m_said.find("the profiles name the old database again"), std::string::npos) << m_said;
    EXPECT_EQ(ReadAll(m_profile), now);
    EXPECT_EQ(ReadAll(m_world.WebProfile(install)), webNow);
    m_host->StopAll();
}

// Another install's reports' role is never changed: a repoint at that install's database gives
// this install's reports a role of their own, and a repoint that is interrupted or fails once the
// role is made drops it again, saying so. A role this install's web profile names (its own) may
// get a new password, and gets its old one back when the run does not end well. The other
// install's reports log in with their password throughout.
TEST_F(DbConnTest, AnotherInstallsReportsRoleIsNeverChanged) {
    if (!tessaron::testing::PgAvailable()) GTEST_SKIP() << tessaron::testing::PgSkipReason();
    tessaron::testing::TempDatabase db(DbBackend::PostgreSQL);
    const std::string admin = tessaron::testing::PgAdminConnectionString(db);
    auto params = ParseConnectionString(db.ConnectionString().ToUtf8());
    {
        Connection cn;
        cn.Open(db.ConnectionString());
        server::CreateDatabase(cn);
    }
    // Install B's reports' role, with the password B's web profile holds.
    PgAdmin pg(CString::FromUtf8(admin));
    const std::string theirs = params["database"] + kReaderSuffix;
    pg.CreateRole(theirs, "b reader pass");
    pg.GrantReadOnly(params["database"], params["uid"], theirs);
    const auto readerDbcn = [&](const std::string& role, const std::string& password) {
        return BuildConnectionString({{"Driver", "PostgreSQL"},
                                      {"Server", params["server"]},
                                      {"Port", params["port"]},
                                      {"Uid", role},
                                      {"Pwd", password},
                                      {"Database", params["database"]}});
    };
    const std::string theirDbcn = readerDbcn(theirs, "b reader pass");
    testing::ExpectReadsButCannotWrite(theirDbcn);
    // The test cluster may trust every login: the passwords are compared as the server keeps them.
    const std::optional<std::string> theirPassword = pg.StoredPassword(theirs);
    ASSERT_TRUE(theirPassword);
    // This install's own role, named by its web profile, that does not log in (so the run gives it
    // a new password, and its test of the role fails after that).
    const std::string own = params["database"] + "_own";
    pg.CreateRole(own, "own old pass");
    pg.GrantReadOnly(params["database"], params["uid"], own);
    {
        auto a = ParseConnectionString(admin);
        Connection cn;
        cn.Open(CString::FromUtf8(BuildConnectionString({{"Driver", "PostgreSQL"},
                                                         {"Server", a["server"]},
                                                         {"Port", a["port"]},
                                                         {"Uid", a["uid"]},
                                                         {"Database", "postgres"}})));
        cn.Execute(CString::FromUtf8("ALTER ROLE \"" + own + "\" NOLOGIN"));
    }
    const std::optional<std::string> ownPassword = pg.StoredPassword(own);

    const fs::path web = m_world.Root() / "etc" / "tessaron-web.ini";
    DbConnOptions o = Options();
    o.driver = "postgresql";
    o.server = params["server"];
    o.port = params["port"];
    o.uid = params["uid"];
    o.database = params["database"];
    o.pgAdmin = admin;
    enum class End { kSucceeds, kInterrupted, kFails };
    const struct {
        const char* name;
        bool ownNamed;  // the web profile names this install's own role (stale password)
        End end;
    } cases[] = {
        {"repoint", false, End::kSucceeds},      {"interrupted", false, End::kInterrupted},
        {"failed", false, End::kFails},          {"own role, interrupted", true, End::kInterrupted},
        {"own role, failed", true, End::kFails},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Profile(CString::FromUtf8(web.string()))
            .WriteValues(
                {{u"TessaronWeb", u"ReportDBCN",
                  CString::FromUtf8(c.ownNamed ? readerDbcn(own, "stale")
                                               : std::string("Driver=SQLite3;Database=/old.db"))}});
        const std::string serverBefore = ReadAll(m_profile), webBefore = ReadAll(web);
        DbConnOptions run = o;
        if (c.end == End::kInterrupted) run.reached = [](const std::string&) { raise(SIGTERM); };
        if (c.end == End::kFails)  // the profile goes before the run writes it
            run.reached = [&](const std::string&) { fs::remove(m_profile); };
        int code = 0;
        if (c.end == End::kInterrupted) {
            const fs::path out = m_world.Temp() / "child-said";
            tessaron::testing::ForkedChild child([&] {
                CatchInterrupts();
                const int exit = Run(run, m_none);
                std::ofstream(out) << m_said;
                return exit;
            });
            const ProcessExit exit = child.Wait();
            code = exit.exited ? exit.code : -exit.signal;
            m_said = ReadAll(out);
        } else {
            code = Run(run, m_none);
        }
        EXPECT_EQ(pg.StoredPassword(theirs), theirPassword);
        if (c.end == End::kSucceeds) {
            ASSERT_EQ(code, kExitSucceeded) << m_said;
            const std::string report = Get(web, u"TessaronWeb", u"ReportDBCN");
            const std::string role = ParseConnectionString(report)["uid"];
            EXPECT_NE(role, theirs);
            EXPECT_EQ(role.rfind(theirs + "_", 0), 0u) << role;
            EXPECT_NE(m_said.find("keeps its password"), std::string::npos) << m_said;
            testing::ExpectReadsButCannotWrite(report);
            pg.DropRoleGrantedIn(role, params["database"]);
            continue;
        }
        EXPECT_EQ(code, c.end == End::kInterrupted ? kExitInterrupted : kExitFailed) << m_said;
        if (c.end == End::kFails)
            ReplaceFileWithOwner(m_profile, serverBefore, {.mode = 0600}, nullptr);
        EXPECT_EQ(ReadAll(m_profile), serverBefore);
        EXPECT_EQ(ReadAll(web), webBefore);
        if (c.ownNamed) {
            EXPECT_NE(m_said.find("gave the reports' role \"" + own + "\" its old password back"),
                      std::string::npos)
                << m_said;
            EXPECT_EQ(pg.StoredPassword(own), ownPassword);
        } else {
            const std::string mark = "created the reports' role \"";
            const std::size_t at = m_said.find(mark);
            ASSERT_NE(at, std::string::npos) << m_said;
            const std::string made = m_said.substr(
                at + mark.size(), m_said.find('"', at + mark.size()) - at - mark.size());
            EXPECT_FALSE(pg.RoleExists(made)) << made;
            EXPECT_NE(m_said.find("dropped the reports' role \"" + made + "\""), std::string::npos)
                << m_said;
        }
        EXPECT_NE(m_said.find("the profiles were not changed"), std::string::npos) << m_said;
        EXPECT_EQ(m_said.find(", but "), std::string::npos) << m_said;
    }
    pg.DropRoleGrantedIn(own, params["database"]);
    pg.DropRoleGrantedIn(theirs, params["database"]);
}

// A repoint at the database the profiles name already writes nothing and says so: no "wrote",
// no restart asked for.
TEST_F(DbConnTest, ARepointToTheSameDatabaseWritesNothing) {
    const std::string path = (m_world.Temp() / "same.db").string();
    MakeTessaronFile(path);
    DbConnOptions o = Options();
    o.driver = "sqlite";
    o.database = path;
    ASSERT_EQ(Run(o, m_none), kExitSucceeded) << m_said;
    EXPECT_NE(m_said.find("wrote DBCN"), std::string::npos) << m_said;
    const std::string before = ReadAll(m_profile);
    ASSERT_EQ(Run(o, m_none), kExitSucceeded) << m_said;
    EXPECT_EQ(m_said.find("wrote"), std::string::npos) << m_said;
    EXPECT_EQ(m_said.find("restart"), std::string::npos) << m_said;
    EXPECT_NE(m_said.find("stay as they are"), std::string::npos) << m_said;
    EXPECT_EQ(ReadAll(m_profile), before);
}

}  // namespace
}  // namespace tessaron::setup
