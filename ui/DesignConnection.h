// The connection settings of a design tool (the workflow designer, the form designer, the
// organisation control): one object per tool module, shared by every control of that tool in the
// process. The last value set by any control wins (through the properties of
// ui/DesignControl.h), and every server operation of the tool opens its own connection with the
// values the object holds then.
//
// Everything here runs on the GUI thread.
#pragma once

#include "platform/text/String.h"
#include "ui/LoadConnection.h"

namespace zintab {

class CDesignConnection {
public:
    // Server, account and password start empty, the port at `defaultPort`.
    explicit CDesignConnection(UINT defaultPort) { m_settings.port = defaultPort; }
    CDesignConnection(const CDesignConnection&) = delete;
    CDesignConnection& operator=(const CDesignConnection&) = delete;

    const CConnectionSettings& Settings() const { return m_settings; }
    void SetServerName(const CString& server) { m_settings.server = server; }
    void SetUser(const CString& account) { m_settings.account = account; }
    void SetPassword(const CString& password) { m_settings.password = password; }
    void SetPort(UINT port) { m_settings.port = port; }

    // A connection for one server operation with the values held now (login flag 0).
    CLoadConnection Open() const { return CLoadConnection(m_settings); }

private:
    CConnectionSettings m_settings;
};

}  // namespace zintab
