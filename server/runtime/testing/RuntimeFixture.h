// Test support of the workflow runtime over a real database, run once per backend (SQLite, and
// the run's PostgreSQL, which skips when PostgreSQL is not installed): a fresh database created
// from the schema with a connection to set it up and read it back, the server home with its
// folders and its profile, a fixed clock, a loopback SMTP sink for the tests that send mail,
// accounts, and the fixture workflow of every node type with its form table, its forms and the
// archive database that its adapter writes into.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <initializer_list>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "foundation/records/Records.h"
#include "platform/config/Profile.h"
#include "platform/db/Database.h"
#include "platform/db/testing/TestDatabases.h"
#include "platform/fs/testing/TempFolder.h"
#include "platform/mail/SmtpMail.h"
#include "platform/mail/testing/SmtpSink.h"
#include "platform/time/Clock.h"
#include "platform/time/OleDateTime.h"
#include "server/directory/UserElement.h"
#include "server/runtime/RuntimeCall.h"

namespace tessaron::testing {

// Monday 4 March 2024, 9:00 (working time): where the fixture's clock starts.
COleDateTime RuntimeStart();

// An account of the fixture's users; its mail address is "<account>@example.test".
struct RuntimeAccount {
    const char16_t* account;
    LONG rights = 0;                     // USER_DataAccess
    const char16_t* language = nullptr;  // USER_Language; null: none
};

class RuntimeFixture : public ::testing::TestWithParam<DbBackend> {
protected:
    // `homePrefix` names the temporary server home (see TempFolder).
    explicit RuntimeFixture(std::string_view homePrefix);
    ~RuntimeFixture() override;

    // Skips the PostgreSQL run without PostgreSQL; creates the database and opens m_setup on it;
    // makes the folders of the server home.
    void SetUp() override;

    // Writes the profile into the home: the database (DBCN), the data source "Archive" (the
    // adapter's database), then `lines` as they stand. Returns it.
    Profile WriteProfile(const std::vector<std::string>& lines = {});
    // The runtime's environment over the home, the fixture's clock and `profile`; no mail server.
    server::RuntimeEnvironment Environment(const Profile& profile) const;

    // The loopback SMTP sink, started at the first call (check Ok() before use).
    SmtpSink& Sink();
    // The sink as the runtime's mail server, sending as "workflow@example.test".
    mail::SmtpSettings SinkMail();

    // Inserts the accounts and marks the caches for reload.
    void AddAccounts(std::initializer_list<RuntimeAccount> accounts);
    // The people the fixture workflow's steps go to (starter, reviewer, manager, voter1, voter2,
    // intern, and admin with right 0x10), `others` besides, and the role Voters (voter1 and
    // voter2) its vote goes to.
    void AddFixturePeople(std::initializer_list<RuntimeAccount> others = {});
    // A permission element of the workflow: `type` a user type (kUserTypeAccount with `account`,
    // kUserTypeEveryone), `flag` the rights it gives.
    static server::CUserElement Permission(LONG type, const char16_t* account, LONG flag);
    // Saves the fixture workflow of every node type into m_workflow with `permissions` (its
    // adapter maps the task's leave into the archive), creates its form table Leave, its form
    // files in the home, and the archive database with its table Archive; marks the caches.
    void SaveFixtureWorkflow(server::CUserElements permissions = {});
    // The archive database the adapter writes into.
    CString ArchiveConnectionString() const;

    // Statements and queries on m_setup (Count and Scalar read the first column of the first row).
    void Exec(const std::string& sql);
    void Exec(const CString& sql);
    long Count(const std::string& sql);
    long Count(const CString& sql, Connection* conn = nullptr);
    CString Scalar(const std::string& sql);

    ManualClock m_clock{RuntimeStart()};
    std::unique_ptr<TempDatabase> m_db;
    Connection m_setup;
    TempFolder m_home;  // the server home
    CBWorkflow m_workflow;

private:
    std::unique_ptr<SmtpSink> m_sink;
};

}  // namespace tessaron::testing
