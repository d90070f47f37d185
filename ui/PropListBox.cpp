/*
 * Shows named values as rows in a list view and lets the selected row be edited in place. Property
 * items are copied into the list, and the model's rows point at those copies, which the delegate
 * reads when painting. A mouse press is tested against the selected row before the base view moves
 * the selection, so it arms the button or opens the editor there only if the row was already
 * selected; releasing an armed button opens the choices. Enter, focus loss, scrolling and a picked
 * choice lead to OnPropertyChange, which validates, stores and repaints, while Escape drops the
 * typed text.
 */
#include "ui/PropListBox.h"

#include <QApplication>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QScrollBar>
#include <QStyle>
#include <QStyleOption>

#include "ui/core/ListRules.h"

BOOL CPropertyItem::IsSwitchItem() const {
    return zintab::IsSwitchList(m_strList) ? TRUE : FALSE;
}

// Deep copy: each item is cloned, so the two collections never share one. The clones are built in
// a local vector and moved in last, so a failed allocation leaves the old content intact. Pointers
// taken from ElementAt before the assignment dangle afterwards.
CPropertyItems& CPropertyItems::operator=(const CPropertyItems& other) {
    if (this == &other) return *this;
    std::vector<std::unique_ptr<CPropertyItem>> copy;
    for (const auto& item : other.m_items) copy.push_back(std::make_unique<CPropertyItem>(*item));
    m_items = std::move(copy);
    return *this;
}

// Stores a copy and returns its index, so later changes to the caller's item are not seen here.
int CPropertyItems::Add(const CPropertyItem& item) {
    m_items.push_back(std::make_unique<CPropertyItem>(item));
    return GetCount() - 1;
}

int CPropListModel::rowCount(const QModelIndex& parent) const {
    // A list has no children, so a valid parent yields 0, as Qt requires of a flat model.
    return parent.isValid() ? 0 : static_cast<int>(m_rows.size());
}

// Supplies just the name or the row's own text, and only for the display role. The value column is
// not a model column: the delegate reads it from the item itself.
QVariant CPropListModel::data(const QModelIndex& index, int role) const {
    const Row* row = RowAt(index.row());
    if (row == nullptr || role != Qt::DisplayRole) return {};
    return ToQString(row->item != nullptr ? row->item->m_strName : row->text);
}

int CPropListModel::Add(Row row) {
    // The count before the insertion is the new row's index. The view must hear of it through
    // beginInsertRows before m_rows changes.
    const int at = rowCount();
    beginInsertRows(QModelIndex(), at, at);
    m_rows.push_back(std::move(row));
    endInsertRows();
    return at;
}

// A reset makes the view drop its current index and selection, so GetCurSel gives -1 afterwards.
void CPropListModel::Clear() {
    beginResetModel();
    m_rows.clear();
    endResetModel();
}

// Returns null for a row outside the list, including the -1 that stands for no selection. The
// pointer goes stale at the next Add or Clear, because the vector may move its elements.
const CPropListModel::Row* CPropListModel::RowAt(int row) const {
    return row >= 0 && row < rowCount() ? &m_rows[static_cast<std::size_t>(row)] : nullptr;
}

// Tells the view that the row's item was altered in place, which makes it repaint the row. The
// model cannot notice this itself, as the value is written through the item pointer.
void CPropListModel::Changed(int row) {
    const QModelIndex i = index(row, 0);
    emit dataChanged(i, i);
}

CPropListDelegate::CPropListDelegate(CQPropListBox* list)
    : QStyledItemDelegate(list), m_list(list) {}

QSize CPropListDelegate::sizeHint(const QStyleOptionViewItem&, const QModelIndex&) const {
    return QSize(m_list->viewport()->width(), m_list->GetItemHeight());
}

