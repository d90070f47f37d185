/*
 * Turns a path from a request into a server folder name plus a relative part, and carries out file
 * operations on that pair. ConfineToServerFolders works on the text and gives the ConfinedPath
 * that the open, make and remove functions take; each of these opens the server folder afresh and
 * lets BeneathFolder act on the relative part. Errors come back as errno values, which
 * FileCauseOfErrno maps to cause numbers. The wildcard match and the time conversion stand alone
 * and share no state with the rest.
 */
#include "server/dispatch/FileRequests.h"

#include <cerrno>
#include <system_error>

#include "server/sql/ServerFiles.h"

namespace tessaron::server {

namespace fs = std::filesystem;

fs::path FromWirePath(const CString& wirePath) {
    CString text = wirePath;
    text.Replace(u'\\', u'/');
    return fs::path(text.ToUtf8());
}

namespace {

// The parts of `path` after `root` when the path equals the root or lies below it.
std::optional<std::string> Below(const fs::path& path, const fs::path& root) {
    // Compares whole components, not characters, so "/h/Formsx/f" is not below "/h/Forms". For
    // "/h/Forms/sub/f" and that root the result is "sub/f"; for the root itself it is an empty
    // string, which differs from no value.
    auto p = path.begin();
    for (auto r = root.begin(); r != root.end(); ++r) {
        if (r->empty()) continue;  // a trailing separator of the root
        if (p == path.end() || *p != *r) return std::nullopt;
        ++p;
    }
    std::string rest;
    for (; p != path.end(); ++p) {
        if (p->empty()) continue;
        rest += (rest.empty() ? "" : "/") + p->string();
    }
    return rest;
}

}  // namespace

std::optional<ConfinedPath> ConfineToServerFolders(const fs::path& home, const CString& wirePath,
                                                   bool allowFolder) {
    if (wirePath.IsEmpty() || FindUnstorableUnit(wirePath.View()) != std::u16string_view::npos)
        return std::nullopt;
    const fs::path given = FromWirePath(wirePath);
    if (!given.is_absolute()) return std::nullopt;
    // ".." is taken back by the text alone: the open below never climbs and follows no link.
    const fs::path normal = given.lexically_normal();
    std::error_code ec;
    // The request's path is compared without resolving links, so the home must be tried in each
    // spelling a client may hold: as configured, made absolute, and with links resolved. A failed
    // lookup gives an empty path, which the loop skips.
    const fs::path homes[] = {home.lexically_normal(), fs::absolute(home, ec).lexically_normal(),
                              fs::weakly_canonical(home, ec)};
    for (const fs::path& root : homes) {
        if (root.empty()) continue;
        for (const char16_t* name : kServerFolderNames) {
            const std::optional<std::string> rest = Below(normal, root / CString(name).ToUtf8());
            if (!rest) continue;
            const bool same = rest->empty();
            if (same && !allowFolder) return std::nullopt;
            // Only the first part below Attachments decides: ".staging/3/a.txt" is tested as
            // ".staging". Without a slash, find gives npos and substr takes the whole text. The
            // path is already normalised, so "x/../.staging" cannot hide the name.
            if (std::u16string_view(name) == u"Attachments" &&
                IsServerOwnedAttachmentsFolder(rest->substr(0, rest->find('/'))))
                return std::nullopt;
            return ConfinedPath{CString(name), *rest, same};
        }
    }
    return std::nullopt;
}

namespace {

std::optional<BeneathFolder> OpenServerFolder(const fs::path& home, const ConfinedPath& path,
                                              int* error) {
    return BeneathFolder::Open(home / path.folder.ToUtf8(), error);
}

}  // namespace

FileDescriptor OpenInServerFolder(const fs::path& home, const ConfinedPath& path, FileUse use,
                                  OpenWait wait, int* error) {
    const std::optional<BeneathFolder> folder = OpenServerFolder(home, path, error);
    // On this return *error comes from opening the server folder, otherwise from opening the file
    // in it.
    if (!folder) return FileDescriptor();
    return folder->OpenFor(path.relative, use, wait, error);
}

bool MakeFolderInServerFolder(const fs::path& home, const ConfinedPath& path, int* error) {
    const std::optional<BeneathFolder> folder = OpenServerFolder(home, path, error);
    return folder && folder->MakeFolder(path.relative, error);
}

bool RemoveInServerFolder(const fs::path& home, const ConfinedPath& path, int* error) {
    const std::optional<BeneathFolder> folder = OpenServerFolder(home, path, error);
    return folder && folder->RemoveFile(path.relative, error);
}

// "sub/new/f.asp" gives "sub/new"; "f.asp" gives an empty relative part and so the server folder
// itself. The parent of a server folder is that same folder, so repeated calls never climb out of
// it.
ConfinedPath ParentOf(const ConfinedPath& path) {
    const std::size_t cut = path.relative.rfind('/');
    ConfinedPath parent{path.folder,
                        cut == std::string::npos ? std::string() : path.relative.substr(0, cut),
                        false};
    parent.isFolderItself = parent.relative.empty();
    return parent;
}

int FileCauseOfErrno(int error) {
    switch (error) {
        case ENOENT:
            return kCauseNotFound;
        case ENOTDIR:
        case ENAMETOOLONG:
        case ELOOP:
            return kCauseBadPath;
        case EMFILE:
        case ENFILE:
            return kCauseTooManyOpen;
        case EACCES:
        case EPERM:
        case EXDEV:
        case EISDIR:
        case EROFS:
            return kCauseAccessDenied;
        case ESPIPE:
        case EINVAL:
            return kCauseBadSeek;
        case EIO:
            return kCauseHardIo;
        case ENOSPC:
        case EDQUOT:
            return kCauseDiskFull;
        default:
            return kCauseGeneric;
    }
}

bool WildcardMatch(std::u16string_view pattern, std::u16string_view name) {
    auto fold = [](char16_t c) {
        return c >= u'A' && c <= u'Z' ? static_cast<char16_t>(c + 32) : c;
    };
    size_t p = 0, n = 0, star = std::u16string_view::npos, mark = 0;
    while (n < name.size()) {
        // A '*' in the pattern must not be taken as a plain character here, even when the name
        // holds a '*' too, or it would lose its wildcard meaning.
        if (p < pattern.size() && pattern[p] != u'*' &&
            (pattern[p] == u'?' || fold(pattern[p]) == fold(name[n]))) {
            ++p;
            ++n;
        } else if (p < pattern.size() && pattern[p] == u'*') {
            star = p++;
            mark = n;
        } else if (star != std::u16string_view::npos) {
            // On a mismatch the latest star takes one more character and matching resumes behind
            // it. "*.bin" against "a.b.bin" fails at the first two dots' tails and succeeds once
            // the star holds "a.b". Earlier stars need no second try, as the latest can absorb
            // whatever they would.
            p = star + 1;
            n = ++mark;
        } else {
            return false;
        }
    }
    while (p < pattern.size() && pattern[p] == u'*') ++p;
    return p == pattern.size();
}

std::uint64_t FileTimeOf(std::int64_t seconds, std::int64_t nanoseconds) {
    constexpr std::int64_t kFrom1601 = 116444736000000000LL;  // 1601-01-01 to 1970-01-01 in 100 ns
    const std::int64_t value = seconds * 10000000 + nanoseconds / 100 + kFrom1601;
    // Times before 1601 become 0, since the cast would turn a negative value into a huge one. One
    // second and 500 ns after 1970 give 116444736000000000 + 10000000 + 5.
    return value < 0 ? 0 : static_cast<std::uint64_t>(value);
}

}  // namespace tessaron::server
