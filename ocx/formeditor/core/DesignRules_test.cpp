// The design view's rules on pages parsed as a browser parses them.
#include "ocx/formeditor/core/DesignRules.h"

#include <gtest/gtest.h>

#include <string>

#include "web/formcontrol/core/testing/HtmlFixture.h"

namespace lumira {
namespace {

using pelto::MemoryDocument;
using pelto::MemoryElement;
using pelto::testing::ById;
using pelto::testing::ParseHtml;

// Tables as rows of cells: "[a b][c]" (cells by id, "-" for a cell without one).
std::string Layout(MemoryElement* table) {
    // Lists only the table's own rows and cells: a nested table appears as nothing but the id of
    // the cell that holds it, so a case can tell which of two nested tables changed.
    std::string out;
    for (IDomElement* row : table->rows()) {
        out += "[";
        bool first = true;
        for (IDomElement* cell : row->cells()) {
            if (!first) out += " ";
            first = false;
            out += cell->getAttribute(u"id").value_or(CString(u"-")).ToUtf8();
        }
        out += "]";
    }
    return out;
}

std::string Names(const std::vector<PropertyItem>& items) {
    // Rows are joined in the pane's order, so the comparison checks order too. No rows give an
    // empty string, which is how a case states that the pane edits nothing.
    std::string out;
    for (const PropertyItem& item : items) {
        if (!out.empty()) out += ",";
        out += item.name.ToUtf8() + "=" + item.value.ToUtf8();
    }
    return out;
}

// The selection names one element: a caret its text's parent, objects their nearest common
// ancestor below the body. What the pane shows and which commands apply follow that element, also
// when several elements are selected as objects.
TEST(DesignRulesTest, SelectedElementFollowsTextParentsAndCommonAncestors) {
    // Inputs a and b share a cell, c has the next cell of that row, and p and d follow the table,
    // so two objects can meet in a cell, in a row or only in the body.
    auto doc = ParseHtml(
        "<body>text<table><tr><td id=cell><input id=a type=checkbox><input id=b></td>"
        "<td><input id=c></td></tr></table><p id=p>x</p><input id=d></body>");
    IDomElement* body = doc->Body();
    IDomElement* a = ById(*doc, u"a");
    IDomElement* b = ById(*doc, u"b");
    IDomElement* c = ById(*doc, u"c");
    IDomElement* d = ById(*doc, u"d");
    IDomElement* p = ById(*doc, u"p");
    IDomElement* cell = ById(*doc, u"cell");
    struct Case {
        const char* what;
        DomSelection selection;
        IDomElement* expected;
        std::size_t rows;  // its property rows
        // The commands need a cell at or above the current element. For objects in two cells that
        // element is the TR, so they are off although both objects lie in cells.
        bool tableCommands;
    } cases[] = {
        {"caret in the body's own text", {body, {}}, nullptr, 0, false},
        {"caret in a paragraph", {p, {}}, p, 0, false},
        {"one checkbox in a cell", {nullptr, {a}}, a, 5, true},
        {"two objects in one cell: the cell", {nullptr, {a, b}}, cell, 6, true},
        {"objects in two cells: their row", {nullptr, {a, c}}, cell->parentElement(), 0, false},
        {"objects in the table and after it: only the body holds both",
         {nullptr, {a, p}},
         nullptr,
         0,
         false},
        {"objects in and outside the table: the body", {nullptr, {b, d}}, nullptr, 0, false},
        {"nothing selected", {nullptr, {}}, nullptr, 0, false},
    };
    // The case for two cells expects the parent of cell, so this first makes sure that the parent
    // is the row itself.
    ASSERT_EQ(CString(cell->parentElement()->tagName()), CString(u"TR"));
    for (const Case& t : cases) {
        SCOPED_TRACE(t.what);
        IDomElement* current = SelectedElement(t.selection);
        EXPECT_EQ(current, t.expected);
        EXPECT_EQ(BuildElementProperties(current).size(), t.rows);
        // The loop steps through the ids one by one, so the Table menu's commands must stay
        // consecutive, with these two as first and last. An unrelated id between them would be
        // held to the same expectation.
        for (unsigned id = kCommandInsertRowAbove; id <= kCommandDeleteCell; ++id)
            EXPECT_EQ(IsDesignCommandEnabled(id, current), t.tableCommands) << id;
        for (unsigned id : {kCommandSave, kCommandTable, kCommandEdit, kCommandSerialNumber})
            EXPECT_TRUE(IsDesignCommandEnabled(id, current)) << id;
        for (unsigned id : {kCommandUndo, kCommandRedo})
            EXPECT_FALSE(IsDesignCommandEnabled(id, current)) << id;
    }
}

// An absent attribute still gives its row, with an empty value, while a switch shows true or false
// by presence alone: FORMGRID='' reads as true. Type and inputType are matched without regard to
// case, so TEXT with sN is the serial-number field, which has UpdateTaskName instead of
// formDataSrc and readOnly. An input without a type counts as text.
TEST(DesignRulesTest, PropertiesPerElementKindWithValues) {
    struct Case {
        const char* html;
        std::string expected;
    } cases[] = {
        {"<input id=e formDataSrc=T.a class=box style='width: 10px; text-align: right' readonly>",
         "formDataSrc=T.a,formDataTag=,formDataFormat=,class=box,style.width=10px,"
         "style.text-align=right,readOnly=true"},
        {"<input id=e type=TEXT inputType=sN UpdateTaskName=replace>",
         "formDataTag=,formDataFormat=,class=,style.width=,style.text-align=,"
         "UpdateTaskName=replace"},
        {"<input id=e type=button value='Go '>", "value=Go,buttonType=,class="},
        {"<input id=e type=checkbox GRIDROWCHECK disabled>",
         "GRIDROWCHECK=true,value=,formDataSrc=,formDataTag=,disabled=true"},
        {"<input id=e type=radio name=r>",
         "name=r,value=,formDataSrc=,formDataTag=,disabled=false"},
        {"<input id=e type=password>", ""},
        {"<input id=e type=hidden>", ""},
        {"<table id=e FORMGRID='' border=2px gridInitRows=3><tr><td></td></tr></table>",
         "formBindTable=,FORMGRID=true,gridHeadRows=,gridDynamicRows=,gridInitRows=3,border=2px"},
        {"<table><tr><td id=e colspan=2 valign=top></td></tr></table>",
         "colspan=2,rowspan=,class=,width=,align=,valign=top"},
        {"<label id=e formDataSrc=T.l>x</label>", "formDataSrc=T.l"},
        {"<textarea id=e readonly></textarea>",
         "formDataSrc=,formDataTag=,class=,style.width=,readOnly=true"},
        {"<select id=e size=2></select>",
         "selectBindTable=,selectValueColumn=,selectDisplayColumn=,formDataSrc=,formDataTag=,"
         "style.width=,disabled=false"},
        {"<select id=e></select>",
         "selectBindTable=,selectValueColumn=,selectDisplayColumn=,formDataSrc=,formDataTag=,"
         "style.width=,disabled=false"},
        {"<div id=e formDataSrc=T.a></div>", ""},
        {"<span id=e></span>", ""},
    };
    for (const Case& t : cases) {
        auto doc = ParseHtml(std::string("<body>") + t.html + "</body>");
        EXPECT_EQ(Names(BuildElementProperties(ById(*doc, u"e"))), t.expected) << t.html;
    }
    EXPECT_TRUE(BuildElementProperties(nullptr).empty());
}

// Border keeps the whole number that leads the text: 2px becomes 2, wide becomes 0. An emptied
// formDataFormat is removed, whereas an emptied class stays as an empty attribute. A switch is set
// by true in any letter case and cleared by other text such as yes. A style edit leaves the other
// declarations in place.
TEST(DesignRulesTest, ApplyWritesAttributesAndStyle) {
    struct Case {
        const char* html;
        const char16_t* item;
        const char16_t* value;
        const char16_t* attribute;
        // nullopt means the attribute is absent; an empty string means it is present without text,
        // which is how a switch that is on is stored.
        std::optional<CString> expected;  // the attribute after the edit
    } cases[] = {
        {"<table id=e><tr><td></td></tr></table>", u"border", u"2px", u"border", CString(u"2")},
        {"<table id=e><tr><td></td></tr></table>", u"border", u"wide", u"border", CString(u"0")},
        {"<table id=e><tr><td></td></tr></table>", u"border", u" -3x", u"border", CString(u"-3")},
        {"<table id=e FORMGRID=yes><tr><td></td></tr></table>", u"FORMGRID", u"false", u"formgrid",
         std::nullopt},
        {"<table id=e><tr><td></td></tr></table>", u"FORMGRID", u"TRUE", u"FORMGRID", CString()},
        {"<input id=e formDataFormat=x>", u"formDataFormat", u"", u"formDataFormat", std::nullopt},
        {"<input id=e>", u"formDataSrc", u"T.a", u"formdatasrc", CString(u"T.a")},
        {"<input id=e class=box>", u"class", u"", u"class", CString()},
        {"<input id=e>", u"readOnly", u"True", u"readonly", CString()},
        {"<input id=e readonly>", u"readOnly", u"yes", u"readonly", std::nullopt},
        {"<label id=e>x</label>", u"readOnly", u"true", u"readonly", std::nullopt},
        {"<select id=e></select>", u"disabled", u"true", u"disabled", CString()},
        {"<textarea id=e></textarea>", u"disabled", u"true", u"disabled", std::nullopt},
        {"<input id=e style='color: red'>", u"style.width", u"100%", u"style",
         CString(u"color: red; width: 100%;")},
        {"<input id=e style='width: 5px; color: red'>", u"style.width", u"", u"style",
         CString(u"color: red;")},
        {"<input id=e>", u"style.text-align", u"center", u"style", CString(u"text-align: center;")},
    };
    for (const Case& t : cases) {
        auto doc = ParseHtml(std::string("<body>") + t.html + "</body>");
        MemoryElement* e = ById(*doc, u"e");
        std::vector<PropertyItem> items = BuildElementProperties(e);
        // This plain item stays in use when the pane has no row of that name, as for readOnly on a
        // label. Such an edit is expected to return true and still leave the attribute absent.
        PropertyItem item{t.item, CString(), PropertyItem::kText, CString()};
        for (const PropertyItem& i : items) {
            if (i.name == t.item) item = i;
        }
        EXPECT_TRUE(ApplyElementProperty(e, item, t.value));
        EXPECT_EQ(e->Attribute(t.attribute), t.expected)
            << t.html << " " << CString(t.item).ToUtf8();
    }
    EXPECT_FALSE(
        ApplyElementProperty(nullptr, PropertyItem{u"class", u"", PropertyItem::kText, u""}, u"x"));
}

// A column is a position within the row, not a place on screen. With e current the position is 1,
// so deleting the column takes b from the first row and e from the second. With c it is 2, which
// the second row does not have, so that row keeps d and e.
TEST(DesignRulesTest, TableCommandsOnTheCurrentCell) {
    const char* const kPage =
        "<body><table id=t><tr><td id=a>1</td><td id=b>2</td><td id=c>3</td></tr>"
        "<tr><td id=d colspan=2>4</td><td id=e><table id=n><tr><td id=x><input id=i></td></tr>"
        "</table></td></tr></table><p id=p>out</p></body>";
    struct Case {
        unsigned command;
        const char16_t* current;
        // The table whose layout is compared, not necessarily the one around current: deleting the
        // cell around i must leave the outer table t as it was.
        const char16_t* table;
        // A new row gets as many cells as the current row, with spans not counted: two below d,
        // three above a.
        std::string expected;
    } cases[] = {
        {kCommandInsertRowAbove, u"a", u"t", "[- - -][a b c][d e]"},
        {kCommandInsertRowBelow, u"b", u"t", "[a b c][- - -][d e]"},
        {kCommandInsertRowBelow, u"d", u"t", "[a b c][d e][- -]"},  // last row: appended
        {kCommandDeleteRow, u"e", u"t", "[a b c]"},
        {kCommandInsertColumnLeft, u"b", u"t", "[a - b c][d - e]"},
        {kCommandInsertColumnRight, u"b", u"t", "[a b - c][d e -]"},
        {kCommandDeleteColumn, u"e", u"t", "[a c][d]"},    // by position, not on screen
        {kCommandDeleteColumn, u"c", u"t", "[a b][d e]"},  // the short row keeps its cells
        {kCommandInsertCellLeft, u"a", u"t", "[- a b c][d e]"},
        {kCommandInsertCellRight, u"c", u"t", "[a b c -][d e]"},
        {kCommandDeleteCell, u"b", u"t", "[a c][d e]"},
        {kCommandInsertRowAbove, u"i", u"n", "[-][x]"},  // innermost table
        {kCommandDeleteCell, u"i", u"t", "[a b c][d e]"},
        {kCommandInsertRowAbove, u"p", u"t", "[a b c][d e]"},  // outside any table
    };
    for (const Case& t : cases) {
        // Commands change the document in place, so every case needs a page of its own.
        auto doc = ParseHtml(kPage);
        MemoryElement* current = ById(*doc, t.current);
        // Only p lies outside a cell. The command is run on it all the same, to show that it then
        // changes nothing.
        EXPECT_EQ(CanRunTableCommand(current), CString(t.current) != u"p");
        RunTableCommand(t.command, current);
        EXPECT_EQ(Layout(ById(*doc, t.table)), t.expected)
            << t.command << " at " << CString(t.current).ToUtf8();
    }
    EXPECT_FALSE(CanRunTableCommand(nullptr));
}

// A colon splits the value into prefix and source. Without one, Orders.Amount is returned as
// prefix and source alike while HasPrefix says false, and the expression Orders.Amount*2 has an
// empty prefix. In a:(b) the prefix a is kept, but with an expression as its source HasPrefix is
// false as well.
TEST(DesignRulesTest, FormDataSrcAndBoundTables) {
    struct Case {
        const char* value;
        const char* prefix;
        const char* source;
        bool expression;
        bool prefixed;
    } cases[] = {
        {"Orders.Amount", "Orders.Amount", "Orders.Amount", false, false},
        {"Orders.Amount*2", "", "Orders.Amount*2", true, false},
        {"x:Orders.Amount", "x", "Orders.Amount", false, true},
        {":", "", "", false, false},
        {"a:(b)", "a", "(b)", true, false},
    };
    for (const Case& t : cases) {
        const CFormDataSrc src(CString::FromUtf8(t.value));
        EXPECT_EQ(src.Prefix().ToUtf8(), t.prefix) << t.value;
        EXPECT_EQ(src.Source().ToUtf8(), t.source) << t.value;
        EXPECT_EQ(src.IsExpression(), t.expression) << t.value;
        EXPECT_EQ(src.HasPrefix(), t.prefixed) << t.value;
    }

    // ORDERS and Lines are new, orders is already held, Amount has no table part, and the
    // expression, the prefixed source and the listed Sys.Date add nothing. A formDataTag is not
    // split at its colon or tested as an expression, so Tag:1+2.c gives all the text before its
    // dot.
    auto doc = ParseHtml(
        "<body><input formDataSrc=ORDERS.a formDataTag=Lines.x><input formDataSrc=orders.b>"
        "<input formDataSrc=Amount><input formDataSrc=Orders.Amount*2><input "
        "formDataSrc=x:Cust.Amount><input formDataSrc=Sys.Date><input formDataTag='Tag:1+2.c'>"
        "<label formDataSrc=Last.n></label></body>");
    std::vector<CString> tables;
    CollectBoundTables(*doc, {u"sys.date"}, tables);
    EXPECT_EQ(tables, (std::vector<CString>{u"ORDERS", u"Lines", u"Tag:1+2", u"Last"}));
    // Without the variable list a dotted variable reads as a field; known tables stay once.
    CollectBoundTables(*doc, {}, tables);
    // Sys comes last because the second pass appends to the list that the first one filled.
    EXPECT_EQ(tables, (std::vector<CString>{u"ORDERS", u"Lines", u"Tag:1+2", u"Last", u"Sys"}));
}

TEST(DesignRulesTest, TemplatesTablesAndShapeNames) {
    EXPECT_EQ(ElementTemplate(kCommandSerialNumber, u"Auto generate"),
              u"<INPUT type=text inputType=SN UpdateTaskName=replace class=underbar_inactive "
              u"value=\"Auto generate\">");
    EXPECT_EQ(ElementTemplate(kCommandListBox, u""), u"<SELECT size=2></SELECT>");
    EXPECT_EQ(ElementTemplate(kCommandTable, u""), u"");
    const CString kHead =
        u"<TABLE width=100% border=1 cellpadding=0 cellspacing=0 "
        u"bordercolordark=White bordercolorlight=Black>";
    EXPECT_EQ(BuildTableMarkup(1, 1), kHead + u"<TR><TD></TD></TR></TABLE>");
    EXPECT_EQ(BuildTableMarkup(0, 0), BuildTableMarkup(1, 1));
    const CString big = BuildTableMarkup(100, 100);
    EXPECT_EQ(big.Find(u"\n"), -1);
    int cells = 0;
    // Searching on from one past the last hit keeps the loop moving; 100 rows of 100 cells must
    // give 10000.
    for (int at = big.Find(u"<TD>"); at >= 0; at = big.Find(u"<TD>", at + 1)) ++cells;
    EXPECT_EQ(cells, 10000);
    auto doc = ParseHtml(std::string("<body>") + BuildTableMarkup(4, 3).ToUtf8() + "</body>");
    // The generated table has no id and is taken by position, so index 3 counts on three elements
    // before it in the parsed page. Four groups of three dashes confirm that the row count is the
    // first argument.
    EXPECT_EQ(Layout(doc->All()[3]), "[- - -][- - -][- - -][- - -]");

    // Letter case is ignored but spaces count: draft is taken, while " Draft" with its leading
    // space is a new name. The digit strings have 30 and 31 characters, one on each side of the
    // limit.
    const std::vector<CString> listed{u"Draft", u"Approved"};
    struct Case {
        const char16_t* name;
        ShapeNameProblem expected;
    } cases[] = {
        {u"", ShapeNameProblem::kEmpty},
        {u"draft", ShapeNameProblem::kListed},
        {u"Draft2", ShapeNameProblem::kNone},
        {u"123456789012345678901234567890", ShapeNameProblem::kNone},
        {u"1234567890123456789012345678901", ShapeNameProblem::kTooLong},
        {u" Draft", ShapeNameProblem::kNone},
    };
    for (const Case& t : cases) EXPECT_EQ(CheckShapeName(t.name, listed), t.expected);
}

}  // namespace
}  // namespace lumira
