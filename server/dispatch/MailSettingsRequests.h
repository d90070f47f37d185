// The operations of the mail-settings requests (0x10F8): the mail server's settings as the
// profile keeps them (section TessaronMail) and the server sends with, the notice texts, and the
// test mail. Their rows stand in the server's request table, guarded by the user administration
// right, the right of the server's other settings.
//
// The mail server's password never leaves the server: a read tells only whether one is set, and a
// change either keeps it or replaces it. A change is written to the profile, and takes effect for
// the next mail, once its request has committed: a request rolled back changes neither. The test
// mail is sent off the worker thread while its request waits, parked.
//
// Thread-safety: the operations run on the worker thread; the test mail's transfer on a thread of
// the workflow runtime.
#pragma once

#include "foundation/protocol/ErrorCodes.h"
#include "platform/text/Types.h"
#include "server/dispatch/RequestTable.h"

namespace tessaron::server {

// Whether a setting code is one of the texts kNoticeTextsUpdate may change: the two link texts
// (103, 104) and the notice subjects and bodies (201-218), in both languages (+10000).
bool IsNoticeTextCode(LONG code);

void MailSettingsOpen(RequestCall& call);
void MailSettingsUpdate(RequestCall& call);
void MailSettingsTest(RequestCall& call);
void NoticeTextsUpdate(RequestCall& call);

}  // namespace tessaron::server
