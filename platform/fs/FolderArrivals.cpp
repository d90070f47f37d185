#include "platform/fs/FolderArrivals.h"

#include <sys/inotify.h>
#include <unistd.h>

#include <cerrno>
#include <cstddef>
#include <cstring>

namespace tessaron {

FolderArrivals::FolderArrivals(const std::filesystem::path& folder) {
    m_fd = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    if (m_fd < 0) return;
    if (inotify_add_watch(m_fd, folder.c_str(),
                          IN_CREATE | IN_MOVED_TO | IN_DELETE_SELF | IN_MOVE_SELF | IN_ONLYDIR) < 0)
        Stop();
}

FolderArrivals::~FolderArrivals() {
    Stop();
}

void FolderArrivals::Stop() {
    if (m_fd >= 0) ::close(m_fd);
    m_fd = -1;
}

bool FolderArrivals::Drain(const std::function<void(std::string_view)>& arrived) {
    if (m_fd < 0) return false;
    alignas(inotify_event) char buffer[8192];
    for (;;) {
        const ssize_t got = ::read(m_fd, buffer, sizeof buffer);
        if (got < 0) {
            if (errno == EINTR) continue;
            if (errno == EAGAIN) return true;  // all read
            Stop();
            return false;
        }
        const auto size = static_cast<std::size_t>(got);
        std::size_t at = 0;
        while (at < size) {
            // The kernel writes whole events; a cut one is taken as names missed.
            inotify_event event;
            if (size - at < sizeof event) {
                Stop();
                return false;
            }
            std::memcpy(&event, buffer + at, sizeof event);
            const std::size_t next = at + sizeof event + event.len;
            if (next > size || (event.mask & (IN_Q_OVERFLOW | IN_DELETE_SELF | IN_MOVE_SELF |
                                              IN_IGNORED | IN_UNMOUNT)) != 0) {
                Stop();
                return false;
            }
            if (event.len > 0) {
                const char* name = buffer + at + sizeof event;
                arrived(std::string_view(name, strnlen(name, event.len)));
            }
            at = next;
        }
    }
}

}  // namespace tessaron
