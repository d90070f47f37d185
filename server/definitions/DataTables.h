// A new form data table, made by an administrator from the form designer: the column TaskID (int,
// NOT NULL, indexed) that every form data table starts with, then the administrator's columns, of
// the types the form engine checks a typed or posted value against (int, smallint, bit, money,
// decimal(p,s), float, nvarchar(n), ntext, datetime). A grid's table holds GridOrder (int) among
// its columns.
//
// Every name is checked before it reaches the statement (letters, digits and "_", starting with a
// letter, at most 50 characters for a table and 60 for a column) and written bracketed; a type is
// one of the list, with its size checked; nothing of the request is written into the statement
// as it came.
#pragma once

#include "foundation/protocol/ErrorCodes.h"
#include "foundation/records/FormRecords.h"
#include "platform/containers/Arrays.h"
#include "platform/db/Database.h"

namespace tessaron::server {

inline constexpr int kDataTableNameLimit = 50;
inline constexpr int kDataColumnNameLimit = 60;
inline constexpr int kDataColumnsLimit = 200;

// The statements that make the table and its TaskID index, in the SQL Server form the database
// layer translates. Throws kErrDataTableRefused.
CStringArray DataTableStatements(const CString& table, const CArray<CBColumn>& columns);

// Makes the table on the connection. Throws kErrDataTableRefused, kErrDataTableExists, or the
// database's error.
void CreateDataTable(Connection& connection, const CString& table, const CArray<CBColumn>& columns);

}  // namespace tessaron::server
