// The SQLite backend: WAL journal, a busy timeout, foreign keys on, and the SQL Server functions
// the statements use (GETDATE, DATEADD, DATEDIFF, COLUMNPROPERTY, object_id, left, right).
#include <fcntl.h>
#include <sqlite3.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <functional>
#include <string>
#include <string_view>
#include <unordered_map>

#include "platform/db/Backend.h"
#include "platform/db/DateMath.h"
#include "platform/db/SqliteLogWrites.h"
#include "platform/time/Clock.h"

namespace tessaron::db_detail {
namespace {

const char16_t kSource[] = u"SQLite";

[[noreturn]] void Throw(sqlite3* db, int rc, const std::string& context = {}) {
    int ext = db ? sqlite3_extended_errcode(db) : rc;
    HRESULT code = kDbGenericError;
    if (ext == SQLITE_CONSTRAINT_UNIQUE || ext == SQLITE_CONSTRAINT_PRIMARYKEY) {
        code = kDbUniqueViolation;
    } else if ((ext & 0xFF) == SQLITE_CONSTRAINT) {
        code = kDbIntegrityViolation;
    } else if ((ext & 0xFF) == SQLITE_BUSY || (ext & 0xFF) == SQLITE_LOCKED) {
        // Another connection holds the write lock, or a deferred transaction's snapshot is older
        // than the last commit (SQLITE_BUSY_SNAPSHOT): either way, roll back and try again.
        code = kDbLockConflict;
    }
    std::string msg = db ? sqlite3_errmsg(db) : sqlite3_errstr(rc);
    if (!context.empty()) msg += " (" + context + ")";
    throw DbError(code, kSource, CString::FromUtf8(msg));
}

std::string Text(sqlite3_value* v) {
    const unsigned char* p = sqlite3_value_text(v);
    return p ? std::string(reinterpret_cast<const char*>(p),
                           static_cast<size_t>(sqlite3_value_bytes(v)))
             : std::string();
}

// The value's text in place, valid while the function runs.
std::string_view TextView(sqlite3_value* v) {
    const unsigned char* p = sqlite3_value_text(v);
    return p ? std::string_view(reinterpret_cast<const char*>(p),
                                static_cast<size_t>(sqlite3_value_bytes(v)))
             : std::string_view();
}

// GETDATE(): the connection's clock now, as days since 1900-01-01.
void FnGetDate(sqlite3_context* ctx, int, sqlite3_value**) {
    const auto* clock = static_cast<const RuntimeClock*>(sqlite3_user_data(ctx));
    sqlite3_result_double(ctx, clock->Now().m_dt - 2.0);
}

// DATEADD and DATEDIFF: NULL for a NULL date or number, an error for an unknown date part.
template <auto Compute, class Result>
void FnDateArithmetic(sqlite3_context* ctx, sqlite3_value** argv, const char* unknownPart,
                      void (*result)(sqlite3_context*, Result)) {
    if (sqlite3_value_type(argv[1]) == SQLITE_NULL || sqlite3_value_type(argv[2]) == SQLITE_NULL) {
        sqlite3_result_null(ctx);
        return;
    }
    auto r =
        Compute(TextView(argv[0]), sqlite3_value_double(argv[1]), sqlite3_value_double(argv[2]));
    if (!r) {
        sqlite3_result_error(ctx, unknownPart, -1);
        return;
    }
    result(ctx, *r);
}

void FnDateAdd(sqlite3_context* ctx, int, sqlite3_value** argv) {
    FnDateArithmetic<&DateAdd>(ctx, argv, "DATEADD: unknown date part", &sqlite3_result_double);
}

void FnDateDiff(sqlite3_context* ctx, int, sqlite3_value** argv) {
    FnDateArithmetic<&DateDiff>(ctx, argv, "DATEDIFF: unknown date part", &sqlite3_result_int64);
}

void FnDatePart(sqlite3_context* ctx, int, sqlite3_value** argv) {
    if (sqlite3_value_type(argv[1]) == SQLITE_NULL) {
        sqlite3_result_null(ctx);
        return;
    }
    auto r = DatePart(TextView(argv[0]), sqlite3_value_double(argv[1]));
    if (!r) {
        sqlite3_result_error(ctx, "DATEPART: unknown date part", -1);
        return;
    }
    sqlite3_result_int64(ctx, *r);
}

// Runs a one-value query with one text parameter on the function's own connection.
bool QueryText(sqlite3* db, const char* sql, const std::string& a, const std::string* b,
               std::string& out) {
    sqlite3_stmt* st = nullptr;
    if (sqlite3_prepare_v2(db, sql, -1, &st, nullptr) != SQLITE_OK) return false;
    sqlite3_bind_text(st, 1, a.data(), static_cast<int>(a.size()), SQLITE_TRANSIENT);
    if (b) sqlite3_bind_text(st, 2, b->data(), static_cast<int>(b->size()), SQLITE_TRANSIENT);
    bool found = false;
    if (sqlite3_step(st) == SQLITE_ROW) {
        const unsigned char* p = sqlite3_column_text(st, 0);
        out = p ? reinterpret_cast<const char*>(p) : "";
        found = p != nullptr;
    }
    sqlite3_finalize(st);
    return found;
}

// object_id(name): the table or view's own name when it exists, else NULL.
void FnObjectId(sqlite3_context* ctx, int, sqlite3_value** argv) {
    std::string name;
    if (sqlite3_value_type(argv[0]) != SQLITE_NULL &&
        QueryText(sqlite3_context_db_handle(ctx),
                  "SELECT name FROM sqlite_master WHERE type IN ('table','view') AND name = ?1 "
                  "COLLATE NOCASE",
                  Text(argv[0]), nullptr, name)) {
        sqlite3_result_text(ctx, name.c_str(), -1, SQLITE_TRANSIENT);
    } else {
        sqlite3_result_null(ctx);
    }
}

// COLUMNPROPERTY(object, column, 'IsIdentity' | 'AllowsNull'). An identity column is the table's
// single INTEGER PRIMARY KEY, the form the schema gives every identity column.
void FnColumnProperty(sqlite3_context* ctx, int, sqlite3_value** argv) {
    if (sqlite3_value_type(argv[0]) == SQLITE_NULL || sqlite3_value_type(argv[1]) == SQLITE_NULL) {
        sqlite3_result_null(ctx);
        return;
    }
    std::string prop = Text(argv[2]);
    for (char& c : prop) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    const char* sql = nullptr;
    if (prop == "isidentity") {
        sql =
            "SELECT CASE WHEN p.pk = 1 AND upper(p.type) = 'INTEGER' AND "
            "(SELECT count(*) FROM pragma_table_info(?1) q WHERE q.pk > 0) = 1 THEN '1' ELSE '0' "
            "END "
            "FROM pragma_table_info(?1) p WHERE p.name = ?2 COLLATE NOCASE";
    } else if (prop == "allowsnull") {
        sql =
            "SELECT CASE WHEN p.\"notnull\" <> 0 OR p.pk > 0 THEN '0' ELSE '1' END "
            "FROM pragma_table_info(?1) p WHERE p.name = ?2 COLLATE NOCASE";
    }
    std::string col = Text(argv[1]);
    std::string out;
    if (sql && QueryText(sqlite3_context_db_handle(ctx), sql, Text(argv[0]), &col, out)) {
        sqlite3_result_int(ctx, out == "1" ? 1 : 0);
    } else {
        sqlite3_result_null(ctx);
    }
}

// left/right by UTF-8 characters (SQL Server counts characters).
void FnLeftRight(sqlite3_context* ctx, int, sqlite3_value** argv) {
    if (sqlite3_value_type(argv[0]) == SQLITE_NULL || sqlite3_value_type(argv[1]) == SQLITE_NULL) {
        sqlite3_result_null(ctx);
        return;
    }
    const bool right = sqlite3_user_data(ctx) != nullptr;
    const std::string_view s = TextView(argv[0]);
    const long long n = std::max<long long>(0, sqlite3_value_int64(argv[1]));
    // Counted in characters: a UTF-8 character starts at every byte that is not 10xxxxxx.
    const auto starts = [&](size_t i) { return (static_cast<unsigned char>(s[i]) & 0xC0) != 0x80; };
    size_t cut = right ? s.size() : 0;
    for (long long taken = 0; taken < n;) {
        if (right ? cut == 0 : cut == s.size()) break;
        if (right) {
            do --cut;
            while (cut > 0 && !starts(cut));
        } else {
            do ++cut;
            while (cut < s.size() && !starts(cut));
        }
        ++taken;
    }
    const std::string_view r = right ? s.substr(cut) : s.substr(0, cut);
    sqlite3_result_text(ctx, r.empty() ? "" : r.data(), static_cast<int>(r.size()),
                        SQLITE_TRANSIENT);
}

// SQL Server's name and maximum length of a declared type, for information_schema.columns.
void FnTypeName(sqlite3_context* ctx, int, sqlite3_value** argv) {
    std::string t = SqlServerTypeName(Text(argv[0]));
    sqlite3_result_text(ctx, t.c_str(), -1, SQLITE_TRANSIENT);
}

void FnTypeLen(sqlite3_context* ctx, int, sqlite3_value** argv) {
    std::string decl = Text(argv[0]);
    std::string name = SqlServerTypeName(decl);
    if (name == "ntext" || name == "text") {
        sqlite3_result_int(ctx, 1073741823);
        return;
    }
    if (name != "nvarchar" && name != "varchar" && name != "nchar" && name != "char") {
        sqlite3_result_null(ctx);
        return;
    }
    size_t open = decl.find('(');
    if (open == std::string::npos) {
        sqlite3_result_int(ctx, 1);
        return;
    }
    std::string arg = decl.substr(open + 1);
    for (char& c : arg) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    if (arg.rfind("max", 0) == 0) {
        sqlite3_result_int(ctx, -1);
        return;
    }
    sqlite3_result_int(ctx, std::atoi(arg.c_str()));
}

// NUMERIC_SCALE as SQL Server gives it: the second number of decimal(p,s) and numeric(p,s) (0
// without one), 4 for the money types, null for every other type.
void FnTypeScale(sqlite3_context* ctx, int, sqlite3_value** argv) {
    const std::string decl = Text(argv[0]);
    const std::string name = SqlServerTypeName(decl);
    if (name == "money" || name == "smallmoney") {
        sqlite3_result_int(ctx, 4);
        return;
    }
    if (name != "decimal" && name != "numeric") {
        sqlite3_result_null(ctx);
        return;
    }
    const size_t comma = decl.find(',');
    sqlite3_result_int(ctx, comma == std::string::npos ? 0 : std::atoi(decl.c_str() + comma + 1));
}

// Makes sure the database file exists before SQLite opens it: created empty and readable by its
// owner only (SQLite gives its -wal and -shm files the same mode), or, when it may not be
// created, refused while nothing has been made.
void PrepareFile(const std::string& path, bool create) {
    struct stat st {};
    if (::stat(path.c_str(), &st) == 0 || errno != ENOENT) return;  // SQLite reports the rest
    if (!create) {
        throw DbError(kDbGenericError, kSource,
                      CString::FromUtf8("The database file '" + path + "' does not exist"));
    }
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd >= 0) ::close(fd);  // a failure is reported by the open that follows
}

class SqliteBackend : public Backend {
public:
    SqliteBackend(const std::string& path, const ConnectionOptions& options) {
        PrepareFile(path, options.createDatabase && !options.readOnly);
        const int mode = options.readOnly ? SQLITE_OPEN_READONLY : SQLITE_OPEN_READWRITE;
        int rc = sqlite3_open_v2(path.c_str(), &m_db, mode | SQLITE_OPEN_NOMUTEX, LogWritesVfs());
        if (rc != SQLITE_OK) {
            std::string msg = m_db ? sqlite3_errmsg(m_db) : sqlite3_errstr(rc);
            sqlite3_close(m_db);
            m_db = nullptr;
            throw DbError(kDbGenericError, kSource,
                          CString::FromUtf8("Cannot open database '" + path + "': " + msg));
        }
        sqlite3_extended_result_codes(m_db, 1);
        sqlite3_busy_timeout(
            m_db, options.lockTimeout ? static_cast<int>(options.lockTimeout->count()) : 10000);
        try {
            if (options.readOnly) {
                // A reader changes nothing of the file, its journal mode included.
                Exec("PRAGMA query_only=1");
            } else {
                m_walMode = Exec("PRAGMA journal_mode=WAL", "wal");
                Exec("PRAGMA synchronous=FULL");
            }
            Exec("PRAGMA foreign_keys=ON");
            // A negative cache size counts KiB; the map's size counts bytes.
            if (options.cacheSizeMiB > 0)
                Exec(("PRAGMA cache_size=-" + std::to_string(options.cacheSizeMiB * 1024LL))
                         .c_str());
            if (options.mmapSizeMiB > 0)
                Exec(("PRAGMA mmap_size=" + std::to_string(options.mmapSizeMiB * 1048576LL))
                         .c_str());
        } catch (...) {
            sqlite3_close(m_db);
            m_db = nullptr;
            throw;
        }
        struct Fn {
            const char* name;
            int args;
            void (*fn)(sqlite3_context*, int, sqlite3_value**);
            void* data;
            bool deterministic;
        };
        static int rightTag = 1;
        // GETDATE reads the clock the connection was given, which outlives the connection.
        const RuntimeClock* clock = options.clock ? options.clock : &GetSystemClock();
        const Fn fns[] = {{"GETDATE", 0, FnGetDate, const_cast<RuntimeClock*>(clock), false},
                          {"DATEADD", 3, FnDateAdd, nullptr, true},
                          {"DATEDIFF", 3, FnDateDiff, nullptr, true},
                          {"DATEPART", 2, FnDatePart, nullptr, true},
                          {"object_id", 1, FnObjectId, nullptr, false},
                          {"COLUMNPROPERTY", 3, FnColumnProperty, nullptr, false},
                          {"tsn_left", 2, FnLeftRight, nullptr, true},
                          {"tsn_right", 2, FnLeftRight, &rightTag, true},
                          {"tsn_typename", 1, FnTypeName, nullptr, true},
                          {"tsn_typelen", 1, FnTypeLen, nullptr, true},
                          {"tsn_typescale", 1, FnTypeScale, nullptr, true}};
        for (const Fn& f : fns)
            sqlite3_create_function_v2(m_db, f.name, f.args,
                                       SQLITE_UTF8 | (f.deterministic ? SQLITE_DETERMINISTIC : 0),
                                       f.data, f.fn, nullptr, nullptr, nullptr);
        char host[256] = {};
        if (gethostname(host, sizeof host - 1) != 0) std::strcpy(host, "localhost");
        m_context.serverName = host;
        m_context.version = std::string("SQLite ") + sqlite3_libversion();
    }

