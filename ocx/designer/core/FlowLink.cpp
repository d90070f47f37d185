/*
 * Computes and edits the polyline that joins a source node's action port to a target node's input.
 * Points stay packed in a CDWordArray, and the free functions work on any such array, so a drag
 * can reshape a copy while the link keeps its own path. In a drag, HitTest yields a code,
 * BeginHandleDrag copies the path and adjusts the code, DragHandle moves points of the copy, and
 * EndHandleDrag stores the result. m_nAutoPath decides whether a moved node causes a full reroute
 * or a local change that keeps the hand-made corners. Saving turns node pointers into names and
 * points into relative steps; loading reverses both.
 */
#include "ocx/designer/core/FlowLink.h"

#include <cstdint>

#include "ocx/designer/core/FlowDocument.h"

namespace daskin {

namespace {

// PtInRect leaves out the right and bottom edges, so the area reaches kHitTolerance to the left
// and top but one pixel less to the right and bottom.
BOOL OnSpot(const CPoint& spot, const CPoint& point) {
    CRect r(spot, spot);
    r.InflateRect(kHitTolerance, kHitTolerance);
    return r.PtInRect(point);
}

// Integer division drops the fraction, so an odd length leans towards a: from 0 to 5 gives 2, from
// 5 to 0 gives 3.
CPoint Midpoint(const CPoint& a, const CPoint& b) {
    return CPoint(a.x + (b.x - a.x) / 2, a.y + (b.y - a.y) / 2);
}

void Append(CDWordArray& path, int x, int y) {
    path.Add(PackPoint(x, y));
}

void SetPoint(CDWordArray& path, int i, const CPoint& p) {
    path[i] = PackPoint(p);
}

}  // namespace

DWORD PackPoint(int x, int y) {
    // The mask keeps the sign bits of a negative x out of the y half: (-1, 2) becomes 0x0002FFFF.
    // Each coordinate must fit in a signed 16-bit number, otherwise its upper bits are lost.
    return (static_cast<DWORD>(y) << 16) | (static_cast<DWORD>(x) & 0xFFFFu);
}

CPoint UnpackPoint(DWORD word) {
    // The cast through int16_t restores the sign; without it a stored -1 would come back as 65535.
    const auto x = static_cast<std::int16_t>(word & 0xFFFFu);
    const auto y = static_cast<std::int16_t>(word >> 16);
    return CPoint(x, y);
}

int SquaredDistance(int x1, int y1, int x2, int y2) {
    return (x1 - x2) * (x1 - x2) + (y1 - y2) * (y1 - y2);
}

// A target at or to the right of the source gets one corner; a target to the left needs a detour
// chosen by the vertical distance d. At least two points remain, even when both ends coincide,
// because the clean-up keeps the first and last.
void RouteLinkPath(int x1, int y1, int x2, int y2, CDWordArray& path) {
    path.RemoveAll();
    Append(path, x1, y1);
    if (x2 >= x1) {
        Append(path, x2, y1);
    } else {
        // Up when the target is lower or level, down when it is higher.
        const int sign = y2 >= y1 ? 1 : -1;
        const int d = (y2 - y1) * sign;
        if (d <= 45) {
            // Too little height for a leg between the ends, so the path first runs 35 away from
            // the target's side. From (100,100) to (50,120) yLeg is 65; the ends are 50 apart, so
            // the path passes (100,65), (30,65) and (30,120) and enters the target from the left.
            const int yLeg = y1 - 35 * sign;
            Append(path, x1, yLeg);
            if (x1 - x2 > 70) {
                Append(path, x2, yLeg);
            } else {
                Append(path, x1 - 70, yLeg);
                Append(path, x1 - 70, y2);
            }
        } else if (d <= 70) {
            // With d from 46 to 70 the crossing lies halfway: a d of 60 puts it 30 from the
            // source.
            const int yMid = y1 + sign * (d / 2);
            Append(path, x1, yMid);
            Append(path, x2, yMid);
        } else {
            // With more height the crossing stays 35 short of the target: from y 100 to y 200 it
            // runs at 165.
            const int yLeg = y2 - 35 * sign;
            Append(path, x1, yLeg);
            Append(path, x2, yLeg);
        }
    }
    Append(path, x2, y2);
    // Level or vertically aligned ends produce a corner equal to an end point; this removes it and
    // leaves a plain two-point line.
    RemoveCollinearPoints(path);
}

void RemoveCollinearPoints(CDWordArray& path) {
    int i = 2;
    while (i < path.GetSize() && path.GetSize() > 2) {
        const CPoint a = UnpackPoint(path[i - 2]);
        const CPoint b = UnpackPoint(path[i - 1]);
        const CPoint c = UnpackPoint(path[i]);
        // After a removal i stays put, so the next point is checked against the same a. A run that
        // doubles back is shortened too: (0,0), (10,0), (5,0) becomes (0,0), (5,0).
        if ((a.x == b.x && b.x == c.x) || (a.y == b.y && b.y == c.y))
            path.RemoveAt(i - 1);
        else
            ++i;
    }
}

CPoint GetLabelSpot(const CDWordArray& path, int position) {
    const int n = path.GetSize();
    if (n == 0) return CPoint();
    if (position < 0) position = 0;
    // The clamp also keeps k + 1 inside the path below: with three points the highest odd position
    // is 3, which reads vertices 1 and 2.
    if (position > 2 * n - 2) position = 2 * n - 2;
    const int k = position / 2;
    if (position % 2 == 0) return UnpackPoint(path[k]);
    return Midpoint(UnpackPoint(path[k]), UnpackPoint(path[k + 1]));
}

CRect GetPathBoundingRect(const CDWordArray& path) {
    if (path.IsEmpty()) return CRect();
    CPoint p = UnpackPoint(path[0]);
    CRect r(p, p);
    for (int i = 1; i < path.GetSize(); ++i) {
        p = UnpackPoint(path[i]);
        if (p.x < r.left) r.left = p.x;
        if (p.x > r.right) r.right = p.x;
        if (p.y < r.top) r.top = p.y;
        if (p.y > r.bottom) r.bottom = p.y;
    }
    // The margin gives a straight path an area: (0,10) to (50,10) yields the box (-6,4)-(56,16).
    r.InflateRect(6, 6);
    return r;
}

int GetCursorKind(const CDWordArray& path, DWORD code) {
    const int n = path.GetSize();
    const int number = HitIndex(code);
    switch (HitKind(code)) {
        case LinkHitFirst:
            return LinkCursorFirst;
        case LinkHitLast:
            return LinkCursorLast;
        case LinkHitMidpoint: {
            const int k = number / 2;
            if (k + 1 >= n) return LinkCursorNone;
            // A segment moves across its own direction, so a horizontal one gets the north-south
            // cursor.
            return UnpackPoint(path[k]).y == UnpackPoint(path[k + 1]).y ? LinkCursorNorthSouth
                                                                        : LinkCursorWestEast;
        }
        case LinkHitVertex: {
            const int k = number / 2;
            if (k < 1 || k + 1 >= n) return LinkCursorNone;
            const CPoint v = UnpackPoint(path[k]);
            // The midpoint of the two neighbours shows which way the corner points. With
            // neighbours (0,50) and (50,0) and the vertex at (0,0), the midpoint is (25,25), so
            // the corner points to the upper left and gets the NwSe cursor.
            const CPoint m = Midpoint(UnpackPoint(path[k - 1]), UnpackPoint(path[k + 1]));
            return (m.x >= v.x && v.y < m.y) || (m.x < v.x && v.y > m.y) ? LinkCursorNwSe
                                                                         : LinkCursorNeSw;
        }
        case LinkHitLabel:
            return LinkCursorHand;
        default:
            return LinkCursorNone;
    }
}

// Changes the work path in place and keeps its segments horizontal or vertical by moving
// neighbouring points along. The number of points stays the same, so one adjusted code serves the
// whole drag.
void DragHandle(CDWordArray& work, DWORD code, CPoint point) {
    if (point.x < 0) point.x = 0;
    if (point.y < 0) point.y = 0;
    const int n = work.GetSize();
    const int k = HitIndex(code) / 2;
    if (HitKind(code) == LinkHitMidpoint) {
        if (k + 1 >= n) return;
        CPoint a = UnpackPoint(work[k]);
        CPoint b = UnpackPoint(work[k + 1]);
        // Both ends take the new coordinate across the segment, so the adjoining segments stretch
        // or shrink. A segment of zero length counts as horizontal.
        if (a.y == b.y) {
            a.y = point.y;
            b.y = point.y;
        } else {
            a.x = point.x;
            b.x = point.x;
        }
        SetPoint(work, k, a);
        SetPoint(work, k + 1, b);
    } else if (HitKind(code) == LinkHitVertex) {
        if (k < 1 || k + 1 >= n) return;
        CPoint p = UnpackPoint(work[k - 1]);
        const CPoint v = UnpackPoint(work[k]);
        CPoint nx = UnpackPoint(work[k + 1]);
        bool horizontal;
        // The direction of the incoming segment decides which coordinate each neighbour takes
        // over. When dragging has put points on top of each other, that direction is inferred from
        // the next segment, or from the one before, since directions alternate at corners.
        if (p != v) {
            horizontal = p.y == v.y;
        } else if (v == nx) {
            horizontal = k >= 2 && UnpackPoint(work[k - 2]).x == p.x;
        } else {
            horizontal = v.y != nx.y;
        }
        if (horizontal) {
            // With (0,0), (0,0), (50,0), (50,40), (90,40), dragging vertex 2 to (60,10) moves
            // vertex 1 to (0,10) and vertex 3 to (60,40); both ends stay fixed.
            p = CPoint(p.x, point.y);
            nx = CPoint(point.x, nx.y);
        } else {
            p = CPoint(point.x, p.y);
            nx = CPoint(nx.x, point.y);
        }
        SetPoint(work, k - 1, p);
        SetPoint(work, k, point);
        SetPoint(work, k + 1, nx);
    }
}

int NearestLabelPosition(const CDWordArray& path, CPoint point) {
    const int n = path.GetSize();
    if (n == 0) return 0;
    const int last = 2 * n - 2;
    int best = 0;
    // A negative distance marks that no spot has been measured yet, so position 0 is taken first.
    int bestDistance = -1;
    for (int p = 0; p <= last; ++p) {
        const CPoint s = GetLabelSpot(path, p);
        const int d = SquaredDistance(s.x, s.y, point.x, point.y);
        if (bestDistance < 0 || d < bestDistance || (d == bestDistance && p == last)) {
            best = p;
            bestDistance = d;
        }
    }
    return best;
}

// The source must not be null, because its port is translated to an action index here. The link
// keeps plain pointers to both nodes and does not delete them.
CFlowLink::CFlowLink(CFlowNode* source, int port, CFlowNode* target)
    : m_pSource(source), m_nAction(source->PortToActionIndex(port)), m_pTarget(target) {
    Route();
}

// The copy points to the same nodes. A new member has to be added both here and in the assignment
// operator, or copies will silently lack it.
CFlowLink::CFlowLink(const CFlowLink& other)
    : m_pSource(other.m_pSource),
      m_nAction(other.m_nAction),
      m_pTarget(other.m_pTarget),
      m_nAutoPath(other.m_nAutoPath),
      m_path(other.m_path),
      m_nLabelPos(other.m_nLabelPos),
      m_rcLabel(other.m_rcLabel),
      m_nUseInitiatorFilter(other.m_nUseInitiatorFilter),
      m_nUseCond(other.m_nUseCond),
      m_filter(other.m_filter),
      m_strCondExpress(other.m_strCondExpress),
      m_strCondDisplay(other.m_strCondDisplay),
      m_nOrder(other.m_nOrder),
      m_nBreak(other.m_nBreak) {}

CFlowLink& CFlowLink::operator=(const CFlowLink& other) {
    if (this == &other) return *this;
    m_pSource = other.m_pSource;
    m_nAction = other.m_nAction;
    m_pTarget = other.m_pTarget;
    m_nAutoPath = other.m_nAutoPath;
    m_path = other.m_path;
    m_nLabelPos = other.m_nLabelPos;
    m_rcLabel = other.m_rcLabel;
    m_nUseInitiatorFilter = other.m_nUseInitiatorFilter;
    m_nUseCond = other.m_nUseCond;
    m_filter = other.m_filter;
    m_strCondExpress = other.m_strCondExpress;
    m_strCondDisplay = other.m_strCondDisplay;
    m_nOrder = other.m_nOrder;
    m_nBreak = other.m_nBreak;
    return *this;
}

// Without a source node the first path point stands in, so a link with a loose end can still be
// routed.
CPoint CFlowLink::GetSourcePoint() const {
    if (m_pSource == nullptr) return m_path.IsEmpty() ? CPoint() : GetPoint(0);
    return m_pSource->GetPort(m_pSource->ActionToPortIndex(m_nAction)).GetTip();
}

CPoint CFlowLink::GetTargetPoint() const {
    if (m_pTarget == nullptr) return m_path.IsEmpty() ? CPoint() : GetPoint(GetPointCount() - 1);
    return m_pTarget->GetInputPoint();
}

void CFlowLink::Route() {
    // Both ends are read before routing, because RouteLinkPath empties m_path and a loose end
    // takes its point from there.
    const CPoint a = GetSourcePoint();
    const CPoint b = GetTargetPoint();
    RouteLinkPath(a.x, a.y, b.x, b.y, m_path);
}

// The order sets the priority: end points, then for each segment its far vertex, its midpoint and
// its body, and the label last. Handles therefore win over the line they lie on.
DWORD CFlowLink::HitTest(CPoint point) const {
    const int n = m_path.GetSize();
    if (n == 0) return LinkHitNone;
    if (OnSpot(GetPoint(0), point)) return LinkHitFirst;
    if (OnSpot(GetPoint(n - 1), point)) return MakeHit(2 * n - 2, LinkHitLast);
    for (int i = 1; i < n; ++i) {
        const CPoint a = GetPoint(i - 1);
        const CPoint b = GetPoint(i);
        if (OnSpot(b, point)) return MakeHit(2 * i, LinkHitVertex);
        if (OnSpot(Midpoint(a, b), point)) return MakeHit(2 * i - 1, LinkHitMidpoint);
        // Left and right, top and bottom are sorted first because a segment may run either way and
        // PtInRect needs a normalized rectangle.
        CRect segment(a.x < b.x ? a.x : b.x, a.y < b.y ? a.y : b.y, a.x < b.x ? b.x : a.x,
                      a.y < b.y ? b.y : a.y);
        segment.InflateRect(kHitTolerance, kHitTolerance);
        if (segment.PtInRect(point)) return MakeHit(2 * i - 1, LinkHitSegment);
    }
    if (m_rcLabel.PtInRect(point)) return MakeHit(GetLabelPositionNumber(), LinkHitLabel);
    return LinkHitNone;
}

void CFlowLink::OnSourceMoved() {
    if (m_nAutoPath != 0 || m_path.GetSize() < 2) {
        Route();
        return;
    }
    // Doubling the end point gives a two-point path a corner that can move, and makes the read of
    // point 2 valid.
    if (m_path.GetSize() == 2) m_path.Add(m_path[1]);
    const CPoint start = GetSourcePoint();
    CPoint p1 = GetPoint(1);
    // If the second segment is horizontal, the first is vertical and point 1 follows the source in
    // x, otherwise in y. Moving the source of (0,0), (50,0) to (10,20) gives (10,20), (10,0),
    // (50,0).
    if (p1.y == GetPoint(2).y)
        p1.x = start.x;
    else
        p1.y = start.y;
    SetPoint(m_path, 1, p1);
    SetPoint(m_path, 0, start);
}

void CFlowLink::OnTargetMoved() {
    if (m_nAutoPath != 0 || m_path.GetSize() < 2) {
        Route();
        return;
    }
    if (m_path.GetSize() == 2) m_path.Add(m_path[1]);
    const int n = m_path.GetSize();
    const CPoint end = GetTargetPoint();
    CPoint q = GetPoint(n - 2);
    // Mirror image of OnSourceMoved, counted from the end; n is read after the possible Add.
    // Moving the target of (0,0), (50,0) to (70,30) gives (0,0), (70,0), (70,30).
    if (q.y == GetPoint(n - 3).y)
        q.x = end.x;
    else
        q.y = end.y;
    SetPoint(m_path, n - 2, q);
    SetPoint(m_path, n - 1, end);
}

// DragHandle must get the adjusted code, not the one from HitTest, since a point inserted at the
// front shifts the numbers by two.
void CFlowLink::BeginHandleDrag(DWORD code, CDWordArray& work, DWORD* adjusted) const {
    work = m_path;
    const DWORD kind = HitKind(code);
    int number = HitIndex(code);
    if (!work.IsEmpty() &&
        ((kind == LinkHitMidpoint && number == 1) || (kind == LinkHitVertex && number == 2))) {
        // The port's point stays fixed: the dragged segment or vertex gets a vertex of its own.
        work.InsertAt(0, work[0]);
        number += 2;
    }
    const int n = work.GetSize();
    // The same for the last segment (position 2n-3) or the last inner vertex (2n-4). A two-point
    // path is doubled at both ends: dragging (0,0), (50,0) down to y 20 gives (0,0), (0,20),
    // (50,20), (50,0).
    if (n > 0 && ((kind == LinkHitMidpoint && number + 3 == 2 * n) ||
                  (kind == LinkHitVertex && number + 4 == 2 * n)))
        work.Add(work[n - 1]);
    if (kind == LinkHitLabel) number = GetLabelPositionNumber();
    *adjusted = MakeHit(number, kind);
}

// Also simplifies the caller's work array, so the points doubled by BeginHandleDrag vanish if they
// were not pulled apart. This has to precede the comparison, as routes are stored simplified.
void CFlowLink::EndHandleDrag(CDWordArray& work) {
    RemoveCollinearPoints(work);
    m_path = work;
    if (m_path.GetSize() < 2) {
        m_nAutoPath = 1;
        Route();
        return;
    }
    const CPoint a = GetPoint(0);
    const CPoint b = GetPoint(GetPointCount() - 1);
    CDWordArray route;
    RouteLinkPath(a.x, a.y, b.x, b.y, route);
    bool same = route.GetSize() == m_path.GetSize();
    for (int i = 0; same && i < route.GetSize(); ++i) same = route[i] == m_path[i];
    m_nAutoPath = same ? 1 : 0;
}

int CFlowLink::GetLabelPositionNumber() const {
    const int n = m_path.GetSize();
    if (n == 0) return 0;
    const int last = 2 * n - 2;
    if (m_nLabelPos == -1) return 0;
    if (m_nLabelPos == -3) return last;
    // The middle position is n - 1: with four points it is 3, the midpoint of the middle segment;
    // with three it is 2, the middle vertex.
    if (m_nLabelPos < 0) return n - 1;
    return m_nLabelPos > last ? last : m_nLabelPos;
}

// Start, middle and end are stored as codes that follow the path when its point count changes;
// other positions are stored as plain numbers. With four points, 6 becomes -3 and 3 becomes -2,
// while 2 stays 2.
void CFlowLink::SetLabelPosition(int position) {
    const int n = m_path.GetSize();
    if (position == 0)
        m_nLabelPos = -1;
    else if (position == 2 * n - 2)
        m_nLabelPos = -3;
    else if (position == n - 1)
        m_nLabelPos = -2;
    else
        m_nLabelPos = position;
}

// The box stands on the spot. At the first position its left edge touches the spot, at the last
// its right edge, elsewhere it is centred. A 40 by 16 text at (100,50) gives (79,32)-(121,50) when
// centred. HitTest uses the stored box, so lay out again after the path, position or text changes.
CRect CFlowLink::LayoutLabel(const CSize& textSize) {
    const int position = GetLabelPositionNumber();
    const CPoint a = GetLabelSpot(m_path, position);
    const LONG halfW = textSize.cx / 2;
    LONG cx = a.x;
    if (position == 0)
        cx = a.x + halfW + 1;
    else if (position == 2 * GetPointCount() - 2)
        cx = a.x - halfW - 1;
    m_rcLabel = CRect(cx - halfW - 1, a.y - 2 * (textSize.cy / 2) - 2, cx + halfW + 1, a.y);
    return m_rcLabel;
}

CString CFlowLink::GetLabelText() const {
    if (m_pSource == nullptr) return CString();
    CString text =
        m_pSource->GetPort(m_pSource->ActionToPortIndex(m_nAction)).m_action.ACT_ActionName;
    if (!m_strCondDisplay.IsEmpty()) text = text + u"(" + m_strCondDisplay + u")";
    return text;
}

void CFlowLink::Offset(int dx, int dy) {
    for (int i = 0; i < m_path.GetSize(); ++i) {
        CPoint p = GetPoint(i);
        p.Offset(dx, dy);
        SetPoint(m_path, i, p);
    }
}

void CFlowLink::SaveToLink(CLink& link) const {
    link.LINK_FromNodeName = m_pSource ? m_pSource->GetName() : CString();
    if (m_nAction == kTimeoutAction)
        link.LINK_FromActionName = kTimeoutActionName;
    else if (m_pSource && m_nAction >= 0 && m_nAction < m_pSource->m_node.m_Actions.GetSize())
        link.LINK_FromActionName = m_pSource->m_node.m_Actions[m_nAction].ACT_ActionName;
    else
        link.LINK_FromActionName.Empty();
    link.LINK_ToNodeName = m_pTarget ? m_pTarget->GetName() : CString();
    link.LINK_AutoPath = m_nAutoPath;
    link.LINK_Path.RemoveAll();
    // An automatic path is left empty and routed again on loading. A manual one is stored as
    // steps: (10,10), (50,10), (50,40) becomes (40,0), (0,30).
    if (m_nAutoPath == 0) {
        for (int i = 1; i < GetPointCount(); ++i) {
            const CPoint a = GetPoint(i - 1);
            const CPoint b = GetPoint(i);
            link.LINK_Path.Add(PackPoint(b.x - a.x, b.y - a.y));
        }
    }
    link.LINK_UseInitiatorFilter = m_nUseInitiatorFilter;
    link.LINK_UseCond = m_nUseCond;
    link.LINK_CondExpress = m_strCondExpress;
    link.LINK_CondDisplay = m_strCondDisplay;
    link.LINK_Order = m_nOrder;
    link.LINK_Break = m_nBreak;
    link.LINK_TextRelayPoint = m_nLabelPos;
    link.m_InitiatorFilter = m_filter;
}

BOOL CFlowLink::LoadFromLink(const CLink& link, const CFlowNodeArray& nodes) {
    // The lookup has to yield null for an unknown name, which the other overload turns into FALSE.
    return LoadFromLink(
        link, [&nodes](const CString& name) { return nodes.GetAt(nodes.FindByName(name, 0)); });
}

BOOL CFlowLink::LoadFromLink(const CLink& link,
                             const std::function<CFlowNode*(const CString&)>& find) {
    CFlowNode* source = find(link.LINK_FromNodeName);
    CFlowNode* target = find(link.LINK_ToNodeName);
    if (source == nullptr || target == nullptr) return FALSE;
    int action = -1;
    const CActions& actions = source->m_node.m_Actions;
    // The first matching action wins, and the node's own actions are tried before the timeout
    // name. Every failure returns before a member is assigned, so the link then keeps its old
    // state.
    for (int i = 0; i < actions.GetSize() && action < 0; ++i)
        if (actions[i] == link.LINK_FromActionName) action = i;
    if (action < 0) {
        if (link.LINK_FromActionName.CompareNoCase(kTimeoutActionName) != 0) return FALSE;
        action = kTimeoutAction;
    }
    // The nodes and the action must be set before the path is built, because both end points are
    // computed from them.
    m_pSource = source;
    m_nAction = action;
    m_pTarget = target;
    m_nAutoPath = link.LINK_AutoPath;
    if (m_nAutoPath != 0) {
        Route();
    } else {
        // Inner corners where they were; the ends meet the nodes where they are now.
        m_path.RemoveAll();
        CPoint p = GetSourcePoint();
        m_path.Add(PackPoint(p));
        // The last step is skipped, since the target's current input point replaces the point it
        // led to. Steps (40,0), (0,30) from a port tip at (20,10) give (20,10), (60,10) and then
        // the input point.
        for (int i = 0; i + 1 < link.LINK_Path.GetSize(); ++i) {
            const CPoint d = UnpackPoint(link.LINK_Path[i]);
            p.Offset(d.x, d.y);
            m_path.Add(PackPoint(p));
        }
        m_path.Add(PackPoint(GetTargetPoint()));
    }
    m_nUseInitiatorFilter = link.LINK_UseInitiatorFilter;
    m_nUseCond = link.LINK_UseCond;
    m_strCondExpress = link.LINK_CondExpress;
    m_strCondDisplay = link.LINK_CondDisplay;
    m_nOrder = link.LINK_Order;
    m_nBreak = link.LINK_Break;
    m_nLabelPos = link.LINK_TextRelayPoint;
    m_filter = link.m_InitiatorFilter;
    return TRUE;
}

}  // namespace daskin
