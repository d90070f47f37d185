// The definition objects against a scripted loopback server: what the graph requests send, how
// a reply's counts are read (never past its last block), and the local look-ups of tables, form
// fields and forms.
#include <gtest/gtest.h>

#include "foundation/client/BPConnection.h"
#include "foundation/client/Exchange.h"
#include "foundation/client/Form.h"
#include "foundation/client/Table.h"
#include "foundation/client/Workflow.h"
#include "foundation/client/testing/ScriptedClientTest.h"
#include "foundation/client/testing/ScriptedServer.h"

using namespace tessaron::client;
using namespace tessaron::protocol;

namespace {

using tessaron::kErrShortReply;
using tessaron::testing::Reply;
using tessaron::testing::ReplyWith;
using tessaron::testing::ScriptedServer;

// Packs the numbers as integer fields into a block of its own, the form in which a graph message
// announces how many records follow.
CBlock Counts(std::initializer_list<LONG> counts) {
    CBlock block;
    for (LONG c : counts) block.m_Fields.Add(CField(c));
    return block;
}

// The 2 and the rectangle are fixed because no assertion reads them; the tests tell nodes apart by
// name.
CNode Node(const char16_t* name) {
    return CNode(2, CString(name), CRect(1, 2, 3, 4));
}

// Scripts the server's side: a login gets a user record, a graph load gets m_graph, and any other
// request, saving included, gets a plain true reply.
class GraphTest : public tessaron::testing::ScriptedClientTest {
protected:
    GraphTest() : ScriptedClientTest(u"alice") {}
    std::optional<CPackage> Answer(const CPackage& request) override {
        if (request.m_nCode == kLogin) return ReplyWith(kReplyTrue, CBUser());
        if (request.m_nCode == request::kWorkflowLoadFlowDefine) return m_graph;
        return Reply(kReplyTrue);
    }
    // Returned by copy for each load request, so a test can replace it between two loads on the
    // same connection.
    CPackage m_graph{reply::kFlowDefine};
};

TEST_F(GraphTest, SavingSendsEveryListBehindItsCounts) {
    CWorkflow wf(CString(u"Cat"), CString(u"Flow"));
    EXPECT_EQ(wf.WF_Cat, CString(u"Cat"));
    wf.SaveFlowDefine(m_connection, CNodes(), CLinks());
    CPackage sent = m_server.Requests().back();
    ASSERT_EQ(sent.m_Blocks.GetSize(), 3);  // parameters, workflow, counts [0, 0]
    EXPECT_EQ(sent.m_Blocks[1].m_nType, 0x300C02);
    EXPECT_EQ(sent.m_Blocks[2].m_nType, 0);

    CNodes nodes;
    nodes.Add(Node(u"A"));
    // The arguments 1, 0, 1 come out in the record as 1, 1, 0, so the constructor's order differs
    // from the record's. The checks on fields 4 to 6 below pin this down.
    nodes[0].m_Actions.Add(CAction(CString(u"Go"), 1, 0, 1));
    nodes[0].m_MailCc.Add(CUserElement());
    CLinks links;
    // Node A is named twice, so one node with one action is enough to build a link.
    links.Add(CLink(CString(u"A"), CString(u"Go"), CString(u"A")));
    links[0].m_InitiatorFilter.Add(CUserElement());
    wf.SaveFlowDefine(m_connection, nodes, links);
    sent = m_server.Requests().back();
    std::vector<LONG> types;
    for (const CBlock& b : sent.m_Blocks) types.push_back(b.m_nType);
    // In order: parameters, workflow, graph counts, node, the node's counts, its action, its Cc
    // user, link, the link's count, its initiator user. A count block stands ahead of the records
    // it announces.
    EXPECT_EQ(types, (std::vector<LONG>{CBlock::kParamType, 0x300C02, 0, 0x300C05, 0, 0x300C03,
                                        0x300301, 0x300C04, 0, 0x300301}));
    // Block 4 holds node A's own counts; its first field announces the one action that follows in
    // block 5.
    EXPECT_EQ(sent.m_Blocks[4].m_Fields.GetAt(0).GetInt(), 1);
    EXPECT_EQ(sent.m_Blocks[4].m_Fields.GetAt(3).GetInt(), 1);  // Cc
    // The action's record keeps GotoEndAsReject, Auth, Memo in that order.
    EXPECT_EQ(sent.m_Blocks[5].m_Fields.GetAt(4).GetInt(), 1);
    EXPECT_EQ(sent.m_Blocks[5].m_Fields.GetAt(5).GetInt(), 1);
    EXPECT_EQ(sent.m_Blocks[5].m_Fields.GetAt(6).GetInt(), 0);
}

TEST_F(GraphTest, LoadingReadsTheCountsAndNothingBeyondTheReply) {
    // One node and one link. The node brings five counts of its own, of which the first is for
    // actions, and the link brings one.
    m_graph.m_Blocks.Add(Counts({1, 1}));
    m_graph.m_Blocks.AddBPItem(Node(u"A"));
    m_graph.m_Blocks.Add(Counts({1, 0, 0, 0, 0}));
    m_graph.m_Blocks.AddBPItem(CAction(CString(u"Go"), 0, 0, 0));
    m_graph.m_Blocks.AddBPItem(CLink(CString(u"A"), CString(u"Go"), CString(u"A")));
    m_graph.m_Blocks.Add(Counts({-1}));  // -1: every block that remains
    m_graph.m_Blocks.AddBPItem(CUserElement());
    m_graph.m_Blocks.AddBPItem(CUserElement());

    CWorkflow wf(CString(u"Cat"), CString(u"Flow"));
    CNodes nodes;
    // The list starts longer than the reply's, so loading has to shrink it as well as overwrite
    // it.
    nodes.Add(Node(u"old1"));
    nodes.Add(Node(u"old2"));  // surplus: destroyed
    CLinks links;
    wf.LoadFlowDefine(m_connection, &nodes, &links);
    ASSERT_EQ(nodes.GetSize(), 1);
    EXPECT_EQ(nodes[0].NODE_NodeName, CString(u"A"));
    ASSERT_EQ(nodes[0].m_Actions.GetSize(), 1);
    ASSERT_EQ(links.GetSize(), 1);
    // The -1 stands in block 5 of a reply of eight blocks, so the filter takes blocks 6 and 7.
    EXPECT_EQ(links[0].m_InitiatorFilter.GetSize(), 2);

    // A reply that announces more than it holds fails and leaves the lists alone.
    m_graph = CPackage(reply::kFlowDefine);
    // Two nodes are announced, but after B come just its counts, which promise five actions that
    // never arrive.
    m_graph.m_Blocks.Add(Counts({2, 0}));
    m_graph.m_Blocks.AddBPItem(Node(u"B"));
    m_graph.m_Blocks.Add(Counts({5, 0, 0, 0, 0}));
    try {
        wf.LoadFlowDefine(m_connection, &nodes, &links);
        ADD_FAILURE() << "a short reply was read";
    } catch (const CBPException& e) {
        EXPECT_EQ(e.GetErrCode(), kErrShortReply);
    }
    // Still A, although B's block had arrived intact: a load that fails midway must not show in
    // the caller's lists.
    EXPECT_EQ(nodes[0].NODE_NodeName, CString(u"A"));
    EXPECT_EQ(links.GetSize(), 1);

    // Zero counts are a valid reply, not a short one, and they empty both lists.
    m_graph = CPackage(reply::kFlowDefine);
    m_graph.m_Blocks.Add(Counts({0, 0}));
    wf.LoadFlowDefine(m_connection, &nodes, &links);
    EXPECT_EQ(nodes.GetSize(), 0);
    EXPECT_EQ(links.GetSize(), 0);
}

TEST(FormLookups, TablesFieldsAndFileNames) {
    struct Case {
        const char16_t* line;
        const char* names;
    };
    // Empty names are dropped, and so are repeats that differ just in case, with the first
    // spelling kept: "a;b;a;;A" leaves a and b.
    const Case cases[] = {
        {u"a;b;a;;A", "a,b"},  {u"", ""}, {u"a,b;c", "a,b,c"}, {u"a;b,c", "a,b,c"},
        {u"A;b,C;a", "A,b,C"},
    };
    for (const Case& c : cases) EXPECT_EQ(CTables(CString(c.line)).ToString().ToUtf8(), c.names);
    // ToString joins with commas, so its text cannot show whether "a,b" was split; the size can.
    EXPECT_EQ(CTables(CString(u"a,b;c")).GetSize(), 2);  // "a,b" is one name before the last ";"

    CFormFields fields;
    // T.x lands at indexes 0 and 2 and T.y at 1 and 3, which makes two rows of table T.
    for (const char16_t* name : {u"T.x", u"T.y", u"T.x", u"T.y", u"U.z"})
        fields.Add(CFormField(CString(name)));
    EXPECT_EQ(fields.GetRows(CString(u"T")), 2);
    EXPECT_EQ(fields.GetRows(CString(u"V")), 0);
    // The second argument numbers the occurrences from 0, so 1 passes over index 0 and finds index
    // 2. Asking for a third T.x gives -1.
    EXPECT_EQ(fields.Find(CString(u"t.x"), 1), 2);
    EXPECT_EQ(fields.Find(CString(u"T.x"), 2), -1);
    CTables tables;
    fields.GetTables(&tables);
    EXPECT_EQ(tables.ToString(), CString(u"T,U"));
    EXPECT_EQ(CFormField(CString(u"T.n"), 42).Text, CString(u"42"));
    EXPECT_EQ(CFormField(CString(u"T.d"), COleDateTime(2026, 5, 15, 9, 0, 0), 0).Text,
              CString(u"2026-05-15"));

    const CColumn full(CString(u"Orders.Amount")), bare(CString(u"Amount"));
    EXPECT_EQ(full.TableName, CString(u"Orders"));
    EXPECT_EQ(full.ColumnName, CString(u"Amount"));
    EXPECT_TRUE(bare.TableName.IsEmpty());

    CFormCat leave(CString(u"Leave"));
    CVersion seven(7);
    CFormShape post(CString(u"post"));
    EXPECT_EQ(CForm(leave, seven, post).GetFileName(), CString(u"Leave__0007__post.asp"));
    // Without a shape there is no file name at all, rather than one with a gap.
    CForm noShape;
    noShape.Cat = u"Leave";
    noShape.Version = 7;
    EXPECT_TRUE(noShape.GetFileName().IsEmpty());
    CForms forms;
    // The constructor takes the file name apart again, the reverse of GetFileName, and Find then
    // matches both parts without regard to case.
    forms.Add(CForm(CString(u"Leave__0003__post.asp")));
    EXPECT_EQ(forms.Find(CString(u"LEAVE"), CString(u"Post")), 0);
    EXPECT_EQ(forms.Find(CString(u"Leave"), CString(u"other")), -1);
}

}  // namespace
