// Single-row insert+commit and point select through the database layer and through the raw
// library API, on SQLite (WAL, synchronous=FULL on both sides) and on a throwaway PostgreSQL
// cluster (skipped with a note when PostgreSQL is not installed). The figure to watch is the
// layer's time over the raw time of the same operation.
#include <benchmark/benchmark.h>
#include <libpq-fe.h>
#include <sqlite3.h>

#include <cstdio>
#include <filesystem>
#include <memory>
#include <string>

#include "platform/db/Database.h"
#include "platform/db/testing/TestDatabases.h"

namespace {

using tessaron::Connection;
using tessaron::DbBackend;
using tessaron::Recordset;

constexpr int kRows = 1000;  // rows present for the point selects
constexpr const char16_t* kCreate = u"CREATE TABLE bench (id int IDENTITY(1,1) PRIMARY KEY, name nvarchar(50) NULL, qty int NULL)";

struct World {
  std::unique_ptr<tessaron::testing::TempDatabase> layerDb, rawDb;
  Connection layer;
  sqlite3* sqlite = nullptr;
  PGconn* pg = nullptr;
};

World g_sqlite, g_pg;
bool g_pgReady = false;

std::string SqlitePath(const CString& connectionString) {
  std::string s = connectionString.ToUtf8();
  return s.substr(s.find("Database=") + 9);
}

void Fill(Connection& c) {
  c.Execute(kCreate);
  c.BeginTrans();
  for (int i = 0; i < kRows; ++i)
    c.Execute(CString(u"INSERT INTO bench (name, qty) VALUES (N'row") + CString::FromUtf8(std::to_string(i)) + u"', 1)");
  c.CommitTrans();
}

void SetUpSqlite() {
  g_sqlite.layerDb = std::make_unique<tessaron::testing::TempDatabase>(DbBackend::SQLite);
  g_sqlite.rawDb = std::make_unique<tessaron::testing::TempDatabase>(DbBackend::SQLite);
  g_sqlite.layer.Open(g_sqlite.layerDb->ConnectionString());
  Fill(g_sqlite.layer);
  {
    Connection c;  // the raw side gets the same table and rows
    c.Open(g_sqlite.rawDb->ConnectionString());
    Fill(c);
  }
  sqlite3_open(SqlitePath(g_sqlite.rawDb->ConnectionString()).c_str(), &g_sqlite.sqlite);
  sqlite3_exec(g_sqlite.sqlite, "PRAGMA journal_mode=WAL; PRAGMA synchronous=FULL; PRAGMA foreign_keys=ON", nullptr,
               nullptr, nullptr);
  sqlite3_busy_timeout(g_sqlite.sqlite, 10000);
}

void SetUpPg() {
  if (!tessaron::testing::PgAvailable()) {
    std::fprintf(stderr, "PostgreSQL part skipped: %s\n", tessaron::testing::PgSkipReason().c_str());
    return;
  }
  g_pg.layerDb = std::make_unique<tessaron::testing::TempDatabase>(DbBackend::PostgreSQL);
  g_pg.layer.Open(g_pg.layerDb->ConnectionString());
  Fill(g_pg.layer);
  std::string cs = g_pg.layerDb->ConnectionString().ToUtf8();
  auto get = [&](const std::string& key) {
    size_t a = cs.find(key + "=") + key.size() + 1;
    return cs.substr(a, cs.find(';', a) - a);
  };
  std::string conninfo = "host=127.0.0.1 port=" + get("Port") + " dbname=" + get("Database") + " user=postgres";
  g_pg.pg = PQconnectdb(conninfo.c_str());
  g_pgReady = PQstatus(g_pg.pg) == CONNECTION_OK;
}

void PgExec(PGconn* c, const char* sql) { PQclear(PQexec(c, sql)); }

// --- insert + commit ------------------------------------------------------------------------
void LayerInsert(benchmark::State& state, World& w) {
  for (auto _ : state) {
    w.layer.BeginTrans();
    w.layer.Execute(u"INSERT INTO bench (name, qty) VALUES (N'new', 5)");
    w.layer.CommitTrans();
  }
}

void BM_SQLite_Layer_InsertCommit(benchmark::State& state) { LayerInsert(state, g_sqlite); }
void BM_SQLite_Raw_InsertCommit(benchmark::State& state) {
  for (auto _ : state) {
    sqlite3_exec(g_sqlite.sqlite, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr);
    sqlite3_stmt* st = nullptr;
    sqlite3_prepare_v2(g_sqlite.sqlite, "INSERT INTO bench (name, qty) VALUES ('new', 5)", -1, &st, nullptr);
    sqlite3_step(st);
    sqlite3_finalize(st);
    sqlite3_exec(g_sqlite.sqlite, "COMMIT", nullptr, nullptr, nullptr);
  }
}

void BM_PostgreSQL_Layer_InsertCommit(benchmark::State& state) {
  if (!g_pgReady) return state.SkipWithError("PostgreSQL not available");
  LayerInsert(state, g_pg);
}
void BM_PostgreSQL_Raw_InsertCommit(benchmark::State& state) {
  if (!g_pgReady) return state.SkipWithError("PostgreSQL not available");
  for (auto _ : state) {
    PgExec(g_pg.pg, "BEGIN");
    PgExec(g_pg.pg, "INSERT INTO bench (name, qty) VALUES ('new', 5)");
    PgExec(g_pg.pg, "COMMIT");
  }
}

// --- point select ---------------------------------------------------------------------------
void LayerSelect(benchmark::State& state, World& w) {
  for (auto _ : state) {
    Recordset rs;
    rs.Open(u"SELECT id, name, qty FROM bench WHERE id = 417", w.layer);
    CComVariant name = rs.GetValue(u"name");
    CComVariant qty = rs.GetValue(2L);
    benchmark::DoNotOptimize(name);
    benchmark::DoNotOptimize(qty);
  }
}

void BM_SQLite_Layer_PointSelect(benchmark::State& state) { LayerSelect(state, g_sqlite); }
void BM_SQLite_Raw_PointSelect(benchmark::State& state) {
  for (auto _ : state) {
    sqlite3_stmt* st = nullptr;
    sqlite3_prepare_v2(g_sqlite.sqlite, "SELECT id, name, qty FROM bench WHERE id = 417", -1, &st, nullptr);
    if (sqlite3_step(st) == SQLITE_ROW) {
      std::string name(reinterpret_cast<const char*>(sqlite3_column_text(st, 1)));
      int qty = sqlite3_column_int(st, 2);
      benchmark::DoNotOptimize(name);
      benchmark::DoNotOptimize(qty);
    }
    sqlite3_finalize(st);
  }
}

void BM_PostgreSQL_Layer_PointSelect(benchmark::State& state) {
  if (!g_pgReady) return state.SkipWithError("PostgreSQL not available");
  LayerSelect(state, g_pg);
}
void BM_PostgreSQL_Raw_PointSelect(benchmark::State& state) {
  if (!g_pgReady) return state.SkipWithError("PostgreSQL not available");
  for (auto _ : state) {
    PGresult* r = PQexec(g_pg.pg, "SELECT id, name, qty FROM bench WHERE id = 417");
    std::string name = PQgetvalue(r, 0, 1);
    int qty = std::atoi(PQgetvalue(r, 0, 2));
    benchmark::DoNotOptimize(name);
    benchmark::DoNotOptimize(qty);
    PQclear(r);
  }
}

BENCHMARK(BM_SQLite_Layer_InsertCommit);
BENCHMARK(BM_SQLite_Raw_InsertCommit);
BENCHMARK(BM_SQLite_Layer_PointSelect);
BENCHMARK(BM_SQLite_Raw_PointSelect);
BENCHMARK(BM_PostgreSQL_Layer_InsertCommit);
BENCHMARK(BM_PostgreSQL_Raw_InsertCommit);
BENCHMARK(BM_PostgreSQL_Layer_PointSelect);
BENCHMARK(BM_PostgreSQL_Raw_PointSelect);

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  SetUpSqlite();
  SetUpPg();
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  sqlite3_close(g_sqlite.sqlite);
  PQfinish(g_pg.pg);
  g_sqlite.layer.Close();
  g_pg.layer.Close();
  g_sqlite.layerDb.reset();
  g_sqlite.rawDb.reset();
  g_pg.layerDb.reset();
  tessaron::testing::StopPgCluster();
  return 0;
}