    ~SqliteBackend() override {
        for (auto& entry : m_prepared) sqlite3_finalize(entry.second.st);
        sqlite3_close_v2(m_db);
    }

    DbBackend Kind() const override { return DbBackend::SQLite; }

    long Execute(const std::string& sql) override {
        Run(sql, nullptr);
        return static_cast<long>(sqlite3_changes(m_db));
    }

    std::unique_ptr<ResultSet> Query(const std::string& sql) override {
        auto rs = std::make_unique<ResultSet>();
        Run(sql, rs.get());
        return rs;
    }

    long ExecuteBound(const std::string& sql, const SqlParams& params) override {
        RunBound(sql, params, nullptr);
        return static_cast<long>(sqlite3_changes(m_db));
    }

    std::unique_ptr<ResultSet> QueryBound(const std::string& sql,
                                          const SqlParams& params) override {
        auto rs = std::make_unique<ResultSet>();
        RunBound(sql, params, rs.get());
        return rs;
    }

    // Begin and commit run with every request: kept prepared like the bound statements.
    void Begin(bool immediate) override { RunKept(immediate ? kBeginImmediate : kBeginDeferred); }
    void Commit() override { RunKept(kCommit); }
    void TempInMemory(bool on) override {
        // The pragma is prepared again at each use: run only to change.
        if (on == m_tempInMemory) return;
        RunKept(on ? kTempInMemory : kTempDefault);
        m_tempInMemory = on;
    }
    bool TempInMemory() const override { return m_tempInMemory; }
    bool SyncAtCommit(bool on) override {
        RunKept(on ? kSyncFull : kSyncNormal);
        return true;
    }
    std::string LogFilePath() const override {
        // Only a file database in WAL mode has a log whose sync stands for the commits'.
        const char* name = sqlite3_db_filename(m_db, "main");
        if (name == nullptr || *name == '\0' || !m_walMode) return {};
        const char* wal = sqlite3_filename_wal(name);
        return wal != nullptr ? std::string(wal) : std::string();
    }
    bool Writing() const override { return sqlite3_txn_state(m_db, nullptr) == SQLITE_TXN_WRITE; }
    void CopyDatabaseTo(const std::string& file,
                        const std::function<void(long, long)>& progress) override {
        // The copy is a new file: an existing one is never overwritten.
        const int fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
        if (fd < 0) {
            throw DbError(
                kDbGenericError, kSource,
                CString::FromUtf8("Cannot create '" + file + "': " + std::strerror(errno)));
        }
        ::close(fd);
        sqlite3* copy = nullptr;
        int rc = sqlite3_open_v2(file.c_str(), &copy, SQLITE_OPEN_READWRITE, nullptr);
        if (rc != SQLITE_OK) {
            const std::string msg = copy ? sqlite3_errmsg(copy) : sqlite3_errstr(rc);
            sqlite3_close(copy);
            throw DbError(kDbGenericError, kSource,
                          CString::FromUtf8("Cannot open '" + file + "': " + msg));
        }
        sqlite3_backup* backup = sqlite3_backup_init(copy, "main", m_db, "main");
        if (backup == nullptr) {
            const std::string msg = sqlite3_errmsg(copy);
            sqlite3_close(copy);
            throw DbError(kDbGenericError, kSource, CString::FromUtf8("Cannot copy: " + msg));
        }
        // Pages a step at a time, so that progress shows; a busy source is tried again.
        do {
            rc = sqlite3_backup_step(backup, 1024);
            if (progress) {
                const int total = sqlite3_backup_pagecount(backup);
                progress(total - sqlite3_backup_remaining(backup), total);
            }
            if (rc == SQLITE_BUSY || rc == SQLITE_LOCKED) sqlite3_sleep(20);
        } while (rc == SQLITE_OK || rc == SQLITE_BUSY || rc == SQLITE_LOCKED);
        const int finished = sqlite3_backup_finish(backup);
        if (rc == SQLITE_DONE) rc = finished;
        // The copy stands alone, with no log beside it that it would need.
        if (rc == SQLITE_OK)
            rc = sqlite3_exec(copy, "PRAGMA journal_mode=DELETE", nullptr, nullptr, nullptr);
        const std::string msg = rc == SQLITE_OK ? std::string() : sqlite3_errmsg(copy);
        sqlite3_close(copy);
        if (rc != SQLITE_OK)
            throw DbError(kDbGenericError, kSource, CString::FromUtf8("Cannot copy: " + msg));
    }
    void Rollback() override {
        if (!sqlite3_get_autocommit(m_db)) Exec("ROLLBACK");
    }
    // What SELECT last_insert_rowid() answers, without the statement.
    bool LastIdentity(long long& id) const override {
        id = sqlite3_last_insert_rowid(m_db);
        return true;
    }

private:
    // A statement kept prepared for its next run.
    struct Kept {
        sqlite3_stmt* st;
        std::uint64_t used;
        std::shared_ptr<const ResultColumns> columns;  // known after its first run with a result
        int reprepared;  // how often SQLite had prepared it again when the columns were read
        bool named;      // it has a named marker (refused when it runs)
    };

