// The form pages' bridge over a real kaServer and web tier: who may open one, what a page may send
// through it (and what never reaches kaServer), the page's model, its own account's flags,
// uploads, a socket dropped in a transaction, and the caps.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <string>
#include <thread>

#include "foundation/client/Exchange.h"
#include "foundation/client/Form.h"
#include "foundation/client/Instances.h"
#include "foundation/client/Table.h"
#include "foundation/client/Task.h"
#include "foundation/client/User.h"
#include "foundation/protocol/RequestCodes.h"
#include "foundation/records/testing/TestSupport.h"
#include "platform/fs/testing/TempFolder.h"
#include "tests/web/testing/WebTierTest.h"
#include "tests/web/testing/WebWorld.h"

namespace {

namespace fs = std::filesystem;
using namespace tessaron;
using namespace tessaron::client;
using tessaron::testing::BridgeStream;
using tessaron::testing::Browser;
using tessaron::testing::CodeOf;
using tessaron::testing::PageTicket;
using tessaron::testing::RawBridgeUpgrade;
using tessaron::testing::TempFolder;
using tessaron::testing::WebServerWorld;
using tessaron::testing::WebTier;
namespace request = tessaron::protocol::request;

constexpr char kFormFile[] = "Leave__0001__review.asp";
constexpr char kForm[] =
    "<html><body><form>\n"
    "<object id=\"Pelto1\" classid=\"clsid:FD961F30-8569-4F95-9D3B-D6ACBF46B26C\">"
    "<param name=\"BindTables\" value=\"Leave\"></object>\n"
    "<input type=text id=days formDataSrc=\"Leave.Days\" formDataTag=\"Leave.Days\">\n"
    "</form></body></html>";

// The codes of the bridge's refusals.
constexpr DWORD kRequestRefused = 0xC0032030;
constexpr DWORD kOutsidePage = 0xC0032031;
constexpr DWORD kUploadRefused = 0xC0032032;
constexpr DWORD kAccountRefused = 0xC0032033;
constexpr DWORD kOtherTask = 0xC0032034;
// kaServer's refusal of a task the account may not read.
constexpr DWORD kNoReadRight = 0xC0022058;
// kaServer's refusals of an action that demands the password.
constexpr DWORD kAuthCheckNeeded = 0xC00220D0;
constexpr DWORD kPasswordCheckLocked = 0xC00220D1;

class WebBridgeTest : public tessaron::testing::WebTierTest<WebBridgeTest> {
protected:
    WebBridgeTest() : WebTierTest("webbridge") {}

    static void SetUpTestSuite() {
        WebTierTest::SetUpTestSuite();
        CBPConnection& sa = s_world->As("sa");
        std::ofstream(s_world->Server().Home() / "fmmodel.dat") << "<html>model</html>";
        CFormCat category(CString(u"Leave"));
        category.Insert(sa);
        CVersion one(1);
        CFormShape shape(CString(u"review"));
        CForm().New(sa, category, one, shape);
        std::ofstream(s_world->Server().Home() / "Forms" / kFormFile) << kForm;
        // Everyone may start and read Web\Bridged; its Review step is bob's.
        s_world->SaveFormFlow(u"Bridged", u"Leave", u"review", 0x3);
        // The same, but Approve demands the password.
        s_world->SaveFormFlow(u"Guarded", u"Leave", u"review", 0x3, true);
    }
    std::string Origin() const { return "http://127.0.0.1:" + std::to_string(m_tier->Port()); }

    // A form page of a new task's Review step, opened by bob.
    struct Page {
        std::unique_ptr<Browser> browser;
        std::string ticket;
        LONG task = -1;
        LONG step = -1;
    };
    Page OpenStepPage(const std::string& account = "bob", const char16_t* workflow = u"Bridged") {
        Page page;
        page.browser = std::make_unique<Browser>(m_tier->Port());
        EXPECT_EQ(page.browser->Login(account, account + "-pw").status, 303);
        page.task = World().Start("alice", workflow);
        page.step = World().CurrentStep(page.task);
        const auto served = page.browser->Get(std::string("/forms/") + kFormFile +
                                              "?pid=" + std::to_string(page.step));
        EXPECT_EQ(served.status, 200) << served.body;
        page.ticket = PageTicket(served.body);
        EXPECT_FALSE(page.ticket.empty()) << served.body;
        return page;
    }

