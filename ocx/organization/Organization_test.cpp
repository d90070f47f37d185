// The organisation control against an in-process kaServer: the tree of a three-level
// organisation, renames and the host's signal, removal, moves by drop, a group that another
// client deleted, the group view's layout and the group sheet's storing.
#include "ocx/organization/Organization.h"

#include <gtest/gtest.h>

#include <QLineEdit>
#include <QMimeData>
#include <QSignalSpy>
#include <QTest>
#include <QTimer>

#include "foundation/client/BPConnection.h"
#include "foundation/client/Group.h"
#include "foundation/client/User.h"
#include "ocx/organization/GroupSheet.h"
#include "ocx/organization/GroupTreeView.h"
#include "ocx/organization/OrgDefView.h"
#include "ocx/organization/OrgFrame.h"
#include "ocx/organization/OrganizationCtrl.h"
#include "ocx/organization/UserPickers.h"
#include "ocx/organization/core/GroupPackage.h"
#include "ocx/organization/core/OrganizationRules.h"
#include "tests/testing/LoopbackServer.h"
#include "ui/LoadConnection.h"
#include "ui/testing/UiTesting.h"

namespace organization {
namespace {

using namespace tessaron::client;
using zintab::testing::PrompterScope;
using zintab::testing::WhenModal;

// Builds the drag data a group would carry when dragged from the given server. The caller owns the
// result; the tests hold it in a unique_ptr.
QMimeData* Package(const CString& server, const CString& group) {
    const std::vector<BYTE> image = BuildGroupPackage(server, group);
    auto* mime = new QMimeData;
    mime->setData(QString::fromLatin1(kGroupFormat),
                  QByteArray(reinterpret_cast<const char*>(image.data()),
                             static_cast<qsizetype>(image.size())));
    return mime;
}

// R > (A > A1, B); users ann (display name "Ann Lee") and bob; ann leads A, bob is its member.
class OrganizationTest : public ::testing::Test {
protected:
    // Points the control at the in-process server, stores the organisation over a connection of
    // its own, then shows the control. The tree stays empty until a test calls Load.
    void SetUp() override {
        ctrl.setServerName(QStringLiteral("127.0.0.1"));
        ctrl.setPort(server.Port());
        ctrl.setUser(QStringLiteral("sa"));
        ctrl.setPassword(QString::fromStdString(server.SaPassword()));
        {
            CLoadConnection connection(u"127.0.0.1", u"sa", Password(), server.Port());
            // The empty display name of bob is there for the test that expects his account in its
            // place.
            for (const auto& [account, name] :
                 {std::pair{u"ann", u"Ann Lee"}, std::pair{u"bob", u""}}) {
                CUser user;
                user.USER_Account = account;
                user.USER_DspName = name;
                user.Insert(*connection, 0);
            }
            // Parents go in before their sub groups, so the group named as parent is already
            // stored.
            Insert(*connection, u"R", nullptr);
            Insert(*connection, u"A", u"R");
            Insert(*connection, u"A1", u"A");
            Insert(*connection, u"B", u"R");
            CGroup a(u"A");
            // Fills in the stored type and parent before Update writes the record; a group made
            // from a name alone does not have them.
            a.Reload(*connection);
            CGroupLeaders leaders;
            CGroupLeader leader;
            leader.GPLD_JobTitle = u"Head";
            leader.GPLD_User = u"ann";
            leaders.Add(leader);
            CGroupMembers members;
            CGroupMember member;
            member.GPMEM_User = u"bob";
            members.Add(member);
            a.Update(*connection, &leaders, &members);
        }
        ctrl.resize(700, 400);
        ctrl.show();
        // Later tests click at item positions, which needs a window that is really on screen.
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&ctrl));
    }
    CString Password() const { return CString::FromUtf8(server.SaPassword()); }
    // A null parent leaves GROUP_Parent empty, which makes a top-level group. The group starts
    // with empty leader and member lists.
    void Insert(CBPConnection& connection, const char16_t* name, const char16_t* parent) {
        CGroup group(name);
        group.GROUP_Parent = parent != nullptr ? CString(parent) : CString();
        group.GROUP_Type = u"Dept";
        CGroupLeaders leaders;
        CGroupMembers members;
        group.Insert(connection, &leaders, &members, 0);
    }
    // Counts in the server's own table, so a check does not rest on what the tree shows.
    long Groups(const std::string& where) {
        return server.Count("SELECT COUNT(*) FROM SYS_BPS_GROUPS WHERE " + where);
    }
    CQTreeView* Tree() { return ctrl.GetFrame()->GetTree(); }
    QTreeWidgetItem* Item(const char16_t* name) { return Tree()->FindGroupItem(name); }
    // Setting the root name loads nothing; UpdateTree does the loading.
    void Load(const char* root = "R") {
        ctrl.setRootGroup(QString::fromLatin1(root));
        ctrl.UpdateTree();
    }