    // Runs a statement without values or rows, kept prepared for its next run.
    void RunKept(const std::string& sql) {
        Kept* kept = Prepared(sql);
        if (kept == nullptr) {
            Exec(sql.c_str());
            return;
        }
        struct Reset {
            sqlite3_stmt* s;
            ~Reset() { sqlite3_reset(s); }
        } guard{kept->st};
        const int rc = sqlite3_step(kept->st);
        if (rc != SQLITE_DONE && rc != SQLITE_ROW) Throw(m_db, rc);
    }

    void Exec(const char* sql) {
        char* err = nullptr;
        int rc = sqlite3_exec(m_db, sql, nullptr, nullptr, &err);
        sqlite3_free(err);
        if (rc != SQLITE_OK) Throw(m_db, rc);
    }

    // Runs `sql`; whether its first row's first column reads `expected` (a pragma's answer).
    bool Exec(const char* sql, std::string_view expected) {
        struct Answer {
            std::string_view expected;
            bool matches = false;
        } answer{expected};
        char* err = nullptr;
        const int rc = sqlite3_exec(
            m_db, sql,
            [](void* a, int columns, char** values, char**) {
                auto& seen = *static_cast<Answer*>(a);
                if (columns > 0 && values[0] != nullptr) seen.matches = seen.expected == values[0];
                return 0;
            },
            &answer, &err);
        sqlite3_free(err);
        if (rc != SQLITE_OK) Throw(m_db, rc);
        return answer.matches;
    }

