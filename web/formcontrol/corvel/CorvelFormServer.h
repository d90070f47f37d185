// The form engine's server access over the client library: each connection the engine opens is
// a CBPConnection from a factory the shell passes in (an account connection over TCP today, a
// WebSocket link from the browser later), closed when the engine lets go of it.
#pragma once

#include <functional>
#include <memory>

#include "foundation/client/BPConnection.h"
#include "web/formcontrol/core/FormServer.h"

namespace pelto {

class CCorvelFormServer : public IFormServer {
public:
    explicit CCorvelFormServer(tessaron::client::CBPConnection connection)
        : m_connection(std::move(connection)) {}
    ~CCorvelFormServer() override;

    void OpenSysVariables(const CString& account, CSysVariables& variables) override;
    void GetColumns(const CString& table, CColumns& columns) override;
    void GetFields(const CString& table, DWORD taskId, CFormFields& fields) override;
    void GetAllFields(const CString& table, CFormFields& fields) override;
    BOOL IsFormInputed(const CBTask& task, const CBForm& form, const CBProc& step) override;

private:
    tessaron::client::CBPConnection m_connection;
};

class CCorvelConnector : public IFormServerConnector {
public:
    // The factory returns an open, logged-in connection or throws CBPException.
    using Factory = std::function<tessaron::client::CBPConnection()>;
    explicit CCorvelConnector(Factory factory) : m_factory(std::move(factory)) {}

    std::unique_ptr<IFormServer> Open() override;

private:
    Factory m_factory;
};

}  // namespace pelto
