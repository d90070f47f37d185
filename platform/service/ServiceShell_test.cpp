/*
 * Runs the service switches against a recording host and a temporary unit folder, so no real
 * systemd or account is touched while the unit file is really written and read back. The order of
 * host calls is checked as strictly as the unit's text. The last two tests are about StopSignal
 * and raise real signals in the test process.
 */
#include "platform/service/ServiceShell.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>

#include "platform/fs/testing/TempFolder.h"
#include "platform/service/StopSignal.h"

namespace tessaron {
namespace {
namespace fs = std::filesystem;

// Stands in for the system: it answers each request with success and notes it as one line of text.
// Systemctl and account calls share one list, so a test can compare their order across both kinds.
// SystemdRunning leaves no entry.
class RecordingHost : public ServiceHost {
public:
    bool systemd = true;
    std::vector<std::string> calls;
    bool SystemdRunning() override { return systemd; }
    int Systemctl(const std::vector<std::string>& args) override {
        std::string call;
        for (const auto& a : args) call += (call.empty() ? "" : " ") + a;
        calls.push_back(call);
        return 0;
    }
    bool EnsureAccount(const std::string& account, const std::string&) override {
        calls.push_back("account " + account);
        return true;
    }
    bool RemoveAccount(const std::string& account) override {
        calls.push_back("remove account " + account);
        return true;
    }
};

class ServiceShellTest : public ::testing::Test {
protected:
    void SetUp() override {
        settings.program = "/opt/tessaron/bin/kaServer";
        // The space and the percent sign make the unit text show both quoting and doubling.
        settings.profile = "/etc/tessaron/my 100%.ini";
        settings.unitDir = dir;
    }
    std::string UnitText() const {
        std::ifstream in(fs::path(dir) / "kaServer.service");
        std::stringstream s;
        s << in.rdbuf();
        return s.str();
    }
    // Must stay declared before dir, which is initialised from it; members are built in the order
    // of their declaration.
    testing::TempFolder m_temp{"unit"};
    std::string dir = m_temp.Path().string();
    ServiceSettings settings;
    RecordingHost host;
    std::ostringstream out;
};

TEST_F(ServiceShellTest, ServiceWritesAnUnprivilegedUnitAndStartsIt) {
    ASSERT_EQ(RunServiceSwitch(ServiceSwitch::Service, settings, host, out), 0) << out.str();
    const std::string unit = UnitText();
    // The home and account are the defaults here, which is the one combination that gets a
    // StateDirectory line.
    for (const char* expected :
         {"ExecStart=/opt/tessaron/bin/kaServer --home /var/lib/tessaron --profile "
          "\"/etc/tessaron/my 100%%.ini\" --port 710\n",
          "User=tessaron\n", "AmbientCapabilities=CAP_NET_BIND_SERVICE\n",
          "CapabilityBoundingSet=CAP_NET_BIND_SERVICE\n", "StateDirectory=tessaron\n",
          "WantedBy=multi-user.target\n"})
        EXPECT_NE(unit.find(expected), std::string::npos) << expected << "\n" << unit;
    // No stop or disable appears, because the folder held no unit before this install.
    EXPECT_EQ(host.calls, (std::vector<std::string>{"account tessaron", "daemon-reload",
                                                    "start kaServer.service"}));
}

// Another account's unit (the web tier's) never takes the server's home as its state folder;
// the groups and the file mask it is given are written.
TEST_F(ServiceShellTest, OtherAccountsGetNoStateDirectoryButTheirGroupsAndMask) {
    // The home stays at its default, so it is the account alone that keeps StateDirectory out.
    settings.account = "tessaron-web";
    settings.supplementaryGroups = {"tessaron", "other"};
    settings.umask = "0027";
    const std::string unit = BuildUnitText(settings);
    EXPECT_EQ(unit.find("StateDirectory"), std::string::npos) << unit;
    EXPECT_NE(unit.find("SupplementaryGroups=tessaron other\n"), std::string::npos) << unit;
    EXPECT_NE(unit.find("UMask=0027\n"), std::string::npos) << unit;
}

// The open files of the unit follow the service's caps; ExecStart reads back as it was written.
TEST_F(ServiceShellTest, OpenFilesAndArgumentsReadBack) {
    // openFiles is 0 by default, and then the line is left out altogether.
    EXPECT_EQ(BuildUnitText(settings).find("LimitNOFILE"), std::string::npos);
    settings.openFiles = OpenFilesFor(10000);
    EXPECT_NE(BuildUnitText(settings).find("\nLimitNOFILE=11024\n"), std::string::npos);
    EXPECT_EQ(OpenFilesFor(0), 524288u);
    EXPECT_EQ(OpenFilesFor(4096), 5120u);
    // Each value strains a different rule: spaces, quotes, percent and dollar signs together, then
    // an empty argument, then a backslash. The second is written as "/etc/t/my \"100%%\" $$x.ini"
    // and must come back unchanged.
    settings.arguments = {"--profile", "/etc/t/my \"100%\" $x.ini", "", "a\\b"};
    std::vector<std::string> expected = {settings.program};
    expected.insert(expected.end(), settings.arguments.begin(), settings.arguments.end());
    EXPECT_EQ(ExecStartArguments(BuildUnitText(settings)), expected);
    EXPECT_TRUE(ExecStartArguments("[Service]\nType=simple\n").empty());
}

TEST_F(ServiceShellTest, ServiceAutoReplacesAnInstalledUnitAndEnablesIt) {
    ASSERT_EQ(RunServiceSwitch(ServiceSwitch::Service, settings, host, out), 0);
    // Forgets the calls of the first install, so the list below belongs to the replacement alone.
    host.calls.clear();
    settings.port = 7100;
    ASSERT_EQ(RunServiceSwitch(ServiceSwitch::ServiceAuto, settings, host, out), 0);
    // The port ends the ExecStart line because no bind address is set, hence the line break in the
    // text searched for.
    EXPECT_NE(UnitText().find("--port 7100\n"), std::string::npos);
    // The first daemon-reload belongs to the removal of the old unit, the second to the new file.
    EXPECT_EQ(host.calls,
              (std::vector<std::string>{"stop kaServer.service", "disable kaServer.service",
                                        "daemon-reload", "account tessaron", "daemon-reload",
                                        "enable --now kaServer.service"}));
}

TEST_F(ServiceShellTest, UnregServerAndRegServerRemoveTheUnit) {
    // Each round installs afresh, since the round before left nothing behind.
    for (ServiceSwitch which : {ServiceSwitch::UnregServer, ServiceSwitch::RegServer}) {
        ASSERT_EQ(RunServiceSwitch(ServiceSwitch::Service, settings, host, out), 0);
        EXPECT_EQ(RunServiceSwitch(which, settings, host, out), 0);
        EXPECT_FALSE(fs::exists(fs::path(dir) / "kaServer.service"));
        EXPECT_EQ(RunServiceSwitch(which, settings, host, out), 0);  // nothing installed: fine
    }
}

TEST_F(ServiceShellTest, WithoutSystemdInstallingFailsPlainly) {
    host.systemd = false;
    EXPECT_NE(RunServiceSwitch(ServiceSwitch::ServiceAuto, settings, host, out), 0);
    EXPECT_NE(out.str().find("systemd is not running"), std::string::npos);
    EXPECT_FALSE(fs::exists(fs::path(dir) / "kaServer.service"));
    // The refusal comes before the account step and before anything is written, so the host has
    // nothing recorded.
    EXPECT_TRUE(host.calls.empty());
}

// The signals and the stop request all come before Wait, so this also shows that they are kept
// until then and reported in the order raised. By default SIGUSR1 and SIGHUP would end the
// process, which is why Ok is asserted before they are raised.
TEST(StopSignalTest, UnknownSignalsAreReportedAndRequestStopEndsTheWait) {
    StopSignal stop;
    ASSERT_TRUE(stop.Ok());
    raise(SIGUSR1);
    raise(SIGHUP);
    stop.RequestStop();
    std::vector<int> seen;
    stop.Wait([&](int s) { seen.push_back(s); });
    EXPECT_EQ(seen, (std::vector<int>{SIGUSR1, SIGHUP}));
}

// Two in one process (two servers in one test): each RequestStop ends its own wait only, a
// signal ends both, and one going leaves the other working.
TEST(StopSignalTest, EachOfSeveralEndsItsOwnWaitAndASignalEndsAll) {
    // Held by pointer so that it can be destroyed further down, before the next one is made.
    auto first = std::make_unique<StopSignal>();
    ASSERT_TRUE(first->Ok());
    {
        // The block ends second while first is still alive.
        StopSignal second;
        ASSERT_TRUE(second.Ok());
        second.RequestStop();
        second.Wait();  // returns: its own stop
        raise(SIGUSR2);
        std::vector<int> seen;
        // The request made to second earlier did not reach first, which needs its own to return.
        // SIGUSR2 was raised before it and is therefore reported.
        first->RequestStop();
        first->Wait([&](int s) { seen.push_back(s); });
        EXPECT_EQ(seen, (std::vector<int>{SIGUSR2}));
        // No RequestStop follows: SIGTERM by itself has to end both waits.
        raise(SIGTERM);
        first->Wait();
        second.Wait();
    }
    // The handlers stay while one is left.
    raise(SIGUSR1);
    std::vector<int> seen;
    first->RequestStop();
    first->Wait([&](int s) { seen.push_back(s); });
    EXPECT_EQ(seen, (std::vector<int>{SIGUSR1}));
    // The last one going restores the default: a new one works as the first did.
    first.reset();
    StopSignal again;
    ASSERT_TRUE(again.Ok());
    again.RequestStop();
    again.Wait();
}

}  // namespace
}  // namespace tessaron
