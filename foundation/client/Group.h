// The client's organisation tree: groups with their child groups, leaders, members and users,
// group types and job titles (leader types), and their lists.
#pragma once

#include "foundation/client/Collections.h"
#include "foundation/records/OrganisationRecords.h"
#include "platform/text/String.h"

namespace tessaron::client {

class CBPConnection;
class CUsers;
class CGroups;
class CGroupLeaders;
class CGroupMembers;
class CGroupLeaderTypes;

class CGroupLeader : public CBGroupLeader {};
class CGroupMember : public CBGroupMember {};
class CGroupLeaderType : public CBGroupLeaderType {};
class CGroupType : public CBGroupType {};

class CGroup : public CBGroup {
public:
    CGroup() = default;
    explicit CGroup(const CString& name) { GROUP_Name = name; }

    // Resets the record, then loads the group of that name (an unknown name gives an empty group).
    void Open(const CBPConnection& connection, const CString& name);
    void Reload(const CBPConnection& connection);
    // Appends the direct children (expandAll 0) or all descendants (non-zero) to `groups`.
    void GetChildGroups(const CBPConnection& connection, int expandAll, CGroups* groups) const;
    void GetLeaders(const CBPConnection& connection, CGroupLeaders* leaders) const;
    void GetMembers(const CBPConnection& connection, CGroupMembers* members) const;
    void GetLeaderTypes(const CBPConnection& connection, CGroupLeaderTypes* types) const;
    void Insert(const CBPConnection& connection, const CGroupLeaders* leaders,
                const CGroupMembers* members, int option);
    void Update(const CBPConnection& connection, const CGroupLeaders* leaders,
                const CGroupMembers* members);
    void Delete(const CBPConnection& connection);
    void Rename(const CBPConnection& connection, const CString& newName, int option);
    void MoveTo(const CBPConnection& connection, const CString& newParent);
    // The group's users: its leaders' users first, then its members' users who are not leaders,
    // each once.
    void GetUsers(CBPConnection connection, CUsers* users) const;
};

class CGroups : public Collection<CGroup> {
public:
    void OpenRootGroups(const CBPConnection& connection);
    // Deletes every group of the list on the server, then empties the list.
    void Delete(const CBPConnection& connection);
};

class CGroupLeaders : public Collection<CGroupLeader> {
public:
    void GetUsers(const CBPConnection& connection, CUsers* users) const;
};

class CGroupMembers : public Collection<CGroupMember> {
public:
    void GetUsers(const CBPConnection& connection, CUsers* users) const;
};

class CGroupTypes : public Collection<CGroupType> {
public:
    void Open(const CBPConnection& connection);
};

class CGroupLeaderTypes : public Collection<CGroupLeaderType> {
public:
    void Open(const CBPConnection& connection);
};

}  // namespace tessaron::client
