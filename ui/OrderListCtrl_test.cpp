// The report list through its window: header sorting, check boxes, selection helpers and the
// column widths in the profile, driven with QTest's mouse and key functions.
#include "ui/OrderListCtrl.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QLineEdit>
#include <QScrollBar>
#include <QTest>
#include <filesystem>
#include <fstream>
#include <memory>

#include "platform/config/Profile.h"
#include "ui/testing/UiTesting.h"

namespace {

using zintab::testing::SaveArtefact;
using zintab::testing::TempFolder;

// A list that records its hooks.
class RecordingList : public CQOrderListCtrl {
public:
    // Counts OnSort calls, so a test can tell a sort that moved nothing from no sort at all.
    int sorts = 0;
    // One entry per OnCheckChange call, in call order: row, column, new state.
    std::vector<std::tuple<int, int, BOOL>> checks;
    void OnSort() override { ++sorts; }
    void OnCheckChange(int row, int column, BOOL state) override {
        checks.emplace_back(row, column, state);
    }
    using CQOrderListCtrl::GetTrueItemText;
    // Label editing: only this row may be edited, and the text "bad" is refused.
    int editableRow = -1;
    // Takes the text before the verdict is given, so refused edits are counted as well as accepted
    // ones.
    std::vector<CString> endedEdits;
    // With editableRow at its initial -1 no row matches, so label editing stays off until a test
    // names a row.
    BOOL OnBeginLabelEdit(int row) override { return row == editableRow; }
    // state() is protected in QAbstractItemView, so a test can reach it only through a derived
    // class.
    bool Editing() const { return state() == QAbstractItemView::EditingState; }
    BOOL OnEndLabelEdit(int, const CString& text) override {
        endedEdits.push_back(text);
        return text != u"bad";
    }
};

// Gives each test a fresh three-column list and a profile file in its own temporary folder. The
// profile path is static and shared by every list in the process, which is why it is saved,
// replaced and put back around each test.
class OrderListTest : public ::testing::Test {
protected:
    void SetUp() override {
        previousProfile = CQOrderListCtrl::GetProfilePath();
        // Set before any list exists, so nothing the list reads or writes can go to the previous
        // profile.
        CQOrderListCtrl::SetProfilePath(CString::FromUtf8((temp.Path() / "zintab.ini").string()));
        list = std::make_unique<RecordingList>();
        // The object name becomes part of the profile entry, here "Control/members"; the width
        // test relies on it.
        list->setObjectName("members");
        list->resize(420, 240);
        list->InsertColumn(0, u"Name", LVCFMT_LEFT, 100);
        list->InsertColumn(1, u"Code", LVCFMT_LEFT, 80);
        list->InsertColumn(2, u"On", LVCFMT_CENTER, 80);
    }
    // Expects an empty list, because row indexes start at 0 on each call. Column 2 is left unset
    // for the check-box tests to fill.
    void Fill(std::initializer_list<std::pair<const char16_t*, const char16_t*>> rows) {
        int i = 0;
        for (auto [name, code] : rows) {
            list->InsertItem(i, name);
            list->SetItemText(i, 1, code);
            // Tags each row with 100 plus its starting index, so that a row can still be
            // recognised after a sort has moved it.
            list->SetItemData(i, static_cast<quintptr>(100 + i));
            ++i;
        }
    }
    std::vector<CString> Column(int column) const {
        std::vector<CString> texts;
        for (int r = 0; r < list->GetItemCount(); ++r)
            texts.push_back(list->GetItemText(r, column));
        return texts;
    }
    // Shows the list first if necessary, then sends a real click to the header's viewport, so the
    // sort runs by the same route as a user's click.
    void ClickHeader(int column) {
        if (!list->isVisible()) {
            list->show();
            EXPECT_TRUE(QTest::qWaitForWindowExposed(list.get()));
        }
        QHeaderView* header = list->header();
        // The middle of the section keeps clear of the edges, where a press would start a column
        // resize. With the fixture's widths, column 1 starts at 100 and is 80 wide, so x is 140.
        const QPoint p(header->sectionViewportPosition(column) + header->sectionSize(column) / 2,
                       header->height() / 2);
        QTest::mouseClick(header->viewport(), Qt::LeftButton, {}, p);
    }
    // The result is in viewport coordinates and depends on scrolling and row order, so ask for it
    // again after either changes.
    QPoint CellCenter(int row, int column) const {
        return list->visualRect(list->GetModel()->index(row, column)).center();
    }

