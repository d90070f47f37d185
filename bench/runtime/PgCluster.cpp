/*
 * Connects to a named PostgreSQL cluster or starts one in a temporary folder; a non-empty m_folder
 * marks the latter, which the destructor stops and deletes. The constructor settles host, port and
 * account, from which Libpq builds the string for this class's own connections and Admin the one
 * handed to callers. It also creates the table Limit inserts into and finds out whether statements
 * can be counted. Count gives totals since the last Reset, so call Reset before the work to be
 * measured.
 */
#include "bench/runtime/PgCluster.h"

#include <libpq-fe.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <stdexcept>
#include <thread>
#include <vector>

#include "platform/db/ConnectionString.h"
#include "platform/net/testing/LoopbackPort.h"

namespace tessaron::bench {
namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

struct PgConnDeleter {
    void operator()(PGconn* c) const { PQfinish(c); }
};
using PgConn = std::unique_ptr<PGconn, PgConnDeleter>;

PgConn Connect(const std::string& conninfo) {
    PgConn c(PQconnectdb(conninfo.c_str()));
    // A failed connection still comes back as an object with an error status, and null means out
    // of memory; the owner frees it when this throws.
    if (!c || PQstatus(c.get()) != CONNECTION_OK)
        throw std::runtime_error("PostgreSQL: " +
                                 std::string(c ? PQerrorMessage(c.get()) : "out of memory"));
    return c;
}

// Runs `sql`; throws with the database's message unless `mayFail`.
void Exec(PGconn* c, const std::string& sql, bool mayFail = false) {
    PGresult* res = PQexec(c, sql.c_str());
    const ExecStatusType st = PQresultStatus(res);
    // Copied before PQclear, which frees the result and its message.
    const std::string message = PQresultErrorMessage(res);
    PQclear(res);
    if (!mayFail && st != PGRES_COMMAND_OK && st != PGRES_TUPLES_OK)
        throw std::runtime_error("PostgreSQL: " + sql + ": " + message);
}

std::string NewestBin() {
    std::string best;
    std::error_code ec;
    // With ec, a missing directory gives no entries instead of an exception, and the caller gets
    // an empty string.
    for (const auto& entry : fs::directory_iterator("/usr/lib/postgresql", ec)) {
        const std::string bin = entry.path().string() + "/bin";
        if (fs::exists(bin + "/initdb") && fs::exists(bin + "/pg_ctl") && bin > best) best = bin;
    }
    return best;
}

// A command of the cluster's tools, as the postgres account when run by root; its exit status.
int RunTool(const std::string& command) {
    // initdb and pg_ctl refuse to run as root.
    const std::string line = (geteuid() == 0 ? "runuser -u postgres -- " : "") + command;
    return std::system(line.c_str());
}

}  // namespace

PgCluster::PgCluster(const std::string& named) {
    if (!named.empty()) {
        auto params = ParseConnectionString(named);
        auto take = [&](std::initializer_list<const char*> keys, std::string& into) {
            // A key that is absent leaves the member's default; when both spellings are present,
            // the later one in the list wins.
            for (const char* key : keys)
                if (params.count(key)) into = params[key];
        };
        take({"server", "host"}, m_host);
        take({"port"}, m_port);
        take({"uid", "user id"}, m_user);
        take({"pwd", "password"}, m_password);
    } else {
        m_bin = NewestBin();
        if (m_bin.empty()) throw std::runtime_error("PostgreSQL is not installed");
        char tmpl[] = "/tmp/tessaron-bench-pg-XXXXXX";
        if (!mkdtemp(tmpl)) throw std::runtime_error("cannot make the cluster's folder");
        m_folder = tmpl;
        chmod(m_folder.c_str(), 0755);
        if (geteuid() == 0) {
            const passwd* pw = getpwnam("postgres");
            if (pw == nullptr || chown(m_folder.c_str(), pw->pw_uid, pw->pw_gid) != 0)
                throw std::runtime_error("cannot hand the cluster's folder to postgres");
        }
        if (RunTool(m_bin + "/initdb -D " + m_folder + "/data -A trust -U postgres -E UTF8 " +
                    "--locale=C > " + m_folder + "/initdb.log 2>&1") != 0)
            throw std::runtime_error("initdb failed (see " + m_folder + "/initdb.log)");
        bool started = false;
        // A port found free can be taken before the server binds it, so each attempt asks for one
        // again.
        for (int attempt = 0; attempt < 5 && !started; ++attempt) {
            m_port = std::to_string(tessaron::testing::FreeLoopbackPort());
            // The default durability; the statements counted (also those triggers run).
            const std::string options = "-p " + m_port + " -c listen_addresses=127.0.0.1 -k " +
                                        m_folder + " -c max_connections=300" +
                                        " -c shared_preload_libraries=pg_stat_statements" +
                                        " -c pg_stat_statements.track=all";
            // The single quotes keep the options one shell argument, and -w waits for the start to
            // finish, so the connection below finds a running server.
            started = RunTool(m_bin + "/pg_ctl -D " + m_folder + "/data -l " + m_folder +
                              "/log -w -o '" + options + "' start > /dev/null 2>&1") == 0;
        }
        if (!started) throw std::runtime_error("pg_ctl could not start (see " + m_folder + "/log)");
    }
    const PgConn admin = Connect(Libpq("postgres"));
    // Its result is ignored, since the query below decides: it fails when the extension is absent
    // or its library was not loaded at server start.
    PGresult* res = PQexec(admin.get(), "CREATE EXTENSION IF NOT EXISTS pg_stat_statements");
    PQclear(res);
    res = PQexec(admin.get(), "SELECT count(*) FROM pg_stat_statements");
    m_counting = PQresultStatus(res) == PGRES_TUPLES_OK;
    PQclear(res);
    NewDatabase("bench_limit");
    const PgConn limit = Connect(Libpq("bench_limit"));
    Exec(limit.get(), "CREATE TABLE limit_rows (n bigint, account varchar(50))");
}

