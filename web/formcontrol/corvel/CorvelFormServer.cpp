/*
 * Answers the form engine's requests through the client library, over one connection held as long
 * as the object lives. Each reading method receives the library's own collection and then refills
 * the caller's with converted items in the same order. The connector makes one such object for
 * each connection its factory returns.
 */
#include "web/formcontrol/corvel/CorvelFormServer.h"

#include "foundation/client/Table.h"
#include "foundation/client/Task.h"

namespace pelto {

CCorvelFormServer::~CCorvelFormServer() {
    m_connection.Close();
}

void CCorvelFormServer::OpenSysVariables(const CString& account, CSysVariables& variables) {
    tessaron::client::CSysVariables received;
    received.Open(m_connection, account);
    // Emptied only after the request has returned: if it throws, the caller's collection keeps
    // what it held. The other reading methods keep this order too.
    variables.RemoveAll();
    for (const tessaron::client::CSysVariable& v : received) variables.Add(CSysVariable(v));
}

void CCorvelFormServer::GetColumns(const CString& table, CColumns& columns) {
    tessaron::client::CColumns received;
    tessaron::client::CTable(table).GetColumns(m_connection, &received);
    columns.RemoveAll();
    for (const tessaron::client::CColumn& c : received) columns.Add(CColumn(c));
}

void CCorvelFormServer::GetFields(const CString& table, DWORD taskId, CFormFields& fields) {
    tessaron::client::CFormFields received;
    tessaron::client::CTable(table).GetFields(m_connection, taskId, &received);
    fields.RemoveAll();
    for (const tessaron::client::CFormField& f : received) fields.Add(CFormField(f));
}

void CCorvelFormServer::GetAllFields(const CString& table, CFormFields& fields) {
    tessaron::client::CFormFields received;
    tessaron::client::CTable(table).GetFields(m_connection, &received);
    fields.RemoveAll();
    for (const tessaron::client::CFormField& f : received) fields.Add(CFormField(f));
}

BOOL CCorvelFormServer::IsFormInputed(const CBTask& task, const CBForm& form, const CBProc& step) {
    return tessaron::client::CTask(task).IsFormInputed(m_connection, form, &step);
}

std::unique_ptr<IFormServer> CCorvelConnector::Open() {
    // An exception from the factory goes straight to the caller.
    return std::make_unique<CCorvelFormServer>(m_factory());
}

}  // namespace pelto
