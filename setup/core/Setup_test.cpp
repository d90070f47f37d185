#include "setup/core/Setup.h"

#include <arpa/inet.h>
#include <grp.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <pwd.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "foundation/client/BPConnection.h"
#include "foundation/client/User.h"
#include "platform/config/Profile.h"
#include "platform/db/ConnectionString.h"
#include "platform/db/PgAdmin.h"
#include "platform/db/testing/TestDatabases.h"
#include "platform/fs/FileMode.h"
#include "platform/system/SystemInfo.h"
#include "platform/system/testing/ChildProcess.h"
#include "platform/system/testing/ForkedChild.h"
#include "server/directory/PasswordVerifier.h"
#include "server/schema/Schema.h"
#include "setup/core/Names.h"
#include "setup/core/testing/SetupWorld.h"

namespace tessaron::setup {
namespace {

namespace fs = std::filesystem;
using testing::FreePort;
using testing::kSaPassword;
using testing::ReadAll;
using testing::ServiceAccounts;
using testing::SetupWorld;
using testing::StandInHost;

std::string Get(const fs::path& profile, const char16_t* section, const char16_t* key) {
    return Profile(CString::FromUtf8(profile.string())).GetString(section, key).ToUtf8();
}

// sa's stored password checks against `password`.
void ExpectSaPassword(const std::string& dbcn, const std::string& password = kSaPassword) {
    Connection cn;
    cn.Open(CString::FromUtf8(dbcn));
    Recordset rs;
    rs.Open(u"SELECT USER_PWD FROM SYS_BPS_USERS WHERE USER_Account = 'sa'", cn);
    ASSERT_FALSE(rs.IsEOF());
    const CString stored = rs.GetValue(0L).bstrVal;
    EXPECT_TRUE(server::IsPasswordVerifier(stored));
    EXPECT_TRUE(server::CheckPasswordAgainst(stored, CString::FromUtf8(password)));
}

// A run without services: the database, the profile (0600, the invoking user's), the folders, and
// kaServer started once for the check. Run again it keeps everything; a new database where the
// file exists is refused unchanged; --reset-sa sets the password and logs in with it (beside a
// running kaServer it is refused: SetupTest.ARerunBesideARunningServer).
TEST(SetupTest, SqliteWithoutServiceInstallsChecksAndKeepsOnRerun) {
    SetupWorld world;
    const SetupOptions o = world.Options();
    ASSERT_EQ(world.Run(o), kExitSucceeded) << world.Said();
    EXPECT_TRUE(world.Succeeded()) << world.Said();
    EXPECT_NE(world.Said().find("sa logs in"), std::string::npos) << world.Said();
    struct stat st {};
    ASSERT_EQ(stat(o.profile.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    const std::string dbcn = Get(o.profile, u"TessaronServer", u"DBCN");
    EXPECT_EQ(ParseConnectionString(dbcn)["database"], o.home + "/tessaron.db");
    ExpectSaPassword(dbcn);
    EXPECT_FALSE(Get(o.profile, u"TessaronServer", u"TrustedClientKey").empty());
    EXPECT_EQ(Get(o.profile, u"TessaronSetup", u"Home"), o.home);
    EXPECT_EQ(Get(o.profile, u"TessaronSetup", u"Services"), "no");
    for (const char* folder : {"Attachments", "Forms", "Reports", "Temp"})
        EXPECT_TRUE(fs::is_directory(fs::path(o.home) / folder)) << folder;
    EXPECT_FALSE(fs::exists(fs::path(o.home) / "mmc.dat"));
    EXPECT_EQ(world.StateLeft(o), "");

    const std::string profileBefore = ReadAll(o.profile);
    ASSERT_EQ(world.Run(o), kExitSucceeded) << world.Said();
    EXPECT_NE(world.Said().find("found the install"), std::string::npos) << world.Said();
    EXPECT_NE(world.Said().find("sa logs in"), std::string::npos) << world.Said();
    EXPECT_EQ(world.Said().find("updated the profile"), std::string::npos) << world.Said();
    EXPECT_EQ(ReadAll(o.profile), profileBefore);

    SetupOptions again = o;
    again.newDatabase = true;
    const SetupWorld::Snapshot before = world.Take();
    EXPECT_EQ(world.Run(again), kExitFailed);
    EXPECT_NE(world.Said().find("exists already"), std::string::npos) << world.Said();
    EXPECT_NE(world.Said().find("nothing was changed"), std::string::npos) << world.Said();
    EXPECT_EQ(SetupWorld::Diff(before, world.Take()), "");

    SetupOptions reset = o;
    reset.resetSa = true;
    reset.saPasswordFile = (world.Temp() / "sa2.txt").string();
    ReplaceFileWithOwner(reset.saPasswordFile, "another one\n", {.mode = 0600}, nullptr);
    ASSERT_EQ(world.Run(reset), kExitSucceeded) << world.Said();
    EXPECT_NE(world.Said().find("set the password of sa"), std::string::npos) << world.Said();
    EXPECT_NE(world.Said().find("sa logs in"), std::string::npos) << world.Said();
    ExpectSaPassword(dbcn, "another one");
}

// Without tessaron-web the run sets up the server, says that the web part is not set up, and
// leaves it for a later run to add.
TEST(SetupTest, AWebTierNotFoundIsSaid) {
    SetupWorld world;
    SetupOptions o = world.Options();
    o.noWeb = false;
    o.tessaronWeb = (world.Temp() / "no-tessaron-web").string();
    ASSERT_EQ(world.Run(o), kExitSucceeded) << world.Said();
    EXPECT_NE(world.Said().find("the web part is not set up: tessaron-web was found neither"),
              std::string::npos)
        << world.Said();
    EXPECT_FALSE(fs::exists(world.WebProfile(o)));
    EXPECT_EQ(Get(o.profile, u"TessaronSetup", u"Web"), "missing");
}

// The web tier that set-up configured warns at its start when its limit of open files is below
// what its connection caps need (and raises a lower soft limit itself where the hard one allows).
TEST(SetupTest, TheWebTierWarnsBelowTheOpenFilesItsCapsNeed) {
    SetupWorld world;
    SetupOptions o = world.Options();
    o.noWeb = false;
    o.webListen = "127.0.0.1:" + std::to_string(FreePort());
    ASSERT_EQ(world.Run(o), kExitSucceeded) << world.Said();
    rlimit hard{};
    getrlimit(RLIMIT_NOFILE, &hard);
    const struct {
        const char* ulimit;  // the shell's limit before it runs the tier
        bool warned;
    } cases[] = {
        {"-n 1500", true},                                                      // soft and hard
        {"-Sn 1024", hard.rlim_max != RLIM_INFINITY && hard.rlim_max < 15376},  // raised
    };
    for (const auto& c : cases) {
        tessaron::testing::ChildProcess web(
            {"/bin/sh", "-c", std::string("ulimit ") + c.ulimit + " && exec \"$0\" \"$@\"",
             TESSARON_WEB, "--profile", world.WebProfile(o).string()});
        ASSERT_TRUE(web.ReadUntil("serving on", std::chrono::seconds(30))) << web.Output();
        EXPECT_EQ(
            web.Output().find("below the 15376 that the connection caps need") != std::string::npos,
            c.warned)
            << c.ulimit << ": " << web.Output();
    }
}

class PgSetupTest : public ::testing::Test {
protected:
    void SetUp() override {
        if (!tessaron::testing::PgAvailable()) GTEST_SKIP() << tessaron::testing::PgSkipReason();
        m_admin = tessaron::testing::PgAdminConnectionString(
            tessaron::testing::TempDatabase(DbBackend::PostgreSQL));
    }
    SetupOptions PgOptions(const std::string& database) {
        SetupOptions o = m_world.Options();
        o.db = DbKind::PostgreSQL;
        o.pgAdmin = m_admin;
        o.database = database;
        return o;
    }
    void Drop(const std::string& database) {
        PgAdmin admin(CString::FromUtf8(m_admin));
        admin.DropDatabase(database);
        if (PgAdmin::CheckName(database + kReaderSuffix).empty())
            admin.DropRole(database + kReaderSuffix);
        admin.DropRole(database);
    }
    std::string m_admin;
    SetupWorld m_world;
};

// The role of its own: a SCRAM verifier, no superuser, owner of every table; sa's verifier
// checks; a name that needs quoting is kept whole; an existing database is refused unchanged.
TEST_F(PgSetupTest, RoleOfItsOwnOwnsTheTables) {
    const std::string name = "Tess \"db\" 中文 " + std::to_string(getpid());
    SetupOptions o = PgOptions(name);
    ASSERT_EQ(m_world.Run(o), kExitSucceeded) << m_world.Said();
    const std::string dbcn = Get(o.profile, u"TessaronServer", u"DBCN");
    auto params = ParseConnectionString(dbcn);
    EXPECT_EQ(params["uid"], name);
    EXPECT_EQ(params["database"], name);
    EXPECT_EQ(params["pwd"].size(), 32u);
    ExpectSaPassword(dbcn);
    {
        Connection cn;
        cn.Open(CString::FromUtf8(dbcn));
        Recordset rs;
        rs.Open(
            u"SELECT count(*) FROM pg_tables WHERE schemaname = 'public' AND tableowner <> "
            u"current_user",
            cn);
        EXPECT_EQ(rs.GetValue(0L).lVal, 0);
        rs.Close();
        rs.Open(u"SELECT rolsuper FROM pg_roles WHERE rolname = current_user", cn);
        EXPECT_FALSE(rs.GetValue(0L).boolVal);
    }
    {
        auto a = ParseConnectionString(m_admin);
        Connection cn;
        cn.Open(CString::FromUtf8(BuildConnectionString({{"Driver", "PostgreSQL"},
                                                         {"Server", a["server"]},
                                                         {"Port", a["port"]},
                                                         {"Uid", a["uid"]},
                                                         {"Database", "postgres"}})));
        Recordset rs;
        rs.Open(u"SELECT rolpassword FROM pg_authid WHERE rolname = ?",
                {CComVariant(CString::FromUtf8(name))}, cn);
        ASSERT_FALSE(rs.IsEOF());
        const std::string stored = rs.GetValue(0L).bstrVal.ToUtf8();
        EXPECT_EQ(stored.rfind("SCRAM-SHA-256$", 0), 0u);
        EXPECT_EQ(stored.find(params["pwd"]), std::string::npos);
    }
    const SetupWorld::Snapshot before = m_world.Take();
    o.newDatabase = true;
    EXPECT_EQ(m_world.Run(o), kExitFailed);
    EXPECT_NE(m_world.Said().find("exists already"), std::string::npos) << m_world.Said();
    EXPECT_EQ(SetupWorld::Diff(before, m_world.Take()), "");
    ExpectSaPassword(dbcn);
    Drop(name);
}

// With the web part the reports read through a role of their own that may read and not write.
TEST_F(PgSetupTest, ReportsReadThroughAReadOnlyRole) {
    const std::string name = "web " + std::to_string(getpid());
    SetupOptions o = PgOptions(name);
    o.noWeb = false;
    ASSERT_EQ(m_world.Run(o), kExitSucceeded) << m_world.Said();
    const fs::path webProfile = m_world.WebProfile(o);
    const std::string report = Get(webProfile, u"TessaronWeb", u"ReportDBCN");
    EXPECT_EQ(ParseConnectionString(report)["uid"], name + kReaderSuffix);
    EXPECT_EQ(Get(webProfile, u"TessaronWeb", u"PathPrefix"), "/Kalumbra");
    struct stat st {};
    ASSERT_EQ(stat(webProfile.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    testing::ExpectReadsButCannotWrite(report);
    Drop(name);
}

// Two nodes over one database and one shared root: the first makes the database, keeps its files
// in the shared root and names itself in its profile; the second, joining through the first's
// profile, takes its database and key, makes nothing in the database, leaves the shared folders
// as they are, and its kaServer serves and lets sa log in. A join that cannot work (a SQLite
// file, a database without the tables, a shared root that is not there) is refused with nothing
// changed.
TEST_F(PgSetupTest, ASecondNodeJoinsTheDatabaseAndTheSharedRoot) {
    const std::string name = "nodes " + std::to_string(getpid());
    const fs::path shared = m_world.Root() / "shared";
    fs::create_directories(shared);
    SetupOptions first = PgOptions(name);
    first.node = "n1";
    first.sharedRoot = shared.string();
    ASSERT_EQ(m_world.Run(first), kExitSucceeded) << m_world.Said();
    EXPECT_EQ(Get(first.profile, u"TessaronServer", u"SharedRoot"), shared.string());
    EXPECT_EQ(Get(first.profile, u"TessaronServer", u"NodeName"), "n1");
    for (const char* folder : {"Attachments", "Forms", "Reports", "Temp"}) {
        EXPECT_TRUE(fs::is_directory(shared / folder)) << folder;
        EXPECT_FALSE(fs::exists(fs::path(first.home) / folder)) << folder << " in the home";
    }
    EXPECT_TRUE(fs::exists(shared / "fmmodel.dat"));
    EXPECT_TRUE(fs::exists(shared / "adapter.key")) << "one key for every node";
    const std::string dbcn = Get(first.profile, u"TessaronServer", u"DBCN");

    // What the database holds, to see that the join makes nothing in it.
    const auto holds = [&] {
        Connection cn;
        cn.Open(CString::FromUtf8(dbcn));
        Recordset rs;
        rs.Open(
            u"SELECT (SELECT COUNT(*) FROM pg_tables WHERE schemaname = 'public') * 1000 + "
            u"(SELECT COUNT(*) FROM SYS_BPS_USERS)",
            cn);
        return rs.GetValue(0L).ToString().ToUtf8();
    };
    const std::string before = holds();

    SetupOptions second = m_world.Options();
    second.home = (m_world.Root() / "home2").string();
    second.profile = (m_world.Root() / "etc2" / "tessaron.ini").string();
    second.node = "n2";
    second.sharedRoot = shared.string();
    second.join = first.profile;

    // Refused, nothing changed.
    const std::string sqliteProfile = (m_world.Temp() / "sqlite.ini").string();
    std::ofstream(sqliteProfile) << "[TessaronServer]\nDBCN=Driver=SQLite3;Database="
                                 << (m_world.Temp() / "x.db").string() << "\n";
    tessaron::testing::TempDatabase empty(DbBackend::PostgreSQL);
    const std::string emptyProfile = (m_world.Temp() / "empty.ini").string();
    std::ofstream(emptyProfile) << "[TessaronServer]\nDBCN=" << empty.ConnectionString().ToUtf8()
                                << "\n";
    struct Case {
        const char* name;
        std::string join, root;
        const char* said;
    } const cases[] = {
        {"a SQLite file", sqliteProfile, shared.string(), "one kaServer serves alone"},
        {"no tables", emptyProfile, shared.string(), "cannot be joined (it lacks the table"},
        {"not mounted", first.profile, (m_world.Root() / "absent").string(), "is no folder"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SetupOptions o = second;
        o.join = c.join;
        o.sharedRoot = c.root;
        const SetupWorld::Snapshot snapshot = m_world.Take();
        EXPECT_EQ(m_world.Run(o), kExitFailed);
        EXPECT_NE(m_world.Said().find(c.said), std::string::npos) << m_world.Said();
        EXPECT_EQ(SetupWorld::Diff(snapshot, m_world.Take()), "");
    }

    const SetupWorld::Snapshot sharedBefore = m_world.Take();
    ASSERT_EQ(m_world.Run(second), kExitSucceeded) << m_world.Said();
    EXPECT_NE(m_world.Said().find("sa logs in"), std::string::npos) << m_world.Said();
    EXPECT_EQ(Get(second.profile, u"TessaronServer", u"DBCN"), dbcn);
    EXPECT_EQ(Get(second.profile, u"TessaronServer", u"TrustedClientKey"),
              Get(first.profile, u"TessaronServer", u"TrustedClientKey"));
    EXPECT_EQ(Get(second.profile, u"TessaronServer", u"NodeName"), "n2");
    EXPECT_EQ(holds(), before) << "nothing made in the database";
    EXPECT_EQ(m_world.StateLeft(second), "");

    // Run again over the node, it keeps what it is; it is not renamed.
    const std::string profileBefore = ReadAll(second.profile);
    SetupOptions rerun = second;
    rerun.join.clear();
    ASSERT_EQ(m_world.Run(rerun), kExitSucceeded) << m_world.Said();
    EXPECT_NE(m_world.Said().find("found the install"), std::string::npos) << m_world.Said();
    EXPECT_EQ(ReadAll(second.profile), profileBefore);
    rerun.node = "n3";
    EXPECT_EQ(m_world.Run(rerun), kExitFailed);
    EXPECT_NE(m_world.Said().find("does not rename a node"), std::string::npos) << m_world.Said();
    // The shared folders stay as the first node left them (the second node's check staged
    // nothing).
    for (const auto& [path, state] : m_world.Take()) {
        if (path.find("shared") == std::string::npos) continue;
        EXPECT_EQ(sharedBefore.count(path), 1u) << path << " made by the join";
    }
    Drop(name);
}

// Names are checked before anything is made: a line break, blanks at the ends, a name whose
// reports' role would not fit; 63 bytes without the web part are taken.
TEST_F(PgSetupTest, NamesAreCheckedBeforeAnythingIsMade) {
    const std::string pid = std::to_string(getpid());
    struct Case {
        std::string name;
        bool web;
        const char* said;
    } const cases[] = {
        {"line\nbreak" + pid, false, "control character"},
        {" edge" + pid + " ", false, "begins or ends with a blank"},
        {std::string(57 - pid.size(), 'w') + pid, true, "longer than 56 bytes"},
        {std::string(64, 'L'), false, "longer than 63 bytes"},
    };
    PgAdmin admin(CString::FromUtf8(m_admin));
    for (const Case& c : cases) {
        SetupOptions o = PgOptions(c.name);
        o.noWeb = !c.web;
        const SetupWorld::Snapshot before = m_world.Take();
        EXPECT_EQ(m_world.Run(o), kExitFailed) << c.name;
        EXPECT_NE(m_world.Said().find(c.said), std::string::npos) << m_world.Said();
        EXPECT_NE(m_world.Said().find("nothing was changed"), std::string::npos) << m_world.Said();
        EXPECT_EQ(SetupWorld::Diff(before, m_world.Take()), "");
        if (c.name.size() <= 63) {
            EXPECT_FALSE(admin.RoleExists(c.name));
        }
    }
    const std::string name63 = std::string(63 - pid.size(), 'M') + pid;
    ASSERT_EQ(m_world.Run(PgOptions(name63)), kExitSucceeded) << m_world.Said();
    EXPECT_TRUE(admin.DatabaseExists(name63));
    Drop(name63);
}

// Runs with services, against a stand-in for systemd that starts the real programs from their
// units, as accounts made for the test.
class ServiceSetupTest : public ::testing::Test {
protected:
    void SetUp() override {
        if (geteuid() != 0) GTEST_SKIP() << "the accounts of services need root";
        m_accounts = std::make_unique<ServiceAccounts>();
        m_host = std::make_unique<StandInHost>((m_world.Root() / "units").string(),
                                               m_world.Temp().string());
    }
    SetupOptions ServiceOptions() {
        SetupOptions o = m_world.Options();
        o.noService = false;
        o.serverAccount = m_accounts->Server();
        o.webAccount = m_accounts->Web();
        o.port = FreePort();
        return o;
    }
    SetupWorld m_world;
    std::unique_ptr<ServiceAccounts> m_accounts;
    std::unique_ptr<StandInHost> m_host;
};

// Each failing check gives exit 1 without the success text, and the world is as it was: the unit
// not active, nothing on the port, sa's password not the one given.
TEST_F(ServiceSetupTest, FailingChecksGiveExitOne) {
    struct Case {
        const char* name;
        bool active, start, wrongSa;
    } const cases[] = {
        {"not active", false, true, false},
        {"closed port", true, false, false},
        {"wrong sa password", true, true, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        m_host = std::make_unique<StandInHost>((m_world.Root() / "units").string(),
                                               m_world.Temp().string());
        m_host->SetActive(c.active);
        m_host->SetStartPrograms(c.start);
        SchemaLoader loader;
        if (c.wrongSa)
            loader = [](Connection& cn, const CString&) {
                server::CreateDatabase(cn, server::MakePasswordVerifier(u"another"));
            };
        SetupOptions o = ServiceOptions();
        o.startSeconds = 2;
        const SetupWorld::Snapshot before = m_world.Take();
        EXPECT_EQ(m_world.Run(o, m_host.get(), loader), kExitFailed);
        EXPECT_FALSE(m_world.Succeeded()) << m_world.Said();
        EXPECT_NE(m_world.Said().find("check failed"), std::string::npos) << m_world.Said();
        EXPECT_NE(m_world.Said().find("everything this run changed is undone"), std::string::npos)
            << m_world.Said();
        EXPECT_EQ(SetupWorld::Diff(before, m_world.Take()), "");
    }
}

// SQLite with the web tier: the units (with their limits of open files), the modes, and a process
// of the web account (another uid, in the server's group) reading the database while kaServer
// writes it.
TEST_F(ServiceSetupTest, SqliteWithWebTierIsReadByTheWebAccount) {
    SetupOptions o = ServiceOptions();
    o.noWeb = false;
    o.webListen = "127.0.0.1:" + std::to_string(FreePort());
    ASSERT_EQ(m_world.Run(o, m_host.get()), kExitSucceeded)
        << m_world.Said() << m_host->Log("kaServer.service") << m_host->Log("tessaron-web.service");
    const std::string kaUnit = ReadAll(fs::path(o.unitDir) / "kaServer.service");
    const std::string webUnit = ReadAll(fs::path(o.unitDir) / "tessaron-web.service");
    EXPECT_NE(kaUnit.find("UMask=0027\n"), std::string::npos) << kaUnit;
    EXPECT_NE(kaUnit.find("User=" + o.serverAccount + "\n"), std::string::npos);
    EXPECT_NE(kaUnit.find("LimitNOFILE=11024\n"), std::string::npos) << kaUnit;
    EXPECT_NE(webUnit.find("SupplementaryGroups=" + o.serverAccount + "\n"), std::string::npos);
    EXPECT_NE(webUnit.find("User=" + o.webAccount + "\n"), std::string::npos);
    EXPECT_NE(webUnit.find("LimitNOFILE=15376\n"), std::string::npos) << webUnit;
    EXPECT_EQ(webUnit.find("StateDirectory"), std::string::npos);
    EXPECT_NE(m_world.Said().find("other machines cannot reach the web tier"), std::string::npos)
        << m_world.Said();
    EXPECT_EQ(Get(m_world.WebProfile(o), u"TessaronWeb", u"PublicAddress"), "");

    const passwd srv = *getpwnam(o.serverAccount.c_str());  // getpwnam's answer is overwritten
    const passwd web = *getpwnam(o.webAccount.c_str());
    struct stat st {};
    const std::string db = o.home + "/tessaron.db";
    ASSERT_EQ(stat(db.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0640u);
    EXPECT_EQ(st.st_uid, srv.pw_uid);
    ASSERT_EQ(stat(o.profile.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0640u);
    EXPECT_EQ(st.st_uid, 0u);
    EXPECT_EQ(st.st_gid, srv.pw_gid);
    ASSERT_EQ(stat((o.home + "-web/trusted.key").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    EXPECT_EQ(st.st_uid, web.pw_uid);
    const std::string reportDbcn = Get(m_world.WebProfile(o), u"TessaronWeb", u"ReportDBCN");
    ASSERT_FALSE(reportDbcn.empty());

    // The web account reads while the server writes: it reads until it has seen every user
    // that kaServer stores meanwhile (rows still in the -wal file included).
    constexpr int kUsers = 20;
    tessaron::testing::ForkedChild reader([&] {
        const gid_t groups[] = {srv.pw_gid};
        if (setgroups(1, groups) != 0 || setgid(web.pw_gid) != 0 || setuid(web.pw_uid) != 0)
            return 2;
        try {
            const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(120);
            while (std::chrono::steady_clock::now() < deadline) {
                Connection cn;
                cn.SetOptions({.createDatabase = true, .readOnly = true});
                cn.Open(CString::FromUtf8(reportDbcn));
                Recordset rs;
                rs.Open(u"SELECT USER_Account FROM SYS_BPS_USERS WHERE USER_Account LIKE 'w%'", cn);
                int seen = 0;
                for (; !rs.IsEOF(); rs.MoveNext()) ++seen;
                if (seen == kUsers) return 0;
            }
            return 3;
        } catch (const DbError& e) {
            fprintf(stderr, "reader: %s\n", e.what());
            return 4;
        }
    });
    {
        client::CBPConnection connection;
        connection.Open(u"127.0.0.1", u"sa", CString::FromUtf8(kSaPassword),
                        static_cast<unsigned>(o.port), 0);
        for (int i = 0; i < kUsers; ++i) {
            client::CUser user(CString::FromUtf8("w" + std::to_string(i)));
            user.USER_DspName = u"Written";
            user.Insert(connection, 0);
        }
        connection.Close();
    }
    const ProcessExit read = reader.Wait();
    EXPECT_TRUE(read.exited && read.code == 0) << read.code << " " << read.signal;

    // Run again as the administrator would, naming neither port nor address: the services are
    // installed again as they were, restarted, and sa logs in.
    SetupOptions again = m_world.Options();
    again.noService = false;
    again.serverAccount = o.serverAccount;
    again.webAccount = o.webAccount;
    again.noWeb = false;
    const std::string webProfileBefore = ReadAll(m_world.WebProfile(o));
    ASSERT_EQ(m_world.Run(again, m_host.get()), kExitSucceeded) << m_world.Said();
    EXPECT_NE(m_world.Said().find("sa logs in"), std::string::npos) << m_world.Said();
    EXPECT_EQ(ReadAll(fs::path(o.unitDir) / "kaServer.service"), kaUnit);
    EXPECT_EQ(ReadAll(fs::path(o.unitDir) / "tessaron-web.service"), webUnit);
    EXPECT_EQ(ReadAll(m_world.WebProfile(o)), webProfileBefore);
    EXPECT_TRUE(fs::directory_iterator(o.unitDir) != fs::directory_iterator());
    for (const auto& entry : fs::directory_iterator(o.unitDir))
        EXPECT_NE(entry.path().filename().string().front(), '.') << entry.path();  // no copies
    m_host->StopAll();
}

// A self-signed certificate and its key in the folder; false when openssl cannot make one.
bool MakeCertificate(const fs::path& folder, fs::path& cert, fs::path& key) {
    cert = folder / "cert.pem";
    key = folder / "key.pem";
    return tessaron::testing::RunChild(
               {"/usr/bin/openssl", "req", "-x509", "-newkey", "rsa:2048", "-nodes", "-days", "1",
                "-subj", "/CN=127.0.0.1", "-keyout", key.string(), "-out", cert.string()},
               {.output = ProcessOptions::Output::Discard}) == 0;
}

// The web tier serving by itself over TLS on every interface: set-up's check asks for its login
// page over HTTPS, and the public address is the machine's name with the port.
TEST_F(ServiceSetupTest, WebTierServesTlsByItself) {
    fs::path cert, key;
    if (!MakeCertificate(m_world.Temp(), cert, key)) GTEST_SKIP() << "openssl cannot make one";
    SetupOptions o = ServiceOptions();
    o.noWeb = false;
    const int port = FreePort();
    o.webListen = "0.0.0.0:" + std::to_string(port);
    o.tlsCert = cert.string();
    o.tlsKey = key.string();
    ASSERT_EQ(m_world.Run(o, m_host.get()), kExitSucceeded)
        << m_world.Said() << m_host->Log("tessaron-web.service");
    EXPECT_NE(m_world.Said().find("https://127.0.0.1:"), std::string::npos) << m_world.Said();
    const fs::path web = m_world.WebProfile(o);
    EXPECT_EQ(Get(web, u"TessaronWeb", u"TlsCertificate"), cert.string());
    EXPECT_EQ(Get(web, u"TessaronWeb", u"TlsKey"), key.string());
    if (!MachineName().empty()) {
        EXPECT_EQ(Get(web, u"TessaronWeb", u"PublicAddress"),
                  "https://" + MachineName() + ":" + std::to_string(port) + "/Kalumbra");
    }
    m_host->StopAll();
}

// Behind nginx: the site (HTTPS, /Kalumbra, the /bridge upgrade) and its link, nginx tested and
// reloaded; the web tier on loopback trusts nginx's address and knows its public address. When
// nginx refuses the configuration the run ends and the world is as it was.
TEST_F(ServiceSetupTest, NginxSiteInFrontOfTheWebTier) {
    fs::path cert, key;
    if (!MakeCertificate(m_world.Temp(), cert, key)) GTEST_SKIP() << "openssl cannot make one";
    SetupOptions o = ServiceOptions();
    o.noWeb = false;
    o.proxy = "nginx";
    o.tlsCert = cert.string();
    o.tlsKey = key.string();
    o.webListen = "127.0.0.1:" + std::to_string(FreePort());

    const SetupWorld::Snapshot before = m_world.Take();
    std::ofstream(o.nginxProgram) << "#!/bin/sh\necho 'emerg: no'; exit 1\n";
    EXPECT_EQ(m_world.Run(o, m_host.get()), kExitFailed);
    EXPECT_NE(m_world.Said().find("nginx -t refused the configuration: emerg: no"),
              std::string::npos)
        << m_world.Said();
    m_host->StopAll();
    std::ofstream(o.nginxProgram) << "#!/bin/sh\necho \"$@\" >> "
                                  << (m_world.Temp() / "nginx-calls").string() << "\n";
    EXPECT_EQ(SetupWorld::Diff(before, m_world.Take()), "");

    m_host = std::make_unique<StandInHost>(o.unitDir, m_world.Temp().string());
    ASSERT_EQ(m_world.Run(o, m_host.get()), kExitSucceeded) << m_world.Said();
    const fs::path site = fs::path(o.nginxDir) / "sites-available" / "tessaron";
    EXPECT_EQ(ReadAll(site), BuildNginxSite(o.webListen, cert.string(), key.string()));
    EXPECT_EQ(fs::read_symlink(fs::path(o.nginxDir) / "sites-enabled" / "tessaron"), site);
    EXPECT_EQ(m_world.NginxCalls(), "-t\n");
    bool reloaded = false;
    for (const auto& call : m_host->Calls())
        reloaded = reloaded || call == std::vector<std::string>{"reload", "nginx.service"};
    EXPECT_TRUE(reloaded);
    const fs::path web = m_world.WebProfile(o);
    EXPECT_EQ(Get(web, u"TessaronWeb", u"Listen"), o.webListen);
    EXPECT_EQ(Get(web, u"TessaronWeb", u"TrustedProxy"), "127.0.0.1");
    EXPECT_EQ(Get(web, u"TessaronWeb", u"TlsCertificate"), "");
    if (!MachineName().empty()) {
        EXPECT_EQ(Get(web, u"TessaronWeb", u"PublicAddress"),
                  "https://" + MachineName() + "/Kalumbra");
    }
    EXPECT_EQ(Get(o.profile, u"TessaronSetup", u"Proxy"), "nginx");
    m_host->StopAll();
}

// Compares a built file with its golden copy in testdata (TESSARON_UPDATE_GOLDEN=1 rewrites it).
void ExpectGolden(const std::string& text, const std::string& name) {
    const char* source = std::getenv("TESSARON_SOURCE_DIR");
    ASSERT_NE(source, nullptr);
    const fs::path path = fs::path(source) / "setup/core/testdata" / name;
    if (std::getenv("TESSARON_UPDATE_GOLDEN")) std::ofstream(path, std::ios::binary) << text;
    EXPECT_EQ(text, ReadAll(path)) << name;
}

// The units and the nginx site as their files must read.
TEST(SetupFiles, UnitsAndNginxSiteAsGolden) {
    ExpectGolden(BuildNginxSite("127.0.0.1:8080", "/etc/ssl/t.pem", "/etc/ssl/t.key"),
                 "nginx-site.golden");

    ServiceSettings web;
    web.name = "tessaron-web";
    web.description = "Tessaron web tier";
    web.program = "/usr/lib/tessaron/tessaron-web";
    web.arguments = {"--profile", "/etc/tessaron/tessaron-web.ini"};
    web.home = "/var/lib/tessaron-web";
    web.account = "tessaron-web";
    web.supplementaryGroups = {"tessaron"};
    web.openFiles = 15376;
    ServiceSettings ka;
    ka.program = "/usr/lib/tessaron/kaServer";
    ka.profile = "/etc/tessaron/tessaron.ini";
    ka.umask = "0027";
    ka.openFiles = 11024;
    ExpectGolden(BuildUnitText(web), "tessaron-web.service.golden");
    ExpectGolden(BuildUnitText(ka), "kaServer.service.golden");
}

TEST(SetupArgs, RefusesWhatCannotWork) {
    struct Case {
        std::vector<std::string> args;
        const char* error;  // empty: taken
    } const cases[] = {
        {{"--db", "postgresql", "--database=x", "--no-web", "--port", "7100"}, ""},
        {{"--db", "mysql"}, "--db takes sqlite or postgresql"},
        {{"--proxy", "nginx"}, "give --tls-cert and --tls-key"},
        {{"--tls-cert", "c"}, "go together"},
        {{"--proxy", "apache2", "--tls-cert", "c", "--tls-key", "k"}, "--proxy takes nginx"},
        {{"--proxy", "nginx", "--tls-cert", "c", "--tls-key", "k", "--no-service"},
         "goes with the services"},
        {{"--port", "70000"}, "--port takes a port number"},
        {{"--sa-password", "x"}, "unknown argument"},  // no password on the command line
        {{"--pg-admin", "Driver=PostgreSQL;Server=h;Uid=a;PWD={x}"}, "takes no password"},
        {{"--pg-admin", "hello"}, "not \"hello\""},
        {{"--pg-admin", "Driver=MySQL;Uid=a"}, "its Driver is PostgreSQL"},
        {{"--pg-admin=Driver=PostgreSQL;Server=h;Uid=a"}, ""},
        {{"--home"}, "needs a value"},
        {{"--home", "/srv/a\nb"}, "control characters"},
        {{"--web-listen", "8080"}, "--web-listen takes ADDRESS:PORT"},
        {{"--web-listen", "[::]:8443"}, ""},
        {{"--public-address", "tessaron.example.org"}, "http:// or https://"},
        {{"--public-address", "https://t.example.org/Kalumbra"}, ""},
        {{"--no-web", "--web-listen", "0.0.0.0:80"}, "do not go with it"},
        {{"--clean-up"}, ""},
        {{"-h"}, ""},
        {{"--node", "n2", "--shared-root", "/srv/shared", "--join", "/etc/n1.ini"}, ""},
        {{"--node", "n1", "--shared-root", "/srv/shared"}, ""},
        {{"--node", "n1"}, "go together"},
        {{"--shared-root", "/srv/shared", "--join", "/etc/n1.ini"}, "go together"},
        {{"--node", "a/b", "--shared-root", "/srv/shared"}, "--node takes a name"},
        {{"--node", ".n", "--shared-root", "/srv/shared"}, "--node takes a name"},
        {{"--node", "n1", "--shared-root", "srv/shared"}, "absolute path"},
        {{"--node", "n1", "--shared-root", "/srv/shared", "--db", "sqlite"}, "SQLite file"},
        {{"--node", "n2", "--shared-root", "/s", "--join", "/p", "--new-database"},
         "do not go with it"},
        {{"--node", "n2", "--shared-root", "/s", "--join", "/p", "--reset-sa"},
         "do not go with it"},
    };
    for (const Case& c : cases) {
        SetupOptions o;
        const std::string error = ParseSetupArgs(c.args, o);
        if (*c.error == '\0')
            EXPECT_EQ(error, "") << c.args[0];
        else
            EXPECT_NE(error.find(c.error), std::string::npos) << c.args[0] << ": " << error;
    }
}

// --help says what each option does and the exit codes, as Debian's tools do; the programs answer
// 0 to it and 2 to a wrong command line.
TEST(SetupArgs, HelpNamesEveryOptionAndTheExitCodes) {
    for (const char* option : {"--db",
                               "--database",
                               "--pg-admin",
                               "--new-database",
                               "--sa-password-file",
                               "--reset-sa",
                               "--home",
                               "--profile",
                               "--port",
                               "--no-service",
                               "--no-web",
                               "--web-listen",
                               "--tls-cert",
                               "--tls-key",
                               "--proxy",
                               "--public-address",
                               "--non-interactive",
                               "--clean-up",
                               "--node",
                               "--shared-root",
                               "--join",
                               "--help",
                               "Exit status:",
                               "130",
                               "(default: 710)"})
        EXPECT_NE(std::string(kSetupHelp).find(option), std::string::npos) << option;
    const std::string program = TESSARON_SETUP;
    EXPECT_EQ(tessaron::testing::RunChild({program, "--help"},
                                          {.output = ProcessOptions::Output::Discard}),
              0);
    EXPECT_EQ(tessaron::testing::RunChild({program, "--bogus"},
                                          {.output = ProcessOptions::Output::Discard}),
              kExitUsage);
}

// A re-run beside the kaServer that serves the install (started by hand, as the closing text
// says): the check logs in to that server and starts none beside it, so the running server's
// staged uploads stay; a re-run it could not check (--reset-sa) is refused before any change. A
// second kaServer on the home, or on the same database from another home, is refused at its start
// with the first's pid and an exit code of its own, and touches nothing; one started by hand below
// the open files its caps need says so.
TEST(SetupTest, ARerunBesideARunningServer) {
    SetupWorld world;
    const SetupOptions o = world.Options();
    ASSERT_EQ(world.Run(o), kExitSucceeded) << world.Said();
    tessaron::testing::ChildProcess server({TESSARON_KASERVER, "--home", o.home, "--profile",
                                            o.profile, "--port", std::to_string(o.port), "--bind",
                                            "127.0.0.1"});
    ASSERT_TRUE(server.ReadUntil("serving on", std::chrono::seconds(60))) << server.Output();
    const std::string pid = "(pid " + std::to_string(server.Pid()) + ")";
    const fs::path staged = fs::path(o.home) / "Attachments" / ".staging" / "777" / "part1";
    fs::create_directories(staged.parent_path());
    std::ofstream(staged) << "x";

    ASSERT_EQ(world.Run(o), kExitSucceeded) << world.Said();
    EXPECT_NE(world.Said().find("kaServer " + pid + " serves this install"), std::string::npos)
        << world.Said();
    EXPECT_NE(world.Said().find("sa logs in"), std::string::npos) << world.Said();
    EXPECT_EQ(world.Said().find("kaServer is not started"), std::string::npos) << world.Said();
    EXPECT_TRUE(fs::exists(staged));

    SetupOptions reset = o;
    reset.resetSa = true;
    const SetupWorld::Snapshot before = world.Take();
    EXPECT_EQ(world.Run(reset), kExitFailed);
    EXPECT_NE(world.Said().find(pid), std::string::npos) << world.Said();
    EXPECT_NE(world.Said().find("nothing was changed"), std::string::npos) << world.Said();
    EXPECT_EQ(SetupWorld::Diff(before, world.Take()), "");

    const fs::path otherHome = world.Temp() / "other-home";
    for (const std::string& home : {o.home, otherHome.string()}) {
        SCOPED_TRACE(home);
        tessaron::testing::ChildProcess second(
            {"/bin/sh", "-c", "ulimit -n 256 && exec \"$0\" \"$@\"", TESSARON_KASERVER, "--home",
             home, "--profile", o.profile, "--port", "0", "--bind", "127.0.0.1"});
        const bool refused = second.ReadUntil("stop it first", std::chrono::seconds(60));
        EXPECT_TRUE(refused) << second.Output();
        if (!refused) continue;  // the child is stopped as it goes
        EXPECT_EQ(second.Wait(), 3) << second.Output();
        EXPECT_NE(second.Output().find("served by another kaServer " + pid), std::string::npos)
            << second.Output();
        EXPECT_EQ(second.Output().find("serving on"), std::string::npos) << second.Output();
        EXPECT_TRUE(fs::exists(staged));
    }
    server.Stop();
    tessaron::testing::ChildProcess low({"/bin/sh", "-c", "ulimit -n 256 && exec \"$0\" \"$@\"",
                                         TESSARON_KASERVER, "--home", o.home, "--profile",
                                         o.profile, "--port", "0", "--bind", "127.0.0.1"});
    ASSERT_TRUE(low.ReadUntil("serving on", std::chrono::seconds(60))) << low.Output();
    EXPECT_NE(low.Output().find("the limit of open files is 256"), std::string::npos)
        << low.Output();
}

// A certificate or key the web tier would refuse is refused before anything is made: not PEM,
// or a key that is not the certificate's.
TEST(SetupTest, ABogusCertificateIsRefusedBeforeAnythingIsMade) {
    SetupWorld world;
    fs::path cert, key;
    if (!MakeCertificate(world.Temp(), cert, key)) GTEST_SKIP() << "openssl cannot make one";
    const fs::path otherFolder = world.Temp() / "other";
    fs::create_directories(otherFolder);
    fs::path otherCert, otherKey;
    ASSERT_TRUE(MakeCertificate(otherFolder, otherCert, otherKey));
    const fs::path bogus = world.Temp() / "bogus.pem";
    std::ofstream(bogus) << "not a certificate\n";
    const struct {
        fs::path cert, key;
        const char* said;
    } cases[] = {
        {bogus, bogus, "the certificate "},
        {cert, bogus, "the key "},
        {cert, otherKey, "mismatch"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.said);
        SetupOptions o = world.Options();
        o.noWeb = false;
        o.webListen = "127.0.0.1:" + std::to_string(FreePort());
        o.tlsCert = c.cert.string();
        o.tlsKey = c.key.string();
        const SetupWorld::Snapshot before = world.Take();
        EXPECT_EQ(world.Run(o), kExitFailed);
        EXPECT_NE(world.Said().find(c.said), std::string::npos) << world.Said();
        EXPECT_NE(world.Said().find("nothing was changed"), std::string::npos) << world.Said();
        EXPECT_EQ(SetupWorld::Diff(before, world.Take()), "");
    }
}

// Without services the ports are checked too: the closing text tells to start kaServer on its
// port, which must then be free.
TEST(SetupTest, APortInUseIsRefusedWithoutServices) {
    SetupWorld world;
    SetupOptions o = world.Options();
    const int listener = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(static_cast<std::uint16_t>(o.port));
    ASSERT_EQ(bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    ASSERT_EQ(listen(listener, 8), 0);
    const SetupWorld::Snapshot before = world.Take();
    EXPECT_EQ(world.Run(o), kExitFailed);
    EXPECT_NE(world.Said().find("something answers on port " + std::to_string(o.port)),
              std::string::npos)
        << world.Said();
    EXPECT_EQ(SetupWorld::Diff(before, world.Take()), "");
    close(listener);
}

}  // namespace
}  // namespace tessaron::setup
