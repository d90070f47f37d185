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

std::shared_ptr<PasswordCheck> PasswordPool::Check(std::string stored, std::string password) {
    auto check = std::make_shared<PasswordCheck>();
    check->stored = std::move(stored);
    check->password = std::move(password);
    {
        std::lock_guard lock(mutex_);
        queue_.push_back(check);
    }
    ready_.notify_one();
    return check;
}

void PasswordPool::Run() {
    for (;;) {
        std::shared_ptr<PasswordCheck> check;
        {
            std::unique_lock lock(mutex_);
            ready_.wait(lock, [this] { return stopping_ || !queue_.empty(); });
            if (stopping_) return;
            check = std::move(queue_.front());
            queue_.pop_front();
        }
        bool matches = false;
        try {
            matches = CheckPasswordAgainst(CString::FromUtf8(check->stored),
                                           CString::FromUtf8(check->password));
        } catch (...) {
            matches = false;  // a check that cannot run admits no one
        }
        check->matches = matches;
        check->done.store(true, std::memory_order_release);
        if (onDone_) onDone_();
    }
}

}  // namespace tessaron::server
