// Accounts under attack, over kaServer's real socket: logins the web tier relays are counted
// against the browser's address, unknown accounts cost a password check, and a session ends when
// its account's password, rights or existence change elsewhere.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "foundation/records/BPException.h"
#include "foundation/records/testing/ShippedCatalog.h"
#include "platform/db/testing/TestDatabases.h"
#include "tests/testing/LoopbackServer.h"

namespace wiretest {
namespace {

using tessaron::DbBackend;

constexpr std::uint32_t kCredentialsChanged = 0xC00220A0;

const std::string kKey = LoopbackServer::kTrustedKey;

// The web tier's login of a browser's account with a password (sa's login) and by account alone.
Package RelayedLogin(Client& web, const std::string& account, const std::string& password,
                     const std::string& browser, const std::string& key = kKey) {
    return Call(web, 0x399960,
                {Params({Field::Text(account), Field::Text(password), Field::Int(1),
                         Field::Text(key), Field::Text(browser)})});
}
Package TrustedLogin(Client& web, const std::string& account, const std::string& browser,
                     const std::string& stamp = "") {
    std::vector<Field> fields = {Field::Text(account), Field::Text(kKey), Field::Text(browser)};
    if (!stamp.empty()) fields.push_back(Field::Text(stamp));
    return Call(web, 0x399962, {Params(fields)});
}

// One request of a table of cases and the error it must get (0: done).
struct RequestCase {
    const char* name;
    Client* client;
    std::int32_t code;
    std::vector<Block> blocks;
    std::uint32_t error;
};
void ExpectErrors(std::span<const RequestCase> cases) {
    for (const RequestCase& c : cases) {
        const Package reply = Call(*c.client, c.code, c.blocks);
        EXPECT_EQ(ErrorOf(reply).code, c.error) << c.name << ": " << ErrorOf(reply).description;
    }
}

// Strangers behind the web tier fail sa's login from their browsers: their addresses are locked,
// the web tier's own address and the real administrator's browser are not.
TEST(ServerAccounts, RelayedLoginFailuresCountAgainstTheBrowsersAddress) {
    LoopbackOptions options;
    options.profileLines = {"LoginFailureLimit=3", "LoginPeerFailureLimit=5",
                            "LoginFailureWindow=600"};
    LoopbackServer server(options);
    Client web(server.Port());
    for (const char* stranger : {"198.51.100.1", "198.51.100.2", "198.51.100.3", "198.51.100.4"}) {
        for (int i = 0; i < 3; ++i)
            EXPECT_EQ(ErrorOf(RelayedLogin(web, "sa", "guess", stranger)).code, kRefused);
        EXPECT_EQ(ErrorOf(RelayedLogin(web, "sa", server.SaPassword(), stranger)).code,
                  kAddressLocked)
            << stranger;
    }
    {
        Client admin(server.Port());
        EXPECT_EQ(RelayedLogin(admin, "sa", server.SaPassword(), "203.0.113.9").code, kOk);
    }
    {
        Client direct(server.Port());  // the web tier's own address is not locked either
        EXPECT_EQ(Login(direct, "sa", server.SaPassword()).code, kOk);
    }

    // Logins by account alone count against the browser's address too: unknown accounts sprayed
    // from one browser lock that browser, not another.
    for (int i = 0; i < 5; ++i) {
        Client c(server.Port());
        EXPECT_EQ(ErrorOf(TrustedLogin(c, "nobody" + std::to_string(i), "198.51.100.50")).code,
                  kRefused);
    }
    AddUser(server, {"bob", "pw-bob"});
    {
        Client c(server.Port());
        EXPECT_EQ(ErrorOf(TrustedLogin(c, "bob", "198.51.100.50")).code, kAddressLocked);
    }
    {
        Client c(server.Port());
        EXPECT_EQ(TrustedLogin(c, "bob", "198.51.100.51").code, kOk);
    }

    // Without the key the address is the client's own: a stranger cannot name another's.
    Client stranger(server.Port(), "127.0.0.2");
    ASSERT_TRUE(stranger.Connected());
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(ErrorOf(RelayedLogin(stranger, "bob", "guess", "203.0.113.77", "wrong-key")).code,
                  kRefused);
    }
    EXPECT_EQ(ErrorOf(RelayedLogin(stranger, "bob", "pw-bob", "203.0.113.78", "wrong-key")).code,
              kAddressLocked);
    Client owner(server.Port());
    EXPECT_EQ(RelayedLogin(owner, "bob", "pw-bob", "203.0.113.77").code, kOk);
}

// A login of an unknown account waits for a password check on the password threads as a login of
// a known one does: a read sent after a burst of such logins is answered before the last of them.
TEST(ServerAccounts, UnknownAccountsCostAPasswordCheck) {
    LoopbackServer server;
    Client reader(server.Port());
    ASSERT_EQ(Login(reader, "sa", server.SaPassword()).code, kOk);
    Package login;
    login.code = 0x399960;
    login.blocks = {Params({Field::Text("nobody"), Field::Text("guess"), Field::Int(0)})};
    std::vector<std::unique_ptr<Client>> logins;
    for (int i = 0; i < 10; ++i) {
        logins.push_back(std::make_unique<Client>(server.Port()));
        logins.back()->Send(login);
    }
    EXPECT_EQ(Call(reader, 0x100101, {Params({Field::Text("sa")})}).code, kUserReply);
    EXPECT_FALSE(logins.back()->ReplyWaiting(0)) << "the unknown account was refused at once";
    for (auto& c : logins) EXPECT_EQ(ErrorOf(c->Receive()).code, kRefused);
}

class CredentialChanges : public ::testing::TestWithParam<DbBackend> {
protected:
    void SetUp() override {
        if (GetParam() == DbBackend::PostgreSQL && !tessaron::testing::PgAvailable())
            GTEST_SKIP() << tessaron::testing::PgSkipReason();
    }
};

// Another session changes alice's password, resets it, changes her rights or deletes her: every
// other session of alice gets the code and is closed, the web tier's new connection for her old
// browser session is refused, the session that made the change goes on, and bob sees nothing.
TEST_P(CredentialChanges, EndTheAccountsOtherSessions) {
    LoopbackOptions options;
    options.backend = GetParam();
    LoopbackServer server(options);
    struct Case {
        const char* name;
        bool byAlice;  // made in a session of alice's own, else by sa
        std::int32_t code;
        std::vector<Block> blocks;
        std::uint32_t reopen;  // what the web tier's new connection with the old stamp gets
    };
    const Case cases[] = {
        {"own password changed",
         true,
         0x100106,
         {Params({Field::Text("pw-new")}), UserBlock({"alice"})},
         kCredentialsChanged},
        {"password reset by an administrator",
         false,
         0x100106,
         {Params({Field::Text("pw-reset")}), UserBlock({"alice"})},
         kCredentialsChanged},
        {"rights changed",
         false,
         0x100103,
         {UserBlock({"alice", "", "Alice", 0x40})},
         kCredentialsChanged},
        {"account deleted", false, 0x100204, {UserBlock({"alice"})}, kRefused},
    };
    AddUser(server, {"bob", "pw-bob"});
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        {
            Client admin(server.Port());
            ASSERT_EQ(Login(admin, "sa", server.SaPassword()).code, kOk);
            Call(admin, 0x100204, {UserBlock({"alice"})});
        }
        AddUser(server, {"alice", "pw-alice", "Alice", 0});
        Client changer(server.Port());
        ASSERT_EQ(c.byAlice ? Login(changer, "alice", "pw-alice").code
                            : Login(changer, "sa", server.SaPassword()).code,
                  kOk);
        Client other(server.Port());
        ASSERT_EQ(Login(other, "alice", "pw-alice").code, kOk);
        Client relayed(server.Port());
        const Package web = TrustedLogin(relayed, "alice", "203.0.113.5");
        ASSERT_EQ(web.code, kOk);
        ASSERT_EQ(web.blocks.size(), 2u);
        const std::string stamp = web.blocks[1].Text(0);
        ASSERT_FALSE(stamp.empty());
        Client bob(server.Port());
        ASSERT_EQ(Login(bob, "bob", "pw-bob").code, kOk);
        {
            // Before the change the stamp opens new connections.
            Client again(server.Port());
            EXPECT_EQ(TrustedLogin(again, "alice", "203.0.113.5", stamp).code, kOk);
        }

        const Package changed = Call(changer, c.code, c.blocks);
        ASSERT_NE(changed.code, 0x399997) << ErrorOf(changed).description;

        for (Client* ended : {&other, &relayed}) {
            EXPECT_EQ(ErrorOf(Call(*ended, 0x100101, {Params({Field::Text("bob")})})).code,
                      kCredentialsChanged);
            EXPECT_TRUE(ended->WaitForPeerClose());
        }
        Client again(server.Port());
        EXPECT_EQ(ErrorOf(TrustedLogin(again, "alice", "203.0.113.5", stamp)).code, c.reopen);
        EXPECT_EQ(Call(changer, 0x100101, {Params({Field::Text("bob")})}).code, kUserReply);
        EXPECT_EQ(Call(bob, 0x100101, {Params({Field::Text("bob")})}).code, kUserReply);
    }
}

