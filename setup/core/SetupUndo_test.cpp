// A run that is refused, fails or is interrupted leaves the machine as it found it: every failure
// point against what exists beforehand; two runs at once; a killed run named and cleaned up.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <thread>

#include "platform/config/Profile.h"
#include "platform/db/PgAdmin.h"
#include "platform/db/testing/TestDatabases.h"
#include "platform/fs/FileMode.h"
#include "platform/fs/HeldLock.h"
#include "platform/system/Terminal.h"
#include "platform/system/testing/ChildProcess.h"
#include "platform/system/testing/ForkedChild.h"
#include "server/directory/PasswordVerifier.h"
#include "server/schema/Schema.h"
#include "setup/core/Names.h"
#include "setup/core/Setup.h"
#include "setup/core/testing/SetupWorld.h"

namespace tessaron::setup {
namespace {

namespace fs = std::filesystem;
using testing::ReadAll;
using testing::ServiceAccounts;
using testing::SetupWorld;
using testing::StandInHost;

// What is there before the run.
struct Before {
    bool home = false;        // the home, 0755 root, with Forms 0755
    bool dbFile = false;      // a file tessaron.db in it
    bool profile = false;     // a profile with other settings (no DBCN)
    bool unit = false;        // kaServer.service of this profile, from an earlier install
    bool webProfile = false;  // the web tier's profile with a setting of the administrator's
    bool database = false;    // PostgreSQL: the database
    bool reader = false;      // PostgreSQL: the reports' role
};

enum class FailAt { kRefused, kNoSystemd, kSchemaHalfWay, kWrongSa, kInterrupt };

void Make(const SetupOptions& o, const Before& b) {
    if (b.home) {
        fs::create_directories(fs::path(o.home) / "Forms");
        SetOwnerAndMode(o.home, {.mode = 0755}, nullptr);
        SetOwnerAndMode(o.home + "/Forms", {.mode = 0755}, nullptr);
    }
    if (b.dbFile) std::ofstream(o.home + "/tessaron.db") << "not a database";
    fs::create_directories(fs::path(o.profile).parent_path());
    if (b.profile) std::ofstream(o.profile) << "[Other]\nKey=1\n";
    if (b.unit)
        std::ofstream(fs::path(o.unitDir) / "kaServer.service")
            << "[Service]\nExecStart=/bin/sh -c \"sleep 60\" --profile " << o.profile << "\n";
    if (b.webProfile)
        std::ofstream(fs::path(o.profile).parent_path() / "tessaron-web.ini")
            << "[TessaronWeb]\nTrustedProxy=10.0.0.9\n";
}

// Runs set-up in a child that catches Ctrl-C as the program does; the exit code, and what it
// said into `said`.
int RunInChild(SetupWorld& world, const SetupOptions& o, ServiceHost* host, SchemaLoader loader,
               std::string& said) {
    const fs::path out = world.Temp() / "child-said";
    tessaron::testing::ForkedChild child([&] {
        CatchInterrupts();
        const int code = world.Run(o, host, std::move(loader));
        std::ofstream(out) << world.Said();
        return code;
    });
    const ProcessExit exit = child.Wait();
    said = ReadAll(out);
    return exit.exited ? exit.code : -exit.signal;
}

// Every failure point against what exists beforehand: afterwards every path of the world has its
// kind, owner, group, mode and bytes as before (a home that existed is given back its owner and
// mode, an existing profile and unit their bytes), no PostgreSQL object of the run is left, and
// "nothing was changed" is said only when nothing was.
TEST(SetupUndo, EveryFailureLeavesTheWorldAsItWas) {
    if (geteuid() != 0) GTEST_SKIP() << "the accounts of services need root";
    const bool pg = tessaron::testing::PgAvailable();
    std::string admin;
    if (pg)
        admin = tessaron::testing::PgAdminConnectionString(
            tessaron::testing::TempDatabase(DbBackend::PostgreSQL));
    ServiceAccounts accounts;
    struct Row {
        const char* name;
        bool postgres;
        Before before;
        FailAt fail;
        const char* said;
    } const rows[] = {
        {"home with a database file",
         false,
         {.home = true, .dbFile = true},
         FailAt::kRefused,
         "exists already"},
        {"no systemd", false, {.home = true, .profile = true}, FailAt::kNoSystemd, "--no-service"},
        {"schema half-way, home, profile, unit",
         false,
         {.home = true, .profile = true, .unit = true},
         FailAt::kSchemaHalfWay,
         "the schema broke"},
        {"check fails, everything there",
         false,
         {.home = true, .profile = true, .unit = true, .webProfile = true},
         FailAt::kWrongSa,
         "sa does not log in"},
        {"interrupted after the database", false, {}, FailAt::kInterrupt, "interrupted"},
        {"existing database", true, {.home = true}, FailAt::kRefused, "exists already"},
        {"existing reports' role",
         true,
         {.home = true, .profile = true},
         FailAt::kRefused,
         "exists already"},
        {"schema half-way",
         true,
         {.home = true, .webProfile = true},
         FailAt::kSchemaHalfWay,
         "the schema broke"},
    };
    int n = 0;
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        if (row.postgres && !pg) continue;
        SetupWorld world;
        SetupOptions o = world.Options();
        o.noService = false;
        o.noWeb = false;
        o.serverAccount = accounts.Server();
        o.webAccount = accounts.Web();
        o.port = testing::FreePort();
        o.webListen = "127.0.0.1:" + std::to_string(testing::FreePort());
        // A started kaServer answers within this even on a loaded machine (no row waits for one
        // that never does).
        o.startSeconds = 180;
        const std::string database = "undo " + std::to_string(getpid()) + "_" + std::to_string(++n);
        std::unique_ptr<PgAdmin> pgAdmin;
        if (row.postgres) {
            o.db = DbKind::PostgreSQL;
            o.pgAdmin = admin;
            o.database = database;
            pgAdmin = std::make_unique<PgAdmin>(CString::FromUtf8(admin));
            if (row.fail == FailAt::kRefused && !row.before.profile)
                pgAdmin->CreateDatabase(database, "postgres");
            if (row.fail == FailAt::kRefused && row.before.profile)
                pgAdmin->CreateRole(database + kReaderSuffix, "x");
        }
        Make(o, row.before);
        StandInHost host(o.unitDir, world.Temp().string());
        host.SetSystemd(row.fail != FailAt::kNoSystemd);
        SchemaLoader loader;
        if (row.fail == FailAt::kSchemaHalfWay)
            loader = [](Connection& cn, const CString&) {
                cn.Execute(u"CREATE TABLE half (a int)");
                throw DbError(kDbGenericError, u"test", u"the schema broke");
            };
        if (row.fail == FailAt::kWrongSa)
            loader = [](Connection& cn, const CString&) {
                server::CreateDatabase(cn, server::MakePasswordVerifier(u"another"));
            };
        if (row.fail == FailAt::kInterrupt)
            loader = [](Connection& cn, const CString& verifier) {
                server::CreateDatabase(cn, verifier);
                raise(SIGINT);
            };
        const SetupWorld::Snapshot before = world.Take();
        std::string said;
        int code = 0;
        if (row.fail == FailAt::kInterrupt) {
            code = RunInChild(world, o, &host, loader, said);
        } else {
            code = world.Run(o, &host, loader);
            said = world.Said();
        }
        host.StopAll();
        EXPECT_EQ(code, row.fail == FailAt::kInterrupt ? kExitInterrupted : kExitFailed) << said;
        EXPECT_NE(said.find(row.said), std::string::npos) << said;
        EXPECT_EQ(SetupWorld::Diff(before, world.Take()), "") << said;
        const bool refused = row.fail == FailAt::kRefused || row.fail == FailAt::kNoSystemd;
        EXPECT_EQ(said.find("nothing was changed") != std::string::npos, refused) << said;
        EXPECT_EQ(said.find("undid") != std::string::npos, !refused) << said;
        if (!refused) {
            EXPECT_NE(said.find("everything this run changed is undone"), std::string::npos)
                << said;
        }
        EXPECT_EQ(world.StateLeft(o), "");
        if (row.postgres) {
            EXPECT_EQ(pgAdmin->RoleExists(database), false);
            EXPECT_EQ(pgAdmin->DatabaseExists(database),
                      row.fail == FailAt::kRefused && !row.before.profile);
            pgAdmin->DropDatabase(database);
            pgAdmin->DropRole(database + kReaderSuffix);
        }
    }
}

// Two runs at once: the second is refused while the first holds the lock, naming the first's
// process and changing nothing; the first goes on to its end.
TEST(SetupUndo, TwoRunsAtOnce) {
    SetupWorld world;
    const SetupOptions o = world.Options();
    tessaron::testing::ForkedChild first([&](tessaron::testing::ForkedChild::Link& link) {
        return world.Run(o, nullptr, [&](Connection& cn, const CString& verifier) {
            server::CreateDatabase(cn, verifier);
            link.Tell();
            link.AwaitGo();
        });
    });
    ASSERT_TRUE(first.AwaitTold(std::chrono::minutes(5)));
    const SetupWorld::Snapshot during = world.Take();
    EXPECT_EQ(world.Run(o), kExitFailed);
    EXPECT_NE(world.Said().find("is running (pid " + std::to_string(first.Pid()) + ")"),
              std::string::npos)
        << world.Said();
    EXPECT_NE(world.Said().find("nothing was changed"), std::string::npos) << world.Said();
    EXPECT_EQ(SetupWorld::Diff(during, world.Take()), "");
    first.Go();
    const ProcessExit exit = first.Wait();
    EXPECT_TRUE(exit.exited && exit.code == kExitSucceeded) << exit.code << " " << exit.signal;
    EXPECT_FALSE(
        Profile(CString::FromUtf8(o.profile)).GetString(u"TessaronServer", u"DBCN").IsEmpty());
}

// A run killed half-way (SIGKILL: no undo) leaves its journal: the next run names what it left
// and changes nothing; --clean-up undoes it, and the world is as before the killed run.
TEST(SetupUndo, AKilledRunIsNamedAndCleanedUp) {
    const bool pg = tessaron::testing::PgAvailable();
    for (const bool postgres : {false, true}) {
        SCOPED_TRACE(postgres ? "PostgreSQL" : "SQLite");
        if (postgres && !pg) continue;
        SetupWorld world;
        SetupOptions o = world.Options();
        std::unique_ptr<PgAdmin> admin;
        if (postgres) {
            o.db = DbKind::PostgreSQL;
            o.pgAdmin = tessaron::testing::PgAdminConnectionString(
                tessaron::testing::TempDatabase(DbBackend::PostgreSQL));
            o.database = "killed " + std::to_string(getpid());
            admin = std::make_unique<PgAdmin>(CString::FromUtf8(o.pgAdmin));
        }
        const SetupWorld::Snapshot before = world.Take();
        tessaron::testing::ForkedChild child([&] {
            world.Run(o, nullptr, [](Connection& cn, const CString& verifier) {
                server::CreateDatabase(cn, verifier);
                raise(SIGKILL);
            });
            return 0;
        });
        ASSERT_EQ(child.Wait().signal, SIGKILL);
        if (postgres) {
            EXPECT_TRUE(admin->DatabaseExists(o.database));
        }

        const SetupWorld::Snapshot left = world.Take();
        EXPECT_EQ(world.Run(o), kExitFailed);
        EXPECT_NE(world.Said().find("(pid " + std::to_string(child.Pid())), std::string::npos)
            << world.Said();
        EXPECT_NE(world.Said().find(postgres ? "the PostgreSQL database" : "the database file"),
                  std::string::npos)
            << world.Said();
        EXPECT_NE(world.Said().find("--clean-up"), std::string::npos) << world.Said();
        EXPECT_EQ(SetupWorld::Diff(left, world.Take()), "");

        SetupOptions clean = o;
        clean.cleanUp = true;
        ASSERT_EQ(world.Run(clean), kExitSucceeded) << world.Said();
        EXPECT_NE(world.Said().find("everything that run changed is undone"), std::string::npos)
            << world.Said();
        EXPECT_EQ(SetupWorld::Diff(before, world.Take()), "");
        if (postgres) {
            EXPECT_FALSE(admin->DatabaseExists(o.database));
            EXPECT_FALSE(admin->RoleExists(o.database));
        }
        ASSERT_EQ(world.Run(clean), kExitSucceeded);
        EXPECT_NE(world.Said().find("nothing to clean up"), std::string::npos) << world.Said();
        ASSERT_EQ(world.Run(o), kExitSucceeded) << world.Said();
        if (postgres) {
            admin->DropDatabase(o.database);
            admin->DropRole(o.database);
        }
    }
}

// True once no process holds the home's lock (the check's kaServer has gone), within a generous
// deadline.
bool HomeFreed(const std::string& home) {
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (HeldLock::Holder(home) != 0) {
        if (std::chrono::steady_clock::now() > until) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return true;
}

// A run killed (SIGKILL) between the intent of a change and the change, or just after it, for
// every kind of change: the next run on the install names what may be left and changes nothing,
// a run on another install is not stopped by it, --clean-up undoes it whole (the PostgreSQL role
// and database included), no temporary file stays in set-up's state folder, no kaServer of the
// check outlives the killed run, and the install then succeeds.
struct KillCase {
    const char* change;  // the journal's word for the change killed at
    bool made;           // killed after the change (its outcome), else before it
    bool postgres;
    bool rerun;         // on an install made first: a new port and --reset-sa
    bool home;          // a home there before, 0755, so its mode is changed
    const char* named;  // what the next run names as left
};

const KillCase kKillCases[] = {
    {"folder", false, false, false, false, "the folder "},
    {"owner", false, false, false, true, "the owner and mode of "},
    {"database-file", false, false, false, false, "the database file "},
    {"file", false, false, false, false, "the file "},
    {"replaced", false, false, true, false, "the changes to "},
    {"replaced", true, false, true, false, "the changes to "},
    {"sa-password", false, false, true, false, "the new password of sa"},
    {"check-server", false, false, false, false, "the check's kaServer"},
    {"check-server", true, false, true, false, "the check's kaServer"},
    {"role", false, true, false, false, "the PostgreSQL role "},
    {"database", false, true, false, false, "the PostgreSQL database "},
    {"database", true, true, false, false, "the PostgreSQL database "},
};

void PrintTo(const KillCase& c, std::ostream* out) {
    *out << c.change << (c.made ? " made" : " intended");
}

class KilledBetweenIntentAndChange : public ::testing::TestWithParam<KillCase> {};

TEST_P(KilledBetweenIntentAndChange, IsNamedAndCleanedUp) {
    const KillCase& c = GetParam();
    std::string admin;
    if (c.postgres) {
        if (!tessaron::testing::PgAvailable()) GTEST_SKIP() << tessaron::testing::PgSkipReason();
        admin = tessaron::testing::PgAdminConnectionString(
            tessaron::testing::TempDatabase(DbBackend::PostgreSQL));
    }
    const int n = static_cast<int>(&c - kKillCases);
    {
        SetupWorld world;
        SetupOptions o = world.Options();
        std::unique_ptr<PgAdmin> pgAdmin;
        if (c.postgres) {
            o.db = DbKind::PostgreSQL;
            o.pgAdmin = admin;
            o.database = "kill " + std::to_string(getpid()) + "_" + std::to_string(n);
            pgAdmin = std::make_unique<PgAdmin>(CString::FromUtf8(admin));
        }
        if (c.home) Make(o, {.home = true});
        if (c.rerun) {
            ASSERT_EQ(world.Run(o), kExitSucceeded) << world.Said();
            o.port = testing::FreePort();
            o.portGiven = true;
            o.resetSa = true;
            ReplaceFileWithOwner(o.saPasswordFile, "a new one\n", {.mode = 0600}, nullptr);
        }
        // The database's bytes change with any write (sa's verifier given back included): its
        // content is checked instead.
        const auto withoutDatabase = [&](SetupWorld::Snapshot shot) {
            if (c.rerun)
                std::erase_if(shot, [](const auto& path) {
                    return path.first.find("tessaron.db") != std::string::npos;
                });
            return shot;
        };
        const SetupWorld::Snapshot before = withoutDatabase(world.Take());
        tessaron::testing::ForkedChild child([&] {
            world.reached = [&](const std::string& change, bool made) {
                if (change == c.change && made == c.made) raise(SIGKILL);
            };
            world.Run(o);
            return 0;
        });
        ASSERT_EQ(child.Wait().signal, SIGKILL) << "the run never reached the change";
        // The check's kaServer ends with the run that started it.
        EXPECT_TRUE(HomeFreed(o.home));

        const SetupWorld::Snapshot left = world.Take();
        EXPECT_EQ(world.Run(o), kExitFailed);
        EXPECT_NE(world.Said().find("(pid " + std::to_string(child.Pid())), std::string::npos)
            << world.Said();
        EXPECT_NE(world.Said().find(c.named), std::string::npos) << world.Said();
        EXPECT_EQ(SetupWorld::Diff(left, world.Take()), "");
        // Another install on the machine is not held up by it (tried once: it takes a whole
        // install).
        SetupOptions other = world.Options();
        other.home = (world.Root() / "other").string();
        other.profile = (world.Root() / "etc2" / "tessaron.ini").string();
        if (n == 0) {
            EXPECT_EQ(world.Run(other), kExitSucceeded) << world.Said();
        }

        SetupOptions clean = o;
        clean.cleanUp = true;
        ASSERT_EQ(world.Run(clean), kExitSucceeded) << world.Said();
        EXPECT_NE(world.Said().find("everything that run changed is undone"), std::string::npos)
            << world.Said();
        SetupWorld::Snapshot now = withoutDatabase(world.Take());
        std::erase_if(now, [&](const auto& path) {
            return path.first.rfind(other.home, 0) == 0 ||
                   path.first.find("etc2") != std::string::npos;
        });
        EXPECT_EQ(SetupWorld::Diff(before, now), "");
        EXPECT_EQ(world.StateLeft(o), "");
        if (c.rerun) {  // sa has its old password again
            Connection cn;
            cn.Open(Profile(CString::FromUtf8(o.profile)).GetString(u"TessaronServer", u"DBCN"));
            Recordset rs;
            rs.Open(u"SELECT USER_PWD FROM SYS_BPS_USERS WHERE USER_Account = 'sa'", cn);
            EXPECT_TRUE(server::CheckPasswordAgainst(rs.GetValue(0L).bstrVal,
                                                     CString::FromUtf8(testing::kSaPassword)));
        }
        if (c.postgres) {
            EXPECT_FALSE(pgAdmin->DatabaseExists(o.database));
            EXPECT_FALSE(pgAdmin->RoleExists(o.database));
        }
        // The install itself goes through afterwards.
        if (n == 0 || c.postgres) {
            ASSERT_EQ(world.Run(o), kExitSucceeded) << world.Said();
        }
        if (c.postgres) {
            pgAdmin->DropDatabase(o.database);
            pgAdmin->DropRole(o.database);
        }
    }
}

INSTANTIATE_TEST_SUITE_P(SetupUndo, KilledBetweenIntentAndChange, ::testing::ValuesIn(kKillCases),
                         [](const ::testing::TestParamInfo<KillCase>& param) {
                             std::string name = std::string(param.param.change) +
                                                (param.param.made ? "_made" : "_intended");
                             for (char& ch : name)
                                 if (ch == '-') ch = '_';
                             return name;
                         });

// A leftover kaServer of a check (one that did not end with its run) is stopped by --clean-up,
// found by the home's lock and known by its command line.
TEST(SetupUndo, CleanUpStopsACheckServerLeftRunning) {
    SetupWorld world;
    const SetupOptions o = world.Options();
    tessaron::testing::ForkedChild child([&] {
        world.reached = [&](const std::string& change, bool made) {
            if (change == "check-server" && !made) raise(SIGKILL);
        };
        world.Run(o);
        return 0;
    });
    ASSERT_EQ(child.Wait().signal, SIGKILL);
    tessaron::testing::ChildProcess server({TESSARON_KASERVER, "--home", o.home, "--profile",
                                            o.profile, "--port", "0", "--bind", "127.0.0.1"});
    ASSERT_TRUE(server.ReadUntil("serving on", std::chrono::seconds(60))) << server.Output();
    SetupOptions clean = o;
    clean.cleanUp = true;
    ASSERT_EQ(world.Run(clean), kExitSucceeded) << world.Said();
    EXPECT_NE(world.Said().find("undid the check's kaServer"), std::string::npos) << world.Said();
    EXPECT_TRUE(HomeFreed(o.home));
    EXPECT_EQ(world.StateLeft(o), "");
}

// An interrupt while the check logs in is not taken for a check that passed: the run is undone
// and ends with 130, never with the success line.
TEST(SetupUndo, AnInterruptDuringTheCheckUndoes) {
    SetupWorld world;
    const SetupOptions o = world.Options();
    const SetupWorld::Snapshot before = world.Take();
    std::string said;
    const fs::path out = world.Temp() / "child-said";
    tessaron::testing::ForkedChild child([&] {
        CatchInterrupts();
        world.reached = [&](const std::string& point, bool) {
            if (point == "login") raise(SIGTERM);
        };
        const int code = world.Run(o);
        std::ofstream(out) << world.Said();
        return code;
    });
    const ProcessExit exit = child.Wait();
    said = ReadAll(out);
    EXPECT_TRUE(exit.exited && exit.code == kExitInterrupted) << exit.code << " " << said;
    EXPECT_EQ(said.find(kSetupSucceeded), std::string::npos) << said;
    EXPECT_NE(said.find("everything this run changed is undone"), std::string::npos) << said;
    EXPECT_EQ(SetupWorld::Diff(before, world.Take()), "");
    EXPECT_TRUE(HomeFreed(o.home));
}

}  // namespace
}  // namespace tessaron::setup
