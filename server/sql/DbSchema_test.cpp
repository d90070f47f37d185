// Schema queries and literal round trips on SQLite and on a throwaway PostgreSQL cluster.
#include "server/sql/DbSchema.h"

#include <gtest/gtest.h>

#include "foundation/records/BPException.h"
#include "platform/db/testing/TestDatabases.h"
#include "server/sql/SqlText.h"

namespace tessaron::server {

namespace {

using tessaron::Connection;
using tessaron::DbBackend;
using tessaron::Recordset;

// Gives each database test an Orders table with an identity, defaults, and nullable and required
// columns. The DDL uses SQL Server's dialect although the backends are SQLite and PostgreSQL, so
// the tests also cover the connection's handling of that dialect.
class DbSchemaTest : public tessaron::testing::BackendDatabaseTest {
protected:
    void MakeTables() override {
        m_cn.Execute(
            u"CREATE TABLE Orders (Id int IDENTITY(1,1) PRIMARY KEY, Name nvarchar(50) NOT NULL, "
            u"Created datetime NULL DEFAULT (getdate()), Qty int NOT NULL DEFAULT (7), TaskID int "
            u"NULL, "
            u"Note nvarchar(200) NULL)");
    }
};

TEST_P(DbSchemaTest, ColumnsAsTheInformationSchemaDescribesThem) {
    CColumns columns;
    // The lower-case name must find the table created as Orders.
    columns.Open(m_cn, u"orders");
    ASSERT_EQ(columns.GetSize(), 6);
    const CColumn* byName[6] = {};
    // Sorting by ordinal keeps the checks independent of the order in which the schema rows
    // arrive. Six columns fill six slots, so a repeated ordinal would leave a null pointer for the
    // next check to find.
    for (int i = 0; i < columns.GetSize(); ++i) byName[columns[i].Ordinal - 1] = &columns[i];
    for (const CColumn* c : byName) ASSERT_NE(c, nullptr);
    EXPECT_EQ(byName[0]->IsIdentity, 1);
    EXPECT_EQ(byName[0]->DataType, CString(u"int"));
    // An int has no character length, which the column reports as 0.
    EXPECT_EQ(byName[0]->MaxLength, 0);
    EXPECT_EQ(byName[0]->IsNullable, 0);
    EXPECT_EQ(byName[1]->IsIdentity, 0);
    EXPECT_EQ(byName[1]->MaxLength, 50);
    EXPECT_EQ(byName[1]->IsNullable, 0);
    // Without a default expression nothing is evaluated, and the NULL from the schema stays.
    EXPECT_EQ(byName[1]->Default.vt, VT_NULL);
    EXPECT_EQ(byName[2]->IsNullable, 1);
    ASSERT_EQ(byName[2]->Default.vt, VT_DATE);  // getdate() evaluated at the time of the request
    // The tolerance of 1.0 / 24 day is one hour.
    EXPECT_NEAR(byName[2]->Default.date, COleDateTime::GetCurrentTime().m_dt, 1.0 / 24);
    // The schema holds the default as text; the integer type shows that it was evaluated.
    EXPECT_EQ(byName[3]->Default.vt, VT_I4);
    EXPECT_EQ(byName[3]->Default.lVal, 7);
    // Case is ignored, so the test does not depend on how a backend spells the name.
    EXPECT_EQ(byName[1]->ColumnName.CompareNoCase(u"Name"), 0);

    // The copy starts with 6 columns, and opening the same table again makes 12.
    CColumns more = columns;
    more.Open(m_cn, u"Orders");  // appends
    EXPECT_EQ(more.GetSize(), 12);

    try {
        CColumns none;
        // With its quotes doubled this is one odd name that matches no table. Were they not
        // doubled, the OR would hold for every row, the count would be above 0 and no exception
        // would come.
        none.Open(m_cn, u"NoSuchTable' OR 'a'='a");
        FAIL();
    } catch (const CBPException& e) {
        EXPECT_EQ(e.GetErrCode(), 0xC002100Fu);
    }
}

// numeric(8) names no scale and must give 0; money names none either but must give 4. The int and
// float columns must read as 0.
TEST_P(DbSchemaTest, ColumnsCarryTheScaleOfTheirNumbers) {
    m_cn.Execute(
        u"CREATE TABLE Priced (Price decimal(10,2) NULL, Whole numeric(8) NULL, Pay money NULL, "
        u"Qty int NULL, Rate float NULL)");
    CColumns columns;
    columns.Open(m_cn, u"Priced");
    ASSERT_EQ(columns.GetSize(), 5);
    const std::pair<const char16_t*, LONG> kScales[] = {
        {u"Price", 2}, {u"Whole", 0}, {u"Pay", 4}, {u"Qty", 0}, {u"Rate", 0}};
    for (const auto& [name, scale] : kScales) {
        const CColumn* column = nullptr;
        // Columns are looked up by name, so the order of the list does not matter.
        for (const CColumn& c : columns)
            if (c.ColumnName.CompareNoCase(CString(name)) == 0) column = &c;
        ASSERT_NE(column, nullptr) << CString(name).ToUtf8();
        EXPECT_EQ(column->NumericScale, scale) << CString(name).ToUtf8();
    }
}

// SYS_BPSX differs from the hidden prefix SYS_BPS_ only in its eighth character and must stay
// visible. Alpha is created last but expected first, which checks the ordering.
TEST_P(DbSchemaTest, TableListsHideTheSystemTables) {
    for (const char16_t* t :
         {u"SYS_BPS_USERS", u"SYS_INST_TASKS", u"dtproperties", u"SYS_BPSX", u"Alpha"})
        m_cn.Execute(CString(u"CREATE TABLE ") + SqlIdentifier(t) + u" (x int)");
    m_cn.Execute(u"CREATE VIEW OrderNames AS SELECT Name FROM Orders");
    CTables tables;
    tables.Open(m_cn);
    std::vector<std::string> names;
    for (int i = 0; i < tables.GetSize(); ++i) {
        CString n = tables[i].Name;
        // Upper case evens out the spelling of names between the backends.
        names.push_back(n.MakeUpper().ToUtf8());
    }
    EXPECT_EQ(names, (std::vector<std::string>{"ALPHA", "ORDERS", "SYS_BPSX"}));
    // The list still holds three tables here; a size of 1 shows that OpenViews empties it first.
    tables.OpenViews(m_cn);
    ASSERT_EQ(tables.GetSize(), 1);
    EXPECT_EQ(tables[0].Name.CompareNoCase(u"OrderNames"), 0);

    CTable orders(u"Orders");
    m_cn.Execute(u"INSERT INTO Orders (Name, TaskID) VALUES (N'a', 4)");
    m_cn.Execute(u"INSERT INTO Orders (Name, TaskID) VALUES (N'b', 4)");
    EXPECT_EQ(orders.GetTaskRowCount(m_cn, 4), 2);
    EXPECT_EQ(orders.GetTaskRowCount(m_cn, 5), 0);
    // The "]" would end a bracketed identifier in SQL Server's syntax. The call must fail with a
    // CBPException, and the count of 2 afterwards shows that Orders and its rows are still there.
    EXPECT_THROW(CTable(u"Orders] WHERE 1=1; DROP TABLE Orders; --").GetTaskRowCount(m_cn, 4),
                 CBPException);
    EXPECT_EQ(orders.GetTaskRowCount(m_cn, 4), 2);
}

// Inserts rows 0 to 44 with Qty as the row number modulo 7, so the Qty of a page's first row tells
// where the page starts.
TEST_P(DbSchemaTest, PagedQuery) {
    m_cn.BeginTrans();
    for (int i = 0; i < 45; ++i)
        m_cn.Execute(FormatString(CString(u"INSERT INTO Orders (Name, Qty) VALUES (N'Row%d', %d)"),
                                  i, i % 7));
    m_cn.CommitTrans();
    struct Case {
        const char16_t* sql;
        int page, pageSize;
        int current, pages, size, records;
        int firstQty;  // -1: no row
    };
    // Page 5 is cut to page 3, which starts at row 40 with Qty 5. Sizes 0 and -5 become 20, and
    // page 0 becomes 1. The grouped query has 7 groups, hence 2 pages of 5. The query for Name
    // alone finds a row but has no Qty column, so its first value is not checked either.
    const Case kCases[] = {
        {u"SELECT * FROM Orders ORDER BY Id", 1, 20, 1, 3, 20, 45, 0},
        {u"SELECT * FROM Orders ORDER BY Id", 5, 20, 3, 3, 20, 45, 40 % 7},
        {u"SELECT * FROM Orders ORDER BY Id", 2, 0, 2, 3, 20, 45, 20 % 7},
        {u"SELECT * FROM Orders WHERE Qty > 100", 1, 20, 1, 1, 20, 0, -1},
        {u"SELECT Qty, COUNT(*) FROM Orders GROUP BY Qty ORDER BY Qty", 1, 5, 1, 2, 5, 7, 0},
        {u"select Name from Orders where Name = N'Row3' order by Name", 0, 10, 1, 1, 10, 1, -1},
        // The count compares the literal as the page does, and cuts the order the statement ends
        // with.
        {u"SELECT * FROM Orders WHERE lower(Name) = N'row3' ORDER BY Id", 1, 20, 1, 1, 20, 1, 3},
        {u"SELECT * FROM Orders WHERE Name <> N'x ORDER BY y' ORDER BY Id", 2, 20, 2, 3, 20, 45,
         20 % 7},
        {u"SELECT * FROM Orders ORDER BY Id", 1, -5, 1, 3, 20, 45, 0},
    };
    for (const Case& c : kCases) {
        // A new query object per case keeps the numbers of one case out of the next.
        CPagedQuery q;
        Recordset rs;
        q.Open(m_cn, c.sql, c.page, c.pageSize, rs);
        EXPECT_EQ(q.m_nCurrentPage, c.current) << CString(c.sql).ToUtf8();
        EXPECT_EQ(q.m_nPageCount, c.pages) << CString(c.sql).ToUtf8();
        EXPECT_EQ(q.m_nPageSize, c.size) << CString(c.sql).ToUtf8();
        EXPECT_EQ(q.m_nRecordCount, c.records) << CString(c.sql).ToUtf8();
        if (c.firstQty >= 0) {
            // Read without moving the cursor: Open must leave it on the first row of the page.
            EXPECT_EQ(rs.GetValue(u"Qty").lVal, c.firstQty) << CString(c.sql).ToUtf8();
        }
    }
    // The page is read with the caller's text: the literal keeps its case.
    CPagedQuery q;
    Recordset rs;
    q.Open(m_cn, u"select Name from Orders where Name = N'Row3'", 1, 10, rs);
    EXPECT_EQ(rs.GetValue(0L).bstrVal, CString(u"Row3"));
}

// Covers quotes, backslashes, Chinese text, a character outside the 16-bit range, and a text that
// would end its literal if its quotes were not doubled.
TEST_P(DbSchemaTest, TextLiteralsRoundTrip) {
    const CString values[] = {CString(u"it's \\ 'quoted' \\' end"), CString(u"中文 简体"),
                              CString(u"\U0001F600 pair"), CString(u"'); DROP TABLE Orders; --")};
    int task = 0;
    for (const CString& v : values) {
        m_cn.Execute(
            FormatString(CString(u"INSERT INTO Orders (Name, TaskID, Note) VALUES (N'x', %d, %s)"),
                         ++task, FormatSqlText(EscapeSqlQuotes(v), TRUE)));
        Recordset rs;
        rs.Open(FormatString(CString(u"SELECT Note FROM Orders WHERE Note = N'%s'"),
                             EscapeSqlQuotes(v)),
                m_cn);
        // Finding the row shows that the literal in the WHERE clause equals the stored text; the
        // next check shows that the text came back unchanged.
        ASSERT_FALSE(rs.IsEOF()) << v.ToUtf8();
        EXPECT_EQ(rs.GetValue(0L).bstrVal, v);
    }
    // With TRUE as its second argument, FormatSqlText writes an empty text as NULL, so the column
    // must read back as VT_NULL and not as an empty string.
    m_cn.Execute(u"INSERT INTO Orders (Name, Note) VALUES (N'y', " + FormatSqlText(u"", TRUE) +
                 u")");
    Recordset rs;
    rs.Open(u"SELECT Note FROM Orders WHERE Name = N'y'", m_cn);
    EXPECT_EQ(rs.GetValue(0L).vt, VT_NULL);
}

// A plain TEST, since splitting a list needs no database and so runs once, not per backend.
TEST(CTablesTest, ListText) {
    struct Case {
        const char16_t* list;
        std::vector<std::string> names;
    };
    // In "A;b,C;a" the comma stays inside the second piece because a semicolon still follows, and
    // the last piece is dropped as a repeat of A. " A " and " A" both stay, since untrimmed names
    // with different blanks are different names.
    const Case kCases[] = {
        {u"A;b,C", {"A", "b", "C"}},
        {u"A,b;C", {"A,b", "C"}},  // a semicolon further on is taken before a comma
        {u"A;b,C;a", {"A", "b,C"}},
        {u"", {}},
        {u"A;", {"A"}},
        {u" A ; A", {" A ", " A"}}};
    for (const Case& c : kCases) {
        CTables t(c.list);
        std::vector<std::string> got;
        for (int i = 0; i < t.GetSize(); ++i) got.push_back(t[i].Name.ToUtf8());
        EXPECT_EQ(got, c.names) << CString(c.list).ToUtf8();
    }
}

// Runs each TEST_P above once on SQLite and once on PostgreSQL.
INSTANTIATE_TEST_SUITE_P(Backends, DbSchemaTest,
                         ::testing::Values(DbBackend::SQLite, DbBackend::PostgreSQL),
                         tessaron::testing::BackendTestName);

}  // namespace

}  // namespace tessaron::server
