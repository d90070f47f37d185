#include "server/shell/SuperAdministrator.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "platform/db/testing/TestDatabases.h"
#include "platform/fs/testing/TempFolder.h"
#include "server/directory/User.h"
#include "server/schema/Schema.h"
#include "server/store/TableCache.h"

namespace tessaron::server {

namespace {

namespace fs = std::filesystem;

// A database made by set-up holds "sa" without a password; the first start gives it one, and
// under a service manager prints only where it is.
TEST(SuperAdministrator, FirstStartGivesAPasswordLessSaARandomPassword) {
    testing::TempDatabase db(DbBackend::SQLite);
    Connection conn;
    conn.Open(db.ConnectionString());
    CreateDatabase(conn);
    MarkAllCachesForReload();

    const testing::TempFolder folder("sa");
    const fs::path& home = folder.Path();
    std::ostringstream printed;
    ASSERT_TRUE(EnsureSuperAdministrator(0, conn, home, printed, false));

    std::string password;
    std::getline(std::ifstream(home / kSaPasswordFile), password);
    ASSERT_EQ(password.size(), 20u);
    EXPECT_EQ(printed.str().find(password), std::string::npos) << printed.str();
    EXPECT_NE(printed.str().find(kSaPasswordFile), std::string::npos);

    CUser sa(CString(u"sa"));
    EXPECT_TRUE(sa.CheckPassword(0, conn, CString::FromUtf8(password)));
    EXPECT_FALSE(sa.CheckPassword(0, conn, CString()));

    // Once sa has a password, later starts leave it alone.
    std::ostringstream again;
    EXPECT_FALSE(EnsureSuperAdministrator(0, conn, home, again, true));
    EXPECT_TRUE(again.str().empty());
    conn.Close();
}

}  // namespace

}  // namespace tessaron::server
