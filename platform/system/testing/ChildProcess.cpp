#include "platform/system/testing/ChildProcess.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <stdexcept>

#include "platform/system/Process.h"

namespace tessaron::testing {

namespace {

std::vector<char*> Pointers(std::vector<std::string>& texts) {
    std::vector<char*> out;
    for (std::string& t : texts) out.push_back(t.data());
    out.push_back(nullptr);
    return out;
}

int ExitCode(int status) {
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

}  // namespace

ChildProcess::ChildProcess(const std::vector<std::string>& argv, const ChildOptions& options) {
    if (argv.empty()) throw std::runtime_error("no program to start");
    std::vector<std::string> args = argv;
    if (options.umask) {
        // posix_spawn sets no mask of its own: a shell sets it and becomes the program.
        char mask[8];
        std::snprintf(mask, sizeof mask, "%04o", static_cast<unsigned>(*options.umask));
        args.insert(args.begin(),
                    {"/bin/sh", "-c", std::string("umask ") + mask + " && exec \"$0\" \"$@\""});
    }
    std::vector<std::string> env = EnvironmentWith(options.environment);
    std::vector<char*> argp = Pointers(args), envp = Pointers(env);

    using Output = ChildOptions::Output;
    const Output error = options.error.value_or(options.output);
    int pipeFds[2] = {-1, -1};
    if ((options.output == Output::Pipe || error == Output::Pipe) &&
        ::pipe2(pipeFds, O_CLOEXEC) != 0)
        throw std::runtime_error("pipe failed");
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    const auto direct = [&](int fd, Output to, const std::string& file) {
        switch (to) {
            case Output::Pipe:
                posix_spawn_file_actions_adddup2(&actions, pipeFds[1], fd);
                break;
            case Output::File:
                posix_spawn_file_actions_addopen(&actions, fd, file.c_str(),
                                                 O_WRONLY | O_CREAT | O_APPEND, 0600);
                break;
            case Output::Discard:
                posix_spawn_file_actions_addopen(&actions, fd, "/dev/null", O_WRONLY, 0);
                break;
            case Output::Inherit:
                break;
        }
    };
    direct(1, options.output, options.file);
    if (!options.error && options.output != Output::Inherit)
        posix_spawn_file_actions_adddup2(&actions, 1, 2);
    else
        direct(2, error, options.errorFile);
    const bool viaShell = options.umask.has_value();
    const int rc = options.searchPath && !viaShell
                       ? ::posix_spawnp(&pid_, argp[0], &actions, nullptr, argp.data(), envp.data())
                       : ::posix_spawn(&pid_, argp[0], &actions, nullptr, argp.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    if (pipeFds[1] >= 0) ::close(pipeFds[1]);
    out_ = pipeFds[0];
    if (rc != 0) {
        pid_ = -1;
        if (out_ >= 0) ::close(out_);
        out_ = -1;
        throw std::runtime_error("cannot start " + argv[0] + ": " + std::strerror(rc));
    }
}

ChildProcess::~ChildProcess() {
    Stop();
}

bool ChildProcess::ReadUntil(const std::string& mark, std::chrono::milliseconds limit) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    for (;;) {
        {
            std::lock_guard lock(mutex_);
            const std::size_t at = output_.find(mark);
            if (at != std::string::npos &&
                output_.find('\n', at + mark.size()) != std::string::npos)
                return true;
        }
        if (out_ < 0) return false;
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                              deadline - std::chrono::steady_clock::now())
                              .count();
        pollfd p{out_, POLLIN, 0};
        if (left <= 0 || ::poll(&p, 1, static_cast<int>(left)) <= 0) return false;
        char buffer[4096];
        const ssize_t n = ::read(out_, buffer, sizeof buffer);
        if (n <= 0) return false;
        std::lock_guard lock(mutex_);
        output_.append(buffer, static_cast<std::size_t>(n));
    }
}

void ChildProcess::ReadAll() {
    if (out_ < 0 || drain_.joinable()) return;
    char buffer[4096];
    ssize_t n;
    while ((n = ::read(out_, buffer, sizeof buffer)) > 0 || (n < 0 && errno == EINTR)) {
        if (n < 0) continue;
        std::lock_guard lock(mutex_);
        output_.append(buffer, static_cast<std::size_t>(n));
    }
    ::close(out_);
    out_ = -1;
}

void ChildProcess::DrainInBackground() {
    if (out_ < 0 || drain_.joinable()) return;
    drain_ = std::thread([this] {
        char buffer[4096];
        ssize_t n;
        while ((n = ::read(out_, buffer, sizeof buffer)) > 0 || (n < 0 && errno == EINTR)) {
            if (n < 0) continue;
            std::lock_guard lock(mutex_);
            output_.append(buffer, static_cast<std::size_t>(n));
        }
    });
}

std::string ChildProcess::Output() const {
    std::lock_guard lock(mutex_);
    return output_;
}

void ChildProcess::Reaped(int status) {
    exitCode_ = ExitCode(status);
    pid_ = -1;
}

bool ChildProcess::Ended() {
    if (pid_ <= 0) return true;
    int status = 0;
    if (::waitpid(pid_, &status, WNOHANG) != pid_) return false;
    Reaped(status);
    return true;
}

int ChildProcess::Wait() {
    if (pid_ > 0) {
        int status = 0;
        while (::waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
        }
        Reaped(status);
    }
    if (drain_.joinable()) drain_.join();
    if (out_ >= 0) {
        ::close(out_);
        out_ = -1;
    }
    return exitCode_.value_or(-1);
}

int ChildProcess::Stop() {
    if (!Ended()) ::kill(pid_, SIGTERM);
    return Wait();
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