    // Members are destroyed in reverse order: the control goes first, while the prompter and the
    // server it uses still exist.
    wiretest::LoopbackServer server;
    PrompterScope prompter;
    COrganizationCtrl ctrl;
};

TEST_F(OrganizationTest, LoadsTheTreeAndShowsTheRoot) {
    ctrl.UpdateTree();  // no RootGroup: nothing happens
    EXPECT_EQ(Tree()->topLevelItemCount(), 0);
    Load();
    ASSERT_EQ(Tree()->topLevelItemCount(), 1);
    QTreeWidgetItem* root = Tree()->topLevelItem(0);
    EXPECT_EQ(root->text(0), QStringLiteral("R"));
    ASSERT_EQ(root->childCount(), 2);
    EXPECT_EQ(root->child(0)->child(0)->text(0), QStringLiteral("A1"));
    // Loading selects the root, and the selection alone has filled the group view checked next.
    EXPECT_EQ(Tree()->GetSelectedItem(), root);
    EXPECT_EQ(ctrl.GetFrame()->GetGroupView()->GetGroup().GROUP_Name, CString(u"R"));
    // The root cannot be deleted: its button is off.
    EXPECT_FALSE(ctrl.GetFrame()->GetToolBar()->IsButtonEnabled(cmd::kDeleteGroup));
    // A has a parent item, so choosing it turns Delete on, where the root had it off.
    Tree()->setCurrentItem(Item(u"A"));
    EXPECT_TRUE(ctrl.GetFrame()->GetToolBar()->IsButtonEnabled(cmd::kDeleteGroup));
    // A reload keeps the selected group.
    ctrl.UpdateTree();
    // Compared by name, since an item pointer from before the reload need not be valid after it.
    EXPECT_EQ(Tree()->GetSelectedItem()->text(0), QStringLiteral("A"));
    EXPECT_TRUE(prompter->boxes.empty());
}

// Before a tree is loaded the group commands are off; the control's Refresh tells the host;
// ClearTree empties tree and view; the About box names the control and its version.
TEST_F(OrganizationTest, CommandsWaitForATreeAndRefreshTellsTheHost) {
    CQCommandBar* bar = ctrl.GetFrame()->GetToolBar();
    for (UINT id : {cmd::kNewSubGroup, cmd::kEditGroup, cmd::kDeleteGroup})
        EXPECT_FALSE(bar->IsButtonEnabled(id)) << id;
    // Refresh stays on without a tree, as it needs no selected item.
    EXPECT_TRUE(bar->IsButtonEnabled(cmd::kRefresh));
    QSignalSpy refreshed(&ctrl, &COrganizationCtrl::refreshed);
    Load();
    EXPECT_EQ(refreshed.count(), 0) << "UpdateTree is the host's own call";
    EXPECT_TRUE(bar->IsButtonEnabled(cmd::kNewSubGroup));
    // Clicks the real button, so the command runs from the toolbar's signal through OnCommand,
    // which reloads the tree and then emits refreshed.
    QTest::mouseClick(bar->widgetForAction(bar->GetButton(cmd::kRefresh)), Qt::LeftButton);
    EXPECT_EQ(refreshed.count(), 1);
    ctrl.ClearTree();
    EXPECT_EQ(Tree()->topLevelItemCount(), 0);
    // Clearing shows an empty group, which is not valid.
    EXPECT_FALSE(ctrl.GetFrame()->GetGroupView()->GetGroup().IsValid());
    EXPECT_FALSE(bar->IsButtonEnabled(cmd::kNewSubGroup));
    ctrl.AboutBox();
    ASSERT_EQ(prompter->boxes.size(), 1u);
    EXPECT_EQ(prompter->boxes[0].text, CString(u"Tessaron Organization Control, Version 1.0"));
    EXPECT_EQ(prompter->boxes[0].caption, CString(u"About Organization Control"));
}

