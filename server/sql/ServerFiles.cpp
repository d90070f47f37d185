/*
 * Settles which folder a server works in and does the plain file work there: emptying folder
 * trees, making unique names, writing UTF-16 temporary files and reading text line by line.
 * FilesPlaceOf checks the profile's settings in a fixed order and stops at the first it cannot
 * serve. SaveTextToTempFile names its file through UniqueFileName and begins it with the two bytes
 * by which CUnicodeStdioFile::Open later picks the wide branch of ReadString. Removal swallows its
 * errors, while writing and reading throw theirs.
 */
#include "server/sql/ServerFiles.h"

#include <cerrno>
#include <filesystem>
#include <random>
#include <system_error>

#include "foundation/records/BPException.h"
#include "platform/config/Profile.h"

namespace tessaron::server {

namespace fs = std::filesystem;

namespace {

// Empties `dir` depth first; returns true when everything in it is gone.
bool EmptyFolder(const fs::path& dir) {
    std::error_code ec;
    // One kept or stubborn entry makes this false at every level above, so no parent of it is
    // removed; its siblings are still tried.
    bool all = true;
    fs::directory_iterator it(dir, ec), end;
    if (ec) return false;
    for (; it != end; it.increment(ec)) {
        const fs::path p = it->path();
        std::error_code sec;
        // Asked before is_directory, which follows links: a link to a folder would otherwise be
        // descended into and its target emptied.
        const bool link = it->is_symlink(sec);
        if (!link && it->is_directory(sec)) {
            if (p.filename().string().rfind('.', 0) == 0) {
                all = false;  // kept with its contents
                continue;
            }
            if (!EmptyFolder(p) || !fs::remove(p, sec)) all = false;
        } else if (!fs::remove(p, sec)) {
            all = false;
        }
    }
    // A failed increment turns the iterator into the end iterator, so only ec tells a broken-off
    // scan from a finished one.
    return all && !ec;
}

}  // namespace

bool IsValidNodeName(const std::string& name) {
    // Refusing a leading dot also rules out "." and "..", and no separator passes the loop below,
    // so the name stays a single path part.
    if (name.empty() || name.size() > 64 || name[0] == '.') return false;
    for (const char c : name) {
        const bool ok = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') ||
                        (c >= '0' && c <= '9') || c == '.' || c == '_' || c == '-';
        if (!ok) return false;
    }
    return true;
}

std::optional<ServerFilesPlace> FilesPlaceOf(const Profile& profile, const fs::path& home,
                                             std::string* why) {
    const std::string section = "[TessaronServer] of " + profile.Path().ToUtf8();
    const std::string root = profile.GetString(u"TessaronServer", kKeySharedRoot).Trim().ToUtf8();
    const std::string node = profile.GetString(u"TessaronServer", kKeyNodeName).Trim().ToUtf8();
    const auto refuse = [&](const std::string& text) -> std::optional<ServerFilesPlace> {
        if (why != nullptr) *why = text;
        return std::nullopt;
    };
    // Checked before the root, so a malformed NodeName is refused even where no SharedRoot is set.
    if (!node.empty() && !IsValidNodeName(node))
        return refuse("NodeName " + node + " in " + section +
                      " is no node name (1 to 64 of A-Z a-z 0-9 . _ -, not starting with \".\")");
    if (root.empty()) return ServerFilesPlace{home, node, false};
    fs::path shared = fs::path(root).lexically_normal();
    // "/srv/shared/" names the folder the paths on the wire are built from: no empty last part.
    if (!shared.has_filename() && shared.has_parent_path() && shared != shared.root_path())
        shared = shared.parent_path();
    if (!shared.is_absolute())
        return refuse("SharedRoot " + root + " in " + section + " is not an absolute path");
    if (node.empty())
        return refuse("SharedRoot in " + section +
                      " needs NodeName, a name of this node that no other node has");
    std::error_code ec;
    if (!fs::is_directory(shared, ec))
        return refuse("the shared root " + root + " (SharedRoot in " + section +
                      ") is no folder: is its file system mounted?");
    // An empty mount point passes the check above, being a folder; the missing sub-folders give it
    // away.
    for (const char* folder : {"Attachments", "Forms", "Reports"}) {
        if (!fs::is_directory(shared / folder, ec))
            return refuse("the shared root " + root + " lacks the folder " + folder +
                          ": is its file system mounted? (tessaron-setup --node makes it)");
    }
    return ServerFilesPlace{shared, node, true};
}

void RemoveFolder(const CString& path) {
    const fs::path dir(path.ToUtf8());
    std::error_code ec;
    // EmptyFolder tests only the entries it finds, not the folder it is given, so a link at the
    // top has to be caught here.
    if (fs::is_symlink(dir, ec)) {
        fs::remove(dir, ec);
        return;
    }
    if (EmptyFolder(dir)) fs::remove(dir, ec);
}

void RemoveFile(const CString& fileName) {
    std::error_code ec;
    fs::remove(fs::path(fileName.ToUtf8()), ec);
}

CString UniqueFileName(const CString& extension) {
    std::random_device rd;
    const DWORD d1 = rd();
    // d3 keeps 12 random bits below the version digit: 0x0ABC becomes 0x4ABC.
    const unsigned d2 = rd() & 0xFFFF, d3 = (rd() & 0x0FFF) | 0x4000;  // a version-4 GUID
    unsigned b[8];
    for (unsigned& x : b) x = rd() & 0xFF;
    // The top two bits become 10, the GUID variant: 0xFF becomes 0xBF.
    b[0] = (b[0] & 0x3F) | 0x80;
    return FormatString(CString(u"%08lX%04X%04X%02X%02X%02X%02X%02X%02X%02X%02X.%s"), d1, d2, d3,
                        b[0], b[1], b[2], b[3], b[4], b[5], b[6], b[7], extension);
}

void SaveTextToTempFile(const CString& tempFolder, const CString& text, const CString& extension,
                        CString& path, CString& name) {
    name = UniqueFileName(extension);
    path = tempFolder + u"/" + name;
    std::error_code ec;
    // The error is left unread: when the folder could not be made, fopen below fails and reports
    // it.
    fs::create_directories(fs::path(tempFolder.ToUtf8()), ec);
    std::FILE* f = std::fopen(path.ToUtf8().c_str(), "wb");
    if (!f) throw CBPException::FromFileError(name, errno, TRUE);
    std::string bytes = "\xFF\xFE";
    bytes.reserve(2 + static_cast<size_t>(text.GetLength()) * 2);
    for (char16_t c : text.View()) {
        // Low byte first, one UTF-16 unit at a time, so U+4E2D is written as 2D 4E and a surrogate
        // pair as its two units.
        bytes += static_cast<char>(c & 0xFF);
        bytes += static_cast<char>(c >> 8);
    }
    const bool ok = std::fwrite(bytes.data(), 1, bytes.size(), f) == bytes.size();
    // Saved before fclose can overwrite it. The close comes first in the condition below, so the
    // file is closed after a failed write too, and buffered bytes that fail only on closing are
    // still reported.
    const int err = errno;
    if (std::fclose(f) != 0 || !ok) throw CBPException::FromFileError(name, ok ? errno : err, TRUE);
}

CUnicodeStdioFile::~CUnicodeStdioFile() {
    Close();
}

void CUnicodeStdioFile::Close() {
    if (m_file) std::fclose(m_file);
    m_file = nullptr;
}

BOOL CUnicodeStdioFile::Open(const CString& fileName, unsigned, int* errorNumber) {
    Close();
    m_file = std::fopen(fileName.ToUtf8().c_str(), "rb");
    if (!m_file) {
        if (errorNumber) *errorNumber = errno;
        return FALSE;
    }
    m_name = fileName;
    unsigned char bom[2];
    // A file shorter than two bytes counts as narrow. A wide file stays positioned behind its
    // mark; a narrow one is rewound so that its first bytes are read as text.
    m_bWide = std::fread(bom, 1, 2, m_file) == 2 && bom[0] == 0xFF && bom[1] == 0xFE;
    if (!m_bWide) std::fseek(m_file, 0, SEEK_SET);
    return TRUE;
}

BOOL CUnicodeStdioFile::ReadString(CString& line) {
    line.Empty();
    if (!m_file) return FALSE;
    bool any = false;
    if (m_bWide) {
        std::u16string text;
        int lo;
        while ((lo = std::fgetc(m_file)) != EOF) {
            int hi = std::fgetc(m_file);
            if (hi == EOF) break;  // a lone last byte is dropped
            // Set before the line feed is looked at, so an empty line returns TRUE and differs
            // from the end of the file. A carriage return stays in a wide line.
            any = true;
            char16_t c = static_cast<char16_t>(lo | (hi << 8));
            if (c == u'\n') break;
            text += c;
        }
        line = CString(text);
    } else {
        std::string text;
        int c;
        while ((c = std::fgetc(m_file)) != EOF) {
            any = true;
            if (c == '\n') break;
            text += static_cast<char>(c);
        }
        if (!text.empty() && text.back() == '\r') text.pop_back();  // text mode reads CR LF as LF
        line = CString::FromUtf8(text);
    }
    // fgetc answers EOF for an error as well as for the end of the file; only ferror tells them
    // apart.
    if (std::ferror(m_file)) {
        const int err = errno;
        std::clearerr(m_file);
        throw std::system_error(err, std::generic_category(), m_name.ToUtf8());
    }
    return any ? TRUE : FALSE;
}

}  // namespace tessaron::server
