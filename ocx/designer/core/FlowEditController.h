// FlowEditController: the design view's behaviour without a display. It owns the diagram
// document, the selection and the undo ring, turns mouse presses, moves and releases (in document
// coordinates) into new links, reshaped links, rubber-band selections and node drags, runs the
// editing commands (save, undo and redo, clipboard, delete, properties, alignment and spacing)
// and answers what the view must repaint, which cursor it shows and which commands are enabled.
// The view paints from its state and carries out what the results ask (capture, timers, moving
// the pointer, running a drag, opening a menu or a property sheet).
//
// Clock, reporter, clipboard and connection opener are passed in.
//
// Thread safety: used on the user-interface thread only.
#pragma once

#include <cstdint>
#include <functional>
#include <vector>

#include "ocx/designer/core/DesignerIds.h"
#include "ocx/designer/core/FlowDataSource.h"
#include "ocx/designer/core/FlowDocument.h"
#include "ocx/designer/core/FlowUndoStack.h"
#include "platform/time/Clock.h"

namespace daskin {

// Modifier bits of mouse, key and drag events (the platform's MK_SHIFT and MK_CONTROL).
inline constexpr UINT kKeyShift = 0x0004;
inline constexpr UINT kKeyControl = 0x0008;

// Gesture timers: link gestures and the rubber band, each 50 ms.
inline constexpr UINT kLinkTimer = 256;
inline constexpr UINT kBandTimer = 257;
inline constexpr int kGestureTimerMs = 50;

enum class DropEffect { kNone = 0, kCopy = 1, kMove = 2 };

enum class ViewCursor {
    kKeep,     // leave the cursor as it is
    kDefault,  // the window's own cursor
    kArrow,
    kSizeNeSw,
    kSizeNwSe,
    kSizeNorthSouth,
    kSizeWestEast,
    kHand,
    kPort,         // 222: over a port tip or an input point
    kLinkAllowed,  // 223: a new link may end here
    kLinkRefused,  // 224: a new link may not end here
};

enum class Gesture { kIdle, kNewLinkForward, kNewLinkBackward, kReshape, kRubberBand };

enum class ViewKey { kOther, kDelete, kBackspace, kEscape };

// The clipboard as the core uses it.
class CFlowClipboard {
public:
    virtual ~CFlowClipboard() = default;
    virtual BOOL HasNodeFormat() const = 0;
    // Puts the payload on the clipboard; FALSE when it cannot be opened.
    virtual BOOL SetNodes(const CFlowDataSource& payload) = 0;
    // Reads the clipboard's package into `target`; FALSE when there is none or it is refused.
    virtual BOOL GetNodes(CFlowDataSource& target) = 0;
};

// What the view does after a mouse event.
struct MouseResult {
    BOOL repaintAll = FALSE;
    CRect invalidate;  // document coordinates; empty when nothing
    ViewCursor cursor = ViewCursor::kKeep;
    UINT startTimer = 0;   // capture the mouse and start this timer (0: none)
    BOOL release = FALSE;  // release the capture and stop the timer
    BOOL warp = FALSE;     // move the pointer to warpTo (document coordinates)
    CPoint warpTo;
    BOOL startNodeDrag = FALSE;  // run a node drag with GetDragSource(), then EndNodeDrag
};

enum class MenuKind { kView, kNode, kLink };

struct ContextMenuResult {
    MenuKind kind = MenuKind::kView;
    int popupIndex = 2;  // the popup of menu 229: 0 node, 1 link, 2 view, 3 node without sheet
    BOOL repaintAll = FALSE;
};

class FlowEditController {
public:
    // The auto-scroll's waits run by the clock's steady time.
    FlowEditController(CFlowReporter& reporter, ConnectionOpener open,
                       const tessaron::RuntimeClock& clock = tessaron::GetSystemClock());
    FlowEditController(const FlowEditController&) = delete;
    FlowEditController& operator=(const FlowEditController&) = delete;
    virtual ~FlowEditController() = default;

    void SetClipboard(CFlowClipboard* clipboard) { m_pClipboard = clipboard; }
    // The view's scroll position (document coordinates of the client area's corner).
    void SetScrollPosition(CPoint position) { m_ptScroll = position; }
    CPoint GetScrollPosition() const { return m_ptScroll; }

