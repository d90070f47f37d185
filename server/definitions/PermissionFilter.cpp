#include "server/definitions/PermissionFilter.h"

#include <string>
#include <vector>

#include "server/definitions/DefinitionCaches.h"
#include "server/definitions/DefinitionRows.h"
#include "server/directory/DirectorySql.h"
#include "server/directory/Group.h"
#include "server/directory/MemCaches.h"
#include "server/directory/Role.h"
#include "server/directory/SysSettings.h"
#include "server/directory/User.h"
#include "server/directory/UserElement.h"
#include "server/sql/Rows.h"
#include "server/sql/SqlText.h"
#include "server/store/TableCache.h"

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
constexpr const char16_t* kIn = u" IN";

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

// Sets of initiators, as SQL, for the elements relative to the initiator: the accounts of the
// users whose element, resolved with them as the initiator, names the asking user (`asker`, the
// account's N'...' literal or bound value's marker). Each is anchored at the asker's own leader and
// member rows and walks the groups from there, so its cost follows the asker's place in the groups,
// not the number of users. Names compare as the tables' text columns do (without regard to case),
// as the caches' keys do. The rows are those the caches hold: leader rows with a group and a title,
// member rows with a group.
constexpr const char16_t* kLeaderRows =
    u"SYS_BPS_GPLDLNK l WHERE l.GPLD_Group<>'' AND l.GPLD_JobTitle<>''";

// The groups (their stored names) in which the asker holds a title.
CString LedByAsker(const CString& asker) {
    return u"SELECT g.GROUP_Name FROM SYS_BPS_GROUPS g WHERE g.GROUP_Name IN (SELECT "
           u"l.GPLD_Group FROM " +
           CString(kLeaderRows) + u" AND l.GPLD_User=" + asker + u")";
}

// The users whose primary title (the first of their title rows marked primary, in the cache's
// order: by group first) is in one of `groups`, and those whose primary membership is in one of
// `memberGroups` (none when empty).
CString PrimaryIn(const CString& groups, const CString& memberGroups) {
    CString set =
        u"SELECT t.GPLD_User FROM SYS_BPS_GPLDLNK t WHERE t.GPLD_IsPrimTitle<>0 AND "
        u"t.GPLD_JobTitle<>'' AND t.GPLD_Group IN (" +
        groups + u") AND t.GPLD_Group=(SELECT MIN(l.GPLD_Group) FROM " + kLeaderRows +
        u" AND l.GPLD_IsPrimTitle<>0 AND l.GPLD_User=t.GPLD_User)";
    if (!memberGroups.IsEmpty())
        set +=
            u" UNION SELECT m.GPMEM_User FROM SYS_BPS_GPMEMLNK m WHERE m.GPMEM_IsPrimTerm<>0 "
            u"AND m.GPMEM_Group IN (" +
            memberGroups +
            u") AND m.GPMEM_Group=(SELECT MIN(p.GPMEM_Group) FROM SYS_BPS_GPMEMLNK p WHERE "
            u"p.GPMEM_Group<>'' AND p.GPMEM_IsPrimTerm<>0 AND p.GPMEM_User=m.GPMEM_User)";
    return set;
}

// Supervisors: of a primary title in a group with a parent, the parent's leaders; in a group
// without one (or whose parent has no row), the group's first leader; of a primary membership,
// the group's leaders.
CString SupervisedBy(const CString& asker) {
    const CString titleGroups =
        u"SELECT c.GROUP_Name FROM SYS_BPS_GROUPS c WHERE c.GROUP_Parent<>'' AND c.GROUP_Parent "
        u"IN (" +
        LedByAsker(asker) +
        u") UNION SELECT g.GROUP_Name FROM SYS_BPS_GROUPS g WHERE g.GROUP_Name IN (" +
        LedByAsker(asker) +
        u") AND NOT EXISTS (SELECT 1 FROM SYS_BPS_GROUPS p WHERE g.GROUP_Parent<>'' AND "
        u"p.GROUP_Name=g.GROUP_Parent) AND EXISTS (SELECT 1 FROM (SELECT TOP 1 l.GPLD_User FROM " +
        kLeaderRows +
        u" AND l.GPLD_Group=g.GROUP_Name ORDER BY l.GPLD_Ord, l.GPLD_JobTitle, l.GPLD_User, "
        u"l.GPLD_IsPrimTitle) f WHERE f.GPLD_User=" +
        asker + u")";
    return PrimaryIn(titleGroups, LedByAsker(asker));
}

