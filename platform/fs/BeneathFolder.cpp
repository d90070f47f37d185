/*
 * Opens, creates, removes and renames entries by relative path below a folder held as a
 * descriptor. NormalRelativePath first settles the path as text and refuses one that climbs out;
 * OpenBeneath then walks it on disk, through openat2 or one component at a time, and refuses
 * symbolic links. Operations on an entry open its parent this way and act on the last name with an
 * *at call. Further helpers write, sync, read and truncate through open descriptors. Failure shows
 * in the return value, with an errno code in *error, which has no meaning after success.
 */
#include "platform/fs/BeneathFolder.h"

#include <dirent.h>
#include <fcntl.h>
#include <linux/openat2.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <limits>
#include <vector>

namespace tessaron {
namespace {

// Relaxed access is enough, because the flag guards no other data.
std::atomic<bool> g_useOpenat2{true};

// Keeps empty parts: a//b gives a, an empty part and b, and an empty path gives one empty part.
// The result therefore has at least one element, which the call to parts.back() in
// OpenByComponents relies on.
std::vector<std::string> Split(const std::string& path) {
    std::vector<std::string> parts;
    std::size_t start = 0;
    while (start <= path.size()) {
        std::size_t end = path.find('/', start);
        if (end == std::string::npos) end = path.size();
        parts.push_back(path.substr(start, end - start));
        start = end + 1;
    }
    return parts;
}

int Openat2(int dirfd, const std::string& path, int flags, mode_t mode) {
    open_how how{};
    how.flags = static_cast<std::uint64_t>(flags);
    // The kernel takes a mode only with O_CREAT or O_TMPFILE (which holds O_DIRECTORY's bit).
    const bool creates = (flags & O_CREAT) != 0 || (flags & O_TMPFILE) == O_TMPFILE;
    how.mode = creates ? mode : 0;
    // The kernel itself refuses to leave dirfd or to pass through a link anywhere in the path, the
    // last part included.
    how.resolve = RESOLVE_BENEATH | RESOLVE_NO_SYMLINKS | RESOLVE_NO_MAGICLINKS;
    // EAGAIN: a rename elsewhere raced the walk; the kernel asks to try again.
    for (int attempt = 0;; ++attempt) {
        const long fd = ::syscall(SYS_openat2, dirfd, path.c_str(), &how, sizeof how);
        if (fd >= 0) return static_cast<int>(fd);
        // EINTR is retried without limit, EAGAIN only while attempt is below 8, so a folder tree
        // that is renamed all the time ends in an error instead of an endless loop.
        if (errno == EINTR || (errno == EAGAIN && attempt < 8)) continue;
        return -1;
    }
}

int Openat(int dirfd, const std::string& name, int flags, mode_t mode) {
    for (;;) {
        const int fd = ::openat(dirfd, name.c_str(), flags, mode);
        if (fd >= 0 || errno != EINTR) return fd;
    }
}

// After an open of `name` under `at` with O_NOFOLLOW failed: a link where a folder was asked
// for reads as not-a-folder; say what it is.
int LinkError(int at, const std::string& name) {
    // errno must be read before fstatat can overwrite it; for the same reason callers invoke this
    // straight after the failed open.
    const int error = errno;
    struct stat st {};
    const bool link = error == ENOTDIR &&
                      ::fstatat(at, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 &&
                      S_ISLNK(st.st_mode);
    return link ? ELOOP : error;
}

// The same open one folder at a time: every part before the last must be a folder reached
// without following a link, and the last is opened with O_NOFOLLOW.
int OpenByComponents(int dirfd, const std::string& path, int flags, mode_t mode) {
    const std::vector<std::string> parts = Split(path);
    FileDescriptor current;
    int at = dirfd;
    for (std::size_t i = 0; i + 1 < parts.size(); ++i) {
        const int next = Openat(at, parts[i], O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC, 0);
        if (next < 0) {
            errno = LinkError(at, parts[i]);
            return -1;
        }
        // The assignment closes the previous folder, which is no longer needed once the next has
        // been opened through it. For a/b/c, a and then b are held here, and c is opened under b.
        // The caller's dirfd is not owned and stays open.
        current = FileDescriptor(next);
        at = current.Get();
    }
    FileDescriptor last(Openat(at, parts.back(), flags | O_NOFOLLOW, mode));
    if (!last.Valid()) {
        errno = LinkError(at, parts.back());
        return -1;
    }
    // O_PATH with O_NOFOLLOW opens a link as itself instead of failing.
    struct stat st {};
    if ((flags & O_PATH) != 0 && (::fstat(last.Get(), &st) != 0 || S_ISLNK(st.st_mode))) {
        errno = ELOOP;
        return -1;
    }
    return last.Release();
}

// Expects a path from NormalRelativePath, where empty means the folder itself, opened as a single
// dot. Returns a descriptor the caller owns, or -1 with errno set. A refusal of openat2 is not
// remembered, so the next call tries it again.
int OpenBeneath(int dirfd, const std::string& path, int flags, mode_t mode) {
    flags |= O_CLOEXEC;
    if (path.empty()) return Openat(dirfd, ".", flags, mode);
    if (g_useOpenat2.load(std::memory_order_relaxed)) {
        const int fd = Openat2(dirfd, path, flags, mode);
        // Kernels before 5.6 lack openat2; a sandbox may refuse it. Only then the other way.
        if (fd >= 0 || (errno != ENOSYS && errno != EPERM)) return fd;
    }
    return OpenByComponents(dirfd, path, flags, mode);
}

// A normal relative path cut into the folder that holds it and its last part; nothing, with
// *error, for a path that climbs out or names the folder itself.
struct ParentAndName {
    // Empty when the entry lies directly in the folder.
    std::string parent;
    std::string name;
};
// For example a/b/../c.txt becomes a/c.txt and is cut into a and c.txt, while a/.. becomes empty
// and fails with EINVAL, so the folder itself can be neither removed nor moved.
std::optional<ParentAndName> CutLast(const std::string& relative, int* error) {
    const std::optional<std::string> path = NormalRelativePath(relative, error);
    if (!path) return std::nullopt;
    if (path->empty()) {
        *error = EINVAL;
        return std::nullopt;
    }
    const std::size_t cut = path->rfind('/');
    if (cut == std::string::npos) return ParentAndName{std::string(), *path};
    return ParentAndName{path->substr(0, cut), path->substr(cut + 1)};
}

// Removes everything inside the folder `dirfd` refers to (used up), following no link.
bool RemoveEntries(int dirfd, int* error) {
    // On success the listing owns dirfd, which stays usable for the *at calls below until closedir
    // closes it.
    DIR* listing = ::fdopendir(dirfd);
    if (listing == nullptr) {
        *error = errno;
        ::close(dirfd);
        return false;
    }
    bool ok = true;
    // The names are gathered before anything is removed, because deleting entries during a readdir
    // walk may change what the walk returns.
    std::vector<std::string> names;
    for (errno = 0; const dirent* entry = ::readdir(listing); errno = 0) {
        const std::string name = entry->d_name;
        if (name != "." && name != "..") names.push_back(name);
    }
    for (const std::string& name : names) {
        struct stat st {};
        // An entry that has vanished needs no removal. If it is still there, the caller's removal
        // of the folder fails and reports it.
        if (::fstatat(dirfd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) continue;
        if (S_ISDIR(st.st_mode)) {
            // O_NOFOLLOW still matters after the check above: a folder swapped for a link in
            // between makes the open fail. Each level keeps its own descriptor open while it
            // recurses.
            const int sub = Openat(dirfd, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC, 0);
            if (sub < 0 || !RemoveEntries(sub, error)) ok = false;
            if (::unlinkat(dirfd, name.c_str(), AT_REMOVEDIR) != 0) {
                *error = errno;
                ok = false;
            }
        } else if (::unlinkat(dirfd, name.c_str(), 0) != 0) {
            *error = errno;
            ok = false;
        }
    }
    ::closedir(listing);
    return ok;
}

}  // namespace

FileDescriptor::~FileDescriptor() {
    if (m_fd >= 0) ::close(m_fd);
}

// Closes the descriptor held so far and leaves the other object at -1, so each descriptor has one
// owner. Without the self check an object assigned to itself would close its own descriptor.
FileDescriptor& FileDescriptor::operator=(FileDescriptor&& other) noexcept {
    if (this != &other) {
        if (m_fd >= 0) ::close(m_fd);
        m_fd = other.Release();
    }
    return *this;
}

// Hands the descriptor to the caller, who must close it; the destructor then finds -1 and does
// nothing.
int FileDescriptor::Release() {
    const int fd = m_fd;
    m_fd = -1;
    return fd;
}

// Works on the text alone: a/./b/../c gives a/c, whether or not b exists. a/../.. fails with
// EXDEV, because the second step up finds nothing left to drop; openat2 reports an escape with the
// same code. An empty result names the folder itself.
std::optional<std::string> NormalRelativePath(const std::string& relative, int* error) {
    if (!relative.empty() && relative.front() == '/') {
        *error = EXDEV;
        return std::nullopt;
    }
    std::vector<std::string> kept;
    for (const std::string& part : Split(relative)) {
        if (part.empty() || part == ".") continue;
        if (part == "..") {
            if (kept.empty()) {
                *error = EXDEV;
                return std::nullopt;
            }
            kept.pop_back();
            continue;
        }
        kept.push_back(part);
    }
    std::string out;
    for (const std::string& part : kept) out += (out.empty() ? "" : "/") + part;
    return out;
}

// Links in the path of this folder are followed; the rule against them begins below it. The
// descriptor keeps referring to the same folder even if it is renamed later.
std::optional<BeneathFolder> BeneathFolder::Open(const std::filesystem::path& folder, int* error) {
    const int fd = ::open(folder.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) {
        *error = errno;
        return std::nullopt;
    }
    return BeneathFolder(FileDescriptor(fd));
}

FileDescriptor BeneathFolder::OpenFile(const std::string& relative, int flags, mode_t mode,
                                       int* error) const {
    const std::optional<std::string> path = NormalRelativePath(relative, error);
    if (!path) return FileDescriptor();
    const int fd = OpenBeneath(m_fd.Get(), *path, flags, mode);
    if (fd < 0) *error = errno;
    return FileDescriptor(fd);
}

// Makes only the last part; the folders above it must exist. An existing folder counts as success.
bool BeneathFolder::MakeFolder(const std::string& relative, int* error) const {
    const std::optional<std::string> path = NormalRelativePath(relative, error);
    if (!path) return false;
    if (path->empty()) return true;  // the folder itself
    const std::size_t cut = path->rfind('/');
    const std::string parent = cut == std::string::npos ? std::string() : path->substr(0, cut);
    const std::string name = cut == std::string::npos ? *path : path->substr(cut + 1);
    const FileDescriptor at(OpenBeneath(m_fd.Get(), parent, O_PATH | O_DIRECTORY, 0));
    if (!at.Valid()) {
        *error = errno;
        return false;
    }
    // Creating first and looking only after EEXIST leaves no gap between a check and the creation
    // in which another process could make the folder.
    if (::mkdirat(at.Get(), name.c_str(), 0777) == 0) return true;
    if (errno != EEXIST) {
        *error = errno;
        return false;
    }
    // Something of that name exists: a folder will do; a link or a file will not.
    struct stat st {};
    if (::fstatat(at.Get(), name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
        *error = errno;
        return false;
    }
    if (S_ISDIR(st.st_mode)) return true;
    *error = S_ISLNK(st.st_mode) ? ELOOP : EEXIST;
    return false;
}

FileDescriptor BeneathFolder::OpenFor(const std::string& relative, FileUse use, OpenWait wait,
                                      int* error) const {
    int flags = 0;
    switch (use) {
        case FileUse::kRead:
            flags = O_RDONLY;
            break;
        // Keeps existing content and starts at offset 0; WriteAllAtEnd moves to the end itself.
        case FileUse::kWrite:
            flags = O_WRONLY | O_CREAT;
            break;
        case FileUse::kWriteTruncated:
            flags = O_WRONLY | O_CREAT | O_TRUNC;
            break;
        case FileUse::kStatus:
            flags = O_PATH;
            break;
        case FileUse::kListing:
            flags = O_RDONLY | O_DIRECTORY;
            break;
    }
    // O_PATH opens nothing that could wait, and openat2 refuses it any other flag.
    if (wait == OpenWait::kNonBlocking && use != FileUse::kStatus) flags |= O_NONBLOCK;
    return OpenFile(relative, flags, 0666, error);
}

// A link at the name is removed itself, not its target. A folder is refused, and a missing file is
// a failure with ENOENT, unlike in RemoveTree.
bool BeneathFolder::RemoveFile(const std::string& relative, int* error) const {
    const std::optional<ParentAndName> cut = CutLast(relative, error);
    if (!cut) return false;
    const FileDescriptor at(OpenBeneath(m_fd.Get(), cut->parent, O_PATH | O_DIRECTORY, 0));
    if (!at.Valid()) {
        *error = errno;
        return false;
    }
    if (::unlinkat(at.Get(), cut->name.c_str(), 0) == 0) return true;
    *error = errno;
    return false;
}

bool BeneathFolder::RemoveTree(const std::string& relative, int* error) const {
    const std::optional<ParentAndName> cut = CutLast(relative, error);
    if (!cut) return false;
    const FileDescriptor at(OpenBeneath(m_fd.Get(), cut->parent, O_PATH | O_DIRECTORY, 0));
    if (!at.Valid()) {
        *error = errno;
        // With a missing parent there is no tree to remove, so this is a success, although *error
        // holds ENOENT.
        return errno == ENOENT;
    }
    const int folder =
        Openat(at.Get(), cut->name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC, 0);
    if (folder < 0) {
        *error = LinkError(at.Get(), cut->name);
        // A missing folder is again a success; a link (ELOOP) or a plain file (ENOTDIR) at the
        // name is not removed.
        return *error == ENOENT;
    }
    // RemoveEntries uses up the descriptor and only empties the folder, which is then removed
    // through its parent. That is tried even after a failure inside.
    bool ok = RemoveEntries(folder, error);
    if (::unlinkat(at.Get(), cut->name.c_str(), AT_REMOVEDIR) != 0) {
        *error = errno;
        ok = false;
    }
    return ok;
}

// An existing file at the target is replaced in one step. Both parents are opened before the
// rename, so a refused path changes nothing.
bool BeneathFolder::Move(const std::string& from, const std::string& to, int* error) const {
    const std::optional<ParentAndName> source = CutLast(from, error);
    const std::optional<ParentAndName> target = source ? CutLast(to, error) : std::nullopt;
    if (!target) return false;
    const FileDescriptor fromAt(OpenBeneath(m_fd.Get(), source->parent, O_PATH | O_DIRECTORY, 0));
    if (!fromAt.Valid()) {
        *error = errno;
        return false;
    }
    const FileDescriptor toAt(OpenBeneath(m_fd.Get(), target->parent, O_PATH | O_DIRECTORY, 0));
    if (!toAt.Valid()) {
        *error = errno;
        return false;
    }
    // rename(2) acts on the entries themselves: a link at either name is moved or replaced as a
    // link, never followed.
    if (::renameat(fromAt.Get(), source->name.c_str(), toAt.Get(), target->name.c_str()) == 0)
        return true;
    *error = errno;
    return false;
}

bool BeneathFolder::SyncFolder(const std::string& relative, int* error) const {
    // Opened for reading because fsync does not accept an O_PATH descriptor.
    const FileDescriptor folder = OpenFile(relative, O_RDONLY | O_DIRECTORY, 0, error);
    if (!folder.Valid()) return false;
    if (::fsync(folder.Get()) == 0) return true;
    *error = errno;
    return false;
}

// The order matters: the content is written and synced under a second name, then renamed over the
// old file, then the folder is synced so that the rename lasts. A crash before the rename leaves
// the old file whole. The temporary name is fixed, so only one caller at a time may replace a
// given file. If just the last sync fails, the result is false with the new content already in
// place.
bool BeneathFolder::ReplaceFileDurably(const std::string& relative, const std::string& content,
                                       int* error) const {
    const std::string temporary = relative + ".new";
    {
        const FileDescriptor out = OpenFile(temporary, O_WRONLY | O_CREAT | O_TRUNC, 0600, error);
        if (!out.Valid()) return false;
        if (!WriteAllAtEnd(out, content.data(), content.size(), error) ||
            !SyncFileData(out, error)) {
            // A separate variable, so that the clean-up does not overwrite the error that caused
            // it.
            int ignored = 0;
            RemoveFile(temporary, &ignored);
            return false;
        }
    }
    if (!Move(temporary, relative, error)) {
        int ignored = 0;
        RemoveFile(temporary, &ignored);
        return false;
    }
    const std::optional<ParentAndName> cut = CutLast(relative, error);
    return cut && SyncFolder(cut->parent, error);
}

// Switches the whole process, so that tests can reach OpenByComponents on kernels that have
// openat2.
void BeneathFolder::UseOpenat2ForTesting(bool use) {
    g_useOpenat2 = use;
}

std::optional<FileStatus> StatusOf(const FileDescriptor& fd, int* error) {
    struct stat st {};
    if (::fstat(fd.Get(), &st) != 0) {
        *error = errno;
        return std::nullopt;
    }
    FileStatus status;
    status.regular = S_ISREG(st.st_mode);
    status.size = st.st_size > 0 ? static_cast<std::uint64_t>(st.st_size) : 0;
    status.modifiedSeconds = static_cast<std::int64_t>(st.st_mtim.tv_sec);
    status.modifiedNanoseconds = static_cast<std::int64_t>(st.st_mtim.tv_nsec);
    return status;
}

// Repeats after short writes: if write takes 4 of 10 bytes, the next call offers the other 6.
// After a failure part of the data may already be in the file.
bool WriteAllAtEnd(const FileDescriptor& fd, const void* data, std::size_t size, int* error) {
    if (::lseek(fd.Get(), 0, SEEK_END) < 0) {
        *error = errno;
        return false;
    }
    const auto* bytes = static_cast<const unsigned char*>(data);
    std::size_t left = size;
    while (left > 0) {
        const ssize_t n = ::write(fd.Get(), bytes, left);
        if (n < 0 && errno == EINTR) continue;
        // A write of 0 bytes sets no errno and would loop forever, so it is reported as EIO.
        if (n <= 0) {
            *error = n < 0 ? errno : EIO;
            return false;
        }
        bytes += n;
        left -= static_cast<std::size_t>(n);
    }
    return true;
}

// fdatasync also writes the metadata needed to read the data back, such as a new size, but may
// leave out the timestamps.
bool SyncFileData(const FileDescriptor& fd, int* error) {
    while (::fdatasync(fd.Get()) != 0) {
        if (errno == EINTR) continue;
        *error = errno;
        return false;
    }
    return true;
}

void StartWriteBack(const FileDescriptor& fd, std::uint64_t offset, std::uint64_t size) {
    constexpr auto kMost = static_cast<std::uint64_t>(std::numeric_limits<off_t>::max());
    // Subtracting instead of adding keeps the check itself from overflowing. A range that off_t
    // cannot hold is skipped silently, since this call reports nothing.
    if (offset > kMost || size > kMost - offset) return;
    ::sync_file_range(fd.Get(), static_cast<off_t>(offset), static_cast<off_t>(size),
                      SYNC_FILE_RANGE_WRITE);
}

// Offset 0 with length 0 means the whole file up to its end. This waits for the pages to be
// written but syncs neither metadata nor the disk's own cache, so lasting storage still needs
// SyncFileData.
bool FinishWriteBack(const FileDescriptor& fd, int* error) {
    constexpr unsigned kAll =
        SYNC_FILE_RANGE_WAIT_BEFORE | SYNC_FILE_RANGE_WRITE | SYNC_FILE_RANGE_WAIT_AFTER;
    while (::sync_file_range(fd.Get(), 0, 0, kAll) != 0) {
        if (errno == EINTR) continue;
        *error = errno;
        return false;
    }
    return true;
}

bool TruncateFile(const FileDescriptor& fd, std::uint64_t size, int* error) {
    // A larger size would turn negative in the cast to off_t. A size beyond the current end is
    // allowed and extends the file with zeros.
    if (size > static_cast<std::uint64_t>(std::numeric_limits<off_t>::max())) {
        *error = EINVAL;
        return false;
    }
    while (::ftruncate(fd.Get(), static_cast<off_t>(size)) != 0) {
        if (errno == EINTR) continue;
        *error = errno;
        return false;
    }
    return true;
}

// Returns fewer bytes than asked only at the end of the file: 20 bytes from offset 90 of a
// 100-byte file give 10, and an offset past the end gives 0. pread leaves the file position alone.
std::optional<std::size_t> ReadAt(const FileDescriptor& fd, std::uint64_t offset, void* buffer,
                                  std::size_t size, int* error) {
    constexpr auto kMaxOffset = static_cast<std::uint64_t>(std::numeric_limits<off_t>::max());
    if (offset > kMaxOffset || size > kMaxOffset - offset) {
        *error = EINVAL;
        return std::nullopt;
    }
    auto* bytes = static_cast<unsigned char*>(buffer);
    std::size_t got = 0;
    while (got < size) {
        const ssize_t n =
            ::pread(fd.Get(), bytes + got, size - got, static_cast<off_t>(offset + got));
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) {
            *error = errno;
            return std::nullopt;
        }
        if (n == 0) break;
        got += static_cast<std::size_t>(n);
    }
    return got;
}

// lstat does not follow links, so a dangling link counts as something. Any error but ENOENT gives
// false, as the path may then exist.
bool NothingAt(const std::filesystem::path& path) {
    struct stat status {};
    return ::lstat(path.c_str(), &status) != 0 && errno == ENOENT;
}

// Adds to names in the order of the listing, unsorted. The folder must be open for reading, not
// with O_PATH. If the listing fails midway, the names read so far stay in the vector.
bool FolderEntryNames(FileDescriptor folder, std::vector<std::string>* names, int* error) {
    DIR* listing = ::fdopendir(folder.Get());
    if (listing == nullptr) {
        *error = errno;
        return false;
    }
    // Done only after fdopendir succeeded; before that the parameter's destructor closes the
    // descriptor.
    folder.Release();  // closedir closes it
    bool ok = true;
    for (;;) {
        // readdir returns null both at the end and on an error, and only errno, cleared
        // beforehand, tells them apart.
        errno = 0;
        const dirent* entry = ::readdir(listing);
        if (entry == nullptr) {
            if (errno != 0) {
                *error = errno;
                ok = false;
            }
            break;
        }
        const std::string name = entry->d_name;
        if (name == "." || name == "..") continue;
        names->push_back(name);
    }
    ::closedir(listing);
    return ok;
}

StdioFile OpenStdioFileBeneath(const std::filesystem::path& folder, const std::string& name,
                               const char* mode, int* error) {
    // One component only; the open itself goes through the folder's descriptor and follows no
    // symbolic link, so a link planted at the name cannot lead outside the folder.
    if (name.empty() || name == "." || name == ".." || name.find('/') != std::string::npos) {
        *error = EINVAL;
        return nullptr;
    }
    const std::string m(mode);
    int flags = O_RDONLY;
    if (m.find('w') != std::string::npos) flags = O_WRONLY | O_CREAT | O_TRUNC;
    if (m.find('a') != std::string::npos) flags = O_WRONLY | O_CREAT | O_APPEND;
    // Changes only the access mode: w+ keeps O_CREAT and O_TRUNC and becomes O_RDWR.
    if (m.find('+') != std::string::npos) flags = (flags & ~(O_RDONLY | O_WRONLY)) | O_RDWR;
    std::optional<BeneathFolder> beneath = BeneathFolder::Open(folder, error);
    if (!beneath) return nullptr;
    FileDescriptor fd = beneath->OpenFile(name, flags, 0600, error);
    if (!fd.Valid()) return nullptr;
    errno = 0;
    StdioFile file(::fdopen(fd.Get(), mode));
    if (!file) {
        *error = errno != 0 ? errno : EIO;
        return nullptr;
    }
    // The stream owns the descriptor from here on. Had fdopen failed, fd would still have closed
    // it.
    fd.Release();
    return file;
}

}  // namespace tessaron
