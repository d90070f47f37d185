/*
 * Shows the groups as a tree whose items carry only a number; the group itself lies in m_table
 * under that number. ReloadTree fills both from the server, while menu commands and finished label
 * edits are passed on, to the frame or by a signal. In a drag the source packs server and group
 * name, the target keeps them in m_holder, checks each position and, on the drop, moves the group
 * on the server and inserts a new item; the source then deletes its old one. Item pointers kept
 * between events must be cleared before their items go, which DeleteItem and ClearTree do.
 */
#include "ocx/organization/GroupTreeView.h"

#include <QContextMenuEvent>
#include <QDrag>
#include <QHeaderView>
#include <QLineEdit>
#include <QMenu>
#include <QMimeData>
#include <QScrollBar>
#include <QStyledItemDelegate>
#include <QTimer>
#include <chrono>

#include "foundation/records/BPException.h"
#include "ocx/organization/OrgFrame.h"
#include "ocx/organization/Organization.h"
#include "ocx/organization/OrganizationCtrl.h"
#include "ocx/organization/core/OrganizationRules.h"
#include "ui/LoadConnection.h"

namespace organization {

using tessaron::client::CBPConnection;
using tessaron::client::CGroup;
using tessaron::client::CGroups;

namespace {
// The item data under this role is the group's number in m_table. CTreeWidgetAccess gets the same
// role in the constructor, so both ways of access meet in one place.
constexpr int kRoleIndex = Qt::UserRole;

// The label editor starts with the group's name from the table and never writes the typed text
// into the label itself: a rename that the server took sets it.
class CLabelDelegate : public QStyledItemDelegate {
public:
    explicit CLabelDelegate(CQTreeView* tree) : QStyledItemDelegate(tree), m_tree(tree) {}
    void setEditorData(QWidget* editor, const QModelIndex& index) const override {
        auto* edit = qobject_cast<QLineEdit*>(editor);
        if (edit == nullptr) return;
        QTreeWidgetItem* item = m_tree->itemFromIndex(index);
        edit->setText(ToQString(m_tree->GetItemGroup(item).GROUP_Name));
        edit->selectAll();
    }
    void setModelData(QWidget* editor, QAbstractItemModel*,
                      const QModelIndex& index) const override {
        auto* edit = qobject_cast<QLineEdit*>(editor);
        if (edit == nullptr) return;
        QTreeWidgetItem* item = m_tree->itemFromIndex(index);
        const CString text = FromQString(edit->text());
        // After the editor has gone: the rename may reopen it.
        QTimer::singleShot(0, m_tree, [tree = m_tree, item, text] {
            // The item may be deleted before the timer fires. Its address is therefore only
            // compared with the items still in the tree, and used once it is found there. With the
            // tree as context, the call is dropped if the tree itself has gone.
            for (QTreeWidgetItemIterator it(tree); *it != nullptr; ++it)
                if (*it == item) {
                    emit tree->labelEdited(item, text);
                    return;
                }
        });
    }

private:
    CQTreeView* m_tree;
};
}  // namespace

CQTreeView::CQTreeView(CQFrameWnd* frame, QWidget* parent)
    : QTreeWidget(parent), CTreeWidgetAccess(*this, kRoleIndex), m_frame(frame) {
    setHeaderHidden(true);
    setColumnCount(1);
    setSelectionMode(QAbstractItemView::SingleSelection);
    // F2, the menu, or a click on the label of the group already chosen.
    setEditTriggers(QAbstractItemView::EditKeyPressed | QAbstractItemView::SelectedClicked);
    setItemDelegate(new CLabelDelegate(this));
    setDragEnabled(true);
    setAcceptDrops(true);
    // Qt's own indicator is off because SetDropHighlight colours the target instead.
    setDropIndicatorShown(false);
    // InternalMove would refuse a drag that comes from another control's tree; DragDrop takes it.
    setDragDropMode(QAbstractItemView::DragDrop);
    setDefaultDropAction(Qt::MoveAction);
}

CQTreeView::~CQTreeView() = default;

// ----- items -----------------------------------------------------------------------------------
CGroupTreeAccess::Item CQTreeView::InsertItem(Item parent, const CString& label, int index) {
    // The third argument is the number stored with the item, by which GetItemGroup finds the
    // group, not a position among the siblings.
    QTreeWidgetItem* item = AsItem(CTreeWidgetAccess::InsertItem(parent, label, index));
    item->setIcon(0, style()->standardIcon(QStyle::SP_DirIcon));
    item->setFlags(item->flags() | Qt::ItemIsEditable | Qt::ItemIsDragEnabled |
                   Qt::ItemIsDropEnabled);
    return item;
}

// ----- groups ---------------------------------------------------------------------------------
CGroup CQTreeView::GetItemGroup(QTreeWidgetItem* item) const {
    // A missing item and a number the table does not know both give an empty group, so callers
    // test IsValid. The result is a copy and outlives the item and the table entry.
    if (item == nullptr) return CGroup();
    const CGroup* group = m_table.Get(GetItemData(item));
    return group != nullptr ? *group : CGroup();
}

// Taking the first is enough, since the constructor allows only a single selection.
QTreeWidgetItem* CQTreeView::GetSelectedItem() const {
    const QList<QTreeWidgetItem*> selected = selectedItems();
    return selected.isEmpty() ? nullptr : selected.first();
}

CGroup CQTreeView::GetSelectedGroup() const {
    return GetItemGroup(GetSelectedItem());
}

// The work is done by the free function of the same name, which reaches the tree through its
// access interface; the qualified call keeps this method from calling itself.
QTreeWidgetItem* CQTreeView::InsertGroupItem(QTreeWidgetItem* parent, const CGroup& group) {
    return AsItem(organization::InsertGroupItem(*this, m_table, parent, group));
}

// Changes the label and the table entry together, since the label editor reads the name from the
// table. The item is pointed at the number that Add returns; the former entry is not removed here.
void CQTreeView::UpdateGroupItem(QTreeWidgetItem* item, const CGroup& group) {
    item->setText(0, ToQString(group.GROUP_Name));
    item->setData(0, kRoleIndex, m_table.Add(group));
}

// The callback holds the connection by reference, so it is good only during this call.
void CQTreeView::LoadChildGroups(CBPConnection& connection, QTreeWidgetItem* item) {
    organization::LoadChildGroups(*this, m_table, item,
                                  [&connection](const CGroup& group, CGroups* children) {
                                      group.GetChildGroups(connection, 0, children);
                                  });
}

QTreeWidgetItem* CQTreeView::FindGroupItem(const CString& name) const {
    return AsItem(organization::FindGroupItem(*this, m_table, name));
}

// Deleting an item takes its subtree along, so a remembered item is lost when the deleted one is
// itself or lies above it. The loops climb from the remembered item to the root: with C under B
// under A and C right-clicked, deleting A walks C, B, A, finds A and clears m_rightClicked.
void CQTreeView::DeleteItem(QTreeWidgetItem* item) {
    if (item == nullptr) return;
    for (QTreeWidgetItem* up = m_rightClicked; up != nullptr; up = up->parent())
        if (up == item) m_rightClicked = nullptr;
    for (QTreeWidgetItem* up = m_dropHighlight; up != nullptr; up = up->parent())
        if (up == item) m_dropHighlight = nullptr;
    delete item;
}

// The remembered pointers go first, then the items, then the table their numbers refer to. Signals
// are blocked meanwhile, so that no listener sees a selection change in a half-emptied tree.
void CQTreeView::ClearTree() {
    m_rightClicked = nullptr;
    m_dropHighlight = nullptr;
    {
        const QSignalBlocker quiet(this);
        clear();
    }
    m_table.RemoveAll();
}

void CQTreeView::ReloadTree(const CString& rootGroup) {
    if (rootGroup.IsEmpty()) return;
    // Has to be taken before ClearTree, and as a group instead of an item: the old items are
    // deleted, and only the name can find the selection again.
    const CGroup remembered = GetSelectedGroup();
    ClearTree();
    try {
        QTreeWidgetItem* root = nullptr;
        {
            // The inner block closes the connection before the selection is set below, whose
            // signals may start further work.
            CLoadConnection connection = ModuleConnection().Open();
            CGroup group;
            group.Open(*connection, rootGroup);
            if (group.IsValid()) {
                // Keeps listeners quiet while the tree is being built. It ends before
                // setCurrentItem, which is meant to be heard.
                const QSignalBlocker quiet(this);
                root = InsertGroupItem(nullptr, group);
                LoadChildGroups(*connection, root);
            }
        }
        if (root != nullptr) {
            ExpandWalk(*this, root);
            // A group that has left the tree since, or no former selection, makes the root the
            // current item.
            QTreeWidgetItem* select =
                remembered.IsValid() ? FindGroupItem(remembered.GROUP_Name) : nullptr;
            setCurrentItem(select != nullptr ? select : root);
        } else {
            // Reached when the server answered but gave no valid group of this name; a failed
            // connection goes to the handler below instead.
            ShowMessageBox(this, FormatOrgString(text::kRenamedOrDeleted, rootGroup),
                           LoadOrgString(text::kWarningCaption), MB_OK | MB_ICONQUESTION);
            m_frame->ClearGroupView();
        }
    } catch (const CBPException& e) {
        e.ReportError();
    }
    // Runs after success, a missing root and an error alike, since in each case the old selection
    // is gone.
    m_frame->UpdateToolbarButtons();
}

// Only opens the editor; the typed text comes later through labelEdited, once the editor has
// closed.
void CQTreeView::BeginRename(QTreeWidgetItem* item) {
    if (item == nullptr) return;
    setCurrentItem(item);
    editItem(item, 0);
}

// ----- context menu ---------------------------------------------------------------------------
void CQTreeView::contextMenuEvent(QContextMenuEvent* event) {
    // Null for a click beside the items; the choice of menu and each command depend on it.
    m_rightClicked = itemAt(event->pos());
    const std::vector<QMenu*> popups = OrganizationResources().LoadMenu(menu::kGroup, this);
    if (popups.size() < 2) return;
    // The first popup is for a group, the second for the empty area.
    QMenu* menu = popups[m_rightClicked != nullptr ? 0 : 1];
    for (QMenu* other : popups)
        if (other != menu) delete other;
    // Remove is enabled only for an item with a parent, so not for the root and not for the empty
    // area.
    for (QAction* action : menu->actions())
        if (zintab::ActionCommandId(action) == cmd::kMenuRemove)
            action->setEnabled(m_rightClicked != nullptr && m_rightClicked->parent() != nullptr);
    // popup returns at once, so the menu has to outlive this method; it is deleted when the next
    // one is about to show.
    delete m_contextMenu;
    m_contextMenu = menu;
    connect(menu, &QMenu::triggered, this,
            [this](QAction* a) { OnCommand(zintab::ActionCommandId(a)); });
    menu->popup(event->globalPos());
}

void CQTreeView::OnCommand(UINT id) {
    // The tree can change between opening the menu and choosing from it. DeleteItem and ClearTree
    // set the pointer to null, so deletions must go through them for the item to be either alive
    // or null here.
    QTreeWidgetItem* item = m_rightClicked;
    switch (id) {
        case cmd::kMenuNew:
            m_frame->NewSubGroup(item);
            break;
        case cmd::kMenuEdit:
            m_frame->EditGroup(item);
            break;
        case cmd::kMenuRemove:
            m_frame->RemoveGroup(item);
            break;
        case cmd::kMenuRename:
            m_frame->BeginRenameGroup(item);
            break;
        case cmd::kMenuRefresh:
            m_frame->ReloadTree();
            emit m_frame->GetControl()->refreshed();
            break;
        default:
            break;
    }
}

// ----- drag and drop --------------------------------------------------------------------------
Qt::DropAction CQTreeView::StartGroupDrag(QTreeWidgetItem* item) {
    // The root has no parent in the tree and cannot be dragged.
    if (item == nullptr || item->parent() == nullptr) return Qt::IgnoreAction;
    // The server name travels along so that the target can tell whether the group name means the
    // same group there.
    const std::vector<BYTE> image =
        BuildGroupPackage(ModuleConnection().Settings().server, GetItemText(item));
    auto* mime = new QMimeData;
    mime->setData(QString::fromLatin1(kGroupFormat),
                  QByteArray(reinterpret_cast<const char*>(image.data()),
                             static_cast<qsizetype>(image.size())));
    auto* drag = new QDrag(this);
    // The drag owns the data from here on.
    drag->setMimeData(mime);
    // Runs its own event loop until the button is released, so other events, reloads included, are
    // handled before it returns.
    const Qt::DropAction result = drag->exec(Qt::MoveAction, Qt::MoveAction);
    // On a move the target tree, which may be this one, has already inserted its own item for the
    // group, so the old one goes now. After a drop within this tree both stand side by side until
    // then.
    if (result == Qt::MoveAction) {
        // The item may have gone meanwhile (a reload during the drop): look for it again.
        for (QTreeWidgetItemIterator it(this); *it != nullptr; ++it)
            if (*it == item) {
                DeleteItem(item);
                break;
            }
    }
    return result;
}

// Replaces Qt's own drag, which would pack the item's data and remove the row by itself.
void CQTreeView::startDrag(Qt::DropActions) {
    StartGroupDrag(currentItem());
}

// The former item gets its plain background back first, so at most one item is coloured.
void CQTreeView::SetDropHighlight(QTreeWidgetItem* item) {
    if (m_dropHighlight == item) return;
    if (m_dropHighlight != nullptr) m_dropHighlight->setBackground(0, QBrush());
    m_dropHighlight = item;
    if (item != nullptr)
        item->setBackground(0, palette().brush(QPalette::Highlight).color().lighter(160));
}

Qt::DropAction CQTreeView::OnDragEnter(const QMimeData* mime, const QPoint& point,
                                       Qt::KeyboardModifiers keys) {
    // Emptied before the checks: a refused drag leaves the holder empty, and the later handlers
    // take that as nothing to drop.
    m_holder = CGroupDragData();
    m_scroller.Reset();
    const QByteArray bytes =
        mime != nullptr ? mime->data(QString::fromLatin1(kGroupFormat)) : QByteArray();
    // Read into a local first; m_holder is filled only after both the package and the server have
    // passed.
    CGroupDragData read;
    if (!ReadGroupPackage(reinterpret_cast<const BYTE*>(bytes.constData()),
                          static_cast<std::size_t>(bytes.size()), &read))
        return Qt::IgnoreAction;
    // The move is made by group name over this control's connection, and on another server the
    // same name would mean another group or none.
    if (!SameServer(read.server, ModuleConnection().Settings().server)) return Qt::IgnoreAction;
    m_holder = read;
    return OnDragOver(point, keys);
}

Qt::DropAction CQTreeView::OnDragOver(const QPoint& point, Qt::KeyboardModifiers keys) {
    if (m_holder.IsEmpty()) return Qt::IgnoreAction;
    QTreeWidgetItem* target = itemAt(point);
    if (!CanDropOn(*this, target, m_holder.group)) {
        SetDropHighlight(nullptr);
        return Qt::IgnoreAction;
    }
    SetDropHighlight(target);
    const int effect = HoverEffect(
        keys.testFlag(Qt::ControlModifier) || keys.testFlag(Qt::ShiftModifier), false, kEffectMove);
    return effect == kEffectMove ? Qt::MoveAction : Qt::IgnoreAction;
}

BOOL CQTreeView::OnDragScroll(const QPoint& point, Qt::KeyboardModifiers) {
    const QRect r = viewport()->rect();
    QTreeWidgetItem* item = itemAt(point);
    // Only a closed item with children has something to open while the pointer rests on it.
    const bool collapsed = item != nullptr && item->childCount() > 0 && !item->isExpanded();
    // QRect counts its last pixel in, CRect's right and bottom edges lie outside: for a viewport
    // 200 wide from 0, right() is 199 and the zone test gets 200.
    const int zone = DragScrollZone(CRect(r.left(), r.top(), r.right() + 1, r.bottom() + 1),
                                    CPoint(point.x(), point.y()), collapsed);
    // Colours the item under the pointer whether or not it may take the group; when nothing
    // scrolls, dragMoveEvent calls OnDragOver next, which corrects it.
    SetDropHighlight(item);
    // The scroller keeps its state between calls and measures in milliseconds of the steady clock,
    // which a change of the system time does not disturb.
    const CDragScroller::Step step = m_scroller.Advance(
        zone, item,
        static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                       m_clock->Steady().time_since_epoch())
                                       .count()));
    if (step.removeHighlight) SetDropHighlight(nullptr);
    switch (step.action) {
        case kZoneUp:
            verticalScrollBar()->triggerAction(QAbstractSlider::SliderSingleStepSub);
            break;
        case kZoneDown:
            verticalScrollBar()->triggerAction(QAbstractSlider::SliderSingleStepAdd);
            break;
        case kZoneLeft:
            horizontalScrollBar()->triggerAction(QAbstractSlider::SliderSingleStepSub);
            break;
        case kZoneRight:
            horizontalScrollBar()->triggerAction(QAbstractSlider::SliderSingleStepAdd);
            break;
        case kZoneExpand:
            if (item != nullptr) item->setExpanded(true);
            break;
        default:
            break;
    }
    return step.scrolling ? TRUE : FALSE;
}

