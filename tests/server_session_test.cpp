// Sessions, logins and transactions of kaServer, over its real socket.
#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "platform/auth/testing/TempAccount.h"
#include "tests/testing/LoopbackServer.h"

namespace wiretest {
namespace {

constexpr std::int32_t kError = 0x399997;
constexpr std::uint32_t kAnonymous = 0xC0021042;
constexpr std::uint32_t kUnknownCode = 0xC002FFFF;

void SetSetting(LoopbackServer& server, int code, const std::string& value) {
    // Through the server, so that its settings cache sees the value (0x102B02 writes 3, 4, 5).
    Client admin(server.Port());
    ASSERT_EQ(Login(admin, "sa", server.SaPassword()).code, kOk);
    Package info = Call(admin, 0x102B01);
    ASSERT_EQ(info.code, 0x202B01);
    Block record = info.blocks.at(0);
    if (code == 3) record.fields.at(10) = Field::Int(std::stoi(value, nullptr, 0));
    if (code == 4) record.fields.at(11) = Field::Text(value);
    ASSERT_EQ(Call(admin, 0x102B02, {record}).code, kOk);
}

// A login waits for its password check on the password threads, not on the worker: a read of
// another client sent after a burst of logins is answered before the last of them, and each login
// goes on once its check is done (the password threads wake the worker; nothing else comes).
TEST(ServerSession, LoginsWaitingForTheirPasswordCheckDoNotHoldUpOtherClients) {
    LoopbackServer server;
    AddUser(server, {"ann", "pw-ann"});
    Client reader(server.Port());
    ASSERT_EQ(Login(reader, "ann", "pw-ann").code, kOk);
    // Ten checks queue on the two password threads: the last ends several checks' time later.
    Package login;
    login.code = 0x399960;
    login.blocks = {Params({Field::Text("ann"), Field::Text("pw-ann"), Field::Int(0)})};
    std::vector<std::unique_ptr<Client>> logins;
    for (int i = 0; i < 10; ++i) {
        logins.push_back(std::make_unique<Client>(server.Port()));
        logins.back()->Send(login);
    }
    const Package read = Call(reader, 0x100101, {Params({Field::Text("ann")})});
    EXPECT_EQ(read.code, 0x200101);
    EXPECT_FALSE(logins.back()->ReplyWaiting(0)) << "the read waited for the logins";
    for (auto& c : logins) EXPECT_EQ(c->Receive().code, kOk);
}

TEST(ServerSession, AFreshConnectionServesOnlyTheLogins) {
    LoopbackServer server;
    Client client(server.Port());
    for (std::int32_t code : {0x100201, 0x102C01, 0x399989, 0x399988, 0x399996, 0x123456}) {
        const Package reply = Call(client, code, {Params({Field::Int(4)})});
        EXPECT_EQ(reply.code, kError) << std::hex << code;
        EXPECT_EQ(ErrorOf(reply).code, kNotLoggedIn) << std::hex << code;
        ASSERT_EQ(reply.blocks.size(), 1u);
        EXPECT_EQ(reply.blocks[0].type, kExceptionBlock);
    }
    // Still not logged in, and a login still works on the same connection.
    const Package login = Login(client, "sa", server.SaPassword());
    ASSERT_EQ(login.code, kOk);
    ASSERT_EQ(login.blocks.size(), 1u);
    EXPECT_EQ(login.blocks[0].type, 0x300100);
    EXPECT_EQ(login.blocks[0].Text(0), "sa");
    EXPECT_EQ(login.blocks[0].Text(2), "") << "the password never travels back";
    EXPECT_EQ(login.blocks[0].Int(18), -1) << "sa holds every right";
}

TEST(ServerSession, SuperAdministratorHasARandomPasswordInAPrivateFile) {
    std::string firstPassword;
    {
        LoopbackServer first;
        firstPassword = first.SaPassword();
        EXPECT_EQ(firstPassword.size(), 20u);
        const auto perms = std::filesystem::status(first.Home() / "sa-password.txt").permissions();
        EXPECT_EQ(perms & std::filesystem::perms::all,
                  std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
        EXPECT_EQ(
            first.Count("select count(*) from SYS_BPS_USERS where USER_PWD like '$argon2id$%'"), 1);
        EXPECT_EQ(first.Count("select count(*) from SYS_BPS_USERS where USER_PWD like '%" +
                              firstPassword + "%'"),
                  0);
    }
    LoopbackServer second;
    EXPECT_NE(second.SaPassword(), firstPassword);
}

TEST(ServerSession, SaInAnyCaseOpensOnlyWithItsStoredPassword) {
    LoopbackServer server;
    SetSetting(server, 3, "1");  // Windows checks only for the others
    struct Case {
        const char* account;
        std::string password;
        std::int32_t code;
        int mode;
    };
    const Case cases[] = {
        {"SA", server.SaPassword(), 0x399960, 0},
        {"Sa", server.SaPassword(), 0x399960, 1},
        {"sa", "wrong", 0x399960, 0},
        {"sa", LoopbackServer::kTrustedKey, 0x399962, 0},
    };
    for (const Case& c : cases) {
        Client client(server.Port());
        Package reply;
        if (c.code == 0x399962) {
            reply =
                Call(client, 0x399962, {Params({Field::Text(c.account), Field::Text(c.password)})});
        } else {
            reply = Login(client, c.account, c.password, c.mode);
        }
        const bool expectOk = c.password == server.SaPassword();
        EXPECT_EQ(reply.code, expectOk ? kOk : kError) << c.account << " " << std::hex << c.code;
        if (!expectOk) {
            EXPECT_EQ(ErrorOf(reply).code, kRefused);
        }
    }
}

// The login decision over setting 3 and the login mode, with a real Linux account where the
// Windows check of the setting applies (needs root; those cases are skipped otherwise).
TEST(ServerSession, LoginFollowsTheAuthenticationFlags) {
    tessaron::TempAccount os("tsrlogin", "Os-Pass-1");
    LoopbackServer server;
    const std::string name = os.Available() ? os.Name() : "tsrnobody";
    AddUser(server, {name, "Db-Pass-1"});
    if (!os.Available()) std::printf("PAM cases skipped: %s\n", os.Reason().c_str());

    struct Case {
        int flags;
        int mode;
        const char* password;
        bool admitted;
        bool needsPam;
    };
    const Case cases[] = {
        {0x00, 0, "Db-Pass-1", true, false},  // 0 -> 0x122: the stored password
        {0x00, 0, "Os-Pass-1", false, false},
        {0x00, 1, "Db-Pass-1", true, false},  // web login: 0x100
        {0x01, 0, "Os-Pass-1", true, true},   // the Windows check alone, final
        {0x01, 0, "Db-Pass-1", false, false},
        {0x01, 1, "Db-Pass-1", true, false},  // 0x10 clear: 0x100 set
        {0x03, 0, "Os-Pass-1", true, true},
        {0x03, 0, "Db-Pass-1", true, false},  // Windows check fails, stored one admits
        {0x03, 0, "wrong", false, false},
        {0x50, 1, "Os-Pass-1", true, true},    // web login with a password: Windows check
        {0x50, 1, "Db-Pass-1", false, false},  // 0x100 clear
        {0x50, 0, "Db-Pass-1", true, false},   // application login: 0x02
    };
    for (const Case& c : cases) {
        if (c.needsPam && !os.Available()) continue;
        SetSetting(server, 3, std::to_string(c.flags));
        Client client(server.Port());
        const Package reply = Login(client, name, c.password, c.mode);
        EXPECT_EQ(reply.code, c.admitted ? kOk : kError)
            << "flags " << c.flags << " mode " << c.mode << " password " << c.password;
        if (c.admitted) {
            EXPECT_EQ(reply.blocks.at(0).Text(0), name);
        }
    }
    // 0x50: the same user through the trusted web tier, without a password.
    Client web(server.Port());
    EXPECT_EQ(
        Call(web, 0x399962, {Params({Field::Text(name), Field::Text(LoopbackServer::kTrustedKey)})})
            .code,
        kOk);
}

TEST(ServerSession, DomainPrefixIsTriedAfterTheAccountAsSent) {
    LoopbackServer server;
    AddUser(server, {"CORP\\alice", "pw-alice"});
    SetSetting(server, 4, "CORP");
    Client app(server.Port());
    const Package login = Login(app, "alice", "pw-alice");
    ASSERT_EQ(login.code, kOk);
    EXPECT_EQ(login.blocks.at(0).Text(0), "CORP\\alice");
    // The session acts as CORP\alice: its own password may be set without the user right.
    const Package own =
        Call(app, 0x100106, {Params({Field::Text("pw-new")}), UserBlock({"CORP\\alice"})});
    EXPECT_EQ(own.code, 0x200101) << ErrorOf(own).description;

    Client web(server.Port());
    const Package trusted = Call(
        web, 0x399962, {Params({Field::Text("alice"), Field::Text(LoopbackServer::kTrustedKey)})});
    ASSERT_EQ(trusted.code, kOk);
    EXPECT_EQ(trusted.blocks.at(0).Text(0), "CORP\\alice");
}

TEST(ServerSession, TrustedLoginNeedsTheKey) {
    LoopbackServer server;
    AddUser(server, {"bob", "pw-bob"});
    struct Case {
        std::vector<Field> fields;
        bool admitted;
    };
    const Case cases[] = {
        {{Field::Text("bob")}, false},
        {{Field::Text("bob"), Field::Text("trusted-client-key-for-test")}, false},
        {{Field::Text("bob"), Field::Text("TRUSTED-CLIENT-KEY-FOR-TESTS")}, false},
        {{Field::Text("nobody"), Field::Text(LoopbackServer::kTrustedKey)}, false},
        {{Field::Text("bob"), Field::Text(LoopbackServer::kTrustedKey)}, true},
    };
    for (const Case& c : cases) {
        Client client(server.Port());
        const Package reply = Call(client, 0x399962, {Params(c.fields)});
        EXPECT_EQ(reply.code, c.admitted ? kOk : kError);
        if (!c.admitted) {
            EXPECT_EQ(ErrorOf(reply).code, kRefused);
        }
    }
}

TEST(ServerSession, AnonymousSessionsReadSettingsOnly) {
    LoopbackServer server;
    Client client(server.Port());
    ASSERT_EQ(Call(client, 0x399961).code, kOk);
    const Package refused = Call(client, 0x100201, {Params({Field::Int(4)})});
    EXPECT_EQ(ErrorOf(refused).code, kAnonymous);
    const Package setting = Call(client, 0x102C01, {Params({Field::Int(5)})});
    ASSERT_EQ(setting.code, 0x202C01);
    EXPECT_EQ(setting.blocks.at(0).Int(0), 5);
    EXPECT_EQ(setting.blocks.at(0).Text(2), "EN");
}

TEST(ServerSession, LoggedInSessionsAnswerControlAndUnknownCodes) {
    LoopbackServer server;
    Client client(server.Port());
    ASSERT_EQ(Login(client, "sa", server.SaPassword()).code, kOk);
    struct Case {
        std::int32_t code;
        std::int32_t reply;
        std::uint32_t error;
    };
    const Case cases[] = {
        {0x399960, kError, kUnknownCode},
        {0x399961, kError, kUnknownCode},
        {0x100104, kError, kUnknownCode},
        {0x399996, kFalse, 0},
        {0x399988, kOk, 0},
        {0x399987, kOk, 0},
    };
    for (const Case& c : cases) {
        const Package reply = Call(client, c.code, {Params({Field::Text("sa"), Field::Text("x")})});
        EXPECT_EQ(reply.code, c.reply) << std::hex << c.code;
        EXPECT_EQ(ErrorOf(reply).code, c.error) << std::hex << c.code;
    }
    // The server keeps running after 0x399996.
    Client again(server.Port());
    EXPECT_EQ(Login(again, "sa", server.SaPassword()).code, kOk);
}

TEST(ServerSession, ExplicitTransactionsRollBackAndFailuresEndThem) {
    LoopbackServer server;
    Client client(server.Port());
    ASSERT_EQ(Login(client, "sa", server.SaPassword()).code, kOk);
    auto insert = [&](const std::string& account) {
        return Call(client, 0x100102, {Params({Field::Int(0)}), UserBlock({account, "pw"})});
    };
    // Two writes, then a rollback: neither remains.
    ASSERT_EQ(Call(client, 0x399989).code, kOk);
    ASSERT_EQ(insert("t1").code, 0x200101);
    ASSERT_EQ(insert("t2").code, 0x200101);
    ASSERT_EQ(Call(client, 0x399987).code, kOk);
    EXPECT_EQ(Call(client, 0x100101, {Params({Field::Text("t1")})}).blocks.at(0).Text(0), "");
    EXPECT_EQ(server.Count("select count(*) from SYS_BPS_USERS where USER_Account in ('t1','t2')"),
              0);

    // A write, then a failing request: the write is gone and the transaction with it.
    ASSERT_EQ(Call(client, 0x399989).code, kOk);
    ASSERT_EQ(insert("t3").code, 0x200101);
    EXPECT_EQ(ErrorOf(insert("t3")).code, 0xC0021005u);  // the account is in use
    EXPECT_EQ(Call(client, 0x399988).code, kOk);
    EXPECT_EQ(server.Count("select count(*) from SYS_BPS_USERS where USER_Account = 't3'"), 0);

    // Committed work stays.
    ASSERT_EQ(Call(client, 0x399989).code, kOk);
    ASSERT_EQ(insert("t4").code, 0x200101);
    ASSERT_EQ(Call(client, 0x399988).code, kOk);
    EXPECT_EQ(server.Count("select count(*) from SYS_BPS_USERS where USER_Account = 't4'"), 1);
}

TEST(ServerSession, ClosingTheConnectionRollsBackItsOpenTransaction) {
    LoopbackServer server;
    {
        Client client(server.Port());
        ASSERT_EQ(Login(client, "sa", server.SaPassword()).code, kOk);
        ASSERT_EQ(Call(client, 0x399989).code, kOk);
        ASSERT_EQ(Call(client, 0x100102, {Params({Field::Int(0)}), UserBlock({"left", "pw"})}).code,
                  0x200101);
    }
    // Requests run one at a time on the worker, which takes the close before a later request
    // of a new connection; the write must be gone and the database free for writers.
    Client next(server.Port());
    ASSERT_EQ(Login(next, "sa", server.SaPassword()).code, kOk);
    const Package reply =
        Call(next, 0x100102, {Params({Field::Int(0)}), UserBlock({"left", "pw"})});
    EXPECT_EQ(reply.code, 0x200101) << ErrorOf(reply).description;
    EXPECT_EQ(server.Count("select count(*) from SYS_BPS_USERS where USER_Account = 'left'"), 1);
}

// Failed logins lock the address they came from, with their own error; the same account from
// another address still logs in (127.0.0.2 is a loopback address of its own).
TEST(ServerSession, FailedLoginsLockTheirAddressNotTheAccount) {
    LoopbackOptions options;
    options.profileLines = {"LoginFailureLimit=3", "LoginPeerFailureLimit=5",
                            "LoginFailureWindow=600"};
    LoopbackServer server(options);
    {
        Client admin(server.Port());
        ASSERT_EQ(Login(admin, "sa", server.SaPassword()).code, kOk);
        ASSERT_EQ(
            Call(admin, 0x100102, {Params({Field::Int(0)}), UserBlock({"carol", "pw-carol"})}).code,
            0x200101);
    }
    Client stranger(server.Port());
    for (int i = 0; i < 3; ++i)
        EXPECT_EQ(ErrorOf(Login(stranger, "carol", "guess")).code, kRefused);
    EXPECT_EQ(ErrorOf(Login(stranger, "CAROL", "pw-carol")).code, kAddressLocked)
        << "locked, right password or not";

    Client elsewhere(server.Port(), "127.0.0.2");
    ASSERT_TRUE(elsewhere.Connected());
    EXPECT_EQ(Login(elsewhere, "carol", "pw-carol").code, kOk);

    // Spraying other accounts from the locked address reaches the address's own limit.
    EXPECT_EQ(ErrorOf(Login(stranger, "nobody", "x")).code, kRefused);
    EXPECT_EQ(ErrorOf(Login(stranger, "sa", "x")).code, kRefused);
    EXPECT_EQ(ErrorOf(Login(stranger, "sa", server.SaPassword())).code, kAddressLocked);
    Client sa(server.Port(), "127.0.0.3");
    EXPECT_EQ(Login(sa, "sa", server.SaPassword()).code, kOk);
}

// The web tier logs in the accounts of all its browsers from one address and counts their
// failures itself: unknown accounts it sends with the right key lock neither that address nor
// an account; a wrong key counts as any failed login.
TEST(ServerSession, TheTrustedClientsRefusedAccountsLockNothing) {
    LoopbackOptions options;
    options.profileLines = {"LoginFailureLimit=3", "LoginPeerFailureLimit=5",
                            "LoginFailureWindow=600"};
    LoopbackServer server(options);
    AddUser(server, {"bob", "pw-bob"});
    Client web(server.Port());
    for (int i = 0; i < 8; ++i) {
        const Package reply = Call(web, 0x399962,
                                   {Params({Field::Text("nobody" + std::to_string(i)),
                                            Field::Text(LoopbackServer::kTrustedKey)})});
        EXPECT_EQ(ErrorOf(reply).code, kRefused);
    }
    for (int i = 0; i < 4; ++i) {
        EXPECT_EQ(
            ErrorOf(Call(web, 0x399962,
                         {Params({Field::Text("sa"), Field::Text(LoopbackServer::kTrustedKey)})}))
                .code,
            kRefused);
    }
    EXPECT_EQ(Call(web, 0x399962,
                   {Params({Field::Text("bob"), Field::Text(LoopbackServer::kTrustedKey)})})
                  .code,
              kOk);
    Client sa(server.Port());
    EXPECT_EQ(Login(sa, "sa", server.SaPassword()).code, kOk);

    Client stranger(server.Port(), "127.0.0.2");
    ASSERT_TRUE(stranger.Connected());
    auto guess = [&] {
        return ErrorOf(
                   Call(stranger, 0x399962, {Params({Field::Text("bob"), Field::Text("guess")})}))
            .code;
    };
    for (int i = 0; i < 3; ++i) EXPECT_EQ(guess(), kRefused);
    EXPECT_EQ(guess(), kAddressLocked);
}

TEST(ServerSession, RequestsWithMissingBlocksAreRefusedBeforeTheyRun) {
    LoopbackServer server;
    Client client(server.Port());
    ASSERT_EQ(Login(client, "sa", server.SaPassword()).code, kOk);
    const Package reply = Call(client, 0x100102, {Params({Field::Int(0)})});  // no user block
    EXPECT_EQ(ErrorOf(reply).code, 0xC0022001u);
    EXPECT_EQ(server.Count("select count(*) from SYS_BPS_USERS"), 1);
}

}  // namespace
}  // namespace wiretest
