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

Item InsertGroupItem(CGroupTreeAccess& tree, CGroupTable& table, Item parent, const CGroup& group) {
    return tree.InsertItem(parent, group.GROUP_Name, table.Add(group));
}

void LoadChildGroups(CGroupTreeAccess& tree, CGroupTable& table, Item item,
                     const ChildGroupsFetcher& fetch) {
    const CGroup* own = table.Get(tree.GetItemData(item));
    if (own == nullptr) return;
    const CGroup group = *own;  // the table grows below
    CGroups children;
    fetch(group, &children);
    for (const CGroup& child : children) {
        bool cycle = false;
        for (Item up = item; up != nullptr && !cycle; up = tree.GetParentItem(up))
            cycle = tree.GetItemText(up).CompareNoCase(child.GROUP_Name) == 0;
        if (cycle) continue;
        LoadChildGroups(tree, table, InsertGroupItem(tree, table, item, child), fetch);
    }
}

void ExpandWalk(CGroupTreeAccess& tree, Item item) {
    while (item != nullptr) {
        tree.Expand(item);
        if (Item child = tree.GetChildItem(item)) {
            item = child;
        } else if (Item next = tree.GetNextSiblingItem(item)) {
            item = next;
        } else {
            Item parent = tree.GetParentItem(item);
            item = parent != nullptr ? tree.GetNextSiblingItem(parent) : nullptr;
        }
    }
}

namespace {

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
    if (index < 0) return nullptr;
    return FindByData(tree, tree.GetRootItem(), index);
}

bool CanDropOn(const CGroupTreeAccess& tree, Item target, const CString& dragged) {
    if (target == nullptr || dragged.IsEmpty()) return false;
    for (Item up = target; up != nullptr; up = tree.GetParentItem(up))
        if (tree.GetItemText(up).CompareNoCase(dragged) == 0) return false;
    return true;
}

bool SameServer(const CString& dragServer, const CString& ownServer) {
    return dragServer.CompareNoCase(ownServer) == 0;
}

// ---------------------------------------------------------------------------------------------
const std::vector<std::unique_ptr<CPlainGroupTree::Node>>& CPlainGroupTree::Siblings(
    const Node* node) const {
    return node->parent != nullptr ? node->parent->children : m_roots;
}

Item CPlainGroupTree::GetRootItem() const {
    return m_roots.empty() ? nullptr : m_roots.front().get();
}

Item CPlainGroupTree::GetParentItem(Item item) const {
    return AsNode(item)->parent;
}

Item CPlainGroupTree::GetChildItem(Item item) const {
    const Node* node = AsNode(item);
    return node->children.empty() ? nullptr : node->children.front().get();
}

Item CPlainGroupTree::GetNextSiblingItem(Item item) const {
    const Node* node = AsNode(item);
    const auto& siblings = Siblings(node);
    for (std::size_t i = 0; i + 1 < siblings.size(); ++i)
        if (siblings[i].get() == node) return siblings[i + 1].get();
    return nullptr;
}

CString CPlainGroupTree::GetItemText(Item item) const {
    return AsNode(item)->label;
}

int CPlainGroupTree::GetItemData(Item item) const {
    return AsNode(item)->data;
}

void CPlainGroupTree::Expand(Item item) {
    AsNode(item)->expanded = true;
}

Item CPlainGroupTree::InsertItem(Item parent, const CString& label, int data) {
    auto node = std::make_unique<Node>();
    node->parent = AsNode(parent);
    node->label = label;
    node->data = data;
    Node* raw = node.get();
    (parent != nullptr ? AsNode(parent)->children : m_roots).push_back(std::move(node));
    return raw;
}

Item CPlainGroupTree::Find(std::initializer_list<const char16_t*> path) const {
    const std::vector<std::unique_ptr<Node>>* level = &m_roots;
    Node* found = nullptr;
    for (const char16_t* label : path) {
        found = nullptr;
        for (const auto& node : *level)
            if (node->label == CString(label)) found = node.get();
        if (found == nullptr) return nullptr;
        level = &found->children;
    }
    return found;
}

}  // namespace organization
