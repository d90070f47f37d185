#include "foundation/client/User.h"

#include "foundation/client/BPConnection.h"
#include "foundation/client/Exchange.h"
#include "foundation/client/Form.h"
#include "foundation/client/Group.h"
#include "foundation/client/Role.h"
#include "foundation/client/Task.h"
#include "foundation/records/WorkListCodes.h"

using tessaron::Request;

namespace {

BOOL AskUser(const CBPConnection& connection, LONG code, const CUser& user, LONG taskOrNone, bool withTask) {
  Request request(code);
  if (withTask) request.Params({taskOrNone});
  CPackage reply = request.Item(user).Exchange(connection);
  return tessaron::ReplyCode(reply) == tessaron::kReplyTrue ? TRUE : FALSE;
}

// Paged load: the first reply block holds the page delivered and the total; the list is
// replaced by the records of the blocks after it and takes the paging values. Nothing changes
// before the whole reply has been read.
template <class List>
void LoadPage(const CPackage& reply, LONG code, LONG& page, LONG pageSize, LONG& total,
              List& list) {
  const CBlock counters = tessaron::ReplyBlock(reply, 0, code);
  const LONG delivered = tessaron::FieldLong(counters, 0);
  const LONG all = tessaron::FieldLong(counters, 1);
  List loaded;
  tessaron::ReplaceFromReply(loaded, reply, 1);
  loaded.m_nCurrentPage = delivered;
  loaded.m_nItemsPerPage = pageSize;
  loaded.m_nTotalItems = all;
  list = std::move(loaded);
  page = delivered;
  total = all;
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

void CUser::GetMyProcs(const CBPConnection& connection, tessaron::client::CProcs& steps) const {
  CPackage reply = Request(tessaron::kReqGetMyProcs).Item(*this).Exchange(connection);
  tessaron::ReplaceFromReply(steps, reply);
}

void CUser::GetShareProcs(const CBPConnection& connection, tessaron::client::CProcs& steps) const {
  CPackage reply = Request(tessaron::kReqGetShareProcs).Item(*this).Exchange(connection);
  tessaron::ReplaceFromReply(steps, reply);
}

void CUser::GetMyProcsRecede(const CBPConnection& connection, tessaron::client::CProcs& steps) const {
  CPackage reply = Request(tessaron::kReqGetMyProcsRecede).Item(*this).Exchange(connection);
  tessaron::ReplaceFromReply(steps, reply);
}

void CUser::GetProcs(const CBPConnection& connection, const CString& workflow, const CString& node,
                     const CString& handler, LONG months, const CString& order, LONG& page,
                     LONG& pageSize, LONG& total, tessaron::client::CProcs& steps) const {
  CPackage reply = Request(tessaron::kReqGetProcs)
                       .Params({workflow, node, handler, months, order, page, pageSize})
                       .Item(*this)
                       .Exchange(connection);
  LoadPage(reply, tessaron::kReqGetProcs, page, pageSize, total, steps);
}

void CUser::GetMyRequests(const CBPConnection& connection, const CString& filter, const CString& order,
                          LONG& page, LONG& pageSize, LONG& total, tessaron::client::CTasks& tasks) const {
  CPackage reply = Request(tessaron::kReqGetMyRequests)
                       .Params({filter, order, page, pageSize})
                       .Item(*this)
                       .Exchange(connection);
  LoadPage(reply, tessaron::kReqGetMyRequests, page, pageSize, total, tasks);
}

void CUser::GetAccessibleTasks(const CBPConnection& connection, const CString& filter, const CString& order,
                               LONG& page, LONG& pageSize, LONG& total, tessaron::client::CTasks& tasks) const {
  CPackage reply = Request(tessaron::kReqGetAccessibleTasks)
                       .Params({filter, order, page, pageSize})
                       .Item(*this)
                       .Exchange(connection);
  LoadPage(reply, tessaron::kReqGetAccessibleTasks, page, pageSize, total, tasks);
}

void CUser::GetAccessibleForms(const CBPConnection& connection, DWORD taskId, CForms& forms) const {
  CPackage reply =
      Request(tessaron::kReqGetAccessibleForms).Params({taskId}).Item(*this).Exchange(connection);
  tessaron::ReplaceFromReply(forms, reply);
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
