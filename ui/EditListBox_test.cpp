// The editable list through its window: the new-item row, Enter, Escape and empty texts, the
// browse button, the second click, Delete, Alt with the arrows, and moving rows through the model.
#include "ui/EditListBox.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QMimeData>
#include <QScrollBar>
#include <QTest>
#include <memory>

#include "ui/testing/UiTesting.h"

namespace {

// Stands in for a host: the two notifications are logged by row index and the end-of-edit hook
// answers as vetoEnd says, so a test can refuse an edit's new text without touching the list's own
// logic.
class RecordingEditList : public CQEditListBox {
public:
    std::vector<int> browsed, deleted;
    BOOL vetoEnd = FALSE;
    BOOL OnEndEditing(int, BOOL) override { return vetoEnd ? FALSE : TRUE; }
    void OnBrowseButton(int row) override { browsed.push_back(row); }
    void OnDeleteItem(int row) override { deleted.push_back(row); }
};

// The list starts as row 0 alpha, row 1 beta and row 2 the new-item row, so index 2 in the tests
// below means the new-item row until something is added or removed.
class EditListTest : public ::testing::Test {
protected:
    // Tests with a case table call this again for each case: the assignment destroys the previous
    // list, so rows and switches such as vetoEnd or the drag permission start afresh. The window
    // has to be active because losing the focus ends an edit.
    void SetUp() override {
        list = std::make_unique<RecordingEditList>();
        list->resize(260, 200);
        list->AddString(u"alpha");
        list->AddString(u"beta");
        list->show();
        list->activateWindow();
        EXPECT_TRUE(QTest::qWaitForWindowActive(list.get()));
        list->setFocus();
    }
    // The new-item row is recognised by its item data, not its text, so a comparison checks the
    // texts, their order and the place of that row together.
    std::vector<CString> Rows() const {
        std::vector<CString> rows;
        for (int r = 0; r < list->GetCount(); ++r)
            rows.push_back(list->GetItemData(r) == 0xFFFFFFFF ? CString(u"<new>")
                                                              : list->GetText(r));
        return rows;
    }
    // visualRect gives viewport coordinates, which is why the mouse events built from this point
    // go to the viewport and not to the list.
    QPoint Center(int row) const {
        return list->visualRect(list->GetModel()->index(row, 0)).center();
    }
    void Edit(int row) { QTest::mouseDClick(list->viewport(), Qt::LeftButton, {}, Center(row)); }

    std::unique_ptr<RecordingEditList> list;
};

// Each case edits one row from the same three-row start. Committing gamma in row 2 turns that row
// into an ordinary one and puts a new-item row at index 3, whereas an emptied row 0 disappears
// under Enter and survives under Escape.
TEST_F(EditListTest, EndingAnEdit) {
    struct Case {
        const char* what;
        int row;
        const char* typed;  // replaces the whole text; "" empties it
        Qt::Key key;
        std::vector<CString> rows;
    };
    const Case kCases[] = {
        {"typed new row", 2, "gamma", Qt::Key_Return, {u"alpha", u"beta", u"gamma", u"<new>"}},
        {"empty new row", 2, "", Qt::Key_Return, {u"alpha", u"beta", u"<new>"}},
        {"emptied row committed", 0, "", Qt::Key_Return, {u"beta", u"<new>"}},
        {"emptied row cancelled", 0, "", Qt::Key_Escape, {u"alpha", u"beta", u"<new>"}},
        {"changed row cancelled", 1, "zeta", Qt::Key_Escape, {u"alpha", u"beta", u"<new>"}},
        {"changed row committed", 1, "zeta", Qt::Key_Return, {u"alpha", u"zeta", u"<new>"}},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.what);
        SetUp();
        Edit(c.row);
        ASSERT_EQ(list->GetEditingRow(), c.row);
        QLineEdit* edit = list->GetEditHandle();
        // With the old text selected the first typed character replaces it. An empty string would
        // type nothing and leave the old text standing, so the emptying cases press Delete
        // instead.
        edit->selectAll();
        if (*c.typed != '\0') {
            QTest::keyClicks(edit, QString::fromLatin1(c.typed));
        } else {
            QTest::keyClick(edit, Qt::Key_Delete);
        }
        QTest::keyClick(edit, c.key);
        EXPECT_EQ(list->GetEditingRow(), -1);
        EXPECT_FALSE(edit->isVisible());
        EXPECT_EQ(Rows(), c.rows);
    }
}

