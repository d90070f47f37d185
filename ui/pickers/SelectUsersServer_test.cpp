// The select-users windows against the real kaServer, in-process on loopback, over a database
// holding a three-level organisation: the tree as the server orders it, a group's users with
// its leaders first and nobody twice, and users gathered into the chosen list once each.
#include <gtest/gtest.h>

#include <QApplication>
#include <QDialog>
#include <QTest>
#include <functional>
#include <memory>
#include <string>

#include "tests/testing/LoopbackServer.h"
#include "ui/pickers/SelectUsers.h"
#include "ui/testing/UiTesting.h"

using namespace tessaron::client;

namespace {

// The dialog that hosts a frame.
class Host : public QDialog, public CSelectUsersHost {
public:
    // The chosen box exists in the multi-select case alone, so GetChosenUsersListBox returns
    // nullptr for the single-select frame, as the interface asks.
    explicit Host(bool multi) {
        resize(640, 360);
        if (multi) chosen = new CChosenUsersListBox(this);
    }
    void UpdateOkButton() override {}
    // Counts the call instead of closing the dialog, so the windows stay open for further checks.
    void EndDialogOk() override { ++ended; }
    CChosenUsersListBox* GetChosenUsersListBox() override { return chosen; }

    int ended = 0;
    CChosenUsersListBox* chosen = nullptr;
};

// Each test gets its own server and data. The server is declared before the host and so is
// destroyed after it.
class SelectUsersOnServer : public ::testing::Test {
protected:
    void SetUp() override {
        zintab::InstallErrorReporter();
        // Two top groups; Head Office holds IT and Sales, and Sales holds Sales North.
        server.Exec(
            "INSERT INTO SYS_BPS_GROUPS (GROUP_Name,GROUP_Parent,GROUP_Type) VALUES "
            "(N'Head Office',N'',N''),(N'Branch',N'',N''),(N'Sales',N'Head Office',N''),"
            "(N'IT',N'Head Office',N''),(N'Sales North',N'Sales',N''),(N'Branch "
            "Ops',N'Branch',N'')");
        server.Exec(
            "INSERT INTO SYS_BPS_USERS (USER_Account,USER_DspName,USER_HRID) VALUES "
            "(N'boss',N'The Boss',N'H-001'),(N'ann',N'Ann',N'H-002'),(N'bob',N'Bob',N'H-003'),"
            "(N'carl',N'Carl',N'H-004'),(N'dora',N'Dora',N'H-005')");
        // The boss leads Sales and is also one of its members.
        server.Exec(
            "INSERT INTO SYS_BPS_GPLDLNK (GPLD_Group,GPLD_JobTitle,GPLD_User) VALUES "
            "(N'Sales',N'Manager',N'boss'),(N'IT',N'Manager',N'carl')");
        // The boss appears here and among the leaders, which gives the duplicate to be merged.
        // Carl leads IT without being a member, and Sales North has neither leader nor member.
        server.Exec(
            "INSERT INTO SYS_BPS_GPMEMLNK (GPMEM_Group,GPMEM_User) VALUES "
            "(N'Sales',N'ann'),(N'Sales',N'boss'),(N'Sales',N'bob'),(N'IT',N'dora')");
    }
    void TearDown() override {
        // Destroying the host deletes the frame too, as its child; `frame` must not be used after
        // this.
        host.reset();
        tessaron::SetErrorReporter(nullptr);
    }

