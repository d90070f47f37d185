// A new SQLite database, HOME/tessaron.db, with the schema and sa's verifier; the undo removes it
// with its -wal, -shm and -journal files. The file belongs to the service: its group (the web
// tier's account is in it) reads it when the reports read it (0640), else it is the service's
// alone (0600).
#include <cerrno>
#include <cstring>
#include <system_error>

#include "platform/db/ConnectionString.h"
#include "setup/core/SetupRun.h"
#include "setup/core/Steps.h"

namespace tessaron::setup {
namespace fs = std::filesystem;

namespace {

FileOwner DatabaseFileOwner(SetupRun& run) {
    return run.OwnerFor(run.o.serverAccount, run.withWeb ? 0640 : 0600);
}

}  // namespace

void MakeSqliteDatabase(SetupRun& run) {
    const std::string path = run.sqlitePath;
    run.dbcn = BuildConnectionString({{"Driver", "SQLite3"}, {"Database", path}});
    try {
        const std::size_t step = run.Record({.change = Change::kDatabaseFile, .name = path});
        Connection cn;
        cn.Open(CString::FromUtf8(run.dbcn));
        run.Made(step);
        run.CheckInterrupt();
        LoadSchema(run, cn);
    } catch (const DbError& e) {
        run.Fail("SQLite: " + e.Description().ToUtf8());
    }
    int error = 0;
    if (!SetOwnerAndMode(path, DatabaseFileOwner(run), &error))
        run.Fail("cannot give the database file " + path + " its owner: " + std::strerror(error));
    run.Say("created the database " + path);
}

void OwnKeptSqliteFile(SetupRun& run) {
    if (run.o.db == DbKind::SQLite && run.keepDatabase && !run.sqlitePath.empty())
        EnsureOwner(run, run.sqlitePath, DatabaseFileOwner(run));
}

bool UndoDatabaseFile(const JournalEntry& entry, UndoContext&) {
    bool removed = false;
    for (const char* tail : {"", "-wal", "-shm", "-journal"}) {
        std::error_code ec;
        removed = fs::remove(entry.name + tail, ec) || removed;
        if (ec) throw std::runtime_error(ec.message());
    }
    return removed;
}

}  // namespace tessaron::setup
