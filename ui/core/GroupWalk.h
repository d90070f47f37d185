// The group-tree walk that every picture of the organisation shares: the organisation control's
// tree, the select-users windows and the browser's user picker. It knows a tree only through
// CGroupTreeAccess and fetches nothing itself: the caller's fetch asks the server for the groups
// under a group, and its insert makes the item. CPlainGroupTree is such a tree of plain nodes.
//
// The loop rule: a group is not shown under an item that shows a group of the same name (ignoring
// case), nor under any of that item's descendants, so an organisation whose groups name one
// another as parents does not make an endless tree. A group found under two parents is shown
// under both. Items whose data is negative show no group (a picker's "Organizations" root).
//
// Standard C++ and platform/text only: the browser's module is built from this file too.
// Thread safety: used on the user-interface thread only.
#pragma once

#include <initializer_list>
#include <memory>
#include <vector>

#include "platform/text/String.h"

namespace zintab {

// One tree's items as the walks see them. An item is an opaque handle; nullptr is "no item".
class CGroupTreeAccess {
public:
    using Item = void*;
    virtual ~CGroupTreeAccess() = default;
    virtual Item GetRootItem() const = 0;
    virtual Item GetParentItem(Item item) const = 0;
    virtual Item GetChildItem(Item item) const = 0;
    virtual Item GetNextSiblingItem(Item item) const = 0;
    virtual CString GetItemText(Item item) const = 0;
    virtual int GetItemData(Item item) const = 0;
    virtual void Expand(Item item) = 0;
    // Adds an item as the last child of `parent` (nullptr: a root item).
    virtual Item InsertItem(Item parent, const CString& label, int data) = 0;
};

// Whether `item` or one of its ancestors shows a group named `name` (ignoring case); false for
// nullptr.
bool ShowsGroupOnPath(const CGroupTreeAccess& tree, CGroupTreeAccess::Item item,
                      const CString& name);

// A group's name as the walk compares it: a name, or a group record's GROUP_Name.
inline const CString& GroupName(const CString& name) {
    return name;
}
template <class Group>
const CString& GroupName(const Group& group) {
    return group.GROUP_Name;
}

// How far one load goes: the groups right under the item, or its whole branch, depth first.
enum class GroupDepth { kOneLevel, kWholeBranch };

// Adds the groups under `item` (nullptr: the top groups) as its last children, in the order
// `fetch(item)` gives them (one request per call), leaving out those the loop rule refuses;
// `insert(item, group)` makes one and returns its item. With kWholeBranch each new item's groups
// follow at once, depth first. A fetch's exception goes on; what was inserted before it stays.
template <class Fetch, class Insert>
void LoadChildGroups(const CGroupTreeAccess& tree, CGroupTreeAccess::Item item, const Fetch& fetch,
                     const Insert& insert, GroupDepth depth) {
    const auto children = fetch(item);
    for (const auto& child : children) {
        if (ShowsGroupOnPath(tree, item, GroupName(child))) continue;
        const CGroupTreeAccess::Item added = insert(item, child);
        if (depth == GroupDepth::kWholeBranch) LoadChildGroups(tree, added, fetch, insert, depth);
    }
}

// A tree of plain nodes: the browser picker's picture of what it shows, and the walks' trees in
// tests and benchmarks.
class CPlainGroupTree : public CGroupTreeAccess {
public:
    struct Node {
        Node* parent = nullptr;
        std::vector<std::unique_ptr<Node>> children;
        CString label;
        int data = -1;
        bool expanded = false;
    };

    Item GetRootItem() const override;
    Item GetParentItem(Item item) const override;
    Item GetChildItem(Item item) const override;
    Item GetNextSiblingItem(Item item) const override;
    CString GetItemText(Item item) const override;
    int GetItemData(Item item) const override;
    void Expand(Item item) override;
    Item InsertItem(Item parent, const CString& label, int data) override;

    static Node* AsNode(Item item) { return static_cast<Node*>(item); }
    // The item at a path of labels from the root ("A", "B" ...); nullptr when there is none.
    Item Find(std::initializer_list<const char16_t*> path) const;
    void DeleteAll() { m_roots.clear(); }

private:
    const std::vector<std::unique_ptr<Node>>& Siblings(const Node* node) const;
    std::vector<std::unique_ptr<Node>> m_roots;
};

}  // namespace zintab
