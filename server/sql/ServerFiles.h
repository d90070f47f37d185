// The server's file utilities: folder removal, unique file names, UTF-16 temporary files and a
// line reader that understands UTF-16LE files with a byte-order mark.
#pragma once

#include <cstdio>
#include <filesystem>
#include <optional>
#include <string>

#include "platform/text/String.h"

namespace tessaron {
class Profile;
}  // namespace tessaron

namespace tessaron::server {

// Several kaServer nodes over one database keep Attachments, Forms and Reports (with Temp, the
// form model and the adapter key beside them) in one folder that every node mounts, the shared
// root, and each its own home beside it (the lock, sa's first password). Profile keys of section
// TessaronServer: SharedRoot, the folder (missing: the home, as for a single server), and
// NodeName, which keeps one node's staged uploads apart from another's (needed with SharedRoot).
inline constexpr const char16_t* kKeySharedRoot = u"SharedRoot";
inline constexpr const char16_t* kKeyNodeName = u"NodeName";

// Where a server keeps its files, and as which node.
struct ServerFilesPlace {
    std::filesystem::path root;  // Attachments, Forms, Reports, Temp lie here
    std::string node;            // empty: a single server (no SharedRoot)
    bool shared = false;         // the root is a SharedRoot, not the home
};

// Whether `name` may name a node: 1 to 64 of A-Z a-z 0-9 . _ -, not starting with ".".
bool IsValidNodeName(const std::string& name);

// The files' place by the profile; the home when it names no SharedRoot. Nothing, with *why,
// when the settings cannot be served: a SharedRoot that is not an absolute path, not a folder
// (a network file system not mounted: the node must not fill the empty mount point) or that lacks
// Attachments, Forms or Reports, or one without a valid NodeName.
std::optional<ServerFilesPlace> FilesPlaceOf(const Profile& profile,
                                             const std::filesystem::path& home, std::string* why);

// Folders of the server's own directly beneath Attachments, which no request reaches: the
// sessions' uploads waiting for their transaction's commit, and the task folders that were found
// in place when their task was created and were set aside.
// With a node name, each node stages beneath a folder of its own, .staging/<node>, which only that
// node's start clears.
inline constexpr char kStagingFolderName[] = ".staging";
inline constexpr char kSetAsideFolderName[] = ".set-aside";
// Whether `name` (one part beneath Attachments) is one of them.
inline bool IsServerOwnedAttachmentsFolder(const std::string& name) {
    return name == kStagingFolderName || name == kSetAsideFolderName;
}

// Removes every file and sub-folder below `path`, then the folder. Sub-folders whose names begin
// with "." are kept with their contents (and so are the folders above them). A symbolic link is
// removed as a link, never followed. Failures are skipped silently. The current directory of
// the process does not change.
void RemoveFolder(const CString& path);
void RemoveFile(const CString& fileName);

// 32 upper-case hexadecimal digits of a fresh random GUID, ".", the extension.
CString UniqueFileName(const CString& extension);

// Writes FF FE and the text as UTF-16LE into a new file of `tempFolder` (created when missing);
// returns its path ("folder/name") and name. Throws CBPException kErrFileWrite when the file cannot
// be created or written.
void SaveTextToTempFile(const CString& tempFolder, const CString& text, const CString& extension,
                        CString& path, CString& name);

// A read-only text file: UTF-16LE when it begins with FF FE, else UTF-8 text.
class CUnicodeStdioFile {
public:
    enum OpenFlags { modeRead = 0, typeText = 0x4000 };

    CUnicodeStdioFile() = default;
    virtual ~CUnicodeStdioFile();
    CUnicodeStdioFile(const CUnicodeStdioFile&) = delete;
    CUnicodeStdioFile& operator=(const CUnicodeStdioFile&) = delete;

    // FALSE when the file cannot be opened; *errorNumber then holds errno.
    virtual BOOL Open(const CString& fileName, unsigned flags = modeRead,
                      int* errorNumber = nullptr);
    // One line without its line feed; FALSE at the end of the file. A read error throws
    // std::system_error with the file name.
    virtual BOOL ReadString(CString& line);
    void Close();
    BOOL IsWide() const { return m_bWide; }

private:
    std::FILE* m_file = nullptr;
    CString m_name;
    BOOL m_bWide = FALSE;
};

}  // namespace tessaron::server
