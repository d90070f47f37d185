#include "platform/inet/testing/PeerProcess.h"

#include <chrono>
#include <cstdlib>
#include <stdexcept>

namespace tessaron::testing {

PeerProcess::PeerProcess(const std::vector<std::string>& argv, int readyMs) {
    try {
        // Standard error stays the test's: a peer's trace shows in the test's output.
        m_child = std::make_unique<ChildProcess>(
            argv, ChildOptions{.error = ChildOptions::Output::Inherit});
    } catch (const std::runtime_error&) {
        m_error = "cannot start " + argv[0];
        return;
    }
    // The first line; the peer writes it once it listens.
    if (!m_child->ReadUntil("", std::chrono::milliseconds(readyMs))) {
        m_error = "the peer did not report its port: " + argv[0] + ": " + m_child->Output();
        return;
    }
    const std::string line = m_child->Output();
    if (line.rfind("PORT ", 0) == 0) m_port = static_cast<unsigned>(std::atoi(line.c_str() + 5));
    if (m_port == 0) m_error = "unexpected first line from the peer: " + line;
}

PeerProcess::~PeerProcess() {
    Stop();
}

void PeerProcess::Stop() {
    // The test servers end at SIGTERM at once (Python's default action).
    if (m_child) m_child->Stop();
}

int RunProgram(const std::vector<std::string>& argv) {
    // Quiet: the programs run here (openssl) write progress noise.
    return RunChild(argv, {.output = ChildOptions::Output::Discard, .searchPath = true});
}

}  // namespace tessaron::testing