// Who may change an account, whatever client sends the change: only sa changes sa, an account
// grants only rights it holds and changes no account holding one it lacks, a deputy must exist.
TEST(ServerAccounts, WhoMayChangeAnAccount) {
    LoopbackServer server;
    AddUser(server, {"useradmin", "pw-useradmin", "", 0x01});
    AddUser(server, {"flowadmin", "pw-flowadmin", "", 0x10});
    AddUser(server, {"bob", "pw-bob"});
    AddUser(server, {"plain", "pw-plain"});
    auto session = [&](const std::string& account) {
        auto client = std::make_unique<Client>(server.Port());
        EXPECT_EQ(Login(*client, account, "pw-" + account).code, kOk);
        return client;
    };
    auto admin = session("useradmin");
    auto plain = session("plain");
    auto withAgent = [](UserFields user, const std::string& agent) {
        user.agent = agent;
        return user;
    };
    const RequestCase cases[] = {
        {"sa's password",
         admin.get(),
         0x100106,
         {Params({Field::Text("taken")}), UserBlock({"sa"})},
         0xC00220A1},
        {"sa's record", admin.get(), 0x100103, {UserBlock({"sa", "", "Owned"})}, 0xC00220A1},
        {"sa's deputy",
         admin.get(),
         0x100111,
         {Params({Field::Text("useradmin")}), UserBlock({"sa"})},
         0xC00220A1},
        {"grant a right not held",
         admin.get(),
         0x100103,
         {UserBlock({"bob", "", "", 0x10})},
         0xC00220A2},
        {"new user with a right not held",
         admin.get(),
         0x100102,
         {Params({Field::Int(0)}), UserBlock({"new1", "pw", "", 0x11})},
         0xC00220A2},
        {"new user with a right held",
         admin.get(),
         0x100102,
         {Params({Field::Int(0)}), UserBlock({"new2", "pw", "", 0x01})},
         0},
        {"password of a holder of a right not held",
         admin.get(),
         0x100106,
         {Params({Field::Text("taken")}), UserBlock({"flowadmin"})},
         0xC00220A3},
        {"record of a holder of a right not held",
         admin.get(),
         0x100103,
         {UserBlock({"flowadmin", "", "Renamed", 0x10})},
         0xC00220A3},
        {"delete a holder of a right not held",
         admin.get(),
         0x100204,
         {UserBlock({"flowadmin"})},
         0xC00220A3},
        {"unknown deputy in a record",
         admin.get(),
         0x100103,
         {UserBlock(withAgent({"bob"}, "ghost"))},
         0xC00220A4},
        {"existing deputy in a record",
         admin.get(),
         0x100103,
         {UserBlock(withAgent({"bob"}, "plain"))},
         0},
        {"own unknown deputy",
         plain.get(),
         0x100111,
         {Params({Field::Text("ghost")}), UserBlock({"plain"})},
         0xC00220A4},
        {"own existing deputy",
         plain.get(),
         0x100111,
         {Params({Field::Text("bob")}), UserBlock({"plain"})},
         0},
        {"check sa's password",
         admin.get(),
         0x100107,
         {Params({Field::Text("guess")}), UserBlock({"sa"})},
         0xC00220A1},
        {"check the password of a holder of a right not held",
         admin.get(),
         0x100107,
         {Params({Field::Text("guess")}), UserBlock({"flowadmin"})},
         0xC00220A3},
        {"password of a user without rights",
         admin.get(),
         0x100106,
         {Params({Field::Text("pw-bob2")}), UserBlock({"bob"})},
         0},
    };
    ExpectErrors(cases);
    EXPECT_EQ(server.Count("select count(*) from SYS_BPS_USERS where USER_Account in "
                           "('new1') or (USER_Account = 'bob' and USER_DataAccess <> 0) or "
                           "(USER_Account = 'flowadmin' and USER_DspName = 'Renamed')"),
              0);
    Client sa(server.Port());
    EXPECT_EQ(Login(sa, "sa", server.SaPassword()).code, kOk) << "sa's password was changed";
    Client flow(server.Port());
    EXPECT_EQ(Login(flow, "flowadmin", "pw-flowadmin").code, kOk);
}

