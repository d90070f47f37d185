// The web pages as pure functions: values in, HTML out. Every value that came from a user, a
// record or a request is HTML-escaped where it is written, every attribute is quoted and every
// URL part percent-encoded. Forms that post carry the session's CSRF token.
#pragma once

#include <string>
#include <vector>

#include "foundation/client/Instances.h"
#include "foundation/client/User.h"
#include "foundation/client/Workflow.h"
#include "platform/text/String.h"
#include "platform/text/Types.h"
#include "web/pageobjects/RequestReaders.h"
#include "web/server/WebTexts.h"

namespace tessaron::web {

// What every page of a session knows: its language, the path prefix of the links, the account
// and the CSRF token of the session (empty without a session).
struct PageContext {
    CString language;
    CString prefix;  // "" or "/Kalumbra": put before every link of ours
    CString account;
    CString displayName;
    std::string csrf;
};

// The whole document: title, the menu of a session (none without one) and the body.
CString RenderDocument(const PageContext& context, const CString& title, const CString& body);

// The hidden field that carries the CSRF token of a form.
CString CsrfField(const PageContext& context);

// The login form; `message` is shown above it, `next` goes back in a hidden field.
CString RenderLoginBody(const PageContext& context, const std::string& loginToken,
                        const CString& next, const CString& account, const CString& message);
CString RenderLogoffBody(const PageContext& context);

// An error of the server or of the page: the code (when not 0) and the text.
CString RenderErrorBody(const PageContext& context, DWORD code, const CString& text);
CString RenderMessageBody(const CString& text);

// One page each of the pending, the shared and the sent-back steps (as the server delivered
// them, with their paging values), each with its paging bar: "CurPage", "SharePage" and
// "BackPage" page them apart.
CString RenderWorkList(const PageContext& context, const client::CProcs& pending,
                       const client::CProcs& shared, const client::CProcs& sentBack,
                       const PageRequest& request);

// One page of the steps a handler processed at a node of a workflow, with the paging bar.
struct HandledView {
    CString workflow;  // "category\name"
    CString node;
    CString handler;
    CString periodKey;  // a key of StatPeriods()
};
CString RenderHandledSteps(const PageContext& context, const client::CProcs& steps,
                           const HandledView& view, const PageRequest& request);

// The organisation: the group tree (already drawn) and, for a chosen group, its users.
CString RenderGroupsPage(const PageContext& context, const CString& treeHtml, const CString& group,
                         const client::CUsers* users);

// The filter and order choices of a task list and its names.
struct TaskListChoice {
    const char16_t* key;
    const char16_t* sql;  // the fixed text sent to the server
    WebText caption;
};
const std::vector<TaskListChoice>& TaskListFilters();
const std::vector<TaskListChoice>& TaskListOrders();
// The choice with that key; the first one for any other key.
const TaskListChoice& FindChoice(const std::vector<TaskListChoice>& choices, const CString& key);

// One page of tasks (the server's paging) with the choice form and the paging bar.
CString RenderTaskList(const PageContext& context, const client::CTasks& tasks,
                       const CString& route, const CString& filterKey, const CString& orderKey,
                       const PageRequest& request);

// The workflows the user may start, each with the actions of its start node, under their
// categories; a line of category links above picks one category (`category` empty: all).
struct StartChoice {
    CString category;
    CString name;
    std::vector<CString> actions;
    // Not empty when the start form binds tables: its page, linked instead of the actions.
    CString formLink{};
};
CString RenderStartList(const PageContext& context, const std::vector<StartChoice>& choices,
                        const CString& category = CString());

// A step to act on: its task, its node's actions with a memo, pick up or give back.
// When the step's form binds tables (`formNeeded`) the page offers no actions: it says so and
// links the form's page, which posts the form's data.
CString RenderProcessPage(const PageContext& context, const client::CProc& step,
                          const client::CTask& task, const std::vector<client::CAction>& actions,
                          const CString& message, bool formNeeded = false);

// A task with its current steps and the link to the form of the step or task; the form that
// deletes it when the server lets the account.
CString RenderDetailPage(const PageContext& context, const client::CTask& task,
                         const client::CProcs& current, const CString& formFile,
                         bool canDelete = false);

// Every step of a task in order, with handler, action, memo and times.
CString RenderTracePage(const PageContext& context, const client::CTask& task,
                        const client::CProcs& steps);

// A report page: title, date bar and period (when the report has a date field), the table's
// rows and the paging bar.
CString RenderReportPage(const CString& title, const CString& dateBar, const CString& period,
                         const CString& rows, const CString& navigate);

// The user's settings: flags, out of office, deputy, and the password form.
CString RenderMePage(const PageContext& context, const client::CUser& user, bool forOther,
                     const CString& message);

// An administrator's form for the public address (PublicAddress) that notice mails link to; empty
// sends the address the pages are served on.
CString RenderPublicAddressForm(const PageContext& context, const CString& url);

// A choice of the statistics page and the fixed number it sends to the server.
struct StatChoice {
    const char16_t* key;
    LONG value;
    WebText caption;
};
// The period (months, 0 for every task), the order column (1 title, 2 average, 3 count) and the
// direction (1 ascending, 0 descending); the first of each list is the default.
const std::vector<StatChoice>& StatPeriods();
const std::vector<StatChoice>& StatOrders();
const std::vector<StatChoice>& StatDirections();
// The choice with that key; the first one for any other key.
const StatChoice& FindStatChoice(const std::vector<StatChoice>& choices, const CString& key);

// A statistics row: title, average minutes and count.
struct StatRow {
    CString title;
    LONG averageMinutes = 0;
    LONG count = 0;
};
// What a statistics page lists: every workflow (`workflow` empty), the nodes of one workflow
// ("category\name") or the handlers at one node of it, with the choices it was asked with.
struct StatView {
    CString workflow;
    CString node;
    CString periodKey;
    CString orderKey;
    CString directionKey;
    LONG maxTime = 1;  // the largest average of the rows: the full length of a bar
};
CString RenderStatsPage(const PageContext& context, const std::vector<StatRow>& rows,
                        const StatView& view);

// The form control's object in a stored form file: the <object> whose classid names the control,
// with its id and its BindTables parameter. `found` false when the file has none.
struct FormControlObject {
    bool found = false;
    int begin = 0;  // where "<object" starts
    int end = 0;    // just past its "</object>" (or its tag, when it is never closed)
    CString id;
    CString bindTables;
};
FormControlObject FindFormControlObject(const CString& fileText);

// What the page's control is started with: the bridge's ticket and the page's properties.
struct FormControlStart {
    std::string ticket;
    CString bindTables;
    CString wfCat;
    CString wfName;
    CString procId;
    CString taskId;
};

// A stored form file as a page: every "<% ... %>" block removed, and the control's object
// replaced by the panel (an element of the object's id) and the bootstrap that loads the form
// control's module and attaches it to the panel with `start`.
CString FormFilePage(const PageContext& context, const CString& fileText,
                     const FormControlStart& start);

// A link of ours: the prefix, the path and the query (already encoded).
CString Link(const PageContext& context, const CString& path, const CString& query = CString());

// A date as "YYYY-MM-DD HH:MM", empty for the empty date.
CString DateText(const COleDateTime& date);

}  // namespace tessaron::web
