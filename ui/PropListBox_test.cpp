// The property grid through its window: clicks that select and then edit, the buttons, the
// drop-down of choices, Enter and Escape, validation, and rows without a property item.
#include "ui/PropListBox.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QPushButton>
#include <QScrollBar>
#include <QTest>
#include <QWindow>

#include "ui/testing/UiTesting.h"

namespace {

using zintab::testing::PrompterScope;

// Accepts only digits for "Age" and records every attempted change.
class CheckingList : public CQPropListBox {
public:
    std::vector<std::pair<int, CString>> changes;
    BOOL OnCheckData(CPropertyItem* item, CString& value, CString& message) override {
        // SpanIncluding returns the leading run of digits, so "7a" yields "7", differs and is
        // refused. An empty value equals its empty run and passes.
        if (item->m_strName == u"Age" && value.SpanIncluding(u"0123456789") != value) {
            message = u"A number, please.";
            return FALSE;
        }
        return TRUE;
    }
    void OnPropertyChange(int row, const CString& value) override {
        // Recorded before the base class validates, so refused values appear in changes too.
        changes.emplace_back(row, value);
        CQPropListBox::OnPropertyChange(row, value);
    }
};

// A window of 200 pixels height with the grid in its upper 120, leaving free space below for
// drop-downs and other widgets.
class PropListTest : public ::testing::Test {
protected:
    void SetUp() override {
        window.resize(300, 200);
        list = new CheckingList;
        // The window owns the list from here on and deletes it, so the fixture has no teardown.
        list->setParent(&window);
        list->setGeometry(0, 0, 300, 120);
        CPropertyItems items;
        items.Add(CPropertyItem(u"Name", u"Alice", 0x02));      // typed in place
        items.Add(CPropertyItem(u"Kind", u"a", 0x01, u"a|b"));  // drop-down: only "a"
        items.Add(CPropertyItem(u"Visible", u"true", 0x01, u"TRUE|false|"));
        items.Add(CPropertyItem(u"File", u"x.txt", 0x04));  // browse button
        items.Add(CPropertyItem(u"Age", u"7", 0x02));
        items.Add(CPropertyItem(u"Plain", u"fixed", 0x00));  // read-only, no button
        // The list keeps copies, so the local collection may go out of scope.
        list->SetProperties(items);
        // Row 6, the only one without a property item.
        list->AddItem(u"Section");
        window.show();
        window.activateWindow();
        // Focus changes drive the commits, and they are dependable only once the window is active.
        EXPECT_TRUE(QTest::qWaitForWindowActive(&window));
        list->setFocus();
    }
    QRect Row(int row) const { return list->visualRect(list->model()->index(row, 0)); }
    // A point in the row's value cell, dx pixels to the right of the name column, in viewport
    // coordinates.
    QPoint Value(int row, int dx = 20) const {
        const QRect r = Row(row);
        return QPoint(r.left() + list->GetNameWidth() + dx, r.center().y());
    }
    // Three pixels inside the right edge, well within the button, which is 16 pixels wide. It hits
    // a button only if the row is selected.
    QPoint Button(int row) const { return QPoint(Row(row).right() - 3, Row(row).center().y()); }
    void Click(const QPoint& p) { QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, p); }

    QWidget window;
    CheckingList* list;
};

