/*
 * Tests that pin down how COleDateTime splits, builds, formats, parses and adds dates, with most
 * of the weight on the stretch before 1899-12-30, where a negative DATE's fraction still counts
 * forward. Tables hold a DATE or text beside the expected parts or output, and a loop sends each
 * row through the conversion and, for the date tables, back again. The remaining tests follow
 * single values through rounding, spans and clocks. Apart from the check that reads the system
 * clock, the inputs are fixed values.
 */
#include "platform/time/OleDateTime.h"

#include <gtest/gtest.h>

#include <iomanip>

#include "platform/time/Clock.h"

namespace {

// A DATE and the parts it must split into. The same parts go through the six-argument constructor
// to rebuild the DATE, so a row checks both directions.
struct DateCase {
    DATE dt;
    int y, mo, d, h, mi, s;
};

// Known points of the automation-date calendar, including negative DATEs whose fraction counts
// forward from the start of the day.
const DateCase kDates[] = {
    {0.0, 1899, 12, 30, 0, 0, 0},
    {2.0, 1900, 1, 1, 0, 0, 0},
    {1.5, 1899, 12, 31, 12, 0, 0},
    {-1.25, 1899, 12, 29, 6, 0, 0},
    {-36357.0 - 0.5208333333333334, 1800, 6, 15, 12, 30, 0},
    {-657434.0, 100, 1, 1, 0, 0, 0},
    {2958465.0 + 86399.0 / 86400.0, 9999, 12, 31, 23, 59, 59},
    {45356.588194444444, 2024, 3, 5, 14, 7, 0},
    {60.0, 1900, 2, 28, 0, 0, 0},
    {61.0, 1900, 3, 1, 0, 0, 0},  // 1900 is not a leap year
};

TEST(COleDateTime, PartsAndDatesConvertBothWaysExactlyToTheSecond) {
    for (const DateCase& c : kDates) {
        COleDateTime t(c.dt);
        ASSERT_EQ(t.GetStatus(), COleDateTime::valid) << c.dt;
        EXPECT_EQ(t.GetYear(), c.y) << c.dt;
        EXPECT_EQ(t.GetMonth(), c.mo) << c.dt;
        EXPECT_EQ(t.GetDay(), c.d) << c.dt;
        EXPECT_EQ(t.GetHour(), c.h) << c.dt;
        EXPECT_EQ(t.GetMinute(), c.mi) << c.dt;
        EXPECT_EQ(t.GetSecond(), c.s) << c.dt;
        COleDateTime back(c.y, c.mo, c.d, c.h, c.mi, c.s);
        // Half a second of tolerance, since the literals are decimal approximations: 14:07:00 is
        // 50820 / 86400 = 0.588194..., which has no exact double.
        EXPECT_NEAR(back.m_dt, c.dt, 0.5 / 86400.0) << c.dt;
    }
}

// Edge dates of the calendar, to the bit: day zero and the days around it (negative DATEs with
// fractions that count forward), 1900-02-28/03-01 (1900 is no leap year), leap days of 2000 and
// 2024, 2100 (no leap year), the first and last day of the range and the days just outside it.
TEST(COleDateTime, EdgeDatesToPartsAndBackToTheBit) {
    // The column back differs from dt where the parts cannot reproduce the input: -0.5 and 0.5
    // both mean noon on day zero and come back as 0.5, and 59.999 is 86313.6 seconds into its day,
    // so it rounds to 23:58:34 and returns as 59.9990046.
    struct Case {
        DATE dt;
        bool valid;
        int y, mo, d, h, mi, s;
        int dayOfWeek, dayOfYear;
        DATE back;  // PartsToDate of the parts
    };
    const Case kCases[] = {
        {0.0, true, 1899, 12, 30, 0, 0, 0, 7, 364, 0.0},
        {-0.5, true, 1899, 12, 30, 12, 0, 0, 7, 364, 0.5},
        {-1.25, true, 1899, 12, 29, 6, 0, 0, 6, 363, -1.25},
        {-1.75, true, 1899, 12, 29, 18, 0, 0, 6, 363, -1.75},
        {-2.9999884259259262, true, 1899, 12, 28, 23, 59, 59, 5, 362, -2.9999884259259257},
        {1.0, true, 1899, 12, 31, 0, 0, 0, 1, 365, 1.0},
        {2.0, true, 1900, 1, 1, 0, 0, 0, 2, 1, 2.0},
        {59.999000000000002, true, 1900, 2, 27, 23, 58, 34, 3, 58, 59.999004629629631},
        {60.0, true, 1900, 2, 28, 0, 0, 0, 4, 59, 60.0},
        {61.0, true, 1900, 3, 1, 0, 0, 0, 5, 60, 61.0},
        {36585.0, true, 2000, 2, 29, 0, 0, 0, 3, 60, 36585.0},
        {36585.75, true, 2000, 2, 29, 18, 0, 0, 3, 60, 36585.75},
        {36586.0, true, 2000, 3, 1, 0, 0, 0, 4, 61, 36586.0},
        {45351.5, true, 2024, 2, 29, 12, 0, 0, 5, 60, 45351.5},
        {73110.0, true, 2100, 3, 1, 0, 0, 0, 2, 60, 73110.0},
        {73111.0, true, 2100, 3, 2, 0, 0, 0, 3, 61, 73111.0},
        {-36522.0, true, 1800, 1, 1, 0, 0, 0, 4, 1, -36522.0},
        {-36523.25, true, 1799, 12, 31, 6, 0, 0, 3, 365, -36523.25},
        {-109205.0, true, 1601, 1, 1, 0, 0, 0, 2, 1, -109205.0},
        {-109206.5, true, 1600, 12, 31, 12, 0, 0, 1, 366, -109206.5},
        {-657434.0, true, 100, 1, 1, 0, 0, 0, 6, 1, -657434.0},
        {-657433.25, true, 100, 1, 2, 6, 0, 0, 7, 2, -657433.25},
        {2958465.999988426, true, 9999, 12, 31, 23, 59, 59, 6, 365, 2958465.999988426},
        {2958466.0, false, 0, 0, 0, 0, 0, 0, 0, 0, 0.0},
        {-657435.0, false, 0, 0, 0, 0, 0, 0, 0, 0, 0.0},
    };
    for (const Case& c : kCases) {
        // Seventeen digits tell any two doubles apart, so a failing row can be identified from its
        // message.
        SCOPED_TRACE(testing::Message() << std::setprecision(17) << c.dt);
        tessaron::DateParts p;
        ASSERT_EQ(tessaron::DateToParts(c.dt, p), c.valid);
        // Rows outside the range have no parts to compare; their zeros are only fillers.
        if (!c.valid) continue;
        EXPECT_EQ(p.year, c.y);
        EXPECT_EQ(p.month, c.mo);
        EXPECT_EQ(p.day, c.d);
        EXPECT_EQ(p.hour, c.h);
        EXPECT_EQ(p.minute, c.mi);
        EXPECT_EQ(p.second, c.s);
        EXPECT_EQ(p.dayOfWeek, c.dayOfWeek);
        EXPECT_EQ(p.dayOfYear, c.dayOfYear);
        DATE back = 0;
        ASSERT_TRUE(
            tessaron::PartsToDate(p.year, p.month, p.day, p.hour, p.minute, p.second, back));
        // Exact equality on purpose, where the test above allows half a second: a change in the
        // order of the floating-point operations can show up here.
        EXPECT_EQ(back, c.back);
    }
}

TEST(COleDateTime, EverySecondOfADayAroundDayZeroRoundTrips) {
    for (int day : {-2, -1, 0, 1}) {
        // A step of 7 shares no factor with 60, so the seconds part still takes every value from 0
        // to 59 while the loop stays short.
        for (int sec = 0; sec < 86400; sec += 7) {
            // The seconds run forward from the start of the day even for negative days: day -1
            // with 21600 seconds is 1899-12-29 06:00, stored as -1.25.
            COleDateTime t = COleDateTime(1899, 12, 30, 0, 0, 0) + COleDateTimeSpan(day, 0, 0, sec);
            COleDateTime again(t.GetYear(), t.GetMonth(), t.GetDay(), t.GetHour(), t.GetMinute(),
                               t.GetSecond());
            ASSERT_NEAR(t.m_dt, again.m_dt, 1e-9) << day << " " << sec;
            ASSERT_EQ(t.GetHour() * 3600 + t.GetMinute() * 60 + t.GetSecond(), sec)
                << day << " " << sec;
        }
    }
}

TEST(COleDateTime, RoundsToTheNearestSecondAcrossDayBoundaries) {
    const double halfMs = 0.0005 / 86400.0;
    // This is 14:07:00.9995, so cutting off the fraction instead of rounding would give second 0.
    COleDateTime justShort(COleDateTime(2024, 3, 5, 14, 7, 1).m_dt - halfMs);
    EXPECT_EQ(justShort.GetSecond(), 1);
    // 23:59:59.9999 on New Year's Eve must carry through second, minute, hour, day, month and year
    // at once.
    COleDateTime endOfDay(COleDateTime(2023, 12, 31, 23, 59, 59).m_dt + 0.9999 / 86400.0);
    EXPECT_EQ(endOfDay.Format(u"%Y-%m-%d %H:%M:%S"), u"2024-01-01 00:00:00");
    // Before day zero the time counts forward: nearly a whole day after the start of 1899-12-28.
    COleDateTime negative(-2.0 - (86399.9999 / 86400.0));
    EXPECT_EQ(negative.Format(u"%Y-%m-%d %H:%M:%S"), u"1899-12-29 00:00:00");
}

TEST(COleDateTime, InvalidPartsAndOutOfRangeDates) {
    struct Parts {
        int y, mo, d, h, mi, s;
    };
    // Each row breaks one rule: a leap day in a common year, month 13, day 0, hour 24, minute 60,
    // second 60, then a year just below and just above 100..9999.
    const Parts bad[] = {{2023, 2, 29, 0, 0, 0}, {2024, 13, 1, 0, 0, 0}, {2024, 1, 0, 0, 0, 0},
                         {2024, 1, 1, 24, 0, 0}, {2024, 1, 1, 0, 60, 0}, {2024, 1, 1, 0, 0, 60},
                         {99, 12, 31, 0, 0, 0},  {10000, 1, 1, 0, 0, 0}};
    for (const Parts& p : bad) {
        COleDateTime t(p.y, p.mo, p.d, p.h, p.mi, p.s);
        EXPECT_EQ(t.GetStatus(), COleDateTime::invalid) << p.y << "-" << p.mo << "-" << p.d;
        EXPECT_EQ(t.GetYear(), -1);
    }
    EXPECT_EQ(COleDateTime(2024, 2, 29, 0, 0, 0).GetStatus(), COleDateTime::valid);
    EXPECT_EQ(COleDateTime(3000000.0).GetStatus(), COleDateTime::invalid);
    EXPECT_EQ(COleDateTime(-700000.0).Format(u"%Y"), u"Invalid DateTime");
    COleDateTime null;
    null.SetStatus(COleDateTime::null);
    EXPECT_EQ(null.Format(u"%Y"), u"");
    COleDateTime t;
    // SetDateTime and its shortcuts return 0 on success and 1 on failure. The same object is then
    // set to a good time, which must format normally again after the refused date.
    EXPECT_EQ(t.SetDate(2024, 2, 30), 1);
    EXPECT_EQ(t.SetTime(23, 59, 59), 0);
    EXPECT_EQ(t.Format(u"%H:%M:%S"), u"23:59:59");
}

TEST(COleDateTime, FormatCodes) {
    // The day, month and second have one digit, so the zero padding and its removal by '#' are
    // visible. The day of the year is 31 + 29 + 5 = 65, which needs the leap day.
    COleDateTime t(2024, 3, 5, 14, 7, 9);
    struct Case {
        const char16_t* fmt;
        const char16_t* expected;
    };
    // Two rows are easy to break: %c pads the day with a space rather than a zero, and an unknown
    // code such as %Q is copied through unchanged.
    const Case cases[] = {
        {u"%Y/%m/%d %H:%M", u"2024/03/05 14:07"},
        {u"%Y\u5E74%m\u6708%d\u65E5 %H:%M", u"2024\u5E7403\u670805\u65E5 14:07"},
        {u"%y %B %b %A %a", u"24 March Mar Tuesday Tue"},
        {u"%j %I %p %w %%", u"065 02 PM 2 %"},
        {u"%#d/%#m %#j", u"5/3 65"},
        {u"%c|%x|%X", u"Tue Mar  5 14:07:09 2024|03/05/24|14:07:09"},
        {u"%Q", u"%Q"},
        {u"", u""},
    };
    for (const Case& c : cases) EXPECT_EQ(t.Format(c.fmt), c.expected) << CString(c.fmt).ToUtf8();
    EXPECT_EQ(t.GetDayOfWeek(), 3);
    EXPECT_EQ(COleDateTime(0.0).GetDayOfWeek(), 7);
    EXPECT_EQ(t.GetDayOfYear(), 65);
}

TEST(COleDateTime, ArithmeticAndComparisonFollowTimeAcrossDayZero) {
    COleDateTime earlyMorning(-1.25);  // 1899-12-29 06:00
    COleDateTime noon(-1.5);           // 1899-12-29 12:00
    // As plain numbers -1.25 is greater than -1.5, so comparing the raw DATEs would put noon
    // before early morning.
    EXPECT_LT(earlyMorning, noon);
    EXPECT_NEAR((noon - earlyMorning).GetTotalHours(), 6.0, 1e-9);
    // In linear days 1899-12-29 06:00 is -0.75, and one day more gives 0.25. Adding 1 to the raw
    // -1.25 would land on -0.25 instead.
    COleDateTime later = earlyMorning + COleDateTimeSpan(1, 0, 0, 0);
    EXPECT_EQ(later.Format(u"%Y-%m-%d %H:%M"), u"1899-12-30 06:00");
    EXPECT_NEAR(later.m_dt, 0.25, 1e-12);
    // 0.25 less half a day is -0.25 in linear days, which is day -1 with 0.75 of it gone and so
    // the DATE -1.75.
    later -= COleDateTimeSpan(0, 12, 0, 0);
    EXPECT_EQ(later.Format(u"%Y-%m-%d %H:%M"), u"1899-12-29 18:00");
    EXPECT_NEAR(later.m_dt, -1.75, 1e-12);

    COleDateTimeSpan span(-1, -2, -3, -4);
    EXPECT_EQ(span.GetDays(), -1);
    EXPECT_EQ(span.GetHours(), -2);
    EXPECT_EQ(span.GetMinutes(), -3);
    EXPECT_EQ(span.GetSeconds(), -4);
    COleDateTimeSpan s2(2, 23, 59, 59);
    EXPECT_EQ(s2.GetDays(), 2);
    // The span is a double just under 3 days, so truncating its parts instead of rounding them
    // could yield 58 here.
    EXPECT_EQ(s2.GetSeconds(), 59);
    EXPECT_NEAR(s2.GetTotalSeconds(), 2 * 86400 + 86399, 1e-6);
}

TEST(COleDateTime, ClocksAndParsing) {
    tessaron::ManualClock manual(COleDateTime(45356.5));
    EXPECT_EQ(manual.Now().Format(u"%Y-%m-%d %H:%M:%S"), u"2024-03-05 12:00:00");
    manual.Advance(COleDateTimeSpan(1, 2, 0, 0));
    EXPECT_EQ(manual.Now().Format(u"%Y-%m-%d %H:%M:%S"), u"2024-03-06 14:00:00");
    COleDateTime now = tessaron::GetSystemClock().Now();
    EXPECT_EQ(now.GetStatus(), COleDateTime::valid);
    // This is the one expectation that depends on the machine: it fails where the system clock is
    // set before 2024.
    EXPECT_GE(now.GetYear(), 2024);

    struct Case {
        const char16_t* text;
        const char16_t* iso;  // nullptr: refused
    };
    const Case cases[] = {
        {u"2024-03-05 14:07:09", u"2024-03-05 14:07:09"},
        {u" 2024/3/5 ", u"2024-03-05"},
        {u"2024-03-05T14:07", u"2024-03-05 14:07:00"},
        {u"14:07:09", u"14:07:09"},
        {u"1800-06-15 12:30:00", u"1800-06-15 12:30:00"},
        {u"2023-02-29", nullptr},
        {u"2024-03-05 25:00", nullptr},
        {u"yesterday", nullptr},
        {u"2024-03-05 14:07:09x", nullptr},
        {u"", nullptr},
    };
    for (const Case& c : cases) {
        // A fresh object for each row, so the invalid status left by a refused text cannot carry
        // over into the next one.
        COleDateTime t;
        bool ok = t.ParseDateTime(c.text);
        EXPECT_EQ(ok, c.iso != nullptr) << CString(c.text).ToUtf8();
        if (ok)
            EXPECT_EQ(t.FormatIso(), c.iso);
        else
            EXPECT_EQ(t.GetStatus(), COleDateTime::invalid);
    }
}

}  // namespace
