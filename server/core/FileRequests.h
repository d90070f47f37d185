// The file requests' view of the server folders: a path from a request is accepted only when,
// with "\" read as "/" and every link and ".." resolved, it lies inside Attachments, Forms,
// Reports or Temp under the server home. Clients send the full paths they got from the path
// requests, so nothing else is ever needed.
//
// Thread-safety: plain functions; the worker thread calls them.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string_view>

#include "platform/text/String.h"

namespace tessaron {

// The four server folders, by their names under the home folder.
inline constexpr const char16_t* kServerFolderNames[] = {u"Attachments", u"Forms", u"Reports", u"Temp"};

struct ConfinedPath {
  std::filesystem::path path;  // resolved, without links
  CString folder;              // the server folder it lies in ("Forms", ...)
  bool isFolderItself = false; // the path is that server folder
};

// The path as the file system sees it: "\" becomes "/".
std::filesystem::path FromWirePath(const CString& wirePath);

// Resolves `wirePath` and returns it when it lies in one of the server folders (the folder
// itself too when `allowFolder`); nothing for a relative path, or a path that leaves the
// folders by "..", by a link, or that names another place.
std::optional<ConfinedPath> ConfineToServerFolders(const std::filesystem::path& home,
                                                   const CString& wirePath, bool allowFolder);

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

// Last-write time of a file as a Windows file time (100 ns since 1601-01-01 UTC).
std::uint64_t FileTimeOf(const std::filesystem::path& path);

}  // namespace tessaron
