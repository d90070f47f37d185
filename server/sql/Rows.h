// Rows.h: the one way every server library runs a statement and reads rows. Each helper counts
// the statement and turns a database failure into the server's CBPException with the statement
// as context (logged, DbException.h); a lock conflict stays countable on the connection, so the
// request's unit of work parks the request.
#pragma once

#include <cstdint>
#include <functional>

#include "foundation/records/BPException.h"
#include "platform/db/Database.h"
#include "platform/text/String.h"

namespace tessaron::server {

// SQL statements the server's libraries have sent (cache loads and their own statements); the
// benchmarks and tests read it to show that lookups are served from memory.
std::uint64_t DirectoryStatementCount();
void CountDirectoryStatement();

// Runs one statement (or a batch); the number of rows changed by the last one.
long ExecSql(Connection& conn, const CString& sql);
// Runs one statement with values bound to its markers (?1, ?2 ...): the text stays the same from
// run to run, so the database layer prepares it once.
long ExecSql(Connection& conn, const CString& sql, const SqlParams& params);
// As ExecSql, but the failure is raised without the statement (the statement holds a secret).
long ExecSqlQuiet(Connection& conn, const CString& sql);
// As ExecSql, but a statement refused by a unique key (a name in use) throws `inUse()` instead.
long ExecSqlUnique(Connection& conn, const CString& sql,
                   const std::function<CBPException()>& inUse);
// As ExecSqlUnique, with the error `code` and its inserts.
long ExecSqlNameInUse(Connection& conn, const CString& sql, DWORD code, const CString& insert);
long ExecSqlNameInUse2(Connection& conn, const CString& sql, DWORD code, const CString& insert1,
                       const CString& insert2);

// Runs a query and calls `row` for each of its rows, in order. With LockType::Pessimistic the
// rows stay locked until the transaction ends, so that work that reads them and then changes what
// belongs to them runs one transaction at a time (another transaction's lock is a lock conflict at
// once: the request is parked).
void QueryRows(Connection& conn, const CString& sql,
               const std::function<void(const Recordset&)>& row,
               LockType lock = LockType::ReadOnly);
// The same with values bound to the statement's markers.
void QueryRows(Connection& conn, const CString& sql, const SqlParams& params,
               const std::function<void(const Recordset&)>& row,
               LockType lock = LockType::ReadOnly);

}  // namespace tessaron::server
