/*
 * Builds the SQL text and the folded keys with which TableCache loads and finds its rows.
 * KeyEquals and the folding functions map the same letters, A-Z alone, so both ways of comparing
 * keys agree and must change together.
 */
#include "server/store/TableCache.h"

namespace tessaron::server {

CString CacheLoadStatement(const char16_t* table, const char16_t* filter, const char16_t* order) {
    CString sql = CString(u"SELECT * FROM ") + table;
    if (filter != nullptr) sql += CString(u" WHERE ") + filter;
    return sql + u" ORDER BY " + order;
}

// The empty case uses no marker, so callers bind a parameter only for a non-empty value. Column k
// with marker 3 gives k=?3.
CString CacheColumnCondition(const char16_t* column, const CString& value, int marker) {
    // A cached row reads a null text as empty: the empty value selects both.
    if (value.IsEmpty()) return FormatString(CString(u"(%s='' OR %s IS NULL)"), column, column);
    return FormatString(CString(u"%s=?%d"), column, marker);
}

bool KeyEquals(const CString& a, const CString& b) {
    const std::u16string& x = a.Str();
    const std::u16string& y = b.Str();
    if (x.size() != y.size()) return false;
    for (std::size_t i = 0; i < x.size(); ++i) {
        char16_t c = x[i], d = y[i];
        if (c >= u'A' && c <= u'Z') c = static_cast<char16_t>(c + 32);
        if (d >= u'A' && d <= u'Z') d = static_cast<char16_t>(d + 32);
        if (c != d) return false;
    }
    return true;
}

std::u16string FoldKey(const CString& key) {
    std::u16string folded;
    AppendFoldedKey(folded, key.View());
    return folded;
}

void AppendFoldedKey(std::u16string& out, std::u16string_view key) {
    // Folding begins at the old end, leaving earlier text untouched when PartKey appends several
    // values.
    const std::size_t start = out.size();
    out += key;
    for (std::size_t i = start; i < out.size(); ++i)
        if (out[i] >= u'A' && out[i] <= u'Z') out[i] = static_cast<char16_t>(out[i] + 32);
}

}  // namespace tessaron::server