// Leaders with a title: the nearest group up from the primary title's (or membership's) group
// that has leaders with that title gives them; the groups whose nearest such group is one where
// the asker holds the title are those below it reached through groups without it.
CString LedWithTitleBy(const CString& asker, const CString& title) {
    const CString titled = u"SELECT 1 FROM " + CString(kLeaderRows) + u" AND l.GPLD_JobTitle=" +
                           title + u" AND l.GPLD_Group=";
    return u"WITH RECURSIVE near(name) AS (SELECT g.GROUP_Name FROM SYS_BPS_GROUPS g WHERE "
           u"EXISTS (" +
           titled + u"g.GROUP_Name AND l.GPLD_User=" + asker +
           u") UNION SELECT c.GROUP_Name FROM SYS_BPS_GROUPS c JOIN near ON "
           u"c.GROUP_Parent=near.name WHERE c.GROUP_Parent<>'' AND NOT EXISTS (" +
           titled + u"c.GROUP_Name)) " +
           PrimaryIn(u"SELECT name FROM near", u"SELECT name FROM near");
}

// Co-workers: the members and leaders of the groups of that type in which the initiator holds a
// title or membership, and of the groups below them; so the initiators in such a group at or
// above one of the asker's.
CString CoWorkersOf(const CString& asker, const CString& groupType) {
    const CString typed = groupType.IsEmpty()
                              ? CString(u"(g.GROUP_Type IS NULL OR g.GROUP_Type='')")
                              : u"g.GROUP_Type=" + SqlText(groupType);
    const CString groups =
        u"SELECT g.GROUP_Name FROM SYS_BPS_GROUPS g JOIN up ON "
        u"g.GROUP_Name=up.name WHERE " +
        typed;
    return u"WITH RECURSIVE up(name) AS (SELECT g.GROUP_Name FROM SYS_BPS_GROUPS g WHERE "
           u"g.GROUP_Name IN (SELECT l.GPLD_Group FROM " +
           CString(kLeaderRows) + u" AND l.GPLD_User=" + asker +
           u" UNION SELECT m.GPMEM_Group FROM SYS_BPS_GPMEMLNK m WHERE m.GPMEM_Group<>'' AND "
           u"m.GPMEM_User=" +
           asker +
           u") UNION SELECT p.GROUP_Name FROM up JOIN SYS_BPS_GROUPS c ON c.GROUP_Name=up.name "
           u"JOIN SYS_BPS_GROUPS p ON p.GROUP_Name=c.GROUP_Parent WHERE c.GROUP_Parent<>'') "
           u"SELECT l.GPLD_User FROM " +
           kLeaderRows + u" AND l.GPLD_Group IN (" + groups +
           u") UNION SELECT m.GPMEM_User FROM SYS_BPS_GPMEMLNK m WHERE m.GPMEM_Group IN (" +
           groups + u")";
}

// The set of one element relative to the initiator; empty for a relation that names nobody.
CString InitiatorSet(const CUserElement& e, const CString& asker) {
    switch (e.UE_RelType) {
        case tessaron::kRelationSelf:
            return u"SELECT u.USER_Account FROM SYS_BPS_USERS u WHERE u.USER_Account=" + asker;
        case tessaron::kRelationSupervisors:
            return SupervisedBy(asker);
        case tessaron::kRelationLeaders:
            // Without a title the leaders are the supervisors.
            return e.UE_RelSPM1.IsEmpty() ? SupervisedBy(asker)
                                          : LedWithTitleBy(asker, SqlText(e.UE_RelSPM1));
        case tessaron::kRelationCoWorkers:
            return CoWorkersOf(asker, e.UE_RelSPM1);
        default:
            return CString();
    }
}

// `column` in the set of any of the elements: "(c IN (..) OR c IN (..))"; empty when none names
// anybody.
CString InAnySet(const CUserElements& elements, const CString& asker, const CString& column) {
    CString any;
    for (const CUserElement& e : elements) {
        const CString set = InitiatorSet(e, asker);
        if (set.IsEmpty()) continue;
        any += (any.IsEmpty() ? u"" : u" OR ") + column + u" IN (" + set + u")";
    }
    return any.IsEmpty() ? any : u"(" + any + u")";
}

// Whether the users an element names without a task or an initiator include one user, asked
// from that user's side: its rows in the groups and the roles named, not the users the element
// names (a group, a role or everyone may name most of the directory). The answers are those of
// resolving the element (CUserElement::GetUsers) and looking for the user among them; an element
// of a kind that names few users by itself is resolved.
class AskerTest {
public:
    AskerTest(int slot, Connection& conn, TaskServices& tasks, const CUser& user)
        : m_slot(slot), m_conn(conn), m_tasks(tasks), m_user(user) {}

