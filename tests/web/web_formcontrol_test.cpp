// The browser form control's module in headless chromium: a page loads it, attaches the control
// to its panel and calls onload; with no bridge to talk to, the error box (a modal <dialog>)
// waits for the user while the module is suspended. Meanwhile the page's keys and clicks are
// refused and a second call does nothing; the box's OK ends the call and the page works again.
// Then stored form pages over a real kaServer and web tier, through the tier's bridge: each page
// mode for its user and for a user who may not use it, and the commands with their dialogs,
// checked on what the server stored.
// Skipped where chromium, chromedriver or the module (emscripten) is missing.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include "foundation/client/Form.h"
#include "foundation/client/Group.h"
#include "foundation/client/Instances.h"
#include "foundation/client/Task.h"
#include "foundation/client/User.h"
#include "foundation/client/Workflow.h"
#include "platform/db/Database.h"
#include "platform/fs/testing/TempFolder.h"
#include "platform/http/HttpServer.h"
#include "tests/web/testing/FormPages.h"
#include "tests/web/testing/WebWorld.h"

namespace {

namespace fs = std::filesystem;
using namespace tessaron;
using namespace tessaron::testing;

const fs::path kModuleFolder = TESSARON_FORMCONTROL_DIR;

// The page: a field, a click counter, and the control's panel; its title says "ready" once the
// control is attached.
constexpr char kPage[] = R"(<!DOCTYPE html><html><head><meta charset="utf-8"></head><body>
<input id="field"><div id="clicks">0</div><div id="panel"></div>
<script src="/formcontrol/tessaron-formcontrol.js"></script>
<script>
document.getElementById("clicks").addEventListener("click", function () {
  this.textContent = String(Number(this.textContent) + 1);
});
TessaronFormControl().then(function (m) {
  window.tessaronModule = m;
  m.attach("panel", {ProcID: "12", TaskID: "7", language: "EN", account: "bob",
                     bridge: "ws://127.0.0.1:9/bridge"});
  document.title = "ready";
});
</script></body></html>)";

// A key typed into the field and a click on the counter, as the page's events: whether the key
// was refused (prevented), and the counter afterwards.
std::string KeyAndClick(Chromium& browser) {
    return browser.Execute(
        "const f = document.getElementById('field');"
        "const k = new KeyboardEvent('keydown', {key: 'x', cancelable: true, bubbles: true});"
        "f.dispatchEvent(k);"
        "document.getElementById('clicks').click();"
        "return (k.defaultPrevented ? 'refused' : 'taken') + ' ' + "
        "document.getElementById('clicks').textContent;");
}

// The start of an asynchronous script in the user picker (run with Execute(..., true)): the
// dialog, its tree's groups and their labels by name, the users' rows by account, the chosen
// users' list, a wait; the script's body returns its answer, then kPickerEnd closes it.
constexpr char kPicker[] =
    "const d = document.querySelector('dialog.tessaron-box');"
    "const group = (name) => Array.from(d.querySelectorAll('.tessaron-tree li')).find("
    "  (li) => li.querySelector(':scope > .label').textContent === name);"
    "const label = (name) => group(name).querySelector(':scope > .label');"
    "const row = (account) => Array.from(d.querySelectorAll('.tessaron-users tbody tr')).find("
    "  (r) => r.cells[0].textContent === account);"
    "const chosen = () => Array.from(d.querySelectorAll('.tessaron-chosen option')).map("
    "  (o) => o.textContent).join(',');"
    "const option = (account) => Array.from(d.querySelectorAll('.tessaron-chosen option')).find("
    "  (o) => o.textContent === account);"
    "const button = (text) => Array.from(d.querySelectorAll('button')).find("
    "  (b) => b.textContent === text);"
    "const selectedRows = () => d.querySelectorAll('.tessaron-users tr.selected').length;"
    "const until = (c) => new Promise((ok) => { const t = () => c() ? ok() : "
    "  requestAnimationFrame(t); t(); });"
    "const twice = (e) => e.dispatchEvent(new MouseEvent('dblclick', {bubbles: true}));"
    "const done = arguments[arguments.length - 1];"
    "(async () => {";
constexpr char kPickerEnd[] = "})().then(done, (e) => done('failed: ' + e));";

TEST(WebFormControl, AWaitingDialogHoldsTheCommandAndTheGuardRefusesThePage) {
    if (!fs::exists(kChromium) || !fs::exists(kDriver))
        GTEST_SKIP() << "chromium and chromium-driver are not installed (scripts/install-deps)";
    if (!fs::exists(kModuleFolder / "tessaron-formcontrol.wasm"))
        GTEST_SKIP() << "the form control's module is not built (emscripten)";

    http::HttpServer server(http::HttpServerOptions{});
    server.Route("GET", "/page", [](const http::HttpRequest&, http::HttpResponse& response) {
        response.body = kPage;
    });
    server.RoutePrefix(
        "GET", "/formcontrol/", [](const http::HttpRequest& request, http::HttpResponse& response) {
            const std::string name = request.path.substr(13);
            std::ifstream in(kModuleFolder / name, std::ios::binary);
            if (name.find('/') != std::string::npos || !in) {
                response.status = 404;
                return;
            }
            response.body.assign(std::istreambuf_iterator<char>(in), {});
            response.contentType = name.ends_with(".wasm") ? "application/wasm" : "text/javascript";
        });
    server.Start();
    TempFolder home("webformcontrol");
    Driver driver;
    Chromium browser(driver.Port(), home.Path() / "chromium");
    browser.Open("http://127.0.0.1:" + std::to_string(server.Port()) + "/page");
    EXPECT_EQ(WaitFor(browser, "document.title === 'ready'", "document.title"), "ready");
    EXPECT_EQ(KeyAndClick(browser), "taken 1") << "before any command";

    browser.Execute("document.getElementById('panel').onload(); return '';");
    const std::string box = WaitFor(browser, "document.querySelector('dialog.tessaron-box')",
                                    "document.querySelector('dialog.tessaron-box').textContent");
    // Titled with the product's name, not a module's.
    EXPECT_NE(box.find("Tessaron"), std::string::npos) << box;
    EXPECT_EQ(box.find("Corvel"), std::string::npos) << box;
    EXPECT_NE(box.find("Error Code : 0xC003100A"), std::string::npos) << box;
    EXPECT_EQ(browser.Execute("return String(window.tessaronModule.tessaronBusy);"), "1");

    EXPECT_EQ(KeyAndClick(browser), "refused 1") << "while the box waits";
    browser.Execute("document.getElementById('panel').onload(); return '';");
    EXPECT_EQ(
        browser.Execute("return String(document.querySelectorAll('dialog.tessaron-box').length);"),
        "1")
        << "a second command does nothing";

    browser.Execute("document.querySelector('dialog.tessaron-box button').click(); return '';");
    EXPECT_EQ(
        WaitFor(browser, "!document.querySelector('dialog') && !window.tessaronModule.tessaronBusy",
                "'done'"),
        "done");
    EXPECT_EQ(KeyAndClick(browser), "taken 2") << "after the box";
    server.Stop();
}

