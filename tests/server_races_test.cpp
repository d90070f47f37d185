// Sessions that change one task at once, over kaServer's real socket, on SQLite and on
// PostgreSQL: two branches reaching a join, thirty voters, two share users picking up one step, a
// processing that meets a task start not yet committed. One session's open transaction holds the
// task; the other's request waits (parked, never on the worker) and then runs on what was
// committed, so every join and vote fires exactly once. The workflow is
// tests/testing/fixtures/join_vote_share.flow.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "server/definitions/Workflow.h"
#include "server/shell/ServerMetrics.h"
#include "server/store/TableCache.h"
#include "tests/testing/FlowFixture.h"
#include "tests/testing/LoopbackTest.h"

namespace wiretest {
namespace {

using tessaron::DbBackend;

constexpr std::int32_t kPickup = 0x101B03;
constexpr std::int32_t kProcReply = 0x201B01;
constexpr std::uint32_t kNoTask = 0xC0021026;
constexpr std::uint32_t kPickedUpByOther = 0xC0021039;
constexpr std::uint32_t kCredentialsChanged = 0xC00220A0;

constexpr int kVoters = 30;

std::string Voter(int i) {
    return "voter" + std::to_string(100 + i).substr(1);
}

Package Process(Client& client, std::int32_t step, const std::string& action = "Done") {
    return client.Call(ProcessRequest(step, action));
}

class SessionRaces : public LoopbackTest, public FlowCounts {
protected:
    // The server's profile lines besides the time-outs (without writer lanes by default).
    virtual std::vector<std::string> ProfileLines() const { return {}; }

    void SetUp() override {
        LoopbackOptions options;
        options.profileLines = ProfileLines();
        options.profileLines.push_back("LockWaitTimeout=60");
        options.profileLines.push_back("TransactionIdleTimeout=600");
        if (!StartServer(options)) return;
        std::vector<std::string> accounts = {"starter", "alice", "bob", "carol"};
        for (int i = 1; i <= kVoters; ++i) accounts.push_back(Voter(i));
        m_server->InsertUsers(accounts);
        SaveRacesWorkflow(*m_server, tessaron::server::kRightStart);
        tessaron::server::MarkAllCachesForReload();
        m_starter = Session("starter");
        m_barrier = Session("carol");
    }

    std::unique_ptr<Client> Session(const std::string& account) {
        return TrustedSession(*m_server, account);
    }

    Started Start(const std::string& action, const std::vector<std::string>& chosen = {}) {
        return ReadStarted(m_starter->Call(PostRequest(action, chosen)));
    }

    // Makes sure the worker has taken up what was sent before: a request answered without the
    // database, on a session of its own.
    void Barrier() { EXPECT_EQ(Call(*m_barrier, kShutdown).code, kShutdownReply); }

    long CountSql(const std::string& sql) override { return m_server->Count(sql); }

    // `first` processes its branch in an explicit transaction and holds it open while `second`
    // processes the other branch (in an explicit transaction too when `secondExplicit`); then
    // `first` commits. Returns the reply of second's processing. A second begin is answered at
    // once on PostgreSQL; on SQLite it waits for the first transaction, which holds the write
    // lock from its begin.
    Package JoinRace(Client& first, std::int32_t firstStep, Client& second, std::int32_t secondStep,
                     bool secondExplicit) {
        EXPECT_EQ(Call(first, kBegin).code, kOk);
        EXPECT_EQ(Process(first, firstStep).code, kOk);
        Package reply;
        if (!secondExplicit) {
            second.Send(ProcessRequest(secondStep, "Done"));
            Barrier();
            EXPECT_FALSE(second.ReplyWaiting()) << "the second branch waits for the first";
            EXPECT_EQ(Call(first, kCommit).code, kOk);
            return second.Receive();
        }
        second.Send({kBegin, {}});
        if (GetParam() == DbBackend::PostgreSQL) {
            EXPECT_TRUE(second.ReplyWaiting(10000)) << "begun at once";
            EXPECT_EQ(second.Receive().code, kOk);
            second.Send(ProcessRequest(secondStep, "Done"));
            Barrier();
            EXPECT_FALSE(second.ReplyWaiting()) << "the second branch waits for the first";
            EXPECT_EQ(Call(first, kCommit).code, kOk);
            reply = second.Receive();
        } else {
            Barrier();
            EXPECT_FALSE(second.ReplyWaiting()) << "the second begin waits for the first commit";
            EXPECT_EQ(Call(first, kCommit).code, kOk);
            EXPECT_EQ(second.Receive().code, kOk);
            reply = Process(second, secondStep);
        }
        EXPECT_EQ(Call(second, kCommit).code, kOk);
        return reply;
    }

