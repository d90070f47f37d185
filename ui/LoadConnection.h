// One server operation's connection: opened and logged in (login flag 0) by the constructor,
// closed by the destructor on every path. Every control opens one per operation with its
// module's settings and keeps nothing connected between operations.
#pragma once

#include "foundation/client/BPConnection.h"
#include "platform/text/String.h"

class CLoadConnection {
public:
    // Throws the CBPException of a failed connect or login (the socket is closed then).
    CLoadConnection(const CString& server, const CString& account, const CString& password,
                    int port);
    ~CLoadConnection();
    CLoadConnection(const CLoadConnection&) = delete;
    CLoadConnection& operator=(const CLoadConnection&) = delete;
    tessaron::client::CBPConnection& operator*() { return m_connection; }

private:
    tessaron::client::CBPConnection m_connection;
};