// A click on the label of the group already chosen opens its editor with the group's name.
TEST_F(OrganizationTest, AClickOnTheChosenLabelEditsIt) {
    Load();
    QTreeWidgetItem* b = Item(u"B");
    // The centre of the item's row, in viewport coordinates, as the click needs it.
    const QPoint at = Tree()->visualItemRect(b).center();
    QTest::mouseClick(Tree()->viewport(), Qt::LeftButton, {}, at);
    ASSERT_EQ(Tree()->GetSelectedItem(), b);
    // Finds the open label editor among the tree's line edits and skips hidden ones. The cast at
    // the end gives both returns the same type, which a lambda without a declared return type
    // needs.
    const auto editor = [this] {
        for (auto* edit : Tree()->findChildren<QLineEdit*>())
            if (edit->isVisible()) return edit;
        return static_cast<QLineEdit*>(nullptr);
    };
    EXPECT_EQ(editor(), nullptr) << "a first click only chooses";
    // A second click, later than a double click would be.
    QTest::mouseClick(Tree()->viewport(), Qt::LeftButton, {}, at,
                      QApplication::doubleClickInterval() + 50);
    // The editor can open some time after the click, so the test polls for up to 3000 ms instead
    // of looking once.
    ASSERT_TRUE(QTest::qWaitFor([&] { return editor() != nullptr; }, 3000));
    EXPECT_EQ(editor()->text(), QStringLiteral("B"));
}

TEST_F(OrganizationTest, GroupViewResolvesNamesOnceAndLaysOut) {
    Load();
    Tree()->setCurrentItem(Item(u"A"));
    CQOrgDefView* view = ctrl.GetFrame()->GetGroupView();
    // A has one leader and one member; the name lists run parallel to them, so index 0 is ann's
    // display name here and bob's further down.
    ASSERT_EQ(view->GetLeaders().GetSize(), 1);
    EXPECT_EQ(view->GetLeaderNames()[0], CString(u"Ann Lee"));
    ASSERT_EQ(view->GetMemberNames().size(), 1u);
    EXPECT_EQ(view->GetMemberNames()[0], CString(u"bob")) << "no display name: the account";
    // Must be a copy: GetLayout returns a reference to the view's own layout, which showing B
    // replaces.
    const GroupViewLayout one = view->GetLayout();
    Tree()->setCurrentItem(Item(u"B"));
    // A has one leader and B none, yet the members table starts at the same height in both.
    EXPECT_EQ(view->GetLayout().membersTop, one.membersTop) << "no leaders sit as one";
    // Goes back to A so that the saved picture shows a group with a leader and a member.
    Tree()->setCurrentItem(Item(u"A"));
    zintab::testing::SaveArtefact(&ctrl, "organization_group_a");
}

TEST_F(OrganizationTest, RenameSignalsOnlyForANewTopLevelName) {
    QSignalSpy spy(&ctrl, &COrganizationCtrl::topLevelGroupRenamed);
    // An arbitrary value, looked for again in the signal's argument at the end.
    ctrl.setLParam(77);
    Load();
    // With no host window nothing is announced.
    ctrl.GetFrame()->RenameGroup(Tree()->topLevelItem(0), u"Root");
    // The notice is queued, so the events must run before counting; without this a count of 0
    // would prove nothing.
    QCoreApplication::processEvents();
    EXPECT_EQ(spy.count(), 0);
    EXPECT_EQ(Groups("GROUP_Name='Root'"), 1);
    // Any non-zero value turns the notices on; 1 stands for no real window.
    ctrl.setHwndParent(1);
    // The top-level group changes from "Root" to "ROOT", letter case alone, and the next call
    // renames a group that has a parent. Neither may be announced.
    ctrl.GetFrame()->RenameGroup(Tree()->topLevelItem(0), u"ROOT");
    ctrl.GetFrame()->RenameGroup(Item(u"A"), u"Alpha");
    QCoreApplication::processEvents();
    EXPECT_EQ(spy.count(), 0) << "a case-only rename and a sub group say nothing";
    // (By name the first record of "root" is the one before the case-only rename.)
    ctrl.GetFrame()->RenameGroup(Tree()->topLevelItem(0), u"Top");
    QCoreApplication::processEvents();
    // One notice from the three renames made since HwndParent was set: "ROOT" to "Top" is the one
    // that counts.
    ASSERT_EQ(spy.count(), 1);
    EXPECT_EQ(spy.at(0).at(0).toInt(), 77);
    EXPECT_EQ(Tree()->topLevelItem(0)->text(0), QStringLiteral("Top"));
    EXPECT_TRUE(prompter->boxes.empty());
}