TEST_F(PropListTest, FirstClickSelectsSecondEditsWithCaretDoubleClickSelectsAll) {
    Click(Value(0, 12));
    EXPECT_EQ(list->GetCurSel(), 0);
    EXPECT_FALSE(list->GetEditBox()->isVisible());
    Click(Value(0, 12));
    ASSERT_TRUE(list->GetEditBox()->isVisible());
    EXPECT_FALSE(list->GetEditBox()->isReadOnly());
    EXPECT_FALSE(list->GetEditBox()->hasSelectedText());
    // Twelve pixels into the cell falls inside "Alice", so the caret must be strictly between 0
    // and 5: neither at the start nor at the end, where it would be without a position taken from
    // the click.
    EXPECT_GT(list->GetEditBox()->cursorPosition(), 0);
    EXPECT_LT(list->GetEditBox()->cursorPosition(), 5);
    QTest::keyClick(list->GetEditBox(), Qt::Key_Escape);
    EXPECT_FALSE(list->GetEditBox()->isVisible());
    QTest::mouseDClick(list->viewport(), Qt::LeftButton, {}, Value(0, 12));
    ASSERT_TRUE(list->GetEditBox()->isVisible());
    EXPECT_EQ(list->GetEditBox()->selectedText(), QStringLiteral("Alice"));
    // A value without bit 0x02 opens read-only.
    Click(Value(5));
    // The first click on row 5 only selects it; this one opens the editor.
    Click(Value(5));
    EXPECT_TRUE(list->GetEditBox()->isReadOnly());
}

// Runs the same typing twice, ended once by each key, and compares the stored value.
TEST_F(PropListTest, EnterCommitsEscapeCancelsNeitherTypesACharacter) {
    struct Case {
        Qt::Key key;
        const char16_t* value;
    };
    // Escape comes first, while the stored value is still "Alice"; after Return it is "Bob" for
    // good.
    const Case kCases[] = {{Qt::Key_Escape, u"Alice"}, {Qt::Key_Return, u"Bob"}};
    for (const Case& c : kCases) {
        // In the first round this click selects and the next one edits. In the second round the
        // row is already selected, and the editor is open after both clicks as well.
        Click(Value(0));
        Click(Value(0));
        list->GetEditBox()->selectAll();
        QTest::keyClicks(list->GetEditBox(), "Bob");
        QTest::keyClick(list->GetEditBox(), c.key);
        EXPECT_FALSE(list->GetEditBox()->isVisible());
        // The property is called "Name"; the lower-case lookup also shows that case does not
        // matter.
        EXPECT_EQ(list->GetPropValue(u"name"), c.value);
        EXPECT_FALSE(list->GetEditBox()->text().contains(QLatin1Char('\r')));
    }
}

// Asks for the geometry directly, with the type given in each case, so no clicks are needed.
TEST_F(PropListTest, ButtonsOnlyOnTheSelectedRowAndOnlyForButtonTypes) {
    struct Case {
        int row;
        int type;
        bool button;
    };
    const Case kCases[] = {{0, 0x02, false}, {1, 0x01, true}, {3, 0x04, true}, {5, 0x00, false}};
    for (const Case& c : kCases) {
        const QRect selected = list->GetColumnRect(3, Row(c.row), c.type, TRUE);
        EXPECT_EQ(!selected.isEmpty(), c.button) << c.row;
        EXPECT_TRUE(list->GetColumnRect(3, Row(c.row), c.type, FALSE).isEmpty());
        // Without a button the value cell reaches the row's right edge.
        const QRect value = list->GetColumnRect(2, Row(c.row), c.type, TRUE);
        // The value cell ends at the row's right edge exactly when there is no button, so the two
        // sides must always disagree about c.button.
        EXPECT_EQ(value.right() == Row(c.row).right(), !c.button) << c.row;
    }
    // With both button bits set, 0x01 and 0x04, the drop-down wins over the browse button.
    EXPECT_EQ(list->GetButtonType(0x05), 0);
}

