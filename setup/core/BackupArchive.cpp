/*
 * Writes and reads the backup archive, a tar file with pax headers for long paths and big sizes.
 * ArchiveWriter collects its output in one buffer and writes it to a hidden partial file; entries
 * are added one after another, and only Finish gives the file its final name, while a writer
 * destroyed before that removes the partial. ReadArchive walks the same layout from front to back,
 * checks each header, hands the contents to the caller's callbacks and returns the path, size and
 * SHA-256 digest of every entry. Both sides report failure by throwing BackupError.
 */
#include "setup/core/BackupArchive.h"

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdio>
#include <cstring>

#include "platform/auth/Digest.h"
#include "platform/fs/FileMode.h"

namespace tessaron::setup {
namespace {

namespace fs = std::filesystem;

// Headers, contents and the end mark are all laid out in units of this size, so a header starts at
// a multiple of 512.
constexpr std::size_t kBlock = 512;
// 1 MiB: both the most the writer holds before it flushes and the chunk in which files are read.
constexpr std::size_t kBufferBytes = 1 << 20;
// The largest size the header's 11 octal digits hold.
constexpr std::uint64_t kMaxHeaderSize = 077777777777ull;

using Block = std::array<char, kBlock>;

// With width 8 the value 0640 becomes "0000640" and a NUL.
void Octal(char* field, std::size_t width, std::uint64_t value) {
    // width - 1 digits and a NUL.
    std::snprintf(field, width, "%0*llo", static_cast<int>(width - 1),
                  static_cast<unsigned long long>(value));
}

// The checksum covers the header with its own field (bytes 148 to 155) counted as spaces, so
// writer and reader get the same sum whether or not that field is filled in. Bytes are added as
// unsigned, else a path with bytes above 127 would give another sum.
unsigned HeaderSum(const Block& block) {
    unsigned sum = 0;
    for (std::size_t i = 0; i < kBlock; ++i)
        sum += (i >= 148 && i < 156) ? ' ' : static_cast<unsigned char>(block[i]);
    return sum;
}

Block MakeHeader(const std::string& name, std::uint64_t size, std::int64_t modified, char type) {
    Block block{};
    std::memcpy(block.data(), name.data(), std::min<std::size_t>(name.size(), 100));
    // The fields from here are mode, owner, group, size and time, at the offsets the ustar format
    // fixes. A size too large for its field is capped here, and Header puts the real one in a pax
    // record; a time before 1970 becomes 0.
    Octal(&block[100], 8, 0640);
    Octal(&block[108], 8, 0);
    Octal(&block[116], 8, 0);
    Octal(&block[124], 12, std::min(size, kMaxHeaderSize));
    Octal(&block[136], 12, static_cast<std::uint64_t>(std::max<std::int64_t>(modified, 0)));
    block[156] = type;
    std::memcpy(&block[257], "ustar", 6);
    std::memcpy(&block[263], "00", 2);
    // This must come last, since any byte changed afterwards makes the sum wrong. Six digits are
    // enough: 512 bytes of 255 add up to 130560, octal 377000. snprintf puts the NUL at byte 154,
    // and the space after it completes the field.
    std::snprintf(&block[148], 8, "%06o", HeaderSum(block));
    block[155] = ' ';
    return block;
}

// One pax record, "LEN key=value\n", LEN counting the whole record.
std::string PaxRecord(const std::string& key, const std::string& value) {
    const std::size_t body = key.size() + value.size() + 3;  // ' ', '=', '\n'
    // The length counts its own digits, so it is searched for upwards. For the key "size" and the
    // value 8589934592 the body is 17: 18 fails as 2 + 17 is 19, and 19 fits, giving "19
    // size=8589934592" and a line end.
    std::size_t length = body + 1;
    while (std::to_string(length).size() + body != length) ++length;
    return std::to_string(length) + " " + key + "=" + value + "\n";
}

// Takes leading spaces, then octal digits, then nothing but spaces and NULs. A field without a
// digit, with other bytes, or with a value beyond 64 bits gives nullopt, so a blank field is not
// mistaken for 0.
std::optional<std::uint64_t> ParseOctal(const char* field, std::size_t width) {
    std::uint64_t value = 0;
    std::size_t i = 0;
    while (i < width && field[i] == ' ') ++i;
    bool digits = false;
    for (; i < width && field[i] >= '0' && field[i] <= '7'; ++i) {
        if (value > (~std::uint64_t{0} >> 3)) return std::nullopt;
        value = value * 8 + static_cast<unsigned>(field[i] - '0');
        digits = true;
    }
    for (; i < width; ++i)
        if (field[i] != ' ' && field[i] != '\0') return std::nullopt;
    if (!digits) return std::nullopt;
    return value;
}

// A field filled to its last byte has no NUL, so the length is bounded by the width.
std::string FieldText(const char* field, std::size_t width) {
    return std::string(field, strnlen(field, width));
}

// The path of an entry as it may be restored: relative, normal, not climbing out.
std::string CheckedPath(const std::string& path) {
    // A path that normalizing would alter is refused rather than rewritten, so the name the caller
    // gets is exactly the one in the archive.
    int error = 0;
    const std::optional<std::string> normal = NormalRelativePath(path, &error);
    if (path.empty() || path.front() == '/' || !normal || *normal != path)
        throw BackupError("the archive names a path that cannot be restored: " + path);
    return path;
}

}  // namespace

std::string ErrnoText(int error) {
    return std::strerror(error);
}

ArchiveWriter::ArchiveWriter(const fs::path& folder, const std::string& name)
    : m_name(name), m_partial("." + name + ".partial") {
    int error = 0;
    m_folder = BeneathFolder::Open(folder, &error);
    if (!m_folder) throw BackupError("cannot open " + folder.string() + ": " + ErrnoText(error));
    // An existing file of the final name is refused before the partial is opened, so nothing is
    // written in that case.
    if (m_folder->OpenFor(m_name, FileUse::kStatus, OpenWait::kNonBlocking, &error).Valid())
        throw BackupError((folder / name).string() + " is there already");
    m_file = m_folder->OpenFor(m_partial, FileUse::kWriteTruncated, OpenWait::kNonBlocking, &error);
    // The archive holds the database: its owner's alone, whatever the umask.
    if (!m_file.Valid() || !SetOwnerAndMode(folder / m_partial, FileOwner{.mode = 0600}, &error))
        throw BackupError("cannot write " + (folder / m_partial).string() + ": " +
                          ErrnoText(error));
    m_buffer.reserve(kBufferBytes);
}

// The partial is closed and removed unless Finish ran to its end. A failure to remove it is
// ignored, as a destructor must not throw.
ArchiveWriter::~ArchiveWriter() {
    if (m_finished) return;
    m_file = FileDescriptor();
    int error = 0;
    m_folder->RemoveFile(m_partial, &error);
}

void ArchiveWriter::Flush() {
    if (m_buffer.empty()) return;
    int error = 0;
    if (!WriteAllAtEnd(m_file, m_buffer.data(), m_buffer.size(), &error))
        throw BackupError("cannot write the archive: " + ErrnoText(error));
    // Progress counts bytes written to the file, headers and padding included, not those still
    // waiting in the buffer.
    m_written += m_buffer.size();
    m_buffer.clear();
    if (progress) progress(m_written);
}

void ArchiveWriter::Put(const void* data, std::size_t size) {
    const char* bytes = static_cast<const char*>(data);
    while (size > 0) {
        // There is always room here, because the buffer is flushed as soon as it is full. Larger
        // data is split over several rounds.
        const std::size_t room = kBufferBytes - m_buffer.size();
        const std::size_t n = std::min(room, size);
        m_buffer.append(bytes, n);
        bytes += n;
        size -= n;
        if (m_buffer.size() == kBufferBytes) Flush();
    }
}

void ArchiveWriter::Pad(std::uint64_t size) {
    static const Block kZeros{};
    // 1000 bytes leave a rest of 488 and get 24 zeros; 1024 bytes get none.
    if (const std::size_t rest = size % kBlock; rest != 0) Put(kZeros.data(), kBlock - rest);
}

void ArchiveWriter::Header(const std::string& path, std::uint64_t size, std::int64_t modified) {
    std::string pax;
    // The name field holds 100 bytes, but a path of 100 already goes into a pax record, so the
    // name in the header always ends in a NUL.
    if (path.size() > 99) pax += PaxRecord("path", path);
    if (size > kMaxHeaderSize) pax += PaxRecord("size", std::to_string(size));
    if (!pax.empty()) {
        // The pax records are an entry of their own, of type 'x', and must stand directly before
        // the header they describe.
        const Block head = MakeHeader("PaxHeader", pax.size(), modified, 'x');
        Put(head.data(), kBlock);
        Put(pax.data(), pax.size());
        Pad(pax.size());
    }
    // A path cut short in the header is for tars that do not read pax headers; ours reads the
    // whole one.
    const Block head = MakeHeader(path.substr(0, 99), size, modified, '0');
    Put(head.data(), kBlock);
}

std::string ArchiveWriter::AddFile(const std::string& path, const fs::path& source,
                                   std::uint64_t size, std::int64_t modified) {
    int error = 0;
    const std::optional<BeneathFolder> folder = BeneathFolder::Open(source.parent_path(), &error);
    const FileDescriptor in = folder ? folder->OpenFor(source.filename().string(), FileUse::kRead,
                                                       OpenWait::kNonBlocking, &error)
                                     : FileDescriptor();
    if (!in.Valid()) throw BackupError("cannot read " + source.string() + ": " + ErrnoText(error));
    // The header with the size goes out before the contents, so exactly that many bytes must
    // follow. A file that has grown is copied only up to `size`; one that ends early is an error,
    // since the next header would otherwise be in the wrong place.
    Header(path, size, modified);
    Sha256 sha;
    std::vector<char> chunk(kBufferBytes);
    for (std::uint64_t at = 0; at < size;) {
        const std::size_t want =
            static_cast<std::size_t>(std::min<std::uint64_t>(chunk.size(), size - at));
        const std::optional<std::size_t> got = ReadAt(in, at, chunk.data(), want, &error);
        if (!got) throw BackupError("cannot read " + source.string() + ": " + ErrnoText(error));
        if (*got == 0) throw BackupError(source.string() + " became shorter while it was copied");
        // The digest is taken from the very bytes put into the archive, not from a second reading
        // of the file.
        sha.Update(chunk.data(), *got);
        Put(chunk.data(), *got);
        at += *got;
    }
    Pad(size);
    return sha.HexDigest();
}

std::string ArchiveWriter::AddText(const std::string& path, const std::string& text,
                                   std::int64_t modified) {
    Header(path, text.size(), modified);
    Put(text.data(), text.size());
    Pad(text.size());
    Sha256 sha;
    sha.Update(text);
    return sha.HexDigest();
}

void ArchiveWriter::Finish() {
    static const Block kZeros{};
    // Two blocks of zeros mark the end of a tar file, and ReadArchive insists on both.
    Put(kZeros.data(), kBlock);
    Put(kZeros.data(), kBlock);
    Flush();
    int error = 0;
    // The data reaches the disk before the rename, and the folder is synced after it, so a crash
    // does not leave the final name on a half-written archive.
    if (!SyncFileData(m_file, &error))
        throw BackupError("cannot write the archive to the disk: " + ErrnoText(error));
    m_file = FileDescriptor();
    if (!m_folder->Move(m_partial, m_name, &error) || !m_folder->SyncFolder("", &error))
        throw BackupError("cannot put the archive in place: " + ErrnoText(error));
    m_finished = true;
}

// For each entry `begin` is called once, then `data` with its bytes in order, not at all for an
// empty one. Damage further on is found only after earlier entries were handed out, so the caller
// can rely on the contents only once this returns. The digests are computed here but compared with
// nothing; that is left to the caller.
std::vector<ArchiveEntry> ReadArchive(
    const fs::path& file,
    const std::function<void(const std::string& path, std::uint64_t size)>& begin,
    const std::function<void(const char* data, std::size_t size)>& data,
    const std::function<void(std::uint64_t done, std::uint64_t total)>& progress) {
    int error = 0;
    const std::optional<BeneathFolder> folder =
        BeneathFolder::Open(file.has_parent_path() ? file.parent_path() : fs::path("."), &error);
    const FileDescriptor in = folder ? folder->OpenFor(file.filename().string(), FileUse::kRead,
                                                       OpenWait::kNonBlocking, &error)
                                     : FileDescriptor();
    if (!in.Valid()) throw BackupError("cannot read " + file.string() + ": " + ErrnoText(error));
    const std::optional<FileStatus> status = StatusOf(in, &error);
    if (!status || !status->regular) throw BackupError(file.string() + " is no archive file");
    const std::uint64_t total = status->size;

    std::uint64_t at = 0;
    // Reads exactly `size` bytes and moves `at` past them; anything less counts as an archive cut
    // short. All reading goes through here, so `at` is always the position of the next byte.
    const auto read = [&](void* buffer, std::size_t size) {
        const std::optional<std::size_t> got = ReadAt(in, at, buffer, size, &error);
        if (!got) throw BackupError("cannot read " + file.string() + ": " + ErrnoText(error));
        if (*got != size)
            throw BackupError("the archive ends too soon (cut short?) at byte " +
                              std::to_string(at + *got));
        at += size;
    };
    const auto readBlock = [&](Block& block) { read(block.data(), kBlock); };

    std::vector<ArchiveEntry> entries;
    std::vector<char> chunk(kBufferBytes);
    // Values from a pax header wait here for the entry that follows it.
    std::optional<std::string> paxPath;
    std::optional<std::uint64_t> paxSize;
    for (;;) {
        Block head;
        readBlock(head);
        if (std::all_of(head.begin(), head.end(), [](char c) { return c == '\0'; })) {
            // The end: a second block of zeros, and nothing but zeros after it.
            readBlock(head);
            // Tars may fill the file up with more zeros, which is accepted. `rest` moves in step
            // with `at`, which `read` advances.
            for (std::uint64_t rest = at; rest < total;) {
                const std::size_t n =
                    static_cast<std::size_t>(std::min<std::uint64_t>(chunk.size(), total - rest));
                read(chunk.data(), n);
                if (std::any_of(chunk.begin(), chunk.begin() + static_cast<long>(n),
                                [](char c) { return c != '\0'; }))
                    throw BackupError("the archive holds bytes after its end");
                rest += n;
            }
            // `head` now holds the second block. Pax values still waiting mean that the entry they
            // belong to is missing.
            if (std::any_of(head.begin(), head.end(), [](char c) { return c != '\0'; }) ||
                paxPath || paxSize)
                throw BackupError("the archive's end is damaged");
            return entries;
        }
        const std::optional<std::uint64_t> sum = ParseOctal(&head[148], 8);
        if (!sum || *sum != HeaderSum(head))
            throw BackupError("the archive is damaged: a header's checksum is wrong at byte " +
                              std::to_string(at - kBlock));
        if (std::memcmp(&head[257], "ustar", 5) != 0)
            throw BackupError("the archive is no tar file of a backup");
        std::optional<std::uint64_t> size = ParseOctal(&head[124], 12);
        if (!size) throw BackupError("the archive is damaged: a size cannot be read");
        const char type = head[156];
        if (type == 'x') {
            // Checked before the string is made, so a damaged size cannot ask for a huge amount of
            // memory.
            if (*size > (1u << 20)) throw BackupError("the archive's pax header is too long");
            std::string pax(static_cast<std::size_t>(*size), '\0');
            read(pax.data(), pax.size());
            if (const std::size_t rest = pax.size() % kBlock; rest != 0) {
                Block pad;
                read(pad.data(), kBlock - rest);
            }
            for (std::size_t p = 0; p < pax.size();) {
                const std::size_t space = pax.find(' ', p);
                // The length counts from `p` over the whole record. In "19 size=8589934592" and
                // its line end the space is at 2, so the record is the 15 characters from 3 on,
                // without length, space and line end. Without a space the length is 0 and the
                // record is refused.
                const std::size_t length =
                    space == std::string::npos ? 0 : std::strtoull(pax.c_str() + p, nullptr, 10);
                if (length == 0 || p + length > pax.size() || pax[p + length - 1] != '\n')
                    throw BackupError("the archive's pax header is damaged");
                const std::string record = pax.substr(space + 1, p + length - space - 2);
                const std::size_t eq = record.find('=');
                if (eq == std::string::npos)
                    throw BackupError("the archive's pax header is damaged");
                const std::string key = record.substr(0, eq), value = record.substr(eq + 1);
                // Records with other keys are passed over, and a later one of the same key
                // replaces the earlier.
                if (key == "path") paxPath = value;
                if (key == "size") {
                    if (value.empty() || value.find_first_not_of("0123456789") != std::string::npos)
                        throw BackupError("the archive's pax header is damaged");
                    paxSize = std::stoull(value);
                }
                p += length;
            }
            continue;
        }
        // A NUL is how older tars mark a plain file. Links, folders and devices are refused.
        if (type != '0' && type != '\0')
            throw BackupError("the archive holds an entry that is no plain file");
        // A pax path wins; else the ustar prefix, if there is one, is joined to the name with a
        // slash.
        std::string path = paxPath ? *paxPath
                           : FieldText(&head[345], 155).empty()
                               ? FieldText(head.data(), 100)
                               : FieldText(&head[345], 155) + "/" + FieldText(head.data(), 100);
        // The pax size replaces the header's, which may be capped. Both values are then cleared,
        // as they hold for one entry only.
        if (paxSize) size = paxSize;
        paxPath.reset();
        paxSize.reset();
        CheckedPath(path);
        // Found before `begin` is called, so no entry is started whose contents cannot all be
        // there. The inner min keeps the subtraction from wrapping below zero.
        if (*size > total - std::min(total, at))
            throw BackupError("the archive ends too soon (cut short?) in " + path);
        if (begin) begin(path, *size);
        Sha256 sha;
        for (std::uint64_t done = 0; done < *size;) {
            const std::size_t n =
                static_cast<std::size_t>(std::min<std::uint64_t>(chunk.size(), *size - done));
            read(chunk.data(), n);
            sha.Update(chunk.data(), n);
            if (data) data(chunk.data(), n);
            done += n;
            if (progress) progress(at, total);
        }
        if (const std::size_t rest = *size % kBlock; rest != 0) {
            Block pad;
            read(pad.data(), kBlock - rest);
        }
        entries.push_back({std::move(path), *size, sha.HexDigest()});
    }
}

}  // namespace tessaron::setup