// What a user administrator's screens send, refused or done by the server alone: sa stays sa's,
// rights go only from those who hold them, an account needs a name of its own, and a disabled
// account logs in no more while its sessions end.
TEST(ServerAccounts, UserAdministrationRefusals) {
    LoopbackServer server;
    AddUser(server, {"useradmin", "pw-useradmin", "", 0x01});
    AddUser(server, {"orgadmin", "pw-orgadmin", "", 0x03});
    AddUser(server, {"bob", "pw-bob"});
    AddUser(server, {"carol", "pw-carol"});
    Client admin(server.Port());
    ASSERT_EQ(Login(admin, "useradmin", "pw-useradmin").code, kOk);
    Client sa(server.Port());
    ASSERT_EQ(Login(sa, "sa", server.SaPassword()).code, kOk);
    Client carol(server.Port());
    ASSERT_EQ(Login(carol, "carol", "pw-carol").code, kOk);
    auto disabled = [](UserFields user) {
        user.isDeleted = 1;
        return user;
    };
    auto insert = [](const UserFields& user) {
        return std::vector<Block>{Params({Field::Int(0)}), UserBlock(user)};
    };
    const RequestCase cases[] = {
        {"delete sa", &admin, 0x100204, {UserBlock({"sa"})}, 0xC00220A1},
        {"sa deletes sa", &sa, 0x100204, {UserBlock({"sa"})}, 0xC0021003},
        {"rename sa",
         &admin,
         0x100105,
         {Params({Field::Text("root"), Field::Int(0)}), UserBlock({"sa"})},
         0xC00220A1},
        {"disable sa", &admin, 0x100103, {UserBlock(disabled({"sa"}))}, 0xC00220A1},
        {"sa disables sa", &sa, 0x100103, {UserBlock(disabled({"sa"}))}, 0xC00220B1},
        {"a new user named sa", &admin, 0x100102, insert({"SA", "pw"}), 0xC00220A1},
        {"a new user with the organisation right", &admin, 0x100102,
         insert({"new1", "pw", "", 0x02}), 0xC00220A2},
        {"the organisation right given",
         &admin,
         0x100103,
         {UserBlock({"bob", "", "", 0x02})},
         0xC00220A2},
        {"a holder of the organisation right disabled",
         &admin,
         0x100103,
         {UserBlock(disabled({"orgadmin", "", "", 0x03}))},
         0xC00220A3},
        {"a holder of the organisation right deleted",
         &admin,
         0x100204,
         {UserBlock({"orgadmin"})},
         0xC00220A3},
        {"an empty account", &admin, 0x100102, insert({"", "pw"}), 0xC00220B0},
        {"an account of blanks", &admin, 0x100102, insert({"   ", "pw"}), 0xC00220B0},
        {"an empty account in a list",
         &admin,
         0x100202,
         {Params({Field::Int(0)}), UserBlock({"new2", "pw"}), UserBlock({"", "pw"})},
         0xC00220B0},
        {"a rename to nothing",
         &admin,
         0x100105,
         {Params({Field::Text(" "), Field::Int(0)}), UserBlock({"bob"})},
         0xC00220B0},
        {"a duplicate account", &admin, 0x100102, insert({"BOB", "pw"}), 0xC0021005},
        {"a rename onto another account",
         &admin,
         0x100105,
         {Params({Field::Text("carol"), Field::Int(0)}), UserBlock({"bob"})},
         0xC0021005},
        {"a new user with the user right", &admin, 0x100102, insert({"helper", "pw-h", "", 0x01}),
         0},
        {"carol disabled", &admin, 0x100103, {UserBlock(disabled({"carol", "", "Carol"}))}, 0},
    };
    ExpectErrors(cases);
    EXPECT_EQ(server.Count("select count(*) from SYS_BPS_USERS where USER_Account in "
                           "('new1', 'new2', '', '   ') or USER_Delete <> 0 and "
                           "USER_Account <> 'carol' or (USER_Account = 'bob' and "
                           "USER_DataAccess <> 0)"),
              0);
    // The disabled account's session ended and it logs in no more; sa and the others go on.
    EXPECT_EQ(ErrorOf(Call(carol, 0x100101, {Params({Field::Text("bob")})})).code,
              kCredentialsChanged);
    Client again(server.Port());
    EXPECT_EQ(ErrorOf(Login(again, "carol", "pw-carol")).code, kRefused);
    Client root(server.Port());
    EXPECT_EQ(Login(root, "sa", server.SaPassword()).code, kOk);
    Client org(server.Port());
    EXPECT_EQ(Login(org, "orgadmin", "pw-orgadmin").code, kOk);
    // Enabled again, carol logs in.
    ASSERT_EQ(ErrorOf(Call(admin, 0x100103, {UserBlock({"carol", "", "Carol"})})).code, 0u);
    Client back(server.Port());
    EXPECT_EQ(Login(back, "carol", "pw-carol").code, kOk);
}

