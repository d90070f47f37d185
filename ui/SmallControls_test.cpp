// The numeric edit typed into with QTest, the combo and list look-ups, the HTML view's refusal
// to fetch anything, the help panel, and the tab control's forwarding.
#include "ui/SmallControls.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QTest>
#include <QUrl>
#include <QVBoxLayout>

#include "ui/testing/UiTesting.h"

namespace {

using zintab::testing::PrompterScope;

// A window with the edit under test and a second control to move the focus to.
struct EditWindow {
    EditWindow() {
        auto* layout = new QVBoxLayout(&window);
        edit = new CQEdit(&window);
        other = new QLineEdit(&window);
        layout->addWidget(edit);
        layout->addWidget(other);
        window.show();
        window.activateWindow();
        // Keyboard focus needs an active window, so the wait has to come before setFocus.
        EXPECT_TRUE(QTest::qWaitForWindowActive(&window));
        edit->setFocus();
    }
    QWidget window;
    // Both controls are children of window, which deletes them.
    CQEdit* edit;
    QLineEdit* other;
};

// Each row types its keys one by one under a format of three integer and two decimal digits, then
// compares the text and the number of refusals. MyGetWindowText reads the result because
// GetWindowText would confirm and format it first.
TEST(CQEdit, TypingInNumericMode) {
    struct Case {
        const char* what;
        bool sign;
        const char16_t* start;
        int caret;  // -1: end
        const char* keys;
        const char16_t* text;
        // A refused key beeps once: typing 234 after 1. takes the 2 and the 3 and refuses the 4,
        // so the count is 1.
        int beeps;
    };
    const Case kCases[] = {
        {"digits up to three before the point", false, u"", -1, "1234", u"123", 1},
        {"two decimals at most", false, u"1.", -1, "234", u"1.23", 1},
        {"a second point is refused", false, u"1.2", -1, ".", u"1.2", 1},
        {"letters are refused", false, u"", -1, "a1", u"1", 1},
        {"minus without a sign beeps", false, u"12", -1, "-", u"12", 1},
        {"minus in front, caret stays after the 2", true, u"12", -1, "-3", u"-123", 0},
        {"plus takes the minus away", true, u"-12", -1, "+", u"12", 0},
        {"caret before the minus goes to the end", true, u"-1", 0, "2", u"-12", 0},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.what);
        // Declared before the window, so it is destroyed after it and is still in place while the
        // edit goes away.
        PrompterScope prompter;
        EditWindow w;
        // The format comes before the start text because SetFormat rewrites whatever the edit
        // holds. MySetWindowText then puts in a partial text such as 1. without formatting it.
        w.edit->SetFormat(3, 2, c.sign ? TRUE : FALSE);
        w.edit->MySetWindowText(c.start);
        w.edit->setCursorPosition(c.caret < 0 ? w.edit->text().size() : c.caret);
        QTest::keyClicks(w.edit, QString::fromLatin1(c.keys));
        CString text;
        w.edit->MyGetWindowText(text);
        EXPECT_EQ(text, c.text);
        EXPECT_EQ(prompter->beeps, c.beeps);
    }
}

TEST(CQEdit, PlainAndReadOnly) {
    PrompterScope prompter;
    EditWindow w;
    QTest::keyClicks(w.edit, "it's");
    EXPECT_EQ(w.edit->text(), QStringLiteral("its"));
    EXPECT_EQ(prompter->beeps, 1);
    w.edit->SetReadOnly(TRUE);
    QTest::keyClicks(w.edit, "ab");
    QTest::keyClick(w.edit, Qt::Key_Backspace);
    EXPECT_EQ(w.edit->text(), QStringLiteral("its"));
    // The count runs on from above: 1 for the apostrophe, then one each for a, b and Backspace
    // while read-only, which makes 4.
    EXPECT_EQ(prompter->beeps, 4);
    w.edit->SetWindowText(u"set by the program");
    EXPECT_EQ(w.edit->text(), QStringLiteral("set by the program"));
}

TEST(CQEdit, OnlyNumericTextIsCutTo99Characters) {
    CQEdit edit;
    const CString longText(std::u16string(150, u'x'));
    edit.SetWindowText(longText);
    EXPECT_EQ(edit.text().size(), 150);
    // Numeric mode: the first 99 characters are formatted, so the decimals after them are lost.
    edit.SetFormat(3, 2, FALSE);
    // The 98 zeros and the 1 fill the 99 characters, so the cut falls just before the point and
    // the remaining whole number is formatted as 1.00.
    edit.SetWindowText(CString(std::u16string(98, u'0') + u"1.25"));
    EXPECT_EQ(edit.text(), QStringLiteral("1.00"));
    edit.SetWindowText(u"0001.25");
    EXPECT_EQ(edit.text(), QStringLiteral("1.25"));
}

TEST(CQEdit, LeavingOutOfRangeShowsTheBoxAndRestoresTheSavedText) {
    PrompterScope prompter;
    EditWindow w;
    // EditWindow starts with the focus in the edit. Moving it away first makes the later setFocus
    // a real focus gain, which saves 42.000 as the text to fall back to.
    w.other->setFocus();
    w.edit->SetFormat(3, 3, FALSE);
    w.edit->SetMin(0);
    w.edit->SetMax(100);
    w.edit->SetWindowText(u"42");
    EXPECT_EQ(w.edit->text(), QStringLiteral("42.000"));
    w.edit->setFocus();
    w.edit->selectAll();
    // 150 fits in three integer digits, so the keys are accepted one by one; the maximum of 100 is
    // tested only when the focus leaves.
    QTest::keyClicks(w.edit, "150");
    // Losing the focus runs Confirm, which shows the box, puts 42.000 back and selects all of it.
    w.other->setFocus();
    ASSERT_EQ(prompter->boxes.size(), 1u);
    EXPECT_EQ(prompter->boxes[0].text, u"Input range0.000--100.000");
    EXPECT_EQ(prompter->boxes[0].caption, u"Input overflow");
    EXPECT_EQ(prompter->boxes[0].type, MB_OK | MB_ICONEXCLAMATION);
    EXPECT_EQ(w.edit->text(), QStringLiteral("42.000"));
    EXPECT_EQ(w.edit->selectedText(), QStringLiteral("42.000"));
    // In range: formatted, no box.
    w.edit->setFocus();
    w.edit->selectAll();
    QTest::keyClicks(w.edit, "7.5");
    w.other->setFocus();
    EXPECT_EQ(prompter->boxes.size(), 1u);
    // The focus loss has already confirmed 7.5 and lowered the flag, so this read shows no further
    // box.
    EXPECT_EQ(w.edit->GetWindowText(), u"7.500");
}

