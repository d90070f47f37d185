/*
 * Renders a folder tree as HTML from a flat list of nodes in display order, where a node's parent
 * is the nearest earlier node of a lower level. The folding state travels in the links: GenTree
 * reads the collapsed ids and the current id from the request, and each link it writes carries the
 * state the next request will bring. Nodes must therefore be added, parents first, before GenTree
 * runs, and the open-folder getters answer for the last GenTree call.
 */
#include "web/pageobjects/AspTree.h"

#include "web/pageobjects/PageHelpers.h"
#include "web/pageobjects/ReportDefinition.h"
#include "web/pageobjects/WebText.h"

namespace tessaron::web {

// Appends a node. An id of -1 stands for the node's 1-based position, so the third node gets 3.
// Folding and the current node are matched by id, so nodes sharing an id fold together.
void CASPTree::AddNode(LONG level, const CString& caption, const CString& link, LONG id,
                       BOOL closed, const CString& iconOpen, const CString& iconClose,
                       const CString& toolTip, const CString& dhtml, const CString& target) {
    Node n;
    // The test for values below 1 comes first because a negative level cast to DWORD would turn
    // into a huge number and end up as kMaxLevel.
    n.level = level < 1
                  ? 1
                  : (static_cast<DWORD>(level) > kMaxLevel ? kMaxLevel : static_cast<DWORD>(level));
    n.caption = caption;
    n.link = link;
    n.id = id == -1 ? static_cast<LONG>(m_nodes.size() + 1) : id;
    n.closed = closed;
    n.iconOpen = iconOpen.IsEmpty() ? CString(u"at_openfolder.gif") : iconOpen;
    n.iconClose = iconClose.IsEmpty() ? CString(u"at_closefolder.gif") : iconClose;
    n.toolTip = toolTip;
    n.dhtml = dhtml;
    n.target = target;
    m_nodes.push_back(n);
}

void CASPTree::DeleteAllNodes() {
    m_nodes.clear();
    m_collapsed.clear();
    // An index into m_nodes, so it must not outlive the nodes: OpenFolderID would read beyond the
    // end.
    m_current = -1;
}

bool CASPTree::HasChildren(size_t i) const {
    // A tree of a single node counts as having children, so it is drawn with a fold button.
    if (m_nodes.size() == 1) return true;
    return i + 1 < m_nodes.size() && m_nodes[i + 1].level > m_nodes[i].level;
}

// Deeper nodes are passed over; the first later node of the same or a lower level decides. With
// levels 1,2,3,2 the second node is not the last sibling, as the fourth follows it, while the
// third and fourth are.
bool CASPTree::IsLastSibling(size_t i) const {
    for (size_t j = i + 1; j < m_nodes.size(); ++j) {
        if (m_nodes[j].level < m_nodes[i].level) return true;
        if (m_nodes[j].level == m_nodes[i].level) return false;
    }
    return true;
}

// Tells whether an ancestor column still needs its vertical line beside node i. With levels
// 1,2,3,2 the third node gets a line in column 2, because the fourth node follows there, and a
// blank in column 1.
bool CASPTree::LineContinues(size_t i, DWORD column) const {
    for (size_t j = i + 1; j < m_nodes.size(); ++j) {
        if (m_nodes[j].level == column) return true;
        if (m_nodes[j].level < column) return false;
    }
    return false;
}

bool CASPTree::IsCollapsed(LONG id) const {
    for (LONG c : m_collapsed)
        if (c == id) return true;
    return false;
}

// Walks back through the ancestors, lowering the level at each one found, so siblings and their
// descendants are passed over. One collapsed ancestor hides the node; its own folding hides only
// what is below it.
bool CASPTree::IsVisible(size_t i) const {
    DWORD level = m_nodes[i].level;
    for (size_t j = i; j-- > 0;) {
        if (m_nodes[j].level >= level) continue;
        if (IsCollapsed(m_nodes[j].id)) return false;
        level = m_nodes[j].level;
    }
    return true;
}

CString CASPTree::CollapsedText(const std::vector<LONG>& ids) const {
    CString text;
    for (LONG id : ids) text.AppendFormat(text.IsEmpty() ? u"%d" : u",%d", id);
    return text;
}

// The page itself with at_collapse set to the list: "URL?query".
CString CASPTree::PageLink(const PageRequest& request, const CString& collapsed) const {
    const CString query = ReplaceQueryParam(request.queryString, u"at_collapse", collapsed);
    const CString url = UrlEncodePart(request.url);
    return query.IsEmpty() ? url : url + u"?" + query;
}

// A node without a link leads back to this page with the two tree parameters alone. In a link that
// has a query they are replaced, not added a second time. With 3 and 7 collapsed, node 4 linking
// to list.asp gives list.asp?at_collapse=3,7&at_curfldid=4. The result is not HTML-escaped;
// GenTree does that.
CString CASPTree::CaptionLink(const PageRequest& request, const Node& node) const {
    const CString collapsed = CollapsedText(m_collapsed);
    const CString id = FormatString(CString(u"%d"), node.id);
    if (node.link.IsEmpty())
        return FormatString(CString(u"%s?at_collapse=%s&at_curfldid=%s"),
                            UrlEncodePart(request.url), collapsed, id);
    const int question = node.link.Find(u'?');
    if (question < 0) return node.link + u"?at_collapse=" + collapsed + u"&at_curfldid=" + id;
    CString query = ReplaceQueryParam(node.link.Mid(question + 1), u"at_collapse", collapsed);
    query = ReplaceQueryParam(query, u"at_curfldid", id);
    return node.link.Left(question + 1) + query;
}

CString CASPTree::GenTree(const PageRequest& request) {
    // The collapsed IDs are numbers read from the request and written back as numbers only.
    m_collapsed.clear();
    CString rest = GetQueryValue(request, u"at_collapse");
    while (!rest.IsEmpty()) {
        const int comma = rest.Find(u',');
        const CString piece = comma < 0 ? rest : rest.Left(comma);
        rest = comma < 0 ? CString() : rest.Mid(comma + 1);
        // Empty pieces are dropped, so 3,,7 reads as 3 and 7.
        if (!piece.IsEmpty()) m_collapsed.push_back(ReadWholeNumber(piece));
    }
    m_current = -1;
    const CString current = GetQueryValue(request, u"at_curfldid");
    if (!current.IsEmpty()) {
        const LONG id = ReadWholeNumber(current);
        // The first node with the id wins; an id that no node has leaves -1, no current node.
        for (size_t i = 0; i < m_nodes.size() && m_current < 0; ++i)
            if (m_nodes[i].id == id) m_current = static_cast<long>(i);
    }

    const CString dir = HtmlEscape(m_strImageDir);
    CString html;
    for (size_t i = 0; i < m_nodes.size(); ++i) {
        if (!IsVisible(i)) continue;
        const Node& node = m_nodes[i];
        for (DWORD k = 1; k < node.level; ++k)
            html.AppendFormat(
                LineContinues(i, k)
                    ? u"<IMG ALIGN=absMiddle SRC=\"%s/at_tb.gif\" WIDTH=16 HEIGHT=20 BORDER=0>"
                    : u"<IMG ALIGN=absMiddle SRC=\"%s/at_space.gif\" WIDTH=16 HEIGHT=20 BORDER=0>",
                dir);
        const bool last = IsLastSibling(i);
        if (!HasChildren(i)) {
            html.AppendFormat(u"<IMG ALIGN=absMiddle SRC='%s/%s' WIDTH=16 HEIGHT=20 BORDER=0>", dir,
                              last ? u"at_tr.gif" : u"at_trb.gif");
        } else {
            const bool expanded = !IsCollapsed(node.id);
            static const char16_t* const kImages[2][2][2] = {
                // [first][last][expanded]
                {{u"at_plustrb.gif", u"at_minustrb.gif"}, {u"at_plustr.gif", u"at_minustr.gif"}},
                {{u"at_plusrb.gif", u"at_minusrb.gif"}, {u"at_plus.gif", u"at_minus.gif"}},
            };
            // The collapsed list as it will be after a click on this button. With 3 and 7
            // collapsed, folding node 5 gives 3,7,5 and unfolding node 7 gives 3. It is a copy
            // because m_collapsed must stay as requested for the nodes still to come.
            std::vector<LONG> list;
            if (expanded) {
                list = m_collapsed;
                list.push_back(node.id);
            } else {
                for (LONG c : m_collapsed)
                    if (c != node.id) list.push_back(c);
            }
            html.AppendFormat(
                u"<A class=TreeView border=0 href=\"%s\"><IMG ALIGN=absMiddle SRC='%s/%s' WIDTH=16 "
                u"HEIGHT=20 BORDER=0></a>",
                HtmlEscape(PageLink(request, CollapsedText(list))), dir,
                kImages[i == 0][last][expanded]);
        }
        // The open folder marks the current node, whether or not its children are shown.
        html.AppendFormat(
            u"<img WIDTH=16 HEIGHT=16 ALIGN=absMiddle src =\"%s/%s\" border=0>"
            u"<IMG ALIGN=absMiddle SRC=\"%s/at_space.gif\" WIDTH=5 HEIGHT=20 BORDER=0>",
            dir, static_cast<long>(i) == m_current ? u"at_openfolder.gif" : u"at_closefolder.gif",
            dir);
        html.AppendFormat(
            u"<A class=TreeView title='Tip' href='%s'  border=0  target='%s'>%s</a><br>",
            HtmlEscape(CaptionLink(request, node)), HtmlEscape(node.target),
            HtmlEscape(node.caption));
    }
    return html;
}

// Gives 0 when no node is current, which a node added with id 0 would give as well.
LONG CASPTree::OpenFolderID() const {
    return m_current < 0 ? 0 : m_nodes[static_cast<size_t>(m_current)].id;
}

CString CASPTree::OpenFolderName() const {
    return m_current < 0 ? CString() : m_nodes[static_cast<size_t>(m_current)].caption;
}

}  // namespace tessaron::web
