/*
 * Fills text templates and resolves the system variables they name. Fill finds the place-holders
 * in one pass and hands each name to Resolve, which tries a system variable, then a mail link,
 * then a form field of the task, and otherwise writes the place-holder back. ResolveSystemVariable
 * asks the login user, task and step helpers in turn and handles sysToday itself. CSysVariables
 * uses the same resolution for a fixed list of variables, without a task or step.
 */
#include "server/directory/TextTemplate.h"

#include <optional>

#include "foundation/records/BPException.h"
#include "platform/variant/VariantValue.h"
#include "server/directory/DirectorySql.h"
#include "server/directory/Group.h"
#include "server/directory/SysSettings.h"
#include "server/directory/TaskServices.h"
#include "server/directory/User.h"
#include "server/store/TableCache.h"

namespace tessaron::server {

using server::KeyEquals;
using tessaron::Connection;

namespace {

// GetSupportVariables appends in this order, so it decides each variable's index:
// sysLoginUser.Dept is 9 and sysToday is 10. Names such as sysTaskID are left out of the list;
// they need a task, which CSysVariables::Open does not pass.
const char16_t* const kSupported[] = {
    u"sysLoginUser.Account",
    u"sysLoginUser.DisplayName",
    u"sysLoginUser.HRID",
    u"sysLoginUser.Tel",
    u"sysLoginUser.Fax",
    u"sysLoginUser.Mb",
    u"sysLoginUser.EMail",
    u"sysLoginUser.CostCenter",
    u"sysLoginUser.LocationCode",
    u"sysLoginUser.Dept",
    u"sysToday",
    u"sysInitiator",
};

// The login user's fields, by variable name.
struct UserField {
    const char16_t* name;
    // A pointer to member, so that one loop in LoginUserVariable can serve every row of the table.
    CString CBUser::*field;
};
// sysLoginUser.Dept has no row because its value is the name of the primary group and not a field
// of CBUser.
const UserField kUserFields[] = {
    {u"sysLoginUser.Account", &CBUser::USER_Account},
    {u"sysLoginUser.DisplayName", &CBUser::USER_DspName},
    {u"sysLoginUser.HRID", &CBUser::USER_HRID},
    {u"sysLoginUser.Tel", &CBUser::USER_Tel},
    {u"sysLoginUser.Fax", &CBUser::USER_Fax},
    {u"sysLoginUser.Mb", &CBUser::USER_Mb},
    {u"sysLoginUser.EMail", &CBUser::USER_Email},
    {u"sysLoginUser.CostCenter", &CBUser::USER_CostCenter},
    {u"sysLoginUser.LocationCode", &CBUser::USER_LocationCode},
};

// A user without a display name is shown by account.
CString DisplayText(const CBUser& u) {
    return u.USER_DspName.IsEmpty() ? u.USER_Account : u.USER_DspName;
}

bool Is(const CString& name, const char16_t* variable) {
    return KeyEquals(name, CString(variable));
}

// A variable of the logged-in user: TRUE with its value, FALSE without a user; nothing when the
// name is none of them.
std::optional<BOOL> LoginUserVariable(const CString& name, int slot, Connection& conn,
                                      const CUser* loginUser, CString& value) {
    for (const UserField& f : kUserFields) {
        if (!Is(name, f.name)) continue;
        // FALSE means that the name is known but has no value here, which ends the search; nullopt
        // at the end lets the caller try the next helper.
        if (!loginUser) return FALSE;
        value = loginUser->*f.field;
        return TRUE;
    }
    if (Is(name, u"sysLoginUser.Dept")) {
        if (!loginUser) return FALSE;
        value = loginUser->GetPrimaryGroup(slot, conn).GROUP_Name;
        return TRUE;
    }
    return std::nullopt;
}

// The same for a variable of the task.
std::optional<BOOL> TaskVariable(const CString& name, int slot, Connection& conn,
                                 const CUser* loginUser, const CBTask* task,
                                 const CBUser& languageUser, CString& value) {
    if (Is(name, u"sysInitiator")) {
        // A task names its own initiator, whose account is opened to get the display name. Without
        // a task the login user stands in: with Carol logged in, the text is "Carol".
        if (task) {
            CUser initiator;
            initiator.Open(slot, conn, task->TASK_Initiator);
            value = DisplayText(initiator);
            return TRUE;
        }
        if (!loginUser) return FALSE;
        value = DisplayText(*loginUser);
        return TRUE;
    }
    if (Is(name, u"sysPostDate")) {
        if (!task) return FALSE;
        value = server::FormatDatePattern(
            task->TASK_CreateTime,
            GetSysSettingTextForUser(slot, conn, languageUser, server::kSettingPostDatePattern));
        return TRUE;
    }
    if (Is(name, u"sysTaskName")) {
        if (!task) return FALSE;
        value = task->TASK_Name.IsEmpty() ? task->TASK_WfName : task->TASK_Name;
        return TRUE;
    }
    // The workflow's own name, whatever name the task was given: notices name the workflow.
    if (Is(name, u"sysWorkflowName")) {
        if (!task) return FALSE;
        value = task->TASK_WfName;
        return TRUE;
    }
    if (Is(name, u"sysTaskID")) {
        if (!task) return FALSE;
        value.Format(u"%d", task->TASK_ID);
        return TRUE;
    }
    if (Is(name, u"sysPriority")) {
        // The setting code is computed as kSettingPriorityName0 plus the priority, so a value
        // outside 0 to 2 would read some other setting. Priority 3 therefore counts as unresolved.
        if (!task || task->TASK_Priority < 0 || task->TASK_Priority > 2) return FALSE;
        value = GetSysSettingTextForUser(slot, conn, languageUser,
                                         server::kSettingPriorityName0 + task->TASK_Priority);
        return TRUE;
    }
    return std::nullopt;
}

// The same for a variable of the step or the step and action that led to it.
std::optional<BOOL> StepVariable(const CString& name, int slot, Connection& conn,
                                 const CBProc* step, const CBProc* previousStep,
                                 const CBAction* previousAction, const CBUser& languageUser,
                                 CString& value) {
    if (Is(name, u"sysFromStepName")) {
        // This depends on previousStep alone; a current step does not help.
        if (!previousStep) return FALSE;
        value = previousStep->PRC_NodeName;
        return TRUE;
    }
    if (Is(name, u"sysFromActionName")) {
        if (!previousAction) return FALSE;
        value = previousAction->ACT_ActionName;
        return TRUE;
    }
    if (Is(name, u"sysCurrentStepName")) {
        if (!step) return FALSE;
        value = step->PRC_NodeName;
        return TRUE;
    }
    if (Is(name, u"sysReceiveDate")) {
        if (!step) return FALSE;
        value = server::FormatDatePattern(
            step->PRC_RecvTime,
            GetSysSettingTextForUser(slot, conn, languageUser, server::kSettingReceiveDatePattern));
        return TRUE;
    }
    return std::nullopt;
}

}  // namespace

BOOL ResolveSystemVariable(const CString& name, int slot, Connection& conn, const CUser* loginUser,
                           const CBTask* task, const CBProc* step, const CBProc* previousStep,
                           const CBAction* previousAction, const CBUser& languageUser,
                           CString& value) {
    // The condition tests whether the optional holds an answer, not whether the answer is TRUE. A
    // known name without its user, task or step thus returns FALSE at once.
    if (auto found = LoginUserVariable(name, slot, conn, loginUser, value)) return *found;
    if (auto found = TaskVariable(name, slot, conn, loginUser, task, languageUser, value))
        return *found;
    if (auto found =
            StepVariable(name, slot, conn, step, previousStep, previousAction, languageUser, value))
        return *found;
    if (Is(name, u"sysToday")) {
        // The time comes from the connection's clock, which a test can replace, and the time of
        // day is dropped: 23:59 on 5 March becomes midnight of the same day.
        const COleDateTime now = conn.Clock().Now();
        value = COleDateTime(now.GetYear(), now.GetMonth(), now.GetDay(), 0, 0, 0)
                    .Format(CString(u"%x"));
        return TRUE;
    }
    return FALSE;
}

BOOL CSysVariable::Evaluate(int slot, Connection& conn, const CUser* user, const CBTask* task,
                            const CBProc* step) {
    // The one user is both login user and language user; without a user, a default CBUser decides
    // the language.
    const CBUser language = user ? static_cast<const CBUser&>(*user) : CBUser();
    return ResolveSystemVariable(Name, slot, conn, user, task, step, nullptr, nullptr, language,
                                 Value);
}

void CSysVariables::GetSupportVariables() {
    // Existing elements stay, so a second call would add the same names again.
    for (const char16_t* name : kSupported) Add(CSysVariable(CString(name)));
}

void CSysVariables::Open(int slot, Connection& conn, const CUser* user) {
    // The result is not looked at: a variable that cannot be resolved keeps the Value it had.
    for (CSysVariable& v : *this) v.Evaluate(slot, conn, user, nullptr, nullptr);
}

CString EscapeForTarget(const CString& text, TemplateTarget target) {
    if (target == TemplateTarget::Text) return text;
    // The two markups differ in the apostrophe: &#39; for HTML and &apos; for XML.
    return EscapeMarkup(text, target == TemplateTarget::Xml ? Markup::Xml : Markup::Html);
}

CString CTextTemplate::Fill(int slot, Connection& conn, server::TaskServices& tasks,
                            const CBUser* languageUser, const CUser* loginUser, const CBTask* task,
                            const CBProc* step, const CBProc* previousStep,
                            const CBAction* previousAction) {
    const std::u16string& t = m_strTemplate.Str();
    CString result;
    // literalStart is the first character not yet copied to the result, and start is where the
    // latest opening begins. Replaced values go straight to the result and are not scanned again,
    // so a value that contains a place-holder is not expanded.
    std::size_t literalStart = 0, start = 0;
    bool inside = false;
    for (std::size_t i = 0; i < t.size(); ++i) {
        const char16_t ch = t[i];
        if (ch == u'\r' || ch == u'\n') {
            inside = false;  // a place-holder never spans lines
            continue;
        }
        // A second opening replaces the first, which then counts as plain text. In "<%=a
        // <%=sysTaskID%>" start moves from 0 to 5, so "<%=a " is copied and only sysTaskID is
        // resolved.
        if (i >= 2 && t[i - 2] == u'<' && t[i - 1] == u'%' && ch == u'=') {
            inside = true;
            start = i - 2;
            continue;
        }
        if (!inside) continue;
        // The closing bracket is at least four characters after the start, as in "<%=%>", which
        // keeps the length of the name from falling below zero. For "<%=sysTaskID%>" i is 13 and
        // the name is 13 - 1 - 3 = 9 characters from index 3.
        if (i >= 1 && t[i - 1] == u'%' && ch == u'>' && i >= start + 4) {
            result += CString(t.substr(literalStart, start - literalStart));
            const CString name(t.substr(start + 3, i - 1 - (start + 3)));
            result += Resolve(slot, conn, tasks, languageUser, loginUser, task, step, previousStep,
                              previousAction, name);
            literalStart = i + 1;
            inside = false;
        }
    }
    // The rest includes an opening that was never closed, which stays as written.
    result += CString(t.substr(literalStart));
    return result;
}

CString CTextTemplate::Resolve(int slot, Connection& conn, server::TaskServices& tasks,
                               const CBUser* languageUser, const CUser* loginUser,
                               const CBTask* task, const CBProc* step, const CBProc* previousStep,
                               const CBAction* previousAction, const CString& name) {
    const CBUser language = languageUser ? *languageUser : CBUser();
    CString value;
    // System variables come first, so a form field cannot hide one. A system name that lacks its
    // user, task or step falls through to the attempts below.
    if (ResolveSystemVariable(name, slot, conn, loginUser, task, step, previousStep, previousAction,
                              language, value))
        return server::EscapeForTarget(value, m_target);
    if (tasks.FormatMailLink(name, slot, conn, task, step, language, value)) return value;
    if (task) {
        try {
            // The split is at the first dot: "FORM_Data.Amount" gives the table FORM_Data and the
            // field Amount. Without a dot the table is empty, which SqlTaskServices answers with
            // an exception caught below.
            const int dot = name.Find(u'.');
            const CString table = dot < 0 ? CString() : name.Left(dot);
            const CString field = dot < 0 ? name : name.Mid(dot + 1);
            CComVariant v;
            if (tasks.FormFieldValue(conn, task->TASK_ID, table, field, v))
                return server::EscapeForTarget(CVariantValue(v).ToString(), m_target);
        } catch (const CBPException&) {
            // A name that is no form field of the task stays as written.
        }
    }
    // Each %% prints one percent sign, so the place-holder comes back exactly as the template had
    // it.
    return FormatString(CString(u"<%%=%s%%>"), name);
}

}  // namespace tessaron::server
