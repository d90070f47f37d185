// CTaskPage: the form control of one page beyond the form engine: the page start (the user, the
// page mode's server data, the access check, the task panel, then the engine's load pass), the
// task panel in the page's document (action buttons, the Jump button, the More menu, priority,
// memo, attachments, the view mode's details), and the commands of its buttons and menu items
// (start, process, jump, forward, recede, suspend, resume, restart, stop, mail, print), with
// their confirmations. Every command opens its own connection through the factory and closes it.
//
// Panel elements carry the control's identifiers as data-id (action button i: 512 + i, Jump 409,
// More 206/207/208, priority 289, memo 385, Attach 386, attachments 387, Show 321, forms 322, menu
// items by command); a click on one of them is Click, a key on the attachments is Key.
#pragma once

#include <functional>
#include <optional>
#include <vector>

#include "foundation/client/Form.h"
#include "foundation/client/Instances.h"
#include "foundation/client/Task.h"
#include "foundation/client/User.h"
#include "foundation/client/Workflow.h"
#include "web/formcontrol/core/Pelto.h"
#include "web/formcontrol/corvel/CorvelFormServer.h"
#include "web/formcontrol/corvel/PageUi.h"

namespace pelto {

// The page's properties, as the page gives them.
struct CPageProperties {
    CString account;  // the session's account
    CString bindTables;
    CString wfCat;
    CString wfName;
    CString procId;
    CString taskId;
};

// The files of the attachments line: the task's stored files first (by name), then the files the
// user added on this computer (by path), each with its flag; the current entry (-1 none).
class CAttachmentList {
public:
    int AddFile(const CString& text, bool onServer);
    void RemoveFile(int index);
    // TRUE when an entry shows that name (letter case aside).
    bool ContainsName(const CString& name) const;
    int GetServerFileCount() const;
    int GetNewFileCount() const { return Count() - GetServerFileCount(); }
    CString GetNewFile(int i) const {
        return m_files[static_cast<std::size_t>(GetServerFileCount() + i)];
    }
    bool IsServerFile(int i) const { return i >= 0 && i < GetServerFileCount(); }
    int Count() const { return static_cast<int>(m_files.size()); }
    const CString& File(int i) const { return m_files[static_cast<std::size_t>(i)]; }
    int Current() const { return m_current; }
    void SetCurrent(int i) { m_current = i; }
    // The name an entry shows: the text after the last "\" or "/".
    static CString DisplayName(const CString& file);

private:
    std::vector<CString> m_files;
    std::vector<bool> m_onServer;
    int m_current = -1;
};

class CTaskPage {
public:
    using Factory = CCorvelConnector::Factory;

    CTaskPage(const CPageProperties& properties, Factory open, IPageUi& ui,
              const CControlTexts& texts);

    int GetMode() const { return m_mode; }
    CPelto& Engine() { return m_engine; }

    // The page start into the panel element. Returns 0 (done, an error included: it was shown) or
    // 1 (the user may not use the page: the window is being closed).
    int OnLoad(IDomDocument& document, IDomElement& panel);

    // A command by the control's identifier (buttons, menu items).
    void Command(int id);
    // A click inside the panel: the element with a data-id (or an attachment entry) it lies in.
    void Click(IDomElement* target);
    void DoubleClick(IDomElement* target);
    // Closes the task menu when it is open (a click elsewhere on the page).
    void CloseMenu();
    // A key on the attachments line (KeyboardEvent.key); returns TRUE when it was used.
    bool Key(const CString& key);

    // Menu item enabling by the task's state and the node's flags.
    bool IsMenuItemEnabled(int id) const;
    // The text of a step list: one line per step, "name(handler)" or "name(users)(share)".
    CString FormatReceivers(const tessaron::client::CBPConnection& connection,
                            const tessaron::client::CProcs& steps) const;
    CString GetTaskStatusText() const;
    CString GetPriorityText(LONG priority) const;
    // The task's name, or "TaskID:%d".
    CString TaskLabel(const CBTask& task) const;

