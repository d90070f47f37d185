/*
 * Builds the two panes of a user picker, a group tree on the left and the selected group's users
 * on the right, and the box that collects chosen users. CSOUFrameBase::Create makes both views,
 * gives them their back pointer to the frame and then has the tree view load the groups. Selecting
 * a group fetches its users into the list's m_arrUsers and refills the rows; a double click then
 * either ends the hosting dialog or copies the selected users into the chosen box. Rows in the
 * list and the box carry the address of an element of their own m_arrUsers, so a change to either
 * array has to be followed by a refill.
 */
#include "ui/pickers/SelectUsers.h"

#include <QApplication>
#include <QCursor>
#include <QHeaderView>
#include <QKeyEvent>
#include <QMenu>
#include <QMouseEvent>
#include <QStyle>
#include <QVBoxLayout>
#include <functional>

#include "ui/TreeWidgetAccess.h"

using namespace tessaron::client;

namespace {

// The columns of the users list: the flag bit that shows it (0: always), title, width, field.
struct UserColumn {
    int bit;
    UINT title;
    int width;
    CString CBUser::*field;
};
// The order here is the order on screen. With the default m_nColumnFlags of 10 (0x2 + 0x8) the
// list shows account, full name and HRID; e-mail is left out because 10 & 0x4 is 0.
const UserColumn kUserColumns[] = {
    {0, IDS_SOU_ACCOUNT, 140, &CBUser::USER_Account},
    {0x2, IDS_SOU_FULLNAME, 100, &CBUser::USER_DspName},
    {0x4, IDS_SOU_EMAIL, 140, &CBUser::USER_Email},
    {0x8, IDS_SOU_HRID, 100, &CBUser::USER_HRID},
    {0x10, IDS_SOU_TEL, 80, &CBUser::USER_Tel},
    {0x20, IDS_SOU_MB, 80, &CBUser::USER_Mb},
    {0x40, IDS_SOU_FAX, 80, &CBUser::USER_Fax},
    {0x80, IDS_SOU_COSTCENTER, 100, &CBUser::USER_CostCenter},
    {0x100, IDS_SOU_LOCATION, 100, &CBUser::USER_LocationCode},
};

// Makes the child cover the whole owner without margins and resize with it. The layout also makes
// the owner the child's parent, so the owner deletes it.
QWidget* Fill(QWidget* owner, QWidget* child) {
    auto* layout = new QVBoxLayout(owner);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(child);
    return child;
}

}  // namespace

// The catalogue is loaded at the first call and then shared, so the reference stays valid until
// the program ends.
const zintab::CModuleResources& SelectUsersResources() {
    static const zintab::CModuleResources resources(zintab::CModuleResources::FolderOf("pickers"));
    return resources;
}

// ---------------------------------------------------------------------------------------------
CGroupTreeCtrl::CGroupTreeCtrl(QWidget* parent) : QTreeWidget(parent) {
    setHeaderHidden(true);
    setColumnCount(1);
    setSelectionMode(QAbstractItemView::SingleSelection);
    setDragDropMode(QAbstractItemView::NoDragDrop);
    setRootIsDecorated(true);
    // Image 0 is the root's icon and image 1 the one that Create passes to InsertGroup for the
    // groups.
    m_images = {style()->standardIcon(QStyle::SP_DirHomeIcon),
                style()->standardIcon(QStyle::SP_DirIcon)};
}

CGroupTreeCtrl::~CGroupTreeCtrl() = default;

