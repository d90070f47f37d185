/*
 * Builds the HTML bodies of the workflow pages: the work list, task lists, the start page, the
 * page of one step, and a task's detail and trace. Each Render function takes records its caller
 * has loaded and returns markup as a string; the only lasting state is the two constant choice
 * tables. The small helpers before them make links, labels and tables that several pages share.
 * Text from records is escaped with Esc while the markup is put together, so cells, captions and
 * facts are HTML by the time they reach ListTable or RecordTable. Links are handed to Anchor and
 * ButtonLink as plain addresses, and escaped here only where a form's action is written out.
 */
#include "web/server/WorkPages.h"

#include <algorithm>

#include "web/pageobjects/NavigateBar.h"
#include "web/pageobjects/WebText.h"
#include "web/server/PageParts.h"

namespace tessaron::web {
namespace {

using client::CAction;
using client::CProc;
using client::CProcs;
using client::CTask;
using client::CTasks;
using namespace parts;

// The order of the tests decides which word wins: a task that is both stopped and finished reads
// as stopped. The result is plain text, so callers escape it before it goes into a cell.
CString TaskStatusText(const PageContext& c, const CTask& task) {
    if (task.IsStop()) return Text(c.language, WebText::kStopped);
    if (task.IsSuspend()) return Text(c.language, WebText::kSuspended);
    // A finished task shows its outcome where it has one; one neither approved nor rejected is
    // merely finished.
    if (task.IsFinished()) {
        if (task.IsApproved()) return Text(c.language, WebText::kApproved);
        if (task.IsRejected()) return Text(c.language, WebText::kRejected);
        return Text(c.language, WebText::kFinished);
    }
    return Text(c.language, WebText::kOpen);
}

// A task as a list names it: its number, and its own name where it has one beside its
// workflow's (a numbered request, "Purchase request PR-0012").
CString TaskLabel(LONG taskId, const CTask* task) {
    // The result is HTML with the name already escaped, so callers must not escape it again. A
    // null `task` is allowed and leaves the number alone, as "#12".
    CString html = u"#" + Num(taskId);
    if (task != nullptr && !task->TASK_Name.IsEmpty() && task->TASK_Name != task->TASK_WfName)
        html += u" " + Esc(task->TASK_Name);
    return html;
}

// Here `pid` carries a step's number, while `tid` in the trace and form links carries a task's;
// the two must not be swapped.
CString ProcessLink(const PageContext& c, LONG stepId) {
    return Link(c, u"/bin/process/default.asp", u"pid=" + Num(stepId));
}

CString TraceLink(const PageContext& c, LONG taskId) {
    return Link(c, u"/bin/trace/default.asp", u"tid=" + Num(taskId));
}

// A stored form, opened for the step or the task the query names (the tier serves no form
// without one).
CString FormLink(const PageContext& c, const CString& formFile, const CString& query) {
    // Only the file name is encoded here. The query is passed on as it is, so whoever builds it
    // must have encoded its values, as FormQuery does.
    return Link(c, u"/forms/" + UrlEncodePart(formFile), query);
}

// The task and its workflow, as a form page's control takes them.
CString FormQuery(const CTask& task) {
    // The category and the name are encoded one by one before they are joined, because an "&" or
    // "=" inside either would otherwise be read as part of the query's own structure.
    return u"tid=" + Num(task.TASK_ID) + u"&wfcat=" + UrlEncodePart(task.TASK_WfCat) + u"&wfname=" +
           UrlEncodePart(task.TASK_WfName);
}

// The steps of one work list: step, task, workflow, initiator, received, priority.
CString StepList(const PageContext& c, const CProcs& steps, const PageBook& book) {
    std::vector<std::vector<CString>> rows;
    for (const CProc& step : steps) {
        // The book may have no task for the step. The cells drawn from the task are then left
        // empty rather than dropped, so the row still has six cells and each stays under its
        // heading.
        const CTask* task = book.Task(step.PRC_TaskID);
        rows.push_back({
            Anchor(ProcessLink(c, step.PRC_ID), Esc(step.PRC_NodeName)),
            Anchor(DetailLink(c, step.PRC_TaskID), TaskLabel(step.PRC_TaskID, task)),
            task ? WorkflowHtml(task->TASK_WfCat, task->TASK_WfName) : CString(),
            task ? Esc(book.NameOf(task->TASK_Initiator)) : CString(),
            Esc(DateText(step.PRC_RecvTime)),
            task ? PriorityHtml(c, task->TASK_Priority) : CString(),
        });
    }
    // The headings follow the order of the cells above; a column added or moved in one has to
    // change in the other too.
    return ListTable({Caption(c, WebText::kStep), Caption(c, WebText::kTask),
                      Caption(c, WebText::kWorkflow), Caption(c, WebText::kInitiator),
                      Caption(c, WebText::kReceived), Caption(c, WebText::kPriority)},
                     rows);
}

// The current steps of a task: step, handler, received.
CString CurrentSteps(const PageContext& c, const CProcs& steps, const PageBook& book) {
    // Unlike StepList, this names no task, as the page it stands on is about one task already; it
    // shows who holds each step instead.
    std::vector<std::vector<CString>> rows;
    for (const CProc& step : steps) {
        rows.push_back({Anchor(ProcessLink(c, step.PRC_ID), Esc(step.PRC_NodeName)),
                        Esc(book.NameOf(step.PRC_ProcUser)), Esc(DateText(step.PRC_RecvTime))});
    }
    return ListTable(
        {Caption(c, WebText::kStep), Caption(c, WebText::kHandler), Caption(c, WebText::kReceived)},
        rows);
}

}  // namespace

// Draws the three lists in one loop, each with its heading, its table and its own pager. A list
// without steps keeps its heading, so the page has the same three parts whatever is waiting.
CString RenderWorkList(const PageContext& c, const CProcs& pending, const CProcs& shared,
                       const CProcs& sentBack, const PageBook& book, const PageRequest& request) {
    // The server delivered one page of each list and counted them all.
    struct List {
        WebText caption;
        // Refers to the caller's list without copying it, which is enough since the table lives no
        // longer than this call.
        const CProcs& steps;
        // The query parameter that holds this list's page number.
        const char16_t* pageParam;
        WebText empty;
    };
    const List lists[] = {
        {WebText::kPending, pending, u"CurPage", WebText::kNothingPending},
        {WebText::kShared, shared, u"SharePage", WebText::kNone},
        {WebText::kSentBack, sentBack, u"BackPage", WebText::kNone},
    };
    CString html;
    for (const List& list : lists) {
        html += u"<h2>" + Caption(c, list.caption) + u"</h2>\n";
        // An empty list gets its short text and skips both the table and the pager.
        if (list.steps.GetSize() == 0) {
            html += Empty(Caption(c, list.empty)) + u"\n";
            continue;
        }
        html += StepList(c, list.steps, book) + u"\n";
        CNavigateBar bar = ListPager(c, list.steps);
        // The three bars are drawn from the same request, so each needs a parameter of its own to
        // keep their page numbers apart. It has to be set before NavigateText writes the links.
        bar.m_strPageParam = list.pageParam;
        html += bar.NavigateText(request) + u"\n";
    }
    return html;
}

// Each entry has the key used in the query, the condition it stands for and its caption. A request
// names an entry by key, and the condition is taken from this table. The first entry is also the
// default, because FindChoice falls back to it.
const std::vector<TaskListChoice>& TaskListFilters() {
    static const std::vector<TaskListChoice> kFilters = {
        {u"all", u"", WebText::kFilterAll},
        {u"open", u"TASK_Finished = 0", WebText::kFilterOpen},
        {u"finished", u"TASK_Finished = 1", WebText::kFilterFinished},
    };
    return kFilters;
}

// Laid out like the filters, with the first entry again the default. Ordering by name adds the
// task's number, so tasks of the same name still have a definite order, the highest number first.
const std::vector<TaskListChoice>& TaskListOrders() {
    static const std::vector<TaskListChoice> kOrders = {
        {u"newest", u"", WebText::kOrderNewest},
        {u"oldest", u"TASK_ID ASC", WebText::kOrderOldest},
        {u"name", u"TASK_Name ASC, TASK_ID DESC", WebText::kOrderName},
    };
    return kOrders;
}

// An empty or unknown key gives the first choice, so `choices` must hold at least one. The
// reference returned points into `choices` and is good only as long as that vector is; the two
// tables above are static and last for the whole run.
const TaskListChoice& FindChoice(const std::vector<TaskListChoice>& choices, const CString& key) {
    for (const TaskListChoice& choice : choices)
        if (key == choice.key) return choice;
    return choices.front();
}

// Shows the tasks as they are given: the keys only preselect the two boxes, and the filtering and
// ordering must already have been done. The form is sent with GET to the bare route, so the new
// choice appears in the address and the page number of the old list is not carried along.
CString RenderTaskList(const PageContext& c, const CTasks& tasks, const PageBook& book,
                       const CString& route, const CString& filterKey, const CString& orderKey,
                       const PageRequest& request, WebText emptyText) {
    // Going through FindChoice turns an unknown key into the default one: filter=xyz shows "all"
    // as selected.
    const CString filter = FindChoice(TaskListFilters(), filterKey).key;
    const CString order = FindChoice(TaskListOrders(), orderKey).key;
    CString html = u"<form method=\"get\" class=\"choices\" action=\"" + Esc(Link(c, route)) +
                   u"\">" + Select(c, u"filter", TaskListFilters(), filter) + u" " +
                   Select(c, u"order", TaskListOrders(), order) + u" <button type=\"submit\">" +
                   Caption(c, WebText::kShow) + u"</button></form>\n";
    // The form is kept above the empty text, so a reader whose filter matches nothing can still
    // choose another.
    if (tasks.GetSize() == 0) return html + Empty(Caption(c, emptyText)) + u"\n";
    std::vector<std::vector<CString>> rows;
    for (const CTask& task : tasks) {
        rows.push_back({Anchor(DetailLink(c, task.TASK_ID), TaskLabel(task.TASK_ID, &task)),
                        WorkflowHtml(task.TASK_WfCat, task.TASK_WfName),
                        Esc(book.NameOf(task.TASK_Initiator)), Esc(DateText(task.TASK_CreateTime)),
                        Esc(TaskStatusText(c, task)),
                        Anchor(TraceLink(c, task.TASK_ID), Caption(c, WebText::kTrace))});
    }
    html += ListTable({Caption(c, WebText::kTask), Caption(c, WebText::kWorkflow),
                       Caption(c, WebText::kInitiator), Caption(c, WebText::kCreated),
                       Caption(c, WebText::kStatus), Caption(c, WebText::kTrace)},
                      rows) +
            u"\n";
    const CNavigateBar bar = ListPager(c, tasks);
    return html + bar.NavigateText(request) + u"\n";
}

namespace {

// The categories as links, all of them first; the chosen one (`known`), or all, in bold.
CString StartCategoryLinks(const PageContext& c, const std::vector<const StartChoice*>& sorted,
                           const CString& category, bool known) {
    // Takes the name as plain text, for comparing and for the query, but the caption as HTML. An
    // empty name stands for all categories and gives a link without a query.
    const auto categoryLink = [&](const CString& name, const CString& captionHtml) {
        // With no known category chosen, the entry for all is the current one; otherwise it is the
        // entry whose name matches, whatever the case.
        const bool current = known ? name.CompareNoCase(category) == 0 : name.IsEmpty();
        return current ? u"<strong>" + captionHtml + u"</strong>"
                       : Anchor(Link(c, u"/start",
                                     name.IsEmpty() ? CString() : u"cat=" + UrlEncodePart(name)),
                                captionHtml);
    };
    CString html =
        u"<p class=\"categories\">" + categoryLink(CString(), Caption(c, WebText::kAllCategories));
    CString previous;
    for (const StartChoice* choice : sorted) {
        // Comparing with the entry before is enough only because the list is sorted by category.
        // "HR", "hr" and "Sales" give two links, the first spelt as it comes first. The front
        // entry is exempt, since `previous` starts empty and a workflow without a category would
        // otherwise look like a repeat.
        if (choice != sorted.front() && choice->category.CompareNoCase(previous) == 0) continue;
        previous = choice->category;
        html += u" | " + categoryLink(choice->category, Esc(choice->category));
    }
    return html + u"</p>\n";
}

// One workflow to start: its form's page as a button where a form starts it, else a form with
// the memo, the priority and a button per action.
CString StartSection(const PageContext& c, const StartChoice& choice) {
    // A workflow with a form link gets no memo, priority or action buttons here, as it is started
    // from the form's page.
    if (!choice.formLink.IsEmpty()) {
        return u"<section class=\"start\"><h3>" + Esc(choice.name) + u"</h3><p class=\"hint\">" +
               Caption(c, WebText::kStartedOnForm) + u"</p>" +
               ButtonLink(choice.formLink, Caption(c, WebText::kFillInForm)) + u"</section>\n";
    }
    // The category and the workflow travel as hidden fields, since every section posts to the same
    // address and they tell which workflow is meant.
    CString html = u"<section class=\"start\"><h3>" + Esc(choice.name) +
                   u"</h3><form method=\"post\" action=\"" + Esc(Link(c, u"/start")) + u"\">" +
                   CsrfField(c) + u"<input type=\"hidden\" name=\"category\" value=\"" +
                   Esc(choice.category) + u"\"><input type=\"hidden\" name=\"workflow\" value=\"" +
                   Esc(choice.name) + u"\"><label>" + Caption(c, WebText::kMemo) +
                   u" <input type=\"text\" name=\"memo\"></label> <label>" +
                   Caption(c, WebText::kPriority) + u" <select name=\"priority\">";
    // The number is what gets posted; the words for it are only shown, and follow the page's
    // language.
    for (LONG priority = 0; priority <= 2; ++priority) {
        html += u"<option value=\"" + Num(priority) + u"\">" +
                Esc(PriorityText(c.language, priority)) + u"</option>";
    }
    html += u"</select></label><div class=\"actions\">";
    // All the buttons share the name "action", and a browser sends only the pressed one's value,
    // which tells the receiver what was chosen.
    for (const CString& action : choice.actions) {
        html += u"<button type=\"submit\" name=\"action\" value=\"" + Esc(action) + u"\">" +
                Esc(action) + u"</button> ";
    }
    return html + u"</div></form></section>\n";
}

}  // namespace

// Sorts the workflows first, then writes the category links and the sections from that one order.
// Both find a new category by looking at the entry before, so neither works on an unsorted list.
CString RenderStartList(const PageContext& c, const std::vector<StartChoice>& choices,
                        const CString& category) {
    if (choices.empty()) return Empty(Caption(c, WebText::kNoStart));
    // Pointers into the caller's vector, so that sorting moves no StartChoice and leaves the
    // caller's order alone.
    std::vector<const StartChoice*> sorted;
    for (const StartChoice& choice : choices) sorted.push_back(&choice);
    // By category, then by name, both ignoring case as the grouping below does. Entries equal in
    // both keep the order they were given in.
    std::stable_sort(sorted.begin(), sorted.end(), [](const StartChoice* a, const StartChoice* b) {
        const int byCategory = a->category.CompareNoCase(b->category);
        return byCategory != 0 ? byCategory < 0 : a->name.CompareNoCase(b->name) < 0;
    });
    // The categories as links; the chosen one, or all, listed below.
    const bool known = std::any_of(sorted.begin(), sorted.end(), [&](const StartChoice* choice) {
        // A category that no workflow has leaves `known` false, and the page then lists everything
        // instead of nothing.
        return choice->category.CompareNoCase(category) == 0;
    });
    CString html = StartCategoryLinks(c, sorted, category, known);
    CString previous;
    // True until a section is written, and so also tells whether a group's div is open. `previous`
    // alone could not tell, being empty at the start just as a missing category is.
    bool first = true;
    for (const StartChoice* choice : sorted) {
        if (known && choice->category.CompareNoCase(category) != 0) continue;
        if (first || choice->category.CompareNoCase(previous) != 0) {
            // Closes the group before the next heading. With HR and Sales, HR only opens a div,
            // Sales closes that one and opens its own, and the line after the loop closes the
            // last.
            if (!first) html += u"</div>\n";
            html += u"<h2>" + Esc(choice->category) + u"</h2>\n<div class=\"starts\">\n";
        }
        first = false;
        previous = choice->category;
        html += StartSection(c, *choice);
    }
    if (!first) html += u"</div>\n";
    return html;
}

// Gives an empty string when there is no data, heading included, so callers can append the result
// without a test.
CString RenderTaskData(const PageContext& c, const TaskDataView& data) {
    if (data.IsEmpty()) return CString();
    CString html = u"<h2>" + Caption(c, WebText::kSubmittedData) + u"</h2>\n";
    if (!data.fields.empty()) {
        std::vector<std::pair<CString, CString>> rows;
        for (const DataField& field : data.fields) {
            // An empty value shows a dash, so that the row visibly has no answer. The dash is
            // markup and must not go through Esc, unlike a real value.
            rows.emplace_back(Esc(field.label), field.value.IsEmpty()
                                                    ? CString(u"<span class=\"cat\">&ndash;</span>")
                                                    : Esc(field.value));
        }
        html += RecordTable(rows) + u"\n";
    }
    for (const DataGrid& grid : data.grids) {
        std::vector<CString> headings;
        for (const CString& column : grid.columns) headings.push_back(Esc(column));
        std::vector<std::vector<CString>> rows;
        // Values are matched to the headings by position alone; nothing here fills up or cuts a
        // line of another length.
        for (const std::vector<CString>& line : grid.rows) {
            std::vector<CString> cells;
            for (const CString& value : line) cells.push_back(Esc(value));
            rows.push_back(std::move(cells));
        }
        html += u"<h3>" + Esc(grid.title) + u"</h3>\n" + ListTable(headings, rows) + u"\n";
    }
    return html;
}

// Shows the message, the facts and the submitted data for every step, then what can be done with
// it. That depends on its state, tested in this order: finished, shared but not yet picked up,
// done on a form, or done with the buttons here.
CString RenderProcessPage(const PageContext& c, const CProc& step, const CTask& task,
                          const std::vector<CAction>& actions, const PageMessage& message,
                          bool formNeeded, const PageBook& book, const TaskDataView& data,
                          const CString& initiatorMemo) {
    CString html = RenderMessageBody(message);
    if (!html.IsEmpty()) html += u"\n";
    // Stays empty for a step without a form file, which leaves the form's cell in the table empty
    // too.
    const CString formPage =
        step.PRC_FormFile.IsEmpty()
            ? CString()
            : FormLink(c, step.PRC_FormFile, u"pid=" + Num(step.PRC_ID) + u"&" + FormQuery(task));
    std::vector<std::pair<CString, CString>> facts = {
        {Caption(c, WebText::kTask),
         Anchor(DetailLink(c, task.TASK_ID), TaskLabel(task.TASK_ID, &task))},
        {Caption(c, WebText::kWorkflow), WorkflowHtml(task.TASK_WfCat, task.TASK_WfName)},
        {Caption(c, WebText::kStep), Esc(step.PRC_NodeName)},
        {Caption(c, WebText::kHandler), Esc(book.NameOf(step.PRC_ProcUser))},
        {Caption(c, WebText::kInitiator), Esc(book.NameOf(task.TASK_Initiator))},
    };
    // The memo belongs right after the initiator and is left out when empty, which is why the
    // facts are put together in two parts around it.
    if (!initiatorMemo.IsEmpty())
        facts.emplace_back(Caption(c, WebText::kInitiatorMemo),
                           u"<span class=\"memo-text\">" + Esc(initiatorMemo) + u"</span>");
    facts.insert(
        facts.end(),
        {{Caption(c, WebText::kReceived), Esc(DateText(step.PRC_RecvTime))},
         {Caption(c, WebText::kPriority), PriorityHtml(c, task.TASK_Priority)},
         {Caption(c, WebText::kForm),
          formPage.IsEmpty() ? CString() : Anchor(formPage, Caption(c, WebText::kOpenForm))}});
    html += RecordTable(facts) + u"\n" + RenderTaskData(c, data);
    // Escaped once here and then written as it is into the pick-up, process and give-back forms.
    // They all post to this address, and the field `op` tells them apart.
    const CString action = Esc(Link(c, u"/bin/process/default.asp", u"pid=" + Num(step.PRC_ID)));
    // Tested before anything else, so a finished step offers no form at all, not even to give back
    // a shared one; it shows the action that was taken.
    if (step.PRC_Finished) {
        html +=
            u"<p>" + Caption(c, WebText::kFinished) + u": " + Esc(step.PRC_SelActName) + u"</p>\n";
        return html;
    }
    // A shared step nobody has taken offers only the pick-up; its actions appear once it has been
    // got.
    if (step.IsShareProc() && !step.IsGot()) {
        html += u"<form method=\"post\" action=\"" + action + u"\">" + CsrfField(c) +
                u"<button type=\"submit\" name=\"op\" value=\"pickup\">" +
                Caption(c, WebText::kPickUp) + u"</button></form>\n";
        return html;
    }
    // The link is built from the step's form file, so `formNeeded` should be set only for a step
    // that names one.
    if (formNeeded) {
        html += u"<div class=\"act\"><p class=\"hint\">" + Caption(c, WebText::kDoneOnForm) +
                u"</p>" +
                ButtonLink(FormLink(c, step.PRC_FormFile, u"pid=" + Num(step.PRC_ID)),
                           Caption(c, WebText::kFillInForm)) +
                u"</div>\n";
    } else {
        // `op` is a hidden field here, because the buttons already use their name and value to
        // send the chosen action.
        html += u"<form method=\"post\" class=\"act\" action=\"" + action + u"\">" + CsrfField(c) +
                u"<input type=\"hidden\" name=\"op\" value=\"process\"><label class=\"memo\">" +
                Caption(c, WebText::kMemo) + u" <textarea name=\"memo\"></textarea></label>" +
                u"<div class=\"actions\">";
        for (const CAction& a : actions) {
            html += u"<button type=\"submit\" name=\"action\" value=\"" + Esc(a.ACT_ActionName) +
                    u"\">" + Esc(a.ACT_ActionName) + u"</button> ";
        }
        html += u"</div></form>\n";
    }
    // An unclaimed shared step has returned above, so any shared step that gets here has been
    // picked up and can be given back. This needs a form of its own, as the one above always sends
    // "process".
    if (step.IsShareProc()) {
        html += u"<form method=\"post\" action=\"" + action + u"\">" + CsrfField(c) +
                u"<button type=\"submit\" class=\"secondary\" name=\"op\" value=\"giveback\">" +
                Caption(c, WebText::kGiveBack) + u"</button></form>\n";
    }
    return html;
}

// The caller decides through `canDelete` whether the delete form is drawn, and gives an empty
// `formFile` where there is no form to open.
CString RenderDetailPage(const PageContext& c, const CTask& task, const CProcs& current,
                         const CString& formFile, bool canDelete, const PageBook& book,
                         const TaskDataView& data) {
    CString html =
        RecordTable({
            {Caption(c, WebText::kTask), TaskLabel(task.TASK_ID, &task)},
            {Caption(c, WebText::kWorkflow), WorkflowHtml(task.TASK_WfCat, task.TASK_WfName)},
            {Caption(c, WebText::kInitiator), Esc(book.NameOf(task.TASK_Initiator))},
            {Caption(c, WebText::kCreated), Esc(DateText(task.TASK_CreateTime))},
            {Caption(c, WebText::kPriority), PriorityHtml(c, task.TASK_Priority)},
            {Caption(c, WebText::kStatus), Esc(TaskStatusText(c, task))},
            {Caption(c, WebText::kForm),
             formFile.IsEmpty()
                 ? CString()
                 : Anchor(FormLink(c, formFile, FormQuery(task)), Caption(c, WebText::kOpenForm))},
        }) +
        u"\n" + RenderTaskData(c, data);
    html += u"<p>" + Anchor(TraceLink(c, task.TASK_ID), Caption(c, WebText::kTrace)) + u"</p>\n";
    // Without current steps the heading is left out as well, rather than standing over an empty
    // table.
    if (current.GetSize() > 0) {
        html += u"<h2>" + Caption(c, WebText::kCurrentSteps) + u"</h2>\n" +
                CurrentSteps(c, current, book) + u"\n";
    }
    // A browser sends `confirm` only if the box is ticked, so the receiver can tell a confirmed
    // request from a bare press of the button. The task's number goes in the address.
    if (canDelete) {
        // Deleting takes a ticked box as well as the button: nothing goes by one slip.
        html += u"<form method=\"post\" class=\"danger\" action=\"" +
                Esc(Link(c, u"/bin/detail/delete", u"tid=" + Num(task.TASK_ID))) + u"\">" +
                CsrfField(c) + u"<label><input type=\"checkbox\" name=\"confirm\" value=\"1\"> " +
                Caption(c, WebText::kDeleteConfirm) + u"</label> <button type=\"submit\">" +
                Caption(c, WebText::kDeleteTask) + u"</button></form>\n";
    }
    return html;
}

// Lists the steps in the order given, without sorting or paging, so the caller settles the order
// of the history.
CString RenderTracePage(const PageContext& c, const CTask& task, const CProcs& steps,
                        const PageBook& book) {
    CString html = u"<p>" +
                   Anchor(DetailLink(c, task.TASK_ID),
                          TaskLabel(task.TASK_ID, &task) + u" " + Esc(task.TASK_WfName)) +
                   u"</p>\n";
    std::vector<std::vector<CString>> rows;
    for (const CProc& step : steps) {
        // The time of processing is shown only for a finished step; an open one has an empty cell
        // there.
        rows.push_back({Esc(step.PRC_NodeName), Esc(book.NameOf(step.PRC_ProcUser)),
                        Esc(DateText(step.PRC_RecvTime)),
                        step.PRC_Finished ? Esc(DateText(step.PRC_ProcTime)) : CString(),
                        Esc(step.PRC_SelActName), Esc(step.PRC_Note)});
    }
    return html +
           ListTable({Caption(c, WebText::kStep), Caption(c, WebText::kHandler),
                      Caption(c, WebText::kReceived), Caption(c, WebText::kProcessed),
                      Caption(c, WebText::kAction), Caption(c, WebText::kMemo)},
                     rows) +
           u"\n";
}

}  // namespace tessaron::web