// Draws both cells of a row from its item, not from the model's roles. The rectangles come from
// GetColumnRect, which the mouse code uses too, so what is drawn and what can be clicked stay in
// step.
void CPropListDelegate::paint(QPainter* painter, const QStyleOptionViewItem& option,
                              const QModelIndex& index) const {
    const CPropListModel::Row* row = m_list->m_model->RowAt(index.row());
    if (row == nullptr) return;
    painter->save();
    const bool selected = m_list->GetCurSel() == index.row();
    // Focused when the list or one of its editors has the focus.
    QWidget* focus = QApplication::focusWidget();
    const bool focused = focus == m_list || (focus != nullptr && m_list->isAncestorOf(focus));
    const int type = row->item != nullptr ? row->item->m_nType : 0;
    // The selected flag is passed as withButton, so only the selected row gives up part of its
    // value cell to a button.
    const QRect name = m_list->GetColumnRect(1, option.rect, type, selected);
    const QRect value = m_list->GetColumnRect(2, option.rect, type, selected);
    const QRect button = m_list->GetColumnRect(3, option.rect, type, selected);
    const QPalette& pal = m_list->palette();
    // A row without an item is one band across both columns, so the whole row is filled instead of
    // the name cell. A selected row is grey rather than highlighted while the focus is elsewhere.
    painter->fillRect(row->item != nullptr ? name : option.rect,
                      selected
                          ? (focused ? pal.color(QPalette::Highlight) : pal.color(QPalette::Button))
                          : QColor(Qt::white));
    if (row->item != nullptr) painter->fillRect(value, Qt::white);
    painter->setPen(pal.color(QPalette::Button));
    painter->drawLine(name.bottomLeft(), name.bottomRight());
    // Cells end one pixel above the row's bottom, so name.top() - 1 lies in the gap left by the
    // row above. Starting there keeps the divider between name and value unbroken from row to row.
    painter->drawLine(name.bottomRight(), QPoint(name.right(), name.top() - 1));
    if (row->item != nullptr) painter->drawLine(value.bottomLeft(), value.bottomRight());
    const int m = m_list->m_nMargin;
    painter->setPen(selected && focused ? QColor(Qt::white) : QColor(Qt::black));
    const QRect nameText = row->item != nullptr ? name : option.rect;
    painter->drawText(nameText.adjusted(m, 0, -m, 0),
                      Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine,
                      ToQString(row->item != nullptr ? row->item->m_strName : row->text));
    if (row->item != nullptr) {
        painter->setPen(Qt::black);
        painter->drawText(value.adjusted(m, 0, -m, 0),
                          Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine,
                          ToQString(row->item->m_strValue));
    }
    if (!button.isEmpty()) {
        QStyleOptionButton b;
        b.rect = button;
        b.state = QStyle::State_Enabled |
                  (m_list->m_bButtonPressed ? QStyle::State_Sunken : QStyle::State_Raised);
        m_list->style()->drawControl(QStyle::CE_PushButtonBevel, &b, painter, m_list);
        // Button type 1 gets three dots, any other the down arrow. With the default height of 15
        // the button is 16 pixels square and the face 12; the dots start 2, 5 and 8 pixels from
        // the face's left edge and are 2 wide, which centres them.
        if (m_list->GetButtonType(type) == 1) {
            const QRect face = button.adjusted(2, 2, -2, -2);
            painter->fillRect(face, pal.color(QPalette::Button));
            for (int d = 0; d < 3; ++d)
                painter->fillRect(face.left() + 1 + 3 * d + 1, face.bottom() - 3, 2, 2, Qt::black);
        } else {
            QStyleOption arrow;
            arrow.rect = button.adjusted(3, 3, -3, -3);
            arrow.palette = pal;
            arrow.state = QStyle::State_Enabled;
            m_list->style()->drawPrimitive(QStyle::PE_IndicatorArrowDown, &arrow, painter, m_list);
        }
    }
    painter->restore();
}

// The editor and the drop-down start as children of the viewport, so row rectangles serve directly
// as editor geometry. The editor stays there; the drop-down moves to the window when it is first
// opened.
CQPropListBox::CQPropListBox(QWidget* parent)
    : QListView(parent),
      m_drop(new QListWidget(viewport())),
      m_edit(new QLineEdit(viewport())),
      m_model(new CPropListModel(this)) {
    setModel(m_model);
    setItemDelegate(new CPropListDelegate(this));
    setSelectionMode(QAbstractItemView::SingleSelection);
    setUniformItemSizes(true);
    // Without tracking, moves arrive only while a button is held, and the cursor could not change
    // over the value cell.
    setMouseTracking(true);
    setEditTriggers(QAbstractItemView::NoEditTriggers);
    m_edit->hide();
    m_edit->setFrame(false);
    m_edit->setTextMargins(0, 0, 0, 0);
    m_edit->setObjectName("713");
    m_edit->installEventFilter(this);
    m_drop->hide();
    m_drop->setObjectName("712");
    // Lets the highlighted choice follow the pointer with no button held; the filter on the
    // drop-down's viewport depends on these moves.
    m_drop->setMouseTracking(true);
    m_dropViewport = m_drop->viewport();
    m_dropViewport->installEventFilter(this);
    connect(m_drop, &QListWidget::itemClicked, this, &CQPropListBox::OnSelchangeLstBox);
    // Must come after setModel, which installs the selection model used here. The whole viewport
    // is repainted because the old row loses its button and the new one gains it.
    connect(selectionModel(), &QItemSelectionModel::currentRowChanged, this,
            [this] { viewport()->update(); });
}

