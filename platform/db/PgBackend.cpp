// The PostgreSQL backend over libpq. At the first open of a database (unless the connection's
// options say not to) it creates what the SQL Server statements need there: the collation
// tessaron_ci (names compare without case), the domains tsn_datetime (days since 1900-01-01) and
// tsn_bit, and the functions getdate, dateadd, datediff, datepart, object_id and columnproperty.
#include <libpq-fe.h>
#include <poll.h>
#include <strings.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <optional>
#include <unordered_map>

#include "platform/db/Backend.h"

namespace tessaron::db_detail {
namespace {

const char16_t kSource[] = u"PostgreSQL";

// Raised after the support objects change, so that older databases get the new ones.
constexpr const char* kSupportMarker = "tsn_support_v1";

constexpr const char* kSupportSql = R"SQL(
SELECT pg_advisory_xact_lock(73530001);
CREATE COLLATION IF NOT EXISTS tessaron_ci (provider = icu, locale = 'und-u-ks-level2', deterministic = false);
DO $$ BEGIN
  CREATE DOMAIN tsn_datetime AS double precision;
EXCEPTION WHEN duplicate_object THEN NULL; END $$;
DO $$ BEGIN
  CREATE DOMAIN tsn_bit AS smallint;
EXCEPTION WHEN duplicate_object THEN NULL; END $$;
CREATE OR REPLACE FUNCTION tsn_to_ts(d double precision) RETURNS timestamp LANGUAGE sql IMMUTABLE AS
$$ SELECT timestamp '1900-01-01' + make_interval(secs => round(d * 86400)) $$;
CREATE OR REPLACE FUNCTION getdate() RETURNS tsn_datetime LANGUAGE sql STABLE AS
$$ SELECT (extract(epoch FROM localtimestamp)::double precision / 86400.0 + 25567)::tsn_datetime $$;
CREATE OR REPLACE FUNCTION dateadd(part text, n double precision, d double precision) RETURNS tsn_datetime
LANGUAGE sql IMMUTABLE AS $$
  SELECT (CASE
    WHEN lower(part) IN ('year','yy','yyyy','quarter','qq','q','month','mm','m') THEN
      (extract(epoch FROM (tsn_to_ts(floor(d)) + make_interval(months => (trunc(n) *
        CASE WHEN lower(part) IN ('year','yy','yyyy') THEN 12
             WHEN lower(part) IN ('quarter','qq','q') THEN 3 ELSE 1 END)::int)))::double precision / 86400.0
        + 25567) + (d - floor(d))
    WHEN lower(part) IN ('day','dd','d','dayofyear','dy','y','weekday','dw','w') THEN d + trunc(n)
    WHEN lower(part) IN ('week','wk','ww') THEN d + 7 * trunc(n)
    WHEN lower(part) IN ('hour','hh') THEN d + trunc(n) / 24.0
    WHEN lower(part) IN ('minute','mi','n') THEN d + trunc(n) / 1440.0
    WHEN lower(part) IN ('second','ss','s') THEN d + trunc(n) / 86400.0
    WHEN lower(part) IN ('millisecond','ms') THEN d + trunc(n) / 86400000.0
  END)::tsn_datetime $$;
CREATE OR REPLACE FUNCTION datediff(part text, a double precision, b double precision) RETURNS integer
LANGUAGE sql IMMUTABLE AS $$
  SELECT (CASE
    WHEN lower(part) IN ('year','yy','yyyy') THEN
      extract(year FROM tsn_to_ts(b)) - extract(year FROM tsn_to_ts(a))
    WHEN lower(part) IN ('quarter','qq','q') THEN
      (extract(year FROM tsn_to_ts(b)) * 4 + extract(quarter FROM tsn_to_ts(b)))
      - (extract(year FROM tsn_to_ts(a)) * 4 + extract(quarter FROM tsn_to_ts(a)))
    WHEN lower(part) IN ('month','mm','m') THEN
      (extract(year FROM tsn_to_ts(b)) * 12 + extract(month FROM tsn_to_ts(b)))
      - (extract(year FROM tsn_to_ts(a)) * 12 + extract(month FROM tsn_to_ts(a)))
    WHEN lower(part) IN ('day','dd','d','dayofyear','dy','y','weekday','dw','w') THEN
      floor(round(b * 86400) / 86400) - floor(round(a * 86400) / 86400)
    WHEN lower(part) IN ('week','wk','ww') THEN
      floor((floor(round(b * 86400) / 86400) + 1) / 7) - floor((floor(round(a * 86400) / 86400) + 1) / 7)
    WHEN lower(part) IN ('hour','hh') THEN floor(round(b * 86400) / 3600) - floor(round(a * 86400) / 3600)
    WHEN lower(part) IN ('minute','mi','n') THEN floor(round(b * 86400) / 60) - floor(round(a * 86400) / 60)
    WHEN lower(part) IN ('second','ss','s') THEN round(b * 86400) - round(a * 86400)
    WHEN lower(part) IN ('millisecond','ms') THEN round((b - a) * 86400000)
  END)::integer $$;
CREATE OR REPLACE FUNCTION datepart(part text, d double precision) RETURNS integer
LANGUAGE sql IMMUTABLE AS $$
  SELECT (CASE
    WHEN lower(part) IN ('year','yy','yyyy') THEN extract(year FROM tsn_to_ts(d))
    WHEN lower(part) IN ('quarter','qq','q') THEN extract(quarter FROM tsn_to_ts(d))
    WHEN lower(part) IN ('month','mm','m') THEN extract(month FROM tsn_to_ts(d))
    WHEN lower(part) IN ('dayofyear','dy','y') THEN extract(doy FROM tsn_to_ts(d))
    WHEN lower(part) IN ('day','dd','d') THEN extract(day FROM tsn_to_ts(d))
    WHEN lower(part) IN ('weekday','dw','w') THEN extract(dow FROM tsn_to_ts(d)) + 1
    WHEN lower(part) IN ('hour','hh') THEN extract(hour FROM tsn_to_ts(d))
    WHEN lower(part) IN ('minute','mi','n') THEN extract(minute FROM tsn_to_ts(d))
    WHEN lower(part) IN ('second','ss','s') THEN floor(extract(second FROM tsn_to_ts(d)))
    ELSE 0
  END)::integer $$;
CREATE OR REPLACE FUNCTION object_id(name text) RETURNS text LANGUAGE sql STABLE AS $$
  SELECT c.relname::text FROM pg_class c
  WHERE c.relnamespace = current_schema()::regnamespace AND c.relkind IN ('r','v','p','m')
    AND lower(c.relname) = lower(name) LIMIT 1 $$;
CREATE OR REPLACE FUNCTION columnproperty(obj text, col text, prop text) RETURNS integer LANGUAGE sql STABLE AS $$
  SELECT CASE lower(prop)
    WHEN 'isidentity' THEN (a.attidentity <> '' OR coalesce(pg_get_serial_sequence(quote_ident(c.relname), a.attname), '') <> '')::integer
    WHEN 'allowsnull' THEN (NOT a.attnotnull)::integer END
  FROM pg_attribute a JOIN pg_class c ON c.oid = a.attrelid
  WHERE c.relnamespace = current_schema()::regnamespace AND c.relname = obj
    AND lower(a.attname) = lower(col) AND a.attnum > 0 AND NOT a.attisdropped LIMIT 1 $$;
CREATE OR REPLACE FUNCTION tsn_support_v1() RETURNS integer LANGUAGE sql IMMUTABLE AS $$ SELECT 1 $$;
)SQL";

// SQL Server's name of a PostgreSQL column type (by the declared type's own name).
std::string SqlServerNameOfPgType(const std::string& typname) {
    static const std::pair<const char*, const char*> kNames[] = {
        {"tsn_datetime", "datetime"}, {"tsn_bit", "bit"},
        {"varchar", "nvarchar"},      {"text", "ntext"},
        {"bpchar", "nchar"},          {"int4", "int"},
        {"int2", "smallint"},         {"int8", "bigint"},
        {"float8", "float"},          {"float4", "real"},
        {"numeric", "decimal"},       {"bool", "bit"},
        {"bytea", "image"},           {"timestamp", "datetime"}};
    for (const auto& [pg, ss] : kNames)
        if (typname == pg) return ss;
    return typname;
}

// The kind of an expression column, by the result's type OID.
ColumnKind KindOfOid(Oid oid) {
    switch (oid) {
        case 16:
            return ColumnKind::Bool;
        case 21:
            return ColumnKind::I2;
        case 23:
            return ColumnKind::I4;
        case 20:
            return ColumnKind::Auto;  // COUNT(*) and SUM(int): int when it fits, as SQL Server's
                                      // int
        case 700:
            return ColumnKind::R4;
        case 701:
        case 1700:
            return ColumnKind::R8;
        default:
            return ColumnKind::Text;
    }
}

class PgBackend : public Backend {
public:
    PgBackend(const std::map<std::string, std::string>& params, const ConnectionOptions& options)
        : m_keepSession(options.keepSession),
          m_shortLockWait(options.lockTimeout && *options.lockTimeout < kNotifyLockWait) {
        // Besides the SQL Server names, the libpq keys a production set-up needs pass through:
        // several hosts and ports ("h1,h2"), which of them to take, keepalives, the name the
        // server's views show, and TLS.
        static const std::pair<const char*, const char*> kKeys[] = {
            {"server", "host"},
            {"host", "host"},
            {"hostaddr", "hostaddr"},
            {"port", "port"},
            {"database", "dbname"},
            {"uid", "user"},
            {"user id", "user"},
            {"pwd", "password"},
            {"password", "password"},
            {"target_session_attrs", "target_session_attrs"},
            {"keepalives", "keepalives"},
            {"keepalives_idle", "keepalives_idle"},
            {"keepalives_interval", "keepalives_interval"},
            {"keepalives_count", "keepalives_count"},
            {"tcp_user_timeout", "tcp_user_timeout"},
            {"application_name", "application_name"},
            {"sslmode", "sslmode"},
            {"sslrootcert", "sslrootcert"},
            {"sslcert", "sslcert"},
            {"sslkey", "sslkey"}};
        std::vector<std::string> keys, values;
        for (const auto& [ours, pq] : kKeys) {
            auto it = params.find(ours);
            if (it == params.end()) continue;
            keys.push_back(pq);
            values.push_back(it->second);
            // A read-only session is one that libpq's "read-write" refuses on every server: it
            // asks for the server that is no standby instead, the one the writers reach.
            if (options.readOnly && keys.back() == "target_session_attrs" &&
                values.back() == "read-write")
                values.back() = "primary";
        }
        keys.push_back("connect_timeout");
        values.push_back(params.count("connect_timeout") ? params.at("connect_timeout") : "10");
        // A database machine that vanishes (no reset, no answer) would hold whoever waits for its
        // answer until the kernel gives up, a quarter of an hour later: the kernel asks an idle
        // peer every few seconds and gives up on one that leaves data unacknowledged for 30 s,
        // unless the connection string says otherwise. A long statement is not cut: its server
        // answers the kernel's probes. Unix sockets ignore these keys.
        static const std::pair<const char*, const char*> kDeadlines[] = {
            {"keepalives", "1"},
            {"keepalives_idle", "10"},
            {"keepalives_interval", "5"},
            {"keepalives_count", "3"},
            {"tcp_user_timeout", "30000"}};
        for (const auto& [key, value] : kDeadlines) {
            if (params.count(key)) continue;
            keys.push_back(key);
            values.push_back(value);
        }
        keys.push_back("client_encoding");
        values.push_back("UTF8");
        // Session settings are given at connect time, so that a connection libpq re-establishes
        // keeps them.
        std::string sessionOptions;
        if (options.lockTimeout) {
            // 0 would mean no limit to PostgreSQL; 1 ms is the least wait it can be told.
            const long long ms = std::max<long long>(1, options.lockTimeout->count());
            sessionOptions = "-c lock_timeout=" + std::to_string(ms);
        }
        if (options.readOnly) {
            // A reader's transaction sees one snapshot from its first statement to its end.
            if (!sessionOptions.empty()) sessionOptions += ' ';
            sessionOptions +=
                "-c default_transaction_read_only=on "
                "-c default_transaction_isolation=repeatable\\ read";
        }
        if (!sessionOptions.empty()) {
            keys.push_back("options");
            values.push_back(sessionOptions);
        }
        std::vector<const char*> k, v;
        for (size_t i = 0; i < keys.size(); ++i) {
            k.push_back(keys[i].c_str());
            v.push_back(values[i].c_str());
        }
        k.push_back(nullptr);
        v.push_back(nullptr);
        m_conn = PQconnectdbParams(k.data(), v.data(), 0);
        if (!m_conn || PQstatus(m_conn) != CONNECTION_OK) {
            std::string msg = m_conn ? PQerrorMessage(m_conn) : "out of memory";
            PQfinish(m_conn);
            m_conn = nullptr;
            throw DbError(kDbGenericError, kSource,
                          CString::FromUtf8("Cannot connect to the database: " + Trim(msg)));
        }
        try {
            Exec("SET standard_conforming_strings = on; SET client_min_messages = warning");
            if (options.installSupportObjects) {
                auto marker = Query(std::string("SELECT count(*) FROM pg_proc WHERE proname = '") +
                                    kSupportMarker + "'");
                if (marker->rows.empty() || marker->rows[0][0].lVal == 0)
                    Exec(std::string("BEGIN;") + kSupportSql + "COMMIT;");
            }
            auto ver = Query("SELECT version(), current_database()");
            m_context.version = ver->rows[0][0].bstrVal.ToUtf8();
            auto host = params.find("server");
            m_context.serverName = host != params.end() ? host->second : std::string("localhost");
        } catch (...) {
            PQfinish(m_conn);
            m_conn = nullptr;
            throw;
        }
    }

