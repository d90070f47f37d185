// The steps of a run of tessaron-setup (internal to setup/core), in the order SetupRun::Go takes
// them, one file each, each with the undo of the changes it writes into the journal. An undo
// throws std::runtime_error with the reason when it fails, and says whether there was anything
// to undo (a file the run meant to remove may never have been made).
//
// Thread safety: one run on the main thread.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "platform/config/Profile.h"
#include "platform/db/Database.h"
#include "platform/fs/FileMode.h"
#include "platform/service/ServiceShell.h"
#include "setup/core/Journal.h"

namespace tessaron::setup {

class SetupRun;

// Plan.cpp: what the run will do, asked and read; then every check that can come before a
// change (names, paths, the database, the password, ports, programs). Nothing is changed.
void Prepare(SetupRun& run);
void CheckBeforeChanging(SetupRun& run);

// AccountStep.cpp: the service accounts.
void MakeAccounts(SetupRun& run);
bool UndoAccount(const JournalEntry& entry, UndoContext& context);

// FolderStep.cpp: folders made with their owner and mode, and the owner and mode of what is
// there changed only where the service needs it.
void MakeServerFolders(SetupRun& run);
void MakeFolder(SetupRun& run, const std::filesystem::path& folder, const FileOwner& owner);
// Makes the missing folders above `path` (root's or the invoking account's, 0755).
void MakeParents(SetupRun& run, const std::filesystem::path& path);
void EnsureOwner(SetupRun& run, const std::filesystem::path& path, const FileOwner& owner);
bool UndoFolder(const JournalEntry& entry, UndoContext& context);
bool UndoOwner(const JournalEntry& entry, UndoContext& context);

// FileStep.cpp: files made, or replaced with their old bytes kept for the undo; a file that
// holds the content already is left as it is. True when the file changed.
bool WriteFile(SetupRun& run, const std::filesystem::path& path, std::string_view content,
               const FileOwner& owner);
// Writes profile values in one replace; a new profile gets `owner`. True when it changed.
bool WriteProfileValues(SetupRun& run, const std::filesystem::path& path,
                        const std::vector<ProfileValue>& values, const FileOwner& owner);
// A new name for a hidden copy beside the file; the copy of the file's bytes, owner and mode made
// there (a hard link where the file system takes one).
std::filesystem::path HiddenCopyName(const std::filesystem::path& path);
// `mayLink`: the file is only ever replaced by a rename, never written in place.
void CopyBeside(SetupRun& run, const std::filesystem::path& path,
                const std::filesystem::path& backup, bool mayLink);
void CopyFormModel(SetupRun& run);
bool UndoFile(const JournalEntry& entry, UndoContext& context);
bool UndoReplacedFile(const JournalEntry& entry, UndoContext& context);

// SqliteStep.cpp, PostgresStep.cpp: a new database with the schema and sa's verifier; the kept
// SQLite file's owner and mode.
void MakeSqliteDatabase(SetupRun& run);
void OwnKeptSqliteFile(SetupRun& run);
bool UndoDatabaseFile(const JournalEntry& entry, UndoContext& context);
void MakePostgresDatabase(SetupRun& run);
bool UndoRole(const JournalEntry& entry, UndoContext& context);
bool UndoPgDatabase(const JournalEntry& entry, UndoContext& context);

// SaPasswordStep.cpp: the schema with sa's verifier in a new database; sa's password on a kept
// database (--reset-sa).
void LoadSchema(SetupRun& run, Connection& connection);
void ResetSaPassword(SetupRun& run);
bool UndoSaPassword(const JournalEntry& entry, UndoContext& context);

// ProfileStep.cpp: the server's profile (DBCN, the trusted-client key, section TessaronSetup).
void WriteServerProfile(SetupRun& run);

// UnitStep.cpp: the systemd units.
void InstallServerUnit(SetupRun& run);
void InstallUnit(SetupRun& run, const ServiceSettings& settings);
bool UndoUnit(const JournalEntry& entry, UndoContext& context);
bool UndoReplacedUnit(const JournalEntry& entry, UndoContext& context);

// WebStep.cpp, NginxStep.cpp: the web tier's home, key, profile and unit; the nginx site.
void SetUpWebPart(SetupRun& run);
void SetUpNginx(SetupRun& run);
bool UndoNginxReload(const JournalEntry& entry, UndoContext& context);
bool UndoCheckServer(const JournalEntry& entry, UndoContext& context);

// CheckStep.cpp: the files kaServer makes at its first start written into the journal before it
// starts; then kaServer answers and sa logs in, and the web tier answers.
void ExpectServerFiles(SetupRun& run);
void CheckServices(SetupRun& run);

}  // namespace tessaron::setup
