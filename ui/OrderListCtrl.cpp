/*
 * Implements a report-style list on top of QTreeView: a header that paints its own sort arrow, a
 * flat table model that owns the rows, a delegate that paints each cell, and the control that ties
 * them together. The control's methods pass through to the model, whose change signals update the
 * view; the delegate asks the control for colours, images and check states. A check box has no
 * state of its own: it is coded in the text of its cell. A header click sorts by permuting the
 * model's rows, and selection follows the moved rows. Column widths are loaded from a profile file
 * by BuildColumns and saved by the destructor, so the profile entry must be settled before
 * BuildColumns runs.
 */
#include "ui/OrderListCtrl.h"

#include <QApplication>
#include <QFocusEvent>
#include <QItemSelection>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QStyle>
#include <QStyleOption>
#include <algorithm>
#include <cstdlib>
#include <filesystem>

#include "platform/config/Profile.h"
#include "ui/core/ListRules.h"

namespace {

// COrderListModel::Text returns a reference, so its empty answer needs a string that outlives the
// call.
const QString& EmptyText() {
    static const QString empty;
    return empty;
}

// The view points into the string's own buffer and is valid only while that string lives
// unchanged.
std::u16string_view View(const QString& s) {
    return std::u16string_view(reinterpret_cast<const char16_t*>(s.utf16()),
                               static_cast<std::size_t>(s.size()));
}

// One path shared by all lists of the process; SetProfilePath replaces it for every one of them.
CString& ProfilePathSlot() {
    static CString path;
    return path;
}

}  // namespace

// ---------------------------------------------------------------------------------------------
CQFlatHeaderCtrl::CQFlatHeaderCtrl(QWidget* parent) : QHeaderView(Qt::Horizontal, parent) {
    setSectionsClickable(true);
    // Qt's own indicator stays off because paintSection draws the arrow.
    setSortIndicatorShown(false);
    setStretchLastSection(false);
    setDefaultAlignment(Qt::AlignLeft | Qt::AlignVCenter);
}

CQFlatHeaderCtrl::~CQFlatHeaderCtrl() = default;

void CQFlatHeaderCtrl::FlatHeader(int bold) {
    m_font = QApplication::font("QMessageBoxLabel");
    // Only the value 1 gives bold; any other value gives the normal weight, though m_bBoldFont
    // keeps the value as passed.
    m_font.setWeight(bold == 1 ? QFont::Bold : QFont::Normal);
    m_bBoldFont = bold;
    setFont(m_font);
}

// Returns the column that carried the arrow before. The arrow is only drawn here; sorting the rows
// is up to the caller.
int CQFlatHeaderCtrl::SetSortImage(int column, BOOL ascending) {
    const int previous = m_nSortCol;
    m_nSortCol = column;
    m_bSortAsc = ascending;
    viewport()->update();
    return previous;
}

void CQFlatHeaderCtrl::paintSection(QPainter* painter, const QRect& rect, int logicalIndex) const {
    QHeaderView::paintSection(painter, rect, logicalIndex);
    // A section narrower than four offsets gets no arrow, as it would run into the title's space.
    if (logicalIndex != m_nSortCol || rect.width() < 4 * m_nOffset) return;
    // The arrow: a small triangle at the right, light edges on one side and shadow on the other.
    const int o = m_nOffset;
    const int r = rect.right();
    const int top = rect.top() + o - 1;
    const int bottom = rect.bottom() - o + 1;
    painter->save();
    const QColor light = palette().color(QPalette::Light);
    const QColor shadow = palette().color(QPalette::Dark);
    // The apex is at the top for ascending and at the bottom for descending. With an offset of 6
    // it lies 12 pixels left of the section's right edge, and the base runs from 16 to 9 pixels
    // left of that edge.
    const QPoint apex = m_bSortAsc ? QPoint(r - 2 * o, top) : QPoint(r - 2 * o, bottom);
    const int baseY = m_bSortAsc ? bottom : top;
    const QPoint left(r - 5 * o / 2 - 1, baseY), right(r - 3 * o / 2, baseY);
    painter->setPen(light);
    painter->drawLine(apex, right);
    painter->drawLine(right, left);
    painter->setPen(shadow);
    painter->drawLine(left, apex);
    painter->restore();
}

// ---------------------------------------------------------------------------------------------
COrderListModel::COrderListModel(CQOrderListCtrl* list) : QAbstractTableModel(list), m_list(list) {}

int COrderListModel::rowCount(const QModelIndex& parent) const {
    // A valid parent has no children. The view is a tree view and asks this for the rows too, so
    // this answer is what keeps the table flat.
    return parent.isValid() ? 0 : static_cast<int>(m_rows.size());
}

int COrderListModel::columnCount(const QModelIndex& parent) const {
    return parent.isValid() ? 0 : static_cast<int>(m_columns.size());
}

QVariant COrderListModel::data(const QModelIndex& index, int role) const {
    const Row* row = RowAt(index.row());
    if (row == nullptr || index.column() < 0 || index.column() >= columnCount()) return {};
    switch (role) {
        case Qt::DisplayRole:
            // The text of a check cell codes its state and must not appear as words; the delegate
            // draws a box instead.
            if (index.column() > 0 && m_list->IsCheckColumn(index.column())) return {};
            return Text(index.row(), index.column());
        case Qt::DecorationRole:
            if (index.column() == 0) {
                if (const QIcon* icon = m_list->GetImage(row->image)) return *icon;
            }
            return {};
        case Qt::TextAlignmentRole: {
            const int format = m_columns[static_cast<std::size_t>(index.column())].format;
            const Qt::Alignment h =
                format == LVCFMT_RIGHT
                    ? Qt::AlignRight
                    : (format == LVCFMT_CENTER ? Qt::AlignHCenter : Qt::AlignLeft);
            return QVariant::fromValue(h | Qt::AlignVCenter);
        }
        default:
            return {};
    }
}

