// The work lists, task lists and statistics of the client library against a whole kaServer on
// loopback: each user's lists over the wire, the read permissions of the task lists, paging,
// filters and orders (and attempts to smuggle SQL through them), and the refusal of another
// account's lists. Tasks and steps are written straight into the server's database.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "foundation/client/BPConnection.h"
#include "foundation/client/Form.h"
#include "foundation/client/Instances.h"
#include "foundation/client/PerfItem.h"
#include "foundation/client/Role.h"
#include "foundation/client/User.h"
#include "foundation/client/Workflow.h"
#include "foundation/protocol/ErrorCodes.h"
#include "platform/db/Database.h"
#include "server/schema/Tallies.h"
#include "tests/testing/ServerProcess.h"

namespace {

using namespace tessaron::client;
using tessaron::testing::ServerProcess;

// Codes of the server's refusals.
using tessaron::kErrListFilter;
using tessaron::kErrListOfOtherAccount;
using tessaron::kErrListOrder;

CUserElement Permission(int userType, const char16_t* param, LONG flag) {
    CUserElement element(userType, param, u"", u"", 0, u"");
    element.UE_Flag = flag;
    return element;
}

std::vector<std::string> Notes(const CProcs& steps) {
    std::vector<std::string> notes;
    for (const auto& s : steps) notes.push_back(s.PRC_Note.ToUtf8());
    return notes;
}

std::vector<LONG> Ids(const CTasks& tasks) {
    std::vector<LONG> ids;
    for (const CTask& t : tasks) ids.push_back(t.TASK_ID);
    return ids;
}

// A server with alice, bob and carol (role Auditors), and workflows of category HR:
//   Open   everyone reads          tasks 1 alice, 2 bob (finished 90 and 30 minutes)
//   Audit  Auditors and bob read,  tasks 3 alice (finished, 60 minutes), 4 bob
//          but bob is refused
//   Own    each initiator reads    tasks 5 alice, 6 carol
//          his own tasks
//   Shut   everyone refused        task 7 alice
// alice's open steps a1 (task 1, older) and a2 (task 5), her sent-back step a3, a step shared
// with alice and bob (s1), and bob's processed steps at Open's Review: r1 (task 1, 20 minutes)
// and r2 (task 2, 40 minutes), r3 ended by a system action.
class WorkListsEndToEnd : public ::testing::Test {
protected:
    void SetUp() override {
        const unsigned port = static_cast<unsigned>(m_server.Port());
        m_sa.Open(u"127.0.0.1", u"sa", CString::FromUtf8(m_server.SaPassword()), port, 0);
        CUsers auditors;
        for (const char16_t* account : {u"alice", u"bob", u"carol"}) {
            CUser user(account);
            user.USER_DspName = CString(account) + u" Display";
            user.USER_PWD = u"pw";
            user.Insert(m_sa, 0);
            if (CString(account) == u"carol") auditors.Add(user);
        }
        CRole(u"Auditors").Insert(m_sa, auditors, 0);
        CWorkflowCat(CString(u"HR")).Insert(m_sa, 0);
        struct Flow {
            const char16_t* name;
            std::vector<CUserElement> permissions;
        } const flows[] = {
            {u"Open", {Permission(10, u"", 0x2)}},
            {u"Audit",
             {Permission(3, u"Auditors", 0x2), Permission(0, u"bob", 0x2),
              Permission(0, u"bob", 0x20000)}},
            {u"Own", {Permission(1, u"", 0x2)}},
            {u"Shut", {Permission(10, u"", 0x20000)}},
        };
        for (const Flow& f : flows) {
            CUserElements permissions;
            for (const CUserElement& e : f.permissions) permissions.Add(e);
            CWorkflow(CString(u"HR"), CString(f.name)).Insert(m_sa, permissions, 0);
        }
        Exec(
            "INSERT INTO SYS_INST_TASKS (TASK_ID,TASK_WfCat,TASK_WfName,TASK_Finished,"
            "TASK_Initiator,TASK_CreateTime,TASK_FinishTime,TASK_Name) VALUES "
            "(1,'HR','Open',1,'alice',GETDATE()-1,GETDATE()-1+90.0/1440,'Trip to Paris'),"
            "(2,'HR','Open',1,'bob',GETDATE()-400,GETDATE()-400+30.0/1440,NULL),"
            "(3,'HR','Audit',1,'alice',GETDATE()-2,GETDATE()-2+60.0/1440,NULL),"
            "(4,'HR','Audit',0,'bob',GETDATE()-2,NULL,NULL),"
            "(5,'HR','Own',0,'alice',GETDATE()-3,NULL,NULL),"
            "(6,'HR','Own',0,'carol',GETDATE()-3,NULL,NULL),"
            "(7,'HR','Shut',0,'alice',GETDATE()-3,NULL,NULL)");
        Exec(
            "INSERT INTO SYS_INST_PRCS (PRC_TaskID,PRC_IsShareProc,PRC_IsRecedeProc,PRC_Type,"
            "PRC_NodeName,PRC_ProcUser,PRC_RecvTime,PRC_ProcTime,PRC_Finished,PRC_SelActName,"
            "PRC_FormFile,PRC_Note) VALUES "
            "(1,0,0,2,'Review','alice',GETDATE()-2,NULL,0,NULL,NULL,'a1'),"
            "(5,0,0,2,'Review','alice',GETDATE()-1,NULL,0,NULL,NULL,'a2'),"
            "(5,0,1,2,'Review','alice',GETDATE()-1,NULL,0,NULL,NULL,'a3'),"
            "(4,1,0,2,'Review',NULL,GETDATE()-1,NULL,0,NULL,NULL,'s1'),"
            "(1,0,0,2,'Review','bob',GETDATE()-1,GETDATE()-1+20.0/1440,1,'Approve',"
            "'Trip__0001__Check.asp','r1'),"
            "(2,0,0,2,'Review','bob',GETDATE()-400,GETDATE()-400+40.0/1440,1,'Approve',NULL,'r2'),"
            "(2,0,0,2,'Review','bob',GETDATE()-400,GETDATE()-400+5.0/1440,1,"
            "'sys_action_forward',NULL,'r3')");
        Exec(
            "INSERT INTO SYS_INST_SHARE (SHARE_TaskID,SHARE_ProcID,SHARE_User) SELECT 4,PRC_ID,"
            "'alice' FROM SYS_INST_PRCS WHERE PRC_Note='s1'");
        Exec(
            "INSERT INTO SYS_INST_SHARE (SHARE_TaskID,SHARE_ProcID,SHARE_User) SELECT 4,PRC_ID,"
            "'bob' FROM SYS_INST_PRCS WHERE PRC_Note='s1'");
        // The history was written past the server: its statistics summary is counted from it.
        tessaron::Connection conn;
        conn.Open(CString::FromUtf8(m_server.ConnectionString()));
        tessaron::server::RebuildTallies(conn);
    }
    void TearDown() override { m_sa.Close(); }

