/*
 * Checks the transfer package from both sides. Helpers build the bytes by hand, so the writer is
 * compared with an independent image and the reader can be fed packages that the writer would not
 * produce. Other tests send nodes through writer and reader and compare what comes back, including
 * passwords, the feedback area and a graph of many node types. Record blocks are the exception:
 * they come from the records' own code, so here the tests cover framing and order, not record
 * contents.
 */
#include "ocx/designer/core/FlowDataSource.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "ocx/designer/core/testing/FlowTesting.h"
#include "tests/testing/fixtures/FixtureGraph.h"

namespace daskin {
namespace {

using testing::AddLink;
using testing::AddNode;
using testing::Path;
using Bytes = std::vector<BYTE>;

// Byte builders written from the package layout, independent of the writer.
void I32(Bytes& out, std::int32_t v) {
    // Lowest byte first. The shift is done on the unsigned value so that negative numbers give
    // their two's complement bytes: -2 becomes FE FF FF FF.
    for (int i = 0; i < 4; ++i)
        out.push_back(static_cast<BYTE>(static_cast<std::uint32_t>(v) >> (8 * i)));
}

// A field is a 12-byte head, whose third number is the data length, and then the data. An int
// field is therefore 16 bytes and a point field 20.
Bytes Field(const Bytes& data) {
    Bytes f;
    I32(f, -1);
    I32(f, 0);
    I32(f, static_cast<std::int32_t>(data.size()));
    f.insert(f.end(), data.begin(), data.end());
    return f;
}

Bytes IntField(std::int32_t v) {
    Bytes d;
    I32(d, v);
    return Field(d);
}

Bytes PointField(std::int32_t x, std::int32_t y) {
    Bytes d;
    I32(d, x);
    I32(d, y);
    return Field(d);
}

// One field holds all the words, so a path of four packed points makes a single field with 16
// bytes of data.
Bytes WordsField(std::initializer_list<DWORD> words) {
    Bytes d;
    for (DWORD w : words) I32(d, static_cast<std::int32_t>(w));
    return Field(d);
}

// Two bytes for each UTF-16 unit, low byte first, with no terminator: "x>1" gives a data length of
// 6.
Bytes TextField(const std::u16string& s) {
    Bytes d;
    for (char16_t c : s) {
        d.push_back(static_cast<BYTE>(c & 0xFF));
        d.push_back(static_cast<BYTE>(c >> 8));
    }
    return Field(d);
}

// The stored size includes the block's own 12-byte head. A block with one int field has the size
// 12 + 16 = 28.
Bytes Block(std::int32_t type, const std::vector<Bytes>& fields) {
    Bytes body;
    for (const Bytes& f : fields) body.insert(body.end(), f.begin(), f.end());
    Bytes b;
    I32(b, static_cast<std::int32_t>(12 + body.size()));
    I32(b, type);
    I32(b, static_cast<std::int32_t>(fields.size()));
    b.insert(b.end(), body.begin(), body.end());
    return b;
}

// GetBytesPack has to be asked first, because WriteToBuffer writes into a buffer that is already
// large enough.
Bytes RecordBlock(const CBPItem& record) {
    CBlock block;
    record.GetBlock(&block);
    Bytes b(static_cast<std::size_t>(block.GetBytesPack()));
    block.WriteToBuffer(b.data());
    return b;
}

// The 26 is the size of the image's head: six bytes for the "BPS" mark and five ints of four
// bytes. The stored size covers head and blocks together, and the last int of the head is the
// block count.
Bytes Image(const std::vector<Bytes>& blocks) {
    Bytes body;
    for (const Bytes& b : blocks) body.insert(body.end(), b.begin(), b.end());
    Bytes image = {'B', 0, 'P', 0, 'S', 0};
    I32(image, static_cast<std::int32_t>(26 + body.size()));
    I32(image, 1);
    I32(image, 0);
    I32(image, 0);
    I32(image, static_cast<std::int32_t>(blocks.size()));
    image.insert(image.end(), body.begin(), body.end());
    return image;
}

// A start node A with one action and one receptor, linked to B with two actions. The nodes and the
// link belong to doc; the plain pointers are only for reaching them.
class TransferPackage : public ::testing::Test {
protected:
    void SetUp() override {
        a = AddNode(doc, 1, u"A", CRect(0, 0, 40, 30), {u"Post"});
        CUserElement receptor;
        receptor.UE_SPM1 = u"alice";
        a->m_node.m_Receptors.Add(receptor);
        b = AddNode(doc, 2, u"B", CRect(100, 50, 140, 80), {u"Go", u"Back"});
        link = AddLink(doc, a, 0, b);
        // The link gets values that differ from each other where possible, so that two fields
        // swapped in the package would show up in the comparison.
        link->m_nAutoPath = 0;
        link->m_path = Path({CPoint(54, 15), CPoint(70, 15), CPoint(70, 65), CPoint(90, 65)});
        link->m_nUseCond = 1;
        link->m_strCondExpress = u"x>1";
        link->m_strCondDisplay = u"big";
        link->m_nOrder = 2;
        link->m_nLabelPos = -3;
        CUserElement filter;
        filter.UE_SPM1 = u"bob";
        link->m_filter.Add(filter);
    }
    using CUserElement = tessaron::client::CUserElement;

