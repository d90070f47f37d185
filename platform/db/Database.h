// The database layer: an ADO-shaped Connection and Recordset over SQLite (embedded default) and
// PostgreSQL (libpq). Statements are written in SQL Server's dialect, as the server builds them;
// the layer translates them for the backend (SqlTranslator.h) before running them.
//
// Connection strings keep the ODBC form "key=value;...":
//   Driver=SQLite3;Database=/var/lib/tessaron/tessaron.db
//   Driver=PostgreSQL;Server=127.0.0.1;Port=5432;Database=tessaron;Uid=user;Pwd=secret
// Keys compare without regard to case; a value may be wrapped in {braces} to hold ';'.
//
// Values read back are typed by the column's declared type: VT_DATE for datetime (stored as the
// float days since 1900-01-01 that SQL Server uses), VT_BOOL for bit, VT_I2 for smallint, VT_I4
// for int, VT_I8 for bigint, VT_R8 for float/decimal, VT_BSTR for text, VT_NULL for NULL.
// An expression column without a declared type is typed by the value's storage kind; the
// date functions GETDATE()/DATEADD() read back as VT_DATE.
//
// Every failure throws tessaron::DbError (code, source, description). A unique-key violation has
// code kDbUniqueViolation (0x80040E14), which the callers turn into their name-in-use errors. A
// statement that would have to wait longer than the connection's lock time-out for another
// transaction (SQLite busy or locked, PostgreSQL lock time-out, deadlock or serialization
// failure) fails with kDbLockConflict; the transaction it ran in must be rolled back (or back to
// a savepoint taken before it).
//
// Thread safety: a Connection and the Recordsets opened on it are used by one thread at a time.
// Different connections may be used from different threads.
#pragma once

#include <chrono>
#include <cstdint>
#include <cstring>
#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "platform/text/String.h"
#include "platform/text/Types.h"
#include "platform/time/Clock.h"
#include "platform/variant/ComVariant.h"

