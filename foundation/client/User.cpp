#include "foundation/client/User.h"

#include "foundation/client/BPConnection.h"
#include "foundation/client/Exchange.h"
#include "foundation/client/Group.h"
#include "foundation/client/Role.h"

using tessaron::Request;

namespace {

BOOL AskUser(const CBPConnection& connection, LONG code, const CUser& user, LONG taskOrNone, bool withTask) {
  Request request(code);
  if (withTask) request.Params({taskOrNone});
  CPackage reply = request.Item(user).Exchange(connection);
  return tessaron::ReplyCode(reply) == tessaron::kReplyTrue ? TRUE : FALSE;
}

}  // namespace

void CUser::Open(const CBPConnection& connection, const CString& account) {
  Reset();
  CPackage reply = Request(0x100101).Params({account}).Exchange(connection);
  tessaron::LoadRecord(*this, reply, 0x100101);
}

void CUser::Insert(const CBPConnection& connection, int option) {
  CPackage reply = Request(0x100102).Params({option}).Item(*this).Exchange(connection);
  tessaron::LoadRecord(*this, reply, 0x100102);
}

void CUser::Update(const CBPConnection& connection) {
  CPackage reply = Request(0x100103).Item(*this).Exchange(connection);
  tessaron::LoadRecord(*this, reply, 0x100103);
}

// The server deletes users only through the list request; a one-user list does the same work.
void CUser::Delete(const CBPConnection& connection) { Request(0x100204).Item(*this).Exchange(connection); }

void CUser::Rename(const CBPConnection& connection, const CString& newAccount, int option) {
  CPackage reply = Request(0x100105).Params({newAccount, option}).Item(*this).Exchange(connection);
  tessaron::LoadRecord(*this, reply, 0x100105);
}

void CUser::SetPassword(const CBPConnection& connection, const CString& newPassword) {
  CPackage reply = Request(0x100106).Params({newPassword}).Item(*this).Exchange(connection);
  tessaron::LoadRecord(*this, reply, 0x100106);
}

BOOL CUser::CheckPassword(const CBPConnection& connection, const CString& password) const {
  CPackage reply = Request(0x100107).Params({password}).Item(*this).Exchange(connection);
  return tessaron::ReplyCode(reply) == tessaron::kReplyTrue ? TRUE : FALSE;
}

BOOL CUser::CanTrace(const CBPConnection& connection, DWORD taskId) const {
  return AskUser(connection, 0x100109, *this, static_cast<LONG>(taskId), true);
}

BOOL CUser::CanDelete(const CBPConnection& connection, DWORD taskId) const {
  return AskUser(connection, 0x10010E, *this, static_cast<LONG>(taskId), true);
}

BOOL CUser::CanRead(const CBPConnection& connection, DWORD taskId) const {
  return AskUser(connection, 0x100110, *this, static_cast<LONG>(taskId), true);
}

void CUser::GetSupervisors(const CBPConnection& connection, CUsers& users) const {
  CPackage reply = Request(0x10010A).Item(*this).Exchange(connection);
  tessaron::ReplaceFromReply(users, reply);
}

void CUser::GetMyTitles(const CBPConnection& connection, CGroupLeaders& leaders, CGroupMembers& members) const {
  CPackage reply = Request(0x10010B).Item(*this).Exchange(connection);
  CBlock counts = tessaron::ReplyBlock(reply, 0, 0x10010B);
  LONG nLeaders = tessaron::FieldLong(counts, 0);
  int available = tessaron::ReplyBlockCount(reply) - 1;
  // The count comes from the peer: it never reaches past the blocks that arrived.
  if (nLeaders < 0 || nLeaders > available) throw CBPException(tessaron::kErrShortReply, LONG(0x10010B));
  CGroupLeaders newLeaders;
  CGroupMembers newMembers;
  tessaron::AppendFromReply(newLeaders, reply, 1, 1 + nLeaders);
  tessaron::AppendFromReply(newMembers, reply, 1 + nLeaders);
  leaders = std::move(newLeaders);
  members = std::move(newMembers);
}

void CUser::GetMyRoles(const CBPConnection& connection, CRoles& roles) const {
  CPackage reply = Request(0x10010C).Item(*this).Exchange(connection);
  tessaron::ReplaceFromReply(roles, reply);
}

CGroup CUser::GetPrimaryGroup(const CBPConnection& connection) const {
  CPackage reply = Request(0x10010D).Item(*this).Exchange(connection);
  CGroup group;
  tessaron::LoadRecord(group, reply, 0x10010D);
  return group;
}

CString CUser::GetPermisionFilterString(const CBPConnection& connection) const {
  CPackage reply = Request(0x10010F).Item(*this).Exchange(connection);
  CString filter;
  for (int k = 0; k < tessaron::ReplyBlockCount(reply); ++k)
    filter += tessaron::FieldText(tessaron::ReplyBlock(reply, k, 0x10010F), 0);
  return filter;
}

void CUser::SetAgent(const CBPConnection& connection, const CString& agentAccount) {
  CPackage reply = Request(0x100111).Params({agentAccount}).Item(*this).Exchange(connection);
  tessaron::LoadRecord(*this, reply, 0x100111);
}

void CUsers::Open(const CBPConnection& connection, int flags) {
  CPackage reply = Request(0x100201).Params({flags}).Exchange(connection);
  tessaron::ReplaceFromReply(*this, reply);
}

void CUsers::Insert(const CBPConnection& connection, int option) {
  Request(0x100202).Params({option}).Items(*this).Exchange(connection);
}

void CUsers::Delete(const CBPConnection& connection) {
  Request(0x100204).Items(*this).Exchange(connection);
  RemoveAll();
}

void CUsers::GetMembers(const CBPConnection& connection, const CGroup& group, CGroupMembers& members) const {
  CPackage reply = Request(0x100802).Item(group).Items(*this).Exchange(connection);
  tessaron::AppendFromReply(members, reply);
}

CString CUsers::GetDisplayNameList(const CString& separator) const {
  CString list;
  for (const CUser& user : *this) {
    if (list.IsEmpty())
      list = user.GetDisplayName();
    else
      list += separator + user.GetDisplayName();
  }
  return list;
}
