#include "setup/core/SetupRun.h"

#include <cstdlib>

#include "platform/system/Terminal.h"
#include "setup/core/SetupLock.h"
#include "setup/core/Steps.h"

namespace tessaron::setup {

SetupRun::SetupRun(SetupOptions options, const SetupSeams& runSeams, std::ostream& output)
    : o(std::move(options)), seams(runSeams), out(output), undo_{*runSeams.host} {}

void SetupRun::Say(const std::string& line) {
    out << line << std::endl;
}

void SetupRun::CheckInterrupt() {
    if (Interrupted()) throw RunInterrupted{};
}

void SetupRun::Fail(const std::string& why) {
    CheckInterrupt();
    throw StepFailed(why);
}

void SetupRun::Record(JournalEntry entry) {
    try {
        journal->Add(std::move(entry));
    } catch (const std::runtime_error& e) {
        Fail(e.what());
    }
}

FileOwner SetupRun::OwnerFor(const std::string& account, unsigned mode) const {
    if (!service || !root) return {.mode = mode & 0700};
    const std::optional<AccountIds> ids = LookUpAccount(account);
    if (!ids) throw StepFailed("there is no account " + account);
    return {.user = ids->user, .group = ids->group, .mode = mode};
}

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
    const std::optional<RunLock> lock = LockSetupRuns(o.stateDir, refusal);
    if (!lock) return Ended(kExitFailed, refusal);
    journal = std::make_unique<Journal>(JournalFileIn(o.stateDir));
    const std::optional<Journal::Left> left = Journal::Read(JournalFileIn(o.stateDir));
    if (left && !left->entries.empty()) {
        journal->Adopt(*left);
        if (o.cleanUp) return CleanUp();
        out << "tessaron-setup: a run (pid " << left->pid << ", started " << left->started
            << ") ended before it could undo what it changed:\n";
        for (const JournalEntry& e : left->entries) out << "  " << Journal::Describe(e) << "\n";
        out << "run tessaron-setup --clean-up to undo that, then run again; nothing was changed"
            << std::endl;
        return kExitFailed;
    }
    journal->Commit();  // an empty journal a run left
    if (o.cleanUp) {
        Say("tessaron-setup: nothing to clean up: no run left changes behind");
        return kExitSucceeded;
    }
    return Install();
}

int SetupRun::Install() {
    try {
        Prepare(*this);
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
    } catch (const StepFailed& e) {
        return Ended(kExitFailed, e.what());
    } catch (const RunInterrupted&) {
        return Ended(kExitInterrupted, "interrupted");
    } catch (const std::exception& e) {
        return Ended(Interrupted() ? kExitInterrupted : kExitFailed, e.what());
    }
    journal->Commit();
    Finish();
    return kExitSucceeded;
}

int SetupRun::CleanUp() {
    Say("undoing what the run left:");
    const bool all = journal->Undo(undo_, out);
    Say(all ? "tessaron-setup: everything that run changed is undone"
            : "tessaron-setup: some of it could not be undone (above): run --clean-up again once "
              "the cause is mended");
    return all ? kExitSucceeded : kExitFailed;
}

int SetupRun::Ended(int code, const std::string& why) {
    if (!journal || journal->Empty()) {
        out << "tessaron-setup: " << why << "; nothing was changed" << std::endl;
        return code;
    }
    out << "tessaron-setup: " << why << std::endl;
    admin.reset();
    if (journal->Undo(undo_, out))
        Say("tessaron-setup: everything this run changed is undone");
    else
        Say("tessaron-setup: some changes could not be undone (above); they stay written in " +
            JournalFileIn(o.stateDir).string() +
            ": run tessaron-setup --clean-up once the cause is mended");
    return code;
}

void SetupRun::Finish() {
    for (const std::string& note : notes) Say(note);
    Say(kSetupSucceeded);
}

int RunSetup(SetupOptions options, const SetupSeams& seams, std::ostream& out) {
    return SetupRun(std::move(options), seams, out).Go();
}

}  // namespace tessaron::setup
