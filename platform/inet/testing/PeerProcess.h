// Test support: a peer program (a Python test server) started by a test, that reports its
// loopback port on the first line of its standard output ("PORT n") once it listens, and is
// stopped by its process id when the object goes.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "platform/fs/testing/TempFolder.h"
#include "platform/system/testing/ChildProcess.h"

namespace tessaron::testing {

class PeerProcess {
public:
    // Starts argv[0] (a full path) with the arguments and waits, at most `readyMs`, for the
    // "PORT n" line. On failure Port() is 0 and Error() says why.
    PeerProcess(const std::vector<std::string>& argv, int readyMs = 20000);
    ~PeerProcess();
    PeerProcess(const PeerProcess&) = delete;
    PeerProcess& operator=(const PeerProcess&) = delete;

    unsigned Port() const { return m_port; }
    const std::string& Error() const { return m_error; }
    // Stops the process and waits for its end.
    void Stop();

private:
    std::unique_ptr<ChildProcess> m_child;
    unsigned m_port = 0;
    std::string m_error;
};

// Runs a program (found on PATH, its output discarded) to its end; its exit status, or -1 when it
// could not run.
int RunProgram(const std::vector<std::string>& argv);

// /usr/bin/python3: Debian's interpreter, which sees the python3-* packages.
inline constexpr const char* kDebianPython = "/usr/bin/python3";

}  // namespace tessaron::testing
