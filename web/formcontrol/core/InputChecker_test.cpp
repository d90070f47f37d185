/*
 * Table-driven tests of the input checker and of the control texts. Each case builds a fresh
 * checker through the Checker helper, so no state passes from one case to the next, and a failing
 * case prints its inputs to identify the row. The first test reads the merged limits directly, the
 * next two see their effect through CheckKey and FormatNumber, and the last covers language choice
 * and fallback.
 */
#include "web/formcontrol/core/InputChecker.h"

#include <gtest/gtest.h>

#include <cmath>

#include "web/formcontrol/core/Texts.h"

namespace pelto {
namespace {

// Applies the format before returning, so the limits are already merged. Without a maximum length
// the text length is unchecked, and scale 0 means the column declares no decimals.
CInputChecker Checker(const char16_t* type, const char16_t* format, int maxLength = -1,
                      int scale = 0) {
    CInputChecker c(type, maxLength, scale);
    c.SetFormat(format);
    return c;
}

TEST(InputCheckerTest, FormatsNarrowTheColumnType) {
    struct Case {
        const char16_t* type;
        const char16_t* format;
        int sign, digits, decimals;
    };
    // Expected values are sign, integer digits and decimals after merging. The rows cover formats
    // below and above the type's digits, blank formats, which count as empty, and types without a
    // rule: nvarchar keeps the format's 5 and 2, datetime keeps -1 for both.
    const Case kCases[] = {
        {u"int", u"", 2, 9, -1},       {u"int", u"3", 2, 3, -1},
        {u"int", u"12", 2, 9, -1},     {u"bit", u"", 2, 1, -1},
        {u"tinyint", u"", 2, 2, -1},   {u"smallint", u" 9 ", 2, 4, -1},
        {u"money", u"", 0, 9, 2},      {u"smallmoney", u"7.2", 2, 7, 2},
        {u"float", u"+7.2", 0, 7, 2},  {u"float", u"-9", 1, 9, -1},
        {u"float", u".0", 2, 9, 0},    {u"decimal", u"5.2", 2, 5, 2},
        {u"real", u"  ", 2, 9, -1},    {u"nvarchar", u"5.2", 2, 5, 2},
        {u"datetime", u"", 2, -1, -1}, {u"money", u"+", 0, 9, 2},
    };
    for (const Case& c : kCases) {
        const CInputChecker checker = Checker(c.type, c.format);
        EXPECT_EQ(checker.m_nSign, c.sign)
            << CString(c.type).ToUtf8() << " " << CString(c.format).ToUtf8();
        EXPECT_EQ(checker.m_nIntDigits, c.digits)
            << CString(c.type).ToUtf8() << " " << CString(c.format).ToUtf8();
        EXPECT_EQ(checker.m_nDecimals, c.decimals)
            << CString(c.type).ToUtf8() << " " << CString(c.format).ToUtf8();
    }
}

TEST(InputCheckerTest, Keys) {
    struct Case {
        const char16_t* type;
        const char16_t* format;
        int maxLength;
        const char16_t* text;
        int start, end;
        char16_t key;
        BOOL accepted;
        // The scale comes last with a default so that only the decimal and numeric rows need to
        // give it.
        int scale = 0;
    };
    // Start and end equal is a plain caret; the row with 2 and 5 replaces three characters, which
    // is why a full text of ten still takes the key. Minus is accepted only at the front and only
    // where the sign rule allows it, so int takes it at 0 but not at 1.
    const Case kCases[] = {
        {u"int", u"", -1, u"12345678", 8, 8, u'9', TRUE},
        {u"int", u"", -1, u"123456789", 9, 9, u'0', FALSE},
        {u"int", u"3", -1, u"123", 3, 3, u'4', FALSE},
        {u"int", u"", -1, u"12", 0, 0, u'-', TRUE},
        {u"int", u"", -1, u"12", 1, 1, u'-', FALSE},
        {u"int", u"", -1, u"12", 2, 2, u'.', FALSE},
        {u"money", u"", -1, u"12", 0, 0, u'-', FALSE},
        {u"money", u"", -1, u"1.23", 4, 4, u'4', FALSE},
        {u"money", u"", -1, u"1.2", 3, 3, u'3', TRUE},
        // A decimal(10,2) column takes a point and two digits after it, not more.
        {u"decimal", u"", -1, u"12", 2, 2, u'.', TRUE, 2},
        {u"decimal", u"", -1, u"12.5", 4, 4, u'0', TRUE, 2},
        {u"decimal", u"", -1, u"12.50", 5, 5, u'1', FALSE, 2},
        {u"numeric", u"5.1", -1, u"1.2", 3, 3, u'3', FALSE, 3},
        // Without a scale numeric and decimal take no point, whatever the format says.
        {u"decimal", u"5.2", -1, u"12", 2, 2, u'.', FALSE},
        {u"numeric", u"5.2", -1, u"12", 2, 2, u'.', FALSE},
        {u"decimal", u"5.2", -1, u"12345", 5, 5, u'6', FALSE},
        {u"float", u".0", -1, u"12", 2, 2, u'.', FALSE},
        {u"float", u"+7.2", -1, u"", 0, 0, u'-', FALSE},
        {u"nvarchar", u"", 10, u"abcdefghij", 10, 10, u'x', FALSE},
        {u"nvarchar", u"", 10, u"abcdefghij", 2, 5, u'x', TRUE},
        {u"nvarchar", u"", -1, u"abcdefghij", 10, 10, u'x', TRUE},
        {u"datetime", u"", -1, u"", 0, 0, u'1', FALSE},
        {u"datetime", u"", -1, u"2024", 4, 4, u'-', FALSE},
    };
    for (const Case& c : kCases) {
        // The helper runs inside the loop because format, length and scale all differ by row.
        EXPECT_EQ(
            Checker(c.type, c.format, c.maxLength, c.scale).CheckKey(c.text, c.start, c.end, c.key),
            c.accepted)
            << CString(c.type).ToUtf8() << " " << CString(c.text).ToUtf8() << " "
            << static_cast<char>(c.key);
    }
}

TEST(InputCheckerTest, FormatNumber) {
    struct Case {
        const char16_t* format;
        double value;
        const char16_t* expected;
    };
    // The value -1.005 is stored as a double slightly closer to zero, so two decimals give -1.00
    // and not -1.01. An empty format uses the plain conversion, which writes 3.0 as "3".
    const Case kCases[] = {
        {u".2", 7.5, u"7.50"}, {u"", 2.5, u"2.5"},          {u"", 3.0, u"3"},
        {u".0", 2.6, u"3"},    {u"+7.2", -1.005, u"-1.00"}, {u"9.3", 1.0 / 3, u"0.333"}};
    for (const Case& c : kCases)
        EXPECT_EQ(Checker(u"float", c.format).FormatNumber(c.value), CString(c.expected))
            << CString(c.format).ToUtf8();
    // Infinity has no digits to round, so the C library's text for it comes through.
    EXPECT_EQ(Checker(u"float", u".2").FormatNumber(HUGE_VAL), CString(u"inf"));
}

TEST(TextsTest, LanguagesAndFallback) {
    const CControlTexts english(CControlTexts::kEnglish);
    // The cookie text selects the language; "EN" in the next check shows that its case does not
    // matter.
    const CControlTexts chinese(CControlTexts::LanguageOfCookie(u"ch"));
    EXPECT_EQ(chinese.Language(), CControlTexts::kChinese);
    EXPECT_EQ(CControlTexts::LanguageOfCookie(u"EN"), CControlTexts::kEnglish);
    // The percent codes must come back untouched, since the text is itself a format to be filled
    // in later.
    EXPECT_EQ(english.LoadResString(164), CString(u"%Y/%m/%d %H:%M"));
    EXPECT_EQ(chinese.LoadResString(164), CString(u"%Y年%m月%d日 %H:%M"));
    EXPECT_EQ(english.LoadResString(113), CString(u"%s is required."));
    // An unknown id yields an empty text and no error.
    EXPECT_EQ(english.LoadResString(9999), CString());
    // Here the Chinese list has no entry for 108, so that id must fall back to the English text
    // while 107 stays Chinese.
    const CControlTexts partial("107 English\n108 Loop\n", "107 中文\n", CControlTexts::kChinese);
    EXPECT_EQ(partial.LoadResString(107), CString(u"中文"));
    EXPECT_EQ(partial.LoadResString(108), CString(u"Loop"));
    // Each of these ids needs an English text and a Chinese one that differs from it; an id
    // missing in Chinese would fall back to English and fail the second check.
    for (UINT id : {107u, 108u, 109u, 110u, 111u, 112u, 113u, 114u, 115u, 116u,
                    117u, 118u, 119u, 120u, 164u, 179u, 180u, 181u, 182u, 183u}) {
        EXPECT_FALSE(english.LoadResString(id).IsEmpty()) << id;
        EXPECT_NE(chinese.LoadResString(id), english.LoadResString(id)) << id;
    }
}

}  // namespace
}  // namespace pelto
