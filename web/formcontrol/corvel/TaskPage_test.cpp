// The task page against a kaServer program on loopback (the web tests' world: alice, bob, carol,
// dave; Web\Leave, Web\Shared, Web\Private): the page start in each mode with its access check,
// the panel it builds, and the commands with their dialogs, each checked on what the server
// stored.
#include "web/formcontrol/corvel/TaskPage.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <deque>
#include <string>

#include "foundation/client/Group.h"
#include "platform/fs/testing/TempFolder.h"
#include "tests/testing/ServerProcess.h"
#include "tests/web/testing/WebWorld.h"
#include "web/formcontrol/core/testing/HtmlFixture.h"

namespace pelto {
namespace {

using tessaron::client::CBPConnection;
using tessaron::client::CProcs;
using tessaron::client::CTask;
using tessaron::client::CUser;

// Answers given in advance; every box, title and window call is recorded.
class ScriptedUi : public IPageUi {
public:
    // Errors are kept instead of thrown, so a failed command still returns to the test. That is
    // why the tests look at this list before they judge what a command did.
    void ReportError(const CBPException& error) override { errors.push_back(error); }
    void Beep() override { ++beeps; }
    // The buttons and the icon are ignored; only the text is kept. Without a scripted answer the
    // box is answered OK, so a test queues an answer only to refuse, as the "stop cancelled" case
    // does.
    int MessageBox(const CString& text, BoxButtons, BoxIcon) override {
        boxes.push_back(text);
        return Next(boxAnswers, kIdOk);
    }
    void SetTitle(const CString& t) override { title = t; }
    CString LocationHref() override { return href; }
    CString LocationPathname() override { return pathname; }
    void Navigate(const CString& to) override { navigated.push_back(to); }
    void OpenWindow(const CString& url, const CString&) override { opened.push_back(url); }
    void CloseWindow() override { ++closed; }
    void RefreshOpener() override { ++refreshed; }
    void Print() override { ++printed; }
    void PrintPreview() override { ++previewed; }
    // Title and question are joined with "|" so that one string comparison covers both, and a test
    // that cares only for the title can cut there. The default answer is OK with the check box
    // clear, which leaves the user's confirmation flag as it was.
    ConfirmAnswer Confirm(const CString& t, const CString& question, const CString&) override {
        confirms.push_back(t + u"|" + question);
        return Next(confirmAnswers, ConfirmAnswer{kIdOk, false});
    }
    // The "+" marks a repeated question after a wrong password, so "alice Display+" stands for the
    // second dialog. An empty queue answers as a cancel, which also ends the page's round of
    // asking again.
    std::optional<CString> AskPassword(const CString&, const CString& userName,
                                       bool again) override {
        passwordAsks.push_back(userName + (again ? u"+" : u""));
        return Next(passwords, std::optional<CString>());
    }
    // Only the rows of the latest call are kept, because the assignment replaces the earlier ones.
    // Without a scripted answer the dialog counts as cancelled.
    std::optional<std::size_t> ChooseRow(const CString&, const std::vector<CString>&,
                                         const std::vector<std::vector<CString>>& r) override {
        rows = r;
        return Next(rowAnswers, std::optional<std::size_t>());
    }
    // An empty usersOf leaves the directory untouched, so most tests open no connection here and
    // only the queued answer matters. Without a queued answer the picker counts as cancelled.
    std::optional<std::vector<CUser>> PickUsers(const CString&, bool many,
                                                IUserDirectory& directory) override {
        pickedMany.push_back(many);
        if (!usersOf.IsEmpty()) {
            // What the picker would show: the top groups, the groups under each group opened in
            // turn, one group's users; and the connections it took.
            const int before = connections;
            // An empty parent asks for the top groups. The results are appended in the order
            // asked, so levels[0] is the top and levels[1 + i] belongs to opens[i]; the picker
            // test's indexes rest on that.
            levels.push_back(directory.Groups(CString()));
            for (const CString& g : opens) levels.push_back(directory.Groups(g));
            // Taken before the link is dropped and before the users are listed, so it counts the
            // connections of the group levels alone. A reconnection for the users shows up only in
            // the total.
            pickerConnections = connections - before;
            // The link dropped while the dialog waits (as the server's idle time-out does).
            if (dropLink) last.Close();
            // Accounts are joined with a space after each one, the last included, so two users
            // give "bob carol " with its trailing space.
            for (const CUser& u : directory.Users(usersOf)) users += u.USER_Account + u" ";
        }
        return Next(pickAnswers, std::optional<std::vector<CUser>>());
    }
    std::optional<CString> ChooseFile() override { return Next(files, std::optional<CString>()); }
    void OpenFile(const CString& path) override { opened.push_back(path); }
    void OpenTaskFile(LONG, const CString& name) override { opened.push_back(name); }

    // Takes the answers in the order they were queued. The front is copied before pop_front, since
    // a reference to it would dangle afterwards. T is deduced from both arguments, so the default
    // must have the queue's own element type: std::optional<CString>() works where std::nullopt
    // would not compile.
    template <class T>
    static T Next(std::deque<T>& queue, T otherwise) {
        if (queue.empty()) return otherwise;
        T t = queue.front();
        queue.pop_front();
        return t;
    }