    // Forty-four sessions at once, every one busy: the two branches of twelve tasks, each
    // processed by a session of its own (a third of them inside explicit transactions), beside a
    // vote of thirty on another task. Nothing is lost: every join fires once, the vote ends once,
    // and every handler's tally of open steps equals a recount of them.
    void ManySessionsOnTheSameAndOtherTasks() {
        constexpr int kTasks = 12;
        std::vector<Started> tasks;
        for (int i = 0; i < kTasks; ++i) {
            tasks.push_back(Start("Go"));
            ASSERT_EQ(tasks.back().steps.size(), 2u);
        }
        std::vector<std::string> voters;
        for (int i = 1; i <= kVoters; ++i) voters.push_back(Voter(i));
        const Started vote = Start("Vote", voters);
        ASSERT_EQ(vote.steps.size(), static_cast<size_t>(kVoters));

        std::vector<std::unique_ptr<Client>> sessions;
        std::vector<Script> scripts;
        auto add = [&](const std::string& account, std::int32_t step, const std::string& action,
                       bool explicitTransaction) {
            sessions.push_back(Session(account));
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
            add(voters[i], vote.steps.at(voters[i]), "Agree", false);
        }
        ASSERT_TRUE(RunSideBySide(scripts)) << "every session is answered";
        for (const Script& s : scripts) {
            for (const Package& reply : s.replies)
                EXPECT_EQ(reply.code, kOk) << ErrorOf(reply).description;
        }
        for (const Started& task : tasks) ExpectJoinedOnce(task.task);
        EXPECT_EQ(StepsAt(vote.task, "AndV"), 1);
        EXPECT_EQ(Finished(vote.task, 1), 1) << "finished once, approved";
        EXPECT_EQ(
            m_server->Count("SELECT COUNT(*) FROM SYS_INST_PRCS WHERE PRC_ProcUser = N'carol' "
                            "AND PRC_Finished = 0"),
            kTasks);
        ExpectTalliesEqualRecounts();
        EXPECT_EQ(
            m_server->Count("SELECT COUNT(*) FROM SYS_INST_QUEUES WHERE QUEUE_User = N'carol' "
                            "AND QUEUE_Pending = " +
                            std::to_string(kTasks)),
            1);
    }

