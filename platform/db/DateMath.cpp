/*
 * Carries out date arithmetic on day numbers whose fraction is the time of day. Each of the three
 * public functions first turns the part name into an enum value and gives back an empty optional
 * if the name is unknown, then switches on that value. Calendar parts go through year, month and
 * day by way of the CivilDate functions, shifted between the 1900 and 1970 day counts, while
 * fixed-length parts are plain arithmetic. Division rounds down throughout, so dates before day 0
 * follow the same rules as later ones. Nothing here keeps state between calls.
 */
#include "platform/db/DateMath.h"

#include <cctype>
#include <cmath>
#include <cstddef>

#include "platform/time/CivilDate.h"

namespace tessaron::db_detail {
namespace {

// DayOfYear, Day and Weekday act alike in DateAdd and DateDiff, where each means whole days; only
// DatePart tells them apart.
enum class Part {
    Year,
    Quarter,
    Month,
    DayOfYear,
    Day,
    Week,
    Weekday,
    Hour,
    Minute,
    Second,
    Millisecond
};

// The part named as SQL Server names it, in any letter case (read in place: every call of a date
// function in a query names its part).
std::optional<Part> ParsePart(std::string_view p) {
    struct Name {
        std::string_view text;
        Part part;
    };
    // Entries must be in lower case, because only the caller's text is lowered before the
    // comparison.
    static constexpr Name kNames[] = {
        {"year", Part::Year},       {"yy", Part::Year},
        {"yyyy", Part::Year},       {"quarter", Part::Quarter},
        {"qq", Part::Quarter},      {"q", Part::Quarter},
        {"month", Part::Month},     {"mm", Part::Month},
        {"m", Part::Month},         {"dayofyear", Part::DayOfYear},
        {"dy", Part::DayOfYear},    {"y", Part::DayOfYear},
        {"day", Part::Day},         {"dd", Part::Day},
        {"d", Part::Day},           {"week", Part::Week},
        {"wk", Part::Week},         {"ww", Part::Week},
        {"weekday", Part::Weekday}, {"dw", Part::Weekday},
        {"w", Part::Weekday},       {"hour", Part::Hour},
        {"hh", Part::Hour},         {"minute", Part::Minute},
        {"mi", Part::Minute},       {"n", Part::Minute},
        {"second", Part::Second},   {"ss", Part::Second},
        {"s", Part::Second},        {"millisecond", Part::Millisecond},
        {"ms", Part::Millisecond}};
    const auto lower = [](char c) {
        // The cast matters: std::tolower is undefined for negative values other than EOF, which a
        // plain char can hold.
        return static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    };
    for (const Name& n : kNames) {
        // Equal lengths keep the index below within both strings and stop "y" from matching the
        // start of "yy".
        if (n.text.size() != p.size()) continue;
        std::size_t i = 0;
        while (i < p.size() && lower(p[i]) == n.text[i]) ++i;
        if (i == p.size()) return n.part;
    }
    return std::nullopt;
}

// Days since 1900-01-01 (the stored dates' day 0) and days since 1970-01-01 (CivilDate.h).
constexpr long long kDay0 = -25567;  // 1900-01-01 counted from 1970-01-01
// Ties the constant to the calendar code at compile time, so the two day counts cannot drift
// apart.
static_assert(DaysFromCivil(1900, 1, 1) == kDay0);

long long DaysFromCivil1900(long long y, unsigned m, unsigned d) {
    return DaysFromCivil(y, m, d) - kDay0;
}

void CivilFromDays1900(long long z, long long& y, unsigned& m, unsigned& d) {
    const CivilDate date = CivilFromDays(z + kDay0);
    y = date.year;
    m = date.month;
    d = date.day;
}

// Whole seconds since 1900-01-01, rounded, so that boundaries do not move by float error.
long long Seconds(double date) {
    // A time less than half a second before midnight therefore counts as the next day in DateDiff
    // and DatePart.
    return std::llround(date * 86400.0);
}

long long FloorDiv(long long a, long long b) {
    // C++ division truncates toward zero, so one is taken off when there is a remainder and the
    // signs differ: -1 / 7 gives 0, but the result here is -1.
    return a / b - ((a % b != 0) && ((a < 0) != (b < 0)));
}

}  // namespace

std::optional<double> DateAdd(std::string_view part, double number, double date) {
    auto p = ParsePart(part);
    if (!p) return std::nullopt;
    // A fractional count loses its fraction toward zero: 2.9 adds 2 and -2.9 adds -2.
    const double n = std::trunc(number);
    switch (*p) {
        case Part::Year:
        case Part::Quarter:
        case Part::Month: {
            long long months = static_cast<long long>(n) * (*p == Part::Year      ? 12
                                                            : *p == Part::Quarter ? 3
                                                                                  : 1);
            // Floor, not truncation, keeps the time of day from being negative: -0.25 splits into
            // day -1 and time 0.75, and one month later is 30.75.
            double day = std::floor(date);
            double time = date - day;
            long long y;
            unsigned m, d;
            CivilFromDays1900(static_cast<long long>(day), y, m, d);
            // Months are counted from zero so that the division yields the year and the remainder
            // the month. 1900-01 less 13 months is 22800 - 13 = 22787, which gives year 1898 and
            // remainder 11, so December.
            long long total = y * 12 + (m - 1) + months;
            long long ny = FloorDiv(total, 12);
            unsigned nm = static_cast<unsigned>(total - ny * 12) + 1;
            unsigned nd =
                std::min(d, DaysInMonth(ny, nm));  // the 31st of a shorter month is its last day
            return static_cast<double>(DaysFromCivil1900(ny, nm, nd)) + time;
        }
        case Part::DayOfYear:
        case Part::Day:
        case Part::Weekday:
            return date + n;
        case Part::Week:
            return date + 7 * n;
        case Part::Hour:
            return date + n / 24.0;
        case Part::Minute:
            return date + n / 1440.0;
        case Part::Second:
            return date + n / 86400.0;
        case Part::Millisecond:
            return date + n / 86400000.0;
    }
    return std::nullopt;
}

std::optional<long long> DateDiff(std::string_view part, double from, double to) {
    auto p = ParsePart(part);
    if (!p) return std::nullopt;
    const long long sa = Seconds(from), sb = Seconds(to);
    // Days come from the rounded seconds, so the day, month and year results agree with the hour
    // and minute ones about which side of midnight a date is on.
    const long long da = FloorDiv(sa, 86400), db = FloorDiv(sb, 86400);
    long long ya, yb;
    unsigned ma, mb, dda, ddb;
    CivilFromDays1900(da, ya, ma, dda);
    CivilFromDays1900(db, yb, mb, ddb);
    switch (*p) {
        case Part::Year:
            return yb - ya;
        case Part::Quarter:
            // Numbers the quarters in one running count: December 1899 is 7599 and January 1900 is
            // 7600, a difference of 1.
            return (yb * 4 + (mb - 1) / 3) - (ya * 4 + (ma - 1) / 3);
        case Part::Month:
            return (yb * 12 + mb) - (ya * 12 + ma);
        case Part::DayOfYear:
        case Part::Day:
        case Part::Weekday:
            return db - da;
        case Part::Week:
            // Day 0 is a Monday, so adding 1 puts the multiples of 7 on Sundays: day 6, the first
            // Sunday after day 0, becomes 7.
            return FloorDiv(db + 1, 7) - FloorDiv(da + 1, 7);  // weeks start on Sunday
        case Part::Hour:
            return FloorDiv(sb, 3600) - FloorDiv(sa, 3600);
        case Part::Minute:
            return FloorDiv(sb, 60) - FloorDiv(sa, 60);
        case Part::Second:
            return sb - sa;
        case Part::Millisecond:
            // Works from the unrounded dates, since whole seconds would lose the milliseconds;
            // this is the rounded elapsed time, not a count of boundaries.
            return std::llround((to - from) * 86400000.0);
    }
    return std::nullopt;
}

std::optional<long long> DatePart(std::string_view part, double date) {
    auto p = ParsePart(part);
    if (!p) return std::nullopt;
    const long long s = Seconds(date);
    const long long day = FloorDiv(s, 86400);
    // Lies between 0 and 86399 even before day 0, because the day was rounded down.
    const long long sec = s - day * 86400;
    long long y;
    unsigned m, d;
    CivilFromDays1900(day, y, m, d);
    switch (*p) {
        case Part::Year:
            return y;
        case Part::Quarter:
            return (m - 1) / 3 + 1;
        case Part::Month:
            return m;
        case Part::DayOfYear:
            return day - DaysFromCivil1900(y, 1, 1) + 1;
        case Part::Day:
            return d;
        case Part::Week:
            // January 1 is in week 1 and each Sunday starts a new week. For 2000-02-29, day 36583,
            // this is 5226 - 5217 + 1 = 10.
            return FloorDiv(day + 1, 7) - FloorDiv(DaysFromCivil1900(y, 1, 1) + 1, 7) + 1;
        case Part::Weekday:
            // WeekdayFromDays counts from 1970, so the shift to 1900 is undone first.
            return WeekdayFromDays(day + kDay0) + 1;  // 1 = Sunday
        case Part::Hour:
            return sec / 3600;
        case Part::Minute:
            return sec / 60 % 60;
        case Part::Second:
            return sec % 60;
        case Part::Millisecond:
            return 0;
    }
    return std::nullopt;
}

}  // namespace tessaron::db_detail
