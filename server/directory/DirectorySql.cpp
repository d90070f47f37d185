/*
 * Gives the directory short names for the literal, date and hours helpers of server/sql/SqlText.h,
 * with their options fixed here.
 */
#include "server/directory/DirectorySql.h"

#include "foundation/records/BPException.h"
#include "platform/variant/ComVariant.h"
#include "server/sql/SqlText.h"
#include "server/store/TableCache.h"

namespace tessaron::server {

CString SqlText(const CString& text) {
    // Quotes are doubled before the literal is built; FALSE keeps an empty text a literal instead
    // of null.
    return FormatSqlText(EscapeSqlQuotes(text), FALSE);
}
CString SqlTextOrNull(const CString& text) {
    return FormatSqlText(EscapeSqlQuotes(text), TRUE);
}
CString SqlDateOrNull(const COleDateTime& date) {
    return FormatSqlDate(date, TRUE);
}
CString FormatDatePattern(const COleDateTime& date, const CString& pattern) {
    return FormatDateTime(date, pattern);
}
void ParseHoursText(const CString& text, BOOL& isName, double& number, CString& name) {
    ParseNumberOrName(text, isName, number, name, 1);
}

}  // namespace tessaron::server
