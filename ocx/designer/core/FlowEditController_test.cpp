/*
 * Exercises the flow editor's mouse, drag, clipboard, command and undo behaviour without a window,
 * by calling the controller as a view would. The fixture builds a controller over an in-memory
 * clipboard, a hand-advanced clock, a recording reporter and an opener that throws. Tests usually
 * put nodes and links straight into the document, which bypasses the undo ring, then send presses,
 * moves and commands in document coordinates and compare geometry, selection and undo names. Drag
 * tests play both roles: the bytes written from the drag source go into a drop target, and the
 * target's drop comes before the source is told that the drag ended.
 */
#include "ocx/designer/core/FlowEditController.h"

#include <gtest/gtest.h>

#include <string>

#include "ocx/designer/core/DesignerTexts.h"
#include "ocx/designer/core/testing/FlowTesting.h"

namespace daskin {
namespace {

using testing::AddLink;
using testing::AddNode;
using testing::RecordingReporter;

// The clipboard of one process: the bytes with the adapters' passwords kept.
class MemoryClipboard : public CFlowClipboard {
public:
    // Paste is enabled through this answer, so an empty buffer stands for a clipboard without
    // nodes, and the first copy or cut switches paste on.
    BOOL HasNodeFormat() const override { return bytes.empty() ? FALSE : TRUE; }
    BOOL SetNodes(const CFlowDataSource& payload) override {
        // The payload is turned into bytes at once, so a paste reads what the nodes were when
        // copied, even if the originals have since been cut or changed.
        bytes = payload.WriteNodesImage(AdapterPasswords::kKeep);
        return TRUE;
    }
    BOOL GetNodes(CFlowDataSource& target) override { return target.ReadNodesImage(bytes); }
    std::vector<BYTE> bytes;
};

// Base of the tests below; gtest builds a fresh instance for each one, so no document, clipboard
// or clock state passes from one test to the next.
class Controller : public ::testing::Test {
protected:
    Controller() : view(reporter, Failing(), clock) { view.SetClipboard(&clipboard); }
    static ConnectionOpener Failing() {
        // Opening a connection fails by exception, which is how a test reaches the failed-load
        // path without any server.
        return []() -> CBPConnection { throw CBPException(u"test", 0xC0031001, u"no server"); };
    }
    // Changes made through this reference push no snapshot and leave the modified flag alone, so
    // the undo names a test sees come from the controller's own commands and gestures.
    CFlowDocument& Doc() { return view.Document(); }
    std::vector<std::string> UndoNames() {
        std::vector<std::string> names;
        // The names come newest first: after spacing across and then down, the list reads "Avg
        // Vert Space", "Avg Horz Space".
        for (const UndoMenuItem& item : view.GetUndoList()) names.push_back(item.text.ToUtf8());
        return names;
    }
    CFlowNode* Node(const char16_t* name) {
        // For a name that is not in the document the tests expect null here, so a caller can check
        // that a node is gone; one that goes on to use the node must be sure it exists.
        return Doc().m_nodes.GetAt(Doc().m_nodes.FindByName(name, 0));
    }

