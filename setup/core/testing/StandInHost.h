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
        : unitDir_(std::move(unitDir)), logFolder_(std::move(logFolder)) {}
    ~StandInHost() override;

    bool SystemdRunning() override { return systemd_; }
    int Systemctl(const std::vector<std::string>& args) override;
    // True when the account exists (the test makes it).
    bool EnsureAccount(const std::string& account, const std::string& home) override;
    // Recorded; the test's accounts stay until the test removes them.
    bool RemoveAccount(const std::string& account) override;

    // What SystemdRunning answers (default: true).
    void SetSystemd(bool running) { systemd_ = running; }
    // What is-active answers (default: active while the started process runs).
    void SetActive(bool active) { active_ = active; }
    // False: enable --now starts nothing (a service that never listens).
    void SetStartPrograms(bool start) { startPrograms_ = start; }

    const std::vector<std::vector<std::string>>& Calls() const { return calls_; }
    // The output of the unit's process so far.
    std::string Log(const std::string& unit) const;
    void StopAll();

private:
    int Start(const std::string& unit);
    void Stop(const std::string& unit);

    std::string unitDir_, logFolder_;
    bool systemd_ = true, active_ = true, startPrograms_ = true;
    std::map<std::string, std::unique_ptr<tessaron::testing::ChildProcess>> running_;
    std::vector<std::vector<std::string>> calls_;
};

}  // namespace tessaron::setup::testing
