// The archive of a backup: a POSIX tar file (ustar, with a pax header where a path or a size does
// not fit), so that any tar lists and extracts it, written and read here so that every byte is
// hashed (SHA-256) on its way and every header is checked.
//
// Layout: the entries in the order written (the database first, then the files of the home's
// folders), each a 512-byte header and its data padded to 512 bytes; a path too long for the
// header's 100 bytes, or a size from 8 GiB up, comes in a pax header ('x') before it; the archive
// ends with two blocks of zeros. Only plain files are written; a folder comes with its files.
// The last entry is `manifest` (BackupManifest.h), which names every other entry with its size and
// digest and ends with the digest of its own lines.
//
// Thread safety: one object per thread.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "platform/fs/BeneathFolder.h"

namespace tessaron::setup {

// What refuses or ends a backup, a check or a restore; the text is said to the administrator.
class BackupError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// The text of an errno value.
std::string ErrnoText(int error);

// Writes an archive into `<folder>/<name>`: the bytes go into a partial file beside it, which
// Finish makes durable and renames into place; an archive not finished is removed when the writer
// goes, so a failed backup (a full disk included) leaves nothing behind.
class ArchiveWriter {
public:
    // Refused (BackupError) when something is at the name already or the file cannot be made.
    ArchiveWriter(const std::filesystem::path& folder, const std::string& name);
    ~ArchiveWriter();
    ArchiveWriter(const ArchiveWriter&) = delete;
    ArchiveWriter& operator=(const ArchiveWriter&) = delete;

    // Adds the first `size` bytes of the file at `source` under `path`; its digest. A file that
    // holds fewer bytes by then is refused.
    std::string AddFile(const std::string& path, const std::filesystem::path& source,
                        std::uint64_t size, std::int64_t modified);
    // Adds the text under `path`; its digest.
    std::string AddText(const std::string& path, const std::string& text, std::int64_t modified);
    // The end of the archive, the file synced and renamed into place.
    void Finish();
    std::uint64_t BytesWritten() const { return m_written; }
    // Called while a file is added, with the bytes of the archive written so far.
    std::function<void(std::uint64_t)> progress;

private:
    void Header(const std::string& path, std::uint64_t size, std::int64_t modified);
    void Put(const void* data, std::size_t size);
    void Pad(std::uint64_t size);
    void Flush();

    std::optional<BeneathFolder> m_folder;
    std::string m_name, m_partial;
    FileDescriptor m_file;
    std::string m_buffer;
    std::uint64_t m_written = 0;
    bool m_finished = false;
};

// One entry as it was read, its bytes hashed.
struct ArchiveEntry {
    std::string path;
    std::uint64_t size = 0;
    std::string sha256;
};

// Reads the archive through. `begin` hears each entry's path and size before its data (and may
// refuse it by throwing), `data` its bytes; the entries with their digests come back. Throws
// BackupError for an archive that is no tar file, is damaged (a header's checksum, a size, a path
// that climbs out or is absolute) or ends before its end.
std::vector<ArchiveEntry> ReadArchive(
    const std::filesystem::path& file,
    const std::function<void(const std::string& path, std::uint64_t size)>& begin,
    const std::function<void(const char* data, std::size_t size)>& data,
    const std::function<void(std::uint64_t done, std::uint64_t total)>& progress = {});

}  // namespace tessaron::setup
