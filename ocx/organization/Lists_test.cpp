// The leader and member lists, the group page's buttons and the user pickers, driven with the
// mouse and keys: Delete on key-up, a swallowed double-click, Primary over a selection, removal
// after a header sort, and the pickers' buttons over a server's users.
#include <gtest/gtest.h>

#include <QHeaderView>
#include <QTest>

#include "foundation/client/BPConnection.h"
#include "foundation/client/User.h"
#include "ocx/organization/GroupSheet.h"
#include "ocx/organization/LeaderLists.h"
#include "ocx/organization/UserPickers.h"
#include "tests/testing/LoopbackServer.h"
#include "ui/LoadConnection.h"
#include "ui/testing/UiTesting.h"

namespace organization {
namespace {

using namespace tessaron::client;
using zintab::testing::PrompterScope;

// All entries start without the Primary flag and with the same job title, so the tests tell them
// apart by user alone.
CGroupLeaders Leaders(std::initializer_list<const char16_t*> users) {
    CGroupLeaders leaders;
    for (const char16_t* u : users) {
        CGroupLeader l;
        // The group is filled in on purpose: PrimaryTickSetsEverySelectedRow later checks that the
        // list has emptied it.
        l.GPLD_Group = u"G";
        l.GPLD_JobTitle = u"Head";
        l.GPLD_User = u;
        l.GPLD_IsPrimTitle = 0;
        leaders.Add(l);
    }
    return leaders;
}

// Joins the accounts in stored order, so one comparison such as "ACDE" checks both which leaders
// are left and their order. It reads the array through GetLeaders, not the displayed text.
std::string Users(const CLeadersListCtrl& list) {
    CGroupLeaders leaders;
    list.GetLeaders(&leaders);
    std::string s;
    for (const auto& l : leaders) s += l.GPLD_User.ToUtf8();
    return s;
}

// The point is in viewport coordinates, so mouse events must be sent to the list's viewport and
// not to the list itself.
QPoint Cell(CQOrderListCtrl& list, int row, int column) {
    return list.visualRect(list.GetModel()->index(row, column)).center();
}

// Shows a list of five leaders, A to E, in a real window, since the mouse tests need rows that are
// laid out. The prompter is declared before the list and so outlives it.
class ListsTest : public ::testing::Test {
protected:
    void SetUp() override {
        leaders.resize(400, 200);
        leaders.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&leaders));
        leaders.SetLeaders(Leaders({u"A", u"B", u"C", u"D", u"E"}));
    }
    PrompterScope prompter;
    CLeadersListCtrl leaders{CConnectionSettings{}};
};

TEST_F(ListsTest, DeleteRemovesOnKeyUpOnly) {
    leaders.setFocus();
    // Clears the selection first, so row 1, user B, is the only one that Delete can remove.
    leaders.ZSelItems(nullptr);
    leaders.SelectItem(1);
    QTest::keyPress(&leaders, Qt::Key_Delete);
    EXPECT_EQ(Users(leaders), "ABCDE");
    QTest::keyRelease(&leaders, Qt::Key_Delete);
    EXPECT_EQ(Users(leaders), "ACDE");
}

// The double-click lands in the Primary column of user C, where an unwanted tick would show as a
// changed flag. The empty box list shows that no message appeared either.
TEST_F(ListsTest, LeadersSwallowDoubleClicks) {
    QTest::mouseDClick(leaders.viewport(), Qt::LeftButton, {}, Cell(leaders, 2, 2));
    CGroupLeaders after;
    leaders.GetLeaders(&after);
    EXPECT_EQ(after[2].GPLD_IsPrimTitle, 0);
    EXPECT_TRUE(prompter->boxes.empty());
}

TEST_F(ListsTest, PrimaryTickSetsEverySelectedRow) {
    CDWordArray rows;
    rows.Add(1);
    rows.Add(3);
    leaders.ZSelItems(&rows);
    // The click hits the check box of row 3 while rows 1 and 3 are selected. Row 1 must follow
    // although it was not clicked, which gives "NYNYN" for A to E.
    QTest::mouseClick(leaders.viewport(), Qt::LeftButton, {},
                      leaders.GetCheckBoxRect(3, 2).center());
    CGroupLeaders after;
    leaders.GetLeaders(&after);
    std::string flags;
    for (const auto& l : after) flags += l.GPLD_IsPrimTitle ? 'Y' : 'N';
    EXPECT_EQ(flags, "NYNYN");
    EXPECT_TRUE(after[0].GPLD_Group.IsEmpty()) << "entries inside the list carry no group";
}

