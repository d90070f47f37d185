// Processing a step with a node action, and the routing that follows it: the next nodes whose
// links pass, the steps made for them (automatic nodes are passed at once), joins, the end of the
// task; then the notices and the data adapters of what routing made.
#include "server/runtime/Routing.h"

#include <set>

#include "foundation/records/BPException.h"
#include "platform/variant/VariantValue.h"
#include "server/definitions/FlowDefinition.h"
#include "server/definitions/FormData.h"
#include "server/definitions/Workflow.h"
#include "server/directory/SysSettings.h"
#include "server/directory/UserElement.h"
#include "server/runtime/AdapterRuns.h"
#include "server/runtime/Notices.h"
#include "server/runtime/Proc.h"
#include "server/runtime/ProcLink.h"
#include "server/runtime/StepRecords.h"
#include "server/runtime/Task.h"
#include "server/store/TableCache.h"

namespace tessaron::server {
namespace {

// The kinds of node, as the definitions store them.
enum NodeType : LONG {
    kStart = 1,
    kNotification = 3,
    kAnd = 4,
    kOr = 5,
    kApprove = 6,
    kReject = 7,
    kEndNode = 8,
    kHQ = 9,
    kAdapter = 10,
};

}  // namespace

CString TaskFieldSource::GetFieldText(const CString& name) {
    CFormField field;
    field.Open(m_conn, m_taskId, name);
    return CVariantValue(field.Value).ToString();
}

// ---- the definition graph ---------------------------------------------------------------------

namespace flow {
namespace {

CNode FirstOfType(const CWorkflow& workflow, LONG type) {
    for (const CNode& n : workflow.m_Nodes)
        if (n.NODE_NodeType == type) return n;
    return CNode();
}

// A node name as the graph compares it: A-Z without regard to case.
std::u16string NameKey(const CString& name) {
    std::u16string key = name.Str();
    for (char16_t& c : key)
        if (c >= u'A' && c <= u'Z') c = static_cast<char16_t>(c - u'A' + u'a');
    return key;
}

}  // namespace

CAction GetAction(const CWorkflow& workflow, const CString& node, const CString& action) {
    const int i = node::Find(workflow.m_Nodes, node);
    if (i < 0) return CAction();
    for (const CAction& a : workflow.m_Nodes[i].m_Actions)
        if (KeyEquals(a.ACT_ActionName, action)) return a;
    return CAction();
}

CNode GetEndNode(const CWorkflow& workflow) {
    return FirstOfType(workflow, kEndNode);
}
CNode GetStartNode(const CWorkflow& workflow) {
    return FirstOfType(workflow, kStart);
}

bool HasAndJoin(const CWorkflow& workflow) {
    for (const CNode& n : workflow.m_Nodes)
        if (n.NODE_NodeType == kAnd) return true;
    return false;
}

CNode FindNode(const CWorkflow& workflow, const CString& name) {
    const int i = node::Find(workflow.m_Nodes, name);
    return i < 0 ? CNode() : workflow.m_Nodes[i];
}

CLink FindLink(const CWorkflow& workflow, const CBAction& action, const CBNode& node) {
    for (const CLink& l : workflow.m_Links) {
        if (KeyEquals(l.LINK_FromNodeName, action.ACT_NodeName) &&
            KeyEquals(l.LINK_FromActionName, action.ACT_ActionName) &&
            KeyEquals(l.LINK_ToNodeName, node.NODE_NodeName))
            return l;
    }
    return CLink();
}

BOOL CanPass(int slot, Connection& conn, TaskServices& tasks, const CLink& link, const CBTask& task,
             const CUser& user) {
    if (!link::PassesInitiatorFilter(slot, conn, tasks, link, user, task)) return FALSE;
    if (link.LINK_UseCond) {
        TaskFieldSource fields(conn, task.TASK_ID);
        CTaskExprEvaluator condition(link.LINK_CondExpress, fields);
        if (!condition.Evaluate()) return FALSE;
    }
    return TRUE;
}

void GetPassableNextNodes(int slot, Connection& conn, TaskServices& tasks,
                          const CWorkflow& workflow, const CBAction& action, const CBTask& task,
                          const CUser& initiator, CNodes& nodes) {
    CNodes candidates;
    workflow::GetNextNodes(workflow, action, candidates);
    if (action.ACT_GotoEndAsReject) {
        nodes.Append(candidates);
        return;
    }
    for (const CNode& candidate : candidates) {
        const CLink link = FindLink(workflow, action, candidate);
        if (!link.IsValid() || !CanPass(slot, conn, tasks, link, task, initiator)) continue;
        nodes.Add(candidate);
        if (link.LINK_Break) break;
    }
}

bool CanReach(const CWorkflow& workflow, const CString& from, const CString& to) {
    // Backwards from `to` over the links that end at a node, as paths are grown: a link's
    // from-node is taken when it is `from`, or when it exists and is not a start node.
    std::vector<CString> pending{to};
    std::set<std::u16string> seen{NameKey(to)};
    if (KeyEquals(from, to)) return true;
    while (!pending.empty()) {
        const CString at = pending.back();
        pending.pop_back();
        for (const CLink& l : workflow.m_Links) {
            if (!KeyEquals(l.LINK_ToNodeName, at)) continue;
            if (KeyEquals(l.LINK_FromNodeName, from)) return true;
            const int i = node::Find(workflow.m_Nodes, l.LINK_FromNodeName);
            if (i < 0 || workflow.m_Nodes[i].NODE_NodeType == kStart) continue;
            if (seen.insert(NameKey(l.LINK_FromNodeName)).second)
                pending.push_back(workflow.m_Nodes[i].NODE_NodeName);
        }
    }
    return false;
}

void GetNodeForms(int slot, Connection& conn, const std::filesystem::path& home,
                  const CWorkflow& workflow, CForms& forms) {
    CNodes nodes;
    workflow::LoadFlowDefine(slot, conn, workflow, &nodes, nullptr);
    for (const CNode& n : nodes) {
        if (!n.IsHumanStep()) continue;
        const CForm form = node::GetCurForm(slot, conn, home, n);
        if (form.IsValid() && forms.Find(form.Cat, form.Shape) < 0) forms.Add(form);
    }
}

}  // namespace flow

// ---- routing ----------------------------------------------------------------------------------

namespace {

// What one processing collects while it routes.
struct RouteLists {
    CNodes notificationNodes;
    CProcs adapterSteps;
    CProcs newSteps;
    int calls = 0;
};

// More routing calls than this in one processing means the graph loops through automatic nodes.
constexpr int kMaxRoutingCalls = 256;

const CAction& OnlyAction(const CNode& node) {
    if (node.m_Actions.GetSize() != 1) throw CBPException(kErrNodeActions, node.NODE_NodeName);
    return node.m_Actions[0];
}

// One step at the node per user, each its own handler's, linked from `from`.
void AddHandlerSteps(RuntimeCall& rt, const CProc& from, const CTask& task, const CNode& node,
                     const CUsers& users, RouteLists& lists) {
    for (const CUser& user : users) {
        CProc s = CProc::ForHandler(rt, task.TASK_ID, node, user.USER_Account, task.TASK_Priority);
        s.Insert(rt.conn, TRUE, &task);
        CProcLink(from, s).Insert(rt.conn);
        lists.newSteps.Add(s);
    }
}

// A new automatic step at the node, linked from the step that led to it; written closed (at the
// request's time) when `closed`.
CProc AutomaticStep(RuntimeCall& rt, const CProc& from, const CTask& task, const CNode& node,
                    bool closed = false) {
    CProc step = CProc::Shared(rt, task.TASK_ID, node);
    if (closed) {
        step.PRC_Finished = 1;
        step.PRC_ProcTime = rt.Now();
    }
    step.Insert(rt.conn, FALSE, &task);
    CProcLink(from, step).Insert(rt.conn);
    return step;
}

// What one processing routes through: its call, the task's workflow, the task as the request
// holds it, its initiator, the users the handler chose, and what the routing collects.
struct Routing {
    RuntimeCall& rt;
    const CWorkflow& workflow;
    CTask& task;
    const CUser& initiator;
    const CUsers* chosen;
    RouteLists& lists;
};

void Route(Routing& r, CProc& step, const CBAction& action, const CString& memo);

// A notification, approve, reject or adapter node: its step, the task's result, and on along the
// node's one action.
void PassAutomaticNode(Routing& r, const CProc& from, const CNode& n) {
    const CAction& only = OnlyAction(n);
    CProc s = AutomaticStep(r.rt, from, r.task, n);
    if (n.NODE_NodeType == kApprove || n.NODE_NodeType == kReject) {
        if (n.NODE_NodeType == kApprove) {
            r.task.SetApprove();
        } else {
            r.task.SetReject();
        }
        r.task.Update(r.rt.conn);
    }
    if (n.NODE_NodeType == kNotification) r.lists.notificationNodes.Add(n);
    if (n.NODE_NodeType == kAdapter) r.lists.adapterSteps.Add(s);
    r.lists.newSteps.Add(s);
    Route(r, s, only, CString());
}

// An or-join: the first branch passes; the others that could still arrive are closed.
void PassOrJoin(Routing& r, const CProc& from, const CNode& n) {
    const CAction& only = OnlyAction(n);
    CProc s = AutomaticStep(r.rt, from, r.task, n);
    CProcs rivals;
    r.task.GetCurProcsBefore(r.rt.conn, r.workflow, n, rivals);
    for (CProc& rival : rivals) {
        rival.PRC_Finished = 1;
        rival.PRC_ProcTime = r.rt.Now();
        rival.Update(r.rt.conn, &r.task);
        CProcLink(rival, s).Insert(r.rt.conn);
    }
    r.lists.newSteps.Add(s);
    Route(r, s, only, CString());
}

// An and-join: a branch waits at it while another can still arrive; the last one passes and
// takes the waiting links with it.
void PassAndJoin(Routing& r, const CProc& from, const CNode& n) {
    const CAction& only = OnlyAction(n);
    CProcs pending;
    r.task.GetCurProcsBefore(r.rt.conn, r.workflow, n, pending);
    if (!pending.IsEmpty()) {
        CProcLink(from, n.NODE_NodeName).Insert(r.rt.conn);
        return;
    }
    CProc s = AutomaticStep(r.rt, from, r.task, n);
    CProcLinks waiting;
    waiting.OpenOfTaskWithMarker(r.rt.conn, r.task.TASK_ID, n.NODE_NodeName);
    for (CProcLink& link : waiting) {
        link.PL_SPM1.Empty();
        link.PL_ProcIDTo = s.PRC_ID;
        link.Update(r.rt.conn);
    }
    r.lists.newSteps.Add(s);
    Route(r, s, only, CString());
}

// The end: the task finishes, its steps closed.
void EndTask(Routing& r, const CProc& from, const CNode& n, const CBAction& action) {
    // The end's step is written as closing the task's steps leaves it, so that it is not written
    // twice.
    CProc s = AutomaticStep(r.rt, from, r.task, n, true);
    // What the stored task is while its steps close: the request holds it as stored.
    const bool counted = r.task.TASK_Finished != 0 && r.task.TASK_Enable != 0;
    if (action.ACT_GotoEndAsReject) r.task.SetReject();
    r.task.Finish(r.rt.Clock());
    // The steps are closed before the finished task is written, so that the statistics take the
    // finished task with its closed steps at once.
    r.task.CloseAllProcs(r.rt, counted, flow::HasAndJoin(r.workflow));
    r.task.Update(r.rt.conn, counted);
    r.lists.newSteps.Add(s);
}

// A node people handle: a step for each receiver, or one step shared among them.
void SendToReceivers(Routing& r, const CProc& from, const CNode& n) {
    CUsers receivers;
    node::ChooseReceptors(r.rt.slot, r.rt.conn, r.rt.taskServices, n, r.initiator, r.task,
                          receivers);
    if (receivers.IsEmpty()) throw CBPException(kErrNoReceiver, n.NODE_NodeName);
    if (n.NODE_RecpPolicy != 3) {
        AddHandlerSteps(r.rt, from, r.task, n, receivers, r.lists);
        return;
    }
    CProc s = CProc::Shared(r.rt, r.task.TASK_ID, n);
    s.Insert(r.rt.conn, FALSE, &r.task);
    CProcLink(from, s).Insert(r.rt.conn);
    for (const CUser& user : receivers) s.AddShareUser(r.rt.conn, user.USER_Account);
    r.lists.newSteps.Add(s);
}

// Closes the step with the action and passes on to every node its links let through. A step not
// written yet (a task's first) is written here, closed.
void Route(Routing& r, CProc& step, const CBAction& action, const CString& memo) {
    if (++r.lists.calls > kMaxRoutingCalls) throw CBPException(kErrRoutingTooLong);
    CNodes next;
    flow::GetPassableNextNodes(r.rt.slot, r.rt.conn, r.rt.taskServices, r.workflow, action, r.task,
                               r.initiator, next);
    if (next.IsEmpty())
        throw CBPException(action.ACT_GotoEndAsReject ? kErrNoEndNode : kErrNoLinkPasses);

    step.Close(r.rt.Clock(), action.ACT_ActionName);
    step.PRC_Note = memo;
    step.PRC_FormFile =
        node::GetFormFile(r.rt.slot, r.rt.conn, r.rt.env.home, step.GetFlowNode(r.workflow));
    if (!step.IsValid()) {
        step.Insert(r.rt.conn, FALSE, &r.task);
    } else {
        step.Update(r.rt.conn, &r.task);
    }

    for (const CNode& n : next) {
        switch (n.NODE_NodeType) {
            case kNotification:
            case kApprove:
            case kReject:
            case kAdapter:
                PassAutomaticNode(r, step, n);
                break;
            case kOr:
                PassOrJoin(r, step, n);
                break;
            case kAnd:
                PassAndJoin(r, step, n);
                break;
            case kEndNode:
                EndTask(r, step, n, action);
                break;
            case kHQ:
                if (r.chosen == nullptr || r.chosen->IsEmpty())
                    throw CBPException(kErrNoChosenUsers, n.NODE_NodeName);
                AddHandlerSteps(r.rt, step, r.task, n, *r.chosen, r.lists);
                break;
            default:
                SendToReceivers(r, step, n);
                break;
        }
    }
}

// A node's mail list resolved for the task and its initiator, each user once.
CUsers MailUsers(RuntimeCall& rt, const CUserElements& elements, const CUser& initiator,
                 const CBTask& task) {
    CUsers users;
    elements.GetUsers(rt.slot, rt.conn, rt.taskServices, initiator, task, users);
    DropRepeatedUsers(users);
    return users;
}

// The action of the step's node by its name; the timeout's own name routes along the links drawn
// under it.
CAction ActionAt(const CWorkflow& workflow, const CString& nodeName, const CString& actionName) {
    CAction action;
    if (KeyEquals(actionName, CString(kSysActionTimeout))) {
        action.ACT_WfCatName = workflow.WF_Cat;
        action.ACT_WfName = workflow.WF_Name;
        action.ACT_NodeName = nodeName;
        action.ACT_ActionName = kSysActionTimeout;
        return action;
    }
    action = flow::GetAction(workflow, nodeName, actionName);
    if (!action.IsValid()) throw CBPException(kErrNoAction);
    return action;
}

// Joins that no open branch can reach any more stop waiting; no step is made there.
void ReleaseUnreachableJoins(RuntimeCall& rt, const CWorkflow& workflow, CTask& task) {
    CNodes marked;
    task.GetMarkedNodes(rt.conn, workflow, marked);
    for (const CNode& n : marked) {
        CProcs pending;
        task.GetCurProcsBefore(rt.conn, workflow, n, pending);
        if (!pending.IsEmpty()) continue;
        CProcLinks waiting;
        waiting.OpenOfTaskWithMarker(rt.conn, task.TASK_ID, n.NODE_NodeName);
        for (CProcLink& link : waiting) {
            link.PL_SPM1.Empty();
            link.Update(rt.conn);
        }
    }
}

// The notices of the notification nodes that routing passed, sent by the step's handler.
void ComposeNodeNotices(RuntimeCall& rt, const CNodes& nodes, const CTask& task, const CProc& step,
                        const CUser& handler, const CUser& initiator) {
    if (!rt.env.smtp.IsConfigured()) return;
    for (const CNode& n : nodes) {
        NoticeEvent event;
        event.task = task;
        event.step = step;
        event.node = n;
        NoticeParties parties;
        parties.sender = handler;
        parties.to = MailUsers(rt, n.m_MailTo, initiator, task);
        parties.cc = MailUsers(rt, n.m_MailCc, initiator, task);
        parties.bcc = MailUsers(rt, n.m_MailBcc, initiator, task);
        rt.notices.push_back(ComposeNotice(rt.slot, rt.conn, rt.taskServices,
                                           NoticeKind::NotificationNode, event, parties));
    }
}

}  // namespace

void CProc::Process(RuntimeCall& rt, const CTask& stored, CWorkflow& workflow,
                    const CString& action, const CString& gridTables, CFormFields& fields,
                    const CString& memo, const CUsers* chosen, CProcs* newSteps) {
    CTask task = stored;
    if (!task.IsValid()) throw CBPException(kErrNoTask);
    // The form data goes to the form's own tables; the task's row stays as it was read.
    fields.SaveToTask(rt.slot, rt.conn, task, gridTables);
    DoProcess(rt, workflow, action, memo, chosen, newSteps, &task);
}

void CProc::DoProcess(RuntimeCall& rt, CWorkflow& workflow, const CString& actionName,
                      const CString& memo, const CUsers* chosen, CProcs* newSteps,
                      const CTask* stored) {
    CTask task = stored != nullptr ? *stored : GetParentTask(rt.conn);
    if (!task.IsValid()) throw CBPException(kErrNoTask);
    const CUser initiator = task.GetInitiator(rt.slot, rt.conn);
    if (!initiator.IsValid()) throw CBPException(kErrNoInitiator);
    const CUser handler = GetProcUser(rt.slot, rt.conn);
    if (PRC_Finished) throw CBPException(kErrStepFinished);

    const CAction action = ActionAt(workflow, PRC_NodeName, actionName);
    RouteLists lists;
    Routing routing{rt, workflow, task, initiator, chosen, lists};
    Route(routing, *this, action, memo);

    // A task that routing finished has no marker left (the end cleared them); a workflow without
    // an and-join never marks a link.
    if (!task.TASK_Finished && flow::HasAndJoin(workflow))
        ReleaseUnreachableJoins(rt, workflow, task);
    // The notices are composed now and handed over once the work has committed.
    ComposeNodeNotices(rt, lists.notificationNodes, task, *this, handler, initiator);
    // Without a pause between the new steps' notices: they leave from the outbox, off the worker.
    if (task.TASK_Finished) {
        task.SendResultMail(rt, *this, action);
    } else {
        for (CProc& s : lists.newSteps)
            if (s.IsHumanStep())
                s.NotifyByMail(rt, task, this, action, nullptr, StepNotice::NewStep);
    }

    for (const CProc& s : lists.adapterSteps) PrepareAdapter(rt, s.GetFlowNode(workflow), task);

    if (newSteps != nullptr) {
        newSteps->RemoveAll();
        for (const CProc& s : lists.newSteps)
            if (s.IsHumanStep()) newSteps->Add(s);
    }
}

void CProc::NotifyByMail(RuntimeCall& rt, const CBTask& task, const CProc* fromStep,
                         const CBAction& action, const CUser* sender, StepNotice kind) {
    if (!rt.env.smtp.IsConfigured()) return;  // nothing could be handed over
    CBWorkflow workflow;
    workflow.WF_Cat = task.TASK_WfCat;
    workflow.WF_Name = task.TASK_WfName;
    const CNode node = workflow::GetNode(rt.slot, rt.conn, workflow, PRC_NodeName);
    if (!node.GetFlagSendMailToReceptor()) return;

    NoticeParties parties;
    parties.sender = StepNoticeSender(rt.slot, rt.conn, fromStep, sender);
    if (kind == StepNotice::NewStep && PRC_IsShareProc) {
        GetShareUsers(rt.slot, rt.conn, parties.to);
    } else {
        parties.to.Add(GetProcUser(rt.slot, rt.conn));
    }
    NoticeKind notice = NoticeKind::NewStep;
    switch (kind) {
        case StepNotice::NewStep:
            notice = PRC_IsShareProc ? NoticeKind::SharedStep : NoticeKind::NewStep;
            break;
        case StepNotice::Receded:
            notice = NoticeKind::Receded;
            break;
        case StepNotice::BackFromRecede:
            notice = NoticeKind::BackFromRecede;
            break;
        case StepNotice::Forwarded:
            notice = NoticeKind::Forwarded;
            break;
        case StepNotice::Restarted:
            notice = NoticeKind::Restarted;
            break;
    }
    NoticeEvent event;
    event.task = task;
    event.step = *this;
    if (fromStep != nullptr) event.fromStep = *fromStep;
    event.action = action;
    rt.notices.push_back(ComposeNotice(rt.slot, rt.conn, rt.taskServices, notice, event, parties));
}

// Memo texts of the timer's actions (system settings).
constexpr int kSettingTimeoutMemo = 105;
constexpr int kSettingHandOnMemo = 106;

enum ExpiryProcessing : LONG { kAutoAction = 1, kHandOn = 2, kTimeoutLink = 3 };

void CProc::OnTimeout(RuntimeCall& rt) {
    const CTask task = GetParentTask(rt.conn);
    CWorkflow workflow;
    workflow.WF_Cat = task.TASK_WfCat;
    workflow.WF_Name = task.TASK_WfName;
    workflow::LoadFullFlowDefine(rt.slot, rt.conn, workflow);
    const CNode node = GetFlowNode(workflow);
    auto clearExpiry = [&] {
        PRC_ExpireProcFrom = COleDateTime();
        Update(rt.conn);
    };
    if (!node.IsValid() || node.NODE_NodeType != kNodeTypeProcess || !node.NODE_EP_Enable) {
        clearExpiry();
        return;
    }
    switch (node.NODE_EP_ProcType) {
        case kAutoAction:
            DoProcess(rt, workflow, node.NODE_EP_AutoProcActName,
                      GetSysSettingText(rt.slot, rt.conn, kSettingTimeoutMemo), nullptr, nullptr);
            return;
        case kTimeoutLink:
            DoProcess(rt, workflow, CString(kSysActionTimeout), CString(), nullptr, nullptr);
            return;
        case kHandOn: {
            CUsers receivers;
            node.m_Receptors.GetReceptors(rt.slot, rt.conn, rt.taskServices,
                                          task.GetInitiator(rt.slot, rt.conn), task, receivers);
            if (receivers.IsEmpty()) throw CBPException(kErrNoReceiver, node.NODE_NodeName);
            const int at = receivers.FindByAccount(PRC_ProcUser);
            const CUser& next =
                at < 0 || at == receivers.GetSize() - 1 ? receivers[0] : receivers[at + 1];
            if (KeyEquals(next.USER_Account, PRC_ProcUser)) return;
            Forward(rt, next.USER_Account, GetSysSettingText(rt.slot, rt.conn, kSettingHandOnMemo));
            return;
        }
        default:
            clearExpiry();
            return;
    }
}

CMailMessage CProc::ComposeReminder(RuntimeCall& rt) const {
    const CTask task = GetParentTask(rt.conn);
    const CNode node = GetNode(rt.slot, rt.conn);
    const CUser initiator = task.GetInitiator(rt.slot, rt.conn);
    NoticeParties parties;
    parties.sender.Open(rt.slot, rt.conn, CString(u"sa"));
    parties.to.Add(GetProcUser(rt.slot, rt.conn));
    parties.cc = MailUsers(rt, node.m_MailCc, initiator, task);
    NoticeEvent event;
    event.task = task;
    event.step = *this;
    event.fromStep = *this;
    event.initiator = initiator;
    return ComposeNotice(rt.slot, rt.conn, rt.taskServices, NoticeKind::Reminder, event, parties);
}

BOOL CProc::CountReminder(Connection& conn, const COleDateTime& sentAt) {
    // Only the two reminder columns: the step may have changed since it was read.
    const long rows =
        conn.Execute(CString(u"UPDATE SYS_INST_PRCS SET PRC_NotifyCount=PRC_NotifyCount+1, "
                             u"PRC_LastNotifyTime=? WHERE PRC_ID=? AND PRC_Finished=0"),
                     SqlParams{CComVariant(sentAt), CComVariant(PRC_ID)});
    if (rows == 0) return FALSE;
    ++PRC_NotifyCount;
    PRC_LastNotifyTime = sentAt;
    return TRUE;
}

BOOL CProc::SendReminder(RuntimeCall& rt) {
    if (!ComposeReminder(rt).Send(rt.env.smtp.Get())) return FALSE;
    return CountReminder(rt.conn, rt.Now());
}

}  // namespace tessaron::server
