/*
 * Reads and writes the rows of SYS_BPS_USERS and works out a user's agents, leaders, co-workers,
 * groups and roles. kUserColumns ties record fields to table columns; the row constructor, Insert
 * and Update are built on it. Lookups use the in-memory caches of a slot, so methods that change a
 * user row call UserRowWritten to tell the users cache which account changed. USER_PWD has two
 * meanings: the password itself on its way into Insert, and the stored verifier once a user was
 * read from the cache. Rename and Delete then carry the change to leader rows, member rows and
 * user elements.
 */
#include "server/directory/User.h"

#include "foundation/records/BPException.h"
#include "server/directory/DirectorySql.h"
#include "server/directory/Group.h"
#include "server/directory/MemCaches.h"
#include "server/directory/PasswordVerifier.h"
#include "server/directory/Role.h"
#include "server/directory/SysSettings.h"
#include "server/directory/UserElement.h"
#include "server/directory/ValueLimits.h"
#include "server/store/RecordRows.h"

namespace tessaron::server {

using tessaron::Connection;

namespace {

// Goes through KeyEquals, the same test FindByAccount uses to match accounts.
bool IsSaAccount(const CString& account) {
    return KeyEquals(account, CString(u"sa"));
}

// The join date without its time of day (the zero date stays zero).
COleDateTime DateOnly(const COleDateTime& d) {
    // The zero date is returned before it is taken apart; 5 March 14:30 becomes 5 March 00:00.
    if (d.m_dt == 0.0) return d;
    COleDateTime day(d.GetYear(), d.GetMonth(), d.GetDay(), 0, 0, 0);
    // When the parts make no valid date, the value comes back as given instead of an invalid day.
    return day.GetStatus() == COleDateTime::valid ? day : d;
}

// SYS_BPS_USERS, one column per field.
constexpr server::Column<CBUser> kUserColumns[] = {
    {"USER_Account"},
    {"USER_HRID"},
    // The table keeps the password's verifier: written by the insert and SetPassword alone.
    {"USER_PWD", ColumnRule::kWrittenApart},
    {"USER_DspName"},
    {"USER_Email"},
    {"USER_Tel"},
    {"USER_Mb"},
    {"USER_Fax"},
    {"USER_JoinDate"},
    {"USER_CostCenter"},
    {"USER_LocationCode"},
    {"USER_Language"},
    {"USER_IsOut", ColumnRule::kBit},
    {"USER_PostConfirm", ColumnRule::kBit},
    {"USER_ProcessConfirm", ColumnRule::kBit},
    {"USER_ForwardConfirm", ColumnRule::kBit},
    {"USER_RecedeConfirm", ColumnRule::kBit},
    {"USER_Delete", ColumnRule::kBit},
    {"USER_DataAccess"},
    {"USER_Agent", ColumnRule::kTextOrNull},
};
// Stops the build when the column list and the fields of CBUser no longer agree, for instance
// after a field was added to the record alone.
static_assert(server::CoversFields(kUserColumns));

constexpr std::string_view kUsers = "SYS_BPS_USERS";

// Every column of the row before it is written, and the record as a reply sends it. The password
// member holds the password, whose verifier is what the table keeps.
// The users cache follows a write of one user row.
void UserRowWritten(Connection& conn, const CString& account) {
    // The account is given twice because the row keeps its key; Rename, where the key changes,
    // calls this once for the old account and once for the new.
    server::RowsWritten(conn, server::CacheId::Users, {{u"USER_Account", account, account}});
}

// Runs before a statement is built, so a bad value is refused while nothing has been written. The
// size is measured on ForReply's copy, because that is the form in which the record is sent.
void CheckUserRow(const CUser& u) {
    server::CheckRecordText(kUsers, u, "USER_PWD");
    server::RequireStorableText(u.USER_PWD, CString(u"USER_PWD"));
    server::CheckRecordFitsBlock(u.ForReply(), u.USER_Account);
}

}  // namespace

// -1 has each bit set, so "sa" has every access bit whatever the table holds. Insert and Update
// force the same value before they write.
CUser::CUser(const tessaron::server::Row& row) {
    server::ReadRow(row, *this, kUserColumns);
    if (IsSaAccount(USER_Account)) USER_DataAccess = -1;
}

// Clears the field on a copy, so this object keeps the verifier CheckPassword compares with.
CUser CUser::ForReply() const {
    CUser copy(*this);
    copy.USER_PWD.Empty();
    return copy;
}

void CUser::Open(int slot, Connection& conn, const CString& account) {
    CMemUsers users(slot, conn, FALSE);
    CUser found = users.FindByAccount(account);
    if (!found.IsValid()) {
        const CString prefix = GetSysSettingText(slot, conn, tessaron::kSettingDomainPrefix);
        found = users.FindByAccount(prefix + u"\\" + account);
    }
    *this = found;
}

// Changes this object too: the join date loses its time and "sa" gets its rights. The checks come
// before the verifier is made, so a refused record costs no such work.
void CUser::Insert(Connection& conn, PasswordWork& passwords) {
    if (IsSaAccount(USER_Account)) USER_DataAccess = -1;
    USER_JoinDate = DateOnly(USER_JoinDate);
    CheckUserRow(*this);
    const CString verifier = passwords.Verifier(USER_PWD);
    RowValues row = WriteRow(*this, kUserColumns);
    // kWrittenApart keeps this column out of WriteRow, so the verifier is added by hand. USER_PWD
    // itself still holds the password afterwards.
    row.Add(u"USER_PWD", server::BoundText(verifier));
    // The statement holds the verifier: a failure is raised without the statement.
    server::ExecSqlUnique(
        conn, row.InsertInto(u"SYS_BPS_USERS"),
        [&] { return CBPException(tessaron::kErrUserInUse, USER_Account); }, true);
    UserRowWritten(conn, USER_Account);
}

// The account serves only to find the row and is not among the columns set; changing it takes
// Rename with its cascades. A changed USER_PWD is not stored here either, which is what
// SetPassword is for.
void CUser::Update(Connection& conn) {
    if (IsSaAccount(USER_Account)) USER_DataAccess = -1;
    USER_JoinDate = DateOnly(USER_JoinDate);
    CheckUserRow(*this);
    ExecSql(conn,
            server::WriteRow(*this, kUserColumns)
                .Without({u"USER_Account"})
                .UpdateOf(u"SYS_BPS_USERS", {{u"USER_Account", server::BoundText(USER_Account)}}));
    UserRowWritten(conn, USER_Account);
}

// This object keeps the old USER_Account, since the calls below need it to find the old rows; a
// caller that goes on using the object has to reopen it under the new name.
void CUser::Rename(Connection& conn, const CString& newAccount) {
    if (IsSaAccount(USER_Account)) throw CBPException(tessaron::kErrRenameSa);
    // Must come before the cascades: with equal names, the purge of the new account's rows would
    // hit the user's own.
    if (KeyEquals(newAccount, USER_Account)) return;
    server::CheckColumnText(kUsers, "USER_Account", newAccount);
    const server::BoundStatement sql = {
        CString(u"UPDATE SYS_BPS_USERS SET USER_Account=?1 WHERE USER_Account=?2"),
        {server::BoundText(newAccount), server::BoundText(USER_Account)}};
    // An account without a row changes nothing: the purges of the new account's rows below would
    // otherwise remove rows of an existing user.
    if (server::ExecSqlNameInUse(conn, sql, tessaron::kErrUserInUse, USER_Account) == 0) return;
    UserRowWritten(conn, USER_Account);
    UserRowWritten(conn, newAccount);
    CGroupLeader::RenameUser(conn, USER_Account, newAccount);
    CGroupMember::RenameUser(conn, USER_Account, newAccount);
    RenameAccountInUserElements(conn, USER_Account, newAccount);
}

// Refuses "sa" before the first statement, so nothing is half deleted.
void CUser::Delete(Connection& conn) {
    if (IsSaAccount(USER_Account)) throw CBPException(tessaron::kErrDeleteSa);
    ExecSql(conn, CString(u"DELETE FROM SYS_BPS_USERS WHERE USER_Account=?"),
            {server::BoundText(USER_Account)});
    UserRowWritten(conn, USER_Account);
    CGroupLeader::DeleteOfUser(conn, USER_Account);
    CGroupMember::DeleteOfUser(conn, USER_Account);
    DeleteAccountUserElements(conn, USER_Account);
}

// USER_PWD of this object stays as it was; CheckPassword reloads before it compares, so it does
// not depend on the old value.
void CUser::SetPassword(Connection& conn, const CString& password, PasswordWork& passwords) {
    server::RequireStorableText(password, CString(u"USER_PWD"));
    server::ExecSqlQuiet(
        conn, {CString(u"UPDATE SYS_BPS_USERS SET USER_PWD=?1 WHERE USER_Account=?2"),
               {server::BoundText(passwords.Verifier(password)), server::BoundText(USER_Account)}});
    UserRowWritten(conn, USER_Account);
}

// The reload overwrites unsaved changes in this object and puts the verifier into USER_PWD. An
// unknown account and a wrong password both give FALSE.
BOOL CUser::CheckPassword(int slot, Connection& conn, const CString& password,
                          PasswordWork& passwords) {
    Reload(slot, conn);
    if (!IsValid()) return FALSE;
    return passwords.Matches(USER_PWD, password) ? TRUE : FALSE;
}

// Reloading first makes Update write back the cached values of the other columns, not whatever
// this object held. An empty agentAccount removes the agent, as GetAgent reads an empty field as
// none.
void CUser::SetAgent(int slot, Connection& conn, const CString& agentAccount) {
    Reload(slot, conn);
    USER_Agent = agentAccount;
    Update(conn);
}

CUser CUser::GetAgent(int slot, Connection& conn) const {
    CUser agent;
    if (!USER_Agent.IsEmpty()) agent.Open(slot, conn, USER_Agent);
    return agent;
}

// Follows the chain of agents until one is not out: if B is this user's agent and is out, and B's
// agent C is in, the result is C. The user's own out state is not looked at.
CUser CUser::GetEffectiveAgent(int slot, Connection& conn) const {
    CUser a = GetAgent(slot, conn);
    CUsers seen;
    while (a.IsValid()) {
        if (!a.IsOut()) return a;
        seen.Add(a);
        a = a.GetAgent(slot, conn);
        // Ends a ring of absent agents: with B to C and back to B, B is found in `seen` and the
        // answer is an empty user. Without this the loop would not end.
        if (a.IsValid() && seen.FindByAccount(a.USER_Account) >= 0) return CUser();
    }
    return CUser();
}

// Appends the superiors reached through the primary title and then those reached through the
// primary membership, so a user with both gets both sets and the same leader can appear twice.
// With a job title, OpenNearest searches from the group in question; without one, a leader looks
// to the parent group and a member to the group's own leaders.
void CUser::GetSuperiorLeaders(int slot, Connection& conn, const CString& jobTitle,
                               CGroupLeaders& leaders) const {
    const CGroupLeader title = CMemGroupLeaders(slot, conn, FALSE).GetPrimaryTitle(*this);
    if (title.IsValid()) {
        const CGroup g = title.GetGroup(slot, conn);
        if (!jobTitle.IsEmpty()) {
            CGroupLeaders nearest;
            nearest.OpenNearest(slot, conn, g, jobTitle);
            leaders.Append(nearest);
        } else {
            const CGroup parent = g.GetParent(slot, conn);
            if (parent.IsValid()) {
                parent.GetLeaders(slot, conn, leaders);
            } else {
                CGroupLeaders own;
                g.GetLeaders(slot, conn, own);
                // A group without a parent has nobody above it, so its first leader stands in; for
                // that leader the result is the user itself.
                if (own.GetSize() > 0) leaders.Add(own[0]);
            }
        }
    }
    const CGroupMember membership = CMemGroupMembers(slot, conn, FALSE).GetPrimaryMembership(*this);
    if (membership.IsValid()) {
        const CGroup h = membership.GetGroup(slot, conn);
        if (!jobTitle.IsEmpty()) {
            CGroupLeaders nearest;
            nearest.OpenNearest(slot, conn, h, jobTitle);
            leaders.Append(nearest);
        } else {
            h.GetLeaders(slot, conn, leaders);
        }
    }
}

void CUser::GetSupervisors(int slot, Connection& conn, CUsers& users) const {
    CGroupLeaders leaders;
    GetSuperiorLeaders(slot, conn, CString(), leaders);
    leaders.GetValidUsers(slot, conn, users);
}

void CUser::GetLeaders(int slot, Connection& conn, const CString& jobTitle, CUsers& users) const {
    CGroupLeaders leaders;
    GetSuperiorLeaders(slot, conn, jobTitle, leaders);
    leaders.GetValidUsers(slot, conn, users);
}

void CUser::GetCoWorkers(int slot, Connection& conn, const CString& groupType,
                         CUsers& users) const {
    CGroupLeaders titles;
    CGroupMembers memberships;
    GetMyTitles(slot, conn, titles, memberships);
    CGroups listed;
    // Takes a group once by name, so a user who both leads it and belongs to it does not get its
    // people listed twice.
    auto consider = [&](const CGroup& g) {
        if (!KeyEquals(g.GROUP_Type, groupType)) return;
        for (const CGroup& l : listed)
            if (KeyEquals(l.GROUP_Name, g.GROUP_Name)) return;
        listed.Add(g);
    };
    for (const CGroupLeader& l : titles) consider(l.GetGroup(slot, conn));
    for (const CGroupMember& m : memberships) consider(m.GetGroup(slot, conn));
    for (const CGroup& g : listed) {
        CGroupMembers members;
        CGroupLeaders leaders;
        g.GetAllMembers(slot, conn, members);
        g.GetAllLeaders(slot, conn, leaders);
        members.GetValidUsers(slot, conn, users);
        leaders.GetValidUsers(slot, conn, users);
    }
}

void CUser::GetMyTitles(int slot, Connection& conn, CGroupLeaders& leaders,
                        CGroupMembers& members) const {
    CMemGroupLeaders(slot, conn, FALSE).GetTitlesOfUser(*this, leaders);
    CMemGroupMembers(slot, conn, FALSE).GetMembershipsOfUser(*this, members);
}

// A primary title takes precedence over a primary membership; with neither, the group is empty.
CGroup CUser::GetPrimaryGroup(int slot, Connection& conn) const {
    const CGroupLeader title = CMemGroupLeaders(slot, conn, FALSE).GetPrimaryTitle(*this);
    if (title.IsValid()) return title.GetGroup(slot, conn);
    const CGroupMember membership = CMemGroupMembers(slot, conn, FALSE).GetPrimaryMembership(*this);
    if (membership.IsValid()) return membership.GetGroup(slot, conn);
    return CGroup();
}

// Tests the cached roles one by one and adds fresh CRole objects that are given just the name.
void CUser::GetMyRoles(int slot, Connection& conn, CRoles& roles) const {
    CRoles all;
    all.Open(slot, conn, 0);
    CMemUserElements elements(slot, conn, FALSE);
    for (const CRole& r : all)
        if (elements.FindRoleMember(r, *this) != -1) roles.Add(CRole(r.ROLE_NAME));
}

CString CUser::GetMailAddress(const CBUser& user) {
    if (user.USER_Email.IsEmpty()) return CString();
    const CString name = user.USER_DspName.IsEmpty() ? user.USER_Account : user.USER_DspName;
    return FormatString(CString(u"\"%s\"<%s>"), name, user.USER_Email);
}

// --- CUsers ------------------------------------------------------------------------------------

void CUsers::Open(int slot, Connection& conn, int flags) {
    CMemUsers(slot, conn, FALSE).GetUsers(*this, flags);
}

void CUsers::Insert(Connection& conn, PasswordWork& passwords) {
    // All passwords are announced before the first insert, so `passwords` knows the whole batch
    // before a verifier is asked for.
    for (const CUser& u : *this) passwords.Want(u.USER_PWD);
    for (CUser& u : *this) u.Insert(conn, passwords);
}

// "sa" in the list throws when its turn comes, after the deletes of the users before it were sent
// on this connection.
void CUsers::Delete(Connection& conn) {
    for (CUser& u : *this) u.Delete(conn);
}

void CUsers::GetMembers(int slot, Connection& conn, CGroupMembers& members) const {
    members.SetSize(GetSize());
    for (int i = 0; i < GetSize(); ++i) {
        const CUser& u = (*this)[i];
        const CGroup primary = u.GetPrimaryGroup(slot, conn);
        members[i] = CGroupMember(CString(), u.USER_Account, primary.IsValid() ? 0 : 1);
    }
}

int CUsers::FindByAccount(const CString& account) const {
    for (int i = 0; i < GetSize(); ++i)
        if (KeyEquals((*this)[i].USER_Account, account)) return i;
    return -1;
}

CUser CUsers::GetFirstNotOut() const {
    for (const CUser& u : *this)
        if (u.IsValid() && !u.IsOut()) return u;
    return CUser();
}

// List order decides: the first user whose chain leads to a present agent supplies the answer, and
// later users are not tried.
CUser CUsers::GetFirstEffectiveAgent(int slot, Connection& conn) const {
    for (const CUser& u : *this) {
        CUser a = u.GetEffectiveAgent(slot, conn);
        if (a.IsValid()) return a;
    }
    return CUser();
}

CString CUsers::GetMailAddressList() const {
    CString list;
    for (const CUser& u : *this) {
        const CString address = CUser::GetMailAddress(u);
        if (address.IsEmpty()) continue;
        if (!list.IsEmpty()) list += u";";
        list += address;
    }
    // One pass can leave new pairs behind: ";;;" becomes ";;" and needs a second pass to become
    // ";". The loop stops when a pass replaces nothing.
    while (list.Replace(CString(u";;"), CString(u";")) > 0) {
    }
    return list;
}

}  // namespace tessaron::server
