/*
 * Tests for the task, step, link, performance item and attachment records. The first test runs
 * SetFinish against a fixed clock, so the recorded time can be compared exactly. The others set
 * fields directly and check what the query methods derive from them, together with the defaults of
 * fresh records.
 */
#include "foundation/records/InstanceRecords.h"

#include <gtest/gtest.h>

namespace {

TEST(CBTask, SetFinishRecordsTheDecisionAndTheTime) {
    // The clock stands still at 45000.25, a day count whose fraction .25 means 06:00, so the
    // finish time can be compared without tolerance.
    const tessaron::ManualClock clock(COleDateTime(45000.25));
    struct Case {
        void (*prepare)(CBTask&);
        int value;
        LONG decision;
    } const cases[] = {
        {[](CBTask&) {}, 1, 1},
        {[](CBTask& t) { t.SetReject(); }, 1, 2},
        {[](CBTask&) {}, 0, 0},
        {[](CBTask&) {}, 2, 0},
    };
    // Finishing with 1 gives decision 1, or 2 when SetReject came first. The values 0 and 2 leave
    // the decision at 0, yet the value and the time are still recorded.
    for (const Case& c : cases) {
        CBTask task;
        c.prepare(task);
        task.SetFinish(c.value, clock);
        EXPECT_EQ(task.TASK_ApproveReject, c.decision);
        EXPECT_EQ(task.IsFinished(), c.value);
        EXPECT_EQ(task.TASK_FinishTime.m_dt, 45000.25);
    }
}

TEST(CBTask, StatusBitsAndName) {
    CBTask task;
    EXPECT_FALSE(task.IsValid());
    // 3 sets the two lowest bits, and both queries must answer 1 rather than the value of their
    // bit.
    task.TASK_Status = 3;
    EXPECT_EQ(task.IsSuspend(), 1);
    EXPECT_EQ(task.IsStop(), 1);
    // The workflow name serves as the task name until TASK_Name is filled.
    task.TASK_WfName = u"Order";
    EXPECT_EQ(task.GetTaskName(), CString(u"Order"));
    task.TASK_Name = u"Mine";
    EXPECT_EQ(task.GetTaskName(), CString(u"Mine"));
}

TEST(CBProc, SystemActionsTypesAndDefaults) {
    struct Case {
        const char16_t* action;
        BOOL sys, pickup, giveBack, recede;
    } const cases[] = {
        {u"SYS_ACTION_STOP", TRUE, FALSE, FALSE, FALSE},
        {u"sys_action", FALSE, FALSE, FALSE, FALSE},
        {u"Sys_Action_Pickup", TRUE, TRUE, FALSE, FALSE},
        {u"sys_action_giveback", TRUE, FALSE, TRUE, FALSE},
        {u"sys_action_recedeback", TRUE, FALSE, FALSE, TRUE},
        {u"Approve", FALSE, FALSE, FALSE, FALSE},
    };
    // The action names match in any case, but a bare "sys_action" with nothing after it is not a
    // system action.
    for (const Case& c : cases) {
        CBProc proc;
        proc.PRC_SelActName = c.action;
        EXPECT_EQ(proc.IsSelSysAction(), c.sys) << CString(c.action).ToUtf8();
        EXPECT_EQ(proc.IsSelPickup(), c.pickup);
        EXPECT_EQ(proc.IsSelGiveBack(), c.giveBack);
        EXPECT_EQ(proc.IsSelRecedeBack(), c.recede);
    }
    CBProc proc;
    EXPECT_EQ(proc.PRC_Type, -1);
    EXPECT_EQ(proc.PRC_NotifyEvery, 4.0);
    EXPECT_EQ(proc.PRC_RecvTime.m_dt + proc.PRC_ExpireProcFrom.m_dt, 0.0);
    EXPECT_FALSE(proc.IsGot());
    proc.PRC_Type = 8;
    EXPECT_FALSE(proc.IsHumanStep());
    proc.PRC_Type = 9;
    EXPECT_TRUE(proc.IsHumanStep() && proc.IsTypeHQ());
    proc.PRC_ID = 12;
    EXPECT_TRUE(proc == 12u);

    const CBProcLink link;
    // One sum covers three defaults: three ids of -1 give -3.
    EXPECT_EQ(link.PL_LinkID + link.PL_ProcIDFrom + link.PL_ProcIDTo, -3);
    EXPECT_EQ(link.PL_TaskID, 0);
    CBPerfItem perf;
    // A title alone, even one with a backslash in it, does not make the item valid.
    perf.Title = u"Sales\\Order";
    EXPECT_FALSE(perf.IsValid());
    EXPECT_TRUE(CBAttachment(CString(u"a.txt")).IsValid());
}

}  // namespace