    // Loads the workflow, empties the selection and the ring (its first snapshot is the diagram
    // as loaded) and clears the modified flag. FALSE when the load failed: the diagram is then
    // empty and Save stays disabled until a load succeeds.
    BOOL OpenWorkflow(const CString& category, const CString& name);
    // Shows no workflow: an empty diagram that nothing saves (another server's session begins).
    void CloseWorkflow();
    // Stores the diagram; clears the modified flag when stored.
    BOOL Save();
    BOOL IsModified() const { return m_bModified; }
    void SetModified(BOOL modified) { m_bModified = modified; }
    const CString& GetWorkflowName() const { return m_doc.m_workflow.WF_Name; }

    // Mouse (document coordinates; keys: kKeyShift, kKeyControl).
    MouseResult LButtonDown(CPoint point, UINT keys);
    MouseResult MouseMove(CPoint point);
    MouseResult LButtonUp(CPoint point);
    ContextMenuResult RButtonUp(CPoint point);
    // TRUE when the double click runs Properties (exactly one object selected).
    BOOL DoubleClick() const { return SelectedObjectCount() == 1 ? TRUE : FALSE; }
    // Keys: Ctrl+X/C/V/Z/Y/A run their commands, Delete and Backspace delete, Escape clears the
    // selection. `ch` is the upper-case letter for letter keys. TRUE when the view repaints.
    BOOL KeyDown(ViewKey key, char16_t ch, BOOL control);
    // The tool tip over an action port's arrow: the first node whose hit is a port shaft gives
    // the shaft's rectangle (document coordinates) and the port's action name. FALSE elsewhere.
    BOOL GetPortToolTip(CPoint point, CRect* rect, CString* text) const;
    // A gesture timer tick: the direction code to scroll one line in, or -1. canScroll answers
    // whether the view can scroll in a direction code.
    int AutoScrollTick(const CRect& client, CPoint pointerInClient,
                       const std::function<BOOL(int code)>& canScroll);

    // Node drag started by LButtonDown (startNodeDrag): the payload and its cursors.
    const CFlowDataSource* GetDragSource() const { return m_pDragSource.get(); }
    // The drag ended with that effect; pointerInClient: whether the pointer is over the view.
    MouseResult EndNodeDrag(DropEffect effect, BOOL pointerInClient);
    BOOL IsDragSource() const { return m_bDragSource; }

    // Drop target. DragEnter reads the package image; FALSE and kNone when it is refused.
    DropEffect DragEnter(const BYTE* data, std::size_t size, CPoint point, UINT keys,
                         CRect* invalidate);
    DropEffect DragOver(CPoint point, UINT keys, CRect* invalidate);
    void DragLeave(CRect* invalidate);
    // Inserts the package; TRUE when the diagram changed.
    BOOL Drop(CPoint point, DropEffect effect);
    // The package of the drag over the view (null when none), where its reference point lies and
    // whether it is copied: the view draws the read nodes moved by GetDropOffset() and, unless
    // copying, the attached stubs as they stand.
    const CFlowDataSource* GetDropData() const;
    CSize GetDropOffset() const;
    BOOL IsDropCopying() const { return (m_nDropKeys & (kKeyShift | kKeyControl)) ? TRUE : FALSE; }
    const CFlowLinkArray& GetAttachedLinks() const { return m_attached; }

    // Commands. Keys run them whatever their enabled state.
    BOOL IsCommandEnabled(UINT id) const;
    // TRUE when the view repaints.
    BOOL RunCommand(UINT id);
    std::vector<UndoMenuItem> GetUndoList() const { return m_undo.FillUndoMenu(); }
    std::vector<UndoMenuItem> GetRedoList() const { return m_undo.FillRedoMenu(); }

    // Properties of the one selected node: the map starts as the identity of its actions; on OK
    // the view applies the edited copy and the map.
    CFlowNode* GetPropertiesNode() const;
    CFlowLink* GetPropertiesLink() const;
    void ApplyNodeProperties(CFlowNode* node, const CFlowNode& edited, const std::vector<int>& map);
    void ApplyLinkProperties(CFlowLink* link, const CFlowLink& edited);