CQPropListBox::~CQPropListBox() {
    // The open list may lie over the window (DisplayListBox): it goes with the list.
    if (m_drop != nullptr && m_drop->parentWidget() != viewport()) {
        // The filter goes first, so that events sent while the drop-down is torn down no longer
        // reach this half-destroyed list. If the window has already deleted the drop-down, m_drop
        // is null and the block is skipped.
        m_dropViewport->removeEventFilter(this);
        delete m_drop.data();
    }
}

// Replaces all rows, text rows included, with copies of the given items. The name column is
// measured once at the end; rows added later do not widen it until RecalcLayout is called.
void CQPropListBox::SetProperties(CPropertyItems& items) {
    DeleteAllItems();
    for (int i = 0; i < items.GetCount(); ++i) AddPropItem(*items.ElementAt(i));
    RecalcLayout();
}

// Returns the row in the model, which differs from the index in m_items once text rows are mixed
// in: after one AddItem, the first property is item 0 but row 1.
int CQPropListBox::AddPropItem(CPropertyItem& item) {
    const int index = m_items.Add(item);
    return m_model->Add({CString(), m_items.ElementAt(index)});
}

int CQPropListBox::AddItem(const CString& text) {
    return m_model->Add({text, nullptr});
}

// The model is cleared before the items, because its rows hold plain pointers into m_items and
// would otherwise dangle. Pointers from GetItem are invalid after this call.
void CQPropListBox::DeleteAllItems() {
    m_edit->hide();
    m_drop->hide();
    m_model->Clear();
    m_items.RemoveAll();
}

// Compares names without regard to case and returns the first match, passing over text rows. An
// unknown name gives an empty string, just like a property whose value is empty.
CString CQPropListBox::GetPropValue(const CString& name) const {
    for (int r = 0; r < GetCount(); ++r) {
        const CPropertyItem* item = GetItem(r);
        if (item != nullptr && item->m_strName.CompareNoCase(name) == 0) return item->m_strValue;
    }
    return CString();
}

// Fits the name column to the widest name or row text in the current font. With the default margin
// of 2, a widest text of 40 pixels gives a column of 44. Column 0 keeps width 0, so names start at
// the row's left edge.
void CQPropListBox::RecalcLayout() {
    m_nWidths[0] = m_nWidths[1] = m_nWidths[2] = 0;
    const QFontMetrics metrics(font());
    for (int r = 0; r < GetCount(); ++r) {
        const CPropListModel::Row* row = m_model->RowAt(r);
        const CString& name = row->item != nullptr ? row->item->m_strName : row->text;
        m_nWidths[1] = std::max(m_nWidths[1],
                                NameWidthToColumnWidth(metrics.horizontalAdvance(ToQString(name))));
    }
}

// Both conditions are needed: clearSelection leaves the current index in place, so after
// SetCurSel(-1) the current index is still valid although nothing is selected.
int CQPropListBox::GetCurSel() const {
    const QModelIndex current = currentIndex();
    return current.isValid() && selectionModel()->isSelected(current) ? current.row() : -1;
}

void CQPropListBox::SetCurSel(int row) {
    if (row < 0 || row >= GetCount()) {
        clearSelection();
        return;
    }
    setCurrentIndex(m_model->index(row, 0));
}

CPropertyItem* CQPropListBox::GetItem(int row) const {
    const CPropListModel::Row* r = m_model->RowAt(row);
    return r != nullptr ? r->item : nullptr;
}

int CQPropListBox::GetButtonType(int type) const {
    return zintab::ButtonTypeOf(type);
}

