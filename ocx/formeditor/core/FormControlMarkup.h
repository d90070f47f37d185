// The browser form control in a form page's markup: its <object> (found by the control's class id)
// with the BindTables parameter that names the tables the page posts, and the page's calls into
// it (the body's onload, the form's clicks, changes and key presses). The form designer sets the
// parameter when the administrator binds a table; a page without the object gets it, with those
// calls, so that the page starts a task in the browser as it stands.
//
// The rules work on the page's text (as stored, or as the design view's engine serialised it):
// they change only the parts they name and leave every other byte as it was.
//
// Thread safety: plain functions.
#pragma once

#include <vector>

#include "platform/text/String.h"

namespace lumira {

// The id the control's object gets when the designer writes one, and the class id that names it.
inline constexpr char16_t kControlObjectId[] = u"Pelto1";
inline constexpr char16_t kControlClassId[] = u"FD961F30-8569-4F95-9D3B-D6ACBF46B26C";

// The object as the designer writes it, with the page's tables ("" for none).
CString ControlObjectMarkup(const CString& bindTables);

// The page's BindTables parameter; `found` says whether the page holds the control's object.
CString BindTablesOf(const CString& page, bool* found = nullptr);

// The page with its BindTables parameter set to `tables`. The object's parameter is replaced or
// added; a page without the object gets one before its first form (else at the start of its
// body, else at its start), and its body and first form get the calls into the control they lack.
CString WithBindTables(const CString& page, const CString& tables);

// A BindTables text as names (split at ";" or ",", blanks trimmed, empty and repeated names
// dropped without regard to case) and back (joined with ";").
std::vector<CString> SplitTableList(const CString& list);
CString JoinTableList(const std::vector<CString>& names);

}  // namespace lumira