    // CUserElements::IncludesUser without initiator and task.
    bool Includes(const CUserElements& elements) {
        if (elements.HasEveryOne()) return true;
        for (const CUserElement& e : elements)
            if (e.IsEveryOneUE() || Names(e, 0)) return true;
        return false;
    }

private:
    // Roles name roles: a chain longer than this names nobody more.
    static constexpr int kRoleDepth = 32;

    // Whether the element's users include the user.
    bool Names(const CUserElement& e, int depth) {
        const bool self = e.UE_RelType == kRelationSelf;
        switch (e.UE_UserType) {
            case kUserTypeGroupMembers:
            case kUserTypeGroupLeaders:
            case kUserTypeGroupLeadersWithTitle:
                return InGroupTree(e);
            case kUserTypeRole:
                return InRole(e.UE_SPM1, depth);
            case kUserTypeEveryone:
                return self ? NotDeleted() : RelatedToSomeone(e);
            default: {
                CUsers users;
                e.GetUsers(m_slot, m_conn, m_tasks, CUser(), CBTask(), users);
                return users.FindByAccount(m_user.USER_Account) >= 0;
            }
        }
    }

    bool NotDeleted() {
        const CUser stored = CMemUsers(m_slot, m_conn, FALSE).FindByAccount(m_user.USER_Account);
        return stored.IsValid() && stored.USER_Delete == 0;
    }

    // The accounts of the link rows whose user is this one: its own, and, when its account is the
    // domain prefix and another account that no user holds, that one's (a link row's account is
    // opened with the prefix when no user holds it as it is).
    std::vector<CString> RowOwners() {
        std::vector<CString> owners{m_user.USER_Account};
        const CString prefix = GetSysSettingText(m_slot, m_conn, kSettingDomainPrefix) + u"\\";
        const CString& account = m_user.USER_Account;
        if (account.GetLength() > prefix.GetLength() &&
            KeyEquals(account.Left(prefix.GetLength()), prefix)) {
            const CString rest = account.Mid(prefix.GetLength());
            if (!CMemUsers(m_slot, m_conn, FALSE).FindByAccount(rest).IsValid())
                owners.push_back(rest);
        }
        return owners;
    }

    // The group named or one below it.
    bool InTree(const CString& group, const CGroup& top) {
        if (KeyEquals(group, top.GROUP_Name)) return true;
        CMemGroups groups(m_slot, m_conn, FALSE);
        const CGroup g = groups.FindByName(group);
        return g.IsValid() && groups.ChainReaches(g.GROUP_Parent, top.GROUP_Name);
    }

    // The members (or leaders, or leaders with the title) of the group and of the groups below.
    bool InGroupTree(const CUserElement& e) {
        CGroup top;
        top.Open(m_slot, m_conn, e.UE_SPM1);
        if (!top.IsValid()) return false;
        for (const CString& owner : RowOwners()) {
            const CUser as(owner);
            if (e.UE_UserType == kUserTypeGroupMembers) {
                CGroupMembers rows;
                CMemGroupMembers(m_slot, m_conn, FALSE).GetMembershipsOfUser(as, rows);
                for (const CGroupMember& m : rows)
                    if (InTree(m.GPMEM_Group, top)) return true;
            } else {
                CGroupLeaders rows;
                CMemGroupLeaders(m_slot, m_conn, FALSE).GetTitlesOfUser(as, rows);
                for (const CGroupLeader& l : rows) {
                    if (e.UE_UserType == kUserTypeGroupLeadersWithTitle &&
                        !KeyEquals(l.GPLD_JobTitle, e.UE_SPM2))
                        continue;
                    if (InTree(l.GPLD_Group, top)) return true;
                }
            }
        }
        return false;
    }

    // The users of a role: those of its elements, resolved without task and initiator.
    bool InRole(const CString& name, int depth) {
        if (depth >= kRoleDepth) return false;
        CRole role;
        role.Open(m_slot, m_conn, name);
        if (!role.IsValid()) return false;
        CUserElements elements;
        role.GetUserElements(m_slot, m_conn, elements);
        for (const CUserElement& e : elements)
            if (Names(e, depth + 1)) return true;
        return false;
    }

