/*
 * Runs a table of values through the text conversion, with and without a date pattern, and
 * compares the exact result.
 */
#include "platform/variant/VariantValue.h"

#include <gtest/gtest.h>

namespace {

TEST(VariantValueTest, ToString) {
    // The patterns are named locals because the rows hold pointers to them, which must stay valid
    // until the loop ends.
    const CString pattern(u"%Y-%m-%d");
    // Characters outside ASCII between the fields must come through unchanged.
    const CString chinese(u"%Y年%m月%d日");
    struct Case {
        CComVariant value;
        const CString* pattern;
        const char16_t* expected;
    };
    const Case kCases[] = {
        {CComVariant(u"text  "), nullptr, u"text"},
        {CComVariant(u"  lead"), nullptr, u"  lead"},
        {CComVariant(42), nullptr, u"42"},
        {CComVariant(2.5), nullptr, u"2.5"},
        {CComVariant::FromDate(COleDateTime(2024, 3, 5, 0, 0, 0).m_dt), &pattern, u"2024-03-05"},
        {CComVariant::FromDate(COleDateTime(2024, 3, 5, 0, 0, 0).m_dt), &chinese,
         u"2024年03月05日"},
        {CComVariant::FromDate(COleDateTime(2024, 3, 5, 0, 0, 0).m_dt), nullptr, u"2024-03-05"},
        {CComVariant::Null(), nullptr, u""},
        {CComVariant(), nullptr, u""}};
    for (const Case& c : kCases)
        EXPECT_EQ(CVariantValue(c.value).ToString(c.pattern), CString(c.expected));
}

}  // namespace
