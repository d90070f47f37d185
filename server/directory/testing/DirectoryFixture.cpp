/*
 * Builds the temporary database behind the directory tests, either from the schema or as a copy of
 * another one, and fills it with the sample organisation. The table caches outlive a single
 * database, so construction, loading and destruction each mark them for reload; otherwise a test
 * could read rows of the database before it. Exec runs scripts statement by statement, while
 * Scalar and Count read results back over the same connection.
 */
#include "server/directory/testing/DirectoryFixture.h"

#include "server/schema/Schema.h"
#include "server/store/TableCache.h"

namespace tessaron::testing {

DbBackend UsableBackend(DbBackend wanted) {
    // The fixture builds its database as a member, before SetUp can skip the test, so a backend
    // that can be opened is needed even for a run that will be skipped.
    return wanted == DbBackend::PostgreSQL && !PgAvailable() ? DbBackend::SQLite : wanted;
}

DirectoryDatabase::DirectoryDatabase(DbBackend backend) : m_db(backend) {
    m_conn.Open(m_db.ConnectionString());
    // The schema is created through m_conn, which must be open by now.
    server::CreateDatabase(m_conn);
    server::MarkAllCachesForReload();
}

// The database of `d`, with no connection of `d` open on it.
const TempDatabase& DirectoryDatabase::Closed(DirectoryDatabase& d) {
    // Runs while the copy's m_db is being initialised, so the original's connection is closed
    // before its database is copied.
    d.m_conn.Close();
    return d.m_db;
}

DirectoryDatabase::DirectoryDatabase(CopyOf copy)
    : m_db(TempDatabase::CopyOf{Closed(copy.original)}) {
    // The original gets its connection back first, so both objects are usable once the constructor
    // returns.
    copy.original.m_conn.Open(copy.original.m_db.ConnectionString());
    m_conn.Open(m_db.ConnectionString());
    server::MarkAllCachesForReload();
}

DirectoryDatabase::~DirectoryDatabase() {
    m_conn.Close();
    server::MarkAllCachesForReload();
}

void DirectoryDatabase::UseClock(const RuntimeClock& clock) {
    // Starts from the current options, so that only the clock changes.
    ConnectionOptions options = m_conn.Options();
    options.clock = &clock;
    m_conn.SetOptions(options);
    m_conn.Open(m_db.ConnectionString());
}

void DirectoryDatabase::Exec(const CString& sql) {
    int start = 0;
    while (start < sql.GetLength()) {
        // Splits only where a line break directly follows the semicolon, so the form data 'bob;
        // carol;;dave ' stays in one statement.
        int end = sql.Find(CString(u";\n"), start);
        // The last statement needs no separator: end becomes the script's length, and start then
        // moves past it and ends the loop.
        if (end < 0) end = sql.GetLength();
        CString statement = sql.Mid(start, end - start);
        statement.Trim();
        if (!statement.IsEmpty()) m_conn.Execute(statement);
        start = end + 2;
    }
}

CString DirectoryDatabase::Scalar(const CString& sql) {
    Recordset rs;
    rs.SetCursorLocation(CursorLocation::UseClient);
    rs.Open(sql, m_conn);
    // No row, NULL and an empty text all come back as "", so a caller cannot tell them apart.
    if (rs.IsEOF()) return CString();
    CComVariant v = rs.GetValue(0L);
    if (v.vt == VT_NULL || v.vt == VT_EMPTY) return CString();
    return v.ToString();
}

long DirectoryDatabase::Count(const CString& sql) {
    Recordset rs;
    rs.SetCursorLocation(CursorLocation::UseClient);
    rs.Open(sql, m_conn);
    long n = 0;
    // Walks the result to its end, so a "select count(*)" query gives 1 here, whatever number it
    // holds.
    for (; !rs.IsEOF(); rs.MoveNext()) ++n;
    return n;
}

void DirectoryDatabase::LoadOrganisation() {
    Exec(CString(
        u"INSERT INTO SYS_BPS_USERS "
        u"(USER_Account,USER_DspName,USER_Email,USER_IsOut,USER_Delete,USER_DataAccess,"
        u"USER_Agent) VALUES "
        u"(N'ceo',N'Chief',N'ceo@corp.test',0,0,0,NULL),(N'itboss',N'',N'it@corp.test',0,0,0,NULL),"
        u"(N'salesboss',N'Sales "
        u"Boss',N'',0,0,0,NULL),(N'eastlead',N'',N'east@corp.test',0,0,0,NULL),"
        u"(N'alice',N'Alice',N'alice@corp.test',0,0,0,NULL),(N'bob',N'Bob',N'',0,0,0,NULL),"
        u"(N'carol',N'Carol',N'carol@corp.test',0,0,0,NULL),(N'dave',N'Dave',N'',1,0,0,N'erin'),"
        u"(N'erin',N'Erin',N'',0,0,0,NULL),(N'frank',N'Frank',N'',0,1,0,NULL);\n"
        u"INSERT INTO SYS_BPS_GROUPS (GROUP_Name,GROUP_Parent,GROUP_Type) VALUES "
        u"(N'Corp',N'',N'Company'),(N'IT',N'Corp',N'Dept'),(N'Helpdesk',N'IT',N'Team'),"
        u"(N'Sales',N'Corp',N'Dept'),(N'SalesEast',N'Sales',N'Team');\n"
        u"INSERT INTO SYS_BPS_GPLDLNK "
        u"(GPLD_Group,GPLD_JobTitle,GPLD_User,GPLD_IsPrimTitle,GPLD_Ord) VALUES "
        u"(N'Corp',N'CEO',N'ceo',1,0),(N'IT',N'Manager',N'itboss',1,0),(N'Sales',N'Manager',N'"
        u"salesboss',1,0),"
        u"(N'SalesEast',N'Manager',N'eastlead',1,0),(N'SalesEast',N'Deputy',N'carol',0,1);\n"
        u"INSERT INTO SYS_BPS_GPMEMLNK (GPMEM_Group,GPMEM_User,GPMEM_IsPrimTerm) VALUES "
        u"(N'IT',N'frank',1),(N'Helpdesk',N'dave',1),(N'Helpdesk',N'erin',1),(N'Sales',N'carol',1),"
        u"(N'SalesEast',N'alice',1),(N'SalesEast',N'bob',1);\n"
        u"INSERT INTO SYS_BPS_ROLES (ROLE_NAME) VALUES (N'Approvers'),(N'Auditors');\n"
        u"INSERT INTO SYS_BPS_USERELEMENTS "
        u"(UE_Cat,UE_CatSPM1,UE_CatSPM2,UE_CatSPM3,UE_CatSPM4,UE_UserType,"
        u"UE_SPM1,UE_SPM2,UE_SPM3,UE_RelType,UE_RelSPM1,UE_Flag,UE_Ord) VALUES "
        u"(N'Role',N'Approvers',N'',N'',N'',0,N'salesboss',N'',N'',0,N'',7,0),"
        u"(N'Role',N'Approvers',N'',N'',N'',0,N'itboss',N'',N'',0,N'',7,1),"
        u"(N'Role',N'Auditors',N'',N'',N'',0,N'carol',N'',N'',0,N'',7,0);\n"
        u"INSERT INTO SYS_INST_PRCS (PRC_TaskID,PRC_NodeName,PRC_ProcUser) VALUES "
        u"(7,N'Start',N'alice'),(7,N'Review',N'bob'),(7,N'Review',N'carol'),(7,N'Review',N'bob'),"
        u"(7,N'Approve',N'');\n"
        u"CREATE TABLE FORM_Data (TaskID int, Approvers nvarchar(255), Amount int);\n"
        u"INSERT INTO FORM_Data (TaskID,Approvers,Amount) VALUES (7,N'bob; carol;;dave ',12)"));
    // The rows went in by plain SQL, so a cache loaded before this point would not show them.
    server::MarkAllCachesForReload();
}

}  // namespace tessaron::testing
