#include "tests/testing/PatroniCluster.h"

#include <fcntl.h>
#include <pwd.h>
#include <signal.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <stdexcept>
#include <thread>
#include <vector>

#include "platform/db/Database.h"
#include "platform/db/testing/TestDatabases.h"
#include "platform/fs/testing/TempFolder.h"
#include "platform/net/testing/LoopbackPort.h"
#include "platform/system/testing/ChildProcess.h"

namespace tessaron::testing {

namespace fs = std::filesystem;

namespace {

constexpr std::chrono::seconds kStartTime{60};

// The program `name` on PATH, or empty.
std::string OnPath(const std::string& name) {
    const char* path = std::getenv("PATH");
    std::istringstream folders(path ? path : "/usr/bin:/bin");
    std::string folder;
    while (std::getline(folders, folder, ':')) {
        const fs::path candidate = fs::path(folder.empty() ? "." : folder) / name;
        if (::access(candidate.c_str(), X_OK) == 0) return candidate.string();
    }
    return {};
}

// What the file holds (at most 64 KiB); empty when it cannot be read (a process of /proc that
// ended meanwhile).
std::string ReadSmall(const std::string& path) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return {};
    std::string text;
    char buffer[4096];
    for (ssize_t got; text.size() < (64u << 10) && (got = ::read(fd, buffer, sizeof buffer)) > 0;)
        text.append(buffer, static_cast<std::size_t>(got));
    ::close(fd);
    return text;
}

std::string Tail(const std::string& file, std::size_t bytes = 3000) {
    std::ifstream in(file);
    const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    return text.size() > bytes ? text.substr(text.size() - bytes) : text;
}

// The parent of process `pid` (from /proc), or -1.
pid_t ParentOf(pid_t pid) {
    const std::string stat = ReadSmall("/proc/" + std::to_string(pid) + "/stat");
    // "pid (name) state ppid ...": the name may hold spaces and parentheses.
    const std::size_t close = stat.rfind(')');
    if (close == std::string::npos) return -1;
    std::istringstream rest(stat.substr(close + 1));
    char state = 0;
    pid_t parent = -1;
    rest >> state >> parent;
    return parent;
}

std::vector<pid_t> ChildrenOf(pid_t pid) {
    std::vector<pid_t> children;
    std::error_code ec;
    for (const auto& entry : fs::directory_iterator("/proc", ec)) {
        const std::string name = entry.path().filename().string();
        if (name.empty() || name.find_first_not_of("0123456789") != std::string::npos) continue;
        const pid_t child = static_cast<pid_t>(std::atol(name.c_str()));
        if (ParentOf(child) == pid) children.push_back(child);
    }
    return children;
}

// The running PostgreSQL server of the data folder: the process its postmaster.pid names, as long
// as that process is still the server of this folder (a pid may be taken again).
pid_t PostmasterOf(const std::string& dataDir) {
    std::ifstream pidFile(dataDir + "/postmaster.pid");
    long pid = 0;
    if (!(pidFile >> pid) || pid <= 0) return -1;
    const std::string args = ReadSmall("/proc/" + std::to_string(pid) + "/cmdline");
    return args.find(dataDir) != std::string::npos ? static_cast<pid_t>(pid) : -1;
}

std::string PatroniConfig(const std::string& name, unsigned restPort, unsigned pgPort,
                          unsigned etcdPort, const std::string& folder, const std::string& bin) {
    const std::string rest = "127.0.0.1:" + std::to_string(restPort);
    const std::string pg = "127.0.0.1:" + std::to_string(pgPort);
    // A short ttl, so that the replica takes over within seconds (etcd grants leases of 2 s and
    // more; loop_wait + 2 * retry_timeout must stay under ttl). Synchronous mode: a commit is
    // acknowledged once the standby has it, and only that standby may take over. fsync is off
    // as in the other test clusters: the test kills processes, not the machine, so what a
    // process wrote stays in the system's cache.
    return "scope: tessaron-failover\n"
           "name: " +
           name +
           "\n"
           "restapi:\n"
           "  listen: " +
           rest + "\n  connect_address: " + rest +
           "\n"
           "etcd3:\n"
           "  hosts: 127.0.0.1:" +
           std::to_string(etcdPort) +
           "\n"
           "bootstrap:\n"
           "  dcs:\n"
           "    ttl: 10\n"
           "    loop_wait: 1\n"
           "    retry_timeout: 3\n"
           "    synchronous_mode: true\n"
           "    postgresql:\n"
           "      use_pg_rewind: false\n"
           "      use_slots: true\n"
           "      parameters:\n"
           "        fsync: false\n"
           "        full_page_writes: false\n"
           "        max_connections: 200\n"
           "  initdb:\n"
           "    - encoding: UTF8\n"
           "    - locale: C\n"
           "    - no-sync\n"
           "  pg_hba:\n"
           "    - local all all trust\n"
           "    - host all all 127.0.0.1/32 trust\n"
           "    - host replication replicator 127.0.0.1/32 trust\n"
           "postgresql:\n"
           "  listen: " +
           pg + "\n  connect_address: " + pg + "\n  data_dir: " + folder + "/" + name +
           "\n  bin_dir: " + bin + "\n  pgpass: " + folder + "/" + name +
           ".pgpass\n"
           "  authentication:\n"
           "    superuser:\n"
           "      username: postgres\n"
           "      password: postgres\n"
           "    replication:\n"
           "      username: replicator\n"
           "      password: replicator\n"
           "  parameters:\n"
           "    unix_socket_directories: " +
           folder + "\n";
}

// A connection that only looks: nothing is made in the database it opens.
void OpenPlain(Connection& conn, const std::string& connectionString) {
    ConnectionOptions options;
    options.installSupportObjects = false;
    options.createDatabase = false;
    conn.SetOptions(options);
    conn.Open(CString::FromUtf8(connectionString));
}

// The first number of the first row of `sql` on `connectionString`; -1 when the server cannot be
// reached or the statement fails.
long Ask(const std::string& connectionString, const std::string& sql) {
    try {
        Connection conn;
        OpenPlain(conn, connectionString);
        Recordset rs;
        rs.Open(CString::FromUtf8(sql), conn);
        if (rs.IsEOF()) return -1;
        CComVariant value = rs.GetValue(0L);
        if (value.ChangeType(VT_I4) != 0) return -1;
        return value.lVal;
    } catch (const DbError&) {
        return -1;
    }
}

}  // namespace

