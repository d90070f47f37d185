// How values become SQL literals in the server's statements, the number-or-field-name setting
// texts, and the reads of the database connection settings (the date-pattern formatter comes
// with platform/time/FormatDateTime.h).
//
// Every text value reaches a statement escaped exactly once: either the format holds N'%s' and
// the caller passes EscapeSqlQuotes(text), or the caller passes FormatSqlText(EscapeSqlQuotes(
// text)) to a %s. Names taken from definitions or requests go in as SqlIdentifier(name).
// All functions are reentrant.
#pragma once

#include <vector>

#include "foundation/protocol/ErrorCodes.h"
#include "platform/config/Profile.h"
#include "platform/containers/Arrays.h"
#include "platform/text/String.h"
#include "platform/time/FormatDateTime.h"
#include "platform/time/OleDateTime.h"

namespace tessaron::server {

// Refuses (kErrTextNotStorable) a text holding a NUL or an unpaired surrogate; `where` names the
// column or place for the message.
void RequireStorableText(const CString& text, const CString& where);

// Both refuse a text that cannot be stored as it is (kErrTextNotStorable) instead of letting it
// cut the statement short or turn into a replacement character.
CString EscapeSqlQuotes(const CString& text);
CString FormatSqlText(const CString& escapedText, BOOL nullable);
CString FormatSqlInt(int value, BOOL nullable);
CString FormatSqlDecimal(double value, int digits, BOOL nullable);
CString FormatSqlDate(COleDateTime date, BOOL nullable);
// [name] with every ] doubled.
CString SqlIdentifier(const CString& name);
// The conditions joined by `op` (u" or ", u" and "): a flat chain up to a hundred, beyond that
// halves in parentheses, since a flat chain of a thousand conditions nests a thousand deep,
// beyond what SQLite parses.
CString JoinConditions(const std::vector<CString>& conditions, const CString& op);

void ParseNumberOrName(const CString& text, BOOL& isName, double& number, CString& fieldName,
                       int scale);
CString FormatNumberOrName(BOOL isName, double number, const CString& fieldName, int digits);

// Index of the first element equal to the text without regard to case (A-Z), or -1.
int FindStringNoCase(const CStringArray& array, const CString& text);

// DBCN of section TessaronServer (at most 1023 characters; empty when missing). Read afresh on
// every call.
CString ReadDbConnectionString(const tessaron::Profile& profile);
CString ReadDbConnectionString();

// The names of the data sources the profile lists: the keys of section TessaronDataSources, each
// with a connection string as its value (names cut to 29 characters). TRUE; the array is empty
// when the section is missing.
BOOL GetODBCDataSourceNames(CStringArray& names, const tessaron::Profile& profile);
BOOL GetODBCDataSourceNames(CStringArray& names);

}  // namespace tessaron::server
