// The pages as people see them, in headless chromium at a desk's window (1280x800) and a phone's
// (390x844): each page fits its window (nothing scrolls sideways), the stylesheet and the
// images it names are served and allowed by the pages' policy, an error looks like an error, a
// purchase request filled in on its form page (in the site's header, with the panel and dialogs
// in the site's look) reaches the reviewer's work list by its workflow and initiator and shows
// its data on the step's and the task's pages, and a fresh installation's empty pages say so. A
// screenshot of each is kept as an artefact of the run (TESSARON_ARTEFACT_DIR). Skipped where
// chromium or chromedriver is not installed; the form page's part where the form control's
// module is not built.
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
#include "tests/web/testing/WebWorld.h"

namespace {

namespace fs = std::filesystem;
using namespace tessaron;
using namespace tessaron::client;
using namespace tessaron::testing;

const fs::path kModuleFolder = TESSARON_FORMCONTROL_DIR;

// A report over a database of its own, as the reports page and a report's table show it.
std::string MakeReport(const fs::path& data, const fs::path& serverHome) {
    const std::string dbcn = "Driver=SQLite3;Database=" + (data / "sales.db").string();
    Connection conn;
    conn.Open(CString::FromUtf8(dbcn));
    conn.Execute(u"CREATE TABLE Sales (Region nvarchar(20), Amount int, TaskID int)");
    for (int i = 0; i < 14; ++i) {
        conn.Execute(u"INSERT INTO Sales VALUES (?1, ?2, ?3)",
                     {CComVariant(CString::FromUtf8("Region " + std::to_string(i))),
                      CComVariant(static_cast<LONG>(i * 37)), CComVariant(static_cast<LONG>(1))});
    }
    const fs::path reports = serverHome / "Reports" / "Sales";
    fs::create_directories(reports);
    std::ofstream(reports / "summary.xml")
        << "<report>\n<title>Sales by region</title>\n<order>1</order>\n<table>Sales</table>\n"
           "<displayField displayName=\"Region\">Region</displayField>\n"
           "<displayField displayName=\"Amount\" align=\"right\">Amount</displayField>\n"
           "<displayField displayName=\"Task\">TaskID</displayField>\n"
           "<pageItems>10</pageItems>\n<language>EN</language>\n</report>\n";
    return dbcn;
}

// The browser and what it checks on every page: the page fits the window, its stylesheet and
// images load, and a screenshot is kept.
class Look {
public:
    Look(const fs::path& profile, const std::string& site)
        : m_browser(m_driver.Port(), profile),
          m_site(site),
          m_shots(fs::path(TESSARON_ARTEFACT_DIR) / "web") {
        fs::create_directories(m_shots);
    }

    Chromium& Browser() { return m_browser; }
    const std::string& Site() const { return m_site; }
    void Size(int width, int height) {
        m_width = width;
        m_height = height;
        m_browser.SetWindowSize(width, height);
    }
    void Open(const std::string& path) { m_browser.Open(m_site + path); }
    // The text of the page's main part (or its body).
    std::string Text() {
        return m_browser.Execute(
            "return (document.querySelector('main') || document.body).innerText;");
    }
    // The computed value of a style property of the first element the selector finds.
    std::string Style(const std::string& css, const std::string& property) {
        return m_browser.Execute("const e = document.querySelector(\"" + css +
                                 "\"); return e ? getComputedStyle(e)." + property + " : 'none';");
    }
    void LogIn(const std::string& account, const std::string& password) {
        Open("/logoff");
        Open("/login");
        m_browser.Type("input[name=account]", account);
        m_browser.Type("input[name=password]", password);
        m_browser.Click("form button[type=submit]");
    }

