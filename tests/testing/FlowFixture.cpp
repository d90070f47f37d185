/*
 * Puts the test workflow into a database through the server's own definition code, builds the
 * packages that start its tasks and process their steps, and turns the reply to a start into a
 * task id and step ids. The packages are only built here; the caller sends them and hands the
 * reply back, and the step ids read from it feed the next processing request. The database checks
 * all go through the virtual CountSql, so the same SQL serves every fixture that derives from
 * FlowCounts.
 */
#include "tests/testing/FlowFixture.h"

#include <gtest/gtest.h>

#include "platform/db/Database.h"
#include "server/definitions/FlowDefinition.h"
#include "server/definitions/Workflow.h"
#include "server/directory/UserElement.h"
#include "tests/testing/fixtures/FixtureGraph.h"

namespace wiretest {

namespace {
constexpr size_t kTaskId = 0;  // field of a task record
}  // namespace

void SaveRacesWorkflow(const LoopbackServer& server, std::int32_t everyoneRights) {
    SaveRacesWorkflow(server.ConnectionString(), everyoneRights);
}

void SaveRacesWorkflow(const std::string& connectionString, std::int32_t everyoneRights) {
    namespace srv = tessaron::server;
    const auto fixture = tessaron::fixtures::LoadFixtureWorkflow(
        tessaron::fixtures::FixturePath("join_vote_share.flow"));
    srv::CNodes nodes;
    srv::CLinks links;
    // The graph is filled with the server's own node and link types because SaveFlowDefine below
    // takes these collections.
    tessaron::fixtures::FillGraph<srv::CNode, srv::CAction, srv::CUserElement, srv::CLink>(
        fixture, nodes, links);
    srv::CUserElements permissions;
    srv::CUserElement everyone;
    everyone.UE_UserType = 10;
    everyone.UE_RelType = 0;
    everyone.UE_Flag = everyoneRights;
    permissions.Add(everyone);
    CBWorkflow workflow = fixture.workflow;
    tessaron::Connection conn;
    conn.Open(CString::FromUtf8(connectionString));
    srv::workflow::Insert(conn, workflow, permissions, 0);
    srv::workflow::SaveFlowDefine(conn, workflow, nodes, links);
}

// The last parameter announces how many user blocks follow the workflow block, so the count and
// the loop below must agree. Chosen users "a" and "b" give Int(2) and four blocks: parameters,
// workflow, "a", "b". With no one chosen it is Int(0) and two blocks.
Package PostRequest(const std::string& action, const std::vector<std::string>& chosen) {
    Package request{kPost,
                    {Params({Field::Text(action), Field::Text(""), Field::Int(0), Field::Text(""),
                             Field::Int(0), Field::Int(static_cast<std::int32_t>(chosen.size()))}),
                     Block{kWorkflowBlock, {Field::Text("Races"), Field::Text("Fixtures")}}}};
    for (const std::string& account : chosen) request.blocks.push_back(UserBlock({account}));
    return request;
}

Package ProcessRequest(std::int32_t step, const std::string& action) {
    return {kProcess,
            {Params({Field::Text(action), Field::Text(""), Field::Text(""), Field::Int(0),
                     Field::Int(0)}),
             StepBlock(step)}};
}

Block StepBlock(std::int32_t id) {
    return Block{kProcBlock, {Field::Int(id)}};
}

// Block 0 of the reply is the task and each later block is one step. A refused start is recorded
// as a test failure without stopping the caller, who then holds task -1 and no steps.
Started ReadStarted(const Package& reply) {
    Started started;
    EXPECT_EQ(reply.code, kOk) << ErrorOf(reply).description;
    if (reply.code != kOk || reply.blocks.empty()) return started;
    started.task = reply.blocks[0].Int(kTaskId);
    for (size_t i = 1; i < reply.blocks.size(); ++i) {
        const Block& step = reply.blocks[i];
        const std::string user = step.Text(kPrcUser);
        // A step without a handler is filed under its node name instead. Keys are unique, so if
        // two steps share a handler, the later block's id replaces the earlier one.
        started.steps[user.empty() ? step.Text(kPrcNode) : user] = step.Int(kPrcId);
    }
    return started;
}

// The condition is appended after AND without parentheses, so one that contains OR must bring its
// own, or it would also count steps of other tasks.
long FlowCounts::Count(std::int32_t task, const std::string& where) {
    return CountSql("SELECT COUNT(*) FROM SYS_INST_PRCS WHERE PRC_TaskID = " +
                    std::to_string(task) + " AND " + where);
}

long FlowCounts::StepsAt(std::int32_t task, const std::string& node) {
    return Count(task, "PRC_NodeName = N'" + node + "'");
}

long FlowCounts::OpenSteps(std::int32_t task) {
    return Count(task, "PRC_Finished = 0");
}

// NULL and the empty string both count as no marker.
long FlowCounts::JoinMarkers(std::int32_t task) {
    return CountSql("SELECT COUNT(*) FROM SYS_INST_PRCLNKS WHERE PL_TaskID = " +
                    std::to_string(task) + " AND PL_SPM1 IS NOT NULL AND PL_SPM1 <> N''");
}

long FlowCounts::Finished(std::int32_t task, int approveReject) {
    return CountSql(
        "SELECT COUNT(*) FROM SYS_INST_TASKS WHERE TASK_ID = " + std::to_string(task) +
        " AND TASK_Finished = 1 AND TASK_ApproveReject = " + std::to_string(approveReject));
}

// Steps are counted whether finished or not, so a join that fired twice shows as 2 even after its
// steps were processed. Pass afterOpen as false once the step at After has been processed.
void FlowCounts::ExpectJoinedOnce(std::int32_t task, bool afterOpen) {
    EXPECT_EQ(StepsAt(task, "AndJ"), 1) << "task " << task;
    EXPECT_EQ(StepsAt(task, "After"), 1) << "task " << task;
    if (afterOpen) {
        EXPECT_EQ(Count(task, "PRC_NodeName = N'After' AND PRC_Finished = 0"), 1)
            << "task " << task;
    }
    EXPECT_EQ(JoinMarkers(task), 0) << "task " << task;
}

void FlowCounts::ExpectTalliesEqualRecounts() {
    // A handler's counts are the sums over the handler's rows (one per connection that wrote).
    EXPECT_EQ(CountSql("SELECT COUNT(*) FROM (SELECT MIN(QUEUE_User) AS u, SUM(QUEUE_Pending) AS "
                       "n, SUM(QUEUE_Recede) AS r FROM SYS_INST_QUEUES GROUP BY QUEUE_User) q "
                       "WHERE q.n <> (SELECT COUNT(*) FROM SYS_INST_PRCS p WHERE p.PRC_ProcUser "
                       "= q.u AND p.PRC_Finished = 0 AND p.PRC_IsRecedeProc = 0) OR q.r <> (SELECT "
                       "COUNT(*) FROM SYS_INST_PRCS p WHERE p.PRC_ProcUser = q.u AND "
                       "p.PRC_Finished = 0 AND p.PRC_IsRecedeProc = 1)"),
              0)
        << "a tally that differs from its recount";
    // The query above starts from the tallies and so cannot see a handler who has none; this one
    // starts from the open steps. Steps without a handler are left out, as they belong to no one's
    // tally.
    EXPECT_EQ(CountSql("SELECT COUNT(*) FROM SYS_INST_PRCS p WHERE p.PRC_Finished = 0 AND "
                       "p.PRC_ProcUser IS NOT NULL AND NOT EXISTS (SELECT 1 FROM SYS_INST_QUEUES q "
                       "WHERE q.QUEUE_User = p.PRC_ProcUser)"),
              0)
        << "an open step whose handler has no tally";
}

}  // namespace wiretest
