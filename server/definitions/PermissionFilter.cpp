#include "server/definitions/PermissionFilter.h"

#include <map>
#include <set>
#include <string>
#include <vector>

#include "server/definitions/DefinitionCaches.h"
#include "server/definitions/DefinitionRows.h"
#include "server/directory/DirectorySql.h"
#include "server/directory/Group.h"
#include "server/directory/User.h"
#include "server/directory/UserElement.h"

namespace tessaron::server {

CStringArray SplitFilterText(const CString& text) {
    CStringArray pieces;
    for (int i = 0; i < text.GetLength(); i += kFilterPieceLength)
        pieces.Add(text.Mid(i, kFilterPieceLength));
    return pieces;
}

CString GetPermisionFilterString(int slot, Connection& conn, const CUser& user,
                                 TaskServices& tasks) {
    CWorkflows workflows;
    CMemWorkflows(slot, conn, FALSE).GetAll(workflows);
    CUsers users;
    users.Open(slot, conn, kUsersNotDeleted);
    return CTaskFilter(tasks).GetFlowsFilterString(slot, conn, user, workflows, users);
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

// The users whom an element relative to the initiator can let `user` read tasks of: the user;
// those with a title or membership in a group the user leads or one below it (the user may be
// their supervisor, or their nearest leader with a title); and those in a group the user belongs
// to or one above it (the user may be their co-worker). Every initiator such an element admits is
// among them, so only these need resolving, however many users there are. In account order.
CUsers InitiatorsNear(int slot, Connection& conn, const CUser& user) {
    CMemGroups groups(slot, conn, FALSE);
    CMemGroupLeaders leaders(slot, conn, FALSE);
    CMemGroupMembers members(slot, conn, FALSE);
    CGroupLeaders titles;
    CGroupMembers memberships;
    user.GetMyTitles(slot, conn, titles, memberships);

    std::set<std::u16string> seen;
    std::vector<CString> near;
    auto add = [&](const CString& name) {
        if (!name.IsEmpty() && seen.insert(FoldKey(name)).second) near.push_back(name);
    };
    const int limit = groups.Count() + 1;
    auto upFrom = [&](CString name) {
        for (int step = 0; step < limit && !name.IsEmpty(); ++step) {
            add(name);
            name = groups.FindByName(name).GROUP_Parent;
        }
    };
    for (const CGroupLeader& t : titles) {
        CGroups below;
        groups.GetDescendants(t.GPLD_Group, below);
        for (const CGroup& g : below) add(g.GROUP_Name);
        upFrom(t.GPLD_Group);
    }
    for (const CGroupMember& m : memberships) upFrom(m.GPMEM_Group);

    std::map<std::u16string, CString> accounts{{FoldKey(user.USER_Account), user.USER_Account}};
    for (const CString& name : near) {
        CBGroup group;
        group.GROUP_Name = name;
        CGroupLeaders l;
        leaders.GetLeadersOfGroup(l, group);
        for (const CGroupLeader& r : l) accounts.emplace(FoldKey(r.GPLD_User), r.GPLD_User);
        CGroupMembers m;
        members.GetMembersOfGroup(m, group);
        for (const CGroupMember& r : m) accounts.emplace(FoldKey(r.GPMEM_User), r.GPMEM_User);
    }
    CMemUsers users(slot, conn, FALSE);
    CUsers out;
    for (const auto& [key, account] : accounts) {
        const CUser u = users.FindByAccount(account);
        if (u.IsValid() && u.USER_Delete == 0) out.Add(u);
    }
    return out;
}

}  // namespace

CTaskFilter::CTaskFilter(TaskServices& tasks) : tasks_(tasks) {}

CTaskFilter::~CTaskFilter() = default;

CString CTaskFilter::GetInitiatorList(int slot, Connection& conn, const CUser& user,
                                      const CWorkflow& workflow, const CUsers& users) const {
    return InitiatorList(slot, conn, user, workflow, &users);
}

CString CTaskFilter::InitiatorList(int slot, Connection& conn, const CUser& user,
                                   const CWorkflow& workflow, const CUsers* users) const {
    CMemUserElements elements(slot, conn, FALSE);
    CUserElements denied, allowed;
    elements.GetWorkflowPermissions(denied, workflow, kDenyReadBit);
    elements.GetWorkflowPermissions(allowed, workflow, kAllowReadBit);
    const CString none = u"(" + SqlText(CString()) + u")";
    if (denied.HasEveryOne()) return none;
    if (allowed.HasEveryOne() && denied.GetSize() == 0) return CString();

    // The same answers as resolving every element for every candidate: what does not depend on
    // the initiator is resolved once.
    const CBTask noTask;
    const CUser noInitiator;
    const Side deny(denied), allow(allowed);
    if (deny.fixed.IncludesUser(slot, conn, tasks_, noInitiator, noTask, user)) return none;
    const bool allowedAlways =
        allowed.HasEveryOne() ||
        allow.fixed.IncludesUser(slot, conn, tasks_, noInitiator, noTask, user);
    if (!allowedAlways && allow.perInitiator.GetSize() == 0) return none;

    // The request's own filter: only the users near the asking one can be named by an element
    // relative to the initiator. Allowed always, the initiators are every user not marked deleted
    // but those denied, a set the database forms; else those of the near users allowed.
    const bool own = users == nullptr;
    if (own) {
        if (!users_) users_ = std::make_unique<CUsers>(InitiatorsNear(slot, conn, user));
        users = users_.get();
    }
    CString accounts;
    for (const CUser& initiator : *users) {
        const bool denies =
            deny.perInitiator.GetSize() != 0 &&
            deny.perInitiator.IncludesUser(slot, conn, tasks_, initiator, noTask, user);
        const bool admits = allowedAlways || allow.perInitiator.IncludesUser(
                                                 slot, conn, tasks_, initiator, noTask, user);
        // Listed: the denied ones for the database's set, else the admitted ones.
        const bool listed = own && allowedAlways ? denies : admits && !denies;
        if (!listed) continue;
        if (!accounts.IsEmpty()) accounts += u",";
        accounts += SqlText(initiator.USER_Account);
    }
    if (own && allowedAlways) {
        CString set = u"(SELECT USER_Account FROM SYS_BPS_USERS WHERE COALESCE(USER_Delete,0)=0";
        if (!accounts.IsEmpty()) set += u" AND USER_Account NOT IN(" + accounts + u")";
        return set + u")";
    }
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