    // Create loads the tree before it returns, so a test can look at the groups right after Open.
    void Open(bool multi) {
        host = std::make_unique<Host>(multi);
        host->show();
        const CString password = CString::FromUtf8(server.SaPassword());
        if (multi) {
            frame = new CSOUSMainFrame(u"127.0.0.1", u"sa", password, server.Port());
            // The frame takes 500 of the dialog's 640 pixels and the chosen box the remaining 140.
            frame->Create(host.get(), QRect(0, 0, 500, 360));
            host->chosen->setGeometry(500, 0, 140, 360);
        } else {
            frame = new CSOUMainFrame(u"127.0.0.1", u"sa", password, server.Port());
            frame->Create(host.get(), QRect(0, 0, 640, 360));
        }
    }
    CGroupTreeCtrl* Tree() const { return frame->m_pTreeView->GetTree(); }
    CUsersListCtrl* List() const { return frame->m_pUserView->GetList(); }
    // Changing the current item runs OnSelChanged directly, so the users are in the list when this
    // returns. A failed ASSERT leaves this helper but not the calling test.
    void Select(const char* name) {
        const QList<QTreeWidgetItem*> found =
            Tree()->findItems(QString::fromUtf8(name), Qt::MatchExactly | Qt::MatchRecursive);
        ASSERT_EQ(found.size(), 1) << name;
        Tree()->setCurrentItem(found.first());
    }
    // Column 0 is the account whatever the column flags are, and the rows are read in display
    // order.
    std::vector<CString> Accounts() const {
        std::vector<CString> accounts;
        for (int r = 0; r < List()->GetItemCount(); ++r)
            accounts.push_back(List()->GetItemText(r, 0));
        return accounts;
    }
    std::vector<CString> Chosen() const {
        CUsers users;
        host->chosen->GetUsers(&users);
        std::vector<CString> accounts;
        for (const CUser& u : users) accounts.push_back(u.USER_Account);
        return accounts;
    }
    void DoubleClickRow(int row) {
        const QPoint at = List()->visualRect(List()->GetModel()->index(row, 0)).center();
        // The double-click handler works on the selected users, so the row is selected with a
        // plain click first. The events go to the viewport because visualRect gives viewport
        // coordinates.
        QTest::mouseClick(List()->viewport(), Qt::LeftButton, {}, at);
        QTest::mouseDClick(List()->viewport(), Qt::LeftButton, {}, at);
    }

    wiretest::LoopbackServer server;
    std::unique_ptr<Host> host;
    CSOUFrameBase* frame = nullptr;
};

TEST_F(SelectUsersOnServer, TheTreeIsTheOrganisationDepthFirst) {
    zintab::testing::PrompterScope prompter;
    Open(false);
    std::vector<QString> expanded;
    // Each pair is depth and text. Siblings are expected by name, not in the order of insertion:
    // Branch before Head Office, IT before Sales.
    const std::vector<std::pair<int, QString>> expected = {
        {0, "Organizations"}, {1, "Branch"},     {2, "Branch Ops"}, {1, "Head Office"}, {2, "IT"},
        {2, "Sales"},         {3, "Sales North"}};
    EXPECT_EQ(zintab::testing::TreeItems(*Tree(), &expanded), expected);
    EXPECT_EQ(expanded, std::vector<QString>{"Organizations"}) << "only the root is expanded";
    // Seven items but six groups, since the root item stands for no group.
    EXPECT_EQ(Tree()->GetGroups().GetSize(), 6);
    EXPECT_TRUE(prompter->boxes.empty());
}

TEST_F(SelectUsersOnServer, AGroupListsItsLeadersFirstAndEveryoneOnce) {
    zintab::testing::PrompterScope prompter;
    Open(false);
    Select("Sales");
    // The member rows were inserted as ann, boss, bob; the boss moves to the front as leader and
    // is not repeated.
    EXPECT_EQ(Accounts(), (std::vector<CString>{u"boss", u"ann", u"bob"}));
    EXPECT_EQ(List()->GetItemText(0, 1), u"The Boss");
    // Column 2 is the HRID because the default flags leave out the e-mail column between it and
    // the full name.
    EXPECT_EQ(List()->GetItemText(0, 2), u"H-001");
    Select("IT");
    EXPECT_EQ(Accounts(), (std::vector<CString>{u"carl", u"dora"}));
    Select("Sales North");
    // A group without users empties the list; carl and dora from IT must not remain.
    EXPECT_TRUE(Accounts().empty());
    EXPECT_TRUE(prompter->boxes.empty());
}

TEST_F(SelectUsersOnServer, AUserPickedTwiceIsChosenOnce) {
    zintab::testing::PrompterScope prompter;
    Open(true);
    Select("Sales");
    List()->setFocus();
    DoubleClickRow(0);
    // The first double click cleared the selection, so this one selects the boss again and offers
    // the same account a second time.
    DoubleClickRow(0);
    EXPECT_EQ(Chosen(), (std::vector<CString>{u"boss"}));
    Select("IT");
    DoubleClickRow(0);
    Select("Sales");
    DoubleClickRow(2);
    DoubleClickRow(0);
    // Row 0 of IT adds carl and row 2 of Sales adds bob. The last double click offers the boss
    // again and changes nothing, so the order is that of the first picks.
    EXPECT_EQ(Chosen(), (std::vector<CString>{u"boss", u"carl", u"bob"}));
    EXPECT_TRUE(prompter->boxes.empty());
}

}  // namespace
