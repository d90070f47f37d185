/*
 * Runs SQL statements for the server, reads typed values from their rows and prepares values for
 * binding. The functions that execute or query go through Statement, which counts the call and
 * turns a DbError into the server's CBPException. QueryRows passes the callback a Row that follows
 * the recordset's cursor, and the Read functions take values out of it by column index. The Bound
 * functions make the parameters for the opposite direction, and InsertWithIdentity adds the
 * retrieval of the new row's id.
 */
#include "server/sql/Rows.h"

#include <algorithm>
#include <atomic>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "server/sql/DbException.h"
#include "server/sql/SqlText.h"

namespace tessaron::server {
namespace {

// One counter for the whole process. Relaxed order is enough because no other data is published
// through it.
std::atomic<std::uint64_t> g_statements{0};

// Runs `work` as one counted statement: its database failure becomes the server's error, with the
// statement as context unless `quiet`; a unique-key refusal becomes `inUse()` when one is given.
template <class Work>
auto Statement(const CString& sql, bool quiet, const std::function<CBPException()>* inUse,
               Work&& work) {
    // Counted before the work runs, so failed statements are included.
    CountDirectoryStatement();
    try {
        return work();
    } catch (const DbError& e) {  // the statements' one conversion, with their context
        // Tested before the general path, so a refused key is answered with the caller's error and
        // no log entry is written here, whether `quiet` is set or not.
        if (inUse != nullptr && e.Code() == kDbUniqueViolation) throw(*inUse)();
        ThrowFromDbError(e, quiet ? nullptr : &sql);
    }
}

// One Row serves the whole result and shows whichever row the cursor is on, so a callback must
// copy what it wants to keep. Sharing it also keeps the Row's cache of column names from one row
// to the next.
void ReadRows(Recordset& rs, const std::function<void(const Row&)>& row) {
    const Row current(rs);
    for (; !rs.IsEOF(); rs.MoveNext()) row(current);
    rs.Close();
}

// The number that `value` written with `digits` decimals ("%.*f") reads back as.
double RoundedAsWritten(int digits, double value) {
    // The decimal text rounds the exact binary value: 2.675 with 2 digits gives 2.67, because the
    // stored double lies slightly below 2.675. Very large numbers do not fit in 128 characters and
    // take the slower path below.
    char text[128];
    // to_chars writes what "%.*f" writes (the exact value rounded), without the format parser.
    if (const auto written =
            std::to_chars(text, text + sizeof text, value, std::chars_format::fixed, digits);
        written.ec == std::errc() && std::isfinite(value)) {
        double read = 0.0;
        if (std::from_chars(text, written.ptr, read).ec == std::errc()) return read;
    }
    const int length = std::snprintf(text, sizeof text, "%.*f", digits, value);
    // snprintf returns the full length even when it had to cut the text, so a result that does not
    // fit gives the size for the second attempt.
    if (length >= 0 && static_cast<std::size_t>(length) < sizeof text)
        return std::strtod(text, nullptr);
    // A negative result means a formatting error and is taken as length 0; the extra 1 is for the
    // terminating zero.
    std::string longer(static_cast<std::size_t>(std::max(length, 0)) + 1, '\0');
    std::snprintf(longer.data(), longer.size(), "%.*f", digits, value);
    return std::strtod(longer.c_str(), nullptr);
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

// Returns no row count, since the write may be sent only with a later statement. If it fails
// there, ThrowFromDbError logs the text of this write in place of the later one.
void ExecSqlLater(Connection& conn, const CString& sql, const SqlParams& params) {
    Statement(sql, false, nullptr, [&] { conn.ExecuteLater(sql, params); });
}

void ExecSqlLater(Connection& conn, const BoundStatement& statement) {
    ExecSqlLater(conn, statement.sql, statement.params);
}

// A failure is still thrown; only the log entry is left out.
long ExecSqlQuiet(Connection& conn, const CString& sql) {
    return Statement(sql, true, nullptr, [&] { return conn.Execute(sql); });
}

long ExecSqlUnique(Connection& conn, const CString& sql,
                   const std::function<CBPException()>& inUse) {
    return Statement(sql, false, &inUse, [&] { return conn.Execute(sql); });
}

long ExecSqlNameInUse(Connection& conn, const CString& sql, DWORD code, const CString& insert) {
    // The lambda holds references to the arguments, which is enough because Statement calls it
    // before this function returns. The exception is built only if the key is refused.
    return ExecSqlUnique(conn, sql, [&] { return CBPException(code, insert); });
}

long ExecSqlNameInUse2(Connection& conn, const CString& sql, DWORD code, const CString& insert1,
                       const CString& insert2) {
    return ExecSqlUnique(conn, sql, [&] { return CBPException(code, insert1, insert2); });
}

long ExecSql(Connection& conn, const BoundStatement& statement) {
    return ExecSql(conn, statement.sql, statement.params);
}

long ExecSqlQuiet(Connection& conn, const BoundStatement& statement) {
    return Statement(statement.sql, true, nullptr,
                     [&] { return conn.Execute(statement.sql, statement.params); });
}

// `quiet` affects only the other failures; a unique-key refusal gives the caller's error either
// way.
long ExecSqlUnique(Connection& conn, const BoundStatement& statement,
                   const std::function<CBPException()>& inUse, bool quiet) {
    return Statement(statement.sql, quiet, &inUse,
                     [&] { return conn.Execute(statement.sql, statement.params); });
}

long ExecSqlNameInUse(Connection& conn, const BoundStatement& statement, DWORD code,
                      const CString& insert) {
    return ExecSqlUnique(conn, statement, [&] { return CBPException(code, insert); });
}

long ExecSqlNameInUse2(Connection& conn, const BoundStatement& statement, DWORD code,
                       const CString& insert1, const CString& insert2) {
    return ExecSqlUnique(conn, statement, [&] { return CBPException(code, insert1, insert2); });
}

void QueryRows(Connection& conn, const CString& sql, const std::function<void(const Row&)>& row,
               LockType lock) {
    // The callback runs inside the counted statement, so a DbError that escapes it is reported
    // with this SQL as its context. The recordset is still open during the callback.
    Statement(sql, false, nullptr, [&] {
        Recordset rs;
        rs.Open(sql, conn, CursorType::ForwardOnly, lock);
        ReadRows(rs, row);
    });
}

void QueryRows(Connection& conn, const CString& sql, const SqlParams& params,
               const std::function<void(const Row&)>& row, LockType lock) {
    Statement(sql, false, nullptr, [&] {
        Recordset rs;
        rs.Open(sql, params, conn, CursorType::ForwardOnly, lock);
        ReadRows(rs, row);
    });
}

// ---- rows -------------------------------------------------------------------------------------

const CComVariant& Row::Value(long index) const {
    // Indexes marks a missing column with -1, so reading through such an index ends here with the
    // item-not-found error. No context is passed, so it is not logged.
    if (index < 0)
        ThrowFromDbError(
            DbError(kDbItemNotFound, u"tessaron.db", u"Item cannot be found in the collection"),
            nullptr);
    return DbWork([&]() -> const CComVariant& { return m_rs.Value(index); });
}

long Row::Count() const {
    return DbWork([&] { return m_rs.GetFieldCount(); });
}

CString Row::Name(long index) const {
    return DbWork([&] { return m_rs.GetFieldName(index); });
}

// Compares without regard to case and returns the first match, or -1 when there is none.
long Row::Find(const CString& name) const {
    return DbWork([&] {
        const long count = m_rs.GetFieldCount();
        for (long i = 0; i < count; ++i)
            if (m_rs.GetFieldName(i).CompareNoCase(name) == 0) return i;
        return -1L;
    });
}

// Remembers each name after its first lookup, so later rows skip the search through the fields.
// The cache compares exact spelling; another spelling of the same column is searched once and gets
// its own entry. A missing name throws and is not remembered.
long Row::Index(const char16_t* name) const {
    for (const auto& [known, index] : m_names)
        if (known == name) return index;
    const long index = Find(CString(name));
    if (index < 0)
        ThrowFromDbError(DbError(kDbItemNotFound, u"tessaron.db",
                                 CString(u"Item cannot be found in the collection: ") + name),
                         nullptr);
    m_names.emplace_back(CString(name), index);
    return index;
}

// `list` serves purely as a key, and `names` is called only when the recordset has no indexes kept
// under it. One key must therefore stand for the same names throughout a recordset.
const std::vector<long>& Row::Indexes(const void* list,
                                      const std::function<std::vector<CString>()>& names) const {
    if (const std::vector<long>* kept = DbWork([&] { return m_rs.KeptIndexes(list); }))
        return *kept;
    std::vector<long> indexes;
    // An empty or unknown name yields -1 instead of being skipped, so that positions in the result
    // match those in the list.
    for (const CString& name : names()) indexes.push_back(name.IsEmpty() ? -1 : Find(name));
    return DbWork(
        [&]() -> const std::vector<long>& { return m_rs.KeepIndexes(list, std::move(indexes)); });
}

// On NULL or another type the output keeps its value, so callers set their default beforehand; the
// other Read functions do the same. Trailing blanks are removed.
void ReadText(const Row& row, long index, CString& out) {
    const CComVariant& v = row.Value(index);
    if (v.vt != VT_BSTR) return;
    out = v.bstrVal;
    out.TrimRight();
}

void ReadFlag(const Row& row, long index, int& out) {
    const CComVariant& v = row.Value(index);
    // A true VARIANT_BOOL is -1, so it is mapped to 1.
    if (v.vt == VT_BOOL) out = v.boolVal ? 1 : 0;
}

// Takes VT_I4 alone; ReadNumber also accepts flags and numeric text.
void ReadInt(const Row& row, long index, int& out) {
    const CComVariant& v = row.Value(index);
    if (v.vt == VT_I4) out = v.lVal;
}

void ReadNumber(const Row& row, long index, int& out) {
    const CComVariant& v = row.Value(index);
    if (v.vt == VT_I4) {
        out = v.lVal;
    } else if (v.vt == VT_BOOL) {
        out = v.boolVal ? 1 : 0;
    } else if (v.vt == VT_BSTR) {
        CString text = v.bstrVal;
        text.Trim();
        const std::string digits = text.ToUtf8();
        char* stop = nullptr;
        const long parsed = std::strtol(digits.c_str(), &stop, 10);
        // The whole text must be a number: " 12 " gives 12 after trimming, while "12a" and an
        // empty text leave the output as it was.
        if (!digits.empty() && stop != digits.c_str() && *stop == '\0')
            out = static_cast<int>(parsed);
    }
}

void ReadDouble(const Row& row, long index, double& out) {
    const CComVariant& v = row.Value(index);
    if (v.vt == VT_R8) out = v.dblVal;
}

// Also accepts single-precision values, which ReadDouble passes over.
void ReadReal(const Row& row, long index, double& out) {
    const CComVariant& v = row.Value(index);
    if (v.vt == VT_R8) out = v.dblVal;
    if (v.vt == VT_R4) out = v.fltVal;
}

void ReadDate(const Row& row, long index, COleDateTime& out) {
    const CComVariant& v = row.Value(index);
    if (v.vt == VT_DATE) out = COleDateTime(v.date);
}

// ---- bound values -----------------------------------------------------------------------------

CComVariant BoundText(const CString& text) {
    // The check comes before binding, so the text never reaches the statement unchecked.
    RequireStorableText(text, CString(u"a value of a statement"));
    return CComVariant(text);
}

// Empty text is stored as NULL, so the two cannot be told apart when read back.
CComVariant BoundTextOrNull(const CString& text) {
    return text.IsEmpty() ? CComVariant::Null() : BoundText(text);
}

CComVariant BoundDate(const COleDateTime& date, bool nullable) {
    // As FormatSqlDate writes it.
    if (date.m_dt == 0.0) return nullable ? CComVariant::Null() : CComVariant(0.0);
    // OLE dates count days from 30 December 1899; taking off 2 counts them from 1 January 1900, so
    // 45000.5 becomes 44998.5. The zero date was handled above and is bound as 0.0 without this
    // shift.
    return CComVariant(RoundedAsWritten(6, date.m_dt - 2.0));
}

CComVariant BoundDecimal(double value, int digits, bool nullable) {
    // As FormatSqlDecimal writes it.
    if (nullable && value == 0.0) return CComVariant::Null();
    return CComVariant(RoundedAsWritten(digits, value));
}

LONG IntOf(const CComVariant& value, LONG fallback) {
    // Works on a copy because ChangeType converts in place.
    CComVariant v = value;
    // Tested before the conversion, since COM converts VT_EMPTY to 0, which would hide the
    // fallback.
    if (v.vt == VT_EMPTY || v.vt == VT_NULL) return fallback;
    if (v.ChangeType(VT_I4) != S_OK) return fallback;
    return v.lVal;
}

LONG InsertWithIdentity(Connection& conn, const CString& insert, const SqlParams& params,
                        std::optional<long long> owner) {
    // PostgreSQL answers the identity in the insert itself (RETURNING) or from those reserved;
    // the others are asked.
    long long returned = 0;
    // The insert is executed here and nowhere below; a false result means just that the id has to
    // be fetched in another way. An id outside the 32-bit range is returned as -1 although the row
    // has been inserted.
    if (Statement(insert, false, nullptr,
                  [&] { return conn.InsertReturningIdentity(insert, params, returned, owner); }))
        return returned >= INT32_MIN && returned <= INT32_MAX ? static_cast<LONG>(returned) : -1;
    LONG id = -1;
    // Asked right after the insert on the same connection, because another insert in between would
    // change the last identity.
    if (long long last = 0; conn.LastIdentity(last))
        return last >= INT32_MIN && last <= INT32_MAX ? static_cast<LONG>(last) : -1;
    // Through the bound path (with no values), so that it is prepared once.
    QueryRows(conn, CString(u"SELECT @@IDENTITY AS ID"), SqlParams{},
              [&](const Row& row) { id = IntOf(row.Value(0), -1); });
    // Still -1 when the query gave no row or a NULL.
    return id;
}

LONG InsertWithIdentity(Connection& conn, const BoundStatement& insert,
                        std::optional<long long> owner) {
    return InsertWithIdentity(conn, insert.sql, insert.params, owner);
}

}  // namespace tessaron::server
