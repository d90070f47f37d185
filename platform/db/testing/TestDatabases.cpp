/*
 * Gives tests their databases: a database in a PostgreSQL cluster that PgCluster holds for the
 * process, or an SQLite file in a temporary folder. The first call that needs the cluster runs
 * Start, which attaches to the run's cluster through its state file or makes one with initdb and
 * pg_ctl. TempDatabase creates a database there and drops it on destruction. The fixture's two
 * functions bypass Start: one makes a cluster and records it, the other stops it from that record
 * alone.
 */
#include "platform/db/testing/TestDatabases.h"

#include <gtest/gtest.h>
#include <pwd.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <mutex>

#include "platform/db/ConnectionString.h"
#include "platform/net/testing/LoopbackPort.h"
#include "platform/system/testing/ChildProcess.h"

namespace tessaron::testing {
namespace {

namespace fs = std::filesystem;

// Returns the bin folder whose path sorts last as text, so 16 wins over 15, or an empty string
// when none has both programs. The error code turns a missing /usr/lib/postgresql into an empty
// loop instead of an exception.
std::string FindPgBin() {
    std::string best;
    std::error_code ec;
    for (const auto& e : fs::directory_iterator("/usr/lib/postgresql", ec)) {
        std::string bin = (e.path() / "bin").string();
        if (fs::exists(bin + "/initdb") && fs::exists(bin + "/pg_ctl") && bin > best) best = bin;
    }
    return best;
}

// Runs a program and waits; its output goes to `log`.
int Run(const std::vector<std::string>& args, const std::string& log) {
    return RunChild(args, {.output = ChildOptions::Output::File, .file = log, .searchPath = true});
}

constexpr const char* kStateFile = "cluster.txt";

// Start, Stop, Pause and Resume hold m_mutex, which is not recursive. Attach, StartOwn and Conn
// run inside Start while it is held, so they must not take it.
class PgCluster {
public:
    static PgCluster& Get() {
        static PgCluster cluster;
        return cluster;
    }

    bool Start() {
        std::lock_guard lock(m_mutex);
        // Later calls answer from the first: the cluster runs, or m_reason says why not, so a
        // failed set-up is not repeated for each test.
        if (m_started || !m_reason.empty()) return m_started;
        // The test run's cluster, when ctest started one; else one of this program's own.
        if (const char* dir = std::getenv("TESSARON_PG_CLUSTER"); dir != nullptr && *dir != 0) {
            // Attach is also true when the state says PostgreSQL is unavailable; m_started is then
            // still false and no cluster is tried here.
            if (Attach(std::string(dir) + "/" + kStateFile)) return m_started;
        }
        return StartOwn();
    }

    // Writes what other programs need to use the cluster (or why there is none).
    bool WriteState(const std::string& file) {
        std::lock_guard lock(m_mutex);
        std::ofstream out(file, std::ios::trunc);
        if (!m_started) {
            out << "unavailable=" << m_reason << "\n";
        } else {
            // m_prefix is empty or holds runuser, -u, postgres, --, so element 2 is the account
            // under which another process must run pg_ctl to stop this cluster.
            out << "port=" << m_port << "\ndir=" << m_dir << "\nbin=" << m_bin
                << "\nrunas=" << (m_prefix.empty() ? "" : m_prefix[2]) << "\n";
        }
        return static_cast<bool>(out);
    }

    // Stops the cluster a state file names and removes its folder.
    static void StopFromState(const std::string& file) {
        const auto state = ReadState(file);
        // An absent file reads as an empty map and a state with only a reason has no dir; either
        // way there is nothing to stop.
        if (state.count("dir") == 0 || state.count("bin") == 0) return;
        const std::string dir = state.at("dir");
        std::vector<std::string> args;
        if (state.count("runas") && !state.at("runas").empty())
            args = {"runuser", "-u", state.at("runas"), "--"};
        args.insert(args.end(), {state.at("bin") + "/pg_ctl", "-D", dir + "/data", "-m",
                                 "immediate", "-w", "stop"});
        Run(args, "/dev/null");
        std::error_code ec;
        // The removal is recursive, so it is done only for a path that begins as the folders made
        // by StartOwn do.
        if (dir.rfind("/tmp/tessaron-pg-", 0) == 0) fs::remove_all(dir, ec);
    }

private:
    static std::map<std::string, std::string> ReadState(const std::string& file) {
        std::map<std::string, std::string> state;
        std::ifstream in(file);
        std::string line;
        while (std::getline(in, line)) {
            const auto eq = line.find('=');
            // Cuts at the first equals sign, so port=5433 gives port and 5433, and a value may
            // itself hold the sign. Lines without one are skipped.
            if (eq != std::string::npos) state[line.substr(0, eq)] = line.substr(eq + 1);
        }
        return state;
    }

