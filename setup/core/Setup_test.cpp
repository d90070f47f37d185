#include "setup/core/Setup.h"

#include <arpa/inet.h>
#include <grp.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <pwd.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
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
#include "platform/fs/testing/TempFolder.h"
#include "platform/system/Terminal.h"
#include "server/directory/PasswordVerifier.h"
#include "server/schema/Schema.h"
#include "setup/core/testing/NoPrompter.h"
#include "setup/core/testing/StandInHost.h"

namespace tessaron::setup {
namespace {

namespace fs = std::filesystem;
using testing::NoPrompter;
using testing::StandInHost;

constexpr char kSaPassword[] = "sa pass;{w}ord 中";

std::string ReadAll(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream all;
    all << in.rdbuf();
    return all.str();
}

// A port that nothing listens on now: the kernel's choice for a socket bound to port 0.
int FreePort() {
    const int fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    int port = 0;
    if (bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 &&
        getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) == 0)
        port = ntohs(address.sin_port);
    close(fd);
    return port;
}

// One world per test: a folder with the home, the profiles, the units and the sa password file.
class SetupTest : public ::testing::Test {
protected:
    SetupOptions Options() {
        SetupOptions o;
        o.home = (temp_.Path() / "home").string();
        o.profile = (temp_.Path() / "etc" / "tessaron.ini").string();
        o.saPasswordFile = (temp_.Path() / "sa.txt").string();
        std::ofstream(o.saPasswordFile) << kSaPassword << "\n";
        o.nonInteractive = true;
        o.noService = true;
        o.noWeb = true;
        o.unitDir = (temp_.Path() / "units").string();
        o.nginxDir = (temp_.Path() / "nginx").string();
        o.kaServer = TESSARON_KASERVER;
        o.tessaronWeb = TESSARON_WEB;
        return o;
    }
    int Run(const SetupOptions& o, ServiceHost* host = nullptr, SchemaLoader loader = {}) {
        StandInHost none((temp_.Path() / "units").string(), temp_.Path().string());
        SetupSeams seams;
        seams.prompter = &prompter_;
        seams.host = host ? host : &none;
        seams.loadSchema = std::move(loader);
        std::ostringstream out;
        const int code = RunSetup(o, seams, out);
        said_ = out.str();
        return code;
    }
    bool Succeeded() const { return said_.find(kSetupSucceeded) != std::string::npos; }
    std::string Dbcn(const SetupOptions& o) const {
        return Profile(CString::FromUtf8(o.profile)).GetString(u"TessaronServer", u"DBCN").ToUtf8();
    }
    // sa's stored password checks against the one set-up was given.
    void ExpectSaPassword(const std::string& dbcn) {
        Connection cn;
        cn.Open(CString::FromUtf8(dbcn));
        Recordset rs;
        rs.Open(u"SELECT USER_PWD FROM SYS_BPS_USERS WHERE USER_Account = 'sa'", cn);
        ASSERT_FALSE(rs.IsEOF());
        const CString stored = rs.GetValue(0L).bstrVal;
        EXPECT_TRUE(server::IsPasswordVerifier(stored));
        EXPECT_TRUE(server::CheckPasswordAgainst(stored, CString::FromUtf8(kSaPassword)));
    }

