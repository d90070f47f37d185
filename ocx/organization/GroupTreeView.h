// CQTreeView: the left pane of the organisation control: the group named RootGroup as the single
// root with all its descendants, label editing for renames, the group commands' context menu,
// and moving a group by dragging it onto another group (also between two controls connected to
// the same server; only the move effect is offered).
//
// Everything here runs on the GUI thread.
#pragma once

#include <QTreeWidget>
#include <cstdint>

#include "foundation/client/BPConnection.h"
#include "foundation/client/Group.h"
#include "ocx/organization/core/DragScroll.h"
#include "ocx/organization/core/GroupPackage.h"
#include "ocx/organization/core/GroupTree.h"
#include "platform/time/Clock.h"
#include "ui/TreeWidgetAccess.h"

class QMimeData;
class QMenu;

namespace organization {

class CQFrameWnd;

class CQTreeView : public QTreeWidget, public zintab::CTreeWidgetAccess {
    Q_OBJECT
public:
    explicit CQTreeView(CQFrameWnd* frame, QWidget* parent = nullptr);
    ~CQTreeView() override;

    // Rebuilds the tree from the server: nothing happens while `rootGroup` is empty.
    void ReloadTree(const CString& rootGroup);
    tessaron::client::CGroup GetItemGroup(QTreeWidgetItem* item) const;
    // The selected item's group; an empty group when nothing is selected.
    tessaron::client::CGroup GetSelectedGroup() const;
    QTreeWidgetItem* GetSelectedItem() const;
    QTreeWidgetItem* InsertGroupItem(QTreeWidgetItem* parent,
                                     const tessaron::client::CGroup& group);
    void UpdateGroupItem(QTreeWidgetItem* item, const tessaron::client::CGroup& group);
    void LoadChildGroups(tessaron::client::CBPConnection& connection, QTreeWidgetItem* item);
    QTreeWidgetItem* FindGroupItem(const CString& name) const;
    // Deletes the item with its subtree.
    void DeleteItem(QTreeWidgetItem* item);
    // Removes every item.
    void ClearTree();
    // Opens the label editor on the item with the group's name in it, all selected.
    void BeginRename(QTreeWidgetItem* item);

    // The drop hooks, also called by the drag events: effects as Qt::DropAction.
    Qt::DropAction OnDragEnter(const QMimeData* mime, const QPoint& point,
                               Qt::KeyboardModifiers keys);
    Qt::DropAction OnDragOver(const QPoint& point, Qt::KeyboardModifiers keys);
    BOOL OnDrop(const QPoint& point);
    // One drag-scroll step at the point; TRUE while it scrolls or expands.
    BOOL OnDragScroll(const QPoint& point, Qt::KeyboardModifiers keys);
    // Starts a group drag of the item (not of the root); returns the drag's end effect.
    Qt::DropAction StartGroupDrag(QTreeWidgetItem* item);

    // The clock of drag scrolling, by its steady time (tests put a clock of their own).
    const tessaron::RuntimeClock* m_clock = &tessaron::GetSystemClock();
    // The context menu as last shown (for tests); nullptr before the first.
    QMenu* GetContextMenu() const { return m_contextMenu; }
    QTreeWidgetItem* GetRightClickedItem() const { return m_rightClicked; }
    const CGroupDragData& GetDragHolder() const { return m_holder; }

    // A group's item: editable, draggable, a drop target, with the folder icon.
    Item InsertItem(Item parent, const CString& label, int data) override;

signals:
    // A finished label edit with its text (Escape sends nothing).
    void labelEdited(QTreeWidgetItem* item, const CString& text);

protected:
    void contextMenuEvent(QContextMenuEvent* event) override;
    void startDrag(Qt::DropActions supported) override;
    void dragEnterEvent(QDragEnterEvent* event) override;
    void dragMoveEvent(QDragMoveEvent* event) override;
    void dragLeaveEvent(QDragLeaveEvent* event) override;
    void dropEvent(QDropEvent* event) override;

private:
    void OnCommand(UINT id);
    void SetDropHighlight(QTreeWidgetItem* item);

    CQFrameWnd* m_frame;
    CGroupTable m_table;
    CDragScroller m_scroller;
    CGroupDragData m_holder;
    QTreeWidgetItem* m_rightClicked = nullptr;
    QTreeWidgetItem* m_dropHighlight = nullptr;
    QMenu* m_contextMenu = nullptr;
};

}  // namespace organization