    void TearDown() override {
        // Destroying a list writes its column widths to the profile, so this must come before the
        // path is restored; otherwise the test's widths would land in the previous profile.
        list.reset();
        CQOrderListCtrl::SetProfilePath(previousProfile);
    }

    TempFolder temp;
    CString previousProfile;
    std::unique_ptr<RecordingList> list;
};

TEST_F(OrderListTest, HeaderClicksSortAscendingThenDescendingAndDataTravels) {
    Fill({{u"b", u"2"}, {u"a", u"3"}, {u"B", u"1"}, {u"ab", u"4"}});
    list->show();
    list->SelectItem(1);  // "a", data 101
    struct Step {
        int column;
        std::vector<CString> names;
        bool ascending;
    };
    // The steps build on each other: each click starts from the order and sort column left by the
    // one before. The second click on column 0 reverses the direction. The third sorts by code 1,
    // 2, 3, 4, which gives B, b, a, ab.
    const Step kSteps[] = {
        {0, {u"B", u"a", u"ab", u"b"}, true},  // code units: upper case first, a prefix first
        {0, {u"b", u"ab", u"a", u"B"}, false},
        {1, {u"B", u"b", u"a", u"ab"}, true},  // another column starts ascending
    };
    int sorts = 0;
    for (const Step& s : kSteps) {
        ClickHeader(s.column);
        EXPECT_EQ(Column(0), s.names);
        EXPECT_EQ(list->GetSortColumn(), s.column);
        EXPECT_EQ(list->IsSortAscending() != 0, s.ascending);
        EXPECT_EQ(list->GetHeaderCtrl()->GetSortColumn(), s.column);
        // Exactly one OnSort per click.
        EXPECT_EQ(list->sorts, ++sorts);
        // Item data and selection stayed with their rows.
        for (int r = 0; r < list->GetItemCount(); ++r) {
            const CString name = list->GetItemText(r, 0);
            // Maps a name back to its index in Fill; "ab" is what remains, index 3. After the
            // first click row 0 holds "B", so original is 2 and its data must be 102.
            const int original = name == u"b" ? 0 : name == u"a" ? 1 : name == u"B" ? 2 : 3;
            EXPECT_EQ(list->GetItemData(r), static_cast<quintptr>(100 + original));
            // Only "a" was selected. It sits at row 1 after the first click and at row 2 after the
            // other two, so a selection that stayed with the row number would fail here.
            EXPECT_EQ(list->IsItemSelected(r) != 0, original == 1);
        }
    }
    SaveArtefact(list.get(), "order-list-sorted");
}

TEST_F(OrderListTest, DisabledOrderColumnIgnoresClicks) {
    Fill({{u"b", u"2"}, {u"a", u"1"}});
    list->show();
    list->EnableOrder(1, FALSE);
    ClickHeader(1);
    EXPECT_EQ(Column(1), (std::vector<CString>{u"2", u"1"}));
    EXPECT_EQ(list->sorts, 0);
    // The header still has its initial -1, so the ignored click did not move the arrow either.
    EXPECT_EQ(list->GetHeaderCtrl()->GetSortColumn(), -1);
    list->EnableOrder(1, 1);
    ClickHeader(1);
    EXPECT_EQ(Column(1), (std::vector<CString>{u"1", u"2"}));
    EXPECT_EQ(list->sorts, 1);
    // A right click on a header sorts nothing.
    QHeaderView* header = list->header();
    // The rows already stand in name order, a then b, so an ascending sort of column 0 would move
    // nothing. The counter is what proves that no sort ran.
    QTest::mouseClick(header->viewport(), Qt::RightButton, {},
                      QPoint(header->sectionViewportPosition(0) + 5, 5));
    EXPECT_EQ(list->sorts, 1);
}

TEST_F(OrderListTest, SortTextItemsRangeAndEqualRows) {
    Fill({{u"x", u"1"}, {u"x", u"2"}, {u"x", u"3"}, {u"a", u"4"}});
    // The fixture has three columns, so 5 names none and the call returns FALSE.
    EXPECT_FALSE(list->SortTextItems(5, TRUE));
    // The last row is inclusive, so 2 to 2 is a single row: nothing to sort, and the call returns
    // FALSE.
    EXPECT_FALSE(list->SortTextItems(0, TRUE, 2, 2));
    EXPECT_TRUE(list->SortTextItems(0, TRUE, 0, 2));  // equal rows: nothing moves
    EXPECT_EQ(Column(1), (std::vector<CString>{u"1", u"2", u"3", u"4"}));
    // The default last of -1 means down to the final row. Descending must also keep equal rows in
    // their order: the three "x" rows stay 1, 2, 3, which sorting ascending and then reversing the
    // list would break.
    EXPECT_TRUE(list->SortTextItems(0, FALSE));
    EXPECT_EQ(Column(1), (std::vector<CString>{u"1", u"2", u"3", u"4"}));
    // Now "a" moves from the end to the top, while the "x" rows still follow as 1, 2, 3.
    EXPECT_TRUE(list->SortTextItems(0, TRUE));
    EXPECT_EQ(Column(1), (std::vector<CString>{u"4", u"1", u"2", u"3"}));
}

TEST_F(OrderListTest, CheckBoxClicks) {
    Fill({{u"r0", u""}, {u"r1", u""}, {u"r2", u""}, {u"r3", u""}});
    // Rows 0 to 3 cover enabled unchecked, enabled checked, disabled unchecked, and a cell with
    // none of the four letters.
    list->SetItemText(0, 2, u"N");
    list->SetItemText(1, 2, u"Y");
    list->SetItemText(2, 2, u"n");
    list->SetItemText(3, 2, u"");
    list->SetCheckColumn(2, TRUE);
    for (bool c : {true, false})
        for (bool e : {true, false}) {
            // The list brings no check-box pictures of its own, so all four are supplied here. The
            // nested choice picks the member from the two flags: checked but not enabled goes to
            // m_bmpCheckedDisabled.
            QPixmap pm = CQOrderListCtrl::MakeCheckPixmap(c, e, list.get());
            (c ? (e ? list->m_bmpChecked : list->m_bmpCheckedDisabled)
               : (e ? list->m_bmpUnchecked : list->m_bmpUncheckedDisabled)) = pm;
        }
    list->show();
    list->setFocus();

    // An unselected row: only its box toggles, the selection stays.
    QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, CellCenter(0, 2));
    EXPECT_EQ(list->GetItemText(0, 2), u"Y");
    EXPECT_EQ(list->GetCurSel(), -1);
    ASSERT_EQ(list->checks.size(), 1u);
    EXPECT_EQ(list->checks[0], std::make_tuple(0, 2, TRUE));

