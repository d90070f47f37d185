// What every page of a session is rendered with (its language, link prefix, account and CSRF
// token) and the links of the site. The bottom of the page helpers: PageParts.h and the page
// files (WebPages.h, WorkPages.h) build on it, and it knows none of them.
#pragma once

#include <string>

#include "platform/text/String.h"

namespace tessaron::web {

// What every page of a session knows: its language, the path prefix of the links, the account
// and the CSRF token of the session (empty without a session).
struct PageContext {
    CString language;
    CString prefix;  // "" or "/Kalumbra": put before every link of ours
    CString account;
    CString displayName;
    std::string csrf;
    // The decimal mark numbers are typed and shown with: the user's language setting, else the
    // browser's language.
    char16_t decimal = u'.';
    // A warning the page shows above its content (the last action's answer was lost).
    CString notice;
};

// A link of ours: the prefix, the path and the query (already encoded).
CString Link(const PageContext& context, const CString& path, const CString& query = CString());

}  // namespace tessaron::web