TEST_F(OrganizationTest, RenameRefusesEmptyAndLongNames) {
    Load();
    struct Case {
        CString text;
        UINT message;
    } cases[] = {{CString(), text::kNeedGroupName},
                 {CString(std::u16string(31, u'x')), text::kGroupNameTooLong}};
    for (const Case& c : cases) {
        // Emptied for each case, so that the size of 1 counts this case's box alone.
        prompter->boxes.clear();
        ctrl.GetFrame()->RenameGroup(Item(u"B"), c.text);
        ASSERT_EQ(prompter->boxes.size(), 1u);
        EXPECT_EQ(prompter->boxes[0].text, LoadOrgString(c.message));
        // The refused name was not sent: B is still stored under its old name.
        EXPECT_EQ(Groups("GROUP_Name='B'"), 1);
    }
    // The longest name accepted: 30 characters pass where 31 were refused above.
    ctrl.GetFrame()->RenameGroup(Item(u"B"), CString(std::u16string(30, u'y')));
    EXPECT_EQ(Groups("length(GROUP_Name)=30"), 1);
}

TEST_F(OrganizationTest, RemoveTakesTheSubtreeButNeverTheRoot) {
    Load();
    // RemoveGroup returns on an item without a parent before it reads the uses or asks.
    ctrl.GetFrame()->RemoveGroup(Tree()->topLevelItem(0));
    EXPECT_TRUE(prompter->boxes.empty()) << "the root is refused silently";
    // The prompter gives this answer to the question that follows, so A must survive the call.
    prompter->answer = IDCANCEL;
    ctrl.GetFrame()->RemoveGroup(Item(u"A"));
    EXPECT_EQ(Groups("GROUP_Name='A'"), 1);
    // The question says what goes with the group, and Cancel is its default.
    ASSERT_EQ(prompter->boxes.size(), 1u);
    // The count is A1, the one sub group of A.
    EXPECT_NE(prompter->boxes[0].text.Find(u"Sub groups, deleted with it: 1"), -1)
        << prompter->boxes[0].text.ToUtf8();
    EXPECT_NE(prompter->boxes[0].type & MB_DEFBUTTON2, 0u);
    prompter->answer = IDOK;
    ctrl.GetFrame()->RemoveGroup(Item(u"A"));
    // One Delete of A takes A1 with it on the server.
    EXPECT_EQ(Groups("GROUP_Name IN ('A','A1')"), 0);
    // The link that made bob a member of A has gone with the group.
    EXPECT_EQ(server.Count("SELECT COUNT(*) FROM SYS_BPS_GPMEMLNK WHERE GPMEM_Group='A'"), 0);
    EXPECT_EQ(Item(u"A"), nullptr);
    // B is the one sub group left below the root.
    EXPECT_EQ(Tree()->topLevelItem(0)->childCount(), 1);
}

TEST_F(OrganizationTest, DropsMoveGroupsOnTheSameServerOnly) {
    Load();
    // Scrolls the item into view first, so that the point lies inside the viewport.
    auto pointOf = [&](const char16_t* name) {
        QTreeWidgetItem* item = Item(name);
        Tree()->scrollToItem(item);
        return Tree()->visualItemRect(item).center();
    };
    // From another server, and a package cut short: no drag data at all.
    std::unique_ptr<QMimeData> other(Package(u"elsewhere", u"B"));
    // The package names another server than the control's, so the drag is refused on entry.
    EXPECT_EQ(Tree()->OnDragEnter(other.get(), pointOf(u"A"), {}), Qt::IgnoreAction);
    std::unique_ptr<QMimeData> cut(Package(u"127.0.0.1", u"B"));
    // Drops the last 3 bytes of a valid package, so the format name still matches but the content
    // is incomplete.
    cut->setData(QString::fromLatin1(kGroupFormat),
                 cut->data(QString::fromLatin1(kGroupFormat)).chopped(3));
    EXPECT_EQ(Tree()->OnDragEnter(cut.get(), pointOf(u"A"), {}), Qt::IgnoreAction);
    // A onto its own descendant: refused, nothing sent.
    std::unique_ptr<QMimeData> a(Package(u"127.0.0.1", u"A"));
    EXPECT_EQ(Tree()->OnDragEnter(a.get(), pointOf(u"A1"), {}), Qt::IgnoreAction);
    // The drop is refused as well as the drag, and the row checked next shows that A still has R
    // as its parent.
    EXPECT_FALSE(Tree()->OnDrop(pointOf(u"A1")));
    EXPECT_EQ(Groups("GROUP_Name='A' AND GROUP_Parent='R'"), 1);
    // B onto A, the server name in other case: moved with its place in the tree.
    std::unique_ptr<QMimeData> b(Package(u"127.0.0.1", u"B"));
    ctrl.setServerName(QStringLiteral("127.0.0.1"));
    EXPECT_EQ(Tree()->OnDragEnter(b.get(), pointOf(u"A"), {}), Qt::MoveAction);
    // OnDrop receives just a point: the group to move is the one given to OnDragEnter before it,
    // so the two calls must come in this order.
    ASSERT_TRUE(Tree()->OnDrop(pointOf(u"A")));
    EXPECT_EQ(Groups("GROUP_Name='B' AND GROUP_Parent='A'"), 1);
    // A already had A1, so B is expected behind it, as the last child.
    EXPECT_EQ(Item(u"A")->child(Item(u"A")->childCount() - 1)->text(0), QStringLiteral("B"));
    EXPECT_TRUE(prompter->boxes.empty());
}

