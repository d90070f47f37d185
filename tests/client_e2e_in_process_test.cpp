// The client library and the server libraries in one program: each keeps its classes of the same
// names (CUser ...) in a namespace of its own, so both live in one process. The client inserts a
// user through an in-process kaServer; the server's own CUser, read from the stored row, must see
// the same user.
#include <gtest/gtest.h>

#include <type_traits>

#include "foundation/client/BPConnection.h"
#include "foundation/client/User.h"
#include "platform/db/Database.h"
#include "server/directory/User.h"
#include "tests/testing/LoopbackServer.h"

// Inside the server's namespace an unqualified CUser is the server's; client::CUser is the
// client's.
namespace tessaron::server {
namespace {

static_assert(!std::is_same_v<CUser, client::CUser>);

TEST(ClientAndServerInOneProcess, TheServersUserReadsWhatTheClientsUserStored) {
    wiretest::LoopbackServer server;
    client::CBPConnection connection;
    connection.Open(CString(u"127.0.0.1"), CString(u"sa"), CString::FromUtf8(server.SaPassword()),
                    static_cast<unsigned>(server.Port()), 0);
    client::CUser sent(CString(u"alice"));
    sent.USER_DspName = u"Alice Liddell";
    sent.USER_Email = u"alice@example.org";
    sent.USER_PWD = u"Looking-glass 7";
    sent.Insert(connection, 0);
    connection.Close();
    EXPECT_TRUE(sent.USER_PWD.IsEmpty());  // the client keeps the record the server sent back

    Connection conn;
    conn.Open(CString::FromUtf8(server.ConnectionString()));
    Recordset row;
    row.Open(CString(u"SELECT * FROM SYS_BPS_USERS WHERE USER_Account = N'alice'"), conn);
    ASSERT_FALSE(row.IsEOF());
    const CUser stored{tessaron::server::Row(row)};
    EXPECT_EQ(stored.USER_Account, sent.USER_Account);
    EXPECT_EQ(stored.USER_DspName, sent.USER_DspName);
    EXPECT_EQ(CUser::GetMailAddress(stored), CString(u"\"Alice Liddell\"<alice@example.org>"));
    // The row keeps a verifier, never the password the client sent.
    EXPECT_FALSE(stored.USER_PWD.IsEmpty());
    EXPECT_NE(stored.USER_PWD, CString(u"Looking-glass 7"));
}

}  // namespace
}  // namespace tessaron::server
