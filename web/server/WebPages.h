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
#include "web/server/PageContext.h"
#include "web/server/WebTexts.h"

namespace tessaron::web {

// The whole document: title, the menu of a session (none without one) and the body.
CString RenderDocument(const PageContext& context, const CString& title, const CString& body);

// The hidden field that carries the CSRF token of a form.
CString CsrfField(const PageContext& context);

// A message of a page and its kind: an error, a warning, or a success (a text alone is one).
enum class MessageKind { kSuccess, kWarning, kError };
struct PageMessage {
    MessageKind kind = MessageKind::kSuccess;
    CString text;
    PageMessage() = default;
    // A text alone is a success.
    PageMessage(const CString& success) : text(success) {}
    PageMessage(MessageKind messageKind, const CString& messageText)
        : kind(messageKind), text(messageText) {}
    static PageMessage Error(const CString& messageText) {
        return {MessageKind::kError, messageText};
    }
    static PageMessage Warning(const CString& messageText) {
        return {MessageKind::kWarning, messageText};
    }
    bool IsEmpty() const { return text.IsEmpty(); }
};
// The message in the markup and look of its kind (an error is announced at once); empty for an
// empty message.
CString RenderMessageBody(const PageMessage& message);

// The login form; `message` is shown above it, `next` goes back in a hidden field.
CString RenderLoginBody(const PageContext& context, const std::string& loginToken,
                        const CString& next, const CString& account, const PageMessage& message);
CString RenderLogoffBody(const PageContext& context);

// An error of the server or of the page: the code (when not 0) and the text.
CString RenderErrorBody(const PageContext& context, DWORD code, const CString& text);

// One page of the steps a handler processed at a node of a workflow, with the paging bar.
struct HandledView {
    CString workflow;  // "category\name"
    CString node;
    CString handler;
    CString periodKey;  // a key of StatPeriods()
};
CString RenderHandledSteps(const PageContext& context, const client::CProcs& steps,
                           const HandledView& view, const PageRequest& request);

// The organisation: the group tree (already drawn; empty when there are no groups, which the page
// says) and, for a chosen group, its users.
CString RenderGroupsPage(const PageContext& context, const CString& treeHtml, const CString& group,
                         const client::CUsers* users);

// A report page: title, date bar and period (when the report has a date field), the table's
// rows and the paging bar.
CString RenderReportPage(const CString& title, const CString& dateBar, const CString& period,
                         const CString& rows, const CString& navigate);

// The user's settings: flags, out of office, deputy, and the password form.
CString RenderMePage(const PageContext& context, const client::CUser& user, bool forOther,
                     const PageMessage& message);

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

// A statistics row: title, average minutes and count, and what the page shows for the title
// (empty: the title; a handler's name where the title is the account).
struct StatRow {
    CString title;
    LONG averageMinutes = 0;
    LONG count = 0;
    CString label{};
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

// Where a form page's way back leads: the step's page, the task's page or the start page.
struct FormPageBack {
    CString href;
    WebText caption = WebText::kWorkList;
};

// A stored form file as a page of the site: every "<% ... %>" block removed; the control's object
// replaced by the panel (an element of the object's id carrying what the control starts with) and
// the served scripts that load the form control's module and attach it; the form page's
// stylesheet put first into its head and the site's header with the way back at the top of its
// body. The stored markup itself is not changed.
CString FormFilePage(const PageContext& context, const CString& fileText,
                     const FormControlStart& start, const FormPageBack& back = FormPageBack());

// A date as "YYYY-MM-DD HH:MM", empty for the empty date.
CString DateText(const COleDateTime& date);

}  // namespace tessaron::web
