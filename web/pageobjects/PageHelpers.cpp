/*
 * Looks up the page objects' texts by language and edits query strings and SQL statements as plain
 * text. Lookups share one catalog built from the two embedded texts. Query values are encoded
 * here, but an SQL condition goes in exactly as given, with no parsing of the statement.
 */
#include "web/pageobjects/PageHelpers.h"

#include <string_view>

#include "web/pageobjects/RequestReaders.h"
#include "web/pageobjects/WebCatalog.h"
#include "web/pageobjects/WebText.h"

namespace tessaron::web {

// The page objects' texts, packed into the program from catalog/*.txt (tessaron_embed).
extern const std::string_view kPageTextsEnglish;
// Without extern a const at namespace scope would be local to its source file and could not be
// linked from the embedded one.
extern const std::string_view kPageTextsChinese;

namespace {

// Built on the first lookup and kept until the program ends; C++ makes this first construction
// happen once even with several threads.
const WebCatalog& PageTexts() {
    static const WebCatalog texts(kPageTextsEnglish, kPageTextsChinese);
    return texts;
}

// Position of the first occurrence of `word` in the upper-cased statement, or -1.
int FindKeyword(const CString& upper, const char16_t* word) {
    return upper.Find(word);
}

}  // namespace

int LanguageOfCode(const CString& languageCode) {
    return languageCode.CompareNoCase(u"CH") == 0 ? 2052 : 1033;
}

CString LoadLangString(const CString& languageCode, int id) {
    // A negative ID is caught before the cast, which would turn -1 into 4294967295.
    return id < 0 ? CString() : PageTexts().Text(languageCode, static_cast<DWORD>(id));
}

CString ReplaceQueryParam(const CString& query, const CString& name, const CString& value) {
    const CString kept = QueryStringWithout(query, name);
    // Only the new pair is encoded here; the kept pairs come back from QueryStringWithout already
    // encoded.
    CString result = UrlEncodePart(name) + u"=" + UrlEncodePart(value);
    if (!kept.IsEmpty()) result += CString(u"&") + kept;
    return result;
}

void InsertWhereCondition(CString& statement, const CString& condition) {
    if (condition.IsEmpty()) return;
    // The upper-cased copy serves only for searching. Its positions are used on the original,
    // which keeps its own case.
    CString upper = statement;
    upper.MakeUpper();
    int at = FindKeyword(upper, u"WHERE ");
    if (at >= 0) {
        // Steps over the six characters of "WHERE ", so the condition lands in front of the
        // existing ones.
        at += 6;
        statement = FormatString(CString(u"%s (%s) and %s"), statement.Left(at), condition,
                                 statement.Mid(at));
        return;
    }
    // The keywords are tried in the order SQL puts these clauses, so the first one found is where
    // the new WHERE belongs.
    at = FindKeyword(upper, u"GROUP BY ");
    if (at < 0) at = FindKeyword(upper, u"HAVING ");
    if (at < 0) at = FindKeyword(upper, u"ORDER BY ");
    if (at < 0) at = statement.GetLength();
    statement = FormatString(CString(u"%s WHERE (%s) %s"), statement.Left(at), condition,
                             statement.Mid(at));
}

}  // namespace tessaron::web
