#include "server/directory/PasswordPool.h"

#include "platform/text/String.h"
#include "server/directory/PasswordVerifier.h"

namespace tessaron::server {

PasswordPool::PasswordPool(int threads, std::function<void()> onDone) : onDone_(std::move(onDone)) {
    for (int i = 0; i < threads; ++i) threads_.emplace_back([this] { Run(); });
}

PasswordPool::~PasswordPool() {
    {
        std::lock_guard lock(mutex_);
        stopping_ = true;
        queue_.clear();
    }
    ready_.notify_all();
    for (std::thread& t : threads_) t.join();
}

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
    {
        std::lock_guard lock(mutex_);
        queue_.push_back(job);
    }
    ready_.notify_one();
    return job;
}

void PasswordPool::Run() {
    for (;;) {
        std::shared_ptr<PasswordJob> job;
        {
            std::unique_lock lock(mutex_);
            ready_.wait(lock, [this] { return stopping_ || !queue_.empty(); });
            if (stopping_) return;
            job = std::move(queue_.front());
            queue_.pop_front();
        }
        try {
            if (job->kind == PasswordJob::Kind::kCheck) {
                job->matches = CheckPasswordAgainst(CString::FromUtf8(job->stored),
                                                    CString::FromUtf8(job->password));
            } else {
                job->verifier = MakePasswordVerifier(CString::FromUtf8(job->password)).ToUtf8();
            }
        } catch (...) {
            // A check that cannot run admits no one; a verifier that cannot be made is empty.
            job->matches = false;
            job->verifier.clear();
        }
        job->done.store(true, std::memory_order_release);
        if (onDone_) onDone_();
    }
}

}  // namespace tessaron::server
