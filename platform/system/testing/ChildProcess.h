// Test support: a program started by a test or a benchmark (a server, a peer, a tool), with its
// output read through a pipe, written to a file or dropped, and stopped by its process id when
// the object goes. Standard input is always /dev/null.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace tessaron::testing {

struct ChildOptions {
    enum class Output {
        Pipe,     // read by the test (ReadUntil, ReadAll, Output)
        File,     // appended to the file, made 0600 when new
        Discard,  // /dev/null
        Inherit,  // the test's own
    };
    // Standard output.
    Output output = Output::Pipe;
    std::string file{};
    // Standard error; unset: where standard output goes.
    std::optional<Output> error{};
    std::string errorFile{};
    // argv[0] is looked up on PATH; otherwise it is a path.
    bool searchPath = false;
    // Changes to the test's environment: "NAME=value" sets, "NAME" removes.
    std::vector<std::string> environment{};
    // The child's file mode mask; unset: the test's.
    std::optional<mode_t> umask{};
};

class ChildProcess {
public:
    // Throws std::runtime_error when the program cannot be started.
    explicit ChildProcess(const std::vector<std::string>& argv, const ChildOptions& options = {});
    // Stops the program (SIGTERM) unless it has ended.
    ~ChildProcess();
    ChildProcess(const ChildProcess&) = delete;
    ChildProcess& operator=(const ChildProcess&) = delete;

    pid_t Pid() const { return pid_; }

    // Reads the output until `mark` has been written followed by a line end, at most `limit`;
    // false when the time ran out or the output ended first.
    bool ReadUntil(const std::string& mark, std::chrono::milliseconds limit);
    // Reads the output to its end (the program's end, or its closing its output).
    void ReadAll();
    // Reads the rest of the output on a thread of its own, so that the program never waits on a
    // full pipe.
    void DrainInBackground();
    // What the program has written so far.
    std::string Output() const;

    // True once the program has ended (it is then reaped).
    bool Ended();
    // Waits for the program's end; its exit code, -1 when a signal ended it.
    int Wait();
    // Ends the program with SIGTERM unless it has ended, and waits; its exit code as Wait's.
    int Stop();

private:
    void Reaped(int status);

    pid_t pid_ = -1;
    int out_ = -1;
    std::optional<int> exitCode_;
    mutable std::mutex mutex_;
    std::string output_;  // under mutex_
    std::thread drain_;
};

// Runs a program to its end; its exit code, or -1 when it could not run or a signal ended it.
int RunChild(const std::vector<std::string>& argv, const ChildOptions& options = {});

}  // namespace tessaron::testing