    // A selected row: every selected row's box takes the new state.
    CDWordArray rows{0, 1, 3};
    // Before the click, rows 0 and 1 hold "Y" and row 3 is unchecked. The clicked row 1 goes from
    // "Y" to "N", and that state, not a toggle per row, is applied to the others. Row 2 is not
    // selected and keeps its "n".
    list->ZSelItems(&rows);
    QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, CellCenter(1, 2));
    EXPECT_EQ(Column(2),
              (std::vector<CString>{u"N", u"N", u"n", u""}));  // row 3 was unchecked already
    CDWordArray after;
    list->ZGetSelItems(&after);
    // A click on the box of a selected row must not reduce the selection to that row.
    EXPECT_EQ(after.GetSize(), 3);

    // A disabled box behaves as an ordinary click: it selects, it does not toggle.
    QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, CellCenter(2, 2));
    EXPECT_EQ(list->GetItemText(2, 2), u"n");
    // GetCurSel gives the lowest selected row, so 2 also shows that rows 0 and 1 lost their
    // selection.
    EXPECT_EQ(list->GetCurSel(), 2);

    // SetCheck on a disabled unchecked box writes "y"; EnableCheckBox turns it to upper case.
    list->SetCheck(2, 2, TRUE);
    // The lower-case letter carries the disabled state, so setting the check leaves the box
    // disabled.
    EXPECT_EQ(list->GetItemText(2, 2), u"y");
    list->EnableCheckBox(2, 2, TRUE);
    EXPECT_EQ(list->GetItemText(2, 2), u"Y");
    SaveArtefact(list.get(), "order-list-checks");
}

