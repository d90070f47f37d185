// Literal helpers of the directory beside the statement and row helpers of server/sql/Rows.h
// (ExecSql, QueryRows and the typed row readers).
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

}  // namespace tessaron::server
