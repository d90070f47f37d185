/*
 * Answers questions about tasks with SQL on the connection that the caller passes in. The handler
 * and form-field queries go through Column, which keeps the first column of each row, and TextOf
 * turns handler values into text. Values are bound as parameters; the names of form tables and
 * fields cannot be, so FormFieldValue checks them in the catalogue before its second query uses
 * them. FormatMailLink runs no query of its own: it gathers settings and hands them to
 * FormatMailLinkText.
 */
#include "server/directory/TaskServices.h"

#include "foundation/records/BPException.h"
#include "server/directory/DirectorySql.h"
#include "server/directory/MailLinks.h"
#include "server/directory/SysSettings.h"
#include "server/sql/SqlText.h"
#include "server/store/TableCache.h"

namespace tessaron::server {

namespace {

// Reads the first column of every row of a query.
std::vector<CComVariant> Column(Connection& conn, const CString& sql, const SqlParams& params) {
    std::vector<CComVariant> values;
    QueryRows(conn, sql, params, [&](const Row& row) { values.push_back(row.Value(0)); });
    return values;
}

// A value that is no string, such as NULL, gives empty text, and trailing blanks are cut.
CString TextOf(const CComVariant& v) {
    CString text = v.vt == VT_BSTR ? v.bstrVal : CString();
    text.TrimRight();
    return text;
}

}  // namespace

CString SqlTaskServices::LastHandlerAtNode(Connection& conn, LONG taskId, const CString& node) {
    const std::vector<CComVariant> rows =
        Column(conn,
               CString(u"SELECT PRC_ProcUser FROM SYS_INST_PRCS WHERE PRC_TaskID=?1 AND "
                       u"PRC_NodeName=?2 ORDER BY PRC_ID DESC"),
               {CComVariant(taskId), BoundText(node)});
    // The descending order puts the highest step id first, so the front row is the latest step.
    return rows.empty() ? CString() : TextOf(rows.front());
}

std::vector<CString> SqlTaskServices::StepHandlers(Connection& conn, LONG taskId) {
    std::vector<CString> handlers;
    // Empty and repeated handlers are kept, so an entry's position is that of its step.
    for (const CComVariant& v :
         Column(conn,
                CString(u"SELECT PRC_ProcUser FROM SYS_INST_PRCS WHERE PRC_TaskID=? ORDER BY "
                        u"PRC_ID"),
                {CComVariant(taskId)}))
        handlers.push_back(TextOf(v));
    return handlers;
}

bool SqlTaskServices::FormFieldValue(Connection& conn, LONG taskId, const CString& table,
                                     const CString& field, CComVariant& value) {
    // A name without a dot arrives from CTextTemplate::Resolve with an empty table and ends here,
    // before a query runs.
    if (table.IsEmpty() || field.IsEmpty())
        throw CBPException(kErrFormFieldName, table + u"." + field);
    // The names come from definitions: they go into the statement as identifiers only once the
    // catalogue knows them.
    const std::vector<CComVariant> found =
        Column(conn,
               CString(u"SELECT COUNT(*) FROM information_schema.columns WHERE table_name=?1 AND "
                       u"column_name=?2"),
               {BoundText(table), BoundText(field)});
    CComVariant count = found.empty() ? CComVariant() : found.front();
    // The conversion makes lVal valid whatever integer type the count came in; an empty variant
    // converts to 0 and so counts as missing.
    if (count.ChangeType(VT_I4) != S_OK || count.lVal == 0)
        throw CBPException(kErrFormFieldMissing, table + u"." + field);
    CString sql;
    sql.Format(u"SELECT %s FROM %s WHERE TaskID=?", SqlIdentifier(field), SqlIdentifier(table));
    const std::vector<CComVariant> values = Column(conn, sql, {CComVariant(taskId)});
    if (values.empty()) return false;
    value = values.front();
    return true;
}

BOOL SqlTaskServices::FormatMailLink(const CString& name, int slot, Connection& conn,
                                     const CBTask* task, const CBProc* step,
                                     const CBUser& languageUser, CString& out) {
    const bool known = KeyEquals(name, CString(u"mailOpenFormProcLink")) ||
                       KeyEquals(name, CString(u"mailShowFormLink"));
    // Either a step or a task is enough. Other names leave here before the settings are read.
    if (!known || (!step && !task)) return FALSE;
    return FormatMailLinkText(
        name, GetSysSettingText(slot, conn, kSettingBaseUrl),
        GetSysSettingTextForUser(slot, conn, languageUser, kSettingOpenFormLinkText),
        GetSysSettingTextForUser(slot, conn, languageUser, kSettingShowFormLinkText), task, step,
        out);
}

}  // namespace tessaron::server
