/*
 * Shows the server's accounts in a sortable tree and runs the commands on the chosen one. Refresh
 * reads the users and the connected account's own rights, Fill turns them into rows, and each row
 * carries its index into m_users, through which Chosen finds the record again. UpdateButtons works
 * out what is allowed from the rights and the chosen record. The commands test the enabled state
 * of their button, so buttons, context menu, Delete key and row activation obey the same rule.
 * After a successful change the list is read again rather than patched, except after a password
 * reset, which alters nothing shown.
 */
#include "ocx/admin/users/UsersPage.h"

#include <QApplication>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QKeyEvent>
#include <QMenu>
#include <QVBoxLayout>

#include "foundation/client/BPConnection.h"
#include "foundation/records/BPException.h"
#include "ocx/admin/AdminIds.h"
#include "ocx/admin/AdminWindow.h"
#include "ocx/admin/users/UserDialogs.h"
#include "ui/LoadConnection.h"
#include "ui/ObjectUses.h"

namespace admin {

using tessaron::client::CBPConnection;
using tessaron::client::CUser;
using tessaron::client::CUsers;

namespace {
// Every user, the disabled (marked deleted) ones as well.
constexpr int kAllUsers = 0x1 | 0x4;
// Tested against m_ownRights in UpdateButtons; without this bit an account can at most edit its
// own record.
constexpr DWORD kUserRight = 0x01;
// Held in column 0 of each row: the index of its user in m_users. Sorting moves rows, so a row's
// position says nothing about the record behind it.
constexpr int kRoleIndex = Qt::UserRole;

int Prompt(QWidget* owner, const QString& text, const QString& caption, UINT type) {
    return zintab::GetPrompter().MessageBox(owner, FromQString(text), FromQString(caption), type);
}

// Constructed during static initialisation, before main runs. What it hands over is a factory, not
// a finished page.
const PageRegistration kRegistration(40, [] { return std::make_unique<CUsersPage>(); });
}  // namespace

// The five command buttons have to exist before UpdateButtons runs at the end, since it sets the
// state of each one without a null check.
CUsersPage::CUsersPage(QWidget* parent)
    : CAdminPage(parent), m_search(new QLineEdit(this)), m_list(new QTreeWidget(this)) {
    m_search->setObjectName(QStringLiteral("userSearch"));
    m_search->setPlaceholderText(AdminText(text::kSearch));
    m_search->setClearButtonEnabled(true);
    m_list->setObjectName(QStringLiteral("users"));
    m_list->setRootIsDecorated(false);
    m_list->setUniformRowHeights(true);
    m_list->setSortingEnabled(true);
    m_list->setHeaderLabels(AdminLabels(text::kUsersColumns));
    m_list->header()->setSectionResizeMode(QHeaderView::Interactive);
    for (const auto& [column, width] : {std::pair{0, 140}, {1, 180}, {2, 220}, {3, 260}})
        m_list->setColumnWidth(column, width);
    m_list->setContextMenuPolicy(Qt::CustomContextMenu);

    auto* bar = new QHBoxLayout;
    bar->addWidget(m_search, 1);
    auto* layout = new QVBoxLayout(this);
    layout->addLayout(bar);
    layout->addWidget(m_list, 1);
    m_new = AddButton(text::kNew, "newUser", &CUsersPage::NewUser);
    m_edit = AddButton(text::kEdit, "editUser", &CUsersPage::EditUser);
    m_password = AddButton(text::kReset, "resetPassword", &CUsersPage::ResetPassword);
    m_disable = AddButton(text::kDisable, "disableUser", &CUsersPage::ToggleDisabled);
    m_delete = AddButton(text::kDelete, "deleteUser", &CUsersPage::DeleteUser);
    auto* refresh = new QToolButton(this);
    refresh->setObjectName(QStringLiteral("refreshUsers"));
    refresh->setIcon(style()->standardIcon(QStyle::SP_BrowserReload));
    refresh->setToolTip(AdminText(text::kUsersRefresh));
    connect(refresh, &QToolButton::clicked, this, [this] { Refresh(); });
    bar->addWidget(m_new);
    for (QToolButton* button : {m_edit, m_password, m_disable, m_delete}) bar->addWidget(button);
    bar->addWidget(refresh);

    connect(m_search, &QLineEdit::textChanged, this, [this] { ApplySearch(); });
    connect(m_list, &QTreeWidget::currentItemChanged, this, [this] { UpdateButtons(); });
    // EditUser works on the current item and tests m_edit itself, so activating a row that may not
    // be edited opens nothing.
    connect(m_list, &QTreeWidget::itemActivated, this, [this] { EditUser(); });
    connect(m_list, &QWidget::customContextMenuRequested, this,
            [this](const QPoint& at) { ShowMenu(at); });
    UpdateButtons();
}

CUsersPage::~CUsersPage() = default;

// `action` is a pointer to a member function, called on this page at each click. The page is the
// button's parent and so deletes it.
QToolButton* CUsersPage::AddButton(UINT text, const char* name, void (CUsersPage::*action)()) {
    auto* button = new QToolButton(this);
    button->setText(AdminText(text));
    button->setObjectName(QString::fromLatin1(name));
    connect(button, &QToolButton::clicked, this, [this, action] { (this->*action)(); });
    return button;
}

QString CUsersPage::Title() const {
    return AdminText(text::kUsers);
}

// The session and m_connected are set first because Refresh returns FALSE at once without a
// connection and reads with m_session. The search is emptied so that no filter from before hides
// accounts.
void CUsersPage::Connect(const CAdminSession& session) {
    m_session = session;
    m_connected = true;
    m_search->clear();
    Refresh();
}

BOOL CUsersPage::OnServer(const std::function<void(CBPConnection&)>& work) {
    return RunOnServer(m_session, work);
}

QStringList CUsersPage::Accounts() const {
    QStringList accounts;
    for (const CUser& user : m_users) accounts << ToQString(user.USER_Account);
    return accounts;
}

// Users and rights are read into locals and taken over together only when both reads succeeded, so
// a refusal halfway leaves m_users and m_ownRights as they were. Fill runs in either case and
// redraws from whatever m_users then holds.
BOOL CUsersPage::Refresh() {
    if (!m_connected) return FALSE;
    // Must be taken before Fill clears the tree, which loses the current item.
    const CString keep = ChosenAccount();
    CUsers users;
    DWORD rights = 0;
    const BOOL read = OnServer([&](CBPConnection& connection) {
        users.Open(connection, kAllUsers);
        CUser self;
        // The connected account's own record is read each time as well, so a change to its rights
        // reaches the buttons with the next refresh.
        self.Open(connection, m_session.account);
        rights = RightsOf(self);
    });
    if (read) {
        m_users = users;
        m_ownRights = rights;
    }
    Fill(keep);
    return read;
}

// Rebuilds the rows from m_users and makes the account `keep` current again if it is still there;
// an empty `keep` chooses nothing. The list's signals are blocked meanwhile, so currentItemChanged
// does not reach UpdateButtons and it is called by hand at the end.
void CUsersPage::Fill(const CString& keep) {
    const QSignalBlocker quiet(m_list);
    // With sorting on, each new row would be moved into place as it is inserted; the rows are
    // sorted once after the loop instead.
    m_list->setSortingEnabled(false);
    m_list->clear();
    QTreeWidgetItem* chosen = nullptr;
    for (int i = 0; i < m_users.GetSize(); ++i) {
        const CUser& user = m_users[i];
        // Disabled wins over out of office: a user with both flags set is shown as disabled only.
        const QString status = user.USER_Delete != 0  ? AdminText(text::kUsersDisabled)
                               : user.USER_IsOut != 0 ? AdminText(text::kUsersOut)
                                                      : QString();
        auto* item = new QTreeWidgetItem(
            m_list, QStringList{ToQString(user.USER_Account), ToQString(user.USER_DspName),
                                ToQString(user.USER_Email), RightsText(user), status});
        item->setData(0, kRoleIndex, i);
        // Only the text colour is that of a disabled item. The row can still be chosen, which is
        // needed to enable the account again.
        if (user.USER_Delete != 0)
            for (int c = 0; c < m_list->columnCount(); ++c)
                item->setForeground(c, palette().brush(QPalette::Disabled, QPalette::Text));
        if (!keep.IsEmpty() && user.USER_Account.CompareNoCase(keep) == 0) chosen = item;
    }
    m_list->setSortingEnabled(true);
    m_list->sortByColumn(0, Qt::AscendingOrder);
    if (chosen != nullptr) m_list->setCurrentItem(chosen);
    ApplySearch();
    UpdateButtons();
}

// Hides rows instead of removing them, so clearing the search brings them back without asking the
// server. Columns 0 to 2 are searched, ignoring case; the rights and status columns are not.
void CUsersPage::ApplySearch() {
    const QString wanted = m_search->text().trimmed();
    for (int i = 0; i < m_list->topLevelItemCount(); ++i) {
        QTreeWidgetItem* item = m_list->topLevelItem(i);
        bool match = wanted.isEmpty();
        for (int c = 0; c < 3 && !match; ++c)
            match = item->text(c).contains(wanted, Qt::CaseInsensitive);
        item->setHidden(!match);
    }
    QTreeWidgetItem* current = m_list->currentItem();
    // A current row that has just been hidden is let go, so that no command acts on a user who
    // cannot be seen.
    if (current != nullptr && current->isHidden()) m_list->setCurrentItem(nullptr);
    UpdateButtons();
}

// The pointer leads into m_users and is good only until Refresh replaces that list. Commands that
// open a dialog therefore copy the record, or ask again afterwards. A hidden current row counts as
// none chosen.
const CUser* CUsersPage::Chosen() const {
    const QTreeWidgetItem* item = m_list->currentItem();
    if (item == nullptr || item->isHidden()) return nullptr;
    const int index = item->data(0, kRoleIndex).toInt();
    return index >= 0 && index < m_users.GetSize() ? &m_users[index] : nullptr;
}

CString CUsersPage::ChosenAccount() const {
    const CUser* user = Chosen();
    return user != nullptr ? CString(user->USER_Account) : CString();
}

// Compares with the account text in column 0, ignoring case. A row the search hides can become
// current here, but Chosen still gives null for it.
void CUsersPage::Choose(const CString& account) {
    for (int i = 0; i < m_list->topLevelItemCount(); ++i) {
        QTreeWidgetItem* item = m_list->topLevelItem(i);
        if (FromQString(item->text(0)).CompareNoCase(account) == 0) m_list->setCurrentItem(item);
    }
}

bool CUsersPage::IsSelf(const CUser& user) const {
    return user.USER_Account.CompareNoCase(m_session.account) == 0;
}

void CUsersPage::UpdateButtons() {
    // A help only: the server refuses what the connected account may not do.
    const bool admin = m_connected && (m_ownRights & kUserRight) != 0;
    const CUser* user = Chosen();
    // Neither sa nor the connected account itself: the condition for disabling and deleting.
    const bool other = user != nullptr && !user->IsSa() && !IsSelf(*user);
    m_new->setEnabled(admin);
    // Without the user right, only the account's own record can be edited. With it, every record
    // can be opened, that of sa too.
    m_edit->setEnabled(user != nullptr && (admin || IsSelf(*user)));
    // The password of sa can be reset only while connected as sa. For example, an administrator
    // "anna" who chooses sa finds Edit enabled but reset, disable and delete greyed.
    m_password->setEnabled(user != nullptr && admin && (!user->IsSa() || IsSelf(*user)));
    m_disable->setEnabled(admin && other);
    m_disable->setText(
        AdminText(user != nullptr && user->USER_Delete != 0 ? text::kEnable : text::kDisable));
    m_delete->setEnabled(admin && other);
}

// The row under the pointer becomes current first, which brings the buttons up to date for it. The
// entries then copy text and enabled state from the buttons and click them, so the menu needs no
// rules of its own. Over empty space only New and Refresh are offered.
void CUsersPage::ShowMenu(const QPoint& at) {
    QTreeWidgetItem* item = m_list->itemAt(at);
    if (item != nullptr) m_list->setCurrentItem(item);
    QMenu menu(this);
    auto add = [&menu](QToolButton* button) {
        QAction* action = menu.addAction(button->text(), button, &QToolButton::click);
        action->setEnabled(button->isEnabled());
    };
    if (item != nullptr) {
        for (QToolButton* button : {m_edit, m_password, m_disable, m_delete}) add(button);
        menu.addSeparator();
    }
    add(m_new);
    menu.addAction(AdminText(text::kUsersRefresh), this, [this] { Refresh(); });
    menu.exec(m_list->viewport()->mapToGlobal(at));
}

// Sees the keys that the focused child widget left unhandled. Delete goes on to the base class
// while m_delete is greyed.
void CUsersPage::keyPressEvent(QKeyEvent* event) {
    if (event->key() == Qt::Key_Delete && m_delete->isEnabled()) {
        DeleteUser();
    } else if (event->key() == Qt::Key_F5) {
        Refresh();
    } else {
        CAdminPage::keyPressEvent(event);
    }
}

// ----- the commands ---------------------------------------------------------------------------
void CUsersPage::NewUser() {
    if (!m_new->isEnabled()) return;
    CString made;
    // The store function can run several times, once for each OK, because a refusal keeps the
    // dialog open. `made` then holds the account of the last attempt, and is used only after IDOK.
    CUserDialog dialog(
        nullptr, m_ownRights, Accounts(),
        [this, &made](const CUser& record, const CString& password) {
            CUser user = record;
            user.USER_PWD = password;
            const BOOL stored =
                OnServer([&user](CBPConnection& connection) { user.Insert(connection, 0); });
            user.USER_PWD.Empty();
            made = record.USER_Account;
            return stored;
        },
        this);
    if (dialog.DoModal() != IDOK) return;
    // A search still active could hide the new row, and Choose would then leave nothing usable
    // chosen.
    m_search->clear();
    Refresh();
    Choose(made);
}

void CUsersPage::EditUser() {
    const CUser* chosen = Chosen();
    if (chosen == nullptr || !m_edit->isEnabled()) return;
    // A copy, because the store function refers to the old record for as long as the dialog is
    // open.
    const CUser before = *chosen;
    CString after = before.USER_Account;
    CUserDialog dialog(
        &before, m_ownRights, Accounts(),
        [this, &before, &after](const CUser& record, const CString&) {
            // This comparison heeds case, unlike those in Fill and Choose: changing "anna" to
            // "Anna" is a rename too.
            const bool renamed = record.USER_Account != before.USER_Account;
            return OnServer([&](CBPConnection& connection) {
                // A new account name and the other changes are one change.
                if (renamed) connection.BeginTrans();
                try {
                    // Rename starts from the record with the old account name; Update then writes
                    // the record that already carries the new one, so the rename has to come
                    // first.
                    if (renamed) CUser(before).Rename(connection, record.USER_Account, 0);
                    CUser(record).Update(connection);
                    if (renamed) connection.CommitTrans();
                } catch (...) {
                    if (renamed) connection.RollbackTrans();
                    // Thrown on so that OnServer reports the failure and gives FALSE, which keeps
                    // the dialog open with its entries.
                    throw;
                }
                after = record.USER_Account;
            });
        },
        this);
    if (dialog.DoModal() != IDOK) return;
    Refresh();
    // Refresh looks for the old account name, which no longer exists after a rename, so the row is
    // chosen again by the new one.
    Choose(after);
}

void CUsersPage::ResetPassword() {
    const CUser* chosen = Chosen();
    if (chosen == nullptr || !m_password->isEnabled()) return;
    const CUser user = *chosen;
    CPasswordDialog dialog(
        user.USER_Account,
        [this, &user](const CString& password) {
            return OnServer(
                [&](CBPConnection& connection) { CUser(user).SetPassword(connection, password); });
        },
        this);
    if (dialog.DoModal() != IDOK) return;
    Prompt(this, AdminText(text::kPasswordChanged, {ToQString(user.USER_Account)}),
           QApplication::applicationName(), MB_OK | MB_ICONINFORMATION);
}

void CUsersPage::ToggleDisabled() {
    const CUser* chosen = Chosen();
    if (chosen == nullptr || !m_disable->isEnabled()) return;
    CUser user = *chosen;
    // Turns any value other than 0 into 0, and 0 into 1. There is no question first, as the same
    // button undoes it.
    user.USER_Delete = user.USER_Delete != 0 ? 0 : 1;
    if (OnServer([&user](CBPConnection& connection) { user.Update(connection); })) Refresh();
}

void CUsersPage::DeleteUser() {
    const CUser* chosen = Chosen();
    if (chosen == nullptr || !m_delete->isEnabled()) return;
    const QString account = ToQString(chosen->USER_Account);
    tessaron::client::CObjectUses uses;
    const CString name = chosen->USER_Account;
    // What refers to the user is read first, because the confirmation lists it. If that read
    // fails, nothing is asked and nothing deleted.
    if (!OnServer([&](CBPConnection& connection) {
            uses = tessaron::client::GetUserUses(connection, name);
        }))
        return;
    if (!zintab::ConfirmDelete(this, FromQString(AdminText(text::kUsersConfirmDelete, {account})),
                               FromQString(AdminText(text::kUsersDeleteCaption, {account})), uses))
        return;
    // The confirmation ran its own event loop, in which the list may have been replaced, so the
    // earlier pointer is not used again.
    chosen = Chosen();
    if (chosen == nullptr) return;
    CUsers doomed;
    doomed.Add(*chosen);
    if (OnServer([&doomed](CBPConnection& connection) { doomed.Delete(connection); })) Refresh();
}

}  // namespace admin
