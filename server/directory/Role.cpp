/*
 * Stores a role in two places: a row in SYS_BPS_ROLES for the name and user elements for the
 * members. Insert and Rename write the row first, so that a name in use is refused before any
 * member is touched, and row changes are announced through RowsWritten with the old and the new
 * name. Reads go through the role cache and the user elements.
 */
#include "server/directory/Role.h"

#include "foundation/records/BPException.h"
#include "server/directory/DirectorySql.h"
#include "server/directory/MemCaches.h"
#include "server/directory/User.h"
#include "server/directory/UserElement.h"
#include "server/directory/ValueLimits.h"
#include "server/store/RecordRows.h"

namespace tessaron::server {

using server::KeyEquals;
using tessaron::Connection;

namespace {
// SYS_BPS_ROLES, one column per field.
constexpr server::Column<CBRole> kRoleColumns[] = {{"ROLE_NAME"}};
static_assert(server::CoversFields(kRoleColumns));
}  // namespace

CRole::CRole(const tessaron::server::Row& row) {
    server::ReadRow(row, *this, kRoleColumns);
}

void CRole::Open(int slot, Connection& conn, const CString& name) {
    // Emptied before the lookup, so name must not refer to this object's own ROLE_NAME; Reload
    // passes a copy for that reason.
    ROLE_NAME.Empty();
    ROLE_NAME = CMemRoles(slot, conn, FALSE).FindByName(name).ROLE_NAME;
}

namespace {
// Replaces the member list as a whole: what was filed under the name goes first, so an empty list
// leaves a role without members and leftovers of an earlier role do not return.
void StoreMembers(Connection& conn, const CRole& role, const CUsers& users) {
    DeleteRoleUserElements(conn, role.ROLE_NAME);
    CUserElements members(users);
    members.InsertAsRole(conn, role);
}
}  // namespace

void CRole::Insert(Connection& conn, const CUsers& users, int) {
    if (server::IsBlankName(ROLE_NAME)) throw CBPException(tessaron::kErrRoleNameEmpty);
    server::CheckRecordText("SYS_BPS_ROLES", *this);
    server::ExecSqlNameInUse(conn,
                             server::WriteRow(*this, kRoleColumns).InsertInto(u"SYS_BPS_ROLES"),
                             tessaron::kErrRoleInUse, ROLE_NAME);
    RowsWritten(conn, CacheId::Roles, {{u"ROLE_NAME", ROLE_NAME, ROLE_NAME}});
    StoreMembers(conn, *this, users);
}

void CRole::Update(Connection& conn, const CUsers& users) {
    StoreMembers(conn, *this, users);
}

void CRole::Delete(Connection& conn) {
    server::ExecSql(conn, CString(u"DELETE FROM SYS_BPS_ROLES WHERE ROLE_NAME=?"),
                    {server::BoundText(ROLE_NAME)});
    RowsWritten(conn, CacheId::Roles, {{u"ROLE_NAME", ROLE_NAME, ROLE_NAME}});
    DeleteRoleUserElements(conn, ROLE_NAME);
}

void CRole::Rename(Connection& conn, const CString& newName, int unused) {
    // Counts as no change, so nothing is executed; a rename from Approvers to APPROVERS ends here.
    if (KeyEquals(newName, ROLE_NAME)) return;
    if (server::IsBlankName(newName)) throw CBPException(tessaron::kErrRoleNameEmpty);
    server::CheckColumnText("SYS_BPS_ROLES", "ROLE_NAME", newName);
    // A role without a row renames nothing: moving its members would otherwise replace those of
    // the role that holds the new name.
    if (RenameRow(conn, newName, unused) == 0) return;
    // ROLE_NAME still holds the old name at this point, since RenameRow changes the table and not
    // the object.
    RenameRoleInUserElements(conn, ROLE_NAME, newName);
}

// Does the row alone; checking the name and moving the members are Rename's part. A result of 0
// means no row had the old name.
long CRole::RenameRow(Connection& conn, const CString& newName, int) {
    const long changed = server::ExecSqlNameInUse(
        conn,
        {CString(u"UPDATE SYS_BPS_ROLES SET ROLE_NAME=?1 WHERE ROLE_NAME=?2"),
         {server::BoundText(newName), server::BoundText(ROLE_NAME)}},
        tessaron::kErrRoleInUse, ROLE_NAME);
    RowsWritten(conn, CacheId::Roles, {{u"ROLE_NAME", ROLE_NAME, newName}});
    return changed;
}

void CRole::GetUserElements(int slot, Connection& conn, CUserElements& elements) const {
    elements.OpenOfRole(slot, conn, ROLE_NAME);
}

void CRole::GetUsers(int slot, Connection& conn, server::TaskServices& tasks, CUsers& users) const {
    CUserElements elements;
    GetUserElements(slot, conn, elements);
    elements.GetUsers(slot, conn, tasks, users);
}

void CRoles::Open(int slot, Connection& conn, int) {
    CMemRoles(slot, conn, FALSE).GetAll(*this);
}

void CRoles::Delete(Connection& conn) {
    for (CRole& r : *this) r.Delete(conn);
}

}  // namespace tessaron::server
