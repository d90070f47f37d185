/*
 * Keeps the tree of groups together with the leader and member rows that hang on it. Reads are
 * answered from the memory caches; writes go to the database, and each statement is followed by a
 * call that tells the cache which rows it touched. Groups refer to each other by name and an empty
 * parent marks a root, so a rename or delete has to follow the name through the group, leader and
 * member tables. CGroup runs these steps and leaves the other two tables to CGroupLeader and
 * CGroupMember. Checks of names and cycles come before the first statement of a write.
 */
#include "server/directory/Group.h"

#include <string_view>

#include "foundation/records/BPException.h"
#include "server/directory/DirectorySql.h"
#include "server/directory/MemCaches.h"
#include "server/directory/User.h"
#include "server/directory/UserElement.h"
#include "server/directory/ValueLimits.h"
#include "server/store/RecordRows.h"

namespace tessaron::server {

using server::ColumnRule;
using server::ExecSql;
using server::KeyEquals;
using tessaron::Connection;

namespace {

// The groups cache follows the group rows a statement wrote.
void GroupRowsWritten(Connection& conn, const char16_t* column, const CString& before,
                      const CString& after) {
    // The rows are named by a column with its value before and after the statement. An insert, a
    // delete or a change of other columns passes the same value twice; only a rename passes two
    // different ones.
    server::RowsWritten(conn, server::CacheId::Groups, {{column, before, after}});
}

// A group statement refused by the database (a name in use) becomes the group family's error.
long ExecGroupSql(Connection& conn, const server::BoundStatement& sql, const CString& insert) {
    return server::ExecSqlNameInUse(conn, sql, tessaron::kErrGroupInUse, insert);
}

// The empty parent name stands for the root: a group without a name would take every root group
// for its child, so it is refused before any statement.
void RequireName(const CString& name) {
    if (name.IsEmpty()) throw CBPException(tessaron::kErrGroupInUse, name);
}

constexpr std::string_view kGroups = "SYS_BPS_GROUPS";

// SYS_BPS_GROUPS, SYS_BPS_GPLDLNK (and GPLD_Ord) and SYS_BPS_GPMEMLNK, one column per field.
constexpr server::Column<CBGroup> kGroupColumns[] = {
    {"GROUP_Name"}, {"GROUP_Parent"}, {"GROUP_Type"}};
// GPLD_Ord has no field in the record, so it is missing here and CGroupLeader::Insert adds it to
// the row itself.
constexpr server::Column<CBGroupLeader> kLeaderColumns[] = {
    {"GPLD_Group"}, {"GPLD_JobTitle"}, {"GPLD_User"}, {"GPLD_IsPrimTitle", ColumnRule::kBit}};
constexpr server::Column<CBGroupMember> kMemberColumns[] = {
    {"GPMEM_Group"}, {"GPMEM_User"}, {"GPMEM_IsPrimTerm", ColumnRule::kBit}};
// Ties each column list to its record at compile time, so that a field added to one without the
// other stops the build.
static_assert(server::CoversFields(kGroupColumns));
static_assert(server::CoversFields(kLeaderColumns));
static_assert(server::CoversFields(kMemberColumns));

// The group row, its leader rows and its member rows, before any of them is written.
void CheckGroupRows(const CGroup& g, const CGroupLeaders& leaders, const CGroupMembers& members) {
    server::CheckRecordText(kGroups, g);
    server::CheckRecordFitsBlock(g, g.GROUP_Name);
    for (const CGroupLeader& l : leaders) server::CheckRecordText("SYS_BPS_GPLDLNK", l);
    for (const CGroupMember& m : members) server::CheckRecordText("SYS_BPS_GPMEMLNK", m);
}

// Upper bound of a walk up the tree: a chain longer than the number of groups has a cycle.
int WalkLimit(int slot, Connection& conn) {
    // Without a cycle a walk visits each group at most once, so one step more than the count is
    // enough: 3 groups give a limit of 4.
    return CMemGroups(slot, conn, FALSE).Count() + 1;
}

}  // namespace

// --- CGroup ------------------------------------------------------------------------------------

CGroup::CGroup(const tessaron::server::Row& row) {
    server::ReadRow(row, *this, kGroupColumns);
}

void CGroup::Open(int slot, Connection& conn, const CString& name) {
    // Copies only the stored fields out of the cache. A name the cache does not hold leaves a
    // record whose IsValid is false, which PurgeOrphan relies on.
    static_cast<CBGroup&>(*this) = CMemGroups(slot, conn, FALSE).FindByName(name);
}

void CGroup::Insert(int slot, Connection& conn, CGroupLeaders& leaders, CGroupMembers& members,
                    int) {
    RequireName(GROUP_Name);
    // The rows left under this name are purged below, so only the group itself can close a cycle.
    if (KeyEquals(GROUP_Parent, GROUP_Name))
        throw CBPException(tessaron::kErrGroupInUse, GROUP_Name);
    // The rows take this group's name whatever the caller had put in them, before the checks so
    // that the final values are what is checked.
    for (CGroupLeader& l : leaders) l.GPLD_Group = GROUP_Name;
    for (CGroupMember& m : members) m.GPMEM_Group = GROUP_Name;
    CheckGroupRows(*this, leaders, members);
    // Removes a holder of this name that is outside the tree. A holder inside the tree stays, and
    // the INSERT below is then refused as a name in use.
    PurgeOrphan(slot, conn, GROUP_Name);
    ExecGroupSql(conn, server::WriteRow(*this, kGroupColumns).InsertInto(u"SYS_BPS_GROUPS"),
                 GROUP_Name);
    GroupRowsWritten(conn, u"GROUP_Name", GROUP_Name, GROUP_Name);
    // A new group starts without children: rows that still name it as parent, left from an earlier
    // group, would otherwise become its children. The new row is already stored, so a group that
    // was its own parent would delete itself here, which the check at the top prevents.
    ExecGroupSql(conn,
                 {CString(u"DELETE FROM SYS_BPS_GROUPS WHERE GROUP_Parent=?"),
                  {server::BoundText(GROUP_Name)}},
                 GROUP_Name);
    GroupRowsWritten(conn, u"GROUP_Parent", GROUP_Name, GROUP_Name);
    // Leader and member rows left under the name go before the new ones are written.
    CGroupLeader::DeleteOfGroup(conn, GROUP_Name);
    CGroupMember::DeleteOfGroup(conn, GROUP_Name);
    // Leaders before members decides who keeps the primary mark: an account marked primary in both
    // lists gets its leader row with 1, then the member insert clears that to 0 and stores its own
    // row with 1.
    leaders.Insert(conn);
    members.Insert(conn);
}

void CGroup::Update(int slot, Connection& conn, CGroupLeaders& leaders, CGroupMembers& members) {
    // Runs against the tree as stored, before the new parent is written.
    RequireParentOutsideSubtree(slot, conn, GROUP_Parent);
    for (CGroupLeader& l : leaders) l.GPLD_Group = GROUP_Name;
    for (CGroupMember& m : members) m.GPMEM_Group = GROUP_Name;
    CheckGroupRows(*this, leaders, members);
    // GROUP_Name finds the row and is left out of the values set; changing it is the work of
    // Rename, which carries the other tables along.
    ExecSql(conn,
            server::WriteRow(*this, kGroupColumns)
                .Without({u"GROUP_Name"})
                .UpdateOf(u"SYS_BPS_GROUPS", {{u"GROUP_Name", server::BoundText(GROUP_Name)}}));
    GroupRowsWritten(conn, u"GROUP_Name", GROUP_Name, GROUP_Name);
    // The lists replace the stored rows as a whole, so a caller passes the complete new set; an
    // empty list leaves the group without leaders or members.
    CGroupLeader::DeleteOfGroup(conn, GROUP_Name);
    CGroupMember::DeleteOfGroup(conn, GROUP_Name);
    leaders.Insert(conn);
    members.Insert(conn);
}

void CGroup::Delete(int slot, Connection& conn, BOOL all) {
    // The descendants are collected before the first statement: the list must describe the tree
    // as it stood before this request.
    CGroups descendants;
    if (all) GetChildGroups(slot, conn, descendants, 1);
    // Also removes the rows of the direct children, even when `all` is false, because DeleteRows
    // matches the parent column too.
    DeleteRows(conn, GROUP_Name);
    CGroupLeader::DeleteOfGroup(conn, GROUP_Name);
    CGroupMember::DeleteOfGroup(conn, GROUP_Name);
    // FALSE is enough, as the list already holds the whole subtree. With A over B over C, deleting
    // A's rows takes B's group row along; B's own turn then clears its leaders and members and
    // takes C's row, and C's turn clears the rest.
    if (all)
        for (CGroup& d : descendants) d.Delete(slot, conn, FALSE);
}

void CGroup::Rename(int slot, Connection& conn, const CString& newName, int) {
    // Equal keys must stop here: the steps below first delete what is stored under the new name,
    // which would be this group's own rows.
    if (KeyEquals(newName, GROUP_Name)) return;
    RequireName(newName);
    server::CheckColumnText(kGroups, "GROUP_Name", newName);
    // A group that has no row renames nothing: the purges of the new name would otherwise remove
    // the rows of the group that holds it.
    CMemGroups groups(slot, conn, FALSE);
    const CGroup stored = groups.FindByName(GROUP_Name);
    if (!stored.IsValid()) return;
    // A name on the group's own parent chain (even of a parent that has no row) would make the
    // statements below delete the group's ancestors or the group itself.
    CString parent = stored.GROUP_Parent;
    // The name is compared before it is looked up, so a parent without a row is tested as well.
    // Renaming Team to Firm, in Firm over Dept over Team, passes Dept and throws at Firm. The
    // limit ends the walk if the stored parents form a cycle.
    for (int step = 0, limit = groups.Count() + 1; step < limit && !parent.IsEmpty(); ++step) {
        if (KeyEquals(parent, newName)) throw CBPException(tessaron::kErrGroupInUse, newName);
        parent = groups.FindByName(parent).GROUP_Parent;
    }
    // Frees the new name if its holder is outside the tree; a holder inside it makes the UPDATE in
    // RenameRows fail as a name in use.
    PurgeOrphan(slot, conn, newName);
    RenameRows(conn, GROUP_Name, newName);
    CGroupLeader::RenameGroup(conn, GROUP_Name, newName);
    CGroupMember::RenameGroup(conn, GROUP_Name, newName);
    // User elements can name a group too, so they follow the rename. This object itself still
    // carries the old name afterwards.
    RenameGroupInUserElements(conn, GROUP_Name, newName);
}

void CGroup::RequireParentOutsideSubtree(int slot, Connection& conn, const CString& parent) const {
    // A parent that is the group itself or one of its descendants would close a cycle.
    if (parent.IsEmpty()) return;
    // The parent need not have a row: a missing one passes unless it is this group's own name.
    const CGroup target = CMemGroups(slot, conn, FALSE).FindByName(parent);
    // The name is compared separately because IsChildOf starts at the target's parent and would
    // not see the target itself. With A over B over C, moving A under C is refused, since C's
    // chain reaches A.
    if (KeyEquals(parent, GROUP_Name) ||
        (target.IsValid() && target.IsChildOf(slot, conn, *this, TRUE)))
        throw CBPException(tessaron::kErrGroupInUse, GROUP_Name);
}

void CGroup::MoveTo(int slot, Connection& conn, const CString& newParent) {
    server::CheckColumnText(kGroups, "GROUP_Parent", newParent);
    RequireParentOutsideSubtree(slot, conn, newParent);
    // One column of one row moves the whole subtree, since the children refer to this group by its
    // unchanged name. GROUP_Parent of this object is not updated.
    ExecSql(conn, CString(u"UPDATE SYS_BPS_GROUPS SET GROUP_Parent=?1 WHERE GROUP_Name=?2"),
            {server::BoundText(newParent), server::BoundText(GROUP_Name)});
    GroupRowsWritten(conn, u"GROUP_Name", GROUP_Name, GROUP_Name);
}

CGroup CGroup::GetParent(int slot, Connection& conn) const {
    // A root has no parent to look up; the empty group returned ends the walk in OpenNearest.
    if (GROUP_Parent.IsEmpty()) return CGroup();
    return CMemGroups(slot, conn, FALSE).FindByName(GROUP_Parent);
}

BOOL CGroup::IsChildOf(int slot, Connection& conn, const CGroup& ancestor, BOOL all) const {
    // Without `all` only the direct parent counts, and the cache is not needed.
    if (!all) return KeyEquals(GROUP_Parent, ancestor.GROUP_Name) ? TRUE : FALSE;
    return CMemGroups(slot, conn, FALSE).ChainReaches(GROUP_Parent, ancestor.GROUP_Name) ? TRUE
                                                                                         : FALSE;
}

BOOL CGroup::IsInTree(int slot, Connection& conn) const {
    // A root group itself, or a group whose chain of parents ends at one.
    CMemGroups groups(slot, conn, FALSE);
    const CGroup stored = groups.FindByName(GROUP_Name);
    // The stored row decides whether this is a root; the tests after it use this object's own
    // parent.
    if (stored.IsValid() && stored.GROUP_Parent.IsEmpty()) return TRUE;
    // No parent and no stored root row: the group is not in the tree.
    if (GROUP_Parent.IsEmpty()) return FALSE;
    return groups.ChainEndsAtRoot(GROUP_Parent) ? TRUE : FALSE;
}

void CGroup::GetChildGroups(int slot, Connection& conn, CGroups& groups, int all) const {
    // Served from the cache's child index: each group is looked at once, in name order.
    CMemGroups cache(slot, conn, FALSE);
    if (all != 0) {
        // Any value of `all` other than 0 takes every level below; 0 takes the direct children
        // only.
        cache.GetDescendants(GROUP_Name, groups);
    } else {
        cache.GetChildren(GROUP_Name, groups);
    }
}

void CGroup::GetLeaders(int slot, Connection& conn, CGroupLeaders& leaders) const {
    CMemGroupLeaders(slot, conn, FALSE).GetLeadersOfGroup(leaders, *this);
}

void CGroup::GetLeadersByTitle(int slot, Connection& conn, CGroupLeaders& leaders,
                               const CString& jobTitle) const {
    CMemGroupLeaders(slot, conn, FALSE).GetLeadersOfGroupByTitle(leaders, *this, jobTitle);
}

void CGroup::GetMembers(int slot, Connection& conn, CGroupMembers& members) const {
    CMemGroupMembers(slot, conn, FALSE).GetMembersOfGroup(members, *this);
}

void CGroup::GetLeaderTypes(int slot, Connection& conn, CGroupLeaderTypes& types) const {
    CMemGroupLeaders(slot, conn, FALSE).GetJobTitlesOfGroup(*this, types);
}

void CGroup::GetAllLeaders(int slot, Connection& conn, CGroupLeaders& leaders) const {
    // The group's own leaders come first, then those of each group below. The calls share one
    // list, and an account that leads two of the groups is not filtered out here.
    GetLeaders(slot, conn, leaders);
    CGroups below;
    GetChildGroups(slot, conn, below, 1);
    for (const CGroup& g : below) g.GetLeaders(slot, conn, leaders);
}

void CGroup::GetAllMembers(int slot, Connection& conn, CGroupMembers& members) const {
    // Gathers in the same way as GetAllLeaders, with the same chance of an account appearing
    // twice.
    GetMembers(slot, conn, members);
    CGroups below;
    GetChildGroups(slot, conn, below, 1);
    for (const CGroup& g : below) g.GetMembers(slot, conn, members);
}

void CGroup::PurgeOrphan(int slot, Connection& conn, const CString& name) {
    CGroup g;
    g.Open(slot, conn, name);
    if (!g.IsValid()) return;
    // Only a group whose chain of parents does not end at a root is removed, together with
    // everything below it. One that is in the tree stays, and it is the caller's next statement
    // that meets the taken name.
    if (!g.IsInTree(slot, conn)) g.Delete(slot, conn, TRUE);
}

// The group's row and its children's rows are found by different columns, so there are two
// statements, each reported to the cache by its own column.
void CGroup::DeleteRows(Connection& conn, const CString& name) {
    ExecSql(conn, CString(u"DELETE FROM SYS_BPS_GROUPS WHERE GROUP_Name=?"),
            {server::BoundText(name)});
    GroupRowsWritten(conn, u"GROUP_Name", name, name);
    ExecSql(conn, CString(u"DELETE FROM SYS_BPS_GROUPS WHERE GROUP_Parent=?"),
            {server::BoundText(name)});
    GroupRowsWritten(conn, u"GROUP_Parent", name, name);
}

void CGroup::RenameRows(Connection& conn, const CString& oldName, const CString& newName) {
    // The group's own row goes first: if the new name is taken, the refusal comes before any child
    // row is touched.
    ExecGroupSql(conn,
                 {CString(u"UPDATE SYS_BPS_GROUPS SET GROUP_Name=?1 WHERE GROUP_Name=?2"),
                  {server::BoundText(newName), server::BoundText(oldName)}},
                 newName);
    GroupRowsWritten(conn, u"GROUP_Name", oldName, newName);
    // Clears rows that already named the new name as parent. This has to come before the next
    // UPDATE, which moves the real children to that name; afterwards it would delete them.
    ExecGroupSql(
        conn,
        {CString(u"DELETE FROM SYS_BPS_GROUPS WHERE GROUP_Parent=?"), {server::BoundText(newName)}},
        newName);
    GroupRowsWritten(conn, u"GROUP_Parent", newName, newName);
    ExecGroupSql(conn,
                 {CString(u"UPDATE SYS_BPS_GROUPS SET GROUP_Parent=?1 WHERE GROUP_Parent=?2"),
                  {server::BoundText(newName), server::BoundText(oldName)}},
                 newName);
    GroupRowsWritten(conn, u"GROUP_Parent", oldName, newName);
}

void CGroups::OpenRootGroups(int slot, Connection& conn) {
    // Emptied first, so that opening the list again replaces it instead of adding to it.
    RemoveAll();
    CMemGroups(slot, conn, FALSE).GetRootGroups(*this);
}

void CGroups::Delete(int slot, Connection& conn, int) {
    // A listed group that already went with an earlier one's subtree does no harm: its statements
    // match no rows.
    for (CGroup& g : *this) g.Delete(slot, conn, TRUE);
}

// --- leader and member rows --------------------------------------------------------------------

namespace {

// The cache of a leader or member table.
CacheId CacheOf(const char16_t* table) {
    // Compares the characters, not the pointers. Every other name counts as the member table, so
    // the helpers below may be used for these two tables only.
    return std::u16string_view(table) == u"SYS_BPS_GPLDLNK" ? CacheId::GroupLeaders
                                                            : CacheId::GroupMembers;
}

void DeleteWhere(Connection& conn, const char16_t* table, const char16_t* column,
                 const CString& value) {
    // Table and column names cannot be bound as parameters, so they are written into the
    // statement; the value is bound.
    ExecSql(conn, FormatString(CString(u"DELETE FROM %s WHERE %s=?"), table, column),
            {server::BoundText(value)});
    RowsWritten(conn, CacheOf(table), {{column, value, value}});
}

// Delete the rows already under the new value, then move the old value's rows to it.
void RenameColumn(Connection& conn, const char16_t* table, const char16_t* column,
                  const CString& oldValue, const CString& newValue) {
    // Rows left under the new value would otherwise mix with the moved ones. The two values must
    // differ, or this deletes the very rows to be moved; CGroup::Rename returns early for equal
    // names.
    DeleteWhere(conn, table, column, newValue);
    ExecSql(conn, FormatString(CString(u"UPDATE %s SET %s=?1 WHERE %s=?2"), table, column, column),
            {server::BoundText(newValue), server::BoundText(oldValue)});
    RowsWritten(conn, CacheOf(table), {{column, oldValue, newValue}});
}

void ClearFlagWhere(Connection& conn, const char16_t* table, const char16_t* flag,
                    const char16_t* column, const CString& value) {
    // Clears the mark on every row that matches, whichever group it belongs to.
    ExecSql(conn, FormatString(CString(u"UPDATE %s SET %s=0 WHERE %s=?"), table, flag, column),
            {server::BoundText(value)});
    RowsWritten(conn, CacheOf(table), {{column, value, value}});
}

// An account has one primary place: a new one clears its primary marks as leader and as member.
void ClearPrimaryPlaces(Connection& conn, const CString& account) {
    CGroupLeader::ClearPrimary(conn, account);
    CGroupMember::ClearPrimary(conn, account);
}

// The user or group of that name, as its cache holds it.
template <class Record>
Record OpenByName(int slot, Connection& conn, const CString& name) {
    Record record;
    record.Open(slot, conn, name);
    return record;
}

template <class Row, class List>
void AppendUsers(int slot, Connection& conn, const List& rows, CUsers& users, bool validOnly) {
    for (const Row& r : rows) {
        CUser u = r.GetUser(slot, conn);
        // Without `validOnly` an account that has no user still adds an entry, so the list keeps
        // one user per row, in the same order.
        if (!validOnly || u.IsValid()) users.Add(u);
    }
}

}  // namespace

CGroupLeader::CGroupLeader(const tessaron::server::Row& row) {
    server::ReadRow(row, *this, kLeaderColumns);
}

void CGroupLeader::Insert(Connection& conn, int order) {
    // Has to come before the INSERT, since it clears the mark on all rows of the account and would
    // wipe the new one too.
    if (GPLD_IsPrimTitle != 0) ClearPrimaryPlaces(conn, GPLD_User);
    RowValues row = server::WriteRow(*this, kLeaderColumns);
    // Stores the place in the list, which CGroupLeaders::Insert counts from 0.
    row.Add(u"GPLD_Ord", CComVariant(order));
    ExecSql(conn, row.InsertInto(u"SYS_BPS_GPLDLNK"));
    RowsWritten(conn, CacheId::GroupLeaders, {{u"GPLD_Group", GPLD_Group, GPLD_Group}});
}

CUser CGroupLeader::GetUser(int slot, Connection& conn) const {
    return OpenByName<CUser>(slot, conn, GPLD_User);
}
CGroup CGroupLeader::GetGroup(int slot, Connection& conn) const {
    return OpenByName<CGroup>(slot, conn, GPLD_Group);
}

void CGroupLeader::DeleteOfGroup(Connection& conn, const CString& group) {
    DeleteWhere(conn, u"SYS_BPS_GPLDLNK", u"GPLD_Group", group);
}
void CGroupLeader::DeleteOfUser(Connection& conn, const CString& account) {
    DeleteWhere(conn, u"SYS_BPS_GPLDLNK", u"GPLD_User", account);
}
void CGroupLeader::RenameGroup(Connection& conn, const CString& oldName, const CString& newName) {
    RenameColumn(conn, u"SYS_BPS_GPLDLNK", u"GPLD_Group", oldName, newName);
}
void CGroupLeader::RenameUser(Connection& conn, const CString& oldAccount,
                              const CString& newAccount) {
    RenameColumn(conn, u"SYS_BPS_GPLDLNK", u"GPLD_User", oldAccount, newAccount);
}
void CGroupLeader::ClearPrimary(Connection& conn, const CString& account) {
    ClearFlagWhere(conn, u"SYS_BPS_GPLDLNK", u"GPLD_IsPrimTitle", u"GPLD_User", account);
}

void CGroupLeaders::Insert(Connection& conn) {
    for (int i = 0; i < GetSize(); ++i) (*this)[i].Insert(conn, i);
}
void CGroupLeaders::GetUsers(int slot, Connection& conn, CUsers& users) const {
    AppendUsers<CGroupLeader>(slot, conn, *this, users, false);
}
void CGroupLeaders::GetValidUsers(int slot, Connection& conn, CUsers& users) const {
    AppendUsers<CGroupLeader>(slot, conn, *this, users, true);
}

void CGroupLeaders::OpenNearest(int slot, Connection& conn, const CGroup& group,
                                const CString& jobTitle) {
    // GetLeadersByTitle adds to this list, so it must start empty for the size test in the loop to
    // mean "found at this level".
    RemoveAll();
    const int limit = WalkLimit(slot, conn);
    // The search begins at the group itself and climbs one parent at a time. If Team has no leader
    // of that title and Dept above it has two, the result is those two; if no level has one, the
    // list stays empty.
    CGroup g = group;
    for (int step = 0; step < limit && g.IsValid(); ++step) {
        g.GetLeadersByTitle(slot, conn, *this, jobTitle);
        if (GetSize() > 0) return;
        g = g.GetParent(slot, conn);
    }
}

CGroupMember::CGroupMember(const CString& group, const CString& user, int primary) {
    GPMEM_Group = group;
    GPMEM_User = user;
    GPMEM_IsPrimTerm = primary;
}

CGroupMember::CGroupMember(const tessaron::server::Row& row) {
    server::ReadRow(row, *this, kMemberColumns);
}

void CGroupMember::Insert(Connection& conn) {
    // As for leaders, the account's older primary marks are cleared before the new row is stored.
    // Members have no order column.
    if (GPMEM_IsPrimTerm != 0) ClearPrimaryPlaces(conn, GPMEM_User);
    ExecSql(conn, server::WriteRow(*this, kMemberColumns).InsertInto(u"SYS_BPS_GPMEMLNK"));
    RowsWritten(conn, CacheId::GroupMembers, {{u"GPMEM_Group", GPMEM_Group, GPMEM_Group}});
}

CUser CGroupMember::GetUser(int slot, Connection& conn) const {
    return OpenByName<CUser>(slot, conn, GPMEM_User);
}
CGroup CGroupMember::GetGroup(int slot, Connection& conn) const {
    return OpenByName<CGroup>(slot, conn, GPMEM_Group);
}

void CGroupMember::DeleteOfGroup(Connection& conn, const CString& group) {
    DeleteWhere(conn, u"SYS_BPS_GPMEMLNK", u"GPMEM_Group", group);
}
void CGroupMember::DeleteOfUser(Connection& conn, const CString& account) {
    DeleteWhere(conn, u"SYS_BPS_GPMEMLNK", u"GPMEM_User", account);
}
void CGroupMember::RenameGroup(Connection& conn, const CString& oldName, const CString& newName) {
    RenameColumn(conn, u"SYS_BPS_GPMEMLNK", u"GPMEM_Group", oldName, newName);
}
void CGroupMember::RenameUser(Connection& conn, const CString& oldAccount,
                              const CString& newAccount) {
    RenameColumn(conn, u"SYS_BPS_GPMEMLNK", u"GPMEM_User", oldAccount, newAccount);
}
void CGroupMember::ClearPrimary(Connection& conn, const CString& account) {
    ClearFlagWhere(conn, u"SYS_BPS_GPMEMLNK", u"GPMEM_IsPrimTerm", u"GPMEM_User", account);
}

void CGroupMembers::Insert(Connection& conn) {
    // When one account is marked primary twice in the list, the later row keeps the mark.
    for (CGroupMember& m : *this) m.Insert(conn);
}
void CGroupMembers::GetUsers(int slot, Connection& conn, CUsers& users) const {
    AppendUsers<CGroupMember>(slot, conn, *this, users, false);
}
void CGroupMembers::GetValidUsers(int slot, Connection& conn, CUsers& users) const {
    AppendUsers<CGroupMember>(slot, conn, *this, users, true);
}

// --- group types and job titles ----------------------------------------------------------------

CGroupType::CGroupType(const CString& name) {
    Name = name;
}
CGroupLeaderType::CGroupLeaderType(const CString& name) {
    Name = name;
}

void CGroupTypes::Open(int slot, Connection& conn) {
    // No statement is run: group types are taken from the groups cache, and the job titles below
    // from the leaders cache.
    CMemGroups(slot, conn, FALSE).GetGroupTypes(*this);
}
void CGroupLeaderTypes::Open(int slot, Connection& conn) {
    CMemGroupLeaders(slot, conn, FALSE).GetJobTitles(*this);
}

}  // namespace tessaron::server
