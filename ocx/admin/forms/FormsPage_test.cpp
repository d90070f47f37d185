// tessaron-admin's forms page against an in-process kaServer on loopback: a form page with
// unsaved changes is asked about when another category is chosen and when the host closes;
// Cancel keeps the page, and the category list keeps showing its category.
#include <gtest/gtest.h>

#include <QListWidget>
#include <QTabBar>
#include <QTabWidget>
#include <QTest>
#include <QTreeWidget>
#include <filesystem>
#include <fstream>

#include "ocx/admin/testing/AdminHost.h"
#include "ocx/formeditor/DesignView.h"
#include "ocx/formeditor/LumiraCtrl.h"
#include "ocx/formeditor/MainFrame.h"

namespace admin {
namespace {

TEST_F(AdminHost, AChangedFormPageIsAskedAboutBeforeItCloses) {
    std::filesystem::create_directories(server.Home() / "Forms");
    for (const char* name : {"leave__0001__done.asp", "trip__0001__ask.asp"})
        std::ofstream(server.Home() / "Forms" / name, std::ios::binary)
            << "<HTML><BODY><P id=p>page</P></BODY></HTML>";
    ASSERT_TRUE(window->ConnectWith(Session(server.SaPassword())));
    auto* categories = window->findChild<QListWidget*>(QStringLiteral("formCategories"));
    ASSERT_NE(categories, nullptr);
    auto* forms = window->findChild<lumira::CLumiraCtrl*>();
    ASSERT_NE(forms, nullptr);
    const auto choose = [categories](const char* name) {
        categories->setCurrentItem(
            categories->findItems(QString::fromUtf8(name), Qt::MatchExactly).at(0));
    };
    choose("leave");
    ASSERT_EQ(forms->Category(), QStringLiteral("leave"));
    lumira::CQDesignView* design = forms->GetFrame()->HtmlView()->DesignView();
    design->SelectById(QStringLiteral("p"));
    design->RunBridgeScript(QStringLiteral("document.execCommand('insertText', false, 'my ')"));
    for (int i = 0; i < 500 && !forms->IsModified(); ++i) QTest::qWait(10);
    ASSERT_TRUE(forms->IsModified());

    prompter->answer = IDCANCEL;
    choose("trip");
    EXPECT_EQ(forms->Category(), QStringLiteral("leave"));
    EXPECT_EQ(categories->currentItem()->text(), QStringLiteral("leave"));
    EXPECT_FALSE(window->close());
    EXPECT_TRUE(window->isVisible());
    EXPECT_EQ(prompter->boxes.size(), 2u);

    prompter->answer = IDYES;
    EXPECT_TRUE(window->close());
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
    const auto stored = [&draft] {
        std::ifstream in(draft, std::ios::binary);
        return std::string((std::istreambuf_iterator<char>(in)), {});
    };
    const std::string before = stored();
    ASSERT_TRUE(window->ConnectWith(Session(server.SaPassword())));
    // The Forms tab shows, so that its tree takes clicks.
    auto* tabs = window->findChild<QTabWidget*>();
    for (int i = 0; i < tabs->count(); ++i)
        if (tabs->tabText(i) == QStringLiteral("Forms"))
            QTest::mouseClick(tabs->tabBar(), Qt::LeftButton, {},
                              tabs->tabBar()->tabRect(i).center());
    auto* categories = window->findChild<QListWidget*>(QStringLiteral("formCategories"));
    ASSERT_NE(categories, nullptr);
    auto* forms = window->findChild<lumira::CLumiraCtrl*>();
    ASSERT_NE(forms, nullptr);
    categories->setCurrentItem(
        categories->findItems(QStringLiteral("leave"), Qt::MatchExactly).at(0));
    lumira::CQPropFormStatusView* status = forms->GetFrame()->FormStatusView();
    QTreeWidget* tree = status->Tree();
    const auto shape = [tree](const char* name) {
        return tree->findItems(QString::fromLatin1(name), Qt::MatchStartsWith | Qt::MatchRecursive)
            .at(0);
    };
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
    ASSERT_EQ(prompter->boxes.size(), 1u);
    EXPECT_EQ(prompter->boxes[0].text,
              CString(u"Do you want to save the changes to form page \"leave-Version 1/draft\"?"));
    EXPECT_EQ(prompter->boxes[0].caption, CString(u"Form Designer"));
    EXPECT_EQ(open(), CString(u"draft"));
    EXPECT_TRUE(forms->IsModified());
    EXPECT_EQ(tree->currentItem(), shape("draft"));
    EXPECT_EQ(stored(), before);

    prompter->answer = IDNO;
    click(shape("done"));
    EXPECT_EQ(prompter->boxes.size(), 2u);
    EXPECT_EQ(open(), CString(u"done"));
    EXPECT_EQ(stored(), before) << "No writes nothing";

    click(shape("draft"));
    edit();
    ASSERT_TRUE(forms->IsModified());
    prompter->answer = IDYES;
    click(shape("done"));
    EXPECT_EQ(prompter->boxes.size(), 3u);
    EXPECT_EQ(open(), CString(u"done"));
    EXPECT_NE(stored().find("my page"), std::string::npos) << stored();
}

}  // namespace
}  // namespace admin
