/*
 * Pins down the edge rules of the rectangle and array types: exclusive right and bottom edges,
 * empty versus null rectangles, gap filling, and exceptions for bad indexes. The steps within a
 * test build on each other, so changing one shifts the values expected after it.
 */
#include <gtest/gtest.h>

#include <stdexcept>

#include "platform/containers/Arrays.h"
#include "platform/containers/Geometry.h"

namespace {

TEST(CRect, GeometryOperations) {
    CRect r(CPoint(10, 20), CSize(30, 40));
    EXPECT_EQ(r, CRect(10, 20, 40, 60));
    EXPECT_EQ(r.Width(), 30);
    EXPECT_EQ(r.Height(), 40);
    EXPECT_EQ(r.Size(), CSize(30, 40));
    EXPECT_EQ(r.TopLeft(), CPoint(10, 20));
    EXPECT_EQ(r.BottomRight(), CPoint(40, 60));
    EXPECT_EQ(r.CenterPoint(), CPoint(25, 40));
    EXPECT_TRUE(r.PtInRect(CPoint(10, 20)));
    EXPECT_FALSE(r.PtInRect(CPoint(40, 20)));  // right edge is outside
    r.OffsetRect(-10, 5);
    EXPECT_EQ(r, CRect(0, 25, 30, 65));
    r.InflateRect(2, 3);
    EXPECT_EQ(r, CRect(-2, 22, 32, 68));
    // Left 5 and right 1 give a width of -4, which counts as empty until NormalizeRect swaps the
    // edges.
    CRect flipped(5, 6, 1, 2);
    EXPECT_TRUE(flipped.IsRectEmpty());
    flipped.NormalizeRect();
    EXPECT_EQ(flipped, CRect(1, 2, 5, 6));
    flipped.SetRectEmpty();
    EXPECT_TRUE(flipped.IsRectNull());
    CRect both;
    EXPECT_TRUE(both.UnionRect(CRect(0, 0, 2, 2), CRect(5, 5, 6, 7)));
    EXPECT_EQ(both, CRect(0, 0, 6, 7));
    // The overlap would be (5, 5, 2, 2), of negative width, so the target is reset to all zeros.
    EXPECT_FALSE(both.IntersectRect(CRect(0, 0, 2, 2), CRect(5, 5, 6, 7)));
    EXPECT_TRUE(both.IsRectNull());
}

TEST(CArray, EditingKeepsOrderAndValueSemantics) {
    CStringArray a;
    EXPECT_EQ(a.Add(u"a"), 0);
    EXPECT_EQ(a.Add(u"c"), 1);
    a.InsertAt(1, u"b");
    a.InsertAt(5, u"z");  // past the end grows with empty texts
    ASSERT_EQ(a.GetSize(), 6);
    EXPECT_EQ(a[1], u"b");
    EXPECT_TRUE(a[3].IsEmpty());
    // Takes out the two fillers at 3 and 4, moving "z" from 5 to 3.
    a.RemoveAt(3, 2);
    EXPECT_EQ(a.GetUpperBound(), 3);
    EXPECT_EQ(a[3], u"z");

    CStringArray copy;
    copy.Copy(a);
    copy[0] = u"changed";
    EXPECT_EQ(a[0], u"a");
    EXPECT_FALSE(copy == a);
    EXPECT_EQ(copy.Append(a), 4);
    EXPECT_EQ(copy.GetCount(), 8);

    CDWordArray d;
    d.SetSize(3);
    EXPECT_EQ(d[2], 0u);
    // Index 3 is filled with 0 and 7 goes to index 4, hence size 5 and sum 7.
    d.SetAtGrow(4, 7);
    EXPECT_EQ(d.GetSize(), 5);
    DWORD sum = 0;
    for (DWORD v : d) sum += v;
    EXPECT_EQ(sum, 7u);
    d.RemoveAll();
    EXPECT_TRUE(d.IsEmpty());
}

TEST(CArray, OutOfRangeAccessThrowsInsteadOfTouchingMemory) {
    CByteArray a;
    a.Add(1);
    EXPECT_THROW(a.GetAt(1), std::out_of_range);
    EXPECT_THROW(a[-1], std::out_of_range);
    EXPECT_THROW(a.SetAt(2, 0), std::out_of_range);
    EXPECT_THROW(a.RemoveAt(0, 2), std::out_of_range);
    EXPECT_THROW(a.InsertAt(-1, 0), std::out_of_range);
    EXPECT_THROW(a.SetSize(-1), std::out_of_range);
    // None of the rejected calls changed the array.
    EXPECT_EQ(a.GetSize(), 1);
}

}  // namespace
