/*
 * Plays systemd for set-up's tests. Systemctl records each call and turns starts and stops into
 * child processes, which Start builds from the unit file and m_running holds by unit name until
 * Stop. Accounts are looked up but neither made nor removed.
 */
#include "setup/core/testing/StandInHost.h"

#include <pwd.h>
#include <sys/stat.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <stdexcept>

namespace tessaron::setup::testing {

StandInHost::~StandInHost() {
    StopAll();
}

void StandInHost::StopAll() {
    while (!m_running.empty()) Stop(m_running.begin()->first);
}

bool StandInHost::EnsureAccount(const std::string& account, const std::string&) {
    m_calls.push_back({"EnsureAccount", account});
    return getpwnam(account.c_str()) != nullptr;
}

bool StandInHost::RemoveAccount(const std::string& account) {
    m_calls.push_back({"RemoveAccount", account});
    return true;
}

int StandInHost::Systemctl(const std::vector<std::string>& args) {
    m_calls.push_back(args);
    if (args.empty()) return 1;
    const std::string& verb = args[0];
    // The unit comes last, also after options, as in "enable --now NAME".
    const std::string unit = args.back();
    if (verb == "enable" || verb == "start") return Start(unit);
    if (verb == "stop") {
        Stop(unit);
        return 0;
    }
    if (verb == "restart") {
        Stop(unit);
        return Start(unit);
    }
    if (verb == "is-active") {
        if (!m_active) return 3;
        auto it = m_running.find(unit);
        // When programs are not started, a unit counts as active though nothing runs; otherwise 3,
        // systemctl's code for an inactive unit.
        if (it == m_running.end()) return m_startPrograms ? 3 : 0;
        return it->second->Ended() ? 3 : 0;
    }
    return 0;  // daemon-reload, disable, status
}

std::string StandInHost::Log(const std::string& unit) const {
    std::ifstream in(m_logFolder + "/" + unit + ".log");
    std::ostringstream all;
    all << in.rdbuf();
    return all.str();
}

int StandInHost::Start(const std::string& unit) {
    if (!m_startPrograms) return 0;
    // A running unit keeps its old command line; a rewritten unit file takes effect after a stop
    // or restart.
    if (m_running.count(unit)) return 0;
    std::ifstream in(m_unitDir + "/" + unit);
    std::ostringstream text;
    text << in.rdbuf();
    const std::vector<std::string> args = ExecStartArguments(text.str());
    if (args.empty()) return 1;
    mode_t mask = 022;
    // Seven characters skip the newline and "UMask="; the value is octal, so "0027" turns a file
    // created with 0666 into 0640.
    if (const auto at = text.str().find("\nUMask="); at != std::string::npos)
        mask = static_cast<mode_t>(std::strtol(text.str().c_str() + at + 7, nullptr, 8));
    const std::string log = m_logFolder + "/" + unit + ".log";
    using tessaron::testing::ChildOptions;
    // Like systemd's INVOCATION_ID: the program serves as a service would.
    const ChildOptions options{.output = ChildOptions::Output::File,
                               .file = log,
                               .environment = {"INVOCATION_ID=stand-in"},
                               .umask = mask};
    try {
        // The right side is evaluated first, so a program that fails to start leaves no empty
        // entry in the map.
        m_running[unit] = std::make_unique<tessaron::testing::ChildProcess>(args, options);
    } catch (const std::runtime_error&) {
        return 1;
    }
    return 0;
}

void StandInHost::Stop(const std::string& unit) {
    auto it = m_running.find(unit);
    if (it == m_running.end()) return;
    it->second->Stop();
    m_running.erase(it);
}

}  // namespace tessaron::setup::testing
