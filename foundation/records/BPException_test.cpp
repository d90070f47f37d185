/*
 * Checks the texts a CBPException ends up with for each state of the message catalog, its round
 * trip through an exception block, assignment and reporting. The message-file setting and the
 * error reporter are process-wide, so tests that change them must put them back for the tests that
 * follow.
 */
#include "foundation/records/BPException.h"

#include <gtest/gtest.h>

#include "foundation/records/Block.h"
#include "foundation/records/testing/TestSupport.h"

namespace {

using tessaron::testing::CatalogForTest;

TEST(BPException, WithoutMessageFileTheTextsAreEmpty) {
    // The empty texts below depend on no earlier test having left a message file set, hence the
    // fatal assertion.
    ASSERT_TRUE(CBPException::ms_strMsgFile.IsEmpty());
    const CBPException e(tessaron::kErrPeerClosed);
    EXPECT_EQ(e.GetErrCode(), 0xC0031008u);
    EXPECT_TRUE(e.GetSource().IsEmpty());
    EXPECT_TRUE(e.GetDescription().IsEmpty());
    EXPECT_TRUE(e.GetRealErrText().IsEmpty());
    EXPECT_EQ(e.GetExtra(), -1);
    const CBPException d;
    EXPECT_EQ(d.GetErrCode(), 0u);
    EXPECT_EQ(d.GetExtra(), -1);
}

TEST(BPException, FallbackTextsWhenTheCatalogOrAMessageIsMissing) {
    const CString saved = CBPException::ms_strMsgFile;
    CBPException::ms_strMsgFile = u"/nonexistent/tessaron\\Message.dll";
    const CBPException noFile(tessaron::kErrPeerClosed);
    // Can be restored before the checks because the constructor has already stored its texts in
    // noFile.
    CBPException::ms_strMsgFile = saved;
    EXPECT_EQ(noFile.GetSource(), CString(u"Tessaron OLE BP Provider for Corvel Drivers"));
    EXPECT_EQ(noFile.GetDescription(), CString(u"Error code - '0xC0031008' can't resolve, Because "
                                               u"of can not open resource file \"Message.dll\""));

    {
        // The source heading exists but the description heading does not; one missing heading is
        // enough to drop both and use the built-in texts.
        CatalogForTest catalog("0xC0001000 Src\r\n");  // description heading missing
        const CBPException e(0xC0031008u);
        EXPECT_EQ(e.GetSource(), CBPException::ms_strDefaultSource);
        EXPECT_EQ(e.GetDescription(), FormatString(CBPException::ms_strErrBadResFile, 0xC0031008u));
    }
    {
        CatalogForTest catalog(
            "0xC0001000 Src\n0xC0001001 [Tessaron][Server] %0\n0xC0031002 Cannot reach %1 port %2 "
            "(%3)\n");
        // The inserts fill %1, %2 and %3 in order, mixing a text with integers.
        const CBPException known(tessaron::kErrConnect, CString(u"host"), 710, 111);
        EXPECT_EQ(known.GetSource(), CString(u"Src"));
        EXPECT_EQ(known.GetDescription(),
                  CString(u"[Tessaron][Server] Cannot reach host port 710 (111)\r\n"));
        // The cut falls after "[Server]", so the space from the heading remains in front.
        EXPECT_EQ(known.GetRealErrText(), CString(u" Cannot reach host port 710 (111)\r\n"));
        // An unlisted code still gets the catalog's description heading; only the message part is
        // replaced by the built-in text.
        const CBPException unknown(0xC0029999u);
        EXPECT_EQ(unknown.GetDescription(),
                  CString(u"[Tessaron][Server] ") +
                      FormatString(CBPException::ms_strErrBadMsgID, 0xC0029999u));
    }
}

TEST(BPException, RealErrTextIsWhatFollowsTheLastBracket) {
    // Covers several brackets, none, one as the last character, which leaves nothing, and an empty
    // description.
    struct Case {
        const char16_t* description;
        const char16_t* real;
    } const cases[] = {{u"[a][b] message", u" message"},
                       {u"no brackets", u"no brackets"},
                       {u"ends]", u""},
                       {u"", u""}};
    for (const Case& c : cases) {
        EXPECT_EQ(CBPException(CString(u"s"), 1, CString(c.description)).GetRealErrText(),
                  CString(c.real));
    }
}

TEST(BPException, ExceptionBlockCarriesSourceCodeDescriptionExtra) {
    const CBPException e(CString(u"src"), 0xC0021001u, CString(u"desc"));
    // Goes through the implicit conversion to CBlock, which calls GetBlock.
    const CBlock block = e;
    EXPECT_EQ(block.m_nType, 0x3FFFFF);
    ASSERT_EQ(block.m_Fields.GetSize(), 4);
    EXPECT_EQ(block.m_Fields.GetAt(0).GetString(), CString(u"src"));
    EXPECT_EQ(block.m_Fields.GetAt(1).GetInt(), static_cast<LONG>(0xC0021001u));
    // 0xC0021001 has its top bit set, so as a signed field it is negative; the way back must yield
    // the same unsigned code.
    EXPECT_LT(block.m_Fields.GetAt(1).GetInt(), 0);
    EXPECT_EQ(block.m_Fields.GetAt(2).GetString(), CString(u"desc"));
    EXPECT_EQ(block.m_Fields.GetAt(3).GetInt(), -1);
    const CBPException back(block);
    EXPECT_EQ(back.GetErrCode(), 0xC0021001u);
    EXPECT_EQ(back.GetSource(), CString(u"src"));
    EXPECT_EQ(back.GetDescription(), CString(u"desc"));
    EXPECT_EQ(back.GetExtra(), -1);
    // A short block reads the missing fields as empty and zero.
    CBlock partial(CBlock::kExceptionType);
    partial.m_Fields.Add(CField(CString(u"only source")));
    const CBPException fromPartial(partial);
    EXPECT_EQ(fromPartial.GetErrCode(), 0u);
    // Zero and not -1: the block constructor takes whatever the absent field reads as.
    EXPECT_EQ(fromPartial.GetExtra(), 0);
}

TEST(BPException, AssignmentKeepsTheTargetsExtra) {
    CBlock block(CBlock::kExceptionType);
    // The target is built from a block because the other constructors set the extra to -1, which
    // would not show whether 42 survives assignment.
    for (const CField& f : {CField(CString(u"s")), CField(5), CField(CString(u"d")), CField(42)})
        block.m_Fields.Add(f);
    CBPException target(block);
    target = CBPException(CString(u"other"), 7, CString(u"text"));
    EXPECT_EQ(target.GetErrCode(), 7u);
    EXPECT_EQ(target.GetSource(), CString(u"other"));
    EXPECT_EQ(target.GetExtra(), 42);
    // Shows that assignment also rebuilds the what() string from the new code and description.
    EXPECT_STREQ(target.what(), "0x00000007 text");
}

TEST(BPException, ReportsGoToTheInstalledReporter) {
    CString text, title;
    // The lambda holds references to the local text and title, so the reporter has to be removed
    // before this test returns.
    tessaron::SetErrorReporter([&](const CString& t, const CString& h) {
        text = t;
        title = h;
    });
    const CBPException e(CString(u"Src"), 0xC003100Au, CString(u"[x] went wrong"));
    e.ReportError();
    EXPECT_EQ(text, CString(u" went wrong"));
    EXPECT_EQ(title, CString(u"Tessaron"));
    e.ReportErrorAdvance();
    // The advanced report keeps the bracketed prefix that ReportError cuts off.
    EXPECT_EQ(text, CString(u"Error Code : 0xC003100A\nSrc\n[x] went wrong"));
    tessaron::SetErrorReporter(nullptr);
}

}  // namespace
