// Notice mails and their links, end to end over a kaServer program, a real SMTP server (a sink) and
// the web tier: a step's notice and a task's end notice are sent, and every link in them is
// followed as it is written, without a session (to the login page and back to the link) and with
// one, with and without a path prefix, under every form of public address, by the user the mail
// was sent to, who may not read the workflow; and, with the texts a new installation has, what the
// mails say; on SQLite and PostgreSQL.
#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "foundation/client/Instances.h"
#include "foundation/client/User.h"
#include "platform/db/testing/TestDatabases.h"
#include "platform/fs/testing/TempFolder.h"
#include "platform/http/UrlCode.h"
#include "platform/mail/testing/SmtpSink.h"
#include "tests/web/testing/WebWorld.h"

namespace {

using namespace tessaron;
using namespace tessaron::client;
using tessaron::testing::Browser;
using tessaron::testing::InputValue;
using tessaron::testing::ServerProcessOptions;
using tessaron::testing::TempFolder;
using tessaron::testing::WebServerWorld;
using tessaron::testing::WebTier;

// The notice texts carry the two links: a new step's both, a task's end the one to its page.
const char kNewStepBody[] =
    "UPDATE SYS_BPS_SYSSETTINGS SET SETTING_VALUE=N'Open: <%=mailOpenFormProcLink%> Show: "
    "<%=mailShowFormLink%>' WHERE SETTING_CODE=202";
const char kApprovedBody[] =
    "UPDATE SYS_BPS_SYSSETTINGS SET SETTING_VALUE=N'Done: <%=mailShowFormLink%>' WHERE "
    "SETTING_CODE=204";

// The addresses of the links in an HTML mail body, in order.
std::vector<std::string> Links(const std::string& body) {
    std::vector<std::string> links;
    const std::regex href("href=\"([^\"]*)\"");
    for (auto it = std::sregex_iterator(body.begin(), body.end(), href);
         it != std::sregex_iterator(); ++it)
        links.push_back(std::regex_replace((*it)[1].str(), std::regex("&amp;"), "&"));
    return links;
}

// The target a browser sends for an address: its path and query.
std::string TargetOf(const std::string& link) {
    const size_t host = link.find("://");
    const size_t path = link.find('/', host == std::string::npos ? 0 : host + 3);
    return path == std::string::npos ? "/" : link.substr(path);
}

class NoticeMailLinks : public ::testing::TestWithParam<DbBackend> {
protected:
    void SetUp() override {
        if (GetParam() == DbBackend::PostgreSQL && !tessaron::testing::PgAvailable())
            GTEST_SKIP() << tessaron::testing::PgSkipReason();
        if (!m_sink.Ok()) GTEST_SKIP() << "no SMTP sink: " << m_sink.Error();
        ServerProcessOptions options;
        if (GetParam() == DbBackend::PostgreSQL) {
            m_database = std::make_unique<tessaron::testing::TempDatabase>(DbBackend::PostgreSQL);
            options.connectionString = m_database->ConnectionString().ToUtf8();
        }
        options.profileLines = {"[TessaronMail]", "Server=127.0.0.1",
                                "Port=" + std::to_string(m_sink.Port()),
                                "Sender=workflow@example.test"};
        if (!m_defaultTexts) options.setupSql = {kNewStepBody, kApprovedBody};
        m_world = std::make_unique<WebServerWorld>(options);
        for (const char16_t* account : {u"alice", u"bob"}) {
            CUser user;
            user.Open(m_world->As("sa"), account);
            user.USER_Email = CString(account) + u"@example.test";
            user.Update(m_world->As("sa"));
        }
        // Everyone may start Web\Mailed, nobody may read it: bob sees its tasks as the handler
        // of their Review step, alice as their initiator.
        m_world->SaveFormFlow(u"Mailed", u"", u"", 0x1, false, true, true);
    }

    // The step of the task waiting for the account (not even sa may read the task).
    LONG PendingStepOf(const std::string& account, LONG task) {
        CProcs pending;
        CUser(CString::FromUtf8(account)).GetMyProcs(m_world->As(account), pending);
        for (const CProc& p : pending)
            if (p.PRC_TaskID == task) return p.PRC_ID;
        ADD_FAILURE() << "no step of task " << task << " waits for " << account;
        return -1;
    }

