/*
 * Fills a list with users read over a short-lived connection and lets the administrator pick from
 * it: a single user in one dialog, a set gathered step by step in the other. In both, OnInitDialog
 * loads the list, and selection changes recompute which buttons are enabled from the current
 * counts. The result is stored in a member by done(), before the base class finishes, so the
 * getters are meant to be read after the dialog ends. In the set picker the result comes from the
 * chosen list, not from the selection in the full one.
 */
#include "ocx/organization/UserPickers.h"

#include <QHBoxLayout>
#include <QItemSelectionModel>
#include <QVBoxLayout>

#include "foundation/records/BPException.h"
#include "ocx/organization/core/OrganizationRules.h"
#include "ui/LoadConnection.h"

namespace organization {

using tessaron::client::CUser;
using tessaron::client::CUsers;

namespace {
constexpr int kUsersNotDeleted = 4;

int SelectedCount(const CQOrderListCtrl* list) {
    CDWordArray rows;
    list->ZGetSelItems(&rows);
    return rows.GetSize();
}
}  // namespace

void LoadAllUsers(const CConnectionSettings& settings, CUsersListCtrl* list) {
    CUsers users;
    try {
        // The connection lives only inside the try block, so it is destroyed before the list is
        // filled and also before an error is reported.
        CLoadConnection connection(settings.server, settings.account, settings.password,
                                   static_cast<int>(settings.port));
        users.Open(*connection, kUsersNotDeleted);
    } catch (const CBPException& e) {
        e.ReportError();
    }
    // This runs after a failed load too, so the list then shows whatever `users` holds instead of
    // its earlier rows.
    list->m_arrUsers = users;
    list->FillList();
}

// ----- Select User ----------------------------------------------------------------------------
CUserPickDialog::CUserPickDialog(const CConnectionSettings& settings, QWidget* parent)
    : CQDialog(220, parent),
      m_settings(settings),
      m_wndOK(new QPushButton(zintab::OkText(), this)),
      m_wndUsers(new CUsersListCtrl(this)) {
    setWindowTitle(ToQString(LoadOrgString(text::kSelectUser)));
    m_wndUsers->SetSingleSelection(TRUE);
    m_wndUsers->SetShowSelAlways(TRUE);
    auto* cancel = new QPushButton(zintab::CancelText(), this);
    auto* buttons = new QHBoxLayout;
    buttons->addStretch();
    buttons->addWidget(m_wndOK);
    buttons->addWidget(cancel);
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(m_wndUsers, 1);
    layout->addLayout(buttons);
    resize(420, 360);
    connect(m_wndOK, &QPushButton::clicked, this, [this] { accept(); });
    connect(cancel, &QPushButton::clicked, this, [this] { reject(); });
    // This binds to the selection model the view has now. A later setModel on the view would
    // install another one, and OK would stop following the selection.
    connect(m_wndUsers->selectionModel(), &QItemSelectionModel::selectionChanged, this,
            [this] { UpdateOK(); });
    connect(m_wndUsers, &QAbstractItemView::doubleClicked, this,
            [this](const QModelIndex& index) { OnDblClk(index); });
}

CUserPickDialog::~CUserPickDialog() = default;

BOOL CUserPickDialog::OnInitDialog() {
    LoadAllUsers(m_settings, m_wndUsers);
    // Sets the starting state of OK explicitly, without relying on the load to emit a selection
    // change.
    UpdateOK();
    return TRUE;
}

void CUserPickDialog::UpdateOK() {
    m_wndOK->setEnabled(UserPickOk(SelectedCount(m_wndUsers)));
}

void CUserPickDialog::OnDblClk(const QModelIndex& index) {
    // A valid index is not enough, because a Ctrl+double-click can leave the row unselected, and
    // accepting then would end the dialog with no user picked.
    if (index.isValid() && SelectedCount(m_wndUsers) > 0) accept();
}

void CUserPickDialog::done(int result) {
    const CUsers selected = m_wndUsers->GetSelectedUsers();
    // Runs for OK and Cancel alike, so callers must check the dialog's result before using the
    // user. With nothing selected, m_user keeps its previous value.
    if (!selected.IsEmpty()) m_user = selected[0];
    CQDialog::done(result);
}

// ----- Select Users ---------------------------------------------------------------------------
CUsersPickDialog::CUsersPickDialog(const CConnectionSettings& settings, QWidget* parent)
    : CQDialog(219, parent),
      m_settings(settings),
      m_wndOK(new QPushButton(zintab::OkText(), this)),
      m_wndRemove(new QPushButton(ToQString(LoadOrgString(text::kRemove)), this)),
      m_wndAdd(new QPushButton(ToQString(LoadOrgString(text::kAddUsers)), this)),
      m_wndChosen(new CChosenUsersListBox(this)),
      m_wndUsers(new CUsersListCtrl(this)) {
    setWindowTitle(ToQString(LoadOrgString(text::kSelectUsers)));
    m_wndUsers->SetSingleSelection(FALSE);
    m_wndUsers->SetShowSelAlways(TRUE);
    m_wndChosen->setSelectionMode(QAbstractItemView::ExtendedSelection);
    auto* cancel = new QPushButton(zintab::CancelText(), this);
    auto* middle = new QVBoxLayout;
    middle->addStretch();
    middle->addWidget(m_wndAdd);
    middle->addWidget(m_wndRemove);
    middle->addStretch();
    auto* lists = new QHBoxLayout;
    lists->addWidget(m_wndUsers, 3);
    lists->addLayout(middle);
    lists->addWidget(m_wndChosen, 1);
    auto* buttons = new QHBoxLayout;
    buttons->addStretch();
    buttons->addWidget(m_wndOK);
    buttons->addWidget(cancel);
    auto* layout = new QVBoxLayout(this);
    layout->addLayout(lists, 1);
    layout->addLayout(buttons);
    resize(620, 380);
    connect(m_wndOK, &QPushButton::clicked, this, [this] { accept(); });
    connect(cancel, &QPushButton::clicked, this, [this] { reject(); });
    connect(m_wndAdd, &QPushButton::clicked, this, [this] { OnAdd(); });
    connect(m_wndRemove, &QPushButton::clicked, this, [this] { OnRemove(); });
    connect(m_wndUsers->selectionModel(), &QItemSelectionModel::selectionChanged, this,
            [this] { UpdateButtons(); });
    connect(m_wndChosen, &QListWidget::itemSelectionChanged, this, [this] { UpdateButtons(); });
    // The signal's argument is ignored because UpdateButtons recounts everything from the widgets.
    connect(m_wndChosen, &CChosenUsersListBox::notifyParent, this,
            [this](UINT) { UpdateButtons(); });
    connect(m_wndUsers, &QAbstractItemView::doubleClicked, this,
            [this](const QModelIndex& index) { OnDblClk(index); });
}

CUsersPickDialog::~CUsersPickDialog() = default;

BOOL CUsersPickDialog::OnInitDialog() {
    LoadAllUsers(m_settings, m_wndUsers);
    UpdateButtons();
    return TRUE;
}

void CUsersPickDialog::OnAdd() {
    const CUsers selected = m_wndUsers->GetSelectedUsers();
    m_wndChosen->AddUsers(&selected);
    // Clear only after the selection has been read and passed on; in the opposite order nothing
    // would be added.
    m_wndUsers->SelectAllItems(FALSE);
    UpdateButtons();
}

void CUsersPickDialog::OnRemove() {
    m_wndChosen->RemoveSelected();
    UpdateButtons();
}

void CUsersPickDialog::OnDblClk(const QModelIndex& index) {
    if (!index.isValid()) return;
    // Only a lone selected row is added. With three rows selected, a double-click adds none of
    // them, but the selection is still cleared below.
    if (SelectedCount(m_wndUsers) == 1) {
        const CUsers selected = m_wndUsers->GetSelectedUsers();
        m_wndChosen->AddUsers(&selected);
    }
    m_wndUsers->SelectAllItems(FALSE);
    UpdateButtons();
}

void CUsersPickDialog::UpdateButtons() {
    // The rule takes three counts: rows selected in the full list, rows selected in the chosen
    // list, and the total number of chosen users. Any handler that changes one of them has to end
    // up here, or the buttons go stale.
    const UsersPickState state = UsersPickButtons(
        SelectedCount(m_wndUsers), static_cast<int>(m_wndChosen->selectedItems().size()),
        m_wndChosen->m_arrUsers.GetSize());
    m_wndAdd->setEnabled(state.add);
    m_wndRemove->setEnabled(state.remove);
    m_wndOK->setEnabled(state.ok);
}

void CUsersPickDialog::done(int result) {
    // Takes the whole chosen list whatever the result, so after a Cancel GetUsers() also returns
    // what had been gathered.
    m_wndChosen->GetUsers(&m_users);
    CQDialog::done(result);
}

}  // namespace organization
