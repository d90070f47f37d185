// Helpers the page objects share: their texts by language, query and SQL text helpers.
#pragma once

#include "platform/text/String.h"
#include "platform/text/Types.h"

namespace tessaron::web {

// Language 2052 (Simplified Chinese) for the code "CH" in any case, else 1033 (English).
int LanguageOfCode(const CString& languageCode);

// Text `id` (100..108) of the page objects' string table in the language of the code; English
// when the language has no such text; empty for an unknown id.
CString LoadLangString(const CString& languageCode, int id);

// TRUE only for VARIANT_TRUE.
inline BOOL IsVariantTrue(VARIANT_BOOL value) {
    return value == VARIANT_TRUE ? TRUE : FALSE;
}

// The query with the parameter `name` set to `value`, put first: "name=value&rest" or
// "name=value". Every pair whose whole key is `name` (without regard to case) is taken out; the
// others keep their order. Name, value and the kept pairs are percent-encoded.
CString ReplaceQueryParam(const CString& query, const CString& name, const CString& value);

// Adds a condition to the statement: behind its first "WHERE " as "(condition) and ", else in a
// new "WHERE (condition)" before its first "GROUP BY ", "HAVING " or "ORDER BY " or at its end.
// Keywords are found without regard to case; nothing changes for an empty condition.
void InsertWhereCondition(CString& statement, const CString& condition);

}  // namespace tessaron::web
