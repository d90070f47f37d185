// Conversions between OLE automation dates, calendar parts and text.
#include "platform/time/OleDateTime.h"

#include <chrono>
#include <cmath>
#include <ctime>
#include <mutex>
#include <utility>

#include "platform/time/CivilDate.h"

namespace tessaron {

namespace {

// Shared by DateToParts and PartsToDate, which have to agree on the length of a day for a date to
// survive both ways.
constexpr std::int64_t kSecondsPerDay = 86400;

// 1899-12-30, day 0 of the OLE calendar, counted from 1970-01-01.
// A constant expression, so that dates built during static initialisation of other files are right.
constexpr std::int64_t kOleEpoch = DaysFromCivil(1899, 12, 30);
static_assert(kOleEpoch == -25569);

}  // namespace

double DateToLinear(DATE dt) {
    if (dt >= 0) return dt;
    const double day = std::trunc(dt);
    return day - (dt - day);  // the fraction counts forward from the (negative) day
}

// The inverse of DateToLinear: -0.75 has floor -1 and fraction 0.25, which gives -1.25 again.
DATE LinearToDate(double linear) {
    if (linear >= 0) return linear;
    const double day = std::floor(linear);
    const double fraction = linear - day;
    // A whole negative day stays as it is; otherwise the day moves to the one the fraction belongs
    // to.
    if (fraction == 0) return day;
    return day - fraction;
}

// Returns false and leaves p untouched when the date is out of range. For -1.25 the total is
// -64800 seconds, which becomes day -1 and 21600 seconds, so 1899-12-29 06:00.
bool DateToParts(DATE dt, DateParts& p) {
    // The finite test comes before llround, which has no defined result for NaN or infinity.
    if (!std::isfinite(dt) || dt < COleDateTime::kMinDate || dt > COleDateTime::kMaxDate)
        return false;
    // Rounding to the second in the linear form keeps the carry into the next day right on both
    // sides of day 0.
    const std::int64_t total = std::llround(DateToLinear(dt) * static_cast<double>(kSecondsPerDay));
    std::int64_t days = total / kSecondsPerDay;
    std::int64_t secs = total % kSecondsPerDay;
    // Division truncates toward zero, so a negative remainder borrows a day to bring the seconds
    // into 0..86399.
    if (secs < 0) {
        secs += kSecondsPerDay;
        --days;
    }
    const CivilDate date = CivilFromDays(days + kOleEpoch);
    // Rounding to the second can move the day on, so the year is checked after the conversion too.
    if (date.year < 100 || date.year > 9999) return false;
    p.year = static_cast<int>(date.year);
    p.month = static_cast<int>(date.month);
    p.day = static_cast<int>(date.day);
    p.hour = static_cast<int>(secs / 3600);
    p.minute = static_cast<int>(secs / 60 % 60);
    p.second = static_cast<int>(secs % 60);
    // Sunday is 1 here, while WeekdayFromDays counts it as 0.
    p.dayOfWeek = static_cast<int>(WeekdayFromDays(days + kOleEpoch)) + 1;
    p.dayOfYear = static_cast<int>(days + kOleEpoch - DaysFromCivil(p.year, 1, 1)) + 1;
    return true;
}

// Checks each part and writes dt only on success. The month is tested before DaysInMonth is
// called, which needs 1..12.
bool PartsToDate(int year, int month, int day, int hour, int minute, int second, DATE& dt) {
    if (year < 100 || year > 9999 || month < 1 || month > 12 || day < 1 ||
        day > static_cast<int>(DaysInMonth(year, static_cast<unsigned>(month))) || hour < 0 ||
        hour > 23 || minute < 0 || minute > 59 || second < 0 || second > 59)
        return false;
    const double days = static_cast<double>(
        DaysFromCivil(year, static_cast<unsigned>(month), static_cast<unsigned>(day)) - kOleEpoch);
    const double fraction = static_cast<double>(hour * 3600 + minute * 60 + second) /
                            static_cast<double>(kSecondsPerDay);
    // Before day 0 the time of day is subtracted to keep the DATE form: 1899-12-29 06:00 is -1 -
    // 0.25 = -1.25.
    dt = days >= 0 ? days + fraction : days - fraction;
    return true;
}

}  // namespace tessaron

using tessaron::DateParts;

// ---- COleDateTimeSpan ----------------------------------------------------------------------

namespace {
// Rounding to whole seconds before the split keeps a product just below 300 from reading as 4
// minutes 59 seconds.
std::int64_t SpanSeconds(double span) {
    return std::llround(span * 86400.0);
}
}  // namespace

