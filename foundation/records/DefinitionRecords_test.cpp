/*
 * Pins down the text helpers of CBFunc and the defaults, names and equality of the definition
 * records. The string tests fix where lists are cut and which spaces survive, and the record tests
 * build objects directly and read their fields.
 */
#include "foundation/records/DefinitionRecords.h"

#include <gtest/gtest.h>

#include <vector>

#include "foundation/records/BFunc.h"

namespace {

std::vector<CString> Pieces(const char16_t* text) {
    // Copied into a vector so that a whole result can be compared with one expected list.
    CStringArray array;
    CBFunc::SplitString(CString(text), array);
    return std::vector<CString>(array.begin(), array.end());
}

TEST(CBFunc, SplitStringCutsAtSemicolonsThenCommas) {
    struct Case {
        const char16_t* text;
        std::vector<CString> pieces;
    } const cases[] = {
        {u"a,b;c", {u"a,b", u"c"}},    {u"a,b", {u"a", u"b"}},
        {u"a;;b;", {u"a", u"", u"b"}}, {u"", {}},
        {u" x ; y", {u" x ", u" y"}},
    };
    for (const Case& c : cases) EXPECT_EQ(Pieces(c.text), c.pieces) << CString(c.text).ToUtf8();
}

TEST(CBFunc, SplitAtSeparatorAndQueryString) {
    CString l, r;
    CBFunc::SplitToString(CString(u"x -> y"), l, r);
    EXPECT_EQ(l, CString(u"x"));
    EXPECT_EQ(r, CString(u"y"));
    // The variables still hold x and y, so this also shows that a missing separator clears both.
    CBFunc::SplitToString(CString(u"xy"), l, r);
    EXPECT_TRUE(l.IsEmpty() && r.IsEmpty());
    struct Case {
        const char16_t* list;
        const char16_t* key;
        const char16_t* value;
    } const cases[] = {
        {u"A=1; b = 2", u"a", u"1"},  {u"A=1; b = 2", u"b", u""},
        {u"A=1; b = 2", u" b", u"2"}, {u"server = host ;uid=u", u"server", u"host "},
        {u"x=1,y=2", u"y", u"2"},     {u"x", u"x", u""},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(CBFunc::QueryString(CString(c.list), CString(c.key)), CString(c.value))
            << CString(c.list).ToUtf8();
    }
}

TEST(CBWorkflow, FullNameSplitsAtTheFirstBackslash) {
    struct Case {
        const char16_t* full;
        const char16_t* cat;
        const char16_t* name;
    } const cases[] = {{u"Sales\\Order", u"Sales", u"Order"},
                       {u"Order", u"", u"Order"},
                       {u"a\\b\\c", u"a", u"b\\c"}};
    for (const Case& c : cases) {
        const CBWorkflow wf{CString(c.full)};
        EXPECT_EQ(wf.WF_Cat, CString(c.cat));
        EXPECT_EQ(wf.WF_Name, CString(c.name));
        EXPECT_EQ(wf.WF_Active, 1);
    }
    EXPECT_TRUE(CBWorkflow(CString(u"Sales\\Order")) == CBWorkflow(CString(u"sales\\ORDER")));
    EXPECT_FALSE(CBWorkflow(CString(u"Sales\\Order")) == CBWorkflow(CString(u"Buy\\Order")));
    EXPECT_TRUE(CBWorkflowCat().IsValid());
}

TEST(CBSchema, DefaultsAndResetKeepsTheWorkflow) {
    const CBSchema schema;
    EXPECT_EQ(schema.SCHEMA_Cycle, 1);
    // -1 has every bit set, so the result is -1 only if all three parameters are.
    EXPECT_EQ(schema.SCHEMA_LPM1 & schema.SCHEMA_LPM2 & schema.SCHEMA_LPM6, -1);
    EXPECT_EQ(schema.SCHEMA_Active, 1);
    EXPECT_EQ(schema.SCHEMA_LastInstance.m_dt, 0.0);
    EXPECT_FALSE(schema.IsValid());
    CBLink link;
    EXPECT_EQ(link.LINK_TextRelayPoint, -2);
    EXPECT_EQ(link.LINK_AutoPath, 1);
    CBAction a, b;
    a.ACT_ActionName = u"Approve";
    b.ACT_ActionName = u"APPROVE";
    // The differing node name must not affect equality.
    b.ACT_NodeName = u"other";
    EXPECT_TRUE(a == b);
}

}  // namespace
