/*
 * Checks coercion between variant types with a table of single conversions, then with round trips
 * through text, and last checks construction, copying and equality. Expected values are themselves
 * variants, so most checks rest on operator==, which must tell types apart as well as values.
 * Conversions run on copies or from a separate source, so the starting value stays at hand for
 * comparison.
 */
#include "platform/variant/ComVariant.h"

#include <gtest/gtest.h>

#include <cmath>

namespace {

// Gives a VT_BSTR: a row that starts from one exercises parsing, a row that expects one exercises
// formatting.
CComVariant Text(const char16_t* s) {
    return CComVariant(s);
}

// Builds a decimal through the text conversion that the table also tests. A failed parse is
// reported here with its text, and the value returned is then still a VT_BSTR, so a row expecting
// it fails its type check too.
CComVariant Dec(const char16_t* s) {
    CComVariant v(s);
    EXPECT_EQ(v.ChangeType(VT_DECIMAL), S_OK) << CString(s).ToUtf8();
    return v;
}

// One conversion of the table. Rows that expect an error give {} for the last member, which the
// loop then never reads.
struct Case {
    CComVariant from;
    VARTYPE to;
    HRESULT hr;
    CComVariant expected;  // checked when hr is S_OK
};

TEST(CComVariant, ChangeTypeTable) {
    CY cy;
    cy.int64 = 12345;  // 1.2345
    // Some rows pin limits. 0.1 + 0.2 is slightly more than 0.3 as a double, yet its text must be
    // "0.3". True to VT_UI1 gives 255, the low byte of -1, while the integer -1 to VT_UI4
    // overflows. 79228162514264337593543950335 is 2^96 - 1, the largest decimal, so one more
    // overflows. A decimal with 20 digits before the point and 10 after needs 30 digits, too many
    // for 96 bits, so its last place is rounded away: .0123456789 becomes .012345679.
    const Case cases[] = {
        // numbers to text and back, "." as the decimal point
        {CComVariant(42), VT_BSTR, S_OK, Text(u"42")},
        {CComVariant(-2.5), VT_BSTR, S_OK, Text(u"-2.5")},
        {CComVariant(0.1 + 0.2), VT_BSTR, S_OK, Text(u"0.3")},
        {CComVariant(1e20), VT_BSTR, S_OK, Text(u"1E+20")},
        {CComVariant(1.5f), VT_BSTR, S_OK, Text(u"1.5")},
        {CComVariant(cy), VT_BSTR, S_OK, Text(u"1.2345")},
        {Text(u" 12 "), VT_I4, S_OK, CComVariant(12)},
        {Text(u"-3.75"), VT_R8, S_OK, CComVariant(-3.75)},
        {Text(u"1.5E3"), VT_I2, S_OK, CComVariant(short{1500})},
        {Text(u"9223372036854775807"), VT_I8, S_OK, CComVariant(9223372036854775807LL)},
        {Text(u"1.23456"), VT_CY, S_OK,
         [] {
             CY c;
             // 1.23456 times 10000 is 12345.6, which rounds to 12346: currency keeps four decimals
             // and rounds the rest.
             c.int64 = 12346;
             return CComVariant(c);
         }()},
        // rounding to integers goes half to even
        {CComVariant(2.5), VT_I4, S_OK, CComVariant(2)},
        {CComVariant(3.5), VT_I4, S_OK, CComVariant(4)},
        {CComVariant(-2.5), VT_I4, S_OK, CComVariant(-2)},
        {Text(u"0.5"), VT_I4, S_OK, CComVariant(0)},
        {CComVariant(cy), VT_I4, S_OK, CComVariant(1)},
        // overflow
        {CComVariant(40000), VT_I2, DISP_E_OVERFLOW, {}},
        {CComVariant(-1), VT_UI4, DISP_E_OVERFLOW, {}},
        {CComVariant(256), VT_UI1, DISP_E_OVERFLOW, {}},
        {CComVariant(3e9), VT_I4, DISP_E_OVERFLOW, {}},
        {CComVariant(1e300), VT_R4, DISP_E_OVERFLOW, {}},
        {Text(u"99999999999999999999999"), VT_I8, DISP_E_OVERFLOW, {}},
        {CComVariant(1e300), VT_CY, DISP_E_OVERFLOW, {}},
        {CComVariant(1e7), VT_DATE, DISP_E_OVERFLOW, {}},
        // mismatch
        {Text(u"abc"), VT_I4, DISP_E_TYPEMISMATCH, {}},
        {Text(u"12abc"), VT_R8, DISP_E_TYPEMISMATCH, {}},
        {Text(u""), VT_I4, DISP_E_TYPEMISMATCH, {}},
        {CComVariant::Null(), VT_I4, DISP_E_TYPEMISMATCH, {}},
        {CComVariant::Null(), VT_BSTR, DISP_E_TYPEMISMATCH, {}},
        {CComVariant(5, VT_ERROR), VT_BSTR, DISP_E_TYPEMISMATCH, {}},
        {Text(u"maybe"), VT_BOOL, DISP_E_TYPEMISMATCH, {}},
        {Text(u"2024-02-30"), VT_DATE, DISP_E_TYPEMISMATCH, {}},
        {CComVariant(1), VT_DISPATCH, DISP_E_TYPEMISMATCH, {}},
        // booleans: -1/0 as numbers, True/False as text
        {CComVariant(true), VT_I4, S_OK, CComVariant(-1)},
        {CComVariant(true), VT_UI1, S_OK, CComVariant(BYTE{255})},
        {CComVariant(true), VT_BSTR, S_OK, Text(u"True")},
        {CComVariant(false), VT_BSTR, S_OK, Text(u"False")},
        {Text(u"tRUE"), VT_BOOL, S_OK, CComVariant(true)},
        {Text(u"FALSE"), VT_BOOL, S_OK, CComVariant(false)},
        {Text(u"-1"), VT_BOOL, S_OK, CComVariant(true)},
        {Text(u"0.0"), VT_BOOL, S_OK, CComVariant(false)},
        {CComVariant(7), VT_BOOL, S_OK, CComVariant(true)},
        // dates in a fixed text form
        {CComVariant(COleDateTime(2024, 3, 5, 14, 7, 9)), VT_BSTR, S_OK,
         Text(u"2024-03-05 14:07:09")},
        {CComVariant(COleDateTime(2024, 3, 5, 0, 0, 0)), VT_BSTR, S_OK, Text(u"2024-03-05")},
        {CComVariant::FromDate(0.75), VT_BSTR, S_OK, Text(u"18:00:00")},
        {CComVariant::FromDate(0.0), VT_BSTR, S_OK, Text(u"00:00:00")},
        {CComVariant::FromDate(-1.25), VT_BSTR, S_OK, Text(u"1899-12-29 06:00:00")},
        {Text(u"1899-12-29 06:00:00"), VT_DATE, S_OK, CComVariant::FromDate(-1.25)},
        {Text(u"12:00:00"), VT_DATE, S_OK, CComVariant::FromDate(0.5)},
        {CComVariant::FromDate(2.5), VT_R8, S_OK, CComVariant(2.5)},
        {CComVariant(2), VT_DATE, S_OK, CComVariant::FromDate(2.0)},
        // empty converts to zero values; only empty becomes null
        {CComVariant(), VT_I4, S_OK, CComVariant(0)},
        {CComVariant(), VT_BSTR, S_OK, Text(u"")},
        {CComVariant(), VT_NULL, S_OK, CComVariant::Null()},
        {CComVariant(1), VT_NULL, DISP_E_TYPEMISMATCH, {}},
        {CComVariant(1), VT_EMPTY, S_OK, CComVariant()},
        // decimals keep every digit
        {Text(u"-79228162514264337593543950335"), VT_DECIMAL, S_OK,
         Dec(u"-79228162514264337593543950335")},
        {Dec(u"1234567890123456789.0123456789"), VT_BSTR, S_OK,
         Text(u"1234567890123456789.0123456789")},
        {Dec(u"12345678901234567890.0123456789"), VT_BSTR, S_OK,
         Text(u"12345678901234567890.012345679")},
        {Text(u"79228162514264337593543950336"), VT_DECIMAL, DISP_E_OVERFLOW, {}},
        {Dec(u"2.5"), VT_I4, S_OK, CComVariant(2)},
        {Dec(u"-0.000"), VT_BSTR, S_OK, Text(u"0")},
        {CComVariant(1234567890123LL), VT_DECIMAL, S_OK, Dec(u"1234567890123")},
    };
    // Zero-based position in the table, printed on failure to find the row.
    int row = 0;
    for (const Case& c : cases) {
        // Converting a copy keeps c.from intact as the reference for the failure branch.
        CComVariant v = c.from;
        EXPECT_EQ(v.ChangeType(c.to), c.hr) << "row " << row;
        if (c.hr == S_OK) {
            // Compared apart from the value so that a wrong result type shows up as two numbers in
            // the message.
            EXPECT_EQ(v.vt, c.expected.vt) << "row " << row;
            EXPECT_TRUE(v == c.expected) << "row " << row << ": " << v.ToString().ToUtf8();
        } else {
            // Covers the promise that a failed conversion leaves both type and value as they were.
            EXPECT_TRUE(v == c.from) << "row " << row << " changed on failure";
        }
        ++row;
    }
}

// Sends each value to text and back to its own type. The list favours range ends and both sides of
// the date origin, where a lost digit or sign would show.
TEST(CComVariant, RoundTripsThroughTextKeepTheValue) {
    // The smallest int and long long are written as -max - 1 because the minus sign is not part of
    // a literal, and 2147483648 alone does not fit an int.
    const CComVariant values[] = {
        CComVariant(short{-32768}),
        CComVariant(2147483647),
        CComVariant(-2147483647 - 1),
        CComVariant(0.1),
        CComVariant(123456.789),
        CComVariant(-1e-300),
        CComVariant(true),
        CComVariant(false),
        CComVariant(4294967295u),
        CComVariant(BYTE{200}),
        CComVariant(-9223372036854775807LL - 1),
        CComVariant(COleDateTime(1800, 6, 15, 12, 30, 0)),
        CComVariant(COleDateTime(9999, 12, 31, 23, 59, 59)),
        CComVariant(COleDateTime(1900, 1, 1, 0, 0, 0)),
    };
    for (const CComVariant& original : values) {
        CComVariant text = original;
        // A fatal check, since the step back would be meaningless without the text; a failure here
        // also skips the remaining values.
        ASSERT_EQ(text.ChangeType(VT_BSTR), S_OK);
        CComVariant back;
        // The two-argument form reads from text and writes to back, so text is still there for the
        // failure messages.
        ASSERT_EQ(back.ChangeType(original.vt, &text), S_OK) << text.bstrVal.ToUtf8();
        // Text may drop the last digits of a double, so these compare within a relative 1e-14,
        // about 1.2e-9 for 123456.789. fabs keeps the tolerance positive for negative values.
        if (original.vt == VT_R8 && original.dblVal != 0) {
            EXPECT_NEAR(back.dblVal, original.dblVal, std::fabs(original.dblVal) * 1e-14)
                << text.bstrVal.ToUtf8();
        } else {
            // Exact equality is possible for the dates because they fall on whole seconds, the
            // finest step the text form holds.
            EXPECT_TRUE(back == original) << text.bstrVal.ToUtf8();
        }
    }
}

TEST(CComVariant, ConstructionCopyAndEquality) {
    // 0x80004005 is above the largest positive LONG, so the cast is needed; the bits stay those of
    // E_FAIL.
    CComVariant e(static_cast<LONG>(0x80004005), VT_ERROR);
    EXPECT_EQ(e.vt, VT_ERROR);
    EXPECT_EQ(e.scode, E_FAIL);
    EXPECT_EQ(CComVariant(1, VT_BOOL).vt, VT_BOOL);
    // The type argument converts the number, so asking for VT_BSTR yields its digits.
    EXPECT_EQ(CComVariant(1, VT_BSTR).bstrVal, u"1");
    EXPECT_EQ(CComVariant(5000000000L).vt, VT_I8);  // a wide long is not cut to 32 bits
    // A long that fits in 32 bits takes the narrower type, so the tag depends on the value.
    EXPECT_EQ(CComVariant(5L).vt, VT_I4);
    CComVariant a(u"text");
    CComVariant b = a;
    // Changing the copy must not reach the source: each variant has its own text.
    b.bstrVal += u"!";
    EXPECT_EQ(a.bstrVal, u"text");
    EXPECT_FALSE(a == b);
    EXPECT_FALSE(CComVariant(1) == CComVariant(short{1}));  // same value, other type
    EXPECT_TRUE(CComVariant(1.0) == CComVariant(1.0));
    b.Clear();
    EXPECT_EQ(b.vt, VT_EMPTY);
    EXPECT_TRUE(b.bstrVal.IsEmpty());
    CComVariant src(7);
    // Starts with text so that the check also shows the old content being replaced, not kept or
    // appended to.
    CComVariant dst(u"keep");
    EXPECT_EQ(dst.ChangeType(VT_BSTR, &src), S_OK);
    EXPECT_EQ(dst.bstrVal, u"7");
    EXPECT_EQ(src.vt, VT_I4);
    // ToString turns a null into empty text, whereas ChangeType to VT_BSTR reports a mismatch for
    // it in the table above.
    EXPECT_EQ(CComVariant::Null().ToString(), u"");
}

}  // namespace
