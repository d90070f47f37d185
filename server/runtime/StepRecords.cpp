/*
 * Turns a node's hour settings, a task's priority and a clock reading into the times of a new
 * step, and maps steps to and from their table row. NewHandlerStep stamps the receive time first,
 * then StepDeadlines derives the other times from it, going through SettingHours and
 * LeadingDecimal where a form field supplies the hours. Reading, inserting and updating all go by
 * one column table, which keeps the statement texts, built once on first use, in step with the
 * values bound later. No statement is run here: callers receive the text and its parameters and
 * execute them.
 */
#include "server/runtime/StepRecords.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <stdexcept>
#include <string>
#include <vector>

#include "server/runtime/ExprCharClass.h"
#include "server/runtime/WorkCalendar.h"
#include "server/sql/SqlText.h"
#include "server/store/RecordRows.h"

namespace tessaron::server {

namespace {

// The receive time plus the hours, or the zero date (no time) for too few hours or a sum outside
// the calendar.
COleDateTime TimeAfter(const COleDateTime& received, double hours) {
    // Written as a negated comparison so that a NaN is refused too. 0.09 hours passes, 0.08 gives
    // the zero date.
    if (!(hours >= kMinStepHours)) return COleDateTime();
    const COleDateTime when = CWorkCalendar::AddHours(received, hours);
    return when.GetStatus() == COleDateTime::valid ? when : COleDateTime();
}

// One priority's reminder settings. The two field names are references into the node, so a group
// must not outlive the CBNode it was taken from.
struct ReminderGroup {
    LONG enable;
    LONG fromMode;
    double fromHours;
    const CString& fromField;
    LONG everyMode;
    double everyHours;
    const CString& everyField;
};

// A priority other than high or urgent, unknown numbers included, falls to the normal (ENN) group.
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

}  // namespace

// Works in two stages: collect the characters a decimal may hold, then parse as many of them as
// form a number. " 2.5 hours" collects "2.5"; "2024-03-05" is collected whole, but parsing stops
// at the second part's dash and gives 2024.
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
    // std::from_chars takes no leading plus, so the sign is removed here and applied to the
    // result.
    if (begin != end && (*begin == '+' || *begin == '-')) {
        negative = *begin == '-';
        ++begin;
    }
    // A second sign must be refused here: from_chars accepts a minus itself, and "--1" would
    // otherwise come out as 1.
    if (begin == end || *begin == '+' || *begin == '-') return 0.0;
    double value = 0.0;
    const auto result = std::from_chars(begin, end, value, std::chars_format::general);
    // Covers text without digits, such as "." or "e5", and values out of range, such as "1e999".
    if (result.ec != std::errc() || !std::isfinite(value)) return 0.0;
    return negative ? -value : value;
}

double SettingHours(LONG mode, double hours, const CString& field, FieldValueSource& fields) {
    // The field is looked up in mode 1 only, and then the stored hours are ignored even if its
    // text holds no number. An exception from the lookup passes to the caller.
    const double value = mode == 1 ? LeadingDecimal(fields.GetFieldText(field)) : hours;
    return std::isfinite(value) ? value : 0.0;
}

