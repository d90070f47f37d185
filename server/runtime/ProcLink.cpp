#include "server/runtime/ProcLink.h"

#include "server/directory/DirectorySql.h"
#include "server/runtime/Proc.h"
#include "server/runtime/RuntimeSql.h"
#include "server/sql/SqlText.h"

namespace tessaron::server {
namespace {

CString IdOrNull(LONG id) {
    return id == -1 ? CString(u"NULL") : FormatString(u"%d", id);
}

CComVariant BoundIdOrNull(LONG id) {
    return id == -1 ? CComVariant::Null() : CComVariant(id);
}

}  // namespace

CProcLink::CProcLink(const CBProc& from, const CBProc& to) {
    PL_TaskID = from.PRC_TaskID;
    PL_ProcIDFrom = from.PRC_ID;
    PL_ProcIDTo = to.PRC_ID;
}

CProcLink::CProcLink(const CBProc& from, const CString& marker) {
    PL_TaskID = from.PRC_TaskID;
    PL_ProcIDFrom = from.PRC_ID;
    PL_SPM1 = marker;
}

CProcLink::CProcLink(const Recordset& row) {
    int value = PL_LinkID;
    ReadInt(row, u"PL_LinkID", value);
    PL_LinkID = value;
    value = PL_TaskID;
    ReadInt(row, u"PL_TaskID", value);
    PL_TaskID = value;
    value = PL_ProcIDFrom;
    ReadInt(row, u"PL_ProcIDFrom", value);
    PL_ProcIDFrom = value;
    value = PL_ProcIDTo;
    ReadInt(row, u"PL_ProcIDTo", value);
    PL_ProcIDTo = value;
    ReadText(row, u"PL_SPM1", PL_SPM1);
}

void CProcLink::Insert(Connection& conn) {
    // No caller reads a new link's id back (links are read again by task), so the insert
    // saves itself the identity query.
    ExecSql(conn,
            CString(u"INSERT INTO SYS_INST_PRCLNKS (PL_TaskID, PL_ProcIDFrom, PL_ProcIDTo, "
                    u"PL_SPM1) VALUES (?1, ?2, ?3, ?4)"),
            {CComVariant(PL_TaskID), BoundIdOrNull(PL_ProcIDFrom), BoundIdOrNull(PL_ProcIDTo),
             sql::NullableText(PL_SPM1)});
}

void CProcLink::Update(Connection& conn) const {
    CString statement;
    statement.Format(
        u"UPDATE SYS_INST_PRCLNKS SET PL_TaskID=%d, PL_ProcIDFrom=%s, PL_ProcIDTo=%s, PL_SPM1=%s "
        u"WHERE PL_LinkID=%d",
        PL_TaskID, IdOrNull(PL_ProcIDFrom), IdOrNull(PL_ProcIDTo), SqlTextOrNull(PL_SPM1),
        PL_LinkID);
    ExecSql(conn, statement);
}

void CProcLink::DeleteOfTask(Connection& conn, LONG taskId) {
    CString statement;
    statement.Format(u"DELETE FROM SYS_INST_PRCLNKS WHERE PL_TaskID=%d", taskId);
    ExecSql(conn, statement);
}

CProc CProcLink::GetToProc(const CProcs& steps) const {
    const int i = steps.FindId(PL_ProcIDTo);
    return i < 0 || PL_ProcIDTo == -1 ? CProc() : steps[i];
}

void CProcLinks::OpenOfTask(Connection& conn, LONG taskId) {
    RemoveAll();
    CString statement;
    statement.Format(u"SELECT * FROM SYS_INST_PRCLNKS WHERE PL_TaskID=%d ORDER BY PL_LinkID",
                     taskId);
    QueryRows(conn, statement, [&](const Recordset& rs) { Add(CProcLink(rs)); });
}

void CProcLinks::OpenOfTaskWithMarker(Connection& conn, LONG taskId, const CString& marker) {
    RemoveAll();
    CString statement;
    statement.Format(
        u"SELECT * FROM SYS_INST_PRCLNKS WHERE PL_TaskID=%d AND PL_SPM1=%s ORDER BY PL_LinkID",
        taskId, SqlText(marker));
    QueryRows(conn, statement, [&](const Recordset& rs) { Add(CProcLink(rs)); });
}

void CProcLinks::OpenMarkedOfTask(Connection& conn, LONG taskId) {
    RemoveAll();
    QueryRows(conn,
              CString(u"SELECT * FROM SYS_INST_PRCLNKS WHERE PL_TaskID=? AND PL_SPM1 IS NOT NULL "
                      u"ORDER BY PL_LinkID"),
              {CComVariant(taskId)}, [&](const Recordset& rs) { Add(CProcLink(rs)); });
}

int CProcLinks::FindTo(const CBProc& step) const {
    for (int i = 0; i < GetSize(); ++i)
        if ((*this)[i].PL_ProcIDTo == step.PRC_ID) return i;
    return -1;
}

void CProcLinks::GetTo(const CBProc& step, CProcLinks& out) const {
    out.RemoveAll();
    for (const CProcLink& link : *this)
        if (link.PL_ProcIDTo == step.PRC_ID) out.Add(link);
}

}  // namespace tessaron::server