    // The relation (supervisors, leaders, co-workers) of everyone not marked deleted: whether a
    // user not marked deleted has this one in that relation, found from this one's side.
    bool RelatedToSomeone(const CUserElement& e) {
        bool found = false;
        // The sets are anchored at link rows: those whose user this one is.
        for (const CString& owner : RowOwners()) {
            const CString set = InitiatorSet(e, SqlText(owner));
            if (set.IsEmpty()) return false;
            QueryRows(m_conn,
                      u"SELECT 1 FROM SYS_BPS_USERS v WHERE COALESCE(v.USER_Delete,0)=0 AND "
                      u"v.USER_Account IN (" +
                          set + u")",
                      [&](const Row&) { found = true; });
            if (found) return true;
        }
        return false;
    }

    int m_slot;
    Connection& m_conn;
    TaskServices& m_tasks;
    const CUser& m_user;
};

// The initiators a reader allowed every user is shown no task of, as one statement: the accounts
// that no user not marked deleted holds (SYS_INST_GONE_INITIATORS), and those the denying sets
// name.
CString LeftOutInitiators(const CUserElements& denying, const CString& asker) {
    CString left = u"SELECT GONE_Account FROM SYS_INST_GONE_INITIATORS";
    int n = 0;
    for (const CUserElement& e : denying) {
        const CString set = InitiatorSet(e, asker);
        if (!set.IsEmpty())
            left += FormatString(CString(u" UNION SELECT * FROM (%s) d%d"), set, ++n);
    }
    return left;
}

// Of the users given, the accounts (SQL texts, comma-separated) whose tasks the reader may see:
// admitted (always, or by an allowing set) and in no denying set.
CString ListedInitiators(int slot, Connection& conn, TaskServices& tasks, const CUser& reader,
                         const CUsers& users, bool allowedAlways, const Side& allow,
                         const Side& deny) {
    const CBTask noTask;
    CString accounts;
    for (const CUser& initiator : users) {
        const bool denies =
            deny.perInitiator.GetSize() != 0 &&
            deny.perInitiator.IncludesUser(slot, conn, tasks, initiator, noTask, reader);
        const bool admits = allowedAlways || allow.perInitiator.IncludesUser(
                                                 slot, conn, tasks, initiator, noTask, reader);
        if (!admits || denies) continue;
        if (!accounts.IsEmpty()) accounts += u",";
        accounts += SqlText(initiator.USER_Account);
    }
    return accounts;
}

}  // namespace

CTaskFilter::CTaskFilter(TaskServices& tasks, int askerMarker)
    : m_tasks(tasks), m_askerMarker(askerMarker) {}

CTaskFilter::~CTaskFilter() = default;

CString CTaskFilter::GetInitiatorList(int slot, Connection& conn, const CUser& user,
                                      const CWorkflow& workflow, const CUsers& users) const {
    const CString condition = InitiatorCondition(slot, conn, user, workflow, &users, CString());
    return condition.IsEmpty() ? condition : condition.Mid(std::char_traits<char16_t>::length(kIn));
}