QVariant COrderListModel::headerData(int section, Qt::Orientation orientation, int role) const {
    if (orientation != Qt::Horizontal || section < 0 || section >= columnCount()) return {};
    if (role == Qt::DisplayRole) return m_columns[static_cast<std::size_t>(section)].title;
    return {};
}

Qt::ItemFlags COrderListModel::flags(const QModelIndex& index) const {
    if (!index.isValid()) return Qt::NoItemFlags;
    // The label (column 0) can be edited, but only EditLabel starts an edit (no edit triggers).
    const Qt::ItemFlags editable = index.column() == 0 ? Qt::ItemIsEditable : Qt::NoItemFlags;
    return Qt::ItemIsEnabled | Qt::ItemIsSelectable | editable;
}

bool COrderListModel::setData(const QModelIndex& index, const QVariant& value, int role) {
    if (!index.isValid() || index.column() != 0 || role != Qt::EditRole) return false;
    const QString text = value.toString();
    // The list decides while the old label is still in the model; a refusal leaves the row
    // unchanged.
    if (!m_list->OnEndLabelEdit(index.row(), FromQString(text))) return false;
    return SetText(index.row(), 0, text);
}

int COrderListModel::InsertColumn(int at, const QString& title, int format) {
    // Out-of-range positions are clamped, so -1 inserts at the front and a large number at the
    // end. The position really used is returned.
    at = std::clamp(at, 0, columnCount());
    beginInsertColumns(QModelIndex(), at, at);
    m_columns.insert(m_columns.begin() + at, Column{title, format});
    for (Row& row : m_rows) {
        // A row holds texts only up to the last column that was set, so just the rows that reach
        // this position need shifting. A row with two texts shifts for an insert at 1, but not at
        // 2, where the missing text reads as empty anyway.
        if (static_cast<int>(row.texts.size()) > at)
            row.texts.insert(row.texts.begin() + at, QString());
    }
    endInsertColumns();
    return at;
}

bool COrderListModel::DeleteColumn(int column) {
    if (column < 0 || column >= columnCount()) return false;
    beginRemoveColumns(QModelIndex(), column, column);
    m_columns.erase(m_columns.begin() + column);
    for (Row& row : m_rows) {
        // Rows too short to have a text in this column have nothing to remove.
        if (static_cast<int>(row.texts.size()) > column)
            row.texts.erase(row.texts.begin() + column);
    }
    endRemoveColumns();
    return true;
}

int COrderListModel::InsertRow(int at, const QString& text, int image, quintptr data) {
    at = std::clamp(at, 0, rowCount());
    beginInsertRows(QModelIndex(), at, at);
    // The new row has a text for column 0 only; SetText extends it when a later column is filled.
    Row row;
    row.texts.push_back(text);
    row.image = image;
    row.data = data;
    m_rows.insert(m_rows.begin() + at, std::move(row));
    endInsertRows();
    return at;
}

void COrderListModel::AppendRows(std::vector<Row> rows) {
    // Without rows the range announced below would end before it starts, which Qt does not allow.
    if (rows.empty()) return;
    const int first = rowCount();
    // The whole block is announced once, so the view updates once instead of once per row.
    beginInsertRows(QModelIndex(), first, first + static_cast<int>(rows.size()) - 1);
    m_rows.insert(m_rows.end(), std::make_move_iterator(rows.begin()),
                  std::make_move_iterator(rows.end()));
    endInsertRows();
}

bool COrderListModel::DeleteRow(int row) {
    if (row < 0 || row >= rowCount()) return false;
    beginRemoveRows(QModelIndex(), row, row);
    m_rows.erase(m_rows.begin() + row);
    endRemoveRows();
    return true;
}

void COrderListModel::DeleteAll() {
    // A reset makes the view drop its selection and current row along with the rows.
    beginResetModel();
    m_rows.clear();
    endResetModel();
}

const QString& COrderListModel::Text(int row, int column) const {
    const Row* r = RowAt(row);
    // The limit is the row's own number of texts, not the number of columns; a cell that was never
    // set reads as empty.
    if (r == nullptr || column < 0 || column >= static_cast<int>(r->texts.size()))
        return EmptyText();
    return r->texts[static_cast<std::size_t>(column)];
}

bool COrderListModel::SetText(int row, int column, const QString& text) {
    Row* r = RowAt(row);
    if (r == nullptr || column < 0 || column >= columnCount()) return false;
    // Grows the row just far enough: a row with one text that gets column 3 set ends up with four,
    // the ones between being empty.
    if (static_cast<int>(r->texts.size()) <= column)
        r->texts.resize(static_cast<std::size_t>(column) + 1);
    r->texts[static_cast<std::size_t>(column)] = text;
    const QModelIndex i = index(row, column);
    emit dataChanged(i, i);
    return true;
}

// The pointer goes into m_rows, so it must not be kept across an insert, a delete or a sort.
COrderListModel::Row* COrderListModel::RowAt(int row) {
    return row >= 0 && row < rowCount() ? &m_rows[static_cast<std::size_t>(row)] : nullptr;
}
const COrderListModel::Row* COrderListModel::RowAt(int row) const {
    return row >= 0 && row < rowCount() ? &m_rows[static_cast<std::size_t>(row)] : nullptr;
}
const COrderListModel::Column* COrderListModel::ColumnAt(int column) const {
    return column >= 0 && column < columnCount() ? &m_columns[static_cast<std::size_t>(column)]
                                                 : nullptr;
}

