// tessaron-backup and tessaron-restore against the kaServer program, on SQLite and PostgreSQL.
// A backup taken while clients start tasks with attachments (each start and its files in one
// transaction, some rolled back) restores into a fresh install that holds every task acknowledged
// before the backup began, each with exactly its files, byte for byte, and served again by
// kaServer; nothing of a transaction that did not commit before the backup's moment, and no task
// made after it. A damaged archive (cut short, a byte changed, a file missing) is refused by
// --verify and by the restore, and the install is left exactly as it was; an install that holds
// work is refused unless --force, and a database of the other kind always. A backup into a full
// disk, and a restore onto one, fail with the disk's own error and leave nothing behind (as root,
// on a small tmpfs of the test's own).
#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iostream>
#include <iterator>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "foundation/client/BPConnection.h"
#include "foundation/client/Instances.h"
#include "foundation/client/User.h"
#include "foundation/client/Workflow.h"
#include "platform/db/Database.h"
#include "platform/db/testing/TestDatabases.h"
#include "platform/fs/testing/TempFolder.h"
#include "platform/system/Process.h"
#include "tests/testing/ReviewFlow.h"
#include "tests/testing/ServerProcess.h"

namespace {

namespace fs = std::filesystem;
using namespace tessaron::client;
using tessaron::DbBackend;
using tessaron::testing::ServerProcess;
using tessaron::testing::ServerProcessOptions;
using tessaron::testing::TempDatabase;
using tessaron::testing::TempFolder;

using Files = std::map<std::string, std::string>;  // name in the task's folder -> bytes

std::string ReadFile(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

void WriteFile(const fs::path& path, const std::string& bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << bytes;
}

// Every plain file beneath the folder by its path beneath it, with its bytes.
std::map<std::string, std::string> Tree(const fs::path& root) {
    std::map<std::string, std::string> files;
    std::error_code error;
    if (!fs::exists(root, error)) return files;
    for (fs::recursive_directory_iterator it(root, error);
         !error && it != fs::recursive_directory_iterator(); it.increment(error))
        if (it->is_regular_file()) files[fs::relative(it->path(), root).string()] = ReadFile(*it);
    return files;
}

// The paths whose bytes differ between two trees (or that only one holds), for a short message.
std::string Differences(const std::map<std::string, std::string>& a,
                        const std::map<std::string, std::string>& b) {
    std::string out;
    for (const auto& [path, bytes] : a) {
        const auto other = b.find(path);
        if (other == b.end())
            out += " -" + path;
        else if (other->second != bytes)
            out += " ~" + path;
    }
    for (const auto& [path, bytes] : b)
        if (!a.count(path)) out += " +" + path;
    return out;
}

std::set<long> TaskIds(const std::string& connectionString) {
    tessaron::Connection conn;
    tessaron::ConnectionOptions options;
    options.createDatabase = false;
    conn.SetOptions(options);
    conn.Open(CString::FromUtf8(connectionString));
    tessaron::Recordset rs;
    rs.Open(CString(u"SELECT TASK_ID FROM SYS_INST_TASKS"), conn);
    std::set<long> ids;
    for (; !rs.IsEOF(); rs.MoveNext()) ids.insert(std::stol(rs.GetValue(0L).ToString().ToUtf8()));
    return ids;
}

struct ToolRun {
    int code = -1;
    std::string output;
};

ToolRun RunTool(const std::vector<std::string>& argv) {
    tessaron::ProcessOptions options;
    const tessaron::ProcessResult result =
        tessaron::RunProcess(argv, options, tessaron::ProcessDeadlineIn(std::chrono::minutes(3)));
    ToolRun run;
    run.output = result.started ? result.output : result.error;
    if (result.exit && result.exit->exited) run.code = result.exit->code;
    return run;
}

// A tmpfs of `bytes` mounted on `at` (made if missing) and unmounted again; mounting needs root.
class SmallDisk {
public:
    SmallDisk(const fs::path& at, std::uintmax_t bytes) : m_at(at) {
        fs::create_directories(at);
        if (geteuid() != 0) {
            m_why = "mounting a small tmpfs needs root";
            return;
        }
        const ToolRun mounted =
            RunTool({"/bin/mount", "-t", "tmpfs", "-o",
                     "size=" + std::to_string(bytes) + ",mode=0700", "tmpfs", at.string()});
        if (mounted.code != 0) m_why = "cannot mount a tmpfs: " + mounted.output;
    }
    ~SmallDisk() {
        if (m_why.empty()) RunTool({"/bin/umount", m_at.string()});
    }
    SmallDisk(const SmallDisk&) = delete;
    SmallDisk& operator=(const SmallDisk&) = delete;
    // Empty when mounted, else why not.
    const std::string& Why() const { return m_why; }
    // Fills what is free but `leave` bytes (a file of its own, "filler").
    void Fill(std::uintmax_t leave) const {
        const std::uintmax_t free = fs::space(m_at).available;
        if (free > leave) WriteFile(m_at / "filler", std::string(free - leave, 'f'));
    }

private:
    fs::path m_at;
    std::string m_why;
};

// Whether a tool's output says the disk was full.
bool SaysDiskFull(const std::string& output) {
    return output.find("No space left on device") != std::string::npos ||
           output.find("disk is full") != std::string::npos;
}

// One install: kaServer on its own database and home.
struct Install {
    std::unique_ptr<TempDatabase> database;
    std::unique_ptr<ServerProcess> server;

    explicit Install(DbBackend backend) {
        ServerProcessOptions options;
        if (backend == DbBackend::PostgreSQL) {
            database = std::make_unique<TempDatabase>(DbBackend::PostgreSQL);
            options.connectionString = database->ConnectionString().ToUtf8();
        }
        server = std::make_unique<ServerProcess>(options);
    }
    ~Install() { server.reset(); }
    fs::path Profile() const { return server->Home() / "tessaron.ini"; }
    std::vector<std::string> Args(const char* program) const {
        return {program, "--profile", Profile().string(), "--home", server->Home().string()};
    }
};

class Backup : public ::testing::TestWithParam<DbBackend> {
protected:
    void SetUp() override {
        if (GetParam() == DbBackend::PostgreSQL && !tessaron::testing::PgAvailable())
            GTEST_SKIP() << tessaron::testing::PgSkipReason();
        m_source = std::make_unique<Install>(GetParam());
        CBPConnection sa;
        sa.Open(u"127.0.0.1", u"sa", CString::FromUtf8(m_source->server->SaPassword()),
                m_source->server->Port(), 0);
        for (const char16_t* account : {u"alice", u"bob"}) {
            CUser user(account);
            user.USER_PWD = u"pw";
            user.Insert(sa, 0);
        }
        m_flow = tessaron::testing::SaveReviewFlow(sa, u"Backups", u"Review", u"bob");
    }

    std::unique_ptr<CBPConnection> As(const ServerProcess& server, const char16_t* account) {
        auto connection = std::make_unique<CBPConnection>();
        connection->Open(u"127.0.0.1", account, u"pw", server.Port(), 0);
        return connection;
    }

    // Starts a task and uploads its files in one transaction of alice's; committed or rolled
    // back. The task's id.
    LONG StartWithFiles(CBPConnection& alice, const fs::path& local, const Files& files,
                        bool commit) {
        alice.BeginTrans();
        const CTask task =
            m_flow.Post(alice, u"Submit", CFormFields(), u"", 0, u"", nullptr, nullptr);
        const CString folder = task.GetAttachmentPath(alice);
        for (const auto& [name, bytes] : files) {
            WriteFile(local / name, bytes);
            alice.UploadFile(CString::FromUtf8((local / name).string()), folder,
                             CString::FromUtf8(name).GetString());
        }
        if (commit)
            alice.CommitTrans();
        else
            alice.RollbackTrans();
        return task.TASK_ID;
    }

    static Files FilesOf(LONG id, int client, int n) {
        const std::string tag = std::to_string(id) + "-" + std::to_string(client);
        Files files;
        files["a-" + tag + ".bin"] = std::string(1000 + n * 37, static_cast<char>('a' + n % 26));
        files["b-" + tag + ".txt"] = "task " + tag + std::string(n % 5 * 3000, 'x');
        return files;
    }

    fs::path Folder(const Install& install, LONG id) const {
        char name[32];
        std::snprintf(name, sizeof name, "Task_%08ld", static_cast<long>(id));
        return install.server->Home() / "Attachments" / name;
    }

    std::unique_ptr<Install> m_source;
    CWorkflow m_flow;
    TempFolder m_scratch;
};

INSTANTIATE_TEST_SUITE_P(Backends, Backup,
                         ::testing::Values(DbBackend::SQLite, DbBackend::PostgreSQL),
                         tessaron::testing::BackendTestName);

TEST_P(Backup, UnderLoadRestoresEveryAcknowledgedTaskAndNothingUncommitted) {
    // Tasks acknowledged before the backup begins, and clients at work while it runs.
    std::mutex lock;
    std::map<LONG, Files> committed;  // every commit acknowledged, at any time
    std::set<LONG> before;            // acknowledged before the backup began
    std::set<LONG> rolledBack;
    {
        auto alice = As(*m_source->server, u"alice");
        for (int n = 0; n < 4; ++n) {
            const fs::path local = m_scratch.Path() / ("pre" + std::to_string(n));
            fs::create_directories(local);
            const Files files = FilesOf(n, 9, n);
            const LONG id = StartWithFiles(*alice, local, files, true);
            committed[id] = files;
            before.insert(id);
        }
    }
    std::atomic<bool> backupStarted{false}, backupEnded{false};
    std::atomic<int> atWork{0};
    std::vector<std::thread> clients;
    for (int client = 0; client < 3; ++client) {
        clients.emplace_back([&, client] {
            auto alice = As(*m_source->server, u"alice");
            const fs::path local = m_scratch.Path() / ("client" + std::to_string(client));
            fs::create_directories(local);
            // Bounded: until the backup has ended and a few more, or 400 at most.
            for (int n = 0, after = 0; n < 400 && after < 3; ++n) {
                if (n == 2) ++atWork;
                if (backupEnded) ++after;
                const bool commit = n % 4 != 3;
                const Files files = FilesOf(1000 + n, client, n);
                const LONG id = StartWithFiles(*alice, local, files, commit);
                // Read after the commit was acknowledged: unset, the backup had not begun then.
                const bool started = backupStarted;
                std::lock_guard<std::mutex> hold(lock);
                if (!commit) {
                    rolledBack.insert(id);
                    continue;
                }
                committed[id] = files;
                if (!started) before.insert(id);
            }
        });
    }
    while (atWork < 3) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    const fs::path archive = m_scratch.Path() / "backup.tar";
    std::vector<std::string> backup = m_source->Args(TESSARON_BACKUP);
    backup.push_back(archive.string());
    backupStarted = true;
    const ToolRun made = RunTool(backup);
    backupEnded = true;
    for (std::thread& client : clients) client.join();
    ASSERT_EQ(made.code, 0) << made.output;
    EXPECT_FALSE(fs::exists(m_source->server->Home() / ".backup-cut"));

    const ToolRun verified = RunTool({TESSARON_BACKUP, "--verify", archive.string()});
    EXPECT_EQ(verified.code, 0) << verified.output;

    // A fresh install, stopped, takes the backup.
    Install target(GetParam());
    target.server->Stop();
    std::vector<std::string> restore = target.Args(TESSARON_RESTORE);
    restore.push_back(archive.string());
    const ToolRun restored = RunTool(restore);
    ASSERT_EQ(restored.code, 0) << restored.output;

    const std::set<LONG> ids = [&] {
        std::set<LONG> got;
        for (long id : TaskIds(target.server->ConnectionString())) got.insert(id);
        return got;
    }();
    for (LONG id : before)
        EXPECT_TRUE(ids.count(id)) << "task " << id << " was acknowledged before";
    for (LONG id : rolledBack) EXPECT_FALSE(ids.count(id)) << "task " << id << " was rolled back";
    std::size_t later = 0;
    for (const auto& [id, files] : committed) {
        SCOPED_TRACE("task " + std::to_string(id));
        if (!ids.count(id)) {
            ++later;
            EXPECT_FALSE(fs::exists(Folder(target, id))) << "a task made after the backup";
            continue;
        }
        // Its files, exactly: a task in the snapshot has everything its transaction stored.
        std::map<std::string, std::string> expected(files.begin(), files.end());
        EXPECT_EQ(Differences(Tree(Folder(target, id)), expected), "");
    }
    for (LONG id : ids) EXPECT_TRUE(committed.count(id)) << "task " << id << " never committed";
    EXPECT_FALSE(fs::exists(target.server->Home() / "Attachments" / ".staging"));
    std::cout << ids.size() << " tasks restored of " << committed.size() << " committed, " << later
              << " after the backup's moment\n";

    // kaServer serves the restored install: the tasks' attachments open.
    target.server->Restart();
    auto alice = As(*target.server, u"alice");
    int opened = 0;
    for (LONG id : ids) {
        if (++opened > 6) break;
        CTask task;
        task.Open(*alice, static_cast<DWORD>(id));
        ASSERT_TRUE(task.IsValid()) << id;
        const CString folder = task.GetAttachmentPath(*alice);
        const fs::path local = m_scratch.Path() / ("open" + std::to_string(id));
        fs::create_directories(local);
        for (const auto& [name, bytes] : committed.at(id)) {
            const CString path = alice->DownloadFile(folder + u"\\" + CString::FromUtf8(name),
                                                     CString::FromUtf8(local.string()),
                                                     CString::FromUtf8(name).GetString());
            EXPECT_EQ(ReadFile(path.ToUtf8()), bytes) << id << " " << name;
        }
    }
}

TEST_P(Backup, DamagedArchivesAndWrongInstallsAreRefusedWithNothingChanged) {
    std::map<LONG, Files> committed;
    {
        auto alice = As(*m_source->server, u"alice");
        for (int n = 0; n < 3; ++n) {
            const fs::path local = m_scratch.Path() / ("pre" + std::to_string(n));
            fs::create_directories(local);
            const Files files = FilesOf(n, 0, n);
            committed[StartWithFiles(*alice, local, files, true)] = files;
        }
    }
    const fs::path archive = m_scratch.Path() / "sound.tar";
    std::vector<std::string> backup = m_source->Args(TESSARON_BACKUP);
    backup.push_back(archive.string());
    const ToolRun made = RunTool(backup);
    ASSERT_EQ(made.code, 0) << made.output;
    const std::string sound = ReadFile(archive);
    const std::string fileEntry = [&] {
        char name[64];
        std::snprintf(name, sizeof name, "Attachments/Task_%08ld/",
                      static_cast<long>(committed.begin()->first));
        return name + committed.begin()->second.begin()->first;
    }();
    const std::size_t inFile = sound.find(committed.begin()->second.begin()->second);
    ASSERT_NE(inFile, std::string::npos);

    Install target(GetParam());
    target.server->Stop();
    const auto state = [&] {
        std::map<std::string, std::string> home = Tree(target.server->Home());
        home["tasks"] = std::to_string(TaskIds(target.server->ConnectionString()).size());
        return home;
    };
    const std::map<std::string, std::string> fresh = state();

    struct Case {
        const char* name;
        std::function<void(const fs::path&)> damage;
    };
    const Case cases[] = {
        {"cut short", [&](const fs::path& p) { WriteFile(p, sound.substr(0, sound.size() / 2)); }},
        {"cut at its end",
         [&](const fs::path& p) { WriteFile(p, sound.substr(0, sound.size() - 1024)); }},
        {"a byte of a file changed",
         [&](const fs::path& p) {
             std::string bytes = sound;
             bytes[inFile + 10] ^= 0x20;
             WriteFile(p, bytes);
         }},
        {"a byte of a header changed",
         [&](const fs::path& p) {
             std::string bytes = sound;
             bytes[600] ^= 0x01;  // the second entry's header follows the database's
             bytes[sound.find(fileEntry) + 2] ^= 0x01;
             WriteFile(p, bytes);
         }},
        {"a file missing",
         [&](const fs::path& p) {
             WriteFile(p, sound);
             const ToolRun deleted =
                 RunTool({"/usr/bin/tar", "--delete", "-f", p.string(), fileEntry});
             EXPECT_EQ(deleted.code, 0) << deleted.output;
         }},
        {"no archive at all", [&](const fs::path& p) { WriteFile(p, "not a backup\n"); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const fs::path damaged = m_scratch.Path() / "damaged.tar";
        c.damage(damaged);
        const ToolRun verified = RunTool({TESSARON_BACKUP, "--verify", damaged.string()});
        EXPECT_EQ(verified.code, 1) << verified.output;
        std::vector<std::string> restore = target.Args(TESSARON_RESTORE);
        restore.push_back(damaged.string());
        const ToolRun refused = RunTool(restore);
        EXPECT_EQ(refused.code, 1) << refused.output;
        EXPECT_NE(refused.output.find("nothing was changed"), std::string::npos) << refused.output;
        EXPECT_EQ(Differences(state(), fresh), "");
    }

    // The sound archive restores; again only with --force, and never while kaServer runs.
    std::vector<std::string> restore = target.Args(TESSARON_RESTORE);
    restore.push_back(archive.string());
    const ToolRun first = RunTool(restore);
    ASSERT_EQ(first.code, 0) << first.output;
    const std::map<std::string, std::string> restored = state();
    EXPECT_EQ(restored.at("tasks"), "3");
    const ToolRun again = RunTool(restore);
    EXPECT_EQ(again.code, 1) << again.output;
    EXPECT_NE(again.output.find("--force"), std::string::npos) << again.output;
    EXPECT_EQ(Differences(state(), restored), "");
    target.server->Restart();
    std::vector<std::string> forced = restore;
    forced.insert(forced.begin() + 1, "--force");
    const ToolRun whileServing = RunTool(forced);
    EXPECT_EQ(whileServing.code, 1) << whileServing.output;
    target.server->Stop();
    const ToolRun replaced = RunTool(forced);
    EXPECT_EQ(replaced.code, 0) << replaced.output;
    EXPECT_EQ(TaskIds(target.server->ConnectionString()).size(), 3u);
    EXPECT_EQ(Differences(Tree(target.server->Home() / "Attachments"),
                          Tree(m_source->server->Home() / "Attachments")),
              "");

    // A database of the other kind is refused.
    if (GetParam() == DbBackend::PostgreSQL) {
        Install sqlite(DbBackend::SQLite);
        sqlite.server->Stop();
        const std::map<std::string, std::string> before = Tree(sqlite.server->Home());
        std::vector<std::string> other = sqlite.Args(TESSARON_RESTORE);
        other.push_back(archive.string());
        const ToolRun refused = RunTool(other);
        EXPECT_EQ(refused.code, 1) << refused.output;
        EXPECT_NE(refused.output.find("PostgreSQL database and this install uses SQLite"),
                  std::string::npos)
            << refused.output;
        EXPECT_EQ(Differences(Tree(sqlite.server->Home()), before), "");
    }
}

// A full disk is a failure like any other: the backup into a folder on it and the restore onto an
// install on it stop with the disk's error and a non-zero exit, and leave no partial archive, no
// half-restored file and no change.
TEST_P(Backup, AFullDiskFailsTheBackupAndTheRestoreWithNothingChanged) {
    if (geteuid() != 0) GTEST_SKIP() << "a full disk is made as a small tmpfs, which needs root";
    std::map<LONG, Files> committed;
    {
        auto alice = As(*m_source->server, u"alice");
        for (int n = 0; n < 3; ++n) {
            const fs::path local = m_scratch.Path() / ("pre" + std::to_string(n));
            fs::create_directories(local);
            Files files = FilesOf(n, 0, n);
            files["big.bin"] = std::string(300 * 1024, static_cast<char>('0' + n));
            committed[StartWithFiles(*alice, local, files, true)] = files;
        }
    }
    const fs::path home = m_source->server->Home();
    const auto homeNames = [&] {
        std::set<std::string> names;
        for (const auto& entry : fs::directory_iterator(home))
            names.insert(entry.path().filename().string());
        names.erase(".backup.lock");  // the backups' run lock, there once one has run
        return names;
    };
    const std::set<std::string> namesBefore = homeNames();
    const std::map<std::string, std::string> attachmentsBefore = Tree(home / "Attachments");

    // The backup: a folder on a disk with room for a part of the archive only.
    {
        const SmallDisk disk(m_scratch.Path() / "full", 256 * 1024);
        if (!disk.Why().empty()) GTEST_SKIP() << disk.Why();
        std::vector<std::string> backup = m_source->Args(TESSARON_BACKUP);
        backup.push_back((m_scratch.Path() / "full").string());
        const ToolRun made = RunTool(backup);
        EXPECT_NE(made.code, 0) << made.output;
        EXPECT_TRUE(SaysDiskFull(made.output)) << made.output;
        EXPECT_TRUE(fs::is_empty(m_scratch.Path() / "full")) << "a partial archive was left";
        EXPECT_EQ(homeNames(), namesBefore) << "the backup left something in the home";
        EXPECT_EQ(Differences(Tree(home / "Attachments"), attachmentsBefore), "");
        EXPECT_EQ(TaskIds(m_source->server->ConnectionString()).size(), committed.size());
    }
    // With room, the same backup is made.
    const fs::path archive = m_scratch.Path() / "backup.tar";
    std::vector<std::string> backup = m_source->Args(TESSARON_BACKUP);
    backup.push_back(archive.string());
    const ToolRun made = RunTool(backup);
    ASSERT_EQ(made.code, 0) << made.output;

    // The restore: a fresh install whose home is moved onto a disk with little room beside it.
    Install target(GetParam());
    target.server->Stop();
    const fs::path targetHome = target.server->Home();
    const fs::path saved = m_scratch.Path() / "saved-home";
    fs::copy(targetHome, saved, fs::copy_options::recursive);
    std::uintmax_t used = 0;
    for (const auto& entry : fs::recursive_directory_iterator(saved))
        if (entry.is_regular_file()) used += entry.file_size();
    {
        const SmallDisk disk(targetHome, used + 4 * 1024 * 1024);
        if (!disk.Why().empty()) GTEST_SKIP() << disk.Why();
        fs::copy(saved, targetHome, fs::copy_options::recursive);
        disk.Fill(64 * 1024);
        const auto state = [&] {
            std::map<std::string, std::string> files = Tree(targetHome);
            files["tasks"] = std::to_string(TaskIds(target.server->ConnectionString()).size());
            return files;
        };
        const std::map<std::string, std::string> before = state();
        std::vector<std::string> restore = target.Args(TESSARON_RESTORE);
        restore.push_back(archive.string());
        const ToolRun refused = RunTool(restore);
        EXPECT_NE(refused.code, 0) << refused.output;
        EXPECT_TRUE(SaysDiskFull(refused.output)) << refused.output;
        EXPECT_NE(refused.output.find("nothing was changed"), std::string::npos) << refused.output;
        EXPECT_EQ(Differences(state(), before), "");
    }
}

}  // namespace
