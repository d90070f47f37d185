/*
 * Keeps a group's leaders and members in two editable list controls, with a dialog for a single
 * leader. Each list holds its entries in an array: adding, editing, moving or removing changes the
 * array first, then Fill rebuilds the rows from it, sets the selection and emits entriesChanged.
 * Ticks and sorting go the other way, from the rows to the array, without a refill. Selected row
 * numbers serve directly as array indexes, so both must stay in step. The dialog copies its
 * controls into fields through ReadControls, and GetLeader builds its result from those fields.
 */
#include "ocx/organization/LeaderLists.h"

#include <QFormLayout>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QMenu>
#include <QVBoxLayout>

#include "foundation/client/User.h"
#include "foundation/records/BPException.h"
#include "ocx/organization/UserPickers.h"
#include "ocx/organization/core/OrganizationRules.h"
#include "ui/LoadConnection.h"

namespace organization {

using tessaron::client::CGroup;
using tessaron::client::CGroupLeader;
using tessaron::client::CGroupLeaders;
using tessaron::client::CGroupLeaderTypes;
using tessaron::client::CGroupMember;
using tessaron::client::CGroupMembers;
using tessaron::client::CUser;
using tessaron::client::CUsers;

namespace {

CString YesNo(LONG flag) {
    return flag != 0 ? CString(u"Y") : CString(u"N");
}

// The rows come back in ascending order whatever order the control reports them in, so callers can
// pass them on as array indexes or take the first one.
Rows SelectedRowsOf(const CQOrderListCtrl& list) {
    CDWordArray rows;
    list.ZGetSelItems(&rows);
    Rows out;
    for (int i = 0; i < rows.GetSize(); ++i) out.push_back(static_cast<int>(rows[i]));
    std::sort(out.begin(), out.end());
    return out;
}

void SelectListRows(CQOrderListCtrl& list, const Rows& rows) {
    CDWordArray select;
    for (int r : rows) select.Add(static_cast<DWORD>(r));
    list.ZSelItems(&select);
}

// Replaces the list's context menu: the previous one is deleted here, so a list holds at most one.
// The resource may yield several popups; the first is kept and the rest are deleted. The caller
// must store the result even when it is null, because its old pointer is no longer valid.
QMenu* ListMenu(CQOrderListCtrl* list, UINT menuId, QMenu* previous) {
    delete previous;
    std::vector<QMenu*> popups = OrganizationResources().LoadMenu(menuId, list);
    if (popups.empty()) return nullptr;
    for (std::size_t i = 1; i < popups.size(); ++i) delete popups[i];
    return popups[0];
}

// Looks only at the menu's own top-level actions, and does nothing if none of them carries the id.
void EnableCommand(QMenu* menu, UINT id, bool enable) {
    for (QAction* action : menu->actions())
        if (zintab::ActionCommandId(action) == id) action->setEnabled(enable);
}
}  // namespace

// ----- leaders --------------------------------------------------------------------------------
CLeadersListCtrl::CLeadersListCtrl(const CConnectionSettings& settings, QWidget* parent)
    : CQOrderListCtrl(parent), m_settings(settings) {
    m_bmpChecked = MakeCheckPixmap(true, true, this);
    m_bmpUnchecked = MakeCheckPixmap(false, true, this);
    m_bmpCheckedDisabled = MakeCheckPixmap(true, false, this);
    m_bmpUncheckedDisabled = MakeCheckPixmap(false, false, this);
    SetExtendedStyle(LVS_EX_FULLROWSELECT);
    // Wide enough for a job title of some words and the Primary column beside the user.
    InsertColumn(0, LoadOrgString(text::kJobTitleColumn), LVCFMT_LEFT, 160);
    InsertColumn(1, LoadOrgString(text::kLeaderUserColumn), LVCFMT_LEFT, 160);
    InsertColumn(2, LoadOrgString(text::kLeaderPrimaryColumn), LVCFMT_LEFT, 80);
    // The Primary column's index appears again in Fill and OnCheckChange; all three must change
    // together if a column is inserted before it.
    SetCheckColumn(2, TRUE);
    // The leaders' order is the administrator's: the header does not sort.
    for (int c = 0; c < 3; ++c) EnableOrder(c, FALSE);
}

CLeadersListCtrl::~CLeadersListCtrl() = default;

// Rebuilding drops the current selection, so callers pass the rows to select afterwards, or an
// empty set for none. The signal comes last, when its receivers can already read the new rows and
// selection.
void CLeadersListCtrl::Fill(const Rows& select) {
    DeleteAllItems();
    for (int i = 0; i < m_arrLeaders.GetSize(); ++i) {
        const CGroupLeader& leader = m_arrLeaders[i];
        InsertItem(i, leader.GPLD_JobTitle, 0);
        SetItemText(i, 1, leader.GPLD_User);
        SetItemText(i, 2, YesNo(leader.GPLD_IsPrimTitle));
        SetItemData(i, static_cast<quintptr>(i));
    }
    SelectListRows(*this, select);
    emit entriesChanged();
}

void CLeadersListCtrl::SetLeaders(const CGroupLeaders& leaders) {
    m_arrLeaders = leaders;
    // The group name is stripped from the list's own copy, not from the caller's array. GetLeaders
    // therefore hands out entries without a group.
    ClearEntryGroups(m_arrLeaders);
    Fill({});
}

void CLeadersListCtrl::GetLeaders(CGroupLeaders* leaders) const {
    *leaders = m_arrLeaders;
}

Rows CLeadersListCtrl::SelectedRows() const {
    return SelectedRowsOf(*this);
}

void CLeadersListCtrl::AddLeader() {
    CLeaderDialog dialog(m_settings, this);
    // The qualified name is needed: inside the class, the method AddLeader hides the free function
    // that changes the array. That function returns the row to select.
    if (dialog.DoModal() == IDOK) Fill({organization::AddLeader(m_arrLeaders, dialog.GetLeader())});
    setFocus();
}

// Works on exactly one selected row; with none or several it returns without opening the dialog.
// The row number can index the array directly because this list is never sorted by its header.
void CLeadersListCtrl::EditLeader() {
    const Rows selected = SelectedRows();
    if (selected.size() != 1) return;
    CLeaderDialog dialog(m_settings, this);
    dialog.SetLeader(m_arrLeaders[selected[0]]);
    if (dialog.DoModal() == IDOK) {
        const int row = organization::EditLeader(m_arrLeaders, selected[0], dialog.GetLeader());
        // A negative row means there is nothing to select, so the list is refilled without a
        // selection.
        Fill(row >= 0 ? Rows{row} : Rows{});
    }
    setFocus();
}

// Nothing is selected afterwards, so a second call cannot remove the entries that moved up into
// the freed rows. Even with an empty selection the list is refilled and entriesChanged is emitted.
void CLeadersListCtrl::RemoveSelected() {
    RemoveRows(m_arrLeaders, SelectedRows());
    Fill({});
}

// MoveRowsUp changes the array and returns the rows to select, so the moved entries stay selected
// and can be moved again. With A, B, C and row 2 selected, the order becomes A, C, B.
void CLeadersListCtrl::MoveUp() {
    Fill(MoveRowsUp(m_arrLeaders, SelectedRows()));
    setFocus();
}

void CLeadersListCtrl::MoveDown() {
    Fill(MoveRowsDown(m_arrLeaders, SelectedRows()));
    setFocus();
}

// Writes the new tick into the array, which a refill or GetLeaders reads later. Only the given row
// is set, so a tick meant for several rows must arrive as one call per row. No entriesChanged is
// emitted here.
void CLeadersListCtrl::OnCheckChange(int row, int column, BOOL state) {
    CQOrderListCtrl::OnCheckChange(row, column, state);
    if (column == 2) SetLeaderPrimary(m_arrLeaders, {row}, state != FALSE);
}

void CLeadersListCtrl::ShowContextMenu(const QPoint& global) {
    // The menu is loaded anew each time, so the connection below is made once per menu and a
    // choice runs its command once.
    m_contextMenu = ListMenu(this, menu::kLeaders, m_contextMenu);
    if (m_contextMenu == nullptr) return;
    const Rows selected = SelectedRows();
    EnableCommand(m_contextMenu, cmd::kMenuEdit, selected.size() == 1);
    EnableCommand(m_contextMenu, cmd::kMenuRemove, !selected.empty());
    connect(m_contextMenu, &QMenu::triggered, this,
            [this](QAction* a) { OnCommand(zintab::ActionCommandId(a)); });
    // popup() returns at once, unlike exec(), so the menu has to live on in m_contextMenu after
    // this method ends.
    m_contextMenu->popup(global);
}

void CLeadersListCtrl::OnCommand(UINT id) {
    if (id == cmd::kMenuNew) AddLeader();
    if (id == cmd::kMenuEdit) EditLeader();
    if (id == cmd::kMenuRemove) RemoveSelected();
}

void CLeadersListCtrl::keyReleaseEvent(QKeyEvent* event) {
    // A held key also produces release events marked as auto-repeat. Skipping them leaves one
    // removal for each real release of Delete.
    if (event->key() == Qt::Key_Delete && !event->isAutoRepeat()) RemoveSelected();
    CQOrderListCtrl::keyReleaseEvent(event);
}

// A double-click changes nothing here: no edit, no tick.
void CLeadersListCtrl::mouseDoubleClickEvent(QMouseEvent* event) {
    event->accept();
}

// ----- members --------------------------------------------------------------------------------
CMembersListCtrl::CMembersListCtrl(const CConnectionSettings& settings, QWidget* parent)
    : CQOrderListCtrl(parent), m_settings(settings) {
    m_bmpChecked = MakeCheckPixmap(true, true, this);
    m_bmpUnchecked = MakeCheckPixmap(false, true, this);
    m_bmpCheckedDisabled = MakeCheckPixmap(true, false, this);
    m_bmpUncheckedDisabled = MakeCheckPixmap(false, false, this);
    SetExtendedStyle(LVS_EX_FULLROWSELECT);
    InsertColumn(0, LoadOrgString(text::kMemberUserColumn), LVCFMT_LEFT, 240);
    InsertColumn(1, LoadOrgString(text::kMemberPrimaryColumn), LVCFMT_LEFT, 80);
    // Unlike the leaders' list, this one does not switch off ordering by the header, which is why
    // it overrides OnSort.
    SetCheckColumn(1, TRUE);
}

CMembersListCtrl::~CMembersListCtrl() = default;

void CMembersListCtrl::Fill(const Rows& select) {
    DeleteAllItems();
    for (int i = 0; i < m_arrMembers.GetSize(); ++i) {
        InsertItem(i, m_arrMembers[i].GPMEM_User, 0);
        SetItemText(i, 1, YesNo(m_arrMembers[i].GPMEM_IsPrimTerm));
        // The item data records which array entry the row shows. OnSort needs it to find the
        // entries again once the rows have changed places.
        SetItemData(i, static_cast<quintptr>(i));
    }
    SelectListRows(*this, select);
    emit entriesChanged();
}

void CMembersListCtrl::SetMembers(const CGroupMembers& members) {
    m_arrMembers = members;
    ClearEntryGroups(m_arrMembers);
    Fill({});
}

void CMembersListCtrl::GetMembers(CGroupMembers* members) const {
    *members = m_arrMembers;
}

Rows CMembersListCtrl::SelectedRows() const {
    return SelectedRowsOf(*this);
}

// Turns the users picked in the dialog into member entries with the server's help. The connection
// is opened only after OK. If opening it or the request fails, the error is reported and the list
// stays as it was, since the array is changed only after the reply.
void CMembersListCtrl::AddMembers() {
    CUsersPickDialog picker(m_settings, this);
    if (picker.DoModal() == IDOK) {
        const CUsers chosen = picker.GetUsers();
        CGroupMembers returned;
        try {
            CLoadConnection connection(m_settings.server, m_settings.account, m_settings.password,
                                       static_cast<int>(m_settings.port));
            chosen.GetMembers(*connection, m_group, returned);
            AddMemberEntries(returned);
        } catch (const CBPException& e) {
            e.ReportError();
        }
    }
    setFocus();
}

// Merges the entries into the array and selects the rows that the free function AddMembers
// returns. It needs no dialog or connection of its own.
void CMembersListCtrl::AddMemberEntries(const CGroupMembers& returned) {
    Fill(organization::AddMembers(m_arrMembers, returned));
}

// Changes only the selection; neither the array nor the rows are rebuilt, and entriesChanged is
// not emitted.
void CMembersListCtrl::SelectMembers(const CGroupMembers& members) {
    SelectListRows(*this, organization::SelectMembers(m_arrMembers, members));
}

void CMembersListCtrl::RemoveSelected() {
    RemoveRows(m_arrMembers, SelectedRows());
    Fill({});
}

// Brings the array into the order the rows now have. If carl, ann, bob are stored as 0, 1, 2 and
// the rows are sorted by name, the item data reads 1, 2, 0, and the array becomes ann, bob, carl.
// If TakeDisplayedOrder refuses the order, the item data is left alone.
void CMembersListCtrl::OnSort() {
    std::vector<int> displayed;
    for (int row = 0; row < GetItemCount(); ++row)
        displayed.push_back(static_cast<int>(GetItemData(row)));
    // Row i shows entry i again, so later removals and the stored order follow what is shown.
    if (!TakeDisplayedOrder(m_arrMembers, displayed)) return;
    // The old numbers refer to the order before the sort, so leaving them would make the next sort
    // pick the wrong entries.
    for (int row = 0; row < GetItemCount(); ++row) SetItemData(row, static_cast<quintptr>(row));
}

void CMembersListCtrl::OnCheckChange(int row, int column, BOOL state) {
    CQOrderListCtrl::OnCheckChange(row, column, state);
    if (column == 1) SetMemberPrimary(m_arrMembers, {row}, state != FALSE);
}

void CMembersListCtrl::ShowContextMenu(const QPoint& global) {
    m_contextMenu = ListMenu(this, menu::kMembers, m_contextMenu);
    if (m_contextMenu == nullptr) return;
    EnableCommand(m_contextMenu, cmd::kMenuRemove, !SelectedRows().empty());
    connect(m_contextMenu, &QMenu::triggered, this,
            [this](QAction* a) { OnCommand(zintab::ActionCommandId(a)); });
    m_contextMenu->popup(global);
}

void CMembersListCtrl::OnCommand(UINT id) {
    if (id == cmd::kMenuNew) AddMembers();
    if (id == cmd::kMenuRemove) RemoveSelected();
}

void CMembersListCtrl::keyReleaseEvent(QKeyEvent* event) {
    if (event->key() == Qt::Key_Delete && !event->isAutoRepeat()) RemoveSelected();
    CQOrderListCtrl::keyReleaseEvent(event);
}

// ----- Leader dialog --------------------------------------------------------------------------
CLeaderDialog::CLeaderDialog(const CConnectionSettings& settings, QWidget* parent)
    : CQDialog(209, parent),
      m_settings(settings),
      m_wndJobTitle(new QComboBox(this)),
      m_wndUser(new QLineEdit(this)),
      m_wndBrowse(new QPushButton(ToQString(LoadOrgString(text::kBrowse)), this)),
      m_wndPrimary(new QCheckBox(ToQString(LoadOrgString(text::kPrimaryTitle)), this)),
      m_wndOK(new QPushButton(zintab::OkText(), this)),
      m_wndCancel(new QPushButton(zintab::CancelText(), this)) {
    m_wndJobTitle->setEditable(true);
    // A typed title is used for this leader only and is not added to the drop-down list.
    m_wndJobTitle->setInsertPolicy(QComboBox::NoInsert);
    m_wndUser->setMaxLength(kMaxUserAccount);
    auto* userRow = new QHBoxLayout;
    userRow->addWidget(m_wndUser, 1);
    userRow->addWidget(m_wndBrowse);
    auto* form = new QFormLayout;
    form->addRow(ToQString(LoadOrgString(text::kJobTitle)), m_wndJobTitle);
    form->addRow(ToQString(LoadOrgString(text::kUser)), userRow);
    form->addRow(QString(), m_wndPrimary);
    auto* buttons = new QHBoxLayout;
    buttons->addStretch();
    buttons->addWidget(m_wndOK);
    buttons->addWidget(m_wndCancel);
    auto* layout = new QVBoxLayout(this);
    layout->addLayout(form);
    layout->addLayout(buttons);
    connect(m_wndOK, &QPushButton::clicked, this, [this] { accept(); });
    connect(m_wndCancel, &QPushButton::clicked, this, [this] { reject(); });
    connect(m_wndBrowse, &QPushButton::clicked, this, [this] { OnBrowseUser(); });
    // textEdited reports typing only, not setText, so code that fills in the account itself has to
    // call UpdateOK, as OnBrowseUser does.
    connect(m_wndUser, &QLineEdit::textEdited, this, [this] { UpdateOK(); });
    connect(m_wndJobTitle, &QComboBox::editTextChanged, this, [this] { UpdateOK(); });
    connect(m_wndJobTitle, qOverload<int>(&QComboBox::activated), this,
            [this] { OnJobTitleSelChange(); });
}

CLeaderDialog::~CLeaderDialog() = default;

// Must be called before DoModal, because OnInitDialog reads m_bEdit to choose between the captions
// for a new and an edited leader.
void CLeaderDialog::SetLeader(const CGroupLeader& leader) {
    m_bEdit = 1;
    m_leader = leader;
}

// Builds a fresh entry from the three fields last taken from the controls. Other fields of an
// entry passed to SetLeader are not carried over.
CGroupLeader CLeaderDialog::GetLeader() const {
    CGroupLeader leader;
    leader.GPLD_JobTitle = m_strJobTitle;
    leader.GPLD_User = m_strUser;
    leader.GPLD_IsPrimTitle = m_nPrimary;
    return leader;
}

BOOL CLeaderDialog::OnInitDialog() {
    setWindowTitle(ToQString(LoadOrgString(m_bEdit ? text::kEditLeader : text::kNewLeader)));
    m_wndJobTitle->clear();
    // If the server cannot be reached, the error is reported and the dialog still opens. The box
    // is editable, so a title can be typed without the list.
    try {
        CLoadConnection connection(m_settings.server, m_settings.account, m_settings.password,
                                   static_cast<int>(m_settings.port));
        CGroupLeaderTypes types;
        types.Open(*connection);
        QStringList names;
        for (const auto& type : types) names << ToQString(type.Name);
        names.sort(Qt::CaseInsensitive);
        m_wndJobTitle->addItems(names);
    } catch (const CBPException& e) {
        e.ReportError();
    }
    if (m_bEdit) {
        m_strJobTitle = m_leader.GPLD_JobTitle;
        m_strUser = m_leader.GPLD_User;
        m_nPrimary = m_leader.GPLD_IsPrimTitle != 0 ? 1 : 0;
    }
    m_wndJobTitle->setCurrentIndex(-1);
    m_wndJobTitle->setEditText(ToQString(m_strJobTitle));
    m_wndUser->setText(ToQString(m_strUser));
    m_wndPrimary->setChecked(m_nPrimary != 0);
    UpdateOK();
    return TRUE;
}

// The account and the Primary flag are stored before the title is checked, so they are up to date
// even when FALSE is returned. A rejected title leaves m_strJobTitle at its last accepted value.
BOOL CLeaderDialog::ReadControls() {
    const CString title = FromQString(m_wndJobTitle->currentText());
    m_strUser = FromQString(m_wndUser->text());
    m_nPrimary = m_wndPrimary->isChecked() ? 1 : 0;
    if (!JobTitleAccepted(title)) {
        ShowMessageBox(this, FormatOrgString(text::kTooLong, CString(u"30")),
                       LoadOrgString(text::kWarningCaption), MB_OK | MB_ICONEXCLAMATION);
        return FALSE;
    }
    m_strJobTitle = title;
    return TRUE;
}

void CLeaderDialog::UpdateOK() {
    ReadControls();
    // The title is taken from the control again because m_strJobTitle still holds the older,
    // accepted text when ReadControls has refused the current one.
    const CString title = FromQString(m_wndJobTitle->currentText());
    const OkState state = LeaderOk(title, m_strUser);
    m_wndOK->setEnabled(state.enabled);
    // Exactly one of the two buttons is made the default, so Enter goes to Cancel while LeaderOk
    // does not favour OK.
    m_wndOK->setDefault(state.okIsDefault);
    m_wndCancel->setDefault(!state.okIsDefault);
}

void CLeaderDialog::OnJobTitleSelChange() {
    const int index = m_wndJobTitle->currentIndex();
    // Index -1 means that no list entry is current and gives an empty title.
    m_strJobTitle = index >= 0 ? FromQString(m_wndJobTitle->itemText(index)) : CString();
    m_wndJobTitle->setEditText(ToQString(m_strJobTitle));
    UpdateOK();
}

// Lets a user be picked and proposes the Primary tick: off if that user already has a valid
// primary group, on if not or if the lookup fails. The picked account is kept even after a failed
// lookup.
void CLeaderDialog::OnBrowseUser() {
    ReadControls();
    CUserPickDialog picker(m_settings, this);
    if (picker.DoModal() == IDOK) {
        const CUser picked = picker.GetUser();
        m_strUser = picked.USER_Account;
        try {
            CLoadConnection connection(m_settings.server, m_settings.account, m_settings.password,
                                       static_cast<int>(m_settings.port));
            CUser user;
            user.Open(*connection, m_strUser);
            m_nPrimary = user.GetPrimaryGroup(*connection).IsValid() ? 0 : 1;
        } catch (const CBPException& e) {
            e.ReportError();
            m_nPrimary = 1;
        }
        // Both controls must be set before UpdateOK below, which reads them back into the fields
        // and would otherwise restore the old account and tick.
        m_wndUser->setText(ToQString(m_strUser));
        m_wndPrimary->setChecked(m_nPrimary != 0);
    }
    UpdateOK();
}

// Reads the controls a last time, so GetLeader matches what was shown when the dialog closed. It
// stays open while OK is disabled or the title is refused, whichever way accept was called.
void CLeaderDialog::accept() {
    if (!m_wndOK->isEnabled() || !ReadControls()) return;
    CQDialog::accept();
}

}  // namespace organization