    tessaron::testing::TempFolder temp_{"setup"};
    NoPrompter prompter_;
    std::string said_;
};

// A run without services: the database, the profile (0600, the invoking user's), the folders,
// and kaServer started once for the checks; a second run keeps and names what is in place.
TEST_F(SetupTest, SqliteWithoutServiceInstallsChecksAndKeepsOnRerun) {
    const SetupOptions o = Options();
    ASSERT_EQ(Run(o), 0) << said_;
    EXPECT_TRUE(Succeeded()) << said_;
    struct stat st {};
    ASSERT_EQ(stat(o.profile.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    const std::string dbcn = Dbcn(o);
    EXPECT_EQ(ParseConnectionString(dbcn)["database"], o.home + "/tessaron.db");
    ExpectSaPassword(dbcn);
    EXPECT_FALSE(Profile(CString::FromUtf8(o.profile))
                     .GetString(u"TessaronServer", u"TrustedClientKey")
                     .IsEmpty());
    for (const char* folder : {"Attachments", "Forms", "Reports", "Temp"})
        EXPECT_TRUE(fs::is_directory(fs::path(o.home) / folder)) << folder;
    EXPECT_FALSE(fs::exists(fs::path(o.home) / "mmc.dat"));

    const std::string profileBefore = ReadAll(o.profile);
    ASSERT_EQ(Run(o), 0) << said_;
    EXPECT_NE(said_.find("kept the database"), std::string::npos) << said_;
    EXPECT_EQ(ReadAll(o.profile), profileBefore);

    // A new database where the file exists: refused, nothing changed.
    SetupOptions again = o;
    again.newDatabase = true;
    const std::string dbBefore = ReadAll(o.home + "/tessaron.db");
    EXPECT_EQ(Run(again), 1);
    EXPECT_FALSE(Succeeded());
    EXPECT_NE(said_.find("exists already"), std::string::npos) << said_;
    EXPECT_EQ(ReadAll(o.profile), profileBefore);
    EXPECT_EQ(ReadAll(o.home + "/tessaron.db"), dbBefore);

    // --reset-sa on the kept database: the new password logs in (the run's own check).
    SetupOptions reset = o;
    reset.resetSa = true;
    reset.saPasswordFile = (temp_.Path() / "sa2.txt").string();
    std::ofstream(reset.saPasswordFile) << "another one\n";
    ASSERT_EQ(Run(reset), 0) << said_;
    EXPECT_NE(said_.find("set the password of sa"), std::string::npos) << said_;
    EXPECT_NE(said_.find("sa logs in"), std::string::npos) << said_;
}

// Ctrl-C after the database was made: the run ends and removes what it made.
TEST_F(SetupTest, InterruptAfterCreationLeavesNothing) {
    const SetupOptions o = Options();
    const pid_t child = fork();
    if (child == 0) {
        CatchInterrupts();
        const int code = Run(o, nullptr, [](Connection& cn, const CString& verifier) {
            server::CreateDatabase(cn, verifier);
            raise(SIGINT);
        });
        _exit(code == 1 && said_.find("interrupted") != std::string::npos ? 0 : 1);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    EXPECT_FALSE(fs::exists(o.home));
    EXPECT_FALSE(fs::exists(o.profile));
}

// A schema that fails half-way leaves no database file, no profile and no folders behind.
TEST_F(SetupTest, SqliteSchemaFailingHalfWayLeavesNothing) {
    const SetupOptions o = Options();
    const int code = Run(o, nullptr, [](Connection& cn, const CString&) {
        cn.Execute(u"CREATE TABLE half (a int)");
        throw DbError(kDbGenericError, u"test", u"the schema broke");
    });
    EXPECT_EQ(code, 1);
    EXPECT_FALSE(Succeeded());
    EXPECT_FALSE(fs::exists(o.home));
    EXPECT_FALSE(fs::exists(o.profile));
}

class PgSetupTest : public SetupTest {
protected:
    void SetUp() override {
        if (!tessaron::testing::PgAvailable()) GTEST_SKIP() << tessaron::testing::PgSkipReason();
        admin_ = tessaron::testing::PgAdminConnectionString(
            tessaron::testing::TempDatabase(DbBackend::PostgreSQL));
    }
    SetupOptions PgOptions(const std::string& database) {
        SetupOptions o = Options();
        o.db = DbKind::PostgreSQL;
        o.pgAdmin = admin_;
        o.database = database;
        return o;
    }
    void Drop(const std::string& database) {
        PgAdmin admin(CString::FromUtf8(admin_));
        admin.DropDatabase(database);
        if (PgAdmin::CheckName(database + "_reader").empty()) admin.DropRole(database + "_reader");
        admin.DropRole(database);
    }
    std::string admin_;
};

// The role of its own: a SCRAM verifier, no superuser, owner of every table; sa's verifier
// checks; a name that needs quoting is kept whole; an existing database is refused unchanged.
TEST_F(PgSetupTest, RoleOfItsOwnOwnsTheTables) {
    const std::string name = "Tess \"db\" 中文 " + std::to_string(getpid());
    SetupOptions o = PgOptions(name);
    ASSERT_EQ(Run(o), 0) << said_;
    EXPECT_TRUE(Succeeded());
    const std::string dbcn = Dbcn(o);
    auto params = ParseConnectionString(dbcn);
    EXPECT_EQ(params["database"], name);
    EXPECT_EQ(params["uid"], name);
    ExpectSaPassword(dbcn);
    {
        Connection cn;
        cn.Open(CString::FromUtf8(dbcn));
        Recordset rs;
        rs.Open(
            u"SELECT count(*) FROM pg_tables WHERE schemaname = 'public' AND tableowner <> "
            u"current_user",
            cn);
        EXPECT_EQ(rs.GetValue(0L).llVal + rs.GetValue(0L).lVal, 0);
        rs.Close();
        rs.Open(u"SELECT rolpassword IS NULL, rolsuper FROM pg_roles WHERE rolname = current_user",
                cn);
        EXPECT_FALSE(rs.GetValue(1L).boolVal);
    }
    {
        PgAdmin admin(CString::FromUtf8(admin_));
        Connection cn;
        auto a = ParseConnectionString(admin_);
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
    const std::string profileBefore = ReadAll(o.profile);
    o.newDatabase = true;
    EXPECT_EQ(Run(o), 1);
    EXPECT_NE(said_.find("exists already"), std::string::npos) << said_;
    EXPECT_EQ(ReadAll(o.profile), profileBefore);
    ExpectSaPassword(dbcn);
    Drop(name);
}

// With the web part the reports read through a role of their own that may read and not write.
TEST_F(PgSetupTest, ReportsReadThroughAReadOnlyRole) {
    const std::string name = "web " + std::to_string(getpid());
    SetupOptions o = PgOptions(name);
    o.noWeb = false;
    ASSERT_EQ(Run(o), 0) << said_;
    const std::string webProfile =
        (fs::path(o.profile).parent_path() / "tessaron-web.ini").string();
    const Profile web(CString::FromUtf8(webProfile));
    const std::string report = web.GetString(u"TessaronWeb", u"ReportDBCN").ToUtf8();
    EXPECT_EQ(ParseConnectionString(report)["uid"], name + "_reader");
    EXPECT_EQ(web.GetString(u"TessaronWeb", u"PathPrefix"), CString(u"/Kalumbra"));
    struct stat st {};
    ASSERT_EQ(stat(webProfile.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    {
        Connection cn;
        cn.Open(CString::FromUtf8(report));
        Recordset rs;
        rs.Open(u"SELECT USER_Account FROM SYS_BPS_USERS", cn);
        EXPECT_FALSE(rs.IsEOF());
        rs.Close();
        EXPECT_THROW(cn.Execute(u"DELETE FROM SYS_BPS_USERS"), DbError);
    }
    Drop(name);
}

// A schema failing half-way drops the database and the role this run made; a role that exists
// already is refused before anything is made; a 64-byte name is refused.
TEST_F(PgSetupTest, FailureDropsWhatTheRunMadeAndExistingRoleIsRefused) {
    const std::string name = "half " + std::to_string(getpid());
    SetupOptions o = PgOptions(name);
    EXPECT_EQ(Run(o, nullptr,
                  [](Connection& cn, const CString&) {
                      cn.Execute(u"CREATE TABLE half (a int)");
                      throw DbError(kDbGenericError, u"test", u"the schema broke");
                  }),
              1);
    PgAdmin admin(CString::FromUtf8(admin_));
    EXPECT_FALSE(admin.DatabaseExists(name));
    EXPECT_FALSE(admin.RoleExists(name));
    EXPECT_FALSE(fs::exists(o.profile));

    admin.CreateRole(name, "x");
    EXPECT_EQ(Run(o), 1);
    EXPECT_NE(said_.find("exists already"), std::string::npos) << said_;
    EXPECT_FALSE(admin.DatabaseExists(name));
    admin.DropRole(name);

    const std::string longName(64, 'L');
    EXPECT_EQ(Run(PgOptions(longName)), 1);
    EXPECT_FALSE(admin.DatabaseExists(longName.substr(0, 63)));
    const std::string name63 =
        std::string(63 - std::to_string(getpid()).size(), 'M') + std::to_string(getpid());
    ASSERT_EQ(Run(PgOptions(name63)), 0) << said_;
    EXPECT_TRUE(admin.DatabaseExists(name63));
    Drop(name63);
}

// Runs with services, against a stand-in for systemd that starts the real programs from their
// units. The accounts are made for the test and deleted afterwards.
class ServiceSetupTest : public SetupTest {
protected:
    static void SetUpTestSuite() {
        if (geteuid() != 0) return;
        server_ = "tsrv" + std::to_string(getpid());
        web_ = "tweb" + std::to_string(getpid());
        for (const std::string& a : {server_, web_})
            std::system(("useradd -M -s /usr/sbin/nologin " + a).c_str());
    }
    static void TearDownTestSuite() {
        for (const std::string& a : {server_, web_})
            if (!a.empty()) std::system(("userdel " + a + " 2>/dev/null").c_str());
    }
    void SetUp() override {
        if (geteuid() != 0) GTEST_SKIP() << "the accounts of services need root";
        host_ =
            std::make_unique<StandInHost>((temp_.Path() / "units").string(), temp_.Path().string());
        // The service accounts reach the home through the temporary folder.
        chmod(temp_.Path().c_str(), 0755);
    }
    SetupOptions ServiceOptions() {
        SetupOptions o = Options();
        o.noService = false;
        o.serverAccount = server_;
        o.webAccount = web_;
        o.port = FreePort();
        o.startSeconds = 10;
        return o;
    }
    static inline std::string server_, web_;
    std::unique_ptr<StandInHost> host_;
};

// Each failing check gives exit 1 without the success text: the unit not active, nothing on the
// port, sa's password not the one given.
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
        host_ =
            std::make_unique<StandInHost>((temp_.Path() / "units").string(), temp_.Path().string());
        host_->SetActive(c.active);
        host_->SetStartPrograms(c.start);
        SchemaLoader loader;
        if (c.wrongSa)
            loader = [](Connection& cn, const CString&) {
                server::CreateDatabase(cn, server::MakePasswordVerifier(u"another"));
            };
        const SetupOptions o = ServiceOptions();
        EXPECT_EQ(Run(o, host_.get(), loader), 1);
        EXPECT_FALSE(Succeeded()) << said_;
        EXPECT_NE(said_.find("check failed"), std::string::npos) << said_;
        // What the run made is gone again.
        EXPECT_FALSE(fs::exists(o.home + "/tessaron.db"));
        EXPECT_FALSE(fs::exists(fs::path(o.unitDir) / "kaServer.service"));
    }
}

// SQLite with the web tier: the units, the modes, and a process of the web account (another
// uid, in the server's group) reading the database while kaServer writes it.
TEST_F(ServiceSetupTest, SqliteWithWebTierIsReadByTheWebAccount) {
    SetupOptions o = ServiceOptions();
    o.noWeb = false;
    o.webListen = "127.0.0.1:" + std::to_string(FreePort());
    ASSERT_EQ(Run(o, host_.get()), 0)
        << said_ << host_->Log("kaServer.service") << host_->Log("tessaron-web.service");
    EXPECT_TRUE(Succeeded());
    const std::string kaUnit = ReadAll(fs::path(o.unitDir) / "kaServer.service");
    const std::string webUnit = ReadAll(fs::path(o.unitDir) / "tessaron-web.service");
    EXPECT_NE(kaUnit.find("UMask=0027\n"), std::string::npos) << kaUnit;
    EXPECT_NE(kaUnit.find("User=" + server_ + "\n"), std::string::npos);
    EXPECT_NE(webUnit.find("SupplementaryGroups=" + server_ + "\n"), std::string::npos) << webUnit;
    EXPECT_NE(webUnit.find("User=" + web_ + "\n"), std::string::npos);
    EXPECT_EQ(webUnit.find("StateDirectory"), std::string::npos);

    ASSERT_TRUE(getpwnam(server_.c_str()) && getpwnam(web_.c_str()));
    const passwd srvEntry = *getpwnam(server_.c_str());  // getpwnam's answer is overwritten
    const passwd webEntry = *getpwnam(web_.c_str());
    const passwd* srv = &srvEntry;
    const passwd* web = &webEntry;
    struct stat st {};
    const std::string db = o.home + "/tessaron.db";
    ASSERT_EQ(stat(db.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0640u);
    EXPECT_EQ(st.st_uid, srv->pw_uid);
    ASSERT_EQ(stat(o.profile.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0640u);
    EXPECT_EQ(st.st_uid, 0u);
    EXPECT_EQ(st.st_gid, srv->pw_gid);
    ASSERT_EQ(stat((o.home + "-web/trusted.key").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    EXPECT_EQ(st.st_uid, web->pw_uid);
    const std::string webProfile =
        (fs::path(o.profile).parent_path() / "tessaron-web.ini").string();
    const std::string reportDbcn =
        Profile(CString::FromUtf8(webProfile)).GetString(u"TessaronWeb", u"ReportDBCN").ToUtf8();
    ASSERT_FALSE(reportDbcn.empty());

    // The web account reads while the server writes: it reads until it has seen every user
    // that kaServer stores meanwhile (rows still in the -wal file included).
    constexpr int kUsers = 20;
    const pid_t reader = fork();
    if (reader == 0) {
        const gid_t groups[] = {srv->pw_gid};
        if (setgroups(1, groups) != 0 || setgid(web->pw_gid) != 0 || setuid(web->pw_uid) != 0)
            _exit(2);
        try {
            const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(120);
            while (std::chrono::steady_clock::now() < deadline) {
                Connection cn;
                ConnectionOptions options;
                options.readOnly = true;
                cn.SetOptions(options);
                cn.Open(CString::FromUtf8(reportDbcn));
                Recordset rs;
                rs.Open(u"SELECT USER_Account FROM SYS_BPS_USERS WHERE USER_Account LIKE 'w%'", cn);
                int seen = 0;
                for (; !rs.IsEOF(); rs.MoveNext()) ++seen;
                if (seen == kUsers) _exit(0);
            }
            _exit(3);
        } catch (const DbError& e) {
            fprintf(stderr, "reader: %s\n", e.what());
            _exit(4);
        }
    }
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
    int status = 0;
    ASSERT_EQ(waitpid(reader, &status, 0), reader);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    host_->StopAll();
}

// A self-signed certificate and its key in the folder; false when openssl cannot make one.
bool MakeCertificate(const fs::path& folder, fs::path& cert, fs::path& key) {
    cert = folder / "cert.pem";
    key = folder / "key.pem";
    const std::string command =
        "/usr/bin/openssl req -x509 -newkey rsa:2048 -nodes -days 1 -subj /CN=127.0.0.1 -keyout " +
        key.string() + " -out " + cert.string() + " >/dev/null 2>&1";
    return std::system(command.c_str()) == 0;
}

// The web tier serving by itself over TLS: set-up's check asks for its login page over HTTPS.
TEST_F(ServiceSetupTest, WebTierServesTlsByItself) {
    fs::path cert, key;
    if (!MakeCertificate(temp_.Path(), cert, key)) GTEST_SKIP() << "openssl cannot make one";
    SetupOptions o = ServiceOptions();
    o.noWeb = false;
    o.webListen = "127.0.0.1:" + std::to_string(FreePort());
    o.tlsCert = cert.string();
    o.tlsKey = key.string();
    ASSERT_EQ(Run(o, host_.get()), 0) << said_ << host_->Log("tessaron-web.service");
    EXPECT_NE(said_.find("https://127.0.0.1:"), std::string::npos) << said_;
    const Profile web(
        CString::FromUtf8((fs::path(o.profile).parent_path() / "tessaron-web.ini").string()));
    EXPECT_EQ(web.GetString(u"TessaronWeb", u"TlsCertificate").ToUtf8(), cert.string());
    EXPECT_EQ(web.GetString(u"TessaronWeb", u"TlsKey").ToUtf8(), key.string());
    host_->StopAll();
}

// Behind nginx: the site (HTTPS, /Kalumbra, the /bridge upgrade) in front of the web tier on
// loopback, which then serves plain HTTP there.
TEST_F(SetupTest, NginxSiteInFrontOfTheWebTier) {
    fs::path cert, key;
    if (!MakeCertificate(temp_.Path(), cert, key)) GTEST_SKIP() << "openssl cannot make one";
    SetupOptions o = Options();
    o.noWeb = false;
    o.proxy = "nginx";
    o.tlsCert = cert.string();
    o.tlsKey = key.string();
    ASSERT_EQ(Run(o), 0) << said_;
    const fs::path site = fs::path(o.nginxDir) / "sites-available" / "tessaron";
    EXPECT_EQ(ReadAll(site), BuildNginxSite("127.0.0.1:8080", cert.string(), key.string()));
    EXPECT_EQ(fs::read_symlink(fs::path(o.nginxDir) / "sites-enabled" / "tessaron"), site);
    EXPECT_NE(said_.find("nginx"), std::string::npos) << said_;
    const Profile web(
        CString::FromUtf8((fs::path(o.profile).parent_path() / "tessaron-web.ini").string()));
    EXPECT_EQ(web.GetString(u"TessaronWeb", u"Listen"), CString(u"127.0.0.1:8080"));
    EXPECT_TRUE(web.GetString(u"TessaronWeb", u"TlsCertificate").IsEmpty());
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
    ServiceSettings ka;
    ka.program = "/usr/lib/tessaron/kaServer";
    ka.profile = "/etc/tessaron/tessaron.ini";
    ka.umask = "0027";
    ExpectGolden(BuildUnitText(web), "tessaron-web.service.golden");
    ExpectGolden(BuildUnitText(ka), "kaServer.service.golden");
}

TEST(SetupArgs, RefusesWhatCannotWork) {
    struct Case {
        std::vector<std::string> args;
        bool ok;
    } const cases[] = {
        {{"--db", "postgresql", "--database=x", "--no-web", "--port", "7100"}, true},
        {{"--db", "mysql"}, false},
        {{"--proxy", "nginx"}, false},  // HTTPS needs a certificate
        {{"--tls-cert", "c"}, false},
        {{"--proxy", "apache2", "--tls-cert", "c", "--tls-key", "k"}, false},
        {{"--port", "70000"}, false},
        {{"--sa-password", "x"}, false},  // no password on the command line
        {{"--pg-admin", "Driver=PostgreSQL;Server=h;Uid=a;PWD={x}"}, false},
        {{"--pg-admin=Driver=PostgreSQL;Server=h;Uid=a"}, true},
        {{"--home"}, false},
    };
    for (const Case& c : cases) {
        SetupOptions o;
        EXPECT_EQ(ParseSetupArgs(c.args, o).empty(), c.ok) << c.args[0];
    }
}

}  // namespace
}  // namespace tessaron::setup
