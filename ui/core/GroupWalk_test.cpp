// The group walk every picture of the organisation uses: depth and requests, the loop rule (one
// table over the organisations that end a walk), and a failed request.
#include "ui/core/GroupWalk.h"

#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <stdexcept>
#include <string>

namespace zintab {
namespace {

using Item = CGroupTreeAccess::Item;

// A server's groups by parent name ("" for the top groups, under no item or an item that shows
// no group); the walk's fetch and insert over a plain tree, counting the requests.
struct Organisation {
    std::multimap<std::u16string, std::u16string> children;
    CPlainGroupTree tree;
    std::vector<std::string> asked;
    std::string failOn;  // a group whose request fails

    std::vector<CString> Fetch(Item item) {
        const bool group = item != nullptr && tree.GetItemData(item) >= 0;
        const CString parent = group ? tree.GetItemText(item) : CString();
        asked.push_back(parent.ToUtf8());
        if (asked.back() == failOn && !failOn.empty()) throw std::runtime_error("link lost");
        std::vector<CString> names;
        auto range = children.equal_range(parent.Str());
        for (auto it = range.first; it != range.second; ++it) names.emplace_back(it->second);
        return names;
    }
    void Load(Item item, GroupDepth depth, int data = 0) {
        LoadChildGroups(
            tree, item, [this](Item at) { return Fetch(at); },
            [&](Item at, const CString& name) { return tree.InsertItem(at, name, data); }, depth);
    }
    // Every label, depth first, with its depth as indentation.
    std::string Picture() const {
        std::string out;
        std::function<void(Item, int)> walk = [&](Item item, int depth) {
            for (; item != nullptr; item = tree.GetNextSiblingItem(item)) {
                out += std::string(static_cast<std::size_t>(depth), ' ') +
                       tree.GetItemText(item).ToUtf8() + "\n";
                walk(tree.GetChildItem(item), depth + 1);
            }
        };
        walk(tree.GetRootItem(), 0);
        return out;
    }
};

TEST(GroupWalk, AWholeBranchLoadsDepthFirstAndOneLevelWaitsForItsItem) {
    Organisation org;
    org.children = {{u"", u"A"}, {u"", u"B"}, {u"A", u"A1"}, {u"A1", u"A1x"}, {u"B", u"B1"}};
    org.Load(nullptr, GroupDepth::kWholeBranch);
    EXPECT_EQ(org.Picture(), "A\n A1\n  A1x\nB\n B1\n");
    EXPECT_EQ(org.asked, (std::vector<std::string>{"", "A", "A1", "A1x", "B", "B1"}));

    Organisation lazy;
    lazy.children = org.children;
    lazy.Load(nullptr, GroupDepth::kOneLevel);
    EXPECT_EQ(lazy.Picture(), "A\nB\n");
    lazy.Load(lazy.tree.Find({u"A"}), GroupDepth::kOneLevel);
    EXPECT_EQ(lazy.Picture(), "A\n A1\nB\n");
    EXPECT_EQ(lazy.asked, (std::vector<std::string>{"", "A"}));
}

TEST(GroupWalk, AGroupNamingItsItemOrAnAncestorIsLeftOutElsewhereItIsShown) {
    struct Case {
        const char* what;
        std::multimap<std::u16string, std::u16string> children;
        const char* picture;
    };
    const Case kCases[] = {
        {"a group under itself", {{u"", u"A"}, {u"A", u"a"}}, "A\n"},
        {"a loop of two", {{u"", u"A"}, {u"A", u"B"}, {u"B", u"A"}}, "A\n B\n"},
        {"a loop below the top",
         {{u"", u"A"}, {u"A", u"B"}, {u"B", u"C"}, {u"C", u"B"}},
         "A\n B\n  C\n"},
        {"one group under two parents",
         {{u"", u"A"}, {u"", u"B"}, {u"A", u"S"}, {u"B", u"S"}},
         "A\n S\nB\n S\n"},
        {"the same name in two branches", {{u"", u"A"}, {u"", u"B"}, {u"A", u"B"}}, "A\n B\nB\n"},
    };
    for (const Case& c : kCases) {
        for (GroupDepth depth : {GroupDepth::kWholeBranch, GroupDepth::kOneLevel}) {
            Organisation org;
            org.children = c.children;
            org.Load(nullptr, depth);
            // A level at a time: open every item shown, as a user would, until nothing is new.
            for (std::size_t shown = 0;
                 depth == GroupDepth::kOneLevel && shown != org.asked.size();) {
                shown = org.asked.size();
                std::vector<Item> items;
                std::function<void(Item)> collect = [&](Item item) {
                    for (; item != nullptr; item = org.tree.GetNextSiblingItem(item)) {
                        if (!org.tree.GetChildItem(item) &&
                            !CPlainGroupTree::AsNode(item)->expanded)
                            items.push_back(item);
                        collect(org.tree.GetChildItem(item));
                    }
                };
                collect(org.tree.GetRootItem());
                for (Item item : items) {
                    org.tree.Expand(item);  // opened once
                    org.Load(item, depth);
                }
            }
            EXPECT_EQ(org.Picture(), c.picture) << c.what;
        }
    }
}

TEST(GroupWalk, AnItemWithoutAGroupIsNoAncestorAndAFailedRequestKeepsWhatCameBefore) {
    // The select-users windows' root "Organizations" (data -1) above the top groups.
    Organisation org;
    org.children = {{u"", u"Organizations"}, {u"", u"B"}, {u"B", u"B1"}, {u"B", u"B2"}};
    const Item root = org.tree.InsertItem(nullptr, u"Organizations", -1);
    org.Load(root, GroupDepth::kWholeBranch);
    EXPECT_EQ(org.Picture(), "Organizations\n Organizations\n B\n  B1\n  B2\n");

    Organisation failing;
    failing.children = org.children;
    failing.failOn = "B";
    const Item top = failing.tree.InsertItem(nullptr, u"Organizations", -1);
    EXPECT_THROW(failing.Load(top, GroupDepth::kWholeBranch), std::runtime_error);
    EXPECT_EQ(failing.Picture(), "Organizations\n Organizations\n B\n");
}

}  // namespace
}  // namespace zintab
