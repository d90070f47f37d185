// What a form page's task panel and commands need of the browser window around the page: message
// boxes and the dialogs of the commands (awaited: each returns the user's answer), the window's
// title and address, opening, closing and printing windows. The browser implements it over the
// page's window and <dialog>s (web/formcontrol/wasm), tests with scripted answers.
#pragma once

#include <optional>
#include <vector>

#include "foundation/client/User.h"
#include "platform/text/String.h"
#include "web/formcontrol/core/PageHost.h"

namespace pelto {

// The buttons of a box and the answers, numbered as the message-box answers are.
enum class BoxButtons { kOk, kOkCancel, kYesNo, kYesNoCancel };
inline constexpr int kIdOk = 1;
inline constexpr int kIdCancel = 2;
inline constexpr int kIdYes = 6;
inline constexpr int kIdNo = 7;

// Icons of a box: shown as a mark before the text.
enum class BoxIcon { kNone, kInformation, kExclamation, kError, kQuestion };

// The answer of a confirmation dialog: the button and its check box "Not display this dialog next
// time.".
struct ConfirmAnswer {
    int button = kIdCancel;
    bool dontAskAgain = false;
};

// The organisation as the user pickers show it, a level at a time: a picker asks for the groups
// under a group only when that group is opened. A directory lives as long as its dialog and asks
// over one connection.
class IUserDirectory {
public:
    virtual ~IUserDirectory() = default;
    // The groups right under `parent` (the top groups when empty), in the server's order.
    virtual std::vector<CString> Groups(const CString& parent) = 0;
    // A group's users: its leaders, then its members, each once.
    virtual std::vector<tessaron::client::CUser> Users(const CString& group) = 0;
};

class IPageUi : public IPageHost {
public:
    // A box in the page's language; returns the button chosen (kIdOk, kIdCancel, ...).
    virtual int MessageBox(const CString& text, BoxButtons buttons, BoxIcon icon) = 0;

    // The window: document title, location (whole address and path), another address in this
    // window, a new window, closing this one (a window the script may not close shows the work
    // list instead), reloading the window that opened it, printing.
    virtual void SetTitle(const CString& title) = 0;
    virtual CString LocationHref() = 0;
    virtual CString LocationPathname() = 0;
    virtual void Navigate(const CString& href) = 0;
    virtual void OpenWindow(const CString& url, const CString& features) = 0;
    virtual void CloseWindow() = 0;
    virtual void RefreshOpener() = 0;
    virtual void Print() = 0;
    // The page as it prints, with a way to print it or to go back.
    virtual void PrintPreview() = 0;

    // A confirmation with its check box.
    virtual ConfirmAnswer Confirm(const CString& title, const CString& question,
                                  const CString& checkText) = 0;
    // The password of the user shown by name; none for Cancel. `again` after a wrong one (the
    // dialog then selects the typed text).
    virtual std::optional<CString> AskPassword(const CString& title, const CString& userName,
                                               bool again) = 0;
    // One row of a table chosen (its index), or none for Cancel; OK needs a chosen row.
    virtual std::optional<std::size_t> ChooseRow(const CString& title,
                                                 const std::vector<CString>& headings,
                                                 const std::vector<std::vector<CString>>& rows) = 0;
    // Users picked from the organisation: one (`many` false) or several, in the order they were
    // added; none for Cancel.
    virtual std::optional<std::vector<tessaron::client::CUser>> PickUsers(
        const CString& title, bool many, IUserDirectory& directory) = 0;
    // A file of this computer to attach: its path where the upload can read it; none for Cancel.
    virtual std::optional<CString> ChooseFile() = 0;
    // Opens a file of this computer, or an attachment of the task stored on the server by name.
    virtual void OpenFile(const CString& path) = 0;
    virtual void OpenTaskFile(LONG taskId, const CString& name) = 0;
};

}  // namespace pelto