TEST_F(PropListTest, DropDownOffersTheChoicesAndPickingCommits) {
    // Selects the row first: an unselected row has no button to press.
    Click(Value(1));
    QTest::mousePress(list->viewport(), Qt::LeftButton, {}, Button(1));
    QTest::mouseRelease(list->viewport(), Qt::LeftButton, {}, Button(1));
    QListWidget* drop = list->GetDropDown();
    ASSERT_TRUE(drop->isVisible());
    ASSERT_EQ(drop->count(), 1);  // "a|b": b has no closing bar
    EXPECT_EQ(drop->item(0)->text(), QStringLiteral("a"));
    EXPECT_TRUE(list->GetEditBox()->isVisible());
    // The focus moving into the drop-down keeps both open.
    drop->setFocus();
    // The focus loss reaches OnKillfocusEdtBox, which must recognise the drop-down as the new
    // focus and commit nothing.
    EXPECT_TRUE(list->GetEditBox()->isVisible());
    EXPECT_TRUE(drop->isVisible());
    zintab::testing::SaveArtefact(&window, "property-list-dropdown");
    QTest::mouseClick(drop->viewport(), Qt::LeftButton, {},
                      drop->visualItemRect(drop->item(0)).center());
    EXPECT_FALSE(drop->isVisible());
    EXPECT_FALSE(list->GetEditBox()->isVisible());
    ASSERT_FALSE(list->changes.empty());
    // Only the last change is compared, as the picked choice is what must have been committed most
    // recently.
    EXPECT_EQ(list->changes.back(), std::make_pair(1, CString(u"a")));
    // A switch row.
    EXPECT_TRUE(list->GetItem(2)->IsSwitchItem());
    // "a|b" is a list of choices but not a switch, unlike "TRUE|false|" in row 2.
    EXPECT_FALSE(list->GetItem(1)->IsSwitchItem());
}

// The press and the release on the arrow come through the window, as the window system delivers
// them (a grab decides who receives the release): the list opens, nothing keeps the mouse, and a
// click elsewhere in the window reaches its widget.
TEST_F(PropListTest, TheArrowPressedThroughTheWindowOpensTheListAndFreesTheMouse) {
    auto* other = new QPushButton(QStringLiteral("Other"), &window);
    // Lies below the grid, which ends at y 120, so a click on it can be lost only if something
    // else holds the mouse.
    other->setGeometry(0, 150, 100, 30);
    other->show();
    int clicked = 0;
    QObject::connect(other, &QPushButton::clicked, [&clicked] { ++clicked; });
    QWindow* handle = window.windowHandle();
    ASSERT_NE(handle, nullptr);
    // The events go to the native window's handle, so points on the viewport have to be converted
    // to window coordinates.
    const auto inWindow = [this](const QPoint& onViewport) {
        return list->viewport()->mapTo(&window, onViewport);
    };
    QTest::mouseClick(handle, Qt::LeftButton, {}, inWindow(Value(1)));
    ASSERT_EQ(list->GetCurSel(), 1);
    QTest::mousePress(handle, Qt::LeftButton, {}, inWindow(Button(1)));
    QTest::mouseRelease(handle, Qt::LeftButton, {}, inWindow(Button(1)));
    EXPECT_EQ(QWidget::mouseGrabber(), nullptr);
    QListWidget* drop = list->GetDropDown();
    ASSERT_TRUE(drop->isVisible());
    EXPECT_EQ(drop->count(), 1);
    QTest::mouseClick(handle, Qt::LeftButton, {}, other->geometry().center());
    EXPECT_EQ(clicked, 1);
    EXPECT_EQ(QWidget::mouseGrabber(), nullptr);
    // Pressed on the arrow and released beside it: no list, and the mouse is free too.
    QTest::mouseClick(handle, Qt::LeftButton, {}, inWindow(Value(1)));
    QTest::mousePress(handle, Qt::LeftButton, {}, inWindow(Button(1)));
    // Moving onto another row's value leaves the button and disarms it before the release.
    QTest::mouseMove(handle, inWindow(Value(0)));
    QTest::mouseRelease(handle, Qt::LeftButton, {}, inWindow(Value(0)));
    EXPECT_EQ(QWidget::mouseGrabber(), nullptr);
    QTest::mouseClick(handle, Qt::LeftButton, {}, other->geometry().center());
    EXPECT_EQ(clicked, 2);
}

