#include "tests/testing/ServerProcess.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <stdexcept>

#include "platform/db/Database.h"
#include "platform/fs/testing/TempFolder.h"

extern char** environ;

namespace tessaron::testing {

namespace {

namespace fs = std::filesystem;

constexpr const char* kReadyMark = "serving on 127.0.0.1:";
constexpr int kStartSeconds = 60;

// The environment of this process without INVOCATION_ID: the server then takes itself to run in
// the foreground and says where it serves.
std::vector<char*> ForegroundEnvironment() {
    std::vector<char*> env;
    for (char** e = environ; *e != nullptr; ++e)
        if (std::strncmp(*e, "INVOCATION_ID=", 14) != 0) env.push_back(*e);
    env.push_back(nullptr);
    return env;
}

// Starts `args` with standard output and error on `outFd`; its process id.
pid_t Spawn(const std::vector<std::string>& args, int outFd) {
    std::vector<char*> argv;
    for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    std::vector<char*> env = ForegroundEnvironment();
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_adddup2(&actions, outFd, 1);
    posix_spawn_file_actions_adddup2(&actions, outFd, 2);
    pid_t pid = -1;
    const int rc = ::posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), env.data());
    posix_spawn_file_actions_destroy(&actions);
    if (rc != 0) throw std::runtime_error("cannot start " + args[0] + ": " + std::strerror(rc));
    return pid;
}

std::string ReadFile(const fs::path& path) {
    std::ifstream in(path);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

}  // namespace

ServerProcess::ServerProcess(const ServerProcessOptions& options)
    : m_home(std::make_unique<TempFolder>("server")) {
    const fs::path& home = m_home->Path();
    m_connectionString = options.connectionString.empty()
                             ? "Driver=SQLite3;Database=" + (home / "tessaron.db").string()
                             : options.connectionString;
    // Set-up creates the server folders; the server only names them.
    for (const char* folder : {"Attachments", "Forms", "Reports", "Temp"})
        fs::create_directory(home / folder);
    const fs::path profile = home / "tessaron.ini";
    {
        std::ofstream out(profile);
        out << "[TessaronServer]\nDBCN=" << ConnectionString()
            << "\nTrustedClientKey=" << kTrustedKey << "\n";
        for (const std::string& line : options.profileLines) out << line << "\n";
    }

    // The database, as set-up makes it.
    {
        const fs::path log = home / "createdb.log";
        const int fd = ::open(log.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
        if (fd < 0) throw std::runtime_error("cannot write " + log.string());
        pid_t pid = -1;
        try {
            pid = Spawn({TESSARON_CREATEDB, "--profile", profile.string()}, fd);
        } catch (...) {
            ::close(fd);
            throw;
        }
        ::close(fd);
        int status = 0;
        if (::waitpid(pid, &status, 0) != pid || !WIFEXITED(status) || WEXITSTATUS(status) != 0)
            throw std::runtime_error("tessaron-createdb failed:\n" + ReadFile(log));
    }
    if (!options.setupSql.empty()) {
        Connection conn;
        conn.Open(CString::FromUtf8(ConnectionString()));
        for (const std::string& sql : options.setupSql) conn.Execute(CString::FromUtf8(sql));
    }

    int out[2];
    if (::pipe2(out, O_CLOEXEC) != 0) throw std::runtime_error("pipe failed");
    try {
        m_pid = Spawn(
            {options.program.empty() ? std::string(TESSARON_KASERVER) : options.program, "--home",
             home.string(), "--profile", profile.string(), "--port", "0", "--bind", "127.0.0.1"},
            out[1]);
    } catch (...) {
        ::close(out[0]);
        ::close(out[1]);
        throw;
    }
    ::close(out[1]);

    // Ready once it says where it serves: the password of sa is written before that.
    std::string text;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(kStartSeconds);
    for (;;) {
        const auto at = text.find(kReadyMark);
        if (at != std::string::npos && text.find('\n', at) != std::string::npos) {
            m_port = static_cast<unsigned>(std::atoi(text.c_str() + at + std::strlen(kReadyMark)));
            break;
        }
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        pollfd p{out[0], POLLIN, 0};
        char buffer[4096];
        ssize_t n = 0;
        if (left.count() <= 0 || ::poll(&p, 1, static_cast<int>(left.count())) <= 0 ||
            (n = ::read(out[0], buffer, sizeof buffer)) <= 0) {
            ::close(out[0]);
            ::kill(m_pid, SIGTERM);
            ::waitpid(m_pid, nullptr, 0);
            m_pid = -1;
            throw std::runtime_error("kaServer did not start:\n" + text);
        }
        text.append(buffer, static_cast<std::size_t>(n));
    }
    m_output = text;
    // The rest of what it prints, read on a thread of its own so that it never waits on a full
    // pipe.
    m_drain = std::thread([this, fd = out[0]] {
        char buffer[4096];
        ssize_t n;
        while ((n = ::read(fd, buffer, sizeof buffer)) > 0) {
            std::lock_guard<std::mutex> lock(m_mutex);
            m_output.append(buffer, static_cast<std::size_t>(n));
        }
        ::close(fd);
    });
    std::ifstream(home / "sa-password.txt") >> m_saPassword;
}

ServerProcess::~ServerProcess() {
    Stop();
}

void ServerProcess::Stop() {
    int status = 0;
    bool ended = false;
    if (m_pid > 0) {
        // A server that ended before it was told to, or did not end cleanly when told (a
        // sanitizer's report, a crash), has its output shown: the test sees only a closed link.
        ended = ::waitpid(m_pid, &status, WNOHANG) == m_pid;
        if (!ended) {
            ::kill(m_pid, SIGTERM);
            ::waitpid(m_pid, &status, 0);
        }
        m_pid = -1;
    }
    if (m_drain.joinable()) m_drain.join();
    if (ended || !WIFEXITED(status) || WEXITSTATUS(status) != 0) {
        std::fprintf(stderr, "kaServer %s:\n%s\n",
                     ended ? "ended by itself" : "did not end cleanly", Output().c_str());
    }
}

const std::filesystem::path& ServerProcess::Home() const {
    return m_home->Path();
}

std::string ServerProcess::Output() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_output;
}

}  // namespace tessaron::testing
