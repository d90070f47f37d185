/*
 * Implements a single-selection list whose rows can be edited in place, deleted and reordered. The
 * model holds each row's text and data, while the view lays one shared line edit, and optionally a
 * browse button, over the row being edited. Clicks and F2 ask OnBeginEditing and then call
 * BeginEditing; keys and focus changes in the editors pass through eventFilter to
 * OnEndEditMessage, which consults OnEndEditing and calls EndEditing. m_nEditingRow ties these
 * together: it is -1 when idle, and otherwise blocks dragging and a second edit. A row whose data
 * is kNewItemData is a placeholder that becomes an ordinary row once text is committed into it.
 */
#include "ui/EditListBox.h"

#include <QApplication>
#include <QDataStream>
#include <QKeyEvent>
#include <QMimeData>
#include <QMouseEvent>
#include <QPainter>

#include "ui/SmallControls.h"

namespace {

// Written by mimeData and required by canDropMimeData, so other kinds of dragged data are refused.
// The payload is just the row number.
const char* kRowMime = "application/x-tessaron-editlist-row";

// Draws the rows: highlighted selection, the new-item row as a dotted frame.
class EditListDelegate : public QStyledItemDelegate {
public:
    // The list is also the Qt parent, so it deletes the delegate and m_list stays valid for the
    // delegate's life.
    explicit EditListDelegate(CQEditListBox* list) : QStyledItemDelegate(list), m_list(list) {}
    void paint(QPainter* painter, const QStyleOptionViewItem& option,
               const QModelIndex& index) const override {
        const CEditListModel::Row* row = m_list->GetModel()->RowAt(index.row());
        if (row == nullptr) return;
        // The view uses one painter for many rows; without save and restore the pen set here would
        // leak into the next one.
        painter->save();
        const bool selected = option.state & QStyle::State_Selected;
        const bool editing = m_list->GetEditingRow() == index.row();
        painter->fillRect(option.rect,
                          option.palette.color(selected ? QPalette::Highlight : QPalette::Base));
        painter->setPen(
            option.palette.color(selected ? QPalette::HighlightedText : QPalette::Text));
        // The text is left out during an edit because the editor covers only part of the row, and
        // the old text could show beside it.
        if (!editing)
            painter->drawText(option.rect.adjusted(8, 0, 0, 0),
                              Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine, row->text);
        if (row->data == CEditListModel::kNewItemData && !editing) {
            QPen pen(option.palette.color(QPalette::Text));
            pen.setStyle(Qt::DotLine);
            painter->setPen(pen);
            painter->drawRect(QRect(QPoint(option.rect.left() + 8, option.rect.top() + 2),
                                    QPoint(option.rect.left() + 158, option.rect.bottom() - 1)));
        }
        painter->restore();
    }

private:
    CQEditListBox* m_list;
};

}  // namespace

CEditListModel::CEditListModel(CQEditListBox* list) : QAbstractListModel(list), m_list(list) {}

int CEditListModel::rowCount(const QModelIndex& parent) const {
    // A flat list has children only under the invalid root index; a count for a valid parent would
    // make it look like a tree.
    return parent.isValid() ? 0 : static_cast<int>(m_rows.size());
}

QVariant CEditListModel::data(const QModelIndex& index, int role) const {
    const Row* row = RowAt(index.row());
    if (row == nullptr) return {};
    if (role == Qt::DisplayRole) return row->text;
    if (role == Qt::UserRole) return static_cast<uint>(row->data);
    return {};
}

Qt::ItemFlags CEditListModel::flags(const QModelIndex& index) const {
    // The invalid index stands for the space between and below rows. Only there is a drop
    // accepted, so a dragged row lands between others and not on one.
    if (!index.isValid()) return m_list->IsDragAllowed() ? Qt::ItemIsDropEnabled : Qt::NoItemFlags;
    Qt::ItemFlags f = Qt::ItemIsEnabled | Qt::ItemIsSelectable;
    // No row can be dragged during an edit, since moving rows would leave m_nEditingRow pointing
    // at a different one.
    if (m_list->IsDragAllowed() && m_list->GetEditingRow() < 0) f |= Qt::ItemIsDragEnabled;
    return f;
}

