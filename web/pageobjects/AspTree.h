// The HTML folder tree: nodes added in display order with their depth, drawn with joint and line
// images; folders collapse and expand through "at_collapse" (the collapsed node IDs) and the
// current folder is the one "at_curfldid" names.
#pragma once

#include <vector>

#include "platform/text/String.h"
#include "platform/text/Types.h"
#include "web/pageobjects/RequestReaders.h"

namespace tessaron::web {

class CASPTree {
public:
    // Depths run from 1 (no indent) to kMaxLevel; others are taken as the nearer end, so that a
    // depth of 0 or below draws no endless indent.
    static constexpr DWORD kMaxLevel = 64;

    // Appends a node; an ID of -1 becomes the node's position counted from 1. Empty icons become
    // the folder images. Icons, tooltip, DHTML and the closed flag are kept but not drawn.
    void AddNode(LONG level, const CString& caption, const CString& link = CString(), LONG id = -1,
                 BOOL closed = FALSE, const CString& iconOpen = CString(),
                 const CString& iconClose = CString(), const CString& toolTip = CString(),
                 const CString& dhtml = CString(), const CString& target = CString());
    void DeleteAllNodes();

    // The HTML of the visible nodes for this request; reads "at_collapse" and "at_curfldid" anew.
    CString GenTree(const PageRequest& request);

    // The current folder as the last GenTree found it: its ID (0 when none) and caption.
    LONG OpenFolderID() const;
    CString OpenFolderName() const;

    CString m_strImageDir = u"img";

private:
    struct Node {
        DWORD level;
        CString caption, link;
        LONG id;
        BOOL closed;
        CString iconOpen, iconClose, toolTip, dhtml, target;
    };

    bool HasChildren(size_t i) const;
    bool IsLastSibling(size_t i) const;
    bool LineContinues(size_t i, DWORD column) const;
    bool IsCollapsed(LONG id) const;
    bool IsVisible(size_t i) const;
    CString CollapsedText(const std::vector<LONG>& ids) const;
    CString PageLink(const PageRequest& request, const CString& collapsed) const;
    CString CaptionLink(const PageRequest& request, const Node& node) const;

    std::vector<Node> m_nodes;
    std::vector<LONG> m_collapsed;  // read from the request by GenTree
    long m_current = -1;
};

}  // namespace tessaron::web
