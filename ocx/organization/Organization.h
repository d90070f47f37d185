// The organisation control's module: its connection settings (one copy per loaded module,
// shared by every organisation control of the process; the last value set wins), its texts and
// menus (the `organization` catalogue), its message boxes and the connection settings that lists
// and pickers receive.
//
// Everything here runs on the GUI thread.
#pragma once

#include <QWidget>

#include "platform/text/String.h"
#include "ui/Zintab.h"

namespace organization {

extern CString g_strServerName;
extern CString g_strUser;
// Kept in memory for the next connection only; never read back, never logged.
extern CString g_strPassword;
extern UINT g_nPort;

// A copy of the connection settings, as the lists and pickers keep them.
struct CConnectionSettings {
    CString server;
    CString account;
    CString password;
    UINT port = 0;
    // The module's current settings.
    static CConnectionSettings Module();
};

const zintab::CModuleResources& OrganizationResources();
CString LoadOrgString(UINT id);
// The text of `id` with its one "%s" replaced by `arg`.
CString FormatOrgString(UINT id, const CString& arg);

// A box through the prompter.
int ShowMessageBox(QWidget* owner, const CString& text, const CString& caption, UINT type);

// Once per process before the first control: CBPException::ReportError shows its box through
// the prompter.
void InitModule();

}  // namespace organization
