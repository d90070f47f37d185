#include "platform/time/FormatDateTime.h"

#include <gtest/gtest.h>

namespace {

// The English and Chinese patterns the programs use, and characters above U+00FF at every place
// of a pattern (start, end, between codes, alone).
TEST(FormatDateTimeTest, CopiesWideCharactersAndFormatsTheRuns) {
    const COleDateTime d(2024, 3, 5, 14, 7, 9);
    struct Case {
        const char16_t* pattern;
        const char16_t* expected;
    };
    const Case kCases[] = {
        {u"%Y/%m/%d %H:%M", u"2024/03/05 14:07"},
        {u"%Y年%m月%d日 %H:%M", u"2024年03月05日 14:07"},
        {u"%Y年%m月%d日 %H:%M:%S", u"2024年03月05日 14:07:09"},
        {u"%Y-%m-%d %H:%M:%S", u"2024-03-05 14:07:09"},
        {u"", u""},
        {u"%d日", u"05日"},
        {u"日%d", u"日05"},
        {u"年月日", u"年月日"},
        {u"%H时%M分", u"14时07分"},
    };
    for (const Case& c : kCases)
        EXPECT_EQ(FormatDateTime(d, c.pattern), CString(c.expected)) << CString(c.pattern).ToUtf8();
}

TEST(FormatDateTimeTest, EmptyDateFormatsAsTheFirstDay) {
    EXPECT_EQ(FormatDateTime(COleDateTime(), u"%Y年%m月%d日 %H:%M"),
              CString(u"1899年12月30日 00:00"));
}

}  // namespace
