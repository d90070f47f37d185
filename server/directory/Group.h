// The server's organisation tree: groups (SYS_BPS_GROUPS), their leaders (SYS_BPS_GPLDLNK) and
// members (SYS_BPS_GPMEMLNK), group types and job titles, with the lists of each.
//
// Reads go through the group, leader and member caches only; writes are single statements on the
// request's connection. Every walk up the tree stops after as many steps as there are cached
// groups, so a cycle left in the table by hand cannot hang the worker.
#pragma once

#include "foundation/protocol/ErrorCodes.h"
#include "foundation/records/Records.h"
#include "platform/containers/Arrays.h"
#include "platform/db/Database.h"
#include "platform/text/String.h"
#include "server/sql/Rows.h"

namespace tessaron::server {

class CUser;
class CUsers;
class CGroups;
class CGroupLeaders;
class CGroupMembers;

class CGroup : public CBGroup {
public:
    CGroup() = default;
    // Sets the name and reads nothing, so the object may stand for a group that has no row yet.
    // Use Open to get a stored group.
    explicit CGroup(const CString& name) { GROUP_Name = name; }
    explicit CGroup(const tessaron::server::Row& row);

    void Open(int slot, tessaron::Connection& conn, const CString& name);
    // The name goes in as a copy: Open takes it by reference while it works on this same object,
    // and an alias of GROUP_Name would change as soon as Open assigned that field.
    void Reload(int slot, tessaron::Connection& conn) { Open(slot, conn, CString(GROUP_Name)); }

    // The lists become the new group's own: a member entry made for another group is stored under
    // GROUP_Name. An empty name or one already in the tree gives kErrGroupInUse, while an orphan
    // of that name is purged with its descendants first.
    void Insert(int slot, tessaron::Connection& conn, CGroupLeaders& leaders,
                CGroupMembers& members, int flag);
    // Insert, Update and MoveTo refuse (kErrGroupInUse) a parent that is the group itself or one
    // of its descendants: the tree must stay free of cycles.
    void Update(int slot, tessaron::Connection& conn, CGroupLeaders& leaders,
                CGroupMembers& members);
    void Delete(int slot, tessaron::Connection& conn, BOOL all);
    // Children, leader and member rows and the rules that name the group follow to newName. An
    // empty name, the name of another group in the tree or a name from the group's own parent
    // chain is refused; a change of case alone writes nothing.
    void Rename(int slot, tessaron::Connection& conn, const CString& newName, int flag);
    // An empty newParent makes the group a root. A name without a row is accepted and leaves the
    // group an orphan, outside the list of roots.
    void MoveTo(int slot, tessaron::Connection& conn, const CString& newParent);

    CGroup GetParent(int slot, tessaron::Connection& conn) const;
    BOOL IsChildOf(int slot, tessaron::Connection& conn, const CGroup& ancestor, BOOL all) const;
    // TRUE when the parent chain ends at a root. On a cycle the step limit ends the walk before a
    // root is found, which gives FALSE.
    BOOL IsInTree(int slot, tessaron::Connection& conn) const;
    // With all = 0 the result is the direct children, with 1 the whole subtree, in name order in
    // both cases. The group itself is left out even if it lies on a cycle.
    void GetChildGroups(int slot, tessaron::Connection& conn, CGroups& groups, int all) const;
    void GetLeaders(int slot, tessaron::Connection& conn, CGroupLeaders& leaders) const;
    void GetLeadersByTitle(int slot, tessaron::Connection& conn, CGroupLeaders& leaders,
                           const CString& jobTitle) const;
    void GetMembers(int slot, tessaron::Connection& conn, CGroupMembers& members) const;
    void GetLeaderTypes(int slot, tessaron::Connection& conn, class CGroupLeaderTypes& types) const;
    void GetAllLeaders(int slot, tessaron::Connection& conn, CGroupLeaders& leaders) const;
    void GetAllMembers(int slot, tessaron::Connection& conn, CGroupMembers& members) const;