COleDateTimeSpan::COleDateTimeSpan(long days, int hours, int minutes, int seconds) {
    SetDateTimeSpan(days, hours, minutes, seconds);
}

// The parts are not limited to their usual ranges: 36 hours simply gives 1.5 days. They are
// widened to double before multiplying, so large values do not overflow an int.
void COleDateTimeSpan::SetDateTimeSpan(long days, int hours, int minutes, int seconds) {
    m_span = static_cast<double>(days) +
             (static_cast<double>(hours) * 3600.0 + static_cast<double>(minutes) * 60.0 +
              static_cast<double>(seconds)) /
                 86400.0;
    m_status = valid;
}

// The four getters split the same rounded total. Division and remainder both truncate toward zero,
// so a negative span has no positive parts: -1.5 days reads as -1 day and -12 hours.
long COleDateTimeSpan::GetDays() const {
    return static_cast<long>(SpanSeconds(m_span) / 86400);
}
long COleDateTimeSpan::GetHours() const {
    return static_cast<long>(SpanSeconds(m_span) % 86400 / 3600);
}
long COleDateTimeSpan::GetMinutes() const {
    return static_cast<long>(SpanSeconds(m_span) % 3600 / 60);
}
long COleDateTimeSpan::GetSeconds() const {
    return static_cast<long>(SpanSeconds(m_span) % 60);
}

// ---- COleDateTime --------------------------------------------------------------------------

namespace {

// The local time to the whole second. If localtime returns null, the zeroed tm has day 0,
// PartsToDate refuses it and the result stays 0.
DATE SystemNow() {
    const std::time_t now = std::time(nullptr);
    std::tm local{};
    {
        // std::localtime shares one buffer; the lock keeps concurrent callers apart. It looks at
        // the zone's file each time, so within one second its answer is reused.
        static std::mutex localtimeMutex;
        static std::time_t lastSecond = -1;
        static std::tm lastLocal{};
        std::lock_guard<std::mutex> lock(localtimeMutex);
        if (now != lastSecond) {
            const std::tm* t = std::localtime(&now);
            lastLocal = t ? *t : std::tm{};
            lastSecond = now;
        }
        local = lastLocal;
    }
    DATE dt = 0;
    // A tm may hold second 60 for a leap second, which PartsToDate would refuse, so it is held at
    // 59.
    tessaron::PartsToDate(local.tm_year + 1900, local.tm_mon + 1, local.tm_mday, local.tm_hour,
                          local.tm_min, local.tm_sec > 59 ? 59 : local.tm_sec, dt);
    return dt;
}

bool Valid(DATE dt) {
    return std::isfinite(dt) && dt >= COleDateTime::kMinDate && dt <= COleDateTime::kMaxDate;
}

const char16_t* const kMonthNames[] = {u"January",   u"February", u"March",    u"April",
                                       u"May",       u"June",     u"July",     u"August",
                                       u"September", u"October",  u"November", u"December"};
const char16_t* const kDayNames[] = {u"Sunday",   u"Monday", u"Tuesday", u"Wednesday",
                                     u"Thursday", u"Friday", u"Saturday"};

}  // namespace

// An out-of-range value stays in m_dt and only the status marks it.
COleDateTime::COleDateTime(DATE dt) : m_dt(dt), m_status(Valid(dt) ? valid : invalid) {}

COleDateTime::COleDateTime(int nYear, int nMonth, int nDay, int nHour, int nMin, int nSec) {
    SetDateTime(nYear, nMonth, nDay, nHour, nMin, nSec);
}

// Returns 0 on success and 1 on failure; a failure also discards the date held before.
int COleDateTime::SetDateTime(int nYear, int nMonth, int nDay, int nHour, int nMin, int nSec) {
    DATE dt = 0;
    if (tessaron::PartsToDate(nYear, nMonth, nDay, nHour, nMin, nSec, dt)) {
        m_dt = dt;
        m_status = valid;
        return 0;
    }
    m_dt = 0;
    m_status = invalid;
    return 1;
}

namespace {
// Common path of the getters: -1 for a date that is null, invalid or not convertible, otherwise
// the field that f picks. Each call converts the whole date again.
template <class F>
int Part(const COleDateTime& t, F f) {
    DateParts p;
    if (t.m_status != COleDateTime::valid || !tessaron::DateToParts(t.m_dt, p)) return -1;
    return f(p);
}
}  // namespace

