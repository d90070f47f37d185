// JobThreads: a few threads that run queued jobs in order of arrival, so that work that waits
// (a password hash, a peer, a mail server) is never done on the server's single worker thread.
//
// Thread safety: Post and Flush may be called from any thread. The destructor drops the jobs not
// yet begun, lets the running ones end and joins the threads.
#pragma once

#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

namespace tessaron {

class JobThreads {
public:
    // At least one thread.
    explicit JobThreads(int threads);
    ~JobThreads();
    JobThreads(const JobThreads&) = delete;
    JobThreads& operator=(const JobThreads&) = delete;

    // Queues a job; after the destructor has begun, the job is dropped.
    void Post(std::function<void()> job);
    // Waits until every job posted so far has ended (tests).
    void Flush();

private:
    void Run();

    std::mutex m_mutex;
    std::condition_variable m_wake;
    std::condition_variable m_idle;
    std::deque<std::function<void()>> m_jobs;
    int m_running = 0;
    bool m_stop = false;
    std::vector<std::thread> m_threads;
};

}  // namespace tessaron
