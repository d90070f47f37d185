/*
 * Recognises a quoted text operand by its first character and strips the outer quotes.
 */
#include "server/sql/ExprOperands.h"

namespace tessaron::server {

BOOL CExprOperands::IsQuoted(const CString& operand) {
    return operand.GetLength() >= 1 && operand.GetAt(0) == u'\'' ? TRUE : FALSE;
}

CString CExprOperands::Unquote(const CString& operand) {
    CString s = operand;
    if (!s.IsEmpty() && s.GetAt(0) == u'\'') s = s.Mid(1);
    // A lone quote is already gone here, hence the second test for empty text.
    if (!s.IsEmpty() && s.GetAt(s.GetLength() - 1) == u'\'') s = s.Left(s.GetLength() - 1);
    return s;
}

}  // namespace tessaron::server
