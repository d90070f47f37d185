/*
 * Checks the shared helpers for texts, queries and SQL statements, and with them the request
 * readers and the escaping functions they build on. Tables of cases pair an input with its exact
 * result, spaces and parameter order included. Results with many special characters are compared
 * as UTF-8, so that a failure prints readable text.
 */
#include "web/pageobjects/PageHelpers.h"

#include <gtest/gtest.h>

#include "web/pageobjects/RequestReaders.h"
#include "web/pageobjects/WebText.h"

namespace tessaron::web {
namespace {

std::string U8(const CString& s) {
    return s.ToUtf8();
}

TEST(PageHelpers, LoadLangStringPicksChineseOnlyForCh) {
    EXPECT_EQ(LoadLangString(u"ch", 103), CString(u"更新报表"));
    EXPECT_EQ(LoadLangString(u"CH", 106), CString(u"操作"));
    // English is the answer for whatever is not "CH", also for "ZH" and an empty code.
    for (const char16_t* code : {u"EN", u"ZH", u""})
        EXPECT_EQ(LoadLangString(code, 103), CString(u"Update"));
    // The placeholders come back unfilled; putting in the dates is left to the caller.
    EXPECT_EQ(LoadLangString(u"EN", 104), CString(u"Report Period : From %s to %s"));
    EXPECT_EQ(LoadLangString(u"CH", 105), CString(u"%Y年%m月%d日 %H:%M:%S"));
    EXPECT_EQ(LoadLangString(u"EN", 100), CString(u"Wendrel"));
    EXPECT_TRUE(LoadLangString(u"EN", 109).IsEmpty());
    // The month list is one ready piece of HTML. Find must give 0 for its beginning, while the
    // later options may stand anywhere.
    const CString months = LoadLangString(u"EN", 102);
    EXPECT_EQ(
        months.Find(u"<select id=sysele_report_month>\n<option value=10101>January</option>\n"), 0);
    EXPECT_GE(months.Find(u"<option value=10505>may</option>"), 0);
    EXPECT_GE(
        months.Find(
            u"<option value=11212>December</option>\n\n<option value=10103>Quarter 1</option>"),
        0);
    // 47 is the length of the expected ending, so this also shows that nothing follows
    // "</select>".
    EXPECT_EQ(months.Right(47), CString(u"<option value=10112>All-year</option>\n</select>"));
    EXPECT_GE(LoadLangString(u"CH", 102).Find(u"<option value=11111>十一月</option>"), 0);
}

TEST(PageHelpers, ReplaceQueryParamPutsTheParameterFirstAndMatchesWholeNames) {
    struct Case {
        const char16_t* query;
        const char16_t* name;
        const char16_t* value;
        const char16_t* result;
    };
    // The new pair comes first wherever the old one stood. A name without "=", such as "z", is
    // kept as it is, and commas stay unencoded, so lists of IDs remain readable.
    const Case kCases[] = {
        {u"x=1&CurPage=2&y=3", u"CurPage", u"5", u"CurPage=5&x=1&y=3"},
        {u"CurPage=2", u"CurPage", u"5", u"CurPage=5"},
        {u"", u"CurPage", u"5", u"CurPage=5"},
        // Names match whole: "MyCurPage" stays; every pair of the name goes, whatever its case.
        {u"MyCurPage=1&CurPage=2&curpage=3&z", u"CurPage", u"5", u"CurPage=5&MyCurPage=1&z"},
        {u"at_collapse=1,2&at_curfldid=3", u"at_collapse", u"1,2,4",
         u"at_collapse=1,2,4&at_curfldid=3"},
        // Values are encoded; kept pairs are encoded afresh.
        {u"a=%3Cb%3E&b=x+y", u"n", u"a&b=\"c\"", u"n=a%26b%3D%22c%22&a=%3Cb%3E&b=x%20y"},
    };
    for (const Case& c : kCases)
        EXPECT_EQ(U8(ReplaceQueryParam(c.query, c.name, c.value)), U8(c.result)) << U8(c.query);
}

TEST(PageHelpers, InsertWhereConditionFindsTheFirstKeyword) {
    struct Case {
        const char16_t* statement;
        const char16_t* condition;
        const char16_t* result;
    };
    // The double spaces are expected: the format puts a space before the condition or WHERE, and
    // the statement already has one there. At the end of a statement the empty rest leaves a
    // trailing space instead.
    const Case kCases[] = {
        {u"select a from t where b=1 order by 1", u"c=2",
         u"select a from t where  (c=2) and b=1 order by 1"},
        {u"select a,count(*) from t group by a", u"c=2",
         u"select a,count(*) from t  WHERE (c=2) group by a"},
        {u"select a from t having x order by 1", u"c=2",
         u"select a from t  WHERE (c=2) having x order by 1"},
        {u"select a from t Order By 1", u"c=2", u"select a from t  WHERE (c=2) Order By 1"},
        {u"select a from t", u"c=?1", u"select a from t WHERE (c=?1) "},
        {u"select a from t", u"", u"select a from t"},
    };
    for (const Case& c : kCases) {
        // The statement is changed in place, so each case works on its own copy.
        CString s = c.statement;
        InsertWhereCondition(s, c.condition);
        EXPECT_EQ(U8(s), U8(c.result)) << U8(c.statement);
    }
}

TEST(RequestReaders, QueryValuesAndCopies) {
    PageRequest r =
        PageRequest::Make(u"/bin/Report.asp", u"a=1&A=2&order=2+desc&x=%E6%8A%A5&empty=&CurPage=3");
    EXPECT_EQ(GetQueryValue(r, u"a"), CString(u"1"));  // the first of a=1&a=2
    // Names are found in any case, and "+" is read as a space.
    EXPECT_EQ(GetQueryValue(r, u"ORDER"), CString(u"2 desc"));
    // The three encoded bytes are the UTF-8 form of one character.
    EXPECT_EQ(GetQueryValue(r, u"x"), CString(u"报"));
    EXPECT_TRUE(GetQueryValue(r, u"missing").IsEmpty());
    EXPECT_EQ(GetServerVariable(r, u"url"), CString(u"/bin/Report.asp"));
    // QUERY_STRING gives the query as it was sent, with "+" and "%" codes undecoded, unlike
    // GetQueryValue.
    EXPECT_EQ(GetServerVariable(r, u"QUERY_STRING"),
              CString(u"a=1&A=2&order=2+desc&x=%E6%8A%A5&empty=&CurPage=3"));
    EXPECT_TRUE(GetServerVariable(r, u"AUTH_USER").IsEmpty());
    // The second pair of a name is dropped as well: "A=2" goes because "a=1" came first. "empty="
    // stays although it has no value.
    EXPECT_EQ(U8(BuildQueryStringExcept(r, {u"order"})), "a=1&x=%E6%8A%A5&empty=&CurPage=3");
    // The names to leave out match in any case, and one the query does not have, here "xmlfile",
    // changes nothing.
    EXPECT_EQ(U8(BuildQueryStringExcept(r, {u"curpage", u"order", u"xmlfile"})),
              "a=1&x=%E6%8A%A5&empty=");
}

TEST(WebText, EscapesAndEncodings) {
    EXPECT_EQ(U8(HtmlEscape(u"<a href=\"x\">Tom & 'Jerry'</a>")),
              "&lt;a href=&quot;x&quot;&gt;Tom &amp; &#39;Jerry&#39;&lt;/a&gt;");
    // The slash stays, so whole paths can be encoded in one call.
    EXPECT_EQ(U8(UrlEncodePart(u"Sales/detail.xml")), "Sales/detail.xml");
    EXPECT_EQ(U8(UrlEncodePart(u"'a b'&c=报")), "%27a%20b%27%26c%3D%E6%8A%A5");
    // A script reads the codes back as the same characters, but the page source holds no quote
    // that could end the string and no "</script>" that would end the script element.
    EXPECT_EQ(
        U8(JsStringEscape(u"12');alert(1)//</script>")),
        "12\\u0027\\u0029\\u003Balert\\u00281\\u0029\\u002F\\u002F\\u003C\\u002Fscript\\u003E");
}

}  // namespace
}  // namespace tessaron::web
