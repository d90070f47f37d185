// A new PostgreSQL database: a role of its own with a random password, with the web part a
// read-only role for the reports, and the database the role owns, with the schema loaded as the
// role. The undo drops them over the administrator's connection.
#include "platform/auth/Secret.h"
#include "platform/db/ConnectionString.h"
#include "setup/core/SetupRun.h"
#include "setup/core/Steps.h"

namespace tessaron::setup {

namespace {

std::string RoleConnection(PgAdmin& admin, const std::string& role, const std::string& password,
                           const std::string& database) {
    return BuildConnectionString({{"Driver", "PostgreSQL"},
                                  {"Server", admin.TcpHost()},
                                  {"Port", admin.Port()},
                                  {"Uid", role},
                                  {"Pwd", password},
                                  {"Database", database}});
}

// Makes what the step's intent names; when the server refuses, nothing was made (a name taken
// meanwhile is another's, and the undo must leave it alone).
template <typename Make>
void Made(SetupRun& run, std::size_t step, Make make) {
    try {
        make();
    } catch (const DbError&) {
        run.NotMade(step);
        throw;
    }
    run.Made(step);
}

void MakeRole(SetupRun& run, const std::string& role, const std::string& password) {
    const std::size_t step =
        run.Record({.change = Change::kRoleMade, .name = role, .where = run.o.pgAdmin});
    Made(run, step, [&] { run.admin->CreateRole(role, password); });
}

}  // namespace

void MakePostgresDatabase(SetupRun& run) {
    PgAdmin& admin = *run.admin;
    const std::string& database = run.o.database;
    try {
        const std::string password = RandomSecret(32);
        MakeRole(run, run.role, password);
        std::string readerPassword;
        if (!run.reader.empty()) {
            readerPassword = RandomSecret(32);
            MakeRole(run, run.reader, readerPassword);
        }
        run.CheckInterrupt();
        const std::size_t step =
            run.Record({.change = Change::kDatabaseMade, .name = database, .where = run.o.pgAdmin});
        Made(run, step, [&] { admin.CreateDatabase(database, run.role); });
        run.Say("created the PostgreSQL role \"" + run.role + "\" and its database \"" + database +
                "\"");
        run.dbcn = RoleConnection(admin, run.role, password, database);
        run.CheckInterrupt();
        {
            Connection cn;
            cn.Open(CString::FromUtf8(run.dbcn));
            LoadSchema(run, cn);
        }
        if (!run.reader.empty()) {
            admin.GrantReadOnly(database, run.role, run.reader);
            run.reportDbcn = RoleConnection(admin, run.reader, readerPassword, database);
        }
        run.Say("loaded the Tessaron tables as \"" + run.role + "\"");
    } catch (const DbError& e) {
        run.Fail("PostgreSQL: " + e.Description().ToUtf8());
    }
}

bool UndoRole(const JournalEntry& entry, UndoContext&) {
    PgAdmin admin(CString::FromUtf8(entry.where));
    if (!admin.RoleExists(entry.name)) return false;
    admin.DropRole(entry.name);
    return true;
}

bool UndoPgDatabase(const JournalEntry& entry, UndoContext&) {
    PgAdmin admin(CString::FromUtf8(entry.where));
    if (!admin.DatabaseExists(entry.name)) return false;
    admin.DropDatabase(entry.name);
    return true;
}

}  // namespace tessaron::setup
