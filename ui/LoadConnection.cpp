#include "ui/LoadConnection.h"

CLoadConnection::CLoadConnection(const CString& server, const CString& account,
                                 const CString& password, int port) {
    try {
        m_connection.Open(server, account, password, static_cast<unsigned>(port), 0);
    } catch (...) {
        m_connection.Close();
        throw;
    }
}

CLoadConnection::~CLoadConnection() {
    m_connection.Close();
}
