/*
 * Turns a workflow's stored nodes and links into shapes that can be edited, and turns them back
 * into records for saving. Load goes from the connection through BuildShapes, Save from Validate
 * through BuildDefinition to the connection. The two arrays own their shapes, while links refer to
 * nodes by plain pointer, so code that empties or replaces both handles the links first. Shapes
 * are looked up by address, and an index is good only until the next removal or reordering. The
 * loaded flag is set by a successful Load alone, and Save depends on it.
 */
#include "ocx/designer/core/FlowDocument.h"

#include <string>
#include <unordered_map>
#include <unordered_set>

#include "ocx/designer/core/DesignerTexts.h"

namespace daskin {

namespace {

// Compares addresses without reading through the pointer, so a pointer whose shape was already
// deleted, as one listed twice in a selection, is simply not found.
template <class T>
int IndexIn(const std::vector<std::unique_ptr<T>>& items, const T* item) {
    for (std::size_t i = 0; i < items.size(); ++i)
        if (items[i].get() == item) return static_cast<int>(i);
    return -1;
}

template <class T>
void MoveItemToFront(std::vector<std::unique_ptr<T>>& items, int i) {
    // Index 0 is already in front, so it leaves here together with the indexes out of range.
    if (i <= 0 || i >= static_cast<int>(items.size())) return;
    std::unique_ptr<T> item = std::move(items[static_cast<std::size_t>(i)]);
    // The move left an empty pointer at i; erasing it before the insert keeps null entries out of
    // the array. With A, B, C and i = 2 the result is C, A, B: the others keep their order.
    items.erase(items.begin() + i);
    items.insert(items.begin(), std::move(item));
}

template <class T>
T* ItemAt(const std::vector<std::unique_ptr<T>>& items, int i) {
    if (i < 0 || i >= static_cast<int>(items.size())) return nullptr;
    return items[static_cast<std::size_t>(i)].get();
}

// The rest of a name read as a signed decimal number: leading white space and a sign allowed,
// reading stops at the first non-digit, no digits read as 0.
long long ReadNumber(std::u16string_view s) {
    std::size_t i = 0;
    while (i < s.size() && (s[i] == u' ' || (s[i] >= u'\t' && s[i] <= u'\r'))) ++i;
    bool negative = false;
    // The sign is consumed even when no digit follows, so "-" alone gives 0.
    if (i < s.size() && (s[i] == u'+' || s[i] == u'-')) negative = s[i++] == u'-';
    long long value = 0;
    for (; i < s.size() && s[i] >= u'0' && s[i] <= u'9'; ++i) {
        value = value * 10 + (s[i] - u'0');
        // Clamping after each digit keeps the next multiplication by ten far inside long long,
        // however many digits the name has.
        if (value > 0x7FFFFFFF) value = 0x7FFFFFFF;
    }
    return negative ? -value : value;
}

// RemapNodeLinks asks this to decide whether a timeout link may stay. All three conditions must
// hold, so switching NODE_EP_Enable off or changing NODE_EP_ProcType is enough to lose the port.
BOOL HasTimeoutPort(const CFlowNode& node) {
    const CNode& n = node.m_node;
    return n.NODE_NodeType == 2 && n.NODE_EP_Enable != 0 && n.NODE_EP_ProcType == 3 ? TRUE : FALSE;
}

// The first rectangle is taken as it is; joining it with the caller's still unset area would let
// that default rectangle influence the result.
void Unite(CRect* area, bool* first, const CRect& r) {
    if (*first) {
        *area = r;
        *first = false;
    } else {
        area->UnionRect(*area, r);
    }
}

}  // namespace

// CFlowNodeArray

int CFlowNodeArray::Add(const CFlowNode& node) {
    // The copy is made by node type and not by the class of the argument, so a plain CFlowNode
    // passed in is stored as the class that belongs to its type. The caller keeps its own object.
    std::unique_ptr<CFlowNode> copy = MakeNodeOfType(node);
    if (!copy) return -1;
    m_items.push_back(std::move(copy));
    return GetCount() - 1;
}

CFlowNodeArray& CFlowNodeArray::Append(const CFlowNodeArray& other) {
    m_items.reserve(m_items.size() + other.m_items.size());
    // The result of Add is ignored: a node whose type has no class is skipped, and the nodes after
    // it move up one index.
    for (const auto& node : other.m_items) Add(*node);
    return *this;
}

CFlowNodeArray& CFlowNodeArray::Copy(const CFlowNodeArray& other) {
    // Without this test RemoveAll would empty the source before it could be copied.
    if (this == &other) return *this;
    RemoveAll();
    return Append(other);
}

CFlowNode* CFlowNodeArray::GetAt(int i) const {
    return ItemAt(m_items, i);
}
int CFlowNodeArray::IndexOf(const CFlowNode* node) const {
    return IndexIn(m_items, node);
}
void CFlowNodeArray::MoveToFront(int i) {
    MoveItemToFront(m_items, i);
}

void CFlowNodeArray::RemoveAt(int i) {
    if (i < 0 || i >= GetCount()) return;
    // Erasing destroys the node. Links that still point to it are not touched here; DeleteItems
    // removes those.
    m_items.erase(m_items.begin() + i);
}

int CFlowNodeArray::FindByName(const CString& name, int start) const {
    // Validate passes the index after the current node as start to look for later namesakes only.
    // A start beyond the end finds nothing.
    for (int i = start < 0 ? 0 : start; i < GetCount(); ++i)
        if (m_items[static_cast<std::size_t>(i)]->m_node == name) return i;
    return -1;
}

// Takes one more than the highest number found behind the prefix and does not fill gaps: Proc1 and
// Proc7 give Proc8. Numbering starts at 1 when no name counts.
CString CFlowNodeArray::MakeUniqueNodeName(const CString& prefix) const {
    long long number = 1;
    const std::u16string_view p = prefix.View();
    for (const auto& node : m_items) {
        const std::u16string_view name = node->GetName().View();
        if (name.size() < p.size() || name.substr(0, p.size()) != p) continue;
        // A remainder without digits reads as 0 and a negative one stays below 1, so neither
        // "Process" nor "Proc-3" raises the number for "Proc".
        const long long value = ReadNumber(name.substr(p.size()));
        if (value >= number) number = value + 1;
    }
    CString result = prefix;
    result += CString::FromUtf8(std::to_string(number));
    return result;
}

// CFlowLinkArray

int CFlowLinkArray::Add(const CFlowLink& link) {
    // The copied link still points to the same nodes as the original, so a link brought in from
    // another document has to be re-pointed, as Assign does.
    m_items.push_back(std::make_unique<CFlowLink>(link));
    return GetCount() - 1;
}

CFlowLinkArray& CFlowLinkArray::Append(const CFlowLinkArray& other) {
    m_items.reserve(m_items.size() + other.m_items.size());
    for (const auto& link : other.m_items) Add(*link);
    return *this;
}

CFlowLinkArray& CFlowLinkArray::Copy(const CFlowLinkArray& other) {
    if (this == &other) return *this;
    RemoveAll();
    return Append(other);
}

CFlowLink* CFlowLinkArray::GetAt(int i) const {
    return ItemAt(m_items, i);
}
int CFlowLinkArray::IndexOf(const CFlowLink* link) const {
    return IndexIn(m_items, link);
}
void CFlowLinkArray::MoveToFront(int i) {
    MoveItemToFront(m_items, i);
}

void CFlowLinkArray::RemoveAt(int i) {
    if (i < 0 || i >= GetCount()) return;
    m_items.erase(m_items.begin() + i);
}

int CFlowLinkArray::FindLink(const CFlowNode* source, int port, const CFlowNode* target) const {
    // The source is needed to translate the port, so null ends the search here. A null target is
    // allowed and matches a link that has none.
    if (source == nullptr) return -1;
    // Links store the action index and not the port number, so the port is translated once before
    // the comparison.
    const int action = source->PortToActionIndex(port);
    for (int i = 0; i < GetCount(); ++i) {
        const CFlowLink& l = *m_items[static_cast<std::size_t>(i)];
        if (l.m_pSource == source && l.m_nAction == action && l.m_pTarget == target) return i;
    }
    return -1;
}

// CFlowDocument

void CFlowDocument::Clear() {
    m_links.RemoveAll();
    m_nodes.RemoveAll();
    m_bLoaded = FALSE;
}

BOOL CFlowDocument::Load(const CWorkflow& workflow, const ConnectionOpener& open,
                         CFlowReporter& reporter) {
    Clear();
    // Only the base part and the two lists are taken over. This happens before the connection is
    // opened, so after a failed load m_workflow already describes the requested workflow.
    static_cast<CBWorkflow&>(m_workflow) = workflow;
    m_workflow.m_Nodes = workflow.m_Nodes;
    m_workflow.m_Links = workflow.m_Links;
    try {
        CBPConnection connection = open();
        CNodes nodes;
        CLinks links;
        // The inner handler closes the connection for every kind of exception and passes it on.
        // The outer one reports CBPException only; others leave Load with the document still
        // marked not loaded.
        try {
            m_workflow.LoadFlowDefine(connection, &nodes, &links);
        } catch (...) {
            connection.Close();
            throw;
        }
        connection.Close();
        // Runs after the connection is closed, as the shapes are built from the fetched records
        // alone.
        BuildShapes(nodes, links);
    } catch (const CBPException& e) {
        // Clears again because the exception may come after some shapes were built.
        Clear();
        reporter.ReportError(e);
        return FALSE;
    }
    m_bLoaded = TRUE;
    return TRUE;
}

BOOL CFlowDocument::Save(const ConnectionOpener& open, CFlowReporter& reporter) {
    if (!m_bLoaded) {
        reporter.ShowWarning(LoadDesignerText(text::kNothingLoaded));
        return FALSE;
    }
    // The checks and the building of the records come before the opener is called, so a refused
    // save never opens a connection.
    if (!Validate(reporter)) return FALSE;
    CNodes nodes;
    CLinks links;
    BuildDefinition(&nodes, &links);
    try {
        CBPConnection connection = open();
        try {
            m_workflow.SaveFlowDefine(connection, nodes, links);
        } catch (...) {
            connection.Close();
            throw;
        }
        connection.Close();
    } catch (const CBPException& e) {
        reporter.ReportError(e);
        // The shapes and the loaded flag stay as they were, so the user can try to save again.
        return FALSE;
    }
    return TRUE;
}

BOOL CFlowDocument::Validate(CFlowReporter& reporter) const {
    // Having no start node is accepted; only a second one is refused. At most one warning is shown
    // per call, with the start nodes checked before the names.
    int starts = 0;
    for (int i = 0; i < m_nodes.GetCount(); ++i)
        if (m_nodes.GetAt(i)->m_node.IsStartNode()) ++starts;
    if (starts > 1) {
        reporter.ShowWarning(LoadDesignerText(text::kTwoStartNodes));
        return FALSE;
    }
    for (int i = 0; i < m_nodes.GetCount(); ++i) {
        const CString& name = m_nodes.GetAt(i)->GetName();
        // Searching from i + 1 keeps a node from matching itself. The message carries the spelling
        // of the earlier node: for x, b, b, X it names "x".
        if (m_nodes.FindByName(name, i + 1) >= 0) {
            CString message;
            message.Format(LoadDesignerText(text::kDuplicateName), name);
            reporter.ShowWarning(message);
            return FALSE;
        }
    }
    return TRUE;
}

void CFlowDocument::BuildShapes(const CNodes& nodes, const CLinks& links) {
    m_links.RemoveAll();
    m_nodes.RemoveAll();
    // A node whose type has no class is dropped by Add, which is why the name table is filled from
    // the shapes and not from the records.
    for (const tessaron::client::CNode& node : nodes) m_nodes.Add(CFlowNode(node));
    // The first node of each name, as FindByName finds it, without a walk per link.
    std::unordered_map<std::u16string, CFlowNode*> byName;
    byName.reserve(static_cast<std::size_t>(m_nodes.GetCount()));
    for (int i = 0; i < m_nodes.GetCount(); ++i) {
        CString key = m_nodes.GetAt(i)->GetName();
        // emplace leaves an existing key alone, so of several nodes with one name the topmost gets
        // the links. The key is lowered in a copy because MakeLower changes the string it is
        // called on.
        byName.emplace(key.MakeLower().Str(), m_nodes.GetAt(i));
    }
    const auto find = [&byName](const CString& name) -> CFlowNode* {
        CString key = name;
        auto it = byName.find(key.MakeLower().Str());
        return it == byName.end() ? nullptr : it->second;
    };
    for (const tessaron::client::CLink& link : links) {
        CFlowLink shape;
        // A link that cannot be attached, for instance because its action or target node does not
        // exist, is left out and the rest still load.
        if (shape.LoadFromLink(link, find)) m_links.Add(shape);
    }
}

void CFlowDocument::BuildDefinition(CNodes* nodes, CLinks* links) const {
    nodes->RemoveAll();
    links->RemoveAll();
    // Records are written in array order, so the stacking order of the shapes is also their order
    // in the definition.
    for (int i = 0; i < m_nodes.GetCount(); ++i) nodes->Add(m_nodes.GetAt(i)->m_node);
    for (int i = 0; i < m_links.GetCount(); ++i) {
        tessaron::client::CLink link;
        m_links.GetAt(i)->SaveToLink(link);
        links->Add(link);
    }
}

CFlowDocument& CFlowDocument::Assign(const CFlowDocument& other) {
    if (this == &other) return *this;
    // The copied links point into the other document until the loop below re-points them. The
    // workflow record and the loaded flag are not copied.
    m_links.Copy(other.m_links);
    m_nodes.Copy(other.m_nodes);
    // Maps each original node to its index, which is also the index of its copy as long as Add
    // accepts every node's type.
    std::unordered_map<const CFlowNode*, int> position;
    position.reserve(static_cast<std::size_t>(other.m_nodes.GetCount()));
    for (int i = 0; i < other.m_nodes.GetCount(); ++i) position[other.m_nodes.GetAt(i)] = i;
    auto copyOf = [&](const CFlowNode* node) -> CFlowNode* {
        auto it = position.find(node);
        return it == position.end() ? nullptr : m_nodes.GetAt(it->second);
    };
    for (int i = 0; i < m_links.GetCount(); ++i) {
        CFlowLink* link = m_links.GetAt(i);
        link->m_pSource = copyOf(link->m_pSource);
        link->m_pTarget = copyOf(link->m_pTarget);
    }
    return *this;
}

// The edited actions must already be stored in the node, because the map's new positions are
// checked against them. With map {-1, 1, 0} links of action 0 go, action 1 stays and action 2
// becomes 0.
int CFlowDocument::RemapNodeLinks(CFlowNode* node, const int* map, int count) {
    int i = 0;
    while (i < m_links.GetCount()) {
        CFlowLink* link = m_links.GetAt(i);
        if (link->m_pSource != node) {
            ++i;
            continue;
        }
        const int k = link->m_nAction;
        bool keep;
        if (k == kTimeoutAction) {
            keep = HasTimeoutPort(*node);
        } else {
            const CActions& actions = node->m_node.m_Actions;
            keep = k >= 0 && k < count && map[k] >= 0 && map[k] < actions.GetSize() &&
                   actions[map[k]].ACT_GotoEndAsReject == 0;
            if (keep) link->m_nAction = map[k];
        }
        if (!keep) {
            m_links.RemoveAt(i);
            // The next link has moved into position i, so i is not advanced.
            continue;
        }
        // A change of actions can shift the ports, so even a link that keeps its action index has
        // to be attached to its port again.
        link->OnSourceMoved();
        ++i;
    }
    return m_links.GetCount();
}

int CFlowDocument::DeleteItems(const CFlowNodePtrs& nodes, const CFlowLinkPtrs& links,
                               CRect* area) {
    CRect covered;
    bool first = true;
    int count = 0;
    std::unordered_set<const CFlowNode*> gone;
    for (CFlowNode* node : nodes) {
        const int i = m_nodes.IndexOf(node);
        if (i < 0) continue;
        // The rectangle has to be read before RemoveAt, which destroys the node.
        Unite(&covered, &first, node->GetBoundsRect());
        gone.insert(node);
        m_nodes.RemoveAt(i);
        ++count;
    }
    for (CFlowLink* link : links) {
        // Links the caller listed go first; those that also touch a deleted node are then no
        // longer there for the loop below and are counted once.
        const int i = m_links.IndexOf(link);
        if (i < 0) continue;
        Unite(&covered, &first, link->GetBoundingRect());
        m_links.RemoveAt(i);
        ++count;
    }
    // The links of deleted nodes: compared by identity only, the nodes are gone.
    for (int i = 0; i < m_links.GetCount();) {
        CFlowLink* link = m_links.GetAt(i);
        if (gone.count(link->m_pSource) || gone.count(link->m_pTarget)) {
            Unite(&covered, &first, link->GetBoundingRect());
            m_links.RemoveAt(i);
            ++count;
        } else {
            ++i;
        }
    }
    // When nothing was found this is a default CRect, so callers should look at the returned count
    // first.
    if (area) *area = covered;
    return count;
}

void CFlowDocument::GetInnerLinks(const CFlowNodePtrs& nodes, CFlowLinkPtrs& out) const {
    // Adds to the caller's list without emptying it. The set makes each endpoint test a single
    // lookup, whatever the size of the selection.
    const std::unordered_set<const CFlowNode*> set(nodes.begin(), nodes.end());
    for (int i = 0; i < m_links.GetCount(); ++i) {
        CFlowLink* link = m_links.GetAt(i);
        if (set.count(link->m_pSource) && set.count(link->m_pTarget)) out.push_back(link);
    }
}

void CFlowDocument::GetBoundaryLinks(const CFlowNodePtrs& nodes, CFlowLinkPtrs& out) const {
    const std::unordered_set<const CFlowNode*> set(nodes.begin(), nodes.end());
    for (int i = 0; i < m_links.GetCount(); ++i) {
        CFlowLink* link = m_links.GetAt(i);
        // True when exactly one end is selected; links with both or neither end in the set are
        // passed over.
        if ((set.count(link->m_pSource) != 0) != (set.count(link->m_pTarget) != 0))
            out.push_back(link);
    }
}

void CFlowDocument::GetBoundaryLinkStubs(const CFlowNodePtrs& nodes, CFlowLinkArray& out) const {
    out.RemoveAll();
    std::unordered_map<const CFlowNode*, int> position;
    // Positions are those in the caller's list and not in the document, so m_nDragNode indexes the
    // nodes being dragged.
    for (std::size_t i = 0; i < nodes.size(); ++i) position.emplace(nodes[i], static_cast<int>(i));
    for (int i = 0; i < m_links.GetCount(); ++i) {
        CFlowLink* link = m_links.GetAt(i);
        auto source = position.find(link->m_pSource);
        auto target = position.find(link->m_pTarget);
        if ((source != position.end()) == (target != position.end())) continue;
        CFlowLink* stub = out.GetAt(out.Add(*link));
        if (source != position.end()) {
            // The end at the selected node is detached and remembered by position, while the other
            // end stays attached to its document node.
            stub->m_pSource = nullptr;
            stub->m_nDragNode = source->second;
        } else {
            stub->m_pTarget = nullptr;
            stub->m_nDragNode = target->second;
        }
        // Set after the copy, since copying a link does not carry this member.
        stub->m_pDocLink = link;
    }
}

void CFlowDocument::GetNodesInRect(int left, int top, int right, int bottom,
                                   CFlowNodePtrs& out) const {
    const CRect rect(left, top, right, bottom);
    for (int i = 0; i < m_nodes.GetCount(); ++i)
        if (m_nodes.GetAt(i)->IsInsideRect(rect)) out.push_back(m_nodes.GetAt(i));
}

void CFlowDocument::GetAllItems(CFlowNodePtrs& nodes, CFlowLinkPtrs& links) const {
    for (int i = 0; i < m_nodes.GetCount(); ++i) nodes.push_back(m_nodes.GetAt(i));
    for (int i = 0; i < m_links.GetCount(); ++i) links.push_back(m_links.GetAt(i));
}

int CFlowDocument::FindFreeOffset(int x, int y, CSize& offset) const {
    // The cascade ends: at most one step per node can be taken.
    for (int step = 0; step <= m_nodes.GetCount(); ++step) {
        bool taken = false;
        for (int i = 0; i < m_nodes.GetCount() && !taken; ++i)
            taken = m_nodes.GetAt(i)->GetRect().TopLeft() == CPoint(x + offset.cx, y + offset.cy);
        if (!taken) break;
        offset.cx += 10;
        offset.cy += 10;
    }
    return m_nodes.GetCount();
}

void CFlowDocument::GetProcessNodeNames(CStringArray& out, const CFlowNode* excluded) const {
    out.RemoveAll();
    for (int i = 0; i < m_nodes.GetCount(); ++i) {
        const CFlowNode* node = m_nodes.GetAt(i);
        if (node->GetType() != 2) continue;
        // Excludes by name and not by address, so a separate copy of the node serves as well as
        // the one in the document.
        if (excluded && node->GetName().CompareNoCase(excluded->GetName()) == 0) continue;
        out.Add(node->GetName());
    }
}

}  // namespace daskin
