// bench_db: the database layer next to the raw library API doing the same work, on SQLite and on
// a throwaway PostgreSQL cluster (skipped with a note when PostgreSQL is not installed). Each
// round runs the layer (A) and the raw API (B) for the same time, one after the other, the order
// alternating by round; the figure is the layer's time per operation over the raw time in that
// round, min and median over the rounds. The operations: a single-row insert and its commit,
// with fsync at the commit (SQLite WAL, synchronous=FULL, as the server runs) and without it
// (synchronous=OFF), and a point select.
//
// The PostgreSQL test cluster runs with fsync=off: its commits are NOT durable, so its
// insert+commit figures show the layer's cost over libpq, not the cost of a durable commit.
//
//   bench_db [--rounds N] [--seconds S]   (S: per side and round)
#include <libpq-fe.h>
#include <sqlite3.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "bench/Figures.h"
#include "platform/db/Database.h"
#include "platform/db/testing/TestDatabases.h"

namespace {

using tessaron::Connection;
using tessaron::DbBackend;
using tessaron::Recordset;
using Clock = std::chrono::steady_clock;

constexpr int kRows = 1000;  // rows present for the point selects
constexpr const char16_t* kCreate =
    u"CREATE TABLE bench (id int IDENTITY(1,1) PRIMARY KEY, name nvarchar(50) NULL, qty int NULL)";

struct Options {
    int rounds = 5;
    double seconds = 0.5;
};

void Fill(Connection& c) {
    c.Execute(kCreate);
    c.BeginTrans();
    for (int i = 0; i < kRows; ++i)
        c.Execute(CString(u"INSERT INTO bench (name, qty) VALUES (N'row") +
                  CString::FromUtf8(std::to_string(i)) + u"', 1)");
    c.CommitTrans();
}

std::string SqlitePath(const CString& connectionString) {
    const std::string s = connectionString.ToUtf8();
    return s.substr(s.find("Database=") + 9);
}

void SqliteExec(sqlite3* db, const char* sql) {
    char* error = nullptr;
    if (sqlite3_exec(db, sql, nullptr, nullptr, &error) != SQLITE_OK) {
        std::fprintf(stderr, "sqlite: %s: %s\n", sql, error ? error : "?");
        std::exit(1);
    }
}

void PgExec(PGconn* c, const char* sql) {
    PGresult* r = PQexec(c, sql);
    const ExecStatusType status = PQresultStatus(r);
    if (status != PGRES_COMMAND_OK && status != PGRES_TUPLES_OK) {
        std::fprintf(stderr, "postgresql: %s: %s\n", sql, PQerrorMessage(c));
        std::exit(1);
    }
    PQclear(r);
}

// Microseconds per call of `op` over `seconds` (at least a few calls).
double TimePerOp(const std::function<void()>& op, double seconds) {
    long n = 0;
    const auto start = Clock::now();
    const auto end =
        start + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(seconds));
    do {
        op();
        ++n;
    } while (n < 3 || Clock::now() < end);
    return std::chrono::duration<double, std::micro>(Clock::now() - start).count() /
           static_cast<double>(n);
}

using tessaron::bench::Median;
using tessaron::bench::Min;

// Layer (A) and raw (B), interleaved by round.
void Compare(const char* name, const std::function<void()>& layer, const std::function<void()>& raw,
             const Options& o) {
    std::vector<double> a, b, ratio;
    for (int round = 0; round < o.rounds; ++round) {
        double ta, tb;
        if (round % 2 == 0) {
            ta = TimePerOp(layer, o.seconds);
            tb = TimePerOp(raw, o.seconds);
        } else {
            tb = TimePerOp(raw, o.seconds);
            ta = TimePerOp(layer, o.seconds);
        }
        a.push_back(ta);
        b.push_back(tb);
        ratio.push_back(ta / tb);
    }
    std::printf("%-44s layer %9.1f us  raw %9.1f us (medians)  layer/raw min %.2f median %.2f\n",
                name, Median(a), Median(b), Min(ratio), Median(ratio));
    std::fflush(stdout);
}

void LayerInsert(Connection& c) {
    c.BeginTrans();
    c.Execute(u"INSERT INTO bench (name, qty) VALUES (N'new', 5)");
    c.CommitTrans();
}

void LayerSelect(Connection& c) {
    Recordset rs;
    rs.Open(u"SELECT id, name, qty FROM bench WHERE id = 417", c);
    CComVariant name = rs.GetValue(u"name");
    CComVariant qty = rs.GetValue(2L);
    if (name.vt != VT_BSTR || qty.vt != VT_I4) std::exit(1);
}

