#include "server/runtime/PerfItems.h"

#include <gtest/gtest.h>

#include <functional>
#include <limits>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

#include "server/definitions/DefinitionRows.h"
#include "server/runtime/Proc.h"
#include "server/runtime/Task.h"
#include "server/runtime/TaskStatistics.h"
#include "server/runtime/testing/StatisticsSummary.h"
#include "server/runtime/testing/WorkListWorld.h"
#include "server/schema/Tallies.h"
#include "server/sql/Rows.h"

namespace tessaron::server {
namespace {

using Row = std::tuple<std::string, LONG, LONG>;  // name, average minutes, count

std::vector<Row> Rows(const CPerfItems& items) {
    std::vector<Row> rows;
    for (const CPerfItem& i : items) rows.emplace_back(i.Title.ToUtf8(), i.UsedTime, i.Count);
    return rows;
}

CWorkflow Flow(const char16_t* fullName) {
    CWorkflow w;
    static_cast<CBWorkflow&>(w) = CBWorkflow(CString(fullName));
    return w;
}

using testing::ExpectKeptSummaryEqualsRebuilt;
using testing::PendingTasks;

// One statistics request (`open` with the source) answers from the summary what it answers from
// the history alone; returns the rows compared.
int ExpectSummaryAnswersAsHistory(const std::function<void(CPerfItems&, PerfSource)>& open,
                                  const std::string& what) {
    CPerfItems summary, history;
    open(summary, PerfSource::kSummary);
    open(history, PerfSource::kHistory);
    EXPECT_EQ(Rows(summary), Rows(history)) << what;
    return static_cast<int>(summary.GetSize());
}

// A Leave task of alice's created at `created`, with one Review step bob processed `minutes`
// later (due `dueAfter` minutes after its receipt; 0: no due time); the task is not finished.
void AddProcessedLeave(testing::DirectoryDatabase& db, LONG id, const COleDateTime& created,
                       int minutes, int dueAfter = 0) {
    db.Exec(FormatString(CString(u"INSERT INTO SYS_INST_TASKS (TASK_ID,TASK_WfCat,TASK_WfName,"
                                 u"TASK_Initiator,TASK_CreateTime) VALUES (%d,N'HR',N'Leave',"
                                 u"N'alice',%s)"),
                         id, FormatSqlDate(created, FALSE)));
    CProc step;
    step.PRC_TaskID = id;
    step.PRC_NodeName = u"Review";
    step.PRC_Type = 2;
    step.PRC_ProcUser = u"bob";
    step.PRC_RecvTime = created;
    if (dueAfter > 0) step.PRC_ExpireProcFrom = created + COleDateTimeSpan(0, 0, dueAfter, 0);
    step.Insert(db.Conn(), FALSE);
    step.PRC_Finished = 1;
    step.PRC_SelActName = u"Approve";
    step.PRC_ProcTime = created + COleDateTimeSpan(0, 0, minutes, 0);
    step.Update(db.Conn());
}

class PerfItemsTest : public ::testing::TestWithParam<DbBackend> {
protected:
    void SetUp() override {
        if (GetParam() != db.Backend()) GTEST_SKIP() << testing::PgSkipReason();
        testing::LoadWorkListWorld(db);
    }
    SqlTaskServices m_tasks;
    CUser User(const char16_t* account) { return testing::WorldUser(db, account); }

