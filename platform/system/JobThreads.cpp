#include "platform/system/JobThreads.h"

namespace tessaron {

JobThreads::JobThreads(int threads) {
    for (int i = 0; i < (threads > 0 ? threads : 1); ++i) m_threads.emplace_back([this] { Run(); });
}

JobThreads::~JobThreads() {
    {
        std::lock_guard lock(m_mutex);
        m_stop = true;
        m_jobs.clear();
    }
    m_wake.notify_all();
    for (std::thread& t : m_threads) t.join();
}

void JobThreads::Post(std::function<void()> job) {
    {
        std::lock_guard lock(m_mutex);
        if (m_stop) return;
        m_jobs.push_back(std::move(job));
    }
    m_wake.notify_one();
}

void JobThreads::Flush() {
    std::unique_lock lock(m_mutex);
    m_idle.wait(lock, [this] { return m_jobs.empty() && m_running == 0; });
}

void JobThreads::Run() {
    std::unique_lock lock(m_mutex);
    for (;;) {
        m_wake.wait(lock, [this] { return m_stop || !m_jobs.empty(); });
        if (m_stop) return;
        std::function<void()> job = std::move(m_jobs.front());
        m_jobs.pop_front();
        ++m_running;
        lock.unlock();
        job();
        lock.lock();
        --m_running;
        if (m_jobs.empty() && m_running == 0) m_idle.notify_all();
    }
}

}  // namespace tessaron