    // The columns of a statement's result as the server reads them.
    static std::shared_ptr<const ResultColumns> ColumnsOf(sqlite3_stmt* st) {
        auto columns = std::make_shared<ResultColumns>();
        const int cols = sqlite3_column_count(st);
        for (int c = 0; c < cols; ++c) {
            const char* name = sqlite3_column_name(st, c);
            const char* decl = sqlite3_column_decltype(st, c);
            std::string type = decl ? SqlServerTypeName(decl) : std::string();
            ColumnKind kind = KindOfSqlServerType(type);
            if (!decl && IsDateFunctionColumn(name ? name : "")) kind = ColumnKind::Date;
            columns->names.push_back(CString::FromUtf8(name ? name : ""));
            columns->types.push_back(CString::FromUtf8(type));
            columns->kinds.push_back(kind);
            columns->scales.push_back(decl ? DeclaredScale(decl) : -1);
        }
        return columns;
    }

    // Steps a prepared statement to its end; the first statement with columns of a batch (while
    // `filled` is false) fills `rs`. A kept statement keeps its columns for its next runs, until
    // SQLite prepares it again (its tables changed).
    void Step(sqlite3_stmt* st, ResultSet* rs, bool& filled, Kept* kept = nullptr) {
        const int cols = sqlite3_column_count(st);
        const bool capture = rs && !filled && cols > 0;
        int rc = sqlite3_step(st);
        if (capture) {
            filled = true;
            const int reprepared = sqlite3_stmt_status(st, SQLITE_STMTSTATUS_REPREPARE, 0);
            if (kept && kept->columns && kept->reprepared == reprepared) {
                rs->columns = kept->columns;
            } else {
                rs->columns = ColumnsOf(st);
                if (kept) {
                    kept->columns = rs->columns;
                    kept->reprepared = reprepared;
                }
            }
        }
        const std::vector<ColumnKind>* kinds = capture ? &rs->columns->kinds : nullptr;
        const int width = capture ? static_cast<int>(kinds->size()) : 0;
        for (; rc == SQLITE_ROW; rc = sqlite3_step(st)) {
            if (!capture) continue;
            std::vector<CComVariant> row;
            row.reserve(static_cast<size_t>(width));
            for (int c = 0; c < width; ++c)
                row.push_back(Value(st, c, (*kinds)[static_cast<size_t>(c)]));
            rs->rows.push_back(std::move(row));
        }
        if (rc != SQLITE_DONE) Throw(m_db, rc);
    }

