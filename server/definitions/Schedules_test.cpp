/*
 * Checks when a schedule is due and how schedules are stored with their receivers. The due test
 * works on values alone: it puts a last start on a copy of each table row and asks IsDue at a
 * fixed time. The storage test is one long sequence that inserts, updates, renames and deletes, so
 * each step depends on the rows the earlier ones left. It runs once per database backend and calls
 * Reload between a write and a read through the caches.
 */
#include "server/definitions/Schedules.h"

#include <gtest/gtest.h>

#include "server/definitions/testing/DefinitionsTestSupport.h"
#include "server/directory/UserElement.h"

namespace tessaron::server {

using tessaron::testing::AccountReceivers;
using tessaron::testing::CodeOf;
using tessaron::testing::Schedule;

namespace {

// The parameter lists end in hour and minute. What comes before depends on the cycle: nothing for
// daily (1), the weekday for weekly (2), the day for monthly (3), month and day for yearly (4),
// the full date for once (5).
TEST(ScheduleDue, EveryCycleAtItsTime) {
    // Friday 15 May 2026.
    const COleDateTime at0930(2026, 5, 15, 9, 30, 0), at1000(2026, 5, 15, 10, 0, 0);
    struct Case {
        const char* name;
        CSchema schedule;
        COleDateTime last;
        COleDateTime now;
        BOOL due;
    };
    // Weekdays count from Sunday as 1, so 6 matches Friday 15 May and 7 does not. Day 31 is not
    // due on 30 April: a short month does not fall back to its last day. An unknown cycle or an
    // hour of 25 gives FALSE, not an error.
    const Case cases[] = {
        {"daily 08:00, last start yesterday", Schedule(1, {8, 0}),
         COleDateTime(2026, 5, 14, 8, 0, 0), at0930, TRUE},
        {"daily 08:00, started today", Schedule(1, {8, 0}), COleDateTime(2026, 5, 15, 8, 5, 0),
         at0930, FALSE},
        {"daily 10:00 before its time", Schedule(1, {10, 0}), COleDateTime(), at0930, FALSE},
        {"daily 10:00 at its time", Schedule(1, {10, 0}), COleDateTime(), at1000, TRUE},
        {"weekly on Friday", Schedule(2, {6, 9, 0}), COleDateTime(), at0930, TRUE},
        {"weekly on Saturday", Schedule(2, {7, 9, 0}), COleDateTime(), at0930, FALSE},
        {"monthly on the 15th", Schedule(3, {15, 9, 30}), COleDateTime(), at0930, TRUE},
        {"monthly on the 31st", Schedule(3, {31, 0, 0}), COleDateTime(),
         COleDateTime(2026, 4, 30, 12, 0, 0), FALSE},
        {"yearly on 15 May", Schedule(4, {5, 15, 9, 0}), COleDateTime(), at0930, TRUE},
        {"yearly on 16 May", Schedule(4, {5, 16, 9, 0}), COleDateTime(), at0930, FALSE},
        {"once today", Schedule(5, {2026, 5, 15, 9, 0}), COleDateTime(), at0930, TRUE},
        {"once tomorrow", Schedule(5, {2026, 5, 16, 9, 0}), COleDateTime(), at0930, FALSE},
        {"started at 10:00 for 09:30", Schedule(1, {9, 30}), at1000,
         COleDateTime(2026, 5, 15, 11, 0, 0), FALSE},
        {"unknown cycle", Schedule(6, {9, 0}), COleDateTime(), at0930, FALSE},
        {"hour outside the day", Schedule(1, {25, 0}), COleDateTime(), at0930, FALSE},
    };
    for (const Case& c : cases) {
        CSchema s = c.schedule;
        // A default COleDateTime() means no earlier start, so cycle and time alone decide. A last
        // start at 10:00 lies after the 09:30 slot and blocks another start at 11:00.
        s.SCHEMA_LastInstance = c.last;
        EXPECT_EQ(schema::IsDue(s, c.now), c.due) << c.name;
    }
    CSchema inactive = Schedule(1, {8, 0});
    inactive.SCHEMA_Active = 0;
    EXPECT_FALSE(schema::IsDue(inactive, at0930));
    // Active and past 08:00, so only the start day, 16 May, holds this one back.
    CSchema later = Schedule(1, {8, 0});
    later.SCHEMA_StartDt = COleDateTime(2026, 5, 16, 0, 0, 0);
    EXPECT_FALSE(schema::IsDue(later, at0930));
}

class ScheduleTest : public tessaron::testing::DefinitionsTest {};

TEST_P(ScheduleTest, SchedulesAreStoredWithTheirReceivers) {
    CSchema s = Schedule(2, {6, 9, 0});
    s.SCHEMA_Name = u"Weekly report";
    s.SCHEMA_StartDt = COleDateTime(2026, 5, 15, 14, 30, 0);
    s.SCHEMA_WFCat = u"Fixtures";
    s.SCHEMA_WFName = u"Every node type";
    s.SCHEMA_Priority = 2;
    CUserElements receivers = AccountReceivers({u"alice"});
    schema::Insert(Conn(), s, receivers, 0);
    Reload();
    // The column holds the cycle as a word, the struct as the number 2.
    EXPECT_EQ(Scalar("SELECT SCHEMA_Cycle FROM SYS_BPS_SCHEMAS"), CString(u"Weekly"));
    CSchema read = schema::Open(0, Conn(), CString(u"WEEKLY REPORT"));
    EXPECT_EQ(read.SCHEMA_Cycle, 2);
    EXPECT_EQ(read.SCHEMA_StartDt, COleDateTime(2026, 5, 15, 0, 0, 0));  // cut to its day
    EXPECT_EQ(read.SCHEMA_LPM1, 6);
    EXPECT_EQ(read.SCHEMA_LPM4, -1);
    EXPECT_EQ(read.SCHEMA_Priority, 2);
    EXPECT_FALSE(schema::HasLastInstance(read));
    EXPECT_EQ(CodeOf([&] { schema::Insert(Conn(), s, receivers, 0); }), kErrScheduleInUse);

    read.SCHEMA_LastInstance = COleDateTime(2026, 5, 15, 9, 1, 0);
    read.SCHEMA_Cycle = 4;
    schema::Update(Conn(), read, nullptr);  // the receivers stay
    Reload();
    read = schema::Open(0, Conn(), CString(u"Weekly report"));
    EXPECT_EQ(read.SCHEMA_Cycle, 4);
    EXPECT_TRUE(schema::HasLastInstance(read));
    CUserElements stored;
    schema::GetUserElements(0, Conn(), read, stored);
    ASSERT_EQ(stored.GetSize(), 1);

    schema::Rename(Conn(), read, CString(u"WEEKLY REPORT"), 0);  // other letters only: nothing
    CSchema other = s;
    other.SCHEMA_Name = u"Other";
    schema::Insert(Conn(), other, receivers, 0);
    // The stored name is "Other": a difference in case alone still counts as taken.
    EXPECT_EQ(CodeOf([&] { schema::Rename(Conn(), read, CString(u"other"), 0); }),
              kErrScheduleInUse);
    schema::Rename(Conn(), read, CString(u"Monthly"), 0);
    Reload();
    EXPECT_FALSE(schema::Open(0, Conn(), CString(u"Weekly report")).IsValid());
    stored.RemoveAll();
    // The receiver is found under the new name, so the rename carried it along.
    schema::GetUserElements(0, Conn(), schema::Open(0, Conn(), CString(u"Monthly")), stored);
    EXPECT_EQ(stored.GetSize(), 1);

    CSchemas all;
    schemas::Open(0, Conn(), all);
    ASSERT_EQ(all.GetSize(), 2);
    EXPECT_EQ(all[0].SCHEMA_Name, CString(u"Monthly"));  // by name
    schemas::Delete(Conn(), all);
    Reload();
    EXPECT_EQ(Count("SELECT * FROM SYS_BPS_SCHEMAS"), 0);
    // Deleting a schedule has to take its receivers with it.
    EXPECT_EQ(Count("SELECT * FROM SYS_BPS_USERELEMENTS WHERE UE_Cat='Schema'"), 0);
}

INSTANTIATE_TEST_SUITE_P(Backends, ScheduleTest,
                         ::testing::Values(DbBackend::SQLite, DbBackend::PostgreSQL),
                         tessaron::testing::BackendTestName);

}  // namespace

}  // namespace tessaron::server
