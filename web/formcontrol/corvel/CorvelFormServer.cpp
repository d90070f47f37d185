#include "web/formcontrol/corvel/CorvelFormServer.h"

#include "foundation/client/Table.h"
#include "foundation/client/Task.h"

namespace pelto {

CCorvelFormServer::~CCorvelFormServer() {
    m_connection.Close();
}

void CCorvelFormServer::OpenSysVariables(const CString& account, CSysVariables& variables) {
    ::CSysVariables received;
    received.Open(m_connection, account);
    variables.RemoveAll();
    for (const ::CSysVariable& v : received) variables.Add(CSysVariable(v));
}

void CCorvelFormServer::GetColumns(const CString& table, CColumns& columns) {
    ::CColumns received;
    ::CTable(table).GetColumns(m_connection, &received);
    columns.RemoveAll();
    for (const ::CColumn& c : received) columns.Add(CColumn(c));
}

void CCorvelFormServer::GetFields(const CString& table, DWORD taskId, CFormFields& fields) {
    ::CFormFields received;
    ::CTable(table).GetFields(m_connection, taskId, &received);
    fields.RemoveAll();
    for (const ::CFormField& f : received) fields.Add(CFormField(f));
}

void CCorvelFormServer::GetAllFields(const CString& table, CFormFields& fields) {
    ::CFormFields received;
    ::CTable(table).GetFields(m_connection, &received);
    fields.RemoveAll();
    for (const ::CFormField& f : received) fields.Add(CFormField(f));
}

BOOL CCorvelFormServer::IsFormInputed(const CBTask& task, const CBForm& form, const CBProc& step) {
    return ::CTask(task).IsFormInputed(m_connection, form, &step);
}

std::unique_ptr<IFormServer> CCorvelConnector::Open() {
    return std::make_unique<CCorvelFormServer>(m_factory());
}

}  // namespace pelto
