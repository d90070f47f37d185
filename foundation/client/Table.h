// The client's view of the user data tables: a table's columns and its stored form fields
// (CTable::GetColumns, CTable::GetFields), with the column and field lists they fill.
#pragma once

#include "foundation/client/Collections.h"
#include "foundation/records/FormRecords.h"
#include "platform/text/String.h"

class CBPConnection;

class CColumn : public CBColumn {};

class CColumns : public tessaron::Collection<CColumn> {};

class CFormField : public CBFormField {
public:
    CFormField() = default;
    explicit CFormField(const CString& name) { Name = name; }
};

class CFormFields : public tessaron::Collection<CFormField> {};

class CTable : public CBTable {
public:
    CTable() = default;
    explicit CTable(const CString& name) { Name = name; }

    // Replaces the list with the table's columns (0x101001).
    void GetColumns(const CBPConnection& connection, CColumns& columns) const;
    // Replaces the list with the stored values of the task's rows (0x101F01): one field
    // "table.column" per column and row, its value in the VARIANT.
    void GetFields(const CBPConnection& connection, DWORD taskId, CFormFields& fields) const;
    // The same for every row of the table (0x101F02).
    void GetFields(const CBPConnection& connection, CFormFields& fields) const;
};