    static void PurgeOrphan(int slot, tessaron::Connection& conn, const CString& name);
    static void DeleteRows(tessaron::Connection& conn, const CString& name);
    static void RenameRows(tessaron::Connection& conn, const CString& oldName,
                           const CString& newName);

private:
    // Returns nothing, so a refusal reaches the caller as an exception. With SalesEast below
    // Sales, a move of Sales under "Sales" or "saleseast" is refused.
    void RequireParentOutsideSubtree(int slot, tessaron::Connection& conn,
                                     const CString& parent) const;
};

class CGroups : public CArray<CGroup> {
public:
    // A root is a group with an empty parent; one whose parent name has no row does not count as a
    // root.
    void OpenRootGroups(int slot, tessaron::Connection& conn);
    void Delete(int slot, tessaron::Connection& conn, int unused);
};

class CGroupLeader : public CBGroupLeader {
public:
    CGroupLeader() = default;
    explicit CGroupLeader(const tessaron::server::Row& row);

    // The order is stored with the row, so that a later read gives the leaders back in the
    // sequence of the inserted list and not by name.
    void Insert(tessaron::Connection& conn, int order);
    CUser GetUser(int slot, tessaron::Connection& conn) const;
    CGroup GetGroup(int slot, tessaron::Connection& conn) const;

    static void DeleteOfGroup(tessaron::Connection& conn, const CString& group);
    static void DeleteOfUser(tessaron::Connection& conn, const CString& account);
    static void RenameGroup(tessaron::Connection& conn, const CString& oldName,
                            const CString& newName);
    static void RenameUser(tessaron::Connection& conn, const CString& oldAccount,
                           const CString& newAccount);
    static void ClearPrimary(tessaron::Connection& conn, const CString& account);
};

class CGroupLeaders : public CArray<CGroupLeader> {
public:
    void Insert(tessaron::Connection& conn);
    // Keeps one entry per leader, with an empty user for an unknown account, so users[i] belongs
    // to leader i.
    void GetUsers(int slot, tessaron::Connection& conn, CUsers& users) const;
    void GetValidUsers(int slot, tessaron::Connection& conn, CUsers& users) const;
    // Empties the list, then holds the nearest leaders of the title from the group upwards.
    void OpenNearest(int slot, tessaron::Connection& conn, const CGroup& group,
                     const CString& jobTitle);
};

class CGroupMember : public CBGroupMember {
public:
    CGroupMember() = default;
    CGroupMember(const CString& group, const CString& user, int primary);
    explicit CGroupMember(const tessaron::server::Row& row);

    void Insert(tessaron::Connection& conn);
    CUser GetUser(int slot, tessaron::Connection& conn) const;
    CGroup GetGroup(int slot, tessaron::Connection& conn) const;

    static void DeleteOfGroup(tessaron::Connection& conn, const CString& group);
    static void DeleteOfUser(tessaron::Connection& conn, const CString& account);
    static void RenameGroup(tessaron::Connection& conn, const CString& oldName,
                            const CString& newName);
    static void RenameUser(tessaron::Connection& conn, const CString& oldAccount,
                           const CString& newAccount);
    static void ClearPrimary(tessaron::Connection& conn, const CString& account);
};

class CGroupMembers : public CArray<CGroupMember> {
public:
    void Insert(tessaron::Connection& conn);
    void GetUsers(int slot, tessaron::Connection& conn, CUsers& users) const;
    void GetValidUsers(int slot, tessaron::Connection& conn, CUsers& users) const;
};

class CGroupType : public CBGroupType {
public:
    CGroupType() = default;
    explicit CGroupType(const CString& name);
};

class CGroupTypes : public CArray<CGroupType> {
public:
    void Open(int slot, tessaron::Connection& conn);
};

class CGroupLeaderType : public CBGroupLeaderType {
public:
    CGroupLeaderType() = default;
    explicit CGroupLeaderType(const CString& name);
};

class CGroupLeaderTypes : public CArray<CGroupLeaderType> {
public:
    void Open(int slot, tessaron::Connection& conn);
};

}  // namespace tessaron::server
