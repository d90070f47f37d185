// The file requests' view of the server folders. A path from a request is placed in Attachments,
// Forms, Reports or Temp under the server home by its text alone ("\" read as "/", ".." taken
// back lexically); it is then opened beneath that folder's descriptor with no symbolic link
// followed on the way or at the end (platform/fs/BeneathFolder.h), so neither ".." nor a link
// (dangling or not, inside the folders or out) leads anywhere else. Clients send the full paths
// they got from the path requests, so nothing else is ever needed.
//
// Thread-safety: plain functions; the worker thread calls them.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "platform/fs/BeneathFolder.h"
#include "platform/text/String.h"

namespace tessaron::server {

// The four server folders, by their names under the home folder.
inline constexpr const char16_t* kServerFolderNames[] = {u"Attachments", u"Forms", u"Reports",
                                                         u"Temp"};

struct ConfinedPath {
    CString folder;               // the server folder it lies in ("Forms", ...)
    std::string relative;         // below that folder, "/" between parts; empty for the folder
    bool isFolderItself = false;  // the path is that server folder
};

// The path as the file system sees it: "\" becomes "/".
std::filesystem::path FromWirePath(const CString& wirePath);

// Places `wirePath` in one of the server folders (the folder itself too when `allowFolder`);
// nothing for a relative path, text that cannot name a file (a NUL, an unpaired surrogate), a
// path that leaves the folders by "..", one that names another place, or one into the server's
// own folders beneath Attachments (ServerFiles.h: staged uploads, folders set aside).
std::optional<ConfinedPath> ConfineToServerFolders(const std::filesystem::path& home,
                                                   const CString& wirePath, bool allowFolder);

// Opens the path beneath its server folder for `use`, following no link; an invalid descriptor
// with *error (ELOOP for a link, EXDEV for a way out) on failure.
FileDescriptor OpenInServerFolder(const std::filesystem::path& home, const ConfinedPath& path,
                                  FileUse use, OpenWait wait, int* error);
// Creates the folder `path` names beneath its server folder (only the last level; an existing
// folder is no error).
bool MakeFolderInServerFolder(const std::filesystem::path& home, const ConfinedPath& path,
                              int* error);
// Removes the file `path` names beneath its server folder.
bool RemoveInServerFolder(const std::filesystem::path& home, const ConfinedPath& path, int* error);
// The folder that holds the path (the server folder itself for a path directly in it).
ConfinedPath ParentOf(const ConfinedPath& path);

// Cause numbers of a file error, as the error texts report them.
enum FileCause : int {
    kCauseGeneric = 1,
    kCauseNotFound = 2,
    kCauseBadPath = 3,
    kCauseTooManyOpen = 4,
    kCauseAccessDenied = 5,
    kCauseBadSeek = 9,
    kCauseHardIo = 10,
    kCauseDiskFull = 13,
};
int FileCauseOfErrno(int error);

// Matches a file name against a pattern of '*' and '?' (letters A-Z without case).
bool WildcardMatch(std::u16string_view pattern, std::u16string_view name);

// A last-write time (seconds and nanoseconds since 1970-01-01 UTC) as a Windows file time
// (100 ns since 1601-01-01 UTC).
std::uint64_t FileTimeOf(std::int64_t seconds, std::int64_t nanoseconds);

}  // namespace tessaron::server
