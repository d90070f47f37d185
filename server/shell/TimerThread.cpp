#include "server/shell/TimerThread.h"

#include <pthread.h>
#include <sched.h>

#include <system_error>

#include "platform/log/EventLog.h"
#include "server/dispatch/ServerEvents.h"

namespace tessaron::server {

CTimerThread::CTimerThread(int slot, Pass pass, std::chrono::milliseconds interval)
    : slot_(slot), pass_(std::move(pass)), interval_(interval) {}

CTimerThread::~CTimerThread() { Stop(); }

bool CTimerThread::Start() {
    if (thread_.joinable()) return true;
    stop_ = false;
    try {
        thread_ = std::thread([this] { Loop(); });
    } catch (const std::system_error& e) {
        LogEventWithError(kEventTimerStart, e.code().value());
        return false;
    }
    return true;
}

void CTimerThread::Stop() {
    if (!thread_.joinable()) return;
    {
        std::lock_guard lock(mutex_);
        stop_ = true;
    }
    wake_.notify_all();
    thread_.join();
}

int CTimerThread::Passes() const {
    std::lock_guard lock(mutex_);
    return passes_;
}

void CTimerThread::Loop() {
    // Idle priority: the passes run only when requests leave the processor free.
    sched_param param{};
    pthread_setschedparam(pthread_self(), SCHED_IDLE, &param);
    std::unique_lock lock(mutex_);
    for (;;) {
        if (wake_.wait_for(lock, interval_, [this] { return stop_; })) return;
        lock.unlock();
        try {
            if (pass_) pass_(slot_);
        } catch (const std::exception& e) {
            // A failed pass is reported; the next one runs as usual.
            LogComError(static_cast<HRESULT>(0x80004005u), "kaServer", e.what(), "timer pass");
        }
        lock.lock();
        ++passes_;
    }
}

}  // namespace tessaron::server
