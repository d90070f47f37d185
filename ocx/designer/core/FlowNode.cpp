/*
 * Answers what a diagram node looks like, where its ports and input stub lie and which part of it
 * a mouse point hits. Fixed traits come from one table row per node type, found through the
 * virtual `GetKind`, while geometry is computed afresh from the node's rectangle and actions on
 * each call, so no cached port can go stale. Ports and actions are numbered separately, because
 * some actions have no port and the timeout port has no action. New nodes start as a plain
 * `CFlowNode` and are then copied into the class of their type.
 */
#include "ocx/designer/core/FlowNode.h"

#include "ocx/designer/core/DesignerTexts.h"

namespace daskin {

namespace {

// `FindNodeKind` takes row `type - 1`, so the rows must stay in type order without gaps.
// `actionCount` decides how many of the two action slots are read; an empty slot is not detected
// by its content. The number after an action's name is `gotoEndAsReject`: the Reject action of
// type 2 sets it and so gets no port, while the second action of type 9 leaves it 0 and has one.
constexpr NodeKind kKinds[] = {
    {1,
     1175,
     text::kNameStart,
     CSize(40, 30),
     217,
     210,
     213,
     0,
     FALSE,
     TRUE,
     1,
     {{text::kActionPost, 0, 0, 0}, {}}},
    {2,
     1176,
     text::kNameProc,
     CSize(40, 30),
     218,
     215,
     214,
     0,
     TRUE,
     TRUE,
     2,
     {{text::kActionApprove, 0, 0, 0}, {text::kActionReject, 1, 0, 0}}},
    {3,
     1177,
     text::kNameNotify,
     CSize(40, 30),
     234,
     230,
     229,
     0,
     TRUE,
     TRUE,
     1,
     {{text::kActionOutgoing, 0, 0, 0}, {}}},
    {4,
     1180,
     text::kNameAnd,
     CSize(24, 24),
     227,
     228,
     227,
     3,
     TRUE,
     FALSE,
     1,
     {{text::kActionOutgoing, 0, 0, 0}, {}}},
    {5,
     1181,
     text::kNameOr,
     CSize(24, 24),
     235,
     232,
     231,
     3,
     TRUE,
     FALSE,
     1,
     {{text::kActionOutgoing, 0, 0, 0}, {}}},
    {6,
     1178,
     text::kNameApprove,
     CSize(40, 30),
     236,
     234,
     233,
     3,
     TRUE,
     FALSE,
     1,
     {{text::kActionOutgoing, 0, 0, 0}, {}}},
    {7,
     1179,
     text::kNameReject,
     CSize(40, 30),
     237,
     236,
     235,
     3,
     TRUE,
     FALSE,
     1,
     {{text::kActionOutgoing, 0, 0, 0}, {}}},
    {8, 1182, text::kNameEnd, CSize(40, 30), 238, 238, 237, 3, TRUE, FALSE, 0, {{}, {}}},
    {9,
     1245,
     text::kNameVote,
     CSize(40, 30),
     239,
     240,
     239,
     0,
     TRUE,
     TRUE,
     2,
     {{text::kActionApprove, 0, 0, 0}, {text::kActionDissent, 0, 0, 1}}},
    {10,
     1249,
     text::kNameAdapter,
     CSize(40, 30),
     240,
     241,
     242,
     0,
     TRUE,
     TRUE,
     1,
     {{text::kActionOutgoing, 0, 0, 0}, {}}},
};

// The base class, a temporary only: its own cursors, no input and no sheet.
constexpr UINT kBaseMoveCursor = 104;
constexpr UINT kBaseCopyCursor = 105;

void AppendDefaultActions(const NodeKind& kind, CActions& actions) {
    for (int i = 0; i < kind.actionCount; ++i) {
        const NodeKind::DefaultAction& a = kind.actions[i];
        // `memo` is passed before `auth`, the reverse of their order in `DefaultAction`.
        actions.Add(CAction(LoadDesignerText(a.nameId), a.gotoEndAsReject, a.memo, a.auth));
    }
}

BOOL HasNoPort(const CAction& action) {
    return action.ACT_GotoEndAsReject != 0 ? TRUE : FALSE;
}

// A point lies on a spot when it is in the square from spot - 4 to spot + 4 (right and bottom
// excluded).
BOOL NearPoint(const CPoint& spot, int x, int y) {
    // The rectangle starts empty, and `PtInRect` is false for an empty one, so only the inflation
    // gives it an area.
    CRect r(spot, spot);
    r.InflateRect(kHitTolerance, kHitTolerance);
    return r.PtInRect(CPoint(x, y));
}

}  // namespace

const NodeKind* FindNodeKind(LONG type) {
    if (type < 1 || type > 10) return nullptr;
    // The pointer leads into the static table: it stays valid for the whole run and must not be
    // freed.
    return &kKinds[type - 1];
}

const NodeKind* FindNodeKindByButton(UINT button) {
    for (const NodeKind& kind : kKinds)
        if (kind.paletteButton == button) return &kind;
    return nullptr;
}

// Spaces n ports evenly, with a gap above the first and below the last: a height of 30 gives 10
// and 20 for two ports, 15 for one. Multiplying before dividing keeps the fraction, and `long
// long` keeps the product from overflowing.
CFlowActionPort::CFlowActionPort(const CRect& nodeRect, int i, int n, const CAction& action)
    : m_action(action),
      m_x(nodeRect.right),
      m_y(static_cast<int>(nodeRect.top +
                           static_cast<long long>(nodeRect.Height()) * (i + 1) / (n + 1))) {}

CRect CFlowActionPort::GetShaftRect() const {
    CRect r(CPoint(m_x, m_y), GetTip());
    r.InflateRect(kHitTolerance, kHitTolerance);
    return r;
}

DWORD CFlowActionPort::HitTest(int x, int y) const {
    // The tip must be asked first. Its square lies wholly inside the grown shaft rectangle, so in
    // the other order it would never be reported.
    if (NearPoint(GetTip(), x, y)) return HitPortTip;
    if (GetShaftRect().PtInRect(CPoint(x, y))) return HitPortShaft;
    return HitNone;
}

CFlowNode::CFlowNode(const CNode& node) : m_node(node) {}

CFlowNode::CFlowNode(LONG type, const CString& name, const CRect& rect)
    : m_node(type, name, rect) {}

// The paste partner is a plain pointer that the node does not own; a copy refers to the same
// partner.
CFlowNode::CFlowNode(const CFlowNode& other)
    : m_node(other.m_node), m_pPasteCopy(other.m_pPasteCopy) {}

// Replaces the data but not the class: `GetKind` goes on answering for the type the object was
// made as, even if the copied record has another type.
void CFlowNode::CopyFrom(const CFlowNode& other) {
    if (this == &other) return;
    m_node = other.m_node;
    m_pPasteCopy = other.m_pPasteCopy;
}

void CFlowNode::AddDefaultActions() {
    const NodeKind* kind = GetKind();
    // A plain `CFlowNode` has no kind of its own, so the type in its record decides. Actions are
    // appended, so a second call would double them.
    if (kind == nullptr) kind = FindNodeKind(GetType());
    if (kind != nullptr) AppendDefaultActions(*kind, m_node.m_Actions);
}

// This and the following getters fall back to fixed values for a plain `CFlowNode`, whose
// `GetKind` is null.
int CFlowNode::GetContextMenuIndex() const {
    const NodeKind* kind = GetKind();
    return kind ? kind->popupIndex : 0;
}

UINT CFlowNode::GetCopyCursorId() const {
    const NodeKind* kind = GetKind();
    return kind ? kind->copyCursorId : kBaseCopyCursor;
}

UINT CFlowNode::GetMoveCursorId() const {
    const NodeKind* kind = GetKind();
    return kind ? kind->moveCursorId : kBaseMoveCursor;
}

UINT CFlowNode::GetBitmapId() const {
    const NodeKind* kind = GetKind();
    return kind ? kind->bitmapId : 0;
}

BOOL CFlowNode::HasInput() const {
    const NodeKind* kind = GetKind();
    return kind ? kind->hasInput : FALSE;
}

BOOL CFlowNode::HasProperties() const {
    const NodeKind* kind = GetKind();
    return kind ? kind->hasProperties : FALSE;
}

int CFlowNode::GetPortCount() const {
    int n = 0;
    for (const CAction& a : m_node.m_Actions)
        if (!HasNoPort(a)) ++n;
    // The timeout port exists only for type 2 with both expiry settings in place. It is counted
    // after the action ports, so it is the last and lowest one.
    if (m_node.NODE_NodeType == 2 && m_node.NODE_EP_Enable != 0 && m_node.NODE_EP_ProcType == 3)
        ++n;
    return n;
}

int CFlowNode::PortToActionIndex(int port) const {
    int count = 0;
    const CActions& actions = m_node.m_Actions;
    for (int i = 0; i < actions.GetSize(); ++i) {
        if (HasNoPort(actions[i])) continue;
        // Counts only actions with a port. If the second of three actions has none, port 1 gives
        // action index 2. A port past the last action port gives `kTimeoutAction`.
        if (++count == port + 1) return i;
    }
    return kTimeoutAction;
}

// Reverses `PortToActionIndex` for actions that have a port. An action without one does not raise
// the count, so callers should not ask for its port.
int CFlowNode::ActionToPortIndex(int action) const {
    if (action == kTimeoutAction) return GetPortCount() - 1;
    const CActions& actions = m_node.m_Actions;
    int count = 0;
    for (int i = 0; i <= action && i < actions.GetSize(); ++i)
        if (!HasNoPort(actions[i])) ++count;
    return count - 1;
}

CFlowActionPort CFlowNode::GetPort(int port) const {
    const int n = GetPortCount();
    const int a = PortToActionIndex(port);
    CAction action;
    if (a == kTimeoutAction)
        action.ACT_ActionName = LoadDesignerText(text::kTimeout);
    else
        action = m_node.m_Actions[a];
    return CFlowActionPort(GetRect(), port, n, action);
}

CRect CFlowNode::GetInputStub() const {
    // Without input the stub is an empty rectangle off the diagram's positive area, and
    // `GetInputPoint` then returns (-100, -100). Callers check `HasInput` first, as `HitTest`
    // does.
    if (!HasInput()) return CRect(-100, -100, -100, -100);
    const CRect& r = GetRect();
    const LONG mid = r.top + r.Height() / 2;
    return CRect(r.left - kInputStubLength, mid, r.left, mid);
}

CPoint CFlowNode::GetInputPoint() const {
    return GetInputStub().TopLeft();
}

CRect CFlowNode::GetBoundsRect() const {
    CRect r = GetRect();
    r.InflateRect(kPortArrowLength + 1, kHitTolerance);
    return r;
}

BOOL CFlowNode::IsInsideRect(const CRect& rect) const {
    const CRect& r = GetRect();
    // The bottom right corner is itself tested with exclusive edges, so a rectangle equal to the
    // node's does not contain it. A node (0, 0, 40, 30) needs one reaching at least to (41, 31).
    return rect.PtInRect(r.TopLeft()) && rect.PtInRect(r.BottomRight()) ? TRUE : FALSE;
}

CRect CFlowNode::GetLabelRect(const CSize& textSize) const {
    const CRect& r = GetRect();
    // Centres the text under the node. A text wider than the node sticks out on both sides: 50
    // wide under 0 to 40 starts at -5.
    const LONG left = (r.left + r.right) / 2 - textSize.cx / 2;
    return CRect(left, r.bottom, left + textSize.cx, r.bottom + textSize.cy);
}

DWORD CFlowNode::HitTest(int x, int y) const {
    const CPoint pt(x, y);
    // Also trims the tip's square: with the right edge at 40 that square reaches x = 57, but the
    // bounds end at 55.
    if (!GetBoundsRect().PtInRect(pt)) return HitNone;
    // The body goes before the ports and the stub, whose grown rectangles reach 4 pixels into it.
    if (GetRect().PtInRect(pt)) return HitBody;
    if (HasInput()) {
        if (NearPoint(GetInputPoint(), x, y)) return HitInputPoint;
        CRect stub = GetInputStub();
        stub.InflateRect(kHitTolerance, kHitTolerance);
        if (stub.PtInRect(pt)) return HitInputStub;
    }
    const int n = GetPortCount();
    for (int p = 0; p < n; ++p) {
        const DWORD code = GetPort(p).HitTest(x, y);
        // Where the areas of close ports overlap, the lower port index wins.
        if (code != HitNone) return MakeHit(p, code);
    }
    return HitNone;
}

// Chooses by the type in the record, not by the class of `from`. The copying constructors add no
// default actions, so the copy has just the actions of the source.
std::unique_ptr<CFlowNode> MakeNodeOfType(const CFlowNode& from) {
    switch (from.GetType()) {
        case 1:
            return std::make_unique<CFlowNodeStart>(from);
        case 2:
            return std::make_unique<CFlowNodePrc>(from);
        case 3:
            return std::make_unique<CFlowNodeNotify>(from);
        case 4:
            return std::make_unique<CFlowNodeAnd>(from);
        case 5:
            return std::make_unique<CFlowNodeOr>(from);
        case 6:
            return std::make_unique<CFlowNodeApprove>(from);
        case 7:
            return std::make_unique<CFlowNodeReject>(from);
        case 8:
            return std::make_unique<CFlowNodeEnd>(from);
        case 9:
            return std::make_unique<CFlowNodeHQ>(from);
        case 10:
            return std::make_unique<CFlowNodeAD>(from);
        default:
            return nullptr;
    }
}

std::unique_ptr<CFlowNode> CreateNewNode(LONG type) {
    const NodeKind* kind = FindNodeKind(type);
    if (kind == nullptr) return nullptr;
    CFlowNode temp(type, LoadDesignerText(kind->nameId), CRect(CPoint(0, 0), kind->size));
    // The actions are added here because the copy made in the next step brings none of its own;
    // each default action thus appears once.
    AppendDefaultActions(*kind, temp.m_node.m_Actions);
    return MakeNodeOfType(temp);
}

}  // namespace daskin
