/*
 * Checks the date functions against tables of worked results, with one loop per table. The first
 * two tests cover ordinary use: clamping to the end of a month, truncated counts, boundary
 * counting, letter case and an unknown part name. The last runs each of its dates through the
 * calendar parts of all three functions, so that one row ties together the reading, adding and
 * difference results for the same day.
 */
#include "platform/db/DateMath.h"

#include <gtest/gtest.h>

namespace tessaron::db_detail {
namespace {

// Days since 1900-01-01: 45350 is 2024-03-01, 45349 is 2024-02-29, 45319 is 2024-01-30.
TEST(DateMathTest, AddFollowsSqlServer) {
    struct Case {
        const char* part;
        double n;
        double date;
        double expected;
    };
    // The first row goes from 2024-03-02 back to 2024-02-02 and must keep its quarter day; the
    // "day" row shows that 2.9 counts as 2.
    const Case kCases[] = {
        {"month", -1, 45351.25, 45322.25},
        {"mm", 1, 45322.0, 45351.0},     // Feb 2 -> Mar 2
        {"month", 1, 45319.0, 45349.0},  // Jan 30 -> Feb 29 (the last day of the shorter month)
        {"year", 1, 45349.0, 45714.0},   // 2024-02-29 -> 2025-02-28
        {"day", 2.9, 10.5, 12.5},
        {"hour", 12, 1.0, 1.5},
        {"minute", -30, 1.0, 1.0 - 30.0 / 1440},
    };
    // The result is dereferenced without a check, so each part in the table must be a name that
    // parses. The comparison allows a few units in the last place, as hours and minutes are added
    // as fractions of a day.
    for (const Case& c : kCases)
        EXPECT_DOUBLE_EQ(*DateAdd(c.part, c.n, c.date), c.expected) << c.part << " " << c.n;
    EXPECT_FALSE(DateAdd("fortnight", 1, 0).has_value());
}

TEST(DateMathTest, DiffCountsBoundaries) {
    struct Case {
        const char* part;
        double from, to;
        long long expected;
    };
    // Short spans that cross a boundary count as 1: 45000.9 to 45001.1 is only a fifth of a day
    // but crosses one midnight. The last row covers both a capital letter and a negative result
    // when the dates run backwards.
    const Case kCases[] = {
        {"day", 45000.9, 45001.1, 1},
        {"minute", 45000.0, 45000.5, 720},
        {"hour", 0.99, 1.01, 1},
        {"month", 45349.0, 45350.0, 1},
        {"year", 45289.99, 45290.0, 1},  // 2023-12-31 -> 2024-01-01
        {"Minute", 45001.0, 45000.0, -1440},
    };
    for (const Case& c : kCases) EXPECT_EQ(*DateDiff(c.part, c.from, c.to), c.expected) << c.part;
    EXPECT_EQ(*DatePart("weekday", 0.0), 2);  // 1900-01-01 was a Monday
    EXPECT_EQ(*DatePart("year", 45351.0), 2024);
}

// Edge dates of the stored calendar (days since 1900-01-01), to the bit: the days before day 0,
// 1900-02-28/03-01 (1900 is no leap year), the leap day of 2000, 2100 (no leap year), year 0,
// 9999-12-31 and the day after, and dates far outside the years of the calendar types, where
// every part still follows the 400-year cycle.
TEST(DateMathTest, EdgeDatesToTheBit) {
    // Rows are filled by position, so the field order must match the table: the date, seven
    // DatePart results, four DateAdd results, then five DateDiff results counted from day 0.
    // Quarter comes last in its group, and weeks come before quarters in the final one.
    struct Case {
        double date;
        long long year, month, day, dayOfYear, week, weekday, quarter;
        double plusMonth, minus13Months, plusYear, plus5Quarters;
        long long yearsFrom0, monthsFrom0, weeksFrom0, quartersFrom0, daysFrom0;
    };
    // In the first row, -1 is a Sunday: it lies one year, month, quarter and day before day 0 but
    // in the same Sunday-based week, hence the single 0 among its differences. Year 0 reaches week
    // 54 because it is a leap year that starts on a Saturday: that day alone is week 1, and
    // December 31, a Sunday, opens another week.
    const Case kCases[] = {
        {-1, 1899, 12, 31, 365, 53, 1, 4, 30, -397, 364, 454, -1, -1, 0, -1, -1},
        {-2, 1899, 12, 30, 364, 52, 7, 4, 29, -397, 363, 453, -1, -1, -1, -1, -2},
        {-0.25, 1899, 12, 31, 365, 53, 1, 4, 30.75, -396.25, 364.75, 454.75, -1, -1, 0, -1, -1},
        {0, 1900, 1, 1, 1, 1, 2, 1, 31, -396, 365, 455, 0, 0, 0, 0, 0},
        {58, 1900, 2, 28, 59, 9, 4, 1, 86, -338, 423, 512, 0, 1, 8, 0, 58},
        {59, 1900, 3, 1, 60, 9, 5, 1, 90, -334, 424, 516, 0, 2, 8, 0, 59},
        {59.5, 1900, 3, 1, 60, 9, 5, 1, 90.5, -333.5, 424.5, 516.5, 0, 2, 8, 0, 59},
        {60, 1900, 3, 2, 61, 9, 6, 1, 91, -333, 425, 517, 0, 2, 8, 0, 60},
        {36583, 2000, 2, 29, 60, 10, 3, 1, 36612, 36187, 36948, 37038, 100, 1201, 5226, 400, 36583},
        {36584, 2000, 3, 1, 61, 10, 4, 1, 36615, 36190, 36949, 37041, 100, 1202, 5226, 400, 36584},
        {73108, 2100, 3, 1, 60, 10, 2, 1, 73139, 72715, 73473, 73565, 200, 2402, 10444, 800, 73108},
        {-693596, 0, 12, 31, 366, 54, 1, 4, -693565, -693993, -693231, -693141, -1900, -22789,
         -99085, -7597, -693596},
        {-693595.5, 0, 12, 31, 366, 54, 1, 4, -693564.5, -693992.5, -693230.5, -693140.5, -1900,
         -22789, -99085, -7597, -693596},
        {2958463, 9999, 12, 31, 365, 53, 6, 4, 2958494, 2958067, 2958829, 2958919, 8099, 97199,
         422637, 32399, 2958463},
        {2958464.75, 10000, 1, 1, 1, 1, 7, 1, 2958495.75, 2958068.75, 2958830.75, 2958920.75, 8100,
         97200, 422637, 32400, 2958464},
        {3.0e7, 84037, 3, 18, 77, 12, 4, 1, 30000031, 29999606, 30000365, 30000457, 82137, 985646,
         4285714, 328548, 30000000},
        {-3.0e7, -80238, 10, 16, 289, 42, 7, 4, -29999969, -30000395, -29999635, -29999543, -82138,
         -985647, -4285715, -328549, -30000000},
        {1.0e9, 2739807, 1, 4, 4, 2, 1, 1, 1000000031, 999999604, 1000000365, 1000000456, 2737907,
         32854884, 142857143, 10951628, 1000000000},
    };
    for (const Case& c : kCases) {
        // Adds the row's date to each failure message, since the expectations below do not name
        // the row themselves.
        SCOPED_TRACE(c.date);
        EXPECT_EQ(*DatePart("year", c.date), c.year);
        EXPECT_EQ(*DatePart("month", c.date), c.month);
        EXPECT_EQ(*DatePart("day", c.date), c.day);
        EXPECT_EQ(*DatePart("dayofyear", c.date), c.dayOfYear);
        EXPECT_EQ(*DatePart("week", c.date), c.week);
        EXPECT_EQ(*DatePart("weekday", c.date), c.weekday);
        EXPECT_EQ(*DatePart("quarter", c.date), c.quarter);
        // Exact equality is possible because the fractions used in the table, quarters and halves
        // of a day, are held exactly in a double.
        EXPECT_EQ(*DateAdd("month", 1, c.date), c.plusMonth);
        // Thirteen months back always crosses into an earlier year, which exercises the rounding
        // down in the month arithmetic; five quarters below do the same going forward.
        EXPECT_EQ(*DateAdd("month", -13, c.date), c.minus13Months);
        EXPECT_EQ(*DateAdd("year", 1, c.date), c.plusYear);
        EXPECT_EQ(*DateAdd("quarter", 5, c.date), c.plus5Quarters);
        EXPECT_EQ(*DateDiff("year", 0, c.date), c.yearsFrom0);
        EXPECT_EQ(*DateDiff("month", 0, c.date), c.monthsFrom0);
        EXPECT_EQ(*DateDiff("week", 0, c.date), c.weeksFrom0);
        EXPECT_EQ(*DateDiff("quarter", 0, c.date), c.quartersFrom0);
        // The row for -0.25 expects -1 here, not 0, since that time belongs to the day before day
        // 0.
        EXPECT_EQ(*DateDiff("day", 0, c.date), c.daysFrom0);
    }
}

}  // namespace
}  // namespace tessaron::db_detail
