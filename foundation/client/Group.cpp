#include "foundation/client/Group.h"

#include "foundation/client/BPConnection.h"
#include "foundation/client/Exchange.h"
#include "foundation/client/User.h"

using tessaron::Request;

void CGroup::Open(const CBPConnection& connection, const CString& name) {
  Reset();
  CPackage reply = Request(0x100601).Params({name}).Exchange(connection);
  tessaron::LoadRecord(*this, reply, 0x100601);
}

void CGroup::Reload(const CBPConnection& connection) {
  CString name = GROUP_Name;
  Open(connection, name);
}

void CGroup::GetChildGroups(const CBPConnection& connection, int expandAll, CGroups* groups) const {
  CPackage reply = Request(0x100502).Params({expandAll}).Item(*this).Exchange(connection);
  if (groups != nullptr) tessaron::AppendFromReply(*groups, reply);
}

void CGroup::GetLeaders(const CBPConnection& connection, CGroupLeaders* leaders) const {
  CPackage reply = Request(0x100503).Item(*this).Exchange(connection);
  if (leaders != nullptr) tessaron::ReplaceFromReply(*leaders, reply);
}

void CGroup::GetMembers(const CBPConnection& connection, CGroupMembers* members) const {
  CPackage reply = Request(0x100504).Item(*this).Exchange(connection);
  if (members != nullptr) tessaron::ReplaceFromReply(*members, reply);
}

void CGroup::GetLeaderTypes(const CBPConnection& connection, CGroupLeaderTypes* types) const {
  CPackage reply = Request(0x100505).Item(*this).Exchange(connection);
  if (types != nullptr) tessaron::ReplaceFromReply(*types, reply);
}

void CGroup::Insert(const CBPConnection& connection, const CGroupLeaders* leaders, const CGroupMembers* members,
                    int option) {
  Request request(0x100602);
  request.Params({option}).Item(*this);
  if (leaders != nullptr) request.Items(*leaders);
  if (members != nullptr) request.Items(*members);
  CPackage reply = request.Exchange(connection);
  tessaron::LoadRecord(*this, reply, 0x100602);
}

void CGroup::Update(const CBPConnection& connection, const CGroupLeaders* leaders, const CGroupMembers* members) {
  Request request(0x100603);
  request.Item(*this);
  if (leaders != nullptr) request.Items(*leaders);
  if (members != nullptr) request.Items(*members);
  CPackage reply = request.Exchange(connection);
  tessaron::LoadRecord(*this, reply, 0x100603);
}

void CGroup::Delete(const CBPConnection& connection) { Request(0x100604).Item(*this).Exchange(connection); }

void CGroup::Rename(const CBPConnection& connection, const CString& newName, int option) {
  CPackage reply = Request(0x100605).Params({newName, option}).Item(*this).Exchange(connection);
  tessaron::LoadRecord(*this, reply, 0x100605);
}

void CGroup::MoveTo(const CBPConnection& connection, const CString& newParent) {
  CPackage reply = Request(0x100606).Params({newParent}).Item(*this).Exchange(connection);
  tessaron::LoadRecord(*this, reply, 0x100606);
}

void CGroup::GetUsers(CBPConnection connection, CUsers* users) const {
  CGroupLeaders leaders;
  CGroupMembers members;
  GetLeaders(connection, &leaders);
  GetMembers(connection, &members);
  CUsers leaderUsers;
  CUsers memberUsers;
  leaders.GetUsers(connection, &leaderUsers);
  members.GetUsers(connection, &memberUsers);
  if (users == nullptr) return;
  CUsers result;
  for (const CUsers* part : {&leaderUsers, &memberUsers}) {
    for (const CUser& user : *part) {
      if (!user.IsValid()) continue;
      bool seen = false;
      for (const CUser& kept : result) {
        if (kept.USER_Account.CompareNoCase(user.USER_Account) == 0) {
          seen = true;
          break;
        }
      }
      if (!seen) result.Add(user);
    }
  }
  *users = std::move(result);
}

void CGroups::OpenRootGroups(const CBPConnection& connection) {
  CPackage reply = Request(0x100501).Exchange(connection);
  tessaron::ReplaceFromReply(*this, reply);
}

void CGroups::Delete(const CBPConnection& connection) {
  Request(0x100506).Items(*this).Exchange(connection);
  RemoveAll();
  FreeExtra();
}

void CGroupLeaders::GetUsers(const CBPConnection& connection, CUsers* users) const {
  CPackage reply = Request(0x100205).Items(*this).Exchange(connection);
  if (users != nullptr) tessaron::ReplaceFromReply(*users, reply);
}

void CGroupMembers::GetUsers(const CBPConnection& connection, CUsers* users) const {
  CPackage reply = Request(0x100206).Items(*this).Exchange(connection);
  if (users != nullptr) tessaron::ReplaceFromReply(*users, reply);
}

void CGroupTypes::Open(const CBPConnection& connection) {
  CPackage reply = Request(0x100901).Exchange(connection);
  tessaron::ReplaceFromReply(*this, reply);
}

void CGroupLeaderTypes::Open(const CBPConnection& connection) {
  CPackage reply = Request(0x100A01).Exchange(connection);
  tessaron::ReplaceFromReply(*this, reply);
}
