// The step actions that move a step without routing: pick up, give back, forward, recede, jump
// back from a recede step, restart; and the two lists a client needs to offer recede and jump.
#include <map>
#include <set>

#include "foundation/records/BPException.h"
#include "server/runtime/Proc.h"
#include "server/runtime/ProcLink.h"
#include "server/runtime/RuntimeAccess.h"
#include "server/runtime/StepRecords.h"
#include "server/runtime/Task.h"
#include "server/store/TableCache.h"

namespace tessaron::server {
namespace {

CBAction SystemAction(const CBTask& task, const CBProc& step, const char16_t* name) {
    CBAction action;
    action.ACT_WfCatName = task.TASK_WfCat;
    action.ACT_WfName = task.TASK_WfName;
    action.ACT_NodeName = step.PRC_NodeName;
    action.ACT_ActionName = name;
    return action;
}

// Whether following the task's step links from `step` reaches a step at node `x`; a step closed
// by sending the task back whose one successor lies at `x` does not count (that successor is the
// recede step itself). Each step is decided once, so cycles end.
class RecedeWalk {
public:
    RecedeWalk(const CProcs& steps, const CProcLinks& links, const CString& x)
        : m_steps(steps), m_links(links), m_x(x) {}

    bool LeadsTo(const CProc& t) {
        if (KeyEquals(t.PRC_NodeName, m_x)) return false;
        const auto known = m_known.find(t.PRC_ID);
        if (known != m_known.end()) return known->second;
        m_known[t.PRC_ID] = false;  // while it is being decided, a way back to it leads nowhere
        std::vector<CProc> successors;
        for (const CProcLink& link : m_links) {
            if (link.PL_ProcIDFrom != t.PRC_ID) continue;
            const CProc to = link.GetToProc(m_steps);
            if (to.IsValid()) successors.push_back(to);
        }
        bool result = false;
        if (t.IsSelRecedeBack() && successors.size() == 1 &&
            KeyEquals(successors[0].PRC_NodeName, m_x)) {
            result = false;
        } else {
            for (const CProc& s : successors) {
                if (KeyEquals(s.PRC_NodeName, m_x) || LeadsTo(s)) {
                    result = true;
                    break;
                }
            }
        }
        m_known[t.PRC_ID] = result;
        return result;
    }

private:
    const CProcs& m_steps;
    const CProcLinks& m_links;
    CString m_x;
    std::map<LONG, bool> m_known;
};

}  // namespace

void CProc::Pickup(RuntimeCall& rt, const CUser& user) {
    if (!PRC_IsShareProc) throw CBPException(kErrNotShareStep);
    CUsers shares;
    GetShareUsers(rt.slot, rt.conn, shares);
    if (shares.FindByAccount(user.USER_Account) < 0) throw CBPException(kErrNotShareUser);
    if (!PRC_ProcUser.IsEmpty()) {
        if (KeyEquals(PRC_ProcUser, user.USER_Account)) throw CBPException(kErrAlreadyPickedUp);
        throw CBPException(kErrPickedUpByOther, PRC_ProcUser);
    }
    // A shared step that was closed without being picked up (its task stopped, or an or-join
    // passed it by) must not come back to life.
    if (PRC_Finished) throw CBPException(kErrStepFinished);
    PRC_ProcUser = user.USER_Account;
    Close(rt.Clock(), kSysActionPickup);
    Update(rt.conn);
    const CString account = user.USER_Account;
    *this = StoreCopy(rt, *this, &account, PRC_IsShareProc, PRC_IsRecedeProc, true);
}

void CProc::GiveBack(RuntimeCall& rt, const CUser& user) {
    if (!KeyEquals(PRC_ProcUser, user.USER_Account)) throw CBPException(kErrGiveBackNotHandler);
    if (!PRC_IsShareProc) throw CBPException(kErrGiveBackNotShared);
    if (PRC_ProcUser.IsEmpty()) throw CBPException(kErrGiveBackNoHandler);
    if (PRC_Finished) throw CBPException(kErrGiveBackFinished);
    Close(rt.Clock(), kSysActionGiveBack);
    Update(rt.conn);
    const CString nobody;
    CProc shared = StoreCopy(rt, *this, &nobody, PRC_IsShareProc, 0, false);
    if (shared.CopyShareUsers(rt.conn, *this) == 0) {
        const CTask task = GetParentTask(rt.conn);
        const CProc source = task.GetPickupSource(rt.conn, *this);
        if (!source.IsValid() || shared.CopyShareUsers(rt.conn, source) == 0)
            throw CBPException(kErrGiveBackNoShareUser);
    }
    *this = shared;
}

void CProc::Forward(RuntimeCall& rt, const CString& account, const CString& memo) {
    Close(rt.Clock(), kSysActionForward);
    if (!memo.IsEmpty()) PRC_Note = memo;
    Update(rt.conn);
    const CProc closed = *this;
    CProc next = StoreCopy(rt, closed, &account, 0, 0, true);
    const CTask task = GetParentTask(rt.conn);
    next.NotifyByMail(rt, task, &closed, SystemAction(task, closed, kSysActionForward), nullptr,
                      StepNotice::Forwarded);
    *this = next;
}

void CProc::RecedeBack(RuntimeCall& rt, const CProc& earlier, const CString& memo) {
    Close(rt.Clock(), kSysActionRecedeBack);
    PRC_Note = memo;
    Update(rt.conn);
    const CProc closed = *this;
    CProc back = StoreCopy(rt, earlier, nullptr, earlier.PRC_IsShareProc, 1, true);
    const CTask task = GetParentTask(rt.conn);
    back.NotifyByMail(rt, task, &closed, SystemAction(task, closed, kSysActionRecedeBack), nullptr,
                      StepNotice::Receded);
    *this = back;
}

void CProc::JumpToRecedeFrom(RuntimeCall& rt, CFormFields& fields, const CString& gridTables,
                             const CString&, CProcs& newSteps) {
    // Jumping from any other step would close it and leave its branch with no open step.
    CProcs senders;
    if (PRC_IsRecedeProc) GetRecedeFromProcs(rt.conn, senders);
    if (senders.GetSize() == 0) throw CBPException(kErrNotRecedeStep, PRC_ID);
    CTask task = GetParentTask(rt.conn);
    fields.SaveToTask(rt.slot, rt.conn, task, gridTables);
    Close(rt.Clock(), kSysActionJumpToRecedeFrom);
    Update(rt.conn);
    CProcs made;
    for (const CProc& sender : senders)
        made.Add(StoreCopy(rt, sender, nullptr, sender.PRC_IsShareProc, 0, true));
    const CBAction action = SystemAction(task, *this, kSysActionJumpToRecedeFrom);
    for (CProc& step : made)
        step.NotifyByMail(rt, task, this, action, nullptr, StepNotice::BackFromRecede);
    newSteps.Append(made);
}

void CProc::Restart(RuntimeCall& rt) {
    CTask task = GetParentTask(rt.conn);
    const CProc from = *this;
    *this = task.Restart(rt, &from, nullptr);
}

void CProc::GetRecedeFromProcs(Connection& conn, CProcs& steps) const {
    GetParentTask(conn).GetRecedeSenders(conn, *this, steps);
}

void CProc::GetProcsCanRecedeBack(Connection& conn, CProcs& list) const {
    CProcs steps;
    CProcLinks links;
    steps.OpenOfTask(conn, PRC_TaskID);
    links.OpenOfTask(conn, PRC_TaskID);
    RecedeWalk walk(steps, links, PRC_NodeName);
    for (int i = steps.GetSize() - 1; i >= 0; --i) {
        const CProc& r = steps[i];
        if (!r.IsHumanStep() || !r.PRC_Finished || r.IsSelSysAction()) continue;
        if (list.FindNode(r.PRC_NodeName) >= 0) continue;
        if (walk.LeadsTo(r)) list.Add(r);
    }
}

}  // namespace tessaron::server
