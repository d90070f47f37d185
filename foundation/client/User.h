// CUser and CUsers: the client's users, with their administration, password, deputy and
// permission requests, and the user lists.
#pragma once

#include "foundation/client/Collections.h"
#include "foundation/records/OrganisationRecords.h"
#include "platform/text/String.h"

namespace tessaron::client {

class CBPConnection;
class CGroup;
class CGroupLeaders;
class CGroupMembers;
class CRoles;
class CUsers;

class CUser : public CBUser {
 public:
  CUser() = default;
  explicit CUser(const CString& account) { USER_Account = account; }

  // Resets the record, then loads the user of that account (an unknown account gives an empty user).
  void Open(const CBPConnection& connection, const CString& account);
  void Insert(const CBPConnection& connection, int option);
  void Update(const CBPConnection& connection);
  void Delete(const CBPConnection& connection);
  void Rename(const CBPConnection& connection, const CString& newAccount, int option);
  void SetPassword(const CBPConnection& connection, const CString& newPassword);
  BOOL CheckPassword(const CBPConnection& connection, const CString& password) const;
  BOOL CanTrace(const CBPConnection& connection, DWORD taskId) const;
  BOOL CanDelete(const CBPConnection& connection, DWORD taskId) const;
  BOOL CanRead(const CBPConnection& connection, DWORD taskId) const;
  void GetSupervisors(const CBPConnection& connection, CUsers& users) const;
  void GetMyTitles(const CBPConnection& connection, CGroupLeaders& leaders, CGroupMembers& members) const;
  void GetMyRoles(const CBPConnection& connection, CRoles& roles) const;
  CGroup GetPrimaryGroup(const CBPConnection& connection) const;
  CString GetPermisionFilterString(const CBPConnection& connection) const;
  void SetAgent(const CBPConnection& connection, const CString& agentAccount);
};

class CUsers : public Collection<CUser> {
 public:
  // Replaces the list with the users that the selection flags pick (callers pass 4).
  void Open(const CBPConnection& connection, int flags);
  void Insert(const CBPConnection& connection, int option);
  // Deletes every user of the list on the server, then empties the list.
  void Delete(const CBPConnection& connection);
  // Appends to `members` the member rows of the group for the users of this list.
  void GetMembers(const CBPConnection& connection, const CGroup& group, CGroupMembers& members) const;
  // The users' display names joined by the separator.
  CString GetDisplayNameList(const CString& separator) const;
};

}  // namespace tessaron::client
