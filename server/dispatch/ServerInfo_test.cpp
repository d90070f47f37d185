/*
 * Checks how setting codes and login flags are read, and how the server's description and login
 * settings travel between the settings table and the record. The two plain tests are table-driven
 * and need no database. The others run once per backend on a database object built anew for each
 * test, with settings rows seeded by direct SQL. Since reads go through a cache, the tests mark
 * the caches for reload whenever the next read has to come from the table.
 */
#include "server/dispatch/ServerInfo.h"

#include <gtest/gtest.h>

#include "server/directory/SysSettings.h"
#include "server/directory/testing/DirectoryFixture.h"
#include "server/store/TableCache.h"

namespace tessaron::server {

using tessaron::testing::DirectoryDatabase;

namespace {

// The shift applies to codes 100 to 10000, both ends included: 99 and 10001 stay as they are. The
// language matches in either case but only as a whole, so "CHS" is not shifted.
TEST(SettingCode, ChineseVariantsLiveTenThousandHigher) {
    struct Case {
        const char16_t* language;
        int code;
        int read;
    } const kCases[] = {
        {u"CH", 99, 99},     {u"CH", 100, 10100}, {u"CH", 10000, 20000}, {u"CH", 10001, 10001},
        {u"ch", 201, 10201}, {u"EN", 201, 201},   {u"", 201, 201},       {u"CHS", 201, 201},
    };
    for (const Case& c : kCases)
        EXPECT_EQ(SettingCodeForLanguage(CString(c.language), c.code), c.read) << c.code;
}

// Leading blanks are skipped and reading stops at the first non-digit, so "  17x" gives 17; text
// without leading digits gives 0.
TEST(AuthFlags, ReadAsADecimalNumber) {
    struct Case {
        const char16_t* text;
        unsigned long flags;
    } const kCases[] = {
        {u"258", 258}, {u"  17x", 17}, {u"abc", 0}, {u"", 0}, {u"4294967295", 4294967295ul}};
    for (const Case& c : kCases) EXPECT_EQ(ParseAuthFlags(CString(c.text)), c.flags);
}

class ServerInfoTest : public ::testing::TestWithParam<DbBackend> {
protected:
    void SetUp() override {
        if (GetParam() == DbBackend::PostgreSQL && !tessaron::testing::PgAvailable())
            GTEST_SKIP() << tessaron::testing::PgSkipReason();
        db = std::make_unique<DirectoryDatabase>(GetParam());
        db->Exec(CString(
            u"DELETE FROM SYS_BPS_SYSSETTINGS WHERE SETTING_CODE IN (1,2,3,4,5,201,10201,10202);\n"
            u"INSERT INTO SYS_BPS_SYSSETTINGS (SETTING_CODE,SETTING_VALUE) VALUES (1,N'Head "
            u"office'),"
            u"(2,N'http://old'),(3,N'not a number'),(4,N'CORP'),(5,N'EN'),(201,N'New step'),"
            u"(10201,N'\u65B0\u6B65\u9AA4')"));
        // The rows above were written behind the cache's back, so values loaded by an earlier test
        // could still be served.
        MarkAllCachesForReload();
    }
    std::unique_ptr<DirectoryDatabase> db;
};

TEST_P(ServerInfoTest, DescribesTheServer) {
    const CServerInfo info(0, db->Conn(), CString(u"/srv/tessaron"));
    EXPECT_EQ(info.Product, CString(kProductText));
    EXPECT_EQ(info.ProductVersion, CString(u"3.0"));
    EXPECT_FALSE(info.DbServerVersion.IsEmpty());
    EXPECT_FALSE(info.DatabaseName.IsEmpty());
    EXPECT_EQ(info.ServerInfo, CString(u"Head office"));
    // Setting 3 holds "not a number", which parses to 0.
    EXPECT_EQ(info.AuthFlags, static_cast<LONG>(CBSysSetting::RegularAuth(0)));
    EXPECT_EQ(info.DefaultDomain, CString(u"CORP"));
    EXPECT_EQ(info.DefaultLanguage, CString(u"EN"));
    EXPECT_EQ(info.ProgramFolder, CString(u"/srv/tessaron"));
    EXPECT_GE(info.Processors, 1);
    // Holds above 2 GiB too, because the size is capped at INT32_MAX before the narrowing cast.
    EXPECT_GT(info.PhysicalMemory, 0);
}

TEST_P(ServerInfoTest, UpdateWritesTheLoginSettings) {
    CServerInfo info;
    // Written through an unsigned 32-bit cast, so -1 is stored as 4294967295.
    info.AuthFlags = -1;
    info.DefaultDomain = u"O'Hara";
    info.DefaultLanguage = u"CH";
    info.Update(0, db->Conn());
    EXPECT_EQ(GetSysSettingText(0, db->Conn(), 3),
              CString(u"4294967295"));  // served from the cache
    MarkAllCachesForReload();
    EXPECT_EQ(GetSysSettingText(0, db->Conn(), 3), CString(u"4294967295"));  // and stored
    EXPECT_EQ(GetSysSettingText(0, db->Conn(), 4), CString(u"O'Hara"));
    CBUser chinese;
    chinese.USER_Language = u"CH";
    // For this user 201 is read as 10201, the seeded Chinese row.
    EXPECT_EQ(GetSysSettingTextForUser(0, db->Conn(), chinese, 201),
              CString(u"\u65B0\u6B65\u9AA4"));
    EXPECT_TRUE(GetSysSettingTextForUser(0, db->Conn(), chinese, 202).IsEmpty());  // no fall-back
}

TEST_P(ServerInfoTest, BaseUrlIsWrittenOnlyWhenItChanges) {
    // Equal to the seeded value; any cache load it causes stays out of the count taken next.
    StoreBaseUrl(0, db->Conn(), CString(u"http://old"));
    const auto before = DirectoryStatementCount();
    StoreBaseUrl(0, db->Conn(), CString(u"http://old"));
    EXPECT_EQ(DirectoryStatementCount(), before);
    StoreBaseUrl(0, db->Conn(), CString(u"http://it's"));
    EXPECT_EQ(DirectoryStatementCount(), before + 1);
    EXPECT_EQ(
        db->Scalar(CString(u"SELECT SETTING_VALUE FROM SYS_BPS_SYSSETTINGS WHERE SETTING_CODE=2")),
        CString(u"http://it's"));
}

INSTANTIATE_TEST_SUITE_P(Backends, ServerInfoTest,
                         ::testing::Values(DbBackend::SQLite, DbBackend::PostgreSQL),
                         tessaron::testing::BackendTestName);

}  // namespace

}  // namespace tessaron::server
