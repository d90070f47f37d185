/*
 * Answers tree walks by casting the walker's item handles back to QTreeWidgetItem, with no check
 * of what they point to. A null result marks the end of a walk, so a caller tests it before
 * passing it on: InsertItem alone takes a null item, as the sign for a new top-level one.
 */
#include "ui/TreeWidgetAccess.h"

#include "ui/Zintab.h"

namespace zintab {

using Item = CGroupTreeAccess::Item;

Item CTreeWidgetAccess::GetRootItem() const {
    return m_tree.topLevelItemCount() > 0 ? m_tree.topLevelItem(0) : nullptr;
}

Item CTreeWidgetAccess::GetParentItem(Item item) const {
    return AsItem(item)->parent();
}

Item CTreeWidgetAccess::GetChildItem(Item item) const {
    return AsItem(item)->childCount() > 0 ? AsItem(item)->child(0) : nullptr;
}

// A top-level item has no parent, so its position comes from the tree instead. The last of three
// has i = 2, and 3 < 3 fails, which gives nullptr.
Item CTreeWidgetAccess::GetNextSiblingItem(Item item) const {
    QTreeWidgetItem* it = AsItem(item);
    QTreeWidgetItem* parent = it->parent();
    if (parent != nullptr) {
        const int i = parent->indexOfChild(it);
        return i + 1 < parent->childCount() ? parent->child(i + 1) : nullptr;
    }
    const int i = m_tree.indexOfTopLevelItem(it);
    return i + 1 < m_tree.topLevelItemCount() ? m_tree.topLevelItem(i + 1) : nullptr;
}

CString CTreeWidgetAccess::GetItemText(Item item) const {
    return FromQString(AsItem(item)->text(0));
}

int CTreeWidgetAccess::GetItemData(Item item) const {
    return AsItem(item)->data(0, m_role).toInt();
}

void CTreeWidgetAccess::Expand(Item item) {
    AsItem(item)->setExpanded(true);
}

Item CTreeWidgetAccess::InsertItem(Item parent, const CString& label, int data) {
    auto* item =
        parent != nullptr ? new QTreeWidgetItem(AsItem(parent)) : new QTreeWidgetItem(&m_tree);
    item->setText(0, ToQString(label));
    item->setData(0, m_role, data);
    return item;
}

}  // namespace zintab
