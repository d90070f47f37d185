#include "server/sql/Rows.h"

#include <atomic>

#include "server/sql/DbException.h"

namespace tessaron::server {
namespace {

std::atomic<std::uint64_t> g_statements{0};

// Runs `work` as one counted statement: its database failure becomes the server's error, with the
// statement as context unless `quiet`; a unique-key refusal becomes `inUse()` when one is given.
template <class Work>
auto Statement(const CString& sql, bool quiet, const std::function<CBPException()>* inUse,
               Work&& work) {
    CountDirectoryStatement();
    try {
        return work();
    } catch (const DbError& e) {
        if (inUse != nullptr && e.Code() == kDbUniqueViolation) throw(*inUse)();
        ThrowFromDbError(e, quiet ? nullptr : &sql);
    }
}

void ReadRows(Recordset& rs, const std::function<void(const Recordset&)>& row) {
    for (; !rs.IsEOF(); rs.MoveNext()) row(rs);
    rs.Close();
}

}  // namespace

std::uint64_t DirectoryStatementCount() {
    return g_statements.load(std::memory_order_relaxed);
}

void CountDirectoryStatement() {
    g_statements.fetch_add(1, std::memory_order_relaxed);
}

long ExecSql(Connection& conn, const CString& sql) {
    return Statement(sql, false, nullptr, [&] { return conn.Execute(sql); });
}

long ExecSql(Connection& conn, const CString& sql, const SqlParams& params) {
    return Statement(sql, false, nullptr, [&] { return conn.Execute(sql, params); });
}

long ExecSqlQuiet(Connection& conn, const CString& sql) {
    return Statement(sql, true, nullptr, [&] { return conn.Execute(sql); });
}

long ExecSqlUnique(Connection& conn, const CString& sql,
                   const std::function<CBPException()>& inUse) {
    return Statement(sql, false, &inUse, [&] { return conn.Execute(sql); });
}

long ExecSqlNameInUse(Connection& conn, const CString& sql, DWORD code, const CString& insert) {
    return ExecSqlUnique(conn, sql, [&] { return CBPException(code, insert); });
}

long ExecSqlNameInUse2(Connection& conn, const CString& sql, DWORD code, const CString& insert1,
                       const CString& insert2) {
    return ExecSqlUnique(conn, sql, [&] { return CBPException(code, insert1, insert2); });
}

void QueryRows(Connection& conn, const CString& sql,
               const std::function<void(const Recordset&)>& row, LockType lock) {
    Statement(sql, false, nullptr, [&] {
        Recordset rs;
        rs.Open(sql, conn, CursorType::ForwardOnly, lock);
        ReadRows(rs, row);
    });
}

void QueryRows(Connection& conn, const CString& sql, const SqlParams& params,
               const std::function<void(const Recordset&)>& row, LockType lock) {
    Statement(sql, false, nullptr, [&] {
        Recordset rs;
        rs.Open(sql, params, conn, CursorType::ForwardOnly, lock);
        ReadRows(rs, row);
    });
}

}  // namespace tessaron::server
