// The report renderer on a SQLite fixture database.
#include "web/pageobjects/AspReport.h"

#include <gtest/gtest.h>

#include "foundation/records/BPException.h"
#include "platform/db/testing/TestDatabases.h"

namespace tessaron::web {
namespace {

std::string U8(const CString& s) {
    return s.ToUtf8();
}

// Passed as today in each rendering and BuildQuery call here, so that no expected result depends
// on the clock.
const COleDateTime kToday(2024, 6, 10, 9, 0, 0);

class AspReportTest : public ::testing::Test {
protected:
    // Row i has amount i * 10 and task id 100 + i; its date is 2024-02-10 plus i - 1 days at noon.
    // Id 11 therefore falls on 2024-02-20 and id 25 on 2024-03-05 (2024 is a leap year). Row 4
    // alone has a null amount. The tests' counts and cell texts rest on these numbers.
    void SetUp() override {
        m_db = std::make_unique<tessaron::testing::TempDatabase>(DbBackend::SQLite);
        m_cn.Open(m_db->ConnectionString());
        m_cn.Execute(
            u"CREATE TABLE Sales (Id int, Region nvarchar(20) NULL, Amount int NULL, Created "
            u"datetime NULL,"
            u" TaskID int NULL)");
        // 25 rows: regions N (odd ids) and S (even ids), one a day from 2024-02-10.
        for (int i = 1; i <= 25; ++i)
            m_cn.Execute(
                u"INSERT INTO Sales VALUES (?1, ?2, ?3, ?4, ?5)",
                {CComVariant(i), CComVariant(i % 2 ? u"N" : u"S"),
                 i == 4 ? CComVariant::Null() : CComVariant(i * 10),
                 CComVariant(COleDateTime(2024, 2, 10, 12, 0, 0) + COleDateTimeSpan(i - 1.0)),
                 CComVariant(100 + i)});
    }

    CString Render(CASPReport& report, const CString& query) {
        return report.GetReportHTML(m_cn, PageRequest::Make(u"/Report.asp", query), kToday);
    }