    // The page's connection through a new bridge, logged in as the page's control logs in.
    CBPConnection Link(const Page& page, const std::string& account = "bob") {
        auto stream =
            std::make_shared<BridgeStream>(m_tier->Port(), *page.browser, page.ticket, Origin());
        CBPConnection connection(stream);
        Request(protocol::kLoginTrusted).Params({CString::FromUtf8(account)}).Exchange(connection);
        return connection;
    }

    // Waits until the tier has as many bridges open (it learns of a close a moment after it).
    void WaitOpenBridges(size_t count) {
        for (int i = 0; i < 3000 && m_tier->App().Bridges().OpenCount() != count; ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        ASSERT_EQ(m_tier->App().Bridges().OpenCount(), count);
    }
};

TEST_F(WebBridgeTest, TheFormPageCarriesThePanelAndTheLinksNameItsTaskAndWorkflow) {
    Page page = OpenStepPage();
    const auto served =
        page.browser->Get(std::string("/forms/") + kFormFile + "?pid=" + std::to_string(page.step));
    EXPECT_NE(served.body.find("<div id=\"Pelto1\" class=\"tessaron-panel\" data-bridge="),
              std::string::npos);
    EXPECT_NE(served.body.find("data-bind-tables=\"Leave\""), std::string::npos);
    EXPECT_NE(PageTicket(served.body), page.ticket) << "every page its own ticket";
    const auto step =
        page.browser->Get("/bin/process/default.asp?pid=" + std::to_string(page.step));
    EXPECT_NE(step.body.find(std::string(kFormFile) + "?pid=" + std::to_string(page.step) +
                             "&amp;tid=" + std::to_string(page.task) +
                             "&amp;wfcat=Web&amp;wfname=Bridged"),
              std::string::npos)
        << step.body;
    // A start page: no step or task, the workflow the account may start.
    const auto start =
        page.browser->Get(std::string("/forms/") + kFormFile + "?wfcat=Web&wfname=Bridged");
    EXPECT_EQ(start.status, 200);
    EXPECT_NE(start.body.find("data-wf-cat=\"Web\" data-wf-name=\"Bridged\" data-proc-id=\"\" "
                              "data-task-id=\"\""),
              std::string::npos)
        << start.body;
    EXPECT_EQ(
        page.browser->Get(std::string("/forms/") + kFormFile + "?wfcat=Web&wfname=Leave").status,
        404)
        << "not the start form of that workflow";
}

TEST_F(WebBridgeTest, OnlyTheSessionsOwnPageOpensABridge) {
    Page bob = OpenStepPage();
    Page carol = OpenStepPage("carol");
    Browser sa(m_tier->Port());
    ASSERT_EQ(sa.Login("sa", World().SaPassword()).status, 303);
    Browser stranger(m_tier->Port());
    const std::string own = Origin();
    struct Case {
        const char* name;
        const Browser* browser;
        std::string ticket;
        std::string origin;
    };
    const Case refused[] = {
        {"no session", &stranger, bob.ticket, own},
        {"a foreign origin", bob.browser.get(), bob.ticket, "http://evil.test"},
        {"no origin", bob.browser.get(), bob.ticket, ""},
        {"another session's ticket", bob.browser.get(), carol.ticket, own},
        {"no ticket", bob.browser.get(), "", own},
        {"sa", &sa, bob.ticket, own},
    };
    for (const Case& c : refused) {
        EXPECT_THROW(BridgeStream(m_tier->Port(), *c.browser, c.ticket, c.origin),
                     std::runtime_error)
            << c.name;
    }
    const std::string saAnswer =
        RawBridgeUpgrade(m_tier->Port(), sa.Headers()[0].value, bob.ticket, own);
    EXPECT_EQ(saAnswer.rfind("HTTP/1.1 403", 0), 0u) << saAnswer;
    EXPECT_NE(saAnswer.find("Form pages do not run for sa"), std::string::npos) << saAnswer;
    EXPECT_EQ(m_tier->App().Bridges().OpenCount(), 0u);

    // The page's own link works; its login names the session's account only.
    CBPConnection link = Link(bob);
    CUser self;
    self.Open(link, u"bob");
    EXPECT_EQ(self.USER_Account, CString(u"bob"));
    auto other = std::make_shared<BridgeStream>(m_tier->Port(), *bob.browser, bob.ticket, own);
    CBPConnection otherLink(other);
    EXPECT_EQ(CodeOf([&] {
                  Request(protocol::kLoginTrusted).Params({CString(u"carol")}).Exchange(otherLink);
              }),
              kAccountRefused);
}

TEST_F(WebBridgeTest, RequestsAFormPageNeverSendsAreAnsweredByTheBridge) {
    Page page = OpenStepPage();
    CBPConnection link = Link(page);
    struct Case {
        const char* name;
        LONG code;
    };
    const Case refused[] = {
        {"password login", protocol::kLogin},
        {"anonymous login", protocol::kLoginAnonymous},
        {"shut-down", protocol::kShutdown},
        {"connection string", request::kGetDbConnectionString},
        {"download", request::kDownloadFile},
        {"file information", request::kGetServerFileInfo},
        {"program folder", request::kGetAppPath},
        {"form folder", request::kGetFormFilePath},
        {"user insert", request::kUserInsert},
        {"set password", request::kUserSetPassword},
        {"delete users", request::kUsersDelete},
        {"form source", request::kFormSourceLoadFormFile},
        {"an unknown code", 0x10FF77},
    };
    for (const Case& c : refused) {
        EXPECT_EQ(CodeOf([&] {
                      Request(c.code).Params({CString(u"sa"), CString(u"x"), 0}).Exchange(link);
                  }),
                  kRequestRefused)
            << c.name;
    }
    // The link goes on, and kaServer still runs (the shut-down never reached it).
    CUser self;
    self.Open(link, u"bob");
    EXPECT_TRUE(self.IsValid());
    CUser sa;
    sa.Open(World().As("sa"), u"sa");
    EXPECT_TRUE(sa.IsValid());
    // Checking a password: only the page's own account's.
    CUser carol;
    carol.Open(link, u"carol");
    EXPECT_EQ(CodeOf([&] { carol.CheckPassword(link, u"carol-pw"); }), kAccountRefused);
    EXPECT_TRUE(self.CheckPassword(link, u"bob-pw"));
}

TEST_F(WebBridgeTest, TablesAndPostedFieldsStayInsideThePagesModel) {
    Page page = OpenStepPage();
    CBPConnection link = Link(page);
    CColumns columns;
    EXPECT_NE(CodeOf([&] { CTable(CString(u"Leave")).GetColumns(link, &columns); }), kOutsidePage);
    struct Case {
        const char* name;
        std::function<void()> call;
    };
    CProc step;
    step.Open(link, static_cast<DWORD>(page.step));
    ASSERT_TRUE(step.IsValid());
    CFormFields outside;
    CFormField secret;
    secret.Name = u"USERS.USER_PWD";
    secret.Value = CComVariant(u"x");
    outside.Add(secret);
    const Case refused[] = {
        {"columns of another table", [&] { CTable(CString(u"USERS")).GetColumns(link, &columns); }},
        {"rows of another table",
         [&] {
             CFormFields rows;
             CTable(CString(u"USERS")).GetFields(link, &rows);
         }},
        {"a task's rows of another table",
         [&] {
             CFormFields rows;
             CTable(CString(u"USERS")).GetFields(link, static_cast<DWORD>(page.task), &rows);
         }},
        {"a field of another table",
         [&] { step.Process(link, u"Approve", outside, u"", u"", nullptr, nullptr); }},
        {"a grid the page does not have",
         [&] { step.Process(link, u"Approve", CFormFields(), u"USERS", u"", nullptr, nullptr); }},
        {"a start with a field of another table",
         [&] {
             CWorkflow(CString(u"Web"), CString(u"Bridged"))
                 .Post(link, u"Submit", outside, u"", 0, u"", nullptr, nullptr);
         }},
    };
    for (const Case& c : refused) EXPECT_EQ(CodeOf(c.call), kOutsidePage) << c.name;
    // A table of the page, for another task (here one the account may not read either): the
    // bridge refuses it before kaServer is asked.
    Page carol = OpenStepPage("carol");
    CBPConnection carolLink = Link(carol, "carol");
    const LONG hidden = World().Start("alice", u"Private");
    EXPECT_EQ(CodeOf([&] {
                  CFormFields rows;
                  CTable(CString(u"Leave")).GetFields(carolLink, static_cast<DWORD>(hidden), &rows);
              }),
              kOtherTask);
    EXPECT_EQ(World().CurrentStep(page.task), page.step) << "nothing was processed";
    // Within the model the step is processed.
    EXPECT_EQ(
        CodeOf([&] { step.Process(link, u"Approve", CFormFields(), u"", u"", nullptr, nullptr); }),
        0u);
    EXPECT_EQ(World().CurrentStep(page.task), -1);
}

// A page reads and acts on its own task and step only, even where kaServer would let its account
// read another task: a process page its step and the step's task, a start page only the task its
// own post makes. Whole tables go only to the page's select lists.
TEST_F(WebBridgeTest, APageReadsNothingOfAnotherTask) {
    Page page = OpenStepPage();
    CBPConnection link = Link(page);
    // Everyone may read Web\Bridged: kaServer would answer bob for this task.
    const LONG other = World().Start("alice", u"Bridged");
    const LONG otherStep = World().CurrentStep(other);
    ASSERT_GE(otherStep, 0);
    struct Case {
        const char* name;
        std::function<void(CBPConnection&, DWORD task, DWORD step)> call;
    };
    const Case kCases[] = {
        {"task", [](CBPConnection& c, DWORD task, DWORD) { CTask().Open(c, task); }},
        {"steps of the task",
         [](CBPConnection& c, DWORD task, DWORD) {
             CTask t;
             t.TASK_ID = static_cast<LONG>(task);
             CProcs steps;
             t.GetProcs(c, &steps);
         }},
        {"step", [](CBPConnection& c, DWORD, DWORD step) { CProc().Open(c, step); }},
        {"form data of the task",
         [](CBPConnection& c, DWORD task, DWORD) {
             CFormFields rows;
             CTable(CString(u"Leave")).GetFields(c, task, &rows);
         }},
        {"attachment folder",
         [](CBPConnection& c, DWORD task, DWORD) {
             CTask t;
             t.TASK_ID = static_cast<LONG>(task);
             t.GetAttachmentPath(c);
         }},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(
            CodeOf([&] { c.call(link, static_cast<DWORD>(other), static_cast<DWORD>(otherStep)); }),
            kOtherTask);
        // The page's own goes on to kaServer (which has no table Leave in this world).
        EXPECT_NE(CodeOf([&] {
                      c.call(link, static_cast<DWORD>(page.task), static_cast<DWORD>(page.step));
                  }),
                  kOtherTask);
    }
    EXPECT_EQ(CodeOf([&] {
                  CFormFields rows;
                  CTable(CString(u"Leave")).GetFields(link, &rows);
              }),
              kOutsidePage)
        << "the page has no select list";

    // A start page reads no task at all, until its own post has made one.
    Page start;
    start.browser = std::make_unique<Browser>(m_tier->Port());
    ASSERT_EQ(start.browser->Login("bob", "bob-pw").status, 303);
    const auto served =
        start.browser->Get(std::string("/forms/") + kFormFile + "?wfcat=Web&wfname=Bridged");
    ASSERT_EQ(served.status, 200);
    start.ticket = PageTicket(served.body);
    ASSERT_FALSE(start.ticket.empty());
    CBPConnection startLink = Link(start);
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        for (const LONG task : {other, page.task})
            EXPECT_EQ(CodeOf([&] {
                          c.call(startLink, static_cast<DWORD>(task),
                                 static_cast<DWORD>(otherStep));
                      }),
                      kOtherTask);
    }
    startLink.BeginTrans();
    const CTask made =
        CWorkflow(CString(u"Web"), CString(u"Bridged"))
            .Post(startLink, u"Submit", CFormFields(), u"", 0, u"", nullptr, nullptr);
    ASSERT_TRUE(made.IsValid());
    EXPECT_FALSE(made.GetAttachmentPath(startLink).IsEmpty()) << "the page's own new task";
    startLink.CommitTrans();
}

TEST_F(WebBridgeTest, APageChangesOnlyItsOwnConfirmationFlags) {
    Page page = OpenStepPage();
    CBPConnection link = Link(page);
    CUser before;
    before.Open(World().As("sa"), u"bob");
    CUser wanted = before;
    wanted.USER_PostConfirm = 0;
    wanted.USER_RecedeConfirm = 0;
    wanted.USER_DspName = u"Mallory";
    wanted.USER_Email = u"m@evil.test";
    wanted.USER_DataAccess = 0x7FFFFFFF;
    wanted.USER_Agent = u"carol";
    EXPECT_EQ(CodeOf([&] { wanted.Update(link); }), 0u);
    CUser after;
    after.Open(World().As("sa"), u"bob");
    EXPECT_EQ(after.USER_PostConfirm, 0);
    EXPECT_EQ(after.USER_RecedeConfirm, 0);
    EXPECT_EQ(after.USER_ProcessConfirm, before.USER_ProcessConfirm);
    EXPECT_EQ(after.USER_DspName, before.USER_DspName);
    EXPECT_EQ(after.USER_Email, before.USER_Email);
    EXPECT_EQ(after.USER_DataAccess, before.USER_DataAccess);
    EXPECT_EQ(after.USER_Agent, before.USER_Agent);
    Browser again(m_tier->Port());
    EXPECT_EQ(again.Login("bob", "bob-pw").status, 303) << "the password is unchanged";

    CUser carol;
    carol.Open(World().As("sa"), u"carol");
    carol.USER_PostConfirm = 0;
    EXPECT_EQ(CodeOf([&] { carol.Update(link); }), kAccountRefused);
    CUser stored;
    stored.Open(World().As("sa"), u"carol");
    EXPECT_EQ(stored.USER_PostConfirm, 1);
    wanted.USER_PostConfirm = 1;
    wanted.USER_RecedeConfirm = 1;
    wanted.Update(link);
}

// A page uploads inside its command's transaction only; a file the bridge refuses fails the
// command: nothing of it stays, not even the chunks that were within the limit.
TEST_F(WebBridgeTest, UploadsGoIntoTheTasksFolderWithinTheLimit) {
    StartTier([](web::WebAppOptions& options) { options.config.maxUploadBytes = 20000; });
    Page page = OpenStepPage();
    CBPConnection link = Link(page);
    TempFolder local("bridgeupload");
    const auto file = [&](const char* name, size_t bytes) {
        const fs::path path = local.Path() / name;
        std::ofstream(path, std::ios::binary) << std::string(bytes, 'x');
        return CString::FromUtf8(path.string());
    };
    CTask task;
    task.Open(link, static_cast<DWORD>(page.task));
    link.BeginTrans();
    EXPECT_EQ(CodeOf([&] { link.UploadFile(file("early.txt", 10), u"Attachments", nullptr); }),
              kUploadRefused)
        << "before the page asked for its folder";
    const CString folder = task.GetAttachmentPath(link);
    ASSERT_FALSE(folder.IsEmpty());
    EXPECT_EQ(CodeOf([&] { link.UploadFile(file("loose.txt", 10), folder, nullptr); }),
              kUploadRefused)
        << "outside a transaction (the refusal above ended the first)";
    struct Case {
        const char* name;
        CString folder;
        CString serverName;
        size_t bytes;
        DWORD code;
    };
    const Case cases[] = {
        {"into the folder", folder, u"note.txt", 100, 0},
        {"two chunks within the limit", folder, u"two.txt", 19000, 0},
        {"exactly the limit", folder, u"full.txt", 20000, 0},
        {"too big", folder, u"big.txt", 20001, kUploadRefused},
        {"another folder", u"Attachments", u"loose.txt", 10, kUploadRefused},
        {"a path in the name", folder, u"..\\x.txt", 10, kUploadRefused},
        {"a sub-folder", folder + u"\\sub", u"x.txt", 10, kUploadRefused},
    };
    std::string path = folder.ToUtf8();
    std::replace(path.begin(), path.end(), '\\', '/');
    const fs::path stored = World().Server().Home() / path;
    for (const Case& c : cases) {
        // Each in a command of its own, after a file of the same command that was taken.
        const std::string first = std::string("first-") + c.name;
        link.BeginTrans();
        EXPECT_EQ(CodeOf([&] {
                      link.UploadFile(file("first.bin", 10), folder,
                                      CString::FromUtf8(first).GetString());
                  }),
                  0u)
            << c.name;
        const CString upload = file("local.bin", c.bytes);
        EXPECT_EQ(CodeOf([&] { link.UploadFile(upload, c.folder, c.serverName.GetString()); }),
                  c.code)
            << c.name;
        link.CommitTrans();
        EXPECT_EQ(fs::exists(stored / first), c.code == 0) << c.name;
        if (c.code == 0) {
            EXPECT_EQ(fs::file_size(stored / c.serverName.ToUtf8()), c.bytes) << c.name;
        }
    }
    EXPECT_FALSE(fs::exists(stored / "big.txt"));
    EXPECT_FALSE(fs::exists(stored / "sub"));
    // Nothing of a refused command anywhere beneath the attachments folder.
    for (const auto& entry :
         fs::recursive_directory_iterator(World().Server().Home() / "Attachments")) {
        if (!entry.is_regular_file()) continue;
        const std::string name = entry.path().filename().string();
        EXPECT_TRUE(name == "note.txt" || name == "two.txt" || name == "full.txt" ||
                    name.rfind("first-", 0) == 0)
            << entry.path();
    }
}

// A stored attachment opens as a download, for who may read its task only.
TEST_F(WebBridgeTest, AttachmentsDownloadForTheirReadersOnly) {
    Page page = OpenStepPage();
    const LONG hidden = World().Start("alice", u"Private");
    for (const LONG task : {page.task, hidden}) {
        const fs::path folder =
            World().Server().Home() / "Attachments" /
            CString(FormatString(u"Task_%08d", static_cast<int>(task))).ToUtf8();
        fs::create_directories(folder);
        std::ofstream(folder / "a b.txt") << "stored";
    }
    Browser carol(m_tier->Port());
    ASSERT_EQ(carol.Login("carol", "carol-pw").status, 303);
    const auto target = [](LONG task, const std::string& name) {
        return "/bin/attachment/default.asp?tid=" + std::to_string(task) + "&name=" + name;
    };
    const auto got = carol.Get(target(page.task, "a%20b.txt"));
    EXPECT_EQ(got.status, 200);
    EXPECT_EQ(got.body, "stored");
    EXPECT_EQ(got.Header("Content-Disposition"), "attachment; filename*=UTF-8''a%20b.txt");
    EXPECT_EQ(got.Header("Content-Type"), "application/octet-stream");
    struct Case {
        const char* name;
        std::string target;
    };
    const Case refused[] = {
        {"a task carol may not read", target(hidden, "a%20b.txt")},
        {"a name with a path", target(page.task, "..%5CTask_1%5Ca.txt")},
        {"no such file", target(page.task, "none.txt")},
        {"no task", target(99999999, "a%20b.txt")},
    };
    for (const Case& c : refused) EXPECT_EQ(carol.Get(c.target).status, 404) << c.name;
}

TEST_F(WebBridgeTest, ASocketDroppedInATransactionLeavesNothingDone) {
    Page page = OpenStepPage();
    {
        CBPConnection link = Link(page);
        CProc step;
        step.Open(link, static_cast<DWORD>(page.step));
        ASSERT_TRUE(link.BeginTrans());
        step.Process(link, u"Approve", CFormFields(), u"", u"", nullptr, nullptr);
        link.GetStream()->Close();  // the page goes: no commit
    }
    // bob processes the step on his own: it is still open once kaServer has undone the first.
    CProc step;
    step.Open(World().As("bob"), static_cast<DWORD>(page.step));
    EXPECT_EQ(CodeOf([&] {
                  step.Process(World().As("bob"), u"Approve", CFormFields(), u"", u"", nullptr,
                               nullptr);
              }),
              0u);
    EXPECT_EQ(World().CurrentStep(page.task), -1);
}

TEST_F(WebBridgeTest, OpenBridgesAreCappedPerSessionAndInAll) {
    StartTier([](web::WebAppOptions& options) {
        options.config.maxBridgesPerSession = 2;
        options.config.maxBridges = 3;
    });
    Page bob = OpenStepPage();
    Page carol = OpenStepPage("carol");
    const std::string own = Origin();
    auto first = std::make_unique<BridgeStream>(m_tier->Port(), *bob.browser, bob.ticket, own);
    BridgeStream second(m_tier->Port(), *bob.browser, bob.ticket, own);
    EXPECT_THROW(BridgeStream(m_tier->Port(), *bob.browser, bob.ticket, own), std::runtime_error)
        << "a third of the session";
    BridgeStream carols(m_tier->Port(), *carol.browser, carol.ticket, own);
    EXPECT_THROW(BridgeStream(m_tier->Port(), *carol.browser, carol.ticket, own),
                 std::runtime_error)
        << "a fourth in all";
    first->Close();
    first.reset();
    // Once the tier has seen the close, the session opens one again.
    WaitOpenBridges(2);
    EXPECT_NO_THROW(BridgeStream(m_tier->Port(), *bob.browser, bob.ticket, own));
    WaitOpenBridges(2);

    // When the session ends, its bridges close and its ticket opens none.
    CBPConnection link = Link(carol, "carol");
    ASSERT_EQ(carol.browser->Get("/").status, 200);
    ASSERT_EQ(carol.browser->Post("/logoff", {{"csrf", carol.browser->Csrf()}}).status, 303);
    m_tier->App().Housekeeping();
    WaitOpenBridges(1);
    CUser self;
    EXPECT_NE(CodeOf([&] { self.Open(link, u"carol"); }), 0u);
}

// An action that demands the password runs only on a check of the session's own password just
// before it, one check for one action; wrong passwords count as failed logins.
TEST_F(WebBridgeTest, AnActionThatDemandsThePasswordTakesOneCheckEach) {
    Page page = OpenStepPage("bob", u"Guarded");
    CBPConnection link = Link(page);
    // A page acts on its own step only: the other task's step is approved from its own page.
    Page otherPage = OpenStepPage("bob", u"Guarded");
    CBPConnection otherLink = Link(otherPage);
    CProc first;
    first.Open(link, static_cast<DWORD>(page.step));
    CProc second;
    second.Open(otherLink, static_cast<DWORD>(otherPage.step));
    CUser bob;
    bob.Open(link, u"bob");
    const auto approve = [&](CBPConnection& on, CProc& step) {
        return CodeOf(
            [&] { step.Process(on, u"Approve", CFormFields(), u"", u"", nullptr, nullptr); });
    };
    EXPECT_EQ(approve(link, first), kAuthCheckNeeded) << "no check";
    EXPECT_FALSE(bob.CheckPassword(link, u"wrong"));
    EXPECT_EQ(approve(link, first), kAuthCheckNeeded) << "a wrong password is no check";
    EXPECT_TRUE(bob.CheckPassword(link, u"bob-pw"));
    EXPECT_EQ(approve(otherLink, second), kAuthCheckNeeded) << "a check serves its own session";
    EXPECT_EQ(approve(link, first), 0u);
    EXPECT_EQ(approve(link, first), kAuthCheckNeeded) << "the check went with the first action";
    EXPECT_EQ(CodeOf([&] { CProc().Open(link, static_cast<DWORD>(otherPage.step)); }), kOtherTask);
    ASSERT_TRUE(otherLink.BeginTrans());
    EXPECT_TRUE(bob.CheckPassword(otherLink, u"bob-pw"));
    EXPECT_EQ(approve(otherLink, second), 0u) << "inside the command's transaction";
    ASSERT_TRUE(otherLink.CommitTrans());
    EXPECT_EQ(World().CurrentStep(page.task), -1);
    EXPECT_EQ(World().CurrentStep(otherPage.task), -1);
    // A start with such an action: the same rule (Submit demands nothing here).
    EXPECT_EQ(CodeOf([&] {
                  CWorkflow(CString(u"Web"), CString(u"Guarded"))
                      .Post(link, u"Submit", CFormFields(), u"", 0, u"", nullptr, nullptr);
              }),
              0u);

    // Wrong passwords count as failed logins at the browser's address: beyond the limit no check
    // is made, not even of the right password (dave is held back for the rest of this suite).
    Page start;
    start.browser = std::make_unique<Browser>(m_tier->Port());
    ASSERT_EQ(start.browser->Login("dave", "dave-pw").status, 303);
    start.ticket = PageTicket(
        start.browser->Get(std::string("/forms/") + kFormFile + "?wfcat=Web&wfname=Bridged").body);
    CBPConnection daveLink = Link(start, "dave");
    CUser self;
    self.Open(daveLink, u"dave");
    for (int i = 0; i < 10; ++i) EXPECT_FALSE(self.CheckPassword(daveLink, u"guess"));
    EXPECT_EQ(CodeOf([&] { self.CheckPassword(daveLink, u"dave-pw"); }), kPasswordCheckLocked);
}

}  // namespace
