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
#include "server/sql/Rows.h"

namespace tessaron::server {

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
