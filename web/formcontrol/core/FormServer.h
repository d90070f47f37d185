// What the form engine asks of the workflow server, as an interface: the user's system
// variables, a table's columns, a table's stored rows, and whether a step already stored the
// page's form. The web tier implements it over the client library (web/formcontrol/corvel), tests
// over tables held in memory. A connector opens one connection per use (the load pass one, each
// select list one of its own); closing is the connection object's destruction.
#pragma once

#include <memory>

#include "foundation/records/FormRecords.h"
#include "foundation/records/InstanceRecords.h"
#include "web/formcontrol/core/FormValues.h"

namespace pelto {

class IFormServer {
public:
    virtual ~IFormServer() = default;
    // The system variables of the account (name and value), replacing the list.
    virtual void OpenSysVariables(const CString& account, CSysVariables& variables) = 0;
    // The columns of the table, replacing the list.
    virtual void GetColumns(const CString& table, CColumns& columns) = 0;
    // The stored rows of the table as fields "table.column" with their values, one field per column
    // and row, rows in order, replacing the list: the task's rows, or every row of the table.
    virtual void GetFields(const CString& table, DWORD taskId, CFormFields& fields) = 0;
    virtual void GetAllFields(const CString& table, CFormFields& fields) = 0;
    // TRUE when the task already holds data of the form stored at another step than this one.
    virtual BOOL IsFormInputed(const CBTask& task, const CBForm& form, const CBProc& step) = 0;
};

class IFormServerConnector {
public:
    virtual ~IFormServerConnector() = default;
    // A new, logged-in connection; failures are thrown as CBPException.
    virtual std::unique_ptr<IFormServer> Open() = 0;
};

}  // namespace pelto
