/*
 * Handles table, column and form-field values, partly in memory and partly through server
 * requests. Form fields carry full names of the form "table.column", and the look-ups compare
 * names without regard to case. A grid is a flat list in which a repeated full name stands for a
 * further row, so row counts and row look-ups work by counting repeats in list order.
 */
#include "foundation/client/Table.h"

#include "foundation/client/BPConnection.h"
#include "foundation/client/Exchange.h"

using namespace tessaron::protocol;

namespace tessaron::client {

CColumn::CColumn(const CString& name) {
    // The first dot splits the text: "Orders.Price" gives table "Orders" and column "Price", while
    // "a.b.c" gives "a" and "b.c".
    const int dot = name.Find(u'.');
    TableName = dot < 0 ? CString() : name.Left(dot);
    ColumnName = dot < 0 ? name : name.Mid(dot + 1);
}

CFormField::CFormField(const CString& name) {
    Name = name;
}

CFormField::CFormField(const CString& name, const CString& value, LONG kind) {
    Name = name;
    Text = value;
    FieldType = kind;
}

CFormField::CFormField(const CString& name, const COleDateTime& date, int) {
    Name = name;
    Text = date.Format(CString(u"%Y-%m-%d"));
}

CFormField::CFormField(const CString& name, LONG value) {
    Name = name;
    Text = FormatString(CString(u"%d"), value);
}

void CFormFields::GetTables(CTables* tables) const {
    if (tables == nullptr) return;
    for (const CFormField& field : *this) {
        const CString table = field.GetTableName();
        // Find also sees the tables added in this loop, so a table with many fields is added once,
        // and fields without a table part add nothing.
        if (!table.IsEmpty() && tables->Find(table) < 0) tables->Add(CTable(table));
    }
}

CFormField CFormFields::GetFirstField(const CString& table) const {
    for (const CFormField& field : *this) {
        if (field.GetTableName().CompareNoCase(table) == 0) return field;
    }
    return CFormField();
}

void CFormFields::GetFields(const CString& fullName, CFormFields* fields) const {
    if (fields == nullptr) return;
    for (const CFormField& field : *this) {
        if (field.Name.CompareNoCase(fullName) == 0) fields->Add(field);
    }
}

int CFormFields::GetRows(const CString& table) const {
    // The first field's name serves as the row marker. For T.A, T.B, T.A, T.B the marker is T.A
    // and the result is 2; a table without fields gives 0.
    const CString first = GetFirstField(table).Name;
    if (first.IsEmpty()) return 0;
    int rows = 0;
    for (const CFormField& field : *this) rows += field.Name.CompareNoCase(first) == 0 ? 1 : 0;
    return rows;
}

int CFormFields::Find(const CString& fullName, int n) const {
    for (int i = 0; i < GetSize(); ++i) {
        // The && order matters: n is counted down only on a name match. With n = 1 the first match
        // lowers it to 0 and the second is returned; a negative n finds nothing.
        if ((*this)[i].Name.CompareNoCase(fullName) == 0 && n-- == 0) return i;
    }
    return -1;
}

void CTable::GetColumns(const CBPConnection& connection, CColumns* columns) const {
    const CPackage reply = Request(request::kTableGetColumns).Item(*this).Exchange(connection);
    if (columns != nullptr) ReplaceFromReply(*columns, reply);
}

void CTable::Create(const CBPConnection& connection, const CColumns& columns) const {
    Request(request::kTableCreate).Item(*this).Items(columns).Exchange(connection);
}

void CTable::GetFields(const CBPConnection& connection, DWORD taskId, CFormFields* fields) const {
    const CPackage reply =
        Request(request::kTableGetFieldsOfTask).Params({taskId}).Item(*this).Exchange(connection);
    if (fields != nullptr) ReplaceFromReply(*fields, reply);
}

void CTable::GetFields(const CBPConnection& connection, CFormFields* fields) const {
    const CPackage reply = Request(request::kTableGetFields).Item(*this).Exchange(connection);
    if (fields != nullptr) ReplaceFromReply(*fields, reply);
}

CTables::CTables(const CString& list) {
    CString rest = list;
    while (!rest.IsEmpty()) {
        // The separator is chosen anew for each rest, so a comma splits only once no semicolon is
        // left. "a;b,c" gives a, b and c, but "a,b;c" gives "a,b" and c.
        int cut = rest.Find(u';');
        if (cut < 0) cut = rest.Find(u',');
        const CString item = cut < 0 ? rest : rest.Left(cut);
        rest = cut < 0 ? CString() : rest.Mid(cut + 1);
        if (!item.IsEmpty() && Find(item) < 0) Add(CTable(item));
    }
}

CString CTables::ToString() const {
    CString text;
    for (const CTable& table : *this) {
        if (!text.IsEmpty()) text += u",";
        text += table.Name;
    }
    return text;
}

int CTables::Find(const CString& name) const {
    for (int i = 0; i < GetSize(); ++i) {
        if ((*this)[i].Name.CompareNoCase(name) == 0) return i;
    }
    return -1;
}

void CTables::Open(const CBPConnection& connection) {
    ReplaceFromReply(*this, Request(request::kTablesOpen).Params({CString()}).Exchange(connection));
}

void CTables::OpenViews(const CBPConnection& connection) {
    ReplaceFromReply(*this,
                     Request(request::kTablesOpenViews).Params({CString()}).Exchange(connection));
}

}  // namespace tessaron::client
