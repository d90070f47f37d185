// What uses a group, an account, a role, a form category or a workflow, asked through the client
// library of a whole kaServer on loopback, on SQLite and PostgreSQL: members, sub groups, the
// rules of workflows that name the object (or a group below it), role holdings, deputies, steps
// that show a category's pages, open steps and tasks; only who may delete the object may ask;
// and a renamed group or role takes the rules that name it along.
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "foundation/client/BPConnection.h"
#include "foundation/client/Group.h"
#include "foundation/client/ObjectUses.h"
#include "foundation/client/Role.h"
#include "foundation/client/User.h"
#include "foundation/client/Workflow.h"
#include "foundation/protocol/ErrorCodes.h"
#include "platform/db/testing/TestDatabases.h"
#include "tests/testing/LoopbackServer.h"

namespace {

using namespace tessaron::client;
using tessaron::DbBackend;
using wiretest::LoopbackServer;

using tessaron::kErrNoRight;
constexpr const char16_t* kPassword = u"Uses-test 7";

// A use as the test writes it: kind, where, what, count, the sub group named.
std::string Show(const CObjectUse& use) {
    return std::to_string(static_cast<int>(use.Kind)) + "|" + use.Where.ToUtf8() + "|" +
           use.What.ToUtf8() + "|" + std::to_string(use.Count) + "|" + use.Names.ToUtf8();
}
std::vector<std::string> Shown(const CObjectUses& uses) {
    std::vector<std::string> shown;
    for (const CObjectUse& use : uses) shown.push_back(Show(use));
    return shown;
}
std::string Use(UseKind kind, const char* where, const char* what, int count = 1,
                const char* names = "") {
    return std::to_string(static_cast<int>(kind)) + "|" + where + "|" + what + "|" +
           std::to_string(count) + "|" + names;
}

// Purchasing (alice a member, carol its leader) with the sub group Desk (bob); role Approvers
// held by alice; workflow Buying\Order whose rules allow Purchasing's members, Desk's leaders,
// the role and alice herself; bob stands in for alice; alice handles an open step.
class ObjectUses : public ::testing::TestWithParam<DbBackend> {
protected:
    void SetUp() override {
        if (GetParam() == DbBackend::PostgreSQL && !tessaron::testing::PgAvailable())
            GTEST_SKIP() << tessaron::testing::PgSkipReason();
        wiretest::LoopbackOptions options;
        options.backend = GetParam();
        m_server = std::make_unique<LoopbackServer>(options);
        m_sa = Open("sa", CString::FromUtf8(m_server->SaPassword()));
        for (const char16_t* account : {u"alice", u"bob", u"carol"}) {
            CUser user{CString(account)};
            user.USER_PWD = kPassword;
            user.Insert(*m_sa, 0);
        }
        CUser clerk{CString(u"clerk")};
        clerk.USER_PWD = kPassword;
        clerk.USER_DataAccess = tessaron::kRightUser;
        clerk.Insert(*m_sa, 0);
        CUser alice;
        alice.Open(*m_sa, CString(u"alice"));
        alice.USER_Agent = u"bob";
        alice.Update(*m_sa);

        CGroupMembers members;
        CGroupMember member;
        member.GPMEM_Group = u"Purchasing";
        member.GPMEM_User = u"alice";
        members.Add(member);
        CGroupLeaders leaders;
        CGroupLeader leader;
        leader.GPLD_Group = u"Purchasing";
        leader.GPLD_JobTitle = u"Head";
        leader.GPLD_User = u"carol";
        leaders.Add(leader);
        CGroup(CString(u"Purchasing")).Insert(*m_sa, &leaders, &members, 0);
        CGroup desk(CString(u"Desk"));
        desk.GROUP_Parent = u"Purchasing";
        member.GPMEM_Group = u"Desk";
        member.GPMEM_User = u"bob";
        CGroupMembers deskMembers;
        deskMembers.Add(member);
        desk.Insert(*m_sa, nullptr, &deskMembers, 0);

        CUsers holders;
        holders.Add(CUser(CString(u"alice")));
        CRole(CString(u"Approvers")).Insert(*m_sa, holders, 0);

        CWorkflowCat(CString(u"Buying")).Insert(*m_sa, 0);
        CWorkflow flow(CString(u"Buying"), CString(u"Order"));
        flow.Insert(*m_sa, CUserElements(), 0);
        CUserElements rules;
        rules.Add(CUserElement(tessaron::kUserTypeGroupMembers, u"Purchasing", u"", u"", 0, u""));
        rules.Add(CUserElement(tessaron::kUserTypeGroupLeaders, u"Desk", u"", u"", 0, u""));
        rules.Add(CUserElement(tessaron::kUserTypeRole, u"Approvers", u"", u"", 0, u""));
        rules.Add(CUserElement(tessaron::kUserTypeAccount, u"alice", u"", u"", 0, u""));
        flow.Update(*m_sa, rules);

        // A step of the workflow shows a page of category Leave, and alice handles an open step
        // of an open task (rows past the caches: the uses are read from the tables).
        m_server->Exec(
            "INSERT INTO SYS_BPS_NODES (NODE_WfCatName, NODE_WfName, NODE_NodeName, "
            "NODE_FormCatName) VALUES ('Buying', 'Order', 'Review', 'Leave')");
        m_server->Exec(
            "INSERT INTO SYS_INST_TASKS (TASK_WfCat, TASK_WfName, TASK_Initiator) VALUES "
            "('Buying', 'Order', 'bob')");
        m_server->Exec(
            "INSERT INTO SYS_INST_PRCS (PRC_TaskID, PRC_NodeName, PRC_ProcUser) SELECT TASK_ID, "
            "'Review', 'alice' FROM SYS_INST_TASKS");
    }

