// The unit of work alone, over a table cache of a small table on each backend: how each end of a
// unit settles the rows it wrote in the cache (published to every slot, put back) and the work it
// deferred (run after the caches are settled, dropped), a savepoint's unit inside a transaction
// (released into it, or undone alone), and a lock held elsewhere (busy).
#include "server/store/UnitOfWork.h"

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include "foundation/records/Block.h"
#include "platform/db/testing/TestDatabases.h"
#include "server/sql/Rows.h"
#include "server/store/TableCache.h"

namespace tessaron::server {
namespace {

constexpr int kUnitSlot = 0;
constexpr int kOtherSlot = 1;
// The test's cache stands under one of the ids: the store knows no record.
constexpr CacheId kItems = CacheId::Roles;

struct Item {
    explicit Item(const Row& row) { ReadText(row, u"ITEM_Name", name); }
    void GetBlock(CBlock* block) const { block->m_Fields.Add(CField(name)); }
    CString name;
};

TableCache<Item>& Items() {
    // Lives until the process ends, as the server's caches do.
    static auto* cache = new TableCache<Item>(
        kItems,
        CacheRows<Item>{u"ITEMS", nullptr, u"ITEM_Name", 1, {{u"ITEM_Name", [](const Item& i) {
                                                                  return i.name;
                                                              }}}});
    return *cache;
}

// The names the slot sees in the cache (-1: the committed rows).
std::vector<std::string> Seen(int slot) {
    return Items().ReadIndexed(slot, [](const TableCache<Item>::View& view) {
        std::vector<std::string> names;
        view.Each([&](const Item& i) { names.push_back(i.name.ToUtf8()); });
        return names;
    });
}

class UnitOfWorkTest : public testing::BackendDatabaseTest {
protected:
    void MakeTables() override {
        m_cn.Execute(u"CREATE TABLE ITEMS (ITEM_Name nvarchar(40) NOT NULL PRIMARY KEY)");
        m_cn.Execute(u"INSERT INTO ITEMS (ITEM_Name) VALUES (N'kept')");
        Items().EnsureLoaded(kUnitSlot, m_cn, TRUE);
    }
    void TearDown() override { MarkAllCachesForReload(); }

