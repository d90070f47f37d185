// CTimerThread: the server's background thread (worker slot 1). It runs at idle priority and
// makes one pass every interval; the passes themselves (schedules, time-outs, notices) belong to
// the workflow runtime and are handed in. Stop is cooperative: the pass that runs finishes, then
// the thread ends and is joined.
//
// Thread safety: Start and Stop on the controlling thread; the pass runs on the timer thread.
#pragma once

#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <thread>

namespace tessaron::server {

inline constexpr int kTimerSlot = 1;

class CTimerThread {
public:
    using Pass = std::function<void(int slot)>;

    explicit CTimerThread(int slot, Pass pass = {},
                          std::chrono::milliseconds interval = std::chrono::seconds(60));
    ~CTimerThread();  // stops the thread

    // Starts the thread; when it cannot be created, logs 0xC0009C4E and returns false.
    bool Start();
    void Stop();
    bool Running() const { return thread_.joinable(); }
    int Passes() const;

private:
    void Loop();

    int slot_;
    Pass pass_;
    std::chrono::milliseconds interval_;
    std::thread thread_;
    mutable std::mutex mutex_;
    std::condition_variable wake_;
    bool stop_ = false;
    int passes_ = 0;
};

}  // namespace tessaron::server