    // Takes the cluster of a state file when it answers; false (and nothing changed) otherwise.
    bool Attach(const std::string& file) {
        const auto state = ReadState(file);
        if (state.count("unavailable")) {
            m_reason = state.at("unavailable");
            return true;
        }
        if (state.count("port") == 0 || state.count("dir") == 0) return false;
        // Conn builds its string from m_port, so the port is set before the trial connection and
        // put back to 0 when that fails.
        m_port = std::atoi(state.at("port").c_str());
        try {
            Connection c;
            c.Open(CString::FromUtf8(Conn("postgres")));
        } catch (const DbError&) {
            m_port = 0;
            return false;
        }
        m_dir = state.at("dir");
        m_bin = state.count("bin") ? state.at("bin") : std::string();
        m_shared = true;
        m_started = true;
        return true;
    }

public:
    // Every early return sets m_reason, which makes a later Start give up at once. StartRunCluster
    // calls this directly, past the environment variable, which may name the very state file it is
    // about to write.
    bool StartOwn() {
        m_bin = FindPgBin();
        if (m_bin.empty()) {
            m_reason = "PostgreSQL is not installed (no /usr/lib/postgresql/*/bin/initdb)";
            return false;
        }
        char tmpl[] = "/tmp/tessaron-pg-XXXXXX";
        if (!mkdtemp(tmpl)) {
            m_reason = "cannot create a temporary folder";
            return false;
        }
        m_dir = tmpl;
        // mkdtemp gives the folder mode 0700; other accounts must get through it to reach the
        // server's socket.
        chmod(m_dir.c_str(), 0755);
        std::vector<std::string> prefix;
        // initdb and the server refuse to run as root, so they go through runuser as postgres,
        // which must own the folder to create the data in it.
        if (geteuid() == 0) {
            passwd* pw = getpwnam("postgres");
            if (!pw) {
                m_reason = "running as root and there is no postgres account";
                return false;
            }
            if (chown(m_dir.c_str(), pw->pw_uid, pw->pw_gid) != 0) {
                m_reason = "cannot hand the cluster folder to postgres";
                return false;
            }
            prefix = {"runuser", "-u", "postgres", "--"};
        }
        m_prefix = prefix;
        const std::string log = m_dir + "/setup.log";
        auto with = [&](std::vector<std::string> args) {
            std::vector<std::string> all = prefix;
            all.insert(all.end(), args.begin(), args.end());
            return all;
        };
        if (Run(with({m_bin + "/initdb", "-D", m_dir + "/data", "-A", "trust", "-U", "postgres",
                      "--no-sync", "-E", "UTF8", "--locale=C"}),
                "/dev/null") != 0) {
            m_reason = "initdb failed";
            return false;
        }
        for (int attempt = 0; attempt < 5 && !m_started; ++attempt) {
            // A port that was free when asked for can be taken before the server binds it, so each
            // of up to five attempts asks again.
            m_port = static_cast<int>(FreeLoopbackPort());
            // Kept in m_opts so that Resume uses the same port and settings. The option -k puts
            // the socket in m_dir, the folder SocketFolder returns.
            m_opts = "-p " + std::to_string(m_port) + " -c listen_addresses=127.0.0.1 -k " + m_dir +
                     " -c fsync=off -c synchronous_commit=off -c full_page_writes=off"
                     " -c max_connections=300";
            m_started = Run(with({m_bin + "/pg_ctl", "-D", m_dir + "/data", "-l", m_dir + "/log",
                                  "-w", "-o", m_opts, "start"}),
                            "/dev/null") == 0;
        }
        if (!m_started) m_reason = "pg_ctl could not start a cluster (see " + m_dir + "/log)";
        return m_started;
    }

