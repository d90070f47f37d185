/*
 * Merges a field's display format with the limits of its column type, then judges typed keys and
 * formats numbers by the result. SetFormat has to run before CheckKey or FormatNumber, because it
 * settles the sign rule, integer digits and decimals both depend on. In those members -1 stands
 * for a part that is still open.
 */
#include "web/formcontrol/core/InputChecker.h"

#include <algorithm>
#include <climits>

#include "platform/variant/VariantValue.h"

namespace pelto {

namespace {

// Leading blanks, an optional sign and the leading digits, as the C library reads a decimal
// integer; a text without digits gives 0, and a number too large for an int stays at its limit.
int ReadInt(const CString& text) {
    int i = 0;
    const int n = text.GetLength();
    while (i < n && (text[i] == u' ' || text[i] == u'\t' || text[i] == u'\n' || text[i] == u'\r'))
        ++i;
    bool negative = false;
    if (i < n && (text[i] == u'-' || text[i] == u'+')) negative = text[i++] == u'-';
    long long value = 0;
    // Limiting the value at each digit keeps the product within long long however many digits
    // follow.
    for (; i < n && text[i] >= u'0' && text[i] <= u'9'; ++i)
        value = std::min<long long>(value * 10 + (text[i] - u'0'), INT_MAX);
    return static_cast<int>(negative ? -value : value);
}

// Decimals of -1 mean the type sets no default, so an open format stays open.
struct TypeRule {
    const char16_t* type;
    int digits;
    int decimals;
    int sign;
};

// Digits that always fit, default decimals and default sign rule of the numeric types.
constexpr TypeRule kRules[] = {
    {u"bit", 1, -1, 2},   {u"tinyint", 2, -1, 2},   {u"smallint", 4, -1, 2}, {u"int", 9, -1, 2},
    {u"money", 9, 2, 0},  {u"smallmoney", 9, 2, 0}, {u"numeric", 9, -1, 2},  {u"decimal", 9, -1, 2},
    {u"float", 9, -1, 2}, {u"real", 9, -1, 2},
};

}  // namespace

void CInputChecker::SetFormat(const CString& format) {
    CString f = format;
    f.Trim();
    if (!f.IsEmpty()) {
        if (f[0] == u'+') {
            m_nSign = 0;
            f = f.Mid(1);
        } else if (f[0] == u'-') {
            m_nSign = 1;
            f = f.Mid(1);
        } else {
            // Any non-blank format settles the sign here, so money with "7.2" gets 2 and not the
            // type's default of 0.
            m_nSign = 2;
        }
        const int point = f.Find(u'.');
        const CString before = point < 0 ? f : f.Left(point);
        const CString after = point < 0 ? CString() : f.Mid(point + 1);
        m_nIntDigits = before.IsEmpty() ? -1 : ReadInt(before);
        m_nDecimals = after.IsEmpty() ? -1 : ReadInt(after);
    }
    int defaultSign = 2;
    for (const TypeRule& rule : kRules) {
        if (m_strDataType.CompareNoCase(CString(rule.type)) != 0) continue;
        // The type's digits are a ceiling: for int, "12" becomes 9 while "3" stays 3.
        if (m_nIntDigits == -1 || m_nIntDigits > rule.digits) m_nIntDigits = rule.digits;
        if (m_nDecimals == -1 && rule.decimals != -1) m_nDecimals = rule.decimals;
        defaultSign = rule.sign;
    }
    if (m_nSign == -1) m_nSign = defaultSign;
}

BOOL CInputChecker::CheckKey(const CString& text, int start, int end, char16_t character) const {
    // The column check returns 0 for an accepted key and a non-zero code otherwise.
    if (IsNumeric()) return CColumnCheck::CheckKey(text, start, end, character) == 0 ? TRUE : FALSE;
    if (IsText()) return CheckLength(text, start, end);
    return FALSE;
}

BOOL CInputChecker::CheckLength(const CString& text, int start, int end) const {
    const int length = text.GetLength();
    // The start is limited first because it is the lower bound for the end.
    start = std::clamp(start, 0, length);
    end = std::clamp(end, start, length);
    // The strict comparison leaves room for the new character: ten characters with 2 to 5 selected
    // leave 7, which is below a maximum of 10.
    return m_nMaxLength == -1 || length + start - end < m_nMaxLength ? TRUE : FALSE;
}

int CInputChecker::ShownDecimals(const CBColumn& column, const CString& format) {
    CInputChecker checker(column.GetDataType(), -1, column.NumericScale);
    checker.SetFormat(format);
    const CString type = column.GetDataType();
    const bool scaled = type.CompareNoCase(u"decimal") == 0 || type.CompareNoCase(u"numeric") == 0;
    // A decimal column of scale 2 shows 2 decimals for the format "5.4", and also when the format
    // names none.
    if (scaled && (checker.m_nDecimals < 0 || checker.m_nDecimals > column.NumericScale))
        return column.NumericScale;
    return checker.m_nDecimals;
}

CString CInputChecker::FormatNumber(double value) const {
    if (m_nDecimals < 0) return CVariantValue(CComVariant(value)).ToString();
    // The inner call builds the format itself: 2 decimals turn "%%.%df" into "%.2f".
    return FormatString(FormatString(u"%%.%df", m_nDecimals), value);
}

}  // namespace pelto
