#include "platform/db/LogFileSync.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

namespace tessaron {

LogFileSync::~LogFileSync() {
    if (m_fd >= 0) ::close(m_fd);
}

int LogFileSync::Sync() {
    struct stat st {};
    if (m_fd >= 0 && (::fstat(m_fd, &st) != 0 || st.st_nlink == 0)) {
        // Removed: the commits it held are in the database; new ones go to a new file.
        ::close(m_fd);
        m_fd = -1;
    }
    if (m_fd < 0) {
        m_fd = ::open(m_path.c_str(), O_RDONLY | O_CLOEXEC);
        // No log: the last connection closed, which folded it into the database and synced that.
        if (m_fd < 0) return errno == ENOENT ? 0 : errno;
        // A new log's name must survive as well: SQLite syncs its folder only when a commit of
        // its own syncs the log.
        if (const int error = SyncFolder(); error != 0) {
            ::close(m_fd);
            m_fd = -1;
            return error;
        }
    }
    while (::fdatasync(m_fd) != 0) {
        if (errno != EINTR) return errno;
    }
    return 0;
}

int LogFileSync::SyncFolder() const {
    const std::size_t slash = m_path.find_last_of('/');
    const std::string folder = slash == std::string::npos ? std::string(".")
                               : slash == 0               ? std::string("/")
                                                          : m_path.substr(0, slash);
    const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return errno;
    int error = 0;
    while (::fsync(fd) != 0) {
        if (errno != EINTR) {
            error = errno;
            break;
        }
    }
    ::close(fd);
    // A file system that cannot sync a folder keeps its names as it can: not a failure.
    return error == EINVAL || error == ENOTSUP ? 0 : error;
}

}  // namespace tessaron
