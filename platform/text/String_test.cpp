/*
 * Pins how CString behaves at its edges: out-of-range indexes and counts, null pointers, empty
 * patterns and letters beyond ASCII. Each test builds its own short strings and compares them with
 * literals through CString's own operators. Some editing checks work on one string step by step,
 * so each expected value there depends on the calls before it.
 */
#include "platform/text/String.h"

#include <gtest/gtest.h>

#include <unordered_set>

namespace {

TEST(CString, ConstructionKeepsEmbeddedNulsOnlyWithALength) {
    const char16_t text[] = u"ab\0cd";
    // Without a length the constructor stops at the first NUL; the explicit 5 below takes in the
    // NUL and "cd".
    EXPECT_EQ(CString(text).GetLength(), 2);
    CString withNul(text, 5);
    EXPECT_EQ(withNul.GetLength(), 5);
    EXPECT_EQ(withNul.GetAt(2), 0);
    EXPECT_EQ(CString(static_cast<const char16_t*>(nullptr)).GetLength(), 0);
    EXPECT_EQ(CString(u'x', 3), u"xxx");
    EXPECT_EQ(CString(u'x', -1), u"");
    // Unlike the extraction methods, GetAt does not clamp: index 5 is one past the last unit and
    // throws.
    EXPECT_THROW(withNul.GetAt(5), std::out_of_range);
}

TEST(CString, ExtractionClampsOutOfRangeArguments) {
    const CString s(u"abcdef");
    struct Case {
        CString actual;
        const char16_t* expected;
    };
    const Case cases[] = {
        {s.Left(2), u"ab"},
        {s.Left(-1), u""},
        {s.Left(99), u"abcdef"},
        {s.Mid(4), u"ef"},
        {s.Mid(-3), u"abcdef"},
        {s.Mid(99), u""},
        {s.Mid(2, 2), u"cd"},
        {s.Mid(4, 99), u"ef"},
        {s.Mid(1, -1), u""},
        {s.Right(2), u"ef"},
        {s.Right(-5), u""},
        {s.Right(99), u"abcdef"},
        {s.SpanIncluding(u"ba"), u"ab"},
        {s.SpanExcluding(u"dc"), u"ab"},
    };
    // The two span cases name their sets in reverse order to show that a set has no order of its
    // own.
    for (const Case& c : cases) EXPECT_EQ(c.actual, c.expected);
}

TEST(CString, SearchingReturnsMinusOneWhenAbsent) {
    const CString s(u"a\\b\\c.txt");
    EXPECT_EQ(s.Find(u'\\'), 1);
    EXPECT_EQ(s.Find(u'\\', 2), 3);
    EXPECT_EQ(s.Find(u'\\', 99), -1);
    EXPECT_EQ(s.Find(u'\\', -5), 1);
    EXPECT_EQ(s.Find(CString(u"c.t")), 4);
    EXPECT_EQ(s.Find(u"zz"), -1);
    // An empty text is found at the start position itself.
    EXPECT_EQ(s.Find(CString(), 2), 2);
    EXPECT_EQ(s.ReverseFind(u'\\'), 3);
    EXPECT_EQ(s.ReverseFind(u'#'), -1);
    // The lowest position wins, not the first character of the set: "\" is at 1, "." at 5.
    EXPECT_EQ(s.FindOneOf(u".\\"), 1);
    EXPECT_EQ(s.FindOneOf(u"#"), -1);
}

TEST(CString, CaseFoldingTouchesAsciiLettersOnly) {
    CString s(u"Abc\u00C4\u00E4z");
    // MakeUpper changes the string in place, so a copy is used to keep `s` for the next check.
    EXPECT_EQ(CString(s).MakeUpper(), u"ABC\u00C4\u00E4Z");
    EXPECT_EQ(CString(s).MakeLower(), u"abc\u00C4\u00E4z");
    EXPECT_EQ(CString(u"ADMIN").CompareNoCase(u"admin"), 0);
    EXPECT_NE(CString(u"\u00C4").CompareNoCase(u"\u00E4"), 0);
    // The third letters decide: "D" folds to "d", and "c" comes before it.
    EXPECT_LT(CString(u"abc").CompareNoCase(u"ABD"), 0);
    EXPECT_GT(CString(u"abcd").CompareNoCase(u"ABC"), 0);
    EXPECT_LT(CString(u"B").Compare(u"a"), 0);  // by code unit: 'B' < 'a'
    EXPECT_EQ(CString(u"abc").MakeReverse(), u"cba");
}

TEST(CString, TrimmingAndEditing) {
    EXPECT_EQ(CString(u" \t x y \r\n").Trim(), u"x y");
    EXPECT_EQ(CString(u"  x ").TrimLeft(), u"x ");
    EXPECT_EQ(CString(u"  x ").TrimRight(), u"  x");
    EXPECT_EQ(CString(u"xxaxx").TrimLeft(u'x'), u"axx");
    EXPECT_EQ(CString(u"xyaxy").TrimRight(CString(u"yx")), u"xya");
    EXPECT_EQ(CString(u"    ").Trim(), u"");

    CString s(u"a.b.c");
    EXPECT_EQ(s.Replace(u'.', u'/'), 2);
    EXPECT_EQ(s, u"a/b/c");
    EXPECT_EQ(s.Replace(CString(u"/"), CString(u"//")), 2);  // replacement contains the pattern
    EXPECT_EQ(s, u"a//b//c");
    EXPECT_EQ(s.Replace(CString(), CString(u"x")), 0);
    EXPECT_EQ(s.Remove(u'/'), 4);
    EXPECT_EQ(s, u"abc");
    EXPECT_EQ(s.Insert(1, u'-'), 4);
    // 99 is clamped to the length 4, so "!" is appended.
    EXPECT_EQ(s.Insert(99, CString(u"!")), 5);
    EXPECT_EQ(s, u"a-bc!");
    EXPECT_EQ(s.Delete(1, 2), 3);
    EXPECT_EQ(s, u"ac!");
    // Only one unit follows index 2 in "ac!", so the count of 99 removes just that one.
    EXPECT_EQ(s.Delete(2, 99), 2);
    // -4 is clamped to 0, which removes the "a" of "ac".
    EXPECT_EQ(s.Delete(-4, 1), 1);
    EXPECT_EQ(s, u"c");
}

TEST(CString, ConcatenationComparisonAndHashing) {
    CString a(u"ab");
    a += u"c";
    a += u'd';
    a += CString(u"e");
    EXPECT_EQ(a, u"abcde");
    // Evaluated from the left, so each "+" has a CString on one side, as its overloads need.
    EXPECT_EQ(u"<" + a + u'>', u"<abcde>");
    EXPECT_TRUE(u"abc" == CString(u"abc"));
    EXPECT_TRUE(CString(u"abc") != u"abd");
    EXPECT_TRUE(CString(u"a") < CString(u"b"));
    // The literal stands on the left, where the language turns the comparison round to use the
    // overload with CString first.
    EXPECT_TRUE(u"b" > CString(u"a"));
    EXPECT_TRUE(CString(u"a") <= u"a");
    // The second "x" is dropped only if hash and equality both go by content, not by object.
    std::unordered_set<CString> set{CString(u"x"), CString(u"y"), CString(u"x")};
    EXPECT_EQ(set.size(), 2u);
    EXPECT_EQ(CString(u"x").GetString()[1], 0);
}

}  // namespace
