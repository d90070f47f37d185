// Points, sizes and rectangles in the platform's integer coordinates (LONG members), as used by
// the diagram and form layouts. Plain values; right/bottom are exclusive as in window geometry.
#pragma once

#include "platform/text/Types.h"

// Models integer layout geometry with three value types that build on each other: a size is a
// displacement, a point moves by a size, and a rectangle is spanned by two points or by a point
// and a size. Methods that change a rectangle work in place, and almost everything is plain
// arithmetic on the members without overflow checks. Edges may be in the wrong order, which
// IsRectEmpty reports and NormalizeRect repairs.
struct CSize {
    LONG cx = 0;
    LONG cy = 0;
    constexpr CSize() = default;
    constexpr CSize(LONG x, LONG y) : cx(x), cy(y) {}
    friend constexpr bool operator==(const CSize&, const CSize&) = default;
    constexpr CSize operator+(const CSize& o) const { return CSize(cx + o.cx, cy + o.cy); }
    constexpr CSize operator-(const CSize& o) const { return CSize(cx - o.cx, cy - o.cy); }
    constexpr CSize operator-() const { return CSize(-cx, -cy); }
};

struct CPoint {
    LONG x = 0;
    LONG y = 0;
    constexpr CPoint() = default;
    constexpr CPoint(LONG px, LONG py) : x(px), y(py) {}
    friend constexpr bool operator==(const CPoint&, const CPoint&) = default;
    constexpr void Offset(LONG dx, LONG dy) {
        x += dx;
        y += dy;
    }
    constexpr void Offset(const CSize& s) { Offset(s.cx, s.cy); }
    constexpr CPoint operator+(const CSize& s) const { return CPoint(x + s.cx, y + s.cy); }
    constexpr CPoint operator-(const CSize& s) const { return CPoint(x - s.cx, y - s.cy); }
    // The difference of two points is a size, the displacement from p to this point, so p + (q -
    // p) gives q.
    constexpr CSize operator-(const CPoint& p) const { return CSize(x - p.x, y - p.y); }
    constexpr CPoint& operator+=(const CSize& s) {
        Offset(s);
        return *this;
    }
    constexpr CPoint& operator-=(const CSize& s) {
        Offset(-s.cx, -s.cy);
        return *this;
    }
};

// No constructor orders the edges, so left may exceed right and Width() may be negative. Code that
// needs ordered edges calls NormalizeRect first.
struct CRect {
    LONG left = 0;
    LONG top = 0;
    LONG right = 0;
    LONG bottom = 0;
    constexpr CRect() = default;
    constexpr CRect(LONG l, LONG t, LONG r, LONG b) : left(l), top(t), right(r), bottom(b) {}
    constexpr CRect(const CPoint& p, const CSize& s)
        : left(p.x), top(p.y), right(p.x + s.cx), bottom(p.y + s.cy) {}
    constexpr CRect(const CPoint& topLeft, const CPoint& bottomRight)
        : left(topLeft.x), top(topLeft.y), right(bottomRight.x), bottom(bottomRight.y) {}
    friend constexpr bool operator==(const CRect&, const CRect&) = default;

    constexpr LONG Width() const { return right - left; }
    constexpr LONG Height() const { return bottom - top; }
    constexpr CSize Size() const { return CSize(Width(), Height()); }
    constexpr CPoint TopLeft() const { return CPoint(left, top); }
    constexpr CPoint BottomRight() const { return CPoint(right, bottom); }
    constexpr CPoint CenterPoint() const {
        // Adding half the width to left avoids the sum left + right, which could overflow for
        // large coordinates. Halves are cut off: edges 0 and 5 give 2.
        return CPoint(left + (right - left) / 2, top + (bottom - top) / 2);
    }
    // Empty means no area, null means all four edges are zero: (5, 5, 5, 9) is empty but not null.
    constexpr BOOL IsRectEmpty() const { return (Width() <= 0 || Height() <= 0) ? TRUE : FALSE; }
    constexpr BOOL IsRectNull() const {
        return (left == 0 && top == 0 && right == 0 && bottom == 0) ? TRUE : FALSE;
    }
    // Left and top belong to the rectangle, right and bottom do not, so of two rectangles sharing
    // an edge only one contains a point on it.
    constexpr BOOL PtInRect(const CPoint& p) const {
        return (p.x >= left && p.x < right && p.y >= top && p.y < bottom) ? TRUE : FALSE;
    }
    constexpr void SetRect(LONG l, LONG t, LONG r, LONG b) { *this = CRect(l, t, r, b); }
    constexpr void SetRectEmpty() { *this = CRect(); }
    constexpr void OffsetRect(LONG dx, LONG dy) {
        left += dx;
        right += dx;
        top += dy;
        bottom += dy;
    }
    constexpr void OffsetRect(const CPoint& p) { OffsetRect(p.x, p.y); }
    constexpr void OffsetRect(const CSize& s) { OffsetRect(s.cx, s.cy); }
    // Both sides move, so the width changes by twice dx: 30 wide inflated by 2 becomes 34.
    constexpr void InflateRect(LONG dx, LONG dy) {
        left -= dx;
        right += dx;
        top -= dy;
        bottom += dy;
    }
    constexpr void InflateRect(const CSize& s) { InflateRect(s.cx, s.cy); }
    constexpr void InflateRect(LONG l, LONG t, LONG r, LONG b) {
        left -= l;
        top -= t;
        right += r;
        bottom += b;
    }
    // Nothing stops at zero: deflating a width of 10 by 6 leaves -2, an empty rectangle with
    // crossed edges.
    constexpr void DeflateRect(LONG dx, LONG dy) { InflateRect(-dx, -dy); }
    // Each axis is put in order on its own, so a rectangle flipped in one direction only is also
    // repaired.
    constexpr void NormalizeRect() {
        if (left > right) {
            LONG t = left;
            left = right;
            right = t;
        }
        if (top > bottom) {
            LONG t = top;
            top = bottom;
            bottom = t;
        }
    }
    // Smallest rectangle holding both; empty rectangles do not count.
    constexpr BOOL UnionRect(const CRect& a, const CRect& b) {
        // An empty operand is skipped so that its position cannot stretch the result.
        if (a.IsRectEmpty()) {
            *this = b;
        } else if (b.IsRectEmpty()) {
            *this = a;
        } else {
            *this = CRect(a.left < b.left ? a.left : b.left, a.top < b.top ? a.top : b.top,
                          a.right > b.right ? a.right : b.right,
                          a.bottom > b.bottom ? a.bottom : b.bottom);
        }
        // Reached with an empty result when both operands are empty; it is then reset to all
        // zeros.
        if (IsRectEmpty()) {
            SetRectEmpty();
            return FALSE;
        }
        return TRUE;
    }
    // Takes the larger left and top and the smaller right and bottom. Rectangles that only touch
    // give a width or height of 0, so they count as not overlapping.
    constexpr BOOL IntersectRect(const CRect& a, const CRect& b) {
        *this =
            CRect(a.left > b.left ? a.left : b.left, a.top > b.top ? a.top : b.top,
                  a.right < b.right ? a.right : b.right, a.bottom < b.bottom ? a.bottom : b.bottom);
        if (IsRectEmpty()) {
            SetRectEmpty();
            return FALSE;
        }
        return TRUE;
    }
};