TEST(CQEdit, UpAndDownMoveTheFocus) {
    EditWindow w;
    // The focus follows the tab order, which here is the order of creation: edit, then other.
    QTest::keyClick(w.edit, Qt::Key_Down);
    EXPECT_TRUE(w.other->hasFocus());
}

TEST(CQComboBox, LookUps) {
    CQComboBox combo;
    // Look-ups in an empty combo must give -1, and STRToIndex must get there without taking a
    // modulo by a count of 0.
    EXPECT_EQ(combo.DataToIndex(5), -1);
    EXPECT_EQ(combo.STRToIndex(u"a"), -1);
    combo.AddString(u"a", 5);
    combo.AddString(u"B", 7);
    combo.AddString(u"a", 9);
    EXPECT_EQ(combo.DataToIndex(7), 1);
    EXPECT_EQ(combo.STRToIndex(u"b"), 1);
    EXPECT_EQ(combo.STRToIndex(u"a"), 2);  // the search starts after item 0
    EXPECT_EQ(combo.IndexToData(-1), 0u);
    EXPECT_EQ(combo.IndexToSTR(-1), u"");
    EXPECT_EQ(combo.IndexToSTR(1), u"B");
    combo.RemoveAll();
    EXPECT_EQ(combo.count(), 0);
}

TEST(CQListBox, MoveTests) {
    struct Case {
        std::vector<int> selected;
        bool up, down;
    };
    // With items a, b and c, an empty selection can't move, the middle item can go both ways, 0
    // and 1 are stopped at the top, and 1 and 2 at the bottom.
    const Case kCases[] = {
        {{}, false, false}, {{1}, true, true}, {{0, 1}, false, true}, {{1, 2}, true, false}};
    CQListBox list;
    list.Create(nullptr, QRect(0, 0, 100, 100), 5);
    list.addItems({"a", "b", "c"});
    for (const Case& c : kCases) {
        // setSelected adds to the selection in the extended mode that Create chose, so the
        // previous row's items have to be cleared first.
        list.clearSelection();
        for (int i : c.selected) list.item(i)->setSelected(true);
        EXPECT_EQ(list.CanMoveUp() != 0, c.up);
        EXPECT_EQ(list.CanMoveDown() != 0, c.down);
    }
    list.setSelectionMode(QAbstractItemView::SingleSelection);
    // The same selection allowed a move in the second row above, so FALSE now comes from the
    // selection mode alone.
    list.item(1)->setSelected(true);
    EXPECT_FALSE(list.CanMoveUp());
}

TEST(CQHtmlView, ShowsTheTextAndFetchesNothing) {
    CQHtmlView view;
    view.Create(nullptr, QRect(0, 0, 200, 100), 1);
    view.SetSource(
        u"<p>Hello <b>there</b><img src=\"http://127.0.0.1:9/x.png\"><img "
        u"src=\"file:///etc/passwd\"></p>");
    // The 11 characters are the words before the images; the comparison leaves out whatever the
    // plain text holds for the images themselves.
    EXPECT_EQ(view.toPlainText().left(11), QStringLiteral("Hello there"));
    // loadResource is asked directly because a missing image wouldn't show in the text compared
    // above.
    for (const char* url : {"http://127.0.0.1:9/x.png", "file:///etc/passwd", "qrc:/x"})
        EXPECT_FALSE(view.loadResource(QTextDocument::ImageResource, QUrl(QString::fromLatin1(url)))
                         .isValid());
}

TEST(CQHelpStatic, TextsAndRects) {
    CQHelpStatic help;
    help.resize(200, 100);
    help.SetTitle(u"Title", TRUE);
    help.SetContext(u"Some help that wraps over more than one line of the panel.", TRUE);
    EXPECT_EQ(help.GetTitleRect(), QRect(9, 4, 151, 18));
    // The right and bottom of a QRect are inclusive: a 200 by 100 widget ends at 199 and 99, and
    // taking off 40 and 6 gives 159 and 93.
    EXPECT_EQ(help.GetContextRect(), QRect(QPoint(26, 18), QPoint(159, 93)));
    zintab::testing::SaveArtefact(&help, "help-static");
}

TEST(CQTabCtrl, ForwardsCommandsOnlyWhenAsked) {
    CQTabCtrl tabs;
    std::vector<UINT> seen;
    // The connection is direct, so seen is filled before SendCommand returns and no event loop is
    // needed.
    QObject::connect(&tabs, &CQTabCtrl::command, [&](UINT id) { seen.push_back(id); });
    tabs.SendCommand(1);
    tabs.EnableForwardMsg(TRUE);
    tabs.SendCommand(2);
    // Id 1 was sent before forwarding was on; its absence shows that it was dropped and not
    // delivered later.
    EXPECT_EQ(seen, std::vector<UINT>{2});
}

}  // namespace