    std::unique_ptr<Client> m_starter, m_barrier;
};

// The second branch's reply carries the step made after the join, whichever branch holds its
// transaction open; the join fires once.
TEST_P(SessionRaces, ABranchThatMeetsAnOpenTransactionJoinsAfterItsCommit) {
    struct Case {
        const char* name;
        bool secondExplicit;
    };
    const Case cases[] = {{"second branch without a transaction", false},
                          {"both branches in explicit transactions", true}};
    auto alice = Session("alice"), bob = Session("bob");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const Started task = Start("Go");
        ASSERT_EQ(task.steps.size(), 2u);
        const Package reply =
            JoinRace(*alice, task.steps.at("alice"), *bob, task.steps.at("bob"), c.secondExplicit);
        ASSERT_EQ(reply.code, kOk) << ErrorOf(reply).description;
        ASSERT_EQ(reply.blocks.size(), 1u) << "the step after the join";
        EXPECT_EQ(reply.blocks[0].Text(kPrcNode), "After");
        EXPECT_EQ(reply.blocks[0].Text(kPrcUser), "carol");
        ExpectJoinedOnce(task.task);
    }
}

// Twenty rounds of the join race in every order of the two branches: no join is left unfired
// and none fires twice.
TEST_P(SessionRaces, NoJoinIsLeftUnfiredOrFiredTwiceInTwentyRounds) {
    auto alice = Session("alice"), bob = Session("bob");
    std::vector<std::int32_t> tasks;
    for (int round = 0; round < 20; ++round) {
        SCOPED_TRACE(round);
        const Started task = Start("Go");
        ASSERT_EQ(task.steps.size(), 2u);
        const bool aliceFirst = round % 2 == 0;
        const bool secondExplicit = round % 4 >= 2;
        Client& first = aliceFirst ? *alice : *bob;
        Client& second = aliceFirst ? *bob : *alice;
        const Package reply = JoinRace(first, task.steps.at(aliceFirst ? "alice" : "bob"), second,
                                       task.steps.at(aliceFirst ? "bob" : "alice"), secondExplicit);
        EXPECT_EQ(reply.code, kOk) << ErrorOf(reply).description;
        tasks.push_back(task.task);
    }
    for (std::int32_t task : tasks) ExpectJoinedOnce(task);
}

// Thirty voters at once, every second one inside an explicit transaction: every vote is taken,
// the join after the vote fires once, and the task ends approved.
TEST_P(SessionRaces, AVoteOfThirtyEndsOnce) {
    std::vector<std::string> voters;
    for (int i = 1; i <= kVoters; ++i) voters.push_back(Voter(i));
    const Started task = Start("Vote", voters);
    ASSERT_EQ(task.steps.size(), static_cast<size_t>(kVoters));

    std::vector<std::unique_ptr<Client>> sessions;
    std::vector<Script> scripts;
    for (int i = 0; i < kVoters; ++i) sessions.push_back(Session(voters[i]));
    for (int i = 0; i < kVoters; ++i) {
        Script s{sessions[i].get(), {}, {}};
        const bool explicitTransaction = i % 2 == 0;
        if (explicitTransaction) s.requests.push_back({kBegin, {}});
        s.requests.push_back(ProcessRequest(task.steps.at(voters[i]), "Agree"));
        if (explicitTransaction) s.requests.push_back({kCommit, {}});
        scripts.push_back(std::move(s));
    }
    ASSERT_TRUE(RunSideBySide(scripts)) << "every voter is answered";
    for (int i = 0; i < kVoters; ++i) {
        for (const Package& reply : scripts[i].replies)
            EXPECT_EQ(reply.code, kOk) << voters[i] << ": " << ErrorOf(reply).description;
    }
    EXPECT_EQ(Count(task.task, "PRC_NodeName = N'Vote' AND PRC_SelActName = N'Agree'"), kVoters);
    EXPECT_EQ(StepsAt(task.task, "AndV"), 1);
    EXPECT_EQ(StepsAt(task.task, "End"), 1);
    EXPECT_EQ(JoinMarkers(task.task), 0);
    EXPECT_EQ(OpenSteps(task.task), 0);
    EXPECT_EQ(Finished(task.task, 1), 1) << "finished once, approved";
}

// Two share users pick up one shared step at once: the one whose transaction holds it wins, the
// other is told who has it, and one personal step is made.
TEST_P(SessionRaces, OneOfTwoPickingUpASharedStepWins) {
    auto alice = Session("alice"), bob = Session("bob");
    const Started task = Start("Share");
    ASSERT_EQ(task.steps.count("Shared"), 1u);
    const std::int32_t shared = task.steps.at("Shared");

    ASSERT_EQ(Call(*alice, kBegin).code, kOk);
    const Package won = Call(*alice, kPickup, {UserBlock({"alice"}), StepBlock(shared)});
    ASSERT_EQ(won.code, kProcReply) << ErrorOf(won).description;
    bob->Send({kPickup, {UserBlock({"bob"}), StepBlock(shared)}});
    Barrier();
    EXPECT_FALSE(bob->ReplyWaiting()) << "bob waits for alice's transaction";
    ASSERT_EQ(Call(*alice, kCommit).code, kOk);
    const Package lost = bob->Receive();
    EXPECT_EQ(ErrorOf(lost).code, kPickedUpByOther);

    EXPECT_EQ(Count(task.task, "PRC_NodeName = N'Shared' AND PRC_Finished = 0"), 1);
    EXPECT_EQ(Count(task.task,
                    "PRC_NodeName = N'Shared' AND PRC_Finished = 0 AND "
                    "PRC_ProcUser = N'alice'"),
              1);
    EXPECT_EQ(Process(*alice, won.blocks.at(0).Int(kPrcId)).code, kOk);
    EXPECT_EQ(Finished(task.task, 1), 1);
}

// A task started inside a transaction that is still open does not exist for anyone else yet: a
// processing of its step is refused and changes nothing; after the commit it goes on, and the
// join fires once.
TEST_P(SessionRaces, AProcessingMeetsATaskStartNotYetCommitted) {
    auto alice = Session("alice"), bob = Session("bob");
    ASSERT_EQ(Call(*m_starter, kBegin).code, kOk);
    const Started task = ReadStarted(m_starter->Call(PostRequest("Go")));
    ASSERT_EQ(task.steps.size(), 2u);

    const Package early = Process(*alice, task.steps.at("alice"));
    EXPECT_EQ(ErrorOf(early).code, kNoTask);
    ASSERT_EQ(Call(*m_starter, kCommit).code, kOk);
    EXPECT_EQ(StepsAt(task.task, "JA"), 1) << "the refused processing stored nothing";
    EXPECT_EQ(OpenSteps(task.task), 2);

    EXPECT_EQ(Process(*alice, task.steps.at("alice")).code, kOk);
    const Package joined = Process(*bob, task.steps.at("bob"));
    ASSERT_EQ(joined.code, kOk) << ErrorOf(joined).description;
    ASSERT_EQ(joined.blocks.size(), 1u);
    EXPECT_EQ(joined.blocks[0].Text(kPrcUser), "carol");
    ExpectJoinedOnce(task.task);
}

// Many sessions on the same and on other tasks at once (ManySessionsOnTheSameAndOtherTasks).
TEST_P(SessionRaces, ManySessionsOnTheSameAndOtherTasksLoseNothing) {
    ManySessionsOnTheSameAndOtherTasks();
}

INSTANTIATE_TEST_SUITE_P(Backends, SessionRaces,
                         ::testing::Values(DbBackend::SQLite, DbBackend::PostgreSQL),
                         tessaron::testing::BackendTestName);

// The same races with four writer lanes, fewer than the sessions, so that every lane is busy at
// once (PostgreSQL; SQLite keeps its one writer and runs nothing on a lane).
class LaneRaces : public SessionRaces {
protected:
    static constexpr int kLanes = 4;
    std::vector<std::string> ProfileLines() const override {
        return {"WriterLanes=" + std::to_string(kLanes)};
    }

