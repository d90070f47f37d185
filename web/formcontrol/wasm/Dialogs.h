// Dialogs: the control's message boxes and the dialogs of its commands as modal <dialog> elements
// of the page, in the session's language. A dialog is a loop of C++ awaiting its next event (the
// ASYNCIFY import tessaron_dialog_wait), so a command that shows one keeps its place and its
// requests, and the dialog's own requests (a password check, a group's users) run inside it; the
// page's other events are refused meanwhile (FormControl's guard).
#pragma once

#include <optional>
#include <vector>

#include "platform/text/String.h"
#include "platform/text/Types.h"
#include "web/formcontrol/core/Texts.h"
#include "web/formcontrol/corvel/PageUi.h"

namespace pelto::browser {

// Shows the box and returns the answer when the user has chosen. Escape answers Cancel where the
// box has it, else the box's only or first button.
int MessageBox(const CString& text, const CString& title, BoxButtons buttons, BoxIcon icon,
               WORD language);

// A date chosen in a date dialog: "YYYY-MM-DD", or empty when the user cancelled.
CString ChooseDate(const CString& title, const CString& initial, WORD language);

// A question with OK, Cancel and a check box.
ConfirmAnswer ConfirmBox(const CString& title, const CString& question, const CString& checkText,
                         WORD language);

// The password dialog: the user's name above a password field; the typed text, or none.
std::optional<CString> PasswordBox(const CString& title, const CString& userLabel,
                                   const CString& passwordLabel, const CString& userName,
                                   bool again, WORD language);

// A table of rows; OK only with a chosen row (a double click on a row is OK).
std::optional<std::size_t> RowBox(const CString& title, const std::vector<CString>& headings,
                                  const std::vector<std::vector<CString>>& rows, WORD language);

// The user pickers: the organisation's tree of groups beside the chosen group's users (account,
// full name, HR id); one user is picked (OK or a double click), or several are gathered into the
// chosen users' list (add, a double click; remove, the Delete key, the list's menu).
std::optional<std::vector<tessaron::client::CUser>> UsersBox(const CString& title, bool many,
                                                             IUserDirectory& directory,
                                                             const CControlTexts& texts);

// A file of this computer read into the module's file system (folder/name); its path, or none.
std::optional<CString> FileBox(const CString& title, WORD language);

}  // namespace pelto::browser