// Rearranges the block of rows from first on: order[i] is the old place, counted from first, of
// the row that goes to place i. The order must hold each number from 0 to its size minus 1 exactly
// once; that is not checked here.
void COrderListModel::Permute(int first, const std::vector<int>& order) {
    const int count = static_cast<int>(order.size());
    if (count == 0 || first < 0 || first + count > rowCount()) return;
    // Must come before any row moves, so that the view and the selection can take persistent
    // indexes of what they hold.
    emit layoutAboutToBeChanged({}, QAbstractItemModel::VerticalSortHint);
    // newPlace[old] = where the row that was at first+old goes.
    std::vector<int> newPlace(static_cast<std::size_t>(count));
    std::vector<Row> moved;
    moved.reserve(static_cast<std::size_t>(count));
    for (int i = 0; i < count; ++i) {
        // With rows A, B, C and the order 2, 0, 1 the result is C, A, B, and newPlace becomes 1,
        // 2, 0: A went to place 1, B to 2 and C to 0.
        const int from = order[static_cast<std::size_t>(i)];
        newPlace[static_cast<std::size_t>(from)] = i;
        moved.push_back(std::move(m_rows[static_cast<std::size_t>(first + from)]));
    }
    std::move(moved.begin(), moved.end(), m_rows.begin() + first);
    // The persistent indexes still hold the old row numbers here. Mapping them through newPlace is
    // what keeps the selection and the current row on the same content after a sort; rows outside
    // the block keep their number.
    const QModelIndexList before = persistentIndexList();
    QModelIndexList after;
    after.reserve(before.size());
    for (const QModelIndex& i : before) {
        const int row = i.row();
        const int to = row >= first && row < first + count
                           ? first + newPlace[static_cast<std::size_t>(row - first)]
                           : row;
        after.push_back(index(to, i.column()));
    }
    changePersistentIndexList(before, after);
    emit layoutChanged({}, QAbstractItemModel::VerticalSortHint);
}

// ---------------------------------------------------------------------------------------------
COrderListDelegate::COrderListDelegate(CQOrderListCtrl* list)
    : QStyledItemDelegate(list), m_list(list) {}

void COrderListDelegate::paint(QPainter* painter, const QStyleOptionViewItem& option,
                               const QModelIndex& index) const {
    const int row = index.row();
    const int column = index.column();
    // Taken from the list and not from the option's state, so that cells and the row background
    // from drawRow agree on what is highlighted.
    const bool highlighted = m_list->IsHighlighted(row);
    const bool focus = m_list->hasFocus();
    painter->save();
    QColor text = m_list->m_clrText;
    if (highlighted) {
        painter->fillRect(option.rect, m_list->OnGetHighLightItemBkColor(row, focus));
        text = m_list->OnGetHighLightItemTextColor(row, focus);
    } else {
        painter->fillRect(option.rect, m_list->OnGetItemBkColor(row));
    }
    // The margin is two space widths of the current font, so it grows with the font.
    const int offset = 2 * option.fontMetrics.horizontalAdvance(QLatin1Char(' '));
    if (column > 0 && m_list->IsCheckColumn(column)) {
        const QRect box = m_list->GetCheckBoxRect(row, column);
        const bool checked = m_list->IsChecked(row, column);
        const bool enabled = m_list->IsCheckBoxEnabled(row, column);
        const QPixmap& pm =
            enabled ? (checked ? m_list->m_bmpChecked : m_list->m_bmpUnchecked)
                    : (checked ? m_list->m_bmpCheckedDisabled : m_list->m_bmpUncheckedDisabled);
        if (!pm.isNull()) {
            // All four pictures are drawn at the size of the checked one, so a box does not jump
            // when its state changes.
            const QSize size =
                m_list->m_bmpChecked.isNull() ? pm.size() : m_list->m_bmpChecked.size();
            // The box is centred sideways on the rectangle that also takes the clicks, and
            // vertically on the cell.
            const QRect target(box.center().x() - size.width() / 2 + 1,
                               option.rect.center().y() - size.height() / 2, size.width(),
                               size.height());
            painter->drawPixmap(target, pm);
        }
    } else {
        QRect textRect = option.rect;
        if (column == 0) {
            const COrderListModel::Row* r = m_list->GetModel()->RowAt(row);
            if (r != nullptr) {
                if (const QIcon* icon = m_list->GetImage(r->image)) {
                    const int side = option.decorationSize.height();
                    const QRect iconRect(textRect.left() + 1, textRect.center().y() - side / 2,
                                         side, side);
                    icon->paint(painter, iconRect, Qt::AlignCenter,
                                highlighted ? QIcon::Selected : QIcon::Normal);
                    // The text starts to the right of the icon; a row without a valid image starts
                    // at the cell's edge.
                    textRect.setLeft(iconRect.right() + 1);
                }
            }
            // The label sits closer to its left edge than other cells do: with a space 4 pixels
            // wide the margins are 3 and 8 here, against 8 and 8 in the other columns.
            textRect.adjust(offset / 2 - 1, 0, -offset, 0);
        } else {
            textRect.adjust(offset, 0, -offset, 0);
        }
        const COrderListModel::Column* c = m_list->GetModel()->ColumnAt(column);
        const int format = c != nullptr ? c->format : LVCFMT_LEFT;
        // Column 0 is drawn left-aligned whatever format it was inserted with.
        const Qt::Alignment h = column == 0               ? Qt::AlignLeft
                                : format == LVCFMT_RIGHT  ? Qt::AlignRight
                                : format == LVCFMT_CENTER ? Qt::AlignHCenter
                                                          : Qt::AlignLeft;
        // In a very narrow column the margins and the icon can use up the whole width, and then no
        // text is drawn.
        if (textRect.width() > 0) {
            const QString& full = m_list->GetModel()->Text(row, column);
            const QString shown =
                option.fontMetrics.elidedText(full, Qt::ElideRight, textRect.width());
            painter->setPen(text);
            painter->drawText(textRect, static_cast<int>(h | Qt::AlignVCenter | Qt::TextSingleLine),
                              shown);
        }
    }
    painter->restore();
}

