// tessaron-admin against an in-process kaServer on loopback: the connect dialog, a refused
// password, categories and workflows listed, one created and opened, the 1241 question before
// another opens (Yes saves, No drops, Cancel keeps; a failed save keeps the edits), and a round
// trip of the fixture workflow through the designer control.
#include <gtest/gtest.h>

#include <QComboBox>
#include <QDialogButtonBox>
#include <QLabel>
#include <QListWidget>
#include <QPushButton>
#include <QStatusBar>
#include <QTest>
#include <QTimer>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "foundation/client/Group.h"
#include "foundation/client/Workflow.h"
#include "ocx/admin/AdminWindow.h"
#include "ocx/admin/testing/AdminHost.h"
#include "ocx/admin/workflow/WorkflowPage.h"
#include "ocx/designer/Daskin.h"
#include "ocx/designer/testing/DesignTesting.h"
#include "tests/testing/LoopbackServer.h"
#include "tests/testing/fixtures/FixtureGraph.h"
#include "ui/LoadConnection.h"
#include "ui/OrderListCtrl.h"
#ifdef TESSARON_ADMIN_FORMS
#include "ocx/formeditor/LumiraCtrl.h"
#include "ocx/formeditor/MainFrame.h"
#include "ocx/formeditor/TablePanes.h"
#endif

