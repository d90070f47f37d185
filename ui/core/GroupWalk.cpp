/*
 * Answers whether a name is already shown between an item and its root, and keeps a plain tree
 * that can be asked that question. Item handles are raw node pointers. Each node is owned by its
 * parent's children vector, or by m_roots for a root, so a handle survives the insertion of
 * siblings but not DeleteAll.
 */
#include "ui/core/GroupWalk.h"

namespace zintab {

using Item = CGroupTreeAccess::Item;

bool ShowsGroupOnPath(const CGroupTreeAccess& tree, Item item, const CString& name) {
    // An item with negative data is passed over, not a stop: the climb goes on to its parent.
    for (Item up = item; up != nullptr; up = tree.GetParentItem(up))
        if (tree.GetItemData(up) >= 0 && tree.GetItemText(up).CompareNoCase(name) == 0) return true;
    return false;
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
    // The bound keeps the last sibling out of the search, so it ends in nullptr. Each call
    // searches from the front, so stepping through a level of n siblings takes quadratic time.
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
    // A null parent stays null here, and Siblings later reads that as "look in m_roots".
    node->parent = AsNode(parent);
    node->label = label;
    node->data = data;
    // Taken before the move below, which leaves `node` empty.
    Node* raw = node.get();
    (parent != nullptr ? AsNode(parent)->children : m_roots).push_back(std::move(node));
    return raw;
}

Item CPlainGroupTree::Find(std::initializer_list<const char16_t*> path) const {
    const std::vector<std::unique_ptr<Node>>* level = &m_roots;
    Node* found = nullptr;
    for (const char16_t* label : path) {
        // Cleared at each level, so a miss deeper down does not return the parent. Among siblings
        // with equal labels the last one wins.
        found = nullptr;
        for (const auto& node : *level)
            if (node->label == CString(label)) found = node.get();
        if (found == nullptr) return nullptr;
        level = &found->children;
    }
    return found;
}

}  // namespace zintab
