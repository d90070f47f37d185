/*
 * Keeps three things in step: the names in the bound-table list, the entries with their columns in
 * CBindTables, and the grid that shows the selected table. An edit, a deletion or a page load
 * changes the rows or entries first, Reconcile then matches the entries to the remaining rows, and
 * ShowTableColumns refills the grid. The signals that a table was bound or unbound come last, so a
 * receiver finds the pane already up to date. Loading a page emits neither signal, since the page
 * binds those tables already.
 */
#include "ocx/formeditor/TablePanes.h"

#include <QApplication>
#include <QContextMenuEvent>
#include <QHeaderView>
#include <QMenu>

#include "foundation/client/Table.h"
#include "ocx/formeditor/Lumira.h"
#include "ocx/formeditor/PaneCaption.h"
#include "ocx/formeditor/SelectTableDialog.h"

namespace lumira {

namespace {
constexpr int kGridWidths[] = {100, 100, 50, 80, 200};
}  // namespace

// ---- the server's catalogue ------------------------------------------------------------------

void CServerTableCatalogue::ReadNames(std::vector<CString>* tables, std::vector<CString>* views) {
    // The names are appended; what the caller's vectors already hold stays.
    CLoadConnection connection = Connect();
    tessaron::client::CTables list;
    list.Open(*connection);
    for (const auto& table : list) tables->push_back(table.Name);
    list.OpenViews(*connection);
    for (const auto& view : list) views->push_back(view.Name);
}

void CServerTableCatalogue::ReadColumns(
    const std::vector<CString>& tables,
    const std::function<void(const CString&, CColumns&&)>& got) {
    // One connection serves the whole batch. Each table is handed over as soon as it is read, so
    // an exception at a later table leaves the earlier ones delivered.
    CLoadConnection connection = Connect();
    for (const CString& table : tables) {
        CColumns columns;
        tessaron::client::CTable(table).GetColumns(*connection, &columns);
        got(table, std::move(columns));
    }
}

// ---- definition grid -------------------------------------------------------------------------

CTableDefListCtrl::CTableDefListCtrl(QWidget* parent) : QTableWidget(0, 5, parent) {
    QStringList titles;
    // The five titles have consecutive string ids, in the same order as kGridWidths and the cells
    // from ColumnCells; a change to one has to be made in all three.
    for (UINT id = text::kFieldName; id < text::kFieldName + 5; ++id)
        titles << ToQString(LoadFormString(id));
    setHorizontalHeaderLabels(titles);
    for (int c = 0; c < 5; ++c) setColumnWidth(c, kGridWidths[c]);
    horizontalHeader()->setSectionsClickable(false);
    verticalHeader()->hide();
    setEditTriggers(QAbstractItemView::NoEditTriggers);
    setSelectionBehavior(QAbstractItemView::SelectRows);
    setSelectionMode(QAbstractItemView::SingleSelection);
}

void CTableDefListCtrl::ShowColumns(const CBindTable* table) {
    // Clearing first means a null table leaves just the headings. The cells below are copies of
    // the text, so the grid does not depend on the entry once this returns.
    setRowCount(0);
    if (table == nullptr) return;
    for (const auto& column : table->m_BindColumns) {
        const int row = rowCount();
        insertRow(row);
        const std::array<CString, 5> cells = ColumnCells(column);
        for (int c = 0; c < 5; ++c)
            setItem(row, c, new QTableWidgetItem(ToQString(cells[static_cast<std::size_t>(c)])));
    }
}

// ---- bound-table list ------------------------------------------------------------------------

CBindTableListBox::CBindTableListBox(CQPropTableBindView* pane)
    : CQEditListBox(pane), m_pane(pane) {
    AllowDrag(FALSE);
}

std::vector<CString> CBindTableListBox::Rows() const {
    std::vector<CString> rows;
    for (int row = 0; row < GetCount(); ++row) {
        if (GetItemData(row) != CEditListModel::kNewItemData) rows.push_back(GetText(row));
    }
    return rows;
}

int CBindTableListBox::FindRow(const CString& name) const {
    for (int row = 0; row < GetCount(); ++row) {
        if (GetItemData(row) != CEditListModel::kNewItemData &&
            GetText(row).CompareNoCase(name) == 0)
            return row;
    }
    return -1;
}

void CBindTableListBox::OnDeleteItem(int) {
    // Works by difference, without the row number: with entries A, B, C and rows A, C left,
    // Reconcile drops B and the loop reports B as unbound. The copy is needed because Reconcile
    // changes the entries.
    const std::vector<CBindTable> before = m_pane->Tables().Entries();
    m_pane->Tables().Reconcile(Rows());
    m_pane->ShowTableColumns();
    for (const CBindTable& entry : before) {
        if (m_pane->Tables().Find(entry.Name) == nullptr) m_pane->TableUnbound(entry.Name);
    }
}

void CBindTableListBox::OnBrowseButton(int) {
    CSelectTableDialog dialog(m_pane->Catalogue(), this);
    // Both eventFilter and EndEditing check this flag, so the focus moving to the dialog cannot
    // commit the unfinished text. A cancelled dialog leaves that text as it was.
    m_busy = true;
    const int result = dialog.DoModal();
    m_busy = false;
    if (result == IDOK) SetEditText(dialog.GetSelectedName());
}

void CBindTableListBox::EndEditing(int row, BOOL cancel) {
    // The flag also stops a nested call while LoadTyped below is still running for the same edit.
    if (GetEditingRow() < 0 || m_busy) return;
    row = GetEditingRow();
    const CString text = GetEditText();
    // Read before the base class ends the edit, while the row still has its former text; a new
    // item has none.
    const CString before =
        GetItemData(row) != CEditListModel::kNewItemData ? GetText(row) : CString();
    // Also looked up before the edit ends. With rows A and B, typing "a" into row 1 finds older =
    // 0, the row that would then be the duplicate.
    const int older = text.IsEmpty() ? -1 : FindRow(text);
    bool loaded = false;
    if (!cancel && !text.IsEmpty()) {
        // A table the server does not know is reported; the row keeps its former text then.
        m_busy = true;
        loaded = m_pane->Tables().LoadTyped(text);
        m_busy = false;
        if (!loaded) cancel = TRUE;
    }
    CQEditListBox::EndEditing(row, cancel);
    // Each table is listed once: a name typed again moves to the edited row.
    const int duplicate = DuplicateRowAfterEdit(older, row, loaded);
    if (duplicate >= 0) GetModel()->Remove(duplicate);
    m_pane->Tables().Reconcile(Rows());
    m_pane->ShowTableColumns();
    // What the page binds follows: the row's old table goes when the row now names another one
    // or nothing; a loaded table is bound.
    const bool emptied = !cancel && text.IsEmpty();
    // Renaming Orders to Items unbinds Orders, then binds Items. Orders to ORDERS differs in case
    // alone, so nothing is unbound. A failed load has set cancel, which makes both emptied and
    // loaded false, and neither signal is sent. The Find test spares a table that still has an
    // entry.
    if (!before.IsEmpty() && (emptied || (loaded && before.CompareNoCase(text) != 0)) &&
        m_pane->Tables().Find(before) == nullptr)
        m_pane->TableUnbound(before);
    if (loaded) m_pane->TableBound(text);
}

bool CBindTableListBox::eventFilter(QObject* watched, QEvent* event) {
    // Goes past CQEditListBox's own handling straight to QListView's while the flag is set.
    if (m_busy && event->type() == QEvent::FocusOut) return QListView::eventFilter(watched, event);
    return CQEditListBox::eventFilter(watched, event);
}

bool CBindTableListBox::SetHitRow(int row) {
    const CBindTable* entry =
        row >= 0 && row < GetCount() && GetItemData(row) != CEditListModel::kNewItemData
            ? m_pane->Tables().Find(GetText(row))
            : nullptr;
    // Kept as a name, not a row number, so OnRefresh can look the row up again; an empty name
    // makes it do nothing.
    m_hitTable = entry != nullptr ? entry->Name : CString();
    return entry != nullptr;
}

void CBindTableListBox::contextMenuEvent(QContextMenuEvent* event) {
    const QModelIndex hit = indexAt(event->pos());
    const bool table = SetHitRow(hit.isValid() ? hit.row() : -1);
    const std::vector<QMenu*> menus =
        FormEditorResources().LoadMenu(kMenuCatalogueBase + menu::kTable, this);
    if (!menus.empty()) {
        // Refresh on a table's row only; New Data Table anywhere.
        for (QAction* action : menus[0]->actions()) {
            if (zintab::ActionCommandId(action) == kCommandRefresh) action->setVisible(table);
        }
        QAction* chosen = menus[0]->exec(event->globalPos());
        // Read while the menus still exist, as they are released at the end. A dismissed menu
        // returns null and gives id 0.
        const UINT id = chosen != nullptr ? zintab::ActionCommandId(chosen) : 0;
        if (id == kCommandRefresh) OnRefresh();
        if (id == kCommandNewDataTable) emit m_pane->newDataTableAsked();
    }
    for (QMenu* menu : menus) menu->deleteLater();
}

void CBindTableListBox::OnRefresh() {
    if (m_hitTable.IsEmpty()) return;
    QApplication::setOverrideCursor(Qt::WaitCursor);
    m_pane->Tables().Refresh(m_hitTable);
    QApplication::restoreOverrideCursor();
    SetCurSel(FindRow(m_hitTable));
    // Called explicitly because the row may have been current already; currentChanged would not
    // fire then, and the grid would go on showing the old columns.
    m_pane->ShowTableColumns();
}

// ---- bound-table pane ------------------------------------------------------------------------

CQPropTableBindView::CQPropTableBindView(ITableCatalogue& catalogue, CTableDefListCtrl* grid,
                                         QWidget* parent)
    : QWidget(parent),
      m_catalogue(catalogue),
      m_tables(catalogue, [](const CBPException& error) { error.ReportError(); }),
      m_grid(grid),
      m_list(new CBindTableListBox(this)),
      m_caption(nullptr) {
    setWindowTitle(ToQString(LoadFormString(text::kBindTables)));
    CPaneCaption::Above(this, m_list, [this] { return IsActive(); });
    m_caption = findChild<CPaneCaption*>();
    // Moving to another row by mouse, keyboard or code refills the grid through this connection.
    // Changes to the current row's table do not reach it, so those paths call ShowTableColumns
    // themselves.
    connect(m_list->selectionModel(), &QItemSelectionModel::currentChanged, this,
            [this] { ShowTableColumns(); });
}

bool CQPropTableBindView::IsActive() const {
    return FocusWithin({this, m_grid});
}

void CQPropTableBindView::LoadBoundTables(const std::vector<CString>& tables) {
    // The pane shows the loaded page's tables only: the columns of a table another page (or
    // another category) binds are no choice for this one.
    RemoveTableRows();
    QApplication::setOverrideCursor(Qt::WaitCursor);
    // The rows come from what Load returns, not from the names passed in.
    for (const CString& table : m_tables.Load(tables)) m_list->AddString(table);
    QApplication::restoreOverrideCursor();
    // Without tables row 0 can be the new-item row, for which ShowTableColumns empties the grid.
    m_list->SetCurSel(0);
    ShowTableColumns();
}

void CQPropTableBindView::Clear() {
    RemoveTableRows();
    ShowTableColumns();
}

void CQPropTableBindView::RemoveTableRows() {
    // The new-item row stays: a table can be typed in at once.
    for (int row = m_list->GetCount() - 1; row >= 0; --row) {
        if (m_list->GetItemData(row) != CEditListModel::kNewItemData)
            m_list->GetModel()->Remove(row);
    }
    // With no names to keep, the entries go as well.
    m_tables.Reconcile({});
}

void CQPropTableBindView::BindNewTable(const CString& name) {
    // A name already listed, in whatever case, is not loaded again but is still selected and
    // reported as bound. A new one is added after its load succeeds; on failure the list stays
    // unchanged and nothing is bound.
    if (m_list->FindRow(name) < 0) {
        if (!m_tables.LoadTyped(name)) return;
        m_list->AddString(name);
    }
    // Looked up again, since the name may have been added just now.
    m_list->SetCurSel(m_list->FindRow(name));
    ShowTableColumns();
    TableBound(name);
}

void CQPropTableBindView::ShowTableColumns() {
    const int row = m_list->GetCurSel();
    const bool table = row >= 0 && m_list->GetItemData(row) != CEditListModel::kNewItemData;
    // No selection, the new-item row and a name without an entry all end as null, which empties
    // the grid.
    m_grid->ShowColumns(table ? m_tables.Find(m_list->GetText(row)) : nullptr);
}

}  // namespace lumira
