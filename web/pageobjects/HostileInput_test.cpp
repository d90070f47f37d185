// One table of hostile texts through every place where the pages echo a value, caption or link:
// none may come out as it went in, and none may leave its attribute or script string.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>

#include "web/pageobjects/AspReport.h"
#include "web/pageobjects/AspTree.h"
#include "web/pageobjects/NavigateBar.h"
#include "web/pageobjects/PageHelpers.h"
#include "web/pageobjects/WebText.h"

namespace tessaron::web {
namespace {

// Each text aims at another context: element text, a double-quoted attribute, a single-quoted one,
// all special characters at once, a script call's argument, and a quote behind a backslash. Every
// text needs at least one character that escaping changes, or the search for the unchanged text
// would fail on correct output.
const char16_t* const kHostile[] = {
    u"<script>alert(1)</script>",
    u"\" onmouseover=\"alert(1)",
    u"' onmouseover='alert(1)",
    u"x&y<z>\"'",
    u"');alert(1);//",
    u"\\\"><img src=x onerror=alert(1)>",
};

// The name only labels failures; render puts the one text into as many inputs of its page object
// as it can and returns the HTML.
struct Place {
    const char* name;
    std::function<CString(const CString& h)> render;
};

// 30 records at the default 10 per page make 3 pages. Page 2 is neither the first nor the last, so
// all four captions come out as links and the request's address and query are echoed too.
CNavigateBar HostileBar(const CString& h) {
    CNavigateBar bar;
    bar.SetCurPage(2);
    bar.SetTotalRecords(30);
    bar.m_strTotalPrefix = bar.m_strTotalPostfix = bar.m_strPageNo = h;
    bar.m_strFirst = bar.m_strPrevious = bar.m_strNext = bar.m_strLast = h;
    return bar;
}

// The raw request: the path and the query as a hand-made request may send them, unencoded.
PageRequest HostileRequest(const CString& h, const CString& more = CString()) {
    // The text stands raw in the path and as a value, and encoded as a parameter name, so that its
    // own "&" or "=" cannot split that name. A caller's extra text must bring its own leading "&".
    return PageRequest::Make(CString(u"/list") + h,
                             CString(u"a=") + h + u"&" + UrlEncodePart(h) + u"=1" + more);
}

// Fills the report's settings, column texts, links, headings and cells with the text. The fixed
// date keeps the output the same on whatever day the test runs, and BuildQuery comes first because
// RenderReport takes its result.
CString HostileReport(const CString& h, const CString& query) {
    CASPReport report;
    report.m_strLanguage = u"EN";
    report.m_strResourceDir = h;
    report.m_strDspStrOpenForm = h;
    report.m_strDspStrDateFMT = h;
    report.PutColumnText(1, h);
    report.PutColumnWidth(1, h);
    report.PutColumnAlign(1, h);
    report.PutColumnAlign(2, h);
    report.AddLink(h, h, u"1;2");
    report.AddLink(h, CString(h) + u".xml", u"2");
    const PageRequest request = PageRequest::Make(u"/Report.asp", query);
    const ReportQuery q = report.BuildQuery(request, COleDateTime(2024, 6, 1, 0, 0, 0));
    std::vector<CComVariant> row = {CComVariant(h), CComVariant(h),
                                    CComVariant(COleDateTime(2024, 1, 2, 0, 0, 0))};
    return report.RenderReport({h, u"TaskID", u"When"}, {row, row}, request, q);
}

// What a browser reads out of an attribute: the character references decoded.
std::string DecodeReferences(std::string text) {
    // "&amp;" must come last: "&amp;lt;" then becomes "&lt;", as in a browser. Decoded first, it
    // would go on to become "<".
    const std::pair<const char*, const char*> kRefs[] = {
        {"&#39;", "'"}, {"&quot;", "\""}, {"&lt;", "<"}, {"&gt;", ">"}, {"&amp;", "&"}};
    // The search goes on behind the character just put in, so "&amp;amp;" loses one level only and
    // ends as "&amp;".
    for (const auto& [ref, ch] : kRefs)
        for (size_t at = text.find(ref); at != std::string::npos; at = text.find(ref, at + 1))
            text.replace(at, std::strlen(ref), ch);
    return text;
}

// Every script string the output holds (the open-form argument, once the browser decoded the
// attribute; the date bar's address) keeps to its quotes.
void ExpectScriptStringsHold(const std::string& out) {
    const std::string decoded = DecodeReferences(out);
    for (size_t at = decoded.find("javascript:OpenForm("); at != std::string::npos;
         at = decoded.find("javascript:OpenForm(", at + 1)) {
        // "javascript:OpenForm(" is 20 characters long, so this is the place of the argument's
        // opening quote.
        const size_t open = at + 20;
        ASSERT_EQ(decoded[open], '\'');
        // The next quote has to be the closing one, followed directly by ")". A quote let through
        // from a value would end the argument early and leave other text there.
        const size_t close = decoded.find('\'', open + 1);
        ASSERT_NE(close, std::string::npos);
        EXPECT_EQ(decoded.substr(close, 2), "')") << decoded.substr(at, 80);
        EXPECT_EQ(decoded.substr(open + 1, close - open - 1).find_first_of("\"<>"),
                  std::string::npos);
    }
    // This address is searched in the undecoded output, since browsers do not decode character
    // references inside a script element. Output without a date bar skips the check.
    const size_t href = out.find("window.location.href = \"?");
    if (href != std::string::npos) {
        const size_t end = out.find("reportyear=\"", href);
        ASSERT_NE(end, std::string::npos);
        // The prefix is 25 characters long, so the part checked runs from behind the "?" to
        // "reportyear=", which is the query carried over from the request.
        EXPECT_EQ(out.substr(href + 25, end - href - 25).find_first_of("\"'\\<>"),
                  std::string::npos);
    }
}

TEST(HostileInput, NoEchoedPlaceGivesItBack) {
    const Place kPlaces[] = {
        {"paging bar",
         [](const CString& h) { return HostileBar(h).NavigateText(HostileRequest(h)); }},
        {"paging bar halves",
         [](const CString& h) {
             // The left half takes no request and shows only the texts; the right half adds the
             // links.
             CNavigateBar bar = HostileBar(h);
             return bar.NavigateTextLeft() + bar.NavigateTextRight(HostileRequest(h));
         }},
        {"tree",
         [](const CString& h) {
             // The three nodes cover three kinds of link: the text itself, a page address with the
             // text in its query, and no link, where the request's own address is used.
             CASPTree tree;
             tree.m_strImageDir = h;
             tree.AddNode(1, h, h, -1, FALSE, h, h, h, h, h);
             tree.AddNode(2, h, CString(u"page.asp?x=") + h, 5, FALSE, h, h, h, h, h);
             tree.AddNode(2, h, CString(), 6);
             return tree.GenTree(
                 HostileRequest(h, CString(u"&at_collapse=") + h + u",6&at_curfldid=5" + h));
         }},
        {"report table, hostile request",
         [](const CString& h) {
             // Sent raw, a text such as "x&y<z>" is split at its "&", so its pieces arrive as
             // separate parameters and names.
             return HostileReport(h, CString(u"xmlfile=") + h + u"/a.xml&order=" + h +
                                         u"&CurPage=" + h + u"&x=" + h + u"&" + h + u"=" + h);
         }},
        {"report table, hostile request encoded",
         [](const CString& h) {
             // Sent encoded, the same text reaches the report whole once the query value is
             // decoded.
             return HostileReport(
                 h, CString(u"xmlfile=") + UrlEncodePart(h) + u"&x=" + UrlEncodePart(h));
         }},
        {"date bar",
         [](const CString& h) {
             CASPReport report;
             report.m_strLanguage = u"EN";
             return report.GetDateNavigateBar(
                 PageRequest::Make(u"/r", CString(u"x=") + h + u"&reportyear=" + h +
                                              u"&reportmonth=" + h + u"&" + h),
                 COleDateTime(2024, 6, 1, 0, 0, 0));
         }},
        {"query replacement",
         [](const CString& h) { return ReplaceQueryParam(CString(u"a=") + h, h, h); }},
    };
    // Six texts through seven places make 42 outputs.
    for (const char16_t* hostile : kHostile) {
        const CString h = hostile;
        for (const Place& place : kPlaces) {
            const std::string out = place.render(h).ToUtf8();
            // Failures inside ExpectScriptStringsHold name only a line of that helper; the trace
            // adds the place and the text.
            SCOPED_TRACE(std::string(place.name) + " with " + h.ToUtf8());
            EXPECT_EQ(out.find(h.ToUtf8()), std::string::npos);
            // The fragments catch output where only part of the text was changed. The tree's own
            // images begin "<img WIDTH" or "<IMG ALIGN" and so do not match "<img src".
            for (const char* bad :
                 {"<script>", "<img src", "\" onmouseover", "' onmouseover", "');alert"})
                EXPECT_EQ(out.find(bad), std::string::npos) << bad << " in " << out;
            ExpectScriptStringsHold(out);
        }
    }
}

}  // namespace
}  // namespace tessaron::web
