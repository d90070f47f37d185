#include "server/schema/Tallies.h"

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include "platform/db/testing/TestDatabases.h"
#include "server/schema/Schema.h"

namespace tessaron::server {
namespace {

using Counts = std::map<std::string, std::tuple<long, long, long>>;  // pending, recede, shared

class TalliesTest : public tessaron::testing::BackendDatabaseTest {
protected:
    void MakeTables() override { CreateDatabase(m_cn); }
    long Number(const CString& sql) {
        Recordset rs;
        rs.Open(sql, m_cn);
        if (rs.IsEOF()) return 0;
        const CComVariant v = rs.GetValue(0L);
        return v.vt == VT_I8 ? static_cast<long>(v.llVal) : v.lVal;
    }
    // The kept counts of every user with a row that is not all zero.
    Counts Kept() {
        Counts kept;
        Recordset rs;
        rs.Open(
            u"SELECT QUEUE_User, QUEUE_Pending, QUEUE_Recede, QUEUE_Shared FROM "
            u"SYS_INST_QUEUES",
            m_cn);
        for (; !rs.IsEOF(); rs.MoveNext()) {
            const std::tuple<long, long, long> c{rs.GetValue(1L).lVal, rs.GetValue(2L).lVal,
                                                 rs.GetValue(3L).lVal};
            // A user's row keeps the letter case of the account that made it.
            CString user = rs.GetValue(0L).bstrVal;
            user.MakeLower();
            if (c != std::tuple<long, long, long>{0, 0, 0}) kept[user.ToUtf8()] = c;
        }
        return kept;
    }
    // The same counted by the queries of the unpaged lists, for `users`.
    Counts Counted(std::initializer_list<const char*> users) {
        Counts counted;
        for (const char* u : users) {
            const CString who = CString::FromUtf8(u);
            const CString mine =
                u"SELECT COUNT(*) FROM SYS_INST_PRCS WHERE PRC_Finished=0 AND "
                u"PRC_ProcUser=N'" +
                who + u"' AND PRC_IsRecedeProc=";
            const std::tuple<long, long, long> c{
                Number(mine + u"0"), Number(mine + u"1"),
                Number(u"SELECT COUNT(*) FROM SYS_INST_PRCS WHERE PRC_Finished=0 AND "
                       u"PRC_IsShareProc=1 AND PRC_ProcUser IS NULL AND PRC_ID IN (SELECT "
                       u"SHARE_ProcID FROM SYS_INST_SHARE WHERE SHARE_User=N'" +
                       who + u"')")};
            if (c != std::tuple<long, long, long>{0, 0, 0}) counted[u] = c;
        }
        return counted;
    }
};

constexpr const char16_t* kStep =
    u"INSERT INTO SYS_INST_PRCS (PRC_TaskID, PRC_NodeName, PRC_ProcUser, PRC_IsRecedeProc, "
    u"PRC_IsShareProc, PRC_Finished) VALUES ";

TEST_P(TalliesTest, QueueCountsFollowEveryWriteOfStepsAndShares) {
    // Step ids follow the inserts: 1 bob, 2 bob sent back, 3 carol finished, 4 shared, 5 shared.
    const char16_t* const writes[] = {
        u"(1, N'n', N'bob', 0, 0, 0)",
        u"(1, N'n', N'bob', 1, 0, 0)",
        u"(1, N'n', N'carol', 0, 0, 1)",
        u"(2, N'n', NULL, 0, 1, 0)",
        u"(2, N'n', NULL, 0, 1, 0)",
        // Shared with bob twice in one statement and once more later, with carol in other case.
        u"INSERT INTO SYS_INST_SHARE (SHARE_TaskID, SHARE_ProcID, SHARE_User) SELECT 2, 4, N'bob' "
        u"UNION ALL SELECT 2, 4, N'bob' UNION ALL SELECT 2, 5, N'bob'",
        u"INSERT INTO SYS_INST_SHARE (SHARE_TaskID, SHARE_ProcID, SHARE_User) VALUES (2, 4, "
        u"N'bob')",
        u"INSERT INTO SYS_INST_SHARE (SHARE_TaskID, SHARE_ProcID, SHARE_User) VALUES (2, 5, "
        u"N'CAROL')",
        // A shared step taken by dave leaves the shared lists and joins dave's queue.
        u"UPDATE SYS_INST_PRCS SET PRC_ProcUser=N'dave' WHERE PRC_ID=4",
        // Sent back, handed on, finished, reopened.
        u"UPDATE SYS_INST_PRCS SET PRC_IsRecedeProc=1 WHERE PRC_ID=1",
        u"UPDATE SYS_INST_PRCS SET PRC_ProcUser=N'Carol' WHERE PRC_ID=2",
        u"UPDATE SYS_INST_PRCS SET PRC_Finished=1 WHERE PRC_ID=1",
        u"UPDATE SYS_INST_PRCS SET PRC_Finished=0 WHERE PRC_ID=3",
        u"UPDATE SYS_INST_PRCS SET PRC_NotifyCount=3",
        u"DELETE FROM SYS_INST_SHARE WHERE SHARE_ProcID=5 AND SHARE_User=N'bob'",
        u"DELETE FROM SYS_INST_PRCS WHERE PRC_TaskID=2",
        u"DELETE FROM SYS_INST_SHARE WHERE SHARE_TaskID=2",
        u"DELETE FROM SYS_INST_PRCS",
    };
    for (const char16_t* w : writes) {
        const CString write = w[0] == u'(' ? CString(kStep) + w : CString(w);
        m_cn.Execute(write);
        EXPECT_EQ(Kept(), Counted({"bob", "carol", "dave"})) << write.ToUtf8();
    }
}

TEST_P(TalliesTest, ARolledBackWriteLeavesTheCountsAsTheyWere) {
    m_cn.Execute(CString(kStep) + u"(1, N'n', N'bob', 0, 0, 0)");
    m_cn.BeginTrans();
    m_cn.Execute(CString(kStep) + u"(1, N'n', N'bob', 0, 0, 0)");
    m_cn.Execute(u"UPDATE SYS_INST_PRCS SET PRC_Finished=1 WHERE PRC_ID=1");
    m_cn.RollbackTrans();
    EXPECT_EQ(Kept(), (Counts{{"bob", {1, 0, 0}}}));
}

// A database made before the tallies existed: the upgrade adds the tables, the work-list index
// and the triggers, and counts what is already there.
TEST_P(TalliesTest, UpgradeBringsAnOlderDatabaseUpToDate) {
    m_cn.Execute(CString(kStep) + u"(1, N'n', N'bob', 0, 0, 0)");
    m_cn.Execute(CString(kStep) + u"(1, N'n', NULL, 0, 1, 0)");
    m_cn.Execute(
        u"INSERT INTO SYS_INST_SHARE (SHARE_TaskID, SHARE_ProcID, SHARE_User) VALUES (1, "
        u"2, N'carol')");
    m_cn.Execute(
        u"INSERT INTO SYS_INST_TASKS (TASK_WfCat, TASK_WfName, TASK_Initiator, "
        u"TASK_Finished, TASK_FinishTime) VALUES (N'c', N'w', N'bob', 1, GETDATE())");
    if (GetParam() == DbBackend::PostgreSQL) {
        m_cn.Execute(u"DROP TRIGGER TR_PRCS_Queue ON SYS_INST_PRCS");
        m_cn.Execute(u"DROP TRIGGER TR_SHARE_Queue ON SYS_INST_SHARE");
    } else {
        for (const char16_t* t :
             {u"TR_PRCS_QueueInsert", u"TR_PRCS_QueueUpdate", u"TR_PRCS_QueueDelete",
              u"TR_SHARE_QueueInsert", u"TR_SHARE_QueueDelete"})
            m_cn.Execute(CString(u"DROP TRIGGER ") + t);
    }
    m_cn.Execute(u"DROP TABLE SYS_INST_QUEUES");
    // The queue index of the version before, finished steps included.
    m_cn.Execute(u"DROP INDEX IX_PRCS_OpenQueue");
    m_cn.Execute(u"DROP INDEX IX_PRCS_ByHandler");
    m_cn.Execute(
        u"CREATE INDEX IX_PRCS_HandlerTask ON SYS_INST_PRCS (PRC_ProcUser, PRC_TaskID, "
        u"PRC_Finished)");
    m_cn.Execute(u"DROP INDEX IX_WFS_Created");
    // The task indexes of the version before, open tasks included.
    m_cn.Execute(u"DROP INDEX IX_TASKS_FinishedByCreation");
    m_cn.Execute(u"DROP INDEX IX_TASKS_FinishedByInitiator");
    m_cn.Execute(
        u"CREATE INDEX IX_TASKS_Finished ON SYS_INST_TASKS (TASK_Finished, TASK_CreateTime)");
    m_cn.Execute(
        u"CREATE INDEX IX_PRCS_Handler ON SYS_INST_PRCS (PRC_ProcUser, PRC_Finished, PRC_TaskID)");
    m_cn.Execute(
        u"CREATE INDEX IX_PRCS_Queue ON SYS_INST_PRCS (PRC_ProcUser, PRC_Finished, "
        u"PRC_IsRecedeProc, PRC_RecvTime, PRC_ID)");
    // The summary of the version before: one level, without longest time and overdue count.
    for (const char16_t* table :
         {u"SYS_INST_STATS", u"SYS_INST_STATS_HANDLERS", u"SYS_INST_STATS_NODES",
          u"SYS_INST_STATS_DAYS", u"SYS_INST_STATS_HOURS", u"SYS_INST_STATS_HANDLER_DAYS",
          u"SYS_INST_STATS_HANDLER_HOURS", u"SYS_INST_STATS_INITIATORS", u"SYS_INST_STATS_PENDING",
          u"SYS_INST_GONE_INITIATORS"})
        m_cn.Execute(CString(u"DROP TABLE ") + table);
    m_cn.Execute(
        u"CREATE TABLE SYS_INST_STATS (STAT_WfCat nvarchar(100) NOT NULL, STAT_WfName "
        u"nvarchar(100) NOT NULL, STAT_Initiator nvarchar(100) NULL, STAT_Month int NOT NULL, "
        u"STAT_Kind int NOT NULL, STAT_Node nvarchar(100) NOT NULL, STAT_Handler nvarchar(100) "
        u"NULL, STAT_Count int NOT NULL DEFAULT (0), STAT_Timed int NOT NULL DEFAULT (0), "
        u"STAT_Minutes bigint NOT NULL DEFAULT (0))");
    EXPECT_EQ(MissingTables(m_cn),
              (std::vector<std::string>{"SYS_INST_QUEUES", "SYS_INST_STATS_HANDLERS",
                                        "SYS_INST_STATS_NODES", "SYS_INST_STATS_DAYS",
                                        "SYS_INST_STATS_HOURS", "SYS_INST_STATS_HANDLER_DAYS",
                                        "SYS_INST_STATS_HANDLER_HOURS", "SYS_INST_STATS_INITIATORS",
                                        "SYS_INST_STATS_PENDING", "SYS_INST_GONE_INITIATORS"}));

    UpgradeDatabase(m_cn);
    EXPECT_TRUE(MissingTables(m_cn).empty());
    EXPECT_EQ(Kept(), (Counts{{"bob", {1, 0, 0}}, {"carol", {0, 0, 1}}}));
    for (const char16_t* table :
         {u"SYS_INST_STATS", u"SYS_INST_STATS_HANDLERS", u"SYS_INST_STATS_NODES",
          u"SYS_INST_STATS_DAYS", u"SYS_INST_STATS_HOURS"})
        EXPECT_EQ(Number(CString(u"SELECT SUM(STAT_Count) + SUM(STAT_Overdue) FROM ") + table +
                         u" WHERE STAT_Kind=0 AND STAT_Longest IS NOT NULL"),
                  1)
            << CString(table).ToUtf8();
    // The level over the whole history keeps no longest time.
    EXPECT_EQ(Number(u"SELECT SUM(STAT_Count) + SUM(STAT_Overdue) FROM SYS_INST_STATS_INITIATORS "
                     u"WHERE STAT_Kind=0 AND STAT_Longest IS NULL"),
              1);
    // The triggers are back, and the indexes: a second upgrade changes nothing.
    m_cn.Execute(u"UPDATE SYS_INST_PRCS SET PRC_Finished=1 WHERE PRC_ID=1");
    EXPECT_EQ(Kept(), (Counts{{"carol", {0, 0, 1}}}));
    // The work-list index of open steps and the handler's index by task in place of the old
    // ones, the unique key of the summary that keeps one row per bucket, and the workflows' index
    // by creation.
    for (const auto& [index, count] :
         {std::pair{"ix_prcs_openqueue", 1}, std::pair{"ix_prcs_queue", 0},
          std::pair{"ix_prcs_byhandler", 1}, std::pair{"ix_prcs_handlertask", 0},
          std::pair{"ix_prcs_handler", 0}, std::pair{"ux_stats_key", 1},
          std::pair{"ix_wfs_created", 1}, std::pair{"ix_tasks_initiator", 1},
          std::pair{"ix_tasks_finished", 0}, std::pair{"ix_tasks_finishedbycreation", 1},
          std::pair{"ix_tasks_finishedbyinitiator", 1}}) {
        const CString name = CString::FromUtf8(index);
        EXPECT_EQ(Number(GetParam() == DbBackend::PostgreSQL
                             ? u"SELECT COUNT(*) FROM pg_indexes WHERE indexname='" + name + u"'"
                             : u"SELECT COUNT(*) FROM sqlite_master WHERE type='index' AND "
                               u"lower(name)='" +
                                   name + u"'"),
                  count)
            << index;
    }
    UpgradeDatabase(m_cn);
    EXPECT_EQ(Kept(), (Counts{{"carol", {0, 0, 1}}}));
}

// The initiators that no user not marked deleted holds follow every write of the tasks and the
// users that changes them (accounts compare without regard to case): after each, they are those a
// recount gives.
TEST_P(TalliesTest, GoneInitiatorsFollowTheTasksAndTheUsers) {
    const auto gone = [&] {
        std::vector<std::string> accounts;
        Recordset rs;
        rs.Open(u"SELECT lower(GONE_Account) FROM SYS_INST_GONE_INITIATORS ORDER BY 1", m_cn);
        for (; !rs.IsEOF(); rs.MoveNext())
            accounts.push_back(CString(rs.GetValue(0L).bstrVal).ToUtf8());
        return accounts;
    };
    m_cn.Execute(
        u"INSERT INTO SYS_BPS_USERS (USER_Account,USER_Delete) VALUES (N'ann',0),(N'ben',0),"
        u"(N'cid',1)");
    struct Write {
        const char16_t* sql;
        std::vector<std::string> gone;
    } const writes[] = {
        {u"INSERT INTO SYS_INST_TASKS (TASK_WfCat,TASK_WfName,TASK_Initiator) VALUES "
         u"(N'W',N'F',N'ann'),(N'W',N'F',N'BEN'),(N'W',N'F',N'cid'),(N'W',N'F',N'dan'),"
         u"(N'W',N'F',NULL)",
         {"cid", "dan"}},
        {u"DELETE FROM SYS_BPS_USERS WHERE USER_Account=N'ann'", {"ann", "cid", "dan"}},
        {u"INSERT INTO SYS_BPS_USERS (USER_Account) VALUES (N'DAN')", {"ann", "cid"}},
        {u"UPDATE SYS_BPS_USERS SET USER_Delete=0 WHERE USER_Account=N'cid'", {"ann"}},
        {u"UPDATE SYS_BPS_USERS SET USER_Delete=1 WHERE USER_Account=N'ben'", {"ann", "ben"}},
        {u"UPDATE SYS_BPS_USERS SET USER_Account=N'dora' WHERE USER_Account=N'dan'",
         {"ann", "ben", "dan"}},
        {u"UPDATE SYS_INST_TASKS SET TASK_Initiator=N'eve' WHERE TASK_Initiator=N'cid'",
         {"ann", "ben", "dan", "eve"}},
        {u"INSERT INTO SYS_BPS_USERS (USER_Account) VALUES (N'Ann')", {"ben", "dan", "eve"}},
        {u"UPDATE SYS_BPS_USERS SET USER_Account=N'DAN' WHERE USER_Account=N'dora'",
         {"ben", "eve"}},
    };
    for (const Write& w : writes) {
        SCOPED_TRACE(CString(w.sql).ToUtf8());
        m_cn.Execute(CString(w.sql));
        EXPECT_EQ(gone(), w.gone);
        m_cn.BeginTrans();
        RebuildTallies(m_cn);
        EXPECT_EQ(gone(), w.gone) << "counted again";
        m_cn.RollbackTrans();
    }
}

INSTANTIATE_TEST_SUITE_P(Backends, TalliesTest,
                         ::testing::Values(DbBackend::SQLite, DbBackend::PostgreSQL),
                         tessaron::testing::BackendTestName);

}  // namespace
}  // namespace tessaron::server
