// Statement helpers of the runtime beside the server's own (server/sql/Rows.h): an insert that
// answers the new row's identity, and values bound as the literals would be written.
#pragma once

#include "platform/db/Database.h"
#include "platform/text/String.h"
#include "server/directory/DirectorySql.h"
#include "server/directory/TableCache.h"
#include "server/sql/Rows.h"

namespace tessaron::server::sql {

// Values to bind as the literals of the same statement would be written: a text refused
// (kErrTextNotStorable) when it cannot be stored as it is, an empty nullable text and the zero
// date as null (or 0 where the date is not nullable), a date and a decimal rounded as their
// literal text rounds them.
CComVariant Text(const CString& text);
CComVariant NullableText(const CString& text);
CComVariant Date(const COleDateTime& date, bool nullable);
CComVariant Decimal(double value, int digits, bool nullable);

// Runs the INSERT and answers the identity the connection gave its row.
LONG InsertWithIdentity(Connection& conn, const CString& insert);
LONG InsertWithIdentity(Connection& conn, const CString& insert, const SqlParams& params);
// The identity the connection gave the row it inserted last.
LONG LastIdentity(Connection& conn);

// The value as a 32-bit integer (any integer type); `fallback` when it is none.
LONG IntOf(const CComVariant& value, LONG fallback = 0);

}  // namespace tessaron::server::sql
