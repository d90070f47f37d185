// Values bound to statement markers, on SQLite and on a throwaway PostgreSQL cluster.
#include <gtest/gtest.h>

#include <functional>
#include <optional>
#include <utility>

#include "platform/db/Database.h"
#include "platform/db/SqlTranslator.h"
#include "platform/db/testing/TestDatabases.h"

namespace tessaron {
namespace {

TEST(NumberParameterMarkers, PostgreSqlGetsDollarNumbersOutsideQuotes) {
    struct Case {
        const char* in;
        const char* postgres;
    };
    const Case kCases[] = {
        {"SELECT a FROM t WHERE b=?1 AND c=?2", "SELECT a FROM t WHERE b=$1 AND c=$2"},
        {"SELECT a FROM t WHERE b=?2 AND c=?1", "SELECT a FROM t WHERE b=$2 AND c=$1"},
        // Plain markers take the number after the highest before them, as SQLite numbers them.
        {"VALUES (?, ?, ?5, ?)", "VALUES ($1, $2, $5, $6)"},
        // Markers inside literals, quoted names and comments are text.
        {"SELECT '?1', \"a?\", ?1 -- ?2\n", "SELECT '?1', \"a?\", $1 -- ?2\n"},
        {"SELECT 1", "SELECT 1"},
    };
    for (const Case& c : kCases) {
        EXPECT_EQ(NumberParameterMarkers(c.in, SqlDialect::PostgreSQL), c.postgres) << c.in;
        EXPECT_EQ(NumberParameterMarkers(c.in, SqlDialect::SQLite), c.in) << c.in;
    }
}

class BindingTest : public tessaron::testing::BackendDatabaseTest {
protected:
    void MakeTables() override {
        m_cn.Execute(
            u"CREATE TABLE Items (Id int IDENTITY(1,1) PRIMARY KEY, Name nvarchar(50) NULL, Qty "
            u"int NULL,"
            u" Made datetime NULL, Done bit NULL, Price float NULL)");
    }

