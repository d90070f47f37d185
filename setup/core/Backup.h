// tessaron-backup and tessaron-restore: a backup of an install taken while kaServer serves, its
// check, and its restore into a fresh install.
//
// A backup holds the database and the files of the home (Attachments, Forms, Reports) as they
// stood at one moment, the cut:
// - New commits are stopped for a moment: on SQLite by the database's write lock (a client's own
//   transaction holds it from its begin, so none is open then), on PostgreSQL by locks on every
//   table that let only reads through (every transaction that has written has ended). kaServer
//   parks the writes that meet them and runs them again after.
// - The files of a transaction reach their task folder by a rename after its database commit,
//   under a mark kaServer keeps beside the staging folder while it commits (StagedUploads.h). The
//   backup waits until no mark stands: every transaction committed before the cut has its files in
//   place, and a file still staged belongs to a transaction that commits after it.
// - The database's snapshot is taken then (a read transaction on SQLite, copied by its online
//   backup; an exported snapshot on PostgreSQL, which pg_dump reads), the files are linked into a
//   folder of the backup's own (a hard link keeps a file as it was, whatever replaces it later),
//   and the locks go. Only the folders of tasks in the snapshot are taken: a task made after the
//   cut is in neither. A file written into a folder outside a transaction is taken as long as it
//   was at the cut.
// The archive (BackupArchive.h) holds the database, the files and a manifest of their sizes and
// SHA-256 digests. A restore reads it whole and checks it before it changes anything, refuses an
// install that holds work unless told --force, and refuses a database of the other kind (the
// schema is the same, but moving the data between them is a migration of its own).
//
// No password is on a command line or in an archive: the profile's DBCN names the database, and
// pg_dump and psql read the password from a file of the run's own (0600) that is removed after.
//
// Thread safety: one run on the main thread.
#pragma once

#include <cstdint>
#include <map>
#include <ostream>
#include <string>
#include <vector>

namespace tessaron::setup {

struct BackupOptions {
    std::string profile;   // empty: $TESSARON_PROFILE or /etc/tessaron/tessaron.ini
    std::string home;      // empty: the profile's (section TessaronSetup, Home)
    std::string archive;   // backup: a file to make, or a folder to make it in; else to read
    bool verify = false;   // tessaron-backup --verify ARCHIVE
    bool force = false;    // tessaron-restore: into an install that holds work
    int keep = 0;          // backup into a folder: how many of its backups to keep (0: all)
    int waitSeconds = 60;  // how long to wait for a moment without commits
    bool quiet = false;
    bool help = false;
};

std::string ParseBackupArgs(const std::vector<std::string>& args, BackupOptions& options);
std::string ParseRestoreArgs(const std::vector<std::string>& args, BackupOptions& options);
extern const char kBackupUsage[];
extern const char kBackupHelp[];
extern const char kRestoreUsage[];
extern const char kRestoreHelp[];

// The exit codes of setup/core/Setup.h. Progress goes to `out`, the refusal or failure to `err`.
int RunBackup(const BackupOptions& options, std::ostream& out, std::ostream& err);
int RunVerify(const BackupOptions& options, std::ostream& out, std::ostream& err);
int RunRestore(const BackupOptions& options, std::ostream& out, std::ostream& err);

// The manifest: what the archive holds.
//   Tessaron backup 1
//   database sqlite|postgresql
//   created 2026-12-17T05:00:00Z
//   tasks 42
//   column TABLE COLUMN        (the database's tables and columns, in order)
//   file SHA256 SIZE PATH      (every other entry; the path with %XX for bytes below '!', '%'
//                               and DEL)
//   end SHA256                 (the digest of every line before it, line ends included)
struct BackupManifest {
    std::string database;  // "sqlite" or "postgresql"
    std::string created;
    long long tasks = 0;
    std::vector<std::pair<std::string, std::string>> columns;
    struct File {
        std::string sha256;
        std::uint64_t size = 0;
    };
    std::map<std::string, File> files;

    std::string Text() const;
    // Throws BackupError for a manifest that is damaged or not one.
    static BackupManifest Parse(const std::string& text);
};

// The entry names of the archive.
inline constexpr char kManifestEntry[] = "manifest";
inline constexpr char kSqliteEntry[] = "database/tessaron.db";
inline constexpr char kPostgresEntry[] = "database/tessaron.sql";
// The folders of the home that a backup holds.
inline constexpr const char* kHomeFolders[] = {"Attachments", "Forms", "Reports"};

}  // namespace tessaron::setup