void RunSqlite(const Options& o) {
    tessaron::testing::TempDatabase layerDb(DbBackend::SQLite), rawDb(DbBackend::SQLite);
    Connection layer;
    layer.Open(layerDb.ConnectionString());
    Fill(layer);
    {
        Connection c;  // the raw side gets the same table and rows
        c.Open(rawDb.ConnectionString());
        Fill(c);
    }
    sqlite3* raw = nullptr;
    if (sqlite3_open(SqlitePath(rawDb.ConnectionString()).c_str(), &raw) != SQLITE_OK) std::exit(1);
    // What the layer sets on every connection it opens.
    SqliteExec(raw, "PRAGMA journal_mode=WAL; PRAGMA synchronous=FULL; PRAGMA foreign_keys=ON");
    sqlite3_busy_timeout(raw, 10000);
    auto rawInsert = [raw] {
        SqliteExec(raw, "BEGIN");
        sqlite3_stmt* st = nullptr;
        sqlite3_prepare_v2(raw, "INSERT INTO bench (name, qty) VALUES ('new', 5)", -1, &st,
                           nullptr);
        if (sqlite3_step(st) != SQLITE_DONE) std::exit(1);
        sqlite3_finalize(st);
        SqliteExec(raw, "COMMIT");
    };
    std::printf("SQLite %s\n", sqlite3_libversion());
    Compare(
        "insert+commit, fsync at commit (FULL)", [&] { LayerInsert(layer); }, rawInsert, o);
    layer.Execute(u"PRAGMA synchronous=OFF");
    SqliteExec(raw, "PRAGMA synchronous=OFF");
    Compare(
        "insert+commit, no fsync (synchronous=OFF)", [&] { LayerInsert(layer); }, rawInsert, o);
    Compare(
        "point select", [&] { LayerSelect(layer); },
        [raw] {
            sqlite3_stmt* st = nullptr;
            sqlite3_prepare_v2(raw, "SELECT id, name, qty FROM bench WHERE id = 417", -1, &st,
                               nullptr);
            if (sqlite3_step(st) != SQLITE_ROW) std::exit(1);
            std::string name(reinterpret_cast<const char*>(sqlite3_column_text(st, 1)));
            if (name.empty() || sqlite3_column_int(st, 2) != 1) std::exit(1);
            sqlite3_finalize(st);
        },
        o);
    sqlite3_close(raw);
}

void RunPostgres(const Options& o) {
    if (!tessaron::testing::PgAvailable()) {
        std::printf("PostgreSQL skipped: %s\n", tessaron::testing::PgSkipReason().c_str());
        return;
    }
    {
        tessaron::testing::TempDatabase layerDb(DbBackend::PostgreSQL),
            rawDb(DbBackend::PostgreSQL);
        Connection layer;
        layer.Open(layerDb.ConnectionString());
        Fill(layer);
        {
            Connection c;
            c.Open(rawDb.ConnectionString());
            Fill(c);
        }
        const std::string cs = rawDb.ConnectionString().ToUtf8();
        auto get = [&](const std::string& key) {
            const std::size_t a = cs.find(key + "=") + key.size() + 1;
            return cs.substr(a, cs.find(';', a) - a);
        };
        const std::string conninfo =
            "host=127.0.0.1 port=" + get("Port") + " dbname=" + get("Database") + " user=postgres";
        PGconn* raw = PQconnectdb(conninfo.c_str());
        if (PQstatus(raw) != CONNECTION_OK) {
            std::printf("PostgreSQL skipped: %s\n", PQerrorMessage(raw));
            PQfinish(raw);
            return;
        }
        std::printf("PostgreSQL %d (test cluster with fsync=off: its commits are not durable)\n",
                    PQserverVersion(raw));
        Compare(
            "insert+commit (not durable: fsync=off)", [&] { LayerInsert(layer); },
            [raw] {
                PgExec(raw, "BEGIN");
                PgExec(raw, "INSERT INTO bench (name, qty) VALUES ('new', 5)");
                PgExec(raw, "COMMIT");
            },
            o);
        Compare(
            "point select", [&] { LayerSelect(layer); },
            [raw] {
                PGresult* r = PQexec(raw, "SELECT id, name, qty FROM bench WHERE id = 417");
                if (PQntuples(r) != 1) std::exit(1);
                std::string name = PQgetvalue(r, 0, 1);
                if (name.empty() || std::atoi(PQgetvalue(r, 0, 2)) != 1) std::exit(1);
                PQclear(r);
            },
            o);
        PQfinish(raw);
    }
    tessaron::testing::StopPgCluster();
}

}  // namespace

int main(int argc, char** argv) {
    Options o;
    for (int i = 1; i + 1 < argc; i += 2) {
        const std::string key = argv[i];
        if (key == "--rounds") {
            o.rounds = std::max(1, std::atoi(argv[i + 1]));
        } else if (key == "--seconds") {
            o.seconds = std::max(0.05, std::atof(argv[i + 1]));
        } else {
            std::fprintf(stderr, "usage: bench_db [--rounds N] [--seconds S]\n");
            return 2;
        }
    }
    std::printf(
        "database layer (A) next to the raw API (B), %d rounds of %.2f s per side, order "
        "alternating\n",
        o.rounds, o.seconds);
    RunSqlite(o);
    RunPostgres(o);
    return 0;
}