    CFlowDocument doc;
    CFlowNode* a = nullptr;
    CFlowNode* b = nullptr;
    CFlowLink* link = nullptr;
};

// Fixes the exact layout: four header blocks, four blocks for A, four for B and three for the
// link. The link's source and target are written as 0 and 1, the places of A and B in the list. A
// failure here means that the format other copies of the program read has changed.
TEST_F(TransferPackage, GoldenBytes) {
    const CFlowDataSource source({a, b}, {link}, 225, 226, 7, 9);
    std::vector<Bytes> blocks = {
        Block(0, {IntField(2)}),
        Block(0, {PointField(7, 9)}),
        Block(0, {IntField(2)}),
        Block(0, {IntField(1)}),
        RecordBlock(a->m_node),
        Block(0, {IntField(1), IntField(1), IntField(0), IntField(0), IntField(0)}),
        RecordBlock(a->m_node.m_Actions[0]),
        RecordBlock(a->m_node.m_Receptors[0]),
        RecordBlock(b->m_node),
        Block(0, {IntField(2), IntField(0), IntField(0), IntField(0), IntField(0)}),
        RecordBlock(b->m_node.m_Actions[0]),
        RecordBlock(b->m_node.m_Actions[1]),
        Block(0, {WordsField(
                      {PackPoint(54, 15), PackPoint(70, 15), PackPoint(70, 65), PackPoint(90, 65)}),
                  IntField(0), IntField(0), IntField(0), IntField(1), IntField(0), IntField(1),
                  TextField(u"x>1"), TextField(u"big"), IntField(2), IntField(0), IntField(-3)}),
        Block(0, {IntField(1)}),
        RecordBlock(link->m_filter[0]),
    };
    EXPECT_EQ(source.WriteNodesImage(), Image(blocks));
    EXPECT_EQ(RecordBlock(a->m_node).size() > 12, true);
    EXPECT_EQ(std::string(kNodeFormat), "DragDrop://Tessaron/ZOV/Daskin/Node");
}

TEST_F(TransferPackage, RoundTripRebuildsNodesAndLinks) {
    // The nodes are given in reverse, so the link must store source 1 and target 0. An index taken
    // from the document's order instead of the list's would join the wrong ends.
    const CFlowDataSource source({b, a}, {link}, 225, 226, 7, 9);
    CFlowDataSource read;
    ASSERT_TRUE(read.ReadNodesImage(source.WriteNodesImage()));
    EXPECT_EQ(read.m_nKind, kPackageNodes);
    EXPECT_EQ(read.m_ptReference, CPoint(7, 9));
    ASSERT_EQ(read.m_readNodes.GetCount(), 2);
    const CFlowNode* ra = read.m_readNodes.GetAt(1);
    // The reader must rebuild the shape class that fits the node type, not just a plain node.
    EXPECT_NE(dynamic_cast<const CFlowNodeStart*>(ra), nullptr);
    EXPECT_EQ(ra->GetName(), CString(u"A"));
    EXPECT_EQ(ra->m_node.m_Receptors.GetSize(), 1);
    EXPECT_EQ(ra->m_node.m_Receptors[0].UE_SPM1, CString(u"alice"));
    ASSERT_EQ(read.m_readLinks.GetCount(), 1);
    const CFlowLink* rl = read.m_readLinks.GetAt(0);
    // Compared by address: the link must point at the package's own nodes, not at those of the
    // document.
    EXPECT_EQ(rl->m_pSource, ra);
    EXPECT_EQ(rl->m_pTarget, read.m_readNodes.GetAt(0));
    EXPECT_EQ(rl->m_path, link->m_path);
    EXPECT_EQ(rl->m_strCondDisplay, CString(u"big"));
    EXPECT_EQ(rl->m_nLabelPos, -3);
    EXPECT_EQ(rl->m_filter[0].UE_SPM1, CString(u"bob"));
    // Links with an end outside the nodes are left out, and the count says so.
    const CFlowDataSource partial({a}, {link}, 225, 226, 0, 0);
    // The same reader is used again, so the link of the first package must also have been cleared.
    ASSERT_TRUE(read.ReadNodesPackage(partial.WriteNodesPackage()));
    EXPECT_EQ(read.m_readLinks.GetCount(), 0);
    // The palette's package: kind 1, the node's centre as reference.
    std::unique_ptr<CFlowNode> fresh = CreateNewNode(4);
    // The source only borrows the node; fresh has to stay alive until the image is written.
    const CFlowDataSource palette(fresh.get(), 228, 227);
    ASSERT_TRUE(read.ReadNodesImage(palette.WriteNodesImage()));
    EXPECT_EQ(read.m_nKind, kPackageNewNode);
    EXPECT_EQ(read.m_ptReference, CPoint(12, 12));
}

// A package of one node of type 2 whose counts block is `counts`, followed by `actions` action
// blocks and `elements` user-element blocks, and then the given link blocks.
Bytes OneNodePackage(std::vector<std::int32_t> counts, int actions, int elements,
                     std::int32_t nodeCount = 1, std::int32_t linkCount = 0,
                     std::vector<Bytes> tail = {}, CRect rect = CRect(0, 0, 40, 30)) {
    // The counts are written as given and not matched to the blocks that follow, which is what
    // lets the tests build packages that contradict themselves. With truthful arguments the
    // package is valid, so each refusal comes from the one value a case changes.
    CBNode node;
    node.NODE_NodeName = u"N";
    node.NODE_NodeType = 2;
    node.NODE_Rect = rect;
    std::vector<Bytes> blocks = {Block(0, {IntField(2)}), Block(0, {PointField(0, 0)}),
                                 Block(0, {IntField(nodeCount)}), Block(0, {IntField(linkCount)}),
                                 RecordBlock(node)};
    std::vector<Bytes> countFields;
    for (std::int32_t c : counts) countFields.push_back(IntField(c));
    blocks.push_back(Block(0, countFields));
    CBAction action;
    action.ACT_ActionName = u"Go";
    for (int i = 0; i < actions; ++i) blocks.push_back(RecordBlock(action));
    CBUserElement element;
    for (int i = 0; i < elements; ++i) blocks.push_back(RecordBlock(element));
    // The tail is this function's own copy, so its blocks can be moved out.
    for (Bytes& b : tail) blocks.push_back(std::move(b));
    return Image(blocks);
}

// All twelve fields, since the reader refuses a link block with fewer. The path has two points,
// enough for the reader to keep it instead of routing the link anew.
Bytes LinkBlock(std::int32_t action, std::int32_t source, std::int32_t target) {
    return Block(0, {WordsField({PackPoint(54, 15), PackPoint(90, 15)}), IntField(1),
                     IntField(action), IntField(source), IntField(target), IntField(0), IntField(0),
                     TextField(u""), TextField(u""), IntField(0), IntField(0), IntField(-2)});
}

TEST(TransferPackageReader, MinusOneTakesTheRest) {
    CFlowDataSource read;
    // Six blocks come before the actions (four header, record, counts) and nine in all, so -1
    // resolves to 3. The zeros after it still fit, with nothing left.
    ASSERT_TRUE(read.ReadNodesImage(OneNodePackage({-1, 0, 0, 0, 0}, 3, 0)));
    EXPECT_EQ(read.m_readNodes.GetAt(0)->m_node.m_Actions.GetSize(), 3);
    // The first action moves the cursor to 7 of 9 blocks, so -1 gives the receptors the remaining
    // two and the mail lists stay empty.
    ASSERT_TRUE(read.ReadNodesImage(OneNodePackage({1, -1, 0, 0, 0}, 1, 2)));
    EXPECT_EQ(read.m_readNodes.GetAt(0)->m_node.m_Receptors.GetSize(), 2);
    EXPECT_EQ(read.m_readNodes.GetAt(0)->m_node.m_MailTo.GetSize(), 0);
    // The link's filter count follows the same rule: it is read at the end of the package and
    // takes both element blocks.
    ASSERT_TRUE(read.ReadNodesImage(
        OneNodePackage({1, 0, 0, 0, 0}, 1, 0, 1, 1,
                       {LinkBlock(0, 0, 0), Block(0, {IntField(-1)}), RecordBlock(CBUserElement()),
                        RecordBlock(CBUserElement())})));
    ASSERT_EQ(read.m_readLinks.GetCount(), 1);
    EXPECT_EQ(read.m_readLinks.GetAt(0)->m_filter.GetSize(), 2);
}

TEST(TransferPackageReader, LyingPackagesAreRefusedWhole) {
    struct Case {
        const char* what;
        Bytes image;
    };
    // Each case breaks one rule. A count of -2 shows that only -1 has a special meaning; three
    // counts instead of five fail at the fourth; a second node is announced where the blocks have
    // already ended. In the link cases there is one node with one action, so 0 is the only valid
    // node index and, apart from the timeout port, the only valid action.
    const Case kCases[] = {
        {"action count past the end", OneNodePackage({5, 0, 0, 0, 0}, 2, 0)},
        {"receptor count past the end", OneNodePackage({1, 3, 0, 0, 0}, 1, 2)},
        {"negative count", OneNodePackage({-2, 0, 0, 0, 0}, 0, 0)},
        {"short counts block", OneNodePackage({1, 0, 0}, 1, 0)},
        {"more nodes than written", OneNodePackage({1, 0, 0, 0, 0}, 1, 0, 2)},
        {"negative node count", OneNodePackage({1, 0, 0, 0, 0}, 1, 0, -1)},
        {"action block where an element belongs", OneNodePackage({0, 1, 0, 0, 0}, 1, 0)},
        {"link source past the nodes",
         OneNodePackage({1, 0, 0, 0, 0}, 1, 0, 1, 1,
                        {LinkBlock(0, 1, 0), Block(0, {IntField(0)})})},
        {"link target negative", OneNodePackage({1, 0, 0, 0, 0}, 1, 0, 1, 1,
                                                {LinkBlock(0, 0, -1), Block(0, {IntField(0)})})},
        {"link action past the actions",
         OneNodePackage({1, 0, 0, 0, 0}, 1, 0, 1, 1,
                        {LinkBlock(1, 0, 0), Block(0, {IntField(0)})})},
        {"link without its filter count",
         OneNodePackage({1, 0, 0, 0, 0}, 1, 0, 1, 1, {LinkBlock(0, 0, 0)})},
        {"filter count past the end",
         OneNodePackage({1, 0, 0, 0, 0}, 1, 0, 1, 1,
                        {LinkBlock(0, 0, 0), Block(0, {IntField(2)})})},
        {"more links than written", OneNodePackage({1, 0, 0, 0, 0}, 1, 0, 1, 1)},
        {"rectangle past the diagram",
         OneNodePackage({1, 0, 0, 0, 0}, 1, 0, 1, 0, {}, CRect(0, 0, 40, 0x40000000))},
        {"rectangle before the diagram",
         OneNodePackage({1, 0, 0, 0, 0}, 1, 0, 1, 0, {}, CRect(-40000, 0, 40, 30))},
        {"no header blocks", Image({Block(0, {IntField(2)})})},
        {"unknown kind", Image({Block(0, {IntField(3)}), Block(0, {PointField(0, 0)}),
                                Block(0, {IntField(0)}), Block(0, {IntField(0)})})},
        {"not a package", Bytes{'x', 'y', 'z', 0, 0, 0, 0}},
    };
    for (const Case& c : kCases) {
        CFlowDataSource read;
        // Starts with a node from before, to prove that a failed read also removes old content and
        // not just what it had read itself.
        read.m_readNodes.Add(testing::MakeNode(2, u"Earlier", CRect()));
        EXPECT_FALSE(read.ReadNodesImage(c.image)) << c.what;
        EXPECT_EQ(read.m_readNodes.GetCount(), 0) << c.what;
        EXPECT_EQ(read.m_readLinks.GetCount(), 0) << c.what;
        EXPECT_FALSE(read.m_bHasData) << c.what;
    }
    // A truncated image is refused too.
    Bytes cut = OneNodePackage({1, 0, 0, 0, 0}, 1, 0);
    // The sizes in the heads still name the full length, so the last block now reaches three bytes
    // past the data.
    cut.resize(cut.size() - 3);
    CFlowDataSource read;
    EXPECT_FALSE(read.ReadNodesImage(cut));
    // The timeout port's link is allowed.
    EXPECT_TRUE(read.ReadNodesImage(OneNodePackage(
        {1, 0, 0, 0, 0}, 1, 0, 1, 1, {LinkBlock(kTimeoutAction, 0, 0), Block(0, {IntField(0)})})));
}

TEST(TransferPackagePasswords, ExportedBytesCarryNoAdapterPassword) {
    struct Case {
        const char16_t* in;
        const char16_t* out;
    };
    // The cases cover a key in other letter cases, spaces around key and value, and a trailing
    // semicolon. The fourth must come back unchanged: "pwdx" is another key, and "pwd" as a value
    // is not a key.
    const Case kCases[] = {
        {u"method=ftp;server=h;uid=u;pwd=secret", u"method=ftp;server=h;uid=u;pwd="},
        {u"DSN=x;UID=u;PWD=p;", u"DSN=x;UID=u;PWD=;"},
        {u" Pwd = p;x=1", u" Pwd =;x=1"},
        {u"pwdx=1;uid=pwd", u"pwdx=1;uid=pwd"},
        {u"", u""},
    };
    for (const Case& c : kCases)
        EXPECT_EQ(BlankConnectionPassword(c.in), CString(c.out)) << CString(c.in).ToUtf8();

    CFlowDocument doc;
    CFlowNode* adapter = AddNode(doc, 10, u"AD", CRect(0, 0, 40, 30));
    adapter->m_node.SetADType(1);
    adapter->m_node.SetXMLADFTPConnection(u"host", u"user", u"secret");
    // No password mode is named below, so this also checks that blanking is the default and
    // keeping has to be asked for.
    const CFlowDataSource source({adapter}, {}, 225, 226, 0, 0);
    CFlowDataSource read;
    ASSERT_TRUE(read.ReadNodesImage(source.WriteNodesImage()));
    EXPECT_EQ(read.m_readNodes.GetAt(0)->m_node.GetXMLADFTPPWD(), CString());
    EXPECT_EQ(read.m_readNodes.GetAt(0)->m_node.GetXMLADFTPUID(), CString(u"user"));
    // Still TRUE after blanking, because the connection string keeps its empty "pwd" key.
    EXPECT_TRUE(read.HasAdapterConnections());
    ASSERT_TRUE(read.ReadNodesImage(source.WriteNodesImage(AdapterPasswords::kKeep)));
    EXPECT_EQ(read.m_readNodes.GetAt(0)->m_node.GetXMLADFTPPWD(), CString(u"secret"));
    // The document's node keeps its password.
    EXPECT_EQ(adapter->m_node.GetXMLADFTPPWD(), CString(u"secret"));
}

TEST(TransferFeedback, CoversMovedPackageAndAttachedLinks) {
    CFlowDocument doc;
    CFlowNode* a = AddNode(doc, 2, u"A", CRect(0, 0, 40, 30));
    CFlowNode* b = AddNode(doc, 2, u"B", CRect(300, 0, 340, 30));
    AddLink(doc, a, 0, b);
    CFlowLinkArray stubs;
    // Only A is in the dragged set, so the link to B crosses its edge and yields a stub whose
    // source end is open.
    doc.GetBoundaryLinkStubs({a}, stubs);
    // The reference point is A's centre, so feedback at (120, 115) means a shift of (100, 100). A
    // then lies at (100, 100, 140, 130), and its bounds reach 16 further at each side and 4
    // further above and below.
    const CFlowDataSource source({a}, {}, 225, 226, 20, 15);
    CFlowDataSource read;
    ASSERT_TRUE(read.ReadNodesImage(source.WriteNodesImage()));
    // Copying: only the node's bounds, moved by (100, 100).
    EXPECT_EQ(read.GetFeedbackRect(CPoint(120, 115), TRUE, &stubs), CRect(84, 96, 156, 134));
    // Moving: the stub is routed from the moved node to B.
    const CRect moving = read.GetFeedbackRect(CPoint(120, 115), FALSE, &stubs);
    // The area now stretches towards B, which stays at (300, 0): the right edge goes from 156 to
    // 296 and the top from 96 to 9.
    EXPECT_EQ(moving.right, 296);
    EXPECT_EQ(moving.top, 9);
    // The source is open again after the call, yet the path keeps its new start at (154, 115), 14
    // to the right of the moved node and at half its height.
    EXPECT_EQ(stubs.GetAt(0)->m_pSource, nullptr);
    EXPECT_EQ(stubs.GetAt(0)->GetPoint(0), CPoint(154, 115));
    // The package itself stays where it was read.
    EXPECT_EQ(read.m_readNodes.GetAt(0)->GetRect(), CRect(0, 0, 40, 30));
}

}  // namespace
}  // namespace daskin

