// Small pieces the page files share: escaped values and captions, links, the two kinds of table
// (lists whose rows stack into labelled lines on a narrow screen, and records of named values),
// and the readable forms of a workflow's name and of a priority. They stand below the pages
// (WebPages.h, WorkPages.h) and know none of them.
#pragma once

#include <utility>
#include <vector>

#include "platform/text/String.h"
#include "platform/text/Types.h"
#include "web/pageobjects/NavigateBar.h"
#include "web/server/PageContext.h"
#include "web/server/WebTexts.h"

namespace tessaron::web::parts {

// A value as element text or a quoted attribute's value.
CString Esc(const CString& text);
// A caption in the page's language, escaped.
CString Caption(const PageContext& context, WebText id);
CString Num(long long n);
CString Anchor(const CString& href, const CString& captionHtml);
// A link styled as the site's button.
CString ButtonLink(const CString& href, const CString& captionHtml);
// A paragraph that says a list or page has nothing to show.
CString Empty(const CString& textHtml);
// The task's page.
CString DetailLink(const PageContext& context, LONG taskId);

// The paging bar of a list, with its captions in the page's language.
CNavigateBar Pager(const PageContext& context, LONG pageSize, LONG curPage, LONG total);

// The paging bar of a list the server paged (its page size, 10 when it gives none; its page; its
// total, none when it gives a negative one).
template <class List>
CNavigateBar ListPager(const PageContext& context, const List& list) {
    return Pager(context, list.m_nItemsPerPage > 0 ? list.m_nItemsPerPage : 10, list.m_nCurrentPage,
                 list.m_nTotalItems < 0 ? 0 : list.m_nTotalItems);
}

// A drop-down list of fixed choices (each with `key` and `caption`), the selected one marked.
template <class Choice>
CString Select(const PageContext& context, const CString& name, const std::vector<Choice>& list,
               const CString& selected) {
    CString html = u"<select name=\"" + Esc(name) + u"\">";
    for (const Choice& choice : list) {
        html += u"<option value=\"" + Esc(choice.key) + u"\"" +
                (selected == choice.key ? CString(u" selected") : CString()) + u">" +
                Caption(context, choice.caption) + u"</option>";
    }
    return html + u"</select>";
}

// A list: the headings (markup) and rows of cells (markup). Every cell carries its column's
// caption, so that a narrow screen shows each row as a block of labelled lines instead of a table
// wider than the screen.
CString ListTable(const std::vector<CString>& headings,
                  const std::vector<std::vector<CString>>& rows);
// A record: rows of a caption (markup) and a value (markup); a value left empty drops its row.
CString RecordTable(const std::vector<std::pair<CString, CString>>& rows);

// A workflow as people read it: its name, with its category beside it in a quieter type.
CString WorkflowHtml(const CString& category, const CString& name);
// The same of a full name "category\name" (a name without a category as it is).
CString FullWorkflowHtml(const CString& fullName);
// A priority by its name (0 Normal, 1 High, 2 Urgent; any other value Normal); High and Urgent
// are marked.
CString PriorityText(const CString& language, LONG priority);
CString PriorityHtml(const PageContext& context, LONG priority);

}  // namespace tessaron::web::parts
