// Node shapes of the workflow diagram: CFlowNode with its ten classes (one per node type, all
// reading one node-kind table), and CFlowActionPort, the arrow of one outgoing action.
//
// Geometry in diagram pixels on CRect (right and bottom exclusive). A node's outgoing ports stand
// on its right edge, one per action that does not end the task as rejected, plus the timeout
// port of a processing step whose expiry goes to another step; links end at the input point, the
// outer end of a short stub on the left edge (every class but start).
//
// Thread safety: plain values, used on the user-interface thread.
#pragma once

#include <memory>

#include "foundation/client/Workflow.h"
#include "ocx/designer/core/DesignerIds.h"
#include "platform/containers/Geometry.h"
#include "platform/text/String.h"
#include "platform/text/Types.h"

namespace daskin {

using tessaron::client::CAction;
using tessaron::client::CActions;
using tessaron::client::CNode;
using tessaron::client::CUserElements;

// Hit codes of CFlowNode::HitTest; codes 5 and 6 carry the port index in the high 16 bits.
enum NodeHit : DWORD {
    HitNone = 1,
    HitBody = 2,
    HitInputPoint = 3,
    HitInputStub = 4,
    HitPortTip = 5,
    HitPortShaft = 6,
};

constexpr DWORD HitKind(DWORD code) {
    return code & 0xFFFFu;
}
constexpr int HitIndex(DWORD code) {
    return static_cast<int>((code >> 16) & 0xFFFFu);
}
constexpr DWORD MakeHit(int index, DWORD kind) {
    return (static_cast<DWORD>(index) << 16) | (kind & 0xFFFFu);
}

inline constexpr int kPortArrowLength = 15;
inline constexpr int kInputStubLength = 10;
inline constexpr int kHitTolerance = 4;
// Action index of a link that leaves the timeout port.
inline constexpr int kTimeoutAction = -2;
// The context menu resource of every node and link.

// What a node type looks like and how it starts: one row per type code 1..10.
struct NodeKind {
    struct DefaultAction {
        UINT nameId;
        LONG gotoEndAsReject;
        LONG auth;
        LONG memo;
    };
    LONG type;
    UINT paletteButton;
    UINT nameId;
    CSize size;
    UINT bitmapId;
    UINT moveCursorId;
    UINT copyCursorId;
    int popupIndex;  // 0 "PopupNode", 3 "PopupNodeNoProp"
    BOOL hasInput;
    BOOL hasProperties;
    int actionCount;
    DefaultAction actions[2];
};

// The row of a type code, null outside 1..10.
const NodeKind* FindNodeKind(LONG type);
// The row whose palette button is `button`, null when none.
const NodeKind* FindNodeKindByButton(UINT button);

// One action's arrow. A value built on demand from the node's rectangle.
class CFlowActionPort {
public:
    // Port i of n on the right edge of the node rectangle.
    CFlowActionPort(const CRect& nodeRect, int i, int n, const CAction& action);
    CFlowActionPort(const CFlowActionPort&) = default;
    CFlowActionPort& operator=(const CFlowActionPort&) = default;
    virtual ~CFlowActionPort() = default;

    // HitNone, HitPortTip (within 4 pixels of the tip) or HitPortShaft.
    virtual DWORD HitTest(int x, int y) const;

    CPoint GetTip() const { return CPoint(m_x + kPortArrowLength - 1, m_y); }
    // The shaft from (m_x, m_y) to the tip, grown by the hit tolerance.
    CRect GetShaftRect() const;

    CAction m_action;
    int m_x = 0;  // the node rectangle's right edge
    int m_y = 0;  // the port's height
};

class CFlowNode {
public:
    // A temporary whose class is chosen later by its type (CFlowNodeArray::Add).
    explicit CFlowNode(const CNode& node);
    CFlowNode(LONG type, const CString& name, const CRect& rect);
    CFlowNode(const CFlowNode& other);
    CFlowNode& operator=(const CFlowNode&) = delete;
    virtual ~CFlowNode() = default;

