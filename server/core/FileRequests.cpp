/*
 * Turns a path sent by a client into a resolved path inside one of the server folders, and
 * supplies the helpers the file requests need around it: cause numbers for errno, wildcard
 * matching and file times. ConfineToServerFolders converts the text with FromWirePath, resolves
 * it, then tests the result with IsWithin against one folder after another. The functions share no
 * state, and file-system errors come back as an empty result or 0.
 */
#include "server/core/FileRequests.h"

#include <cerrno>
#include <chrono>
#include <system_error>

namespace tessaron {

namespace fs = std::filesystem;

fs::path FromWirePath(const CString& wirePath) {
  CString text = wirePath;
  text.Replace(u'\\', u'/');
  return fs::path(text.ToUtf8());
}

namespace {

// True when `path` equals `root` or lies below it (both resolved); *same tells which.
bool IsWithin(const fs::path& path, const fs::path& root, bool* same) {
  // Whole path components are compared, not characters, so "/home/Formsx" does not count as below
  // "/home/Forms".
  auto p = path.begin();
  for (auto r = root.begin(); r != root.end(); ++r) {
    if (r->empty()) continue;  // a trailing separator of the root
    if (p == path.end() || *p != *r) return false;
    ++p;
  }
  *same = true;
  for (; p != path.end(); ++p) {
    if (!p->empty()) *same = false;
  }
  return true;
}

}  // namespace

std::optional<ConfinedPath> ConfineToServerFolders(const fs::path& home, const CString& wirePath,
                                                   bool allowFolder) {
  // C file calls end a name at the first null character, so a path holding one could be checked as
  // one name and opened as another.
  if (wirePath.IsEmpty() || wirePath.Find(u'\0') >= 0) return std::nullopt;
  const fs::path given = FromWirePath(wirePath);
  if (!given.is_absolute()) return std::nullopt;
  std::error_code ec;
  // The weak form resolves the part that exists and only normalizes the rest, so a file that is
  // still to be uploaded gets through.
  const fs::path resolved = fs::weakly_canonical(given, ec);
  if (ec) return std::nullopt;
  for (const char16_t* name : kServerFolderNames) {
    // The root is resolved as well, since the home folder may itself be reached through a link and
    // the components would then differ.
    const fs::path root = fs::weakly_canonical(home / CString(name).ToUtf8(), ec);
    if (ec) continue;
    bool same = false;
    if (!IsWithin(resolved, root, &same)) continue;
    if (same && !allowFolder) return std::nullopt;
    return ConfinedPath{resolved, CString(name), same};
  }
  return std::nullopt;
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
  auto fold = [](char16_t c) { return c >= u'A' && c <= u'Z' ? static_cast<char16_t>(c + 32) : c; };
  // After a '*', star keeps its position and mark the first character not yet given to it; a
  // mismatch hands it one more character and retries. "*.bin" against "a.b.bin" first tries ".b."
  // at the first dot, fails on 'i', and matches from the second dot.
  size_t p = 0, n = 0, star = std::u16string_view::npos, mark = 0;
  while (n < name.size()) {
    if (p < pattern.size() && pattern[p] != u'*' && (pattern[p] == u'?' || fold(pattern[p]) == fold(name[n]))) {
      ++p;
      ++n;
    } else if (p < pattern.size() && pattern[p] == u'*') {
      star = p++;
      mark = n;
    } else if (star != std::u16string_view::npos) {
      p = star + 1;
      n = ++mark;
    } else {
      return false;
    }
  }
  while (p < pattern.size() && pattern[p] == u'*') ++p;
  return p == pattern.size();
}

std::uint64_t FileTimeOf(const fs::path& path) {
  std::error_code ec;
  const auto written = fs::last_write_time(path, ec);
  if (ec) return 0;
  const auto system = std::chrono::file_clock::to_sys(written);
  const auto ticks =
      std::chrono::duration_cast<std::chrono::nanoseconds>(system.time_since_epoch()).count() / 100;
  constexpr std::int64_t kFrom1601 = 116444736000000000LL;  // 1601-01-01 to 1970-01-01 in 100 ns
  // 1970-01-01 becomes 116444736000000000. A time before 1601 would be negative and is returned as
  // 0, the same value as a failed read.
  const std::int64_t value = ticks + kFrom1601;
  return value < 0 ? 0 : static_cast<std::uint64_t>(value);
}

}  // namespace tessaron
