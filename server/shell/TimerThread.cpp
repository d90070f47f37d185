#include "server/shell/TimerThread.h"

#include <system_error>

#include "platform/log/EventLog.h"
#include "platform/system/SystemInfo.h"
#include "server/dispatch/ServerEvents.h"
#include "server/shell/ServerMetrics.h"

namespace tessaron::server {

CTimerThread::CTimerThread(int slot, Pass pass, std::chrono::milliseconds interval)
    : slot_(slot), pass_(std::move(pass)), interval_(interval) {}

CTimerThread::~CTimerThread() {
    Stop();
}

bool CTimerThread::Start() {
    if (thread_.joinable()) return true;
    try {
        thread_ = std::jthread([this](std::stop_token stop) { Loop(stop); });
    } catch (const std::system_error& e) {
        LogEventWithError(kEventTimerStart, e.code().value());
        return false;
    }
    return true;
}

void CTimerThread::Stop() {
    if (!thread_.joinable()) return;
    thread_.request_stop();  // wakes the wait and tells the running pass
    thread_.join();
}

int CTimerThread::Passes() const {
    std::lock_guard lock(mutex_);
    return passes_;
}

void CTimerThread::Loop(std::stop_token stop) {
    // Idle priority: the passes run only when requests leave the processor free.
    SetCurrentThreadIdlePriority();
    std::unique_lock lock(mutex_);
    for (;;) {
        if (wake_.wait_for(lock, stop, interval_, [] { return false; }) || stop.stop_requested())
            return;
        lock.unlock();
        try {
            if (pass_) Timed(TheServerMetrics().timerPassSeconds, [&] { pass_(slot_, stop); });
        } catch (const std::exception& e) {
            // A failed pass is reported; the next one runs as usual.
            LogComError(static_cast<HRESULT>(0x80004005u), "kaServer", e.what(), "timer pass");
        }
        lock.lock();
        ++passes_;
    }
}

}  // namespace tessaron::server
