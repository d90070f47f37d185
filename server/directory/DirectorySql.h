// Statement and row helpers of the directory: every statement of the directory goes through
// ExecSql (counted, and a database failure turned into the server's CBPException), and every
// cached row is read with the typed readers below, which take a value only when its type is the
// column's (a text only when it is text, a flag only when it is a boolean, ...).
#pragma once

#include <functional>

#include "platform/db/Database.h"
#include "platform/text/String.h"
#include "platform/text/Types.h"
#include "platform/time/OleDateTime.h"

namespace tessaron::server {

// Runs one statement. A database failure becomes the server's CBPException with the statement
// as context (logged).
// Returns the number of rows changed.
long ExecSql(Connection& conn, const CString& sql);

// As ExecSql, but a refused statement (0x80040E14, a name in use) becomes CBPException `code`
// with `insert` as its insert.
long ExecSqlNameInUse(Connection& conn, const CString& sql, DWORD code, const CString& insert);

// As ExecSql, but the failure is raised without the statement (the statement holds a secret).
long ExecSqlQuiet(Connection& conn, const CString& sql);

// Runs a query and calls `row` for each of its rows; a database failure as in ExecSql. With
// LockType::Pessimistic the rows stay locked until the transaction ends, so that work that reads
// them and then changes what belongs to them runs one transaction at a time (another
// transaction's lock is a lock conflict at once: the request is parked).
void QueryRows(Connection& conn, const CString& sql,
               const std::function<void(const Recordset&)>& row,
               LockType lock = LockType::ReadOnly);

// N'...' literal of a text (quotes doubled once).
CString SqlText(const CString& text);
// N'...' literal, or null for an empty text.
CString SqlTextOrNull(const CString& text);

// Date literal of the database (days since 1900-01-01), or null for the zero date.
CString SqlDateOrNull(const COleDateTime& date);
// The date written by a strftime pattern; characters above U+00FF are copied as they are.
CString FormatDatePattern(const COleDateTime& date, const CString& pattern);
// An hour setting's text: a number (first character a digit, one decimal kept) or a field name.
void ParseHoursText(const CString& text, BOOL& isName, double& number, CString& name);

// Typed row readers: leave `out` unchanged unless the value has the column's type. A text loses
// its trailing white space.
void ReadText(const Recordset& rs, const char16_t* column, CString& out);
void ReadFlag(const Recordset& rs, const char16_t* column, int& out);
void ReadInt(const Recordset& rs, const char16_t* column, int& out);
// An integer, a boolean as 1 or 0, or a number kept as decimal text (surrounding blanks ignored).
void ReadNumber(const Recordset& rs, const char16_t* column, int& out);
void ReadDouble(const Recordset& rs, const char16_t* column, double& out);
void ReadDate(const Recordset& rs, const char16_t* column, COleDateTime& out);

}  // namespace tessaron::server
