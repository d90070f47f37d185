// One check in a real browser: Debian's chromium, headless, driven through chromedriver (the
// W3C WebDriver protocol over loopback) logs in, opens the work list and follows the paging bar.
// Skipped where chromium or chromedriver is not installed.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <memory>
#include <regex>
#include <string>

#include "platform/fs/testing/TempFolder.h"
#include "platform/http/testing/HttpTestClient.h"
#include "platform/net/testing/LoopbackPort.h"
#include "tests/web/WebWorld.h"

extern char** environ;

namespace {

namespace fs = std::filesystem;
using namespace tessaron::testing;
using tessaron::http::testing::HttpTestClient;

constexpr char kChromium[] = "/usr/bin/chromium";
constexpr char kDriver[] = "/usr/bin/chromedriver";

// chromedriver on a port of its own, stopped by its process id.
class Driver {
public:
    Driver() {
        int out[2];
        if (::pipe2(out, O_CLOEXEC) != 0) throw std::runtime_error("pipe failed");
        m_port = FreePort();
        std::string portArg = "--port=" + std::to_string(m_port);
        char* argv[] = {const_cast<char*>(kDriver), portArg.data(), nullptr};
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, out[1], 1);
        posix_spawn_file_actions_adddup2(&actions, out[1], 2);
        const int rc = ::posix_spawn(&m_pid, kDriver, &actions, nullptr, argv, environ);
        posix_spawn_file_actions_destroy(&actions);
        ::close(out[1]);
        if (rc != 0) {
            ::close(out[0]);
            throw std::runtime_error("cannot start chromedriver");
        }
        // Ready once it says so.
        std::string text;
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        while (text.find("started successfully") == std::string::npos) {
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                deadline - std::chrono::steady_clock::now());
            pollfd p{out[0], POLLIN, 0};
            char buffer[1024];
            ssize_t n = 0;
            if (left.count() <= 0 || ::poll(&p, 1, static_cast<int>(left.count())) <= 0 ||
                (n = ::read(out[0], buffer, sizeof buffer)) <= 0) {
                ::close(out[0]);
                Stop();
                throw std::runtime_error("chromedriver did not start: " + text);
            }
            text.append(buffer, static_cast<size_t>(n));
        }
        m_out = out[0];
    }
    ~Driver() { Stop(); }

    std::uint16_t Port() const { return m_port; }

private:
    static std::uint16_t FreePort() { return static_cast<std::uint16_t>(FreeLoopbackPort()); }
    void Stop() {
        if (m_pid > 0) {
            ::kill(m_pid, SIGTERM);
            ::waitpid(m_pid, nullptr, 0);
            m_pid = -1;
        }
        if (m_out >= 0) ::close(m_out);
        m_out = -1;
    }

    pid_t m_pid = -1;
    int m_out = -1;
    std::uint16_t m_port = 0;
};

// A WebDriver session of headless chromium.
class Chromium {
public:
    Chromium(std::uint16_t driverPort, const fs::path& profile)
        : m_client("127.0.0.1", driverPort) {
        const std::string args =
            "\"--headless\",\"--no-sandbox\",\"--disable-gpu\",\"--disable-quic\",\"--no-first-"
            "run\","
            "\"--disable-background-networking\",\"--disable-component-update\",\"--disable-sync\","
            "\"--user-data-dir=" +
            profile.string() + "\"";
        const std::string reply =
            Call("POST", "/session",
                 "{\"capabilities\":{\"alwaysMatch\":{\"browserName\":\"chrome\","
                 "\"goog:chromeOptions\":{\"binary\":\"" +
                     std::string(kChromium) + "\",\"args\":[" + args + "]}}}}");
        m_session = Field(reply, "sessionId");
        if (m_session.empty()) throw std::runtime_error("no WebDriver session: " + reply);
    }
    ~Chromium() {
        if (!m_session.empty()) Call("DELETE", "/session/" + m_session, "");
    }

    void Open(const std::string& url) { Call("POST", Path("/url"), "{\"url\":\"" + url + "\"}"); }
    std::string Url() { return Field(Call("GET", Path("/url"), ""), "value"); }
    // The element the CSS selector finds first.
    std::string Find(const std::string& css) {
        const std::string reply = Call("POST", Path("/element"),
                                       "{\"using\":\"css selector\",\"value\":\"" + css + "\"}");
        const std::string id = Field(reply, "element-6066-11e4-a52e-4f735466cecf");
        if (id.empty()) throw std::runtime_error("no element " + css + ": " + reply);
        return id;
    }
    void Type(const std::string& css, const std::string& text) {
        Call("POST", Path("/element/" + Find(css) + "/value"), "{\"text\":\"" + text + "\"}");
    }
    void Click(const std::string& css) {
        Call("POST", Path("/element/" + Find(css) + "/click"), "{}");
    }

private:
    std::string Path(const std::string& rest) const { return "/session/" + m_session + rest; }
    std::string Call(const std::string& method, const std::string& path, const std::string& body) {
        return m_client.Send(method, path, body, body.empty() ? "" : "application/json").body;
    }
    static std::string Field(const std::string& json, const std::string& name) {
        std::smatch m;
        if (std::regex_search(json, m, std::regex("\"" + name + "\"\\s*:\\s*\"([^\"]*)\"")))
            return m[1];
        return std::string();
    }

    HttpTestClient m_client;
    std::string m_session;
};

TEST(WebBrowser, ChromiumLogsInOpensTheWorkListAndFollowsThePagingBar) {
    if (!fs::exists(kChromium) || !fs::exists(kDriver))
        GTEST_SKIP() << "chromium and chromium-driver are not installed (scripts/install-deps)";
    WebServerWorld world;
    for (int i = 0; i < 12; ++i) world.Start("alice", u"Leave");
    TempFolder home("webbrowser");
    WebTier tier(world, (home.Path() / "home").string());
    Driver driver;
    Chromium browser(driver.Port(), home.Path() / "chromium");
    const std::string site = "http://127.0.0.1:" + std::to_string(tier.Port());

    browser.Open(site + "/");
    EXPECT_EQ(browser.Url(), site + "/login?next=/");
    browser.Type("input[name=account]", "bob");
    browser.Type("input[name=password]", "bob-pw");
    browser.Click("form button[type=submit]");
    EXPECT_EQ(browser.Url(), site + "/");
    browser.Click("a[href='/?CurPage=2']");
    EXPECT_EQ(browser.Url(), site + "/?CurPage=2");
    browser.Find("a[href='/?CurPage=1']");
}

}  // namespace
