/*
 * Exercises the session store through logins, lookups, expiry and eviction, and the cookies and
 * tokens built around a session. Each test makes its own FakeClock and a store that reads it, so
 * nothing carries over and time moves only when a test calls Advance. A successful Find renews a
 * session's idle time, so the order of Find and Advance calls decides what later expectations see.
 */
#include "web/pageobjects/WebSession.h"

#include <gtest/gtest.h>

#include <set>

namespace tessaron::web {
namespace {

using namespace std::chrono_literals;

class FakeClock : public ManualClock {
public:
    FakeClock() : ManualClock(COleDateTime(2024, 3, 5, 12, 0, 0)) {}
};

// Limits small enough to work out by hand; max is a parameter so that the eviction test can fill
// the store with three sessions.
WebSessionStore::Options Opts(size_t max = 100) {
    WebSessionStore::Options o;
    o.idle = 20min;
    o.lifetime = 8h;
    o.maxSessions = max;
    return o;
}

TEST(WebSession, IdsAreRandomHexAndEveryLoginGetsANewOne) {
    FakeClock clock;
    WebSessionStore store(Opts(), clock);
    std::set<std::string> ids;
    std::shared_ptr<WebSession> previous;
    for (int i = 0; i < 50; ++i) {
        // Passing the previous id makes this login replace that session; the first pass has none
        // and sends an empty string. That is why one session is left after 50 logins.
        auto s = store.Login(previous ? previous->Id() : std::string(), u"alice");
        EXPECT_TRUE(WebSessionStore::IsWellFormedId(s->Id()));
        EXPECT_EQ(s->CsrfToken().size(), 64u);
        EXPECT_NE(s->CsrfToken(), s->Id());
        EXPECT_TRUE(ids.insert(s->Id()).second);
        if (previous) {
            EXPECT_EQ(store.Find(previous->Id()), nullptr);  // the old id ended with the login
        }
        previous = s;
    }
    EXPECT_EQ(store.Count(), 1u);
    EXPECT_EQ(store.Find(previous->Id()), previous);
    EXPECT_EQ(store.Find(previous->Id())->Account(), CString(u"alice"));
}

TEST(WebSession, ForgedAndMalformedIdsFindNothing) {
    FakeClock clock;
    WebSessionStore store(Opts(), clock);
    auto s = store.Login({}, u"alice");
    std::string upper = s->Id();
    for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    // Near misses as well as plain garbage: the real id one character short, one too long, and in
    // upper case, which must not match either.
    const std::string kForged[] = {"",
                                   "LoginAccount=sa",
                                   "LoginAccount=sa&LoginPWD=",
                                   std::string(64, '0'),
                                   s->Id().substr(1),
                                   s->Id() + "0",
                                   upper};
    for (const std::string& id : kForged) EXPECT_EQ(store.Find(id), nullptr) << id;

    http::HttpRequest request;
    request.cookies = {{"KalumbraWeb", "LoginAccount=sa", true}};
    EXPECT_TRUE(WebSessionStore::SessionIdOf(request).empty());
    request.cookies = {{"KalumbraWeb", s->Id(), true}, {"KalumbraWeb", "other", true}};
    EXPECT_EQ(WebSessionStore::SessionIdOf(request), s->Id());
}

TEST(WebSession, IdleAndLifetimeExpiryWithTheInjectedClock) {
    FakeClock clock;
    WebSessionStore store(Opts(), clock);
    auto s = store.Login({}, u"alice");
    clock.Advance(19min);
    EXPECT_NE(store.Find(s->Id()), nullptr);  // used: idle time starts again
    clock.Advance(19min);
    EXPECT_NE(store.Find(s->Id()), nullptr);
    // Exactly 20 minutes after the last Find, so reaching the idle limit already counts as
    // expired; Count then shows that the session was removed, not just hidden.
    clock.Advance(20min);
    EXPECT_EQ(store.Find(s->Id()), nullptr);
    EXPECT_EQ(store.Count(), 0u);

    auto busy = store.Login({}, u"bob");
    // 47 steps of 10 minutes reach 7 h 50 min, each within the idle limit; the step after the loop
    // makes 480 minutes, where the lifetime ends the session although it was just used.
    for (int i = 0; i < 47; ++i) {
        clock.Advance(10min);
        ASSERT_NE(store.Find(busy->Id()), nullptr) << i;
    }
    clock.Advance(10min);  // eight hours after the login, however busy
    EXPECT_EQ(store.Find(busy->Id()), nullptr);

    auto a = store.Login({}, u"a");
    clock.Advance(15min);
    auto b = store.Login({}, u"b");
    clock.Advance(10min);
    // Here a has been idle for 25 minutes and b for 10, so one session goes. The count also shows
    // that bob's expired session was gone before.
    EXPECT_EQ(store.Prune(), 1u);
    EXPECT_NE(store.Find(b->Id()), nullptr);
    store.End(b->Id());
    EXPECT_EQ(store.Find(b->Id()), nullptr);
}

TEST(WebSession, AFullStoreEndsTheLeastRecentlyUsedSession) {
    FakeClock clock;
    WebSessionStore store(Opts(3), clock);
    auto a = store.Login({}, u"a");
    clock.Advance(1min);
    auto b = store.Login({}, u"b");
    clock.Advance(1min);
    auto c = store.Login({}, u"c");
    clock.Advance(1min);
    // Last uses are now a at minute 3, b at 1 and c at 2, so the login of d pushes out b, although
    // a logged in first.
    store.Find(a->Id());
    auto d = store.Login({}, u"d");
    EXPECT_EQ(store.Count(), 3u);
    EXPECT_EQ(store.Find(b->Id()), nullptr);
    EXPECT_NE(store.Find(a->Id()), nullptr);
}

TEST(WebSession, KeysCookiesAndTokens) {
    FakeClock clock;
    WebSessionStore store(Opts(), clock);
    auto s = store.Login({}, u"alice");
    EXPECT_EQ(GetCookieValue(s.get(), u"LoginAccount"), CString(u"alice"));
    EXPECT_TRUE(SetCookieValue(s.get(), u"LoginDspName", u"A & B=C; D"));
    EXPECT_EQ(GetCookieValue(s.get(), u"LoginDspName"), CString(u"A & B=C; D"));
    EXPECT_FALSE(SetCookieValue(s.get(), u"LoginPWD", u"secret"));
    EXPECT_TRUE(GetCookieValue(s.get(), u"LoginPWD").IsEmpty());
    EXPECT_TRUE(GetCookieValue(nullptr, u"LoginAccount").IsEmpty());
    EXPECT_FALSE(SetCookieValue(nullptr, u"LoginIsOut", u"Y"));

    EXPECT_TRUE(s->CheckCsrf(s->CsrfToken()));
    EXPECT_FALSE(s->CheckCsrf(""));
    EXPECT_FALSE(s->CheckCsrf(s->Id()));

    EXPECT_EQ(WebSessionStore::SessionCookie(*s, false).HeaderValue(),
              "KalumbraWeb=" + s->Id() + "; Path=/; HttpOnly; SameSite=Lax");
    EXPECT_EQ(WebSessionStore::SessionCookie(*s, true).HeaderValue(),
              "KalumbraWeb=" + s->Id() + "; Path=/; Secure; HttpOnly; SameSite=Lax");
    EXPECT_EQ(WebSessionStore::ClearedSessionCookie(false).HeaderValue(),
              "KalumbraWeb=; Path=/; Max-Age=0; HttpOnly; SameSite=Lax");

    const std::string token = NewLoginToken();
    EXPECT_EQ(LoginTokenCookie(token, true).HeaderValue(),
              "KalumbraLogin=" + token + "; Path=/; Secure; HttpOnly; SameSite=Strict");
    http::HttpRequest post;
    // The check needs the same token twice, in the request's cookie and as the value passed in; a
    // different token, an empty one or a missing cookie fails.
    post.cookies = {{"KalumbraLogin", token, true}};
    EXPECT_TRUE(CheckLoginToken(post, token));
    EXPECT_FALSE(CheckLoginToken(post, NewLoginToken()));
    EXPECT_FALSE(CheckLoginToken(post, ""));
    post.cookies = {{"KalumbraLogin", "abc", true}};
    EXPECT_FALSE(CheckLoginToken(post, "abc"));  // not of the form of a token
    post.cookies.clear();
    EXPECT_FALSE(CheckLoginToken(post, token));
}

}  // namespace
}  // namespace tessaron::web
