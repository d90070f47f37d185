/*
 * Sends each role operation to the server as one request, with the role as an item and any users
 * after it. Insert, Update and Rename load the role again from the reply, so the object ends up
 * with the values the server returned, while GetUsers and Open refill a list from the reply.
 */
#include "foundation/client/Role.h"

#include "foundation/client/BPConnection.h"
#include "foundation/client/Exchange.h"
#include "foundation/client/User.h"

using namespace tessaron::protocol;

namespace tessaron::client {

void CRole::Insert(const CBPConnection& connection, const CUsers& users, int option) {
    CPackage reply = Request(request::kRoleInsert)
                         .Params({option})
                         .Item(*this)
                         .Items(users)
                         .Exchange(connection);
    LoadRecord(*this, reply, request::kRoleInsert);
}

void CRole::Update(const CBPConnection& connection, const CUsers& users) {
    CPackage reply = Request(request::kRoleUpdate).Item(*this).Items(users).Exchange(connection);
    LoadRecord(*this, reply, request::kRoleUpdate);
}

void CRole::Delete(const CBPConnection& connection) {
    Request(request::kRoleDelete).Item(*this).Exchange(connection);
}

void CRole::Rename(const CBPConnection& connection, const CString& newName, int option) {
    // The item still carries the current name and the new one travels as a parameter; this
    // object's own name changes only through the load from the reply.
    CPackage reply =
        Request(request::kRoleRename).Params({newName, option}).Item(*this).Exchange(connection);
    LoadRecord(*this, reply, request::kRoleRename);
}

void CRole::GetUsers(const CBPConnection& connection, CUsers& users) const {
    CPackage reply = Request(request::kRoleGetUsers).Item(*this).Exchange(connection);
    ReplaceFromReply(users, reply);
}

void CRoles::Open(const CBPConnection& connection, int selection) {
    CPackage reply = Request(request::kRolesOpen).Params({selection}).Exchange(connection);
    ReplaceFromReply(*this, reply);
}

void CRoles::Delete(const CBPConnection& connection) {
    Request(request::kRolesDelete).Items(*this).Exchange(connection);
    // Runs after the exchange, so an exception from it leaves the list as it was.
    RemoveAll();
}

}  // namespace tessaron::client