    // The next mail to `to` that arrives (within a minute).
    tessaron::testing::ReceivedMail NextMail(const std::string& to, size_t& seen) {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::minutes(1);
        while (std::chrono::steady_clock::now() < deadline) {
            const auto mails = m_sink.Received();
            size_t count = 0;
            for (const auto& mail : mails) {
                if (mail.rcptTo.empty() || mail.rcptTo[0] != to) continue;
                if (++count > seen) {
                    seen = count;
                    return mail;
                }
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        ADD_FAILURE() << "no mail to " << to;
        return {};
    }
    // The links of the next mail to `to`.
    std::vector<std::string> NextMailLinks(const std::string& to, size_t& seen) {
        return Links(NextMail(to, seen).Body());
    }

    // Follows the link as a browser without a session does: to the login page, which sends the
    // browser back to the link once the user has signed in; the page then opens.
    void FollowSignedOut(std::uint16_t port, const std::string& prefix, const std::string& link,
                         const std::string& account, const std::string& clean) {
        Browser browser(port);
        auto reply = browser.Get(TargetOf(link));
        if (reply.status == 301) {  // a doubled "/": the clean address first
            EXPECT_EQ(reply.Header("Location"), clean) << link;
            reply = browser.Get(reply.Header("Location"));
        }
        ASSERT_EQ(reply.status, 303) << link;
        const std::string login = reply.Header("Location");
        ASSERT_EQ(login.rfind(prefix + "/login?next=", 0), 0u) << login;
        const auto form = browser.Get(login);
        ASSERT_EQ(form.status, 200);
        const std::string next = InputValue(form.body, "next");
        EXPECT_EQ(next, clean);
        const auto signedIn = browser.Login(account, account + "-pw", next, prefix);
        ASSERT_EQ(signedIn.status, 303);
        EXPECT_EQ(signedIn.Header("Location"), clean);
        const auto page = browser.Get(signedIn.Header("Location"));
        EXPECT_EQ(page.status, 200) << link;
        EXPECT_NE(page.body.find("Mailed"), std::string::npos) << page.body;
        EXPECT_EQ(browser.Get(clean).status, 200) << "with the session: " << link;
    }

    // The notice texts as a new installation has them, instead of the test's own.
    bool m_defaultTexts = false;
    tessaron::testing::SmtpSink m_sink;
    std::unique_ptr<tessaron::testing::TempDatabase> m_database;
    std::unique_ptr<WebServerWorld> m_world;
};

TEST_P(NoticeMailLinks, EveryLinkOpensForItsAddresseeUnderEveryFormOfPublicAddress) {
    struct Base {
        const char* name;
        const char* prefix;
        // The public address an administrator types on the settings page ("{}" is the port);
        // empty: none, the address served (with its closing "/") is what kaServer is told.
        const char* typed;
    } const kBases[] = {
        {"the served address", "", ""},
        {"the served address under a prefix", "/Kalumbra", ""},
        {"typed without the closing /", "/Kalumbra", "http://127.0.0.1:{}/Kalumbra"},
        {"typed with two closing /", "/Kalumbra", "http://127.0.0.1:{}/Kalumbra//"},
    };
    size_t bobSeen = 0, aliceSeen = 0;
    for (const Base& b : kBases) {
        SCOPED_TRACE(b.name);
        TempFolder home{"webmail"};
        const std::string profile = (home.Path() / "tessaron-web.ini").string();
        WebTier tier(*m_world, home.Path().string(), {}, b.prefix,
                     [&](web::WebAppOptions& options) { options.profilePath = profile; });
        const std::string port = std::to_string(tier.Port());
        const std::string site = "http://127.0.0.1:" + port + b.prefix;
        if (*b.typed) {
            std::string typed = b.typed;
            typed.replace(typed.find("{}"), 2, port);
            Browser dave(tier.Port());
            ASSERT_EQ(dave.Login("dave", "dave-pw", {}, b.prefix).status, 303);
            ASSERT_EQ(dave.Get(std::string(b.prefix) + "/me").status, 200);
            const auto saved = dave.Post(std::string(b.prefix) + "/admin/baseurl",
                                         {{"csrf", dave.Csrf()}, {"url", typed}});
            ASSERT_NE(saved.body.find("Saved."), std::string::npos) << saved.body;
        }

        const LONG task = m_world->Start("alice", u"Mailed");
        const std::string step = std::to_string(PendingStepOf("bob", task));
        const std::vector<std::string> links = NextMailLinks("bob@example.test", bobSeen);
        ASSERT_EQ(links.size(), 2u);
        EXPECT_EQ(links[0], site + "/bin/process/default.asp?pid=" + step);
        EXPECT_EQ(links[1], site + "/bin/detail/default.asp?pid=" + step);
        for (const std::string& link : links)
            FollowSignedOut(tier.Port(), b.prefix, link, "bob", TargetOf(link));
        // A link of a mail sent before links were joined with one "/" opens all the same.
        const std::string doubled = site + "//bin/process/default.asp?pid=" + step;
        FollowSignedOut(tier.Port(), b.prefix, doubled, "bob", TargetOf(links[0]));

        // Another user may open neither page.
        Browser carol(tier.Port());
        ASSERT_EQ(carol.Login("carol", "carol-pw", {}, b.prefix).status, 303);
        for (const std::string& link : links)
            EXPECT_EQ(carol.Get(TargetOf(link)).status, 404) << link;

        // Bob approves on the page his link opened; alice's mail links the ended task's page.
        Browser bob(tier.Port());
        ASSERT_EQ(bob.Login("bob", "bob-pw", TargetOf(links[0]), b.prefix).status, 303);
        ASSERT_EQ(bob.Get(TargetOf(links[0])).status, 200);
        const auto approved = bob.Post(
            TargetOf(links[0]), {{"csrf", bob.Csrf()}, {"op", "process"}, {"action", "Approve"}});
        ASSERT_EQ(approved.status, 303) << approved.body;
        const std::vector<std::string> done = NextMailLinks("alice@example.test", aliceSeen);
        ASSERT_EQ(done.size(), 1u);
        EXPECT_EQ(done[0], site + "/bin/detail/default.asp?tid=" + std::to_string(task));
        FollowSignedOut(tier.Port(), b.prefix, done[0], "alice", TargetOf(done[0]));
    }
}

class DefaultNoticeTexts : public NoticeMailLinks {
protected:
    DefaultNoticeTexts() { m_defaultTexts = true; }
};

// With the texts a new installation has, bob's mail names the workflow, the step, the task and
// alice, and its link opens the step for him; alice's mail at the end names the task and links
// its page.
TEST_P(DefaultNoticeTexts, NameTheTaskAndLinkTheStepForItsAddressee) {
    TempFolder home{"webmail"};
    WebTier tier(*m_world, home.Path().string());
    const std::string site = "http://127.0.0.1:" + std::to_string(tier.Port());
    CUser alice;
    alice.Open(m_world->As("sa"), u"alice");
    const std::string initiator =
        CString(alice.USER_DspName.IsEmpty() ? alice.USER_Account : alice.USER_DspName).ToUtf8();

    const LONG task = m_world->Start("alice", u"Mailed");
    const std::string number = "#" + std::to_string(task);
    const std::string step = std::to_string(PendingStepOf("bob", task));
    size_t bobSeen = 0, aliceSeen = 0;
    const auto toBob = NextMail("bob@example.test", bobSeen);
    const std::string subject = toBob.Header("Subject");
    for (const std::string& fact : {std::string("Mailed"), number, std::string("Review")})
        EXPECT_NE(subject.find(fact), std::string::npos) << fact << " in " << subject;
    const std::string body = toBob.Body();
    for (const std::string& fact : {std::string("Workflow: Mailed"), "Task: " + number,
                                    std::string("Step: Review"), "Started by: " + initiator})
        EXPECT_NE(body.find(fact), std::string::npos) << fact << " in " << body;
    const std::vector<std::string> links = Links(body);
    ASSERT_EQ(links.size(), 1u) << body;
    EXPECT_EQ(links[0], site + "/bin/process/default.asp?pid=" + step);
    FollowSignedOut(tier.Port(), "", links[0], "bob", TargetOf(links[0]));

    Browser bob(tier.Port());
    ASSERT_EQ(bob.Login("bob", "bob-pw", TargetOf(links[0])).status, 303);
    ASSERT_EQ(bob.Get(TargetOf(links[0])).status, 200);
    const auto approved = bob.Post(
        TargetOf(links[0]), {{"csrf", bob.Csrf()}, {"op", "process"}, {"action", "Approve"}});
    ASSERT_EQ(approved.status, 303) << approved.body;
    const auto toAlice = NextMail("alice@example.test", aliceSeen);
    EXPECT_EQ(toAlice.Header("Subject"), "Task approved: Mailed " + number);
    const std::vector<std::string> done = Links(toAlice.Body());
    ASSERT_EQ(done.size(), 1u) << toAlice.Body();
    EXPECT_EQ(done[0], site + "/bin/detail/default.asp?tid=" + std::to_string(task));
    FollowSignedOut(tier.Port(), "", done[0], "alice", TargetOf(done[0]));
}

INSTANTIATE_TEST_SUITE_P(Backends, DefaultNoticeTexts,
                         ::testing::Values(DbBackend::SQLite, DbBackend::PostgreSQL),
                         tessaron::testing::BackendTestName);

INSTANTIATE_TEST_SUITE_P(Backends, NoticeMailLinks,
                         ::testing::Values(DbBackend::SQLite, DbBackend::PostgreSQL),
                         tessaron::testing::BackendTestName);

}  // namespace
