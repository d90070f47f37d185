/*
 * Carries one set-up run from lock to exit status. Go takes the lock, then either installs or
 * cleans up after killed runs. While installing, each change is written to the journal through
 * Record before it is made and confirmed through Made afterwards; failures and interrupts travel
 * as exceptions to Install, which hands them to Ended to undo what the journal lists. Success
 * commits the journal instead, and after that there is nothing left to undo.
 */
#include "setup/core/SetupRun.h"

#include <cstdlib>
#include <filesystem>

#include "platform/system/Terminal.h"
#include "setup/core/SetupLock.h"
#include "setup/core/Steps.h"

namespace tessaron::setup {
namespace fs = std::filesystem;

// The host in runSeams must be set, since m_undo is built from what it points at.
SetupRun::SetupRun(SetupOptions options, const SetupSeams& runSeams, std::ostream& output)
    : o(std::move(options)), seams(runSeams), out(output), m_undo{*runSeams.host} {}

void SetupRun::Say(const std::string& line) {
    out << line << std::endl;
}

void SetupRun::CheckInterrupt() {
    if (Interrupted()) throw RunInterrupted{};
}

// An interrupt takes precedence, so a step that failed because of a Ctrl-C ends as interrupted and
// not as failed.
void SetupRun::Fail(const std::string& why) {
    CheckInterrupt();
    throw StepFailed(why);
}

// Call this before making the change and pass the returned step to Made afterwards. The journal is
// created at the first call, so a run refused during its checks has none and Ended can say that
// nothing was changed.
std::size_t SetupRun::Record(JournalEntry entry) {
    CheckInterrupt();
    if (!journal)
        journal = std::make_unique<Journal>(Journal::FileFor(o.stateDir, profile), profile.string(),
                                            home.string());
    // Copied now because the entry is moved into the journal below.
    const Change change = entry.change;
    std::size_t step = 0;
    try {
        step = journal->Add(std::move(entry));
    } catch (const std::runtime_error& e) {
        Fail(e.what());
    }
    if (seams.reached) seams.reached(Journal::Token(change), false);
    return step;
}

// The step must come from Record, which also guarantees that the journal exists.
void SetupRun::Made(std::size_t step, const std::string& where) {
    journal->Made(step, where);
    if (seams.reached)
        for (const JournalEntry& e : journal->Entries())
            if (e.step == step) seams.reached(Journal::Token(e.change), true);
}

FileOwner SetupRun::OwnerFor(const std::string& account, unsigned mode) const {
    // Without services or without root the account is not looked up and the group and other bits
    // are dropped: 0640 becomes 0600.
    if (!service || !root) return {.mode = mode & 0700};
    const std::optional<AccountIds> ids = LookUpAccount(account);
    if (!ids) throw StepFailed("there is no account " + account);
    return {.user = ids->user, .group = ids->group, .mode = mode};
}

// Root owns the file and the account gets only what the group bits allow: with 0640 it can read
// the file but not write it.
FileOwner SetupRun::RootWithGroup(const std::string& account, unsigned mode) const {
    if (!service || !root) return {.mode = mode & 0700};
    const std::optional<AccountIds> ids = LookUpAccount(account);
    if (!ids) throw StepFailed("there is no account " + account);
    return {.user = 0u, .group = ids->group, .mode = mode};
}

int SetupRun::Go() {
    if (o.unitDir.empty()) o.unitDir = DefaultUnitDir();
    if (o.stateDir.empty()) o.stateDir = DefaultStateDir();
    std::string refusal;
    // Held until Go returns, so the undoing in Ended and CleanUp is covered by it too.
    const std::optional<RunLock> lock = LockSetupRuns(o.stateDir, refusal);
    if (!lock) return Ended(kExitFailed, refusal);
    // An older set-up replaced its journal through a temporary file, which a kill could leave
    // (holding sa's old verifier); with the lock held no run writes one.
    std::error_code ec;
    for (const auto& entry : fs::directory_iterator(o.stateDir, ec))
        if (entry.path().filename().string().rfind("journal.tmp", 0) == 0)
            fs::remove(entry.path(), ec);
    if (o.cleanUp) return CleanUp();
    return Install();
}

void SetupRun::CheckLeftBehind() {
    for (const fs::path& file : Journal::FilesIn(o.stateDir)) {
        const std::optional<Journal::Left> left = Journal::Read(file);
        if (!left) continue;
        if (left->entries.empty()) {
            Journal::Adopt(*left)->Commit();  // a journal with nothing left in it
            continue;
        }
        // Changes left by a run over another install do not block this one.
        if (!left->Concerns(profile.string(), home.string())) continue;
        std::string text = "a run (pid " + std::to_string(left->pid) + ", started " +
                           left->started + ") ended before it could undo what it changed:\n";
        for (const JournalEntry& e : left->entries) text += "  " + Journal::Describe(e) + "\n";
        throw StepFailed(text + "run tessaron-setup --clean-up to undo that, then run again");
    }
}

int SetupRun::Install() {
    try {
        Prepare(*this);
        // Comes after Prepare and before the checks, so that no run builds on an install left half
        // changed.
        CheckLeftBehind();
        CheckBeforeChanging(*this);
        // The steps in their order, as the checks decided; a Ctrl-C is seen between any two.
        const std::pair<bool, void (*)(SetupRun&)> steps[] = {
            {service, MakeAccounts},
            {true, MakeServerFolders},
            {!keepDatabase && o.db == DbKind::PostgreSQL, MakePostgresDatabase},
            {!keepDatabase && o.db == DbKind::SQLite, MakeSqliteDatabase},
            {keepDatabase && o.resetSa, ResetSaPassword},
            {true, OwnKeptSqliteFile},
            {true, CopyFormModel},
            {true, ExpectServerFiles},
            {true, WriteServerProfile},
            {service, InstallServerUnit},
            {withWeb, SetUpWebPart},
            {true, CheckServices},
        };
        for (const auto& [wanted, step] : steps) {
            CheckInterrupt();
            if (wanted) step(*this);
        }
        // Up to the success line an interrupt undoes the run, also one that came during the check.
        for (const std::string& note : notes) Say(note);
        CheckInterrupt();
    } catch (const StepFailed& e) {
        return Ended(kExitFailed, e.what());
    } catch (const RunInterrupted&) {
        return Ended(kExitInterrupted, "interrupted");
    } catch (const std::exception& e) {
        // Other exceptions may be the effect of an interrupt, so the exit status is decided by
        // asking again.
        return Ended(Interrupted() ? kExitInterrupted : kExitFailed, e.what());
    }
    if (journal) journal->Commit();
    Say(kSetupSucceeded);
    return kExitSucceeded;
}

// Undoes what every killed run left, of any install (one run at a time holds the lock, so none of
// them is still going).
int SetupRun::CleanUp() {
    bool any = false, all = true;
    for (const fs::path& file : Journal::FilesIn(o.stateDir)) {
        const std::optional<Journal::Left> left = Journal::Read(file);
        if (!left) continue;
        std::unique_ptr<Journal> adopted = Journal::Adopt(*left);
        if (left->entries.empty()) {
            adopted->Commit();
            continue;
        }
        any = true;
        Say("undoing what the run (pid " + std::to_string(left->pid) + ", started " +
            left->started + (left->profile.empty() ? "" : ", profile " + left->profile) +
            ") left:");
        // Undo stands first so that it runs for this journal even when an earlier one failed; with
        // all in front, the first failure would skip the rest.
        all = adopted->Undo(m_undo, out) && all;
    }
    if (!any) {
        Say("tessaron-setup: nothing to clean up: no run left changes behind");
        return kExitSucceeded;
    }
    Say(all ? "tessaron-setup: everything that run changed is undone"
            : "tessaron-setup: some of it could not be undone (above): undo that by hand, or run "
              "--clean-up again once the cause is mended");
    return all ? kExitSucceeded : kExitFailed;
}

int SetupRun::Ended(int code, const std::string& why) {
    // An empty journal means there is nothing to undo, so the message can say so.
    if (!journal || journal->Empty()) {
        if (journal) journal->Commit();  // intents whose changes were never made
        out << "tessaron-setup: " << why << "; nothing was changed" << std::endl;
        return code;
    }
    out << "tessaron-setup: " << why << std::endl;
    admin.reset();
    if (journal->Undo(m_undo, out))
        Say("tessaron-setup: everything this run changed is undone");
    else
        Say("tessaron-setup: some changes could not be undone (above); they stay written in " +
            Journal::FileFor(o.stateDir, profile).string() +
            ": run tessaron-setup --clean-up once the cause is mended");
    // The status tells why the run ended, whether or not the undoing succeeded.
    return code;
}

int RunSetup(SetupOptions options, const SetupSeams& seams, std::ostream& out) {
    return SetupRun(std::move(options), seams, out).Go();
}

}  // namespace tessaron::setup