namespace tessaron {

// HRESULT-like codes of database errors (the values ADO reports for the same failures).
inline constexpr HRESULT kDbUniqueViolation = static_cast<HRESULT>(0x80040E14u);  // duplicate key
inline constexpr HRESULT kDbIntegrityViolation =
    static_cast<HRESULT>(0x80040E2Fu);  // FK, NOT NULL, CHECK
inline constexpr HRESULT kDbGenericError =
    static_cast<HRESULT>(0x80004005u);  // statement, connection, busy
inline constexpr HRESULT kDbItemNotFound = static_cast<HRESULT>(0x800A0CC1u);     // no such field
inline constexpr HRESULT kDbEofOrBof = static_cast<HRESULT>(0x800A0BCDu);         // no current row
inline constexpr HRESULT kDbObjectClosed = static_cast<HRESULT>(0x800A0E78u);     // not open
inline constexpr HRESULT kDbInvalidArgument = static_cast<HRESULT>(0x800A0BB9u);  // bad argument
// Another transaction holds what the statement needs (ADO's "timeout expired").
inline constexpr HRESULT kDbLockConflict = static_cast<HRESULT>(0x80040E31u);

class DbError : public std::exception {
public:
    DbError(HRESULT code, CString source, CString description);
    HRESULT Code() const { return m_code; }
    const CString& Source() const { return m_source; }
    const CString& Description() const { return m_description; }
    const char* what() const noexcept override { return m_what.c_str(); }
    // The statement that failed where it is not the one whose call threw: a write sent with the
    // next statement (Connection::ExecuteLater) fails there. Empty otherwise.
    const std::string& Statement() const { return m_statement; }
    void SetStatement(std::string statement) { m_statement = std::move(statement); }

private:
    HRESULT m_code;
    CString m_source;
    CString m_description;
    std::string m_what;
    std::string m_statement;
};

enum class DbBackend { SQLite, PostgreSQL };

// Values bound to the markers of one statement: the marker ?n takes element n-1 (a plain ? takes
// the number after the highest one before it). A bound value never becomes statement text, so it
// cannot change what the statement does. VT_EMPTY and VT_NULL bind NULL; integers and booleans
// (1/0) bind as integers; VT_R4, VT_R8, VT_CY and VT_DECIMAL as doubles; a date as the stored day
// number (days since 1900-01-01); text as text; any other type as its text form.
using SqlParams = std::vector<CComVariant>;

// ADO's cursor choices; the layer reads every result into the recordset, so the choices only
// decide what RecordCount, PageSize and AbsolutePage do (they need a client or static cursor).
enum class CursorLocation { UseServer, UseClient };
enum class CursorType { ForwardOnly, Static };
// Pessimistic: the rows a query reads stay locked against other writers until the transaction
// ends, so that two transactions that read rows and then change them run one after the other.
// PostgreSQL reads them FOR UPDATE NOWAIT: a row another transaction holds fails at once with
// kDbLockConflict, never a wait. SQLite needs nothing more: it has one writer at a time, and a
// transaction whose reads are older than another's commit fails with kDbLockConflict at its first
// write.
enum class LockType { ReadOnly, Optimistic, Pessimistic };

// What a Connection applies at every Open (and at every reopen after a lost connection).
struct ConnectionOptions {
    // SQLite: create the database file when it does not exist (readable by its owner only).
    // Without it, opening a missing file fails and creates nothing.
    bool createDatabase = true;
    // How long a statement waits for a lock that another transaction holds before it fails with
    // kDbLockConflict. Unset: the backend's default (SQLite 10 s, PostgreSQL no limit). Zero: no
    // wait (PostgreSQL waits 1 ms, the least it can be told).
    std::optional<std::chrono::milliseconds> lockTimeout{};
    // What GETDATE reads on SQLite (PostgreSQL's GETDATE reads the database server's clock), and
    // what Connection::Clock answers; null: the system clock. It must outlive the connection.
    const RuntimeClock* clock = nullptr;
    // Opened for reading only: every statement that would write fails (SQLite opens the file
    // read-only; PostgreSQL makes every transaction of the session read-only, each seeing one
    // snapshot, as a SQLite read transaction does).
    bool readOnly = false;
    // SQLite: the connection's page cache and the part of the file it reads through a memory map,
    // in MiB; 0 keeps SQLite's own (a 2 MiB cache, no map). PostgreSQL keeps its configuration.
    int cacheSizeMiB = 0;
    int mmapSizeMiB = 0;
    // PostgreSQL: a database that lacks the support objects the translated statements need (the
    // collation, the domains and the functions) gets them at the open. Off, the open changes
    // nothing in the database: for a connection that only looks at one (a statement that needs
    // them then fails).
    bool installSupportObjects = true;
    // PostgreSQL: the session itself matters (a session lock it holds, the channels it listens
    // to): a connection the database ended is not made again, every statement on it fails, and its
    // owner opens a new one, knowing that what the session held is gone.
    bool keepSession = false;
};

// How BeginTrans starts the transaction.
enum class TransactionStart {
    kWrite,     // SQLite takes the write lock at once (BEGIN IMMEDIATE); PostgreSQL: BEGIN
    kDeferred,  // SQLite takes it at the first write, so that reads never wait for a writer and
                // see the last commit; PostgreSQL: BEGIN. Sent only with the first statement: a
                // transaction that runs none (a request served from memory) costs nothing.
};

namespace db_detail {
class Backend;
struct ResultSet;
}  // namespace db_detail

// A notification of a channel the connection listens to (PostgreSQL's LISTEN/NOTIFY).
struct DbNotification {
    std::string channel;
    std::string payload;
    int serverProcessId = 0;  // the sender's server process
};

class Connection {
public:
    Connection();
    ~Connection();
    Connection(const Connection&) = delete;
    Connection& operator=(const Connection&) = delete;

