// The form designer control's module: its connection settings (one object per loaded module,
// shared by every control of the process; the last value set wins), its texts and menus (the
// `formeditor` catalogue), its per-user settings and the set-up a program runs before its
// QApplication exists.
//
// Classes and globals live in namespace lumira, apart from the other design tools' modules.
//
// Everything here runs on the GUI thread.
#pragma once

#include "foundation/protocol/ErrorCodes.h"
#include "foundation/records/BPException.h"
#include "ocx/formeditor/core/FormEditorIds.h"
#include "platform/text/String.h"
#include "ui/DesignConnection.h"
#include "ui/Zintab.h"

namespace lumira {

using tessaron::kErrPageNotUtf8;
using tessaron::kErrPageWait;

// The module's connection settings (port 710 until a control sets one).
zintab::CDesignConnection& ModuleConnection();

// One server operation's connection with the module's settings.
inline CLoadConnection Connect() {
    return ModuleConnection().Open();
}

// The designer's texts and menus (their ids: core/FormEditorIds.h).
const zintab::CModuleResources& FormEditorResources();
CString LoadFormString(UINT id);

// A warning box captioned "Lumira Warning" through the prompter.
int ShowMessageBox(const CString& text, UINT type);

// The per-user profile (the UI library's) and the designer's settings in it.
CString UserProfilePath();
// Section "Lumira", key "PageWaitSeconds": how long a wait on the design page may last
// (default 15, at least 1).
int PageWaitSeconds();

// Once per process before the QApplication: the design view's URL scheme and the shared GL
// contexts the browser engine needs; under root the engine's sandbox is switched off (it refuses
// to start otherwise).
void SetUpBeforeApplication();

// Once per process before the first control: errors are shown through the prompter.
void InitModule();

}  // namespace lumira
