// CRole and CRoles: named sets of users.
#pragma once

#include "foundation/client/Collections.h"
#include "foundation/records/OrganisationRecords.h"
#include "platform/text/String.h"

namespace tessaron::client {

class CBPConnection;
class CUsers;

class CRole : public CBRole {
public:
    CRole() = default;
    explicit CRole(const CString& name) { ROLE_NAME = name; }

    void Insert(const CBPConnection& connection, const CUsers& users, int option);
    void Update(const CBPConnection& connection, const CUsers& users);
    void Delete(const CBPConnection& connection);
    void Rename(const CBPConnection& connection, const CString& newName, int option);
    void GetUsers(const CBPConnection& connection, CUsers& users) const;
};

class CRoles : public Collection<CRole> {
public:
    void Open(const CBPConnection& connection, int selection);
    // Deletes every role of the list on the server, then empties the list.
    void Delete(const CBPConnection& connection);
};

}  // namespace tessaron::client