    const tessaron::client::CUser& User() const { return m_user; }
    const CAttachmentList& Attachments() const { return m_attachments; }

private:
    CString Text(UINT id) const { return m_texts.LoadResString(id); }
    tessaron::client::CBPConnection Open() const { return m_open(); }
    IDomElement* Add(IDomElement& parent, const char16_t* tag, int id, const CString& text);
    void BuildStartPanel(IDomElement& panel);
    void BuildStepPanel(IDomElement& panel);
    void BuildViewPanel(IDomElement& panel, const tessaron::client::CBPConnection& connection);
    void BuildActionRow(IDomElement& row);
    IDomElement* BuildMoreButton(IDomElement& row, int menu);
    void BuildMemoRows(IDomElement& panel);
    void BuildAttachments(IDomElement& row, bool editable);
    void DrawAttachments();
    // The current entry of the attachments line brought into view (it takes the focus).
    void ShowCurrentAttachment();
    void ToggleMenu();
    CString PostTime() const;
    CBForm GetPageForm();

    // Commands.
    void ChooseAction(int index);
    void Post(const tessaron::client::CAction& action, LONG priority, const CString& memo,
              const tessaron::client::CUsers* receivers);
    void Process(const tessaron::client::CAction& action, const CString& memo,
                 const tessaron::client::CUsers* receivers);
    void Jump();
    // What a start, a step's processing or a jump sent: the task as it stands after it, the
    // steps it made and their text (FormatReceivers).
    struct Sent {
        tessaron::client::CTask task;
        tessaron::client::CProcs made;
        CString steps;
    };
    // The server call that sends the checked fields on the command's connection; it returns the
    // task and fills the steps it made.
    using SendCall = std::function<tessaron::client::CTask(
        const tessaron::client::CBPConnection&, const CPostedForm&, tessaron::client::CProcs&)>;
    // The one path of the page's fields to the server: on one connection, in one transaction,
    // the password checked again (when given), the fields collected and checked, `send`, the
    // files added on this computer; none when something refused it (a server's refusal is shown
    // at its field).
    std::optional<Sent> SendFields(const std::optional<CString>& password, const SendCall& send);
    // The action's question (when the user wants it asked; `flag` says) and its password (when
    // the action demands one); false when the user cancelled or the page has no form.
    bool ConfirmAction(const tessaron::client::CAction& action, LONG CBUser::*flag,
                       const CString& title, const CString& question,
                       std::optional<CString>& password);
    // The page's step (procId) opened on `connection`.
    tessaron::client::CProc OpenPageStep(const tessaron::client::CBPConnection& connection) const;
    void Forward();
    void Recede();
    void SuspendOrResume(bool suspend);
    void Restart();
    void Stop();
    void MailLink();
    void AddAttachment();
    void OpenAttachment(int index);
    void ShowForm();
    void UploadNewFiles(const tessaron::client::CBPConnection& connection,
                        const tessaron::client::CTask& task) const;
    CString Memo();
    void Finish(const CString& text, bool refreshOpener);

    // Dialogs.
    bool Confirm(LONG CBUser::*flag, const CString& title, const CString& question);
    // The password the user typed and the server accepted; none when the user cancelled.
    std::optional<CString> CheckPassword();
    // The page's fields as a command sends them, checked: a number the page cannot read or a
    // required field left empty is shown at its field and in a box, and the command goes no
    // further.
    std::optional<CPostedForm> ReadyFields();
    // TRUE without a password, or when the link accepts it (else message 121).
    bool PasswordHolds(const tessaron::client::CBPConnection& connection,
                       const std::optional<CString>& password);

    CPageProperties m_props;
    Factory m_open;
    IPageUi& m_ui;
    const CControlTexts& m_texts;
    CCorvelConnector m_connector;
    CPelto m_engine;
    int m_mode = 1;
    IDomDocument* m_document = nullptr;

    tessaron::client::CUser m_user;
    tessaron::client::CProc m_step;
    tessaron::client::CTask m_task;
    tessaron::client::CNode m_node;
    tessaron::client::CActions m_actions;
    tessaron::client::CWorkflow m_workflow;
    tessaron::client::CForms m_forms;
    tessaron::client::CUser m_initiator;
    tessaron::client::CProcs m_curProcs;
    tessaron::client::CProcs m_allSteps;
    tessaron::client::CProcs m_recedeFrom;
    tessaron::client::CUsers m_recedeUsers;
    BOOL m_canTrace = FALSE;
    CAttachmentList m_attachments;

    IDomElement* m_memo = nullptr;
    IDomElement* m_priority = nullptr;
    IDomElement* m_forms_box = nullptr;
    IDomElement* m_jump = nullptr;
    IDomElement* m_menu = nullptr;
    IDomElement* m_attachmentsLine = nullptr;
    std::vector<IDomElement*> m_attachmentEntries;
};

}  // namespace pelto