int COleDateTime::GetYear() const {
    return Part(*this, [](const DateParts& p) { return p.year; });
}
int COleDateTime::GetMonth() const {
    return Part(*this, [](const DateParts& p) { return p.month; });
}
int COleDateTime::GetDay() const {
    return Part(*this, [](const DateParts& p) { return p.day; });
}
int COleDateTime::GetHour() const {
    return Part(*this, [](const DateParts& p) { return p.hour; });
}
int COleDateTime::GetMinute() const {
    return Part(*this, [](const DateParts& p) { return p.minute; });
}
int COleDateTime::GetSecond() const {
    return Part(*this, [](const DateParts& p) { return p.second; });
}
int COleDateTime::GetDayOfWeek() const {
    return Part(*this, [](const DateParts& p) { return p.dayOfWeek; });
}
int COleDateTime::GetDayOfYear() const {
    return Part(*this, [](const DateParts& p) { return p.dayOfYear; });
}

COleDateTime COleDateTime::GetCurrentTime() {
    return COleDateTime(SystemNow());
}

CString COleDateTime::Format(const CString& fmt) const {
    if (m_status == null) return CString();
    DateParts p;
    if (m_status != valid || !tessaron::DateToParts(m_dt, p)) return CString(u"Invalid DateTime");
    CString out;
    const std::u16string_view f = fmt.View();
    for (std::size_t i = 0; i < f.size(); ++i) {
        // A lone percent sign at the very end is copied as it stands.
        if (f[i] != u'%' || i + 1 >= f.size()) {
            out += f[i];
            continue;
        }
        char16_t c = f[++i];
        bool noZero = false;
        // The # flag drops leading zeros: in March %m gives 03 and %#m gives 3.
        if (c == u'#' && i + 1 < f.size()) {
            noZero = true;
            c = f[++i];
        }
        const char16_t* two = noZero ? u"%d" : u"%02d";
        // Hours 0 and 12 both show as 12, and 13 shows as 1.
        const int hour12 = p.hour % 12 == 0 ? 12 : p.hour % 12;
        switch (c) {
            case u'Y':
                out.AppendFormat(u"%04d", p.year);
                break;
            case u'y':
                out.AppendFormat(two, p.year % 100);
                break;
            case u'm':
                out.AppendFormat(two, p.month);
                break;
            case u'd':
                out.AppendFormat(two, p.day);
                break;
            case u'e':
                out.AppendFormat(u"%2d", p.day);
                break;
            case u'H':
                out.AppendFormat(two, p.hour);
                break;
            case u'I':
                out.AppendFormat(two, hour12);
                break;
            case u'M':
                out.AppendFormat(two, p.minute);
                break;
            case u'S':
                out.AppendFormat(two, p.second);
                break;
            case u'j':
                out.AppendFormat(noZero ? u"%d" : u"%03d", p.dayOfYear);
                break;
            case u'w':
                out.AppendFormat(u"%d", p.dayOfWeek - 1);
                break;
            case u'p':
                out += p.hour < 12 ? u"AM" : u"PM";
                break;
            case u'B':
                out += kMonthNames[p.month - 1];
                break;
            case u'b':
                out += CString(kMonthNames[p.month - 1]).Left(3);
                break;
            case u'A':
                out += kDayNames[p.dayOfWeek - 1];
                break;
            case u'a':
                out += CString(kDayNames[p.dayOfWeek - 1]).Left(3);
                break;
            case u'c':
                // The recursion goes one level deep, because the patterns used by %c, %x and %X
                // contain none of these three codes.
                out += Format(u"%a %b %e %H:%M:%S %Y");
                break;
            case u'x':
                out += Format(u"%m/%d/%y");
                break;
            case u'X':
                out += Format(u"%H:%M:%S");
                break;
            case u'%':
                out += u'%';
                break;
            default:
                // An unknown code comes out as written, with its flag, so %#Q stays %#Q.
                out += u'%';
                if (noZero) out += u'#';
                out += c;
                break;
        }
    }
    return out;
}

CString COleDateTime::FormatIso() const {
    DateParts p;
    if (m_status == null) return CString();
    if (m_status != valid || !tessaron::DateToParts(m_dt, p)) return CString(u"Invalid DateTime");
    const bool noTime = p.hour == 0 && p.minute == 0 && p.second == 0;
    // Day 0 stands for a time without a date. This test has to precede the noTime one, or midnight
    // would print as 1899-12-30 instead of 00:00:00.
    if (p.year == 1899 && p.month == 12 && p.day == 30)
        return FormatString(u"%02d:%02d:%02d", p.hour, p.minute, p.second);
    if (noTime) return FormatString(u"%04d-%02d-%02d", p.year, p.month, p.day);
    return FormatString(u"%04d-%02d-%02d %02d:%02d:%02d", p.year, p.month, p.day, p.hour, p.minute,
                        p.second);
}

