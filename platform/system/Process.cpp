/*
 * Starts programs with posix_spawn, collects their output through a pipe and waits for them with a
 * deadline and a cancel check. The Process constructor prepares arguments, environment,
 * redirections and signal attributes before the spawn; after it, the waiting methods alternate
 * between Reap, which asks for the exit status, and Pump, which reads a piece of output. Reap
 * stores the status in m_exit, and from then on the pid is neither waited for nor signalled.
 * RunProcess wraps the whole course in one call. The functions at the end tie a program's life to
 * its parent's and deal with processes known only by pid, through /proc.
 */
#include "platform/system/Process.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <stdexcept>
#include <thread>

extern char** environ;

namespace tessaron {
namespace {

using Clock = std::chrono::steady_clock;
// The longest single wait in poll, so that a cancellation or an exit is noticed soon even when the
// deadline is far off.
constexpr std::chrono::milliseconds kSlice{100};

// The pointers lead into the strings of the argument, which must outlive them and stay unchanged.
// The closing null marks the end of the list for the spawn.
std::vector<char*> Pointers(std::vector<std::string>& texts) {
    std::vector<char*> out;
    for (std::string& t : texts) out.push_back(t.data());
    out.push_back(nullptr);
    return out;
}

// Milliseconds to the deadline, at most one slice; 0 when it has passed.
int SliceUntil(ProcessDeadline deadline) {
    const auto now = Clock::now();
    if (deadline <= now) return 0;
    // The cast cuts fractions off, so 1 is added: with 30.4 ms left the wait is 31, not 30, and
    // with 0.4 ms it is 1, which keeps callers from spinning just before the deadline. With 250 ms
    // left it is the full slice of 100.
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - now);
    return static_cast<int>(std::min(left, kSlice).count()) + (left < kSlice ? 1 : 0);
}

void WriteAll(int fd, const std::string& text) {
    for (std::size_t done = 0; done < text.size();) {
        const ssize_t n = ::write(fd, text.data() + done, text.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return;  // the program closed its input: what it read is what it gets
        done += static_cast<std::size_t>(n);
    }
}

// One of the program's output descriptors (1 or 2) as `to` says.
void Direct(posix_spawn_file_actions_t& actions, int fd, ProcessOptions::Output to,
            const std::string& file, int pipe) {
    switch (to) {
        case ProcessOptions::Output::Pipe:
            // The copy made by dup2 stays open in the program, while the pipe's own descriptors
            // close at the exec because of O_CLOEXEC.
            posix_spawn_file_actions_adddup2(&actions, pipe, fd);
            break;
        case ProcessOptions::Output::Discard:
            posix_spawn_file_actions_addopen(&actions, fd, "/dev/null", O_WRONLY, 0);
            break;
        case ProcessOptions::Output::File:
            // Appending keeps earlier contents, and two descriptors opened on the same file do not
            // overwrite each other's text.
            posix_spawn_file_actions_addopen(&actions, fd, file.c_str(),
                                             O_WRONLY | O_CREAT | O_APPEND, 0600);
            break;
        case ProcessOptions::Output::Inherit:
            break;
    }
}

// Standard input from the input pipe or /dev/null, output and error as the options say.
void Redirect(posix_spawn_file_actions_t& actions, const ProcessOptions& options, int input,
              int output) {
    posix_spawn_file_actions_init(&actions);
    if (options.input)
        posix_spawn_file_actions_adddup2(&actions, input, 0);
    else
        posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    // Descriptor 1 must be in place before 2, which may be made a copy of it below.
    Direct(actions, 1, options.output, options.file, output);
    if (options.error)
        Direct(actions, 2, *options.error, options.errorFile, output);
    else if (options.output != ProcessOptions::Output::Inherit)
        posix_spawn_file_actions_adddup2(&actions, 1, 2);
}

bool Piped(const ProcessOptions& options) {
    // One pipe serves both descriptors, so when both go there their text arrives mixed in
    // m_output. An error option left unset does not compare equal to Pipe.
    return options.output == ProcessOptions::Output::Pipe ||
           options.error == ProcessOptions::Output::Pipe;
}

// The arguments to start: a shell that sets the mask first and then becomes the program, when a
// mask is asked for.
std::vector<std::string> Arguments(const std::vector<std::string>& argv,
                                   const ProcessOptions& options) {
    if (!options.umask) return argv;
    char mask[8];
    // Four octal digits at most: a mask of 027 becomes "0027".
    std::snprintf(mask, sizeof mask, "%04o", *options.umask & 0777u);
    // The shell takes the program as $0 and the rest as $@, so the arguments are passed on as they
    // are and not parsed as shell text. Through exec the program keeps the shell's pid, which is
    // the one waited for and signalled.
    std::vector<std::string> args = {"/bin/sh", "-c",
                                     std::string("umask ") + mask + " && exec \"$0\" \"$@\""};
    args.insert(args.end(), argv.begin(), argv.end());
    return args;
}

// The program starts with the default signal handling and no signal blocked, whatever this
// process does; in a process group of its own when asked.
void Attributes(posix_spawnattr_t& attributes, bool ownProcessGroup) {
    posix_spawnattr_init(&attributes);
    sigset_t all, none;
    sigfillset(&all);
    sigemptyset(&none);
    posix_spawnattr_setsigdefault(&attributes, &all);
    posix_spawnattr_setsigmask(&attributes, &none);
    // The sets stored above take effect only with these flags.
    short flags = POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK;
    if (ownProcessGroup) {
        flags |= POSIX_SPAWN_SETPGROUP;
        // Group 0 stands for a new group whose id is the program's own pid.
        posix_spawnattr_setpgroup(&attributes, 0);
    }
    posix_spawnattr_setflags(&attributes, flags);
}

}  // namespace

ProcessExit ProcessExit::OfWaitStatus(int status) {
    ProcessExit e;
    // A program that calls exit(3) gives exited and code 3; one ended by SIGKILL gives signal 9
    // and leaves exited and code as they were initialized.
    if (WIFEXITED(status)) {
        e.exited = true;
        e.code = WEXITSTATUS(status);
    } else if (WIFSIGNALED(status)) {
        e.signal = WTERMSIG(status);
    }
    return e;
}

Process::Process(const std::vector<std::string>& argv, ProcessOptions options)
    : m_options(std::move(options)) {
    // Both checks come before a descriptor is opened, so these throws have nothing to release.
    if (argv.empty()) throw std::runtime_error("no program to start");
    if (m_options.input && m_options.input->size() > ProcessOptions::kMaxInputBytes)
        throw std::runtime_error("the input of " + argv[0] + " is too long");
    std::vector<std::string> args = Arguments(argv, m_options),
                             env = EnvironmentWith(m_options.environment);
    std::vector<char*> argp = Pointers(args), envp = Pointers(env);

    int outFds[2] = {-1, -1}, inFds[2] = {-1, -1};
    // When a constructor throws, the destructor does not run, so the failure paths below close the
    // pipes themselves.
    auto closeAll = [&] {
        for (int fd : {outFds[0], outFds[1], inFds[0], inFds[1]})
            if (fd >= 0) ::close(fd);
    };
    if ((Piped(m_options) && ::pipe2(outFds, O_CLOEXEC) != 0) ||
        (m_options.input && ::pipe2(inFds, O_CLOEXEC) != 0)) {
        // Kept before closeAll, whose calls to close can change errno.
        const int error = errno;
        closeAll();
        throw std::runtime_error("cannot start " + argv[0] + ": " + std::strerror(error));
    }
    posix_spawn_file_actions_t actions;
    // A pipe that was not made is passed as -1; the options that leave it out also keep it from
    // being used.
    Redirect(actions, m_options, inFds[0], outFds[1]);
    posix_spawnattr_t attributes;
    Attributes(attributes, m_options.ownProcessGroup);
    // With a mask the shell looks the program up itself.
    const int rc =
        m_options.searchPath && !m_options.umask
            ? ::posix_spawnp(&m_pid, argp[0], &actions, &attributes, argp.data(), envp.data())
            : ::posix_spawn(&m_pid, argp[0], &actions, &attributes, argp.data(), envp.data());
    posix_spawnattr_destroy(&attributes);
    posix_spawn_file_actions_destroy(&actions);
    // The spawn calls return the error number itself and need not set errno.
    if (rc != 0) {
        m_pid = -1;
        closeAll();
        throw std::runtime_error("cannot start " + argv[0] + ": " + std::strerror(rc));
    }
    // While this process held the write end, reading would not reach the end of the output after
    // the program closed its own.
    if (outFds[1] >= 0) ::close(outFds[1]);
    m_out = outFds[0];
    if (m_options.input) {
        ::close(inFds[0]);
        // No more than a pipe holds is promised to be taken before the program reads: the input
        // is small, and a program that never reads it sees it cut at its close.
        WriteAll(inFds[1], *m_options.input);
        ::close(inFds[1]);
    }
}

Process::~Process() {
    // A program still running is killed and then waited for, so that it does not remain as a
    // zombie.
    if (m_pid > 0 && !m_exit) {
        ::kill(m_pid, SIGKILL);
        Reap(true);
    }
    if (m_out >= 0) ::close(m_out);
}

bool Process::Cancelled() const {
    return m_options.cancelled && m_options.cancelled();
}

bool Process::Reap(bool block) {
    // Once reaped, the pid may be given to another process, so the stored result answers later
    // calls.
    if (m_exit) return true;
    int status = 0;
    for (;;) {
        // Without blocking, waitpid returns 0 while the program still runs, which ends in the
        // false below.
        const pid_t r = ::waitpid(m_pid, &status, block ? 0 : WNOHANG);
        if (r == m_pid) {
            m_exit = ProcessExit::OfWaitStatus(status);
            return true;
        }
        if (r < 0 && errno == EINTR) continue;
        return false;
    }
}

// One step of waiting: it reads at most 4096 bytes, or returns after a slice with nothing. With a
// deadline already passed it takes what is there without waiting.
void Process::Pump(ProcessDeadline deadline) {
    const int wait = SliceUntil(deadline);
    if (m_out < 0) {
        // With no pipe to watch, this is a plain sleep, kept to 20 ms so that the caller soon
        // looks for the exit again.
        if (wait > 0) ::poll(nullptr, 0, std::min(wait, 20));
        return;
    }
    pollfd p{m_out, POLLIN, 0};
    if (::poll(&p, 1, wait) <= 0) return;
    char buffer[4096];
    const ssize_t n = ::read(m_out, buffer, sizeof buffer);
    if (n > 0) {
        // A read of 0 bytes is the end of the output; then, or on an error other than an
        // interruption, the pipe is closed and m_out becomes -1, which the other methods take as
        // the end.
        m_output.append(buffer, static_cast<std::size_t>(n));
    } else if (n == 0 || errno != EINTR) {
        ::close(m_out);
        m_out = -1;
    }
}

bool Process::ReadOutput(ProcessDeadline deadline) {
    if (m_out < 0) return false;
    Pump(deadline);
    // True says that more may come, even if this step brought nothing.
    return m_out >= 0;
}

bool Process::Ended() {
    return m_pid <= 0 || Reap(false);
}

Process::Waited Process::ReadUntil(const std::string& mark, ProcessDeadline deadline) {
    for (;;) {
        const std::size_t at = m_output.find(mark);
        // The line with the mark must be complete: for the mark "port ", the output "port 80" is
        // not enough until its newline arrives, so the caller can read the whole value. The text
        // is checked before the other outcomes, so a mark already received wins over an end, a
        // cancellation or a time-out.
        if (at != std::string::npos && m_output.find('\n', at + mark.size()) != std::string::npos)
            return Waited::kDone;
        // This is the end of the output; the program itself may still be running.
        if (m_out < 0) return Waited::kEnded;
        if (Cancelled()) return Waited::kCancelled;
        if (Clock::now() >= deadline) return Waited::kTimedOut;
        Pump(deadline);
    }
}

std::optional<ProcessExit> Process::WaitForExit(ProcessDeadline deadline) {
    for (;;) {
        if (Reap(false)) {
            // What the program wrote before its end is in the pipe: read it without waiting (a
            // program it left behind may hold the pipe open).
            while (m_out >= 0 && m_output.size() < (64u << 20)) {
                const std::size_t before = m_output.size();
                // A deadline of now makes Pump return at once when the pipe is empty; output that
                // did not grow therefore ends the loop.
                Pump(Clock::now());
                if (m_output.size() == before) break;
            }
            return m_exit;
        }
        // The program is left running; the caller decides whether to wait again or stop it.
        if (Cancelled() || Clock::now() >= deadline) return std::nullopt;
        // Reading while waiting matters: a program blocked on a full pipe would not come to its
        // exit.
        Pump(deadline);
    }
}

void Process::Signal(int signal) {
    // Reap first, so that no signal goes to a pid that has already been released. The signal goes
    // to the program alone, not to its process group.
    if (m_pid > 0 && !Reap(false)) ::kill(m_pid, signal);
}

ProcessExit Process::Stop(std::chrono::milliseconds grace) {
    Signal(SIGTERM);
    const ProcessDeadline deadline = ProcessDeadlineIn(grace);
    while (!Reap(false) && Clock::now() < deadline) Pump(deadline);
    // SIGKILL cannot be caught or ignored, so the wait after it may block.
    if (!m_exit) {
        Signal(SIGKILL);
        Reap(true);
    }
    return *m_exit;
}

std::vector<std::string> EnvironmentWith(const std::vector<std::string>& changes) {
    std::vector<std::string> env;
    for (char** e = environ; *e != nullptr; ++e) env.emplace_back(*e);
    for (const std::string& change : changes) {
        // A change without "=" is a name alone: it removes the variable and adds nothing.
        const std::string name = change.substr(0, change.find('='));
        std::erase_if(env, [&](const std::string& e) {
            // The "=" must follow the name directly, so a change of PATH leaves PATHEXT=1 alone.
            // Removing the old entry first avoids duplicates, and of two changes to one name the
            // later wins.
            return e.size() > name.size() && e[name.size()] == '=' && e.starts_with(name);
        });
        if (change.find('=') != std::string::npos) env.push_back(change);
    }
    return env;
}

ProcessResult RunProcess(const std::vector<std::string>& argv, ProcessOptions options,
                         ProcessDeadline deadline) {
    ProcessResult result;
    try {
        Process process(argv, std::move(options));
        result.started = true;
        result.exit = process.WaitForExit(deadline);
        // The result's exit stays empty, which tells the caller that the program did not end by
        // itself in time. The grace period comes on top of the deadline, so the call can last
        // about 5 seconds longer.
        if (!result.exit) process.Stop(std::chrono::seconds(5));
        result.output = process.Output();
    } catch (const std::runtime_error& e) {
        result.error = e.what();
    }
    return result;
}

std::string EndWithParentSetting() {
    // Meant for the environment of a program this process starts: it carries the pid that
    // EndWithParentWhenAsked compares with its parent's.
    return std::string(kEndWithParentVariable) + "=" + std::to_string(::getpid());
}

bool EndWithParentWhenAsked() {
    const char* parent = std::getenv(kEndWithParentVariable);
    if (!parent) return true;
    const long wanted = std::strtol(parent, nullptr, 10);
    ::unsetenv(kEndWithParentVariable);  // not handed on to what this program starts
    // Text that is not a number gives 0 and counts as not asked.
    if (wanted <= 0) return true;
    // Asked for before the parent is checked: a parent that ends later sends the signal, and one
    // that ended earlier shows in the comparison below.
    if (::prctl(PR_SET_PDEATHSIG, SIGTERM) != 0) return true;
    // The parent may have ended before the signal was asked for: then the program was handed to
    // another parent.
    return ::getppid() == static_cast<pid_t>(wanted);
}

std::vector<std::string> CommandLineOf(long pid) {
    std::vector<std::string> args;
    if (pid <= 0) return args;
    // The kernel separates the arguments with zero bytes. A process that does not exist gives an
    // empty list.
    std::ifstream in("/proc/" + std::to_string(pid) + "/cmdline", std::ios::binary);
    std::string arg;
    while (std::getline(in, arg, '\0')) args.push_back(arg);
    return args;
}

bool EndProcess(long pid, std::chrono::milliseconds grace) {
    // Zero and negative numbers are refused because kill takes them as process groups. False also
    // covers a process that does not exist or may not be signalled.
    if (pid <= 0 || ::kill(static_cast<pid_t>(pid), SIGTERM) != 0) return false;
    const auto until = std::chrono::steady_clock::now() + grace;
    // A process that ended stays a zombie until its parent (init, for an orphan) reaps it: it
    // counts as gone once its state says so.
    const auto gone = [pid] {
        std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
        std::string text;
        std::getline(stat, text);
        // The name in parentheses may itself hold spaces and parentheses, so the last one counts:
        // in "412 (my app) S 1" the state S stands two characters after it.
        const std::size_t close = text.rfind(')');
        return !stat || close == std::string::npos || close + 2 >= text.size() ||
               text[close + 2] == 'Z';
    };
    while (!gone() && std::chrono::steady_clock::now() < until)
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    if (!gone()) ::kill(static_cast<pid_t>(pid), SIGKILL);
    // True says that SIGTERM was sent; after a SIGKILL the end is not waited for.
    return true;
}

}  // namespace tessaron
