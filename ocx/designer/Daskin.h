// The workflow designer control's module: its connection settings (one copy per loaded module,
// shared by every control of the process; the last value set wins), its texts and menus (the
// `designer` catalogue), its warning box and its connection opener.
//
// Classes and globals live in namespace daskin: the form designer and the organisation control
// have module globals and a frame of the same names, and in one process the dynamic linker would
// otherwise bind all three to one definition.
//
// Everything here runs on the GUI thread.
#pragma once

#include "foundation/client/BPConnection.h"
#include "ocx/designer/core/FlowDocument.h"
#include "platform/text/String.h"
#include "ui/Zintab.h"

namespace daskin {

extern CString g_strServerName;
extern CString g_strUser;
// Kept in memory for the next connection only; never read back by the container, never logged.
extern CString g_strPassword;
extern UINT g_nPort;

// The designer's texts and menus.
const zintab::CModuleResources& DesignerResources();
CString LoadDesignerString(UINT id);

// A warning-style box captioned with the product's name (1229) through the prompter.
int ShowMessageBox(const CString& text, UINT type);

// Opens a fresh connection with the module's settings (login flag 0); a failed open is closed
// before its CBPException goes on. The caller closes it.
tessaron::client::CBPConnection OpenModuleConnection();

// Boxes of the diagram core: warnings through ShowMessageBox, server errors through
// CBPException::ReportError (the prompter's warning box).
CFlowReporter& ModuleReporter();

// Once per process before the first control: the core's texts come from the catalogue and
// CBPException::ReportError shows its box through the prompter.
void InitModule();

}  // namespace daskin