    ~PgBackend() override { PQfinish(m_conn); }

    DbBackend Kind() const override { return DbBackend::PostgreSQL; }

    long Execute(const std::string& sql) override {
        long changed = 0;
        Run(sql, nullptr, &changed);
        return changed;
    }

    std::unique_ptr<ResultSet> Query(const std::string& sql) override {
        auto rs = std::make_unique<ResultSet>();
        Run(sql, rs.get(), nullptr);
        return rs;
    }

    long ExecuteBound(const std::string& sql, const SqlParams& params) override {
        long changed = 0;
        RunBound(sql, params, nullptr, &changed);
        return changed;
    }

    std::unique_ptr<ResultSet> QueryBound(const std::string& sql,
                                          const SqlParams& params) override {
        if (std::unique_ptr<ResultSet> ahead = TakeReadAhead(sql, params)) return ahead;
        auto rs = std::make_unique<ResultSet>();
        RunBound(sql, params, rs.get(), nullptr);
        return rs;
    }

    // The begin waits for the transaction's first statement and goes with it in one round trip;
    // a transaction that sent nothing ends without a word to the database.
    void Begin(bool) override {
        DropReadAhead();
        DropReservations();
        m_queued.clear();
        m_queued.push_back(Queued{kBegin});
        m_notifies = false;
    }
    void Commit() override {
        DropReadAhead();
        DropReservations();
        if (BeginQueued() && !WritesQueued()) {
            m_queued.clear();
            return;
        }
        // Ended either way: a commit that fails leaves nothing open on the database.
        struct End {
            bool& begun;
            bool& notifies;
            ~End() { begun = notifies = false; }
        } end{m_begun, m_notifies};
        if (m_notifies && m_shortLockWait) m_queued.push_back(Queued{kWaitForNotifyLock});
        RunBound(kCommit, SqlParams{}, nullptr, nullptr);
    }
    void Rollback() override {
        DropReadAhead();
        DropReservations();
        const bool begun = !BeginQueued();
        m_queued.clear();
        m_begun = false;
        m_notifies = false;
        // A lost connection took its transaction with it: nothing is left to roll back, and the
        // next statement makes the connection again.
        if (PQstatus(m_conn) != CONNECTION_OK) return;
        if (begun && PQtransactionStatus(m_conn) != PQTRANS_IDLE) Exec("ROLLBACK");
    }

