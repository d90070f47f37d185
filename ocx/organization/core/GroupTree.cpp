/*
 * Ties tree items to group records through the item data, which holds the record's index in the
 * table. Loading fetches the children of an item's group, appends each to the table and inserts
 * its item. A search goes the other way, from a name to an index and from there to the item that
 * carries it. Indexes stay valid as the table grows, while pointers from Get may not, so a record
 * is copied before the table can change.
 */
#include "ocx/organization/core/GroupTree.h"

namespace organization {

using tessaron::client::CGroup;
using tessaron::client::CGroups;
using Item = CGroupTreeAccess::Item;

const CGroup* CGroupTable::Get(int index) const {
    return index >= 0 && index < m_groups.GetSize() ? &m_groups[index] : nullptr;
}

int CGroupTable::FindByName(const CString& name) const {
    for (int i = 0; i < m_groups.GetSize(); ++i)
        if (m_groups[i].GROUP_Name.CompareNoCase(name) == 0) return i;
    return -1;
}

// The argument table.Add(group) is evaluated before InsertItem runs, so the record exists by the
// time the item that points at it appears.
Item InsertGroupItem(CGroupTreeAccess& tree, CGroupTable& table, Item parent, const CGroup& group) {
    return tree.InsertItem(parent, group.GROUP_Name, table.Add(group));
}

void LoadChildGroups(CGroupTreeAccess& tree, CGroupTable& table, Item item,
                     const ChildGroupsFetcher& fetch) {
    const auto children = [&](Item parent) {
        CGroups groups;
        // An item whose data names no record has no group to ask for: nothing is fetched and it
        // gets no children.
        if (const CGroup* own = table.Get(tree.GetItemData(parent))) {
            const CGroup group = *own;  // the table grows while the children go in
            fetch(group, &groups);
        }
        return groups;
    };
    const auto insert = [&](Item parent, const CGroup& child) {
        return InsertGroupItem(tree, table, parent, child);
    };
    zintab::LoadChildGroups(tree, item, children, insert, zintab::GroupDepth::kWholeBranch);
}

// The walk is not confined to the branch of `item`: a start without children goes on to its next
// sibling.
void ExpandWalk(CGroupTreeAccess& tree, Item item) {
    while (item != nullptr) {
        tree.Expand(item);
        if (Item child = tree.GetChildItem(item)) {
            item = child;
        } else if (Item next = tree.GetNextSiblingItem(item)) {
            item = next;
        } else {
            Item parent = tree.GetParentItem(item);
            // Without a parent, or without a next sibling of it, the item becomes null and the
            // loop ends.
            item = parent != nullptr ? tree.GetNextSiblingItem(parent) : nullptr;
        }
    }
}

namespace {

// Goes along the siblings and descends into each item's children before the next sibling. A null
// item, as for an item without children, ends the descent. The recursion is as deep as the tree.
Item FindByData(const CGroupTreeAccess& tree, Item item, int data) {
    for (; item != nullptr; item = tree.GetNextSiblingItem(item)) {
        if (tree.GetItemData(item) == data) return item;
        if (Item found = FindByData(tree, tree.GetChildItem(item), data)) return found;
    }
    return nullptr;
}

}  // namespace

Item FindGroupItem(const CGroupTreeAccess& tree, const CGroupTable& table,
                   const CString& groupName) {
    const int index = table.FindByName(groupName);
    // Stops here for an unknown name, since -1 would otherwise be searched for as item data.
    if (index < 0) return nullptr;
    return FindByData(tree, tree.GetRootItem(), index);
}

// The null test comes first, so the path is walked only from a real item. Refusing a name found on
// the path keeps a group from landing below itself: A cannot go onto its descendant A1x, but A2
// may go onto its own parent A.
bool CanDropOn(const CGroupTreeAccess& tree, Item target, const CString& dragged) {
    return target != nullptr && !dragged.IsEmpty() &&
           !zintab::ShowsGroupOnPath(tree, target, dragged);
}

bool SameServer(const CString& dragServer, const CString& ownServer) {
    return dragServer.CompareNoCase(ownServer) == 0;
}

}  // namespace organization
