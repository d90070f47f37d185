#include "ocx/organization/core/GroupTree.h"

#include <gtest/gtest.h>

#include <map>
#include <string>

namespace organization {
namespace {

using tessaron::client::CGroup;
using tessaron::client::CGroups;
using Item = CGroupTreeAccess::Item;

CGroup Group(const char16_t* name, const char16_t* parent = u"") {
    CGroup g;
    g.GROUP_Name = name;
    g.GROUP_Parent = parent;
    return g;
}

// A server's groups by parent name; counts the child requests.
struct FakeOrganisation {
    std::multimap<std::u16string, std::u16string> children;
    std::vector<std::string> asked;
    void Add(const char16_t* parent, const char16_t* child) { children.emplace(parent, child); }
    ChildGroupsFetcher Fetcher() {
        return [this](const CGroup& group, CGroups* out) {
            asked.push_back(group.GROUP_Name.ToUtf8());
            auto range = children.equal_range(group.GROUP_Name.Str());
            for (auto it = range.first; it != range.second; ++it)
                out->Add(Group(it->second.c_str(), it->first.c_str()));
        };
    }
};

// Root R with A (A1 (A1x), A2) and B (B1); loaded as the reload does.
class GroupTreeTest : public ::testing::Test {
protected:
    void SetUp() override {
        org.Add(u"R", u"A");
        org.Add(u"R", u"B");
        org.Add(u"A", u"A1");
        org.Add(u"A", u"A2");
        org.Add(u"A1", u"A1x");
        org.Add(u"B", u"B1");
        root = InsertGroupItem(tree, table, nullptr, Group(u"R"));
        LoadChildGroups(tree, table, root, org.Fetcher());
    }
    bool Expanded(std::initializer_list<const char16_t*> path) {
        return CPlainGroupTree::AsNode(tree.Find(path))->expanded;
    }
    FakeOrganisation org;
    CPlainGroupTree tree;
    CGroupTable table;
    Item root = nullptr;
};

TEST_F(GroupTreeTest, LoadsDepthFirstWithOneRequestPerGroup) {
    EXPECT_EQ(org.asked, (std::vector<std::string>{"R", "A", "A1", "A1x", "A2", "B", "B1"}));
    EXPECT_EQ(table.GetSize(), 7);
    ASSERT_NE(tree.Find({u"R", u"A", u"A1", u"A1x"}), nullptr);
    // Items keep the server's order and point at their records.
    Item a2 = tree.Find({u"R", u"A", u"A2"});
    EXPECT_EQ(tree.GetNextSiblingItem(tree.Find({u"R", u"A", u"A1"})), a2);
    EXPECT_EQ(table.Get(tree.GetItemData(a2))->GROUP_Name, CString(u"A2"));
}

TEST_F(GroupTreeTest, AGroupNamingItsAncestorIsLeftOut) {
    CPlainGroupTree t;
    CGroupTable tab;
    FakeOrganisation loop;
    loop.Add(u"X", u"Y");
    loop.Add(u"Y", u"x");  // points back at the root, in other case
    Item x = InsertGroupItem(t, tab, nullptr, Group(u"X"));
    LoadChildGroups(t, tab, x, loop.Fetcher());
    EXPECT_EQ(tab.GetSize(), 2);
    EXPECT_EQ(t.GetChildItem(t.Find({u"X", u"Y"})), nullptr);
}

TEST_F(GroupTreeTest, ExpansionWalkClimbsOneLevelOnly) {
    ExpandWalk(tree, root);
    // Down to A1x, up one level to A2, then to A2's parent's sibling B and down to B1.
    EXPECT_TRUE(Expanded({u"R"}));
    EXPECT_TRUE(Expanded({u"R", u"A"}));
    EXPECT_TRUE(Expanded({u"R", u"A", u"A1"}));
    EXPECT_TRUE(Expanded({u"R", u"A", u"A1", u"A1x"}));
    EXPECT_TRUE(Expanded({u"R", u"A", u"A2"}));
    EXPECT_TRUE(Expanded({u"R", u"B"}));
    EXPECT_TRUE(Expanded({u"R", u"B", u"B1"}));
}

TEST(ExpansionWalk, BranchAfterADeeperDeadEndStaysCollapsed) {
    // R > A > A1 > A1x, and R > B: from A1x the walk climbs to A1's sibling (none) and ends.
    CPlainGroupTree tree;
    Item r = tree.InsertItem(nullptr, u"R", 0);
    Item a = tree.InsertItem(r, u"A", 1);
    Item a1 = tree.InsertItem(a, u"A1", 2);
    tree.InsertItem(a1, u"A1x", 3);
    Item b = tree.InsertItem(r, u"B", 4);
    tree.InsertItem(b, u"B1", 5);
    ExpandWalk(tree, r);
    EXPECT_TRUE(CPlainGroupTree::AsNode(a1)->expanded);
    EXPECT_FALSE(CPlainGroupTree::AsNode(b)->expanded);
}

TEST_F(GroupTreeTest, FindGroupItemTakesTheFirstRecordOfTheName) {
    EXPECT_EQ(FindGroupItem(tree, table, u"a1X"), tree.Find({u"R", u"A", u"A1", u"A1x"}));
    EXPECT_EQ(FindGroupItem(tree, table, u"nobody"), nullptr);
    // A record whose item went (a removed subtree) finds nothing.
    table.Add(Group(u"Gone"));
    EXPECT_EQ(FindGroupItem(tree, table, u"gone"), nullptr);
    // A rename appends the new record; the item now points at it and is found by the new name.
    Item b1 = tree.Find({u"R", u"B", u"B1"});
    const int renamed = table.Add(Group(u"B9", u"B"));
    CPlainGroupTree::AsNode(b1)->data = renamed;
    CPlainGroupTree::AsNode(b1)->label = u"B9";
    EXPECT_EQ(FindGroupItem(tree, table, u"B9"), b1);
    EXPECT_EQ(FindGroupItem(tree, table, u"B1"), nullptr) << "the old record has no item";
}

TEST_F(GroupTreeTest, DropAcceptance) {
    struct Case {
        const char* what;
        std::initializer_list<const char16_t*> target;
        const char16_t* dragged;
        bool accepted;
    } cases[] = {
        {"on itself", {u"R", u"A"}, u"A", false},
        {"on a descendant", {u"R", u"A", u"A1", u"A1x"}, u"A", false},
        {"on an equal label in other case", {u"R", u"B"}, u"b", false},
        {"inside an equal label", {u"R", u"B", u"B1"}, u"B", false},
        {"on its own parent", {u"R", u"A"}, u"A2", true},
        {"on another branch", {u"R", u"B"}, u"A1", true},
        {"on the root", {u"R"}, u"B1", true},
    };
    for (const Case& c : cases)
        EXPECT_EQ(CanDropOn(tree, tree.Find(c.target), c.dragged), c.accepted) << c.what;
    EXPECT_FALSE(CanDropOn(tree, nullptr, u"A")) << "no item under the cursor";
    EXPECT_FALSE(CanDropOn(tree, root, u"")) << "no dragged name";
}

TEST(DropServer, SameServerIgnoresCaseOnly) {
    EXPECT_TRUE(SameServer(u"Hub.Example", u"hub.example"));
    EXPECT_FALSE(SameServer(u"hub-a", u"hub-b"));
    EXPECT_FALSE(SameServer(u"", u"hub"));
}

}  // namespace
}  // namespace organization