    // Opens the database named by the connection string with the options set before; throws
    // DbError on failure. The password of the string never appears in an error text.
    void Open(const CString& connectionString);
    void SetOptions(const ConnectionOptions& options) { m_options = options; }
    const ConnectionOptions& Options() const { return m_options; }
    // The clock of the options: "now" for whatever is written on this connection.
    const RuntimeClock& Clock() const {
        return m_options.clock ? *m_options.clock : GetSystemClock();
    }
    void Close();
    bool IsOpen() const;
    DbBackend Backend() const;
    // The names of the database's tables (on PostgreSQL those of its current schema), read from
    // the backend's own catalogue: it works where the support objects are not installed.
    std::vector<std::string> TableNames();

    // Runs one statement (or a batch separated by ';'), translated for the backend; returns the
    // number of rows changed by the last statement.
    long Execute(const CString& sql);
    // The same with values bound to the statement's markers: one statement. A statement that
    // names a marker beyond the values given fails (on SQLite with kDbInvalidArgument).
    long Execute(const CString& sql, const SqlParams& params);
    // A statement without values whose outcome nothing waits for (a savepoint taken or released):
    // where the backend can (PostgreSQL), it goes to the database with the next statement, in the
    // same round trip, and a failure of it is that statement's; elsewhere it runs now.
    void ExecuteLater(const CString& sql);
    // A write with values inside a transaction whose outcome nothing waits for (its count of
    // changed rows is not asked): where the backend can (PostgreSQL), it goes with the
    // transaction's next statement, at the latest with SendQueuedWrites or the commit, and a
    // failure of it is thrown there, naming it (DbError::Statement); a rollback to a savepoint
    // drops what was queued since. Elsewhere, and outside a transaction, it runs now.
    void ExecuteLater(const CString& sql, const SqlParams& params);
    // Sends the writes ExecuteLater queued now, in one round trip, so that their failure is seen
    // here (a unit of work's end); nothing when none waits.
    void SendQueuedWrites();
    // A read (one SELECT with values) that must see what the transaction's next statement does
    // (a row lock it takes, then the rows read under it): where the backend can (PostgreSQL,
    // inside a transaction), it is sent right after that statement, in its round trip, and its
    // rows are kept for the next Recordset::Open of the same text and values, which takes them
    // without a word to the database. Anything else run, queued or ended first drops them (they
    // may no longer hold), and that Open then reads again. A failure of the read is the next
    // statement's. Several reads asked go in the order asked, each kept for the next Open once
    // the one before it was taken; one that is the next statement itself is not sent again. `lock`:
    // the rows are locked as an Open with that lock type would lock them, and taken by such an
    // Open. Elsewhere nothing happens now, and the Open runs the read.
    void ReadAfterNext(const CString& sql, const SqlParams& params,
                       LockType lock = LockType::ReadOnly);
    // An INSERT of one row with bound values whose table has an identity column: returns that
    // column's new value in `id`, in the statement itself where the backend can (PostgreSQL:
    // RETURNING), and false where the caller must ask for it (the insert has run then). With an
    // `owner` that identities of the table were assigned to, it takes the next of them instead
    // and goes with the next statement, which raises its failure (naming it).
    bool InsertReturningIdentity(const CString& sql, const SqlParams& params, long long& id,
                                 std::optional<long long> owner = std::nullopt);
    // Inside a transaction on PostgreSQL: `count` new identities of `table`, taken in the round
    // trip of the next statement (ascending, as inserts would take them then) and kept till the
    // transaction ends, so that inserts made later need no round trip for their identity. They
    // serve inserts once assigned to an owner: a caller assigns them to the rows it alone may
    // write from then on (a task it created or holds locked), so that rows of one owner keep the
    // order of their identities. One not used is a gap, as a rolled-back insert leaves. Elsewhere
    // nothing.
    void ReserveIdentities(const CString& table, int count);
    void AssignReservedIdentities(const CString& table, long long owner);

