// CAccountConnection: the form control's connection, logged in by account alone (0x399962 with
// one text field, the account). In the browser it runs over the page's bridge, which answers that
// login itself for the session's account: the control never holds a password or a key.
#pragma once

#include "foundation/client/BPConnection.h"

namespace pelto {

class CAccountConnection : public tessaron::client::CBPConnection {
public:
    CAccountConnection() = default;
    CAccountConnection(LONG recvTimeoutSeconds, LONG sendTimeoutSeconds)
        : CBPConnection(recvTimeoutSeconds, sendTimeoutSeconds) {}

    // Opens the link and logs in as `account`. An error reply closes the link and is thrown; any
    // other reply holds the user, whose account (as the server spells it) the connection keeps.
    void OpenByAccount(const CString& host, const CString& account, unsigned port);
};

}  // namespace pelto
