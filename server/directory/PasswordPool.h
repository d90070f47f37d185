// PasswordPool: a few threads that make and check Argon2id password verifiers, so that the tens
// of milliseconds one costs are never spent on the worker thread. The worker hands a job over
// and parks the request; `onDone` runs on the pool thread when a job has finished (the
// dispatcher wakes its parked requests there).
//
// Thread safety: Check and Hash may be called from any thread; a job's result is read once
// `done` is set (acquire). The destructor drops the jobs not yet begun and joins the threads.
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

struct PasswordJob {
    enum class Kind { kCheck, kHash };
    Kind kind = Kind::kCheck;
    std::string stored;    // kCheck: the verifier (UTF-8)
    std::string password;  // the password given (UTF-8)
    bool matches = false;  // kCheck: the result
    std::string verifier;  // kHash: the new verifier; empty when it could not be made
    std::atomic<bool> done{false};
};

class PasswordPool {
public:
    PasswordPool(int threads, std::function<void()> onDone);
    ~PasswordPool();
    PasswordPool(const PasswordPool&) = delete;
    PasswordPool& operator=(const PasswordPool&) = delete;

    // Checks a password against a stored verifier.
    std::shared_ptr<PasswordJob> Check(std::string stored, std::string password);
    // Makes a new verifier of a password.
    std::shared_ptr<PasswordJob> Hash(std::string password);

private:
    std::shared_ptr<PasswordJob> Queue(std::shared_ptr<PasswordJob> job);
    void Run();

    std::function<void()> onDone_;
    std::mutex mutex_;
    std::condition_variable ready_;
    std::deque<std::shared_ptr<PasswordJob>> queue_;
    bool stopping_ = false;
    std::vector<std::thread> threads_;
};

}  // namespace tessaron::server
