// One run at a time of a tool: an exclusive lock (flock) on a file, held while the RunLock lives
// and released by the kernel however the process ends (a crash or SIGKILL included), so a stale
// lock cannot stay. The holder writes its process id into the file, so that a run refused names
// the run that holds it. Two locks taken in one process exclude each other as well.
//
// The file stays when the lock is released: removing it could let a run lock a file that another
// run has just replaced.
//
// Thread safety: a RunLock is owned by one thread.
#pragma once

#include <filesystem>
#include <optional>

namespace tessaron {

class RunLock {
public:
    // Takes the lock without waiting, creating the file (0644) when it is missing. Nothing when
    // another run holds it (*holder: its process id, 0 when the file does not tell) or when the
    // file cannot be opened (*error set, *holder 0).
    static std::optional<RunLock> TryTake(const std::filesystem::path& file, long* holder,
                                          int* error);

    ~RunLock();
    RunLock(RunLock&& other) noexcept : m_fd(other.m_fd) { other.m_fd = -1; }
    RunLock& operator=(RunLock&&) = delete;
    RunLock(const RunLock&) = delete;
    RunLock& operator=(const RunLock&) = delete;

private:
    explicit RunLock(int fd) : m_fd(fd) {}
    int m_fd = -1;
};

}  // namespace tessaron