// The entries are stored as carl, ann, bob, and a header click shows them as ann, bob, carl.
// Removing row 0 must take out ann, the first one shown, and not carl, the first one stored. The
// remaining order also proves that the array took over the sorted order.
TEST(MembersList, RemoveAfterASortTakesTheRowShownFirst) {
    CMembersListCtrl members{CConnectionSettings{}};
    members.resize(300, 200);
    members.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&members));
    CGroupMembers entries;
    for (const char16_t* u : {u"carl", u"ann", u"bob"}) {
        CGroupMember m;
        m.GPMEM_User = u;
        entries.Add(m);
    }
    members.SetMembers(entries);
    QHeaderView* header = members.header();
    // The click is 10 pixels inside the first section, clear of its border, where a press would
    // start resizing the column.
    QTest::mouseClick(header->viewport(), Qt::LeftButton, {},
                      QPoint(header->sectionViewportPosition(0) + 10, header->height() / 2));
    ASSERT_EQ(members.GetItemText(0, 0), CString(u"ann"));
    members.SelectItem(0);
    members.RemoveSelected();
    CGroupMembers after;
    members.GetMembers(&after);
    ASSERT_EQ(after.GetSize(), 2);
    EXPECT_EQ(after[0].GPMEM_User, CString(u"bob"));
    EXPECT_EQ(after[1].GPMEM_User, CString(u"carl"));
}

// Walks the selection from the first to the last of three leaders: at the top only Move Down is
// enabled, at the bottom only Move Up. Clicking Move Up with C selected must then turn ABC into
// ACB.
TEST(GroupPage, MoveButtonsFollowTheSelection) {
    PrompterScope prompter;
    CPropPageGroupGen page{CConnectionSettings{}};
    page.show();
    page.Leaders()->SetLeaders(Leaders({u"A", u"B", u"C"}));
    page.Leaders()->SelectItem(0);
    page.UpdateButtons();
    EXPECT_FALSE(page.MoveUpButton()->isEnabled());
    EXPECT_TRUE(page.MoveDownButton()->isEnabled());
    EXPECT_TRUE(page.EditLeaderButton()->isEnabled());
    // Without clearing, row 0 could stay selected beside row 2, and the buttons would answer for
    // two rows.
    page.Leaders()->ZSelItems(nullptr);
    page.Leaders()->SelectItem(2);
    page.UpdateButtons();
    EXPECT_TRUE(page.MoveUpButton()->isEnabled());
    EXPECT_FALSE(page.MoveDownButton()->isEnabled());
    QTest::mouseClick(page.MoveUpButton(), Qt::LeftButton);
    EXPECT_EQ(Users(*page.Leaders()), "ACB");
    // No member was added or selected on the page, so there is nothing to remove.
    EXPECT_FALSE(page.RemoveMemberButton()->isEnabled());
}

// The pickers over a server with three users.
class PickersTest : public ::testing::Test {
protected:
    // Stores the users through a connection of its own, so the pickers under test have to read
    // them from the server.
    void SetUp() override {
        settings = {u"127.0.0.1", u"sa", CString::FromUtf8(server.SaPassword()),
                    static_cast<UINT>(server.Port())};
        CLoadConnection connection(settings.server, settings.account, settings.password,
                                   server.Port());
        for (const char16_t* account : {u"ann", u"bob", u"cy"}) {
            CUser user;
            user.USER_Account = account;
            user.Insert(*connection, 0);
        }
    }
    // Finds a user's row by the account in column 0, so the tests do not depend on the order in
    // which the list shows the users. Returns -1 if the account is not listed.
    int Row(CUsersListCtrl* list, const char16_t* account) {
        for (int i = 0; i < list->GetItemCount(); ++i)
            if (list->GetItemText(i, 0) == CString(account)) return i;
        return -1;
    }
    wiretest::LoopbackServer server;
    PrompterScope prompter;
    CConnectionSettings settings;
};

