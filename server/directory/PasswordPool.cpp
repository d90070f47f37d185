/*
 * Packs a password check or hash into a shared job, queues it for the pool threads and returns it
 * at once; the thread writes the result into the job, sets its done flag and then runs the
 * callback.
 */
#include "server/directory/PasswordPool.h"

#include "platform/text/String.h"
#include "server/directory/PasswordVerifier.h"

namespace tessaron::server {

PasswordPool::PasswordPool(int threads, std::function<void()> onDone)
    : m_onDone(std::move(onDone)), m_threads(threads) {}

PasswordPool::~PasswordPool() = default;

std::shared_ptr<PasswordJob> PasswordPool::Check(std::string stored, std::string password) {
    auto job = std::make_shared<PasswordJob>();
    job->kind = PasswordJob::Kind::kCheck;
    job->stored = std::move(stored);
    job->password = std::move(password);
    return Queue(std::move(job));
}

std::shared_ptr<PasswordJob> PasswordPool::Hash(std::string password) {
    auto job = std::make_shared<PasswordJob>();
    job->kind = PasswordJob::Kind::kHash;
    job->password = std::move(password);
    return Queue(std::move(job));
}

std::shared_ptr<PasswordJob> PasswordPool::Queue(std::shared_ptr<PasswordJob> job) {
    // The lambda holds its own reference, so the job outlives a caller that drops it.
    m_threads.Post([this, job] {
        Run(*job);
        // This comes after Run has written the results and before the callback, so a request woken
        // there finds them ready.
        job->done.store(true, std::memory_order_release);
        if (m_onDone) m_onDone();
    });
    return job;
}

void PasswordPool::Run(PasswordJob& job) const {
    // Exceptions end here, so Queue still gets to set `done`.
    try {
        if (job.kind == PasswordJob::Kind::kCheck) {
            job.matches = CheckPasswordAgainst(CString::FromUtf8(job.stored),
                                               CString::FromUtf8(job.password));
        } else {
            job.verifier = MakePasswordVerifier(CString::FromUtf8(job.password)).ToUtf8();
        }
    } catch (...) {
        // A check that cannot run admits no one; a verifier that cannot be made is empty.
        job.matches = false;
        job.verifier.clear();
    }
}

}  // namespace tessaron::server
