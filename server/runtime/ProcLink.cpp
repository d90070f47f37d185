/*
 * Stores the links between a task's steps and reads them back as lists, with one column table
 * serving both directions. An ordinary link copies the ids of two steps, so both must be inserted
 * before it is made. A join marker has only its from-step and a text; routing later clears the
 * text and, when the join passes, fills in the target.
 */
#include "server/runtime/ProcLink.h"

#include "server/runtime/Proc.h"
#include "server/store/RecordRows.h"

namespace tessaron::server {
namespace {

// A step's id, NULL standing for none (-1).
template <LONG CBProcLink::*Id>
void ReadStepId(const Row& row, const char16_t* column, CBProcLink& link) {
    // Starts from the field's present value, so the field stays as it is if ReadInt sets nothing.
    int value = link.*Id;
    ReadInt(row, column, value);
    link.*Id = value;
}

template <LONG CBProcLink::*Id>
void WriteStepId(const CBProcLink& link, const char16_t* column, RowValues& values) {
    // The reverse of ReadStepId: an id of 7 is written as 7, and -1 as NULL.
    values.Add(column, link.*Id == -1 ? CComVariant::Null() : CComVariant(link.*Id));
}

// SYS_INST_PRCLNKS, one column per field; the id is the row's identity.
constexpr Column<CBProcLink> kLinkColumns[] = {
    {"PL_LinkID", ColumnRule::kWrittenApart},
    {"PL_TaskID"},
    {"PL_ProcIDFrom", ColumnRule::kOwn, u"PL_ProcIDFrom", &ReadStepId<&CBProcLink::PL_ProcIDFrom>,
     &WriteStepId<&CBProcLink::PL_ProcIDFrom>},
    {"PL_ProcIDTo", ColumnRule::kOwn, u"PL_ProcIDTo", &ReadStepId<&CBProcLink::PL_ProcIDTo>,
     &WriteStepId<&CBProcLink::PL_ProcIDTo>},
    {"PL_SPM1", ColumnRule::kTextOrNull},
};
// Checked while compiling, so the column table has to be kept in step with the record's fields.
static_assert(CoversFields(kLinkColumns));

}  // namespace

CProcLink::CProcLink(const CBProc& from, const CBProc& to) {
    PL_TaskID = from.PRC_TaskID;
    PL_ProcIDFrom = from.PRC_ID;
    PL_ProcIDTo = to.PRC_ID;
}

// Leaves PL_ProcIDTo at its default, which marks the link as having no target yet.
CProcLink::CProcLink(const CBProc& from, const CString& marker) {
    PL_TaskID = from.PRC_TaskID;
    PL_ProcIDFrom = from.PRC_ID;
    PL_SPM1 = marker;
}

CProcLink::CProcLink(const Row& row) {
    ReadRow(row, *this, kLinkColumns);
}

void CProcLink::Insert(Connection& conn) {
    // No caller reads a new link's id back (links are read again by task), so the insert
    // saves itself the identity query, and goes with the next statement.
    ExecSqlLater(conn, WriteRow(*this, kLinkColumns).InsertInto(u"SYS_INST_PRCLNKS"));
}

// Finds the row by PL_LinkID, which Insert does not fill in. A link must therefore have been read
// from the table before it is changed, as PassAndJoin does with the waiting ones.
void CProcLink::Update(Connection& conn) const {
    ExecSql(conn, WriteRow(*this, kLinkColumns)
                      .UpdateOf(u"SYS_INST_PRCLNKS", {{u"PL_LinkID", CComVariant(PL_LinkID)}}));
}

void CProcLink::DeleteOfTask(Connection& conn, LONG taskId) {
    ExecSql(conn, CString(u"DELETE FROM SYS_INST_PRCLNKS WHERE PL_TaskID=?"),
            {CComVariant(taskId)});
}

CProc CProcLink::GetToProc(const CProcs& steps) const {
    const int i = steps.FindId(PL_ProcIDTo);
    // The test for -1 keeps a link without a target from being matched to a listed step whose id
    // is also -1.
    return i < 0 || PL_ProcIDTo == -1 ? CProc() : steps[i];
}

void CProcLinks::OpenOfTask(Connection& conn, LONG taskId) {
    RemoveAll();
    QueryRows(conn, CString(u"SELECT * FROM SYS_INST_PRCLNKS WHERE PL_TaskID=? ORDER BY PL_LinkID"),
              {CComVariant(taskId)}, [&](const Row& row) { Add(CProcLink(row)); });
}

void CProcLinks::OpenOfTaskWithMarker(Connection& conn, LONG taskId, const CString& marker) {
    RemoveAll();
    QueryRows(conn,
              CString(u"SELECT * FROM SYS_INST_PRCLNKS WHERE PL_TaskID=?1 AND PL_SPM1=?2 ORDER BY "
                      u"PL_LinkID"),
              {CComVariant(taskId), BoundText(marker)},
              [&](const Row& row) { Add(CProcLink(row)); });
}

void CProcLinks::OpenMarkedOfTask(Connection& conn, LONG taskId) {
    RemoveAll();
    QueryRows(conn,
              CString(u"SELECT * FROM SYS_INST_PRCLNKS WHERE PL_TaskID=? AND PL_SPM1 IS NOT NULL "
                      u"ORDER BY PL_LinkID"),
              {CComVariant(taskId)}, [&](const Row& row) { Add(CProcLink(row)); });
}

// Gives only the first link in list order. A step can have several: an or-join that closes two
// rivals has three links leading to its step, and GetTo collects them all.
int CProcLinks::FindTo(const CBProc& step) const {
    for (int i = 0; i < GetSize(); ++i)
        if ((*this)[i].PL_ProcIDTo == step.PRC_ID) return i;
    return -1;
}

void CProcLinks::GetTo(const CBProc& step, CProcLinks& out) const {
    // `out` must be a different list from this one, because it is emptied before this one is read.
    out.RemoveAll();
    for (const CProcLink& link : *this)
        if (link.PL_ProcIDTo == step.PRC_ID) out.Add(link);
}

}  // namespace tessaron::server
