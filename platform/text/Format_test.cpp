/*
 * Checks printf-style formatting by pairing expected texts with the results of FormatString calls
 * and comparing the two as UTF-8. One table holds arguments that suit their conversions, the other
 * mostly arguments that do not, or are missing. The remaining tests cover formatting into an
 * existing string, also with that string as its own argument, and the bound on width.
 */
#include <gtest/gtest.h>

#include <cstdint>

#include "platform/text/String.h"

namespace {

// Both sides are filled while a table is built, so the calls in it have all run before the first
// comparison.
struct Case {
    CString expected;
    CString actual;
};

TEST(CStringFormat, ConversionsFlagsWidthsAndPrecisions) {
    const CString name(u"Bob");
    // Width is a minimum, so %2s leaves Bob whole, while precision cuts, so %.2s gives Bo. The
    // value -12 under %u is 2^32 - 12.
    const Case cases[] = {
        {u"Task_00000042", FormatString(u"Task_%08d", 42)},
        {u"C0031008", FormatString(u"%08lX", 0xC0031008u)},
        {u"0x00000FFF", FormatString(u"0x%08lX", DWORD{0xFFF})},
        {u"00AB|0a", FormatString(u"%04X|%02x", 0xAB, 10)},
        {u"path\\sub\\file",
         FormatString(u"%s\\%s\\%s", CString(u"path"), u"sub", name == u"x" ? u"y" : u"file")},
        {u"pre__0007__post.asp", FormatString(u"%s__%04d__%s.asp", u"pre", 7, u"post")},
        {u"-12|4294967284", FormatString(u"%d|%u", -12, -12)},
        {u"FFFFFFFF", FormatString(u"%X", LONG{-1})},  // 32-bit as the platform's long
        {u"FFFFFFFFFFFFFFFF", FormatString(u"%I64X", std::int64_t{-1})},  // 64-bit with a modifier
        {u"-9000000000",
         FormatString(u"%d", std::int64_t{-9000000000})},  // a wide value is not cut
        {u"3.141593|3.14|  3.1|3.1  ",
         FormatString(u"%f|%.2f|%5.1f|%-5.1f", 3.14159265, 3.14159, 3.14, 3.14)},
        {u"+5| 5|5   |00005", FormatString(u"%+d|% d|%-4d|%05d", 5, 5, 5, 5)},
        {u"1.500000e+00|0.5", FormatString(u"%e|%g", 1.5, 0.5)},
        {u"0x1f", FormatString(u"%#x", 31)},
        {u" a|Bo|Bob  |  Bob", FormatString(u"%2s|%.2s|%-5s|%5s", u"a", name, name, name)},
        {u"all Bob in x", FormatString(u"all %2s in %1s", name, u"x")},
        {u"100%|x|\u4E2D", FormatString(u"%d%%|%c|%c", 100, u'x', char16_t{0x4E2D})},
        {u"version 1.2 beta (Build 30)\n",
         FormatString(u"version %d.%d %s (Build %d)\n", 1, 2, u"beta", 30)},
        {u"Error Code : 0xC003100A\nsrc\ndesc",
         FormatString(u"Error Code : 0x%X\n%s\n%s", 0xC003100Au, u"src", u"desc")},
    };
    for (const Case& c : cases) EXPECT_EQ(c.expected.ToUtf8(), c.actual.ToUtf8());
}

TEST(CStringFormat, MismatchedAndMissingArgumentsAreConvertedNotReinterpreted) {
    const Case cases[] = {
        {u"42", FormatString(u"%s", 42)},  // number for text
        {u"2.5", FormatString(u"%s", 2.5)},
        {u"abc", FormatString(u"%d", u"abc")},  // text for number
        {u"3", FormatString(u"%d", 3.9)},       // floating point for integer: truncated
        {u"7.000000", FormatString(u"%f", 7)},  // integer for floating point
        {u"(null)", FormatString(u"%s", static_cast<const char16_t*>(nullptr))},
        {u"a=1 b=", FormatString(u"a=%d b=%d", 1)},  // missing argument prints nothing
        {u"50%", FormatString(u"50%")},              // a lone % at the end stays
        {u"%q", FormatString(u"%q", 1)},             // not a conversion
        {u"", FormatString(u"%n", 1)},               // never writes through a pointer
    };
    for (const Case& c : cases) EXPECT_EQ(c.expected.ToUtf8(), c.actual.ToUtf8());
}

TEST(CStringFormat, FormatReplacesAppendFormatAppendsAndSelfArgumentIsSafe) {
    CString s(u"old");
    s.Format(u"%d-%s", 1, u"a");
    EXPECT_EQ(s, u"1-a");
    // The argument must be read as it was before the call, 1-a; text already appended must not
    // show up in it.
    s.AppendFormat(u"[%s]", s);  // the argument is the string being formatted into
    EXPECT_EQ(s, u"1-a[1-a]");
    s.Format(u"%s", s);
    EXPECT_EQ(s, u"1-a[1-a]");
}

TEST(CStringFormat, HugeWidthFromAFormatIsBounded) {
    CString s = FormatString(u"%999999999d", 1);
    // The width is cut to 4096, so the result is 4095 blanks and the 1, which the limit of 5000
    // lets through.
    EXPECT_LE(s.GetLength(), 5000);
    EXPECT_EQ(s.Right(1), u"1");
}

}  // namespace
