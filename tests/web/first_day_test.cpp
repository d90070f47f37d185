// An administrator's first day, done on the screens from a fresh install: kaServer over a database
// made by tessaron-createdb, tessaron-web beside it, and tessaron-admin's windows driven by clicks
// and keys. The administrator connects as sa, makes two users on the Users page, the first
// top-level group with both as members, a form category, a new version of it and a page whose
// data table is made with New Data Table and whose two fields are bound to it, and a workflow
// Start -> Review -> End whose start step has that page, whose review step goes to the second
// user, and which the group's members may start. Then, in headless chromium, the first user starts
// a task on that page from the Start page and posts it, and the second finds the step on his work
// list and approves it: the task ends approved with the row that was typed. On SQLite and
// PostgreSQL; skipped where chromium, chromedriver or the form control's module (emscripten) is
// missing.
#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QDialogButtonBox>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLineEdit>
#include <QListWidget>
#include <QMenu>
#include <QMenuBar>
#include <QPushButton>
#include <QRadioButton>
#include <QSpinBox>
#include <QTabBar>
#include <QTabWidget>
#include <QTableWidget>
#include <QTest>
#include <QTimer>
#include <QToolButton>
#include <QTreeWidget>
#include <QWindow>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>

#include "foundation/client/Instances.h"
#include "foundation/client/Workflow.h"
#include "ocx/admin/AdminWindow.h"
#include "ocx/admin/users/UserDialogs.h"
#include "ocx/admin/workflow/WorkflowPage.h"
#include "ocx/admin/workflow/WorkflowRights.h"
#include "ocx/designer/DaskinCtrl.h"
#include "ocx/designer/FlowDesignView.h"
#include "ocx/designer/MainFrame.h"
#include "ocx/designer/core/FlowEditController.h"
#include "ocx/designer/sheets/AdapterSheets.h"
#include "ocx/designer/sheets/NodeSheets.h"
#include "ocx/designer/sheets/ReceptorList.h"
#include "ocx/designer/testing/DesignTesting.h"
#include "ocx/formeditor/DataTableDialog.h"
#include "ocx/formeditor/DesignView.h"
#include "ocx/formeditor/Dialogs.h"
#include "ocx/formeditor/LumiraCtrl.h"
#include "ocx/formeditor/MainFrame.h"
#include "ocx/formeditor/core/DesignRules.h"
#include "ocx/formeditor/core/FormControlMarkup.h"
#include "ocx/organization/GroupSheet.h"
#include "ocx/organization/UserPickers.h"
#include "platform/db/Database.h"
#include "platform/db/testing/TestDatabases.h"
#include "tests/web/testing/DesignerPane.h"
#include "tests/web/testing/FormPages.h"
#include "tests/web/testing/WebWorld.h"
#include "ui/CommandBar.h"
#include "ui/OrderListCtrl.h"
#include "ui/testing/UiTesting.h"

