/*
 * Runs the schema against real SQLite and PostgreSQL databases through the platform's own
 * Connection and Recordset. The fixture fills its database with CreateDatabase, and the tests then
 * look at the result from outside: the catalogue, the seeded rows, and how keys and defaults
 * behave. The SQL keeps SQL Server's dialect (GETDATE, DATEDIFF, @@IDENTITY), so a test passes
 * only if that dialect works on both backends. The last two tests cover a database that is not
 * fresh: one already holding the tables, and one lacking some or all of them.
 */
#include "server/schema/Schema.h"

#include <gtest/gtest.h>

#include "platform/db/testing/TestDatabases.h"

namespace tessaron::server {

namespace {

class SchemaTest : public tessaron::testing::BackendDatabaseTest {
protected:
    void MakeTables() override {
        CreateDatabase(m_cn, u"$argon2id$v=19$m=19456,t=2,p=1$c2FsdA$aGFzaA");
    }
    // Reads the first column of the first row as an integer, so `sql` has to be a query that
    // yields a number, such as SELECT COUNT(*).
    long Count(const CString& sql) {
        Recordset rs;
        rs.Open(sql, m_cn);
        return rs.GetValue(0L).lVal;
    }
};

TEST_P(SchemaTest, CreatesEveryTableWithSaAndSettings) {
    // These are 18 of the schema's 29 tables; MissingTablesAreNamed covers the full set.
    const char16_t* kTables[] = {
        u"SYS_BPS_USERS",    u"SYS_BPS_GROUPS",       u"SYS_BPS_GPLDLNK",     u"SYS_BPS_GPMEMLNK",
        u"SYS_BPS_ROLES",    u"SYS_BPS_USERELEMENTS", u"SYS_BPS_SYSSETTINGS", u"SYS_BPS_WFCATS",
        u"SYS_BPS_WFS",      u"SYS_BPS_NODES",        u"SYS_BPS_ACTIONS",     u"SYS_BPS_LINKS",
        u"SYS_BPS_SCHEMAS",  u"SYS_BPS_FORMPUBLISH",  u"SYS_INST_TASKS",      u"SYS_INST_PRCS",
        u"SYS_INST_PRCLNKS", u"SYS_INST_SHARE"};
    for (const char16_t* t : kTables)
        EXPECT_EQ(
            Count(CString(u"SELECT COUNT(*) FROM information_schema.tables where TABLE_NAME=N'") +
                  t + u"'"),
            1)
            << CString(t).ToUtf8();
    // The column counts are exact: a column added to or dropped from either table changes the
    // number here too.
    EXPECT_EQ(
        Count(u"SELECT COUNT(*) FROM information_schema.columns where TABLE_NAME=N'SYS_BPS_NODES'"),
        32);
    EXPECT_EQ(
        Count(u"SELECT COUNT(*) FROM information_schema.columns where TABLE_NAME=N'SYS_BPS_USERS'"),
        20);

    Recordset sa;
    sa.Open(u"SELECT * FROM SYS_BPS_USERS ORDER BY USER_Account", m_cn);
    EXPECT_EQ(sa.GetValue(u"USER_Account").bstrVal, CString(u"sa"));
    EXPECT_EQ(sa.GetValue(u"USER_DataAccess").lVal, -1);
    // The variant's type matters as well as its value: SQLite has no boolean type of its own, yet
    // the column must read as VT_BOOL on both backends.
    EXPECT_EQ(sa.GetValue(u"USER_IsOut").vt, VT_BOOL);
    EXPECT_EQ(sa.GetValue(u"USER_JoinDate").vt, VT_NULL);
    EXPECT_TRUE(sa.GetValue(u"USER_PWD").bstrVal.Find(u"$argon2id$") == 0);

    Recordset s;
    s.Open(u"SELECT SETTING_VALUE FROM SYS_BPS_SYSSETTINGS WHERE SETTING_CODE=10301", m_cn);
    EXPECT_EQ(s.GetValue(0L).bstrVal, CString(u"%Y年%m月%d日 %H:%M"));
    EXPECT_EQ(Count(u"SELECT COUNT(*) FROM SYS_BPS_SYSSETTINGS WHERE SETTING_CODE IN (1,2,3,4,5)"),
              5);
}

TEST_P(SchemaTest, KeysFoldCaseAndTheDatabaseFillsWhatItOwns) {
    EXPECT_THROW(m_cn.Execute(u"INSERT INTO SYS_BPS_USERS (USER_Account) VALUES (N'SA')"), DbError);
    m_cn.Execute(u"INSERT INTO SYS_BPS_ROLES (ROLE_NAME) VALUES (N'Clerks')");
    // A row may change the case of its own name, since it collides with no other row; a second row
    // that differs only in case must fail, and with the unique-violation code rather than just any
    // DbError.
    try {
        m_cn.Execute(
            u"UPDATE SYS_BPS_ROLES SET ROLE_NAME=N'CLERKS' WHERE ROLE_NAME=N'clerks'");  // same
                                                                                         // row:
                                                                                         // allowed
        m_cn.Execute(u"INSERT INTO SYS_BPS_ROLES (ROLE_NAME) VALUES (N'clerks')");
        FAIL();
    } catch (const DbError& e) {
        EXPECT_EQ(e.Code(), kDbUniqueViolation);
    }
    // "b" goes in before "a", so finding "b" first shows that WFCAT_Order follows insertion and
    // not the name.
    m_cn.Execute(u"INSERT INTO SYS_BPS_WFCATS (WFCAT_Name) VALUES (N'b')");
    m_cn.Execute(u"INSERT INTO SYS_BPS_WFCATS (WFCAT_Name) VALUES (N'a')");
    Recordset cats;
    cats.Open(u"SELECT * FROM SYS_BPS_WFCATS ORDER BY WFCAT_Order", m_cn);
    EXPECT_EQ(cats.GetValue(u"WFCAT_Name").bstrVal, CString(u"b"));

    m_cn.Execute(
        u"INSERT INTO SYS_INST_TASKS (TASK_WfCat, TASK_WfName, TASK_Initiator) VALUES (N'c', N'w', "
        u"N'sa')");
    // Has to follow the insert directly on the same connection, because @@IDENTITY gives the last
    // id generated there.
    Recordset task;
    task.Open(u"SELECT @@IDENTITY AS 'ID';", m_cn);
    EXPECT_EQ(task.GetValue(u"ID").lVal, 1);
    Recordset t;
    t.Open(u"SELECT * FROM SYS_INST_TASKS WHERE TASK_ID=1", m_cn);
    EXPECT_EQ(t.GetValue(u"TASK_CreateTime").vt, VT_DATE);
    EXPECT_EQ(t.GetValue(u"TASK_Enable").boolVal, VARIANT_TRUE);
    EXPECT_EQ(t.GetValue(u"TASK_Name").vt, VT_NULL);
}

TEST_P(SchemaTest, TheStatementsOfTheTimerRun) {
    // The times are day numbers far in the past, so every deadline has expired. PRC_Finished is
    // left out, and the queries below match only if it defaults to 0.
    m_cn.Execute(
        u"INSERT INTO SYS_INST_PRCS (PRC_TaskID, PRC_NodeName, PRC_RecvTime, PRC_ExpireProcFrom, "
        u"PRC_ExpireNotifyFrom, PRC_NotifyEvery, PRC_LastNotifyTime, PRC_NotifyCount) "
        u"VALUES (1, N'n', 1.0, 2.0, 2.0, 0.5, 3.0, 1)");
    EXPECT_EQ(Count(u"select COUNT(*) from SYS_INST_PRCS WHERE PRC_Finished = 0 and "
                    u"PRC_ExpireProcFrom is not null "
                    u"and PRC_ExpireProcFrom <= GETDATE()"),
              1);
    // With PRC_NotifyCount at 1 the second branch decides. Dividing by 60.0 keeps fractions of an
    // hour: for an interval of 0.5, 29 minutes give 0.48 and do not match, while 30 give 0.5 and
    // do.
    EXPECT_EQ(
        Count(u"select COUNT(*) from SYS_INST_PRCS \t\t\t\t\t where PRC_Finished=0 and \t\t\t\t\t "
              u"PRC_ExpireNotifyFrom IS NOT NULL and \t\t\t\t\t ((PRC_NotifyCount = 0 and "
              u"getdate() > "
              u"PRC_ExpireNotifyFrom) or \t\t\t\t\t  (PRC_NotifyCount > 0 and PRC_NotifyEvery>0.09 "
              u"and "
              u"DATEDIFF(Minute, PRC_LastNotifyTime, GETDATE()) / 60.0 >= PRC_NotifyEvery))"),
        1);
}

TEST_P(SchemaTest, ASecondCreateFailsAndChangesNothing) {
    EXPECT_THROW(CreateDatabase(m_cn), DbError);
    // Also shows that the connection is usable after the failure: PostgreSQL refuses queries in a
    // failed transaction until it is rolled back.
    EXPECT_EQ(Count(u"SELECT COUNT(*) FROM SYS_BPS_USERS"), 1);
}

TEST_P(SchemaTest, MissingTablesAreNamed) {
    EXPECT_TRUE(MissingTables(m_cn).empty());
    m_cn.Execute(u"DROP TABLE SYS_INST_SHARE");
    m_cn.Execute(u"DROP TABLE SYS_BPS_FORMPUBLISH");
    // The tables were dropped in the opposite order, so this checks for the schema's order, and
    // for its upper-case spelling, although PostgreSQL folds unquoted names to lower case.
    EXPECT_EQ(MissingTables(m_cn),
              (std::vector<std::string>{"SYS_BPS_FORMPUBLISH", "SYS_INST_SHARE"}));

    // Declared before `bare`, so that the connection is destroyed first and the database after it.
    testing::TempDatabase empty(GetParam());
    Connection bare;
    bare.Open(empty.ConnectionString());
    EXPECT_EQ(MissingTables(bare).size(), 29u);
}

INSTANTIATE_TEST_SUITE_P(Backends, SchemaTest,
                         ::testing::Values(DbBackend::SQLite, DbBackend::PostgreSQL),
                         tessaron::testing::BackendTestName);

}  // namespace

}  // namespace tessaron::server
