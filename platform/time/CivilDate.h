// Civil dates of the proleptic Gregorian calendar and counts of days since 1970-01-01, in one
// place on <chrono>: the automation dates (OleDateTime.h) and the database's date functions
// (platform/db DateMath.h) both go through it.
//
// Any date a 64-bit count of days reaches is converted exactly, also far outside the years
// <chrono> holds (-32767..32767): the calendar repeats every 400 years (146097 days), so such a
// date is moved by whole 400-year cycles into them and back.
//
// Thread safety: pure functions.
#pragma once

#include <chrono>
#include <cstdint>

namespace tessaron {

struct CivilDate {
    std::int64_t year = 1970;
    unsigned month = 1;  // 1..12
    unsigned day = 1;    // 1..31
};

namespace civil_detail {

inline constexpr std::int64_t kDaysPer400Years = 146097;

constexpr std::int64_t FloorDiv(std::int64_t a, std::int64_t b) {
    return a / b - ((a % b != 0) && ((a < 0) != (b < 0)));
}

}  // namespace civil_detail

// Days since 1970-01-01 of the date; month 1..12 and day 1..31 (a day past the month's end counts
// on into the next month).
constexpr std::int64_t DaysFromCivil(std::int64_t year, unsigned month, unsigned day) {
    using namespace std::chrono;
    const std::int64_t cycles = civil_detail::FloorDiv(year, 400);
    const auto inCycle = static_cast<int>(year - cycles * 400);  // 0..399
    const sys_days date{std::chrono::year{inCycle} / std::chrono::month{month} /
                        std::chrono::day{day}};
    return date.time_since_epoch().count() + cycles * civil_detail::kDaysPer400Years;
}

// The date a count of days since 1970-01-01 falls on.
constexpr CivilDate CivilFromDays(std::int64_t days) {
    using namespace std::chrono;
    const std::int64_t cycles = civil_detail::FloorDiv(days, civil_detail::kDaysPer400Years);
    const year_month_day date{
        sys_days{std::chrono::days{days - cycles * civil_detail::kDaysPer400Years}}};
    return {static_cast<int>(date.year()) + cycles * 400, static_cast<unsigned>(date.month()),
            static_cast<unsigned>(date.day())};
}

// The day of the week of a count of days since 1970-01-01: 0 Sunday .. 6 Saturday.
constexpr unsigned WeekdayFromDays(std::int64_t days) {
    using namespace std::chrono;
    return weekday{sys_days{std::chrono::days{days}}}.c_encoding();
}

constexpr bool IsLeapYear(std::int64_t year) {
    return std::chrono::year{static_cast<int>(year - civil_detail::FloorDiv(year, 400) * 400)}
        .is_leap();
}

// The number of days of the month (1..12) in the year.
constexpr unsigned DaysInMonth(std::int64_t year, unsigned month) {
    using namespace std::chrono;
    const auto inCycle = static_cast<int>(year - civil_detail::FloorDiv(year, 400) * 400);
    return static_cast<unsigned>(
        year_month_day_last{std::chrono::year{inCycle}, month_day_last{std::chrono::month{month}}}
            .day());
}

static_assert(DaysFromCivil(1970, 1, 1) == 0);
static_assert(DaysFromCivil(1899, 12, 30) == -25569);
static_assert(CivilFromDays(-25569).year == 1899 && CivilFromDays(-25569).day == 30);
static_assert(WeekdayFromDays(0) == 4);  // 1970-01-01 was a Thursday

}  // namespace tessaron
