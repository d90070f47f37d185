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

#include "platform/text/Types.h"
#include "server/dispatch/RequestTable.h"

namespace tessaron::server {

// A test mail with no address to go to: none was given and the session's account has none.
inline constexpr DWORD kErrNoTestMailAddress = 0xC00220C8;
// The mail settings could not be written to the server's profile (insert: the profile's path).
inline constexpr DWORD kErrMailSettingsNotWritten = 0xC00220C9;
// A mail setting or notice text that cannot be taken (inserts: the setting, the reason).
inline constexpr DWORD kErrMailSettingInvalid = 0xC00220CA;

// Whether a setting code is one of the texts kNoticeTextsUpdate may change: the two link texts
// (103, 104) and the notice subjects and bodies (201-218), in both languages (+10000).
bool IsNoticeTextCode(LONG code);

void MailSettingsOpen(RequestCall& call);
void MailSettingsUpdate(RequestCall& call);
void MailSettingsTest(RequestCall& call);
void NoticeTextsUpdate(RequestCall& call);

}  // namespace tessaron::server
