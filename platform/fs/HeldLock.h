// A lock a server holds on what it must serve alone (its home folder, its database file) for as
// long as it runs: an exclusive flock, released by the kernel however the process ends (a crash or
// SIGKILL included), so a second server on the same home or database is refused and a stale lock
// cannot stay. Unlike RunLock (RunLock.h) nothing is written into what is locked: the holder's
// process id is read from the kernel's list of locks (/proc/locks), matched by device and inode.
//
// A flock is independent of the record locks SQLite takes on the same file, so the server may lock
// its database file and go on opening it; the descriptor stays open while the lock lives (closing
// another descriptor of the file would drop SQLite's record locks, not this one).
//
// Thread safety: a HeldLock is owned by one thread; Holder may be called from any.
#pragma once

#include <filesystem>
#include <optional>

namespace tessaron {

class HeldLock {
public:
    // Takes the lock on the folder or file without waiting. Nothing when another process holds it
    // (*holder: its process id, 0 when the kernel does not tell) or when the path cannot be opened
    // (*error set, *holder 0).
    static std::optional<HeldLock> TryTake(const std::filesystem::path& path, long* holder,
                                           int* error);
    // The process that holds a flock on the folder or file; 0 when none does (or it cannot be
    // told).
    static long Holder(const std::filesystem::path& path);

    ~HeldLock();
    HeldLock(HeldLock&& other) noexcept : m_fd(other.m_fd) { other.m_fd = -1; }
    HeldLock& operator=(HeldLock&&) = delete;
    HeldLock(const HeldLock&) = delete;
    HeldLock& operator=(const HeldLock&) = delete;

private:
    explicit HeldLock(int fd) : m_fd(fd) {}
    int m_fd = -1;
};

}  // namespace tessaron
