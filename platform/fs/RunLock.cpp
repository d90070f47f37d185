#include "platform/fs/RunLock.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <string>
#include <thread>

namespace tessaron {
namespace {

// The process id the holder wrote; 0 when the file holds none (yet).
long HolderOf(int fd) {
    char text[32] = {};
    const ssize_t n = ::pread(fd, text, sizeof text - 1, 0);
    if (n <= 0) return 0;
    return std::strtol(text, nullptr, 10);
}

}  // namespace

std::optional<RunLock> RunLock::TryTake(const std::filesystem::path& file, long* holder,
                                        int* error) {
    if (holder) *holder = 0;
    if (error) *error = 0;
    const int fd = ::open(file.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0644);
    if (fd < 0) {
        if (error) *error = errno;
        return std::nullopt;
    }
    if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
        const int failure = errno;
        // The holder writes its id right after it took the lock: give it a moment to.
        long pid = 0;
        for (int attempt = 0; failure == EWOULDBLOCK && attempt < 20 && pid == 0; ++attempt) {
            pid = HolderOf(fd);
            if (pid == 0) std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        ::close(fd);
        if (failure != EWOULDBLOCK && error) *error = failure;
        if (holder) *holder = pid;
        return std::nullopt;
    }
    const std::string pid = std::to_string(::getpid()) + "\n";
    if (::ftruncate(fd, 0) != 0 || ::pwrite(fd, pid.data(), pid.size(), 0) < 0) {
        // The lock holds without the id; a refused run then names no process.
    }
    return RunLock(fd);
}

RunLock::~RunLock() {
    if (m_fd >= 0) ::close(m_fd);
}

}  // namespace tessaron
