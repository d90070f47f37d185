// A service host for tests of set-up: systemd's part played in the test. `enable --now` and
// `start` start the unit's ExecStart as a real process (with the unit's UMask), `stop` ends it,
// `is-active` answers what the test set; every call is recorded.
#pragma once

#include <sys/types.h>

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "platform/service/ServiceShell.h"
#include "platform/system/testing/ChildProcess.h"

namespace tessaron::setup::testing {

class StandInHost : public ServiceHost {
public:
    StandInHost(std::string unitDir, std::string logFolder)
        : m_unitDir(std::move(unitDir)), m_logFolder(std::move(logFolder)) {}
    ~StandInHost() override;

    bool SystemdRunning() override { return m_systemd; }
    int Systemctl(const std::vector<std::string>& args) override;
    // True when the account exists (the test makes it).
    bool EnsureAccount(const std::string& account, const std::string& home) override;
    // Recorded; the test's accounts stay until the test removes them.
    bool RemoveAccount(const std::string& account) override;

    // What SystemdRunning answers (default: true).
    void SetSystemd(bool running) { m_systemd = running; }
    // What is-active answers (default: active while the started process runs).
    void SetActive(bool active) { m_active = active; }
    // False: enable --now starts nothing (a service that never listens).
    void SetStartPrograms(bool start) { m_startPrograms = start; }

    const std::vector<std::vector<std::string>>& Calls() const { return m_calls; }
    // The output of the unit's process so far.
    std::string Log(const std::string& unit) const;
    void StopAll();

private:
    int Start(const std::string& unit);
    void Stop(const std::string& unit);

    std::string m_unitDir, m_logFolder;
    bool m_systemd = true, m_active = true, m_startPrograms = true;
    std::map<std::string, std::unique_ptr<tessaron::testing::ChildProcess>> m_running;
    std::vector<std::vector<std::string>> m_calls;
};

}  // namespace tessaron::setup::testing