// ---------------------------------------------------------------------------------------------
// Stored form pages through the bridge.

constexpr char kFormFile[] = "Leave__0001__review.asp";
constexpr char kForm[] =
    "<html><head><meta charset=\"utf-8\"></head><body onload=\"Pelto1.onload()\"><form>\n"
    "<object id=\"Pelto1\" classid=\"clsid:FD961F30-8569-4F95-9D3B-D6ACBF46B26C\">"
    "<param name=\"BindTables\" value=\"\"></object>\n"
    "<input type=text id=note>\n"
    "</form></body></html>";

// The tables the grid page binds: an order's total and its lines.
ServerProcessOptions FormTables() {
    ServerProcessOptions options;
    options.setupSql = {
        "CREATE TABLE Orders (TaskID int NOT NULL, Total money, Day datetime)",
        "CREATE TABLE Lines (TaskID int NOT NULL, GridOrder int, Qty int, Amount money)"};
    return options;
}

class WebFormPage : public ::testing::Test {
protected:
    void SetUp() override {
        if (!fs::exists(kChromium) || !fs::exists(kDriver))
            GTEST_SKIP() << "chromium and chromium-driver are not installed (scripts/install-deps)";
        if (!fs::exists(kModuleFolder / "tessaron-formcontrol.wasm"))
            GTEST_SKIP() << "the form control's module is not built (emscripten)";
        world.AddForm(u"Leave", u"review", kForm);
        // Everyone may start and read Web\Paged; its Review step is bob's.
        world.SaveFormFlow(u"Paged", u"Leave", u"review", 0x3);
        tier = std::make_unique<WebTier>(world, (home.Path() / "home").string(), std::string(),
                                         std::string(), [](web::WebAppOptions& options) {
                                             options.formControlFolder = kModuleFolder.string();
                                         });
        site = "http://127.0.0.1:" + std::to_string(tier->Port());
        driver = std::make_unique<Driver>();
    }

    // A browser of the account, logged in.
    std::unique_ptr<Chromium> LogIn(const std::string& account) {
        return LogInBrowser(*driver, site, home.Path() / ("chromium-" + account), account);
    }
    static std::string Box(Chromium& browser) { return DialogText(browser); }
    static void Answer(Chromium& browser, const std::string& caption, bool tick = false) {
        AnswerDialog(browser, caption, tick);
    }
    static std::string WorkList(Chromium& browser) { return WorkListPath(browser); }
    static std::string Panel(Chromium& browser, int id) { return PanelText(browser, id); }

    // Company with its department Staff of bob, carol and dave.
    void AddOrganisation() {
        client::CBPConnection& sa = world.As("sa");
        client::CGroup company(u"Company");
        company.GROUP_Type = u"Company";
        company.Insert(sa, nullptr, nullptr, 0);
        client::CGroup staff(u"Staff");
        staff.GROUP_Parent = u"Company";
        staff.GROUP_Type = u"Department";
        client::CGroupMembers members;
        for (const char16_t* account : {u"bob", u"carol", u"dave"}) {
            client::CGroupMember member;
            member.GPMEM_Group = u"Staff";
            member.GPMEM_User = account;
            members.Add(member);
        }
        staff.Insert(sa, nullptr, &members, 0);
    }
    // Rows of a query on kaServer's database, each row's columns joined by ",", rows by ";".
    std::string Rows(const std::string& sql) {
        tessaron::Connection connection;
        connection.Open(CString::FromUtf8(world.Server().ConnectionString()));
        tessaron::Recordset rows;
        rows.Open(CString::FromUtf8(sql), connection);
        std::string out;
        for (; !rows.IsEOF(); rows.MoveNext()) {
            if (!out.empty()) out += ";";
            for (long c = 0; c < rows.GetFieldCount(); ++c)
                out += (c ? "," : "") + rows.GetValue(c).ToString().ToUtf8();
        }
        return out;
    }
    // A new form and a flow Web\<flow> with it, as SetUp made the review form; every account
    // has the rights `everyone`.
    void AddForm(const char16_t* shape, const std::string& text, const char16_t* flow,
                 LONG everyone = 0x3) {
        world.AddForm(u"Leave", shape, text, false);
        world.SaveFormFlow(flow, u"Leave", shape, everyone);
    }

    WebServerWorld world{FormTables()};
    TempFolder home{"webformpage"};
    std::unique_ptr<WebTier> tier;
    std::string site;
    std::unique_ptr<Driver> driver;
};

