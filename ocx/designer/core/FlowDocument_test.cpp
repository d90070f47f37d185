/*
 * Exercises the document without a server: diagrams are drawn with helpers or built from records,
 * and a recording reporter stands in for the message boxes. The cases cover validation, naming,
 * deletion, link queries, deep copies, remapping after edited actions, and loading that fails. The
 * last test sends a fixture through BuildShapes and BuildDefinition and compares the packed
 * records. Several tests keep pointers to deleted links; these are used for address comparison
 * through IndexOf only.
 */
#include "ocx/designer/core/FlowDocument.h"

#include <gtest/gtest.h>

#include "foundation/records/BPException.h"
#include "ocx/designer/core/testing/FlowTesting.h"
#include "tests/testing/fixtures/FixtureGraph.h"

namespace daskin {
namespace {

using testing::AddLink;
using testing::AddNode;
using testing::RecordingReporter;

// Each row expects either silence or exactly one warning. The row with two start nodes puts
// another node between them, so the count cannot depend on neighbours.
TEST(FlowDocument, ValidateRefusesTwoStartsAndDuplicateNames) {
    struct Case {
        std::vector<std::pair<LONG, const char16_t*>> nodes;
        BOOL valid;
        const char* message;
    };
    // An empty diagram and one without a start node are both valid. In the last row two pairs
    // collide, and the warning names "x" because the scan goes by the first member of a pair, not
    // by the closest match.
    const Case kCases[] = {
        {{}, TRUE, ""},
        {{{2, u"a"}, {2, u"b"}}, TRUE, ""},
        {{{1, u"s"}, {2, u"b"}, {1, u"t"}},
         FALSE,
         "More than one start node was found; the workflow was not saved."},
        {{{2, u"Approve"}, {2, u"approve"}},
         FALSE,
         "More than one node is named \"Approve\"; the workflow was not saved."},
        {{{2, u"a"}, {2, u"b"}, {2, u"a"}},
         FALSE,
         "More than one node is named \"a\"; the workflow was not saved."},
        {{{2, u"x"}, {2, u"b"}, {2, u"b"}, {2, u"X"}},
         FALSE,
         "More than one node is named \"x\"; the workflow was not saved."},
    };
    for (const Case& c : kCases) {
        CFlowDocument doc;
        for (const auto& [type, name] : c.nodes) AddNode(doc, type, name, CRect(0, 0, 40, 30));
        RecordingReporter reporter;
        EXPECT_EQ(doc.Validate(reporter), c.valid) << c.message;
        if (!c.valid) {
            // Stops the test here if no warning came, as the next line reads the first entry.
            ASSERT_EQ(reporter.warnings.size(), 1u);
            EXPECT_EQ(reporter.warnings[0], c.message);
        } else {
            EXPECT_TRUE(reporter.warnings.empty());
        }
    }
}

TEST(FlowDocument, MakeUniqueNodeName) {
    struct Case {
        std::vector<const char16_t*> names;
        const char16_t* prefix;
        const char16_t* result;
    };
    // "Process" and "Proc" have no number after the prefix and read as 0, so numbering starts at
    // 1. "Proc 12" counts as 12 because leading space is skipped. In the row with "Proc-3" and
    // "Proc+4x" only the 4 counts, as reading stops at the x, which gives 5.
    const Case kCases[] = {
        {{}, u"Proc", u"Proc1"},
        {{u"Proc1", u"Proc7"}, u"Proc", u"Proc8"},
        {{u"Process"}, u"Proc", u"Proc1"},
        {{u"Proc"}, u"Proc", u"Proc1"},
        {{u"Proc 12"}, u"Proc", u"Proc13"},
        {{u"proc5"}, u"Proc", u"Proc1"},
        {{u"Proc-3", u"Proc+4x"}, u"Proc", u"Proc5"},
        {{u"Step1", u"Step2", u"Step3"}, u"Step", u"Step4"},
    };
    for (const Case& c : kCases) {
        CFlowDocument doc;
        for (const char16_t* name : c.names) AddNode(doc, 2, name, CRect(0, 0, 40, 30));
        EXPECT_EQ(doc.m_nodes.MakeUniqueNodeName(c.prefix), CString(c.result))
            << CString(c.result).ToUtf8();
    }
}

TEST(FlowDocument, DeletingANodeCascadesToItsLinks) {
    CFlowDocument doc;
    CFlowNode* a = AddNode(doc, 1, u"A", CRect(0, 0, 40, 30));
    CFlowNode* b = AddNode(doc, 2, u"B", CRect(100, 0, 140, 30));
    CFlowNode* c = AddNode(doc, 2, u"C", CRect(200, 0, 240, 30));
    AddLink(doc, a, 0, b);
    AddLink(doc, b, 0, c);
    CFlowLink* ac = AddLink(doc, a, 0, c);
    CRect area;
    // Four items go: node B, the listed link from A to C, and the two links that touch B. The
    // listed link has both ends on surviving nodes, so only the explicit request removes it.
    EXPECT_EQ(doc.DeleteItems({b}, {ac}, &area), 4);
    EXPECT_EQ(doc.m_nodes.GetCount(), 2);
    EXPECT_EQ(doc.m_links.GetCount(), 0);
    // The area covers the node with its ports and every deleted link.
    EXPECT_EQ(area.left, 48);
    EXPECT_EQ(area.right, 196);
    EXPECT_LE(area.top, -4);
    // Objects not in the document count nothing.
    CFlowNode stray(2, u"S", CRect());
    EXPECT_EQ(doc.DeleteItems({&stray}, {}, &area), 0);
    // A selected link goes even when its nodes stay.
    CFlowLink* again = AddLink(doc, a, 0, c);
    // Passing no area is allowed when the caller does not need to redraw.
    EXPECT_EQ(doc.DeleteItems({}, {again}, nullptr), 1);
    EXPECT_EQ(doc.m_nodes.GetCount(), 2);
}

// Three nodes in a ring with A and B selected give one link of each kind: A to B lies inside, B to
// C leaves and C to A enters.
TEST(FlowDocument, InnerBoundaryAndStubLinks) {
    CFlowDocument doc;
    CFlowNode* a = AddNode(doc, 2, u"A", CRect(0, 0, 40, 30));
    CFlowNode* b = AddNode(doc, 2, u"B", CRect(100, 0, 140, 30));
    CFlowNode* c = AddNode(doc, 2, u"C", CRect(200, 0, 240, 30));
    CFlowLink* ab = AddLink(doc, a, 0, b);
    CFlowLink* bc = AddLink(doc, b, 0, c);
    CFlowLink* ca = AddLink(doc, c, 0, a);
    CFlowLinkPtrs inner;
    doc.GetInnerLinks({a, b}, inner);
    EXPECT_EQ(inner, (CFlowLinkPtrs{ab}));
    CFlowLinkPtrs boundary;
    doc.GetBoundaryLinks({a, b}, boundary);
    EXPECT_EQ(boundary, (CFlowLinkPtrs{bc, ca}));
    CFlowLinkArray stubs;
    // A leftover entry, to show that the stub query empties its output first; otherwise three
    // links would be counted below.
    stubs.Add(*ab);
    doc.GetBoundaryLinkStubs({a, b}, stubs);
    ASSERT_EQ(stubs.GetCount(), 2);
    // B to C leaves the selection, so its source is detached. B is at position 1 of the list {a,
    // b}, which is the value kept in m_nDragNode.
    EXPECT_EQ(stubs.GetAt(0)->m_pSource, nullptr);
    EXPECT_EQ(stubs.GetAt(0)->m_pTarget, c);
    EXPECT_EQ(stubs.GetAt(0)->m_nDragNode, 1);
    EXPECT_EQ(stubs.GetAt(0)->m_pDocLink, bc);
    // C to A enters the selection, so here the target is detached, and A is at position 0.
    EXPECT_EQ(stubs.GetAt(1)->m_pTarget, nullptr);
    EXPECT_EQ(stubs.GetAt(1)->m_nDragNode, 0);
    EXPECT_EQ(stubs.GetAt(1)->m_pDocLink, ca);
    // Copies never carry the scratch members.
    const CFlowLink copy(*stubs.GetAt(0));
    EXPECT_EQ(copy.m_pDocLink, nullptr);
    EXPECT_EQ(copy.m_nDragNode, -1);
}

TEST(FlowDocument, AssignRepointsLinksToTheCopiedNodes) {
    CFlowDocument doc;
    CFlowNode* first = AddNode(doc, 2, u"A", CRect(0, 0, 40, 30));
    AddNode(doc, 2, u"B", CRect(100, 0, 140, 30));
    // Type 9 has a class of its own, which lets the test see that a copy keeps the class and not
    // just the data.
    CFlowNode* third = AddNode(doc, 9, u"C", CRect(200, 0, 240, 30));
    AddLink(doc, first, 0, third);
    CFlowDocument copy;
    // Has to disappear: Assign replaces the earlier shapes and does not add to them.
    AddNode(copy, 2, u"Old", CRect());
    copy.Assign(doc);
    ASSERT_EQ(copy.m_nodes.GetCount(), 3);
    ASSERT_EQ(copy.m_links.GetCount(), 1);
    // Compares addresses: the copied link must end at the copy's own nodes, or it would reach into
    // the other document and dangle once that is gone.
    EXPECT_EQ(copy.m_links.GetAt(0)->m_pSource, copy.m_nodes.GetAt(0));
    EXPECT_EQ(copy.m_links.GetAt(0)->m_pTarget, copy.m_nodes.GetAt(2));
    EXPECT_NE(copy.m_nodes.GetAt(2), third);
    EXPECT_NE(dynamic_cast<CFlowNodeHQ*>(copy.m_nodes.GetAt(2)), nullptr);
    // The copy is deep: changing it leaves the original alone.
    copy.m_nodes.GetAt(0)->SetName(u"Changed");
    EXPECT_EQ(first->GetName(), CString(u"A"));
}

TEST(FlowDocument, RemapNodeLinksFollowsEditedActions) {
    CFlowDocument doc;
    CFlowNode* a = AddNode(doc, 2, u"A", CRect(0, 0, 40, 30), {u"One", u"Two", u"Three"});
    CFlowNode* b = AddNode(doc, 2, u"B", CRect(100, 0, 140, 30));
    CFlowNode* c = AddNode(doc, 2, u"C", CRect(100, 100, 140, 130));
    CFlowLink* one = AddLink(doc, a, 0, b);
    CFlowLink* two = AddLink(doc, a, 1, c);
    CFlowLink* three = AddLink(doc, a, 2, b);
    // Leaves from B, so remapping A must not touch it. It is one of the two links expected to
    // remain.
    AddLink(doc, b, 0, c);
    // "One" removed, "Three" moved to the front, "Two" now rejects (no port).
    CActions actions;
    // The new actions are put on the node before the call, since RemapNodeLinks tests the mapped
    // positions against the node's current list.
    actions.Add(CAction(u"Three", 0, 0, 0));
    actions.Add(CAction(u"Two", 1, 0, 0));
    a->m_node.m_Actions = actions;
    // Indexed by the old position: One (0) is gone, Two (1) stays at 1, Three (2) moves to 0. Two
    // has a valid position and still loses its link, because its action now has no port.
    const int map[] = {-1, 1, 0};
    EXPECT_EQ(doc.RemapNodeLinks(a, map, 3), 2);
    // Both links are destroyed by now; IndexOf only compares their addresses.
    EXPECT_EQ(doc.m_links.IndexOf(one), -1);
    EXPECT_EQ(doc.m_links.IndexOf(two), -1);
    ASSERT_GE(doc.m_links.IndexOf(three), 0);
    EXPECT_EQ(three->m_nAction, 0);
    // The link's first point must follow to the port of its new action, not just the stored index.
    EXPECT_EQ(three->GetPoint(0), a->GetPort(0).GetTip());
}

TEST(FlowDocument, RemapKeepsTheTimeoutLinkWhileThePortStays) {
    CFlowDocument doc;
    CFlowNode* a = AddNode(doc, 2, u"A", CRect(0, 0, 40, 30), {u"One"});
    // These two values together with node type 2 give A a timeout port. It comes after the port of
    // the single action, so it is port 1.
    a->m_node.NODE_EP_Enable = 1;
    a->m_node.NODE_EP_ProcType = 3;
    CFlowNode* b = AddNode(doc, 2, u"B", CRect(100, 0, 140, 30));
    CFlowLink* timeout = AddLink(doc, a, 1, b);
    // Makes sure the link really is a timeout link, as the rest of the test would otherwise check
    // the ordinary path.
    ASSERT_EQ(timeout->m_nAction, kTimeoutAction);
    const int map[] = {0};
    EXPECT_EQ(doc.RemapNodeLinks(a, map, 1), 1);
    EXPECT_GE(doc.m_links.IndexOf(timeout), 0);
    // A map past the former actions' count removes the link.
    CFlowLink* one = AddLink(doc, a, 0, b);
    // With a count of 0 the action index 0 is already out of range and map is not read, so the
    // ordinary link goes. The timeout link does not use the map and is the one left.
    EXPECT_EQ(doc.RemapNodeLinks(a, map, 0), 1);
    EXPECT_EQ(doc.m_links.IndexOf(one), -1);
    // One changed condition takes the timeout port away, and the link goes even though the map
    // still covers the action.
    a->m_node.NODE_EP_ProcType = 1;
    EXPECT_EQ(doc.RemapNodeLinks(a, map, 1), 0);
}

TEST(FlowDocument, BuildShapesDropsWhatCannotBeAttached) {
    CNodes nodes;
    nodes.Add(tessaron::client::CNode(1, u"S", CRect(0, 0, 40, 30)));
    nodes.Add(tessaron::client::CNode(2, u"P", CRect(100, 0, 140, 30)));
    // No class exists for type 42, so this node gets no shape, and the third link below loses its
    // target with it.
    nodes.Add(tessaron::client::CNode(42, u"Odd", CRect(0, 0, 40, 30)));
    nodes[0].m_Actions.Add(CAction(u"Post", 0, 0, 0));
    CLinks links;
    links.Add(tessaron::client::CLink(u"S", u"Post", u"P"));
    // Both nodes exist, but S has no action of this name, so there is no port to attach to.
    links.Add(tessaron::client::CLink(u"S", u"Missing", u"P"));
    links.Add(tessaron::client::CLink(u"S", u"Post", u"Odd"));
    CFlowDocument doc;
    // Must be gone afterwards, since BuildShapes replaces what was drawn before.
    AddNode(doc, 2, u"Earlier", CRect());
    doc.BuildShapes(nodes, links);
    ASSERT_EQ(doc.m_nodes.GetCount(), 2);
    EXPECT_EQ(doc.m_nodes.FindByName(u"Earlier", 0), -1);
    ASSERT_EQ(doc.m_links.GetCount(), 1);
    CNodes savedNodes;
    CLinks savedLinks;
    // What was dropped on the way in does not come back on the way out: saving writes only what
    // has a shape.
    doc.BuildDefinition(&savedNodes, &savedLinks);
    ASSERT_EQ(savedNodes.GetSize(), 2);
    EXPECT_EQ(savedNodes[0].m_Actions.GetSize(), 1);
    ASSERT_EQ(savedLinks.GetSize(), 1);
    EXPECT_EQ(savedLinks[0].LINK_ToNodeName, CString(u"P"));
}

TEST(FlowDocument, FreeOffsetCascadesByTen) {
    CFlowDocument doc;
    AddNode(doc, 2, u"A", CRect(10, 10, 50, 40));
    AddNode(doc, 2, u"B", CRect(20, 20, 60, 50));
    // The corner (10, 10) is taken by A and (20, 20) by B, so two steps lead to (30, 30), an
    // offset of 20 each way. The returned 2 is the number of nodes, which here happens to equal
    // the steps.
    CSize offset(0, 0);
    EXPECT_EQ(doc.FindFreeOffset(10, 10, offset), 2);
    EXPECT_EQ(offset, CSize(20, 20));
    // The point (15, 10) lies inside A but is not its corner, so the offset stays: only an exact
    // match of corners counts as taken.
    offset = CSize(5, 0);
    doc.FindFreeOffset(10, 10, offset);
    EXPECT_EQ(offset, CSize(5, 0));
}

TEST(FlowDocument, NodesInRectAndProcessNames) {
    CFlowDocument doc;
    CFlowNode* a = AddNode(doc, 2, u"A", CRect(10, 10, 50, 40));
    AddNode(doc, 2, u"B", CRect(40, 10, 80, 40));
    AddNode(doc, 3, u"N", CRect(0, 0, 10, 10));
    CFlowNodePtrs inside;
    doc.GetNodesInRect(0, 0, 51, 41, inside);
    EXPECT_EQ(inside.size(), 2u);  // A and N; B sticks out
    // The query adds to the list, so it has to be emptied between the two calls.
    inside.clear();
    doc.GetNodesInRect(0, 0, 50, 41, inside);
    EXPECT_EQ(inside.size(), 1u);  // the right edge is outside
    CStringArray names;
    // Unlike the rectangle query, the name query empties its output itself. N is missing from both
    // results because it is of type 3.
    names.Add(u"stale");
    doc.GetProcessNodeNames(names, a);
    EXPECT_EQ(names, (CStringArray{u"B"}));
    doc.GetProcessNodeNames(names, nullptr);
    EXPECT_EQ(names, (CStringArray{u"A", u"B"}));
}

TEST(FlowDocument, FailedLoadEmptiesTheDiagramAndRefusesSave) {
    CFlowDocument doc;
    AddNode(doc, 2, u"Shown", CRect());
    RecordingReporter reporter;
    // The return type has to be written out: a body that only throws would otherwise be deduced as
    // void and not fit the opener type.
    const ConnectionOpener failing = []() -> CBPConnection {
        throw CBPException(u"test", 0xC0031001, u"no server");
    };
    EXPECT_FALSE(doc.Load(CWorkflow(u"Cat", u"Other"), failing, reporter));
    EXPECT_EQ(reporter.errors, (std::vector<DWORD>{0xC0031001}));
    EXPECT_EQ(doc.m_nodes.GetCount(), 0);
    EXPECT_FALSE(doc.IsLoaded());
    // The record of the requested workflow stays even though its definition could not be fetched.
    EXPECT_EQ(doc.m_workflow.WF_Name, CString(u"Other"));
    // Gives the document one valid node, so the refusal can only come from the loaded flag and not
    // from an empty diagram or from Validate.
    AddNode(doc, 2, u"Drawn", CRect());
    int opened = 0;
    const ConnectionOpener counting = [&]() -> CBPConnection {
        ++opened;
        return CBPConnection();
    };
    EXPECT_FALSE(doc.Save(counting, reporter));
    // The refusal must come before any connection is opened.
    EXPECT_EQ(opened, 0);
    ASSERT_EQ(reporter.warnings.size(), 1u);
}

}  // namespace
}  // namespace daskin