    // Transactions nest as counted levels; only the outermost one reaches the database (a
    // deferred one with its first statement). BeginTrans returns the new level (1 for the
    // outermost).
    long BeginTrans(TransactionStart start = TransactionStart::kWrite);
    void CommitTrans();
    void RollbackTrans();
    long TransactionLevel() const;
    // Whether the open transaction may have written, so that its commit waits for the disk: false
    // when none is open, when its begin was never sent, or when the backend tells that it only
    // read (SQLite); true on a backend that cannot tell.
    bool TransactionWrites() const;
    // SQLite: the next write transaction keeps the pages its savepoints and statements change
    // (and its temporary tables and sorts) in memory, not in temporary files past 64 KiB: no
    // limit but what it writes. Set before it begins writing; other backends ignore it.
    void TempInMemory(bool on);
    bool TempInMemory() const;
    // SQLite: `false` lets the following commits return once the log is written, not synced:
    // they are durable only after a sync of LogFilePath (which covers every commit written
    // before it). `true` (the default) makes each commit wait for the disk again. False where
    // the backend cannot choose (the commit stays as it was).
    bool SyncAtCommit(bool on);
    // The file whose sync makes commits without their own durable (see above); empty where none.
    std::string LogFilePath() const;
    // SQLite: copies the database into a new file at `file` (which must not exist) through
    // SQLite's online backup, while others go on reading and writing it. Inside an open read
    // transaction of this connection the copy is exactly what that transaction sees; else it is
    // the last commit when the copy ends. `progress` (may be empty) hears the pages copied and
    // the pages in all. Throws DbError (kDbInvalidArgument on another backend).
    void CopyDatabaseTo(const std::string& file,
                        const std::function<void(long done, long total)>& progress = {});

    // How many calls on this connection have failed with kDbLockConflict so far. A caller that
    // sees a failure can tell from it whether a lock conflict was the cause, even where the error
    // was turned into another one on the way.
    std::uint64_t LockConflictCount() const { return m_lockConflicts; }
    // How many statements this connection has sent to the database so far: every Execute, every
    // Recordset opened on it, and every begin, commit and rollback that reached the database.
    std::uint64_t StatementCount() const { return m_statements; }
    // How many times this connection has waited for the database's answer (round trips over
    // the network); 0 on an embedded database.
    std::uint64_t RoundTrips() const;
    // The same for every connection of the process so far (its monitoring counts them).
    static std::uint64_t RoundTripsOfProcess();

    // The identity the last insert on this connection gave, where the backend knows it without
    // a statement (SQLite); false where it must be asked for (SELECT @@IDENTITY).
    bool LastIdentity(long long& id);

    // PostgreSQL: waits up to `timeout` for notifications of the channels the connection listens
    // to (LISTEN), or until `wakeFd` (when >= 0) becomes readable; appends what arrived to `out`.
    // False when the connection is lost (it must be opened again). Outside a transaction only.
    // Throws DbError (kDbInvalidArgument) on another backend.
    bool WaitForNotifications(std::chrono::milliseconds timeout, int wakeFd,
                              std::vector<DbNotification>& out);
    // The database's process that serves this connection (PostgreSQL's backend pid), else 0.
    int ServerProcessId() const;

    // What @@SERVERNAME and @@VERSION answer.
    CString ServerName() const;
    CString Version() const;

    // The statement text the backend receives for a SQL Server statement.
    CString Translate(const CString& sql) const;

    db_detail::Backend& Impl();  // for Recordset

private:
    friend class Recordset;
    void Note(const DbError& error) {
        if (error.Code() == kDbLockConflict) ++m_lockConflicts;
    }
    // Sends the deferred begin that waits for the first statement.
    void BeginIfPending(db_detail::Backend& b);
    // The backend's text of a statement with bound values (translated, markers in the backend's
    // form), made once per connection: the server sends the same few texts over and over, and
    // their values never become text.
    const std::string& BoundStatementText(const CString& sql);

