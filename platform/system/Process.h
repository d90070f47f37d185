// Programs that the system's own tools and the tests start (set-up, the service shell, the test
// peers through testing/ChildProcess.h): the arguments as given (no shell between; looked up on
// PATH when asked), the environment as this process's own with changes, a file mode mask,
// standard input from /dev/null or a text given, standard output and error through a pipe, into a
// file, passed through or dropped; a wait with a deadline that a caller's interrupt may end early;
// an end by signal.
//
// A program still running when its Process goes is killed (SIGKILL) and reaped: no program is
// left behind and no zombie stays.
//
// Thread safety: a Process is used by one thread at a time.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace tessaron {

// When a wait gives up; NoProcessDeadline() waits as long as it takes.
using ProcessDeadline = std::chrono::steady_clock::time_point;
inline ProcessDeadline NoProcessDeadline() {
    return ProcessDeadline::max();
}
inline ProcessDeadline ProcessDeadlineIn(std::chrono::milliseconds fromNow) {
    return std::chrono::steady_clock::now() + fromNow;
}

struct ProcessOptions {
    enum class Output {
        Pipe,     // read by the caller (ReadUntil, ReadOutput, WaitForExit, Output)
        Inherit,  // this process's own
        Discard,  // /dev/null
        File,     // appended to a file, made 0600 when new
    };
    // Standard output, and standard error with it unless `error` says otherwise.
    Output output = Output::Pipe;
    std::string file{};  // Output::File
    // Standard error on its own way; unset: where standard output goes.
    std::optional<Output> error{};
    std::string errorFile{};  // error Output::File
    // argv[0] is looked up on PATH when it holds no '/'.
    bool searchPath = false;
    // Changes to this process's environment: "NAME=value" sets, "NAME" removes.
    std::vector<std::string> environment{};
    // Standard input: this text (at most kMaxInputBytes), else /dev/null.
    std::optional<std::string> input{};
    // The program's file mode mask; unset: this process's. (A shell sets it and becomes the
    // program, since a spawn sets none.)
    std::optional<unsigned> umask{};
    // The program leads a process group of its own, so that a terminal's Ctrl-C, which reaches the
    // terminal's foreground group, does not reach it: the caller ends it.
    bool ownProcessGroup = false;
    // Asked while a wait runs (at least every 100 ms, and at once after a signal): true ends the
    // wait early, with kCancelled.
    std::function<bool()> cancelled{};

    static constexpr std::size_t kMaxInputBytes = 64 << 10;
};

// How a program ended.
struct ProcessExit {
    bool exited = false;  // by exit: `code` is its exit code
    int code = 0;
    int signal = 0;  // else by this signal
    bool Succeeded() const { return exited && code == 0; }
    // The ending a wait's status tells (waitpid's status word).
    static ProcessExit OfWaitStatus(int status);
};

class Process {
public:
    // Starts argv[0] (a path) with the arguments; throws std::runtime_error, naming the program and
    // the cause, when it cannot be started.
    explicit Process(const std::vector<std::string>& argv, ProcessOptions options = {});
    ~Process();
    Process(const Process&) = delete;
    Process& operator=(const Process&) = delete;

    pid_t Pid() const { return m_pid; }

    enum class Waited { kDone, kEnded, kTimedOut, kCancelled };
    // Reads the output until it holds `mark` followed by a line end (kDone); kEnded when the output
    // ended first.
    Waited ReadUntil(const std::string& mark, ProcessDeadline deadline);
    // Reads what the output holds, waiting for some at most until the deadline; false once the
    // output has ended (or there is no pipe).
    bool ReadOutput(ProcessDeadline deadline);
    // What the program has written so far (Output::Pipe).
    const std::string& Output() const { return m_output; }
    // True once the program has ended (it is then reaped); never waits.
    bool Ended();

    // Waits for the program's end, reading its output meanwhile; nothing when the deadline passed
    // or the wait was cancelled first.
    std::optional<ProcessExit> WaitForExit(ProcessDeadline deadline);
    // Sends the signal unless the program has ended.
    void Signal(int signal);
    // SIGTERM, a wait of at most `grace`, then SIGKILL; how it ended.
    ProcessExit Stop(std::chrono::milliseconds grace);

private:
    // One step of a wait: reads what the output holds, or sleeps, at most until the deadline.
    void Pump(ProcessDeadline deadline);
    bool Reap(bool block);
    bool Cancelled() const;

    ProcessOptions m_options;
    pid_t m_pid = -1;
    int m_out = -1;
    std::string m_output;
    std::optional<ProcessExit> m_exit;
};

struct ProcessResult {
    bool started = false;
    std::string error;                // why it could not start
    std::optional<ProcessExit> exit;  // nothing: the deadline passed or the wait was cancelled
                                      // (the program was then stopped)
    std::string output;
    bool Succeeded() const { return exit && exit->Succeeded(); }
};

// This process's environment ("NAME=value" each) with the changes: "NAME=value" sets, "NAME"
// removes.
std::vector<std::string> EnvironmentWith(const std::vector<std::string>& changes);

// Asking a program to end with the process that starts it: the parent puts its process id into
// this variable of the program's environment (ProcessOptions::environment), and the program calls
// EndWithParentWhenAsked at its start.
inline constexpr char kEndWithParentVariable[] = "TESSARON_END_WITH_PARENT";
// The variable as a parent sets it for a program it starts: "TESSARON_END_WITH_PARENT=<its pid>".
std::string EndWithParentSetting();
// In the program: when the variable names its parent, the kernel sends SIGTERM once that parent
// ends (a parent-death signal, also when the parent is killed with SIGKILL). False when the parent
// named has ended already (the program should end at once); true otherwise, also without the
// variable.
bool EndWithParentWhenAsked();

// The arguments a running process was started with (argv[0] first); empty when it has ended or
// they cannot be read.
std::vector<std::string> CommandLineOf(long pid);

// Ends a process that is not this one's child (one a killed parent left): SIGTERM, a wait of at
// most `grace` for it to go, then SIGKILL. False when it cannot be signalled (it has gone, or it
// is not this account's).
bool EndProcess(long pid, std::chrono::milliseconds grace);

// Runs a program to its end, at most until the deadline (then it is stopped).
ProcessResult RunProcess(const std::vector<std::string>& argv, ProcessOptions options = {},
                         ProcessDeadline deadline = NoProcessDeadline());

}  // namespace tessaron
