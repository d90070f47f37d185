/*
 * Writes definition graphs and users into the database on both backends and checks what the caches
 * give back, together with two plain tests of link path text and CFlowPath that need no database.
 * The graph tests build nodes and links in memory with Node and Link and store them through Save.
 * Save ends with Reload, because the store writes only to the tables and reads only through the
 * caches. After that the tests ask the loading, HQ and receiver functions. A test that changes
 * rows with its own SQL has to call Reload itself before it reads.
 */
#include "server/definitions/FlowDefinition.h"

#include <gtest/gtest.h>

#include "server/definitions/DefinitionCaches.h"
#include "server/definitions/Workflow.h"
#include "server/definitions/testing/DefinitionsTestSupport.h"

namespace tessaron::server {

using tessaron::testing::CodeOf;
using tessaron::testing::RecordDiff;

namespace {

// What a stored element's flag word reads back as: the start bits of an element that depends on
// a task are cleared when the cache reads it.
LONG ReadBackFlag(const CBUserElement& e) {
    // The mask clears bit 0 and bit 16 and keeps the rest, so 0x00010003 reads back as 0x00000002.
    return e.IsIndependencyUE() ? e.UE_Flag : e.UE_Flag & ~static_cast<LONG>(0x00010001);
}

TEST(LinkPathText, WritesAndReadsTheMovesOfARoute) {
    struct Case {
        std::vector<std::pair<int, int>> points;
        const char16_t* text;
        BOOL written;
    };
    // Each pair is one move (x, y), of which at most one part may differ from zero. A move of (0,
    // 0) is written as x0, so no move is dropped from the text.
    const Case writes[] = {
        {{{120, 0}, {0, 80}, {0, 0}}, u"x120,y80,x0", TRUE},
        {{{-5, 0}, {0, -7}}, u"x-5,y-7", TRUE},
        {{}, u"", TRUE},
        {{{10, 0}, {5, 7}}, u"", FALSE},  // a diagonal move cannot be written
    };
    for (const Case& c : writes) {
        CDWordArray points;
        for (auto [x, y] : c.points) points.Add(LinkPathWord(x, y));
        // Starts with other content so that the two cases expecting an empty text prove that the
        // output is overwritten, on success with no points as well as on failure.
        CString text(u"old");
        EXPECT_EQ(FormatLinkPath(points, text), c.written);
        EXPECT_EQ(text, CString(c.text));
    }
    struct Read {
        const char16_t* text;
        BOOL ok;
        std::vector<std::pair<int, int>> points;
    };
    // Reading is looser than writing: a capital letter and empty pieces between commas are
    // accepted. An empty text fails, although an empty list is written as exactly that, so the two
    // functions are not inverse for an empty route.
    const Read reads[] = {
        {u"X5,,y-3", TRUE, {{5, 0}, {0, -3}}},
        {u"x1,z2,y3", FALSE, {{1, 0}}},  // stops at the bad piece, keeps what it read
        {u"", FALSE, {}},
        {u"y12,", TRUE, {{0, 12}}},
    };
    for (const Read& r : reads) {
        CDWordArray points;
        EXPECT_EQ(ParseLinkPath(CString(r.text), points), r.ok) << CString(r.text).ToUtf8();
        // Stops the test on a wrong count, because the loop below indexes r.points by the size of
        // the parsed list.
        ASSERT_EQ(points.GetSize(), static_cast<int>(r.points.size()));
        for (int i = 0; i < points.GetSize(); ++i) {
            EXPECT_EQ(LinkPathDX(points[i]), r.points[i].first);
            EXPECT_EQ(LinkPathDY(points[i]), r.points[i].second);
        }
    }
}

// Runs once for each backend through its test parameter, and holds the helpers that build a graph
// from names alone.
class FlowDefinitionTest : public tessaron::testing::DefinitionsTest {
protected:
    CWorkflow Workflow(const char16_t* category, const char16_t* name) {
        CWorkflow wf;
        wf.WF_Cat = category;
        wf.WF_Name = name;
        return wf;
    }
    // Takes the lists by value because SaveFlowDefine wants modifiable ones. The caller's lists
    // stay as they were, and temporaries such as CNodes() can be passed.
    void Save(const CWorkflow& wf, CNodes nodes, CLinks links) {
        workflow::SaveFlowDefine(Conn(), wf, nodes, links);
        Reload();
    }
    static CNode Node(const char16_t* name, LONG type,
                      std::initializer_list<const char16_t*> actions) {
        CNode n;
        n.NODE_NodeName = name;
        n.NODE_NodeType = type;
        for (const char16_t* a : actions) {
            CAction action;
            action.ACT_ActionName = a;
            n.m_Actions.Add(action);
        }
        return n;
    }
    static CLink Link(const char16_t* from, const char16_t* action, const char16_t* to,
                      LONG order = 0) {
        CLink l;
        l.LINK_FromNodeName = from;
        l.LINK_FromActionName = action;
        l.LINK_ToNodeName = to;
        l.LINK_Order = order;
        return l;
    }
    // Fills only the action's four key fields, so the answer has to come from the saved graph and
    // not from the record handed in.
    BOOL IsHQ(const CWorkflow& wf, const char16_t* node, const char16_t* action) {
        CAction a;
        a.ACT_WfCatName = wf.WF_Cat;
        a.ACT_WfName = wf.WF_Name;
        a.ACT_NodeName = node;
        a.ACT_ActionName = action;
        return action::IsHQAction(0, Conn(), a);
    }
};

TEST_P(FlowDefinitionTest, TheFixtureGraphComesBackAsItWasSaved) {
    const auto fixture = fixtures::EveryNodeType();
    CNodes nodes;
    CLinks links;
    tessaron::testing::ServerGraph(fixture, nodes, links);
    // Saved under another workflow's key: every row takes the saving workflow's key.
    const CWorkflow wf = Workflow(u"Copies", u"Saved here");
    Save(wf, nodes, links);
    // The rows must not appear under the key the fixture's own nodes carry.
    EXPECT_EQ(Count("SELECT * FROM SYS_BPS_NODES WHERE NODE_WfCatName='Fixtures'"), 0);

    CWorkflow loaded = wf;
    workflow::LoadFullFlowDefine(0, Conn(), loaded);
    ASSERT_EQ(loaded.m_Nodes.GetSize(), nodes.GetSize());
    ASSERT_EQ(loaded.m_Links.GetSize(), links.GetSize());
    // Nodes are looked up by name, so their order in the loaded list is not tested. The expected
    // node takes the saving workflow's key first, since otherwise the record comparison would
    // report those two columns as different.
    for (CNode& expected : nodes) {
        expected.NODE_WfCatName = wf.WF_Cat;
        expected.NODE_WfName = wf.WF_Name;
        const int i = node::Find(loaded.m_Nodes, expected.NODE_NodeName);
        ASSERT_GE(i, 0) << expected.NODE_NodeName.ToUtf8();
        const CNode& got = loaded.m_Nodes[i];
        EXPECT_EQ(RecordDiff(static_cast<const CBNode&>(expected), static_cast<const CBNode&>(got)),
                  "")
            << expected.NODE_NodeName.ToUtf8();
        ASSERT_EQ(got.m_Actions.GetSize(), expected.m_Actions.GetSize());
        // Compared by index, so this also checks that the actions keep their stored order.
        for (int a = 0; a < got.m_Actions.GetSize(); ++a) {
            EXPECT_EQ(got.m_Actions[a].ACT_ActionName, expected.m_Actions[a].ACT_ActionName);
            EXPECT_EQ(got.m_Actions[a].ACT_GotoEndAsReject,
                      expected.m_Actions[a].ACT_GotoEndAsReject);
            EXPECT_EQ(got.m_Actions[a].ACT_Auth, expected.m_Actions[a].ACT_Auth);
            EXPECT_EQ(got.m_Actions[a].ACT_Memo, expected.m_Actions[a].ACT_Memo);
        }
        for (auto [want, have] : {std::pair{&expected.m_Receptors, &got.m_Receptors},
                                  std::pair{&expected.m_MailTo, &got.m_MailTo},
                                  std::pair{&expected.m_MailCc, &got.m_MailCc},
                                  std::pair{&expected.m_MailBcc, &got.m_MailBcc}}) {
            ASSERT_EQ(have->GetSize(), want->GetSize()) << expected.NODE_NodeName.ToUtf8();
            for (int e = 0; e < have->GetSize(); ++e) {
                EXPECT_TRUE((*have)[e] == (*want)[e]);
                EXPECT_EQ((*have)[e].UE_Flag, ReadBackFlag((*want)[e]));
            }
        }
    }
    for (const CLink& expected : links) {
        bool found = false;
        for (const CLink& got : loaded.m_Links) {
            // The keys are compared before the workflow names are replaced, so this match relies
            // on GetKey leaving the workflow out.
            if (got.GetKey() != expected.GetKey()) continue;
            found = true;
            // Copying into the base record leaves the initiator filter behind; it is compared
            // element by element further down.
            CBLink want = expected;
            want.LINK_WfCatName = wf.WF_Cat;
            want.LINK_WfName = wf.WF_Name;
            EXPECT_EQ(RecordDiff(want, static_cast<const CBLink&>(got)), "")
                << got.GetKey().ToUtf8();
            ASSERT_EQ(got.m_InitiatorFilter.GetSize(), expected.m_InitiatorFilter.GetSize());
            for (int e = 0; e < got.m_InitiatorFilter.GetSize(); ++e) {
                EXPECT_EQ(got.m_InitiatorFilter[e].UE_Flag,
                          ReadBackFlag(expected.m_InitiatorFilter[e]));
            }
        }
        EXPECT_TRUE(found) << expected.GetKey().ToUtf8();
    }
    // The links of one action come in their order.
    CLinks fromReview;
    for (const CLink& l : loaded.m_Links) {
        if (l.LINK_FromNodeName == u"Review" && l.LINK_FromActionName == u"Approve")
            fromReview.Add(l);
    }
    ASSERT_EQ(fromReview.GetSize(), 2);
    EXPECT_EQ(fromReview[0].LINK_ToNodeName, CString(u"Notify"));
    // Width and height are what the table keeps.
    EXPECT_EQ(Scalar("SELECT NODE_cx FROM SYS_BPS_NODES WHERE NODE_NodeName='Start'"),
              CString(u"100"));
}

TEST_P(FlowDefinitionTest, SavingReplacesTheWholeGraphButNotTheWorkflow) {
    const CWorkflow wf = Workflow(u"Buy", u"Order");
    CWorkflow row = wf;
    CUserElements none;
    // Stores the workflow's own row, so that the count of 1 at the end shows that saving an empty
    // graph leaves that row alone.
    workflow::Insert(Conn(), row, none, 0);
    // Actions stored in the order B, A come back in that order.
    CNodes nodes;
    nodes.Add(Node(u"Start", 1, {u"B", u"A"}));
    // Save works on copies, so the node used for the lookup below needs its workflow key set here.
    nodes[0].NODE_WfCatName = wf.WF_Cat;
    nodes[0].NODE_WfName = wf.WF_Name;
    CLinks links;
    links.Add(Link(u"Start", u"B", u"Start"));
    // One default element is enough to produce a filter row in the user-element table.
    links[0].m_InitiatorFilter.Add(CUserElement());
    Save(wf, nodes, links);
    CActions actions;
    CMemActions(0, Conn(), FALSE).GetActionsOfNode(actions, nodes[0]);
    ASSERT_EQ(actions.GetSize(), 2);
    EXPECT_EQ(actions[0].ACT_ActionName, CString(u"B"));
    // A link's initiator filter is stored under "from node\action\to node".
    EXPECT_EQ(Scalar("SELECT UE_CatSPM3 FROM SYS_BPS_USERELEMENTS WHERE "
                     "UE_Cat='LinkInitiatorFilter'"),
              CString(u"Start\\B\\Start"));

    // Empty lists make the save delete the old graph and insert nothing. The filter row lives in
    // another table and has to go too.
    Save(wf, CNodes(), CLinks());
    for (const char* table : {"SYS_BPS_NODES", "SYS_BPS_ACTIONS", "SYS_BPS_LINKS"}) {
        EXPECT_EQ(Count(std::string("SELECT * FROM ") + table), 0) << table;
    }
    EXPECT_EQ(Count("SELECT * FROM SYS_BPS_USERELEMENTS WHERE UE_Cat='LinkInitiatorFilter'"), 0);
    EXPECT_EQ(Count("SELECT * FROM SYS_BPS_WFS"), 1);
}

TEST_P(FlowDefinitionTest, TheHQQuestionWalksAutomaticNodesOnly) {
    const CWorkflow wf = Workflow(u"Q", u"HQ");
    CNodes nodes;
    nodes.Add(Node(u"Start", 1, {u"Go", u"Other", u"Quit", u"Loop"}));
    nodes.Add(Node(u"And", 4, {u"Next"}));
    nodes.Add(Node(u"Vote", 9, {u"Yes"}));
    nodes.Add(Node(u"Work", 2, {u"Done"}));
    nodes.Add(Node(u"End", 8, {}));
    nodes.Add(Node(u"Or1", 5, {u"Next"}));
    nodes.Add(Node(u"Or2", 5, {u"Next"}));
    // Index 2 is "Quit" in the list above; adding an action before it would mark the wrong one.
    nodes[0].m_Actions[2].ACT_GotoEndAsReject = 1;
    CLinks links;
    links.Add(Link(u"Start", u"Go", u"And", 0));  // the and node leads to the vote first
    links.Add(Link(u"Start", u"Go", u"Work", 1));
    links.Add(Link(u"And", u"Next", u"Vote"));
    links.Add(Link(u"Start", u"Other", u"Work", 0));  // a person's step first decides
    links.Add(Link(u"Start", u"Other", u"And", 1));
    links.Add(Link(u"Start", u"Loop", u"Or1"));
    links.Add(Link(u"Or1", u"Next", u"Or2"));
    links.Add(Link(u"Or2", u"Next", u"Or1"));
    Save(wf, nodes, links);
    EXPECT_TRUE(IsHQ(wf, u"Start", u"Go"));
    EXPECT_FALSE(IsHQ(wf, u"Start", u"Other"));
    EXPECT_FALSE(IsHQ(wf, u"Start", u"Quit"));  // to the end, which has no actions
    // Or1 and Or2 lead to each other and never reach a person or a vote. The walk has to end with
    // an error instead of running on for ever.
    EXPECT_EQ(CodeOf([&] { IsHQ(wf, u"Start", u"Loop"); }), kErrRoutingTooLong);
    // A workflow that was never stored answers FALSE and does not throw.
    EXPECT_FALSE(IsHQ(Workflow(u"No", u"Such"), u"Start", u"Go"));
}

TEST_P(FlowDefinitionTest, ReceiversFollowThePolicyAndTheAgents) {
    // dave is out with the agent erin; carol and bob are present.
    Exec("UPDATE SYS_BPS_USERS SET USER_IsOut=1 WHERE USER_Account IN ('erin','frank')");
    // Gives frank an agent who is present, while erin stays out with none. The cases below need
    // both kinds of absence.
    Exec("UPDATE SYS_BPS_USERS SET USER_Agent='bob' WHERE USER_Account='frank'");
    Reload();
    struct Case {
        LONG policy;
        LONG flag;
        std::vector<const char16_t*> receivers;
        std::string chosen;
    };
    // The flags 0x7E and 0x7A differ only in the bit of value 4, which decides whether a step is
    // forwarded when all receivers are out. With erin and frank both out, 0x7E gives frank's agent
    // bob, and 0x7A gives the first receiver, erin. Policy 3 names carol once although she is
    // listed twice, and an unknown account gives an empty list without an error.
    const Case cases[] = {
        {1, 0x7E, {u"carol", u"bob"}, "carol"},
        {1, 0x7E, {u"frank", u"bob"}, "bob"},  // out, his agent takes it
        {1, 0x7E, {u"erin"}, "erin"},          // out without an agent: himself
        {2, 0x7E, {u"erin", u"carol", u"bob"}, "carol"},
        {2, 0x7E, {u"erin", u"frank"}, "bob"},   // all out, forwarded to the first agent
        {2, 0x7A, {u"erin", u"frank"}, "erin"},  // ... unless forwarding is off
        {3, 0x7E, {u"carol", u"bob", u"carol"}, "carol,bob"},
        {1, 0x7E, {u"nobody"}, ""},
    };
    for (const Case& c : cases) {
        CNode n;
        n.NODE_RecpPolicy = c.policy;
        n.NODE_Flag = c.flag;
        for (const char16_t* account : c.receivers) {
            CUserElement e;
            e.UE_UserType = 0;
            e.UE_RelType = 0;
            e.UE_SPM1 = account;
            n.m_Receptors.Add(e);
        }
        CUsers users;
        node::ChooseReceptors(0, Conn(), tasks, n, CUser(), CBTask(), users);
        std::string got;
        // Joins the accounts in the order returned, so the comparison checks order and duplicates
        // as well as membership.
        for (const CUser& u : users) got += (got.empty() ? "" : ",") + u.USER_Account.ToUtf8();
        EXPECT_EQ(got, c.chosen) << "policy " << c.policy;
    }
}

TEST(FlowPath, InsertingBeyondTheEndFillsTheGap) {
    CFlowPath path;
    CNode a, b, c;
    a.NODE_NodeName = u"A";
    b.NODE_NodeName = u"B";
    c.NODE_NodeName = u"C";
    path.Append(a, CLink());
    path.Append(b, CLink());
    // The path has two entries, so positions 2, 3 and 4 are filled with empty ones and c lands at
    // 5, which makes six in both lists.
    path.InsertAt(5, c, CLink());
    ASSERT_EQ(path.m_Nodes.GetSize(), 6);
    ASSERT_EQ(path.m_Links.GetSize(), 6);
    EXPECT_TRUE(path.m_Nodes[3].NODE_NodeName.IsEmpty());
    EXPECT_EQ(path.FindNode(c), 5);
    path.InsertAt(0, c, CLink());
    // c now stands at 0 and at 6, and FindNode gives the first match. The insertion at the front
    // moved A from 0 to 1.
    EXPECT_EQ(path.FindNode(c), 0);
    EXPECT_EQ(path.m_Nodes[1].NODE_NodeName, CString(u"A"));
}

// Runs each TEST_P above once on SQLite and once on PostgreSQL; the plain TEST cases run once.
INSTANTIATE_TEST_SUITE_P(Backends, FlowDefinitionTest,
                         ::testing::Values(DbBackend::SQLite, DbBackend::PostgreSQL),
                         tessaron::testing::BackendTestName);

}  // namespace

}  // namespace tessaron::server