    void ExecuteLater(const std::string& sql) override {
        m_readsAhead.clear();  // what is queued now would have gone before the reads
        if (IsNotify(sql)) m_notifies = true;
        m_queued.push_back(Queued{sql});
    }

    // A write inside a transaction goes with the next statement: the transaction's next round
    // trip, at the latest its commit or SendQueuedWrites. Outside one it runs now, since nothing
    // may follow it.
    void ExecuteLater(const std::string& sql, const SqlParams& params) override {
        m_readsAhead.clear();
        if (!m_begun && !BeginQueued()) {
            ExecuteBound(sql, params);
            return;
        }
        if (IsNotify(sql)) m_notifies = true;
        m_queued.push_back(Queued::WithValues(sql, params));
    }

    void SendQueuedWrites() override {
        if (WritesQueued()) RunBound(std::string(), SqlParams{}, nullptr, nullptr);
    }

    // Inside a transaction only: a statement's own snapshot (read committed) is taken when it
    // starts, so each read sees what the statements before it left (a lock one took). The reads
    // asked go in the order asked.
    void ReadAfterNext(const std::string& sql, const SqlParams& params) override {
        if (!m_begun && !BeginQueued()) {
            m_readsAfterNext.clear();
            return;
        }
        m_readsAfterNext.push_back(Queued::WithValues(sql, params));
    }

    bool InsertReturningIdentity(const std::string& sql, const SqlParams& params, long long& id,
                                 std::optional<long long> owner) override {
        const std::string table = InsertTable(sql);
        if (table.empty()) return false;
        if (owner && InsertWithReservedIdentity(sql, table, params, *owner, id)) return true;
        auto found = m_identities.find(TableKey(table));
        if (found == m_identities.end()) {
            // to_regclass reads the name as the statement does (folded unless quoted) and answers
            // NULL for no table, so that the look-up never fails the transaction.
            static const std::string kIdentity =
                "SELECT a.attname::text FROM pg_attribute a WHERE a.attrelid = to_regclass($1) "
                "AND a.attnum > 0 AND NOT a.attisdropped AND a.attidentity <> ''";
            auto rs = QueryBound(kIdentity, SqlParams{CComVariant(CString::FromUtf8(table))});
            Identity identity;
            if (rs->rows.size() == 1 && rs->rows[0][0].vt == VT_BSTR)
                identity.column = rs->rows[0][0].bstrVal.ToUtf8();
            found = m_identities.emplace(TableKey(table), identity).first;
        }
        if (found->second.column.empty()) return false;
        std::string returning = sql;
        while (!returning.empty() &&
               (returning.back() == ';' || returning.back() == ' ' || returning.back() == '\n'))
            returning.pop_back();
        returning += " RETURNING " + QuotedName(found->second.column);
        auto rs = QueryBound(returning, params);
        id = -1;
        if (!rs->rows.empty() && !rs->rows.back().empty()) {
            const CComVariant& v = rs->rows.back()[0];
            if (v.vt == VT_I4)
                id = v.lVal;
            else if (v.vt == VT_I8)
                id = v.llVal;
            else if (v.vt == VT_I2)
                id = v.iVal;
        }
        return true;
    }

    void ReserveIdentities(const std::string& table, int count) override {
        if (count <= 0 || (!m_begun && !BeginQueued())) return;
        m_reserveAfterNext.push_back(Reserving{table, count});
    }

    void AssignReservedIdentities(const std::string& table, long long owner) override {
        const auto reserved = m_reserved.find(TableKey(table));
        if (reserved == m_reserved.end()) return;
        std::deque<long long>& assigned = m_assigned[{reserved->first, owner}];
        assigned.insert(assigned.end(), reserved->second.begin(), reserved->second.end());
        m_reserved.erase(reserved);
    }

    std::uint64_t RoundTrips() const override { return m_roundTrips; }
    static std::uint64_t RoundTripsOfProcess() {
        return s_roundTrips.load(std::memory_order_relaxed);
    }

    int ServerProcessId() const override { return PQbackendPID(m_conn); }

    bool WaitForNotifications(std::chrono::milliseconds timeout, int wakeFd,
                              std::vector<DbNotification>& out) override {
        if (PQstatus(m_conn) != CONNECTION_OK) return false;
        // What an earlier read brought along comes first, without a wait.
        if (TakeNotifications(out)) return true;
        pollfd fds[2] = {{PQsocket(m_conn), POLLIN, 0}, {wakeFd, POLLIN, 0}};
        const int count = wakeFd >= 0 ? 2 : 1;
        const int ready =
            poll(fds, count, static_cast<int>(std::clamp<long long>(timeout.count(), 0, 60000)));
        if (ready < 0) return errno == EINTR;
        if (fds[0].revents != 0 && PQconsumeInput(m_conn) == 0) return false;
        TakeNotifications(out);
        return PQstatus(m_conn) == CONNECTION_OK;
    }

private:
    class PipelineExchange;

    // A statement that goes with the next one: without values (a begin, a savepoint, a
    // notification), or a write with its values.
    struct Queued {
        explicit Queued(std::string text, bool withValues = false)
            : sql(std::move(text)), bound(withValues) {}
        static Queued WithValues(const std::string& sql, const SqlParams& params) {
            Queued q(sql, true);
            q.values.reserve(params.size());
            for (const CComVariant& p : params) q.values.push_back(ToBoundValue(p));
            return q;
        }
        std::string sql;
        bool bound = false;
        std::vector<BoundValue> values;
    };

    // Identities of a table to reserve after the next statement (ReserveIdentities).
    struct Reserving {
        std::string table;
        int count = 0;
    };

    // A read that went with an earlier statement (ReadAfterNext), with its rows.
    struct ReadAhead {
        Queued read;
        std::unique_ptr<ResultSet> rows;
    };

    static bool SameValue(const BoundValue& a, const BoundValue& b) {
        return a.kind == b.kind && a.integer == b.integer &&
               std::memcmp(&a.real, &b.real, sizeof a.real) == 0 && a.text == b.text;
    }

    static bool SameRead(const Queued& read, const std::string& sql, const SqlParams& params) {
        if (read.sql != sql || read.values.size() != params.size()) return false;
        for (std::size_t i = 0; i < params.size(); ++i)
            if (!SameValue(read.values[i], ToBoundValue(params[i]))) return false;
        return true;
    }

    // The rows of the first read ahead when `sql` with `params` is that read, which is dropped;
    // any other query drops them all (those after it were read after it).
    std::unique_ptr<ResultSet> TakeReadAhead(const std::string& sql, const SqlParams& params) {
        if (m_readsAhead.empty()) return nullptr;
        if (!SameRead(m_readsAhead.front().read, sql, params)) {
            m_readsAhead.clear();
            return nullptr;
        }
        std::unique_ptr<ResultSet> rows = std::move(m_readsAhead.front().rows);
        m_readsAhead.pop_front();
        return rows;
    }

    void DropReadAhead() {
        m_readsAhead.clear();
        m_readsAfterNext.clear();
    }

    // Identities reserved, asked for or assigned are the transaction's: they end with it.
    void DropReservations() {
        m_reserveAfterNext.clear();
        m_reserved.clear();
        m_assigned.clear();
    }

