// Test fixtures for code that works on a database: a fresh SQLite file in a temporary folder, or
// a fresh database in a throwaway PostgreSQL cluster.
//
// The cluster starts at the first use in a test program (initdb and pg_ctl on a free loopback
// port, in a temporary folder, as the postgres account when run by root) and is stopped when the
// program's tests end. Where PostgreSQL is not installed, PgAvailable() is false and
// PgSkipReason() says why; tests then GTEST_SKIP with that text.
#pragma once

#include <string>

#include "platform/db/Database.h"

namespace tessaron::testing {

bool PgAvailable();
std::string PgSkipReason();
// Stops the cluster now (test programs stop it when their tests end; other programs call this).
void StopPgCluster();

// A new empty database for the backend; its files go away with the object.
class TempDatabase {
 public:
  explicit TempDatabase(DbBackend backend);
  ~TempDatabase();
  TempDatabase(const TempDatabase&) = delete;
  TempDatabase& operator=(const TempDatabase&) = delete;

  DbBackend Backend() const { return backend_; }
  const CString& ConnectionString() const { return connectionString_; }

 private:
  DbBackend backend_;
  std::string folder_;
  CString connectionString_;
};

const char* BackendName(DbBackend backend);

}  // namespace tessaron::testing