TEST_F(WebFormPage, EachModeForItsUserAndForAStranger) {
    const LONG task = world.Start("alice", u"Paged");
    const LONG step = world.CurrentStep(task);
    const std::string stepPage = site + "/forms/" + kFormFile + "?pid=" + std::to_string(step) +
                                 "&tid=" + std::to_string(task);
    const std::string viewPage = site + "/forms/" + kFormFile + "?tid=" + std::to_string(task);
    {
        auto carol = LogIn("carol");
        carol->Open(stepPage);
        EXPECT_NE(DialogText(*carol).find("Access denied, This window will be closed."),
                  std::string::npos);
        AnswerDialog(*carol, "OK");
        // A window the page may not close shows the work list instead.
        EXPECT_EQ(WorkList(*carol), "/");
        carol->Open(viewPage);
        EXPECT_EQ(Panel(*carol, 207), "More >>>");
        EXPECT_NE(carol->Execute("return document.getElementById('Pelto1').textContent;")
                      .find("Current Process:Review(bob Display)"),
                  std::string::npos);
        // Show opens the chosen accessible form in the task's detail page (a wait that the
        // navigation ends is tried again in the new page).
        carol->Click("[data-id='321']");
        std::string shown;
        for (int i = 0; i < 20 && shown.empty(); ++i)
            shown = WaitFor(*carol, "!location.pathname.startsWith('/forms/')",
                            "location.pathname + location.search");
        EXPECT_EQ(shown,
                  "/bin/detail/default.asp?tid=" + std::to_string(task) + "&fm=" + kFormFile);
    }
    auto bob = LogIn("bob");
    bob->Open(stepPage);
    EXPECT_EQ(Panel(*bob, 512), "Approve");
    EXPECT_EQ(bob->Execute("return document.title;").substr(0, 7), "TaskID:");
    bob->Click("[data-id='512']");
    const std::string confirm = DialogText(*bob);
    EXPECT_NE(confirm.find("Process Confirm - Approve"), std::string::npos) << confirm;
    AnswerDialog(*bob, "OK", true);
    EXPECT_NE(DialogText(*bob).find("Done: the task is finished as approved."), std::string::npos);
    AnswerDialog(*bob, "OK");
    client::CTask stored;
    stored.Open(world.As("sa"), static_cast<DWORD>(task));
    EXPECT_TRUE(stored.IsFinished() && stored.IsApproved());
    client::CUser user;
    user.Open(world.As("sa"), u"bob");
    EXPECT_EQ(user.USER_ProcessConfirm, 0) << "the box's check box is stored";

    // The menu's commands: Suspend of a new task's step, then the work list.
    const LONG second = world.Start("alice", u"Paged");
    bob->Open(site + "/forms/" + kFormFile + "?pid=" + std::to_string(world.CurrentStep(second)) +
              "&tid=" + std::to_string(second));
    EXPECT_EQ(Panel(*bob, 206), "More >>>");
    bob->Click("[data-id='206']");
    EXPECT_EQ(Panel(*bob, 32772), "Suspend Task");
    bob->Click("[data-id='32772']");
    EXPECT_EQ(WorkList(*bob), "/");
    stored.Open(world.As("sa"), static_cast<DWORD>(second));
    EXPECT_TRUE(stored.IsSuspend());

    // Start mode: alice posts a new task of the flow; the second command while a box waits does
    // nothing.
    auto alice = LogIn("alice");
    alice->Open(site + "/forms/" + kFormFile + "?wfcat=Web&wfname=Paged");
    EXPECT_EQ(Panel(*alice, 512), "Submit");
    alice->Click("[data-id='512']");
    EXPECT_NE(DialogText(*alice).find("Post Confirm - Submit"), std::string::npos);
    alice->Execute("document.querySelector('[data-id=\"208\"]').click(); return '';");
    EXPECT_EQ(alice->Execute("return String(document.querySelectorAll('dialog').length + "
                             "document.querySelectorAll('[data-id=\"32778\"]').length);"),
              "1");
    AnswerDialog(*alice, "Cancel");
    EXPECT_EQ(alice->Execute("return String(document.querySelectorAll('dialog').length);"), "0");
    alice->Click("[data-id='512']");
    DialogText(*alice);
    AnswerDialog(*alice, "OK");
    const std::string posted = DialogText(*alice);
    EXPECT_NE(posted.find("The form has been sent on to:"), std::string::npos) << posted;
    EXPECT_NE(posted.find("Review(bob Display)"), std::string::npos) << posted;
}

