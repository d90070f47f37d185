// The select-users windows against a loopback directory server holding a three-level
// organisation: the tree, a group's users, the chosen-users list, and failures.
#include "ui/pickers/SelectUsers.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QDialog>
#include <QMenu>
#include <QTest>
#include <chrono>
#include <map>
#include <memory>
#include <thread>

#include "foundation/client/testing/ScriptedServer.h"
#include "foundation/protocol/RequestCodes.h"
#include "ui/testing/UiTesting.h"

using namespace tessaron::client;
using namespace tessaron::protocol;

namespace {

using tessaron::testing::ErrorReply;
using tessaron::testing::ScriptedServer;
using zintab::testing::PrompterScope;
using zintab::testing::SaveArtefact;

constexpr const char16_t* kPassword = u"secret";

CUser User(const char16_t* account, const char16_t* name, const char16_t* hrid) {
    CUser user(account);
    user.USER_DspName = name;
    user.USER_HRID = hrid;
    user.USER_Email = CString(account) + u"@example.org";
    return user;
}

// The organisation: two top groups, children and grandchildren; each group's leaders and members.
struct Organisation {
    // Keyed by the parent's name, with the empty name holding the top groups. A group without an
    // entry here, such as IT, has no children.
    std::map<CString, std::vector<CString>> children = {
        {u"", {u"Head Office", u"Branch"}},
        {u"Head Office", {u"Sales", u"IT"}},
        {u"Sales", {u"Sales North"}},
        {u"Branch", {u"Branch Ops"}},
    };
    // Branch and the other groups missing from these two maps have neither leaders nor members,
    // which is the case the empty-list check uses.
    std::map<CString, std::vector<CString>> leaders = {{u"Sales", {u"boss"}}, {u"IT", {u"carl"}}};
    // Sales names its leader again as "BOSS", in another case, so a list that compared accounts
    // exactly would show that user twice.
    std::map<CString, std::vector<CString>> members = {{u"Sales", {u"ann", u"BOSS", u"bob"}},
                                                       {u"IT", {u"dora"}}};
    // The keys must stay in lower case, because Users() lowers an account before it looks it up
    // here.
    std::map<CString, CUser> users = {
        {u"boss", User(u"boss", u"The Boss", u"H-001")},
        {u"ann", User(u"ann", u"Ann", u"H-002")},
        {u"bob", User(u"bob", u"Bob", u"H-003")},
        {u"carl", User(u"carl", u"Carl", u"H-004")},
        {u"dora", User(u"dora", u"Dora", u"H-005")},
    };
    // While this is empty, members requests for the named groups succeed. A test sets it before it
    // selects the group.
    CString failingGroup;  // the members request of this group fails

    // Answers with one user per requested block, in the order of the request, so the reply can be
    // matched to the request by position. An account that is not in the map yields a default CUser
    // instead of shortening the reply.
    CPackage Users(const CPackage& request, bool ofLeaders) const {
        CPackage reply(reply::kUsers);
        for (const CBlock& block : request.m_Blocks) {
            CString account;
            // The blocks hold leader or member records depending on the request code, and each
            // kind keeps the account in its own field, so the record must be decoded as the right
            // type.
            if (ofLeaders) {
                CGroupLeader leader;
                leader.LoadFromBlock(block);
                account = leader.GPLD_User;
            } else {
                CGroupMember member;
                member.LoadFromBlock(block);
                account = member.GPMEM_User;
            }
            CString key = account;
            // "BOSS" from the members of Sales becomes "boss" here and finds the same user as the
            // leader's entry.
            key.MakeLower();
            auto it = users.find(key);
            reply.m_Blocks.AddBPItem(it != users.end() ? it->second : CUser());
        }
        return reply;
    }

