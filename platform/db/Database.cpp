// Connection and Recordset over the backends; the typing rules shared by both backends.
#include "platform/db/Database.h"

#include <algorithm>
#include <cctype>
#include <cstdint>
#include <cstdio>

#include "platform/db/Backend.h"

namespace tessaron {

// Runs statements written in SQL Server's dialect on a SQLite or PostgreSQL backend and holds the
// rows they return. A statement passes through Connection, which checks and translates its text,
// sends a deferred begin still waiting, counts the statement and notes lock conflicts before
// rethrowing. Recordset borrows the connection's backend for its query, then works alone on the
// complete result with a row index that the move and paging calls change. The typing helpers map
// declared column types and bound values between SQL Server's forms and the backends'. A
// connection must be open before it runs anything, and a recordset needs a current row before a
// value is read.
DbError::DbError(HRESULT code, CString source, CString description)
    : m_code(code), m_source(std::move(source)), m_description(std::move(description)) {
    // Built from the member because the parameter has been moved from. The UTF-8 copy lives in the
    // error itself, since what() may not throw and returns a pointer into it.
    m_what = m_description.ToUtf8();
}

namespace db_detail {

static std::string LowerAscii(std::string s) {
    // The cast to unsigned char matters: std::tolower is undefined for the negative values that
    // bytes above 127 have where char is signed.
    for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return s;
}

// Lower-cases the declaration and cuts it at the first bracket or space, so "NVARCHAR(50)" and
// "nvarchar (50)" both give "nvarchar". An empty declaration stays empty.
std::string SqlServerTypeName(const std::string& declared) {
    std::string t = LowerAscii(declared);
    size_t cut = t.find_first_of("( ");
    if (cut != std::string::npos) t.resize(cut);
    if (t == "integer") return "int";  // an identity column of SQLite
    return t;
}

// Reads the digits between the first comma and the closing bracket: "decimal(10,2)" gives 2. A
// type other than decimal or numeric, or one without a complete pair of brackets, gives -1, which
// means that the scale is not known.
int DeclaredScale(const std::string& declared) {
    const std::string name = SqlServerTypeName(declared);
    if (name != "decimal" && name != "numeric") return -1;
    const size_t open = declared.find('(');
    if (open == std::string::npos) return -1;
    const size_t close = declared.find(')', open);
    if (close == std::string::npos) return -1;
    const size_t comma = declared.find(',', open);
    // A comma after the closing bracket does not belong to the type's arguments, so it counts as
    // none.
    if (comma == std::string::npos || comma > close) return 0;  // numeric(9): no decimals
    int scale = 0;
    bool digit = false;
    for (size_t i = comma + 1; i < close; ++i) {
        const char c = declared[i];
        if (c == ' ') continue;
        // The limit is tested before the multiplication, so scale never passes 100 * 10 + 9 = 1009
        // and cannot overflow, however many digits the declaration holds.
        if (c < '0' || c > '9' || scale > 100) return -1;
        scale = scale * 10 + (c - '0');
        digit = true;
    }
    // Without a digit, as in "decimal(10,)", the scale is unknown rather than 0.
    return digit ? scale : -1;
}

// Compares exactly, so the name must already have the form SqlServerTypeName returns: "INT" or
// "nvarchar(50)" would find nothing. An unlisted or empty name gives Auto.
ColumnKind KindOfSqlServerType(const std::string& name) {
    static const std::pair<const char*, ColumnKind> kKinds[] = {
        {"datetime", ColumnKind::Date},  {"smalldatetime", ColumnKind::Date},
        {"datetime2", ColumnKind::Date}, {"date", ColumnKind::Date},
        {"bit", ColumnKind::Bool},       {"int", ColumnKind::I4},
        {"smallint", ColumnKind::I2},    {"tinyint", ColumnKind::I2},
        {"bigint", ColumnKind::I8},      {"real", ColumnKind::R4},
        {"float", ColumnKind::R8},       {"decimal", ColumnKind::R8},
        {"numeric", ColumnKind::R8},     {"money", ColumnKind::R8},
        {"smallmoney", ColumnKind::R8},  {"nvarchar", ColumnKind::Text},
        {"varchar", ColumnKind::Text},   {"nchar", ColumnKind::Text},
        {"char", ColumnKind::Text},      {"ntext", ColumnKind::Text},
        {"text", ColumnKind::Text},      {"uniqueidentifier", ColumnKind::Text},
        {"sysname", ColumnKind::Text}};
    for (const auto& [n, k] : kKinds)
        if (name == n) return k;
    return ColumnKind::Auto;
}

// Recognises an expression column by the start of its name, after any opening brackets and spaces:
// "(GETDATE())" and "dateadd(day, 1, x)" both match. For a name made of nothing else, i equals the
// length, which compare accepts and answers with no match.
bool IsDateFunctionColumn(const std::string& columnName) {
    std::string n = LowerAscii(columnName);
    size_t i = 0;
    while (i < n.size() && (n[i] == '(' || n[i] == ' ')) ++i;
    return n.compare(i, 7, "getdate") == 0 || n.compare(i, 7, "dateadd") == 0;
}

// Reduces the many variant types to the few kinds a backend binds. Empty and null leave b as it
// was constructed; whatever has no numeric case below is tried as text.
BoundValue ToBoundValue(const CComVariant& value) {
    BoundValue b;
    switch (value.vt) {
        case VT_EMPTY:
        case VT_NULL:
            break;
        case VT_BOOL:
            b.kind = BoundValue::Integer;
            b.integer = value.boolVal ? 1 : 0;
            break;
        case VT_I1:
            b.kind = BoundValue::Integer;
            b.integer = value.cVal;
            break;
        case VT_UI1:
            b.kind = BoundValue::Integer;
            b.integer = value.bVal;
            break;
        case VT_I2:
            b.kind = BoundValue::Integer;
            b.integer = value.iVal;
            break;
        case VT_UI2:
            b.kind = BoundValue::Integer;
            b.integer = value.uiVal;
            break;
        case VT_I4:
        case VT_INT:
            b.kind = BoundValue::Integer;
            b.integer = value.lVal;
            break;
        case VT_UI4:
        case VT_UINT:
            b.kind = BoundValue::Integer;
            b.integer = value.ulVal;
            break;
        case VT_I8:
            b.kind = BoundValue::Integer;
            b.integer = value.llVal;
            break;
        case VT_UI8:
            // A signed 64-bit integer cannot hold values above INT64_MAX; a cast would turn them
            // negative. They go as a double instead, which keeps their size but rounds to 53
            // significant bits.
            if (value.ullVal > static_cast<unsigned long long>(INT64_MAX)) {
                b.kind = BoundValue::Real;
                b.real = static_cast<double>(value.ullVal);
            } else {
                b.kind = BoundValue::Integer;
                b.integer = static_cast<long long>(value.ullVal);
            }
            break;
        case VT_R4:
            b.kind = BoundValue::Real;
            b.real = value.fltVal;
            break;
        case VT_R8:
            b.kind = BoundValue::Real;
            b.real = value.dblVal;
            break;
        case VT_DATE:
            b.kind = BoundValue::Real;
            // A VT_DATE counts days from 1899-12-30, the stored number from 1900-01-01, two days
            // later. Noon on 1900-01-02 is 3.5 as a VT_DATE and is bound as 1.5.
            b.real = value.date - 2.0;
            break;  // days since 1900
        case VT_BSTR:
            b.kind = BoundValue::Text;
            b.text = value.bstrVal.ToUtf8();
            break;
        default: {
            CComVariant number;
            // Currency and decimal values bind as numbers, so that they compare as numbers in the
            // database. If the conversion to a double fails, they fall through to the text form
            // below.
            if ((value.vt == VT_CY || value.vt == VT_DECIMAL) &&
                number.ChangeType(VT_R8, &value) == S_OK) {
                b.kind = BoundValue::Real;
                b.real = number.dblVal;
                break;
            }
            CComVariant text;
            if (text.ChangeType(VT_BSTR, &value) != S_OK)
                throw DbError(kDbInvalidArgument, u"tessaron.db",
                              u"A bound value has a type without a database form");
            b.kind = BoundValue::Text;
            b.text = text.bstrVal.ToUtf8();
            break;
        }
    }
    return b;
}

// NULL and an empty text both give an empty string, so a caller that must tell them apart has to
// look at the kind first.
std::string BoundValueText(const BoundValue& value) {
    switch (value.kind) {
        case BoundValue::Null:
            return std::string();
        case BoundValue::Integer:
            return std::to_string(value.integer);
        case BoundValue::Real: {
            char buf[40];
            // Seventeen significant digits are enough for a double to read back as exactly the
            // same value, at the price of longer texts: 0.1 becomes 0.10000000000000001. The
            // longest result has 24 characters, well within the buffer.
            std::snprintf(buf, sizeof buf, "%.17g", value.real);
            return buf;
        }
        case BoundValue::Text:
            return value.text;
    }
    return std::string();
}

void ThrowMissingParameter(long number, size_t given) {
    // The count is cast because %d takes an int, and a size_t passed through variable arguments
    // would not match it.
    throw DbError(kDbInvalidArgument, u"tessaron.db",
                  FormatString(CString(u"The statement names value %ld but %d values are bound"),
                               number, static_cast<int>(given)));
}

// Throws instead of returning 0, which a caller would take for a statement that ran and changed no
// rows.
long Backend::ExecuteBound(const std::string&, const SqlParams&) {
    throw DbError(kDbGenericError, u"tessaron.db", u"This backend binds no values");
}

void Backend::CopyDatabaseTo(const std::string&, const std::function<void(long, long)>&) {
    throw DbError(kDbInvalidArgument, u"Connection",
                  u"Only a SQLite database is copied by its online backup");
}

// Throws rather than returning false, because false tells the caller that the connection is lost
// and must be opened again.
bool Backend::WaitForNotifications(std::chrono::milliseconds, int, std::vector<DbNotification>&) {
    throw DbError(kDbInvalidArgument, u"Connection",
                  u"Only a PostgreSQL connection receives notifications");
}

std::unique_ptr<ResultSet> Backend::QueryBound(const std::string&, const SqlParams&) {
    throw DbError(kDbGenericError, u"tessaron.db", u"This backend binds no values");
}

}  // namespace db_detail

namespace {
DbError ClosedError(const char16_t* what) {
    return DbError(kDbObjectClosed, u"tessaron.db",
                   CString(u"Operation is not allowed when the object is closed: ") + what);
}

// The statement as the backends take it. A NUL would end it early and an unpaired surrogate
// would reach the database as a replacement character, so neither is passed on.
std::string StatementText(const CString& sql) {
    const std::size_t at = FindUnstorableUnit(sql.View());
    // The position is reported 1-based and counted in UTF-16 units: a NUL at the very start is
    // character 1.
    if (at != std::u16string_view::npos) {
        throw DbError(
            kDbInvalidArgument, u"tessaron.db",
            FormatString(
                u"The statement holds a NUL character or an unpaired surrogate at character %d",
                static_cast<int>(at + 1)));
    }
    return sql.ToUtf8();
}

// A query whose rows stay locked (LockType::Pessimistic) as the backend writes it.
std::string WithRowLocks(std::string translated, const db_detail::Backend& b, LockType lock) {
    if (lock != LockType::Pessimistic || b.Kind() != DbBackend::PostgreSQL) return translated;
    // The clause must belong to the query itself, so a closing semicolon has to go first: "SELECT
    // a FROM t; " becomes "SELECT a FROM t FOR UPDATE NOWAIT".
    while (!translated.empty() && (translated.back() == ';' || translated.back() == ' '))
        translated.pop_back();
    return translated + " FOR UPDATE NOWAIT";
}
}  // namespace

// ---------------------------------------------------------------------------------------------
Connection::Connection() = default;
Connection::~Connection() {
    Close();
}

void Connection::Open(const CString& connectionString) {
    // Closing first rolls back a transaction still open on the old backend. It also means that a
    // failed Open leaves the connection closed, not on its former database.
    Close();
    auto params = ParseConnectionString(connectionString.ToUtf8());
    // Looks with count first, because operator[] on a missing key would add an empty driver entry
    // to the parameters handed to the backend.
    std::string driver = params.count("driver") ? params["driver"] : std::string();
    for (char& c : driver) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    if (driver == "sqlite3" || driver == "sqlite") {
        m_backend = db_detail::OpenSqlite(params, m_options);
    } else if (driver == "postgresql" || driver == "postgres" || driver == "pgsql") {
        m_backend = db_detail::OpenPostgres(params, m_options);
    } else {
        throw DbError(kDbGenericError, u"tessaron.db",
                      CString(u"Unknown database driver '") + CString::FromUtf8(driver) + u"'");
    }
    m_transLevel = 0;
    m_beginPending = false;
    m_boundTexts.clear();  // the translation depends on the backend and its server
}

void Connection::Close() {
    if (!m_backend) return;
    // A begin still pending never reached the database, so there is nothing to roll back. The
    // destructor comes through here too, which is another reason why a DbError from the rollback
    // must not escape.
    if (m_transLevel > 0 && !m_beginPending) {
        try {
            m_backend->Rollback();
        } catch (const DbError&) {
            // The connection goes away anyway; the server rolls back an unfinished transaction.
        }
    }
    m_backend.reset();
    m_transLevel = 0;
    m_beginPending = false;
}

bool Connection::IsOpen() const {
    return m_backend != nullptr;
}

DbBackend Connection::Backend() const {
    if (!m_backend) throw ClosedError(u"Connection");
    return m_backend->Kind();
}

// Each query is already in its backend's own dialect, so it goes straight to the backend without
// translation. It neither sends a deferred begin nor raises m_statements.
std::vector<std::string> Connection::TableNames() {
    const char* sql = Backend() == DbBackend::SQLite
                          ? "SELECT name FROM sqlite_master WHERE type = 'table'"
                          : "SELECT tablename::text FROM pg_catalog.pg_tables WHERE schemaname = "
                            "current_schema()";
    std::vector<std::string> names;
    const std::unique_ptr<db_detail::ResultSet> result = Impl().Query(sql);
    for (const auto& row : result->rows)
        if (!row.empty() && row[0].vt == VT_BSTR) names.push_back(row[0].bstrVal.ToUtf8());
    return names;
}

// The reference is good until the next Close or Open, which destroys the backend.
db_detail::Backend& Connection::Impl() {
    if (!m_backend) throw ClosedError(u"Connection");
    return *m_backend;
}

CString Connection::Translate(const CString& sql) const {
    if (!m_backend) throw ClosedError(u"Connection");
    return CString::FromUtf8(
        TranslateSql(sql.ToUtf8(), m_backend->Dialect(), m_backend->Context()));
}

// Must run before the statement that needs the transaction. The flag is cleared first, so the
// begin is tried once. If it fails, the level drops to 0 and a later CommitTrans or RollbackTrans
// reports that no transaction is active. Callers keep this call outside their own try block;
// inside it, a lock conflict would be noted twice.
void Connection::BeginIfPending(db_detail::Backend& b) {
    if (!m_beginPending) return;
    m_beginPending = false;
    ++m_statements;
    try {
        b.Begin(false);
    } catch (const DbError& e) {
        m_transLevel = 0;  // nothing was begun
        Note(e);
        throw;
    }
}

long Connection::Execute(const CString& sql) {
    auto& b = Impl();
    BeginIfPending(b);
    // Raised before the call, so a statement that fails is counted as well.
    ++m_statements;
    try {
        return b.Execute(TranslateSql(StatementText(sql), b.Dialect(), b.Context()));
    } catch (const DbError& e) {
        Note(e);
        throw;
    }
}

// Keyed by the untranslated text, so a hit skips the check, the translation and the marker
// numbering. The reference points into m_boundTexts: it survives a rehash, but not a later miss
// that empties the full map, nor the next Open. Use it before asking for another text.
const std::string& Connection::BoundStatementText(const CString& sql) {
    // A few hundred texts at most in a server; a client's own texts beyond that start it anew.
    constexpr std::size_t kKept = 512;
    const auto found = m_boundTexts.find(sql.View());
    if (found != m_boundTexts.end()) return found->second;
    auto& b = Impl();
    std::string text = NumberParameterMarkers(
        TranslateSql(StatementText(sql), b.Dialect(), b.Context()), b.Dialect());
    // Emptied before the insertion, so the returned reference is to an entry that stays. With 512
    // texts kept, the next new one leaves the map holding just itself.
    if (m_boundTexts.size() >= kKept) m_boundTexts.clear();
    return m_boundTexts.emplace(std::u16string(sql.View()), std::move(text)).first->second;
}

long Connection::Execute(const CString& sql, const SqlParams& params) {
    auto& b = Impl();
    BeginIfPending(b);
    ++m_statements;
    try {
        return b.ExecuteBound(BoundStatementText(sql), params);
    } catch (const DbError& e) {
        Note(e);
        throw;
    }
}

void Connection::ExecuteLater(const CString& sql) {
    auto& b = Impl();
    BeginIfPending(b);
    ++m_statements;
    try {
        b.ExecuteLater(BoundStatementText(sql));
    } catch (const DbError& e) {
        Note(e);
        throw;
    }
}

void Connection::ExecuteLater(const CString& sql, const SqlParams& params) {
    auto& b = Impl();
    BeginIfPending(b);
    ++m_statements;
    try {
        b.ExecuteLater(BoundStatementText(sql), params);
    } catch (const DbError& e) {
        Note(e);
        throw;
    }
}

// Does not raise m_statements, since ExecuteLater counted each write when it was queued. A lock
// conflict met by a queued write is noted here, where it surfaces.
void Connection::SendQueuedWrites() {
    try {
        Impl().SendQueuedWrites();
    } catch (const DbError& e) {
        Note(e);
        throw;
    }
}

void Connection::ReadAfterNext(const CString& sql, const SqlParams& params, LockType lock) {
    auto& b = Impl();
    // Only PostgreSQL reads ahead; its begin that waits would drop what is asked before it.
    if (b.Kind() != DbBackend::PostgreSQL) return;
    BeginIfPending(b);
    // The text is built just as Recordset::Open with values builds it, row lock clause included,
    // because that Open takes the kept rows only for the same text. The read is not counted here;
    // the Open counts it.
    b.ReadAfterNext(WithRowLocks(BoundStatementText(sql), b, lock), params);
}

void Connection::ReserveIdentities(const CString& table, int count) {
    auto& b = Impl();
    // Only PostgreSQL reserves: elsewhere a transaction's begin still waits for its statement.
    if (b.Kind() != DbBackend::PostgreSQL) return;
    BeginIfPending(b);
    b.ReserveIdentities(table.ToUtf8(), count);
}

void Connection::AssignReservedIdentities(const CString& table, long long owner) {
    Impl().AssignReservedIdentities(table.ToUtf8(), owner);
}

bool Connection::InsertReturningIdentity(const CString& sql, const SqlParams& params, long long& id,
                                         std::optional<long long> owner) {
    auto& b = Impl();
    BeginIfPending(b);
    try {
        // A false from the backend has to mean that it ran nothing, because the insert is then run
        // below; otherwise the row would be inserted twice. Either way the insert counts as one
        // statement.
        if (b.InsertReturningIdentity(BoundStatementText(sql), params, id, owner)) {
            ++m_statements;
            return true;
        }
        ++m_statements;
        b.ExecuteBound(BoundStatementText(sql), params);
        return false;
    } catch (const DbError& e) {
        Note(e);
        throw;
    }
}

bool Connection::WaitForNotifications(std::chrono::milliseconds timeout, int wakeFd,
                                      std::vector<DbNotification>& out) {
    return Impl().WaitForNotifications(timeout, wakeFd, out);
}

int Connection::ServerProcessId() const {
    return m_backend ? m_backend->ServerProcessId() : 0;
}

std::uint64_t Connection::RoundTrips() const {
    return m_backend ? m_backend->RoundTrips() : 0;
}

std::uint64_t Connection::RoundTripsOfProcess() {
    return db_detail::PostgresRoundTrips();
}

bool Connection::LastIdentity(long long& id) {
    return Impl().LastIdentity(id);
}

// Only the outermost call acts on `start`; an inner one just raises the level, so a kWrite begin
// inside a deferred transaction takes no write lock. The level is raised last, so a begin that
// throws leaves it at 0.
long Connection::BeginTrans(TransactionStart start) {
    auto& b = Impl();
    try {
        if (m_transLevel == 0) {
            if (start == TransactionStart::kDeferred) {
                m_beginPending = true;
            } else {
                ++m_statements;
                b.Begin(true);
            }
        }
    } catch (const DbError& e) {
        Note(e);
        throw;
    }
    return ++m_transLevel;
}

// Two BeginTrans calls need two CommitTrans calls: the first lowers the level from 2 to 1 and
// sends nothing, the second commits.
void Connection::CommitTrans() {
    auto& b = Impl();
    if (m_transLevel == 0)
        throw DbError(kDbGenericError, u"tessaron.db", u"No transaction is active");
    try {
        if (m_transLevel == 1 && m_beginPending) {
            m_beginPending = false;  // nothing was sent: nothing to commit
        } else if (m_transLevel == 1) {
            ++m_statements;
            b.Commit();
        }
    } catch (const DbError& e) {
        Note(e);
        throw;
    }
    // Reached only when nothing threw. After a failed commit the level is still 1, so the caller
    // can end the transaction with RollbackTrans.
    --m_transLevel;
}

// After a rollback at level 3 the level is 0, so the outer levels must not commit or roll back any
// more: both would throw. The state is reset before the backend is called, so it holds even if the
// rollback itself throws.
void Connection::RollbackTrans() {
    auto& b = Impl();
    if (m_transLevel == 0)
        throw DbError(kDbGenericError, u"tessaron.db", u"No transaction is active");
    // A rollback at any level ends the whole transaction: the database has only one.
    m_transLevel = 0;
    if (m_beginPending) {
        m_beginPending = false;  // nothing was sent: nothing to roll back
        return;
    }
    ++m_statements;
    b.Rollback();
}

long Connection::TransactionLevel() const {
    return m_transLevel;
}

bool Connection::TransactionWrites() const {
    if (m_transLevel == 0 || m_beginPending || !m_backend) return false;
    return m_backend->Writing();
}

void Connection::TempInMemory(bool on) {
    if (!m_backend) throw ClosedError(u"Connection");
    m_backend->TempInMemory(on);
}

bool Connection::TempInMemory() const {
    return m_backend && m_backend->TempInMemory();
}

bool Connection::SyncAtCommit(bool on) {
    if (!m_backend) throw ClosedError(u"Connection");
    return m_backend->SyncAtCommit(on);
}

std::string Connection::LogFilePath() const {
    return m_backend ? m_backend->LogFilePath() : std::string();
}

void Connection::CopyDatabaseTo(const std::string& file,
                                const std::function<void(long done, long total)>& progress) {
    if (!m_backend) throw ClosedError(u"Connection");
    // Sends a deferred begin first, so that a copy made as the first act of a transaction runs
    // inside it and not beside it.
    BeginIfPending(*m_backend);
    m_backend->CopyDatabaseTo(file, progress);
}

CString Connection::ServerName() const {
    if (!m_backend) throw ClosedError(u"Connection");
    return CString::FromUtf8(m_backend->Context().serverName);
}

CString Connection::Version() const {
    if (!m_backend) throw ClosedError(u"Connection");
    return CString::FromUtf8(m_backend->Context().version);
}

// ---------------------------------------------------------------------------------------------
Recordset::Recordset() = default;
// Defined here rather than in the header, where ResultSet is only declared: the unique_ptr needs
// the complete type to delete it.
Recordset::~Recordset() = default;
Recordset::Recordset(Recordset&&) noexcept = default;
Recordset& Recordset::operator=(Recordset&&) noexcept = default;

void Recordset::Open(const CString& sql, Connection& connection, CursorType cursor, LockType lock) {
    auto& b = connection.Impl();
    // Comes after Impl, so a closed connection leaves the old result untouched, but before the
    // query, so a failing query leaves the recordset closed instead of showing old rows.
    Close();
    connection.BeginIfPending(b);
    ++connection.m_statements;
    try {
        m_result = b.Query(
            WithRowLocks(TranslateSql(StatementText(sql), b.Dialect(), b.Context()), b, lock));
    } catch (const DbError& e) {
        connection.Note(e);
        throw;
    }
    m_cursor = cursor;
    m_row = 0;
}

void Recordset::Open(const CString& sql, const SqlParams& params, Connection& connection,
                     CursorType cursor, LockType lock) {
    auto& b = connection.Impl();
    Close();
    connection.BeginIfPending(b);
    ++connection.m_statements;
    try {
        const std::string& text = connection.BoundStatementText(sql);
        // The lock clause goes onto a copy. The kept text is shared by opens of every lock type
        // and must stay without it.
        m_result = lock == LockType::Pessimistic ? b.QueryBound(WithRowLocks(text, b, lock), params)
                                                 : b.QueryBound(text, params);
    } catch (const DbError& e) {
        connection.Note(e);
        throw;
    }
    m_cursor = cursor;
    m_row = 0;
}

void Recordset::Close() {
    m_result.reset();
    m_row = 0;
}

bool Recordset::IsOpen() const {
    return m_result != nullptr;
}

void Recordset::RequireOpen() const {
    if (!m_result) throw ClosedError(u"Recordset");
}

// With 3 rows the valid positions are 0 to 2; position 3 is EOF. An empty result has no valid
// position, so reading from it throws.
void Recordset::RequireRow() const {
    RequireOpen();
    if (m_row < 0 || m_row >= static_cast<long>(m_result->rows.size()))
        throw DbError(kDbEofOrBof, u"tessaron.db",
                      u"Either BOF or EOF is True, or the current record has been deleted");
}

bool Recordset::Scrollable() const {
    return m_location == CursorLocation::UseClient || m_cursor == CursorType::Static;
}

bool Recordset::IsEOF() const {
    RequireOpen();
    return m_row >= static_cast<long>(m_result->rows.size());
}

// On an empty result IsBOF and IsEOF are both true, which is how a caller can tell it from a
// result read to its end.
bool Recordset::IsBOF() const {
    RequireOpen();
    return m_result->rows.empty() || m_row < 0;
}

// Stepping off the last row is allowed and reaches EOF; a further call there throws.
void Recordset::MoveNext() {
    RequireRow();
    ++m_row;
}

void Recordset::MoveFirst() {
    RequireOpen();
    // A forward-only cursor still on its first row may call this, since nothing has to move back.
    if (!Scrollable() && m_row != 0)
        throw DbError(kDbGenericError, u"tessaron.db", u"The cursor is forward-only");
    m_row = 0;
}

long Recordset::GetFieldCount() const {
    RequireOpen();
    return static_cast<long>(m_result->columns->names.size());
}

CString Recordset::GetFieldName(long index) const {
    RequireOpen();
    if (index < 0 || index >= GetFieldCount())
        throw DbError(kDbItemNotFound, u"tessaron.db", u"Item cannot be found in the collection");
    return m_result->columns->names[static_cast<size_t>(index)];
}

CString Recordset::GetFieldType(long index) const {
    RequireOpen();
    if (index < 0 || index >= GetFieldCount())
        throw DbError(kDbItemNotFound, u"tessaron.db", u"Item cannot be found in the collection");
    return m_result->columns->types[static_cast<size_t>(index)];
}

int Recordset::GetFieldScale(long index) const {
    RequireOpen();
    if (index < 0 || index >= GetFieldCount())
        throw DbError(kDbItemNotFound, u"tessaron.db", u"Item cannot be found in the collection");
    const std::vector<int>& scales = m_result->columns->scales;
    // The list of scales may be shorter than the list of columns; a column beyond its end has no
    // known scale.
    return static_cast<size_t>(index) < scales.size() ? scales[static_cast<size_t>(index)] : -1;
}

CComVariant Recordset::GetValue(long index) const {
    return Value(index);
}

const CComVariant& Recordset::Value(long index) const {
    RequireRow();
    if (index < 0 || index >= GetFieldCount())
        throw DbError(kDbItemNotFound, u"tessaron.db", u"Item cannot be found in the collection");
    return m_result->rows[static_cast<size_t>(m_row)][static_cast<size_t>(index)];
}

// Lists are told apart by address alone, never by content. The list must therefore outlive the
// columns and stay unchanged: another one at the same address would be given these indexes.
const std::vector<long>* Recordset::KeptIndexes(const void* list) const {
    RequireOpen();
    for (const auto& [known, indexes] : m_result->columns->indexLists)
        if (known == list) return &indexes;
    return nullptr;
}

// Adds without looking for an earlier entry, so call it only after KeptIndexes returned null for
// the same list.
const std::vector<long>& Recordset::KeepIndexes(const void* list, std::vector<long> indexes) const {
    RequireOpen();
    return m_result->columns->indexLists.emplace_back(list, std::move(indexes)).second;
}

bool Recordset::HasField(const CString& name) const {
    RequireOpen();
    for (const CString& n : m_result->columns->names)
        if (n.CompareNoCase(name) == 0) return true;
    return false;
}

CComVariant Recordset::GetValue(const CString& name) const {
    RequireOpen();
    const db_detail::ResultSet& result = *m_result;
    const db_detail::ResultColumns& columns = *result.columns;
    const std::vector<CString>& names = columns.names;
    // A negative value means not yet examined. Comparing every pair of names is costly for wide
    // results, so the answer is stored with the columns and the search stops at the first
    // duplicate.
    if (columns.distinctNames < 0) {
        columns.distinctNames = 1;
        for (size_t i = 0; i < names.size() && columns.distinctNames; ++i)
            for (size_t j = i + 1; j < names.size(); ++j)
                if (names[i].CompareNoCase(names[j]) == 0) columns.distinctNames = 0;
    }
    // With a shared name the search must start at column 0, or the second of the two could answer.
    const size_t start = columns.distinctNames ? result.nextName : 0;
    for (size_t k = 0; k < names.size(); ++k) {
        // Wraps around: with 3 columns, reading the last one leaves nextName at 3, and the next
        // row's first name is tried at (3 + 0) % 3 = 0. Without columns the loop does not run, so
        // there is no division by zero.
        const size_t i = (start + k) % names.size();
        if (names[i].CompareNoCase(name) == 0) {
            result.nextName = i + 1;
            return GetValue(static_cast<long>(i));
        }
    }
    throw DbError(kDbItemNotFound, u"tessaron.db",
                  CString(u"Item cannot be found in the collection: ") + name);
}

long Recordset::GetRecordCount() const {
    RequireOpen();
    return Scrollable() ? static_cast<long>(m_result->rows.size()) : -1;
}

void Recordset::SetPageSize(long size) {
    // Keeps m_pageSize above 0, which the divisions in GetPageCount and GetAbsolutePage rely on.
    if (size < 1)
        throw DbError(kDbInvalidArgument, u"tessaron.db", u"The page size must be at least 1");
    m_pageSize = size;
}

long Recordset::GetPageCount() const {
    RequireOpen();
    if (!Scrollable()) return -1;
    long n = static_cast<long>(m_result->rows.size());
    // Rounds up: 25 rows at 10 a page give 34 / 10 = 3 pages. No rows give 9 / 10 = 0, so
    // SetAbsolutePage then refuses every page.
    return (n + m_pageSize - 1) / m_pageSize;
}

void Recordset::SetAbsolutePage(long page) {
    RequireOpen();
    if (!Scrollable())
        throw DbError(kDbGenericError, u"tessaron.db",
                      u"Paging needs a client-side or static cursor");
    if (page < 1 || page > GetPageCount())
        throw DbError(kDbInvalidArgument, u"tessaron.db", u"The page is outside the result");
    // Page 3 at 10 rows a page starts at row index 20.
    m_row = (page - 1) * m_pageSize;
}

long Recordset::GetAbsolutePage() const {
    RequireOpen();
    // The empty result is tested before the end position; otherwise its row 0 would count as past
    // the end and give -3.
    if (!Scrollable() || m_result->rows.empty()) return -1;            // adPosUnknown
    if (m_row >= static_cast<long>(m_result->rows.size())) return -3;  // adPosEOF
    return m_row / m_pageSize + 1;
}

}  // namespace tessaron