    // Declaration order matters: the controller keeps references to the reporter and the clock and
    // a pointer to the clipboard, so these are built before it and destroyed after it.
    RecordingReporter reporter;
    MemoryClipboard clipboard;
    tessaron::ManualClock clock{COleDateTime(2024, 3, 5, 12, 0, 0)};
    FlowEditController view;
};

TEST_F(Controller, PasteCascadesAndRenames) {
    AddNode(Doc(), 2, u"Step1", CRect(0, 0, 40, 30));
    AddNode(Doc(), 2, u"Step2", CRect(100, 0, 140, 30));
    CFlowNode* step3 = AddNode(Doc(), 2, u"Step3", CRect(200, 0, 240, 30));
    view.SelectNode(step3);
    EXPECT_TRUE(view.IsCommandEnabled(cmd::kCopy));
    EXPECT_FALSE(view.IsCommandEnabled(cmd::kPaste));
    view.RunCommand(cmd::kCopy);
    EXPECT_TRUE(view.IsCommandEnabled(cmd::kPaste));
    // Neither the nodes added directly nor the copy count as a change; the paste that follows
    // does.
    EXPECT_FALSE(view.IsModified());
    ASSERT_TRUE(view.RunCommand(cmd::kPaste));
    ASSERT_NE(Node(u"Step4"), nullptr);
    // Step3 still occupies the copied place, so the paste shifts by 10 both ways: (200, 0) becomes
    // (210, 10). The next one finds that place taken too and lands at (220, 20).
    EXPECT_EQ(Node(u"Step4")->GetRect(), CRect(210, 10, 250, 40));
    // A paste replaces the selection with what it inserted.
    EXPECT_EQ(view.GetSelection().nodes, (CFlowNodePtrs{Node(u"Step4")}));
    view.RunCommand(cmd::kPaste);
    ASSERT_NE(Node(u"Step5"), nullptr);
    EXPECT_EQ(Node(u"Step5")->GetRect(), CRect(220, 20, 260, 50));
    EXPECT_TRUE(view.IsModified());
    EXPECT_EQ(UndoNames(), (std::vector<std::string>{"Paste", "Paste"}));
    // A pasted node whose name is free keeps it.
    view.ClearSelection();
    view.SelectNode(Node(u"Step1"));
    view.RunCommand(cmd::kCut);
    EXPECT_EQ(Node(u"Step1"), nullptr);
    view.RunCommand(cmd::kPaste);
    ASSERT_NE(Node(u"Step1"), nullptr);
    // The cut emptied the original place and the scroll position has not changed, so there is no
    // shift and the node returns exactly where it was.
    EXPECT_EQ(Node(u"Step1")->GetRect(), CRect(0, 0, 40, 30));
}

TEST_F(Controller, CopyAndPasteCarryInnerLinks) {
    CFlowNode* a = AddNode(Doc(), 1, u"A", CRect(0, 0, 40, 30));
    CFlowNode* b = AddNode(Doc(), 2, u"B", CRect(100, 0, 140, 30));
    CFlowNode* c = AddNode(Doc(), 2, u"C", CRect(200, 0, 240, 30));
    AddLink(Doc(), a, 0, b);
    AddLink(Doc(), b, 0, c);
    view.SelectNode(a);
    view.SelectNode(b);
    view.RunCommand(cmd::kCopy);
    view.SetScrollPosition(CPoint(40, 40));
    view.RunCommand(cmd::kPaste);
    EXPECT_EQ(Doc().m_nodes.GetCount(), 5);
    // Two links existed and one was added. The link from A to B travels because both its ends are
    // selected; the one to C has an end outside the selection and is left out.
    EXPECT_EQ(Doc().m_links.GetCount(), 3);
    // Copied at scroll (0, 0), pasted at (40, 40): the copies moved by that, no cascade needed.
    EXPECT_EQ(Node(u"A1")->GetRect(), CRect(40, 40, 80, 70));
    ASSERT_EQ(view.GetSelection().links.size(), 1u);
    const CFlowLink* pasted = view.GetSelection().links[0];
    // The pasted link must join the two copies, not the nodes it was copied from.
    EXPECT_EQ(pasted->m_pSource, Node(u"A1"));
    EXPECT_EQ(pasted->m_pTarget, Node(u"B1"));
}

TEST_F(Controller, CutWithOnlyLinksSelectedChangesNothing) {
    CFlowNode* a = AddNode(Doc(), 1, u"A", CRect(0, 0, 40, 30));
    CFlowNode* b = AddNode(Doc(), 2, u"B", CRect(100, 0, 140, 30));
    view.SelectLink(AddLink(Doc(), a, 0, b));
    EXPECT_FALSE(view.IsCommandEnabled(cmd::kCut));
    // The key bypasses the enabled check and the cut really runs: it writes a package with no
    // nodes, clears the selection and so asks for a repaint, yet the link stays and no snapshot is
    // pushed.
    EXPECT_TRUE(view.KeyDown(ViewKey::kOther, u'X', TRUE));
    EXPECT_EQ(Doc().m_links.GetCount(), 1);
    EXPECT_EQ(view.SelectedObjectCount(), 0);
    EXPECT_FALSE(view.UndoStack().CanUndo());
    CFlowDataSource read;
    ASSERT_TRUE(read.ReadNodesImage(clipboard.bytes));
    EXPECT_EQ(read.m_readNodes.GetCount(), 0);
    // Delete removes a selected link while its nodes stay.
    view.SelectLink(Doc().m_links.GetAt(0));
    view.KeyDown(ViewKey::kDelete, 0, FALSE);
    EXPECT_EQ(Doc().m_links.GetCount(), 0);
    EXPECT_EQ(Doc().m_nodes.GetCount(), 2);
    EXPECT_EQ(UndoNames(), (std::vector<std::string>{"Delete"}));
}

TEST_F(Controller, AlignMovesToTheLastSelectedNode) {
    struct Case {
        UINT command;
        const char* undo;
        CRect a;
        CRect b;
    };
    // C (the reference) is at (100, 200, 160, 240).
    const Case kCases[] = {
        {cmd::kAlignLeft, "Align Left", CRect(100, 0, 140, 30), CRect(100, 50, 124, 74)},
        {cmd::kAlignRight, "Align Right", CRect(120, 0, 160, 30), CRect(136, 50, 160, 74)},
        {cmd::kAlignHorzCenter, "Align Horz Center", CRect(110, 0, 150, 30),
         CRect(118, 50, 142, 74)},
        {cmd::kAlignTop, "Align Top", CRect(0, 200, 40, 230), CRect(300, 200, 324, 224)},
        {cmd::kAlignBottom, "Align Bottom", CRect(0, 210, 40, 240), CRect(300, 216, 324, 240)},
        {cmd::kAlignVertCenter, "Align Vert Center", CRect(0, 205, 40, 235),
         CRect(300, 208, 324, 232)},
    };
    // Each case gets its own controller, so the nodes start from the same rectangles and the undo
    // list holds just the one command.
    for (const Case& c : kCases) {
        FlowEditController local(reporter, Failing());
        CFlowDocument& doc = local.Document();
        CFlowNode* a = AddNode(doc, 2, u"A", CRect(0, 0, 40, 30));
        CFlowNode* b = AddNode(doc, 4, u"B", CRect(300, 50, 324, 74));
        CFlowNode* ref = AddNode(doc, 2, u"C", CRect(100, 200, 160, 240));
        CFlowLink* ab = AddLink(doc, a, 0, b);
        local.SelectNode(a);
        // One selected node has nothing to align with, so the command is still off.
        EXPECT_FALSE(local.IsCommandEnabled(c.command));
        local.SelectNode(b);
        local.SelectNode(ref);
        EXPECT_TRUE(local.IsCommandEnabled(c.command));
        local.RunCommand(c.command);
        // The size is kept and only one axis moves. For the horizontal centre, C's middle is (100
        // + 160) / 2 = 130, so A, 40 wide, gets left 110 and B, 24 wide, gets left 118. For the
        // bottom edge at 240, A, 30 high, gets top 210.
        EXPECT_EQ(a->GetRect(), c.a) << c.undo;
        EXPECT_EQ(b->GetRect(), c.b) << c.undo;
        // The node selected last is the reference and must not move, which is why the test selects
        // C after the others.
        EXPECT_EQ(ref->GetRect(), CRect(100, 200, 160, 240)) << c.undo;
        // Moving a node has to pull its links along, or their ends would hang where the port and
        // the input point used to be.
        EXPECT_EQ(ab->GetPoint(0), a->GetPort(0).GetTip()) << c.undo;
        EXPECT_EQ(ab->GetPoint(ab->GetPointCount() - 1), b->GetInputPoint()) << c.undo;
        ASSERT_EQ(local.GetUndoList().size(), 1u);
        EXPECT_EQ(local.GetUndoList()[0].text.ToUtf8(), c.undo);
    }
}

TEST_F(Controller, SpaceSpreadsEvenlyOrAbuts) {
    CFlowNode* a = AddNode(Doc(), 2, u"A", CRect(0, 0, 40, 30));
    CFlowNode* b = AddNode(Doc(), 2, u"B", CRect(50, 100, 90, 130));
    CFlowNode* c = AddNode(Doc(), 2, u"C", CRect(200, 50, 240, 80));
    // The selection order C, A, B differs from the order on the diagram, so the results show that
    // nodes are placed by position and not by when they were selected.
    view.SelectNode(c);
    view.SelectNode(a);
    // With two nodes there is no middle one to move, so spacing needs a third.
    EXPECT_FALSE(view.IsCommandEnabled(cmd::kSpaceAcross));
    view.SelectNode(b);
    EXPECT_TRUE(view.IsCommandEnabled(cmd::kSpaceAcross));
    // Span 0..240, widths 120: gap 60.
    view.RunCommand(cmd::kSpaceAcross);
    // The gap is (240 - 120) / 2 = 60, so the left edges are 0, then 0 + 40 + 60 = 100, then 100 +
    // 40 + 60 = 200. The outer nodes keep their places.
    EXPECT_EQ(a->GetRect().left, 0);
    EXPECT_EQ(b->GetRect().left, 100);
    EXPECT_EQ(c->GetRect().left, 200);
    // Down: span 0..130, heights 90: gap 20; B is the bottom one.
    view.RunCommand(cmd::kSpaceDown);
    EXPECT_EQ(a->GetRect().top, 0);
    EXPECT_EQ(c->GetRect().top, 50);
    EXPECT_EQ(b->GetRect().top, 100);
    EXPECT_EQ(UndoNames(), (std::vector<std::string>{"Avg Vert Space", "Avg Horz Space"}));
    // Wider in total than their span: abutting from the first node's left edge.
    a->SetRect(CRect(0, 0, 100, 30));
    b->SetRect(CRect(10, 0, 110, 30));
    c->SetRect(CRect(20, 0, 60, 30));
    view.RunCommand(cmd::kSpaceAcross);
    // The widths add up to 240 but the span is just 0 to 110. A computed gap would be negative and
    // make the nodes overlap, so zero is used and each node starts where the one before it ends:
    // 0, 100, 200.
    EXPECT_EQ(a->GetRect().left, 0);
    EXPECT_EQ(b->GetRect().left, 100);
    EXPECT_EQ(c->GetRect().left, 200);
    // Equal left edges end up in reverse selection order (selected C, A, B).
    a->SetRect(CRect(0, 0, 10, 30));
    b->SetRect(CRect(0, 0, 10, 30));
    c->SetRect(CRect(0, 0, 10, 30));
    view.RunCommand(cmd::kSpaceAcross);
    EXPECT_EQ(b->GetRect().left, 0);
    EXPECT_EQ(a->GetRect().left, 10);
    EXPECT_EQ(c->GetRect().left, 20);
}

TEST_F(Controller, DrawingANewLinkForwardAndBackward) {
    CFlowNode* a = AddNode(Doc(), 2, u"A", CRect(0, 0, 40, 30));
    CFlowNode* b = AddNode(Doc(), 2, u"B", CRect(200, 100, 240, 130));
    // The port tip lies 14 to the right of the node's edge at half its height, (54, 15) for A. The
    // input point lies 10 to the left, (190, 115) for B. Later presses in these tests use the same
    // offsets.
    MouseResult r = view.MouseMove(CPoint(54, 15));
    EXPECT_EQ(r.cursor, ViewCursor::kPort);
    r = view.LButtonDown(CPoint(54, 15), 0);
    EXPECT_EQ(view.GetGesture(), Gesture::kNewLinkForward);
    EXPECT_EQ(r.startTimer, kLinkTimer);
    EXPECT_TRUE(r.warp);
    // The pointer is asked to move to one unit right of the tip, so a view has to carry out the
    // warp as well as start the timer.
    EXPECT_EQ(r.warpTo, CPoint(55, 15));
    r = view.MouseMove(CPoint(120, 60));
    EXPECT_EQ(r.cursor, ViewCursor::kArrow);
    // Three points make one bend between the port tip and the loose end.
    EXPECT_EQ(view.GetPreviewPath().GetSize(), 3);
    r = view.MouseMove(CPoint(190, 115));
    EXPECT_EQ(r.cursor, ViewCursor::kLinkAllowed);
    r = view.LButtonUp(CPoint(190, 115));
    EXPECT_TRUE(r.release);
    ASSERT_EQ(Doc().m_links.GetCount(), 1);
    const CFlowLink* link = Doc().m_links.GetAt(0);
    EXPECT_EQ(link->m_pSource, a);
    EXPECT_EQ(link->m_pTarget, b);
    // The finished link becomes the selection, which matters for the next press: a selected link
    // is offered the press before a new link can start at its end.
    EXPECT_EQ(view.GetSelection().links, (CFlowLinkPtrs{Doc().m_links.GetAt(0)}));
    EXPECT_EQ(UndoNames(), (std::vector<std::string>{"New Link"}));
    EXPECT_TRUE(view.GetPreviewPath().IsEmpty());
    // The same port to the same node again: refused, drawn backward from the input point (with
    // the link selected, a press on its end would reshape it).
    view.KeyDown(ViewKey::kEscape, 0, FALSE);
    // A press on an input point draws from the target towards a source, so the roles are swapped:
    // the pointer now looks for a port tip.
    view.LButtonDown(CPoint(190, 115), 0);
    EXPECT_EQ(view.GetGesture(), Gesture::kNewLinkBackward);
    r = view.MouseMove(CPoint(54, 15));
    EXPECT_EQ(r.cursor, ViewCursor::kLinkRefused);
    view.LButtonUp(CPoint(54, 15));
    // The refusal shown by the cursor is enforced on release too, since A's port already leads to
    // B.
    EXPECT_EQ(Doc().m_links.GetCount(), 1);
    // Released over empty space: nothing, the selection stays.
    view.SelectNode(b);
    view.LButtonDown(CPoint(54, 15), 0);
    view.MouseMove(CPoint(500, 500));
    view.LButtonUp(CPoint(500, 500));
    EXPECT_EQ(Doc().m_links.GetCount(), 1);
    EXPECT_EQ(view.SelectedObjectCount(), 1);
    // A start node has no input point: nothing ends there.
    CFlowNode* s = AddNode(Doc(), 1, u"S", CRect(300, 0, 340, 30));
    // This is B's port tip: right edge 240 plus 14, at half height 115.
    view.LButtonDown(CPoint(254, 115), 0);
    r = view.MouseMove(s->GetInputPoint());
    view.LButtonUp(s->GetInputPoint());
    EXPECT_EQ(Doc().m_links.GetCount(), 1);
}

TEST_F(Controller, RubberBandSelectsWholeNodesAndTheirLinks) {
    CFlowNode* a = AddNode(Doc(), 2, u"A", CRect(10, 10, 50, 40));
    CFlowNode* b = AddNode(Doc(), 2, u"B", CRect(100, 10, 140, 40));
    CFlowNode* c = AddNode(Doc(), 2, u"C", CRect(300, 10, 340, 40));
    CFlowLink* ab = AddLink(Doc(), a, 0, b);
    AddLink(Doc(), b, 0, c);
    MouseResult r = view.LButtonDown(CPoint(200, 200), 0);
    EXPECT_EQ(view.GetGesture(), Gesture::kRubberBand);
    EXPECT_EQ(r.startTimer, kBandTimer);
    view.MouseMove(CPoint(0, 0));
    // The drag went up and to the left, from (200, 200) to (0, 0), yet the rectangle comes out
    // normalised with left below right and top below bottom.
    EXPECT_EQ(view.GetRubberBand(), CRect(0, 0, 200, 200));
    r = view.LButtonUp(CPoint(0, 0));
    EXPECT_TRUE(r.release);
    EXPECT_EQ(view.GetSelection().nodes.size(), 2u);
    EXPECT_TRUE(view.IsSelected(a));
    EXPECT_TRUE(view.IsSelected(b));
    EXPECT_FALSE(view.IsSelected(c));
    // The link to C is not taken because C lies outside the band; a link is selected here when
    // both its nodes are.
    EXPECT_EQ(view.GetSelection().links, (CFlowLinkPtrs{ab}));
    // Selected objects come to the front of their arrays.
    EXPECT_EQ(Doc().m_links.GetAt(0), ab);
    view.KeyDown(ViewKey::kEscape, 0, FALSE);
    EXPECT_EQ(view.SelectedObjectCount(), 0);
    view.KeyDown(ViewKey::kOther, u'A', TRUE);
    // Three nodes and two links.
    EXPECT_EQ(view.SelectedObjectCount(), 5);
}

TEST_F(Controller, ClickingLinksAndNodes) {
    CFlowNode* a = AddNode(Doc(), 2, u"A", CRect(0, 0, 40, 30));
    CFlowNode* b = AddNode(Doc(), 2, u"B", CRect(200, 0, 240, 30));
    CFlowLink* ab = AddLink(Doc(), a, 0, b);
    // With both nodes at the same height the link runs straight along y = 15, so this point lies
    // on it, clear of the port tip and the input point.
    view.LButtonDown(CPoint(80, 15), 0);
    EXPECT_EQ(view.GetSelection().links, (CFlowLinkPtrs{ab}));
    view.LButtonUp(CPoint(80, 15));
    // Shift toggles a link.
    view.LButtonDown(CPoint(80, 15), kKeyShift);
    EXPECT_EQ(view.SelectedObjectCount(), 0);
    // A press on a node's body starts a drag of the selection.
    MouseResult r = view.LButtonDown(CPoint(20, 15), 0);
    EXPECT_TRUE(r.startNodeDrag);
    ASSERT_NE(view.GetDragSource(), nullptr);
    // A single dragged node brings its own cursor; several together use the common
    // kDragMoveCursor.
    EXPECT_EQ(view.GetDragSource()->m_nMoveCursor, a->GetMoveCursorId());
    EXPECT_TRUE(view.IsDragSource());
    r = view.EndNodeDrag(DropEffect::kNone, TRUE);
    EXPECT_FALSE(view.IsDragSource());
    EXPECT_EQ(view.GetSelection().nodes, (CFlowNodePtrs{a}));
    // Ctrl on a selected node: released without a drop, it leaves the selection.
    view.LButtonDown(CPoint(20, 15), kKeyControl);
    // The press on a selected node also starts a drag, so it is the end without a drop that
    // settles that the press was a plain Ctrl click and takes the node out.
    view.EndNodeDrag(DropEffect::kNone, TRUE);
    EXPECT_EQ(view.SelectedObjectCount(), 0);
    // Properties of exactly one object.
    view.SelectNode(b);
    EXPECT_TRUE(view.DoubleClick());
    EXPECT_EQ(view.GetPropertiesNode(), b);
    view.SelectLink(ab);
    // A node and a link are selected now, and a property sheet needs exactly one object.
    EXPECT_FALSE(view.IsCommandEnabled(cmd::kProperties));
}

TEST_F(Controller, DragMoveWithinOneView) {
    CFlowNode* a = AddNode(Doc(), 2, u"A", CRect(0, 0, 40, 30));
    CFlowNode* b = AddNode(Doc(), 2, u"B", CRect(200, 100, 240, 130));
    CFlowLink* ab = AddLink(Doc(), a, 0, b);
    // Nodes were added behind the ring's back. Resetting makes the present diagram its first
    // snapshot; without it the undo at the end would not bring this state back.
    view.UndoStack().Reset();
    ASSERT_TRUE(view.LButtonDown(CPoint(220, 115), 0).startNodeDrag);
    const std::vector<BYTE> bytes = view.GetDragSource()->WriteNodesImage(AdapterPasswords::kKeep);
    CRect area;
    EXPECT_EQ(view.DragEnter(bytes.data(), bytes.size(), CPoint(220, 115), 0, &area),
              DropEffect::kMove);
    EXPECT_EQ(view.DragOver(CPoint(250, 165), 0, &area), DropEffect::kMove);
    // The offset is counted from the point where the node was pressed: (250, 165) - (220, 115) =
    // (30, 50).
    EXPECT_EQ(view.GetDropOffset(), CSize(30, 50));
    // The effect is worked out afresh on each move, so pressing or releasing Ctrl in mid-drag
    // switches between copy and move.
    EXPECT_EQ(view.DragOver(CPoint(250, 165), kKeyControl, &area), DropEffect::kCopy);
    view.DragOver(CPoint(250, 165), 0, &area);
    EXPECT_TRUE(view.Drop(CPoint(250, 165), DropEffect::kMove));
    // This follows the platform's order, where the target's drop runs before the drag call returns
    // to the source. Calling them the other way round would test a sequence the controller does
    // not meet.
    view.EndNodeDrag(DropEffect::kMove, TRUE);
    ASSERT_EQ(Doc().m_nodes.GetCount(), 2);
    // A move within one view keeps the name, unlike a copy, which must find a free one.
    CFlowNode* moved = Node(u"B");
    ASSERT_NE(moved, nullptr);
    EXPECT_EQ(moved->GetRect(), CRect(230, 150, 270, 180));
    ASSERT_EQ(Doc().m_links.GetCount(), 1);
    // The link has one end outside the dragged set, so the same link object stays in the document
    // and its target is switched to the moved node.
    EXPECT_EQ(Doc().m_links.GetAt(0), ab);
    EXPECT_EQ(ab->m_pTarget, moved);
    EXPECT_EQ(ab->GetPoint(ab->GetPointCount() - 1), moved->GetInputPoint());
    EXPECT_EQ(UndoNames(), (std::vector<std::string>{"Drag Move"}));
    EXPECT_EQ(view.GetSelection().nodes, (CFlowNodePtrs{moved}));
    // Undo puts it back.
    view.RunCommand(cmd::kUndo);
    EXPECT_EQ(Node(u"B")->GetRect(), CRect(200, 100, 240, 130));
    // Links and nodes are fetched again from the document after an undo rather than through the
    // earlier pointers, and the ends must point at the nodes now in it.
    EXPECT_EQ(Doc().m_links.GetAt(0)->m_pTarget, Node(u"B"));
    EXPECT_EQ(Doc().m_links.GetAt(0)->m_pSource, Node(u"A"));
}

TEST_F(Controller, DraggedSourceTakesItsLinksAlong) {
    CFlowNode* a = AddNode(Doc(), 2, u"A", CRect(0, 0, 40, 30));
    CFlowNode* b = AddNode(Doc(), 2, u"B", CRect(200, 100, 240, 130));
    CFlowNode* c = AddNode(Doc(), 2, u"C", CRect(400, 0, 440, 30));
    CFlowLink* ab = AddLink(Doc(), a, 0, b);
    CFlowLink* bc = AddLink(Doc(), b, 0, c);
    view.SelectNode(a);
    view.SelectNode(b);
    // The press on B, which is already selected, keeps A in the selection, so both nodes travel.
    ASSERT_TRUE(view.LButtonDown(CPoint(220, 115), 0).startNodeDrag);
    EXPECT_EQ(view.GetDragSource()->m_nMoveCursor, kDragMoveCursor);
    const std::vector<BYTE> bytes = view.GetDragSource()->WriteNodesImage(AdapterPasswords::kKeep);
    // The feedback rectangle is optional; a caller that paints nothing passes null.
    view.DragEnter(bytes.data(), bytes.size(), CPoint(220, 115), 0, nullptr);
    view.DragOver(CPoint(220, 165), 0, nullptr);
    view.Drop(CPoint(220, 165), DropEffect::kMove);
    view.EndNodeDrag(DropEffect::kMove, TRUE);
    ASSERT_EQ(Doc().m_nodes.GetCount(), 3);
    // The link between the two moved nodes was carried in the package; the one to C stayed and
    // now leaves B's copy.
    EXPECT_EQ(Doc().m_links.GetCount(), 2);
    // The inner link was rebuilt from the package, so the old object must be out of the array;
    // only its replacement remains.
    EXPECT_EQ(Doc().m_links.IndexOf(ab), -1);
    ASSERT_GE(Doc().m_links.IndexOf(bc), 0);
    EXPECT_EQ(bc->m_pSource, Node(u"B"));
    EXPECT_EQ(Node(u"B")->GetRect(), CRect(200, 150, 240, 180));
    EXPECT_EQ(bc->GetPoint(0), Node(u"B")->GetPort(0).GetTip());
    EXPECT_EQ(bc->m_pTarget, c);
    // The two moved nodes and the link between them.
    EXPECT_EQ(view.SelectedObjectCount(), 3);
}

TEST_F(Controller, CtrlDragCopiesWithinOneView) {
    CFlowNode* a = AddNode(Doc(), 2, u"Proc1", CRect(0, 0, 40, 30));
    CFlowNode* b = AddNode(Doc(), 2, u"B", CRect(200, 100, 240, 130));
    AddLink(Doc(), a, 0, b);
    ASSERT_TRUE(view.LButtonDown(CPoint(20, 15), 0).startNodeDrag);
    const std::vector<BYTE> bytes = view.GetDragSource()->WriteNodesImage(AdapterPasswords::kKeep);
    CRect area;
    EXPECT_EQ(view.DragEnter(bytes.data(), bytes.size(), CPoint(20, 15), kKeyControl, &area),
              DropEffect::kCopy);
    EXPECT_EQ(view.DragOver(CPoint(20, 215), kKeyControl, &area), DropEffect::kCopy);
    // Copying leaves the attached link where it is, also in the feedback.
    EXPECT_EQ(view.GetAttachedLinks().GetAt(0)->GetPoint(0), CPoint(54, 15));
    EXPECT_TRUE(view.Drop(CPoint(20, 215), DropEffect::kCopy));
    view.EndNodeDrag(DropEffect::kCopy, TRUE);
    EXPECT_EQ(Doc().m_nodes.GetCount(), 3);
    ASSERT_NE(Node(u"Proc2"), nullptr);
    // The offset is (20, 215) - (20, 15) = (0, 200), added to the original's rectangle.
    EXPECT_EQ(Node(u"Proc2")->GetRect(), CRect(0, 200, 40, 230));
    EXPECT_EQ(Node(u"Proc1"), a);
    // The copy arrives without the link, since B was not part of the drag, and the existing link
    // keeps its source.
    EXPECT_EQ(Doc().m_links.GetCount(), 1);
    EXPECT_EQ(Doc().m_links.GetAt(0)->m_pSource, a);
    EXPECT_EQ(UndoNames(), (std::vector<std::string>{"Drop Copy"}));
}

TEST_F(Controller, DragMoveToAnotherViewRenamesThereAndRemovesHere) {
    AddNode(Doc(), 2, u"Proc1", CRect(0, 0, 40, 30));
    CFlowNode* other = AddNode(Doc(), 2, u"Other", CRect(200, 0, 240, 30));
    AddLink(Doc(), Node(u"Proc1"), 0, other);
    FlowEditController target(reporter, Failing());
    AddNode(target.Document(), 2, u"Proc1", CRect(0, 0, 40, 30));
    ASSERT_TRUE(view.LButtonDown(CPoint(20, 15), 0).startNodeDrag);
    const std::vector<BYTE> bytes = view.GetDragSource()->WriteNodesImage();
    target.DragEnter(bytes.data(), bytes.size(), CPoint(100, 100), 0, nullptr);
    EXPECT_TRUE(target.Drop(CPoint(100, 100), DropEffect::kMove));
    // The target knows nothing of the source document, so the originals are removed here, once the
    // move is reported; skipping this call would leave the node in both views.
    view.EndNodeDrag(DropEffect::kMove, FALSE);
    EXPECT_EQ(target.Document().m_nodes.GetCount(), 2);
    EXPECT_GE(target.Document().m_nodes.FindByName(u"Proc2", 0), 0);
    EXPECT_EQ(target.GetUndoList()[0].text.ToUtf8(), "Drop Move");
    EXPECT_EQ(Doc().m_nodes.GetCount(), 1);
    // The link has lost its source node and goes with it; Other stays behind.
    EXPECT_EQ(Doc().m_links.GetCount(), 0);
    // Both rings record the one drag, each under its own name, so each view undoes its own half.
    EXPECT_EQ(UndoNames(), (std::vector<std::string>{"Drag Move"}));
}

TEST_F(Controller, PaletteNodeLandsCentredWithAUniqueName) {
    std::unique_ptr<CFlowNode> proc = CreateNewNode(2);
    const CFlowDataSource palette(proc.get(), proc->GetMoveCursorId(), proc->GetCopyCursorId());
    const std::vector<BYTE> bytes = palette.WriteNodesImage();
    for (int i = 0; i < 2; ++i) {
        view.DragEnter(bytes.data(), bytes.size(), CPoint(100, 100), 0, nullptr);
        view.Drop(CPoint(100, 100), DropEffect::kMove);
    }
    // A palette node has no press point to keep, so its centre goes under the pointer: 40 by 30
    // around (100, 100) gives (80, 85, 120, 115).
    EXPECT_EQ(Node(u"Proc1")->GetRect(), CRect(80, 85, 120, 115));
    EXPECT_NE(Node(u"Proc2"), nullptr);
    std::unique_ptr<CFlowNode> start = CreateNewNode(1);
    const std::vector<BYTE> startBytes = CFlowDataSource(start.get(), 210, 213).WriteNodesImage();
    for (int i = 0; i < 2; ++i) {
        view.DragEnter(startBytes.data(), startBytes.size(), CPoint(300, 300), 0, nullptr);
        view.Drop(CPoint(300, 300), DropEffect::kMove);
    }
    EXPECT_EQ(Doc().m_nodes.FindByName(u"Start", 0) >= 0, true);
    // The search resumes after the first hit, so finding another proves that start nodes keep a
    // duplicate name where Proc nodes are numbered.
    EXPECT_GE(Doc().m_nodes.FindByName(u"Start", Doc().m_nodes.FindByName(u"Start", 0) + 1), 0);
    EXPECT_EQ(UndoNames(),
              (std::vector<std::string>{"New Node", "New Node", "New Node", "New Node"}));
    // A drop without an effect inserts nothing.
    view.DragEnter(bytes.data(), bytes.size(), CPoint(100, 100), 0, nullptr);
    EXPECT_FALSE(view.Drop(CPoint(100, 100), DropEffect::kNone));
    // Even a drop that inserts nothing ends the drag over the view and lets go of its package.
    EXPECT_EQ(view.GetDropData(), nullptr);
    EXPECT_EQ(Doc().m_nodes.GetCount(), 4);
    // Refused bytes: no effect, and a drop does nothing.
    const BYTE junk[] = {1, 2, 3};
    EXPECT_EQ(view.DragEnter(junk, sizeof junk, CPoint(0, 0), 0, nullptr), DropEffect::kNone);
    EXPECT_FALSE(view.Drop(CPoint(0, 0), DropEffect::kMove));
}

TEST_F(Controller, ReshapingALinkAndMovingItsLabel) {
    CFlowNode* a = AddNode(Doc(), 2, u"A", CRect(0, 0, 40, 30));
    CFlowNode* b = AddNode(Doc(), 2, u"B", CRect(200, 100, 240, 130));
    CFlowLink* ab = AddLink(Doc(), a, 0, b);  // (54, 15), (190, 15), (190, 115)
    view.SelectLink(ab);
    // A press on a plain segment does not reshape.
    view.LButtonDown(CPoint(100, 16), 0);
    EXPECT_EQ(view.GetGesture(), Gesture::kIdle);
    // The handle is the middle of the segment: (54 + 190) / 2 = 122. The segment is horizontal, so
    // it can be moved only up or down, as the cursor shows.
    MouseResult r = view.LButtonDown(CPoint(122, 15), 0);
    ASSERT_EQ(view.GetGesture(), Gesture::kReshape);
    EXPECT_EQ(r.cursor, ViewCursor::kSizeNorthSouth);
    view.MouseMove(CPoint(122, 60));
    view.LButtonUp(CPoint(122, 60));
    EXPECT_EQ(
        testing::Points(ab->m_path),
        (std::vector<CPoint>{CPoint(54, 15), CPoint(54, 60), CPoint(190, 60), CPoint(190, 115)}));
    // The automatic path flag is off for a path shaped by hand.
    EXPECT_EQ(ab->m_nAutoPath, 0);
    EXPECT_EQ(UndoNames(), (std::vector<std::string>{"Move Link"}));
    // The label moves to the nearest position.
    ab->LayoutLabel(CSize(20, 14));
    const CRect label = ab->m_rcLabel;
    view.LButtonDown(CPoint(label.left + 1, label.top + 1), 0);
    ASSERT_TRUE(view.IsLabelMove());
    view.MouseMove(CPoint(56, 20));
    // The pointer at (56, 20) is nearest to the start of the path, so the spot snaps to (54, 15)
    // instead of following the pointer. Releasing there stores the position as -1.
    EXPECT_EQ(view.GetLabelMoveSpot(), CPoint(54, 15));
    view.LButtonUp(CPoint(56, 20));
    EXPECT_EQ(ab->m_nLabelPos, -1);
}

TEST_F(Controller, AutoScrollWaitsFiftyMilliseconds) {
    const CRect client(0, 0, 400, 300);
    std::vector<int> asked;
    auto can = [&](int code) {
        asked.push_back(code);
        return TRUE;
    };
    EXPECT_EQ(view.AutoScrollTick(client, CPoint(200, 150), can), -1);
    // Away from the edges there is no direction, so the view is not even asked whether it can
    // scroll.
    EXPECT_TRUE(asked.empty());
    EXPECT_EQ(view.AutoScrollTick(client, CPoint(395, 150), can), -1);  // noted
    EXPECT_EQ(asked, (std::vector<int>{0xFF01}));
    clock.Advance(std::chrono::milliseconds(50));
    // The wait must be exceeded, not just reached: exactly 50 ms after the first tick still gives
    // -1, and one more millisecond scrolls.
    EXPECT_EQ(view.AutoScrollTick(client, CPoint(395, 150), can), -1);
    clock.Advance(std::chrono::milliseconds(1));
    EXPECT_EQ(view.AutoScrollTick(client, CPoint(395, 150), can), 0xFF01);
    clock.Advance(std::chrono::milliseconds(51));
    EXPECT_EQ(view.AutoScrollTick(client, CPoint(395, 150), can), 0xFF01);
    // A new direction waits again; back inside stops at once.
    EXPECT_EQ(view.AutoScrollTick(client, CPoint(5, 5), can), -1);
    clock.Advance(std::chrono::milliseconds(51));
    EXPECT_EQ(view.AutoScrollTick(client, CPoint(5, 5), can), 0x0000);
    EXPECT_EQ(view.AutoScrollTick(client, CPoint(200, 150), can), -1);
    EXPECT_EQ(view.AutoScrollTick(client, CPoint(5, 5), [](int) { return FALSE; }), -1);
}

TEST_F(Controller, PortArrowsShowTheirActionAsToolTip) {
    AddNode(Doc(), 2, u"A", CRect(0, 0, 40, 30), {u"Approve", u"Send back"});
    CRect rect;
    CString text;
    ASSERT_TRUE(view.GetPortToolTip(CPoint(45, 20), &rect, &text));
    EXPECT_EQ(text, CString(u"Send back"));
    // The rectangle runs from the node's edge at 40 to the tip at (54, 20), with 4 added on each
    // side.
    EXPECT_EQ(rect, CRect(36, 16, 58, 24));
    EXPECT_FALSE(view.GetPortToolTip(CPoint(20, 15), &rect, &text));  // the body
    EXPECT_FALSE(view.GetPortToolTip(CPoint(54, 20), &rect, &text));  // the tip starts a link
}

TEST_F(Controller, RightClickChoosesTheMenu) {
    CFlowNode* a = AddNode(Doc(), 2, u"A", CRect(0, 0, 40, 30));
    CFlowNode* b = AddNode(Doc(), 4, u"B", CRect(200, 0, 224, 24));
    AddLink(Doc(), a, 0, b);
    ContextMenuResult m = view.RButtonUp(CPoint(120, 15));
    EXPECT_EQ(m.kind, MenuKind::kLink);
    EXPECT_EQ(m.popupIndex, 1);
    m = view.RButtonUp(CPoint(210, 10));
    EXPECT_EQ(m.kind, MenuKind::kNode);
    EXPECT_EQ(m.popupIndex, 3);
    view.SelectNode(a);
    // B is still selected from the previous click and A has joined it. Clicking one of several
    // selected objects keeps them all and offers the view's menu.
    m = view.RButtonUp(CPoint(210, 10));
    EXPECT_EQ(m.kind, MenuKind::kView);
    m = view.RButtonUp(CPoint(500, 500));
    EXPECT_EQ(m.kind, MenuKind::kView);
    EXPECT_EQ(m.popupIndex, 2);
    // A right click on empty space clears the selection.
    EXPECT_EQ(view.SelectedObjectCount(), 0);
}

TEST_F(Controller, PropertyChangesAreUndoable) {
    CFlowNode* a = AddNode(Doc(), 2, u"A", CRect(0, 0, 40, 30), {u"One", u"Two"});
    CFlowNode* b = AddNode(Doc(), 2, u"B", CRect(200, 0, 240, 30));
    CFlowLink* two = AddLink(Doc(), a, 1, b);
    view.SelectNode(a);
    view.UndoStack().Reset();
    std::unique_ptr<CFlowNode> edited = MakeNodeOfType(*view.GetPropertiesNode());
    edited->m_node.m_Actions.RemoveAt(0);
    edited->SetName(u"A2");
    // The map is indexed by the old action number: action 0 was removed (-1) and action 1 is now
    // 0. The link leaving by "Send"-style position 1 is therefore renumbered to 0 and stays with
    // its action.
    view.ApplyNodeProperties(a, *edited, {-1, 0});
    EXPECT_EQ(a->GetName(), CString(u"A2"));
    EXPECT_EQ(two->m_nAction, 0);
    EXPECT_EQ(UndoNames(), (std::vector<std::string>{"Property Change"}));
    // Edits go into a copy, as a property sheet would make them; the document changes when the
    // copy is applied.
    CFlowLink changed = *two;
    changed.m_nOrder = 9;
    view.ApplyLinkProperties(two, changed);
    EXPECT_EQ(two->m_nOrder, 9);
    view.RunCommand(cmd::kUndo);
    EXPECT_EQ(Doc().m_links.GetAt(0)->m_nOrder, 0);
    view.RunCommand(cmd::kUndo);
    EXPECT_EQ(Doc().m_nodes.GetAt(0)->GetName(), CString(u"A"));
    EXPECT_TRUE(view.IsCommandEnabled(cmd::kRedo));
}

TEST_F(Controller, FailedOpenEmptiesDiagramAndRingAndDisablesSave) {
    AddNode(Doc(), 2, u"Shown", CRect());
    // This marks the diagram modified and gives the ring something to undo, so the checks after
    // the failed open prove that both were cleared.
    view.PushSnapshot(text::kUndoNewNode);
    EXPECT_FALSE(view.OpenWorkflow(u"Cat", u"Flow"));
    EXPECT_EQ(reporter.errors.size(), 1u);
    EXPECT_EQ(Doc().m_nodes.GetCount(), 0);
    EXPECT_FALSE(view.UndoStack().CanUndo());
    EXPECT_FALSE(view.IsModified());
    // Otherwise saving would store the empty diagram under the name that failed to load.
    EXPECT_FALSE(view.IsCommandEnabled(cmd::kSave));
    // The requested name is kept although nothing was loaded.
    EXPECT_EQ(view.GetWorkflowName(), CString(u"Flow"));
    EXPECT_TRUE(view.IsCommandEnabled(cmd::kDelete));
    EXPECT_TRUE(view.IsCommandEnabled(258));
}

}  // namespace
}  // namespace daskin