    CBPConnection As(const char16_t* account) {
        CBPConnection connection;
        connection.Open(u"127.0.0.1", account, u"pw", static_cast<unsigned>(m_server.Port()), 0);
        return connection;
    }
    void Exec(const std::string& sql) {
        tessaron::Connection conn;
        conn.Open(CString::FromUtf8(m_server.ConnectionString()));
        conn.Execute(CString::FromUtf8(sql));
    }

    ServerProcess m_server;
    CBPConnection m_sa;
};

TEST_F(WorkListsEndToEnd, EachUserGetsOnlyTheirOwnWorkLists) {
    CBPConnection alice = As(u"alice");
    CUser me(u"ALICE");  // the account as the user typed it
    CProcs steps;
    me.GetMyProcs(alice, steps);
    EXPECT_EQ(Notes(steps), (std::vector<std::string>{"a2", "a1"}));
    me.GetMyProcsRecede(alice, steps);
    EXPECT_EQ(Notes(steps), (std::vector<std::string>{"a3"}));
    me.GetShareProcs(alice, steps);
    EXPECT_EQ(Notes(steps), (std::vector<std::string>{"s1"}));

    // Another account's lists are refused, for every session, and leave the list as it was.
    CBPConnection bob = As(u"bob");
    struct Case {
        const char* name;
        CBPConnection* connection;
        std::function<void(CBPConnection&)> call;
    };
    CTasks tasks;
    CForms forms;
    LONG page = 1, size = 10, total = 0;
    const Case cases[] = {
        {"bob asks alice's steps", &bob, [&](CBPConnection& c) { me.GetMyProcs(c, steps); }},
        {"bob asks alice's shares", &bob, [&](CBPConnection& c) { me.GetShareProcs(c, steps); }},
        {"bob asks alice's receded", &bob,
         [&](CBPConnection& c) { me.GetMyProcsRecede(c, steps); }},
        {"sa asks alice's steps", &m_sa, [&](CBPConnection& c) { me.GetMyProcs(c, steps); }},
        {"bob asks alice's requests", &bob,
         [&](CBPConnection& c) { me.GetMyRequests(c, u"", u"", page, size, total, tasks); }},
        {"bob asks alice's tasks", &bob,
         [&](CBPConnection& c) { me.GetAccessibleTasks(c, u"", u"", page, size, total, tasks); }},
        {"bob asks alice's forms", &bob,
         [&](CBPConnection& c) { me.GetAccessibleForms(c, 1, forms); }},
    };
    for (const Case& c : cases) {
        try {
            c.call(*c.connection);
            ADD_FAILURE() << c.name;
        } catch (const CBPException& e) {
            EXPECT_EQ(e.GetErrCode(), kErrListOfOtherAccount) << c.name;
        }
        EXPECT_EQ(Notes(steps), (std::vector<std::string>{"s1"})) << c.name;
        EXPECT_EQ(tasks.GetSize(), 0) << c.name;
        EXPECT_EQ(total, 0) << c.name;
    }
    CUser(u"bob").GetShareProcs(bob, steps);
    EXPECT_EQ(Notes(steps), (std::vector<std::string>{"s1"}));
    bob.Close();
    alice.Close();
}

TEST_F(WorkListsEndToEnd, TaskListsArePagedFilteredAndKeepToTheReadPermissions) {
    struct Case {
        const char16_t* account;
        std::vector<LONG> ids;
    } const cases[] = {
        {u"alice", {5, 2, 1}},
        {u"bob", {2, 1}},
        {u"carol", {6, 4, 3, 2, 1}},
    };
    for (const Case& c : cases) {
        CBPConnection connection = As(c.account);
        LONG page = 1, size = 0, total = 0;
        CTasks tasks;
        CUser(c.account).GetAccessibleTasks(connection, u"", u"", page, size, total, tasks);
        EXPECT_EQ(Ids(tasks), c.ids) << CString(c.account).ToUtf8();
        EXPECT_EQ(total, static_cast<LONG>(c.ids.size()));
        EXPECT_EQ(tasks.m_nTotalItems, total);
        connection.Close();
    }

    CBPConnection alice = As(u"alice");
    CUser me(u"alice");
    // alice started tasks 1, 3, 5 and 7: page 2 of two rows each; a page past the end is the
    // last page.
    struct PageCase {
        LONG page, size;
        const char16_t* filter;
        const char16_t* order;
        LONG delivered, total;
        std::vector<LONG> ids;
    } const pages[] = {
        {2, 2, u"", u"", 2, 4, {3, 1}},
        {7, 3, u"", u"", 2, 4, {1}},
        {0, 3, u"", u"TASK_ID", 1, 4, {1, 3, 5}},
        {1, 10, u"TASK_Finished = 1", u"", 1, 2, {3, 1}},
        {1, 10, u"Z_TaskName like '%PARIS%' or TASK_WfName = 'Own'", u"Z_TaskName", 1, 2, {5, 1}},
    };
    for (const PageCase& c : pages) {
        LONG page = c.page, size = c.size, total = 0;
        CTasks tasks;
        me.GetMyRequests(alice, c.filter, c.order, page, size, total, tasks);
        EXPECT_EQ(page, c.delivered) << c.page;
        EXPECT_EQ(size, c.size);
        EXPECT_EQ(total, c.total) << c.page;
        EXPECT_EQ(Ids(tasks), c.ids) << c.page;
        EXPECT_EQ(tasks.m_nCurrentPage, c.delivered);
        EXPECT_EQ(tasks.m_nItemsPerPage, c.size);
    }

    // SQL smuggled into a filter or order is refused, and nothing is run or changed.
    struct Attempt {
        const char16_t* filter;
        const char16_t* order;
        DWORD code;
    } const attempts[] = {
        {u"1=1); DELETE FROM SYS_INST_TASKS; --", u"", kErrListFilter},
        {u"TASK_ID = 1) OR (1=1", u"", kErrListFilter},
        {u"USER_PWD like '%'", u"", kErrListFilter},
        {u"TASK_ID in (select TASK_ID from SYS_INST_TASKS)", u"", kErrListFilter},
        {u"", u"TASK_ID; DROP TABLE SYS_INST_TASKS", kErrListOrder},
        {u"", u"(CASE WHEN 1=1 THEN TASK_ID END)", kErrListOrder},
    };
    for (const Attempt& a : attempts) {
        for (bool mine : {true, false}) {
            LONG page = 1, size = 10, total = 0;
            CTasks tasks;
            try {
                if (mine)
                    me.GetMyRequests(alice, a.filter, a.order, page, size, total, tasks);
                else
                    me.GetAccessibleTasks(alice, a.filter, a.order, page, size, total, tasks);
                ADD_FAILURE() << CString(a.filter).ToUtf8() << CString(a.order).ToUtf8();
            } catch (const CBPException& e) {
                EXPECT_EQ(e.GetErrCode(), a.code) << CString(a.filter).ToUtf8();
            }
            EXPECT_EQ(tasks.GetSize(), 0);
        }
    }
    LONG page = 1, size = 0, total = 0;
    CTasks all;
    CUser(u"sa").GetMyRequests(m_sa, u"", u"", page, size, total, all);
    EXPECT_EQ(total, 0);
    CBPConnection carol = As(u"carol");
    CUser(u"carol").GetAccessibleTasks(carol, u"", u"", page, size, total, all);
    EXPECT_EQ(total, 5);
    carol.Close();
    alice.Close();
}

TEST_F(WorkListsEndToEnd, NodeHistoryFormsAndStatistics) {
    CBPConnection carol = As(u"carol");
    CUser me(u"carol");
    LONG page = 1, size = 1, total = 0;
    CProcs steps;
    me.GetProcs(carol, u"HR\\Open", u"Review", u"bob", 0, u"", page, size, total, steps);
    EXPECT_EQ(Notes(steps), (std::vector<std::string>{"r2"}));  // newest step first
    EXPECT_EQ(total, 2);                                        // r3 ended by a system action
    page = 2;
    me.GetProcs(carol, u"HR\\Open", u"Review", u"bob", 0, u"", page, size, total, steps);
    EXPECT_EQ(Notes(steps), (std::vector<std::string>{"r1"}));
    EXPECT_EQ(steps.m_nCurrentPage, 2);
    // Only tasks created in the last month: task 2 is older.
    page = 1, size = 10;
    me.GetProcs(carol, u"HR\\Open", u"Review", u"bob", 1, u"PRC_ProcTime DESC", page, size, total,
                steps);
    EXPECT_EQ(Notes(steps), (std::vector<std::string>{"r1"}));
    EXPECT_THROW(
        me.GetProcs(carol, u"HR\\Open", u"Review", u"bob", 0, u"PRC_ID;", page, size, total, steps),
        CBPException);

    CForms forms;
    me.GetAccessibleForms(carol, 1, forms);
    ASSERT_EQ(forms.GetSize(), 1);
    EXPECT_EQ(forms[0].GetFileName(), CString(u"Trip__0001__Check.asp"));

    CPerfItems items;
    items.OpenRoot(carol, 0, 1, 1);
    ASSERT_EQ(items.GetSize(), 2);
    EXPECT_EQ(items[0].Title, CString(u"HR\\Audit"));
    EXPECT_EQ(items[0].UsedTime, 60);
    EXPECT_EQ(items[1].Title, CString(u"HR\\Open"));
    EXPECT_EQ(items[1].UsedTime, 60);  // 90 and 30
    EXPECT_EQ(items[1].Count, 2);
    EXPECT_EQ(items.MaxTime(), 60);
    items.OpenRoot(carol, 1, 1, 1);  // the last month: task 2 drops out
    ASSERT_EQ(items.GetSize(), 2);
    EXPECT_EQ(items[0].UsedTime, 60);
    EXPECT_EQ(items[1].Title, CString(u"HR\\Open"));
    EXPECT_EQ(items[1].UsedTime, 90);
    EXPECT_EQ(items[1].Count, 1);

    items.OpenFlow(carol, u"HR\\Open", 0, 2, 0);
    ASSERT_EQ(items.GetSize(), 1);
    EXPECT_EQ(items[0].Title, CString(u"Review"));
    EXPECT_EQ(items[0].UsedTime, 30);  // 20 and 40; r3 is a system action
    EXPECT_EQ(items[0].Count, 2);
    items.OpenNode(carol, u"HR\\Open", u"Review", 0, 1, 1);
    ASSERT_EQ(items.GetSize(), 1);
    EXPECT_EQ(items[0].Title, CString(u"bob"));

    // bob reads no Audit task: its row is missing from his statistics.
    CBPConnection bob = As(u"bob");
    items.OpenRoot(bob, 0, 1, 1);
    ASSERT_EQ(items.GetSize(), 1);
    EXPECT_EQ(items[0].Title, CString(u"HR\\Open"));
    items.OpenFlow(bob, u"HR\\Audit", 0, 1, 1);
    EXPECT_EQ(items.GetSize(), 0);
    bob.Close();
    carol.Close();
}

}  // namespace