// An e-mail value is one address or nothing: a list smuggled into it is refused when stored.
TEST(ServerAccounts, AnEmailValueIsOneAddress) {
    LoopbackServer server;
    AddUser(server, {"plain", "pw-plain"});
    Client plain(server.Port());
    ASSERT_EQ(Login(plain, "plain", "pw-plain").code, kOk);
    auto withEmail = [](const std::string& email) {
        Block block = UserBlock({"plain", "", "Plain"});
        block.fields.at(4) = Field::Text(email);
        return block;
    };
    struct Case {
        const char* email;
        std::uint32_t error;
    } const cases[] = {
        {"m@d.test>, <cc3@evil.test", 0xC00220A7},
        {"m@d.test, cc3@evil.test", 0xC00220A7},
        {"Plain <m@d.test>", 0xC00220A7},
        {"m@d.test", 0},
        {"", 0},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(ErrorOf(Call(plain, 0x100103, {withEmail(c.email)})).code, c.error) << c.email;
    }
    Client admin(server.Port());
    ASSERT_EQ(Login(admin, "sa", server.SaPassword()).code, kOk);
    Block fresh = UserBlock({"other", "pw"});
    fresh.fields.at(4) = Field::Text("a@b.test;c@d.test");
    EXPECT_EQ(ErrorOf(Call(admin, 0x100102, {Params({Field::Int(0)}), fresh})).code, 0xC00220A7);
    EXPECT_EQ(server.Count("select count(*) from SYS_BPS_USERS where USER_Email like '%evil%' or "
                           "USER_Account = 'other'"),
              0);
}