    Recordset Query(const CString& sql, const SqlParams& params) {
        Recordset rs;
        rs.SetCursorLocation(CursorLocation::UseClient);
        rs.Open(sql, params, m_cn);
        return rs;
    }
};

TEST_P(BindingTest, ValuesOfEveryKindGoInAsValues) {
    const CString hostile = u"O'Brien'); DROP TABLE Items; --";
    const COleDateTime made(2024, 3, 20, 12, 0, 0);
    EXPECT_EQ(m_cn.Execute(
                  u"INSERT INTO Items (Name, Qty, Made, Done, Price) VALUES (?1, ?2, ?3, ?4, ?5)",
                  {CComVariant(hostile), CComVariant(7), CComVariant(made), CComVariant(true),
                   CComVariant(2.5)}),
              1);
    m_cn.Execute(u"INSERT INTO Items (Name, Qty) VALUES (?, ?)",
                 {CComVariant::Null(), CComVariant()});

    Recordset rs = Query(u"SELECT Name, Qty, Made, Done, Price FROM Items WHERE Name = ?1",
                         {CComVariant(hostile)});
    ASSERT_FALSE(rs.IsEOF());
    EXPECT_EQ(rs.GetValue(u"Name").bstrVal, hostile);
    EXPECT_EQ(rs.GetValue(u"Qty").lVal, 7);
    EXPECT_EQ(rs.GetValue(u"Made").vt, VT_DATE);
    EXPECT_DOUBLE_EQ(rs.GetValue(u"Made").date, made.m_dt);
    EXPECT_EQ(rs.GetValue(u"Done").boolVal, VARIANT_TRUE);
    EXPECT_DOUBLE_EQ(rs.GetValue(u"Price").dblVal, 2.5);

    Recordset nulls = Query(u"SELECT COUNT(*) FROM Items WHERE Name IS NULL AND Qty IS NULL", {});
    EXPECT_EQ(nulls.GetValue(0L).lVal, 1);
}

TEST_P(BindingTest, ATextThatLooksLikeSqlMatchesOnlyItself) {
    m_cn.Execute(u"INSERT INTO Items (Name, Qty) VALUES (N'pen', 1)");
    EXPECT_TRUE(
        Query(u"SELECT Id FROM Items WHERE Name = ?1", {CComVariant(u"x' OR '1'='1")}).IsEOF());
    EXPECT_FALSE(Query(u"SELECT Id FROM Items WHERE Name = ?1", {CComVariant(u"pen")}).IsEOF());
    // A number given as text still compares with a number column.
    EXPECT_FALSE(Query(u"SELECT Id FROM Items WHERE Qty = ?1", {CComVariant(u"1")}).IsEOF());
}

TEST_P(BindingTest, NumberedMarkersPagesAndSubSelects) {
    for (int i = 1; i <= 25; ++i)
        m_cn.Execute(u"INSERT INTO Items (Name, Qty) VALUES (?1, ?2)",
                     {CComVariant(FormatString(u"n%02d", i)), CComVariant(i)});
    // The markers may stand in any order, and one value may serve twice.
    Recordset range =
        Query(u"SELECT COUNT(*) FROM Items WHERE Qty <= ?2 AND Qty >= ?1 AND Qty <> ?1",
              {CComVariant(5), CComVariant(9)});
    EXPECT_EQ(range.GetValue(0L).lVal, 4);

    Recordset page = Query(u"SELECT Name FROM Items WHERE Qty > ?1 ORDER BY Qty LIMIT ?2 OFFSET ?3",
                           {CComVariant(3), CComVariant(10), CComVariant(20)});
    EXPECT_EQ(page.GetRecordCount(), 2);
    EXPECT_EQ(page.GetValue(0L).bstrVal, CString(u"n24"));

    Recordset count = Query(
        u"select count(*) from (SELECT Name, Qty FROM Items WHERE Name >= ?1 order by 1) tsn_rows",
        {CComVariant(u"n20")});
    EXPECT_EQ(count.GetValue(0L).lVal, 6);
}

TEST_P(BindingTest, MarkersInsideLiteralsAreTextAndMissingValuesFail) {
    Recordset rs = Query(u"SELECT '?1' AS q, ?1 AS v", {CComVariant(u"x")});
    EXPECT_EQ(rs.GetValue(u"q").bstrVal, CString(u"?1"));
    EXPECT_EQ(rs.GetValue(u"v").bstrVal, CString(u"x"));
    EXPECT_THROW(Query(u"SELECT Id FROM Items WHERE Qty = ?2", {CComVariant(1)}), DbError);
    EXPECT_THROW(m_cn.Execute(u"UPDATE Items SET Qty = ? WHERE Id = ?", {CComVariant(1)}), DbError);
}

// Bound statements are checked and counted like their unbound siblings: a NUL or an unpaired
// surrogate in the text is refused before it reaches the database, and a lock conflict counts.
TEST_P(BindingTest, StatementTextIsCheckedAndLockConflictsCount) {
    const CString nul(std::u16string(u"SELECT Id FROM Items WHERE Name = ?1\0 OR 1=1", 44));
    const CString surrogate(std::u16string(u"SELECT Id FROM Items WHERE Name = N'\xD800'"));
    for (const CString& sql : {nul, surrogate}) {
        try {
            Query(sql, {CComVariant(u"x")});
            ADD_FAILURE() << "query accepted";
        } catch (const DbError& e) {
            EXPECT_EQ(e.Code(), kDbInvalidArgument);
        }
        EXPECT_THROW(m_cn.Execute(sql, {CComVariant(u"x")}), DbError);
    }

    m_cn.Execute(u"INSERT INTO Items (Name, Qty) VALUES (N'a', 1)");
    Connection other;
    other.SetOptions({.createDatabase = false, .lockTimeout = std::chrono::milliseconds(0)});
    other.Open(m_db->ConnectionString());
    m_cn.BeginTrans();
    m_cn.Execute(u"UPDATE Items SET Qty = ?1 WHERE Name = ?2", {CComVariant(2), CComVariant(u"a")});
    try {
        other.Execute(u"UPDATE Items SET Qty = ?1 WHERE Name = ?2",
                      {CComVariant(3), CComVariant(u"a")});
        ADD_FAILURE() << "no lock conflict";
    } catch (const DbError& e) {
        EXPECT_EQ(e.Code(), kDbLockConflict);
    }
    EXPECT_EQ(other.LockConflictCount(), 1u);
    m_cn.RollbackTrans();
}

// A bound statement's text is prepared once and run again with new values: each run takes its
// own values, a failed run leaves the statement usable, a statement holds nothing between runs
// (its table can be dropped), it and its result's columns follow a changed table, and many texts
// at once all stay right.
TEST_P(BindingTest, AStatementRunAgainTakesItsNewValuesAndHoldsNothingBetweenRuns) {
    m_cn.Execute(u"CREATE TABLE Tags (Name nvarchar(20) NOT NULL UNIQUE, Qty int NULL)");
    const CString insert(u"INSERT INTO Tags (Name, Qty) VALUES (?1, ?2)");
    m_cn.Execute(insert, {CComVariant(u"a"), CComVariant(1)});
    EXPECT_THROW(m_cn.Execute(insert, {CComVariant(u"a"), CComVariant(2)}), DbError);
    m_cn.Execute(insert, {CComVariant(u"b"), CComVariant::Null()});
    const CString select(u"SELECT Name, Qty FROM Tags WHERE Name = ?1");
    for (const auto& [name, qty] : {std::pair{u"a", 1}, std::pair{u"b", -1}}) {
        Recordset rs = Query(select, {CComVariant(name)});
        ASSERT_EQ(rs.GetRecordCount(), 1) << CString(name).ToUtf8();
        if (qty < 0) {
            EXPECT_EQ(rs.GetValue(u"Qty").vt, VT_NULL);
        } else {
            EXPECT_EQ(rs.GetValue(u"Qty").lVal, qty);
        }
    }

    // The columns of a kept statement's result (names, types, order) follow the table too.
    const CString all(u"SELECT * FROM Tags WHERE Name = ?1");
    EXPECT_EQ(Query(all, {CComVariant(u"a")}).GetFieldName(0).CompareNoCase(u"Name"), 0);

    m_cn.Execute(u"DROP TABLE Tags");
    m_cn.Execute(u"CREATE TABLE Tags (Qty int NULL, Name nvarchar(20) NULL, Made datetime NULL)");
    m_cn.Execute(insert, {CComVariant(u"c"), CComVariant(7)});
    Recordset rs = Query(select, {CComVariant(u"c")});
    ASSERT_EQ(rs.GetRecordCount(), 1);
    EXPECT_EQ(rs.GetValue(u"Qty").lVal, 7);
    Recordset whole = Query(all, {CComVariant(u"c")});
    ASSERT_EQ(whole.GetFieldCount(), 3);
    EXPECT_EQ(whole.GetFieldName(0).CompareNoCase(u"Qty"), 0);
    EXPECT_EQ(whole.GetFieldType(2), CString(u"datetime"));
    EXPECT_EQ(whole.GetValue(0L).lVal, 7);
    EXPECT_EQ(whole.GetValue(1L).bstrVal, CString(u"c"));

    for (int round = 0; round < 2; ++round) {
        for (int k = 0; k < 100; ++k) {
            const CString sql =
                CString(u"SELECT ?1 + ") + CString::FromUtf8(std::to_string(k)) + u" AS n";
            Recordset sum = Query(sql, {CComVariant(round)});
            EXPECT_EQ(sum.GetValue(0L).lVal, round + k) << k;
        }
    }
}

TEST_P(BindingTest, StatementsNothingWaitsForGoWithTheNextOneAndFailThere) {
    const bool pg = GetParam() == DbBackend::PostgreSQL;
    const CString insert(u"INSERT INTO Items (Name, Qty) VALUES (?1, ?2)");
    auto names = [&] {
        std::string all;
        Recordset rs = Query(u"SELECT Name FROM Items ORDER BY Name", {});
        for (; !rs.IsEOF(); rs.MoveNext()) all += rs.GetValue(0L).bstrVal.ToUtf8();
        return all;
    };
    m_cn.Execute(insert, {CComVariant(u"a"), CComVariant(1)});

    // Begin, savepoint and statement in one round trip; release and commit in another.
    std::uint64_t before = m_cn.RoundTrips();
    m_cn.BeginTrans();
    m_cn.ExecuteLater(u"SAVEPOINT unit");
    m_cn.Execute(insert, {CComVariant(u"b"), CComVariant(2)});
    m_cn.ExecuteLater(u"RELEASE SAVEPOINT unit");
    m_cn.CommitTrans();
    EXPECT_EQ(m_cn.RoundTrips() - before, pg ? 2u : 0u);
    // A transaction that sent nothing ends without a word to the database.
    before = m_cn.RoundTrips();
    m_cn.BeginTrans();
    m_cn.ExecuteLater(u"SAVEPOINT unit");
    m_cn.CommitTrans();
    m_cn.BeginTrans();
    m_cn.RollbackTrans();
    EXPECT_EQ(m_cn.RoundTrips(), before);
    EXPECT_EQ(names(), "ab");

    // A statement sent later fails with the next one; the transaction then rolls back whole.
    m_cn.BeginTrans();
    m_cn.Execute(insert, {CComVariant(u"c"), CComVariant(3)});
    if (pg) {
        m_cn.ExecuteLater(u"RELEASE SAVEPOINT nosuch");
        EXPECT_THROW(m_cn.Execute(insert, {CComVariant(u"d"), CComVariant(4)}), DbError);
    } else {
        EXPECT_THROW(m_cn.ExecuteLater(u"RELEASE SAVEPOINT nosuch"), DbError);
    }
    m_cn.RollbackTrans();
    EXPECT_EQ(names(), "ab");

    // A savepoint taken later still undoes alone, also after a failure that a statement never
    // prepared before must run beside (a failed transaction takes nothing but its end).
    m_cn.BeginTrans();
    m_cn.ExecuteLater(u"SAVEPOINT unit");
    m_cn.Execute(insert, {CComVariant(u"e"), CComVariant(5)});
    EXPECT_THROW(Query(u"SELECT Qty FROM Items WHERE Nope = ?1", {CComVariant(0)}), DbError);
    m_cn.Execute(u"ROLLBACK TO SAVEPOINT unit", {});
    m_cn.ExecuteLater(u"RELEASE SAVEPOINT unit");
    m_cn.Execute(insert, {CComVariant(u"f"), CComVariant(6)});
    m_cn.CommitTrans();
    EXPECT_EQ(names(), "abf");

    // What a rolled-back transaction prepared serves after it.
    m_cn.BeginTrans();
    EXPECT_EQ(
        Query(u"SELECT Qty FROM Items WHERE Name = ?1", {CComVariant(u"f")}).GetValue(0L).lVal, 6);
    m_cn.RollbackTrans();
    before = m_cn.RoundTrips();
    EXPECT_EQ(
        Query(u"SELECT Qty FROM Items WHERE Name = ?1", {CComVariant(u"b")}).GetValue(0L).lVal, 2);
    EXPECT_EQ(m_cn.RoundTrips() - before, pg ? 1u : 0u);
}

TEST_P(BindingTest, AnInsertAnswersItsOwnIdentity) {
    const bool pg = GetParam() == DbBackend::PostgreSQL;
    // A second table's identity that a trigger could move; the answer is the row's own.
    m_cn.Execute(u"CREATE TABLE Notes (Id int IDENTITY(1,1) PRIMARY KEY, Memo nvarchar(20) NULL)");
    m_cn.Execute(u"CREATE TABLE Plain (Name nvarchar(20) NULL)");
    for (int i = 0; i < 3; ++i)
        m_cn.Execute(u"INSERT INTO Notes (Memo) VALUES (?1)", {CComVariant(i)});
    for (const char16_t* name : {u"x", u"y"}) {
        m_cn.BeginTrans();
        long long id = 0;
        const bool returned =
            m_cn.InsertReturningIdentity(u"INSERT INTO [Items] (Name, Qty) VALUES (?1, ?2);",
                                         {CComVariant(name), CComVariant(1)}, id);
        EXPECT_EQ(returned, pg);
        if (!returned) {
            EXPECT_TRUE(m_cn.LastIdentity(id));
        }
        m_cn.CommitTrans();
        Recordset rs = Query(u"SELECT Id FROM Items WHERE Name = ?1", {CComVariant(name)});
        EXPECT_EQ(rs.GetValue(0L).lVal, id);
    }
    long long id = 0;
    EXPECT_FALSE(m_cn.InsertReturningIdentity(u"INSERT INTO Plain (Name) VALUES (?1)",
                                              {CComVariant(u"p")}, id));
    EXPECT_EQ(Query(u"SELECT count(*) AS n FROM Plain", {}).GetValue(0L).lVal, 1);
}

// Identities reserved with a statement serve the inserts of the owner they were given to, in
// order, each insert going with the next statement; what is not reserved, not given or of
// another shape takes its identity as before, and a transaction's reservations end with it.
TEST_P(BindingTest, ReservedIdentitiesServeTheirOwnersInsertsWithTheNextStatement) {
    const bool pg = GetParam() == DbBackend::PostgreSQL;
    const CString insert(u"INSERT INTO Items (Name, Qty) VALUES (?1, ?2)");
    const CString withId(u"INSERT INTO Items (Id, Name) VALUES (?1, ?2)");
    auto add = [&](const char16_t* name, std::optional<long long> owner) {
        long long id = 0;
        if (!m_cn.InsertReturningIdentity(insert, {CComVariant(name), CComVariant(1)}, id, owner)) {
            EXPECT_TRUE(m_cn.LastIdentity(id));
        }
        return id;
    };
    add(u"first", std::nullopt);  // the identity column is looked up once

    m_cn.BeginTrans(TransactionStart::kDeferred);
    m_cn.ReserveIdentities(u"ITEMS", 2);  // the name without case, as the database folds it
    m_cn.Execute(u"SELECT 1", SqlParams{});
    m_cn.AssignReservedIdentities(u"Items", 7);
    std::uint64_t before = m_cn.RoundTrips();
    const long long other = add(u"other owner", 8);
    const long long a = add(u"a", 7);
    long long named = 0;
    if (!m_cn.InsertReturningIdentity(withId, {CComVariant(900), CComVariant(u"named")}, named,
                                      7)) {
        EXPECT_TRUE(m_cn.LastIdentity(named));
    }
    const long long b = add(u"b", 7);
    if (pg) {
        EXPECT_EQ(m_cn.RoundTrips() - before, 2u) << "the reserved ones wait for no answer";
    }
    const long long c = add(u"c", 7);  // none left
    EXPECT_LT(a, b);
    EXPECT_LT(b, c);
    EXPECT_EQ(named, 900);
    if (pg) {
        EXPECT_LT(a, other) << "reserved before the other owner's insert took its own";
        EXPECT_EQ(b, a + 1);
    }
    const std::pair<const char16_t*, long long> added[] = {{u"a", a}, {u"b", b}, {u"c", c}};
    for (const auto& [name, id] : added) {
        Recordset rs = Query(u"SELECT Id FROM Items WHERE Name = ?1", {CComVariant(name)});
        ASSERT_FALSE(rs.IsEOF()) << "the queued insert is seen by the next statement";
        EXPECT_EQ(rs.GetValue(0L).lVal, id);
    }
    m_cn.CommitTrans();

    // Reservations end with their transaction, and with a rollback to a savepoint (which gives up
    // the locks they were reserved under): the owner's insert then takes its identity as before.
    struct After {
        const char* name;
        std::function<void()> work;
    } const afters[] = {
        {"the next transaction", [] {}},
        {"a rollback to a savepoint",
         [&] {
             m_cn.Execute(u"SAVEPOINT tsn_test", SqlParams{});
             m_cn.ReserveIdentities(u"Items", 2);
             m_cn.Execute(u"SELECT 1", SqlParams{});
             m_cn.AssignReservedIdentities(u"Items", 7);
             m_cn.Execute(u"ROLLBACK TO SAVEPOINT tsn_test", SqlParams{});
         }},
    };
    for (const After& after : afters) {
        SCOPED_TRACE(after.name);
        m_cn.BeginTrans(TransactionStart::kDeferred);
        m_cn.Execute(u"SELECT 1", SqlParams{});
        after.work();
        before = m_cn.RoundTrips();
        EXPECT_GT(add(u"d", 7), c);
        if (pg) {
            EXPECT_EQ(m_cn.RoundTrips() - before, 1u);
        }
        m_cn.RollbackTrans();
    }
    EXPECT_EQ(Query(u"SELECT count(*) AS n FROM Items WHERE Name IN (N'a', N'b', N'c')", {})
                  .GetValue(0L)
                  .lVal,
              3);
}

// A reserved insert that fails fails with the statement it went with, naming itself, and takes
// nothing with it past the savepoint before it.
TEST_P(BindingTest, AReservedInsertThatFailsFailsWithTheNextStatementAndNamesItself) {
    m_cn.Execute(
        u"CREATE TABLE Tags (Id int IDENTITY(1,1) PRIMARY KEY, Name nvarchar(20) NOT NULL "
        u"UNIQUE)");
    m_cn.Execute(u"INSERT INTO Tags (Name) VALUES (N'taken')");
    m_cn.BeginTrans(TransactionStart::kDeferred);
    m_cn.ReserveIdentities(u"Tags", 1);
    m_cn.Execute(u"SAVEPOINT tsn_test", SqlParams{});
    m_cn.AssignReservedIdentities(u"Tags", 1);
    std::optional<DbError> error;
    try {
        long long id = 0;
        m_cn.InsertReturningIdentity(u"INSERT INTO Tags (Name) VALUES (?1)",
                                     {CComVariant(u"taken")}, id, 1);
        Query(u"SELECT count(*) AS n FROM Tags", {});
    } catch (const DbError& e) {
        error = e;
    }
    m_cn.Execute(u"ROLLBACK TO SAVEPOINT tsn_test", SqlParams{});
    m_cn.CommitTrans();
    ASSERT_TRUE(error.has_value());
    EXPECT_EQ(error->Code(), kDbUniqueViolation);
    if (GetParam() == DbBackend::PostgreSQL) {
        EXPECT_NE(error->Statement().find("INSERT INTO Tags"), std::string::npos);
    }
    EXPECT_EQ(Query(u"SELECT count(*) AS n FROM Tags", {}).GetValue(0L).lVal, 1);
}

TEST_P(BindingTest, MoreTextsThanTheConnectionKeepsAllRunRight) {
    // Each text with the one before it again, so that what was kept across the start anew runs
    // again beside the new ones.
    auto text = [](int k) {
        return CString(u"SELECT ?1 * 2 + ") + CString::FromUtf8(std::to_string(k)) + u" AS n";
    };
    for (int k = 0; k < 600; ++k) {
        EXPECT_EQ(Query(text(k), {CComVariant(k)}).GetValue(0L).lVal, 3 * k) << k;
        if (k > 0) {
            EXPECT_EQ(Query(text(k - 1), {CComVariant(1)}).GetValue(0L).lVal, k + 1) << k;
        }
    }
    const CString first(u"SELECT ?1 * 2 + 0 AS n");
    EXPECT_EQ(Query(first, {CComVariant(5)}).GetValue(0L).lVal, 10);
}

TEST_P(BindingTest, AStatementKeptWhileAnotherConnectionChangesItsTableRunsAgain) {
    m_cn.Execute(u"CREATE TABLE Shapes (Name nvarchar(20) NULL)");
    m_cn.Execute(u"INSERT INTO Shapes (Name) VALUES (N'a')");
    const CString all(u"SELECT * FROM Shapes WHERE Name = ?1");
    EXPECT_EQ(Query(all, {CComVariant(u"a")}).GetFieldCount(), 1);
    Connection other;
    other.Open(m_db->ConnectionString());
    other.Execute(u"DROP TABLE Shapes");
    other.Execute(u"CREATE TABLE Shapes (Name nvarchar(20) NULL, Qty int NULL)");
    other.Execute(u"INSERT INTO Shapes (Name, Qty) VALUES (N'a', 4)");
    Recordset rs = Query(all, {CComVariant(u"a")});
    ASSERT_EQ(rs.GetFieldCount(), 2);
    EXPECT_EQ(rs.GetValue(u"Qty").lVal, 4);
}

INSTANTIATE_TEST_SUITE_P(Backends, BindingTest,
                         ::testing::Values(DbBackend::SQLite, DbBackend::PostgreSQL),
                         tessaron::testing::BackendTestName);

}  // namespace
}  // namespace tessaron