// EditNew asks for the row at GetCount(), here 3, but the added row lands at 2 and pushes the
// new-item row to 3, which makes four rows while the edit is open. Escape and a refused commit
// must both bring the count back to three.
TEST_F(EditListTest, CancelledEditNewLeavesNoRowBehind) {
    struct Case {
        const char* what;
        const char* typed;
        Qt::Key key;
        BOOL veto;
        std::vector<CString> rows;
    };
    const Case kCases[] = {
        {"Escape", "gamma", Qt::Key_Escape, FALSE, {u"alpha", u"beta", u"<new>"}},
        {"a veto at the end", "gamma", Qt::Key_Return, TRUE, {u"alpha", u"beta", u"<new>"}},
        {"committed", "gamma", Qt::Key_Return, FALSE, {u"alpha", u"beta", u"gamma", u"<new>"}},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.what);
        SetUp();
        // Has to follow SetUp, which replaces the list and with it the flag.
        list->vetoEnd = c.veto;
        list->EditNew();
        ASSERT_EQ(list->GetEditingRow(), 2);
        EXPECT_EQ(list->GetCount(), 4);  // the added row before the new-item row
        QTest::keyClicks(list->GetEditHandle(), QString::fromLatin1(c.typed));
        QTest::keyClick(list->GetEditHandle(), c.key);
        EXPECT_EQ(list->GetEditingRow(), -1);
        EXPECT_EQ(Rows(), c.rows);
    }
    // An existing row cancelled stays, even when a veto refused its new text.
    SetUp();
    // This row was there before the edit, so the refusal drops the typed text but must not remove
    // the row as it does for one added by EditNew.
    list->vetoEnd = TRUE;
    Edit(1);
    QTest::keyClicks(list->GetEditHandle(), "zeta");
    QTest::keyClick(list->GetEditHandle(), Qt::Key_Return);
    EXPECT_EQ(Rows(), (std::vector<CString>{u"alpha", u"beta", u"<new>"}));
}

TEST_F(EditListTest, FirstClickSelectsSecondClickEdits) {
    QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, Center(1));
    EXPECT_EQ(list->GetCurSel(), 1);
    EXPECT_EQ(list->GetEditingRow(), -1);
    // The last argument makes QTest wait 400 ms before the click, so it comes as a separate second
    // click on the row that is already selected.
    QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, Center(1), 400);
    EXPECT_EQ(list->GetEditingRow(), 1);
    EXPECT_EQ(list->GetEditHandle()->selectedText(), QStringLiteral("beta"));
    zintab::testing::SaveArtefact(list.get(), "edit-list-editing");
}

TEST_F(EditListTest, BrowseButtonKeepsEditingAndFocusMovesBetweenEditAndButton) {
    Edit(0);
    QPushButton* button = list->GetBrowseButton();
    ASSERT_TRUE(button->isVisible());
    EXPECT_EQ(button->text(), QStringLiteral("..."));
    // A click moves the focus to the button for a moment. The edit must survive that and have the
    // focus back afterwards, with the row reported once to the browse hook.
    QTest::mouseClick(button, Qt::LeftButton);
    EXPECT_EQ(list->browsed, std::vector<int>{0});
    EXPECT_EQ(list->GetEditingRow(), 0);
    EXPECT_TRUE(list->GetEditHandle()->hasFocus());
    button->setFocus();
    EXPECT_EQ(list->GetEditingRow(), 0);
    list->GetEditHandle()->setFocus();
    EXPECT_EQ(list->GetEditingRow(), 0);
    // The focus leaving both commits.
    list->GetEditHandle()->selectAll();
    QTest::keyClicks(list->GetEditHandle(), "omega");
    // The list itself counts as outside the edit and its button, so giving it the focus commits
    // omega without Enter.
    list->setFocus();
    EXPECT_EQ(list->GetEditingRow(), -1);
    EXPECT_EQ(list->GetText(0), u"omega");
    // Without the browse style there is no button.
    list->SetEditStyle(0);
    Edit(1);
    // The button object is still there without the style, merely hidden, so the pointer can be
    // used.
    EXPECT_FALSE(list->GetBrowseButton()->isVisible());
}

// Delete on the new-item row must change nothing and send no notification. The same key on row 0
// removes alpha and reports the index 0.
TEST_F(EditListTest, DeleteKey) {
    list->SetCurSel(2);  // the new-item row
    QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, Center(2));
    QTest::keyClick(list.get(), Qt::Key_Delete);
    EXPECT_EQ(Rows(), (std::vector<CString>{u"alpha", u"beta", u"<new>"}));
    EXPECT_TRUE(list->deleted.empty());
    QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, Center(0));
    QTest::keyClick(list.get(), Qt::Key_Delete);
    EXPECT_EQ(Rows(), (std::vector<CString>{u"beta", u"<new>"}));
    EXPECT_EQ(list->deleted, std::vector<int>{0});
}

