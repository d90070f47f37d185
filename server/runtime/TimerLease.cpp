#include "server/runtime/TimerLease.h"

#include "platform/log/EventLog.h"
#include "server/runtime/TimerCounts.h"

namespace tessaron::server {

TimerLease::TimerLease(std::function<void(Connection&)> open) : m_open(std::move(open)) {}

TimerLease::~TimerLease() {
    Release();
}

Connection* TimerLease::Hold() {
    if (m_conn.IsOpen() && m_conn.Backend() == DbBackend::PostgreSQL) {
        // A kept connection: a statement shows whether it is still there, and whether its session
        // still holds the lock (a connection lost inside a pass is made again by the database
        // layer at its next statement, as a new session without the lock).
        try {
            if (m_held && !StillHeld()) {
                Lost("the timer connection was made again; its session no longer holds the lock");
            } else if (!m_held) {
                m_conn.Execute(CString(u"SELECT 1"));
            }
        } catch (const DbError& e) {
            Lost(e.Description().ToUtf8());
        }
    }
    if (!m_conn.IsOpen()) {
        try {
            m_open(m_conn);
        } catch (const DbError& e) {  // logged; tried again at the next cycle
            LogComError(e.Code(), e.Source().ToUtf8(), e.Description().ToUtf8(),
                        "timer connection");
            m_conn.Close();
            return nullptr;
        }
    }
    if (m_conn.Backend() != DbBackend::PostgreSQL) {
        SetHeld(true);
        return &m_conn;
    }
    if (!m_held) {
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
    return m_held ? &m_conn : nullptr;
}

// The lock's statements go straight to the connection, so that a failure arrives as the database
// layer's error (the one Hold catches), not as a request's.
bool TimerLease::TryLock() {
    return HasRow(FormatString(u"SELECT 1 WHERE pg_try_advisory_lock(%d, %d)", kTimerLockClass,
                               kTimerLockObject));
}

bool TimerLease::StillHeld() {
    return HasRow(
        FormatString(u"SELECT 1 FROM pg_locks WHERE locktype = 'advisory' AND granted AND "
                     u"pid = pg_backend_pid() AND classid = %d AND objid = %d AND objsubid = 2",
                     kTimerLockClass, kTimerLockObject));
}

bool TimerLease::HasRow(const CString& sql) {
    Recordset rs;
    rs.Open(sql, m_conn);
    const bool row = !rs.IsEOF();
    rs.Close();
    return row;
}

void TimerLease::EndCycle() {
    if (m_conn.IsOpen() && m_conn.Backend() != DbBackend::PostgreSQL) m_conn.Close();
}

void TimerLease::Release() {
    m_conn.Close();
    SetHeld(false);
}

void TimerLease::Lost(const std::string& why) {
    m_conn.Close();
    if (!m_held) return;
    SetHeld(false);
    const std::string strings[] = {why};
    LogEvent(kEventTimerLost, {}, strings);
}

void TimerLease::SetHeld(bool held) {
    m_held = held;
    TheTimerCounts().held.Set(held ? 1 : 0);
}

}  // namespace tessaron::server
