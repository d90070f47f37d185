// One check in a real browser: Debian's chromium, headless, driven through chromedriver (the
// W3C WebDriver protocol over loopback) logs in, opens the work list and follows the paging bar.
// Skipped where chromium or chromedriver is not installed.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "platform/fs/testing/TempFolder.h"
#include "tests/web/testing/WebWorld.h"

namespace {

namespace fs = std::filesystem;
using namespace tessaron::testing;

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
    browser.Find("a[href='/?CurPage=2']");  // the work list, once it has loaded
    EXPECT_EQ(browser.Url(), site + "/");
    browser.Click("a[href='/?CurPage=2']");
    browser.Find("a[href='/?CurPage=1']");
    EXPECT_EQ(browser.Url(), site + "/?CurPage=2");
    browser.Find("a[href='/?CurPage=1']");
}

}  // namespace
