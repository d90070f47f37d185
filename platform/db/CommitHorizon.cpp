#include "platform/db/CommitHorizon.h"

#include <algorithm>

namespace tessaron {

std::uint64_t CommitHorizon::Written() const {
    std::lock_guard lock(mutex_);
    return written_;
}

void CommitHorizon::SetWritten(std::uint64_t written) {
    std::lock_guard lock(mutex_);
    written_ = std::max(written_, written);
}

void CommitHorizon::SetSynced(std::uint64_t synced, bool failed) {
    {
        std::lock_guard lock(mutex_);
        synced_ = std::max(synced_, synced);
        failed_ = failed_ || failed;
    }
    changed_.notify_all();
}

bool CommitHorizon::Await(std::uint64_t written) const {
    std::unique_lock lock(mutex_);
    changed_.wait(lock, [&] { return failed_ || synced_ >= written; });
    return !failed_;
}

}  // namespace tessaron