    testing::DirectoryDatabase db{testing::UsableBackend(GetParam())};
    ManualClock clock = testing::WorldClock();
};

TEST_P(PerfItemsTest, PerWorkflowAverageTaskTimes) {
    struct Case {
        const char16_t* account;
        int months, order, ascending;
        std::vector<Row> rows;
    } const cases[] = {
        // Leave: 90 and 30 minutes; Expense: 120 and 60 (eastlead reads both of those); the open,
        // disabled and secret tasks never count.
        {u"eastlead", 0, 2, 0, {{"HR\\Expense", 90, 2}, {"HR\\Leave", 60, 2}}},
        {u"eastlead", 0, 1, 1, {{"HR\\Expense", 90, 2}, {"HR\\Leave", 60, 2}}},
        {u"eastlead", 0, 0, 0, {{"HR\\Leave", 60, 2}, {"HR\\Expense", 90, 2}}},
        // Six months: task 2 of Leave is older.
        {u"eastlead", 6, 3, 1, {{"HR\\Leave", 90, 1}, {"HR\\Expense", 90, 2}}},
        {u"eastlead", -3, 2, 1, {{"HR\\Leave", 60, 2}, {"HR\\Expense", 90, 2}}},
        // alice reads no Expense task, but her Mixed one.
        {u"alice", 0, 7, 0, {{"HR\\Leave", 60, 2}, {"HR\\Mixed", 10, 1}}},
        {u"alice", 0, 7, 1, {{"HR\\Mixed", 10, 1}, {"HR\\Leave", 60, 2}}},
    };
    for (const Case& c : cases) {
        CPerfItems items;
        items.OpenRoot(0, db.Conn(), m_tasks, User(c.account), c.months, c.order, c.ascending,
                       clock);
        EXPECT_EQ(Rows(items), c.rows) << CString(c.account).ToUtf8() << " " << c.months << " "
                                       << c.order << " " << c.ascending;
    }
}

TEST_P(PerfItemsTest, PerNodeAndPerHandlerWaitingTimes) {
    struct Case {
        const char16_t* account;
        const char16_t* workflow;
        const char16_t* node;  // null: per node of the workflow
        int months, order, ascending;
        std::vector<Row> rows;
    } const cases[] = {
        // Processing steps only (not the start step), no system action (in any letter case) and
        // no step without an action; a step without receipt time counts but has no time.
        {u"eastlead", u"HR\\Leave", nullptr, 0, 3, 0, {{"Review", 29, 4}, {"Approve", 0, 1}}},
        {u"eastlead", u"HR\\Leave", nullptr, 6, 3, 0, {{"Review", 22, 3}}},
        // Per handler at a node: a step nobody handled gives a row without a name.
        {u"eastlead",
         u"HR\\Leave",
         u"Review",
         0,
         2,
         0,
         {{"carol", 40, 1}, {"bob", 35, 2}, {"", 6, 1}}},
        {u"eastlead", u"HR\\Leave", u"Start", 0, 1, 1, {{"alice", 5, 1}}},
        {u"carol", u"HR\\Expense", nullptr, 0, 1, 1, {{"Review", 60, 1}}},
        // The task filter: alice reads no Expense task, nobody a Secret one.
        {u"alice", u"HR\\Expense", nullptr, 0, 1, 1, {}},
        {u"alice", u"HR\\Expense", u"Review", 0, 1, 1, {}},
        {u"sa", u"HR\\Secret", nullptr, 0, 1, 1, {}},
        // A name without a backslash is a workflow of no category.
        {u"eastlead", u"Leave", nullptr, 0, 1, 1, {}},
    };
    for (const Case& c : cases) {
        CPerfItems items;
        if (c.node)
            items.OpenNode(0, db.Conn(), m_tasks, User(c.account), Flow(c.workflow), c.node,
                           c.months, c.order, c.ascending, clock);
        else
            items.OpenFlow(0, db.Conn(), m_tasks, User(c.account), Flow(c.workflow), c.months,
                           c.order, c.ascending, clock);
        EXPECT_EQ(Rows(items), c.rows) << CString(c.account).ToUtf8() << " "
                                       << CString(c.workflow).ToUtf8() << " " << c.months;
    }
}

// A period that would begin before the earliest date the system stores (before the first date
// PostgreSQL's timestamps hold, too) counts every task, as the whole history does, on every
// backend and from either source.
TEST_P(PerfItemsTest, APeriodBeforeTheEarliestDateCountsTheWholeHistory) {
    using Open = std::function<void(CPerfItems&, int, PerfSource)>;
    const CUser eastlead = User(u"eastlead");
    const struct {
        const char* what;
        Open open;
    } lists[] = {
        {"root",
         [&](CPerfItems& items, int months, PerfSource source) {
             items.OpenRoot(0, db.Conn(), m_tasks, eastlead, months, 1, 1, clock, source);
         }},
        {"flow",
         [&](CPerfItems& items, int months, PerfSource source) {
             items.OpenFlow(0, db.Conn(), m_tasks, eastlead, Flow(u"HR\\Leave"), months, 1, 1,
                            clock, source);
         }},
        // eastlead reads Expense as the initiators' supervisor: the levels by initiator.
        {"flow by initiator",
         [&](CPerfItems& items, int months, PerfSource source) {
             items.OpenFlow(0, db.Conn(), m_tasks, eastlead, Flow(u"HR\\Expense"), months, 1, 1,
                            clock, source);
         }},
        {"node",
         [&](CPerfItems& items, int months, PerfSource source) {
             items.OpenNode(0, db.Conn(), m_tasks, eastlead, Flow(u"HR\\Leave"), u"Review", months,
                            1, 1, clock, source);
         }},
    };
    // The year -1 (before the year 100), 6309 BC (before 4713 BC), and the largest number.
    for (const int months : {24300, 100000, std::numeric_limits<int>::max()}) {
        for (const auto& list : lists) {
            for (const PerfSource source : {PerfSource::kSummary, PerfSource::kHistory}) {
                CPerfItems whole, period;
                list.open(whole, 0, source);
                ASSERT_NO_THROW(list.open(period, months, source)) << list.what << " " << months;
                EXPECT_FALSE(whole.GetSize() == 0) << list.what;
                EXPECT_EQ(Rows(period), Rows(whole)) << list.what << " " << months;
            }
        }
    }
}

// Tasks over several months written through the runtime's own writes (steps added, processed and
// changed, tasks finished, reopened, disabled and deleted): every statistics request, for every
// period, order and reader, answers from the summary what it answers from the history, and the
// summary kept write by write equals the one rebuilt from the history. Beside the fixture's
// supervisors, Expense admits the initiator's co-workers in teams and Mixed denies the initiator's
// managers: every kind of set the filter forms for an element relative to the initiator. The
// requests are many: a test per reader, each over the same writes.
class SummaryAgainstHistoryTest : public PerfItemsTest {
protected:
    void SetUp() override {
        PerfItemsTest::SetUp();
        if (IsSkipped()) return;
        WriteHistory();
    }
    void WriteHistory();
    // Every statistics request of `account` at every period and order; the rows compared.
    int CompareEveryRequest(const char16_t* account);
    // The reader's requests give rows to compare, some tasks were read from the history, and the
    // kept summary equals the rebuilt one.
    void ExpectTheSummaryAnswersAsTheHistory(const char16_t* account) {
        EXPECT_GT(CompareEveryRequest(account), 100);
        EXPECT_GT(PendingTasks(conn), 5) << "some tasks were read from the history";
        ExpectKeptSummaryEqualsRebuilt(conn, "the writes");
    }

