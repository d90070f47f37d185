/*
 * Fetches what a task page needs from the server, builds its panel for one of three modes, and
 * turns clicks and keys there into commands. OnLoad has to run first, since it sets the document
 * and the task data that the other methods share. Panel elements carry a command number in data-id
 * and attachment entries their position in data-index; Click reads these and Command picks the
 * method. An action goes from ChooseAction through Post or Process to SendFields, which sends it
 * in one transaction, and Finish then closes the window.
 */
#include "web/formcontrol/corvel/TaskPage.h"

#include <algorithm>
#include <optional>
#include <string>
#include <type_traits>

#include "foundation/client/BPConnection.h"
#include "foundation/client/Group.h"
#include "foundation/protocol/ErrorCodes.h"
#include "platform/time/FormatDateTime.h"
#include "web/formcontrol/core/PageMode.h"

namespace pelto {

using tessaron::kErrNoReadRight;
using tessaron::client::CAction;
using tessaron::client::CBPConnection;
using tessaron::client::CProc;
using tessaron::client::CProcs;
using tessaron::client::CTask;
using tessaron::client::CUser;
using tessaron::client::CUsers;

namespace {

// Control identifiers.
constexpr int kActionFirst = 512;
// Command takes the numbers 512 to 612 as actions and subtracts kActionFirst to get the index, so
// no other control may use a number in this range.
constexpr int kActionLast = 612;
constexpr int kJump = 409;
constexpr int kMoreStart = 208;
constexpr int kMoreStep = 206;
constexpr int kMoreView = 207;
constexpr int kPriority = 289;
constexpr int kMemo = 385;
constexpr int kAttach = 386;
constexpr int kAttachments = 387;
constexpr int kShow = 321;
constexpr int kForms = 322;
// Marks an element without a number: Add writes no data-id for it, so a click on it counts for the
// nearest numbered parent.
constexpr int kLabel = 0xFFFF;
// Given to the memo field as its maxlength, so the field itself stops longer typing.
constexpr LONG kMemoLimit = 250;

// Menu commands.
constexpr int kForward = 32768;
// The menu numbers serve twice, as data-id of the item and as the number of the text that captions
// it. Command treats numbers from kForward upwards as menu commands, so a new one may not lie
// below that.
constexpr int kMail = 32769;
constexpr int kTrace = 32770;
constexpr int kRecede = 32771;
constexpr int kSuspend = 32772;
constexpr int kResume = 32783;
constexpr int kRestart = 32774;
constexpr int kStop = 32775;
constexpr int kPageSetup = 32781;
constexpr int kPrint = 32778;
constexpr int kPrintPreview = 32782;
constexpr int kExport = 32784;
constexpr int kSeparator = 0;

// The menus of the three modes, in their order (0: a separator).
const std::vector<int>& MenuOf(int mode) {
    // The lists are built once, on the first call, so the returned reference stays valid after the
    // function ends.
    static const std::vector<int> start{kPageSetup, kPrint, kPrintPreview, kSeparator, kExport};
    static const std::vector<int> step{kForward,   kMail,   kTrace,        kRecede,    kSeparator,
                                       kSuspend,   kResume, kRestart,      kStop,      kSeparator,
                                       kPageSetup, kPrint,  kPrintPreview, kSeparator, kExport};
    static const std::vector<int> view{kMail,  kTrace,        kSeparator, kPageSetup,
                                       kPrint, kPrintPreview, kSeparator, kExport};
    // A mode other than 1 or 2 gets the viewing menu, just as OnLoad takes its last branch for it.
    return mode == 1 ? start : mode == 2 ? step : view;
}

const char16_t* kTracePage = u"../bin/trace/default.asp";
const char16_t* kTraceFeatures =
    u"scrollbars=yes,resizable=yes,toolbar=no,menubar=no,location=no,directories=no,\t\t"
    u"width=500,height=500,top=80,left=120";

// Closes the connection however the scope is left.
class ConnectionScope {
public:
    explicit ConnectionScope(CBPConnection connection) : m_connection(std::move(connection)) {}
    // Nothing may leave the destructor: an exception thrown here while another one unwinds the
    // stack would end the program.
    ~ConnectionScope() {
        try {
            m_connection.Close();
        } catch (...) {
            // Closing a broken link: nothing more to do.
        }
    }
    // Copies of a connection share one link, so a second scope would close it under the first.
    ConnectionScope(const ConnectionScope&) = delete;
    ConnectionScope& operator=(const ConnectionScope&) = delete;
    CBPConnection& operator*() { return m_connection; }
    CBPConnection* operator->() { return &m_connection; }

private:
    CBPConnection m_connection;
};

// Percent-encoding of a text for an address: its UTF-8 bytes, all but letters, digits and "-._~".
CString PercentEncode(const CString& text) {
    static const char* hex = "0123456789ABCDEF";
    std::string out;
    // The bytes must be unsigned: a negative char shifted right would index outside hex. A space
    // becomes %20, and é, the bytes C3 A9, becomes %C3%A9.
    for (unsigned char c : text.ToUtf8()) {
        if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
            c == '-' || c == '.' || c == '_' || c == '~') {
            out += static_cast<char>(c);
        } else {
            out += '%';
            out += hex[c >> 4];
            out += hex[c & 15];
        }
    }
    return CString::FromUtf8(out);
}

CString Number(long n) {
    return FormatString(u"%d", n);
}

// The page's fields as the client library sends them.
tessaron::client::CFormFields ClientFields(const CFormFields& fields) {
    tessaron::client::CFormFields out;
    for (int i = 0; i < fields.GetSize(); ++i) {
        tessaron::client::CFormField f;
        // Copies just the base part that both field types share; whatever else the page's field
        // type holds is not sent.
        static_cast<CBFormField&>(f) = fields[i];
        out.Add(f);
    }
    return out;
}

// The organisation for a user picker, a level at a time, over one connection kept while the
// dialog is open. A dialog may wait longer than the server keeps an idle link, so a request that
// fails is asked once more over a new connection (these requests only read).
class ServerDirectory : public IUserDirectory {
public:
    explicit ServerDirectory(const CTaskPage::Factory& open) : m_open(open) {}
    std::vector<CString> Groups(const CString& parent) override {
        return Ask([&](CBPConnection& connection) {
            tessaron::client::CGroups groups;
            // An empty name cannot be asked for its children, so the top level has a request of
            // its own.
            if (parent.IsEmpty())
                groups.OpenRootGroups(connection);
            else
                tessaron::client::CGroup(parent).GetChildGroups(connection, 0, &groups);
            std::vector<CString> names;
            for (int i = 0; i < groups.GetSize(); ++i) names.push_back(groups[i].GROUP_Name);
            return names;
        });
    }
    std::vector<CUser> Users(const CString& group) override {
        return Ask([&](CBPConnection& connection) {
            CUsers users;
            tessaron::client::CGroup(group).GetUsers(connection, &users);
            std::vector<CUser> list;
            for (int i = 0; i < users.GetSize(); ++i) list.push_back(users[i]);
            return list;
        });
    }

private:
    template <class Request>
    std::invoke_result_t<const Request&, CBPConnection&> Ask(const Request& request) {
        // The first call finds no connection and goes straight to opening one. The catch does not
        // tell a broken link from an error reply, so a refused request is also sent twice. The
        // second attempt has no catch, and its exception reaches the caller.
        if (m_connection) {
            try {
                return request(**m_connection);
            } catch (const CBPException&) {
                // The old link is closed here, before the new one is opened.
                m_connection.reset();
            }
        }
        m_connection.emplace(m_open());
        return request(**m_connection);
    }

