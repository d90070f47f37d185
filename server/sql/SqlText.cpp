/*
 * Turns values, names and condition lists into pieces of SQL text, and reads number-or-name
 * settings and database connection settings. Text and names are first checked for storable
 * characters, then have their closing delimiter doubled. The nullable formatters map one reserved
 * value per type to null. Long condition lists are split recursively, so parser depth grows with
 * the logarithm of their length.
 */
#include "server/sql/SqlText.h"

#include <cmath>
#include <cstdlib>
#include <string>

#include "foundation/records/BPException.h"

namespace tessaron::server {

namespace {

// Up to this many conditions are joined as a flat chain (the text a short list always had).
constexpr std::size_t kFlatConditions = 100;

// Joins the half-open range from first to end, which must hold at least one condition because
// conditions[first] is read unchecked.
CString JoinRange(const std::vector<CString>& conditions, std::size_t first, std::size_t end,
                  const CString& op) {
    if (end - first <= kFlatConditions) {
        CString joined = conditions[first];
        for (std::size_t i = first + 1; i < end; ++i) joined += op + conditions[i];
        return joined;
    }
    // With 101 conditions the halves hold 50 and 51, and each is then joined flat. The parentheses
    // keep each half one operand of op.
    const std::size_t middle = first + (end - first) / 2;
    return u"(" + JoinRange(conditions, first, middle, op) + u")" + op + u"(" +
           JoinRange(conditions, middle, end, op) + u")";
}

}  // namespace

CString JoinConditions(const std::vector<CString>& conditions, const CString& op) {
    if (conditions.empty()) return CString();
    return JoinRange(conditions, 0, conditions.size(), op);
}

void RequireStorableText(const CString& text, const CString& where) {
    const std::size_t at = FindUnstorableUnit(text.View());
    // The position reported is 1-based and counts UTF-16 units.
    if (at != std::u16string_view::npos)
        throw CBPException(kErrTextNotStorable, where, static_cast<DWORD>(at + 1));
}

CString EscapeSqlQuotes(const CString& text) {
    server::RequireStorableText(text, CString(u"a value of a statement"));
    CString out = text;
    out.Replace(CString(u"'"), CString(u"''"));
    return out;
}

// Adds the quotes but escapes nothing, so a raw O'Brien would end the literal after the O.
CString FormatSqlText(const CString& escapedText, BOOL nullable) {
    if (nullable && escapedText.IsEmpty()) return CString(u"null");
    return CString(u"N'") + escapedText + u"'";
}

CString FormatSqlInt(int value, BOOL nullable) {
    // Only -1 stands for null; 0 is written as a number.
    if (nullable && value == -1) return CString(u"null");
    return FormatString(CString(u"%d"), value);
}

CString FormatSqlDecimal(double value, int digits, BOOL nullable) {
    if (nullable && value == 0.0) return CString(u"null");
    // The doubled percent sign survives the first pass: digits 1 gives %.1f, which writes 2.26 as
    // 2.3.
    CString format = FormatString(CString(u"%%.%df"), digits);
    return FormatString(format, value);
}

CString FormatSqlDate(COleDateTime date, BOOL nullable) {
    if (date.m_dt == 0.0) return CString(nullable ? u"null" : u"0");
    // OLE dates count days from 1899-12-30 and SQL Server from 1900-01-01, hence the two days:
    // 45306.5 becomes 45304.500000.
    return FormatString(CString(u"%f"), date.m_dt - 2.0);
}

CString SqlIdentifier(const CString& name) {
    server::RequireStorableText(name, CString(u"a name of a statement"));
    CString inner = name;
    inner.Replace(CString(u"]"), CString(u"]]"));
    return CString(u"[") + inner + u"]";
}

void ParseNumberOrName(const CString& text, BOOL& isName, double& number, CString& fieldName,
                       int scale) {
    CString t = text;
    t.TrimRight();
    isName = FALSE;
    number = 0.0;
    fieldName.Empty();
    if (t.IsEmpty()) return;
    char16_t first = t.GetAt(0);
    // The first character alone decides, so -2 is taken as a name.
    if (first >= u'0' && first <= u'9') {
        double v = std::atof(t.ToUtf8().c_str());
        double factor = static_cast<double>(scale) * 10.0;
        // Cuts instead of rounding: with scale 1 the factor is 10, and 12.39 becomes 123.9, then
        // 123, then 12.3.
        number = std::trunc(v * factor) / factor;
        return;
    }
    isName = TRUE;
    fieldName = t;
}

CString FormatNumberOrName(BOOL isName, double number, const CString& fieldName, int digits) {
    if (isName) return fieldName;
    CString format = FormatString(CString(u"%s0.%df"), CString(u"%"), digits);
    return FormatString(format, number);
}

int FindStringNoCase(const CStringArray& array, const CString& text) {
    for (int i = 0; i < array.GetSize(); ++i)
        if (array[i].CompareNoCase(text) == 0) return i;
    return -1;
}

CString ReadDbConnectionString(const tessaron::Profile& profile) {
    return profile.GetString(u"TessaronServer", u"DBCN").Left(1023);
}

CString ReadDbConnectionString() {
    return ReadDbConnectionString(tessaron::Profile());
}

BOOL GetODBCDataSourceNames(CStringArray& names, const tessaron::Profile& profile) {
    names.RemoveAll();
    CStringArray keys = profile.GetKeys(u"TessaronDataSources");
    for (int i = 0; i < keys.GetSize(); ++i) names.Add(keys[i].Left(29));
    return TRUE;
}

BOOL GetODBCDataSourceNames(CStringArray& names) {
    return GetODBCDataSourceNames(names, tessaron::Profile());
}

}  // namespace tessaron::server
