/*
 * Sends group operations to the server as single request exchanges and puts the answers into the
 * caller's objects. A CGroup sends its whole record as the request's item, so the fields it holds
 * at that moment decide what the server is told. Insert, Update, Rename and MoveTo then load the
 * record in the reply, which makes the object the server's copy. Most list readers replace the
 * target list, but GetChildGroups adds to it. CGroup::GetUsers is built from the leader and member
 * operations and merges their results.
 */
#include "foundation/client/Group.h"

#include "foundation/client/BPConnection.h"
#include "foundation/client/Exchange.h"
#include "foundation/client/User.h"

using namespace tessaron::protocol;

namespace tessaron::client {

void CGroup::Open(const CBPConnection& connection, const CString& name) {
    // The record is cleared before the exchange, so a request that throws leaves an empty group
    // here, not the former one.
    Reset();
    CPackage reply = Request(request::kGroupOpen).Params({name}).Exchange(connection);
    LoadRecord(*this, reply, request::kGroupOpen);
}

void CGroup::Reload(const CBPConnection& connection) {
    // Open takes the name by reference and resets the record first. Passing GROUP_Name itself
    // would empty the name before the request is built, hence the copy.
    CString name = GROUP_Name;
    Open(connection, name);
}

void CGroup::GetChildGroups(const CBPConnection& connection, int expandAll, CGroups* groups) const {
    CPackage reply =
        Request(request::kGroupGetChildGroups).Params({expandAll}).Item(*this).Exchange(connection);
    // The children go behind what the list already holds, so one list can collect the children of
    // several groups. With a null list the request is still sent and the reply dropped.
    if (groups != nullptr) AppendFromReply(*groups, reply);
}

void CGroup::GetLeaders(const CBPConnection& connection, CGroupLeaders* leaders) const {
    CPackage reply = Request(request::kGroupGetLeaders).Item(*this).Exchange(connection);
    if (leaders != nullptr) ReplaceFromReply(*leaders, reply);
}

void CGroup::GetMembers(const CBPConnection& connection, CGroupMembers* members) const {
    CPackage reply = Request(request::kGroupGetMembers).Item(*this).Exchange(connection);
    if (members != nullptr) ReplaceFromReply(*members, reply);
}

void CGroup::GetLeaderTypes(const CBPConnection& connection, CGroupLeaderTypes* types) const {
    CPackage reply = Request(request::kGroupGetLeaderTypes).Item(*this).Exchange(connection);
    if (types != nullptr) ReplaceFromReply(*types, reply);
}

void CGroup::Insert(const CBPConnection& connection, const CGroupLeaders* leaders,
                    const CGroupMembers* members, int option) {
    // The variable has the same name as the namespace, but C++ ignores variables when it looks up
    // a name before "::", so request::kGroupInsert still means the constant.
    Request request(request::kGroupInsert);
    request.Params({option}).Item(*this);
    // Leaders go before members, and no counts are sent. A null list simply adds no blocks.
    if (leaders != nullptr) request.Items(*leaders);
    if (members != nullptr) request.Items(*members);
    CPackage reply = request.Exchange(connection);
    LoadRecord(*this, reply, request::kGroupInsert);
}

void CGroup::Update(const CBPConnection& connection, const CGroupLeaders* leaders,
                    const CGroupMembers* members) {
    Request request(request::kGroupUpdate);
    request.Item(*this);
    if (leaders != nullptr) request.Items(*leaders);
    if (members != nullptr) request.Items(*members);
    CPackage reply = request.Exchange(connection);
    LoadRecord(*this, reply, request::kGroupUpdate);
}

void CGroup::Delete(const CBPConnection& connection) {
    Request(request::kGroupDelete).Item(*this).Exchange(connection);
}

// The item still carries the old name, which identifies the group, while the new one travels as a
// parameter. GROUP_Name changes only when the reply is loaded.
void CGroup::Rename(const CBPConnection& connection, const CString& newName, int option) {
    CPackage reply =
        Request(request::kGroupRename).Params({newName, option}).Item(*this).Exchange(connection);
    LoadRecord(*this, reply, request::kGroupRename);
}

void CGroup::MoveTo(const CBPConnection& connection, const CString& newParent) {
    CPackage reply =
        Request(request::kGroupMoveTo).Params({newParent}).Item(*this).Exchange(connection);
    LoadRecord(*this, reply, request::kGroupMoveTo);
}

// Makes four exchanges, even when `users` is null. The merged list is built apart and moved into
// place at the end, so an exception on the way leaves the caller's list as it was.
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
    // Leaders are walked first, so they keep their place and their record wins. Leaders Ann and
    // Bob with members bob and Carl give Ann, Bob, Carl: "bob" matches "Bob" without regard to
    // case. Users that are not valid are skipped.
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
    CPackage reply = Request(request::kGroupsOpenRootGroups).Exchange(connection);
    ReplaceFromReply(*this, reply);
}

void CGroups::Delete(const CBPConnection& connection) {
    Request(request::kGroupsDelete).Items(*this).Exchange(connection);
    // Reached only when the exchange did not throw, so after an error the list still holds its
    // groups.
    RemoveAll();
    FreeExtra();
}

void CGroupLeaders::GetUsers(const CBPConnection& connection, CUsers* users) const {
    CPackage reply = Request(request::kGroupLeadersGetUsers).Items(*this).Exchange(connection);
    if (users != nullptr) ReplaceFromReply(*users, reply);
}

void CGroupMembers::GetUsers(const CBPConnection& connection, CUsers* users) const {
    CPackage reply = Request(request::kGroupMembersGetUsers).Items(*this).Exchange(connection);
    if (users != nullptr) ReplaceFromReply(*users, reply);
}

void CGroupTypes::Open(const CBPConnection& connection) {
    CPackage reply = Request(request::kGroupTypesOpen).Exchange(connection);
    ReplaceFromReply(*this, reply);
}

void CGroupLeaderTypes::Open(const CBPConnection& connection) {
    CPackage reply = Request(request::kGroupLeaderTypesOpen).Exchange(connection);
    ReplaceFromReply(*this, reply);
}

}  // namespace tessaron::client