    // Builds each reply from the maps as they stand at that moment, so a test can change the
    // organisation first and then open the window. Each path returns a reply; a request code that
    // has no case gets an error.
    std::optional<CPackage> Answer(const CPackage& request) const {
        // Decodes the group held in the given block of the request. Child-group requests carry it
        // in block 1, leader and member requests in block 0.
        auto groupOf = [&](int block) {
            CGroup group;
            group.LoadFromBlock(request.m_Blocks.GetAt(block));
            return group.GROUP_Name;
        };
        switch (request.m_nCode) {
            case kLogin: {
                // Only the password, the second field of the first block, decides the login. The
                // account is not looked at, and a successful reply names alice whatever was sent.
                const CString password = request.m_Blocks.GetAt(0).m_Fields.GetAt(1).GetString();
                if (password != kPassword)
                    return ErrorReply(0xC0021001, u"[Tessaron][kaServer] The login was refused.");
                return tessaron::testing::ReplyWith(kReplyTrue, CUser(u"alice"));
            }
            case request::kGroupsOpenRootGroups:
            case request::kGroupGetChildGroups: {
                // A request for the root groups carries no parent to decode, so the empty name
                // stands in for it and finds the top groups in the map.
                const CString parent =
                    request.m_nCode == request::kGroupsOpenRootGroups ? CString() : groupOf(1);
                CPackage reply(reply::kGroups);
                auto it = children.find(parent);
                // A group without an entry gets an empty reply and not an error, which is how a
                // branch of the tree ends normally.
                if (it != children.end()) {
                    for (const CString& name : it->second) {
                        CGroup group(name);
                        group.GROUP_Parent = parent;
                        reply.m_Blocks.AddBPItem(group);
                    }
                }
                return reply;
            }
            case request::kGroupGetLeaders: {
                const CString group = groupOf(0);
                CPackage reply(reply::kGroupLeaders);
                auto it = leaders.find(group);
                if (it != leaders.end()) {
                    for (const CString& user : it->second) {
                        CGroupLeader leader;
                        leader.GPLD_Group = group;
                        leader.GPLD_JobTitle = u"Manager";
                        leader.GPLD_User = user;
                        reply.m_Blocks.AddBPItem(leader);
                    }
                }
                return reply;
            }
            case request::kGroupGetMembers: {
                const CString group = groupOf(0);
                // Only the members request fails; the leaders of the same group are still served.
                // The test expects the message box to show the text without its bracketed
                // prefixes.
                if (group == failingGroup)
                    return ErrorReply(0xC0021006, u"[Tessaron][kaServer] The group is locked.");
                CPackage reply(reply::kGroupMembers);
                auto it = members.find(group);
                if (it != members.end()) {
                    for (const CString& user : it->second) {
                        CGroupMember member;
                        member.GPMEM_Group = group;
                        member.GPMEM_User = user;
                        reply.m_Blocks.AddBPItem(member);
                    }
                }
                return reply;
            }
            case request::kGroupLeadersGetUsers:
                return Users(request, true);
            case request::kGroupMembersGetUsers:
                return Users(request, false);
            default:
                return ErrorReply(0xC002FFFF, u"not served");
        }
    }
};

// The dialog that hosts a frame.
class TestHost : public QDialog, public CSelectUsersHost {
public:
    explicit TestHost(bool multi) {
        resize(640, 360);
        // The dialog is the Qt parent of the list and deletes it. In a single-select host the
        // pointer stays null, and GetChosenUsersListBox() then returns null to the frame.
        if (multi) chosen = new CChosenUsersListBox(this);
    }
    // The host only counts the calls it gets, so the tests can check that a selection was
    // announced and that a double click ended the dialog, without closing it.
    void UpdateOkButton() override { ++updates; }
    void EndDialogOk() override { ++ended; }
    CChosenUsersListBox* GetChosenUsersListBox() override { return chosen; }

    int updates = 0;
    int ended = 0;
    CChosenUsersListBox* chosen = nullptr;
};

// The order of the fields matters: the server's handler reads org, so org is declared first and
// destroyed last, and host goes before the server its frame talks to. The frame pointer is only
// borrowed; the fixture does not delete it.
class SelectUsersTest : public ::testing::Test {
protected:
    SelectUsersTest() : server([this](const CPackage& r) { return org.Answer(r); }) {
        zintab::InstallErrorReporter();
    }
    // This body runs before the fields are destroyed, so the reporter is already reset when the
    // host and the server go away.
    ~SelectUsersTest() override { tessaron::SetErrorReporter(nullptr); }

