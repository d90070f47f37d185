#include "web/pageobjects/PageHelpers.h"

#include "web/pageobjects/RequestReaders.h"
#include "web/pageobjects/WebText.h"

namespace tessaron::web {
namespace {

struct LangString {
    int id;
    const char16_t* english;
    const char16_t* chinese;
};

const LangString kStrings[] = {
    {100, u"Wendrel", u"Wendrel"},
    {101, u"%s\nReport Period : %s %s %s", u"%s\n选择日期 : %s %s %s"},
    {102,
     u"<select id=sysele_report_month>\n"
     u"<option value=10101>January</option>\n<option value=10202>February</option>\n"
     u"<option value=10303>March</option>\n<option value=10404>April</option>\n"
     u"<option value=10505>may</option>\n<option value=10606>June</option>\n"
     u"<option value=10707>July</option>\n<option value=10808>August</option>\n"
     u"<option value=10909>September</option>\n<option value=11010>October</option>\n"
     u"<option value=11111>November</option>\n<option value=11212>December</option>\n\n"
     u"<option value=10103>Quarter 1</option>\n<option value=10406>Quarter 2</option>\n"
     u"<option value=10709>Quarter 3</option>\n<option value=11012>Quarter 4</option>\n"
     u"<option value=10112>All-year</option>\n</select>",
     u"<select id=sysele_report_month>\n"
     u"<option value=10101>一月</option>\n<option value=10202>二月</option>\n"
     u"<option value=10303>三月</option>\n<option value=10404>四月</option>\n"
     u"<option value=10505>五月</option>\n<option value=10606>六月</option>\n"
     u"<option value=10707>七月</option>\n<option value=10808>八月</option>\n"
     u"<option value=10909>九月</option>\n<option value=11010>十月</option>\n"
     u"<option value=11111>十一月</option>\n<option value=11212>十二月</option>\n\n"
     u"<option value=10103>一季度</option>\n<option value=10406>二季度</option>\n"
     u"<option value=10709>三季度</option>\n<option value=11012>四季度</option>\n"
     u"<option value=10112>全年</option>\n</select>"},
    {103, u"Update", u"更新报表"},
    {104, u"Report Period : From %s to %s", u"日期 : 从 %s 到 %s"},
    {105, u"%Y-%m-%d %H:%M:%S", u"%Y年%m月%d日 %H:%M:%S"},
    {106, u"Operation", u"操作"},
    {107, u"Open Form", u"打开表单"},
    {108, u"%Y-%m-%d", u"%Y年%m月%d日"},
};

// Position of the first occurrence of `word` in the upper-cased statement, or -1.
int FindKeyword(const CString& upper, const char16_t* word) {
    return upper.Find(word);
}

}  // namespace

int LanguageOfCode(const CString& languageCode) {
    return languageCode.CompareNoCase(u"CH") == 0 ? 2052 : 1033;
}

CString LoadLangString(const CString& languageCode, int id) {
    const bool chinese = LanguageOfCode(languageCode) == 2052;
    for (const LangString& s : kStrings)
        if (s.id == id) return CString(chinese && s.chinese[0] ? s.chinese : s.english);
    return CString();
}

CString ReplaceQueryParam(const CString& query, const CString& name, const CString& value) {
    const CString kept = QueryStringWithout(query, name);
    CString result = UrlEncodePart(name) + u"=" + UrlEncodePart(value);
    if (!kept.IsEmpty()) result += CString(u"&") + kept;
    return result;
}

void InsertWhereCondition(CString& statement, const CString& condition) {
    if (condition.IsEmpty()) return;
    CString upper = statement;
    upper.MakeUpper();
    int at = FindKeyword(upper, u"WHERE ");
    if (at >= 0) {
        at += 6;
        statement = FormatString(CString(u"%s (%s) and %s"), statement.Left(at), condition,
                                 statement.Mid(at));
        return;
    }
    at = FindKeyword(upper, u"GROUP BY ");
    if (at < 0) at = FindKeyword(upper, u"HAVING ");
    if (at < 0) at = FindKeyword(upper, u"ORDER BY ");
    if (at < 0) at = statement.GetLength();
    statement = FormatString(CString(u"%s WHERE (%s) %s"), statement.Left(at), condition,
                             statement.Mid(at));
}

}  // namespace tessaron::web
