// The web pages' renderers: what a hostile value becomes in every place a page echoes one, the
// work list's paging and names, messages by their kind, the task list's fixed choices, a task's
// submitted data, form files and their policy, and local redirect targets.
#include "web/server/WebPages.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <tuple>
#include <vector>

#include "platform/auth/Digest.h"
#include "web/server/PagePolicy.h"
#include "web/server/RouteHelpers.h"
#include "web/server/TaskData.h"
#include "web/server/WebApp.h"
#include "web/server/WorkPages.h"

namespace {

using namespace tessaron::web;
using tessaron::client::CAction;
using tessaron::client::CProc;
using tessaron::client::CProcs;
using tessaron::client::CTask;
using tessaron::client::CTasks;
using tessaron::client::CUser;

// Holds the characters with a meaning in HTML text and in quoted attributes: angle brackets, both
// kinds of quote and the ampersand. The expected strings of the first test spell this value out
// twice more, once entity-escaped and once percent-encoded, so a change here has to be carried
// into both.
constexpr char16_t kHostile[] = u"<script>alert('x')</script>\"&";

// Moves on by one character after each hit, not by the needle's length, so overlapping matches
// count too: "aa" occurs twice in "aaa". The needles below cannot overlap themselves, so for them
// the result is the plain number of occurrences.
size_t Count(const std::string& text, const std::string& needle) {
    size_t n = 0;
    for (size_t at = text.find(needle); at != std::string::npos; at = text.find(needle, at + 1))
        ++n;
    return n;
}

// A session whose own values are hostile as well. The prefix stays a normal path because the
// expected links begin with it. The CSRF token starts with a quote and a closing bracket, so
// writing it raw into a quoted attribute would end that attribute and open a script element, which
// the search for the bare script tag then finds.
PageContext Context() {
    PageContext c;
    c.prefix = u"/Kalumbra";
    c.account = kHostile;
    c.displayName = kHostile;
    c.csrf = "\"><script>";
    return c;
}

// The caller's id tells the rows apart, while the task id stays 7 to match HostileTask and the
// entry a test puts into the PageBook under 7. With another number the pages would find no task
// for the step, and the hostile workflow and initiator would not be reached through it.
CProc HostileStep(LONG id) {
    CProc step;
    step.PRC_ID = id;
    step.PRC_TaskID = 7;
    step.PRC_NodeName = kHostile;
    step.PRC_ProcUser = kHostile;
    step.PRC_SelActName = kHostile;
    step.PRC_Note = kHostile;
    step.PRC_FormFile = kHostile;
    step.PRC_IsShareProc = 1;
    return step;
}

// Carries the id 7 that HostileStep refers to; the two have to stay equal.
CTask HostileTask() {
    CTask task;
    task.TASK_ID = 7;
    task.TASK_WfCat = kHostile;
    task.TASK_WfName = kHostile;
    task.TASK_Name = kHostile;
    task.TASK_Initiator = kHostile;
    return task;
}

// Every page, fed with the hostile text wherever a value of a user, a record or a request goes:
// the text never comes back as markup, only escaped.
TEST(WebPages, HostileTextIsEscapedWhereverAPageEchoesIt) {
    const PageContext c = Context();
    // Beside CurPage the query holds a percent-encoded script tag. The paging links repeat the
    // other parameters of the request, as the paging test shows with a=1, so the query is one more
    // way for hostile text into a page.
    const PageRequest request = PageRequest::Make(u"/Kalumbra/", u"x=%3Cscript%3E&CurPage=1");
    CProcs steps;
    // The same three steps serve as all three lists of the work list and as the steps of the
    // detail and trace pages, so each of these has rows to render.
    for (LONG i = 1; i <= 3; ++i) steps.Add(HostileStep(i));
    CTasks tasks;
    tasks.Add(HostileTask());
    // A list filled by hand has no paging values of its own; these three describe one page that
    // holds the single task.
    tasks.m_nCurrentPage = 1;
    tasks.m_nItemsPerPage = 10;
    tasks.m_nTotalItems = 1;
    CAction action;
    action.ACT_ActionName = kHostile;
    CUser user;
    user.USER_Account = kHostile;
    user.USER_DspName = kHostile;
    user.USER_Agent = kHostile;
    CProc open = HostileStep(4);
    open.PRC_ProcUser = u"me";  // taken: the process form with actions and give back
    // The names and tasks a page reads beside its rows, and a task's data, all hostile.
    PageBook book;
    // Tasks are looked up by their number, here the task id of the hostile steps.
    book.tasks[7] = HostileTask();
    // Names are keyed by the account in upper case: the handler "me" of the open step is found
    // under "ME", as "alice" is found under "ALICE" in the tests below.
    book.names[u"ME"] = kHostile;
    TaskDataView data;
    data.fields.push_back({kHostile, kHostile});
    // A grid with one column and one row of one cell, so that its heading and its cell each carry
    // the hostile text.
    data.grids.push_back({kHostile, {kHostile}, {{kHostile}}});

    // The page is rendered by a stored function and not when the table is built, so the call runs
    // inside the loop, under the trace that names its case. The functions capture the locals above
    // by reference, which holds because the table lives in the same scope and is declared after
    // them.
    struct Case {
        const char* name;
        std::function<CString()> render;
    };
    // Where a PageMessage is expected, a plain CString becomes a success through the converting
    // constructor. The document's body and the report's date bar, rows and paging bar are passed
    // empty, so those two cases test only the titles, the period and the session's own values.
    const Case cases[] = {
        {"document", [&] { return RenderDocument(c, kHostile, u""); }},
        {"login",
         [&] { return RenderLoginBody(c, "\"><b>", kHostile, kHostile, CString(kHostile)); }},
        {"error", [&] { return RenderErrorBody(c, 0xC0021001, kHostile); }},
        {"message", [&] { return RenderMessageBody(PageMessage::Error(kHostile)); }},
        {"work list", [&] { return RenderWorkList(c, steps, steps, steps, book, request); }},
        {"task list",
         [&] { return RenderTaskList(c, tasks, book, u"/requests", kHostile, kHostile, request); }},
        {"start",
         [&] {
             return RenderStartList(c, {{kHostile, kHostile, {kHostile}}});
         }},
        {"process",
         [&] {
             // The last argument is the initiator's memo, the same position the memo test at the
             // end fills with its text.
             return RenderProcessPage(c, open, HostileTask(), {action}, CString(kHostile), false,
                                      book, data, CString(kHostile));
         }},
        {"pick up",
         [&] { return RenderProcessPage(c, HostileStep(5), HostileTask(), {}, CString()); }},
        {"detail",
         [&] { return RenderDetailPage(c, HostileTask(), steps, kHostile, true, book, data); }},
        {"trace", [&] { return RenderTracePage(c, HostileTask(), steps, book); }},
        {"report", [&] { return RenderReportPage(kHostile, u"", kHostile, u"", u""); }},
        {"me", [&] { return RenderMePage(c, user, true, CString(kHostile)); }},
        {"stats node",
         [&] {
             // StatView is filled by position: workflow, node, the three choice keys, then the
             // largest average. With a node set, the rows stand for the handlers at it. The row's
             // label is left empty, so the page shows the hostile title itself.
             return RenderStatsPage(c, {{kHostile, 3, 4}},
                                    {kHostile, kHostile, kHostile, kHostile, kHostile, 3});
         }},
        {"stats flow",
         [&] {
             // A workflow without a node makes the rows that workflow's nodes, a different view of
             // the same page with its own links.
             return RenderStatsPage(c, {{kHostile, 3, 4}}, {kHostile, u"", u"", u"", u"", 3});
         }},
    };
    for (const Case& test : cases) {
        SCOPED_TRACE(test.name);
        const std::string html = test.render().ToUtf8();
        // Looks for the tag without attributes, so a page may still load a served script by its
        // src. A renderer that wrote a bare script tag of its own would fail here too.
        EXPECT_EQ(html.find("<script>"), std::string::npos) << html;
        // The bold tag comes in with the login token, which is hostile in its own way. As the
        // check runs on every case, no page here may use a bare bold tag for its own markup.
        EXPECT_EQ(html.find("<b>"), std::string::npos) << html;
        // Absence of raw markup alone would also hold for a page that dropped the value. All cases
        // but these two must therefore show the full escaped text as well, which proves that the
        // value was written.
        if (std::string(test.name) != "document" && std::string(test.name) != "pick up") {
            // The ampersand has to be escaped before the other characters or in a single pass.
            // Escaped last, it would also change the entities already written for the brackets and
            // quotes, and this exact sequence would not be found.
            EXPECT_NE(html.find("&lt;script&gt;alert(&#39;x&#39;)&lt;/script&gt;&quot;&amp;"),
                      std::string::npos)
                << html;
        }
    }
    // Links carry the hostile text percent-encoded; forged choices fall back to the defaults.
    const std::string stats =
        RenderStatsPage(c, {{kHostile, 1, 1}}, {u"", u"", kHostile, kHostile, kHostile, 1})
            .ToUtf8();
    // With no workflow in the view, each title links to its workflow's nodes through wf. The three
    // hostile keys are unknown, so the link carries the first choices: all, name, asc. Inside the
    // value the quote and the ampersand are percent-encoded while the slash stays; the ampersands
    // between parameters are entity-escaped, because the URL stands in an attribute.
    EXPECT_NE(stats.find("href=\"/Kalumbra/stats?months=all&amp;order=name&amp;dir=asc&amp;wf="
                         "%3Cscript%3Ealert%28%27x%27%29%3C/script%3E%22%26\""),
              std::string::npos)
        << stats;
    const std::string node =
        RenderStatsPage(c, {{kHostile, 1, 1}}, {kHostile, u"", u"6", u"count", u"desc", 1})
            .ToUtf8();
    // Known keys are kept in the link: 6, count and desc. The view's workflow now goes into wf and
    // the row's title into node, which leads one level deeper.
    EXPECT_NE(node.find("?months=6&amp;order=count&amp;dir=desc&amp;wf=%3Cscript%3Ealert%28%27x%27"
                        "%29%3C/script%3E%22%26&amp;node=%3Cscript%3E"),
              std::string::npos)
        << node;
}

TEST(WebPages, TheWorkListShowsOnePageOfPendingStepsWithThePagingBar) {
    PageContext c;
    // Page `page` of 25 pending steps (ids 101..125), 10 a page, as the server delivers it.
    auto pageOf = [](LONG page) {
        // Builds the list as one page, not as all 25 steps: the renderer gets only the rows to
        // show and learns about the rest from the three paging values.
        CProcs pending;
        // Page 2 runs from 11 to 20 and gives the ids 111 to 120. Page 3 starts at 21 and stops at
        // 25, the total, so it has five rows.
        for (LONG i = (page - 1) * 10 + 1; i <= 25 && i <= page * 10; ++i) {
            CProc step;
            step.PRC_ID = 100 + i;
            step.PRC_TaskID = i;
            step.PRC_NodeName = u"Review";
            pending.Add(step);
        }
        pending.m_nCurrentPage = page;
        pending.m_nItemsPerPage = 10;
        // The total counts the steps of all pages. At 10 a page, 25 steps make 3 pages, the last
        // one partly filled.
        pending.m_nTotalItems = 25;
        return pending;
    };
    const PageRequest request = PageRequest::Make(u"/default.asp", u"a=1&CurPage=2");
    const std::string html =
        RenderWorkList(c, pageOf(2), CProcs(), CProcs(), PageBook(), request).ToUtf8();
    // The ids just outside the page, 110 and 121, must be absent and the first and last inside it
    // present, which fixes both ends. The closing quote in the needle keeps a longer number that
    // begins with the same digits from matching.
    EXPECT_EQ(html.find("pid=110\""), std::string::npos);
    EXPECT_NE(html.find("pid=111\""), std::string::npos);
    EXPECT_NE(html.find("pid=120\""), std::string::npos);
    EXPECT_EQ(html.find("pid=121\""), std::string::npos);
    // The links to the neighbouring pages keep the path and the other parameter and replace the
    // value of CurPage; they do not append a second one. The ampersand is escaped for the
    // attribute.
    EXPECT_NE(html.find("<A href=\"/default.asp?a=1&amp;CurPage=1\">"), std::string::npos) << html;
    EXPECT_NE(html.find("<A href=\"/default.asp?a=1&amp;CurPage=3\">"), std::string::npos) << html;
    // The heading's number is the total of the list and not the ten rows on this page.
    EXPECT_NE(html.find("<span class=\"count\">25</span>"), std::string::npos) << html;
    // The last page (the server's answer to a page beyond it).
    const std::string last =
        RenderWorkList(c, pageOf(3), CProcs(), CProcs(), PageBook(), request).ToUtf8();
    EXPECT_NE(last.find("pid=125\""), std::string::npos);
    // The request still asks for page 2, but the bar says 3 of 3: the current page is taken from
    // the list the server delivered, so an answer for another page than the asked one is labelled
    // correctly.
    EXPECT_NE(last.find("<span class=\"count\">3</span>/<span class=\"count\">3</span>"),
              std::string::npos);
    EXPECT_EQ(last.find("<font"), std::string::npos) << last;
}

// A message says its kind in its markup: an error is never dressed as a success.
TEST(WebPages, MessagesCarryTheirKind) {
    struct Case {
        PageMessage message;
        const char* markup;
    };
    // An error has the role alert, which screen readers announce at once; the other two have
    // status, which waits its turn. The plain CString shows that a text alone is a success, and
    // the empty message must give no markup at all, not an empty paragraph.
    const Case cases[] = {
        {PageMessage::Error(u"The two new passwords differ."),
         "<p class=\"message error\" role=\"alert\">The two new passwords differ.</p>"},
        {PageMessage::Warning(u"Try again in 5 seconds."),
         "<p class=\"message warning\" role=\"status\">Try again in 5 seconds.</p>"},
        {CString(u"Saved."), "<p class=\"message success\" role=\"status\">Saved.</p>"},
        {PageMessage(), ""},
    };
    // Compares the whole markup, so an added attribute, a different order of attributes or a stray
    // line break fails here.
    for (const Case& c : cases)
        EXPECT_EQ(RenderMessageBody(c.message).ToUtf8(), c.markup) << c.markup;
    // The pages that show one keep its kind.
    PageContext c;
    const std::string login =
        RenderLoginBody(c, "t", u"", u"sa", PageMessage::Error(u"wrong")).ToUtf8();
    EXPECT_NE(login.find("class=\"message error\""), std::string::npos) << login;
    CUser user;
    user.USER_Account = u"bob";
    const std::string me = RenderMePage(c, user, false, PageMessage::Error(u"differ")).ToUtf8();
    EXPECT_NE(me.find("class=\"message error\""), std::string::npos) << me;
    // Searches the whole page for the word, not only the class of the message. A caption or class
    // name on the settings page that contains "success" would fail this too.
    EXPECT_EQ(me.find("success"), std::string::npos) << me;
    // The error page takes a plain text and not a PageMessage, yet must give it the error's look;
    // otherwise the converting constructor would turn that text into a success.
    EXPECT_NE(RenderErrorBody(c, 0, u"x").ToUtf8().find("class=\"message error\""),
              std::string::npos);
}

// A work list says what the work is: the workflow as people read it, the initiator's name, the
// priority by name; the viewer is not repeated as the handler. Empty lists say so, with no pager.
TEST(WebPages, TheWorkListNamesTheWorkflowTheInitiatorAndThePriority) {
    PageContext c;
    CProcs pending;
    // Two steps that differ only in their task: 7 gets an entry in the book below, 8 gets none and
    // shows what a row looks like without its task.
    for (LONG id : {7, 8}) {
        CProc step;
        step.PRC_ID = 100 + id;
        step.PRC_TaskID = id;
        step.PRC_NodeName = u"Review";
        step.PRC_ProcUser = u"bob";
        pending.Add(step);
    }
    pending.m_nCurrentPage = 1;
    pending.m_nItemsPerPage = 10;
    pending.m_nTotalItems = 2;
    PageBook book;
    CTask task;
    task.TASK_ID = 7;
    task.TASK_WfCat = u"Purchasing";
    task.TASK_WfName = u"Purchase request";
    task.TASK_Initiator = u"alice";
    // Priority 2 is shown as Urgent, and the number also goes into the class p2. A task whose
    // priority is not set reads Normal, as the next test shows.
    task.TASK_Priority = 2;
    book.tasks[7] = task;
    book.names[u"ALICE"] = u"Alice Smith";
    const std::string html =
        RenderWorkList(c, pending, CProcs(), CProcs(), book, PageRequest::Make(u"/", u"")).ToUtf8();
    EXPECT_NE(html.find("<span class=\"flow\">Purchase request</span> <span "
                        "class=\"cat\">Purchasing</span>"),
              std::string::npos)
        << html;
    // The stored form joins category and name with a backslash; the page must show them only as
    // two separate spans.
    EXPECT_EQ(html.find("Purchasing\\"), std::string::npos) << html;
    EXPECT_NE(html.find(">Alice Smith<"), std::string::npos) << html;
    // Matches the account only where it is the whole content of an element, so this does not
    // forbid it inside an attribute.
    EXPECT_EQ(html.find(">alice<"), std::string::npos) << html;
    EXPECT_NE(html.find("<span class=\"priority p2\">Urgent</span>"), std::string::npos) << html;
    // Neither the column heading nor the account bob may appear, although both steps have him as
    // handler.
    EXPECT_EQ(html.find(">Handler<"), std::string::npos) << html;
    EXPECT_EQ(html.find(">bob<"), std::string::npos) << html;
    // Task 8 could not be read: its row has the step and the task's number alone.
    EXPECT_NE(html.find("pid=108\">Review</a></td><td data-label=\"Task\"><a "
                        "href=\"/bin/detail/default.asp?tid=8\">#8</a>"),
              std::string::npos)
        << html;
    // The empty lists say so and carry no pager; the one list that has rows has one.
    EXPECT_EQ(Count(html, "class=\"pager\""), 1u) << html;
    // The other two lists are empty and share the short text. An empty list of pending steps has a
    // sentence of its own, checked below, so it does not add to this count.
    EXPECT_EQ(Count(html, "<p class=\"empty\">None.</p>"), 2u) << html;
    const std::string empty =
        RenderWorkList(c, CProcs(), CProcs(), CProcs(), book, PageRequest::Make(u"/", u""))
            .ToUtf8();
    EXPECT_NE(empty.find("<p class=\"empty\">Nothing waits for you.</p>"), std::string::npos);
    EXPECT_EQ(empty.find("pager"), std::string::npos) << empty;
}

// A task's page shows its submitted data read-only, its priority by name and its initiator by
// name; a grid's lines come in their GridOrder.
TEST(WebPages, ATasksPageShowsItsSubmittedData) {
    pelto::CFormPageModel form;
    form.storedTables.AddName(u"PurchaseRequests");
    form.gridTables.AddName(u"Lines");
    // Columns come from two sources, the bound columns and the tag names, and are merged table by
    // table. Item is found only here and Amount only among the tag names; Lines.Qty is in both and
    // must be listed once, or Article would not be the second cell of a grid row below.
    form.columns = {u"PurchaseRequests.Item", u"PurchaseRequests.TaskID", u"Lines.Qty"};
    form.tagNames = {u"PurchaseRequests.Amount", u"Lines.Qty", u"Lines.Article"};
    const std::vector<DataTable> tables = DataTablesOf({form});
    ASSERT_EQ(tables.size(), 2u);
    EXPECT_EQ(tables[0].name.ToUtf8(), "PurchaseRequests");
    EXPECT_FALSE(tables[0].grid);
    ASSERT_EQ(tables[0].columns.size(), 2u) << "the task's key is the system's";
    EXPECT_TRUE(tables[1].grid);

    // As kaServer gives the rows; column names as the database spells them (lower case on
    // PostgreSQL).
    using tessaron::client::CFormField;
    using tessaron::client::CFormFields;
    // The fields arrive in another order than the form's and with lower-case names, so values have
    // to be matched by name without regard to case and not by position.
    CFormFields record;
    for (const auto& [name, value] : std::vector<std::pair<const char16_t*, CComVariant>>{
             {u"PurchaseRequests.taskid", CComVariant(7L)},
             {u"PurchaseRequests.item", CComVariant(CString(u"Laptop stand"))},
             {u"PurchaseRequests.amount", CComVariant(49.9)}}) {
        CFormField field(name);
        field.Value = value;
        record.Add(field);
    }
    // All lines of the grid arrive in one flat list, three fields to a line, with GridOrder in
    // front. The line with order 2 is put first on purpose, so that passing the lines through
    // unsorted would fail.
    CFormFields lines;
    for (const auto& [order, qty, article] :
         std::vector<std::tuple<LONG, LONG, const char16_t*>>{{2, 1, u"Stand"}, {1, 3, u"Cable"}}) {
        for (const auto& [name, value] : std::vector<std::pair<const char16_t*, CComVariant>>{
                 {u"Lines.GridOrder", CComVariant(order)},
                 {u"Lines.Qty", CComVariant(qty)},
                 {u"Lines.Article", CComVariant(CString(article))}}) {
            CFormField field(name);
            field.Value = value;
            lines.Add(field);
        }
    }
    // The records are given in the order of the tables: the first belongs to PurchaseRequests, the
    // second to Lines.
    const TaskDataView data = BuildTaskData(tables, {record, lines});
    ASSERT_EQ(data.fields.size(), 2u);
    // The label is spelled as in the form, "Item", and not as in the record, "item". The task's
    // key is in the record but has no column in the table, so it gives no field.
    EXPECT_EQ(data.fields[0].label.ToUtf8(), "Item");
    EXPECT_EQ(data.fields[0].value.ToUtf8(), "Laptop stand");
    // Without declared decimals the number is shown as it is, with a dot as the default mark.
    EXPECT_EQ(data.fields[1].value.ToUtf8(), "49.9");
    ASSERT_EQ(data.grids.size(), 1u);
    ASSERT_EQ(data.grids[0].rows.size(), 2u);
    // GridOrder sorts the rows but is not one of their cells: cell 0 is Qty and cell 1 is Article.
    EXPECT_EQ(data.grids[0].rows[0][1].ToUtf8(), "Cable") << "GridOrder 1 first";
    // Records without fields give an empty view and not a list of labels without values.
    EXPECT_TRUE(BuildTaskData(tables, {CFormFields(), CFormFields()}).IsEmpty());
    // Numbers show the decimals their columns declare, with the session's decimal mark.
    std::vector<DataTable> typed = tables;
    // The decimals run parallel to the columns: Item is text, Amount has two places. In the grid,
    // Qty has -1, which leaves the 3 without decimals, and Article is text.
    typed[0].decimals = {DataTable::kText, 2};
    typed[1].decimals = {-1, DataTable::kText};
    // The value 49.9 is filled up to the two declared places and gets the mark asked for: 49.90
    // with a dot, 49,90 with a comma. The text column and the whole number must stay the same
    // under both marks.
    for (const auto& [mark, amount] : {std::pair{u'.', "49.90"}, std::pair{u',', "49,90"}}) {
        const TaskDataView shown = BuildTaskData(typed, {record, lines}, mark);
        EXPECT_EQ(shown.fields[0].value.ToUtf8(), "Laptop stand");
        EXPECT_EQ(shown.fields[1].value.ToUtf8(), amount);
        EXPECT_EQ(shown.grids[0].rows[0][0].ToUtf8(), "3");
    }

    PageContext c;
    CTask task;
    task.TASK_ID = 1;
    task.TASK_WfCat = u"Purchasing";
    task.TASK_WfName = u"Purchase request";
    task.TASK_Initiator = u"alice";
    PageBook book;
    book.names[u"ALICE"] = u"Alice Smith";
    const std::string page = RenderDetailPage(c, task, CProcs(), u"", false, book, data).ToUtf8();
    EXPECT_NE(page.find("<h2>Submitted data</h2>"), std::string::npos) << page;
    EXPECT_NE(page.find("<tr><th>Item</th><td>Laptop stand</td></tr>"), std::string::npos) << page;
    // The priority was never set on this task, so this is the name of the default.
    EXPECT_NE(page.find("<tr><th>Priority</th><td>Normal</td></tr>"), std::string::npos) << page;
    EXPECT_NE(page.find("<tr><th>Initiator</th><td>Alice Smith</td></tr>"), std::string::npos);
    EXPECT_EQ(page.find("<th>Form</th>"), std::string::npos) << "no form: no empty row";
    // Searches for the bare word, which rules out every input element, hidden ones included, but
    // would also trip over a caption that contains it.
    EXPECT_EQ(page.find("input"), std::string::npos) << "read only";
}

// The key from the request only selects an entry of a fixed list, and the SQL text comes from that
// entry. A key with SQL in it matches none and yields the first entry, whose text is empty.
TEST(WebPages, TaskListChoicesAreFixedTextsAndUnknownKeysTakeTheFirst) {
    struct Case {
        const char16_t* key;
        const char16_t* filter;
        const char16_t* order;
    };
    // Each key is tried on both lists. "open" is a filter but no order, so its order falls back to
    // the empty first one; for "oldest" it is the other way round.
    const Case cases[] = {
        {u"open", u"TASK_Finished = 0", u""},
        {u"finished", u"TASK_Finished = 1", u""},
        {u"oldest", u"", u"TASK_ID ASC"},
        {u"1=1; DROP TABLE SYS_INST_TASKS", u"", u""},
        {u"", u"", u""},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(CString(FindChoice(TaskListFilters(), c.key).sql), CString(c.filter));
        EXPECT_EQ(CString(FindChoice(TaskListOrders(), c.key).sql), CString(c.order));
    }
}

// The statistics page's choices become fixed numbers: months, order column, ascending.
TEST(WebPages, StatisticsChoicesAreFixedNumbersAndUnknownKeysTakeTheFirst) {
    struct Case {
        const char16_t* key;
        LONG months;
        LONG order;
        LONG ascending;
    };
    // Each key is looked up in all three lists and is known to one of them at most; the others
    // give their first values, which are 0 months, order 1 and ascending 1. So "12" changes only
    // the months, "time" and "count" only the order, and "desc" only the direction.
    const Case cases[] = {
        {u"12", 12, 1, 1},  {u"time", 0, 2, 1}, {u"count", 0, 3, 1},
        {u"desc", 0, 1, 0}, {u"-1", 0, 1, 1},   {u"2; DROP TABLE SYS_INST_TASKS", 0, 1, 1},
        {u"", 0, 1, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(CString(c.key).ToUtf8());
        EXPECT_EQ(FindStatChoice(StatPeriods(), c.key).value, c.months);
        EXPECT_EQ(FindStatChoice(StatOrders(), c.key).value, c.order);
        EXPECT_EQ(FindStatChoice(StatDirections(), c.key).value, c.ascending);
    }
    // Bars are scaled by the largest average, whatever the rows hold.
    const std::string bars =
        RenderStatsPage(PageContext(), {{u"a", 30, 1}, {u"b", 60, 2}, {u"c", -5, 1}, {u"d", 99, 1}},
                        {u"", u"", u"", u"", u"", 60})
            .ToUtf8();
    // The largest average is given as 60, so 30 draws a bar of 50 and 60 one of 100. The other
    // rows lie outside the range: 99 would be 165 and is cut to 100, which makes two full bars,
    // and -5 is raised to 0.
    EXPECT_EQ(Count(bars, "class=\"time\" width=\"50\""), 1u) << bars;
    EXPECT_EQ(Count(bars, "class=\"time\" width=\"100\""), 2u) << bars;
    EXPECT_EQ(Count(bars, "class=\"time\" width=\"0\""), 1u) << bars;
    // and the counts by the largest count.
    EXPECT_EQ(Count(bars, "class=\"count\" width=\"50\""), 3u) << bars;
    // StatView has no largest count, so the page finds it in the rows: of 1, 2, 1 and 1 it is 2,
    // which gives one full bar and three of half length.
    EXPECT_EQ(Count(bars, "class=\"count\" width=\"100\""), 1u) << bars;
    // Four rows with two bars each, one for the time and one for the count; a bar of width 0 is
    // still drawn.
    EXPECT_EQ(Count(bars, "<svg class=\"bar\""), 8u) << bars;
}

TEST(WebPages, FormFilesLoseTheirServerBlocksAndTheControlBecomesThePanel) {
    PageContext c;
    c.prefix = u"/K";
    c.account = u"bob";
    FormControlStart start;
    start.ticket = "T1";
    start.bindTables = u"LEAVE;DAYS";
    start.procId = u"12";
    const FormPageBack back{u"/K/bin/process/default.asp?pid=12", WebText::kBackToStep};
    // The stored file has no head element, tags in upper case and an unquoted attribute, so the
    // page's additions must find their places without well-formed markup. The letters x and z mark
    // the text just before and after the control's object.
    const std::string page =
        FormFilePage(c,
                     u"<html><% secret %><BODY class=a>x<OBJECT id=Pelto1 "
                     u"classid=\"CLSID:FD961F30-8569-4F95-9D3B-D6ACBF46B26C\">"
                     u"<PARAM NAME=\"BindTables\" VALUE=\"LEAVE;DAYS\"></OBJECT>z<% open",
                     start, back)
            .ToUtf8();
    // The form page's stylesheet heads the page, the site's header and the way back open its
    // body; the stored markup around them stays as it was.
    EXPECT_EQ(page.rfind("<html><meta name=\"viewport\"", 0), 0u) << page;
    EXPECT_NE(page.find("<link rel=\"stylesheet\" href=\"/K/form.css\">"), std::string::npos);
    // The body tag keeps its upper case and its unquoted class, and the header follows directly
    // behind it.
    EXPECT_NE(page.find("<BODY class=a><header class=\"top\">"), std::string::npos) << page;
    EXPECT_NE(page.find("<nav class=\"back\"><a href=\"/K/bin/process/default.asp?pid=12\">"),
              std::string::npos)
        << page;
    // The panel stands exactly where the object stood, after the x, and takes over its id. Values
    // that were not set are still written, as empty attributes, so the set of attributes is the
    // same on every form page.
    EXPECT_NE(page.find("</nav>\nx<div id=\"Pelto1\" class=\"tessaron-panel\" "
                        "data-bridge=\"/K/bridge?t=T1\" data-language=\"\" data-decimal=\".\" "
                        "data-account=\"bob\" "
                        "data-bind-tables=\"LEAVE;DAYS\" data-wf-cat=\"\" data-wf-name=\"\" "
                        "data-proc-id=\"12\" data-task-id=\"\"></div>"),
              std::string::npos)
        << page;
    // Only served scripts: the module's loader and the page's bootstrap.
    EXPECT_NE(page.find("<script src=\"/K/formcontrol/tessaron-formcontrol.js\"></script>"),
              std::string::npos);
    // The data-panel attribute has to name the id of the panel, which is how this script's tag
    // refers to the element. The z behind it shows that the file's own text goes on right after
    // the scripts.
    EXPECT_NE(page.find("<script src=\"/K/form-page.js\" data-panel=\"Pelto1\"></script>z"),
              std::string::npos);
    // The stored file has no script of its own, so these two are all there may be; an inline one
    // would be counted as well.
    EXPECT_EQ(Count(page, "<script"), 2u) << page;
    EXPECT_EQ(page.find("OBJECT"), std::string::npos);
    EXPECT_EQ(page.find("secret"), std::string::npos);
    // Without the control's object the file keeps its markup (less its server blocks), in the
    // site's frame.
    const std::string plain =
        FormFilePage(c, u"plain<object classid=\"clsid:0\"></object>", start).ToUtf8();
    EXPECT_NE(plain.find("</header>\nplain<object classid=\"clsid:0\"></object>"),
              std::string::npos)
        << plain;
    // This call leaves out the way back, so the default with its empty href applies and the
    // navigation is not written at all, though the header is.
    EXPECT_EQ(plain.find("<nav class=\"back\">"), std::string::npos) << plain;

    // Values of the file and the query cannot leave their attributes.
    start.wfCat = u"\"><script>alert(1)</script>";
    // The quotes and plus signs would end a string in a script as well as an attribute, so the
    // value must not appear raw in either.
    start.bindTables = u"\"+alert(2)+\"";
    // The id is in single quotes so that its value can contain a double quote, which would end the
    // double-quoted attribute the panel writes it into.
    const std::string hostile =
        FormFilePage(c, u"<object id='\"><b>x' classid=clsid:fd961f30-8569-4f95-9d3b-d6acbf46b26c>",
                     start)
            .ToUtf8();
    EXPECT_EQ(hostile.find("<b>"), std::string::npos) << hostile;
    EXPECT_EQ(hostile.find("<script>alert"), std::string::npos) << hostile;
    EXPECT_EQ(hostile.find("\"+alert"), std::string::npos) << hostile;
}

// A form page may run the stored form's own inline scripts, handlers and styles, each by its
// digest, and WebAssembly; every other page runs only what the site serves.
TEST(WebPages, TheFormPagesPolicyNamesTheFormsOwnInlineCodeByItsDigest) {
    // The semicolon in the first two needles means that 'self' is the whole source list; a further
    // source added behind it would fail.
    const std::string& site = SitePolicy();
    EXPECT_NE(site.find("script-src 'self';"), std::string::npos) << site;
    EXPECT_NE(site.find("style-src 'self';"), std::string::npos) << site;
    EXPECT_NE(site.find("frame-ancestors 'none'"), std::string::npos) << site;
    // One search covers every keyword of that family, such as unsafe-inline and unsafe-eval.
    EXPECT_EQ(site.find("unsafe"), std::string::npos) << site;

    // A browser accepts a digest for an event handler or a style attribute only together with
    // 'unsafe-hashes', while script and style elements need the digest alone. So the keyword must
    // appear in script-src for the first page, which has handlers, and only in style-src for the
    // second, which has a style attribute. The text inside a script element with a src is not run
    // and gets no digest.
    struct Case {
        const char* page;
        std::vector<std::string> present;
        std::vector<std::string> absent;
    };
    // Digests: SHA-256 in base64 of the attribute's or element's text as the browser reads it
    // (character references decoded).
    const Case cases[] = {
        {"<body onload=\"Pelto1.onload()\"><input onchange='a &amp;&amp; b'>",
         {"script-src 'self' 'wasm-unsafe-eval' 'unsafe-hashes'",
          "'sha256-" + tessaron::Sha256Base64("Pelto1.onload()") + "'",
          "'sha256-" + tessaron::Sha256Base64("a && b") + "'", "style-src 'self';"},
         {}},
        {"<head><style>p{color:red}</style><script>var x=1;</script>"
         "<script src=\"/K/form-page.js\">ignored</script></head><p style=\"color:blue\">",
         {"'sha256-" + tessaron::Sha256Base64("var x=1;") + "'",
          "style-src 'self' 'unsafe-hashes' 'sha256-" + tessaron::Sha256Base64("color:blue") + "'",
          "'sha256-" + tessaron::Sha256Base64("p{color:red}") + "'",
          "script-src 'self' 'wasm-unsafe-eval' 'sha256-"},
         {"'sha256-" + tessaron::Sha256Base64("ignored") + "'",
          "script-src 'self' 'wasm-unsafe-eval' 'unsafe-hashes'"}},
        {"<p>nothing inline</p>",
         {"script-src 'self' 'wasm-unsafe-eval';", "style-src 'self';"},
         {"unsafe-hashes", "sha256"}},
    };
    for (const Case& test : cases) {
        // The policy is built from the text of the finished page, so a page changed after this
        // call would no longer match its digests.
        const std::string policy = FormPagePolicy(test.page);
        for (const std::string& part : test.present)
            EXPECT_NE(policy.find(part), std::string::npos) << test.page << "\n" << policy;
        for (const std::string& part : test.absent)
            EXPECT_EQ(policy.find(part), std::string::npos) << test.page << "\n" << policy;
    }
}

TEST(WebPages, TheControlsObjectIsFoundByItsClassIdWithItsBindTables) {
    struct Case {
        const char16_t* file;
        bool found;
        const char* id;
        const char* bindTables;
    };
    // Tag names, attribute names and the class id match in any case, and values may be in double,
    // single or no quotes. The third file has another object first, whose parameter must not be
    // taken, and a control that is never closed. In the fourth the parameter comes after the
    // closing tag and does not count. The last has the right class id on an element that is not an
    // object.
    const Case cases[] = {
        {u"<object id=\"P\" classid=\"clsid:FD961F30-8569-4F95-9D3B-D6ACBF46B26C\">"
         u"<param name=\"BindTables\" value=\"A,B\"></object>",
         true, "P", "A,B"},
        {u"<OBJECT classid='clsid:fd961f30-8569-4f95-9d3b-d6acbf46b26c' ID='Q'>"
         u"<PARAM name=bindtables value=T1></OBJECT>",
         true, "Q", "T1"},
        {u"<object classid=\"clsid:other\"><param name=BindTables value=X></object>"
         u"<object id=R classid=\"clsid:FD961F30-8569-4F95-9D3B-D6ACBF46B26C\">",
         true, "R", ""},
        {u"<object id=S classid=\"clsid:FD961F30-8569-4F95-9D3B-D6ACBF46B26C\"></object>"
         u"<param name=BindTables value=Outside>",
         true, "S", ""},
        {u"<div classid=\"clsid:FD961F30-8569-4F95-9D3B-D6ACBF46B26C\"></div>", false, "", ""},
    };
    for (const Case& test : cases) {
        const FormControlObject object = FindFormControlObject(test.file);
        EXPECT_EQ(object.found, test.found) << CString(test.file).ToUtf8();
        // When nothing is found, the id and the tables must be empty as well as the flag being
        // false.
        EXPECT_EQ(object.id.ToUtf8(), test.id) << CString(test.file).ToUtf8();
        EXPECT_EQ(object.bindTables.ToUtf8(), test.bindTables) << CString(test.file).ToUtf8();
    }
}

TEST(WebPages, OnlyPathsOfThisSiteAreRedirectTargets) {
    struct Case {
        const char16_t* next;
        bool local;
    };
    // A target has to begin with a single slash. Two slashes, or a slash and a backslash, which
    // browsers read the same way, would name another host. Line breaks are refused because the
    // target goes into a response header, where they would begin a new one. A backslash further
    // inside the path is refused as well, and an empty target is not a path.
    const Case cases[] = {
        {u"/", true},
        {u"/bin/process/default.asp?pid=3", true},
        {u"/Kalumbra/default.asp", true},
        {u"", false},
        {u"//evil.example/", false},
        {u"/\\evil.example/", false},
        {u"https://evil.example/", false},
        {u"javascript:alert(1)", false},
        {u"/a\r\nSet-Cookie: x=1", false},
        {u"/a\\b", false},
    };
    for (const Case& c : cases) EXPECT_EQ(IsLocalPath(c.next), c.local) << CString(c.next).ToUtf8();
}

TEST(WebPages, CaptionsFollowTheSessionsLanguage) {
    // The language code is given here in lower case and elsewhere as "CH", and both must give
    // Chinese. A session without a language gets English.
    EXPECT_EQ(Text(u"ch", WebText::kLogin), CString(u"登录"));
    EXPECT_EQ(Text(u"EN", WebText::kLogin), CString(u"Log in"));
    EXPECT_EQ(Text(u"", WebText::kLogin), CString(u"Log in"));
}

// kaServer's refusal of a posted field reads as the field's name and what is wrong, never the
// column's full name or a code.
TEST(WebPages, AFieldTheServerRefusedIsNamedAsAPersonReadsIt) {
    struct Case {
        DWORD code;
        const char16_t* server;
        const char* shown;
    };
    // The name is taken from between the quotes, loses its table up to the dot and gets a capital
    // first letter: "leaverequests.reason" becomes "Reason", and "Amount" without a table stays as
    // it is. The code chooses the sentence. A text without a quoted name, or a code that is not
    // about a field's value, gives an empty result, even if a name could be read from it.
    const Case kCases[] = {
        {0xC0021011, u"The field \"leaverequests.reason\" can not be null.", "Reason is required."},
        {0xC0021011, u"The field \"Amount\" can not be null.", "Amount is required."},
        {0xC0021016, u"There is too more columns after the dot in the digit field \"T.Total\".",
         "Total does not take the value given."},
        {0xC0021011, u"no name here", ""},
        {0xC0021001, u"The field \"x.y\" is something else.", ""},
    };
    for (const Case& c : kCases)
        EXPECT_EQ(FieldErrorText(u"EN", c.code, c.server).ToUtf8(), c.shown)
            << CString(c.server).ToUtf8();
    // The name is treated the same in Chinese; only the sentence around it changes with the
    // language.
    EXPECT_EQ(
        FieldErrorText(u"CH", 0xC0021011, u"The field \"t.reason\" can not be null.").ToUtf8(),
        "Reason 为必填项。");
}

// The step's page shows what the initiator wrote when the task was started.
TEST(WebPages, AStepsPageShowsTheInitiatorsMemo) {
    PageContext c;
    CProc step;
    step.PRC_ID = 5;
    step.PRC_NodeName = u"Review";
    CTask task;
    task.TASK_ID = 1;
    // The memo is the last argument. The data view before it is empty, so the text can only come
    // from the memo.
    const std::string page = RenderProcessPage(c, step, task, {}, CString(), false, PageBook(),
                                               TaskDataView(), u"For the new desk")
                                 .ToUtf8();
    EXPECT_NE(
        page.find("<tr><th>Memo from the initiator</th><td><span class=\"memo-text\">For the new "
                  "desk</span></td></tr>"),
        std::string::npos)
        << page;
    // Without a memo the whole row is left out, heading included, and not shown with an empty
    // cell.
    EXPECT_EQ(
        RenderProcessPage(c, step, task, {}, CString()).ToUtf8().find("Memo from the initiator"),
        std::string::npos);
}

}  // namespace