TEST_F(OrganizationTest, HoveringExpandsACollapsedGroupAfter200ms) {
    Load();
    // A clock moved by hand makes the hover time exact and spares the test any real waiting.
    tessaron::ManualClock clock(COleDateTime(2024, 3, 5, 12, 0, 0));
    Tree()->m_clock = &clock;
    QTreeWidgetItem* a = Item(u"A");
    // Loading leaves the groups expanded, and there must be something to expand.
    a->setExpanded(false);
    const QPoint over = Tree()->visualItemRect(a).center();
    std::unique_ptr<QMimeData> b(Package(u"127.0.0.1", u"B"));
    Tree()->OnDragEnter(b.get(), over, {});
    // The clock has not moved since the drag entered, so the hover begins at this instant.
    EXPECT_TRUE(Tree()->OnDragScroll(over, {}));
    clock.Advance(std::chrono::milliseconds(200));
    Tree()->OnDragScroll(over, {});
    // At exactly 200 ms A is still collapsed; one more millisecond, 201 in all, expands it. The
    // limit has to be passed, not just reached.
    EXPECT_FALSE(a->isExpanded());
    clock.Advance(std::chrono::milliseconds(1));
    Tree()->OnDragScroll(over, {});
    EXPECT_TRUE(a->isExpanded());
    // Inside, away from the edges and over an expanded item: no scrolling.
    EXPECT_FALSE(Tree()->OnDragScroll(over, {}));
}

TEST_F(OrganizationTest, AGroupDeletedElsewhereIsReportedAndLeavesTheTree) {
    Load();
    {
        // Another administrator's client.
        CLoadConnection other(u"127.0.0.1", u"sa", Password(), server.Port());
        CGroup b(u"B");
        b.Reload(*other);
        // Deleted over a separate connection, so the control's tree still holds an item for B.
        b.Delete(*other);
    }
    // Choosing B makes the frame reload it; no record is found, which brings the message and
    // removes the item.
    Tree()->setCurrentItem(Item(u"B"));
    ASSERT_EQ(prompter->boxes.size(), 1u);
    EXPECT_EQ(prompter->boxes[0].text, FormatOrgString(text::kRenamedOrDeleted, u"B"));
    EXPECT_EQ(Item(u"B"), nullptr);
    // The view is cleared too, and does not go on to show a neighbour of the removed item.
    EXPECT_TRUE(ctrl.GetFrame()->GetGroupView()->GetGroup().GROUP_Name.IsEmpty());
}

TEST_F(OrganizationTest, AFailedReloadIsAnErrorNotADeletion) {
    Load();
    // Changes the module's shared settings, so the next connection the frame opens fails. The tree
    // is already loaded and keeps its items.
    ctrl.setPort(1);  // nothing listens there
    Tree()->setCurrentItem(Item(u"B"));
    ASSERT_EQ(prompter->boxes.size(), 1u);
    // The one box is the error report, not the message that the group was renamed or deleted.
    EXPECT_NE(prompter->boxes[0].text, FormatOrgString(text::kRenamedOrDeleted, u"B"));
    EXPECT_NE(Item(u"B"), nullptr);
    // Puts the shared settings back, as they outlive this control.
    ctrl.setPort(server.Port());
}

