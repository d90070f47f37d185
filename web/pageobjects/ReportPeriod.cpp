/*
 * Works out the date range a report covers from the request's year and month parameters, or from
 * today's date where they are missing, and turns it into a database condition. ResolveReportPeriod
 * gathers year and months, settles a month of 13 and then computes the two dates;
 * BuildDateCondition binds these as day numbers.
 */
#include "web/pageobjects/ReportPeriod.h"

#include <cstdlib>

#include "web/pageobjects/ReportDefinition.h"

namespace tessaron::web {
namespace {

int Limit(long value, int low, int high) {
    return value < low ? low : (value > high ? high : static_cast<int>(value));
}

bool IsDate(int year, int month, int day) {
    COleDateTime d;
    return d.SetDate(year, month, day) == 0;
}

}  // namespace

int GetReportYearParam(const PageRequest& request, const COleDateTime& today) {
    const CString text = GetQueryValue(request, u"reportyear");
    if (text.IsEmpty()) return today.GetYear();
    const long year = ReadWholeNumber(text);
    return year < 101 || year > 9999 ? today.GetYear() : static_cast<int>(year);
}

int GetPeriodStartMonth(const PageRequest& request, const COleDateTime& today, int endDayOfMonth) {
    const CString text = GetQueryValue(request, u"reportmonth");
    if (text.IsEmpty()) return today.GetMonth() + (today.GetDay() > endDayOfMonth ? 1 : 0);
    // 10112 leaves 112 after the remainder and 1 after the division; 99999 gives 99, which is
    // limited to 12.
    return Limit(ReadWholeNumber(text) % 10000 / 100, 1, 12);
}

int GetPeriodEndMonth(const PageRequest& request, const COleDateTime& today, int endDayOfMonth) {
    const CString text = GetQueryValue(request, u"reportmonth");
    if (text.IsEmpty()) return GetPeriodStartMonth(request, today, endDayOfMonth);
    return Limit(ReadWholeNumber(text) % 100, 1, 12);
}

COleDateTime PeriodStartDate(int year, int month, int day, int hour, int minute, int second) {
    if (month <= 0) {
        month = 12;
        --year;
    }
    // When months end on the 31st, the start for May asks for 31 April, which does not exist, and
    // becomes 1 May, right after April's end on the 30th.
    if (IsDate(year, month, day)) return COleDateTime(year, month, day, hour, minute, second);
    if (++month > 12) {
        month = 1;
        ++year;
    }
    return COleDateTime(year, month, 1, hour, minute, second);
}

COleDateTime PeriodEndDate(int year, int month, int day, int hour, int minute, int second) {
    month = Limit(month, 1, 12);
    day = Limit(day, 1, 31);
    while (day > 1 && !IsDate(year, month, day)) --day;
    return COleDateTime(year, month, day, hour, minute, second);
}

ReportPeriod ResolveReportPeriod(const PageRequest& request, const COleDateTime& today,
                                 int endDayOfMonth) {
    ReportPeriod p;
    p.year = GetReportYearParam(request, today);
    p.firstMonth = GetPeriodStartMonth(request, today, endDayOfMonth);
    p.lastMonth = GetPeriodEndMonth(request, today, endDayOfMonth);
    if (p.firstMonth > 12) {
        // After the end day of December the month that holds today is January of the next year.
        p.firstMonth = p.lastMonth = 1;
        if (p.year < 9999) ++p.year;
    }
    // For January the month passed is 0, which PeriodStartDate takes as December of the year
    // before, so the year must be final by now.
    p.start = PeriodStartDate(p.year, p.firstMonth - 1, endDayOfMonth, 0, 0, 0);
    p.end = PeriodEndDate(p.year, p.lastMonth, endDayOfMonth, 23, 59, 59);
    return p;
}

CString FormatReportSqlDate(const COleDateTime& date) {
    // COleDateTime counts days from 1899-12-30, two days before 1900-01-01: 2024-02-20 is 45342
    // there and 45340 here.
    return FormatString(CString(u"%f"), date.m_dt - 2.0);
}

SqlCondition BuildDateCondition(const CString& dateField, const ReportPeriod& period,
                                int firstMarker) {
    SqlCondition c;
    if (dateField.IsEmpty()) return c;
    c.text = FormatString(CString(u"%s>=?%d and %s <=?%d"), dateField, firstMarker, dateField,
                          firstMarker + 1);
    // Going through the text rounds the value to six decimals, so an end at 23:59:59 is bound with
    // the fraction .999988. The start goes in first to match the lower marker.
    c.params.push_back(
        CComVariant(std::strtod(FormatReportSqlDate(period.start).ToUtf8().c_str(), nullptr)));
    c.params.push_back(
        CComVariant(std::strtod(FormatReportSqlDate(period.end).ToUtf8().c_str(), nullptr)));
    return c;
}

}  // namespace tessaron::web
