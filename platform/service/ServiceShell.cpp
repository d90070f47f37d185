/*
 * Installs and removes the systemd unit that runs the server. ServiceSettingsFor turns a parsed
 * command line into settings, and RunServiceSwitch hands them to Install or Uninstall, which reach
 * systemd and the accounts through a ServiceHost but write and delete the unit file themselves.
 * Install begins with Uninstall, so an old unit is replaced and not edited in place. BuildUnitText
 * and ExecStartArguments are a pair: the quoting written by the first must stay readable by the
 * second.
 */
#include "platform/service/ServiceShell.h"

#include <pwd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <system_error>

#include "platform/system/Process.h"
#include "platform/system/SystemInfo.h"

namespace tessaron {
namespace fs = std::filesystem;

namespace {

// Folds every outcome into one number: the program's own exit code, 127 when it could not be
// started, 128 when it did not exit normally. Callers only compare with 0.
int RunProgram(const std::vector<std::string>& argv) {
    const ProcessResult r = RunProcess(argv, {.output = ProcessOptions::Output::Inherit});
    if (!r.started) return 127;
    return r.exit && r.exit->exited ? r.exit->code : 128;
}

class SystemHost : public ServiceHost {
public:
    bool SystemdRunning() override { return fs::is_directory("/run/systemd/system"); }
    int Systemctl(const std::vector<std::string>& args) override {
        std::vector<std::string> argv{"/usr/bin/systemctl"};
        argv.insert(argv.end(), args.begin(), args.end());
        return RunProgram(argv);
    }
    // An account that exists already is left as it is; home matters only when useradd has to
    // create one. This lets an install be repeated.
    bool EnsureAccount(const std::string& account, const std::string& home) override {
        if (getpwnam(account.c_str()) != nullptr) return true;
        return RunProgram({"/usr/sbin/useradd", "--system", "--no-create-home", "--home-dir", home,
                           "--shell", "/usr/sbin/nologin", account}) == 0;
    }
    // An account that is already gone counts as success, so removal can be repeated too.
    bool RemoveAccount(const std::string& account) override {
        if (getpwnam(account.c_str()) == nullptr) return true;
        return RunProgram({"/usr/sbin/userdel", account}) == 0;
    }
};

// One argument of ExecStart: quoted when it holds white space or quotes; '%' and '$' doubled
// because systemd expands specifiers and variables there.
std::string UnitArgument(const std::string& arg) {
    // For example, /etc/my 100%.ini becomes "/etc/my 100%%.ini" with the quotes. An empty argument
    // starts out as quoted, since without the quotes it would vanish from the line. A backslash
    // forces quotes as well, because ExecStartArguments undoes escapes only inside them.
    std::string body;
    bool quote = arg.empty();
    for (char c : arg) {
        if (c == '%' || c == '$') body += c;
        if (c == '"' || c == '\\') body += '\\';
        if (c == ' ' || c == '\t' || c == '"' || c == '\'' || c == '\\') quote = true;
        body += c;
    }
    return quote ? '"' + body + '"' : body;
}

// A variable that is set but empty counts as unset.
std::string EnvOr(const char* name, const std::string& fallback) {
    const char* value = std::getenv(name);
    return value && *value ? std::string(value) : fallback;
}

bool IsInstalled(const ServiceSettings& s) {
    return fs::exists(fs::path(s.unitDir) / UnitFileName(s));
}

// Stops, disables and deletes an installed unit. True when nothing is installed afterwards.
bool Uninstall(const ServiceSettings& s, ServiceHost& host, std::ostream& out) {
    // Returns before the host is asked anything, so removing a service that is not there makes no
    // systemctl call.
    if (!IsInstalled(s)) return true;
    const bool systemd = host.SystemdRunning();
    if (systemd) {
        // Both calls come before the file is deleted, because systemctl disable reads the unit's
        // [Install] section to find the links to remove. Their exit codes are not looked at: the
        // unit is deleted even if either call fails.
        host.Systemctl({"stop", UnitFileName(s)});
        host.Systemctl({"disable", UnitFileName(s)});
    }
    std::error_code ec;
    fs::remove(fs::path(s.unitDir) / UnitFileName(s), ec);
    if (ec) {
        out << "Could not delete the service unit " << (fs::path(s.unitDir) / UnitFileName(s))
            << ": " << ec.message() << "\n";
        return false;
    }
    // Makes systemd drop the deleted unit from what it has loaded.
    if (systemd) host.Systemctl({"daemon-reload"});
    out << "Removed the service " << s.name << ".\n";
    return true;
}

// Each step relies on the one before: the old unit goes first, the account must exist before a
// unit names it in User=, and systemd must reload before it can start the new file. The systemd
// check leads, so a machine without it is left untouched.
int Install(const ServiceSettings& s, bool autoStart, ServiceHost& host, std::ostream& out) {
    if (!host.SystemdRunning()) {
        out << "systemd is not running on this machine, so " << s.name
            << " cannot be installed as a service. Run " << s.name
            << " without a switch to serve in the foreground.\n";
        return 1;
    }
    if (!Uninstall(s, host, out)) return 1;
    if (!host.EnsureAccount(s.account, s.home)) {
        out << "Could not create the service account " << s.account << ".\n";
        return 1;
    }
    const fs::path unit = fs::path(s.unitDir) / UnitFileName(s);
    std::error_code ec;
    // The error code is not read here; a folder that could not be made shows up as a failed write
    // below.
    fs::create_directories(s.unitDir, ec);
    {
        // The inner block closes the file before systemd is told to read it. A stream that failed
        // to open stays failed, so the one check after flush covers opening and writing alike.
        std::ofstream file(unit, std::ios::trunc);
        file << BuildUnitText(s);
        if (!file.flush()) {
            out << "Could not write the service unit " << unit << ".\n";
            return 1;
        }
    }
    if (host.Systemctl({"daemon-reload"}) != 0) {
        out << "systemctl daemon-reload failed.\n";
        return 1;
    }
    // "enable --now" both links the unit for boot and starts it; plain "start" leaves it out of
    // the boot.
    const std::vector<std::string> start =
        autoStart ? std::vector<std::string>{"enable", "--now", UnitFileName(s)}
                  : std::vector<std::string>{"start", UnitFileName(s)};
    // On failure the unit file stays in place, and a later install or removal finds it there. As
    // the unit is Type=simple, success means that systemd launched the process, not that the
    // server is ready to accept connections.
    if (host.Systemctl(start) != 0) {
        out << "The service " << s.name << " was installed but could not be started.\n";
        return 1;
    }
    out << "Installed and started the service " << s.name
        << (autoStart ? " (started at boot)" : " (started on demand)") << ": " << unit << "\n";
    return 0;
}

}  // namespace

// Built on the first call and kept until the program ends; callers must not delete it.
ServiceHost& SystemServiceHost() {
    static SystemHost host;
    return host;
}

ServiceSettings ServiceSettingsFor(const ServerCommandLine& line) {
    ServiceSettings s;
    std::error_code ec;
    s.program = ProgramPath().string();
    // systemd starts the program in another working directory, so a path relative to the caller's
    // would point elsewhere. Normalising also matters to BuildUnitText, which compares the home
    // with the default as text: "/var/lib/./tessaron" still matches.
    if (line.home) s.home = fs::absolute(*line.home, ec).lexically_normal().string();
    s.profile = line.profile ? fs::absolute(*line.profile, ec).string()
                             : EnvOr("TESSARON_PROFILE", "/etc/tessaron/tessaron.ini");
    s.port = line.port;
    s.bindAddress = line.bindAddress;
    s.unitDir = line.unitDir ? *line.unitDir : EnvOr("TESSARON_UNIT_DIR", kDefaultUnitDir);
    return s;
}

// For 600000 sockets the sum of 601024 is cut to 524288, so a large cap never asks for more than
// no cap does.
std::size_t OpenFilesFor(std::size_t sockets) {
    constexpr std::size_t kReserve = 1024, kUncapped = 524288;
    return sockets == 0 ? kUncapped : std::min(sockets + kReserve, kUncapped);
}

// Reads character by character with two flags: quoted is true between double quotes, and inArg
// once the current argument has begun. inArg is what tells an empty quoted argument, which is
// kept, from a run of spaces, which adds nothing. If the text has several ExecStart lines, their
// arguments end up in one list.
std::vector<std::string> ExecStartArguments(const std::string& unitText) {
    std::istringstream lines(unitText);
    std::string line;
    std::vector<std::string> args;
    while (std::getline(lines, line)) {
        if (line.rfind("ExecStart=", 0) != 0) continue;
        // 10 is the length of "ExecStart=".
        const std::string text = line.substr(10);
        std::string arg;
        bool inArg = false, quoted = false;
        for (std::size_t i = 0; i < text.size(); ++i) {
            const char c = text[i];
            if (quoted) {
                // The character after a backslash is taken literally, so an escaped quote does not
                // end the argument.
                if (c == '\\' && i + 1 < text.size()) {
                    arg += text[++i];
                } else if (c == '"') {
                    quoted = false;
                } else {
                    arg += c;
                }
            } else if (c == '"') {
                quoted = inArg = true;
            } else if (c == ' ') {
                if (inArg) args.push_back(arg);
                arg.clear();
                inArg = false;
            } else {
                arg += c;
                inArg = true;
            }
            // UnitArgument writes '%' and '$' doubled.
            if ((c == '%' || c == '$') && i + 1 < text.size() && text[i + 1] == c) ++i;
        }
        if (inArg) args.push_back(arg);
    }
    return args;
}

std::string UnitFileName() {
    return std::string(kServiceName) + ".service";
}

std::string UnitFileName(const ServiceSettings& settings) {
    return settings.name + ".service";
}

// Only builds text and touches neither disk nor host. Values other than those in ExecStart go in
// unescaped, so they must already be valid in a unit file.
std::string BuildUnitText(const ServiceSettings& s) {
    std::string exec = UnitArgument(s.program);
    if (!s.arguments.empty()) {
        for (const std::string& a : s.arguments) {
            // Appended piece by piece: GCC's -O3 misreads `" " + temporary` as an overlapping copy.
            exec += ' ';
            exec += UnitArgument(a);
        }
    } else {
        exec += " --home " + UnitArgument(s.home) + " --profile " + UnitArgument(s.profile) +
                " --port " + std::to_string(s.port);
        if (!s.bindAddress.empty()) exec += " --bind " + UnitArgument(s.bindAddress);
    }
    // Group= repeats the account's name, so a group of that name has to exist.
    std::string text =
        "[Unit]\n"
        "Description=" +
        s.description + " (" + s.name +
        ")\n"
        "After=network.target\n"
        // With RestartSec below, five failed starts come within a minute: then it stays stopped.
        "StartLimitIntervalSec=60\n"
        "StartLimitBurst=5\n"
        "\n"
        "[Service]\n"
        "Type=simple\n"
        "ExecStart=" +
        exec +
        "\n"
        "User=" +
        s.account +
        "\n"
        "Group=" +
        s.account + "\n";
    if (!s.supplementaryGroups.empty()) {
        text += "SupplementaryGroups=";
        for (std::size_t i = 0; i < s.supplementaryGroups.size(); ++i)
            text += (i ? " " : "") + s.supplementaryGroups[i];
        text += "\n";
    }
    // An empty mask or a zero limit writes no line, which leaves systemd's own default in force.
    if (!s.umask.empty()) text += "UMask=" + s.umask + "\n";
    if (s.openFiles != 0) text += "LimitNOFILE=" + std::to_string(s.openFiles) + "\n";
    text +=
        // The account may bind the server port (710) and gains no other privilege.
        "AmbientCapabilities=CAP_NET_BIND_SERVICE\n"
        "CapabilityBoundingSet=CAP_NET_BIND_SERVICE\n"
        "NoNewPrivileges=yes\n"
        "KillSignal=SIGTERM\n"
        // A service that ended with an error (the server stops when it can no longer tell its
        // commits durable) starts again on what the disk holds; one that keeps failing at its
        // start is left stopped by the start limit above.
        "Restart=on-failure\n"
        "RestartSec=2\n";
    // systemd gives a state directory to the unit's account: only the server's account owns the
    // server's home (another account, such as the web tier's, must not take it over).
    if (s.home == kDefaultServiceHome && s.account == kServiceAccount)
        text += "StateDirectory=tessaron\nStateDirectoryMode=0750\n";
    // "systemctl enable" acts on this section; without it ServiceAuto could not link the unit for
    // boot.
    text +=
        "\n"
        "[Install]\n"
        "WantedBy=multi-user.target\n";
    return text;
}

int RunServiceSwitch(ServiceSwitch which, const ServiceSettings& settings, ServiceHost& host,
                     std::ostream& out) {
    switch (which) {
        case ServiceSwitch::Service:
            return Install(settings, false, host, out);
        case ServiceSwitch::ServiceAuto:
            return Install(settings, true, host, out);
        // Both do the same here: a program meant to run as a plain process must have no unit
        // either.
        case ServiceSwitch::RegServer:
        case ServiceSwitch::UnregServer:
            return Uninstall(settings, host, out) ? 0 : 1;
        case ServiceSwitch::None:
            break;
    }
    return 0;
}

}  // namespace tessaron
