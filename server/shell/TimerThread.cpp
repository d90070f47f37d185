#include "server/shell/TimerThread.h"

#include <system_error>

#include "platform/log/EventLog.h"
#include "platform/system/SystemInfo.h"
#include "server/dispatch/ServerEvents.h"
#include "server/shell/ServerMetrics.h"

namespace tessaron::server {

CTimerThread::CTimerThread(int slot, Pass pass, std::chrono::milliseconds interval)
    : m_slot(slot), m_pass(std::move(pass)), m_interval(interval) {}

CTimerThread::~CTimerThread() {
    Stop();
}

bool CTimerThread::Start() {
    if (m_thread.joinable()) return true;
    try {
        m_thread = std::jthread([this](std::stop_token stop) { Loop(stop); });
    } catch (const std::system_error& e) {
        LogEventWithError(kEventTimerStart, e.code().value());
        return false;
    }
    return true;
}

void CTimerThread::Stop() {
    if (!m_thread.joinable()) return;
    m_thread.request_stop();  // wakes the wait and tells the running pass
    m_thread.join();
}

int CTimerThread::Passes() const {
    std::lock_guard lock(m_mutex);
    return m_passes;
}

void CTimerThread::Loop(std::stop_token stop) {
    // Idle priority: the passes run only when requests leave the processor free.
    SetCurrentThreadIdlePriority();
    std::unique_lock lock(m_mutex);
    for (;;) {
        if (m_wake.wait_for(lock, stop, m_interval, [] { return false; }) || stop.stop_requested())
            return;
        lock.unlock();
        try {
            if (m_pass) Timed(TheServerMetrics().timerPassSeconds, [&] { m_pass(m_slot, stop); });
        } catch (const std::exception& e) {
            // A failed pass is reported; the next one runs as usual.
            LogComError(static_cast<HRESULT>(0x80004005u), "kaServer", e.what(), "timer pass");
        }
        lock.lock();
        ++m_passes;
    }
}

}  // namespace tessaron::server
