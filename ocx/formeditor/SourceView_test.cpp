// The source view: its text, pastes and undo, Find and Replace with their profile sections.
#include "ocx/formeditor/SourceView.h"

#include <gtest/gtest.h>

#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QTest>
#include <QTextBlock>

#include "ocx/formeditor/Lumira.h"
#include "ocx/formeditor/core/DesignRules.h"
#include "platform/config/Profile.h"
#include "ui/OrderListCtrl.h"
#include "ui/testing/UiTesting.h"

namespace lumira {
namespace {

using zintab::testing::PrompterScope;
using zintab::testing::TempFolder;
using zintab::testing::WhenModal;

struct SourceWorld : ::testing::Test {
    void SetUp() override {
        CQOrderListCtrl::SetProfilePath(CString::FromUtf8((folder.Path() / "user.ini").string()));
    }
    void TearDown() override { CQOrderListCtrl::SetProfilePath(CString()); }
    void Select(int from, int to) {
        QTextCursor c = view.textCursor();
        c.setPosition(from);
        c.setPosition(to, QTextCursor::KeepAnchor);
        view.setTextCursor(c);
    }
    TempFolder folder;
    PrompterScope prompter;
    CQSourceView view;
};

TEST_F(SourceWorld, TextsSurviveSetAndGetAndAnEqualTextKeepsCaretAndHistory) {
    struct Case {
        const char16_t* text;
        int lines;
    };
    const Case kCases[] = {{u"", 1},
                           {u"a\r\nb\r\n", 3},
                           {u"lone\rcr\nlf\r\n\r\nx", 3},
                           {u"\uE000\uE00D\u2028\u2029end", 1},
                           // A page that breaks its lines with LF alone shows them as lines.
                           {u"<html>\n<body>\n<form name=\"mainform\">\n</form>\n</html>\n", 6}};
    for (const Case& c : kCases) {
        view.SetViewText(c.text, TRUE);
        EXPECT_EQ(view.GetViewText(), CString(c.text));
        EXPECT_EQ(view.document()->blockCount(), c.lines) << CString(c.text).ToUtf8();
    }
    // A line typed into an LF page ends with LF too.
    QTextCursor end = view.textCursor();
    end.movePosition(QTextCursor::End);
    view.setTextCursor(end);
    QTest::keyClicks(&view, "x");
    QTest::keyClick(&view, Qt::Key_Return);
    EXPECT_EQ(view.GetViewText().Right(5).ToUtf8(), "l>\nx\n");
    view.SetViewText(u"<HTML>\r\n<BODY></BODY>\r\n</HTML>", TRUE);
    EXPECT_EQ(view.document()->blockCount(), 3);
    Select(8, 14);
    view.PasteText(u"<P>");
    const int caret = view.textCursor().position();
    EXPECT_EQ(caret, 11);
    // The same text without force: caret and undo history stay.
    view.SetViewText(view.GetViewText(), FALSE);
    EXPECT_EQ(view.textCursor().position(), caret);
    EXPECT_TRUE(view.CanUndo());
    // Forced (a page load): a new history.
    view.SetViewText(view.GetViewText(), TRUE);
    EXPECT_FALSE(view.CanUndo());
}

TEST_F(SourceWorld, OneUndoTakesBackAWholeTemplatePaste) {
    const CString before = u"<BODY>\r\nold text\r\n</BODY>";
    view.SetViewText(before, TRUE);
    Select(7, 15);  // "old text": a line break counts one character in the editor
    view.PasteText(BuildTableMarkup(2, 2));
    view.PasteText(ElementTemplate(kCommandCheckBox, u""));
    EXPECT_NE(view.GetViewText().Find(u"<TR><TD></TD><TD></TD></TR>"), -1);
    view.OnEditUndo();
    view.OnEditUndo();
    EXPECT_EQ(view.GetViewText(), before);
    EXPECT_FALSE(view.CanUndo());
    EXPECT_EQ(view.textCursor().selectedText(), QStringLiteral("old text"));
    view.OnEditRedo();
    EXPECT_NE(view.GetViewText().Find(u"<TABLE"), -1);
    // An empty paste (a cancelled New Table) removes the selection, as one step.
    Select(0, 6);
    view.PasteText(CString());
    EXPECT_EQ(view.GetViewText().Left(1), CString(u"\r"));
    view.OnEditUndo();
    EXPECT_EQ(view.GetViewText().Left(6), CString(u"<BODY>"));
}

TEST_F(SourceWorld, FindAndReplaceKeepTheirLastValuesInTheProfile) {
    tessaron::Profile profile(UserProfilePath());
    profile.WriteValues({{u"CrystalEdit\\Find", u"FindWhat", u"input"},
                         {u"CrystalEdit\\Find", u"MatchCase", u"1"}});
    view.SetViewText(u"<INPUT a>\r\n<input b>\r\n<input c>", TRUE);
    // Find starts with the profile's values; case matters: the upper-case line is skipped.
    WhenModal<CFindDialog>([](CFindDialog* dialog) {
        EXPECT_EQ(dialog->FindEdit()->text(), QStringLiteral("input"));
        dialog->FindNextButton()->click();
    });
    view.OnEditFind();
    EXPECT_EQ(view.textCursor().selectionStart(), 11);
    view.OnEditRepeat();  // F3
    EXPECT_EQ(view.textCursor().selectionStart(), 21);
    view.OnEditRepeat();  // past the last: "not found", the next starts at the top
    EXPECT_EQ(prompter->boxes.size(), 1u);
    view.OnEditRepeat();
    EXPECT_EQ(view.textCursor().selectionStart(), 11);
    // An empty search text cannot be confirmed.
    WhenModal<CFindDialog>([](CFindDialog* dialog) {
        dialog->FindEdit()->clear();
        EXPECT_FALSE(dialog->FindNextButton()->isEnabled());
        dialog->reject();
    });
    view.OnEditFind();
    EXPECT_EQ(profile.GetString(u"CrystalEdit\\Find", u"FindWhat"), CString());

    // Replace All in the whole file, then in a selection only.
    WhenModal<CReplaceDialog>([](CReplaceDialog* dialog) {
        EXPECT_FALSE(dialog->SelectionButton()->isEnabled());
        dialog->FindEdit()->setText(QStringLiteral("input"));
        dialog->ReplaceEdit()->setText(QStringLiteral("SELECT"));
        dialog->ReplaceAll();
        dialog->reject();
    });
    view.moveCursor(QTextCursor::Start);
    view.OnEditReplace();
    EXPECT_EQ(view.GetViewText(), CString(u"<SELECT a>\r\n<SELECT b>\r\n<SELECT c>"));
    EXPECT_EQ(profile.GetString(u"CrystalEdit\\Replace", u"ReplaceWith"), CString(u"SELECT"));
    view.OnEditUndo();  // one step
    EXPECT_EQ(view.GetViewText(), CString(u"<INPUT a>\r\n<input b>\r\n<input c>"));

    Select(10, 19);  // the second line
    WhenModal<CReplaceDialog>([](CReplaceDialog* dialog) {
        EXPECT_EQ(dialog->FindEdit()->text(), QStringLiteral("input"));  // brought back
        EXPECT_TRUE(dialog->SelectionButton()->isChecked());
        dialog->ReplaceEdit()->setText(QStringLiteral("TEXTAREA"));
        dialog->ReplaceAll();
        dialog->reject();
    });
    view.OnEditReplace();
    EXPECT_EQ(view.GetViewText(), CString(u"<INPUT a>\r\n<TEXTAREA b>\r\n<input c>"));
}

}  // namespace
}  // namespace lumira