// Alt with Right acts as Alt with Down. Row 0 has nowhere to go upwards, and switching dragging
// off stops the keyboard moves as well, not just the mouse.
TEST_F(EditListTest, MovingRows) {
    struct Case {
        const char* what;
        bool allowDrag;
        int row;
        Qt::Key key;
        std::vector<CString> rows;
    };
    const Case kCases[] = {
        {"Alt+Down", true, 0, Qt::Key_Down, {u"beta", u"alpha", u"<new>"}},
        {"Alt+Right", true, 0, Qt::Key_Right, {u"beta", u"alpha", u"<new>"}},
        {"Alt+Up", true, 1, Qt::Key_Up, {u"beta", u"alpha", u"<new>"}},
        {"Alt+Up on row 0", true, 0, Qt::Key_Up, {u"alpha", u"beta", u"<new>"}},
        {"dragging off", false, 0, Qt::Key_Down, {u"alpha", u"beta", u"<new>"}},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.what);
        SetUp();
        list->AllowDrag(c.allowDrag ? TRUE : FALSE);
        list->SetCurSel(c.row);
        QTest::keyClick(list.get(), c.key, Qt::AltModifier);
        EXPECT_EQ(Rows(), c.rows);
    }
    SetUp();
    EXPECT_EQ(list->MoveItemDown(2), 2);  // the last row stays
    EXPECT_EQ(Rows(), (std::vector<CString>{u"alpha", u"beta", u"<new>"}));
}

TEST_F(EditListTest, DraggingThroughTheModel) {
    CEditListModel* model = list->GetModel();
    // Plays both halves of a drag without a mouse. The mime data belongs to the caller, hence the
    // unique_ptr, and `before` counts rows as they stand before the move.
    auto drop = [&](int from, int before) {
        std::unique_ptr<QMimeData> data(model->mimeData({model->index(from, 0)}));
        model->dropMimeData(data.get(), Qt::MoveAction, before, 0, QModelIndex());
    };
    // Row 0 is put before row 2, the new-item row, and so ends at index 1 once its old place has
    // closed up.
    drop(0, 2);
    EXPECT_EQ(Rows(), (std::vector<CString>{u"beta", u"alpha", u"<new>"}));
    drop(0, 3);  // past the end: still before the new-item row
    EXPECT_EQ(Rows(), (std::vector<CString>{u"alpha", u"beta", u"<new>"}));
    drop(2, 0);  // the new-item row does not move
    EXPECT_EQ(Rows(), (std::vector<CString>{u"alpha", u"beta", u"<new>"}));
    // The model's own move call follows the same rule: beta, at row 1, goes before row 0.
    EXPECT_TRUE(model->moveRow(QModelIndex(), 1, QModelIndex(), 0));
    EXPECT_EQ(Rows(), (std::vector<CString>{u"beta", u"alpha", u"<new>"}));
    // Switched off, or while a row is being edited: nothing moves.
    list->AllowDrag(FALSE);
    drop(0, 2);
    EXPECT_FALSE(model->flags(model->index(0, 0)).testFlag(Qt::ItemIsDragEnabled));
    list->AllowDrag(TRUE);
    Edit(0);
    drop(0, 2);
    EXPECT_EQ(Rows(), (std::vector<CString>{u"beta", u"alpha", u"<new>"}));
}

TEST_F(EditListTest, ScrollingCommitsTheEdit) {
    // Forty more rows make the content taller than the 200-pixel list, so there is something to
    // scroll. The letters start again after 26, which does no harm as only row 0 is compared.
    for (int i = 0; i < 40; ++i)
        list->AddString(CString(u"row ") + CString(std::u16string(1, u'a' + i % 26)));
    Edit(0);
    list->GetEditHandle()->selectAll();
    QTest::keyClicks(list->GetEditHandle(), "scrolled");
    list->verticalScrollBar()->setValue(list->verticalScrollBar()->value() + 3);
    EXPECT_EQ(list->GetEditingRow(), -1);
    EXPECT_EQ(list->GetText(0), u"scrolled");
}

// AddString returns 2 because the text goes in before the new-item row, not after it. With editing
// switched off F2 must leave the editing row at -1.
TEST_F(EditListTest, F2AndAddString) {
    list->SetCurSel(1);
    QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, Center(1));
    QTest::keyClick(list.get(), Qt::Key_F2);
    EXPECT_EQ(list->GetEditingRow(), 1);
    QTest::keyClick(list->GetEditHandle(), Qt::Key_Escape);
    EXPECT_EQ(list->AddString(u"gamma"), 2);
    EXPECT_EQ(Rows(), (std::vector<CString>{u"alpha", u"beta", u"gamma", u"<new>"}));
    list->AllowEditing(FALSE);
    QTest::keyClick(list.get(), Qt::Key_F2);
    EXPECT_EQ(list->GetEditingRow(), -1);
}

}  // namespace
