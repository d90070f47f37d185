// Test fixtures for code that works on a database: a fresh SQLite file in a temporary folder, or
// a fresh database in a throwaway PostgreSQL cluster.
//
// A test run starts one cluster for all its tests: the CTest fixture pg_cluster runs
// `tessaron_pg_cluster start DIR` first and `tessaron_pg_cluster stop DIR` last, and the tests
// find it through the state file DIR/cluster.txt that TESSARON_PG_CLUSTER=DIR names. Each test
// gets a database of its own in it. A test program run without that (alone, or while the state
// names no live cluster) starts a cluster of its own at the first use (initdb and pg_ctl on a
// free loopback port, in a temporary folder, as the postgres account when run by root) and stops
// it when its tests end. Where PostgreSQL is not installed, PgAvailable() is false and
// PgSkipReason() says why; tests then GTEST_SKIP with that text.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "platform/db/Database.h"
#include "platform/fs/testing/TempFolder.h"

namespace tessaron::testing {

bool PgAvailable();
std::string PgSkipReason();
// The folder of the cluster's local socket and its port (for connections without a host).
std::string PgSocketFolder();
int PgPort();
// Stops the cluster now (test programs stop it when their tests end; other programs call this).
// A cluster of the test run is left to the run's fixture.
void StopPgCluster();
// Stops this program's own cluster for a while, keeping its data, and starts it again on the same
// port: a database server that goes away and comes back. False for the test run's shared cluster
// (other tests use it) and when pg_ctl fails.
bool PausePgCluster();
bool ResumePgCluster();

// The fixture's two halves: start a cluster for the run and write the state file into `dir`
// (also when PostgreSQL is unavailable: the state then says why); stop the cluster the state
// file names and remove it. Both return a process exit code.
int StartRunCluster(const std::string& dir);
int StopRunCluster(const std::string& dir);

// A new empty database for the backend; its files go away with the object.
class TempDatabase {
public:
    explicit TempDatabase(DbBackend backend);
    // A new database holding what `original` holds, copied by the database itself (its file, or
    // the database as a template): for tests that need many fresh databases made alike. No
    // connection may be open on `original` meanwhile.
    struct CopyOf {
        const TempDatabase& original;
    };
    explicit TempDatabase(CopyOf copy);
    ~TempDatabase();
    TempDatabase(const TempDatabase&) = delete;
    TempDatabase& operator=(const TempDatabase&) = delete;

    DbBackend Backend() const { return m_backend; }
    const CString& ConnectionString() const { return m_connectionString; }

private:
    DbBackend m_backend;
    std::unique_ptr<TempFolder> m_folder;  // SQLite: the database file's folder
    std::string m_database;                // PostgreSQL: the database's name
    CString m_connectionString;
};

// A test run over the backends, each on a new database of its own with a connection open on it
// (m_cn); where PostgreSQL is not installed its tests are skipped. MakeTables makes the test's
// tables once the connection is open.
class BackendDatabaseTest : public ::testing::TestWithParam<DbBackend> {
protected:
    void SetUp() override {
        if (GetParam() == DbBackend::PostgreSQL && !PgAvailable()) GTEST_SKIP() << PgSkipReason();
        m_db = std::make_unique<TempDatabase>(GetParam());
        m_cn.Open(m_db->ConnectionString());
        MakeTables();
    }
    virtual void MakeTables() = 0;

    std::unique_ptr<TempDatabase> m_db;
    Connection m_cn;
};

// The administrator's connection to the cluster of a PostgreSQL database (its database
// "postgres"), as set-up and the database tools take it.
std::string PgAdminConnectionString(const TempDatabase& db);

// The number the first row of `sql` holds, read on a connection of the test's own; -1 where there
// is no row or no number.
long CountOf(const std::string& connectionString, const std::string& sql);

const char* BackendName(DbBackend backend);
// The name of a test instantiated over the backends: "SQLite" or "PostgreSQL".
inline std::string BackendTestName(const ::testing::TestParamInfo<DbBackend>& info) {
    return std::string(BackendName(info.param));
}

}  // namespace tessaron::testing
