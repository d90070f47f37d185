#include "platform/system/JobThreads.h"

namespace tessaron {

JobThreads::JobThreads(int threads, ThreadHooks hooks) : m_hooks(std::move(hooks)) {
    try {
        for (int i = 0; i < (threads > 0 ? threads : 1); ++i)
            m_threads.emplace_back([this, i] { Run(i); });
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

void JobThreads::Stop() {
    {
        std::lock_guard lock(m_mutex);
        m_stop = true;
        m_jobs.clear();
    }
    m_wake.notify_all();
    m_idle.notify_all();  // a Flush waiting for the dropped jobs
    for (std::thread& t : m_threads) {
        if (t.joinable()) t.join();
    }
}

void JobThreads::Run(int thread) {
    if (m_hooks.started) m_hooks.started(thread);
    std::unique_lock lock(m_mutex);
    for (;;) {
        m_wake.wait(lock, [this] { return m_stop || !m_jobs.empty(); });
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

}  // namespace tessaron
