/*
 * Builds the HTML fragments of the pages as strings, from single escaped values up to whole
 * tables. Plain text such as an href, a workflow name or a category is escaped here, while
 * parameters named as Html and the headings, captions and cells of the tables go in as they stand.
 * A caller therefore passes plain text through Esc or Caption first, and must not do so twice.
 */
#include "web/server/PageParts.h"

#include <string>

#include "web/pageobjects/WebText.h"

namespace tessaron::web::parts {

CString Esc(const CString& text) {
    return HtmlEscape(text);
}

CString Caption(const PageContext& context, WebText id) {
    return HtmlEscape(Text(context.language, id));
}

CString Num(long long n) {
    return CString::FromUtf8(std::to_string(n));
}

CString Anchor(const CString& href, const CString& captionHtml) {
    // The href is escaped here, so links from Link or DetailLink are passed in raw; the caption
    // must already be markup.
    return u"<a href=\"" + Esc(href) + u"\">" + captionHtml + u"</a>";
}

CString ButtonLink(const CString& href, const CString& captionHtml) {
    return u"<a class=\"button\" href=\"" + Esc(href) + u"\">" + captionHtml + u"</a>";
}

CString Empty(const CString& textHtml) {
    return u"<p class=\"empty\">" + textHtml + u"</p>";
}

CString DetailLink(const PageContext& context, LONG taskId) {
    return Link(context, u"/bin/detail/default.asp", u"tid=" + Num(taskId));
}

CNavigateBar Pager(const PageContext& context, LONG pageSize, LONG curPage, LONG total) {
    CNavigateBar bar;
    bar.SetPageItems(pageSize);
    bar.SetCurPage(curPage);
    bar.SetTotalRecords(total);
    // The bar writes its captions as they stand: escaped here.
    bar.m_strTotalPrefix = Caption(context, WebText::kTotalPrefix);
    // These captions take the same escaping as the prefix above; a raw text set here would reach
    // the page as markup.
    bar.m_strTotalPostfix = Caption(context, WebText::kTotalPostfix);
    bar.m_strPageNo = Caption(context, WebText::kPageNo);
    bar.m_strFirst = Caption(context, WebText::kFirst);
    bar.m_strPrevious = Caption(context, WebText::kPrevious);
    bar.m_strNext = Caption(context, WebText::kNext);
    bar.m_strLast = Caption(context, WebText::kLast);
    return bar;
}

CString ListTable(const std::vector<CString>& headings,
                  const std::vector<std::vector<CString>>& rows) {
    CString html = u"<div class=\"wide\"><table class=\"list stack\"><thead><tr>";
    for (const CString& heading : headings) html += u"<th>" + heading + u"</th>";
    html += u"</tr></thead><tbody>";
    // The caption a stacked cell shows before its value: the heading without its markup.
    std::vector<CString> labels;
    // Copies only what stands outside tags: `<a href="x">Name</a>` gives `Name`. Entities stay as
    // they are, since the label goes into a quoted attribute without further escaping; a bare
    // double quote in a heading's text would end that attribute early.
    for (const CString& heading : headings) {
        CString label;
        bool inTag = false;
        for (int i = 0; i < heading.GetLength(); ++i) {
            const char16_t ch = heading[i];
            // The opening bracket is tested before the copy and the closing one after it, so that
            // neither bracket lands in the label.
            if (ch == u'<') inTag = true;
            if (!inTag) label += ch;
            if (ch == u'>') inTag = false;
        }
        labels.push_back(label);
    }
    for (const std::vector<CString>& row : rows) {
        html += u"<tr>";
        for (size_t i = 0; i < row.size(); ++i) {
            // A row may have more cells than there are headings; the surplus cells get an empty
            // label instead of reading past the end of the labels.
            const CString label = i < labels.size() ? labels[i] : CString();
            // The class marks cells without content for the style sheet; the cell itself is still
            // written, so the columns stay aligned.
            html += u"<td data-label=\"" + label + u"\"" +
                    (row[i].IsEmpty() ? CString(u" class=\"blank\"") : CString()) + u">" + row[i] +
                    u"</td>";
        }
        html += u"</tr>";
    }
    return html + u"</tbody></table></div>";
}

CString RecordTable(const std::vector<std::pair<CString, CString>>& rows) {
    CString html = u"<div class=\"wide\"><table class=\"record\">";
    for (const auto& [caption, value] : rows) {
        if (value.IsEmpty()) continue;
        html += u"<tr><th>" + caption + u"</th><td>" + value + u"</td></tr>";
    }
    return html + u"</table></div>";
}

CString WorkflowHtml(const CString& category, const CString& name) {
    CString html = u"<span class=\"flow\">" + Esc(name) + u"</span>";
    if (!category.IsEmpty()) html += u" <span class=\"cat\">" + Esc(category) + u"</span>";
    return html;
}

CString FullWorkflowHtml(const CString& fullName) {
    // Splits at the first backslash only: "HR\Leave" gives category "HR" and name "Leave", while
    // "A\B\C" gives category "A" and name "B\C".
    const int slash = fullName.Find(u'\\');
    if (slash < 0) return WorkflowHtml(CString(), fullName);
    return WorkflowHtml(fullName.Left(slash), fullName.Mid(slash + 1));
}

CString PriorityText(const CString& language, LONG priority) {
    switch (priority) {
        case 1:
            return Text(language, WebText::kPriorityHigh);
        case 2:
            return Text(language, WebText::kPriorityUrgent);
        default:
            return Text(language, WebText::kPriorityNormal);
    }
}

CString PriorityHtml(const PageContext& context, LONG priority) {
    const CString text = Esc(PriorityText(context.language, priority));
    // Only the two raised priorities get the span, so 2 yields the class "priority p2"; any other
    // number is shown as plain text, matching the default case of PriorityText.
    if (priority != 1 && priority != 2) return text;
    return u"<span class=\"priority p" + Num(priority) + u"\">" + text + u"</span>";
}

}  // namespace tessaron::web::parts