    // A reference to the page's own factory, so a directory may not outlive the page that made it.
    const CTaskPage::Factory& m_open;
    std::optional<ConnectionScope> m_connection;
};

}  // namespace

// ---------------------------------------------------------------------------------------------
int CAttachmentList::AddFile(const CString& text, bool onServer) {
    // The two vectors run in parallel, one entry in each for a file, so whatever adds or removes
    // must change both.
    m_files.push_back(text);
    m_onServer.push_back(onServer);
    return Count() - 1;
}

void CAttachmentList::RemoveFile(int index) {
    if (index < 0 || index >= Count()) return;
    m_files.erase(m_files.begin() + index);
    m_onServer.erase(m_onServer.begin() + index);
    // Only a selection past the end is moved. With three files and the last one current, removing
    // it leaves index 1 current; removing the only file leaves -1, which means no selection.
    if (m_current >= Count()) m_current = Count() - 1;
}

bool CAttachmentList::ContainsName(const CString& name) const {
    // Only the part after the folder is compared, without regard to case: C:\a\Plan.doc clashes
    // with a stored plan.DOC. The name passed in must already be without its folder.
    return std::any_of(m_files.begin(), m_files.end(),
                       [&](const CString& f) { return DisplayName(f).CompareNoCase(name) == 0; });
}

int CAttachmentList::GetServerFileCount() const {
    // Counts the server files at the front and stops at the first added one. This gives their full
    // number because OnLoad enters the stored files before the user can add any, and additions go
    // to the end.
    int n = 0;
    while (n < Count() && m_onServer[static_cast<std::size_t>(n)]) ++n;
    return n;
}

CString CAttachmentList::DisplayName(const CString& file) {
    // Whichever separator comes later counts, so mixed paths work too: D:\docs/plan.txt gives
    // plan.txt. Without a separator both searches give -1 and the text comes back whole.
    const int slash = std::max(file.ReverseFind(u'\\'), file.ReverseFind(u'/'));
    return slash < 0 ? file : file.Mid(slash + 1);
}

// ---------------------------------------------------------------------------------------------
CTaskPage::CTaskPage(const CPageProperties& properties, Factory open, IPageUi& ui,
                     const CControlTexts& texts)
    : m_props(properties),
      m_open(std::move(open)),
      m_ui(ui),
      m_texts(texts),
      m_connector(m_open),
      m_engine(m_connector, ui, texts),
      m_mode(PageMode(properties.procId, properties.taskId)) {
    m_engine.SetBindTables(properties.bindTables);
}

// Returns 1 when the user was refused and the window has been told to close, otherwise 0. An error
// from the server that is not such a refusal is reported and also gives 0, but then the form
// itself is not loaded.
int CTaskPage::OnLoad(IDomDocument& document, IDomElement& panel) {
    // Kept as a bare pointer that later events and commands use to create elements and collect
    // fields, so the document must live as long as the panel is in use.
    m_document = &document;
    CPageStart start;
    start.mode = m_mode;
    start.account = m_props.account;
    try {
        ConnectionScope connection(Open());
        m_user.Open(*connection, m_props.account);
        // Number of the text that explains a refusal; 0 means that the user is admitted.
        UINT denied = 0;
        if (m_mode == 1) {
            m_workflow = tessaron::client::CWorkflow(m_props.wfCat, m_props.wfName);
            m_node = m_workflow.GetStartNode(*connection);
            m_node.GetActions(*connection, &m_actions);
            if (!m_workflow.CanStart(*connection, m_props.account)) denied = 177;
        } else if (m_mode == 2) {
            m_step.Open(*connection, static_cast<DWORD>(PropertyNumber(m_props.procId)));
            m_task = m_step.GetParentTask(*connection);
            m_node = m_step.GetNode(*connection);
            m_node.GetActions(*connection, &m_actions);
            m_canTrace = m_user.CanTrace(*connection, static_cast<DWORD>(m_task.TASK_ID));
            m_initiator = m_task.GetInitiator(*connection);
            // m_recedeUsers gets one user for each step of m_recedeFrom, in the same order, and
            // BuildActionRow pairs the two by index without asking the server again.
            m_step.GetRecedeFromProcs(*connection, &m_recedeFrom);
            for (int i = 0; i < m_recedeFrom.GetSize(); ++i)
                m_recedeUsers.Add(m_recedeFrom[i].GetProcUser(*connection));
            tessaron::client::CAttachments files;
            m_task.GetAttachments(*connection, &files);
            for (int i = 0; i < files.GetSize(); ++i)
                m_attachments.AddFile(files[i].FileName, true);
            m_task.GetProcs(*connection, &m_allSteps);
            // Only the user the step is assigned to may work on it here; the names are compared
            // without regard to case.
            if (m_step.PRC_ProcUser.CompareNoCase(m_props.account) != 0) denied = 176;
        } else {
            m_task.Open(*connection, static_cast<DWORD>(PropertyNumber(m_props.taskId)));
            m_user.GetAccessibleForms(*connection, static_cast<DWORD>(m_task.TASK_ID), m_forms);
            m_initiator = m_task.GetInitiator(*connection);
            m_task.GetCurProcs(*connection, &m_curProcs);
            m_canTrace = m_user.CanTrace(*connection, static_cast<DWORD>(m_task.TASK_ID));
            tessaron::client::CAttachments files;
            m_task.GetAttachments(*connection, &files);
            for (int i = 0; i < files.GetSize(); ++i)
                m_attachments.AddFile(files[i].FileName, true);
            m_task.GetProcs(*connection, &m_allSteps);
            if (!m_user.CanRead(*connection, static_cast<DWORD>(m_task.TASK_ID))) denied = 178;
        }
        // Checked before the panel is built, so a refused user gets no buttons to press.
        if (denied != 0) {
            m_ui.MessageBox(Text(denied), BoxButtons::kOk, BoxIcon::kExclamation);
            m_ui.CloseWindow();
            return 1;
        }
        // Built while the connection is still open, because the view panel asks the server for the
        // current receivers.
        if (m_mode == 1)
            BuildStartPanel(panel);
        else if (m_mode == 2)
            BuildStepPanel(panel);
        else
            BuildViewPanel(panel, *connection);
    } catch (const CBPException& e) {
        // The server refuses a task to one who may not read it before the page asks: the same
        // stop as the page's own check.
        if (m_mode == 3 && e.GetErrCode() == kErrNoReadRight) {
            m_ui.MessageBox(Text(178), BoxButtons::kOk, BoxIcon::kExclamation);
            m_ui.CloseWindow();
            return 1;
        }
        m_ui.ReportError(e);
        return 0;
    }
    // The load pass opens its own connection through the same factory.
    start.task = m_task;
    // In mode 1 there is no task yet, so task and step go out as they were constructed, and the
    // list of steps stays empty.
    start.step = m_step;
    start.form = GetPageForm();
    for (int i = 0; i < m_allSteps.GetSize(); ++i) start.allSteps.push_back(m_allSteps[i]);
    // Load reports its own errors through the ui the engine was given, so its outcome does not
    // change the result here.
    m_engine.Load(document, start);
    return 0;
}