    // Shows the host, then creates the frame inside it. The tests read the tree as soon as this
    // returns, so they depend on the groups having been loaded by then. Anything that changes the
    // organisation or the prompter for that first load must come before this call.
    void Open(bool multi, const char16_t* password = kPassword) {
        host = std::make_unique<TestHost>(multi);
        host->show();
        if (multi) {
            // The frame takes 500 of the host's 640 pixels and the chosen-users list the remaining
            // 140, so the two lie side by side without overlapping.
            auto* f = new CSOUSMainFrame(u"127.0.0.1", u"alice", password,
                                         static_cast<int>(server.Port()));
            frame = f;
            f->Create(host.get(), QRect(0, 0, 500, 360));
            host->chosen->setGeometry(500, 0, 140, 360);
        } else {
            auto* f = new CSOUMainFrame(u"127.0.0.1", u"alice", password,
                                        static_cast<int>(server.Port()));
            frame = f;
            f->Create(host.get(), QRect(0, 0, 640, 360));
        }
    }
    CGroupTreeCtrl* Tree() const { return frame->m_pTreeView->GetTree(); }
    CUsersListCtrl* List() const { return frame->m_pUserView->GetList(); }
    // Searches all levels of the tree for the exact text and returns the first match, or null when
    // there is none.
    QTreeWidgetItem* Find(const char* name) const {
        const QList<QTreeWidgetItem*> found =
            Tree()->findItems(QString::fromUtf8(name), Qt::MatchExactly | Qt::MatchRecursive);
        return found.isEmpty() ? nullptr : found.first();
    }
    // Making an item current is what starts the load of its users, just as a click on it would.
    // The tests read the list right after this call.
    void Select(const char* name) { Tree()->setCurrentItem(Find(name)); }
    // Gives the accounts in the order the rows are shown, so after a sort it returns the sorted
    // order.
    std::vector<CString> Accounts() const {
        std::vector<CString> accounts;
        for (int r = 0; r < List()->GetItemCount(); ++r)
            accounts.push_back(List()->GetItemText(r, 0));
        return accounts;
    }
    // Every connection a load opened has been closed (the server sees the close a moment later).
    bool AllClosed(int opened) const {
        // The wait is bounded, so a connection that is left open fails the expectation after ten
        // seconds instead of hanging the test. The final comparison is for equality, so more
        // closed connections than expected fail as well.
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (server.ClosedConnections() < opened && std::chrono::steady_clock::now() < deadline)
            std::this_thread::yield();
        return server.ClosedConnections() == opened;
    }
    // Counts login requests over the whole life of the server, including the one made while the
    // tree was loaded.
    int Logins() const {
        int n = 0;
        for (const CPackage& p : server.Requests()) n += p.m_nCode == kLogin ? 1 : 0;
        return n;
    }
    // The point is in viewport coordinates, so the mouse events must be sent to the viewport and
    // not to the list itself.
    QPoint RowCenter(int row) const {
        return List()->visualRect(List()->GetModel()->index(row, 0)).center();
    }