// ---------------------------------------------------------------------------------------------
CQOrderListCtrl::CQOrderListCtrl(QWidget* parent)
    : QTreeView(parent),
      m_wndHeader(new CQFlatHeaderCtrl(this)),
      m_model(new COrderListModel(this)) {
    m_clrText = palette().color(QPalette::Text);
    m_clrTextBk = palette().color(QPalette::Base);
    m_clrBkgnd = palette().color(QPalette::Base);
    setHeader(m_wndHeader);
    setModel(m_model);
    // A view does not own its delegate; the list is passed as the parent so that it is destroyed
    // with the list.
    setItemDelegate(new COrderListDelegate(this));
    setRootIsDecorated(false);
    setItemsExpandable(false);
    // Lets the view measure one row and use that height for all, which keeps long lists fast. Rows
    // of different heights would be laid out wrongly.
    setUniformRowHeights(true);
    setSortingEnabled(false);  // the list sorts on its own; this also makes the header unclickable
    m_wndHeader->setSectionsClickable(true);
    setAllColumnsShowFocus(true);
    setSelectionMode(QAbstractItemView::ExtendedSelection);
    setSelectionBehavior(QAbstractItemView::SelectRows);
    setEditTriggers(QAbstractItemView::NoEditTriggers);
    setHorizontalScrollMode(QAbstractItemView::ScrollPerPixel);
    connect(m_wndHeader, &QHeaderView::sectionClicked, this, &CQOrderListCtrl::OnItemclick);
    InitializeFlatHeader();
}

CQOrderListCtrl::~CQOrderListCtrl() {
    // Done here because the header is a child widget and is still alive until the base classes are
    // destroyed.
    if (m_bSaveColumns) SaveColumnWidths();
}

// Sets the defaults for the stored widths: an entry named after the list, with saving switched on.
// SaveColumnState replaces the section and the entry, so it has to be called after this.
int CQOrderListCtrl::InitializeFlatHeader() {
    m_wndHeader->FlatHeader(0);
    m_strSection = u"Settings";
    m_strEntry.Empty();
    m_bDefaultEntry = true;
    m_bSaveColumns = TRUE;
    return 0;
}

int CQOrderListCtrl::InsertColumn(int column, const CString& title, int format, int width) {
    const int at = m_model->InsertColumn(column, ToQString(title), format);
    // A negative width leaves the header's default size. The returned position is used because the
    // model may have clamped the requested one.
    if (width >= 0) setColumnWidth(at, width);
    return at;
}

BOOL CQOrderListCtrl::DeleteColumn(int column) {
    return m_model->DeleteColumn(column) ? TRUE : FALSE;
}
int CQOrderListCtrl::GetColumnCount() const {
    return m_model->columnCount();
}

int CQOrderListCtrl::InsertItem(int row, const CString& text, int image) {
    return m_model->InsertRow(row, ToQString(text), image, 0);
}

BOOL CQOrderListCtrl::SetItemText(int row, int column, const CString& text) {
    return m_model->SetText(row, column, ToQString(text)) ? TRUE : FALSE;
}

CString CQOrderListCtrl::GetItemText(int row, int column) const {
    return FromQString(m_model->Text(row, column));
}

BOOL CQOrderListCtrl::SetItemData(int row, quintptr itemData) {
    COrderListModel::Row* r = m_model->RowAt(row);
    if (r == nullptr) return FALSE;
    // No change signal is sent, as the model's data() never hands this value to the view.
    r->data = itemData;
    return TRUE;
}

quintptr CQOrderListCtrl::GetItemData(int row) const {
    const COrderListModel::Row* r = m_model->RowAt(row);
    // A row that does not exist answers 0, the same as a row without data.
    return r != nullptr ? r->data : 0;
}

BOOL CQOrderListCtrl::DeleteItem(int row) {
    return m_model->DeleteRow(row) ? TRUE : FALSE;
}

BOOL CQOrderListCtrl::DeleteAllItems() {
    m_model->DeleteAll();
    return TRUE;
}

int CQOrderListCtrl::GetItemCount() const {
    return m_model->rowCount();
}

// Null for a number outside the image list; the callers take that as "no icon", so a row can use
// -1 for none.
const QIcon* CQOrderListCtrl::GetImage(int image) const {
    return image >= 0 && image < static_cast<int>(m_images.size())
               ? &m_images[static_cast<std::size_t>(image)]
               : nullptr;
}

BOOL CQOrderListCtrl::IsItemSelected(int row) const {
    // A row counts as selected only when all its cells are.
    return row >= 0 && row < GetItemCount() && selectionModel()->isRowSelected(row, QModelIndex())
               ? TRUE
               : FALSE;
}