// Splits a row into column 0, name (1), value (2) and button (3). For a row spanning x 0 to 299
// with height 15 and a name width of 50, a button takes x 284 to 299 and the value 50 to 283;
// without one the value reaches 299. The -1 terms are there because QRect's corner points are
// inclusive.
QRect CQPropListBox::GetColumnRect(int column, const QRect& row, int type, BOOL withButton) const {
    const int w0 = m_nWidths[0], w1 = m_nWidths[1];
    const bool button = withButton && GetButtonType(type) != -1;
    const int right = button ? row.right() + 1 - (GetItemHeight() + 1) : row.right() + 1;
    switch (column) {
        case 0:
            return QRect(QPoint(row.left(), row.top()),
                         QPoint(row.left() + w0 - 1, row.bottom() - 1));
        case 1:
            return QRect(QPoint(row.left() + w0, row.top()),
                         QPoint(row.left() + w0 + w1 - 1, row.bottom() - 1));
        case 2:
            return QRect(QPoint(row.left() + w0 + w1, row.top()),
                         QPoint(right - 1, row.bottom() - 1));
        case 3:
            // One pixel taller than the row at the top, which makes the button square: 16 by 16
            // for a row height of 15.
            return button ? QRect(QPoint(right, row.top() - 1), QPoint(row.right(), row.bottom()))
                          : QRect();
        default:
            return QRect();
    }
}

// A row without an item counts as read-only. The value can still be selected and copied in a
// read-only editor.
void CQPropListBox::ApplyReadOnly(int row) {
    const CPropertyItem* item = GetItem(row);
    m_edit->setReadOnly(item == nullptr || (item->m_nType & zintab::kPropEditable) == 0);
}

// Loads the stored value, discarding whatever text the editor held. It does not set the read-only
// state, so callers follow it with ApplyReadOnly; otherwise the state of the previously edited row
// would remain.
void CQPropListBox::DisplayEditBox(int row) {
    const CPropertyItem* item = GetItem(row);
    if (item == nullptr) return;  // a row without a property item has nothing to edit
    m_edit->setFont(font());
    m_edit->setText(ToQString(item->m_strValue));
    // TRUE because the editor opens on the selected row, where it must leave the button uncovered.
    const QRect cell = GetColumnRect(2, RowRect(row), item->m_nType, TRUE);
    m_edit->setGeometry(cell.adjusted(m_nMargin, 0, -m_nMargin, 0));
    m_edit->show();
}

// Opens the editor on the row with the choices beside it, so a value can be typed or picked. From
// the reparenting on, all positions are in window coordinates, unlike those of the editor.
void CQPropListBox::DisplayListBox(int row) {
    CPropertyItem* item = GetItem(row);
    if (item == nullptr) return;
    DisplayEditBox(row);
    m_edit->selectAll();
    ApplyReadOnly(row);
    m_drop->setFont(font());
    m_drop->clear();
    CStringArray choices;
    GetListContent(item, &choices);
    for (const CString& c : choices) m_drop->addItem(ToQString(c));
    const QList<QListWidgetItem*> match =
        m_drop->findItems(ToQString(item->m_strValue), Qt::MatchExactly);
    // A value that is not among the choices leaves none of them preselected.
    if (!match.isEmpty()) m_drop->setCurrentItem(match.first());
    // The list lies over the window, so that a short pane does not cut it: below the row, or
    // above it when more of the choices fit there.
    QWidget* top = window();
    // Done on the first opening only, or after a change of window. setParent hides the widget, so
    // it has to come before show().
    if (m_drop->parentWidget() != top) m_drop->setParent(top);
    const QRect line(viewport()->mapTo(top, RowRect(row).topLeft()), RowRect(row).size());
    // FALSE gives the value cell its full width, so the list also spans the space under the
    // button.
    const QRect cell = GetColumnRect(2, line, item->m_nType, FALSE);
    // sizeHintForRow gives -1 for an empty list, in which case the grid's row height is used. The
    // minimum of 1 keeps the divisions below from dividing by zero.
    const int itemHeight =
        std::max(1, m_drop->sizeHintForRow(0) > 0 ? m_drop->sizeHintForRow(0) : GetItemHeight());
    const int frame = 2 * m_drop->frameWidth();
    // Counts whole choices that fit. With the window's bottom at 199, the row's bottom at 29, a
    // frame of 2 and items of 17, it is 168 / 17 = 9. If the row's top is at 15, above is 13 / 17
    // = 0, so twelve choices still open downwards, showing nine.
    const int below = std::max(0, (top->rect().bottom() - line.bottom() - frame) / itemHeight);
    const int above = std::max(0, (line.top() - frame) / itemHeight);
    const bool up = below < choices.GetSize() && above > below;
    const int visible = std::min(choices.GetSize(), up ? above : below);
    const int height = visible * itemHeight + frame;
    // Either way the list touches the row without covering it: its last line is line.top() - 1
    // when above, its first is line.bottom() + 1 when below.
    m_drop->setGeometry(cell.left(), up ? line.top() - height : line.bottom() + 1, cell.width(),
                        height);
    m_drop->show();
    m_drop->raise();
}

