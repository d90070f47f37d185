// The server's roles (SYS_BPS_ROLES). A role's members are user elements of category "Role"
// filed under the role's name.
#pragma once

#include "foundation/protocol/ErrorCodes.h"
#include "foundation/records/Records.h"
#include "platform/containers/Arrays.h"
#include "platform/db/Database.h"
#include "platform/text/String.h"
#include "server/sql/Rows.h"

namespace tessaron::server {

class CUsers;
class CUserElements;

class TaskServices;

class CRole : public CBRole {
public:
    CRole() = default;
    explicit CRole(const CString& name) { ROLE_NAME = name; }
    explicit CRole(const tessaron::server::Row& row);

    void Open(int slot, tessaron::Connection& conn, const CString& name);
    void Reload(int slot, tessaron::Connection& conn) { Open(slot, conn, CString(ROLE_NAME)); }
    void Insert(tessaron::Connection& conn, const CUsers& users, int unused);
    void Update(tessaron::Connection& conn, const CUsers& users);
    void Delete(tessaron::Connection& conn);
    void Rename(tessaron::Connection& conn, const CString& newName, int unused);
    // The row part of the rename; returns the number of rows renamed.
    long RenameRow(tessaron::Connection& conn, const CString& newName, int unused);
    void GetUserElements(int slot, tessaron::Connection& conn, CUserElements& elements) const;
    void GetUsers(int slot, tessaron::Connection& conn, server::TaskServices& tasks,
                  CUsers& users) const;
};

class CRoles : public CArray<CRole> {
public:
    void Open(int slot, tessaron::Connection& conn, int unused);
    void Delete(tessaron::Connection& conn);
};

}  // namespace tessaron::server
