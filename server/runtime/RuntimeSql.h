// Statement helpers of the runtime: a query read row by row, and an insert that answers the new
// row's identity. A database failure becomes the server's CBPException with the statement as
// context (logged); a lock conflict stays countable on the connection, so the request is parked.
#pragma once

#include "platform/db/Database.h"
#include "platform/text/String.h"
#include "server/directory/DirectorySql.h"
#include "server/directory/TableCache.h"

namespace tessaron::server::sql {

// Calls `row(recordset)` for every row of the query, in order.
template <class Row>
void Query(Connection& conn, const CString& statement, Row&& row) {
    CountDirectoryStatement();
    try {
        Recordset rs;
        rs.Open(statement, conn);
        for (; !rs.IsEOF(); rs.MoveNext()) row(static_cast<const Recordset&>(rs));
    } catch (const DbError& e) {
        ThrowFromDbError(e, &statement);
    }
}

// The same with values bound to the statement's markers (?1, ?2 ...): the text stays the same
// from run to run, so the database layer prepares it once. With LockType::Pessimistic the rows
// read stay locked against other writers until the transaction ends (a row another transaction
// holds is a lock conflict at once, so the request is parked).
template <class Row>
void Query(Connection& conn, const CString& statement, const SqlParams& params, Row&& row,
           LockType lock = LockType::ReadOnly) {
    CountDirectoryStatement();
    try {
        Recordset rs;
        rs.Open(statement, params, conn, CursorType::ForwardOnly, lock);
        for (; !rs.IsEOF(); rs.MoveNext()) row(static_cast<const Recordset&>(rs));
    } catch (const DbError& e) {
        ThrowFromDbError(e, &statement);
    }
}

// Runs a statement with values bound to its markers; the number of rows changed.
long Exec(Connection& conn, const CString& statement, const SqlParams& params);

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
