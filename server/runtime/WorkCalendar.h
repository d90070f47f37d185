// CWorkCalendar: the runtime's working time. Working time is Monday to Friday, 09:00:00 to
// 17:59:59 local time, with no holidays; the timer acts only then. Hours are added to a date as
// plain calendar time: nights and weekends count like working hours.
#pragma once

#include "foundation/records/InstanceRecords.h"
#include "platform/time/Clock.h"
#include "platform/time/OleDateTime.h"

namespace tessaron::server {

class CWorkCalendar : public CBWorkCalendar {
public:
    // Reads the time from the given clock, or from the system clock.
    CWorkCalendar() : m_clock(&GetSystemClock()) {}
    explicit CWorkCalendar(const RuntimeClock& clock) : m_clock(&clock) {}

    // 1 when the clock's current time is working time, else 0.
    BOOL IsWorkingTime() const { return IsWorkingTimeAt(m_clock->Now()); }
    // 1 when the given local time is working time; an invalid date is not.
    static BOOL IsWorkingTimeAt(const COleDateTime& when);
    // The start plus that many hours (hours / 24 days).
    static COleDateTime AddHours(const COleDateTime& start, double hours);

private:
    const RuntimeClock* m_clock;
};

}  // namespace tessaron::server
