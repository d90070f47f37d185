// The systemd units of kaServer and tessaron-web, installed (and started at once, and at boot)
// through the service shell. A unit the run installed is removed by the undo; one it replaced is
// put back and started again, so that the service runs as it did before the run.
#include <sstream>
#include <system_error>

#include "platform/config/Profile.h"
#include "server/shell/ServiceModule.h"
#include "setup/core/SetupRun.h"
#include "setup/core/Steps.h"

namespace tessaron::setup {
namespace fs = std::filesystem;

void InstallUnit(SetupRun& run, const ServiceSettings& settings) {
    const fs::path unit = fs::path(settings.unitDir) / UnitFileName(settings);
    int error = 0;
    const auto before = StateOfPath(unit, &error);
    const bool existed = before && before->kind != PathKind::kMissing;
    std::size_t step = 0;
    if (existed) {
        // The unit is rewritten in place: its old copy is a copy, not a second name.
        const fs::path backup = HiddenCopyName(unit);
        step = run.Record({.change = Change::kUnitReplaced,
                           .name = settings.name,
                           .where = settings.unitDir,
                           .backup = backup.string()});
        CopyBeside(run, unit, backup, false);
        run.Made(step);
    } else {
        step = run.Record(
            {.change = Change::kUnitInstalled, .name = settings.name, .where = settings.unitDir});
    }
    std::ostringstream said;
    const int code = RunServiceSwitch(ServiceSwitch::ServiceAuto, settings, *run.seams.host, said);
    run.out << said.str() << std::flush;
    const auto after = StateOfPath(unit, &error);
    if (!existed) {
        if (after && after->kind != PathKind::kMissing)
            run.Made(step);
        else
            run.NotMade(step);
    }
    if (code != 0) run.Fail("the service " + settings.name + " was not installed");
}

void InstallServerUnit(SetupRun& run) {
    ServiceSettings s;
    s.program = fs::absolute(run.kaServer).string();
    s.home = run.home.string();
    s.profile = run.profile.string();
    s.port = run.o.port;
    s.unitDir = run.o.unitDir;
    s.account = run.o.serverAccount;
    // The web tier's account reads the database and its -wal and -shm files through the group.
    if (run.withWeb && run.o.db == DbKind::SQLite) s.umask = "0027";
    const Profile profile(CString::FromUtf8(run.profile.string()));
    s.openFiles = OpenFilesFor(server::ServerConfig::FromProfile(profile).net.maxConnections);
    run.serverUnit = UnitFileName(s);
    InstallUnit(run, s);
}

bool UndoUnit(const JournalEntry& entry, UndoContext& context) {
    ServiceSettings s;
    s.name = entry.name;
    s.unitDir = entry.where;
    std::error_code ec;
    if (!entry.made && !fs::exists(fs::path(s.unitDir) / UnitFileName(s), ec)) return false;
    std::ostringstream said;
    if (RunServiceSwitch(ServiceSwitch::UnregServer, s, context.host, said) != 0)
        throw std::runtime_error(said.str());
    return true;
}

bool UndoReplacedUnit(const JournalEntry& entry, UndoContext& context) {
    const std::string unit = entry.name + ".service";
    std::error_code removed;
    // Without its outcome the copy may be incomplete, and the unit was not written yet.
    if (!entry.made) return fs::remove(entry.backup, removed) && false;
    context.host.Systemctl({"stop", unit});
    std::error_code ec;
    fs::rename(entry.backup, fs::path(entry.where) / unit, ec);
    if (ec) throw std::runtime_error("cannot put back " + entry.backup + ": " + ec.message());
    if (context.host.Systemctl({"daemon-reload"}) != 0 ||
        context.host.Systemctl({"enable", "--now", unit}) != 0)
        throw std::runtime_error("the service " + entry.name + " did not start again");
    return true;
}

}  // namespace tessaron::setup
