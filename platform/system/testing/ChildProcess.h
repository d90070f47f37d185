// Test support: a program started by a test or a benchmark (a server, a peer, a tool), on
// platform/system/Process.h: its output read through a pipe (also on a thread of its own, so that
// the program never waits on a full pipe), written to a file or dropped, and stopped (SIGTERM) when
// the object goes. Standard input is /dev/null.
//
// Thread safety: one thread uses the object; the drain's thread only reads into it.
#pragma once

#include <sys/types.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/system/Process.h"

namespace tessaron::testing {

// What to start the program with: ProcessOptions' output, file, error, errorFile, searchPath,
// environment and umask.
using ChildOptions = ProcessOptions;

class ChildProcess {
public:
    // Throws std::runtime_error when the program cannot be started.
    explicit ChildProcess(const std::vector<std::string>& argv, const ChildOptions& options = {});
    // Stops the program (SIGTERM) unless it has ended.
    ~ChildProcess();
    ChildProcess(const ChildProcess&) = delete;
    ChildProcess& operator=(const ChildProcess&) = delete;

    pid_t Pid() const { return m_process.Pid(); }

    // Reads the output until `mark` has been written followed by a line end, at most `limit`;
    // false when the time ran out or the output ended first.
    bool ReadUntil(const std::string& mark, std::chrono::milliseconds limit);
    // Reads the output to its end (the program's end, or its closing its output).
    void ReadAll();
    // Reads the rest of the output on a thread of its own.
    void DrainInBackground();
    // What the program has written so far.
    std::string Output() const;

    // True once the program has ended (it is then reaped).
    bool Ended();
    // Waits for the program's end; its exit code, -1 when a signal ended it.
    int Wait();
    // Ends the program with SIGTERM unless it has ended, and waits; its exit code as Wait's.
    int Stop();
    // Ends the program at once (SIGKILL), as a crash would, and waits; its exit code as Wait's.
    int Kill();

private:
    int End(int signal);

    mutable std::mutex m_mutex;
    Process m_process;  // under m_mutex while the drain runs
    std::atomic<bool> m_drainEnds{false};
    std::thread m_drain;
};

// Runs a program to its end; its exit code, or -1 when it could not run or a signal ended it.
int RunChild(const std::vector<std::string>& argv, const ChildOptions& options = {});

}  // namespace tessaron::testing
