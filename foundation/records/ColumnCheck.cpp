/*
 * Decides whether a value fits a column, treating a number as if it were typed key by key. Check
 * picks the path from the type name: numeric types go through CheckNumber, which feeds each
 * character to CheckKey behind the text accepted so far, and text types are only measured. The
 * sign, point and digit rules sit in CheckKey, so single keys and whole values follow the same
 * ones. CheckField turns a refusal into a thrown CBPException.
 */
#include "foundation/records/ColumnCheck.h"

#include <algorithm>
#include <initializer_list>

#include "foundation/records/BPException.h"
#include "foundation/records/Block.h"

namespace {

bool TypeIn(const CString& type, std::initializer_list<const char16_t*> names) {
    for (const char16_t* name : names) {
        if (type.CompareNoCase(CString(name)) == 0) return true;
    }
    return false;
}

bool IsDigit(char16_t c) {
    return c >= u'0' && c <= u'9';
}

}  // namespace

CColumnCheck::CColumnCheck(const CString& dataType, int maxLength, int scale)
    : m_strDataType(dataType), m_nMaxLength(maxLength), m_nScale(scale) {}

BOOL CColumnCheck::IsScaledType() const {
    return TypeIn(m_strDataType, {u"numeric", u"decimal"}) ? TRUE : FALSE;
}

int CColumnCheck::DecimalLimit() const {
    if (!IsScaledType()) return m_nDecimals;
    // A negative scale counts as 0, because -1 would read as "no limit". The unset limit is
    // handled apart for the same reason: min(-1, 2) would lift the scale's limit. Limits 4 and 1
    // with scale 2 give 2 and 1.
    const int scale = std::max(m_nScale, 0);
    return m_nDecimals == -1 ? scale : std::min(m_nDecimals, scale);
}

BOOL CColumnCheck::IsNumeric() const {
    return TypeIn(m_strDataType, {u"bit", u"int", u"money", u"numeric", u"float", u"real",
                                  u"smallint", u"smallmoney", u"decimal", u"tinyint"})
               ? TRUE
               : FALSE;
}

BOOL CColumnCheck::IsText() const {
    return TypeIn(m_strDataType, {u"char", u"text", u"varchar", u"nchar", u"ntext", u"nvarchar"})
               ? TRUE
               : FALSE;
}

BOOL CColumnCheck::AllowsSign() const {
    // Tested by exclusion, so text types and unknown names answer TRUE as well.
    return TypeIn(m_strDataType, {u"bit"}) ? FALSE : TRUE;
}

BOOL CColumnCheck::AllowsDecimalPoint() const {
    // A decimal or numeric column with digits after the point stores them, as money does.
    if (IsScaledType()) return m_nScale > 0 ? TRUE : FALSE;
    return TypeIn(m_strDataType, {u"bit", u"int", u"smallint", u"tinyint"}) ? FALSE : TRUE;
}

int CColumnCheck::CheckKey(const CString& text, int start, int end, char16_t character) const {
    // The selection comes from the page; keep it inside the text whatever it says.
    const int length = text.GetLength();
    start = std::clamp(start, 0, length);
    // Uses the start already clamped, so an end before it becomes a plain caret: 2 to 0 in "12"
    // turns into 2 to 2.
    end = std::clamp(end, start, length);
    // The key replaces the selection, so the limits count only what remains around it.
    const CString rest = text.Left(start) + text.Mid(end);

    if (!IsDigit(character) && character != u'-' && character != u'.') return kBadChar;
    if (character == u'-' && (start != 0 || !AllowsSign())) return kBadSign;
    if (character == u'.' && (!AllowsDecimalPoint() || rest.Find(u'.') >= 0)) return kBadPoint;
    if (character == u'-' && m_nSign == 0) return kBadSign;

    const int point = rest.Find(u'.');
    if (IsDigit(character) && m_nIntDigits != -1) {
        const int before = point < 0 ? rest.GetLength() : point;
        if (start <= before) {
            int digits = before;
            // A leading sign is no digit: "-12" counts as 2, and a limit of 3 admits one more.
            if (before > 0 && (rest.GetAt(0) == u'-' || rest.GetAt(0) == u'+')) --digits;
            // With a limit of 0 the key 0 still passes, so that "0.5" can be typed.
            if (digits >= m_nIntDigits && !(character == u'0' && m_nIntDigits == 0))
                return kTooManyDigits;
        }
    }
    const int decimalLimit = DecimalLimit();
    if ((IsDigit(character) || character == u'.') && decimalLimit != -1) {
        if (character == u'.' && decimalLimit == 0) return kBadPoint;
        // Only a digit gets this far with a point present, as a second point was refused above. In
        // "12.34" with limit 2, a digit at 5 is refused, while one at 1 lies before the point and
        // is not counted here.
        if (point >= 0 && start > point) {
            int decimals = 0;
            for (int i = point + 1; i < rest.GetLength(); ++i)
                decimals += IsDigit(rest.GetAt(i)) ? 1 : 0;
            if (decimals >= decimalLimit) return kTooManyDecimals;
        }
    }
    return 0;
}

int CColumnCheck::CheckNumber(const CString& text) const {
    CString typed;
    bool digit = false;
    for (int i = 0; i < text.GetLength(); ++i) {
        const int result = CheckKey(typed, typed.GetLength(), typed.GetLength(), text.GetAt(i));
        if (result != 0) return result;
        typed += text.GetAt(i);
        digit = digit || IsDigit(text.GetAt(i));
    }
    // Each key of "-" or "." is allowed where it is typed, but a whole text needs a digit.
    return text.IsEmpty() || digit ? 0 : kBadChar;
}

int CColumnCheck::CheckLength(const CString& text) const {
    return m_nMaxLength != -1 && text.GetLength() > m_nMaxLength ? kTooLong : 0;
}

int CColumnCheck::Check(const CString& text) const {
    if (IsNumeric()) return CheckNumber(text);
    if (IsText()) return CheckLength(text);
    return 0;
}

void CColumnCheck::CheckField(const CBFormField& field) const {
    const int result = Check(field.Text);
    // The result constants and the error codes run in opposite directions: kBadSign is -1002, so
    // -1001 + 1002 adds 1 to kErrValueType.
    if (result == 0) return;
    // -1001 .. -1006 are the field errors kErrValueType .. kErrValueTooLong in the same order.
    const DWORD code = tessaron::kErrValueType + static_cast<DWORD>(kBadChar - result);
    CBlock block = CBPException(code, field.Name).GetBlock();
    // The exception is built first for its block layout; field 3 is the extra value that GetExtra
    // returns, so it is replaced before the block is thrown.
    block.m_Fields[3] = CField(field.lParam);
    throw CBPException(block);
}
