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

}  // namespace

void MakePostgresDatabase(SetupRun& run) {
    PgAdmin& admin = *run.admin;
    const std::string& database = run.o.database;
    try {
        const std::string password = RandomSecret(32);
        admin.CreateRole(run.role, password);
        run.Record({.change = Change::kRoleMade, .name = run.role, .where = run.o.pgAdmin});
        std::string readerPassword;
        if (!run.reader.empty()) {
            readerPassword = RandomSecret(32);
            admin.CreateRole(run.reader, readerPassword);
            run.Record({.change = Change::kRoleMade, .name = run.reader, .where = run.o.pgAdmin});
        }
        run.CheckInterrupt();
        admin.CreateDatabase(database, run.role);
        run.Record({.change = Change::kDatabaseMade, .name = database, .where = run.o.pgAdmin});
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