    // The kind row of this class; null for the base class (a temporary).
    virtual const NodeKind* GetKind() const { return nullptr; }

    UINT GetContextMenuId() const { return menu::kContext; }
    int GetContextMenuIndex() const;
    UINT GetCopyCursorId() const;
    UINT GetMoveCursorId() const;
    UINT GetBitmapId() const;
    BOOL HasInput() const;
    // Whether the node has a property sheet (And, Or, Approve, Reject and End have none).
    BOOL HasProperties() const;

    DWORD HitTest(int x, int y) const;
    // The input stub: outer point as (left, top), inner point as (right, bottom); all -100 without
    // input.
    CRect GetInputStub() const;
    CPoint GetInputPoint() const;
    // Rectangle grown by 16 left and right, 4 up and down: the area of body, stub and ports.
    CRect GetBoundsRect() const;
    // TRUE when both corners of the node rectangle lie in `rect` (right and bottom exclusive).
    BOOL IsInsideRect(const CRect& rect) const;
    // The name's box under the node for a text of that measured size.
    CRect GetLabelRect(const CSize& textSize) const;

    int GetPortCount() const;
    CFlowActionPort GetPort(int port) const;
    int PortToActionIndex(int port) const;
    int ActionToPortIndex(int action) const;

    LONG GetType() const { return m_node.NODE_NodeType; }
    const CString& GetName() const { return m_node.NODE_NodeName; }
    void SetName(const CString& name) { m_node.NODE_NodeName = name; }
    const CRect& GetRect() const { return m_node.NODE_Rect; }
    void SetRect(const CRect& rect) { m_node.NODE_Rect = rect; }
    void Offset(int dx, int dy) { m_node.NODE_Rect.OffsetRect(dx, dy); }
    // Copies the definition (record, actions, four lists) and the paste partner.
    void CopyFrom(const CFlowNode& other);

    CNode m_node;
    CFlowNode* m_pPasteCopy = nullptr;

protected:
    // Appends the default actions of the kind.
    void AddDefaultActions();
};

// The ten classes: each a thin face of its kind row.
template <LONG Type>
class CFlowNodeOf : public CFlowNode {
public:
    static constexpr LONG kType = Type;
    // A new node from the palette: the type, the name, the rectangle and the default actions.
    CFlowNodeOf(const CString& name, const CRect& rect) : CFlowNode(Type, name, rect) {
        AddDefaultActions();
    }
    explicit CFlowNodeOf(const CFlowNode& other) : CFlowNode(other) {}
    const NodeKind* GetKind() const override { return FindNodeKind(Type); }
};

#define DASKIN_NODE_CLASS(Name, Type)             \
    class Name final : public CFlowNodeOf<Type> { \
    public:                                       \
        using CFlowNodeOf<Type>::CFlowNodeOf;     \
    };
DASKIN_NODE_CLASS(CFlowNodeStart, 1)
DASKIN_NODE_CLASS(CFlowNodePrc, 2)
DASKIN_NODE_CLASS(CFlowNodeNotify, 3)
DASKIN_NODE_CLASS(CFlowNodeAnd, 4)
DASKIN_NODE_CLASS(CFlowNodeOr, 5)
DASKIN_NODE_CLASS(CFlowNodeApprove, 6)
DASKIN_NODE_CLASS(CFlowNodeReject, 7)
DASKIN_NODE_CLASS(CFlowNodeEnd, 8)
DASKIN_NODE_CLASS(CFlowNodeHQ, 9)
DASKIN_NODE_CLASS(CFlowNodeAD, 10)
#undef DASKIN_NODE_CLASS

// A copy of `from` made as the class of its node type; null for a type outside 1..10.
std::unique_ptr<CFlowNode> MakeNodeOfType(const CFlowNode& from);
// A new node of that type with its localized default name, default rectangle at the origin and
// default actions (the palette's shape); null for a type outside 1..10.
std::unique_ptr<CFlowNode> CreateNewNode(LONG type);

}  // namespace daskin