    // Inserts an item on the unit's connection, followed by the cache.
    void Insert(const char16_t* name) {
        ExecSql(m_cn, CString(u"INSERT INTO ITEMS (ITEM_Name) VALUES (?1)"),
                SqlParams{CComVariant(CString(name))});
        RowsWritten(m_cn, kItems, {{u"ITEM_Name", CString(name), CString(name)}});
    }
    // What the table holds, in name order.
    std::vector<std::string> Stored() {
        std::vector<std::string> names;
        QueryRows(m_cn, CString(u"SELECT ITEM_Name FROM ITEMS ORDER BY ITEM_Name"), SqlParams{},
                  [&](const Row& row) {
                      CString name;
                      ReadText(row, u"ITEM_Name", name);
                      names.push_back(name.ToUtf8());
                  });
        return names;
    }
};

using Names = std::vector<std::string>;

TEST_P(UnitOfWorkTest, EachEndSettlesTheCacheAndTheDeferredWork) {
    struct Case {
        const char* name;
        bool commit;
        Names after;  // what every slot sees and the table holds
    };
    const Case cases[] = {
        {"commit", true, {"added", "kept"}},
        {"rollback", false, {"kept"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Names seenByDeferred;
        {
            UnitOfWork unit(kUnitSlot, m_cn);
            unit.Begin(TransactionStart::kDeferred);
            Insert(u"added");
            unit.Defer([&] { seenByDeferred = Seen(kOtherSlot); });
            EXPECT_EQ(Seen(kUnitSlot), (Names{"added", "kept"})) << "the unit reads back its row";
            EXPECT_EQ(Seen(kOtherSlot), Names{"kept"}) << "another slot saw a row not committed";
            if (c.commit) {
                unit.Commit();
            } else {
                unit.Rollback();
            }
            EXPECT_FALSE(unit.Busy());
        }
        EXPECT_EQ(m_cn.TransactionLevel(), 0);
        EXPECT_FALSE(IsCacheMarkedForReload(kItems));
        EXPECT_EQ(Stored(), c.after);
        for (int slot : {-1, kUnitSlot, kOtherSlot}) EXPECT_EQ(Seen(slot), c.after);
        // The deferred work ran after the rows were published, or not at all.
        EXPECT_EQ(seenByDeferred, c.commit ? c.after : Names{});
        m_cn.Execute(u"DELETE FROM ITEMS WHERE ITEM_Name<>N'kept'");
        Items().EnsureLoaded(kUnitSlot, m_cn, TRUE);
    }
}

TEST_P(UnitOfWorkTest, ASavepointIsReleasedIntoItsTransactionOrUndoneAlone) {
    struct Case {
        const char* name;
        bool release;
        Names after;  // once the transaction around it has committed
        int deferredRuns;
        // The cache changed under the transaction's rows (the savepoint's were put back): they
        // cannot be published exactly, so the cache is marked and its next load reads the table.
        bool marked;
    };
    const Case cases[] = {
        {"released", true, {"inner", "kept", "outer"}, 2, false},
        {"undone alone", false, {"kept", "outer"}, 1, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        int runs = 0;
        {
            UnitOfWork around(kUnitSlot, m_cn);
            around.Begin(TransactionStart::kDeferred);
            Insert(u"outer");
            around.Defer([&] { ++runs; });
            {
                UnitOfWork unit(kUnitSlot, m_cn, around.Ledger());
                unit.Savepoint();
                Insert(u"inner");
                unit.Defer([&] { ++runs; });
                EXPECT_EQ(Seen(kUnitSlot), (Names{"inner", "kept", "outer"}));
                if (c.release) {
                    unit.Release();
                } else {
                    EXPECT_TRUE(unit.RollbackToSavepoint());
                }
            }
            EXPECT_EQ(m_cn.TransactionLevel(), 1) << "the transaction around it goes on";
            EXPECT_EQ(Seen(kOtherSlot), Names{"kept"});
            EXPECT_EQ(runs, 0);
            around.Commit();
        }
        EXPECT_EQ(IsCacheMarkedForReload(kItems), c.marked);
        Items().EnsureLoaded(kUnitSlot, m_cn, FALSE);
        EXPECT_EQ(Stored(), c.after);
        for (int slot : {-1, kUnitSlot, kOtherSlot}) EXPECT_EQ(Seen(slot), c.after);
        EXPECT_EQ(runs, c.deferredRuns);
        m_cn.Execute(u"DELETE FROM ITEMS WHERE ITEM_Name<>N'kept'");
        Items().EnsureLoaded(kUnitSlot, m_cn, TRUE);
    }
}

TEST_P(UnitOfWorkTest, ALockHeldElsewhereMakesTheUnitBusy) {
    Connection session;
    session.SetOptions({.createDatabase = false});
    session.Open(m_db->ConnectionString());
    session.BeginTrans(TransactionStart::kWrite);
    session.Execute(u"UPDATE ITEMS SET ITEM_Name=N'kept' WHERE ITEM_Name=N'kept'");

    Connection conn;
    conn.SetOptions({.createDatabase = false, .lockTimeout = std::chrono::milliseconds(0)});
    conn.Open(m_db->ConnectionString());
    UnitOfWork unit(kUnitSlot, conn);
    EXPECT_FALSE(unit.Busy());
    EXPECT_ANY_THROW({
        unit.Begin(TransactionStart::kWrite);
        conn.Execute(u"UPDATE ITEMS SET ITEM_Name=N'kept' WHERE ITEM_Name=N'kept'");
    });
    unit.Rollback();
    EXPECT_TRUE(unit.Busy());
    EXPECT_EQ(conn.TransactionLevel(), 0);
    session.RollbackTrans();

    UnitOfWork after(kUnitSlot, conn);
    after.Begin(TransactionStart::kWrite);
    conn.Execute(u"UPDATE ITEMS SET ITEM_Name=N'kept' WHERE ITEM_Name=N'kept'");
    after.Commit();
    EXPECT_FALSE(after.Busy());
}

INSTANTIATE_TEST_SUITE_P(Backends, UnitOfWorkTest,
                         ::testing::Values(DbBackend::SQLite, DbBackend::PostgreSQL),
                         tessaron::testing::BackendTestName);

}  // namespace
}  // namespace tessaron::server
