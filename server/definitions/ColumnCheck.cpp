/*
 * Decides whether a text fits a column by the column's SQL type. Check sends numeric types to
 * CheckNumber, which replays the text key by key through CheckKey, and text types to CheckLength.
 * Results are 0 or a negative code, and CheckField turns a code into the exception for a form
 * field. The sign and digit limits are public members that apply once set to something other than
 * -1.
 */
#include "server/definitions/ColumnCheck.h"

#include <initializer_list>

#include "foundation/records/BPException.h"
#include "server/definitions/DefinitionSql.h"

namespace {

bool OneOf(const CString& type, std::initializer_list<const char16_t*> names) {
    for (const char16_t* name : names) {
        if (type.CompareNoCase(name) == 0) return true;
    }
    return false;
}

bool IsDigit(char16_t c) {
    return c >= u'0' && c <= u'9';
}

}  // namespace

CColumnCheck::CColumnCheck(const CString& dataType, int maxLength)
    : m_strDataType(dataType), m_nMaxLength(maxLength) {}

BOOL CColumnCheck::IsNumeric() const {
    return OneOf(m_strDataType, {u"bit", u"int", u"money", u"numeric", u"float", u"real",
                                 u"smallint", u"smallmoney", u"decimal", u"tinyint"})
               ? TRUE
               : FALSE;
}

BOOL CColumnCheck::IsText() const {
    return OneOf(m_strDataType, {u"char", u"text", u"varchar", u"nchar", u"ntext", u"nvarchar"})
               ? TRUE
               : FALSE;
}

BOOL CColumnCheck::AllowsSign() const {
    return OneOf(m_strDataType, {u"bit"}) ? FALSE : TRUE;
}

BOOL CColumnCheck::AllowsDecimalPoint() const {
    return OneOf(m_strDataType, {u"bit", u"int", u"numeric", u"smallint", u"decimal", u"tinyint"})
               ? FALSE
               : TRUE;
}

// The tests run in a fixed order and the first that fails gives the code. Selection bounds outside
// the text are clamped first.
int CColumnCheck::CheckKey(const CString& before, int selStart, int selEnd, char16_t ch) const {
    if (selStart < 0) selStart = 0;
    if (selStart > before.GetLength()) selStart = before.GetLength();
    if (selEnd < selStart) selEnd = selStart;
    // The selected characters count as gone: in "1.5" with the point selected, the rest is "15"
    // and a new point is accepted.
    const CString text = before.Left(selStart) +
                         before.Mid(selEnd > before.GetLength() ? before.GetLength() : selEnd);
    if (!IsDigit(ch) && ch != u'-' && ch != u'.') return -1001;
    if (ch == u'-' && !(selStart == 0 && AllowsSign())) return -1002;
    if (ch == u'.' && !(AllowsDecimalPoint() && text.Find(u'.') < 0)) return -1003;
    if (ch == u'-' && m_nSign == 0) return -1002;
    const int point = text.Find(u'.');
    if (IsDigit(ch) && m_nIntegerDigits != -1) {
        const int p = point >= 0 ? point : text.GetLength();
        // A digit typed at or before the point, or anywhere when there is none, adds to the
        // integer part.
        if (selStart <= p) {
            int count = p;
            if (count > 0 && (text.GetAt(0) == u'-' || text.GetAt(0) == u'+')) --count;
            // With a limit of 3, "-123" counts 3 digits without its sign and refuses a fourth. A
            // limit of 0 still lets a 0 through, so "0.5" can be typed.
            if (count >= m_nIntegerDigits && !(ch == u'0' && m_nIntegerDigits == 0)) return -1004;
        }
    }
    if ((IsDigit(ch) || ch == u'.') && m_nDecimals != -1) {
        if (ch == u'.' && m_nDecimals == 0) return -1003;
        // In "1.25" the point is at 1 and 4 - 1 - 1 = 2 decimals follow, so a limit of 2 refuses
        // another digit after the point.
        if (point >= 0 && selStart > point && text.GetLength() - point - 1 >= m_nDecimals)
            return -1005;
    }
    return 0;
}

// Each character is tested as if typed at the end, so "12-" fails with -1002 at its last
// character. An empty text passes.
int CColumnCheck::CheckNumber(const CString& text) const {
    CString built;
    for (char16_t ch : text.View()) {
        const int code = CheckKey(built, built.GetLength(), built.GetLength(), ch);
        if (code != 0) return code;
        built += ch;
    }
    return 0;
}

int CColumnCheck::CheckLength(const CString& text) const {
    return m_nMaxLength != -1 && text.GetLength() > m_nMaxLength ? -1006 : 0;
}

// Types in neither list, such as datetime, pass unchecked.
int CColumnCheck::Check(const CString& text) const {
    if (IsNumeric()) return CheckNumber(text);
    if (IsText()) return CheckLength(text);
    return 0;
}

// For example, -1004 gives -1001 + 1004 = 3 and so 0xC0021015.
void CColumnCheck::CheckField(const CBFormField& field) const {
    const int code = Check(field.Text);
    if (code == 0) return;
    // -1001 .. -1006 map to 0xC0021012 .. 0xC0021017.
    throw tessaron::WithExtra(
        CBPException(static_cast<DWORD>(0xC0021012 + (-1001 - code)), field.Name), field.lParam);
}
