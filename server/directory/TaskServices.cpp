#include "server/directory/TaskServices.h"

#include <atomic>

#include "foundation/records/BPException.h"
#include "server/directory/DirectorySql.h"
#include "server/directory/SysSettings.h"
#include "server/directory/TableCache.h"
#include "server/sql/SqlText.h"

namespace tessaron::server {

namespace {

// Reads the first column of every row of a query.
std::vector<CComVariant> Column(Connection& conn, const CString& sql) {
    CountDirectoryStatement();
    std::vector<CComVariant> values;
    try {
        Recordset rs;
        rs.SetCursorLocation(CursorLocation::UseClient);
        rs.Open(sql, conn);
        for (; !rs.IsEOF(); rs.MoveNext()) values.push_back(rs.GetValue(0L));
        rs.Close();
    } catch (const DbError& e) {
        ThrowFromDbError(e, &sql);
    }
    return values;
}

CString TextOf(const CComVariant& v) {
    CString text = v.vt == VT_BSTR ? v.bstrVal : CString();
    text.TrimRight();
    return text;
}

// Reads the task and step tables directly, for as long as the workflow runtime has not
// installed its own services.
class SqlTaskServices : public TaskServices {
public:
    CString LastHandlerAtNode(Connection& conn, LONG taskId, const CString& node) override {
        CString sql;
        sql.Format(
            u"SELECT PRC_ProcUser FROM SYS_INST_PRCS WHERE PRC_TaskID=%d AND PRC_NodeName=%s ORDER "
            u"BY PRC_ID DESC",
            taskId, SqlText(node));
        const std::vector<CComVariant> rows = Column(conn, sql);
        return rows.empty() ? CString() : TextOf(rows.front());
    }

    std::vector<CString> StepHandlers(Connection& conn, LONG taskId) override {
        CString sql;
        sql.Format(u"SELECT PRC_ProcUser FROM SYS_INST_PRCS WHERE PRC_TaskID=%d ORDER BY PRC_ID",
                   taskId);
        std::vector<CString> handlers;
        for (const CComVariant& v : Column(conn, sql)) handlers.push_back(TextOf(v));
        return handlers;
    }

    bool FormFieldValue(Connection& conn, LONG taskId, const CString& table, const CString& field,
                        CComVariant& value) override {
        if (table.IsEmpty() || field.IsEmpty())
            throw CBPException(kErrFormFieldName, table + u"." + field);
        // The names come from definitions: they go into the statement as identifiers only once the
        // catalogue knows them.
        CString check;
        check.Format(
            u"SELECT COUNT(*) FROM information_schema.columns WHERE table_name=%s AND "
            u"column_name=%s",
            SqlText(table), SqlText(field));
        const std::vector<CComVariant> found = Column(conn, check);
        CComVariant count = found.empty() ? CComVariant() : found.front();
        if (count.ChangeType(VT_I4) != S_OK || count.lVal == 0)
            throw CBPException(kErrFormFieldMissing, table + u"." + field);
        CString sql;
        sql.Format(u"SELECT %s FROM %s WHERE TaskID=%d", SqlIdentifier(field), SqlIdentifier(table),
                   taskId);
        CountDirectoryStatement();
        try {
            Recordset rs;
            rs.SetCursorLocation(CursorLocation::UseClient);
            rs.Open(sql, conn);
            if (rs.IsEOF()) return false;
            value = rs.GetValue(0L);
            return true;
        } catch (const DbError& e) {
            ThrowFromDbError(e, &sql);
        }
    }

    BOOL FormatMailLink(const CString& name, int slot, Connection& conn, const CBTask* task,
                        const CBProc* step, const CBUser& languageUser, CString& out) override {
        const bool open = KeyEquals(name, CString(u"mailOpenFormProcLink"));
        const bool show = KeyEquals(name, CString(u"mailShowFormLink"));
        if (!(open && step) && !(show && (step || task))) return FALSE;
        const CString base = GetSysSettingText(slot, conn, kSettingBaseUrl);
        if (open) {
            out.Format(
                u"<a href=\"%s/bin/process/default.asp?pid=%d\">%s</a>", base, step->PRC_ID,
                GetSysSettingTextForUser(slot, conn, languageUser, kSettingOpenFormLinkText));
        } else if (step) {
            out.Format(
                u"<a href=\"%s/bin/detail/default.asp?pid=%d\">%s</a>", base, step->PRC_ID,
                GetSysSettingTextForUser(slot, conn, languageUser, kSettingShowFormLinkText));
        } else {
            out.Format(
                u"<a href=\"%s/bin/detail/default.asp?tid=%d\">%s</a>", base, task->TASK_ID,
                GetSysSettingTextForUser(slot, conn, languageUser, kSettingShowFormLinkText));
        }
        return TRUE;
    }
};

SqlTaskServices g_default;
std::atomic<TaskServices*> g_services{nullptr};

}  // namespace

TaskServices& GetTaskServices() {
    TaskServices* s = g_services.load(std::memory_order_acquire);
    return s ? *s : g_default;
}

void SetTaskServices(TaskServices* services) {
    g_services.store(services, std::memory_order_release);
}

}  // namespace tessaron::server