QStringList CEditListModel::mimeTypes() const {
    return {QString::fromLatin1(kRowMime)};
}

QMimeData* CEditListModel::mimeData(const QModelIndexList& indexes) const {
    if (indexes.isEmpty()) return nullptr;
    auto* mime = new QMimeData;
    QByteArray bytes;
    QDataStream out(&bytes, QIODevice::WriteOnly);
    // The view allows one selected row, so the first index is the whole selection.
    out << static_cast<qint32>(indexes.first().row());
    mime->setData(QString::fromLatin1(kRowMime), bytes);
    return mime;
}

bool CEditListModel::canDropMimeData(const QMimeData* data, Qt::DropAction action, int, int,
                                     const QModelIndex&) const {
    return data != nullptr && action == Qt::MoveAction &&
           data->hasFormat(QString::fromLatin1(kRowMime)) && m_list->IsDragAllowed() &&
           m_list->GetEditingRow() < 0;
}

bool CEditListModel::dropMimeData(const QMimeData* data, Qt::DropAction action, int row, int column,
                                  const QModelIndex& parent) {
    if (!canDropMimeData(data, action, row, column, parent)) return false;
    QByteArray bytes = data->data(QString::fromLatin1(kRowMime));
    QDataStream in(&bytes, QIODevice::ReadOnly);
    // A payload too short to hold a number is caught by the status check, and a number outside the
    // list is refused by Move.
    qint32 from = -1;
    in >> from;
    if (in.status() != QDataStream::Ok) return false;
    // A drop between rows gives the position itself, a drop on a row means before that row, and a
    // drop on empty space means the end.
    const int before = row >= 0 ? row : (parent.isValid() ? parent.row() : rowCount());
    Move(from, before);
    // Not "handled" for the view: the row has moved already, and a handled move would make the
    // dragging view remove the source row as well.
    return false;
}

int CEditListModel::Insert(int at, const QString& text, DWORD data) {
    // An out-of-range position is pulled to the nearest end, so callers must use the returned row
    // and not the one they asked for.
    at = std::clamp(at, 0, rowCount());
    // The begin and end calls must enclose the change to m_rows: views adjust their selection and
    // stored indexes from them.
    beginInsertRows(QModelIndex(), at, at);
    m_rows.insert(m_rows.begin() + at, Row{text, data});
    endInsertRows();
    return at;
}

bool CEditListModel::Remove(int row) {
    if (RowAt(row) == nullptr) return false;
    beginRemoveRows(QModelIndex(), row, row);
    m_rows.erase(m_rows.begin() + row);
    endRemoveRows();
    return true;
}

void CEditListModel::Clear() {
    beginResetModel();
    m_rows.clear();
    endResetModel();
}

// Bounds check shared by the other methods: null means no such row. The pointer leads into m_rows,
// so do not keep it across an insert, removal or move.
const CEditListModel::Row* CEditListModel::RowAt(int row) const {
    return row >= 0 && row < rowCount() ? &m_rows[static_cast<std::size_t>(row)] : nullptr;
}

// Replaces text and data together; a caller that wants to keep the data must pass it back in, as
// SetItemText does.
void CEditListModel::Set(int row, const QString& text, DWORD data) {
    if (RowAt(row) == nullptr) return;
    m_rows[static_cast<std::size_t>(row)] = Row{text, data};
    emit dataChanged(index(row, 0), index(row, 0));
}

// Exchanges contents without a row move, so the selection stays at its old position and the caller
// has to move it. The single dataChanged range also covers the rows between the two.
void CEditListModel::Swap(int a, int b) {
    if (a == b || RowAt(a) == nullptr || RowAt(b) == nullptr) return;
    std::swap(m_rows[static_cast<std::size_t>(a)], m_rows[static_cast<std::size_t>(b)]);
    emit dataChanged(index(std::min(a, b), 0), index(std::max(a, b), 0));
}

// Qt's generic entry point for moving rows. It applies the same drag and edit conditions as a
// drop, and accepts one row at a time.
bool CEditListModel::moveRows(const QModelIndex& sourceParent, int sourceRow, int count,
                              const QModelIndex& destinationParent, int destinationChild) {
    if (sourceParent.isValid() || destinationParent.isValid() || count != 1) return false;
    if (!m_list->IsDragAllowed() || m_list->GetEditingRow() >= 0) return false;
    return Move(sourceRow, destinationChild);
}

