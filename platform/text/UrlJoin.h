// Joining a base address and a path into one link, for the links the system writes into mails and
// pages: the base may end with "/" or not and may carry a path prefix ("https://host/Kalumbra");
// the path may start with "/" or not. Standard C++ only.
#pragma once

#include "platform/text/String.h"

namespace tessaron {

// `base` without its surrounding white space and closing "/"s, one "/", then `path` without its
// leading "/"s: never a doubled or a missing "/" between them, and the base's own path kept.
// An empty base gives the path from the root ("/bin/x"), a link relative to its reader's site.
CString JoinUrl(const CString& base, const CString& path);

}  // namespace tessaron
