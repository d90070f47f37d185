/*
 * Wraps a Process for tests and guards its reads, waits and signals with a mutex, so that a drain
 * thread can collect output while the owner makes other calls. Stop, Kill and the destructor send
 * a signal and then pass through Wait, which also joins the drain. While a drain thread is
 * unjoined, ReadAll returns without reading.
 */
#include "platform/system/testing/ChildProcess.h"

#include <signal.h>

#include <stdexcept>

namespace tessaron::testing {

namespace {

// How long the drain holds the process at a time, so that Output answers soon.
constexpr std::chrono::milliseconds kDrainSlice{20};

int ExitCode(const std::optional<ProcessExit>& exit) {
    // An ending by signal and a wait that gave no result both become -1.
    return exit && exit->exited ? exit->code : -1;
}

}  // namespace

ChildProcess::ChildProcess(const std::vector<std::string>& argv, const ChildOptions& options)
    : m_process(argv, options) {}

ChildProcess::~ChildProcess() {
    // This also joins the drain; destroying a thread that is still joinable would terminate the
    // test program.
    Stop();
}

bool ChildProcess::ReadUntil(const std::string& mark, std::chrono::milliseconds limit) {
    const ProcessDeadline deadline = ProcessDeadlineIn(limit);
    std::lock_guard lock(m_mutex);
    return m_process.ReadUntil(mark, deadline) == Process::Waited::kDone;
}

void ChildProcess::ReadAll() {
    if (m_drain.joinable()) return;
    std::lock_guard lock(m_mutex);
    while (m_process.ReadOutput(NoProcessDeadline())) {
    }
}

void ChildProcess::DrainInBackground() {
    if (m_drain.joinable()) return;
    m_drain = std::thread([this] {
        while (!m_drainEnds.load()) {
            // The lock is released after each slice, which lets other calls in between two reads.
            std::lock_guard lock(m_mutex);
            if (!m_process.ReadOutput(ProcessDeadlineIn(kDrainSlice))) return;
        }
    });
}

std::string ChildProcess::Output() const {
    std::lock_guard lock(m_mutex);
    return m_process.Output();
}

bool ChildProcess::Ended() {
    std::lock_guard lock(m_mutex);
    return m_process.Ended();
}

int ChildProcess::Wait() {
    std::optional<ProcessExit> exit;
    {
        std::lock_guard lock(m_mutex);
        exit = m_process.WaitForExit(NoProcessDeadline());
    }
    // What the program wrote is read; a program it left behind may keep the pipe open.
    m_drainEnds.store(true);
    // The join happens outside the lock, because the drain may need the mutex to finish its turn
    // and would otherwise deadlock with this thread.
    if (m_drain.joinable()) m_drain.join();
    return ExitCode(exit);
}

int ChildProcess::End(int signal) {
    {
        std::lock_guard lock(m_mutex);
        m_process.Signal(signal);
    }
    return Wait();
}

int ChildProcess::Stop() {
    return End(SIGTERM);
}

int ChildProcess::Kill() {
    return End(SIGKILL);
}

int RunChild(const std::vector<std::string>& argv, const ChildOptions& options) {
    try {
        ChildProcess child(argv, options);
        child.ReadAll();
        return child.Wait();
    } catch (const std::runtime_error&) {
        return -1;
    }
}

}  // namespace tessaron::testing
