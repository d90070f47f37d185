// The one query helper: rows read by names resolved once per statement, bound values, and
// database failures turned into the server's error, on SQLite and on a throwaway PostgreSQL
// cluster.
#include "server/sql/Rows.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "foundation/records/BPException.h"
#include "platform/db/testing/TestDatabases.h"
#include "server/sql/SqlText.h"

namespace tessaron::server {
namespace {

using tessaron::DbBackend;

class RowsTest : public tessaron::testing::BackendDatabaseTest {
protected:
    void MakeTables() override {
        m_cn.Execute(
            u"CREATE TABLE Items (Id int IDENTITY(1,1) PRIMARY KEY, Name nvarchar(50) NOT NULL, "
            u"Qty int NULL)");
        for (const char16_t* name : {u"a", u"b'; DELETE FROM Items; --", u"c"})
            ExecSql(m_cn, CString(u"INSERT INTO Items (Name, Qty) VALUES (?1, ?2)"),
                    {BoundText(name), CComVariant(static_cast<int>(CString(name).GetLength()))});
    }

    // "name=qty" of every row, read by names through one column list.
    std::vector<std::string> ReadNamesAndQuantities(const CString& sql) {
        static const int list = 0;  // the address keys the list
        std::vector<std::string> out;
        QueryRows(m_cn, sql, [&](const Row& row) {
            const std::vector<long>& at = row.Indexes(&list, [] {
                return std::vector<CString>{CString(u"NAME"), CString(u"qty")};
            });
            CString name;
            int qty = -1;
            ReadText(row, at[0], name);
            ReadInt(row, at[1], qty);
            out.push_back(name.ToUtf8() + "=" + std::to_string(qty));
        });
        return out;
    }
};

TEST_P(RowsTest, ColumnsAreResolvedForEachStatementAfreshWithoutRegardToCase) {
    const std::vector<std::string> expected = {"a=1", "b'; DELETE FROM Items; --=25", "c=1"};
    // The same list over statements whose columns stand in other places.
    for (const char16_t* sql :
         {u"SELECT Name, Qty FROM Items ORDER BY Id",
          u"SELECT Qty, Id, Name FROM Items ORDER BY Id", u"SELECT * FROM Items ORDER BY Id"})
        EXPECT_EQ(ReadNamesAndQuantities(CString(sql)), expected) << CString(sql).ToUtf8();

    std::vector<std::string> byName;
    QueryRows(m_cn, CString(u"SELECT Qty, Name FROM Items WHERE Name=?1"), {BoundText(u"c")},
              [&](const Row& row) {
                  CString name;
                  int qty = 0;
                  ReadText(row, u"name", name);
                  ReadInt(row, u"QTY", qty);
                  ReadText(row, u"name", name);  // asked again: the same column
                  byName.push_back(name.ToUtf8() + "=" + std::to_string(qty));
              });
    EXPECT_EQ(byName, std::vector<std::string>{"c=1"});

    // A reader may resolve further lists while it holds the indexes of its own (a nested record
    // read from the same row): the held indexes stay valid.
    static const int outer = 0;
    static const int inner[40] = {};
    std::vector<long> held;
    QueryRows(m_cn, CString(u"SELECT Qty, Name FROM Items WHERE Name=?1"), {BoundText(u"a")},
              [&](const Row& row) {
                  const std::vector<long>& at =
                      row.Indexes(&outer, [] { return std::vector<CString>{CString(u"Name")}; });
                  for (const int& list : inner)
                      row.Indexes(&list, [] { return std::vector<CString>{CString(u"Qty")}; });
                  held = at;
              });
    EXPECT_EQ(held, std::vector<long>{1});
}

TEST_P(RowsTest, FailuresAreTheServersError) {
    // A column the statement lacks, by name and through a list, and a statement that fails.
    EXPECT_THROW(QueryRows(m_cn, CString(u"SELECT Name FROM Items"),
                           [](const Row& row) {
                               int qty = 0;
                               ReadInt(row, u"Qty", qty);
                           }),
                 CBPException);
    EXPECT_THROW(ReadNamesAndQuantities(CString(u"SELECT Name FROM Items")), CBPException);
    EXPECT_THROW(QueryRows(m_cn, CString(u"SELECT Nothing FROM Items"), [](const Row&) {}),
                 CBPException);
    // A text that cannot be stored is refused before it is bound.
    EXPECT_THROW(BoundText(CString(u"a\0b", 3)), CBPException);
    // A name in use becomes the caller's error.
    m_cn.Execute(u"CREATE UNIQUE INDEX IX_Items_Name ON Items (Name)");
    try {
        ExecSqlNameInUse(m_cn,
                         {CString(u"INSERT INTO Items (Name) VALUES (?1)"), {BoundText(u"a")}},
                         0xC0022100, CString(u"a"));
        ADD_FAILURE() << "no error";
    } catch (const CBPException& e) {
        EXPECT_EQ(e.GetErrCode(), 0xC0022100u);
    }
    LONG id = InsertWithIdentity(m_cn, CString(u"INSERT INTO Items (Name) VALUES (?1)"),
                                 {BoundText(u"d")});
    LONG stored = 0;
    QueryRows(m_cn, CString(u"SELECT Id FROM Items WHERE Name=?1"), {BoundText(u"d")},
              [&](const Row& row) { stored = IntOf(row.Value(0)); });
    EXPECT_GT(id, 3);
    EXPECT_EQ(id, stored);
}

// A bound date or decimal is the number its literal text would give: rounded as the text rounds
// it, null where the literal is null.
TEST(BoundValues, DatesAndDecimalsAreTheNumbersTheirLiteralsWrite) {
    for (const double day : {0.0, 2.0, 45678.123456789, 45678.0000005, -1.25, 1e300}) {
        for (const bool nullable : {true, false}) {
            const COleDateTime date(day);
            const CComVariant bound = BoundDate(date, nullable);
            const CString text = FormatSqlDate(date, nullable ? TRUE : FALSE);
            if (text == u"null") {
                EXPECT_EQ(bound.vt, VT_NULL) << day;
            } else {
                ASSERT_EQ(bound.vt, VT_R8) << day;
                EXPECT_EQ(bound.dblVal, std::strtod(text.ToUtf8().c_str(), nullptr)) << day;
            }
        }
    }
    // Times of day a microsecond apart and ties of the last decimal, where a rounding that
    // differs from the text's by one unit shows.
    std::vector<double> days;
    std::uint64_t seed = 12345;
    for (int i = 0; i < 2000; ++i) {
        seed = seed * 6364136223846793005ULL + 1442695040888963407ULL;
        days.push_back(static_cast<double>(seed >> 11) / 9007199254740992.0 * 80000.0);
        days.push_back(45678.0 + (i + 0.5) / 1e6);
    }
    for (const double day : days) {
        const CComVariant bound = BoundDate(COleDateTime(day));
        ASSERT_EQ(bound.vt, VT_R8) << day;
        EXPECT_EQ(bound.dblVal,
                  std::strtod(FormatSqlDate(COleDateTime(day), TRUE).ToUtf8().c_str(), nullptr))
            << day;
    }
    for (const double value :
         {0.0, 0.05, 0.25, 0.125, 2.5, 3.5, -0.0, 1e-7, 2.449999, -7.35, 123456.9999995, 1e300}) {
        for (const int digits : {0, 1, 2, 4}) {
            const CComVariant bound = BoundDecimal(value, digits, true);
            const CString text = FormatSqlDecimal(value, digits, TRUE);
            if (text == u"null") {
                EXPECT_EQ(bound.vt, VT_NULL) << value;
            } else {
                ASSERT_EQ(bound.vt, VT_R8) << value;
                EXPECT_EQ(bound.dblVal, std::strtod(text.ToUtf8().c_str(), nullptr)) << value;
            }
        }
        EXPECT_EQ(BoundDecimal(value, 1, false).vt, VT_R8) << value;
    }
}

INSTANTIATE_TEST_SUITE_P(Backends, RowsTest,
                         ::testing::Values(DbBackend::SQLite, DbBackend::PostgreSQL),
                         tessaron::testing::BackendTestName);

}  // namespace
}  // namespace tessaron::server
