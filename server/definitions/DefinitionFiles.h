// The definition store's files: names that become file names, and the few file operations it
// makes beneath the server folders (Forms, Reports) and on the form model in the home.
//
// Every name that a request turns into a file name must be one path component; the checks here
// are the one place that says what that means. Files are opened through OpenStdioFileBeneath only,
// which never follows a link at the name it opens.
//
// Names compare without regard to case (A-Z), as the server folders did on the system the
// stored data comes from: EntryName finds the stored spelling of a name.
//
// Thread-safety: plain functions; the worker thread calls them.
#pragma once

#include <cstdio>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/fs/BeneathFolder.h"
#include "platform/text/String.h"

namespace tessaron::server {

namespace files {

// What a name is going to be: the rules differ a little by kind.
enum class NameKind {
    kFormCategory,    // the part of a form file name before the first "__"
    kFormState,       // the part after the version, up to the first "."
    kReportCategory,  // a folder under Reports
    kReportFile,      // a file in a report category folder
};

// True when the name is one path component fit for its kind: not empty, no "\", "/", ":" or
// NUL, not "." or "..", not the recycle folder "recybin" (a category), no "__" in a form
// category and no "." in a form state.
bool IsFileNameOk(const CString& name, NameKind kind);

// The name of the recycle folders under Forms and Reports.
inline constexpr const char16_t* kRecycleFolder = u"recybin";

// The entry of `folder` whose name equals `name` without regard to case (A-Z), with its stored
// spelling; nothing when there is none or the folder cannot be read.
std::optional<CString> EntryName(const std::filesystem::path& folder, const CString& name);

// The path of `name` in `folder`, spelt as the folder already holds it when it does.
std::filesystem::path EntryPath(const std::filesystem::path& folder, const CString& name);

// The names of the entries of a folder in the order the file system gives them; folders or
// files only. An absent folder has none.
std::vector<CString> ListEntries(const std::filesystem::path& folder, bool folders);

using File = StdioFile;  // opened by OpenStdioFileBeneath (platform/fs/BeneathFolder.h)

// The cause number of a file error text, from an errno value.
int FileCause(int error);

// Throws kErrFileWrite (writing) or kErrFileRead with the file name and the cause of `error`.
[[noreturn]] void ThrowFileError(const CString& name, int error, bool writing);

// The whole file as bytes; throws kErrFileRead on failure.
std::string ReadWholeFile(const std::filesystem::path& folder, const CString& name);
// Creates or truncates the file and writes the bytes; throws kErrFileWrite on failure.
void WriteWholeFile(const std::filesystem::path& folder, const CString& name,
                    const std::string& bytes);

// Last-write time of a file as a Windows file time (100 ns since 1601-01-01 UTC); nothing when
// there is no such file.
std::optional<std::uint64_t> FileTime(const std::filesystem::path& path);

// Text of a form page or form model: bytes up to the first zero byte, read as the system's
// 8-bit code page (UTF-8 here); writing converts back.
CString PageText(const std::string& bytes);
std::string PageBytes(const CString& text);

}  // namespace files

}  // namespace tessaron::server