// ---------------------------------------------------------------------------------------------
// The panel.

IDomElement* CTaskPage::Add(IDomElement& parent, const char16_t* tag, int id, const CString& text) {
    IDomElement* e = m_document->createElement(CString(tag));
    if (id != kLabel) e->setAttribute(u"data-id", Number(id));
    if (!text.IsEmpty()) e->setTextContent(text);
    parent.appendChild(e);
    return e;
}

CString CTaskPage::PostTime() const {
    // The pattern is itself a text of the page, so the date can follow the page's language.
    return FormatDateTime(m_task.TASK_CreateTime, Text(164));
}

void CTaskPage::BuildActionRow(IDomElement& row) {
    const bool suspended = m_task.IsSuspend() != 0;
    for (int i = 0; i < m_actions.GetSize(); ++i) {
        // The button's number carries the action's index: the third action gets 514, and Command
        // turns that back into 2.
        IDomElement* b = Add(row, u"BUTTON", kActionFirst + i, m_actions[i].ACT_ActionName);
        b->setAttribute(u"type", u"button");
        if (suspended) b->setDisabled(true);
    }
    // The list is filled only in mode 2, so a start page gets no such button. One button serves
    // the whole list: for two steps its caption is text 169 followed by, say,
    // "Check(Ann);Approve(Li)".
    if (m_recedeFrom.GetSize() > 0) {
        CString caption = Text(169);
        for (int i = 0; i < m_recedeFrom.GetSize(); ++i) {
            if (i > 0) caption += u";";
            caption += FormatString(u"%s(%s)", m_recedeFrom[i].PRC_NodeName,
                                    m_recedeUsers[i].GetDisplayName());
        }
        m_jump = Add(row, u"BUTTON", kJump, caption);
        m_jump->setAttribute(u"type", u"button");
        if (suspended) m_jump->setDisabled(true);
    }
}

IDomElement* CTaskPage::BuildMoreButton(IDomElement& row, int menu) {
    IDomElement* more = Add(row, u"BUTTON", menu, Text(151));
    more->setAttribute(u"type", u"button");
    more->setAttribute(u"class", u"tessaron-more");
    // The menu starts empty, and empty is what closed means: ToggleMenu fills the element, while
    // CloseMenu and Command clear it.
    m_menu = Add(row, u"DIV", kLabel, CString());
    m_menu->setAttribute(u"class", u"tessaron-menu");
    return more;
}

void CTaskPage::BuildMemoRows(IDomElement& panel) {
    Add(panel, u"HR", kLabel, CString());
    IDomElement* memoRow = Add(panel, u"DIV", kLabel, CString());
    memoRow->setAttribute(u"class", u"tessaron-row");
    Add(*memoRow, u"LABEL", kLabel, Text(156));
    m_memo = Add(*memoRow, u"INPUT", kMemo, CString());
    m_memo->setAttribute(u"maxlength", Number(kMemoLimit));
    IDomElement* attachRow = Add(panel, u"DIV", kLabel, CString());
    attachRow->setAttribute(u"class", u"tessaron-row");
    IDomElement* attach = Add(*attachRow, u"BUTTON", kAttach, Text(172));
    attach->setAttribute(u"type", u"button");
    BuildAttachments(*attachRow, true);
}

void CTaskPage::BuildAttachments(IDomElement& row, bool editable) {
    m_attachmentsLine = Add(row, u"DIV", kAttachments, CString());
    m_attachmentsLine->setAttribute(
        u"class", editable ? u"tessaron-attachments" : u"tessaron-attachments readonly");
    // A DIV takes the focus only with a tabindex, and without the focus it would get no key
    // presses to pass to Key.
    m_attachmentsLine->setAttribute(u"tabindex", u"0");
    DrawAttachments();
}

void CTaskPage::DrawAttachments() {
    // There is no line to draw on until one of the panels has been built.
    if (m_attachmentsLine == nullptr) return;
    // Clearing the text removes the old entries from the page, so the pointers to them must go at
    // the same moment. After the rebuild the position in m_attachmentEntries, the data-index and
    // the index in m_attachments agree again.
    m_attachmentsLine->setTextContent(CString());
    m_attachmentEntries.clear();
    for (int i = 0; i < m_attachments.Count(); ++i) {
        IDomElement* entry = m_document->createElement(u"SPAN");
        entry->setAttribute(u"data-index", Number(i));
        CString cls = m_attachments.IsServerFile(i) ? u"server" : u"added";
        if (i == m_attachments.Current()) cls += u" current";
        entry->setAttribute(u"class", cls);
        entry->setTextContent(CAttachmentList::DisplayName(m_attachments.File(i)) + u";");
        m_attachmentsLine->appendChild(entry);
        m_attachmentEntries.push_back(entry);
    }
}

void CTaskPage::BuildStartPanel(IDomElement& panel) {
    m_ui.SetTitle(m_workflow.WF_Name);
    IDomElement* row = Add(panel, u"DIV", kLabel, CString());
    row->setAttribute(u"class", u"tessaron-row");
    BuildActionRow(*row);
    IDomElement* right = Add(*row, u"SPAN", kLabel, CString());
    right->setAttribute(u"class", u"tessaron-right");
    Add(*right, u"LABEL", kLabel, Text(155));
    m_priority = Add(*right, u"SELECT", kPriority, CString());
    for (int i = 0; i < 3; ++i) {
        IDomElement* option = m_document->createElement(u"OPTION");
        option->setAttribute(u"value", Number(i));
        // Texts 152 to 154 name the priorities 0 to 2 in this order, and GetPriorityText uses the
        // same numbers.
        option->setTextContent(Text(static_cast<UINT>(152 + i)));
        m_priority->add(option);
    }
    // Priority 0 is preselected; ChooseAction later sends the position of the selected option.
    m_priority->options()[0]->setSelected(true);
    BuildMoreButton(*right, kMoreStart);
    BuildMemoRows(panel);
}

