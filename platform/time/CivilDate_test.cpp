/*
 * Checks the conversions between calendar dates and day counts in three ways: against fixed pairs,
 * by walking day by day through chosen stretches, and by leap years with month lengths. The fixed
 * pairs anchor the absolute numbering, which the walk alone could not do, since it compares the
 * functions only with each other.
 */
#include "platform/time/CivilDate.h"

#include <gtest/gtest.h>

namespace tessaron {
namespace {

// Dates and their day numbers, also far outside the years of <chrono>'s calendar types.
TEST(CivilDate, DatesAndDayNumbersBothWays) {
    struct Case {
        std::int64_t year;
        unsigned month, day;
        std::int64_t days;  // since 1970-01-01
        unsigned weekday;   // 0 Sunday
    };
    // Some rows are neighbours on purpose: 1900-02-28 and 1900-03-01 are one day apart because
    // 1900 has no leap day, and 32767-12-31 and 32768-01-01 step over the last year <chrono>
    // holds.
    const Case kCases[] = {
        {1970, 1, 1, 0, 4},
        {1899, 12, 30, -25569, 6},
        {1900, 2, 28, -25509, 3},
        {1900, 3, 1, -25508, 4},
        {2000, 2, 29, 11016, 2},
        {2100, 3, 1, 47541, 1},
        {0, 3, 1, -719468, 3},
        {-1, 12, 31, -719529, 5},
        {32767, 12, 31, 11248737, 0},
        {32768, 1, 1, 11248738, 1},
        {84037, 3, 18, 29974433, 3},
        {-80238, 10, 16, -30025567, 6},
        {2739807, 1, 4, 999974433, 0},
        {-2736008, 12, 29, -1000025567, 2},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(testing::Message() << c.year << "-" << c.month << "-" << c.day);
        EXPECT_EQ(DaysFromCivil(c.year, c.month, c.day), c.days);
        const CivilDate date = CivilFromDays(c.days);
        EXPECT_EQ(date.year, c.year);
        EXPECT_EQ(date.month, c.month);
        EXPECT_EQ(date.day, c.day);
        EXPECT_EQ(WeekdayFromDays(c.days), c.weekday);
    }
}

// Across the edges of the 400-year cycles the days run on one by one, each date once.
TEST(CivilDate, DaysRunOnAcrossCycleEdges) {
    // CivilFromDays changes cycle at multiples of 146097, hence the first three centres; the
    // others lie at the first day of 32768 and far in the past.
    for (const std::int64_t around : {std::int64_t{-146097}, std::int64_t{0}, std::int64_t{146097},
                                      std::int64_t{11248738}, std::int64_t{-1000025567}}) {
        for (std::int64_t days = around - 800; days < around + 800; ++days) {
            const CivilDate date = CivilFromDays(days), next = CivilFromDays(days + 1);
            ASSERT_EQ(DaysFromCivil(date.year, date.month, date.day), days);
            // The expected next day comes from DaysInMonth, so this also ties the month lengths to
            // the conversion.
            const bool lastOfMonth = date.day == DaysInMonth(date.year, date.month);
            ASSERT_EQ(next.day, lastOfMonth ? 1u : date.day + 1) << days;
            ASSERT_EQ(WeekdayFromDays(days + 1), (WeekdayFromDays(days) + 1) % 7) << days;
        }
    }
}

TEST(CivilDate, LeapYearsAndMonthLengths) {
    struct Case {
        std::int64_t year;
        bool leap;
    };
    // 84000 is 210 cycles of 400 and so a leap year; 84100 leaves 100 within its cycle and is not.
    const Case kCases[] = {{1900, false}, {2000, true},  {2024, true},  {2100, false},
                           {0, true},     {-4, true},    {-100, false}, {1600, true},
                           {84000, true}, {84100, false}};
    for (const Case& c : kCases) {
        EXPECT_EQ(IsLeapYear(c.year), c.leap) << c.year;
        EXPECT_EQ(DaysInMonth(c.year, 2), c.leap ? 29u : 28u) << c.year;
    }
    EXPECT_EQ(DaysInMonth(2023, 1), 31u);
    EXPECT_EQ(DaysInMonth(2023, 4), 30u);
    EXPECT_EQ(DaysInMonth(2023, 12), 31u);
}

}  // namespace
}  // namespace tessaron
