/*
 * Checks the definition accessors against a test database, first with nothing inserted and then
 * with a few rows for two workflows that share a name. Each accessor is a temporary on worker slot
 * 0, so its constructor has loaded the table before the lookup in the same expression runs. The
 * rows go in ahead of the accessors that read them, and the expected values show load order,
 * column decoding and whether a list is replaced or extended.
 */
#include "server/definitions/DefinitionCaches.h"

#include <gtest/gtest.h>

#include "server/directory/testing/DirectoryFixture.h"

namespace tessaron::server {

using tessaron::testing::DirectoryDatabase;

namespace {

class DefinitionCacheTest : public ::testing::Test {
protected:
    // GoogleTest builds a new fixture object for each test, so the tests do not share this member.
    DirectoryDatabase db;
};

TEST_F(DefinitionCacheTest, EmptyDefinitionTablesGiveEmptyResults) {
    EXPECT_EQ(CMemFormPublish(0, db.Conn(), FALSE).GetActiveVersion(CString(u"Order")).Version, -1);
}

TEST_F(DefinitionCacheTest, DefinitionLookupsKeepOrderStopEarlyAndReplace) {
    db.Exec(CString(
        u"INSERT INTO SYS_BPS_NODES "
        u"(NODE_WfCatName,NODE_WfName,NODE_NodeName,NODE_NodeType,NODE_x,NODE_y,NODE_cx,"
        u"NODE_cy,NODE_ENN_From,NODE_EP_Hours) VALUES "
        u"(N'Buy',N'Order',N'Start',1,10,20,30,40,N'2.57',N'Days'),(N'Buy',N'Order',N'Check',2,0,0,"
        u"0,0,NULL,NULL),"
        u"(N'Buy',N'Order',N'Start2',1,0,0,0,0,NULL,NULL),(N'Sell',N'Order',N'S',1,0,0,0,0,NULL,"
        u"NULL);\n"
        u"INSERT INTO SYS_BPS_ACTIONS "
        u"(ACT_WfCatName,ACT_WfName,ACT_NodeName,ACT_ActionName,ACT_Memo,ACT_Order) VALUES "
        u"(N'Buy',N'Order',N'Start',N'Post',1,2),(N'Buy',N'Order',N'Start',N'Save',0,1),"
        u"(N'Buy',N'Order',N'Check',N'OK',0,0);\n"
        u"INSERT INTO SYS_BPS_LINKS "
        u"(LINK_WfCatName,LINK_WfName,LINK_FromNodeName,LINK_FromActionName,LINK_ToNodeName,"
        u"LINK_AutoPath,LINK_Path,LINK_Order) VALUES "
        u"(N'Buy',N'Order',N'Start',N'Post',N'Check',0,N'x-40,y35',0),(N'Sell',N'Order',N'S',N'a',"
        u"N'b',1,NULL,0);\n"
        u"INSERT INTO SYS_BPS_SCHEMAS (SCHEMA_Name,SCHEMA_Cycle,SCHEMA_LPM1) VALUES "
        u"(N'Nightly',N'weekly',3);\n"
        u"INSERT INTO SYS_BPS_FORMPUBLISH (PUBLISH_Form,PUBLISH_ActiveVer) VALUES (N'Invoice',4)"));
    Connection& c = db.Conn();
    CWorkflow wf;
    // The case differs from the stored Buy and Order, so the lookups below pass only if keys match
    // without regard to it.
    wf.WF_Cat = u"buy";
    wf.WF_Name = u"ORDER";

    CNodes nodes;
    // This entry must be gone afterwards: the size expected below is 3, not 4.
    nodes.Add(CNode());
    CMemNodes(0, c, FALSE).GetNodesOfWorkflow(nodes, wf);
    // A workflow's nodes come by name.
    ASSERT_EQ(nodes.GetSize(), 3);
    EXPECT_EQ(nodes[0].NODE_NodeName, CString(u"Check"));
    const CNode& start = nodes[1];
    // Stored as corner and size: 10 + 30 = 40 and 20 + 40 = 60 give the far edges.
    EXPECT_EQ(start.NODE_Rect, CRect(10, 20, 40, 60));
    // The stored text is 2.57; the hours are cut to one decimal, since rounding would give 2.6.
    EXPECT_EQ(start.NODE_ENN_FromHours, 2.5);
    // Days is not a number, so it is taken as a field name.
    EXPECT_EQ(start.NODE_EP_HoursMode, 1);
    EXPECT_EQ(start.NODE_EP_HoursField, CString(u"Days"));
    // Start2 has the same node type, but Start sorts first.
    EXPECT_EQ(CMemNodes(0, c, FALSE).GetStartNode(wf).NODE_NodeName, start.NODE_NodeName);
    // S exists only in the Sell workflow of the same name.
    EXPECT_FALSE(CMemNodes(0, c, FALSE).GetNode(wf, CString(u"S")).IsValid());

    CActions actions;
    actions.Add(CAction());
    CMemActions(0, c, FALSE).GetActionsOfNode(actions, start);
    ASSERT_EQ(actions.GetSize(), 3);  // appended after the one already there
    // Save has order 1 and Post 2, although Post was inserted first.
    EXPECT_EQ(actions[1].ACT_ActionName, CString(u"Save"));
    EXPECT_EQ(actions[2].ACT_Memo, 1);

    CLinks links;
    CMemLinks(0, c, FALSE).GetLinksOfWorkflow(links, wf);
    ASSERT_EQ(links.GetSize(), 1);
    // The key joins source node, action and target node with backslashes.
    EXPECT_EQ(links[0].GetKey(), CString(u"Start\\Post\\Check"));
    ASSERT_EQ(links[0].LINK_Path.GetSize(), 2);
    EXPECT_EQ(LinkPathDX(links[0].LINK_Path[0]), -40);
    EXPECT_EQ(LinkPathDY(links[0].LINK_Path[1]), 35);

    const CSchema nightly = CMemSchemas(0, c, FALSE).FindByName(CString(u"NIGHTLY"));
    // Weekly is the second cycle name, and the stored lower case still matches.
    EXPECT_EQ(nightly.SCHEMA_Cycle, 2);
    EXPECT_EQ(nightly.SCHEMA_LPM1, 3);
    EXPECT_EQ(CMemFormPublish(0, c, FALSE).GetActiveVersion(CString(u"invoice")).Version, 4);
}

}  // namespace

}  // namespace tessaron::server