void CTaskPage::BuildStepPanel(IDomElement& panel) {
    m_ui.SetTitle(FormatString(u"%s%d-%s\\%s...%s%s(%s)", Text(159), m_task.TASK_ID,
                               m_task.GetTaskName(), m_step.PRC_NodeName, Text(160),
                               m_initiator.GetDisplayName(), PostTime()));
    IDomElement* row = Add(panel, u"DIV", kLabel, CString());
    row->setAttribute(u"class", u"tessaron-row");
    BuildActionRow(*row);
    IDomElement* right = Add(*row, u"SPAN", kLabel, CString());
    right->setAttribute(u"class", u"tessaron-right");
    BuildMoreButton(*right, kMoreStep);
    BuildMemoRows(panel);
}

void CTaskPage::BuildViewPanel(IDomElement& panel, const CBPConnection& connection) {
    m_ui.SetTitle(FormatString(u"%s%d-%s...%s%s(%s)", Text(159), m_task.TASK_ID,
                               m_task.GetTaskName(), Text(160), m_initiator.GetDisplayName(),
                               PostTime()));
    auto value = [&](IDomElement& parent, const CString& text, const char16_t* colour) {
        IDomElement* v = Add(parent, u"SPAN", kLabel, text);
        v->setAttribute(u"class", CString(u"tessaron-value ") + colour);
    };
    IDomElement* row = Add(panel, u"DIV", kLabel, CString());
    row->setAttribute(u"class", u"tessaron-row");
    IDomElement* label =
        Add(*row, u"STRONG", kLabel,
            FormatString(u"%s(%s%d)", m_task.GetTaskName(), Text(159), m_task.TASK_ID));
    label->setAttribute(u"class", u"tessaron-heading");
    IDomElement* right = Add(*row, u"SPAN", kLabel, CString());
    right->setAttribute(u"class", u"tessaron-right");
    Add(*right, u"LABEL", kLabel, Text(158));
    m_forms_box = Add(*right, u"SELECT", kForms, CString());
    const CBForm page = GetPageForm();
    // The form is looked up by category and shape only, so its version plays no part in finding it
    // in the list.
    const int selected = m_forms.Find(page.Cat, page.Shape);
    if (selected < 0) {
        // This page's form is not among them: none is chosen (a one-line box shows its first
        // entry as chosen, so that entry is an empty one, which Show does not open).
        IDomElement* none = m_document->createElement(u"OPTION");
        none->setAttribute(u"value", u"-1");
        m_forms_box->add(none);
        none->setSelected(true);
    }
    for (int i = 0; i < m_forms.GetSize(); ++i) {
        IDomElement* option = m_document->createElement(u"OPTION");
        option->setAttribute(u"value", Number(i));
        option->setTextContent(FormatString(u"%s.%s", m_forms[i].Cat, m_forms[i].Shape));
        m_forms_box->add(option);
        if (i == selected) option->setSelected(true);
    }
    Add(*right, u"BUTTON", kShow, Text(157))->setAttribute(u"type", u"button");
    BuildMoreButton(*right, kMoreView);

    Add(panel, u"HR", kLabel, CString());
    IDomElement* details = Add(panel, u"DIV", kLabel, CString());
    details->setAttribute(u"class", u"tessaron-row");
    Add(*details, u"LABEL", kLabel, Text(160));
    value(*details, m_initiator.GetDisplayName(), u"green");
    Add(*details, u"LABEL", kLabel, Text(161));
    value(*details, PostTime(), u"green");
    IDomElement* status = Add(*details, u"SPAN", kLabel, CString());
    status->setAttribute(u"class", u"tessaron-right");
    Add(*status, u"LABEL", kLabel, Text(155));
    // Has to agree with GetPriorityText: the two priorities with a text of their own show in red,
    // others in green.
    const bool high = m_task.TASK_Priority == 1 || m_task.TASK_Priority == 2;
    value(*status, GetPriorityText(m_task.TASK_Priority), high ? u"red" : u"green");
    Add(*status, u"LABEL", kLabel, Text(162));
    value(*status, GetTaskStatusText(), u"green");

    IDomElement* current = Add(panel, u"DIV", kLabel, CString());
    current->setAttribute(u"class", u"tessaron-row");
    Add(*current, u"LABEL", kLabel, Text(163));
    CString receivers = FormatReceivers(connection, m_curProcs);
    // FormatReceivers puts each receiver on a line of its own, which suits the message boxes. The
    // panel shows them on one line, so the breaks become semicolons.
    receivers.Replace(CString(u"\r\n"), CString(u";"));
    value(*current, receivers, u"green");

    IDomElement* files = Add(panel, u"DIV", kLabel, CString());
    files->setAttribute(u"class", u"tessaron-row");
    // A label only: a task being viewed takes no file.
    Add(*files, u"LABEL", kLabel, Text(172));
    BuildAttachments(*files, false);
}

CString CTaskPage::GetPriorityText(LONG priority) const {
    // A number other than 1 or 2 reads as priority 0, text 152.
    return Text(priority == 1 ? 153 : priority == 2 ? 154 : 152);
}

CString CTaskPage::GetTaskStatusText() const {
    // The first part says whether the task is finished. Approval or rejection follows in brackets,
    // with approval tested first; a task with neither shows the first part alone.
    const CString base = Text(m_task.IsFinished() ? 165 : 166);
    if (m_task.IsApproved()) return FormatString(u"%s(%s)", base, Text(167));
    if (m_task.IsRejected()) return FormatString(u"%s(%s)", base, Text(168));
    return base;
}

CString CTaskPage::FormatReceivers(const CBPConnection& connection, const CProcs& steps) const {
    // Asks the server about each step, so the connection must be open; callers keep the finished
    // text for use after it is closed.
    CString text;
    for (int i = 0; i < steps.GetSize(); ++i) {
        if (i > 0) text += u"\r\n";
        const CProc& step = steps[i];
        // A step has one user to show unless it is shared and IsGot is false. In that case its
        // users are listed with commas and text 122 follows, as in "Approve(Ann,Li)(...)".
        if (!step.IsShareProc() || step.IsGot()) {
            text += FormatString(u"%s(%s)", step.PRC_NodeName,
                                 step.GetProcUser(connection).GetDisplayName());
        } else {
            CUsers users;
            step.GetShareUsers(connection, &users);
            text += FormatString(u"%s(%s)(%s)", step.PRC_NodeName, users.GetDisplayNameList(u","),
                                 Text(122));
        }
    }
    return text;
}

