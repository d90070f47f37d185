// tessaron-admin's forms page against an in-process kaServer on loopback: a form page with
// unsaved changes is asked about when another category is chosen and when the host closes;
// Cancel keeps the page, and the category list keeps showing its category. Bind Tables follows
// the open page.
#include <gtest/gtest.h>

#include <QListWidget>
#include <QTabBar>
#include <QTabWidget>
#include <QTest>
#include <QTreeWidget>
#include <algorithm>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "ocx/admin/testing/AdminHost.h"
#include "ocx/formeditor/DesignView.h"
#include "ocx/formeditor/LumiraCtrl.h"
#include "ocx/formeditor/MainFrame.h"

namespace admin {
namespace {

// Clicks the Forms tab as a person would, so that its panes show and take clicks.
void ShowFormsTab(QWidget& window) {
    // Takes the first tab widget found under the window. The ASSERT below returns from this helper
    // only, so a calling test goes on after a failure here. When no tab reads "Forms", nothing is
    // clicked.
    auto* tabs = window.findChild<QTabWidget*>();
    ASSERT_NE(tabs, nullptr);
    for (int i = 0; i < tabs->count(); ++i)
        if (tabs->tabText(i) == QStringLiteral("Forms"))
            QTest::mouseClick(tabs->tabBar(), Qt::LeftButton, {},
                              tabs->tabBar()->tabRect(i).center());
}

// One edited page goes through three attempts to leave it: another category with Cancel, closing
// the host with Cancel, closing with Yes. The prompter's answer is set before each attempt, and
// its list of boxes grows through the whole test, so the counts checked are running totals: 2
// after both cancels, then 3.
TEST_F(AdminHost, AChangedFormPageIsAskedAboutBeforeItCloses) {
    std::filesystem::create_directories(server.Home() / "Forms");
    // The files are written before the connection is made, so the server has them when the page
    // first lists its forms. The name holds category, version and shape: the next test sees
    // leave__0001__draft.asp named as "leave-Version 1/draft" in a question.
    for (const char* name : {"leave__0001__done.asp", "trip__0001__ask.asp"})
        std::ofstream(server.Home() / "Forms" / name, std::ios::binary)
            << "<HTML><BODY><P id=p>page</P></BODY></HTML>";
    ASSERT_TRUE(window->ConnectWith(Session(server.SaPassword())));
    auto* categories = window->findChild<QListWidget*>(QStringLiteral("formCategories"));
    ASSERT_NE(categories, nullptr);
    auto* forms = window->findChild<lumira::CLumiraCtrl*>();
    ASSERT_NE(forms, nullptr);
    // Changes the current item directly instead of clicking, which works here although this test
    // never brings the Forms tab to the front. The at(0) needs the category to be listed.
    const auto choose = [categories](const char* name) {
        categories->setCurrentItem(
            categories->findItems(QString::fromUtf8(name), Qt::MatchExactly).at(0));
    };
    choose("leave");
    ASSERT_EQ(forms->Category(), QStringLiteral("leave"));
    lumira::CQDesignView* design = forms->GetFrame()->HtmlView()->DesignView();
    design->SelectById(QStringLiteral("p"));
    // The edit goes through the browser engine as typing would: with the selection in the
    // paragraph, "page" becomes "my page", the text looked for in the saved file at the end.
    design->RunBridgeScript(QStringLiteral("document.execCommand('insertText', false, 'my ')"));
    // The change is not reported at once, so the event loop is run until it is: at most 500 waits
    // of 10 ms, about 5 seconds. The ASSERT after it stops the test if the edit never arrived,
    // since no question would then be asked.
    for (int i = 0; i < 500 && !forms->IsModified(); ++i) QTest::qWait(10);
    ASSERT_TRUE(forms->IsModified());

    prompter->answer = IDCANCEL;
    choose("trip");
    EXPECT_EQ(forms->Category(), QStringLiteral("leave"));
    // The list has already moved to "trip" when the question is asked, so after Cancel it has to
    // be set back to match the page still open.
    EXPECT_EQ(categories->currentItem()->text(), QStringLiteral("leave"));
    EXPECT_FALSE(window->close());
    EXPECT_TRUE(window->isVisible());
    EXPECT_EQ(prompter->boxes.size(), 2u);

    prompter->answer = IDYES;
    EXPECT_TRUE(window->close());
    // The in-process server keeps its forms in a local folder, so the saved page is read straight
    // from disk, past the client.
    std::ifstream saved(server.Home() / "Forms" / "leave__0001__done.asp", std::ios::binary);
    const std::string text((std::istreambuf_iterator<char>(saved)), {});
    EXPECT_NE(text.find("my page"), std::string::npos) << text;
    EXPECT_EQ(prompter->boxes.size(), 3u);
}

// Clicking another page of the version in Form Status with unsaved edits asks, as closing does:
// Cancel stays on the edited page, No opens the other page and writes nothing, Yes saves first.
TEST_F(AdminHost, AChangedFormPageIsAskedAboutBeforeAnotherPageOpens) {
    std::filesystem::create_directories(server.Home() / "Forms");
    const std::filesystem::path draft = server.Home() / "Forms" / "leave__0001__draft.asp";
    for (const char* name : {"leave__0001__draft.asp", "leave__0001__done.asp"})
        std::ofstream(server.Home() / "Forms" / name, std::ios::binary)
            << "<HTML><BODY><P id=p>page</P></BODY></HTML>";
    // Reads the file anew at each call and as raw bytes, so that comparing with the copy taken
    // before the edit shows a write of any kind.
    const auto stored = [&draft] {
        std::ifstream in(draft, std::ios::binary);
        return std::string((std::istreambuf_iterator<char>(in)), {});
    };
    const std::string before = stored();
    ASSERT_TRUE(window->ConnectWith(Session(server.SaPassword())));
    // The clicks below are sent to positions on screen, so the tree must be visible and laid out
    // first.
    ShowFormsTab(*window);
    auto* categories = window->findChild<QListWidget*>(QStringLiteral("formCategories"));
    ASSERT_NE(categories, nullptr);
    auto* forms = window->findChild<lumira::CLumiraCtrl*>();
    ASSERT_NE(forms, nullptr);
    categories->setCurrentItem(
        categories->findItems(QStringLiteral("leave"), Qt::MatchExactly).at(0));
    lumira::CQPropFormStatusView* status = forms->GetFrame()->FormStatusView();
    QTreeWidget* tree = status->Tree();
    // Looks the item up at each call instead of keeping a pointer, as opening a page may rebuild
    // the tree. It takes the first item at any depth whose text starts with the name.
    const auto shape = [tree](const char* name) {
        return tree->findItems(QString::fromLatin1(name), Qt::MatchStartsWith | Qt::MatchRecursive)
            .at(0);
    };
    // visualItemRect gives viewport coordinates, so the click has to go to the viewport and not to
    // the tree itself.
    const auto click = [tree](QTreeWidgetItem* item) {
        QTest::mouseClick(tree->viewport(), Qt::LeftButton, {},
                          tree->visualItemRect(item).center());
    };
    const auto open = [forms] { return forms->GetFrame()->HtmlView()->Selector().Current().Shape; };
    click(shape("draft"));
    ASSERT_EQ(open(), CString(u"draft"));
    const auto edit = [forms] {
        lumira::CQDesignView* design = forms->GetFrame()->HtmlView()->DesignView();
        design->SelectById(QStringLiteral("p"));
        design->RunBridgeScript(QStringLiteral("document.execCommand('insertText', false, 'my ')"));
        for (int i = 0; i < 500 && !forms->IsModified(); ++i) QTest::qWait(10);
    };
    edit();
    ASSERT_TRUE(forms->IsModified());

    prompter->answer = IDCANCEL;
    click(shape("done"));
    // An ASSERT, because the next lines read boxes[0].
    ASSERT_EQ(prompter->boxes.size(), 1u);
    EXPECT_EQ(prompter->boxes[0].text,
              CString(u"Do you want to save the changes to form page \"leave-Version 1/draft\"?"));
    EXPECT_EQ(prompter->boxes[0].caption, CString(u"Form Designer"));
    EXPECT_EQ(open(), CString(u"draft"));
    EXPECT_TRUE(forms->IsModified());
    // The click had moved the tree's selection to "done"; Cancel has to bring it back to the page
    // still being edited.
    EXPECT_EQ(tree->currentItem(), shape("draft"));
    EXPECT_EQ(stored(), before);

    prompter->answer = IDNO;
    click(shape("done"));
    EXPECT_EQ(prompter->boxes.size(), 2u);
    EXPECT_EQ(open(), CString(u"done"));
    EXPECT_EQ(stored(), before) << "No writes nothing";

    // "done" has no edits, so going back asks nothing and the count stays at 2. The edit dropped
    // by No is gone, so the page is edited again before Yes is tried.
    click(shape("draft"));
    edit();
    ASSERT_TRUE(forms->IsModified());
    prompter->answer = IDYES;
    click(shape("done"));
    EXPECT_EQ(prompter->boxes.size(), 3u);
    EXPECT_EQ(open(), CString(u"done"));
    EXPECT_NE(stored().find("my page"), std::string::npos) << stored();
}

// Bind Tables lists the open page's tables only: after a click on another category, and on
// another page of the same version, no table of the page before stays listed, and the binding
// drop-downs offer no field of it. The new-item row stays, to type a table into.
TEST_F(AdminHost, BindTablesListsTheOpenPagesTablesOnly) {
    server.Exec("CREATE TABLE Orders (TaskID int NOT NULL, Item nvarchar(50) NULL)");
    server.Exec("CREATE TABLE Staff (TaskID int NOT NULL, Reason nvarchar(50) NULL)");
    std::filesystem::create_directories(server.Home() / "Forms");
    // Writes a page whose embedded control names its bound tables in the BindTables parameter, the
    // value Bind Tables is expected to show once the page opens.
    const auto write = [this](const char* name, const char* tables) {
        std::ofstream(server.Home() / "Forms" / name, std::ios::binary)
            << "<HTML><BODY><object id=\"Pelto1\" "
               "classid=\"clsid:FD961F30-8569-4F95-9D3B-D6ACBF46B26C\"><param "
               "name=\"BindTables\" value=\""
            << tables << "\"></object><P id=p>page</P></BODY></HTML>";
    };
    write("purchase__0001__request.asp", "Orders");
    write("leave__0001__request.asp", "Staff");
    write("leave__0001__note.asp", "");
    ASSERT_TRUE(window->ConnectWith(Session(server.SaPassword())));
    ShowFormsTab(*window);
    auto* categories = window->findChild<QListWidget*>(QStringLiteral("formCategories"));
    ASSERT_NE(categories, nullptr);
    auto* forms = window->findChild<lumira::CLumiraCtrl*>();
    ASSERT_NE(forms, nullptr);
    lumira::CQMainFrame* frame = forms->GetFrame();
    QTreeWidget* tree = frame->FormStatusView()->Tree();
    const auto clickCategory = [categories](const char* name) {
        const QList<QListWidgetItem*> found =
            categories->findItems(QString::fromLatin1(name), Qt::MatchExactly);
        // Guards first() below. It leaves this lambda only, so the loop further down checks the
        // category again after the click.
        ASSERT_EQ(found.size(), 1) << name;
        QTest::mouseClick(categories->viewport(), Qt::LeftButton, {},
                          categories->visualItemRect(found.first()).center());
    };
    const auto clickShape = [tree](const char* name) {
        const QList<QTreeWidgetItem*> found =
            tree->findItems(QString::fromLatin1(name), Qt::MatchExactly | Qt::MatchRecursive);
        ASSERT_EQ(found.size(), 1) << name;
        QTest::mouseClick(tree->viewport(), Qt::LeftButton, {},
                          tree->visualItemRect(found.first()).center());
    };
    const auto open = [frame] { return frame->HtmlView()->Selector().Current(); };
    const auto bound = [frame] { return frame->BoundTables()->List()->Rows(); };
    const auto offers = [frame](const char16_t* field) {
        const std::vector<CString> tags = frame->BindingChoices(u"formDataTag");
        return std::find(tags.begin(), tags.end(), CString(field)) != tags.end();
    };
    // Compares the start of each tag, dot included and case ignored: for "Orders" the first 7
    // characters of "Orders.Item" are "Orders.", a match, while "OrdersOld.Item" gives "OrdersO"
    // and is none.
    const auto offersAnyOf = [frame](const char16_t* table) {
        for (const CString& tag : frame->BindingChoices(u"formDataTag"))
            if (tag.Left(static_cast<int>(std::char_traits<char16_t>::length(table)) + 1)
                    .CompareNoCase(CString(table) + u".") == 0)
                return true;
        return false;
    };
    // Exactly one of category and shape is set in a step. A null page or a null offered field
    // leaves out that check; the check on gone runs at every step.
    struct Step {
        const char* category;  // clicked in the category list, or
        const char* shape;     // clicked in Form Status
        const char16_t* page;  // the page open afterwards
        std::vector<CString> tables;
        const char16_t* offered;  // a field the drop-down offers, or null
        const char16_t* gone;     // a table none of whose fields it offers
    };
    // The order matters, since each step starts from the page the step before left open. The
    // second step names no page because "leave" has two and either may open first; neither binds
    // Orders, so its fields must be gone in both cases. The last step returns to "purchase" to
    // show that its table comes back after an empty list.
    const Step kSteps[] = {
        {"purchase", nullptr, u"request", {u"Orders"}, u"Orders.Item", u"Staff"},
        {"leave", nullptr, nullptr, {}, nullptr, u"Orders"},
        {nullptr, "request", u"request", {u"Staff"}, u"Staff.Reason", u"Orders"},
        {nullptr, "note", u"note", {}, nullptr, u"Staff"},
        {"purchase", nullptr, u"request", {u"Orders"}, u"Orders.Item", u"Staff"},
    };
    for (const Step& step : kSteps) {
        const std::string name = step.category != nullptr ? step.category : step.shape;
        if (step.category != nullptr) {
            clickCategory(step.category);
            ASSERT_EQ(forms->Category(), QString::fromLatin1(step.category)) << name;
        } else {
            clickShape(step.shape);
        }
        if (step.page != nullptr) {
            EXPECT_EQ(open().Shape, CString(step.page)) << name;
        }
        if (step.tables.empty()) {
            // The page open after a category click is its first: it may bind a table or not.
            if (step.page != nullptr) {
                EXPECT_TRUE(bound().empty()) << name;
            }
        } else {
            // The tables may arrive after the page has opened, so this waits up to about 5
            // seconds. On a timeout the EXPECT below reports what was listed instead.
            for (int i = 0; i < 500 && bound() != step.tables; ++i) QTest::qWait(10);
            EXPECT_EQ(bound(), step.tables) << name;
        }
        if (step.offered != nullptr) {
            EXPECT_TRUE(offers(step.offered)) << name;
        }
        EXPECT_FALSE(offersAnyOf(step.gone)) << name;
        // The new-item row is always there.
        EXPECT_EQ(frame->BoundTables()->List()->GetCount(), static_cast<int>(bound().size()) + 1)
            << name;
    }
    // Nothing was edited, so opening pages and filling their table lists must not mark a page as
    // changed and bring up the question.
    EXPECT_TRUE(prompter->boxes.empty());
}

}  // namespace
}  // namespace admin