void CQPropListBox::GetListContent(CPropertyItem* item, CStringArray* choices) {
    if (item == nullptr || choices == nullptr) return;
    for (const CString& c : zintab::SplitChoices(item->m_strList)) choices->Add(c);
}

// Commits the editor's text to the selected row. The editor is hidden before the value is checked,
// so if a message box then takes the focus, OnKillfocusEdtBox finds no visible editor and does not
// commit again.
void CQPropListBox::OnEditOK() {
    const CString text = FromQString(m_edit->text());
    // Read before hide(), after which isVisible() is false. A call with no open editor thus
    // changes nothing.
    const bool wasVisible = m_edit->isVisible();
    m_edit->hide();
    m_drop->hide();
    if (wasVisible) OnPropertyChange(GetCurSel(), text);
}

void CQPropListBox::OnEditCancel() {
    m_edit->hide();
    m_drop->hide();
}

// The single place where a new value reaches an item. OnCheckData gets a copy it may rewrite, and
// the rewritten text is what is stored. On refusal the old value stays, and an empty message makes
// the refusal silent.
void CQPropListBox::OnPropertyChange(int row, const CString& value) {
    CPropertyItem* item = GetItem(row);
    if (item == nullptr) return;
    CString newValue = value;
    CString message;
    if (OnCheckData(item, newValue, message) == TRUE) {
        item->m_strValue = newValue;
        m_model->Changed(row);
    } else if (!message.IsEmpty()) {
        AfxMessageBox(message, MB_OK, this);
    }
}

BOOL CQPropListBox::OnCheckData(CPropertyItem*, CString&, CString&) {
    return TRUE;
}

// Reached by a click on a choice, not by hovering. The editor is hidden first, so that the focus
// moving away cannot commit its text over the picked choice.
void CQPropListBox::OnSelchangeLstBox(QListWidgetItem* choice) {
    if (choice == nullptr) return;
    m_edit->hide();
    OnPropertyChange(GetCurSel(), FromQString(choice->text()));
    m_drop->hide();
    setFocus();
}

// Losing the focus commits the text, except when it went into the open drop-down: closing there
// would remove the list before a choice could be clicked.
void CQPropListBox::OnKillfocusEdtBox() {
    QWidget* focus = QApplication::focusWidget();
    if (m_drop->isVisible() &&
        (focus == m_drop || (focus != nullptr && m_drop->isAncestorOf(focus))))
        return;
    if (m_edit->isVisible()) OnEditOK();
}

// Arms the button if the point, in viewport coordinates, lies on the selected row's button.
// Nothing opens until the release.
void CQPropListBox::CheckForTrace(const QPoint& point) {
    const QModelIndex index = indexAt(point);
    if (!index.isValid() || index.row() != GetCurSel()) return;
    const CPropertyItem* item = GetItem(index.row());
    if (item == nullptr) return;
    const QRect button = GetColumnRect(3, RowRect(index.row()), item->m_nType, TRUE);
    // No explicit grab: the press already sends the viewport every move and the release until
    // the button comes up, wherever the pointer goes. A grab on the list itself would take the
    // release away from the viewport and never end.
    if (button.contains(point)) {
        m_bButtonPressed = TRUE;
        m_rectButton = button;
        viewport()->update(button);
    }
}

// Opens the editor only if the point is in the value cell of the row that is already selected. The
// button's area is excluded by passing TRUE to GetColumnRect.
void CQPropListBox::CheckForEdit(const QPoint& point, BOOL selectAll) {
    const QModelIndex index = indexAt(point);
    if (!index.isValid() || index.row() != GetCurSel()) return;
    const CPropertyItem* item = GetItem(index.row());
    if (item == nullptr) return;
    if (!GetColumnRect(2, RowRect(index.row()), item->m_nType, TRUE).contains(point)) return;
    DisplayEditBox(index.row());
    ApplyReadOnly(index.row());
    if (selectAll) {
        m_edit->selectAll();
    } else {
        m_edit->deselect();
        // Puts the caret at the character under the pointer; the point has to be converted from
        // viewport to editor coordinates first.
        m_edit->setCursorPosition(m_edit->cursorPositionAt(m_edit->mapFrom(viewport(), point)));
    }
}

