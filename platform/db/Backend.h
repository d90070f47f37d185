// Internal to platform/db: what a backend gives the Connection and Recordset.
#pragma once

#include <chrono>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/db/ConnectionString.h"
#include "platform/db/Database.h"
#include "platform/db/SqlTranslator.h"

namespace tessaron::db_detail {

// How the values of a result column become variants.
enum class ColumnKind { Auto, Date, Bool, I2, I4, I8, R4, R8, Text };

// The SQL Server name of a declared type ("nvarchar(50)" -> "nvarchar") and its kind.
std::string SqlServerTypeName(const std::string& declared);
// The decimals a declared decimal or numeric type names ("decimal(10,2)" -> 2, "numeric(9)" -> 0);
// -1 for another type or one without them.
int DeclaredScale(const std::string& declared);
ColumnKind KindOfSqlServerType(const std::string& name);
// Expression columns named after the date functions read back as dates.
bool IsDateFunctionColumn(const std::string& columnName);

// The columns of a result. A backend that keeps a prepared statement hands every result of it the
// same columns, so that what is resolved against them (Recordset::KeepIndexes) is resolved once
// per statement text; they are used by the connection's thread only.
struct ResultColumns {
    std::vector<CString> names;
    std::vector<CString> types;
    std::vector<ColumnKind> kinds;
    // The declared decimals of a decimal or numeric column (decimal(10,2) -> 2); shorter than the
    // names, or -1 at a column, where not known.
    std::vector<int> scales;
    // Whether the names are all distinct (-1 not known yet).
    mutable int distinctNames = -1;
    // Index lists by the address of the list they were resolved for; a deque, so that a list
    // stays where it is while others are added.
    mutable std::deque<std::pair<const void*, std::vector<long>>> indexLists;
};

struct ResultSet {
    std::shared_ptr<const ResultColumns> columns = std::make_shared<ResultColumns>();
    std::vector<std::vector<CComVariant>> rows;
    // The search by name (Recordset::GetValue) starts after the column found last.
    mutable std::size_t nextName = 0;
};

class Backend {
public:
    virtual ~Backend() = default;
    virtual DbBackend Kind() const = 0;
    // Statements arrive translated. Execute returns the rows changed by the last statement.
    virtual long Execute(const std::string& sql) = 0;
    // The first result with columns of the batch (empty set when none has columns).
    virtual std::unique_ptr<ResultSet> Query(const std::string& sql) = 0;
    // The same with bound values; the markers arrive in the backend's form.
    virtual long ExecuteBound(const std::string& sql, const SqlParams& params);
    virtual std::unique_ptr<ResultSet> QueryBound(const std::string& sql, const SqlParams& params);
    // A statement without values whose outcome nothing waits for: sent with the next one where
    // the backend can, else run now.
    virtual void ExecuteLater(const std::string& sql) { ExecuteBound(sql, SqlParams{}); }
    // A write with values whose outcome nothing waits for, inside a transaction: sent with the
    // next statement where the backend can, else run now. SendQueuedWrites sends what waits.
    virtual void ExecuteLater(const std::string& sql, const SqlParams& params) {
        ExecuteBound(sql, params);
    }
    virtual void SendQueuedWrites() {}
    // A read to send right after the next statement, in its round trip, where the backend can
    // (several in the order asked; one that is that statement itself is not sent again); its
    // rows wait for the next QueryBound of the same text and values (TakeReadAhead), and
    // anything else run first drops them. Elsewhere nothing: that query runs the read.
    virtual void ReadAfterNext(const std::string& sql, const SqlParams& params) {
        static_cast<void>(sql);
        static_cast<void>(params);
    }
    // An insert with bound values that returns its table's identity in the statement itself;
    // false (nothing run) where the backend cannot. With an owner that identities of the table
    // were assigned to (AssignReservedIdentities), the insert takes the next of them and goes
    // with the next statement.
    virtual bool InsertReturningIdentity(const std::string& sql, const SqlParams& params,
                                         long long& id, std::optional<long long> owner) {
        static_cast<void>(sql);
        static_cast<void>(params);
        static_cast<void>(id);
        static_cast<void>(owner);
        return false;
    }
    // Inside a transaction, where the backend can: `count` new identities of `table`, taken in
    // the round trip of the next statement and kept till the transaction ends. Elsewhere nothing.
    virtual void ReserveIdentities(const std::string& table, int count) {
        static_cast<void>(table);
        static_cast<void>(count);
    }
    // The identities of `table` reserved and not yet assigned go to the inserts of `owner`.
    virtual void AssignReservedIdentities(const std::string& table, long long owner) {
        static_cast<void>(table);
        static_cast<void>(owner);
    }
    // How many times the connection has waited for the database's answer.
    virtual std::uint64_t RoundTrips() const { return 0; }
    // immediate: take the write lock now (SQLite's BEGIN IMMEDIATE); else at the first write.
    virtual void Begin(bool immediate) = 0;
    virtual void Commit() = 0;
    virtual void Rollback() = 0;
    // Whether the open transaction has written (its commit goes to the disk); true when the
    // backend cannot tell.
    virtual bool Writing() const { return true; }
    // SQLite: whether the next write transaction keeps its statement and savepoint journals (and
    // temporary tables and sorts) in memory, taken when it begins writing. Others: nothing.
    virtual void TempInMemory(bool on) { static_cast<void>(on); }
    virtual bool TempInMemory() const { return false; }
    // SQLite: whether the next commit waits until its log is on the disk (synchronous FULL), or
    // leaves that to LogFilePath's sync (NORMAL); false where the backend cannot choose.
    virtual bool SyncAtCommit(bool on) {
        static_cast<void>(on);
        return false;
    }
    // SQLite: copies the database as this connection sees it into a new file (the online backup),
    // inside the connection's open read transaction when it has one. Others: refused.
    virtual void CopyDatabaseTo(const std::string& file,
                                const std::function<void(long done, long total)>& progress);
    // SQLite: the write-ahead log's file, whose sync makes the commits written before it
    // durable; empty where there is none (others; a database in memory).
    virtual std::string LogFilePath() const { return {}; }
    // The identity the connection's last insert gave, where the backend knows it without a
    // statement; false where it must be asked for (@@IDENTITY).
    virtual bool LastIdentity(long long& id) const {
        static_cast<void>(id);
        return false;
    }
    // PostgreSQL: waits for the notifications of the channels the connection listens to
    // (Connection::WaitForNotifications). Others: refused.
    virtual bool WaitForNotifications(std::chrono::milliseconds timeout, int wakeFd,
                                      std::vector<DbNotification>& out);
    // The server process that serves the connection (PostgreSQL), else 0.
    virtual int ServerProcessId() const { return 0; }

    SqlDialect Dialect() const {
        return Kind() == DbBackend::SQLite ? SqlDialect::SQLite : SqlDialect::PostgreSQL;
    }
    const SqlTranslateContext& Context() const { return m_context; }

protected:
    SqlTranslateContext m_context;
};

// One bound value in the form both backends take.
struct BoundValue {
    enum Kind { Null, Integer, Real, Text } kind = Null;
    long long integer = 0;
    double real = 0.0;
    std::string text;  // UTF-8
};
BoundValue ToBoundValue(const CComVariant& value);
// The text form of a bound value (for backends that take every value as text).
std::string BoundValueText(const BoundValue& value);
[[noreturn]] void ThrowMissingParameter(long number, size_t given);

std::unique_ptr<Backend> OpenSqlite(const std::map<std::string, std::string>& params,
                                    const ConnectionOptions& options);
std::unique_ptr<Backend> OpenPostgres(const std::map<std::string, std::string>& params,
                                      const ConnectionOptions& options);
// The round trips of every PostgreSQL connection of the process so far.
std::uint64_t PostgresRoundTrips();

}  // namespace tessaron::db_detail
