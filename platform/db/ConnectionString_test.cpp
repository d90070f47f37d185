#include "platform/db/ConnectionString.h"

#include <gtest/gtest.h>

namespace tessaron {
namespace {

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
        const auto parsed = ParseConnectionString(shown);
        EXPECT_EQ(parsed.count("pwd") + parsed.count("password"), 0u) << shown;
    }
    EXPECT_EQ(RemovePasswordFromConnectionString(u"x;Password = secret ;y=1"), CString(u"x;y=1"));
}

}  // namespace
}  // namespace tessaron
