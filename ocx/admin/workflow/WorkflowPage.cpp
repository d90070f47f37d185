/*
 * Shows categories and their workflows in a tree beside the designer control and keeps track of
 * which workflow is open there. Each tree item carries its category, and a workflow item its own
 * name as well; the commands read these roles, never the visible text. OpenWorkflow is the one way
 * into the control, both from activating an item and after CreateWorkflow. It asks about unsaved
 * changes before anything is replaced. Tree and control are independent: Refresh rebuilds the tree
 * and leaves the open diagram alone.
 */
#include "ocx/admin/workflow/WorkflowPage.h"

#include <QApplication>
#include <QComboBox>
#include <QDialogButtonBox>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLineEdit>
#include <QMenu>
#include <QPushButton>
#include <QSplitter>
#include <QToolButton>
#include <QVBoxLayout>

#include "foundation/client/Workflow.h"
#include "foundation/records/BPException.h"
#include "ocx/admin/AdminIds.h"
#include "ocx/admin/AdminWindow.h"
#include "ocx/admin/workflow/WorkflowRights.h"
#include "ui/Dialogs.h"
#include "ui/LoadConnection.h"

namespace admin {

using tessaron::client::CUserElements;
using tessaron::client::CWorkflow;
using tessaron::client::CWorkflowCat;
using tessaron::client::CWorkflowCats;
using tessaron::client::CWorkflows;

namespace {
// The tree's items: a category (its name) or a workflow (category and name).
constexpr int kRoleCategory = Qt::UserRole;
// Set on workflow items only. An empty value is how the rest of the page recognises a category, or
// an item that cannot be opened.
constexpr int kRoleWorkflow = Qt::UserRole + 1;

QString Text(UINT id) {
    return ToQString(LoadLocalizedString(id, &AdminResources()));
}

// Asks category and name of a new workflow; OK only with both given.
class CNewWorkflowDialog : public CQDialog {
public:
    // m_current and m_ok have to be set before the first UpdateOk, which reads both through
    // Category and EnableOk.
    CNewWorkflowDialog(const QStringList& categories, const QString& current, QWidget* parent)
        : CQDialog(0, parent), m_category(new QComboBox(this)), m_name(new QLineEdit(this)) {
        setWindowTitle(Text(text::kNewWorkflow));
        m_category->setEditable(true);
        m_category->addItems(categories);
        // The chosen category stands in grey until something is typed: typing replaces it
        // instead of being appended to it.
        m_category->setCurrentIndex(-1);
        // Index -1 and an empty text leave the field blank; otherwise the placeholder would not
        // show and the first category in the list would count as typed.
        m_category->setCurrentText(QString());
        m_category->lineEdit()->setPlaceholderText(current);
        m_current = current.trimmed();
        auto* form = new QFormLayout;
        form->addRow(Text(text::kCategory), m_category);
        form->addRow(Text(text::kName), m_name);
        m_ok = LayOutFormDialog(this, form, 380);
        connect(m_name, &QLineEdit::textChanged, this, [this] { UpdateOk(); });
        connect(m_category, &QComboBox::currentTextChanged, this, [this] { UpdateOk(); });
        UpdateOk();
        m_name->setFocus();
    }
    // Typed text wins over the category chosen in the tree. With "Sales" chosen, an empty or blank
    // field gives "Sales" and " HR " gives "HR". The result is empty only when nothing was chosen
    // either.
    CString Category() const {
        const QString typed = m_category->currentText().trimmed();
        return FromQString(typed.isEmpty() ? m_current : typed);
    }
    CString Name() const { return FromQString(m_name->text().trimmed()); }

private:
    // Both values arrive trimmed, so a name of spaces alone keeps OK disabled.
    void UpdateOk() { EnableOk(m_ok, !Category().IsEmpty() && !Name().IsEmpty()); }
    QComboBox* m_category;
    QLineEdit* m_name;
    QPushButton* m_ok = nullptr;
    QString m_current;  // the category chosen in the tree, taken when none is typed
};

const PageRegistration kRegistration(10, [] { return std::make_unique<CWorkflowPage>(); });
}  // namespace

CWorkflowPage::CWorkflowPage(QWidget* parent)
    : CAdminPage(parent),
      m_tree(new QTreeWidget(this)),
      m_rights(new QToolButton(this)),
      m_control(new daskin::CDaskinCtrl(this)) {
    m_tree->setHeaderHidden(true);
    m_tree->setColumnCount(1);
    auto* newButton = new QToolButton(this);
    newButton->setText(Text(text::kNewWorkflow));
    newButton->setToolTip(Text(text::kNewTip));
    newButton->setObjectName(QStringLiteral("newWorkflow"));
    auto* refreshButton = new QToolButton(this);
    refreshButton->setIcon(style()->standardIcon(QStyle::SP_BrowserReload));
    refreshButton->setToolTip(Text(text::kRefreshTip));
    m_rights->setText(Text(text::kWorkflowRights));
    m_rights->setToolTip(Text(text::kRightsTip));
    m_rights->setObjectName(QStringLiteral("workflowRights"));
    connect(m_rights, &QToolButton::clicked, this, [this] { EditRights(); });
    connect(newButton, &QToolButton::clicked, this, [this] { OnNewWorkflow(); });
    connect(refreshButton, &QToolButton::clicked, this, [this] { Refresh(); });
    connect(m_tree, &QTreeWidget::itemActivated, this,
            [this](QTreeWidgetItem* item, int) { OnItemActivated(item); });
    connect(m_tree, &QTreeWidget::currentItemChanged, this, [this] { UpdateButtons(); });
    m_tree->setContextMenuPolicy(Qt::CustomContextMenu);
    connect(m_tree, &QWidget::customContextMenuRequested, this,
            [this](const QPoint& at) { ShowMenu(at); });

    auto* left = new QWidget(this);
    auto* buttons = new QHBoxLayout;
    buttons->addWidget(newButton);
    buttons->addWidget(m_rights);
    buttons->addWidget(refreshButton);
    buttons->addStretch();
    auto* leftLayout = new QVBoxLayout(left);
    leftLayout->setContentsMargins(0, 0, 0, 0);
    leftLayout->addLayout(buttons);
    leftLayout->addWidget(m_tree);

    auto* splitter = new QSplitter(this);
    splitter->addWidget(left);
    splitter->addWidget(m_control);
    // The control at index 1 takes the extra width when the window grows; the tree keeps its own.
    splitter->setStretchFactor(1, 1);
    splitter->setSizes({220, 860});
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(splitter);
    // Stays disabled until OpenWorkflow gives it something to edit.
    m_control->setEnabled(false);
    UpdateButtons();
}

CWorkflowPage::~CWorkflowPage() = default;

QString CWorkflowPage::Title() const {
    return Text(text::kWorkflows);
}

// The control is emptied before it gets the new connection, and the open names are cleared with
// it, so OpenCategory and OpenName do not go on naming a workflow of the last server. m_session is
// set first because Refresh logs on with it.
void CWorkflowPage::Connect(const CAdminSession& session) {
    m_session = session;
    // The last server's diagram goes: saved here it would land on this server.
    m_control->Close();
    m_control->setEnabled(false);
    m_strOpenCat.Empty();
    m_strOpenName.Empty();
    m_control->SetConnection(session.Settings());
    Refresh();
}

BOOL CWorkflowPage::QueryClose() {
    return m_control->AskSaveChanges();
}

// The tree is cleared before the server is asked, so after a failure it holds only what was read
// up to then, possibly nothing. One connection serves the whole listing, with one further read for
// each category.
BOOL CWorkflowPage::Refresh() {
    m_tree->clear();
    try {
        CLoadConnection connection(m_session.server, m_session.account, m_session.password,
                                   m_session.port);
        CWorkflowCats categories;
        categories.Open(*connection, 0);
        for (int i = 0; i < categories.GetSize(); ++i) {
            const CWorkflowCat& category = categories[i];
            auto* item = new QTreeWidgetItem(m_tree, QStringList(ToQString(category.WFCAT_Name)));
            item->setData(0, kRoleCategory, ToQString(category.WFCAT_Name));
            item->setIcon(0, style()->standardIcon(QStyle::SP_DirIcon));
            CWorkflows workflows;
            category.GetChildWorkflows(*connection, &workflows);
            for (int k = 0; k < workflows.GetSize(); ++k) {
                auto* child =
                    new QTreeWidgetItem(item, QStringList(ToQString(workflows[k].WF_Name)));
                // The category is repeated on the child so that a workflow item alone gives the
                // pair that OpenWorkflow and the rights dialog need.
                child->setData(0, kRoleCategory, ToQString(category.WFCAT_Name));
                child->setData(0, kRoleWorkflow, ToQString(workflows[k].WF_Name));
                child->setIcon(0, style()->standardIcon(QStyle::SP_FileIcon));
            }
        }
        m_tree->expandAll();
        return TRUE;
    } catch (const CBPException& e) {
        // Only CBPException is handled here; anything else passes on to the caller.
        e.ReportError();
        return FALSE;
    }
}

// Asks about unsaved changes first: if the user cancels there, nothing has been created on the
// server yet.
BOOL CWorkflowPage::CreateWorkflow(const CString& category, const CString& name) {
    if (!m_control->AskSaveChanges()) return FALSE;
    try {
        CLoadConnection connection(m_session.server, m_session.account, m_session.password,
                                   m_session.port);
        CWorkflowCats categories;
        categories.Open(*connection, 0);
        bool known = false;
        // The categories are read anew rather than taken from the tree, which may be out of date
        // if another client has added one since the last refresh.
        for (int i = 0; i < categories.GetSize(); ++i) known = known || categories[i] == category;
        // Comes before the workflow's own Insert, as the workflow is filed under this category.
        if (!known) CWorkflowCat(category).Insert(*connection, 0);
        CWorkflow workflow(category, name);
        // The new workflow is stored with an empty list of rules; EditRights is where rules are
        // added.
        workflow.Insert(*connection, CUserElements(), 0);
    } catch (const CBPException& e) {
        e.ReportError();
        return FALSE;
    }
    // The result is not needed: the workflow exists by now and is opened even if the tree could
    // not be listed again.
    Refresh();
    return OpenWorkflow(category, name);
}

// The names change only after AskSaveChanges agrees. After a cancel they still describe the
// diagram that stays open.
BOOL CWorkflowPage::OpenWorkflow(const CString& category, const CString& name) {
    if (!m_control->AskSaveChanges()) return FALSE;
    m_strOpenCat = category;
    m_strOpenName = name;
    m_control->setEnabled(true);
    m_control->Open(category, name);
    return TRUE;
}

// The range test relies on the ids from ID_ADMIN_NEW_WORKFLOW to ID_ADMIN_RIGHTS lying together.
// An id placed between them is claimed by this page and needs a branch in OnCommand, or it does
// nothing.
bool CWorkflowPage::HandlesCommand(UINT id) const {
    return (id >= ID_ADMIN_NEW_WORKFLOW && id <= ID_ADMIN_RIGHTS) || id == ID_ADMIN_ABOUT_DESIGNER;
}

void CWorkflowPage::OnCommand(UINT id) {
    if (id == ID_ADMIN_ABOUT_DESIGNER) {
        m_control->AboutBox();
    } else if (id == ID_ADMIN_NEW_WORKFLOW) {
        OnNewWorkflow();
    } else if (id == ID_ADMIN_OPEN_WORKFLOW) {
        // The current item may be null or a category; OnItemActivated ignores both.
        OnItemActivated(m_tree->currentItem());
    } else if (id == ID_ADMIN_REFRESH) {
        Refresh();
    } else if (id == ID_ADMIN_RIGHTS) {
        EditRights();
    }
}

void CWorkflowPage::UpdateButtons() {
    const QTreeWidgetItem* item = m_tree->currentItem();
    // Rights belong to a workflow, so the button is greyed on a category and when nothing is
    // current.
    m_rights->setEnabled(item != nullptr && !item->data(0, kRoleWorkflow).toString().isEmpty());
}

// The item under the pointer becomes current first, because EditRights and OnNewWorkflow work from
// the current item. On a category or empty space only New and Refresh are offered.
void CWorkflowPage::ShowMenu(const QPoint& at) {
    QTreeWidgetItem* item = m_tree->itemAt(at);
    if (item != nullptr) m_tree->setCurrentItem(item);
    const bool workflow = item != nullptr && !item->data(0, kRoleWorkflow).toString().isEmpty();
    QMenu menu(this);
    if (workflow) {
        menu.addAction(Text(text::kOpen), this, [this, item] { OnItemActivated(item); });
        menu.addAction(Text(text::kWorkflowRights), this, [this] { EditRights(); });
        menu.addSeparator();
    }
    menu.addAction(Text(text::kNewWorkflow) + QStringLiteral("..."), this,
                   [this] { OnNewWorkflow(); });
    menu.addAction(Text(text::kRefreshTip), this, [this] { Refresh(); });
    menu.exec(m_tree->viewport()->mapToGlobal(at));
}

// Can also be reached through the host's command, which does not look at m_rights. The empty name
// therefore has to be handled here; it covers both no item and a category.
void CWorkflowPage::EditRights() {
    const QTreeWidgetItem* item = m_tree->currentItem();
    const QString name = item != nullptr ? item->data(0, kRoleWorkflow).toString() : QString();
    if (name.isEmpty()) {
        zintab::GetPrompter().MessageBox(this, FromQString(Text(text::kChooseWorkflow)),
                                         FromQString(QApplication::applicationName()),
                                         MB_OK | MB_ICONINFORMATION);
        return;
    }
    CWorkflowRightsDialog dialog(m_session, FromQString(item->data(0, kRoleCategory).toString()),
                                 FromQString(name), this);
    dialog.DoModal();
}

void CWorkflowPage::OnNewWorkflow() {
    QStringList categories;
    // Only top-level items are categories, so this collects each one shown without asking the
    // server. CreateWorkflow makes its own check against the server's list.
    for (int i = 0; i < m_tree->topLevelItemCount(); ++i)
        categories << m_tree->topLevelItem(i)->data(0, kRoleCategory).toString();
    const QTreeWidgetItem* current = m_tree->currentItem();
    CNewWorkflowDialog dialog(
        categories, current != nullptr ? current->data(0, kRoleCategory).toString() : QString(),
        this);
    if (dialog.DoModal() != IDOK) return;
    CreateWorkflow(dialog.Category(), dialog.Name());
}

// Activating a category does nothing here; opening and closing its branch is left to the tree.
void CWorkflowPage::OnItemActivated(QTreeWidgetItem* item) {
    if (item == nullptr || item->data(0, kRoleWorkflow).toString().isEmpty()) return;
    OpenWorkflow(FromQString(item->data(0, kRoleCategory).toString()),
                 FromQString(item->data(0, kRoleWorkflow).toString()));
}

}  // namespace admin