// Attachments belong to their task: only those who may act on it add to its folder, only those
// who may open it read from it, and nothing leaves the task's folder.
TEST(ServerAccounts, AttachmentsOnlyForTheirTask) {
    LoopbackServer server;
    for (const char* account : {"ann", "bob", "carol", "plain"})
        AddUser(server, {account, std::string("pw-") + account});
    AddUser(server, {"flow", "pw-flow", "", 0x10});
    // Task 1 started by ann with a step of hers and one of bob's, task 2 by carol with a step of
    // hers, task 3 by ann: its folder is a link to a folder elsewhere.
    for (const char* initiator : {"ann", "carol", "ann"}) {
        server.Exec(std::string("INSERT INTO SYS_INST_TASKS (TASK_WfCat, TASK_WfName, "
                                "TASK_Initiator) VALUES ('c', 'w', '") +
                    initiator + "')");
    }
    const std::pair<int, const char*> steps[] = {{1, "ann"}, {1, "bob"}, {2, "carol"}, {3, "ann"}};
    for (const auto& [task, handler] : steps) {
        server.Exec("INSERT INTO SYS_INST_PRCS (PRC_TaskID, PRC_NodeName, PRC_ProcUser) VALUES (" +
                    std::to_string(task) + ", 'n', '" + handler + "')");
    }
    const std::filesystem::path attachments = server.Home() / "Attachments";
    std::filesystem::create_directories(attachments / "Task_00000001");
    std::filesystem::create_directories(attachments / "Task_00000002");
    std::ofstream(attachments / "Task_00000002" / "b.txt") << "carol's";
    const std::filesystem::path outside = server.Home() / "outside";
    std::filesystem::create_directories(outside);
    std::ofstream(outside / "secret.txt") << "secret";
    std::filesystem::create_directory_symlink(outside, attachments / "Task_00000003");

    std::map<std::string, std::unique_ptr<Client>> sessions;
    for (const char* account : {"ann", "bob", "carol", "plain", "flow"}) {
        sessions[account] = std::make_unique<Client>(server.Port());
        ASSERT_EQ(Login(*sessions[account], account, std::string("pw-") + account).code, kOk);
    }
    const Package root = Call(*sessions["ann"], 0x102702);
    ASSERT_EQ(root.code, kOk);
    const std::string folder = root.blocks.at(0).Text(0);
    const std::string task1 = folder + "\\Task_00000001";
    const std::string task2 = folder + "\\Task_00000002";
    constexpr std::uint32_t kPath = 0xC00220A5;
    constexpr std::uint32_t kNotAllowed = 0xC00220A6;
    auto upload = [&](const char* who, const std::string& dir, const std::string& name) {
        Block bytes;
        bytes.fields = {Field::Raw(Bytes{static_cast<unsigned char>(0x78)})};
        return ErrorOf(Call(*sessions[who], 0x102601,
                            {Params({Field::Text("local.txt"), Field::Text(dir), Field::Text(name),
                                     Field::Int(0)}),
                             bytes}))
            .code;
    };
    auto download = [&](const char* who, const std::string& path) {
        return ErrorOf(Call(*sessions[who], 0x102602, {Params({Field::Text(path), Field::Int(0)})}))
            .code;
    };
    // File information: size and time of a task's file only for who may read the task.
    auto information = [&](const char* who, const std::string& path) {
        return ErrorOf(Call(*sessions[who], 0x102A01, {Params({Field::Text(path)})})).code;
    };
    struct Case {
        const char* name;
        std::function<std::uint32_t()> run;
        std::uint32_t error;
    };
    const Case cases[] = {
        {"initiator adds", [&] { return upload("ann", task1, "a.txt"); }, 0},
        {"handler adds", [&] { return upload("bob", task1, "b.txt"); }, 0},
        {"flow right adds", [&] { return upload("flow", task2, "f.txt"); }, 0},
        {"stranger adds", [&] { return upload("plain", task1, "x.txt"); }, kNotAllowed},
        {"into another task's folder", [&] { return upload("ann", task2, "b.txt"); }, kNotAllowed},
        {"up and into another task's folder",
         [&] { return upload("ann", task1 + "\\..\\Task_00000002", "b.txt"); }, kPath},
        {"a name that climbs", [&] { return upload("ann", task1, "..\\Task_00000002\\b.txt"); },
         kPath},
        {"a name with a separator", [&] { return upload("ann", task1, "sub/x.txt"); }, kPath},
        {"a file named as a task folder", [&] { return upload("ann", folder, "Task_00000002"); },
         kPath},
        {"into a task folder from beside it",
         [&] { return upload("ann", folder, "Task_00000002\\b.txt"); }, kNotAllowed},
        {"a folder not named as tasks are",
         [&] { return upload("ann", folder + "\\Task_1", "x.txt"); }, kPath},
        {"task that does not exist",
         [&] { return upload("flow", folder + "\\Task_00000009", "x.txt"); }, kNotAllowed},
        {"own task's file read", [&] { return download("ann", task1 + "\\a.txt"); }, 0},
        {"another task's file read", [&] { return download("ann", task2 + "\\b.txt"); },
         kNotAllowed},
        {"another task's file read by climbing",
         [&] { return download("ann", task1 + "\\..\\Task_00000002\\b.txt"); }, kPath},
        {"a task's file read by its handler", [&] { return download("carol", task2 + "\\b.txt"); },
         0},
        {"own task's file information", [&] { return information("ann", task1 + "\\a.txt"); }, 0},
        {"another task's file information", [&] { return information("ann", task2 + "\\b.txt"); },
         kNotAllowed},
        {"another task's files by a wildcard",
         [&] { return information("ann", task2 + "\\*.txt"); }, kNotAllowed},
        {"another task's folder information", [&] { return information("ann", task2); },
         kNotAllowed},
        {"a task's file information for its handler",
         [&] { return information("carol", task2 + "\\b.txt"); }, 0},
    };
    for (const Case& c : cases) EXPECT_EQ(c.run(), c.error) << c.name;
    std::ifstream forged(attachments / "Task_00000002" / "b.txt");
    std::string content;
    std::getline(forged, content);
    EXPECT_EQ(content, "carol's") << "another task's attachment was overwritten";

    // The list answers as the task's read right does and follows no link.
    auto list = [&](const char* who, int task) {
        Block record;
        record.type = 0x300E01;
        record.fields = {Field::Int(task),   Field::Text(""),    Field::Text(""), Field::Int(1),
                         Field::Int(0),      Field::Int(0),      Field::Int(0),   Field::Text(""),
                         Field::Double(0.0), Field::Double(0.0), Field::Int(0),   Field::Text(""),
                         Field::Text(""),    Field::Double(0.0)};
        return Call(*sessions[who], 0x102802, {record});
    };
    const Package own = list("ann", 1);
    ASSERT_EQ(own.code, 0x202801) << ErrorOf(own).description;
    EXPECT_EQ(own.blocks.size(), 2u);
    EXPECT_NE(ErrorOf(list("ann", 2)).code, 0u);
    const Package linked = list("ann", 3);
    ASSERT_EQ(linked.code, 0x202801) << ErrorOf(linked).description;
    EXPECT_TRUE(linked.blocks.empty()) << "the list followed the link out of Attachments";
}

