#include "server/runtime/WorkCalendar.h"

namespace tessaron::server {

BOOL CWorkCalendar::IsWorkingTimeAt(const COleDateTime& when) {
    if (when.GetStatus() != COleDateTime::valid) return FALSE;
    const int day = when.GetDayOfWeek();  // 1 Sunday .. 7 Saturday
    const int hour = when.GetHour();
    if (day == 1 || day == 7 || day < 0) return FALSE;
    return hour >= 9 && hour <= 17 ? TRUE : FALSE;
}

COleDateTime CWorkCalendar::AddHours(const COleDateTime& start, double hours) {
    // One hour is this fraction of a day; the stored deadlines were computed with it.
    return start + COleDateTimeSpan(hours * 0.041666666666666664);
}

}  // namespace tessaron::server