TEST_F(OrganizationTest, SheetStoresANewSubGroupAndKeepsItsEntriesWhenRefused) {
    Load();
    CPropSheetGroup sheet(nullptr);
    sheet.SetParentGroup(Tree()->GetItemGroup(Item(u"B")));
    // Builds the sheet without running it, so the test can work its fields directly with no modal
    // loop.
    sheet.Create(nullptr);
    CPropPageGroupGen* page = sheet.Page();
    // Mode 0 with empty arguments starts the page for a new group.
    page->Init(0, CGroup(), CGroupLeaders(), CGroupMembers());
    EXPECT_FALSE(sheet.OkButton()->isEnabled());
    // While OK is off Cancel is the default button, so Enter cannot store an incomplete group.
    EXPECT_TRUE(sheet.CancelButton()->isDefault());
    page->NameEdit()->setText(QStringLiteral("B1"));
    // A name alone is not enough: the type is required as well.
    EXPECT_FALSE(sheet.OkButton()->isEnabled());
    page->TypeBox()->setEditText(QStringLiteral("Team"));
    EXPECT_TRUE(sheet.OkButton()->isEnabled());
    EXPECT_TRUE(sheet.OkButton()->isDefault());
    CGroupLeaders leaders;
    CGroupLeader head;
    head.GPLD_JobTitle = u"Lead";
    head.GPLD_User = u"ann";
    leaders.Add(head);
    page->Leaders()->SetLeaders(leaders);
    CGroupMembers returned;
    CGroupMember member;
    member.GPMEM_User = u"bob";
    returned.Add(member);
    returned.Add(member);  // picked twice: once in the list
    // AddMemberEntries gets bob twice and must keep one row, which is also what reaches the server
    // below.
    page->Members()->AddMemberEntries(returned);
    EXPECT_EQ(page->Members()->GetItemCount(), 1);
    // Stores the group with its leaders and members, as OK would, while the sheet stays usable for
    // the second try.
    ASSERT_TRUE(sheet.ApplyChanges());
    EXPECT_EQ(Groups("GROUP_Name='B1' AND GROUP_Parent='B' AND GROUP_Type='Team'"), 1);
    EXPECT_EQ(server.Count("SELECT COUNT(*) FROM SYS_BPS_GPLDLNK WHERE GPLD_Group='B1' AND "
                           "GPLD_User='ann'"),
              1);
    EXPECT_EQ(server.Count("SELECT COUNT(*) FROM SYS_BPS_GPMEMLNK WHERE GPMEM_Group='B1'"), 1);
    // The same again: the server refuses a second B1; the sheet keeps what was entered.
    prompter->boxes.clear();
    EXPECT_FALSE(sheet.ApplyChanges());
    EXPECT_EQ(prompter->boxes.size(), 1u);
    // The entries survive the refusal, so the administrator can correct the name and try again.
    EXPECT_EQ(page->Leaders()->GetItemCount(), 1);
    EXPECT_EQ(page->NameEdit()->text(), QStringLiteral("B1"));
}

TEST_F(OrganizationTest, SheetEditsInOneUpdateAndEnterMeansCancelWhileOkIsOff) {
    Load();
    CPropSheetGroup sheet(nullptr);
    sheet.SetGroup(Tree()->GetItemGroup(Item(u"A")));
    sheet.Create(nullptr);
    CPropPageGroupGen* page = sheet.Page();
    // The page as the sheet's start leaves it in edit mode.
    CGroupLeaders stored;
    CGroupMembers storedMembers;
    {
        CLoadConnection connection(u"127.0.0.1", u"sa", Password(), server.Port());
        CGroup a(u"A");
        a.Reload(*connection);
        // The lists are read separately from the group record, and Init takes all three.
        a.GetLeaders(*connection, &stored);
        a.GetMembers(*connection, &storedMembers);
    }
    page->Init(1, Tree()->GetItemGroup(Item(u"A")), stored, storedMembers);
    // The name is fixed in edit mode; a group gets a new name through the tree's rename instead.
    EXPECT_FALSE(page->NameEdit()->isEnabled());
    EXPECT_EQ(page->Leaders()->GetItemCount(), 1);
    EXPECT_EQ(page->Members()->GetItemCount(), 1);
    // A second leader first, bob's membership removed, the type changed.
    CGroupLeaders leaders = stored;
    CGroupLeader deputy;
    deputy.GPLD_JobTitle = u"Deputy";
    deputy.GPLD_User = u"bob";
    leaders.Add(deputy);
    page->Leaders()->SetLeaders(leaders);
    // The list is ann, bob; moving row 1 up makes it bob, ann, the order checked on the server at
    // the end.
    page->Leaders()->SelectItem(1);
    page->Leaders()->MoveUp();
    page->Members()->SelectItem(0);
    page->Members()->RemoveSelected();
    page->TypeBox()->setEditText(QStringLiteral("Division"));
    ASSERT_TRUE(sheet.ApplyChanges());
    // One update has changed the type and left the parent as it was.
    EXPECT_EQ(Groups("GROUP_Name='A' AND GROUP_Type='Division' AND GROUP_Parent='R'"), 1);
    EXPECT_EQ(server.Count("SELECT COUNT(*) FROM SYS_BPS_GPLDLNK WHERE GPLD_Group='A'"), 2);
    // Removing bob from the member list deleted his link, although he is now a leader of the same
    // group.
    EXPECT_EQ(server.Count("SELECT COUNT(*) FROM SYS_BPS_GPMEMLNK WHERE GPMEM_Group='A'"), 0);
    {
        CLoadConnection connection(u"127.0.0.1", u"sa", Password(), server.Port());
        CGroup a(u"A");
        a.Reload(*connection);
        CGroupLeaders after;
        a.GetLeaders(*connection, &after);
        ASSERT_EQ(after.GetSize(), 2);
        EXPECT_EQ(after[0].GPLD_User, CString(u"bob")) << "the order is the one shown";
    }

    // A new sub group's sheet with an empty type: Enter closes it and stores nothing.
    CPropSheetGroup fresh(nullptr);
    fresh.SetParentGroup(Tree()->GetItemGroup(Item(u"B")));
    // Queued before DoModal and run by its event loop. The type is still empty, so OK is off and
    // Enter goes to Cancel.
    QTimer::singleShot(0, &fresh, [&fresh] {
        fresh.Page()->NameEdit()->setText(QStringLiteral("Nope"));
        QTest::keyClick(fresh.Page()->NameEdit(), Qt::Key_Return);
    });
    EXPECT_NE(fresh.DoModal(), IDOK);
    EXPECT_EQ(Groups("GROUP_Name='Nope'"), 0);
}