TEST_F(OrderListTest, CheckBoxHitWhereDrawnWhenScrolledSideways) {
    list->resize(200, 200);
    // The columns add up to 380 in a list 200 wide, so column 2, which starts at 300, is out of
    // view until the list is scrolled.
    list->setColumnWidth(0, 150);
    list->setColumnWidth(1, 150);
    list->setColumnWidth(2, 80);
    Fill({{u"r0", u""}});
    list->SetItemText(0, 2, u"N");
    list->SetCheckColumn(2, TRUE);
    list->m_bmpChecked = CQOrderListCtrl::MakeCheckPixmap(true, true, list.get());
    list->m_bmpUnchecked = CQOrderListCtrl::MakeCheckPixmap(false, true, list.get());
    list->show();
    // Pending layout has to run first, or the scroll bar's maximum read next might not yet reflect
    // the column widths.
    QApplication::processEvents();
    list->horizontalScrollBar()->setValue(list->horizontalScrollBar()->maximum());
    QApplication::processEvents();
    // Taken after scrolling, since the cell's viewport position shifts with the scroll bar.
    const QPoint box = CellCenter(0, 2);
    // Stops here if the box is not visible, because a click outside the viewport would say nothing
    // about hit testing.
    ASSERT_TRUE(list->viewport()->rect().contains(box));
    QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, box);
    EXPECT_EQ(list->GetItemText(0, 2), u"Y");
}

TEST_F(OrderListTest, SelectionHelpers) {
    Fill({{u"a", u""}, {u"b", u""}, {u"c", u""}});
    struct Case {
        CDWordArray rows;
        bool up, down;
        int cur;
    };
    // Moving up needs a selection without row 0, and moving down one without the last row, 2. So
    // {0, 2} allows neither and {0, 1} only down. The current row is the lowest selected one, or
    // -1 for none.
    const Case kCases[] = {
        {{}, false, false, -1},   {{1}, true, true, 1},  {{0, 2}, false, false, 0},
        {{0, 1}, false, true, 0}, {{2}, true, false, 2},
    };
    for (const Case& c : kCases) {
        // Replaces the previous case's selection instead of adding to it: {2} follows {0, 1} and
        // must give 2 as the current row.
        list->ZSelItems(&c.rows);
        EXPECT_EQ(list->CanMoveUp() != 0, c.up);
        EXPECT_EQ(list->CanMoveDown() != 0, c.down);
        EXPECT_EQ(list->GetCurSel(), c.cur);
        // Starts with an unrelated element to show that the helper does not clear the array: {0,
        // 2} must give a size of 3.
        CDWordArray got{7};
        list->ZGetSelItems(&got);  // appends
        EXPECT_EQ(got.GetSize(), c.rows.GetSize() + 1);
    }
    list->SelectAllItems(TRUE);
    EXPECT_FALSE(list->CanMoveUp());
    list->SelectAllItems(FALSE);
    EXPECT_EQ(list->GetCurSel(), -1);
}