    // Runs every statement of the batch; the first statement with columns fills `rs`.
    void Run(const std::string& sql, ResultSet* rs) {
        const char* tail = sql.c_str();
        const char* end = tail + sql.size();
        bool filled = false;
        while (tail < end) {
            sqlite3_stmt* st = nullptr;
            int rc = sqlite3_prepare_v2(m_db, tail, static_cast<int>(end - tail), &st, &tail);
            if (rc != SQLITE_OK) Throw(m_db, rc);
            if (!st) continue;  // white space or a comment
            struct Finalize {
                sqlite3_stmt* s;
                ~Finalize() { sqlite3_finalize(s); }
            } guard{st};
            Step(st, rs, filled);
        }
    }

    // As Run, binding the values to each statement's markers before it runs. A text of one
    // statement is prepared once and kept for its next run (the server runs the same few
    // statements with other values over and over, and preparing one costs more than running it).
    void RunBound(const std::string& sql, const SqlParams& params, ResultSet* rs) {
        std::vector<BoundValue> values;
        values.reserve(params.size());
        for (const CComVariant& p : params) values.push_back(ToBoundValue(p));
        if (Kept* kept = Prepared(sql)) {
            sqlite3_stmt* st = kept->st;
            struct Reset {
                sqlite3_stmt* s;
                ~Reset() {
                    sqlite3_reset(s);
                    sqlite3_clear_bindings(s);
                }
            } guard{st};
            bool filled = false;
            Bind(st, values, kept->named);
            Step(st, rs, filled, kept);
            return;
        }
        const char* tail = sql.c_str();
        const char* end = tail + sql.size();
        bool filled = false;
        while (tail < end) {
            sqlite3_stmt* st = nullptr;
            int rc = sqlite3_prepare_v2(m_db, tail, static_cast<int>(end - tail), &st, &tail);
            if (rc != SQLITE_OK) Throw(m_db, rc);
            if (!st) continue;
            struct Finalize {
                sqlite3_stmt* s;
                ~Finalize() { sqlite3_finalize(s); }
            } guard{st};
            Bind(st, values);
            Step(st, rs, filled);
        }
    }

