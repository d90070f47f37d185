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

// Runs the INSERT and answers the identity the connection gave its row.
LONG InsertWithIdentity(Connection& conn, const CString& insert);

// The value as a 32-bit integer (any integer type); `fallback` when it is none.
LONG IntOf(const CComVariant& value, LONG fallback = 0);

}  // namespace tessaron::server::sql
