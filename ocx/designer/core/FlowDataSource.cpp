/*
 * Writes diagram nodes and links into a flat list of blocks and rebuilds them from it. Since
 * pointers mean nothing in another process, the writer turns each link's ends into node positions,
 * and the reader turns the positions back into pointers once all nodes are read. Writing uses only
 * the borrowed write lists; reading fills the separate read arrays, which the feedback and
 * password queries then work on. Reading checks counts, types and indexes as it walks the blocks
 * with one cursor, and any failure empties the read arrays.
 */
#include "ocx/designer/core/FlowDataSource.h"

#include <unordered_map>

namespace daskin {

namespace {

constexpr LONG kPlainBlock = 0;

CBlock IntBlock(int value) {
    CBlock block(kPlainBlock);
    block.m_Fields.Add(CField(value));
    return block;
}

// Reads the int field i of a block; FALSE when the block has no such field.
BOOL ReadInt(const CBlock& block, int i, int* value) {
    if (i >= block.m_Fields.GetSize()) return FALSE;
    *value = block.m_Fields[i].GetInt();
    return TRUE;
}

// A count as stored: -1 takes every block from `cursor` to the end; any other value must lie
// within the blocks left. FALSE when it does not.
// Diagram coordinates fit the 16 bits a link's path points carry.
BOOL InDiagram(const CRect& r) {
    // Checked in LONG, before anything is narrowed: 32767 passes, while 0x40000000 or -40000 is
    // refused.
    auto fits = [](LONG v) { return v >= -32768 && v <= 32767; };
    return fits(r.left) && fits(r.top) && fits(r.right) && fits(r.bottom) ? TRUE : FALSE;
}

// With 9 blocks in all and the cursor at 6, three are left: a stored -1 gives 3, a stored 3
// passes, and 4 or -2 is refused. A cursor already past the end leaves nothing, so -1 then gives
// 0.
BOOL ResolveCount(int stored, int cursor, int total, int* count) {
    const int left = total - cursor;
    if (stored == -1) stored = left < 0 ? 0 : left;
    if (stored < 0 || stored > left) return FALSE;
    *count = stored;
    return TRUE;
}

// Does no bounds check of its own, so the count must come from ResolveCount. On a block of the
// wrong type the list may already hold the earlier records and the cursor has not moved; callers
// must then drop the whole read.
template <class List>
BOOL ReadRecords(const CBlocks& blocks, int* cursor, int count, LONG type, List& out) {
    for (int i = 0; i < count; ++i) {
        const CBlock& block = blocks[*cursor + i];
        if (block.m_nType != type) return FALSE;
        typename List::value_type item;
        item.LoadFromBlock(block);
        out.Add(item);
    }
    *cursor += count;
    return TRUE;
}

}  // namespace

// Copies the string piece by piece between semicolons and cuts a "pwd" piece right after its "=".
// For " Pwd = p;x=1" the first piece is " Pwd = p"; its trimmed key matches, so " Pwd =" is kept,
// and the result is " Pwd =;x=1". Spacing, order and the other pieces stay as they were.
CString BlankConnectionPassword(const CString& connection) {
    CString result;
    int start = 0;
    const int length = connection.GetLength();
    // Start may equal the length: an empty string or one ending in ";" then yields a last empty
    // piece that adds nothing. After the last piece start is length + 1, which ends the loop.
    while (start <= length) {
        int end = connection.Find(u';', start);
        if (end < 0) end = length;
        CString piece = connection.Mid(start, end - start);
        const int eq = piece.Find(u'=');
        if (eq >= 0) {
            CString key = piece.Left(eq);
            key.Trim();
            // Only the key is trimmed for the comparison; the piece keeps its own spaces. Keys
            // such as "pwdx" do not match.
            if (key.CompareNoCase(u"pwd") == 0) piece = piece.Left(eq + 1);
        }
        result += piece;
        if (end < length) result += u';';
        start = end + 1;
    }
    return result;
}

// Reads the node's rectangle at once, so the node must not be null. The centre is taken here and
// does not follow later moves of the node.
CFlowDataSource::CFlowDataSource(CFlowNode* node, UINT moveCursor, UINT copyCursor)
    : m_nKind(kPackageNewNode),
      m_nMoveCursor(moveCursor),
      m_nCopyCursor(copyCursor),
      m_writeNodes{node},
      m_ptReference(node->GetRect().CenterPoint()) {}

CFlowDataSource::CFlowDataSource(const CFlowNodePtrs& nodes, const CFlowLinkPtrs& links,
                                 UINT moveCursor, UINT copyCursor, int x, int y)
    : m_nKind(kPackageNodes),
      m_nMoveCursor(moveCursor),
      m_nCopyCursor(copyCursor),
      m_writeNodes(nodes),
      m_writeLinks(links),
      m_ptReference(x, y) {}

// The order of the Add calls is the format: the reader finds blocks by position alone, so a step
// moved here must be moved in ReadNodesPackage too.
CPackage CFlowDataSource::WriteNodesPackage(AdapterPasswords passwords) const {
    CPackage package(0);
    CBlocks& blocks = package.m_Blocks;
    blocks.Add(IntBlock(m_nKind));
    CBlock reference(kPlainBlock);
    reference.m_Fields.Add(CField(m_ptReference));
    blocks.Add(reference);
    // Maps each node to its place in the write list, which is the index the links store. It also
    // answers quickly whether a link's end is part of the package.
    std::unordered_map<const CFlowNode*, int> position;
    for (std::size_t i = 0; i < m_writeNodes.size(); ++i)
        position.emplace(m_writeNodes[i], static_cast<int>(i));
    // Links whose ends are not both among the nodes are skipped (callers never hand one over),
    // and the count says so.
    CFlowLinkPtrs links;
    for (CFlowLink* link : m_writeLinks)
        if (position.count(link->m_pSource) && position.count(link->m_pTarget))
            links.push_back(link);
    // Must count the filtered links, not m_writeLinks: a count larger than the links written would
    // make the reader refuse the package.
    blocks.Add(IntBlock(static_cast<int>(m_writeNodes.size())));
    blocks.Add(IntBlock(static_cast<int>(links.size())));
    for (const CFlowNode* flowNode : m_writeNodes) {
        const CNode& node = flowNode->m_node;
        if (passwords == AdapterPasswords::kBlank && node.NODE_NodeType == 10) {
            // The password is emptied in a copy of the record, because the pointer leads to the
            // live node of the diagram, which must keep its connection.
            CBNode record = node;
            record.NODE_SPM2 = BlankConnectionPassword(record.NODE_SPM2);
            blocks.AddBPItem(record);
        } else {
            blocks.AddBPItem(static_cast<const CBNode&>(node));
        }
        // The five counts go before the lists, since the list blocks follow each other without
        // separators. To, Cc, Bcc and receptors share one block type, so only the counts tell
        // where one list stops and the next starts.
        CBlock counts(kPlainBlock);
        counts.m_Fields.Add(CField(node.m_Actions.GetSize()));
        counts.m_Fields.Add(CField(node.m_Receptors.GetSize()));
        counts.m_Fields.Add(CField(node.m_MailTo.GetSize()));
        counts.m_Fields.Add(CField(node.m_MailCc.GetSize()));
        counts.m_Fields.Add(CField(node.m_MailBcc.GetSize()));
        blocks.Add(counts);
        blocks.AddBPItems(node.m_Actions);
        blocks.AddBPItems(node.m_Receptors);
        blocks.AddBPItems(node.m_MailTo);
        blocks.AddBPItems(node.m_MailCc);
        blocks.AddBPItems(node.m_MailBcc);
    }
    for (const CFlowLink* link : links) {
        CBlock b(kPlainBlock);
        b.m_Fields.Add(CField(link->m_path));
        b.m_Fields.Add(CField(link->m_nAutoPath));
        b.m_Fields.Add(CField(link->m_nAction));
        // Both lookups find an entry, because links with an end outside the map were dropped
        // above; operator[] would otherwise insert the node with index 0.
        b.m_Fields.Add(CField(position[link->m_pSource]));
        b.m_Fields.Add(CField(position[link->m_pTarget]));
        b.m_Fields.Add(CField(link->m_nUseInitiatorFilter));
        b.m_Fields.Add(CField(link->m_nUseCond));
        b.m_Fields.Add(CField(link->m_strCondExpress));
        b.m_Fields.Add(CField(link->m_strCondDisplay));
        b.m_Fields.Add(CField(link->m_nOrder));
        b.m_Fields.Add(CField(link->m_nBreak));
        b.m_Fields.Add(CField(link->m_nLabelPos));
        blocks.Add(b);
        blocks.Add(IntBlock(link->m_filter.GetSize()));
        blocks.AddBPItems(link->m_filter);
    }
    return package;
}

std::vector<BYTE> CFlowDataSource::WriteNodesImage(AdapterPasswords passwords) const {
    return WriteNodesPackage(passwords).AllocGlobal();
}

// Links go first because they point at the read nodes. Kind and reference point keep their last
// values, so m_bHasData is what tells whether they mean anything.
void CFlowDataSource::Clear() {
    m_readLinks.RemoveAll();
    m_readNodes.RemoveAll();
    m_bHasData = FALSE;
}

BOOL CFlowDataSource::ReadNodesImage(const BYTE* data, std::size_t size) {
    Clear();
    if (!CPackage::IsBPSPackage(data, size)) return FALSE;
    CPackage package;
    // A damaged image makes the package code throw; it is turned into the same FALSE as other bad
    // input, so callers need no handler for it.
    try {
        package.Append(data, size);
    } catch (const CBPException&) {
        return FALSE;
    }
    return ReadNodesPackage(package);
}

BOOL CFlowDataSource::ReadNodesPackage(const CPackage& package) {
    Clear();
    const CBlocks& blocks = package.m_Blocks;
    const int total = blocks.GetSize();
    int kind = 0;
    int nodeCount = 0;
    int linkCount = 0;
    // The block total is tested first, so the four header blocks exist by the time they are
    // indexed.
    if (total < 4 || !ReadInt(blocks[0], 0, &kind) || blocks[1].m_Fields.IsEmpty() ||
        !ReadInt(blocks[2], 0, &nodeCount) || !ReadInt(blocks[3], 0, &linkCount))
        return FALSE;
    if ((kind != kPackageNewNode && kind != kPackageNodes) || nodeCount < 0 || linkCount < 0)
        return FALSE;
    const CPoint reference = blocks[1].m_Fields[0].GetPoint();
    // The cursor stands at the first block not yet used; the four header blocks lie before it.
    int cursor = 4;
    for (int n = 0; n < nodeCount; ++n) {
        // Both the record and its counts block must be there, hence cursor + 1. This also stops a
        // node count larger than the package can hold.
        if (cursor + 1 >= total || blocks[cursor].m_nType != CBNode::kBlockType) {
            Clear();
            return FALSE;
        }
        CNode node;
        node.LoadFromBlock(blocks[cursor]);
        const CBlock& counts = blocks[cursor + 1];
        int stored[5];
        for (int i = 0; i < 5; ++i) {
            if (!ReadInt(counts, i, &stored[i])) {
                Clear();
                return FALSE;
            }
        }
        cursor += 2;
        // Same order as the writer's lists. The stored counts begin with the actions, so list i
        // takes stored[i + 1].
        CUserElements* lists[4] = {&node.m_Receptors, &node.m_MailTo, &node.m_MailCc,
                                   &node.m_MailBcc};
        int count = 0;
        BOOL ok = ResolveCount(stored[0], cursor, total, &count) &&
                  ReadRecords(blocks, &cursor, count, CBAction::kBlockType, node.m_Actions);
        // Each count is resolved only when its list is reached, because -1 depends on the cursor.
        // Counts {1, -1, 0, 0, 0} followed by one action and two elements give one action, two
        // receptors and three empty lists.
        for (int i = 0; ok && i < 4; ++i)
            ok = ResolveCount(stored[i + 1], cursor, total, &count) &&
                 ReadRecords(blocks, &cursor, count, CBUserElement::kBlockType, *lists[i]);
        if (!ok || !InDiagram(node.NODE_Rect) || m_readNodes.Add(CFlowNode(node)) < 0) {
            Clear();
            return FALSE;
        }
    }
    // Links come after all nodes, so that the stored indexes can be looked up and no later Add to
    // m_readNodes comes between.
    for (int l = 0; l < linkCount; ++l) {
        if (cursor + 1 >= total || blocks[cursor].m_nType != kPlainBlock ||
            blocks[cursor].m_Fields.GetSize() < 12) {
            Clear();
            return FALSE;
        }
        const CFields& f = blocks[cursor].m_Fields;
        CFlowLink link;
        f[0].GetValue(link.m_path);
        link.m_nAutoPath = f[1].GetInt();
        link.m_nAction = f[2].GetInt();
        const int source = f[3].GetInt();
        const int target = f[4].GetInt();
        link.m_nUseInitiatorFilter = f[5].GetInt();
        link.m_nUseCond = f[6].GetInt();
        link.m_strCondExpress = f[7].GetString();
        link.m_strCondDisplay = f[8].GetString();
        link.m_nOrder = f[9].GetInt();
        link.m_nBreak = f[10].GetInt();
        link.m_nLabelPos = f[11].GetInt();
        link.m_pSource = m_readNodes.GetAt(source);
        link.m_pTarget = m_readNodes.GetAt(target);
        int stored = 0;
        int count = 0;
        // GetAt gives null for an index outside the nodes, and that must be tested before the
        // source's actions are read. The action must be the timeout port or an index into the
        // source's own list: with one action, 0 passes and 1 is refused.
        const BOOL ends =
            link.m_pSource != nullptr && link.m_pTarget != nullptr &&
            (link.m_nAction == kTimeoutAction ||
             (link.m_nAction >= 0 && link.m_nAction < link.m_pSource->m_node.m_Actions.GetSize()));
        if (!ends || !ReadInt(blocks[cursor + 1], 0, &stored)) {
            Clear();
            return FALSE;
        }
        cursor += 2;
        if (!ResolveCount(stored, cursor, total, &count) ||
            !ReadRecords(blocks, &cursor, count, CBUserElement::kBlockType, link.m_filter)) {
            Clear();
            return FALSE;
        }
        // A path needs two points to be a line. Routing uses the ends, so it has to wait until
        // both are set.
        if (link.m_path.GetSize() < 2) link.Route();
        m_readLinks.Add(link);
    }
    // Kind, reference point and the data flag are set only after the last check, so m_bHasData is
    // TRUE only for a package read in full.
    m_nKind = kind;
    m_ptReference = reference;
    m_bHasData = TRUE;
    return TRUE;
}

void CFlowDataSource::OffsetPackage(int dx, int dy) {
    for (int i = 0; i < m_readNodes.GetCount(); ++i) m_readNodes.GetAt(i)->Offset(dx, dy);
    for (int i = 0; i < m_readLinks.GetCount(); ++i) m_readLinks.GetAt(i)->Offset(dx, dy);
}

// Moves the package itself to the point, measures it and moves it back, so the read arrays end
// where they began. With the reference at (20, 15) and the point at (120, 115), everything is
// shifted by (100, 100) and back.
CRect CFlowDataSource::GetFeedbackRect(CPoint point, BOOL copying, CFlowLinkArray* attached) {
    const int dx = point.x - m_ptReference.x;
    const int dy = point.y - m_ptReference.y;
    OffsetPackage(dx, dy);
    CRect area;
    for (int i = 0; i < m_readNodes.GetCount(); ++i)
        area.UnionRect(area, m_readNodes.GetAt(i)->GetBoundsRect());
    for (int i = 0; i < m_readLinks.GetCount(); ++i)
        area.UnionRect(area, m_readLinks.GetAt(i)->GetBoundingRect());
    if (!copying && attached != nullptr) {
        for (int i = 0; i < attached->GetCount(); ++i) {
            CFlowLink* stub = attached->GetAt(i);
            CFlowNode* node = m_readNodes.GetAt(stub->m_nDragNode);
            // m_nDragNode is an index into the read nodes; a stub whose index finds no node is
            // left out of the area.
            if (node == nullptr) continue;
            if (stub->m_pSource == nullptr) {
                // The open end is joined to the read node just long enough to route the stub, then
                // set back to null. The null is what marks the open end on the next call, and the
                // read node may be gone by then.
                stub->m_pSource = node;
                stub->OnSourceMoved();
                stub->m_pSource = nullptr;
            } else if (stub->m_pTarget == nullptr) {
                stub->m_pTarget = node;
                stub->OnTargetMoved();
                stub->m_pTarget = nullptr;
            }
            area.UnionRect(area, stub->GetBoundingRect());
        }
    }
    // Must come after the stubs are routed, since they take their end from the shifted nodes.
    OffsetPackage(-dx, -dy);
    return area;
}

// Looks for "pwd" in the lowered string, so a connection whose password was blanked still counts:
// the key stays when its value is emptied.
BOOL CFlowDataSource::HasAdapterConnections() const {
    for (int i = 0; i < m_readNodes.GetCount(); ++i) {
        const CNode& node = m_readNodes.GetAt(i)->m_node;
        if (node.NODE_NodeType != 10) continue;
        CString spm2 = node.NODE_SPM2;
        spm2.MakeLower();
        if (spm2.Find(u"pwd") >= 0) return TRUE;
    }
    return FALSE;
}

}  // namespace daskin
