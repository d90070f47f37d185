/*
 * Implements the searches and conversions of the form engine's value lists. Lookups by name scan
 * the list from the front and give an index, or -1 when nothing matches, so callers test for -1
 * before indexing. Field names are read as "table.column", and row counts and table lists are
 * derived from those names rather than stored. CTableCache::Load fills its entries from the
 * server, and FindColumn later searches them.
 */
#include "web/formcontrol/core/FormValues.h"

#include "foundation/records/BPException.h"
#include "web/formcontrol/core/FormServer.h"

namespace pelto {

namespace {

CString TablePart(const CString& name) {
    const int dot = name.Find(u'.');
    return dot < 0 ? CString() : name.Left(dot);
}

}  // namespace

int CFormFields::Find(const CString& name, int n) const {
    if (n < 0) return -1;
    for (int i = 0; i < GetSize(); ++i) {
        // The countdown runs only on a name match: with n = 1 the first match lowers n to 0 and
        // the second is returned.
        if ((*this)[i].Name.CompareNoCase(name) == 0 && n-- == 0) return i;
    }
    return -1;
}

CFormField CFormFields::GetFirstField(const CString& table) const {
    for (const CFormField& f : *this) {
        // The second test matters when the table text is empty, as it would otherwise match names
        // without a dot.
        if (TablePart(f.Name).CompareNoCase(table) == 0 && !TablePart(f.Name).IsEmpty()) return f;
    }
    return CFormField();
}

int CFormFields::GetRows(const CString& table) const {
    const CFormField first = GetFirstField(table);
    if (first.Name.IsEmpty()) return 0;
    int rows = 0;
    // Each row repeats every column, so counting the first column's name counts rows.
    for (const CFormField& f : *this) rows += f.Name.CompareNoCase(first.Name) == 0 ? 1 : 0;
    return rows;
}

void CFormFields::GetTables(CTables& tables) const {
    for (const CFormField& f : *this) tables.AddName(TablePart(f.Name));
}

CColumn::CColumn(const CString& text) {
    const int dot = text.Find(u'.');
    if (dot < 0) {
        ColumnName = text;
    } else {
        TableName = text.Left(dot);
        ColumnName = text.Mid(dot + 1);
    }
}

int CColumns::Find(const CString& name) const {
    for (int i = 0; i < GetSize(); ++i) {
        if ((*this)[i] == name) return i;
    }
    return -1;
}

CTables::CTables(const CString& list) {
    CString rest = list;
    while (!rest.IsEmpty()) {
        int cut = rest.Find(u';');
        // "a;b,c" gives a, b and c, but "a,b;c" gives "a,b" and c, since ";" is looked for first.
        if (cut < 0) cut = rest.Find(u',');
        AddName(cut < 0 ? rest : rest.Left(cut));
        rest = cut < 0 ? CString() : rest.Mid(cut + 1);
    }
}

int CTables::Find(const CString& name) const {
    for (int i = 0; i < GetSize(); ++i) {
        if ((*this)[i].Name.CompareNoCase(name) == 0) return i;
    }
    return -1;
}

BOOL CTables::AddName(const CString& name) {
    if (name.IsEmpty() || Find(name) >= 0) return FALSE;
    Add(CTable(name));
    return TRUE;
}

CString CTables::ToString() const {
    CString text;
    for (const CTable& t : *this) {
        if (!text.IsEmpty()) text += u",";
        text += t.Name;
    }
    return text;
}

void CTableCache::Load(IFormServer& server, const CString& tables) {
    const CTables names(tables);
    for (const CTable& name : names) {
        CTable entry(name.Name);
        server.GetColumns(entry.Name, entry.m_Columns);
        // Add does no duplicate check against earlier loads; loading a table twice makes its
        // columns ambiguous in FindColumn.
        Add(entry);
    }
}

const CColumn* CTableCache::FindColumn(const CString& name) const {
    const CColumn* found = nullptr;
    for (const CTable& table : *this) {
        const int i = table.m_Columns.Find(name);
        if (i < 0) continue;
        // The scan goes on after a hit so that a second table with the same column is noticed.
        if (found != nullptr) throw CBPException(kErrAmbiguousColumn, name);
        found = &table.m_Columns[i];
    }
    return found;
}

int CSysVariables::Find(const CString& name) const {
    for (int i = 0; i < GetSize(); ++i) {
        if ((*this)[i].Name.CompareNoCase(name) == 0) return i;
    }
    return -1;
}

}  // namespace pelto
