/*
 * Checks names that are to become path components, finds entries by name whatever their letter
 * case, and reads or writes whole files beneath a folder. IsFileNameOk only judges a name and none
 * of the other functions calls it, so callers check a name before they use it in a path. Failed
 * reads and writes throw through ThrowFileError, while lookups, listings and file times answer a
 * failure with an empty result. The functions share no state.
 */
#include "server/definitions/DefinitionFiles.h"

#include <cerrno>
#include <chrono>
#include <optional>
#include <system_error>

#include "foundation/records/BPException.h"
#include "platform/fs/BeneathFolder.h"

namespace tessaron::server {

namespace files {

namespace fs = std::filesystem;

namespace {

bool SameNoCase(const CString& a, const CString& b) {
    return a.CompareNoCase(b) == 0;
}

}  // namespace

bool IsFileNameOk(const CString& name, NameKind kind) {
    if (name.IsEmpty() || name == u"." || name == u"..") return false;
    for (char16_t c : name.View()) {
        if (c == u'\\' || c == u'/' || c == u':' || c == u'\0') return false;
    }
    const bool category = kind == NameKind::kFormCategory || kind == NameKind::kReportCategory;
    if (category && SameNoCase(name, CString(kRecycleFolder))) return false;
    // A form file name is split at its first "__", so a category A__B would be read back as A.
    if (kind == NameKind::kFormCategory && name.Find(u"__") >= 0) return false;
    // The state ends at the first ".", so a state a.b would be read back as a.
    if (kind == NameKind::kFormState && name.Find(u'.') >= 0) return false;
    return true;
}

std::optional<CString> EntryName(const fs::path& folder, const CString& name) {
    std::error_code ec;
    const fs::path exact = folder / name.ToUtf8();
    // The exact spelling goes first, which saves the scan and settles the case of two entries that
    // differ only in letter case. symlink_status looks at the entry itself, so a link whose target
    // is gone still counts as present.
    if (fs::exists(fs::symlink_status(exact, ec))) return name;
    // With an error code the iterator does not throw; a folder that cannot be opened simply ends
    // the loop.
    for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
        const CString entry = CString::FromUtf8(it->path().filename().string());
        if (SameNoCase(entry, name)) return entry;
    }
    return std::nullopt;
}

fs::path EntryPath(const fs::path& folder, const CString& name) {
    // A name that is not there yet is kept as given, so the path also serves for a new file.
    return folder / EntryName(folder, name).value_or(name).ToUtf8();
}

std::vector<CString> ListEntries(const fs::path& folder, bool folders) {
    std::vector<CString> names;
    std::error_code ec;
    for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
        // Kept apart from `ec`, which the loop condition tests: a failure on one entry must not
        // end the listing.
        std::error_code tec;
        // A link is neither: the server never follows one out of its folders.
        if (it->is_symlink(tec)) continue;
        const bool isFolder = it->is_directory(tec);
        // When files are wanted, entries such as sockets and pipes are left out too.
        if (isFolder == folders && (folders || it->is_regular_file(tec))) {
            names.push_back(CString::FromUtf8(it->path().filename().string()));
        }
    }
    return names;
}

int FileCause(int error) {
    // The cause numbers the file error texts report (those of the server's file requests).
    switch (error) {
        case ENOENT:
            return 2;
        case ENOTDIR:
        case ENAMETOOLONG:
        case ELOOP:
        case EINVAL:
            return 3;
        case EMFILE:
        case ENFILE:
            return 4;
        case EACCES:
        case EPERM:
        case EISDIR:
        case EROFS:
        case EEXIST:
            return 5;
        case EIO:
            return 10;
        case ENOSPC:
        case EDQUOT:
            return 13;
        default:
            return 1;
    }
}

void ThrowFileError(const CString& name, int error, bool writing) {
    throw CBPException::FromFileError(name, FileCause(error), writing ? TRUE : FALSE);
}

std::string ReadWholeFile(const fs::path& folder, const CString& name) {
    int error = 0;
    File file = OpenStdioFileBeneath(folder, name.ToUtf8(), "rb", &error);
    if (!file) ThrowFileError(name, error, false);
    std::string bytes;
    char buffer[8192];
    size_t got;
    while ((got = std::fread(buffer, 1, sizeof buffer, file.get())) > 0) bytes.append(buffer, got);
    // fread returns 0 both at the end and on an error; without this check a partly read file would
    // pass for a whole one.
    if (std::ferror(file.get())) ThrowFileError(name, EIO, false);
    return bytes;
}

void WriteWholeFile(const fs::path& folder, const CString& name, const std::string& bytes) {
    int error = 0;
    File file = OpenStdioFileBeneath(folder, name.ToUtf8(), "wb", &error);
    if (!file) ThrowFileError(name, error, true);
    // Cleared so that an old value is not reported as the cause; if it is still 0 after a failure,
    // EIO stands in.
    errno = 0;
    if ((!bytes.empty() &&
         std::fwrite(bytes.data(), 1, bytes.size(), file.get()) != bytes.size()) ||
        std::fflush(file.get()) != 0) {
        ThrowFileError(name, errno != 0 ? errno : EIO, true);
    }
    // Closed by hand, since fclose can still report a failed write. Releasing first keeps the
    // owner from closing the file a second time.
    std::FILE* raw = file.release();
    if (std::fclose(raw) != 0) ThrowFileError(name, errno != 0 ? errno : EIO, true);
}

std::optional<std::uint64_t> FileTime(const fs::path& path) {
    std::error_code ec;
    if (!fs::is_regular_file(path, ec)) return std::nullopt;
    const auto written = fs::last_write_time(path, ec);
    if (ec) return std::nullopt;
    const auto system = std::chrono::file_clock::to_sys(written);
    const auto ticks =
        std::chrono::duration_cast<std::chrono::nanoseconds>(system.time_since_epoch()).count() /
        100;
    constexpr std::int64_t kFrom1601 = 116444736000000000LL;  // 1601-01-01 to 1970-01-01 in 100 ns
    const std::int64_t value = ticks + kFrom1601;
    // A time before 1601 becomes 0 instead of wrapping to a huge unsigned number. One second after
    // the start of 1970 gives 10000000 + 116444736000000000 = 116444736010000000.
    return value < 0 ? 0 : static_cast<std::uint64_t>(value);
}

CString PageText(const std::string& bytes) {
    const size_t end = bytes.find('\0');
    return CString::FromUtf8(end == std::string::npos ? std::string_view(bytes)
                                                      : std::string_view(bytes).substr(0, end));
}

std::string PageBytes(const CString& text) {
    return text.ToUtf8();
}

}  // namespace files

}  // namespace tessaron::server