// Each dialog of the step commands hands each of its buttons back to its command: Cancel sends
// nothing, OK goes on. The user picker walks the organisation (a group, its users).
TEST_F(WebFormPage, EachDialogAnswersItsCommand) {
    client::CBPConnection& sa = world.As("sa");
    AddOrganisation();

    // Scripts run in the page: choosing in the picker and in the table of steps.
    const std::string pickCarol = std::string(kPicker) +
                                  "group('Company').querySelector(':scope > .toggle').click();"
                                  "await until(() => group('Staff'));"
                                  "label('Staff').click();"
                                  "await until(() => row('carol'));"
                                  "row('carol').click();"
                                  "return 'picked';" +
                                  kPickerEnd;
    const std::string chooseFirstRow =
        "document.querySelector('dialog.tessaron-box tbody tr').click(); return 'chosen';";
    struct Case {
        const char* name;
        int menu;                          // 0: the first action's button
        std::vector<std::string> scripts;  // run in a dialog, in turn, before its answer
        std::vector<std::string> answers;  // the button of each dialog, in turn
        const char16_t* handler;           // the current step's handler afterwards
    };
    const Case cases[] = {
        {"process, Cancel", 0, {""}, {"Cancel"}, u"bob"},
        {"forward, picker Cancel", 32768, {""}, {"Cancel"}, u"bob"},
        {"forward, confirm Cancel", 32768, {pickCarol, ""}, {"OK", "Cancel"}, u"bob"},
        {"forward, OK", 32768, {pickCarol, "", ""}, {"OK", "OK", "OK"}, u"carol"},
        {"recede, table Cancel", 32771, {""}, {"Cancel"}, u"bob"},
        {"recede, confirm Cancel", 32771, {chooseFirstRow, ""}, {"OK", "Cancel"}, u"bob"},
        {"recede, OK", 32771, {chooseFirstRow, "", ""}, {"OK", "OK", "OK"}, u"alice"},
    };
    auto bob = LogIn("bob");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const LONG task = world.Start("alice", u"Paged");
        bob->Open(site + "/forms/" + kFormFile + "?pid=" + std::to_string(world.CurrentStep(task)) +
                  "&tid=" + std::to_string(task));
        ASSERT_EQ(Panel(*bob, 512), "Approve");
        if (c.menu == 0) {
            bob->Click("[data-id='512']");
        } else {
            bob->Click("[data-id='206']");
            Panel(*bob, c.menu);
            bob->Click("[data-id='" + std::to_string(c.menu) + "']");
        }
        for (std::size_t i = 0; i < c.answers.size(); ++i) {
            const std::string box = DialogText(*bob);
            if (!c.scripts[i].empty()) {
                EXPECT_EQ(bob->Execute(c.scripts[i], c.scripts[i] == pickCarol),
                          c.scripts[i] == pickCarol ? "picked" : "chosen")
                    << box;
            }
            AnswerDialog(*bob, c.answers[i]);
        }
        client::CProcs current;
        client::CTask stored;
        stored.Open(sa, static_cast<DWORD>(task));
        stored.GetCurProcs(sa, &current);
        ASSERT_EQ(current.GetSize(), 1);
        EXPECT_EQ(current[0].PRC_ProcUser, CString(c.handler));
        EXPECT_FALSE(stored.IsFinished());
    }

    // An action that demands the password: a wrong one is refused (121) and asked again. Only
    // Approve demands it, so the task can still be started without a password check.
    client::CWorkflow flow(CString(u"Web"), CString(u"Paged"));
    client::CNodes nodes;
    client::CLinks links;
    flow.LoadFlowDefine(sa, &nodes, &links);
    for (int n = 0; n < nodes.GetSize(); ++n)
        for (int a = 0; a < nodes[n].m_Actions.GetSize(); ++a)
            if (nodes[n].m_Actions[a].ACT_ActionName == u"Approve")
                nodes[n].m_Actions[a].ACT_Auth = 1;
    flow.SaveFlowDefine(sa, nodes, links);
    const LONG task = world.Start("alice", u"Paged");
    bob->Open(site + "/forms/" + kFormFile + "?pid=" + std::to_string(world.CurrentStep(task)) +
              "&tid=" + std::to_string(task));
    ASSERT_EQ(Panel(*bob, 512), "Approve");
    bob->Click("[data-id='512']");
    DialogText(*bob);
    AnswerDialog(*bob, "OK");  // the process confirmation
    const auto typePassword = [&](const std::string& password) {
        const std::string box = DialogText(*bob);
        EXPECT_NE(box.find("bob Display"), std::string::npos) << box;
        bob->Execute(
            "document.querySelector('dialog.tessaron-box input[type=password]').value = '" +
            password + "'; return '';");
        AnswerDialog(*bob, "OK");
    };
    typePassword("wrong");
    EXPECT_NE(DialogText(*bob).find("Incorrect password!"), std::string::npos);
    AnswerDialog(*bob, "OK");
    typePassword("bob-pw");
    EXPECT_NE(DialogText(*bob).find("Done: the task is finished as approved."), std::string::npos);
    client::CTask stored;
    stored.Open(sa, static_cast<DWORD>(task));
    EXPECT_TRUE(stored.IsFinished() && stored.IsApproved());
}