    // Does nothing without a cluster or with the run's. Immediate mode skips the shutdown
    // checkpoint, which loses nothing because the data is deleted next.
    void Stop() {
        std::lock_guard lock(m_mutex);
        if (!m_started || m_shared) return;
        std::vector<std::string> args = m_prefix;
        args.insert(args.end(),
                    {m_bin + "/pg_ctl", "-D", m_dir + "/data", "-m", "immediate", "-w", "stop"});
        Run(args, "/dev/null");
        m_started = false;
        std::error_code ec;
        fs::remove_all(m_dir, ec);
    }

    // Fast mode ends open connections but shuts down in order, so the data is complete when Resume
    // starts the server. m_started stays true meanwhile, so Start makes no second cluster and Port
    // keeps its value.
    bool Pause() {
        std::lock_guard lock(m_mutex);
        if (!m_started || m_shared || m_paused) return false;
        std::vector<std::string> args = m_prefix;
        args.insert(args.end(),
                    {m_bin + "/pg_ctl", "-D", m_dir + "/data", "-m", "fast", "-w", "stop"});
        m_paused = Run(args, "/dev/null") == 0;
        return m_paused;
    }

    bool Resume() {
        std::lock_guard lock(m_mutex);
        if (!m_paused) return false;
        std::vector<std::string> args = m_prefix;
        args.insert(args.end(), {m_bin + "/pg_ctl", "-D", m_dir + "/data", "-l", m_dir + "/log",
                                 "-w", "-o", m_opts, "start"});
        // A failed start leaves m_paused true, so Resume can be called again.
        m_paused = Run(args, "/dev/null") != 0;
        return !m_paused;
    }

    std::string Reason() {
        Start();
        return m_reason;
    }
    std::string SocketFolder() { return Start() ? m_dir : std::string(); }
    int Port() { return Start() ? m_port : 0; }
    bool Available() {
        std::lock_guard lock(m_mutex);
        return m_started;
    }

    std::string Conn(const std::string& db) const {
        return "Driver=PostgreSQL;Server=127.0.0.1;Port=" + std::to_string(m_port) +
               ";Database=" + db + ";Uid=postgres";
    }

    // A new database, empty or a copy of `from` (a database of this cluster nobody is connected
    // to).
    std::string NewDatabase(const std::string& from = "template0") {
        // The process id keeps programs sharing a cluster apart, the counter keeps calls within
        // one program apart: process 4321 makes t4321_1, then t4321_2.
        std::string name = "t" + std::to_string(getpid()) + "_" + std::to_string(++m_counter);
        Connection c;
        c.Open(CString::FromUtf8(Conn("postgres")));
        // A copy of template0 may choose its encoding and locale; a copy of another database has
        // to match it, as databases made here do, all having UTF8 and C.
        c.Execute(CString::FromUtf8("CREATE DATABASE " + name + " TEMPLATE " + from +
                                    " ENCODING 'UTF8' LC_COLLATE 'C' LC_CTYPE 'C'"));
        return name;
    }

