// The control's login by account: the one field it sends, the account it keeps, and a refusal.
#include "web/formcontrol/corvel/AccountConnection.h"

#include <gtest/gtest.h>

#include "foundation/client/User.h"
#include "foundation/client/testing/ScriptedServer.h"
#include "foundation/protocol/ProtocolCodes.h"

namespace pelto {
namespace {

using namespace tessaron::protocol;
using tessaron::testing::ErrorReply;
using tessaron::testing::ReplyWith;
using tessaron::testing::ScriptedServer;

// The refusal test expects exactly this code, so it has to differ from 0xC0021002, which Serve
// gives for a request of another kind.
constexpr DWORD kUnknownUser = 0xC0021001;

// Knows one account, "anna.li", stored as "Anna.Li".
std::optional<CPackage> Serve(const CPackage& request) {
    if (request.m_nCode != kLoginTrusted) return ErrorReply(0xC0021002, u"unexpected request");
    const CBlock& params = request.m_Blocks.GetAt(0);
    // Ignoring case lets "anna.li" match while the reply spells it "Anna.Li", so the test can tell
    // the name sent from the name returned.
    if (params.m_Fields.GetAt(0).GetString().CompareNoCase(u"anna.li") != 0)
        return ErrorReply(kUnknownUser, u"unknown user");
    return ReplyWith(kReplyTrue, tessaron::client::CUser(u"Anna.Li"));
}

TEST(AccountConnection, SendsTheAccountAloneAndKeepsTheServersSpelling) {
    ScriptedServer server(Serve);
    CAccountConnection connection;
    connection.OpenByAccount(u"127.0.0.1", u"anna.li", server.Port());
    EXPECT_EQ(connection.GetAccount(), CString(u"Anna.Li"));
    EXPECT_TRUE(connection.IsConnected());
    connection.Close();

    const std::vector<CPackage> requests = server.Requests();
    // An ASSERT rather than an EXPECT, since the lines below index the first request and its first
    // block.
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].m_nCode, kLoginTrusted);
    ASSERT_EQ(requests[0].m_Blocks.GetSize(), 1);
    const CBlock& params = requests[0].m_Blocks.GetAt(0);
    EXPECT_EQ(params.m_nType, CBlock::kParamType);
    ASSERT_EQ(params.m_Fields.GetSize(), 1);
    EXPECT_EQ(params.m_Fields.GetAt(0).GetString(), CString(u"anna.li"));
}

TEST(AccountConnection, RefusedLoginClosesTheLinkAndThrowsTheServersError) {
    ScriptedServer server(Serve);
    CAccountConnection connection;
    try {
        // An empty account fails the comparison in Serve, so the reply is the unknown-user error.
        connection.OpenByAccount(u"127.0.0.1", u"", server.Port());
        ADD_FAILURE() << "an empty account was logged in";
    } catch (const CBPException& e) {
        EXPECT_EQ(e.GetErrCode(), kUnknownUser);
    }
    // The link was open when the refusal came, so false here shows that OpenByAccount closed it.
    EXPECT_FALSE(connection.IsConnected());
}

}  // namespace
}  // namespace pelto