// Select Users, for an action that leads to a step of the users chosen: the organisation's tree
// opens a level at a time, the chosen group's users are listed with their columns, users go into
// the chosen list (the add button, a double click; each once) and leave it (the Delete key, the
// list's menu), and those chosen at OK are the handlers of the new steps.
TEST_F(WebFormPage, SelectUsersFromTheTreeAndTheListReachTheCommand) {
    AddOrganisation();
    AddForm(u"chosen", kForm, u"Chosen");
    client::CBPConnection& sa = world.As("sa");
    client::CWorkflow flow(CString(u"Web"), CString(u"Chosen"));
    client::CNodes nodes;
    client::CLinks links;
    flow.LoadFlowDefine(sa, &nodes, &links);
    for (int n = 0; n < nodes.GetSize(); ++n)
        if (nodes[n].NODE_NodeName == u"Review") nodes[n].NODE_NodeType = 9;  // chosen users
    flow.SaveFlowDefine(sa, nodes, links);

    auto alice = LogIn("alice");
    alice->Open(site + "/forms/Leave__0001__chosen.asp?wfcat=Web&wfname=Chosen");
    ASSERT_EQ(Panel(*alice, 512), "Submit");
    // Cancel in the picker sends nothing (the flow's one task at the end is the OK's).
    alice->Click("[data-id='512']");
    DialogText(*alice);
    AnswerDialog(*alice, "Cancel");
    EXPECT_EQ(Rows("SELECT COUNT(*) FROM SYS_INST_TASKS WHERE TASK_WfName = 'Chosen'"), "0");
    alice->Click("[data-id='512']");
    const std::string box = DialogText(*alice);
    EXPECT_NE(box.find("Organizations"), std::string::npos) << box;
    const auto run = [&](const std::string& body) {
        return alice->Execute(kPicker + body + kPickerEnd, true);
    };
    // Only the root is open and only its level is loaded; OK waits for a chosen user. Opening a
    // group loads its level; a group with nothing below loses its mark.
    EXPECT_EQ(run("return [label('Company').offsetParent !== null, !!group('Staff'), "
                  "button('OK').disabled].join(',');"),
              "true,false,true");
    EXPECT_EQ(run("group('Company').querySelector(':scope > .toggle').click();"
                  "await until(() => group('Staff'));"
                  "const marked = group('Staff').classList.contains('parent');"
                  "twice(label('Staff'));"
                  "await until(() => !group('Staff').classList.contains('parent'));"
                  "return marked + ' ' + (label('Staff').offsetParent !== null);"),
              "true true");
    EXPECT_EQ(run("label('Staff').click();"
                  "await until(() => row('dave'));"
                  "const heads = Array.from(d.querySelectorAll('.tessaron-users th')).map("
                  "  (h) => h.textContent).join('/');"
                  "const rows = Array.from(d.querySelectorAll('.tessaron-users tbody tr')).map("
                  "  (r) => Array.from(r.cells).map((c) => c.textContent).join('/')).sort();"
                  "return [heads].concat(rows).join(';');"),
              "Account/Full Name/HRID;bob/bob Display/;carol/carol Display/;dave/dave Display/");
    // Added by the button and by a double click; bob twice is in the list once.
    EXPECT_EQ(run("row('bob').click();"
                  "await until(() => !button(String.fromCharCode(0x25BC)).disabled);"
                  "button(String.fromCharCode(0x25BC)).click();"
                  "await until(() => chosen() === 'bob');"
                  "const deselected = selectedRows();"
                  "row('carol').click(); twice(row('carol'));"
                  "await until(() => chosen() === 'bob,carol');"
                  "row('bob').click(); twice(row('bob'));"
                  "await until(() => selectedRows() === 0);"
                  "await until(() => !button('OK').disabled);"
                  "return deselected + ' ' + chosen();"),
              "0 bob,carol");
    // Removed by the Delete key, and by the list's menu, which offers Remove only for a selection.
    EXPECT_EQ(run("option('bob').selected = true;"
                  "d.querySelector('.tessaron-chosen').dispatchEvent(new KeyboardEvent('keydown', "
                  "  {key: 'Delete', bubbles: true, cancelable: true}));"
                  "await until(() => chosen() === 'carol');"
                  "const list = d.querySelector('.tessaron-chosen');"
                  "list.dispatchEvent(new MouseEvent('contextmenu', {bubbles: true, cancelable: "
                  "true}));"
                  "const idle = d.querySelector('.tessaron-context button').disabled;"
                  "option('carol').selected = true;"
                  "list.dispatchEvent(new MouseEvent('contextmenu', {bubbles: true, cancelable: "
                  "true}));"
                  "const menu = d.querySelector('.tessaron-context button');"
                  "const offered = menu.textContent + ' ' + !menu.disabled;"
                  "menu.click();"
                  "await until(() => chosen() === '' && button('OK').disabled);"
                  "row('dave').click(); twice(row('dave'));"
                  "await until(() => chosen() === 'dave');"
                  "row('carol').click(); twice(row('carol'));"
                  "await until(() => chosen() === 'carol,dave' && !button('OK').disabled);"
                  "return idle + ' ' + offered + ' ' + chosen();"),
              "true Remove true carol,dave");
    AnswerDialog(*alice, "OK");
    EXPECT_NE(DialogText(*alice).find("Post Confirm - Submit"), std::string::npos);
    AnswerDialog(*alice, "OK");
    const std::string posted = DialogText(*alice);
    EXPECT_NE(posted.find("The form has been sent on to:"), std::string::npos) << posted;
    EXPECT_EQ(Rows("SELECT PRC_ProcUser FROM SYS_INST_PRCS WHERE PRC_NodeName = 'Review' ORDER BY "
                   "PRC_ProcUser"),
              "carol;dave");
    EXPECT_EQ(Rows("SELECT COUNT(*) FROM SYS_INST_TASKS WHERE TASK_WfName = 'Chosen'"), "1");
}

// A grid and the calculator in the browser: records added, moved and deleted by their buttons,
// each record's amount and the total recalculated on every change, a date from the date dialog,
// and what was posted stored.
constexpr char kGridForm[] =
    "<html><head><meta charset=\"utf-8\"></head><body onload=\"Pelto1.onload()\">\n"
    "<object id=\"Pelto1\" classid=\"clsid:FD961F30-8569-4F95-9D3B-D6ACBF46B26C\">"
    "<param name=\"BindTables\" value=\"Orders\"></object>\n"
    "<form onclick=\"Pelto1.onmouseclick()\" onchange=\"Pelto1.onchange()\">\n"
    "<table id=lines FORMGRID formBindTable=\"Lines\" gridHeadRows=1 gridDynamicRows=1 "
    "gridInitRows=2>\n"
    "<tr><td>Qty</td></tr>\n"
    "<tr><td><input type=checkbox GRIDROWCHECK>"
    "<input type=text class=qty formDataSrc=\"Lines.Qty\" formDataTag=\"Lines.Qty\">"
    "<input type=text class=amount formDataSrc=\"Lines.Amount:Lines.Qty*2\" "
    "formDataTag=\"Lines.Amount\" formDataFormat=\".2\">"
    "<input type=button class=up buttonType=moveup value=Up></td></tr>\n"
    "<tr><td><input type=text id=total formDataSrc=\"Orders.Total:sum(Lines.Amount)\" "
    "formDataTag=\"Orders.Total\">"
    "<input type=button id=add buttonType=addnew value=Add>"
    "<input type=button id=del buttonType=delete value=Delete></td></tr>\n"
    "</table>\n"
    "<input type=text id=day formDataTag=\"Orders.Day\"><input type=button id=pick "
    "buttonType=browsedate value=...>\n"
    "</form></body></html>";

