// Report periods: runs of months of one year whose months end on a fixed day (the period March
// runs from the 20th of February 00:00:00 to the 20th of March 23:59:59 when months end on the
// 20th), read from the request's "reportyear" and "reportmonth" (1MMNN: first and last month).
#pragma once

#include "platform/db/Database.h"
#include "platform/text/String.h"
#include "platform/time/OleDateTime.h"
#include "web/pageobjects/RequestReaders.h"

namespace tessaron::web {

// "reportyear" as a whole number; the current year when it is missing, below 0, or outside the
// years a date can hold (101..9999).
int GetReportYearParam(const PageRequest& request, const COleDateTime& today);
// First and last month from "reportmonth" (each limited to 1..12); without it, the month that
// holds today (the next one after the month's end day), which may be 13: see ResolveReportPeriod.
int GetPeriodStartMonth(const PageRequest& request, const COleDateTime& today, int endDayOfMonth);
int GetPeriodEndMonth(const PageRequest& request, const COleDateTime& today, int endDayOfMonth);

// The start: (year, month, day) at the time, a month of 0 or below meaning December of the year
// before; a day the month lacks gives the 1st of the following month.
COleDateTime PeriodStartDate(int year, int month, int day, int hour, int minute, int second);
// The end: month limited to 1..12, day to 1..31 and then lowered until the date exists.
COleDateTime PeriodEndDate(int year, int month, int day, int hour, int minute, int second);

struct ReportPeriod {
    int year = 0;
    int firstMonth = 1;
    int lastMonth = 1;
    COleDateTime start;
    COleDateTime end;
};

// The period the request names. A first month of 13 (no "reportmonth", after the end day of
// December) is January of the next year.
ReportPeriod ResolveReportPeriod(const PageRequest& request, const COleDateTime& today,
                                 int endDayOfMonth);

// The database's day number of a date (days since 1900-01-01) with six decimals: "45340.000000".
CString FormatReportSqlDate(const COleDateTime& date);

// A condition with values for its markers.
struct SqlCondition {
    CString text;
    SqlParams params;
};

// "<field>>=?n and <field> <=?n+1" with the start and end day numbers as values (rounded to six
// decimals, as the text form has them); empty for an empty field. `firstMarker` is n.
SqlCondition BuildDateCondition(const CString& dateField, const ReportPeriod& period,
                                int firstMarker);

}  // namespace tessaron::web