    // Whether a marker of the statement has a name (":a", "@a", "$a") rather than a number.
    static bool HasNamedMarker(sqlite3_stmt* st) {
        const int count = sqlite3_bind_parameter_count(st);
        for (int n = 1; n <= count; ++n) {
            const char* name = sqlite3_bind_parameter_name(st, n);
            if (name && name[0] != '?') return true;
        }
        return false;
    }

    // Binds the values to the markers; `checkNames` false: the statement is known to have no
    // named marker (a kept statement is looked at once, when it is prepared).
    void Bind(sqlite3_stmt* st, const std::vector<BoundValue>& values, bool checkNames = true) {
        const int count = sqlite3_bind_parameter_count(st);
        if (static_cast<size_t>(count) > values.size()) ThrowMissingParameter(count, values.size());
        for (int n = 1; n <= count; ++n) {
            const char* name = checkNames ? sqlite3_bind_parameter_name(st, n) : nullptr;
            if (name && name[0] != '?')
                Throw(m_db, SQLITE_RANGE, std::string("named parameter ") + name);
            const BoundValue& v = values[static_cast<size_t>(n - 1)];
            int rc = SQLITE_OK;
            switch (v.kind) {
                case BoundValue::Null:
                    rc = sqlite3_bind_null(st, n);
                    break;
                case BoundValue::Integer:
                    rc = sqlite3_bind_int64(st, n, v.integer);
                    break;
                case BoundValue::Real:
                    rc = sqlite3_bind_double(st, n, v.real);
                    break;
                case BoundValue::Text:
                    rc = sqlite3_bind_text(st, n, v.text.data(), static_cast<int>(v.text.size()),
                                           SQLITE_TRANSIENT);
                    break;
            }
            if (rc != SQLITE_OK) Throw(m_db, rc);
        }
    }

