#include "server/schema/Tallies.h"

#include <algorithm>
#include <cctype>
#include <set>
#include <string>
#include <vector>

#include "server/schema/NoticeTexts.h"
#include "server/schema/Schema.h"

namespace tessaron::server {
namespace {

std::string Replaced(std::string text, const std::string& from, const std::string& to) {
    for (std::size_t at = text.find(from); at != std::string::npos;
         at = text.find(from, at + to.size()))
        text.replace(at, from.size(), to);
    return text;
}

// SQLite (one writer, every count in slot 0): what one step row `R` adds to its handler's and its
// share users' queues, times `S` (+1 or -1). A user's first row is made when a count grows.
std::string StepQueueStatements(const std::string& row, int sign) {
    std::string sql;
    if (sign > 0)
        sql +=
            "INSERT INTO SYS_INST_QUEUES (QUEUE_User) SELECT @R.PRC_ProcUser WHERE "
            "@R.PRC_Finished=0 AND @R.PRC_ProcUser IS NOT NULL ON CONFLICT DO NOTHING;\n"
            "INSERT INTO SYS_INST_QUEUES (QUEUE_User) SELECT SHARE_User FROM SYS_INST_SHARE "
            "WHERE SHARE_ProcID=@R.PRC_ID AND @R.PRC_Finished=0 AND @R.PRC_IsShareProc=1 AND "
            "@R.PRC_ProcUser IS NULL ON CONFLICT DO NOTHING;\n";
    sql +=
        "UPDATE SYS_INST_QUEUES SET "
        "QUEUE_Pending=QUEUE_Pending+(CASE WHEN @R.PRC_IsRecedeProc=0 THEN @S ELSE 0 END), "
        "QUEUE_Recede=QUEUE_Recede+(CASE WHEN @R.PRC_IsRecedeProc=1 THEN @S ELSE 0 END) "
        "WHERE QUEUE_User=@R.PRC_ProcUser AND QUEUE_Slot=0 AND @R.PRC_Finished=0;\n"
        "UPDATE SYS_INST_QUEUES SET QUEUE_Shared=QUEUE_Shared+(@S) WHERE @R.PRC_Finished=0 AND "
        "@R.PRC_IsShareProc=1 AND @R.PRC_ProcUser IS NULL AND QUEUE_Slot=0 AND QUEUE_User IN "
        "(SELECT SHARE_User FROM SYS_INST_SHARE WHERE SHARE_ProcID=@R.PRC_ID);\n";
    sql = Replaced(sql, "@R.", row + ".");
    return Replaced(sql, "@S", sign > 0 ? "1" : "-1");
}

// SQLite: what one share row `R` adds to its user's shared queue, times `S`: a step counts once per
// user however often it is shared with them (on insert the row of the lowest id counts, so that
// rows inserted together count once; on delete the last row goes), and only while nobody has taken
// it.
std::string ShareQueueStatements(const std::string& row, int sign) {
    const std::string open =
        "EXISTS (SELECT 1 FROM SYS_INST_PRCS WHERE PRC_ID=@R.SHARE_ProcID AND PRC_Finished=0 AND "
        "PRC_IsShareProc=1 AND PRC_ProcUser IS NULL)";
    std::string sql;
    if (sign > 0)
        sql = "INSERT INTO SYS_INST_QUEUES (QUEUE_User) SELECT @R.SHARE_User WHERE " + open +
              " ON CONFLICT DO NOTHING;\n"
              "UPDATE SYS_INST_QUEUES SET QUEUE_Shared=QUEUE_Shared+1 WHERE "
              "QUEUE_User=@R.SHARE_User AND QUEUE_Slot=0 AND " +
              open +
              " AND NOT EXISTS (SELECT 1 FROM SYS_INST_SHARE WHERE SHARE_ProcID=@R.SHARE_ProcID "
              "AND SHARE_User=@R.SHARE_User AND SHARE_ID<@R.SHARE_ID);\n";
    else
        sql =
            "UPDATE SYS_INST_QUEUES SET QUEUE_Shared=QUEUE_Shared-1 WHERE "
            "QUEUE_User=@R.SHARE_User AND QUEUE_Slot=0 AND " +
            open +
            " AND NOT EXISTS (SELECT 1 FROM SYS_INST_SHARE WHERE SHARE_ProcID=@R.SHARE_ProcID "
            "AND SHARE_User=@R.SHARE_User);\n";
    return Replaced(sql, "@R.", row + ".");
}

constexpr const char* kStepColumns =
    "PRC_ProcUser, PRC_Finished, PRC_IsRecedeProc, PRC_IsShareProc";

// The condition that no user not marked deleted holds `account` (an SQL value).
std::string NoCurrentUser(const std::string& account) {
    return "NOT EXISTS (SELECT 1 FROM SYS_BPS_USERS WHERE USER_Account=" + account +
           " AND COALESCE(USER_Delete,0)=0)";
}

// The initiator of a task row `R` joins the gone initiators when no user not marked deleted holds
// it.
std::string GoneTaskStatements(const std::string& row) {
    return "INSERT INTO SYS_INST_GONE_INITIATORS (GONE_Account) SELECT " + row +
           ".TASK_Initiator WHERE " + row + ".TASK_Initiator IS NOT NULL AND " +
           NoCurrentUser(row + ".TASK_Initiator") + " ON CONFLICT DO NOTHING;\n";
}

// A user row that comes (`NEW`, not marked deleted) takes its account out of the gone initiators;
// one that goes (`OLD`: deleted, marked deleted or renamed) puts its account there when a task
// names it and no user not marked deleted holds it now.
std::string GoneUserStatements(const std::string& row, bool comes) {
    if (comes)
        return "DELETE FROM SYS_INST_GONE_INITIATORS WHERE GONE_Account=" + row +
               ".USER_Account AND COALESCE(" + row + ".USER_Delete,0)=0;\n";
    return "INSERT INTO SYS_INST_GONE_INITIATORS (GONE_Account) SELECT " + row +
           ".USER_Account WHERE " + NoCurrentUser(row + ".USER_Account") +
           " AND EXISTS (SELECT 1 FROM SYS_INST_TASKS WHERE TASK_Initiator=" + row +
           ".USER_Account) ON CONFLICT DO NOTHING;\n";
}

std::string SqliteTriggers() {
    return "DROP TRIGGER IF EXISTS TR_PRCS_QueueInsert;\n"
           "DROP TRIGGER IF EXISTS TR_PRCS_QueueUpdate;\n"
           "DROP TRIGGER IF EXISTS TR_PRCS_QueueDelete;\n"
           "DROP TRIGGER IF EXISTS TR_SHARE_QueueInsert;\n"
           "DROP TRIGGER IF EXISTS TR_SHARE_QueueDelete;\n"
           "CREATE TRIGGER TR_PRCS_QueueInsert AFTER INSERT ON SYS_INST_PRCS BEGIN\n" +
           StepQueueStatements("NEW", 1) +
           "END;\n"
           "CREATE TRIGGER TR_PRCS_QueueUpdate AFTER UPDATE OF " +
           kStepColumns + " ON SYS_INST_PRCS BEGIN\n" + StepQueueStatements("OLD", -1) +
           StepQueueStatements("NEW", 1) +
           "END;\n"
           "CREATE TRIGGER TR_PRCS_QueueDelete AFTER DELETE ON SYS_INST_PRCS BEGIN\n" +
           StepQueueStatements("OLD", -1) +
           "END;\n"
           "CREATE TRIGGER TR_SHARE_QueueInsert AFTER INSERT ON SYS_INST_SHARE BEGIN\n" +
           ShareQueueStatements("NEW", 1) +
           "END;\n"
           "CREATE TRIGGER TR_SHARE_QueueDelete AFTER DELETE ON SYS_INST_SHARE BEGIN\n" +
           ShareQueueStatements("OLD", -1) +
           "END;\n"
           "DROP TRIGGER IF EXISTS TR_TASKS_GoneInsert;\n"
           "DROP TRIGGER IF EXISTS TR_TASKS_GoneUpdate;\n"
           "DROP TRIGGER IF EXISTS TR_USERS_GoneInsert;\n"
           "DROP TRIGGER IF EXISTS TR_USERS_GoneUpdate;\n"
           "DROP TRIGGER IF EXISTS TR_USERS_GoneDelete;\n"
           "CREATE TRIGGER TR_TASKS_GoneInsert AFTER INSERT ON SYS_INST_TASKS BEGIN\n" +
           GoneTaskStatements("NEW") +
           "END;\n"
           "CREATE TRIGGER TR_TASKS_GoneUpdate AFTER UPDATE OF TASK_Initiator ON SYS_INST_TASKS "
           "BEGIN\n" +
           GoneTaskStatements("NEW") +
           "END;\n"
           "CREATE TRIGGER TR_USERS_GoneInsert AFTER INSERT ON SYS_BPS_USERS BEGIN\n" +
           GoneUserStatements("NEW", true) +
           "END;\n"
           "CREATE TRIGGER TR_USERS_GoneUpdate AFTER UPDATE OF USER_Account, USER_Delete ON "
           "SYS_BPS_USERS BEGIN\n" +
           GoneUserStatements("NEW", true) + GoneUserStatements("OLD", false) +
           "END;\n"
           "CREATE TRIGGER TR_USERS_GoneDelete AFTER DELETE ON SYS_BPS_USERS BEGIN\n" +
           GoneUserStatements("OLD", false) + "END;\n";
}

// PostgreSQL: the counts go to the slot of the connection's own (its process id modulo 128), each
// added in one statement that makes the slot's row when it is missing, so that transactions of
// several connections that write steps of one handler at once never wait on one row. A user's
// count is the sum over the slots. A row's part is added only where it changes (an update that
// leaves the step in the same queue adds nothing), and the conditions are tested before any
// statement runs.
constexpr const char* kPgQueueAdd =
    "INSERT INTO SYS_INST_QUEUES AS q (QUEUE_User, QUEUE_Slot, QUEUE_Pending, QUEUE_Recede, "
    "QUEUE_Shared) ";
constexpr const char* kPgQueueSum =
    " ON CONFLICT (QUEUE_User, QUEUE_Slot) DO UPDATE SET "
    "QUEUE_Pending=q.QUEUE_Pending+excluded.QUEUE_Pending, "
    "QUEUE_Recede=q.QUEUE_Recede+excluded.QUEUE_Recede, "
    "QUEUE_Shared=q.QUEUE_Shared+excluded.QUEUE_Shared;\n";

// What step row `R` (OLD or NEW) adds, times `S`, when it stands in a queue: to its handler's
// pending or sent-back count, or to the shared count of each user it is shared with (once per
// user however often it is shared with them).
std::string PgStepQueue(const std::string& row, int sign) {
    const std::string s = sign > 0 ? "1" : "-1";
    std::string sql =
        "IF @R.PRC_Finished=0 AND @R.PRC_ProcUser IS NOT NULL AND NOT same_handler THEN\n" +
        std::string(kPgQueueAdd) +
        "VALUES (@R.PRC_ProcUser, slot, CASE WHEN @R.PRC_IsRecedeProc=0 THEN " + s +
        " ELSE 0 END, CASE WHEN @R.PRC_IsRecedeProc=1 THEN " + s + " ELSE 0 END, 0)" + kPgQueueSum +
        "ELSIF @R.PRC_Finished=0 AND @R.PRC_IsShareProc=1 AND @R.PRC_ProcUser IS NULL AND NOT "
        "same_share THEN\n" +
        kPgQueueAdd + "SELECT DISTINCT SHARE_User, slot, 0, 0, " + s +
        " FROM SYS_INST_SHARE WHERE SHARE_ProcID=@R.PRC_ID" + kPgQueueSum + "END IF;\n";
    return Replaced(sql, "@R.", row + ".");
}

std::string PgTriggers() {
    const std::string open =
        "EXISTS (SELECT 1 FROM SYS_INST_PRCS WHERE PRC_ID=@R.SHARE_ProcID AND PRC_Finished=0 AND "
        "PRC_IsShareProc=1 AND PRC_ProcUser IS NULL)";
    const std::string shareInsert =
        std::string(kPgQueueAdd) + "SELECT @R.SHARE_User, slot, 0, 0, 1 WHERE " + open +
        " AND NOT EXISTS (SELECT 1 FROM SYS_INST_SHARE WHERE SHARE_ProcID=@R.SHARE_ProcID AND "
        "SHARE_User=@R.SHARE_User AND SHARE_ID<@R.SHARE_ID)" +
        kPgQueueSum;
    const std::string shareDelete =
        std::string(kPgQueueAdd) + "SELECT @R.SHARE_User, slot, 0, 0, -1 WHERE " + open +
        " AND NOT EXISTS (SELECT 1 FROM SYS_INST_SHARE WHERE SHARE_ProcID=@R.SHARE_ProcID AND "
        "SHARE_User=@R.SHARE_User)" +
        kPgQueueSum;
    // An update that leaves the step with the same handler and the same kind of queue, or shared
    // (untaken) as it was, changes no count.
    const std::string sameHandler =
        "TG_OP='UPDATE' AND OLD.PRC_Finished=0 AND NEW.PRC_Finished=0 AND "
        "OLD.PRC_ProcUser IS NOT NULL AND OLD.PRC_ProcUser=NEW.PRC_ProcUser AND "
        "OLD.PRC_IsRecedeProc=NEW.PRC_IsRecedeProc";
    const std::string sameShare =
        "TG_OP='UPDATE' AND OLD.PRC_Finished=0 AND NEW.PRC_Finished=0 AND OLD.PRC_ProcUser IS "
        "NULL AND NEW.PRC_ProcUser IS NULL AND OLD.PRC_IsShareProc=1 AND NEW.PRC_IsShareProc=1 "
        "AND OLD.PRC_ID=NEW.PRC_ID";
    return "CREATE OR REPLACE FUNCTION tsn_queue_step() RETURNS trigger LANGUAGE plpgsql AS $$\n"
           "DECLARE\n"
           "slot int := pg_backend_pid() % 128;\n"
           "same_handler boolean := COALESCE(" +
           sameHandler +
           ", false);\n"
           "same_share boolean := COALESCE(" +
           sameShare +
           ", false);\n"
           "BEGIN\n"
           "IF TG_OP <> 'INSERT' THEN\n" +
           PgStepQueue("OLD", -1) +
           "END IF;\n"
           "IF TG_OP <> 'DELETE' THEN\n" +
           PgStepQueue("NEW", 1) +
           "END IF;\n"
           "RETURN NULL;\n"
           "END $$;\n"
           "CREATE OR REPLACE FUNCTION tsn_queue_share() RETURNS trigger LANGUAGE plpgsql AS $$\n"
           "DECLARE\n"
           "slot int := pg_backend_pid() % 128;\n"
           "BEGIN\n"
           "IF TG_OP = 'DELETE' THEN\n" +
           Replaced(shareDelete, "@R.", "OLD.") + "ELSE\n" + Replaced(shareInsert, "@R.", "NEW.") +
           "END IF;\n"
           "RETURN NULL;\n"
           "END $$;\n"
           "DROP TRIGGER IF EXISTS TR_PRCS_Queue ON SYS_INST_PRCS;\n"
           "CREATE TRIGGER TR_PRCS_Queue AFTER INSERT OR DELETE OR UPDATE OF " +
           kStepColumns +
           " ON SYS_INST_PRCS FOR EACH ROW EXECUTE FUNCTION tsn_queue_step();\n"
           "DROP TRIGGER IF EXISTS TR_SHARE_Queue ON SYS_INST_SHARE;\n"
           "CREATE TRIGGER TR_SHARE_Queue AFTER INSERT OR DELETE ON SYS_INST_SHARE FOR EACH ROW "
           "EXECUTE FUNCTION tsn_queue_share();\n"
           "CREATE OR REPLACE FUNCTION tsn_gone_task() RETURNS trigger LANGUAGE plpgsql AS $$\n"
           "BEGIN\n" +
           GoneTaskStatements("NEW") +
           "RETURN NULL;\n"
           "END $$;\n"
           "CREATE OR REPLACE FUNCTION tsn_gone_user() RETURNS trigger LANGUAGE plpgsql AS $$\n"
           "BEGIN\n"
           "IF TG_OP <> 'DELETE' THEN\n" +
           GoneUserStatements("NEW", true) +
           "END IF;\n"
           "IF TG_OP <> 'INSERT' THEN\n" +
           GoneUserStatements("OLD", false) +
           "END IF;\n"
           "RETURN NULL;\n"
           "END $$;\n"
           "DROP TRIGGER IF EXISTS TR_TASKS_Gone ON SYS_INST_TASKS;\n"
           "CREATE TRIGGER TR_TASKS_Gone AFTER INSERT OR UPDATE OF TASK_Initiator ON "
           "SYS_INST_TASKS FOR EACH ROW EXECUTE FUNCTION tsn_gone_task();\n"
           "DROP TRIGGER IF EXISTS TR_USERS_Gone ON SYS_BPS_USERS;\n"
           "CREATE TRIGGER TR_USERS_Gone AFTER INSERT OR DELETE OR UPDATE OF USER_Account, "
           "USER_Delete ON SYS_BPS_USERS FOR EACH ROW EXECUTE FUNCTION tsn_gone_user();\n";
}

// The month of a moment as a number: 202612 for December 2026.
constexpr const char16_t* kMonthOfCreation =
    u"DATEPART(year,TASK_CreateTime)*100+DATEPART(month,TASK_CreateTime)";
// The day of a moment as a number: 20261215 for 15 December 2026.
constexpr const char16_t* kDayOfCreation =
    u"DATEPART(year,TASK_CreateTime)*10000+DATEPART(month,TASK_CreateTime)*100+"
    u"DATEPART(day,TASK_CreateTime)";
// The hour of the day of a moment, 0-23.
constexpr const char16_t* kHourOfCreation = u"DATEPART(hour,TASK_CreateTime)";

std::string Lower(std::string s) {
    for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return s;
}

// The word after `prefix` at the start of a statement (after comment lines), or "".
std::string NameAfter(const std::string& statement, const std::string& prefix) {
    std::size_t at = 0;
    while (at < statement.size()) {
        const std::size_t first = statement.find_first_not_of(" \t\r\n", at);
        if (first == std::string::npos) return std::string();
        if (statement.compare(first, 2, "--") == 0) {
            at = statement.find('\n', first);
            if (at == std::string::npos) return std::string();
            continue;
        }
        if (statement.compare(first, prefix.size(), prefix) != 0) return std::string();
        const std::size_t begin = first + prefix.size();
        const std::size_t end = statement.find_first_of(" (\n", begin);
        return statement.substr(begin, end == std::string::npos ? end : end - begin);
    }
    return std::string();
}

}  // namespace

void InstallTallyTriggers(Connection& connection) {
    connection.Execute(CString::FromUtf8(
        connection.Backend() == DbBackend::PostgreSQL ? PgTriggers() : SqliteTriggers()));
}

std::vector<CString> StatisticsKey(const StatisticsLevel& level) {
    std::vector<CString> key = {u"STAT_WfCat", u"STAT_WfName"};
    if (level.byInitiator) key.emplace_back(u"STAT_Initiator");
    if (!level.allTime) key.emplace_back(level.byDay ? u"STAT_Day" : u"STAT_Month");
    if (level.byHour) key.emplace_back(u"STAT_Hour");
    key.insert(key.end(), {u"STAT_Kind", u"STAT_Node"});
    if (level.byHandler) key.emplace_back(u"STAT_Handler");
    return key;
}

namespace {

// A step processed after its deadline (a NULL time or deadline is never late).
constexpr const char16_t* kLate = u"PRC_ProcTime>PRC_ExpireProcFrom";

CString Joined(const std::vector<CString>& names) {
    CString text;
    for (const CString& n : names) text += (text.IsEmpty() ? u"" : u", ") + n;
    return text;
}

// One source row of the statistics, of a task or of a step: its task's key columns, then its
// kind, node and handler, M its minutes (NULL without both times) and O 1 when it was late,
// read `from` (tables and condition). Of the times of creation only those the level's key holds
// are worked out: each is a few date functions on every row.
CString StatisticsSource(const StatisticsLevel& level, const CString& kind, const CString& node,
                         const CString& handler, const CString& minutes, const CString& overdue,
                         const CString& from) {
    CString times;
    if (!level.allTime) {
        times += level.byDay ? CString(kDayOfCreation) + u" AS STAT_Day, "
                             : CString(kMonthOfCreation) + u" AS STAT_Month, ";
    }
    if (level.byHour) times += CString(kHourOfCreation) + u" AS STAT_Hour, ";
    return u"SELECT TASK_WfCat AS STAT_WfCat, TASK_WfName AS STAT_WfName, "
           u"TASK_Initiator AS STAT_Initiator, " +
           times + kind + u" AS STAT_Kind, " + node + u" AS STAT_Node, " + handler +
           u" AS STAT_Handler, " + minutes + u" AS M, " + overdue + u" AS O FROM " + from;
}

}  // namespace

CString StatisticsRowsSql(const StatisticsLevel& level, const CString& taskCondition,
                          TaskCondition kind) {
    // Tasks named by id are found by their key. "TASK_Finished=1" as it stands matches the
    // condition of the finished-task indexes, and PostgreSQL, whose statistics of a young or fast
    // growing table count few finished tasks, would read every finished task from one of them to
    // find the few named; "+0" keeps the same test off those indexes.
    const CString finished =
        (kind == TaskCondition::kByIds ? CString(u"TASK_Finished+0=1 AND TASK_Enable+0=1 AND (")
                                       : CString(u"TASK_Finished=1 AND TASK_Enable=1 AND (")) +
        taskCondition + u")";
    const CString key = Joined(StatisticsKey(level));
    const CString tasks = StatisticsSource(
        level, u"0", u"N''", u"NULL", u"DATEDIFF(minute,TASK_CreateTime,TASK_FinishTime)",
        u"CASE WHEN EXISTS (SELECT 1 FROM SYS_INST_PRCS WHERE PRC_TaskID=TASK_ID AND " +
            CString(kLate) + u") THEN 1 ELSE 0 END",
        u"SYS_INST_TASKS WHERE " + finished);
    const CString steps =
        StatisticsSource(level, u"CASE WHEN PRC_Type=2 THEN 1 ELSE 2 END", u"PRC_NodeName",
                         u"PRC_ProcUser", u"DATEDIFF(minute,PRC_RecvTime,PRC_ProcTime)",
                         u"CASE WHEN " + CString(kLate) + u" THEN 1 ELSE 0 END",
                         u"SYS_INST_TASKS JOIN SYS_INST_PRCS ON PRC_TaskID=TASK_ID WHERE " +
                             finished + u" AND lower(LEFT(PRC_SelActName,10))<>'sys_action'");
    // A level over the whole history keeps no longest time: a bucket whose longest task left
    // would be counted again from the whole history of its key.
    return u"SELECT " + key +
           u", COUNT(*) AS STAT_Count, COUNT(M) AS STAT_Timed, COALESCE(SUM(M),0) AS "
           u"STAT_Minutes, " +
           (level.allTime ? u"CAST(NULL AS int)" : u"MAX(M)") +
           u" AS STAT_Longest, SUM(O) AS STAT_Overdue FROM (" +
           (level.stepsOnly ? steps : tasks + u" UNION ALL " + steps) + u") q GROUP BY " + key;
}

CString CountedBeforeMonth(int month) {
    return FormatString(CString(u"%s<%d"), CString(kMonthOfCreation), month);
}

CString CountedBeforeHour(int day, int hour) {
    return FormatString(CString(u"(%s<%d OR (%s=%d AND %s<%d))"), CString(kDayOfCreation), day,
                        CString(kDayOfCreation), day, CString(kHourOfCreation), hour);
}

void RebuildTallies(Connection& connection) {
    connection.Execute(u"DELETE FROM SYS_INST_QUEUES");
    connection.Execute(
        u"INSERT INTO SYS_INST_QUEUES (QUEUE_User, QUEUE_Pending, QUEUE_Recede) SELECT "
        u"PRC_ProcUser, SUM(CASE WHEN PRC_IsRecedeProc=0 THEN 1 ELSE 0 END), SUM(CASE WHEN "
        u"PRC_IsRecedeProc=1 THEN 1 ELSE 0 END) FROM SYS_INST_PRCS WHERE PRC_Finished=0 AND "
        u"PRC_ProcUser IS NOT NULL GROUP BY PRC_ProcUser");
    const CString openShared =
        u"FROM SYS_INST_PRCS WHERE PRC_Finished=0 AND PRC_IsShareProc=1 AND PRC_ProcUser IS NULL "
        u"AND PRC_ID IN (SELECT SHARE_ProcID FROM SYS_INST_SHARE WHERE SHARE_User=";
    connection.Execute(
        u"INSERT INTO SYS_INST_QUEUES (QUEUE_User) SELECT DISTINCT SHARE_User FROM "
        u"SYS_INST_SHARE s WHERE NOT EXISTS (SELECT 1 FROM SYS_INST_QUEUES WHERE "
        u"QUEUE_User=s.SHARE_User) AND EXISTS (SELECT 1 " +
        openShared + u"s.SHARE_User)) ON CONFLICT DO NOTHING");
    connection.Execute(u"UPDATE SYS_INST_QUEUES SET QUEUE_Shared=(SELECT COUNT(*) " + openShared +
                       u"QUEUE_User))");

    connection.Execute(u"DELETE FROM SYS_INST_GONE_INITIATORS");
    connection.Execute(
        u"INSERT INTO SYS_INST_GONE_INITIATORS (GONE_Account) SELECT DISTINCT TASK_Initiator FROM "
        u"SYS_INST_TASKS t WHERE TASK_Initiator IS NOT NULL AND NOT EXISTS (SELECT 1 FROM "
        u"SYS_BPS_USERS u WHERE u.USER_Account=t.TASK_Initiator AND COALESCE(u.USER_Delete,0)=0) "
        u"ON CONFLICT DO NOTHING");
    // Every counting task is in the summary now: none waits to be folded in.
    connection.Execute(u"DELETE FROM SYS_INST_STATS_PENDING");
    for (const StatisticsLevel& level : kStatisticsLevels) {
        connection.Execute(u"DELETE FROM " + CString(level.table));
        const CString key = Joined(StatisticsKey(level));
        connection.Execute(u"INSERT INTO " + CString(level.table) + u" (" + key +
                           u", STAT_Count, STAT_Timed, STAT_Minutes, STAT_Longest, "
                           u"STAT_Overdue) " +
                           StatisticsRowsSql(level, u"1=1"));
    }
}

void UpgradeDatabase(Connection& connection) {
    connection.BeginTrans();
    try {
        std::set<std::string> missing;
        for (const std::string& name : MissingTables(connection)) missing.insert(Lower(name));
        // The summary and the queue counts hold nothing that cannot be counted again: their
        // tables and the summary's pending tasks are made anew, so that those of an older version
        // get the columns and keys of this one (the queue counts their slots).
        std::vector<CString> summary{CString(u"SYS_INST_STATS_PENDING"),
                                     CString(u"SYS_INST_QUEUES")};
        for (const StatisticsLevel& level : kStatisticsLevels) summary.emplace_back(level.table);
        for (const CString& table : summary) {
            connection.Execute(u"DROP TABLE IF EXISTS " + table);
            missing.insert(Lower(table.ToUtf8()));
        }
        for (const std::string& statement : SchemaStatements()) {
            const std::string table = NameAfter(statement, "CREATE TABLE ");
            if (!table.empty()) {
                if (missing.count(Lower(table))) connection.Execute(CString::FromUtf8(statement));
                continue;
            }
            // Every index of the schema, also those added to the tables of an older database.
            for (const std::string create : {"CREATE INDEX ", "CREATE UNIQUE INDEX "}) {
                if (!NameAfter(statement, create).empty())
                    connection.Execute(
                        CString::FromUtf8(Replaced(statement, create, create + "IF NOT EXISTS ")));
            }
        }
        // The version before indexed a handler's steps by whether they were finished, and its
        // queue index held finished steps too.
        connection.Execute(u"DROP INDEX IF EXISTS IX_PRCS_Handler");
        connection.Execute(u"DROP INDEX IF EXISTS IX_PRCS_Queue");
        // Versions before indexed the steps without a handler, and the open tasks beside the
        // finished ones.
        connection.Execute(u"DROP INDEX IF EXISTS IX_PRCS_HandlerTask");
        connection.Execute(u"DROP INDEX IF EXISTS IX_TASKS_Finished");
        connection.Execute(u"DROP INDEX IF EXISTS IX_TASKS_InitiatorFinished");
        InstallTallyTriggers(connection);
        RebuildTallies(connection);
        UpgradeNoticeTexts(connection);
        connection.CommitTrans();
    } catch (...) {
        connection.RollbackTrans();
        throw;
    }
}

}  // namespace tessaron::server