BOOL CQTreeView::OnDrop(const QPoint& point) {
    SetDropHighlight(nullptr);
    QTreeWidgetItem* target = itemAt(point);
    // Checked again, because the tree may have changed since the last drag move.
    if (m_holder.IsEmpty() || !CanDropOn(*this, target, m_holder.group)) return FALSE;
    const CString parentName = GetItemText(target);
    // Built from the package alone, as the dragged item may belong to another control.
    CGroup moved(m_holder.group);
    try {
        CLoadConnection connection = ModuleConnection().Open();
        // The server moves the group before the tree is touched: if it refuses, no item is
        // inserted and the FALSE below keeps the source from deleting its own.
        moved.MoveTo(*connection, parentName);
        QTreeWidgetItem* item = nullptr;
        {
            const QSignalBlocker quiet(this);
            item = InsertGroupItem(target, moved);
            // The subtree is read from the server, not copied from the source's items, which this
            // tree may not have.
            LoadChildGroups(*connection, item);
        }
        setCurrentItem(target);
        target->setExpanded(true);
    } catch (const CBPException& e) {
        e.ReportError();
        return FALSE;
    }
    // Emptied after success, so a second OnDrop without a new entry does nothing. After an error
    // it stays filled until the next entry.
    m_holder = CGroupDragData();
    return TRUE;
}