    std::vector<CBPException> errors;
    int beeps = 0;
    std::vector<CString> boxes;
    std::deque<int> boxAnswers;
    CString title;
    // The query is there on purpose: the mail link must lose "?pid=3&x=1" and carry "?tid=" with
    // the task's id instead, which MailLinkAndAttachments checks.
    CString href = u"http://127.0.0.1/forms/Leave__0001__start.asp?pid=3&x=1";
    CString pathname = u"/forms/Leave__0001__start.asp";
    std::vector<CString> navigated;
    std::vector<CString> opened;
    int closed = 0;
    int refreshed = 0;
    int printed = 0;
    int previewed = 0;
    std::vector<CString> confirms;
    std::deque<ConfirmAnswer> confirmAnswers;
    std::vector<CString> passwordAsks;
    std::deque<std::optional<CString>> passwords;
    std::vector<std::vector<CString>> rows;
    std::deque<std::optional<std::size_t>> rowAnswers;
    std::vector<bool> pickedMany;
    std::deque<std::optional<std::vector<CUser>>> pickAnswers;
    CString usersOf;  // the group whose users a picker lists (none: the picker loads nothing)
    std::vector<CString> opens;  // the groups a picker opens, in turn
    std::vector<std::vector<CString>> levels;
    CString users;
    int connections = 0;        // opened by the page
    CBPConnection last;         // the last one opened
    int pickerConnections = 0;  // opened by a picker for its levels
    bool dropLink = false;      // the picker's link drops before it lists the users
    std::deque<std::optional<CString>> files;
};

class TaskPageTest : public ::testing::Test {
protected:
    // A page of the account in the mode the properties give.
    struct Page {
        // The factory captures this Page by address, and the page under test holds references to
        // ui and texts, so a Page must stay where it was built. The account is captured by value
        // and does not depend on the caller's properties living on.
        Page(TaskPageTest& t, const CPageProperties& props, WORD language = CControlTexts::kEnglish)
            : texts(language),
              doc(testing::ParseHtml("<div id=panel></div><input id=f>")),
              page(
                  props,
                  [this, &t, account = props.account] {
                      // Counted before the open, so an attempt that throws is counted too, while
                      // `last` keeps the connection opened before it. The copy in `last` lets the
                      // scripted picker close the link under the page.
                      ++ui.connections;
                      CBPConnection c;
                      c.OpenByAccount(
                          u"127.0.0.1", account,
                          CString::FromUtf8(tessaron::testing::ServerProcess::kTrustedKey),
                          t.world.Port());
                      ui.last = c;
                      return c;
                  },
                  ui, texts) {}
        int Load() { return page.OnLoad(*doc, *testing::ById(*doc, u"panel")); }
        // The panel element of that identifier, or null.
        IDomElement* Find(int id) {
            // Searches the panel afresh at each call, because menu items are there only while the
            // menu is open. A null result for a menu command is therefore how the tests see that
            // the menu is closed. The first match in document order wins.
            for (IDomElement* e : testing::ById(*doc, u"panel")->getElementsByTagName(u"*"))
                if (e->getAttribute(u"data-id") == FormatString(u"%d", id)) return e;
            return nullptr;
        }
        // The order of these members matters: ui and texts are built before the page that refers
        // to them and destroyed after it.
        ScriptedUi ui;
        CControlTexts texts;
        std::unique_ptr<MemoryDocument> doc;
        CTaskPage page;
    };

    // The ids pick the page mode. A step id fills procId, a task id fills taskId, and a negative
    // one leaves its property empty, so with neither the page is a start page of Web\wfName. For
    // instance Props(u"bob", u"", 7) gives procId "7" and an empty taskId: the page of step 7.
    static CPageProperties Props(const char16_t* account, const char16_t* wfName, LONG step = -1,
                                 LONG task = -1) {
        CPageProperties p;
        p.account = account;
        p.wfCat = u"Web";
        p.wfName = wfName;
        if (step >= 0) p.procId = FormatString(u"%d", step);
        if (task >= 0) p.taskId = FormatString(u"%d", task);
        return p;
    }
    // Reads the task again over the administrator's connection, so a check sees what the server
    // stored and not the copy the page loaded.
    CTask TaskOf(LONG id) {
        CTask task;
        task.Open(world.As("sa"), static_cast<DWORD>(id));
        return task;
    }
    CUser UserOf(const char16_t* account) {
        CUser user;
        user.Open(world.As("sa"), account);
        return user;
    }

    // Sets the Memo and Auth flags of an action of Web\Leave.
    void SetActionFlags(const char16_t* node, const char16_t* action, LONG memo, LONG auth) {
        tessaron::client::CWorkflow flow(CString(u"Web"), CString(u"Leave"));
        tessaron::client::CNodes nodes;
        tessaron::client::CLinks links;
        // The whole definition is read, changed in memory and written back in one piece. A node or
        // action name that matches nothing raises no error: the flow is saved with its flags as
        // they were. Pages take the flags from the server, so this must run before the page is
        // loaded.
        flow.LoadFlowDefine(world.As("sa"), &nodes, &links);
        for (int n = 0; n < nodes.GetSize(); ++n) {
            if (nodes[n].NODE_NodeName != node) continue;
            for (int a = 0; a < nodes[n].m_Actions.GetSize(); ++a) {
                if (nodes[n].m_Actions[a].ACT_ActionName != action) continue;
                nodes[n].m_Actions[a].ACT_Memo = memo;
                nodes[n].m_Actions[a].ACT_Auth = auth;
            }
        }
        flow.SaveFlowDefine(world.As("sa"), nodes, links);
    }
    std::vector<CString> AttachmentsOf(LONG task) {
        tessaron::client::CAttachments files;
        TaskOf(task).GetAttachments(world.As("sa"), &files);
        std::vector<CString> names;
        for (int i = 0; i < files.GetSize(); ++i) names.push_back(files[i].FileName);
        // Sorted so that the expected lists do not depend on the order in which the server returns
        // the files.
        std::sort(names.begin(), names.end(),
                  [](const CString& a, const CString& b) { return a.Compare(b) < 0; });
        return names;
    }
    // The id of the task the page's start made, from its result box "...(TaskID:n)".
    static LONG StartedTask(const ScriptedUi& ui) {
        // Needs at least one box and reads the last one, since the result comes after any other
        // box. The 8 skips the characters of "(TaskID:", so "(TaskID:12)" leaves "12)" and
        // std::stol stops at the bracket, giving 12. A box without the marker gives -1.
        const CString& box = ui.boxes.back();
        const int at = box.Find(u"(TaskID:");
        return at < 0 ? -1 : static_cast<LONG>(std::stol(box.Mid(at + 8).ToUtf8()));
    }

