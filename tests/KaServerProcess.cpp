/*
 * Runs a private server for a test: the constructor does all the work and returns only once the
 * server can be used, and the destructor undoes it. The temporary home ties the steps together,
 * since the profile, both logs, the password file and, by default, the database lie in it. The
 * profile must be written before the schema tool runs, and the schema must exist before the server
 * is forked. A failure in between throws.
 */
#include "tests/KaServerProcess.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <stdexcept>
#include <thread>

#include "platform/net/testing/LoopbackPort.h"

namespace tessaron::testing {

namespace fs = std::filesystem;

KaServerProcess::KaServerProcess(const KaServerOptions& options) {
    char pattern[] = "/tmp/tessaron-kaserver-XXXXXX";
    // mkdtemp replaces the six X's in place, so pattern holds the real folder name only after this
    // call.
    if (::mkdtemp(pattern) == nullptr) throw std::runtime_error("mkdtemp failed");
    m_home = pattern;
    // Set-up creates the server folders; the server only names them.
    for (const char* folder : {"Attachments", "Forms", "Reports", "Temp"})
        fs::create_directories(m_home / folder);
    m_connectionString = options.connectionString.empty()
                             ? "Driver=SQLite3;Database=" + (m_home / "tessaron.db").string()
                             : options.connectionString;
    const fs::path profile = m_home / "tessaron.ini";
    // The unnamed stream is closed at the end of this statement, so the profile is complete on
    // disk before the schema tool reads it.
    std::ofstream(profile) << "[TessaronServer]\nDBCN=" << m_connectionString
                           << "\nTrustedClientKey=" << kTrustedKey << "\n"
                           << options.profileExtra << "\n";
    const std::string create = options.createDb + " --profile " + profile.string() + " > " +
                               (m_home / "createdb.log").string() + " 2>&1";
    // A constructor that throws never reaches its destructor, so each failure from here on removes
    // the home itself.
    if (std::system(create.c_str()) != 0) {
        std::error_code ignored;
        fs::remove_all(m_home, ignored);
        throw std::runtime_error("tessaron-createdb failed");
    }

    m_port = FreeLoopbackPort();
    // What the caller has buffered must not be written a second time by the child.
    std::fflush(nullptr);
    m_pid = ::fork();
    if (m_pid == 0) {
        const std::string log = (m_home / "server.log").string();
        // Descriptors survive execl, so the server's output lands in the log. _exit leaves without
        // running the exit handlers copied from the test program.
        if (std::freopen(log.c_str(), "w", stdout) == nullptr ||
            std::freopen(log.c_str(), "a", stderr) == nullptr)
            ::_exit(126);
        const std::string port = std::to_string(m_port), home = m_home.string(),
                          ini = profile.string();
        ::execl(options.kaServer.c_str(), "kaServer", "--home", home.c_str(), "--profile",
                ini.c_str(), "--port", port.c_str(), "--bind", "127.0.0.1",
                static_cast<char*>(nullptr));
        ::_exit(127);
    }
    // Poll until the port answers and sa's first password is written.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (!Ready()) {
        if (std::chrono::steady_clock::now() > deadline ||
            ::waitpid(m_pid, nullptr, WNOHANG) == m_pid) {
            Stop();
            // The log lies in the home, so it is read into memory before the folder goes.
            std::ifstream log(m_home / "server.log");
            const std::string text((std::istreambuf_iterator<char>(log)),
                                   std::istreambuf_iterator<char>());
            std::error_code ignored;
            fs::remove_all(m_home, ignored);
            throw std::runtime_error("kaServer did not start:\n" + text);
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    std::ifstream(m_home / "sa-password.txt") >> m_saPassword;
}

KaServerProcess::~KaServerProcess() {
    // The server ends first, so it cannot write into the home while that is being removed.
    Stop();
    std::error_code ignored;
    fs::remove_all(m_home, ignored);
}

bool KaServerProcess::Ready() const {
    // The port is tried only once the file exists; until then each poll costs one lookup.
    if (!fs::exists(m_home / "sa-password.txt")) return false;
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    addr.sin_port = htons(static_cast<uint16_t>(m_port));
    const bool ok = ::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0;
    ::close(fd);
    return ok;
}

void KaServerProcess::Stop() {
    // Skips a pid of -1, which kill would take as every process it may signal.
    if (m_pid > 0) {
        ::kill(m_pid, SIGTERM);
        ::waitpid(m_pid, nullptr, 0);
        m_pid = -1;
    }
}

}  // namespace tessaron::testing