    // Identities and reservations go by the table's name as the database reads it: an unquoted
    // one without case.
    static std::string TableKey(const std::string& table) {
        std::string key = table;
        if (key.find('"') != std::string::npos) return key;
        for (char& c : key) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        return key;
    }

    static std::string QuotedName(const std::string& name) {
        std::string quoted = "\"";
        for (char c : name) {
            if (c == '"') quoted += '"';
            quoted += c;
        }
        return quoted + '"';
    }

    // The read that reserves `count` identities of a table: by its sequence once known, else
    // through the catalogue, which names the identity column and its sequence as well.
    Queued ReservationRead(const Reserving& r) const {
        static const std::string kBySequence =
            "SELECT nextval($1::regclass) FROM generate_series(1, $2::int)";
        static const std::string kByCatalogue =
            "SELECT nextval(s.seq::regclass), s.col, s.seq FROM (SELECT a.attname::text AS col, "
            "pg_get_serial_sequence($1, a.attname) AS seq FROM pg_attribute a WHERE a.attrelid = "
            "to_regclass($1) AND a.attnum > 0 AND NOT a.attisdropped AND a.attidentity <> '') s "
            "CROSS JOIN generate_series(1, $2::int)";
        const auto known = m_identities.find(TableKey(r.table));
        if (known != m_identities.end() && !known->second.sequence.empty())
            return Queued::WithValues(
                kBySequence,
                {CComVariant(CString::FromUtf8(known->second.sequence)), CComVariant(r.count)});
        return Queued::WithValues(kByCatalogue,
                                  {CComVariant(CString::FromUtf8(r.table)), CComVariant(r.count)});
    }

    // Keeps the identities a reservation read answered, ascending, until they are assigned.
    void KeepReserved(const Reserving& r, PGresult* rows) {
        if (rows == nullptr || PQnfields(rows) < 1) return;
        const std::string key = TableKey(r.table);
        std::vector<long long> ids;
        for (int row = 0; row < PQntuples(rows); ++row) {
            if (PQgetisnull(rows, row, 0)) continue;
            ids.push_back(std::atoll(PQgetvalue(rows, row, 0)));
            if (PQnfields(rows) == 3 && !PQgetisnull(rows, row, 2))
                m_identities[key] = {PQgetvalue(rows, row, 1), PQgetvalue(rows, row, 2)};
        }
        if (ids.empty()) return;  // no identity there
        std::sort(ids.begin(), ids.end());
        std::deque<long long>& reserved = m_reserved[key];
        reserved.insert(reserved.end(), ids.begin(), ids.end());
    }

    // An insert of `owner`'s that takes the next identity assigned to it, queued to go with the
    // next statement; false (nothing done) where none is left or the insert has another shape.
    bool InsertWithReservedIdentity(const std::string& sql, const std::string& table,
                                    const SqlParams& params, long long owner, long long& id) {
        const std::string key = TableKey(table);
        const auto assigned = m_assigned.find({key, owner});
        const auto identity = m_identities.find(key);
        if (assigned == m_assigned.end() || assigned->second.empty() ||
            identity == m_identities.end() || identity->second.column.empty())
            return false;
        // Made once per text: every start and step sends the same few.
        auto made = m_insertsWithIdentity.find(sql);
        if (made == m_insertsWithIdentity.end()) {
            if (m_insertsWithIdentity.size() >= kKept) m_insertsWithIdentity.clear();
            made = m_insertsWithIdentity
                       .emplace(sql,
                                InsertWithIdentityText(sql, identity->second.column, params.size()))
                       .first;
        }
        const std::string& text = made->second;
        if (text.empty()) return false;
        id = assigned->second.front();
        assigned->second.pop_front();
        SqlParams values = params;
        values.push_back(CComVariant(id));
        ExecuteLater(text, values);
        return true;
    }

    bool TakeNotifications(std::vector<DbNotification>& out) {
        bool any = false;
        while (PGnotify* n = PQnotifies(m_conn)) {
            out.push_back({n->relname ? n->relname : "", n->extra ? n->extra : "", n->be_pid});
            PQfreemem(n);
            any = true;
        }
        return any;
    }

    static std::string Trim(std::string s) {
        while (!s.empty() && (s.back() == '\n' || s.back() == ' ')) s.pop_back();
        return s;
    }

    void Exec(const std::string& sql) { Run(sql, nullptr, nullptr); }

    // `statement`: the statement that failed where it is not the one being run (a queued one).
    [[noreturn]] void Throw(PGresult* res, const std::string* statement = nullptr) {
        const char* state = res ? PQresultErrorField(res, PG_DIAG_SQLSTATE) : nullptr;
        HRESULT code = kDbGenericError;
        if (state && std::strcmp(state, "23505") == 0)
            code = kDbUniqueViolation;
        else if (state && std::strncmp(state, "23", 2) == 0)
            code = kDbIntegrityViolation;
        // lock_not_available (the lock time-out), deadlock_detected, serialization_failure.
        else if (state && (std::strcmp(state, "55P03") == 0 || std::strcmp(state, "40P01") == 0 ||
                           std::strcmp(state, "40001") == 0))
            code = kDbLockConflict;
        std::string msg = res ? PQresultErrorMessage(res) : "";
        if (msg.empty()) msg = PQerrorMessage(m_conn);
        DbError error(code, kSource, CString::FromUtf8(Trim(msg)));
        if (statement != nullptr) error.SetStatement(*statement);
        throw error;
    }

    bool BeginQueued() const { return !m_queued.empty() && m_queued.front().sql == kBegin; }
    bool WritesQueued() const {
        return std::any_of(m_queued.begin(), m_queued.end(),
                           [](const Queued& q) { return q.bound; });
    }

    // A connection that libpq lost is made again; what the server had prepared went with it. Not
    // inside a transaction: the database rolled back what it did so far, and what came next would
    // run outside it, each statement committed alone, and the end of the transaction would then
    // report a commit that never was. Such a statement fails, up to the transaction's rollback.
    void Reconnect() {
        if (PQstatus(m_conn) == CONNECTION_OK && !m_begun) NoteEndedWhileIdle();
        if (PQstatus(m_conn) == CONNECTION_OK) return;
        if (m_begun)
            throw DbError(kDbGenericError, kSource,
                          u"The connection to the database was lost inside a transaction; the "
                          u"database rolled the transaction back");
        if (m_keepSession)
            throw DbError(kDbGenericError, kSource,
                          u"The connection to the database was lost, with its session");
        PQreset(m_conn);
        m_prepared.clear();
        m_deallocate = false;
        if (PQstatus(m_conn) == CONNECTION_OK)
            Exec("SET standard_conforming_strings = on; SET client_min_messages = warning");
    }

    // A connection that waits between transactions and that the database ended meanwhile (its
    // process terminated, the server restarted) has said so on its socket: that is read without
    // waiting, so that the next transaction begins on a new connection instead of failing.
    void NoteEndedWhileIdle() {
        const int fd = PQsocket(m_conn);
        if (fd < 0) return;
        // The last word of the database, then the end of the stream: a few reads at most.
        for (int read = 0; read < 4 && PQstatus(m_conn) == CONNECTION_OK; ++read) {
            pollfd ready{fd, POLLIN, 0};
            if (poll(&ready, 1, 0) <= 0 || PQconsumeInput(m_conn) == 0) return;
        }
    }

    // A transaction that notifies takes PostgreSQL's one lock on the notification queue at its
    // commit, held by each such commit until it has ended. A session that may not wait for locks
    // would fail its commit whenever another notifying commit is under way (and with it a client's
    // whole transaction); that lock is only ever held by a commit, so the commit waits for it.
    static bool IsNotify(const std::string& sql) {
        const std::size_t start = sql.find_first_not_of(" \t\r\n");
        return start != std::string::npos && sql.size() - start > 7 &&
               strncasecmp(sql.c_str() + start, "NOTIFY", 6) == 0 &&
               std::isspace(static_cast<unsigned char>(sql[start + 6]));
    }

