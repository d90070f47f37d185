// Two form designer controls over a kaServer on loopback: open a category, save unchanged and
// edited pages (from source and from design), the other control reads them back, shapes made,
// deleted and renamed, pages that are not UTF-8; the bound-table pane's edits and its Select Bind
// Table/View dialog.
#include <gtest/gtest.h>

#include <QApplication>
#include <QContextMenuEvent>
#include <QLineEdit>
#include <QMenu>
#include <QPushButton>
#include <QTabBar>
#include <QTableWidget>
#include <QTest>
#include <QTimer>
#include <QTreeWidget>
#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include "ocx/formeditor/DesignView.h"
#include "ocx/formeditor/Lumira.h"
#include "ocx/formeditor/LumiraCtrl.h"
#include "ocx/formeditor/MainFrame.h"
#include "ocx/formeditor/SelectTableDialog.h"
#include "ocx/formeditor/SourceView.h"
#include "ocx/formeditor/testing/ControlWorld.h"
#include "tests/testing/LoopbackServer.h"
#include "ui/OrderListCtrl.h"
#include "ui/SmallControls.h"
#include "ui/testing/UiTesting.h"

namespace lumira {
namespace {

namespace fs = std::filesystem;
using testing::ControlWorld;
using testing::kDone;
using testing::kDraft;
using zintab::testing::PrompterScope;
using zintab::testing::TempFolder;
using zintab::testing::WhenModal;

TEST_F(ControlWorld, OpensACategoryAndSavesAnUnchangedPageByteEqual) {
    // Settings are module-wide: the second control uses the first one's.
    EXPECT_EQ(second.port(), server.Port());
    EXPECT_TRUE(second.password().isEmpty());  // write-only
    ASSERT_TRUE(first.Open(QStringLiteral("leave")));
    EXPECT_EQ(Status(first)->Shapes(), (std::vector<CString>{u"done", u"draft"}));
    EXPECT_EQ(Html(first)->Selector().Current().Shape, CString(u"done"));
    Choose(first, u"draft");
    EXPECT_EQ(Html(first)->Selector().Current().Shape, CString(u"draft"));
    EXPECT_TRUE(first.GetFrame()->SaveForm());
    EXPECT_EQ(Read("leave__0001__draft.asp"), kDraft);
    EXPECT_EQ(Read("leave__0001__done.asp"), kDone);  // saved on the switch, unchanged
    EXPECT_TRUE(prompter->boxes.empty());
    // Init twice lists each variable once.
    first.Init();
    const std::size_t variables = first.GetFrame()->SysVariables().size();
    first.Init();
    EXPECT_EQ(first.GetFrame()->SysVariables().size(), variables);
    EXPECT_TRUE(first.New());
    // An empty category name is the server's error.
    EXPECT_FALSE(first.Open(QString()));
    EXPECT_EQ(prompter->boxes.size(), 1u);
}

TEST_F(ControlWorld, SourceEditsAreSavedAsTypedAndDesignEditsReadBackElsewhere) {
    ASSERT_TRUE(first.Open(QStringLiteral("leave")));
    Choose(first, u"draft");
    Html(first)->SwitchDesignSource(1);
    const CString typed = u"<% x %>\r\n<HTML><BODY>lone\nLF</BODY></HTML>\r\n";
    Html(first)->SourceView()->SetViewText(typed, TRUE);
    ASSERT_TRUE(first.GetFrame()->SaveForm());
    EXPECT_EQ(Read("leave__0001__draft.asp"), typed.ToUtf8());

    // In design: an attribute and a table command; the blocks and bindings survive.
    Html(first)->SwitchDesignSource(0);
    Choose(first, u"done");
    Write("leave__0001__draft.asp", kDraft);
    Choose(first, u"draft");
    CQDesignView* design = Html(first)->DesignView();
    design->SelectById(QStringLiteral("i"));
    design->ApplyElementProperty(design->Properties()[1], u"Lines.Qty");  // formDataTag
    design->SelectById(QStringLiteral("a"));
    first.GetFrame()->OnCommand(kCommandInsertRowBelow);
    ASSERT_TRUE(first.GetFrame()->SaveForm());

    second.Init();
    ASSERT_TRUE(second.Open(QStringLiteral("leave")));
    Choose(second, u"draft");
    Html(second)->SwitchDesignSource(1);
    const std::string text = Html(second)->SourceView()->GetViewText().ToUtf8();
    for (const char* kept : {"<%@ Language=VBScript %>", "<% if a then %>", "value=\"<%=v%>\"",
                             "<% end if %>", "formDataSrc=\"Orders.Amount\"",
                             "formDataTag=\"Lines.Qty\"", "formBindTable=\"Orders\""}) {
        EXPECT_NE(text.find(kept), std::string::npos) << kept << " in " << text;
    }
    EXPECT_NE(text.find("</tr><tr><td></td></tr>"), std::string::npos) << text;
    EXPECT_EQ(Html(second)->DesignView()->BoundTables(),
              (std::vector<CString>{u"Orders", u"Lines"}));
    // The binding drop-downs offer the variables, then the bound tables' columns.
    const std::vector<CString> tags = second.GetFrame()->BindingChoices(u"formDataTag");
    EXPECT_NE(std::find(tags.begin(), tags.end(), CString(u"Orders.Amount")), tags.end());
    EXPECT_NE(std::find(tags.begin(), tags.end(), CString(u"Lines.Qty")), tags.end());
    const std::vector<CString> sources = second.GetFrame()->BindingChoices(u"formDataSrc");
    ASSERT_FALSE(second.GetFrame()->SysVariables().empty());
    EXPECT_EQ(sources.front(), second.GetFrame()->SysVariables().front());
    EXPECT_EQ(sources.size(), second.GetFrame()->SysVariables().size() + tags.size());
    EXPECT_EQ(second.GetFrame()->BindingChoices(u"formBindTable"),
              (std::vector<CString>{u"Orders", u"Lines"}));
    // The definition grid shows the chosen table's columns.
    QTableWidget* grid = second.GetFrame()->TableDefinition();
    ASSERT_EQ(second.GetFrame()->BoundTables()->List()->GetCurSel(), 0);
    ASSERT_EQ(grid->rowCount(), 2);
    EXPECT_EQ(grid->item(0, 0)->text(), QStringLiteral("Amount"));
    EXPECT_EQ(grid->item(1, 0)->text(), QStringLiteral("Customer"));
    EXPECT_EQ(grid->item(1, 3)->text(), QStringLiteral("Y"));
    second.GetFrame()->BoundTables()->List()->SetCurSel(1);
    ASSERT_EQ(grid->rowCount(), 1);
    EXPECT_EQ(grid->item(0, 0)->text(), QStringLiteral("Qty"));
    // Select fields ask the server: its tables then its views; a table's columns by name only.
    server.Exec("CREATE VIEW BigOrders AS SELECT Amount FROM Orders");
    const std::vector<CString> tables = second.GetFrame()->BindingChoices(u"selectBindTable");
    const auto orders = std::find(tables.begin(), tables.end(), CString(u"Orders"));
    const auto view = std::find(tables.begin(), tables.end(), CString(u"BigOrders"));
    EXPECT_NE(orders, tables.end());
    EXPECT_NE(view, tables.end());
    EXPECT_LT(orders, view);
    EXPECT_EQ(second.GetFrame()->BindingChoices(u"selectValueColumn", u"Orders"),
              (std::vector<CString>{u"Amount", u"Customer"}));
    EXPECT_TRUE(second.GetFrame()->BindingChoices(u"selectDisplayColumn").empty());
    EXPECT_TRUE(prompter->boxes.empty());
    EXPECT_TRUE(second.GetFrame()->BindingChoices(u"selectValueColumn", u"Nope").empty());
    EXPECT_EQ(prompter->boxes.size(), 1u);
}

TEST_F(ControlWorld, ShapesMadeDeletedAndRenamed) {
    ASSERT_TRUE(first.Open(QStringLiteral("leave")));
    // A listed name (any case) is refused before anything is sent: the page stays as it was.
    Status(first)->NewShape(u"DRAFT");
    EXPECT_EQ(Read("leave__0001__draft.asp"), kDraft);
    ASSERT_EQ(prompter->boxes.size(), 1u);
    EXPECT_NE(prompter->boxes[0].text.Find(u"DRAFT"), -1);

    // The deleted open page never comes back, though the tree moves on to another shape.
    Choose(first, u"draft");
    Status(first)->SetHitShape(u"draft");
    Status(first)->OnDeleteShape();
    EXPECT_FALSE(fs::exists(Forms() / "leave__0001__draft.asp"));
    Choose(first, u"done");
    EXPECT_TRUE(first.GetFrame()->SaveForm());
    EXPECT_FALSE(fs::exists(Forms() / "leave__0001__draft.asp"));

    // A rename of the open page sends the next save to the new name.
    Html(first)->SwitchDesignSource(1);
    Html(first)->SourceView()->SetViewText(u"renamed", TRUE);
    Status(first)->RenameShape(u"done", u"final");
    EXPECT_EQ(Html(first)->Selector().Current().Shape, CString(u"final"));
    ASSERT_TRUE(first.GetFrame()->SaveForm());
    EXPECT_EQ(Read("leave__0001__final.asp"), "renamed");
    EXPECT_FALSE(fs::exists(Forms() / "leave__0001__done.asp"));
    // Empty and too long names are refused without a request.
    Status(first)->RenameShape(u"final", u"");
    Status(first)->RenameShape(u"final", u"1234567890123456789012345678901");
    EXPECT_TRUE(fs::exists(Forms() / "leave__0001__final.asp"));

    // A new shape is made from the server's model and opened.
    Status(first)->NewShape(u"Extra");
    EXPECT_TRUE(fs::exists(Forms() / "leave__0001__Extra.asp"));
    EXPECT_EQ(Html(first)->Selector().Current().Shape, CString(u"Extra"));
}

// Deleting the open page when it is the version's last: the editor, Bind Tables and the binding
// drop-downs show nothing of it, and a save sends nothing.
TEST_F(ControlWorld, DeletingTheLastPageLeavesNothingOfItOnTheScreen) {
    Write("trip__0001__only.asp",
          "<HTML><BODY><INPUT id=i formDataTag=Orders.Customer></BODY></HTML>");
    ASSERT_TRUE(first.Open(QStringLiteral("trip")));
    ASSERT_EQ(Html(first)->Selector().Current().Shape, CString(u"only"));
    ASSERT_EQ(Pane(first)->Rows(), (std::vector<CString>{u"Orders"}));
    Status(first)->SetHitShape(u"only");
    Status(first)->OnDeleteShape();
    EXPECT_FALSE(fs::exists(Forms() / "trip__0001__only.asp"));
    EXPECT_FALSE(Html(first)->Selector().Current().IsValid());
    EXPECT_TRUE(Pane(first)->Rows().empty());
    EXPECT_TRUE(first.GetFrame()->BindingChoices(u"formBindTable").empty());
    EXPECT_EQ(Html(first)->GetFormSource().Find(u"Orders"), -1);
    EXPECT_TRUE(first.GetFrame()->SaveForm());
    EXPECT_FALSE(fs::exists(Forms() / "trip__0001__only.asp"));
    EXPECT_EQ(prompter->boxes.size(), 1u);  // the question before the delete
}

TEST_F(ControlWorld, UnknownBoundTablesAreReportedAndNonUtf8PagesRefused) {
    Write("leave__0001__bad.asp", "<HTML><BODY><INPUT formDataTag=Nope.x></BODY></HTML>");
    ASSERT_TRUE(first.Open(QStringLiteral("leave")));
    Choose(first, u"bad");
    EXPECT_EQ(prompter->boxes.size(), 1u);
    EXPECT_TRUE(first.GetFrame()->BoundTables()->List()->Rows().empty());
    EXPECT_TRUE(first.GetFrame()->BindingChoices(u"formBindTable").empty());

    Write("leave__0001__gb.asp", "<HTML><BODY>\xB0\xA1</BODY></HTML>");
    ASSERT_TRUE(first.Open(QStringLiteral("leave")));
    Choose(first, u"draft");
    prompter->boxes.clear();
    Choose(first, u"gb");
    EXPECT_EQ(prompter->boxes.size(), 1u);
    EXPECT_EQ(Html(first)->Selector().Current().Shape, CString(u"draft"));
    EXPECT_EQ(Read("leave__0001__gb.asp"), "<HTML><BODY>\xB0\xA1</BODY></HTML>");
    CForm gb;
    gb.Cat = u"leave";
    gb.Version = 1;
    gb.Shape = u"gb";
    try {
        CServerFormStore().Open(gb);
        ADD_FAILURE() << "opened";
    } catch (const CBPException& e) {
        EXPECT_EQ(e.GetErrCode(), kErrPageNotUtf8);
    }
}

TEST_F(ControlWorld, BoundTablePaneEditsListEachTableOnceWithItsColumns) {
    server.Exec("CREATE TABLE Staff (Name VARCHAR(20))");
    ASSERT_TRUE(first.Open(QStringLiteral("leave")));
    Choose(first, u"draft");
    CBindTableListBox* list = Pane(first);
    QTableWidget* grid = first.GetFrame()->TableDefinition();
    ASSERT_EQ(list->Rows(), (std::vector<CString>{u"Orders"}));

    // A typed name is loaded with its columns, shown in the grid, and a fresh new-item row follows.
    Type(list, NewRow(list), "Lines");
    EXPECT_EQ(list->Rows(), (std::vector<CString>{u"Orders", u"Lines"}));
    EXPECT_EQ(list->GetText(NewRow(list)), CString());
    ASSERT_EQ(grid->rowCount(), 1);
    EXPECT_EQ(grid->item(0, 0)->text(), QStringLiteral("Qty"));
    // A listed name typed again, in another case: its columns reloaded, listed once, at the end.
    server.Exec("ALTER TABLE Orders ADD COLUMN Placed DATE");
    Type(list, NewRow(list), "ORDERS");
    EXPECT_EQ(list->Rows(), (std::vector<CString>{u"Lines", u"ORDERS"}));
    EXPECT_EQ(Entries(first), (std::vector<CString>{u"Lines", u"ORDERS"}));
    EXPECT_EQ(grid->rowCount(), 3);
    EXPECT_TRUE(prompter->boxes.empty());

    // Esc adds and removes nothing, whatever was typed.
    for (int row : {0, NewRow(list)}) {
        Type(list, row, "Staff", Qt::Key_Escape);
        EXPECT_EQ(list->Rows(), (std::vector<CString>{u"Lines", u"ORDERS"}));
        EXPECT_EQ(Entries(first), (std::vector<CString>{u"Lines", u"ORDERS"}));
    }
    // A table the server does not know is reported; rows keep their text, the new-item row
    // stays empty.
    for (int row : {0, NewRow(list)}) {
        Type(list, row, "Nope");
        EXPECT_EQ(list->Rows(), (std::vector<CString>{u"Lines", u"ORDERS"}));
        EXPECT_EQ(list->GetText(NewRow(list)), CString());
    }
    EXPECT_EQ(prompter->boxes.size(), 2u);
    EXPECT_EQ(Entries(first), (std::vector<CString>{u"Lines", u"ORDERS"}));

    // Renaming a row to another table replaces its entry; the drop-downs follow.
    Type(list, 0, "Staff");
    EXPECT_EQ(list->Rows(), (std::vector<CString>{u"Staff", u"ORDERS"}));
    EXPECT_EQ(Entries(first), (std::vector<CString>{u"ORDERS", u"Staff"}));
    EXPECT_EQ(first.GetFrame()->BindingChoices(u"formBindTable"),
              (std::vector<CString>{u"ORDERS", u"Staff"}));
    const std::vector<CString> tags = first.GetFrame()->BindingChoices(u"formDataTag");
    EXPECT_NE(std::find(tags.begin(), tags.end(), CString(u"Staff.Name")), tags.end());
    EXPECT_EQ(std::find(tags.begin(), tags.end(), CString(u"Lines.Qty")), tags.end());
    // Emptying a row deletes it and its entry; so does Delete; the new-item row stays.
    Type(list, 0, "");
    EXPECT_EQ(list->Rows(), (std::vector<CString>{u"ORDERS"}));
    EXPECT_EQ(Entries(first), (std::vector<CString>{u"ORDERS"}));
    list->setFocus();
    list->SetCurSel(0);
    QTest::keyClick(list, Qt::Key_Delete);
    EXPECT_TRUE(list->Rows().empty());
    EXPECT_TRUE(Entries(first).empty());
    EXPECT_EQ(grid->rowCount(), 0);
    QTest::keyClick(list, Qt::Key_Delete);
    EXPECT_EQ(list->GetCount(), 1);
    EXPECT_TRUE(first.GetFrame()->BindingChoices(u"formBindTable").empty());
    EXPECT_EQ(prompter->boxes.size(), 2u);
}

// A box that takes the focus, as a real one does.
class FocusTakingPrompter : public zintab::testing::RecordingPrompter {
public:
    explicit FocusTakingPrompter(QWidget* taker) : m_taker(taker) {}
    int MessageBox(QWidget* parent, const CString& text, const CString& caption,
                   UINT type) override {
        m_taker->setFocus();
        return RecordingPrompter::MessageBox(parent, text, caption, type);
    }

private:
    QWidget* m_taker;
};

TEST_F(ControlWorld, AnUnknownTypedTableIsReportedOnceWhenTheBoxTakesTheFocus) {
    ASSERT_TRUE(first.Open(QStringLiteral("leave")));
    Choose(first, u"draft");
    first.activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&first));
    auto boxes = std::make_shared<FocusTakingPrompter>(first.GetFrame()->AttributeList());
    zintab::SetPrompter(boxes);
    CBindTableListBox* list = Pane(first);
    // The edit losing the focus to the box must not end it a second time.
    Type(list, NewRow(list), "Nope");
    EXPECT_EQ(boxes->boxes.size(), 1u);
    EXPECT_EQ(list->Rows(), (std::vector<CString>{u"Orders"}));
    EXPECT_EQ(list->GetText(NewRow(list)), CString());
}

