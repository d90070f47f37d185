// Rows.h: the one way every server library runs a statement and reads rows. Each helper counts
// the statement and turns a database failure into the server's CBPException with the statement
// as context (logged, DbException.h); a lock conflict stays countable on the connection, so the
// request's unit of work parks the request.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <vector>

#include "foundation/records/BPException.h"
#include "platform/db/Database.h"
#include "platform/text/String.h"
#include "platform/time/OleDateTime.h"
#include "server/sql/DbException.h"

namespace tessaron::server {

// SQL statements the server's libraries have sent (cache loads and their own statements); the
// benchmarks and tests read it to show that lookups are served from memory.
std::uint64_t DirectoryStatementCount();
void CountDirectoryStatement();

// Runs work of the database layer that is not a statement of the helpers below (a connection's
// open, begin or commit); its failure becomes the server's error, logged with `context` when one
// is given. Every database failure of the server meets one of these and the helpers below.
template <class Work>
auto DbWork(Work&& work, const CString* context = nullptr) -> decltype(work()) {
    try {
        return work();
    } catch (const DbError& e) {  // the layer's conversion for work that is not a statement
        ThrowFromDbError(e, context);
    }
}
// Runs work of the database layer whose failure the caller answers itself (tries again, leaves
// out, reports otherwise): false when the layer failed.
template <class Work>
bool DbWorkSucceeded(Work&& work) {
    try {
        work();
        return true;
    } catch (const DbError&) {  // the layer's answer where the caller recovers itself
        return false;
    }
}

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

// One row of a query as the row helpers hand it out, the same object from the statement's first
// row to its last. Column names are resolved to indexes once per statement (a name the first time
// it is asked for, a column list the first time it reads a row), so reading a row costs no
// search by name. It still converts to the Recordset for code that reads by index.
class Row {
public:
    explicit Row(const Recordset& rs) : m_rs(rs) {}
    Row(const Row&) = delete;
    Row& operator=(const Row&) = delete;

    operator const Recordset&() const { return m_rs; }

    // The current row's value at a 0-based index, valid until the next row; a failure becomes
    // the server's error.
    const CComVariant& Value(long index) const;
    // The statement's number of columns and the name of one.
    long Count() const;
    CString Name(long index) const;
    // The index of the named column (A-Z without regard to case; where two columns share a name
    // the first), resolved once per statement; a name the statement lacks is the server's error.
    long Index(const char16_t* name) const;
    // The indexes of a list of columns, resolved when `list` (a static list that stays at its
    // address) first reads a row of the statement's text (kept with the statement's columns);
    // -1 where `names` gave an empty name or the statement lacks the column (reading that index
    // is then the server's error).
    const std::vector<long>& Indexes(const void* list,
                                     const std::function<std::vector<CString>()>& names) const;

private:
    long Find(const CString& name) const;

    const Recordset& m_rs;
    mutable std::vector<std::pair<CString, long>> m_names;
};

// Runs a query and calls `row` for each of its rows, in order. With LockType::Pessimistic the
// rows stay locked until the transaction ends, so that work that reads them and then changes what
// belongs to them runs one transaction at a time (another transaction's lock is a lock conflict at
// once: the request is parked).
void QueryRows(Connection& conn, const CString& sql, const std::function<void(const Row&)>& row,
               LockType lock = LockType::ReadOnly);
// The same with values bound to the statement's markers.
void QueryRows(Connection& conn, const CString& sql, const SqlParams& params,
               const std::function<void(const Row&)>& row, LockType lock = LockType::ReadOnly);

// A statement with the values bound to its markers.
struct BoundStatement {
    CString sql;
    SqlParams params;
};
long ExecSql(Connection& conn, const BoundStatement& statement);
// A write whose count nothing reads, inside the request's transaction: on PostgreSQL it goes with
// the next statement (Connection::ExecuteLater), and its failure is raised there, by the end of
// the unit of work at the latest. Only for writes no caller catches a failure of by itself.
void ExecSqlLater(Connection& conn, const CString& sql, const SqlParams& params);
void ExecSqlLater(Connection& conn, const BoundStatement& statement);
long ExecSqlQuiet(Connection& conn, const BoundStatement& statement);
// As ExecSqlUnique, with bound values; `quiet` raises a failure without the statement (its values
// hold a secret).
long ExecSqlUnique(Connection& conn, const BoundStatement& statement,
                   const std::function<CBPException()>& inUse, bool quiet = false);
long ExecSqlNameInUse(Connection& conn, const BoundStatement& statement, DWORD code,
                      const CString& insert);
long ExecSqlNameInUse2(Connection& conn, const BoundStatement& statement, DWORD code,
                       const CString& insert1, const CString& insert2);

// Runs the INSERT and answers the identity the connection gave its row. With an `owner` that
// reserved identities were assigned to (Connection::AssignReservedIdentities), the row takes the
// next of them and the insert goes with the next statement.
LONG InsertWithIdentity(Connection& conn, const CString& insert, const SqlParams& params,
                        std::optional<long long> owner = std::nullopt);
LONG InsertWithIdentity(Connection& conn, const BoundStatement& insert,
                        std::optional<long long> owner = std::nullopt);

// Typed row readers, by the column's index or name: leave `out` unchanged unless the value has
// the column's type (a text only when it is text, a flag only when it is a boolean ...). A text
// loses its trailing white space.
void ReadText(const Row& row, long index, CString& out);
void ReadFlag(const Row& row, long index, int& out);
void ReadInt(const Row& row, long index, int& out);
// An integer, a boolean as 1 or 0, or a number kept as decimal text (surrounding blanks ignored).
void ReadNumber(const Row& row, long index, int& out);
void ReadDouble(const Row& row, long index, double& out);
// A double or single precision value.
void ReadReal(const Row& row, long index, double& out);
void ReadDate(const Row& row, long index, COleDateTime& out);
inline void ReadText(const Row& row, const char16_t* column, CString& out) {
    ReadText(row, row.Index(column), out);
}
inline void ReadFlag(const Row& row, const char16_t* column, int& out) {
    ReadFlag(row, row.Index(column), out);
}
inline void ReadInt(const Row& row, const char16_t* column, int& out) {
    ReadInt(row, row.Index(column), out);
}
inline void ReadNumber(const Row& row, const char16_t* column, int& out) {
    ReadNumber(row, row.Index(column), out);
}
inline void ReadDouble(const Row& row, const char16_t* column, double& out) {
    ReadDouble(row, row.Index(column), out);
}
inline void ReadDate(const Row& row, const char16_t* column, COleDateTime& out) {
    ReadDate(row, row.Index(column), out);
}

// Values to bind as the literals of the same statement would be written: a text refused
// (kErrTextNotStorable) when it cannot be stored as it is, an empty nullable text and the zero
// date as null (or 0 where the date is not nullable), a date and a decimal rounded as their
// literal text rounds them.
CComVariant BoundText(const CString& text);
CComVariant BoundTextOrNull(const CString& text);
CComVariant BoundDate(const COleDateTime& date, bool nullable = true);
CComVariant BoundDecimal(double value, int digits, bool nullable);

// The value as a 32-bit integer (any integer type); `fallback` when it is none.
LONG IntOf(const CComVariant& value, LONG fallback = 0);

}  // namespace tessaron::server
