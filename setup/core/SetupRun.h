// One run of tessaron-setup as its steps share it (internal to setup/core): the options, the
// seams, what the run decided before it changed anything, the journal of its changes, and the
// helpers every step uses to speak, to fail and to give files their owner.
//
// The order of a run (SetupRun::Go): the lock and what an earlier run left; Prepare and
// CheckBeforeChanging (setup/core/Steps.h), which decide and check everything and change nothing;
// then the steps, each writing its changes into the journal; then the checks of the services.
// Whatever ends the run early undoes the journal.
//
// Thread safety: one run on the main thread.
#pragma once

#include <filesystem>
#include <memory>
#include <optional>
#include <ostream>
#include <stdexcept>
#include <string>
#include <vector>

#include "platform/db/PgAdmin.h"
#include "platform/fs/FileMode.h"
#include "platform/system/Accounts.h"
#include "setup/core/Installed.h"
#include "setup/core/Journal.h"
#include "setup/core/Setup.h"

namespace tessaron::setup {

// Ends the run where it stands with the reason; what it changed is undone.
struct StepFailed : std::runtime_error {
    using std::runtime_error::runtime_error;
};
// Ends the run on Ctrl-C, SIGTERM or SIGHUP, after the undo.
struct RunInterrupted {};

class SetupRun {
public:
    SetupRun(SetupOptions options, const SetupSeams& seams, std::ostream& out);
    int Go();

    // ---- what the steps share ----------------------------------------------------------------
    SetupOptions o;
    const SetupSeams& seams;
    std::ostream& out;
    std::unique_ptr<Journal> journal;

    // Decided before anything changes.
    bool root = false, service = true, withWeb = false;
    bool rerun = false;         // the profile names a database
    bool keepDatabase = false;  // ... and the run keeps it
    Installed installed;
    std::string kaServer, web;  // the programs
    std::filesystem::path home, profile, webHome, webProfile;
    // A node of several (--node, or an install made so): its name and the shared root; `files`
    // is where Attachments, Forms, Reports, Temp and the form model lie (the shared root of a
    // node, else the home).
    bool node = false;
    std::string nodeName;
    std::filesystem::path sharedRoot, files;
    std::string joinedKey;        // the trusted-client key of the node joined
    std::string formModelSource;  // fmmodel.dat to copy into the home; empty: it is there
    std::string sqlitePath;
    std::string role, reader;  // PostgreSQL
    std::unique_ptr<PgAdmin> admin;
    std::string saPassword;
    std::string dbcn, reportDbcn, trustedKey;
    std::string publicAddress;  // to write into the web profile; empty: none (or kept)
    std::string serverUnit, webUnit;
    std::vector<std::string> notes;  // the closing text, before the success line
    long runningServer = 0;          // a kaServer that serves the home already (--no-service)
    std::string runningHost;         // ... and where it answers
    int runningPort = 0;

    // A progress line, out at once (also when it goes to a file).
    void Say(const std::string& line);
    // A line of the closing text.
    void Note(const std::string& line) { notes.push_back(line); }
    // Ends the run when it was interrupted.
    void CheckInterrupt();
    // Ends the run: StepFailed with the reason, or RunInterrupted when the run was interrupted
    // (whatever failed then failed for that).
    [[noreturn]] void Fail(const std::string& why);
    // Writes the intent of a change into the journal, before the change is made; its step, for
    // the outcome after (Made, or NotMade when it failed without making anything). A journal that
    // cannot be written ends the run before the change.
    std::size_t Record(JournalEntry entry);
    void Made(std::size_t step, const std::string& where = {});
    void NotMade(std::size_t step) { journal->NotMade(step); }
    // The owner and mode a file of `account` gets: the account's (as root with services) and the
    // mode, else the invoking account's with the mode kept to its owner.
    FileOwner OwnerFor(const std::string& account, unsigned mode) const;
    // The same for a file root keeps and the account's group reads (the profiles).
    FileOwner RootWithGroup(const std::string& account, unsigned mode) const;

private:
    int Install();
    int CleanUp();
    // Refuses the run when a run killed on the same install left changes behind.
    void CheckLeftBehind();
    int Ended(int code, const std::string& why);

    UndoContext m_undo;
};

}  // namespace tessaron::setup
