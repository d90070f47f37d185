/*
 * Checks that parsing, writing and password removal agree with one another, first on text and then
 * by opening a real SQLite file. The cases concentrate on braces, semicolons, blanks and repeated
 * keys, where a disagreement could cut a value short or leave a password visible.
 */
#include "platform/db/ConnectionString.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "platform/db/Database.h"
#include "platform/fs/testing/TempFolder.h"

namespace tessaron {
namespace {

// Text after a closing brace is dropped, and an unclosed brace runs to the end. In "Database=
// {x;Pwd=s" the blank before the brace makes the value a plain one, so the semicolon ends it.
TEST(ConnectionString, KeysValuesAndBraces) {
    struct Case {
        const char* text;
        std::map<std::string, std::string> parsed;
    } const cases[] = {
        {"Driver=SQLite3;Database=/v/t.db", {{"driver", "SQLite3"}, {"database", "/v/t.db"}}},
        {" DRIVER = PostgreSQL ; Port=5432;", {{"driver", "PostgreSQL"}, {"port", "5432"}}},
        {"Pwd={a;b}c;Uid=u", {{"pwd", "a;b"}, {"uid", "u"}}},
        {"Pwd={open", {{"pwd", "open"}}},
        {"Database= {x;Pwd=s", {{"database", "{x"}, {"pwd", "s"}}},
        {"flag;Driver=X;Driver=Y", {{"driver", "Y"}}},
        {"=v;;", {{"", "v"}}},
        {"", {}},
    };
    for (const Case& c : cases) EXPECT_EQ(ParseConnectionString(c.text), c.parsed) << c.text;
}

// Whatever the database layer would take for the password is gone from what clients are shown.
TEST(ConnectionString, ShownWithoutWhatTheDatabaseTakesForThePassword) {
    const char* const texts[] = {
        "Driver=PostgreSQL;Server=h;PWD=secret;Uid=u",
        "Driver=X;Password={se;cret};Database=d",
        " pwd =secret",
        "Database= {x;Pwd=secret",
        "x;Password = secret ;y=1",
        "Pwd={secret",
        "pwd=a;PASSWORD=secret",
        "Driver=SQLite3;Database=/v/t.db",
    };
    for (const char* text : texts) {
        const std::string shown =
            RemovePasswordFromConnectionString(CString::FromUtf8(text)).ToUtf8();
        EXPECT_EQ(shown.find("secret"), std::string::npos) << text << " -> " << shown;
        // Parsing the shown text again also catches a password key left behind with some other
        // value, such as the "a" in "pwd=a;PASSWORD=secret".
        const auto parsed = ParseConnectionString(shown);
        EXPECT_EQ(parsed.count("pwd") + parsed.count("password"), 0u) << shown;
    }
    EXPECT_EQ(RemovePasswordFromConnectionString(u"x;Password = secret ;y=1"), CString(u"x;y=1"));
}

// Whatever a set-up program writes comes back unchanged: values with the separators, braces,
// quotes, back-slashes, blanks at the edges and Chinese.
TEST(ConnectionString, WrittenValuesReadBackUnchanged) {
    const char* const values[] = {"a;b",  "{x",    "x}",     "}}",       "a=b",
                                  "it's", "c:\\d", " edge ", "中文密码", "{;}}=' \\ 中 "};
    // The same value is used for two keys with Database after them, so a value that ran past its
    // end would also spoil the next key.
    for (const char* value : values) {
        const std::string text = BuildConnectionString(
            {{"Driver", "PostgreSQL"}, {"Uid", value}, {"Pwd", value}, {"Database", "d"}});
        const auto parsed = ParseConnectionString(text);
        EXPECT_EQ(parsed.at("uid"), value) << text;
        EXPECT_EQ(parsed.at("pwd"), value) << text;
        EXPECT_EQ(parsed.at("database"), "d") << text;
        EXPECT_EQ(RemovePasswordFromConnectionString(CString::FromUtf8(text)).ToUtf8().find("Pwd"),
                  std::string::npos);
    }
}

// A database file whose path needs braces is the file that opens.
TEST(ConnectionString, BracedPathOpensThatFile) {
    testing::TempFolder folder;
    // The folder name holds a semicolon, a blank and both braces, so the path survives only if it
    // is written in braces with its closing ones doubled.
    const std::filesystem::path dir = folder.Path() / "a;b }}{c";
    std::filesystem::create_directories(dir);
    const std::string path = (dir / "t.db").string();
    Connection cn;
    cn.Open(CString::FromUtf8(BuildConnectionString({{"Driver", "SQLite3"}, {"Database", path}})));
    cn.Execute(u"CREATE TABLE t (a int)");
    cn.Close();
    // A path cut at the semicolon would leave no file at this place.
    EXPECT_TRUE(std::filesystem::exists(path));
}

}  // namespace
}  // namespace tessaron