// Makes OnInitDialog callable from the tests, which then fill and show the dialog without DoModal,
// whose modal loop would block them.
class TestUserPick : public CUserPickDialog {
public:
    using CUserPickDialog::CUserPickDialog;
    using CUserPickDialog::OnInitDialog;
};
class TestUsersPick : public CUsersPickDialog {
public:
    using CUsersPickDialog::CUsersPickDialog;
    using CUsersPickDialog::OnInitDialog;
};

// Follows the dialog from no selection to a choice: OK is disabled at first, a click on bob
// enables it, and a double-click on his row accepts the dialog. A double-click below the rows must
// neither close it nor choose a user.
TEST_F(PickersTest, SelectUserNeedsARowAndIgnoresDoubleClicksBesideThem) {
    TestUserPick dialog(settings);
    dialog.OnInitDialog();
    dialog.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&dialog));
    CUsersListCtrl* list = dialog.UsersList();
    ASSERT_GE(Row(list, u"bob"), 0);
    EXPECT_FALSE(dialog.OkButton()->isEnabled());
    // Empty space below the rows: nothing happens.
    QTest::mouseDClick(list->viewport(), Qt::LeftButton, {},
                       QPoint(10, list->viewport()->height() - 3));
    EXPECT_TRUE(dialog.isVisible());
    EXPECT_FALSE(dialog.GetUser().IsValid());
    // The position is worked out only after the window is exposed, when the rows have their final
    // places.
    const QPoint bob = Cell(*list, Row(list, u"bob"), 0);
    QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, bob);
    EXPECT_TRUE(dialog.OkButton()->isEnabled());
    QTest::mouseDClick(list->viewport(), Qt::LeftButton, {}, bob);
    EXPECT_EQ(dialog.result(), IDOK);
    EXPECT_EQ(dialog.GetUser().USER_Account, CString(u"bob"));
}

// Add depends on the selection in the users list, while Remove and OK depend on the chosen list.
// The test adds ann by button, again by double-click and once more as ANN, and expects a single
// entry throughout.
TEST_F(PickersTest, SelectUsersButtonsAndOneEntryPerUser) {
    TestUsersPick dialog(settings);
    dialog.OnInitDialog();
    dialog.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&dialog));
    CUsersListCtrl* list = dialog.UsersList();
    EXPECT_FALSE(dialog.AddButton()->isEnabled());
    EXPECT_FALSE(dialog.RemoveButton()->isEnabled());
    EXPECT_FALSE(dialog.OkButton()->isEnabled());
    QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, Cell(*list, Row(list, u"ann"), 0));
    EXPECT_TRUE(dialog.AddButton()->isEnabled());
    QTest::mouseClick(dialog.AddButton(), Qt::LeftButton);
    EXPECT_FALSE(dialog.AddButton()->isEnabled()) << "the users list has no selection after Add";
    EXPECT_TRUE(dialog.OkButton()->isEnabled());
    // The same user again, also in other case: still one entry.
    QTest::mouseDClick(list->viewport(), Qt::LeftButton, {}, Cell(*list, Row(list, u"ann"), 0));
    CUsers upper;
    CUser ann;
    ann.USER_Account = u"ANN";
    upper.Add(ann);
    // Goes straight to the chosen list because the server's list has no row spelled ANN to click
    // on.
    dialog.ChosenList()->AddUsers(&upper);
    EXPECT_EQ(dialog.ChosenList()->count(), 1);
    // Removing the last entry disables OK.
    dialog.ChosenList()->item(0)->setSelected(true);
    EXPECT_TRUE(dialog.RemoveButton()->isEnabled());
    QTest::mouseClick(dialog.RemoveButton(), Qt::LeftButton);
    EXPECT_FALSE(dialog.OkButton()->isEnabled());
    dialog.reject();
    EXPECT_EQ(dialog.GetUsers().GetSize(), 0);
}

}  // namespace
}  // namespace organization
