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
    const Case kCases[] = {
        {"month", -1, 45351.25, 45322.25},
        {"mm", 1, 45322.0, 45351.0},     // Feb 2 -> Mar 2
        {"month", 1, 45319.0, 45349.0},  // Jan 30 -> Feb 29 (the last day of the shorter month)
        {"year", 1, 45349.0, 45714.0},   // 2024-02-29 -> 2025-02-28
        {"day", 2.9, 10.5, 12.5},
        {"hour", 12, 1.0, 1.5},
        {"minute", -30, 1.0, 1.0 - 30.0 / 1440},
    };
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

}  // namespace
}  // namespace tessaron::db_detail
