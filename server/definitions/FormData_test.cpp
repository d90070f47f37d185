/*
 * Runs form data saves and reads against real tables, once per database backend, and checks the
 * column rules and numbering masks behind them. Tests build fields with Field, store them through
 * Save or SaveCode, which end in CFormFields::SaveToTask, and then look at the tables with plain
 * SQL rather than through the code under test. The fixture's fixed clock makes numbers with a year
 * predictable. Tests share the table set of kTables, whose columns are chosen so that a nullable,
 * a defaulted and a required column each take their own path. The ColumnCheck test at the end
 * needs no database.
 */
#include "server/definitions/FormData.h"

#include <gtest/gtest.h>

#include "foundation/records/ColumnCheck.h"
#include "server/definitions/testing/DefinitionsTestSupport.h"

namespace tessaron::server {

using tessaron::testing::CodeOf;

namespace {

// A plain table and a grid table of a leave form.
constexpr const char* kTables =
    "CREATE TABLE Leave (ID int IDENTITY(1,1) PRIMARY KEY, TaskID int NOT NULL, Days int NOT NULL, "
    "Reason nvarchar(10) NULL, Code nvarchar(20) NULL, Pay money NULL, Start datetime NULL, "
    "Status nvarchar(10) NOT NULL DEFAULT (N'new'), Flag bit NULL, Rate float NULL, Fixed char(10) "
    "NULL);\n"
    "CREATE TABLE LeaveLines (TaskID int NOT NULL, GridOrder int NOT NULL, Item nvarchar(20) NOT "
    "NULL, "
    "Qty int NULL, Note nvarchar(10) NOT NULL DEFAULT (N'-'));\n"
    "CREATE TABLE Orders (TaskID int NOT NULL, OrderNo nvarchar(20) NULL);\n"
    "CREATE TABLE Strict (TaskID int NOT NULL, Must nvarchar(5) NOT NULL);\n"
    "CREATE TABLE NoTask (Name nvarchar(5) NULL);\n"
    "CREATE TABLE TextTask (TaskID nvarchar(5) NULL);\n"
    "CREATE TABLE Priced (TaskID int NULL, Price decimal(10,2) NULL, Whole numeric(8,0) NULL)";

// Base of the tests that need a database; the parameter is the backend. Its helpers keep the field
// lists short, and expected results are written as UTF-8 text so that they compare the same on
// both backends.
class FormDataTest : public tessaron::testing::DefinitionsTest {
protected:
    void SetUp() override {
        DefinitionsTest::SetUp();
        Exec(kTables);
        // Masks take their date from this clock, so %Y gives 2026 whatever day the tests run.
        db.UseClock(m_clock);
    }

    // With kind 1 the text is the value itself, with kind 2 it is a numbering mask. The param
    // lands in lParam, which a refused value hands back as the exception's extra, so a caller can
    // tell which field failed.
    static CFormField Field(const char16_t* name, const char16_t* text, LONG kind = 1,
                            LONG param = 0) {
        CFormField f(CString(name), CString(text), kind);
        f.lParam = param;
        return f;
    }
    // The order of the fields matters for grid tables: the first field of a column belongs to row
    // 0, the second to row 1. The task carries nothing but its id, so a test that needs the task's
    // name must call SaveToTask itself.
    void Save(LONG taskId, std::initializer_list<CFormField> fields, const char16_t* grid = u"") {
        CFormFields list;
        for (const CFormField& f : fields) list.Add(f);
        CBTask task;
        task.TASK_ID = taskId;
        list.SaveToTask(0, Conn(), task, CString(grid));
    }
    // Returns 0 when the save succeeds, otherwise the exception's code. On success extra keeps the
    // caller's value, so set it beforehand. No grid list is passed, so the tables are saved as
    // plain ones.
    DWORD SaveCode(LONG taskId, std::initializer_list<CFormField> fields, LONG* extra = nullptr) {
        try {
            Save(taskId, fields);
        } catch (const CBPException& e) {
            if (extra != nullptr) *extra = e.GetExtra();
            return e.GetErrCode();
        }
        return 0;
    }
    // NULL comes back as an empty text here, so a comparison with "" does not tell the two apart.
    std::string Value(const std::string& sql) { return Scalar(sql).ToUtf8(); }

