// CMailSettings: the mail server the workflow server sends notices through (its profile section
// TessaronMail), the web pages' public address that notice links point to, and the notice texts
// with their place-holders, as an administrator reads and changes them (tessaron-admin's Settings
// page). The server decides who may: the user administration right.
//
// The mail server's password is never read back: Open tells only whether one is set, and Update
// and SendTestMail keep it unless a new one is given.
#pragma once

#include <vector>

#include "platform/text/String.h"
#include "platform/text/Types.h"

namespace tessaron::client {

class CBPConnection;

// One notice text (system setting): the two link texts 103 and 104 and the notices' subjects and
// bodies 201-218, the Chinese ones under the code plus 10000.
struct CNoticeText {
    LONG code = 0;
    CString description;
    CString text;
};

class CMailSettings {
public:
    CString server;  // host name, or an smtp:// or smtps:// address; empty: no mail is sent
    LONG port = 0;   // 0: the default of the address's kind (25, 465 for smtps)
    CString sender;  // the envelope sender address; empty: the acting user's
    CString user;    // the login at the mail server; empty: none
    BOOL passwordSet = FALSE;        // read: a password is stored
    BOOL keepPassword = TRUE;        // Update, SendTestMail: keep the stored password ...
    CString password;                // ... or take this one
    CString publicAddress;           // read only: where notice links point (tessaron-web tells it)
    std::vector<CNoticeText> texts;  // read by Open; changed by UpdateNoticeTexts

    // Reads the settings and the notice texts.
    void Open(const CBPConnection& connection);
    // Stores the mail server's settings; the server sends with them from now on.
    void Update(const CBPConnection& connection) const;
    // Sends a test mail with these settings (not stored) to `to`, or to the session's own address
    // when it is empty; throws the mail server's refusal.
    void SendTestMail(const CBPConnection& connection, const CString& to) const;
};

// Stores the texts (their codes and texts; descriptions are not sent).
void UpdateNoticeTexts(const CBPConnection& connection, const std::vector<CNoticeText>& texts);

}  // namespace tessaron::client
