/*
 * Keeps the written and synced counts from moving backwards and a failure flag that stays set, all
 * under one mutex, and wakes waiters at each sync report.
 */
#include "platform/db/CommitHorizon.h"

#include <algorithm>

namespace tessaron {

std::uint64_t CommitHorizon::Written() const {
    std::lock_guard lock(m_mutex);
    return m_written;
}

void CommitHorizon::SetWritten(std::uint64_t written) {
    std::lock_guard lock(m_mutex);
    m_written = std::max(m_written, written);
}

void CommitHorizon::SetSynced(std::uint64_t synced, bool failed) {
    {
        std::lock_guard lock(m_mutex);
        m_synced = std::max(m_synced, synced);
        m_failed = m_failed || failed;
    }
    m_changed.notify_all();
}

bool CommitHorizon::Await(std::uint64_t written) const {
    std::unique_lock lock(m_mutex);
    m_changed.wait(lock, [&] { return m_failed || m_synced >= written; });
    // A failure gives false even if the requested commits were already synced.
    return !m_failed;
}

}  // namespace tessaron
