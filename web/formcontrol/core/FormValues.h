// The value lists the form engine works with: form fields (stored values and values to post),
// tables with their columns, and the user's system variables. Plain values over the records of
// the records library; the server-access interface (FormServer.h) fills them.
#pragma once

#include "foundation/protocol/ErrorCodes.h"
#include "foundation/records/FormRecords.h"
#include "platform/containers/Arrays.h"
#include "platform/text/String.h"

namespace pelto {

using tessaron::kErrAmbiguousColumn;
using tessaron::kErrCalcLoop;
using tessaron::kErrCalcSyntax;

class CTables;

class CFormField : public CBFormField {
public:
    CFormField() = default;
    CFormField(const CBFormField& record) : CBFormField(record) {}
    explicit CFormField(const CString& name) { Name = name; }
};

class CFormFields : public CArray<CFormField> {
public:
    // Index of the (n+1)-th field whose name equals the text without regard to case; -1 when there
    // are not that many.
    int Find(const CString& name, int n) const;
    // The first field of the table (name part before the first "."); a default field when none.
    CFormField GetFirstField(const CString& table) const;
    // Fields named like the table's first field: the table's row count; 0 when it has none.
    int GetRows(const CString& table) const;
    // Appends one table per distinct table part of the names, in field order.
    void GetTables(CTables& tables) const;
};

class CColumn : public CBColumn {
public:
    CColumn() = default;
    CColumn(const CBColumn& record) : CBColumn(record) {}
    // "table.column"; without "." the table name stays empty.
    explicit CColumn(const CString& text);
};

class CColumns : public CArray<CColumn> {
public:
    // Index of the column whose name, or "table.column", equals the text; -1 when none.
    int Find(const CString& name) const;
};

class CTable : public CBTable {
public:
    CTable() = default;
    explicit CTable(const CString& name) { Name = name; }

    CColumns m_Columns;
};

class CTables : public CArray<CTable> {
public:
    CTables() = default;
    // Names cut at ";" (at "," where no ";" is left); empty names and names already held (without
    // regard to case) are skipped; blanks stay part of the names.
    explicit CTables(const CString& list);
    int Find(const CString& name) const;
    // Appends a table of that name unless the name is empty or already held; TRUE when appended.
    BOOL AddName(const CString& name);
    // The names joined with ",".
    CString ToString() const;
    operator CString() const { return ToString(); }
};

class IFormServer;

// The page's bound tables with their columns, filled once per page load.
class CTableCache : public CTables {
public:
    // Appends one entry per name of the list text, with its columns read from the server.
    void Load(IFormServer& server, const CString& tables);
    // The first column, over the entries in order, whose name or "table.column" equals the text;
    // none when no entry has one. A name that two or more entries hold is ambiguous: CBPException
    // kErrAmbiguousColumn with the text.
    const CColumn* FindColumn(const CString& name) const;
};

class CSysVariable : public CBSysVariable {
public:
    CSysVariable() = default;
    CSysVariable(const CBSysVariable& record) : CBSysVariable(record) {}
    CSysVariable(const CString& name, const CString& value) {
        Name = name;
        Value = value;
    }
};

class CSysVariables : public CArray<CSysVariable> {
public:
    // Index of the variable of that name (without regard to case), or -1.
    int Find(const CString& name) const;
};

}  // namespace pelto
