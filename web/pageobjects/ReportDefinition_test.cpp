/*
 * Checks the statements, errors, defaults and filters that come from small XML definitions, and
 * the number and column-list readers under them. Load wraps a body in a root element and parses it
 * through CXMLReport, so these tests run the whole path from text to result. ErrorOf turns the
 * exception of a refused statement into a code to compare. Table-driven cases print their input
 * when they fail.
 */
#include "web/pageobjects/ReportDefinition.h"

#include <gtest/gtest.h>

#include "foundation/records/BPException.h"
#include "foundation/records/testing/ShippedCatalog.h"

namespace tessaron::web {
namespace {

std::string U8(const CString& s) {
    return s.ToUtf8();
}

// A failed parse marks the test as failed but the report is still returned, because EXPECT_TRUE
// does not stop the test.
CXMLReport Load(const std::string& body) {
    CXMLReport report;
    EXPECT_TRUE(report.LoadUtf8("<report>" + body + "</report>"));
    return report;
}

// Gives 0 when the statement is built without an exception, so a test that expects an error code
// fails then.
DWORD ErrorOf(const CXMLReport& report, CString* insert = nullptr) {
    try {
        report.GetSQL();
    } catch (const CBPException& e) {
        if (insert) *insert = e.GetDescription();
        return e.GetErrCode();
    }
    return 0;
}

TEST(ReportDefinition, StatementsOfTheDefinitions) {
    struct Case {
        std::string xml;
        const char* sql;
    };
    // In the first case t2 is the to side of its join, and the summary over t2.qty wraps the
    // second column only. In the last case the sort without an order attribute leaves the blank at
    // the end of the expected text.
    const Case kCases[] = {
        {"<table>t1</table><table>t2</table><join from='t1.id' to='t2.pid'/>"
         "<displayField>t1.name</displayField><displayField>t2.qty</displayField>"
         "<summary type='sum'>t2.qty</summary><groupField>t1.name</groupField><sort "
         "order='desc'>t1.name</sort>",
         "select t1.name,sum(t2.qty) from t1 inner join t2 on t1.id=t2.pid group by t1.name order "
         "by t1.name desc"},
        // A join written the other way round serves the table too.
        {"<table>t1</table><table>t2</table><join from='t2.pid' "
         "to='t1.id'/><displayField>t2.qty</displayField>",
         "select t2.qty from t1 inner join t2 on t2.pid=t1.id"},
        // Nesting is free; a summary over t.amount also matches the field "amount", one over amount
        // matches "amount" only.
        {"<x><table>t</table></x><y><displayField>amount</displayField><displayField>t.amount</"
         "displayField></y>"
         "<summary type='max'>t.amount</summary>",
         "select max(amount),max(t.amount) from t"},
        {"<table>t</table><displayField>amount</displayField><displayField>t.amount</displayField>"
         "<summary type='min'>amount</summary>",
         "select min(amount),t.amount from t"},
        // Tables compare without case; several group and sort terms.
        {"<table>A</table><table>b</table><join from='a.k' to='B.k'/><displayField>x</displayField>"
         "<groupField>x</groupField><groupField>a.y</groupField><sort "
         "order='asc'>x</sort><sort>a.y</sort>",
         "select x from A inner join b on a.k=B.k group by x,a.y order by x asc,a.y "},
    };
    for (const Case& c : kCases) EXPECT_EQ(U8(Load(c.xml).GetSQL()), c.sql) << c.xml;
}

TEST(ReportDefinition, IncompleteDefinitionsAreRefused) {
    tessaron::testing::ShippedCatalog catalog;
    // Columns and tables are both missing here, and the column check comes first.
    EXPECT_EQ(ErrorOf(Load("")), kErrReportNoColumn);
    EXPECT_EQ(ErrorOf(Load("<table>t</table>")), kErrReportNoColumn);
    EXPECT_EQ(ErrorOf(Load("<displayField>a</displayField>")), kErrReportNoTable);
    CString text;
    // t2 joins t1, but the only join for t3 names t3 on both sides, so it links to no earlier
    // table.
    EXPECT_EQ(
        ErrorOf(
            Load("<table>t1</table><table>t2</table><table>t3</table><join from='t1.a' to='t2.a'/>"
                 "<join from='t3.a' to='t3.b'/><displayField>a</displayField>"),
            &text),
        kErrReportNoJoin);
    EXPECT_GE(text.Find(u"t3"), 0);
}

TEST(ReportDefinition, ModelValuesAndDefaults) {
    // With a single column and nothing else, this report shows the defaults here and the empty
    // filters further down.
    CXMLReport plain = Load("<displayField>a</displayField>");
    EXPECT_EQ(plain.Definition().PageItems, 10);
    EXPECT_EQ(plain.Definition().Order, 100);
    EXPECT_EQ(plain.Definition().Language, CString(u"CH"));
    EXPECT_EQ(plain.Definition().MonthEndDay, 20);

    // The order text reads 7 past the blank and up to the x. The pageItems text reads 0 instead of
    // the default 10, because the element is present.
    CXMLReport r = Load(
        "<title>Sales</title>\n<order> 7x</order><pageItems>abc</pageItems><language>EN</language>"
        "<dateField monthendday='25'>t.Created</dateField><taskidField>f.TaskID</taskidField>"
        "<displayField displayName='Name' width='40%' align='right'>t.name</displayField>"
        "<link file='detail.xml' inheritcolumn='2;5;2'>More</link>");
    const CReportDefinition& d = r.Definition();
    EXPECT_EQ(d.Title, CString(u"Sales"));
    EXPECT_EQ(d.Order, 7);
    EXPECT_EQ(d.PageItems, 0);
    EXPECT_EQ(d.Language, CString(u"EN"));
    EXPECT_EQ(d.DateField.GetFullName(), CString(u"t.Created"));
    EXPECT_EQ(d.MonthEndDay, 25);
    ASSERT_EQ(d.Columns.size(), 1u);
    EXPECT_EQ(d.Columns[0].text, CString(u"Name"));
    EXPECT_EQ(d.Columns[0].width, CString(u"40%"));
    EXPECT_EQ(d.Columns[0].align, CString(u"right"));
    EXPECT_EQ(d.Columns[0].id, -1);
    ASSERT_EQ(d.Links.size(), 1u);
    EXPECT_EQ(d.Links[0].m_strFile, CString(u"detail.xml"));
    EXPECT_EQ(U8(r.GetTaskIDFilterString()),
              "f.TaskID in (select TASK_ID from SYS_INST_TASKS where TASK_Finished=1 and "
              "TASK_ApproveReject=1)");
    EXPECT_EQ(U8(r.MakeTaskIDFilterFromWhere(u"TASK_Finished=0")),
              "f.TaskID in (select TASK_ID from SYS_INST_TASKS where TASK_Finished=0)");
    EXPECT_TRUE(plain.GetTaskIDFilterString().IsEmpty());
    EXPECT_TRUE(plain.MakeTaskIDFilterFromWhere(u"x").IsEmpty());

    // The table element is still open when the root ends, so this is not well-formed XML.
    CXMLReport broken;
    EXPECT_FALSE(broken.LoadUtf8("<report><table>t</report>"));
}

TEST(ReportLink, ColumnListsAreCutAtSemicolonsFirst) {
    struct Case {
        const char16_t* text;
        std::vector<long> columns;
    };
    // In 1,x the x reads 0, is raised to 1 and is dropped as a repeat. In 1,2;3 the semicolon cuts
    // first, so 1,2 is one part and reads 1.
    const Case kCases[] = {
        {u"2;5;2", {2, 5}}, {u"1,x", {1}}, {u"3;4,5", {3, 4, 5}},
        {u"1,2;3", {1, 3}}, {u"", {}},     {u"0;-4;7", {1, 7}},
    };
    for (const Case& c : kCases)
        EXPECT_EQ(CReportLink(u"t", u"f", c.text).m_columns, c.columns) << U8(c.text);
}

TEST(ReportDefinition, WholeNumbersReadLikeTheDefinitionsExpect) {
    struct Case {
        const char16_t* text;
        long value;
    };
    // The last text has eleven digits and is cut to the largest 32-bit value.
    const Case kCases[] = {{u"  42abc", 42}, {u"-7", -7}, {u"+3", 3},
                           {u"abc", 0},      {u"", 0},    {u"99999999999", 2147483647}};
    for (const Case& c : kCases) EXPECT_EQ(ReadWholeNumber(c.text), c.value) << U8(c.text);
}

}  // namespace
}  // namespace tessaron::web