TEST_F(ControlWorld, TablePanesShowActiveTogetherAndHaveNoUndo) {
    ASSERT_TRUE(first.Open(QStringLiteral("leave")));
    Choose(first, u"draft");
    Html(first)->SwitchDesignSource(1);
    CQSourceView* source = Html(first)->SourceView();
    source->PasteText(u"<P>x</P>");
    first.activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&first));
    CQPropTableBindView* pane = first.GetFrame()->BoundTables();
    EXPECT_EQ(pane->windowTitle(), QStringLiteral("Bind Tables"));
    struct Case {
        QWidget* focus;
        bool active;
    };
    const Case kCases[] = {{source, false},
                           {pane->List(), true},
                           {first.GetFrame()->TableDefinition(), true},
                           {first.GetFrame()->AttributeList(), false}};
    for (const Case& c : kCases) {
        c.focus->setFocus();
        ASSERT_EQ(QApplication::focusWidget(), c.focus);
        EXPECT_EQ(pane->IsActive(), c.active) << c.focus->metaObject()->className();
        EXPECT_EQ(first.GetFrame()->IsCommandEnabled(kCommandUndo), !c.active);
    }
    pane->List()->setFocus();
    zintab::testing::SaveArtefact(pane, "formeditor-bind-tables");
}