void CGroupTreeCtrl::Create() {
    auto* root = new QTreeWidgetItem(this, QStringList(ToQString(LoadLocalizedString(
                                               IDS_SOU_ORGANIZATIONS, &SelectUsersResources()))));
    root->setIcon(0, m_images[0]);
    // Group items hold an index into m_arrGroups, counted from 0, so -1 can't be mistaken for a
    // group. Both the loading below and GetSelectedGroup recognise the root by it.
    root->setData(0, Qt::UserRole, -1);
    try {
        CLoadConnection connection(m_strServer, m_strAccount, m_strPassword, m_nPort);
        // The whole organisation, depth first, one request per group; the root shows no group.
        const zintab::CTreeWidgetAccess items(*this, Qt::UserRole);
        // The result is a separate array returned by value. The walk can therefore go through it
        // while InsertGroup appends to m_arrGroups, which may move that array's elements.
        const auto children = [&](zintab::CGroupTreeAccess::Item item) {
            const int index = items.GetItemData(item);
            CGroups groups;
            // The root has no CGroup to ask for children, so the top-level groups come from their
            // own request.
            if (index < 0)
                groups.OpenRootGroups(*connection);
            else
                m_arrGroups[index].GetChildGroups(*connection, 0, &groups);
            return groups;
        };
        const auto insert = [&](zintab::CGroupTreeAccess::Item item, const CGroup& group) {
            return InsertGroup(zintab::CTreeWidgetAccess::AsItem(item), group, 1);
        };
        // Runs inside the try block, so that a failing request at any depth ends the walk and the
        // connection is destroyed before the error is shown.
        zintab::LoadChildGroups(items, root, children, insert, zintab::GroupDepth::kWholeBranch);
    } catch (const CBPException& e) {
        // What was inserted before the failure stays; the connection is closed already.
        e.ReportError();
    }
    root->setExpanded(true);
}

// Stores a copy of the group in m_arrGroups and ties the item to it by index rather than by
// address, because an index still holds after the array grows. An image number outside m_images
// leaves the item without an icon.
QTreeWidgetItem* CGroupTreeCtrl::InsertGroup(QTreeWidgetItem* parent, const CGroup& group,
                                             int image) {
    auto* item = new QTreeWidgetItem(parent, QStringList(ToQString(group.GROUP_Name)));
    if (image >= 0 && image < static_cast<int>(m_images.size()))
        item->setIcon(0, m_images[static_cast<std::size_t>(image)]);
    item->setData(0, Qt::UserRole, m_arrGroups.Add(group));
    return item;
}

CGroup CGroupTreeCtrl::GetSelectedGroup() const {
    const QList<QTreeWidgetItem*> selected = selectedItems();
    if (selected.isEmpty()) return CGroup();
    const int index = selected.first()->data(0, Qt::UserRole).toInt();
    // The root's -1 fails the range check and gives an empty group, which OnSelChanged then
    // rejects through IsValid.
    return index >= 0 && index < m_arrGroups.GetSize() ? m_arrGroups[index] : CGroup();
}

// ---------------------------------------------------------------------------------------------
CUsersListCtrl::CUsersListCtrl(QWidget* parent) : CQOrderListCtrl(parent) {
    m_bmpChecked = MakeCheckPixmap(true, true, this);
    m_bmpUnchecked = MakeCheckPixmap(false, true, this);
    m_bmpCheckedDisabled = MakeCheckPixmap(true, false, this);
    m_bmpUncheckedDisabled = MakeCheckPixmap(false, false, this);
    // InitList is virtual, but called from a constructor it runs this class's version even when a
    // derived object is being built.
    InitList();
}

CUsersListCtrl::~CUsersListCtrl() = default;

void CUsersListCtrl::InitList() {
    SetImageList({style()->standardIcon(QStyle::SP_FileIcon)});
    SetExtendedStyle(LVS_EX_FULLROWSELECT);
    CreateUserColumns();
    FillList();
}

// Deletes at index 0 until none is left, as the remaining columns move down each time. After a
// change of m_nColumnFlags both this and FillList must run, or the cell texts no longer match the
// headers.
void CUsersListCtrl::CreateUserColumns() {
    while (GetColumnCount() > 0) DeleteColumn(0);
    for (const UserColumn& c : kUserColumns) {
        if (c.bit != 0 && (m_nColumnFlags & c.bit) == 0) continue;
        InsertColumn(GetColumnCount(), LoadLocalizedString(c.title, &SelectUsersResources()),
                     LVCFMT_LEFT, c.width);
    }
}

