// Three kaServer nodes over one PostgreSQL database and one shared root (tests/testing/
// NodeCluster.h), each a program of its own, driven over their real sockets by sessions spread
// over the nodes: joins, votes and shared steps taken at once from different nodes fire once and
// every tally equals its recount; the statistics every node reads equal those counted anew from
// the history; a node killed mid-step loses no acknowledged work and leaves nothing half done
// while the others serve on; a node stopped while it holds a task's row lock parks the others'
// requests until their time-out, which they are told cleanly; a file uploaded through one node is
// read through another, and a node's start leaves the other nodes' staged uploads alone; a backup
// on one node takes the shared root. A node's settings that cannot be served (a shared root
// without a node name, one that is not mounted) stop its start with a line that says so. Several
// nodes need PostgreSQL: SQLite is one server's file.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <memory>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "platform/db/Database.h"
#include "platform/db/testing/TestDatabases.h"
#include "platform/fs/testing/TempFolder.h"
#include "platform/system/testing/ChildProcess.h"
#include "server/definitions/PermissionFilter.h"
#include "server/definitions/Workflow.h"
#include "tests/testing/FlowFixture.h"
#include "tests/testing/NodeCluster.h"
#include "tests/testing/ServerProcess.h"

namespace wiretest {
namespace {

namespace fs = std::filesystem;
using tessaron::testing::NodeCluster;
using tessaron::testing::NodeClusterOptions;

constexpr std::int32_t kPickup = 0x101B03;
constexpr std::int32_t kProcReply = 0x201B01;
constexpr std::int32_t kFlowStatistic = 0x102302;
constexpr std::int32_t kStatisticReply = 0x202301;
constexpr std::int32_t kUploadFile = 0x102601;
constexpr std::int32_t kDownloadFile = 0x102602;
constexpr std::int32_t kGetDataFilePath = 0x102702;
constexpr std::int32_t kReplyPastEnd = 0x399950;
constexpr std::uint32_t kPickedUpByOther = 0xC0021039;
constexpr std::uint32_t kDataInUse = 0xC0022030;

constexpr int kVoters = 30;
constexpr std::size_t kNodes = 3;

std::string Voter(int i) {
    return "voter" + std::to_string(100 + i).substr(1);
}

// The users and the workflow, written into the database before any node starts.
void SeedRaces(const std::string& connectionString) {
    tessaron::Connection conn;
    conn.Open(CString::FromUtf8(connectionString));
    std::vector<std::string> accounts = {"starter", "alice", "bob", "carol"};
    for (int i = 1; i <= kVoters; ++i) accounts.push_back(Voter(i));
    for (const std::string& a : accounts)
        conn.Execute(CString::FromUtf8(
            "INSERT INTO SYS_BPS_USERS (USER_Account, USER_DspName, USER_Email, USER_DataAccess) "
            "VALUES (N'" +
            a + "', N'" + a + "', N'" + a + "@example.test', 0)"));
    SaveRacesWorkflow(connectionString,
                      tessaron::server::kRightStart | tessaron::server::kAllowReadBit);
}

class Cluster : public ::testing::Test, public FlowCounts {
protected:
    // Starts three nodes with these profile lines besides the time-outs; false when the test is
    // skipped (no PostgreSQL).
    bool StartCluster(std::vector<std::string> lines = {}, std::size_t nodes = kNodes) {
        if (!tessaron::testing::PgAvailable()) {
            Skip();
            return false;
        }
        NodeClusterOptions options;
        options.nodes = nodes;
        options.profileLines = std::move(lines);
        options.profileLines.push_back("TransactionIdleTimeout=600");
        if (std::none_of(options.profileLines.begin(), options.profileLines.end(),
                         [](const std::string& l) { return l.starts_with("LockWaitTimeout="); }))
            options.profileLines.push_back("LockWaitTimeout=60");
        options.seed = SeedRaces;
        m_cluster = std::make_unique<NodeCluster>(options);
        m_starter = Session("starter", 0);
        return true;
    }