CString CTaskPage::TaskLabel(const CBTask& task) const {
    // A task without a name is called by its number, put into text 175.
    return task.TASK_Name.IsEmpty() ? FormatString(Text(175), task.TASK_ID) : task.TASK_Name;
}

CBForm CTaskPage::GetPageForm() {
    const CString path = m_ui.LocationPathname();
    // The form is known from the file name in the page's own address:
    // /forms/Order__0001__start.asp gives Order__0001__start.asp. A path without a slash is taken
    // whole.
    const int slash = path.ReverseFind(u'/');
    return tessaron::client::CForm(slash < 0 ? path : path.Mid(slash + 1));
}

// ---------------------------------------------------------------------------------------------
// Events of the panel.

void CTaskPage::Click(IDomElement* target) {
    // A click beside the open task menu (not on its items, not on More) closes it, as a menu
    // closes when the user clicks elsewhere.
    bool onMenu = false;
    // The More buttons must not close the menu here: ToggleMenu, which runs later for the same
    // click, would find it empty and open it again at once.
    for (IDomElement* e = target; e != nullptr && !onMenu; e = e->parentElement()) {
        const auto id = e->getAttribute(u"data-id");
        const int n = id ? static_cast<int>(PropertyNumber(*id)) : 0;
        onMenu = e == m_menu || n == kMoreStart || n == kMoreStep || n == kMoreView;
    }
    if (!onMenu) CloseMenu();
    // The nearest parent with either attribute decides. An entry lies inside the attachments line,
    // so a click on it meets its data-index before the line's data-id; a click on the line beside
    // the entries clears the selection.
    for (IDomElement* e = target; e != nullptr; e = e->parentElement()) {
        if (const auto index = e->getAttribute(u"data-index")) {
            m_attachments.SetCurrent(static_cast<int>(PropertyNumber(*index)));
            DrawAttachments();
            ShowCurrentAttachment();
            return;
        }
        if (const auto id = e->getAttribute(u"data-id")) {
            const int n = static_cast<int>(PropertyNumber(*id));
            if (n == kAttachments) {
                m_attachments.SetCurrent(-1);
                DrawAttachments();
                return;
            }
            // Fields of the panel take their clicks themselves.
            if (n == kMemo || n == kPriority || n == kForms) return;
            Command(n);
            return;
        }
    }
}

void CTaskPage::DoubleClick(IDomElement* target) {
    for (IDomElement* e = target; e != nullptr; e = e->parentElement()) {
        if (const auto index = e->getAttribute(u"data-index")) {
            OpenAttachment(static_cast<int>(PropertyNumber(*index)));
            return;
        }
    }
}

// Returns true for a key it uses, even if that only led to a beep, and false for others, which
// leave the list as it was.
bool CTaskPage::Key(const CString& key) {
    const int count = m_attachments.Count();
    const int current = m_attachments.Current();
    if (key == u"Delete" || key == u"Backspace") {
        // Only a file added on this computer can be taken out again; a stored file, or no
        // selection, gives a beep. A viewed task holds only stored files, so nothing can be
        // removed there.
        if (current < 0 || m_attachments.IsServerFile(current))
            m_ui.Beep();
        else
            m_attachments.RemoveFile(current);
    } else if (key == u"Enter") {
        // Opening changes neither the list nor the selection, so this returns before the redraw
        // below.
        if (current >= 0) OpenAttachment(current);
        return true;
    } else if (key == u"ArrowLeft") {
        // The selection wraps round. With three files, left from 0 or from no selection (-1) goes
        // to 2, and right from 2 or from -1 goes to 0. In an empty list both keys give -1.
        m_attachments.SetCurrent(current <= 0 ? count - 1 : current - 1);
    } else if (key == u"ArrowRight") {
        m_attachments.SetCurrent(current + 1 >= count ? (count > 0 ? 0 : -1) : current + 1);
    } else {
        return false;
    }
    // Redrawn first, because the next call focuses an entry that the redraw has just created.
    DrawAttachments();
    ShowCurrentAttachment();
    return true;
}

void CTaskPage::CloseMenu() {
    if (m_menu != nullptr && !m_menu->getElementsByTagName(u"*").empty())
        m_menu->setTextContent(CString());
}

void CTaskPage::ShowCurrentAttachment() {
    const int current = m_attachments.Current();
    // Covers both no selection and a list that has not been drawn as entries.
    if (current < 0 || current >= static_cast<int>(m_attachmentEntries.size())) return;
    // The focus brings the entry into the line's view, as the line's own scrolling did.
    IDomElement* entry = m_attachmentEntries[static_cast<std::size_t>(current)];
    // With -1 a script can focus the entry, while the Tab key still passes it by.
    entry->setAttribute(u"tabindex", u"-1");
    entry->focus();
}

void CTaskPage::ToggleMenu() {
    if (m_menu == nullptr) return;
    if (!m_menu->getElementsByTagName(u"*").empty()) {
        m_menu->setTextContent(CString());
        return;
    }
    // The items are made anew at each opening, so what is enabled is worked out at that moment.
    for (int id : MenuOf(m_mode)) {
        if (id == kSeparator) {
            Add(*m_menu, u"HR", kLabel, CString());
            continue;
        }
        IDomElement* item = Add(*m_menu, u"BUTTON", id, Text(static_cast<UINT>(id)));
        item->setAttribute(u"type", u"button");
        if (!IsMenuItemEnabled(id)) item->setDisabled(true);
    }
}

bool CTaskPage::IsMenuItemEnabled(int id) const {
    // Suspension turns forwarding, receding and suspending off and resuming on. Restarting and
    // stopping do not look at it: they depend on the node alone, and a node of type 1 cannot be
    // restarted whatever its flag says.
    const bool suspended = m_task.IsSuspend() != 0;
    switch (id) {
        case kForward:
            return !suspended && m_node.GetFlagAllowForward();
        case kMail:
        case kPrint:
        case kPrintPreview:
            return true;
        case kPageSetup:
            // A page cannot open the browser's page set-up: its print dialog holds the paper and
            // margins.
            return false;
        case kTrace:
            return m_canTrace != FALSE;
        case kRecede:
            return !suspended && m_node.GetFlagAllowRecedeBack();
        case kSuspend:
            return !suspended && m_node.GetFlagAllowSuspend();
        case kResume:
            return suspended;
        case kRestart:
            return m_node.NODE_NodeType != 1 && m_node.GetFlagAllowRecedeBack();
        case kStop:
            return m_node.GetFlagAllowStop() != 0;
        default:
            return false;
    }
}

// ---------------------------------------------------------------------------------------------
// Commands.

