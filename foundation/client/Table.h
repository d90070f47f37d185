// The database tables behind the forms: CTable (a table or view, with a column list of its own),
// CTables (also as one line of names), CColumn, and the form-field values CFormField with the
// list CFormFields, whose look-ups find a form's tables, a grid's rows and a value of a row.
#pragma once

#include "foundation/client/Collections.h"
#include "foundation/records/FormRecords.h"
#include "platform/text/String.h"
#include "platform/time/OleDateTime.h"

namespace tessaron::client {

class CBPConnection;
class CFormFields;
class CTables;

class CColumn : public CBColumn {
public:
    CColumn() = default;
    // "table.column"; a text without a dot is the column name alone.
    explicit CColumn(const CString& name);
};
class CColumns : public Collection<CColumn> {};

class CFormField : public CBFormField {
public:
    CFormField() = default;
    explicit CFormField(const CString& name);
    CFormField(const CString& name, const CString& value, LONG kind);
    // The date as a date only; the integer is not used.
    CFormField(const CString& name, const COleDateTime& date, int unused);
    CFormField(const CString& name, LONG value);
};

class CFormFields : public Collection<CFormField> {
public:
    // Appends a table for each new table part of the names (tables already listed stay).
    void GetTables(CTables* tables) const;
    // The first field of that table, or an empty field.
    CFormField GetFirstField(const CString& table) const;
    // Appends the fields of that full name.
    void GetFields(const CString& fullName, CFormFields* fields) const;
    // The number of rows of a table: the fields that share the name of its first field.
    int GetRows(const CString& table) const;
    // The index of the field that is row n of the full name, or -1.
    int Find(const CString& fullName, int n) const;
};

class CTable : public CBTable {
public:
    CTable() = default;
    explicit CTable(const CString& name) { Name = name; }

    // Replaces the list with the table's columns (the table's own list is not touched).
    void GetColumns(const CBPConnection& connection, CColumns* columns) const;
    // Makes the table as a new form data table: the column TaskID, then these columns (name,
    // data type, length or precision and scale, NULL allowed). Needs the form right.
    void Create(const CBPConnection& connection, const CColumns& columns) const;
    // The record's own GetFields (its wire fields) stays callable beside the overloads below.
    using CBTable::GetFields;
    // Replaces the list with the fields of the table's rows of the task, or of all its rows.
    void GetFields(const CBPConnection& connection, DWORD taskId, CFormFields* fields) const;
    void GetFields(const CBPConnection& connection, CFormFields* fields) const;

    CColumns m_Columns;
};

class CTables : public Collection<CTable> {
public:
    CTables() = default;
    // Names split at ";" (at "," only in a rest without ";"), each once, empty ones skipped.
    explicit CTables(const CString& list);

    // The names joined by ",".
    CString ToString() const;
    operator CString() const { return ToString(); }
    int Find(const CString& name) const;

    // Replaces the list with the database's own data tables, or with its views.
    void Open(const CBPConnection& connection);
    void OpenViews(const CBPConnection& connection);
};

}  // namespace tessaron::client
