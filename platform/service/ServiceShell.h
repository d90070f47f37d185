// The service shell on Linux: the service switches install or remove a systemd unit that runs
// the server as an unprivileged account, allowed to bind a port below 1024.
//
//   Service      removes an installed unit, writes the unit and starts it (on demand)
//   ServiceAuto  the same, and enables the unit at boot
//   RegServer    removes an installed unit, so that the program runs as a plain process
//   UnregServer  removes an installed unit
//
// Every message of the shell (what was done, what failed) goes to the `out` stream given; the
// result is the program's exit code (0 on success). Where systemd is not running the switches
// that write a unit say so and fail.
//
// Thread safety: none; the shell runs once on the main thread before anything else starts.
#pragma once

#include <cstddef>
#include <ostream>
#include <string>
#include <vector>

#include "platform/service/CommandLine.h"

namespace tessaron {

inline constexpr char kServiceName[] = "kaServer";
inline constexpr char kServiceAccount[] = "tessaron";
inline constexpr char kDefaultServiceHome[] = "/var/lib/tessaron";
inline constexpr char kDefaultUnitDir[] = "/etc/systemd/system";

// What the shell asks of the system; tests put a recording stand-in in its place.
class ServiceHost {
public:
    virtual ~ServiceHost() = default;
    // True when systemd manages this machine.
    virtual bool SystemdRunning() = 0;
    // Runs systemctl with the arguments; its exit code.
    virtual int Systemctl(const std::vector<std::string>& args) = 0;
    // Makes sure the system account exists (creates it when missing); false on failure.
    virtual bool EnsureAccount(const std::string& account, const std::string& home) = 0;
    // Removes an account (and its own group) that set-up made; false on failure.
    virtual bool RemoveAccount(const std::string& account) = 0;
};

// The real host: /run/systemd/system tells whether systemd runs; systemctl and useradd are run
// from /usr/bin and /usr/sbin with their output passed through.
ServiceHost& SystemServiceHost();

struct ServiceSettings {
    std::string name = kServiceName;  // the unit is "<name>.service"
    std::string description = "Tessaron workflow server";
    std::string program;  // absolute path of the server program
    // Not empty: the program's arguments in the unit, in place of --home, --profile, --port and
    // --bind (a program with options of its own).
    std::vector<std::string> arguments;
    std::string home = kDefaultServiceHome;
    std::string profile;  // absolute path of the profile
    int port = kDefaultServerPort;
    std::string bindAddress;
    std::string unitDir = kDefaultUnitDir;
    std::string account = kServiceAccount;
    // Further groups of the account while it runs (SupplementaryGroups=), e.g. the server's group
    // for a web tier that reads the server's files.
    std::vector<std::string> supplementaryGroups;
    // Not empty: the mask of the files the service makes (UMask=, e.g. "0027" so that the
    // account's group may read them).
    std::string umask;
    // Not 0: the open files the service may hold (LimitNOFILE=), see OpenFilesFor.
    std::size_t openFiles = 0;
};

// The open files a service needs to hold `sockets` connections at once, with a reserve for its
// files, database connections and log: sockets + 1024. 0 (no cap) gives 524288, the hard limit
// systemd gives a service by default.
std::size_t OpenFilesFor(std::size_t sockets);

// The settings of a command line: the program from /proc/self/exe, the profile from the
// option, $TESSARON_PROFILE or the default, the unit folder from the option, $TESSARON_UNIT_DIR
// or the default.
ServiceSettings ServiceSettingsFor(const ServerCommandLine& line);

std::string UnitFileName();                                 // "kaServer.service"
std::string UnitFileName(const ServiceSettings& settings);  // "<name>.service"
std::string BuildUnitText(const ServiceSettings& settings);
// The program and arguments of a unit text's ExecStart, unquoted as systemd reads them; empty
// when it has none.
std::vector<std::string> ExecStartArguments(const std::string& unitText);

// Carries out a switch (not ServiceSwitch::None); returns the exit code.
int RunServiceSwitch(ServiceSwitch which, const ServiceSettings& settings, ServiceHost& host,
                     std::ostream& out);

}  // namespace tessaron