// A short list near the window's bottom: the choices lie over the window where more of them
// fit, never over the row, and at least one shows.
TEST_F(PropListTest, DropDownOpensWhereItsChoicesFitInTheWindow) {
    struct Case {
        int row;
        int roomBelow;  // pixels of the window under the list
        bool up;
    };
    // Row 1 with plenty of room opens downwards. Row 2 has only 2 pixels under the list, less than
    // one choice, so it must open upwards. Row 1 with 40 pixels opens downwards again, after the
    // list has already been moved to the window once.
    const Case kCases[] = {{1, 200, false}, {2, 2, true}, {1, 40, false}};
    for (const Case& c : kCases) {
        // Makes the grid just high enough for the tested row to be its last visible one, so that
        // all the room below it belongs to the window.
        const int height = Row(c.row).bottom() + 2 * list->frameWidth() + 2;
        list->setGeometry(0, 0, 300, height);
        window.resize(300, height + c.roomBelow);
        Click(Value(c.row));
        QTest::mousePress(list->viewport(), Qt::LeftButton, {}, Button(c.row));
        QTest::mouseRelease(list->viewport(), Qt::LeftButton, {}, Button(c.row));
        QListWidget* drop = list->GetDropDown();
        ASSERT_TRUE(drop->isVisible()) << c.row;
        const QRect shown = drop->geometry();
        const QRect row(list->viewport()->mapTo(&window, Row(c.row).topLeft()), Row(c.row).size());
        // At least one whole choice must be visible inside the frame.
        EXPECT_GE(shown.height(), 2 * drop->frameWidth() + drop->sizeHintForRow(0)) << c.row;
        EXPECT_TRUE(window.rect().contains(shown)) << c.row;
        EXPECT_FALSE(shown.intersects(row)) << c.row;
        // The list ends above the row exactly in the cases that expect it to open upwards.
        EXPECT_EQ(shown.bottom() < row.top(), c.up) << c.row;
        // Closes the editor and the drop-down without committing, so the next case starts clean.
        QTest::keyClick(list->GetEditBox(), Qt::Key_Escape);
    }
}

// The refused text goes through the editor as a user would type it, from the keys to the message.
TEST_F(PropListTest, RejectedValueShowsTheMessageAndKeepsTheValue) {
    PrompterScope prompter;
    Click(Value(4));
    Click(Value(4));
    list->GetEditBox()->selectAll();
    QTest::keyClicks(list->GetEditBox(), "seven");
    QTest::keyClick(list->GetEditBox(), Qt::Key_Return);
    EXPECT_EQ(list->GetPropValue(u"AGE"), u"7");
    // Exactly one box: the editor is hidden before the check, so the focus loss caused by the
    // message must not validate the same text again.
    ASSERT_EQ(prompter->boxes.size(), 1u);
    EXPECT_EQ(prompter->boxes[0].text, u"A number, please.");
    // An unknown name reads as empty and is no error.
    EXPECT_EQ(list->GetPropValue(u"nothing"), u"");
}

TEST_F(PropListTest, ScrollingWithoutAnEditorChangesNothingAndAddItemRowsOpenNoEditor) {
    list->verticalScrollBar()->setValue(1);
    EXPECT_TRUE(list->changes.empty());
    // The text row was added last, so it is the final one, row 6 of seven.
    const int section = list->GetCount() - 1;
    list->scrollToBottom();
    Click(Value(section));
    Click(Value(section));
    // Two single clicks and a double click cover both ways of opening the editor on a row that has
    // no item.
    QTest::mouseDClick(list->viewport(), Qt::LeftButton, {}, Value(section));
    EXPECT_FALSE(list->GetEditBox()->isVisible());
    EXPECT_EQ(list->GetItem(section), nullptr);
    // No editor was ever open, so neither the scrolling nor the clicks may have committed
    // anything.
    EXPECT_TRUE(list->changes.empty());
}

}  // namespace
