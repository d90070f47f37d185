// CFlowLink, the shape of one link: an orthogonal polyline from a source node's action port to a
// target node's input point, routed automatically (RouteLinkPath) or shaped by hand, with a label
// and the settings of the stored link record. Also the path helpers shared by the view.
//
// A path point travels in one 32-bit word: x in the low 16 bits, y in the high 16 bits, both
// signed (PackPoint / UnpackPoint). Label positions of a path of n points are 0 .. 2n-2: even 2k
// is vertex k, odd 2k+1 the midpoint of segment k..k+1. The stored label position keeps -1 for
// the first point, -3 for the last and -2 for the middle, so that those follow the path.
//
// Thread safety: plain values, used on the user-interface thread.
#pragma once

#include <functional>

#include "foundation/client/Workflow.h"
#include "ocx/designer/core/FlowNode.h"
#include "platform/containers/Geometry.h"

namespace daskin {

using tessaron::client::CLink;

class CFlowNodeArray;

// Hit kinds of CFlowLink::HitTest (low 16 bits; the high 16 bits are the spot's label position).
enum LinkHit : DWORD {
    LinkHitNone = 1,
    LinkHitFirst = 2,
    LinkHitLast = 3,
    LinkHitVertex = 4,
    LinkHitMidpoint = 5,
    LinkHitSegment = 6,
    LinkHitLabel = 7,
};

// Cursor kinds of GetCursorKind: the view shows a sizing cursor for 2..5 and the hand for 6.
enum LinkCursor {
    LinkCursorNone = -1,
    LinkCursorFirst = 0,
    LinkCursorLast = 1,
    LinkCursorNeSw = 2,
    LinkCursorNwSe = 3,
    LinkCursorNorthSouth = 4,
    LinkCursorWestEast = 5,
    LinkCursorHand = 6,
};

// The stored action name of a link leaving the timeout port.
inline constexpr char16_t kTimeoutActionName[] = u"sys_action_timeout";

DWORD PackPoint(int x, int y);
inline DWORD PackPoint(const CPoint& p) {
    return PackPoint(p.x, p.y);
}
CPoint UnpackPoint(DWORD word);
int SquaredDistance(int x1, int y1, int x2, int y2);
// Empties the path and fills it with the automatic route from (x1, y1) to (x2, y2).
void RouteLinkPath(int x1, int y1, int x2, int y2, CDWordArray& path);
// Drops every middle point of three with the same x or the same y (duplicates included).
void RemoveCollinearPoints(CDWordArray& path);
// The spot of a label position (0 .. 2n-2) on the path.
CPoint GetLabelSpot(const CDWordArray& path, int position);
// The smallest rectangle holding all points, grown by 6; empty for an empty path.
CRect GetPathBoundingRect(const CDWordArray& path);
// The cursor kind of a hit code on that path.
int GetCursorKind(const CDWordArray& path, DWORD code);
// Moves the handle of a hit code (as BeginHandleDrag adjusted it) of a work path to the point.
void DragHandle(CDWordArray& work, DWORD code, CPoint point);
// The position number whose spot lies nearest to the point (ties: the lower number, but the last
// position wins a tie).
int NearestLabelPosition(const CDWordArray& path, CPoint point);

class CFlowLink {
public:
    CFlowLink() = default;
    // A new automatic link from the port of the source node to the target node.
    CFlowLink(CFlowNode* source, int port, CFlowNode* target);
    // Copies every member but the two scratch members.
    CFlowLink(const CFlowLink& other);
    CFlowLink& operator=(const CFlowLink& other);
    virtual ~CFlowLink() = default;

    DWORD HitTest(CPoint point) const;
    int GetCursorKind(DWORD code) const { return daskin::GetCursorKind(m_path, code); }

    // Brings the first (last) point of the path to the moved source (target) node.
    void OnSourceMoved();
    void OnTargetMoved();

    // Copies the path into the work path and adjusts the hit code for the drag.
    void BeginHandleDrag(DWORD code, CDWordArray& work, DWORD* adjusted) const;
    // Takes the dragged work path as the link's path; automatic again when it equals the route.
    void EndHandleDrag(CDWordArray& work);

    int GetLabelPositionNumber() const;
    void SetLabelPosition(int position);
    // Lays the label of that measured size out at its position, stores and returns the box.
    CRect LayoutLabel(const CSize& textSize);
    CString GetLabelText() const;

    CRect GetBoundingRect() const { return GetPathBoundingRect(m_path); }
    void Offset(int dx, int dy);
    // Routes the whole path again from the port tip to the input point.
    void Route();
    // The source port's tip and the target's input point.
    CPoint GetSourcePoint() const;
    CPoint GetTargetPoint() const;
    int GetPointCount() const { return m_path.GetSize(); }
    CPoint GetPoint(int i) const { return UnpackPoint(m_path[i]); }

    void SaveToLink(CLink& link) const;
    // Attaches the stored link to the nodes; FALSE when a node or the action is missing.
    BOOL LoadFromLink(const CLink& link, const CFlowNodeArray& nodes);
    // The same with a lookup of nodes by name (without regard to case; null when none).
    BOOL LoadFromLink(const CLink& link, const std::function<CFlowNode*(const CString&)>& find);

    CFlowNode* m_pSource = nullptr;
    int m_nAction = 0;
    CFlowNode* m_pTarget = nullptr;
    int m_nAutoPath = 1;
    CDWordArray m_path;
    int m_nLabelPos = -2;
    CRect m_rcLabel;
    int m_nUseInitiatorFilter = 0;
    int m_nUseCond = 0;
    CUserElements m_filter;
    CString m_strCondExpress;
    CString m_strCondDisplay;
    int m_nOrder = 0;
    int m_nBreak = 0;
    // Scratch of a node drag (stub copies only): the dragged node's index and the document link.
    int m_nDragNode = -1;
    CFlowLink* m_pDocLink = nullptr;
};

}  // namespace daskin
