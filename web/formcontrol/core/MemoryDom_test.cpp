/*
 * Exercises the in-memory page through pages parsed from short HTML strings, then edits them by
 * the browser-style calls and checks the resulting tree, values and call counts. Each test builds
 * its own document, so no state passes from one test to the next, but inside a test the steps
 * build on each other and their order matters. Calls such as value() or rows() raise the
 * document's counters, while ById, Parent(), Children(), Attribute() and IsChecked() look at the
 * page without touching them. Expectations on counts therefore depend on which of the two kinds a
 * check uses.
 */
#include "web/formcontrol/core/MemoryDom.h"

#include <gtest/gtest.h>

#include "web/formcontrol/core/testing/HtmlFixture.h"

namespace pelto {
namespace {

using testing::ById;
using testing::ParseHtml;

// The markup gives the foot first, then a bare row, then the head, so source order f, a, h has to
// come back as h, a, f.
TEST(MemoryDomTest, ParsedPagesHaveTheBrowsersTree) {
    auto doc = ParseHtml(
        "<table id=t><tfoot><tr id=f><td>f</td></tr></tfoot><tr id=a><td>a</td></tr><thead><tr "
        "id=h><td>h</td></tr>"
        "</thead></table><p id=p>x<b>y</b>z</p>");
    MemoryElement* table = ById(*doc, u"t");
    // The parser puts bare rows into a TBODY; rows come head, body, foot.
    EXPECT_EQ(ById(*doc, u"a")->Parent()->Tag(), CString(u"TBODY"));
    const DomElements rows = table->rows();
    ASSERT_EQ(rows.size(), 3u);
    EXPECT_EQ(rows[0], ById(*doc, u"h"));
    EXPECT_EQ(rows[1], ById(*doc, u"a"));
    EXPECT_EQ(rows[2], ById(*doc, u"f"));
    // The index counts through the whole table in rows() order, not within the TFOOT, where this
    // row would be 0.
    EXPECT_EQ(ById(*doc, u"f")->rowIndex(), 2);
    EXPECT_EQ(ById(*doc, u"p")->textContent(), CString(u"xyz"));
    EXPECT_EQ(doc->getElementsByTagName(u"*")[0], doc->Root());
}

TEST(MemoryDomTest, CountsEveryCall) {
    auto doc = ParseHtml("<input id=i value=v>");
    // Parsing leaves the counters at zero, so a test or benchmark measures only what it does
    // afterwards.
    EXPECT_EQ(doc->Calls(), 0u);
    MemoryElement* input = ById(*doc, u"i");
    input->value();
    // The upper-case name still finds the attribute, and the call is counted like any other.
    input->getAttribute(u"VALUE");
    input->parentElement();
    // One each for value, getAttribute and parentElement; the ById lookup adds nothing.
    EXPECT_EQ(doc->Calls(), 3u);
    EXPECT_EQ(doc->Calls(DomCall::kGetAttribute), 1u);
    doc->ResetCalls();
    EXPECT_EQ(doc->Calls(), 0u);
}

TEST(MemoryDomTest, ValuesFollowAttributesUntilSet) {
    auto doc = ParseHtml(
        "<input id=t value=a><input id=c type=checkbox><textarea id=x>text</textarea>"
        "<select id=s><option value=1>one</option><option id=o2>two</option></select>"
        "<select id=m multiple><option>a</option><option>b</option></select>");
    MemoryElement* t = ById(*doc, u"t");
    t->setAttribute(u"value", u"b");
    EXPECT_EQ(t->value(), CString(u"b"));
    t->setValue(u"typed");
    t->setAttribute(u"value", u"c");
    // Once setValue has run, the attribute no longer shows through: it is now "c", yet the value
    // stays "typed".
    EXPECT_EQ(t->value(), CString(u"typed"));
    // A checkbox without a value attribute reads as "on".
    EXPECT_EQ(ById(*doc, u"c")->value(), CString(u"on"));
    EXPECT_EQ(ById(*doc, u"c")->type(), CString(u"checkbox"));
    EXPECT_EQ(ById(*doc, u"x")->value(), CString(u"text"));
    // A single-choice select shows its first option until one is chosen; choosing one drops the
    // other.
    MemoryElement* s = ById(*doc, u"s");
    EXPECT_TRUE(s->options()[0]->selected());
    ById(*doc, u"o2")->setSelected(true);
    EXPECT_FALSE(s->options()[0]->selected());
    // This option has no value attribute, so its text stands in for the value.
    EXPECT_EQ(s->value(), CString(u"two"));
    const DomElements multi = ById(*doc, u"m")->options();
    // With multiple, no option is selected by default, and selecting the second below leaves the
    // first selected.
    EXPECT_FALSE(multi[0]->selected());
    multi[0]->setSelected(true);
    multi[1]->setSelected(true);
    EXPECT_TRUE(multi[0]->selected());
    // The caret sits after the last character set through the property: "typed" has five, hence 5.
    // A checkbox has no text selection and gives nullopt.
    EXPECT_EQ(t->selectionStart(), std::optional<int>(5));
    EXPECT_EQ(ById(*doc, u"c")->selectionStart(), std::nullopt);
}

TEST(MemoryDomTest, ACheckedRadioJoiningItsGroupUnchecksTheRest) {
    auto doc = ParseHtml(
        "<form><input type=radio id=a name=g checked><input type=radio id=b name=g checked>"
        "<input type=radio id=c name=h checked></form><form><input type=radio id=d name=g "
        "checked></form>");
    // The parser applies the rule: the later checked button of a group wins; another form is
    // another group.
    EXPECT_FALSE(ById(*doc, u"a")->IsChecked());
    EXPECT_TRUE(ById(*doc, u"b")->IsChecked());
    EXPECT_TRUE(ById(*doc, u"d")->IsChecked());
    // Sets up the rename below: a is now the checked button of group g, while c is still checked
    // alone in group h.
    ById(*doc, u"a")->setChecked(true);
    EXPECT_FALSE(ById(*doc, u"b")->IsChecked());
    // Renaming a checked button into a group unchecks that group's checked one.
    ById(*doc, u"c")->setAttribute(u"name", u"g");
    EXPECT_FALSE(ById(*doc, u"a")->IsChecked());
    EXPECT_TRUE(ById(*doc, u"c")->IsChecked());
    // So does inserting one; a detached copy belongs to no group.
    IDomElement* copy = ById(*doc, u"c")->cloneNode(true);
    // The copy takes over the checked state, and since it is outside the document both it and c
    // can stay checked until appendChild puts it into the same form.
    EXPECT_TRUE(copy->checked());
    EXPECT_TRUE(ById(*doc, u"c")->IsChecked());
    ById(*doc, u"c")->parentElement()->appendChild(copy);
    EXPECT_FALSE(ById(*doc, u"c")->IsChecked());
    EXPECT_TRUE(copy->checked());
}

TEST(MemoryDomTest, TableAndTreeEditing) {
    auto doc = ParseHtml("<table id=t></table><div id=d><span id=s></span></div>");
    MemoryElement* table = ById(*doc, u"t");
    // An index of -1 appends. The table has no section yet, so the call has to create the TBODY
    // that the next check looks for.
    IDomElement* row = table->insertRow(-1);
    EXPECT_EQ(static_cast<MemoryElement*>(row)->Parent()->Tag(), CString(u"TBODY"));
    IDomElement* first = table->insertRow(0);
    EXPECT_EQ(table->rows()[0], first);
    row->insertCell(-1);
    // Index 0 puts the new cell ahead of the one just appended.
    IDomElement* cell = row->insertCell(0);
    EXPECT_EQ(cell, static_cast<MemoryElement*>(row)->Children()[0]);
    table->deleteRow(0);
    EXPECT_EQ(table->rows().size(), 1u);
    // The deleted row can still be asked for its index because the document keeps detached nodes
    // alive; outside a table the answer is -1.
    EXPECT_EQ(first->rowIndex(), -1);
    // A node cannot go inside itself; moving a node takes it from its old place.
    MemoryElement* d = ById(*doc, u"d");
    ById(*doc, u"s")->appendChild(d);
    EXPECT_EQ(d->Parent(), doc->Body());
    doc->Body()->insertBefore(ById(*doc, u"s"), d);
    EXPECT_TRUE(d->Children().empty());
    EXPECT_TRUE(doc->Body()->contains(ById(*doc, u"s")));
    EXPECT_FALSE(d->contains(ById(*doc, u"s")));
}

TEST(MemoryDomTest, CellsStyleAndAttributeRemoval) {
    auto doc = ParseHtml(
        "<table><tr id=r><td id=a></td><th id=b></th></tr></table>"
        "<input id=i name=n type=radio checked style='color: red;width:5px'>");
    MemoryElement* row = ById(*doc, u"r");
    MemoryElement* b = ById(*doc, u"b");
    EXPECT_EQ(row->cells().size(), 2u);
    EXPECT_EQ(b->cellIndex(), 1);
    // Asking the wrong kind of element is harmless: a row has no cell index, and a cell has no
    // cells.
    EXPECT_EQ(row->cellIndex(), -1);
    EXPECT_TRUE(b->cells().empty());
    // With two cells, 2 is one past the end and -2 is below the only negative index accepted, so
    // neither call removes anything.
    for (int outside : {2, -2}) row->deleteCell(outside);
    EXPECT_EQ(row->cells().size(), 2u);
    row->deleteCell(-1);  // the last
    EXPECT_EQ(row->cells(), (DomElements{ById(*doc, u"a")}));
    EXPECT_EQ(b->cellIndex(), -1);

    MemoryElement* input = ById(*doc, u"i");
    EXPECT_EQ(input->style(u"WIDTH"), CString(u"5px"));
    input->setStyle(u"text-align", u"center");
    // An empty value drops the declaration. From color and width, adding text-align and removing
    // width leaves color first, then text-align.
    input->setStyle(u"width", u"");
    EXPECT_EQ(input->Attribute(u"style"), CString(u"color: red; text-align: center;"));
    input->setStyle(u"color", u"");
    input->setStyle(u"text-align", u"");
    // Removing the last declaration leaves the style attribute present with empty text; an absent
    // attribute would be nullopt and fail here.
    EXPECT_EQ(input->Attribute(u"style"), CString());
    EXPECT_EQ(input->style(u"color"), CString());

    input->removeAttribute(u"CHECKED");
    EXPECT_FALSE(input->checked());  // not set through the property: follows the attribute
    input->removeAttribute(u"name");
    input->removeAttribute(u"absent");
    EXPECT_FALSE(input->Attribute(u"name"));
    // Removing the absent attribute changes nothing but still counts, which makes three.
    EXPECT_EQ(doc->Calls(DomCall::kRemoveAttribute), 3u);
}

}  // namespace
}  // namespace pelto