// `before` counts positions with the row still in place, from 0 to rowCount(). In A B C D, Move(0,
// 3) gives B C A D. Returns false when nothing moves.
bool CEditListModel::Move(int row, int before) {
    const int last = rowCount() - 1;
    // The new-item row must stay last: it cannot be moved itself, and a target behind it is pulled
    // in front of it. With A, B and the new-item row, Move(0, 3) becomes Move(0, 2) and gives B,
    // A, new-item.
    const bool newItemLast = last >= 0 && m_rows.back().data == kNewItemData;
    if (newItemLast && (row == last || before > last)) {
        if (row == last) return false;
        before = last;
    }
    // Positions row and row + 1 both mean where the row already is; beginMoveRows would reject
    // them as well.
    if (RowAt(row) == nullptr || before < 0 || before > rowCount() || before == row ||
        before == row + 1)
        return false;
    if (!beginMoveRows(QModelIndex(), row, row, QModelIndex(), before)) return false;
    Row moved = m_rows[static_cast<std::size_t>(row)];
    m_rows.erase(m_rows.begin() + row);
    // Erasing the row shifts everything behind it up by one, so a target further down is reduced
    // by one: moving row 0 before 3 inserts at 2.
    m_rows.insert(m_rows.begin() + (before > row ? before - 1 : before), moved);
    endMoveRows();
    return true;
}

CQEditListBox::CQEditListBox(QWidget* parent, bool withNewItemRow)
    : QListView(parent), m_model(new CEditListModel(this)) {
    setModel(m_model);
    setItemDelegate(new EditListDelegate(this));
    setSelectionMode(QAbstractItemView::SingleSelection);
    // Qt's own item editors stay off because this class opens its shared editor itself.
    setEditTriggers(QAbstractItemView::NoEditTriggers);
    setDragDropMode(QAbstractItemView::InternalMove);
    setDefaultDropAction(Qt::MoveAction);
    setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    if (withNewItemRow) ZAddANItem();
}

CQEditListBox::~CQEditListBox() = default;

void CQEditListBox::AllowDrag(BOOL allow) {
    m_bAllowDrag = allow ? TRUE : FALSE;
    // This lets the view start drags, while the model reads m_bAllowDrag through IsDragAllowed for
    // its flags and drops. Both must agree.
    setDragEnabled(m_bAllowDrag);
}

// Existing editors are replaced at once; before the first edit the style is only stored, as the
// editors are not created until BeginEditing needs them.
void CQEditListBox::SetEditStyle(DWORD style) {
    if (style == m_dwEditStyle) return;
    m_dwEditStyle = style;
    if (m_pEdit != nullptr) {
        delete m_pEdit;
        delete m_pButton;
        m_pEdit = nullptr;
        m_pButton = nullptr;
        CreateEdit();
    }
}

// Both editors are created together, so code that finds m_pEdit set may use m_pButton as well.
// They are children of the viewport, which lets row rectangles serve as their geometry without
// conversion.
void CQEditListBox::CreateEdit() {
    m_pEdit = new QLineEdit(viewport());
    m_pEdit->setObjectName("1");
    m_pEdit->setFont(font());
    m_pEdit->setTextMargins(2, 0, 0, 0);
    m_pEdit->hide();
    m_pEdit->installEventFilter(this);
    m_pButton = new QPushButton(
        ToQString(LoadLocalizedString(IDS_ZINTAB_BROWSE, &zintab::ZintabResources())), viewport());
    m_pButton->setObjectName("2");
    m_pButton->hide();
    m_pButton->installEventFilter(this);
    // Set on press, before the click is handled, so that eventFilter ignores the button losing
    // focus to whatever OnBrowseButton opens. Otherwise that would end the edit.
    connect(m_pButton, &QPushButton::pressed, this, [this] { m_bClicking = true; });
    connect(m_pButton, &QPushButton::clicked, this, [this] {
        OnEndEditMessage(2, 2, nullptr);
        m_bClicking = false;
    });
}