    // Whatever was queued is sent now: a BEGIN among it opens the transaction.
    void NoteSent(const std::vector<Queued>& queued) {
        if (std::any_of(queued.begin(), queued.end(),
                        [](const Queued& q) { return q.sql == kBegin; }))
            m_begun = true;
    }

    // Reads every result of what was sent; the first result with columns fills `rs` (with the
    // columns of `columns` where it holds the statement's, which it then keeps), `changed` gets
    // the last count, the first failure is thrown once all results are read.
    void CollectResults(ResultSet* rs, long* changed,
                        std::shared_ptr<const ResultColumns>* columns = nullptr) {
        PGresult* failed = nullptr;
        PGresult* rows = nullptr;
        while (PGresult* res = PQgetResult(m_conn)) {
            ExecStatusType st = PQresultStatus(res);
            if (st == PGRES_FATAL_ERROR || st == PGRES_BAD_RESPONSE || st == PGRES_NONFATAL_ERROR) {
                if (!failed)
                    failed = res;
                else
                    PQclear(res);
                continue;
            }
            if (changed) {
                const char* n = PQcmdTuples(res);
                *changed = n && *n ? std::atol(n) : 0;
            }
            if (st == PGRES_TUPLES_OK && rs && !rows && !failed) {
                rows = res;  // filled once every result is read: the fill may ask the catalogue
                continue;
            }
            PQclear(res);
        }
        Finish(failed, rows, rs, columns);
    }

    // Throws the failure, else fills `rs` from `rows`; clears both.
    void Finish(PGresult* failed, PGresult* rows, ResultSet* rs,
                std::shared_ptr<const ResultColumns>* columns,
                const std::string* failedStatement = nullptr) {
        struct Clear {
            PGresult* r;
            ~Clear() { PQclear(r); }
        } clearFailed{failed}, clearRows{rows};
        if (failed) Throw(failed, failedStatement);
        if (rows && rs) Fill(rows, *rs, columns);
    }

    // Runs the batch, after the statements queued for the next one; the first result with
    // columns fills `rs`; `changed` gets the last count.
    void Run(const std::string& sql, ResultSet* rs, long* changed) {
        DropReadAhead();  // a batch of texts cannot carry a read with values after it
        m_reserveAfterNext.clear();
        if (IsRollbackToSavepoint(sql)) DropReservations();
        Reconnect();
        // Writes with values go first on their own: a batch of texts cannot carry them.
        SendQueuedWrites();
        std::string text;
        for (const Queued& q : m_queued) text += q.sql + ";";
        if (IsNotify(sql)) {
            // Outside a transaction the notification commits with its statement: the two run as
            // one implicit transaction, in which the wait applies.
            if (m_begun || BeginQueued())
                m_notifies = true;
            else if (m_shortLockWait)
                text += kWaitForNotifyLock + ";";
        }
        NoteSent(m_queued);
        m_queued.clear();
        text += sql;
        CountRoundTrip();
        if (!PQsendQuery(m_conn, text.c_str())) Throw(nullptr);
        CollectResults(rs, changed);
        std::string head =
            sql.substr(0, sql.find_first_not_of(" \t\r\n") == std::string::npos ? 0 : 16);
        for (char& c : head) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        if (head.find("create") != std::string::npos || head.find("alter") != std::string::npos ||
            head.find("drop") != std::string::npos) {
            // What the catalogue said, and the statements planned over it, may no longer hold.
            m_columnTypes.clear();
            m_identities.clear();
            m_insertsWithIdentity.clear();
            if (!m_prepared.empty()) m_deallocate = true;
            m_prepared.clear();
        }
    }

    // The text form of bound values, as libpq takes them (null for NULL).
    struct ValueTexts {
        explicit ValueTexts(const std::vector<BoundValue>& values) {
            texts.reserve(values.size());
            for (const BoundValue& v : values) {
                texts.push_back(BoundValueText(v));
                pointers.push_back(v.kind == BoundValue::Null ? nullptr : texts.back().c_str());
            }
        }
        int Count() const { return static_cast<int>(pointers.size()); }
        std::vector<std::string> texts;
        std::vector<const char*> pointers;
    };

    // Sends the queued statements into the round trip: a write with values by its prepared name,
    // prepared there first when new (outside a failed transaction). Returns, per statement, the
    // name it was prepared under in this round trip (empty: none).
    std::vector<std::string> SendQueued(PipelineExchange& exchange,
                                        const std::vector<Queued>& queued, bool failedTransaction) {
        std::vector<std::string> preparedNow(queued.size());
        for (std::size_t i = 0; i < queued.size(); ++i) {
            const Queued& q = queued[i];
            if (!q.bound) {
                exchange.Send(q.sql);
                continue;
            }
            const ValueTexts texts(q.values);
            std::string name;
            if (auto known = m_prepared.find(q.sql); known != m_prepared.end()) {
                name = known->second.name;
            } else if (!failedTransaction && m_prepared.size() < kKept) {
                name = "tsn" + std::to_string(++m_lastName);
                preparedNow[i] = name;
            }
            SendStatement(exchange, q.sql, name, !preparedNow[i].empty(), texts);
        }
        return preparedNow;
    }

    // Sends one statement with its values into the round trip: by its name, prepared there first
    // when `prepare`; unnamed when it has none.
    void SendStatement(PipelineExchange& exchange, const std::string& sql, const std::string& name,
                       bool prepare, const ValueTexts& texts) {
        if (prepare && !PQsendPrepare(m_conn, name.c_str(), sql.c_str(), texts.Count(), nullptr))
            exchange.Fail();
        const bool sent = name.empty()
                              ? PQsendQueryParams(m_conn, sql.c_str(), texts.Count(), nullptr,
                                                  texts.pointers.data(), nullptr, nullptr, 0)
                              : PQsendQueryPrepared(m_conn, name.c_str(), texts.Count(),
                                                    texts.pointers.data(), nullptr, nullptr, 0);
        if (!sent) exchange.Fail();
    }

    static bool IsRollbackToSavepoint(const std::string& sql) {
        const std::size_t start = sql.find_first_not_of(" \t\r\n");
        return start != std::string::npos &&
               strncasecmp(sql.c_str() + start, "ROLLBACK TO", 11) == 0;
    }

    // Writes queued since a savepoint are undone by the rollback to it: they are not sent. Every
    // unit of work sends its writes by its release (SendQueuedWrites), so what is queued at a
    // rollback to a savepoint is the undone unit's. The identities reserved go too: the rollback
    // gives up the locks taken since the savepoint, under which they were reserved.
    void DropQueuedWrites(const std::string& sql) {
        if (!IsRollbackToSavepoint(sql)) return;
        DropReservations();
        m_queued.erase(std::remove_if(m_queued.begin(), m_queued.end(),
                                      [](const Queued& q) { return q.bound; }),
                       m_queued.end());
    }

