// A group tree's items on a QTreeWidget as the group walks see them (ui/core/GroupWalk.h): an
// item's text is its column 0, its data the integer it holds in `role`. InsertItem makes a plain
// item with both; a tree that wants icons or flags on its items overrides it.
//
// Everything here runs on the GUI thread.
#pragma once

#include <QTreeWidget>

#include "ui/core/GroupWalk.h"

namespace zintab {

class CTreeWidgetAccess : public CGroupTreeAccess {
public:
    CTreeWidgetAccess(QTreeWidget& tree, int role) : m_tree(tree), m_role(role) {}

    static QTreeWidgetItem* AsItem(Item item) { return static_cast<QTreeWidgetItem*>(item); }

    Item GetRootItem() const override;
    Item GetParentItem(Item item) const override;
    Item GetChildItem(Item item) const override;
    Item GetNextSiblingItem(Item item) const override;
    CString GetItemText(Item item) const override;
    int GetItemData(Item item) const override;
    void Expand(Item item) override;
    Item InsertItem(Item parent, const CString& label, int data) override;

private:
    QTreeWidget& m_tree;
    int m_role;
};

}  // namespace zintab