void CQTreeView::dragEnterEvent(QDragEnterEvent* event) {
    // The holder always belongs to this drag: read at every entry, scroll zone or not.
    OnDragEnter(event->mimeData(), event->position().toPoint(), event->modifiers());
    // The answer of OnDragEnter for this one point is not used: Qt sends move events only after an
    // accepted entry, so refusing at an unsuitable item would shut out the whole tree.
    if (m_holder.IsEmpty()) {
        event->ignore();
        return;
    }
    OnDragScroll(event->position().toPoint(), event->modifiers());
    event->setDropAction(Qt::MoveAction);
    event->accept();
}

void CQTreeView::dragMoveEvent(QDragMoveEvent* event) {
    const QPoint point = event->position().toPoint();
    Qt::DropAction action = Qt::IgnoreAction;
    // While the tree scrolls or opens an item the drag stays accepted without a look at the
    // target; dropEvent makes that check before anything is moved.
    if (OnDragScroll(point, event->modifiers()))
        action = m_holder.IsEmpty() ? Qt::IgnoreAction : Qt::MoveAction;
    else
        action = OnDragOver(point, event->modifiers());
    if (action == Qt::MoveAction) {
        event->setDropAction(Qt::MoveAction);
        event->accept();
    } else {
        event->ignore();
    }
}

void CQTreeView::dragLeaveEvent(QDragLeaveEvent* event) {
    // Only the colour goes. The holder may stay, since the next entry empties it first.
    SetDropHighlight(nullptr);
    event->accept();
}

void CQTreeView::dropEvent(QDropEvent* event) {
    const QPoint point = event->position().toPoint();
    // The last move may have been accepted just for scrolling, so the target is tested again with
    // the keys held now. The action set here is what exec returns in StartGroupDrag: a move
    // deletes the source item, an ignored event keeps it.
    if (OnDragOver(point, event->modifiers()) == Qt::MoveAction && OnDrop(point)) {
        event->setDropAction(Qt::MoveAction);
        event->accept();
    } else {
        SetDropHighlight(nullptr);
        event->ignore();
    }
}

}  // namespace organization
