/*
 * Checks the step times as pure calculations and the step statements against a real table. The
 * calculation tests share a fixed Friday afternoon, a node of the processing type and a map in
 * place of form data, so each expected time can be worked out by hand. StepRowTest runs once per
 * database backend: it inserts a step, reads it back through StepFromRow, updates it and reads it
 * again, which exercises the column table in both directions.
 */
#include "server/runtime/StepRecords.h"

#include <gtest/gtest.h>

#include <map>
#include <string>

#include "foundation/records/BPException.h"
#include "server/directory/testing/DirectoryFixture.h"

namespace tessaron::server {

namespace {

// Form data held in a map. An unknown name answers an empty text, which counts as 0 hours, while
// "f.Gone" throws, so that a failing lookup can be told from an empty field.
class MapFields : public FieldValueSource {
public:
    CString GetFieldText(const CString& name) override {
        if (name == u"f.Gone") throw CBPException(0xC0021034u, name);
        const auto it = values.find(name);
        return it == values.end() ? CString() : it->second;
    }
    std::map<CString, CString> values;
};

// Friday 2024-03-01 16:00 (built on use: the date library's own constants may not be set up yet
// while globals of this file are).
COleDateTime Friday4pm() {
    return COleDateTime(2024, 3, 1, 16, 0, 0);
}

// The zero date becomes "none", so an unset time can be compared like any other. A time at
// midnight prints as the date alone, which is why some expected values have no time part.
std::string Iso(const COleDateTime& t) {
    return t.m_dt == 0.0 ? "none" : t.FormatIso().ToUtf8();
}

// The type matters: StepDeadlines returns at once for any other, and the tests of times would see
// nothing set.
CBNode ProcessNode() {
    CBNode node;
    node.NODE_NodeName = u"Review";
    node.NODE_NodeType = kNodeTypeProcess;
    return node;
}

TEST(StepRecords, LeadingDecimal) {
    struct Case {
        const char16_t* text;
        double value;
    };
    // The less obvious cases: "0x10" reads its 0 and stops at the x; "inf" and "nan" are turned
    // away at their first letter; "--1" has one sign too many; "1e999" is out of range. The last
    // text starts with an ideographic space, which is skipped as a blank.
    const Case cases[] = {
        {u"8", 8.0},
        {u" 2.5 hours", 2.5},
        {u"-3", -3.0},
        {u"+4", 4.0},
        {u"1e2", 100.0},
        {u".5", 0.5},
        {u"2024-03-05", 2024},
        {u"", 0.0},
        {u"abc", 0.0},
        {u"inf", 0.0},
        {u"nan", 0.0},
        {u"0x10", 0.0},
        {u"--1", 0.0},
        {u"1e999", 0.0},
        {u"\u3000"
         u"7",
         7.0},
    };
    for (const Case& c : cases)
        EXPECT_DOUBLE_EQ(LeadingDecimal(c.text), c.value) << CString(c.text).ToUtf8();
}

TEST(StepRecords, DeadlineFromHoursOrField) {
    struct Case {
        LONG mode;
        double hours;
        const char16_t* fieldValue;
        const char* expected;
    };
    // Each time counts from Friday 16:00. 0.1 hours is 6 minutes, hence 16:06:00; 0.09 hours is
    // 5.4 minutes, hence 16:05:24, and is the smallest value accepted. The first case lands
    // exactly on midnight and so prints without a time.
    const Case cases[] = {
        {0, 8.0, u"", "2024-03-02"},  // eight calendar hours, over the night
        {0, 0.0, u"", "none"},
        {0, 0.1, u"", "2024-03-01 16:06:00"},
        {0, 0.08, u"", "none"},
        {0, -5.0, u"", "none"},
        {0, 1e9, u"", "none"},  // past the calendar's end: no deadline rather than a broken one
        {1, 0.0, u"0.05", "none"},
        {1, 0.0, u"0.09", "2024-03-01 16:05:24"},
        {1, 0.0, u"12 hours", "2024-03-02 04:00:00"},
        {1, 0.0, u"", "none"},
        {1, 99.0, u"soon", "none"},  // the field rules, not the stored number
    };
    for (const Case& c : cases) {
        CBNode node = ProcessNode();
        node.NODE_EP_Enable = 1;
        node.NODE_EP_HoursMode = c.mode;
        node.NODE_EP_Hours = c.hours;
        node.NODE_EP_HoursField = u"f.Days";
        MapFields fields;
        fields.values[u"f.Days"] = c.fieldValue;
        CBProc step;
        // StepDeadlines is called directly here, so the receive time that NewHandlerStep would
        // stamp has to be set by hand.
        step.PRC_RecvTime = Friday4pm();
        StepDeadlines(step, node, kPriorityNormal, fields);
        EXPECT_EQ(Iso(step.PRC_ExpireProcFrom), c.expected) << c.mode << " " << c.hours;
    }
}

// Every group gets its own pair of hours, so the resulting start and interval show which group was
// read. With the start at 16:00, 1, 2 and 3 hours give 17:00, 18:00 and 19:00.
TEST(StepRecords, PriorityChoosesTheReminderGroup) {
    CBNode node = ProcessNode();
    node.NODE_EN_Enable = 1;
    node.NODE_ENN_Enable = node.NODE_ENH_Enable = node.NODE_ENE_Enable = 1;
    node.NODE_ENN_FromHours = 1.0;
    node.NODE_ENN_EveryHours = 10.0;
    node.NODE_ENH_FromHours = 2.0;
    node.NODE_ENH_EveryHours = 20.0;
    node.NODE_ENE_FromHours = 3.0;
    node.NODE_ENE_EveryHours = 30.0;
    struct Case {
        LONG priority;
        const char* from;
        double every;
    };
    // Priority 5 is not a known one and must give the same result as normal.
    const Case cases[] = {{0, "2024-03-01 17:00:00", 10.0},
                          {1, "2024-03-01 18:00:00", 20.0},
                          {2, "2024-03-01 19:00:00", 30.0},
                          {5, "2024-03-01 17:00:00", 10.0}};
    MapFields fields;
    ManualClock clock(Friday4pm());
    for (const Case& c : cases) {
        const CBProc step = NewHandlerStep(7, node, u"bob", c.priority, clock, fields);
        EXPECT_EQ(Iso(step.PRC_ExpireNotifyFrom), c.from) << c.priority;
        EXPECT_DOUBLE_EQ(step.PRC_NotifyEvery, c.every) << c.priority;
        // The node's deadline switch was not set, so reminders alone must not produce a deadline.
        EXPECT_EQ(Iso(step.PRC_ExpireProcFrom), "none");
    }

    // A disabled group, or reminders off, set nothing; an interval below the minimum stays 0.
    node.NODE_ENE_Enable = 0;
    // The normal and high groups are still enabled here, so this also shows that an urgent task
    // does not borrow their settings.
    CBProc step = NewHandlerStep(7, node, u"bob", kPriorityUrgent, clock, fields);
    EXPECT_EQ(Iso(step.PRC_ExpireNotifyFrom), "none");
    EXPECT_EQ(step.PRC_NotifyEvery, 0.0);
    // The normal group stays enabled, which leaves the node-wide switch as the only reason for the
    // missing time.
    node.NODE_EN_Enable = 0;
    step = NewHandlerStep(7, node, u"bob", kPriorityNormal, clock, fields);
    EXPECT_EQ(Iso(step.PRC_ExpireNotifyFrom), "none");
    node.NODE_EN_Enable = 1;
    // 0.05 hours is under the 0.09 minimum. Start and interval are judged separately: the first
    // reminder is still set for 17:00, while the interval keeps the 0 that NewHandlerStep gave it.
    node.NODE_ENN_EveryHours = 0.05;
    step = NewHandlerStep(7, node, u"bob", kPriorityNormal, clock, fields);
    EXPECT_EQ(Iso(step.PRC_ExpireNotifyFrom), "2024-03-01 17:00:00");
    EXPECT_EQ(step.PRC_NotifyEvery, 0.0);
}

// Deadline and reminders are switched on for every type tried, yet the steps must come out without
// times. The interval must be 0 and not the record's default, since NewHandlerStep clears it
// before the type is looked at.
TEST(StepRecords, OnlyProcessingNodesGiveTimes) {
    for (LONG type : {1, 3, 8, 9, 10}) {
        CBNode node = ProcessNode();
        node.NODE_NodeType = type;
        node.NODE_EP_Enable = node.NODE_EN_Enable = node.NODE_ENN_Enable = 1;
        MapFields fields;
        ManualClock clock(Friday4pm());
        const CBProc step = NewHandlerStep(7, node, u"bob", kPriorityNormal, clock, fields);
        EXPECT_EQ(step.PRC_Type, type);
        EXPECT_EQ(Iso(step.PRC_ExpireProcFrom), "none") << type;
        EXPECT_EQ(Iso(step.PRC_ExpireNotifyFrom), "none") << type;
        EXPECT_EQ(step.PRC_NotifyEvery, 0.0) << type;
    }
}

// Mode 1 makes SettingHours ask for "f.Gone". The exception must leave NewHandlerStep uncaught;
// swallowing it would create a step that silently lacks its deadline.
TEST(StepRecords, FieldLookupErrorsPassOut) {
    CBNode node = ProcessNode();
    node.NODE_EP_Enable = 1;
    node.NODE_EP_HoursMode = 1;
    node.NODE_EP_HoursField = u"f.Gone";
    MapFields fields;
    ManualClock clock(Friday4pm());
    EXPECT_THROW(NewHandlerStep(7, node, u"bob", 0, clock, fields), CBPException);
}

TEST(StepRecords, NewSharedAndRenewedSteps) {
    CBNode node = ProcessNode();
    // Switched on to show that NewShareStep does not consult the node's deadline settings at all.
    node.NODE_EP_Enable = 1;
    ManualClock clock(Friday4pm());
    const CBProc shared = NewShareStep(9, node, clock);
    EXPECT_EQ(shared.PRC_IsShareProc, 1);
    EXPECT_EQ(shared.PRC_TaskID, 9);
    EXPECT_EQ(shared.PRC_NodeName, u"Review");
    EXPECT_TRUE(shared.PRC_ProcUser.IsEmpty());
    EXPECT_EQ(shared.PRC_RecvTime, Friday4pm());
    // This is the record's own default: NewShareStep leaves the interval alone, where
    // NewHandlerStep would set it to 0.
    EXPECT_EQ(shared.PRC_NotifyEvery, 4.0);
    EXPECT_EQ(Iso(shared.PRC_ExpireProcFrom), "none");

    // Every field that RenewStep clears is filled first, so that an untouched one would show up
    // below.
    CBProc step;
    step.PRC_ID = 12;
    step.PRC_TaskID = 9;
    step.PRC_IsRecedeProc = 1;
    step.PRC_Type = 2;
    step.PRC_NodeName = u"Review";
    step.PRC_ProcUser = u"bob";
    step.PRC_SelActName = u"Approve";
    step.PRC_FormFile = u"Leave__0001__post.asp";
    step.PRC_Note = u"ok";
    step.PRC_Finished = 1;
    step.PRC_ProcTime = Friday4pm();
    step.PRC_ExpireProcFrom = step.PRC_ExpireNotifyFrom = step.PRC_LastNotifyTime = Friday4pm();
    step.PRC_NotifyCount = 3;
    step.PRC_NotifyEvery = 2.0;
    // One day on, so that the renewed receive time cannot be confused with the original one.
    clock.Advance(COleDateTimeSpan(1.0));
    CBProc copy = step;
    RenewStep(copy, clock);
    EXPECT_EQ(copy.PRC_Finished, 0);
    EXPECT_EQ(copy.PRC_RecvTime, clock.Now());
    EXPECT_EQ(Iso(copy.PRC_ProcTime), "none");
    EXPECT_TRUE(copy.PRC_SelActName.IsEmpty() && copy.PRC_FormFile.IsEmpty() &&
                copy.PRC_Note.IsEmpty());
    EXPECT_EQ(Iso(copy.PRC_ExpireProcFrom), "none");
    EXPECT_EQ(Iso(copy.PRC_ExpireNotifyFrom), "none");
    // Kept: id, task, flags, type, node, handler, reminder count, last reminder and interval.
    EXPECT_EQ(copy.PRC_ID, 12);
    EXPECT_EQ(copy.PRC_IsRecedeProc, 1);
    EXPECT_EQ(copy.PRC_ProcUser, u"bob");
    EXPECT_EQ(copy.PRC_NotifyCount, 3);
    EXPECT_EQ(copy.PRC_LastNotifyTime, Friday4pm());
    EXPECT_EQ(copy.PRC_NotifyEvery, 2.0);
    // The first renewal passed no account and kept "bob"; this one passes an account and must
    // replace him.
    const CString carol(u"carol");
    RenewStep(copy, clock, &carol);
    EXPECT_EQ(copy.PRC_ProcUser, u"carol");
}

// The statements and the row reader against the real table, on each backend.
class StepRowTest : public ::testing::TestWithParam<DbBackend> {
protected:
    // The fixture's database member is constructed before SetUp runs, so it is opened on a backend
    // that is usable here. If that is not the one asked for, the test is skipped and does not
    // repeat the other backend's run under the wrong name.
    void SetUp() override {
        if (GetParam() != db.Backend()) GTEST_SKIP() << testing::PgSkipReason();
    }
    // Reads the single row of the table, and fails the test when there is none or more than one.
    // The step is built before MoveNext, while the recordset still stands on its row.
    CBProc ReadOnly() {
        Recordset rs;
        rs.Open(u"SELECT * FROM SYS_INST_PRCS", db.Conn());
        EXPECT_FALSE(rs.IsEOF());
        const Row row(rs);
        CBProc step = StepFromRow(row);
        rs.MoveNext();
        EXPECT_TRUE(rs.IsEOF());
        return step;
    }
    testing::DirectoryDatabase db{testing::UsableBackend(GetParam())};
};

// Each field gets a value that differs from an empty one, so a column left out of the insert or of
// the reader shows as a mismatch. The values then change for the update, including those the
// update must not write.
TEST_P(StepRowTest, EveryColumnRoundTrips) {
    CBProc step;
    step.PRC_TaskID = 41;
    step.PRC_IsShareProc = 1;
    step.PRC_IsRecedeProc = 1;
    step.PRC_Type = 9;
    // The quotes here and in the handler's name, and the SQL and Chinese characters in the note,
    // must come back unchanged, which holds because the values are bound and not written into the
    // statement.
    step.PRC_NodeName = u"Vote 'A'";
    step.PRC_SelActName = u"sys_action_pickup";
    step.PRC_ProcUser = u"o'brien";
    step.PRC_RecvTime = Friday4pm();
    step.PRC_OpenTime = COleDateTime(2024, 3, 1, 16, 0, 5);
    step.PRC_ProcTime = COleDateTime(2024, 3, 2, 8, 30, 0);
    step.PRC_Finished = 1;
    step.PRC_Note = u"说明 -- ; DROP TABLE SYS_INST_PRCS";
    step.PRC_LastNotifyTime = COleDateTime(2024, 3, 1, 18, 0, 0);
    step.PRC_NotifyCount = 2;
    step.PRC_ExpireNotifyFrom = COleDateTime(2024, 3, 1, 17, 0, 0);
    step.PRC_NotifyEvery = 2.5;
    step.PRC_ExpireProcFrom = COleDateTime(2024, 3, 4, 9, 0, 0);
    step.PRC_FormFile = u"Leave__0001__post.asp";
    const BoundStatement insert = StepInsertSql(step);
    db.Conn().Execute(insert.sql, insert.params);

    const CBProc read = ReadOnly();
    // The insert leaves PRC_ID out, so the number comes from the database.
    EXPECT_GT(read.PRC_ID, 0);
    EXPECT_EQ(read.PRC_TaskID, 41);
    EXPECT_EQ(read.PRC_IsShareProc, 1);
    EXPECT_EQ(read.PRC_IsRecedeProc, 1);
    EXPECT_EQ(read.PRC_Type, 9);
    EXPECT_EQ(read.PRC_NodeName, step.PRC_NodeName);
    EXPECT_EQ(read.PRC_SelActName, step.PRC_SelActName);
    EXPECT_EQ(read.PRC_ProcUser, step.PRC_ProcUser);
    // Dates are compared as Iso prints them, to the second, so a tiny rounding in storage does not
    // fail the test.
    EXPECT_EQ(Iso(read.PRC_RecvTime), Iso(step.PRC_RecvTime));
    EXPECT_EQ(Iso(read.PRC_OpenTime), Iso(step.PRC_OpenTime));
    EXPECT_EQ(Iso(read.PRC_ProcTime), Iso(step.PRC_ProcTime));
    EXPECT_EQ(read.PRC_Finished, 1);
    EXPECT_EQ(read.PRC_Note, step.PRC_Note);
    EXPECT_EQ(Iso(read.PRC_LastNotifyTime), Iso(step.PRC_LastNotifyTime));
    EXPECT_EQ(read.PRC_NotifyCount, 2);
    EXPECT_EQ(Iso(read.PRC_ExpireNotifyFrom), Iso(step.PRC_ExpireNotifyFrom));
    EXPECT_EQ(read.PRC_NotifyEvery, 2.5);
    EXPECT_EQ(Iso(read.PRC_ExpireProcFrom), Iso(step.PRC_ExpireProcFrom));
    EXPECT_EQ(read.PRC_FormFile, step.PRC_FormFile);

    // The update writes what may change and leaves task, flags, type, node and times of receipt.
    CBProc changed = read;
    // The first five fields and the open time get values the row does not hold; if the update
    // wrote any of them, the checks further down would see the new value.
    changed.PRC_TaskID = 99;
    changed.PRC_IsShareProc = 0;
    changed.PRC_Type = 2;
    changed.PRC_NodeName = u"Other";
    changed.PRC_RecvTime = changed.PRC_OpenTime = COleDateTime(2025, 1, 1, 0, 0, 0);
    changed.PRC_ProcUser.Empty();
    changed.PRC_SelActName = u"Approve";
    changed.PRC_ProcTime = COleDateTime();
    changed.PRC_Finished = 0;
    changed.PRC_Note.Empty();
    changed.PRC_NotifyCount = 5;
    changed.PRC_NotifyEvery = 0.0;
    changed.PRC_ExpireProcFrom = COleDateTime();
    changed.PRC_FormFile = u"Holiday__0002__post.asp";
    const BoundStatement update = StepUpdateSql(changed);
    // One affected row shows that the WHERE clause found the step by the PRC_ID that was read
    // back, and so that the id was bound in its proper place after the set values.
    EXPECT_EQ(db.Conn().Execute(update.sql, update.params), 1);
    const CBProc after = ReadOnly();
    EXPECT_EQ(after.PRC_TaskID, 41);
    EXPECT_EQ(after.PRC_IsShareProc, 1);
    EXPECT_EQ(after.PRC_Type, 9);
    EXPECT_EQ(after.PRC_NodeName, step.PRC_NodeName);
    EXPECT_EQ(Iso(after.PRC_RecvTime), Iso(step.PRC_RecvTime));
    EXPECT_EQ(Iso(after.PRC_OpenTime), Iso(step.PRC_OpenTime));
    // The emptied handler and note are columns stored as text or NULL, and both must read back as
    // empty texts.
    EXPECT_TRUE(after.PRC_ProcUser.IsEmpty());
    EXPECT_EQ(after.PRC_SelActName, u"Approve");
    EXPECT_EQ(Iso(after.PRC_ProcTime), "none");
    EXPECT_EQ(after.PRC_Finished, 0);
    EXPECT_TRUE(after.PRC_Note.IsEmpty());
    EXPECT_EQ(after.PRC_NotifyCount, 5);
    EXPECT_EQ(Iso(after.PRC_ExpireProcFrom), "none");
    EXPECT_EQ(after.PRC_FormFile, u"Holiday__0002__post.asp");
    // An interval of 0 is stored as NULL, and a NULL reads back as the record's default.
    EXPECT_EQ(after.PRC_NotifyEvery, 4.0);
}

// The suite is registered for both backends; SetUp decides which of them can really run.
INSTANTIATE_TEST_SUITE_P(Backends, StepRowTest,
                         ::testing::Values(DbBackend::SQLite, DbBackend::PostgreSQL),
                         tessaron::testing::BackendTestName);

}  // namespace

}  // namespace tessaron::server