    // The kept statement of a text that holds one statement, prepared now if it is new; null for a
    // batch (run statement by statement, as it stands). The least recently used one makes room.
    Kept* Prepared(const std::string& sql) {
        auto found = m_prepared.find(sql);
        if (found != m_prepared.end()) {
            found->second.used = ++m_uses;
            return &found->second;
        }
        sqlite3_stmt* st = nullptr;
        const char* tail = nullptr;
        int rc = sqlite3_prepare_v3(m_db, sql.c_str(), static_cast<int>(sql.size()),
                                    SQLITE_PREPARE_PERSISTENT, &st, &tail);
        if (rc != SQLITE_OK) Throw(m_db, rc);
        while (tail &&
               (*tail == ' ' || *tail == '\t' || *tail == '\n' || *tail == '\r' || *tail == ';'))
            ++tail;
        if (!st || (tail && *tail != '\0')) {
            sqlite3_finalize(st);
            return nullptr;
        }
        if (m_prepared.size() >= kPreparedKept) {
            auto oldest = m_prepared.begin();
            for (auto it = m_prepared.begin(); it != m_prepared.end(); ++it)
                if (it->second.used < oldest->second.used) oldest = it;
            sqlite3_finalize(oldest->second.st);
            m_prepared.erase(oldest);
        }
        return &m_prepared.emplace(sql, Kept{st, ++m_uses, nullptr, 0, HasNamedMarker(st)})
                    .first->second;
    }