TEST_F(OrderListTest, KeysAndClicksSendTheSelectionNotification) {
    Fill({{u"a", u""}, {u"b", u""}});
    list->show();
    list->setFocus();
    int notes = 0;
    QObject::connect(list.get(), &CQOrderListCtrl::selectionNotification, [&](int code) {
        EXPECT_EQ(code, 4096);
        ++notes;
    });
    QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, CellCenter(0, 0));
    QTest::keyClick(list.get(), Qt::Key_Down);
    // One notification for the click on row 0 and one for the Down key that moves to row 1.
    EXPECT_EQ(notes, 2);
    EXPECT_EQ(list->GetCurSel(), 1);
}

TEST_F(OrderListTest, AltClickEditsTheLabelWhereTheListAllowsIt) {
    Fill({{u"a", u"x"}, {u"b", u"y"}});
    list->editableRow = 1;
    list->show();
    // The editor is looked up through the application's focus widget, so the window has to be on
    // screen first.
    ASSERT_TRUE(QTest::qWaitForWindowExposed(list.get()));
    const auto altClick = [&](int row, int column) {
        QTest::mouseClick(list->viewport(), Qt::LeftButton, Qt::AltModifier,
                          CellCenter(row, column));
        QApplication::processEvents();
    };
    // Null when the focus is on something other than a line edit, hence the check before each use.
    const auto editor = [&] { return qobject_cast<QLineEdit*>(QApplication::focusWidget()); };

    altClick(0, 1);  // a row the list does not allow
    EXPECT_FALSE(list->Editing());

    struct Case {
        const char* what;
        const char* typed;
        Qt::Key end;
        const char16_t* label;
        // The running total of OnEndLabelEdit calls, not a count per case. Escape never reaches
        // the hook, so it stays at 1; the refused text does and makes it 2.
        std::size_t ended;
    };
    // The order matters: the later cases expect the label "renamed" that the first one stored.
    const Case kCases[] = {
        {"Enter stores the text", "renamed", Qt::Key_Return, u"renamed", 1},
        {"Escape keeps the label", "other", Qt::Key_Escape, u"renamed", 1},
        {"a refused text is not stored", "bad", Qt::Key_Return, u"renamed", 2},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.what);
        altClick(1, 1);  // any column of the row edits its label
        ASSERT_TRUE(list->Editing());
        ASSERT_NE(editor(), nullptr);
        // Selects the old label so that the typed text replaces it instead of being added to it.
        editor()->selectAll();
        QTest::keyClicks(editor(), c.typed);
        QTest::keyClick(editor(), c.end);
        QApplication::processEvents();
        EXPECT_FALSE(list->Editing());
        EXPECT_EQ(list->GetItemText(1, 0), c.label);
        // The click was on column 1, but its text must stay as it was.
        EXPECT_EQ(list->GetItemText(1, 1), u"y");
        EXPECT_EQ(list->endedEdits.size(), c.ended);
    }
    EXPECT_EQ(list->GetItemText(0, 0), u"a");
}

TEST_F(OrderListTest, ColumnWithoutHeaderItemShowsEmptyText) {
    Fill({{u"a", u"b"}});
    EXPECT_EQ(list->GetTrueItemText(0, 1), u"b");
    // Position 7 lies beyond the three columns; the lookup must answer with an empty text and not
    // read past the row.
    EXPECT_EQ(list->GetTrueItemText(0, 7), u"");
}

