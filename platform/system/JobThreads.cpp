#include "platform/system/JobThreads.h"

#include <cstddef>

namespace tessaron {

JobThreads::JobThreads(int threads, ThreadHooks hooks, ThreadOrder order)
    : m_hooks(std::move(hooks)), m_order(order) {
    const int count = threads > 0 ? threads : 1;
    if (m_order == ThreadOrder::kWarmestFirst) {
        for (int i = 0; i < count; ++i)
            m_threadWake.push_back(std::make_unique<std::condition_variable>());
        // All wait in line from the start, the first thread first.
        m_state.assign(static_cast<std::size_t>(count), kInLine);
        for (int i = count; i-- > 0;) m_idleThreads.push_back(i);
    }
    try {
        for (int i = 0; i < count; ++i) m_threads.emplace_back([this, i] { Run(i); });
    } catch (...) {
        Stop();
        throw;
    }
}

JobThreads::~JobThreads() {
    Stop();
}

void JobThreads::Post(std::function<void()> job) {
    Post(std::function<void(int)>([job = std::move(job)](int) { job(); }));
}

void JobThreads::Post(std::function<void(int thread)> job) {
    std::condition_variable* wake = &m_wake;
    {
        std::lock_guard lock(m_mutex);
        if (m_stop) return;
        m_jobs.push_back(std::move(job));
        if (m_order == ThreadOrder::kWarmestFirst) {
            // No thread idle: the first to end its job takes this one.
            if (m_idleThreads.empty()) return;
            const int thread = m_idleThreads.back();
            m_idleThreads.pop_back();
            m_state[static_cast<std::size_t>(thread)] = kCalled;
            wake = m_threadWake[static_cast<std::size_t>(thread)].get();
        }
    }
    wake->notify_one();
}

void JobThreads::Flush() {
    std::unique_lock lock(m_mutex);
    m_idle.wait(lock, [this] { return m_jobs.empty() && m_running == 0; });
}

void JobThreads::Stop() {
    {
        std::lock_guard lock(m_mutex);
        m_stop = true;
        m_jobs.clear();
    }
    m_wake.notify_all();
    for (const auto& wake : m_threadWake) wake->notify_all();
    m_idle.notify_all();  // a Flush waiting for the dropped jobs
    for (std::thread& t : m_threads) {
        if (t.joinable()) t.join();
    }
}

void JobThreads::Run(int thread) {
    if (m_hooks.started) m_hooks.started(thread);
    std::unique_lock lock(m_mutex);
    for (;;) {
        WaitForJob(lock, thread);
        if (m_stop) break;
        std::function<void(int)> job = std::move(m_jobs.front());
        m_jobs.pop_front();
        ++m_running;
        lock.unlock();
        job(thread);
        lock.lock();
        --m_running;
        if (m_jobs.empty() && m_running == 0) m_idle.notify_all();
    }
    lock.unlock();
    if (m_hooks.ended) m_hooks.ended(thread);
}

// Returns, the lock held, once a job is queued or the threads stop.
void JobThreads::WaitForJob(std::unique_lock<std::mutex>& lock, int thread) {
    if (m_order == ThreadOrder::kAny) {
        m_wake.wait(lock, [this] { return m_stop || !m_jobs.empty(); });
        return;
    }
    char& state = m_state[static_cast<std::size_t>(thread)];
    // A thread in line takes a job only when called (Post calls the last in line); one that has
    // just ended a job takes the next queued at once. Called, it may find the queue empty (a
    // thread that ended a job took it first): it goes back in line, as the last to go idle.
    while (!m_stop && (m_jobs.empty() || state == kInLine)) {
        if (state != kInLine) {
            m_idleThreads.push_back(thread);
            state = kInLine;
        }
        m_threadWake[static_cast<std::size_t>(thread)]->wait(
            lock, [&] { return m_stop || state == kCalled; });
    }
    if (state == kInLine) std::erase(m_idleThreads, thread);  // the stop
    state = kBusy;
}

}  // namespace tessaron