TEST_F(ControlWorld, BrowseChoosesAViewAndRefreshReloadsTheRightClickedTable) {
    server.Exec("CREATE VIEW BigOrders AS SELECT Amount FROM Orders");
    ASSERT_TRUE(first.Open(QStringLiteral("leave")));
    Choose(first, u"draft");
    CBindTableListBox* list = Pane(first);
    list->BeginEditing(NewRow(list));
    bool shown = false;
    WhenModal<CSelectTableDialog>([&shown](CSelectTableDialog* dialog) {
        shown = true;
        CQListBox* tables = dialog->List(CTableChoice::kTablesTab);
        CQListBox* views = dialog->List(CTableChoice::kViewsTab);
        EXPECT_EQ(dialog->windowTitle(), QStringLiteral("Select Bind Table/View"));
        EXPECT_FALSE(tables->findItems(QStringLiteral("Lines"), Qt::MatchExactly).isEmpty());
        EXPECT_TRUE(tables->findItems(QStringLiteral("BigOrders"), Qt::MatchExactly).isEmpty());
        ASSERT_EQ(views->count(), 1);
        EXPECT_EQ(views->item(0)->text(), QStringLiteral("BigOrders"));
        EXPECT_EQ(dialog->Help()->GetTitle(), CString(u"Tables"));
        EXPECT_FALSE(dialog->OkButton()->isEnabled());
        tables->setCurrentRow(0);
        EXPECT_TRUE(dialog->OkButton()->isEnabled());
        // Each tab keeps its own selection; OK follows the visible list only.
        dialog->Tabs()->setCurrentIndex(CTableChoice::kViewsTab);
        EXPECT_FALSE(dialog->OkButton()->isEnabled());
        EXPECT_EQ(dialog->Help()->GetContext(), LoadFormString(208));
        dialog->OnOk();
        EXPECT_TRUE(dialog->isVisible());
        views->setCurrentRow(0);
        zintab::testing::SaveArtefact(dialog, "formeditor-select-table");
        dialog->OkButton()->click();
    });
    QTest::mouseClick(list->GetBrowseButton(), Qt::LeftButton);
    EXPECT_TRUE(shown);
    // The chosen name is the editor's text; the edit goes on until it is ended.
    ASSERT_EQ(list->GetEditingRow(), NewRow(list));
    EXPECT_EQ(list->GetEditText(), CString(u"BigOrders"));
    QTest::keyClick(list->GetEditHandle(), Qt::Key_Return);
    EXPECT_EQ(list->Rows(), (std::vector<CString>{u"Orders", u"BigOrders"}));
    ASSERT_EQ(first.GetFrame()->TableDefinition()->rowCount(), 1);

    // No Refresh on the new-item row; Refresh on a table's row fetches its columns anew.
    EXPECT_EQ(RightClick(list, NewRow(list), QStringLiteral("&Refresh")),
              QStringList{"&New Data Table..."});
    server.Exec("ALTER TABLE Orders ADD COLUMN Placed DATE");
    list->SetCurSel(1);
    EXPECT_EQ(RightClick(list, 0, QStringLiteral("&Refresh")),
              (QStringList{"&Refresh", "&New Data Table..."}));
    EXPECT_EQ(list->GetCurSel(), 0);
    EXPECT_EQ(first.GetFrame()->TableDefinition()->rowCount(), 3);
    EXPECT_TRUE(prompter->boxes.empty());
}

