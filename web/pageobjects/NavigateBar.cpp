/*
 * Builds the paging line from a record count, a page size and the current page. PageCount gives
 * the last page, BaseLink turns the request into an address that waits for a page number, and
 * Captions makes the four links from both. NavigateText sets everything into one table, while
 * NavigateTextLeft and NavigateTextRight give the same halves without it. The caller sets the
 * current page; it is not read from the request.
 */
#include "web/pageobjects/NavigateBar.h"

#include "web/pageobjects/WebText.h"

namespace tessaron::web {

LONG CNavigateBar::PageCount() const {
    if (m_pageItems == 0) return 1;
    // Rounds up by the remainder: 25 records at 10 give 2 and 5 left over, so 3 pages; 30 give
    // exactly 3. An empty list counts as one page, so page 1 of it is both first and last.
    LONG count = m_totalRecords / m_pageItems;
    if (m_totalRecords % m_pageItems != 0) ++count;
    return count == 0 ? 1 : count;
}

CString CNavigateBar::BaseLink(const PageRequest& request) const {
    // Only the page parameter goes: the parameters after it stay, and "MyCurPage" is not "CurPage".
    const CString query = QueryStringWithout(request.queryString, m_strPageParam);
    const CString address = UrlEncodePart(request.url);
    // The result ends in "?" or "&", so "name=n" can follow directly: "a=1&CurPage=3&b=3" on
    // /w/list.asp gives "/w/list.asp?a=1&b=3&".
    return query.IsEmpty() ? address + u"?" : address + u"?" + query + u"&";
}

CString CNavigateBar::Captions(const PageRequest& request, CString& first, CString& previous,
                               CString& next, CString& last) const {
    // Escaped once, after the address is complete, so that the "&" between parameters becomes
    // "&amp;" in the href.
    const CString base = HtmlEscape(BaseLink(request));
    const LONG pages = PageCount();
    const CString param = HtmlEscape(UrlEncodePart(m_strPageParam));
    auto link = [&base, &param](LONG page, const CString& caption) {
        return FormatString(CString(u"<A href=\"%s%s=%u\">%s</A>"), base, param, page,
                            HtmlEscape(caption));
    };
    auto gray = [](const CString& caption) {
        return FormatString(CString(u"<span class=\"off\">%s</span>"), HtmlEscape(caption));
    };
    // The caption of a page already shown becomes gray text instead of a link: First and Previous
    // on page 1, Next and Last on the last page.
    first = m_curPage == 1 ? gray(m_strFirst) : link(1, m_strFirst);
    previous = m_curPage == 1 ? gray(m_strPrevious) : link(m_curPage - 1, m_strPrevious);
    next = m_curPage == pages ? gray(m_strNext) : link(m_curPage + 1, m_strNext);
    last = m_curPage == pages ? gray(m_strLast) : link(pages, m_strLast);
    return base;
}

CString CNavigateBar::NavigateTextLeft() const {
    return FormatString(
        CString(u"%s<span class=\"count\">%u</span>%s%s<span class=\"count\">%u</span>/<span "
                u"class=\"count\">%u</span>"),
        HtmlEscape(m_strTotalPrefix), m_totalRecords, HtmlEscape(m_strTotalPostfix),
        HtmlEscape(m_strPageNo), m_curPage, PageCount());
}

CString CNavigateBar::NavigateTextRight(const PageRequest& request) const {
    CString first, previous, next, last;
    Captions(request, first, previous, next, last);
    // The four parts are finished markup with their captions already escaped; escaping them again
    // would show the tags as text.
    return FormatString(CString(u"&nbsp;&nbsp;%s&nbsp;%s&nbsp;%s&nbsp;%s"), first, previous, next,
                        last);
}

CString CNavigateBar::NavigateText(const PageRequest& request) const {
    CString first, previous, next, last;
    Captions(request, first, previous, next, last);
    // The arguments must keep the order of the placeholders. "100%%" comes out as "100%".
    return FormatString(
        CString(
            u"\t\t<TABLE class=\"%s\" border=0 cellpadding=0 cellspacing=0 align=center "
            u"width=100%%> \t\t\t\t<tr> "
            u"\t\t\t\t\t<td align=left>\t\t\t\t\t\t%s<span class=\"count\">%u</span>%s%s<span "
            u"class=\"count\">%u</span>/"
            u"<span class=\"count\">%u</span> \t\t\t\t\t</td> \t\t\t\t\t<td align=right> "
            u"\t\t\t\t\t\t"
            u"&nbsp;&nbsp;%s&nbsp;%s&nbsp;%s&nbsp;%s\t\t\t\t\t</td> \t\t\t\t</tr> \t\t\t</table>"),
        CString(u"pager"), HtmlEscape(m_strTotalPrefix), m_totalRecords,
        HtmlEscape(m_strTotalPostfix), HtmlEscape(m_strPageNo), m_curPage, PageCount(), first,
        previous, next, last);
}

}  // namespace tessaron::web
