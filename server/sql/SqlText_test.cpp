/*
 * Tests the SQL text helpers, operand unquoting, the profile reads and the conversion of database
 * errors into exceptions. Most checks run from tables of inputs and expected results, with the
 * expected text printed or the input named on failure. The profile test works on an ini file in a
 * temporary folder, and the error test watches the event log through an observer that it must
 * remove again.
 */
#include "server/sql/SqlText.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>

#include "platform/fs/testing/TempFolder.h"
#include "platform/log/EventLog.h"
#include "server/sql/DbException.h"
#include "server/sql/ExprOperands.h"

namespace tessaron::server {

namespace {

TEST(SqlTextTest, LiteralHelpers) {
    struct Case {
        CString actual;
        const char16_t* expected;
    };
    // The same value appears with nullable on and off where it stands for null: -1, the empty text
    // and date 0.0 give null only when nullable is TRUE.
    const Case kCases[] = {
        {EscapeSqlQuotes(u"O'Brien"), u"O''Brien"},
        {FormatSqlText(EscapeSqlQuotes(u"O'Brien"), TRUE), u"N'O''Brien'"},
        {FormatSqlText(u"", TRUE), u"null"},
        {FormatSqlText(u"", FALSE), u"N''"},
        {FormatSqlInt(-1, TRUE), u"null"},
        {FormatSqlInt(-1, FALSE), u"-1"},
        {FormatSqlInt(0, TRUE), u"0"},
        {FormatSqlDecimal(0.0, 1, TRUE), u"null"},
        {FormatSqlDecimal(2.26, 1, FALSE), u"2.3"},
        {FormatSqlDecimal(3.0, 1, TRUE), u"3.0"},
        {FormatSqlDate(COleDateTime(2.0), TRUE), u"0.000000"},
        {FormatSqlDate(COleDateTime(0.0), TRUE), u"null"},
        {FormatSqlDate(COleDateTime(0.0), FALSE), u"0"},
        {FormatSqlDate(COleDateTime(45306.5), FALSE), u"45304.500000"},
        {SqlIdentifier(u"a]b"), u"[a]]b]"},
        {FormatNumberOrName(FALSE, 2.5, u"", 1), u"2.5"},
        {FormatNumberOrName(TRUE, 0, u"Days", 1), u"Days"},
    };
    for (const Case& c : kCases)
        EXPECT_EQ(c.actual, CString(c.expected)) << CString(c.expected).ToUtf8();
}

TEST(SqlTextTest, ConditionsJoinAsABalancedTree) {
    // Taking the vector by value lets each call pass a braced list, the empty one included.
    const auto join = [](std::vector<CString> parts) {
        return JoinConditions(parts, u" or ").ToUtf8();
    };
    EXPECT_EQ(join({}), "");
    EXPECT_EQ(join({u"a"}), "a");
    EXPECT_EQ(join({u"a", u"b", u"c"}), "a or b or c");
    // Beyond a hundred, halves in parentheses: 200 conditions, two chains of 100; 12,800
    // conditions nest 7 deep in chains of 100.
    struct Case {
        std::size_t count;
        int deepest;
        // Each split opens two parentheses. 12,800 is 100 times 2 to the 7th, so seven levels of
        // halving make 127 splits and 254 opening parentheses, while 101 needs just one split.
        int parentheses;
    } const cases[] = {{100, 0, 0}, {101, 1, 2}, {200, 1, 2}, {12800, 7, 254}};
    for (const Case& c : cases) {
        CString joined = JoinConditions(std::vector<CString>(c.count, CString(u"x")), u" and ");
        int depth = 0, deepest = 0, opened = 0;
        for (int i = 0; i < joined.GetLength(); ++i) {
            opened += joined.GetAt(i) == u'(' ? 1 : 0;
            // Depth rises at an opening and falls at a closing parenthesis, so its peak is the
            // nesting a parser would meet.
            depth += joined.GetAt(i) == u'(' ? 1 : joined.GetAt(i) == u')' ? -1 : 0;
            deepest = std::max(deepest, depth);
        }
        EXPECT_EQ(deepest, c.deepest) << c.count;
        EXPECT_EQ(opened, c.parentheses) << c.count;
        // Replace returns how many x it removed. Neither the operator nor the parentheses contain
        // an x, so the count proves that no condition was lost or repeated by the halving.
        EXPECT_EQ(joined.Replace(u"x", u""), static_cast<int>(c.count)) << c.count;
    }
}

TEST(SqlTextTest, NumberOrName) {
    struct Case {
        const char16_t* text;
        BOOL isName;
        double number;
        const char16_t* name;
    };
    // The number cases tell cutting from rounding: 2.57 times 10 is 25.7, cut to 25, giving 2.5
    // where rounding would give 2.6. The trailing blank of the second case is trimmed before
    // parsing.
    const Case kCases[] = {{u"  ", FALSE, 0.0, u""},   {u"12.39 ", FALSE, 12.3, u""},
                           {u"2.57", FALSE, 2.5, u""}, {u"Days", TRUE, 0.0, u"Days"},
                           {u"-2", TRUE, 0.0, u"-2"},  {u"8", FALSE, 8.0, u""}};
    for (const Case& c : kCases) {
        // The outputs start with values no case expects, so an output that ParseNumberOrName left
        // untouched would fail the comparison.
        BOOL isName = -5;
        double number = -5;
        CString name(u"old");
        ParseNumberOrName(c.text, isName, number, name, 1);
        EXPECT_EQ(isName, c.isName) << CString(c.text).ToUtf8();
        EXPECT_DOUBLE_EQ(number, c.number) << CString(c.text).ToUtf8();
        EXPECT_EQ(name, CString(c.name)) << CString(c.text).ToUtf8();
    }
}

TEST(SqlTextTest, OperandQuotesAndLookups) {
    EXPECT_EQ(CExprOperands::Unquote(u"'abc'"), CString(u"abc"));
    // A quote is removed at either end even when its partner is missing, and a lone quote leaves
    // an empty text. Doubled quotes inside stay doubled.
    EXPECT_EQ(CExprOperands::Unquote(u"'abc"), CString(u"abc"));
    EXPECT_EQ(CExprOperands::Unquote(u"abc'"), CString(u"abc"));
    EXPECT_EQ(CExprOperands::Unquote(u"'"), CString(u""));
    EXPECT_EQ(CExprOperands::Unquote(u"'a''b'"), CString(u"a''b"));
    EXPECT_FALSE(CExprOperands::IsQuoted(u""));
    // The opening quote is enough; no closing one is required.
    EXPECT_TRUE(CExprOperands::IsQuoted(u"'x"));
    CStringArray a;
    a.Add(u"Orders.Id");
    a.Add(u"orders.NAME");
    EXPECT_EQ(FindStringNoCase(a, u"ORDERS.name"), 1);
    EXPECT_EQ(FindStringNoCase(a, u"x"), -1);
}

TEST(SqlTextTest, ProfileReads) {
    // Declared outside the block that holds the profile, so the folder outlives the profile whose
    // file lies in it.
    const tessaron::testing::TempFolder folder("sqltext");
    const std::string path = (folder / "tessaron.ini").string();
    {
        tessaron::Profile p(CString::FromUtf8(path));
        EXPECT_EQ(ReadDbConnectionString(p), CString());
        CStringArray names;
        // A leftover entry shows that the array is emptied even when the section does not exist
        // yet.
        names.Add(u"stale");
        EXPECT_TRUE(GetODBCDataSourceNames(names, p));
        EXPECT_EQ(names.GetSize(), 0);
        // 2000 characters exceed the limit, so the read below must return exactly 1023. The writes
        // are asserted because the later reads depend on them.
        ASSERT_TRUE(p.WriteString(u"TessaronServer", u"DBCN", CString(u'x', 2000)));
        ASSERT_TRUE(
            p.WriteString(u"TessaronDataSources", u"Sales", u"Driver=SQLite3;Database=/s.db"));
        ASSERT_TRUE(
            p.WriteString(u"TessaronDataSources", u"AVeryLongDataSourceNameThatIsCut", u"x"));
        EXPECT_EQ(ReadDbConnectionString(p).GetLength(), 1023);
        EXPECT_TRUE(GetODBCDataSourceNames(names, p));
        // Asserted, not just expected, because the next lines index both entries.
        ASSERT_EQ(names.GetSize(), 2);
        EXPECT_EQ(names[0], CString(u"Sales"));
        EXPECT_EQ(names[1].GetLength(), 29);
    }
}

TEST(SqlTextTest, DbErrorBecomesBPExceptionAndIsLogged) {
    std::vector<tessaron::EventRecord> events;
    tessaron::OpenEventSource("tessaron-test", false);
    // The observer holds a reference to the local events vector, so it has to be removed before
    // the test returns.
    tessaron::SetEventObserverForTesting(
        [&](const tessaron::EventRecord& e) { events.push_back(e); });
    const tessaron::DbError error(tessaron::kDbUniqueViolation, u"SQLite",
                                  u"UNIQUE constraint failed");
    // Converting the error without a statement text logs nothing; passing the statement, as below,
    // writes one event.
    CBPException quiet = DbException(error);
    EXPECT_TRUE(events.empty());
    CBPException logged =
        DbException(error, u"INSERT INTO SYS_BPS_ROLES (ROLE_NAME) VALUES (N'a')");
    tessaron::SetEventObserverForTesting(nullptr);
    tessaron::CloseEventSource();
    // Both exceptions must carry the same code, source and description, so logging changes nothing
    // the caller sees.
    for (const CBPException* e : {&quiet, &logged}) {
        EXPECT_EQ(e->GetErrCode(), 0x80040E14u);
        EXPECT_EQ(e->GetSource(), CString(u"SQLite"));
        EXPECT_EQ(e->GetDescription(), CString(u"UNIQUE constraint failed"));
        EXPECT_EQ(e->GetExtra(), -1);
    }
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].id, 0xC0009C4Du);
}

}  // namespace

}  // namespace tessaron::server
