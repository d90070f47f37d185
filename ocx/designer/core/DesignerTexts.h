// The loader through which the workflow designer's core reads its texts (their ids:
// DesignerIds.h). The core knows the English text of every id it uses itself; the Qt control
// installs a loader that reads the catalogue in the user's language and falls back to these.
//
// Thread safety: the loader is set and used on the user-interface thread only.
#pragma once

#include <functional>

#include "ocx/designer/core/DesignerIds.h"
#include "platform/text/String.h"
#include "platform/text/Types.h"

namespace daskin {

using TextLoader = std::function<CString(UINT id)>;

// The English text of an id the core uses; empty for any other id.
CString DefaultDesignerText(UINT id);
// The text through the installed loader; when none is installed, or it answers empty, the
// English text.
CString LoadDesignerText(UINT id);
// Installs the loader (an empty function removes it).
void SetDesignerTextLoader(TextLoader loader);

}  // namespace daskin