void CQOrderListCtrl::SetItemSelected(int row, BOOL selected) {
    if (row < 0 || row >= GetItemCount()) return;
    // Works on the selection model directly and adds or removes just this row; the others keep
    // their state.
    selectionModel()->select(m_model->index(row, 0), (selected ? QItemSelectionModel::Select
                                                               : QItemSelectionModel::Deselect) |
                                                         QItemSelectionModel::Rows);
}

// Returns whether the setting changed, not the setting itself.
BOOL CQOrderListCtrl::SetFullRowSel(BOOL fullRowSel) {
    const bool changed = (m_bFullRowSel != 0) != (fullRowSel != 0);
    m_bFullRowSel = fullRowSel ? TRUE : FALSE;
    setSelectionBehavior(m_bFullRowSel ? QAbstractItemView::SelectRows
                                       : QAbstractItemView::SelectItems);
    setAllColumnsShowFocus(m_bFullRowSel);
    if (changed) viewport()->update();
    return changed ? TRUE : FALSE;
}

void CQOrderListCtrl::SetExtendedStyle(DWORD bits) {
    // The bit can only switch full-row selection on. Leaving it out does not switch it off, and
    // other bits have no effect.
    if (bits & LVS_EX_FULLROWSELECT) SetFullRowSel(TRUE);
}

void CQOrderListCtrl::SetSingleSelection(BOOL single) {
    setSelectionMode(single ? QAbstractItemView::SingleSelection
                            : QAbstractItemView::ExtendedSelection);
}

void CQOrderListCtrl::SetShowSelAlways(BOOL show) {
    m_bShowSelAlways = show ? TRUE : FALSE;
    viewport()->update();
}

// This colours the area behind and below the rows. The rows themselves are filled with the colour
// from OnGetItemBkColor, which uses m_clrTextBk.
void CQOrderListCtrl::SetBkColor(const QColor& c) {
    m_clrBkgnd = c;
    QPalette p = palette();
    p.setColor(QPalette::Base, c);
    setPalette(p);
}

// --- column widths --------------------------------------------------------------------------
void CQOrderListCtrl::SaveColumnState(const CString& section, const CString& entry) {
    m_strSection = section;
    m_strEntry = entry;
    m_bDefaultEntry = false;
    m_bSaveColumns = TRUE;
}

CString CQOrderListCtrl::GetProfileEntry() const {
    // An entry given through SaveColumnState is used as it stands, without the "Control/" prefix.
    if (!m_bDefaultEntry) return m_strEntry;
    // Each list keeps its own entry, so two lists never overwrite each other's widths.
    const QString name =
        objectName().isEmpty() ? QString::fromLatin1(metaObject()->className()) : objectName();
    return CString(u"Control/") + FromQString(name);
}

void CQOrderListCtrl::SetProfilePath(const CString& path) {
    ProfilePathSlot() = path;
}

CString CQOrderListCtrl::GetProfilePath() {
    // A path that was set wins, then a non-empty XDG_CONFIG_HOME, then .config under HOME, and
    // last .config under /tmp when HOME is not set.
    if (!ProfilePathSlot().IsEmpty()) return ProfilePathSlot();
    const char* config = std::getenv("XDG_CONFIG_HOME");
    std::filesystem::path folder;
    if (config != nullptr && *config != '\0') {
        folder = config;
    } else {
        const char* home = std::getenv("HOME");
        folder = std::filesystem::path(home != nullptr ? home : "/tmp") / ".config";
    }
    return CString::FromUtf8((folder / "tessaron" / "zintab.ini").string());
}

// Both arrays must hold at least count entries.
BOOL CQOrderListCtrl::BuildColumns(int count, const int* widths, const UINT* titleIds,
                                   const zintab::CModuleResources* module) {
    for (int i = 0; i < count; ++i)
        InsertColumn(i, LoadLocalizedString(titleIds[i], module), LVCFMT_LEFT, widths[i]);
    // Runs after all columns exist, since it sets the width of each one. It replaces the widths
    // passed in by stored or automatic ones, so those passed in last only when saving is off.
    if (m_bSaveColumns) LoadColumnWidths();
    return TRUE;
}

void CQOrderListCtrl::SaveColumnWidths() {
    std::vector<int> widths;
    // Goes by logical column, so a different order of the columns on screen does not mix up the
    // stored widths.
    for (int i = 0; i < m_wndHeader->count(); ++i) widths.push_back(columnWidth(i));
    const CString path = GetProfilePath();
    std::error_code ec;
    // The error code form does not throw on a file system error, which matters because the
    // destructor calls this.
    std::filesystem::create_directories(std::filesystem::path(path.ToUtf8()).parent_path(), ec);
    tessaron::Profile(path).WriteString(m_strSection, GetProfileEntry(),
                                        zintab::FormatColumnWidths(widths));
}

int CQOrderListCtrl::GetRegColumnWidth(int column) const {
    const CString text =
        tessaron::Profile(GetProfilePath()).GetString(m_strSection, GetProfileEntry());
    return zintab::StoredColumnWidth(text, column);
}

// Applies the stored width and falls back to an automatic one when none is stored or it is below
// the minimum. It differs from Qt's setColumnWidth, which sets a given width, only by the capital
// letter.
void CQOrderListCtrl::SetColumnWidth(int column) {
    const int stored = GetRegColumnWidth(column);
    if (stored >= zintab::kMinColumnWidth) {
        setColumnWidth(column, stored);
    } else {
        AutoSizeColumn(column);
    }
}

void CQOrderListCtrl::AutoSizeColumn(int column) {
    const int content = sizeHintForColumn(column);
    const int headerWidth = m_wndHeader->sectionSizeHint(column);
    setColumnWidth(column, zintab::AutoSizeWidth(content, headerWidth));
}

