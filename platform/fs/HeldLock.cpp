#include "platform/fs/HeldLock.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>

namespace tessaron {
namespace {

// The holder of a flock on the device and inode, from lines such as
// "3: FLOCK  ADVISORY  WRITE 4711 08:02:131073 0 EOF" (a waiter's line holds "->").
long HolderOf(dev_t device, ino_t inode) {
    std::ifstream locks("/proc/locks");
    std::string line;
    while (std::getline(locks, line)) {
        if (line.find("FLOCK") == std::string::npos || line.find("->") != std::string::npos)
            continue;
        std::istringstream parts(line);
        std::string id, kind, advisory, access, where;
        long pid = 0;
        if (!(parts >> id >> kind >> advisory >> access >> pid >> where)) continue;
        unsigned major = 0, minor = 0;
        unsigned long long ino = 0;
        if (std::sscanf(where.c_str(), "%x:%x:%llu", &major, &minor, &ino) != 3) continue;
        if (major == ::major(device) && minor == ::minor(device) && ino == inode && pid > 0)
            return pid;
    }
    return 0;
}

int OpenToLock(const std::filesystem::path& path) {
    // Read-only is enough for flock, and a folder opens no other way. A link is followed: a home
    // reached through one is locked where it is.
    return ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
}

}  // namespace

std::optional<HeldLock> HeldLock::TryTake(const std::filesystem::path& path, long* holder,
                                          int* error) {
    if (holder) *holder = 0;
    if (error) *error = 0;
    const int fd = OpenToLock(path);
    if (fd < 0) {
        if (error) *error = errno;
        return std::nullopt;
    }
    if (::flock(fd, LOCK_EX | LOCK_NB) == 0) return HeldLock(fd);
    const int failure = errno;
    struct stat st {};
    if (failure == EWOULDBLOCK && holder && ::fstat(fd, &st) == 0)
        *holder = HolderOf(st.st_dev, st.st_ino);
    ::close(fd);
    if (failure != EWOULDBLOCK && error) *error = failure;
    return std::nullopt;
}

long HeldLock::Holder(const std::filesystem::path& path) {
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) return 0;
    return HolderOf(st.st_dev, st.st_ino);
}

HeldLock::~HeldLock() {
    if (m_fd >= 0) ::close(m_fd);
}

}  // namespace tessaron
