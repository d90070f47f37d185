// The organisation control's group tree without its window: the group table that item data
// indexes, the depth-first load of child groups (the walk of ui/core/GroupWalk.h over the table),
// the expansion walk after a reload, the search of an item by group name and the drop test. The
// walks run over zintab::CGroupTreeAccess, which the tree widget implements over its items and
// zintab::CPlainGroupTree over plain nodes.
//
// Thread safety: used on the user-interface thread only.
#pragma once

#include <functional>

#include "foundation/client/Group.h"
#include "platform/text/String.h"
#include "ui/core/GroupWalk.h"

namespace organization {

using zintab::CGroupTreeAccess;
using zintab::CPlainGroupTree;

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

// Adds the child groups of `item`'s group, depth first, one fetch per group, under the loop rule
// of ui/core/GroupWalk.h.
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

}  // namespace organization
