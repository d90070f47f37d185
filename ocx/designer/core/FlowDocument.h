// CFlowDocument, the in-memory model of the one workflow a designer edits: the workflow's record,
// the node shapes and the link shapes, with their load from and save to the server and the set
// operations the view, the undo ring and the transfer package need. CFlowNodeArray and
// CFlowLinkArray own their shapes; index 0 is the topmost (hit-tested first, drawn last).
//
// A load that fails leaves the document empty and not loaded: Save refuses until a load succeeds,
// so neither the earlier diagram nor an empty one can overwrite the newly requested workflow.
//
// Thread safety: used on the user-interface thread only.
#pragma once

#include <functional>
#include <memory>
#include <vector>

#include "foundation/client/BPConnection.h"
#include "foundation/client/Workflow.h"
#include "foundation/records/BPException.h"
#include "ocx/designer/core/FlowLink.h"
#include "ocx/designer/core/FlowNode.h"

namespace daskin {

using tessaron::client::CBPConnection;
using tessaron::client::CLinks;
using tessaron::client::CNodes;
using tessaron::client::CWorkflow;

using CFlowNodePtrs = std::vector<CFlowNode*>;
using CFlowLinkPtrs = std::vector<CFlowLink*>;

// Where the core shows its boxes: the control shows them as warning message boxes.
class CFlowReporter {
public:
    virtual ~CFlowReporter() = default;
    // A warning box with OK.
    virtual void ShowWarning(const CString& text) = 0;
    // A server error, shown as CBPException::ReportError does.
    virtual void ReportError(const CBPException& error) = 0;
};

// Opens a fresh connection with the module's settings (login flag 0); the caller closes it.
using ConnectionOpener = std::function<CBPConnection()>;

class CFlowNodeArray {
public:
    CFlowNodeArray() = default;
    CFlowNodeArray(const CFlowNodeArray&) = delete;
    CFlowNodeArray& operator=(const CFlowNodeArray&) = delete;
    virtual ~CFlowNodeArray() = default;

    // Appends a copy made as the class of its node type; -1 (nothing added) for another type.
    int Add(const CFlowNode& node);
    CFlowNodeArray& Append(const CFlowNodeArray& other);
    CFlowNodeArray& Copy(const CFlowNodeArray& other);
    int GetCount() const { return static_cast<int>(m_items.size()); }
    // Null for an index out of range.
    CFlowNode* GetAt(int i) const;
    int IndexOf(const CFlowNode* node) const;
    void RemoveAt(int i);
    void RemoveAll() { m_items.clear(); }
    void MoveToFront(int i);
    // The first node at or after `start` with that name (without regard to case), or -1.
    int FindByName(const CString& name, int start) const;
    // The prefix followed by a number no node named prefix + number uses yet.
    CString MakeUniqueNodeName(const CString& prefix) const;

private:
    std::vector<std::unique_ptr<CFlowNode>> m_items;
};

class CFlowLinkArray {
public:
    CFlowLinkArray() = default;
    CFlowLinkArray(const CFlowLinkArray&) = delete;
    CFlowLinkArray& operator=(const CFlowLinkArray&) = delete;
    virtual ~CFlowLinkArray() = default;

    int Add(const CFlowLink& link);
    CFlowLinkArray& Append(const CFlowLinkArray& other);
    CFlowLinkArray& Copy(const CFlowLinkArray& other);
    int GetCount() const { return static_cast<int>(m_items.size()); }
    CFlowLink* GetAt(int i) const;
    int IndexOf(const CFlowLink* link) const;
    void RemoveAt(int i);
    void RemoveAll() { m_items.clear(); }
    void MoveToFront(int i);
    // The first link from that port of the source to the target, or -1.
    int FindLink(const CFlowNode* source, int port, const CFlowNode* target) const;

private:
    std::vector<std::unique_ptr<CFlowLink>> m_items;
};

class CFlowDocument {
public:
    CFlowDocument() = default;
    CFlowDocument(const CFlowDocument&) = delete;
    CFlowDocument& operator=(const CFlowDocument&) = delete;
    virtual ~CFlowDocument() = default;

    // After a node's actions were edited: re-points the links leaving it through the map (one
    // entry per former action: its new position, or -1 when removed) and deletes the links whose
    // action is gone or has no port. A timeout link stays while the node keeps its timeout port.
    // Returns the number of links left.
    virtual int RemapNodeLinks(CFlowNode* node, const int* map, int count);

    // Takes the workflow's record, fetches its definition and builds the shapes. A server error is
    // reported; the document is then empty and not loaded. TRUE when loaded.
    BOOL Load(const CWorkflow& workflow, const ConnectionOpener& open, CFlowReporter& reporter);
    // Validates and stores the definition; TRUE when stored. Refused while not loaded.
    BOOL Save(const ConnectionOpener& open, CFlowReporter& reporter);
    // At most one start node and no two nodes of one name (messages 1242 and 1243).
    BOOL Validate(CFlowReporter& reporter) const;
    BOOL IsLoaded() const { return m_bLoaded; }
    // Empties the shapes and marks the document not loaded.
    void Clear();
    void BuildShapes(const CNodes& nodes, const CLinks& links);
    void BuildDefinition(CNodes* nodes, CLinks* links) const;
    // Deep copy of the other's shapes, links re-pointed to the copies of their nodes by index.
    CFlowDocument& Assign(const CFlowDocument& other);

    void RemoveLink(int i) { m_links.RemoveAt(i); }
    // Deletes the nodes, the links and every link touching a deleted node; returns the count and
    // the area they covered.
    int DeleteItems(const CFlowNodePtrs& nodes, const CFlowLinkPtrs& links, CRect* area);
    void GetInnerLinks(const CFlowNodePtrs& nodes, CFlowLinkPtrs& out) const;
    void GetBoundaryLinks(const CFlowNodePtrs& nodes, CFlowLinkPtrs& out) const;
    void GetBoundaryLinkStubs(const CFlowNodePtrs& nodes, CFlowLinkArray& out) const;
    void GetNodesInRect(int left, int top, int right, int bottom, CFlowNodePtrs& out) const;
    void GetAllItems(CFlowNodePtrs& nodes, CFlowLinkPtrs& links) const;
    // Grows the offset by (10, 10) while a node's top-left corner lies at (x, y) + offset.
    int FindFreeOffset(int x, int y, CSize& offset) const;
    void GetProcessNodeNames(CStringArray& out, const CFlowNode* excluded) const;

    CWorkflow m_workflow;
    CFlowNodeArray m_nodes;
    CFlowLinkArray m_links;

private:
    BOOL m_bLoaded = FALSE;
};

}  // namespace daskin
