/*
 * Keeps the directory tables in memory for the whole process and answers lookups from there
 * instead of from the database. A function-local static holds one cache for each table, and the
 * small accessor classes carry no data but the worker slot they pass on to it. A constructor sees
 * to it that the table is loaded; after that the lookups read a view of the cache by key, by
 * group, by owner or by a scan of the rows, and copy what matches. Result lists are appended to,
 * except by the two GetAll methods, which empty theirs first.
 */
#include "server/directory/MemCaches.h"

#include <algorithm>
#include <optional>
#include <unordered_set>
#include <vector>

#include "server/directory/DirectorySql.h"
#include "server/store/CacheReads.h"

namespace tessaron::server {
namespace {

// The caches live until the process ends and are never destroyed: the timer thread may still
// read them while the program exits.
TableCache<CUser>& Users() {
    // The first call builds the cache; the language makes other threads that arrive during that
    // call wait, so no lock is needed here.
    static auto* c = new TableCache<CUser>(
        CacheId::Users,
        CacheRows<CUser>{
            u"SYS_BPS_USERS", nullptr, u"USER_Account", 1, {{u"USER_Account", [](const CUser& u) {
                                                                 return CString(u.USER_Account);
                                                             }}}});
    return *c;
}
// Groups by name and by parent; leader and member rows by group: the walks over the tree.
TableCache<CGroup>& Groups() {
    // The last lambda gives the field that view.Group looks rows up by, so Group("A") yields the
    // groups whose parent is A, not the group A itself. It returns a reference and therefore has
    // to name a field of the row: a reference to a temporary would dangle.
    static auto* c = new TableCache<CGroup>(
        CacheId::Groups,
        CacheRows<CGroup>{
            u"SYS_BPS_GROUPS",
            nullptr,
            u"GROUP_Name",
            1,
            {{u"GROUP_Name", [](const CGroup& g) { return CString(g.GROUP_Name); }},
             {u"GROUP_Parent", [](const CGroup& g) { return CString(g.GROUP_Parent); }}},
            u"GROUP_Parent"},
        [](const CGroup& g) -> const CString& { return g.GROUP_Parent; });
    return *c;
}
// Leader rows stand by group, in the order the group lists them; member rows by group and user.
TableCache<CGroupLeader>& Leaders() {
    // The condition keeps rows without a group or a job title out of the cache; a NULL in either
    // column fails the <> test too. Of the two lambdas at the end, the first serves view.Group
    // (the leaders of a group) and the second view.Owned (the titles of a user).
    static auto* c = new TableCache<CGroupLeader>(
        CacheId::GroupLeaders,
        CacheRows<CGroupLeader>{
            u"SYS_BPS_GPLDLNK",
            u"GPLD_Group<>'' AND GPLD_JobTitle<>''",
            u"GPLD_Group,GPLD_Ord,GPLD_JobTitle,GPLD_User,GPLD_IsPrimTitle",
            1,
            {{u"GPLD_Group", [](const CGroupLeader& l) { return CString(l.GPLD_Group); }},
             {u"GPLD_User", [](const CGroupLeader& l) { return CString(l.GPLD_User); }}},
            u"GPLD_Group",
            u"GPLD_User"},
        [](const CGroupLeader& l) -> const CString& { return l.GPLD_Group; },
        [](const CGroupLeader& l) -> const CString& { return l.GPLD_User; });
    return *c;
}
// Built like Leaders, with a group index and an owner index over the same rows. Because the load
// order begins with the group, the memberships of one user come out in group order.
TableCache<CGroupMember>& Members() {
    static auto* c = new TableCache<CGroupMember>(
        CacheId::GroupMembers,
        CacheRows<CGroupMember>{
            u"SYS_BPS_GPMEMLNK",
            u"GPMEM_Group<>''",
            u"GPMEM_Group,GPMEM_User,GPMEM_IsPrimTerm",
            1,
            {{u"GPMEM_Group", [](const CGroupMember& m) { return CString(m.GPMEM_Group); }},
             {u"GPMEM_User", [](const CGroupMember& m) { return CString(m.GPMEM_User); }}},
            u"GPMEM_Group",
            u"GPMEM_User"},
        [](const CGroupMember& m) -> const CString& { return m.GPMEM_Group; },
        [](const CGroupMember& m) -> const CString& { return m.GPMEM_User; });
    return *c;
}

// Appends the rows of one owner (a user) that match `pred`, through the owner index, in load
// order.
template <class Rec, class List, class Pred>
void AppendOwned(const TableCache<Rec>& cache, int slot, const CString& key, List& out, Pred pred) {
    // The rows are copied inside the callback, while the cache is locked. A pointer kept from the
    // view could outlive its row.
    cache.ReadIndexed(slot, [&](const typename TableCache<Rec>::View& view) {
        for (const auto& r : view.Owned(key))
            if (pred(*r)) out.Add(*r);
    });
}
// The first row of one user that satisfies pred, or an empty record.
template <class Rec, class Pred>
Rec FindOwned(const TableCache<Rec>& cache, int slot, const CString& key, Pred pred) {
    // Both returns give a Rec by value, so the result holds no reference into the cache. If
    // several rows satisfy pred, load order decides.
    return cache.ReadIndexed(slot, [&](const typename TableCache<Rec>::View& view) {
        for (const auto& r : view.Owned(key))
            if (pred(*r)) return *r;
        return Rec();
    });
}
TableCache<CRole>& Roles() {
    static auto* c = new TableCache<CRole>(
        CacheId::Roles,
        CacheRows<CRole>{
            u"SYS_BPS_ROLES", nullptr, u"ROLE_NAME", 1, {{u"ROLE_NAME", [](const CRole& r) {
                                                              return CString(r.ROLE_NAME);
                                                          }}}});
    return *c;
}
// User elements stand by owner (category and the owner's two keys: a role, a schema, a workflow's
// permissions, a node's receptors), and are also indexed by the owner's first key.
TableCache<CUserElement>& Elements() {
    // The first key is the text that CatIDToType makes from the row's numeric category, so a
    // lookup has to pass the text made by that same function. The first three keys are the ones
    // Select hands to Partition, in this order; within one such owner the rows follow UE_Ord.
    static auto* c = new TableCache<CUserElement>(
        CacheId::UserElements,
        CacheRows<CUserElement>{
            u"SYS_BPS_USERELEMENTS",
            nullptr,
            u"UE_Cat,UE_CatSPM1,UE_CatSPM2,UE_Ord,UE_CatSPM3,UE_CatSPM4,UE_UserType,UE_SPM1,"
            u"UE_SPM2,UE_SPM3,UE_RelType,UE_RelSPM1,UE_Flag",
            3,
            {{u"UE_Cat",
              [](const CUserElement& e) { return CBUserElement::CatIDToType(e.UE_Cat); }},
             {u"UE_CatSPM1", [](const CUserElement& e) { return CString(e.UE_CatSPM1); }},
             {u"UE_CatSPM2", [](const CUserElement& e) { return CString(e.UE_CatSPM2); }},
             {u"UE_SPM1", [](const CUserElement& e) { return CString(e.UE_SPM1); }}},
            u"UE_CatSPM1"},
        [](const CUserElement& e) -> const CString& { return e.UE_CatSPM1; });
    return *c;
}
// This cache is built from a plain statement with no key columns, so its accessor finds a setting
// by testing rows with a predicate.
TableCache<CSysSetting>& Settings() {
    static auto* c = new TableCache<CSysSetting>(
        CacheId::SysSettings, u"SELECT * FROM SYS_BPS_SYSSETTINGS ORDER BY SETTING_CODE");
    return *c;
}

// First element matching `pred`, copied; `empty` when none.
template <class Out, class Rec, class Pred>
Out FindFirst(const TableCache<Rec>& cache, int slot, Pred pred) {
    // FindIf gives a pointer into the cache or null; the copy is made before the callback returns,
    // so the pointer does not leave it.
    return cache.ReadIndexed(slot, [&](const typename TableCache<Rec>::View& view) {
        const Rec* r = view.FindIf(pred);
        return r ? Out(*r) : Out();
    });
}

// Appends, for every row whose text is not empty and not yet in `out` (key comparison), an
// entry made from that text.
template <class Rec, class List, class Text, class Pred>
void AppendDistinct(const TableCache<Rec>& cache, int slot, List& out, Text text, Pred pred) {
    using Entry = typename std::remove_reference_t<decltype(out[0])>;
    // Entries that `out` held before the call count as seen too. With an empty `out`, the texts
    // "A", "", "B", "A" give A and B, in the order of first appearance. The list is searched from
    // the start for each row, which suits a small number of distinct values.
    cache.ReadIndexed(slot, [&](const typename TableCache<Rec>::View& view) {
        view.Each([&](const Rec& r) {
            if (!pred(r)) return;
            const CString value = text(r);
            if (value.IsEmpty()) return;
            bool found = false;
            for (int i = 0; i < out.GetSize() && !found; ++i) found = KeyEquals(out[i].Name, value);
            if (!found) out.Add(Entry(value));
        });
    });
}

}  // namespace

// --- users -------------------------------------------------------------------------------------

CMemUsers::CMemUsers(int slot, tessaron::Connection& conn, BOOL force) : m_slot(slot) {
    // The lookups take no connection and so cannot load the table themselves; it has to be in
    // place when the constructor returns. The same holds for the other accessors.
    server::Users().EnsureLoaded(slot, conn, force);
}

// `flags` is a set of bits: a user is taken when the bit of its own kind, deleted or not deleted,
// is set. With both bits every user is taken, with 0 none.
void CMemUsers::GetUsers(CUsers& out, int flags) const {
    server::AppendAll(server::Users(), m_slot, out, [&](const CUser& u) {
        const int kind = u.USER_Delete != 0 ? server::kUsersDeleted : server::kUsersNotDeleted;
        return (flags & kind) != 0;
    });
}

// An unknown account is no error: it gives an empty CUser, which the caller has to recognise.
CUser CMemUsers::FindByAccount(const CString& account) const {
    return server::Users().ReadByKey(m_slot, account,
                                     [](const CUser* u) { return u ? *u : CUser(); });
}

// No connection is involved: this exchanges the cached row and leaves the table as it is.
void CMemUsers::ReplaceUser(const CString& account, const CUser& user) {
    server::Users().ReplaceRow(m_slot, account, user);
}

// Call this after the statement, with the connection that ran it. That connection sees its own
// change even while its transaction is open, whereas another one could still read the old row.
void CMemUsers::RowWritten(tessaron::Connection& conn, const CString& account) {
    server::Users().RowsWritten(m_slot, conn, {{u"USER_Account", account, account}});
}

// --- groups ------------------------------------------------------------------------------------

CMemGroups::CMemGroups(int slot, tessaron::Connection& conn, BOOL force) : m_slot(slot) {
    server::Groups().EnsureLoaded(slot, conn, force);
}

CGroup CMemGroups::FindByName(const CString& name) const {
    return server::Groups().ReadByKey(m_slot, name,
                                      [](const CGroup* g) { return g ? *g : CGroup(); });
}

// Only an empty parent makes a root. A group whose parent names a missing group is not listed
// here, and ChainEndsAtRoot does not take it for a root either.
void CMemGroups::GetRootGroups(CGroups& out) const {
    server::AppendAll(server::Groups(), m_slot, out,
                      [](const CGroup& g) { return g.GROUP_Parent.IsEmpty(); });
}

// The list is emptied first, so unlike the other group lookups this one replaces what the caller
// had in it.
void CMemGroups::GetAll(CGroups& out) const {
    out.RemoveAll();
    server::AppendAll(server::Groups(), m_slot, out, [](const CGroup&) { return true; });
}

// Groups without a type add nothing. The types come in the order in which the groups, read by
// name, first show them.
void CMemGroups::GetGroupTypes(CGroupTypes& out) const {
    server::AppendDistinct(
        server::Groups(), m_slot, out, [](const CGroup& g) { return CString(g.GROUP_Type); },
        [](const CGroup&) { return true; });
}

int CMemGroups::Count() const {
    return server::Groups().ReadIndexed(m_slot, [](const server::TableCache<CGroup>::View& view) {
        return static_cast<int>(view.Size());
    });
}

// Direct children only. The group itself is not looked up, so rows that name a missing parent are
// still found under that name, while GetDescendants gives nothing for it.
void CMemGroups::GetChildren(const CString& name, CGroups& out) const {
    server::AppendGroup(server::Groups(), m_slot, name, out, [](const CGroup&) { return true; });
}

// Walks down one level at a time. If A has the children B and C, and B has the child D, `level` is
// {A}, then {B, C}, then {D}, then empty, which ends the loop. The group asked for starts out in
// `seen`, so a cycle that leads back to it does not list it among its own descendants.
void CMemGroups::GetDescendants(const CString& name, CGroups& out) const {
    using View = server::TableCache<CGroup>::View;
    using Ref = server::TableCache<CGroup>::Ref;
    server::Groups().ReadIndexed(m_slot, [&](const View& view) {
        const CGroup* top = view.Find(name);
        if (top == nullptr) return;
        // Breadth first over the child index; a group met twice (a cycle stored by hand) is
        // taken once. Sorted by their places, the rows come in name order.
        std::unordered_set<const CGroup*> seen = {top};
        std::vector<Ref> found;
        // The levels hold pointers to names inside the cached rows, which saves copying them; they
        // are good only within this callback.
        std::vector<const CString*> level = {&top->GROUP_Name};
        while (!level.empty()) {
            std::vector<const CString*> next;
            for (const CString* parent : level) {
                for (const Ref& r : view.Group(*parent)) {
                    // insert reports false for a group already met; skipping it here also keeps it
                    // out of the next level, and that is what ends the walk on a cycle.
                    if (!seen.insert(r.get()).second) continue;
                    found.push_back(r);
                    next.push_back(&r->GROUP_Name);
                }
            }
            level.swap(next);
        }
        std::sort(found.begin(), found.end());
        for (const Ref& r : found) out.Add(*r);
    });
}

// `parent` itself counts: if it exists and is `ancestor`, the answer is true at once. With C under
// B and B under A, asking from C for A looks at C, B and A and succeeds on the third. An empty
// `parent` gives false without a lookup.
bool CMemGroups::ChainReaches(const CString& parent, const CString& ancestor) const {
    using View = server::TableCache<CGroup>::View;
    return server::Groups().ReadIndexed(m_slot, [&](const View& view) {
        const CString* at = &parent;
        // A chain without a cycle cannot have more groups than the cache has rows, so the bound
        // cuts no valid chain short. With two groups that are each other's parent, steps 0, 1 and
        // 2 run and the answer is then false.
        for (std::size_t step = 0; step <= view.Size() && !at->IsEmpty(); ++step) {
            const CGroup* g = view.Find(*at);
            if (g == nullptr) return false;
            if (KeyEquals(g->GROUP_Name, ancestor)) return true;
            at = &g->GROUP_Parent;
        }
        return false;
    });
}

// Unlike ChainReaches, this has no early exit for an empty `parent`: it is looked up as a name,
// and without such a row the answer is false. Passing the name of a root group gives true on the
// first step.
bool CMemGroups::ChainEndsAtRoot(const CString& parent) const {
    using View = server::TableCache<CGroup>::View;
    return server::Groups().ReadIndexed(m_slot, [&](const View& view) {
        const CString* at = &parent;
        for (std::size_t step = 0; step <= view.Size(); ++step) {
            const CGroup* g = view.Find(*at);
            // A parent that names no row breaks the chain, which is not the same as reaching a
            // root.
            if (g == nullptr) return false;
            if (g->GROUP_Parent.IsEmpty()) return true;
            at = &g->GROUP_Parent;
        }
        return false;
    });
}

// --- group leaders -----------------------------------------------------------------------------

CMemGroupLeaders::CMemGroupLeaders(int slot, tessaron::Connection& conn, BOOL force)
    : m_slot(slot) {
    server::Leaders().EnsureLoaded(slot, conn, force);
}

// Only the name of `group` is used. The leaders come by GPLD_Ord, then by title and user.
void CMemGroupLeaders::GetLeadersOfGroup(CGroupLeaders& out, const CBGroup& group) const {
    server::AppendGroup(server::Leaders(), m_slot, group.GROUP_Name, out,
                        [](const CGroupLeader&) { return true; });
}

// Several leaders of a group may hold the same title; they keep the order they have in
// GetLeadersOfGroup.
void CMemGroupLeaders::GetLeadersOfGroupByTitle(CGroupLeaders& out, const CBGroup& group,
                                                const CString& title) const {
    server::AppendGroup(server::Leaders(), m_slot, group.GROUP_Name, out,
                        [&](const CGroupLeader& l) { return KeyEquals(l.GPLD_JobTitle, title); });
}

// Without a flagged row the result is an empty record; with more than one, the row of the first
// group in load order wins.
CGroupLeader CMemGroupLeaders::GetPrimaryTitle(const CBUser& user) const {
    return server::FindOwned(server::Leaders(), m_slot, CString(user.USER_Account),
                             [](const CGroupLeader& l) { return l.GPLD_IsPrimTitle != 0; });
}

// One entry for each leader row, so a title held in two groups appears twice.
void CMemGroupLeaders::GetTitlesOfUser(const CBUser& user, CGroupLeaders& out) const {
    server::AppendOwned(server::Leaders(), m_slot, CString(user.USER_Account), out,
                        [](const CGroupLeader&) { return true; });
}

// Reads the leader rows of every group, whereas GetJobTitlesOfGroup stays within one.
void CMemGroupLeaders::GetJobTitles(CGroupLeaderTypes& out) const {
    server::AppendDistinct(
        server::Leaders(), m_slot, out,
        [](const CGroupLeader& l) { return CString(l.GPLD_JobTitle); },
        [](const CGroupLeader&) { return true; });
}

void CMemGroupLeaders::GetJobTitlesOfGroup(const CBGroup& group, CGroupLeaderTypes& out) const {
    // The group's rows through the group index, in load order; each title once.
    server::Leaders().ReadIndexed(m_slot, [&](const server::TableCache<CGroupLeader>::View& view) {
        for (const auto& r : view.Group(group.GROUP_Name)) {
            const CString title(r->GPLD_JobTitle);
            if (title.IsEmpty()) continue;
            bool found = false;
            for (int k = 0; k < out.GetSize() && !found; ++k) found = KeyEquals(out[k].Name, title);
            if (!found) out.Add(CGroupLeaderType(title));
        }
    });
}

// --- group members -----------------------------------------------------------------------------

CMemGroupMembers::CMemGroupMembers(int slot, tessaron::Connection& conn, BOOL force)
    : m_slot(slot) {
    server::Members().EnsureLoaded(slot, conn, force);
}

// Direct members only: the rows of a subgroup stand under the subgroup's own name.
void CMemGroupMembers::GetMembersOfGroup(CGroupMembers& out, const CBGroup& group) const {
    server::AppendGroup(server::Members(), m_slot, group.GROUP_Name, out,
                        [](const CGroupMember&) { return true; });
}

// Follows the same rule as GetPrimaryTitle: the first flagged row, or an empty record when none is
// flagged.
CGroupMember CMemGroupMembers::GetPrimaryMembership(const CBUser& user) const {
    return server::FindOwned(server::Members(), m_slot, CString(user.USER_Account),
                             [](const CGroupMember& m) { return m.GPMEM_IsPrimTerm != 0; });
}

void CMemGroupMembers::GetMembershipsOfUser(const CBUser& user, CGroupMembers& out) const {
    server::AppendOwned(server::Members(), m_slot, CString(user.USER_Account), out,
                        [](const CGroupMember&) { return true; });
}

// --- roles -------------------------------------------------------------------------------------

CMemRoles::CMemRoles(int slot, tessaron::Connection& conn, BOOL force) : m_slot(slot) {
    server::Roles().EnsureLoaded(slot, conn, force);
}

void CMemRoles::GetAll(CRoles& out) const {
    out.RemoveAll();
    server::AppendAll(server::Roles(), m_slot, out, [](const CRole&) { return true; });
}

// An unknown name gives an empty CRole.
CRole CMemRoles::FindByName(const CString& name) const {
    return server::Roles().ReadByKey(m_slot, name, [](const CRole* r) { return r ? *r : CRole(); });
}

// --- user elements -----------------------------------------------------------------------------

CMemUserElements::CMemUserElements(int slot, tessaron::Connection& conn, BOOL force)
    : m_slot(slot) {
    server::Elements().EnsureLoaded(slot, conn, force);
}

namespace {
// The names of the user-element categories, made once (and never destroyed, as the caches are):
// a definition read looks up several categories for every node and link.
const CString& CategoryName(int category) {
    // The names are pushed in the order of their ids, starting at 0, so that an id is also the
    // index of its name.
    static const auto* names = [] {
        auto* n = new std::vector<CString>();
        for (int id = 0; id < CBUserElement::kCategoryCount; ++id)
            n->push_back(CBUserElement::CatIDToType(id));
        return n;
    }();
    // A static, because the function returns a reference and Select takes a view of the text; a
    // local string would be gone by then.
    static const CString kNone;
    return category >= 0 && category < CBUserElement::kCategoryCount
               ? (*names)[static_cast<std::size_t>(category)]
               : kNone;
}
}  // namespace

// The first three keys pick the partition; the other two and the mask are tested row by row. An
// empty key is compared like any other and is no wildcard. A row needs every bit of `mask`: with
// mask 5, a flag of 7 passes and a flag of 4 does not, while mask 0 lets each row through.
void CMemUserElements::Select(CUserElements& out, int category, const CString& key1,
                              const CString& key2, const CString& key3, const CString& key4,
                              int mask) const {
    using View = server::TableCache<CUserElement>::View;
    server::Elements().ReadIndexed(m_slot, [&](const View& view) {
        for (const auto& r :
             view.Partition({CategoryName(category).View(), key1.View(), key2.View()})) {
            const CUserElement& e = *r;
            // The partition was chosen by the category's text; this also requires the number
            // itself to agree.
            if (e.UE_Cat == category && KeyEquals(e.UE_CatSPM3, key3) &&
                KeyEquals(e.UE_CatSPM4, key4) && (e.UE_Flag & mask) == mask)
                out.Add(e);
        }
    });
}

// A node's elements are stored under workflow category, workflow name and node name. The node name
// is the third key, so it is compared within the workflow's partition.
void CMemUserElements::GetNodeReceptors(CUserElements& out, const CBNode& node) const {
    Select(out, server::kUeReceptor, node.NODE_WfCatName, node.NODE_WfName, node.NODE_NodeName,
           CString(), 0);
}
// The three mail lists use the same keys as the receptors and differ only in the element category.
void CMemUserElements::GetNodeMailTo(CUserElements& out, const CBNode& node) const {
    Select(out, server::kUeTo, node.NODE_WfCatName, node.NODE_WfName, node.NODE_NodeName, CString(),
           0);
}
void CMemUserElements::GetNodeMailCc(CUserElements& out, const CBNode& node) const {
    Select(out, server::kUeCc, node.NODE_WfCatName, node.NODE_WfName, node.NODE_NodeName, CString(),
           0);
}
void CMemUserElements::GetNodeMailBcc(CUserElements& out, const CBNode& node) const {
    Select(out, server::kUeBcc, node.NODE_WfCatName, node.NODE_WfName, node.NODE_NodeName,
           CString(), 0);
}

// The link takes the place the node name has above; rows match only if their third key equals the
// text LinkFilterKey makes.
void CMemUserElements::GetLinkInitiatorFilter(CUserElements& out, const CBLink& link) const {
    Select(out, server::kUeLinkInitiatorFilter, link.LINK_WfCatName, link.LINK_WfName,
           LinkFilterKey(link), CString(), 0);
}

// Both remaining keys are empty, which selects the rows held for the workflow as a whole. A row
// must grant every bit in `mask` to be listed.
void CMemUserElements::GetWorkflowPermissions(CUserElements& out, const CBWorkflow& workflow,
                                              int mask) const {
    Select(out, server::kUePermision, workflow.WF_Cat, workflow.WF_Name, CString(), CString(),
           mask);
}

// Returns -1 when the user has no row in the role. 0 is a valid hit, so the result has to be
// compared with -1 and not used as a truth value.
int CMemUserElements::FindRoleMember(const CBRole& role, const CBUser& user) const {
    using View = server::TableCache<CUserElement>::View;
    return server::Elements().ReadIndexed(m_slot, [&](const View& view) {
        int at = 0;
        for (const auto& r : view.Group(role.ROLE_NAME)) {
            // The index goes by the first owner key alone, so a workflow category with the same
            // name as the role shares the entry; the category test keeps its rows from matching.
            if (r->UE_Cat == server::kUeRole && KeyEquals(r->UE_SPM1, user.USER_Account)) return at;
            ++at;
        }
        return -1;
    });
}

// --- system settings ---------------------------------------------------------------------------

CMemSysSettings::CMemSysSettings(int slot, tessaron::Connection& conn, BOOL force) : m_slot(slot) {
    server::Settings().EnsureLoaded(slot, conn, force);
}

// A code without a row gives an empty CSysSetting.
CSysSetting CMemSysSettings::GetSetting(int code) const {
    return server::FindFirst<CSysSetting>(
        server::Settings(), m_slot, [&](const CSysSetting& s) { return s.SETTING_CODE == code; });
}

// Changes the value in the cache alone, as no connection is passed; the next load of the table
// brings back what is stored there.
void CMemSysSettings::SetValue(int code, const CString& value) {
    server::Settings().ChangeFirst(
        m_slot, [&](const CSysSetting& s) { return s.SETTING_CODE == code; },
        [&](CSysSetting& s) { s.SETTING_VALUE = value; });
}

}  // namespace tessaron::server