namespace admin {
namespace {

using namespace tessaron::client;

// The dialog asks server, port and account (remembered) and the password without echo (never
// remembered).
TEST_F(AdminHost, ConnectDialogRemembersAllButThePassword) {
    QTimer::singleShot(0, [&] {
        auto* dialog = window->findChild<CConnectDialog*>();
        ASSERT_NE(dialog, nullptr);
        EXPECT_EQ(dialog->m_spinPort->value(), 710);
        EXPECT_EQ(dialog->m_editPassword->echoMode(), QLineEdit::Password);
        dialog->m_editServer->setText("127.0.0.1");
        dialog->m_spinPort->setValue(server.Port());
        dialog->m_editAccount->setText("sa");
        dialog->m_editPassword->setText(QString::fromStdString(server.SaPassword()));
        dialog->findChild<QDialogButtonBox*>()->button(QDialogButtonBox::Ok)->click();
    });
    EXPECT_TRUE(window->OnConnect());
    EXPECT_TRUE(window->IsConnected());
    const CAdminSession remembered = CConnectDialog::Remembered();
    EXPECT_EQ(remembered.server, CString(u"127.0.0.1"));
    EXPECT_EQ(remembered.port, server.Port());
    EXPECT_EQ(remembered.account, CString(u"sa"));
    std::ifstream file(profileFolder.Path() / "zintab.ini");
    std::stringstream text;
    text << file.rdbuf();
    EXPECT_EQ(text.str().find(server.SaPassword()), std::string::npos);
    EXPECT_TRUE(prompter->boxes.empty());
}

TEST_F(AdminHost, AWrongPasswordIsRefusedAndOpensNothing) {
    Seed(u"Sales", {u"Order"});
    EXPECT_FALSE(window->ConnectWith(Session("not the password")));
    EXPECT_EQ(prompter->boxes.size(), 1u);
    EXPECT_FALSE(window->IsConnected());
    EXPECT_EQ(page->Tree()->topLevelItemCount(), 0);
    EXPECT_FALSE(page->Control()->isEnabled());
}

TEST_F(AdminHost, ListsCreatesAndOpens) {
    Seed(u"Sales", {u"Order", u"Refund"});
    Seed(u"HR", {});
    ASSERT_TRUE(window->ConnectWith(Session(server.SaPassword())));
    ASSERT_EQ(page->Tree()->topLevelItemCount(), 2);
    QStringList listed;
    for (int i = 0; i < page->Tree()->topLevelItemCount(); ++i) {
        QTreeWidgetItem* category = page->Tree()->topLevelItem(i);
        for (int k = 0; k < category->childCount(); ++k)
            listed << category->text(0) + "/" + category->child(k)->text(0);
    }
    listed.sort();
    EXPECT_EQ(listed, (QStringList{"Sales/Order", "Sales/Refund"}));

    ASSERT_TRUE(page->CreateWorkflow(u"HR", u"Leave"));
    EXPECT_EQ(server.Count("SELECT COUNT(*) FROM SYS_BPS_WFS WHERE WF_Cat='HR' AND "
                           "WF_Name='Leave'"),
              1);
    EXPECT_EQ(page->OpenName(), CString(u"Leave"));
    EXPECT_TRUE(page->Control()->isEnabled());
    EXPECT_TRUE(page->Control()->GetView()->IsCommandEnabled(daskin::cmd::kSave));
    DropNode(1175, CPoint(120, 100));
    DropNode(1176, CPoint(240, 100));
    zintab::testing::SaveArtefact(window.get(), "admin-workflows");
    page->Control()->GetView()->SetModified(FALSE);
    // A new category is made when the name is new.
    ASSERT_TRUE(page->CreateWorkflow(u"Finance", u"Budget"));
    EXPECT_EQ(page->Tree()->topLevelItemCount(), 3);
    EXPECT_TRUE(prompter->boxes.empty());
}

// Before another workflow opens the host asks 1241 about an open one with changes.
TEST_F(AdminHost, AskSaveYesNoCancel) {
    Seed(u"Sales", {u"Order", u"Refund"});
    ASSERT_TRUE(window->ConnectWith(Session(server.SaPassword())));
    struct Case {
        int answer;
        bool opened;  // Refund is open afterwards
        long rows;    // Order's stored nodes
    };
    const Case kCases[] = {{IDCANCEL, false, 0}, {IDNO, true, 0}, {IDYES, true, 1}};
    for (const Case& c : kCases) {
        ASSERT_TRUE(page->OpenWorkflow(u"Sales", u"Order"));
        DropNode(1176, CPoint(200, 200));
        ASSERT_TRUE(page->Control()->GetView()->IsModified());
        prompter->boxes.clear();
        prompter->answer = c.answer;
        EXPECT_EQ(page->OpenWorkflow(u"Sales", u"Refund") != FALSE, c.opened);
        ASSERT_EQ(prompter->boxes.size(), 1u);
        EXPECT_EQ(prompter->boxes[0].text,
                  CString(u"Do you want to save changes to workflow \"Order\"?"));
        EXPECT_EQ(page->OpenName(), CString(c.opened ? u"Refund" : u"Order"));
        EXPECT_EQ(NodeRows("Order"), c.rows);
        EXPECT_EQ(page->Control()->GetView()->IsModified() != FALSE, !c.opened);
        prompter->answer = IDNO;
        page->OpenWorkflow(u"Sales", u"Refund");
    }
    // Closing asks too; Cancel keeps the window.
    ASSERT_TRUE(page->OpenWorkflow(u"Sales", u"Refund"));
    DropNode(1176, CPoint(300, 200));
    prompter->answer = IDCANCEL;
    EXPECT_FALSE(window->close());
    EXPECT_TRUE(window->isVisible());
    prompter->answer = IDNO;
}

// A save that fails keeps the workflow open with its edits: refused by the save rules, or by
// the server.
TEST_F(AdminHost, AFailingSaveKeepsTheWorkflowOpen) {
    Seed(u"Sales", {u"Order", u"Refund"});
    ASSERT_TRUE(window->ConnectWith(Session(server.SaPassword())));
    for (int round = 0; round < 2; ++round) {
        ASSERT_TRUE(page->OpenWorkflow(u"Sales", u"Order"));
        DropNode(1175, CPoint(100, 100));
        if (round == 0) {
            DropNode(1175, CPoint(100, 200));  // two start nodes: 1242
        } else {
            page->Control()->setPassword(QStringLiteral("wrong"));  // the server refuses the login
        }
        prompter->boxes.clear();
        prompter->answer = IDYES;
        EXPECT_FALSE(page->OpenWorkflow(u"Sales", u"Refund"));
        EXPECT_EQ(prompter->boxes.size(), 2u);  // the question, then why the save failed
        EXPECT_EQ(page->OpenName(), CString(u"Order"));
        EXPECT_TRUE(page->Control()->GetView()->IsModified());
        EXPECT_EQ(page->Control()->GetView()->Controller().Document().m_nodes.GetCount(),
                  round == 0 ? 2 : 1);
        EXPECT_EQ(NodeRows("Order"), 0);
        page->Control()->setPassword(QString::fromStdString(server.SaPassword()));
        page->Control()->GetView()->SetModified(FALSE);
    }
}

// The forms and organisation pages list the server's categories and top-level groups; the one
// chosen is what their control shows, and listing again keeps it chosen.
TEST_F(AdminHost, TheListPagesShowTheChosenNameInTheirControl) {
    std::filesystem::create_directories(server.Home() / "Forms");
    std::ofstream(server.Home() / "Forms" / "leave__0001__draft.asp", std::ios::binary)
        << "<HTML><BODY>draft</BODY></HTML>";
    {
        CLoadConnection connection(u"127.0.0.1", u"sa", CString::FromUtf8(server.SaPassword()),
                                   server.Port());
        for (const char16_t* name : {u"Company", u"Branch"}) {
            CGroup root(name);
            root.GROUP_Type = u"Company";
            root.Insert(*connection, nullptr, nullptr, 0);
        }
    }
    ASSERT_TRUE(window->ConnectWith(Session(server.SaPassword())));
    const auto names = [](const QListWidget* list) {
        QStringList out;
        for (int i = 0; i < list->count(); ++i) out << list->item(i)->text();
        out.sort();
        return out;
    };

    auto* groups = window->findChild<QListWidget*>(QStringLiteral("rootGroups"));
    ASSERT_NE(groups, nullptr);
    EXPECT_EQ(names(groups), (QStringList{"Branch", "Company"}));
    groups->setCurrentItem(groups->findItems(QStringLiteral("Company"), Qt::MatchExactly).at(0));
    // The organisation control's root group (its RootGroup property), beside the list.
    const auto shownGroup = [groups] {
        for (QWidget* w : groups->window()->findChildren<QWidget*>()) {
            const QVariant root = w->property("RootGroup");
            if (root.isValid()) return root.toString();
        }
        return QString();
    };
    EXPECT_EQ(shownGroup(), QStringLiteral("Company"));

#ifdef TESSARON_ADMIN_FORMS
    auto* categories = window->findChild<QListWidget*>(QStringLiteral("formCategories"));
    ASSERT_NE(categories, nullptr);
    EXPECT_EQ(names(categories), (QStringList{"leave"}));
    auto* forms = categories->window()->findChild<lumira::CLumiraCtrl*>();
    ASSERT_NE(forms, nullptr);
    categories->setCurrentRow(0);
    EXPECT_EQ(forms->GetFrame()->FormStatusView()->Category(), CString(u"leave"));
#endif

    // A new session lists again; the chosen group stays chosen.
    ASSERT_TRUE(window->ConnectWith(Session(server.SaPassword())));
    ASSERT_NE(groups->currentItem(), nullptr);
    EXPECT_EQ(groups->currentItem()->text(), QStringLiteral("Company"));
    EXPECT_TRUE(prompter->boxes.empty());
}

// File > Connect... to a fresh server: nothing of the last one stays. The workflow diagram goes
// (nothing is left to save onto the new server), the form designer shows no page, category or
// bound table of the old server and offers none of its fields, and the status bar names the new
// server with its port.
TEST_F(AdminHost, AReconnectToAFreshServerShowsNothingOfTheLastOne) {
    Seed(u"Sales", {u"Order"});
#ifdef TESSARON_ADMIN_FORMS
    server.Exec("CREATE TABLE Orders (TaskID int NOT NULL, Item nvarchar(50) NULL)");
    std::filesystem::create_directories(server.Home() / "Forms");
    std::ofstream(server.Home() / "Forms" / "leave__0001__draft.asp", std::ios::binary)
        << "<HTML><BODY><object id=\"Pelto1\" "
           "classid=\"clsid:FD961F30-8569-4F95-9D3B-D6ACBF46B26C\"><param name=\"BindTables\" "
           "value=\"Orders\"></object><P>draft</P></BODY></HTML>";
#endif
    ASSERT_TRUE(window->ConnectWith(Session(server.SaPassword())));
    ASSERT_TRUE(page->OpenWorkflow(u"Sales", u"Order"));
    ASSERT_TRUE(page->Control()->GetView()->IsCommandEnabled(daskin::cmd::kSave));
#ifdef TESSARON_ADMIN_FORMS
    auto* categories = window->findChild<QListWidget*>(QStringLiteral("formCategories"));
    ASSERT_NE(categories, nullptr);
    auto* forms = window->findChild<lumira::CLumiraCtrl*>();
    ASSERT_NE(forms, nullptr);
    categories->setCurrentItem(
        categories->findItems(QStringLiteral("leave"), Qt::MatchExactly).at(0));
    lumira::CQMainFrame* frame = forms->GetFrame();
    const auto bound = [frame] { return frame->BoundTables()->List()->Rows(); };
    for (int i = 0; i < 500 && bound().empty(); ++i) QTest::qWait(10);
    ASSERT_EQ(bound(), (std::vector<CString>{u"Orders"}));
    ASSERT_FALSE(frame->BindingChoices(u"formDataTag").empty());
#endif

    wiretest::LoopbackServer fresh;
    CAdminSession other = Session(fresh.SaPassword());
    other.port = fresh.Port();
    ASSERT_TRUE(window->ConnectWith(other));
    EXPECT_EQ(page->Tree()->topLevelItemCount(), 0);
    EXPECT_FALSE(page->Control()->isEnabled());
    EXPECT_FALSE(page->Control()->GetView()->IsCommandEnabled(daskin::cmd::kSave));
    EXPECT_EQ(page->OpenName(), CString());
#ifdef TESSARON_ADMIN_FORMS
    EXPECT_EQ(categories->count(), 0);
    EXPECT_EQ(frame->FormStatusView()->Category(), CString());
    EXPECT_EQ(frame->FormStatusView()->Tree()->topLevelItemCount(), 0);
    EXPECT_EQ(frame->FormStatusView()->Versions()->count(), 0);
    EXPECT_TRUE(bound().empty());
    EXPECT_TRUE(frame->BindingChoices(u"formDataTag").empty());
    EXPECT_FALSE(frame->HtmlView()->Selector().Current().IsValid());
    EXPECT_FALSE(forms->IsModified());
#endif
    QLabel* status = nullptr;
    for (QLabel* label : window->statusBar()->findChildren<QLabel*>())
        if (label->text().startsWith(QStringLiteral("Connected"))) status = label;
    ASSERT_NE(status, nullptr);
    EXPECT_EQ(status->text(),
              QStringLiteral("Connected to 127.0.0.1, port %1, as sa").arg(fresh.Port()));
    zintab::testing::SaveArtefact(window.get(), "admin-reconnected");
    EXPECT_TRUE(prompter->boxes.empty());
}

}  // namespace
}  // namespace admin
