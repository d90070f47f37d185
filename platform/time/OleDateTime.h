// COleDateTime and COleDateTimeSpan: points in time as OLE automation dates (double days since
// 1899-12-30 00:00, the fraction being the time of day) and spans as double days.
// Before 1899-12-30 a DATE is negative and its fraction still counts forward from the start of
// the day (-1.25 is 1899-12-29 06:00), so arithmetic and comparisons go through a linear form.
// Conversions to and from parts round to the nearest second over years 100..9999.
// GetCurrentTime reads the machine's local time; code that needs "now" is given a clock instead
// (Clock.h), so that tests can set it.
#pragma once

#include <functional>

#include "platform/text/String.h"
#include "platform/text/Types.h"

class COleDateTimeSpan {
public:
    enum DateTimeSpanStatus { valid = 0, invalid = 1, null = 2 };

    COleDateTimeSpan() = default;
    COleDateTimeSpan(double days) : m_span(days) {}
    COleDateTimeSpan(long days, int hours, int minutes, int seconds);

    void SetDateTimeSpan(long days, int hours, int minutes, int seconds);
    DateTimeSpanStatus GetStatus() const { return m_status; }
    void SetStatus(DateTimeSpanStatus s) { m_status = s; }

    // Whole parts of the span rounded to the second; they carry the span's sign.
    long GetDays() const;
    long GetHours() const;
    long GetMinutes() const;
    long GetSeconds() const;
    double GetTotalDays() const { return m_span; }
    double GetTotalHours() const { return m_span * 24.0; }
    double GetTotalMinutes() const { return m_span * 24.0 * 60.0; }
    double GetTotalSeconds() const { return m_span * 24.0 * 60.0 * 60.0; }

    operator double() const { return m_span; }

    COleDateTimeSpan operator+(const COleDateTimeSpan& o) const {
        return COleDateTimeSpan(m_span + o.m_span);
    }
    COleDateTimeSpan operator-(const COleDateTimeSpan& o) const {
        return COleDateTimeSpan(m_span - o.m_span);
    }
    COleDateTimeSpan operator-() const { return COleDateTimeSpan(-m_span); }
    COleDateTimeSpan& operator+=(const COleDateTimeSpan& o) {
        m_span += o.m_span;
        return *this;
    }
    COleDateTimeSpan& operator-=(const COleDateTimeSpan& o) {
        m_span -= o.m_span;
        return *this;
    }
    bool operator==(const COleDateTimeSpan& o) const { return m_span == o.m_span; }
    bool operator!=(const COleDateTimeSpan& o) const { return m_span != o.m_span; }
    bool operator<(const COleDateTimeSpan& o) const { return m_span < o.m_span; }
    bool operator>(const COleDateTimeSpan& o) const { return m_span > o.m_span; }
    bool operator<=(const COleDateTimeSpan& o) const { return m_span <= o.m_span; }
    bool operator>=(const COleDateTimeSpan& o) const { return m_span >= o.m_span; }

    double m_span = 0.0;
    DateTimeSpanStatus m_status = valid;
};

class COleDateTime {
public:
    enum DateTimeStatus { valid = 0, invalid = 1, null = 2 };

    // Range of valid dates: 0100-01-01 00:00:00 .. 9999-12-31 23:59:59.
    static constexpr DATE kMinDate = -657434.0;
    static constexpr DATE kMaxDate = 2958465.99999;

    COleDateTime() = default;
    COleDateTime(DATE dt);
    COleDateTime(int nYear, int nMonth, int nDay, int nHour, int nMin, int nSec);

    int SetDateTime(int nYear, int nMonth, int nDay, int nHour, int nMin, int nSec);
    int SetDate(int nYear, int nMonth, int nDay) {
        return SetDateTime(nYear, nMonth, nDay, 0, 0, 0);
    }
    int SetTime(int nHour, int nMin, int nSec) {
        return SetDateTime(1899, 12, 30, nHour, nMin, nSec);
    }

    DateTimeStatus GetStatus() const { return m_status; }
    void SetStatus(DateTimeStatus s) { m_status = s; }

    // Parts of a valid date (rounded to the second); -1 when the date is not valid.
    int GetYear() const;
    int GetMonth() const;
    int GetDay() const;
    int GetHour() const;
    int GetMinute() const;
    int GetSecond() const;
    int GetDayOfWeek() const;  // 1 = Sunday .. 7 = Saturday
    int GetDayOfYear() const;  // 1 = January 1st

    operator DATE() const { return m_dt; }

    static COleDateTime GetCurrentTime();

    // strftime-style codes with English names: %Y %m %d %H %M %S %y %B %b %A %a %j %p %I %c %x %X
    // %w %e %%, and '#' after '%' drops leading zeros. "Invalid DateTime" for an invalid date,
    // empty for a null one.
    CString Format(const CString& fmt) const;
    // "YYYY-MM-DD HH:MM:SS" (date only at midnight, time only on 1899-12-30).
    CString FormatIso() const;
    // Reads "YYYY-MM-DD[ HH:MM[:SS]]", "YYYY/MM/DD ...", "YYYY-MM-DDTHH:MM:SS" or "HH:MM[:SS]".
    // On failure the status becomes invalid and false is returned.
    bool ParseDateTime(const CString& text);

    COleDateTime operator+(const COleDateTimeSpan& s) const;
    COleDateTime operator-(const COleDateTimeSpan& s) const;
    COleDateTime& operator+=(const COleDateTimeSpan& s) { return *this = *this + s; }
    COleDateTime& operator-=(const COleDateTimeSpan& s) { return *this = *this - s; }
    COleDateTimeSpan operator-(const COleDateTime& o) const;

    bool operator==(const COleDateTime& o) const;
    bool operator!=(const COleDateTime& o) const { return !(*this == o); }
    bool operator<(const COleDateTime& o) const;
    bool operator>(const COleDateTime& o) const { return o < *this; }
    bool operator<=(const COleDateTime& o) const { return !(o < *this); }
    bool operator>=(const COleDateTime& o) const { return !(*this < o); }

    DATE m_dt = 0.0;
    DateTimeStatus m_status = valid;
};

namespace tessaron {

// Calendar parts of a date, rounded to the nearest second.
struct DateParts {
    int year = 0, month = 0, day = 0, hour = 0, minute = 0, second = 0;
    int dayOfWeek = 0;  // 1 = Sunday
    int dayOfYear = 0;
};

// DATE -> parts; false when the DATE is outside 100..9999 or not a number.
bool DateToParts(DATE dt, DateParts& parts);
// Parts -> DATE; false when a part is out of range.
bool PartsToDate(int year, int month, int day, int hour, int minute, int second, DATE& dt);
// The DATE as a monotone count of days (negative DATEs folded so that time runs forward).
double DateToLinear(DATE dt);
DATE LinearToDate(double linear);

}  // namespace tessaron