namespace {

// A cursor over text it does not own, so the string behind the view has to outlive it. Number and
// Eat leave the position unchanged when they fail.
struct Reader {
    std::u16string_view s;
    std::size_t i = 0;
    // Reads up to maxDigits digits without a sign and leaves any further ones for the next call.
    bool Number(int maxDigits, int& v) {
        std::size_t start = i;
        v = 0;
        while (i < s.size() && s[i] >= u'0' && s[i] <= u'9' &&
               static_cast<int>(i - start) < maxDigits)
            v = v * 10 + (s[i++] - u'0');
        return i > start;
    }
    bool Eat(char16_t c) {
        if (i < s.size() && s[i] == c) {
            ++i;
            return true;
        }
        return false;
    }
    bool AtEnd() const { return i == s.size(); }
};

// Seconds are optional: 14:07 gives se = 0. Ranges are not checked here but later in SetDateTime.
bool ReadTime(Reader& r, int& h, int& mi, int& se) {
    se = 0;
    if (!r.Number(2, h) || !r.Eat(u':') || !r.Number(2, mi)) return false;
    if (r.Eat(u':') && !r.Number(2, se)) return false;
    // Fractions of a second are accepted and rounded down.
    if (r.Eat(u'.')) {
        // Nine digits at a time stay within a 32-bit int, and the loop takes a fraction of any
        // length.
        int ignored;
        while (r.Number(9, ignored)) {
        }
    }
    return true;
}

}  // namespace

// Accepts a date, a time, or a date followed by a space or T and a time, with outer blanks
// trimmed. The result is true only if the whole text was used and the parts form a real date.
bool COleDateTime::ParseDateTime(const CString& text) {
    CString t(text);
    t.Trim();
    Reader r{t.View()};
    // Day 0 is the default, so a time alone is stored as a plain fraction: 06:00 gives 0.25.
    int y = 1899, mo = 12, d = 30, h = 0, mi = 0, se = 0;
    bool ok;
    // A separator in first place does not count, because a year has to come before it.
    if (t.Find(u'-') > 0 || t.Find(u'/') > 0) {
        char16_t sep = t.Find(u'-') > 0 ? u'-' : u'/';
        // Both separators must be the same. Month and day may have one digit, so 2024/3/5 passes;
        // a year such as 24 parses but is refused by SetDateTime.
        ok = r.Number(4, y) && r.Eat(sep) && r.Number(2, mo) && r.Eat(sep) && r.Number(2, d);
        if (ok && !r.AtEnd()) ok = (r.Eat(u' ') || r.Eat(u'T')) && ReadTime(r, h, mi, se);
    } else {
        ok = ReadTime(r, h, mi, se);
    }
    ok = ok && r.AtEnd() && SetDateTime(y, mo, d, h, mi, se) == 0;
    // A syntax error skips SetDateTime, so the old date has to be cleared here.
    if (!ok) {
        m_dt = 0;
        m_status = invalid;
    }
    return ok;
}

// The sum is made in linear form: -1.25 plus 0.5 is -0.75 + 0.5 = -0.25, stored as -1.75, 18:00 on
// the same day. Adding to the raw value would land on day 0. A null date stays null; an invalid
// operand makes the result invalid.
COleDateTime COleDateTime::operator+(const COleDateTimeSpan& s) const {
    COleDateTime r(tessaron::LinearToDate(tessaron::DateToLinear(m_dt) + s.m_span));
    if (m_status != valid || s.m_status != COleDateTimeSpan::valid)
        r.m_status = m_status == null ? null : invalid;
    return r;
}

COleDateTime COleDateTime::operator-(const COleDateTimeSpan& s) const {
    return *this + (-s);
}

// The span is a difference of linear values, so it is right across day 0. A null operand gives an
// invalid span, not a null one.
COleDateTimeSpan COleDateTime::operator-(const COleDateTime& o) const {
    COleDateTimeSpan s(tessaron::DateToLinear(m_dt) - tessaron::DateToLinear(o.m_dt));
    if (m_status != valid || o.m_status != valid) s.m_status = COleDateTimeSpan::invalid;
    return s;
}

// Compares the stored doubles exactly, so two dates that print the same second can still differ.
bool COleDateTime::operator==(const COleDateTime& o) const {
    return m_status == o.m_status && m_dt == o.m_dt;
}

// Raw values would reverse the hours before day 0: -1.75 is 18:00 and -1.25 is 06:00 of one day.
// The status plays no part.
bool COleDateTime::operator<(const COleDateTime& o) const {
    return tessaron::DateToLinear(m_dt) < tessaron::DateToLinear(o.m_dt);
}
