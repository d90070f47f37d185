/*
 * Builds the web tier's HTML as strings: whole documents, page bodies, and stored form pages with
 * the site put around them. The body functions return fragments, and RenderDocument wraps a
 * fragment with the head and, when there is an account, the menu header. Plain text goes through
 * Esc on its way in, while parameters that hold markup are inserted as they are, so a caller must
 * know which it passes. Form files take another path: FormFilePage strips the server blocks, swaps
 * the control's object element for a panel, then inserts the site's parts at the offsets it finds.
 */
#include "web/server/WebPages.h"

#include <algorithm>

#include "platform/time/FormatDateTime.h"
#include "web/pageobjects/NavigateBar.h"
#include "web/pageobjects/WebText.h"
#include "web/server/PageParts.h"

namespace tessaron::web {
namespace {

using client::CProc;
using client::CProcs;
using client::CUser;
using namespace parts;

// The argument is markup and goes in unescaped, so text must pass through Esc first.
CString Cell(const CString& html) {
    return u"<td>" + html + u"</td>";
}

CString HeadCell(const CString& html) {
    return u"<th>" + html + u"</th>";
}

// A horizontal bar of `percent` (0..100) of the cell's width, drawn inline.
CString BarSvg(const char16_t* kind, long long percent) {
    // The view box is 100 units wide, so the per cent is the rectangle's width as it stands: 25
    // fills a quarter. Nothing is clamped here; RenderStatsPage does that before the call.
    return u"<svg class=\"bar\" viewBox=\"0 0 100 12\" preserveAspectRatio=\"none\" "
           u"aria-hidden=\"true\"><rect class=\"back\" width=\"100\" height=\"12\"/><rect "
           u"class=\"" +
           CString(kind) + u"\" width=\"" + Num(percent) + u"\" height=\"12\"/></svg>";
}

// A browser sends a checkbox only when it is ticked, so a cleared one shows up in the posted form
// as a missing field, not as a 0.
CString Checkbox(const CString& name, bool checked, const CString& captionHtml) {
    return u"<label><input type=\"checkbox\" name=\"" + Esc(name) + u"\" value=\"1\"" +
           (checked ? CString(u" checked") : CString()) + u"> " + captionHtml + u"</label><br>";
}

}  // namespace

CString DateText(const COleDateTime& date) {
    // A zero date counts as not set; as an OLE date it would otherwise print as 1899-12-30 00:00.
    // An invalid date gives empty text too, so its table cell stays blank.
    if (date.GetStatus() != COleDateTime::valid || static_cast<DATE>(date) == 0) return CString();
    return FormatDateTime(date, u"%Y-%m-%d %H:%M");
}

// The forms here that use the post method carry this field, except the login form, which sends its
// own token under another name.
CString CsrfField(const PageContext& context) {
    return u"<input type=\"hidden\" name=\"csrf\" value=\"" + Esc(CString::FromUtf8(context.csrf)) +
           u"\">";
}

namespace {

// The site's header of a session's pages: the menu, the account and its log-off button.
CString SiteHeader(const PageContext& c) {
    struct Item {
        const char16_t* path;
        WebText caption;
    };
    // The table is built once and shared by all calls, so it holds caption keys, not texts; each
    // page looks the text up with its own context. The order here is the order in the menu.
    static const Item kMenu[] = {
        {u"/", WebText::kWorkList},       {u"/requests", WebText::kMyRequests},
        {u"/tasks", WebText::kTasks},     {u"/start", WebText::kStart},
        {u"/reports", WebText::kReports}, {u"/stats", WebText::kStatistics},
        {u"/groups", WebText::kGroups},   {u"/me", WebText::kMe},
    };
    CString html = u"<header class=\"top\"><span class=\"brand\">" + Caption(c, WebText::kTitle) +
                   u"</span><nav class=\"menu\">";
    for (const Item& item : kMenu) html += Anchor(Link(c, item.path), Caption(c, item.caption));
    // The account stands in for an empty display name. Log-off is a posted form with the session's
    // token, not a link, so merely following an address does not send it.
    html += u"</nav><div class=\"account\"><span class=\"user\">" +
            Esc(c.displayName.IsEmpty() ? c.account : c.displayName) +
            u"</span><form method=\"post\" action=\"" + Esc(Link(c, u"/logoff")) + u"\">" +
            CsrfField(c) + u"<button type=\"submit\">" + Caption(c, WebText::kLogoff) +
            u"</button></form></div></header>\n";
    return html;
}

}  // namespace

// The title is plain text and is escaped in both places it is used; the body is markup and goes in
// as it is. An empty account is the sole sign of a page without a session and selects the bare
// layout.
CString RenderDocument(const PageContext& c, const CString& title, const CString& body) {
    CString html =
        u"<!DOCTYPE html>\n<html><head><meta charset=\"utf-8\">"
        u"<meta name=\"viewport\" content=\"width=device-width, initial-scale=1\">"
        u"<link rel=\"stylesheet\" href=\"" +
        Esc(Link(c, u"/style.css")) + u"\"><link rel=\"icon\" href=\"" +
        Esc(Link(c, u"/favicon.ico")) + u"\"><title>" + Esc(title) + u" - " +
        Caption(c, WebText::kTitle) + u"</title></head>\n<body>\n";
    if (c.account.IsEmpty()) {
        // Without a session (the login page, an error before it): one box in the middle.
        return html + u"<main><div class=\"login\"><h1>" + Esc(title) + u"</h1>\n" + body +
               u"\n</div></main>\n</body></html>\n";
    }
    html += SiteHeader(c);
    html += u"<main><h1>" + Esc(title) + u"</h1>\n";
    if (!c.notice.IsEmpty()) html += RenderMessageBody(PageMessage::Warning(c.notice)) + u"\n";
    html += body + u"\n</main>\n</body></html>\n";
    return html;
}

// The token and the next address travel as hidden fields, so they come back together with the
// account and password. The given account is filled in, while the password field starts empty.
CString RenderLoginBody(const PageContext& c, const std::string& loginToken, const CString& next,
                        const CString& account, const PageMessage& message) {
    CString html = RenderMessageBody(message);
    html += u"<form method=\"post\" action=\"" + Esc(Link(c, u"/login")) + u"\">" +
            u"<input type=\"hidden\" name=\"token\" value=\"" + Esc(CString::FromUtf8(loginToken)) +
            u"\">" + u"<input type=\"hidden\" name=\"next\" value=\"" + Esc(next) + u"\">" +
            u"<label>" + Caption(c, WebText::kAccount) +
            u" <input type=\"text\" name=\"account\" value=\"" + Esc(account) +
            u"\" autocomplete=\"username\"></label><label>" + Caption(c, WebText::kPassword) +
            u" <input type=\"password\" name=\"password\" autocomplete=\"current-password\">"
            u"</label>" +
            u"<button type=\"submit\">" + Caption(c, WebText::kLogin) + u"</button></form>";
    return html;
}

CString RenderLogoffBody(const PageContext& c) {
    return u"<form method=\"post\" action=\"" + Esc(Link(c, u"/logoff")) + u"\">" + CsrfField(c) +
           u"<button type=\"submit\">" + Caption(c, WebText::kLogoff) + u"</button></form>";
}

CString RenderErrorBody(const PageContext& c, DWORD code, const CString& text) {
    CString html = u"<p class=\"message error\" role=\"alert\">" + Caption(c, WebText::kError);
    // A code of 0 means there is none to show. Otherwise it is printed as eight hex digits, so 5
    // becomes 0x00000005 between the caption and the colon.
    if (code != 0) {
        CString hex;
        hex.Format(u" 0x%08X", code);
        html += hex;
    }
    return html + u": " + Esc(text) + u"</p>";
}

CString RenderMessageBody(const PageMessage& message) {
    if (message.IsEmpty()) return CString();
    switch (message.kind) {
        case MessageKind::kError:
            return u"<p class=\"message error\" role=\"alert\">" + Esc(message.text) + u"</p>";
        case MessageKind::kWarning:
            return u"<p class=\"message warning\" role=\"status\">" + Esc(message.text) + u"</p>";
        // Success uses the return after the switch, which also covers a kind without a case, so
        // every path returns a value.
        case MessageKind::kSuccess:
            break;
    }
    return u"<p class=\"message success\" role=\"status\">" + Esc(message.text) + u"</p>";
}

CString RenderHandledSteps(const PageContext& c, const CProcs& steps, const HandledView& view,
                           const PageRequest& request) {
    CString html = u"<p>" + FullWorkflowHtml(view.workflow) + u" / " + Esc(view.node) + u" / " +
                   Esc(view.handler) + u"</p>\n";
    // An empty list ends here, before the table and the pager, and leaves the heading line with
    // the text for none.
    if (steps.GetSize() == 0) return html + Empty(Caption(c, WebText::kNone)) + u"\n";
    std::vector<std::vector<CString>> rows;
    for (const CProc& step : steps) {
        rows.push_back({Anchor(DetailLink(c, step.PRC_TaskID), u"#" + Num(step.PRC_TaskID)),
                        Esc(DateText(step.PRC_RecvTime)), Esc(DateText(step.PRC_ProcTime)),
                        Esc(step.PRC_SelActName), Esc(step.PRC_Note)});
    }
    html += ListTable({Caption(c, WebText::kTask), Caption(c, WebText::kReceived),
                       Caption(c, WebText::kProcessed), Caption(c, WebText::kAction),
                       Caption(c, WebText::kMemo)},
                      rows) +
            u"\n";
    const CNavigateBar bar = ListPager(c, steps);
    return html + bar.NavigateText(request) + u"\n";
}

// The page grows in stages: without a tree only the no-groups text, without a chosen group or with
// null users only the tree, and otherwise the group's heading and members as well. Null differs
// from an empty list, which still gets the heading and the text for none.
CString RenderGroupsPage(const PageContext& c, const CString& treeHtml, const CString& group,
                         const client::CUsers* users) {
    if (treeHtml.IsEmpty()) return Empty(Caption(c, WebText::kNoGroups)) + u"\n";
    CString html = u"<div class=\"tree\">" + treeHtml + u"</div>\n";
    if (group.IsEmpty() || users == nullptr) return html;
    html += u"<h2>" + Esc(group) + u"</h2>\n";
    if (users->GetSize() == 0) return html + Empty(Caption(c, WebText::kNone)) + u"\n";
    std::vector<std::vector<CString>> rows;
    for (const CUser& user : *users) {
        rows.push_back({Esc(user.USER_Account), Esc(user.GetDisplayName()), Esc(user.USER_Email),
                        Esc(user.USER_Tel)});
    }
    return html +
           ListTable({Caption(c, WebText::kAccount), Caption(c, WebText::kDisplayName),
                      Caption(c, WebText::kEmail), Caption(c, WebText::kTelephone)},
                     rows) +
           u"\n";
}

// Of the parts shown, only the period is plain text and gets escaped. The date bar, rows and
// navigation are finished markup, and rows must hold whole table rows because it lands directly
// inside the table element.
CString RenderReportPage(const CString& title, const CString& dateBar, const CString& period,
                         const CString& rows, const CString& navigate) {
    CString html;
    if (!dateBar.IsEmpty()) html += u"<div class=\"datebar\">" + dateBar + u"</div>\n";
    if (!period.IsEmpty()) html += u"<p class=\"period\">" + Esc(period) + u"</p>\n";
    html += u"<div class=\"wide\"><table class=\"report\">" + rows + u"</table></div>\n" +
            navigate + u"\n";
    (void)title;
    return html;
}

// Draws three separate forms that post to the same address and are told apart by the hidden op
// field: flags, agent or password. A browser posts only the fields of the form that was submitted,
// so each one repeats the CSRF field and the account.
CString RenderMePage(const PageContext& c, const CUser& user, bool forOther,
                     const PageMessage& message) {
    CString html = RenderMessageBody(message);
    // Escaped once here, so the forms below insert it as it stands; a second Esc would garble an
    // ampersand in it. The account joins the address only when the page is for another user.
    const CString action =
        Esc(Link(c, u"/me", forOther ? u"account=" + UrlEncodePart(user.USER_Account) : CString()));
    const CString accountField =
        u"<input type=\"hidden\" name=\"account\" value=\"" + Esc(user.USER_Account) + u"\">";
    html += u"<p>" + Caption(c, WebText::kAccount) + u": " + Esc(user.USER_Account) + u"<br>" +
            Caption(c, WebText::kDisplayName) + u": " + Esc(user.GetDisplayName()) + u"</p>\n";
    html +=
        u"<form method=\"post\" action=\"" + action + u"\">" + CsrfField(c) + accountField +
        u"<input type=\"hidden\" name=\"op\" value=\"flags\">" +
        Checkbox(u"out", user.USER_IsOut != 0, Caption(c, WebText::kOutOfOffice)) +
        Checkbox(u"postconfirm", user.USER_PostConfirm != 0, Caption(c, WebText::kConfirmPost)) +
        Checkbox(u"processconfirm", user.USER_ProcessConfirm != 0,
                 Caption(c, WebText::kConfirmProcess)) +
        Checkbox(u"forwardconfirm", user.USER_ForwardConfirm != 0,
                 Caption(c, WebText::kConfirmForward)) +
        Checkbox(u"recedeconfirm", user.USER_RecedeConfirm != 0,
                 Caption(c, WebText::kConfirmRecede)) +
        u"<button type=\"submit\">" + Caption(c, WebText::kSave) + u"</button></form>\n";
    html += u"<form method=\"post\" action=\"" + action + u"\">" + CsrfField(c) + accountField +
            u"<input type=\"hidden\" name=\"op\" value=\"agent\"><label>" +
            Caption(c, WebText::kDeputy) + u" <input type=\"text\" name=\"agent\" value=\"" +
            Esc(user.USER_Agent) + u"\"></label> <button type=\"submit\">" +
            Caption(c, WebText::kSave) + u"</button></form>\n";
    html += u"<form method=\"post\" class=\"stacked\" action=\"" + action + u"\">" + CsrfField(c) +
            accountField + u"<input type=\"hidden\" name=\"op\" value=\"password\">";
    // The current password is asked for only on a user's own page; for another account the form
    // has just the new one and its repeat.
    if (!forOther) {
        html += u"<label>" + Caption(c, WebText::kCurrentPassword) +
                u" <input type=\"password\" name=\"current\"></label>";
    }
    html += u"<label>" + Caption(c, WebText::kNewPassword) +
            u" <input type=\"password\" name=\"new\"></label><label>" +
            Caption(c, WebText::kRepeatPassword) +
            u" <input type=\"password\" name=\"repeat\"></label><button type=\"submit\">" +
            Caption(c, WebText::kSave) + u"</button></form>\n";
    return html;
}

// The url input type makes the browser itself refuse text that is not an absolute address before
// it posts the form.
CString RenderPublicAddressForm(const PageContext& c, const CString& url) {
    return u"<form method=\"post\" action=\"" + Esc(Link(c, u"/admin/baseurl")) + u"\">" +
           CsrfField(c) + u"<label>" + Caption(c, WebText::kPublicAddress) +
           u" <input type=\"url\" name=\"url\" value=\"" + Esc(url) +
           u"\"></label> <button type=\"submit\">" + Caption(c, WebText::kSave) +
           u"</button></form>\n";
}

// The first entry is what FindStatChoice falls back to, so moving it changes the default: here all
// periods, in the two lists below by name and ascending. The keys appear in links, so after a
// renaming the old links fall back to that default.
const std::vector<StatChoice>& StatPeriods() {
    static const std::vector<StatChoice> periods = {
        {u"all", 0, WebText::kPeriodAll},      {u"1", 1, WebText::kPeriodMonth},
        {u"3", 3, WebText::kPeriod3Months},    {u"6", 6, WebText::kPeriod6Months},
        {u"12", 12, WebText::kPeriod12Months},
    };
    return periods;
}

const std::vector<StatChoice>& StatOrders() {
    static const std::vector<StatChoice> orders = {
        {u"name", 1, WebText::kOrderName},
        {u"time", 2, WebText::kOrderTime},
        {u"count", 3, WebText::kOrderCount},
    };
    return orders;
}

// The numbers do not follow the positions: ascending comes first but is 1, descending is 0.
const std::vector<StatChoice>& StatDirections() {
    static const std::vector<StatChoice> directions = {
        {u"asc", 1, WebText::kAscending},
        {u"desc", 0, WebText::kDescending},
    };
    return directions;
}

// An unknown or empty key gives the first entry, so a period key of 7 is read as all. The list
// must not be empty. The result refers into the list, so it lives only as long as the list does;
// the three above are static.
const StatChoice& FindStatChoice(const std::vector<StatChoice>& choices, const CString& key) {
    for (const StatChoice& choice : choices)
        if (key == choice.key) return choice;
    return choices.front();
}

namespace {

// What a statistics page's links carry: the chosen period, order and direction, and where in
// the drill-down the page stands.
struct StatLinks {
    CString period, order, direction;
    CString choices;    // the choices as a query, which every link keeps
    CString flowQuery;  // the same with the workflow
    bool root = false;  // the workflows
    bool flow = false;  // a workflow's steps (neither: a step's handlers)
};

StatLinks StatLinksOf(const StatView& view) {
    StatLinks l;
    // The keys are taken from the matched entries, not from the view, so an unknown key is
    // replaced before it can reach a link or the form.
    l.period = FindStatChoice(StatPeriods(), view.periodKey).key;
    l.order = FindStatChoice(StatOrders(), view.orderKey).key;
    l.direction = FindStatChoice(StatDirections(), view.directionKey).key;
    // The level follows from which names are set: no workflow is the root, a workflow alone shows
    // its steps, and both show a step's handlers. A node without a workflow still counts as the
    // root.
    l.root = view.workflow.IsEmpty();
    l.flow = !l.root && view.node.IsEmpty();
    // Three months by count, descending, gives months=3&order=count&dir=desc. Names are encoded
    // part by part, since an ampersand in a workflow's name would otherwise start a new parameter.
    l.choices = u"months=" + UrlEncodePart(l.period) + u"&order=" + UrlEncodePart(l.order) +
                u"&dir=" + UrlEncodePart(l.direction);
    l.flowQuery = l.choices + u"&wf=" + UrlEncodePart(view.workflow);
    return l;
}

// The form of the choices, then the way back up the drill-down.
CString StatsChoices(const PageContext& c, const StatView& view, const StatLinks& l) {
    CString html = u"<form method=\"get\" action=\"" + Esc(Link(c, u"/stats")) + u"\"><label>" +
                   Caption(c, WebText::kPeriod) + u" " +
                   Select(c, u"months", StatPeriods(), l.period) + u"</label> " +
                   Select(c, u"order", StatOrders(), l.order) + u" " +
                   Select(c, u"dir", StatDirections(), l.direction);
    // A form sent with GET replaces the query of its action, so the place in the drill-down has to
    // travel in hidden fields. Without them a change of period would jump back to the list of
    // workflows.
    if (!l.root)
        html += u"<input type=\"hidden\" name=\"wf\" value=\"" + Esc(view.workflow) + u"\">";
    if (!l.root && !l.flow)
        html += u"<input type=\"hidden\" name=\"node\" value=\"" + Esc(view.node) + u"\">";
    html += u" <button type=\"submit\">" + Caption(c, WebText::kShow) + u"</button></form>\n";
    // The level on view is plain text and those above it are links: the workflow's name is
    // unlinked over its own steps and links back to them over a step's handlers.
    if (!l.root) {
        html += u"<p>" + Anchor(Link(c, u"/stats", l.choices), Caption(c, WebText::kAllWorkflows)) +
                u" / " +
                (l.flow ? FullWorkflowHtml(view.workflow)
                        : Anchor(Link(c, u"/stats", l.flowQuery), FullWorkflowHtml(view.workflow)) +
                              u" / " + Esc(view.node)) +
                u"</p>\n";
    }
    return html;
}

// A row's title, linked one level down (a handler's: to the tasks the handler handled).
CString StatsRowTitle(const PageContext& c, const StatRow& row, const StatView& view,
                      const StatLinks& l) {
    // A workflow's row names it as people read it; its link keeps the full name.
    const CString title =
        l.root ? FullWorkflowHtml(row.title) : Esc(row.label.IsEmpty() ? row.title : row.label);
    // The links carry row.title even where the label is shown, since the next level needs the name
    // itself and not its readable form.
    if (l.root)
        return Anchor(Link(c, u"/stats", l.choices + u"&wf=" + UrlEncodePart(row.title)), title);
    if (l.flow)
        return Anchor(Link(c, u"/stats", l.flowQuery + u"&node=" + UrlEncodePart(row.title)),
                      title);
    // This link leaves the statistics pages, so it carries the period but drops the order and
    // direction.
    return Anchor(
        Link(c, u"/handled",
             u"months=" + UrlEncodePart(l.period) + u"&wf=" + UrlEncodePart(view.workflow) +
                 u"&node=" + UrlEncodePart(view.node) + u"&user=" + UrlEncodePart(row.title)),
        title);
}

}  // namespace

CString RenderStatsPage(const PageContext& c, const std::vector<StatRow>& rows,
                        const StatView& view) {
    const StatLinks l = StatLinksOf(view);
    CString html = StatsChoices(c, view, l);
    if (rows.empty()) return html + u"<p>" + Caption(c, WebText::kNone) + u"</p>\n";

    const WebText titleCaption =
        l.root ? WebText::kWorkflow : (l.flow ? WebText::kStep : WebText::kHandler);
    // There are five columns; the empty head cells stand over the two bar columns and keep the
    // head in step with the rows.
    html += u"<div class=\"wide\"><table class=\"list stats\"><tr>" +
            HeadCell(Caption(c, titleCaption)) + HeadCell(Caption(c, WebText::kAverageMinutes)) +
            HeadCell(u"") + HeadCell(Caption(c, WebText::kCount)) + HeadCell(u"") + u"</tr>";
    // Both divisors are at least 1, so rows of zeros give empty bars and not a division by zero.
    // The largest time comes with the view, whereas the largest count is found among the rows
    // given.
    const long long full = view.maxTime > 0 ? view.maxTime : 1;
    long long mostCount = 1;
    for (const StatRow& row : rows) mostCount = std::max<long long>(mostCount, row.count);
    // Multiplying before dividing keeps what whole numbers would lose: 2 of 3 gives 200 / 3 = 66,
    // while 2 / 3 first would give 0. The wide type leaves room for the product, and the clamp
    // holds a negative value or an average above the maximum inside the bar.
    for (const StatRow& row : rows) {
        // The bars: the row's average against the largest, its count against the most, in whole
        // per cent.
        const long long timePercent =
            std::clamp<long long>(static_cast<long long>(row.averageMinutes) * 100 / full, 0, 100);
        const long long countPercent =
            std::clamp<long long>(static_cast<long long>(row.count) * 100 / mostCount, 0, 100);
        html += u"<tr>" + Cell(StatsRowTitle(c, row, view, l)) + u"<td class=\"num\">" +
                Num(row.averageMinutes) + u"</td><td class=\"bar\">" +
                BarSvg(u"time", timePercent) + u"</td><td class=\"num\">" + Num(row.count) +
                u"</td><td class=\"bar\">" + BarSvg(u"count", countPercent) + u"</td></tr>";
    }
    return html + u"</table></div>\n";
}

namespace {

// The control's class id, as a form file's object names it ("clsid:...").
constexpr char16_t kControlClassId[] = u"fd961f30-8569-4f95-9d3b-d6acbf46b26c";

// The value of an attribute of one tag's text ("<param name=x value='y'>"), empty when none.
CString AttributeOf(const CString& tag, const CString& name) {
    // The search runs on a lower-case copy so that names match in any case, while the value is cut
    // from the original and keeps its own. Positions from one string are used in the other, so
    // both must have the same length.
    CString lower = tag;
    lower.MakeLower();
    CString wanted = name;
    wanted.MakeLower();
    int at = 0;
    while ((at = lower.Find(wanted, at)) >= 0) {
        // White space must stand before the name. In a tag with classid=x id=y, a search for id
        // first hits the tail of classid, refuses it and goes on to the real one.
        const bool startsName =
            at > 0 && (lower.GetAt(at - 1) == u' ' || lower.GetAt(at - 1) == u'\t' ||
                       lower.GetAt(at - 1) == u'\n' || lower.GetAt(at - 1) == u'\r');
        int p = at + wanted.GetLength();
        // Moved on before either continue below, so a refused hit is not found again and the loop
        // comes to an end.
        at = p;
        if (!startsName) continue;
        while (p < tag.GetLength() && tag.GetAt(p) == u' ') ++p;
        // An equals sign must follow, after spaces if any, so a longer name such as idx is not
        // taken for id.
        if (p >= tag.GetLength() || tag.GetAt(p) != u'=') continue;
        ++p;
        while (p < tag.GetLength() && tag.GetAt(p) == u' ') ++p;
        if (p >= tag.GetLength()) return CString();
        const char16_t quote = tag.GetAt(p);
        if (quote == u'"' || quote == u'\'') {
            // Only the same kind of quote closes the value, so the other kind may stand inside it.
            // With no closing quote the rest of the tag is taken.
            const int close = tag.Find(quote, p + 1);
            return close < 0 ? tag.Mid(p + 1) : tag.Mid(p + 1, close - p - 1);
        }
        // An unquoted value stops at a space or the tag's bracket: width=80 height=20 gives 80 for
        // width.
        int stop = p;
        while (stop < tag.GetLength() && tag.GetAt(stop) != u' ' && tag.GetAt(stop) != u'>') ++stop;
        return tag.Mid(p, stop - p);
    }
    return CString();
}

// Where the tag that starts at `at` ends (its ">", outside quoted values), -1 when it does not.
int TagEnd(const CString& text, int at) {
    // Holds the quote character that is open, or 0 outside a value. A bracket inside quotes, as in
    // value="a>b", is skipped; a quote that never closes makes the result -1.
    char16_t quote = 0;
    for (int i = at; i < text.GetLength(); ++i) {
        const char16_t ch = text.GetAt(i);
        if (quote) {
            if (ch == quote) quote = 0;
        } else if (ch == u'"' || ch == u'\'') {
            quote = ch;
        } else if (ch == u'>') {
            return i;
        }
    }
    return -1;
}

// The stored file without its "<% ... %>" blocks; an unclosed block runs to the end of the file.
CString WithoutServerBlocks(const CString& fileText) {
    CString text;
    int at = 0;
    for (;;) {
        const int open = fileText.Find(u"<%", at);
        if (open < 0) {
            text += fileText.Mid(at);
            break;
        }
        text += fileText.Mid(at, open - at);
        // In "a<% x %>b" the block opens at 1 and closes at 6, so the scan goes on at 8 and the
        // result is "ab". Starting two past the opening keeps its own percent sign from being read
        // as the start of the close.
        const int close = fileText.Find(u"%>", open + 2);
        if (close < 0) break;
        at = close + 2;
    }
    return text;
}

}  // namespace

// Finds the first object element whose class id contains the control's, and reports its span, id
// and bound tables. The offsets fit only the exact string passed in, so a caller must cut that
// same string, as FormFilePage does with its stripped text.
FormControlObject FindFormControlObject(const CString& fileText) {
    FormControlObject object;
    CString lower = fileText;
    lower.MakeLower();
    for (int at = 0; (at = lower.Find(u"<object", at)) >= 0; ++at) {
        const int tagEnd = TagEnd(fileText, at);
        if (tagEnd < 0) break;
        const CString tag = fileText.Mid(at, tagEnd - at + 1);
        CString classId = AttributeOf(tag, u"classid");
        // The constant is in lower case, so the attribute is lowered to match. Searching inside
        // the value allows for a prefix such as "clsid:".
        classId.MakeLower();
        if (classId.Find(kControlClassId) < 0) continue;
        object.found = true;
        object.begin = at;
        object.id = AttributeOf(tag, u"id");
        const int close = lower.Find(u"</object", tagEnd);
        const int closeEnd = close < 0 ? -1 : lower.Find(u'>', close);
        // One past the last character to replace: behind the closing tag, or just behind the
        // opening tag when no complete closing tag follows.
        object.end = closeEnd < 0 ? tagEnd + 1 : closeEnd + 1;
        const int inner = tagEnd + 1;
        // Without a closing tag the inner range is empty and no param is read, or those of later
        // elements could be taken for the control's.
        const int innerEnd = close < 0 ? inner : close;
        for (int p = inner; (p = lower.Find(u"<param", p)) >= 0 && p < innerEnd; ++p) {
            const int end = TagEnd(fileText, p);
            if (end < 0) break;
            const CString param = fileText.Mid(p, end - p + 1);
            // The loop goes on after a match, so the last of several BindTables params counts.
            if (AttributeOf(param, u"name").CompareNoCase(u"BindTables") == 0)
                object.bindTables = AttributeOf(param, u"value");
        }
        break;
    }
    return object;
}

namespace {

// Where the tag that starts with `name` ("<head", "<body") ends, just past its ">"; -1 when the
// text has no such tag.
int AfterTag(const CString& text, const CString& lowerText, const char16_t* name) {
    const CString wanted(name);
    for (int at = 0; (at = lowerText.Find(wanted, at)) >= 0; ++at) {
        const int next = at + wanted.GetLength();
        // "<head>" or "<head class=...>", not "<header".
        if (next < text.GetLength() && text[next] != u'>' && text[next] != u' ' &&
            text[next] != u'\t' && text[next] != u'\n' && text[next] != u'\r')
            continue;
        // A tag that is found but never ends gives -1 too, so callers treat it as missing.
        const int end = TagEnd(text, at);
        return end < 0 ? -1 : end + 1;
    }
    return -1;
}

}  // namespace

CString FormFilePage(const PageContext& c, const CString& fileText, const FormControlStart& start,
                     const FormPageBack& back) {
    // This comes first because quotes and brackets inside a server block would mislead the tag
    // scans, and because the offsets found next must belong to the text that is cut.
    CString text = WithoutServerBlocks(fileText);
    const FormControlObject object = FindFormControlObject(text);
    if (object.found) {
        // A control without an id still needs one, since the same id names the panel and reaches
        // the bootstrap script as data-panel.
        const CString id = object.id.IsEmpty() ? CString(u"Pelto") : object.id;
        // The panel carries what the control starts with; the page's bootstrap (a served script,
        // as every script of the site) reads it, and until the module is ready queues the page's
        // onload, which then runs.
        const auto data = [](const char16_t* name, const CString& value) {
            return u" data-" + CString(name) + u"=\"" + Esc(value) + u"\"";
        };
        const CString panel =
            u"<div id=\"" + Esc(id) + u"\" class=\"tessaron-panel\"" +
            data(u"bridge", Link(c, u"/bridge", u"t=" + CString::FromUtf8(start.ticket))) +
            data(u"language", c.language) +
            data(u"decimal", c.decimal == u',' ? CString(u",") : CString(u".")) +
            data(u"account", c.account) + data(u"bind-tables", start.bindTables) +
            data(u"wf-cat", start.wfCat) + data(u"wf-name", start.wfName) +
            data(u"proc-id", start.procId) + data(u"task-id", start.taskId) +
            u"></div>\n<script src=\"" + Esc(Link(c, u"/formcontrol/tessaron-formcontrol.js")) +
            u"\"></script>\n<script src=\"" + Esc(Link(c, u"/form-page.js")) + u"\" data-panel=\"" +
            Esc(id) + u"\"></script>";
        text = text.Left(object.begin) + panel + text.Mid(object.end);
    }
    // The site around the stored page, whose own markup stays as it is: the form page's
    // stylesheet (the site's look for the header, the panel and the dialogs) before the page's
    // own styles, and the site's header with the way back at the top of its body.
    CString lower = text;
    // Taken after the swap, because the panel shifts everything behind it and earlier offsets no
    // longer fit.
    lower.MakeLower();
    const CString head =
        u"<meta name=\"viewport\" content=\"width=device-width, initial-scale=1\">"
        u"<link rel=\"stylesheet\" href=\"" +
        Esc(Link(c, u"/form.css")) + u"\"><link rel=\"icon\" href=\"" +
        Esc(Link(c, u"/favicon.ico")) + u"\">";
    CString top = SiteHeader(c);
    if (!back.href.IsEmpty())
        top += u"<nav class=\"back\">" + Anchor(back.href, u"&larr; " + Caption(c, back.caption)) +
               u"</nav>\n";
    // The place for the site's links falls back from just inside the head to just inside the html
    // tag, and then to the very start of the text.
    int headAt = AfterTag(text, lower, u"<head");
    if (headAt < 0) headAt = AfterTag(text, lower, u"<html");
    if (headAt < 0) headAt = 0;
    int bodyAt = AfterTag(text, lower, u"<body");
    // Without a body tag bodyAt is -1. Raising it to headAt puts the site's header right behind
    // the inserted links and keeps the length given to Mid from going negative.
    if (bodyAt < headAt) bodyAt = headAt;
    // For "<html><head><title>t</title></head><body>x" headAt is 12 and bodyAt 41: the links go
    // before the title, the header before the x, and the stored text between them is unchanged.
    return text.Left(headAt) + head + text.Mid(headAt, bodyAt - headAt) + top + text.Mid(bodyAt);
}

}  // namespace tessaron::web
