#include "platform/db/LogFileSync.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

namespace tessaron {

LogFileSync::~LogFileSync() {
    if (fd_ >= 0) ::close(fd_);
}

int LogFileSync::Sync() {
    struct stat st {};
    if (fd_ >= 0 && (::fstat(fd_, &st) != 0 || st.st_nlink == 0)) {
        // Removed: the commits it held are in the database; new ones go to a new file.
        ::close(fd_);
        fd_ = -1;
    }
    if (fd_ < 0) {
        fd_ = ::open(path_.c_str(), O_RDONLY | O_CLOEXEC);
        if (fd_ < 0) return errno;
    }
    while (::fdatasync(fd_) != 0) {
        if (errno != EINTR) return errno;
    }
    return 0;
}

}  // namespace tessaron
