// The organisation control's group tree without its window: the group table that item data
// indexes, the depth-first load of child groups, the expansion walk after a reload, the search of
// an item by group name and the drop test. The walks run over CGroupTreeAccess, which the tree
// widget implements over its items and CPlainGroupTree over plain nodes.
//
// Thread safety: used on the user-interface thread only.
#pragma once

#include <functional>
#include <memory>
#include <vector>

#include "foundation/client/Group.h"
#include "platform/text/String.h"

namespace organization {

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

// The groups the items show; an item's data is its record's index. Records replaced by a rename
// or an edit stay until the next reload.
class CGroupTable {
public:
    int Add(const tessaron::client::CGroup& group) { return m_groups.Add(group); }
    // nullptr for an index outside the table.
    const tessaron::client::CGroup* Get(int index) const;
    // The first record of that name (ignoring case), -1 when none.
    int FindByName(const CString& name) const;
    void RemoveAll() { m_groups.RemoveAll(); }
    int GetSize() const { return m_groups.GetSize(); }

private:
    tessaron::client::CGroups m_groups;
};

// Fetches the direct child groups of a group, in the server's order (one request per call).
using ChildGroupsFetcher =
    std::function<void(const tessaron::client::CGroup& group, tessaron::client::CGroups* children)>;

// Appends the group to the table and adds its item as the last child of `parent`.
CGroupTreeAccess::Item InsertGroupItem(CGroupTreeAccess& tree, CGroupTable& table,
                                       CGroupTreeAccess::Item parent,
                                       const tessaron::client::CGroup& group);

// Adds the child groups of `item`'s group, depth first, one fetch per group. A child that bears
// the name of its own group or of an ancestor is left out: the tree would be endless otherwise.
void LoadChildGroups(CGroupTreeAccess& tree, CGroupTable& table, CGroupTreeAccess::Item item,
                     const ChildGroupsFetcher& fetch);

// Expands from `item`: itself, then its first child, else its next sibling, else its parent's
// next sibling. It climbs one level at most, so a branch after a deeper branch that ends without
// further siblings stays collapsed.
void ExpandWalk(CGroupTreeAccess& tree, CGroupTreeAccess::Item item);

// The item of the first table record that bears the group's name (ignoring case), searched depth
// first from the first root item; nullptr when there is none.
CGroupTreeAccess::Item FindGroupItem(const CGroupTreeAccess& tree, const CGroupTable& table,
                                     const CString& groupName);

// Whether a group named `dragged` may be dropped on `target`: there must be a target, and neither
// it nor any of its ancestors may bear the dragged name (ignoring case).
bool CanDropOn(const CGroupTreeAccess& tree, CGroupTreeAccess::Item target, const CString& dragged);

// Drags travel between controls connected to the same server (names compared ignoring case).
bool SameServer(const CString& dragServer, const CString& ownServer);

// A tree of plain nodes, for the walks without a window (tests and benchmarks).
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

}  // namespace organization
