// The log's writes are gathered in memory, so what matters is that nothing of a commit stays there
// once the commit has returned: a copy of the database's files taken then holds the commit, and
// another connection reads it. Commits with and without their own sync, small, of every size about
// what is gathered at once (so that one of them ends just past it), many times that, and after a
// transaction whose pages spilled to the log and were rolled back.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "platform/db/Database.h"
#include "platform/fs/testing/TempFolder.h"

namespace tessaron {
namespace {

namespace fs = std::filesystem;

CString ConnectionTo(const fs::path& path) {
    return CString::FromUtf8("Driver=SQLite3;Database=" + path.string());
}

struct Totals {
    long rows = -1;
    long bytes = -1;
    bool operator==(const Totals&) const = default;
};

Totals Read(Connection& c) {
    Totals t;
    Recordset rs;
    rs.Open(u"SELECT COUNT(*), COALESCE(SUM(LENGTH(V)), 0) FROM T", c);
    t.rows = rs.GetValue(0L).lVal;
    t.bytes = rs.GetValue(1L).lVal;
    return t;
}

std::string Check(Connection& c) {
    Recordset rs;
    rs.Open(u"PRAGMA integrity_check", c);
    return CString(rs.GetValue(0L).bstrVal).ToUtf8();
}

// The database as a crash would leave it now: its file and its log copied while the writer stays
// open, and opened elsewhere (SQLite recovers the commits from the copied log).
Totals ReadCopy(const fs::path& db, const fs::path& folder, std::string& check) {
    const fs::path copy = folder / "copy.db";
    fs::remove(copy);
    fs::remove(copy.string() + "-wal");
    fs::remove(copy.string() + "-shm");
    fs::copy_file(db, copy);
    if (fs::exists(db.string() + "-wal"))
        fs::copy_file(db.string() + "-wal", copy.string() + "-wal");
    Connection c;
    c.Open(ConnectionTo(copy));
    check = Check(c);
    return Read(c);
}

// Rows of `size` characters in one transaction; rolled back when `keep` is false.
void Insert(Connection& c, int rows, int size, bool keep) {
    c.BeginTrans();
    const CString value(std::u16string(static_cast<size_t>(size), u'x'));
    for (int i = 0; i < rows; ++i) c.Execute(u"INSERT INTO T (V) VALUES (?)", {CComVariant(value)});
    if (keep)
        c.CommitTrans();
    else
        c.RollbackTrans();
}

TEST(SqliteLogWrites, EveryCommitIsInTheLogFileWhenItReturns) {
    struct Case {
        std::string name;
        bool syncAtCommit;
        int rows, size;   // the commit; a row of 3,000 characters fills a page
        bool smallCache;  // its pages spill to the log before the commit
        int spilled;      // rows rolled back before it, spilled to the log
    };
    std::vector<Case> cases = {
        {"one small row, synced", true, 1, 10, false, 0},
        {"one small row, not synced", false, 1, 10, false, 0},
    };
    for (int rows = 20; rows <= 45; ++rows)
        cases.push_back({std::to_string(rows) + " pages", false, rows, 3000, false, 0});
    cases.insert(cases.end(), {
                                  {"many pages, synced", true, 600, 3000, false, 0},
                                  {"many pages, not synced", false, 600, 3000, false, 0},
                                  {"after spilled pages rolled back", false, 3, 100, true, 400},
                                  {"spilled pages then committed", false, 400, 3000, true, 0},
                              });
    const testing::TempFolder folder("logwrites");
    const fs::path db = folder / "x.db";
    Connection writer, reader;
    writer.Open(ConnectionTo(db));
    writer.Execute(u"CREATE TABLE T (N INTEGER PRIMARY KEY, V ntext)");
    reader.Open(ConnectionTo(db));
    Totals expected{0, 0};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_TRUE(writer.SyncAtCommit(c.syncAtCommit));
        writer.Execute(c.smallCache ? u"PRAGMA cache_size=20" : u"PRAGMA cache_size=-2000");
        if (c.spilled > 0) Insert(writer, c.spilled, 3000, false);
        Insert(writer, c.rows, c.size, true);
        expected.rows += c.rows;
        expected.bytes += c.rows * c.size;
        EXPECT_EQ(Read(reader), expected);
        std::string check;
        EXPECT_EQ(ReadCopy(db, folder.Path(), check), expected);
        EXPECT_EQ(check, "ok");
    }
    EXPECT_EQ(Check(writer), "ok");
    writer.Close();
    reader.Close();
    Connection again;
    again.Open(ConnectionTo(db));
    EXPECT_EQ(Read(again), expected);
}

}  // namespace
}  // namespace tessaron
