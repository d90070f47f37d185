/*
 * Checks rights, naming, copying and category cascades against a real database, once for each
 * backend. Most tests store a workflow with Insert, give it a graph with SaveGraph, and then count
 * with Rows what is stored under a category and name. Those counts show whether an operation
 * carried all parts along or left some behind. Both helpers end in Reload, so that later reads
 * through the caches see what was written.
 */
#include "server/definitions/Workflow.h"

#include <gtest/gtest.h>

#include "server/definitions/FlowDefinition.h"
#include "server/definitions/WorkflowCategory.h"
#include "server/definitions/testing/DefinitionsTestSupport.h"
#include "server/directory/MemCaches.h"

namespace tessaron::server {

using tessaron::testing::CodeOf;

namespace {

// In these tests type 0 names an account, 1 the task's initiator, 3 a role, 8 a group and 10
// everyone. The low bits of flag grant and the same bits shifted by 16 refuse: 0x1 grants start,
// 0x10000 refuses it.
CUserElement Element(LONG userType, const char16_t* param, LONG flag) {
    CUserElement e;
    e.UE_UserType = userType;
    e.UE_SPM1 = param;
    e.UE_RelType = 0;
    e.UE_Flag = flag;
    return e;
}

class WorkflowTest : public tessaron::testing::DefinitionsTest {
protected:
    // The returned workflow has been through workflow::Insert and so carries its creation time.
    // When the insert throws, Reload is not reached.
    CWorkflow Insert(const char16_t* category, const char16_t* name,
                     CUserElements permissions = CUserElements()) {
        CWorkflow wf;
        wf.WF_Cat = category;
        wf.WF_Name = name;
        workflow::Insert(Conn(), wf, permissions, 0);
        Reload();
        return wf;
    }
    // A graph of one node with an action, a receiver and a link with a filter.
    void SaveGraph(const CBWorkflow& wf) {
        CNodes nodes;
        CNode n;
        n.NODE_NodeName = u"Start";
        n.NODE_NodeType = 1;
        CAction a;
        a.ACT_ActionName = u"Go";
        n.m_Actions.Add(a);
        n.m_Receptors.Add(Element(0, u"alice", 7));
        nodes.Add(n);
        CLinks links;
        CLink l;
        // The link leads from the node back to itself, so one node is enough for a complete graph.
        l.LINK_FromNodeName = u"Start";
        l.LINK_FromActionName = u"Go";
        l.LINK_ToNodeName = u"Start";
        l.m_InitiatorFilter.Add(Element(10, u"", 7));
        links.Add(l);
        workflow::SaveFlowDefine(Conn(), wf, nodes, links);
        Reload();
    }
    // Adds up nodes, actions, links and user elements, but not the workflow row itself. SaveGraph
    // accounts for five: node, action, link, receiver and filter; each permission adds one. The
    // names are compared as spelled here, so pass them as they were stored.
    long Rows(const std::string& category, const std::string& name) {
        return Count("SELECT * FROM SYS_BPS_NODES WHERE NODE_WfCatName='" + category +
                     "' AND NODE_WfName='" + name + "'") +
               Count("SELECT * FROM SYS_BPS_ACTIONS WHERE ACT_WfCatName='" + category +
                     "' AND ACT_WfName='" + name + "'") +
               Count("SELECT * FROM SYS_BPS_LINKS WHERE LINK_WfCatName='" + category +
                     "' AND LINK_WfName='" + name + "'") +
               Count("SELECT * FROM SYS_BPS_USERELEMENTS WHERE UE_CatSPM1='" + category +
                     "' AND UE_CatSPM2='" + name + "'");
    }
};

TEST_P(WorkflowTest, RightsLetARefusalWinOverAGrant) {
    struct Case {
        const char* name;
        std::vector<CUserElement> permissions;
        LONG right;
        std::vector<std::pair<const char16_t*, BOOL>> answers;
    };
    // 0x10000 is the start right, 0x1, shifted by 16: bob is refused starting and nothing else.
    CUserElement refusedBob = Element(0, u"bob", 0x10000);
    // 0x7 is start, read and trace together, without delete, 0x8. Carol's 0x10001 grants and
    // refuses start in one element, and a second element grants it again; the refusal still wins.
    // In the last row everyone is granted read by 0x7 and refused it by 0x20000.
    const Case cases[] = {
        {"everyone 0x7 starts, reads, traces",
         {Element(10, u"", 0x7)},
         kRightStart,
         {{u"alice", TRUE}, {u"bob", TRUE}}},
        {"... and deletes nothing", {Element(10, u"", 0x7)}, kRightDelete, {{u"alice", FALSE}}},
        {"everyone but bob",
         {Element(10, u"", 0x7), refusedBob},
         kRightStart,
         {{u"bob", FALSE}, {u"carol", TRUE}}},
        {"a role grants",
         {Element(3, u"Approvers", 0x2)},
         kRightRead,
         {{u"SALESBOSS", TRUE}, {u"carol", FALSE}}},
        {"a group's members",
         {Element(8, u"SalesEast", 0x1)},
         kRightStart,
         {{u"alice", TRUE}, {u"carol", FALSE}}},
        {"granted and refused",
         {Element(0, u"carol", 0x10001), Element(0, u"carol", 0x1)},
         kRightStart,
         {{u"carol", FALSE}}},
        {"no element refuses all", {}, kRightRead, {{u"alice", FALSE}}},
        {"everyone refused", {Element(10, u"", 0x7 | 0x20000)}, kRightRead, {{u"alice", FALSE}}},
    };
    int run = 0;
    for (const Case& c : cases) {
        CUserElements permissions;
        for (const CUserElement& e : c.permissions) permissions.Add(e);
        // The cases share one category and stay stored, so each needs its own name or Insert would
        // fail with kErrWorkflowInUse.
        const std::string name = "Rights " + std::to_string(++run);
        const CWorkflow wf = Insert(u"Rights", CString::FromUtf8(name).GetString(), permissions);
        for (auto [account, expected] : c.answers) {
            // Any right other than start and read is asked through CanDelete, so a case for
            // kRightTrace would need a branch of its own.
            const BOOL got =
                c.right == kRightStart ? workflow::CanStart(0, Conn(), tasks, wf, account)
                : c.right == kRightRead
                    ? workflow::CanRead(0, Conn(), tasks, wf, account)
                    : workflow::CanDelete(0, Conn(), tasks, wf, CBTask(), CUser(), account);
            EXPECT_EQ(got, expected) << c.name << ": " << CString(account).ToUtf8();
        }
    }
}

TEST_P(WorkflowTest, ARefusalOfTheInitiatorCountsOnlyWithATask) {
    CUserElements permissions;
    permissions.Add(Element(10, u"", 0x7));
    // 0x70000 is 0x7 shifted by 16, so start, read and trace are all refused.
    permissions.Add(Element(1, u"", 0x70000));  // the initiator may do nothing
    const CWorkflow wf = Insert(u"Rights", u"Initiator", permissions);
    CBTask task;
    // Any id but -1 makes CheckPermission use the initiator; -1 marks the empty task.
    task.TASK_ID = 7;
    CUser alice;
    alice.Open(0, Conn(), CString(u"alice"));
    // With the task, the refusing element resolves to alice. Bob is not the initiator and is let
    // in by the grant to everyone.
    EXPECT_FALSE(workflow::CanTrace(0, Conn(), tasks, wf, task, alice, CString(u"alice")));
    EXPECT_TRUE(workflow::CanTrace(0, Conn(), tasks, wf, task, alice, CString(u"bob")));
    // Start and read pass an empty task, so the refusal resolves to nobody and alice keeps the
    // general grant.
    EXPECT_TRUE(workflow::CanStart(0, Conn(), tasks, wf, CString(u"alice")));
    EXPECT_TRUE(workflow::CanRead(0, Conn(), tasks, wf, CString(u"alice")));
}

TEST_P(WorkflowTest, RenamingMovesTheGraphAndRefusesATakenName) {
    CUserElements permissions;
    permissions.Add(Element(10, u"", 0x7));
    CWorkflow wf = Insert(u"Buy", u"Order", permissions);
    SaveGraph(wf);
    EXPECT_EQ(Rows("Buy", "Order"), 6);  // node, action, link, receiver, filter, permission

    workflow::Rename(Conn(), wf, CString(u"ORDER"), 0);  // the same name in other letters
    EXPECT_EQ(Scalar("SELECT WF_Name FROM SYS_BPS_WFS"), CString(u"Order"));

    Insert(u"Buy", u"Taken");
    // This workflow has no permissions, so it counts five rows where Order counts six.
    SaveGraph(workflow::Open(0, Conn(), CString(u"Buy"), CString(u"Taken")));
    // The stored name is "Taken", so names clash without regard to case. The row update fails
    // first, and no graph row moves.
    EXPECT_EQ(CodeOf([&] { workflow::Rename(Conn(), wf, CString(u"taken"), 0); }),
              kErrWorkflowInUse);
    EXPECT_EQ(Rows("Buy", "Taken"), 5);  // nothing of the other workflow was deleted

    // wf still holds the name Order, because Rename does not change the object it is given.
    workflow::Rename(Conn(), wf, CString(u"Purchase"), 0);
    Reload();
    EXPECT_EQ(Rows("Buy", "Order"), 0);
    EXPECT_EQ(Rows("Buy", "Purchase"), 6);
    // Opening in lower case finds the workflow, and the permission that moved with it still grants
    // the start.
    EXPECT_TRUE(workflow::CanStart(0, Conn(), tasks,
                                   workflow::Open(0, Conn(), CString(u"buy"), CString(u"purchase")),
                                   CString(u"alice")));
}

// A category or workflow without a name (empty or white space alone) could never be opened as
// "category\name": it is refused on insert and rename, and nothing is stored.
TEST_P(WorkflowTest, BlankNamesAreRefusedForCategoriesAndWorkflows) {
    const long workflows = Count("SELECT COUNT(*) FROM SYS_BPS_WFS");
    const long categories = Count("SELECT COUNT(*) FROM SYS_BPS_WFCATS");
    // Empty, one space, and a space with a tab: white space alone counts as blank.
    for (const char16_t* blank : {u"", u" ", u" \t"}) {
        SCOPED_TRACE(CString(blank).ToUtf8());
        EXPECT_EQ(CodeOf([&] { workflowcat::Insert(Conn(), CWorkflowCat(CString(blank)), 0); }),
                  kErrWorkflowCatNameEmpty);
        EXPECT_EQ(CodeOf([&] { Insert(u"Buy", blank); }), kErrWorkflowNameEmpty);
        // Here the category is the blank part, and the error code tells the two apart.
        EXPECT_EQ(CodeOf([&] { Insert(blank, u"Order"); }), kErrWorkflowCatNameEmpty);
    }
    EXPECT_EQ(Count("SELECT COUNT(*) FROM SYS_BPS_WFS"), workflows);
    EXPECT_EQ(Count("SELECT COUNT(*) FROM SYS_BPS_WFCATS"), categories);
    workflowcat::Insert(Conn(), CWorkflowCat(CString(u"Shop")), 0);
    const CWorkflow wf = Insert(u"Shop", u"Order");
    // Only the name is new and the category stays Shop, so the error is the one for the workflow's
    // name.
    EXPECT_EQ(CodeOf([&] { workflow::Rename(Conn(), wf, CString(u" "), 0); }),
              kErrWorkflowNameEmpty);
    EXPECT_EQ(CodeOf([&] {
                  workflowcat::Rename(Conn(), CWorkflowCat(CString(u"Shop")), CString(u""), 0);
              }),
              kErrWorkflowCatNameEmpty);
    EXPECT_EQ(Count("SELECT COUNT(*) FROM SYS_BPS_WFS WHERE WF_Cat=N'Shop' AND WF_Name=N'Order'"),
              1);
}

TEST_P(WorkflowTest, InsertStartsCleanAndUpdateReplacesThePermissions) {
    // Rows left under the name by an earlier workflow are gone after the insert.
    SaveGraph(CWorkflow(Insert(u"Buy", u"Order")));
    // DeleteRow takes the workflow row alone and so leaves the five graph rows behind, as the next
    // insert is meant to find them.
    workflow::DeleteRow(Conn(), workflow::Open(0, Conn(), CString(u"Buy"), CString(u"Order")));
    Reload();
    CUserElements given;
    given.Add(Element(0, u"carol", 0x7));
    CWorkflow wf = Insert(u"Buy", u"Order", given);
    // Only carol's permission is left: the five old rows went, and the new permission was stored
    // after that clearing.
    EXPECT_EQ(Rows("Buy", "Order"), 1);
    EXPECT_FALSE(wf.WF_Created.m_dt == 0.0);

    CWorkflow opened = workflow::Open(0, Conn(), CString(u"Buy"), CString(u"Order"));
    EXPECT_EQ(opened.m_UserElements.GetSize(), 1);
    EXPECT_TRUE(opened.WF_Modifyed.m_dt == 0.0);  // null reads as zero
    opened.WF_Modifier = u"bob";
    // An empty list is not "leave as is": Update replaces the permissions, so carol loses hers.
    CUserElements none;
    workflow::Update(Conn(), opened, none);
    Reload();
    opened = workflow::Open(0, Conn(), CString(u"Buy"), CString(u"Order"));
    EXPECT_EQ(opened.WF_Modifier, CString(u"bob"));
    EXPECT_FALSE(opened.WF_Modifyed.m_dt == 0.0);
    EXPECT_EQ(opened.m_UserElements.GetSize(), 0);
    EXPECT_FALSE(workflow::CanStart(0, Conn(), tasks, opened, CString(u"carol")));
    // The pair is already stored as Buy\Order; other letter case does not make it a new one.
    EXPECT_EQ(CodeOf([&] { Insert(u"BUY", u"order"); }), kErrWorkflowInUse);
}

TEST_P(WorkflowTest, CopiesAndMovesCarryTheWholeWorkflow) {
    CUserElements permissions;
    permissions.Add(Element(0, u"carol", 0x7));
    CWorkflow source = Insert(u"Buy", u"Order", permissions);
    SaveGraph(source);
    // An adapter stored before passwords were sealed: its copy is sealed.
    Exec(
        "INSERT INTO SYS_BPS_NODES "
        "(NODE_WfCatName,NODE_WfName,NODE_NodeName,NODE_NodeType,NODE_SPM1,NODE_SPM2) "
        "VALUES ('Buy','Order','Load',10,'db','DSN=x;pwd=old')");
    // The node was written with plain SQL, not through the functions that report their writes to
    // the caches.
    Reload();
    CWorkflowCat sell(CString(u"Sell"));
    workflowcat::Insert(Conn(), sell, 0);
    Reload();

    CWorkflows list, created;
    list.Add(source);
    workflows::CopyTo(0, Conn(), Home(), list, CString(u"Sell"), 0, false, created);
    Reload();
    ASSERT_EQ(created.GetSize(), 1);
    EXPECT_EQ(created[0].WF_Cat, CString(u"Sell"));
    // The copy starts with category and name only, so no creator comes along.
    EXPECT_TRUE(created[0].WF_Creator.IsEmpty());
    // Seven rows on each side: the five of the graph, carol's permission and the added Load node.
    EXPECT_EQ(Rows("Sell", "Order"), Rows("Buy", "Order"));
    const CString sealed = Scalar(
        "SELECT NODE_SPM2 FROM SYS_BPS_NODES WHERE NODE_WfCatName='Sell' AND NODE_NodeName='Load'");
    EXPECT_EQ(sealed.Find(u"old"), -1);
    // The first 17 characters are "DSN=x;pwd=", ten of them, and "sealed1", seven; what follows is
    // not compared.
    EXPECT_EQ(sealed.Left(17), CString(u"DSN=x;pwd=sealed1"));
    // A second copy onto the taken name fails; moving into the own category too.
    EXPECT_EQ(CodeOf([&] {
                  workflows::CopyTo(0, Conn(), Home(), list, CString(u"sell"), 0, false, created);
              }),
              kErrWorkflowInUse);
    EXPECT_EQ(CodeOf([&] {
                  workflows::CopyTo(0, Conn(), Home(), list, CString(u"Buy"), 0, true, created);
              }),
              kErrWorkflowInUse);
    // The move into its own category failed at the insert, before the source would have been
    // deleted, so all seven rows remain.
    EXPECT_EQ(Rows("Buy", "Order"), 7);

    CWorkflows moved;
    // The copy in Sell becomes the source, so the original in Buy is not involved in the move.
    list[0] = workflow::Open(0, Conn(), CString(u"Sell"), CString(u"Order"));
    // This test adds no category Rent: CopyTo works from the target's name alone.
    workflows::CopyTo(0, Conn(), Home(), list, CString(u"Rent"), 0, true, moved);
    Reload();
    EXPECT_EQ(Rows("Sell", "Order"), 0);
    EXPECT_EQ(Rows("Rent", "Order"), 7);
    CWorkflows rent;
    // Looked up as RENT though stored as Rent, so the category is matched without regard to case.
    workflowcat::GetChildWorkflows(0, Conn(), CWorkflowCat(CString(u"RENT")), rent);
    ASSERT_EQ(rent.GetSize(), 1);
}

TEST_P(WorkflowTest, CategoriesCascadeOverTheirWorkflows) {
    for (const char16_t* name : {u"Sales", u"Purchase"})
        workflowcat::Insert(Conn(), CWorkflowCat(CString(name)), 0);
    SaveGraph(Insert(u"Sales", u"Order"));
    EXPECT_EQ(CodeOf([&] { workflowcat::Insert(Conn(), CWorkflowCat(CString(u"SALES")), 0); }),
              kErrWorkflowCatInUse);

    workflowcat::Rename(Conn(), CWorkflowCat(CString(u"Sales")), CString(u"SALES"),
                        0);  // nothing changes
    Reload();
    // The stored spelling is still Sales, which shows that the rename to SALES changed nothing.
    EXPECT_EQ(workflowcat::Open(0, Conn(), CString(u"sales")).WFCAT_Name, CString(u"Sales"));
    // Purchase exists, so the rename stops at the category row and the workflow rows of both
    // categories stay put.
    EXPECT_EQ(CodeOf([&] {
                  workflowcat::Rename(Conn(), CWorkflowCat(CString(u"Sales")), CString(u"purchase"),
                                      0);
              }),
              kErrWorkflowCatInUse);
    EXPECT_EQ(Rows("Sales", "Order"), 5);

    workflowcat::Rename(Conn(), CWorkflowCat(CString(u"Sales")), CString(u"Trade"), 0);
    Reload();
    // The full graph is found under the new category: node, action, link, receiver and filter.
    EXPECT_EQ(Rows("Trade", "Order"), 5);
    CWorkflowCats all;
    workflows::OpenCategories(0, Conn(), all);
    // By name Purchase would come first; Trade leads because it is the renamed Sales, which was
    // inserted before it.
    ASSERT_EQ(all.GetSize(), 2);
    EXPECT_EQ(all[0].WFCAT_Name, CString(u"Trade"));  // the order of insertion

    workflowcat::Delete(Conn(), CWorkflowCat(CString(u"Trade")));
    Reload();
    EXPECT_EQ(Rows("Trade", "Order"), 0);
    EXPECT_EQ(Count("SELECT * FROM SYS_BPS_WFS"), 0);
    // Rows left under a name go when a category of that name is made again.
    SaveGraph(CWorkflow(Insert(u"Trade", u"Again")));
    // Trade no longer has a category row, so this insert succeeds and then clears the workflow
    // stored under that name.
    workflowcat::Insert(Conn(), CWorkflowCat(CString(u"Trade")), 0);
    EXPECT_EQ(Rows("Trade", "Again"), 0);
}

// Runs every test of the fixture on both SQLite and PostgreSQL, so the SQL has to suit both.
INSTANTIATE_TEST_SUITE_P(Backends, WorkflowTest,
                         ::testing::Values(DbBackend::SQLite, DbBackend::PostgreSQL),
                         tessaron::testing::BackendTestName);

}  // namespace

}  // namespace tessaron::server
