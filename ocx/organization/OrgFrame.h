// CQFrameWnd: the frame that fills the organisation control: the command bar over a splitter
// with the group tree (200 pixels at first) and the group view, and the group commands (new sub
// group, edit, remove, rename, refresh) that the toolbar and both context menus run.
//
// Everything here runs on the GUI thread; every server operation opens its own connection.
#pragma once

#include <QSplitter>
#include <QWidget>

#include "foundation/client/Group.h"
#include "ui/CommandBar.h"

class QTreeWidgetItem;

namespace organization {

class COrganizationCtrl;
class CQTreeView;
class CQOrgDefView;

class CQFrameWnd : public QWidget {
    Q_OBJECT
public:
    explicit CQFrameWnd(COrganizationCtrl* control);
    ~CQFrameWnd() override;

    void NewSubGroup(QTreeWidgetItem* item);
    void EditGroup(QTreeWidgetItem* item);
    void RemoveGroup(QTreeWidgetItem* item);
    void BeginRenameGroup(QTreeWidgetItem* item);
    void RenameGroup(QTreeWidgetItem* item, const CString& text);
    void ShowGroup(const tessaron::client::CGroup& group);
    void RefreshSelectedGroup();
    void ClearGroupView();
    void ReloadTree();
    // Empties the tree and the group view.
    void ClearTree();
    void UpdateToolbarButtons();
    // Runs a toolbar or menu command on the tree's selected item.
    void OnCommand(UINT id);

    CQTreeView* GetTree() const { return m_pTree; }
    CQOrgDefView* GetGroupView() const { return m_pView; }
    CQCommandBar* GetToolBar() const { return m_wndToolBar; }
    COrganizationCtrl* GetControl() const { return m_pControl; }

private:
    // The host hears of a top-level group's new name.
    void NotifyRename(const tessaron::client::CGroup& before, const CString& nameAfter);

    CQCommandBar* m_wndToolBar;
    COrganizationCtrl* m_pControl;
    CQTreeView* m_pTree;
    CQOrgDefView* m_pView;
    QSplitter* m_wndSplitter;
};

}  // namespace organization
