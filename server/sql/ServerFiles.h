// The server's file utilities: folder removal, unique file names, UTF-16 temporary files and a
// line reader that understands UTF-16LE files with a byte-order mark.
#pragma once

#include <cstdio>
#include <string>

#include "platform/text/String.h"

namespace tessaron::server {

// Folders of the server's own directly beneath Attachments, which no request reaches: the
// sessions' uploads waiting for their transaction's commit, and the task folders that were found
// in place when their task was created and were set aside.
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
