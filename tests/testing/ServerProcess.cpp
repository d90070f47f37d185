#include "tests/testing/ServerProcess.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <stdexcept>

#include "platform/db/Database.h"
#include "platform/fs/testing/TempFolder.h"
#include "platform/http/testing/HttpTestClient.h"

namespace tessaron::testing {

namespace {

namespace fs = std::filesystem;

constexpr const char* kReadyMark = "serving on 127.0.0.1:";
constexpr const char* kMetricsMark = "metrics on 127.0.0.1:";
constexpr std::chrono::seconds kStartTime{60};

// Without INVOCATION_ID the server takes itself to run in the foreground and says where it
// serves.
const ChildOptions kForeground{.environment = {"INVOCATION_ID"}};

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
        bool metricsSet = false;
        for (const std::string& line : options.profileLines)
            metricsSet = metricsSet || line.rfind("MetricsListen=", 0) == 0;
        // Tests run side by side: each server's metrics on a port of its own.
        if (!metricsSet) out << "MetricsListen=127.0.0.1:0\n";
        for (const std::string& line : options.profileLines) out << line << "\n";
    }

    // The database, as set-up makes it.
    if (options.createDatabase) {
        const fs::path log = home / "createdb.log";
        ChildOptions quiet = kForeground;
        quiet.output = ChildOptions::Output::File;
        quiet.file = log.string();
        const std::string createdb =
            options.createdb.empty() ? std::string(TESSARON_CREATEDB) : options.createdb;
        if (RunChild({createdb, "--profile", profile.string()}, quiet) != 0)
            throw std::runtime_error("tessaron-createdb failed:\n" + ReadFile(log));
    }
    if (!options.setupSql.empty()) {
        Connection conn;
        conn.Open(CString::FromUtf8(ConnectionString()));
        for (const std::string& sql : options.setupSql) conn.Execute(CString::FromUtf8(sql));
    }

    m_program = options.program.empty() ? std::string(TESSARON_KASERVER) : options.program;
    Launch();
    std::ifstream(home / "sa-password.txt") >> m_saPassword;
}

void ServerProcess::Launch(unsigned port) {
    const fs::path& home = m_home->Path();
    m_child = std::make_unique<ChildProcess>(
        std::vector<std::string>{m_program, "--home", home.string(), "--profile",
                                 (home / "tessaron.ini").string(), "--port", std::to_string(port),
                                 "--bind", "127.0.0.1"},
        kForeground);
    // Ready once it says where it serves: the password of sa is written before that.
    if (!m_child->ReadUntil(kReadyMark, kStartTime)) {
        m_child->Stop();
        throw std::runtime_error("kaServer did not start:\n" + m_child->Output());
    }
    const std::string text = m_child->Output();
    m_port = static_cast<unsigned>(
        std::atoi(text.c_str() + text.find(kReadyMark) + std::strlen(kReadyMark)));
    const std::size_t metrics = text.find(kMetricsMark);
    m_metricsPort =
        metrics == std::string::npos
            ? 0
            : static_cast<unsigned>(std::atoi(text.c_str() + metrics + std::strlen(kMetricsMark)));
    // The rest of what it prints is read on a thread of its own, so that it never waits on a
    // full pipe.
    m_child->DrainInBackground();
}

void ServerProcess::Kill() {
    if (!m_child) return;
    m_child->Kill();
    m_child.reset();
}

void ServerProcess::Restart(bool samePort) {
    if (m_child) Stop();
    Launch(samePort ? m_port : 0);
}

ServerProcess::~ServerProcess() {
    Stop();
}

void ServerProcess::Stop() {
    if (!m_child) return;
    // A server that ended before it was told to, or did not end cleanly when told (a sanitizer's
    // report, a crash), has its output shown: the test sees only a closed link.
    const bool ended = m_child->Ended();
    const int code = m_child->Stop();
    if (ended || code != 0) {
        std::fprintf(stderr, "kaServer %s:\n%s\n",
                     ended ? "ended by itself" : "did not end cleanly", Output().c_str());
    }
    m_child.reset();
}

const std::filesystem::path& ServerProcess::Home() const {
    return m_home->Path();
}

bool ServerProcess::Running() const {
    return m_child && !m_child->Ended();
}

pid_t ServerProcess::Pid() const {
    return m_child ? m_child->Pid() : -1;
}

std::string ServerProcess::Output() const {
    return m_child ? m_child->Output() : std::string();
}

long long ServerProcess::Metric(const std::string& name) const {
    try {
        const auto response =
            http::testing::HttpTestClient("127.0.0.1", static_cast<std::uint16_t>(m_metricsPort))
                .Get("/metrics");
        const std::string line = "\n" + name + " ";
        const std::size_t at = response.body.find(line);
        if (response.status != 200 || at == std::string::npos) return -1;
        return std::atoll(response.body.c_str() + at + line.size());
    } catch (const std::exception&) {
        return -1;
    }
}

}  // namespace tessaron::testing
