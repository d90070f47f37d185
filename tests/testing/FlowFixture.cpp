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

Started ReadStarted(const Package& reply) {
    Started started;
    EXPECT_EQ(reply.code, kOk) << ErrorOf(reply).description;
    if (reply.code != kOk || reply.blocks.empty()) return started;
    started.task = reply.blocks[0].Int(kTaskId);
    for (size_t i = 1; i < reply.blocks.size(); ++i) {
        const Block& step = reply.blocks[i];
        const std::string user = step.Text(kPrcUser);
        started.steps[user.empty() ? step.Text(kPrcNode) : user] = step.Int(kPrcId);
    }
    return started;
}

}  // namespace wiretest