// PRC_RecvTime must be set before the call, since both times are counted from it. The deadline
// (EP) and the reminders (EN) are switched on independently of each other.
void StepDeadlines(CBProc& step, const CBNode& node, LONG taskPriority, FieldValueSource& fields) {
    if (node.NODE_NodeType != kNodeTypeProcess) return;
    if (node.NODE_EP_Enable) {
        const double hours = SettingHours(node.NODE_EP_HoursMode, node.NODE_EP_Hours,
                                          node.NODE_EP_HoursField, fields);
        step.PRC_ExpireProcFrom = TimeAfter(step.PRC_RecvTime, hours);
    }
    if (node.NODE_EN_Enable) {
        // Reminders need two switches: NODE_EN_Enable for the node and the enable flag of the
        // priority's own group. A disabled group does not fall back to the normal one.
        const ReminderGroup group = GroupFor(node, taskPriority);
        if (group.enable) {
            const double from =
                SettingHours(group.fromMode, group.fromHours, group.fromField, fields);
            step.PRC_ExpireNotifyFrom = TimeAfter(step.PRC_RecvTime, from);
            const double every =
                SettingHours(group.everyMode, group.everyHours, group.everyField, fields);
            // Too short an interval leaves PRC_NotifyEvery as it was, which is why NewHandlerStep
            // clears it beforehand.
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
    // The record's default interval is not 0, so without this a step with no reminders would carry
    // an interval.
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

// A null account keeps the present handler, while a pointer to an empty text clears it; giving a
// shared step back relies on that difference.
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

namespace {

// SYS_INST_PRCS, one column per field; the id is the row's identity.
constexpr Column<CBProc> kStepColumns[] = {
    {"PRC_ID", ColumnRule::kWrittenApart},
    {"PRC_TaskID"},
    {"PRC_IsShareProc", ColumnRule::kBit},
    {"PRC_IsRecedeProc", ColumnRule::kBit},
    {"PRC_Type"},
    {"PRC_NodeName"},
    {"PRC_SelActName", ColumnRule::kTextOrNull},
    {"PRC_ProcUser", ColumnRule::kTextOrNull},
    {"PRC_RecvTime"},
    {"PRC_OpenTime"},
    {"PRC_ProcTime"},
    {"PRC_Finished", ColumnRule::kBit},
    {"PRC_Note", ColumnRule::kTextOrNull},
    {"PRC_LastNotifyTime"},
    {"PRC_NotifyCount"},
    {"PRC_ExpireNotifyFrom"},
    {"PRC_NotifyEvery", ColumnRule::kReal},
    {"PRC_ExpireProcFrom"},
    {"PRC_FormFile"},
};
static_assert(CoversFields(kStepColumns));

}  // namespace

CBProc StepFromRow(const Row& row) {
    CBProc s;
    ReadRow(row, s, kStepColumns);
    return s;
}

namespace {

// What a step's update sets, in the statement's order.
constexpr const char16_t* kStepUpdated[] = {
    u"PRC_ProcUser",    u"PRC_SelActName",     u"PRC_ProcTime",    u"PRC_Finished",
    u"PRC_Note",        u"PRC_LastNotifyTime", u"PRC_NotifyCount", u"PRC_ExpireNotifyFrom",
    u"PRC_NotifyEvery", u"PRC_ExpireProcFrom", u"PRC_FormFile"};

// The texts of a step's insert and update, made once: every processed step writes both, and the
// columns are the same for every step. `updated` holds where each updated column stands among the
// values of WriteValues.
struct StepStatements {
    CString insert;
    CString update;
    std::vector<std::size_t> updated;
};

// A blank step serves only to obtain the column names and their order; its values are dropped. The
// static is initialised once even with several threads calling, and if the lambda throws, the next
// call tries again.
const StepStatements& StepTexts() {
    static const StepStatements texts = [] {
        const RowValues all = WriteRow(CBProc(), kStepColumns);
        StepStatements out;
        out.insert = all.InsertInto(u"SYS_INST_PRCS").sql;
        RowValues set;
        for (const char16_t* name : kStepUpdated) {
            const auto& columns = all.Columns();
            const auto at = std::find_if(columns.begin(), columns.end(),
                                         [&](const auto& c) { return c.first.View() == name; });
            if (at == columns.end()) throw std::logic_error("a step's update names no column");
            // Positions count the inserted columns, without PRC_ID: PRC_ProcUser is stored as 6
            // and PRC_SelActName as 5, though the update sets them in the opposite order.
            out.updated.push_back(static_cast<std::size_t>(at - columns.begin()));
            set.Add(at->first, at->second);
        }
        // The 0 only gives the WHERE clause its parameter; StepUpdateSql binds the real id.
        out.update = set.UpdateOf(u"SYS_INST_PRCS", {{u"PRC_ID", CComVariant(0)}}).sql;
        return out;
    }();
    return texts;
}

}  // namespace

BoundStatement StepInsertSql(const CBProc& s) {
    return {StepTexts().insert, WriteValues(s, kStepColumns)};
}

BoundStatement StepUpdateSql(const CBProc& s) {
    const StepStatements& texts = StepTexts();
    SqlParams all = WriteValues(s, kStepColumns);
    BoundStatement out{texts.update, {}};
    out.params.reserve(texts.updated.size() + 1);
    // Moving the values out is sound only while kStepUpdated names each column once; a repeated
    // name would bind an already moved value.
    for (const std::size_t at : texts.updated) out.params.push_back(std::move(all[at]));
    // The id goes last because the WHERE clause follows the SET list.
    out.params.push_back(CComVariant(s.PRC_ID));
    return out;
}

}  // namespace tessaron::server