void CTaskPage::Command(int id) {
    // The menu closes before its command runs, so it does not stay open behind a dialog.
    if (m_menu != nullptr && id >= kForward) m_menu->setTextContent(CString());
    // One catch serves the commands that let a CBPException through, such as Forward, Restart and
    // Stop. They throw before they reach Finish, so the error is shown and the window stays open.
    try {
        if (id >= kActionFirst && id <= kActionLast) {
            ChooseAction(id - kActionFirst);
            return;
        }
        // A menu item answers only while enabled (the browser's disabled button sends nothing;
        // this keeps a scripted click from doing more).
        if (id >= kForward && !IsMenuItemEnabled(id)) return;
        switch (id) {
            case kMoreStart:
            case kMoreStep:
            case kMoreView:
                // Only the More button of the page's own mode is answered; the numbers of the
                // other two do nothing.
                if (id == (m_mode == 1 ? kMoreStart : m_mode == 2 ? kMoreStep : kMoreView))
                    ToggleMenu();
                break;
            case kShow:
                ShowForm();
                break;
            case kAttach:
                // The view panel has no attach button, and this check keeps a viewed task from
                // taking a file even if the number arrives.
                if (m_mode != 3) AddAttachment();
                break;
            case kJump:
                Jump();
                break;
            case kForward:
                Forward();
                break;
            case kMail:
                MailLink();
                break;
            case kTrace:
                m_ui.OpenWindow(FormatString(u"%s?tid=%d", kTracePage, m_task.TASK_ID),
                                kTraceFeatures);
                break;
            case kRecede:
                Recede();
                break;
            case kSuspend:
                SuspendOrResume(true);
                break;
            case kResume:
                SuspendOrResume(false);
                break;
            case kRestart:
                Restart();
                break;
            case kStop:
                Stop();
                break;
            case kPrint:
                m_ui.Print();
                break;
            case kPrintPreview:
                m_ui.PrintPreview();
                break;
            default:
                break;
        }
    } catch (const CBPException& e) {
        m_ui.ReportError(e);
    }
}

CString CTaskPage::Memo() {
    return m_memo != nullptr ? m_memo->value() : CString();
}

std::optional<CPostedForm> CTaskPage::ReadyFields() {
    // An empty result means that the caller must stop, and where a field was refused the reason
    // has already been shown. ChooseAction and Jump use only this verdict: SendFields collects the
    // fields anew when it sends them.
    if (m_document == nullptr) return std::nullopt;
    CPostedForm posted = m_engine.CollectPostFields(*m_document);
    if (const std::optional<CString> refused = m_engine.CheckPostFields(posted)) {
        m_ui.MessageBox(*refused, BoxButtons::kOk, BoxIcon::kExclamation);
        return std::nullopt;
    }
    return posted;
}

void CTaskPage::ChooseAction(int index) {
    // The index comes from the number of a clicked element, so it is checked against the list; a
    // viewed task takes no actions.
    if (index < 0 || index >= m_actions.GetSize() || m_mode == 3) return;
    const CAction action = m_actions[index];
    const CString memo = Memo();
    // What the fields hold is checked before anything is asked.
    if (m_document != nullptr && !ReadyFields()) return;
    // Such an action demands a memo, so an empty one stops here with the cursor put into the
    // field.
    if (memo.IsEmpty() && action.ACT_Memo != 0) {
        m_ui.MessageBox(Text(142), BoxButtons::kOk, BoxIcon::kExclamation);
        if (m_memo != nullptr) m_memo->focus();
        return;
    }
    bool hq = false;
    {
        // The block ends the connection before the picker opens, so no link stays open for this
        // question while the user chooses.
        ConnectionScope connection(Open());
        hq = action.IsHQAction(*connection) != FALSE;
    }
    CUsers receivers;
    if (hq) {
        ServerDirectory directory(m_open);
        const auto chosen = m_ui.PickUsers(Text(22500), true, directory);
        // Cancel drops the whole action.
        if (!chosen) return;
        // An empty choice still goes on as an empty list, which differs from the null pointer
        // passed for an action that takes no receivers.
        for (const CUser& u : *chosen) receivers.Add(u);
    }
    if (m_mode == 1) {
        // The priority is the position of the selected option, and 0 if none is selected.
        LONG priority = 0;
        if (m_priority != nullptr) {
            const DomElements options = m_priority->options();
            for (std::size_t i = 0; i < options.size(); ++i)
                if (options[i]->selected()) priority = static_cast<LONG>(i);
        }
        Post(action, priority, memo, hq ? &receivers : nullptr);
    } else {
        Process(action, memo, hq ? &receivers : nullptr);
    }
}

void CTaskPage::UploadNewFiles(const CBPConnection& connection, const CTask& task) const {
    // The stored files are already on the server, so only the added ones go up. Callers run this
    // inside their transaction: a failed upload throws before the commit is reached.
    for (int i = 0; i < m_attachments.GetNewFileCount(); ++i)
        task.UploadTaskFile(connection, m_attachments.GetNewFile(i));
}

void CTaskPage::Finish(const CString& text, bool refreshOpener) {
    // The message comes first, while the window is still there. Post passes false for
    // refreshOpener; the commands on an existing task pass true.
    m_ui.MessageBox(text, BoxButtons::kOk, BoxIcon::kInformation);
    m_ui.CloseWindow();
    if (refreshOpener) m_ui.RefreshOpener();
}

bool CTaskPage::ConfirmAction(const CAction& action, LONG CBUser::*flag, const CString& title,
                              const CString& question, std::optional<CString>& password) {
    // The flag is a pointer to a member of the user record, so Post and Process can share this
    // code with a setting each. A flag of 0 skips the question.
    if (m_user.*flag != 0 && !Confirm(flag, title, question)) return false;
    // The password is filled in only for an action that demands it and only once it proved right;
    // otherwise it stays empty, which PasswordHolds accepts.
    if (action.ACT_Auth != 0 && !(password = CheckPassword())) return false;
    return m_document != nullptr;
}

std::optional<CTaskPage::Sent> CTaskPage::SendFields(const std::optional<CString>& password,
                                                     const SendCall& send) {
    if (m_document == nullptr) return std::nullopt;
    // Declared outside the try so that the catch can hand the collected fields to ShowFieldError
    // together with the error.
    CPostedForm posted;
    Sent sent;
    try {
        // The fields, the command and the files added on this computer go in one transaction.
        ConnectionScope connection(Open());
        connection->BeginTrans();
        // This return and the one below leave without a commit, and the scope closes the link on
        // the way out.
        if (!PasswordHolds(*connection, password)) return std::nullopt;
        posted = m_engine.CollectPostFields(*m_document);
        // The numbers in the server's form (the fields were found sound before the question).
        if (m_engine.CheckPostFields(posted)) return std::nullopt;
        // The callback runs the command, puts the new steps into sent.made and returns the task,
        // which the upload below needs.
        sent.task = send(*connection, posted, sent.made);
        // Formatted while the connection is open; the closing message uses the text when the
        // connection is gone.
        sent.steps = FormatReceivers(*connection, sent.made);
        UploadNewFiles(*connection, sent.task);
        connection->CommitTrans();
    } catch (const CBPException& e) {
        m_engine.ShowFieldError(*m_document, posted, e);
        return std::nullopt;
    }
    return sent;
}

