// The workflow designer control's module: its connection settings (one object per loaded module,
// shared by every control of the process; the last value set wins), its texts and menus (the
// `designer` catalogue) and its warning box.
//
// Classes and functions live in namespace daskin: the form designer and the organisation control
// have a module and a frame of the same names, and in one process the dynamic linker would
// otherwise bind all three to one definition.
//
// Everything here runs on the GUI thread.
#pragma once

#include "ocx/designer/core/FlowDocument.h"
#include "platform/text/String.h"
#include "ui/DesignConnection.h"
#include "ui/Zintab.h"

namespace daskin {

// The module's connection settings (port 0 until a control sets one).
zintab::CDesignConnection& ModuleConnection();

// The designer's texts and menus.
const zintab::CModuleResources& DesignerResources();
CString LoadDesignerString(UINT id);

// A warning-style box captioned with the product's name (1229) through the prompter.
int ShowMessageBox(const CString& text, UINT type);

// Boxes of the diagram core: warnings through ShowMessageBox, server errors through
// CBPException::ReportError (the prompter's warning box).
CFlowReporter& ModuleReporter();

// Once per process before the first control: the core's texts come from the catalogue and
// CBPException::ReportError shows its box through the prompter.
void InitModule();

}  // namespace daskin