PgCluster::~PgCluster() {
    if (m_folder.empty()) return;
    // Fast mode ends open sessions instead of waiting for them; the server must be down before its
    // files go.
    RunTool(m_bin + "/pg_ctl -D " + m_folder + "/data -m fast -w stop > /dev/null 2>&1");
    std::error_code ec;
    fs::remove_all(m_folder, ec);
}

std::string PgCluster::Libpq(const std::string& database) const {
    std::string info = "host=" + m_host + " user=" + m_user + " dbname=" + database;
    if (!m_port.empty()) info += " port=" + m_port;
    if (!m_password.empty()) info += " password=" + m_password;
    return info;
}

std::string PgCluster::Admin(const std::string& database) const {
    std::vector<std::pair<std::string, std::string>> params = {
        {"Driver", "PostgreSQL"}, {"Server", m_host}, {"Database", database}, {"Uid", m_user}};
    if (!m_port.empty()) params.emplace_back("Port", m_port);
    if (!m_password.empty()) params.emplace_back("Pwd", m_password);
    return BuildConnectionString(params);
}

// The name goes into the SQL unquoted, where PostgreSQL folds it to lower case, but Admin and
// Count use it as given, so pass a plain lower-case identifier.
std::string PgCluster::NewDatabase(const std::string& name) {
    const PgConn admin = Connect(Libpq("postgres"));
    Exec(admin.get(), "SET client_min_messages = warning");  // no notice of a database not there
    // FORCE ends sessions still connected to the database, which would otherwise make the drop
    // fail.
    Exec(admin.get(), "DROP DATABASE IF EXISTS " + name + " WITH (FORCE)");
    // template0 accepts an encoding and locale that differ from template1's.
    Exec(admin.get(), "CREATE DATABASE " + name +
                          " TEMPLATE template0 ENCODING 'UTF8' LC_COLLATE 'C' LC_CTYPE 'C'");
    return Admin(name);
}

double PgCluster::Limit(int connections, double seconds) {
    std::vector<PgConn> conns;
    for (int i = 0; i < connections; ++i) {
        conns.push_back(Connect(Libpq("bench_limit")));
        // A prepared statement belongs to its session, so each connection prepares its own; a
        // failure here shows at the first execution.
        PGresult* res =
            PQprepare(conns.back().get(), "row",
                      "INSERT INTO limit_rows (n, account) VALUES ($1, 'bench')", 1, nullptr);
        PQclear(res);
    }
    std::atomic<long> done{0};
    std::atomic<bool> failed{false};
    const auto start = Clock::now();
    const auto deadline =
        start + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(seconds));
    std::vector<std::thread> threads;
    for (int i = 0; i < connections; ++i) {
        threads.emplace_back([&, c = conns[static_cast<std::size_t>(i)].get()] {
            long n = 0;
            while (Clock::now() < deadline && !failed) {
                const std::string value = std::to_string(++n);
                const char* values[] = {value.c_str()};
                PGresult* res = PQexecPrepared(c, "row", 1, values, nullptr, nullptr, 0);
                if (PQresultStatus(res) != PGRES_COMMAND_OK) failed = true;
                PQclear(res);
                done.fetch_add(1, std::memory_order_relaxed);
            }
        });
    }
    for (auto& t : threads) t.join();
    if (failed) throw std::runtime_error("PostgreSQL: the limit's insert failed");
    // Inserts begun before the deadline still finish and count, so the time runs to the last join:
    // 40000 inserts in 2.5 s give 16000 per second, not the 20000 that a nominal 2 s would.
    const double elapsed = std::chrono::duration<double>(Clock::now() - start).count();
    return static_cast<double>(done.load()) / elapsed;
}

PgCluster::Statements PgCluster::Count(const std::string& database) {
    Statements s;
    if (!m_counting) return s;
    const PgConn admin = Connect(Libpq("postgres"));
    const char* values[] = {database.c_str()};
    // Ten transactions of BEGIN, one INSERT and COMMIT, where each INSERT's trigger runs two
    // statements, give sent 30, nested 20 and transactionControl 10, as COMMIT is not in the
    // pattern. The coalesce turns an empty sum into 0.
    PGresult* res = PQexecParams(
        admin.get(),
        "SELECT coalesce(sum(calls) FILTER (WHERE toplevel), 0)::float8,"
        " coalesce(sum(calls) FILTER (WHERE NOT toplevel), 0)::float8,"
        " coalesce(sum(calls) FILTER (WHERE toplevel AND query ~* "
        "'^\\s*(begin|savepoint|release)'),"
        " 0)::float8"
        " FROM pg_stat_statements s JOIN pg_database d ON d.oid = s.dbid WHERE d.datname = $1",
        1, nullptr, values, nullptr, nullptr, 0);
    if (PQresultStatus(res) == PGRES_TUPLES_OK && PQntuples(res) == 1) {
        s.sent = std::atof(PQgetvalue(res, 0, 0));
        s.nested = std::atof(PQgetvalue(res, 0, 1));
        s.transactionControl = std::atof(PQgetvalue(res, 0, 2));
    }
    PQclear(res);
    return s;
}

void PgCluster::Reset() {
    if (!m_counting) return;
    const PgConn admin = Connect(Libpq("postgres"));
    // Without arguments this clears the counts of the whole cluster, not of one database. A
    // refusal is ignored, and the old counts then go on growing.
    Exec(admin.get(), "SELECT pg_stat_statements_reset()", true);
}

}  // namespace tessaron::bench
