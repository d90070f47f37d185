// The one source of "now": whatever stamps, compares or times something is given a clock, so that
// tests can set and move time. A clock tells two times: the local date and time (Now, for what is
// stored or shown) and a steady time that only runs forward (Steady, for intervals, time-outs and
// deadlines, unmoved when the machine's date is changed). The system clock reads the machine; the
// database's GETDATE reads the clock its connection was given (platform/db ConnectionOptions).
//
// Thread safety: Now and Steady may be called from any thread, also while a test sets or moves a
// ManualClock.
#pragma once

#include <atomic>
#include <chrono>

#include "platform/time/OleDateTime.h"

namespace tessaron {

class RuntimeClock {
public:
    using SteadyTime = std::chrono::steady_clock::time_point;

    virtual ~RuntimeClock() = default;
    // The current local date and time.
    virtual COleDateTime Now() const = 0;
    // The steady time: only forward, at the pace of real time.
    virtual SteadyTime Steady() const = 0;
};

class SystemClock : public RuntimeClock {
public:
    COleDateTime Now() const override { return COleDateTime::GetCurrentTime(); }
    SteadyTime Steady() const override { return std::chrono::steady_clock::now(); }
};

// The system clock, shared by everything that is not given another.
const RuntimeClock& GetSystemClock();

// A clock that stands still until it is set or moved; for tests. Advance moves both times; Set
// moves the date and time alone (the steady time never goes back).
class ManualClock : public RuntimeClock {
public:
    explicit ManualClock(const COleDateTime& now) : m_now(now.m_dt) {}
    COleDateTime Now() const override { return COleDateTime(m_now.load()); }
    SteadyTime Steady() const override { return SteadyTime(m_steady.load()); }
    void Set(const COleDateTime& now) { m_now.store(now.m_dt); }
    void Advance(const COleDateTimeSpan& span);
    void Advance(std::chrono::steady_clock::duration span);

private:
    std::atomic<DATE> m_now;
    // Starts well past the clock's zero, so that a time taken before any advance is no special
    // value to the code under test.
    std::atomic<SteadyTime::duration> m_steady{std::chrono::hours(1000)};
};

}  // namespace tessaron
