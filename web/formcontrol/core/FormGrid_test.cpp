#include "web/formcontrol/core/FormGrid.h"

#include <gtest/gtest.h>

#include "web/formcontrol/core/testing/HtmlFixture.h"

namespace pelto {
namespace {

using testing::ById;
using testing::LoadFixture;

std::vector<MemoryElement*> Inputs(MemoryElement* row, const char16_t* type) {
    std::vector<MemoryElement*> out;
    for (IDomElement* e : row->getElementsByTagName(u"input")) {
        auto* m = static_cast<MemoryElement*>(e);
        if (m->Attribute(u"type").value_or(CString()).CompareNoCase(CString(type)) == 0)
            out.push_back(m);
    }
    return out;
}

class GridPage {
public:
    explicit GridPage(const std::string& fixture) : doc(LoadFixture(fixture)) {
        grids.Build(std::make_shared<CPageIndex>(*doc));
    }
    // The grid of the table with that id, as the load leaves it: the given number of records.
    CFormGrid& Grid(const char16_t* id, int records = -1) {
        CFormGrid& g = grids[grids.FindGrid(ById(*doc, id))];
        if (records >= 0) {
            g.DeleteAllRecords();
            g.AddRecords(records);
            g.UpdateButtons();
            g.Renumber(0, 0);
        }
        return g;
    }
    MemoryElement* Row(const char16_t* table, int index) {
        return static_cast<MemoryElement*>(
            ById(*doc, table)->rows()[static_cast<std::size_t>(index)]);
    }
    // The text of the first text field of each record row, marking records by their text.
    std::vector<CString> Texts(const char16_t* table, CFormGrid& g) {
        std::vector<CString> out;
        for (int r = g.GetFirstDataRow(); r <= g.GetLastDataRow(); r += g.GetRowsPerRecord())
            out.push_back(Inputs(Row(table, r), u"text").front()->Value());
        return out;
    }
    void Label(const char16_t* table, CFormGrid& g) {
        int k = 0;
        for (int r = g.GetFirstDataRow(); r <= g.GetLastDataRow(); r += g.GetRowsPerRecord())
            Inputs(Row(table, r), u"text").front()->setValue(FormatString(u"r%d", k++));
    }
    std::unique_ptr<MemoryDocument> doc;
    CFormGrids grids;
};

bool Disabled(MemoryElement* e) {
    return e->Attribute(u"disabled").has_value();
}

TEST(FormGridTest, RecordRowsAreTheRowsWithTextFieldsOrLabels) {
    GridPage p("grid2.html");
    CFormGrid& items = p.Grid(u"items");
    EXPECT_EQ(items.GetFirstDataRow(), 1);
    EXPECT_EQ(items.GetRowsPerRecord(), 2);
    // gridDynamicRows 2 with five qualifying rows: the three others count as footer.
    EXPECT_EQ(items.GetLastDataRow(), 2);
    EXPECT_EQ(items.GetRecordIndex(2, items.GetRowCount()), 0);
    EXPECT_EQ(items.GetRecordIndex(3, items.GetRowCount()), -1);
    // Only selects and check boxes: no record rows, and the grid commands do nothing.
    CFormGrid& bare = p.Grid(u"bare", 3);
    EXPECT_EQ(bare.GetRowsPerRecord(), 0);
    EXPECT_EQ(bare.GetRowCount(), 3);
    bare.AddNew();
    bare.Delete(ById(*p.doc, u"bareDel"));
    bare.MoveDown(ById(*p.doc, u"bareDel"));
    EXPECT_EQ(bare.GetRowCount(), 3);
    EXPECT_TRUE(Disabled(ById(*p.doc, u"bareDel")));
}

TEST(FormGridTest, NewRecordsAreNamedCopiesOfTheLoadedRows) {
    GridPage p("grid2.html");
    CFormGrid& g = p.Grid(u"items", 2);
    EXPECT_EQ(g.GetRowCount(), 1 + 2 * 2 + 4);
    struct Case {
        int row;
        const char16_t* type;
        const char16_t* name;
    };
    // A name ending in _ROW00012 loses that ending; a short name is never cut.
    const Case kCases[] = {{1, u"checkbox", u"pick_row00000"},
                           {2, u"radio", u"opt_row00000"},
                           {2, u"checkbox", u"x_row00000"},
                           {3, u"checkbox", u"pick_row00001"},
                           {4, u"radio", u"opt_row00001"}};
    for (const Case& c : kCases) {
        for (MemoryElement* e : Inputs(p.Row(u"items", c.row), c.type))
            EXPECT_EQ(e->Attribute(u"name"), CString(c.name)) << c.row;
    }
    // Each record keeps the radio button the page checked: the records are separate groups.
    EXPECT_TRUE(Inputs(p.Row(u"items", 2), u"radio")[0]->IsChecked());
    EXPECT_TRUE(Inputs(p.Row(u"items", 4), u"radio")[0]->IsChecked());
    Inputs(p.Row(u"items", 1), u"text")[0]->setValue(u"typed");
    g.AddNew();
    // Two rows before the footer, copies of the page as loaded, not of the typed record.
    EXPECT_EQ(g.GetRowCount(), 1 + 3 * 2 + 4);
    EXPECT_EQ(Inputs(p.Row(u"items", 5), u"text")[0]->Value(), CString());
    EXPECT_EQ(Inputs(p.Row(u"items", 6), u"radio")[1]->Attribute(u"name"),
              CString(u"opt_row00002"));
    EXPECT_EQ(p.Row(u"items", 7)->getElementsByTagName(u"input")[0], ById(*p.doc, u"extra1"));
}

TEST(FormGridTest, DeleteRenumbersAndValuesTravel) {
    GridPage p("grid.html");
    CFormGrid& g = p.Grid(u"lines", 3);
    p.Label(u"lines", g);
    Inputs(p.Row(u"lines", 2), u"radio")[1]->setChecked(true);
    // The delete button inside record 0.
    g.Delete(Inputs(p.Row(u"lines", 1), u"button")[2]);
    EXPECT_EQ(p.Texts(u"lines", g), (std::vector<CString>{u"r1", u"r2"}));
    const auto radios = Inputs(p.Row(u"lines", 1), u"radio");
    EXPECT_EQ(radios[0]->Attribute(u"name"), CString(u"kind_row00000"));
    EXPECT_TRUE(radios[1]->IsChecked());
    // The delete button of the footer deletes the checked records.
    Inputs(p.Row(u"lines", 2), u"checkbox")[0]->setChecked(true);
    g.UpdateButtons();
    EXPECT_FALSE(Disabled(ById(*p.doc, u"footDelete")));
    g.Delete(ById(*p.doc, u"footDelete"));
    EXPECT_EQ(p.Texts(u"lines", g), (std::vector<CString>{u"r1"}));
    EXPECT_TRUE(Disabled(ById(*p.doc, u"footDelete")));
}

TEST(FormGridTest, MovingCheckedRecordsKeepsTheirCheckedRadios) {
    GridPage p("grid.html");
    CFormGrid& g = p.Grid(u"lines", 4);
    p.Label(u"lines", g);
    // Records 1 and 2 checked; record 1 chose kind b.
    for (int r : {2, 3}) Inputs(p.Row(u"lines", r), u"checkbox")[0]->setChecked(true);
    Inputs(p.Row(u"lines", 2), u"radio")[1]->setChecked(true);
    g.MoveDown(ById(*p.doc, u"footDown"));
    EXPECT_EQ(p.Texts(u"lines", g), (std::vector<CString>{u"r0", u"r3", u"r1", u"r2"}));
    for (int r = 1; r <= 4; ++r) {
        const auto radios = Inputs(p.Row(u"lines", r), u"radio");
        EXPECT_EQ(radios[0]->Attribute(u"name"), FormatString(u"kind_row%05d", r - 1));
        // Record r1 (now at row 3) kept b; every other record kept a.
        EXPECT_EQ(radios[1]->IsChecked(), r == 3) << r;
        EXPECT_EQ(radios[0]->IsChecked(), r != 3) << r;
        EXPECT_EQ(Inputs(p.Row(u"lines", r), u"checkbox")[0]->IsChecked(), r >= 3) << r;
    }
    // With the last record checked, moving down and to the end is off.
    EXPECT_TRUE(Disabled(ById(*p.doc, u"footDown")));
    EXPECT_TRUE(Disabled(ById(*p.doc, u"footEnd")));
    EXPECT_FALSE(Disabled(ById(*p.doc, u"footUp")));
    // A move that does not fit does nothing: the last record's own button.
    g.MoveDown(Inputs(p.Row(u"lines", 4), u"button")[1]);
    EXPECT_EQ(p.Texts(u"lines", g), (std::vector<CString>{u"r0", u"r3", u"r1", u"r2"}));
}

TEST(FormGridTest, ButtonsFollowTheRowsAndTheChecks) {
    GridPage p("grid.html");
    CFormGrid& g = p.Grid(u"lines", 3);
    for (const char16_t* id :
         {u"footUp", u"footDown", u"footTop", u"footEnd", u"footDelete", u"headDelete"})
        EXPECT_TRUE(Disabled(ById(*p.doc, id))) << CString(id).ToUtf8();
    EXPECT_FALSE(Disabled(ById(*p.doc, u"add")));
    // The move buttons of the first and last records.
    EXPECT_TRUE(Disabled(Inputs(p.Row(u"lines", 1), u"button")[0]));
    EXPECT_FALSE(Disabled(Inputs(p.Row(u"lines", 1), u"button")[1]));
    EXPECT_TRUE(Disabled(Inputs(p.Row(u"lines", 3), u"button")[1]));
    p.Label(u"lines", g);
    g.MoveUp(Inputs(p.Row(u"lines", 1), u"button")[0]);
    g.MoveDown(Inputs(p.Row(u"lines", 3), u"button")[1]);
    EXPECT_EQ(p.Texts(u"lines", g), (std::vector<CString>{u"r0", u"r1", u"r2"}));
    g.MoveDown(Inputs(p.Row(u"lines", 1), u"button")[1]);
    EXPECT_EQ(p.Texts(u"lines", g), (std::vector<CString>{u"r1", u"r0", u"r2"}));
}

TEST(FormGridTest, MoveToTopAndEndOfTwoRowRecords) {
    GridPage p("grid2.html");
    CFormGrid& g = p.Grid(u"items", 4);
    p.Label(u"items", g);
    MemoryElement* noteOf3 =
        static_cast<MemoryElement*>(p.Row(u"items", 8)->getElementsByTagName(u"label")[0]);
    Inputs(p.Row(u"items", 7), u"checkbox")[0]->setChecked(true);
    g.MoveToTop(ById(*p.doc, u"top"));
    // Record 3's two rows sit right under the header.
    EXPECT_EQ(p.Texts(u"items", g), (std::vector<CString>{u"r3", u"r0", u"r1", u"r2"}));
    EXPECT_EQ(p.Row(u"items", 2)->getElementsByTagName(u"label")[0], noteOf3);
    // Outside the records the checked record goes: r0 to the end.
    Inputs(p.Row(u"items", 1), u"checkbox")[0]->setChecked(false);
    Inputs(p.Row(u"items", 3), u"checkbox")[0]->setChecked(true);
    g.MoveToEnd(ById(*p.doc, u"top"));
    EXPECT_EQ(p.Texts(u"items", g), (std::vector<CString>{u"r3", u"r1", u"r2", u"r0"}));
    // Inside the records the element's own record goes, whatever is checked.
    g.MoveToEnd(Inputs(p.Row(u"items", 3), u"text")[0]);
    EXPECT_EQ(p.Texts(u"items", g), (std::vector<CString>{u"r3", u"r2", u"r0", u"r1"}));
}

}  // namespace
}  // namespace pelto
