// Dialogs: the control's message boxes as modal <dialog> elements of the page, in the session's
// language. A box is a loop of C++ awaiting its dialog's next event (the ASYNCIFY import
// tessaron_dialog_wait), so a command that shows one keeps its place and its requests; the page's
// other events are refused meanwhile (FormControl's guard).
#pragma once

#include "platform/text/String.h"
#include "platform/text/Types.h"

namespace pelto::browser {

// The buttons of a box and the answers, numbered as the message-box answers are.
enum class BoxButtons { kOk, kOkCancel, kYesNo, kYesNoCancel };
inline constexpr int kIdOk = 1;
inline constexpr int kIdCancel = 2;
inline constexpr int kIdYes = 6;
inline constexpr int kIdNo = 7;

// Icons of a box: shown as a mark before the text.
enum class BoxIcon { kNone, kInformation, kExclamation, kError, kQuestion };

// Shows the box and returns the answer when the user has chosen. Escape answers Cancel where the
// box has it, else the box's only or first button.
int MessageBox(const CString& text, const CString& title, BoxButtons buttons, BoxIcon icon,
               WORD language);

// A date chosen in a date dialog: "YYYY-MM-DD", or empty when the user cancelled.
CString ChooseDate(const CString& title, const CString& initial, WORD language);

}  // namespace pelto::browser
