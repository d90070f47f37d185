// What a run of tessaron-setup changes on the machine, written down as it goes, so that a run that
// fails or is interrupted undoes exactly that, newest first, and so that what a killed run changed
// stays written in set-up's state folder for the next run to name and --clean-up to undo.
//
// The file holds a first line naming the run (its process id and start), then one line per change,
// its fields as key=value parts (platform/text/KeyValueText.h). A step writes a change right after
// it made it, before it goes on; the file is replaced whole and synced each time.
//
// Each kind of change is undone by the step that makes it (setup/core/Steps.h).
//
// Thread safety: one journal per run, on its main thread.
#pragma once

#include <filesystem>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "platform/service/ServiceShell.h"

namespace tessaron::setup {

enum class Change {
    kAccountMade,    // name: the account (and its group)
    kFolderMade,     // name: the folder, removed with what the run put in it
    kOwnerChanged,   // name: the path; user, group, mode: what it had
    kFileMade,       // name: the file
    kDatabaseFile,   // name: a SQLite file made (its -wal, -shm and -journal files go with it)
    kFileReplaced,   // name: the file; backup: its old bytes, renamed back over it
    kRoleMade,       // name: the PostgreSQL role; where: the administrator's connection
    kDatabaseMade,   // name: the PostgreSQL database; where: the administrator's connection
    kSaPasswordSet,  // name: the profile naming the database; backup: sa's old verifier
    kUnitInstalled,  // name: the service; where: the unit folder
    kUnitReplaced,   // name, where; backup: the old unit file, put back and started again
    kNginxReloaded,  // nginx reloaded again once its site is back
};

struct JournalEntry {
    Change change = Change::kFileMade;
    std::string name{}, where{}, backup{};
    unsigned user = 0, group = 0, mode = 0;
};

// What the undo of a change may need of the machine.
struct UndoContext {
    ServiceHost& host;
};

class Journal {
public:
    // The journal of this run, at `file` (written from the first change on).
    explicit Journal(std::filesystem::path file) : file_(std::move(file)) {}

    // The journal a run left at `file` when it ended without undoing (killed, or its undo failed).
    struct Left {
        long pid = 0;
        std::string started;  // "YYYY-MM-DD hh:mm:ss" local time
        std::vector<JournalEntry> entries;
    };
    static std::optional<Left> Read(const std::filesystem::path& file);
    // Takes over what another run left, to undo it (--clean-up).
    void Adopt(const Left& left);

    // Writes the change down (synced); throws std::runtime_error, with the reason, when the file
    // cannot take it (the change is then kept for this run's own undo alone).
    void Add(JournalEntry entry);
    bool Empty() const { return entries_.empty(); }
    const std::vector<JournalEntry>& Entries() const { return entries_; }

    // Undoes every change, newest first, with a line for each ("undid the folder X", "could not
    // undo the role Y: why"). True when all were undone: the file is removed; else it keeps what
    // is left.
    bool Undo(UndoContext& context, std::ostream& out);
    // The run succeeded (or a journal without changes was left): the backups and the file go.
    void Commit();

    // "the folder /x", "the owner and mode of /x", "the role r", ...
    static std::string Describe(const JournalEntry& entry);

private:
    void Write();

    std::filesystem::path file_;
    std::vector<JournalEntry> entries_;
    bool started_ = false;
    std::string header_;
};

}  // namespace tessaron::setup