void CQEditListBox::ZAddANItem() {
    m_model->Insert(m_model->rowCount(), QString(), CEditListModel::kNewItemData);
}

bool CQEditListBox::IsNewItemRow(int row) const {
    const CEditListModel::Row* r = m_model->RowAt(row);
    return r != nullptr && r->data == CEditListModel::kNewItemData;
}

// New rows go in front of a trailing new-item row: with two ordinary rows and that one, the text
// lands at index 2 and the placeholder moves to 3.
int CQEditListBox::AddString(const CString& text) {
    const int count = GetCount();
    const int at = count > 0 && IsNewItemRow(count - 1) ? count - 1 : count;
    return m_model->Insert(at, ToQString(text), 0);
}

void CQEditListBox::SetItem(int row, const CString& text, DWORD itemData) {
    m_model->Set(row, ToQString(text), itemData);
}

void CQEditListBox::SetItemText(int row, const CString& text) {
    SetItem(row, text, GetItemData(row));
}

void CQEditListBox::SwapItems(int a, int b) {
    m_model->Swap(a, b);
}

int CQEditListBox::MoveItemUp(int row) {
    if (row >= 1 && row < GetCount()) {
        // Swap leaves the selection in place, so it is set again to follow the moved content. The
        // first row and invalid rows are left alone.
        SwapItems(row, row - 1);
        SetCurSel(row - 1);
    }
    return row;
}

int CQEditListBox::MoveItemDown(int row) {
    if (row >= 0 && row < GetCount() - 1) {
        SwapItems(row, row + 1);
        SetCurSel(row + 1);
    }
    return row;
}

CString CQEditListBox::GetText(int row) const {
    const CEditListModel::Row* r = m_model->RowAt(row);
    return r != nullptr ? FromQString(r->text) : CString();
}

// Gives 0 for a missing row, which is also the data AddString stores, so 0 alone does not tell
// whether the row exists.
DWORD CQEditListBox::GetItemData(int row) const {
    const CEditListModel::Row* r = m_model->RowAt(row);
    return r != nullptr ? r->data : 0;
}

int CQEditListBox::GetCurSel() const {
    const QModelIndexList rows = selectionModel()->selectedIndexes();
    return rows.isEmpty() ? -1 : rows.first().row();
}

void CQEditListBox::SetCurSel(int row) {
    // An invalid row, such as -1, clears the selection.
    if (m_model->RowAt(row) == nullptr) {
        clearSelection();
        return;
    }
    setCurrentIndex(m_model->index(row, 0));
}

CString CQEditListBox::GetEditText() const {
    return m_pEdit != nullptr ? FromQString(m_pEdit->text()) : CString();
}

// Works only while the editor is on screen. The new text is selected and focused, so typing
// replaces it.
void CQEditListBox::SetEditText(const CString& text) const {
    if (m_pEdit == nullptr || !m_pEdit->isVisible()) return;
    m_pEdit->setText(ToQString(text));
    m_pEdit->selectAll();
    m_pEdit->setFocus();
}

// Opens the editor on a row: -1 means the current one, and a row past the end appends an empty one
// to edit. It does nothing while another edit runs. OnBeginEditing is not asked here; the input
// handlers ask it before calling.
void CQEditListBox::BeginEditing(int row) {
    if (!m_bAllowEditing || m_nEditingRow != -1) return;
    if (m_pEdit == nullptr) CreateEdit();
    if (row == -1) row = m_nCurrentRow;
    if (row < 0) return;
    m_bEditAddedRow = row >= GetCount();
    // The row is reassigned because AddString may insert before a trailing new-item row, so the
    // real index can differ from the one requested.
    if (m_bEditAddedRow) row = AddString(CString());
    m_nEditingRow = row;
    m_nCurrentRow = row;
    SetCurSel(row);
    const QRect r = RowRect(row);
    const bool browse = (m_dwEditStyle & kBrowseStyle) != 0;
    // The editor reaches 2 pixels above and below the row. For a row spanning x 0 to 199 it covers
    // 5 to 194, or with the browse button 5 to 169, leaving 170 to 194 for the button.
    m_rectEdit = QRect(QPoint(r.left() + 5, r.top() - 2),
                       QPoint(r.right() - (browse ? 30 : 5), r.bottom() + 2));
    m_pEdit->setText(ToQString(GetText(row)));
    m_pEdit->setGeometry(m_rectEdit);
    m_pEdit->show();
    m_pEdit->selectAll();
    m_pEdit->setFocus();
    if (browse) {
        m_rectButton = QRect(QPoint(m_rectEdit.right() + 1, r.top() - 2),
                             QPoint(r.right() - 5, r.bottom() + 2));
        m_pButton->setGeometry(m_rectButton);
        m_pButton->show();
    }
    viewport()->update();
}

