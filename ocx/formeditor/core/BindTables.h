// The bound tables of the form designer: the tables a page's markup binds and those the
// administrator adds, each with its columns as last fetched from the server (they feed the
// definition grid and the binding drop-downs), and the choice of one database table or view in
// the Select Bind Table/View dialog. The server stands behind an interface, so the rules run
// without windows and without a server.
//
// Thread safety: none; the designer's one thread.
#pragma once

#include <array>
#include <functional>
#include <vector>

#include "foundation/client/Table.h"
#include "foundation/records/BPException.h"
#include "platform/text/String.h"

namespace lumira {

using tessaron::client::CColumns;

// The server's table catalogue. Each call is one server operation on a connection of its own;
// both throw CBPException.
class ITableCatalogue {
public:
    virtual ~ITableCatalogue() = default;
    // The database's data tables, then its views, each in reply order. A failure leaves what was
    // read before it.
    virtual void ReadNames(std::vector<CString>* tables, std::vector<CString>* views) = 0;
    // The columns of each table, in order; `got` receives each table's columns as they come, so
    // a failure leaves the tables before it delivered.
    virtual void ReadColumns(const std::vector<CString>& tables,
                             const std::function<void(const CString&, CColumns&&)>& got) = 0;
};

// A bound table with its own column list, as last fetched (the list inherited from CTable is
// not used).
class CBindTable : public tessaron::client::CTable {
public:
    CBindTable() = default;
    explicit CBindTable(const CString& name) : CTable(name) {}
    CColumns m_BindColumns;
};

// The bound-table pane's entries, in list order; names compare without regard to case, the
// first match counting. Server failures go to `report` and leave what was loaded before them.
class CBindTables {
public:
    using Report = std::function<void(const CBPException&)>;

    CBindTables(ITableCatalogue& catalogue, Report report);

    // After a page load: each table not listed yet is appended with its columns, in order; the
    // names appended (to become rows). A failure stops the loading: the tables after it are not
    // loaded.
    std::vector<CString> Load(const std::vector<CString>& tables);
    // A typed name: appends it with its columns. False when the server failed (the edit then
    // counts as cancelled).
    bool LoadTyped(const CString& name);
    // Fetches the columns of the entry of that name again; false when there is none or the
    // server failed.
    bool Refresh(const CString& name);
    // Brings the entries in step with the list's rows: an entry no row shows goes; of entries
    // with one name only the last stays.
    void Reconcile(const std::vector<CString>& rows);

    const CBindTable* Find(const CString& name) const;
    const std::vector<CBindTable>& Entries() const { return m_entries; }

private:
    ITableCatalogue& m_catalogue;
    Report m_report;
    std::vector<CBindTable> m_entries;
};

// After an in-place edit that loaded a table: the row to delete because an older row shows the
// same name (found before the edit ended), or -1 to keep every row.
int DuplicateRowAfterEdit(int olderRow, int editedRow, bool loaded);

// The definition grid's row for a column: name, data type, maximum length, "Y" or "N" for
// NULL allowed, the default when it is held as a text (else empty).
std::array<CString, 5> ColumnCells(const tessaron::client::CColumn& column);

// The Select Bind Table/View dialog's state: the two lists read once, each list's selection
// kept across tab changes; OK follows the visible list's selection only.
class CTableChoice {
public:
    static constexpr int kTablesTab = 0;
    static constexpr int kViewsTab = 1;
    // Ids of the tab texts, help titles and help texts in the designer's catalogue.
    struct TabTexts {
        unsigned tab;
        unsigned title;
        unsigned help;
    };
    static TabTexts Texts(int tab);

    // Reads both lists; after a failure (reported) both stay empty. Selections are cleared.
    void Read(ITableCatalogue& catalogue, const CBindTables::Report& report);
    const std::vector<CString>& Names(int tab) const;
    // -1 clears the tab's selection; an index outside the list counts as -1.
    void Select(int tab, int index);
    int Selected(int tab) const;
    void ShowTab(int tab);
    int VisibleTab() const { return m_tab; }
    bool CanConfirm() const { return Selected(m_tab) >= 0; }
    // The visible list's chosen name; empty when nothing is selected there.
    CString Chosen() const;

private:
    static int Clamp(int tab) { return tab == kViewsTab ? kViewsTab : kTablesTab; }
    std::array<std::vector<CString>, 2> m_names;
    std::array<int, 2> m_selected{-1, -1};
    int m_tab = kTablesTab;
};

}  // namespace lumira