    // One statement with its values, all sent as text of undetermined type, so that the server
    // reads each as the type its place in the statement asks for. Each text is prepared once per
    // connection under a name of its own and run by that name after; the statements queued for
    // the next one, a new text's preparation and the statement go in one round trip (libpq's
    // pipeline mode). An empty `sql` sends the queued statements alone. A queued statement that
    // fails is the one the error names (DbError::Statement).
    void RunBound(const std::string& sql, const SqlParams& params, ResultSet* rs, long* changed) {
        m_readsAhead.clear();
        // The reads asked for after this statement go with it, in its round trip; one that is
        // the statement itself is its own rows.
        std::vector<Queued> after;
        // The identities asked for go after it too (after the reads).
        std::vector<Reserving> asked;
        if (!sql.empty()) {
            after.swap(m_readsAfterNext);
            asked.swap(m_reserveAfterNext);
            std::erase_if(after, [&](const Queued& read) { return SameRead(read, sql, params); });
        }
        Reservations reservations(*this, std::move(asked));
        Reconnect();
        std::vector<BoundValue> values;
        values.reserve(params.size());
        for (const CComVariant& p : params) values.push_back(ToBoundValue(p));
        const ValueTexts texts(values);
        const int count = texts.Count();
        const char* const* pointers = texts.pointers.data();

        DropQueuedWrites(sql);
        auto known = sql.empty() ? m_prepared.end() : m_prepared.find(sql);
        if (known != m_prepared.end() && m_queued.empty() && after.empty() && reservations.None()) {
            CountRoundTrip();
            if (!PQsendQueryPrepared(m_conn, known->second.name.c_str(), count, pointers, nullptr,
                                     nullptr, 0))
                Throw(nullptr);
            try {
                CollectResults(rs, changed, &known->second.columns);
            } catch (const DbError&) {
                // Outside a transaction nothing was lost: prepared anew, it runs again at once.
                if (!ForgetIfReplanned(sql) || PQtransactionStatus(m_conn) != PQTRANS_IDLE) throw;
                RunBound(sql, params, rs, changed);
            }
            return;
        }
        // A failed transaction takes nothing but its end: a new text runs unnamed there.
        const bool failedTransaction = PQtransactionStatus(m_conn) == PQTRANS_INERROR;
        const bool isKnown = known != m_prepared.end();
        std::string name;
        std::shared_ptr<const ResultColumns> knownColumns;
        if (isKnown) {
            name = known->second.name;
            knownColumns = known->second.columns;
        } else if (!failedTransaction && !sql.empty()) {
            if (m_prepared.size() >= kKept) {  // a client's own texts beyond what a server sends
                m_prepared.clear();
                m_deallocate = true;
            }
            name = "tsn" + std::to_string(++m_lastName);
        }
        const bool prepare = !isKnown && !name.empty();
        // Before anything is prepared again (the queued writes too): the names forgotten go first.
        const bool deallocate = m_deallocate && !failedTransaction;
        PipelineExchange exchange(*this);
        std::vector<Queued> queued;
        queued.swap(m_queued);
        NoteSent(queued);
        if (deallocate) {
            m_deallocate = false;
            exchange.Send("DEALLOCATE ALL");
        }
        const std::vector<std::string> preparedNow =
            SendQueued(exchange, queued, failedTransaction);
        if (!sql.empty()) SendStatement(exchange, sql, name, prepare, texts);
        // The names the reads after it were prepared under now.
        const std::vector<std::string> afterPrepared =
            SendQueued(exchange, after, failedTransaction);
        reservations.Send(exchange, failedTransaction);
        CountRoundTrip();
        exchange.Sync();
        if (deallocate) exchange.Read();
        const std::string* failedStatement = nullptr;
        for (std::size_t i = 0; i < queued.size(); ++i) {
            bool ok = true;
            if (!preparedNow[i].empty()) {
                ok = exchange.Read();
                if (ok) m_prepared[queued[i].sql].name = preparedNow[i];
            }
            if (!exchange.Read()) ok = false;
            if (!ok && failedStatement == nullptr) failedStatement = &queued[i].sql;
        }
        bool prepared = !prepare;
        PGresult* rows = nullptr;
        bool ran = true;
        if (!sql.empty()) {
            prepared = !prepare || exchange.Read();
            ran = exchange.ReadLast(rs ? &rows : nullptr, changed);
        }
        std::vector<PGresult*> afterRows(after.size(), nullptr);
        struct ClearAfter {
            std::vector<PGresult*>& rows;
            ~ClearAfter() {
                for (PGresult* r : rows) PQclear(r);
            }
        } clearAfter{afterRows};
        for (std::size_t i = 0; i < after.size(); ++i) {
            if (!afterPrepared[i].empty() && exchange.Read())
                m_prepared[after[i].sql].name = afterPrepared[i];
            // The statement ran; a read after it failed.
            if (!exchange.ReadLast(&afterRows[i], nullptr) && ran && failedStatement == nullptr)
                failedStatement = &after[i].sql;
        }
        reservations.Read(exchange, ran, failedStatement);
        PGresult* failed = exchange.End();
        if (failed && failedStatement != nullptr) {
            ForgetIfReplanned(*failedStatement);
            Finish(failed, rows, rs, nullptr, failedStatement);
        }
        if (prepare && prepared) {
            Prepared& entry = m_prepared[sql];
            entry.name = name;
            Finish(failed, rows, rs, &entry.columns);
        } else if (failed) {
            if (isKnown) ForgetIfReplanned(sql);
            Finish(failed, rows, rs, nullptr);
        } else {
            Finish(failed, rows, rs, isKnown ? &knownColumns : nullptr);
            if (isKnown && !known->second.columns) known->second.columns = knownColumns;
        }
        for (std::size_t i = 0; i < after.size(); ++i)
            KeepReadAhead(std::move(after[i]), afterRows[i]);
        reservations.Keep();
    }

    // The reservations that go in one round trip, after its statement: their reads sent, their
    // answers read in order (the first failure where the statement ran names the round trip's
    // failure), and their identities kept once the round trip has succeeded.
    class Reservations {
    public:
        Reservations(PgBackend& owner, std::vector<Reserving> asked)
            : m_owner(owner), m_asked(std::move(asked)), m_rows(m_asked.size(), nullptr) {
            for (const Reserving& r : m_asked) m_reads.push_back(owner.ReservationRead(r));
        }
        ~Reservations() {
            for (PGresult* r : m_rows) PQclear(r);
        }
        Reservations(const Reservations&) = delete;
        Reservations& operator=(const Reservations&) = delete;

        bool None() const { return m_asked.empty(); }
        void Send(PipelineExchange& exchange, bool failedTransaction) {
            m_preparedNow = m_owner.SendQueued(exchange, m_reads, failedTransaction);
        }
        void Read(PipelineExchange& exchange, bool ran, const std::string*& failedStatement) {
            for (std::size_t i = 0; i < m_reads.size(); ++i) {
                if (!m_preparedNow[i].empty() && exchange.Read())
                    m_owner.m_prepared[m_reads[i].sql].name = m_preparedNow[i];
                if (!exchange.ReadLast(&m_rows[i], nullptr) && ran && failedStatement == nullptr)
                    failedStatement = &m_reads[i].sql;
            }
        }
        void Keep() {
            for (std::size_t i = 0; i < m_asked.size(); ++i)
                m_owner.KeepReserved(m_asked[i], m_rows[i]);
        }

    private:
        PgBackend& m_owner;
        std::vector<Reserving> m_asked;
        std::vector<Queued> m_reads;
        std::vector<std::string> m_preparedNow;
        std::vector<PGresult*> m_rows;
    };

    // The rows of a read that went after a statement, kept for the query that asks for them.
    void KeepReadAhead(Queued read, PGresult* rows) {
        auto rs = std::make_unique<ResultSet>();
        const auto prepared = m_prepared.find(read.sql);
        if (rows)
            Fill(rows, *rs, prepared != m_prepared.end() ? &prepared->second.columns : nullptr);
        m_readsAhead.push_back(ReadAhead{std::move(read), std::move(rs)});
    }

    // A prepared statement whose tables another connection changed fails where its result's
    // columns would change: it is prepared anew at its next use.
    bool ForgetIfReplanned(const std::string& sql) {
        if (PQstatus(m_conn) != CONNECTION_OK) return false;  // Reconnect forgets them all
        const std::string message = PQerrorMessage(m_conn);
        if (message.find("cached plan must not change result type") == std::string::npos)
            return false;
        m_prepared.erase(sql);  // its name stays taken on the server till the next DEALLOCATE ALL
        return true;
    }