// Closes the editors and stores or drops the text. The row comes from m_nEditingRow, not from the
// argument, and a call with no edit running does nothing.
void CQEditListBox::EndEditing(int, BOOL cancel) {
    const int row = m_nEditingRow;
    if (row < 0) return;
    m_nEditingRow = -1;  // first: hiding the editors moves the focus, which must not end it again
    const CString text = GetEditText();
    m_pEdit->hide();
    m_pButton->hide();
    setFocus();
    if (!cancel) {
        if (text.IsEmpty()) {
            // A committed empty text deletes an ordinary row; the new-item row stays as it was.
            if (!IsNewItemRow(row)) m_model->Remove(row);
        } else {
            // Must be read before SetItem overwrites the data, since the data is what marks the
            // row as new-item.
            const bool wasNew = IsNewItemRow(row);
            SetItem(row, text, wasNew ? 0 : GetItemData(row));
            SetCurSel(row);
            // The placeholder has just become an ordinary row with data 0, so a fresh one is
            // appended for the next entry.
            if (wasNew) ZAddANItem();
        }
    } else if (m_bEditAddedRow) {
        // The empty row exists only for this edit: a cancel leaves the list as it was.
        m_model->Remove(row);
    }
    viewport()->update();
}

// Single place where an edit's events are decided. Code 1 is a closing key (27 cancels, others
// commit), 2 the browse button and 3 a loss of focus. FALSE means the edit goes on.
BOOL CQEditListBox::OnEndEditMessage(int code, int parameter, QWidget* newFocus) {
    switch (code) {
        case 1:
            if (parameter == 27) {
                // On Escape the hook is only told: its answer is not used and the edit is
                // cancelled either way.
                OnEndEditing(m_nEditingRow, TRUE);
                EndEditing(m_nEditingRow, TRUE);
            } else {
                const BOOL agreed = OnEndEditing(m_nEditingRow, FALSE);
                // A refusal by OnEndEditing does not keep the editor open; it turns the commit
                // into a cancel and the old text stays.
                EndEditing(m_nEditingRow, agreed ? FALSE : TRUE);
            }
            return TRUE;
        case 2:
            OnBrowseButton(m_nEditingRow);
            if (m_pEdit != nullptr) m_pEdit->setFocus();
            return FALSE;
        case 3:
            // Focus passing between the line edit and its button is still the same edit. Focus
            // going anywhere else commits, just as Enter does.
            if (newFocus != nullptr && (newFocus == m_pEdit || newFocus == m_pButton)) return FALSE;
            return OnEndEditMessage(1, 13, nullptr);
        default:
            return TRUE;
    }
}

bool CQEditListBox::eventFilter(QObject* watched, QEvent* event) {
    const bool editor = watched == m_pEdit || watched == m_pButton;
    // Without a running edit the events pass through, so the focus loss caused by hiding the
    // editors in EndEditing has no effect.
    if (editor && m_nEditingRow >= 0) {
        if (event->type() == QEvent::KeyPress) {
            const int key = static_cast<QKeyEvent*>(event)->key();
            if (key == Qt::Key_Escape) {
                OnEndEditMessage(1, 27, nullptr);
                // Returning true swallows the key; passed on, Escape could also close a dialog
                // that holds the list.
                return true;
            }
            // Only the line edit treats Enter as a commit; on the browse button the key is left to
            // the button.
            if (watched == m_pEdit && (key == Qt::Key_Return || key == Qt::Key_Enter)) {
                OnEndEditMessage(1, 13, nullptr);
                return true;
            }
        } else if (event->type() == QEvent::FocusOut && !(watched == m_pButton && m_bClicking)) {
            OnEndEditMessage(3, 0, QApplication::focusWidget());
        }
    }
    return QListView::eventFilter(watched, event);
}

