// A page as the administrator edits it in the form designer over a kaServer on loopback: a new
// page from the shipped model carries the browser form control, binding a table sets its
// BindTables (in design and in source), fields go inside the form; unsaved changes are marked,
// undone and redone in the design view, and never dropped without a question (another version,
// another category, the host closing, a save that would lose server script).
#include <gtest/gtest.h>

#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QMenu>
#include <QMenuBar>
#include <QStatusBar>
#include <QTableWidget>
#include <QTest>

#include "foundation/client/User.h"
#include "ocx/formeditor/DataTableDialog.h"
#include "ocx/formeditor/DesignView.h"
#include "ocx/formeditor/LumiraCtrl.h"
#include "ocx/formeditor/MainFrame.h"
#include "ocx/formeditor/PaneCaption.h"
#include "ocx/formeditor/SelectTableDialog.h"
#include "ocx/formeditor/SourceView.h"
#include "ocx/formeditor/core/FormControlMarkup.h"
#include "ocx/formeditor/testing/ControlWorld.h"
#include "ui/LoadConnection.h"
#include "ui/SmallControls.h"

namespace lumira {
namespace {

using testing::ControlWorld;
using testing::kDraft;

struct PageWorld : ControlWorld {
    CQMainFrame* Frame() { return first.GetFrame(); }
    CQDesignView* Design() { return Html(first)->DesignView(); }
    // Types text at the start of the element with that id attribute, as the keyboard does, and
    // waits until the designer knows of the change.
    void TypeInto(const char* id, const char* text) {
        Design()->SelectById(QString::fromUtf8(id));
        Design()->RunBridgeScript(
            QStringLiteral("document.execCommand('insertText', false, '%1')").arg(text));
        ASSERT_TRUE(Until([this] { return Html(first)->IsShownModified(); }));
        // The change is a step of the page's history once the typing paused.
        ASSERT_TRUE(Until([this] { return !Design()->HasPendingEdit(); }));
    }
    // The open page's item in the tree shows the "*" of a changed page; the status line too.
    bool MarkedModified() {
        QTreeWidget* tree = Status(first)->Tree();
        QTreeWidgetItem* item = tree->currentItem();
        const bool marked =
            item != nullptr && item->data(0, CQPropFormStatusView::kModifiedRole).toBool();
        const auto* label = Frame()->statusBar()->findChild<QLabel*>(QStringLiteral("modified"));
        EXPECT_EQ(label != nullptr && !label->isHidden(), marked);
        return marked;
    }
};

TEST_F(PageWorld, ANewPageCarriesTheControlAndBindingATableSetsItsBindTables) {
    UseShippedModel();
    ASSERT_TRUE(first.Open(QStringLiteral("leave")));
    Status(first)->NewShape(u"request");
    ASSERT_EQ(Html(first)->Selector().Current().Shape, CString(u"request"));
    // A field inserted with the caret outside the form lands inside it.
    Design()->RunBridgeScript(
        QStringLiteral("getSelection().collapse(document.body, 0); document.title"));
    Frame()->OnCommand(kCommandEdit);
    Type(Pane(first), NewRow(Pane(first)), "Orders");
    ASSERT_TRUE(Frame()->SaveForm());
    std::string page = Read("leave__0001__request.asp");
    const CString saved = CString::FromUtf8(page);
    EXPECT_EQ(BindTablesOf(saved), CString(u"Orders"));
    const std::size_t form = page.find("<form name=\"mainform\"");
    const std::size_t field = page.find("<input type=\"text\"");
    ASSERT_NE(form, std::string::npos) << page;
    EXPECT_LT(page.find("<object id=\"Pelto1\""), form);
    EXPECT_GT(field, form) << page;
    EXPECT_LT(field, page.find("</form>")) << page;
    EXPECT_NE(page.find("<body onload=\"Pelto1.onload()\">"), std::string::npos) << page;
    EXPECT_NE(page.find("onkeypress=\"Pelto1.onbeforechange()\""), std::string::npos) << page;
    EXPECT_FALSE(MarkedModified());

    // In source the same: one more table, one taken away, each one undo step.
    Html(first)->SwitchDesignSource(1);
    CQSourceView* source = Html(first)->SourceView();
    Type(Pane(first), NewRow(Pane(first)), "Lines");
    EXPECT_EQ(BindTablesOf(source->GetViewText()), CString(u"Orders;Lines"));
    Pane(first)->setFocus();
    Pane(first)->SetCurSel(Pane(first)->FindRow(u"Orders"));
    QTest::keyClick(Pane(first), Qt::Key_Delete);
    EXPECT_EQ(BindTablesOf(source->GetViewText()), CString(u"Lines"));
    source->OnEditUndo();
    EXPECT_EQ(BindTablesOf(source->GetViewText()), CString(u"Orders;Lines"));
    EXPECT_TRUE(MarkedModified());
    ASSERT_TRUE(Frame()->SaveForm());
    EXPECT_EQ(BindTablesOf(CString::FromUtf8(Read("leave__0001__request.asp"))),
              CString(u"Orders;Lines"));

    // A page without the control gets it, with the page's calls into it, when a table is bound.
    Html(first)->SwitchDesignSource(0);
    Choose(first, u"done");
    Type(Pane(first), NewRow(Pane(first)), "Staff");
    EXPECT_EQ(prompter->boxes.size(), 1u);  // no such table: nothing bound
    Pane(first)->SetCurSel(0);
    Type(Pane(first), 0, "Lines");
    ASSERT_TRUE(Frame()->SaveForm());
    page = Read("leave__0001__done.asp");
    bool found = false;
    EXPECT_EQ(BindTablesOf(CString::FromUtf8(page), &found), CString(u"Lines"));
    EXPECT_TRUE(found);
    EXPECT_NE(page.find("onload=\"Pelto1.onload()\""), std::string::npos) << page;
    EXPECT_NE(page.find("<p id=\"p\">done</p>"), std::string::npos) << page;
}

TEST_F(PageWorld, DesignEditsAreMarkedUndoneAndRedone) {
    ASSERT_TRUE(first.Open(QStringLiteral("leave")));
    EXPECT_FALSE(MarkedModified());
    EXPECT_FALSE(Frame()->IsCommandEnabled(kCommandUndo));
    TypeInto("p", "not ");
    EXPECT_TRUE(MarkedModified());
    EXPECT_TRUE(Frame()->IsCommandEnabled(kCommandUndo));
    // An attribute edit is a step of its own.
    Design()->SelectById(QStringLiteral("p"));
    Design()->RunBridgeScript(QStringLiteral("document.getElementById('p').title = 'x'"));
    ASSERT_TRUE(Until([this] { return !Design()->HasPendingEdit(); }));
    const CString twice = Design()->GetDocumentHTML();
    EXPECT_NE(twice.Find(u"not done"), -1);
    EXPECT_NE(twice.Find(u"title=\"x\""), -1);

    Frame()->OnCommand(kCommandUndo);
    EXPECT_EQ(Design()->GetDocumentHTML().Find(u"title=\"x\""), -1);
    EXPECT_NE(Design()->GetDocumentHTML().Find(u"not done"), -1);
    Frame()->OnCommand(kCommandUndo);
    // Back at the loaded page: its text as stored, and nothing to save.
    EXPECT_EQ(Design()->GetDocumentHTML(), CString::FromUtf8(testing::kDone));
    EXPECT_FALSE(MarkedModified());
    EXPECT_FALSE(Frame()->IsCommandEnabled(kCommandUndo));
    EXPECT_TRUE(Frame()->IsCommandEnabled(kCommandRedo));
    Frame()->OnCommand(kCommandRedo);
    EXPECT_NE(Design()->GetDocumentHTML().Find(u"not done"), -1);
    EXPECT_TRUE(MarkedModified());
    // The keys typed in the page do the same.
    Design()->RunBridgeScript(QStringLiteral(
        "document.dispatchEvent(new KeyboardEvent('keydown', {key: 'z', ctrlKey: true}))"));
    ASSERT_TRUE(Until([this] { return !Html(first)->IsShownModified(); }));
    EXPECT_EQ(Design()->GetDocumentHTML(), CString::FromUtf8(testing::kDone));
    TypeInto("p", "re");
    Design()->RunBridgeScript(QStringLiteral(
        "document.dispatchEvent(new KeyboardEvent('keydown', {key: 's', ctrlKey: true}))"));
    ASSERT_TRUE(Until([this] { return !Html(first)->IsShownModified(); }));
    EXPECT_NE(Read("leave__0001__done.asp").find("redone"), std::string::npos);
    EXPECT_NE(Frame()->statusBar()->currentMessage().indexOf(QStringLiteral("Saved leave")), -1);
    EXPECT_TRUE(prompter->boxes.empty());
}

// Each way a changed page could close asks; Yes saves, No drops the changes, Cancel keeps the
// page as it is.
TEST_F(PageWorld, AChangedPageIsNeverClosedWithoutAQuestion) {
    Write("leave__0002__draft.asp", "<HTML><BODY>two</BODY></HTML>");
    Write("trip__0001__ask.asp", "<HTML><BODY>trip</BODY></HTML>");
    struct Case {
        const char* how;
        int answer;
        bool closes;
        bool saved;
    };
    const Case kCases[] = {
        {"version", IDCANCEL, false, false}, {"version", IDNO, true, false},
        {"version", IDYES, true, true},      {"category", IDCANCEL, false, false},
        {"category", IDYES, true, true},     {"host", IDCANCEL, false, false},
        {"host", IDNO, true, false},         {"host", IDYES, true, true}};
    for (const Case& c : kCases) {
        SCOPED_TRACE(std::string(c.how) + " " + std::to_string(c.answer));
        Write("leave__0001__done.asp", testing::kDone);
        ASSERT_TRUE(first.Open(QStringLiteral("leave")));
        QComboBox* versions = Status(first)->Versions();
        // The list holds the versions in the server's order.
        const int one = versions->findData(1);
        const int two = versions->findData(2);
        versions->setCurrentIndex(one);
        Choose(first, u"done");
        ASSERT_EQ(Html(first)->Selector().Current().Shape, CString(u"done"));
        TypeInto("p", "un");
        prompter->boxes.clear();
        prompter->answer = c.answer;
        bool closed = false;
        if (std::string(c.how) == "version") {
            versions->setCurrentIndex(two);
            closed = Html(first)->Selector().Current().Version == 2;
            EXPECT_EQ(versions->currentIndex(), closed ? two : one);
        } else if (std::string(c.how) == "category") {
            EXPECT_EQ(first.Open(QStringLiteral("trip")), c.closes);
            closed = Html(first)->Selector().Current().Cat == CString(u"trip");
            EXPECT_EQ(first.Category(),
                      c.closes ? QStringLiteral("trip") : QStringLiteral("leave"));
        } else {
            closed = first.QueryClose();
        }
        EXPECT_EQ(closed, c.closes);
        ASSERT_EQ(prompter->boxes.size(), 1u);
        EXPECT_NE(prompter->boxes[0].text.Find(u"leave-Version 1/done"), -1);
        EXPECT_EQ(Read("leave__0001__done.asp").find("undone") != std::string::npos, c.saved);
        if (!c.closes) {
            EXPECT_TRUE(MarkedModified());
        }
        // Left unchanged: no question.
        prompter->answer = IDYES;
        if (Html(first)->IsShownModified() && !Frame()->SaveForm()) ADD_FAILURE() << "save";
        prompter->boxes.clear();
        EXPECT_TRUE(first.QueryClose());
        EXPECT_TRUE(prompter->boxes.empty());
    }
}

// An edit that removed server script asks before the save: No stores nothing and keeps the page
// changed (a switch whose Yes waits on that save stays); Yes stores the page without it.
TEST_F(PageWorld, ASaveWithoutRemovedServerScriptNeedsAYes) {
    ASSERT_TRUE(first.Open(QStringLiteral("leave")));
    Choose(first, u"draft");
    Design()->RunBridgeScript(QStringLiteral("document.getElementById('t').remove()"));
    ASSERT_TRUE(Until([this] { return Html(first)->IsShownModified(); }));
    prompter->answer = IDNO;
    EXPECT_FALSE(Frame()->SaveForm());
    EXPECT_EQ(Read("leave__0001__draft.asp"), kDraft);
    EXPECT_EQ(Html(first)->Selector().Current().Shape, CString(u"draft"));
    ASSERT_EQ(prompter->boxes.size(), 1u);
    EXPECT_EQ(prompter->boxes[0].type & 0xF, static_cast<UINT>(MB_YESNO));
    EXPECT_NE(prompter->boxes[0].text.Find(u"<%=v%>"), -1);
    // Another page: the switch asks about the changed page; its Yes meets the script question
    // again, whose No keeps the page open, changed and unsaved.
    prompter->answers = {IDYES, IDNO};
    Choose(first, u"done");
    ASSERT_EQ(prompter->boxes.size(), 3u);
    EXPECT_NE(prompter->boxes[1].text.Find(u"leave-Version 1/draft"), -1);
    EXPECT_NE(prompter->boxes[2].text.Find(u"<%=v%>"), -1);
    EXPECT_EQ(Html(first)->Selector().Current().Shape, CString(u"draft"));
    EXPECT_EQ(Status(first)->Tree()->currentItem()->text(0), QStringLiteral("draft"));
    EXPECT_EQ(Read("leave__0001__draft.asp"), kDraft);
    EXPECT_TRUE(MarkedModified());
    prompter->answer = IDYES;
    EXPECT_TRUE(Frame()->SaveForm());
    EXPECT_EQ(Read("leave__0001__draft.asp").find("<%=v%>"), std::string::npos);
    EXPECT_NE(Read("leave__0001__draft.asp").find("<% if a then %>"), std::string::npos);
    EXPECT_FALSE(MarkedModified());
}

// The captions of the right column's panes, the About box from the Help menu, Ctrl+S, and a
// refused rename that opens the label's editor again.
TEST_F(PageWorld, CaptionsAboutBoxSaveKeyAndARefusedRename) {
    ASSERT_TRUE(first.Open(QStringLiteral("leave")));
    for (const char* caption : {"Form Status", "Bind Tables", "Properties"}) {
        bool shown = false;
        for (const CPaneCaption* strip : Frame()->findChildren<CPaneCaption*>())
            shown = shown || (strip->isVisible() &&
                              strip->parentWidget()->windowTitle() == QString::fromUtf8(caption));
        EXPECT_TRUE(shown) << caption;
    }
    bool about = false;
    zintab::testing::WhenModal<CAboutDialog>([&about](CAboutDialog* box) {
        about = box->TextLabel()->text() == QStringLiteral("Lumira Control, Version 1.0");
        box->OkButton()->click();
    });
    // Help > About, chosen in the menu bar's popup.
    QMenu* help = nullptr;
    QAction* item = nullptr;
    for (QMenu* menu : Frame()->menuBar()->findChildren<QMenu*>()) {
        for (QAction* a : menu->actions()) {
            if (zintab::ActionCommandId(a) == 57664) {
                help = menu;
                item = a;
            }
        }
    }
    ASSERT_NE(item, nullptr);
    EXPECT_EQ(item->text(), QStringLiteral("&About Lumira Control..."));
    Frame()->menuBar()->setActiveAction(help->menuAction());
    help->setActiveAction(item);
    QTest::keyClick(help, Qt::Key_Return);
    EXPECT_TRUE(about);

    first.activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&first));
    Html(first)->SwitchDesignSource(1);
    Html(first)->SourceView()->setFocus();
    QTest::keyClicks(Html(first)->SourceView(), "<!-- saved -->");
    QTest::keyClick(Html(first)->SourceView(), Qt::Key_S, Qt::ControlModifier);
    EXPECT_NE(Read("leave__0001__done.asp").find("<!-- saved -->"), std::string::npos);
    EXPECT_FALSE(MarkedModified());

