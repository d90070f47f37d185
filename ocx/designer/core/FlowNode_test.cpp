/*
 * Checks the geometry and the kind table of flow nodes: where ports stand, what a point hits, and
 * which actions get a port at all. Plain CFlowNode values from MakeNode serve the tests that need
 * only rectangle and actions, while CreateNewNode and MakeShape build the class belonging to a
 * type, which input stubs, menus and cursors depend on. Expected coordinates are written out as
 * numbers, so a change in spacing, rounding or edge handling shows up here.
 */
#include "ocx/designer/core/FlowNode.h"

#include <gtest/gtest.h>

#include "ocx/designer/core/DesignerTexts.h"
#include "ocx/designer/core/testing/FlowTesting.h"

namespace daskin {
namespace {

using testing::MakeNode;

// Port i of n lies at height * (i + 1) / (n + 1) below the top, rounded down: 30 * 1 / 4 = 7, 30 *
// 2 / 4 = 15, 30 * 3 / 4 = 22. The port's own x is the right edge, 40, and its tip lies 14 further
// out at 54.
TEST(FlowNode, PortsStandEvenlyOnTheRightEdge) {
    const CFlowNode node = MakeNode(2, u"P", CRect(0, 0, 40, 30), {u"a", u"b", u"c"});
    ASSERT_EQ(node.GetPortCount(), 3);
    EXPECT_EQ(node.GetPort(0).m_y, 7);
    EXPECT_EQ(node.GetPort(1).m_y, 15);
    EXPECT_EQ(node.GetPort(2).m_y, 22);
    EXPECT_EQ(node.GetPort(1).m_x, 40);
    EXPECT_EQ(node.GetPort(1).GetTip(), CPoint(54, 15));
    // A tall stored rectangle does not overflow the product taken before the division.
    const CFlowNode tall = MakeNode(2, u"T", CRect(0, 0, 40, 0x40000000), {u"a", u"b", u"c"});
    // Here 0x40000000 * 3 is 3221225472, more than a signed 32-bit number holds, although the
    // quotient by 4 fits again.
    EXPECT_EQ(tall.GetPort(2).m_y, 805306368);
}

TEST(FlowNode, RejectingActionsHaveNoPort) {
    std::unique_ptr<CFlowNode> node = CreateNewNode(2);
    node->SetRect(CRect(10, 20, 50, 50));
    // Two actions but one port: the second action is a rejecting one, so Approve stands alone at
    // mid-height.
    ASSERT_EQ(node->m_node.m_Actions.GetSize(), 2);
    EXPECT_EQ(node->GetPortCount(), 1);
    EXPECT_EQ(node->GetPort(0).m_y, 20 + 30 / 2);
    EXPECT_EQ(node->GetPort(0).m_action.ACT_ActionName, CString(u"Approve"));

    // The rejecting "r" sits between two ordinary actions, so port and action indices drift apart:
    // port 1 belongs to action 2. A port index behind the last action port, here 2, answers
    // kTimeoutAction even though this node has no timeout port.
    CFlowNode mixed = MakeNode(2, u"P", CRect(0, 0, 40, 30), {u"a"});
    mixed.m_node.m_Actions.Add(CAction(u"r", 1, 0, 0));
    mixed.m_node.m_Actions.Add(CAction(u"c", 0, 0, 0));
    EXPECT_EQ(mixed.GetPortCount(), 2);
    EXPECT_EQ(mixed.PortToActionIndex(1), 2);
    EXPECT_EQ(mixed.PortToActionIndex(2), kTimeoutAction);
    EXPECT_EQ(mixed.ActionToPortIndex(2), 1);
    EXPECT_EQ(mixed.ActionToPortIndex(0), 0);
}

// A third port appears only when expiry is enabled, its processing type is 3 and the node type
// allows it; type 9 stays at two ports with the same settings.
TEST(FlowNode, TimeoutPortOnlyForExpiryGoingToAnotherStep) {
    struct Case {
        LONG type;
        LONG enabled;
        LONG procType;
        int ports;
    };
    const Case kCases[] = {
        {2, 1, 3, 3}, {2, 1, 1, 2}, {2, 1, 2, 2}, {2, 0, 3, 2}, {9, 1, 3, 2},
    };
    for (const Case& c : kCases) {
        CFlowNode node = MakeNode(c.type, u"P", CRect(0, 0, 40, 30), {u"a", u"b"});
        node.m_node.NODE_EP_Enable = c.enabled;
        node.m_node.NODE_EP_ProcType = c.procType;
        EXPECT_EQ(node.GetPortCount(), c.ports) << c.type << " " << c.enabled << " " << c.procType;
    }
    // The timeout port comes after the action ports and counts in the spacing: with two actions it
    // is port 2 of 3, at 30 * 3 / 4 = 22.
    CFlowNode node = MakeNode(2, u"P", CRect(0, 0, 40, 30), {u"a", u"b"});
    node.m_node.NODE_EP_Enable = 1;
    node.m_node.NODE_EP_ProcType = 3;
    EXPECT_EQ(node.PortToActionIndex(2), kTimeoutAction);
    EXPECT_EQ(node.ActionToPortIndex(kTimeoutAction), 2);
    EXPECT_EQ(node.GetPort(2).m_action.ACT_ActionName, CString(u"timeout"));
    EXPECT_EQ(node.GetPort(2).m_y, 22);
}

TEST(FlowNode, HitTestTable) {
    // Node at (100, 100, 140, 130) with one port at y 115: tip at (154, 115).
    const auto procShape = testing::MakeShape(2, u"P", CRect(100, 100, 140, 130), {u"a"});
    // MakeShape is needed here, since a plain CFlowNode has no input and could not show the
    // difference between the two types.
    const auto startShape = testing::MakeShape(1, u"S", CRect(100, 100, 140, 130), {u"a"});
    const CFlowNode& proc = *procShape;
    const CFlowNode& start = *startShape;
    struct Case {
        const CFlowNode* node;
        int x;
        int y;
        DWORD code;
    };
    // Right and lower edges are exclusive: x 139 is body, but 140 is already shaft. The shaft
    // reaches from y 111 to 118, four above the line and three below, so 119 misses. At x 150 the
    // tip answers although the shaft's line runs through it too, and the input point likewise
    // takes over from the stub left of x 94. The start node has no input, so (90, 115) hits
    // nothing there.
    const Case kCases[] = {
        {&proc, 139, 115, HitBody},
        {&proc, 100, 100, HitBody},
        {&proc, 140, 115, MakeHit(0, HitPortShaft)},
        {&proc, 145, 111, MakeHit(0, HitPortShaft)},
        {&proc, 145, 119, HitNone},
        {&proc, 150, 115, MakeHit(0, HitPortTip)},
        {&proc, 155, 115, MakeHit(0, HitPortTip)},
        {&proc, 156, 115, HitNone},
        {&proc, 157, 115, HitNone},
        {&proc, 90, 115, HitInputPoint},
        {&proc, 86, 111, HitInputPoint},
        {&proc, 94, 115, HitInputStub},
        {&proc, 99, 118, HitInputStub},
        {&proc, 84, 115, HitNone},
        {&proc, 83, 115, HitNone},
        {&proc, 120, 96, HitNone},
        {&proc, 120, 95, HitNone},
        {&start, 90, 115, HitNone},
        {&start, 155, 115, MakeHit(0, HitPortTip)},
    };
    for (const Case& c : kCases)
        EXPECT_EQ(c.node->HitTest(c.x, c.y), c.code)
            << c.node->GetName().ToUtf8() << " " << c.x << "," << c.y;
}

// The tip of port 2 is at (54, 22); HitIndex must get the port index back out of the combined
// code, because callers receive both in one value.
TEST(FlowNode, SecondPortCarriesItsIndexInTheHighWord) {
    const CFlowNode node = MakeNode(2, u"P", CRect(0, 0, 40, 30), {u"a", u"b", u"c"});
    EXPECT_EQ(node.HitTest(54, 22), MakeHit(2, HitPortTip));
    EXPECT_EQ(HitIndex(node.HitTest(54, 22)), 2);
}

TEST(FlowNode, GeometryOfStubBoundsAndLabel) {
    const auto shape = testing::MakeShape(3, u"N", CRect(100, 100, 140, 130));
    const CFlowNode& node = *shape;
    // The stub is a flat rectangle from 10 left of the node to its left edge, at mid-height 115.
    // The bounds add 16 at the sides and 4 above and below, which takes in stub and tips.
    EXPECT_EQ(node.GetInputStub(), CRect(90, 115, 100, 115));
    EXPECT_EQ(node.GetInputPoint(), CPoint(90, 115));
    EXPECT_EQ(node.GetBoundsRect(), CRect(84, 96, 156, 134));
    // The label hangs below the node, centred on x 120. With an odd width the half is rounded
    // down, 31 / 2 = 15, so the left side stays at 105 and the extra unit goes to the right.
    EXPECT_EQ(node.GetLabelRect(CSize(30, 14)), CRect(105, 130, 135, 144));
    EXPECT_EQ(node.GetLabelRect(CSize(31, 14)), CRect(105, 130, 136, 144));
    // The node may touch the left and top of the outer rectangle, but its right edge must lie
    // strictly inside: 140 against 141 passes, 140 against 140 does not.
    EXPECT_TRUE(node.IsInsideRect(CRect(100, 100, 141, 131)));
    EXPECT_FALSE(node.IsInsideRect(CRect(100, 100, 140, 131)));
    const auto start = testing::MakeShape(1, u"S", CRect(100, 100, 140, 130));
    // Without an input the stub is a point at (-100, -100) instead of a place beside the node.
    EXPECT_EQ(start->GetInputStub(), CRect(-100, -100, -100, -100));
}

// One row per type from 1 to 10. In these rows a node without a property sheet uses popup 3 and
// one with a sheet uses popup 0; change both columns together when a kind gains or loses its
// sheet.
TEST(FlowNode, KindTableGivesEachClassItsLook) {
    struct Case {
        LONG type;
        const char16_t* name;
        CSize size;
        int actions;
        int ports;
        BOOL input;
        BOOL sheet;
        int popup;
        UINT move;
        UINT copy;
    };
    const Case kCases[] = {
        {1, u"Start", CSize(40, 30), 1, 1, FALSE, TRUE, 0, 210, 213},
        {2, u"Proc", CSize(40, 30), 2, 1, TRUE, TRUE, 0, 215, 214},
        {3, u"Notify", CSize(40, 30), 1, 1, TRUE, TRUE, 0, 230, 229},
        {4, u"And", CSize(24, 24), 1, 1, TRUE, FALSE, 3, 228, 227},
        {5, u"Or", CSize(24, 24), 1, 1, TRUE, FALSE, 3, 232, 231},
        {6, u"Approve", CSize(40, 30), 1, 1, TRUE, FALSE, 3, 234, 233},
        {7, u"Reject", CSize(40, 30), 1, 1, TRUE, FALSE, 3, 236, 235},
        {8, u"End", CSize(40, 30), 0, 0, TRUE, FALSE, 3, 238, 237},
        {9, u"Vote", CSize(40, 30), 2, 2, TRUE, TRUE, 0, 240, 239},
        {10, u"Adapter", CSize(40, 30), 1, 1, TRUE, TRUE, 0, 241, 242},
    };
    for (const Case& c : kCases) {
        std::unique_ptr<CFlowNode> node = CreateNewNode(c.type);
        // Stops the test on a missing kind, because the lines below dereference the node.
        ASSERT_TRUE(node) << c.type;
        EXPECT_EQ(node->GetType(), c.type);
        EXPECT_EQ(node->GetName(), CString(c.name));
        EXPECT_EQ(node->GetRect(), CRect(CPoint(0, 0), c.size));
        EXPECT_EQ(node->m_node.m_Actions.GetSize(), c.actions);
        EXPECT_EQ(node->GetPortCount(), c.ports);
        EXPECT_EQ(node->HasInput(), c.input);
        EXPECT_EQ(node->HasProperties(), c.sheet);
        EXPECT_EQ(node->GetContextMenuIndex(), c.popup);
        EXPECT_EQ(node->GetMoveCursorId(), c.move);
        EXPECT_EQ(node->GetCopyCursorId(), c.copy);
        EXPECT_EQ(node->GetContextMenuId(), 229u);
        // Going from type to palette button and back must end at the same type, so two kinds
        // cannot share a button.
        EXPECT_EQ(FindNodeKindByButton(FindNodeKind(c.type)->paletteButton)->type, c.type);
    }
    std::unique_ptr<CFlowNode> vote = CreateNewNode(9);
    EXPECT_EQ(vote->m_node.m_Actions[1].ACT_ActionName, CString(u"Dissent"));
    EXPECT_EQ(vote->m_node.m_Actions[1].ACT_Memo, 1);
    EXPECT_EQ(CreateNewNode(11), nullptr);
    EXPECT_EQ(CreateNewNode(0), nullptr);
    // The base class, a temporary, has its own cursors and no input.
    const CFlowNode temp = MakeNode(2, u"T", CRect(0, 0, 40, 30));
    EXPECT_EQ(temp.GetMoveCursorId(), 104u);
    EXPECT_EQ(temp.GetCopyCursorId(), 105u);
    EXPECT_FALSE(temp.HasInput());
}

// The source is a plain CFlowNode, so the class of the copy can come only from its type number.
// The copy keeps the single action of the source instead of the two a new type 9 node gets, and an
// unknown type gives null.
TEST(FlowNode, CopyOfTypeMakesTheClassOfTheType) {
    const CFlowNode temp = MakeNode(9, u"V", CRect(0, 0, 40, 30), {u"a"});
    std::unique_ptr<CFlowNode> copy = MakeNodeOfType(temp);
    ASSERT_NE(dynamic_cast<CFlowNodeHQ*>(copy.get()), nullptr);
    EXPECT_EQ(copy->m_node.m_Actions.GetSize(), 1);
    EXPECT_EQ(MakeNodeOfType(MakeNode(12, u"X", CRect())), nullptr);
}

TEST(FlowNode, TextLoaderNamesNewNodes) {
    // This loader knows one id and returns an empty text for the others; the action name below
    // shows that an empty answer leaves the built-in text in place.
    SetDesignerTextLoader([](UINT id) { return id == 57674 ? CString(u"Schritt") : CString(); });
    std::unique_ptr<CFlowNode> node = CreateNewNode(2);
    // The loader outlives the test unless it is reset, and other tests expect the built-in names.
    // The node has already stored its name, so the reset does not change it.
    SetDesignerTextLoader(nullptr);
    EXPECT_EQ(node->GetName(), CString(u"Schritt"));
    EXPECT_EQ(node->m_node.m_Actions[0].ACT_ActionName, CString(u"Approve"));
}

}  // namespace
}  // namespace daskin