std::string PatroniCluster::Unavailable() {
    if (OnPath("patroni").empty()) return "Patroni is not installed (Debian package patroni)";
    if (OnPath("etcd").empty()) return "etcd is not installed (Debian package etcd-server)";
    if (PgBinFolder().empty())
        return "PostgreSQL is not installed (no /usr/lib/postgresql/*/bin/initdb)";
    if (OnPath("setpriv").empty()) return "setpriv is not installed (Debian package util-linux)";
    if (::geteuid() == 0 && getpwnam("postgres") == nullptr)
        return "running as root and there is no postgres account";
    return {};
}

PatroniCluster::PatroniCluster()
    : m_folder(std::make_unique<TempFolder>("patroni")), m_asPostgres(::geteuid() == 0) {
    const std::string folder = m_folder->Path().string();
    // PostgreSQL runs as postgres: the folder is its, and every folder above it can be passed.
    fs::permissions(m_folder->Path(), fs::perms::owner_all | fs::perms::group_read |
                                          fs::perms::group_exec | fs::perms::others_read |
                                          fs::perms::others_exec);
    if (m_asPostgres) {
        const passwd* pw = getpwnam("postgres");
        if (pw == nullptr || ::chown(folder.c_str(), pw->pw_uid, pw->pw_gid) != 0)
            throw std::runtime_error("cannot hand " + folder + " to postgres");
    }
    try {
        m_etcdPort = FreeLoopbackPort();
        const std::string peer = "http://127.0.0.1:" + std::to_string(FreeLoopbackPort());
        const std::string client = "http://127.0.0.1:" + std::to_string(m_etcdPort);
        m_etcd =
            StartAs({"etcd", "--name", "e1", "--data-dir", folder + "/etcd", "--listen-client-urls",
                     client, "--advertise-client-urls", client, "--listen-peer-urls", peer,
                     "--initial-advertise-peer-urls", peer, "--initial-cluster", "e1=" + peer},
                    LogFile("etcd"));
        // Patroni waits long between its tries for an etcd that does not answer yet.
        const auto etcdDeadline = std::chrono::steady_clock::now() + kStartTime;
        while (!LoopbackSocket(m_etcdPort).Connected()) {
            if (std::chrono::steady_clock::now() > etcdDeadline || m_etcd->Ended())
                throw std::runtime_error("etcd did not start:\n" + Logs());
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        const std::string bin = PgBinFolder();
        for (std::size_t i = 0; i < kMembers; ++i) {
            Member& m = m_members[i];
            m.pgPort = FreeLoopbackPort();
            m.restPort = FreeLoopbackPort();
            const std::string name = "pg" + std::to_string(i + 1);
            const fs::path config = m_folder->Write(
                name + ".yml", PatroniConfig(name, m.restPort, m.pgPort, m_etcdPort, folder, bin));
            m.patroni = StartAs({"patroni", config.string()}, LogFile(name));
        }
        // Both race for the leader key: the one that wins bootstraps, the other copies it.
        const auto deadline = std::chrono::steady_clock::now() + kStartTime;
        for (;;) {
            const int primary = Primary();
            if (primary >= 0 &&
                Ask(MemberConnectionString(static_cast<std::size_t>(primary), "postgres"),
                    "SELECT COUNT(*) FROM pg_stat_replication WHERE sync_state = 'sync'") == 1)
                break;
            if (std::chrono::steady_clock::now() > deadline)
                throw std::runtime_error("Patroni gave no primary with a synchronous standby:\n" +
                                         Logs());
            std::this_thread::sleep_for(std::chrono::milliseconds(200));
        }
    } catch (...) {
        KillAll();
        throw;
    }
}

PatroniCluster::~PatroniCluster() {
    KillAll();
}

std::string PatroniCluster::DataDir(std::size_t member) const {
    return (m_folder->Path() / ("pg" + std::to_string(member + 1))).string();
}

std::string PatroniCluster::LogFile(const std::string& name) const {
    return (m_folder->Path() / (name + ".log")).string();
}

std::unique_ptr<ChildProcess> PatroniCluster::StartAs(const std::vector<std::string>& argv,
                                                      const std::string& log) const {
    // Ended with the test's program also when it dies before its clean-up.
    std::vector<std::string> all = {"setpriv", "--pdeathsig", "KILL"};
    if (m_asPostgres)
        all.insert(all.end(), {"--reuid=postgres", "--regid=postgres", "--init-groups"});
    all.push_back("--");
    all.insert(all.end(), argv.begin(), argv.end());
    ChildOptions options;
    options.output = ChildOptions::Output::File;
    options.file = log;
    options.searchPath = true;
    options.environment = {"HOME=" + m_folder->Path().string()};
    return std::make_unique<ChildProcess>(all, options);
}

int PatroniCluster::Primary() const {
    for (std::size_t i = 0; i < kMembers; ++i) {
        if (m_members[i].killed) continue;
        if (Ask(MemberConnectionString(i, "postgres"),
                "SELECT CASE WHEN pg_is_in_recovery() THEN 0 ELSE 1 END") == 1)
            return static_cast<int>(i);
    }
    return -1;
}

bool PatroniCluster::WaitForPrimary(std::size_t member, std::chrono::milliseconds limit) const {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (Primary() != static_cast<int>(member)) {
        if (std::chrono::steady_clock::now() > deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
    }
    return true;
}

std::string PatroniCluster::ConnectionString(const std::string& database) const {
    return "Driver=PostgreSQL;Server=127.0.0.1,127.0.0.1;Port=" +
           std::to_string(m_members[0].pgPort) + "," + std::to_string(m_members[1].pgPort) +
           ";Database=" + database + ";Uid=postgres;target_session_attrs=read-write";
}

std::string PatroniCluster::MemberConnectionString(std::size_t member,
                                                   const std::string& database) const {
    return "Driver=PostgreSQL;Server=127.0.0.1;Port=" +
           std::to_string(m_members.at(member).pgPort) + ";Database=" + database +
           ";Uid=postgres;connect_timeout=2";
}

void PatroniCluster::Kill(std::size_t member) {
    KillMember(member);
}

void PatroniCluster::KillMember(std::size_t member) {
    Member& m = m_members.at(member);
    if (m.killed) return;
    m.killed = true;
    // Patroni first, so that nobody starts the server again.
    if (m.patroni) m.patroni->Kill();
    const pid_t postmaster = PostmasterOf(DataDir(member));
    if (postmaster <= 0) return;
    // Held while its processes are counted, so that it starts none meanwhile; they would end by
    // themselves once they find it gone, but a crash takes them at once.
    ::kill(postmaster, SIGSTOP);
    try {
        for (const pid_t child : ChildrenOf(postmaster)) ::kill(child, SIGKILL);
    } catch (const std::exception&) {
        // They end by themselves once they find the server gone.
    }
    ::kill(postmaster, SIGKILL);
}

void PatroniCluster::KillAll() {
    for (std::size_t i = 0; i < kMembers; ++i) KillMember(i);
    if (m_etcd) m_etcd->Kill();
}

std::string PatroniCluster::Logs() const {
    std::string text = "--- etcd:\n" + Tail(LogFile("etcd"), 1500);
    for (std::size_t i = 0; i < kMembers; ++i) {
        const std::string name = "pg" + std::to_string(i + 1);
        text += "\n--- " + name + ":\n" + Tail(LogFile(name));
    }
    return text;
}

}  // namespace tessaron::testing
