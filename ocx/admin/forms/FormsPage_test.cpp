// tessaron-admin's forms page against an in-process kaServer on loopback: a form page with
// unsaved changes is asked about when another category is chosen and when the host closes;
// Cancel keeps the page, and the category list keeps showing its category.
#include <gtest/gtest.h>

#include <QListWidget>
#include <QTest>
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

}  // namespace
}  // namespace admin