    // One round trip in libpq's pipeline mode: what was sent is read back in order; the first
    // failure is kept, and the mode is left on every path.
    class PipelineExchange {
    public:
        explicit PipelineExchange(PgBackend& owner) : m_owner(owner), m_conn(owner.m_conn) {
            if (!PQenterPipelineMode(m_conn)) m_owner.Throw(nullptr);
        }
        ~PipelineExchange() {
            PQclear(m_failed);
            if (PQexitPipelineMode(m_conn)) return;
            // Left early: whatever is still to come, up to the end of the round trip.
            if (!m_synced && !PQpipelineSync(m_conn)) return;
            for (int guard = 0; guard < 10000; ++guard) {
                PGresult* res = PQgetResult(m_conn);
                if (res == nullptr) {
                    if (PQexitPipelineMode(m_conn) || PQstatus(m_conn) != CONNECTION_OK) return;
                    continue;
                }
                const bool end = PQresultStatus(res) == PGRES_PIPELINE_SYNC;
                PQclear(res);
                if (end && PQexitPipelineMode(m_conn)) return;
            }
        }
        PipelineExchange(const PipelineExchange&) = delete;
        PipelineExchange& operator=(const PipelineExchange&) = delete;

        void Send(const std::string& sql) {
            if (!PQsendQueryParams(m_conn, sql.c_str(), 0, nullptr, nullptr, nullptr, nullptr, 0))
                Fail();
        }
        [[noreturn]] void Fail() { m_owner.Throw(nullptr); }
        void Sync() {
            if (!PQpipelineSync(m_conn)) Fail();
            m_synced = true;
        }
        // Reads the results of one statement; whether it succeeded.
        bool Read() { return ReadLast(nullptr, nullptr); }
        // The same for the last statement: its rows go to `rows` (to be cleared by the caller),
        // its count to `changed`.
        bool ReadLast(PGresult** rows, long* changed) {
            bool ok = true;
            while (PGresult* res = PQgetResult(m_conn)) {
                const ExecStatusType st = PQresultStatus(res);
                if (st == PGRES_FATAL_ERROR || st == PGRES_BAD_RESPONSE ||
                    st == PGRES_NONFATAL_ERROR) {
                    ok = false;
                    if (!m_failed) {
                        m_failed = res;
                        continue;
                    }
                } else if (st == PGRES_PIPELINE_ABORTED) {
                    ok = false;
                } else {
                    if (changed) {
                        const char* n = PQcmdTuples(res);
                        *changed = n && *n ? std::atol(n) : 0;
                    }
                    if (st == PGRES_TUPLES_OK && rows && !*rows) {
                        *rows = res;
                        continue;
                    }
                }
                PQclear(res);
            }
            if (PQstatus(m_conn) != CONNECTION_OK) ok = false;
            return ok;
        }
        // Reads the round trip's end and leaves the mode; the first failure, to be thrown (and
        // cleared) by the caller, or null.
        PGresult* End() {
            PGresult* res = PQgetResult(m_conn);
            const bool synced = res && PQresultStatus(res) == PGRES_PIPELINE_SYNC;
            PQclear(res);
            if (synced && PQexitPipelineMode(m_conn)) m_synced = false;
            PGresult* failed = m_failed;
            m_failed = nullptr;
            if (!synced && !failed) failed = PQmakeEmptyPGresult(m_conn, PGRES_FATAL_ERROR);
            return failed;
        }

    private:
        PgBackend& m_owner;
        PGconn* m_conn;
        PGresult* m_failed = nullptr;
        bool m_synced = false;
    };

    // The table of an INSERT statement as it is written ("INSERT INTO name ..."), or empty;
    // `nameEnd`: where its name ends.
    static std::string InsertTable(const std::string& sql, std::size_t* nameEnd = nullptr) {
        std::size_t at = sql.find_first_not_of(" \t\r\n");
        if (at == std::string::npos) return {};
        auto word = [&](const char* expected) {
            const std::size_t length = std::strlen(expected);
            if (sql.size() < at + length) return false;
            for (std::size_t i = 0; i < length; ++i)
                if (std::tolower(static_cast<unsigned char>(sql[at + i])) != expected[i])
                    return false;
            at = sql.find_first_not_of(" \t\r\n", at + length);
            return at != std::string::npos;
        };
        if (!word("insert") || !word("into")) return {};
        std::size_t end = at;
        if (sql[at] == '"') {
            end = sql.find('"', at + 1);
            while (end != std::string::npos && end + 1 < sql.size() && sql[end + 1] == '"')
                end = sql.find('"', end + 2);
            if (end == std::string::npos) return {};
            ++end;
        } else {
            while (end < sql.size() && (std::isalnum(static_cast<unsigned char>(sql[end])) ||
                                        sql[end] == '_' || sql[end] == '.'))
                ++end;
        }
        if (nameEnd != nullptr) *nameEnd = end;
        return sql.substr(at, end - at);
    }

    // "INSERT INTO t (a, b) VALUES (x, y)" with its identity column given as the value after its
    // `values` bound ones: "INSERT INTO t ("id",a, b) OVERRIDING SYSTEM VALUE VALUES ($n,x, y)".
    // Empty for any other shape (rows of a select, several rows, a clause after the values, a
    // literal, the identity named already).
    static std::string InsertWithIdentityText(const std::string& sql, const std::string& column,
                                              std::size_t values) {
        constexpr const char* kSpace = " \t\r\n";
        std::size_t tableEnd = 0;
        if (InsertTable(sql, &tableEnd).empty()) return {};
        const std::size_t open = sql.find_first_not_of(kSpace, tableEnd);
        if (open == std::string::npos || sql[open] != '(') return {};
        const std::size_t close = sql.find(')', open);
        if (close == std::string::npos) return {};
        const std::string columns = sql.substr(open + 1, close - open - 1);
        if (columns.find_first_not_of(kSpace) == std::string::npos ||
            columns.find_first_of("('\"") != std::string::npos)
            return {};
        for (std::size_t from = 0; from <= columns.size();) {
            std::size_t comma = columns.find(',', from);
            if (comma == std::string::npos) comma = columns.size();
            const std::size_t first = columns.find_first_not_of(kSpace, from);
            const std::size_t last = columns.find_last_not_of(kSpace, comma - 1);
            if (first < comma && last != std::string::npos && last >= first &&
                last - first + 1 == column.size() &&
                strncasecmp(columns.c_str() + first, column.c_str(), column.size()) == 0)
                return {};
            from = comma + 1;
        }
        std::size_t at = sql.find_first_not_of(kSpace, close + 1);
        if (at == std::string::npos || strncasecmp(sql.c_str() + at, "VALUES", 6) != 0) return {};
        at = sql.find_first_not_of(kSpace, at + 6);
        const std::size_t end = sql.find_last_not_of(" \t\r\n;");
        if (at == std::string::npos || sql[at] != '(' || end <= at || sql[end] != ')') return {};
        int depth = 0;
        for (std::size_t i = at; i <= end; ++i) {
            if (sql[i] == '\'' || sql[i] == '"') return {};
            if (sql[i] == '(') {
                ++depth;
            } else if (sql[i] == ')' && --depth == 0 && i != end) {
                return {};  // a second row
            }
        }
        if (depth != 0) return {};
        std::string text = sql.substr(0, open + 1) + QuotedName(column) + ",";
        text += sql.substr(open + 1, close - open);
        text += " OVERRIDING SYSTEM VALUE VALUES ($" + std::to_string(values + 1) + ",";
        text += sql.substr(at + 1, end - at);
        return text;
    }