void CQOrderListCtrl::LoadColumnWidths() {
    for (int i = 0; i < m_wndHeader->count(); ++i) SetColumnWidth(i);
}

// --- sorting --------------------------------------------------------------------------------
void CQOrderListCtrl::EnableOrder(int column, BOOL enable) {
    // The column is kept in the low 31 bits and the permission to sort in the top bit: column 3 is
    // 0x80000003 when enabled and 0x00000003 when disabled. Only the value 1 enables.
    const DWORD flag = static_cast<DWORD>(column & 0x7FFFFFFF) | (enable == 1 ? 0x80000000u : 0u);
    for (int i = 0; i < m_arrOrderFlags.GetSize(); ++i) {
        if ((m_arrOrderFlags[i] & 0x7FFFFFFFu) == static_cast<DWORD>(column)) {
            // Replaces the column's entry instead of adding another, so each column has at most
            // one.
            m_arrOrderFlags[i] = flag;
            return;
        }
    }
    m_arrOrderFlags.Add(flag);
}

void CQOrderListCtrl::OnItemclick(int column) {
    for (int i = 0; i < m_arrOrderFlags.GetSize(); ++i) {
        // Only an entry without the top bit blocks the click; a column that EnableOrder never
        // named can be sorted.
        if ((m_arrOrderFlags[i] & 0x7FFFFFFFu) == static_cast<DWORD>(column) &&
            (m_arrOrderFlags[i] & 0x80000000u) == 0)
            return;
    }
    // A second click on the same column turns the direction round; another column starts
    // ascending.
    m_bSortAscending = column == m_nSortColumn ? !m_bSortAscending : TRUE;
    m_nSortColumn = column;
    SortTextItems(column, m_bSortAscending, 0, -1);
    m_wndHeader->SetSortImage(column, m_bSortAscending);
    // Hook and signal come last, when the rows already stand in their new order.
    OnSort();
    emit sorted(column, m_bSortAscending != 0);
}

BOOL CQOrderListCtrl::SortTextItems(int column, BOOL ascending, int first, int last) {
    // A last row of -1 means up to the end of the list. A range of fewer than two rows is refused
    // with FALSE, while a range already in order returns TRUE.
    if (last == -1) last = GetItemCount() - 1;
    if (column < 0 || column >= m_wndHeader->count() || first < 0 || last >= GetItemCount() ||
        last <= first)
        return FALSE;
    std::vector<std::u16string_view> texts;
    texts.reserve(static_cast<std::size_t>(last - first + 1));
    // The views point into the model's strings, so the model must not change until the order has
    // been worked out.
    for (int row = first; row <= last; ++row) texts.push_back(View(m_model->Text(row, column)));
    const std::vector<int> order = zintab::SortOrder(texts, ascending != 0);
    bool moves = false;
    for (std::size_t i = 0; i < order.size() && !moves; ++i)
        moves = order[i] != static_cast<int>(i);
    // Skipped when each row already has its place, which saves a layout change in the view.
    if (moves) m_model->Permute(first, order);
    return TRUE;
}

// --- selection ------------------------------------------------------------------------------
void CQOrderListCtrl::ZGetSelItems(CDWordArray* rows) const {
    if (rows == nullptr) return;
    QModelIndexList selected = selectionModel()->selectedRows();
    std::vector<int> sorted;
    sorted.reserve(static_cast<std::size_t>(selected.size()));
    for (const QModelIndex& i : selected) sorted.push_back(i.row());
    // The selection model gives the rows in no useful order; callers get them ascending.
    std::sort(sorted.begin(), sorted.end());
    // The rows are added to what the array already holds, so pass an empty one.
    for (int row : sorted) rows->Add(static_cast<DWORD>(row));
}

