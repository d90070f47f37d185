// StagedUploads: the files a session's explicit transaction uploads into the attachments folder,
// kept out of sight until the transaction commits, and gone when it does not.
//
// A file is written beneath the session's staging folder, Attachments/.staging/<session> (or
// Attachments/.staging/<node>/<session> for a node of several over one shared root), under
// the path it will have beneath Attachments (Task_00000042/scan.pdf), so that it lies on the file
// system of the folder it goes to and reaches it by a rename. Every file is opened beneath
// Attachments with no link followed (platform/fs/BeneathFolder.h); no request path reaches the
// staging folder (FileRequests.h).
//
// - Write adds one chunk: chunk 0 starts the file anew; a later chunk of a file the transaction
//   has not staged starts from the stored file, as an append to it would. No staged file grows
//   past the upload limit.
// - Mark and RollbackTo undo the chunks of a request that is undone alone, back to its savepoint;
//   Drop removes everything staged (the transaction rolled back, the session ended).
// - The commit comes in two halves around the database's own. Prepare, before it, checks that
//   every staged file's place can take it (a folder, a link or a folder path that is not one
//   refuses it; a refusal rolls the transaction back, so nothing of it stays) and starts writing
//   the files' data to the disk on a thread of its own, beside the database's commit (the disk
//   takes most of it while the file is uploaded). Publish, after the database has committed,
//   waits for that, renames each file into its place and syncs the folders that took files. A
//   file is renamed only once its data is on the disk, and a rename is one step: a listing shows
//   a file whole or not at all, after a crash too (on a file system that journals a file's data
//   before the metadata that follows it, as ext4 and XFS do), so a committed request never lists
//   a file that is not whole. A file whose writing or rename fails all the same (the disk full,
//   the name taken meanwhile) is left out, and the commit is answered with kErrUploadNotMoved
//   instead of success.
//
// Thread-safety: a session's object belongs to the worker thread; the thread that Prepare
// starts touches only the descriptors it is given and its own error slots, and is joined before
// they are read (Publish, Drop).
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "foundation/protocol/ErrorCodes.h"
#include "foundation/records/BPException.h"
#include "platform/fs/BeneathFolder.h"
#include "platform/text/String.h"
#include "platform/text/Types.h"

namespace tessaron::server {

// While a transaction's files are being committed (from before its database commit until every
// file is in its place or gone), a mark stands beside its staging folder:
// Attachments/.staging/<session>.commit. A backup that has stopped new commits waits until no mark
// stands, so that the files of every transaction committed before its snapshot are in place, and
// files still staged without a mark belong to a transaction that has not begun to commit.
inline constexpr char kCommittingMark[] = ".commit";

// Removes what staging folders a run of the server left (a crash, a kill): at start, before any
// session. A node of several (`node` not empty) removes its own folder, .staging/<node>, alone:
// the others' staged uploads belong to transactions that are still open.
void RemoveLeftStaging(const std::filesystem::path& home, const std::string& node = {});

// The file a session is uploading outside a transaction, so that a chunk that fails for it
// removes the file instead of leaving it cut short.
struct UploadInProgress {
    std::string path;  // its server folder and the path beneath it
    LONG nextChunk = 0;
};

class StagedUploads {
public:
    // `node`: the server's node name, when several share the attachments folder; the session's
    // staging folder is then .staging/<node>/<session>.
    StagedUploads(std::filesystem::path home, std::uint64_t session, const std::string& node = {});
    ~StagedUploads();  // removes what is still staged
    StagedUploads(const StagedUploads&) = delete;
    StagedUploads& operator=(const StagedUploads&) = delete;

    // Adds chunk `chunk` of the file `target` (its path beneath Attachments, "/" between parts);
    // `name` is its path as the client named it, for the errors. Throws CBPException: the
    // writing form of a file error, or kErrUploadTooLarge when the file would pass `limit` bytes
    // (nothing of the chunk is written then).
    void Write(const std::string& target, LONG chunk, const BYTE* data, std::size_t size,
               std::uint64_t limit, const CString& name);

    // The position to undo to; RollbackTo undoes every chunk written since.
    std::size_t Mark() const { return m_journal.size(); }
    void RollbackTo(std::size_t mark);
    void Drop();
    bool Empty() const { return m_files.empty(); }

    // Before the database commits: every place able to take its file, and the writing of the
    // files' data to the disk started. Throws kErrUploadNotStorable (nothing is moved; the caller
    // rolls back).
    void Prepare();
    // After the database has committed: every file, once on the disk, into its place, then
    // nothing staged. The error of the first file that could not be put in place, if any.
    std::optional<CBPException> Publish();

private:
    struct File {
        std::string target;  // beneath Attachments
        CString name;        // as the client named it
    };
    // One chunk, to undo: the file's staged size before it, or kRemove when the chunk made the
    // staged file (it is then removed).
    struct Undo {
        std::string target;
        std::uint64_t sizeBefore;
    };
    static constexpr std::uint64_t kRemove = ~std::uint64_t{0};

    // The attachments folder, opened at the first use and kept until the files are published or
    // dropped; null, with *error, when it cannot be opened.
    const BeneathFolder* Attachments(int* error);
    std::string StagedPath(const std::string& target) const;
    File* Find(const std::string& target);
    void Forget(const std::string& target);
    // Waits for the writing that Prepare started.
    void JoinSync();
    // Makes the folders of the staged path that are not made yet.
    void MakeStagingFolders(const std::string& stagedPath, const CString& name);
    // The stored file at `target` (nothing when there is none), that a first chunk other than
    // chunk 0 appends to; kErrUploadTooLarge when `adding` bytes more would pass `limit`.
    static std::vector<BYTE> ReadStored(const BeneathFolder& attachments, const std::string& target,
                                        const CString& name, std::size_t adding,
                                        std::uint64_t limit);
    [[noreturn]] static void Fail(const CString& name, int error);
    [[noreturn]] static void TooLarge(const CString& name, std::uint64_t limit);

    std::filesystem::path m_home;
    std::optional<BeneathFolder> m_attachments;
    std::string m_folder;  // the session's staging folder beneath Attachments
    std::vector<File> m_files;
    std::vector<Undo> m_journal;
    std::set<std::string> m_made;   // staging folders made
    std::thread m_syncer;           // the writing of the files' data Prepare started
    std::vector<int> m_syncErrors;  // per file, the error of its writing (0: on the disk)
    bool m_committing = false;      // the commit's mark stands
};

}  // namespace tessaron::server