TEST_F(ControlWorld, SelectTableDialogReportsAFailedLogonAndOffersNothing) {
    first.setPassword(QStringLiteral("not the password"));
    CServerTableCatalogue catalogue;
    CSelectTableDialog dialog(catalogue, &first);
    bool shown = false;
    WhenModal<CSelectTableDialog>([&shown](CSelectTableDialog* d) {
        shown = true;
        EXPECT_EQ(d->List(CTableChoice::kTablesTab)->count(), 0);
        EXPECT_EQ(d->List(CTableChoice::kViewsTab)->count(), 0);
        EXPECT_FALSE(d->OkButton()->isEnabled());
        d->reject();
    });
    EXPECT_EQ(dialog.DoModal(), IDCANCEL);
    EXPECT_TRUE(shown);
    EXPECT_EQ(prompter->boxes.size(), 1u);
    EXPECT_TRUE(dialog.GetSelectedName().IsEmpty());
}

TEST_F(ControlWorld, TablesAddedInThePaneReachThePageThroughTheSaveAndComeBack) {
    server.Exec("CREATE TABLE Staff (Name VARCHAR(20))");
    ASSERT_TRUE(first.Open(QStringLiteral("leave")));
    Choose(first, u"draft");
    Type(Pane(first), NewRow(Pane(first)), "Staff");
    // The attribute pane's drop-down offers the added table's columns; the choice is saved.
    CQDesignView* design = Html(first)->DesignView();
    design->SelectById(QStringLiteral("i"));
    const std::vector<CString> tags = first.GetFrame()->BindingChoices(u"formDataTag");
    ASSERT_NE(std::find(tags.begin(), tags.end(), CString(u"Staff.Name")), tags.end());
    ASSERT_EQ(design->Properties()[1].name, CString(u"formDataTag"));
    design->ApplyElementProperty(design->Properties()[1], u"Staff.Name");
    ASSERT_TRUE(first.GetFrame()->SaveForm());
    EXPECT_NE(Read("leave__0001__draft.asp").find("formDataTag=\"Staff.Name\""), std::string::npos);

    // The other control lists the table from the page itself.
    ASSERT_TRUE(second.Open(QStringLiteral("leave")));
    Choose(second, u"draft");
    EXPECT_EQ(Pane(second)->Rows(), (std::vector<CString>{u"Orders", u"Staff"}));
    EXPECT_EQ(Entries(second), (std::vector<CString>{u"Orders", u"Staff"}));
    EXPECT_TRUE(prompter->boxes.empty());
}

}  // namespace
}  // namespace lumira