void CQOrderListCtrl::ZSelItems(const CDWordArray* rows) {
    QItemSelection selection;
    if (rows != nullptr) {
        for (DWORD row : *rows) {
            // Numbers past the end of the list are skipped, for instance when rows were deleted
            // since the array was filled.
            if (static_cast<int>(row) < GetItemCount())
                selection.select(m_model->index(static_cast<int>(row), 0),
                                 m_model->index(static_cast<int>(row), 0));
        }
    }
    // Replaces the whole selection, so a null or empty array clears it. The Rows flag widens the
    // column 0 indexes to full rows.
    selectionModel()->select(selection,
                             QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
}

void CQOrderListCtrl::SelectAllItems(BOOL select) {
    if (select) {
        selectAll();
    } else {
        selectionModel()->clearSelection();
    }
}

void CQOrderListCtrl::SelectItem(int row) {
    SetItemSelected(row, TRUE);
}

int CQOrderListCtrl::GetCurSel() const {
    CDWordArray rows;
    ZGetSelItems(&rows);
    // This is the topmost selected row, which need not be the row with the focus; -1 when nothing
    // is selected.
    return rows.IsEmpty() ? -1 : static_cast<int>(rows[0]);
}

BOOL CQOrderListCtrl::CanMoveUp() const {
    // With rows 0 and 3 selected the answer is no, since row 0 has nowhere to go; the same holds
    // for the last row in CanMoveDown.
    return selectionModel()->hasSelection() && !IsItemSelected(0) ? TRUE : FALSE;
}

BOOL CQOrderListCtrl::CanMoveDown() const {
    return selectionModel()->hasSelection() && !IsItemSelected(GetItemCount() - 1) ? TRUE : FALSE;
}

// --- check boxes ----------------------------------------------------------------------------
void CQOrderListCtrl::SetCheckColumn(int column, BOOL check) {
    // There are 20 slots, and columns from 20 on are ignored. Column 0 can be flagged, but it is
    // still drawn as the label and takes no check clicks.
    if (column >= 0 && column < 20) m_bCheckColumn[column] = check ? TRUE : FALSE;
    viewport()->update();
}

BOOL CQOrderListCtrl::IsCheckColumn(int column) const {
    return column >= 0 && column < 20 && m_bCheckColumn[column];
}

BOOL CQOrderListCtrl::IsChecked(int row, int column) const {
    return zintab::IsCheckedCell(GetItemText(row, column)) ? TRUE : FALSE;
}

BOOL CQOrderListCtrl::IsCheckBoxEnabled(int row, int column) const {
    return zintab::IsCheckEnabledCell(GetItemText(row, column)) ? TRUE : FALSE;
}

void CQOrderListCtrl::SetCheck(int row, int column, BOOL state) {
    // Nothing is announced when the state is already right, so a handler that sets the same state
    // again does not loop.
    if (row < 0 || row >= GetItemCount() || (IsChecked(row, column) != 0) == (state != 0)) return;
    SetItemText(row, column,
                zintab::CheckCellText(state != 0, IsCheckBoxEnabled(row, column) != 0));
    OnCheckChange(row, column, state ? TRUE : FALSE);
    emit checkChanged(row, column, state != 0);
}

void CQOrderListCtrl::EnableCheckBox(int row, int column, BOOL enable) {
    if (row < 0 || row >= GetItemCount() || (IsCheckBoxEnabled(row, column) != 0) == (enable != 0))
        return;
    // Keeps the checked state and sends no checkChanged.
    SetItemText(row, column, zintab::EnableCellText(GetItemText(row, column), enable != 0));
}

void CQOrderListCtrl::CheckAllSelectedItems(BOOL state, int column) {
    // The rows are copied first, so a handler that changes the selection does not disturb the
    // loop; SetCheck tests each row's range again.
    CDWordArray rows;
    ZGetSelItems(&rows);
    for (DWORD row : rows) SetCheck(static_cast<int>(row), column, state);
}

QRect CQOrderListCtrl::GetCheckBoxRect(int row, int column) const {
    // Measured on the cell as it is drawn, so a list scrolled sideways hits where it paints.
    const QRect cell = visualRect(m_model->index(row, column));
    if (!cell.isValid()) return {};
    // Without a picture the width of those made by MakeCheckPixmap, 13, is assumed.
    const int imageWidth = m_bmpChecked.isNull() ? 13 : m_bmpChecked.width();
    // A cell 40 wide with a 13 wide picture gives 27 / 2 + 1 = 14, so the box area starts 14
    // pixels in and is 12 wide. It is as tall as the cell, so a click just above the box counts as
    // well.
    const int narrow = (cell.width() - imageWidth) / 2 + 1;
    // The cell is narrower than the picture, so all of it becomes the box area.
    if (narrow < 0) return QRect(cell.left(), cell.top(), cell.width(), cell.height());
    return QRect(cell.left() + narrow, cell.top(), std::max(0, cell.width() - 2 * narrow),
                 cell.height());
}

void CQOrderListCtrl::OnCheckChange(int, int, BOOL) {}

QColor CQOrderListCtrl::OnGetItemBkColor(int) const {
    // A disabled list shows its rows in the button colour, whatever text background was set.
    return isEnabled() ? m_clrTextBk : palette().color(QPalette::Button);
}

QColor CQOrderListCtrl::OnGetHighLightItemBkColor(int, BOOL focus) const {
    return palette().color(focus ? QPalette::Highlight : QPalette::Button);
}

QColor CQOrderListCtrl::OnGetHighLightItemTextColor(int, BOOL focus) const {
    return palette().color(focus ? QPalette::HighlightedText : QPalette::ButtonText);
}

QPixmap CQOrderListCtrl::MakeCheckPixmap(bool checked, bool enabled, const QWidget* widget) {
    QPixmap pm(13, 13);
    // A new pixmap has undefined content; the transparent ground also lets the row's colour show
    // around the box.
    pm.fill(Qt::transparent);
    QPainter painter(&pm);
    QStyleOptionButton option;
    option.rect = QRect(0, 0, 13, 13);
    option.state = (checked ? QStyle::State_On : QStyle::State_Off) |
                   (enabled ? QStyle::State_Enabled : QStyle::State_None);
    widget->style()->drawPrimitive(QStyle::PE_IndicatorCheckBox, &option, &painter, widget);
    return pm;
}

// --- geometry and hit tests -----------------------------------------------------------------
QRect CQOrderListCtrl::GetCellRect(int row, int column) const {
    return visualRect(m_model->index(row, column));
}

int CQOrderListCtrl::GetTrueColumnWidth(int position) const {
    // Turns the place on screen into the model's column; the two differ once columns have been
    // moved.
    const int logical = m_wndHeader->logicalIndex(position);
    return logical < 0 ? 0 : columnWidth(logical);
}

CString CQOrderListCtrl::GetTrueItemText(int row, int position) const {
    const int logical = m_wndHeader->logicalIndex(position);
    // A position without a header item shows nothing.
    return logical < 0 ? CString() : GetItemText(row, logical);
}

BOOL CQOrderListCtrl::HitTestRowCol(const QPoint& point, int& row, int& column) const {
    const QModelIndex index = indexAt(point);
    if (!index.isValid()) return FALSE;
    row = index.row();
    // This is the place on screen, not the model's column, so it goes with GetTrueItemText and
    // GetTrueColumnWidth. HitCheckBox reports the model's column instead.
    column = m_wndHeader->visualIndexAt(point.x());
    return column >= 0 ? TRUE : FALSE;
}

bool CQOrderListCtrl::HitCheckBox(const QPoint& point, int& row, int& column) const {
    const QModelIndex index = indexAt(point);
    if (!index.isValid()) return false;
    // Starts at 1 because column 0 is the label. Disabled boxes are passed over, so a click on one
    // is handled like a click on any other cell.
    for (int c = 1; c < std::min(20, GetColumnCount()); ++c) {
        if (m_bCheckColumn[c] && IsCheckBoxEnabled(index.row(), c) &&
            GetCheckBoxRect(index.row(), c).contains(point)) {
            row = index.row();
            column = c;
            return true;
        }
    }
    return false;
}

void CQOrderListCtrl::ToggleCheckBox(int row, int column) {
    const BOOL state = IsChecked(row, column) ? FALSE : TRUE;
    if (IsItemSelected(row)) {
        // The selected rows all take the clicked box's new state; they are not toggled one by one.
        // With a checked and an unchecked row selected, a click on the checked one leaves both
        // unchecked.
        CheckAllSelectedItems(state, column);
    } else {
        SetCheck(row, column, state);
    }
}

bool CQOrderListCtrl::IsHighlighted(int row) const {
    // Without the focus a selected row looks like any other unless SetShowSelAlways is on; the
    // selection itself stays.
    return IsItemSelected(row) && (hasFocus() || m_bShowSelAlways);
}

void CQOrderListCtrl::RepaintSelectedItems() {
    viewport()->update();
}

// The press and key handlers call this after the base class has run, whether or not the selection
// changed, so a receiver has to compare for itself.
void CQOrderListCtrl::SendSelChangedNotification() {
    emit selectionNotification(4096);
}

// --- events ---------------------------------------------------------------------------------
void CQOrderListCtrl::mousePressEvent(QMouseEvent* event) {
    const QPoint point = event->position().toPoint();
    if (event->button() == Qt::LeftButton && (event->modifiers() & Qt::AltModifier)) {
        int row = -1, column = -1;
        if (HitTestRowCol(point, row, column)) {
            setFocus();
            // Posted, so the click's own release does not end the edit at once.
            QMetaObject::invokeMethod(
                this, [this, row] { EditLabel(row); }, Qt::QueuedConnection);
        }
        return;
    }
    int row = -1, column = -1;
    if (event->button() == Qt::LeftButton && HitCheckBox(point, row, column)) {
        // The base class is not called, so ticking a box neither changes the selection nor moves
        // the current row, and ToggleCheckBox still finds the selection as it was.
        ToggleCheckBox(row, column);
        return;
    }
    QTreeView::mousePressEvent(event);
    SendSelChangedNotification();
}

void CQOrderListCtrl::EditLabel(int row) {
    // The range is tested again because the call from mousePressEvent is queued, and rows may have
    // gone in the meantime.
    if (row < 0 || row >= GetItemCount() || !OnBeginLabelEdit(row)) return;
    edit(m_model->index(row, 0));
}

void CQOrderListCtrl::mouseDoubleClickEvent(QMouseEvent* event) {
    int row = -1, column = -1;
    // Qt sends the second press of a quick pair as a double click. Without this branch, fast
    // clicks on a box would lose every second toggle.
    if (event->button() == Qt::LeftButton &&
        HitCheckBox(event->position().toPoint(), row, column)) {
        ToggleCheckBox(row, column);
        return;
    }
    QTreeView::mouseDoubleClickEvent(event);
}

void CQOrderListCtrl::keyPressEvent(QKeyEvent* event) {
    QTreeView::keyPressEvent(event);
    SendSelChangedNotification();
}

void CQOrderListCtrl::focusInEvent(QFocusEvent* event) {
    QTreeView::focusInEvent(event);
    // The highlight depends on the focus, so the selected rows need new colours when it comes or
    // goes.
    RepaintSelectedItems();
}

void CQOrderListCtrl::focusOutEvent(QFocusEvent* event) {
    QTreeView::focusOutEvent(event);
    RepaintSelectedItems();
}

void CQOrderListCtrl::drawRow(QPainter* painter, const QStyleOptionViewItem& option,
                              const QModelIndex& index) const {
    const int row = index.row();
    // The highlight (or the row's colour) reaches the right edge of the client area.
    if (m_bFullRowSel && m_bClientWidthSel) {
        // The fill starts at the row's left edge and runs past the last column to the edge of the
        // viewport. It has to come before the base class draws, or it would cover the cells.
        const QRect full(option.rect.left(), option.rect.top(),
                         viewport()->width() - option.rect.left(), option.rect.height());
        if (IsHighlighted(row)) {
            painter->fillRect(full, OnGetHighLightItemBkColor(row, hasFocus()));
        } else {
            painter->fillRect(full, OnGetItemBkColor(row));
        }
    }
    QTreeView::drawRow(painter, option, index);
    // Drawn after the cells, whose backgrounds would otherwise paint over the frame.
    if (currentIndex().row() == row && hasFocus() && CanShowFocus()) {
        QStyleOptionFocusRect focus;
        // One pixel less in width and height keeps the frame's right and bottom lines inside the
        // row.
        focus.rect = QRect(option.rect.left(), option.rect.top(),
                           viewport()->width() - option.rect.left() - 1, option.rect.height() - 1);
        focus.palette = palette();
        style()->drawPrimitive(QStyle::PE_FrameFocusRect, &focus, painter, this);
    }
}
