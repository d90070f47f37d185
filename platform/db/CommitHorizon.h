// CommitHorizon: how far the commits that returned before their log was synced are on the disk
// (Connection::SyncAtCommit(false), LogFileSync). Work off the worker that acts outside the
// database on what it read (mail, adapters) first waits until the commits written when it was
// handed over are synced, so that nothing outside tells of a commit a power loss could undo.
//
// Thread safety: every member from any thread.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <mutex>

namespace tessaron {

class CommitHorizon {
public:
    // How many such commits were written so far (a count that only grows).
    std::uint64_t Written() const;
    void SetWritten(std::uint64_t written);
    // The first `synced` commits are on the disk; `failed`: a sync failed, and no commit can be
    // told durable any more.
    void SetSynced(std::uint64_t synced, bool failed);
    // Blocks until the first `written` commits are synced; false once a sync has failed.
    bool Await(std::uint64_t written) const;

private:
    mutable std::mutex m_mutex;
    mutable std::condition_variable m_changed;
    std::uint64_t m_written = 0;
    std::uint64_t m_synced = 0;
    bool m_failed = false;
};

}  // namespace tessaron
