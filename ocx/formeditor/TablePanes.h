// The bound-table pane ("Bind Tables") and the table-definition grid below it. The pane lists the
// tables the open page binds and those the administrator adds to it: a name typed into the list's
// new-item row (or chosen with its "..." button in Select Bind Table/View), a row renamed or
// emptied, Delete, and Refresh from a row's context menu. Each table's columns come from the
// server and feed the grid and the attribute pane's binding drop-downs. The list lives as long as
// the control; what the administrator binds or takes away is told to the frame, which sets the
// open page's BindTables.
//
// Every server operation opens its own connection with the module's settings; a CBPException is
// reported and the pane goes on with what it had loaded.
//
// Everything here runs on the GUI thread.
#pragma once

#include <QTableWidget>
#include <QWidget>
#include <vector>

#include "ocx/formeditor/core/BindTables.h"
#include "ui/EditListBox.h"

namespace lumira {

// The server's tables, views and columns over one CLoadConnection per call.
class CServerTableCatalogue : public ITableCatalogue {
public:
    void ReadNames(std::vector<CString>* tables, std::vector<CString>* views) override;
    void ReadColumns(const std::vector<CString>& tables,
                     const std::function<void(const CString&, CColumns&&)>& got) override;
};

// The columns of the table chosen in the bound-table pane: name, data type, size, Y/N for NULL
// allowed, default.
class CTableDefListCtrl : public QTableWidget {
    Q_OBJECT
public:
    explicit CTableDefListCtrl(QWidget* parent = nullptr);
    void ShowColumns(const CBindTable* table);
};

class CQPropTableBindView;

class CBindTableListBox : public CQEditListBox {
    Q_OBJECT
public:
    explicit CBindTableListBox(CQPropTableBindView* pane);

    // The table rows, without the new-item row.
    std::vector<CString> Rows() const;
    // The first row showing the name (without regard to case), or -1.
    int FindRow(const CString& name) const;

    void OnDeleteItem(int row) override;
    // Select Bind Table/View: the chosen name becomes the editor's text; the edit goes on.
    void OnBrowseButton(int row) override;
    // Loads a typed table before the edit ends (a failure cancels it), then lists each table once
    // and brings the entries and the grid in step.
    void EndEditing(int row, BOOL cancel) override;

    // The entry of the row a right click hit (none for the new-item row or below the rows); true
    // when there is one, which is what the menu's Refresh acts on.
    bool SetHitRow(int row);
    const CString& HitTable() const { return m_hitTable; }
    // Refresh (32788): the hit table's columns fetched again, its row selected.
    void OnRefresh();

protected:
    void contextMenuEvent(QContextMenuEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    CQPropTableBindView* m_pane;
    CString m_hitTable;
    // A dialog or a box of our own is up: the editor's lost focus does not end the edit.
    bool m_busy = false;
};

class CPaneCaption;

class CQPropTableBindView : public QWidget {
    Q_OBJECT
public:
    CQPropTableBindView(ITableCatalogue& catalogue, CTableDefListCtrl* grid,
                        QWidget* parent = nullptr);

    // The focus is in the pane or in the definition grid (the two share their parent splitter,
    // and one caption): the caption shows active, and Undo and Redo are off.
    bool IsActive() const;
    CPaneCaption* Caption() const { return m_caption; }

    // After a page load: lists the page's tables (each with its columns fetched), and no other;
    // selects the first row.
    void LoadBoundTables(const std::vector<CString>& tables);
    // Lists no table (no page open, or another server); the new-item row stays.
    void Clear();
    // The administrator bound a table (typed or chosen, with its columns loaded) or took one
    // away (a row renamed, emptied or deleted): the open page follows.
    void TableBound(const CString& name) { emit tableBound(ToQString(name)); }
    void TableUnbound(const CString& name) { emit tableUnbound(ToQString(name)); }
    // A table just made: listed (with its columns) and chosen, and bound as a typed one is.
    void BindNewTable(const CString& name);
    // The grid shows the columns of the selected row's table (nothing without one).
    void ShowTableColumns();

    CBindTables& Tables() { return m_tables; }
    const CBindTables& Tables() const { return m_tables; }
    CBindTableListBox* List() const { return m_list; }
    CTableDefListCtrl* Grid() const { return m_grid; }
    ITableCatalogue& Catalogue() const { return m_catalogue; }

signals:
    void tableBound(const QString& name);
    void tableUnbound(const QString& name);
    // New Data Table was chosen in the list's menu.
    void newDataTableAsked();

private:
    void RemoveTableRows();

    ITableCatalogue& m_catalogue;
    CBindTables m_tables;
    CTableDefListCtrl* m_grid;
    CBindTableListBox* m_list;
    CPaneCaption* m_caption;
};

}  // namespace lumira