    // GoogleTest builds a new fixture for each test, so users and flows changed in one test do not
    // reach the next. The cases looped over inside one test do share this world and must reset
    // what they change.
    tessaron::testing::WebServerWorld world;
};

TEST_F(TaskPageTest, EachModeRefusesWhoMayNotUseThePage) {
    // Creates the flow Web\Closed, which alice may not start; the two refused start cases depend
    // on it.
    world.SaveFormFlow(u"Closed", u"Leave", u"start", 0);
    const LONG leave = world.Start("alice", u"Leave");
    const LONG privateTask = world.Start("alice", u"Private");
    struct Case {
        const char* name;
        CPageProperties props;
        WORD language;
        const char16_t* text;  // the box shown; empty: the page is built
    };
    // The handler's account is given as BOB for a step of bob, so the access check has to ignore
    // letter case. The Chinese rows cover all three modes because each mode has its own refusal
    // text there, while the English texts for start and step are the same.
    const Case cases[] = {
        {"start allowed", Props(u"alice", u"Leave"), 1033, u""},
        {"start refused", Props(u"alice", u"Closed"), 1033,
         u"Access denied, This window will be closed."},
        {"step of its handler", Props(u"BOB", u"", world.CurrentStep(leave)), 1033, u""},
        {"step of another", Props(u"carol", u"", world.CurrentStep(leave)), 1033,
         u"Access denied, This window will be closed."},
        {"step of another, Chinese", Props(u"carol", u"", world.CurrentStep(leave)), 2052,
         u"您没有处理此表单的权限，本窗口将被关闭。"},
        {"view allowed", Props(u"carol", u"", -1, leave), 1033, u""},
        {"view refused", Props(u"carol", u"", -1, privateTask), 2052,
         u"您没有查看此表单的权限，本窗口将被关闭。"},
        {"start refused, Chinese", Props(u"alice", u"Closed"), 2052,
         u"您没有提交此表单的权限，本窗口将被关闭。"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Page p(*this, c.props, c.language);
        const bool refused = *c.text != 0;
        EXPECT_EQ(p.Load(), refused ? 1 : 0);
        EXPECT_TRUE(p.ui.errors.empty()) << (p.ui.errors.empty() ? "" : p.ui.errors[0].what());
        if (refused) {
            // A refusal shows exactly one box, closes the window once and leaves the panel empty:
            // the check has to come before anything is built.
            ASSERT_EQ(p.ui.boxes.size(), 1u);
            EXPECT_EQ(p.ui.boxes[0], CString(c.text));
            EXPECT_EQ(p.ui.closed, 1);
            EXPECT_TRUE(testing::ById(*p.doc, u"panel")->getElementsByTagName(u"*").empty());
        } else {
            EXPECT_TRUE(p.ui.boxes.empty());
            EXPECT_EQ(p.ui.closed, 0);
            // Each mode has its own identifier for the More button (208 start, 206 step, 207
            // view), so finding the right one shows both that the panel was built and that it fits
            // the mode the properties chose.
            EXPECT_NE(p.Find(p.page.GetMode() == 1   ? 208
                             : p.page.GetMode() == 2 ? 206
                                                     : 207),
                      nullptr);
        }
    }
}

TEST_F(TaskPageTest, AnUnknownAccountOrStepShowsTheServersError) {
    Page unknown(*this, Props(u"nobody", u"Leave"));
    // An error of the server still returns 0: the value 1 is kept for a refused user, whose window
    // is being closed. The error goes to ReportError and not into a box, and the panel stays
    // empty.
    EXPECT_EQ(unknown.Load(), 0);
    ASSERT_EQ(unknown.ui.errors.size(), 1u);
    EXPECT_TRUE(unknown.ui.boxes.empty());
    EXPECT_TRUE(testing::ById(*unknown.doc, u"panel")->getElementsByTagName(u"*").empty());
}

TEST_F(TaskPageTest, PanelsOfTheThreeModes) {
    // The step and view blocks share this task, so no command in the step block may change it;
    // they open the menu, open the trace window and try the disabled Resume.
    const LONG task = world.Start("alice", u"Leave");
    {
        Page start(*this, Props(u"alice", u"Leave"));
        ASSERT_EQ(start.Load(), 0);
        EXPECT_EQ(start.ui.title, CString(u"Leave"));
        EXPECT_EQ(start.Find(512)->textContent(), CString(u"Submit"));
        IDomElement* priority = start.Find(289);
        ASSERT_NE(priority, nullptr);
        ASSERT_EQ(priority->options().size(), 3u);
        EXPECT_TRUE(priority->options()[0]->selected());
        EXPECT_EQ(priority->options()[2]->textContent(), CString(u"Urgent"));
        EXPECT_EQ(start.Find(385)->getAttribute(u"maxlength"), CString(u"250"));
        EXPECT_EQ(start.Find(386)->textContent(), CString(u"Attach"));
        EXPECT_NE(start.Find(387), nullptr);
        EXPECT_EQ(start.Find(409), nullptr);
        // The start menu: printing only; Export never.
        start.page.Command(208);
        EXPECT_EQ(start.Find(32768), nullptr);
        EXPECT_TRUE(start.Find(32784)->getAttribute(u"disabled").has_value());
        EXPECT_FALSE(start.Find(32778)->getAttribute(u"disabled").has_value());
        // The next Command(208) has to open the menu again for the grey item to be found. As 208
        // toggles the menu, this also shows that using an item has closed it.
        start.page.Command(32778);
        EXPECT_EQ(start.ui.printed, 1);
        // Print Preview shows the page as it prints; a page cannot open the browser's page
        // set-up: that item is grey and does nothing.
        start.page.Command(208);
        EXPECT_TRUE(start.Find(32781)->getAttribute(u"disabled").has_value());
        start.page.Command(32781);
        start.page.Command(208);
        start.page.Command(32782);
        EXPECT_EQ(start.ui.printed, 1);
        EXPECT_EQ(start.ui.previewed, 1);
    }
    {
        Page step(*this, Props(u"bob", u"", world.CurrentStep(task)));
        ASSERT_EQ(step.Load(), 0);
        const CString title = step.ui.title;
        // Only the part before "..." is compared whole, since it is fixed once the task's id is
        // known. The rest is checked up to the bracket after the initiator's name; what follows
        // the bracket is left out of the comparison.
        EXPECT_EQ(title.Left(title.Find(u"...")), FormatString(u"TaskID:%d-Leave\\Review", task));
        EXPECT_NE(title.Find(u"...Initiator:alice Display("), -1) << title.ToUtf8();
        EXPECT_EQ(step.Find(512)->textContent(), CString(u"Approve"));
        EXPECT_EQ(step.Find(513)->textContent(), CString(u"Reject"));
        EXPECT_EQ(step.Find(206)->textContent(), CString(u"More >>>"));
        step.page.Command(206);
        struct Item {
            int id;
            bool enabled;
        };
        // The task is running, so Suspend (32772) is enabled and Resume (32783) is grey. Export
        // (32784) is grey here just as in the start menu.
        for (const Item& item : {Item{32768, true}, Item{32769, true}, Item{32770, true},
                                 Item{32771, true}, Item{32772, true}, Item{32783, false},
                                 Item{32774, true}, Item{32775, true}, Item{32784, false}}) {
            IDomElement* e = step.Find(item.id);
            ASSERT_NE(e, nullptr) << item.id;
            // The mere presence of the attribute disables an item, whatever its value, so the test
            // asks whether it exists and does not read it.
            EXPECT_EQ(!e->getAttribute(u"disabled").has_value(), item.enabled) << item.id;
        }
        step.page.Command(206);  // closes the menu
        EXPECT_EQ(step.Find(32768), nullptr);
        // A click beside the open menu closes it.
        step.page.Click(step.Find(206));
        ASSERT_NE(step.Find(32768), nullptr);
        step.page.Click(step.Find(385));  // the memo
        EXPECT_EQ(step.Find(32768), nullptr);
        step.page.Command(206);
        step.page.CloseMenu();  // a press outside the panel
        EXPECT_EQ(step.Find(32768), nullptr);
        // The menu is closed at this point and the command still works: whether it may run depends
        // on the task and the node, not on the item being on screen.
        step.page.Command(32770);
        EXPECT_EQ(step.ui.opened,
                  std::vector<CString>{FormatString(u"../bin/trace/default.asp?tid=%d", task)});
        step.page.Command(32783);  // Resume of a running task: disabled, does nothing
        EXPECT_EQ(step.ui.closed, 0);
    }
    {
        Page view(*this, Props(u"alice", u"", -1, task));
        ASSERT_EQ(view.Load(), 0);
        EXPECT_EQ(view.Find(512), nullptr);
        EXPECT_NE(view.Find(321), nullptr);
        EXPECT_NE(view.Find(322), nullptr);
        const CString panel = testing::ById(*view.doc, u"panel")->textContent();
        for (const char16_t* part :
             {u"Leave(TaskID:", u"Initiator:alice Display", u"Processing", u"Priority:Normal",
              u"Current Process:Review(bob Display)", u"Accessible Forms", u"Show"})
            EXPECT_NE(panel.Find(part), -1) << CString(part).ToUtf8() << " in " << panel.ToUtf8();
        // The word Attach of a task being viewed is a label: a click on it asks for no file.
        view.ui.files = {CString(u"/tmp/a.txt")};
        // One file is queued beforehand. Had a click on the label asked for a file, ChooseFile
        // would have taken it off the queue, so a size of 1 afterwards proves that no dialog was
        // opened.
        for (IDomElement* label : view.doc->getElementsByTagName(u"LABEL")) {
            if (label->textContent() == u"Attach") view.page.Click(label);
        }
        EXPECT_EQ(view.ui.files.size(), 1u);
    }
    {
        // A page whose form is not among the task's forms: none is chosen and Show opens none.
        Page view(*this, Props(u"alice", u"", -1, task));
        // Must be set before Load, because the page's own form is looked up among the task's forms
        // while the view panel is being built.
        view.ui.pathname = u"/forms/Other__0001__page.asp";
        ASSERT_EQ(view.Load(), 0);
        const DomElements options = view.Find(322)->options();
        ASSERT_FALSE(options.empty());
        EXPECT_TRUE(options[0]->selected());
        EXPECT_EQ(options[0]->textContent(), CString());
        view.page.Command(321);
        EXPECT_TRUE(view.ui.navigated.empty());
        // The flow may offer the user no other form, so the positive half runs only when a real
        // entry follows the empty one. The empty option is cleared explicitly before the other is
        // set, so that just one counts as selected.
        if (options.size() > 1) {
            options[0]->setSelected(false);
            options[1]->setSelected(true);
            view.page.Command(321);
            EXPECT_EQ(view.ui.navigated.size(), 1u);
        }
    }
}

TEST_F(TaskPageTest, ConfirmationsStoreTheirCheckBoxAndLetOnlyOkThrough) {
    struct Case {
        const char* name;
        ConfirmAnswer answer;
        bool started;    // the task was made
        LONG flagAfter;  // the post flag stored for alice
    };
    const Case cases[] = {
        {"OK", {kIdOk, false}, true, 1},
        {"Cancel", {kIdCancel, false}, false, 1},
        {"Cancel, do not ask again", {kIdCancel, true}, false, 0},
        {"OK, do not ask again", {kIdOk, true}, true, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The flag is set back to 1 for each case because an earlier one may have stored 0, and
        // then no question would appear. It must be stored before Load, which reads the user.
        CUser alice = UserOf(u"alice");
        alice.USER_PostConfirm = 1;
        alice.Update(world.As("sa"));
        Page p(*this, Props(u"alice", u"Leave"));
        ASSERT_EQ(p.Load(), 0);
        p.ui.confirmAnswers.push_back(c.answer);
        p.page.Command(512);
        ASSERT_EQ(p.ui.confirms.size(), 1u);
        EXPECT_EQ(p.ui.confirms[0],
                  CString(u"Post Confirm - Submit|Do you want to post this form?"));
        // The check box is stored whatever the button was: "Cancel, do not ask again" starts no
        // task and still leaves 0. The value is read from the server, not from the page.
        EXPECT_EQ(UserOf(u"alice").USER_PostConfirm, c.flagAfter);
        EXPECT_TRUE(p.ui.errors.empty()) << (p.ui.errors.empty() ? "" : p.ui.errors[0].what());
        EXPECT_EQ(p.ui.closed, c.started ? 1 : 0);
        if (c.started) {
            ASSERT_EQ(p.ui.boxes.size(), 1u);
            // The text is cut before "(TaskID:" because the id differs from run to run; the space
            // in front of the bracket stays in the expected string.
            EXPECT_EQ(p.ui.boxes[0].Left(p.ui.boxes[0].Find(u"(TaskID:")),
                      CString(u"The form has been sent on to:\nReview(bob Display) "));
        }
        // Once switched off, the next post asks nothing.
        if (c.flagAfter == 0) {
            // A new page has to load the stored flag from the server. No dialog together with a
            // closed window shows that the post went through without a question, not that it was
            // dropped.
            Page again(*this, Props(u"alice", u"Leave"));
            ASSERT_EQ(again.Load(), 0);
            again.page.Command(512);
            EXPECT_TRUE(again.ui.confirms.empty());
            EXPECT_EQ(again.ui.closed, 1);
        }
    }
}

TEST_F(TaskPageTest, StepCommandsChangeTheTaskOnTheServer) {
    // Switched off so that "approve" runs without a dialog. Stop asks through a plain message box
    // instead, which is why its cancelled case queues a box answer.
    CUser bob = UserOf(u"bob");
    bob.USER_ProcessConfirm = 0;
    bob.Update(world.As("sa"));
    struct Case {
        const char* name;
        int command;
        std::function<void(ScriptedUi&)> answer;
        const char16_t* message;  // the result box (empty: none); %d the task id
        std::function<void(const CTask&)> check;
    };
    const Case cases[] = {
        {"approve", 512, [](ScriptedUi&) {}, u"Done: the task is finished as approved.",
         [](const CTask& t) { EXPECT_TRUE(t.IsFinished() && t.IsApproved()); }},
        {"suspend", 32772, [](ScriptedUi&) {}, u"",
         [](const CTask& t) { EXPECT_TRUE(t.IsSuspend()); }},
        {"stop cancelled", 32775, [](ScriptedUi& ui) { ui.boxAnswers.push_back(kIdCancel); }, u"",
         [](const CTask& t) { EXPECT_FALSE(t.IsStop()); }},
        {"stop", 32775, [](ScriptedUi&) {},
         u"Task(TaskID:%d) is stop successfully,and it will remove from task queue.",
         [](const CTask& t) { EXPECT_TRUE(t.IsStop()); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case needs its own task, since approving or stopping one ends it for the cases that
        // follow.
        const LONG task = world.Start("alice", u"Leave");
        Page p(*this, Props(u"bob", u"", world.CurrentStep(task)));
        ASSERT_EQ(p.Load(), 0);
        c.answer(p.ui);
        p.page.Command(c.command);
        EXPECT_TRUE(p.ui.errors.empty()) << (p.ui.errors.empty() ? "" : p.ui.errors[0].what());
        if (*c.message != 0) {
            ASSERT_FALSE(p.ui.boxes.empty());
            // The last box is the result; stop shows its question in a box before it. The approve
            // text has no %d, so the task id passed along is simply unused there.
            EXPECT_EQ(p.ui.boxes.back(), FormatString(c.message, task));
        }
        c.check(TaskOf(task));
    }
}

// The user pickers load the organisation a level at a time, each level as the user opens it, all
// over one connection: an organisation deeper and wider than a whole load could bear shows its top
// groups at once, and each level opened costs one request. A dropped link is opened again.
TEST_F(TaskPageTest, TheUserPickerLoadsTheOrganisationALevelAtATime) {
    CBPConnection& sa = world.As("sa");
    // Inserts one group together with its direct members. An empty parent makes it a top group of
    // type Company, any other parent a Department. The parent has to be inserted first by the
    // order of the calls below.
    const auto group = [&](const CString& name, const CString& parent,
                           std::initializer_list<const char16_t*> accounts = {}) {
        tessaron::client::CGroup g{name};
        g.GROUP_Parent = parent;
        g.GROUP_Type = parent.IsEmpty() ? u"Company" : u"Department";
        tessaron::client::CGroupMembers members;
        for (const char16_t* account : accounts) {
            tessaron::client::CGroupMember member;
            member.GPMEM_Group = name;
            member.GPMEM_User = account;
            members.Add(member);
        }
        g.Insert(sa, nullptr, &members, 0);
    };
    group(u"Company", u"");
    group(u"Staff", u"Company", {u"bob", u"carol"});
    group(u"Team", u"Staff", {u"dave"});
    group(u"Other", u"");
    // A chain of 40 levels and a group of 1001 groups.
    constexpr int kDepth = 40;
    constexpr int kWidth = 1001;
    std::vector<CString> chain;
    for (int i = 1; i <= kDepth; ++i) {
        chain.push_back(FormatString(u"Chain%d", i));
        // The new name is already in the vector, so its parent is the last but one. For i = 3 the
        // chain holds Chain1 to Chain3 and the index 3 - 2 = 1 gives Chain2. Chain1 hangs under
        // Company.
        group(chain.back(), i == 1 ? CString(u"Company") : chain[chain.size() - 2]);
    }
    group(u"Wide", u"Company");
    for (int i = 0; i < kWidth; ++i) group(FormatString(u"Wide%d", i), u"Wide");

    const LONG task = world.Start("alice", u"Leave");
    Page p(*this, Props(u"bob", u"", world.CurrentStep(task)));
    ASSERT_EQ(p.Load(), 0);
    p.ui.usersOf = u"Staff";
    p.ui.opens = {u"Company", u"Staff", u"Team", u"Wide"};
    p.ui.opens.insert(p.ui.opens.end(), chain.begin(), chain.end());
    p.ui.dropLink = true;
    // Taken after Load, so the connections of the page start are left out of the difference below.
    const int before = p.ui.connections;
    p.page.Command(32768);  // forward: the one-user picker, cancelled
    EXPECT_TRUE(p.ui.errors.empty()) << (p.ui.errors.empty() ? "" : p.ui.errors[0].what());
    // One connection serves all 45 group requests: the top level, the four named groups and the 40
    // links of the chain.
    EXPECT_EQ(p.ui.pickerConnections, 1);
    // The users came over a new link once the kept one had dropped.
    EXPECT_EQ(p.ui.connections - before, 2);
    ASSERT_EQ(p.ui.levels.size(), 5u + kDepth);
    // Used only for Company's children, whose order is not part of the check. The top level is
    // compared in the order the directory returned it.
    const auto sorted = [](std::vector<CString> names) {
        std::sort(names.begin(), names.end());
        return names;
    };
    EXPECT_EQ(p.ui.levels[0], (std::vector<CString>{u"Company", u"Other"}));
    EXPECT_EQ(sorted(p.ui.levels[1]), (std::vector<CString>{u"Chain1", u"Staff", u"Wide"}));
    EXPECT_EQ(p.ui.levels[2], std::vector<CString>{u"Team"});
    EXPECT_TRUE(p.ui.levels[3].empty());
    EXPECT_EQ(p.ui.levels[4].size(), static_cast<std::size_t>(kWidth));
    // levels[5 + i] is what opening chain[i] showed, which is its one child: levels[5] holds
    // Chain2, the child of Chain1. The bound stops one short because the last link has no child,
    // and the empty last level is checked separately.
    for (int i = 0; i + 1 < kDepth; ++i)
        EXPECT_EQ(p.ui.levels[5 + i], std::vector<CString>{chain[i + 1]}) << chain[i].ToUtf8();
    EXPECT_TRUE(p.ui.levels.back().empty());
    // Only Staff's direct members are listed. dave belongs to Team, a group under Staff, and must
    // not appear.
    EXPECT_EQ(p.ui.users, CString(u"bob carol "));
}

TEST_F(TaskPageTest, ForwardAndRecedeChooseBeforeTheyAct) {
    const LONG task = world.Start("alice", u"Leave");
    {
        // Cancelled choices send nothing.
        Page p(*this, Props(u"bob", u"", world.CurrentStep(task)));
        ASSERT_EQ(p.Load(), 0);
        // No answers are queued, so the user picker and the step list both count as cancelled. The
        // choice comes before any confirmation or request, and the window stays open.
        p.page.Command(32768);
        p.page.Command(32771);
        ASSERT_EQ(p.ui.pickedMany, std::vector<bool>{false});
        ASSERT_EQ(p.ui.rows.size(), 1u);
        EXPECT_EQ(p.ui.rows[0], (std::vector<CString>{u"Start", u"alice Display"}));
        EXPECT_EQ(p.ui.closed, 0);
    }
    // Read after the cancelled attempts and before the forward. Forwarding hands the task to carol
    // as a new step with its own id, which the comparison further down relies on.
    const LONG before = world.CurrentStep(task);
    {
        Page p(*this, Props(u"bob", u"", before));
        ASSERT_EQ(p.Load(), 0);
        p.ui.pickAnswers.push_back(std::vector<CUser>{UserOf(u"carol")});
        p.ui.confirmAnswers.push_back({kIdOk, true});
        p.page.Command(32768);
        EXPECT_TRUE(p.ui.errors.empty()) << (p.ui.errors.empty() ? "" : p.ui.errors[0].what());
        EXPECT_EQ(
            p.ui.confirms[0],
            CString(u"Forward Confirm|Do you want to forward the form to \"carol Display\"?"));
        ASSERT_EQ(p.ui.boxes.size(), 1u);
        EXPECT_EQ(p.ui.boxes[0],
                  CString(u"The form is forward to \"carol Display\" successfully."));
        EXPECT_EQ(p.ui.refreshed, 1);
        // The forward flag that changed is bob's own, never carol's.
        EXPECT_EQ(UserOf(u"bob").USER_ForwardConfirm, 0);
        EXPECT_EQ(UserOf(u"carol").USER_ForwardConfirm, 1);
    }
    const LONG forwarded = world.CurrentStep(task);
    ASSERT_NE(forwarded, before);
    {
        Page p(*this, Props(u"carol", u"", forwarded));
        ASSERT_EQ(p.Load(), 0);
        // Row 0 is the Start step, the first row the earlier list showed. carol has to be the one
        // who recedes, because the forwarded step is now hers.
        p.ui.rowAnswers.push_back(0);
        p.page.Command(32771);
        EXPECT_TRUE(p.ui.errors.empty()) << (p.ui.errors.empty() ? "" : p.ui.errors[0].what());
        ASSERT_EQ(p.ui.confirms.size(), 1u);
        EXPECT_EQ(p.ui.confirms[0], CString(u"Recede Confirm - Review|Would you like to recede "
                                            u"the form to \"Start\"?"));
        ASSERT_EQ(p.ui.boxes.size(), 1u);
        EXPECT_EQ(p.ui.boxes[0],
                  CString(u"The form is recede to \"Start(alice Display)\" successfully."));
    }
    CProcs current;
    TaskOf(task).GetCurProcs(world.As("sa"), &current);
    ASSERT_EQ(current.GetSize(), 1);
    EXPECT_EQ(current[0].PRC_NodeName, CString(u"Start"));
}

TEST_F(TaskPageTest, MailLinkAndAttachments) {
    const LONG task = world.Start("alice", u"Leave");
    Page p(*this, Props(u"bob", u"", world.CurrentStep(task)));
    ASSERT_EQ(p.Load(), 0);
    p.page.Command(32769);
    ASSERT_EQ(p.ui.navigated.size(), 1u);
    // "%%" yields one percent sign, so the result holds "%20" and "%3A" as a mail link needs them.
    // For task 7 the subject decodes to "CC : Leave(TaskID::7)", and the address in the body ends
    // in "?tid=7" with the page's own query gone.
    const CString expected = FormatString(
        u"mailto:?subject=CC%%20%%3A%%20Leave%%28TaskID%%3A%%3A%d%%29&body=Please%%20click%%20here"
        u"%%20to%%20open%%20%%20the%%20form%%20%%3A%%20http%%3A%%2F%%2F127.0.0.1%%2Fforms%%2F"
        u"Leave__0001__start.asp%%3Ftid%%3D%d.",
        task, task);
    EXPECT_EQ(p.ui.navigated[0], expected);

    // Added files: a name already listed is refused (letter case aside); Delete removes only
    // added files; the arrows wrap.
    p.ui.files = {CString(u"/tmp/a/Note.txt"), CString(u"/tmp/b/NOTE.TXT"), CString(u"/tmp/c.pdf")};
    // The second file differs from the first only in folder and letter case, so it is refused and
    // the list holds two. An added file becomes the current entry, hence index 1. From there
    // ArrowRight wraps to 0, ArrowLeft back to 1, and Delete removes c.pdf and leaves the current
    // entry at 0.
    for (int i = 0; i < 3; ++i) p.page.Command(386);
    EXPECT_EQ(p.ui.boxes.back(), CString(u"File \"NOTE.TXT\" already exist."));
    ASSERT_EQ(p.page.Attachments().Count(), 2);
    EXPECT_EQ(p.page.Attachments().Current(), 1);
    p.page.Key(u"ArrowRight");
    EXPECT_EQ(p.page.Attachments().Current(), 0);
    p.page.Key(u"ArrowLeft");
    EXPECT_EQ(p.page.Attachments().Current(), 1);
    p.page.Key(u"Delete");
    EXPECT_EQ(p.page.Attachments().Count(), 1);
    EXPECT_EQ(p.page.Attachments().Current(), 0);
    EXPECT_EQ(p.page.Attachments().File(0), CString(u"/tmp/a/Note.txt"));
}

TEST_F(TaskPageTest, ActionsDemandingAMemoOrThePassword) {
    // Makes alice's Submit demand both a memo and the password. Her post confirmation is switched
    // off next, so that only those two demands can hold the command up.
    SetActionFlags(u"Start", u"Submit", 1, 1);
    CUser alice = UserOf(u"alice");
    alice.USER_PostConfirm = 0;
    alice.Update(world.As("sa"));
    struct Case {
        const char* name;
        const char16_t* memo;
        std::vector<std::optional<CString>> passwords;
        std::vector<CString> boxes;  // before the result box
        std::vector<CString> asked;  // the password dialog's calls
        bool started;
    };
    // The memo is checked before the password: without one no password is asked. A single space is
    // enough as a memo, since the "password cancelled" case gets as far as the dialog. A wrong
    // password shows a box and the question comes again until it is right or cancelled.
    const Case cases[] = {
        {"no memo", u"", {}, {u"Please input memo."}, {}, false},
        {"password cancelled", u" ", {std::nullopt}, {}, {u"alice Display"}, false},
        {"wrong, then cancelled",
         u" ",
         {CString(u"x"), std::nullopt},
         {u"Incorrect password!"},
         {u"alice Display", u"alice Display+"},
         false},
        {"wrong, then right",
         u"why",
         {CString(u"x"), CString(u"alice-pw")},
         {u"Incorrect password!"},
         {u"alice Display", u"alice Display+"},
         true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Page p(*this, Props(u"alice", u"Leave"));
        ASSERT_EQ(p.Load(), 0);
        p.Find(385)->setValue(c.memo);
        p.ui.passwords.assign(c.passwords.begin(), c.passwords.end());
        p.page.Command(512);
        EXPECT_TRUE(p.ui.errors.empty()) << (p.ui.errors.empty() ? "" : p.ui.errors[0].what());
        EXPECT_EQ(p.ui.passwordAsks, c.asked);
        // Works on a copy because a started task adds its result box at the end. That box is taken
        // off after its id has been read, so the rest can be compared with the case's list.
        std::vector<CString> boxes = p.ui.boxes;
        if (c.started) {
            ASSERT_FALSE(boxes.empty());
            const LONG task = StartedTask(p.ui);
            boxes.pop_back();
            EXPECT_EQ(TaskOf(task).TASK_Initiator, CString(u"alice"));
        }
        EXPECT_EQ(boxes, c.boxes);
        EXPECT_EQ(p.ui.closed, c.started ? 1 : 0);
    }
}

TEST_F(TaskPageTest, ProcessConfirmationLetsOnlyOkThrough) {
    for (const int button : {kIdCancel, kIdOk}) {
        SCOPED_TRACE(button);
        const LONG task = world.Start("alice", u"Leave");
        Page p(*this, Props(u"bob", u"", world.CurrentStep(task)));
        ASSERT_EQ(p.Load(), 0);
        p.ui.confirmAnswers.push_back({button, false});
        // 513 is 512 + 1, the step's second action, Reject. Rejecting also finishes the task, so
        // IsFinished tells whether the command went through.
        p.page.Command(513);
        ASSERT_EQ(p.ui.confirms.size(), 1u);
        EXPECT_EQ(p.ui.confirms[0], CString(u"Process Confirm - Reject|You chose \"Reject\".\n"
                                            u"Do you want to go on?"));
        EXPECT_EQ(TaskOf(task).IsFinished() != 0, button == kIdOk);
        EXPECT_EQ(p.ui.refreshed, button == kIdOk ? 1 : 0);
    }
}

TEST_F(TaskPageTest, AddedFilesTravelWithPostAndJump) {
    tessaron::testing::TempFolder folder("taskpage");
    // These are real files, unlike the made-up paths of the attachment test, because sending a
    // command uploads their content.
    const CString first = CString::FromUtf8(folder.Write("a/first.txt", "one").string());
    const CString second = CString::FromUtf8(folder.Write("b/second.txt", "two").string());
    CUser alice = UserOf(u"alice");
    alice.USER_PostConfirm = 0;
    alice.Update(world.As("sa"));

    Page start(*this, Props(u"alice", u"Leave"));
    ASSERT_EQ(start.Load(), 0);
    start.ui.files.push_back(first);
    start.page.Command(386);
    start.page.Command(512);
    // The streamed message is evaluated only when the assertion fails, that is when there is an
    // error, so errors[0] is not read on an empty list.
    ASSERT_TRUE(start.ui.errors.empty()) << start.ui.errors[0].what();
    const LONG task = StartedTask(start.ui);
    EXPECT_EQ(AttachmentsOf(task), std::vector<CString>{u"first.txt"});

    // bob sends the task back to the start; alice jumps it straight back to him.
    {
        Page review(*this, Props(u"bob", u"", world.CurrentStep(task)));
        ASSERT_EQ(review.Load(), 0);
        // The attachment entries are the last spans of the panel, each a file name followed by a
        // semicolon. Finding first.txt here shows that bob's page lists the file alice sent.
        EXPECT_EQ(testing::ById(*review.doc, u"panel")
                      ->getElementsByTagName(u"SPAN")
                      .back()
                      ->textContent(),
                  CString(u"first.txt;"));
        review.ui.rowAnswers.push_back(0);
        review.page.Command(32771);
        ASSERT_TRUE(review.ui.errors.empty()) << review.ui.errors[0].what();
    }
    Page back(*this, Props(u"alice", u"", world.CurrentStep(task)));
    ASSERT_EQ(back.Load(), 0);
    // The Jump button is offered because bob sent the task back: it names the step and handler it
    // returns to directly.
    IDomElement* jump = back.Find(409);
    ASSERT_NE(jump, nullptr);
    EXPECT_EQ(jump->textContent(), CString(u"Jump:Review(bob Display)"));
    back.ui.files.push_back(second);
    back.page.Command(386);
    back.page.Command(409);
    ASSERT_TRUE(back.ui.errors.empty()) << back.ui.errors[0].what();
    // Jump asks through the process confirmation. Only alice's post confirmation was switched off
    // above, so one dialog is still expected and is answered OK by default.
    ASSERT_EQ(back.ui.confirms.size(), 1u);
    EXPECT_EQ(back.ui.confirms[0].Left(back.ui.confirms[0].Find(u"|")),
              CString(u"Process Confirm - Jump:Review(bob Display)"));
    EXPECT_EQ(back.ui.boxes.back(), CString(u"The form has been sent on to:\nReview(bob Display)"));
    // The jump uploads just the newly added file; first.txt, already stored with the task, must be
    // neither lost nor listed twice.
    EXPECT_EQ(AttachmentsOf(task), (std::vector<CString>{u"first.txt", u"second.txt"}));
    CProcs current;
    TaskOf(task).GetCurProcs(world.As("sa"), &current);
    ASSERT_EQ(current.GetSize(), 1);
    EXPECT_EQ(current[0].PRC_ProcUser, CString(u"bob"));
}

}  // namespace
}  // namespace pelto
