// PasswordPool: a few threads that check passwords against their Argon2id verifiers, so that the
// tens of milliseconds one check costs are never spent on the worker thread. The worker hands a
// check over and parks the request; `onDone` runs on the pool thread when a check has finished
// (the dispatcher wakes its parked requests there).
//
// Thread safety: Check may be called from any thread; a check's result is read once `done` is
// set (acquire). The destructor drops the checks not yet begun and joins the threads.
#pragma once

#include <atomic>
#include <condition_variable>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace tessaron::server {

struct PasswordCheck {
    std::string stored;    // the verifier (UTF-8)
    std::string password;  // the password given (UTF-8)
    bool matches = false;
    std::atomic<bool> done{false};
};

class PasswordPool {
public:
    PasswordPool(int threads, std::function<void()> onDone);
    ~PasswordPool();
    PasswordPool(const PasswordPool&) = delete;
    PasswordPool& operator=(const PasswordPool&) = delete;

    std::shared_ptr<PasswordCheck> Check(std::string stored, std::string password);

private:
    void Run();

    std::function<void()> onDone_;
    std::mutex mutex_;
    std::condition_variable ready_;
    std::deque<std::shared_ptr<PasswordCheck>> queue_;
    bool stopping_ = false;
    std::vector<std::thread> threads_;
};

}  // namespace tessaron::server
