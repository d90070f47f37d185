/*
 * Tests for the workflow node record: its defaults, flag bits, adapter type, connection texts and
 * field maps. Several checks write through one adapter's setter and read through another's getter,
 * which pins down that the adapters share the same storage fields.
 */
#include "foundation/records/Node.h"

#include <gtest/gtest.h>

namespace {

TEST(CBNode, Defaults) {
    const CBNode node;
    EXPECT_EQ(node.NODE_NodeType, -1);
    EXPECT_EQ(node.NODE_RecpPolicy, 1);
    // Two hour defaults of 2.0 each add up to 4.0.
    EXPECT_EQ(node.NODE_ENN_FromHours + node.NODE_ENE_EveryHours, 4.0);
    EXPECT_EQ(node.NODE_EP_Hours, 8.0);
    EXPECT_EQ(node.NODE_EP_ProcType, 1);
    // 0x7E has bits 1 to 6 set, so the six named flags start switched on.
    EXPECT_EQ(node.NODE_Flag, 0x7E);
    EXPECT_EQ(node.GetADType(), -1);
    EXPECT_FALSE(node.IsValid());
}

TEST(CBNode, FlagsAndAdapterType) {
    CBNode node;
    // Bits 0 and 20 belong to no named flag; they are set here to show that changing a flag leaves
    // them alone.
    node.NODE_Flag = 0x7F | (1 << 20);
    // Only 1 sets a flag, so 2 clears bit 6 and the low part goes from 0x7F to 0x3F.
    node.SetFlagAllowStop(2);
    EXPECT_EQ(node.NODE_Flag, 0x3F | (1 << 20));
    node.SetFlagAllowStop(1);
    EXPECT_EQ(node.GetFlagAllowStop(), 1);
    EXPECT_EQ(node.NODE_Flag, 0x7F | (1 << 20));
    node.NODE_SPM1 = u"XML";
    EXPECT_EQ(node.GetADType(), 1);
    // 5 is no adapter type, so the earlier "XML" must be gone afterwards.
    node.SetADType(5);
    EXPECT_TRUE(node.NODE_SPM1.IsEmpty());
    node.SetADType(3);
    EXPECT_EQ(node.NODE_SPM1, CString(u"db"));
}

TEST(CBNode, ConnectionTextsAndKeys) {
    CBNode node;
    node.SetDBADConnection(CString(u"Sales"), CString(u"bob"), CString(u"p w"));
    // A blank inside a value needs no braces; only blanks at its ends do.
    EXPECT_EQ(node.NODE_SPM2, CString(u"DSN=Sales;uid=bob;pwd=p w"));
    EXPECT_EQ(node.GetDBADDSN(), CString(u"Sales"));
    EXPECT_EQ(node.GetDBADUID(), CString(u"bob"));
    EXPECT_EQ(node.GetDBADConnectionString(), node.NODE_SPM2);
    node.SetXMLADFTPConnection(CString(u"ftp.example"), CString(u"u"), CString(u"a,b"));
    EXPECT_EQ(node.GetXMLADTransferMethod(), 1);
    EXPECT_EQ(node.GetFileADFTPServer(), CString(u"ftp.example"));
    EXPECT_EQ(node.GetXMLADFTPPWD(), CString(u"a,b"));  // a "," in a ";" list is no separator
    // The URL replaces the connection text in NODE_SPM2, so the server and the method are no
    // longer found.
    node.SetWebADURL(CString(u"http://h/x"));
    EXPECT_EQ(node.GetXMLADFTPServer(), CString());
    EXPECT_EQ(node.GetXMLADTransferMethod(), -1);
    // Blanks around "=" are dropped, but the one before ";" stays part of the value.
    node.NODE_SPM2 = u"server = host ;uid=u";
    EXPECT_EQ(node.GetXMLADFTPServer(), CString(u"host "));
    // The blank after ";" becomes part of the key, so "uid" is not found.
    node.NODE_SPM2 = u"server=h; uid=u";
    EXPECT_EQ(node.GetXMLADFTPUID(), CString());
}

TEST(CBNode, FieldMapsShareTheBodyField) {
    CBNode node;
    CStringArray sources, targets;
    // The third source, "z", has no target and must not appear in the map.
    for (const char16_t* s : {u"x", u"y", u"z"}) sources.Add(CString(s));
    for (const char16_t* t : {u"p", u"q"}) targets.Add(CString(t));
    node.SetDBADFieldsMap(sources, targets);
    EXPECT_EQ(node.NODE_TPM1, CString(u"x->p;y->q"));
    node.SetXMLADXMLBody(CString(u"<a/>"));
    EXPECT_EQ(node.NODE_TPM1, CString(u"<a/>"));
    // Only "a->b" counts: "->c" has no source and "d" has no arrow.
    node.NODE_TPM1 = u"a->b;->c;d";
    CStringArray s2, t2;
    // The entry put in beforehand shows that reading appends, which is why the sources end with
    // two entries and the targets with one.
    s2.Add(CString(u"kept"));
    node.GetWebADFieldsMap(s2, t2);
    ASSERT_EQ(s2.GetSize(), 2);
    EXPECT_EQ(s2[1], CString(u"a"));
    ASSERT_EQ(t2.GetSize(), 1);
    EXPECT_EQ(t2[0], CString(u"b"));
}

}  // namespace
