// CTimerThread: the server's background thread (worker slot 1). It runs at idle priority and
// makes one pass every interval; the passes themselves (deadlines, reminders, schedules) belong
// to the workflow runtime and are handed in. Stop is cooperative: the stop token handed to the
// pass is triggered, the pass ends at its next step, then the thread ends and is joined.
//
// Thread safety: Start and Stop on the controlling thread; the pass runs on the timer thread.
#pragma once

#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <stop_token>
#include <thread>

namespace tessaron::server {

inline constexpr int kTimerSlot = 1;

class CTimerThread {
public:
    // One pass; it should return soon after `stop` is triggered.
    using Pass = std::function<void(int slot, std::stop_token stop)>;

    explicit CTimerThread(int slot, Pass pass = {},
                          std::chrono::milliseconds interval = std::chrono::seconds(60));
    ~CTimerThread();  // stops the thread

    // Starts the thread; when it cannot be created, logs 0xC0009C4E and returns false.
    bool Start();
    void Stop();
    bool Running() const { return m_thread.joinable(); }
    int Passes() const;

private:
    void Loop(std::stop_token stop);

    int m_slot;
    Pass m_pass;
    std::chrono::milliseconds m_interval;
    mutable std::mutex m_mutex;
    std::condition_variable_any m_wake;
    int m_passes = 0;
    std::jthread m_thread;  // last: joined before the members it uses go
};

}  // namespace tessaron::server