    Connection& conn = db.Conn();
};

void SummaryAgainstHistoryTest::WriteHistory() {
    struct NewTask {
        const char16_t* workflow;
        const char16_t* initiator;
        COleDateTime created;
    } const added[] = {
        // Around the boundaries of the last 3 months (2024-03-15 12:00) and 1 month.
        {u"Leave", u"alice", COleDateTime(2024, 3, 15, 10, 0, 0)},
        {u"Leave", u"bob", COleDateTime(2024, 3, 15, 13, 0, 0)},
        {u"Expense", u"alice", COleDateTime(2024, 3, 31, 23, 0, 0)},
        {u"Expense", u"carol", COleDateTime(2024, 4, 1, 0, 0, 0)},
        {u"Mixed", u"alice", COleDateTime(2024, 5, 15, 11, 0, 0)},
        {u"Mixed", u"carol", COleDateTime(2024, 5, 16, 9, 0, 0)},
        {u"Leave", u"carol", COleDateTime(2024, 6, 1, 9, 0, 0)},
        {u"Leave", u"alice", COleDateTime(2023, 12, 20, 9, 0, 0)},
        {u"Expense", u"bob", COleDateTime(2024, 1, 10, 9, 0, 0)},
        {u"Leave", u"bob", COleDateTime(2024, 2, 29, 9, 0, 0)},
        // Later days of the first months of 3 months and 1 month (read per day for a workflow
        // everyone reads), and later hours of their first days (read per hour).
        {u"Leave", u"carol", COleDateTime(2024, 3, 20, 9, 0, 0)},
        {u"Leave", u"alice", COleDateTime(2024, 5, 15, 18, 0, 0)},
        // Within the first hour of the last 3 months, at its start, and at the next hours (also
        // those of the periods that start at 12:40:30 and at 23:20).
        {u"Leave", u"carol", COleDateTime(2024, 3, 15, 12, 20, 0)},
        {u"Leave", u"alice", COleDateTime(2024, 3, 15, 12, 0, 0)},
        {u"Leave", u"bob", COleDateTime(2024, 3, 15, 12, 40, 30)},
        {u"Leave", u"alice", COleDateTime(2024, 3, 15, 14, 0, 0)},
        {u"Leave", u"carol", COleDateTime(2024, 3, 15, 23, 40, 0)},
        // Less than half a second before midnight, before the 1st of a month, and before an
        // hour: the summary counts them in the next day, month and hour, as their times rounded
        // to the second.
        {u"Leave", u"bob", COleDateTime(2024, 3, 15, 23, 59, 59) + COleDateTimeSpan(0.7 / 86400.0)},
        {u"Expense", u"alice",
         COleDateTime(2024, 5, 31, 23, 59, 59) + COleDateTimeSpan(0.7 / 86400.0)},
        {u"Leave", u"carol",
         COleDateTime(2024, 3, 15, 12, 59, 59) + COleDateTimeSpan(0.7 / 86400.0)},
    };
    const char16_t* const handlers[] = {u"bob", u"carol", u"alice", nullptr};
    const char16_t* const actions[] = {u"Approve", u"SYS_ACTION_x", u"Reject", nullptr};
    std::vector<LONG> ids;
    for (size_t i = 0; i < std::size(added); ++i) {
        const NewTask& t = added[i];
        const LONG id = 100 + static_cast<LONG>(i);
        db.Exec(FormatString(CString(u"INSERT INTO SYS_INST_TASKS (TASK_ID,TASK_WfCat,TASK_WfName,"
                                     u"TASK_Initiator,TASK_CreateTime) VALUES (%d,N'HR',N'%s',"
                                     u"N'%s',%s)"),
                             id, CString(t.workflow), CString(t.initiator),
                             FormatSqlDate(t.created, FALSE)));
        ids.push_back(id);
        // Steps received an hour apart, processed i*7+k minutes later; the last of each task
        // is processed only after the task has finished.
        for (int k = 0; k < 4; ++k) {
            CProc step;
            step.PRC_TaskID = id;
            step.PRC_NodeName = k % 2 ? u"Approve" : u"Review";
            step.PRC_Type = k == 3 ? 1 : 2;
            if (handlers[(i + k) % 4]) step.PRC_ProcUser = handlers[(i + k) % 4];
            step.PRC_RecvTime = t.created + COleDateTimeSpan(0, k, 0, 0);
            step.Insert(conn, FALSE);
            if (k == 3) continue;
            step.PRC_Finished = 1;
            step.PRC_ProcTime = step.PRC_RecvTime + COleDateTimeSpan(0, 0, int(i) * 7 + k, 0);
            // Due ten minutes after receipt: the later tasks' steps are late.
            if (k < 2) step.PRC_ExpireProcFrom = step.PRC_RecvTime + COleDateTimeSpan(0, 0, 10, 0);
            if (actions[(i + k) % 4]) step.PRC_SelActName = actions[(i + k) % 4];
            step.Update(conn);
        }
        CTask task;
        task.Open(conn, id);
        ManualClock finished(t.created + COleDateTimeSpan(0, int(i) + 1, 5 * int(i), 0));
        task.Finish(finished);
        task.Update(conn);
        // The first half is folded into the summary at once (its last step then moves it
        // there); the others stay pending, read from the history beside the summary.
        if (i < std::size(added) / 2) statistics::FoldPending(conn);
        CProcs open;
        task.GetCurProcs(conn, open);
        for (CProc& step : open) {
            step.PRC_Finished = 1;
            step.PRC_ProcTime = finished.Now();
            step.PRC_SelActName = u"Close";
            step.Update(conn);
        }
    }
    // Reopened, disabled, deleted, a handler changed after the finish, a disabled one enabled.
    CTask reopened;
    reopened.Open(conn, ids[4]);
    reopened.TASK_Finished = 0;
    reopened.Update(conn);
    CTask disabled;
    disabled.Open(conn, ids[5]);
    disabled.TASK_Enable = 0;
    disabled.Update(conn);
    CTask deleted;
    deleted.Open(conn, ids[6]);
    deleted.Delete(conn);
    CProcs steps;
    CTask changed;
    changed.Open(conn, ids[1]);
    changed.GetProcs(conn, steps);
    steps[0].PRC_ProcUser = u"eastlead";
    steps[0].Update(conn);
    CTask enabled;
    enabled.Open(conn, 12);
    enabled.TASK_Enable = 1;
    enabled.Update(conn);

    db.Exec(
        u"INSERT INTO SYS_BPS_USERELEMENTS (UE_Cat,UE_CatSPM1,UE_CatSPM2,UE_UserType,UE_SPM1,"
        u"UE_RelType,UE_RelSPM1,UE_Flag,UE_Ord) VALUES "
        u"(N'Permision',N'HR',N'Expense',1,N'',3,N'Team',2,5),"
        u"(N'Permision',N'HR',N'Mixed',1,N'',2,N'Manager',131072,5)");
    MarkAllCachesForReload();
}

int SummaryAgainstHistoryTest::CompareEveryRequest(const char16_t* account) {
    const char16_t* const flows[] = {u"HR\\Leave", u"HR\\Expense", u"HR\\Mixed", u"HR\\Secret"};
    const char16_t* const nodes[] = {u"Review", u"Approve", u"Start"};
    int compared = 0;
    // Every period and order at the fixture's noon; the last 1 and 3 months also at periods whose
    // first hour is partial, and whose first whole hour is on the next day.
    struct Now {
        COleDateTime now;
        std::vector<int> months;
        int orders;
    } const nows[] = {{clock.Now(), {0, 1, 3, 4, 7, 12}, 3},
                      {COleDateTime(2024, 6, 15, 12, 40, 30), {1, 3}, 1},
                      {COleDateTime(2024, 6, 15, 23, 20, 0), {1, 3}, 1},
                      {COleDateTime(2024, 6, 15, 23, 59, 59), {1, 3}, 1}};
    for (const Now& at : nows) {
        const ManualClock atNow(at.now);
        {
            const CUser user = User(account);
            for (int months : at.months) {
                for (int order = 1; order <= at.orders; ++order) {
                    for (int ascending = 0; ascending <= 1; ++ascending) {
                        const std::string where =
                            CString(account).ToUtf8() + " at " + at.now.FormatIso().ToUtf8() +
                            " months " + std::to_string(months) + " order " +
                            std::to_string(order) + "/" + std::to_string(ascending);
                        compared += ExpectSummaryAnswersAsHistory(
                            [&](CPerfItems& items, PerfSource source) {
                                items.OpenRoot(0, conn, m_tasks, user, months, order, ascending,
                                               atNow, source);
                            },
                            "root " + where);
                        for (const char16_t* flow : flows) {
                            const std::string named = CString(flow).ToUtf8() + " ";
                            compared += ExpectSummaryAnswersAsHistory(
                                [&](CPerfItems& items, PerfSource source) {
                                    items.OpenFlow(0, conn, m_tasks, user, Flow(flow), months,
                                                   order, ascending, atNow, source);
                                },
                                named + where);
                            for (const char16_t* node : nodes) {
                                compared += ExpectSummaryAnswersAsHistory(
                                    [&](CPerfItems& items, PerfSource source) {
                                        items.OpenNode(0, conn, m_tasks, user, Flow(flow), node,
                                                       months, order, ascending, atNow, source);
                                    },
                                    named + CString(node).ToUtf8() + " " + where);
                            }
                        }
                    }
                }
            }
        }
    }
    return compared;
}

// eastlead reads Leave and, as the initiators' supervisor, Expense.
TEST_P(SummaryAgainstHistoryTest, TheSummaryAnswersWhatTheHistoryDoesForASupervisor) {
    ExpectTheSummaryAnswersAsTheHistory(u"eastlead");
}

// alice reads no Expense task, but her Mixed one.
TEST_P(SummaryAgainstHistoryTest, TheSummaryAnswersWhatTheHistoryDoesForAnInitiator) {
    ExpectTheSummaryAnswersAsTheHistory(u"alice");
}

// bob starts tasks and handles steps of the others'.
TEST_P(SummaryAgainstHistoryTest, TheSummaryAnswersWhatTheHistoryDoesForAHandler) {
    ExpectTheSummaryAnswersAsTheHistory(u"bob");
}

INSTANTIATE_TEST_SUITE_P(Backends, SummaryAgainstHistoryTest,
                         ::testing::Values(DbBackend::SQLite, DbBackend::PostgreSQL),
                         tessaron::testing::BackendTestName);

// The longest time and the overdue count of a bucket follow a finish, a reopen, a step changed
// after the finish and a delete: the longest goes back to the next longest when its task leaves,
// and the kept summary equals the rebuilt one after every write.
TEST_P(PerfItemsTest, LongestTimeAndOverdueCountFollowEveryWrite) {
    Connection& conn = db.Conn();
    const COleDateTime created(2024, 2, 10, 9, 0, 0);
    // Two Leave tasks of February 2024 with one Review step each: task 200's took 30 minutes
    // and was due after 10 (late), task 201's took 50 and was due after 60.
    const auto finish = [&](LONG id, bool finished) {
        CTask task;
        task.Open(conn, id);
        if (finished)
            task.Finish(ManualClock(created + COleDateTimeSpan(0, 2, 0, 0)));
        else
            task.TASK_Finished = 0;
        task.Update(conn);
    };
    // count, longest (-1 for none), overdue of the node's bucket; overdue tasks of the month
    using Bucket = std::tuple<LONG, LONG, LONG, LONG>;
    const auto bucket = [&] {
        Bucket b{0, -1, 0, 0};
        QueryRows(conn,
                  CString(u"SELECT STAT_Count, STAT_Longest, STAT_Overdue FROM "
                          u"SYS_INST_STATS_NODES WHERE STAT_WfName=N'Leave' AND "
                          u"STAT_Month=202402 AND STAT_Kind=1 AND STAT_Node=N'Review'"),
                  [&](const Recordset& rs) {
                      std::get<0>(b) = IntOf(rs.GetValue(0L));
                      std::get<1>(b) = IntOf(rs.GetValue(1L), -1);
                      std::get<2>(b) = IntOf(rs.GetValue(2L));
                  });
        QueryRows(conn,
                  CString(u"SELECT STAT_Overdue FROM SYS_INST_STATS_NODES WHERE "
                          u"STAT_WfName=N'Leave' AND STAT_Month=202402 AND STAT_Kind=0"),
                  [&](const Recordset& rs) { std::get<3>(b) = IntOf(rs.GetValue(0L)); });
        return b;
    };
    struct Write {
        const char* what;
        std::function<void()> write;
        Bucket expected;
    } const writes[] = {
        {"both finished",
         [&] {
             AddProcessedLeave(db, 200, created, 30, 10);
             AddProcessedLeave(db, 201, created, 50, 60);
             finish(200, true);
             finish(201, true);
         },
         {2, 50, 1, 1}},
        {"the longest reopened", [&] { finish(201, false); }, {1, 30, 1, 1}},
        {"finished again", [&] { finish(201, true); }, {2, 50, 1, 1}},
        {"its step shortened after the finish",
         [&] {
             CProcs steps;
             CTask task;
             task.Open(conn, 201);
             task.GetProcs(conn, steps);
             steps[0].PRC_ProcTime = created + COleDateTimeSpan(0, 0, 5, 0);
             steps[0].Update(conn);
         },
         {2, 30, 1, 1}},
        {"the late one deleted",
         [&] {
             CTask task;
             task.Open(conn, 200);
             task.Delete(conn);
         },
         {1, 5, 0, 0}},
        {"the last one deleted",
         [&] {
             CTask task;
             task.Open(conn, 201);
             task.Delete(conn);
         },
         {0, -1, 0, 0}},
    };
    for (const Write& w : writes) {
        w.write();
        statistics::FoldPending(conn);
        EXPECT_EQ(bucket(), w.expected) << w.what;
        ExpectKeptSummaryEqualsRebuilt(conn, w.what);
    }
}

// A reader whom the workflow allows every user's tasks (here through the role Auditors) reads no
// task whose initiator is no user now, or only one marked deleted: the summary without initiators
// less what the initiators who went hold answers as the history does, as users go and come back.
TEST_P(PerfItemsTest, AReaderOfEveryUsersTasksReadsNoneOfInitiatorsWhoWent) {
    Connection& conn = db.Conn();
    const CUser carol = User(u"carol");
    const auto compare = [&](const std::string& what) {
        int rows = 0;
        for (const int months : {0, 3}) {
            rows += ExpectSummaryAnswersAsHistory(
                [&](CPerfItems& items, PerfSource source) {
                    items.OpenRoot(0, conn, m_tasks, carol, months, 3, 0, clock, source);
                },
                what);
            rows += ExpectSummaryAnswersAsHistory(
                [&](CPerfItems& items, PerfSource source) {
                    items.OpenFlow(0, conn, m_tasks, carol, Flow(u"HR\\Expense"), months, 3, 0,
                                   clock, source);
                },
                what);
            rows += ExpectSummaryAnswersAsHistory(
                [&](CPerfItems& items, PerfSource source) {
                    items.OpenNode(0, conn, m_tasks, carol, Flow(u"HR\\Expense"), u"Review", months,
                                   3, 0, clock, source);
                },
                what);
        }
        return rows;
    };
    const auto expenseTasks = [&] {
        CPerfItems items;
        items.OpenRoot(0, conn, m_tasks, carol, 0, 1, 1, clock);
        for (const CPerfItem& i : items)
            if (i.Title == CString(u"HR\\Expense")) return i.Count;
        return LONG{0};
    };
    EXPECT_GT(compare("everyone there"), 0);
    const LONG before = expenseTasks();
    struct Change {
        const char16_t* sql;
        LONG fewer;  // Expense tasks no longer read
    } const changes[] = {
        {u"UPDATE SYS_BPS_USERS SET USER_Delete=1 WHERE USER_Account=N'alice'", 1},
        {u"DELETE FROM SYS_BPS_USERS WHERE USER_Account=N'bob'", 2},
        {u"UPDATE SYS_BPS_USERS SET USER_Delete=0 WHERE USER_Account=N'alice'", 1},
        {u"INSERT INTO SYS_BPS_USERS (USER_Account) VALUES (N'BOB')", 0},
    };
    for (const Change& c : changes) {
        db.Exec(c.sql);
        MarkAllCachesForReload();
        compare(CString(c.sql).ToUtf8());
        EXPECT_EQ(expenseTasks(), before - c.fewer) << CString(c.sql).ToUtf8();
    }
}

// The summary, with what waits to be folded into it, is what a recount of the history gives:
// checked in a transaction that is rolled back, so that what waits goes on waiting.
void ExpectSummaryIsARecount(Connection& conn, const std::string& after) {
    conn.BeginTrans();
    testing::ExpectKeptSummaryEqualsRebuilt(conn, after);
    conn.RollbackTrans();
}

// Mixed histories of a few Leave tasks of one month: after every change (a finish, a finish as
// routing's end writes it, a reopen, a disable or enable, a delete, a step changed after the
// finish, the pending tasks folded in) the
// summary with its pending tasks is what a recount of the history gives, and the statistics read
// from it are those read from the history alone.
TEST_P(PerfItemsTest, MixedHistoriesKeepTheSummaryARecountOfTheHistory) {
    Connection& conn = db.Conn();
    const COleDateTime created(2024, 2, 10, 9, 0, 0);
    enum Kind {
        kFinish,
        kEnd,  // routing's end: the stored task's state is known, whether it is pending is not
        kReopen,
        kDisable,
        kEnable,
        kDelete,
        kFold,
        kLonger,
        kShorter,
        kMany
    };
    struct Change {
        Kind kind;
        LONG task = 0;
    };
    struct History {
        const char* name;
        std::vector<Change> changes;
    } const histories[] = {
        {"finished, reopened, finished again", {{kFinish, 1}, {kReopen, 1}, {kFinish, 1}}},
        {"folded, then reopened and finished again",
         {{kFinish, 1}, {kFinish, 2}, {kFold}, {kReopen, 1}, {kFinish, 1}, {kFold}}},
        {"the longest reopened and deleted once folded",
         {{kFinish, 1}, {kFinish, 3}, {kFold}, {kReopen, 3}, {kFinish, 2}, {kDelete, 1}}},
        {"disabled and enabled while pending and once folded",
         {{kFinish, 1}, {kDisable, 1}, {kEnable, 1}, {kFold}, {kDisable, 1}, {kEnable, 1}}},
        {"deleted while pending", {{kFinish, 1}, {kFinish, 2}, {kDelete, 1}, {kFold}}},
        {"disabled, then finished", {{kDisable, 2}, {kFinish, 2}, {kFold}, {kEnable, 2}}},
        {"a step changed after the finish, pending and folded",
         {{kFinish, 1}, {kLonger, 1}, {kFold}, {kShorter, 1}, {kLonger, 1}, {kReopen, 1}}},
        {"many finishes fold themselves in, then one is reopened",
         {{kFinish, 2}, {kMany}, {kReopen, 2}, {kDelete, 101}}},
        {"ended, reopened while pending, ended again",
         {{kEnd, 1}, {kReopen, 1}, {kEnd, 1}, {kFold}, {kReopen, 1}, {kEnd, 1}}},
        {"disabled, then ended", {{kDisable, 2}, {kEnd, 2}, {kEnable, 2}, {kFold}}},
    };
    const auto open = [&](LONG id) {
        CTask task;
        task.Open(conn, id);
        return task;
    };
    const auto reviewOf = [&](LONG id) {
        CProcs steps;
        open(id).GetProcs(conn, steps);
        return steps[0];
    };
    for (const History& h : histories) {
        SCOPED_TRACE(h.name);
        db.Exec(u"DELETE FROM SYS_INST_TASKS");
        db.Exec(u"DELETE FROM SYS_INST_PRCS");
        RebuildTallies(conn);
        // Review steps of 30, 50 and 20 minutes; the first is late.
        AddProcessedLeave(db, 1, created, 30, 10);
        AddProcessedLeave(db, 2, created + COleDateTimeSpan(0, 1, 0, 0), 50, 60);
        AddProcessedLeave(db, 3, created + COleDateTimeSpan(1, 0, 0, 0), 20);
        const ManualClock finishing(created + COleDateTimeSpan(0, 3, 0, 0));
        for (size_t i = 0; i < h.changes.size(); ++i) {
            const Change& c = h.changes[i];
            CTask task = c.task != 0 ? open(c.task) : CTask();
            switch (c.kind) {
                case kFinish:
                    task.Finish(finishing);
                    task.Update(conn);
                    break;
                case kEnd: {
                    const bool counted = task.TASK_Finished != 0 && task.TASK_Enable != 0;
                    task.Finish(finishing);
                    task.Update(conn, counted);
                    break;
                }
                case kReopen:
                    task.TASK_Finished = 0;
                    task.Update(conn);
                    break;
                case kDisable:
                case kEnable:
                    task.TASK_Enable = c.kind == kEnable ? 1 : 0;
                    task.Update(conn);
                    break;
                case kDelete:
                    task.Delete(conn);
                    break;
                case kFold:
                    statistics::FoldPending(conn);
                    EXPECT_EQ(PendingTasks(conn), 0);
                    break;
                case kLonger:
                case kShorter: {
                    CProc review = reviewOf(c.task);
                    review.PRC_ProcTime = review.PRC_ProcTime +
                                          COleDateTimeSpan(0, 0, c.kind == kLonger ? 90 : -25, 0);
                    review.Update(conn);
                    break;
                }
                case kMany:
                    // More finished tasks than wait before a fold: the last one's write folds
                    // every one in.
                    for (LONG id = 100; id < 140; ++id) {
                        AddProcessedLeave(db, id, created + COleDateTimeSpan(0, 0, id, 0), id % 7);
                        CTask more = open(id);
                        more.Finish(finishing);
                        more.Update(conn);
                    }
                    EXPECT_LT(PendingTasks(conn), 32);
                    break;
            }
            const std::string after = "after change " + std::to_string(i + 1);
            ExpectSummaryIsARecount(conn, after);
            const CUser alice = User(u"alice");
            for (const int months : {0, 6}) {
                ExpectSummaryAnswersAsHistory(
                    [&](CPerfItems& items, PerfSource source) {
                        items.OpenFlow(0, conn, m_tasks, alice, Flow(u"HR\\Leave"), months, 3, 0,
                                       clock, source);
                    },
                    after);
                ExpectSummaryAnswersAsHistory(
                    [&](CPerfItems& items, PerfSource source) {
                        items.OpenRoot(0, conn, m_tasks, alice, months, 3, 0, clock, source);
                    },
                    after);
            }
        }
    }
}

// Two writers that finish the first tasks of one bucket at once and fold them into the summary:
// the second either waits for the first and adds to its row, or meets a lock conflict (the request
// parks) and, run again after the first has committed, adds to its row. Either way every bucket is
// one row that counts both tasks.
TEST_P(PerfItemsTest, TwoWritersMakingABucketAtOnceMakeOneRow) {
    const COleDateTime created(2024, 2, 10, 9, 0, 0);
    for (const bool waits : {false, true}) {
        SCOPED_TRACE(waits ? "waits" : "parks");
        Connection& first = db.Conn();
        db.Exec(u"DELETE FROM SYS_INST_TASKS");
        db.Exec(u"DELETE FROM SYS_INST_PRCS");
        RebuildTallies(first);
        // Tasks 300 and 301 of Leave in February 2024, each with a Review step bob processed.
        for (const LONG id : {300, 301}) AddProcessedLeave(db, id, created, 30);
        const auto finish = [&](Connection& conn, LONG id) {
            // SQLite: the writer that waits takes the write lock first, the one that parks meets
            // it at its first write.
            conn.BeginTrans(waits ? TransactionStart::kWrite : TransactionStart::kDeferred);
            CTask task;
            task.Open(conn, id);
            task.Finish(ManualClock(created + COleDateTimeSpan(0, 2, 0, 0)));
            task.Update(conn);
            statistics::FoldPending(conn);
            // The fold's rows reach the database now, uncommitted, where the other writer meets
            // them (PostgreSQL queues them for the next statement).
            conn.SendQueuedWrites();
        };
        Connection second;
        ConnectionOptions options;
        if (!waits) options.lockTimeout = std::chrono::milliseconds(0);
        second.SetOptions(options);
        second.Open(db.ConnectionString());

        finish(first, 300);
        if (waits) {
            std::thread other([&] {
                finish(second, 301);
                second.CommitTrans();
            });
            // PostgreSQL: commit once the other writer waits for this transaction's rows.
            if (GetParam() == DbBackend::PostgreSQL) {
                for (int i = 0; i < 100000 && db.Count(u"SELECT 1 FROM pg_locks WHERE NOT "
                                                       u"granted") == 0;
                     ++i)
                    std::this_thread::yield();
            }
            first.CommitTrans();
            other.join();
        } else {
            const std::uint64_t conflicts = second.LockConflictCount();
            // The write fails with a lock conflict, which the server turns into a park.
            EXPECT_ANY_THROW(finish(second, 301));
            EXPECT_EQ(second.LockConflictCount(), conflicts + 1);
            second.RollbackTrans();
            first.CommitTrans();
            finish(second, 301);
            second.CommitTrans();
        }
        for (const StatisticsLevel& level : kStatisticsLevels) {
            for (const int kind : {0, 1}) {
                if (kind == 0 && level.stepsOnly) continue;
                const CString where = FormatString(
                    CString(u" FROM %s WHERE STAT_WfName=N'Leave' AND %s AND STAT_Kind=%d"),
                    CString(level.table),
                    CString(level.allTime ? u"1=1"
                            : level.byDay ? u"STAT_Day=20240210"
                                          : u"STAT_Month=202402"),
                    kind);
                EXPECT_EQ(db.Count(u"SELECT 1" + where), 1) << CString(level.table).ToUtf8();
                EXPECT_EQ(db.Scalar(u"SELECT SUM(STAT_Count)" + where), u"2")
                    << CString(level.table).ToUtf8();
            }
        }
        ExpectKeptSummaryEqualsRebuilt(first, "both finished");
    }
}

INSTANTIATE_TEST_SUITE_P(Backends, PerfItemsTest,
                         ::testing::Values(DbBackend::SQLite, DbBackend::PostgreSQL),
                         tessaron::testing::BackendTestName);

}  // namespace
}  // namespace tessaron::server
