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

// Keeps the file's old bytes beside it for the undo, which renames them back over it.
void KeepOldCopy(SetupRun& run, const fs::path& path) {
    const fs::path backup = CopyBeside(run, path);
    run.Record({.change = Change::kFileReplaced, .name = path.string(), .backup = backup.string()});
}

void MakeNewFile(SetupRun& run, const fs::path& path, std::string_view content,
                 const FileOwner& owner) {
    MakeParents(run, path);
    int error = 0;
    if (!CreateFileWithOwner(path, content, owner, &error))
        run.Fail("cannot make " + path.string() + ": " + std::strerror(error));
    run.Record({.change = Change::kFileMade, .name = path.string()});
}

}  // namespace

fs::path CopyBeside(SetupRun& run, const fs::path& path) {
    int error = 0;
    const std::optional<PathState> state = StateOfPath(path, &error);
    const std::optional<std::string> bytes = ReadWholeFile(path, kMaxFileBytes, &error);
    if (!state || !bytes) run.Fail("cannot read " + path.string() + ": " + std::strerror(error));
    const fs::path backup =
        path.parent_path() / ("." + path.filename().string() + ".setup-" + RandomHex(4));
    if (!CreateFileWithOwner(backup, *bytes,
                             {.user = state->user, .group = state->group, .mode = state->mode},
                             &error))
        run.Fail("cannot keep a copy of " + path.string() + " (in " + backup.string() +
                 "): " + std::strerror(error));
    return backup;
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
    const fs::path target = run.home / "fmmodel.dat";
    if (!CreateFileWithOwner(target, *bytes, run.OwnerFor(run.o.serverAccount, 0640), &error))
        run.Fail("cannot copy " + run.formModelSource + " to " + target.string() + ": " +
                 std::strerror(error));
    run.Record({.change = Change::kFileMade, .name = target.string()});
    run.Say("copied the page new forms start from to " + target.string());
}

bool UndoFile(const JournalEntry& entry, UndoContext&) {
    std::error_code ec;
    const bool removed = fs::remove(entry.name, ec);
    if (ec) throw std::runtime_error(ec.message());
    return removed;
}

bool UndoReplacedFile(const JournalEntry& entry, UndoContext&) {
    std::error_code ec;
    fs::rename(entry.backup, entry.name, ec);
    if (ec) throw std::runtime_error("cannot put back " + entry.backup + ": " + ec.message());
    return true;
}

}  // namespace tessaron::setup
