// What a run of tessaron-setup changes on the machine, written down as it goes, so that a run that
// fails or is interrupted undoes exactly that, newest first, and so that what a killed run changed
// stays written in set-up's state folder for the next run to name and --clean-up to undo.
//
// Each install has a journal file of its own (named by its profile), so that what a killed run left
// stops only runs on the same install. The file holds a first line naming the run (its process id,
// start, profile and home), then lines appended as the run goes, each its fields as key=value parts
// (platform/text/KeyValueText.h) and synced before the run goes on:
//   step=N change=... name=...   the intent, written BEFORE the change is made
//   made=N [where=...]            the outcome: the change is made (with a detail learnt meanwhile)
//   none=N                        the change was not made after all (the undo leaves it alone)
//   undone=N                      the change is undone
// Nothing is ever rewritten, so no temporary file can be left behind; a last line a kill cut short
// is ignored. A change with an intent and no outcome may or may not have been made: its undo
// looks before it acts, and a replaced file's old copy counts only once it is complete (made=N).
//
// Each kind of change is undone by the step that makes it (setup/core/Steps.h).
//
// Thread safety: one journal per run, on its main thread.
#pragma once

#include <cstddef>
#include <filesystem>
#include <memory>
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
    kCheckServer,    // name: the home; where: the pid of the kaServer the check started
};

struct JournalEntry {
    Change change = Change::kFileMade;
    std::string name{}, where{}, backup{};
    unsigned user = 0, group = 0, mode = 0;
    // Set by the journal: the entry's number, and whether its outcome was written.
    std::size_t step = 0;
    bool made = false;
};

// What the undo of a change may need of the machine.
struct UndoContext {
    ServiceHost& host;
};

class Journal {
public:
    // The journal of this run, at `file` (written from the first change on), for the install of
    // the profile and home.
    Journal(std::filesystem::path file, std::string profile, std::string home)
        : m_file(std::move(file)), m_profile(std::move(profile)), m_home(std::move(home)) {}
    ~Journal();
    Journal(const Journal&) = delete;
    Journal& operator=(const Journal&) = delete;

    // The journal file of the install whose server profile is `profile`, in set-up's state folder.
    static std::filesystem::path FileFor(const std::filesystem::path& stateDir,
                                         const std::filesystem::path& profile);
    // Every journal file in the state folder (of any install).
    static std::vector<std::filesystem::path> FilesIn(const std::filesystem::path& stateDir);

    // The journal a run left at `file` when it ended without undoing (killed, or its undo failed).
    struct Left {
        std::filesystem::path file;
        long pid = 0;
        std::string started;        // "YYYY-MM-DD hh:mm:ss" local time
        std::string profile, home;  // empty in a journal of an older set-up: any install
        std::vector<JournalEntry> entries;
        // Whether it is the journal of the install of this profile or home.
        bool Concerns(const std::string& profile, const std::string& home) const;
    };
    static std::optional<Left> Read(const std::filesystem::path& file);
    // Takes over what another run left, to undo it (--clean-up).
    static std::unique_ptr<Journal> Adopt(const Left& left);

    // Writes the intent of a change down (synced), before the change is made; its step number.
    // Throws std::runtime_error, with the reason, when the file cannot take it (nothing is then
    // to be made).
    std::size_t Add(JournalEntry entry);
    // The outcome of a step: made (with a detail learnt meanwhile, kept as the entry's `where`),
    // not made after all (the undo leaves it alone), or undone already. A line that cannot be
    // written keeps the entry as it was (its undo looks before it acts).
    void Made(std::size_t step, const std::string& where = {});
    void NotMade(std::size_t step);
    void Undone(std::size_t step);
    bool Empty() const { return m_entries.empty(); }
    const std::vector<JournalEntry>& Entries() const { return m_entries; }

    // Undoes every change, newest first, with a line for each ("undid the folder X", "could not
    // undo the role Y: why"). True when all were undone: the file is removed; else it keeps what
    // is left.
    bool Undo(UndoContext& context, std::ostream& out);
    // The run succeeded (or a journal without changes was left): the backups and the file go.
    void Commit();

    // "the folder /x", "the owner and mode of /x", "the role r", ...; a change whose outcome was
    // never written says so.
    static std::string Describe(const JournalEntry& entry);
    // The change's word in the file ("folder", "role", ...).
    static std::string Token(Change change);

private:
    void Append(const std::string& line);
    void Outcome(const char* key, std::size_t step, const std::string& where);

    std::filesystem::path m_file;
    std::string m_profile, m_home;
    std::vector<JournalEntry> m_entries;
    std::size_t m_nextStep = 1;
    int m_fd = -1;
    long m_pid = 0;
    std::string m_started;
};

}  // namespace tessaron::setup