void CQPropListBox::mousePressEvent(QMouseEvent* event) {
    const QPoint p = event->position().toPoint();
    if (event->button() == Qt::LeftButton) {
        // Both checks run before the base handler, which moves the selection. A first click on
        // another row therefore only selects it, and a second one edits; after the base call, one
        // click would do both.
        CheckForTrace(p);
        CheckForEdit(p, FALSE);
    }
    QListView::mousePressEvent(event);
    // Comes after the base handler has finished with the press, so the keyboard ends up in the
    // editor.
    if (m_edit->isVisible()) m_edit->setFocus();
}

// Qt delivers the second press of a double click here instead of to mousePressEvent, so the button
// has to be armed here as well. The editor opens with the whole value selected.
void CQPropListBox::mouseDoubleClickEvent(QMouseEvent* event) {
    const QPoint p = event->position().toPoint();
    if (event->button() == Qt::LeftButton) {
        CheckForTrace(p);
        CheckForEdit(p, TRUE);
    }
    QListView::mouseDoubleClickEvent(event);
    if (m_edit->isVisible()) m_edit->setFocus();
}

void CQPropListBox::mouseMoveEvent(QMouseEvent* event) {
    const QPoint p = event->position().toPoint();
    // Leaving the button disarms it for good: moving back does not arm it again, and the release
    // then opens nothing. The test area is one pixel shorter at the top and bottom than the drawn
    // button.
    if (m_bButtonPressed && !m_rectButton.adjusted(0, 1, 0, -1).contains(p)) {
        m_bButtonPressed = FALSE;
        viewport()->update(m_rectButton);
    }
    const int row = GetCurSel();
    const CPropertyItem* item = GetItem(row);
    const bool overValue =
        item != nullptr && GetColumnRect(2, RowRect(row), item->m_nType, TRUE).contains(p);
    viewport()->setCursor(overValue ? Qt::IBeamCursor : Qt::ArrowCursor);
    if (event->buttons() == Qt::NoButton) return;  // no drag selection while hovering
    QListView::mouseMoveEvent(event);
}

void CQPropListBox::mouseReleaseEvent(QMouseEvent* event) {
    if (m_bButtonPressed) {
        // Cleared before DisplayListBox, which is virtual, so the button is already up whatever an
        // override does.
        m_bButtonPressed = FALSE;
        viewport()->update(m_rectButton);
        DisplayListBox(GetCurSel());
        // The editor, not the list of choices, takes the keyboard, so Enter and Escape work while
        // the choices are open.
        if (m_edit->isVisible()) m_edit->setFocus();
    }
    QListView::mouseReleaseEvent(event);
}

// The editor was placed for the row's old position, so its text is committed and it is closed
// before the content moves.
void CQPropListBox::scrollContentsBy(int dx, int dy) {
    if (m_edit->isVisible()) OnEditOK();
    QListView::scrollContentsBy(dx, dy);
}

bool CQPropListBox::eventFilter(QObject* watched, QEvent* event) {
    if (watched == m_edit) {
        if (event->type() == QEvent::KeyPress) {
            auto* key = static_cast<QKeyEvent*>(event);
            if (key->key() == Qt::Key_Return || key->key() == Qt::Key_Enter) {
                OnEditOK();
                // Focus returns to the grid after the editor is hidden, so this focus change
                // commits nothing more. Returning true keeps the key from the editor.
                setFocus();
                return true;
            }
            if (key->key() == Qt::Key_Escape) {
                OnEditCancel();
                setFocus();
                return true;
            }
        } else if (event->type() == QEvent::FocusOut) {
            OnKillfocusEdtBox();
        }
    } else if (watched == m_dropViewport && event->type() == QEvent::MouseMove && m_drop) {
        // The choice follows the pointer.
        auto* move = static_cast<QMouseEvent*>(event);
        if (QListWidgetItem* under = m_drop->itemAt(move->position().toPoint())) {
            // Moving the highlight is not a choice, so the drop-down's own signals are held back
            // for this one call. The event itself still goes on to the drop-down.
            const QSignalBlocker block(m_drop);
            m_drop->setCurrentItem(under);
        }
    }
    return QListView::eventFilter(watched, event);
}
