// The one source of "now" for the workflow runtime: every receive, process and deadline time and
// the working-time test read it, so that tests can set and move time. The system clock reads the
// platform's current local time, the same clock the database's GETDATE reads.
//
// Thread safety: Now may be called from any thread; ManualClock is set by the test that owns it.
#pragma once

#include "platform/time/OleDateTime.h"

namespace tessaron::server {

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
    explicit ManualClock(const COleDateTime& now) : m_now(now) {}
    COleDateTime Now() const override { return m_now; }
    void Set(const COleDateTime& now) { m_now = now; }
    void Advance(const COleDateTimeSpan& span) { m_now += span; }

private:
    COleDateTime m_now;
};

}  // namespace tessaron::server