    // Writes run on a lane while `run` runs (PostgreSQL; with `allBusy`, on several lanes at once:
    // how many meet depends on the machine's load, and a lone write stays with the worker), or none
    // at all (SQLite).
    template <class Run>
    void ExpectLanes(bool allBusy, Run run) {
        const tessaron::server::ServerMetrics& metrics = tessaron::server::TheServerMetrics();
        const std::uint64_t before = metrics.laneRequests.Value();
        run();
        if (GetParam() == DbBackend::SQLite) {
            EXPECT_EQ(metrics.laneRequests.Value(), before) << "SQLite keeps its one writer";
            return;
        }
        EXPECT_GT(metrics.laneRequests.Value(), before);
        if (allBusy) {
            EXPECT_GE(metrics.lanesBusyPeak.Value(), 2u) << "lanes busy at once";
        }
    }
};

TEST_P(LaneRaces, EveryLaneBusyOnTheSameAndOtherTasksLosesNothing) {
    ExpectLanes(true, [&] { ManySessionsOnTheSameAndOtherTasks(); });
}

// Administrators change users in sessions of their own, each its own user, over and over, on
// every lane; meanwhile sa disables one administrator, or withdraws the other's right to
// administer users. Once sa's change is answered, nothing the administrator sends is done:
// every later request is refused, and the users hold exactly the changes that were answered.
TEST_P(LaneRaces, ADisabledUserOrAWithdrawnRightActsNoMoreOnceTheChangeIsAnswered) {
    constexpr int kSessions = 6;
    constexpr std::int32_t kModifyUser = 0x100103;
    struct Case {
        const char* name;
        const char* admin;
        UserFields change;
    };
    UserFields disabled{"admin1", "", "Admin1", 0x01};
    disabled.isDeleted = 1;
    const Case cases[] = {{"disabled", "admin1", disabled},
                          {"right withdrawn", "admin2", UserFields{"admin2", "", "Admin2", 0}}};
    for (const Case& c : cases) AddUser(*m_server, {c.admin, "pw-" + std::string(c.admin), "", 1});
    // The last name each user was stored with, as far as the answers tell.
    std::vector<std::string> targets, stored;
    for (int i = 0; i < kSessions; ++i) targets.push_back("t" + std::to_string(i));
    stored = targets;
    m_server->InsertUsers(targets);
    tessaron::server::MarkAllCachesForReload();
    Client sa(m_server->Port());
    ASSERT_EQ(Login(sa, "sa", m_server->SaPassword()).code, kOk);

    for (const Case& c : cases)
        ExpectLanes(false, [&] {
            SCOPED_TRACE(c.name);
            std::vector<std::unique_ptr<Client>> admins;
            for (int i = 0; i < kSessions; ++i) admins.push_back(Session(c.admin));
            // What each session sent last, and whether it was sent after sa's change was answered.
            std::vector<std::string> sent(kSessions);
            std::vector<bool> sentAfter(kSessions, false), doneAfter(kSessions, false);
            int n = 0, doneBefore = 0;
            bool answered = false;
            auto send = [&](int i) {
                sent[i] = std::string(c.admin) + " " + std::to_string(++n);
                sentAfter[i] = answered;
                admins[i]->Send({kModifyUser, {UserBlock(UserFields{targets[i], "", sent[i]})}});
            };
            for (int i = 0; i < kSessions; ++i) send(i);
            bool changeSent = false;
            const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(120);
            while (std::count(doneAfter.begin(), doneAfter.end(), true) < kSessions) {
                ASSERT_LT(std::chrono::steady_clock::now(), deadline);
                // sa's change goes once every session has had changes done, on average.
                if (!changeSent && doneBefore >= 2 * kSessions) {
                    sa.Send({kModifyUser, {UserBlock(c.change)}});
                    changeSent = true;
                }
                if (changeSent && !answered && sa.ReplyWaiting(0)) {
                    ASSERT_EQ(ErrorOf(sa.Receive()).code, 0u);
                    answered = true;
                }
                for (int i = 0; i < kSessions; ++i) {
                    if (doneAfter[i] || !admins[i]->ReplyWaiting(5)) continue;
                    const Package reply = admins[i]->Receive();
                    if (sentAfter[i]) {
                        EXPECT_NE(ErrorOf(reply).code, 0u) << "done after the change was answered";
                        doneAfter[i] = true;
                        continue;
                    }
                    const std::uint32_t error = ErrorOf(reply).code;
                    if (error == 0) {
                        stored[i] = sent[i];
                        ++doneBefore;
                    }
                    // Ended by the change before it was answered: the connection closes.
                    if (error == kCredentialsChanged) {
                        doneAfter[i] = true;
                        continue;
                    }
                    send(i);
                }
            }
            for (int i = 0; i < kSessions; ++i) {
                EXPECT_EQ(
                    m_server->Count("SELECT COUNT(*) FROM SYS_BPS_USERS WHERE USER_Account = N'" +
                                    targets[i] + "' AND USER_DspName = N'" + stored[i] + "'"),
                    1)
                    << targets[i] << " holds the last name it was answered for";
                // The users' cache, which the lanes' commits published, says the same.
                const Package read = Call(sa, 0x100101, {Params({Field::Text(targets[i])})});
                ASSERT_EQ(read.blocks.size(), 1u) << ErrorOf(read).description;
                EXPECT_EQ(read.blocks[0].Text(3), stored[i]) << targets[i] << " in the cache";
            }
        });
}

INSTANTIATE_TEST_SUITE_P(Backends, LaneRaces,
                         ::testing::Values(DbBackend::SQLite, DbBackend::PostgreSQL),
                         tessaron::testing::BackendTestName);

}  // namespace
}  // namespace wiretest