// Clicks the user's row of a picker's list (with Ctrl: adds it to the selection).
void ClickUser(CUsersListCtrl* list, const char16_t* account,
               Qt::KeyboardModifiers modifiers = {}) {
    // Looks for the account in column 0 and clicks the first match. Without a match the test is
    // marked failed, but the caller goes on.
    for (int row = 0; row < list->GetItemCount(); ++row) {
        if (list->GetItemText(row, 0) != CString(account)) continue;
        const QModelIndex index = list->GetModel()->index(row, 0);
        // A row out of sight must be scrolled in before its rectangle can be clicked.
        list->scrollTo(index);
        QTest::mouseClick(list->viewport(), Qt::LeftButton, modifiers,
                          list->visualRect(index).center());
        return;
    }
    ADD_FAILURE() << "no row for " << CString(account).ToUtf8();
}

// Stores a user with no more than an account: no display name and no group.
void AddUser(CBPConnection& connection, const char16_t* account) {
    CUser user;
    user.USER_Account = account;
    user.Insert(connection, 0);
}

// The sheet as the administrator runs it: a leader found with "...", members picked (one twice).
TEST_F(OrganizationTest, SheetRunWithALeaderFoundByBrowseAndPickedMembers) {
    {
        CLoadConnection connection(u"127.0.0.1", u"sa", Password(), server.Port());
        AddUser(*connection, u"cy");
    }
    Load();
    CPropSheetGroup sheet(nullptr);
    sheet.SetParentGroup(Tree()->GetItemGroup(Item(u"B")));
    // Shows that the code for the sheet really ran, since its checks would otherwise be skipped
    // unnoticed.
    bool ran = false;
    // Must be set before DoModal, which does not return until the sheet is closed. The nested
    // calls follow the same rule: each is set just before the click that opens its dialog.
    WhenModal<CPropSheetGroup>([&](CPropSheetGroup* shown) {
        CPropPageGroupGen* page = shown->Page();
        QTest::keyClicks(page->NameEdit(), "B2");
        QTest::keyClicks(page->TypeBox()->lineEdit(), "Team");
        WhenModal<CLeaderDialog>([&](CLeaderDialog* leader) {
            // Nothing has been entered yet, so the leader cannot be accepted.
            EXPECT_FALSE(leader->OkButton()->isEnabled());
            QTest::keyClicks(leader->JobTitleBox()->lineEdit(), "Lead");
            WhenModal<CUserPickDialog>([&](CUserPickDialog* picker) {
                ClickUser(picker->UsersList(), u"cy");
                QTest::mouseClick(picker->OkButton(), Qt::LeftButton);
            });
            QTest::mouseClick(leader->BrowseButton(), Qt::LeftButton);
            // The click on "..." returned after the picker had closed, so the chosen user is
            // already in the field.
            EXPECT_EQ(leader->UserEdit()->text(), QStringLiteral("cy"));
            EXPECT_TRUE(leader->PrimaryBox()->isChecked()) << "cy has no primary group yet";
            ASSERT_TRUE(leader->OkButton()->isEnabled());
            QTest::mouseClick(leader->OkButton(), Qt::LeftButton);
        });
        QTest::mouseClick(page->AddLeaderButton(), Qt::LeftButton);
        EXPECT_EQ(page->Leaders()->GetItemCount(), 1);
        WhenModal<CUsersPickDialog>([&](CUsersPickDialog* picker) {
            ClickUser(picker->UsersList(), u"ann");
            // Ctrl adds bob to ann's selection, so that one click on Add takes both.
            ClickUser(picker->UsersList(), u"bob", Qt::ControlModifier);
            QTest::mouseClick(picker->AddButton(), Qt::LeftButton);
            // A plain click selects bob alone. Adding him again must leave the chosen list at 2,
            // ann and bob.
            ClickUser(picker->UsersList(), u"bob");
            QTest::mouseClick(picker->AddButton(), Qt::LeftButton);
            EXPECT_EQ(picker->ChosenList()->count(), 2);
            QTest::mouseClick(picker->OkButton(), Qt::LeftButton);
        });
        QTest::mouseClick(page->AddMemberButton(), Qt::LeftButton);
        EXPECT_EQ(page->Members()->GetItemCount(), 2);
        // Set before the click on OK, which ends the sheet.
        ran = true;
        QTest::mouseClick(shown->OkButton(), Qt::LeftButton);
    });
    ASSERT_EQ(sheet.DoModal(), IDOK);
    EXPECT_TRUE(ran);
    EXPECT_EQ(Groups("GROUP_Name='B2' AND GROUP_Parent='B' AND GROUP_Type='Team'"), 1);
    // The job title and the Primary mark travel from the leader dialog through the sheet to the
    // server, where the mark is stored as 1.
    EXPECT_EQ(server.Count("SELECT COUNT(*) FROM SYS_BPS_GPLDLNK WHERE GPLD_Group='B2' AND "
                           "GPLD_User='cy' AND GPLD_JobTitle='Lead' AND GPLD_IsPrimTitle=1"),
              1);
    EXPECT_EQ(server.Count("SELECT COUNT(*) FROM SYS_BPS_GPMEMLNK WHERE GPMEM_Group='B2' AND "
                           "GPMEM_User IN ('ann','bob')"),
              2);
    EXPECT_TRUE(prompter->boxes.empty());
}

