// One server operation's connection: opened and logged in (login flag 0) by the constructor,
// closed by the destructor on every path. Every control opens one per operation with its
// module's settings and keeps nothing connected between operations.
#pragma once

#include "foundation/client/BPConnection.h"
#include "platform/text/String.h"
#include "platform/text/Types.h"

namespace zintab {

// Where and as whom a design tool connects: a copy of its module's four settings, as lists,
// pickers and sheets keep them. The password is kept for the next connection only: never shown,
// never read back by a container, never logged.
struct CConnectionSettings {
    CString server;
    CString account;
    CString password;
    UINT port = 0;
};

// A connection opened and logged in with the settings (login flag 0); a failed open is closed
// before its CBPException goes on. The caller closes it.
tessaron::client::CBPConnection OpenConnection(const CConnectionSettings& settings);

}  // namespace zintab

class CLoadConnection {
public:
    // Throws the CBPException of a failed connect or login (the socket is closed then).
    CLoadConnection(const CString& server, const CString& account, const CString& password,
                    int port);
    explicit CLoadConnection(const zintab::CConnectionSettings& settings);
    ~CLoadConnection();
    CLoadConnection(const CLoadConnection&) = delete;
    CLoadConnection& operator=(const CLoadConnection&) = delete;
    tessaron::client::CBPConnection& operator*() { return m_connection; }

private:
    tessaron::client::CBPConnection m_connection;
};