namespace {

namespace fs = std::filesystem;
using namespace tessaron;
using namespace tessaron::testing;

const fs::path kModuleFolder = TESSARON_FORMCONTROL_DIR;

// ---- acting on widgets as a person does --------------------------------------------------------

// A visible text without its mnemonic marks and shortcut ("New &Data Table...\tCtrl+D").
QString Shown(QString text) {
    text = text.left(text.indexOf(QLatin1Char('\t')));
    return text.remove(QLatin1Char('&'));
}

template <class T = QWidget>
T* Named(QWidget* within, const QString& name) {
    T* found = within->findChild<T*>(name);
    EXPECT_NE(found, nullptr) << name.toStdString();
    return found;
}

void Click(QWidget* widget) {
    ASSERT_NE(widget, nullptr);
    const auto* button = qobject_cast<QAbstractButton*>(widget);
    ASSERT_TRUE(widget->isEnabled())
        << widget->objectName().toStdString() << " "
        << (button != nullptr ? button->text().toStdString() : std::string());
    // A radio button or check box is clicked on its mark: its label may end well before the
    // middle of a wide one.
    const bool marked = qobject_cast<QRadioButton*>(widget) != nullptr ||
                        qobject_cast<QCheckBox*>(widget) != nullptr;
    QTest::mouseClick(widget, Qt::LeftButton, {},
                      marked ? QPoint(8, widget->height() / 2) : widget->rect().center());
}

// Replaces an edit's text by typing.
void Type(QWidget* edit, const QString& text) {
    ASSERT_NE(edit, nullptr);
    edit->setFocus();
    QTest::keyClick(edit, Qt::Key_A, Qt::ControlModifier);
    QTest::keyClicks(edit, text);
}

void ClickOk(QWidget* dialog) {
    auto* box = dialog->findChild<QDialogButtonBox*>();
    ASSERT_NE(box, nullptr);
    Click(box->button(QDialogButtonBox::Ok));
}

// Runs `act` on the modal dialog of type T once it shows (call it before what shows it); a
// dialog the act left open (a failed step) is cancelled, so that the test goes on to report.
template <class T, class Act>
void OnModal(Act act) {
    zintab::testing::WhenModal<T>([act](T* dialog) mutable {
        act(dialog);
        if (dialog->isVisible()) dialog->reject();
    });
}

// Clicks the item of a popup menu that shows next (a context menu run by exec); call it before
// what opens the menu. A menu without that item is closed, which the caller's checks then see.
void WhenPopup(const QString& item, int turns = 5000) {
    QTimer::singleShot(0, [item, turns] {
        auto* menu = qobject_cast<QMenu*>(QApplication::activePopupWidget());
        if (menu == nullptr || !menu->isVisible()) {
            if (turns > 0) WhenPopup(item, turns - 1);
            return;
        }
        for (QAction* action : menu->actions()) {
            if (Shown(action->text()) != item) continue;
            QTest::mouseClick(menu, Qt::LeftButton, {}, menu->actionGeometry(action).center());
            return;
        }
        ADD_FAILURE() << "no item " << item.toStdString();
        menu->close();
    });
}

// Opens a menu of the bar with a click on its title and clicks its item.
void ChooseMenu(QMenuBar* bar, const QString& title, const QString& item) {
    ASSERT_NE(bar, nullptr);
    QAction* top = nullptr;
    for (QAction* action : bar->actions())
        if (Shown(action->text()) == title) top = action;
    ASSERT_NE(top, nullptr) << title.toStdString();
    QTest::mouseClick(bar, Qt::LeftButton, {}, bar->actionGeometry(top).center());
    QMenu* menu = top->menu();
    ASSERT_TRUE(Until([menu] { return menu->isVisible(); })) << title.toStdString();
    for (QAction* action : menu->actions()) {
        if (Shown(action->text()) != item) continue;
        ASSERT_TRUE(action->isEnabled()) << item.toStdString();
        QTest::mouseClick(menu, Qt::LeftButton, {}, menu->actionGeometry(action).center());
        return;
    }
    menu->close();
    FAIL() << "no item " << item.toStdString();
}

// A right click through the window, which turns it into the widget's context menu.
void RightClick(QWidget* widget, const QPoint& at) {
    QWindow* window = widget->window()->windowHandle();
    ASSERT_NE(window, nullptr);
    QTest::mouseClick(window, Qt::RightButton, {}, widget->mapTo(widget->window(), at));
}

void ClickItem(QTreeWidget* tree, QTreeWidgetItem* item) {
    ASSERT_NE(item, nullptr);
    tree->scrollToItem(item);
    QTest::mouseClick(tree->viewport(), Qt::LeftButton, {}, tree->visualItemRect(item).center());
}

QTreeWidgetItem* FindItem(QTreeWidget* tree, const QString& text) {
    const QList<QTreeWidgetItem*> found =
        tree->findItems(text, Qt::MatchExactly | Qt::MatchRecursive);
    return found.size() == 1 ? found.first() : nullptr;
}

// Clicks the row of a user list (a select-users list) that shows the account.
void ClickUser(CUsersListCtrl* list, const char16_t* account, Qt::KeyboardModifiers keys = {}) {
    for (int row = 0; row < list->GetItemCount(); ++row) {
        if (list->GetItemText(row, 0) != CString(account)) continue;
        const QModelIndex index = list->GetModel()->index(row, 0);
        list->scrollTo(index);
        QTest::mouseClick(list->viewport(), Qt::LeftButton, keys, list->visualRect(index).center());
        return;
    }
    ADD_FAILURE() << "no row for " << CString(account).ToUtf8();
}

void ClickTab(QTabWidget* tabs, const QString& title) {
    ASSERT_NE(tabs, nullptr);
    for (int i = 0; i < tabs->count(); ++i) {
        if (Shown(tabs->tabText(i)) == title)
            QTest::mouseClick(tabs->tabBar(), Qt::LeftButton, {},
                              tabs->tabBar()->tabRect(i).center());
    }
    ASSERT_EQ(Shown(tabs->tabText(tabs->currentIndex())), title);
}

// A button of a command bar, as the widget that shows it.
QWidget* BarButton(CFlatToolBar* bar, UINT id) {
    QAction* action = bar != nullptr ? bar->GetButton(id) : nullptr;
    return action != nullptr ? bar->widgetForAction(action) : nullptr;
}

// The editor of a table's cell while one is open (the item view's own, beside its cell widgets).
QLineEdit* CellEditor(QAbstractItemView* view) {
    for (QLineEdit* edit : view->viewport()->findChildren<QLineEdit*>(Qt::FindDirectChildrenOnly))
        if (edit->isVisible()) return edit;
    return nullptr;
}

// Types the name of a field's row into its open editor and ends it with Enter; the editor hands
// its text over on the next turn of the event loop. Without an open editor, a click on the cell
// and F2 open one first.
void EditCell(QTableWidget* fields, int row, const char* text) {
    if (CellEditor(fields) == nullptr) {
        const QRect cell = fields->visualItemRect(fields->item(row, 0));
        QTest::mouseClick(fields->viewport(), Qt::LeftButton, {}, cell.center());
        QTest::keyClick(fields, Qt::Key_F2);
    }
    QLineEdit* editor = CellEditor(fields);
    ASSERT_NE(editor, nullptr) << "row " << row;
    QTest::keyClicks(editor, text);
    QTest::keyClick(editor, Qt::Key_Return);
    EXPECT_TRUE(Until([&] { return fields->item(row, 0)->text() == QString::fromUtf8(text); }))
        << "row " << row;
}

std::string ReadFile(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// ---- the day -----------------------------------------------------------------------------------

class FirstDay : public ::testing::TestWithParam<DbBackend> {
protected:
    void SetUp() override {
        if (!fs::exists(kChromium) || !fs::exists(kDriver))
            GTEST_SKIP() << "chromium and chromium-driver are not installed (scripts/install-deps)";
        if (!fs::exists(kModuleFolder / "tessaron-formcontrol.wasm"))
            GTEST_SKIP() << "the form control's module is not built (emscripten)";
        if (GetParam() == DbBackend::PostgreSQL && !PgAvailable()) GTEST_SKIP() << PgSkipReason();
        ServerProcessOptions options;
        if (GetParam() == DbBackend::PostgreSQL) {
            m_database = std::make_unique<TempDatabase>(DbBackend::PostgreSQL);
            options.connectionString = m_database->ConnectionString().ToUtf8();
        }
        m_server = std::make_unique<ServerProcess>(options);
        // Set-up puts the page new forms start from into the server's home.
        fs::copy_file(
            fs::path(std::getenv("TESSARON_SOURCE_DIR")) / "server/definitions/fmmodel.dat",
            m_server->Home() / "fmmodel.dat", fs::copy_options::overwrite_existing);
        CQOrderListCtrl::SetProfilePath(
            CString::FromUtf8((m_folder.Path() / "admin" / "zintab.ini").string()));
        // A dialog or menu no step answers (a step that went wrong) fails the test instead of
        // holding it: after 30 s it is named and closed.
        m_watchdog.setInterval(1000);
        QObject::connect(&m_watchdog, &QTimer::timeout, [this] {
            QWidget* open = QApplication::activePopupWidget() != nullptr
                                ? QApplication::activePopupWidget()
                                : QApplication::activeModalWidget();
            m_stuck = open == m_open ? m_stuck + 1 : 0;
            m_open = open;
            if (open == nullptr || m_stuck < 30) return;
            ADD_FAILURE() << "nobody answered " << open->metaObject()->className() << " \""
                          << open->windowTitle().toStdString() << "\"";
            open->close();
            if (auto* dialog = qobject_cast<QDialog*>(open)) dialog->reject();
        });
        m_watchdog.start();
        m_window = std::make_unique<admin::CAdminWindow>();
        m_window->show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(m_window.get()));
    }
    void TearDown() override {
        m_watchdog.stop();
        m_window.reset();
        CQOrderListCtrl::SetProfilePath(CString());
        // What the screens said, should a step have gone wrong.
        for (const auto& box : m_prompter->boxes)
            std::fprintf(stderr, "box: %s\n", box.text.ToUtf8().c_str());
    }

    long Count(const std::string& sql) const {
        Connection db;
        db.Open(CString::FromUtf8(m_server->ConnectionString()));
        Recordset rows;
        rows.Open(CString::FromUtf8(sql), db);
        const std::string value =
            rows.IsEOF() ? std::string() : rows.GetValue(0L).ToString().ToUtf8();
        return value.empty() ? -1 : std::stol(value);
    }
    QTabWidget* Tabs() const { return m_window->findChild<QTabWidget*>(); }

    // File > Connect...: server, port, sa and its password.
    void ConnectAsSa() {
        bool shown = false;
        OnModal<admin::CConnectDialog>([&](admin::CConnectDialog* dialog) {
            shown = true;
            Type(dialog->m_editServer, QStringLiteral("127.0.0.1"));
            Type(dialog->m_spinPort, QString::number(m_server->Port()));
            Type(dialog->m_editAccount, QStringLiteral("sa"));
            Type(dialog->m_editPassword, QString::fromStdString(m_server->SaPassword()));
            ClickOk(dialog);
        });
        ChooseMenu(m_window->menuBar(), QStringLiteral("File"), QStringLiteral("Connect..."));
        ASSERT_TRUE(shown);
        ASSERT_TRUE(m_window->IsConnected());
    }

    // Users > New User...: the account, a name and the password twice.
    void MakeUser(const QString& account, const QString& name) {
        bool shown = false;
        OnModal<admin::CUserDialog>([&](admin::CUserDialog* dialog) {
            shown = true;
            Type(Named(dialog, QStringLiteral("account")), account);
            Type(Named(dialog, QStringLiteral("displayName")), name);
            Type(Named(dialog, QStringLiteral("password")), account + QStringLiteral("-pw"));
            Type(Named(dialog, QStringLiteral("confirm")), account + QStringLiteral("-pw"));
            Click(dialog->OkButton());
        });
        Click(Named(m_window.get(), QStringLiteral("newUser")));
        ASSERT_TRUE(shown);
    }

    // Organization > New Top-Level Group...: its name, a type, and both users as members through
    // the Add button's picker.
    void MakeGroup() {
        ClickTab(Tabs(), QStringLiteral("Organization"));
        bool shown = false;
        OnModal<organization::CPropSheetGroup>([&](organization::CPropSheetGroup* sheet) {
            shown = true;
            organization::CPropPageGroupGen* page = sheet->Page();
            Type(page->NameEdit(), QStringLiteral("Purchasing"));
            ASSERT_NE(page->TypeBox()->lineEdit(), nullptr);
            Type(page->TypeBox()->lineEdit(), QStringLiteral("Department"));
            OnModal<organization::CUsersPickDialog>([](organization::CUsersPickDialog* picker) {
                ClickUser(picker->UsersList(), u"alice");
                ClickUser(picker->UsersList(), u"bob", Qt::ControlModifier);
                Click(picker->AddButton());
                Click(picker->OkButton());
            });
            Click(page->AddMemberButton());
            EXPECT_EQ(page->Members()->GetItemCount(), 2);
            Click(sheet->OkButton());
        });
        Click(Named(m_window.get(), QStringLiteral("newTopLevelGroup")));
        ASSERT_TRUE(shown);
    }

    // Forms: a category (its version 1 is made from the model), version 2, and in it the page
    // "request" with the data table PurchaseRequests and two fields bound to its columns.
    void MakeForm() {
        ClickTab(Tabs(), QStringLiteral("Forms"));
        bool shown = false;
        OnModal<CQDialog>([&](CQDialog* dialog) {
            shown = true;
            Type(Named(dialog, QStringLiteral("categoryName")), QStringLiteral("Purchase"));
            ClickOk(dialog);
        });
        Click(Named(m_window.get(), QStringLiteral("newFormCategory")));
        ASSERT_TRUE(shown);
        Click(Named(m_window.get(), QStringLiteral("newFormVersion")));

        auto* forms = m_window->findChild<lumira::CLumiraCtrl*>();
        ASSERT_NE(forms, nullptr);
        lumira::CQMainFrame* frame = forms->GetFrame();
        QTreeWidget* shapes = frame->FormStatusView()->Tree();
        ASSERT_TRUE(Until([shapes] {
            return shapes->topLevelItemCount() == 1 &&
                   shapes->topLevelItem(0)->text(0) == QStringLiteral("Purchase-Version 2");
        }));

        // A new page: the shape tree's menu on its root.
        shown = false;
        OnModal<CQDialog>([&](CQDialog* modal) {
            auto* dialog = dynamic_cast<lumira::CNewShapeDialog*>(modal);
            ASSERT_NE(dialog, nullptr);
            shown = true;
            Type(dialog->NameEdit(), QStringLiteral("request"));
            Click(dialog->OkButton());
        });
        WhenPopup(QStringLiteral("New Shape..."));
        RightClick(shapes->viewport(), shapes->visualItemRect(shapes->topLevelItem(0)).center());
        ASSERT_TRUE(shown);
        lumira::CQHTMLView* html = frame->HtmlView();
        ASSERT_TRUE(Until([html] { return html->Selector().Current().Shape == u"request"; }));
        EXPECT_EQ(html->Selector().Current().Version, 2);

        // Table > New Data Table...: the name, a text field and a money field.
        shown = false;
        OnModal<lumira::CNewDataTableDialog>([&](lumira::CNewDataTableDialog* dialog) {
            shown = true;
            Type(dialog->NameEdit(), QStringLiteral("PurchaseRequests"));
            QTableWidget* fields = dialog->Fields();
            EditCell(fields, 0, "Item");
            for (QPushButton* button : dialog->findChildren<QPushButton*>())
                if (button->text() == QStringLiteral("Add Field")) Click(button);
            ASSERT_EQ(fields->rowCount(), 2);
            EXPECT_NE(CellEditor(fields), nullptr) << "Add Field opens the new row's name";
            EditCell(fields, 1, "Amount");
            auto* type = qobject_cast<QComboBox*>(fields->cellWidget(1, 1));
            type->setFocus();
            QTest::keyClicks(type, "Amount of money");
            EXPECT_EQ(type->currentText(), QStringLiteral("Amount of money"));
            EXPECT_EQ(dialog->NameEdit()->text(), QStringLiteral("PurchaseRequests"));
            Click(dialog->OkButton());
        });
        ChooseMenu(frame->menuBar(), QStringLiteral("Table"), QStringLiteral("New Data Table..."));
        ASSERT_TRUE(shown);
        ASSERT_EQ(Count("SELECT COUNT(*) FROM PurchaseRequests"), 0) << "the table is made";

        // Two fields from the palette, each bound to a column in the attribute pane.
        CFlatToolBar* palette = nullptr;
        for (CFlatToolBar* bar : frame->findChildren<CFlatToolBar*>())
            if (bar->GetButton(lumira::kCommandEdit) != nullptr) palette = bar;
        ASSERT_NE(palette, nullptr);
        lumira::CQDesignView* design = html->DesignView();
        for (int i = 0; i < 2; ++i) {
            Click(BarButton(palette, lumira::kCommandEdit));
            ASSERT_TRUE(Until([design, i] {
                return design
                           ->RunBridgeScript(
                               QStringLiteral("document.querySelectorAll('form input').length"))
                           .toInt() == i + 1;
            }));
        }
        int index = 0;
        for (const char* column : {"PurchaseRequests.Item", "PurchaseRequests.Amount"}) {
            ClickField(frame, index++);
            ChooseInPane(frame->AttributeList(), u"formDataTag", QString::fromUtf8(column));
            ASSERT_TRUE(Until([design] { return !design->HasPendingEdit(); }));
        }
        Click(BarButton(frame->findChild<CQCommandBar*>(), lumira::kCommandSave));
        ASSERT_TRUE(Until([forms] { return !forms->IsModified(); }));
        const std::string page =
            ReadFile(m_server->Home() / "Forms" / "Purchase__0002__request.asp");
        EXPECT_EQ(lumira::BindTablesOf(CString::FromUtf8(page)), CString(u"PurchaseRequests"))
            << page;
        EXPECT_NE(
            CString::FromUtf8(page).MakeLower().Find(u"formdatatag=\"purchaserequests.amount\""),
            -1)
            << page;
    }

    // A click on the page's field in the design view, where the page shows it; done once the
    // attribute pane lists the properties of a field that is not bound yet.
    void ClickField(lumira::CQMainFrame* frame, int index) {
        lumira::CQDesignView* design = frame->HtmlView()->DesignView();
        const QString script = QStringLiteral(
                                   "JSON.stringify(document.querySelectorAll('form input')[%1]"
                                   ".getBoundingClientRect())")
                                   .arg(index);
        const QJsonObject box =
            QJsonDocument::fromJson(design->RunBridgeScript(script).toString().toUtf8()).object();
        const auto number = [&box](const char* key) {
            return box.value(QLatin1String(key)).toDouble();
        };
        const QPoint at(static_cast<int>(number("x") + number("width") / 2),
                        static_cast<int>(number("y") + number("height") / 2));
        QWidget* surface = design->focusProxy() != nullptr ? design->focusProxy() : design;
        QTest::mouseClick(surface, Qt::LeftButton, {}, at);
        const CQPropListBox* list = frame->AttributeList();
        ASSERT_TRUE(Until([list] {
            bool tag = false;
            for (int r = 0; r < list->GetCount(); ++r)
                tag = tag || (list->GetItem(r) != nullptr &&
                              list->GetItem(r)->m_strName == CString(u"formDataTag"));
            return tag && list->GetPropValue(u"formDataTag").IsEmpty();
        })) << "field "
            << index;
    }

    // A double click on the step as the window system sends it: a click, then the press that is the
    // double click.
    static void DoubleClick(daskin::CQFlowDesignView* view, daskin::CFlowNode* node) {
        const QPoint at = view->ToClient(node->GetRect().CenterPoint());
        QTest::mouseClick(view->viewport(), Qt::LeftButton, {}, at);
        QTest::mouseDClick(view->viewport(), Qt::LeftButton, {}, at);
    }

    // Workflows > New Workflow: Start, a process step and End from the palette, linked with the
    // mouse; the start step gets the page, the process step the name Review and bob as its
    // handler (Select User); saved; then the group's members may start it (Rights...).
    void MakeWorkflow() {
        ClickTab(Tabs(), QStringLiteral("Workflows"));
        admin::CWorkflowPage* page = m_window->FindPage<admin::CWorkflowPage>();
        bool shown = false;
        OnModal<CQDialog>([&](CQDialog* dialog) {
            shown = true;
            auto* category = dialog->findChild<QComboBox*>();
            Type(category->lineEdit(), QStringLiteral("Purchasing"));
            for (QLineEdit* edit : dialog->findChildren<QLineEdit*>())
                if (edit->parentWidget() == dialog) Type(edit, QStringLiteral("Purchase request"));
            ClickOk(dialog);
        });
        Click(Named(m_window.get(), QStringLiteral("newWorkflow")));
        ASSERT_TRUE(shown);

        daskin::CDaskinCtrl* control = page->Control();
        daskin::CQFlowDesignView* view = control->GetView();
        daskin::CFlowDocument& document = view->Controller().Document();
        const struct {
            UINT button;
            CPoint at;
        } drops[] = {{1175, CPoint(100, 120)}, {1176, CPoint(260, 120)}, {1182, CPoint(420, 120)}};
        for (const auto& drop : drops) {
            std::unique_ptr<QMimeData> data(
                control->GetFrame()->m_wndPalette->CreateNewNodeData(drop.button));
            ASSERT_EQ(daskin::testing::DeliverDrop(view, data.get(), view->ToClient(drop.at)),
                      Qt::MoveAction);
        }
        ASSERT_EQ(document.m_nodes.GetCount(), 3);
        const auto ofType = [&document](LONG type) {
            for (int i = 0; i < document.m_nodes.GetCount(); ++i)
                if (document.m_nodes.GetAt(i)->m_node.NODE_NodeType == type)
                    return document.m_nodes.GetAt(i);
            return static_cast<daskin::CFlowNode*>(nullptr);
        };
        daskin::CFlowNode* start = ofType(1);
        daskin::CFlowNode* review = ofType(2);
        daskin::CFlowNode* end = ofType(8);
        ASSERT_TRUE(start != nullptr && review != nullptr && end != nullptr);
        const auto drag = [view](const CPoint& from, const CPoint& to) {
            QTest::mousePress(view->viewport(), Qt::LeftButton, {}, view->ToClient(from));
            QTest::mouseMove(view->viewport(),
                             view->ToClient(CPoint((from.x + to.x) / 2, (from.y + to.y) / 2)));
            QTest::mouseMove(view->viewport(), view->ToClient(to));
            QTest::mouseRelease(view->viewport(), Qt::LeftButton, {}, view->ToClient(to));
        };
        drag(start->GetPort(0).GetTip(), review->GetInputPoint());
        drag(review->GetPort(0).GetTip(), end->GetInputPoint());
        ASSERT_EQ(document.m_links.GetCount(), 2);

        // The start step's page.
        shown = false;
        OnModal<daskin::CNodeSheet>([&](daskin::CNodeSheet* sheet) {
            shown = true;
            auto* form = Named<QComboBox>(sheet, daskin::ControlName(daskin::nodeids::kForm));
            auto* shape = Named<QComboBox>(sheet, daskin::ControlName(daskin::nodeids::kShape));
            Type(form->lineEdit(), QStringLiteral("Purchase"));
            Type(shape->lineEdit(), QStringLiteral("request"));
            Click(sheet->OkButton());
        });
        DoubleClick(view, start);
        ASSERT_TRUE(shown);

        // The review step: its name, and bob as the one who receives it.
        shown = false;
        OnModal<daskin::CNodeSheet>([&](daskin::CNodeSheet* sheet) {
            shown = true;
            Type(Named(sheet, daskin::ControlName(daskin::nodeids::kStepName)),
                 QStringLiteral("Review"));
            ClickTab(sheet->GetTabControl(), QStringLiteral("Receptor"));
            OnModal<daskin::CReceptorDialog>([](daskin::CReceptorDialog* rule) {
                Click(rule->Control(1053));  // User
                OnModal<daskin::CSelectUserDialog>([](daskin::CSelectUserDialog* picker) {
                    QTreeWidget* groups = picker->Frame()->m_pTreeView->GetTree();
                    ClickItem(groups, FindItem(groups, QStringLiteral("Purchasing")));
                    ClickUser(picker->Frame()->m_pUserView->GetList(), u"bob");
                    Click(picker->OkButton());
                });
                Click(rule->Control(254));
                Click(rule->OkButton());
            });
            Click(Named(sheet->GetPage(sheet->GetActiveIndex()),
                        daskin::ControlName(daskin::nodeids::kAdd)));
            Click(sheet->OkButton());
        });
        DoubleClick(view, review);
        ASSERT_TRUE(shown);
        ASSERT_EQ(review->m_node.NODE_NodeName, CString(u"Review"));

        Click(BarButton(control->GetFrame()->m_wndToolBar, daskin::cmd::kSave));
        ASSERT_FALSE(view->IsModified());

        // Rights...: every member of Purchasing may start it, read and trace its tasks.
        ClickItem(page->Tree(), FindItem(page->Tree(), QStringLiteral("Purchase request")));
        shown = false;
        OnModal<admin::CWorkflowRightsDialog>([&](admin::CWorkflowRightsDialog* dialog) {
            shown = true;
            OnModal<daskin::CReceptorDialog>([](daskin::CReceptorDialog* rule) {
                Click(rule->Control(1052));  // All members of a group
                OnModal<daskin::CSelectGroupDialog>([](daskin::CSelectGroupDialog* picker) {
                    ClickItem(picker->Tree(),
                              FindItem(picker->Tree(), QStringLiteral("Purchasing")));
                    Click(picker->OkButton());
                });
                Click(rule->Control(258));
                Click(rule->OkButton());
            });
            Click(dialog->AddButton());
            ASSERT_EQ(dialog->Rules()->topLevelItemCount(), 1);
            EXPECT_EQ(dialog->RightBox(0, 0)->currentText(), QStringLiteral("Allowed"));
            for (int right : {1, 2}) {
                dialog->RightBox(0, right)->setFocus();
                QTest::keyClicks(dialog->RightBox(0, right), "A");
                EXPECT_EQ(dialog->RightBox(0, right)->currentText(), QStringLiteral("Allowed"));
            }
            Click(dialog->OkButton());
        });
        Click(Named(m_window.get(), QStringLiteral("workflowRights")));
        ASSERT_TRUE(shown);
    }

    QTimer m_watchdog;
    QWidget* m_open = nullptr;
    int m_stuck = 0;
    zintab::testing::PrompterScope m_prompter;
    TempFolder m_folder{"firstday"};
    std::unique_ptr<TempDatabase> m_database;
    std::unique_ptr<ServerProcess> m_server;
    std::unique_ptr<admin::CAdminWindow> m_window;
};

TEST_P(FirstDay, FromAFreshInstallToAnApprovedTaskOnTheScreens) {
    ConnectAsSa();
    ClickTab(Tabs(), QStringLiteral("Users"));
    MakeUser(QStringLiteral("alice"), QStringLiteral("Alice Smith"));
    MakeUser(QStringLiteral("bob"), QStringLiteral("Bob Jones"));
    ASSERT_EQ(Count("SELECT COUNT(*) FROM SYS_BPS_USERS WHERE USER_Account IN ('alice','bob')"), 2);
    MakeGroup();
    ASSERT_EQ(Count("SELECT COUNT(*) FROM SYS_BPS_GPMEMLNK WHERE GPMEM_Group='Purchasing' AND "
                    "GPMEM_User IN ('alice','bob')"),
              2);
    ASSERT_EQ(Count("SELECT COUNT(*) FROM SYS_BPS_GROUPS WHERE GROUP_Name='Purchasing' AND "
                    "COALESCE(GROUP_Parent,'')=''"),
              1);
    MakeForm();
    if (HasFatalFailure()) return;
    MakeWorkflow();
    if (HasFatalFailure()) return;
    ASSERT_EQ(Count("SELECT COUNT(*) FROM SYS_BPS_NODES WHERE NODE_WfName='Purchase request'"), 3);
    EXPECT_EQ(m_prompter->boxes.size(), 2u) << "the two notes of the forms page only";
    // The administrator is done: tessaron-admin closes without a question (nothing unsaved).
    EXPECT_TRUE(m_window->close());
    m_window.reset();

    // The browser: alice starts the task on the page, bob approves it.
    fs::create_directories(m_folder.Path() / "web");
    const std::string profile = WriteWebProfile(m_folder.Path() / "web", m_server->Port());
    WebProcess web(profile);
    const std::string site = "http://127.0.0.1:" + std::to_string(web.Port());
    Driver driver;
    {
        auto alice = LogInBrowser(driver, site, m_folder.Path() / "alice", "alice");
        alice->Click("a[href='/start']");
        alice->Click("a.button[href^='/forms/Purchase__0002__request.asp']");
        ASSERT_EQ(PanelText(*alice, 512), "Post");
        alice->Type("form input[formdatatag='PurchaseRequests.Item' i]", "Desk");
        alice->Type("form input[formdatatag='PurchaseRequests.Amount' i]", "120.50");
        alice->Click("[data-id='512']");
        EXPECT_NE(DialogText(*alice).find("Post Confirm - Post"), std::string::npos);
        AnswerDialog(*alice, "OK");
        const std::string posted = DialogText(*alice);
        EXPECT_NE(posted.find("The form has been sent on to:"), std::string::npos) << posted;
        AnswerDialog(*alice, "OK");
    }
    ASSERT_EQ(Count("SELECT COUNT(*) FROM PurchaseRequests WHERE Item='Desk'"), 1);
    {
        auto bob = LogInBrowser(driver, site, m_folder.Path() / "bob", "bob");
        // The step on his work list.
        EXPECT_EQ(bob->Execute("return document.querySelector(\"a[href^='/bin/process/"
                               "default.asp?pid=']\").textContent;"),
                  "Review");
        bob->Click("a[href^='/bin/process/default.asp?pid=']");
        bob->Find("button[value='Approve']");
        EXPECT_NE(bob->Execute("return document.body.textContent;").find("Desk"), std::string::npos)
            << "the step's page shows what alice posted";
        bob->Click("button[value='Approve']");
        // The step's page again, now finished (a wait the navigation ends is tried again).
        std::string after;
        for (int i = 0; i < 20 && after.empty(); ++i)
            after = WaitFor(*bob, "!document.querySelector(\"button[value='Approve']\")",
                            "document.body.textContent");
        EXPECT_NE(after.find("Finished: Approve"), std::string::npos) << after;
    }
    EXPECT_EQ(Count("SELECT COUNT(*) FROM SYS_INST_TASKS t JOIN PurchaseRequests r ON "
                    "r.TaskID=t.TASK_ID WHERE t.TASK_WfName='Purchase request' AND "
                    "t.TASK_Initiator='alice' AND t.TASK_Finished=1 AND t.TASK_ApproveReject=1 "
                    "AND r.Amount=120.5"),
              1)
        << "the task ended approved with the row alice typed";
    EXPECT_EQ(web.Stop(), 0);
}

INSTANTIATE_TEST_SUITE_P(Backends, FirstDay,
                         ::testing::Values(DbBackend::SQLite, DbBackend::PostgreSQL),
                         BackendTestName);

}  // namespace
