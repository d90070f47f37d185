// TimerLease: which of the servers that serve one database runs the timer's passes. On PostgreSQL
// it is the server whose timer connection holds the timer lock, a session-level advisory lock of
// the database: the lock goes with that connection (closed, cut, or its process ended), so another
// server takes it at its next cycle. A server without it tries again every cycle; it never waits
// for it. Its connection stays open between cycles while it holds the lock, and the passes run on
// it: a connection that is lost ends the passes with the lock, so two servers never run them at
// once. A lost connection is seen at the next cycle (a statement on it fails); the server then
// opens a new one and tries for the lock again.
//
// On SQLite one server serves a database file (the server locks it at its start): it always holds
// the timer, and its connection is opened afresh every cycle, as before.
//
// Whether this server holds the timer is the gauge TimerCounts::held; taking and losing it are
// logged (kEventTimerTaken, kEventTimerLost).
//
// Thread safety: used by the timer thread alone.
#pragma once

#include <functional>
#include <string>

#include "platform/db/Database.h"

namespace tessaron::server {

// This server now runs the timer's passes (it holds the timer lock of the database).
inline constexpr DWORD kEventTimerTaken = 0x400220DC;
// This server no longer runs the timer's passes: its timer connection was lost [why].
inline constexpr DWORD kEventTimerLost = 0x800220DD;

// The advisory lock's two keys (the same on every server of a database).
inline constexpr int kTimerLockClass = 0x54534E52;  // "TSNR"
inline constexpr int kTimerLockObject = 1;

class TimerLease {
public:
    // `open` opens the timer's connection (the server's database, its options).
    explicit TimerLease(std::function<void(Connection&)> open);
    ~TimerLease();
    TimerLease(const TimerLease&) = delete;
    TimerLease& operator=(const TimerLease&) = delete;

    // Once a cycle: the connection to run the passes on when this server holds the timer, else
    // null. Opens the connection when there is none (a failure is logged and gives null), checks
    // a kept one (a lost one is replaced), and tries for the lock without waiting.
    Connection* Hold();
    // The cycle is over: on SQLite the connection is closed (opened again next cycle).
    void EndCycle();
    // Closes the connection, which frees the lock.
    void Release();
    bool Held() const { return m_held; }

private:
    bool TryLock();
    // Whether this connection's session holds the timer lock.
    bool StillHeld();
    // Whether `sql` answers a row on the timer connection; throws DbError.
    bool HasRow(const CString& sql);
    void Lost(const std::string& why);
    void SetHeld(bool held);

    std::function<void(Connection&)> m_open;
    Connection m_conn;
    bool m_held = false;
};

}  // namespace tessaron::server
