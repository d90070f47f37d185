#include "server/runtime/StepRecords.h"

#include <charconv>
#include <cmath>
#include <string>

#include "server/directory/DirectorySql.h"
#include "server/runtime/ExprCharClass.h"
#include "server/runtime/RuntimeSql.h"
#include "server/runtime/WorkCalendar.h"
#include "server/sql/DbException.h"
#include "server/sql/SqlText.h"

namespace tessaron::server {

namespace {

// The receive time plus the hours, or the zero date (no time) for too few hours or a sum outside
// the calendar.
COleDateTime TimeAfter(const COleDateTime& received, double hours) {
    if (!(hours >= kMinStepHours)) return COleDateTime();
    const COleDateTime when = CWorkCalendar::AddHours(received, hours);
    return when.GetStatus() == COleDateTime::valid ? when : COleDateTime();
}

struct ReminderGroup {
    LONG enable;
    LONG fromMode;
    double fromHours;
    const CString& fromField;
    LONG everyMode;
    double everyHours;
    const CString& everyField;
};

ReminderGroup GroupFor(const CBNode& n, LONG priority) {
    switch (priority) {
        case kPriorityHigh:
            return {n.NODE_ENH_Enable,    n.NODE_ENH_FromMode,  n.NODE_ENH_FromHours,
                    n.NODE_ENH_FromField, n.NODE_ENH_EveryMode, n.NODE_ENH_EveryHours,
                    n.NODE_ENH_EveryField};
        case kPriorityUrgent:
            return {n.NODE_ENE_Enable,    n.NODE_ENE_FromMode,  n.NODE_ENE_FromHours,
                    n.NODE_ENE_FromField, n.NODE_ENE_EveryMode, n.NODE_ENE_EveryHours,
                    n.NODE_ENE_EveryField};
        default:
            return {n.NODE_ENN_Enable,    n.NODE_ENN_FromMode,  n.NODE_ENN_FromHours,
                    n.NODE_ENN_FromField, n.NODE_ENN_EveryMode, n.NODE_ENN_EveryHours,
                    n.NODE_ENN_EveryField};
    }
}

CComVariant Text(const CString& value) {
    return server::sql::Text(value);
}
CComVariant TextOrNull(const CString& value) {
    return server::sql::NullableText(value);
}
CComVariant DateOrNull(const COleDateTime& value) {
    return server::sql::Date(value, true);
}
CComVariant Int(LONG value) {
    return CComVariant(value);
}

}  // namespace

double LeadingDecimal(const CString& text) {
    int i = 0;
    while (i < text.GetLength() && expr::IsSpace(text.GetAt(i))) ++i;
    // Only what a decimal number can hold is handed to the reader, so no name (inf, nan) and no
    // hexadecimal form is taken for one.
    std::string chars;
    for (; i < text.GetLength(); ++i) {
        const char16_t c = text.GetAt(i);
        if (!((c >= u'0' && c <= u'9') || c == u'.' || c == u'+' || c == u'-' || c == u'e' ||
              c == u'E'))
            break;
        chars += static_cast<char>(c);
    }
    const char* begin = chars.data();
    const char* end = chars.data() + chars.size();
    bool negative = false;
    if (begin != end && (*begin == '+' || *begin == '-')) {
        negative = *begin == '-';
        ++begin;
    }
    if (begin == end || *begin == '+' || *begin == '-') return 0.0;
    double value = 0.0;
    const auto result = std::from_chars(begin, end, value, std::chars_format::general);
    if (result.ec != std::errc() || !std::isfinite(value)) return 0.0;
    return negative ? -value : value;
}

double SettingHours(LONG mode, double hours, const CString& field, FieldValueSource& fields) {
    const double value = mode == 1 ? LeadingDecimal(fields.GetFieldText(field)) : hours;
    return std::isfinite(value) ? value : 0.0;
}

void StepDeadlines(CBProc& step, const CBNode& node, LONG taskPriority, FieldValueSource& fields) {
    if (node.NODE_NodeType != kNodeTypeProcess) return;
    if (node.NODE_EP_Enable) {
        const double hours = SettingHours(node.NODE_EP_HoursMode, node.NODE_EP_Hours,
                                          node.NODE_EP_HoursField, fields);
        step.PRC_ExpireProcFrom = TimeAfter(step.PRC_RecvTime, hours);
    }
    if (node.NODE_EN_Enable) {
        const ReminderGroup group = GroupFor(node, taskPriority);
        if (group.enable) {
            const double from =
                SettingHours(group.fromMode, group.fromHours, group.fromField, fields);
            step.PRC_ExpireNotifyFrom = TimeAfter(step.PRC_RecvTime, from);
            const double every =
                SettingHours(group.everyMode, group.everyHours, group.everyField, fields);
            if (every >= kMinStepHours) step.PRC_NotifyEvery = every;
        }
    }
}

CBProc NewHandlerStep(LONG taskId, const CBNode& node, const CString& account, LONG taskPriority,
                      const RuntimeClock& clock, FieldValueSource& fields) {
    CBProc step;
    step.PRC_TaskID = taskId;
    step.PRC_IsShareProc = 0;
    step.PRC_Type = node.NODE_NodeType;
    step.PRC_NodeName = node.NODE_NodeName;
    step.PRC_ProcUser = account;
    step.PRC_RecvTime = clock.Now();
    step.PRC_NotifyEvery = 0.0;
    StepDeadlines(step, node, taskPriority, fields);
    return step;
}

CBProc NewShareStep(LONG taskId, const CBNode& node, const RuntimeClock& clock) {
    CBProc step;
    step.PRC_TaskID = taskId;
    step.PRC_IsShareProc = 1;
    step.PRC_Type = node.NODE_NodeType;
    step.PRC_NodeName = node.NODE_NodeName;
    step.PRC_RecvTime = clock.Now();
    return step;
}

void RenewStep(CBProc& step, const RuntimeClock& clock, const CString* account) {
    step.PRC_Finished = 0;
    step.PRC_RecvTime = clock.Now();
    step.PRC_ProcTime = COleDateTime();
    step.PRC_SelActName.Empty();
    step.PRC_FormFile.Empty();
    step.PRC_Note.Empty();
    step.PRC_ExpireProcFrom = COleDateTime();
    step.PRC_ExpireNotifyFrom = COleDateTime();
    if (account != nullptr) step.PRC_ProcUser = *account;
}

CBProc StepFromRow(const Recordset& row) {
    CBProc s;
    int value = 0;
    auto readInt = [&](const char16_t* column, LONG& out) {
        value = out;
        ReadInt(row, column, value);
        out = value;
    };
    auto readFlag = [&](const char16_t* column, LONG& out) {
        value = out;
        ReadFlag(row, column, value);
        out = value;
    };
    readInt(u"PRC_ID", s.PRC_ID);
    readInt(u"PRC_TaskID", s.PRC_TaskID);
    readFlag(u"PRC_IsShareProc", s.PRC_IsShareProc);
    readFlag(u"PRC_IsRecedeProc", s.PRC_IsRecedeProc);
    readInt(u"PRC_Type", s.PRC_Type);
    ReadText(row, u"PRC_NodeName", s.PRC_NodeName);
    ReadText(row, u"PRC_SelActName", s.PRC_SelActName);
    ReadText(row, u"PRC_ProcUser", s.PRC_ProcUser);
    ReadDate(row, u"PRC_RecvTime", s.PRC_RecvTime);
    ReadDate(row, u"PRC_OpenTime", s.PRC_OpenTime);
    ReadDate(row, u"PRC_ProcTime", s.PRC_ProcTime);
    readFlag(u"PRC_Finished", s.PRC_Finished);
    ReadText(row, u"PRC_Note", s.PRC_Note);
    ReadDate(row, u"PRC_LastNotifyTime", s.PRC_LastNotifyTime);
    readInt(u"PRC_NotifyCount", s.PRC_NotifyCount);
    ReadDate(row, u"PRC_ExpireNotifyFrom", s.PRC_ExpireNotifyFrom);
    // A single-precision column, which the directory's readers do not take.
    CComVariant every;
    try {
        every = row.GetValue(CString(u"PRC_NotifyEvery"));
    } catch (const DbError& e) {
        throw DbException(e);
    }
    if (every.vt == VT_R4) s.PRC_NotifyEvery = every.fltVal;
    ReadDate(row, u"PRC_ExpireProcFrom", s.PRC_ExpireProcFrom);
    ReadText(row, u"PRC_FormFile", s.PRC_FormFile);
    return s;
}

BoundStatement StepInsertSql(const CBProc& s) {
    return {
        CString(u"INSERT INTO SYS_INST_PRCS (PRC_TaskID, PRC_IsShareProc, PRC_IsRecedeProc, "
                u"PRC_Type, PRC_NodeName, PRC_SelActName, PRC_ProcUser, PRC_RecvTime, "
                u"PRC_OpenTime, PRC_ProcTime, PRC_Finished, PRC_Note, PRC_LastNotifyTime, "
                u"PRC_NotifyCount, PRC_ExpireNotifyFrom, PRC_NotifyEvery, PRC_ExpireProcFrom, "
                u"PRC_FormFile) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10, ?11, ?12, ?13, "
                u"?14, ?15, ?16, ?17, ?18)"),
        {
            Int(s.PRC_TaskID),
            Int(s.PRC_IsShareProc),
            Int(s.PRC_IsRecedeProc),
            Int(s.PRC_Type),
            Text(s.PRC_NodeName),
            TextOrNull(s.PRC_SelActName),
            TextOrNull(s.PRC_ProcUser),
            DateOrNull(s.PRC_RecvTime),
            DateOrNull(s.PRC_OpenTime),
            DateOrNull(s.PRC_ProcTime),
            Int(s.PRC_Finished),
            TextOrNull(s.PRC_Note),
            DateOrNull(s.PRC_LastNotifyTime),
            Int(s.PRC_NotifyCount),
            DateOrNull(s.PRC_ExpireNotifyFrom),
            server::sql::Decimal(s.PRC_NotifyEvery, 1, true),
            DateOrNull(s.PRC_ExpireProcFrom),
            Text(s.PRC_FormFile),
        }};
}

BoundStatement StepUpdateSql(const CBProc& s) {
    return {CString(u"UPDATE SYS_INST_PRCS SET PRC_ProcUser=?1, PRC_SelActName=?2, "
                    u"PRC_ProcTime=?3, PRC_Finished=?4, PRC_Note=?5, PRC_LastNotifyTime=?6, "
                    u"PRC_NotifyCount=?7, PRC_ExpireNotifyFrom=?8, PRC_NotifyEvery=?9, "
                    u"PRC_ExpireProcFrom=?10, PRC_FormFile=?11 WHERE PRC_ID=?12"),
            {TextOrNull(s.PRC_ProcUser), TextOrNull(s.PRC_SelActName), DateOrNull(s.PRC_ProcTime),
             Int(s.PRC_Finished), TextOrNull(s.PRC_Note), DateOrNull(s.PRC_LastNotifyTime),
             Int(s.PRC_NotifyCount), DateOrNull(s.PRC_ExpireNotifyFrom),
             server::sql::Decimal(s.PRC_NotifyEvery, 1, true), DateOrNull(s.PRC_ExpireProcFrom),
             Text(s.PRC_FormFile), Int(s.PRC_ID)}};
}

}  // namespace tessaron::server
