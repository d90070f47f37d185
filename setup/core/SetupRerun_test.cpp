// A run over an install is an upgrade: what the command line does not change is kept, an option
// that cannot apply to the install is refused before anything changes, and every run ends with
// sa's login.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>

#include "platform/config/Profile.h"
#include "platform/db/ConnectionString.h"
#include "platform/fs/FileMode.h"
#include "server/directory/PasswordVerifier.h"
#include "setup/core/Setup.h"
#include "setup/core/testing/SetupWorld.h"

namespace tessaron::setup {
namespace {

namespace fs = std::filesystem;
using testing::FreePort;
using testing::ReadAll;
using testing::SetupWorld;

std::string Get(const fs::path& profile, const char16_t* section, const char16_t* key) {
    return Profile(CString::FromUtf8(profile.string())).GetString(section, key).ToUtf8();
}

std::string PasswordFile(const SetupWorld& world, const std::string& name,
                         const std::string& password) {
    const fs::path file = world.Temp() / name;
    ReplaceFileWithOwner(file, password + "\n", {.mode = 0600}, nullptr);
    return file.string();
}

TEST(SetupRerun, KeepsWhatTheOptionsDoNotChangeAndRefusesWhatCannotApply) {
    SetupWorld world;
    SetupOptions install = world.Options();
    install.noWeb = false;
    install.port = FreePort();
    install.portGiven = true;
    install.webListen = "127.0.0.1:" + std::to_string(FreePort());
    install.webListenGiven = true;
    ASSERT_EQ(world.Run(install), kExitSucceeded) << world.Said();
    const fs::path web = world.WebProfile(install);
    std::ofstream(web, std::ios::app) << "TrustedProxy=10.0.0.9\n";  // the administrator's own

    // A run as the administrator would start it again: no port, no listen address.
    SetupOptions plain = world.Options();
    plain.noWeb = false;
    const int otherPort = FreePort();
    const std::string wrong = PasswordFile(world, "wrong.txt", "not sa's");
    const std::string fresh = PasswordFile(world, "new.txt", "a new one");
    struct Row {
        const char* name;
        std::function<void(SetupOptions&)> change;
        int code;
        const char* said;
        bool worldKept;  // every path as before (refused before anything)
        int port;        // the port the profiles name afterwards
    } const rows[] = {
        {"nothing given", [](SetupOptions&) {}, kExitSucceeded, "sa logs in", false, install.port},
        {"--db postgresql", [](SetupOptions& o) { o.db = DbKind::PostgreSQL, o.dbGiven = true; },
         kExitFailed, "--db cannot change that", true, install.port},
        {"--database", [](SetupOptions& o) { o.database = "other", o.databaseGiven = true; },
         kExitFailed, "--database cannot change that", true, install.port},
        {"--pg-admin", [](SetupOptions& o) { o.pgAdminGiven = true; }, kExitFailed,
         "--pg-admin serves only to make a database", true, install.port},
        {"--home",
         [&](SetupOptions& o) {
             o.home = (world.Root() / "elsewhere").string(), o.homeGiven = true;
         },
         kExitFailed, "does not move a home", true, install.port},
        {"--no-web", [](SetupOptions& o) { o.noWeb = true; }, kExitFailed, "does not remove it",
         true, install.port},
        {"a password sa does not have, with --port",
         [&](SetupOptions& o) {
             o.saPasswordFile = wrong;
             o.port = otherPort;
             o.portGiven = true;
         },
         kExitFailed, "give the password sa has, or --reset-sa", false, install.port},
        {"--reset-sa, and kaServer does not start (sa keeps its password: the next row logs in)",
         [&](SetupOptions& o) {
             o.resetSa = true;
             o.saPasswordFile = fresh;
             o.kaServer = "/bin/false";
         },
         kExitFailed, "undid the new password of sa", false, install.port},
        {"--port", [&](SetupOptions& o) { o.port = otherPort, o.portGiven = true; }, kExitSucceeded,
         "sa logs in", false, otherPort},
        {"--reset-sa",
         [&](SetupOptions& o) {
             o.resetSa = true;
             o.saPasswordFile = fresh;
         },
         kExitSucceeded, "set the password of sa", false, otherPort},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        SetupOptions o = plain;
        row.change(o);
        const SetupWorld::Snapshot before = world.Take();
        const std::string profileBefore = ReadAll(install.profile), webBefore = ReadAll(web);
        EXPECT_EQ(world.Run(o), row.code) << world.Said();
        EXPECT_NE(world.Said().find(row.said), std::string::npos) << world.Said();
        if (row.worldKept) {
            EXPECT_EQ(SetupWorld::Diff(before, world.Take()), "");
        }
        if (row.code != kExitSucceeded) {
            EXPECT_EQ(ReadAll(install.profile), profileBefore);
            EXPECT_EQ(ReadAll(web), webBefore);
        }
        EXPECT_EQ(Get(install.profile, u"TessaronSetup", u"Port"), std::to_string(row.port));
        EXPECT_EQ(Get(web, u"TessaronWeb", u"ServerPort"), std::to_string(row.port));
        EXPECT_EQ(Get(web, u"TessaronWeb", u"Listen"), install.webListen);
        EXPECT_EQ(Get(web, u"TessaronWeb", u"TrustedProxy"), "10.0.0.9");
    }
    // sa's password is the new one now: a run with the old one is refused at its login check.
    EXPECT_EQ(world.Run(plain), kExitFailed);
    EXPECT_NE(world.Said().find("sa does not log in"), std::string::npos) << world.Said();

    // An install made before set-up kept section TessaronSetup: the port comes from the web
    // tier's profile, the home from the database's folder.
    Profile profile(CString::FromUtf8(install.profile));
    for (const char16_t* key :
         {u"Home", u"Port", u"Services", u"Web", u"Proxy", u"ProxyCertificate", u"ProxyKey"})
        ASSERT_TRUE(profile.DeleteKey(u"TessaronSetup", key));
    SetupOptions older = plain;
    older.saPasswordFile = fresh;
    ASSERT_EQ(world.Run(older), kExitSucceeded) << world.Said();
    EXPECT_EQ(Get(install.profile, u"TessaronSetup", u"Port"), std::to_string(otherPort));
    EXPECT_EQ(Get(install.profile, u"TessaronSetup", u"Home"), install.home);
}

}  // namespace
}  // namespace tessaron::setup
