// The paging line under a paged list: record count, page n of m, and First, Previous, Next and
// Last links that reload the page with another "CurPage".
#pragma once

#include "platform/text/String.h"
#include "platform/text/Types.h"
#include "web/pageobjects/RequestReaders.h"

namespace tessaron::web {

class CNavigateBar {
public:
    void SetPageItems(LONG items) { m_pageItems = items == 0 ? 10 : items; }
    void SetCurPage(LONG page) { m_curPage = page; }
    void SetTotalRecords(LONG total) { m_totalRecords = total; }

    CString m_strTotalPrefix, m_strTotalPostfix, m_strPageNo;
    CString m_strFirst, m_strPrevious, m_strNext, m_strLast;
    // The query parameter of the page number: another name lets two lists of one page keep
    // their pages apart.
    CString m_strPageParam = u"CurPage";

    // Total records / page items rounded up; 1 when there are none.
    LONG PageCount() const;

    CString NavigateText(const PageRequest& request) const;
    CString NavigateTextLeft() const;
    CString NavigateTextRight(const PageRequest& request) const;

private:
    // The request's address and query without its page parameter, ready for "<param>=n".
    CString BaseLink(const PageRequest& request) const;
    CString Captions(const PageRequest& request, CString& first, CString& previous, CString& next,
                     CString& last) const;

    LONG m_pageItems = 10;
    LONG m_curPage = 0;
    LONG m_totalRecords = 0;
};

}  // namespace tessaron::web
