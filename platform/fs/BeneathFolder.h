// BeneathFolder: files created and opened under one folder, through the folder's descriptor, with
// no symbolic link followed on the way or at the end, and no ".." leading out.
//
// A path given relative to the folder is first made lexically normal ("." and empty parts
// dropped, ".." taken back against the part before it); one that would climb above the folder is
// refused with EXDEV. The open then goes through openat2 with RESOLVE_BENEATH and
// RESOLVE_NO_SYMLINKS where the kernel has it (Linux 5.6), else component by component with
// O_NOFOLLOW: a symbolic link anywhere on the path, the last part included (also a dangling one
// that O_CREAT would otherwise create through), fails with ELOOP.
//
// Thread-safety: a BeneathFolder may be used from several threads; it only reads its descriptor.
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace tessaron {

// An owned file descriptor (-1: none).
class FileDescriptor {
public:
    FileDescriptor() = default;
    explicit FileDescriptor(int fd) : m_fd(fd) {}
    ~FileDescriptor();
    FileDescriptor(FileDescriptor&& other) noexcept : m_fd(other.Release()) {}
    FileDescriptor& operator=(FileDescriptor&& other) noexcept;
    FileDescriptor(const FileDescriptor&) = delete;
    FileDescriptor& operator=(const FileDescriptor&) = delete;

    int Get() const { return m_fd; }
    bool Valid() const { return m_fd >= 0; }
    int Release();

private:
    int m_fd = -1;
};

// What a file is opened for (see BeneathFolder::OpenFor).
enum class FileUse {
    kRead,
    kWrite,           // created when missing (mode 0666 less the umask), kept as it is
    kWriteTruncated,  // created when missing, emptied
    kStatus,          // only its status, O_PATH: nothing is read, a FIFO is not opened
    kListing,         // a folder, to list its entries; anything else fails with ENOTDIR
};

// Whether the open may wait: a FIFO opened for reading or writing waits for its other end
// unless the open is non-blocking (its reads and writes then do not wait either). An open for
// FileUse::kStatus never waits.
enum class OpenWait { kMayBlock, kNonBlocking };

// The status of an opened file.
struct FileStatus {
    bool regular = false;  // a plain file (not a folder, FIFO, device, ...)
    std::uint64_t size = 0;
    std::int64_t modifiedSeconds = 0;      // last write, since 1970-01-01 UTC
    std::int64_t modifiedNanoseconds = 0;  // 0..999999999 within that second
};

// The status of the file `fd` refers to; nothing, with *error, on failure.
std::optional<FileStatus> StatusOf(const FileDescriptor& fd, int* error);

// Writes all of `size` bytes at the end of the file (interrupted writes are resumed). False,
// with *error, on failure; a write that makes no progress fails with EIO.
bool WriteAllAtEnd(const FileDescriptor& fd, const void* data, std::size_t size, int* error);

// Makes the file's data durable (fdatasync); false, with *error, when the disk did not take it.
bool SyncFileData(const FileDescriptor& fd, int* error);

// Starts writing the range of the file to the disk without waiting for it (sync_file_range), so
// that a later SyncFileData finds less to wait for. Nothing is promised: a failure is ignored.
void StartWriteBack(const FileDescriptor& fd, std::uint64_t offset, std::uint64_t size);

// Writes all of the file's data to the disk and waits until the disk has taken it
// (sync_file_range), without the journal commit of SyncFileData. On a journaling file system that
// orders a file's data before the metadata that follows it (ext4, XFS), a rename made after it
// becomes durable only together with the whole data. False, with *error, when the writing fails.
bool FinishWriteBack(const FileDescriptor& fd, int* error);

// Cuts the file (or grows it with zeros) to `size` bytes; false, with *error, on failure.
bool TruncateFile(const FileDescriptor& fd, std::uint64_t size, int* error);

// Reads from `offset` into the buffer until it is full or the file ends (interrupted reads are
// resumed); the number of bytes read, 0 at or past the end. Nothing, with *error, on failure.
std::optional<std::size_t> ReadAt(const FileDescriptor& fd, std::uint64_t offset, void* buffer,
                                  std::size_t size, int* error);

// The names of the entries of a folder opened with FileUse::kListing, without "." and "..", in
// the order the file system gives them; the descriptor is used up. False, with *error, when the
// listing fails; *names then holds what was read before.
bool FolderEntryNames(FileDescriptor folder, std::vector<std::string>* names, int* error);

// True when nothing is at `path`, not even a dangling symbolic link: the file system answers that
// no such entry exists. Any other answer (an entry, or an error) is false. One look, for the
// common case where a careful open beneath a folder would find nothing anyway.
bool NothingAt(const std::filesystem::path& path);

// The relative path lexically normal, or nothing (and *error EXDEV) when it climbs above the
// folder or is absolute. An empty result names the folder itself.
std::optional<std::string> NormalRelativePath(const std::string& relative, int* error);

class BeneathFolder {
public:
    // Opens the folder itself (the path to it is trusted and followed as it is). Nothing, with
    // *error set, when it cannot be opened.
    static std::optional<BeneathFolder> Open(const std::filesystem::path& folder, int* error);

    // Opens `relative` (see NormalRelativePath) beneath the folder with open(2) flags (O_CLOEXEC
    // is added) and the mode for O_CREAT. An invalid descriptor, with *error, on failure.
    FileDescriptor OpenFile(const std::string& relative, int flags, mode_t mode, int* error) const;
    // The same open for `use`, as OpenFile with the open(2) flags that stand for it.
    FileDescriptor OpenFor(const std::string& relative, FileUse use, OpenWait wait,
                           int* error) const;

    // Creates the folder `relative` beneath the folder; its parent must exist. An existing folder
    // is no error. False, with *error, on failure.
    bool MakeFolder(const std::string& relative, int* error) const;

    // Removes the file `relative` beneath the folder (a link there is removed as itself); a
    // folder is refused (EISDIR). False, with *error, on failure.
    bool RemoveFile(const std::string& relative, int* error) const;
    // Removes the folder `relative` beneath the folder with everything in it; a link found on
    // the way is removed as itself, never followed. A missing folder is no error.
    bool RemoveTree(const std::string& relative, int* error) const;
    // Renames `from` to `to`, both beneath the folder (the folder of `to` must exist), following
    // no link; a file at `to` is replaced in one step (rename(2)), so that whoever opens `to`
    // finds the old file or the new one, whole. A folder at `to` is refused.
    bool Move(const std::string& from, const std::string& to, int* error) const;
    // Syncs the folder `relative` (its entries: what was created, renamed or removed in it).
    bool SyncFolder(const std::string& relative, int* error) const;
    // Replaces the file `relative` with `content` so that a crash leaves the old content or the
    // new one: a temporary file beside it is written and synced, renamed over it, and the folder
    // synced. False, with *error, on failure (the old file is then left as it was).
    bool ReplaceFileDurably(const std::string& relative, const std::string& content,
                            int* error) const;

    // Tests turn openat2 off to run the component-by-component way on any kernel.
    static void UseOpenat2ForTesting(bool use);

private:
    explicit BeneathFolder(FileDescriptor fd) : m_fd(std::move(fd)) {}
    FileDescriptor m_fd;
};

struct StdioFileCloser {
    void operator()(std::FILE* file) const {
        if (file != nullptr) std::fclose(file);
    }
};
using StdioFile = std::unique_ptr<std::FILE, StdioFileCloser>;

// Opens `name` (one path component) directly beneath `folder` with an fopen mode ("rb", "wb",
// "a+", ...; created files get mode 0600); a link at that name is refused. On failure returns null
// and sets *error to an errno value.
StdioFile OpenStdioFileBeneath(const std::filesystem::path& folder, const std::string& name,
                               const char* mode, int* error);

}  // namespace tessaron
