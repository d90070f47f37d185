#include "server/directory/DirectorySql.h"

#include <cstdlib>
#include <string>

#include "foundation/records/BPException.h"
#include "platform/variant/ComVariant.h"
#include "server/directory/TableCache.h"
#include "server/sql/SqlText.h"

namespace tessaron::server {

CString SqlText(const CString& text) {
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

namespace {

CComVariant Value(const Recordset& rs, const char16_t* column) {
    try {
        return rs.GetValue(CString(column));
    } catch (const DbError& e) {
        ThrowFromDbError(e, nullptr);  // a row constructor's errors carry no context
    }
}

}  // namespace

void ReadText(const Recordset& rs, const char16_t* column, CString& out) {
    CComVariant v = Value(rs, column);
    if (v.vt != VT_BSTR) return;
    out = v.bstrVal;
    out.TrimRight();
}

void ReadFlag(const Recordset& rs, const char16_t* column, int& out) {
    CComVariant v = Value(rs, column);
    if (v.vt == VT_BOOL) out = v.boolVal ? 1 : 0;
}

void ReadInt(const Recordset& rs, const char16_t* column, int& out) {
    CComVariant v = Value(rs, column);
    if (v.vt == VT_I4) out = v.lVal;
}

void ReadNumber(const Recordset& rs, const char16_t* column, int& out) {
    CComVariant v = Value(rs, column);
    if (v.vt == VT_I4) {
        out = v.lVal;
    } else if (v.vt == VT_BOOL) {
        out = v.boolVal ? 1 : 0;
    } else if (v.vt == VT_BSTR) {
        CString text = v.bstrVal;
        text.Trim();
        const std::string digits = text.ToUtf8();
        char* stop = nullptr;
        const long parsed = std::strtol(digits.c_str(), &stop, 10);
        if (!digits.empty() && stop != digits.c_str() && *stop == '\0')
            out = static_cast<int>(parsed);
    }
}

void ReadDouble(const Recordset& rs, const char16_t* column, double& out) {
    CComVariant v = Value(rs, column);
    if (v.vt == VT_R8) out = v.dblVal;
}

void ReadDate(const Recordset& rs, const char16_t* column, COleDateTime& out) {
    CComVariant v = Value(rs, column);
    if (v.vt == VT_DATE) out = COleDateTime(v.date);
}

}  // namespace tessaron::server