    // The declared type of a table column, from the catalogue (cached per connection).
    std::string ColumnType(Oid table, int column) {
        auto key = std::make_pair(table, column);
        auto it = m_columnTypes.find(key);
        if (it != m_columnTypes.end()) return it->second;
        std::string sql =
            "SELECT a.attnum, t.typname FROM pg_attribute a JOIN pg_type t ON t.oid = a.atttypid "
            "WHERE a.attnum > 0 AND a.attrelid = " +
            std::to_string(table);
        CountRoundTrip();
        PGresult* res = PQexec(m_conn, sql.c_str());
        if (PQresultStatus(res) == PGRES_TUPLES_OK) {
            for (int r = 0; r < PQntuples(res); ++r)
                m_columnTypes[{table, std::atoi(PQgetvalue(res, r, 0))}] = PQgetvalue(res, r, 1);
        }
        PQclear(res);
        return m_columnTypes[key];
    }

    void Fill(PGresult* res, ResultSet& rs, std::shared_ptr<const ResultColumns>* kept = nullptr) {
        const int cols = PQnfields(res);
        if (kept && *kept && (*kept)->names.size() == static_cast<std::size_t>(cols)) {
            rs.columns = *kept;
        } else {
            rs.columns = DescribeColumns(res);
            if (kept) *kept = rs.columns;
        }
        const std::vector<ColumnKind>& kinds = rs.columns->kinds;
        FillRows(res, rs, kinds);
    }

    // A numeric column's declared decimals, from its type modifier ((precision << 16 | scale) + 4);
    // -1 for another type or a numeric without them.
    static int NumericScale(PGresult* res, int column) {
        constexpr Oid kNumeric = 1700;
        if (PQftype(res, column) != kNumeric) return -1;
        const int mod = PQfmod(res, column);
        return mod < 4 ? -1 : (mod - 4) & 0xffff;
    }

    std::shared_ptr<const ResultColumns> DescribeColumns(PGresult* res) {
        const int cols = PQnfields(res);
        auto columns = std::make_shared<ResultColumns>();
        std::vector<ColumnKind>& kinds = columns->kinds;
        for (int c = 0; c < cols; ++c) {
            std::string name = PQfname(res, c);
            Oid table = PQftable(res, c);
            int column = PQftablecol(res, c);
            std::string type;
            ColumnKind kind;
            if (table != InvalidOid && column > 0) {
                type = SqlServerNameOfPgType(ColumnType(table, column));
                kind = KindOfSqlServerType(type);
                if (kind == ColumnKind::Auto) kind = KindOfOid(PQftype(res, c));
            } else {
                kind = IsDateFunctionColumn(name) ? ColumnKind::Date : KindOfOid(PQftype(res, c));
            }
            columns->names.push_back(CString::FromUtf8(name));
            columns->types.push_back(CString::FromUtf8(type));
            kinds.push_back(kind);
            columns->scales.push_back(NumericScale(res, c));
        }
        return columns;
    }

    static void FillRows(PGresult* res, ResultSet& rs, const std::vector<ColumnKind>& kinds) {
        const int cols = PQnfields(res);
        const int rows = PQntuples(res);
        rs.rows.reserve(static_cast<size_t>(rows));
        for (int r = 0; r < rows; ++r) {
            std::vector<CComVariant> row;
            row.reserve(static_cast<size_t>(cols));
            for (int c = 0; c < cols; ++c) {
                if (PQgetisnull(res, r, c)) {
                    row.push_back(CComVariant::Null());
                    continue;
                }
                const char* v = PQgetvalue(res, r, c);
                switch (kinds[static_cast<size_t>(c)]) {
                    case ColumnKind::Date:
                        row.push_back(CComVariant::FromDate(std::strtod(v, nullptr) + 2.0));
                        break;
                    case ColumnKind::Bool:
                        row.push_back(
                            CComVariant(v[0] == 't' || (v[0] != 'f' && std::atoll(v) != 0)));
                        break;
                    case ColumnKind::I2:
                        row.push_back(CComVariant(static_cast<short>(std::atoi(v))));
                        break;
                    case ColumnKind::I4:
                        row.push_back(CComVariant(static_cast<int>(std::atoll(v))));
                        break;
                    case ColumnKind::I8:
                        row.push_back(CComVariant(static_cast<long long>(std::atoll(v))));
                        break;
                    case ColumnKind::R4:
                        row.push_back(CComVariant(std::strtof(v, nullptr)));
                        break;
                    case ColumnKind::R8:
                        row.push_back(CComVariant(std::strtod(v, nullptr)));
                        break;
                    case ColumnKind::Auto: {
                        long long n = std::atoll(v);
                        if (n >= INT32_MIN && n <= INT32_MAX)
                            row.push_back(CComVariant(static_cast<int>(n)));
                        else
                            row.push_back(CComVariant(n));
                        break;
                    }
                    case ColumnKind::Text:
                        row.push_back(CComVariant(CString::FromUtf8(
                            std::string_view(v, static_cast<size_t>(PQgetlength(res, r, c))))));
                        break;
                }
            }
            rs.rows.push_back(std::move(row));
        }
    }

    // A client's own texts beyond this many start the prepared statements anew.
    static constexpr std::size_t kKept = 512;
    inline static const std::string kBegin = "BEGIN";
    inline static const std::string kCommit = "COMMIT";
    // How long a commit that notifies waits for the notification queue's lock.
    static constexpr std::chrono::milliseconds kNotifyLockWait{10000};
    inline static const std::string kWaitForNotifyLock = "SET LOCAL lock_timeout = 10000";

    struct Prepared {
        std::string name;
        std::shared_ptr<const ResultColumns> columns;  // once a result has had them
    };

    PGconn* m_conn = nullptr;
    std::map<std::pair<Oid, int>, std::string> m_columnTypes;
    // The statements prepared on this connection, by their text.
    std::unordered_map<std::string, Prepared> m_prepared;
    std::uint64_t m_lastName = 0;
    // Names were forgotten that the server still holds: it is told at the next chance.
    bool m_deallocate = false;
    // Statements that go with the next one (the begin first when one waits).
    std::vector<Queued> m_queued;
    // The reads to send after the next statement, and the rows of those sent, in order.
    std::vector<Queued> m_readsAfterNext;
    std::deque<ReadAhead> m_readsAhead;
    // A BEGIN was sent and neither a commit nor a rollback yet.
    bool m_begun = false;
    // A NOTIFY was sent or queued since the transaction began.
    bool m_notifies = false;
    const bool m_keepSession;
    // The session's lock_timeout is shorter than a commit's wait for the notification lock.
    const bool m_shortLockWait;
    // What the catalogue said of a table's identity (TableKey): its column (empty: none) and,
    // once a reservation asked for it, its sequence.
    struct Identity {
        std::string column;
        std::string sequence;
    };
    std::map<std::string, Identity> m_identities;
    // Inserts as they go with a reserved identity, by their text (empty: another shape).
    std::unordered_map<std::string, std::string> m_insertsWithIdentity;
    // Identities to reserve with the next statement; those reserved in the transaction and not
    // yet assigned, by table (TableKey); those assigned, by table and owner; each ascending.
    std::vector<Reserving> m_reserveAfterNext;
    std::map<std::string, std::deque<long long>> m_reserved;
    std::map<std::pair<std::string, long long>, std::deque<long long>> m_assigned;
    std::uint64_t m_roundTrips = 0;
    // Every connection's, for the process's monitoring.
    inline static std::atomic<std::uint64_t> s_roundTrips{0};

    void CountRoundTrip() {
        ++m_roundTrips;
        s_roundTrips.fetch_add(1, std::memory_order_relaxed);
    }
};

}  // namespace

std::uint64_t PostgresRoundTrips() {
    return PgBackend::RoundTripsOfProcess();
}

std::unique_ptr<Backend> OpenPostgres(const std::map<std::string, std::string>& params,
                                      const ConnectionOptions& options) {
    return std::make_unique<PgBackend>(params, options);
}

}  // namespace tessaron::db_detail