CProc CTaskPage::OpenPageStep(const CBPConnection& connection) const {
    // Reads the step again on the command's own connection, so the command works on its present
    // state rather than on the copy from the page's load.
    CProc step;
    step.Open(connection, static_cast<DWORD>(PropertyNumber(m_props.procId)));
    return step;
}

void CTaskPage::Post(const CAction& action, LONG priority, const CString& memo,
                     const CUsers* receivers) {
    std::optional<CString> password;
    if (!ConfirmAction(action, &CBUser::USER_PostConfirm,
                       FormatString(Text(20100), action.ACT_ActionName), Text(20101), password))
        return;
    const auto sent = SendFields(
        password, [&](const CBPConnection& connection, const CPostedForm& posted, CProcs& made) {
            return m_workflow.Post(connection, action.ACT_ActionName.GetString(),
                                   ClientFields(posted.fields), posted.gridTables.GetString(),
                                   priority, memo.GetString(), receivers, &made);
        });
    if (!sent) return;
    const CTask& task = sent->task;
    // A task still running gets text 123 with the new steps and their users. A finished one gets
    // 124 if approved, 125 if rejected and 126 if neither.
    if (!task.IsFinished())
        return Finish(FormatString(Text(123), sent->steps, TaskLabel(task)), false);
    const UINT id = task.IsApproved() ? 124 : task.IsRejected() ? 125 : 126;
    Finish(FormatString(Text(id), TaskLabel(task)), false);
}

void CTaskPage::Process(const CAction& action, const CString& memo, const CUsers* receivers) {
    std::optional<CString> password;
    if (!ConfirmAction(action, &CBUser::USER_ProcessConfirm,
                       FormatString(Text(20300), action.ACT_ActionName),
                       FormatString(Text(20301), action.ACT_ActionName), password))
        return;
    const auto sent = SendFields(
        password, [&](const CBPConnection& connection, const CPostedForm& posted, CProcs& made) {
            const CProc step = OpenPageStep(connection);
            step.Process(connection, action.ACT_ActionName, ClientFields(posted.fields),
                         posted.gridTables, memo, receivers, &made);
            // Fetched after the command, so that the finished and approved checks below see its
            // effect.
            return step.GetParentTask(connection);
        });
    if (!sent) return;
    // 131 remains for a task that is not finished but got no new step. 127 is the only text here
    // that takes the steps, which is why it alone is formatted below.
    UINT id = 131;
    if (sent->task.IsFinished())
        id = sent->task.IsApproved() ? 128 : sent->task.IsRejected() ? 129 : 130;
    else if (sent->made.GetSize() > 0)
        id = 127;
    Finish(id == 127 ? FormatString(Text(id), sent->steps) : Text(id), true);
}

void CTaskPage::Jump() {
    if (m_jump == nullptr) return;
    if (m_document != nullptr && !ReadyFields()) return;
    // The caption with its steps and users stands in for an action's name in the questions.
    const CString caption = m_jump->textContent();
    if (m_user.USER_ProcessConfirm != 0 &&
        !Confirm(&CBUser::USER_ProcessConfirm, FormatString(Text(20300), caption),
                 FormatString(Text(20301), caption)))
        return;
    // No action lies behind this button, so there is none that could demand a password, and an
    // empty one is passed.
    const auto sent = SendFields(std::nullopt, [&](const CBPConnection& connection,
                                                   const CPostedForm& posted, CProcs& made) {
        const CProc step = OpenPageStep(connection);
        step.JumpToRecedeFrom(connection, ClientFields(posted.fields), posted.gridTables, Memo(),
                              &made);
        return step.GetParentTask(connection);
    });
    if (sent) Finish(FormatString(Text(146), sent->steps), true);
}

void CTaskPage::Forward() {
    ServerDirectory directory(m_open);
    const auto chosen = m_ui.PickUsers(Text(22400), false, directory);
    // Cancel and an empty choice both end the command silently.
    if (!chosen || chosen->empty()) return;
    const CUser& to = chosen->front();
    if (m_user.USER_ForwardConfirm != 0 && !Confirm(&CBUser::USER_ForwardConfirm, Text(22100),
                                                    FormatString(Text(22101), to.GetDisplayName())))
        return;
    CUser handler;
    {
        ConnectionScope connection(Open());
        // The forwarding and the new files are committed together; an exception from either skips
        // the commit and goes to Command.
        connection->BeginTrans();
        m_step.Forward(*connection, to.USER_Account, Memo());
        // Asked for after the forwarding, for the name in the closing message.
        handler = m_step.GetProcUser(*connection);
        UploadNewFiles(*connection, m_task);
        connection->CommitTrans();
    }
    Finish(FormatString(Text(141), handler.GetDisplayName()), true);
}

void CTaskPage::Recede() {
    // The steps the task may go back to, shown latest last (as the server's list reversed).
    CProcs steps;
    std::vector<std::vector<CString>> rows;
    try {
        ConnectionScope connection(Open());
        m_step.GetProcsCanRecedeBack(*connection, &steps);
        for (int i = steps.GetSize() - 1; i >= 0; --i)
            rows.push_back(
                {steps[i].PRC_NodeName, steps[i].GetProcUser(*connection).GetDisplayName()});
    } catch (const CBPException& e) {
        m_ui.ReportError(e);
    }
    const auto row = m_ui.ChooseRow(Text(22200), {Text(143), Text(144)}, rows);
    if (!row || *row >= rows.size()) return;
    // Undoes the reversal of the list: with three steps, row 0 shows steps[2], and 3 - 1 - 0 gives
    // that index back.
    const CProc target = steps[static_cast<int>(rows.size() - 1 - *row)];
    if (m_user.USER_RecedeConfirm != 0 &&
        !Confirm(&CBUser::USER_RecedeConfirm, FormatString(Text(22300), m_step.PRC_NodeName),
                 FormatString(Text(22301), target.PRC_NodeName)))
        return;
    CUser handler;
    {
        ConnectionScope connection(Open());
        // As in Forward, the step's return and the new files share one transaction.
        connection->BeginTrans();
        m_step.RecedeBack(*connection, target, Memo());
        // Read on the same connection, since the closing message is shown after it has been
        // closed.
        handler = m_step.GetProcUser(*connection);
        UploadNewFiles(*connection, m_task);
        connection->CommitTrans();
    }
    Finish(FormatString(Text(145), m_step.PRC_NodeName, handler.GetDisplayName()), true);
}