// Rebuilds the rows from m_arrUsers. It must run after each change to that array, since the rows
// keep addresses of its elements.
void CUsersListCtrl::FillList() {
    DeleteAllItems();
    std::vector<COrderListModel::Row> rows;
    rows.reserve(static_cast<std::size_t>(m_arrUsers.GetSize()));
    for (int i = 0; i < m_arrUsers.GetSize(); ++i) {
        const CUser& user = m_arrUsers[i];
        COrderListModel::Row row;
        row.image = 0;
        row.data = reinterpret_cast<quintptr>(&user);
        for (const UserColumn& c : kUserColumns) {
            // The same test as in CreateUserColumns, so that the nth text belongs to the nth
            // column. With flags 10, the HRID is the third text although it is the fourth entry of
            // the table.
            if (c.bit != 0 && (m_nColumnFlags & c.bit) == 0) continue;
            row.texts.push_back(ToQString(user.*c.field));
        }
        rows.push_back(std::move(row));
    }
    GetModel()->AppendRows(std::move(rows));
}

CUsers CUsersListCtrl::GetSelectedUsers() const {
    CUsers users;
    CDWordArray rows;
    ZGetSelItems(&rows);
    // Read through the item data, so that it holds after a header sort; a row whose data does
    // not point into the held users (the array was replaced without FillList) is skipped.
    const CUser* first = m_arrUsers.IsEmpty() ? nullptr : &m_arrUsers[0];
    const CUser* end = first == nullptr ? nullptr : first + m_arrUsers.GetSize();
    for (DWORD row : rows) {
        const auto* user = reinterpret_cast<const CUser*>(GetItemData(static_cast<int>(row)));
        // The row's pointer may belong to another array, and the built-in < gives no specified
        // result for unrelated pointers; std::less orders them consistently. The range is half
        // open, so end itself is rejected.
        if (user != nullptr && !std::less<const CUser*>()(user, first) &&
            std::less<const CUser*>()(user, end))
            users.Add(*user);
    }
    return users;
}

// ---------------------------------------------------------------------------------------------
CChosenUsersListBox::CChosenUsersListBox(QWidget* parent) : QListWidget(parent) {
    setSelectionMode(QAbstractItemView::ExtendedSelection);
}

CChosenUsersListBox::~CChosenUsersListBox() = default;

void CChosenUsersListBox::AddUsers(const CUsers* users) {
    if (users == nullptr) return;
    // The inner loop searches m_arrUsers as it grows, so a duplicate within the incoming users is
    // dropped as well: "Boss" followed by "boss" adds one entry, spelled as the first.
    for (const CUser& user : *users) {
        bool held = false;
        for (const CUser& chosen : m_arrUsers)
            held = held || chosen.USER_Account.CompareNoCase(user.USER_Account) == 0;
        if (!held) m_arrUsers.Add(user);
    }
    Refresh();
}

void CChosenUsersListBox::RemoveSelected() {
    std::vector<int> rows;
    for (QListWidgetItem* item : selectedItems()) rows.push_back(row(item));
    // Highest row first, so that a removal doesn't shift the rows still to go. For rows 1 and 3,
    // removing 1 first would move the entry at 3 to 2, and the wrong user would be removed next.
    std::sort(rows.rbegin(), rows.rend());
    for (int r : rows) {
        if (r >= 0 && r < m_arrUsers.GetSize()) m_arrUsers.RemoveAt(r);
    }
    Refresh();
}

void CChosenUsersListBox::GetUsers(CUsers* users) const {
    if (users != nullptr) *users = m_arrUsers;
}

// Adds the items in array order, so a box row is also an index into m_arrUsers, which
// RemoveSelected relies on. Clearing the box drops the selection too; without `selected` nothing
// is selected afterwards.
void CChosenUsersListBox::Refill(const CDWordArray* selected) {
    clear();
    for (int i = 0; i < m_arrUsers.GetSize(); ++i) {
        auto* item = new QListWidgetItem(ToQString(m_arrUsers[i].USER_Account), this);
        item->setData(Qt::UserRole,
                      QVariant::fromValue(reinterpret_cast<quintptr>(&m_arrUsers[i])));
    }
    if (selected != nullptr) {
        for (DWORD r : *selected) {
            if (static_cast<int>(r) < count()) item(static_cast<int>(r))->setSelected(true);
        }
    }
}

