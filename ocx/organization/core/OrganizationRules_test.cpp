/*
 * Checks the rules with plain values and no window. Limits are tried at the last accepted length
 * and one above it, button rules at the selections where a flag flips, and the layout by comparing
 * results for different row counts. The expected pixel values are written as sums of the inputs,
 * so a failure shows which part of the formula moved.
 */
#include "ocx/organization/core/OrganizationRules.h"

#include <gtest/gtest.h>

#include <string>

namespace organization {
namespace {

using tessaron::client::CGroup;

// Sets the two fields that the rename cases vary; everything else stays as CGroup's constructor
// leaves it.
CGroup Group(const char16_t* name, const char16_t* parent) {
    CGroup g;
    g.GROUP_Name = name;
    g.GROUP_Parent = parent;
    return g;
}

// Each negative case breaks one condition: the name differs in case alone, it is the same, or the
// group has a parent.
TEST(RenameNotice, OnlyATopLevelGroupWhoseNameReallyChanged) {
    struct Case {
        const char* what;
        CGroup before;
        const char16_t* after;
        bool notified;
    } cases[] = {
        {"top level, new name", Group(u"Sales", u""), u"Selling", true},
        {"top level, case only", Group(u"Sales", u""), u"SALES", false},
        {"top level, same name", Group(u"Sales", u""), u"Sales", false},
        {"sub group, new name", Group(u"East", u"Sales"), u"West", false},
    };
    for (const Case& c : cases) EXPECT_EQ(NotifiesRename(c.before, c.after), c.notified) << c.what;
}

// Besides the name of a group, this covers the type and job title limits, which answer with a bool
// instead of a message id.
TEST(GroupName, LimitsOfARename) {
    EXPECT_EQ(CheckGroupName(u""), text::kNeedGroupName);
    EXPECT_EQ(CheckGroupName(CString(std::u16string(30, u'g'))), 0u);
    EXPECT_EQ(CheckGroupName(CString(std::u16string(31, u'g'))), text::kGroupNameTooLong);
    EXPECT_TRUE(GroupTypeAccepted(CString(std::u16string(20, u't'))));
    EXPECT_FALSE(GroupTypeAccepted(CString(std::u16string(21, u't'))));
    EXPECT_TRUE(JobTitleAccepted(CString(std::u16string(30, u'j'))));
    EXPECT_FALSE(JobTitleAccepted(CString(std::u16string(31, u'j'))));
}

TEST(Buttons, OkNeedsBothTextsAndCancelIsDefaultMeanwhile) {
    struct Case {
        const char16_t* a;
        const char16_t* b;
        // The four cases are the full truth table of two texts being empty or filled.
        bool ok;
    } cases[] = {{u"", u"", false}, {u"n", u"", false}, {u"", u"t", false}, {u"n", u"t", true}};
    for (const Case& c : cases) {
        // Both dialogs must give the same answer for the same pair, so each case runs through both
        // functions.
        for (OkState s : {SheetOk(c.a, c.b), LeaderOk(c.a, c.b)}) {
            EXPECT_EQ(s.enabled, c.ok);
            EXPECT_EQ(s.okIsDefault, c.ok);
        }
    }
}

// The root is the selection without a parent: it can be edited and given sub groups, yet its
// delete button stays off.
TEST(Buttons, ToolbarNeverRemovesTheRoot) {
    const ToolbarState none = ToolbarButtons(false, false);
    EXPECT_FALSE(none.newSubGroup || none.editGroup || none.deleteGroup);
    const ToolbarState root = ToolbarButtons(true, false);
    EXPECT_TRUE(root.newSubGroup && root.editGroup);
    EXPECT_FALSE(root.deleteGroup);
    EXPECT_TRUE(ToolbarButtons(true, true).deleteGroup);
}

TEST(Buttons, GroupPage) {
    // The first of three leaders is selected: it can move down but not up, and a single selection
    // allows editing.
    PageButtons b = GroupPageButtons({0}, 3, 0);
    EXPECT_FALSE(b.moveUp);
    EXPECT_TRUE(b.moveDown && b.editLeader && b.removeLeaders);
    EXPECT_FALSE(b.removeMembers);
    // The last leader mirrors the first case, and one selected member turns on the members' remove
    // button independently of the leaders.
    b = GroupPageButtons({2}, 3, 1);
    EXPECT_TRUE(b.moveUp);
    EXPECT_FALSE(b.moveDown);
    EXPECT_TRUE(b.removeMembers);
    // Two selected leaders can be removed together but not edited, since editing needs exactly
    // one.
    b = GroupPageButtons({0, 1}, 3, 0);
    EXPECT_FALSE(b.editLeader);
    EXPECT_TRUE(b.removeLeaders);
    b = GroupPageButtons({}, 3, 0);
    EXPECT_FALSE(b.moveUp || b.moveDown || b.editLeader || b.removeLeaders);
}

TEST(Buttons, Pickers) {
    EXPECT_FALSE(UserPickOk(0));
    EXPECT_TRUE(UserPickOk(1));
    UsersPickState s = UsersPickButtons(0, 0, 0);
    EXPECT_FALSE(s.add || s.remove || s.ok);
    // Adding depends on the selected users, while OK depends on the users already chosen, so a
    // selection alone does not enable it.
    s = UsersPickButtons(2, 0, 0);
    EXPECT_TRUE(s.add);
    EXPECT_FALSE(s.ok);
    s = UsersPickButtons(0, 1, 1);
    EXPECT_TRUE(s.remove && s.ok);
}

// The sizes are sample values. With them one leader puts the members label at 80 + 46 + 13 = 139.
TEST(GroupViewLayout, MembersSectionFollowsTheLeaders) {
    const int top = 80, gap = 46, h = 13, below = 25;
    const GroupViewLayout none = LayoutGroupView(top, gap, h, 0, 0, below);
    const GroupViewLayout one = LayoutGroupView(top, gap, h, 1, 1, below);
    EXPECT_EQ(none.membersTop, one.membersTop) << "no leaders sit as one";
    EXPECT_EQ(none.scrollHeight, one.scrollHeight) << "no members scroll as one";
    EXPECT_EQ(one.membersTop, top + gap + h);
    EXPECT_EQ(one.scrollHeight, one.membersTop + below + h + 20);
    const GroupViewLayout five = LayoutGroupView(top, gap, h, 5, 3, below);
    // Four more leaders push the label down by four rows and their gaps: 4 * 15 = 60 pixels, from
    // 139 to 199.
    EXPECT_EQ(five.membersTop - one.membersTop, 4 * (h + 2));
    EXPECT_EQ(five.scrollHeight, five.membersTop + below + 3 * h + 2 * 2 + 20);
    EXPECT_EQ(RowTop(100, h, 0), 100 + h + 10);
    EXPECT_EQ(RowTop(100, h, 2), 100 + h + 10 + 2 * (h + 2));
    EXPECT_FALSE(MemberRowBanded(0));
    EXPECT_TRUE(MemberRowBanded(1));
    EXPECT_FALSE(MemberRowBanded(2));
}

}  // namespace
}  // namespace organization