    // A session of `account` on node `node`, by the trusted login the web tier uses.
    std::unique_ptr<Client> Session(const std::string& account, std::size_t node) {
        auto client = std::make_unique<Client>(static_cast<int>(m_cluster->Port(node)));
        const Package login =
            Call(*client, kLoginTrusted,
                 {Params({Field::Text(account),
                          Field::Text(tessaron::testing::ServerProcess::kTrustedKey)})});
        EXPECT_EQ(login.code, kOk)
            << account << " on node " << node + 1 << ": " << ErrorOf(login).description;
        return client;
    }

    Started Start(Client& client, const std::string& action,
                  const std::vector<std::string>& chosen = {}) {
        return ReadStarted(client.Call(PostRequest(action, chosen)));
    }

    long CountSql(const std::string& sql) override { return m_cluster->Count(sql); }

    // A new session on the node, and a request it answers without the database, as a sign that
    // the node serves.
    void ExpectServing(std::size_t node) {
        auto probe = Session("carol", node);
        EXPECT_EQ(Call(*probe, kShutdown).code, kShutdownReply) << "node " << node + 1 << " serves";
    }

    // The wire path of the task's attachments folder, as every node names it.
    std::string TaskFolder(std::int32_t task) {
        const Package reply = Call(*m_starter, kGetDataFilePath);
        EXPECT_EQ(reply.code, kOk) << ErrorOf(reply).description;
        char name[32];
        std::snprintf(name, sizeof name, "Task_%08d", static_cast<int>(task));
        return reply.blocks.at(0).Text(0) + "\\" + name;
    }

    // Uploads `content` as `name` into `folder`, in chunks as the client library sends them.
    static void Upload(Client& client, const std::string& folder, const std::string& name,
                       const Bytes& content) {
        constexpr std::size_t kChunk = 15360;
        for (std::size_t at = 0, chunk = 0; at < content.size(); at += kChunk, ++chunk) {
            const std::size_t size = std::min(kChunk, content.size() - at);
            const Package reply =
                Call(client, kUploadFile,
                     {Params({Field::Text("C:\\local\\" + name), Field::Text(folder),
                              Field::Text(name), Field::Int(static_cast<std::int32_t>(chunk))}),
                      Params({Field::Raw(
                          Bytes(content.begin() + static_cast<std::ptrdiff_t>(at),
                                content.begin() + static_cast<std::ptrdiff_t>(at + size)))})});
            ASSERT_EQ(reply.code, kOk) << name << ": " << ErrorOf(reply).description;
        }
    }

