// A test run over the database backends against a LoopbackServer of its own, with the sessions
// and checks the wire tests share. Where PostgreSQL is not installed its tests are skipped.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "platform/db/testing/TestDatabases.h"
#include "tests/testing/LoopbackServer.h"

namespace wiretest {

// The user `account`'s display name set, and the user read.
inline Package UpdateUser(Client& client, const std::string& account,
                          const std::string& displayName) {
    return Call(client, 0x100103, {UserBlock({account, "", displayName})});
}
inline Package ReadUser(Client& client, const std::string& account) {
    return Call(client, 0x100101, {Params({Field::Text(account)})});
}

class LoopbackTest : public ::testing::TestWithParam<tessaron::DbBackend> {
protected:
    // Starts the server on the test's backend; false when the test is skipped (no PostgreSQL),
    // and the caller returns.
    bool StartServer(LoopbackOptions options) {
        if (GetParam() == tessaron::DbBackend::PostgreSQL && !tessaron::testing::PgAvailable()) {
            Skip();
            return false;
        }
        options.backend = GetParam();
        m_server = std::make_unique<LoopbackServer>(options);
        return true;
    }
    // A new connection logged in as sa.
    std::unique_ptr<Client> Session() {
        auto client = std::make_unique<Client>(m_server->Port());
        EXPECT_EQ(Login(*client, "sa", m_server->SaPassword()).code, kOk);
        return client;
    }
    // How many users "shared" the database holds with this display name.
    long Stored(const std::string& displayName) {
        return m_server->Count(
            "select count(*) from SYS_BPS_USERS where USER_Account = 'shared' and USER_DspName = "
            "'" +
            displayName + "'");
    }

    std::unique_ptr<LoopbackServer> m_server;

private:
    static void Skip() { GTEST_SKIP() << tessaron::testing::PgSkipReason(); }
};

}  // namespace wiretest