namespace daskin {
namespace {

// Sends a whole fixture graph through the package and compares definitions, not shapes. Both the
// document and the nodes read back go through BuildDefinition, so the two sides are turned into
// records in the same way.
TEST(TransferFixture, EveryNodeTypeSurvivesThePackage) {
    CNodes nodes;
    CLinks links;
    tessaron::fixtures::FillGraph<tessaron::client::CNode, CAction, tessaron::client::CUserElement,
                                  tessaron::client::CLink>(tessaron::fixtures::EveryNodeType(),
                                                           nodes, links);
    CFlowDocument doc;
    doc.BuildShapes(nodes, links);
    CFlowNodePtrs all;
    CFlowLinkPtrs allLinks;
    doc.GetAllItems(all, allLinks);
    const CFlowDataSource source(all, allLinks, 225, 226, 0, 0);
    CFlowDataSource read;
    // Passwords are kept, since a blanked connection string would make the adapter's record differ
    // in the comparison below.
    ASSERT_TRUE(read.ReadNodesImage(source.WriteNodesImage(AdapterPasswords::kKeep)));
    CNodes wantNodes, gotNodes;
    CLinks wantLinks, gotLinks;
    doc.BuildDefinition(&wantNodes, &wantLinks);
    // The package's links point at its own nodes: carried over to copies by index.
    CFlowDocument fromPackage;
    // All nodes are added before the links, because the links are joined to these copies by index.
    for (int i = 0; i < read.m_readNodes.GetCount(); ++i)
        fromPackage.m_nodes.Add(*read.m_readNodes.GetAt(i));
    for (int i = 0; i < read.m_readLinks.GetCount(); ++i) {
        CFlowLink link = *read.m_readLinks.GetAt(i);
        // The copied link still points into the reader's array. Its index there is also the index
        // of the copy, as the nodes were added in the same order.
        link.m_pSource = fromPackage.m_nodes.GetAt(read.m_readNodes.IndexOf(link.m_pSource));
        link.m_pTarget = fromPackage.m_nodes.GetAt(read.m_readNodes.IndexOf(link.m_pTarget));
        fromPackage.m_links.Add(link);
    }
    fromPackage.BuildDefinition(&gotNodes, &gotLinks);
    // Stops the test on a different size, since the loop below uses the same index on both sides.
    ASSERT_EQ(gotNodes.GetSize(), wantNodes.GetSize());
    for (int i = 0; i < wantNodes.GetSize(); ++i) {
        // Compares the packed bytes, which covers the fields of the node's own record at once. The
        // lists are not part of that block, so they are checked separately.
        EXPECT_EQ(RecordBlock(gotNodes[i]), RecordBlock(wantNodes[i]));
        EXPECT_EQ(gotNodes[i].m_Actions.GetSize(), wantNodes[i].m_Actions.GetSize());
        EXPECT_EQ(gotNodes[i].m_Receptors.GetSize(), wantNodes[i].m_Receptors.GetSize());
        for (int r = 0; r < wantNodes[i].m_Receptors.GetSize(); ++r)
            EXPECT_EQ(RecordBlock(gotNodes[i].m_Receptors[r]),
                      RecordBlock(wantNodes[i].m_Receptors[r]));
        EXPECT_EQ(gotNodes[i].m_MailBcc.GetSize(), wantNodes[i].m_MailBcc.GetSize());
    }
    ASSERT_EQ(gotLinks.GetSize(), wantLinks.GetSize());
    for (int i = 0; i < wantLinks.GetSize(); ++i) {
        // A link's record is compared as bytes too; the index is printed on failure to show which
        // link differs.
        EXPECT_EQ(RecordBlock(gotLinks[i]), RecordBlock(wantLinks[i])) << i;
        EXPECT_EQ(gotLinks[i].m_InitiatorFilter.GetSize(),
                  wantLinks[i].m_InitiatorFilter.GetSize());
    }
}

}  // namespace
}  // namespace daskin