// The signal goes out even when nothing was selected, so a receiver should look at the current
// entries rather than assume that one has gone.
void CChosenUsersListBox::OnRemove() {
    RemoveSelected();
    emit notifyParent(WM_SOU_UPDATE_BUTTONS);
}

void CChosenUsersListBox::keyPressEvent(QKeyEvent* event) {
    // Delete removes as the menu's Remove does, and tells the parent the same way.
    if (event->key() == Qt::Key_Delete) OnRemove();
    QListWidget::keyPressEvent(event);
}

void CChosenUsersListBox::mousePressEvent(QMouseEvent* event) {
    if (event->button() == Qt::RightButton) return;
    QListWidget::mousePressEvent(event);
}

void CChosenUsersListBox::mouseReleaseEvent(QMouseEvent* event) {
    if (event->button() == Qt::RightButton) {
        // Deleting the old menu also resets the QPointer, so GetContextMenu returns nullptr if the
        // loading below yields no menu.
        delete m_contextMenu;
        std::vector<QMenu*> menus = SelectUsersResources().LoadMenu(IDR_SOU_CHOSEN_MENU, this);
        if (!menus.empty()) {
            m_contextMenu = menus.front();
            // The first popup is the one shown; the others would otherwise stay alive as long as
            // this box.
            for (std::size_t i = 1; i < menus.size(); ++i) delete menus[i];
            for (QAction* action : m_contextMenu->actions()) {
                if (zintab::ActionCommandId(action) != ID_SOU_REMOVE) continue;
                // The menu is built anew for each right click, so this reflects the selection at
                // that moment.
                action->setEnabled(!selectedItems().isEmpty());
                connect(action, &QAction::triggered, this, &CChosenUsersListBox::OnRemove);
            }
            // popup returns at once, so the menu has to outlive this function; m_contextMenu keeps
            // it until the next right click.
            m_contextMenu->popup(QCursor::pos());
        }
    }
    QListWidget::mouseReleaseEvent(event);
}

// ---------------------------------------------------------------------------------------------
CSOUTreeView::CSOUTreeView(QWidget* parent) : QWidget(parent) {}

// m_pFrame must be set before this call: the connection values are copied from it here, and the
// tree connects with them straight away.
void CSOUTreeView::OnCreate() {
    m_pTree = new CGroupTreeCtrl(this);
    m_pTree->setObjectName("256");
    if (m_pFrame != nullptr) {
        m_pTree->m_strServer = m_pFrame->m_strServer;
        m_pTree->m_strAccount = m_pFrame->m_strAccount;
        m_pTree->m_strPassword = m_pFrame->m_strPassword;
        m_pTree->m_nPort = m_pFrame->m_nPort;
    }
    Fill(this, m_pTree);
    m_pTree->Create();
    // Connected after the loading, so that building the tree can't start a request for users.
    connect(m_pTree, &QTreeWidget::itemSelectionChanged, this, &CSOUTreeView::OnSelChanged);
}

void CSOUTreeView::OnSelChanged() {
    const CGroup group = m_pTree->GetSelectedGroup();
    // Selecting the root, or clearing the selection, leaves the user list as it was.
    if (!group.IsValid() || m_pFrame == nullptr || m_pFrame->m_pUserView == nullptr) return;
    CUsersListCtrl* list = m_pFrame->m_pUserView->GetList();
    try {
        CLoadConnection connection(m_pFrame->m_strServer, m_pFrame->m_strAccount,
                                   m_pFrame->m_strPassword, m_pFrame->m_nPort);
        // Loaded into a local array first, so a failed request leaves the list's own array and
        // rows untouched.
        CUsers users;
        group.GetUsers(*connection, &users);
        // FillList must follow directly, because the existing rows still refer to the elements of
        // the replaced array.
        list->m_arrUsers = users;
        list->FillList();
    } catch (const CBPException& e) {
        e.ReportError();  // the list keeps what it had
    }
}