CString CTaskFilter::InitiatorCondition(int slot, Connection& conn, const CUser& user,
                                        const CWorkflow& workflow, const CUsers* users,
                                        const CString& column,
                                        std::vector<CString>* excluded) const {
    CMemUserElements elements(slot, conn, FALSE);
    CUserElements denied, allowed;
    elements.GetWorkflowPermissions(denied, workflow, kDenyReadBit);
    elements.GetWorkflowPermissions(allowed, workflow, kAllowReadBit);
    const CString none = column + kIn + u"(" + SqlText(CString()) + u")";
    if (denied.HasEveryOne()) return none;
    if (allowed.HasEveryOne() && denied.GetSize() == 0) return CString();

    // The same answers as resolving every element for every candidate: what does not depend on
    // the initiator is resolved once, from the asker's side.
    const Side deny(denied), allow(allowed);
    AskerTest askerTest(slot, conn, m_tasks, user);
    if (askerTest.Includes(deny.fixed)) return none;
    const bool allowedAlways = allowed.HasEveryOne() || askerTest.Includes(allow.fixed);
    if (!allowedAlways && allow.perInitiator.GetSize() == 0) return none;

    if (users == nullptr) {
        // The request's own form: an initiator who is a user not marked deleted, in a set of an
        // allowing element (unless allowed always) and in none of a denying one.
        const CString asker = m_askerMarker > 0 ? FormatString(CString(u"?%d"), m_askerMarker)
                                                : SqlText(user.USER_Account);
        // Every set is anchored at the asker: a term with one names the asker's value.
        CString condition;
        if (allowedAlways) {
            condition = u"EXISTS (SELECT 1 FROM SYS_BPS_USERS u WHERE u.USER_Account=" + column +
                        u" AND COALESCE(u.USER_Delete,0)=0)";
        } else {
            // The users of the allowing sets not marked deleted, found once per statement: the
            // statement reads the rows of those initiators only, and checks none of them again.
            const CString any = InAnySet(allow.perInitiator, asker, u"v.USER_Account");
            if (any.IsEmpty()) return none;
            condition = column +
                        u" IN (SELECT v.USER_Account FROM SYS_BPS_USERS v WHERE "
                        u"COALESCE(v.USER_Delete,0)=0 AND " +
                        any + u")";
            m_usesAsker = true;
        }
        const CString denies = InAnySet(deny.perInitiator, asker, column);
        if (!denies.IsEmpty()) {
            condition += u" AND NOT " + denies;
            m_usesAsker = true;
        }
        if (allowedAlways && excluded != nullptr) {
            // Every user not marked deleted but the denied ones: the initiators left out are
            // none, and those who are no such user now (SYS_INST_GONE_INITIATORS keeps the
            // accounts of tasks' initiators that no user not marked deleted holds) or denied: two
            // conditions that no initiator meets both of, each of which an index on the initiator
            // answers (one set, each initiator once however many sets name it).
            *excluded = {column + u" IS NULL",
                         column + u" IN (" + LeftOutInitiators(deny.perInitiator, asker) + u")"};
        }
        return condition;
    }

    const CString accounts =
        ListedInitiators(slot, conn, m_tasks, user, *users, allowedAlways, allow, deny);
    return accounts.IsEmpty() ? none : column + kIn + u"(" + accounts + u")";
}

CTaskFilter::FlowTerm CTaskFilter::Term(int slot, Connection& conn, const CUser& user,
                                        const CWorkflow& workflow, const CUsers* users,
                                        const char16_t* prefix) const {
    const CString column(prefix);
    std::vector<CString> excluded;
    const CString initiators =
        InitiatorCondition(slot, conn, user, workflow, users, column + u"Initiator", &excluded);
    FlowTerm term;
    const CString named = u" (" + column + u"WfCat=" + SqlText(workflow.WF_Cat) + u" and " +
                          column + u"WfName=" + SqlText(workflow.WF_Name);
    term.sql = named;
    if (!initiators.IsEmpty()) {
        term.sql += u" and " + initiators;
        term.limitsInitiators = true;
    }
    term.sql += u") ";
    if (!excluded.empty()) {
        term.workflow = named + u") ";
        for (const CString& left : excluded)
            term.excluded.push_back(named + u" and " + left + u") ");
    }
    return term;
}

CString CTaskFilter::Terms(int slot, Connection& conn, const CUser& user,
                           const CWorkflows& workflows, const CUsers* users,
                           const char16_t* prefix) const {
    if (workflows.GetSize() == 0) return CString();
    std::vector<CString> terms;
    for (const CWorkflow& w : workflows)
        terms.push_back(Term(slot, conn, user, w, users, prefix).sql);
    return u" (" + JoinConditions(terms, u" or ") + u") ";
}

CString CTaskFilter::GetFlowFilterString(int slot, Connection& conn, const CUser& user,
                                         const CWorkflow& workflow, const CUsers& users,
                                         const char16_t* prefix) const {
    return Term(slot, conn, user, workflow, &users, prefix).sql;
}

CString CTaskFilter::GetFlowsFilterString(int slot, Connection& conn, const CUser& user,
                                          const CWorkflows& workflows, const CUsers& users,
                                          const char16_t* prefix) const {
    return Terms(slot, conn, user, workflows, &users, prefix);
}

CString CTaskFilter::GetFlowFilterString(int slot, Connection& conn, const CUser& user,
                                         const CWorkflow& workflow, const char16_t* prefix) const {
    return Term(slot, conn, user, workflow, nullptr, prefix).sql;
}

CString CTaskFilter::GetFlowsFilterString(int slot, Connection& conn, const CUser& user,
                                          const CWorkflows& workflows,
                                          const char16_t* prefix) const {
    return Terms(slot, conn, user, workflows, nullptr, prefix);
}

CTaskFilter::FlowTerm CTaskFilter::GetFlowTerm(int slot, Connection& conn, const CUser& user,
                                               const CWorkflow& workflow,
                                               const char16_t* prefix) const {
    return Term(slot, conn, user, workflow, nullptr, prefix);
}

}  // namespace tessaron::server
