#include "web/server/WebPages.h"

#include <algorithm>

#include "platform/time/FormatDateTime.h"
#include "web/pageobjects/NavigateBar.h"
#include "web/pageobjects/WebText.h"

namespace tessaron::web {
namespace {

using client::CAction;
using client::CProc;
using client::CProcs;
using client::CTask;
using client::CTasks;
using client::CUser;

CString H(const CString& text) {
    return HtmlEscape(text);
}

CString T(const PageContext& c, WebText id) {
    return HtmlEscape(Text(c.language, id));
}

CString Num(long long n) {
    return CString::FromUtf8(std::to_string(n));
}

CString Cell(const CString& html) {
    return u"<td>" + html + u"</td>";
}

CString HeadCell(const CString& html) {
    return u"<th>" + html + u"</th>";
}

CString Anchor(const CString& href, const CString& captionHtml) {
    return u"<a href=\"" + H(href) + u"\">" + captionHtml + u"</a>";
}

CString TaskStatusText(const PageContext& c, const CTask& task) {
    if (task.IsStop()) return Text(c.language, WebText::kStopped);
    if (task.IsSuspend()) return Text(c.language, WebText::kSuspended);
    if (task.IsFinished()) {
        if (task.IsApproved()) return Text(c.language, WebText::kApproved);
        if (task.IsRejected()) return Text(c.language, WebText::kRejected);
        return Text(c.language, WebText::kFinished);
    }
    return Text(c.language, WebText::kOpen);
}

CString TaskName(const CTask& task) {
    return task.TASK_Name.IsEmpty() ? task.TASK_WfName : task.TASK_Name;
}

CString ProcessLink(const PageContext& c, LONG stepId) {
    return Link(c, u"/bin/process/default.asp", u"pid=" + Num(stepId));
}

CString DetailLink(const PageContext& c, LONG taskId) {
    return Link(c, u"/bin/detail/default.asp", u"tid=" + Num(taskId));
}

// A stored form, opened for the step or the task the query names (the tier serves no form
// without one).
CString FormLink(const PageContext& c, const CString& formFile, const CString& query) {
    return Link(c, u"/forms/" + UrlEncodePart(formFile), query);
}

// A horizontal bar of `percent` (0..100) of the cell's width, drawn inline.
CString BarSvg(const char16_t* kind, long long percent) {
    return u"<svg class=\"bar\" viewBox=\"0 0 100 12\" preserveAspectRatio=\"none\" "
           u"aria-hidden=\"true\"><rect class=\"back\" width=\"100\" height=\"12\"/><rect "
           u"class=\"" +
           CString(kind) + u"\" width=\"" + Num(percent) + u"\" height=\"12\"/></svg>";
}

// The task and its workflow, as a form page's control takes them.
CString FormQuery(const CTask& task) {
    return u"tid=" + Num(task.TASK_ID) + u"&wfcat=" + UrlEncodePart(task.TASK_WfCat) + u"&wfname=" +
           UrlEncodePart(task.TASK_WfName);
}

// Where a form binds tables: the notice and the link to the form's page.
CString FormNeeded(const PageContext& c, const CString& formLink) {
    return u"<p class=\"notice\">" + T(c, WebText::kFormNeeded) + u" " +
           Anchor(formLink, T(c, WebText::kForm)) + u"</p>\n";
}

CString TraceLink(const PageContext& c, LONG taskId) {
    return Link(c, u"/bin/trace/default.asp", u"tid=" + Num(taskId));
}

// The steps of a work list: task, step, workflow, received, with the step's link.
CString StepTable(const PageContext& c, const CProcs& steps, int first, int count) {
    if (steps.GetSize() == 0 || count <= 0) return u"<p>" + T(c, WebText::kNone) + u"</p>";
    CString html = u"<div class=\"wide\"><table class=\"list\"><tr>" +
                   HeadCell(T(c, WebText::kStep)) + HeadCell(T(c, WebText::kTask)) +
                   HeadCell(T(c, WebText::kReceived)) + HeadCell(T(c, WebText::kHandler)) +
                   u"</tr>";
    for (int i = first; i < steps.GetSize() && i < first + count; ++i) {
        const CProc& step = steps[i];
        html += u"<tr>" + Cell(Anchor(ProcessLink(c, step.PRC_ID), H(step.PRC_NodeName))) +
                Cell(Anchor(DetailLink(c, step.PRC_TaskID), Num(step.PRC_TaskID))) +
                Cell(H(DateText(step.PRC_RecvTime))) + Cell(H(step.PRC_ProcUser)) + u"</tr>";
    }
    return html + u"</table></div>";
}

CNavigateBar Bar(const PageContext& c, LONG pageSize, LONG curPage, LONG total) {
    CNavigateBar bar;
    bar.SetPageItems(pageSize);
    bar.SetCurPage(curPage);
    bar.SetTotalRecords(total);
    // The bar writes its captions as they stand: escape them here.
    bar.m_strTotalPrefix = T(c, WebText::kTotalPrefix);
    bar.m_strTotalPostfix = T(c, WebText::kTotalPostfix);
    bar.m_strPageNo = T(c, WebText::kPageNo);
    bar.m_strFirst = T(c, WebText::kFirst);
    bar.m_strPrevious = T(c, WebText::kPrevious);
    bar.m_strNext = T(c, WebText::kNext);
    bar.m_strLast = T(c, WebText::kLast);
    return bar;
}

template <class Choice>
CString Select(const PageContext& c, const CString& name, const std::vector<Choice>& list,
               const CString& selected) {
    CString html = u"<select name=\"" + H(name) + u"\">";
    for (const Choice& choice : list) {
        html += u"<option value=\"" + H(choice.key) + u"\"" +
                (selected == choice.key ? CString(u" selected") : CString()) + u">" +
                T(c, choice.caption) + u"</option>";
    }
    return html + u"</select>";
}

CString Checkbox(const CString& name, bool checked, const CString& captionHtml) {
    return u"<label><input type=\"checkbox\" name=\"" + H(name) + u"\" value=\"1\"" +
           (checked ? CString(u" checked") : CString()) + u"> " + captionHtml + u"</label><br>";
}

}  // namespace

CString Link(const PageContext& context, const CString& path, const CString& query) {
    CString link = context.prefix + path;
    if (!query.IsEmpty()) link += u"?" + query;
    return link;
}

CString DateText(const COleDateTime& date) {
    if (date.GetStatus() != COleDateTime::valid || static_cast<DATE>(date) == 0) return CString();
    return FormatDateTime(date, u"%Y-%m-%d %H:%M");
}

CString CsrfField(const PageContext& context) {
    return u"<input type=\"hidden\" name=\"csrf\" value=\"" + H(CString::FromUtf8(context.csrf)) +
           u"\">";
}

CString RenderDocument(const PageContext& c, const CString& title, const CString& body) {
    CString html =
        u"<!DOCTYPE html>\n<html><head><meta charset=\"utf-8\">"
        u"<meta name=\"viewport\" content=\"width=device-width, initial-scale=1\">"
        u"<link rel=\"stylesheet\" href=\"" +
        H(Link(c, u"/style.css")) + u"\"><title>" + H(title) + u" - " + T(c, WebText::kTitle) +
        u"</title></head>\n<body>\n";
    if (c.account.IsEmpty()) {
        // Without a session (the login page, an error before it): one box in the middle.
        return html + u"<main><div class=\"login\"><h1>" + H(title) + u"</h1>\n" + body +
               u"\n</div></main>\n</body></html>\n";
    }
    struct Item {
        const char16_t* path;
        WebText caption;
    };
    static const Item kMenu[] = {
        {u"/", WebText::kWorkList},       {u"/requests", WebText::kMyRequests},
        {u"/tasks", WebText::kTasks},     {u"/start", WebText::kStart},
        {u"/reports", WebText::kReports}, {u"/stats", WebText::kStatistics},
        {u"/groups", WebText::kGroups},   {u"/me", WebText::kMe},
    };
    html += u"<header class=\"top\"><span class=\"brand\">" + T(c, WebText::kTitle) +
            u"</span><nav class=\"menu\">";
    for (const Item& item : kMenu) html += Anchor(Link(c, item.path), T(c, item.caption));
    html += u"</nav><div class=\"account\"><span class=\"user\">" +
            H(c.displayName.IsEmpty() ? c.account : c.displayName) +
            u"</span><form method=\"post\" action=\"" + H(Link(c, u"/logoff")) + u"\">" +
            CsrfField(c) + u"<button type=\"submit\">" + T(c, WebText::kLogoff) +
            u"</button></form></div></header>\n";
    html += u"<main><h1>" + H(title) + u"</h1>\n" + body + u"\n</main>\n</body></html>\n";
    return html;
}

CString RenderLoginBody(const PageContext& c, const std::string& loginToken, const CString& next,
                        const CString& account, const CString& message) {
    CString html;
    if (!message.IsEmpty()) html += u"<p class=\"message\">" + H(message) + u"</p>\n";
    html += u"<form method=\"post\" action=\"" + H(Link(c, u"/login")) + u"\">" +
            u"<input type=\"hidden\" name=\"token\" value=\"" + H(CString::FromUtf8(loginToken)) +
            u"\">" + u"<input type=\"hidden\" name=\"next\" value=\"" + H(next) + u"\">" +
            u"<label>" + T(c, WebText::kAccount) +
            u" <input type=\"text\" name=\"account\" value=\"" + H(account) +
            u"\" autocomplete=\"username\"></label><label>" + T(c, WebText::kPassword) +
            u" <input type=\"password\" name=\"password\" autocomplete=\"current-password\">"
            u"</label>" +
            u"<button type=\"submit\">" + T(c, WebText::kLogin) + u"</button></form>";
    return html;
}

CString RenderLogoffBody(const PageContext& c) {
    return u"<form method=\"post\" action=\"" + H(Link(c, u"/logoff")) + u"\">" + CsrfField(c) +
           u"<button type=\"submit\">" + T(c, WebText::kLogoff) + u"</button></form>";
}

CString RenderErrorBody(const PageContext& c, DWORD code, const CString& text) {
    CString html = u"<p class=\"error\">" + T(c, WebText::kError);
    if (code != 0) {
        CString hex;
        hex.Format(u" 0x%08X", code);
        html += hex;
    }
    return html + u": " + H(text) + u"</p>";
}

CString RenderMessageBody(const CString& text) {
    return u"<p class=\"message\">" + H(text) + u"</p>";
}

CString RenderWorkList(const PageContext& c, const CProcs& pending, const CProcs& shared,
                       const CProcs& sentBack, const PageRequest& request) {
    // The server delivered one page of each list and counted them all.
    struct List {
        WebText caption;
        const CProcs& steps;
        const char16_t* pageParam;
        bool barWhenEmpty;
    };
    const List lists[] = {
        {WebText::kPending, pending, u"CurPage", true},
        {WebText::kShared, shared, u"SharePage", false},
        {WebText::kSentBack, sentBack, u"BackPage", false},
    };
    CString html;
    for (const List& list : lists) {
        html += u"<h2>" + T(c, list.caption) + u"</h2>\n" +
                StepTable(c, list.steps, 0, list.steps.GetSize()) + u"\n";
        if (list.steps.m_nTotalItems <= 0 && !list.barWhenEmpty) continue;
        CNavigateBar bar =
            Bar(c, list.steps.m_nItemsPerPage, list.steps.m_nCurrentPage, list.steps.m_nTotalItems);
        bar.m_strPageParam = list.pageParam;
        html += bar.NavigateText(request) + u"\n";
    }
    return html;
}

CString RenderHandledSteps(const PageContext& c, const CProcs& steps, const HandledView& view,
                           const PageRequest& request) {
    CString html =
        u"<p>" + H(view.workflow) + u" / " + H(view.node) + u" / " + H(view.handler) + u"</p>\n";
    if (steps.GetSize() == 0) {
        html += u"<p>" + T(c, WebText::kNone) + u"</p>\n";
    } else {
        html += u"<div class=\"wide\"><table class=\"list\"><tr>" + HeadCell(T(c, WebText::kTask)) +
                HeadCell(T(c, WebText::kReceived)) + HeadCell(T(c, WebText::kProcessed)) +
                HeadCell(T(c, WebText::kAction)) + HeadCell(T(c, WebText::kMemo)) + u"</tr>";
        for (const CProc& step : steps) {
            html += u"<tr>" + Cell(Anchor(DetailLink(c, step.PRC_TaskID), Num(step.PRC_TaskID))) +
                    Cell(H(DateText(step.PRC_RecvTime))) + Cell(H(DateText(step.PRC_ProcTime))) +
                    Cell(H(step.PRC_SelActName)) + Cell(H(step.PRC_Note)) + u"</tr>";
        }
        html += u"</table></div>\n";
    }
    CNavigateBar bar = Bar(c, steps.m_nItemsPerPage > 0 ? steps.m_nItemsPerPage : 10,
                           steps.m_nCurrentPage, steps.m_nTotalItems < 0 ? 0 : steps.m_nTotalItems);
    return html + bar.NavigateText(request) + u"\n";
}

CString RenderGroupsPage(const PageContext& c, const CString& treeHtml, const CString& group,
                         const client::CUsers* users) {
    CString html = u"<div class=\"tree\">" + treeHtml + u"</div>\n";
    if (group.IsEmpty() || users == nullptr) return html;
    html += u"<h2>" + H(group) + u"</h2>\n";
    if (users->GetSize() == 0) return html + u"<p>" + T(c, WebText::kNone) + u"</p>\n";
    html += u"<div class=\"wide\"><table class=\"list\"><tr>" + HeadCell(T(c, WebText::kAccount)) +
            HeadCell(T(c, WebText::kDisplayName)) + HeadCell(T(c, WebText::kEmail)) +
            HeadCell(T(c, WebText::kTelephone)) + u"</tr>";
    for (const CUser& user : *users) {
        html += u"<tr>" + Cell(H(user.USER_Account)) + Cell(H(user.GetDisplayName())) +
                Cell(H(user.USER_Email)) + Cell(H(user.USER_Tel)) + u"</tr>";
    }
    return html + u"</table></div>\n";
}

const std::vector<TaskListChoice>& TaskListFilters() {
    static const std::vector<TaskListChoice> kFilters = {
        {u"all", u"", WebText::kFilterAll},
        {u"open", u"TASK_Finished = 0", WebText::kFilterOpen},
        {u"finished", u"TASK_Finished = 1", WebText::kFilterFinished},
    };
    return kFilters;
}

const std::vector<TaskListChoice>& TaskListOrders() {
    static const std::vector<TaskListChoice> kOrders = {
        {u"newest", u"", WebText::kOrderNewest},
        {u"oldest", u"TASK_ID ASC", WebText::kOrderOldest},
        {u"name", u"TASK_Name ASC, TASK_ID DESC", WebText::kOrderName},
    };
    return kOrders;
}

const TaskListChoice& FindChoice(const std::vector<TaskListChoice>& choices, const CString& key) {
    for (const TaskListChoice& choice : choices)
        if (key == choice.key) return choice;
    return choices.front();
}

CString RenderTaskList(const PageContext& c, const CTasks& tasks, const CString& route,
                       const CString& filterKey, const CString& orderKey,
                       const PageRequest& request) {
    const CString filter = FindChoice(TaskListFilters(), filterKey).key;
    const CString order = FindChoice(TaskListOrders(), orderKey).key;
    CString html = u"<form method=\"get\" action=\"" + H(Link(c, route)) + u"\">" +
                   Select(c, u"filter", TaskListFilters(), filter) + u" " +
                   Select(c, u"order", TaskListOrders(), order) + u" <button type=\"submit\">" +
                   T(c, WebText::kShow) + u"</button></form>\n";
    if (tasks.GetSize() == 0) {
        html += u"<p>" + T(c, WebText::kNone) + u"</p>\n";
    } else {
        html += u"<div class=\"wide\"><table class=\"list\"><tr>" + HeadCell(T(c, WebText::kTask)) +
                HeadCell(T(c, WebText::kWorkflow)) + HeadCell(T(c, WebText::kInitiator)) +
                HeadCell(T(c, WebText::kCreated)) + HeadCell(T(c, WebText::kStatus)) +
                HeadCell(T(c, WebText::kTrace)) + u"</tr>";
        for (const CTask& task : tasks) {
            html += u"<tr>" + Cell(Anchor(DetailLink(c, task.TASK_ID), H(TaskName(task)))) +
                    Cell(H(task.TASK_WfCat + u"\\" + task.TASK_WfName)) +
                    Cell(H(task.TASK_Initiator)) + Cell(H(DateText(task.TASK_CreateTime))) +
                    Cell(H(TaskStatusText(c, task))) +
                    Cell(Anchor(TraceLink(c, task.TASK_ID), T(c, WebText::kTrace))) + u"</tr>";
        }
        html += u"</table></div>\n";
    }
    CNavigateBar bar = Bar(c, tasks.m_nItemsPerPage > 0 ? tasks.m_nItemsPerPage : 10,
                           tasks.m_nCurrentPage, tasks.m_nTotalItems < 0 ? 0 : tasks.m_nTotalItems);
    return html + bar.NavigateText(request) + u"\n";
}

CString RenderStartList(const PageContext& c, const std::vector<StartChoice>& choices,
                        const CString& category) {
    if (choices.empty()) return u"<p>" + T(c, WebText::kNoStart) + u"</p>";
    std::vector<const StartChoice*> sorted;
    for (const StartChoice& choice : choices) sorted.push_back(&choice);
    std::stable_sort(sorted.begin(), sorted.end(), [](const StartChoice* a, const StartChoice* b) {
        const int byCategory = a->category.CompareNoCase(b->category);
        return byCategory != 0 ? byCategory < 0 : a->name.CompareNoCase(b->name) < 0;
    });
    // The categories as links; the chosen one, or all, listed below.
    const bool known = std::any_of(sorted.begin(), sorted.end(), [&](const StartChoice* choice) {
        return choice->category.CompareNoCase(category) == 0;
    });
    const auto categoryLink = [&](const CString& name, const CString& captionHtml) {
        const bool current = known ? name.CompareNoCase(category) == 0 : name.IsEmpty();
        return current ? u"<strong>" + captionHtml + u"</strong>"
                       : Anchor(Link(c, u"/start",
                                     name.IsEmpty() ? CString() : u"cat=" + UrlEncodePart(name)),
                                captionHtml);
    };
    CString html =
        u"<p class=\"categories\">" + categoryLink(CString(), T(c, WebText::kAllCategories));
    CString previous;
    for (const StartChoice* choice : sorted) {
        if (choice != sorted.front() && choice->category.CompareNoCase(previous) == 0) continue;
        previous = choice->category;
        html += u" | " + categoryLink(choice->category, H(choice->category));
    }
    html += u"</p>\n";
    previous.Empty();
    bool first = true;
    for (const StartChoice* choice : sorted) {
        if (known && choice->category.CompareNoCase(category) != 0) continue;
        if (first || choice->category.CompareNoCase(previous) != 0)
            html += u"<h2>" + H(choice->category) + u"</h2>\n";
        first = false;
        previous = choice->category;
        if (!choice->formLink.IsEmpty()) {
            html += u"<div class=\"start\"><h3>" + H(choice->name) + u"</h3>" +
                    FormNeeded(c, choice->formLink) + u"</div>\n";
            continue;
        }
        html += u"<form method=\"post\" action=\"" + H(Link(c, u"/start")) +
                u"\" class=\"start\"><h3>" + H(choice->name) + u"</h3>" + CsrfField(c) +
                u"<input type=\"hidden\" name=\"category\" value=\"" + H(choice->category) +
                u"\"><input type=\"hidden\" name=\"workflow\" value=\"" + H(choice->name) +
                u"\"><label>" + T(c, WebText::kMemo) +
                u" <input type=\"text\" name=\"memo\"></label> <label>" + T(c, WebText::kPriority) +
                u" <select name=\"priority\"><option value=\"0\">0</option>"
                u"<option value=\"1\">1</option><option value=\"2\">2</option></select></label> ";
        for (const CString& action : choice->actions) {
            html += u"<button type=\"submit\" name=\"action\" value=\"" + H(action) + u"\">" +
                    H(action) + u"</button> ";
        }
        html += u"</form>\n";
    }
    return html;
}

CString RenderProcessPage(const PageContext& c, const CProc& step, const CTask& task,
                          const std::vector<CAction>& actions, const CString& message,
                          bool formNeeded) {
    CString html;
    if (!message.IsEmpty()) html += u"<p class=\"message\">" + H(message) + u"</p>\n";
    html += u"<div class=\"wide\"><table class=\"record\"><tr>" + HeadCell(T(c, WebText::kTask)) +
            Cell(Anchor(DetailLink(c, task.TASK_ID), H(TaskName(task)))) + u"</tr><tr>" +
            HeadCell(T(c, WebText::kWorkflow)) +
            Cell(H(task.TASK_WfCat + u"\\" + task.TASK_WfName)) + u"</tr><tr>" +
            HeadCell(T(c, WebText::kStep)) + Cell(H(step.PRC_NodeName)) + u"</tr><tr>" +
            HeadCell(T(c, WebText::kHandler)) + Cell(H(step.PRC_ProcUser)) + u"</tr><tr>" +
            HeadCell(T(c, WebText::kReceived)) + Cell(H(DateText(step.PRC_RecvTime))) +
            u"</tr><tr>" + HeadCell(T(c, WebText::kForm)) +
            Cell(step.PRC_FormFile.IsEmpty()
                     ? CString()
                     : Anchor(FormLink(c, step.PRC_FormFile,
                                       u"pid=" + Num(step.PRC_ID) + u"&" + FormQuery(task)),
                              H(step.PRC_FormFile))) +
            u"</tr></table></div>\n";
    const CString action = H(Link(c, u"/bin/process/default.asp", u"pid=" + Num(step.PRC_ID)));
    if (step.PRC_Finished) {
        html += u"<p>" + T(c, WebText::kFinished) + u": " + H(step.PRC_SelActName) + u"</p>\n";
        return html;
    }
    if (step.IsShareProc() && !step.IsGot()) {
        html += u"<form method=\"post\" action=\"" + action + u"\">" + CsrfField(c) +
                u"<button type=\"submit\" name=\"op\" value=\"pickup\">" + T(c, WebText::kPickUp) +
                u"</button></form>\n";
        return html;
    }
    if (formNeeded) {
        html += FormNeeded(c, FormLink(c, step.PRC_FormFile, u"pid=" + Num(step.PRC_ID)));
    } else {
        html += u"<form method=\"post\" action=\"" + action + u"\">" + CsrfField(c) +
                u"<input type=\"hidden\" name=\"op\" value=\"process\"><label>" +
                T(c, WebText::kMemo) + u" <textarea name=\"memo\"></textarea></label><br>";
        for (const CAction& a : actions) {
            html += u"<button type=\"submit\" name=\"action\" value=\"" + H(a.ACT_ActionName) +
                    u"\">" + H(a.ACT_ActionName) + u"</button> ";
        }
        html += u"</form>\n";
    }
    if (step.IsShareProc()) {
        html += u"<form method=\"post\" action=\"" + action + u"\">" + CsrfField(c) +
                u"<button type=\"submit\" name=\"op\" value=\"giveback\">" +
                T(c, WebText::kGiveBack) + u"</button></form>\n";
    }
    return html;
}

CString RenderDetailPage(const PageContext& c, const CTask& task, const CProcs& current,
                         const CString& formFile, bool canDelete) {
    CString html =
        u"<div class=\"wide\"><table class=\"record\"><tr>" + HeadCell(T(c, WebText::kTask)) +
        Cell(Num(task.TASK_ID) + u" " + H(TaskName(task))) + u"</tr><tr>" +
        HeadCell(T(c, WebText::kWorkflow)) + Cell(H(task.TASK_WfCat + u"\\" + task.TASK_WfName)) +
        u"</tr><tr>" + HeadCell(T(c, WebText::kInitiator)) + Cell(H(task.TASK_Initiator)) +
        u"</tr><tr>" + HeadCell(T(c, WebText::kCreated)) + Cell(H(DateText(task.TASK_CreateTime))) +
        u"</tr><tr>" + HeadCell(T(c, WebText::kPriority)) + Cell(Num(task.TASK_Priority)) +
        u"</tr><tr>" + HeadCell(T(c, WebText::kStatus)) + Cell(H(TaskStatusText(c, task))) +
        u"</tr><tr>" + HeadCell(T(c, WebText::kForm)) +
        Cell(formFile.IsEmpty() ? CString()
                                : Anchor(FormLink(c, formFile, FormQuery(task)), H(formFile))) +
        u"</tr></table></div>\n";
    html += u"<p>" + Anchor(TraceLink(c, task.TASK_ID), T(c, WebText::kTrace)) + u"</p>\n";
    html += u"<h2>" + T(c, WebText::kCurrentSteps) + u"</h2>\n" +
            StepTable(c, current, 0, current.GetSize());
    if (canDelete) {
        // Deleting takes a ticked box as well as the button: nothing goes by one slip.
        html += u"\n<form method=\"post\" class=\"danger\" action=\"" +
                H(Link(c, u"/bin/detail/delete", u"tid=" + Num(task.TASK_ID))) + u"\">" +
                CsrfField(c) + u"<label><input type=\"checkbox\" name=\"confirm\" value=\"1\"> " +
                T(c, WebText::kDeleteConfirm) + u"</label> <button type=\"submit\">" +
                T(c, WebText::kDeleteTask) + u"</button></form>\n";
    }
    return html;
}

CString RenderTracePage(const PageContext& c, const CTask& task, const CProcs& steps) {
    CString html = u"<p>" + Anchor(DetailLink(c, task.TASK_ID), H(TaskName(task))) + u"</p>\n";
    html += u"<div class=\"wide\"><table class=\"list\"><tr>" + HeadCell(T(c, WebText::kStep)) +
            HeadCell(T(c, WebText::kHandler)) + HeadCell(T(c, WebText::kReceived)) +
            HeadCell(T(c, WebText::kProcessed)) + HeadCell(T(c, WebText::kAction)) +
            HeadCell(T(c, WebText::kMemo)) + u"</tr>";
    for (const CProc& step : steps) {
        html += u"<tr>" + Cell(H(step.PRC_NodeName)) + Cell(H(step.PRC_ProcUser)) +
                Cell(H(DateText(step.PRC_RecvTime))) +
                Cell(step.PRC_Finished ? H(DateText(step.PRC_ProcTime)) : CString()) +
                Cell(H(step.PRC_SelActName)) + Cell(H(step.PRC_Note)) + u"</tr>";
    }
    return html + u"</table></div>\n";
}

CString RenderReportPage(const CString& title, const CString& dateBar, const CString& period,
                         const CString& rows, const CString& navigate) {
    CString html;
    if (!dateBar.IsEmpty()) html += u"<div class=\"datebar\">" + dateBar + u"</div>\n";
    if (!period.IsEmpty()) html += u"<p class=\"period\">" + H(period) + u"</p>\n";
    html += u"<div class=\"wide\"><table class=\"report\">" + rows + u"</table></div>\n" +
            navigate + u"\n";
    (void)title;
    return html;
}

CString RenderMePage(const PageContext& c, const CUser& user, bool forOther,
                     const CString& message) {
    CString html;
    if (!message.IsEmpty()) html += u"<p class=\"message\">" + H(message) + u"</p>\n";
    const CString action =
        H(Link(c, u"/me", forOther ? u"account=" + UrlEncodePart(user.USER_Account) : CString()));
    const CString accountField =
        u"<input type=\"hidden\" name=\"account\" value=\"" + H(user.USER_Account) + u"\">";
    html += u"<p>" + T(c, WebText::kAccount) + u": " + H(user.USER_Account) + u"<br>" +
            T(c, WebText::kDisplayName) + u": " + H(user.GetDisplayName()) + u"</p>\n";
    html +=
        u"<form method=\"post\" action=\"" + action + u"\">" + CsrfField(c) + accountField +
        u"<input type=\"hidden\" name=\"op\" value=\"flags\">" +
        Checkbox(u"out", user.USER_IsOut != 0, T(c, WebText::kOutOfOffice)) +
        Checkbox(u"postconfirm", user.USER_PostConfirm != 0, T(c, WebText::kConfirmPost)) +
        Checkbox(u"processconfirm", user.USER_ProcessConfirm != 0, T(c, WebText::kConfirmProcess)) +
        Checkbox(u"forwardconfirm", user.USER_ForwardConfirm != 0, T(c, WebText::kConfirmForward)) +
        Checkbox(u"recedeconfirm", user.USER_RecedeConfirm != 0, T(c, WebText::kConfirmRecede)) +
        u"<button type=\"submit\">" + T(c, WebText::kSave) + u"</button></form>\n";
    html += u"<form method=\"post\" action=\"" + action + u"\">" + CsrfField(c) + accountField +
            u"<input type=\"hidden\" name=\"op\" value=\"agent\"><label>" + T(c, WebText::kDeputy) +
            u" <input type=\"text\" name=\"agent\" value=\"" + H(user.USER_Agent) +
            u"\"></label> <button type=\"submit\">" + T(c, WebText::kSave) + u"</button></form>\n";
    html += u"<form method=\"post\" class=\"stacked\" action=\"" + action + u"\">" + CsrfField(c) +
            accountField + u"<input type=\"hidden\" name=\"op\" value=\"password\">";
    if (!forOther) {
        html += u"<label>" + T(c, WebText::kCurrentPassword) +
                u" <input type=\"password\" name=\"current\"></label><br>";
    }
    html += u"<label>" + T(c, WebText::kNewPassword) +
            u" <input type=\"password\" name=\"new\"></label><br><label>" +
            T(c, WebText::kRepeatPassword) +
            u" <input type=\"password\" name=\"repeat\"></label><br><button type=\"submit\">" +
            T(c, WebText::kSave) + u"</button></form>\n";
    return html;
}

CString RenderPublicAddressForm(const PageContext& c, const CString& url) {
    return u"<form method=\"post\" action=\"" + H(Link(c, u"/admin/baseurl")) + u"\">" +
           CsrfField(c) + u"<label>" + T(c, WebText::kPublicAddress) +
           u" <input type=\"url\" name=\"url\" value=\"" + H(url) +
           u"\"></label> <button type=\"submit\">" + T(c, WebText::kSave) + u"</button></form>\n";
}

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

const std::vector<StatChoice>& StatDirections() {
    static const std::vector<StatChoice> directions = {
        {u"asc", 1, WebText::kAscending},
        {u"desc", 0, WebText::kDescending},
    };
    return directions;
}

const StatChoice& FindStatChoice(const std::vector<StatChoice>& choices, const CString& key) {
    for (const StatChoice& choice : choices)
        if (key == choice.key) return choice;
    return choices.front();
}

CString RenderStatsPage(const PageContext& c, const std::vector<StatRow>& rows,
                        const StatView& view) {
    const CString period = FindStatChoice(StatPeriods(), view.periodKey).key;
    const CString order = FindStatChoice(StatOrders(), view.orderKey).key;
    const CString direction = FindStatChoice(StatDirections(), view.directionKey).key;
    const bool root = view.workflow.IsEmpty();
    const bool flow = !root && view.node.IsEmpty();
    // The choices travel with every link, so a drill-down keeps them.
    const CString choices = u"months=" + UrlEncodePart(period) + u"&order=" + UrlEncodePart(order) +
                            u"&dir=" + UrlEncodePart(direction);
    const CString flowQuery = choices + u"&wf=" + UrlEncodePart(view.workflow);

    CString html = u"<form method=\"get\" action=\"" + H(Link(c, u"/stats")) + u"\"><label>" +
                   T(c, WebText::kPeriod) + u" " + Select(c, u"months", StatPeriods(), period) +
                   u"</label> " + Select(c, u"order", StatOrders(), order) + u" " +
                   Select(c, u"dir", StatDirections(), direction);
    if (!root) html += u"<input type=\"hidden\" name=\"wf\" value=\"" + H(view.workflow) + u"\">";
    if (!root && !flow)
        html += u"<input type=\"hidden\" name=\"node\" value=\"" + H(view.node) + u"\">";
    html += u" <button type=\"submit\">" + T(c, WebText::kShow) + u"</button></form>\n";
    if (!root) {
        html += u"<p>" + Anchor(Link(c, u"/stats", choices), T(c, WebText::kAllWorkflows)) +
                u" / " +
                (flow ? H(view.workflow)
                      : Anchor(Link(c, u"/stats", flowQuery), H(view.workflow)) + u" / " +
                            H(view.node)) +
                u"</p>\n";
    }
    if (rows.empty()) return html + u"<p>" + T(c, WebText::kNone) + u"</p>\n";

    const WebText titleCaption =
        root ? WebText::kWorkflow : (flow ? WebText::kStep : WebText::kHandler);
    html += u"<div class=\"wide\"><table class=\"list stats\"><tr>" + HeadCell(T(c, titleCaption)) +
            HeadCell(T(c, WebText::kAverageMinutes)) + HeadCell(u"") +
            HeadCell(T(c, WebText::kCount)) + HeadCell(u"") + u"</tr>";
    const long long full = view.maxTime > 0 ? view.maxTime : 1;
    long long mostCount = 1;
    for (const StatRow& row : rows) mostCount = std::max<long long>(mostCount, row.count);
    for (const StatRow& row : rows) {
        CString title = H(row.title);
        if (root) {
            title = Anchor(Link(c, u"/stats", choices + u"&wf=" + UrlEncodePart(row.title)), title);
        } else if (flow) {
            title =
                Anchor(Link(c, u"/stats", flowQuery + u"&node=" + UrlEncodePart(row.title)), title);
        } else {
            title =
                Anchor(Link(c, u"/handled",
                            u"months=" + UrlEncodePart(period) + u"&wf=" +
                                UrlEncodePart(view.workflow) + u"&node=" +
                                UrlEncodePart(view.node) + u"&user=" + UrlEncodePart(row.title)),
                       title);
        }
        // The bars: the row's average against the largest, its count against the most, in whole
        // per cent.
        const long long timePercent =
            std::clamp<long long>(static_cast<long long>(row.averageMinutes) * 100 / full, 0, 100);
        const long long countPercent =
            std::clamp<long long>(static_cast<long long>(row.count) * 100 / mostCount, 0, 100);
        html += u"<tr>" + Cell(title) + u"<td class=\"num\">" + Num(row.averageMinutes) +
                u"</td><td class=\"bar\">" + BarSvg(u"time", timePercent) +
                u"</td><td class=\"num\">" + Num(row.count) + u"</td><td class=\"bar\">" +
                BarSvg(u"count", countPercent) + u"</td></tr>";
    }
    return html + u"</table></div>\n";
}

namespace {

// The control's class id, as a form file's object names it ("clsid:...").
constexpr char16_t kControlClassId[] = u"fd961f30-8569-4f95-9d3b-d6acbf46b26c";

// The value of an attribute of one tag's text ("<param name=x value='y'>"), empty when none.
CString AttributeOf(const CString& tag, const CString& name) {
    CString lower = tag;
    lower.MakeLower();
    CString wanted = name;
    wanted.MakeLower();
    int at = 0;
    while ((at = lower.Find(wanted, at)) >= 0) {
        const bool startsName =
            at > 0 && (lower.GetAt(at - 1) == u' ' || lower.GetAt(at - 1) == u'\t' ||
                       lower.GetAt(at - 1) == u'\n' || lower.GetAt(at - 1) == u'\r');
        int p = at + wanted.GetLength();
        at = p;
        if (!startsName) continue;
        while (p < tag.GetLength() && tag.GetAt(p) == u' ') ++p;
        if (p >= tag.GetLength() || tag.GetAt(p) != u'=') continue;
        ++p;
        while (p < tag.GetLength() && tag.GetAt(p) == u' ') ++p;
        if (p >= tag.GetLength()) return CString();
        const char16_t quote = tag.GetAt(p);
        if (quote == u'"' || quote == u'\'') {
            const int close = tag.Find(quote, p + 1);
            return close < 0 ? tag.Mid(p + 1) : tag.Mid(p + 1, close - p - 1);
        }
        int stop = p;
        while (stop < tag.GetLength() && tag.GetAt(stop) != u' ' && tag.GetAt(stop) != u'>') ++stop;
        return tag.Mid(p, stop - p);
    }
    return CString();
}

// Where the tag that starts at `at` ends (its ">", outside quoted values), -1 when it does not.
int TagEnd(const CString& text, int at) {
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

// A text as a JavaScript string literal that is safe inside a script element.
CString JsString(const CString& text) {
    CString out = u"\"";
    for (int i = 0; i < text.GetLength(); ++i) {
        const char16_t ch = text.GetAt(i);
        if (ch < 0x20 || ch == u'"' || ch == u'\\' || ch == u'<' || ch == u'>' || ch == u'&' ||
            ch == u'\'' || ch == 0x2028 || ch == 0x2029) {
            static constexpr char16_t kHex[] = u"0123456789abcdef";
            out += u"\\u";
            for (int shift = 12; shift >= 0; shift -= 4) out += kHex[(ch >> shift) & 0xF];
        } else {
            out += ch;
        }
    }
    return out + u"\"";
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
        const int close = fileText.Find(u"%>", open + 2);
        if (close < 0) break;
        at = close + 2;
    }
    return text;
}

}  // namespace

FormControlObject FindFormControlObject(const CString& fileText) {
    FormControlObject object;
    CString lower = fileText;
    lower.MakeLower();
    for (int at = 0; (at = lower.Find(u"<object", at)) >= 0; ++at) {
        const int tagEnd = TagEnd(fileText, at);
        if (tagEnd < 0) break;
        const CString tag = fileText.Mid(at, tagEnd - at + 1);
        CString classId = AttributeOf(tag, u"classid");
        classId.MakeLower();
        if (classId.Find(kControlClassId) < 0) continue;
        object.found = true;
        object.begin = at;
        object.id = AttributeOf(tag, u"id");
        const int close = lower.Find(u"</object", tagEnd);
        const int closeEnd = close < 0 ? -1 : lower.Find(u'>', close);
        object.end = closeEnd < 0 ? tagEnd + 1 : closeEnd + 1;
        const int inner = tagEnd + 1;
        const int innerEnd = close < 0 ? inner : close;
        for (int p = inner; (p = lower.Find(u"<param", p)) >= 0 && p < innerEnd; ++p) {
            const int end = TagEnd(fileText, p);
            if (end < 0) break;
            const CString param = fileText.Mid(p, end - p + 1);
            if (AttributeOf(param, u"name").CompareNoCase(u"BindTables") == 0)
                object.bindTables = AttributeOf(param, u"value");
        }
        break;
    }
    return object;
}

CString FormFilePage(const PageContext& c, const CString& fileText, const FormControlStart& start) {
    const CString text = WithoutServerBlocks(fileText);
    const FormControlObject object = FindFormControlObject(text);
    if (!object.found) return text;
    const CString id = object.id.IsEmpty() ? CString(u"Pelto") : object.id;
    // Until the module is ready the panel's methods queue the page's onload, which then runs.
    const CString bootstrap =
        u"<div id=\"" + H(id) + u"\" class=\"tessaron-panel\"></div>\n<script src=\"" +
        H(Link(c, u"/formcontrol/tessaron-formcontrol.js")) +
        u"\"></script>\n<script>\n(function () {\n  var id = " + JsString(id) +
        u";\n  var panel = document.getElementById(id);\n  var waiting = false;\n"
        u"  panel.onload = function () { waiting = true; };\n"
        u"  panel.onchange = panel.onbeforechange = panel.onmouseclick = function () {};\n"
        u"  var scheme = location.protocol === \"https:\" ? \"wss://\" : \"ws://\";\n"
        u"  TessaronFormControl().then(function (m) {\n"
        u"    m.attach(id, {bridge: scheme + location.host + " +
        JsString(Link(c, u"/bridge", u"t=" + CString::FromUtf8(start.ticket))) +
        u",\n      language: " + JsString(c.language) + u", account: " + JsString(c.account) +
        u",\n      BindTables: " + JsString(start.bindTables) + u", WfCat: " +
        JsString(start.wfCat) + u", WfName: " + JsString(start.wfName) + u",\n      ProcID: " +
        JsString(start.procId) + u", TaskID: " + JsString(start.taskId) +
        u"});\n    if (waiting) panel.onload();\n  });\n})();\n</script>";
    return text.Left(object.begin) + bootstrap + text.Mid(object.end);
}

}  // namespace tessaron::web