    std::unique_ptr<CBPConnection> Open(const char* account, const CString& password) {
        auto connection = std::make_unique<CBPConnection>();
        connection->Open(CString(u"127.0.0.1"), CString::FromUtf8(account), password,
                         static_cast<unsigned>(m_server->Port()), 0);
        return connection;
    }
    CUserElements Rules() {
        CWorkflow flow(CString(u"Buying"), CString(u"Order"));
        CUserElements rules;
        flow.GetUESInitiatorFilter(*m_sa, &rules);
        return rules;
    }

    std::unique_ptr<LoopbackServer> m_server;
    std::unique_ptr<CBPConnection> m_sa;
};

TEST_P(ObjectUses, EachObjectTellsWhatNamesIt) {
    struct Case {
        const char* object;
        std::function<CObjectUses(const CBPConnection&)> ask;
        std::vector<std::string> expected;
    };
    const Case cases[] = {
        {"group with its sub group",
         [](const CBPConnection& c) { return GetGroupUses(c, u"purchasing"); },
         {Use(UseKind::kMembers, "", "", 2), Use(UseKind::kLeaders, "", "", 1),
          Use(UseKind::kSubGroups, "", "", 1), Use(UseKind::kRights, "Buying\\Order", ""),
          Use(UseKind::kRights, "Buying\\Order", "", 1, "Desk")}},
        {"sub group",
         [](const CBPConnection& c) { return GetGroupUses(c, u"Desk"); },
         {Use(UseKind::kMembers, "", "", 1), Use(UseKind::kRights, "Buying\\Order", "")}},
        {"account",
         [](const CBPConnection& c) { return GetUserUses(c, u"alice"); },
         {Use(UseKind::kGroupMember, "", "Purchasing"), Use(UseKind::kRights, "Buying\\Order", ""),
          Use(UseKind::kRole, "Approvers", ""), Use(UseKind::kOpenSteps, "", "", 1)}},
        {"deputy",
         [](const CBPConnection& c) { return GetUserUses(c, u"bob"); },
         {Use(UseKind::kGroupMember, "", "Desk"), Use(UseKind::kDeputy, "", "alice")}},
        {"leader",
         [](const CBPConnection& c) { return GetUserUses(c, u"carol"); },
         {Use(UseKind::kGroupLeader, "Head", "Purchasing")}},
        {"role",
         [](const CBPConnection& c) { return GetRoleUses(c, u"Approvers"); },
         {Use(UseKind::kRoleHolders, "", "", 1), Use(UseKind::kRights, "Buying\\Order", "")}},
        {"form category",
         [](const CBPConnection& c) { return GetFormCatUses(c, u"Leave"); },
         {Use(UseKind::kStepForm, "Buying\\Order", "Review")}},
        {"workflow",
         [](const CBPConnection& c) { return GetWorkflowUses(c, u"Buying", u"Order"); },
         {Use(UseKind::kOpenTasks, "", "", 1)}},
        {"unknown group", [](const CBPConnection& c) { return GetGroupUses(c, u"Nobody"); }, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.object);
        EXPECT_EQ(Shown(c.ask(*m_sa)), c.expected);
    }
}

TEST_P(ObjectUses, OnlyWhoMayDeleteTheObjectMayAsk) {
    const auto clerk = Open("clerk", kPassword);
    EXPECT_EQ(GetUserUses(*clerk, u"bob").size(), 2u);
    for (const auto& ask : std::vector<std::function<void()>>{
             [&] { GetGroupUses(*clerk, u"Purchasing"); },
             [&] { GetRoleUses(*clerk, u"Approvers"); }, [&] { GetFormCatUses(*clerk, u"Leave"); },
             [&] { GetWorkflowUses(*clerk, u"Buying", u"Order"); }}) {
        try {
            ask();
            ADD_FAILURE() << "answered without the right";
        } catch (const CBPException& e) {
            EXPECT_EQ(e.GetErrCode(), kErrNoRight);
        }
    }
}

TEST_P(ObjectUses, ARenamedGroupOrRoleTakesTheRulesThatNameIt) {
    CGroup(CString(u"Desk")).Rename(*m_sa, u"Front Desk", 0);
    CRole(CString(u"Approvers")).Rename(*m_sa, u"Signers", 0);
    std::vector<std::string> names;
    for (const CUserElement& rule : Rules()) names.push_back(rule.UE_SPM1.ToUtf8());
    EXPECT_EQ(names, (std::vector<std::string>{"Purchasing", "Front Desk", "Signers", "alice"}));
    EXPECT_EQ(Shown(GetGroupUses(*m_sa, u"Front Desk")),
              (std::vector<std::string>{Use(UseKind::kMembers, "", "", 1),
                                        Use(UseKind::kRights, "Buying\\Order", "")}));
    EXPECT_EQ(GetGroupUses(*m_sa, u"Desk").size(), 0u);
}

INSTANTIATE_TEST_SUITE_P(Backends, ObjectUses,
                         ::testing::Values(DbBackend::SQLite, DbBackend::PostgreSQL),
                         tessaron::testing::BackendTestName);

}  // namespace
