// The pages as people see them, in headless chromium at a desk's window (1280x800) and a phone's
// (390x844): each page fits its window (nothing scrolls sideways), the stylesheet and the
// images it names are served, and a screenshot of each is kept as an artefact of the run
// (TESSARON_ARTEFACT_DIR). Skipped where chromium or chromedriver is not installed.
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>

#include "foundation/client/Instances.h"
#include "foundation/client/User.h"
#include "platform/db/Database.h"
#include "platform/fs/testing/TempFolder.h"
#include "platform/variant/ComVariant.h"
#include "tests/web/WebWorld.h"

namespace {

namespace fs = std::filesystem;
using namespace tessaron;
using namespace tessaron::client;
using namespace tessaron::testing;

// A report over a database of its own, as the reports page and a report's table show it.
std::string MakeReport(const fs::path& data, const fs::path& serverHome) {
    const std::string dbcn = "Driver=SQLite3;Database=" + (data / "sales.db").string();
    Connection conn;
    conn.Open(CString::FromUtf8(dbcn));
    conn.Execute(u"CREATE TABLE Sales (Region nvarchar(20), Amount int)");
    for (int i = 0; i < 14; ++i) {
        conn.Execute(u"INSERT INTO Sales VALUES (?1, ?2)",
                     {CComVariant(CString::FromUtf8("Region " + std::to_string(i))),
                      CComVariant(static_cast<LONG>(i * 37))});
    }
    const fs::path reports = serverHome / "Reports" / "Sales";
    fs::create_directories(reports);
    std::ofstream(reports / "summary.xml")
        << "<report>\n<title>Sales by region</title>\n<order>1</order>\n<table>Sales</table>\n"
           "<displayField displayName=\"Region\">Region</displayField>\n"
           "<displayField displayName=\"Amount\" align=\"right\">Amount</displayField>\n"
           "<pageItems>10</pageItems>\n<language>EN</language>\n</report>\n";
    return dbcn;
}

TEST(WebLook, EveryPageFitsADesksAndAPhonesWindow) {
    if (!fs::exists(kChromium) || !fs::exists(kDriver))
        GTEST_SKIP() << "chromium and chromium-driver are not installed (scripts/install-deps)";
    WebServerWorld world;
    for (int i = 0; i < 12; ++i) world.Start("alice", u"Leave");
    // A finished task for the statistics.
    const LONG done = world.Start("alice", u"Leave");
    CProc review;
    review.Open(world.As("sa"), static_cast<DWORD>(world.CurrentStep(done)));
    review.Process(world.As("bob"), u"Approve", CFormFields(), u"", u"", nullptr, nullptr);
    const LONG open = world.Start("alice", u"Leave");

    TempFolder home("weblook");
    const std::string dbcn = MakeReport(home.Path(), world.Server().Home());
    WebTier tier(world, (home.Path() / "home").string(), dbcn);
    Driver driver;
    Chromium browser(driver.Port(), home.Path() / "chromium");
    const std::string site = "http://127.0.0.1:" + std::to_string(tier.Port());
    const fs::path shots = fs::path(TESSARON_ARTEFACT_DIR) / "web";
    fs::create_directories(shots);

    struct Page {
        const char* name;
        std::string path;
    };
    const Page pages[] = {
        {"worklist", "/"},
        {"step", "/bin/process/default.asp?pid=" + std::to_string(world.CurrentStep(open))},
        {"start", "/start"},
        {"reports", "/reports"},
        {"report", "/Report.asp?xmlfile=Sales/summary.xml"},
        {"statistics", "/stats?wf=Web%5CLeave"},
    };
    struct Size {
        int width, height;
    } const sizes[] = {{1280, 800}, {390, 844}};
    const auto check = [&](const std::string& name, const Size& size) {
        const std::string label =
            name + "-" + std::to_string(size.width) + "x" + std::to_string(size.height);
        // The window's own width, and how wide the page is drawn.
        const std::string widths = browser.Execute(
            "return String(document.documentElement.scrollWidth) + ' ' + "
            "String(window.innerWidth) + ' ' + String(document.styleSheets.length);");
        int scroll = 0, window = 0, sheets = 0;
        ASSERT_EQ(std::sscanf(widths.c_str(), "%d %d %d", &scroll, &window, &sheets), 3) << widths;
        EXPECT_EQ(window, size.width) << label;
        EXPECT_LE(scroll, window) << label << ": the page scrolls sideways";
        EXPECT_EQ(sheets, 1) << label << ": the stylesheet";
        // Every image the page names is served and drawn.
        EXPECT_EQ(browser.Execute("return String(Array.from(document.images).filter("
                                  "i => !i.complete || i.naturalWidth === 0).length);"),
                  "0")
            << label;
        std::ofstream(shots / (label + ".png"), std::ios::binary) << browser.Screenshot();
    };
    for (const Size& size : sizes) {
        SCOPED_TRACE(std::to_string(size.width));
        browser.SetWindowSize(size.width, size.height);
        browser.Open(site + "/logoff");
        browser.Open(site + "/login");
        check("login", size);
        browser.Type("input[name=account]", "bob");
        browser.Type("input[name=password]", "bob-pw");
        browser.Click("form button[type=submit]");
        browser.Find("header.top");  // the work list, once it has loaded
        ASSERT_EQ(browser.Url(), site + "/");
        for (const Page& page : pages) {
            browser.Open(site + page.path);
            check(page.name, size);
        }
        // Signed off for the next size's login page.
        browser.Open(site + "/logoff");
        browser.Click("main form button[type=submit]");
        browser.Find("div.login form");
    }
}

}  // namespace
