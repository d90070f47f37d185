/*
 * Checks the entry lists through two things a user would notice: the row that is selected
 * afterwards and the order of the entries. Small builders make leaders and members, and Users
 * joins the user names into one string, so that a whole list is compared in one expectation. The
 * primary flag serves as a marker that tells which of two equal entries survived a merge.
 */
#include "ocx/organization/core/EntryLists.h"

#include <gtest/gtest.h>

#include <string>

namespace organization {
namespace {

using tessaron::client::CGroupLeader;
using tessaron::client::CGroupLeaders;
using tessaron::client::CGroupMember;
using tessaron::client::CGroupMembers;

// The group name is empty by default, as in stored entries. A test passes one to see it emptied on
// adding.
CGroupLeader Leader(const char16_t* title, const char16_t* user, int primary = 1,
                    const char16_t* group = u"") {
    CGroupLeader l;
    l.GPLD_Group = group;
    l.GPLD_JobTitle = title;
    l.GPLD_User = user;
    l.GPLD_IsPrimTitle = primary;
    return l;
}

CGroupMember Member(const char16_t* user, int primary = 1) {
    CGroupMember m;
    m.GPMEM_User = user;
    m.GPMEM_IsPrimTerm = primary;
    return m;
}

template <class Entries>
std::string Users(const Entries& entries) {
    std::string s;
    for (const auto& e : entries) {
        // The two entry types name their user field differently. In a template, the branch not
        // taken by if constexpr is not instantiated, so each type compiles with its own field
        // alone.
        if constexpr (std::is_same_v<Entries, CGroupLeaders>)
            s += e.GPLD_User.ToUtf8();
        else
            s += e.GPMEM_User.ToUtf8();
    }
    return s;
}

// All five share one title and differ in the user, so the string of users shows the order. Their
// primary flag is 1 by the default of Leader.
CGroupLeaders FiveLeaders() {
    CGroupLeaders l;
    for (const char16_t* u : {u"A", u"B", u"C", u"D", u"E"}) l.Add(Leader(u"Head", u));
    return l;
}

TEST(LeaderEntries, AddMergesWithAnEqualEntry) {
    CGroupLeaders leaders;
    EXPECT_EQ(AddLeader(leaders, Leader(u"Head", u"ann", 0, u"Sales")), 0);
    EXPECT_TRUE(leaders[0].GPLD_Group.IsEmpty());
    EXPECT_EQ(AddLeader(leaders, Leader(u"Deputy", u"ann")), 1);
    // Same title and user in other case: nothing added, the existing row keeps its flag.
    EXPECT_EQ(AddLeader(leaders, Leader(u"HEAD", u"Ann", 1)), 0);
    EXPECT_EQ(leaders.GetSize(), 2);
    EXPECT_EQ(leaders[0].GPLD_IsPrimTitle, 0);
}

// The list starts with flag 0 and the results bring flag 1. A selected row with 0 therefore means
// the other entry stayed as it was, and 1 means the edited row was overwritten. In the first case
// row 0 goes and the match moves from 2 to 1; in the second the match at 0 lies before the removed
// row and keeps its place.
TEST(LeaderEntries, EditMergesIntoTheOtherEntryOrOverwrites) {
    struct Case {
        const char* what;
        int edited;
        CGroupLeader result;
        int selected;
        std::string users;
        int primaryOfSelected;
    } cases[] = {
        {"equal to a later entry", 0, Leader(u"Head", u"c", 1), 1, "BC", 0},
        {"equal to an earlier entry", 2, Leader(u"HEAD", u"a", 1), 0, "AB", 0},
        {"equal to itself", 1, Leader(u"Head", u"B", 1), 1, "ABC", 1},
        {"new values", 1, Leader(u"Chief", u"X", 1), 1, "AXC", 1},
        {"no such row", 7, Leader(u"Chief", u"X", 1), -1, "ABC", -1},
    };
    for (const Case& c : cases) {
        // Each case edits a fresh list, so the cases do not depend on their order.
        CGroupLeaders leaders;
        for (const char16_t* u : {u"A", u"B", u"C"}) leaders.Add(Leader(u"Head", u, 0));
        const int selected = EditLeader(leaders, c.edited, c.result);
        EXPECT_EQ(selected, c.selected) << c.what;
        EXPECT_EQ(Users(leaders), c.users) << c.what;
        // For -1 there is no row whose flag could be read; that case rests on the unchanged users.
        if (selected >= 0) {
            EXPECT_EQ(leaders[selected].GPLD_IsPrimTitle, c.primaryOfSelected) << c.what;
        }
    }
}

TEST(LeaderEntries, MoveBlocksUpAndDown) {
    CGroupLeaders up = FiveLeaders();
    // B and C move as one block: A, which stood before them, ends up behind both.
    EXPECT_EQ(MoveRowsUp(up, {1, 2}), (Rows{0, 1}));
    EXPECT_EQ(Users(up), "BCADE");
    CGroupLeaders down = FiveLeaders();
    // Moving down mirrors this: D, which stood behind the block, ends up before it.
    EXPECT_EQ(MoveRowsDown(down, {1, 2}), (Rows{2, 3}));
    EXPECT_EQ(Users(down), "ADBCE");
    CGroupLeaders apart = FiveLeaders();
    // Rows that are not adjacent each change places with their own neighbour: B with A, and D with
    // C.
    EXPECT_EQ(MoveRowsUp(apart, {1, 3}), (Rows{0, 2}));
    EXPECT_EQ(Users(apart), "BADCE");
    // Not offered, and changes nothing, with the first (last) row selected or none.
    CGroupLeaders still = FiveLeaders();
    // Row 2 could move on its own, but row 0 cannot, so nothing moves and the selection comes back
    // as given.
    EXPECT_EQ(MoveRowsUp(still, {0, 2}), (Rows{0, 2}));
    EXPECT_EQ(MoveRowsDown(still, {4}), (Rows{4}));
    EXPECT_EQ(MoveRowsUp(still, {}), Rows{});
    EXPECT_EQ(Users(still), "ABCDE");
    EXPECT_FALSE(CanMoveUp({0}, 5));
    EXPECT_TRUE(CanMoveDown({0}, 5));
    EXPECT_FALSE(CanMoveDown({4}, 5));
    EXPECT_FALSE(CanMoveDown({}, 5));
}

// The rows are unsorted and 9 lies outside the list. They name places in the list as it was before
// the call: had row 0 gone first without any adjustment, row 3 would mean E instead of D.
TEST(LeaderEntries, RemoveFromTheHighestRowDown) {
    CGroupLeaders leaders = FiveLeaders();
    RemoveRows(leaders, {3, 0, 1, 9});
    EXPECT_EQ(Users(leaders), "CE");
}

TEST(MemberEntries, RemoveAfterASortTakesTheRowShownFirst) {
    CGroupMembers members;
    for (const char16_t* u : {u"carl", u"ann", u"bob"}) members.Add(Member(u));
    // The header sorted by user name: rows show ann, bob, carl.
    ASSERT_TRUE(TakeDisplayedOrder(members, {1, 2, 0}));
    // Row 0 is ann only because the list itself was put into displayed order; in the old order it
    // would have been carl.
    RemoveRows(members, {0});
    EXPECT_EQ(Users(members), "bobcarl");
    // Two entries are left, so a valid order has to name 0 and 1 once each.
    EXPECT_FALSE(TakeDisplayedOrder(members, {0, 0})) << "an order that repeats a row";
    EXPECT_FALSE(TakeDisplayedOrder(members, {0})) << "an order that misses a row";
    EXPECT_EQ(Users(members), "bobcarl");
}

TEST(MemberEntries, AddedUsersComeOnceAndAllAreSelected) {
    CGroupMembers members;
    members.Add(Member(u"ann", 0));
    members.Add(Member(u"bob", 0));
    CGroupMembers returned;
    returned.Add(Member(u"carl", 1));
    returned.Add(Member(u"ANN", 1));  // already a member: not twice, its flag stays
    returned.Add(Member(u"dora", 0));
    // Row 0 is ann, who was there already; carl and dora were appended as rows 2 and 3. Row 1 is
    // bob, who was not in the reply and so is not selected.
    EXPECT_EQ(AddMembers(members, returned), (Rows{0, 2, 3}));
    EXPECT_EQ(Users(members), "annbobcarldora");
    EXPECT_EQ(members[0].GPMEM_IsPrimTerm, 0);
    EXPECT_EQ(members[2].GPMEM_IsPrimTerm, 1);
    EXPECT_EQ(members[3].GPMEM_IsPrimTerm, 0);
}

TEST(PrimaryBoxes, AClickInASelectedRowSetsEverySelectedRow) {
    EXPECT_EQ(PrimaryRows(2, {1, 2, 4}), (Rows{1, 2, 4}));
    EXPECT_EQ(PrimaryRows(3, {1, 2, 4}), (Rows{3}));
    CGroupLeaders leaders = FiveLeaders();
    // Row 2 is part of the selection, so rows 1, 2 and 4 lose the flag they started with, while
    // rows 0 and 3 keep theirs.
    SetLeaderPrimary(leaders, PrimaryRows(2, {1, 2, 4}), false);
    std::string flags;
    for (const auto& l : leaders) flags += l.GPLD_IsPrimTitle ? 'Y' : 'N';
    EXPECT_EQ(flags, "YNNYN");
}

}  // namespace
}  // namespace organization
