#include "setup/core/testing/SetupWorld.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <sstream>

#include "platform/db/Database.h"
#include "platform/fs/FileMode.h"
#include "platform/system/testing/ChildProcess.h"

namespace tessaron::setup::testing {
namespace fs = std::filesystem;

// A file that is missing or can't be opened reads as empty, the same as an empty one.
std::string ReadAll(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream all;
    all << in.rdbuf();
    return all.str();
}

void ExpectReadsButCannotWrite(const std::string& connectionString) {
    Connection cn;
    cn.Open(CString::FromUtf8(connectionString));
    Recordset rs;
    // Needs at least one user row, or the read counts as failed.
    rs.Open(u"SELECT USER_Account FROM SYS_BPS_USERS", cn);
    EXPECT_FALSE(rs.IsEOF());
    rs.Close();
    // The recordset is closed first, so no open read on this connection can be what makes the
    // DELETE fail.
    EXPECT_THROW(cn.Execute(u"DELETE FROM SYS_BPS_USERS"), DbError);
}

int FreePort() {
    const int fd = socket(AF_INET, SOCK_STREAM, 0);
    // The zeroed address leaves sin_port 0, which lets the kernel choose an unused port;
    // getsockname then reads back which one. When a call fails the result stays 0.
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    int port = 0;
    if (bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 &&
        getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) == 0)
        port = ntohs(address.sin_port);
    // From here the port is merely free: another process can take it before the caller binds it.
    close(fd);
    return port;
}

SetupWorld::SetupWorld() {
    fs::create_directories(Root() / "units");
    fs::create_directories(Root() / "nginx");
    // The service accounts reach the home through the temporary folder.
    SetOwnerAndMode(m_temp.Path(), {.mode = 0755}, nullptr);
    SetOwnerAndMode(Root(), {.mode = 0755}, nullptr);
    // Each call appends its arguments as one line, so a run with "-s reload" adds the line "-s
    // reload" for NginxCalls.
    CreateFileWithOwner(Root() / "nginx" / "nginx",
                        "#!/bin/sh\necho \"$@\" >> " + (Temp() / "nginx-calls").string() + "\n",
                        {.mode = 0755}, nullptr);
    CreateFileWithOwner(Temp() / "sa.txt", std::string(kSaPassword) + "\n", {.mode = 0600},
                        nullptr);
}

fs::path SetupWorld::WebProfile(const SetupOptions& o) const {
    return fs::path(o.profile).parent_path() / "tessaron-web.ini";
}

SetupOptions SetupWorld::Options() const {
    SetupOptions o;
    o.home = (Root() / "home").string();
    o.profile = (Root() / "etc" / "tessaron.ini").string();
    o.saPasswordFile = (Temp() / "sa.txt").string();
    o.nonInteractive = true;
    o.noService = true;
    o.noWeb = true;
    o.unitDir = (Root() / "units").string();
    o.nginxDir = (Root() / "nginx").string();
    o.nginxProgram = (Root() / "nginx" / "nginx").string();
    o.stateDir = (Temp() / "state").string();
    o.kaServer = TESSARON_KASERVER;
    o.tessaronWeb = TESSARON_WEB;
    o.startSeconds = 20;
    // Chosen anew at each call, so a test that runs set-up twice on one installation should keep
    // the same options.
    o.port = FreePort();  // the ports are checked also without services
    return o;
}

int SetupWorld::Run(const SetupOptions& o, ServiceHost* host, SchemaLoader loader) {
    StandInHost none(o.unitDir, Temp().string());
    // Without a host from the caller, starting a unit reports success and no program runs.
    none.SetStartPrograms(false);
    SetupSeams seams;
    seams.prompter = &m_prompter;
    seams.host = host ? host : &none;
    seams.loadSchema = std::move(loader);
    seams.reached = reached;
    std::ostringstream out;
    const int code = RunSetup(o, seams, out);
    // Replaces the text of the run before, so Said and Succeeded speak of the latest run.
    m_said = out.str();
    return code;
}

bool SetupWorld::Succeeded() const {
    return m_said.find(kSetupSucceeded) != std::string::npos;
}

SetupWorld::Snapshot SetupWorld::Take() const {
    Snapshot shot;
    std::error_code ec;
    auto add = [&](const fs::path& path) {
        int error = 0;
        const auto state = StateOfPath(path, &error);
        std::ostringstream line;
        line << static_cast<int>(state->kind) << " " << state->user << ":" << state->group << " "
             << std::oct << state->mode << std::dec;
        if (state->kind == PathKind::kFile) line << " " << ReadAll(path);
        if (state->kind == PathKind::kLink) line << " -> " << fs::read_symlink(path, ec).string();
        shot[path.string()] = line.str();
    };
    // The iterator does not yield the folder it starts from, so the root is added by itself.
    add(Root());
    // Links to folders are not followed: a link is recorded by its target, and nothing outside the
    // world gets in. Times are not recorded, so a file rewritten with the same bytes, owner and
    // mode counts as unchanged.
    for (auto it = fs::recursive_directory_iterator(Root(), ec);
         it != fs::recursive_directory_iterator(); it.increment(ec))
        add(it->path());
    return shot;
}

std::string SetupWorld::Diff(const Snapshot& before, const Snapshot& after) {
    std::string diff;
    for (const auto& [path, what] : before) {
        auto it = after.find(path);
        if (it == after.end())
            diff += "gone: " + path + "\n";
        else if (it->second != what)
            diff += "changed: " + path + " (" + what.substr(0, 40) + " -> " +
                    it->second.substr(0, 40) + ")\n";
    }
    for (const auto& [path, what] : after)
        if (!before.count(path)) diff += "new: " + path + "\n";
    return diff;
}

std::string SetupWorld::StateLeft(const SetupOptions& o) const {
    std::string left;
    std::error_code ec;
    // A state folder that doesn't exist gives an end iterator through ec, hence an empty result.
    for (const auto& entry : fs::directory_iterator(o.stateDir, ec))
        if (entry.path().filename() != "lock") left += entry.path().filename().string() + "\n";
    return left;
}

std::string SetupWorld::NginxCalls() const {
    return ReadAll(Temp() / "nginx-calls");
}

ServiceAccounts::ServiceAccounts() {
    // Without root the names stay empty, which the destructor takes as nothing to delete.
    if (geteuid() != 0) return;
    // The process id keeps test programs running side by side apart: process 4711 gets tsrv4711
    // and tweb4711.
    m_server = "tsrv" + std::to_string(getpid());
    m_web = "tweb" + std::to_string(getpid());
    for (const std::string& a : {m_server, m_web})
        tessaron::testing::RunChild({"/usr/sbin/useradd", "-M", "-s", "/usr/sbin/nologin", a});
}

// userdel refuses an account that a process still runs as, so the host's programs must have
// stopped by now; declare the accounts before the host.
ServiceAccounts::~ServiceAccounts() {
    for (const std::string& a : {m_server, m_web})
        if (!a.empty())
            tessaron::testing::RunChild(
                {"/usr/sbin/userdel", a},
                {.output = tessaron::testing::ChildOptions::Output::Discard});
}

}  // namespace tessaron::setup::testing