TEST_F(WebFormPage, AGridAndItsCalculationsArePosted) {
    AddForm(u"grid", kGridForm, u"Grid");
    auto alice = LogIn("alice");
    alice->Open(site + "/forms/Leave__0001__grid.asp?wfcat=Web&wfname=Grid");
    ASSERT_EQ(Panel(*alice, 512), "Submit");
    // The records' quantities, amounts and the total, as the page shows them.
    const std::string state =
        "const records = () => Array.from(document.querySelectorAll('#lines .qty')).map("
        "  (q, i) => q.value + '=' + document.querySelectorAll('#lines .amount')[i].value)"
        "  .join(' ') + ' total ' + document.getElementById('total').value;"
        "const until = (c) => new Promise((ok) => { const t = () => c() ? ok() : "
        "  requestAnimationFrame(t); t(); });"
        "const type = (i, v) => { const q = document.querySelectorAll('#lines .qty')[i];"
        "  q.value = v; q.dispatchEvent(new Event('change', {bubbles: true})); };"
        "const done = arguments[arguments.length - 1];";
    const auto run = [&](const std::string& body) {
        return alice->Execute(state + "(async () => {" + body +
                                  "})().then(done, (e) => "
                                  "done('failed: ' + e));",
                              true);
    };
    // The page start fills the grid's initial records and calculates them after the panel shows.
    EXPECT_EQ(run("await until(() => records().endsWith('total 0'));"
                  "return records();"),
              "=0.00 =0.00 total 0");
    EXPECT_EQ(run("type(0, '3'); await until(() => records().endsWith('total 6'));"
                  "type(1, '5'); await until(() => records().endsWith('total 16'));"
                  "return records();"),
              "3=6.00 5=10.00 total 16");
    alice->Click("#add");
    EXPECT_EQ(run("await until(() => document.querySelectorAll('#lines .qty').length === 3);"
                  "type(2, '7'); await until(() => records().endsWith('total 30'));"
                  "return records();"),
              "3=6.00 5=10.00 7=14.00 total 30");
    alice->Click("#lines tr:nth-child(4) .up");
    EXPECT_EQ(run("await until(() => records().startsWith('3=6.00 7'));"
                  "return records();"),
              "3=6.00 7=14.00 5=10.00 total 30");
    alice->Click("#lines tr:nth-child(2) input[type=checkbox]");
    alice->Click("#del");
    EXPECT_EQ(run("await until(() => document.querySelectorAll('#lines .qty').length === 2 && "
                  "  records().endsWith('total 24'));"
                  "return records();"),
              "7=14.00 5=10.00 total 24");

    // The date button opens the date dialog; its choice goes into the field before it.
    alice->Click("#pick");
    DialogText(*alice);
    alice->Execute(
        "document.querySelector('dialog.tessaron-box input[type=date]').value = "
        "'2026-12-24'; return '';");
    AnswerDialog(*alice, "OK");
    EXPECT_EQ(WaitFor(*alice, "document.getElementById('day').value",
                      "document.getElementById('day').value"),
              "2026-12-24");

    alice->Click("[data-id='512']");
    EXPECT_NE(DialogText(*alice).find("Post Confirm - Submit"), std::string::npos);
    AnswerDialog(*alice, "OK");
    const std::string posted = DialogText(*alice);
    EXPECT_NE(posted.find("The form has been sent on to:"), std::string::npos) << posted;
    EXPECT_EQ(Rows("SELECT Total FROM Orders"), "24");
    EXPECT_EQ(Rows("SELECT Day FROM Orders").substr(0, 10), "2026-12-24");
    EXPECT_EQ(Rows("SELECT Qty, Amount FROM Lines ORDER BY GridOrder"), "7,14;5,10");
}

// The memo holds at most 250 characters: one more typed is refused with the control's beep,
// while deleting and typing within the limit are not.
TEST_F(WebFormPage, AFullMemoRefusesAKeyWithABeep) {
    auto alice = LogIn("alice");
    alice->Open(site + "/forms/" + kFormFile + "?wfcat=Web&wfname=Paged");
    ASSERT_EQ(Panel(*alice, 512), "Submit");
    alice->Execute(
        "window.beeps = 0; document.addEventListener('tessaron-beep', () => ++window.beeps);"
        "document.querySelector('[data-id=\"385\"]').value = 'm'.repeat(250); return '';");
    const auto memo = [&] {
        return alice->Execute(
            "const m = document.querySelector('[data-id=\"385\"]');"
            "return m.value.length + ' ' + m.value.slice(-1) + ' ' + window.beeps;");
    };
    alice->Type("[data-id='385']", "x");
    EXPECT_EQ(memo(), "250 m 1");
    alice->Type("[data-id='385']", "\\uE003");  // Backspace
    EXPECT_EQ(memo(), "249 m 1");
    alice->Type("[data-id='385']", "y");
    EXPECT_EQ(memo(), "250 y 1");
    alice->Type("[data-id='385']", "z");
    EXPECT_EQ(memo(), "250 y 2");
}