// The Leader dialog's "...": Primary follows whether the picked user has a primary group; a
// cancelled pick keeps the user typed before.
TEST_F(OrganizationTest, LeaderBrowseSetsPrimaryFromTheServer) {
    {
        CLoadConnection connection(u"127.0.0.1", u"sa", Password(), server.Port());
        // cy belongs to no group, so picking cy is expected to turn Primary on; ann already leads
        // A and is expected to leave it off.
        AddUser(*connection, u"cy");
    }
    struct Case {
        const char16_t* pick;  // null: Cancel
        const char* user;
        bool primary;
    } cases[] = {{u"ann", "ann", false}, {u"cy", "cy", true}, {nullptr, "typed", false}};
    for (const Case& c : cases) {
        // Uses the module's settings, which SetUp has pointed at the test server through the
        // control.
        CLeaderDialog dialog(ModuleConnection().Settings());
        WhenModal<CLeaderDialog>([&](CLeaderDialog* shown) {
            QTest::keyClicks(shown->UserEdit(), "typed");
            // Turned off beforehand, so that a mark found later, as for cy, can come from the pick
            // alone.
            shown->PrimaryBox()->setChecked(false);
            WhenModal<CUserPickDialog>([&](CUserPickDialog* picker) {
                if (c.pick == nullptr) {
                    // Closes the picker without a choice; the return keeps the null account away
                    // from ClickUser.
                    picker->reject();
                    return;
                }
                ClickUser(picker->UsersList(), c.pick);
                QTest::mouseClick(picker->OkButton(), Qt::LeftButton);
            });
            QTest::mouseClick(shown->BrowseButton(), Qt::LeftButton);
            EXPECT_EQ(shown->UserEdit()->text().toStdString(), c.user);
            EXPECT_EQ(shown->PrimaryBox()->isChecked(), c.primary) << c.user;
            // Ends the leader dialog so that DoModal below returns, with IDCANCEL.
            shown->reject();
        });
        EXPECT_EQ(dialog.DoModal(), IDCANCEL);
    }
    EXPECT_TRUE(prompter->boxes.empty());
}

}  // namespace
}  // namespace organization