    Organisation org;
    ScriptedServer server;
    std::unique_ptr<TestHost> host;
    CSOUFrameBase* frame = nullptr;
};

TEST_F(SelectUsersTest, TreeIsDepthFirstWithOnlyTheRootExpanded) {
    Open(false);
    std::vector<QString> expanded;
    // "Organizations" at depth 0 is the tree's own root item; the server never sends a group of
    // that name.
    const std::vector<std::pair<int, QString>> expected = {
        {0, "Organizations"}, {1, "Head Office"}, {2, "Sales"}, {3, "Sales North"}, {2, "IT"},
        {1, "Branch"},        {2, "Branch Ops"}};
    EXPECT_EQ(zintab::testing::TreeItems(*Tree(), &expanded), expected);
    EXPECT_EQ(expanded, std::vector<QString>{"Organizations"}) << "only the root is expanded";
    // One connection, one login, the root groups and one child request per group, in tree order.
    std::vector<LONG> codes;
    for (const CPackage& p : server.Requests()) codes.push_back(p.m_nCode);
    EXPECT_EQ(codes,
              (std::vector<LONG>{kLogin, request::kGroupsOpenRootGroups,
                                 request::kGroupGetChildGroups, request::kGroupGetChildGroups,
                                 request::kGroupGetChildGroups, request::kGroupGetChildGroups,
                                 request::kGroupGetChildGroups, request::kGroupGetChildGroups}));
    EXPECT_TRUE(AllClosed(1));
    // The splitter gives the tree its 200 pixels (less a pixel of the handle's share).
    EXPECT_NEAR(frame->m_wndSplitter->sizes().first(), 200, 2);
    // The tree shows seven items but holds six groups, since the root item is not one.
    EXPECT_EQ(frame->m_pTreeView->GetTree()->GetGroups().GetSize(), 6);
}

TEST_F(SelectUsersTest, AGroupThatNamesItsAncestorEndsItsBranch) {
    // Makes the loop Head Office, Sales, Sales North, Head Office. Loading without a check for
    // ancestors would ask for the same groups again and again.
    org.children[u"Sales North"] = {u"Head Office", u"Desk"};
    Open(false);
    QTreeWidgetItem* north = Find("Sales North");
    ASSERT_NE(north, nullptr);
    // The repeated ancestor is left out, while its sibling "Desk", which comes after it in the
    // reply, is still loaded.
    ASSERT_EQ(north->childCount(), 1);
    EXPECT_EQ(north->child(0)->text(0), QStringLiteral("Desk"));
    EXPECT_TRUE(AllClosed(1));
}

TEST_F(SelectUsersTest, SelectingAGroupListsItsUsersOnce) {
    Open(false);
    Select("Sales");
    EXPECT_EQ(Accounts(),
              (std::vector<CString>{u"boss", u"ann", u"bob"}));  // the leader once, first
    ASSERT_EQ(List()->GetColumnCount(), 3);
    const char* titles[] = {"Account", "Full Name", "Personnel No."};
    for (int c = 0; c < 3; ++c)
        EXPECT_EQ(List()->model()->headerData(c, Qt::Horizontal).toString(),
                  QString::fromLatin1(titles[c]));
    EXPECT_EQ(List()->GetItemText(0, 2), u"H-001");
    EXPECT_EQ(List()->GetItemText(1, 1), u"Ann");
    // One connection loaded the tree and a second one the users of Sales; each logged in once.
    EXPECT_TRUE(AllClosed(2));
    EXPECT_EQ(Logins(), 2);
    SaveArtefact(host.get(), "select-users-frame");

    // A group without leaders or members empties the list.
    Select("Sales North");
    EXPECT_TRUE(Accounts().empty());
    EXPECT_TRUE(AllClosed(3));
}

TEST_F(SelectUsersTest, SelectingTheRootSendsNothing) {
    Open(false);
    Select("Sales");
    // The count is taken after Sales has loaded, so any request seen later can only come from
    // selecting the root.
    const std::size_t before = server.Requests().size();
    Tree()->setCurrentItem(Tree()->topLevelItem(0));
    EXPECT_EQ(server.Requests().size(), before);
    // The three users of Sales stay listed, because the root item does not clear the list.
    EXPECT_EQ(Accounts().size(), 3u);
    EXPECT_TRUE(AllClosed(2));
}

TEST_F(SelectUsersTest, WrongPasswordReportsOneError) {
    // The prompter has to be in place before Open(), as the login fails while the window is being
    // opened.
    PrompterScope prompter;
    Open(false, u"wrong");
    ASSERT_EQ(prompter->boxes.size(), 1u);
    EXPECT_EQ(prompter->boxes[0].text, u"The login was refused.");
    EXPECT_EQ(prompter->boxes[0].type, MB_OK | MB_ICONWARNING);
    // The root item is there even though no group could be loaded, and it has no children.
    ASSERT_EQ(Tree()->topLevelItemCount(), 1);
    EXPECT_EQ(Tree()->topLevelItem(0)->childCount(), 0);
    EXPECT_TRUE(AllClosed(1));
}

TEST_F(SelectUsersTest, AFailedGroupLoadKeepsTheListAndClosesItsConnection) {
    PrompterScope prompter;
    org.failingGroup = u"IT";
    Open(false);
    Select("Sales");
    Select("IT");
    ASSERT_EQ(prompter->boxes.size(), 1u);
    EXPECT_EQ(prompter->boxes[0].text, u"The group is locked.");
    // The server would still have named carl as the leader of IT, so this also shows that no part
    // of the failed load reaches the list.
    EXPECT_EQ(Accounts(), (std::vector<CString>{u"boss", u"ann", u"bob"}));
    // The connections are those of the tree, of Sales and of IT; the failed one must be closed
    // too.
    EXPECT_TRUE(AllClosed(3));
}

TEST_F(SelectUsersTest, SingleSelectDoubleClick) {
    Open(false);
    Select("Sales");
    List()->setFocus();
    // Three pixels above the lower edge of the viewport lies below the three rows, so the double
    // click hits empty space.
    QTest::mouseDClick(List()->viewport(), Qt::LeftButton, {},
                       QPoint(5, List()->viewport()->height() - 3));
    EXPECT_EQ(host->ended, 0);  // no row under the click, none selected
    QTest::mouseClick(List()->viewport(), Qt::LeftButton, {}, RowCenter(1));
    EXPECT_GT(host->updates, 0);
    QTest::mouseDClick(List()->viewport(), Qt::LeftButton, {}, RowCenter(1));
    EXPECT_EQ(host->ended, 1);
    const CUsers picked = List()->GetSelectedUsers();
    ASSERT_EQ(picked.GetSize(), 1);
    EXPECT_EQ(picked[0].USER_Account, u"ann");
}

TEST_F(SelectUsersTest, ChosenUsersList) {
    Open(true);
    Select("Sales");
    List()->setFocus();
    // Double clicks gather the selected users; the list is deselected afterwards.
    QTest::mouseClick(List()->viewport(), Qt::LeftButton, {}, RowCenter(0));
    // Ctrl adds bob's row to the selection and keeps boss selected.
    QTest::mouseClick(List()->viewport(), Qt::LeftButton, Qt::ControlModifier, RowCenter(2));
    QTest::mouseDClick(List()->viewport(), Qt::LeftButton, Qt::ControlModifier, RowCenter(2));
    CUsers chosen;
    host->chosen->GetUsers(&chosen);
    std::vector<CString> accounts;
    for (const CUser& u : chosen) accounts.push_back(u.USER_Account);
    EXPECT_EQ(accounts, (std::vector<CString>{u"boss", u"bob"}));
    EXPECT_EQ(List()->GetCurSel(), -1);

    // The same account in another case is not added twice.
    CUsers again;
    // "BOB" matches the bob already chosen and is dropped, while ann is new and is appended. The
    // list goes from two entries to three, with ann at index 2.
    again.Add(User(u"BOB", u"Bob again", u"X"));
    again.Add(User(u"ann", u"Ann", u"H-002"));
    host->chosen->AddUsers(&again);
    EXPECT_EQ(host->chosen->count(), 3);
    EXPECT_EQ(host->chosen->item(2)->text(), QStringLiteral("ann"));

    std::vector<UINT> notes;
    // Connected only after the users were added, so the notes recorded below come from the
    // removals.
    QObject::connect(host->chosen, &CChosenUsersListBox::notifyParent,
                     [&](UINT m) { notes.push_back(m); });
    // The context menu's Remove is disabled while nothing is selected.
    host->chosen->clearSelection();
    QTest::mouseClick(host->chosen->viewport(), Qt::RightButton, {}, QPoint(5, 5));
    ASSERT_NE(host->chosen->GetContextMenu(), nullptr);
    QAction* remove = host->chosen->GetContextMenu()->actions().first();
    EXPECT_EQ(remove->text(), QStringLiteral("&Remove"));
    EXPECT_FALSE(remove->isEnabled());
    host->chosen->GetContextMenu()->close();
    // Delete removes the selected entries and tells the parent, as Remove does.
    host->chosen->item(0)->setSelected(true);
    host->chosen->setFocus();
    QTest::keyClick(host->chosen, Qt::Key_Delete);
    // The entry boss is gone, which leaves bob at index 0 and ann at index 1.
    EXPECT_EQ(host->chosen->count(), 2);
    EXPECT_EQ(notes, std::vector<UINT>{1025});
    host->chosen->item(1)->setSelected(true);
    QTest::mouseClick(host->chosen->viewport(), Qt::RightButton, {}, QPoint(5, 5));
    // The action is taken from the menu of this second click, not reused from the first one.
    remove = host->chosen->GetContextMenu()->actions().first();
    EXPECT_TRUE(remove->isEnabled());
    SaveArtefact(host.get(), "select-users-multi");
    remove->trigger();
    host->chosen->GetContextMenu()->close();
    EXPECT_EQ(host->chosen->count(), 1);
    EXPECT_EQ(host->chosen->item(0)->text(), QStringLiteral("bob"));
    // Each removal sent one note, whether it came from the key or from the menu.
    EXPECT_EQ(notes, (std::vector<UINT>{1025, 1025}));
}

TEST_F(SelectUsersTest, SelectedUsersFollowTheirRowsThroughASort) {
    Open(true);
    Select("Sales");
    // Row 1 is ann while the rows are still in load order: boss, ann, bob.
    List()->SelectItem(1);  // ann
    QHeaderView* header = List()->header();
    // The click lands ten pixels inside the first column's header and sorts by account.
    QTest::mouseClick(header->viewport(), Qt::LeftButton, {},
                      QPoint(header->sectionViewportPosition(0) + 10, header->height() / 2));
    EXPECT_EQ(Accounts(), (std::vector<CString>{u"ann", u"bob", u"boss"}));
    const CUsers picked = List()->GetSelectedUsers();
    ASSERT_EQ(picked.GetSize(), 1);
    // The sort moves ann from row 1 to row 0. A lookup of row 0 in load order would wrongly give
    // boss, H-001, so the personnel number proves that the user moved with the row.
    EXPECT_EQ(picked[0].USER_HRID, u"H-002");
}

}  // namespace
