// PasswordPool: a few threads that make and check Argon2id password verifiers, so that the tens
// of milliseconds one costs are never spent on the worker thread. The worker hands a job over
// and parks the request; `onDone` runs on the pool thread when a job has finished (the
// dispatcher wakes its parked requests there).
//
// Thread safety: Check and Hash may be called from any thread; a job's result is read once
// `done` is set (acquire). The destructor drops the jobs not yet begun and joins the threads
// (JobThreads, the server's one kind of thread pool).
#pragma once

#include <atomic>
#include <functional>
#include <memory>
#include <string>

#include "platform/system/JobThreads.h"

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
    void Run(PasswordJob& job) const;

    std::function<void()> m_onDone;
    JobThreads m_threads;  // last: its jobs use m_onDone, so it is joined first
};

}  // namespace tessaron::server
