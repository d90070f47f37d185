// The web tier's routes over a real loopback kaServer program, driven by an HTTP client: logins
// (right, wrong, unknown, sa, delays), the session cookie and forged ones, CSRF, expiry, the work
// list's paging, starting, picking up, giving back and processing steps, tracing, reports on a
// database of their own, and the settings page.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <regex>
#include <string>

#include "foundation/client/Form.h"
#include "foundation/client/Group.h"
#include "foundation/client/Instances.h"
#include "foundation/client/User.h"
#include "platform/db/Database.h"
#include "platform/fs/testing/TempFolder.h"
#include "platform/time/OleDateTime.h"
#include "platform/variant/ComVariant.h"
#include "tests/web/testing/WebTierTest.h"
#include "tests/web/testing/WebWorld.h"

namespace {

namespace fs = std::filesystem;
using namespace tessaron;
using namespace tessaron::client;
using tessaron::testing::Browser;
using tessaron::testing::Count;
using tessaron::testing::InputValue;
using tessaron::testing::TempFolder;
using tessaron::testing::WebServerWorld;
using tessaron::testing::WebTier;

// Every refused login has to show this one text, so that the reply does not tell an unknown
// account from a wrong password. The test looks for it word for word, so a change of the login
// page's wording has to be made here as well.
constexpr char kLoginFailed[] = "The account or the password is wrong.";

// One kaServer for the whole suite: starting one is the slow part. Each test makes its own web
// tier and uses its own tasks.
class WebRoutes : public tessaron::testing::WebTierTest<WebRoutes> {
protected:
    // World(), NewBrowser(), CurrentStep(), m_tier and m_home, which the tests below use, come
    // from this base. Because the server is shared, rows made by one test can be there for the
    // next: tests therefore find their own tasks by id, or check a lower bound where other tasks
    // may add to a count.
    WebRoutes() : WebTierTest("webhome") {}
};

// Each case signs in from a browser of its own, so no cookie of an earlier case can open a page.
// The request for / afterwards is the real proof: 200 with a session, 303 without one.
TEST_F(WebRoutes, LoginAdmitsTheRightPasswordOnlyAndTheCookieHoldsAnOpaqueId) {
    struct Case {
        const char* name;
        std::string account;
        std::string password;
        bool admitted;
    };
    // The rows for sa show that only its own password counts: neither another account's password
    // under the name in capitals nor the key that programs present to kaServer signs it in.
    // Failures are spread over several names, so the delay after repeated failures, tested further
    // below, does not come into play here.
    const Case cases[] = {
        {"right", "alice", "alice-pw", true},
        {"wrong", "alice", "nope", false},
        {"unknown", "nobody", "alice-pw", false},
        {"sa with its password", "sa", World().SaPassword(), true},
        {"sa with another", "SA", "alice-pw", false},
        {"sa with the trusted key", "sa", tessaron::testing::ServerProcess::kTrustedKey, false},
        {"empty", "", "", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Browser browser = NewBrowser();
        const auto reply = browser.Login(c.account, c.password);
        // SetCookie gives the header's text with its attributes, Cookie the bare value the browser
        // keeps. The attributes are therefore looked for in the first and the id is matched
        // against the second.
        const std::string cookie = reply.SetCookie("KalumbraWeb");
        if (c.admitted) {
            EXPECT_EQ(reply.status, 303);
            EXPECT_EQ(reply.Header("Location"), "/");
            // regex_match has to cover the whole value: exactly 64 lower-case hex digits. An
            // account name or any other text put beside the id would fail here.
            EXPECT_TRUE(
                std::regex_match(browser.Cookie("KalumbraWeb"), std::regex("[0-9a-f]{64}")));
            EXPECT_NE(cookie.find("; HttpOnly"), std::string::npos) << cookie;
            EXPECT_NE(cookie.find("SameSite=Lax"), std::string::npos) << cookie;
            // A cookie marked Secure goes back over https only, so on this plain HTTP tier the
            // mark would lose the session at the next request. The TLS test of the program checks
            // the opposite case.
            EXPECT_EQ(cookie.find("Secure"), std::string::npos) << "not over plain HTTP";
            EXPECT_EQ(cookie.find("Expires"), std::string::npos) << "ends with the browser";
            const auto page = browser.Get("/");
            EXPECT_EQ(page.status, 200);
            EXPECT_NE(page.body.find("Pending steps"), std::string::npos);
        } else {
            // One text for every failure, and no session.
            EXPECT_EQ(reply.status, 200);
            // A refused login shows the login page again with status 200, while an admitted one
            // redirects with 303. Other tests rely on this difference: a 200 from Login means that
            // the password was not taken.
            EXPECT_NE(reply.body.find(kLoginFailed), std::string::npos);
            EXPECT_EQ(cookie, "");
            EXPECT_EQ(browser.Get("/").status, 303);
        }
    }
    // Every login gets a new id; the one the browser came with ends.
    Browser browser = NewBrowser();
    browser.Login("alice", "alice-pw");
    const std::string first = browser.Cookie("KalumbraWeb");
    // The second login is sent with the first cookie still in the browser, which is the case where
    // a tier could be tempted to keep the old id.
    browser.Login("alice", "alice-pw");
    EXPECT_NE(browser.Cookie("KalumbraWeb"), first);
    Browser stale = NewBrowser();
    // The first browser now holds the new id, so the old one has to be presented by another
    // browser to show that its session has ended and is not merely replaced in the cookie.
    stale.SetCookie("KalumbraWeb", first);
    EXPECT_EQ(stale.Get("/").status, 303);
}

// After a login the browser goes to the page named by next, but only if that page is on this site;
// with anything else the login still succeeds and leads to the work list at "/".
TEST_F(WebRoutes, NextMustBeAPathOfThisSite) {
    struct Case {
        const char* next;
        const char* location;
    };
    // Only the first value is a plain local path. Two leading slashes begin another host's
    // address, and browsers read a backslash after the first slash as a second slash, so the last
    // row must be turned away just like the second.
    const Case cases[] = {
        {"/bin/trace/default.asp?tid=1", "/bin/trace/default.asp?tid=1"},
        {"//evil.example/", "/"},
        {"https://evil.example/", "/"},
        {"/\\evil.example", "/"},
    };
    for (const Case& c : cases) {
        Browser browser = NewBrowser();
        EXPECT_EQ(browser.Login("alice", "alice-pw", c.next).Header("Location"), c.location)
            << c.next;
    }
    // Without a session a page sends the browser to the login with itself as next.
    Browser browser = NewBrowser();
    const auto reply = browser.Get("/bin/detail/default.asp?tid=5");
    EXPECT_EQ(reply.status, 303);
    // The page's own "?" and "=" are escaped as %3F and %3D so that its query stays inside the
    // value of next. Left bare, a second parameter of the page would be read as one of the
    // login's. The slashes may stay as they are.
    EXPECT_EQ(reply.Header("Location"), "/login?next=/bin/detail/default.asp%3Ftid%3D5");
}

TEST_F(WebRoutes, FailedLoginsMakeTheirPeerWaitWithoutAThreadSleeping) {
    Browser browser = NewBrowser();
    // The loop leaves before ++tries when the 429 comes, so tries is the number of failures that
    // were answered without a delay: if the fourth login gets the 429, tries is 3. The bound of 10
    // lets the assertion below fail instead of looping for ever when no delay ever comes.
    int tries = 0;
    tessaron::http::testing::TestResponse reply;
    for (; tries < 10; ++tries) {
        reply = browser.Login("carol", "wrong");
        if (reply.status == 429) break;
    }
    ASSERT_EQ(reply.status, 429);
    EXPECT_GE(tries, 3) << "a few failures are free";
    EXPECT_FALSE(reply.Header("Retry-After").empty());
    EXPECT_NE(reply.body.find("try again in"), std::string::npos);
    // While the delay runs even the right password is not looked at.
    EXPECT_EQ(browser.Login("carol", "carol-pw").status, 429);
    // Another account of the same peer is not held up by carol's count.
    EXPECT_EQ(NewBrowser().Login("bob", "bob-pw").status, 303);
    // The tier's clock is moved by hand, so the test does not wait in real time. One second more
    // than Retry-After puts it past the end of the delay whatever the rounding: with "5" the clock
    // moves on by 6 seconds.
    m_tier->Advance(std::chrono::seconds(std::stoi(reply.Header("Retry-After")) + 1));
    EXPECT_EQ(browser.Login("carol", "carol-pw").status, 303);
}

// Two barriers are tested in turn: a cookie has to name a session the tier itself made, and a post
// has to carry the token of that session's pages. After each refusal the stored data or the
// session is checked, because a 403 alone would not show that nothing was done.
TEST_F(WebRoutes, ForgedCookiesAndPostsWithoutTheTokenAreRefused) {
    // The first two values name an account in plain text and must not be believed. The third has
    // the length of a real id, so it gets past a check of its form and has to fail because no
    // session goes by it.
    for (const char* forged :
         {"LoginAccount=sa", "LoginAccount=alice&LoginPWD=x",
          "0000000000000000000000000000000000000000000000000000000000000000"}) {
        Browser browser = NewBrowser();
        browser.SetCookie("KalumbraWeb", forged);
        const auto reply = browser.Get("/me");
        EXPECT_EQ(reply.status, 303) << forged;
        EXPECT_EQ(reply.Header("Location").rfind("/login?next=", 0), 0u);
    }
    // The login form's own token: a post without it does nothing.
    Browser stranger = NewBrowser();
    // Account and password are right, so the missing token is the only possible reason for the
    // 403.
    EXPECT_EQ(stranger.Post("/login", {{"account", "alice"}, {"password", "alice-pw"}}).status,
              403);

    Browser bob = NewBrowser();
    ASSERT_EQ(bob.Login("bob", "bob-pw").status, 303);
    bob.Get("/me");
    // An empty token here would make the loop below meaningless, since its first round posts an
    // empty token and expects it to be refused.
    ASSERT_FALSE(bob.Csrf().empty());
    for (const std::string& token : {std::string(), std::string("wrong"), std::string(64, 'a')}) {
        EXPECT_EQ(bob.Post("/me", {{"csrf", token}, {"op", "agent"}, {"agent", "carol"}}).status,
                  403);
        EXPECT_EQ(bob.Post("/logoff", {{"csrf", token}}).status, 403);
    }
    // The account is read from kaServer as sa and not from bob's page, so the check sees what is
    // stored. The refused posts tried to make carol his agent.
    CUser stored;
    stored.Open(World().As("sa"), u"bob");
    EXPECT_EQ(stored.USER_Agent, CString()) << "nothing changed";
    EXPECT_EQ(bob.Get("/").status, 200) << "still signed in";
    // Log off with the token ends the session.
    EXPECT_EQ(bob.Post("/logoff", {{"csrf", bob.Csrf()}}).status, 303);
    EXPECT_EQ(bob.Get("/").status, 303);
}

// The steps of 19, 19 and 21 minutes lie on both sides of the idle limit. By the second request 38
// minutes have passed since the login, so its 200 is possible only because the first request
// started the idle time anew.
TEST_F(WebRoutes, SessionsEndAfterTheirIdleTime) {
    Browser browser = NewBrowser();
    ASSERT_EQ(browser.Login("alice", "alice-pw").status, 303);
    m_tier->Advance(std::chrono::minutes(19));
    EXPECT_EQ(browser.Get("/").status, 200);
    m_tier->Advance(std::chrono::minutes(19));
    EXPECT_EQ(browser.Get("/").status, 200) << "every request counts as use";
    m_tier->Advance(std::chrono::minutes(21));
    EXPECT_EQ(browser.Get("/").status, 303);
    // The expired session is removed and not just turned away. Alice's was the only session of
    // this test's tier, so the count has to be zero.
    EXPECT_EQ(m_tier->App().SessionCount(), 0u);
}

TEST_F(WebRoutes, TheWorkListPagesTheStepsWithTheBar) {
    // Each task alice starts waits for bob at its first step, and 12 of them are more than one
    // page of 10, so the page bar has to appear.
    for (int i = 0; i < 12; ++i) World().Start("alice", u"Leave");
    Browser bob = NewBrowser();
    ASSERT_EQ(bob.Login("bob", "bob-pw").status, 303);
    // x means nothing to the page. It stands for any other parameter of the address, which the
    // bar's links have to carry along when they change CurPage.
    const auto first = bob.Get("/?x=1");
    ASSERT_EQ(first.status, 200);
    const size_t pending = Count(first.body, "/bin/process/default.asp?pid=");
    // A lower bound and not exactly 10: the same page also lists shared and sent-back steps, whose
    // links have the same form, and other tests may have left steps for bob.
    EXPECT_GE(pending, 10u);
    EXPECT_NE(first.body.find("<A href=\"/?x=1&amp;CurPage=2\">"), std::string::npos) << first.body;
    const auto second = bob.Get("/?x=1&CurPage=2");
    ASSERT_EQ(second.status, 200);
    EXPECT_NE(second.body.find("<A href=\"/?x=1&amp;CurPage=1\">"), std::string::npos);
    // A bar page beyond the last shows the last page.
    EXPECT_EQ(bob.Get("/?x=1&CurPage=99").body, second.body);
}

TEST_F(WebRoutes, TaskListsPageTheServersRowsByFixedChoices) {
    std::vector<LONG> started;
    for (int i = 0; i < 12; ++i) started.push_back(World().Start("dave", u"Leave"));
    // bob approves the first: one finished task.
    CProcs pending;
    // Bob's list can hold steps of other tasks too, so the one to approve is picked by its task's
    // id. Approve ends this workflow, which leaves dave with one finished and eleven open tasks.
    CUser(CString(u"bob")).GetMyProcs(World().As("bob"), pending);
    for (const CProc& step : pending) {
        if (step.PRC_TaskID == started.front())
            step.Process(World().As("bob"), u"Approve", CFormFields(), u"", u"", nullptr, nullptr);
    }
    Browser dave = NewBrowser();
    ASSERT_EQ(dave.Login("dave", "dave-pw").status, 303);
    auto rows = [](const std::string& body) { return Count(body, "/bin/trace/default.asp?tid="); };

    // Without a filter the first page shows 10 rows, while the count beside the list gives all 12.
    // The exact numbers hold only as long as no other test starts tasks as dave.
    const auto first = dave.Get("/requests");
    ASSERT_EQ(first.status, 200) << first.body;
    EXPECT_EQ(rows(first.body), 10u);
    EXPECT_NE(first.body.find("<span class=\"count\">12</span>"), std::string::npos);
    // Of the 12 tasks one was approved, so 11 are open and the second page holds 11 - 10 = 1. The
    // link to page 1 has to repeat filter and order, or turning the page would drop the reader's
    // choice.
    const auto open = dave.Get("/requests?filter=open&order=oldest&CurPage=2");
    EXPECT_EQ(rows(open.body), 1u) << "11 open tasks, 10 a page";
    EXPECT_NE(open.body.find("<A href=\"/requests?filter=open&amp;order=oldest&amp;CurPage=1\">"),
              std::string::npos)
        << open.body;
    EXPECT_NE(open.body.find("<option value=\"open\" selected>"), std::string::npos);
    const auto finished = dave.Get("/requests?filter=finished");
    EXPECT_EQ(rows(finished.body), 1u);
    EXPECT_NE(finished.body.find("tid=" + std::to_string(started.front()) + "\""),
              std::string::npos);
    // A choice the page does not offer is the first one: the browser never sends SQL.
    const auto forged =
        dave.Get("/requests?filter=1%3D1%3B%20DELETE%20FROM%20SYS_INST_TASKS&order=x");
    EXPECT_EQ(forged.status, 200);
    EXPECT_EQ(rows(forged.body), 10u);
    EXPECT_NE(forged.body.find("<option value=\"all\" selected>"), std::string::npos);
    // The tasks dave may see: his own and those of others (everyone may read these workflows).
    const auto visible = dave.Get("/tasks?filter=finished");
    ASSERT_EQ(visible.status, 200);
    // These rows also include tasks that other accounts started, so only the one finished above
    // can be counted on.
    EXPECT_GE(rows(visible.body), 1u);
}

TEST_F(WebRoutes, StartProcessAndTraceATask) {
    Browser carol = NewBrowser();
    ASSERT_EQ(carol.Login("carol", "carol-pw").status, 303);
    const auto start = carol.Get("/start");
    ASSERT_EQ(start.status, 200);
    // The workflows under their categories, with a link that picks one category.
    EXPECT_NE(start.body.find("<h2>Web</h2>"), std::string::npos) << start.body;
    EXPECT_NE(start.body.find("<h3>Leave</h3>"), std::string::npos);
    EXPECT_NE(start.body.find("<a href=\"/start?cat=Web\">Web</a>"), std::string::npos);
    const auto picked = carol.Get("/start?cat=Web");
    EXPECT_NE(picked.body.find("<strong>Web</strong>"), std::string::npos);
    EXPECT_NE(picked.body.find("<h3>Leave</h3>"), std::string::npos);
    // No workflow has the category None. Such a choice is passed over and the workflows are still
    // listed, so an old link does not lead to an empty page.
    EXPECT_NE(carol.Get("/start?cat=None").body.find("<h3>Leave</h3>"), std::string::npos);
    // The memo carries markup on purpose: the trace page at the end of this test has to show it as
    // text and not as bold type.
    const auto posted = carol.Post("/start", {{"csrf", carol.Csrf()},
                                              {"category", "Web"},
                                              {"workflow", "Leave"},
                                              {"action", "Submit"},
                                              {"memo", "<b>please</b>"},
                                              {"priority", "1"}});
    ASSERT_EQ(posted.status, 303);
    const std::string location = posted.Header("Location");
    ASSERT_EQ(location.rfind("/bin/detail/default.asp?tid=", 0), 0u) << location;
    // The new task's id is known only from the redirect. Everything after the first "=" is the
    // number: "/bin/detail/default.asp?tid=57" gives 57. The assertion above has made sure that
    // the address has this form.
    const LONG task = std::stol(location.substr(location.find('=') + 1));
    const auto detail = carol.Get(location);
    EXPECT_EQ(detail.status, 200);
    EXPECT_NE(detail.body.find("Review"), std::string::npos);

    Browser bob = NewBrowser();
    ASSERT_EQ(bob.Login("bob", "bob-pw").status, 303);
    // The id is taken while the step is still waiting for bob. It is used again at the end, after
    // he has approved, to show that a link by pid goes on working for a finished step.
    const LONG step = CurrentStep(task);
    const std::string process = "/bin/process/default.asp?pid=" + std::to_string(step);
    const auto page = bob.Get(process);
    ASSERT_EQ(page.status, 200);
    EXPECT_NE(page.body.find("value=\"Approve\""), std::string::npos);
    // A stranger to the step cannot process it.
    Browser alice = NewBrowser();
    alice.Login("alice", "alice-pw");
    // Alice reads a page before she posts, so that her post carries a valid token. The refusal is
    // then kaServer's error, shown with status 400, and not the 403 of the token check.
    alice.Get(process);
    const auto refused =
        alice.Post(process, {{"csrf", alice.Csrf()}, {"op", "process"}, {"action", "Approve"}});
    EXPECT_EQ(refused.status, 400);
    // Only the beginning of kaServer's error code is compared. That is enough to show that the
    // refusal came from the server and reached the page.
    EXPECT_NE(refused.body.find("0xC00220"), std::string::npos) << refused.body;
    const auto done = bob.Post(
        process,
        {{"csrf", bob.Csrf()}, {"op", "process"}, {"action", "Approve"}, {"memo", "fine & done"}});
    EXPECT_EQ(done.status, 303);

    const auto trace = carol.Get("/bin/trace/default.asp?tid=" + std::to_string(task));
    ASSERT_EQ(trace.status, 200);
    EXPECT_NE(trace.body.find("Approve"), std::string::npos);
    // Both memos come out escaped: bob's "fine & done" as "fine &amp; done", and the tags around
    // carol's "please" as &lt;b&gt; and &lt;/b&gt;.
    EXPECT_NE(trace.body.find("fine &amp; done"), std::string::npos);
    EXPECT_NE(trace.body.find("&lt;b&gt;please&lt;/b&gt;"), std::string::npos);
    // The mail links: a step's detail by pid.
    EXPECT_EQ(carol.Get("/bin/detail/default.asp?pid=" + std::to_string(step)).status, 200);
    EXPECT_EQ(carol.Get("/bin/detail/default.asp?tid=999999").status, 404);
}

// A finished task counts in the statistics: its workflow in the root list, drilled down to its
// nodes and to the handlers at one node, the choices kept as fixed names in every link.
TEST_F(WebRoutes, StatisticsListAFinishedTaskAndDrillDownToItsNodeAndHandler) {
    // The task has to be finished before the pages are read, so bob approves its only step first.
    // The requests then follow the links a reader would click: workflow, node, handler, and the
    // handler's steps.
    const LONG task = World().Start("alice", u"Leave");
    CProcs pending;
    CUser(CString(u"bob")).GetMyProcs(World().As("bob"), pending);
    for (const CProc& step : pending) {
        if (step.PRC_TaskID == task)
            step.Process(World().As("bob"), u"Approve", CFormFields(), u"", u"", nullptr, nullptr);
    }
    Browser alice = NewBrowser();
    ASSERT_EQ(alice.Login("alice", "alice-pw").status, 303);
    const auto root = alice.Get("/stats?months=12&order=count&dir=desc");
    ASSERT_EQ(root.status, 200) << root.body;
    // This is the link as it stands in the page's HTML: "&" is written as &amp; and the backslash
    // between category and workflow as %5C. The request that follows it below uses the same
    // address with a plain "&".
    const std::string flowLink = "/stats?months=12&amp;order=count&amp;dir=desc&amp;wf=Web%5CLeave";
    EXPECT_NE(
        root.body.find("<a href=\"" + flowLink +
                       "\"><span class=\"flow\">Leave</span> <span class=\"cat\">Web</span></a>"),
        std::string::npos)
        << root.body;
    const auto flow = alice.Get("/stats?months=12&order=count&dir=desc&wf=Web%5CLeave");
    ASSERT_EQ(flow.status, 200) << flow.body;
    EXPECT_NE(flow.body.find("<a href=\"" + flowLink + "&amp;node=Review\">Review</a>"),
              std::string::npos)
        << flow.body;
    // Here months is left out and order is a value the page does not offer. Both fall back to the
    // page's own choices: the links say months=all and the list is ordered by name, while the text
    // sent never turns up as a choice.
    const auto node = alice.Get("/stats?wf=Web%5CLeave&node=Review&order=x%27%3B");
    ASSERT_EQ(node.status, 200) << node.body;
    const std::string handledLink =
        "/handled?months=all&amp;wf=Web%5CLeave&amp;node=Review&amp;user=bob";
    EXPECT_NE(node.body.find("<a href=\"" + handledLink + "\">bob Display</a>"), std::string::npos)
        << node.body;
    EXPECT_NE(node.body.find("<option value=\"name\" selected>"), std::string::npos);

    // The handler's steps there, one page at a time, each with its task.
    const auto handled = alice.Get("/handled?months=all&wf=Web%5CLeave&node=Review&user=bob");
    ASSERT_EQ(handled.status, 200) << handled.body;
    EXPECT_NE(handled.body.find("/bin/detail/default.asp?tid=" + std::to_string(task) + "\""),
              std::string::npos)
        << handled.body;
    EXPECT_NE(handled.body.find("<td data-label=\"Action\">Approve</td>"), std::string::npos);
    // Carol handled nothing at this node. The page is still answered with 200, but bob's task must
    // not be listed under her name.
    const auto nobody = alice.Get("/handled?wf=Web%5CLeave&node=Review&user=carol");
    ASSERT_EQ(nobody.status, 200);
    EXPECT_EQ(nobody.body.find("tid=" + std::to_string(task) + "\""), std::string::npos);
}

// Steps and tasks are shown to their handler and to those who may read the task only.
TEST_F(WebRoutes, PagesOfATaskNeedTheRightToReadIt) {
    const LONG task = World().Start("alice", u"Private");
    CProcs pending;
    CUser(CString(u"bob")).GetMyProcs(World().As("bob"), pending);
    // The value -1 stays if bob's list does not hold the task, and the assertion after the loop
    // then stops the test before a page is asked for with a senseless pid.
    LONG step = -1;
    for (const CProc& p : pending)
        if (p.PRC_TaskID == task) step = p.PRC_ID;
    ASSERT_NE(step, -1);
    const std::string process = "/bin/process/default.asp?pid=" + std::to_string(step);
    const std::string tid = std::to_string(task);
    Browser bob = NewBrowser();
    Browser carol = NewBrowser();
    ASSERT_EQ(bob.Login("bob", "bob-pw").status, 303);
    ASSERT_EQ(carol.Login("carol", "carol-pw").status, 303);
    // The handler opens the very address that carol is refused below, so her refusal is due to the
    // account and not to a wrong link.
    EXPECT_EQ(bob.Get(process).status, 200);
    for (const std::string& page :
         {process, "/bin/detail/default.asp?tid=" + tid, "/bin/trace/default.asp?tid=" + tid}) {
        // Refused by the server (its error) or by the page (not found): nothing of the task.
        const auto reply = carol.Get(page);
        EXPECT_TRUE(reply.status == 400 || reply.status == 404) << page << ": " << reply.status;
        // The data of a task is shown in tables, so a reply without any table gives away nothing
        // of it, whichever of the two refusals it is.
        EXPECT_EQ(reply.body.find("<table"), std::string::npos) << page;
    }
}

TEST_F(WebRoutes, PickUpAndGiveBackActForTheSessionsAccountOnly) {
    // A shared step is offered to several accounts and has no handler until one of them picks it
    // up. The test follows one task through offer, pick up, a refused give back and a real one,
    // and asks for the current step anew each time.
    const LONG task = World().Start("alice", u"Shared");
    const LONG shared = CurrentStep(task);
    Browser bob = NewBrowser();
    Browser carol = NewBrowser();
    ASSERT_EQ(bob.Login("bob", "bob-pw").status, 303);
    ASSERT_EQ(carol.Login("carol", "carol-pw").status, 303);
    const std::string sharedPage = "/bin/process/default.asp?pid=" + std::to_string(shared);
    // The closing quote is part of the text looked for, so that pid=12 is not found in a link to
    // pid=123.
    EXPECT_NE(bob.Get("/").body.find("pid=" + std::to_string(shared) + "\""), std::string::npos);
    const auto offer = bob.Get(sharedPage);
    EXPECT_NE(offer.body.find("value=\"pickup\""), std::string::npos);

    // A form that names another account changes nothing: pick up is always for the session.
    const auto taken =
        bob.Post(sharedPage, {{"csrf", bob.Csrf()}, {"op", "pickup"}, {"account", "carol"}});
    ASSERT_EQ(taken.status, 303);
    // The step is looked up again instead of reusing the earlier id, so the test does not depend
    // on pick up keeping the same step.
    const LONG mine = CurrentStep(task);
    CProc step;
    step.Open(World().As("sa"), static_cast<DWORD>(mine));
    EXPECT_EQ(step.PRC_ProcUser, CString(u"bob"));

    // Carol may not give bob's step back.
    const std::string minePage = "/bin/process/default.asp?pid=" + std::to_string(mine);
    // Carol's answer is of no interest here; the page is read so that her post comes with a token
    // and is judged by its content.
    carol.Get(minePage);
    const auto refused = carol.Post(minePage, {{"csrf", carol.Csrf()}, {"op", "giveback"}});
    EXPECT_EQ(refused.status, 400);
    step.Open(World().As("sa"), static_cast<DWORD>(mine));
    // The refused give back must leave the step open; otherwise bob could no longer act on it in
    // the lines that follow.
    EXPECT_FALSE(step.PRC_Finished);
    const auto page = bob.Get(minePage);
    EXPECT_NE(page.body.find("value=\"giveback\""), std::string::npos);
    EXPECT_EQ(bob.Post(minePage, {{"csrf", bob.Csrf()}, {"op", "giveback"}}).status, 303);
    // After giving back, the current step is once more without a handler and open to those it is
    // shared with, just as before the pick up.
    step.Open(World().As("sa"), static_cast<DWORD>(CurrentStep(task)));
    EXPECT_TRUE(step.PRC_ProcUser.IsEmpty());
    EXPECT_TRUE(step.IsShareProc());
}

// The shared and sent-back lists of the work list are read one page at a time, as the pending
// one, each paged by a parameter of its own.
TEST_F(WebRoutes, TheWorkListPagesTheSharedStepsApartFromThePendingOnes) {
    for (int i = 0; i < 12; ++i) World().Start("alice", u"Shared");
    Browser carol = NewBrowser();
    ASSERT_EQ(carol.Login("carol", "carol-pw").status, 303);
    // Cuts one list out of the page: from its heading to the next <h2>. The search starts at from
    // + 1 so that it does not find the same heading again. Without a next heading the rest of the
    // page is taken; without this heading substr throws and the test fails.
    const auto sharedPart = [](const std::string& body) {
        const size_t from = body.find("<h2>Shared steps</h2>");
        return body.substr(from, body.find("<h2>", from + 1) - from);
    };
    // CurPage is given although 1 is the first page, to show that the shared list's bar keeps the
    // pending list's parameter and adds SharePage beside it.
    const auto first = carol.Get("/?CurPage=1");
    ASSERT_EQ(first.status, 200);
    const std::string firstShared = sharedPart(first.body);
    EXPECT_EQ(Count(firstShared, "/bin/process/default.asp?pid="), 10u) << firstShared;
    EXPECT_NE(firstShared.find("<A href=\"/?CurPage=1&amp;SharePage=2\">"), std::string::npos)
        << firstShared;
    const auto second = carol.Get("/?CurPage=1&SharePage=2");
    ASSERT_EQ(second.status, 200);
    const std::string secondShared = sharedPart(second.body);
    // Twelve tasks less the ten of the first page leave two; shared steps left by other tests can
    // only add to that.
    EXPECT_GE(Count(secondShared, "/bin/process/default.asp?pid="), 2u);
    EXPECT_NE(secondShared, firstShared);
    // The pending list keeps its page.
    EXPECT_EQ(first.body.substr(0, first.body.find("<h2>Shared steps</h2>")),
              second.body.substr(0, second.body.find("<h2>Shared steps</h2>")));
    EXPECT_NE(second.body.find("<h2>Steps sent back</h2>"), std::string::npos);
}

// The organisation: the group tree, depth first, and a chosen group's users.
TEST_F(WebRoutes, TheGroupTreeAndAGroupsUsers) {
    CBPConnection& sa = World().As("sa");
    const auto member = [](const char16_t* group, const char16_t* user) {
        CGroupMember m;
        m.GPMEM_Group = group;
        m.GPMEM_User = user;
        return m;
    };
    // The four groups make a tree three levels deep: Sales has the children Sales East and Sales
    // West, and Sales East has the child Sales East North. Each parent is inserted before the
    // groups that name it in GROUP_Parent.
    CGroup sales(CString(u"Sales"));
    CGroupMembers salesMembers;
    salesMembers.Add(member(u"Sales", u"alice"));
    salesMembers.Add(member(u"Sales", u"bob"));
    sales.Insert(sa, nullptr, &salesMembers, 0);
    CGroup east(CString(u"Sales East"));
    east.GROUP_Parent = u"Sales";
    CGroupMembers eastMembers;
    eastMembers.Add(member(u"Sales East", u"carol"));
    east.Insert(sa, nullptr, &eastMembers, 0);
    CGroup north(CString(u"Sales East North"));
    north.GROUP_Parent = u"Sales East";
    north.Insert(sa, nullptr, nullptr, 0);
    CGroup west(CString(u"Sales West"));
    west.GROUP_Parent = u"Sales";
    west.Insert(sa, nullptr, nullptr, 0);

    Browser alice = NewBrowser();
    ASSERT_EQ(alice.Login("alice", "alice-pw").status, 303);
    const auto tree = alice.Get("/groups");
    ASSERT_EQ(tree.status, 200) << tree.body;
    // The quote at the end closes the link, so "Sales" is not found in "Sales%20East". Without it
    // every position could be that of the first group whose name begins alike.
    const size_t parent = tree.body.find("&amp;group=Sales'");
    const size_t child = tree.body.find("&amp;group=Sales%20East'");
    const size_t grandchild = tree.body.find("&amp;group=Sales%20East%20North'");
    const size_t sibling = tree.body.find("&amp;group=Sales%20West'");
    // All four have to be found before they are compared: npos is the largest possible value, so a
    // missing group could pass as standing after another one.
    ASSERT_NE(parent, std::string::npos) << tree.body;
    ASSERT_NE(child, std::string::npos) << tree.body;
    ASSERT_NE(grandchild, std::string::npos) << tree.body;
    ASSERT_NE(sibling, std::string::npos) << tree.body;
    EXPECT_LT(parent, child);
    EXPECT_LT(child, grandchild) << "depth first: a child's children before its next sibling";
    EXPECT_LT(grandchild, sibling);
    EXPECT_EQ(tree.body.find(">alice</td>"), std::string::npos) << "no group chosen";

    const auto users = alice.Get("/groups?group=Sales");
    ASSERT_EQ(users.status, 200);
    EXPECT_NE(users.body.find(">alice</td><td data-label=\"Name\">alice Display</td>"),
              std::string::npos)
        << users.body;
    EXPECT_NE(users.body.find(">bob</td>"), std::string::npos);
    // Carol belongs to Sales East only. A group's page lists its own members and does not gather
    // those of the groups below it.
    EXPECT_EQ(users.body.find(">carol</td>"), std::string::npos) << "only the group's own";
    EXPECT_NE(alice.Get("/groups?group=Sales%20East").body.find(">carol</td>"), std::string::npos);
    EXPECT_EQ(alice.Get("/groups?group=Nobody").status, 404);
}

// A task is deleted from its page where kaServer lets the account, and only with the box ticked.
TEST_F(WebRoutes, ATaskIsDeletedWhereTheServerLetsTheAccount) {
    World().SaveFormFlow(u"Deletable", u"", u"", 0xF);  // everyone may also delete
    const LONG deletable = World().Start("alice", u"Deletable");
    const LONG kept = World().Start("alice", u"Leave");
    Browser alice = NewBrowser();
    ASSERT_EQ(alice.Login("alice", "alice-pw").status, 303);
    const auto detail = [&](LONG task) {
        return alice.Get("/bin/detail/default.asp?tid=" + std::to_string(task));
    };
    // An empty confirm stands for the box left unticked and "1" for the ticked one. The token is
    // read at the time of each call, so it is always the latest one alice has.
    const auto remove = [&](LONG task, const char* confirm) {
        return alice.Post("/bin/detail/delete?tid=" + std::to_string(task),
                          {{"csrf", alice.Csrf()}, {"confirm", confirm}});
    };
    const std::string form = "action=\"/bin/detail/delete?tid=";
    EXPECT_NE(detail(deletable).body.find(form + std::to_string(deletable)), std::string::npos);
    // The page offers the delete form only where the right exists. The post to the kept task below
    // shows that the missing form is not the only barrier, because kaServer checks the right
    // itself.
    EXPECT_EQ(detail(kept).body.find(form), std::string::npos) << "no delete right on Leave";

    EXPECT_EQ(remove(deletable, "").status, 400);
    EXPECT_EQ(detail(deletable).status, 200) << "not ticked: still there";
    // kaServer refuses what the page does not offer.
    const auto refused = remove(kept, "1");
    EXPECT_EQ(refused.status, 400);
    EXPECT_NE(refused.body.find("0xC00"), std::string::npos) << refused.body;
    EXPECT_EQ(detail(kept).status, 200);

    const auto done = remove(deletable, "1");
    // Success is answered with a page of its own instead of a redirect, since the task's page,
    // asked for next, no longer exists.
    ASSERT_EQ(done.status, 200) << done.body;
    EXPECT_NE(done.body.find("Task " + std::to_string(deletable) + " was deleted."),
              std::string::npos);
    EXPECT_EQ(detail(deletable).status, 404);
}

TEST_F(WebRoutes, SettingsChangeTheOwnAccountAndAnotherOnlyForAnAdministrator) {
    Browser carol = NewBrowser();
    ASSERT_EQ(carol.Login("carol", "carol-pw").status, 303);
    ASSERT_EQ(carol.Get("/me").status, 200);
    EXPECT_EQ(
        carol
            .Post("/me",
                  {{"csrf", carol.Csrf()}, {"op", "flags"}, {"out", "1"}, {"postconfirm", "1"}})
            .status,
        200);
    EXPECT_EQ(carol.Post("/me", {{"csrf", carol.Csrf()}, {"op", "agent"}, {"agent", "bob"}}).status,
              200);
    CUser stored;
    stored.Open(World().As("sa"), u"carol");
    EXPECT_EQ(stored.USER_IsOut, 1);
    EXPECT_EQ(stored.USER_PostConfirm, 1);
    // This flag was not in the post. A browser sends nothing for an unticked box, so a missing
    // flag has to be stored as 0 and not be taken as unchanged.
    EXPECT_EQ(stored.USER_ProcessConfirm, 0);
    EXPECT_EQ(stored.USER_Agent, CString(u"bob"));

    // A new own password needs the current one.
    auto reply = carol.Post("/me", {{"csrf", carol.Csrf()},
                                    {"op", "password"},
                                    {"current", "wrong"},
                                    {"new", "n3w"},
                                    {"repeat", "n3w"}});
    EXPECT_NE(reply.body.find("The current password is wrong."), std::string::npos);
    // A reply with the right message could still have changed the password. That the new one does
    // not sign in, shown by status 200, proves that it was not stored.
    EXPECT_EQ(NewBrowser().Login("carol", "n3w").status, 200);
    reply = carol.Post("/me", {{"csrf", carol.Csrf()},
                               {"op", "password"},
                               {"current", "carol-pw"},
                               {"new", "n3w"},
                               {"repeat", "n3w"}});
    EXPECT_NE(reply.body.find("Saved."), std::string::npos);
    EXPECT_EQ(NewBrowser().Login("carol", "n3w").status, 303);

    // Another account: refused for an ordinary user, allowed for one with the users right.
    EXPECT_EQ(carol.Get("/me?account=alice").status, 403);
    EXPECT_EQ(
        carol
            .Post(
                "/me",
                {{"csrf", carol.Csrf()}, {"account", "alice"}, {"op", "agent"}, {"agent", "carol"}})
            .status,
        403);
    // Dave has the right to manage users, so the same page and the same post that carol was
    // refused succeed for him, and the change lands in alice's account and not in his own.
    Browser dave = NewBrowser();
    ASSERT_EQ(dave.Login("dave", "dave-pw").status, 303);
    ASSERT_EQ(dave.Get("/me?account=alice").status, 200);
    EXPECT_EQ(
        dave.Post(
                "/me",
                {{"csrf", dave.Csrf()}, {"account", "alice"}, {"op", "agent"}, {"agent", "carol"}})
            .status,
        200);
    stored.Open(World().As("sa"), u"alice");
    EXPECT_EQ(stored.USER_Agent, CString(u"carol"));
    // Shutting down is refused to carol, too. For dave the 200 says only that his request was
    // answered; the page he reads next over the same session shows that kaServer and his
    // connection still work.
    EXPECT_EQ(carol.Post("/admin/shutdown", {{"csrf", carol.Csrf()}}).status, 403);
    EXPECT_EQ(dave.Post("/admin/shutdown", {{"csrf", dave.Csrf()}}).status, 200);
    EXPECT_EQ(dave.Get("/").status, 200) << "the server keeps running, the connection in step";
}

// A stored form is served for a step or a task the account may open, never by its name alone.
TEST_F(WebRoutes, StoredFormsAreServedForTheStepsAndTasksOfTheAccountOnly) {
    // The model file is put into the server's home before the form is made with New. The stored
    // page is then overwritten with known content, so the test does not depend on what New writes.
    std::ofstream(World().Server().Home() / "fmmodel.dat") << "<html>model</html>";
    CFormCat category(CString(u"Leave"));
    category.Insert(World().As("sa"));
    CVersion one(1);
    CFormShape shape(CString(u"review"));
    CForm().New(World().As("sa"), category, one, shape);
    // The file's name is put together from category, version and shape: Leave, 1 and review give
    // Leave__0001__review.asp. The block between <% and %> is server script, which must not reach
    // the browser either as text or as its result.
    std::ofstream(World().Server().Home() / "Forms" / "Leave__0001__review.asp")
        << "<html><% Response.Write(secret) %><body>Days: <input name=Days></body></html>";
    // Everyone may start Web\Formed; none but its handlers may read its tasks.
    World().SaveFormFlow(u"Formed", u"Leave", u"review", 0x1);
    CProcs made;
    // The task is posted directly here, so that made receives the steps it creates. That gives the
    // step's id and the task's id together, for the two kinds of address built below.
    const LONG task =
        CWorkflow(CString(u"Web"), CString(u"Formed"))
            .Post(World().As("alice"), u"Submit", CFormFields(), u"", 0, u"", nullptr, &made)
            .TASK_ID;
    ASSERT_EQ(made.GetSize(), 1);
    const LONG step = made[0].PRC_ID;
    // Everyone may start and read the tasks of Web\FormedOpen.
    World().SaveFormFlow(u"FormedOpen", u"Leave", u"review", 0x3);
    const LONG readable = World().Start("alice", u"FormedOpen");
    const std::string form = "/forms/Leave__0001__review.asp";
    const std::string onReadable = form + "?tid=" + std::to_string(readable);
    const std::string onStep = form + "?pid=" + std::to_string(step);
    const std::string onTask = form + "?tid=" + std::to_string(task);

    Browser bob = NewBrowser();
    ASSERT_EQ(bob.Login("bob", "bob-pw").status, 303);
    const auto processPage = bob.Get("/bin/process/default.asp?pid=" + std::to_string(step));
    EXPECT_NE(processPage.body.find("Leave__0001__review.asp?pid=" + std::to_string(step)),
              std::string::npos)
        << "the step page links its form for the step";
    const auto page = bob.Get(onStep);
    ASSERT_EQ(page.status, 200);
    EXPECT_EQ(page.body.find("<%"), std::string::npos);
    EXPECT_EQ(page.body.find("secret"), std::string::npos);
    // The stored markup as it was, the site's header and the way back to the step at its top.
    EXPECT_NE(page.body.find("<body><header class=\"top\">"), std::string::npos) << page.body;
    EXPECT_NE(page.body.find("<nav class=\"back\"><a href=\"/bin/process/default.asp?pid=" +
                             std::to_string(step) + "\">"),
              std::string::npos)
        << page.body;
    // The text after the inserted navigation is the form's own, down to the attribute without
    // quotes, so the page is passed on and not rewritten.
    EXPECT_NE(page.body.find("</nav>\nDays: <input name=Days></body>"), std::string::npos)
        << page.body;
    EXPECT_TRUE(fs::exists(m_home.Path() / "Forms" / "Leave__0001__review.asp")) << "the copy";

    Browser carol = NewBrowser();
    ASSERT_EQ(carol.Login("carol", "carol-pw").status, 303);
    Browser dave = NewBrowser();
    ASSERT_EQ(dave.Login("dave", "dave-pw").status, 303);
    struct Case {
        const char* name;
        Browser* browser;
        std::string target;
        int status;  // a path with ".." is refused by the HTTP layer already
    };
    // The right form opened for the wrong reason is refused as well as a wrong form for the right
    // step. Bob may open the form for his step but not by the task, since handling a step does not
    // let him read a task of this workflow. An escaped %2F counts as a slash, so the names with
    // ".." end in 400 before any form is looked up.
    const Case cases[] = {
        {"no step or task", &bob, form, 404},
        {"another account's step", &carol, onStep, 404},
        {"a task the account may not read", &dave, onTask, 404},
        {"a task the handler may not read", &bob, onTask, 404},
        {"a readable task's form", &carol, onReadable, 200},
        {"a readable task, no form of it", &carol,
         "/forms/Leave__0002__review.asp?tid=" + std::to_string(readable), 404},
        {"not the step's form", &bob, "/forms/Leave__0002__review.asp?pid=" + std::to_string(step),
         404},
        {"not a form", &bob, "/forms/notaform.asp?pid=" + std::to_string(step), 404},
        {"a folder", &bob, "/forms/sub%2FLeave__0001__review.asp?pid=" + std::to_string(step), 404},
        {"outside", &bob, "/forms/..%2Ftessaron.ini", 400},
        {"outside after a form", &bob, "/forms/Leave__0001__review.asp%2F..%2F..%2Fx", 400},
    };
    for (const Case& c : cases) EXPECT_EQ(c.browser->Get(c.target).status, c.status) << c.name;
}

// kaServer is told the tier's public address, which notice mails link to, as soon as the tier
// serves and before anyone signs in: the setting PublicAddress, else the address the pages are
// served on.
TEST_F(WebRoutes, TheServerIsToldThePublicAddressWhenTheTierStarts) {
    // The address is read back as sa from the server's system setting number 2, which is what
    // kaServer really keeps, independent of what the tier believes it has sent.
    const auto stored = [&] {
        CSysSetting setting;
        setting.Open(World().As("sa"), 2);
        return setting.SETTING_VALUE.ToUtf8();
    };
    EXPECT_EQ(stored(), "http://127.0.0.1:" + std::to_string(m_tier->Port()) + "/");
    EXPECT_TRUE(m_tier->App().Address().Told());

    TempFolder home{"webhome"};
    // A second tier on the same kaServer with an address of its own. The server keeps one address,
    // so the one told last replaces that of m_tier.
    WebTier configured(World(), home.Path().string(), {}, {}, [](web::WebAppOptions& options) {
        options.config.publicAddress = "https://tessaron.example.org/web/";
    });
    EXPECT_EQ(stored(), "https://tessaron.example.org/web/");

    // The tier's own session may tell the address and nothing else; a wrong key is refused.
    CBPConnection tier;
    // This is how the tier connects: without an account but with the trusted key. The connection
    // opens, yet a request for the server's information is turned down, because the key gives no
    // more than the right to tell the address.
    tier.OpenAnonym(u"127.0.0.1", World().Port(),
                    CString::FromUtf8(tessaron::testing::ServerProcess::kTrustedKey));
    EXPECT_THROW(tier.GetServerInfo(), CBPException);
    CBPConnection stranger;
    EXPECT_THROW(stranger.OpenAnonym(u"127.0.0.1", World().Port(), u"not-the-key"), CBPException);
    CBPConnection anonymous;
    // Without any key the connection is opened too, but it may not set the address. The check of
    // the stored value afterwards makes sure that the call failed without effect.
    anonymous.OpenAnonym(u"127.0.0.1", World().Port());
    EXPECT_THROW(anonymous.SetBaseURL(u"https://evil.example.org/"), CBPException);
    EXPECT_EQ(stored(), "https://tessaron.example.org/web/");
}

// Where a node's form binds tables the tier's own pages post no empty data: they offer the form's
// page (which posts it) as the button that starts or does the work; a post made all the same is
// refused and changes nothing.
TEST_F(WebRoutes, AFormThatBindsTablesIsFilledInOnItsOwnPage) {
    std::ofstream(World().Server().Home() / "fmmodel.dat") << "<html>model</html>";
    CFormCat category(CString(u"Bind"));
    category.Insert(World().As("sa"));
    CVersion one(1);
    CFormShape shape(CString(u"order"));
    CForm().New(World().As("sa"), category, one, shape);
    // The attribute formDataTag with a table and a column is what makes this form bind a table;
    // the form of the test before has none and is treated as an ordinary page.
    std::ofstream(World().Server().Home() / "Forms" / "Bind__0001__order.asp")
        << "<html><body><input id=a formDataTag=\"Orders.Amount\"></body></html>";
    World().SaveFormFlow(u"Bound", u"Bind", u"order", 0x7);
    const std::string form = "/forms/Bind__0001__order.asp";
    const char kButton[] = "class=\"button\" href=\"";

    Browser carol = NewBrowser();
    ASSERT_EQ(carol.Login("carol", "carol-pw").status, 303);
    const auto start = carol.Get("/start");
    ASSERT_EQ(start.status, 200);
    // As the page lists all workflows, the part from this heading to the next <h3> is cut out.
    // Only in it must the action buttons be missing; the other workflows on the page keep theirs.
    const size_t bound = start.body.find("<h3>Bound</h3>");
    ASSERT_NE(bound, std::string::npos) << start.body;
    const std::string section =
        start.body.substr(bound, start.body.find("<h3>", bound + 1) - bound);
    EXPECT_NE(section.find(kButton + form + "?wf=Web%5CBound\">Fill in the form</a>"),
              std::string::npos)
        << section;
    EXPECT_EQ(section.find("name=\"action\""), std::string::npos) << section;
    EXPECT_NE(start.body.find("value=\"Submit\""), std::string::npos) << "other workflows post";
    EXPECT_EQ(carol.Get(form + "?wf=Web%5CBound").status, 200);
    EXPECT_EQ(carol.Get(form + "?wf=Web%5CLeave").status, 404) << "not Leave's start form";
    LONG before = 0, after = 0, page = 1, size = 1;
    CTasks tasks;
    // Only the total matters here: the call puts the number of carol's requests into before, and a
    // page of one row is enough. The same call after the refused post fills after, and equal
    // numbers mean that no task was started.
    CUser(CString(u"carol"))
        .GetMyRequests(World().As("carol"), u"", u"", page, size, before, tasks);
    const auto refused = carol.Post(
        "/start",
        {{"csrf", carol.Csrf()}, {"category", "Web"}, {"workflow", "Bound"}, {"action", "Submit"}});
    EXPECT_EQ(refused.status, 409);
    CUser(CString(u"carol")).GetMyRequests(World().As("carol"), u"", u"", page, size, after, tasks);
    EXPECT_EQ(after, before) << "no task started";

    const LONG task = World().Start("alice", u"Bound");
    const std::string process = "/bin/process/default.asp?pid=" + std::to_string(CurrentStep(task));
    Browser bob = NewBrowser();
    ASSERT_EQ(bob.Login("bob", "bob-pw").status, 303);
    const auto page2 = bob.Get(process);
    ASSERT_EQ(page2.status, 200);
    EXPECT_NE(page2.body.find(kButton + form + "?pid=" + std::to_string(CurrentStep(task)) +
                              "\">Fill in the form</a>"),
              std::string::npos)
        << page2.body;
    EXPECT_EQ(page2.body.find("value=\"Approve\""), std::string::npos);
    EXPECT_EQ(
        bob.Post(process, {{"csrf", bob.Csrf()}, {"op", "process"}, {"action", "Approve"}}).status,
        409);
    CProc step;
    // A status of 409 alone would not show that nothing happened, so the step is read from the
    // server: it must still be open and still stand at Review.
    step.Open(World().As("sa"), static_cast<DWORD>(CurrentStep(task)));
    EXPECT_FALSE(step.PRC_Finished);
    EXPECT_EQ(step.PRC_NodeName, CString(u"Review"));
}

// An administrator changes the public address on the settings page: kaServer is told at once
// and the profile keeps it as PublicAddress (its older name BaseURL goes); nobody else may, and
// an address mails cannot link to is refused.
TEST_F(WebRoutes, AnAdministratorChangesThePublicAddressOnAPage) {
    const auto stored = [&] {
        CSysSetting setting;
        setting.Open(World().As("sa"), 2);
        return setting.SETTING_VALUE.ToUtf8();
    };
    TempFolder home{"webhome"};
    const fs::path profile = home.Path() / "tessaron.ini";
    // The profile starts out with the older name BaseURL, so that saving has something to replace.
    // The options get the same address directly, while profilePath only tells the tier where to
    // write the change.
    std::ofstream(profile) << "[TessaronWeb]\nBaseURL=https://old.example.org/\n";
    WebTier tier(World(), home.Path().string(), {}, {}, [&](web::WebAppOptions& options) {
        options.config.publicAddress = "https://old.example.org/";
        options.profilePath = profile.string();
    });
    Browser carol(tier.Port());
    ASSERT_EQ(carol.Login("carol", "carol-pw").status, 303);
    // The form is missing from carol's page, and the post below is refused as well, so hiding the
    // form is not what protects the setting.
    EXPECT_EQ(carol.Get("/me").body.find("/admin/baseurl"), std::string::npos);
    EXPECT_EQ(
        carol.Post("/admin/baseurl", {{"csrf", carol.Csrf()}, {"url", "https://x.org/"}}).status,
        403);
    Browser dave(tier.Port());
    ASSERT_EQ(dave.Login("dave", "dave-pw").status, 303);
    const auto page = dave.Get("/me");
    EXPECT_NE(page.body.find("name=\"url\" value=\"https://old.example.org/\""), std::string::npos)
        << page.body;
    EXPECT_EQ(stored(), "https://old.example.org/");

    // The rows build on each other: a refused address leaves the one saved before it, so the three
    // refused rows all expect the first row's value. The last row shows that the scheme is
    // recognised in any case and that the address is kept as typed.
    struct Case {
        const char* url;
        const char* stored;
        const char* says;
    } const kCases[] = {
        {"https://new.example.org/web/", "https://new.example.org/web/", "Saved."},
        {"javascript:alert(1)", "https://new.example.org/web/", "must be an http"},
        {"http:///nohost", "https://new.example.org/web/", "must be an http"},
        {"http://a.org/\"><b>", "https://new.example.org/web/", "must be an http"},
        {"HTTP://Mixed.example.org/", "HTTP://Mixed.example.org/", "Saved."},
    };
    for (const Case& c : kCases) {
        const auto reply = dave.Post("/admin/baseurl", {{"csrf", dave.Csrf()}, {"url", c.url}});
        // Status 200 comes for saved and refused addresses alike, because both show the settings
        // page again; the message and the stored value make the difference.
        EXPECT_EQ(reply.status, 200) << c.url;
        EXPECT_NE(reply.body.find(c.says), std::string::npos) << c.url << reply.body;
        EXPECT_EQ(stored(), c.stored) << c.url;
    }
    EXPECT_EQ(tier.App().Address().Current(), "HTTP://Mixed.example.org/");
    std::ifstream in(profile);
    const std::string text{std::istreambuf_iterator<char>(in), {}};
    EXPECT_NE(text.find("PublicAddress=HTTP://Mixed.example.org/"), std::string::npos) << text;
    EXPECT_EQ(text.find("BaseURL"), std::string::npos) << text;
    // Empty: the address the pages are served on.
    dave.Post("/admin/baseurl", {{"csrf", dave.Csrf()}, {"url", ""}});
    // An empty address removes the choice and does not store an empty text: the server is given
    // the default again, with the port this tier listens on.
    EXPECT_EQ(stored(), "http://127.0.0.1:" + std::to_string(tier.Port()) + "/");
}

// The stylesheet and the pages' images are the tier's own, served to anyone by name; every page
// links the stylesheet.
TEST_F(WebRoutes, TheStylesheetAndThePagesImagesAreServedByTheTier) {
    Browser stranger = NewBrowser();
    const auto css = stranger.Get("/style.css");
    EXPECT_EQ(css.status, 200);
    EXPECT_EQ(css.Header("Content-Type"), "text/css; charset=utf-8");
    EXPECT_NE(css.body.find("@media (max-width"), std::string::npos);
    EXPECT_EQ(css.body.find("http"), std::string::npos) << "nothing fetched from elsewhere";
    // The names end in .gif, as the pages' links expect, but the content is SVG. Browsers go by
    // the Content-Type, so it has to name the real format or the images would not be shown.
    for (const char* name : {"at_tb.gif", "at_minustrb.gif", "at_openfolder.gif", "up.gif"}) {
        const auto image = stranger.Get(std::string("/img/") + name);
        EXPECT_EQ(image.status, 200) << name;
        EXPECT_EQ(image.Header("Content-Type"), "image/svg+xml") << name;
        EXPECT_EQ(image.body.rfind("<svg", 0), 0u) << name;
    }
    // Either status will do: a path with ".." may be turned away by the HTTP layer with 400 before
    // the route is asked, while an unknown name gets the route's 404.
    for (const char* path : {"/img/other.gif", "/img/../style.css", "/img/"}) {
        const int status = stranger.Get(path).status;
        EXPECT_TRUE(status == 404 || status == 400) << path << ": " << status;
    }
    EXPECT_NE(stranger.Get("/login").body.find("<link rel=\"stylesheet\" href=\"/style.css\">"),
              std::string::npos);
}

// The form control's module and loader are served to anyone, by their two names only.
TEST_F(WebRoutes, TheFormControlsModuleAndLoaderAreServedByNameOnly) {
    fs::create_directories(m_home.Path() / "formcontrol");
    // The length has to be given because the text begins with a zero byte: taken as an ordinary C
    // string it would be empty. These 8 bytes are the header of a WebAssembly module.
    const std::string module("\0asm\x01\0\0\0", 8);
    std::ofstream(m_home.Path() / "formcontrol" / "tessaron-formcontrol.wasm", std::ios::binary)
        << module;
    std::ofstream(m_home.Path() / "formcontrol" / "tessaron-formcontrol.js") << "var loader;";
    std::ofstream(m_home.Path() / "formcontrol" / "other.txt") << "not served";
    Browser stranger = NewBrowser();  // no session
    const auto wasm = stranger.Get("/formcontrol/tessaron-formcontrol.wasm");
    EXPECT_EQ(wasm.status, 200);
    // Browsers compile a module while it is still loading only if it arrives with exactly this
    // type.
    EXPECT_EQ(wasm.Header("Content-Type"), "application/wasm");
    EXPECT_EQ(wasm.body, module);
    const auto loader = stranger.Get("/formcontrol/tessaron-formcontrol.js");
    EXPECT_EQ(loader.status, 200);
    EXPECT_EQ(loader.Header("Content-Type").rfind("text/javascript", 0), 0u);
    EXPECT_EQ(loader.body, "var loader;");
    for (const char* name : {"other.txt", "", "tessaron-formcontrol.wasm.map", "sub/x"})
        EXPECT_EQ(stranger.Get(std::string("/formcontrol/") + name).status, 404) << name;

    // The browser keeps the module while its version tag holds; a new build changes the tag.
    const std::string tag = wasm.Header("ETag");
    ASSERT_FALSE(tag.empty());
    // "no-cache" lets the browser keep its copy but makes it ask before each use. Together with
    // the tag this costs a short 304 instead of the whole module, and a new build is noticed at
    // the next page.
    EXPECT_EQ(wasm.Header("Cache-Control"), "no-cache");
    http::testing::HttpTestClient client("127.0.0.1", m_tier->Port());
    const auto kept =
        client.Get("/formcontrol/tessaron-formcontrol.wasm", {{"If-None-Match", tag}});
    EXPECT_EQ(kept.status, 304);
    EXPECT_EQ(kept.body, "");
    // The tag sent is the module's. The loader must answer with its content all the same, or a
    // browser could go on with a file it never had.
    EXPECT_EQ(client.Get("/formcontrol/tessaron-formcontrol.js", {{"If-None-Match", tag}}).status,
              200)
        << "the loader has a tag of its own";
    // The new file differs in length as well as in content, so a changed tag can be expected even
    // when both versions are written within the same tick of the file system's clock.
    std::ofstream(m_home.Path() / "formcontrol" / "tessaron-formcontrol.wasm", std::ios::binary)
        << module << "new build";
    const auto rebuilt =
        client.Get("/formcontrol/tessaron-formcontrol.wasm", {{"If-None-Match", tag}});
    EXPECT_EQ(rebuilt.status, 200);
    EXPECT_EQ(rebuilt.body, module + "new build");
    EXPECT_NE(rebuilt.Header("ETag"), tag);

    // A browser that takes gzip gets the compressed copy beside the module, unless it is older.
    const fs::path wasmFile = m_home.Path() / "formcontrol" / "tessaron-formcontrol.wasm";
    const fs::path packedFile = m_home.Path() / "formcontrol" / "tessaron-formcontrol.wasm.gz";
    // The content is no real gzip data, which shows that the file is sent just as it lies there
    // and that nothing is compressed on request. It is written after the module and is therefore
    // not older than it.
    std::ofstream(packedFile, std::ios::binary) << "packed";
    struct Case {
        const char* acceptEncoding;
        const char* body;
        const char* encoding;
    };
    // An empty body pointer stands for the plain module. The second row checks that capitals and
    // blanks around the semicolon do not matter; in the third gzip is named, but q=0 forbids it.
    const Case cases[] = {
        {"gzip, deflate, br", "packed", "gzip"},
        {"br;q=1.0, GZIP ; q=0.5", "packed", "gzip"},
        {"gzip;q=0, br", nullptr, ""},
        {"", nullptr, ""},
    };
    for (const Case& c : cases) {
        const auto answer = client.Get("/formcontrol/tessaron-formcontrol.wasm",
                                       {{"Accept-Encoding", c.acceptEncoding}});
        EXPECT_EQ(answer.status, 200) << c.acceptEncoding;
        EXPECT_EQ(answer.body, c.body ? c.body : module + "new build") << c.acceptEncoding;
        EXPECT_EQ(answer.Header("Content-Encoding"), c.encoding) << c.acceptEncoding;
        EXPECT_EQ(answer.Header("Content-Type"), "application/wasm");
        // This header is due on the plain answers too. It tells caches that the reply depends on
        // Accept-Encoding; otherwise a stored packed copy could be given to a browser that cannot
        // unpack it.
        EXPECT_EQ(answer.Header("Vary"), "Accept-Encoding");
    }
    const auto packed =
        client.Get("/formcontrol/tessaron-formcontrol.wasm", {{"Accept-Encoding", "gzip"}});
    EXPECT_EQ(client
                  .Get("/formcontrol/tessaron-formcontrol.wasm",
                       {{"Accept-Encoding", "gzip"}, {"If-None-Match", packed.Header("ETag")}})
                  .status,
              304);
    EXPECT_NE(packed.Header("ETag"), rebuilt.Header("ETag")) << "each coding has its own tag";
    // The packed copy is dated one hour before the module, as if only the module had been built
    // again. Sending it would give the browser the old program, so the plain file has to be served
    // even to one that takes gzip.
    fs::last_write_time(packedFile, fs::last_write_time(wasmFile) - std::chrono::hours(1));
    EXPECT_EQ(
        client.Get("/formcontrol/tessaron-formcontrol.wasm", {{"Accept-Encoding", "gzip"}}).body,
        module + "new build")
        << "a compressed copy older than the module is not served";
}

// A session's connection that drops is opened again for its account: a page that only reads
// does not notice; a post fails plainly (the server may have done it) and the next page works.
// sa, whose password is not kept, is signed off instead.
TEST_F(WebRoutes, ADroppedConnectionIsOpenedAgainForTheSessionsAccount) {
    Browser bob = NewBrowser();
    ASSERT_EQ(bob.Login("bob", "bob-pw").status, 303);
    ASSERT_EQ(bob.Get("/me").status, 200);
    // Closes the stream beneath the session's connection from within the test; the browser and the
    // session know nothing of it. The assertion inside leaves only this lambda, so a missing link
    // is reported while the test goes on.
    auto drop = [&](Browser& browser) {
        auto link = m_tier->App().LinkForTesting(browser.Cookie("KalumbraWeb"));
        ASSERT_TRUE(link);
        link->Connection().GetStream()->Close();
    };
    drop(bob);
    EXPECT_EQ(bob.Get("/").status, 200);
    // A post whose connection is found dead before anything was sent goes on a new one.
    drop(bob);
    // The agent is set to empty, so the post can be made here without giving bob's account a new
    // one.
    EXPECT_EQ(bob.Post("/me", {{"csrf", bob.Csrf()}, {"op", "agent"}, {"agent", ""}}).status, 200);
    EXPECT_EQ(bob.Get("/me").status, 200);

    Browser sa = NewBrowser();
    ASSERT_EQ(sa.Login("sa", World().SaPassword()).status, 303);
    drop(sa);
    // No new connection can be made for sa, so even this page, which only reads, leads to the
    // login. The second request shows that the session itself is gone and not just its connection.
    const auto reply = sa.Get("/");
    EXPECT_EQ(reply.status, 303);
    EXPECT_EQ(reply.Header("Location"), "/login");
    EXPECT_EQ(sa.Get("/").status, 303);
}

// Reports: definitions in the server's report folder, rows from a database of the reports' own.
class WebReports : public WebRoutes {
protected:
    // The tier is made here, as the last step: it is given the connection text of the reports'
    // database, and both that database and the definitions have to be in place before a test asks
    // for a report.
    void SetUp() override {
        const fs::path db = m_data.Path() / "sales.db";
        const std::string dbcn = "Driver=SQLite3;Database=" + db.string();
        {
            // The block ends the connection before the tier opens the same file, so the table and
            // its rows are complete and no writer is left on the database.
            Connection conn;
            conn.Open(CString::FromUtf8(dbcn));
            conn.Execute(
                u"CREATE TABLE Sales (Region nvarchar(20), Amount int, SaleDate datetime)");
            struct Row {
                const char16_t* region;
                int amount;
                int month, day;
            };
            // By region the amounts add up to East 5 + 7 + 100 = 112, North 40, O'Neil 2 and West
            // 1. These are four groups, so at two a page West falls on the second. East's sale of
            // 5 January is the one that the period of March has to leave out.
            const Row rows[] = {{u"East", 5, 3, 1},   {u"East", 7, 3, 15}, {u"East", 100, 1, 5},
                                {u"North", 40, 3, 2}, {u"West", 1, 2, 25}, {u"O'Neil", 2, 3, 3}};
            for (const Row& r : rows) {
                // The day number of COleDateTime counts from 30 December 1899. Taking off 2 makes
                // the stored count begin at 1 January 1900: 1 March 2024 is 45352 there and is
                // stored as 45350. Without the shift each sale would move by two days against the
                // report's period.
                const double day =
                    static_cast<DATE>(COleDateTime(2024, r.month, r.day, 0, 0, 0)) - 2.0;
                conn.Execute(u"INSERT INTO Sales VALUES (?1, ?2, ?3)",
                             {CComVariant(CString(r.region)),
                              CComVariant(static_cast<LONG>(r.amount)), CComVariant(day)});
            }
        }
        const fs::path reports = World().Server().Home() / "Reports" / "Sales";
        fs::create_directories(reports);
        std::ofstream(reports / "summary.xml")
            << "<report>\n<title>Sales by region</title>\n<order>1</order>\n<table>Sales</table>\n"
               "<displayField displayName=\"Region\">Region</displayField>\n"
               "<displayField displayName=\"Amount\" align=\"right\">Amount</displayField>\n"
               "<summary type=\"sum\">Amount</summary>\n<groupField>Region</groupField>\n"
               "<link file=\"detail.xml\" inheritcolumn=\"1\">Rows</link>\n"
               "<pageItems>2</pageItems>\n<language>EN</language>\n</report>\n";
        // No groups and no page size here: this definition lists single rows. Its date field ends
        // the month on day 20, which sets the period checked by the drill-down test.
        std::ofstream(reports / "detail.xml")
            << "<report>\n<title>Sales rows</title>\n<order>2</order>\n<table>Sales</table>\n"
               "<displayField displayName=\"Region\">Region</displayField>\n"
               "<displayField displayName=\"Amount\">Amount</displayField>\n"
               "<dateField monthendday=\"20\">SaleDate</dateField>\n"
               "<language>EN</language>\n</report>\n";
        m_tier = std::make_unique<WebTier>(World(), m_home.Path().string(), dbcn);
    }

    TempFolder m_data{"webreports"};
};

TEST_F(WebReports, ReportsSortPageRestrictToThePeriodAndDrillDown) {
    Browser alice = NewBrowser();
    ASSERT_EQ(alice.Login("alice", "alice-pw").status, 303);
    const auto tree = alice.Get("/reports");
    ASSERT_EQ(tree.status, 200);
    EXPECT_NE(
        tree.body.find(
            "href='/Report.asp?at_curfldid=2&amp;at_collapse=&amp;xmlfile=Sales/summary.xml'"),
        std::string::npos)
        << tree.body;

    // Grouped, ordered by the first column, two rows a page of four groups.
    auto page = alice.Get("/Report.asp?xmlfile=Sales/summary.xml");
    ASSERT_EQ(page.status, 200) << page.body;
    EXPECT_NE(page.body.find("<td class=cell1>East</td><td class=cell1 align=\"right\">112</td>"),
              std::string::npos)
        << page.body;
    EXPECT_NE(page.body.find("<span class=\"count\">4</span>"), std::string::npos);
    EXPECT_EQ(page.body.find(">West<"), std::string::npos) << "on the second page";
    // The link takes the row's region along as a filter named after the column. The value stands
    // in quotes, escaped as %27, and the detail report is then asked for with exactly this
    // address.
    EXPECT_NE(page.body.find("?xmlfile=Sales/detail.xml&amp;sys_filter_Region=%27East%27"),
              std::string::npos)
        << page.body;
    // By the second column, descending.
    page = alice.Get("/Report.asp?xmlfile=Sales/summary.xml&order=2%20desc");
    // East with 112 has to come before North with 40. By name the order would be the same, so the
    // arrow image looked for below is needed to show that the descending order was taken up.
    const size_t east = page.body.find(">East<"), north = page.body.find(">North<");
    ASSERT_NE(east, std::string::npos);
    ASSERT_NE(north, std::string::npos);
    EXPECT_LT(east, north);
    EXPECT_NE(page.body.find("dn.gif"), std::string::npos);

    // The drill-down, within the period: March runs from 20 February to 20 March (today is
    // 10 March 2024 for this tier), so the January sale of East is left out.
    page = alice.Get("/Report.asp?xmlfile=Sales/detail.xml&sys_filter_Region=%27East%27");
    ASSERT_EQ(page.status, 200) << page.body;
    EXPECT_NE(page.body.find(">5<"), std::string::npos);
    EXPECT_NE(page.body.find(">7<"), std::string::npos);
    EXPECT_EQ(page.body.find(">100<"), std::string::npos);
    EXPECT_NE(page.body.find("Report Period : From 2024-02-20 00:00:00 to 2024-03-20 23:59:59"),
              std::string::npos);
    // The date bar chooses another period without a script: a form that reloads the report with
    // its filter.
    EXPECT_NE(page.body.find("<div class=\"datebar\"><form method=get><input type=hidden "
                             "name=\"xmlfile\" value=\"Sales/detail.xml\"><input type=hidden "
                             "name=\"sys_filter_Region\" value=\"&#39;East&#39;\">"),
              std::string::npos)
        << page.body;
    EXPECT_NE(page.body.find("<select id=sysele_report_month name=reportmonth>"),
              std::string::npos);
    EXPECT_EQ(page.body.find("<script"), std::string::npos);
    page = alice.Get(
        "/Report.asp?xmlfile=Sales/detail.xml&sys_filter_Region=%27East%27"
        "&reportyear=2024&reportmonth=10101");
    // The chosen period holds the sale of 5 January and not that of 1 March, so the two results
    // change places compared with the default period: 100 appears and 5 is gone.
    EXPECT_NE(page.body.find(">100<"), std::string::npos);
    EXPECT_EQ(page.body.find(">5<"), std::string::npos);
    // A value is a bound value: a quote matches itself, and a condition in it stays text.
    page = alice.Get("/Report.asp?xmlfile=Sales/detail.xml&sys_filter_Region=O%27Neil");
    EXPECT_NE(page.body.find("O&#39;Neil"), std::string::npos) << page.body;
    page = alice.Get(
        "/Report.asp?xmlfile=Sales/detail.xml&sys_filter_Region=x%27%20or%20%271%27%3D%271");
    // The whole text is compared with the region as one value. No region has that name, so the
    // report is empty but still answers with 200.
    EXPECT_EQ(page.status, 200);
    EXPECT_EQ(page.body.find(">East<"), std::string::npos);
}

TEST_F(WebReports, OnlyListedDefinitionsOfTheReportFolderAreRead) {
    // A file planted among the web tier's copies is not listed by the server.
    fs::create_directories(m_home.Path() / "Reports" / "Sales");
    std::ofstream(m_home.Path() / "Reports" / "Sales" / "planted.xml") << "<report/>";
    Browser alice = NewBrowser();
    ASSERT_EQ(alice.Login("alice", "alice-pw").status, 303);
    // The name has to be one the server lists, letter for letter. "Sales/../Sales/summary.xml"
    // would lead to a listed file but is refused too, because paths are not resolved first; the
    // same goes for a backslash, a bare folder and an empty name.
    for (const char* xmlfile :
         {"../summary.xml", "/etc/passwd", "Sales/../Sales/summary.xml", "Sales/../../tessaron.ini",
          "Sales/planted.xml", "Sales/nothere.xml", "Sales", "Sales/sub/summary.xml",
          "..%2F..%2Ftessaron.ini", "Sales%5Csummary.xml", ""}) {
        EXPECT_EQ(alice.Get(std::string("/Report.asp?xmlfile=") + xmlfile).status, 404) << xmlfile;
    }
    // The listed name opens for the same account, so the refusals above are due to the names
    // alone.
    EXPECT_EQ(alice.Get("/Report.asp?xmlfile=Sales/summary.xml").status, 200);
}

}  // namespace