    // Checks the page and keeps its screenshot as <name>-<width>x<height>.png.
    void Check(const std::string& name) {
        const std::string label =
            name + "-" + std::to_string(m_width) + "x" + std::to_string(m_height);
        SCOPED_TRACE(label);
        const std::string widths = m_browser.Execute(
            "return String(document.documentElement.scrollWidth) + ' ' + "
            "String(window.innerWidth) + ' ' + String(document.styleSheets.length) + ' ' + "
            "String(Array.from(document.styleSheets).filter(s => { try { return "
            "s.cssRules.length > 0; } catch (e) { return false; } }).length);");
        int scroll = 0, window = 0, sheets = 0, loaded = 0;
        ASSERT_EQ(std::sscanf(widths.c_str(), "%d %d %d %d", &scroll, &window, &sheets, &loaded), 4)
            << widths;
        EXPECT_EQ(window, m_width);
        EXPECT_LE(scroll, window) << "the page scrolls sideways";
        EXPECT_EQ(sheets, 1) << "one stylesheet";
        EXPECT_EQ(loaded, 1) << "the stylesheet is served and allowed";
        // Every image the page names is served and drawn.
        EXPECT_EQ(m_browser.Execute("return String(Array.from(document.images).filter("
                                    "i => !i.complete || i.naturalWidth === 0).length);"),
                  "0");
        std::ofstream(m_shots / (label + ".png"), std::ios::binary) << m_browser.Screenshot();
    }

private:
    Driver m_driver;
    Chromium m_browser;
    std::string m_site;
    fs::path m_shots;
    int m_width = 0;
    int m_height = 0;
};

// The site's blue, as the header is drawn in it.
constexpr char kAccent[] = "rgb(31, 95, 153)";
// The success message's background: an error must never be drawn in it.
constexpr char kSuccessBackground[] = "rgb(232, 246, 236)";

TEST(WebLook, EveryPageFitsADesksAndAPhonesWindow) {
    if (!fs::exists(kChromium) || !fs::exists(kDriver))
        GTEST_SKIP() << "chromium and chromium-driver are not installed (scripts/install-deps)";
    WebServerWorld world(WithPurchaseTable());
    AddPurchaseFlow(world, 0x7);
    for (int i = 0; i < 12; ++i) world.Start("alice", u"Leave");
    // A finished task for the statistics.
    const LONG done = world.Start("alice", u"Leave");
    CProc review;
    review.Open(world.As("sa"), static_cast<DWORD>(world.CurrentStep(done)));
    review.Process(world.As("bob"), u"Approve", CFormFields(), u"", u"", nullptr, nullptr);
    const LONG open = world.Start("alice", u"Leave");

    TempFolder home("weblook");
    const std::string dbcn = MakeReport(home.Path(), world.Server().Home());
    WebTier tier(
        world, (home.Path() / "home").string(), dbcn, std::string(),
        [](web::WebAppOptions& options) { options.formControlFolder = kModuleFolder.string(); });
    Look look(home.Path() / "chromium", "http://127.0.0.1:" + std::to_string(tier.Port()));
    Chromium& browser = look.Browser();

    // Alice asks for a laptop stand on the purchase form's page, from the start page's button.
    LONG purchase = -1;
    const bool module = fs::exists(kModuleFolder / "tessaron-formcontrol.wasm");
    look.Size(1280, 800);
    if (module) {
        look.LogIn("alice", "alice-pw");
        browser.Find("header.top");
        look.Open("/start");
        browser.Click("a.button[href*='Purchase__0001__request.asp']");
        // The page is the site's: its header in the site's blue and the way back to Start.
        browser.Find("[data-id='512']");
        EXPECT_EQ(look.Style("header.top", "backgroundColor"), kAccent);
        EXPECT_NE(browser.Execute("return document.querySelector('nav.back').textContent;")
                      .find("Back to Start"),
                  std::string::npos);
        // The panel was built: the module, the page's bootstrap and its onload all ran under
        // the page's policy.
        EXPECT_EQ(WaitFor(browser,
                          "document.querySelector(\"[data-id='512']\") && "
                          "!document.querySelector('[aria-busy=true]')",
                          "document.querySelector(\"[data-id='512']\").textContent"),
                  "Submit");
        EXPECT_EQ(look.Style("[data-id='512']", "backgroundColor"), kAccent);
        browser.Type("input[name=Item]", "Laptop stand");
        browser.Type("input[name=Amount]", "49.9");
        look.Check("form");
        browser.Click("[data-id='512']");
        EXPECT_NE(DialogText(browser).find("Post Confirm - Submit"), std::string::npos);
        EXPECT_EQ(look.Style("dialog.tessaron-box", "borderRadius"), "8px");
        look.Check("form-confirm");
        AnswerDialog(browser, "OK");
        EXPECT_NE(DialogText(browser).find("The form has been sent on to:"), std::string::npos);
        look.Check("form-posted");
        AnswerDialog(browser, "OK");
        CTasks mine;
        LONG page = 1, size = 1, total = 0;
        CUser(CString(u"alice"))
            .GetMyRequests(world.As("alice"), u"", u"", page, size, total, mine);
        ASSERT_EQ(mine.GetSize(), 1);
        EXPECT_EQ(mine[0].TASK_WfName, CString(u"Purchase request"));
        purchase = mine[0].TASK_ID;
    } else {
        purchase = StartPurchase(world, "alice", u"Laptop stand", u"49.9");
    }
    const std::string task = std::to_string(purchase);
    const std::string step = std::to_string(world.CurrentStep(purchase));

    struct Page {
        const char* name;
        std::string path;
    };
    const Page pages[] = {
        {"step", "/bin/process/default.asp?pid=" + step},
        {"task", "/bin/detail/default.asp?tid=" + task},
        {"leave-step", "/bin/process/default.asp?pid=" + std::to_string(world.CurrentStep(open))},
        {"tasks", "/tasks"},
        {"start", "/start"},
        {"reports", "/reports"},
        {"report", "/Report.asp?xmlfile=Sales/summary.xml"},
        {"statistics", "/stats?wf=Web%5CLeave"},
    };
    struct Size {
        int width, height;
    } const sizes[] = {{1280, 800}, {390, 844}};
    for (const Size& size : sizes) {
        SCOPED_TRACE(std::to_string(size.width));
        look.Size(size.width, size.height);
        // A wrong password is an error, and looks like one.
        look.LogIn("bob", "not-bob's");
        browser.Find("p.message");
        EXPECT_EQ(look.Style("p.message", "backgroundColor") == kSuccessBackground, false);
        EXPECT_EQ(browser.Execute("return document.querySelector('p.message').className;"),
                  "message error");
        look.Check("login-error");
        look.LogIn("bob", "bob-pw");
        browser.Find("header.top");  // the work list, once it has loaded
        ASSERT_EQ(browser.Url(), look.Site() + "/");
        // Bob's work list says what the work is: the workflow as people read it, the initiator's
        // name, the priority by name; it does not repeat bob as the handler.
        const std::string list = look.Text();
        EXPECT_NE(list.find("Purchase request"), std::string::npos) << list;
        EXPECT_NE(list.find("alice Display"), std::string::npos) << list;
        EXPECT_NE(list.find("Normal"), std::string::npos) << list;
        EXPECT_EQ(browser.Execute("return String(document.querySelector('main').innerText"
                                  ".includes(String.fromCharCode(92)));"),
                  "false")
            << "no category\\name";
        EXPECT_EQ(list.find("bob"), std::string::npos) << list;
        look.Check("worklist");
        for (const Page& page : pages) {
            look.Open(page.path);
            look.Check(page.name);
            if (std::string(page.name) == "step" || std::string(page.name) == "task") {
                // The reviewer sees what was requested, read only, and the priority by name.
                const std::string text = look.Text();
                EXPECT_NE(text.find("Submitted data"), std::string::npos) << text;
                EXPECT_NE(text.find("Laptop stand"), std::string::npos) << text;
                EXPECT_NE(text.find("49.9"), std::string::npos) << text;
                EXPECT_NE(text.find("Normal"), std::string::npos) << text;
            }
        }
        // A report's right-aligned column is drawn right-aligned; a row's task opens its page.
        look.Open("/Report.asp?xmlfile=Sales/summary.xml");
        EXPECT_EQ(look.Style("table.report tr:nth-child(2) td:nth-child(2)", "textAlign"), "right");
        browser.Click("table.report tr:nth-child(2) td:last-child a");
        browser.Find("table.record");
        EXPECT_EQ(browser.Url(), look.Site() + "/bin/detail/default.asp?tid=1");
        // Two new passwords that differ: an error, not a success.
        look.Open("/me");
        browser.Type("input[name=current]", "bob-pw");
        browser.Type("input[name=new]", "one");
        browser.Type("input[name=repeat]", "two");
        browser.Click("form.stacked button[type=submit]");
        browser.Find("p.message");
        EXPECT_EQ(browser.Execute("return document.querySelector('p.message').className;"),
                  "message error");
        look.Check("settings-error");
        // The task's form, as its readers see it, in the site's frame.
        if (module) {
            look.Open(std::string("/forms/") + kPurchaseForm + "?tid=" + task);
            EXPECT_EQ(WaitFor(browser,
                              "document.querySelector(\"[data-id='207']\") && "
                              "!document.querySelector('[aria-busy=true]')",
                              "document.querySelector(\"[data-id='207']\").textContent"),
                      "More >>>");
            EXPECT_EQ(look.Style("header.top", "backgroundColor"), kAccent);
            look.Check("task-form");
        }
        // Signed off for the next size's login page.
        look.Open("/logoff");
        browser.Click("main form button[type=submit]");
        browser.Find("div.login form");
    }
}

// A fresh installation: nothing to do, start or report yet, no groups. Each page says so in words
// (no table, no paging bar), and the site's icon is served.
TEST(WebLook, AFreshInstallationsEmptyPagesSaySo) {
    if (!fs::exists(kChromium) || !fs::exists(kDriver))
        GTEST_SKIP() << "chromium and chromium-driver are not installed (scripts/install-deps)";
    WebServerWorld world;
    TempFolder home("weblookfresh");
    WebTier tier(world, (home.Path() / "home").string());
    Look look(home.Path() / "chromium", "http://127.0.0.1:" + std::to_string(tier.Port()));
    look.Size(1280, 800);
    look.LogIn("sa", world.SaPassword());
    look.Browser().Find("header.top");
    struct Page {
        const char* name;
        const char* path;
        const char* says;
    };
    const Page pages[] = {
        {"fresh-worklist", "/", "Nothing waits for you."},
        {"fresh-requests", "/requests", "You have not started a task yet."},
        {"fresh-reports", "/reports", "There are no reports yet."},
        {"fresh-groups", "/groups", "No groups have been set up yet."},
    };
    for (const Page& page : pages) {
        SCOPED_TRACE(page.name);
        look.Open(page.path);
        const std::string text = look.Text();
        EXPECT_NE(text.find(page.says), std::string::npos) << text;
        EXPECT_EQ(look.Browser().Execute(
                      "return String(document.querySelectorAll('table, .pager').length);"),
                  "0");
        look.Check(page.name);
    }
    Browser http(tier.Port());
    const auto icon = http.Get("/favicon.ico");
    EXPECT_EQ(icon.status, 200);
    EXPECT_EQ(icon.Header("Content-Type"), "image/x-icon");
    EXPECT_EQ(icon.body.substr(0, 4), std::string("\0\0\1\0", 4)) << "an icon file";
}

}  // namespace
