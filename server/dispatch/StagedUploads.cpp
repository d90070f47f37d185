#include "server/dispatch/StagedUploads.h"

#include <cerrno>
#include <system_error>
#include <thread>
#include <utility>

#include "platform/fs/BeneathFolder.h"
#include "platform/log/EventLog.h"
#include "server/dispatch/FileRequests.h"
#include "server/sql/ServerFiles.h"

namespace tessaron::server {

namespace {

namespace fs = std::filesystem;

std::optional<BeneathFolder> OpenAttachments(const fs::path& home, int* error) {
    return BeneathFolder::Open(home / "Attachments", error);
}

std::string ParentPath(const std::string& path) {
    const std::size_t cut = path.rfind('/');
    return cut == std::string::npos ? std::string() : path.substr(0, cut);
}

// How much of a staged file is handed to the disk at a time while it is uploaded.
constexpr std::uint64_t kWriteBehind = 1u << 20;

CBPException NotStorable(const CString& name, int error) {
    return CBPException(kErrUploadNotStorable, name, static_cast<DWORD>(FileCauseOfErrno(error)));
}

// Whether the place of `target` can take a file: its folder is one or can be made (its own
// folder is), and nothing but a plain file stands at its name. The error that refuses it, or 0.
int PlaceError(const BeneathFolder& attachments, const std::string& target) {
    int error = 0;
    const std::string parent = ParentPath(target);
    FileDescriptor folder =
        attachments.OpenFor(parent, FileUse::kStatus, OpenWait::kMayBlock, &error);
    if (!folder.Valid()) {
        if (error != ENOENT) return error;
        // Only the last level is made, as a direct upload makes it.
        folder =
            attachments.OpenFor(ParentPath(parent), FileUse::kStatus, OpenWait::kMayBlock, &error);
        const std::optional<FileStatus> above =
            folder.Valid() ? StatusOf(folder, &error) : std::nullopt;
        if (!above) return error;
        return above->regular ? ENOTDIR : 0;
    }
    const std::optional<FileStatus> status = StatusOf(folder, &error);
    if (!status) return error;
    if (status->regular) return ENOTDIR;
    const FileDescriptor there =
        attachments.OpenFor(target, FileUse::kStatus, OpenWait::kMayBlock, &error);
    if (!there.Valid()) return error == ENOENT ? 0 : error;
    const std::optional<FileStatus> taken = StatusOf(there, &error);
    if (!taken) return error;
    return taken->regular ? 0 : EISDIR;
}

}  // namespace

void RemoveLeftStaging(const fs::path& home, const std::string& node) {
    int error = 0;
    const std::optional<BeneathFolder> attachments = OpenAttachments(home, &error);
    if (attachments)
        attachments->RemoveTree(
            node.empty() ? std::string(kStagingFolderName) : kStagingFolderName + ("/" + node),
            &error);
}

StagedUploads::StagedUploads(fs::path home, std::uint64_t session, const std::string& node)
    : m_home(std::move(home)),
      m_folder(std::string(kStagingFolderName) + (node.empty() ? "" : "/" + node) + "/" +
               std::to_string(session)) {}

StagedUploads::~StagedUploads() {
    Drop();
}

std::string StagedUploads::StagedPath(const std::string& target) const {
    return m_folder + "/" + target;
}

const BeneathFolder* StagedUploads::Attachments(int* error) {
    if (!m_attachments) m_attachments = OpenAttachments(m_home, error);
    return m_attachments ? &*m_attachments : nullptr;
}

StagedUploads::File* StagedUploads::Find(const std::string& target) {
    for (File& file : m_files)
        if (file.target == target) return &file;
    return nullptr;
}

void StagedUploads::Forget(const std::string& target) {
    std::erase_if(m_files, [&](const File& file) { return file.target == target; });
}

void StagedUploads::Fail(const CString& name, int error) {
    throw CBPException::FromFileError(name, FileCauseOfErrno(error), TRUE);
}

void StagedUploads::TooLarge(const CString& name, std::uint64_t limit) {
    throw CBPException(kErrUploadTooLarge, name, static_cast<DWORD>(limit));
}

void StagedUploads::MakeStagingFolders(const std::string& stagedPath, const CString& name) {
    const std::string folder = ParentPath(stagedPath);
    if (m_made.count(folder)) return;
    int error = 0;
    const BeneathFolder* attachments = Attachments(&error);
    if (!attachments) Fail(name, error);
    std::string path;
    for (std::size_t at = 0; at <= folder.size();) {
        std::size_t end = folder.find('/', at);
        if (end == std::string::npos) end = folder.size();
        path = folder.substr(0, end);
        if (!m_made.count(path)) {
            if (!attachments->MakeFolder(path, &error)) Fail(name, error);
            m_made.insert(path);
        }
        at = end + 1;
    }
}

void StagedUploads::Write(const std::string& target, LONG chunk, const BYTE* data, std::size_t size,
                          std::uint64_t limit, const CString& name) {
    const std::string staged = StagedPath(target);
    File* file = Find(target);
    int error = 0;
    const BeneathFolder* attachments = Attachments(&error);
    if (!attachments) Fail(name, error);
    // A direct upload makes only the last level of its folder: the level above must be there.
    if (file == nullptr && !attachments
                                ->OpenFor(ParentPath(ParentPath(target)), FileUse::kStatus,
                                          OpenWait::kMayBlock, &error)
                                .Valid())
        Fail(name, error);
    MakeStagingFolders(staged, name);

    std::uint64_t written = 0;  // what the staged file holds before the chunk
    FileDescriptor out;
    if (chunk == 0 || file == nullptr) {
        // The transaction's first chunk of a file that is stored already appends to that.
        if (size > limit) TooLarge(name, limit);
        const std::vector<BYTE> stored =
            chunk == 0 ? std::vector<BYTE>() : ReadStored(*attachments, target, name, size, limit);
        out =
            attachments->OpenFor(staged, FileUse::kWriteTruncated, OpenWait::kNonBlocking, &error);
        if (out.Valid() && !WriteAllAtEnd(out, stored.data(), stored.size(), &error))
            out = FileDescriptor();
        written = stored.size();
    } else {
        out = attachments->OpenFor(staged, FileUse::kWrite, OpenWait::kNonBlocking, &error);
        const std::optional<FileStatus> status = out.Valid() ? StatusOf(out, &error) : std::nullopt;
        if (!status) Fail(name, error);
        if (status->size + size > limit) TooLarge(name, limit);
        written = status->size;
    }
    if (!out.Valid()) Fail(name, error);
    if (file == nullptr) m_files.push_back({target, name});
    m_journal.push_back({target, chunk == 0 || file == nullptr ? kRemove : written});
    if (!WriteAllAtEnd(out, data, size, &error)) Fail(name, error);
    // The disk takes the file while the rest of it comes, a stretch at a time, so that the sync
    // at the commit has little left to wait for.
    const std::uint64_t from = written / kWriteBehind * kWriteBehind;
    const std::uint64_t to = (written + size) / kWriteBehind * kWriteBehind;
    if (to > from) StartWriteBack(out, from, to - from);
}

std::vector<BYTE> StagedUploads::ReadStored(const BeneathFolder& attachments,
                                            const std::string& target, const CString& name,
                                            std::size_t adding, std::uint64_t limit) {
    int error = 0;
    const FileDescriptor in =
        attachments.OpenFor(target, FileUse::kRead, OpenWait::kNonBlocking, &error);
    if (!in.Valid()) {
        if (error != ENOENT) Fail(name, error);
        return {};
    }
    const std::optional<FileStatus> status = StatusOf(in, &error);
    if (!status || !status->regular) Fail(name, status ? EACCES : error);
    if (status->size + adding > limit) TooLarge(name, limit);
    std::vector<BYTE> stored(status->size);
    const std::optional<std::size_t> got = ReadAt(in, 0, stored.data(), stored.size(), &error);
    if (!got) Fail(name, error);
    stored.resize(*got);
    return stored;
}

void StagedUploads::RollbackTo(std::size_t mark) {
    int error = 0;
    const BeneathFolder* attachments = Attachments(&error);
    while (m_journal.size() > mark) {
        const Undo undo = std::move(m_journal.back());
        m_journal.pop_back();
        const std::string staged = StagedPath(undo.target);
        if (undo.sizeBefore == kRemove) {
            if (attachments) attachments->RemoveFile(staged, &error);
            Forget(undo.target);
            continue;
        }
        const FileDescriptor file =
            attachments
                ? attachments->OpenFor(staged, FileUse::kWrite, OpenWait::kNonBlocking, &error)
                : FileDescriptor();
        // A file that cannot be cut back is not published half done: it goes.
        if (!file.Valid() || !TruncateFile(file, undo.sizeBefore, &error)) {
            if (attachments) attachments->RemoveFile(staged, &error);
            Forget(undo.target);
        }
    }
}

void StagedUploads::Drop() {
    JoinSync();
    m_syncErrors.clear();
    m_journal.clear();
    if (m_files.empty() && m_made.empty()) {
        m_attachments.reset();
        return;
    }
    m_files.clear();
    m_made.clear();
    int error = 0;
    const BeneathFolder* attachments = Attachments(&error);
    if (attachments) attachments->RemoveTree(m_folder, &error);
    // The mark goes last: once it is gone, nothing of the commit is still on its way.
    if (attachments && m_committing) attachments->RemoveFile(m_folder + kCommittingMark, &error);
    m_committing = false;
    m_attachments.reset();
}

void StagedUploads::Prepare() {
    if (m_files.empty()) return;
    int error = 0;
    const BeneathFolder* attachments = Attachments(&error);
    if (!attachments) throw NotStorable(m_files.front().name, error);
    if (!attachments
             ->OpenFor(m_folder + kCommittingMark, FileUse::kWriteTruncated, OpenWait::kNonBlocking,
                       &error)
             .Valid())
        throw NotStorable(m_files.front().name, error);
    m_committing = true;
    std::vector<FileDescriptor> staged;
    for (const File& file : m_files) {
        staged.push_back(attachments->OpenFor(StagedPath(file.target), FileUse::kRead,
                                              OpenWait::kNonBlocking, &error));
        if (!staged.back().Valid()) throw NotStorable(file.name, error);
        if (const int refused = PlaceError(*attachments, file.target); refused != 0)
            throw NotStorable(file.name, refused);
    }
    // The files' data must be on the disk before they are renamed into place, so that a rename
    // made durable (by the folder's sync after it) carries the whole file; the writing runs
    // beside the database's commit. It waits for the disk alone, not for a journal commit: the
    // folder's sync after the renames makes the files' sizes durable with them.
    m_syncErrors.assign(m_files.size(), 0);
    const auto sync = [errors = &m_syncErrors](std::vector<FileDescriptor> files) {
        for (std::size_t i = 0; i < files.size(); ++i) {
            int failed = 0;
            if (!FinishWriteBack(files[i], &failed)) (*errors)[i] = failed != 0 ? failed : EIO;
        }
    };
    try {
        m_syncer = std::thread(sync, std::move(staged));
    } catch (const std::system_error&) {
        sync(std::move(staged));  // no thread to be had: here
    }
}

void StagedUploads::JoinSync() {
    if (m_syncer.joinable()) m_syncer.join();
}

std::optional<CBPException> StagedUploads::Publish() {
    std::optional<CBPException> failure;
    const auto failed = [&](const File& file, int error) {
        const DWORD cause = static_cast<DWORD>(FileCauseOfErrno(error));
        const std::string strings[] = {file.name.ToUtf8(), std::to_string(cause)};
        LogEvent(kErrUploadNotMoved, {}, strings);
        if (!failure) failure = CBPException(kErrUploadNotMoved, file.name, cause);
    };
    JoinSync();
    int error = 0;
    const BeneathFolder* attachments = Attachments(&error);
    std::set<std::string> folders;
    for (std::size_t i = 0; i < m_files.size(); ++i) {
        const File& file = m_files[i];
        if (i < m_syncErrors.size() && m_syncErrors[i] != 0) {
            failed(file, m_syncErrors[i]);
            continue;
        }
        const std::string parent = ParentPath(file.target);
        if (!attachments || !attachments->MakeFolder(parent, &error) ||
            !attachments->Move(StagedPath(file.target), file.target, &error)) {
            failed(file, error);
            continue;
        }
        folders.insert(parent);
    }
    // The renames, and with them the files' sizes, are durable once their folders are synced.
    for (const std::string& folder : folders) {
        if (attachments->SyncFolder(folder, &error)) continue;
        for (const File& file : m_files)
            if (ParentPath(file.target) == folder) failed(file, error);
    }
    Drop();
    return failure;
}

}  // namespace tessaron::server