CSOUUserView::CSOUUserView(QWidget* parent, bool multiSelect)
    : QWidget(parent), m_bMulti(multiSelect), m_pList(new CUsersListCtrl(this)) {
    m_pList->setObjectName("256");
    if (multiSelect) {
        m_pList->SetShowSelAlways(TRUE);
    } else {
        m_pList->SetSingleSelection(TRUE);
    }
    Fill(this, m_pList);
    // The host is looked up at each change, since m_pFrame is still null while this constructor
    // runs.
    connect(m_pList->selectionModel(), &QItemSelectionModel::selectionChanged, this, [this] {
        if (CSelectUsersHost* host = Host()) host->UpdateOkButton();
    });
    connect(m_pList, &QAbstractItemView::doubleClicked, this, &CSOUUserView::OnDoubleClick);
}

CSelectUsersHost* CSOUUserView::Host() const {
    return m_pFrame != nullptr ? m_pFrame->GetHost() : nullptr;
}

void CSOUUserView::OnDoubleClick() {
    CSelectUsersHost* host = Host();
    if (host == nullptr) return;
    if (!m_bMulti) {
        if (m_pList->GetCurSel() >= 0) host->EndDialogOk();
        return;
    }
    CChosenUsersListBox* chosen = host->GetChosenUsersListBox();
    if (chosen == nullptr) return;
    // Takes the whole selection, not just the row under the mouse, then clears it for the next
    // pick.
    const CUsers users = m_pList->GetSelectedUsers();
    chosen->AddUsers(&users);
    m_pList->SelectAllItems(FALSE);
}

// ---------------------------------------------------------------------------------------------
CSOUFrameBase::CSOUFrameBase(const CString& server, const CString& account, const CString& password,
                             int port, bool multiSelect)
    : m_strServer(server),
      m_strAccount(account),
      m_strPassword(password),
      m_nPort(port),
      m_bMulti(multiSelect) {}

CSOUFrameBase::~CSOUFrameBase() = default;

BOOL CSOUFrameBase::Create(QWidget* parent, const QRect& rect) {
    setParent(parent);
    setGeometry(rect);
    m_wndSplitter = new QSplitter(Qt::Horizontal, this);
    Fill(this, m_wndSplitter);
    // The multi-select classes differ from the plain ones in the flag that CSOUSUserView passes on
    // to its base.
    m_pTreeView = m_bMulti ? new CSOUSTreeView(m_wndSplitter) : new CSOUTreeView(m_wndSplitter);
    m_pUserView =
        m_bMulti ? new CSOUSUserView(m_wndSplitter) : new CSOUUserView(m_wndSplitter, false);
    // Both back pointers must be in place before OnCreate, which reads the server and account
    // through the tree view's.
    m_pTreeView->m_pFrame = this;
    m_pUserView->m_pFrame = this;
    m_wndSplitter->addWidget(m_pTreeView);
    m_wndSplitter->addWidget(m_pUserView);
    // A frame 640 wide gives 200 to the tree and 440 to the users; the lower limit of 1 keeps the
    // second size positive in a frame of 200 or less.
    m_wndSplitter->setSizes({200, std::max(1, rect.width() - 200)});
    m_pTreeView->OnCreate();
    m_pTreeView->GetTree()->setFocus();
    show();
    // Also returned when the groups could not be loaded, as the tree reports a CBPException
    // itself.
    return TRUE;
}

// Works while the frame is a direct child of the host. Placed inside another widget, or without a
// parent, it gives nullptr, and the user view then ignores double clicks.
CSelectUsersHost* CSOUFrameBase::GetHost() const {
    return dynamic_cast<CSelectUsersHost*>(parentWidget());
}
