// Form data rows: the values users type into a form, kept in ordinary tables of the database
// (one row per task, or one row per grid line with GridOrder), keyed by TaskID. Saving checks
// every value against its column's type, turns it into a literal by type, and gives numbered
// fields their next running number from a mask.
//
// Only user tables are read or written: a table whose name starts with SYS_BPS_ or SYS_INST_ is
// refused (kErrNotFormTable). Every table and column name reaches a statement only as the
// database catalogue spells it, bracketed; every value only as a checked number or an escaped
// literal. Numbering runs inside the request's transaction on the single worker, so the search
// for the highest number and the write of the next one have no other request in between.
#pragma once

#include <cstdint>

#include "foundation/protocol/ErrorCodes.h"
#include "foundation/records/FormRecords.h"
#include "foundation/records/InstanceRecords.h"
#include "platform/containers/Arrays.h"
#include "platform/db/Database.h"
#include "server/sql/DbSchema.h"
#include "server/sql/Rows.h"

namespace tessaron::server {

// Whether the name may be read or written as form data (not a SYS_BPS_ or SYS_INST_ table).
bool IsFormDataTableName(const CString& name);

class CFormField : public CBFormField {
public:
    CFormField() = default;
    explicit CFormField(const CBFormField& record) : CBFormField(record) {}
    CFormField(const CString& name, const CString& text, LONG kind = 1);

    // This field becomes the task's value of "table.column" (the first row the table returns).
    void Open(tessaron::Connection& conn, LONG taskId, const CString& name);
};

class CFormFields : public CArray<CFormField> {
public:
    // Appends one field per column and row of the table: the rows of the task, or all rows.
    void OpenForTask(tessaron::Connection& conn, const CString& table, LONG taskId);
    void OpenAll(tessaron::Connection& conn, const CString& table);

    // Stores the fields as the task's form data. `task` gives the id, and the name that numbered
    // fields may change (written to the task row when they do). `gridTables` is a list text
    // (";" or ",") of the tables whose rows are grid lines.
    void SaveToTask(int slot, tessaron::Connection& conn, CBTask& task, const CString& gridTables);
    // Inserts every row of every table into the database of `target` (the database adapter).
    void InsertIntoDatabase(tessaron::Connection& target);

    // One table per distinct table part of the names, in order of first appearance.
    void GetTables(CTables& tables) const;
    // Appends copies of the fields of that full name.
    void GetFields(const CString& fullName, CFormFields& fields) const;
    // The most fields that carry the full name of any one column; -1 without columns.
    int GetRowCount(const CColumns& columns) const;
    int Find(const CString& name) const;
};

// The numbering mask expanded for now: the prefix before the number, the suffix after it and the
// number's width. kErrNumberMask for a mask without an N token.
struct NumberMask {
    CString expanded;
    int prefixLength = 0;
    int tokenLength = 0;
    int suffixLength = 0;
    int width = 6;
    CString Prefix() const { return expanded.Left(prefixLength); }
    CString Suffix() const { return expanded.Right(suffixLength); }
};
NumberMask ParseNumberMask(const CString& mask, const COleDateTime& now);

// The task's number in the column, or prefix + the highest number so far + 1 + suffix.
CString NextAutoNumber(Connection& conn, LONG taskId, const CBColumn& column, const CString& prefix,
                       const CString& suffix, int width);

// The statements of a save with the fields' values bound; an empty text when there is nothing
// to write.
BoundStatement FormatInsertSql(int slot, Connection& conn, CBTask& task, const CColumns& columns,
                               CFormFields& fields, int row, bool grid, bool withTaskId);
BoundStatement FormatUpdateSql(int slot, Connection& conn, CBTask& task, const CColumns& columns,
                               CFormFields& fields, int row, bool grid);
// The value to bind for the field in its column (checked against the column's type and size).
CComVariant ColumnValue(int slot, Connection& conn, CBTask& task, const CBColumn& column,
                        CFormField& field);
void CheckTaskIdColumn(const CColumns& columns);
void CheckGridOrderColumn(const CColumns& columns);

// CTable::GetFields: the fields of a table's rows of one task, or of the whole table. A table
// that holds tasks' data (it has a TaskID column) answers the whole-table question with its
// columns only: one field per column, named "table.column", its text the column's data type and
// no value, since its rows are each task's, for who may read that task (through the question of
// one task). Any other table (a list a form's select box offers) answers with every row.
void GetTableFields(Connection& conn, const CBTable& table, LONG taskId, CFormFields& fields);
void GetTableFields(Connection& conn, const CBTable& table, CFormFields& fields);

}  // namespace tessaron::server