    std::unique_ptr<NodeCluster> m_cluster;
    std::unique_ptr<Client> m_starter;

private:
    static void Skip() { GTEST_SKIP() << tessaron::testing::PgSkipReason(); }
};

// The races of one node, with the sessions spread over three: the two branches of twelve tasks
// (a third of them inside explicit transactions) and a vote of thirty, every session on the node
// after its neighbour's, all released at once; then two share users pick up one shared step from
// two nodes at once. Every join fires once, every vote counts once, the shared step is taken once,
// and every tally equals its recount. With and without writer lanes.
class ClusterRaces : public Cluster, public ::testing::WithParamInterface<const char*> {};

TEST_P(ClusterRaces, SessionsSpreadOverThreeNodesLoseNothing) {
    std::vector<std::string> lines;
    if (*GetParam() != '\0') lines.push_back(GetParam());
    if (!StartCluster(lines)) return;
    constexpr int kTasks = 12;
    std::vector<Started> tasks;
    for (int i = 0; i < kTasks; ++i) {
        tasks.push_back(Start(*m_starter, "Go"));
        ASSERT_EQ(tasks.back().steps.size(), 2u);
    }
    std::vector<std::string> voters;
    for (int i = 1; i <= kVoters; ++i) voters.push_back(Voter(i));
    const Started vote = Start(*m_starter, "Vote", voters);
    ASSERT_EQ(vote.steps.size(), static_cast<size_t>(kVoters));

    std::vector<std::unique_ptr<Client>> sessions;
    std::vector<Script> scripts;
    auto add = [&](const std::string& account, std::int32_t step, const std::string& action,
                   bool explicitTransaction) {
        sessions.push_back(Session(account, sessions.size() % kNodes));
        Script s{sessions.back().get(), {}, {}};
        if (explicitTransaction) s.requests.push_back({kBegin, {}});
        s.requests.push_back(ProcessRequest(step, action));
        if (explicitTransaction) s.requests.push_back({kCommit, {}});
        scripts.push_back(std::move(s));
    };
    for (int i = 0; i < kVoters; ++i) {
        if (i < kTasks) {
            add("alice", tasks[i].steps.at("alice"), "Done", i % 3 == 0);
            add("bob", tasks[i].steps.at("bob"), "Done", i % 3 == 1);
        }
        add(voters[i], vote.steps.at(voters[i]), "Agree", i % 2 == 0);
    }
    ASSERT_TRUE(RunSideBySide(scripts)) << "every session is answered";
    for (std::size_t i = 0; i < scripts.size(); ++i)
        for (std::size_t r = 0; r < scripts[i].replies.size(); ++r)
            EXPECT_EQ(scripts[i].replies[r].code, kOk)
                << "session " << i << " (node " << i % kNodes + 1 << "), request " << r << " of "
                << scripts[i].requests.size() << ": " << ErrorOf(scripts[i].replies[r]).description;
    for (const Started& task : tasks) ExpectJoinedOnce(task.task, false);
    EXPECT_EQ(Count(vote.task, "PRC_NodeName = N'Vote' AND PRC_SelActName = N'Agree'"), kVoters)
        << "each vote counted once";
    EXPECT_EQ(StepsAt(vote.task, "AndV"), 1);
    EXPECT_EQ(StepsAt(vote.task, "End"), 1);
    EXPECT_EQ(JoinMarkers(vote.task), 0);
    EXPECT_EQ(Finished(vote.task, 1), 1) << "finished once, approved";
    EXPECT_EQ(m_cluster->Count(
                  "SELECT SUM(QUEUE_Pending) FROM SYS_INST_QUEUES WHERE QUEUE_User = N'carol'"),
              kTasks);

    // A shared step picked up from two nodes at once, in explicit transactions: one wins, the
    // other is told who has it.
    for (int round = 0; round < 4; ++round) {
        SCOPED_TRACE(round);
        const Started task = Start(*m_starter, "Share");
        ASSERT_EQ(task.steps.count("Shared"), 1u);
        const std::int32_t shared = task.steps.at("Shared");
        auto alice = Session("alice", round % kNodes), bob = Session("bob", (round + 1) % kNodes);
        std::vector<Script> pickups = {
            {alice.get(),
             {{kBegin, {}}, {kPickup, {UserBlock({"alice"}), StepBlock(shared)}}, {kCommit, {}}},
             {}},
            {bob.get(),
             {{kBegin, {}}, {kPickup, {UserBlock({"bob"}), StepBlock(shared)}}, {kCommit, {}}},
             {}}};
        ASSERT_TRUE(RunSideBySide(pickups));
        int won = 0, lost = 0;
        for (const Script& s : pickups) {
            const Package& pickup = s.replies.at(1);
            if (pickup.code == kProcReply) ++won;
            if (ErrorOf(pickup).code == kPickedUpByOther) ++lost;
        }
        EXPECT_EQ(won, 1);
        EXPECT_EQ(lost, 1);
        EXPECT_EQ(Count(task.task, "PRC_NodeName = N'Shared' AND PRC_Finished = 0"), 1)
            << "one personal step";
    }
    ExpectTalliesEqualRecounts();
}

INSTANTIATE_TEST_SUITE_P(Lanes, ClusterRaces, ::testing::Values("", "WriterLanes=4"),
                         [](const ::testing::TestParamInfo<const char*>& lanes) {
                             return std::string(*lanes.param == '\0' ? "OnTheWorker" : "OnLanes");
                         });

// Forty tasks (more than the summary folds at once) run to their end with every step processed
// on another node than the one before, all at once: the statistic of the workflow reads the same
// on every node, and the same again once the summary is made anew from the history.
TEST_F(Cluster, StatisticsEqualTheHistoryAfterFinishesOnEveryNode) {
    if (!StartCluster()) return;
    constexpr int kTasks = 40;
    std::vector<Started> tasks;
    for (int i = 0; i < kTasks; ++i) tasks.push_back(Start(*m_starter, "Go"));
    // alice and bob per task on two nodes at once, then carol's step on the third.
    std::vector<std::unique_ptr<Client>> sessions;
    std::vector<Script> branches;
    for (int i = 0; i < kTasks; ++i) {
        for (const char* who : {"alice", "bob"}) {
            sessions.push_back(Session(who, sessions.size() % kNodes));
            branches.push_back(
                {sessions.back().get(), {ProcessRequest(tasks[i].steps.at(who))}, {}});
        }
    }
    ASSERT_TRUE(RunSideBySide(branches));
    std::vector<Script> finishes;
    std::vector<std::unique_ptr<Client>> carols;
    for (std::size_t i = 0; i < branches.size(); ++i) {
        for (const Package& reply : branches[i].replies) {
            ASSERT_EQ(reply.code, kOk) << ErrorOf(reply).description;
            if (reply.blocks.size() == 1 && reply.blocks[0].Text(kPrcUser) == "carol") {
                carols.push_back(Session("carol", (i + 2) % kNodes));
                finishes.push_back({carols.back().get(),
                                    {ProcessRequest(reply.blocks[0].Int(kPrcId), "Finish")},
                                    {}});
            }
        }
    }
    ASSERT_EQ(finishes.size(), static_cast<std::size_t>(kTasks)) << "one join per task";
    ASSERT_TRUE(RunSideBySide(finishes));
    for (const Script& s : finishes) EXPECT_EQ(s.replies.at(0).code, kOk);
    EXPECT_EQ(m_cluster->Count("SELECT COUNT(*) FROM SYS_INST_TASKS WHERE TASK_Finished = 1"),
              kTasks);

    const Package request{
        kFlowStatistic,
        {Params({Field::Text("Fixtures\\Races"), Field::Int(0), Field::Int(1), Field::Int(1)})}};
    auto read = [&](std::size_t node) {
        std::vector<std::string> rows;
        Client client(static_cast<int>(m_cluster->Port(node)));
        EXPECT_EQ(Login(client, "sa", m_cluster->SaPassword()).code, kOk);
        const Package statistic = client.Call(request);
        EXPECT_EQ(statistic.code, kStatisticReply) << ErrorOf(statistic).description;
        for (const Block& b : statistic.blocks)
            rows.push_back(b.Text(0) + " " + std::to_string(b.Int(1)) + " " +
                           std::to_string(b.Int(2)));
        return rows;
    };
    const std::vector<std::string> first = read(0);
    ASSERT_EQ(first.size(), 3u) << "JA, JB and After";
    for (const std::string& row : first)
        EXPECT_TRUE(row.ends_with(" " + std::to_string(kTasks))) << row;
    for (std::size_t node = 1; node < kNodes; ++node) EXPECT_EQ(read(node), first) << node + 1;

    // The summary made anew from the history, as an upgrade makes it.
    tessaron::testing::TempFolder logs("createdb");
    tessaron::testing::ChildOptions quiet;
    quiet.output = tessaron::testing::ChildOptions::Output::File;
    quiet.file = (logs.Path() / "createdb.log").string();
    ASSERT_EQ(
        tessaron::testing::RunChild(
            {TESSARON_CREATEDB, "--rebuild-statistics", m_cluster->ConnectionString()}, quiet),
        0);
    for (std::size_t node = 0; node < kNodes; ++node) EXPECT_EQ(read(node), first) << node + 1;
}

// Node 2 is killed (SIGKILL) while alice's sessions on it process the first branches of twelve
// tasks, one after another, and bob's on nodes 1 and 3 the second branches. Every processing node
// 2 acknowledged is stored; every task is whole (its join fired at most once, every tally equal
// to its recount); nodes 1 and 3 answered all of bob's and go on serving; the branches node 2
// did not acknowledge are processed again through node 3 (or found done, when the node committed
// and died before it answered), and then every join has fired once.
TEST_F(Cluster, ANodeKilledMidStepLosesNoAcknowledgedWork) {
    if (!StartCluster()) return;
    constexpr int kTasks = 12;
    std::vector<Started> tasks;
    for (int i = 0; i < kTasks; ++i) tasks.push_back(Start(*m_starter, "Go"));

    auto alice = Session("alice", 1);
    std::vector<std::unique_ptr<Client>> bobs;
    std::vector<Script> bobScripts;
    for (int i = 0; i < kTasks; ++i) {
        bobs.push_back(Session("bob", i % 2 == 0 ? 0 : 2));
        bobScripts.push_back({bobs.back().get(), {ProcessRequest(tasks[i].steps.at("bob"))}, {}});
    }
    // alice's steps one after another on node 2; the kill comes after the fourth answer, while
    // the fifth is under way.
    std::vector<bool> acknowledged(kTasks, false);
    for (Script& s : bobScripts) s.client->Send(s.requests.front());
    for (int i = 0; i < kTasks; ++i) {
        alice->Send(ProcessRequest(tasks[i].steps.at("alice")));
        if (i == 4) {
            m_cluster->Node(1).Kill();
            break;
        }
        const Package reply = alice->Receive();
        ASSERT_EQ(reply.code, kOk) << ErrorOf(reply).description;
        acknowledged[i] = true;
    }
    for (Script& s : bobScripts) {
        s.replies.push_back(s.client->Receive());
        EXPECT_EQ(s.replies.back().code, kOk)
            << "bob on a living node: " << ErrorOf(s.replies.back()).description;
    }
    ExpectServing(0);
    ExpectServing(2);

    for (int i = 0; i < kTasks; ++i) {
        SCOPED_TRACE(i);
        const std::int32_t task = tasks[i].task;
        const long aliceDone = Count(task, "PRC_NodeName = N'JA' AND PRC_Finished = 1");
        if (acknowledged[i]) {
            EXPECT_EQ(aliceDone, 1) << "acknowledged, so stored";
        }
        // All or nothing: the branch done means the join fired (bob's is done), else neither.
        EXPECT_EQ(StepsAt(task, "AndJ"), aliceDone);
        EXPECT_EQ(StepsAt(task, "After"), aliceDone);
    }
    ExpectTalliesEqualRecounts();

    // What node 2 did not acknowledge, again through node 3.
    auto again = Session("alice", 2);
    for (int i = 0; i < kTasks; ++i) {
        if (acknowledged[i]) continue;
        const Package reply = again->Call(ProcessRequest(tasks[i].steps.at("alice")));
        if (reply.code != kOk) {
            EXPECT_EQ(Count(tasks[i].task, "PRC_NodeName = N'JA' AND PRC_Finished = 1"), 1)
                << "refused only when it was done: " << ErrorOf(reply).description;
        }
    }
    for (const Started& task : tasks) ExpectJoinedOnce(task.task, false);
    ExpectTalliesEqualRecounts();
}

// alice on node 2 processes her branch inside an explicit transaction, which holds the task's
// row, and node 2 is stopped (SIGSTOP) before it commits. bob's branch, sent to node 1, parks and
// is answered at its time-out with "data in use", storing nothing, while node 3 serves another
// task; once node 2 goes on (SIGCONT) and commits, bob's branch goes through and the join fires
// once.
TEST_F(Cluster, ANodeStoppedHoldingARowLockParksTheOthersUntilTheirTimeOut) {
    if (!StartCluster({"LockWaitTimeout=3"})) return;
    const Started task = Start(*m_starter, "Go");
    // Another user's step elsewhere: alice's own tally row is held by her open transaction.
    const Started other = Start(*m_starter, "Vote", {Voter(1)});
    auto alice = Session("alice", 1), bob = Session("bob", 0), elsewhere = Session(Voter(1), 2);
    ASSERT_EQ(Call(*alice, kBegin).code, kOk);
    ASSERT_EQ(alice->Call(ProcessRequest(task.steps.at("alice"))).code, kOk);
    m_cluster->Pause(1);

    bob->Send(ProcessRequest(task.steps.at("bob")));
    const Package served = elsewhere->Call(ProcessRequest(other.steps.at(Voter(1)), "Agree"));
    EXPECT_EQ(served.code, kOk) << "node 3 serves another task meanwhile: "
                                << ErrorOf(served).description;
    ASSERT_TRUE(bob->ReplyWaiting(60000)) << "bob is answered at his time-out";
    const Package parked = bob->Receive();
    EXPECT_EQ(ErrorOf(parked).code, kDataInUse) << ErrorOf(parked).description;
    EXPECT_EQ(Count(task.task, "PRC_NodeName = N'JB' AND PRC_Finished = 0"), 1)
        << "nothing of bob's stored";
    EXPECT_EQ(StepsAt(task.task, "AndJ"), 0);

    m_cluster->Resume(1);
    ASSERT_EQ(Call(*alice, kCommit).code, kOk);
    const Package joined = bob->Call(ProcessRequest(task.steps.at("bob")));
    ASSERT_EQ(joined.code, kOk) << ErrorOf(joined).description;
    ExpectJoinedOnce(task.task, false);
    ExpectTalliesEqualRecounts();
}

// A file uploaded through node 1 inside a transaction waits in node 1's staging folder on the
// shared root; node 3 restarting meanwhile leaves it there; after the commit node 2 lists and
// reads it byte for byte.
TEST_F(Cluster, AnAttachmentUploadedThroughOneNodeIsReadThroughAnother) {
    if (!StartCluster()) return;
    const Started task = Start(*m_starter, "Go");
    Bytes content(40000);
    for (std::size_t i = 0; i < content.size(); ++i) content[i] = static_cast<std::uint8_t>(i * 7);

    const Package folderReply = Call(*m_starter, kGetDataFilePath);
    ASSERT_EQ(folderReply.code, kOk) << ErrorOf(folderReply).description;
    const std::string attachments = folderReply.blocks.at(0).Text(0);
    EXPECT_EQ(attachments, m_cluster->SharedRoot().string() + "\\Attachments")
        << "every node names the shared root";
    char name[32];
    std::snprintf(name, sizeof name, "Task_%08d", static_cast<int>(task.task));
    const std::string folder = attachments + "\\" + name;

    auto uploader = Session("starter", 0);
    ASSERT_EQ(Call(*uploader, kBegin).code, kOk);
    Upload(*uploader, folder, "scan.bin", content);
    const fs::path staging = m_cluster->SharedRoot() / "Attachments" / ".staging";
    ASSERT_TRUE(fs::exists(staging / NodeCluster::NodeName(0))) << "node 1 stages apart";
    m_cluster->Node(2).Restart();
    EXPECT_TRUE(fs::exists(staging / NodeCluster::NodeName(0)))
        << "node 3's start leaves node 1's staged uploads alone";
    ASSERT_EQ(Call(*uploader, kCommit).code, kOk);

    auto reader = Session("starter", 1);
    Bytes read;
    for (std::int32_t chunk = 0;; ++chunk) {
        const Package reply =
            Call(*reader, kDownloadFile,
                 {Params({Field::Text(folder + "\\scan.bin"), Field::Int(chunk)})});
        if (reply.code == kReplyPastEnd) break;
        ASSERT_EQ(reply.code, kAck) << ErrorOf(reply).description;
        const Bytes part = reply.blocks.at(0).Raw(0);
        read.insert(read.end(), part.begin(), part.end());
        if (part.empty()) break;
    }
    EXPECT_TRUE(read == content) << "node 2 reads what node 1 stored (" << read.size() << " bytes)";
}

// tessaron-backup on node 1 takes the shared root: a file committed through node 2 is in the
// archive, and one that node 1 holds staged for a transaction still open is not.
TEST_F(Cluster, ABackupOnOneNodeTakesTheSharedRoot) {
    if (!StartCluster()) return;
    const Started task = Start(*m_starter, "Go");
    const std::string folder = TaskFolder(task.task);
    auto committing = Session("starter", 1), staging = Session("starter", 0);
    ASSERT_EQ(Call(*committing, kBegin).code, kOk);
    Upload(*committing, folder, "kept.bin", Bytes(20000, 7));
    ASSERT_EQ(Call(*committing, kCommit).code, kOk);
    ASSERT_EQ(Call(*staging, kBegin).code, kOk);
    Upload(*staging, folder, "staged.bin", Bytes(100, 9));

    tessaron::testing::TempFolder out("cluster-backup");
    const fs::path archive = out.Path() / "backup.tar";
    const fs::path home = m_cluster->Node(0).Home();
    tessaron::testing::ChildOptions quiet;
    quiet.output = tessaron::testing::ChildOptions::Output::File;
    quiet.file = (out.Path() / "backup.log").string();
    ASSERT_EQ(
        tessaron::testing::RunChild({TESSARON_BACKUP, "--profile", (home / "tessaron.ini").string(),
                                     "--home", home.string(), "--wait", "30", archive.string()},
                                    quiet),
        0)
        << std::ifstream(quiet.file).rdbuf();
    quiet.file = (out.Path() / "list.txt").string();
    ASSERT_EQ(tessaron::testing::RunChild({"/usr/bin/tar", "-tf", archive.string()}, quiet), 0);
    std::ifstream list(quiet.file);
    const std::string listed((std::istreambuf_iterator<char>(list)), {});
    char name[32];
    std::snprintf(name, sizeof name, "Task_%08d", static_cast<int>(task.task));
    EXPECT_NE(listed.find("Attachments/" + std::string(name) + "/kept.bin"), std::string::npos)
        << listed;
    EXPECT_EQ(listed.find("staged.bin"), std::string::npos) << listed;
    EXPECT_EQ(Call(*staging, kRollback).code, kOk);
}

// Two running nodes of one NodeName would remove each other's staged uploads and take each other's
// notices for their own. A second node named as node 1 is refused at its start with a line that
// names the setting, and node 1 serves on with its staged upload in place; so again once node 1's
// listener connection was cut and made again (its session takes the name's lock anew). Node 1
// killed (SIGKILL) starts again under its name at once.
TEST_F(Cluster, ASecondNodeOfARunningNodesNameIsRefused) {
    if (!StartCluster({}, 2)) return;
    const Started task = Start(*m_starter, "Go");
    auto uploader = Session("starter", 0);
    ASSERT_EQ(Call(*uploader, kBegin).code, kOk);
    Upload(*uploader, TaskFolder(task.task), "held.bin", Bytes(100, 3));
    const fs::path staged =
        m_cluster->SharedRoot() / "Attachments" / ".staging" / NodeCluster::NodeName(0);
    ASSERT_FALSE(fs::is_empty(staged));

    // The names' locks the nodes' sessions hold (0x54534E4E: their first key).
    const auto namesHeld = [&] {
        return m_cluster->Count(
            "SELECT COUNT(*) FROM pg_locks WHERE locktype = 'advisory' AND "
            "granted AND classid = 1414745678 AND database = (SELECT oid FROM "
            "pg_database WHERE datname = current_database())");
    };
    const auto waitNamesHeld = [&] {
        for (int i = 0; i < 600 && namesHeld() != 2; ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
        return namesHeld() == 2;
    };
    ASSERT_TRUE(waitNamesHeld());
    for (const bool cut : {false, true}) {
        SCOPED_TRACE(cut ? "after the listeners' connections were cut" : "at once");
        if (cut) {
            EXPECT_EQ(m_cluster->Count("SELECT COUNT(pg_terminate_backend(pid)) FROM (SELECT pid "
                                       "FROM pg_stat_activity WHERE application_name = 'kaServer "
                                       "node listener' AND datname = current_database() OFFSET 0) "
                                       "AS listeners"),
                      2);
            ASSERT_TRUE(waitNamesHeld()) << "taken again";
        }
        tessaron::testing::ServerProcessOptions options;
        options.connectionString = m_cluster->ConnectionString();
        options.createDatabase = false;
        options.profileLines = {"SharedRoot=" + m_cluster->SharedRoot().string(),
                                "NodeName=" + NodeCluster::NodeName(0)};
        try {
            tessaron::testing::ServerProcess twin(options);
            ADD_FAILURE() << "a second node1 started";
        } catch (const std::runtime_error& e) {
            EXPECT_NE(std::string(e.what()).find("NodeName node1 in [TessaronServer]"),
                      std::string::npos)
                << e.what();
        }
        EXPECT_FALSE(fs::is_empty(staged)) << "node 1's staged upload stays";
        ExpectServing(0);
    }
    ASSERT_EQ(Call(*uploader, kCommit).code, kOk);
    char name[32];
    std::snprintf(name, sizeof name, "Task_%08d", static_cast<int>(task.task));
    EXPECT_TRUE(fs::exists(m_cluster->SharedRoot() / "Attachments" / name / "held.bin"));

    m_cluster->Node(0).Kill();
    m_cluster->Node(0).Restart();
    ExpectServing(0);
    EXPECT_TRUE(waitNamesHeld());
}

// Settings a node cannot serve stop the kaServer program at its start with a line that names them,
// before it touches anything: a shared root without a node name, one that is not there (a file
// system not mounted). ServerFiles_test holds every such setting.
TEST(ClusterSettings, ANodeThatCannotServeItsSharedRootDoesNotStart) {
    tessaron::testing::TempFolder root("root");
    for (const char* folder : {"Attachments", "Forms", "Reports", "Temp"})
        fs::create_directory(root.Path() / folder);
    struct Case {
        const char* name;
        std::vector<std::string> lines;
        const char* said;
    };
    const Case cases[] = {
        {"no node name", {"SharedRoot=" + root.Path().string()}, "needs NodeName"},
        {"not mounted",
         {"SharedRoot=" + (root.Path() / "absent").string(), "NodeName=a"},
         "is no folder"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        tessaron::testing::ServerProcessOptions options;
        options.profileLines = c.lines;
        // Refused before the database is opened: none is made.
        options.createDatabase = false;
        try {
            tessaron::testing::ServerProcess server(options);
            ADD_FAILURE() << "the node started";
        } catch (const std::runtime_error& e) {
            EXPECT_NE(std::string(e.what()).find(c.said), std::string::npos) << e.what();
        }
    }
    EXPECT_TRUE(fs::is_empty(root.Path() / "Attachments")) << "nothing written";
}

}  // namespace
}  // namespace wiretest