TEST_F(OrderListTest, ColumnWidthsInTheProfile) {
    const CString path = CQOrderListCtrl::GetProfilePath();
    list->setColumnWidth(0, 120);
    list->setColumnWidth(1, 80);
    list->setColumnWidth(2, 200);
    // The destructor does the saving. The pointer is null from here on, which TearDown's own reset
    // accepts.
    list.reset();
    // Named lists keep their own entries; an unnamed one would use its class name.
    EXPECT_EQ(tessaron::Profile(path).GetString(u"Settings", u"Control/members"), u"120,80,200,");
    EXPECT_EQ(tessaron::Profile(path).GetString(u"Settings", u"Control"), u"");

    // A second list of another name leaves the first one's widths alone.
    {
        CQOrderListCtrl other;
        other.setObjectName("leaders");
        other.InsertColumn(0, u"X", LVCFMT_LEFT, 90);
    }
    // The inner list was destroyed at the end of its block and saved under its own name.
    EXPECT_EQ(tessaron::Profile(path).GetString(u"Settings", u"Control/members"), u"120,80,200,");
    EXPECT_EQ(tessaron::Profile(path).GetString(u"Settings", u"Control/leaders"), u"90,");

    // BuildColumns reads them back; a stored 50 or a missing field auto-sizes (at least 70, and
    // wide enough for a long header).
    tessaron::Profile(path).WriteString(u"Settings", u"Control/members", u"120,50,");
    CQOrderListCtrl again;
    again.setObjectName("members");
    const int widths[] = {10, 10, 10};
    const UINT ids[] = {0, 0, 0};
    // The stored "120,50," wins over the widths of 10 passed in: column 0 takes 120, column 1 has
    // the 50 that asks for auto-sizing, and column 2 has no field. Both of these end at the
    // minimum of 70.
    again.BuildColumns(3, widths, ids);
    EXPECT_EQ(again.columnWidth(0), 120);
    EXPECT_EQ(again.columnWidth(1), 70);
    EXPECT_EQ(again.columnWidth(2), 70);
    again.InsertColumn(3, u"A rather long header text for this column", LVCFMT_LEFT, 10);
    again.AutoSizeColumn(3);
    // Text width depends on the font, so only a lower bound is tested; it is well above both the
    // given 10 and the minimum of 70.
    EXPECT_GT(again.columnWidth(3), 150);

    // SaveColumnState moves the widths to another place.
    again.SaveColumnState(u"Lists", u"Members");
    again.SaveColumnWidths();
    // Compares just the first two fields, seven characters, because the width of column 3 later in
    // the string depends on the font.
    EXPECT_EQ(tessaron::Profile(path).GetString(u"Lists", u"Members").Left(7), u"120,70,");
}

TEST_F(OrderListTest, HighlightReachesTheRightEdge) {
    // Much wider than the columns, which end at 260, so the right part of each row has no cell
    // under it.
    list->resize(600, 120);
    Fill({{u"a", u""}, {u"b", u""}});
    list->SelectItem(0);
    list->show();
    // The highlight colour hook is told whether the list has focus, so focus is set before
    // comparing with the palette's highlight.
    list->setFocus();
    QApplication::processEvents();
    const QImage image = list->viewport()->grab().toImage();
    const QRect row = list->visualRect(list->GetModel()->index(0, 0));
    const QColor highlight = list->palette().color(QPalette::Highlight);
    // Allows a difference of 2 in each colour channel, so slight rounding in the grabbed picture
    // does not matter.
    auto near = [](const QColor& a, const QColor& b) {
        return std::abs(a.red() - b.red()) <= 2 && std::abs(a.green() - b.green()) <= 2 &&
               std::abs(a.blue() - b.blue()) <= 2;
    };
    EXPECT_TRUE(near(image.pixelColor(image.width() - 3, row.center().y()), highlight));
    const QRect other = list->visualRect(list->GetModel()->index(1, 0));
    // The same distance from the edge on the unselected row: it shows that the colour comes from
    // the selection and not from the background.
    EXPECT_FALSE(near(image.pixelColor(image.width() - 3, other.center().y()), highlight));
}

}  // namespace
