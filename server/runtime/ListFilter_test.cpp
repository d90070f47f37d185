#include "server/runtime/ListFilter.h"

#include <gtest/gtest.h>

#include <set>

#include "foundation/records/BPException.h"
#include "foundation/records/testing/ShippedCatalog.h"
#include "server/directory/testing/DirectoryFixture.h"
#include "server/sql/SqlText.h"

namespace tessaron::server {

namespace {

std::string Utf8(const CString& s) {
    return s.ToUtf8();
}

CString Day(int y, int m, int d) {
    return FormatSqlDate(COleDateTime(y, m, d, 0, 0, 0), FALSE);
}

TEST(ListFilter, WritesAcceptedFiltersBackAsItsOwnSql) {
    struct Case {
        const char16_t* filter;
        CString sql;
    } const cases[] = {
        {u"", u""},
        {u"  \t ", u""},
        {u"TASK_Name like '%order%'", u"lower(TASK_Name) LIKE lower(N'%order%')"},
        {u"task_priority=2", u"TASK_Priority = 2"},
        {u"[task_name] IS NOT NULL", u"TASK_Name IS NOT NULL"},
        {u"SYS_INST_TASKS.TASK_ID != -5", u"TASK_ID <> -5"},
        {u"Z_TaskName = 'Trip' and not (TASK_Priority >= 1.5 or TASK_Status <> 0)",
         u"ISNULL(TASK_Name,TASK_WfName) = N'Trip' AND NOT (TASK_Priority >= 1.5 OR TASK_Status "
         u"<> 0)"},
        {u"Z_UserName not like N'O''Neil%'",
         u"lower(ISNULL(USER_DspName,TASK_Initiator)) NOT LIKE lower(N'O''Neil%')"},
        {u"TASK_CreateTime > '2024-03-05'", u"TASK_CreateTime > " + Day(2024, 3, 5)},
        {u"'2024-03-05' <= TASK_CreateTime", Day(2024, 3, 5) + u" <= TASK_CreateTime"},
        {u"USER_DspName = '\uFF58 \u738B'", u"USER_DspName = N'\uFF58 \u738B'"},
        // Harmless: the filter only narrows what the server's own conditions allow.
        {u"TASK_Name = 'x' or 1=1", u"TASK_Name = N'x' OR 1 = 1"},
        {u"TASK_Name = 'a''; DROP TABLE SYS_BPS_USERS; --'",
         u"TASK_Name = N'a''; DROP TABLE SYS_BPS_USERS; --'"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(Utf8(ListFilterSql(c.filter, AccessibleTaskColumns())), Utf8(c.sql))
            << Utf8(c.filter);
}

TEST(ListFilter, RefusesEverythingElseAndSaysWhere) {
    testing::ShippedCatalog catalog;
    const CString tooLong = u"TASK_ID = 1" + CString(u' ', kMaxListText);
    const CString deep =
        CString(u'(', kMaxListDepth + 1) + u"TASK_ID = 1" + CString(u')', kMaxListDepth + 1);
    struct Case {
        CString filter;
        int position;
    } const cases[] = {
        {u"TASK_Name = 'x'; DROP TABLE SYS_BPS_USERS", 16},
        {u"TASK_Name = 'x' -- comment", 17},
        {u"TASK_Name = 'x' /* c */", 17},
        {u"USER_PWD like 'a%'", 1},
        {u"SYS_BPS_USERS.USER_PWD = 'x'", 1},
        {u"[USER_PWD] = 'x'", 1},
        {u"TASK_ID in (select TASK_ID from SYS_INST_TASKS)", 9},
        {u"TASK_Name = 'x' UNION SELECT USER_PWD FROM SYS_BPS_USERS", 17},
        {u"TASK_Name = char(39)", 13},
        {u"TASK_Name = @x", 13},
        {u"TASK_Name = \"x\"", 13},
        {u"TASK_Name = 'unterminated", 13},
        {CString(u"TASK_Name = N'a\0b'", 18), 16},
        {u"TASK_Name \uFF1D 'x'", 11},
        {u"TASK_ID = 1e5", 11},
        {u"TASK_ID = 0x10", 11},
        {u"TASK_ID = 1.", 11},
        {u"TASK_ID LIKE '1%'", 1},
        {u"TASK_Name LIKE TASK_ID", 16},
        {u"TASK_CreateTime > 'yesterday'", 19},
        {u"NULL IS NULL", 1},
        {u"'x' IS NULL", 1},
        {u"TASK_Name = 'x' AND", 20},
        {u"(TASK_ID = 1", 13},
        {u"TASK_ID = 1)", 12},
        {u"TASK_ID", 8},
        {u"TASK_ID = = 1", 11},
        {u"SYS_INST_PRCS.TASK_ID = 1", 1},
        {u"a.b.c = 1", 1},
        {u"[TASK_Name]] = 1", 12},
        {u"[] = 1", 1},
        {u"TASK_ID = -TASK_ID", 12},
        {u"Z_TaskName ~ 'x'", 12},
        // No arithmetic and no concatenation: a value is a column or a literal.
        {u"TASK_Name = 'a' || 'b'", 17},
        {u"TASK_Name || 'x' = 'ax'", 11},
        {u"TASK_ID = 1 + 1", 13},
        {tooLong, kMaxListText + 1},
        {deep, kMaxListDepth + 1},
    };
    for (const Case& c : cases) {
        try {
            const CString sql = ListFilterSql(c.filter, AccessibleTaskColumns());
            ADD_FAILURE() << Utf8(c.filter) << " gave " << Utf8(sql);
        } catch (const CBPException& e) {
            EXPECT_EQ(e.GetErrCode(), kErrListFilter) << Utf8(c.filter);
            EXPECT_EQ(e.GetExtra(), -1);
            EXPECT_NE(e.GetDescription().Find(FormatString(u"%d", c.position)), -1)
                << Utf8(c.filter) << ": " << Utf8(e.GetDescription());
        }
    }
    // Each query offers only its own columns.
    EXPECT_THROW(ListFilterSql(u"Z_UserName = 'x'", MyRequestColumns()), CBPException);
    EXPECT_THROW(ListFilterSql(u"USER_Email = 'x'", MyRequestColumns()), CBPException);
    EXPECT_THROW(ListFilterSql(u"TASK_ID = 1", NodeHistoryColumns()), CBPException);
}

TEST(ListFilter, Orders) {
    EXPECT_EQ(Utf8(ListOrderSql(u"TASK_ID desc, z_taskname, [TASK_Name] Asc", MyRequestColumns())),
              "TASK_ID DESC, ISNULL(TASK_Name,TASK_WfName), TASK_Name ASC");
    EXPECT_EQ(Utf8(ListOrderSql(u" ", NodeHistoryColumns())), "");
    EXPECT_EQ(Utf8(ListOrderSql(u"prc_recvtime DESC", NodeHistoryColumns())), "PRC_RecvTime DESC");
    for (const char16_t* order :
         {u"TASK_ID; DROP TABLE SYS_INST_TASKS", u"TASK_ID desc desc", u"1", u"TASK_ID,",
          u"(select 1)", u"USER_PWD", u"TASK_ID desc nulls first", u"lower(TASK_Name)",
          u"TASK_ID -- x", u"desc", u"TASK_Name || TASK_WfName", u"TASK_ID + 0"}) {
        try {
            ListOrderSql(order, AccessibleTaskColumns());
            ADD_FAILURE() << Utf8(order);
        } catch (const CBPException& e) {
            EXPECT_EQ(e.GetErrCode(), kErrListOrder) << Utf8(order);
        }
    }
}

// The written SQL runs on every backend and selects what the filter says.
class ListFilterDatabase : public ::testing::TestWithParam<DbBackend> {
protected:
    void SetUp() override {
        if (GetParam() != db.Backend()) GTEST_SKIP() << testing::PgSkipReason();
        db.Exec(
            u"INSERT INTO SYS_BPS_USERS (USER_Account,USER_DspName) VALUES "
            u"(N'alice',N'Alice'),(N'bob',N'O''Neil');\n"
            u"INSERT INTO SYS_INST_TASKS (TASK_WfCat,TASK_WfName,TASK_Initiator,TASK_Name,"
            u"TASK_Priority,TASK_CreateTime) VALUES "
            u"(N'Cat',N'Order',N'alice',NULL,0," +
            Day(2024, 3, 1) +
            u"),"
            u"(N'Cat',N'Trip',N'bob',N'Trip to Paris',2," +
            Day(2024, 3, 10) +
            u"),"
            u"(N'Cat',N'Order',N'ghost',N'O''Neil order',1," +
            Day(2024, 3, 6) + u")");
    }

    // The task ids the accessible-task query lists with the filter and order.
    std::vector<long> Ids(const char16_t* filter, const char16_t* order = u"TASK_ID") {
        CString sql =
            u"SELECT *,ISNULL(TASK_Name,TASK_WfName) AS Z_TaskName,"
            u"ISNULL(USER_DspName,TASK_Initiator) AS Z_UserName FROM SYS_INST_TASKS LEFT JOIN "
            u"SYS_BPS_USERS ON SYS_INST_TASKS.TASK_Initiator=SYS_BPS_USERS.USER_Account WHERE "
            u"TASK_Enable=1";
        const CString where = ListFilterSql(filter, AccessibleTaskColumns(), db.Backend());
        if (!where.IsEmpty()) sql += u" AND (" + where + u")";
        sql += u" ORDER BY " + ListOrderSql(order, AccessibleTaskColumns());
        Recordset rs;
        rs.Open(sql, db.Conn());
        std::vector<long> ids;
        for (; !rs.IsEOF(); rs.MoveNext()) {
            CComVariant id = rs.GetValue(CString(u"TASK_ID"));
            id.ChangeType(VT_I4);
            ids.push_back(id.lVal);
        }
        return ids;
    }

    testing::DirectoryDatabase db{testing::UsableBackend(GetParam())};
};

TEST_P(ListFilterDatabase, SelectsWhatTheFilterSays) {
    using V = std::vector<long>;
    EXPECT_EQ(Ids(u""), (V{1, 2, 3}));
    EXPECT_EQ(Ids(u"TASK_Name like '%PARIS%'"), V{2});
    EXPECT_EQ(Ids(u"Z_TaskName = 'Order'"), V{1});
    EXPECT_EQ(Ids(u"Z_UserName like 'o''neil%'"), V{2});
    EXPECT_EQ(Ids(u"Z_UserName = 'ghost'"), V{3});
    EXPECT_EQ(Ids(u"TASK_CreateTime > '2024-03-05'"), (V{2, 3}));
    EXPECT_EQ(Ids(u"not (TASK_Priority >= 1) or TASK_Name is null"), V{1});
    EXPECT_EQ(Ids(u"USER_Account IS NULL"), V{3});
    EXPECT_EQ(Ids(u"", u"Z_TaskName desc"), (V{2, 1, 3}));
    EXPECT_EQ(Ids(u"TASK_Priority > 0", u"TASK_CreateTime"), (V{3, 2}));
}

INSTANTIATE_TEST_SUITE_P(Backends, ListFilterDatabase,
                         ::testing::Values(DbBackend::SQLite, DbBackend::PostgreSQL),
                         tessaron::testing::BackendTestName);

// The column lists name every column of their tables, so a column added to the schema is not
// silently refused, and never the password.
TEST(ListFilter, ColumnListsMatchTheSchema) {
    testing::DirectoryDatabase db;
    struct Case {
        ListColumns columns;
        const char16_t* table;
    } const cases[] = {
        {MyRequestColumns(), u"SYS_INST_TASKS"},
        {AccessibleTaskColumns(), u"SYS_INST_TASKS"},
        {AccessibleTaskColumns(), u"SYS_BPS_USERS"},
        {NodeHistoryColumns(), u"SYS_INST_PRCS"},
    };
    for (const Case& c : cases) {
        std::set<std::string> schema, listed;
        Recordset rs;
        rs.Open(u"SELECT column_name FROM information_schema.columns WHERE table_name=N'" +
                    CString(c.table) + u"'",
                db.Conn());
        for (; !rs.IsEOF(); rs.MoveNext()) {
            CString name = rs.GetValue(0L).bstrVal;
            if (name.CompareNoCase(u"USER_PWD") != 0) schema.insert(Utf8(name.MakeUpper()));
        }
        for (const ListColumn& col : c.columns)
            if (CString(col.table).CompareNoCase(c.table) == 0)
                listed.insert(Utf8(CString(col.name).MakeUpper()));
        EXPECT_FALSE(schema.empty());
        EXPECT_EQ(listed, schema) << Utf8(c.table);
    }
}

}  // namespace

}  // namespace tessaron::server
