#include "setup/core/DbConn.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "platform/config/Profile.h"
#include "platform/db/ConnectionString.h"
#include "platform/db/testing/TestDatabases.h"
#include "platform/fs/testing/TempFolder.h"
#include "server/schema/Schema.h"
#include "setup/core/testing/NoPrompter.h"
#include "setup/core/testing/StandInHost.h"

namespace tessaron::setup {
namespace {

namespace fs = std::filesystem;

using testing::NoPrompter;

// Answers every question with what the profile offers, and records the questions.
class OfferedPrompter : public Prompter {
public:
    std::optional<std::string> Ask(const std::string& q, const std::string& offered) override {
        asked.push_back(q + "=" + offered);
        return offered;
    }
    std::optional<std::string> AskSecret(const std::string& q) override {
        asked.push_back(q);
        return std::string("secret");
    }
    std::vector<std::string> asked;
};

std::string ReadAll(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream all;
    all << in.rdbuf();
    return all.str();
}

class DbConnTest : public ::testing::Test {
protected:
    void SetUp() override {
        profile_ = (temp_.Path() / "tessaron.ini").string();
        Profile(CString::FromUtf8(profile_))
            .WriteValues({{u"TessaronServer", u"DBCN", u"Driver=SQLite3;Database=/old.db"},
                          {u"TessaronServer", u"TrustedClientKey", u"k"}});
    }
    int Run(DbConnOptions o, Prompter& prompter) {
        o.profile = profile_;
        std::ostringstream out;
        const int code = RunDbConn(o, prompter, host_, 0, out);
        said_ = out.str();
        return code;
    }
    tessaron::testing::TempFolder temp_{"dbconn"};
    testing::StandInHost host_{temp_.Path().string(), temp_.Path().string()};
    std::string profile_, said_;
    NoPrompter none_;
};

TEST_F(DbConnTest, WritesOnlyAfterTheTestPassed) {
    // A file that is no Tessaron database: the profile stays byte-identical.
    const std::string before = ReadAll(profile_);
    DbConnOptions o;
    o.nonInteractive = true;
    o.driver = "sqlite";
    o.database = (temp_.Path() / "missing.db").string();
    EXPECT_EQ(Run(o, none_), 1);
    EXPECT_EQ(ReadAll(profile_), before);
    EXPECT_EQ(said_.find("success"), std::string::npos) << said_;
    EXPECT_FALSE(fs::exists(o.database));  // the test creates nothing

    // A database with the tables: written, the key kept, the service restarted and checked.
    const std::string path = (temp_.Path() / "a;b }.db").string();
    {
        Connection cn;
        cn.Open(
            CString::FromUtf8(BuildConnectionString({{"Driver", "SQLite3"}, {"Database", path}})));
        server::CreateDatabase(cn);
    }
    o.database = path;
    o.restart = true;
    host_.SetStartPrograms(false);
    ASSERT_EQ(Run(o, none_), 0) << said_;
    const Profile profile(CString::FromUtf8(profile_));
    EXPECT_EQ(
        ParseConnectionString(profile.GetString(u"TessaronServer", u"DBCN").ToUtf8())["database"],
        path);
    EXPECT_EQ(profile.GetString(u"TessaronServer", u"TrustedClientKey"), CString(u"k"));
    EXPECT_LT(said_.find("Test OK"), said_.find("wrote DBCN")) << said_;
    ASSERT_FALSE(host_.Calls().empty());
    EXPECT_EQ(host_.Calls().back(),
              (std::vector<std::string>{"is-active", "--quiet", "kaServer.service"}));

    // Interactive: the profile's values are offered, the password is not.
    OfferedPrompter offered;
    DbConnOptions asked;
    ASSERT_EQ(Run(asked, offered), 0) << said_;
    ASSERT_EQ(offered.asked.size(), 2u);
    EXPECT_EQ(offered.asked[1], "Database file=" + path);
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

// Logins and passwords of 100 characters are taken; 101 are refused before any test.
TEST_F(DbConnTest, LoginAndPasswordOfAHundredCharacters) {
    if (!tessaron::testing::PgAvailable()) GTEST_SKIP() << tessaron::testing::PgSkipReason();
    tessaron::testing::TempDatabase db(DbBackend::PostgreSQL);
    auto params = ParseConnectionString(db.ConnectionString().ToUtf8());
    const std::string before = ReadAll(profile_);
    const fs::path passwordFile = temp_.Path() / "pw";
    struct Case {
        std::size_t login, password;
        bool lengthRefused;
    } const cases[] = {{100, 1, false}, {101, 1, true}, {1, 100, false}, {1, 101, true}};
    for (const Case& c : cases) {
        std::ofstream(passwordFile) << std::string(c.password, 'p') << "\n";
        DbConnOptions o;
        o.nonInteractive = true;
        o.driver = "postgresql";
        o.server = params["server"];
        o.port = params["port"];
        o.uid = c.login == 1 ? params["uid"] : std::string(c.login, 'u');
        o.database = params["database"] + "-missing";
        o.passwordFile = passwordFile.string();
        EXPECT_EQ(Run(o, none_), 1);
        EXPECT_EQ(said_.find("at most 100") != std::string::npos, c.lengthRefused) << said_;
        EXPECT_EQ(ReadAll(profile_), before);
    }
    // The cluster's own database without the tables: the test says so, nothing is written.
    std::ofstream(passwordFile) << "x\n";
    DbConnOptions o;
    o.nonInteractive = true;
    o.driver = "postgresql";
    o.server = params["server"];
    o.port = params["port"];
    o.uid = params["uid"];
    o.database = params["database"];
    o.passwordFile = passwordFile.string();
    EXPECT_EQ(Run(o, none_), 1);
    EXPECT_NE(said_.find("lacks the Tessaron tables"), std::string::npos) << said_;
    EXPECT_EQ(ReadAll(profile_), before);
}

}  // namespace
}  // namespace tessaron::setup
