// The one source of "now": whatever stamps or compares the current time is given a clock, so that
// tests can set and move time. The system clock reads the machine's local time; the database's
// GETDATE reads the clock its connection was given (platform/db ConnectionOptions).
//
// Thread safety: Now may be called from any thread, also while a test sets or moves a
// ManualClock.
#pragma once

#include <atomic>

#include "platform/time/OleDateTime.h"

namespace tessaron {

class RuntimeClock {
public:
    virtual ~RuntimeClock() = default;
    // The current local date and time.
    virtual COleDateTime Now() const = 0;
};

class SystemClock : public RuntimeClock {
public:
    COleDateTime Now() const override { return COleDateTime::GetCurrentTime(); }
};

// The system clock, shared by everything that is not given another.
const RuntimeClock& GetSystemClock();

// A clock that stands still until it is set or moved; for tests.
class ManualClock : public RuntimeClock {
public:
    explicit ManualClock(const COleDateTime& now) : m_now(now.m_dt) {}
    COleDateTime Now() const override { return COleDateTime(m_now.load()); }
    void Set(const COleDateTime& now) { m_now.store(now.m_dt); }
    void Advance(const COleDateTimeSpan& span) { Set(Now() + span); }

private:
    std::atomic<DATE> m_now;
};

}  // namespace tessaron
