// Files and folders with the owner and mode the caller names: folders made, files created or
// replaced in one rename, the owner and mode of what is there read and set again. A symbolic link
// at the path is never followed: reading its state says it is a link, and setting its owner or
// mode is refused.
//
// The owner is set only where the caller names one (as root); the mode always. An existing folder
// is never taken for one that was made: MakeFolderWithOwner fails with EEXIST.
//
// Thread safety: stateless; every call works on the file system afresh.
#pragma once

#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tessaron {

// Who is to own a file and its permission bits; an unset user or group is left as it is (or as
// the file is made).
struct FileOwner {
    std::optional<unsigned> user{}, group{};
    unsigned mode = 0600;  // the permission bits (07777)
};

enum class PathKind { kMissing, kFolder, kFile, kLink, kOther };

struct PathState {
    PathKind kind = PathKind::kMissing;
    unsigned user = 0, group = 0, mode = 0;  // mode: the permission bits
};

// What is at the path, a link at its end not followed; kMissing when nothing is there. Nothing,
// with *error, when it cannot be told (a folder on the way that may not be searched, ...).
std::optional<PathState> StateOfPath(const std::filesystem::path& path, int* error);

// Sets the owner and mode of a folder or plain file; a link or anything else is refused (ELOOP,
// EINVAL). False, with *error, on failure.
bool SetOwnerAndMode(const std::filesystem::path& path, const FileOwner& owner, int* error);

// Makes the folder (its parent must exist) with the owner and mode; EEXIST when anything is
// there already. On a failure after the folder was made, it is removed again.
bool MakeFolderWithOwner(const std::filesystem::path& path, const FileOwner& owner, int* error);

// Creates a new file with the owner, mode and content; EEXIST when anything is there already.
bool CreateFileWithOwner(const std::filesystem::path& path, std::string_view content,
                         const FileOwner& owner, int* error);

// Writes the file in one replace: a temporary file beside it gets the owner, mode and content
// and is synced, then renamed over the path, so a reader sees the old file or the new one.
bool ReplaceFileWithOwner(const std::filesystem::path& path, std::string_view content,
                          const FileOwner& owner, int* error);

// A log that only grows: opened for appending (made with the mode when missing; a link at the path
// refused), each append written and synced before it returns, so that a process killed at any
// moment leaves every line it appended before and at most a last line cut short, and never a
// temporary file. -1, with *error, when it cannot be opened.
int OpenAppendFile(const std::filesystem::path& path, unsigned mode, int* error);
bool AppendSynced(int fd, std::string_view content, int* error);
void CloseAppendFile(int fd);

// Links the file under a second name in its folder (both then name the same bytes, owner and
// mode); EEXIST when the name is taken. A replace of the path afterwards leaves the second name
// with the old file: a copy for an undo made in one atomic step.
bool LinkBeside(const std::filesystem::path& path, const std::filesystem::path& second, int* error);

// Reads a plain file whole; EFBIG when it holds more than `maxBytes`. Nothing, with *error, on
// failure.
std::optional<std::string> ReadWholeFile(const std::filesystem::path& path, std::size_t maxBytes,
                                         int* error);

// The nearest folder at or above the path that exists (the path itself when it is one).
std::filesystem::path NearestExistingFolder(const std::filesystem::path& path);
// True when this process may make entries in that folder: it may write and search it and its file
// system is not mounted read-only. False, with *error (EACCES, EROFS, ...), when not.
bool MayCreateBeneath(const std::filesystem::path& path, int* error);

// True when an account (its uid and its groups) has every access asked for (04 read, 02 write,
// 01 search or run, or'ed) to what has this state, by its mode bits; root has.
bool AccountMay(const PathState& state, unsigned user, const std::vector<unsigned>& groups,
                unsigned access);

}  // namespace tessaron
