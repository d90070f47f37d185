// A form data table made from the designer's definition, on each backend: the table and its
// TaskID column come out as the form engine reads them; what is not a name or a type of the list
// is refused before anything reaches the database.
#include "server/definitions/DataTables.h"

#include <gtest/gtest.h>

#include <string>

#include "foundation/records/testing/ShippedCatalog.h"
#include "server/definitions/FormData.h"
#include "server/definitions/testing/DefinitionsTestSupport.h"

namespace tessaron::server {

using tessaron::testing::CodeOf;

namespace {

// Size and scale stay 0 for types that take none. For a decimal, size is the precision. Columns
// are nullable unless the last argument says otherwise.
CBColumn Column(const char16_t* name, const char16_t* type, LONG size = 0, LONG scale = 0,
                bool nullable = true) {
    CBColumn c;
    c.ColumnName = name;
    c.DataType = type;
    c.MaxLength = size;
    c.NumericScale = scale;
    c.IsNullable = nullable ? 1 : 0;
    return c;
}

CArray<CBColumn> Columns(std::initializer_list<CBColumn> list) {
    CArray<CBColumn> out;
    for (const CBColumn& c : list) out.Add(c);
    return out;
}

// Takes the connection and the query helpers from the shared fixture. It has a name of its own so
// that the suite can be instantiated once per backend.
class DataTablesTest : public tessaron::testing::DefinitionsTest {};

// Makes a table with each type of the list, reads its columns back from the database, and then
// saves form values into it, so that the definition is tested against the code that will use it.
TEST_P(DataTablesTest, ATableOfEveryTypeTakesTheFormsValues) {
    CreateDataTable(Conn(), u"PurchaseRequests",
                    Columns({Column(u"Item", u"nvarchar", 100, 0, false),
                             Column(u"Amount", u"money"), Column(u"Rate", u"decimal", 8, 3),
                             Column(u"Count", u"int"), Column(u"Small", u"smallint"),
                             Column(u"Urgent", u"bit"), Column(u"Share", u"float"),
                             Column(u"Needed", u"datetime"), Column(u"Memo", u"ntext")}));
    CColumns columns;
    CTable(CString(u"PurchaseRequests")).GetColumns(Conn(), columns);
    // TaskID and the nine columns asked for. ASSERT ends the test here on a wrong count, before
    // the loop below indexes ten entries.
    ASSERT_EQ(columns.GetSize(), 10);
    struct Expected {
        const char16_t* name;
        const char16_t* type;
        LONG nullable;
    };
    // TaskID and Item are the two that must come back as NOT NULL; Item was made with nullable set
    // to false.
    const Expected kExpected[] = {{u"TaskID", u"int", 0},      {u"Item", u"nvarchar", 0},
                                  {u"Amount", u"money", 1},    {u"Rate", u"decimal", 1},
                                  {u"Count", u"int", 1},       {u"Small", u"smallint", 1},
                                  {u"Urgent", u"bit", 1},      {u"Share", u"float", 1},
                                  {u"Needed", u"datetime", 1}, {u"Memo", u"ntext", 1}};
    for (int i = 0; i < 10; ++i) {
        // Names and types are compared without case, so the test does not depend on how a backend
        // spells them.
        EXPECT_EQ(columns[i].ColumnName.CompareNoCase(kExpected[i].name), 0) << i;
        EXPECT_EQ(columns[i].DataType.CompareNoCase(kExpected[i].type), 0)
            << i << " " << columns[i].DataType.ToUtf8();
        EXPECT_EQ(columns[i].IsNullable, kExpected[i].nullable) << i;
    }
    // TaskID takes index 0, so index 1 is Item and index 3 is Rate, made as decimal(8,3).
    EXPECT_EQ(columns[1].MaxLength, 100);
    EXPECT_EQ(columns[3].NumericScale, 3);
    // A form's values go in as the form engine writes them.
    CFormFields fields;
    // A field is addressed as table.column. Columns given no field, such as Rate, are nullable
    // here, so the row can be saved without them.
    fields.Add(CFormField(CString(u"PurchaseRequests.Item"), CString(u"Desk"), 1));
    fields.Add(CFormField(CString(u"PurchaseRequests.Amount"), CString(u"120.5"), 1));
    CBTask task;
    // The number under which the row is stored: the queries below look for TaskID 7.
    task.TASK_ID = 7;
    fields.SaveToTask(0, Conn(), task, CString());
    EXPECT_EQ(Scalar("SELECT Item FROM PurchaseRequests WHERE TaskID=7"), CString(u"Desk"));
    // A grid's table with its row numbers.
    CreateDataTable(Conn(), u"Lines",
                    Columns({Column(u"GridOrder", u"int"), Column(u"Qty", u"int")}));
    CFormFields lines;
    // Only Qty is given. The table's name as last argument of SaveToTask selects the grid's table,
    // and the count below expects one row for the task.
    lines.Add(CFormField(CString(u"Lines.Qty"), CString(u"3"), 1));
    lines.SaveToTask(0, Conn(), task, CString(u"Lines"));
    EXPECT_EQ(Count("SELECT * FROM Lines WHERE TaskID=7"), 1);
}

// Runs a table of bad definitions through CreateDataTable and compares the error codes. An
// existing table and an existing view serve for the name clashes.
TEST_P(DataTablesTest, WhatIsNotANameOrAFormTypeIsRefusedBeforeTheDatabase) {
    Exec("CREATE TABLE Taken (TaskID int NOT NULL)");
    Exec("CREATE VIEW Seen AS SELECT TaskID FROM Taken");
    struct Case {
        const char16_t* table;
        CArray<CBColumn> columns;
        DWORD code;
    };
    // The first case is valid and must give 0, which shows that the refusals after it come from
    // the definitions. Several cases sit just past a limit: T7 asks for 4001 characters where 4000
    // are allowed, T8 for 9 decimals out of 8 digits. "SEEN" clashes with the view Seen, which is
    // found only in the pass over views and only by ignoring case.
    const Case kCases[] = {
        {u"Good", Columns({Column(u"A", u"nvarchar", 10)}), 0},
        {u"", Columns({Column(u"A", u"int")}), kErrDataTableRefused},
        {u"Bad Name", Columns({Column(u"A", u"int")}), kErrDataTableRefused},
        {u"x];DROP TABLE Taken;--", Columns({Column(u"A", u"int")}), kErrDataTableRefused},
        {u"1st", Columns({Column(u"A", u"int")}), kErrDataTableRefused},
        {u"SYS_BPS_Mine", Columns({Column(u"A", u"int")}), kErrDataTableRefused},
        {u"NoColumns", Columns({}), kErrDataTableRefused},
        {u"T1", Columns({Column(u"A b", u"int")}), kErrDataTableRefused},
        {u"T2", Columns({Column(u"TaskID", u"int")}), kErrDataTableRefused},
        {u"T3", Columns({Column(u"A", u"int"), Column(u"a", u"int")}), kErrDataTableRefused},
        {u"T4", Columns({Column(u"A", u"int) ; DROP TABLE Taken")}), kErrDataTableRefused},
        {u"T5", Columns({Column(u"A", u"varchar", 10)}), kErrDataTableRefused},
        {u"T6", Columns({Column(u"A", u"nvarchar", 0)}), kErrDataTableRefused},
        {u"T7", Columns({Column(u"A", u"nvarchar", 4001)}), kErrDataTableRefused},
        {u"T8", Columns({Column(u"A", u"decimal", 8, 9)}), kErrDataTableRefused},
        {u"T9", Columns({Column(u"GridOrder", u"nvarchar", 5)}), kErrDataTableRefused},
        {u"Taken", Columns({Column(u"A", u"int")}), kErrDataTableExists},
        {u"SEEN", Columns({Column(u"A", u"int")}), kErrDataTableExists},
    };
    for (const Case& c : kCases) {
        // The table's name goes into the failure text, as it tells the cases apart.
        const DWORD code = CodeOf([&] { CreateDataTable(Conn(), CString(c.table), c.columns); });
        EXPECT_EQ(code, c.code) << CString(c.table).ToUtf8();
    }
    // Two cases carry a DROP TABLE in a name or a type. Had one been executed, this query would
    // fail for want of the table; 0 is right because no row was ever added.
    EXPECT_EQ(Count("SELECT * FROM Taken"), 0);  // still there
    CBColumn defaulted = Column(u"A", u"int");
    // Apart from this default the definition is valid, so the refusal can only come from the
    // default.
    defaulted.Default = CComVariant(LONG{1});
    EXPECT_EQ(CodeOf([&] { CreateDataTable(Conn(), u"T10", Columns({defaulted})); }),
              kErrDataTableRefused);
}

// Names a database keeps for itself, and names of the indexes the server makes, are refused by
// the name rule, naming the table asked for, on both backends alike; the table whose index name
// was asked for can still be made.
TEST_P(DataTablesTest, NamesTheDatabasesOrTheServersIndexesKeepAreRefusedByName) {
    // Supplies the message texts. Where it is not loaded, the error codes are still checked and
    // the descriptions are skipped.
    const tessaron::testing::ShippedCatalog catalog;
    // Each reserved beginning appears in more than one letter case, since the rule must hold
    // however the name is typed.
    const char16_t* kRefused[] = {u"IX_Name_TaskID", u"ix_name_taskid", u"sqlite_master2",
                                  u"SQLITE_Mine",    u"pg_mine",        u"PG_Stats"};
    for (const char16_t* name : kRefused) {
        SCOPED_TRACE(CString(name).ToUtf8());
        // Caught by hand because the description is needed as well as the code. ADD_FAILURE
        // records a table that was made by mistake and lets the loop go on.
        try {
            CreateDataTable(Conn(), CString(name), Columns({Column(u"A", u"int")}));
            ADD_FAILURE() << "made";
        } catch (const CBPException& e) {
            EXPECT_EQ(e.GetErrCode(), kErrDataTableRefused);
            if (catalog.Loaded()) {
                // The quoted name must be the one asked for, not that of an index or another
                // table.
                EXPECT_NE(e.GetDescription().Find(u"\"" + CString(name) + u"\""), -1)
                    << e.GetDescription().ToUtf8();
            }
        }
    }
    // Its index is IX_Name_TaskID, the very name refused above, so this succeeds only if the
    // refusal left nothing behind under that name.
    CreateDataTable(Conn(), u"Name", Columns({Column(u"A", u"int")}));
    EXPECT_EQ(Count("SELECT * FROM Name"), 0);
    // A table made outside the designer under the index name of a table not yet made: that
    // table is refused by name, before any statement, instead of failing on the index.
    Exec("CREATE TABLE IX_Late_TaskID (A int)");
    // "Late" is itself a good name. The refusal comes from CreateDataTable, which finds the table
    // IX_Late_TaskID where the new index would go.
    try {
        CreateDataTable(Conn(), u"Late", Columns({Column(u"A", u"int")}));
        ADD_FAILURE() << "made";
    } catch (const CBPException& e) {
        EXPECT_EQ(e.GetErrCode(), kErrDataTableRefused);
        if (catalog.Loaded()) {
            EXPECT_NE(e.GetDescription().Find(u"\"Late\""), -1) << e.GetDescription().ToUtf8();
        }
    }
    // Lists the tables afresh to show that the refusal came before CREATE TABLE and left no table
    // without its index.
    CTables tables;
    tables.Open(Conn());
    for (const CTable& t : tables) EXPECT_NE(t.Name.CompareNoCase(u"Late"), 0);
}

// Every TEST_P above runs once on SQLite and once on PostgreSQL, with BackendTestName naming the
// runs.
INSTANTIATE_TEST_SUITE_P(Backends, DataTablesTest,
                         ::testing::Values(DbBackend::SQLite, DbBackend::PostgreSQL),
                         tessaron::testing::BackendTestName);

}  // namespace

}  // namespace tessaron::server
