#include "platform/fs/FileMode.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

namespace tessaron {
namespace {

bool Failed(int* error, int code) {
    if (error) *error = code;
    return false;
}

// Owner (where named) and mode of an open descriptor.
bool Apply(int fd, const FileOwner& owner, int* error) {
    if (owner.user || owner.group) {
        const uid_t user = owner.user ? static_cast<uid_t>(*owner.user) : static_cast<uid_t>(-1);
        const gid_t group = owner.group ? static_cast<gid_t>(*owner.group) : static_cast<gid_t>(-1);
        if (::fchown(fd, user, group) != 0) return Failed(error, errno);
    }
    if (::fchmod(fd, static_cast<mode_t>(owner.mode & 07777)) != 0) return Failed(error, errno);
    return true;
}

bool WriteAll(int fd, std::string_view content, int* error) {
    for (std::size_t done = 0; done < content.size();) {
        const ssize_t n = ::write(fd, content.data() + done, content.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return Failed(error, n < 0 ? errno : EIO);
        done += static_cast<std::size_t>(n);
    }
    return true;
}

}  // namespace

std::optional<PathState> StateOfPath(const std::filesystem::path& path, int* error) {
    struct stat st {};
    PathState state;
    if (::lstat(path.c_str(), &st) != 0) {
        if (errno == ENOENT || errno == ENOTDIR) return state;
        if (error) *error = errno;
        return std::nullopt;
    }
    state.kind = S_ISDIR(st.st_mode)   ? PathKind::kFolder
                 : S_ISREG(st.st_mode) ? PathKind::kFile
                 : S_ISLNK(st.st_mode) ? PathKind::kLink
                                       : PathKind::kOther;
    state.user = st.st_uid;
    state.group = st.st_gid;
    state.mode = st.st_mode & 07777;
    return state;
}

bool SetOwnerAndMode(const std::filesystem::path& path, const FileOwner& owner, int* error) {
    // O_NOFOLLOW refuses a link at the end; O_NONBLOCK keeps a FIFO from waiting (it is refused).
    const int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) return Failed(error, errno);
    struct stat st {};
    bool ok = ::fstat(fd, &st) == 0;
    if (!ok)
        Failed(error, errno);
    else if (!S_ISDIR(st.st_mode) && !S_ISREG(st.st_mode))
        ok = Failed(error, EINVAL);
    else
        ok = Apply(fd, owner, error);
    ::close(fd);
    return ok;
}

bool MakeFolderWithOwner(const std::filesystem::path& path, const FileOwner& owner, int* error) {
    if (::mkdir(path.c_str(), 0700) != 0) return Failed(error, errno);
    if (SetOwnerAndMode(path, owner, error)) return true;
    ::rmdir(path.c_str());
    return false;
}

bool CreateFileWithOwner(const std::filesystem::path& path, std::string_view content,
                         const FileOwner& owner, int* error) {
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0) return Failed(error, errno);
    bool ok = Apply(fd, owner, error) && WriteAll(fd, content, error);
    if (ok && ::fsync(fd) != 0) ok = Failed(error, errno);
    if (::close(fd) != 0 && ok) ok = Failed(error, errno);
    if (!ok) ::unlink(path.c_str());
    return ok;
}

bool ReplaceFileWithOwner(const std::filesystem::path& path, std::string_view content,
                          const FileOwner& owner, int* error) {
    std::string name = path.string() + ".tmpXXXXXX";
    const int fd = ::mkostemp(name.data(), O_CLOEXEC);
    if (fd < 0) return Failed(error, errno);
    bool ok = Apply(fd, owner, error) && WriteAll(fd, content, error);
    if (ok && ::fsync(fd) != 0) ok = Failed(error, errno);
    if (::close(fd) != 0 && ok) ok = Failed(error, errno);
    if (ok && ::rename(name.c_str(), path.c_str()) != 0) ok = Failed(error, errno);
    if (!ok) ::unlink(name.c_str());
    return ok;
}

int OpenAppendFile(const std::filesystem::path& path, unsigned mode, int* error) {
    const int fd = ::open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_NOFOLLOW | O_CLOEXEC,
                          static_cast<mode_t>(mode));
    if (fd < 0) Failed(error, errno);
    return fd;
}

bool AppendSynced(int fd, std::string_view content, int* error) {
    if (!WriteAll(fd, content, error)) return false;
    if (::fdatasync(fd) != 0) return Failed(error, errno);
    return true;
}

void CloseAppendFile(int fd) {
    if (fd >= 0) ::close(fd);
}

bool LinkBeside(const std::filesystem::path& path, const std::filesystem::path& second,
                int* error) {
    if (::link(path.c_str(), second.c_str()) != 0) return Failed(error, errno);
    return true;
}

std::optional<std::string> ReadWholeFile(const std::filesystem::path& path, std::size_t maxBytes,
                                         int* error) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        if (error) *error = errno;
        return std::nullopt;
    }
    struct stat st {};
    int failure = 0;
    if (::fstat(fd, &st) != 0)
        failure = errno;
    else if (S_ISDIR(st.st_mode))
        failure = EISDIR;
    else if (!S_ISREG(st.st_mode))
        failure = EINVAL;
    std::string text;
    char buffer[4096];
    while (failure == 0) {
        const ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) failure = errno;
        if (n <= 0) break;
        text.append(buffer, static_cast<std::size_t>(n));
        if (text.size() > maxBytes) failure = EFBIG;
    }
    ::close(fd);
    if (failure != 0) {
        if (error) *error = failure;
        return std::nullopt;
    }
    return text;
}

std::filesystem::path NearestExistingFolder(const std::filesystem::path& path) {
    std::filesystem::path at = path.lexically_normal();
    for (;;) {
        struct stat st {};
        if (::stat(at.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) return at;
        if (!at.has_relative_path()) return at;
        at = at.parent_path();
    }
}

bool MayCreateBeneath(const std::filesystem::path& path, int* error) {
    const std::filesystem::path folder = NearestExistingFolder(path);
    struct statvfs fs {};
    if (::statvfs(folder.c_str(), &fs) == 0 && (fs.f_flag & ST_RDONLY)) return Failed(error, EROFS);
    if (::access(folder.c_str(), W_OK | X_OK) != 0) return Failed(error, errno);
    return true;
}

bool AccountMay(const PathState& state, unsigned user, const std::vector<unsigned>& groups,
                unsigned access) {
    if (user == 0) return true;
    unsigned bits = state.mode & 07;
    if (state.user == user)
        bits = (state.mode >> 6) & 07;
    else if (std::find(groups.begin(), groups.end(), state.group) != groups.end())
        bits = (state.mode >> 3) & 07;
    return (bits & access) == access;
}

}  // namespace tessaron
