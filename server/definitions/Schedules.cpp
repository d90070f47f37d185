/*
 * Stores schedules as rows of SYS_BPS_SCHEMAS keyed by SCHEMA_Name, keeps their receivers as user
 * elements under the same name, and decides when a schedule is due. Reads go through CMemSchemas.
 * Writes change the row first, then report it through SchedulesWritten so the cache follows, and
 * then bring the receivers in line. IsDue works on the record and the given time alone, without
 * the database.
 */
#include "server/definitions/Schedules.h"

#include "server/definitions/DefinitionCaches.h"
#include "server/directory/DirectorySql.h"
#include "server/directory/UserElement.h"
#include "server/sql/SqlText.h"
#include "server/store/TableCache.h"

namespace tessaron::server {

namespace schema {
namespace {

// Cuts the time off, so a start entered as 15:30 becomes 00:00 and IsDue does not hold back a run
// earlier that day. A zero or invalid date has no day to cut to and is returned unchanged.
COleDateTime DayOf(const COleDateTime& date) {
    if (date.m_dt == 0.0 || date.GetStatus() != COleDateTime::valid) return date;
    return COleDateTime(date.GetYear(), date.GetMonth(), date.GetDay(), 0, 0, 0);
}

// The schedules cache follows one schedule's row.
void SchedulesWritten(Connection& conn, const CString& name, const CString& newName) {
    RowsWritten(conn, CacheId::Schemas, {{u"SCHEMA_Name", name, newName}});
}

// Replaces the whole set: receivers missing from the list are lost.
void StoreReceivers(Connection& conn, const CBSchema& s, CUserElements& receivers) {
    DeleteSchemaUserElements(conn, s.SCHEMA_Name);
    receivers.InsertAsSchema(conn, s);
}

}  // namespace

CSchema Open(int slot, Connection& conn, const CString& name) {
    return CMemSchemas(slot, conn, FALSE).FindByName(name);
}

// The caller's record is changed too: its start date loses the time. The row must go in before the
// receivers, because StoreReceivers first deletes what is stored under that name.
void Insert(Connection& conn, CSchema& s, CUserElements& receivers, int) {
    s.SCHEMA_StartDt = DayOf(s.SCHEMA_StartDt);
    // A new schedule has not started a task yet. Parameters a cycle does not use stay -1.
    ExecSqlNameInUse(conn,
                     RowOf(s).Without({u"SCHEMA_LastInstance"}).InsertInto(u"SYS_BPS_SCHEMAS"),
                     kErrScheduleInUse, s.SCHEMA_Name);
    SchedulesWritten(conn, s.SCHEMA_Name, s.SCHEMA_Name);
    StoreReceivers(conn, s, receivers);
}

// A null receivers pointer leaves the stored ones alone. The name only selects the row; the other
// columns, SCHEMA_LastInstance among them, are written from the record, so it should hold current
// values.
void Update(Connection& conn, CSchema& s, CUserElements* receivers) {
    s.SCHEMA_StartDt = DayOf(s.SCHEMA_StartDt);
    ExecSql(conn, RowOf(s)
                      .Without({u"SCHEMA_Name"})
                      .UpdateOf(u"SYS_BPS_SCHEMAS", RowOf(s).Only({u"SCHEMA_Name"})));
    SchedulesWritten(conn, s.SCHEMA_Name, s.SCHEMA_Name);
    if (receivers != nullptr) StoreReceivers(conn, s, *receivers);
}

void Delete(Connection& conn, const CBSchema& s) {
    const BoundStatement sql = {CString(u"DELETE FROM SYS_BPS_SCHEMAS WHERE SCHEMA_Name=?1"),
                                {BoundText(s.SCHEMA_Name)}};
    ExecSql(conn, sql);
    SchedulesWritten(conn, s.SCHEMA_Name, s.SCHEMA_Name);
    DeleteSchemaUserElements(conn, s.SCHEMA_Name);
}

// The record keeps its old name; a caller that goes on using it must set the new one.
void Rename(Connection& conn, const CBSchema& s, const CString& newName, int) {
    if (KeyEquals(newName, s.SCHEMA_Name)) return;
    const BoundStatement sql = {
        CString(u"UPDATE SYS_BPS_SCHEMAS SET SCHEMA_Name=?1 WHERE SCHEMA_Name=?2"),
        {BoundText(newName), BoundText(s.SCHEMA_Name)}};
    // A schedule without a row renames nothing: moving its receivers would replace those of the
    // schedule that holds the new name.
    if (ExecSqlNameInUse(conn, sql, kErrScheduleInUse, s.SCHEMA_Name) == 0) return;
    SchedulesWritten(conn, s.SCHEMA_Name, newName);
    RenameSchemaInUserElements(conn, s.SCHEMA_Name, newName);
}

void GetUserElements(int slot, Connection& conn, const CBSchema& s, CUserElements& receivers) {
    receivers.OpenOfSchema(slot, conn, s.SCHEMA_Name);
}

BOOL HasLastInstance(const CBSchema& s) {
    return s.SCHEMA_LastInstance.m_dt != 0.0 ? TRUE : FALSE;
}

// The cycle fixes which leading parameters must match today's date; the next two are hour and
// minute. With cycle 3 and parameters 15, 8, 30, the target is 08:30 on the 15th. At 09:00 that
// day it is due if the last instance is older than 08:30; once started at 09:00, it is not due
// again until the next 15th. The target is always today, so a day missed entirely is not made up.
BOOL IsDue(const CBSchema& s, const COleDateTime& now) {
    if (s.SCHEMA_Active == 0 || now < s.SCHEMA_StartDt) return FALSE;
    LONG hour = -1, minute = -1;
    switch (s.SCHEMA_Cycle) {
        case 1:
            hour = s.SCHEMA_LPM1, minute = s.SCHEMA_LPM2;
            break;
        case 2:
            if (now.GetDayOfWeek() != s.SCHEMA_LPM1) return FALSE;
            hour = s.SCHEMA_LPM2, minute = s.SCHEMA_LPM3;
            break;
        case 3:
            if (now.GetDay() != s.SCHEMA_LPM1) return FALSE;
            hour = s.SCHEMA_LPM2, minute = s.SCHEMA_LPM3;
            break;
        case 4:
            if (now.GetMonth() != s.SCHEMA_LPM1 || now.GetDay() != s.SCHEMA_LPM2) return FALSE;
            hour = s.SCHEMA_LPM3, minute = s.SCHEMA_LPM4;
            break;
        case 5:
            if (now.GetYear() != s.SCHEMA_LPM1 || now.GetMonth() != s.SCHEMA_LPM2 ||
                now.GetDay() != s.SCHEMA_LPM3) {
                return FALSE;
            }
            hour = s.SCHEMA_LPM4, minute = s.SCHEMA_LPM5;
            break;
        default:
            return FALSE;
    }
    COleDateTime target;
    // An hour or minute outside the day is never reached.
    if (target.SetDateTime(now.GetYear(), now.GetMonth(), now.GetDay(), hour, minute, 0) != 0)
        return FALSE;
    if (now < target) return FALSE;
    // An instance started exactly at the target already counts as this run.
    return !HasLastInstance(s) || s.SCHEMA_LastInstance < target ? TRUE : FALSE;
}

}  // namespace schema

namespace schemas {

void Open(int slot, Connection& conn, CSchemas& schedules) {
    CMemSchemas(slot, conn, FALSE).GetAll(schedules);
}

void Delete(Connection& conn, const CSchemas& schedules) {
    // Goes through the single delete, so the cache and the receivers follow for each schedule.
    for (const CSchema& s : schedules) schema::Delete(conn, s);
}

}  // namespace schemas

}  // namespace tessaron::server
