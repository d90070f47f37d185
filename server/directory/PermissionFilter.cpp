/*
 * Builds the SQL condition that limits a task query to the tasks a user may read. For each
 * workflow, FlowTerm asks InitiatorList whose tasks are readable and adds category, name and, if
 * needed, an initiator list; FlowsTerms joins such terms with or. The public overloads differ only
 * in where the candidate initiators come from: the caller's list, or the users the filter loads on
 * first need and keeps in users_ for later calls.
 */
#include "server/directory/PermissionFilter.h"

#include "server/directory/DefinitionRows.h"
#include "server/directory/DirectorySql.h"
#include "server/directory/MemCaches.h"
#include "server/directory/User.h"
#include "server/directory/UserElement.h"

namespace tessaron::server {

// A text of 8000 characters gives two pieces, 7892 and 108 long; joined in order they are the text
// again.
CStringArray SplitFilterText(const CString& text) {
    CStringArray pieces;
    for (int i = 0; i < text.GetLength(); i += kFilterPieceLength)
        pieces.Add(text.Mid(i, kFilterPieceLength));
    return pieces;
}

namespace {

constexpr LONG kUserTypeInitiator = 1;

// The elements of one side (allow or deny) split by what their resolution depends on: the
// initiator (user type 1, resolved per candidate), or nothing (resolved once). Elements that
// need a task (a step's processor, a form field, the participants) name nobody without one, and
// a form field would fail the whole query for want of form data, so they are left out.
struct Side {
    CUserElements fixed;
    CUserElements perInitiator;

    explicit Side(const CUserElements& elements) {
        for (const CUserElement& e : elements) {
            if (e.IsIndependencyUE())
                fixed.Add(e);
            else if (e.UE_UserType == kUserTypeInitiator)
                perInitiator.Add(e);
        }
    }
};

}  // namespace

CTaskFilter::CTaskFilter(TaskServices& tasks) : tasks_(tasks) {}

CTaskFilter::~CTaskFilter() = default;

CString CTaskFilter::GetInitiatorList(int slot, Connection& conn, const CUser& user,
                                      const CWorkflow& workflow, const CUsers& users) const {
    return InitiatorList(slot, conn, user, workflow, &users);
}

// The result has three meanings that FlowTerm relies on: an empty string sets no limit on the
// initiator, a list of only the empty account means no initiator is readable, and otherwise the
// list names the accounts. A null users stands for the filter's own list.
CString CTaskFilter::InitiatorList(int slot, Connection& conn, const CUser& user,
                                   const CWorkflow& workflow, const CUsers* users) const {
    CMemUserElements elements(slot, conn, FALSE);
    CUserElements denied, allowed;
    elements.GetWorkflowPermissions(denied, workflow, kDenyReadBit);
    elements.GetWorkflowPermissions(allowed, workflow, kAllowReadBit);
    const CString none = u"(" + SqlText(CString()) + u")";
    if (denied.HasEveryOne()) return none;
    // With a deny element present the shortcut would be wrong, because that element may still take
    // out single initiators.
    if (allowed.HasEveryOne() && denied.GetSize() == 0) return CString();

    // The same answers as resolving every element for every candidate: what does not depend on
    // the initiator is resolved once.
    const CBTask noTask;
    const CUser noInitiator;
    const Side deny(denied), allow(allowed);
    // These elements give the same answer for each initiator, so an empty user and task will do
    // and one match settles the whole workflow; deny is asked first because it outweighs allow.
    if (deny.fixed.IncludesUser(slot, conn, tasks_, noInitiator, noTask, user)) return none;
    const bool allowedAlways =
        allowed.HasEveryOne() ||
        allow.fixed.IncludesUser(slot, conn, tasks_, noInitiator, noTask, user);
    if (!allowedAlways && allow.perInitiator.GetSize() == 0) return none;

    if (!users) {
        // Loaded once per filter: a list of twenty workflows reads the users at most once, and
        // users added later are not seen by this object.
        if (!users_) {
            users_ = std::make_unique<CUsers>();
            users_->Open(slot, conn, 4);  // every user not marked deleted
        }
        users = users_.get();
    }
    CString accounts;
    for (const CUser& initiator : *users) {
        // With bob and alice as candidates, both otherwise allowed, and a deny element that
        // matches only when bob is the initiator, bob is skipped and the list names alice alone.
        if (deny.perInitiator.GetSize() != 0 &&
            deny.perInitiator.IncludesUser(slot, conn, tasks_, initiator, noTask, user))
            continue;
        if (!allowedAlways &&
            !allow.perInitiator.IncludesUser(slot, conn, tasks_, initiator, noTask, user))
            continue;
        if (!accounts.IsEmpty()) accounts += u",";
        accounts += SqlText(initiator.USER_Account);
    }
    // An empty string would lift the limit, so a search that finds nobody must return none.
    return accounts.IsEmpty() ? none : u"(" + accounts + u")";
}

CString CTaskFilter::FlowTerm(int slot, Connection& conn, const CUser& user,
                              const CWorkflow& workflow, const CUsers* users,
                              const char16_t* prefix) const {
    const CString initiators = InitiatorList(slot, conn, user, workflow, users);
    const CString column(prefix);
    CString term = u" (" + column + u"WfCat=" + SqlText(workflow.WF_Cat) + u" and " + column +
                   u"WfName=" + SqlText(workflow.WF_Name);
    if (!initiators.IsEmpty()) term += u" and " + column + u"Initiator IN" + initiators;
    return term + u") ";
}

CString CTaskFilter::FlowsTerms(int slot, Connection& conn, const CUser& user,
                                const CWorkflows& workflows, const CUsers* users,
                                const char16_t* prefix) const {
    if (workflows.GetSize() == 0) return CString();
    CString terms;
    for (const CWorkflow& w : workflows) {
        if (!terms.IsEmpty()) terms += u" or ";
        terms += FlowTerm(slot, conn, user, w, users, prefix);
    }
    return u" (" + terms + u") ";
}

CString CTaskFilter::GetFlowFilterString(int slot, Connection& conn, const CUser& user,
                                         const CWorkflow& workflow, const CUsers& users,
                                         const char16_t* prefix) const {
    return FlowTerm(slot, conn, user, workflow, &users, prefix);
}

CString CTaskFilter::GetFlowsFilterString(int slot, Connection& conn, const CUser& user,
                                          const CWorkflows& workflows, const CUsers& users,
                                          const char16_t* prefix) const {
    return FlowsTerms(slot, conn, user, workflows, &users, prefix);
}

CString CTaskFilter::GetFlowFilterString(int slot, Connection& conn, const CUser& user,
                                         const CWorkflow& workflow, const char16_t* prefix) const {
    return FlowTerm(slot, conn, user, workflow, nullptr, prefix);
}

CString CTaskFilter::GetFlowsFilterString(int slot, Connection& conn, const CUser& user,
                                          const CWorkflows& workflows,
                                          const char16_t* prefix) const {
    return FlowsTerms(slot, conn, user, workflows, nullptr, prefix);
}

}  // namespace tessaron::server
