/*
 * Turns mouse, key, drag-and-drop and menu events on a workflow diagram into changes to the
 * document, the selection and the undo history. A button press may start a gesture, moves then
 * update working state such as a preview path, and the release writes the outcome into the
 * document. Mouse handlers do no drawing: they return what to repaint, which cursor to show and
 * which timer to start. Selection and gesture state hold raw pointers to document items, so they
 * must be cleared or pruned when items go. Edits end in PushSnapshot, after the document has
 * changed.
 */
#include "ocx/designer/core/FlowEditController.h"

#include <algorithm>
#include <chrono>
#include <unordered_map>
#include <utility>

#include "ocx/designer/core/DesignerTexts.h"

namespace daskin {

namespace {

// Kinds without a case here give kKeep, which leaves the cursor as it is. Callers ask HasCursor
// first, so that result does not overwrite a cursor already chosen.
ViewCursor CursorOfKind(int kind) {
    switch (kind) {
        case LinkCursorNeSw:
            return ViewCursor::kSizeNeSw;
        case LinkCursorNwSe:
            return ViewCursor::kSizeNwSe;
        case LinkCursorNorthSouth:
            return ViewCursor::kSizeNorthSouth;
        case LinkCursorWestEast:
            return ViewCursor::kSizeWestEast;
        case LinkCursorHand:
            return ViewCursor::kHand;
        default:
            return ViewCursor::kKeep;
    }
}

// Depends on the order of the cursor kinds: those from LinkCursorNeSw upwards count as having a
// cursor. A new kind placed below it would be treated as having none.
BOOL HasCursor(int kind) {
    return kind >= LinkCursorNeSw ? TRUE : FALSE;
}

// UnionRect ignores an empty operand, so a repaint area that is still empty can be united with the
// first real rectangle without pulling in the origin.
CRect Unite(const CRect& a, const CRect& b) {
    CRect r;
    r.UnionRect(a, b);
    return r;
}

// The two corners may come in any order. Anchor (50,40) with moving corner (10,60) gives left 10,
// top 40, right 50, bottom 60.
CRect Normalized(CPoint a, CPoint b) {
    CRect r(a, b);
    r.NormalizeRect();
    return r;
}

// The name without its trailing decimal digits.
CString WithoutTrailingDigits(const CString& name) {
    // Walks back from the end while it sees digits: "Step12" becomes "Step", "A1B2" becomes "A1B",
    // and a name made only of digits becomes empty.
    int end = name.GetLength();
    while (end > 0 && name[end - 1] >= u'0' && name[end - 1] <= u'9') --end;
    return name.Left(end);
}

// Compares pointers, not contents, so two equal copies of a node count as different items.
template <class T>
bool Contains(const std::vector<T*>& items, const T* item) {
    return std::find(items.begin(), items.end(), item) != items.end();
}

}  // namespace

FlowEditController::FlowEditController(CFlowReporter& reporter, ConnectionOpener open,
                                       const tessaron::RuntimeClock& clock)
    : m_reporter(reporter), m_open(std::move(open)), m_clock(clock) {
    m_undo.Reset();
}

// Workflow

BOOL FlowEditController::OpenWorkflow(const CString& category, const CString& name) {
    // The selection and gesture go first because they point at items of the document that Load is
    // about to fill anew.
    m_sel.Clear();
    m_gesture = Gesture::kIdle;
    const BOOL loaded = m_doc.Load(CWorkflow(category, name), m_open, m_reporter);
    // Undo starts over after Load whether or not it succeeded, so steps of the previous workflow
    // cannot be applied to this document.
    m_undo.Reset();
    m_bModified = FALSE;
    return loaded;
}

void FlowEditController::CloseWorkflow() {
    m_sel.Clear();
    m_gesture = Gesture::kIdle;
    m_doc.Clear();
    // Assigning through the base reference replaces only the CBWorkflow part of m_workflow;
    // members added by the derived class are not touched by this line.
    static_cast<CBWorkflow&>(m_doc.m_workflow) = CWorkflow();
    m_undo.Reset();
    m_bModified = FALSE;
}

// The modified flag is cleared only after a successful save, so a failed one leaves the document
// marked as changed.
BOOL FlowEditController::Save() {
    if (!m_doc.Save(m_open, m_reporter)) return FALSE;
    m_bModified = FALSE;
    return TRUE;
}

// Callers run this after they have altered the document, so the recorded step carries the state
// the edit led to. It also sets the modified flag, which makes it the one place where edits mark
// the document as changed.
void FlowEditController::PushSnapshot(UINT textId) {
    m_undo.PushSnapshot(LoadDesignerText(textId));
    m_bModified = TRUE;
}

// Selection

void FlowEditController::SelectNode(CFlowNode* node) {
    // A node that is not in the document is ignored, so the selection does not gain a pointer from
    // elsewhere, such as a drag package.
    const int i = m_doc.m_nodes.IndexOf(node);
    if (i < 0) return;
    // A node already selected keeps its place in the list. Align relies on this order, since it
    // takes the last entry as its reference.
    if (!Contains(m_sel.nodes, node)) m_sel.nodes.push_back(node);
    // Hit tests walk the nodes from index 0, so moving the node to the front also makes it the
    // first to be hit where nodes overlap.
    m_doc.m_nodes.MoveToFront(i);
}

void FlowEditController::SelectLink(CFlowLink* link) {
    const int i = m_doc.m_links.IndexOf(link);
    if (i < 0) return;
    if (!Contains(m_sel.links, link)) m_sel.links.push_back(link);
    m_doc.m_links.MoveToFront(i);
}

// Works on the pointer list alone and keeps the order of the remaining nodes. Unlike SelectNode it
// does not touch the node's place in the document, and a node that is not selected changes
// nothing.
void FlowEditController::DeselectNode(CFlowNode* node) {
    m_sel.nodes.erase(std::remove(m_sel.nodes.begin(), m_sel.nodes.end(), node), m_sel.nodes.end());
}

void FlowEditController::DeselectLink(CFlowLink* link) {
    m_sel.links.erase(std::remove(m_sel.links.begin(), m_sel.links.end(), link), m_sel.links.end());
}

// Needed after a drag move: the originals have been deleted, while the copies that Drop inserted
// and selected should stay selected.
void FlowEditController::PruneSelection() {
    std::erase_if(m_sel.nodes, [&](CFlowNode* n) { return m_doc.m_nodes.IndexOf(n) < 0; });
    std::erase_if(m_sel.links, [&](CFlowLink* l) { return m_doc.m_links.IndexOf(l) < 0; });
}

// Fills the lists directly instead of calling SelectNode and SelectLink, so the stacking order of
// the document stays as it was.
void FlowEditController::SelectAll() {
    m_sel.Clear();
    m_doc.GetAllItems(m_sel.nodes, m_sel.links);
}

BOOL FlowEditController::IsSelected(const CFlowNode* node) const {
    return Contains(m_sel.nodes, node) ? TRUE : FALSE;
}

BOOL FlowEditController::IsSelected(const CFlowLink* link) const {
    return Contains(m_sel.links, link) ? TRUE : FALSE;
}

// Mouse

MouseResult FlowEditController::LButtonDown(CPoint point, UINT keys) {
    MouseResult r;
    // Shift and Control are treated alike: both switch a press from replacing the selection to
    // toggling one item.
    const BOOL modifier = (keys & (kKeyShift | kKeyControl)) ? TRUE : FALSE;
    // The order sets the priority: handles and labels of selected links, then ports and input
    // points, then links, then node bodies. Evaluation stops at the first handler that takes the
    // press, so the later ones must not be relied on for side effects.
    if (PressOnSelectedLink(point, r) || PressOnLinkEnd(point, r) ||
        PressOnLinks(point, modifier, r) || PressOnNode(point, modifier, r))
        return r;
    // Nothing hit: a rubber band.
    m_sel.Clear();
    r.repaintAll = TRUE;
    // Both corners start at the press point, so the band has no area until the first MouseMove
    // moves one of them.
    m_ptBandAnchor = m_ptBandMoving = point;
    m_gesture = Gesture::kRubberBand;
    r.startTimer = kBandTimer;
    return r;
}

// Starts a reshape when the press lands on a handle or label of a link that is already selected.
// The link itself stays unchanged while dragging: BeginHandleDrag fills m_work, MouseMove edits
// that path, and LButtonUp writes it back.
BOOL FlowEditController::PressOnSelectedLink(CPoint point, MouseResult& r) {
    // A press on a plain segment falls through.
    for (CFlowLink* link : m_sel.links) {
        const DWORD code = link->HitTest(point);
        const DWORD kind = HitKind(code);
        if (kind == LinkHitNone || kind == LinkHitSegment) continue;
        const int cursorKind = link->GetCursorKind(code);
        if (HasCursor(cursorKind)) r.cursor = CursorOfKind(cursorKind);
        m_pReshape = link;
        // BeginHandleDrag supplies its own code for the working path. Later steps must use
        // m_nReshapeCode rather than the code from the hit test, because they work on m_work and
        // not on the link's path.
        link->BeginHandleDrag(code, m_work, &m_nReshapeCode);
        m_nLabelPos = link->GetLabelPositionNumber();
        if (kind == LinkHitLabel) r.invalidate = GetPathBoundingRect(m_work);
        m_gesture = Gesture::kReshape;
        r.startTimer = kLinkTimer;
        return TRUE;
    }
    return FALSE;
}

// Starts a new link from either end. From a port tip the source is known and the target is sought;
// from an input point it is the other way round. The unknown end is set to null here, so a release
// before any valid end is found creates nothing.
BOOL FlowEditController::PressOnLinkEnd(CPoint point, MouseResult& r) {
    for (int i = 0; i < m_doc.m_nodes.GetCount(); ++i) {
        CFlowNode* node = m_doc.m_nodes.GetAt(i);
        const DWORD code = node->HitTest(point.x, point.y);
        if (HitKind(code) == HitPortTip) {
            const CPoint tip = node->GetPort(HitIndex(code)).GetTip();
            m_pLinkSource = node;
            m_nLinkPort = HitIndex(code);
            m_pLinkTarget = nullptr;
            r.warp = TRUE;
            r.warpTo = CPoint(tip.x + 1, tip.y);
            // The route begins and ends at the same point. It has to exist from the start, because
            // MoveLinkEnd reads the fixed end back out of m_preview and gives up when that is
            // empty.
            RouteLinkPath(r.warpTo.x, r.warpTo.y, r.warpTo.x, r.warpTo.y, m_preview);
            m_gesture = Gesture::kNewLinkForward;
            r.startTimer = kLinkTimer;
            return TRUE;
        }
        if (HitKind(code) == HitInputPoint) {
            const CPoint input = node->GetInputPoint();
            m_pLinkTarget = node;
            m_pLinkSource = nullptr;
            m_nLinkPort = -1;
            r.warp = TRUE;
            r.warpTo = input;
            // As for the forward case, but here the fixed end is the last point of the path, since
            // the path runs from source to target.
            RouteLinkPath(input.x, input.y, input.x, input.y, m_preview);
            m_gesture = Gesture::kNewLinkBackward;
            r.startTimer = kLinkTimer;
            return TRUE;
        }
    }
    return FALSE;
}

// Handles every link under the point, not just the first. With a modifier each one is toggled;
// without, each unselected one replaces the selection. If A and B overlap and neither is selected,
// A is selected and then B replaces it. B is now in front, so the next plain press skips B,
// reaches A and selects that instead. Repeated presses thus step through overlapping links.
BOOL FlowEditController::PressOnLinks(CPoint point, BOOL modifier, MouseResult& r) {
    // Selecting moves a link to the front, which leaves the links after it in place, so the walk
    // goes on with the next index.
    BOOL hit = FALSE;
    for (int i = 0; i < m_doc.m_links.GetCount(); ++i) {
        CFlowLink* link = m_doc.m_links.GetAt(i);
        if (link->HitTest(point) == LinkHitNone) continue;
        hit = TRUE;
        if (modifier) {
            if (IsSelected(link))
                DeselectLink(link);
            else
                SelectLink(link);
            r.invalidate = Unite(r.invalidate, link->GetBoundingRect());
        } else if (!IsSelected(link)) {
            m_sel.Clear();
            SelectLink(link);
            r.repaintAll = TRUE;
        }
    }
    return hit;
}

// Selects what has to be selected at once and leaves the rest to EndNodeDrag. A press on an
// already selected node cannot change the selection yet, because it may be the start of dragging
// the whole group; m_dragCase records what to do if it turns out to be a mere click.
BOOL FlowEditController::PressOnNode(CPoint point, BOOL modifier, MouseResult& r) {
    for (int i = 0; i < m_doc.m_nodes.GetCount(); ++i) {
        CFlowNode* node = m_doc.m_nodes.GetAt(i);
        if (node->HitTest(point.x, point.y) != HitBody) continue;
        const BOOL selected = IsSelected(node);
        if (modifier) {
            m_dragCase = selected ? DragCase::kToggleSelected : DragCase::kAdded;
            if (!selected) {
                SelectNode(node);
                r.invalidate = node->GetBoundsRect();
            }
        } else {
            m_dragCase = selected ? DragCase::kSelected : DragCase::kMadeOnly;
            if (!selected) {
                m_sel.Clear();
                SelectNode(node);
                r.repaintAll = TRUE;
            }
        }
        m_pDragNode = node;
        // Must follow the selection update above, since StartNodeDrag packs whatever is selected
        // at that moment.
        StartNodeDrag(point);
        r.startNodeDrag = TRUE;
        return TRUE;
    }
    return FALSE;
}

// Packs the selected nodes with the links returned by GetInnerLinks, and stores the boundary links
// as stubs in m_attached. Those stubs serve the drag feedback and, on a move, let
// InsertNodesPackage reconnect the links to the moved copies.
void FlowEditController::StartNodeDrag(CPoint point) {
    CFlowLinkPtrs inner;
    m_doc.GetInnerLinks(m_sel.nodes, inner);
    m_doc.GetBoundaryLinkStubs(m_sel.nodes, m_attached);
    UINT move = kDragMoveCursor;
    UINT copy = kDragCopyCursor;
    // A single node supplies its own drag cursors; a group uses the general ones.
    if (m_sel.nodes.size() == 1) {
        move = m_sel.nodes[0]->GetMoveCursorId();
        copy = m_sel.nodes[0]->GetCopyCursorId();
    }
    m_pDragSource =
        std::make_unique<CFlowDataSource>(m_sel.nodes, inner, move, copy, point.x, point.y);
    // Tells Drop that the package comes from this controller. Drop then keeps the node names and
    // leaves the undo step to EndNodeDrag.
    m_bDragSource = TRUE;
}

// Finishes a drag once its final effect is known. A move deletes the originals; for a drop on this
// same diagram, Drop has already inserted the copies. No effect means the press was a click or was
// cancelled, and the selection change held back by PressOnNode is made now. A copy needs only the
// cleanup at the end.
MouseResult FlowEditController::EndNodeDrag(DropEffect effect, BOOL pointerInClient) {
    MouseResult r;
    if (effect == DropEffect::kMove && m_pDragSource) {
        CRect area;
        if (m_doc.DeleteItems(m_pDragSource->m_writeNodes, m_pDragSource->m_writeLinks, &area) >
            0) {
            // Pruning comes before the snapshot so that no deleted node is still selected when the
            // step is recorded. This single step covers both the insertion by Drop and the
            // deletion here.
            PruneSelection();
            PushSnapshot(text::kUndoDragMove);
        } else {
            PruneSelection();
        }
        r.repaintAll = TRUE;
    } else if (effect == DropEffect::kNone && m_pDragNode != nullptr &&
               m_doc.m_nodes.IndexOf(m_pDragNode) >= 0) {
        // Example with A, B and C selected: a press on B with a modifier and no drop leaves A and
        // C; the same without a modifier leaves only B, provided the pointer is still in the
        // client area. kAdded and kMadeOnly need nothing, as PressOnNode already changed the
        // selection.
        if (m_dragCase == DragCase::kToggleSelected) {
            DeselectNode(m_pDragNode);
            r.invalidate = m_pDragNode->GetBoundsRect();
        } else if (m_dragCase == DragCase::kSelected && pointerInClient) {
            m_sel.Clear();
            SelectNode(m_pDragNode);
            r.repaintAll = TRUE;
        }
    }
    m_attached.RemoveAll();
    m_pDragSource.reset();
    m_bDragSource = FALSE;
    m_dragCase = DragCase::kNone;
    m_pDragNode = nullptr;
    return r;
}

MouseResult FlowEditController::MouseMove(CPoint point) {
    MouseResult r;
    switch (m_gesture) {
        case Gesture::kNewLinkForward:
        case Gesture::kNewLinkBackward:
            MoveLinkEnd(point, r);
            break;
        case Gesture::kReshape: {
            // The old extent has to be taken before m_work changes, otherwise the previous outline
            // would be missing from the repaint area.
            const CRect old = GetPathBoundingRect(m_work);
            if (HitKind(m_nReshapeCode) == LinkHitLabel)
                m_nLabelPos = NearestLabelPosition(m_work, point);
            else
                DragHandle(m_work, m_nReshapeCode, point);
            const int kind = GetCursorKind(m_work, m_nReshapeCode);
            if (HasCursor(kind)) r.cursor = CursorOfKind(kind);
            r.invalidate = Unite(old, GetPathBoundingRect(m_work));
            if (IsLabelMove()) {
                // A rectangle made from one point twice is empty and UnionRect would skip it.
                // Inflating by 5 makes it count: a spot at (100,50) becomes 95,45 to 105,55.
                CRect spot(GetLabelMoveSpot(), GetLabelMoveSpot());
                spot.InflateRect(5, 5);
                r.invalidate = Unite(r.invalidate, spot);
            }
            break;
        }
        case Gesture::kRubberBand: {
            const CRect old = GetRubberBand();
            m_ptBandMoving = point;
            r.invalidate = Unite(old, GetRubberBand());
            // The right and bottom edges of a CRect lie outside its area, so one more pixel on
            // each side takes in the band's border.
            r.invalidate.InflateRect(1, 1);
            break;
        }
        case Gesture::kIdle:
            r.cursor = IdleCursor(point);
            break;
    }
    return r;
}

// Reroutes the preview to the pointer and looks for a node to connect to. The candidate end is
// forgotten on each move and set again only over a free matching point, so LButtonUp can simply
// check whether both ends are present.
void FlowEditController::MoveLinkEnd(CPoint point, MouseResult& r) {
    const BOOL forward = m_gesture == Gesture::kNewLinkForward;
    const CRect old = GetPathBoundingRect(m_preview);
    if (m_preview.IsEmpty()) return;
    // The preview itself stores the fixed end: its first point when drawing from a port, its last
    // when drawing from an input point.
    const CPoint fixed = UnpackPoint(forward ? m_preview[0] : m_preview[m_preview.GetSize() - 1]);
    if (forward)
        RouteLinkPath(fixed.x, fixed.y, point.x, point.y, m_preview);
    else
        RouteLinkPath(point.x, point.y, fixed.x, fixed.y, m_preview);
    r.invalidate = Unite(old, GetPathBoundingRect(m_preview));
    r.cursor = ViewCursor::kArrow;
    if (forward)
        m_pLinkTarget = nullptr;
    else {
        m_pLinkSource = nullptr;
        m_nLinkPort = -1;
    }
    for (int i = 0; i < m_doc.m_nodes.GetCount(); ++i) {
        CFlowNode* node = m_doc.m_nodes.GetAt(i);
        const DWORD code = node->HitTest(point.x, point.y);
        if (forward && HitKind(code) == HitInputPoint) {
            // A connection is refused only if the same port already leads to the same node. The
            // same port may lead to other nodes, and another port of the source to this one.
            if (m_doc.m_links.FindLink(m_pLinkSource, m_nLinkPort, node) < 0) {
                m_pLinkTarget = node;
                r.cursor = ViewCursor::kLinkAllowed;
            } else {
                r.cursor = ViewCursor::kLinkRefused;
            }
            return;
        }
        if (!forward && HitKind(code) == HitPortTip) {
            if (m_doc.m_links.FindLink(node, HitIndex(code), m_pLinkTarget) < 0) {
                m_pLinkSource = node;
                m_nLinkPort = HitIndex(code);
                r.cursor = ViewCursor::kLinkAllowed;
            } else {
                r.cursor = ViewCursor::kLinkRefused;
            }
            return;
        }
    }
}

// Follows the press order in part: selected links come before ports, so the cursor announces the
// handle a press would take. A handle's own cursor wins over a plain hit on another selected link,
// which is why the loop goes on after the first hit.
ViewCursor FlowEditController::IdleCursor(CPoint point) const {
    // Over a selected link: its handle's cursor, or the cursor as it is over the rest of it.
    BOOL linkHit = FALSE;
    for (CFlowLink* link : m_sel.links) {
        const DWORD code = link->HitTest(point);
        if (code == LinkHitNone) continue;
        linkHit = TRUE;
        const int kind = link->GetCursorKind(code);
        if (HasCursor(kind)) return CursorOfKind(kind);
    }
    if (linkHit) return ViewCursor::kKeep;
    for (int i = 0; i < m_doc.m_nodes.GetCount(); ++i) {
        const DWORD kind = HitKind(m_doc.m_nodes.GetAt(i)->HitTest(point.x, point.y));
        if (kind == HitPortTip || kind == HitInputPoint) return ViewCursor::kPort;
    }
    return ViewCursor::kDefault;
}

// The release point is not used; the outcome rests on what the last MouseMove stored. Each active
// gesture sets the gesture back to kIdle.
MouseResult FlowEditController::LButtonUp(CPoint /*point*/) {
    MouseResult r;
    switch (m_gesture) {
        case Gesture::kNewLinkForward:
        case Gesture::kNewLinkBackward: {
            r.release = TRUE;
            r.repaintAll = TRUE;
            m_preview.RemoveAll();
            m_gesture = Gesture::kIdle;
            if (m_pLinkSource != nullptr && m_nLinkPort >= 0 && m_pLinkTarget != nullptr) {
                m_sel.Clear();
                const CFlowLink link(m_pLinkSource, m_nLinkPort, m_pLinkTarget);
                // The selection needs the document's own object, so the link is fetched again by
                // the index Add returned. SelectLink would ignore the local one, as it is not in
                // the document.
                SelectLink(m_doc.m_links.GetAt(m_doc.m_links.Add(link)));
                PushSnapshot(text::kUndoNewLink);
            }
            m_pLinkSource = m_pLinkTarget = nullptr;
            m_nLinkPort = -1;
            break;
        }
        case Gesture::kReshape: {
            r.release = TRUE;
            r.repaintAll = TRUE;
            if (m_pReshape != nullptr) {
                // A label drag changes only the position number; any other handle replaces the
                // link's path with the working one.
                if (HitKind(m_nReshapeCode) == LinkHitLabel)
                    m_pReshape->SetLabelPosition(m_nLabelPos);
                else
                    m_pReshape->EndHandleDrag(m_work);
            }
            m_work.RemoveAll();
            m_pReshape = nullptr;
            m_gesture = Gesture::kIdle;
            PushSnapshot(text::kUndoMoveLink);
            break;
        }
        case Gesture::kRubberBand: {
            r.release = TRUE;
            r.repaintAll = TRUE;
            const CRect band = GetRubberBand();
            m_gesture = Gesture::kIdle;
            CFlowNodePtrs inside;
            m_doc.GetNodesInRect(band.left, band.top, band.right, band.bottom, inside);
            // The press that started the band already cleared the selection, so it now holds just
            // these nodes. The links are then derived from the selected nodes, not tested against
            // the band. No snapshot is pushed, because selecting is not an edit.
            for (CFlowNode* node : inside) SelectNode(node);
            CFlowLinkPtrs inner;
            m_doc.GetInnerLinks(m_sel.nodes, inner);
            for (CFlowLink* link : inner) SelectLink(link);
            break;
        }
        case Gesture::kIdle:
            break;
    }
    return r;
}

// A click on an unselected item selects it alone, while one on a selected item keeps the whole
// selection. The menu kind is set only when exactly one object is selected, so a click inside a
// group leaves the menu fields at their defaults. Links are tested before nodes, as for the left
// button.
ContextMenuResult FlowEditController::RButtonUp(CPoint point) {
    ContextMenuResult r;
    for (int i = 0; i < m_doc.m_links.GetCount(); ++i) {
        CFlowLink* link = m_doc.m_links.GetAt(i);
        if (link->HitTest(point) == LinkHitNone) continue;
        if (!IsSelected(link)) {
            m_sel.Clear();
            SelectLink(link);
            r.repaintAll = TRUE;
        }
        if (SelectedObjectCount() == 1) {
            r.kind = MenuKind::kLink;
            r.popupIndex = 1;
        }
        return r;
    }
    for (int i = 0; i < m_doc.m_nodes.GetCount(); ++i) {
        CFlowNode* node = m_doc.m_nodes.GetAt(i);
        if (node->HitTest(point.x, point.y) != HitBody) continue;
        if (!IsSelected(node)) {
            m_sel.Clear();
            SelectNode(node);
            r.repaintAll = TRUE;
        }
        if (SelectedObjectCount() == 1) {
            r.kind = MenuKind::kNode;
            r.popupIndex = node->GetContextMenuIndex();
        }
        return r;
    }
    m_sel.Clear();
    r.repaintAll = TRUE;
    return r;
}

// Letters are matched in upper case only, and only with Control held. The result is FALSE for keys
// not handled here, but it can also be FALSE for a handled command, such as copy.
BOOL FlowEditController::KeyDown(ViewKey key, char16_t ch, BOOL control) {
    if (key == ViewKey::kDelete || key == ViewKey::kBackspace) return RunCommand(cmd::kDelete);
    if (key == ViewKey::kEscape) {
        m_sel.Clear();
        return TRUE;
    }
    if (!control) return FALSE;
    switch (ch) {
        case u'X':
            return RunCommand(cmd::kCut);
        case u'C':
            return RunCommand(cmd::kCopy);
        case u'V':
            return RunCommand(cmd::kPaste);
        case u'Z':
            return RunCommand(cmd::kUndo);
        case u'Y':
            return RunCommand(cmd::kRedo);
        case u'A':
            SelectAll();
            return TRUE;
        default:
            return FALSE;
    }
}

// Only the shaft of a port gives a tip, not its end point, which starts a link instead. The
// outputs are written only when TRUE is returned, and both pointers must be valid.
BOOL FlowEditController::GetPortToolTip(CPoint point, CRect* rect, CString* text) const {
    for (int i = 0; i < m_doc.m_nodes.GetCount(); ++i) {
        const CFlowNode* node = m_doc.m_nodes.GetAt(i);
        const DWORD code = node->HitTest(point.x, point.y);
        if (HitKind(code) != HitPortShaft) continue;
        const CFlowActionPort port = node->GetPort(HitIndex(code));
        *rect = port.GetShaftRect();
        *text = port.m_action.ACT_ActionName;
        return TRUE;
    }
    return FALSE;
}

// Returns a scroll code when the pointer has stayed in the same border zone long enough, otherwise
// -1. The high byte is vertical and the low byte horizontal: 0 towards the start, 1 towards the
// end, 0xFF for none. With a client of 200 by 100 the inner area is 11..189 by 11..89, so a
// pointer at (195,50) gives 0xFF01.
int FlowEditController::AutoScrollTick(const CRect& client, CPoint pointer,
                                       const std::function<BOOL(int code)>& canScroll) {
    CRect inner = client;
    inner.DeflateRect(11, 11);
    if (inner.PtInRect(pointer)) {
        m_nScrollCode = -1;
        return -1;
    }
    const int horizontal = pointer.x < inner.left ? 0 : pointer.x >= inner.right ? 1 : 0xFF;
    const int vertical = pointer.y < inner.top ? 0 : pointer.y >= inner.bottom ? 1 : 0xFF;
    const int code = (vertical << 8) | horizontal;
    int scroll = -1;
    if (code != 0xFFFF && canScroll(code)) {
        const std::int64_t now = std::chrono::duration_cast<std::chrono::milliseconds>(
                                     m_clock.Steady().time_since_epoch())
                                     .count();
        // Entering another zone restarts the wait, so merely crossing the border does not scroll
        // at once. Each scroll step restarts it too, which spaces the steps out.
        if (code != m_nScrollCode) {
            m_nScrollTime = now;
            m_nScrollWait = kGestureTimerMs;
        }
        if (now - m_nScrollTime > m_nScrollWait) {
            scroll = code;
            m_nScrollTime = now;
            m_nScrollWait = kGestureTimerMs;
        }
    }
    m_nScrollCode = code;
    return scroll;
}

// Drop target

DropEffect FlowEditController::DragEnter(const BYTE* data, std::size_t size, CPoint point,
                                         UINT keys, CRect* invalidate) {
    // Emptied before DragOver runs, so its first repaint area does not include the outline of an
    // earlier drag.
    m_rcFeedback.SetRectEmpty();
    if (!m_dropData.ReadNodesImage(data, size)) return DropEffect::kNone;
    return DragOver(point, keys, invalidate);
}

// May be called without a readable package, in which case it offers no effect. The returned
// rectangle covers the previous outline and the new one, so the old one is erased.
DropEffect FlowEditController::DragOver(CPoint point, UINT keys, CRect* invalidate) {
    if (!m_dropData.m_bHasData) return DropEffect::kNone;
    const CRect old = m_rcFeedback;
    m_ptDrop = point;
    m_nDropKeys = keys;
    m_rcFeedback = m_dropData.GetFeedbackRect(point, IsDropCopying(), &m_attached);
    if (invalidate) *invalidate = Unite(old, m_rcFeedback);
    return IsDropCopying() ? DropEffect::kCopy : DropEffect::kMove;
}

// The outline is handed out before it is emptied, so the caller can still erase it.
void FlowEditController::DragLeave(CRect* invalidate) {
    if (invalidate) *invalidate = m_rcFeedback;
    m_dropData.Clear();
    m_rcFeedback.SetRectEmpty();
}

const CFlowDataSource* FlowEditController::GetDropData() const {
    return m_dropData.m_bHasData ? &m_dropData : nullptr;
}

// The shift from the package's own coordinates to the drop point, the same one InsertNodesPackage
// uses for a drop.
CSize FlowEditController::GetDropOffset() const {
    return m_ptDrop - m_dropData.m_ptReference;
}

BOOL FlowEditController::Drop(CPoint point, DropEffect effect) {
    if (!m_dropData.m_bHasData || effect == DropEffect::kNone) {
        m_dropData.Clear();
        m_rcFeedback.SetRectEmpty();
        return FALSE;
    }
    BOOL changed = FALSE;
    if (m_dropData.m_nKind == kPackageNewNode) {
        InsertNewNode(point, m_dropData);
        PushSnapshot(text::kUndoNewNode);
        changed = TRUE;
    } else {
        const BOOL move = effect == DropEffect::kMove;
        // A move within this diagram keeps the names: for a moment the original and its copy share
        // one, until EndNodeDrag deletes the original. Copies, and nodes moved in from elsewhere,
        // get a new name if theirs is taken.
        const BOOL unique = effect == DropEffect::kCopy || (move && !m_bDragSource);
        InsertNodesPackage(point, m_dropData, move, TRUE, unique);
        // For a move within this diagram nothing is recorded here, since the originals are still
        // present; EndNodeDrag pushes the step once they are gone.
        if (effect == DropEffect::kCopy)
            PushSnapshot(text::kUndoDropCopy);
        else if (!m_bDragSource)
            PushSnapshot(text::kUndoDropMove);
        changed = TRUE;
    }
    m_dropData.Clear();
    m_rcFeedback.SetRectEmpty();
    return changed;
}

void FlowEditController::InsertNewNode(CPoint point, CFlowDataSource& source) {
    CFlowNode* node = source.m_readNodes.GetAt(0);
    if (node == nullptr) return;
    const int dx = point.x - source.m_ptReference.x;
    const int dy = point.y - source.m_ptReference.y;
    source.OffsetPackage(dx, dy);
    // Nodes of type 1 keep their name as it is; others get a unique one. The name is made before
    // the node is added, so the copy does not clash with itself.
    const CString name =
        node->GetType() == 1 ? node->GetName() : m_doc.m_nodes.MakeUniqueNodeName(node->GetName());
    CFlowNode* copy = m_doc.m_nodes.GetAt(m_doc.m_nodes.Add(*node));
    if (copy != nullptr) {
        copy->SetName(name);
        copy->m_pPasteCopy = nullptr;
        m_sel.Clear();
        SelectNode(copy);
    }
    // Undoes the shift so the package is as it was read. Reference (10,10) and drop point (110,60)
    // shift it by (100,50) and then by (-100,-50).
    source.OffsetPackage(-dx, -dy);
}

// Copies a package of nodes and links into the document and selects the copies. While it runs,
// m_pPasteCopy of each package node points to its copy in the document, and this is how links find
// their new ends. Nodes therefore have to be added before links.
void FlowEditController::InsertNodesPackage(CPoint point, CFlowDataSource& source, BOOL move,
                                            BOOL useReference, BOOL uniqueNames) {
    CSize offset = point - source.m_ptReference;
    // A paste has no drop point, so the offset is left to FindFreeOffset, starting from the corner
    // of the first node.
    if (!useReference && source.m_readNodes.GetCount() > 0) {
        const CPoint first = source.m_readNodes.GetAt(0)->GetRect().TopLeft();
        m_doc.FindFreeOffset(first.x, first.y, offset);
    }
    source.OffsetPackage(offset.cx, offset.cy);
    m_sel.Clear();
    for (int i = 0; i < source.m_readNodes.GetCount(); ++i) {
        CFlowNode* node = source.m_readNodes.GetAt(i);
        CString name = node->GetName();
        // Each copy gets its name before the next node is looked at, so clashes within the package
        // are found as well. A taken "Check7" is passed on as "Check", so the new number does not
        // follow the old one.
        if (uniqueNames && m_doc.m_nodes.FindByName(name, 0) >= 0)
            name = m_doc.m_nodes.MakeUniqueNodeName(WithoutTrailingDigits(name));
        CFlowNode* copy = m_doc.m_nodes.GetAt(m_doc.m_nodes.Add(*node));
        node->m_pPasteCopy = copy;
        if (copy == nullptr) continue;
        copy->SetName(name);
        copy->m_pPasteCopy = nullptr;
        SelectNode(copy);
    }
    for (int i = 0; i < source.m_readLinks.GetCount(); ++i) {
        const CFlowLink* link = source.m_readLinks.GetAt(i);
        // A link is copied only if both its ends were; otherwise it would hang from a node outside
        // the document.
        if (link->m_pSource == nullptr || link->m_pTarget == nullptr ||
            link->m_pSource->m_pPasteCopy == nullptr || link->m_pTarget->m_pPasteCopy == nullptr)
            continue;
        CFlowLink* copy = m_doc.m_links.GetAt(m_doc.m_links.Add(*link));
        // The copied link still points at package nodes, which go away when the package is
        // cleared, so both ends are set to the document's nodes.
        copy->m_pSource = link->m_pSource->m_pPasteCopy;
        copy->m_pTarget = link->m_pTarget->m_pPasteCopy;
        SelectLink(copy);
    }
    if (move) {
        // The links between moved nodes and nodes that stay follow the moved nodes' copies.
        for (int i = 0; i < m_attached.GetCount(); ++i) {
            const CFlowLink* stub = m_attached.GetAt(i);
            CFlowNode* moved = source.m_readNodes.GetAt(stub->m_nDragNode);
            CFlowLink* link = stub->m_pDocLink;
            if (moved == nullptr || moved->m_pPasteCopy == nullptr ||
                m_doc.m_links.IndexOf(link) < 0)
                continue;
            // An empty source in the stub marks the source as the moved end. If only A is dragged
            // in A to B, the document's link gets A's copy as its source. This has to happen
            // before EndNodeDrag deletes the original A.
            if (stub->m_pSource == nullptr) {
                link->m_pSource = moved->m_pPasteCopy;
                link->OnSourceMoved();
            } else {
                link->m_pTarget = moved->m_pPasteCopy;
                link->OnTargetMoved();
            }
        }
    }
    // The package goes back to its own coordinates and its temporary pointers are cleared, so
    // nothing in it refers to document nodes afterwards.
    source.OffsetPackage(-offset.cx, -offset.cy);
    for (int i = 0; i < source.m_readNodes.GetCount(); ++i)
        source.m_readNodes.GetAt(i)->m_pPasteCopy = nullptr;
}

// Commands

BOOL FlowEditController::IsCommandEnabled(UINT id) const {
    const std::size_t nodes = m_sel.nodes.size();
    switch (id) {
        case cmd::kSave:
            return m_doc.IsLoaded();
        case cmd::kUndo:
            return m_undo.CanUndo();
        case cmd::kRedo:
            return m_undo.CanRedo();
        case cmd::kCut:
        case cmd::kCopy:
            return nodes >= 1 ? TRUE : FALSE;
        case cmd::kPaste:
            return m_pClipboard && m_pClipboard->HasNodeFormat() ? TRUE : FALSE;
        case cmd::kDelete:
            return TRUE;
        case cmd::kProperties:
            return SelectedObjectCount() == 1 ? TRUE : FALSE;
        case cmd::kAlignLeft:
        case cmd::kAlignRight:
        case cmd::kAlignHorzCenter:
        case cmd::kAlignTop:
        case cmd::kAlignBottom:
        case cmd::kAlignVertCenter:
            return nodes >= 2 ? TRUE : FALSE;
        case cmd::kSpaceAcross:
        case cmd::kSpaceDown:
            return nodes >= 3 ? TRUE : FALSE;
        default:
            // Entries of the undo and redo lists have consecutive ids. Both ranges use the same
            // length, and RunCommand passes such ids on to RunMenuEntry.
            return (id >= kUndoListFirstId && id < kUndoListFirstId + kUndoListLength) ||
                           (id >= kRedoListFirstId && id < kRedoListFirstId + kUndoListLength)
                       ? TRUE
                       : FALSE;
    }
}

// Checks its own conditions instead of calling IsCommandEnabled, as KeyDown comes here directly.
// Save reports FALSE whatever its outcome; success shows only in the modified flag.
BOOL FlowEditController::RunCommand(UINT id) {
    switch (id) {
        case cmd::kSave:
            Save();
            return FALSE;
        case cmd::kUndo:
            return m_undo.Undo();
        case cmd::kRedo:
            return m_undo.Redo();
        case cmd::kCut:
            return CutOrCopy(TRUE);
        case cmd::kCopy:
            return CutOrCopy(FALSE);
        case cmd::kPaste: {
            if (m_pClipboard == nullptr || !m_pClipboard->HasNodeFormat() ||
                !m_pClipboard->GetNodes(m_pasteData))
                return FALSE;
            InsertNodesPackage(m_ptScroll, m_pasteData, FALSE, FALSE, TRUE);
            m_pasteData.Clear();
            PushSnapshot(text::kUndoPaste);
            return TRUE;
        }
        case cmd::kDelete: {
            CRect area;
            const int removed = m_doc.DeleteItems(m_sel.nodes, m_sel.links, &area);
            m_sel.Clear();
            if (removed == 0) return FALSE;
            PushSnapshot(text::kUndoDelete);
            return TRUE;
        }
        case cmd::kAlignLeft:
        case cmd::kAlignRight:
        case cmd::kAlignHorzCenter:
        case cmd::kAlignTop:
        case cmd::kAlignBottom:
        case cmd::kAlignVertCenter:
            if (m_sel.nodes.empty()) return FALSE;
            Align(id);
            return TRUE;
        case cmd::kSpaceAcross:
        case cmd::kSpaceDown:
            // Space divides by the number of nodes less one, so two is the least it can take. The
            // menu asks for three, because with two there is no node in between to place.
            if (m_sel.nodes.size() < 2) return FALSE;
            Space(id == cmd::kSpaceAcross);
            return TRUE;
        default:
            return m_undo.RunMenuEntry(id);
    }
}

BOOL FlowEditController::CutOrCopy(BOOL cut) {
    CFlowLinkPtrs inner;
    // Only links returned by GetInnerLinks for the selected nodes go along; a link that is
    // selected by itself is neither copied nor cut.
    m_doc.GetInnerLinks(m_sel.nodes, inner);
    const CFlowDataSource payload(m_sel.nodes, inner, kDragMoveCursor, kDragCopyCursor,
                                  m_ptScroll.x, m_ptScroll.y);
    // The clipboard must be filled before the deletion below, because the payload is built from
    // the document's own nodes.
    if (m_pClipboard != nullptr) m_pClipboard->SetNodes(payload);
    if (!cut) return FALSE;
    CRect area;
    const int removed = m_doc.DeleteItems(m_sel.nodes, inner, &area);
    m_sel.Clear();
    // TRUE even though nothing was deleted, since the selection has been cleared; only the undo
    // step is left out.
    if (removed == 0) return TRUE;
    PushSnapshot(text::kUndoCut);
    return TRUE;
}

void FlowEditController::MovedNodeLinks(const CFlowNodePtrs& moved) {
    // Per moved node in order: the links leaving it, then the links entering it.
    std::unordered_map<const CFlowNode*, std::pair<CFlowLinkPtrs, CFlowLinkPtrs>> touching;
    // Creates an entry for each moved node first, so the searches below recognise exactly these
    // nodes and skip all other link ends.
    for (const CFlowNode* node : moved) touching[node];
    for (int i = 0; i < m_doc.m_links.GetCount(); ++i) {
        CFlowLink* link = m_doc.m_links.GetAt(i);
        auto source = touching.find(link->m_pSource);
        if (source != touching.end()) source->second.first.push_back(link);
        auto target = touching.find(link->m_pTarget);
        if (target != touching.end()) target->second.second.push_back(link);
    }
    // Goes through the nodes in the given order rather than that of the hash map, so the result is
    // the same on each run. All nodes must already be in place. A link between two moved nodes is
    // updated once for each end.
    for (const CFlowNode* node : moved) {
        for (CFlowLink* link : touching[node].first) link->OnSourceMoved();
        for (CFlowLink* link : touching[node].second) link->OnTargetMoved();
    }
}

void FlowEditController::Align(UINT id) {
    // The node selected last is the reference and stays where it is, as its own offset comes out
    // as 0.
    const CRect reference = m_sel.nodes.back()->GetRect();
    for (CFlowNode* node : m_sel.nodes) {
        const CRect& r = node->GetRect();
        int dx = 0;
        int dy = 0;
        switch (id) {
            case cmd::kAlignLeft:
                dx = reference.left - r.left;
                break;
            case cmd::kAlignRight:
                dx = reference.right - r.right;
                break;
            case cmd::kAlignHorzCenter:
                // Compares the midpoints in whole pixels. A reference from 10 to 50 has its middle
                // at 30, a node from 100 to 121 at 110, so the node moves by -80 to 20..41.
                dx = (reference.left + reference.right) / 2 - (r.left + r.right) / 2;
                break;
            case cmd::kAlignTop:
                dy = reference.top - r.top;
                break;
            case cmd::kAlignBottom:
                dy = reference.bottom - r.bottom;
                break;
            default:
                dy = (reference.top + reference.bottom) / 2 - (r.top + r.bottom) / 2;
                break;
        }
        node->Offset(dx, dy);
    }
    MovedNodeLinks(m_sel.nodes);
    static constexpr std::pair<UINT, UINT> kNames[] = {
        {cmd::kAlignLeft, text::kUndoAlignLeft},
        {cmd::kAlignRight, text::kUndoAlignRight},
        {cmd::kAlignHorzCenter, text::kUndoAlignHorzCenter},
        {cmd::kAlignTop, text::kUndoAlignTop},
        {cmd::kAlignBottom, text::kUndoAlignBottom},
        {cmd::kAlignVertCenter, text::kUndoAlignVertCenter},
    };
    for (const auto& [command, name] : kNames)
        if (command == id) PushSnapshot(name);
}

// Keeps the first node in place and spreads the others with equal gaps. Spans 0..10, 15..25 and
// 70..90 take up 40 of 90 pixels, leaving 50, so each gap is 25 and the nodes start at 0, 35 and
// 70.
void FlowEditController::Space(BOOL across) {
    auto start = [across](const CFlowNode* n) {
        return across ? n->GetRect().left : n->GetRect().top;
    };
    auto end = [across](const CFlowNode* n) {
        return across ? n->GetRect().right : n->GetRect().bottom;
    };
    // Each node goes before the first sorted node whose start is not less than its own, so equal
    // starts end up in reverse selection order.
    CFlowNodePtrs sorted;
    for (CFlowNode* node : m_sel.nodes) {
        auto at = std::find_if(sorted.begin(), sorted.end(),
                               [&](const CFlowNode* s) { return start(s) >= start(node); });
        sorted.insert(at, node);
    }
    long long extent = 0;
    for (const CFlowNode* node : sorted) extent += end(node) - start(node);
    long long free = static_cast<long long>(end(sorted.back())) - start(sorted.front()) - extent;
    // Nodes that overlap too much leave no free space; they are then lined up edge to edge and may
    // reach beyond their former extent.
    if (free < 0) free = 0;
    // The division drops the remainder, so the last node can end a few pixels before its old
    // place. Needs at least two nodes, which RunCommand checks.
    const long long gap = free / static_cast<long long>(sorted.size() - 1);
    long long x = start(sorted.front());
    for (CFlowNode* node : sorted) {
        // Size and shift are read before Offset changes the rectangle that start and end look at.
        const long long size = end(node) - start(node);
        const int delta = static_cast<int>(x - start(node));
        if (across)
            node->Offset(delta, 0);
        else
            node->Offset(0, delta);
        x += size + gap;
    }
    MovedNodeLinks(sorted);
    PushSnapshot(across ? text::kUndoSpaceAcross : text::kUndoSpaceDown);
}

// Properties

CFlowNode* FlowEditController::GetPropertiesNode() const {
    // Both tests are needed: the total must be one, and that one must be a node. With one node and
    // one link selected, neither this nor GetPropertiesLink returns anything.
    return SelectedObjectCount() == 1 && m_sel.nodes.size() == 1 ? m_sel.nodes[0] : nullptr;
}

CFlowLink* FlowEditController::GetPropertiesLink() const {
    return SelectedObjectCount() == 1 && m_sel.links.size() == 1 ? m_sel.links[0] : nullptr;
}

void FlowEditController::ApplyNodeProperties(CFlowNode* node, const CFlowNode& edited,
                                             const std::vector<int>& map) {
    // The node may have left the document while its properties were being edited, in which case
    // the edit is dropped.
    if (m_doc.m_nodes.IndexOf(node) < 0) return;
    // Copies into the existing object, so links and the selection that point to this node remain
    // valid.
    node->CopyFrom(edited);
    m_doc.RemapNodeLinks(node, map.data(), static_cast<int>(map.size()));
    // Links entering the node follow a changed rectangle too.
    for (int i = 0; i < m_doc.m_links.GetCount(); ++i)
        if (m_doc.m_links.GetAt(i)->m_pTarget == node) m_doc.m_links.GetAt(i)->OnTargetMoved();
    PushSnapshot(text::kUndoPropertyChange);
}

void FlowEditController::ApplyLinkProperties(CFlowLink* link, const CFlowLink& edited) {
    if (m_doc.m_links.IndexOf(link) < 0) return;
    *link = edited;
    PushSnapshot(text::kUndoPropertyChange);
}

// Painting state

BOOL FlowEditController::IsLabelMove() const {
    // The gesture is tested first because m_nReshapeCode keeps its last value after a reshape
    // ends.
    return m_gesture == Gesture::kReshape && HitKind(m_nReshapeCode) == LinkHitLabel ? TRUE : FALSE;
}

// Computed from the working path, so it has a meaning only while IsLabelMove() is true; LButtonUp
// empties m_work.
CPoint FlowEditController::GetLabelMoveSpot() const {
    return GetLabelSpot(m_work, m_nLabelPos);
}

CRect FlowEditController::GetRubberBand() const {
    return Normalized(m_ptBandAnchor, m_ptBandMoving);
}

}  // namespace daskin
