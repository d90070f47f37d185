// Folders: the home and its Attachments, Forms, Reports and Temp, made with the service's owner
// and mode. A folder that is there keeps its owner and mode unless the service needs others (it
// must own it, and others may not read it); then the old ones are written into the journal and
// given back by the undo. A folder the run made is removed by the undo with what is in it.
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <system_error>

#include "setup/core/SetupRun.h"
#include "setup/core/Steps.h"

namespace tessaron::setup {
namespace fs = std::filesystem;

namespace {

std::string Octal(unsigned mode) {
    char text[8];
    std::snprintf(text, sizeof text, "%04o", mode);
    return text;
}

// "root:root", or the numbers where an account or group has no name.
std::string OwnerName(unsigned user, unsigned group) {
    const std::optional<std::string> u = AccountName(user), g = GroupName(group);
    return (u ? *u : std::to_string(user)) + ":" + (g ? *g : std::to_string(group));
}

}  // namespace

void MakeParents(SetupRun& run, const fs::path& path) {
    std::vector<fs::path> missing;
    for (fs::path at = path.parent_path(); at.has_relative_path(); at = at.parent_path()) {
        int error = 0;
        const auto state = StateOfPath(at, &error);
        if (state && state->kind != PathKind::kMissing) break;
        missing.insert(missing.begin(), at);
    }
    for (const fs::path& folder : missing)
        MakeFolder(run, folder, {.mode = run.service && run.root ? 0755u : 0700u});
}

void MakeFolder(SetupRun& run, const fs::path& folder, const FileOwner& owner) {
    int error = 0;
    const auto state = StateOfPath(folder, &error);
    if (state && state->kind == PathKind::kFolder) return EnsureOwner(run, folder, owner);
    MakeParents(run, folder);
    const std::size_t step = run.Record({.change = Change::kFolderMade, .name = folder.string()});
    if (!MakeFolderWithOwner(folder, owner, &error)) {
        run.NotMade(step);  // nothing made, and what is there (EEXIST) is not the run's
        run.Fail("cannot make the folder " + folder.string() + ": " + std::strerror(error));
    }
    run.Made(step);
    run.Say("made the folder " + folder.string());
}

void EnsureOwner(SetupRun& run, const fs::path& path, const FileOwner& owner) {
    int error = 0;
    const auto state = StateOfPath(path, &error);
    if (!state || (state->kind != PathKind::kFolder && state->kind != PathKind::kFile))
        run.Fail(path.string() + " is neither a folder nor a file");
    const bool ownerDiffers =
        (owner.user && *owner.user != state->user) || (owner.group && *owner.group != state->group);
    if (!ownerDiffers && state->mode == owner.mode) return;
    const std::size_t step = run.Record({.change = Change::kOwnerChanged,
                                         .name = path.string(),
                                         .user = state->user,
                                         .group = state->group,
                                         .mode = state->mode});
    if (!SetOwnerAndMode(path, owner, &error))
        run.Fail("cannot give " + path.string() + " its owner and mode: " + std::strerror(error));
    run.Made(step);
    run.Say("changed the " + std::string(ownerDiffers ? "owner and mode" : "mode") + " of " +
            path.string() + " (it was " + OwnerName(state->user, state->group) + " " +
            Octal(state->mode) + ")");
}

void MakeServerFolders(SetupRun& run) {
    // The home is group-traversable: the web tier's account reads the database's files through it
    // when it is in the server's group.
    const FileOwner owner = run.OwnerFor(run.o.serverAccount, 0750);
    if (run.node) {
        // The node's home holds its lock and sa's first password; its files lie in the shared
        // root, whose folders that are there already stay as the other nodes use them.
        MakeFolder(run, run.home, owner);
        for (const char* name : {"Attachments", "Forms", "Reports", "Temp"}) {
            std::error_code ec;
            if (!fs::exists(run.files / name, ec)) MakeFolder(run, run.files / name, owner);
            run.CheckInterrupt();
        }
        return;
    }
    for (const fs::path& folder : {run.home, run.home / "Attachments", run.home / "Forms",
                                   run.home / "Reports", run.home / "Temp"}) {
        MakeFolder(run, folder, owner);
        run.CheckInterrupt();
    }
}

bool UndoFolder(const JournalEntry& entry, UndoContext&) {
    std::error_code ec;
    const auto removed = fs::remove_all(entry.name, ec);
    if (ec) throw std::runtime_error(ec.message());
    return removed > 0;
}

bool UndoOwner(const JournalEntry& entry, UndoContext&) {
    int error = 0;
    if (!SetOwnerAndMode(entry.name, {.user = entry.user, .group = entry.group, .mode = entry.mode},
                         &error))
        throw std::runtime_error(std::strerror(error));
    return true;
}

}  // namespace tessaron::setup
