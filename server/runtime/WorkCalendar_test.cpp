/*
 * Holds CWorkCalendar to its limits with fixed dates in March 2024: the edges of the working
 * window, the clock read by IsWorkingTime and the sums of AddHours. No result depends on the day
 * of the run, since dates come from At and the clock is set by hand.
 */
#include "server/runtime/WorkCalendar.h"

#include <gtest/gtest.h>

namespace tessaron::server {

namespace {

// 2024-03-01 is a Friday.
COleDateTime At(int day, int hour, int minute, int second = 0) {
    return COleDateTime(2024, 3, day, hour, minute, second);
}

TEST(CWorkCalendar, WorkingTimeIsWeekdaysNineToSix) {
    struct Case {
        COleDateTime when;
        BOOL working;
    };
    // The 4th is a Monday. The hour alone is compared, so 17:59:59 still has hour 17 and passes,
    // while 18:00 has hour 18 and fails.
    const Case cases[] = {
        {At(4, 8, 59, 59), FALSE}, {At(4, 9, 0), TRUE},       {At(4, 12, 30), TRUE},
        {At(4, 17, 59), TRUE},     {At(4, 17, 59, 59), TRUE}, {At(4, 18, 0), FALSE},
        {At(4, 0, 0), FALSE},      {At(1, 9, 0), TRUE},       {At(1, 17, 59), TRUE},
        {At(2, 9, 0), FALSE},      {At(2, 12, 0), FALSE},     {At(3, 10, 0), FALSE},
        {At(3, 17, 0), FALSE},     {At(5, 10, 0), TRUE},      {At(7, 9, 0), TRUE},
    };
    for (const Case& c : cases)
        EXPECT_EQ(CWorkCalendar::IsWorkingTimeAt(c.when), c.working) << c.when.FormatIso().ToUtf8();
    COleDateTime invalid;
    invalid.SetStatus(COleDateTime::invalid);
    EXPECT_EQ(CWorkCalendar::IsWorkingTimeAt(invalid), FALSE);
    // Every hour of a weekend.
    for (int day = 2; day <= 3; ++day)
        for (int hour = 0; hour < 24; ++hour)
            EXPECT_EQ(CWorkCalendar::IsWorkingTimeAt(At(day, hour, 30)), FALSE);
}

TEST(CWorkCalendar, ReadsTheClockItIsGiven) {
    ManualClock clock(At(1, 17, 59));
    // The calendar keeps a pointer to the clock: the clock must outlive it, and a later move, here
    // from 17:59 to 18:00, shows at the next call.
    const CWorkCalendar calendar(clock);
    EXPECT_EQ(calendar.IsWorkingTime(), TRUE);
    clock.Advance(COleDateTimeSpan(0, 0, 1, 0));
    EXPECT_EQ(calendar.IsWorkingTime(), FALSE);
    clock.Set(At(4, 9, 0));
    EXPECT_EQ(calendar.IsWorkingTime(), TRUE);
}

TEST(CWorkCalendar, AddsCalendarHours) {
    struct Case {
        COleDateTime start;
        double hours;
        const char16_t* expected;
    };
    // 0.1 hours are 6 minutes. 16:00 plus 8 hours is midnight, which FormatIso writes without a
    // time. The 366 days end on 2 March 2025, as 29 February 2024 lies before the start.
    const Case cases[] = {
        {At(1, 16, 0), 24.0, u"2024-03-02 16:00:00"},  // over the weekend, not to Monday
        {At(1, 16, 0), 8.0, u"2024-03-02"},            // nights count too
        {At(1, 16, 0), 0.1, u"2024-03-01 16:06:00"},
        {At(1, 16, 0), 0.0, u"2024-03-01 16:00:00"},
        {At(1, 16, 0), -2.5, u"2024-03-01 13:30:00"},
        {At(1, 16, 0), 24.0 * 366, u"2025-03-02 16:00:00"},
    };
    for (const Case& c : cases) {
        const COleDateTime sum = CWorkCalendar::AddHours(c.start, c.hours);
        EXPECT_EQ(sum.GetStatus(), COleDateTime::valid);
        EXPECT_EQ(sum.FormatIso(), c.expected) << c.hours;
    }
    // A sum beyond the calendar's range is not a valid date.
    EXPECT_NE(CWorkCalendar::AddHours(At(1, 16, 0), 1e12).GetStatus(), COleDateTime::valid);
}

}  // namespace

}  // namespace tessaron::server
