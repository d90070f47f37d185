// The node transfer package of the clipboard and of drag and drop, registered under the format
// name kNodeFormat: one CPackage (code 0, one piece) with these blocks, all fields positional:
//   0  type 0   kind (int): 1 one new node from the palette, 2 nodes taken from a diagram
//   1  type 0   reference point (CPoint), document coordinates
//   2  type 0   node count N (int)
//   3  type 0   link count L (int)
//   per node:   its CBNode record block (0x300C05); a type-0 block of five ints (actions,
//               receptors, To, Cc, Bcc); then one CBAction block (0x300C03) per action and one
//               CBUserElement block (0x300301) per element of each list, in that order
//   per link:   a type-0 block of twelve fields (path as packed-point words, auto-path flag,
//               action index (-2 timeout), source node index, target node index, use-initiator-
//               filter, use-condition, condition expression, condition display text, order, stop
//               flag, label position as stored); a type-0 block with the filter count; one
//               CBUserElement block per filter element
// A count of -1 means "up to the end of the package". The reader refuses a package whole when a
// count or an index points past its blocks or its nodes, a block is not of its type, or a node's
// rectangle lies outside the 16-bit coordinates of the diagram.
//
// Bytes that leave the program (clipboard, drag) carry the adapters' connection strings with the
// password ("pwd") emptied; the writer keeps them only when asked (the copy kept in-process).
//
// Thread safety: used on the user-interface thread only.
#pragma once

#include <cstddef>
#include <vector>

#include "foundation/records/Package.h"
#include "ocx/designer/core/FlowDocument.h"

namespace daskin {

inline constexpr char kNodeFormat[] = "DragDrop://Tessaron/ZOV/Daskin/Node";

inline constexpr int kPackageNewNode = 1;
inline constexpr int kPackageNodes = 2;

// Cursor ids of a node drag of several nodes.
inline constexpr UINT kDragMoveCursor = 225;
inline constexpr UINT kDragCopyCursor = 226;

enum class AdapterPasswords { kBlank, kKeep };

// The connection string with the value of every "pwd" key (without regard to case) emptied.
CString BlankConnectionPassword(const CString& connection);

class CFlowDataSource {
public:
    // Empty, for reading.
    CFlowDataSource() = default;
    // Kind 1: one new node (not owned; it must outlive the writing), reference point its centre.
    CFlowDataSource(CFlowNode* node, UINT moveCursor, UINT copyCursor);
    // Kind 2: nodes and the links among them (not owned), reference point (x, y).
    CFlowDataSource(const CFlowNodePtrs& nodes, const CFlowLinkPtrs& links, UINT moveCursor,
                    UINT copyCursor, int x, int y);
    CFlowDataSource(const CFlowDataSource&) = delete;
    CFlowDataSource& operator=(const CFlowDataSource&) = delete;
    virtual ~CFlowDataSource() = default;

    CPackage WriteNodesPackage(AdapterPasswords passwords = AdapterPasswords::kBlank) const;
    // The package's one-piece image, as the clipboard and a drag carry it.
    std::vector<BYTE> WriteNodesImage(AdapterPasswords passwords = AdapterPasswords::kBlank) const;

    // Fills the read arrays, kind and reference point; FALSE (and nothing read) for a package
    // that does not hold what it says.
    BOOL ReadNodesPackage(const CPackage& package);
    BOOL ReadNodesImage(const BYTE* data, std::size_t size);
    BOOL ReadNodesImage(const std::vector<BYTE>& image) {
        return ReadNodesImage(image.data(), image.size());
    }
    void Clear();

    // Moves every read node's rectangle and every read link's path.
    void OffsetPackage(int dx, int dy);
    // The area the package covers when its reference point lies at `point`. Unless copying, each
    // attached stub (CFlowDocument::GetBoundaryLinkStubs) is routed to its read node so placed and
    // joins the area; the stubs keep that path for drawing the feedback.
    CRect GetFeedbackRect(CPoint point, BOOL copying, CFlowLinkArray* attached);
    // TRUE when a read adapter node's connection string names a password key.
    BOOL HasAdapterConnections() const;

    BOOL m_bHasData = FALSE;
    int m_nKind = 0;
    UINT m_nMoveCursor = 0;
    UINT m_nCopyCursor = 0;
    CFlowNodePtrs m_writeNodes;
    CFlowLinkPtrs m_writeLinks;
    CFlowNodeArray m_readNodes;
    CFlowLinkArray m_readLinks;
    CPoint m_ptReference;
};

}  // namespace daskin
