#include "server/runtime/TimerLease.h"

#include "platform/log/EventLog.h"
#include "server/runtime/TimerCounts.h"
#include "server/sql/Rows.h"

namespace tessaron::server {

TimerLease::TimerLease(std::function<void(Connection&)> open) : open_(std::move(open)) {}

TimerLease::~TimerLease() {
    Release();
}

Connection* TimerLease::Hold() {
    if (conn_.IsOpen() && conn_.Backend() == DbBackend::PostgreSQL) {
        // A kept connection: a statement shows whether it (and so the lock) is still there.
        try {
            conn_.Execute(CString(u"SELECT 1"));
        } catch (const DbError& e) {
            Lost(e.Description().ToUtf8());
        }
    }
    if (!conn_.IsOpen()) {
        try {
            open_(conn_);
        } catch (const DbError& e) {  // logged; tried again at the next cycle
            LogComError(e.Code(), e.Source().ToUtf8(), e.Description().ToUtf8(),
                        "timer connection");
            conn_.Close();
            return nullptr;
        }
    }
    if (conn_.Backend() != DbBackend::PostgreSQL) {
        SetHeld(true);
        return &conn_;
    }
    if (!held_) {
        try {
            if (TryLock()) {
                SetHeld(true);
                LogEvent(kEventTimerTaken);
            }
        } catch (const DbError& e) {
            Lost(e.Description().ToUtf8());
            LogComError(e.Code(), e.Source().ToUtf8(), e.Description().ToUtf8(), "timer lock");
        }
    }
    return held_ ? &conn_ : nullptr;
}

bool TimerLease::TryLock() {
    bool locked = false;
    QueryRows(conn_,
              FormatString(u"SELECT 1 WHERE pg_try_advisory_lock(%d, %d)", kTimerLockClass,
                           kTimerLockObject),
              [&](const Row&) { locked = true; });
    return locked;
}

void TimerLease::EndCycle() {
    if (conn_.IsOpen() && conn_.Backend() != DbBackend::PostgreSQL) conn_.Close();
}

void TimerLease::Release() {
    conn_.Close();
    SetHeld(false);
}

void TimerLease::Lost(const std::string& why) {
    conn_.Close();
    if (!held_) return;
    SetHeld(false);
    const std::string strings[] = {why};
    LogEvent(kEventTimerLost, {}, strings);
}

void TimerLease::SetHeld(bool held) {
    held_ = held;
    TheTimerCounts().held.Set(held ? 1 : 0);
}

}  // namespace tessaron::server
