// The organisation control's module: its connection settings (one object per loaded module,
// shared by every organisation control of the process; the last value set wins), its texts and
// menus (the `organization` catalogue) and its message boxes.
//
// Everything here runs on the GUI thread.
#pragma once

#include <QWidget>

#include "platform/text/String.h"
#include "ui/DesignConnection.h"
#include "ui/Zintab.h"

namespace organization {

// The module's connection settings (port 0 until a control sets one); lists and pickers receive
// a copy of them when they are made.
zintab::CDesignConnection& ModuleConnection();
using zintab::CConnectionSettings;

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
