// The files of a command belong to it. The commands that carry files (a task start, and the
// processing, forward and recede of a step, each in its own transaction with its uploads, as the
// form control sends them) fail at every point: a later request refused by the server, a file over
// the server's limit, a rollback, the connection dropped, the server killed between two chunks.
// Afterwards no file of the failed command lies anywhere beneath the attachments folder, and every
// file committed before is there whole. Committed commands keep their files byte for byte; the id
// of a start that did not commit is never given again; a folder in the way of a new task is set
// aside. On SQLite and PostgreSQL, against the kaServer program (killed as a crash would).
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <map>
#include <memory>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include "foundation/client/BPConnection.h"
#include "foundation/client/Exchange.h"
#include "foundation/client/Instances.h"
#include "foundation/client/User.h"
#include "foundation/client/Workflow.h"
#include "foundation/protocol/RequestCodes.h"
#include "foundation/records/BPException.h"
#include "foundation/records/testing/TestSupport.h"
#include "platform/db/testing/TestDatabases.h"
#include "platform/fs/testing/TempFolder.h"
#include "tests/testing/ReviewFlow.h"
#include "tests/testing/ServerProcess.h"

namespace {

namespace fs = std::filesystem;
using namespace tessaron::client;
using tessaron::DbBackend;
using tessaron::testing::CodeOf;
using tessaron::testing::ServerProcess;
using tessaron::testing::ServerProcessOptions;

constexpr std::size_t kLimit = 40000;  // the server's MaxUploadBytes here
constexpr std::size_t kChunk = 15360;
constexpr DWORD kAttachmentPath = 0xC00220A5;
constexpr DWORD kTooLarge = 0xC00220F0;

using Bytes = std::vector<BYTE>;

// The regular files beneath `root`, walked again while the server removes a folder beneath it
// (a dropped session's staging folder goes away on its own time).
std::vector<fs::path> RegularFiles(const fs::path& root) {
    for (int attempt = 0;; ++attempt) {
        std::vector<fs::path> files;
        std::error_code error;
        if (!fs::exists(root, error)) return files;
        fs::recursive_directory_iterator it(root, error);
        for (; !error && it != fs::recursive_directory_iterator(); it.increment(error)) {
            std::error_code kind;
            if (it->is_regular_file(kind)) files.push_back(it->path());
        }
        if (!error || attempt == 50) return files;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
}

Bytes Content(std::size_t size, int seed) {
    Bytes bytes(size);
    for (std::size_t i = 0; i < size; ++i) bytes[i] = static_cast<BYTE>(i * 7 + seed);
    return bytes;
}

enum class Command { kStart, kProcess, kForward, kRecede };
enum class Failure { kRefused, kOverLimit, kRollback, kDropped, kKilled };

const char* NameOf(Command c) {
    switch (c) {
        case Command::kStart:
            return "start";
        case Command::kProcess:
            return "process";
        case Command::kForward:
            return "forward";
        case Command::kRecede:
            return "recede";
    }
    return "?";
}

const char* NameOf(Failure f) {
    switch (f) {
        case Failure::kRefused:
            return "refused";
        case Failure::kOverLimit:
            return "over the limit";
        case Failure::kRollback:
            return "rolled back";
        case Failure::kDropped:
            return "dropped";
        case Failure::kKilled:
            return "killed";
    }
    return "?";
}

class ServerUploads : public ::testing::TestWithParam<DbBackend> {
protected:
    void SetUp() override {
        ServerProcessOptions options;
        if (GetParam() == DbBackend::PostgreSQL) {
            if (!tessaron::testing::PgAvailable())
                GTEST_SKIP() << tessaron::testing::PgSkipReason();
            m_database = std::make_unique<tessaron::testing::TempDatabase>(DbBackend::PostgreSQL);
            options.connectionString = m_database->ConnectionString().ToUtf8();
        }
        options.profileLines = {"MaxUploadBytes=" + std::to_string(kLimit)};
        m_server = std::make_unique<ServerProcess>(options);
        CBPConnection sa;
        sa.Open(u"127.0.0.1", u"sa", CString::FromUtf8(m_server->SaPassword()), m_server->Port(),
                0);
        for (const char16_t* account : {u"alice", u"bob", u"carol"}) {
            CUser user(account);
            user.USER_PWD = u"pw";
            user.Insert(sa, 0);
        }
        m_flow = tessaron::testing::SaveReviewFlow(sa, u"Uploads", u"Review", u"bob");
    }

    void TearDown() override {
        m_server.reset();  // before its database goes
        m_database.reset();
    }

    std::unique_ptr<CBPConnection> As(const char16_t* account) {
        auto connection = std::make_unique<CBPConnection>();
        connection->Open(u"127.0.0.1", account, u"pw", m_server->Port(), 0);
        return connection;
    }

    fs::path Attachments() const { return m_server->Home() / "Attachments"; }
    static fs::path Local(const CString& folder) {
        std::string path = folder.ToUtf8();
        std::replace(path.begin(), path.end(), '\\', '/');
        return path;
    }

    // Chunks [from, to) of the file, as the client library sends them.
    static void SendChunks(const CBPConnection& connection, const CString& folder,
                           const std::string& name, const Bytes& bytes, std::size_t from,
                           std::size_t to) {
        for (std::size_t chunk = from; chunk < to; ++chunk) {
            const std::size_t at = chunk * kChunk;
            const std::size_t size = std::min(kChunk, bytes.size() - at);
            Request(tessaron::protocol::request::kUploadFile)
                .Params({CString(u"C:\\local\\") + CString::FromUtf8(name), folder,
                         CString::FromUtf8(name), static_cast<LONG>(chunk)})
                .Bytes(bytes.data() + at, static_cast<int>(size))
                .Exchange(connection);
        }
    }
    static std::size_t Chunks(const Bytes& bytes) { return (bytes.size() + kChunk - 1) / kChunk; }
    // Uploads the whole file and remembers it as one that must stay.
    void Upload(const CBPConnection& connection, const CString& folder, const std::string& name,
                const Bytes& bytes) {
        SendChunks(connection, folder, name, bytes, 0, Chunks(bytes));
        m_pending[Local(folder) / name] = bytes;
    }
    void Committed() {
        m_kept.insert(m_pending.begin(), m_pending.end());
        m_pending.clear();
    }

    // Every file beneath the attachments folder is one committed before, whole, and each of
    // those is there.
    void ExpectOnlyCommittedFiles(const std::string& what) {
        std::map<fs::path, Bytes> found;
        for (const fs::path& file : RegularFiles(Attachments())) {
            std::ifstream in(file, std::ios::binary);
            found[file] = Bytes(std::istreambuf_iterator<char>(in), {});
        }
        for (const auto& [path, bytes] : found) {
            const auto kept = m_kept.find(path);
            EXPECT_TRUE(kept != m_kept.end()) << what << ": " << path << " is no committed file";
            if (kept != m_kept.end()) {
                EXPECT_TRUE(kept->second == bytes) << what << ": " << path;
            }
        }
        for (const auto& [path, bytes] : m_kept)
            EXPECT_TRUE(found.count(path)) << what << ": " << path << " is gone";
    }

    // Waits (a few seconds at most) until the server has ended the dropped session: its staged
    // files are gone.
    bool StagingEmpty() {
        for (int i = 0; i < 500; ++i) {
            if (RegularFiles(Attachments() / ".staging").empty()) return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        return false;
    }

    // A committed task started by alice, with a file committed in its folder; bob's step.
    struct Ready {
        CTask task;
        CProc step;
        CString folder;
    };
    Ready ReadyTask(const std::string& kept) {
        auto alice = As(u"alice");
        CProcs steps;
        Ready ready;
        ready.task = m_flow.Post(*alice, u"Submit", CFormFields(), u"", 0, u"", nullptr, &steps);
        EXPECT_EQ(steps.GetSize(), 1);
        if (steps.GetSize() > 0) ready.step = steps[0];
        ready.folder = ready.task.GetAttachmentPath(*alice);
        Upload(*alice, ready.folder, kept, Content(20000, 1));
        Committed();
        return ready;
    }

    std::unique_ptr<tessaron::testing::TempDatabase> m_database;
    std::unique_ptr<ServerProcess> m_server;
    CWorkflow m_flow;
    std::map<fs::path, Bytes> m_kept;     // committed: must stay whole
    std::map<fs::path, Bytes> m_pending;  // uploaded by the command under way
};

INSTANTIATE_TEST_SUITE_P(Backends, ServerUploads,
                         ::testing::Values(DbBackend::SQLite, DbBackend::PostgreSQL),
                         tessaron::testing::BackendTestName);

TEST_P(ServerUploads, NothingOfAFailedCommandStaysAndTheCommittedStayWhole) {
    const Command commands[] = {Command::kStart, Command::kProcess, Command::kForward,
                                Command::kRecede};
    const Failure failures[] = {Failure::kRefused, Failure::kOverLimit, Failure::kRollback,
                                Failure::kDropped, Failure::kKilled};
    LONG lastTask = 0;
    int n = 0;
    for (const Command command : commands) {
        for (const Failure failure : failures) {
            const std::string what = std::string(NameOf(command)) + ", " + NameOf(failure);
            SCOPED_TRACE(what);
            const std::string tag = "c" + std::to_string(++n);
            Ready ready;
            if (command != Command::kStart) {
                ready = ReadyTask(tag + "-kept.bin");
                EXPECT_GT(ready.task.TASK_ID, lastTask) << "an id given before";
                lastTask = ready.task.TASK_ID;
            }

            // The command: its database work, then its files.
            auto client = As(command == Command::kStart ? u"alice" : u"bob");
            client->BeginTrans();
            CTask task = ready.task;
            CProc step = ready.step;
            switch (command) {
                case Command::kStart:
                    task = m_flow.Post(*client, u"Submit", CFormFields(), u"", 0, u"", nullptr,
                                       nullptr);
                    EXPECT_GT(task.TASK_ID, lastTask) << "an id given before";
                    lastTask = task.TASK_ID;
                    break;
                case Command::kProcess:
                    step.Process(*client, u"Approve", CFormFields(), u"", u"", nullptr, nullptr);
                    break;
                case Command::kForward:
                    step.Forward(*client, u"carol", u"");
                    break;
                case Command::kRecede: {
                    CProcs earlier;
                    step.GetProcsCanRecedeBack(*client, &earlier);
                    ASSERT_EQ(earlier.GetSize(), 1);
                    step.RecedeBack(*client, earlier[0], u"");
                    break;
                }
            }
            const CString folder = task.GetAttachmentPath(*client);
            Upload(*client, folder, tag + "-whole.bin", Content(2 * kChunk, 2));
            const Bytes cut = Content(46080, 3);  // three chunks, the last past the limit
            SendChunks(*client, folder, tag + "-cut.bin", cut, 0, 1);
            switch (failure) {
                case Failure::kRefused:
                    EXPECT_EQ(CodeOf([&] {
                                  SendChunks(*client, folder, "..\\" + tag + "-out.bin", cut, 0, 1);
                              }),
                              kAttachmentPath);
                    break;
                case Failure::kOverLimit:
                    SendChunks(*client, folder, tag + "-cut.bin", cut, 1, 2);
                    EXPECT_EQ(
                        CodeOf([&] { SendChunks(*client, folder, tag + "-cut.bin", cut, 2, 3); }),
                        kTooLarge);
                    break;
                case Failure::kRollback:
                    client->RollbackTrans();
                    break;
                case Failure::kDropped:
                    client->Close();
                    EXPECT_TRUE(StagingEmpty());
                    break;
                case Failure::kKilled:
                    m_server->Kill();
                    EXPECT_TRUE(fs::exists(Attachments() / ".staging"))
                        << "the command's files were staged";
                    m_server->Restart();
                    break;
            }
            m_pending.clear();
            client.reset();
            ExpectOnlyCommittedFiles(what);

            // Nothing of its database work either.
            auto alice = As(u"alice");
            CTask stored;
            stored.Open(*alice, static_cast<DWORD>(task.TASK_ID));
            if (command == Command::kStart) {
                EXPECT_FALSE(stored.IsValid());
            } else {
                CProcs current;
                stored.GetCurProcs(*alice, &current);
                ASSERT_EQ(current.GetSize(), 1);
                EXPECT_EQ(current[0].PRC_ID, ready.step.PRC_ID);
            }
        }
    }
    // A start after all of them takes an id none of them was given.
    auto alice = As(u"alice");
    EXPECT_GT(m_flow.Post(*alice, u"Submit", CFormFields(), u"", 0, u"", nullptr, nullptr).TASK_ID,
              lastTask);
}

// The same commands committed keep their files byte for byte: a file of exact chunks, one of
// exactly the server's limit, a small one; one past the limit is refused.
TEST_P(ServerUploads, CommittedCommandsKeepTheirFilesByteForByte) {
    tessaron::testing::TempFolder local("uploads");
    const Command commands[] = {Command::kStart, Command::kProcess, Command::kForward,
                                Command::kRecede};
    for (const Command command : commands) {
        SCOPED_TRACE(NameOf(command));
        const std::string tag = NameOf(command);
        Ready ready;
        if (command != Command::kStart) ready = ReadyTask(tag + "-kept.bin");
        auto client = As(command == Command::kStart ? u"alice" : u"bob");
        client->BeginTrans();
        CTask task = ready.task;
        CProc step = ready.step;
        if (command == Command::kStart)
            task = m_flow.Post(*client, u"Submit", CFormFields(), u"", 0, u"", nullptr, nullptr);
        if (command == Command::kProcess)
            step.Process(*client, u"Approve", CFormFields(), u"", u"", nullptr, nullptr);
        if (command == Command::kForward) step.Forward(*client, u"carol", u"");
        if (command == Command::kRecede) {
            CProcs earlier;
            step.GetProcsCanRecedeBack(*client, &earlier);
            ASSERT_EQ(earlier.GetSize(), 1);
            step.RecedeBack(*client, earlier[0], u"");
        }
        const CString folder = task.GetAttachmentPath(*client);
        const std::map<std::string, Bytes> files = {
            {tag + "-chunks.bin", Content(2 * kChunk, 4)},
            {tag + "-limit.bin", Content(kLimit, 5)},
            {tag + "-small.txt", Content(10, 6)},
        };
        for (const auto& [name, bytes] : files) {
            const fs::path path = local.Path() / name;
            std::ofstream(path, std::ios::binary)
                .write(reinterpret_cast<const char*>(bytes.data()),
                       static_cast<std::streamsize>(bytes.size()));
            task.UploadTaskFile(*client, CString::FromUtf8(path.string()));
        }
        EXPECT_TRUE(client->CommitTrans());

        auto alice = As(u"alice");
        CAttachments listed;
        task.GetAttachments(*alice, &listed);
        std::vector<std::string> names;
        for (const CAttachment& a : listed) names.push_back(a.FileName.ToUtf8());
        std::sort(names.begin(), names.end());
        std::vector<std::string> wanted;
        for (const auto& [name, bytes] : files) wanted.push_back(name);
        if (command != Command::kStart) wanted.push_back(tag + "-kept.bin");
        std::sort(wanted.begin(), wanted.end());
        EXPECT_EQ(names, wanted);
        fs::create_directories(local.Path() / "back");
        for (const auto& [name, bytes] : files) {
            const CString got =
                task.DownloadTaskFile(*alice, CString::FromUtf8(name),
                                      CString::FromUtf8((local.Path() / "back").string()));
            std::ifstream in(got.ToUtf8(), std::ios::binary);
            EXPECT_TRUE(Bytes(std::istreambuf_iterator<char>(in), {}) == bytes) << name;
        }
    }
    EXPECT_TRUE(StagingEmpty());
}

// Outside a transaction a file goes in place at once, as it always did; one that fails half way
// is removed, while an older file that a refused chunk would have appended to stays as it was.
TEST_P(ServerUploads, AFileThatFailsHalfWayOutsideATransactionIsRemoved) {
    const Ready ready = ReadyTask("old.bin");
    auto bob = As(u"bob");
    const Bytes big = Content(46080, 7);
    SendChunks(*bob, ready.folder, "big.bin", big, 0, 2);
    EXPECT_TRUE(fs::exists(Local(ready.folder) / "big.bin"));
    EXPECT_EQ(CodeOf([&] { SendChunks(*bob, ready.folder, "big.bin", big, 2, 3); }), kTooLarge);
    EXPECT_EQ(CodeOf([&] { SendChunks(*bob, ready.folder, "old.bin", big, 1, 2); }), 0u)
        << "20000 + 15360 bytes are within the limit";
    EXPECT_EQ(CodeOf([&] { SendChunks(*bob, ready.folder, "old.bin", big, 1, 2); }), kTooLarge);
    EXPECT_EQ(fs::file_size(Local(ready.folder) / "old.bin"), 20000u + kChunk);
    EXPECT_FALSE(fs::exists(Local(ready.folder) / "big.bin"));
    EXPECT_FALSE(fs::exists(Attachments() / ".staging"));
}

// On SQLite a rolled-back start once gave its id to the next start, with what was kept under it.
TEST_P(ServerUploads, TheIdOfAStartThatDidNotCommitIsNeverGivenAgain) {
    auto alice = As(u"alice");
    alice->BeginTrans();
    const LONG rolledBack =
        m_flow.Post(*alice, u"Submit", CFormFields(), u"", 0, u"", nullptr, nullptr).TASK_ID;
    alice->RollbackTrans();
    const LONG next =
        m_flow.Post(*alice, u"Submit", CFormFields(), u"", 0, u"", nullptr, nullptr).TASK_ID;
    EXPECT_GT(next, rolledBack);

    // Across a crash: the id of a start the killed server had not committed.
    alice->BeginTrans();
    const LONG killed =
        m_flow.Post(*alice, u"Submit", CFormFields(), u"", 0, u"", nullptr, nullptr).TASK_ID;
    m_server->Kill();
    m_server->Restart();
    alice = As(u"alice");
    EXPECT_GT(m_flow.Post(*alice, u"Submit", CFormFields(), u"", 0, u"", nullptr, nullptr).TASK_ID,
              killed);
}

// A folder of the next task's name that is there already (left by an earlier database, put there
// by hand) never shows as the new task's attachments: it is set aside.
TEST_P(ServerUploads, AFolderInTheWayOfANewTaskIsSetAside) {
    auto alice = As(u"alice");
    const LONG first =
        m_flow.Post(*alice, u"Submit", CFormFields(), u"", 0, u"", nullptr, nullptr).TASK_ID;
    char name[32];
    std::snprintf(name, sizeof name, "Task_%08d", static_cast<int>(first + 1));
    fs::create_directories(Attachments() / name);
    std::ofstream(Attachments() / name / "planted.txt") << "not yours";
    const CTask task = m_flow.Post(*alice, u"Submit", CFormFields(), u"", 0, u"", nullptr, nullptr);
    ASSERT_EQ(task.TASK_ID, first + 1);
    CAttachments listed;
    task.GetAttachments(*alice, &listed);
    EXPECT_EQ(listed.GetSize(), 0);
    EXPECT_FALSE(fs::exists(Attachments() / name / "planted.txt"));
    EXPECT_TRUE(fs::exists(Attachments() / ".set-aside" / name / "planted.txt"));
}

}  // namespace
