/*
 * Checks the page count, the four links and the complete markup of the paging line. Bar sets up a
 * bar with English captions, and the tests vary its page, totals and request. The page comes from
 * Bar while the request carries a query of its own, as in a real page, where the caller must set
 * the one from the other. Links are compared as exact text, so the order of the parameters and the
 * "&amp;" between them count as well.
 */
#include "web/pageobjects/NavigateBar.h"

#include <gtest/gtest.h>

namespace tessaron::web {
namespace {

std::string U8(const CString& s) {
    return s.ToUtf8();
}

// The texts carry their own spaces, since the bar puts none between them and the numbers.
CNavigateBar Bar(LONG page, LONG total, LONG items = 10) {
    CNavigateBar bar;
    bar.SetPageItems(items);
    bar.SetCurPage(page);
    bar.SetTotalRecords(total);
    bar.m_strTotalPrefix = u"Total ";
    bar.m_strTotalPostfix = u" rows, ";
    bar.m_strPageNo = u"page ";
    bar.m_strFirst = u"First";
    bar.m_strPrevious = u"Prev";
    bar.m_strNext = u"Next";
    bar.m_strLast = u"Last";
    return bar;
}

TEST(NavigateBar, PageCounts) {
    struct Case {
        LONG total, items, pages;
    };
    // The cases are a remainder, an exact fit, no records, a page size of 0 and a single record.
    // Size 0 is taken as 10 by SetPageItems, hence 3 pages for 25 records.
    const Case kCases[] = {{25, 10, 3}, {30, 10, 3}, {0, 10, 1}, {25, 0, 3}, {1, 1, 1}};
    for (const Case& c : kCases)
        EXPECT_EQ(Bar(1, c.total, c.items).PageCount(), c.pages) << c.total << "/" << c.items;
}

TEST(NavigateBar, LinksKeepEveryParameterButThePageNumber) {
    struct Case {
        const char16_t* query;
        LONG page;
        const char* right;
    };
    // With 25 records at 10 per page the last page is 3. The cases stand on the first, middle and
    // last page: on page 1 the left pair is gray, on page 3 the right pair, and on page 2 none.
    const Case kCases[] = {
        {u"", 1,
         "&nbsp;&nbsp;<span class=\"off\">First</span>&nbsp;<span class=\"off\">Prev</span>&nbsp;"
         "<A href=\"/w/list.asp?CurPage=2\">Next</A>&nbsp;<A "
         "href=\"/w/list.asp?CurPage=3\">Last</A>"},
        {u"CurPage=2", 2,
         "&nbsp;&nbsp;<A href=\"/w/list.asp?CurPage=1\">First</A>&nbsp;<A "
         "href=\"/w/list.asp?CurPage=1\">Prev</A>&nbsp;"
         "<A href=\"/w/list.asp?CurPage=3\">Next</A>&nbsp;<A "
         "href=\"/w/list.asp?CurPage=3\">Last</A>"},
        // The parameters after CurPage stay (b=3); only whole "CurPage" names go.
        {u"a=1&CurPage=3&b=3&MyCurPage=4", 3,
         "&nbsp;&nbsp;<A "
         "href=\"/w/list.asp?a=1&amp;b=3&amp;MyCurPage=4&amp;CurPage=1\">First</A>&nbsp;"
         "<A href=\"/w/list.asp?a=1&amp;b=3&amp;MyCurPage=4&amp;CurPage=2\">Prev</A>&nbsp;"
         "<span class=\"off\">Next</span>&nbsp;<span class=\"off\">Last</span>"},
        // A page never set (0) or beyond the end gives live links on both sides.
        {u"", 0,
         "&nbsp;&nbsp;<A href=\"/w/list.asp?CurPage=1\">First</A>&nbsp;<A "
         "href=\"/w/list.asp?CurPage=4294967295\">Prev</A>"
         "&nbsp;<A href=\"/w/list.asp?CurPage=1\">Next</A>&nbsp;<A "
         "href=\"/w/list.asp?CurPage=3\">Last</A>"},
    };
    // The query's page number is only taken out of the links; the page given to Bar decides which
    // links are live and where they lead.
    for (const Case& c : kCases)
        EXPECT_EQ(U8(Bar(c.page, 25).NavigateTextRight(PageRequest::Make(u"/w/list.asp", c.query))),
                  c.right)
            << U8(c.query);

    // A second list of the page pages by a parameter of its own; the first list's page stays.
    CNavigateBar shared = Bar(2, 25);
    // CurPage is now an ordinary parameter and stays at 3, while SharePage=2 is taken out and
    // comes back at the end with the new number.
    shared.m_strPageParam = u"SharePage";
    EXPECT_EQ(
        U8(shared.NavigateTextRight(PageRequest::Make(u"/w/list.asp", u"CurPage=3&SharePage=2"))),
        "&nbsp;&nbsp;<A href=\"/w/list.asp?CurPage=3&amp;SharePage=1\">First</A>&nbsp;<A "
        "href=\"/w/list.asp?CurPage=3&amp;SharePage=1\">Prev</A>&nbsp;"
        "<A href=\"/w/list.asp?CurPage=3&amp;SharePage=3\">Next</A>&nbsp;<A "
        "href=\"/w/list.asp?CurPage=3&amp;SharePage=3\">Last</A>");
}

TEST(NavigateBar, WholeBarAndLeftHalf) {
    CNavigateBar bar = Bar(2, 25);
    // The left half needs no request because it holds no links. The 3 is worked out from 25
    // records, not set.
    EXPECT_EQ(U8(bar.NavigateTextLeft()),
              "Total <span class=\"count\">25</span> rows, page <span class=\"count\">2</span>/"
              "<span class=\"count\">3</span>");
    // Taking CurPage out leaves an empty query, so the links have the parameter directly behind
    // the "?". The tabs and spaces are part of the comparison.
    EXPECT_EQ(
        U8(bar.NavigateText(PageRequest::Make(u"/default.asp", u"CurPage=2"))),
        "\t\t<TABLE class=\"pager\" border=0 cellpadding=0 cellspacing=0 align=center width=100%> "
        "\t\t\t\t<tr> "
        "\t\t\t\t\t<td align=left>\t\t\t\t\t\tTotal <span class=\"count\">25</span> rows, page "
        "<span class=\"count\">2</span>/"
        "<span class=\"count\">3</span> \t\t\t\t\t</td> \t\t\t\t\t<td align=right> "
        "\t\t\t\t\t\t&nbsp;&nbsp;"
        "<A href=\"/default.asp?CurPage=1\">First</A>&nbsp;<A "
        "href=\"/default.asp?CurPage=1\">Prev</A>&nbsp;"
        "<A href=\"/default.asp?CurPage=3\">Next</A>&nbsp;<A "
        "href=\"/default.asp?CurPage=3\">Last</A>"
        "\t\t\t\t\t</td> \t\t\t\t</tr> \t\t\t</table>");
}

}  // namespace
}  // namespace tessaron::web
