/*
 * Finds the places that refer to a group, account, role, form category or workflow. Each public
 * function queries the tables that can name the object and returns a list of uses with kind, place
 * and count; it only reads. References stored as user elements pass through ElementUse, which
 * turns the owner's keys into a kind and a place, and Add merges repeats. Plain totals, such as
 * open steps, become one entry and are left out when zero.
 */
#include "server/runtime/ObjectUses.h"

#include <set>
#include <string>

#include "foundation/records/OrganisationRecords.h"
#include "server/directory/UserElement.h"
#include "server/sql/Rows.h"

namespace tessaron::server {

namespace {

using tessaron::Connection;

// Names compare without regard to case (A-Z), as the tables' keys do.
std::u16string Folded(const CString& name) {
    // Only a to z change: Sales and SALES fold to the same key, while accented letters still have
    // to match exactly.
    std::u16string folded(name.View());
    for (char16_t& c : folded)
        if (c >= u'a' && c <= u'z') c = static_cast<char16_t>(c - u'a' + u'A');
    return folded;
}

int Count(Connection& conn, const char16_t* sql, const SqlParams& params) {
    // Stays 0 when the query yields no row.
    int count = 0;
    QueryRows(conn, CString(sql), params, [&count](const Row& row) { ReadNumber(row, 0L, count); });
    return count;
}

// A use once, or counted again when the same owner names it twice.
void Add(std::vector<ObjectUse>& uses, ObjectUse use) {
    for (ObjectUse& seen : uses) {
        if (seen.kind == use.kind && Folded(seen.where) == Folded(use.where) &&
            Folded(seen.what) == Folded(use.what) && Folded(seen.names) == Folded(use.names)) {
            // The first spelling is kept and only the count grows: Sales with 1 and then SALES
            // with 1 leave one entry, Sales with 2.
            seen.count += use.count;
            return;
        }
    }
    uses.push_back(std::move(use));
}

// Totals leave where and what empty. The names argument is set only when the reference goes
// through another name than the one asked for, such as a subgroup.
ObjectUse Use(UseKind kind, const CString& where, const CString& what, int count = 1,
              const CString& names = CString()) {
    ObjectUse use;
    use.kind = kind;
    use.where = where;
    use.what = what;
    use.count = count;
    use.names = names;
    return use;
}

// Category Sales and name Order give Sales\Order.
CString Workflow(const CString& category, const CString& name) {
    return category + u"\\" + name;
}

// The use that a user element filed under its owner's keys makes of what it names.
ObjectUse ElementUse(const Row& row, const CString& names) {
    CString cat, key1, key2, key3;
    ReadText(row, u"UE_Cat", cat);
    ReadText(row, u"UE_CatSPM1", key1);
    ReadText(row, u"UE_CatSPM2", key2);
    ReadText(row, u"UE_CatSPM3", key3);
    // Preset for a category the switch does not handle: its raw name and first key are reported,
    // so the reference is not lost.
    ObjectUse use = Use(UseKind::kOther, cat, key1, 1, names);
    // The category decides what the keys mean. In the workflow cases the first two name the
    // workflow and the third, where used, goes into what; roles and schemas use the first key
    // alone.
    switch (CBUserElement::CatTypeToID(cat)) {
        case kUePermision:
            // The third key is dropped here, so two rights elements of one workflow that differ
            // only in that key merge into one use with count 2.
            use = Use(UseKind::kRights, Workflow(key1, key2), CString(), 1, names);
            break;
        case kUeReceptor:
            use = Use(UseKind::kReceiver, Workflow(key1, key2), key3, 1, names);
            break;
        // The three recipient lists share one kind: the same reference in To and Cc under equal
        // keys becomes one use with count 2.
        case kUeTo:
        case kUeCc:
        case kUeBcc:
            use = Use(UseKind::kNotice, Workflow(key1, key2), key3, 1, names);
            break;
        case kUeLinkInitiatorFilter:
            use = Use(UseKind::kLinkFilter, Workflow(key1, key2), key3, 1, names);
            break;
        case kUeRole:
            use = Use(UseKind::kRole, key1, CString(), 1, names);
            break;
        case kUeSchema:
            use = Use(UseKind::kSchema, key1, CString(), 1, names);
            break;
        default:
            break;
    }
    return use;
}

// Selects the columns that ElementUse reads by name, and ends in a space because callers append
// their WHERE clause directly.
constexpr const char16_t* kElementKeys =
    u"SELECT UE_Cat,UE_CatSPM1,UE_CatSPM2,UE_CatSPM3 FROM SYS_BPS_USERELEMENTS ";

}  // namespace

// Covers the whole subtree, because a reference to a subgroup is also a use of the group above it.
// The names are collected first, then the totals are taken over all of them, and the element
// references come last.
std::vector<ObjectUse> GroupUses(Connection& conn, const CString& group) {
    // The group and every group below it, each once (a damaged parent chain cannot loop).
    std::vector<CString> names{group};
    std::set<std::u16string> seen{Folded(group)};
    // The list grows while it is walked, level by level, so the loop uses an index and reads the
    // size again on each turn; push_back could invalidate the iterators of a range loop.
    for (std::size_t i = 0; i < names.size(); ++i) {
        // A copy, because push_back in the callback may move the elements and leave a reference
        // dangling.
        const CString parent = names[i];
        QueryRows(conn, CString(u"SELECT GROUP_Name FROM SYS_BPS_GROUPS WHERE GROUP_Parent=?1"),
                  {BoundText(parent)}, [&](const Row& row) {
                      CString name;
                      ReadText(row, 0L, name);
                      // The insert fails for a name already seen, so a chain from A to B and back
                      // to A ends after two names.
                      if (!name.IsEmpty() && seen.insert(Folded(name)).second)
                          names.push_back(name);
                  });
    }
    std::vector<ObjectUse> uses;
    // A set, so a user who is in both the group and a subgroup counts once. Leaders are summed per
    // group instead: one person leading two of the groups counts as 2.
    std::set<std::u16string> members;
    int leaders = 0;
    for (const CString& name : names) {
        QueryRows(conn, CString(u"SELECT GPMEM_User FROM SYS_BPS_GPMEMLNK WHERE GPMEM_Group=?1"),
                  {BoundText(name)}, [&members](const Row& row) {
                      CString user;
                      ReadText(row, 0L, user);
                      members.insert(Folded(user));
                  });
        leaders += Count(conn, u"SELECT COUNT(*) FROM SYS_BPS_GPLDLNK WHERE GPLD_Group=?1",
                         {BoundText(name)});
    }
    if (!members.empty())
        uses.push_back(
            Use(UseKind::kMembers, CString(), CString(), static_cast<int>(members.size())));
    if (leaders > 0) uses.push_back(Use(UseKind::kLeaders, CString(), CString(), leaders));
    // The list starts with the group itself, which is not its own subgroup: three names mean two
    // subgroups.
    if (names.size() > 1)
        uses.push_back(
            Use(UseKind::kSubGroups, CString(), CString(), static_cast<int>(names.size() - 1)));
    for (const CString& name : names) {
        // Accounts and roles are stored in the same UE_SPM1 column, so the type test keeps out an
        // account or role that happens to have the group's name.
        QueryRows(conn,
                  CString(kElementKeys) +
                      u"WHERE UE_UserType IN (?1,?2,?3,?4) AND UE_SPM1=?5 ORDER BY UE_Cat,"
                      u"UE_CatSPM1,UE_CatSPM2,UE_CatSPM3",
                  {CComVariant(kUserTypeLeader), CComVariant(kUserTypeGroupLeaders),
                   CComVariant(kUserTypeGroupLeadersWithTitle), CComVariant(kUserTypeGroupMembers),
                   BoundText(name)},
                  [&](const Row& row) {
                      // This compares addresses, not texts: only the first element, the group
                      // asked for, gets an empty name, and a use through a subgroup carries that
                      // subgroup's name. The list must not change during this loop.
                      Add(uses, ElementUse(row, &name == &names.front() ? CString() : name));
                  });
    }
    return uses;
}

// Gathers memberships, leaderships, element references, users who have the account as their agent,
// and unfinished steps, in that order.
std::vector<ObjectUse> AccountUses(Connection& conn, const CString& account) {
    std::vector<ObjectUse> uses;
    QueryRows(conn,
              CString(u"SELECT GPMEM_Group FROM SYS_BPS_GPMEMLNK WHERE GPMEM_User=?1 ORDER BY "
                      u"GPMEM_Group"),
              {BoundText(account)}, [&uses](const Row& row) {
                  CString group;
                  ReadText(row, 0L, group);
                  Add(uses, Use(UseKind::kGroupMember, CString(), group, 1));
              });
    QueryRows(conn,
              CString(u"SELECT GPLD_Group,GPLD_JobTitle FROM SYS_BPS_GPLDLNK WHERE GPLD_User=?1 "
                      u"ORDER BY GPLD_Group"),
              {BoundText(account)}, [&uses](const Row& row) {
                  CString group, title;
                  ReadText(row, 0L, group);
                  ReadText(row, 1L, title);
                  // The place is the job title here and the group goes into what, so leading one
                  // group under two titles gives two uses.
                  Add(uses, Use(UseKind::kGroupLeader, title, group, 1));
              });
    QueryRows(conn,
              CString(kElementKeys) +
                  u"WHERE UE_UserType=?1 AND UE_SPM1=?2 ORDER BY UE_Cat,UE_CatSPM1,UE_CatSPM2,"
                  u"UE_CatSPM3",
              {CComVariant(kUserTypeAccount), BoundText(account)},
              [&uses](const Row& row) { Add(uses, ElementUse(row, CString())); });
    QueryRows(conn,
              CString(u"SELECT USER_Account FROM SYS_BPS_USERS WHERE USER_Agent=?1 ORDER BY "
                      u"USER_Account"),
              {BoundText(account)}, [&uses](const Row& row) {
                  CString user;
                  ReadText(row, 0L, user);
                  // The user reported is the one whose agent is this account, not the account
                  // itself.
                  Add(uses, Use(UseKind::kDeputy, CString(), user, 1));
              });
    // Finished steps are not counted, so an account that has handled only completed work adds no
    // entry here.
    const int steps =
        Count(conn, u"SELECT COUNT(*) FROM SYS_INST_PRCS WHERE PRC_ProcUser=?1 AND PRC_Finished=0",
              {BoundText(account)});
    if (steps > 0) uses.push_back(Use(UseKind::kOpenSteps, CString(), CString(), steps));
    return uses;
}

// A role occurs in the element table on both sides: as the owner, with its name in UE_CatSPM1,
// where the rows are its holders, and as the thing referred to, with its name in UE_SPM1, where
// the rows are uses elsewhere. The first side is only counted, the second listed.
std::vector<ObjectUse> RoleUses(Connection& conn, const CString& role) {
    std::vector<ObjectUse> uses;
    const int holders =
        Count(conn, u"SELECT COUNT(*) FROM SYS_BPS_USERELEMENTS WHERE UE_Cat=?1 AND UE_CatSPM1=?2",
              {BoundText(CBUserElement::CatIDToType(kUeRole)), BoundText(role)});
    if (holders > 0) uses.push_back(Use(UseKind::kRoleHolders, CString(), CString(), holders));
    QueryRows(conn,
              CString(kElementKeys) +
                  u"WHERE UE_UserType=?1 AND UE_SPM1=?2 ORDER BY UE_Cat,UE_CatSPM1,UE_CatSPM2,"
                  u"UE_CatSPM3",
              {CComVariant(kUserTypeRole), BoundText(role)},
              [&uses](const Row& row) { Add(uses, ElementUse(row, CString())); });
    return uses;
}

std::vector<ObjectUse> FormCatUses(Connection& conn, const CString& category) {
    std::vector<ObjectUse> uses;
    QueryRows(conn,
              CString(u"SELECT NODE_WfCatName,NODE_WfName,NODE_NodeName FROM SYS_BPS_NODES WHERE "
                      u"NODE_FormCatName=?1 ORDER BY NODE_WfCatName,NODE_WfName,NODE_NodeName"),
              {BoundText(category)}, [&uses](const Row& row) {
                  CString flowCat, flow, node;
                  ReadText(row, 0L, flowCat);
                  ReadText(row, 1L, flow);
                  ReadText(row, 2L, node);
                  // The node is part of the use, so a category used by three differently named
                  // nodes of one workflow gives three entries.
                  Add(uses, Use(UseKind::kStepForm, Workflow(flowCat, flow), node, 1));
              });
    return uses;
}

std::vector<ObjectUse> WorkflowUses(Connection& conn, const CString& category,
                                    const CString& name) {
    std::vector<ObjectUse> uses;
    // Both category and name must match, since the name alone could also occur in another
    // category. Only unfinished tasks count, so the list has one entry or none.
    const int tasks = Count(conn,
                            u"SELECT COUNT(*) FROM SYS_INST_TASKS WHERE TASK_WfCat=?1 AND "
                            u"TASK_WfName=?2 AND TASK_Finished=0",
                            {BoundText(category), BoundText(name)});
    if (tasks > 0) uses.push_back(Use(UseKind::kOpenTasks, CString(), CString(), tasks));
    return uses;
}

}  // namespace tessaron::server