    // FORCE ends sessions a test left open, which would block the drop. DbError must not get out,
    // because the TempDatabase destructor calls this.
    void DropDatabase(const std::string& name) {
        try {
            Connection c;
            c.Open(CString::FromUtf8(Conn("postgres")));
            c.Execute(CString::FromUtf8("DROP DATABASE IF EXISTS " + name + " WITH (FORCE)"));
        } catch (const DbError&) {
            // The cluster goes away at the end of the program anyway.
        }
    }

private:
    std::mutex m_mutex;
    bool m_started = false;
    bool m_shared = false;  // the test run's cluster: its fixture stops it
    bool m_paused = false;  // stopped by Pause, to be started again
    std::string m_opts;     // the server's options, for a start after a pause
    std::string m_reason;
    std::string m_bin;
    std::string m_dir;
    std::vector<std::string> m_prefix;
    int m_port = 0;
    std::atomic<int> m_counter{0};
};

class PgEnvironment : public ::testing::Environment {
public:
    void TearDown() override { PgCluster::Get().Stop(); }
};

// Registered during static initialisation, before tests run; GoogleTest owns the object and calls
// TearDown after the last test. tessaron_pg_cluster runs no tests, so the cluster it starts
// outlives it.
[[maybe_unused]] ::testing::Environment* const kPgEnvironment =
    ::testing::AddGlobalTestEnvironment(new PgEnvironment);

}  // namespace

bool PgAvailable() {
    return PgCluster::Get().Start();
}
std::string PgSkipReason() {
    return PgCluster::Get().Reason();
}
std::string PgSocketFolder() {
    return PgCluster::Get().SocketFolder();
}
int PgPort() {
    return PgCluster::Get().Port();
}
void StopPgCluster() {
    PgCluster::Get().Stop();
}
bool PausePgCluster() {
    return PgCluster::Get().Start() && PgCluster::Get().Pause();
}
bool ResumePgCluster() {
    return PgCluster::Get().Resume();
}

int StartRunCluster(const std::string& dir) {
    std::error_code ec;
    fs::create_directories(dir, ec);
    const std::string file = dir + "/" + kStateFile;
    PgCluster::StopFromState(file);  // left by a run that did not finish
    fs::remove(file, ec);
    PgCluster& cluster = PgCluster::Get();
    // The result is not needed: WriteState records the cluster or the reason for its absence, and
    // both count as success.
    cluster.StartOwn();
    if (!cluster.WriteState(file)) {
        std::fprintf(stderr, "cannot write %s\n", file.c_str());
        cluster.Stop();
        return 1;
    }
    std::printf("%s\n", cluster.Available() ? "PostgreSQL cluster started"
                                            : ("no cluster: " + cluster.Reason()).c_str());
    return 0;
}

int StopRunCluster(const std::string& dir) {
    const std::string file = dir + "/" + kStateFile;
    PgCluster::StopFromState(file);
    std::error_code ec;
    fs::remove(file, ec);
    return 0;
}

long CountOf(const std::string& connectionString, const std::string& sql) {
    Connection conn;
    conn.Open(CString::FromUtf8(connectionString));
    Recordset rs;
    rs.Open(CString::FromUtf8(sql), conn);
    if (rs.IsEOF()) return -1;
    CComVariant value = rs.GetValue(0L);
    if (value.ChangeType(VT_I4) != 0) return -1;
    return value.lVal;
}

std::string PgAdminConnectionString(const TempDatabase& db) {
    auto params = ParseConnectionString(db.ConnectionString().ToUtf8());
    return BuildConnectionString({{"Driver", "PostgreSQL"},
                                  {"Server", params["server"]},
                                  {"Port", params["port"]},
                                  {"Uid", params["uid"]}});
}

const char* BackendName(DbBackend backend) {
    return backend == DbBackend::SQLite ? "SQLite" : "PostgreSQL";
}

TempDatabase::TempDatabase(DbBackend backend) : m_backend(backend) {
    if (backend == DbBackend::SQLite) {
        m_folder = std::make_unique<TempFolder>("db");
        m_connectionString =
            CString::FromUtf8("Driver=SQLite3;Database=" + (*m_folder / "test.db").string());
    } else {
        if (!PgAvailable()) throw std::runtime_error(PgSkipReason());
        m_database = PgCluster::Get().NewDatabase();
        m_connectionString = CString::FromUtf8(PgCluster::Get().Conn(m_database));
    }
}

// The SQLite copy keeps the file name test.db, so its connection string is formed as in the other
// constructor. Availability is not asked again, as a PostgreSQL original already lives in the
// cluster.
TempDatabase::TempDatabase(CopyOf copy) : m_backend(copy.original.m_backend) {
    if (m_backend == DbBackend::SQLite) {
        m_folder = std::make_unique<TempFolder>("db");
        // The database file and whatever of it SQLite keeps beside it (its log).
        for (const auto& entry :
             std::filesystem::directory_iterator(copy.original.m_folder->Path()))
            std::filesystem::copy_file(entry.path(), *m_folder / entry.path().filename());
        m_connectionString =
            CString::FromUtf8("Driver=SQLite3;Database=" + (*m_folder / "test.db").string());
    } else {
        m_database = PgCluster::Get().NewDatabase(copy.original.m_database);
        m_connectionString = CString::FromUtf8(PgCluster::Get().Conn(m_database));
    }
}

TempDatabase::~TempDatabase() {
    if (m_backend == DbBackend::PostgreSQL) PgCluster::Get().DropDatabase(m_database);
}

}  // namespace tessaron::testing
