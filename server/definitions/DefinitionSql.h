// Statement helpers of the definition store beside those of the directory (DirectorySql.h).
#pragma once

#include <functional>

#include "foundation/records/BPException.h"
#include "platform/db/Database.h"
#include "platform/text/String.h"

namespace tessaron::server {

// As ExecSql, but a refused statement (a unique key: the name is taken) becomes CBPException
// `code` with the two inserts.
long ExecSqlNameInUse2(Connection& conn, const CString& sql, DWORD code, const CString& insert1,
                       const CString& insert2);

// Runs a query and calls row(recordset) for each row; a database failure is the server's
// CBPException with the statement (logged).
void ForEachRow(Connection& conn, const CString& sql,
                const std::function<void(const Recordset&)>& row);

// The text of a value: a text without its trailing white space, a number in decimal, else "".
CString ValueText(const CComVariant& value);

// The error with its extra value set (the value that a form field error carries back).
CBPException WithExtra(const CBPException& error, LONG extra);

}  // namespace tessaron::server
