/*
 * Checks the folder tree's HTML against strings that small builders put together from spacers,
 * joints, folder icons and captions. FourNodes gives the first two tests the same tree, and the
 * query handed to GenTree decides what is collapsed and which folder is current. The open folder's
 * ID and name are read after GenTree, since that call finds them. Expected links hold "&amp;"
 * because they are compared as they stand in the attribute, before a browser decodes them.
 */
#include "web/pageobjects/AspTree.h"

#include <gtest/gtest.h>

namespace tessaron::web {
namespace {

std::string U8(const CString& s) {
    return s.ToUtf8();
}

// Spacer and line images have their address in double quotes, the images of Leaf and Joint in
// single quotes. Rows are compared as exact text, so the builders must keep this difference.
const char kSpace[] = "<IMG ALIGN=absMiddle SRC=\"img/at_space.gif\" WIDTH=16 HEIGHT=20 BORDER=0>";
const char kLine[] = "<IMG ALIGN=absMiddle SRC=\"img/at_tb.gif\" WIDTH=16 HEIGHT=20 BORDER=0>";

std::string Leaf(const char* image) {
    return std::string("<IMG ALIGN=absMiddle SRC='img/") + image + "' WIDTH=16 HEIGHT=20 BORDER=0>";
}
std::string Joint(const std::string& href, const char* image) {
    return "<A class=TreeView border=0 href=\"" + href + "\"><IMG ALIGN=absMiddle SRC='img/" +
           image + "' WIDTH=16 HEIGHT=20 BORDER=0></a>";
}
std::string Folder(bool open) {
    return std::string("<img WIDTH=16 HEIGHT=16 ALIGN=absMiddle src =\"img/") +
           (open ? "at_openfolder.gif" : "at_closefolder.gif") +
           "\" border=0><IMG ALIGN=absMiddle SRC=\"img/at_space.gif\" WIDTH=5 HEIGHT=20 BORDER=0>";
}
std::string Caption(const std::string& href, const std::string& caption,
                    const std::string& target = "") {
    return "<A class=TreeView title='Tip' href='" + href + "'  border=0  target='" + target + "'>" +
           caption + "</a><br>";
}

// The IDs left at -1 become 1 to 4 in the order added. North's link has a query and South's has
// none, which covers both ways of adding the tree's parameters; Sales and Staff have no link and
// lead back to the page itself.
CASPTree FourNodes() {
    CASPTree tree;
    tree.AddNode(1, u"Sales");
    tree.AddNode(2, u"North", u"report.asp?cat=N");
    tree.AddNode(2, u"South", u"report.asp");
    tree.AddNode(1, u"Staff", u"", -1, FALSE, u"", u"", u"", u"", u"main");
    return tree;
}

TEST(AspTree, RowsOfATwoLevelTree) {
    CASPTree tree = FourNodes();
    const std::string html = U8(tree.GenTree(PageRequest::Make(u"/tree.asp", u"")));
    // Staff follows Sales on level 1, so the line in column 1 runs past North and South. North
    // gets at_trb.gif because South follows it; South and Staff end their levels and get
    // at_tr.gif.
    const std::string expected =
        Joint("/tree.asp?at_collapse=1", "at_minusrb.gif") + Folder(false) +
        Caption("/tree.asp?at_collapse=&amp;at_curfldid=1", "Sales") + kLine + Leaf("at_trb.gif") +
        Folder(false) + Caption("report.asp?at_curfldid=2&amp;at_collapse=&amp;cat=N", "North") +
        kLine + Leaf("at_tr.gif") + Folder(false) +
        Caption("report.asp?at_collapse=&amp;at_curfldid=3", "South") + Leaf("at_tr.gif") +
        Folder(false) + Caption("/tree.asp?at_collapse=&amp;at_curfldid=4", "Staff", "main");
    EXPECT_EQ(html, expected);
    EXPECT_EQ(tree.OpenFolderID(), 0);
    EXPECT_TRUE(tree.OpenFolderName().IsEmpty());
}

TEST(AspTree, CollapsedFoldersHideTheirChildrenAndExpandLinksDropThem) {
    CASPTree tree = FourNodes();
    const std::string html =
        U8(tree.GenTree(PageRequest::Make(u"/tree.asp", u"at_collapse=1&at_curfldid=4")));
    // Nodes 2 and 3 give no row, yet Staff keeps ID 4. The joint link takes 1 out of the list to
    // expand Sales, while the caption links carry the list on unchanged.
    const std::string expected =
        Joint("/tree.asp?at_collapse=&amp;at_curfldid=4", "at_plusrb.gif") + Folder(false) +
        Caption("/tree.asp?at_collapse=1&amp;at_curfldid=1", "Sales") + Leaf("at_tr.gif") +
        Folder(true) + Caption("/tree.asp?at_collapse=1&amp;at_curfldid=4", "Staff", "main");
    EXPECT_EQ(html, expected);
    EXPECT_EQ(tree.OpenFolderID(), 4);
    EXPECT_EQ(tree.OpenFolderName(), CString(u"Staff"));
}

TEST(AspTree, SingleNodesDeepLevelsAndImageFolders) {
    CASPTree one;
    one.AddNode(1, u"Only", u"", 7);
    // The joint link keeps the page's own x=1; the caption link of a node without a link does not.
    EXPECT_EQ(U8(one.GenTree(PageRequest::Make(u"/t", u"x=1"))),
              Joint("/t?at_collapse=7&amp;x=1", "at_minus.gif") + Folder(false) +
                  Caption("/t?at_collapse=&amp;at_curfldid=7", "Only"));
    EXPECT_NE(U8(one.GenTree(PageRequest::Make(u"/t", u"at_collapse=7"))).find("at_plus.gif"),
              std::string::npos);

    // A third level under a last second-level node: no line in column 2 goes on.
    CASPTree deep;
    deep.AddNode(1, u"a");
    deep.AddNode(2, u"b");
    deep.AddNode(3, u"c");
    deep.AddNode(1, u"d");
    const std::string html = U8(deep.GenTree(PageRequest::Make(u"/t", u"")));
    EXPECT_NE(html.find(std::string(kLine) + kSpace + Leaf("at_tr.gif")), std::string::npos);
    // b is the last child of a but has a child itself, so it gets a joint that collapses it by its
    // ID 2.
    EXPECT_NE(html.find(Joint("/t?at_collapse=2", "at_minustr.gif")), std::string::npos);

    CASPTree bare;
    bare.m_strImageDir = u"";
    bare.AddNode(0, u"zero level");  // drawn as level 1, not with endless indents
    bare.AddNode(-5, u"negative");
    const std::string flat = U8(bare.GenTree(PageRequest::Make(u"/t", u"")));
    // Each folder icon brings a spacer 5 wide, so the search includes WIDTH=16 to find indents
    // alone.
    EXPECT_EQ(flat.find("at_space.gif\" WIDTH=16"), std::string::npos);
    EXPECT_NE(flat.find("SRC='/at_trb.gif'"), std::string::npos);
    bare.DeleteAllNodes();
    EXPECT_TRUE(bare.GenTree(PageRequest::Make(u"/t", u"")).IsEmpty());
}

}  // namespace
}  // namespace tessaron::web
