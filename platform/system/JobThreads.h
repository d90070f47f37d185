// JobThreads: a few threads that run queued jobs in order of arrival, so that work that waits
// (a password hash, a peer, a mail server, the disk) is never done on the server's single worker
// thread. It is the one executor of the server's background threads: password, outbox and adapter
// jobs, and the socket server's readers, committer and syncer.
//
// A job may be told which of the threads runs it (0 .. threads-1), for what a thread keeps between
// jobs (a reader's database connection); the hooks run on each thread before its first job and
// after its last. Which idle thread takes a job is the system's choice, or (ThreadOrder::
// kWarmestFirst) the one that became idle last: while few jobs come, the same thread runs them
// all, its memory and processor caches warm, and the others sleep.
//
// Thread safety: Post and Flush may be called from any thread, Stop from one thread at a time
// (not from a job). Stop (and the destructor) drops the jobs not yet begun, lets the running ones
// end and joins the threads; a job posted after that is dropped.
#pragma once

#include <condition_variable>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

namespace tessaron {

class JobThreads {
public:
    struct ThreadHooks {
        std::function<void(int thread)> started;  // on the thread, before its first job
        std::function<void(int thread)> ended;    // on the thread, after its last job
    };

    enum class ThreadOrder { kAny, kWarmestFirst };

    // At least one thread. Throws std::system_error when a thread cannot be started (those that
    // were are stopped first).
    explicit JobThreads(int threads, ThreadHooks hooks = {}, ThreadOrder order = ThreadOrder::kAny);
    ~JobThreads();
    JobThreads(const JobThreads&) = delete;
    JobThreads& operator=(const JobThreads&) = delete;

    // Queues a job; after Stop has begun, the job is dropped.
    void Post(std::function<void()> job);
    // The same for a job that is told the thread that runs it.
    void Post(std::function<void(int thread)> job);
    // Waits until every job posted so far has ended.
    void Flush();
    // Drops the jobs not yet begun, lets the running ones end and joins the threads.
    void Stop();

private:
    void Run(int thread);
    void WaitForJob(std::unique_lock<std::mutex>& lock, int thread);

    ThreadHooks m_hooks;
    const ThreadOrder m_order;
    std::mutex m_mutex;
    std::condition_variable m_wake;
    // kWarmestFirst: each thread waits on a condition of its own, the idle ones in line in the
    // order they became idle (the last is called first); `m_state` tells each thread's.
    static constexpr char kBusy = 0, kInLine = 1, kCalled = 2;
    std::vector<std::unique_ptr<std::condition_variable>> m_threadWake;
    std::vector<char> m_state;
    std::vector<int> m_idleThreads;
    std::condition_variable m_idle;
    std::deque<std::function<void(int)>> m_jobs;
    int m_running = 0;
    bool m_stop = false;
    std::vector<std::thread> m_threads;
};

}  // namespace tessaron
