// Files the run writes: made new, or replaced with the old bytes kept beside them (a hidden copy
// with the old owner and mode) until the run ends, so that the undo puts the old file back with
// one rename. A file that holds what the run would write is left as it is; nothing is said of it.
#include <cerrno>
#include <cstring>
#include <system_error>

#include "platform/auth/Secret.h"
#include "setup/core/SetupRun.h"
#include "setup/core/Steps.h"

namespace tessaron::setup {
namespace fs = std::filesystem;

namespace {

constexpr std::size_t kMaxFileBytes = 64 << 20;

PathState StateOrFail(SetupRun& run, const fs::path& path) {
    int error = 0;
    const auto state = StateOfPath(path, &error);
    if (!state) run.Fail("cannot look at " + path.string() + ": " + std::strerror(error));
    if (state->kind != PathKind::kMissing && state->kind != PathKind::kFile)
        run.Fail(path.string() + " is there and is not a file");
    return *state;
}

// Keeps the file's old bytes beside it for the undo, which renames them back over it. The intent
// names the copy before it is made; the copy counts once it is complete (its outcome).
void KeepOldCopy(SetupRun& run, const fs::path& path) {
    const fs::path backup = HiddenCopyName(path);
    const std::size_t step = run.Record(
        {.change = Change::kFileReplaced, .name = path.string(), .backup = backup.string()});
    // Every file set-up writes here is replaced by a rename (ReplaceFileWithOwner, Profile).
    CopyBeside(run, path, backup, true);
    run.Made(step);
}

void MakeNewFile(SetupRun& run, const fs::path& path, std::string_view content,
                 const FileOwner& owner) {
    MakeParents(run, path);
    const std::size_t step = run.Record({.change = Change::kFileMade, .name = path.string()});
    int error = 0;
    if (!CreateFileWithOwner(path, content, owner, &error)) {
        if (error == EEXIST) run.NotMade(step);  // what is there is not the run's
        run.Fail("cannot make " + path.string() + ": " + std::strerror(error));
    }
    run.Made(step);
}

// A replace writes "NAME.tmpXXXXXX" beside the file and renames it over it: a run killed meanwhile
// leaves it, and the undo of the file removes it.
void RemoveLeftTemporaries(const fs::path& path) {
    const std::string prefix = path.filename().string() + ".tmp";
    std::error_code ec;
    for (const auto& entry : fs::directory_iterator(path.parent_path(), ec)) {
        const std::string name = entry.path().filename().string();
        if (name.size() == prefix.size() + 6 && name.rfind(prefix, 0) == 0)
            fs::remove(entry.path(), ec);
    }
}

}  // namespace

fs::path HiddenCopyName(const fs::path& path) {
    return path.parent_path() / ("." + path.filename().string() + ".setup-" + RandomHex(4));
}

void CopyBeside(SetupRun& run, const fs::path& path, const fs::path& backup, bool mayLink) {
    int error = 0;
    // A second name for the old file is a complete copy in one step; a later replace of the path
    // by a rename leaves it the old bytes, owner and mode.
    if (mayLink && LinkBeside(path, backup, &error)) return;
    const std::optional<PathState> state = StateOfPath(path, &error);
    const std::optional<std::string> bytes = ReadWholeFile(path, kMaxFileBytes, &error);
    if (!state || !bytes) run.Fail("cannot read " + path.string() + ": " + std::strerror(error));
    if (!CreateFileWithOwner(backup, *bytes,
                             {.user = state->user, .group = state->group, .mode = state->mode},
                             &error))
        run.Fail("cannot keep a copy of " + path.string() + " (in " + backup.string() +
                 "): " + std::strerror(error));
}

bool WriteFile(SetupRun& run, const fs::path& path, std::string_view content,
               const FileOwner& owner) {
    const PathState state = StateOrFail(run, path);
    if (state.kind == PathKind::kMissing) {
        MakeNewFile(run, path, content, owner);
        return true;
    }
    int error = 0;
    if (ReadWholeFile(path, kMaxFileBytes, &error) == std::string(content)) {
        EnsureOwner(run, path, owner);
        return false;
    }
    KeepOldCopy(run, path);
    if (!ReplaceFileWithOwner(path, content, owner, &error))
        run.Fail("cannot write " + path.string() + ": " + std::strerror(error));
    return true;
}

bool WriteProfileValues(SetupRun& run, const fs::path& path,
                        const std::vector<ProfileValue>& values, const FileOwner& owner) {
    const PathState state = StateOrFail(run, path);
    Profile profile(CString::FromUtf8(path.string()));
    if (state.kind == PathKind::kMissing) {
        MakeNewFile(run, path, "", owner);
    } else {
        bool same = true;
        for (const ProfileValue& v : values)
            same = same && profile.GetString(v.section, v.key) == v.value;
        if (same) return false;
        KeepOldCopy(run, path);
    }
    errno = 0;
    if (!profile.WriteValues(values)) {
        const int error = errno;
        run.Fail("cannot write the profile " + path.string() + ": " +
                 (error ? std::strerror(error) : "a value holds a line break"));
    }
    run.Say((state.kind == PathKind::kMissing ? "wrote the profile " : "updated the profile ") +
            path.string());
    return true;
}

void CopyFormModel(SetupRun& run) {
    if (run.formModelSource.empty()) return;
    int error = 0;
    const std::optional<std::string> bytes =
        ReadWholeFile(run.formModelSource, kMaxFileBytes, &error);
    if (!bytes) run.Fail("cannot read " + run.formModelSource + ": " + std::strerror(error));
    const fs::path target = run.files / "fmmodel.dat";
    const std::size_t step = run.Record({.change = Change::kFileMade, .name = target.string()});
    if (!CreateFileWithOwner(target, *bytes, run.OwnerFor(run.o.serverAccount, 0640), &error)) {
        if (error == EEXIST) run.NotMade(step);
        run.Fail("cannot copy " + run.formModelSource + " to " + target.string() + ": " +
                 std::strerror(error));
    }
    run.Made(step);
    run.Say("copied the page new forms start from to " + target.string());
}

bool UndoFile(const JournalEntry& entry, UndoContext&) {
    std::error_code ec;
    const bool removed = fs::remove(entry.name, ec);
    if (ec) throw std::runtime_error(ec.message());
    RemoveLeftTemporaries(entry.name);
    return removed;
}

bool UndoReplacedFile(const JournalEntry& entry, UndoContext&) {
    std::error_code ec;
    RemoveLeftTemporaries(entry.name);
    // Without its outcome the copy may be incomplete, and the file was not replaced yet.
    if (!entry.made) return fs::remove(entry.backup, ec) && false;
    // A copy that is a second name of the file itself (killed before the replace): a rename
    // between two names of one file does nothing, so the copy is removed.
    if (fs::equivalent(entry.backup, entry.name, ec)) {
        fs::remove(entry.backup, ec);
        if (ec) throw std::runtime_error("cannot remove " + entry.backup + ": " + ec.message());
        return true;
    }
    ec.clear();
    fs::rename(entry.backup, entry.name, ec);
    if (ec) throw std::runtime_error("cannot put back " + entry.backup + ": " + ec.message());
    return true;
}

}  // namespace tessaron::setup
