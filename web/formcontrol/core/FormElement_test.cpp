/*
 * Checks how form elements read their markup, take and give values, group with each other and
 * report the caret. Most tests parse a short HTML string into an in-memory document, reach
 * elements by id through Page, and compare what the element wrapper reports. Writes are often
 * checked on the document's own node instead, so that a wrapper which merely remembered a value
 * would not pass. The data source and value list tests need no page and run over tables of cases.
 */
#include "web/formcontrol/core/FormElement.h"

#include <gtest/gtest.h>

#include "web/formcontrol/core/testing/HtmlFixture.h"

namespace pelto {
namespace {

using testing::ById;
using testing::ParseHtml;

// Member order matters: the index is built from *doc, and members are initialised in declaration
// order, so doc has to stay declared before page.
struct Page {
    explicit Page(const char* html)
        : doc(ParseHtml(html)), page(std::make_shared<CPageIndex>(*doc)) {}
    // Each call wraps the element anew over the one shared index, so elements from separate calls
    // can be compared and grouped with each other.
    CFormElement operator()(const char16_t* id) const {
        return CFormElement::Of(page, ById(*doc, id));
    }
    std::unique_ptr<MemoryDocument> doc;
    std::shared_ptr<CPageIndex> page;
};

TEST(FormElementTest, DataSources) {
    struct Case {
        const char16_t* text;
        const char16_t* name;
        const char16_t* source;
        BOOL expression, redirected;
    };
    // A plain field without a colon serves as both name and source, while an expression without a
    // colon has an empty name. Redirected needs a name that differs from a plain source: "a:A"
    // differs only in case and does not count, nor does a named expression.
    const Case kCases[] = {
        {u"Orders.Total:Orders.Amount", u"Orders.Total", u"Orders.Amount", FALSE, TRUE},
        {u"Orders.Amount", u"Orders.Amount", u"Orders.Amount", FALSE, FALSE},
        {u"Orders.Price*Orders.Qty", u"", u"Orders.Price*Orders.Qty", TRUE, FALSE},
        {u"Orders.Total:Orders.Price*Orders.Qty", u"Orders.Total", u"Orders.Price*Orders.Qty", TRUE,
         FALSE},
        {u"a:A", u"a", u"A", FALSE, FALSE},
        {u"x&y", u"", u"x&y", TRUE, FALSE},
        {u"", u"", u"", FALSE, FALSE},
    };
    for (const Case& c : kCases) {
        const CDataSource d = CDataSource::Parse(c.text);
        EXPECT_EQ(d.m_strName, CString(c.name)) << CString(c.text).ToUtf8();
        EXPECT_EQ(d.m_strSource, CString(c.source)) << CString(c.text).ToUtf8();
        EXPECT_EQ(d.IsExpression(), c.expression) << CString(c.text).ToUtf8();
        EXPECT_EQ(d.IsRedirected(), c.redirected) << CString(c.text).ToUtf8();
    }
    CSysVariables variables;
    variables.Add(CSysVariable(u"sysLoginUser.Account", u"ann"));
    // The case differs from the registered name on purpose: the lookup has to ignore it.
    EXPECT_TRUE(CDataSource::Parse(u"SYSLOGINUSER.account").IsSystemVariable(variables));
    EXPECT_FALSE(CDataSource::Parse(u"Orders.Amount").IsSystemVariable(variables));
}

TEST(FormElementTest, ValueLists) {
    struct Case {
        const char16_t* list;
        const char16_t* value;
        int position;
    };
    // The position is a character offset, not an item number: in "10;2" the item "2" starts at
    // offset 3. Only whole items match, so "a" is skipped inside "ab" and found at 3. Blanks
    // around an item are ignored, an empty item counts ("a,,b" has one at 2), and a value that
    // holds a separator itself, such as "a;b", can still match.
    const Case kCases[] = {
        {u"10;2", u"2", 3},    {u"10;2", u"1", -1}, {u"ab;a", u"a", 3}, {u"xa;b", u"a", -1},
        {u"a;b,c", u"a;b", 0}, {u"1, 3", u"3", 3},  {u"1 ,3", u"1", 0}, {u"b,a", u"a", 2},
        {u"", u"", 0},         {u"a", u"a", 0},     {u"a,,b", u"", 2},  {u"abc", u"b", -1},
    };
    for (const Case& c : kCases)
        EXPECT_EQ(CValueList(c.list).Find(c.value), c.position)
            << CString(c.list).ToUtf8() << " / " << CString(c.value).ToUtf8();
}

TEST(FormElementTest, MarkupAccessors) {
    Page p(
        "<table id=t1 FORMGRID=false gridinitrows=''></table><table id=t2 GRIDINITROWS=0 "
        "gridHeadRows=-3></table>"
        "<table id=t3 gridInitRows=-2></table><table id=t4 gridInitRows=3x "
        "gridDynamicRows=2></table>"
        "<table id=t5 gridInitRows=abc></table><input type=button id=b buttontype=AddNew>"
        "<input id=sn INPUTTYPE=sn><input type=checkbox id=c gridrowcheck>");
    // FORMGRID=false still makes a grid, because the attribute's presence decides and not its
    // value.
    EXPECT_TRUE(p(u"t1").IsGridTable());
    EXPECT_FALSE(p(u"t2").IsGridTable());
    // An empty attribute gives 1, a negative number gives 0, "3x" gives its leading 3, and text
    // without a number gives 0.
    const std::pair<const char16_t*, int> kInit[] = {
        {u"t1", 1}, {u"t2", 0}, {u"t3", 0}, {u"t4", 3}, {u"t5", 0}};
    for (const auto& [id, rows] : kInit)
        EXPECT_EQ(p(id).GetGridInitRows(), rows) << CString(id).ToUtf8();
    EXPECT_EQ(p(u"t2").GetGridHeadRows(), 0);
    EXPECT_EQ(p(u"t1").GetGridDynamicRows(), 0);
    EXPECT_EQ(p(u"t4").GetGridDynamicRows(), 2);
    EXPECT_TRUE(p(u"b").IsAddNewButton());
    EXPECT_FALSE(p(u"b").IsDeleteButton());
    EXPECT_TRUE(p(u"sn").IsSerialNumberField());
    EXPECT_TRUE(p(u"c").IsRowCheckBox());
    // Starts as FALSE so that the TRUE expected below can only come from the call.
    BOOL missing = FALSE;
    EXPECT_EQ(p(u"sn").GetAttribute(u"formDataTag", &missing), CString());
    EXPECT_TRUE(missing);
}

TEST(FormElementTest, ValuesByKind) {
    Page p(
        "<select id=m multiple><option value=a>A</option><option value=b>B</option><option "
        "value=c>C</option></select>"
        "<label id=l formDataSrc=T.L>x</label><input id=t formDataSrc=T.T value=old>"
        "<input type=checkbox id=c1 name=c value=1 formDataTag=T.C><input type=checkbox id=c2 "
        "name=c value=2 formDataTag=T.C>"
        "<input type=checkbox id=c3 name=c value=3 formDataTag=T.C checked>"
        "<select id=s><option value=x>X</option><option value=y>Y</option></select>");
    EXPECT_EQ(p(u"m").GetValue(), CString());
    // The list goes in with ";" but is read back joined with ",".
    p(u"m").SetValue(u"a;c");
    EXPECT_EQ(p(u"m").GetValue(), CString(u"a,c"));
    p(u"s").SetValue(u"y");
    EXPECT_EQ(p(u"s").GetValue(), CString(u"y"));
    p(u"l").SetValue(u"");
    // An empty value leaves a single space in a label, not an empty text.
    EXPECT_EQ(ById(*p.doc, u"l")->Text(), CString(u" "));
    p(u"t").SetValue(CComVariant::Null());
    EXPECT_EQ(ById(*p.doc, u"t")->Value(), CString());
    p(u"t").SetValue(CComVariant(2.5));
    EXPECT_EQ(p(u"t").GetValue(), CString(u"2.5"));
    // Writing 1,3 to each member checks 1 and 3 and leaves the others as they are.
    for (const char16_t* id : {u"c1", u"c2", u"c3"}) p(id).SetValue(u"1,3");
    EXPECT_TRUE(ById(*p.doc, u"c1")->IsChecked());
    EXPECT_FALSE(ById(*p.doc, u"c2")->IsChecked());
    // Box c2 is unchecked, yet it reports the checked values of its whole group, here 1 and 3.
    EXPECT_EQ(p(u"c2").GetValue(), CString(u"1,3"));
    p(u"t").SetEnabled(FALSE);
    EXPECT_TRUE(ById(*p.doc, u"t")->Attribute(u"disabled").has_value());
    p(u"t").SetEnabled(TRUE);
    // Enabling has to remove the attribute, since in HTML its mere presence disables a control.
    EXPECT_FALSE(ById(*p.doc, u"t")->Attribute(u"disabled").has_value());
}

TEST(FormElementTest, GroupsAndNearestElements) {
    Page p(
        "<input type=radio id=a1 name=r formDataTag=T.A><input type=radio id=a2 name=r "
        "formDataTag=t.a>"
        "<input type=radio id=b1 name=r formDataTag=T.B><input type=radio id=s1 name=q "
        "formDataSrc=T.S>"
        "<input type=radio id=s2 name=q formDataSrc=T.X>"
        "<input id=outside formDataSrc=L.Z>"
        "<table><tr><td><input id=q1 formDataTag=L.Qty></td><td><input id=r1 "
        "formDataSrc=L.Z></td></tr>"
        "<tr><td><input id=q2 formDataTag=L.Qty></td><td><input id=r2 "
        "formDataSrc=L.Z></td></tr></table>");
    // All three radio buttons are named r, but a group also needs the same binding. T.A and t.a
    // agree when case is ignored, which gives 2, and T.B stays alone. The pair named q is split
    // the same way by its sources.
    EXPECT_EQ(p(u"a1").GetGroup().GetSize(), 2);
    EXPECT_EQ(p(u"b1").GetGroup().GetSize(), 1);
    EXPECT_EQ(p(u"s1").GetGroup().GetSize(), 1);
    const CFormElements bound = CFormElements::Collect(p.page, TRUE);
    EXPECT_TRUE(bound.FindNearestByTag(p(u"r2"), u"L.QTY").IsSameElement(p(u"q2")));
    EXPECT_TRUE(bound.FindNearestByTag(p(u"r1"), u"L.Qty").IsSameElement(p(u"q1")));
    // This element stands outside the table, so neither row is its own, and the first of the two
    // candidates is expected.
    EXPECT_TRUE(bound.FindNearestByTag(p(u"outside"), u"L.Qty").IsSameElement(p(u"q1")));
    EXPECT_EQ(bound.FilterBySource(u"L.Z").GetSize(), 3);
    EXPECT_EQ(bound.FilterByTag(u"L.Z").GetSize(), 0);
    EXPECT_FALSE(bound.FindNearestByTag(p(u"r1"), u"None").HasElement());
    // Two steps up from the input lead over its cell to the row, which also holds r1.
    EXPECT_TRUE(p(u"q1").GetParent().GetParent().Contains(p(u"r1")));
    EXPECT_FALSE(p(u"q1").Contains(p(u"r1")));
    EXPECT_EQ(bound.IndexOf(p(u"r1")), bound.FindContained(p(u"r1")));
}

TEST(FormElementTest, CaretRange) {
    Page p("<input id=t value=abcdef><textarea id=x>text</textarea><input type=checkbox id=c>");
    ById(*p.doc, u"t")->SetSelectionRange(3, 3);
    // Values no caret can have, so outputs left unwritten would show up in the comparisons.
    int start = -1, end = -1;
    ASSERT_TRUE(p(u"t").GetCaretRange(start, end));
    EXPECT_EQ(start, 3);
    EXPECT_EQ(end, 3);
    ById(*p.doc, u"t")->SetSelectionRange(3, 5);
    ASSERT_TRUE(p(u"t").GetCaretRange(start, end));
    EXPECT_EQ(end, 5);
    EXPECT_TRUE(p(u"x").GetCaretRange(start, end));
    // A check box has no text to place a caret in, so the call reports failure.
    EXPECT_FALSE(p(u"c").GetCaretRange(start, end));
}

}  // namespace
}  // namespace pelto
