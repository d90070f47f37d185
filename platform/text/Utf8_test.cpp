/*
 * Checks the UTF-8 and UTF-16 conversions through CString, and FindUnstorableUnit directly. Valid
 * text must survive the way to UTF-8 and back unchanged, while malformed text must give an exact
 * number of replacement characters. The tests share no state and work from literal tables, so a
 * new case is a new row.
 */
#include <gtest/gtest.h>

#include <string>

#include "platform/text/String.h"

namespace {

TEST(Utf8, RoundTripKeepsSurrogatePairsAndEmbeddedNuls) {
    // The units reach the edges of the encoding lengths: 0xFFFF is the last three-byte value, and
    // DBFF DFFF is U+10FFFF, the last code point.
    const char16_t units[] = {u'A', 0,      0x00E9, 0x4E2D, 0xD83D, 0xDE00,
                              0,    0xFFFF, 0xDBFF, 0xDFFF, u'z'};
    const CString s(units, static_cast<int>(std::size(units)));
    const std::string utf8 = s.ToUtf8();
    // The length 20 is needed because the literal holds NULs, at which a plain C string would end.
    // It adds up as 1+1+2+3+4+1+3+4+1.
    EXPECT_EQ(
        utf8,
        std::string("A\0\xC3\xA9\xE4\xB8\xAD\xF0\x9F\x98\x80\0\xEF\xBF\xBF\xF4\x8F\xBF\xBFz", 20));
    const CString back = CString::FromUtf8(utf8);
    EXPECT_EQ(back, s);
    EXPECT_EQ(back.GetLength(), 11);
}

TEST(Utf8, MalformedInputBecomesReplacementCharacters) {
    struct Case {
        std::string utf8;
        std::u16string expected;
    };
    const Case cases[] = {
        {"a\x80z", u"a\uFFFDz"},                            // stray continuation byte
        {"\xC0\xAF", u"\uFFFD\uFFFD"},                      // overlong "/"
        {"\xE0\x80\xAF", u"\uFFFD\uFFFD\uFFFD"},            // overlong three-byte form
        {"\xED\xA0\x80", u"\uFFFD\uFFFD\uFFFD"},            // encoded surrogate
        {"\xF4\x90\x80\x80", u"\uFFFD\uFFFD\uFFFD\uFFFD"},  // above U+10FFFF
        {"\xE4\xB8", u"\uFFFD"},                            // truncated at the end
        {"\xE4\xB8x", u"\uFFFDx"},                          // truncated before ASCII
        {"\xF0\x9F\x98", u"\uFFFD"},
        {"\xFF\xFE", u"\uFFFD\uFFFD"},
    };
    for (const Case& c : cases) EXPECT_EQ(CString::FromUtf8(c.utf8).Str(), c.expected) << c.utf8;
}

TEST(Utf8, LoneSurrogatesBecomeReplacementCharacters) {
    // DC00 and DE00 are both low halves, so they form no pair and give one replacement each; D83D
    // has nothing after it.
    const char16_t units[] = {0xD800, u'x', 0xDC00, 0xDE00, 0xD83D};
    EXPECT_EQ(CString(units, 5).ToUtf8(), "\xEF\xBF\xBDx\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD");
}

TEST(Utf8, FindsTheFirstUnitThatCannotBeStored) {
    struct Case {
        std::u16string text;
        std::size_t at;
    };
    // Explicit lengths keep the text after an embedded NUL. In the last row the pair at 0 and 1 is
    // skipped as a whole, so the answer is 2.
    const Case cases[] = {
        {u"", std::u16string_view::npos},
        {u"plain \u4E2D", std::u16string_view::npos},
        {std::u16string(u"pair \xD83D\xDE00 ok", 10), std::u16string_view::npos},
        {std::u16string(u"a\0b", 3), 1},
        {std::u16string(u"ab\xD800", 3), 2},            // high surrogate at the end
        {std::u16string(u"\xD800x", 2), 0},             // high surrogate before a letter
        {std::u16string(u"x\xDC00", 2), 1},             // low surrogate alone
        {std::u16string(u"\xDBFF\xDFFF\xDFFF", 3), 2},  // a pair, then a low one alone
    };
    for (const Case& c : cases)
        EXPECT_EQ(tessaron::FindUnstorableUnit(c.text), c.at) << CString(c.text).ToUtf8();
}

}  // namespace
