// The web tier under misuse, over a real kaServer program: the headers of every page, requests
// framed two ways, the sessions one account may keep, server connections given back when idle,
// one "not found" for what is missing and what is not the user's, texts longer than their
// column, copies read through a planted link, reports naming secret columns, and the browser's
// address behind a trusted proxy, and a link to the server lost in the middle of a request.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "foundation/client/Instances.h"
#include "foundation/client/User.h"
#include "foundation/client/testing/ScriptedServer.h"
#include "platform/db/Database.h"
#include "platform/fs/testing/TempFolder.h"
#include "tests/web/testing/WebTierTest.h"
#include "tests/web/testing/WebWorld.h"

namespace {

namespace fs = std::filesystem;
using namespace tessaron;
using namespace tessaron::client;
using tessaron::testing::Browser;
using tessaron::testing::TempFolder;
using tessaron::testing::WebServerWorld;
using tessaron::testing::WebTier;

// The fixture passes its own type to the base template, which supplies World(), m_tier, m_home,
// StartTier and NewBrowser to the tests below. A test that needs other limits calls StartTier
// again with a function that edits the options.
class WebDefence : public tessaron::testing::WebTierTest<WebDefence> {
protected:
    WebDefence() : WebTierTest("webdefence") {}
};

// The four pages are chosen to differ in how they are answered: before login, after login, a 404
// for a step number that is not there, and a path the site does not have.
TEST_F(WebDefence, EveryPageCarriesTheHeadersThatKeepItPrivate) {
    Browser bob = NewBrowser();
    const auto login = bob.Get("/login");
    ASSERT_EQ(bob.Login("bob", "bob-pw").status, 303);
    const auto list = bob.Get("/");
    const auto missing = bob.Get("/bin/process/default.asp?pid=99999999");
    const auto unknown = bob.Get("/no/such/path");
    struct Header {
        const char* name;
        const char* value;
    };
    const Header kHeaders[] = {
        {"Cache-Control", "no-store"},
        {"X-Frame-Options", "DENY"},
        {"X-Content-Type-Options", "nosniff"},
        {"Referrer-Policy", "same-origin"},
    };
    // The pages run only the site's own scripts, styles and images: nothing inline, nothing from
    // elsewhere, no eval, and nobody frames them.
    const char* const kPolicy[] = {
        "default-src 'none'", "script-src 'self';",     "style-src 'self';", "img-src 'self';",
        "form-action 'self'", "frame-ancestors 'none'", "base-uri 'none'"};
    for (const auto* page : {&login, &list, &missing, &unknown}) {
        for (const Header& h : kHeaders) EXPECT_EQ(page->Header(h.name), h.value) << h.name;
        // The policy is checked part by part, so the order of its directives is free. The
        // semicolon in "script-src 'self';" matters: with a second source after 'self' the text
        // would no longer match. Searching for "unsafe" covers both 'unsafe-inline' and
        // 'unsafe-eval'.
        const std::string policy = page->Header("Content-Security-Policy");
        for (const char* part : kPolicy) EXPECT_NE(policy.find(part), std::string::npos) << policy;
        EXPECT_EQ(policy.find("unsafe"), std::string::npos) << policy;
        EXPECT_EQ(page->Header("Strict-Transport-Security"), "") << "not over plain HTTP";
    }
    EXPECT_EQ(list.status, 200);
    EXPECT_EQ(missing.status, 404);
}

// The two headers disagree on where the body ends. By Content-Length it is the 4 bytes "0\r\n\r";
// by chunked coding it is the 5 bytes "0\r\n\r\n", after which the GET stands as a request of its
// own.
TEST_F(WebDefence, ABodyFramedTwoWaysIsRefusedAndNothingAfterItIsServed) {
    Browser bob = NewBrowser();
    ASSERT_EQ(bob.Login("bob", "bob-pw").status, 303);
    http::testing::HttpTestClient raw("127.0.0.1", m_tier->Port());
    // A live session's cookie goes into the second request, so that if it were served it would be
    // answered as bob and show up in the reply.
    const std::string cookie = "Cookie: KalumbraWeb=" + bob.Cookie("KalumbraWeb") + "\r\n";
    const std::string reply = raw.SendRaw(
        "POST /login HTTP/1.1\r\nHost: x\r\nContent-Length: 4\r\nTransfer-Encoding: chunked\r\n"
        "\r\n0\r\n\r\nGET / HTTP/1.1\r\nHost: x\r\n" +
        cookie + "\r\n");
    EXPECT_EQ(reply.substr(0, 12), "HTTP/1.1 400");
    // The search starts at 1 to step over the status line at position 0; another "HTTP/1.1" would
    // be the start of a second response.
    EXPECT_EQ(reply.find("HTTP/1.1", 1), std::string::npos) << reply;
}

// With a limit of 3, carol's fourth login ends her first session. Alice's login is there to show
// that the limit counts per account: 3 sessions of carol and 1 of alice make the 4 expected.
TEST_F(WebDefence, AnAccountKeepsAtMostItsSessionsAndTheOldestEnds) {
    StartTier([](web::WebAppOptions& o) { o.config.maxSessionsPerAccount = 3; });
    std::vector<std::unique_ptr<Browser>> browsers;
    for (int i = 0; i < 4; ++i) {
        // Each Browser keeps its own cookies, so four of them logging in to one account make four
        // sessions.
        browsers.push_back(std::make_unique<Browser>(m_tier->Port()));
        ASSERT_EQ(browsers.back()->Login("carol", "carol-pw").status, 303);
    }
    Browser alice = NewBrowser();
    ASSERT_EQ(alice.Login("alice", "alice-pw").status, 303);
    EXPECT_EQ(m_tier->App().SessionCount(), 4u);
    EXPECT_EQ(browsers[0]->Get("/").status, 303) << "the oldest session ended";
    for (size_t i = 1; i < 4; ++i) EXPECT_EQ(browsers[i]->Get("/").status, 200);
    EXPECT_EQ(alice.Get("/").status, 200);
}

// The limit is 60 seconds. After 30 the connection must still be open; after 31 more, 61 in all
// with no request between, it must be closed.
TEST_F(WebDefence, AnIdleSessionGivesItsConnectionBackAndOpensANewOneWhenUsed) {
    StartTier(
        [](web::WebAppOptions& o) { o.config.serverConnectionIdle = std::chrono::seconds(60); });
    Browser bob = NewBrowser();
    ASSERT_EQ(bob.Login("bob", "bob-pw").status, 303);
    // The link is held from here on, so the later checks look at the same object: its connection
    // closes and opens again inside it, and the session is not given another link.
    auto link = m_tier->App().LinkForTesting(bob.Cookie("KalumbraWeb"));
    ASSERT_TRUE(link);
    m_tier->Advance(std::chrono::seconds(30));
    m_tier->App().Housekeeping();
    EXPECT_TRUE(link->Connection().IsConnected());
    m_tier->Advance(std::chrono::seconds(31));
    m_tier->App().Housekeeping();
    EXPECT_FALSE(link->Connection().IsConnected());
    // The next page, a post too, goes on a new connection opened with the trusted key.
    EXPECT_EQ(bob.Get("/me").status, 200);
    EXPECT_TRUE(link->Connection().IsConnected());
    // The connection is idled out a second time so that the post, and not a page before it, is the
    // request that has to open the new one. Its token comes from the /me page fetched above.
    m_tier->Advance(std::chrono::seconds(61));
    m_tier->App().Housekeeping();
    const auto saved = bob.Post("/me", {{"csrf", bob.Csrf()}, {"op", "flags"}, {"out", "0"}});
    EXPECT_EQ(saved.status, 200);
}

// Alice starts the task, its step waits for bob, and carol has no part in it. Whatever carol asks
// about either must look just like a number that was never given out.
TEST_F(WebDefence, AStepOrTaskNotTheUsersAnswersAsOneThatDoesNotExist) {
    const LONG task = World().Start("alice", u"Private");
    // Only its handler may see the step (not even sa may read the task).
    CProcs pending;
    CUser(u"bob").GetMyProcs(World().As("bob"), pending);
    LONG step = -1;
    // If no pending step belongs to the task, step stays -1 and the assertion stops the test
    // before addresses are built from it.
    for (const CProc& p : pending)
        if (p.PRC_TaskID == task) step = p.PRC_ID;
    ASSERT_GT(step, 0);
    Browser carol = NewBrowser();
    ASSERT_EQ(carol.Login("carol", "carol-pw").status, 303);
    // This page gives carol a valid token for the post at the end, so that its 404 comes from the
    // step and not from a refused form.
    ASSERT_EQ(carol.Get("/me").status, 200);
    const auto missing = carol.Get("/bin/process/default.asp?pid=99999999");
    ASSERT_EQ(missing.status, 404);
    const std::string others[] = {
        "/bin/process/default.asp?pid=" + std::to_string(step),
        "/bin/detail/default.asp?pid=" + std::to_string(step),
        "/bin/detail/default.asp?tid=" + std::to_string(task),
        "/bin/trace/default.asp?tid=" + std::to_string(task),
    };
    for (const std::string& target : others) {
        const auto page = carol.Get(target);
        EXPECT_EQ(page.status, 404) << target;
        // The whole body is compared, so the page may not even repeat the number asked for: the
        // targets carry different numbers and must still give identical text.
        EXPECT_EQ(page.body, missing.body) << target;
        EXPECT_EQ(page.body.find("Private"), std::string::npos) << target;
    }
    const auto post = carol.Post("/bin/process/default.asp?pid=" + std::to_string(step),
                                 {{"csrf", carol.Csrf()}, {"op", "pickup"}});
    EXPECT_EQ(post.status, 404);
    EXPECT_EQ(post.body.find("Private"), std::string::npos);
}

// Each refusal is checked twice: in the reply, which must name the limit, and in what kaServer
// holds afterwards, which must be unchanged.
TEST_F(WebDefence, TextsLongerThanTheirColumnsAreRefusedBeforeTheyAreSent) {
    const LONG task = World().Start("alice", u"Leave");
    const LONG step = CurrentStep(task);
    Browser bob = NewBrowser();
    ASSERT_EQ(bob.Login("bob", "bob-pw").status, 303);
    ASSERT_EQ(bob.Get("/me").status, 200);  // for the form's token
    struct Case {
        std::string target;
        http::UrlPairs fields;
        int status;
        const char* says;
    };
    // The lengths 4001 and 101 are one past the limits of 4000 and 100, and 100000 is far past.
    // The last case is short enough but names no account, so it is answered with status 200 and a
    // message on the page, not with 413.
    const Case kCases[] = {
        {"/bin/process/default.asp?pid=" + std::to_string(step),
         {{"op", "process"}, {"action", "Approve"}, {"memo", std::string(100000, 'm')}},
         413,
         "4000"},
        {"/start",
         {{"category", "Web"},
          {"workflow", "Leave"},
          {"action", "Submit"},
          {"memo", std::string(4001, 'm')}},
         413,
         "4000"},
        {"/me", {{"op", "agent"}, {"agent", std::string(101, 'a')}}, 413, "100"},
        {"/me",
         {{"op", "agent"}, {"agent", "nobody-here"}},
         200,
         "There is no account nobody-here"},
    };
    for (const Case& c : kCases) {
        http::UrlPairs fields = c.fields;
        // The token is added when the case is sent, read from the browser at that moment, so the
        // table needs none.
        fields.push_back({"csrf", bob.Csrf(), true});
        const auto reply = bob.Post(c.target, fields);
        EXPECT_EQ(reply.status, c.status) << c.target;
        EXPECT_NE(reply.body.find(c.says), std::string::npos) << reply.body.substr(0, 400);
    }
    // The stored values are read as sa straight from kaServer, not through the web tier, so a page
    // that merely shows the right thing cannot satisfy the check.
    CUser stored;
    stored.Open(World().As("sa"), u"bob");
    EXPECT_EQ(stored.USER_Agent, CString());
    CProc open;
    open.Open(World().As("sa"), static_cast<DWORD>(step));
    EXPECT_FALSE(open.PRC_Finished) << "the refused post was not sent";
    // An existing account is taken as the deputy.
    EXPECT_EQ(bob.Post("/me", {{"csrf", bob.Csrf()}, {"op", "agent"}, {"agent", "carol"}}).status,
              200);
    stored.Open(World().As("sa"), u"bob");
    EXPECT_EQ(stored.USER_Agent, CString(u"carol"));
    // An empty name clears the deputy again, so bob is left as the check above found him.
    bob.Post("/me", {{"csrf", bob.Csrf()}, {"op", "agent"}, {"agent", ""}});
}

// The definitions are written to the server's home and the tier reads them through copies under
// its own home. The test first asks for a secret column, then filters on one, then swaps a copy
// for a link.
TEST_F(WebDefence, ReportsNamingASecretColumnAreRefusedAndCopiesAreNotReadThroughALink) {
    TempFolder data("webdefencereports");
    const std::string dbcn = "Driver=SQLite3;Database=" + (data.Path() / "reports.db").string();
    {
        // The inner block ends the connection before the tier opens the same database file.
        Connection conn;
        conn.Open(CString::FromUtf8(dbcn));
        conn.Execute(u"CREATE TABLE SYS_BPS_USERS (USER_Account TEXT, USER_PWD TEXT)");
        conn.Execute(u"INSERT INTO SYS_BPS_USERS VALUES ('alice', '$argon2id$secret')");
    }
    const fs::path reports = World().Server().Home() / "Reports" / "Secrets";
    fs::create_directories(reports);
    // The temporary stream is destroyed at the end of the statement, which flushes and closes the
    // file before the tier can ask for it.
    std::ofstream(reports / "users.xml")
        << "<report>\n<title>Accounts</title>\n<table>SYS_BPS_USERS</table>\n"
           "<displayField displayName=\"Account\">USER_Account</displayField>\n"
           "<displayField displayName=\"Verifier\">SYS_BPS_USERS.user_pwd</displayField>\n"
           "<language>EN</language>\n</report>\n";
    std::ofstream(reports / "names.xml")
        << "<report>\n<title>Names</title>\n<table>SYS_BPS_USERS</table>\n"
           "<displayField displayName=\"Account\">USER_Account</displayField>\n"
           "<language>EN</language>\n</report>\n";
    StartTier({}, dbcn);
    Browser alice = NewBrowser();
    ASSERT_EQ(alice.Login("alice", "alice-pw").status, 303);
    const auto refused = alice.Get("/Report.asp?xmlfile=Secrets/users.xml");
    EXPECT_EQ(refused.status, 400);
    // The definition writes the column as SYS_BPS_USERS.user_pwd and the refusal names USER_PWD,
    // so neither the table prefix nor lower case gets a column past the check.
    EXPECT_NE(refused.body.find("USER_PWD"), std::string::npos) << refused.body;
    EXPECT_EQ(refused.body.find("argon2id"), std::string::npos);
    // No row has the value x in USER_PWD, so a filter that took effect would empty the list.
    // Alice's row still being there shows it was dropped; otherwise the rows shown would tell a
    // reader about the hidden value.
    const auto names = alice.Get("/Report.asp?xmlfile=Secrets/names.xml&sys_filter_USER_PWD=x");
    EXPECT_EQ(names.status, 200);
    EXPECT_NE(names.body.find(">alice<"), std::string::npos) << "the filter on it is ignored";

    // The tier's copy of a definition replaced by a link to a file of someone else's choosing.
    const fs::path outside = data.Path() / "planted.xml";
    std::ofstream(outside) << "<report>\n<title>Planted</title>\n<table>SYS_BPS_USERS</table>\n"
                              "<displayField displayName=\"A\">USER_Account</displayField>\n"
                              "</report>\n";
    // The request for names.xml just above made this copy. It has to be removed first, because
    // create_symlink fails when the path exists.
    const fs::path copy = m_home.Path() / "Reports" / "Secrets" / "names.xml";
    fs::remove(copy);
    fs::create_symlink(outside, copy);
    const auto linked = alice.Get("/Report.asp?xmlfile=Secrets/names.xml");
    // Only the absence of the planted title is required; the test leaves open whether the tier
    // answers with a fresh copy or an error.
    EXPECT_EQ(linked.body.find("Planted"), std::string::npos) << linked.body;
}

TEST_F(WebDefence, AStrangerAtTheSameAddressDoesNotKeepOutABrowserThatLoggedInBefore) {
    Browser alice = NewBrowser();
    ASSERT_EQ(alice.Login("alice", "alice-pw").status, 303);
    EXPECT_FALSE(alice.Cookie("TessaronKnown").empty());
    Browser stranger = NewBrowser();
    // Odd turns guess for alice and even ones for carol, 12 and 13 wrong passwords, all from the
    // one loopback address that the real alice also uses.
    for (int i = 0; i < 25; ++i) stranger.Login(i % 2 ? "alice" : "carol", "guess");
    // The password is right here and the answer is still 429, so the wait applies before a correct
    // login can succeed. Alice's own browser gets in on the next line because it holds the
    // TessaronKnown cookie from her earlier login.
    EXPECT_EQ(NewBrowser().Login("alice", "alice-pw").status, 429) << "an unknown browser waits";
    EXPECT_EQ(alice.Login("alice", "alice-pw").status, 303);
    EXPECT_EQ(alice.Get("/").status, 200);
}

TEST_F(WebDefence, ASessionEndsWhenItsAccountsPasswordChangesElsewhere) {
    // Both ways the session can learn it: on its open connection, and when it opens a new one.
    for (const bool idle : {false, true}) {
        // Each pass starts a new tier, so the second does not inherit sessions from the first.
        StartTier([](web::WebAppOptions& o) {
            o.config.serverConnectionIdle = std::chrono::seconds(60);
        });
        Browser dave = NewBrowser();
        ASSERT_EQ(dave.Login("dave", "dave-pw").status, 303);
        ASSERT_EQ(dave.Get("/").status, 200);
        // In the idle pass the connection is already closed when the password changes, so the
        // session can learn of it only when it tries to open another.
        if (idle) {
            m_tier->Advance(std::chrono::seconds(61));
            m_tier->App().Housekeeping();
        }
        // The change is made as sa directly on kaServer; the tier is not told and must find out
        // from the server.
        CUser(u"dave").SetPassword(World().As("sa"), u"dave-pw2");
        const auto ended = dave.Get("/");
        EXPECT_EQ(ended.status, 303) << idle;
        EXPECT_EQ(ended.Header("Location"), "/login?ended=1") << idle;
        EXPECT_NE(dave.Get("/login?ended=1").body.find("Your session has ended"),
                  std::string::npos);
        EXPECT_EQ(dave.Get("/").status, 303) << "never reopened";
        EXPECT_EQ(dave.Login("dave", "dave-pw2").status, 303);
        EXPECT_EQ(dave.Get("/").status, 200);
        // The old password is put back because the next pass logs in with it.
        CUser(u"dave").SetPassword(World().As("sa"), u"dave-pw");
    }
}

// The session that changes its own password goes on: on its open connection, and on the one it
// opens after it idled (under the account's new credentials); another session of the account
// ends, as when the password changes elsewhere.
TEST_F(WebDefence, ASessionThatChangesItsOwnPasswordGoesOn) {
    StartTier(
        [](web::WebAppOptions& o) { o.config.serverConnectionIdle = std::chrono::seconds(60); });
    Browser carol = NewBrowser();
    ASSERT_EQ(carol.Login("carol", "carol-pw").status, 303);
    Browser elsewhere = NewBrowser();
    // This second session of carol's has no part in the change and is the one expected to end.
    ASSERT_EQ(elsewhere.Login("carol", "carol-pw").status, 303);
    ASSERT_EQ(carol.Get("/me").status, 200);
    const auto changed = carol.Post("/me", {{"csrf", carol.Csrf()},
                                            {"op", "password"},
                                            {"current", "carol-pw"},
                                            {"new", "carol-pw2"},
                                            {"repeat", "carol-pw2"}});
    ASSERT_EQ(changed.status, 200);
    EXPECT_NE(changed.body.find("Saved."), std::string::npos) << changed.body;
    EXPECT_EQ(carol.Get("/").status, 200);
    auto link = m_tier->App().LinkForTesting(carol.Cookie("KalumbraWeb"));
    ASSERT_TRUE(link);
    m_tier->Advance(std::chrono::seconds(61));
    m_tier->App().Housekeeping();
    EXPECT_FALSE(link->Connection().IsConnected());
    // Opening a new connection succeeds only if the session took over the new credentials when it
    // changed the password; with those from its login it would end like the other one.
    EXPECT_EQ(carol.Get("/").status, 200) << "reopened under the new credentials";
    EXPECT_TRUE(link->Connection().IsConnected());
    const auto ended = elsewhere.Get("/");
    EXPECT_EQ(ended.Header("Location"), "/login?ended=1");
    EXPECT_EQ(NewBrowser().Login("carol", "carol-pw2").status, 303);
}

// A wrong password for an account that exists and any password for one that does not: the tier
// asks kaServer the same, one login request each, and does no work of its own besides, so that
// the time of the answer tells nothing about which accounts exist. (A stand-in for kaServer that
// knows only alice records what the tier asks.)
TEST(WebLoginWork, AnUnknownAccountIsAskedAsAWrongPasswordIs) {
    using tessaron::testing::ScriptedServer;
    tessaron::testing::ScriptedServer server(
        [](const CPackage& request) -> std::optional<CPackage> {
            const CString account = request.m_Blocks.GetSize() > 0
                                        ? request.m_Blocks[0].m_Fields.GetAt(0).GetString()
                                        : CString();
            switch (request.m_nCode) {
                case 0x399960:  // kLogin: kaServer checks the password, refused for both
                    return tessaron::testing::ErrorReply(0xC0021001, u"refused");
                case 0x399962:  // kLoginTrusted: alice exists
                    // This is the one answer that differs between the two accounts. A tier that
                    // went on to ask it would gain a way to tell them apart, and the extra request
                    // would show in the recorded codes.
                    if (account == CString(u"alice"))
                        return tessaron::testing::ReplyWith(0x399999, CUser(u"alice"));
                    return tessaron::testing::ErrorReply(0xC0021001, u"refused");
                case 0x100107:  // CheckPassword: wrong
                    return tessaron::testing::Reply(0x399998);
                default:
                    return tessaron::testing::Reply(0x399999);
            }
        });
    TempFolder home{"weblogin"};
    web::WebAppOptions options;
    options.config.serverPort = server.Port();
    options.config.home = home.Path().string();
    // With a trusted key set, the trusted login is open to the tier, so its absence from the
    // record means something.
    options.trustedKey = "key";
    web::WebApp app(options);
    // The server is declared after the app whose handlers it runs, so it is destroyed first.
    http::HttpServer http({});
    app.Register(http);
    http.Start();
    std::vector<std::vector<LONG>> asked;
    for (const char* account : {"alice", "nobody"}) {
        const size_t before = server.Requests().size();
        Browser browser(http.Port());
        EXPECT_EQ(browser.Login(account, "guess").status, 200) << account;
        std::vector<LONG> codes;
        const auto requests = server.Requests();
        for (size_t i = before; i < requests.size(); ++i) codes.push_back(requests[i].m_nCode);
        asked.push_back(codes);
    }
    // The list must hold exactly one code, so an additional request fails the test as surely as a
    // different one.
    EXPECT_EQ(asked[0], std::vector<LONG>{0x399960});
    EXPECT_EQ(asked[1], asked[0]);
    http.Stop();
}

// ClientAddress is called directly on a request built by hand, so no server has to run and the
// peer can be whatever the case needs.
TEST(WebClientAddress, ForwardedForIsBelievedOnlyFromATrustedProxy) {
    web::WebAppOptions options;
    options.config.trustedProxies = {"10.0.0.1", "10.0.0.2"};
    web::WebApp app(options);
    struct Case {
        const char* peer;
        std::vector<const char*> forwarded;
        const char* address;
    };
    const Case kCases[] = {
        {"192.0.2.7", {}, "192.0.2.7"},
        {"192.0.2.7", {"198.51.100.1"}, "192.0.2.7"},  // a browser cannot name itself
        {"10.0.0.1", {}, "10.0.0.1"},
        {"10.0.0.1", {"198.51.100.1"}, "198.51.100.1"},
        {"10.0.0.1", {"6.6.6.6, 198.51.100.1"}, "198.51.100.1"},  // what the browser added is left
        {"10.0.0.1", {"6.6.6.6", "198.51.100.1, 10.0.0.2"}, "198.51.100.1"},
        {"10.0.0.1", {"not-an-address"}, "10.0.0.1"},
        {"10.0.0.1", {"::ffff:198.51.100.9"}, "198.51.100.9"},
    };
    for (const Case& c : kCases) {
        http::HttpRequest request;
        request.peer = c.peer;
        // Each value becomes a header line of its own, since a proxy may add a line as well as
        // extend one.
        for (const char* value : c.forwarded) request.headers.push_back({"X-Forwarded-For", value});
        EXPECT_EQ(app.ClientAddress(request), c.address) << c.peer;
    }
}

// A loopback relay between the tier and kaServer that can cut a link once it has read the tier's
// next request, without passing it on: the server never sees that request.
class CuttingRelay {
public:
    explicit CuttingRelay(unsigned serverPort) : m_serverPort(static_cast<in_port_t>(serverPort)) {
        m_listener = ::socket(AF_INET, SOCK_STREAM, 0);
        // Port 0 lets the system pick a free port; getsockname below reads back which one it was.
        sockaddr_in address = Loopback(0);
        if (m_listener < 0 ||
            ::bind(m_listener, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
            ::listen(m_listener, 16) != 0)
            throw std::runtime_error("relay: cannot listen");
        socklen_t size = sizeof address;
        ::getsockname(m_listener, reinterpret_cast<sockaddr*>(&address), &size);
        m_port = ntohs(address.sin_port);
        // The thread starts last, when the listener is ready and the members it uses are
        // constructed.
        m_accepting = std::thread([this] { Accept(); });
    }
    ~CuttingRelay() {
        // The order matters. The flag lets the pumps leave their loops, and the shutdown wakes the
        // blocked accept. Only after the accepting thread is joined is the descriptor closed and
        // the list of pumps final.
        m_stop = true;
        ::shutdown(m_listener, SHUT_RDWR);
        m_accepting.join();
        ::close(m_listener);
        std::lock_guard<std::mutex> lock(m_mutex);
        // Pumps never take the mutex, so joining them while holding it cannot deadlock.
        for (std::thread& pump : m_pumps) pump.join();
    }
    CuttingRelay(const CuttingRelay&) = delete;
    CuttingRelay& operator=(const CuttingRelay&) = delete;

    std::uint16_t Port() const { return m_port; }
    // The next bytes the tier sends on any link end that link instead of reaching the server.
    void CutNextRequest() { m_cut = true; }

private:
    static sockaddr_in Loopback(in_port_t port) {
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        address.sin_port = htons(port);
        return address;
    }
    void Accept() {
        for (;;) {
            const int tier = ::accept(m_listener, nullptr, nullptr);
            if (tier < 0) return;  // the listener was shut down
            const int server = ::socket(AF_INET, SOCK_STREAM, 0);
            const sockaddr_in address = Loopback(m_serverPort);
            // When the server cannot be reached, the tier's side is closed and the relay goes on
            // accepting, so one failed link does not end the rest.
            if (server < 0 || ::connect(server, reinterpret_cast<const sockaddr*>(&address),
                                        sizeof address) != 0) {
                ::close(tier);
                if (server >= 0) ::close(server);
                continue;
            }
            std::lock_guard<std::mutex> lock(m_mutex);
            // The two descriptors are captured by value because they are locals of this turn of
            // the loop; the pump owns them from here and closes them.
            m_pumps.emplace_back([this, tier, server] { Pump(tier, server); });
        }
    }
    // One thread serves both directions of a link. Index 0 is the tier and 1 the server, so 1 - i
    // is the other end.
    void Pump(int tier, int server) {
        pollfd ends[2] = {{tier, POLLIN, 0}, {server, POLLIN, 0}};
        std::vector<char> buffer(64 * 1024);
        bool open = true;
        while (open && !m_stop) {
            // The wait is at most 50 ms, so a silent link still notices m_stop. A timeout or an
            // interrupted call just goes round again.
            if (::poll(ends, 2, 50) <= 0) continue;
            for (int i = 0; i < 2 && open; ++i) {
                // A hang-up or error counts as well as data: the read then returns 0 or fails, and
                // that ends the link.
                if (ends[i].revents == 0) continue;
                const ssize_t got = ::read(ends[i].fd, buffer.data(), buffer.size());
                // The order of the tests keeps a cut from being wasted: a closing link or bytes
                // from the server do not use it up. The exchange clears the flag as it reads it,
                // so one call of CutNextRequest ends one link. The bytes already read are then
                // dropped, because WriteAll is not reached.
                open = got > 0 && !(i == 0 && m_cut.exchange(false)) &&
                       WriteAll(ends[1 - i].fd, buffer.data(), static_cast<std::size_t>(got));
            }
        }
        ::close(tier);
        ::close(server);
    }
    static bool WriteAll(int fd, const char* data, std::size_t size) {
        while (size > 0) {
            // A send may take only part of the data, hence the loop. MSG_NOSIGNAL turns a write to
            // a closed link into an error return; otherwise SIGPIPE would end the test program.
            const ssize_t sent = ::send(fd, data, size, MSG_NOSIGNAL);
            if (sent <= 0) return false;
            data += sent;
            size -= static_cast<std::size_t>(sent);
        }
        return true;
    }

    in_port_t m_serverPort;
    int m_listener = -1;
    std::uint16_t m_port = 0;
    std::atomic<bool> m_stop{false};
    // Set by the test's thread and taken by whichever pump reads from the tier first, hence
    // atomic.
    std::atomic<bool> m_cut{false};
    std::thread m_accepting;
    // Guards m_pumps, which the accepting thread extends.
    std::mutex m_mutex;
    std::vector<std::thread> m_pumps;
};

TEST_F(WebDefence, ALinkLostInTheMiddleOfAPostSaysTheActionMayNotHaveRun) {
    CuttingRelay relay(World().Port());
    // Only the tier goes through the relay, which passes everything on until a cut is asked for,
    // so login and the first page work as usual.
    StartTier([&relay](web::WebAppOptions& o) { o.config.serverPort = relay.Port(); });
    Browser bob = NewBrowser();
    ASSERT_EQ(bob.Login("bob", "bob-pw").status, 303);
    ASSERT_EQ(bob.Get("/me").status, 200);

    // A page that only reads is asked again on a new link and answered.
    relay.CutNextRequest();
    EXPECT_EQ(bob.Get("/me").status, 200);

    // A post is never sent twice: the server may have done it, so the browser is sent to the
    // page as it now is, which says so.
    relay.CutNextRequest();
    // The relay dropped this post, but the tier sees only a lost link, which looks the same
    // whether the server acted or not. It therefore cannot claim either outcome.
    const auto lost = bob.Post("/me", {{"csrf", bob.Csrf()}, {"op", "flags"}, {"out", "0"}});
    EXPECT_EQ(lost.status, 303);
    // The 303 makes the browser fetch the page with a GET, so reloading it does not send the form
    // again.
    EXPECT_EQ(lost.Header("Location"), "/me?lost=1");
    const auto reloaded = bob.Get(lost.Header("Location"));
    EXPECT_EQ(reloaded.status, 200);
    EXPECT_NE(reloaded.body.find("may or may not have been saved"), std::string::npos)
        << reloaded.body;

    // The session goes on over a new link.
    EXPECT_EQ(bob.Get("/me").status, 200);
    // The same form as the lost one now goes through, as the cut was used up by the earlier post.
    const auto saved = bob.Post("/me", {{"csrf", bob.Csrf()}, {"op", "flags"}, {"out", "0"}});
    EXPECT_EQ(saved.status, 200);
}

}  // namespace
