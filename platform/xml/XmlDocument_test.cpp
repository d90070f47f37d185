/*
 * Loads small documents from literals and checks the look-ups on a well-formed one, then the state
 * after a failed parse and the handling of a DOCTYPE. The second test reuses one document, so it
 * also shows that a load works after a failed one.
 */
#include "platform/xml/XmlDocument.h"

#include <gtest/gtest.h>

namespace tessaron::xml {
namespace {

TEST(XmlDocument, ElementsByTagNameTextAndAttributes) {
    XmlDocument doc;
    // The literal opens with a UTF-8 byte-order mark, which must not disturb parsing, and the
    // title has spaces at both ends for Text to cut.
    ASSERT_TRUE(
        doc.LoadText("\xEF\xBB\xBF<report><title> Sales \xE6\x8A\xA5\xE8\xA1\xA8 </title>"
                     "<group><table>t1</table><x><table>t2<b>x</b></table></x></group>"
                     "<displayField displayName=\"A &amp; B\" width=''>t1.a</displayField>"
                     "<Table>not me</Table><table><![CDATA[t<3>]]></table></report>"));
    XmlElement root = doc.DocumentElement();
    EXPECT_EQ(root.TagName(), CString(u"report"));
    EXPECT_EQ(root.ElementsByTagName(u"title")[0].Text(), CString(u"Sales 报表"));
    auto tables = root.ElementsByTagName(u"table");
    ASSERT_EQ(tables.size(), 3u);  // tag names compare exactly, nesting is free
    // Index 1 is the table inside x; its text takes in that of its child b.
    EXPECT_EQ(tables[1].Text(), CString(u"t2x"));
    // Inside CDATA, <3> is plain text, not markup.
    EXPECT_EQ(tables[2].Text(), CString(u"t<3>"));
    XmlElement field = root.ElementsByTagName(u"displayField")[0];
    EXPECT_EQ(field.Attribute(u"displayName").value(), CString(u"A & B"));
    // width is present but empty, so it has a value; align below is missing, so it has none.
    EXPECT_EQ(field.Attribute(u"width").value(), CString());
    EXPECT_FALSE(field.Attribute(u"align").has_value());
    EXPECT_FALSE(field.Attribute(u"DisplayName").has_value());
}

TEST(XmlDocument, BrokenTextAndEntityDeclarationsLeaveNothingExpanded) {
    XmlDocument doc;
    // The end tag of a arrives while b is still open, so the text is not well-formed.
    EXPECT_FALSE(doc.LoadText("<a><b></a>"));
    EXPECT_FALSE(doc.ErrorText().IsEmpty());
    EXPECT_FALSE(doc.DocumentElement().IsValid());

    ASSERT_TRUE(
        doc.LoadText("<!DOCTYPE r [<!ENTITY x SYSTEM \"file:///etc/passwd\"><!ENTITY y \"boom\">]>"
                     "<r><t>&y;</t></r>"));
    EXPECT_EQ(doc.DocumentElement().ElementsByTagName(u"t")[0].Text().Find(u"root"), -1);
    // The reference to y sits in the text of t, so its declared value would appear here if it were
    // expanded; Find gives -1 when there is no match.
    EXPECT_EQ(doc.DocumentElement().ElementsByTagName(u"t")[0].Text().Find(u"boom"), -1);
}

}  // namespace
}  // namespace tessaron::xml
