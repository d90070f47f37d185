// The two mail-link place-holders of the notice texts: "mailOpenFormProcLink" (the page that
// processes a step) and "mailShowFormLink" (the page that shows a step's or a task's form), as
// anchors to the web pages at the base URL (setting 2). Every link the server writes into a mail
// is made here, its address by JoinUrl (platform/text/UrlJoin.h): one "/" between the base and
// the page whatever the base ends with, and the base's path prefix kept, so that
// "https://host/Kalumbra/" gives "https://host/Kalumbra/bin/process/default.asp?pid=12".
#pragma once

#include "foundation/records/Records.h"
#include "platform/text/String.h"

namespace tessaron::server {

// "mailOpenFormProcLink" needs the step, "mailShowFormLink" the step (pid=) or else the task
// (tid=); names compare without regard to case. TRUE and the anchor in `out`; FALSE with `out`
// untouched otherwise. The address is written escaped for the attribute (the base URL is a
// setting a request can store), the link text as it is (the system's own setting).
BOOL FormatMailLinkText(const CString& name, const CString& baseUrl, const CString& openText,
                        const CString& showText, const CBTask* task, const CBProc* step,
                        CString& out);

}  // namespace tessaron::server
