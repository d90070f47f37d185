/*
 * Keeps an ordered list of table entries with their columns, and the state of a two-tab choice of
 * table or view, both filled from a catalogue passed in by the caller. Loading appends entries as
 * the catalogue delivers them; Reconcile later drops those the list's rows no longer show and the
 * earlier ones of a repeated name. Catalogue errors are caught here and handed to the report
 * function, so callers learn of them through a false or a shorter result.
 */
#include "ocx/formeditor/core/BindTables.h"

#include <algorithm>
#include <string>
#include <utility>

#include "ocx/formeditor/core/FormEditorIds.h"

namespace lumira {

namespace {

bool SameName(const CString& a, const CString& b) {
    return a.CompareNoCase(b) == 0;
}

}  // namespace

CBindTables::CBindTables(ITableCatalogue& catalogue, Report report)
    : m_catalogue(catalogue), m_report(std::move(report)) {}

std::vector<CString> CBindTables::Load(const std::vector<CString>& tables) {
    std::vector<CString> wanted;
    for (const CString& table : tables) {
        // Find can't see a name repeated within this call, because nothing is appended yet. With
        // Orders listed, {orders, Staff, staff} asks for Staff alone.
        const bool twice = std::any_of(wanted.begin(), wanted.end(),
                                       [&](const CString& w) { return SameName(w, table); });
        if (Find(table) == nullptr && !twice) wanted.push_back(table);
    }
    std::vector<CString> added;
    if (wanted.empty()) return added;
    try {
        m_catalogue.ReadColumns(wanted, [this, &added](const CString& table, CColumns&& columns) {
            CBindTable entry(table);
            entry.m_BindColumns = std::move(columns);
            m_entries.push_back(std::move(entry));
            // Recorded together with the entry, so when the third of three tables fails, both
            // lists hold the first two.
            added.push_back(table);
        });
    } catch (const CBPException& error) {
        m_report(error);
    }
    return added;
}

bool CBindTables::LoadTyped(const CString& name) {
    // Filled aside and appended after the read succeeds, so a failure adds no entry. The name
    // isn't checked against the list, so two entries of one name can exist until Reconcile runs.
    CBindTable entry(name);
    try {
        m_catalogue.ReadColumns({name}, [&entry](const CString&, CColumns&& columns) {
            entry.m_BindColumns = std::move(columns);
        });
    } catch (const CBPException& error) {
        m_report(error);
        return false;
    }
    m_entries.push_back(std::move(entry));
    return true;
}

bool CBindTables::Refresh(const CString& name) {
    const auto at = std::find_if(m_entries.begin(), m_entries.end(),
                                 [&](const CBindTable& e) { return SameName(e.Name, name); });
    if (at == m_entries.end()) return false;
    CColumns fresh;
    try {
        // Asks under the entry's stored spelling and collects into a separate list, so an error
        // leaves the old columns in place.
        m_catalogue.ReadColumns({at->Name}, [&fresh](const CString&, CColumns&& columns) {
            fresh = std::move(columns);
        });
    } catch (const CBPException& error) {
        m_report(error);
        return false;
    }
    at->m_BindColumns = std::move(fresh);
    return true;
}

void CBindTables::Reconcile(const std::vector<CString>& rows) {
    std::vector<CBindTable> kept;
    for (std::size_t i = 0; i < m_entries.size(); ++i) {
        const CString& name = m_entries[i].Name;
        const bool shown = std::any_of(rows.begin(), rows.end(),
                                       [&](const CString& row) { return SameName(row, name); });
        // Searches only past i, so entries already moved into kept are not read again. Orders,
        // Lines, orders with both names shown becomes Lines, orders.
        const bool later =
            std::any_of(m_entries.begin() + static_cast<std::ptrdiff_t>(i) + 1, m_entries.end(),
                        [&](const CBindTable& e) { return SameName(e.Name, name); });
        if (shown && !later) kept.push_back(std::move(m_entries[i]));
    }
    m_entries = std::move(kept);
}

// The pointer goes into m_entries, so it must not be held across a call that adds or removes
// entries.
const CBindTable* CBindTables::Find(const CString& name) const {
    for (const CBindTable& entry : m_entries) {
        if (SameName(entry.Name, name)) return &entry;
    }
    return nullptr;
}

int DuplicateRowAfterEdit(int olderRow, int editedRow, bool loaded) {
    return loaded && olderRow >= 0 && olderRow != editedRow ? olderRow : -1;
}

std::array<CString, 5> ColumnCells(const tessaron::client::CColumn& column) {
    // The type is tested before bstrVal is read, since that union member has a meaning for VT_BSTR
    // alone.
    const CString defaultText = column.HasDefault() && column.Default.vt == VT_BSTR
                                    ? CString(column.Default.bstrVal)
                                    : CString();
    return {column.GetName(), column.GetDataType(),
            CString::FromUtf8(std::to_string(column.GetMaxLength())),
            CString(column.AllowNull() != 0 ? u"Y" : u"N"), defaultText};
}

CTableChoice::TabTexts CTableChoice::Texts(int tab) {
    return Clamp(tab) == kViewsTab
               ? TabTexts{text::kViewsTab, text::kViewsTitle, text::kViewsHelp}
               : TabTexts{text::kTablesTab, text::kTablesTitle, text::kTablesHelp};
}

void CTableChoice::Read(ITableCatalogue& catalogue, const CBindTables::Report& report) {
    m_selected = {-1, -1};
    for (auto& names : m_names) names.clear();
    try {
        catalogue.ReadNames(&m_names[kTablesTab], &m_names[kViewsTab]);
    } catch (const CBPException& error) {
        // The table names may have arrived before the views failed; clearing both avoids offering
        // half a result.
        for (auto& names : m_names) names.clear();
        report(error);
    }
}

const std::vector<CString>& CTableChoice::Names(int tab) const {
    return m_names[static_cast<std::size_t>(Clamp(tab))];
}

void CTableChoice::Select(int tab, int index) {
    const int count = static_cast<int>(Names(tab).size());
    m_selected[static_cast<std::size_t>(Clamp(tab))] = index >= 0 && index < count ? index : -1;
}

int CTableChoice::Selected(int tab) const {
    return m_selected[static_cast<std::size_t>(Clamp(tab))];
}

void CTableChoice::ShowTab(int tab) {
    m_tab = Clamp(tab);
}

CString CTableChoice::Chosen() const {
    const int at = Selected(m_tab);
    return at >= 0 ? Names(m_tab)[static_cast<std::size_t>(at)] : CString();
}

}  // namespace lumira
