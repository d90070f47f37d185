/*
 * Carries out user operations as one server request each, with the user or the whole list sent as
 * items. Calls that change a single user, apart from Delete, load the record again from the reply,
 * and the yes/no questions compare the reply code with kReplyTrue. Queries for related objects
 * fill the caller's lists, most by replacing the contents, though GetMembers appends.
 */
#include "foundation/client/User.h"

#include "foundation/client/BPConnection.h"
#include "foundation/client/Exchange.h"
#include "foundation/client/Group.h"
#include "foundation/client/Role.h"

using namespace tessaron::protocol;

namespace tessaron::client {

namespace {

// Shared by the three task permission questions. The task id is sent only when withTask is true,
// otherwise taskOrNone is ignored; a reply code other than kReplyTrue counts as FALSE.
BOOL AskUser(const CBPConnection& connection, LONG code, const CUser& user, LONG taskOrNone,
             bool withTask) {
    Request request(code);
    if (withTask) request.Params({taskOrNone});
    CPackage reply = request.Item(user).Exchange(connection);
    return ReplyCode(reply) == kReplyTrue ? TRUE : FALSE;
}

}  // namespace

void CUser::Open(const CBPConnection& connection, const CString& account) {
    // The record is reset before the request goes out, so if the exchange throws, the object no
    // longer holds the user it had before.
    Reset();
    CPackage reply = Request(request::kUserOpen).Params({account}).Exchange(connection);
    LoadRecord(*this, reply, request::kUserOpen);
}

void CUser::Insert(const CBPConnection& connection, int option) {
    CPackage reply =
        Request(request::kUserInsert).Params({option}).Item(*this).Exchange(connection);
    LoadRecord(*this, reply, request::kUserInsert);
}

void CUser::Update(const CBPConnection& connection) {
    CPackage reply = Request(request::kUserUpdate).Item(*this).Exchange(connection);
    LoadRecord(*this, reply, request::kUserUpdate);
}

// The server deletes users only through the list request; a one-user list does the same work.
void CUser::Delete(const CBPConnection& connection) {
    Request(request::kUsersDelete).Item(*this).Exchange(connection);
}

void CUser::Rename(const CBPConnection& connection, const CString& newAccount, int option) {
    // The item identifies the user by the record as it stands, with the new account beside it as a
    // parameter; the object takes the change from the reply.
    CPackage reply =
        Request(request::kUserRename).Params({newAccount, option}).Item(*this).Exchange(connection);
    LoadRecord(*this, reply, request::kUserRename);
}

void CUser::SetPassword(const CBPConnection& connection, const CString& newPassword) {
    CPackage reply =
        Request(request::kUserSetPassword).Params({newPassword}).Item(*this).Exchange(connection);
    LoadRecord(*this, reply, request::kUserSetPassword);
}

BOOL CUser::CheckPassword(const CBPConnection& connection, const CString& password) const {
    CPackage reply =
        Request(request::kUserCheckPassword).Params({password}).Item(*this).Exchange(connection);
    return ReplyCode(reply) == kReplyTrue ? TRUE : FALSE;
}

BOOL CUser::CanTrace(const CBPConnection& connection, DWORD taskId) const {
    return AskUser(connection, request::kUserCanTrace, *this, static_cast<LONG>(taskId), true);
}

BOOL CUser::CanDelete(const CBPConnection& connection, DWORD taskId) const {
    return AskUser(connection, request::kUserCanDelete, *this, static_cast<LONG>(taskId), true);
}

BOOL CUser::CanRead(const CBPConnection& connection, DWORD taskId) const {
    return AskUser(connection, request::kUserCanRead, *this, static_cast<LONG>(taskId), true);
}

void CUser::GetSupervisors(const CBPConnection& connection, CUsers& users) const {
    CPackage reply = Request(request::kUserGetSupervisors).Item(*this).Exchange(connection);
    ReplaceFromReply(users, reply);
}

void CUser::GetMyTitles(const CBPConnection& connection, CGroupLeaders& leaders,
                        CGroupMembers& members) const {
    CPackage reply = Request(request::kUserGetMyTitles).Item(*this).Exchange(connection);
    // Block 0 holds the number of leaders in its first field. The leader blocks follow it, and the
    // blocks after those are members.
    CBlock counts = ReplyBlock(reply, 0, request::kUserGetMyTitles);
    LONG nLeaders = FieldLong(counts, 0);
    // The count block itself is not available for leaders, hence the minus 1.
    int available = ReplyBlockCount(reply) - 1;
    // The count comes from the peer: it never reaches past the blocks that arrived.
    if (nLeaders < 0 || nLeaders > available)
        throw CBPException(kErrShortReply, LONG(request::kUserGetMyTitles));
    CGroupLeaders newLeaders;
    CGroupMembers newMembers;
    // With 5 blocks and a count of 2, blocks 1 and 2 become leaders and blocks 3 and 4 members. A
    // count of 0 leaves the leaders empty and makes the blocks from 1 on members.
    AppendFromReply(newLeaders, reply, 1, 1 + nLeaders);
    AppendFromReply(newMembers, reply, 1 + nLeaders);
    // The caller's lists are assigned only after both new lists are loaded, so an exception while
    // reading the reply leaves both as they were.
    leaders = std::move(newLeaders);
    members = std::move(newMembers);
}

void CUser::GetMyRoles(const CBPConnection& connection, CRoles& roles) const {
    CPackage reply = Request(request::kUserGetMyRoles).Item(*this).Exchange(connection);
    ReplaceFromReply(roles, reply);
}

CGroup CUser::GetPrimaryGroup(const CBPConnection& connection) const {
    CPackage reply = Request(request::kUserGetPrimaryGroup).Item(*this).Exchange(connection);
    CGroup group;
    LoadRecord(group, reply, request::kUserGetPrimaryGroup);
    return group;
}

CString CUser::GetPermisionFilterString(const CBPConnection& connection) const {
    CPackage reply =
        Request(request::kUserGetPermisionFilterString).Item(*this).Exchange(connection);
    CString filter;
    // The filter text may be spread over several blocks; the first field of each is joined in
    // block order with nothing between. A reply without blocks gives an empty string.
    for (int k = 0; k < ReplyBlockCount(reply); ++k)
        filter += FieldText(ReplyBlock(reply, k, request::kUserGetPermisionFilterString), 0);
    return filter;
}

void CUser::SetAgent(const CBPConnection& connection, const CString& agentAccount) {
    CPackage reply =
        Request(request::kUserSetAgent).Params({agentAccount}).Item(*this).Exchange(connection);
    LoadRecord(*this, reply, request::kUserSetAgent);
}

void CUsers::Open(const CBPConnection& connection, int flags) {
    CPackage reply = Request(request::kUsersOpen).Params({flags}).Exchange(connection);
    ReplaceFromReply(*this, reply);
}

void CUsers::Insert(const CBPConnection& connection, int option) {
    // The reply is not read, so unlike CUser::Insert the elements keep the values they were sent
    // with.
    Request(request::kUsersInsert).Params({option}).Items(*this).Exchange(connection);
}

void CUsers::Delete(const CBPConnection& connection) {
    Request(request::kUsersDelete).Items(*this).Exchange(connection);
    // Reached only when the exchange did not throw; otherwise the list keeps its users.
    RemoveAll();
}

void CUsers::GetMembers(const CBPConnection& connection, const CGroup& group,
                        CGroupMembers& members) const {
    CPackage reply =
        Request(request::kUsersGetMembers).Item(group).Items(*this).Exchange(connection);
    // Appends where the other list queries replace, so a caller can gather the members of several
    // groups in one list. Calling again with the same group adds its members again.
    AppendFromReply(members, reply);
}

CString CUsers::GetDisplayNameList(const CString& separator) const {
    CString list;
    for (const CUser& user : *this) {
        // The test looks at the text so far, not at the position: empty names at the front add no
        // separator, but a later one does. With ", " as separator, "Ann", "" and "Bob" give "Ann,
        // , Bob".
        if (list.IsEmpty())
            list = user.GetDisplayName();
        else
            list += separator + user.GetDisplayName();
    }
    return list;
}

}  // namespace tessaron::client
