// tessaron-admin's administration pages against an in-process kaServer, driven by clicks and keys
// on their windows: the users page (a user made, found, edited, given a new password, disabled,
// enabled and deleted; what a user administrator is refused), the first top-level group, form
// categories and versions, and a workflow's rights.
#include <gtest/gtest.h>

#include <QCheckBox>
#include <QComboBox>
#include <QDialogButtonBox>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMessageBox>
#include <QPushButton>
#include <QRadioButton>
#include <QStatusBar>
#include <QTabBar>
#include <QTabWidget>
#include <QTest>
#include <QToolButton>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>

#include "foundation/client/Group.h"
#include "foundation/client/Workflow.h"
#include "ocx/admin/testing/AdminHost.h"
#include "ocx/admin/users/UserDialogs.h"
#include "ocx/admin/users/UsersPage.h"
#include "ocx/admin/workflow/WorkflowRights.h"
#include "ocx/designer/MainFrame.h"
#include "ocx/designer/sheets/ReceptorList.h"
#include "ocx/organization/GroupSheet.h"
#include "ocx/organization/GroupTreeView.h"
#include "ocx/organization/OrgFrame.h"
#include "ocx/organization/OrganizationCtrl.h"
#include "ocx/organization/core/OrganizationRules.h"
#include "platform/system/SystemInfo.h"
#include "ui/ObjectUses.h"
#include "ui/ToolBars.h"

namespace admin {
namespace {

using namespace tessaron::client;
using zintab::testing::WhenModal;

// The host connected, with helpers that click what a person clicks.
class AdminPages : public AdminHost {
protected:
    // The error texts the server and the client library send come from the catalogs that the
    // build copies beside tessaron-admin and this test.
    void SetUp() override {
        AdminHost::SetUp();
        m_savedCatalog = CBPException::ms_strMsgFile;
        CBPException::ms_strMsgFile =
            CString::FromUtf8((tessaron::ProgramFolder() / "message.dll").string());
    }
    void TearDown() override {
        CBPException::ms_strMsgFile = m_savedCatalog;
        AdminHost::TearDown();
    }
    CAdminSession As(const char* account, const char* password) const {
        CAdminSession session = Session(password);
        session.account = CString::FromUtf8(account);
        return session;
    }
    void ShowTab(const QString& title) {
        auto* tabs = window->findChild<QTabWidget*>();
        for (int i = 0; i < tabs->count(); ++i) {
            if (tabs->tabText(i) != title) continue;
            QTest::mouseClick(tabs->tabBar(), Qt::LeftButton, {},
                              tabs->tabBar()->tabRect(i).center());
        }
        ASSERT_EQ(tabs->tabText(tabs->currentIndex()), title);
    }
    template <class T = QToolButton>
    T* Find(QWidget* within, const char* name) {
        auto* found = within->findChild<T*>(QString::fromLatin1(name));
        EXPECT_NE(found, nullptr) << name;
        return found;
    }
    static void Click(QAbstractButton* button) {
        ASSERT_NE(button, nullptr);
        QTest::mouseClick(button, Qt::LeftButton);
    }
    static void Type(QWidget* dialog, const char* field, const QString& text) {
        auto* edit = dialog->findChild<QLineEdit*>(QString::fromLatin1(field));
        ASSERT_NE(edit, nullptr) << field;
        edit->setFocus();
        QTest::keyClick(edit, Qt::Key_A, Qt::ControlModifier);
        QTest::keyClicks(edit, text);
    }
    void ClickRow(QTreeWidget* list, const QString& account) {
        const QList<QTreeWidgetItem*> found = list->findItems(account, Qt::MatchFixedString);
        ASSERT_EQ(found.size(), 1) << account.toStdString();
        const QRect r = list->visualItemRect(found.first());
        QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, r.center());
    }
    bool LogsIn(const char* account, const char* password) {
        try {
            CLoadConnection connection(u"127.0.0.1", CString::FromUtf8(account),
                                       CString::FromUtf8(password), server.Port());
            return true;
        } catch (const CBPException&) {
            return false;
        }
    }
    CString m_savedCatalog;