    // Selection.
    void ClearSelection() { m_sel.Clear(); }
    void SelectNode(CFlowNode* node);
    void SelectLink(CFlowLink* link);
    void DeselectNode(CFlowNode* node);
    void DeselectLink(CFlowLink* link);
    void PruneSelection();
    void SelectAll();
    BOOL IsSelected(const CFlowNode* node) const;
    BOOL IsSelected(const CFlowLink* link) const;
    int SelectedObjectCount() const {
        return static_cast<int>(m_sel.nodes.size() + m_sel.links.size());
    }
    const CFlowSelection& GetSelection() const { return m_sel; }

    // Insertion (drop and paste).
    void InsertNewNode(CPoint point, CFlowDataSource& source);
    void InsertNodesPackage(CPoint point, CFlowDataSource& source, BOOL move, BOOL useReference,
                            BOOL uniqueNames);
    // Pushes a named snapshot and marks the diagram modified.
    void PushSnapshot(UINT textId);

    // State the view paints.
    Gesture GetGesture() const { return m_gesture; }
    const CDWordArray& GetPreviewPath() const { return m_preview; }
    const CFlowLink* GetReshapeLink() const { return m_pReshape; }
    const CDWordArray& GetWorkPath() const { return m_work; }
    // During a label move: the spot of the current label position.
    BOOL IsLabelMove() const;
    CPoint GetLabelMoveSpot() const;
    CRect GetRubberBand() const;

    CFlowDocument& Document() { return m_doc; }
    const CFlowDocument& Document() const { return m_doc; }
    CFlowUndoStack& UndoStack() { return m_undo; }

private:
    void MovedNodeLinks(const CFlowNodePtrs& moved);
    void Align(UINT id);
    void Space(BOOL across);
    BOOL CutOrCopy(BOOL cut);
    void StartNodeDrag(CPoint point);
    // The steps of a press, in their order; each answers whether the press was its own.
    BOOL PressOnSelectedLink(CPoint point, MouseResult& r);  // reshape it
    BOOL PressOnLinkEnd(CPoint point, MouseResult& r);       // a new link at a port or input
    BOOL PressOnLinks(CPoint point, BOOL modifier, MouseResult& r);  // select links
    BOOL PressOnNode(CPoint point, BOOL modifier, MouseResult& r);   // select, then drag
    // A new link's loose end follows the pointer, the target or source under it checked.
    void MoveLinkEnd(CPoint point, MouseResult& r);
    // The cursor over the diagram while no gesture runs.
    ViewCursor IdleCursor(CPoint point) const;

    CFlowReporter& m_reporter;
    ConnectionOpener m_open;
    const tessaron::RuntimeClock& m_clock;
    CFlowClipboard* m_pClipboard = nullptr;
    CFlowDocument m_doc;
    CFlowSelection m_sel;
    CFlowUndoStack m_undo{&m_doc, &m_sel};
    BOOL m_bModified = FALSE;
    CPoint m_ptScroll;

    Gesture m_gesture = Gesture::kIdle;
    CDWordArray m_preview;
    CFlowNode* m_pLinkSource = nullptr;
    int m_nLinkPort = -1;
    CFlowNode* m_pLinkTarget = nullptr;
    CFlowLink* m_pReshape = nullptr;
    CDWordArray m_work;
    DWORD m_nReshapeCode = 0;
    int m_nLabelPos = 0;
    CPoint m_ptBandAnchor;
    CPoint m_ptBandMoving;

    // Node drag out of this view.
    enum class DragCase { kNone, kToggleSelected, kAdded, kSelected, kMadeOnly };
    std::unique_ptr<CFlowDataSource> m_pDragSource;
    CFlowLinkArray m_attached;
    BOOL m_bDragSource = FALSE;
    DragCase m_dragCase = DragCase::kNone;
    CFlowNode* m_pDragNode = nullptr;

    // Drag over this view.
    CFlowDataSource m_dropData;
    CPoint m_ptDrop;
    UINT m_nDropKeys = 0;
    CRect m_rcFeedback;

    // Auto-scroll.
    int m_nScrollCode = -1;
    std::int64_t m_nScrollTime = 0;
    std::int64_t m_nScrollWait = 0;

    // Paste reads into its own package.
    CFlowDataSource m_pasteData;
};

}  // namespace daskin
