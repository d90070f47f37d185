/*
 * Runs the group commands of the organisation control and keeps its tree, group view and toolbar
 * in step. A choice in the tree raises currentItemChanged, which reads that group anew from the
 * server and hands it to the view. Toolbar commands arrive through OnCommand and act on the
 * selected item; removing and renaming write to the server first and touch the tree after that has
 * succeeded. An exception from a request made here is reported and ends the command, with the tree
 * item left in place.
 */
#include "ocx/organization/OrgFrame.h"

#include <QVBoxLayout>

#include "foundation/records/BPException.h"
#include "ocx/organization/GroupSheet.h"
#include "ocx/organization/GroupTreeView.h"
#include "ocx/organization/OrgDefView.h"
#include "ocx/organization/Organization.h"
#include "ocx/organization/OrganizationCtrl.h"
#include "ocx/organization/core/OrganizationRules.h"
#include "ui/LoadConnection.h"
#include "ui/ObjectUses.h"

namespace organization {

using tessaron::client::CGroup;

CQFrameWnd::CQFrameWnd(COrganizationCtrl* control)
    : QWidget(control),
      m_wndToolBar(new CQCommandBar(this)),
      m_pControl(control),
      m_pTree(nullptr),
      m_pView(nullptr),
      m_wndSplitter(new QSplitter(this)) {
    m_pTree = new CQTreeView(this, m_wndSplitter);
    m_pView = new CQOrgDefView(this, m_wndSplitter);
    m_wndSplitter->addWidget(m_pTree);
    m_wndSplitter->addWidget(m_pView);
    // Index 1 is the group view: it takes the extra width when the frame grows.
    m_wndSplitter->setStretchFactor(1, 1);
    m_wndSplitter->setSizes({200, 600});

    const zintab::CModuleResources* module = &OrganizationResources();
    m_wndToolBar->LoadToolBar(kToolBarCatalogueBase + toolbar::kMain, module);
    m_wndToolBar->setIconSize(QSize(16, 16));
    const std::pair<UINT, QStyle::StandardPixmap> icons[] = {
        {cmd::kNewSubGroup, QStyle::SP_FileDialogNewFolder},
        {cmd::kEditGroup, QStyle::SP_FileDialogDetailedView},
        {cmd::kDeleteGroup, QStyle::SP_TrashIcon},
        {cmd::kRefresh, QStyle::SP_BrowserReload}};
    // A button that the loaded toolbar lacks gives null and is passed over.
    for (const auto& [id, pixmap] : icons)
        if (QAction* action = m_wndToolBar->GetButton(id))
            action->setIcon(style()->standardIcon(pixmap));
    m_wndToolBar->SetToolTips(module);
    connect(m_wndToolBar, &CFlatToolBar::command, this, [this](UINT id) { OnCommand(id); });

    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    layout->addWidget(m_wndToolBar);
    layout->addWidget(m_wndSplitter, 1);

    // Any change of the current item comes through here, so code that calls setCurrentItem need
    // not show the group itself. A null item means that nothing is current any more.
    connect(m_pTree, &QTreeWidget::currentItemChanged, this,
            [this](QTreeWidgetItem* item, QTreeWidgetItem*) {
                if (item == nullptr)
                    ClearGroupView();
                else
                    ShowGroup(m_pTree->GetItemGroup(item));
            });
    connect(m_pTree, &CQTreeView::labelEdited, this,
            [this](QTreeWidgetItem* item, const CString& text) { RenameGroup(item, text); });
    // Nothing is chosen yet: the group commands wait for a tree.
    UpdateToolbarButtons();
}

CQFrameWnd::~CQFrameWnd() = default;

void CQFrameWnd::OnCommand(UINT id) {
    QTreeWidgetItem* item = m_pTree->GetSelectedItem();
    switch (id) {
        case cmd::kNewSubGroup:
        case cmd::kMenuNew:
            NewSubGroup(item);
            break;
        case cmd::kEditGroup:
        case cmd::kMenuEdit:
            EditGroup(item);
            break;
        case cmd::kDeleteGroup:
        case cmd::kMenuRemove:
            RemoveGroup(item);
            break;
        case cmd::kMenuRename:
            BeginRenameGroup(item);
            break;
        case cmd::kRefresh:
            // The toolbar's Refresh reloads the whole tree and then tells the host; the menu's
            // Refresh below rereads just the selected group and emits nothing.
            ReloadTree();
            emit m_pControl->refreshed();
            break;
        case cmd::kMenuRefresh:
            RefreshSelectedGroup();
            break;
        default:
            break;
    }
}

void CQFrameWnd::ReloadTree() {
    m_pTree->ReloadTree(m_pControl->GetRootGroup());
}

void CQFrameWnd::ClearTree() {
    m_pTree->ClearTree();
    ClearGroupView();
    UpdateToolbarButtons();
}

void CQFrameWnd::UpdateToolbarButtons() {
    QTreeWidgetItem* item = m_pTree->GetSelectedItem();
    // The second argument tells a sub group from the root, which has no parent item: it is what
    // turns Delete off for the root.
    const ToolbarState state = ToolbarButtons(item != nullptr, item != nullptr && item->parent());
    m_wndToolBar->EnableButton(cmd::kNewSubGroup, state.newSubGroup);
    m_wndToolBar->EnableButton(cmd::kEditGroup, state.editGroup);
    m_wndToolBar->EnableButton(cmd::kDeleteGroup, state.deleteGroup);
    m_wndToolBar->EnableButton(cmd::kRefresh, TRUE);
}

void CQFrameWnd::NotifyRename(const CGroup& before, const CString& nameAfter) {
    if (NotifiesRename(before, nameAfter)) m_pControl->PostRenameNotice();
}

void CQFrameWnd::NewSubGroup(QTreeWidgetItem* item) {
    if (item == nullptr) return;
    CPropSheetGroup sheet(nullptr);
    sheet.SetParentGroup(m_pTree->GetItemGroup(item));
    if (sheet.DoModal() != IDOK) return;
    QTreeWidgetItem* added = m_pTree->InsertGroupItem(item, sheet.GetResultGroup());
    // Making the new item current raises currentItemChanged, and that shows the new group.
    m_pTree->setCurrentItem(added);
}

void CQFrameWnd::EditGroup(QTreeWidgetItem* item) {
    if (item == nullptr) return;
    // A copy taken before the sheet runs: UpdateGroupItem below replaces the item's group, and
    // NotifyRename still needs the old name.
    const CGroup before = m_pTree->GetItemGroup(item);
    CPropSheetGroup sheet(nullptr);
    sheet.SetGroup(before);
    if (sheet.DoModal() != IDOK) return;
    const CGroup result = sheet.GetResultGroup();
    m_pTree->UpdateGroupItem(item, result);
    // Setting the current item to itself raises no signal, so the selected item's view is renewed
    // by a direct call; for another item the selection does it.
    if (item == m_pTree->GetSelectedItem())
        ShowGroup(m_pTree->GetItemGroup(item));
    else
        m_pTree->setCurrentItem(item);
    NotifyRename(before, result.GROUP_Name);
}

void CQFrameWnd::RemoveGroup(QTreeWidgetItem* item) {
    // The root is refused without a message, even when the call does not come from the toolbar.
    if (item == nullptr || item->parent() == nullptr) return;
    const CGroup group = m_pTree->GetItemGroup(item);
    // The question names what uses the group (members, sub groups, rules), so that a delete
    // never takes a start right away unseen.
    tessaron::client::CObjectUses uses;
    try {
        // This connection ends with the block, so it is not held while the question waits for an
        // answer; the delete opens a second one.
        CLoadConnection connection = ModuleConnection().Open();
        uses = tessaron::client::GetGroupUses(*connection, group.GROUP_Name);
    } catch (const CBPException& e) {
        e.ReportError();
        // If the uses cannot be read, the question is not asked and nothing is deleted.
        return;
    }
    if (!zintab::ConfirmDelete(this, FormatOrgString(text::kConfirmDelete, group.GROUP_Name),
                               FormatOrgString(text::kDeleteCaption, group.GROUP_Name), uses))
        return;
    try {
        CLoadConnection connection = ModuleConnection().Open();
        CGroup doomed = group;
        doomed.Delete(*connection);
    } catch (const CBPException& e) {
        e.ReportError();
        return;
    }
    // Reached after the server has deleted the group; a failed delete returns above and the item
    // stays.
    m_pTree->DeleteItem(item);
}

void CQFrameWnd::BeginRenameGroup(QTreeWidgetItem* item) {
    m_pTree->BeginRename(item);
}

void CQFrameWnd::RenameGroup(QTreeWidgetItem* item, const CString& text) {
    if (item == nullptr) return;
    // CheckGroupName gives the id of the message to show, or 0 for a name it accepts. A refused
    // name reopens the label editor on the same item.
    if (const UINT message = CheckGroupName(text)) {
        ShowMessageBox(this, LoadOrgString(message), LoadOrgString(text::kRenameCaption),
                       MB_OK | MB_ICONERROR);
        BeginRenameGroup(item);
        return;
    }
    // Two copies: one keeps the old name for NotifyRename, the other is changed by Rename and then
    // stored in the item.
    const CGroup before = m_pTree->GetItemGroup(item);
    CGroup renamed = before;
    try {
        CLoadConnection connection = ModuleConnection().Open();
        renamed.Rename(*connection, text, 0);
    } catch (const CBPException& e) {
        e.ReportError();
        return;
    }
    m_pTree->UpdateGroupItem(item, renamed);
    if (item == m_pTree->GetSelectedItem()) ShowGroup(m_pTree->GetItemGroup(item));
    NotifyRename(before, renamed.GROUP_Name);
}

// Has three outcomes: a failed request changes nothing, a valid group is shown, and a group no
// longer found is reported and taken out of the tree. That last step removes the selected item,
// whatever group was passed, so callers pass the selected item's group.
void CQFrameWnd::ShowGroup(const CGroup& group) {
    // Reload works on a copy, so the name in the argument is still there for the message below if
    // no record is found.
    CGroup copy = group;
    try {
        CLoadConnection connection = ModuleConnection().Open();
        copy.Reload(*connection);
    } catch (const CBPException& e) {
        // A failed request says nothing about the group: the tree keeps its item.
        e.ReportError();
        return;
    }
    if (copy.IsValid()) {
        m_pView->ShowGroup(copy);
        UpdateToolbarButtons();
        return;
    }
    ShowMessageBox(this, FormatOrgString(text::kRenamedOrDeleted, group.GROUP_Name),
                   LoadOrgString(text::kWarningCaption), MB_OK | MB_ICONQUESTION);
    {
        // Deleting the current item would make another one current and raise currentItemChanged,
        // which would call ShowGroup again from inside this call. With the signals blocked, the
        // view and the toolbar must be renewed by hand below.
        const QSignalBlocker quiet(m_pTree);
        m_pTree->DeleteItem(m_pTree->GetSelectedItem());
        m_pTree->setCurrentItem(nullptr);
    }
    m_pView->ShowGroup(CGroup());
    UpdateToolbarButtons();
}

// Goes through ShowGroup, so a group that was deleted elsewhere is noticed here too.
void CQFrameWnd::RefreshSelectedGroup() {
    ShowGroup(m_pTree->GetSelectedGroup());
}

void CQFrameWnd::ClearGroupView() {
    m_pView->ShowGroup(CGroup());
}

}  // namespace organization