namespace daskin {
namespace {

// Compares records by their packed bytes, so one comparison covers every field a record writes to
// its block. Lists held beside the record, such as a node's actions, are checked separately by the
// test below.
std::vector<BYTE> Packed(const CBPItem& record) {
    CBlock block;
    record.GetBlock(&block);
    std::vector<BYTE> bytes(static_cast<std::size_t>(block.GetBytesPack()));
    block.WriteToBuffer(bytes.data());
    return bytes;
}

TEST(FlowDocument, FixtureOfEveryNodeTypeSurvivesShapesAndBack) {
    const tessaron::fixtures::FixtureWorkflow fixture = tessaron::fixtures::EveryNodeType();
    CNodes nodes;
    CLinks links;
    tessaron::fixtures::FillGraph<tessaron::client::CNode, CAction, tessaron::client::CUserElement,
                                  tessaron::client::CLink>(fixture, nodes, links);
    CFlowDocument doc;
    doc.BuildShapes(nodes, links);
    // Equal counts mean that no node or link was dropped, and the loops below can pair the records
    // by index.
    ASSERT_EQ(doc.m_nodes.GetCount(), nodes.GetSize());
    ASSERT_EQ(doc.m_links.GetCount(), links.GetSize());
    CNodes savedNodes;
    CLinks savedLinks;
    doc.BuildDefinition(&savedNodes, &savedLinks);
    for (int i = 0; i < nodes.GetSize(); ++i) {
        const auto& want = nodes[i];
        const auto& got = savedNodes[i];
        EXPECT_EQ(Packed(got), Packed(want)) << want.NODE_NodeName.ToUtf8();
        ASSERT_EQ(got.m_Actions.GetSize(), want.m_Actions.GetSize());
        for (int a = 0; a < want.m_Actions.GetSize(); ++a)
            EXPECT_EQ(Packed(got.m_Actions[a]), Packed(want.m_Actions[a]));
        // For the receptors, the mail lists and the initiator filter only the number of entries is
        // compared.
        EXPECT_EQ(got.m_Receptors.GetSize(), want.m_Receptors.GetSize());
        EXPECT_EQ(got.m_MailTo.GetSize(), want.m_MailTo.GetSize());
        EXPECT_EQ(got.m_MailCc.GetSize(), want.m_MailCc.GetSize());
        EXPECT_EQ(got.m_MailBcc.GetSize(), want.m_MailBcc.GetSize());
    }
    for (int i = 0; i < links.GetSize(); ++i) {
        // Works on a copy, because fields that may rightly differ are overwritten before the
        // packed comparison.
        tessaron::client::CLink got = savedLinks[i];
        // The workflow's save fills in its category and name.
        got.LINK_WfCatName = links[i].LINK_WfCatName;
        got.LINK_WfName = links[i].LINK_WfName;
        // A drawn route keeps its inner corners; its last move is wherever the target now is.
        const CDWordArray& want = links[i].LINK_Path;
        ASSERT_EQ(got.LINK_Path.GetSize(), want.GetSize()) << i;
        // The bound leaves out the last entry and runs zero times for an empty path. The expected
        // path is then put in, so the byte comparison covers the remaining fields.
        for (int k = 0; k + 1 < want.GetSize(); ++k) EXPECT_EQ(got.LINK_Path[k], want[k]) << i;
        got.LINK_Path = want;
        EXPECT_EQ(Packed(got), Packed(links[i])) << i;
        EXPECT_EQ(got.m_InitiatorFilter.GetSize(), links[i].m_InitiatorFilter.GetSize());
    }
    // Every node type got the class of its type.
    for (int i = 0; i < doc.m_nodes.GetCount(); ++i)
        EXPECT_EQ(doc.m_nodes.GetAt(i)->GetKind()->type, doc.m_nodes.GetAt(i)->GetType());
}

}  // namespace
}  // namespace daskin
