/*
 * Opens a client connection from a settings record and ties its closing to the lifetime of a
 * wrapper object.
 */
#include "ui/LoadConnection.h"

namespace zintab {

tessaron::client::CBPConnection OpenConnection(const CConnectionSettings& settings) {
    tessaron::client::CBPConnection connection;
    try {
        connection.Open(settings.server, settings.account, settings.password, settings.port, 0);
    } catch (...) {
        // A CLoadConnection whose constructor throws never runs its destructor, so a failed open
        // has to be closed here.
        connection.Close();
        throw;
    }
    return connection;
}

}  // namespace zintab

CLoadConnection::CLoadConnection(const CString& server, const CString& account,
                                 const CString& password, int port)
    : CLoadConnection(
          zintab::CConnectionSettings{server, account, password, static_cast<UINT>(port)}) {}

CLoadConnection::CLoadConnection(const zintab::CConnectionSettings& settings)
    : m_connection(zintab::OpenConnection(settings)) {}

CLoadConnection::~CLoadConnection() {
    m_connection.Close();
}