void CTaskPage::SuspendOrResume(bool suspend) {
    {
        ConnectionScope connection(Open());
        if (suspend)
            m_task.Suspend(*connection);
        else
            m_task.Resume(*connection);
    }
    // Success shows no message. If the server refuses, the exception skips these lines and Command
    // reports it, so the window stays open.
    m_ui.CloseWindow();
    m_ui.RefreshOpener();
}

void CTaskPage::Restart() {
    // Asked each time: unlike the questions that go through Confirm, this one has no setting to
    // switch it off.
    if (m_ui.MessageBox(FormatString(Text(148), TaskLabel(m_task)), BoxButtons::kOkCancel,
                        BoxIcon::kQuestion) != kIdOk)
        return;
    CUser handler;
    {
        ConnectionScope connection(Open());
        m_step.Restart(*connection);
        handler = m_step.GetProcUser(*connection);
    }
    Finish(FormatString(Text(147), m_task.TASK_ID, handler.GetDisplayName()), true);
}

void CTaskPage::Stop() {
    // Anything but OK leaves the task running; this question cannot be switched off either.
    if (m_ui.MessageBox(FormatString(Text(149), TaskLabel(m_task)), BoxButtons::kOkCancel,
                        BoxIcon::kQuestion) != kIdOk)
        return;
    {
        ConnectionScope connection(Open());
        m_task.Stop(*connection);
    }
    Finish(FormatString(Text(150), TaskLabel(m_task)), true);
}

void CTaskPage::MailLink() {
    CString address = m_ui.LocationHref();
    // The page's own query is cut off so that the link holds nothing but the task: a page at
    // form.asp?x=1 gives form.asp?tid=7 for task 7.
    if (const int query = address.Find(u'?'); query >= 0) address = address.Left(query);
    const CString link = FormatString(u"%s?tid=%d", address, m_task.TASK_ID);
    const CString title =
        FormatString(u"%s(%s:%d)", m_task.GetTaskName(), Text(159), m_task.TASK_ID);
    // Texts 170 and 171 are templates. Their placeholders are replaced before the encoding, which
    // would change the angle brackets and the percent signs so that they no longer matched.
    CString subject = Text(170);
    subject.Replace(CString(u"<%=sys_TaskName%>"), title);
    CString body = Text(171);
    body.Replace(CString(u"<%=FormLink%>"), link);
    // Both values are encoded whole: a bare & in the title or the link would otherwise end its
    // field of the mailto address early.
    m_ui.Navigate(
        FormatString(u"mailto:?subject=%s&body=%s", PercentEncode(subject), PercentEncode(body)));
}

void CTaskPage::ShowForm() {
    if (m_forms_box == nullptr) return;
    for (IDomElement* option : m_forms_box->options()) {
        // The first selected option decides; the loop returns after it.
        if (!option->selected()) continue;
        // The entry's value is the form's index; the empty entry (-1) opens nothing.
        const LONG i = PropertyNumber(option->getAttribute(u"value").value_or(CString()));
        if (i < 0 || i >= m_forms.GetSize()) return;
        m_ui.Navigate(FormatString(u"../bin/detail/default.asp?tid=%s&fm=%s",
                                   PercentEncode(m_props.taskId),
                                   PercentEncode(m_forms[static_cast<int>(i)].GetFileName())));
        return;
    }
}

void CTaskPage::AddAttachment() {
    const auto path = m_ui.ChooseFile();
    if (!path) return;
    const CString name = CAttachmentList::DisplayName(*path);
    // Files are told apart by name alone, so two of the same name from different folders clash,
    // and so does one that matches a stored file.
    if (m_attachments.ContainsName(name)) {
        m_ui.MessageBox(FormatString(Text(173), name), BoxButtons::kOk, BoxIcon::kExclamation);
        return;
    }
    // The new file becomes the current one, so the redraw marks it and the focus brings it into
    // view.
    m_attachments.SetCurrent(m_attachments.AddFile(*path, false));
    DrawAttachments();
    ShowCurrentAttachment();
}

void CTaskPage::OpenAttachment(int index) {
    // The index may come from an attribute read off the page, so it is checked before use.
    if (index < 0 || index >= m_attachments.Count()) return;
    // For a stored file the list holds just its name, so the task's number goes with it; for an
    // added one it holds the path on this computer.
    if (m_attachments.IsServerFile(index))
        m_ui.OpenTaskFile(m_task.TASK_ID, m_attachments.File(index));
    else
        m_ui.OpenFile(m_attachments.File(index));
}

// ---------------------------------------------------------------------------------------------
// Dialogs.

bool CTaskPage::Confirm(LONG CBUser::*flag, const CString& title, const CString& question) {
    const ConfirmAnswer answer = m_ui.Confirm(title, question, Text(20102));
    // The flag holds 1 for asking and 0 for not asking. The check box counts whichever button was
    // pressed, so Cancel with the box ticked also switches the question off.
    const LONG wanted = answer.dontAskAgain ? 0 : 1;
    // The server is asked to save the user only if the setting changed. A failure to save is
    // reported but does not alter the answer to the question itself.
    if (wanted != m_user.*flag) {
        m_user.*flag = wanted;
        try {
            ConnectionScope connection(Open());
            m_user.Update(*connection);
        } catch (const CBPException& e) {
            m_ui.ReportError(e);
        }
    }
    return answer.button == kIdOk;
}

std::optional<CString> CTaskPage::CheckPassword() {
    bool again = false;
    // Goes round until a password proves right or the user cancels. Each try opens a connection of
    // its own, so none is held while the dialog waits. After a failed request the error is shown
    // and the dialog comes again.
    for (;;) {
        const auto typed = m_ui.AskPassword(Text(20200), m_user.USER_DspName, again);
        if (!typed) return std::nullopt;
        again = true;
        try {
            ConnectionScope connection(Open());
            // The typed text is returned, not just a yes, because PasswordHolds has to send it
            // again later.
            if (m_user.CheckPassword(*connection, *typed)) return typed;
        } catch (const CBPException& e) {
            m_ui.ReportError(e);
            continue;
        }
        m_ui.MessageBox(Text(121), BoxButtons::kOk, BoxIcon::kError);
    }
}

// True if no password was demanded or if it is accepted on this connection as well. On false the
// user has already been told, and SendFields gives up without committing.
bool CTaskPage::PasswordHolds(const CBPConnection& connection,
                              const std::optional<CString>& password) {
    // The server takes a command of an action that demands the password only on a link whose
    // password was checked for it: the checked password goes once more on the command's link.
    if (!password || m_user.CheckPassword(connection, *password)) return true;
    m_ui.MessageBox(Text(121), BoxButtons::kOk, BoxIcon::kError);
    return false;
}

}  // namespace pelto
