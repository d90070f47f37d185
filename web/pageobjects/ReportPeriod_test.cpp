/*
 * Checks the periods worked out from requests, the condition built on them, and the date bar, form
 * and period line that a CASPReport writes. Each test passes its own date as today, so the
 * expected periods do not depend on the clock. The expected bar and form are put together from
 * strings, with the month list taken from the language texts, and compared whole.
 */
#include "web/pageobjects/ReportPeriod.h"

#include <gtest/gtest.h>

#include "web/pageobjects/AspReport.h"
#include "web/pageobjects/PageHelpers.h"

namespace tessaron::web {
namespace {

std::string U8(const CString& s) {
    return s.ToUtf8();
}

TEST(ReportPeriod, PeriodsOfTheRequest) {
    struct Case {
        const char16_t* query;
        COleDateTime today;
        int endDay;
        const char* start;
        const char* end;
        int firstMonth, lastMonth;
    };
    // In the cases with a reportmonth this date matters only through its year, used when the
    // requested year is out of range.
    const COleDateTime mid2024(2024, 6, 10, 9, 0, 0);
    // 10303 with end day 20 runs from the 20th of February to the 20th of March. With end day 31,
    // 10202 ends on 28 February, the last day of that month in 2023, while 10505 starts on 1 May
    // because April has no 31st. In 99999 both months read 99 and are limited to 12; 0 and abc
    // both read 0 and are raised to 1.
    const Case kCases[] = {
        {u"reportyear=2024&reportmonth=10303", mid2024, 20, "2024-02-20", "2024-03-20 23:59:59", 3,
         3},
        {u"reportyear=2024&reportmonth=10101", mid2024, 20, "2023-12-20", "2024-01-20 23:59:59", 1,
         1},
        {u"reportyear=2024&reportmonth=10112", mid2024, 20, "2023-12-20", "2024-12-20 23:59:59", 1,
         12},
        {u"reportyear=2023&reportmonth=10202", mid2024, 31, "2023-01-31", "2023-02-28 23:59:59", 2,
         2},
        {u"reportyear=2024&reportmonth=10505", mid2024, 31, "2024-05-01", "2024-05-31 23:59:59", 5,
         5},
        {u"reportyear=2024&reportmonth=99999", mid2024, 20, "2024-11-20", "2024-12-20 23:59:59", 12,
         12},
        {u"reportyear=2024&reportmonth=0", mid2024, 20, "2023-12-20", "2024-01-20 23:59:59", 1, 1},
        {u"reportyear=2024&reportmonth=abc", mid2024, 20, "2023-12-20", "2024-01-20 23:59:59", 1,
         1},
        // Without reportmonth: the month that holds today, the next one after its end day.
        {u"", COleDateTime(2024, 3, 25, 8, 0, 0), 20, "2024-03-20", "2024-04-20 23:59:59", 4, 4},
        {u"", COleDateTime(2024, 3, 10, 8, 0, 0), 20, "2024-02-20", "2024-03-20 23:59:59", 3, 3},
        // After the end day of December it is January of the next year.
        {u"", COleDateTime(2024, 12, 25, 8, 0, 0), 20, "2024-12-20", "2025-01-20 23:59:59", 1, 1},
        // Years no date can hold read as the current year.
        {u"reportyear=0&reportmonth=10303", mid2024, 20, "2024-02-20", "2024-03-20 23:59:59", 3, 3},
        {u"reportyear=-3&reportmonth=10303", mid2024, 20, "2024-02-20", "2024-03-20 23:59:59", 3,
         3},
        {u"reportyear=99999&reportmonth=10303", mid2024, 20, "2024-02-20", "2024-03-20 23:59:59", 3,
         3},
    };
    for (const Case& c : kCases) {
        const ReportPeriod p =
            ResolveReportPeriod(PageRequest::Make(u"/r", c.query), c.today, c.endDay);
        // A start at midnight is written without a time, so the expected starts hold only a date.
        EXPECT_EQ(U8(p.start.FormatIso()), c.start) << U8(c.query);
        EXPECT_EQ(U8(p.end.FormatIso()), c.end) << U8(c.query);
        EXPECT_EQ(p.firstMonth, c.firstMonth) << U8(c.query);
        EXPECT_EQ(p.lastMonth, c.lastMonth) << U8(c.query);
    }
}

TEST(ReportPeriod, ConditionWithBoundDayNumbers) {
    const ReportPeriod p =
        ResolveReportPeriod(PageRequest::Make(u"/r", u"reportyear=2024&reportmonth=10303"),
                            COleDateTime(2024, 6, 1, 0, 0, 0), 20);
    // Both numbers count days from 1900-01-01. The end lies at 23:59:59, which is 86399/86400 of a
    // day, or 0.999988 in six decimals.
    EXPECT_EQ(U8(FormatReportSqlDate(p.start)), "45340.000000");
    EXPECT_EQ(U8(FormatReportSqlDate(p.end)), "45369.999988");
    // A first marker of 3 gives ?3 and ?4, with the start as the first value.
    const SqlCondition c = BuildDateCondition(u"t.Created", p, 3);
    EXPECT_EQ(U8(c.text), "t.Created>=?3 and t.Created <=?4");
    ASSERT_EQ(c.params.size(), 2u);
    EXPECT_DOUBLE_EQ(c.params[0].dblVal, 45340.0);
    EXPECT_DOUBLE_EQ(c.params[1].dblVal, 45369.999988);
    EXPECT_TRUE(BuildDateCondition(u"", p, 1).text.IsEmpty());
    // Month 14 is limited to 12 and day 40 to 31.
    EXPECT_EQ(PeriodEndDate(2023, 14, 40, 0, 0, 0), COleDateTime(2023, 12, 31, 0, 0, 0));
    EXPECT_EQ(PeriodStartDate(2023, 0, 20, 0, 0, 0), COleDateTime(2022, 12, 20, 0, 0, 0));
    EXPECT_EQ(PeriodStartDate(2023, 12, 31, 0, 0, 0), COleDateTime(2023, 12, 31, 0, 0, 0));
    // November has no 31st, so the start moves to 1 December, while the 31 December above exists
    // and stays.
    EXPECT_EQ(PeriodStartDate(2023, 11, 31, 0, 0, 0), COleDateTime(2023, 12, 1, 0, 0, 0));
}

TEST(ReportPeriod, DateBarAndPeriodLine) {
    CASPReport report;
    report.m_strLanguage = u"EN";
    const COleDateTime today(2024, 3, 25, 8, 0, 0);
    // The request has a year but no reportmonth, so the month comes from today. The script below
    // keeps xmlfile and leaves out CurPage.
    const PageRequest request =
        PageRequest::Make(u"/Report.asp", u"xmlfile=Sales/a.xml&reportyear=2020&CurPage=4");
    const std::string bar = U8(report.GetDateNavigateBar(request, today));
    const std::string script =
        "\n<script LANGUAGE=\"javascript\">\n\t\t\t<!--\n\t\t\t\tfunction "
        "sys_updatereportbydate()\n\t\t\t\t{\n"
        "\t\t\t\t\twindow.location.href = \"?xmlfile=Sales/a.xml&reportyear=\" + "
        "sysele_report_year.value + "
        "\"&reportmonth=\" + sysele_report_month.value;\n\t\t\t\t}\n\t\t\t//-->\n\t\t\t</script>\n";
    std::string years;
    // The list holds eleven years ending with today's, and only the requested 2020 is marked.
    for (int y = 2014; y <= 2024; ++y)
        years += "<option value=" + std::to_string(y) + (y == 2020 ? " selected>" : ">") +
                 std::to_string(y) + "</option>";
    std::string months = U8(LoadLangString(u"EN", 102));
    // Without a reportmonth, 25 March is expected to select April, whose value is 10404; 5 is the
    // length of that value.
    months.replace(months.find("10404"), 5, "10404 selected");
    EXPECT_EQ(bar, script + "\nReport Period : <select id=sysele_report_year>" + years +
                       "</select> " + months +
                       " <INPUT type=button style=\"height=24px\" value=\"Update\" "
                       "onclick=\"javascript:sys_updatereportbydate();\">");

    // A year outside the eleven marks none.
    const std::string other =
        U8(report.GetDateNavigateBar(PageRequest::Make(u"/r", u"reportyear=1990"), today));
    // The search ends with the year list, because the month list after it has a selected entry of
    // its own.
    const size_t list = other.find("<select id=sysele_report_year>");
    ASSERT_NE(list, std::string::npos);
    EXPECT_EQ(other.substr(list, other.find("</select>", list) - list).find(" selected"),
              std::string::npos);

    // The same bar as a form without a script: the lists named for the query, the request's
    // other parameters (less its page) carried along, a submit button.
    const std::string form = U8(report.GetDateNavigateForm(
        PageRequest::Make(u"/Report.asp", u"xmlfile=Sales/a.xml&reportyear=2020&CurPage=4&q=%22"),
        today));
    // The form needs a name on each list for the browser to send its value; 31 is the length of
    // the select tag replaced here.
    std::string named = months;
    named.replace(named.find("<select id=sysele_report_month>"), 31,
                  "<select id=sysele_report_month name=reportmonth>");
    // The %22 of the query is a quotation mark, which must be escaped to stand inside the quoted
    // value attribute.
    EXPECT_EQ(form,
              "<form method=get><input type=hidden name=\"xmlfile\" value=\"Sales/a.xml\">"
              "<input type=hidden name=\"q\" value=\"&quot;\">"
              "\nReport Period : <select id=sysele_report_year name=reportyear>" +
                  years + "</select> " + named + " <button type=submit>Update</button></form>");
    EXPECT_EQ(form.find("script"), std::string::npos);

    // No date field is set yet, so there is no period line to show.
    EXPECT_TRUE(report.GetReportPeriod(request, today).IsEmpty());
    report.m_strUseDateField = u"t.Created";
    EXPECT_EQ(U8(report.GetReportPeriod(
                  PageRequest::Make(u"/r", u"reportyear=2024&reportmonth=10303"), today)),
              "Report Period : From 2024-02-20 00:00:00 to 2024-03-20 23:59:59");
    // The language changes the date format as well as the words.
    report.m_strLanguage = u"CH";
    EXPECT_EQ(U8(report.GetReportPeriod(
                  PageRequest::Make(u"/r", u"reportyear=2024&reportmonth=10303"), today)),
              "日期 : 从 2024年02月20日 00:00:00 到 2024年03月20日 23:59:59");
}

}  // namespace
}  // namespace tessaron::web