    ManualClock m_clock{COleDateTime(2026, 5, 15, 10, 30, 0)};
};

TEST_P(FormDataTest, APlainTableGetsOneRowThatLaterSavesUpdate) {
    // Status is left out on purpose, to let the column default fill it, and leave.rate is in lower
    // case because names match their columns regardless of case.
    Save(1, {Field(u"Leave.Days", u"5"), Field(u"Leave.Reason", u"O'Neil"),
             Field(u"Leave.Pay", u"12.5"), Field(u"Leave.Start", u"2026-06-01 08:00"),
             Field(u"Leave.Flag", u"1"), Field(u"leave.rate", u"-0.25")});
    EXPECT_EQ(Count("SELECT * FROM Leave WHERE TaskID=1"), 1);
    EXPECT_EQ(Value("SELECT Reason FROM Leave WHERE TaskID=1"), "O'Neil");
    EXPECT_EQ(Value("SELECT Status FROM Leave WHERE TaskID=1"), "new");  // the default
    // Days is NOT NULL without a default, so leaving it out works just because the row exists
    // already: the update touches the posted columns and nothing else.
    Save(1, {Field(u"Leave.Reason", u"Rest")});
    EXPECT_EQ(Count("SELECT * FROM Leave"), 1);
    EXPECT_EQ(Value("SELECT Days FROM Leave WHERE TaskID=1"), "5");  // kept
    EXPECT_EQ(Value("SELECT Reason FROM Leave WHERE TaskID=1"), "Rest");

    // Written by SQL as a char(10), which the database pads to ten characters; the read below must
    // give back the two letters alone.
    Exec("UPDATE Leave SET Fixed='AB' WHERE TaskID=1");
    CFormFields read;
    read.OpenForTask(Conn(), CString(u"Leave"), 1);
    // A missing field fails the expectation and yields an empty variant, so the list is never
    // indexed with a negative position.
    auto value = [&](const char16_t* name) {
        const int i = read.Find(CString(name));
        EXPECT_GE(i, 0) << CString(name).ToUtf8();
        return i < 0 ? CComVariant() : read[i].Value;
    };
    EXPECT_EQ(value(u"Leave.Fixed").vt, VT_BSTR);
    EXPECT_EQ(CString(value(u"Leave.Fixed").bstrVal),
              CString(u"AB"));  // without the trailing blanks
    EXPECT_EQ(value(u"Leave.Code").vt, VT_NULL);
    ASSERT_EQ(value(u"Leave.Start").vt, VT_DATE);
    EXPECT_EQ(COleDateTime(value(u"Leave.Start").date).FormatIso(),
              CString(u"2026-06-01 08:00:00"));
    // The variant type of a money column is left open here; the copy is converted to a double
    // before its value is compared.
    CComVariant pay = value(u"Leave.Pay");
    ASSERT_EQ(pay.ChangeType(VT_R8), S_OK);
    EXPECT_DOUBLE_EQ(pay.dblVal, 12.5);

    CFormField one;
    one.Open(Conn(), 1, CString(u"leave.days"));
    CComVariant days = one.Value;
    ASSERT_EQ(days.ChangeType(VT_I4), S_OK);
    EXPECT_EQ(days.lVal, 5);
    EXPECT_EQ(CodeOf([&] { one.Open(Conn(), 1, CString(u"Leave.Nothing")); }),
              kErrFormFieldMissing);
    // A name without a column part is an error of the name itself, distinct from a well-formed
    // name whose column does not exist.
    EXPECT_EQ(CodeOf([&] { one.Open(Conn(), 1, CString(u"Leave")); }), kErrFormFieldName);
    CFormFields all;
    // Leave has a TaskID column, so OpenAll gives one field per column without values. The sizes
    // agree because task 1 has exactly one row: 11 columns, 11 fields either way.
    all.OpenAll(Conn(), CString(u"Leave"));
    EXPECT_EQ(all.GetSize(), read.GetSize());
}

// Posted texts are bound: quotes, markers and statement text are stored as they were typed, on
// the insert, the update and the grid rows alike.
TEST_P(FormDataTest, PostedTextsAreStoredAsTypedAndTouchNothingElse) {
    // Task 3 is the bystander: its row must still hold this text after the hostile-looking texts
    // have gone through task 2.
    Save(3, {Field(u"Orders.OrderNo", u"kept")});
    const char16_t* const kTexts[] = {u"x'?2;DROP TABLE T--", u"?1 '' ; --", u"N'a' OR 1=1"};
    for (const char16_t* text : kTexts) {
        Save(2, {Field(u"Orders.OrderNo", text)});
        EXPECT_EQ(Value("SELECT OrderNo FROM Orders WHERE TaskID=2"), CString(text).ToUtf8());
        // The second row's value looks like a parameter marker. If texts were pasted into the
        // statement before markers are resolved, it could pick up another value instead of staying
        // "?2".
        Save(2, {Field(u"LeaveLines.Item", text), Field(u"LeaveLines.Item", u"?2")}, u"LeaveLines");
        EXPECT_EQ(Value("SELECT Item FROM LeaveLines WHERE TaskID=2 AND GridOrder=0"),
                  CString(text).ToUtf8());
        EXPECT_EQ(Value("SELECT Item FROM LeaveLines WHERE TaskID=2 AND GridOrder=1"), "?2");
    }
    EXPECT_EQ(Count("SELECT * FROM Orders"), 2);
    EXPECT_EQ(Value("SELECT OrderNo FROM Orders WHERE TaskID=3"), "kept");
}

// The number of grid rows is the largest count of fields for one column: three Items and one Qty
// make rows 0 to 2, with Qty 4 in row 0. The list text mixes both separators, a blank and another
// letter case, and must still name LeaveLines.
TEST_P(FormDataTest, GridRowsAreWrittenAgainOnEverySave) {
    Save(2,
         {Field(u"LeaveLines.Item", u"a"), Field(u"LeaveLines.Item", u"b"),
          Field(u"LeaveLines.Item", u"c"), Field(u"LeaveLines.Qty", u"4")},
         u"Other;leavelines, X");
    EXPECT_EQ(Count("SELECT * FROM LeaveLines WHERE TaskID=2"), 3);
    EXPECT_EQ(Value("SELECT Qty FROM LeaveLines WHERE GridOrder=0"), "4");
    EXPECT_EQ(Value("SELECT Qty FROM LeaveLines WHERE GridOrder=2"), "");  // left out: NULL
    EXPECT_EQ(Value("SELECT Note FROM LeaveLines WHERE GridOrder=1"), "-");
    // A grid without fields of its own stays; one with a field of no column loses its rows.
    Save(2, {Field(u"Leave.Days", u"1")}, u"LeaveLines");
    EXPECT_EQ(Count("SELECT * FROM LeaveLines WHERE TaskID=2"), 3);
    // The field names the table, so its old rows are deleted, but it matches no column, so the row
    // count is 0 and nothing is inserted in their place.
    Save(2, {Field(u"LeaveLines.Nothing", u"1")}, u"LeaveLines");
    EXPECT_EQ(Count("SELECT * FROM LeaveLines WHERE TaskID=2"), 0);
    // A NOT NULL column without a default needs a value in every row.
    EXPECT_EQ(CodeOf([&] {
                  Save(3,
                       {Field(u"LeaveLines.Qty", u"1"), Field(u"LeaveLines.Qty", u"2"),
                        Field(u"LeaveLines.Item", u"a")},
                       u"LeaveLines");
              }),
              kErrColumnNeedsValue);
    // Orders has a TaskID but no GridOrder column, so it can be saved as a plain table but not as
    // a grid.
    EXPECT_EQ(CodeOf([&] { Save(4, {Field(u"Orders.OrderNo", u"1")}, u"Orders"); }),
              kErrNoGridOrderColumn);
}

// Each case saves one value under a task id of its own, so an earlier case cannot turn a later
// insert into an update. The first case uses task 11, because the id is raised before use.
TEST_P(FormDataTest, ValuesAreCheckedAgainstTheirColumns) {
    struct Case {
        const char16_t* field;
        const char16_t* text;
        DWORD error;
    };
    const Case cases[] = {
        {u"Leave.Days", u"12.5", 0xC0021014},
        {u"Leave.Flag", u"-3", 0xC0021013},
        {u"Leave.Days", u"3-", 0xC0021013},
        {u"Leave.Days", u"1,000", 0xC0021012},
        {u"Leave.Reason", u"eleven char", 0xC0021017},
        {u"Leave.Reason", u"ten chars!", 0},
        {u"Leave.Days", u"1; DROP TABLE Leave", 0xC0021012},
        {u"Leave.Start", u"tomorrow", kErrNotADate},
        {u"Priced.Price", u"", 0},
        {u"Priced.Price", u"12.50", 0},
        {u"Priced.Price", u"12.505", 0xC0021016},
        {u"Priced.Whole", u"2.0", 0xC0021014},
        {u"Priced.Whole", u"20", 0},
        {u"Leave.Days", u"", kErrEmptyValue},
        {u"Leave.Code", u"", 0},
        // A sign or a point alone is allowed as a key but is no number.
        {u"Leave.Days", u"-", 0xC0021012},
        {u"Leave.Rate", u".", 0xC0021012},
        {u"Leave.Rate", u"-.", 0xC0021012},
        {u"Leave.Rate", u"-.5", 0},
    };
    LONG task = 10;
    for (const Case& c : cases) {
        LONG extra = 0;
        std::initializer_list<CFormField> fields = {Field(c.field, c.text, 1, 77)};
        const bool leave = CString(c.field).Left(5) == u"Leave";
        // An insert into Leave needs Days, so cases for its other columns post Days=1 as well.
        // Without it they would fail for the missing value and not for the value under test.
        const DWORD code =
            leave && CString(c.field) != u"Leave.Days"
                ? SaveCode(++task, {Field(u"Leave.Days", u"1"), Field(c.field, c.text, 1, 77)},
                           &extra)
                : SaveCode(++task, fields, &extra);
        EXPECT_EQ(code, c.error) << CString(c.field).ToUtf8() << "=" << CString(c.text).ToUtf8();
        // Codes in this range come from the column check and must carry the field's lParam, the 77
        // set above.
        if (c.error >= 0xC0021011 && c.error <= 0xC0021017) {
            EXPECT_EQ(extra, 77);
        }
    }
    // Just "ten chars!" fits nvarchar(10) exactly; the text of eleven characters was refused, and
    // a refused save leaves no row behind.
    EXPECT_EQ(Count("SELECT * FROM Leave WHERE Reason IS NOT NULL"), 1);
    EXPECT_EQ(Value("SELECT Price FROM Priced WHERE Price IS NOT NULL"), "12.5");
    EXPECT_EQ(Value("SELECT Code FROM Leave WHERE Reason IS NULL AND TaskID=22"), "");
    EXPECT_EQ(Count("SELECT * FROM Leave WHERE Rate IS NOT NULL"), 1);
    EXPECT_EQ(Value("SELECT Rate FROM Leave WHERE Rate IS NOT NULL"), "-0.5");

    EXPECT_EQ(CodeOf([&] { Save(1, {Field(u"NoTask.Name", u"x")}); }), kErrNoTaskIdColumn);
    EXPECT_EQ(CodeOf([&] { Save(1, {Field(u"TextTask.TaskID", u"x")}); }), kErrTaskIdNotInt);
    EXPECT_EQ(CodeOf([&] { Save(1, {Field(u"Strict.Must", u"")}); }), kErrEmptyValue);
    // Other is no column of Strict; the error reported is that Must, which is NOT NULL without a
    // default, gets no value.
    EXPECT_EQ(CodeOf([&] { Save(1, {Field(u"Strict.Other", u"x")}); }), kErrColumnNeedsValue);
}

// The four entry points, reading a whole table, reading one task, saving, and opening a single
// field, must refuse a table name with the same code. System tables are refused in any letter
// case, and a name with a bracket in it is looked up whole and simply not found.
TEST_P(FormDataTest, OnlyUserTablesAreReadOrWritten) {
    struct Case {
        const char16_t* table;
        DWORD error;
    };
    const Case cases[] = {
        {u"SYS_BPS_USERS", kErrNotFormTable},
        {u"sys_inst_tasks", kErrNotFormTable},
        {u"Leave] ; DROP TABLE Leave; --", kErrNoSuchTable},
        {u"Missing", kErrNoSuchTable},
    };
    for (const Case& c : cases) {
        CFormFields fields;
        EXPECT_EQ(CodeOf([&] { fields.OpenAll(Conn(), CString(c.table)); }), c.error)
            << CString(c.table).ToUtf8();
        EXPECT_EQ(CodeOf([&] { fields.OpenForTask(Conn(), CString(c.table), 1); }), c.error);
        const CString name = CString(c.table) + u".USER_PWD";
        EXPECT_EQ(CodeOf([&] { Save(1, {Field(name.GetString(), u"x")}); }), c.error);
        EXPECT_EQ(CodeOf([&] { CFormField().Open(Conn(), 1, name); }), c.error);
    }
    EXPECT_EQ(Count("SELECT * FROM Leave"), 0);  // still there
}

// The mask is expanded with the clock's date, then the highest number between the same prefix and
// suffix is raised by one. With no match it starts at 1, padded to the mask's width, or to six
// digits when the mask gives none.
TEST_P(FormDataTest, NumbersFollowTheirMaskAndStayUnique) {
    struct Case {
        const char16_t* mask;
        std::vector<std::string> numbers;  // of three tasks in turn
    };
    const Case cases[] = {
        {u"REQ%Y-%4N", {"REQ2026-0001", "REQ2026-0002", "REQ2026-0003"}},
        {u"%N", {"000001", "000002", "000003"}},
        {u"A%3nB", {"A001B", "A002B", "A003B"}},
        {u"100%%-%2N", {"100%%-01", "100%%-02", "100%%-03"}},
        {u"X_%2N", {"X_01", "X_02", "X_03"}},  // "_" is no wildcard: XA05 below does not count
    };
    for (const Case& c : cases) {
        Exec("DELETE FROM Orders");
        // Rows that must not count: REQ2025-0100 has last year's prefix, and 100%%-xx has the
        // right prefix but no digits after it. Were "_" a wildcard, XA05 would match X_ and the
        // first number would be X_06.
        Exec(
            "INSERT INTO Orders (TaskID, OrderNo) VALUES (900, 'XA05'), (901, '100%%-xx'), (902, "
            "'REQ2025-0100')");
        for (LONG task = 1; task <= 3; ++task) {
            Save(task, {Field(u"Orders.OrderNo", c.mask, 2)});
            EXPECT_EQ(Value("SELECT OrderNo FROM Orders WHERE TaskID=" + std::to_string(task)),
                      c.numbers[static_cast<size_t>(task - 1)])
                << CString(c.mask).ToUtf8();
        }
        // The task already has a number, so the second is kept; a search for the next one would
        // give the fourth, such as REQ2026-0004.
        Save(2, {Field(u"Orders.OrderNo", c.mask, 2)});  // a task keeps its number
        EXPECT_EQ(Value("SELECT OrderNo FROM Orders WHERE TaskID=2"), c.numbers[1]);
    }
    // Dates are expanded on both sides of the number: the mask becomes REQ2026-%4N/05, so the
    // suffix can change with the month just as the prefix does with the year.
    const NumberMask mask =
        ParseNumberMask(CString(u"REQ%Y-%4N/%m"), COleDateTime(2026, 5, 15, 0, 0, 0));
    EXPECT_EQ(mask.Prefix(), CString(u"REQ2026-"));
    EXPECT_EQ(mask.Suffix(), CString(u"/05"));
    EXPECT_EQ(mask.width, 4);
    EXPECT_EQ(CodeOf([&] { ParseNumberMask(CString(u"REQ%Y"), COleDateTime()); }), kErrNumberMask);
    EXPECT_EQ(CodeOf([&] { Save(5, {Field(u"Orders.OrderNo", u"", 2)}); }), kErrNumberMask);
    // Must is NOT NULL, so the empty text is reported as an empty value; the nullable OrderNo
    // above reports the mask instead.
    EXPECT_EQ(CodeOf([&] { Save(5, {Field(u"Strict.Must", u"", 2)}); }), kErrEmptyValue);
}

// Append puts the number in brackets after the task's name, or after the workflow's name when the
// task has none, as for task 2. Replace makes the number the whole name. The mode is read
// regardless of letter case.
TEST_P(FormDataTest, NumbersNameTheTaskWhenAsked) {
    Exec(
        "INSERT INTO SYS_INST_TASKS (TASK_WfCat,TASK_WfName,TASK_Name) VALUES "
        "('C','Purchase','Order'),"
        "('C','Purchase',''),('C','Purchase','Old')");
    struct Case {
        LONG task;
        const char16_t* mode;
        const char* name;
    };
    const Case cases[] = {
        {1, u"append", "Order(P01)"}, {2, u"APPEND", "Purchase(P02)"}, {3, u"replace", "P03"}};
    for (const Case& c : cases) {
        CBTask task;
        task.TASK_ID = c.task;
        task.TASK_WfName = u"Purchase";
        task.TASK_Name = CString::FromUtf8(
            Value("SELECT TASK_Name FROM SYS_INST_TASKS WHERE TASK_ID=" + std::to_string(c.task)));
        // The same task record goes through both saves, so the second starts from the changed name
        // and must not produce Order(P01)(P01).
        for (int save = 0; save < 2; ++save) {  // saved again: the name takes the number once
            CFormFields list;
            CFormField f = Field(u"Orders.OrderNo", u"P%2N", 2);
            f.strParam1 = c.mode;
            list.Add(f);
            list.SaveToTask(0, Conn(), task, CString());
        }
        // Both the caller's record and the stored row must carry the new name; a caller that goes
        // on with a stale record would otherwise show the old one.
        EXPECT_EQ(task.TASK_Name.ToUtf8(), c.name);
        EXPECT_EQ(
            Value("SELECT TASK_Name FROM SYS_INST_TASKS WHERE TASK_ID=" + std::to_string(c.task)),
            c.name);
    }
}

TEST_P(FormDataTest, AnOpenWriterOfTheTableStopsNumbering) {
    if (db.Backend() != DbBackend::PostgreSQL) GTEST_SKIP() << "SQLite admits one writer at a time";
    Connection other;
    other.Open(db.ConnectionString());
    other.BeginTrans();
    other.Execute(CString(u"INSERT INTO Orders (TaskID, OrderNo) VALUES (1, 'N01')"));
    // The uncommitted N01 is invisible here: numbering is refused rather than given out twice.
    Conn().BeginTrans();
    // Which code is raised is left open, as long as the save fails. The transaction opened above
    // is rolled back afterwards, because PostgreSQL accepts no further statements in one that has
    // failed.
    EXPECT_NE(CodeOf([&] { Save(2, {Field(u"Orders.OrderNo", u"N%2N", 2)}); }), 0u);
    Conn().RollbackTrans();
    other.CommitTrans();
    // With N01 committed and visible, the same save now goes through and takes the next number.
    Save(2, {Field(u"Orders.OrderNo", u"N%2N", 2)});
    EXPECT_EQ(Value("SELECT OrderNo FROM Orders WHERE TaskID=2"), "N02");
}

// Results are 0 or a negative reason: -1001 for a character that fits no number, -1002 for a sign,
// -1003 for a decimal point, -1006 for length. An empty text passes here even for a number column;
// whether it may be stored is decided when saving.
TEST(ColumnCheck, KeysOfNumbersAndLengthsOfTexts) {
    struct Case {
        const char16_t* type;
        int maxLength;
        const char16_t* text;
        int result;
    };
    const Case cases[] = {
        {u"int", 0, u"-12", 0},       {u"INT", 0, u"1.5", -1003},
        {u"money", 0, u"1.5", 0},     {u"money", 0, u"1.5.0", -1003},
        {u"bit", 0, u"-1", -1002},    {u"numeric", 0, u"2.0", -1003},
        {u"float", 0, u"1e5", -1001}, {u"nvarchar", 3, u"abcd", -1006},
        {u"nvarchar", 3, u"abc", 0},  {u"datetime", 0, u"x", 0},
        {u"real", 0, u"", 0},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(CColumnCheck(CString(c.type), c.maxLength).Check(CString(c.text)), c.result)
            << CString(c.type).ToUtf8() << " " << CString(c.text).ToUtf8();
    }
    // Limits of two digits before the point, one after it and no sign. CheckKey judges the text as
    // it would be after the key: "123" has too many digits, "1.23" too many decimals, and "-12" a
    // sign.
    CColumnCheck digits(CString(u"money"), 0);
    digits.m_nIntDigits = 2;
    digits.m_nDecimals = 1;
    digits.m_nSign = 0;
    EXPECT_EQ(digits.CheckKey(CString(u"12"), 2, 2, u'3'), -1004);
    EXPECT_EQ(digits.CheckKey(CString(u"1.2"), 3, 3, u'3'), -1005);
    EXPECT_EQ(digits.CheckKey(CString(u"12"), 0, 0, u'-'), -1002);
    // The selection from 0 to 2 covers the whole text, so the result is "9" and not "129".
    EXPECT_EQ(digits.CheckKey(CString(u"12"), 0, 2, u'9'), 0);  // replaces the selection
}

// Runs every TEST_P above once per backend, so expectations have to hold on both or skip one
// explicitly, as the open-writer test does.
INSTANTIATE_TEST_SUITE_P(Backends, FormDataTest,
                         ::testing::Values(DbBackend::SQLite, DbBackend::PostgreSQL),
                         tessaron::testing::BackendTestName);

}  // namespace

}  // namespace tessaron::server
