// KaServerProcess: the kaServer program itself, as it is installed and started (its profile, a
// database made by tessaron-createdb), on a free loopback port in a temporary home, for tests of
// the client library; stopped by its process id. The test target defines TESSARON_KASERVER and
// TESSARON_CREATEDB (the two programs' paths). client_e2e_in_process_test.cpp links the server
// libraries into its program instead.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <stdexcept>
#include <string>
#include <thread>

#include "platform/net/testing/LoopbackPort.h"

namespace tessaron::testing {

namespace fs = std::filesystem;

class KaServerProcess {
public:
    static constexpr const char* kTrustedKey = "trusted-client-key-for-tests";

    KaServerProcess() {
        char pattern[] = "/tmp/tessaron-client-XXXXXX";
        if (::mkdtemp(pattern) == nullptr) throw std::runtime_error("mkdtemp failed");
        m_home = pattern;
        // Set-up creates the server folders; the server only names them.
        for (const char* folder : {"Attachments", "Forms", "Reports", "Temp"})
            fs::create_directories(m_home / folder);
        const fs::path profile = m_home / "tessaron.ini";
        std::ofstream(profile) << "[TessaronServer]\nDBCN=Driver=SQLite3;Database="
                               << (m_home / "tessaron.db").string()
                               << "\nTrustedClientKey=" << kTrustedKey << "\n";
        const std::string create = std::string(TESSARON_CREATEDB) + " --profile " +
                                   profile.string() + " > " + (m_home / "createdb.log").string() +
                                   " 2>&1";
        if (std::system(create.c_str()) != 0) throw std::runtime_error("tessaron-createdb failed");

        m_port = tessaron::testing::FreeLoopbackPort();
        m_pid = ::fork();
        if (m_pid == 0) {
            const std::string log = (m_home / "server.log").string();
            std::freopen(log.c_str(), "w", stdout);
            std::freopen(log.c_str(), "a", stderr);
            const std::string port = std::to_string(m_port), home = m_home.string(),
                              ini = profile.string();
            ::execl(TESSARON_KASERVER, "kaServer", "--home", home.c_str(), "--profile", ini.c_str(),
                    "--port", port.c_str(), "--bind", "127.0.0.1", static_cast<char*>(nullptr));
            ::_exit(127);
        }
        // Ready once the port answers and sa's first password is written.
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        while (!Ready()) {
            if (std::chrono::steady_clock::now() > deadline ||
                ::waitpid(m_pid, nullptr, WNOHANG) == m_pid) {
                Stop();
                std::ifstream log(m_home / "server.log");
                std::string text((std::istreambuf_iterator<char>(log)),
                                 std::istreambuf_iterator<char>());
                std::error_code ignored;
                fs::remove_all(m_home, ignored);
                throw std::runtime_error("kaServer did not start:\n" + text);
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        std::ifstream(m_home / "sa-password.txt") >> m_saPassword;
    }
    ~KaServerProcess() {
        Stop();
        std::error_code ignored;
        fs::remove_all(m_home, ignored);
    }

    unsigned Port() const { return m_port; }
    const fs::path& Home() const { return m_home; }
    const std::string& SaPassword() const { return m_saPassword; }

private:
    bool Ready() const {
        if (!fs::exists(m_home / "sa-password.txt")) return false;
        int fd = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        addr.sin_port = htons(static_cast<uint16_t>(m_port));
        bool ok = ::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0;
        ::close(fd);
        return ok;
    }
    void Stop() {
        if (m_pid > 0) {
            ::kill(m_pid, SIGTERM);
            ::waitpid(m_pid, nullptr, 0);
            m_pid = -1;
        }
    }

    fs::path m_home;
    unsigned m_port = 0;
    pid_t m_pid = -1;
    std::string m_saPassword;
};

}  // namespace tessaron::testing