// The administration requests that change an account name one that does not exist (a mistyped
// name, sa's with a trailing blank): each is refused with its own code, for sa and for an
// administrator of users alike, and nothing changes.
using UnknownAccounts = CredentialChanges;

TEST_P(UnknownAccounts, AdministrationRequestsOnThemAreRefused) {
    const tessaron::testing::ShippedCatalog catalog;
    LoopbackOptions options;
    options.backend = GetParam();
    LoopbackServer server(options);
    AddUser(server, {"useradmin", "pw-useradmin", "", 0x01});
    AddUser(server, {"bob", "pw-bob"});
    Client admin(server.Port());
    ASSERT_EQ(Login(admin, "useradmin", "pw-useradmin").code, kOk);
    Client sa(server.Port());
    ASSERT_EQ(Login(sa, "sa", server.SaPassword()).code, kOk);
    constexpr std::uint32_t kUnknown = 0xC00220A8;
    const long users = server.Count("select count(*) from SYS_BPS_USERS");
    std::vector<RequestCase> cases;
    for (Client* client : {&sa, &admin}) {
        for (const char* account : {"sa ", "nobody", " bob"}) {
            const std::vector<RequestCase> each = {
                {"set password",
                 client,
                 0x100106,
                 {Params({Field::Text("pw-new")}), UserBlock({account})},
                 kUnknown},
                {"update", client, 0x100103, {UserBlock({account, "", "Somebody"})}, kUnknown},
                {"rename",
                 client,
                 0x100105,
                 {Params({Field::Text("renamed"), Field::Int(0)}), UserBlock({account})},
                 kUnknown},
                {"delete", client, 0x100204, {UserBlock({account})}, kUnknown},
                {"delete beside a known one",
                 client,
                 0x100204,
                 {UserBlock({"bob"}), UserBlock({account})},
                 kUnknown},
                {"deputy",
                 client,
                 0x100111,
                 {Params({Field::Text("bob")}), UserBlock({account})},
                 kUnknown},
            };
            cases.insert(cases.end(), each.begin(), each.end());
        }
    }
    for (const RequestCase& c : cases) {
        const Package reply = Call(*c.client, c.code, c.blocks);
        const auto error = ErrorOf(reply);
        EXPECT_EQ(error.code, c.error) << c.name << ": " << error.description;
        EXPECT_NE(error.description.find("There is no account"), std::string::npos)
            << c.name << ": " << error.description;
    }
    EXPECT_EQ(server.Count("select count(*) from SYS_BPS_USERS"), users);
    EXPECT_EQ(server.Count("select count(*) from SYS_BPS_USERS where USER_Account = 'renamed'"), 0);
    // sa's password and bob are as they were.
    Client root(server.Port());
    EXPECT_EQ(Login(root, "sa", server.SaPassword()).code, kOk);
    Client bob(server.Port());
    EXPECT_EQ(Login(bob, "bob", "pw-bob").code, kOk);
}

INSTANTIATE_TEST_SUITE_P(Backends, UnknownAccounts,
                         ::testing::Values(DbBackend::SQLite, DbBackend::PostgreSQL),
                         tessaron::testing::BackendTestName);

INSTANTIATE_TEST_SUITE_P(Backends, CredentialChanges,
                         ::testing::Values(DbBackend::SQLite, DbBackend::PostgreSQL),
                         tessaron::testing::BackendTestName);

}  // namespace
}  // namespace wiretest