// Takes viewport coordinates, as the mouse events deliver them, and gives -1 below the last row.
int CQEditListBox::RowAt(const QPoint& p) const {
    const QModelIndex index = indexAt(p);
    return index.isValid() ? index.row() : -1;
}

void CQEditListBox::keyPressEvent(QKeyEvent* event) {
    const bool alt = event->modifiers() & Qt::AltModifier;
    if (alt) {
        // With dragging allowed, Alt and an arrow key reorder the selected row. The key is
        // consumed even when nothing is selected, so it never moves the selection instead.
        if (m_bAllowDrag) {
            const int sel = GetCurSel();
            if (event->key() == Qt::Key_Left || event->key() == Qt::Key_Up) {
                if (sel >= 0) MoveItemUp(sel);
                return;
            }
            if (event->key() == Qt::Key_Right || event->key() == Qt::Key_Down) {
                if (sel >= 0) MoveItemDown(sel);
                return;
            }
        }
        QListView::keyPressEvent(event);
        return;
    }
    // The base class goes first so that arrow keys have already moved the current index when it is
    // copied to m_nCurrentRow.
    QListView::keyPressEvent(event);
    if (currentIndex().isValid()) m_nCurrentRow = currentIndex().row();
    if (event->key() == Qt::Key_F2) {
        if (m_nCurrentRow >= 0 && m_bAllowEditing && OnBeginEditing(m_nCurrentRow))
            BeginEditing(m_nCurrentRow);
    } else if (event->key() == Qt::Key_Delete) {
        const int row = m_nCurrentRow;
        // The new-item row is not a row of the list's content: Delete leaves it alone.
        if (row >= 0 && !IsNewItemRow(row) && m_model->Remove(row)) {
            // Removing a row makes the view choose another current one, or none when the list is
            // empty, so the stored row is read again. OnDeleteItem then gets the index the row had
            // before it was removed.
            m_nCurrentRow = currentIndex().isValid() ? currentIndex().row() : -1;
            OnDeleteItem(row);
        }
    }
}

void CQEditListBox::mousePressEvent(QMouseEvent* event) {
    const int row = RowAt(event->position().toPoint());
    // Compared before m_nCurrentRow is updated below: only a press on the row that was already
    // current counts as a second click, so the first click merely selects.
    m_bSecondClick = m_nEditingRow == -1 && row >= 0 && row == m_nCurrentRow ? TRUE : FALSE;
    if (row >= 0) m_nCurrentRow = row;
    QListView::mousePressEvent(event);
}

void CQEditListBox::mouseReleaseEvent(QMouseEvent* event) {
    QListView::mouseReleaseEvent(event);
    if (m_bAllowEditing && m_bSecondClick) {
        // Cleared before the hook runs, so one press can start at most one edit.
        m_bSecondClick = FALSE;
        const int row = RowAt(event->position().toPoint());
        if (row >= 0 && OnBeginEditing(row)) BeginEditing(row);
    }
}

void CQEditListBox::mouseDoubleClickEvent(QMouseEvent* event) {
    QListView::mouseDoubleClickEvent(event);
    const int row = RowAt(event->position().toPoint());
    // The second click of a double click may find an edit already started; checking m_nEditingRow
    // keeps OnBeginEditing from being asked again.
    if (row >= 0 && m_bAllowEditing && m_nEditingRow == -1 && OnBeginEditing(row))
        BeginEditing(row);
}

void CQEditListBox::scrollContentsBy(int dx, int dy) {
    // The editors sit at fixed viewport positions, so the edit is committed before the rows move
    // away beneath them.
    if (m_nEditingRow >= 0) EndEditing(m_nEditingRow, FALSE);
    QListView::scrollContentsBy(dx, dy);
}

void CQEditListBox::startDrag(Qt::DropActions actions) {
    // Repeats the model's conditions at the moment a drag would start, so none begins while
    // dragging is off or a row is being edited.
    if (!m_bAllowDrag || m_nEditingRow >= 0) return;
    QListView::startDrag(actions);
}