// The task menu's other commands on a step page, each on a task of its own: what each box's
// buttons do to the task, and the windows the page asks for (the process path, printing).
TEST_F(WebFormPage, TheMenuCommandsActOnTheTask) {
    client::CBPConnection& sa = world.As("sa");
    AddForm(u"menu", kForm, u"Menu", 0x7);  // everyone may also see the process path
    struct Case {
        const char* name;
        int menu;
        bool suspended;                    // the task is suspended before the page opens
        std::vector<std::string> answers;  // the buttons of the boxes, in turn
        const char* asked;                 // what the page asked of the browser, or none
        int status;                        // the task's status bits afterwards
        const char16_t* handler;           // the current step's handler afterwards, or none
    };
    const Case cases[] = {
        {"resume", 32783, true, {}, nullptr, 0, u"bob"},
        {"restart, Cancel", 32774, false, {"Cancel"}, nullptr, 0, u"bob"},
        {"restart, OK", 32774, false, {"OK", "OK"}, nullptr, 0, u"alice"},
        {"stop, Cancel", 32775, false, {"Cancel"}, nullptr, 0, u"bob"},
        {"stop, OK", 32775, false, {"OK", "OK"}, nullptr, 2, nullptr},
        {"process path", 32770, false, {}, "../bin/trace/default.asp?tid=", 0, u"bob"},
        {"print", 32778, false, {}, "print", 0, u"bob"},
    };
    auto bob = LogIn("bob");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const LONG task = world.Start("alice", u"Menu");
        client::CTask stored;
        stored.Open(sa, static_cast<DWORD>(task));
        if (c.suspended) stored.Suspend(sa);
        bob->Open(site + "/forms/Leave__0001__menu.asp?pid=" +
                  std::to_string(world.CurrentStep(task)) + "&tid=" + std::to_string(task));
        ASSERT_EQ(Panel(*bob, 206), "More >>>");
        bob->Execute(
            "window.asked = '';"
            "window.open = (url) => { window.asked = String(url); return null; };"
            "window.print = () => { window.asked = 'print'; }; return '';");
        bob->Click("[data-id='206']");
        Panel(*bob, c.menu);
        bob->Click("[data-id='" + std::to_string(c.menu) + "']");
        for (const std::string& answer : c.answers) {
            DialogText(*bob);
            AnswerDialog(*bob, answer);
        }
        if (c.asked != nullptr) {
            const std::string expected =
                std::string(c.asked) + (c.menu == 32770 ? std::to_string(task) : "");
            EXPECT_EQ(WaitFor(*bob, "window.asked", "window.asked"), expected);
        } else if (c.answers.empty() || c.answers.back() == "OK") {
            EXPECT_EQ(WorkList(*bob), "/") << "the page closes";
        }
        stored.Open(sa, static_cast<DWORD>(task));
        EXPECT_EQ(stored.TASK_Status, c.status);
        client::CProcs current;
        stored.GetCurProcs(sa, &current);
        if (c.handler == nullptr) {
            EXPECT_EQ(current.GetSize(), 0);
        } else {
            ASSERT_EQ(current.GetSize(), 1);
            EXPECT_EQ(current[0].PRC_ProcUser, CString(c.handler));
        }
    }
    // The menu closes when the mouse is pressed elsewhere on the page.
    const LONG task = world.Start("alice", u"Menu");
    bob->Open(site + "/forms/Leave__0001__menu.asp?pid=" + std::to_string(world.CurrentStep(task)) +
              "&tid=" + std::to_string(task));
    ASSERT_EQ(Panel(*bob, 206), "More >>>");
    bob->Click("[data-id='206']");
    Panel(*bob, 32768);
    EXPECT_EQ(
        bob->Execute("document.body.dispatchEvent(new MouseEvent('mousedown', "
                     "{bubbles: true}));"
                     "return String(document.querySelectorAll(\"[data-id='32768']\").length);"),
        "0");
}

// Attachments: a file of this computer chosen in the file dialog goes with the post into the
// task's folder; the step's page lists it as a stored file, and a double click opens it through
// the tier.
TEST_F(WebFormPage, AnAttachedFileGoesWithThePostAndOpensFromTheStep) {
    const fs::path file = home.Path() / "note.txt";
    std::ofstream(file) << "attached text";
    auto alice = LogIn("alice");
    alice->Open(site + "/forms/" + kFormFile + "?wfcat=Web&wfname=Paged");
    ASSERT_EQ(Panel(*alice, 386), "Attach");
    alice->Click("[data-id='386']");
    DialogText(*alice);
    alice->Type("dialog.tessaron-box input[type=file]", file.string());
    AnswerDialog(*alice, "OK");
    const std::string line = "document.querySelector('[data-id=\"387\"]').textContent";
    EXPECT_EQ(WaitFor(*alice, line + ".includes('note.txt')", line), "note.txt;");
    alice->Click("[data-id='512']");
    EXPECT_NE(DialogText(*alice).find("Post Confirm - Submit"), std::string::npos);
    AnswerDialog(*alice, "OK");
    const std::string posted = DialogText(*alice);
    EXPECT_NE(posted.find("The form has been sent on to:"), std::string::npos) << posted;
    const LONG task = std::stol(Rows("SELECT MAX(TASK_ID) FROM SYS_INST_TASKS"));
    client::CTask stored;
    stored.Open(world.As("sa"), static_cast<DWORD>(task));
    client::CAttachments files;
    stored.GetAttachments(world.As("sa"), &files);
    ASSERT_EQ(files.GetSize(), 1);
    EXPECT_EQ(files[0].FileName, CString(u"note.txt"));

    auto bob = LogIn("bob");
    bob->Open(site + "/forms/" + kFormFile + "?pid=" + std::to_string(world.CurrentStep(task)) +
              "&tid=" + std::to_string(task));
    ASSERT_EQ(Panel(*bob, 512), "Approve");
    EXPECT_EQ(bob->Execute("const file = document.querySelector('[data-id=\"387\"] .server');"
                           "return file ? file.textContent : 'none';"),
              "note.txt;");
    EXPECT_EQ(bob->Execute("window.open = (url) => { window.opened = String(url); return null; };"
                           "document.querySelector('[data-id=\"387\"] .server').dispatchEvent("
                           "  new MouseEvent('dblclick', {bubbles: true}));"
                           "const done = arguments[arguments.length - 1];"
                           "const wait = () => window.opened ? fetch(window.opened).then("
                           "  (r) => r.text()).then(done) : requestAnimationFrame(wait);"
                           "wait();",
                           true),
              "attached text");
}