    // Fills the new-user dialog and presses OK; a dialog the server's refusal kept open is
    // cancelled then.
    void MakeUser(CUsersPage* users, const QString& account, const QString& password) {
        WhenModal<CUserDialog>([=](CUserDialog* dialog) {
            Type(dialog, "account", account);
            Type(dialog, "password", password);
            Type(dialog, "confirm", password);
            QTest::mouseClick(dialog->OkButton(), Qt::LeftButton);
            if (dialog->isVisible()) dialog->reject();
        });
        Click(Find(users, "newUser"));
    }
};

// sa makes alice, finds her, gives her a right and a new password, disables and enables her and
// deletes her, all by clicks and keys.
TEST_F(AdminPages, AUserMadeFoundChangedDisabledAndDeleted) {
    ASSERT_TRUE(window->ConnectWith(Session(server.SaPassword())));
    ShowTab(QStringLiteral("Users"));
    auto* users = window->FindPage<CUsersPage>();
    ASSERT_NE(users, nullptr);
    for (const char* name : {"editUser", "resetPassword", "disableUser", "deleteUser"})
        EXPECT_FALSE(Find(users, name)->isEnabled()) << name << " with nothing chosen";

    // The passwords must agree before OK; the mismatch is said under them, and so is what a
    // grey OK waits for.
    WhenModal<CUserDialog>([](CUserDialog* dialog) {
        auto* reason = dialog->findChild<QLabel*>(QStringLiteral("okReason"));
        ASSERT_NE(reason, nullptr);
        EXPECT_FALSE(dialog->OkButton()->isEnabled());
        EXPECT_EQ(reason->text(), QStringLiteral("Type the account: OK needs it."));
        zintab::testing::SaveArtefact(dialog, "admin-new-user-empty");
        Type(dialog, "account", "alice");
        EXPECT_EQ(reason->text(), QStringLiteral("Type the password twice: OK needs it."));
        Type(dialog, "displayName", "Alice Smith");
        Type(dialog, "password", "pw-alice");
        Type(dialog, "confirm", "pw-alicX");
        EXPECT_FALSE(dialog->OkButton()->isEnabled());
        EXPECT_EQ(reason->text(), QStringLiteral("The two passwords differ."));
        Type(dialog, "confirm", "pw-alice");
        EXPECT_TRUE(dialog->OkButton()->isEnabled());
        EXPECT_EQ(reason->text(), QString());
        QTest::mouseClick(dialog->findChild<QCheckBox*>(QStringLiteral("right4")), Qt::LeftButton);
        QTest::keyClick(dialog->OkButton(), Qt::Key_Return);
    });
    Click(Find(users, "newUser"));
    EXPECT_EQ(server.Count("SELECT COUNT(*) FROM SYS_BPS_USERS WHERE USER_Account='alice' AND "
                           "USER_DspName='Alice Smith' AND USER_DataAccess=16 AND USER_PWD "
                           "NOT LIKE '%pw-alice%'"),
              1);
    EXPECT_TRUE(LogsIn("alice", "pw-alice"));
    MakeUser(users, "bob", "pw-bob");
    EXPECT_EQ(users->ChosenAccount(), CString(u"bob"));

    // The search keeps the rows that match, by account, name or e-mail.
    QTest::keyClicks(users->Search(), "smith");
    int shown = 0;
    for (int i = 0; i < users->List()->topLevelItemCount(); ++i)
        shown += users->List()->topLevelItem(i)->isHidden() ? 0 : 1;
    EXPECT_EQ(shown, 1);
    users->Search()->clear();

    ClickRow(users->List(), "alice");
    WhenModal<CPasswordDialog>([](CPasswordDialog* dialog) {
        Type(dialog, "password", "pw-new");
        Type(dialog, "confirm", "pw-new");
        QTest::mouseClick(dialog->OkButton(), Qt::LeftButton);
    });
    Click(Find(users, "resetPassword"));
    EXPECT_TRUE(LogsIn("alice", "pw-new"));
    EXPECT_FALSE(LogsIn("alice", "pw-alice"));

    Click(Find(users, "disableUser"));
    EXPECT_FALSE(LogsIn("alice", "pw-new"));
    EXPECT_EQ(Find(users, "disableUser")->text(), QStringLiteral("Enable"));
    Click(Find(users, "disableUser"));
    EXPECT_TRUE(LogsIn("alice", "pw-new"));

    // The connected account and sa are not disabled or deleted from here.
    ClickRow(users->List(), "sa");
    EXPECT_FALSE(Find(users, "disableUser")->isEnabled());
    EXPECT_FALSE(Find(users, "deleteUser")->isEnabled());

    ClickRow(users->List(), "alice");
    prompter->answer = IDOK;
    QTest::keyClick(users->List(), Qt::Key_Delete);
    EXPECT_EQ(server.Count("SELECT COUNT(*) FROM SYS_BPS_USERS WHERE USER_Account='alice'"), 0);
    EXPECT_TRUE(users->List()->findItems("alice", Qt::MatchFixedString).isEmpty());
    ASSERT_EQ(prompter->boxes.size(), 2u);  // the new password, and the question before delete
    EXPECT_EQ(prompter->boxes[1].text, CString(u"Are you sure you want to delete the user "
                                               u"\"alice\"? The user's leader, member and role "
                                               u"entries go too; tasks keep the account."));
}

// A user administrator at the page: what the server refuses is shown and changes nothing; what
// the page can tell beforehand is greyed.
TEST_F(AdminPages, AUserAdministratorIsRefusedWhatTheServerRefuses) {
    wiretest::AddUser(server, {"useradmin", "pw-useradmin", "", 0x01});
    wiretest::AddUser(server, {"flowadmin", "pw-flowadmin", "", 0x10});
    wiretest::AddUser(server, {"bob", "pw-bob", "Bob"});
    ASSERT_TRUE(window->ConnectWith(As("useradmin", "pw-useradmin")));
    ShowTab(QStringLiteral("Users"));
    auto* users = window->FindPage<CUsersPage>();
    struct Case {
        const char* name;
        std::function<void()> act;
        const char16_t* box;  // the text shown, or null for none
    };
    const Case cases[] = {
        {"a duplicate account", [&] { MakeUser(users, "BOB", "pw"); },
         u"The account \"BOB\" is already in use."},
        {"an empty account",
         [&] {
             WhenModal<CUserDialog>([](CUserDialog* dialog) {
                 Type(dialog, "account", "   ");
                 Type(dialog, "password", "pw");
                 Type(dialog, "confirm", "pw");
                 EXPECT_FALSE(dialog->OkButton()->isEnabled());
                 // A right this account lacks cannot be ticked.
                 EXPECT_FALSE(dialog->findChild<QCheckBox*>("right4")->isEnabled());
                 EXPECT_TRUE(dialog->findChild<QCheckBox*>("right0")->isEnabled());
                 dialog->reject();
             });
             Click(Find(users, "newUser"));
         },
         nullptr},
        {"the record of a holder of a right not held",
         [&] {
             ClickRow(users->List(), "flowadmin");
             WhenModal<CUserDialog>([](CUserDialog* dialog) {
                 Type(dialog, "displayName", "Renamed");
                 QTest::mouseClick(dialog->OkButton(), Qt::LeftButton);
                 dialog->reject();
             });
             Click(Find(users, "editUser"));
         },
         u"The account \"flowadmin\" holds administration rights that your own account does "
         u"not hold; you may not change it or check its password."},
        {"a new password for sa",
         [&] {
             ClickRow(users->List(), "sa");
             EXPECT_FALSE(Find(users, "resetPassword")->isEnabled());
             users->ResetPassword();  // greyed: nothing happens
         },
         nullptr},
        {"disabling the holder of a right not held",
         [&] {
             ClickRow(users->List(), "flowadmin");
             Click(Find(users, "disableUser"));
         },
         u"The account \"flowadmin\" holds administration rights that your own account does "
         u"not hold; you may not change it or check its password."},
    };
    for (const Case& c : cases) {
        prompter->boxes.clear();
        c.act();
        if (c.box == nullptr) {
            EXPECT_TRUE(prompter->boxes.empty()) << c.name;
        } else {
            ASSERT_EQ(prompter->boxes.size(), 1u) << c.name;
            EXPECT_EQ(prompter->boxes[0].text, CString(c.box)) << c.name;
            EXPECT_EQ(prompter->boxes[0].caption, CString(u"Tessaron")) << c.name;
        }
    }
    EXPECT_EQ(server.Count("SELECT COUNT(*) FROM SYS_BPS_USERS WHERE USER_Delete<>0 OR "
                           "USER_DspName='Renamed'"),
              0);
    EXPECT_EQ(server.Count("SELECT COUNT(*) FROM SYS_BPS_USERS WHERE USER_Account='bob'"), 1);
    EXPECT_TRUE(LogsIn("sa", server.SaPassword().c_str()));
}

// On a fresh server the organisation starts on its page: the hint, the first top-level group,
// a sub group under it; the control's own Refresh lists groups made elsewhere; deleting the
// shown top-level group empties the control.
TEST_F(AdminPages, TheFirstTopLevelGroupIsMadeOnThePage) {
    ASSERT_TRUE(window->ConnectWith(Session(server.SaPassword())));
    ShowTab(QStringLiteral("Organization"));
    auto* list = window->findChild<QListWidget*>(QStringLiteral("rootGroups"));
    ASSERT_NE(list, nullptr);
    auto* control =
        list->parentWidget()->parentWidget()->findChild<organization::COrganizationCtrl*>();
    ASSERT_NE(control, nullptr);
    CQCommandBar* bar = control->GetFrame()->GetToolBar();
    EXPECT_FALSE(bar->GetButton(organization::cmd::kNewSubGroup)->isEnabled());
    EXPECT_TRUE(window->findChild<QLabel*>(QStringLiteral("rootGroupsHint"))->isVisible());

    WhenModal<organization::CPropSheetGroup>([](organization::CPropSheetGroup* sheet) {
        EXPECT_EQ(sheet->windowTitle(), QStringLiteral("New Top-Level Group"));
        QTest::keyClicks(sheet->Page()->NameEdit(), "Company");
        EXPECT_FALSE(sheet->OkButton()->isEnabled()) << "a type is needed";
        // A fresh server knows no type: the usual ones are offered.
        EXPECT_EQ(sheet->Page()->TypeBox()->count(), 3);
        sheet->Page()->TypeBox()->setCurrentIndex(0);
        QTest::keyClick(sheet->Page()->TypeBox(), Qt::Key_Down);
        EXPECT_TRUE(sheet->OkButton()->isEnabled());
        QTest::mouseClick(sheet->OkButton(), Qt::LeftButton);
    });
    Click(Find(window.get(), "newTopLevelGroup"));
    ASSERT_EQ(list->count(), 1);
    EXPECT_EQ(list->item(0)->text(), QStringLiteral("Company"));
    EXPECT_EQ(control->rootGroup(), QStringLiteral("Company"));
    EXPECT_TRUE(bar->GetButton(organization::cmd::kNewSubGroup)->isEnabled());
    EXPECT_FALSE(window->findChild<QLabel*>(QStringLiteral("rootGroupsHint"))->isVisible());
    EXPECT_EQ(server.Count("SELECT COUNT(*) FROM SYS_BPS_GROUPS WHERE GROUP_Name='Company' AND "
                           "GROUP_Type='Department' AND COALESCE(GROUP_Parent,'')=''"),
              1);

    {
        CLoadConnection connection(u"127.0.0.1", u"sa", CString::FromUtf8(server.SaPassword()),
                                   server.Port());
        CGroup other(u"Branch");
        other.GROUP_Type = u"Company";
        other.Insert(*connection, nullptr, nullptr, 0);
    }
    QTest::mouseClick(bar->widgetForAction(bar->GetButton(organization::cmd::kRefresh)),
                      Qt::LeftButton);
    EXPECT_EQ(list->count(), 2) << "the control's Refresh lists the groups anew";

    prompter->answer = IDOK;
    list->setCurrentRow(list->row(list->findItems("Company", Qt::MatchExactly).at(0)));
    Click(Find(window.get(), "deleteTopLevelGroup"));
    EXPECT_EQ(list->count(), 1);
    EXPECT_EQ(server.Count("SELECT COUNT(*) FROM SYS_BPS_GROUPS WHERE GROUP_Name='Company'"), 0);
    EXPECT_EQ(control->GetFrame()->GetTree()->topLevelItemCount(), 0);
    EXPECT_FALSE(bar->GetButton(organization::cmd::kNewSubGroup)->isEnabled());
}

// The rights of a workflow are set on the workflows page: everyone may start it, and the server
// then answers so; a rule's refusal is kept as such.
TEST_F(AdminPages, AWorkflowsRightsAreSetOnThePage) {
    Seed(u"Purchasing", {u"Purchase request"});
    wiretest::AddUser(server, {"alice", "pw-alice"});
    ASSERT_TRUE(window->ConnectWith(Session(server.SaPassword())));
    auto* rights = Find(page, "workflowRights");
    EXPECT_FALSE(rights->isEnabled()) << "no workflow chosen";
    QTreeWidgetItem* item = page->Tree()->topLevelItem(0)->child(0);
    QTest::mouseClick(page->Tree()->viewport(), Qt::LeftButton, {},
                      page->Tree()->visualItemRect(item).center());
    ASSERT_TRUE(rights->isEnabled());

    WhenModal<CWorkflowRightsDialog>([](CWorkflowRightsDialog* dialog) {
        EXPECT_EQ(dialog->Rules()->topLevelItemCount(), 0);
        WhenModal<daskin::CReceptorDialog>([](daskin::CReceptorDialog* rule) {
            // On its round mark, as a person clicks it: a radio takes no click beside its text,
            // and the column is as wide as its longest label.
            auto* everyone = qobject_cast<QRadioButton*>(rule->Control(1043));
            QTest::mouseClick(everyone, Qt::LeftButton, {}, QPoint(8, everyone->height() / 2));
            QTest::mouseClick(rule->OkButton(), Qt::LeftButton);
        });
        QTest::mouseClick(dialog->AddButton(), Qt::LeftButton);
        ASSERT_EQ(dialog->Rules()->topLevelItemCount(), 1);
        EXPECT_EQ(dialog->RightBox(0, 0)->currentIndex(), 1) << "a new rule allows start";
        dialog->RightBox(0, 3)->setCurrentIndex(2);  // delete refused
        QTest::mouseClick(dialog->OkButton(), Qt::LeftButton);
    });
    Click(rights);
    EXPECT_EQ(server.Count("SELECT COUNT(*) FROM SYS_BPS_USERELEMENTS WHERE UE_Cat='Permision' "
                           "AND UE_CatSPM1='Purchasing' AND UE_CatSPM2='Purchase request' AND "
                           "UE_UserType=10 AND UE_Flag=" +
                           std::to_string(0x7 | 0x80000)),
              1);
    CLoadConnection connection(u"127.0.0.1", u"sa", CString::FromUtf8(server.SaPassword()),
                               server.Port());
    EXPECT_TRUE(CWorkflow(u"Purchasing", u"Purchase request").CanStart(*connection, u"alice"));
    EXPECT_TRUE(prompter->boxes.empty());
}

// Deleting a group that has a member and a workflow's start rule: the question names both with
// Cancel as its default, and Cancel keeps the group; after OK the workflow's rights show the rule
// as naming a deleted group.
TEST_F(AdminPages, DeletingAGroupSaysWhatUsesItAndCancelKeepsIt) {
    Seed(u"Purchasing", {u"Purchase request"});
    wiretest::AddUser(server, {"alice", "pw-alice"});
    {
        CLoadConnection connection(u"127.0.0.1", u"sa", CString::FromUtf8(server.SaPassword()),
                                   server.Port());
        CGroupMembers members;
        CGroupMember member;
        member.GPMEM_Group = u"Buyers";
        member.GPMEM_User = u"alice";
        members.Add(member);
        CGroup group(u"Buyers");
        group.GROUP_Type = u"Department";
        group.Insert(*connection, nullptr, &members, 0);
        CUserElements rules;
        rules.Add(CUserElement(tessaron::kUserTypeGroupMembers, u"Buyers", u"", u"", 0, u""));
        CWorkflow(u"Purchasing", u"Purchase request").Update(*connection, rules);
    }
    ASSERT_TRUE(window->ConnectWith(Session(server.SaPassword())));
    ShowTab(QStringLiteral("Organization"));
    auto* list = window->findChild<QListWidget*>(QStringLiteral("rootGroups"));
    ASSERT_NE(list, nullptr);
    ASSERT_EQ(list->count(), 1);
    QTest::mouseClick(list->viewport(), Qt::LeftButton, {},
                      list->visualItemRect(list->item(0)).center());

    prompter->answer = IDCANCEL;
    Click(Find(window.get(), "deleteTopLevelGroup"));
    ASSERT_EQ(prompter->boxes.size(), 1u);
    EXPECT_EQ(prompter->boxes[0].text,
              CString(u"Are you sure you want to delete group 'Buyers'?\n\nWhat uses it:\n"
                      u"- Members: 1\n"
                      u"- A rule of workflow Purchasing / Purchase request (who may start it, or "
                      u"read, trace or delete its tasks)\n\n"
                      u"After the delete these rules stay, shown as naming a deleted object: they "
                      u"allow, refuse or reach nobody until they are changed."));
    EXPECT_EQ(prompter->boxes[0].caption, CString(u"Delete Group -- Buyers"));
    EXPECT_NE(prompter->boxes[0].type & MB_DEFBUTTON2, 0u) << "Cancel is the default";
    EXPECT_EQ(server.Count("SELECT COUNT(*) FROM SYS_BPS_GROUPS WHERE GROUP_Name='Buyers'"), 1);
    EXPECT_EQ(server.Count("SELECT COUNT(*) FROM SYS_BPS_GPMEMLNK WHERE GPMEM_Group='Buyers'"), 1);
    EXPECT_EQ(list->count(), 1);

    prompter->answer = IDOK;
    Click(Find(window.get(), "deleteTopLevelGroup"));
    EXPECT_EQ(server.Count("SELECT COUNT(*) FROM SYS_BPS_GROUPS WHERE GROUP_Name='Buyers'"), 0);
    EXPECT_EQ(list->count(), 0);

    // The rule stays, and says that its group is gone.
    ShowTab(QStringLiteral("Workflows"));
    QTreeWidgetItem* item = page->Tree()->topLevelItem(0)->child(0);
    QTest::mouseClick(page->Tree()->viewport(), Qt::LeftButton, {},
                      page->Tree()->visualItemRect(item).center());
    WhenModal<CWorkflowRightsDialog>([](CWorkflowRightsDialog* dialog) {
        ASSERT_EQ(dialog->Rules()->topLevelItemCount(), 1);
        EXPECT_EQ(dialog->Rules()->topLevelItem(0)->text(0),
                  QStringLiteral("Member of Buyers (deleted group)"));
        zintab::testing::SaveArtefact(dialog, "admin-rights-deleted-group");
        dialog->reject();
    });
    Click(Find(page, "workflowRights"));
    EXPECT_EQ(prompter->boxes.size(), 2u);
}

// The screens changed for a new administrator, each checked and saved as a picture: the
// organisation page of a fresh server (the hint, no empty group card), a saved workflow (its
// status line), New Workflow (the tree's category stands in grey, typing replaces it), Add Rule
// (it opens on a user, and says what OK waits for) and the delete question with what uses a group.
TEST_F(AdminPages, TheChangedScreensLook) {
    ASSERT_TRUE(window->ConnectWith(Session(server.SaPassword())));
    ShowTab(QStringLiteral("Organization"));
    auto* control = window->findChild<organization::COrganizationCtrl*>();
    ASSERT_NE(control, nullptr);
    EXPECT_TRUE(window->findChild<QLabel*>(QStringLiteral("rootGroupsHint"))->isVisible());
    EXPECT_FALSE(control->isVisible()) << "no empty group card";
    zintab::testing::SaveArtefact(window.get(), "admin-organization-fresh");

    ShowTab(QStringLiteral("Workflows"));
    ASSERT_TRUE(page->CreateWorkflow(u"Purchasing", u"Purchase request"));
    DropNode(1176, CPoint(200, 120));
    daskin::CQMainFrame* designer = page->Control()->GetFrame();
    QTest::mouseClick(designer->m_wndToolBar->widgetForAction(
                          designer->m_wndToolBar->GetButton(daskin::cmd::kSave)),
                      Qt::LeftButton);
    EXPECT_EQ(designer->statusBar()->currentMessage(),
              QStringLiteral("Saved workflow Purchase request."));
    EXPECT_FALSE(page->Control()->GetView()->IsModified());
    zintab::testing::SaveArtefact(window.get(), "admin-workflow-saved");

    page->Tree()->setCurrentItem(page->Tree()->topLevelItem(0));
    WhenModal<CQDialog>([](CQDialog* dialog) {
        auto* category = dialog->findChild<QComboBox*>();
        ASSERT_NE(category, nullptr);
        EXPECT_EQ(category->currentText(), QString());
        EXPECT_EQ(category->lineEdit()->placeholderText(), QStringLiteral("Purchasing"));
        zintab::testing::SaveArtefact(dialog, "admin-new-workflow");
        QTest::mouseClick(category->lineEdit(), Qt::LeftButton);
        QTest::keyClicks(category->lineEdit(), "Travel");
        EXPECT_EQ(category->currentText(), QStringLiteral("Travel"));
        dialog->reject();
    });
    Click(Find(window.get(), "newWorkflow"));

    QTreeWidgetItem* item = page->Tree()->topLevelItem(0)->child(0);
    QTest::mouseClick(page->Tree()->viewport(), Qt::LeftButton, {},
                      page->Tree()->visualItemRect(item).center());
    WhenModal<CWorkflowRightsDialog>([](CWorkflowRightsDialog* dialog) {
        WhenModal<daskin::CReceptorDialog>([](daskin::CReceptorDialog* rule) {
            EXPECT_TRUE(qobject_cast<QRadioButton*>(rule->Control(1053))->isChecked());
            EXPECT_FALSE(rule->OkButton()->isEnabled());
            EXPECT_TRUE(
                rule->ResultLabel()->text().startsWith(QStringLiteral("Waiting for input:")));
            zintab::testing::SaveArtefact(rule, "admin-add-rule");
            rule->reject();
        });
        QTest::mouseClick(dialog->AddButton(), Qt::LeftButton);
        dialog->reject();
    });
    Click(Find(page, "workflowRights"));

    // The delete question as the box shows it.
    CObjectUses uses(2);
    uses[0].Kind = UseKind::kMembers;
    uses[0].Count = 2;
    uses[1].Kind = UseKind::kRights;
    uses[1].Where = u"Purchasing\\Purchase request";
    QMessageBox box(QMessageBox::Question, QStringLiteral("Delete Group -- Buyers"),
                    ToQString(zintab::DeleteQuestion(u"Are you sure you want to delete group "
                                                     u"'Buyers'?",
                                                     uses)),
                    QMessageBox::Ok | QMessageBox::Cancel);
    EXPECT_TRUE(box.text().contains(QStringLiteral("Members: 2")));
    box.resize(box.sizeHint());
    zintab::testing::SaveArtefact(&box, "admin-delete-group-question");
    EXPECT_TRUE(prompter->boxes.empty());
}

#ifdef TESSARON_ADMIN_FORMS
// A form category and a second version are made on the forms page of a fresh server; a name the
// server cannot keep in a file name is not offered.
TEST_F(AdminPages, AFormCategoryAndAVersionAreMadeOnThePage) {
    std::ofstream(server.Home() / "fmmodel.dat", std::ios::binary) << "<HTML>model</HTML>";
    ASSERT_TRUE(window->ConnectWith(Session(server.SaPassword())));
    ShowTab(QStringLiteral("Forms"));
    auto* list = window->findChild<QListWidget*>(QStringLiteral("formCategories"));
    ASSERT_NE(list, nullptr);
    EXPECT_FALSE(Find(window.get(), "newFormVersion")->isEnabled());
    WhenModal<CQDialog>([](CQDialog* dialog) {
        auto* ok = dialog->findChild<QDialogButtonBox*>()->button(QDialogButtonBox::Ok);
        Type(dialog, "categoryName", "Pur__chase");
        EXPECT_FALSE(ok->isEnabled());
        Type(dialog, "categoryName", "Purchase");
        EXPECT_TRUE(ok->isEnabled());
        QTest::mouseClick(ok, Qt::LeftButton);
    });
    Click(Find(window.get(), "newFormCategory"));
    ASSERT_EQ(list->count(), 1);
    EXPECT_EQ(list->currentItem()->text(), QStringLiteral("Purchase"));
    const std::filesystem::path forms = server.Home() / "Forms";
    EXPECT_TRUE(std::filesystem::exists(forms / "Purchase__0001__post.asp"));

    Click(Find(window.get(), "newFormVersion"));
    const auto read = [](const std::filesystem::path& file) {
        std::ifstream in(file, std::ios::binary);
        std::stringstream text;
        text << in.rdbuf();
        return text.str();
    };
    EXPECT_EQ(read(forms / "Purchase__0002__post.asp"), read(forms / "Purchase__0001__post.asp"));
    ASSERT_EQ(prompter->boxes.size(), 2u);
    EXPECT_EQ(prompter->boxes[1].text,
              CString(u"Version 2 of \"Purchase\" was made as a copy of version 1."));
}
#endif

}  // namespace
}  // namespace admin
