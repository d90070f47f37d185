/*
 * Turns an administrator's table definition into a CREATE TABLE and a CREATE INDEX statement and
 * runs them. DataTableStatements does all checks that need no database and builds the text only
 * from checked names, type names of its own list and formatted numbers. CreateDataTable calls it
 * first, then looks for name clashes among the existing tables and views, and only then executes.
 * Every refusal made here goes through Refuse, which puts the table's name and a reason into the
 * exception.
 */
#include "server/definitions/DataTables.h"

#include "foundation/records/BPException.h"
#include "server/definitions/FormData.h"
#include "server/sql/DbSchema.h"

namespace tessaron::server {

namespace {

// How a type takes its size: none, a length (nvarchar), or precision and scale (decimal).
enum class Size { kNone, kLength, kPrecision };

// The name serves twice: it is matched against the requested type without regard to case, and it
// is the spelling written into the statement.
struct TypeRule {
    const char16_t* name;
    Size size;
};

// A type missing here is refused, even one that other code knows, such as varchar.
constexpr TypeRule kTypes[] = {
    {u"int", Size::kNone},   {u"smallint", Size::kNone},   {u"bit", Size::kNone},
    {u"money", Size::kNone}, {u"float", Size::kNone},      {u"datetime", Size::kNone},
    {u"ntext", Size::kNone}, {u"nvarchar", Size::kLength}, {u"decimal", Size::kPrecision},
};

constexpr int kLongestText = 4000;
constexpr int kMostDigits = 28;

// Being noreturn, it lets TypeText end in a call to it without a return value.
[[noreturn]] void Refuse(const CString& table, const CString& why) {
    throw CBPException(kErrDataTableRefused, table, why);
}

// Only ASCII letters, digits and "_" pass, so a checked name cannot hold a "]" that would close
// its brackets in the statement early.
bool IsName(const CString& name, int limit) {
    if (name.IsEmpty() || name.GetLength() > limit) return false;
    for (int i = 0; i < name.GetLength(); ++i) {
        const char16_t c = name.GetAt(i);
        const bool letter = (c >= u'A' && c <= u'Z') || (c >= u'a' && c <= u'z');
        const bool digit = c >= u'0' && c <= u'9';
        // The first character must be a letter: "1st" fails at once, while "T_1" passes.
        if (!letter && (i == 0 || (!digit && c != u'_'))) return false;
    }
    return true;
}

// A name shorter than the prefix is compared whole and so does not match.
bool StartsWith(const CString& name, const char16_t* prefix) {
    const CString start(prefix);
    return name.Left(start.GetLength()).CompareNoCase(start) == 0;
}

// The name of the TaskID index the table gets.
CString IndexName(const CString& table) {
    // This adds 10 characters, so a table name of the full 50 gives an index name of 60, within
    // PostgreSQL's limit of 63 bytes.
    return FormatString(u"IX_%s_TaskID", table);
}

// Why the name cannot be a data table's on some backend, or null: the databases keep names of
// these beginnings for themselves (a design moves between backends, so both are refused on
// both), and a table named as the index of another would block that table for ever.
const char16_t* ReservedWhy(const CString& table) {
    if (StartsWith(table, u"sqlite_") || StartsWith(table, u"pg_"))
        return u"names beginning with \"sqlite_\" or \"pg_\" are kept by the databases";
    // "_TaskID" is 7 characters long. The two tests may share the underscore, so "IX_TaskID" is
    // refused as well.
    if (StartsWith(table, u"IX_") && table.Right(7).CompareNoCase(u"_TaskID") == 0)
        return u"names of the form IX_table_TaskID are those of the indexes the server makes";
    return nullptr;
}

// The column's type as the statement writes it.
CString TypeText(const CString& table, const CBColumn& column) {
    for (const TypeRule& rule : kTypes) {
        if (column.DataType.CompareNoCase(rule.name) != 0) continue;
        switch (rule.size) {
            case Size::kNone:
                return CString(rule.name);
            case Size::kLength:
                if (column.MaxLength < 1 || column.MaxLength > kLongestText)
                    Refuse(table, FormatString(u"the length of %s is not 1 to %d",
                                               column.ColumnName, kLongestText));
                return FormatString(u"%s(%d)", rule.name, column.MaxLength);
            case Size::kPrecision:
                // For a decimal, MaxLength holds the precision. 8 with scale 3 becomes
                // decimal(8,3), and a scale equal to the precision is allowed, but 8 with scale 9
                // is refused.
                if (column.MaxLength < 1 || column.MaxLength > kMostDigits ||
                    column.NumericScale < 0 || column.NumericScale > column.MaxLength)
                    Refuse(table, FormatString(u"the digits of %s are not 1 to %d with at most "
                                               u"as many after the point",
                                               column.ColumnName, kMostDigits));
                return FormatString(u"%s(%d,%d)", rule.name, column.MaxLength, column.NumericScale);
        }
    }
    // Reached only when no rule matched. The requested type goes into the message alone, not into
    // a statement.
    Refuse(table, FormatString(u"the type \"%s\" of %s is not one a form field can hold",
                               column.DataType, column.ColumnName));
}

}  // namespace

// Needs no connection, so a definition can be checked without a database. The name tests come
// first because the later messages and the statements use the name.
CStringArray DataTableStatements(const CString& table, const CArray<CBColumn>& columns) {
    if (!IsName(table, kDataTableNameLimit))
        Refuse(table, FormatString(u"a table's name is 1 to %d letters, digits or \"_\", starting "
                                   u"with a letter",
                                   kDataTableNameLimit));
    if (!IsFormDataTableName(table)) Refuse(table, u"the name is one of the system's tables");
    if (const char16_t* why = ReservedWhy(table)) Refuse(table, why);
    if (columns.GetSize() < 1 || columns.GetSize() > kDataColumnsLimit)
        Refuse(table, FormatString(u"a table has 1 to %d columns", kDataColumnsLimit));
    // The table's own column opens the list, so each column after it can be added with a leading
    // comma.
    CString list = u"[TaskID] int NOT NULL";
    for (int i = 0; i < columns.GetSize(); ++i) {
        const CBColumn& column = columns[i];
        const CString& name = column.ColumnName;
        if (!IsName(name, kDataColumnNameLimit))
            Refuse(table, FormatString(u"a column's name is 1 to %d letters, digits or \"_\", "
                                       u"starting with a letter",
                                       kDataColumnNameLimit));
        if (name.CompareNoCase(u"TaskID") == 0)
            Refuse(table, u"TaskID is the table's own first column");
        // Compares with the columns before this one, ignoring case: "A" and "a" are the same name.
        // With at most 200 columns this stays under 20,000 comparisons.
        for (int k = 0; k < i; ++k) {
            if (columns[k].ColumnName.CompareNoCase(name) == 0)
                Refuse(table, FormatString(u"the column %s is named twice", name));
        }
        const CString type = TypeText(table, column);
        // Tests the type as TypeText wrote it, not as requested, so "INT" is accepted too.
        if (name.CompareNoCase(u"GridOrder") == 0 && type != u"int")
            Refuse(table, u"GridOrder numbers a grid's rows: its type is int");
        // The statement has no place for a default, so one is refused rather than silently
        // dropped.
        if (column.Default.vt != VT_EMPTY && column.Default.vt != VT_NULL)
            Refuse(table, FormatString(u"the column %s has a default", name));
        // A required Item of length 100 adds ", [Item] nvarchar(100) NOT NULL".
        list += FormatString(u", [%s] %s %s", name, type,
                             column.IsNullable != 0 ? u"NULL" : u"NOT NULL");
    }
    CStringArray statements;
    statements.Add(FormatString(u"CREATE TABLE [%s] (%s)", table, list));
    // Must follow the table's statement, since the index can only be made on a table that exists.
    statements.Add(FormatString(u"CREATE INDEX [%s] ON [%s] ([TaskID])", IndexName(table), table));
    return statements;
}

void CreateDataTable(Connection& connection, const CString& table,
                     const CArray<CBColumn>& columns) {
    // Built before the first query, so a refused definition never reaches the database.
    const CStringArray statements = DataTableStatements(table, columns);
    // Tables and views share one set of names in the database, so both lists must be free of the
    // new name.
    for (const bool views : {false, true}) {
        CTables existing;
        if (views) {
            existing.OpenViews(connection);
        } else {
            existing.Open(connection);
        }
        for (const CTable& t : existing) {
            if (t.Name.CompareNoCase(table) == 0) throw CBPException(kErrDataTableExists, table);
            // A table or view made otherwise may hold the name of this table's index.
            if (t.Name.CompareNoCase(IndexName(table)) == 0)
                Refuse(table, FormatString(u"a table or view named %s holds the name of its index",
                                           IndexName(table)));
        }
    }
    // Runs only after both passes found no clash. An error of the database leaves as it is thrown.
    for (const CString& statement : statements) connection.Execute(statement);
}

}  // namespace tessaron::server