    // Declared before the connection, so it is destroyed after it: the connection goes away while
    // the database it was opened on still exists.
    std::unique_ptr<tessaron::testing::TempDatabase> m_db;
    Connection m_cn;
};

// Pins the whole HTML, so any change of spacing, attribute order or quoting fails here. The
// request names no order, which sorts by column 1 ascending: that header shows the up image and
// links to the opposite direction, while the other headers link to their own ascending sort. The
// width appears in the header cell only, the alignment in the header and in each data cell.
TEST_F(AspReportTest, ExactHeaderAndRows) {
    CASPReport report;
    report.m_strLanguage = u"EN";
    report.m_strSQL = u"select Id, Region, Amount from Sales where Id <= 2";
    report.m_strResourceDir = u"img/";
    report.PutColumnText(1, u"No.");
    report.PutColumnWidth(2, u"30%");
    report.PutColumnAlign(3, u"right");
    const std::string html = U8(Render(report, u"x=5"));
    EXPECT_EQ(
        html,
        "<tr><td class=head1><table border=0 cellspacing=0 cellpadding=0><tr><td><a "
        "href=\"?order=1%20desc&amp;x=5\">"
        "No.</a></td><td width=10><img SRC='img/up.gif' WIDTH=14 HEIGHT=16></td></tr></table></td>"
        "<td class=head1 width=\"30%\"><a href=\"?order=2&amp;x=5\">Region</a></td>"
        "<td class=head1 align=\"right\"><a href=\"?order=3&amp;x=5\">Amount</a></td></tr>"
        "<TR><td class=cell1>1</td><td class=cell1>N</td><td class=cell1 "
        "align=\"right\">10</td></TR>"
        "<TR><td class=cell1>2</td><td class=cell1>S</td><td class=cell1 "
        "align=\"right\">20</td></TR>");
    EXPECT_EQ(report.m_totalItems, 2);
    EXPECT_EQ(report.m_curPage, 1);

    // The plus sign is a space in a query string, so this asks for column 1 descending. The header
    // link then turns back to plain order=1, with nothing after it because the request has no
    // other parameter.
    const std::string desc = U8(Render(report, u"order=1+desc"));
    EXPECT_NE(desc.find("<a href=\"?order=1\">No.</a></td><td width=10><img SRC='img/dn.gif'"),
              std::string::npos);
    // Compares positions in the text: row 2 must be written before row 1.
    EXPECT_LT(desc.find("<TR><td class=cell1>2</td>"), desc.find("<TR><td class=cell1>1</td>"));

    // A statement with an ORDER BY of its own keeps it: the requested order=1 is ignored, the rows
    // stay 2 then 1, and the header is plain text without a sort link. The caption is the field
    // name, as no column text was set.
    CASPReport own;
    own.m_strSQL = u"select Id from Sales where Id <= 2 ORDER BY Id desc";
    EXPECT_EQ(U8(Render(own, u"order=1")),
              "<tr><td class=head1>Id</td></tr><TR><td class=cell1>2</td></TR><TR><td "
              "class=cell1>1</td></TR>");
}

TEST_F(AspReportTest, PagesCountsAndTheParametersLinksKeep) {
    CASPReport report;
    report.m_strSQL = u"select Id, Amount from Sales";
    report.m_pageItems = 10;
    // 25 rows at 10 a page make 3 pages, so page 7 is brought down to page 3, which holds rows 21
    // to 25.
    std::string html = U8(Render(report, u"CurPage=7"));
    EXPECT_EQ(report.m_totalItems, 25);
    EXPECT_EQ(report.m_curPage, 3);
    EXPECT_NE(html.find("<TR><td class=cell1>21</td>"), std::string::npos);
    EXPECT_NE(html.find("<TR><td class=cell1>25</td>"), std::string::npos);
    EXPECT_EQ(html.find("<TR><td class=cell1>20</td>"), std::string::npos);
    // Row 4 has no amount: a blank cell.
    Render(report, u"CurPage=1");
    EXPECT_NE(U8(Render(report, u"")).find("<td class=cell1>4</td><td class=cell1>&nbsp;</td>"),
              std::string::npos);

    report.AddLink(u"More", u"detail.xml", u"1");
    // The two kinds of link keep different parameters. A sort link keeps CurPage and x and changes
    // only the order. A drill-down link opens another report, so it drops the order and the page
    // and keeps x. Without an xmlfile in the request the target is reached through ../Report.asp.
    html = U8(Render(report, u"order=2&CurPage=3&x=5"));
    EXPECT_NE(html.find("<a href=\"?order=2%20desc&amp;CurPage=3&amp;x=5\">"), std::string::npos);
    EXPECT_NE(html.find("../Report.asp?xmlfile=detail.xml&amp;sys_filter_Id=%27"),
              std::string::npos);
    EXPECT_NE(html.find("%27&amp;x=5\">More</a>"), std::string::npos);
    EXPECT_EQ(html.find("CurPage=3&amp;x=5\">More"), std::string::npos);

    // The total counts result rows, not table rows: 25 sales grouped by region give 2.
    CASPReport grouped;
    grouped.m_strSQL = u"select Region, count(*) from Sales group by Region";
    Render(grouped, u"");
    EXPECT_EQ(grouped.m_totalItems, 2);
    // An empty result still renders its header and reports page 1 of 0 records. The sort link
    // repeats the request's CurPage=5 as it came, not the corrected page.
    CASPReport none;
    none.m_strSQL = u"select Id from Sales where Id > 100";
    EXPECT_EQ(U8(Render(none, u"CurPage=5")),
              "<tr><td class=head1><table border=0 cellspacing=0 cellpadding=0><tr><td>"
              "<a href=\"?order=1%20desc&amp;CurPage=5\">Id</a></td><td width=10><img "
              "SRC='up.gif' WIDTH=14 HEIGHT=16></td></tr></table></td></tr>");
    EXPECT_EQ(none.m_totalItems, 0);
    EXPECT_EQ(none.m_curPage, 1);
}

TEST_F(AspReportTest, TaskColumnsDrillDownsAndFilters) {
    CASPReport report;
    report.m_strLanguage = u"EN";
    report.m_strSQL = u"select Id, Region, Amount, TaskID from Sales where Id = 3";
    // The numbers are result columns, separated by semicolons: 1 and 3 become filters on Id and
    // Amount, filled from the row. For row 3 that gives '3' and '30', with the quotes encoded as
    // %27.
    report.AddLink(u"Detail", u"detail.xml", u"1;3");
    report.AddLink(u"Page", u"page.asp", u"2");
    // The folder of the request's xmlfile is put before both targets. An .xml file goes into the
    // xmlfile parameter of the same page, while an .asp file is linked directly. The heading spans
    // 3 columns: two links and the open-form cell.
    std::string html = U8(Render(report, u"xmlfile=Sales/summary.xml&x=5"));
    EXPECT_NE(html.find("<td class=head1 align=center colspan=3>Operation</td></tr>"),
              std::string::npos);
    EXPECT_NE(html.find("<td class=cell1 align=center><a "
                        "href=\"?xmlfile=Sales/detail.xml&amp;sys_filter_Id=%273%27"
                        "&amp;sys_filter_Amount=%2730%27&amp;x=5\">Detail</a></td>"),
              std::string::npos);
    EXPECT_NE(html.find("<a href=\"Sales/page.asp?sys_filter_Region=%27N%27&amp;x=5\">Page</a>"),
              std::string::npos);
    EXPECT_NE(html.find("<td class=cell1 align=center><a href=\"javascript:OpenForm('103')\">Open "
                        "Form</a></td></TR>"),
              std::string::npos);
    // A page that names where a task opens gets a plain link there, which needs no script.
    report.m_strOpenFormLink = u"/K/bin/detail/default.asp?tid=";
    html = U8(Render(report, u"x=5"));
    EXPECT_NE(
        html.find("<td class=cell1 align=center><a href=\"/K/bin/detail/default.asp?tid=103\">"
                  "Open Form</a></td></TR>"),
        std::string::npos)
        << html;
    EXPECT_EQ(html.find("javascript:"), std::string::npos);

    // The drill-down target reads its filter from the request: values bound, quotes matched
    // exactly.
    m_cn.Execute(u"UPDATE Sales SET Region = N'O''Brien' WHERE Id = 5");
    CASPReport detail;
    detail.m_strSQL = u"select Id from Sales";
    html = U8(Render(detail, u"sys_filter_Region=%27O%27%27Brien%27"));
    EXPECT_EQ(detail.m_totalItems,
              0);  // the value is O''Brien less the outer quotes: no such region
    // Removing the outer pair of quotes leaves O'Brien, which equals the stored text.
    Render(detail, u"sys_filter_Region=%27O'Brien%27");
    EXPECT_EQ(detail.m_totalItems, 1);
    EXPECT_EQ(U8(detail.m_strCurrentFilterString), "Region=?1");
    // Quotes around a value are optional, and a column may carry its table name. Amount 30 belongs
    // to row 3 alone, whose region is N. The value is bound as text, and SQLite converts it for
    // the comparison because the column is an int.
    Render(detail, u"sys_filter_Region=N&sys_filter_Sales.Amount=30");
    EXPECT_EQ(detail.m_totalItems, 1);
    EXPECT_EQ(U8(detail.m_strCurrentFilterString), "Region=?1 and Sales.Amount=?2");
    // Columns that are no plain column reference are skipped.
    Render(detail,
           u"sys_filter_Region%20or%201=1&sys_filter_a'b=1&sys_filter_a.b.c=1&sys_filter_=1");
    EXPECT_EQ(detail.m_totalItems, 25);
    EXPECT_TRUE(detail.m_strCurrentFilterString.IsEmpty());
}

TEST_F(AspReportTest, PeriodConditionLimitsTheRows) {
    CASPReport report;
    report.m_strSQL = u"select Id from Sales";
    report.m_strUseDateField = u"Created";
    // March 2024 with months ending on the 20th: 2024-02-20 .. 2024-03-20 23:59:59, ids 11 to 25.
    Render(report, u"reportyear=2024&reportmonth=10303");
    EXPECT_EQ(report.m_totalItems, 15);
    // BuildQuery needs no database, so the statement can be checked as text. The period's values
    // are bound first as ?1 and ?2 and the filter follows as ?3, although its condition stands
    // first in the WHERE clause. The marker numbers, not their place in the text, tie values to
    // conditions, hence params[2] is the 12.
    const ReportQuery q = report.BuildQuery(
        PageRequest::Make(u"/r", u"reportyear=2024&reportmonth=10303&sys_filter_Id=12"), kToday);
    EXPECT_EQ(U8(q.statement),
              "select Id from Sales  WHERE  (Id=?3) and (Created>=?1 and Created <=?2) order by 1");
    ASSERT_EQ(q.params.size(), 3u);
    EXPECT_EQ(q.params[2].bstrVal, CString(u"12"));
    // Row 12 is dated 2024-02-21, inside the period, so both conditions hold for exactly one row.
    Render(report, u"reportyear=2024&reportmonth=10303&sys_filter_Id=12");
    EXPECT_EQ(report.m_totalItems, 1);
}

TEST_F(AspReportTest, DatabaseErrorsArriveAsErrors) {
    CASPReport report;
    report.m_strSQL = u"select Nope from Sales";
    // SQLite refuses the unknown column when it prepares the statement, and the failure has to
    // reach the caller as an exception, not as an empty table.
    EXPECT_THROW(Render(report, u""), CBPException);
    EXPECT_THROW(Render(report, u"order=99"), CBPException);
}

// A decimal column shows the decimals it declares, whatever the database hands back (SQLite keeps
// 189.50 as 189.5); expressions and other types show their values as they are.
class ReportDecimalsTest : public tessaron::testing::BackendDatabaseTest {
protected:
    void MakeTables() override {
        m_cn.Execute(
            u"CREATE TABLE Costs (Id int, Amount decimal(10,2) NULL, Rate numeric(9) NULL, "
            u"Share decimal(6,3) NULL, Ratio float NULL)");
        m_cn.Execute(u"INSERT INTO Costs VALUES (1, 189.5, 7, 0.25, 0.5)");
        m_cn.Execute(u"INSERT INTO Costs VALUES (2, 12, NULL, -3, 2)");
    }
};

// Ascending by amount, though the two searches do not depend on the row order. Decimals are padded
// to the declared scale: 12 becomes 12.00 and -3 becomes -3.000, while numeric(9) declares none
// and leaves 7 as it is. A null stays a blank cell, and the float column is not padded.
TEST_P(ReportDecimalsTest, ADecimalColumnShowsItsDeclaredDecimals) {
    CASPReport report;
    report.m_strSQL = u"select Amount, Rate, Share, Ratio, Amount * 2 as Twice from Costs";
    const std::string html =
        U8(report.GetReportHTML(m_cn, PageRequest::Make(u"/Report.asp", u"order=1"), kToday));
    EXPECT_NE(html.find("<TR><td class=cell1>12.00</td><td class=cell1>&nbsp;</td>"
                        "<td class=cell1>-3.000</td><td class=cell1>2</td>"),
              std::string::npos)
        << html;
    EXPECT_NE(html.find("<TR><td class=cell1>189.50</td><td class=cell1>7</td>"
                        "<td class=cell1>0.250</td><td class=cell1>0.5</td>"),
              std::string::npos)
        << html;
}

// PostgreSQL returns 189.50 with its trailing zero and SQLite does not, so running on both shows
// that the HTML is the same either way.
INSTANTIATE_TEST_SUITE_P(Backends, ReportDecimalsTest,
                         ::testing::Values(DbBackend::SQLite, DbBackend::PostgreSQL),
                         tessaron::testing::BackendTestName);

// Records are made on the first put and need not be contiguous: putting column 2 creates no column
// 1. Once a record exists, an attribute that was never set reads as S_OK with an empty text.
TEST(ReportColumns, AccessorsRefuseBadIndexes) {
    CASPReport report;
    CString text;
    EXPECT_EQ(report.GetColumnText(1, text), E_INVALIDARG);
    EXPECT_EQ(report.PutColumnText(0, u"x"), E_INVALIDARG);
    EXPECT_EQ(report.PutColumnText(2, u"x"), S_OK);
    EXPECT_EQ(report.GetColumnText(2, text), S_OK);
    EXPECT_EQ(text, CString(u"x"));
    EXPECT_EQ(report.GetColumnWidth(2, text), S_OK);
    EXPECT_TRUE(text.IsEmpty());
    EXPECT_EQ(report.GetColumnAlign(-1, text), E_INVALIDARG);
}

}  // namespace
}  // namespace tessaron::web
