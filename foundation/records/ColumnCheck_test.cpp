/*
 * Runs CColumnCheck through tables of types, single keys, whole values and a posted field. The
 * Check helper builds a checker with its limits in one call, so a table row shows the column and
 * the expected result side by side. The key table covers carets and selections, which whole values
 * never use because they are fed in at the end of the text. The last test follows a refusal
 * through CheckField to the code, extra value and description of the thrown error.
 */
#include "foundation/records/ColumnCheck.h"

#include <gtest/gtest.h>

#include "foundation/records/testing/TestSupport.h"

namespace {

// The arguments after the type are maximum length, sign flag, integer digits, decimals and scale.
// The defaults of -1 leave a limit unchecked, but the scale defaults to 0, so a decimal column
// refuses a point unless a row passes a scale.
CColumnCheck Check(const char16_t* type, int maxLength = -1, int sign = -1, int digits = -1,
                   int decimals = -1, int scale = 0) {
    CColumnCheck check(type, maxLength, scale);
    check.m_nSign = sign;
    check.m_nIntDigits = digits;
    check.m_nDecimals = decimals;
    return check;
}

TEST(ColumnCheckTest, TypeGroups) {
    struct Case {
        const char16_t* type;
        BOOL numeric, text, sign, point;
    };
    // "INT" and "Decimal" show that case is ignored. Numeric and decimal have no point here
    // because their scale is 0. The text types and datetime report sign and point as allowed,
    // since those two answers exclude named types only; datetime belongs to neither group.
    const Case kCases[] = {
        {u"bit", TRUE, FALSE, FALSE, FALSE},      {u"INT", TRUE, FALSE, TRUE, FALSE},
        {u"money", TRUE, FALSE, TRUE, TRUE},      {u"numeric", TRUE, FALSE, TRUE, FALSE},
        {u"Decimal", TRUE, FALSE, TRUE, FALSE},   {u"float", TRUE, FALSE, TRUE, TRUE},
        {u"real", TRUE, FALSE, TRUE, TRUE},       {u"smallint", TRUE, FALSE, TRUE, FALSE},
        {u"smallmoney", TRUE, FALSE, TRUE, TRUE}, {u"tinyint", TRUE, FALSE, TRUE, FALSE},
        {u"nvarchar", FALSE, TRUE, TRUE, TRUE},   {u"ntext", FALSE, TRUE, TRUE, TRUE},
        {u"char", FALSE, TRUE, TRUE, TRUE},       {u"datetime", FALSE, FALSE, TRUE, TRUE},
    };
    for (const Case& c : kCases) {
        const CColumnCheck check(c.type, -1);
        EXPECT_EQ(check.IsNumeric(), c.numeric) << CString(c.type).ToUtf8();
        EXPECT_EQ(check.IsText(), c.text) << CString(c.type).ToUtf8();
        EXPECT_EQ(check.AllowsSign(), c.sign) << CString(c.type).ToUtf8();
        EXPECT_EQ(check.AllowsDecimalPoint(), c.point) << CString(c.type).ToUtf8();
    }
}

TEST(ColumnCheckTest, KeysOverSelections) {
    struct Case {
        CColumnCheck check;
        const char16_t* text;
        int start, end;
        char16_t key;
        int expected;
    };
    // Traces worth knowing: replacing the 2 in "123" with 4 leaves "13", two digits under a limit
    // of 3, so the key passes. In "12.34" with limits 2 and 2, the same key 5 fails for decimals
    // at the end and for integer digits at position 1. The range 7 to 99 in "12" becomes the caret
    // at 2, and -4 to -2 becomes the caret at 0, where a minus may stand.
    const Case kCases[] = {
        {Check(u"int"), u"12", 2, 2, u'a', CColumnCheck::kBadChar},
        {Check(u"int"), u"12", 0, 0, u'-', 0},
        {Check(u"int"), u"12", 1, 1, u'-', CColumnCheck::kBadSign},
        {Check(u"bit"), u"", 0, 0, u'-', CColumnCheck::kBadSign},
        {Check(u"int", -1, 0), u"", 0, 0, u'-', CColumnCheck::kBadSign},
        {Check(u"float", -1, 1), u"", 0, 0, u'-', 0},
        {Check(u"int"), u"1", 1, 1, u'.', CColumnCheck::kBadPoint},
        {Check(u"float"), u"1.5", 3, 3, u'.', CColumnCheck::kBadPoint},
        // Selecting the point away lets a new one in.
        {Check(u"float"), u"1.5", 1, 2, u'.', 0},
        {Check(u"float", -1, -1, -1, 0), u"1", 1, 1, u'.', CColumnCheck::kBadPoint},
        {Check(u"int", -1, -1, 3), u"123", 3, 3, u'4', CColumnCheck::kTooManyDigits},
        {Check(u"int", -1, -1, 3), u"-12", 3, 3, u'4', 0},
        {Check(u"int", -1, -1, 3), u"123", 1, 2, u'4', 0},
        {Check(u"int", -1, -1, 0), u"", 0, 0, u'0', 0},
        {Check(u"int", -1, -1, 0), u"", 0, 0, u'1', CColumnCheck::kTooManyDigits},
        {Check(u"float", -1, -1, 2, 2), u"12.34", 5, 5, u'5', CColumnCheck::kTooManyDecimals},
        {Check(u"float", -1, -1, 2, 2), u"12.34", 1, 1, u'5', CColumnCheck::kTooManyDigits},
        {Check(u"float", -1, -1, 2, 2), u"1.34", 1, 1, u'5', 0},
        {Check(u"float", -1, -1, -1, 0), u"12", 2, 2, u'3', 0},
        // A selection outside the text is brought inside it.
        {Check(u"int", -1, -1, 3), u"12", 7, 99, u'3', 0},
        {Check(u"int"), u"12", -4, -2, u'-', 0},
        {Check(u"int"), u"12", 2, 0, u'3', 0},
    };
    for (const Case& c : kCases) {
        // The row is printed on failure, as the loop alone would not tell which one broke.
        EXPECT_EQ(c.check.CheckKey(c.text, c.start, c.end, c.key), c.expected)
            << CString(c.text).ToUtf8() << " " << c.start << "-" << c.end << " "
            << static_cast<char>(c.key);
    }
}

TEST(ColumnCheckTest, WholeValues) {
    struct Case {
        CColumnCheck check;
        const char16_t* text;
        int expected;
    };
    // A value stops at its first refused character: "12.505" with scale 2 passes up to "12.50" and
    // fails on the last 5. "-" and "-." pass key by key and fail only for want of a digit, while
    // the empty text is accepted. Money ignores the scale and has no decimal limit unless one is
    // set. The datetime row is longer than its maximum length and still passes, because neither
    // numbers nor text rules apply to it.
    const Case kCases[] = {
        {Check(u"int"), u"", 0},
        {Check(u"int"), u"-123", 0},
        {Check(u"int"), u"1-2", CColumnCheck::kBadSign},
        {Check(u"int"), u"1 2", CColumnCheck::kBadChar},
        {Check(u"int"), u"-", CColumnCheck::kBadChar},
        {Check(u"float"), u"-.", CColumnCheck::kBadChar},
        {Check(u"float"), u".5", 0},
        {Check(u"money", -1, 0, 9, 2), u"10.25", 0},
        {Check(u"money", -1, 0, 9, 2), u"10.255", CColumnCheck::kTooManyDecimals},
        {Check(u"money", -1, 0, 9, 2), u"-1", CColumnCheck::kBadSign},
        {Check(u"decimal"), u"1.5", CColumnCheck::kBadPoint},
        // decimal(10,2) and numeric(8,3): a point, and at most the scale's digits after it.
        {Check(u"decimal", -1, -1, -1, -1, 2), u"12.50", 0},
        {Check(u"decimal", -1, -1, -1, -1, 2), u"-0.5", 0},
        {Check(u"decimal", -1, -1, -1, -1, 2), u"12.505", CColumnCheck::kTooManyDecimals},
        {Check(u"Numeric", -1, -1, -1, -1, 3), u"1.125", 0},
        {Check(u"numeric", -1, -1, -1, -1, 3), u"1.1.2", CColumnCheck::kBadPoint},
        // A display format with fewer decimals than the scale narrows it, never widens it.
        {Check(u"decimal", -1, -1, -1, 1, 2), u"1.25", CColumnCheck::kTooManyDecimals},
        {Check(u"decimal", -1, -1, -1, 4, 2), u"1.255", CColumnCheck::kTooManyDecimals},
        // Whole-number columns stay as they are, whatever scale is passed.
        {Check(u"numeric"), u"12", 0},
        {Check(u"numeric"), u"1.0", CColumnCheck::kBadPoint},
        {Check(u"int", -1, -1, -1, -1, 2), u"1.5", CColumnCheck::kBadPoint},
        {Check(u"money", -1, -1, -1, -1, 4), u"1.5", 0},
        {Check(u"nvarchar", 3), u"abc", 0},
        {Check(u"nvarchar", 3), u"abcd", CColumnCheck::kTooLong},
        {Check(u"nvarchar", -1), u"abcdefgh", 0},
        {Check(u"datetime", 3), u"2024-01-01", 0},
    };
    for (const Case& c : kCases)
        EXPECT_EQ(c.check.Check(c.text), c.expected) << CString(c.text).ToUtf8();
}

TEST(ColumnCheckTest, FieldErrorsCarryTheNameAndTheParameter) {
    // The %1 in a message stands for the field name, which is how the description below comes to
    // name Orders.Amount.
    tessaron::testing::CatalogForTest catalog(
        "0xC0001000 Source\n0xC0001001 [x]\n0xC0021013 minus in %1\n0xC0021017 long %1\n");
    CBFormField field;
    field.Name = u"Orders.Amount";
    // The minus comes after a digit, so the result is kBadSign, the second refusal, and the code
    // is one above kErrValueType.
    field.Text = u"1-";
    field.lParam = 42;
    try {
        Check(u"int").CheckField(field);
        // Without this the test would pass when nothing is thrown, since the other checks sit in
        // the handler.
        FAIL() << "no error";
    } catch (const CBPException& e) {
        EXPECT_EQ(e.GetErrCode(), 0xC0021013u);
        EXPECT_EQ(e.GetExtra(), 42);
        EXPECT_NE(e.GetDescription().Find(u"minus in Orders.Amount"), -1);
    }
    field.Text = u"abcd";
    // Four characters in a column of three give kTooLong, the sixth refusal, hence a code four
    // above that of the bad sign.
    EXPECT_EQ(tessaron::testing::CodeOf([&] { Check(u"nchar", 3).CheckField(field); }),
              0xC0021017u);
    field.Text = u"abc";
    // Exactly three characters still fit; CodeOf gives 0 when the call throws nothing.
    EXPECT_EQ(tessaron::testing::CodeOf([&] { Check(u"nchar", 3).CheckField(field); }), 0u);
}

}  // namespace