// Jump: a step that was sent back shows the button that takes the task straight back to the step
// that sent it; the process confirmation's Cancel sends nothing, OK jumps.
TEST_F(WebFormPage, JumpTakesTheTaskBackToTheStepThatSentItBack) {
    const LONG task = world.Start("alice", u"Paged");
    client::CBPConnection& bobLink = world.As("bob");
    client::CProc review;
    review.Open(bobLink, static_cast<DWORD>(world.CurrentStep(task)));
    client::CProcs earlier;
    review.GetProcsCanRecedeBack(bobLink, &earlier);
    ASSERT_EQ(earlier.GetSize(), 1);
    review.RecedeBack(bobLink, earlier[0], CString(u"again"));

    auto alice = LogIn("alice");
    alice->Open(site + "/forms/" + kFormFile + "?pid=" + std::to_string(world.CurrentStep(task)) +
                "&tid=" + std::to_string(task));
    ASSERT_EQ(Panel(*alice, 409), "Jump:Review(bob Display)");
    const auto handler = [&] {
        client::CTask stored;
        stored.Open(world.As("sa"), static_cast<DWORD>(task));
        client::CProcs current;
        stored.GetCurProcs(world.As("sa"), &current);
        return current.GetSize() == 1 ? current[0].PRC_ProcUser.ToUtf8() : std::string("?");
    };
    alice->Click("[data-id='409']");
    const std::string confirm = DialogText(*alice);
    EXPECT_NE(confirm.find("Process Confirm - Jump:Review(bob Display)"), std::string::npos)
        << confirm;
    AnswerDialog(*alice, "Cancel");
    EXPECT_EQ(handler(), "alice");
    alice->Click("[data-id='409']");
    DialogText(*alice);
    AnswerDialog(*alice, "OK");
    const std::string done = DialogText(*alice);
    EXPECT_NE(done.find("The form has been sent on to:"), std::string::npos) << done;
    EXPECT_NE(done.find("Review(bob Display)"), std::string::npos) << done;
    EXPECT_EQ(handler(), "bob");
}

}  // namespace

namespace {

// The attachments line shows the file it has chosen, also when the files do not fit its width;
// Print Preview shows the page as it prints (the panel hidden) under a bar that prints it or goes
// back; Page Setup stays grey.
TEST_F(WebFormPage, TheAttachmentsLineShowsItsChosenFileAndPrintPreviewShowsThePrintedPage) {
    auto alice = LogIn("alice");
    alice->SetWindowSize(700, 700);
    alice->Open(site + "/forms/" + kFormFile + "?wfcat=Web&wfname=Paged");
    ASSERT_EQ(Panel(*alice, 386), "Attach");
    for (int i = 0; i < 6; ++i) {
        const fs::path file =
            home.Path() / ("a-rather-long-name-of-an-attached-file-" + std::to_string(i) + ".txt");
        std::ofstream(file) << i;
        alice->Click("[data-id='386']");
        Box(*alice);
        alice->Type("dialog.tessaron-box input[type=file]", file.string());
        Answer(*alice, "OK");
    }
    // Whether the chosen entry lies inside the line's box.
    const std::string shown =
        "(() => { const line = document.querySelector('[data-id=\"387\"]');"
        "  const current = line.querySelector('.current');"
        "  if (!current) return 'none';"
        "  const l = line.getBoundingClientRect(), c = current.getBoundingClientRect();"
        "  return current.textContent.slice(-6) + ' ' + "
        "    (c.left >= l.left - 1 && c.right <= l.right + 1 ? 'shown' : 'hidden'); })()";
    EXPECT_EQ(WaitFor(*alice, shown + ".startsWith('5.txt')", shown), "5.txt; shown");
    ASSERT_GT(std::stoi(alice->Execute("const line = document.querySelector('[data-id=\"387\"]');"
                                       "return String(line.scrollWidth - line.clientWidth);")),
              0)
        << "the files fit the line";
    // The arrows move to the first entry (wrapping) and back to the last: each shows.
    alice->Execute(
        "const line = document.querySelector('[data-id=\"387\"] .current');"
        "line.dispatchEvent(new KeyboardEvent('keydown', {key: 'ArrowRight', bubbles: true}));"
        "return '';");
    EXPECT_EQ(WaitFor(*alice, shown + ".startsWith('0.txt')", shown), "0.txt; shown");
    alice->Execute(
        "const line = document.querySelector('[data-id=\"387\"] .current');"
        "line.dispatchEvent(new KeyboardEvent('keydown', {key: 'ArrowLeft', bubbles: true}));"
        "return '';");
    EXPECT_EQ(WaitFor(*alice, shown + ".startsWith('5.txt')", shown), "5.txt; shown");

    alice->Click("[data-id='208']");
    Panel(*alice, 32782);
    EXPECT_EQ(alice->Execute("return String(document.querySelector('[data-id=\"32781\"]')"
                             ".disabled);"),
              "true");
    alice->Click("[data-id='32782']");
    const std::string bar = "document.querySelector('.tessaron-preview-bar')";
    EXPECT_EQ(
        WaitFor(*alice, bar,
                "Array.from(" + bar +
                    ".querySelectorAll('button')).map((b) => b.textContent).join('|') + ' ' + "
                    "getComputedStyle(document.querySelector('.tessaron-panel')).display"),
        "Print...|Close Preview none");
    alice->Execute(
        "window.print = () => { window.asked = 'print'; };"
        "document.querySelector('.tessaron-preview-bar button').click(); return '';");
    EXPECT_EQ(WaitFor(*alice, "window.asked", "window.asked"), "print");
    alice->Execute(
        "document.querySelectorAll('.tessaron-preview-bar button')[1].click(); return '';");
    EXPECT_EQ(WaitFor(*alice, "!" + bar,
                      "getComputedStyle(document.querySelector('.tessaron-panel')).display"),
              "block");
}

}  // namespace
