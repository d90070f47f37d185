// The accessors of the directory's seven table caches: users, groups, group leaders and members,
// roles, user elements and system settings (the definition store keeps its own, in
// server/definitions/DefinitionCaches.h). An accessor is built on the stack of an operation with
// the caller's worker slot and connection; the constructor loads the table when it is marked for
// reload (or when forced) and each lookup locks the cache for that one call. Results are copies;
// orders are those of the load statements.
#pragma once

#include <string>
#include <vector>

#include "platform/db/Database.h"
#include "platform/text/String.h"
#include "server/directory/Group.h"
#include "server/directory/Role.h"
#include "server/directory/SysSettings.h"
#include "server/directory/User.h"
#include "server/directory/UserElement.h"
#include "server/store/TableCache.h"

namespace tessaron::server {

class CMemUsers {
public:
    CMemUsers(int slot, tessaron::Connection& conn, BOOL force);
    virtual ~CMemUsers() = default;
    void GetUsers(CUsers& out, int flags) const;
    CUser FindByAccount(const CString& account) const;
    void ReplaceUser(const CString& account, const CUser& user);
    // The row of `account` has just been written by a statement on `conn`: reads that row back
    // and puts it in place (replaced, inserted at its place in account order, or removed), so
    // that one user's change costs no reload of the table.
    void RowWritten(tessaron::Connection& conn, const CString& account);

private:
    int m_slot;  // the thread's worker slot
};

class CMemGroups {
public:
    CMemGroups(int slot, tessaron::Connection& conn, BOOL force);
    virtual ~CMemGroups() = default;
    CGroup FindByName(const CString& name) const;
    void GetRootGroups(CGroups& out) const;
    void GetAll(CGroups& out) const;
    void GetGroupTypes(CGroupTypes& out) const;
    int Count() const;
    // The groups whose parent is `name`, in name order.
    void GetChildren(const CString& name, CGroups& out) const;
    // Every group below the group of that name (none when it has no row), in name order; each
    // group is looked at once, through the cache's child index.
    void GetDescendants(const CString& name, CGroups& out) const;
    // Whether the chain of parents that starts at `parent` reaches a group named `ancestor`
    // through groups that exist; at most as many steps as there are groups.
    bool ChainReaches(const CString& parent, const CString& ancestor) const;
    // Whether that chain ends at a root group (a group without parent).
    bool ChainEndsAtRoot(const CString& parent) const;

private:
    int m_slot;  // the thread's worker slot
};

class CMemGroupLeaders {
public:
    CMemGroupLeaders(int slot, tessaron::Connection& conn, BOOL force);
    virtual ~CMemGroupLeaders() = default;
    void GetLeadersOfGroup(CGroupLeaders& out, const CBGroup& group) const;
    void GetLeadersOfGroupByTitle(CGroupLeaders& out, const CBGroup& group,
                                  const CString& title) const;
    CGroupLeader GetPrimaryTitle(const CBUser& user) const;
    void GetTitlesOfUser(const CBUser& user, CGroupLeaders& out) const;
    void GetJobTitles(CGroupLeaderTypes& out) const;
    void GetJobTitlesOfGroup(const CBGroup& group, CGroupLeaderTypes& out) const;

private:
    int m_slot;  // the thread's worker slot
};

class CMemGroupMembers {
public:
    CMemGroupMembers(int slot, tessaron::Connection& conn, BOOL force);
    virtual ~CMemGroupMembers() = default;
    void GetMembersOfGroup(CGroupMembers& out, const CBGroup& group) const;
    CGroupMember GetPrimaryMembership(const CBUser& user) const;
    void GetMembershipsOfUser(const CBUser& user, CGroupMembers& out) const;

private:
    int m_slot;  // the thread's worker slot
};

class CMemRoles {
public:
    CMemRoles(int slot, tessaron::Connection& conn, BOOL force);
    virtual ~CMemRoles() = default;
    void GetAll(CRoles& out) const;
    CRole FindByName(const CString& name) const;

private:
    int m_slot;  // the thread's worker slot
};

class CMemUserElements {
public:
    CMemUserElements(int slot, tessaron::Connection& conn, BOOL force);
    virtual ~CMemUserElements() = default;
    void Select(CUserElements& out, int category, const CString& key1, const CString& key2,
                const CString& key3, const CString& key4, int mask) const;
    void GetNodeReceptors(CUserElements& out, const CBNode& node) const;
    void GetNodeMailTo(CUserElements& out, const CBNode& node) const;
    void GetNodeMailCc(CUserElements& out, const CBNode& node) const;
    void GetNodeMailBcc(CUserElements& out, const CBNode& node) const;
    void GetLinkInitiatorFilter(CUserElements& out, const CBLink& link) const;
    void GetWorkflowPermissions(CUserElements& out, const CBWorkflow& workflow, int mask) const;
    int FindRoleMember(const CBRole& role, const CBUser& user) const;

private:
    int m_slot;  // the thread's worker slot
};

class CMemSysSettings {
public:
    CMemSysSettings(int slot, tessaron::Connection& conn, BOOL force);
    virtual ~CMemSysSettings() = default;
    CSysSetting GetSetting(int code) const;
    void SetValue(int code, const CString& value);

private:
    int m_slot;  // the thread's worker slot
};

}  // namespace tessaron::server
