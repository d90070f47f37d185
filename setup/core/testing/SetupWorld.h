// Test support for set-up: a world of its own for each test. A temporary folder holds the parts of
// the machine that set-up touches (world/: the home, the profiles, the units, the nginx folder, a
// stand-in nginx program that records its calls) and, beside it, set-up's state (lock, journal),
// the stand-in host's logs and the sa password file. A snapshot of the world (every path's kind,
// owner, group, mode and bytes) tells that a run left it exactly as it was.
//
// As root the world can hold service accounts made for the test (ServiceAccounts), which the
// stand-in host (StandInHost.h) runs the real kaServer and tessaron-web as.
#pragma once

#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <string>

#include "platform/fs/testing/TempFolder.h"
#include "setup/core/Setup.h"
#include "setup/core/testing/NoPrompter.h"
#include "setup/core/testing/StandInHost.h"

namespace tessaron::setup::testing {

inline constexpr char kSaPassword[] = "sa pass;{w}ord 中";

class SetupWorld {
public:
    SetupWorld();

    std::filesystem::path Root() const { return m_temp.Path() / "world"; }
    std::filesystem::path Temp() const { return m_temp.Path(); }
    std::filesystem::path WebProfile(const SetupOptions& o) const;
    // Without services or the web part, non-interactive, sa's password from a file, the programs
    // of the build.
    SetupOptions Options() const;
    // Runs set-up with the host (none: a stand-in that is never asked to start anything).
    int Run(const SetupOptions& o, ServiceHost* host = nullptr, SchemaLoader loader = {});
    const std::string& Said() const { return m_said; }
    bool Succeeded() const;

    // path -> "kind user:group mode size bytes" of everything under the world.
    using Snapshot = std::map<std::string, std::string>;
    Snapshot Take() const;
    // What differs, one line each; empty when nothing does.
    static std::string Diff(const Snapshot& before, const Snapshot& after);

    // What the stand-in nginx program was run with, one call a line.
    std::string NginxCalls() const;
    // The files in set-up's state folder besides its lock (a journal, a temporary file), one a
    // line; empty when a run left nothing there.
    std::string StateLeft(const SetupOptions& o) const;

    // Handed to each run as its seam (SetupSeams::reached).
    std::function<void(const std::string& change, bool made)> reached;

private:
    tessaron::testing::TempFolder m_temp{"setup"};
    NoPrompter m_prompter;
    std::string m_said;
};

std::string ReadAll(const std::filesystem::path& path);
// The connection reads Tessaron's tables and cannot change them (a reports' connection).
void ExpectReadsButCannotWrite(const std::string& connectionString);
// A port that nothing listens on now.
int FreePort();

// Service accounts for a test, made as it starts and deleted when it ends (root only).
class ServiceAccounts {
public:
    ServiceAccounts();
    ~ServiceAccounts();
    const std::string& Server() const { return m_server; }
    const std::string& Web() const { return m_web; }

private:
    std::string m_server, m_web;
};

}  // namespace tessaron::setup::testing