    struct TextHash {
        using is_transparent = void;
        std::size_t operator()(std::u16string_view s) const {
            return std::hash<std::u16string_view>{}(s);
        }
    };
    // Equal texts by their bytes: char16_t's own comparison goes character by character, and the
    // texts are long.
    struct TextEqual {
        using is_transparent = void;
        bool operator()(std::u16string_view a, std::u16string_view b) const {
            return a.size() == b.size() &&
                   std::memcmp(a.data(), b.data(), a.size() * sizeof(char16_t)) == 0;
        }
    };
    std::unordered_map<std::u16string, std::string, TextHash, TextEqual> m_boundTexts;

    std::unique_ptr<db_detail::Backend> m_backend;
    long m_transLevel = 0;
    ConnectionOptions m_options;
    std::uint64_t m_lockConflicts = 0;
    std::uint64_t m_statements = 0;
    bool m_beginPending = false;  // the outermost level is a deferred begin not yet sent
};

class Recordset {
public:
    Recordset();
    ~Recordset();
    Recordset(Recordset&&) noexcept;
    Recordset& operator=(Recordset&&) noexcept;

    // Set before Open (ADO's CursorLocation property).
    void SetCursorLocation(CursorLocation location) { m_location = location; }
    CursorLocation GetCursorLocation() const { return m_location; }

    void Open(const CString& sql, Connection& connection,
              CursorType cursor = CursorType::ForwardOnly, LockType lock = LockType::ReadOnly);
    // The same with values bound to the statement's markers (SqlParams).
    void Open(const CString& sql, const SqlParams& params, Connection& connection,
              CursorType cursor = CursorType::ForwardOnly, LockType lock = LockType::ReadOnly);
    void Close();
    bool IsOpen() const;

    bool IsEOF() const;
    bool IsBOF() const;
    void MoveNext();
    void MoveFirst();  // a static or client-side cursor only

    long GetFieldCount() const;
    CString GetFieldName(long index) const;
    // The declared type of a result column as SQL Server names it (nvarchar, int, datetime ...),
    // empty for an expression.
    CString GetFieldType(long index) const;
    // The decimals a decimal or numeric result column declares (decimal(10,2): 2); -1 where the
    // column is of another type or an expression whose decimals are not known.
    int GetFieldScale(long index) const;
    // The current row's value by 0-based index or by name (A-Z compared without regard to case).
    // A search by name starts after the column found last, so that a record read column by
    // column in the statement's order finds each name at the first comparison, row after row;
    // where two columns share a name the first answers.
    CComVariant GetValue(long index) const;
    CComVariant GetValue(const CString& name) const;
    // The same by index, valid until the recordset moves or closes.
    const CComVariant& Value(long index) const;
    // Lists of column indexes that a reader resolved from this result's column names, kept with
    // the columns by the address of the list they were resolved for (the statement's columns
    // where the backend keeps the statement: resolved once per statement text). Null: not yet.
    const std::vector<long>* KeptIndexes(const void* list) const;
    const std::vector<long>& KeepIndexes(const void* list, std::vector<long> indexes) const;
    bool HasField(const CString& name) const;

    // -1 for a forward-only server cursor, as ADO answers; else the number of rows.
    long GetRecordCount() const;
    // Paging (client or static cursor): PageSize rows per page; AbsolutePage moves to the first row
    // of a page (1-based). Setting a page outside 1..PageCount throws kDbInvalidArgument.
    void SetPageSize(long size);
    long GetPageSize() const { return m_pageSize; }
    void SetAbsolutePage(long page);
    long GetAbsolutePage() const;
    long GetPageCount() const;

private:
    void RequireOpen() const;
    void RequireRow() const;
    bool Scrollable() const;

    CursorLocation m_location = CursorLocation::UseServer;
    CursorType m_cursor = CursorType::ForwardOnly;
    std::unique_ptr<db_detail::ResultSet> m_result;
    long m_row = 0;
    long m_pageSize = 10;
};

}  // namespace tessaron