    QTreeWidget* tree = Status(first)->Tree();
    Status(first)->RenameShape(u"done", u"");
    EXPECT_EQ(prompter->boxes.size(), 1u);
    // The label's editor is open again, on the old name.
    ASSERT_TRUE(Until([tree] {
        const auto* editor = tree->findChild<QLineEdit*>();
        return editor != nullptr && editor->isVisible();
    }));
    EXPECT_EQ(tree->findChild<QLineEdit*>()->text(), QStringLiteral("done"));
    EXPECT_EQ(tree->currentItem()->text(0), QStringLiteral("done"));
}

}  // namespace
}  // namespace lumira

namespace lumira {
namespace {

// Fills New Data Table as the administrator does: the name, then each field's name, type index,
// size, and NULL allowed.
struct Field {
    const char* name;
    int type;
    int size;
    bool nullable;
};
void FillDataTable(CNewDataTableDialog* dialog, const char* table,
                   std::initializer_list<Field> fields, bool grid = false) {
    dialog->NameEdit()->setText(QString::fromUtf8(table));
    while (dialog->Fields()->rowCount() > 0) dialog->Fields()->removeRow(0);
    for (const Field& f : fields)
        dialog->AddField(CString::FromUtf8(f.name), f.type, f.size, 2, f.nullable);
    dialog->GridBox()->setChecked(grid);
}

// A data table made from the designer: New Data Table refuses what the server refuses and stays
// open with what was typed, makes the table with TaskID first, and binds it to the open page;
// Select Bind Table/View says how to make one while the database holds none, and chooses the
// table its button made. Without the form right the server makes nothing.
TEST_F(PageWorld, ADataTableIsMadeFromTheDesignerAndBoundToThePage) {
    UseShippedModel();
    server.Exec("DROP TABLE Orders");
    server.Exec("DROP TABLE Lines");
    ASSERT_TRUE(first.Open(QStringLiteral("leave")));
    Status(first)->NewShape(u"request");

    int shown = 0;
    zintab::testing::WhenModal<CNewDataTableDialog>([&shown, this](CNewDataTableDialog* d) {
        ++shown;
        EXPECT_FALSE(d->OkButton()->isEnabled());  // no name yet
        FillDataTable(d, "Purchase Requests", {{"Item", 6, 100, false}, {"Amount", 3, 0, true}});
        ASSERT_TRUE(d->OkButton()->isEnabled());
        d->OkButton()->click();  // a name with a blank: refused, the dialog stays
        EXPECT_TRUE(d->isVisible());
        EXPECT_EQ(prompter->boxes.size(), 1u);
        d->NameEdit()->setText(QStringLiteral("PurchaseRequests"));
        d->OkButton()->click();
    });
    Frame()->NewDataTable();
    EXPECT_EQ(shown, 1);
    ASSERT_EQ(prompter->boxes.size(), 1u);
    QTableWidget* grid = Frame()->TableDefinition();
    ASSERT_EQ(grid->rowCount(), 3);
    EXPECT_EQ(grid->item(0, 0)->text(), QStringLiteral("TaskID"));
    EXPECT_EQ(grid->item(1, 0)->text(), QStringLiteral("Item"));
    EXPECT_EQ(grid->item(1, 2)->text(), QStringLiteral("100"));
    EXPECT_EQ(grid->item(1, 3)->text(), QStringLiteral("N"));
    EXPECT_EQ(Pane(first)->Rows(), (std::vector<CString>{u"PurchaseRequests"}));
    EXPECT_EQ(BindTablesOf(Design()->GetDocumentHTML()), CString(u"PurchaseRequests"));

    // A second page binds another table through Select Bind Table/View's button.
    server.Exec("DROP TABLE PurchaseRequests");
    Status(first)->NewShape(u"lines");
    CBindTableListBox* list = Pane(first);
    list->BeginEditing(NewRow(list));
    bool selected = false;
    zintab::testing::WhenModal<CSelectTableDialog>([&selected](CSelectTableDialog* d) {
        EXPECT_EQ(d->List(CTableChoice::kTablesTab)->count(), 0);
        EXPECT_NE(d->Help()->GetContext().Find(u"no data table"), -1);
        // The help text shows whole at the dialog's width.
        EXPECT_GE(d->Help()->GetContextRect().height(),
                  d->fontMetrics()
                      .boundingRect(d->Help()->GetContextRect().adjusted(0, 0, 0, 1000),
                                    Qt::TextWordWrap, ToQString(d->Help()->GetContext()))
                      .height());
        zintab::testing::WhenModal<CNewDataTableDialog>([](CNewDataTableDialog* table) {
            FillDataTable(table, "OrderLines", {{"Qty", 0, 0, true}}, true);
            table->OkButton()->click();
        });
        d->NewTableButton()->click();
        selected = d->OkButton()->isEnabled() &&
                   d->List(CTableChoice::kTablesTab)->currentItem()->text() ==
                       QStringLiteral("OrderLines");
        d->OkButton()->click();
    });
    QTest::mouseClick(list->GetBrowseButton(), Qt::LeftButton);
    EXPECT_TRUE(selected);
    QTest::keyClick(list->GetEditHandle(), Qt::Key_Return);
    EXPECT_EQ(BindTablesOf(Design()->GetDocumentHTML()), CString(u"OrderLines"));
    EXPECT_EQ(server.Count("SELECT COUNT(*) FROM OrderLines"), 0);
    EXPECT_EQ(Frame()->TableDefinition()->rowCount(), 3);  // TaskID, Qty, GridOrder

    // Without the form right the server refuses.
    {
        CLoadConnection sa(u"127.0.0.1", u"sa", CString::FromUtf8(server.SaPassword()),
                           server.Port());
        tessaron::client::CUser eve(CString(u"eve"));
        eve.USER_PWD = u"eve-pw";
        eve.Insert(*sa, 0);
    }
    CLoadConnection eve(u"127.0.0.1", u"eve", u"eve-pw", server.Port());
    tessaron::client::CColumns columns;
    tessaron::client::CColumn qty;
    qty.ColumnName = u"Qty";
    qty.DataType = u"int";
    columns.Add(qty);
    EXPECT_THROW(tessaron::client::CTable(CString(u"Sneaky")).Create(*eve, columns), CBPException);
    EXPECT_EQ(server.Count("SELECT COUNT(*) FROM sqlite_master WHERE name = 'Sneaky'"), 0);
}

}  // namespace
}  // namespace lumira
