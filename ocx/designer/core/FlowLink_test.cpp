/*
 * Checks how links of the diagram get their shape, react to the mouse, carry their label and
 * survive storage. The first tests call the path functions on packed points alone. The next ones
 * set `m_path` of a bare `CFlowLink` by hand and try hits, cursors, label places and drags. The
 * `LinkBetweenNodes` tests use two real nodes, so that routing, following a moved node, saving and
 * loading work from port tips and input points. Most expectations are exact pixels, so a change of
 * a routing distance, tolerance or rounding shows up here.
 */
#include "ocx/designer/core/FlowLink.h"

#include <gtest/gtest.h>

#include "ocx/designer/core/FlowDocument.h"
#include "ocx/designer/core/testing/FlowTesting.h"

namespace daskin {
namespace {

using testing::Path;
using testing::Points;
using P = CPoint;

TEST(LinkPath, PackingKeepsNegativeCoordinates) {
    // x sits in the low 16 bits and y in the high 16. The sign bits of a negative x have to be
    // masked off, otherwise -1 would overwrite y with ones.
    EXPECT_EQ(PackPoint(-1, 2), 0x0002FFFFu);
    EXPECT_EQ(PackPoint(3, -1), 0xFFFF0003u);
    struct Case {
        int x;
        int y;
    };
    // Unpacking must restore the sign of both halves. The cases include the limits of a signed
    // 16-bit value, -32768 and 32767, beyond which a coordinate does not fit.
    const Case kCases[] = {{0, 0}, {-5, -7}, {32767, -32768}, {-32768, 32767}, {100, -1}};
    for (const Case& c : kCases) EXPECT_EQ(UnpackPoint(PackPoint(c.x, c.y)), P(c.x, c.y));
    EXPECT_EQ(SquaredDistance(1, 2, 4, 6), 25);
}

TEST(LinkPath, RouteTable) {
    struct Case {
        const char* what;
        int x1, y1, x2, y2;
        std::vector<P> points;
    };
    // A target to the right is reached by going across, then down. A target to the left needs a
    // cross run at some height. Up to a vertical gap of 45 that run lies 35 pixels from the start,
    // on the side away from the target. From 46 on it lies between the ends: gap 46 puts it 23
    // below the start, at 123, and gap 71 puts it at 136, 36 from the start and 35 from the end.
    // Targets only 30 or 40 to the left are passed by 30 pixels and entered from their left.
    const Case kCases[] = {
        {"level right", 0, 0, 100, 0, {P(0, 0), P(100, 0)}},
        {"right and lower", 0, 0, 100, 50, {P(0, 0), P(100, 0), P(100, 50)}},
        {"same point", 5, 5, 5, 5, {P(5, 5), P(5, 5)}},
        {"40 left 20 lower",
         100,
         100,
         60,
         120,
         {P(100, 100), P(100, 65), P(30, 65), P(30, 120), P(60, 120)}},
        {"100 left 20 lower",
         200,
         100,
         100,
         120,
         {P(200, 100), P(200, 65), P(100, 65), P(100, 120)}},
        {"level left", 200, 100, 100, 100, {P(200, 100), P(200, 65), P(100, 65), P(100, 100)}},
        {"down d 45", 200, 100, 100, 145, {P(200, 100), P(200, 65), P(100, 65), P(100, 145)}},
        {"down d 46", 200, 100, 100, 146, {P(200, 100), P(200, 123), P(100, 123), P(100, 146)}},
        {"down d 70", 200, 100, 100, 170, {P(200, 100), P(200, 135), P(100, 135), P(100, 170)}},
        {"down d 71", 200, 100, 100, 171, {P(200, 100), P(200, 136), P(100, 136), P(100, 171)}},
        {"down x1-x2 70", 170, 100, 100, 120, {P(170, 100), P(170, 65), P(100, 65), P(100, 120)}},
        {"down x1-x2 71", 171, 100, 100, 120, {P(171, 100), P(171, 65), P(100, 65), P(100, 120)}},
        {"down x1-x2 30 detours",
         130,
         100,
         100,
         120,
         {P(130, 100), P(130, 65), P(60, 65), P(60, 120), P(100, 120)}},
        {"up d 45", 200, 100, 100, 55, {P(200, 100), P(200, 135), P(100, 135), P(100, 55)}},
        {"up d 46", 200, 100, 100, 54, {P(200, 100), P(200, 77), P(100, 77), P(100, 54)}},
        {"up d 70", 200, 100, 100, 30, {P(200, 100), P(200, 65), P(100, 65), P(100, 30)}},
        {"up d 71", 200, 100, 100, 29, {P(200, 100), P(200, 64), P(100, 64), P(100, 29)}},
        {"up 40 left",
         100,
         100,
         60,
         80,
         {P(100, 100), P(100, 135), P(30, 135), P(30, 80), P(60, 80)}},
        {"up x1-x2 71", 171, 100, 100, 80, {P(171, 100), P(171, 135), P(100, 135), P(100, 80)}},
        {"up d 47 odd half", 200, 100, 100, 53, {P(200, 100), P(200, 77), P(100, 77), P(100, 53)}},
    };
    for (const Case& c : kCases) {
        CDWordArray path;
        // The stale entry proves that routing replaces the content of the array instead of
        // appending to it.
        path.Add(12345);
        RouteLinkPath(c.x1, c.y1, c.x2, c.y2, path);
        EXPECT_EQ(Points(path), c.points) << c.what;
    }
}

TEST(LinkPath, CollinearRemovalDropsDuplicates) {
    struct Case {
        std::vector<P> in;
        std::vector<P> out;
    };
    // A path never shrinks below two points, so two or three equal points end as two equal ones. A
    // run that doubles back on its own line, as from (0, 10) to (0, 3), also collapses to its
    // ends.
    const Case kCases[] = {
        {{P(0, 0), P(0, 0), P(10, 0), P(10, 0), P(10, 10)}, {P(0, 0), P(10, 0), P(10, 10)}},
        {{P(0, 0), P(5, 0), P(10, 0)}, {P(0, 0), P(10, 0)}},
        {{P(0, 0), P(0, 0)}, {P(0, 0), P(0, 0)}},
        {{P(0, 0), P(0, 0), P(0, 0)}, {P(0, 0), P(0, 0)}},
        {{P(0, 0), P(10, 0), P(10, 10), P(20, 10)}, {P(0, 0), P(10, 0), P(10, 10), P(20, 10)}},
        {{P(0, 0), P(0, 5), P(0, 10), P(0, 3)}, {P(0, 0), P(0, 3)}},
    };
    for (const Case& c : kCases) {
        CDWordArray path;
        for (const P& p : c.in) path.Add(PackPoint(p));
        RemoveCollinearPoints(path);
        EXPECT_EQ(Points(path), c.out);
    }
}

// Hit codes carry a position number in the high word: point i counts as 2i and the middle of the
// segment after it as 2i + 1. A path of three points thus runs from 0 to 4, and its second segment
// is 3 whether the middle or another part of it is hit.
TEST(FlowLink, HitTestNamesSpotsByLabelPosition) {
    CFlowLink link;
    link.m_path = Path({P(0, 0), P(100, 0), P(100, 50)});
    // The label box is put far from the path so that it cannot cover one of the path's own spots.
    link.m_rcLabel = CRect(200, 200, 230, 214);
    struct Case {
        P point;
        DWORD code;
    };
    // Points and midpoints win over the segment they lie on. The tolerance leaves out its far
    // side: 3 pixels below the line still hits, 4 pixels does not.
    const Case kCases[] = {
        {P(2, 1), LinkHitFirst},
        {P(100, 50), MakeHit(4, LinkHitLast)},
        {P(101, -2), MakeHit(2, LinkHitVertex)},
        {P(50, 0), MakeHit(1, LinkHitMidpoint)},
        {P(30, 3), MakeHit(1, LinkHitSegment)},
        {P(30, 4), LinkHitNone},
        {P(100, 25), MakeHit(3, LinkHitMidpoint)},
        {P(97, 40), MakeHit(3, LinkHitSegment)},
        {P(210, 205), MakeHit(2, LinkHitLabel)},
        {P(300, 300), LinkHitNone},
    };
    for (const Case& c : kCases)
        EXPECT_EQ(link.HitTest(c.point), c.code) << c.point.x << "," << c.point.y;
}

TEST(FlowLink, CursorKinds) {
    const CDWordArray path = Path({P(0, 0), P(100, 0), P(100, 50), P(200, 50)});
    EXPECT_EQ(GetCursorKind(path, LinkHitFirst), LinkCursorFirst);
    EXPECT_EQ(GetCursorKind(path, MakeHit(6, LinkHitLast)), LinkCursorLast);
    // A segment can only move across its own direction, so the horizontal one gets the north-south
    // cursor and the vertical one the west-east cursor.
    EXPECT_EQ(GetCursorKind(path, MakeHit(1, LinkHitMidpoint)), LinkCursorNorthSouth);
    EXPECT_EQ(GetCursorKind(path, MakeHit(3, LinkHitMidpoint)), LinkCursorWestEast);
    // Vertex (100, 0): neighbours' midpoint (50, 25) lies left and below.
    EXPECT_EQ(GetCursorKind(path, MakeHit(2, LinkHitVertex)), LinkCursorNeSw);
    // Vertex (100, 50): neighbours' midpoint (150, 25) lies right and above.
    EXPECT_EQ(GetCursorKind(path, MakeHit(4, LinkHitVertex)), LinkCursorNeSw);
    const CDWordArray other = Path({P(0, 50), P(0, 0), P(100, 0)});
    // The neighbours (0, 50) and (100, 0) have their midpoint at (50, 25), right of and below the
    // vertex, which selects the other diagonal.
    EXPECT_EQ(GetCursorKind(other, MakeHit(2, LinkHitVertex)), LinkCursorNwSe);
    EXPECT_EQ(GetCursorKind(path, LinkHitLabel), LinkCursorHand);
    EXPECT_EQ(GetCursorKind(path, LinkHitSegment), LinkCursorNone);
}

TEST(FlowLink, LabelPositions) {
    CFlowLink link;
    link.m_path = Path({P(0, 0), P(100, 0), P(100, 50)});
    struct Case {
        int stored;
        int number;
    };
    // Negative values name places relative to the path: -1 the first point, -3 the last, -2 the
    // middle. On these three points they give 0, 4 and 2. Other values out of range are brought
    // back too: -7 reads as the middle and 7 as the last position.
    const Case kCases[] = {{-1, 0}, {-3, 4}, {-2, 2}, {-7, 2}, {1, 1}, {3, 3}, {7, 4}};
    for (const Case& c : kCases) {
        link.m_nLabelPos = c.stored;
        EXPECT_EQ(link.GetLabelPositionNumber(), c.number) << c.stored;
    }
    struct Store {
        int number;
        int stored;
    };
    // Storing turns both ends and the middle back into their relative values, so a label at the
    // end stays there when the number of points changes. Only the other positions are kept as
    // plain numbers.
    const Store kStores[] = {{0, -1}, {4, -3}, {2, -2}, {1, 1}, {3, 3}};
    for (const Store& s : kStores) {
        link.SetLabelPosition(s.number);
        EXPECT_EQ(link.m_nLabelPos, s.stored) << s.number;
    }
    EXPECT_EQ(GetLabelSpot(link.m_path, 1), P(50, 0));
    EXPECT_EQ(GetLabelSpot(link.m_path, 3), P(100, 25));
    // Halves truncate toward zero.
    EXPECT_EQ(GetLabelSpot(Path({P(0, 0), P(-5, 0)}), 1), P(-2, 0));
}

TEST(FlowLink, NearestLabelPositionBreaksTies) {
    const CDWordArray path = Path({P(0, 0), P(100, 0), P(100, 50)});
    EXPECT_EQ(NearestLabelPosition(path, P(48, 3)), 1);
    // Both candidates, (0, 0) and (50, 0), are 25 pixels away.
    EXPECT_EQ(NearestLabelPosition(path, P(25, 0)), 0);  // tie of 0 and 1: the lower
    // Tie of 3 and 4: the last position wins.
    EXPECT_EQ(NearestLabelPosition(Path({P(0, 0), P(100, 0), P(100, 40)}), P(100, 30)), 4);
}

TEST(FlowLink, LabelBoxStandsOverItsSpot) {
    CFlowLink link;
    link.m_path = Path({P(0, 100), P(100, 100), P(100, 200)});
    link.m_nLabelPos = -2;  // vertex 1 (100, 100)
    // The box is the text size plus 2 in width and 1 in height, here 32 by 16. It is centred on
    // the vertex, 100 - 16 to 100 + 16, with its bottom edge on the path.
    EXPECT_EQ(link.LayoutLabel(CSize(30, 15)), CRect(84, 84, 116, 100));
    link.m_nLabelPos = -1;  // first point: the box starts at the point
    EXPECT_EQ(link.LayoutLabel(CSize(30, 15)), CRect(0, 84, 32, 100));
    link.m_nLabelPos = -3;  // last point: the box ends at the point
    EXPECT_EQ(link.LayoutLabel(CSize(30, 15)), CRect(68, 184, 100, 200));
    // Laying out also stores the box in the link, where `HitTest` looks for the label.
    EXPECT_EQ(link.m_rcLabel, CRect(68, 184, 100, 200));
}

TEST(FlowLink, DraggingTheFirstSegmentKeepsThePortPoint) {
    CFlowLink link;
    link.m_path = Path({P(0, 0), P(100, 0)});
    CDWordArray work;
    DWORD code = 0;
    // Both ends are doubled, so the dragged segment gets its own corners while the port points
    // stay. The copy in front moves the segment's number up by two, from 1 to 3, and later calls
    // must use the returned code.
    link.BeginHandleDrag(MakeHit(1, LinkHitMidpoint), work, &code);
    EXPECT_EQ(code, MakeHit(3, LinkHitMidpoint));
    EXPECT_EQ(Points(work), (std::vector<P>{P(0, 0), P(0, 0), P(100, 0), P(100, 0)}));
    // A horizontal segment takes only the y of the mouse, so x = 50 has no effect.
    DragHandle(work, code, P(50, 30));
    EXPECT_EQ(Points(work), (std::vector<P>{P(0, 0), P(0, 30), P(100, 30), P(100, 0)}));
    // A copy is handed over, which leaves `work` with its four points for the second drag.
    CDWordArray dragged = work;
    link.EndHandleDrag(dragged);
    EXPECT_EQ(link.m_nAutoPath, 0);
    EXPECT_EQ(link.GetPointCount(), 4);
    // Dragged back into line: the duplicates go and the link is automatic again.
    DragHandle(work, code, P(50, 0));
    link.EndHandleDrag(work);
    EXPECT_EQ(Points(link.m_path), (std::vector<P>{P(0, 0), P(100, 0)}));
    EXPECT_EQ(link.m_nAutoPath, 1);
}

TEST(FlowLink, DraggingAVertexKeepsBothSegmentsOrthogonal) {
    CFlowLink link;
    link.m_path = Path({P(0, 0), P(100, 0), P(100, 50), P(200, 50)});
    CDWordArray work;
    DWORD code = 0;
    link.BeginHandleDrag(MakeHit(2, LinkHitVertex), work, &code);
    EXPECT_EQ(code, MakeHit(4, LinkHitVertex));
    // The corner follows the mouse, the point before it takes the new y and the point after it the
    // new x. With the first point doubled, (0, 0) stays at the port and its copy becomes (0, 20).
    DragHandle(work, code, P(80, 20));
    EXPECT_EQ(Points(work), (std::vector<P>{P(0, 0), P(0, 20), P(80, 20), P(80, 50), P(200, 50)}));
    // Vertex 2 of the original path (the last but one): a copy of the last point joins.
    link.BeginHandleDrag(MakeHit(4, LinkHitVertex), work, &code);
    // The first drag was never ended, so the link still has its old path and number 4 means (100,
    // 50). Nothing was added in front, hence the number stays.
    EXPECT_EQ(code, MakeHit(4, LinkHitVertex));
    EXPECT_EQ(work.GetSize(), 5);
    DragHandle(work, code, P(-5, -9));  // clamped to (0, 0)
    EXPECT_EQ(Points(work), (std::vector<P>{P(0, 0), P(0, 0), P(0, 0), P(200, 0), P(200, 50)}));
    // A label press takes the current position; other kinds change nothing.
    link.m_nLabelPos = -3;
    link.BeginHandleDrag(MakeHit(0, LinkHitLabel), work, &code);
    // The path has four points here, so the stored -3 resolves to 6. The index 0 passed in is
    // ignored.
    EXPECT_EQ(code, MakeHit(6, LinkHitLabel));
    const CDWordArray before = work;
    DragHandle(work, LinkHitFirst, P(7, 7));
    EXPECT_EQ(work, before);
}

// Gives the expected coordinates their source. Node A has its right edge at 40 and two ports, so
// the tips are at x = 40 + 15 - 1 = 54 and y = 30 * 1 / 3 = 10 and 30 * 2 / 3 = 20. The input
// point of B is 10 pixels left of its edge at half height, (190, 115).
class LinkBetweenNodes : public ::testing::Test {
protected:
    void SetUp() override {
        a = testing::AddNode(doc, 2, u"A", CRect(0, 0, 40, 30), {u"Go", u"Stop"});
        b = testing::AddNode(doc, 2, u"B", CRect(200, 100, 240, 130), {u"Go"});
    }
    CFlowDocument doc;
    CFlowNode* a = nullptr;
    CFlowNode* b = nullptr;
};

TEST_F(LinkBetweenNodes, NewLinkRoutesFromTipToInputPoint) {
    const CFlowLink link(a, 1, b);
    EXPECT_EQ(link.m_nAction, 1);
    EXPECT_EQ(Points(link.m_path), (std::vector<P>{P(54, 20), P(190, 20), P(190, 115)}));
    EXPECT_EQ(link.GetLabelText(), CString(u"Stop"));
    CFlowLink conditioned = link;
    conditioned.m_strCondDisplay = u"x > 1";
    EXPECT_EQ(conditioned.GetLabelText(), CString(u"Stop(x > 1)"));
    // The path spans (54, 20) to (190, 115), and the rectangle adds 6 pixels on each side.
    EXPECT_EQ(link.GetBoundingRect(), CRect(48, 14, 196, 121));
}

TEST_F(LinkBetweenNodes, HandShapedPathFollowsMovedEnds) {
    CFlowLink link(a, 0, b);
    link.m_nAutoPath = 0;
    link.m_path = Path({P(54, 10), P(120, 10), P(120, 115), P(190, 115)});
    // Moving the node does not touch the link. The owner has to call `OnSourceMoved` or
    // `OnTargetMoved` afterwards, which also shifts the neighbouring corner so that the end
    // segment stays horizontal.
    a->Offset(0, 20);
    link.OnSourceMoved();
    EXPECT_EQ(Points(link.m_path),
              (std::vector<P>{P(54, 30), P(120, 30), P(120, 115), P(190, 115)}));
    b->Offset(10, 40);
    link.OnTargetMoved();
    EXPECT_EQ(Points(link.m_path),
              (std::vector<P>{P(54, 30), P(120, 30), P(120, 155), P(200, 155)}));
    // A two-point manual path first doubles its end.
    CFlowLink two(a, 0, b);
    two.m_nAutoPath = 0;
    two.m_path = Path({P(54, 30), P(200, 30)});
    two.OnSourceMoved();
    EXPECT_EQ(two.GetPointCount(), 3);
}

TEST_F(LinkBetweenNodes, StoredDeltasRebuildThePathAfterMoves) {
    CFlowLink link(a, 0, b);
    link.m_nAutoPath = 0;
    link.m_path = Path({P(54, 10), P(120, 10), P(120, 115), P(190, 115)});
    link.m_nLabelPos = 3;
    CLink stored;
    link.SaveToLink(stored);
    EXPECT_EQ(stored.LINK_FromNodeName, CString(u"A"));
    EXPECT_EQ(stored.LINK_FromActionName, CString(u"Go"));
    EXPECT_EQ(stored.LINK_ToNodeName, CString(u"B"));
    EXPECT_EQ(stored.LINK_TextRelayPoint, 3);
    // The path is stored as steps between points, so four points give three entries: 120 - 54 =
    // 66, 115 - 10 = 105 and 190 - 120 = 70.
    EXPECT_EQ(stored.LINK_Path, Path({P(66, 0), P(0, 105), P(70, 0)}));
    // Both nodes moved since: inner corners stay, the ends meet the nodes.
    b->Offset(30, 20);
    a->Offset(0, 5);
    CFlowLink loaded;
    ASSERT_TRUE(loaded.LoadFromLink(stored, doc.m_nodes));
    // The steps are added up from the present tip of A: (54, 15) plus (66, 0) is (120, 15), plus
    // (0, 105) is (120, 120). The last point is not summed but taken from B's input point.
    EXPECT_EQ(Points(loaded.m_path),
              (std::vector<P>{P(54, 15), P(120, 15), P(120, 120), P(220, 135)}));
    EXPECT_EQ(loaded.m_nLabelPos, 3);
    // An automatic link stores no path and is routed anew.
    CFlowLink automatic(a, 0, b);
    automatic.SaveToLink(stored);
    // `stored` still held the three steps from above, so an empty array shows that saving clears
    // an old path.
    EXPECT_TRUE(stored.LINK_Path.IsEmpty());
}

TEST_F(LinkBetweenNodes, LoadFindsActionsAndTheTimeoutPort) {
    struct Case {
        const char16_t* from;
        const char16_t* action;
        const char16_t* to;
        BOOL loads;
        int index;
    };
    // Node and action names match without regard to case. The timeout name yields `kTimeoutAction`
    // although A lists only Go and Stop. An unknown node or action makes loading fail, and the
    // index of such rows is not compared.
    const Case kCases[] = {
        {u"a", u"STOP", u"b", TRUE, 1},  {u"A", u"Sys_Action_Timeout", u"B", TRUE, kTimeoutAction},
        {u"A", u"Gone", u"B", FALSE, 0}, {u"X", u"Go", u"B", FALSE, 0},
        {u"A", u"Go", u"Y", FALSE, 0},
    };
    for (const Case& c : kCases) {
        CLink stored(c.from, c.action, c.to);
        CFlowLink link;
        EXPECT_EQ(link.LoadFromLink(stored, doc.m_nodes), c.loads) << CString(c.action).ToUtf8();
        if (c.loads) {
            EXPECT_EQ(link.m_nAction, c.index);
        }
    }
    CFlowLink timeout;
    timeout.LoadFromLink(CLink(u"A", u"sys_action_timeout", u"B"), doc.m_nodes);
    CLink saved;
    timeout.SaveToLink(saved);
    // `kTimeoutAction` is no index into the node's actions, so saving must produce the reserved
    // name without looking up an action record.
    EXPECT_EQ(saved.LINK_FromActionName, CString(u"sys_action_timeout"));
}

}  // namespace
}  // namespace daskin