    static CComVariant Value(sqlite3_stmt* st, int c, ColumnKind kind) {
        int storage = sqlite3_column_type(st, c);
        if (storage == SQLITE_NULL) return CComVariant::Null();
        switch (kind) {
            case ColumnKind::Date:
                return CComVariant::FromDate(sqlite3_column_double(st, c) + 2.0);
            case ColumnKind::Bool:
                return CComVariant(sqlite3_column_int64(st, c) != 0);
            case ColumnKind::I2:
                return CComVariant(static_cast<short>(sqlite3_column_int(st, c)));
            case ColumnKind::I4:
                return CComVariant(static_cast<int>(sqlite3_column_int64(st, c)));
            case ColumnKind::I8:
                return CComVariant(static_cast<long long>(sqlite3_column_int64(st, c)));
            case ColumnKind::R4:
                return CComVariant(static_cast<float>(sqlite3_column_double(st, c)));
            case ColumnKind::R8:
                return CComVariant(sqlite3_column_double(st, c));
            case ColumnKind::Text:
                break;
            case ColumnKind::Auto:
                if (storage == SQLITE_INTEGER) {
                    sqlite3_int64 v = sqlite3_column_int64(st, c);
                    if (v >= INT32_MIN && v <= INT32_MAX) return CComVariant(static_cast<int>(v));
                    return CComVariant(static_cast<long long>(v));
                }
                if (storage == SQLITE_FLOAT) return CComVariant(sqlite3_column_double(st, c));
                break;
        }
        const unsigned char* p = sqlite3_column_text(st, c);
        int n = sqlite3_column_bytes(st, c);
        return CComVariant(CString::FromUtf8(
            std::string_view(reinterpret_cast<const char*>(p), static_cast<size_t>(n))));
    }

    static constexpr std::size_t kPreparedKept = 64;
    inline static const std::string kBeginDeferred = "BEGIN DEFERRED";
    inline static const std::string kBeginImmediate = "BEGIN IMMEDIATE";
    inline static const std::string kCommit = "COMMIT";
    inline static const std::string kTempInMemory = "PRAGMA temp_store=MEMORY";
    inline static const std::string kTempDefault = "PRAGMA temp_store=DEFAULT";
    inline static const std::string kSyncFull = "PRAGMA synchronous=FULL";
    inline static const std::string kSyncNormal = "PRAGMA synchronous=NORMAL";

    sqlite3* m_db = nullptr;
    bool m_walMode = false;  // the log of LogFilePath is in use
    bool m_tempInMemory = false;
    std::unordered_map<std::string, Kept> m_prepared;
    std::uint64_t m_uses = 0;
};

}  // namespace

std::unique_ptr<Backend> OpenSqlite(const std::map<std::string, std::string>& params,
                                    const ConnectionOptions& options) {
    // Nothing reads SQLite's count of its memory: without it, an allocation of SQLite takes no
    // global lock. Set once, before SQLite starts (a program that started it already keeps its
    // default).
    static const int configured = sqlite3_config(SQLITE_CONFIG_MEMSTATUS, 0);
    static_cast<void>(configured);
    auto it = params.find("database");
    if (it == params.end() || it->second.empty())
        throw DbError(kDbGenericError, kSource, u"The connection string names no database file");
    return std::make_unique<SqliteBackend>(it->second, options);
}

}  // namespace tessaron::db_detail
