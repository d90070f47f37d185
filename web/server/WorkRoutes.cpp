// Work (Routes.h): the work list and the task lists, starting a task, a step's page and its
// posts, a task's page and its deletion, the handled steps, the organisation and a task's trace.
#include <functional>
#include <map>
#include <vector>

#include "foundation/client/Form.h"
#include "foundation/client/Group.h"
#include "foundation/client/Instances.h"
#include "foundation/client/Workflow.h"
#include "foundation/protocol/ErrorCodes.h"
#include "web/pageobjects/AspTree.h"
#include "web/pageobjects/WebText.h"
#include "web/server/PageBook.h"
#include "web/server/RouteHelpers.h"
#include "web/server/Routes.h"
#include "web/server/TaskForms.h"
#include "web/server/WebApp.h"
#include "web/server/WebPages.h"
#include "web/server/WorkPages.h"

namespace tessaron::web {

using client::CAction;
using client::CActions;
using client::CProc;
using client::CProcs;
using client::CTask;
using client::CUser;

namespace {

// The step ("pid") or task ("tid") the request names, opened on the session's connection; not
// valid when the request names none or kaServer does not show it to the account.
template <class Record>
Record OpenNamed(SessionCall& call, const char* param) {
    Record record;
    const LONG id = NumberOf(call.request.Query(param), -1);
    if (id >= 0) record.Open(call.Connection(), static_cast<DWORD>(id));
    return record;
}

void WorkList(SessionCall& call) {
    CProcs pending, shared, sentBack;
    // Only the pages shown are read, however long the queues; each list has its page parameter.
    const auto read = [&](const char* param, auto get, CProcs& steps) {
        LONG page = NumberOf(call.request.Query(param), 1);
        LONG pageSize = call.app.Options().workListPageSize;
        LONG total = 0;
        (call.User().*get)(call.Connection(), page, pageSize, total, steps);
    };
    read("CurPage", &CUser::GetMyProcsPage, pending);
    read("SharePage", &CUser::GetShareProcsPage, shared);
    read("BackPage", &CUser::GetMyProcsRecedePage, sentBack);
    PageBook book;
    AddTasksOfSteps(call.Connection(), {&pending, &shared, &sentBack}, book);
    Send(call, Text(call.context.language, WebText::kWorkList),
         RenderWorkList(call.context, pending, shared, sentBack, book, call.page));
}

// My requests or the tasks the account may see, a page at a time.
void TaskList(SessionCall& call, bool accessible) {
    // The browser picks a filter and an order by name; the server gets only the fixed texts.
    const TaskListChoice& filter =
        FindChoice(TaskListFilters(), CString::FromUtf8(call.request.Query("filter")));
    const TaskListChoice& order =
        FindChoice(TaskListOrders(), CString::FromUtf8(call.request.Query("order")));
    LONG page = NumberOf(call.request.Query("CurPage"), 1);
    LONG pageSize = call.app.Options().workListPageSize;
    LONG total = 0;
    client::CTasks tasks;
    if (accessible) {
        call.User().GetAccessibleTasks(call.Connection(), filter.sql, order.sql, page, pageSize,
                                       total, tasks);
    } else {
        call.User().GetMyRequests(call.Connection(), filter.sql, order.sql, page, pageSize, total,
                                  tasks);
    }
    PageBook book;
    std::vector<CString> initiators;
    for (const CTask& task : tasks) initiators.push_back(task.TASK_Initiator);
    AddNames(call.Connection(), initiators, book);
    Send(
        call, Text(call.context.language, accessible ? WebText::kTasks : WebText::kMyRequests),
        RenderTaskList(call.context, tasks, book, accessible ? u"/tasks" : u"/requests", filter.key,
                       order.key, call.page, accessible ? WebText::kNone : WebText::kNoRequests));
}

void StartPage(SessionCall& call) {
    client::CWorkflows workflows;
    workflows.Open(call.Connection(), 4);
    std::vector<StartChoice> choices;
    for (client::CWorkflow& workflow : workflows) {
        if (!workflow.WF_Active) continue;
        if (!workflow.CanStart(call.Connection(), call.User().USER_Account)) continue;
        StartChoice choice{workflow.WF_Cat, workflow.WF_Name, {}, {}};
        const client::CNode start = workflow.GetStartNode(call.Connection());
        const CString form = start.GetFormFile(call.Connection());
        if (FormBindsTables(call, form)) {
            // The form control posts this form's data: its page starts the task.
            choice.formLink =
                Link(call.context, u"/forms/" + UrlEncodePart(form),
                     u"wf=" + UrlEncodePart(workflow.WF_Cat + u"\\" + workflow.WF_Name));
        } else {
            CActions actions;
            start.GetActions(call.Connection(), &actions);
            for (const CAction& action : actions) choice.actions.push_back(action.ACT_ActionName);
        }
        choices.push_back(std::move(choice));
    }
    CString body = RenderMessageBody(CString());
    Send(call, Text(call.context.language, WebText::kStart),
         body + RenderStartList(call.context, choices, Trimmed(call.request.Query("cat"))));
}

void StartPost(SessionCall& call) {
    client::CWorkflow workflow(CString::FromUtf8(call.request.Form("category")),
                               CString::FromUtf8(call.request.Form("workflow")));
    const CString action = CString::FromUtf8(call.request.Form("action"));
    const CString memo = CString::FromUtf8(call.request.Form("memo"));
    if (!WithinLimit(call, memo, kMemoLimit, Text(call.context.language, WebText::kMemo)) ||
        !WithinLimit(call, action, kNameLimit, Text(call.context.language, WebText::kAction)))
        return;
    // Never empty data for a form that binds tables: its page posts it.
    if (FormBindsTables(call,
                        workflow.GetStartNode(call.Connection()).GetFormFile(call.Connection()))) {
        SendError(call, 409, 0, Text(call.context.language, WebText::kFormNeeded));
        return;
    }
    LONG priority = NumberOf(call.request.Form("priority"), 0);
    if (priority > 2) priority = 0;
    CProcs made;
    const CTask task = workflow.Post(call.Connection(), action.GetString(), client::CFormFields(),
                                     u"", priority, memo.GetString(), nullptr, &made);
    call.response.Redirect(call.app.PathOf("/bin/detail/default.asp") +
                           "?tid=" + std::to_string(task.TASK_ID));
}

void ProcessPage(SessionCall& call) {
    CProc step = OpenNamed<CProc>(call, "pid");
    // kaServer opens a step only for who may see it (its handler, a share user, the handler's
    // agent, a reader of the workflow); a refusal answers "not found" as a missing step does.
    if (!step.IsValid()) {
        SendNotFound(call);
        return;
    }
    const CTask task = step.GetParentTask(call.Connection());
    step.PRC_FormFile = StepFormFile(call, step);  // the form the page links
    const bool formNeeded = !step.PRC_Finished && FormBindsTables(call, step.PRC_FormFile);
    std::vector<CAction> list;
    if (!step.PRC_Finished && !formNeeded) {
        CActions actions;
        step.GetNode(call.Connection()).GetActions(call.Connection(), &actions);
        // Actions of the system (pick up, give back ...) are not the user's to choose.
        for (const CAction& action : actions)
            if (action.ACT_ActionName.Left(10).CompareNoCase(u"sys_action") != 0)
                list.push_back(action);
    }
    PageBook book;
    AddNames(call.Connection(), {step.PRC_ProcUser, task.TASK_Initiator}, book);
    // What the initiator wrote at the start, which the handler acts on.
    CString initiatorMemo;
    try {
        CProcs steps;
        task.GetProcs(call.Connection(), &steps);
        for (const CProc& done : steps)
            if (done.IsTypeStart() && done.PRC_Finished) initiatorMemo = done.PRC_Note;
    } catch (const CBPException& e) {
        if (!IsPageLocalError(e.GetErrCode())) throw;
    }
    Send(call, Text(call.context.language, WebText::kProcess),
         RenderProcessPage(call.context, step, task, list, CString(), formNeeded, book,
                           TaskDataOf(call, task), initiatorMemo));
}

void ProcessPost(SessionCall& call) {
    const LONG id = NumberOf(call.request.Query("pid"), -1);
    CProc step;
    try {
        if (id >= 0) step.Open(call.Connection(), static_cast<DWORD>(id));
    } catch (const CBPException& e) {
        // A step the server will not show this user is one that does not exist, for the page.
        if (IsTransportError(e.GetErrCode()) ||
            e.GetErrCode() == tessaron::kErrSessionCredentialsChanged)
            throw;
        step = CProc();
    }
    if (!step.IsValid()) {
        SendNotFound(call);
        return;
    }
    const std::string op = call.request.Form("op");
    const CString memo = CString::FromUtf8(call.request.Form("memo"));
    const CString action = CString::FromUtf8(call.request.Form("action"));
    if (!WithinLimit(call, memo, kMemoLimit, Text(call.context.language, WebText::kMemo)) ||
        !WithinLimit(call, action, kNameLimit, Text(call.context.language, WebText::kAction)))
        return;
    // Pick up and give back act for the session's own account, never one a form names.
    const CUser self(call.User().USER_Account);
    if (op == "pickup") {
        step.Pickup(call.Connection(), self);
    } else if (op == "giveback") {
        step.GiveBack(call.Connection(), self);
    } else if (op == "process") {
        // Never empty data for a form that binds tables: its page posts it.
        if (FormBindsTables(call, StepFormFile(call, step))) {
            SendError(call, 409, 0, Text(call.context.language, WebText::kFormNeeded));
            return;
        }
        step.Process(call.Connection(), action, client::CFormFields(), u"", memo, nullptr, nullptr);
    } else {
        SendError(call, 400, 0, Text(call.context.language, WebText::kForbidden));
        return;
    }
    // The step as it is now: after a pick-up or give-back a new step stands for it.
    call.response.Redirect(call.app.PathOf("/bin/process/default.asp") +
                           "?pid=" + std::to_string(step.PRC_ID));
}

void DetailPage(SessionCall& call) {
    CTask task;
    CString formFile;
    const LONG stepId = NumberOf(call.request.Query("pid"), -1);
    const LONG taskId = NumberOf(call.request.Query("tid"), -1);
    if (stepId >= 0) {
        CProc step;
        step.Open(call.Connection(), static_cast<DWORD>(stepId));
        if (step.IsValid()) {
            task = step.GetParentTask(call.Connection());
            formFile = StepFormFile(call, step);
        }
    } else if (taskId >= 0) {
        task.Open(call.Connection(), static_cast<DWORD>(taskId));
        const CString fm = CString::FromUtf8(call.request.Query("fm"));
        if (task.IsValid())
            formFile = fm.IsEmpty() ? task.GetCurForm(call.Connection()).GetFileName() : fm;
    }
    // kaServer opens the task only for who may see it: a reader of the workflow, or the account
    // of one of its steps (the handler a notice mail was sent to among them).
    if (!task.IsValid()) {
        SendNotFound(call);
        return;
    }
    if (!client::CForm(formFile).IsValid() || client::CForm(formFile).GetFileName() != formFile)
        formFile.Empty();
    CProcs current;
    task.GetCurProcs(call.Connection(), &current);
    const bool canDelete =
        call.User().CanDelete(call.Connection(), static_cast<DWORD>(task.TASK_ID)) != FALSE;
    PageBook book;
    std::vector<CString> people = {task.TASK_Initiator};
    for (const CProc& step : current) people.push_back(step.PRC_ProcUser);
    AddNames(call.Connection(), people, book);
    Send(call, Text(call.context.language, WebText::kDetail),
         RenderDetailPage(call.context, task, current, formFile, canDelete, book,
                          TaskDataOf(call, task)));
}

void DeletePost(SessionCall& call) {
    CTask task = OpenNamed<CTask>(call, "tid");
    if (!task.IsValid()) {
        SendNotFound(call);
        return;
    }
    if (call.request.Form("confirm") != "1") {
        SendError(call, 400, 0, Text(call.context.language, WebText::kDeleteConfirm));
        return;
    }
    // kaServer decides who may delete: a refusal comes back as its error.
    task.Delete(call.Connection());
    CString message;
    message.Format(Text(call.context.language, WebText::kTaskDeleted),
                   static_cast<int>(task.TASK_ID));
    Send(call, Text(call.context.language, WebText::kDeleteTask),
         RenderMessageBody(message) + u"<p>" + u"<a href=\"" +
             HtmlEscape(Link(call.context, u"/requests")) + u"\">" +
             HtmlEscape(Text(call.context.language, WebText::kMyRequests)) + u"</a></p>");
}

void HandledPage(SessionCall& call) {
    HandledView view;
    view.workflow = Trimmed(call.request.Query("wf"));
    view.node = Trimmed(call.request.Query("node"));
    view.handler = Trimmed(call.request.Query("user"));
    view.periodKey = CString::FromUtf8(call.request.Query("months"));
    if (view.handler.IsEmpty()) view.handler = call.User().USER_Account;
    if (!WithinLimit(call, view.workflow, 2 * kNameLimit + 1,
                     Text(call.context.language, WebText::kWorkflow)) ||
        !WithinLimit(call, view.node, kNameLimit, Text(call.context.language, WebText::kStep)) ||
        !WithinLimit(call, view.handler, kNameLimit,
                     Text(call.context.language, WebText::kHandler)))
        return;
    LONG page = NumberOf(call.request.Query("CurPage"), 1);
    LONG pageSize = call.app.Options().workListPageSize;
    LONG total = 0;
    CProcs steps;
    // The order is the server's own (newest first): the browser never sends one.
    call.User().GetProcs(call.Connection(), view.workflow, view.node, view.handler,
                         FindStatChoice(StatPeriods(), view.periodKey).value, CString(), page,
                         pageSize, total, steps);
    Send(call, Text(call.context.language, WebText::kHandledSteps),
         RenderHandledSteps(call.context, steps, view, call.page));
}

void GroupsPage(SessionCall& call) {
    // The tree depth-first, each group's children under it, from one request per root group
    // (its descendants with their parents); a group met again (a loop in the stored parents) is
    // not followed twice.
    CASPTree tree;
    tree.m_strImageDir = call.context.prefix + u"/img";
    std::vector<CString> seen;
    std::map<std::u16string, std::vector<CString>> children;  // by the parent's upper-case name
    const auto keyOf = [](const CString& groupName) {
        CString upper = groupName;
        upper.MakeUpper();
        return std::u16string(upper.GetString());
    };
    std::function<void(const CString&, LONG)> add = [&](const CString& group, LONG level) {
        for (const CString& known : seen)
            if (known.CompareNoCase(group) == 0) return;
        seen.push_back(group);
        tree.AddNode(level, group,
                     Link(call.context, u"/groups", u"group=" + UrlEncodePart(group)));
        if (level >= static_cast<LONG>(CASPTree::kMaxLevel)) return;
        const auto below = children.find(keyOf(group));
        if (below == children.end()) return;
        for (const CString& child : below->second) add(child, level + 1);
    };
    client::CGroups roots;
    roots.OpenRootGroups(call.Connection());
    for (const client::CGroup& root : roots) {
        client::CGroups descendants;
        root.GetChildGroups(call.Connection(), 1, &descendants);
        for (const client::CGroup& group : descendants)
            children[keyOf(group.GROUP_Parent)].push_back(group.GROUP_Name);
    }
    for (const client::CGroup& root : roots) add(root.GROUP_Name, 1);

    const CString name = Trimmed(call.request.Query("group"));
    client::CGroup group;
    client::CUsers users;
    if (!name.IsEmpty()) {
        group.Open(call.Connection(), name);
        if (!group.IsValid()) {
            SendNotFound(call);
            return;
        }
        group.GetUsers(call.Connection(), &users);
    }
    Send(call, Text(call.context.language, WebText::kGroups),
         RenderGroupsPage(call.context, tree.GenTree(call.page), group.GROUP_Name,
                          group.IsValid() ? &users : nullptr));
}

void TracePage(SessionCall& call) {
    const CTask task = OpenNamed<CTask>(call, "tid");
    if (!task.IsValid() ||
        !call.User().CanTrace(call.Connection(), static_cast<DWORD>(task.TASK_ID))) {
        SendNotFound(call);
        return;
    }
    CProcs steps;
    task.GetProcs(call.Connection(), &steps);
    PageBook book;
    std::vector<CString> handlers;
    for (const CProc& step : steps) handlers.push_back(step.PRC_ProcUser);
    AddNames(call.Connection(), handlers, book);
    Send(call, Text(call.context.language, WebText::kTrace),
         RenderTracePage(call.context, task, steps, book));
}

void RequestsPage(SessionCall& call) {
    TaskList(call, false);
}

void TasksPage(SessionCall& call) {
    TaskList(call, true);
}

constexpr PageRoute kPages[] = {
    {"GET", "/", &WorkList},
    {"GET", "/default.asp", &WorkList},
    {"GET", "/requests", &RequestsPage},
    {"GET", "/tasks", &TasksPage},
    {"GET", "/start", &StartPage},
    {"POST", "/start", &StartPost},
    {"GET", "/bin/process/default.asp", &ProcessPage},
    {"POST", "/bin/process/default.asp", &ProcessPost},
    {"GET", "/bin/detail/default.asp", &DetailPage},
    {"POST", "/bin/detail/delete", &DeletePost},
    {"GET", "/handled", &HandledPage},
    {"GET", "/groups", &GroupsPage},
    {"GET", "/bin/trace/default.asp", &TracePage},
};

}  // namespace

RouteFamily WorkRoutes() {
    return {kPages};
}

}  // namespace tessaron::web
