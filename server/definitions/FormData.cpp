/*
 * Turns form fields named "table.column" into INSERT and UPDATE statements for form tables, and
 * reads such tables back into fields. A save groups the fields by table, takes the columns from
 * the catalogue through ColumnsOf, which refuses system tables, and builds one statement per row,
 * with ColumnValue checking and converting each text for its column type. The fields carry no row
 * number: the nth field of the same name belongs to row n. Automatic numbers are assigned while a
 * statement is being built, which can also rename the task. A save runs several statements that
 * belong together, so it should run inside the caller's transaction.
 */
#include "server/definitions/FormData.h"

#include <string>
#include <vector>

#include "foundation/records/BPException.h"
#include "foundation/records/ColumnCheck.h"
#include "server/definitions/DefinitionSql.h"
#include "server/directory/DirectorySql.h"
#include "server/sql/SqlText.h"
#include "server/store/TableCache.h"

namespace tessaron::server {

using tessaron::Connection;
using tessaron::DbError;
using tessaron::Recordset;

// The lengths 8 and 9 are those of the two prefixes and must change with them, or the comparison
// could no longer match. The test looks at the name only; whether the table exists is found out in
// ColumnsOf.
bool IsFormDataTableName(const CString& name) {
    return name.Left(8).CompareNoCase(CString(u"SYS_BPS_")) != 0 &&
           name.Left(9).CompareNoCase(CString(u"SYS_INST_")) != 0;
}

namespace {

void CheckFormTable(const CString& name) {
    if (!IsFormDataTableName(name)) throw CBPException(kErrNotFormTable, name);
}

// The table's columns from the catalogue (kErrNoSuchTable when there is no such table), refused
// when it is a system table.
CColumns ColumnsOf(Connection& conn, const CString& table) {
    // Refuses a system table by the name given, before the catalogue is asked; the second check
    // applies the same rule to the name the catalogue returns.
    CheckFormTable(table);
    CColumns columns;
    columns.Open(conn, table);
    // The catalogue's own spelling is what goes into statements.
    if (columns.GetSize() > 0) CheckFormTable(columns[0].TableName);
    return columns;
}

// [table] as the catalogue spells it.
CString TableIdentifier(const CColumns& columns) {
    // Reads the first column, so the list must not be empty.
    return SqlIdentifier(columns[0].TableName);
}

int FindColumn(const CColumns& columns, const char16_t* name) {
    for (int i = 0; i < columns.GetSize(); ++i) {
        if (columns[i].ColumnName.CompareNoCase(CString(name)) == 0) return i;
    }
    return -1;
}

// The caller passes both error codes, so the error tells which required column is at fault. The
// type has to be exactly int: a smallint or bigint column is refused as well. With an empty column
// list the missing error is thrown with an empty table name.
void CheckIntColumn(const CColumns& columns, const char16_t* name, DWORD missing, DWORD notInt) {
    const CString table = columns.GetSize() > 0 ? columns[0].TableName : CString();
    const int i = FindColumn(columns, name);
    if (i < 0) throw CBPException(missing, table);
    if (columns[i].DataType.CompareNoCase(CString(u"int")) != 0) throw CBPException(notInt, table);
}

// Compares whole names without regard to case, so the type has to be the bare name: "decimal"
// matches, "decimal(10,2)" would not.
bool OneOf(const CString& type, std::initializer_list<const char16_t*> names) {
    for (const char16_t* name : names) {
        if (type.CompareNoCase(name) == 0) return true;
    }
    return false;
}

// Reads every column of every row of a query into fields "table.column".
void ReadRows(Connection& conn, const CString& table, const CString& sql, CFormFields& fields) {
    // A server exception from the query is replaced by one that names the form table, so callers
    // see a single error code for a failed read.
    try {
        QueryRows(conn, sql, [&](const Row& row) {
            const long count = row.Count();
            for (long i = 0; i < count; ++i) {
                CFormField field;
                // Uses the table name as the caller spelled it, not the catalogue's spelling. This
                // works because the field lookups in this code ignore case.
                field.Name = table + u"." + row.Name(i);
                field.Value = row.Value(i);
                // Fixed-width character columns come back padded with blanks, which would
                // otherwise show up in the form. Trailing blanks of other text columns are lost as
                // well.
                if (field.Value.vt == VT_BSTR) {
                    CString text = field.Value.bstrVal;
                    text.TrimRight();
                    field.Value = CComVariant(text);
                }
                fields.Add(field);
            }
        });
    } catch (const CBPException&) {
        throw CBPException(kErrReadFormTable, table);
    }
}

// The number of a text of exactly prefix + width digits + suffix; -1 for any other text.
long NumberIn(const CString& text, const CString& prefix, const CString& suffix, int width) {
    // With prefix "PO-", an empty suffix and width 4 the text must have 7 characters: "PO-0012"
    // gives 12, while "PO-12" gives -1. Once the length is exact, the prefix, digits and suffix
    // cannot overlap.
    if (text.GetLength() != prefix.GetLength() + width + suffix.GetLength()) return -1;
    if (text.Left(prefix.GetLength()).CompareNoCase(prefix) != 0) return -1;
    if (text.Right(suffix.GetLength()).CompareNoCase(suffix) != 0) return -1;
    long value = 0;
    const CString digits = text.Mid(prefix.GetLength(), width);
    for (char16_t c : digits.View()) {
        if (c < u'0' || c > u'9') return -1;
        // Tested before the multiplication, so the result is at most 100000000 * 10 + 9 =
        // 1000000009, which still fits a 32-bit long.
        if (value > 100000000L) return -1;  // beyond what the int cast would take
        value = value * 10 + (c - u'0');
    }
    return value;
}

// On entry field.Text holds the mask, on return the number, so this must run only once for a
// field. The new text is then also what the column stores.
void ApplyAutoNumber(Connection& conn, CBTask& task, const CBColumn& column, CFormField& field) {
    const NumberMask mask = ParseNumberMask(field.Text, conn.Clock().Now());
    field.Text =
        NextAutoNumber(conn, task.TASK_ID, column, mask.Prefix(), mask.Suffix(), mask.width);
    CString name = task.TASK_Name;
    if (field.NeedReplaceTaskName()) {
        name = field.Text;
    } else if (field.NeedAppendTaskName()) {
        // A task without a name takes the workflow's name first. "Order" with the number 0007
        // becomes "Order(0007)", and on the next save the tail is already there and nothing is
        // added.
        if (name.IsEmpty()) name = task.TASK_WfName;
        // A task keeps its number over later saves; its name takes it once.
        const CString tail = u"(" + field.Text + u")";
        if (name.Right(tail.GetLength()) != tail) name += tail;
    }
    // Saves the UPDATE when the name stays the same, which is also the case for a field that asks
    // for no change of name.
    if (name == task.TASK_Name) return;
    task.TASK_Name = name;
    const BoundStatement sql = {CString(u"UPDATE SYS_INST_TASKS SET TASK_Name=?1 WHERE TASK_ID=?2"),
                                {BoundText(name), CComVariant(task.TASK_ID)}};
    ExecSql(conn, sql);
}

}  // namespace

// Replaces the date tokens and marks where the number goes; the number token itself stays in the
// expanded text. "PO-%4N/A" gives width 4, prefix length 3, token length 3 and suffix length 8 - 3
// - 3 = 2. If a mask has several number tokens, the last one counts and the earlier ones stay in
// the prefix as plain text.
NumberMask ParseNumberMask(const CString& mask, const COleDateTime& now) {
    NumberMask out;
    bool haveNumber = false;
    const int n = mask.GetLength();
    int i = 0;
    while (i < n) {
        const char16_t c = mask.GetAt(i);
        // Ordinary characters, and a percent sign at the very end, are copied as they are.
        if (c != u'%' || i + 1 >= n) {
            out.expanded += c;
            ++i;
            continue;
        }
        if (mask.GetAt(i + 1) == u'%') {  // a double percent sign starts no token
            // Both signs are kept; the pair is not reduced to one.
            out.expanded += u"%%";
            i += 2;
            continue;
        }
        int j = i + 1;
        while (j < n && mask.GetAt(j) >= u'0' && mask.GetAt(j) <= u'9') ++j;
        if (j >= n) {  // digits to the end: no token
            out.expanded += mask.Mid(i);
            break;
        }
        const CString token = mask.Mid(i, j + 1 - i);
        const char16_t letter = mask.GetAt(j);
        if (letter == u'N' || letter == u'n') {
            long width = 0;
            // Stops as soon as the width exceeds 64, so a long run of digits cannot overflow: for
            // "%999N" it stops at 99, which is then cut to 64.
            for (int k = i + 1; k < j && width <= 64; ++k)
                width = width * 10 + (mask.GetAt(k) - u'0');
            // No digits or 0 give six; a width beyond any column is cut.
            out.width = width <= 0 ? 6 : width > 64 ? 64 : static_cast<int>(width);
            // Measured on the expanded text, after earlier date tokens were replaced. The date
            // therefore becomes part of the prefix, and since NextAutoNumber counts within one
            // prefix, a new date starts a new count.
            out.prefixLength = out.expanded.GetLength();
            out.tokenLength = token.GetLength();
            haveNumber = true;
            out.expanded += token;
        } else {
            // Any other letter is handed to the date formatter with its percent sign and digits,
            // and at most 128 characters of the result are used.
            out.expanded += FormatDateTime(now, token).Left(128);
        }
        i = j + 1;
    }
    // Without a number token there would be no place for the counter, so the mask is refused.
    if (!haveNumber) throw CBPException(kErrNumberMask, mask);
    // Can only be worked out after the loop, since the text behind the number token is still
    // growing until then.
    out.suffixLength = out.expanded.GetLength() - out.prefixLength - out.tokenLength;
    return out;
}

// Gives back the number the task's row already holds, or else one more than the highest number in
// the column with the same prefix, suffix and width. With "PO-0007" and "PO-0012" stored and width
// 4 the result is "PO-0013"; gaps below the highest are not filled.
CString NextAutoNumber(Connection& conn, LONG taskId, const CBColumn& column, const CString& prefix,
                       const CString& suffix, int width) {
    const CString table = SqlIdentifier(column.TableName), name = SqlIdentifier(column.ColumnName);
    CString sql;
    sql.Format(u"SELECT %s FROM %s WHERE TaskID=%d", name, table, taskId);
    CString kept;
    bool found = false;
    QueryRows(conn, sql, [&](const Recordset& rs) {
        if (found) return;
        found = true;
        const CComVariant v = rs.GetValue(0L);
        if (v.vt == VT_BSTR) kept = ValueText(v);
    });
    // Returns before the lock, so saving a task again neither blocks other sessions nor uses up a
    // number.
    if (!kept.IsEmpty()) return kept;

    // PostgreSQL allows LOCK TABLE only inside a transaction and holds the lock until that
    // transaction ends, hence the test of the level.
    if (conn.Backend() == DbBackend::PostgreSQL && conn.TransactionLevel() > 0) {
        // Rows another session wrote but has not committed are invisible here: wait for no
        // one, but refuse to number while such a writer is open, so no number is handed out
        // twice. (SQLite admits one writer at a time already.)
        sql.Format(u"LOCK TABLE %s IN SHARE ROW EXCLUSIVE MODE NOWAIT", table);
        ExecSql(conn, sql);
    }
    // The prefix is compared as a value, never as a pattern: nothing in it is a wildcard.
    if (prefix.IsEmpty()) {
        sql.Format(u"SELECT %s FROM %s WHERE %s IS NOT NULL", name, table, name);
    } else {
        // The database only narrows the rows by prefix, without regard to case; NumberIn then
        // checks the length, the digits and the suffix.
        sql.Format(u"SELECT %s FROM %s WHERE lower(left(%s,%d))=lower(?1)", name, table, name,
                   prefix.GetLength());
    }
    // Starting at 0 makes the first number 1, and the -1 that NumberIn gives for foreign texts can
    // never win.
    long max = 0;
    const SqlParams params = prefix.IsEmpty() ? SqlParams{} : SqlParams{BoundText(prefix)};
    QueryRows(conn, sql, params, [&](const Row& row) {
        const long number = NumberIn(ValueText(row.Value(0)), prefix, suffix, width);
        if (number > max) max = number;
    });
    CString digits = CString::FromUtf8(std::to_string(max + 1));
    // A number that outgrows its width keeps all its digits.
    while (digits.GetLength() < width) digits = u"0" + digits;
    return prefix + digits + suffix;
}

void CheckTaskIdColumn(const CColumns& columns) {
    CheckIntColumn(columns, u"TaskID", kErrNoTaskIdColumn, kErrTaskIdNotInt);
}

void CheckGridOrderColumn(const CColumns& columns) {
    CheckIntColumn(columns, u"GridOrder", kErrNoGridOrderColumn, kErrGridOrderNotInt);
}

// Each type family has its own value for an empty text: NULL where the column allows it, else 0 or
// an empty text. The two statement builders below refuse an empty text for a column that is not
// nullable before they call this, so from there only the NULL case is reached.
CComVariant ColumnValue(int, Connection& conn, CBTask& task, const CBColumn& column,
                        CFormField& field) {
    // Has to come first, because it replaces the mask in field.Text, and the empty test, the
    // checks and the bound value all read that text.
    if (field.FieldType == 2) ApplyAutoNumber(conn, task, column, field);
    const CString& type = column.DataType;
    const bool empty = field.Text.IsEmpty();
    const bool nullable = column.IsNullable != 0;
    CColumnCheck check(type, column.MaxLength, column.NumericScale);
    // decimal is a number like numeric: refusing it would leave a decimal(10,2) column unsaved.
    if (OneOf(type, {u"bit", u"int", u"money", u"numeric", u"decimal", u"float", u"real",
                     u"smallint", u"smallmoney", u"tinyint"})) {
        if (empty) return nullable ? CComVariant::Null() : CComVariant(0);
        // A digit at least, one sign and one point at most: bound as the text, which the column
        // takes as the number it writes.
        check.CheckField(field);
        return CComVariant(field.Text);
    }
    if (OneOf(type, {u"nchar", u"ntext", u"nvarchar"})) {
        if (empty) return nullable ? CComVariant::Null() : CComVariant(CString());
        check.CheckField(field);
        return BoundText(field.Text);
    }
    if (OneOf(type, {u"char", u"text", u"varchar"})) {
        if (empty) return nullable ? CComVariant::Null() : CComVariant(CString());
        check.CheckField(field);
        return BoundText(field.Text);
    }
    if (OneOf(type, {u"datetime", u"smalldatetime"})) {
        if (empty) return nullable ? CComVariant::Null() : CComVariant(0);
        // Dates are kept as days since 1900-01-01: the text becomes that number.
        COleDateTime date;
        if (!date.ParseDateTime(field.Text))
            throw CBPException(kErrNotADate, field.Name, field.Text);
        return BoundDate(date, false);
    }
    // Types outside the lists above, such as bigint, are refused by name rather than bound
    // unchecked.
    throw CBPException(kErrColumnType, column.GetFullName(), type);
}

// Builds the INSERT for one row, where row counts from 0. With withTaskId the TaskID comes from
// the task, and with grid the GridOrder is the row number; without them both are ordinary columns
// filled from the fields.
BoundStatement FormatInsertSql(int slot, Connection& conn, CBTask& task, const CColumns& columns,
                               CFormFields& fields, int row, bool grid, bool withTaskId) {
    if (withTaskId) CheckTaskIdColumn(columns);
    if (grid) CheckGridOrderColumn(columns);
    CString names, markers;
    SqlParams values;
    auto add = [&](const CString& column, const CComVariant& value) {
        if (!names.IsEmpty()) {
            names += u",";
            markers += u",";
        }
        names += SqlIdentifier(column);
        // The value is stored before its marker is written, so the new size is the marker's
        // number: the third value gets ?3.
        values.push_back(value);
        markers += FormatString(CString(u"?%d"), static_cast<int>(values.size()));
    };
    for (const CColumn& column : columns) {
        // The database assigns identity columns itself.
        if (column.IsIdentity) continue;
        if (withTaskId && column.ColumnName.CompareNoCase(CString(u"TaskID")) == 0) {
            add(column.ColumnName, CComVariant(task.TASK_ID));
            continue;
        }
        if (grid && column.ColumnName.CompareNoCase(CString(u"GridOrder")) == 0) {
            add(column.ColumnName, CComVariant(row));
            continue;
        }
        // Positions of the column's fields in submission order. With Items.Qty=5, Items.Price=2,
        // Items.Qty=7 the list for Qty is {0, 2}, so row 1 takes the 7. Each row therefore has to
        // submit the field, even if empty, or later values move up a row.
        std::vector<int> found;
        for (int i = 0; i < fields.GetSize(); ++i) {
            if (fields[i].Name.CompareNoCase(column.GetFullName()) == 0) found.push_back(i);
        }
        // A column left out of the statement gets NULL or its default from the database; one that
        // has neither must be submitted.
        if (static_cast<int>(found.size()) < row + 1) {
            if (column.IsNullable || column.HasDefault()) continue;
            throw CBPException(kErrColumnNeedsValue, column.GetFullName());
        }
        // A reference, because ColumnValue may put the assigned number into the field, where the
        // caller finds it afterwards.
        CFormField& field = fields[found[static_cast<size_t>(row)]];
        // An empty text is not the same as a missing field: here the column's default does not
        // help, and the error carries the field's lParam.
        if (field.Text.IsEmpty() && !column.IsNullable) {
            throw WithExtra(CBPException(kErrEmptyValue, column.GetFullName()), field.lParam);
        }
        add(column.ColumnName, ColumnValue(slot, conn, task, column, field));
    }
    // An empty statement means there is nothing to insert; callers test for it before executing.
    if (names.IsEmpty()) return {};
    return {FormatString(CString(u"INSERT INTO %s (%s) VALUES (%s)"), TableIdentifier(columns),
                         names, markers),
            values};
}

// Unlike the INSERT, a column without a submitted field is simply left as it is stored. TaskID and
// GridOrder select the row and are never set.
BoundStatement FormatUpdateSql(int slot, Connection& conn, CBTask& task, const CColumns& columns,
                               CFormFields& fields, int row, bool grid) {
    CheckTaskIdColumn(columns);
    if (grid) CheckGridOrderColumn(columns);
    CString pairs;
    SqlParams values;
    for (const CColumn& column : columns) {
        if (column.IsIdentity || column.ColumnName.CompareNoCase(CString(u"TaskID")) == 0) continue;
        if (grid && column.ColumnName.CompareNoCase(CString(u"GridOrder")) == 0) continue;
        std::vector<int> found;
        for (int i = 0; i < fields.GetSize(); ++i) {
            if (fields[i].Name.CompareNoCase(column.GetFullName()) == 0) found.push_back(i);
        }
        if (static_cast<int>(found.size()) < row + 1) continue;
        CFormField& field = fields[found[static_cast<size_t>(row)]];
        if (field.Text.IsEmpty() && !column.IsNullable) {
            throw WithExtra(CBPException(kErrEmptyValue, column.GetFullName()), field.lParam);
        }
        if (!pairs.IsEmpty()) pairs += u",";
        values.push_back(ColumnValue(slot, conn, task, column, field));
        pairs += SqlIdentifier(column.ColumnName) +
                 FormatString(CString(u"=?%d"), static_cast<int>(values.size()));
    }
    // A row whose submitted fields match no column has nothing to set.
    if (pairs.IsEmpty()) return {};
    // The key values follow the SET values, so their markers continue the count: with two columns
    // set, TaskID is ?3 and GridOrder ?4.
    values.push_back(CComVariant(task.TASK_ID));
    CString sql = FormatString(CString(u"UPDATE %s SET %s WHERE TaskID=?%d"),
                               TableIdentifier(columns), pairs, static_cast<int>(values.size()));
    if (grid) {
        values.push_back(CComVariant(row));
        sql += FormatString(CString(u" AND GridOrder=?%d"), static_cast<int>(values.size()));
    }
    return {sql, values};
}

void GetTableFields(Connection& conn, const CBTable& table, LONG taskId, CFormFields& fields) {
    fields.OpenForTask(conn, table.Name, taskId);
}

void GetTableFields(Connection& conn, const CBTable& table, CFormFields& fields) {
    const CColumns columns = ColumnsOf(conn, table.Name);
    // A table without TaskID belongs to no task, so its rows are read in full. Otherwise only the
    // column names are returned, with the data type in Text, and no task's rows are shown.
    if (FindColumn(columns, u"TaskID") < 0) return fields.OpenAll(conn, table.Name);
    for (const CColumn& column : columns) {
        CFormField field;
        field.Name = table.Name + u"." + column.ColumnName;
        field.Text = column.DataType;
        fields.Add(field);
    }
}

CFormField::CFormField(const CString& name, const CString& text, LONG kind) {
    Name = name;
    Text = text;
    FieldType = kind;
    RegularType();
}

void CFormField::Open(Connection& conn, LONG taskId, const CString& name) {
    Reset();
    const int dot = name.Find(u'.');
    const CString table = dot < 0 ? CString() : name.Left(dot);
    const CString column = dot < 0 ? CString() : name.Mid(dot + 1);
    // Both parts are required, so "Orders", ".Total" and "Orders." are all refused before the
    // database is asked.
    if (table.IsEmpty() || column.IsEmpty()) throw CBPException(tessaron::kErrFormFieldName, name);
    // Reads all of the task's rows in the table and keeps the first field of that name, so for
    // several rows the result is that of the first one returned.
    CFormFields rows;
    rows.OpenForTask(conn, table, taskId);
    const int i = rows.Find(name);
    if (i < 0) throw CBPException(tessaron::kErrFormFieldMissing, name);
    *this = rows[i];
}

// Adds to the list without emptying it, so the fields of several tables can be collected in one
// list.
void CFormFields::OpenForTask(Connection& conn, const CString& table, LONG taskId) {
    const CColumns columns = server::ColumnsOf(conn, table);
    server::ReadRows(conn, table,
                     FormatString(CString(u"SELECT * FROM %s WHERE TaskID=%d"),
                                  server::TableIdentifier(columns), taskId),
                     *this);
}

void CFormFields::OpenAll(Connection& conn, const CString& table) {
    const CColumns columns = server::ColumnsOf(conn, table);
    server::ReadRows(conn, table,
                     FormatString(CString(u"SELECT * FROM %s"), server::TableIdentifier(columns)),
                     *this);
}

// Stores the fields under the task. An ordinary table has one row per task, which is updated or
// inserted; a table named in gridTables has its rows replaced. Only tables that at least one field
// names are touched.
void CFormFields::SaveToTask(int slot, Connection& conn, CBTask& task, const CString& gridTables) {
    const CTables grid(gridTables);
    CTables tables;
    GetTables(tables);
    for (const CTable& table : tables) {
        const CColumns columns = server::ColumnsOf(conn, table.Name);
        server::CheckTaskIdColumn(columns);
        bool isGrid = false;
        for (const CTable& g : grid) isGrid = isGrid || g.Name.CompareNoCase(table.Name) == 0;
        if (!isGrid) {
            const CTable stored(columns[0].TableName);
            const server::BoundStatement sql =
                stored.GetTaskRowCount(conn, task.TASK_ID) > 0
                    ? server::FormatUpdateSql(slot, conn, task, columns, *this, 0, false)
                    : server::FormatInsertSql(slot, conn, task, columns, *this, 0, false, true);
            if (!sql.sql.IsEmpty()) server::ExecSql(conn, sql);
            continue;
        }
        // Rows are not matched with the stored ones: all of the task's rows are deleted and the
        // submitted ones inserted with GridOrder 0, 1, 2 and so on. The delete has to come first,
        // or it would remove the new rows too.
        server::ExecSql(conn,
                        FormatString(CString(u"DELETE FROM %s WHERE TaskID=?"),
                                     server::TableIdentifier(columns)),
                        {CComVariant(task.TASK_ID)});
        const int rows = GetRowCount(columns);
        for (int row = 0; row < rows; ++row) {
            const server::BoundStatement sql =
                server::FormatInsertSql(slot, conn, task, columns, *this, row, true, true);
            if (!sql.sql.IsEmpty()) server::ExecSql(conn, sql);
        }
    }
}

// Inserts the fields as new rows in the target database, without a task: the blank task only
// satisfies the signature, and TaskID and GridOrder, where present, are taken from the fields like
// any other column.
void CFormFields::InsertIntoDatabase(Connection& target) {
    CTables tables;
    GetTables(tables);
    CBTask none;
    for (const CTable& table : tables) {
        const CColumns columns = server::ColumnsOf(target, table.Name);
        const int rows = GetRowCount(columns);
        for (int row = 0; row < rows; ++row) {
            const server::BoundStatement sql =
                server::FormatInsertSql(0, target, none, columns, *this, row, false, false);
            if (!sql.sql.IsEmpty()) server::ExecSql(target, sql);
        }
    }
}

// Gives each table once, in the order and spelling of its first field; a field without a table
// name is passed over.
void CFormFields::GetTables(CTables& tables) const {
    for (const CFormField& field : *this) {
        const CString name = field.GetTableName();
        if (name.IsEmpty()) continue;
        bool seen = false;
        for (const CTable& t : tables) seen = seen || t.Name.CompareNoCase(name) == 0;
        if (!seen) tables.Add(CTable(name));
    }
}

void CFormFields::GetFields(const CString& fullName, CFormFields& fields) const {
    for (const CFormField& field : *this) {
        if (field.Name.CompareNoCase(fullName) == 0) fields.Add(field);
    }
}

// The column submitted most often decides: three Items.Qty and two Items.Note make three rows, and
// in the third Note counts as missing. An empty column list gives -1, for which the callers' loops
// do not run.
int CFormFields::GetRowCount(const CColumns& columns) const {
    if (columns.GetSize() == 0) return -1;
    int most = 0;
    for (const CColumn& column : columns) {
        int count = 0;
        for (const CFormField& field : *this)
            count += field.Name.CompareNoCase(column.GetFullName()) == 0 ? 1 : 0;
        if (count > most) most = count;
    }
    return most;
}

int CFormFields::Find(const CString& name) const {
    for (int i = 0; i < GetSize(); ++i) {
        if ((*this)[i].Name.CompareNoCase(name) == 0) return i;
    }
    return -1;
}

}  // namespace tessaron::server
