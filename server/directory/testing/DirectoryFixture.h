// Test fixture: a temporary database created from the schema, opened, with the caches marked for
// reload, and a small organisation to resolve against:
//
//   Corp (Company)      leader ceo "CEO"
//     IT (Dept)         leader itboss "Manager"; member frank (marked deleted)
//       Helpdesk (Team) members dave (out, agent erin), erin
//     Sales (Dept)      leader salesboss "Manager"; member carol
//       SalesEast (Team) leaders eastlead "Manager", carol "Deputy" (not primary); members alice,
//       bob
//
//   Roles: Approvers (salesboss, itboss), Auditors (carol).
//   Task 7 has steps Start alice, Review bob, Review carol, Review bob, Approve (nobody), and
//   the data table FORM_Data holds Approvers "bob; carol;;dave " and Amount 12 for it.
#pragma once

#include <gtest/gtest.h>

#include <memory>

#include "platform/db/Database.h"
#include "platform/db/testing/TestDatabases.h"

namespace tessaron::testing {

// The backend itself, or SQLite when PostgreSQL is not installed (the test then skips).
DbBackend UsableBackend(DbBackend wanted);

class DirectoryDatabase {
public:
    explicit DirectoryDatabase(DbBackend backend = DbBackend::SQLite);
    // A database holding what `original` holds, copied by the database (TempDatabase::CopyOf),
    // not written again: for tests that start many times from the same state. `original`'s
    // connection is closed for the copy and opened again.
    struct CopyOf {
        DirectoryDatabase& original;
    };
    explicit DirectoryDatabase(CopyOf copy);
    ~DirectoryDatabase();

    Connection& Conn() { return m_conn; }
    // Opens the connection again with `clock` as its clock (it must outlive the connection).
    void UseClock(const RuntimeClock& clock);
    DbBackend Backend() const { return m_db.Backend(); }
    const CString& ConnectionString() const { return m_db.ConnectionString(); }
    // Runs statements separated by ";\n".
    void Exec(const CString& sql);
    void LoadOrganisation();
    // The first column of the first row, as text ("" for none or NULL).
    CString Scalar(const CString& sql);
    // Count of rows of a query.
    long Count(const CString& sql);

private:
    static const TempDatabase& Closed(DirectoryDatabase& d);

    TempDatabase m_db;
    Connection m_conn;
};

// A test run once per backend over a fresh database holding the organisation above; the
// PostgreSQL run skips when PostgreSQL is not installed.
class OrganisationTest : public ::testing::TestWithParam<DbBackend> {
protected:
    void SetUp() override {
        if (GetParam() != db.Backend()) GTEST_SKIP() << PgSkipReason();
        db.LoadOrganisation();
    }

    DirectoryDatabase db{UsableBackend(GetParam())};
};

}  // namespace tessaron::testing
